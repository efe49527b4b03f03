/*
 * Time values are made from integers: a civil date is turned into a day count, the time of day
 * into milliseconds, and both are joined in one double. The clock, the file times and the text
 * formatter all go through EncodeDateTime or DecodeDateTime, so they share one rounding. The path
 * and text helpers return new strings and leave their arguments alone, and the file tests report
 * failure by their result instead of throwing. The memory query starts from an unlimited value and
 * lowers it with what the proc and control group files tell. No function here keeps state between
 * calls.
 */
#include "SysUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Used for joining and for splitting a date-time value, so both directions have the same
// resolution of one millisecond.
constexpr int64_t kMsPerDay = 86400000;

// Days from 1899-12-30 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before. The leap day is then the last day
    // of the shifted year and needs no special case.
    y -= m <= 2;
    // The division must round down for years before 0 as well; C++ rounds toward zero, hence the
    // shift by 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months count from March = 0, and (153 * month + 2) / 5 is the number of days before that
    // month: April, month 1, gives 155 / 5 = 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468
    // = 0, so the result is 25569.
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569; // 25569 = 1970-01-01
}

// Inverse of DaysFromCivil: it undoes the same steps in reverse order, so the two must be changed
// together.
void CivilFromDays(int64_t z, int &y, int &m, int &d)
{
    z -= 25569;
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day of the era before dividing by 365, which keeps the year
    // within 0..399 even on the era's last day.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 were counted to the year before, so the calendar year is one more.
    y = static_cast<int>(yy + (m <= 2));
}

// Fills up to the width but never cuts: a number with more digits stays whole.
std::string Pad(int v, int width)
{
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), '0');
    return s;
}

} // namespace

// Nothing is range-checked. The time fields are simply added up, so hour 24 gives midnight of the
// next day.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + msec;
    // The fraction is added to the day also before the zero date: 1899-12-29 06:00 is -1 + 0.25 =
    // -0.75. DecodeDateTime relies on this.
    return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

void DecodeDateTime(TDateTime t, int &year, int &month, int &day, int &hour, int &minute, int &second,
                    int &msec)
{
    // Rounding to whole milliseconds comes before the split into fields. A double just below a
    // full second would otherwise show as the second before with 999 ms, and a carry could not
    // reach the minute, hour or day.
    int64_t totalMs = std::llround(t * kMsPerDay);
    int64_t days = totalMs / kMsPerDay;
    int64_t ms = totalMs % kMsPerDay;
    // Division rounds toward zero, so a time before the zero date leaves a negative rest. For
    // -0.75 the day is 0 and the rest -64800000 ms; the correction makes it day -1 and 21600000
    // ms, 06:00.
    if (ms < 0) {
        ms += kMsPerDay;
        --days;
    }
    CivilFromDays(days, year, month, day);
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

TDateTime UnixToLocalDateTime(int64_t unixSeconds, int msec)
{
    std::time_t tt = static_cast<std::time_t>(unixSeconds);
    std::tm lt{};
    // Uses the time zone rule that holds at that moment, so summer and winter times differ in
    // offset. The reentrant form writes to our own tm and not to a shared one.
    localtime_r(&tt, &lt);
    return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                          lt.tm_sec, msec);
}

TDateTime Now()
{
    const auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds are cut from one clock reading; two readings could fall on both
    // sides of a second.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return UnixToLocalDateTime(ms / 1000, static_cast<int>(ms % 1000));
}

