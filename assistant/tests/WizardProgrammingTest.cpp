// The wizard end to end against the simulator: started by Q60Desk with "-A" and "-C", it
// connects and reads, the configuration is changed, "Program" on the quick page programs the
// block, and the "-C" file then holds exactly the 5-byte result.
#include "AnaQ60Wizard.h"

#include "AssistantSim.h"
#include "Dialogs.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("WizardProgrammingTest");

TEST(WizardProgramming, ConnectReadChangeProgramLeavesBlockAndResult)
{
    // The folder is made anew for this test, and the inner block below ends before it is removed,
    // so the wizard and the simulator are gone by then.
    const q60test::fs::path dir = q60test::FreshTestFolder("assistantwizardprog");
    const std::string data = (dir / "data").string() + "/";
    q60test::fs::create_directories(data);
    DialogScript::Activate();
    DialogScript::ClearHistory();
    {
        TAssistantSim sim;
        std::string error;
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7"), "OK 70");
        // substr shortens without complaint when the file is too small, so the size check that
        // follows is what proves a full 196672 bytes were there to cut.
        const std::string image = q60test::ReadFile(dir / "analyzer1.bin").substr(0, 196672);
        ASSERT_EQ(image.size(), 196672u);
        const std::string file = data + "q60config.bin";
        q60test::WriteFile(file, image);
        // The first three characters of the port name are dropped and the rest must be a number;
        // std::stoi throws otherwise.
        const int port = std::stoi(sim.ComName.substr(3));

        TAnaQ60WizardForm w({"-A", std::to_string(port) + ",1,38400,-", "-C", file}, data);
        w.Timings().ReceiveMs = 1500;
        w.Timings().RetryPauseMs = 20;
        w.Timings().DebugOffWaitMs = 50;
        w.Timings().RunLevelWaitMs = 50;
        w.show();
        // A timeout reports the last dialog text, which usually tells more than the page number
        // would.
        ASSERT_TRUE(q60test::PumpUntil([&] { return w.CurrentPage() == TAnaQ60WizardForm::QuickConfPage; }, 30000))
            << (DialogScript::History().empty() ? std::string("no message") : DialogScript::History().back().text);

        // What the quick page's address and protocol lists change.
        TKeloRomView(w.Configuration().Configuration_KELO_ROM).SetAddress(9);
        TConfigDataView(w.Configuration().ConfigurationData()).SetProtocol(2);
        // 1200 is 0x04B0, which returns at the end of the test as the result bytes 0xB0, 0x04.
        TConfigDataView(w.Configuration().ConfigurationData()).SetAsc0BaudRate(1200);
        // The checks follow without pumping events, so the programming has to be finished when
        // click() returns.
        w.NextButton->click();

        // The streamed text is evaluated only when the check fails, so back() is not called on an
        // empty history.
        EXPECT_TRUE(DialogScript::History().empty()) << DialogScript::History().back().text;
        EXPECT_EQ(w.CurrentPage(), TAnaQ60WizardForm::ProgAndSavePage);
        EXPECT_TRUE(w.ProgPage->Programmed());
        EXPECT_TRUE(w.ExitButton->isEnabled());
        EXPECT_FALSE(w.PreviousButton->isEnabled());
        EXPECT_EQ(w.ProgPage->ExitTag(), 1);

        std::vector<uint8_t> b = sim.ConfigBlock();
        ASSERT_EQ(b.size(), 0x2000u);
        EXPECT_EQ(b[0xC0], 9);
        EXPECT_EQ(b[26], 2);
        // The checksum lies low byte first in the last four bytes and covers the 0x1FFC bytes
        // before it. The top byte is widened first because shifting an int by 24 could reach its
        // sign bit.
        const uint32_t stored = b[0x1FFC] | b[0x1FFD] << 8 | b[0x1FFE] << 16 | uint32_t(b[0x1FFF]) << 24;
        EXPECT_EQ(stored, Q60Crc32(b.data(), 0x1FFC));
        EXPECT_EQ(b[0x1FE0 + 11], 0);
        EXPECT_EQ(b[0x1FEC + 2], ':');

        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> result{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(result, (std::vector<uint8_t>{'O', 'K', 9, 0xB0, 0x04}));
    }
    DialogScript::Deactivate();
    q60test::fs::remove_all(dir);
}

TEST(WizardProgramming, AutoProgramReadsItsParameterListAtStart)
{
    const q60test::fs::path dir = q60test::FreshTestFolder("assistantautoparams");
    const std::string data = (dir / "data").string() + "/";
    q60test::fs::create_directories(data);
    DialogScript::Activate();
    DialogScript::ClearHistory();
    // The file must exist before the form is constructed, since the parameters are checked right
    // after construction.
    q60test::WriteFile(data + "AutoProgramParams.ini", "[Com]\r\nMode=2-Wire\r\n[kelo]\r\naddress=7\r\n");
    {
        TAnaQ60WizardForm w({"-A", "3,1,38400,-", "-AUTOPROGRAM"}, data);
        // Section and key are joined in lower case, while the value keeps its case: "[Com]" with
        // "Mode=2-Wire" becomes "com.mode=2-Wire".
        EXPECT_EQ(w.AutoProgramParams.Lines(), (std::vector<std::string>{"com.mode=2-Wire", "kelo.address=7"}));
        EXPECT_TRUE(w.ProgPage->AutoProgram);
        // The same data folder without "-AUTOPROGRAM" must give an empty list, although the
        // parameter file is still there.
        TAnaQ60WizardForm plain({}, data);
        EXPECT_TRUE(plain.AutoProgramParams.Lines().empty());
        EXPECT_FALSE(plain.ProgPage->Options.ResultRequested);
    }
    DialogScript::Deactivate();
    q60test::fs::remove_all(dir);
}

} // namespace
