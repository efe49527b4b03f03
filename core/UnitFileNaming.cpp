#include "UnitFileNaming.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "SysUtils.h"

std::string KfaFileExt = ".KFA";
std::string SigFileExt = ".SIG";
std::string DxrFileExt = ".DXR";

namespace {

bool AllDigits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Strict decimal reading of a "dd.MM.yyyy" part; false for anything but digits
// or a value too large to be a date part.
bool ReadDatePart(const std::string &s, int &v)
{
    if (!AllDigits(s) || s.size() > 9)
        return false;
    v = std::atoi(s.c_str());
    return true;
}

// Windows file-mask matching: '*' any run, '?' one character, letters without case.
bool MaskMatches(const char *mask, const char *name)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    const char *starMask = nullptr;
    const char *starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask == '?' || (*mask && lower(*mask) == lower(*name))) {
            ++mask;
            ++name;
        } else if (starMask) {
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == 0;
}

// The running number of a recording file name: the characters from the third on,
// read as a decimal number; 0 when they are not one or do not fit 32 bits.
long long RunningNumberOf(const std::string &baseName)
{
    if (baseName.size() < 3)
        return 0;
    std::string tail = baseName.substr(2);
    size_t start = (tail[0] == '-' || tail[0] == '+') ? 1 : 0;
    if (!AllDigits(tail.substr(start)))
        return 0;
    errno = 0;
    long long v = std::strtoll(tail.c_str(), nullptr, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN)
        return 0;
    return v;
}

} // namespace

std::string GetDateStampYYYYMMDD()
{
    return FormatDateTime("yyyymmdd", Now());
}

bool IsValidDateStamp(const std::string &Text)
{
    // Read as day (characters 7 to the end), month (5-6), year (1-4), as the
    // day-month-year text the stamp is converted through.
    std::string year = Text.substr(0, 4);
    std::string month = Text.size() > 4 ? Text.substr(4, 2) : std::string();
    std::string day = Text.size() > 6 ? Text.substr(6) : std::string();
    int y = 0, m = 0, d = 0;
    if (!ReadDatePart(year, y) || !ReadDatePart(month, m) || !ReadDatePart(day, d))
        return false;
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
        return false;
    // Date value above 0: after 30 December 1899.
    return y > 1899 || (y == 1899 && m == 12 && d == 31);
}

std::string NextRecordingFileName(const std::string &Folder, const std::string &MaskTail, uint8_t Number)
{
    std::string prefix = IntToStr(Number);
    if (prefix.size() < 2)
        prefix = "0" + prefix;
    std::string mask = prefix + "*" + MaskTail;
    std::string dir = Folder;
    if (dir.empty() || dir.back() != PathDelim)
        dir += PathDelim;

    long long highest = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // Hidden files are passed over like the hidden and system files of the Windows suite.
            if (name.empty() || name[0] == '.')
                continue;
            if (!MaskMatches(mask.c_str(), name.c_str()))
                continue;
            struct stat st {};
            if (stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            std::string ext = UpperCase(ExtractFileExt(name));
            if (ext != ".DXR" && ext != ".SIG")
                continue;
            std::string base = name.substr(0, name.size() - ext.size());
            long long n = RunningNumberOf(base);
            if (n > highest)
                highest = n;
        }
        closedir(d);
    }
    long long next = highest < 99999 ? highest + 1 : 1;
    std::string digits = IntToStr(next);
    while (digits.size() < 5)
        digits = "0" + digits;
    return prefix + digits;
}

void MakeFAEventDoorState(uint8_t Value, int &Kind, std::string &Text)
{
    Kind = 1;
    Text.assign(1, static_cast<char>(Value));
}

void MakeFAEventKind2(uint8_t Value, int &Kind, std::string &Text)
{
    Kind = 2;
    Text.assign(1, static_cast<char>(Value));
}

void MakeFAEventRecord(uint8_t B, const TFAEventRecord &Rec, int &Kind, std::string &Text)
{
    Kind = 3;
    // The 16-bit values travel low byte first.
    const char bytes[7] = {static_cast<char>(B),
                           static_cast<char>(Rec.R0),
                           static_cast<char>(Rec.R1),
                           static_cast<char>(Rec.V1 & 0xFF),
                           static_cast<char>(Rec.V1 >> 8),
                           static_cast<char>(Rec.V2 & 0xFF),
                           static_cast<char>(Rec.V2 >> 8)};
    Text.assign(bytes, sizeof bytes);
}

void MakeFAEventTemperature(uint8_t X, uint8_t Y, int &Kind, std::string &Text)
{
    Kind = 4;
    Text = IntToHex(X, 2) + " " + IntToHex(Y, 2);
}