std::string FormatDateTime(std::string_view f, TDateTime t)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    std::string out;
    // Compares without regard to case; the code passed in must be lower case.
    auto starts = [&](size_t i, std::string_view code) {
        if (i + code.size() > f.size())
            return false;
        for (size_t k = 0; k < code.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(f[i + k])) != code[k])
                return false;
        return true;
    };
    // Longer codes are tried before their shorter beginnings, or "mm" would be read as two times
    // "m". A single y is no code: "yyy" in 2024 gives "24y". Plain words must be quoted, since
    // letters such as d, h, m, n and s are replaced wherever they stand.
    for (size_t i = 0; i < f.size();) {
        const char c = f[i];
        if (c == '"' || c == '\'') {
            // The quoted text ends at the next quote of the same kind, so the other kind can stand
            // inside it. Without a closing quote the rest of the format is copied.
            const size_t end = f.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? f.size() : end;
            out.append(f.substr(i + 1, stop - i - 1));
            i = stop == f.size() ? stop : stop + 1;
        } else if (starts(i, "yyyy")) { out += Pad(y, 4); i += 4; }
        else if (starts(i, "yy")) { out += Pad(y % 100, 2); i += 2; }
        else if (starts(i, "mm")) { out += Pad(mo, 2); i += 2; }
        else if (starts(i, "m")) { out += std::to_string(mo); i += 1; }
        else if (starts(i, "dd")) { out += Pad(d, 2); i += 2; }
        else if (starts(i, "d")) { out += std::to_string(d); i += 1; }
        else if (starts(i, "hh")) { out += Pad(h, 2); i += 2; }
        else if (starts(i, "h")) { out += std::to_string(h); i += 1; }
        else if (starts(i, "nn")) { out += Pad(mi, 2); i += 2; }
        else if (starts(i, "n")) { out += std::to_string(mi); i += 1; }
        else if (starts(i, "ss")) { out += Pad(s, 2); i += 2; }
        else if (starts(i, "s")) { out += std::to_string(s); i += 1; }
        else if (starts(i, "zzz")) { out += Pad(ms, 3); i += 3; }
        else if (starts(i, "z")) { out += std::to_string(ms); i += 1; }
        else { out += c; ++i; }
    }
    return out;
}

uint32_t GetTickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast drops the upper bits, so the count starts again at 0 after about 49.7 days. The
    // unsigned difference of two counts stays right across one such wrap.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string IncludeTrailingPathDelimiter(std::string_view path)
{
    std::string s(path);
    // An empty path becomes "/", the root folder.
    if (s.empty() || s.back() != PathDelim)
        s += PathDelim;
    return s;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path)
{
    std::string s(path);
    // Removes repeated delimiters too, but leaves one character, so the root "/" stays what it is.
    while (s.size() > 1 && s.back() == PathDelim)
        s.pop_back();
    return s;
}

std::string ExtractFilePath(std::string_view fileName)
{
    const size_t p = fileName.rfind(PathDelim);
    return p == std::string_view::npos ? std::string() : std::string(fileName.substr(0, p + 1));
}

std::string ExtractFileName(std::string_view fileName)
{
    const size_t p = fileName.rfind(PathDelim);
    return std::string(p == std::string_view::npos ? fileName : fileName.substr(p + 1));
}

std::string ExtractFileExt(std::string_view fileName)
{
    // Only the name part is searched, so a dot in a folder name is not taken for an extension:
    // "/a.d/file" has none. A name like ".profile" counts as extension from its first character.
    const std::string name = ExtractFileName(fileName);
    const size_t p = name.rfind('.');
    return p == std::string::npos ? std::string() : name.substr(p);
}

std::string ChangeFileExt(std::string_view fileName, std::string_view ext)
{
    const std::string name = ExtractFileName(fileName);
    const size_t p = name.rfind('.');
    // Turns the dot's position in the name into one in the whole path: for "/a/b.txt" it is 8 - 5
    // + 1 = 4, which keeps "/a/b". Without a dot the extension is appended. The new extension must
    // bring its own dot.
    const size_t cut = fileName.size() - name.size() + (p == std::string::npos ? name.size() : p);
    return std::string(fileName.substr(0, cut)) + std::string(ext);
}

bool FileExists(const std::string &fileName)
{
    std::error_code ec;
    return fs::is_regular_file(fileName, ec);
}

bool DirectoryExists(const std::string &dir)
{
    std::error_code ec;
    return fs::is_directory(dir, ec);
}

bool ForceDirectories(const std::string &dir)
{
    if (dir.empty())
        return false;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The folder's presence decides, because create_directories also returns false when the folder
    // was there already.
    return fs::is_directory(dir, ec);
}

TDateTime FileDateTime(const std::string &fileName)
{
    std::error_code ec;
    if (!fs::exists(fileName, ec))
        return 0;
    // The file can vanish after the test above, so the error is checked again. Folders have a time
    // here as well.
    const auto ft = fs::last_write_time(fileName, ec);
    if (ec)
        return 0;
    // The file clock may count from another epoch than the system clock, so its value is converted
    // before it is taken as Unix time.
    const auto sys = std::chrono::file_clock::to_sys(ft);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    return UnixToLocalDateTime(ms / 1000, static_cast<int>(ms % 1000));
}

