// Programming against the simulator: the block then holds the changed records, the date and
// time texts and a CRC-32 over the whole block; the result file has exactly five bytes, also
// for a baud rate beyond two bytes; a write cut off in the middle leaves the result file as it
// was; the byte counts and sections of every version; the signature texts.
#include "UnitConfigProgramming.h"

#include "AssistantSim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Programs a simulated analyzer and compares the bytes it then holds with the expected ones. The
// fixture starts the simulator, gives it a block of chosen versions and reads that block into a
// configuration; a test edits the configuration through its views, programs it and fetches the
// block back. Start has to come first, because it creates the link and fills the configuration
// that Program works on. The last two tests need no simulator: they check the list of sections
// with their byte counts, and the date and time texts of the signature.
const auto *const qtEnv = q60test::AddQtCoreApplication("UnitConfigProgrammingTest");

class TBar : public TLinkProgress {
public:
    int Position() const override { return pos; }
    void SetPosition(int p) override { pos = p; }
    void SetMaximum(int m) override { max = m; }
    // The position starts at -1, which matches none of the expected totals, so a bar that was
    // never moved cannot pass for a full one.
    int pos = -1, max = 0;
};

// A file that cannot be opened gives an empty vector, so a missing result shows up as a mismatch,
// not as an exception.
std::vector<uint8_t> FileBytes(const q60test::fs::path &File)
{
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Day, hour, minute and second have one digit here, so the expected "Mar 07 2026" and "09:05:04"
// also prove the padding with zeros.
const QDateTime FixedNow(QDate(2026, 3, 7), QTime(9, 5, 4));

class ProgrammingTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The link goes before the folder the simulator was started in. dir is still empty if
        // Start was not reached, and then there is nothing to remove.
        link.reset();
        if (!dir.empty())
            q60test::fs::remove_all(dir);
    }
    // The simulator with a block of these versions, connected and read out.
    void Start(const std::string &Kernel, const std::string &Parameter)
    {
        dir = q60test::FreshTestFolder("assistantprogramming");
        std::string error;
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        ASSERT_EQ(sim.Command("CONFIGBLOCK 1 " + Kernel + " " + Parameter).substr(0, 2), "OK");
        link = sim.ConnectLink();
        link->Timings.Attempts = 2;
        // The read-out runs before the bars are attached, so their maximum and position come from
        // programming alone.
        TConfigReadOut(*link, config).ReadFromAnalyzer(nullptr);
        link->ConfigProgress = &configBar;
        link->TotalProgress = &totalBar;
    }
    // Runs the programming with the fixed time. The block image is fetched after the run, so block
    // keeps its former content when Program throws.
    void Program(const TProgrammingOptions &Options)
    {
        TConfigProgrammer p(*link, config);
        p.Clock = [] { return FixedNow; };
        p.Program(Options);
        block = p.BlockImage();
    }
    std::vector<uint8_t> SimBlock()
    {
        return sim.ConfigBlock();
    }
    q60test::fs::path dir;
    TAssistantSim sim;
    std::unique_ptr<TAnalyzerLink> link;
    TQ60Configuration config;
    TBar configBar, totalBar;
    std::vector<uint8_t> block;
};

