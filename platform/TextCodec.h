#pragma once
// Text conversion at the suite's boundaries. Texts are UTF-8 in memory; the
// suite's files, fixed-size record fields and device texts are Windows-1252
// (so they pass unchanged to and from the Windows suite), and the recording
// format stores UTF-16LE. Standard library only: the recording libraries use it.

#include <string>
#include <string_view>

namespace TextCodec {

// Windows-1252 bytes to UTF-8. The five bytes that code page leaves undefined
// map to the C1 control of the same value, so every byte survives a round trip.
std::string Win1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252. A character the code page lacks becomes '?' and sets
// *lossy when given; invalid UTF-8 bytes are taken as Windows-1252 bytes.
std::string Utf8ToWin1252(std::string_view utf8, bool *lossy = nullptr);

bool IsValidUtf8(std::string_view bytes);
bool HasNonAscii(std::string_view bytes);

// Bytes read from one of the suite's text files: valid UTF-8 holding non-ASCII
// sequences (a file edited on Linux) is taken as UTF-8, anything else as
// Windows-1252. A UTF-8 byte order mark is dropped.
std::string ExternalToUtf8(std::string_view bytes);

// UTF-8 <-> UTF-16 (host order code units). Invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Number of Windows-1252 characters of a UTF-8 text: the count that fixed
// field sizes and "characters" of the file formats apply to.
size_t Win1252Length(std::string_view utf8);

} // namespace TextCodec
