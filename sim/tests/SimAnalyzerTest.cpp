// One simulated analyzer: its answers byte for byte, flash semantics of its
// memory image and the state file it keeps.
#include "SimAnalyzer.h"
#include "SimControl.h"
#include "SimScenario.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

using q60test::B;

// Builds the request already parsed, with raw left empty, so the tests reach the analyzer without
// passing through the scanner or its checksum.
sim::Frame Rq(char type, uint8_t version, const std::string &payload)
{
    sim::Frame f;
    f.dst = 1;
    f.src = 254;
    f.type = type;
    f.version = version;
    f.payload = payload;
    return f;
}

// Gives each test an analyzer with default settings on a fresh state folder. The literal answers
// below therefore depend on the defaults of AnalyzerSetting: changing one means changing the
// expected bytes.
class SimAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("simanalyzer");
        std::string error;
        // A fatal failure here keeps the test body from running against an analyzer that did not
        // open.
        ASSERT_TRUE(a.Open(sim::AnalyzerSetting{}, dir.string(), error)) << error;
    }
    void TearDown() override { fs::remove_all(dir); }

    // type, version and payload of the answer as one string
    std::string Ask(char type, uint8_t version, const std::string &payload)
    {
        auto r = a.Handle(Rq(type, version, payload));
        // No answer gets a text of its own, so that a missing reply shows up as such in a failed
        // comparison.
        if (!r)
            return "<none>";
        return std::string(1, r->type) + static_cast<char>(r->version) + r->payload;
    }

    fs::path dir;
    sim::Analyzer a;
};

} // namespace