TEST_F(ProgrammingTest, ChangedConfigurationLandsInTheBlockWithSignatureCrcAndResult)
{
    // A failed ASSERT inside Start leaves only Start; this wrapper ends the test as well, before
    // it uses a link that was never made.
    ASSERT_NO_FATAL_FAILURE(Start("1.2", "1.7"));
    TKeloRomView(config.Configuration_KELO_ROM).SetAddress(17);
    TConfigDataView(config.ConfigurationData()).SetProtocol(2);   // IBIS
    TConfigDataView(config.ConfigurationData()).SetAsc0BaudRate(9600);
    const uint16_t canRate = TConfigDataView(config.Configuration_Data_ROM_17).CanBitRate();
    const q60test::fs::path result = dir / "q60config.bin";
    // The old content is far longer than the result, so the later comparison with five bytes also
    // proves that nothing of it remains.
    q60test::WriteFile(result, std::string(196672, '\x55'));   // the memory image handed over

    TProgrammingOptions o;
    o.ResultRequested = true;
    o.ResultFileName = result.string();
    o.ProductVersion = "1.4.2";
    Program(o);

    const std::vector<uint8_t> b = SimBlock();
    ASSERT_EQ(b.size(), 0x2000u);
    EXPECT_EQ(b, block);
    // An index into the block is the analyzer address minus 0x4000, so 0xC0 stands for address
    // 0x40C0.
    EXPECT_EQ(b[0xC0], 17);   // the address word of "Configuration_KELO_ROM"
    EXPECT_EQ(b[26], 2);      // the start-up protocol
    // The signature starts at 0x5FCE, index 0x1FCE; the date sits at its byte 18, which gives
    // 0x1FE0, and the time at byte 30, which gives 0x1FEC. The explicit lengths 12 and 9 take in
    // the closing zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[0x1FE0]), 12), std::string("Mar 07 2026\0", 12));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[0x1FEC]), 9), std::string("09:05:04\0", 9));
    // The CRC is stored low byte first. The top byte is widened before the shift, as a value of
    // 0x80 or more would otherwise reach the sign bit of int.
    const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
    // The sum covers the 0x1FFC bytes before the CRC and leaves out its own four.
    EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
    // The record of 1.7 takes the 66 bytes of 1.3-1.6 and its own name; the CAN rate stays.
    TQ60Record written("written", 0x4000, 70);
    written.Assign(b.data(), 70);
    EXPECT_EQ(TConfigDataView(written).ConfigurationName(), "As1.4.2");
    EXPECT_EQ(TConfigDataView(written).Protocol(), 2);
    EXPECT_EQ(TConfigDataView(written).CanBitRate(), canRate);
    // The new name goes into the written record; the 1.3 record in the configuration must not take
    // it over.
    EXPECT_NE(TConfigDataView(config.Configuration_Data_ROM_13).ConfigurationName(), "As1.4.2");
    // 3000 + 248 + 34 + 636, and both bars end there.
    EXPECT_EQ(configBar.max, 3918);
    EXPECT_EQ(configBar.pos, 3918);
    EXPECT_EQ(totalBar.pos, 3918);

    // "OK", the address 17, then the baud rate low byte first: 9600 is 0x2580, hence 0x80, 0x25.
    EXPECT_EQ(FileBytes(result), (std::vector<uint8_t>{'O', 'K', 17, 0x80, 0x25}));
}

TEST_F(ProgrammingTest, OldVersionLeavesUnwrittenSectionsErasedInsideTheCrc)
{
    ASSERT_NO_FATAL_FAILURE(Start("1.0", "1.2"));
    Program(TProgrammingOptions{});
    EXPECT_EQ(configBar.max, 2992);
    EXPECT_EQ(configBar.pos, 2992);
    const std::vector<uint8_t> b = SimBlock();
    ASSERT_EQ(b.size(), 0x2000u);
    // No section of this version pair covers these addresses, so they keep the 0xFF of erased
    // flash, and the CRC below has to count those bytes too.
    for (uint32_t a : {0x59FEu, 0x5AF5u, 0x4280u, 0x42A1u, 0x4084u, 0x43E0u})
        EXPECT_EQ(b[a - 0x4000], 0xFF) << std::hex << a;
    const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
    EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
    // Without "-C" no file is left.
    EXPECT_FALSE(q60test::fs::exists(dir / "q60config.bin"));
}

TEST_F(ProgrammingTest, BaudRateBeyondTwoBytesStillGivesAFiveByteResult)
{
    ASSERT_NO_FATAL_FAILURE(Start("1.2", "1.3"));
    TConfigDataView(config.ConfigurationData()).SetAsc0BaudRate(115200);
    const q60test::fs::path result = dir / "q60config.bin";
    TProgrammingOptions o;
    o.ResultRequested = true;
    o.ResultFileName = result.string();
    ASSERT_NO_THROW(Program(o));
    // 115200 is 0x1C200 and needs three bytes. The result then carries 0, 0 in place of the low
    // two bytes 0x00, 0xC2, which would read as a different rate.
    EXPECT_EQ(FileBytes(result), (std::vector<uint8_t>{'O', 'K', 1, 0, 0}));

    // A result that cannot be written fails the run, naming the file; the block is programmed.
    o.ResultFileName = (dir / "missing" / "q60config.bin").string();
    try {
        Program(o);
        // Reached only when Program did not throw.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(o.ResultFileName), std::string::npos) << e.what();
    }
    const std::vector<uint8_t> b = SimBlock();
    ASSERT_EQ(b.size(), 0x2000u);
    const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
    EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
}

