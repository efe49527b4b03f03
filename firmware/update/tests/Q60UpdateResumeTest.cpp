// What Q60_Update keeps of an analyzer for a repeated update: written and read back whole,
// and a damaged or missing file is no analyzer at all.
#include "UnitQ60UpdateResume.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace q60test;

namespace {

// Builds one filled-in record and runs it through the writer and the reader of the kept file. The
// first test compares what is read back with what was written, the second damages the written text
// in one way at a time and expects the reader to refuse it, and the third occupies the file's name
// and expects the writer to refuse. All three take their record from Sample(), so a value changed
// there must also be changed in the literal expectations and in the texts the second test searches
// for.
TQ60UpdateResumeRecord Sample()
{
    TQ60UpdateResumeRecord r;
    r.PortName = "COM7";
    r.QueryAddress = 2;
    r.Address = 2;
    r.J1708 = true;
    r.Asc0BaudRate = 9600;
    r.Ktlp = true;
    TQ60ReadOut &o = r.ReadOut;
    o.ProductName = "KELO-Q60C";
    o.DeviceNumber = {7, 1234};
    o.RunLevel = 4;
    o.SectorFlagCount = 7;
    o.SectorFlags = {1, 1, 0, 1, 1, 1, 1};
    o.SensorIdentityCount = 2;
    o.Sensors[0].ProductName = "RNGE7";
    o.Sensors[1].Firmware2 = "BOOT0102";
    // The bytes 4 and 210 give 4 * 256 + 210 = 1234, the serial number used for DeviceNumber
    // above.
    o.SensorDeviceNumbers[1] = {0, 7, 0, 0, 4, 210, 0, 0};
    // Above 2147483647, so a reader that limits the value to a signed 32-bit range fails the
    // comparison.
    o.FeatureFlags = 0x80000001;
    o.FACount = 2;
    o.FAListA[1] = 0x21;
    // Index 15 lies well beyond FACount = 2: the list has to come back whole, not just its first
    // two entries.
    o.FAListB[15] = 0xFE;
    // The product is cut to a byte, so byte 37 holds 259 - 256 = 3. The pattern repeats only after
    // 256 bytes, which makes a lost or shifted byte show in the comparison.
    for (size_t i = 0; i < sizeof o.Config.Bytes; ++i)
        o.Config.Bytes[i] = uint8_t(i * 7);
    return r;
}

} // namespace

TEST(Q60UpdateResume, WhatIsKeptReadsBackWhole)
{
    const fs::path dir = FreshTestFolder("q60resume");
    const std::string file = Q60UpdateResumeFileName(dir.string() + "/", "COM7", 2);
    EXPECT_EQ(file, dir.string() + "/Q60_Update-unfinished-COM7-2.ini");
    const TQ60UpdateResumeRecord w = Sample();
    std::string error;
    ASSERT_TRUE(WriteQ60UpdateResume(file, w, error)) << error;
    TQ60UpdateResumeRecord r;
    ASSERT_TRUE(ReadQ60UpdateResume(file, r));
    EXPECT_EQ(r.PortName, "COM7");
    EXPECT_EQ(r.QueryAddress, 2);
    EXPECT_EQ(r.Address, 2);
    EXPECT_FALSE(r.Ibis);
    EXPECT_TRUE(r.J1708);
    EXPECT_EQ(r.Asc0BaudRate, 9600u);
    EXPECT_TRUE(r.Ktlp);
    const TQ60ReadOut &a = r.ReadOut, &b = w.ReadOut;
    // Sample() does not set this field, yet a record that was read back must count as identified.
    EXPECT_TRUE(a.Identified);
    EXPECT_EQ(a.ProductName, b.ProductName);
    EXPECT_EQ(a.DeviceNumber.Year, 7);
    EXPECT_EQ(a.DeviceNumber.Serial, 1234);
    EXPECT_EQ(a.RunLevel, 4);
    EXPECT_EQ(a.SectorFlagCount, 7);
    EXPECT_EQ(a.SectorFlags, b.SectorFlags);
    EXPECT_EQ(a.SensorIdentityCount, 2);
    EXPECT_EQ(a.Sensors[0].ProductName.str(), "RNGE7");
    EXPECT_EQ(a.Sensors[1].Firmware2.str(), "BOOT0102");
    EXPECT_EQ(a.SensorDeviceNumbers[1], b.SensorDeviceNumbers[1]);
    EXPECT_EQ(a.FeatureFlags, 0x80000001u);
    EXPECT_EQ(a.FACount, 2);
    EXPECT_EQ(a.FAListA, b.FAListA);
    EXPECT_EQ(a.FAListB, b.FAListB);
    EXPECT_EQ(std::memcmp(a.Config.Bytes, b.Config.Bytes, sizeof a.Config.Bytes), 0);
    fs::remove_all(dir);
}