std::string UpperCase(std::string_view s)
{
    std::string r(s);
    // The bytes of a multi-byte UTF-8 character lie outside a..z and pass unchanged, so the length
    // stays the same.
    for (char &c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return r;
}

std::string LowerCase(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return r;
}

std::string TrimLeft(std::string_view s)
{
    size_t i = 0;
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as blanks without
    // the cast.
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ')
        ++i;
    return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s)
{
    size_t n = s.size();
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ')
        --n;
    return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

bool SameText(std::string_view a, std::string_view b) { return UpperCase(a) == UpperCase(b); }

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string IntToHex(uint64_t v, int digits)
{
    static const char *hex = "0123456789ABCDEF";
    std::string s;
    // The loop runs at least once, so 0 gives "0". A value wider than the wanted digits is not
    // cut: 300 with 2 digits gives "12C".
    do {
        s.insert(s.begin(), hex[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    while (static_cast<int>(s.size()) < digits)
        s.insert(s.begin(), '0');
    return s;
}

// The value is written only on success. Blanks are not skipped, and a sign may stand before a
// hexadecimal prefix: "-$10" is -16.
bool TryStrToInt(std::string_view s, int64_t &value)
{
    if (s.empty())
        return false;
    bool neg = false;
    size_t i = 0;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix alone, such as "-", "$" or "0x", is no number.
    if (i >= s.size())
        return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > (static_cast<uint64_t>(1) << 63))
            return false;
    }
    if (!neg && v > static_cast<uint64_t>(INT64_MAX))
        return false;
    value = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

int64_t StrToIntDef(std::string_view s, int64_t def)
{
    int64_t v;
    return TryStrToInt(s, v) ? v : def;
}

namespace {

// One number of a text file such as memory.max; false for "max" or no number.
bool ReadNumberFile(const std::string &Name, uint64_t &Value)
{
    std::ifstream in(Name);
    std::string word;
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // The word holds digits only at this point; stoull would throw on a word such as "max".
    Value = std::stoull(word);
    return true;
}

} // namespace

uint64_t MemoryAvailableToProgram()
{
    return MemoryAvailableToProgram("/proc", "/sys/fs/cgroup");
}

uint64_t MemoryAvailableToProgram(const std::string &ProcRoot, const std::string &CgroupRoot)
{
    uint64_t result = std::numeric_limits<uint64_t>::max();
    {
        std::ifstream in(ProcRoot + "/meminfo");
        std::string key;
        uint64_t kb = 0, available = 0, swap = 0;
        bool haveAvailable = false;
        std::string unit;
        // Each line is a key, a number and perhaps a unit. The getline takes the rest of the line,
        // so lines with and without "kB" both leave the stream at the next key.
        while (in >> key >> kb) {
            std::getline(in, unit);
            if (key == "MemAvailable:") {
                available = kb;
                haveAvailable = true;
            } else if (key == "SwapFree:") {
                swap = kb;
            }
        }
        // Free swap alone says too little: without MemAvailable the result stays at its maximum.
        // The file counts in units of 1024 bytes.
        if (haveAvailable)
            result = (available + swap) * 1024;
    }
    // A control group (a container, a systemd slice) may allow less than the machine has.
    std::ifstream groups(ProcRoot + "/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // Only the unified hierarchy (cgroup v2) has lines beginning with "0::". The path after it
        // starts with a slash and can be joined to the root directly.
        if (line.rfind("0::", 0) != 0)
            continue;
        const std::string folder = CgroupRoot + line.substr(3);
        uint64_t limit = 0, used = 0;
        // A group without a numeric limit changes nothing. Usage can exceed a limit, and the
        // unsigned difference would then wrap to a huge number; with limit 1000 and usage 1200 the
        // result is 0.
        if (ReadNumberFile(folder + "/memory.max", limit) && ReadNumberFile(folder + "/memory.current", used))
            result = std::min(result, limit > used ? limit - used : 0);
    }
    return result;
}