TEST_F(ProgrammingTest, CutLineStopsTheRunLeavesTheResultAloneAndASecondRunRestamps)
{
    ASSERT_NO_FATAL_FAILURE(Start("1.2", "1.3"));
    const q60test::fs::path result = dir / "q60config.bin";
    q60test::WriteFile(result, "image");
    TProgrammingOptions o;
    o.ResultRequested = true;
    o.ResultFileName = result.string();
    // Cut inside the cycle table: run level, erase, and some 700 bytes of frames get through.
    ASSERT_EQ(sim.Command("CUT 1200").substr(0, 2), "OK");
    EXPECT_THROW(Program(o), std::runtime_error);
    // The old text is as long as a real result, so the content is compared and not the length.
    EXPECT_EQ(FileBytes(result), (std::vector<uint8_t>{'i', 'm', 'a', 'g', 'e'}));
    EXPECT_LT(configBar.pos, configBar.max);

    ASSERT_EQ(sim.Command("CUT OFF").substr(0, 2), "OK");
    // The helper Program would set FixedNow again; a programmer with another clock shows that the
    // second run writes a new stamp.
    TConfigProgrammer p(*link, config);
    p.Clock = [] { return QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)); };
    p.Program(o);
    const std::vector<uint8_t> b = SimBlock();
    ASSERT_EQ(b.size(), 0x2000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[0x1FE0]), 11), "Dec 31 2026");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[0x1FEC]), 8), "23:59:58");
    const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
    EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
    EXPECT_EQ(FileBytes(result).size(), 5u);
}

TEST(ProgrammingCounts, EveryVersionWritesItsCountedBytes)
{
    const struct {
        uint16_t kernel, parameter;
        uint32_t bytes;
        uint32_t parameterRecord;
    } rows[] = {
        {Q60Version(1, 0), Q60Version(1, 2), 2992, 62},          {Q60Version(1, 2), Q60Version(1, 3), 2996, 66},
        {Q60Version(1, 2), Q60Version(1, 4), 2996, 66},          {Q60Version(1, 2), Q60Version(1, 5), 2996 + 248, 66},
        {Q60Version(1, 2), Q60Version(1, 6), 2996 + 248 + 34, 66}, {Q60Version(1, 2), Q60Version(1, 7), 3918, 70},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(Q60VersionText(r.parameter));
        TQ60Configuration c;
        c.SetVersions(r.kernel, r.parameter);
        // The signature is not in the list of sections, so its 50 bytes are added by hand. For 1.2
        // with 1.7 that gives 50 + 70 for the parameter record + 3798 for the other sections =
        // 3918.
        uint32_t sum = 50;   // the signature
        for (const TProgrammingSection &s : ProgrammingSections(c)) {
            sum += s.Record->Size();
            EXPECT_GE(s.Address, 0x4000u);
            // The signature begins at 0x5FCE; a section reaching past that would overlap it.
            EXPECT_LE(s.Address + s.Record->Size(), 0x5FCEu);
            if (s.Address == 0x4000) {
                EXPECT_EQ(s.Record->Size(), r.parameterRecord);
            }
        }
        EXPECT_EQ(sum, r.bytes);
        EXPECT_EQ(ProgrammingByteCount(c), r.bytes);
    }
}

TEST(ProgrammingTexts, EnglishMonthsAndTwentyFourHourTime)
{
    const QLocale saved;
    // German month names differ, "Mai" for May, so a text that followed the default locale would
    // fail here. The default is put back below for the tests that run later.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(SignatureDateText(QDate(2026, 5, 3)), "May 03 2026");
    EXPECT_EQ(SignatureDateText(QDate(1999, 12, 31)), "Dec 31 1999");
    EXPECT_EQ(SignatureDateText(QDate(2030, 1, 1)), "Jan 01 2030");
    EXPECT_EQ(SignatureTimeText(QTime(0, 0, 0)), "00:00:00");
    EXPECT_EQ(SignatureTimeText(QTime(23, 7, 9)), "23:07:09");
    QLocale::setDefault(saved);

    // The stamp keeps the signature's other bytes.
    TQ60Record sig("sig", 0x5FCE, 50);
    sig.Fill(0xA5);
    StampSignature(sig, FixedNow);
    // The stamp covers bytes 18 to 38: eleven characters of date with a zero at 29, then eight of
    // time with a zero at 38. Bytes 17 and 39 are the neighbours that must keep the filler.
    EXPECT_EQ(sig.U8(17), 0xA5);
    EXPECT_EQ(sig.U8(29), 0);
    EXPECT_EQ(sig.U8(38), 0);
    EXPECT_EQ(sig.U8(39), 0xA5);
    EXPECT_EQ(sig.Text(18, 12), "Mar 07 2026");
}

} // namespace