TEST(Q60UpdateResume, ADamagedOrMissingFileIsNoAnalyzer)
{
    const fs::path dir = FreshTestFolder("q60resume");
    const std::string file = (dir / "kept.ini").string();
    std::string error;
    ASSERT_TRUE(WriteQ60UpdateResume(file, Sample(), error)) << error;
    const std::string good = ReadFile(file);
    // Changes the first place where From occurs in the good text. A From that is not found fails
    // the test, since the unchanged text would be read successfully and the case would prove
    // nothing.
    const auto replaced = [&](const std::string &From, const std::string &To) {
        std::string t = good;
        const size_t at = t.find(From);
        EXPECT_NE(at, std::string::npos) << From;
        return at == std::string::npos ? t : t.replace(at, From.size(), To);
    };
    // The configuration is 8808 hexadecimal digits, two for a byte, so 4404 bytes. Dropping two
    // digits below makes it one byte short, while putting a G in place of the first digit keeps
    // the length, so only the check of the digits can refuse it.
    const std::string config = good.substr(good.find("Config=") + 7, 8808);
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"no port", replaced("Port=COM7", "Port=")},
        {"address 0", replaced("QueryAddress=2", "QueryAddress=0")},
        {"more sensors than the table holds", replaced("SensorIdentityCount=2", "SensorIdentityCount=17")},
        {"a sensor's device number missing", replaced("Sensor2DeviceNumber=", "Sensor2DeviceNumberX=")},
        {"more areas than the lists hold", replaced("FACount=2", "FACount=17")},
        {"configuration a byte short", replaced(config, config.substr(2))},
        {"configuration not hexadecimal", replaced(config, "G" + config.substr(1))},
        {"serial beyond 16 bits", replaced("Serial=1234", "Serial=65536")},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        WriteFile(file, c.text);
        TQ60UpdateResumeRecord r;
        // A marker: a refused file must leave the caller's record as it was, not half filled.
        r.PortName = "untouched";
        EXPECT_FALSE(ReadQ60UpdateResume(file, r)) << c.what;
        EXPECT_EQ(r.PortName, "untouched") << c.what;
    }
    TQ60UpdateResumeRecord r;
    EXPECT_FALSE(ReadQ60UpdateResume((dir / "missing.ini").string(), r));
    fs::create_directories(dir / "folder.ini");
    EXPECT_FALSE(ReadQ60UpdateResume((dir / "folder.ini").string(), r));
    fs::remove_all(dir);
}

// The file is written only as a file of the program's own: a link at its name (to a file, or to
// nowhere), a folder or a pipe is named and left as it is, and nothing is written through it.
TEST(Q60UpdateResume, WhatHoldsTheNameIsLeftAsItIs)
{
    const fs::path dir = FreshTestFolder("q60resume");
    const std::string file = (dir / "kept.ini").string();
    const fs::path victim = dir / "victim.txt", nowhere = dir / "nowhere.txt";
    WriteFile(victim.string(), "keep");
    const struct {
        const char *what;
        std::function<void()> plant;
        std::string why;
    } cases[] = {
        {"a link to a file", [&] { fs::create_symlink(victim, file); }, "it is a link, not a file"},
        {"a link to nowhere", [&] { fs::create_symlink(nowhere, file); }, "it is a link, not a file"},
        {"a folder", [&] { fs::create_directories(fs::path(file) / "inside"); }, "it is a folder, not a file"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is a named pipe, not a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the case before planted. For a link this takes away the link itself and not
        // its target, so victim.txt lives through all the cases.
        fs::remove_all(file);
        c.plant();
        // symlink_status looks at the name itself; status would follow a link and report the kind
        // of its target.
        const fs::file_type kind = fs::symlink_status(file).type();
        std::string error;
        EXPECT_FALSE(WriteQ60UpdateResume(file, Sample(), error));
        EXPECT_EQ(error, file + ": " + c.why + ", and is left as it is");
        EXPECT_EQ(fs::symlink_status(file).type(), kind);
        EXPECT_EQ(ReadFile(victim.string()), "keep");
        // Opening a link to nowhere for writing would create its target, so the target must still
        // be absent.
        EXPECT_FALSE(fs::exists(nowhere));
    }
    fs::remove_all(dir);
}
