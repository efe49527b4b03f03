/*
 * Cuts, pads, trims, checks and splits byte strings, returning new strings and leaving the input
 * as it was. Counts and positions outside the string are clamped or give an empty or unchanged
 * result instead of an exception. The padding and trimming variants share a few general routines,
 * and SplitStringTrimmed is SplitString with trimming on. FindFirstDuplicate and SplitString are
 * the exceptions that change a list of the caller's.
 */
#include "UnitNorvStrings.h"

#include "SysUtils.h"

TCharSet CharSetOf(std::string_view Chars)
{
    TCharSet set;
    // The unsigned type matters: where char is signed, a byte such as 0xE9 would turn into a huge
    // index and set() would throw.
    for (unsigned char c : Chars) {
        set.set(c);
    }
    return set;
}

std::string StrLeft(const std::string &S, int Count)
{
    if (Count <= 0) {
        return std::string();
    }
    // substr stops at the end by itself, so a Count beyond the length returns the whole string.
    return S.substr(0, static_cast<size_t>(Count));
}

std::string StrFrom(const std::string &S, int Pos)
{
    if (Pos < 1) {
        Pos = 1;
    }
    // substr throws when its start lies beyond the end, so such positions are answered here. For
    // "abc", Pos 3 gives "c" and Pos 4 gives an empty string.
    if (static_cast<size_t>(Pos) > S.size()) {
        return std::string();
    }
    return S.substr(static_cast<size_t>(Pos) - 1);
}

std::string StrRight(const std::string &S, int Count)
{
    if (Count <= 0) {
        return std::string();
    }
    // Without this exit the subtraction below would wrap around for a Count above the length.
    if (static_cast<size_t>(Count) >= S.size()) {
        return S;
    }
    return S.substr(S.size() - static_cast<size_t>(Count));
}

std::string PadRightWithChar(const std::string &S, char Ch, int Len)
{
    // Len is a minimum width: a longer string comes back uncut. The test also keeps the unsigned
    // subtraction below from wrapping.
    if (Len <= 0 || S.size() >= static_cast<size_t>(Len)) {
        return S;
    }
    return S + std::string(static_cast<size_t>(Len) - S.size(), Ch);
}

std::string PadRightBlanks(const std::string &S, int Len)
{
    return PadRightWithChar(S, ' ', Len);
}

std::string PadRightNul(const std::string &S, int Len)
{
    // The added NUL bytes count towards size(), but code that reads the result as a C string stops
    // at the first one.
    return PadRightWithChar(S, '\0', Len);
}

std::string PadLeftWithChar(const std::string &S, char Ch, int Len)
{
    if (Len <= 0 || S.size() >= static_cast<size_t>(Len)) {
        return S;
    }
    return std::string(static_cast<size_t>(Len) - S.size(), Ch) + S;
}

std::string PadLeftBlanks(const std::string &S, int Len)
{
    return PadLeftWithChar(S, ' ', Len);
}

std::string PadLeftZeros(const std::string &S, int Len)
{
    return PadLeftWithChar(S, '0', Len);
}

std::string TrimLeftChar(const std::string &S, char Ch)
{
    const size_t p = S.find_first_not_of(Ch);
    return p == std::string::npos ? std::string() : S.substr(p);
}

std::string TrimRightChar(const std::string &S, char Ch)
{
    const size_t p = S.find_last_not_of(Ch);
    // A string made only of Ch has no last other character and becomes empty; otherwise p + 1
    // keeps that character.
    return p == std::string::npos ? std::string() : S.substr(0, p + 1);
}

std::string TrimLeftCharSet(const std::string &S, const TCharSet &Set)
{
    size_t i = 0;
    while (i < S.size() && Set.test(static_cast<unsigned char>(S[i]))) {
        ++i;
    }
    return S.substr(i);
}

std::string TrimRightCharSet(const std::string &S, const TCharSet &Set)
{
    size_t n = S.size();
    while (n > 0 && Set.test(static_cast<unsigned char>(S[n - 1]))) {
        --n;
    }
    return S.substr(0, n);
}

std::string TrimCharSet(const std::string &S, const TCharSet &Set)
{
    return TrimLeftCharSet(TrimRightCharSet(S, Set), Set);
}

bool IsPlainAsciiText(const std::string &S)
{
    if (S.empty()) {
        return false;
    }
    for (unsigned char c : S) {
        if (c < 21 || c > 127) {
            return false;
        }
    }
    return true;
}

std::string RemoveFileExt(const std::string &FileName)
{
    const std::string ext = ExtractFileExt(FileName);
    if (ext.empty()) {
        return FileName;
    }
    const size_t p = FileName.find(ext);
    return FileName.substr(0, p);
}

bool FindFirstDuplicate(TStringList &List, std::string &Entry)
{
    if (List.Count() == 0) {
        Entry.clear();
        return true;
    }
    List.SetDuplicates(dupAccept);
    List.SetSorted(true);
    int i = 0;
    // Only neighbours are compared, which relies on the sorting above. For b, a, b the sorted list
    // is a, b, b: the loop stops at index 1, Entry is "b" and the result is false, as 1 is not the
    // last index.
    while (i < List.Count() - 1) {
        if (List[i] == List[i + 1]) {
            break;
        }
        ++i;
    }
    Entry = List[i];
    return i == List.Count() - 1;
}

int CountChar(const std::string &S, char Ch)
{
    int n = 0;
    for (char c : S) {
        if (c == Ch) {
            ++n;
        }
    }
    return n;
}

void SplitString(const std::string &Text, const std::string &Separator, bool DoTrim, TStringList *Strings)
{
    if (Strings == nullptr) {
        return;
    }
    Strings->BeginUpdate();
    Strings->Clear();
    // An empty separator is found at every position with length zero, so the loops below would
    // never advance.
    if (Separator.empty()) {
        // Nothing to split at: the whole text is the one item.
        Strings->Add(DoTrim ? Trim(Text) : Text);
        Strings->EndUpdate();
        return;
    }
    int separators = 0;
    // Continuing after the whole separator counts without overlap, just as the splitting loop
    // cuts: "aaa" holds "aa" once.
    for (size_t p = Text.find(Separator); p != std::string::npos; p = Text.find(Separator, p + Separator.size())) {
        ++separators;
    }
    Strings->SetCapacity(separators + 1);
    std::string rest = Text;
    // "a;;b" split at ";" adds "a", an empty item and "b", the last one after the loop.
    for (size_t p = rest.find(Separator); p != std::string::npos; p = rest.find(Separator)) {
        const std::string item = rest.substr(0, p);
        Strings->Add(DoTrim ? Trim(item) : item);
        rest.erase(0, p + Separator.size());
    }
    Strings->Add(DoTrim ? Trim(rest) : rest);
    Strings->EndUpdate();
}

void SplitStringTrimmed(const std::string &Text, const std::string &Separator, TStringList *Strings)
{
    SplitString(Text, Separator, true, Strings);
}
