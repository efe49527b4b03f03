/*
 * Gathers host facts as short C strings from uname, the OS release file, environment variables and
 * the password database, and computes a millisecond clock. The name functions cut what they find
 * to fit the caller's 100-byte buffer, so longer names are shortened, not refused. For the clock,
 * the current time is turned into 100 ns units since 1601, then shifted by the zone's
 * standard-time bias, so it doesn't jump when daylight saving starts or ends.
 */
#include "HostInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr size_t kNameBuffer = 100;

void copyText(char *destination, const std::string &text, size_t capacity)
{
    // One byte is kept for the terminator, so capacity must be at least 1; a capacity of 0 would
    // wrap around.
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(destination, text.data(), n);
    destination[n] = 0;
}

std::string osPrettyName()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

bool getWindowsName(char *name, char *version)
{
    if (!name || !version)
        return false;
    // Cleared first, so a failing uname leaves an empty name; version is then untouched.
    name[0] = 0;
    struct utsname u;
    if (uname(&u) != 0)
        return false;
    std::string pretty = osPrettyName();
    while (!pretty.empty() && pretty.back() == ' ')
        pretty.pop_back();
    copyText(name, pretty.empty() ? std::string(u.sysname) : pretty, kNameBuffer);
    // The kernel release ("6.1.0-18-amd64") gives major, minor and build.
    int parts[3] = {0, 0, 0};
    // "6.1.0-18-amd64" gives 6, 1 and 0, stopping at the dash; "6.8-rc1" stops after 8 and leaves
    // the third part 0.
    const char *p = u.release;
    for (int i = 0; i < 3 && *p; ++i) {
        char *end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p)
            break;
        parts[i] = static_cast<int>(v);
        p = end;
        if (*p != '.')
            break;
        ++p;
    }
    std::snprintf(version, kNameBuffer, "%d.%d.%d", parts[0], parts[1], parts[2]);
    return true;
}

// Splits at '_' and ignores what follows '.' or '@': "de_DE.UTF-8" gives "deDE", "C" gives "usEN",
// and "fr", having no country, gives "frFR". The code buffer needs 5 bytes and must not be null.
void localeCodeFromName(char const *localeName, char *code)
{
    std::string name = localeName ? localeName : "";
    std::string language;
    std::string country;
    size_t i = 0;
    while (i < name.size() && name[i] != '_' && name[i] != '.' && name[i] != '@')
        language += name[i++];
    if (i < name.size() && name[i] == '_') {
        ++i;
        while (i < name.size() && name[i] != '.' && name[i] != '@')
            country += name[i++];
    }
    if (language.size() < 2 || language == "POSIX") {
        // The C locale stands for the neutral English of the system.
        language = "en";
        country = "US";
    }
    if (country.size() < 2)
        country = language;
    // Setting bit 0x20 makes an ASCII letter lower case, clearing it makes it upper case, whatever
    // the host's own locale.
    code[0] = static_cast<char>(country[0] | 0x20);
    code[1] = static_cast<char>(country[1] | 0x20);
    code[2] = static_cast<char>(language[0] & ~0x20);
    code[3] = static_cast<char>(language[1] & ~0x20);
    code[4] = 0;
}

int getLocale(char *code)
{
    if (!code)
        return 0;
    const char *name = nullptr;
    // POSIX order of precedence; a variable set to an empty string counts as unset.
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    localeCodeFromName(name, code);
    return 4;
}

int getComputerName(char *name)
{
    if (!name)
        return 0;
    char host[256];
    if (gethostname(host, sizeof host) != 0)
        host[0] = 0;
    // gethostname need not terminate a name it had to cut.
    host[sizeof host - 1] = 0;
    copyText(name, host, kNameBuffer);
    return static_cast<int>(std::strlen(name));
}

int getUserName(char *name)
{
    if (!name)
        return 0;
    std::string user;
    struct passwd pw;
    struct passwd *result = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_name)
        user = result->pw_name;
    if (user.empty()) {
        const char *env = std::getenv("USER");
        if (!env || !*env)
            env = std::getenv("LOGNAME");
        user = env ? env : "";
    }
    copyText(name, user, kNameBuffer);
    // The count includes the terminator, so an unknown user gives 1 and only a null buffer gives
    // 0.
    return static_cast<int>(std::strlen(name)) + 1;
}

// A minute is 600,000,000 units and a millisecond 10,000. At bias -60 (UTC+1), the file time of
// 1970-01-01 00:00 UTC gives exactly 0.
long long timestampFromFileTime(long long fileTime, int biasMinutes)
{
    // 116,444,772,000,000,000 is the file time of 1970-01-01 01:00: the
    // recording clock runs one hour behind local standard time.
    return (fileTime - static_cast<long long>(biasMinutes) * 600000000LL - 116444772000000000LL) / 10000;
}

int standardTimeBiasMinutes(long long unixSeconds)
{
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm local;
    if (!localtime_r(&t, &local))
        return 0;
    // tm_gmtoff counts seconds east of UTC, hence the sign change: 3600 gives -60.
    if (local.tm_isdst <= 0)
        return static_cast<int>(-local.tm_gmtoff / 60);
    // Daylight saving is in force: take the offset of a day of the same year
    // on which it is not.
    for (int month : {0, 6}) {
        struct tm probe = local;
        probe.tm_mon = month;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        // Lets mktime work out whether daylight saving applies on the probed day; January and July
        // between them cover both hemispheres.
        probe.tm_isdst = -1;
        time_t pt = mktime(&probe);
        struct tm other;
        if (pt != static_cast<time_t>(-1) && localtime_r(&pt, &other) && other.tm_isdst == 0)
            return static_cast<int>(-other.tm_gmtoff / 60);
    }
    // No standard-time day was found, so daylight saving is taken as one hour: an offset of 7200
    // gives -120 + 60 = -60.
    return static_cast<int>(-local.tm_gmtoff / 60) + 60;
}

long long getCurrentTimestamp()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // File time: 100 ns units since 1601-01-01 UTC.
    long long fileTime = static_cast<long long>(now.tv_sec) * 10000000LL + now.tv_nsec / 100 + 116444736000000000LL;
    return timestampFromFileTime(fileTime, standardTimeBiasMinutes(now.tv_sec));
}