TEST_F(SimAnalyzerTest, AnswersLiterally)
{
    // The rows run in order against one analyzer, so a row that sets something, such as the run
    // level or the feature flags, can affect those after it. An 'E' answer names the letter it
    // answers and then a code, where 0 means done: 'U' with level 7 gives 0, 7, but level 8 gives
    // 22.
    struct Case {
        const char *what;
        char type;
        uint8_t version;
        // Numbers of several bytes go low byte first: in "read past the end" FF FF 07 00 is
        // address 0x7FFFF, so the second of the 2 bytes asked for would lie at 0x80000.
        std::string payload;
        std::string want;
    } cases[] = {
        {"identification 1.0", 'I', 0x10, "",
         std::string("I") + B({0x10}) + std::string("KELO-Q60C") + std::string(7, '\0') +
             B({7, 0xD2, 0x04, 0x00, 0x40, 0x00, 0x00, 2, 1, 'A', 2, 'B'})},
        {"identification 1.7", 'I', 0x17, "", B({'I', 0x17, 7, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0})},
        {"product info 1", 'I', 0x18, B({1}),
         B({'I', 0x18, 1}) + "Q60C" + std::string(13, '\0') + "FW0512" + std::string(3, '\0') + "BOOT0102" +
             B({0, 0, 7, 0, 0, 4, 0xD2, 0, 0})},
        {"product info of a missing index", 'I', 0x18, B({2}), B({'E', 0x10, 'I', 32})},
        {"run level query", 'U', 0x10, "", B({'E', 0x10, 'U', 0, 3})},
        {"run level 7", 'U', 0x10, B({7}), B({'E', 0x10, 'U', 0, 7})},
        {"run level 8", 'U', 0x10, B({8}), B({'E', 0x10, 'U', 22})},
        {"status", 'S', 0x20, "", B({'S', 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x30, 0x31})},
        {"feature flags set", 'F', 0x10, B({5, 0, 0, 0}), B({'F', 0x10, 5, 0, 0, 0})},
        {"door data 2.0", 'D', 0x20, B({255}), B({'D', 0x20, 1, 0, 0, 0, 2, 100, 100, 1})},
        {"door data of FA 2", 'D', 0x10, B({2}), B({'D', 0x10, 2, 100, 100})},
        {"door data of an unknown FA", 'D', 0x10, B({9}), B({'E', 0x10, 'D', 17})},
        {"counting 3.1", 'C', 0x31, B({2, 2, 255}), B({'C', 0x31, 2, 2, 2, 0, 3, 0, 4, 0})},
        {"counting 3.0", 'C', 0x30, B({255}), B({'C', 0x30, 1, 0, 12, 0, 10, 0, 2, 0, 3, 0, 4, 0})},
        {"counting 5.0 is answered as 3.0", 'C', 0x50, B({4, 1, 9, 0, 8, 0}), B({'C', 0x30, 4, 1, 9, 0, 8, 0})},
        {"line settings", 'B', 0x10, B({0, 0x4B, 0, 0, 8, 'N', 1, 0}), B({'E', 0x10, 'B', 0, 0, 0x4B, 0, 0, 8, 'N', 1, 0})},
        {"run from address", 'R', 0x10, B({'S', 0, 0, 2, 0}), B({'E', 0x10, 'R', 0})},
        {"element table", 'Z', 0x10, B({0}), B({'E', 0x10, 'Z', 0})},
        {"unknown letter", 'Q', 0x10, "", B({'E', 0x10, 'Q', 4})},
        {"unknown version", 'M', 0x12, "", B({'E', 0x10, 'M', 5})},
        {"read 0 bytes", 'M', 0x10, B({0, 0, 0, 0, 0}), B({'E', 0x10, 'M', 23})},
        {"read past the end", 'M', 0x10, B({0xFF, 0xFF, 0x07, 0, 2}), B({'E', 0x10, 'M', 20})},
        {"read 1.1", 'M', 0x11, B({0, 0x40, 0, 2}), B({'M', 0x11, 0, 0x40, 0, 2, 0xFF, 0xFF})},
        {"erase outside every sector", 'N', 0x10, B({0, 0xE0, 0, 0}), B({'E', 0x10, 'N', 20})},
        {"write with a wrong count", 'P', 0x10, B({0, 0, 0, 0, 3, 1, 2}), B({'E', 0x10, 'P', 6})},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
    // tells which one failed.
    for (const auto &c : cases)
        EXPECT_EQ(sim::HexBytes(Ask(c.type, c.version, c.payload)), sim::HexBytes(c.want)) << c.what;
}

TEST_F(SimAnalyzerTest, FlashProgrammingClearsBitsAndEraseSetsThem)
{
    // The payload is a four-byte address, a count and the data: two bytes go to 0x4010, which is
    // still erased (0xFF), so they are stored unchanged.
    EXPECT_EQ(Ask('P', 0x10, B({0x10, 0x40, 0, 0, 2, 0xF0, 0x0F})), B({'E', 0x10, 'P', 0}));
    EXPECT_EQ(Ask('M', 0x10, B({0x10, 0x40, 0, 0, 2})), B({'M', 0x10, 0x10, 0x40, 0, 0, 2, 0xF0, 0x0F}));
    // Setting a cleared bit needs an erase: the flash reports a write error and keeps the AND.
    EXPECT_EQ(Ask('P', 0x10, B({0x10, 0x40, 0, 0, 1, 0x0F})), B({'E', 0x10, 'P', 21}));
    std::string mem;
    ASSERT_TRUE(a.Read(0x4010, 1, mem));
    // 0xF0 AND 0x0F leaves 0x00: the refused write has still changed the memory.
    EXPECT_EQ(mem, B({0x00}));
    // The state file mirrors the image.
    {
        // The analyzer is still open here, so the file must be up to date after each write and not
        // only once the analyzer is closed.
        std::ifstream in(a.StateFile(), std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Must be fatal: with a file shorter than 0x4010 bytes, the substr below would throw.
        ASSERT_EQ(file.size(), sim::Analyzer::kMemorySize);
        // 0x4011 keeps its 0x0F, since the second write covered one byte only.
        EXPECT_EQ(file.substr(0x4010, 2), B({0x00, 0x0F}));
    }
    // Erasing sector 1 (0x4000..0x5FFF) from any address inside it.
    EXPECT_EQ(Ask('N', 0x10, B({0xFF, 0x5F, 0, 0})), B({'E', 0x10, 'N', 0}));
    // Reads the whole sector, because the erase was given its last address, 0x5FFF, and has to
    // reach back to 0x4000.
    ASSERT_TRUE(a.Read(0x4000, 0x2000, mem));
    EXPECT_EQ(mem, std::string(0x2000, '\xFF'));
}

TEST_F(SimAnalyzerTest, StateSurvivesARestart)
{
    EXPECT_EQ(Ask('P', 0x10, B({0, 0, 2, 0, 3, 'a', 'b', 'c'})), B({'E', 0x10, 'P', 0}));
    // The first analyzer still exists while this one opens the same folder, so the bytes can only
    // come from what was saved at the time of programming.
    sim::Analyzer again;
    std::string error;
    ASSERT_TRUE(again.Open(sim::AnalyzerSetting{}, dir.string(), error)) << error;
    std::string mem;
    ASSERT_TRUE(again.Read(0x20000, 3, mem));
    EXPECT_EQ(mem, "abc");
}

TEST(SimScenario, ParsesAnalyzersAndReportsBadLines)
{
    // The same scenario and error text serve every parse in this test, the failing ones included.
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("[Port]\nName=COM41\n[Analyzer]\nAddress=3 ; comment\nName=KELO-Q60S\n"
                                   "Pairs=1:65\nDoor=4,100,100,0,0,1,2\nProduct2=P|F1|F2|1,2,3,4,5,6,7,8\n"
                                   "[Analyzer]\nAddress=4\nImage=img.bin\n",
                                   "/base", s, error))
        << error;
    EXPECT_EQ(s.portName, "COM41");
    // Fatal, as the indexing below needs both sections; the sizes of doors and products are
    // guarded likewise.
    ASSERT_EQ(s.analyzers.size(), 2u);
    EXPECT_EQ(s.analyzers[0].address, 3);
    EXPECT_EQ(s.analyzers[0].name, "KELO-Q60S");
    // The Door line stands alone here: it is not added to FA 1 and 2, which an analyzer with
    // default settings reports.
    ASSERT_EQ(s.analyzers[0].doors.size(), 1u);
    EXPECT_EQ(s.analyzers[0].doors[0].fa, 4);
    // Product2 comes on top of the default first product, so its data is found at index 1.
    ASSERT_EQ(s.analyzers[0].products.size(), 2u);
    EXPECT_EQ(s.analyzers[0].products[1].deviceNumber[7], 8);
    // A relative image path is taken from the base folder handed to the parser, not from the
    // working folder.
    EXPECT_EQ(s.analyzers[1].imageFile, "/base/img.bin");

    struct Bad {
        const char *text;
        const char *error;
    } bad[] = {
        {"[Analyzer]\nAddress=0\n", "line 2: address must be 1..239"},
        {"[Analyzer]\nAddress=1\n[Analyzer]\nAddress=1\n", "two analyzers at address 1"},
        {"[Port]\nName=ttyS0\n[Analyzer]\n", "line 2: expected Name=COMn"},
        {"[Analyzer]\nDoor=1,101,0,0,0,0,0\n", "line 2: door value out of range"},
        {"[Analyzer]\nColour=red\n", "line 2: unknown key Colour"},
        {"[Port]\n", "no [Analyzer] section"},
        {"Address=1\n", "line 1: key outside a section"},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(sim::ParseScenario(b.text, ".", s, error)) << b.text;
        // The text is compared whole, so each failure must replace the message left by the row
        // before it and not append to it.
        EXPECT_EQ(error, b.error) << b.text;
    }
}
