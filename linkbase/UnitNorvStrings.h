#pragma once
// String helpers of every program and the base string-list class of the
// library's lists. Positions are 1-based and positions and counts are bytes:
// the helpers serve raw byte strings (frames, records) as well as texts.

#include "Classes.h"

#include <bitset>
#include <string>
#include <string_view>

// A set of 256 byte values.
using TCharSet = std::bitset<256>;
TCharSet CharSetOf(std::string_view Chars);

// A string list with nothing added: the common base of the library's lists.
class TNorvStringList : public TStringList {
};

std::string StrLeft(const std::string &S, int Count);
std::string StrFrom(const std::string &S, int Pos);
std::string StrRight(const std::string &S, int Count);

std::string PadRightWithChar(const std::string &S, char Ch, int Len);
std::string PadRightBlanks(const std::string &S, int Len);
std::string PadRightNul(const std::string &S, int Len);
std::string PadLeftWithChar(const std::string &S, char Ch, int Len);
std::string PadLeftBlanks(const std::string &S, int Len);
std::string PadLeftZeros(const std::string &S, int Len);

std::string TrimLeftChar(const std::string &S, char Ch);
std::string TrimRightChar(const std::string &S, char Ch);
std::string TrimLeftCharSet(const std::string &S, const TCharSet &Set);
std::string TrimRightCharSet(const std::string &S, const TCharSet &Set);
std::string TrimCharSet(const std::string &S, const TCharSet &Set);

// True when S is not empty and every byte is 21..127 (decimal); the whole
// text is checked, whatever its length.
bool IsPlainAsciiText(const std::string &S);
// Cuts the name from the first occurrence of its extension text on.
std::string RemoveFileExt(const std::string &FileName);
// Sorts List (duplicates accepted, it stays sorted). True when no two entries
// are equal (case-sensitive); Entry = the first duplicated entry, or the last
// entry when there is none ('' for an empty list).
bool FindFirstDuplicate(TStringList &List, std::string &Entry);
int CountChar(const std::string &S, char Ch);
// Nothing happens when Strings is null. The rest after the last separator is
// always added, even when empty; an empty Text gives one empty item.
void SplitString(const std::string &Text, const std::string &Separator, bool Trim, TStringList *Strings);
void SplitStringTrimmed(const std::string &Text, const std::string &Separator, TStringList *Strings);
