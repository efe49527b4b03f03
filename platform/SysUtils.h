#pragma once
// Runtime-library helpers that the system's units take for granted: the
// date-time value (days since 1899-12-30, fraction = time of day), its text
// formats, the 32-bit tick counter, file-name and plain string helpers.
// Texts are UTF-8; case helpers change ASCII letters only. Standard library only.

#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int msec = 0);
void DecodeDateTime(TDateTime t, int &year, int &month, int &day, int &hour, int &minute, int &second,
                    int &msec);
// Seconds since 1970 (UTC) to local date-time, and back.
TDateTime UnixToLocalDateTime(int64_t unixSeconds, int msec = 0);

// Formats with the codes yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s, zzz, z;
// text in single or double quotes is copied; every other character is literal.
// "mm" is always the month: minutes are "nn".
std::string FormatDateTime(std::string_view format, TDateTime t);

// Milliseconds on a monotonic clock, wrapping at 2^32 like the system tick count.
uint32_t GetTickCount();

// Bytes of memory the machine can still give this program: what the system reports
// available (memory and swap), within the memory limit of the program's control group;
// UINT64_MAX when nothing can be learnt.
uint64_t MemoryAvailableToProgram();
// The same read below other root folders than /proc and /sys/fs/cgroup (a test's).
uint64_t MemoryAvailableToProgram(const std::string &ProcRoot, const std::string &CgroupRoot);

// File names. PathDelim is '/'; a trailing delimiter marks a folder.
constexpr char PathDelim = '/';
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
std::string ExtractFilePath(std::string_view fileName);   // with trailing delimiter
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFileExt(std::string_view fileName);    // with the dot, '' when none
std::string ChangeFileExt(std::string_view fileName, std::string_view ext);
bool FileExists(const std::string &fileName);
bool DirectoryExists(const std::string &dir);
bool ForceDirectories(const std::string &dir);             // false when it cannot be created
// Modification time as a local date-time, 0 when the file is missing.
TDateTime FileDateTime(const std::string &fileName);

// Strings.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::string Trim(std::string_view s);       // removes characters <= ' ' at both ends
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
std::string IntToStr(int64_t v);
std::string IntToHex(uint64_t v, int digits);   // upper case, at least digits wide
// Decimal with optional sign, or hexadecimal after "$" or "0x"; false otherwise.
bool TryStrToInt(std::string_view s, int64_t &value);
int64_t StrToIntDef(std::string_view s, int64_t def);
