// The unattended runs of the wizard against the simulator: the automatic programming reads
// the analyzer, applies "AutoProgramParams.ini", programs the block and closes the window by
// itself; a memory image handed over with "-C" is read and its file deleted, but only an
// interactive run writes the 5-byte result into it.
#include "AnaQ60Wizard.h"

#include "AssistantSim.h"
#include "Dialogs.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <sstream>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("WizardAutoRunsTest");

std::vector<uint8_t> ParseHex(const std::string &Answer)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(Answer.substr(3));
    std::string b;
    while (in >> b)
        bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> ConfigBlock(TAssistantSim &Sim)
{
    std::vector<uint8_t> b = ParseHex(Sim.Command("READMEM 1 4000 4096"));
    const std::vector<uint8_t> high = ParseHex(Sim.Command("READMEM 1 5000 4096"));
    b.insert(b.end(), high.begin(), high.end());
    return b;
}

class WizardAutoRunsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = q60test::FreshTestFolder("assistantautoruns");
        Data = (Dir / "data").string() + "/";
        q60test::fs::create_directories(Data);
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        q60test::fs::remove_all(Dir);
    }
    std::string LastMessage() const
    {
        return DialogScript::History().empty() ? std::string("no message") : DialogScript::History().back().text;
    }
    static void ShortWaits(TAnaQ60WizardForm &W)
    {
        W.Timings().ReceiveMs = 1500;
        W.Timings().RetryPauseMs = 20;
        W.Timings().DebugOffWaitMs = 50;
        W.Timings().RunLevelWaitMs = 50;
    }
    q60test::fs::path Dir;
    std::string Data;
};

TEST_F(WizardAutoRunsTest, AutomaticProgrammingRunsUnattendedAndEnds)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(Dir, "", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7"), "OK 70");
    const std::vector<uint8_t> before = ConfigBlock(sim);
    const std::string image = q60test::ReadFile(Dir / "analyzer1.bin").substr(0, 196672);
    const std::string file = Data + "q60config.bin";
    q60test::WriteFile(file, image);
    q60test::WriteFile(Data + "AutoProgramParams.ini", "[Door-1]\r\nCycleTime=1234\r\n[door-2]\r\ncycletime=0\r\n");
    const std::string port = sim.ComName.substr(3);

    TAnaQ60WizardForm w({"-A", port + ",1,38400,-", "-C", file, "-AUTOPROGRAM"}, Data);
    ShortWaits(w);
    // The image is read and its file deleted, but this run reads over the link and leaves
    // no result.
    EXPECT_FALSE(q60test::fs::exists(file));
    EXPECT_FALSE(w.RunState().ImageFlag);
    EXPECT_FALSE(w.ProgPage->Options.ResultRequested);
    int programs = 0;
    QObject::connect(w.ProgPage->ProgramButton, &QPushButton::clicked, [&] { ++programs; });
    w.show();
    ASSERT_TRUE(q60test::PumpUntil([&] { return w.ProgPage->Programmed() && !w.isVisible(); }, 60000)) << LastMessage();
    EXPECT_TRUE(DialogScript::History().empty()) << LastMessage();
    // The program-button timer finds the window closed: no second programming.
    q60test::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(programs, 0);
    EXPECT_EQ(w.ProgPage->ExitTag(), 1);
    EXPECT_EQ(w.CurrentPage(), TAnaQ60WizardForm::ProgAndSavePage);
    EXPECT_EQ(w.FunktionenGrid->CellValue(8, 1), 1234);

    const std::vector<uint8_t> b = ConfigBlock(sim);
    ASSERT_EQ(b.size(), 0x2000u);
    const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
    EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
    EXPECT_NE(b, before);
    EXPECT_EQ(b[0xC0], before[0xC0]);   // nothing in the data set for the address
    EXPECT_FALSE(q60test::fs::exists(file));
}

TEST_F(WizardAutoRunsTest, MemoryImageAsksForTheResultOnlyInAnInteractiveRun)
{
    const std::string file = Data + "q60config.bin";
    struct Case {
        std::vector<std::string> Extra;
        size_t Size;
        bool Deleted;
        bool Result;
    } cases[] = {
        {{}, 196672, true, true},
        {{"-R", "out.q60"}, 196672, true, false},
        {{"-Q"}, 196672, true, false},
        {{"-AUTOPROGRAM"}, 196672, true, false},
        {{}, 196671, false, false},   // unreadable image: reads over the link, no result
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Extra.empty() ? std::string("interactive") : c.Extra[0]);
        SCOPED_TRACE(c.Size);
        q60test::WriteFile(file, std::string(c.Size, '\x5A'));
        std::vector<std::string> params{"-C", file};
        params.insert(params.end(), c.Extra.begin(), c.Extra.end());
        TAnaQ60WizardForm w(params, Data);
        EXPECT_EQ(q60test::fs::exists(file), !c.Deleted);
        EXPECT_EQ(w.ProgPage->Options.ResultRequested, c.Result);
        EXPECT_EQ(w.RunState().ImageFlag, c.Result);
        q60test::fs::remove(file);
    }
}

} // namespace
