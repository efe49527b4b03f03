/*
 * Pins down the host facts a recording stores: timestamps, locale code, and system, user and
 * computer names. The timestamp tests go from the pure formula with a given bias, to deriving that
 * bias from the zone rules, to the live clock compared with the system clock. Zone and locale
 * cases work by changing environment variables of the whole process, so each one puts the old
 * value back before the next test runs.
 */
#include "HostInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

namespace {

constexpr long long kFileTimeOf1970 = 116444736000000000LL;

// Counts 100-nanosecond ticks, 10000 per millisecond, so 1 ms after the 1970 epoch gives
// 116444736000000001 rounded up to the next full step, 116444736000010000.
long long fileTimeOfUnixMs(long long ms)
{
    return ms * 10000 + kFileTimeOf1970;
}

// Sets TZ for the scope; POSIX rules need no time-zone database.
class ZoneScope {
public:
    explicit ZoneScope(const char *tz)
    {
        const char *old = std::getenv("TZ");
        m_had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned. m_had keeps an
        // unset TZ apart from an empty one.
        if (old)
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    std::string m_old;
};

// Noon UTC on the given date; timegm ignores TZ, so the result is the same inside any ZoneScope.
long long unixOf(int year, int month, int day)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    return static_cast<long long>(timegm(&t));
}

} // namespace

TEST(Timestamp, FormulaFollowsTheZoneBias)
{
    const long long ms = 1577836800000LL + 123; // 2020-01-01 00:00:00.123 UTC
    // Each expected value is ms - (bias + 60) * 60000: bias 300 subtracts 360 minutes, and -330
    // adds 270.
    struct Case {
        int bias;
        long long expected;
    } cases[] = {
        {-60, ms},                    // one hour east of UTC, winter: the UTC milliseconds
        {0, ms - 3600000},            // UTC: one hour less
        {300, ms - 6 * 3600000},      // five hours west: local standard time less one hour
        {-330, ms + 270 * 60000},     // a half-hour zone
    };
    for (const Case &c : cases)
        EXPECT_EQ(timestampFromFileTime(fileTimeOfUnixMs(ms), c.bias), c.expected) << c.bias;
    // Below a millisecond the division truncates.
    EXPECT_EQ(timestampFromFileTime(fileTimeOfUnixMs(ms) + 9999, -60), ms);
}

TEST(Timestamp, StandardBiasIgnoresDaylightSaving)
{
    // POSIX offsets count positive westwards, like the bias: EST5 gives 300 and IST-5:30 gives
    // -330. Summer must equal winter even where the rule has daylight saving.
    struct Case {
        const char *tz;
        int winter;
        int summer;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60},
        {"EST5EDT,M3.2.0,M11.1.0", 300, 300},
        {"UTC0", 0, 0},
        {"IST-5:30", -330, -330},
    };
    for (const Case &c : cases) {
        ZoneScope zone(c.tz);
        EXPECT_EQ(standardTimeBiasMinutes(unixOf(2021, 1, 15)), c.winter) << c.tz;
        EXPECT_EQ(standardTimeBiasMinutes(unixOf(2021, 7, 15)), c.summer) << c.tz;
    }
}

TEST(Timestamp, CurrentTimestampRunsOnTheRecordingClock)
{
    auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    {
        ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
        long long t = getCurrentTimestamp();
        EXPECT_LT(std::llabs(t - nowMs()), 5000);
    }
    {
        // Bias 0 puts the result one hour behind UTC; the 5000 ms margin allows for time passing
        // between the two clock reads.
        ZoneScope zone("UTC0");
        long long t = getCurrentTimestamp();
        EXPECT_LT(std::llabs(t - (nowMs() - 3600000)), 5000);
    }
}

TEST(HostInfo, LocaleCodeFromLocaleNames)
{
    // Region comes first in lower case, then language in upper case. A bare language serves as
    // both, and names without one fall back to usEN.
    struct Case {
        const char *name;
        const char *code;
    } cases[] = {
        {"de_DE.UTF-8", "deDE"}, {"en_US", "usEN"}, {"de_AT.UTF-8@euro", "atDE"}, {"fr_CH", "chFR"},
        {"C", "usEN"},           {"POSIX", "usEN"}, {"", "usEN"},                 {"pt", "ptPT"},
    };
    for (const Case &c : cases) {
        char code[5] = "????";
        localeCodeFromName(c.name, code);
        EXPECT_STREQ(code, c.code) << c.name;
    }
    char code[5];
    localeCodeFromName(nullptr, code);
    EXPECT_STREQ(code, "usEN");
}

TEST(HostInfo, GetLocaleUsesTheUsersLocale)
{
    const char *old = std::getenv("LC_ALL");
    std::string saved = old ? old : "";
    setenv("LC_ALL", "nl_BE.UTF-8", 1);
    char code[8];
    // The filler proves that the terminator is written: five bytes are compared, though the
    // returned length of 4 leaves it out.
    std::memset(code, 'x', sizeof code);
    EXPECT_EQ(getLocale(code), 4);
    EXPECT_EQ(std::string(code, 5), std::string("beNL\0", 5));
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(HostInfo, SystemAndUserNames)
{
    char name[100];
    char version[100];
    ASSERT_TRUE(getWindowsName(name, version));
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_NE(name[std::strlen(name) - 1], ' ');
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;

    char user[100];
    int n = getUserName(user);
    EXPECT_GT(std::strlen(user), 0u);
    // The user name's length counts the terminator, while the computer name's length below does
    // not.
    EXPECT_EQ(n, static_cast<int>(std::strlen(user)) + 1);

    char computer[100];
    int length = getComputerName(computer);
    EXPECT_EQ(length, static_cast<int>(std::strlen(computer)));
}
