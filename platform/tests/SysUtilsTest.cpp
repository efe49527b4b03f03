/*
 * Checks dates, file names, number parsing and the memory calculation against fixed expected
 * values. The date, name and number tests are plain calls that share no state. The memory test
 * builds a small folder tree for each case, hands its two roots to MemoryAvailableToProgram and
 * deletes the tree before the next case, so its results do not depend on the machine running it.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

TEST(SysUtils, DateTimeEpochAndRoundTrip)
{
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    // A day counts as 1 from 30 December 1899, so the Unix epoch is day 25569.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1970, 1, 1), 25569.0);
    // A leap day whose 7 ms is a tiny part of a day: a decoder that cut off instead of rounding
    // could return 6.
    const TDateTime t = EncodeDateTime(2024, 2, 29, 23, 59, 58, 7);
    int y, m, d, h, n, s, z;
    DecodeDateTime(t, y, m, d, h, n, s, z);
    EXPECT_EQ(y, 2024); EXPECT_EQ(m, 2); EXPECT_EQ(d, 29);
    EXPECT_EQ(h, 23); EXPECT_EQ(n, 59); EXPECT_EQ(s, 58); EXPECT_EQ(z, 7);
}

TEST(SysUtils, FormatDateTimeCodes)
{
    const TDateTime t = EncodeDateTime(2007, 3, 4, 5, 6, 7, 89);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss:zzz", t), "2007-03-04 05:06:07:089");
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", t), "04.03.2007 05:06:07");
    EXPECT_EQ(FormatDateTime("yyyymmdd", t), "20070304");
    // Quoted text is copied as it stands, and single letters give numbers without a leading zero.
    EXPECT_EQ(FormatDateTime("'at' h:n", t), "at 5:6");
}

TEST(SysUtils, FileNames)
{
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
    // A dot in a folder name starts no extension, so ChangeFileExt below appends to such a path
    // instead of cutting it at the folder.
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(ChangeFileExt("/a.b/c.txt", ".log"), "/a.b/c.log");
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".log"), "/a.b/c.log");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/x"), "/x/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/x/"), "/x/");
}

TEST(SysUtils, Numbers)
{
    int64_t v = 0;
    // The twenty nines exceed the int64_t maximum of about 9.22e18 and must fail, not wrap.
    struct Case { const char *text; bool ok; int64_t value; } cases[] = {
        {"12", true, 12}, {"-7", true, -7}, {"$ff", true, 255}, {"0x10", true, 16},
        {"", false, 0}, {"1 2", false, 0}, {"$", false, 0}, {"12a", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        // A refused text is judged by the result alone; what it leaves in v is not fixed here.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(IntToHex(0xAB, 4), "00AB");
    EXPECT_EQ(Trim("  a b \t"), "a b");
    EXPECT_TRUE(SameText("Com1", "COM1"));
}

namespace {

// A /proc and a /sys/fs/cgroup of the test's own: the machine's memory and the program's
// control group as given.
struct MemoryRoots {
    std::string proc, cgroup;
    // An empty text or a null pointer leaves that file out. Group needs its leading slash, because
    // it is appended directly to the cgroup root.
    MemoryRoots(const std::string &Meminfo, const std::string &Group, const char *Max, const char *Current)
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char folder[] = "/tmp/sysutils-memory-XXXXXX";
        if (!::mkdtemp(folder))
            throw std::runtime_error("no test folder");
        root = folder;
        proc = root + "/proc";
        cgroup = root + "/cgroup";
        // The folders come first: an ofstream creates none and would fail silently.
        std::filesystem::create_directories(proc + "/self");
        std::filesystem::create_directories(cgroup + Group);
        if (!Meminfo.empty())
            std::ofstream(proc + "/meminfo") << Meminfo;
        if (!Group.empty())
            std::ofstream(proc + "/self/cgroup") << "0::" << Group << "\n";
        if (Max)
            std::ofstream(cgroup + Group + "/memory.max") << Max << "\n";
        if (Current)
            std::ofstream(cgroup + Group + "/memory.current") << Current << "\n";
    }
    ~MemoryRoots() { std::filesystem::remove_all(root); }
    std::string root;
};

} // namespace

// What the machine has available, bounded by what the program's control group still allows
// (its limit less what it uses): a group near its limit leaves little though the machine has
// plenty.
TEST(SysUtils, MemoryAvailableToProgramWithinTheControlGroupsLimit)
{
    constexpr uint64_t MB = 1000 * 1000;
    // 8 GB available (the file counts in units of 1024 bytes).
    const std::string eightGB = "MemTotal:       15625000 kB\nMemAvailable:    7812500 kB\nSwapFree:              0 kB\n";
    // Available memory and free swap add up: 7812500 * 1024 is 8000 MB, and two times 1000000 *
    // 1024 is 2048 MB. A group over its limit gives 0, not a wrapped unsigned difference.
    struct Case {
        const char *what;
        std::string meminfo, group;
        const char *max, *current;
        uint64_t expected;
    } cases[] = {
        {"group near its limit", eightGB, "/user.slice/q60.scope", "1000000000", "900000000", 100 * MB},
        {"group without a limit", eightGB, "/user.slice/q60.scope", "max", "900000000", 8000 * MB},
        {"group over its limit", eightGB, "/q60", "1000000000", "1100000000", 0},
        {"no control group", eightGB, "", nullptr, nullptr, 8000 * MB},
        {"swap counts", "MemAvailable: 1000000 kB\nSwapFree: 1000000 kB\n", "", nullptr, nullptr, 2048 * MB},
        {"nothing to learn", "", "", nullptr, nullptr, UINT64_MAX},
    };
    for (const Case &c : cases) {
        const MemoryRoots roots(c.meminfo, c.group, c.max, c.current);
        EXPECT_EQ(MemoryAvailableToProgram(roots.proc, roots.cgroup), c.expected) << c.what;
    }
}
