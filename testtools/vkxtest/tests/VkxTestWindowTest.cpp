// VkxTest's window against a scripted device on a pseudo-terminal: answers the
// simulator does not give (a rejected 'I' 1.1, a changing FA count).
#include "UnitFormKeloKELOWin.h"

#include "../../../platform/tests/SerialTestSupport.h"
#include "Q60TestSupport.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "FarVkxDevice.h"
#include "UnitNorvSystem.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

using q60test::B;
using q60test::ReadFile;

const auto *const qtEnv = q60test::AddQtApplication("VkxTestWindowTest");

// The body goes from the analyzer at address from to address 254, so the address header is added
// before the frame is built around both.
std::string Reply(uint8_t from, const std::string &body)
{
    return BuildVkxFrame(AddVkxAddressHeader(254, from, body));
}

// Builds the 16-byte name padded with zeros, eight fixed bytes ending in the FA count, then one
// number and type pair per FA. The bytes 0xD2, 0x04 are 1234 with the low byte first, which the
// window shows as "07 1234". Two FAs give 16 + 8 + 4 = 28 bytes.
std::string IdPayload(int faCount, char type)
{
    std::string p = "KELO-Q60C";
    p.resize(16, '\0');
    p += B({7, 0xD2, 0x04, 0, 0x40, 0, 0, faCount});
    for (int i = 1; i <= faCount; ++i)
        p += B({i, type});
    return p;
}

// A device at every address: 'I' 1.0 and 1.1 per Accepts11, 'D' 2.0 with DoorFAs entries,
// 'C' 3.0 and 'S' 2.0 for two FAs.
struct Script {
    bool Accepts11 = true;
    int DoorFAs = 2;
    char FAType = 'A';
    // Guards requests, which Answer appends to and Requests copies. The settings above are read
    // without it, so a test sets them before its run starts.
    std::mutex m;
    std::vector<std::string> requests;   // letter and version, e.g. "I11@1"

    // Body holds destination, two further bytes, letter and version. The request is recorded
    // before an answer is chosen, so rejected and unanswered requests count too.
    std::string Answer(const std::string &body)
    {
        // The version is read from index 4, so anything shorter is neither recorded nor answered.
        if (body.size() < 5)
            return std::string();
        const uint8_t dst = static_cast<uint8_t>(body[0]);
        const char letter = body[3];
        const uint8_t version = static_cast<uint8_t>(body[4]);
        {
            std::lock_guard<std::mutex> g(m);
            requests.push_back(std::string(1, letter) + IntToHex(version, 2) + "@" + std::to_string(dst));
        }
        // The rejection names the refused letter. It covers version 0x11 only, so a following 'I'
        // 1.0 is still identified.
        if (letter == 'I' && version == 0x11 && !Accepts11)
            return Reply(dst, B({'E', 0x10, 'I', 5}));
        // The 1.1 form has 16 more zero bytes between the name and the fixed bytes; the rest is
        // the same as in 1.0.
        if (letter == 'I')
            return Reply(dst, B({'I', version}) + (version == 0x11 ? IdPayload(2, FAType).insert(16, 16, '\0') : IdPayload(2, FAType)));
        // One four-byte entry per FA, with DoorFAs deciding how many. The identification stays at
        // two FAs, so a DoorFAs of 3 makes the two answers disagree. The version byte is 0x20 even
        // when 1.0 was asked.
        if (letter == 'D') {
            std::string p = B({'D', 0x20});
            // Only FA 1 has counting results to show.
            for (int i = 1; i <= DoorFAs; ++i)
                p += B({i, 100, 100, i == 1 ? 1 : 0});
            return Reply(dst, p);
        }
        // Two height blocks, 0 to 100 and 100 to 250, each with two numbers per FA, low byte
        // first. FA 1 carries 7 and 8 in the first block, 9 and 10 in the second.
        if (letter == 'C' && version == 0x32)
            return Reply(dst, B({'C', 0x32, 2, 2, 0, 100, 1, 0, 7, 0, 8, 0, 2, 0, 1, 0, 2, 0, 100, 250, 1, 0, 9, 0, 10, 0,
                                 2, 0, 3, 0, 4, 0}));
        if (letter == 'C')
            return Reply(dst, B({'C', 0x30, 1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 4, 0}));
        if (letter == 'S')
            return Reply(dst, B({'S', 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
        return std::string();
    }
    // Returns a copy taken under the lock, so a test can compare it without holding the mutex.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> g(m);
        return requests;
    }
};

// Runs the window against Script through a pseudo-terminal registered as COM9, with data and docs
// folders of its own. Folders, port table and command line are process-wide, so TearDown puts them
// back for the next test.
class VkxTestWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        root = q60test::FreshTestFolder("vkxwin");
        fs::create_directories(root / "data");
        fs::create_directories(root / "docs");
        // Kept in this order because TearDown restores by index: 0 is the data folder, 1 the docs
        // folder.
        saved = {DataFolder, DocsFolder};
        DataFolder = (root / "data").string() + "/";
        DocsFolder = (root / "docs").string() + "/";
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned, error;
        ASSERT_TRUE(RegisterSimulatorPort(pty.SlavePath(), std::string(), assigned, error, "COM9")) << error;
        SetCommandLine({"/opt/q60/VkxTest"});
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
        far = std::make_unique<FarDevice>(pty.Master(), [this](const std::string &b) { return script.Answer(b); });
    }
    // The window goes first, while its port still has a device behind it; the device goes before
    // the pseudo-terminal whose master it uses.
    void TearDown() override
    {
        form.reset();
        far.reset();
        DialogScript::Deactivate();
        ResetCommandLine();
        AppTerminating = false;
        DataFolder = saved[0];
        DocsFolder = saved[1];
        SetComPortTableFileName(std::string());
        fs::remove_all(root);
    }
    // Writes the settings of the unattended run, shows the window and waits until it hides itself.
    // The form stays alive afterwards, so tests can read its cells.
    void RunAuto(int min, int max, int count)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the window is built.
        std::ofstream(root / "data" / "VKXAutoComm.ini", std::ios::binary)
            << "[Port]\r\nName=COM9\r\n[Address]\r\nMin=" << min << "\r\nMax=" << max << "\r\n[Logfile]\r\nName="
            << (root / "vkx.log").string() << "\r\n[Iterations]\r\nCount=" << count << "\r\n";
        form = std::make_unique<TFormKeloKELOWin>();
        form->resize(1000, 600);
        form->SpinEditListRowCount->setValue(50);
        form->show();
        ASSERT_TRUE(PumpUntil([this] { return !form->isVisible(); }, 30000)) << "the auto run did not end";
    }

    // Members are destroyed in reverse order, so the device goes before the script and the
    // pseudo-terminal it refers to.
    PtyPair pty;
    Script script;
    std::unique_ptr<FarDevice> far;
    fs::path root;
    std::vector<std::string> saved;
    std::unique_ptr<TFormKeloKELOWin> form;
};

} // namespace

TEST_F(VkxTestWindow, RejectedIdentificationVersionFallsBackForTheWholeRun)
{
    script.Accepts11 = false;
    RunAuto(1, 2, 1);
    // Device 1 is still asked for D, C and S after its rejection. Device 2 is asked for 1.0
    // straight away, without another try of 1.1.
    EXPECT_EQ(script.Requests(), (std::vector<std::string>{"I11@1", "D20@1", "C30@1", "S20@1", "I10@2", "D20@2",
                                                           "C30@2", "S20@2"}));
    EXPECT_EQ(form->Cell(0, 1), "I 1.0");
    EXPECT_EQ(form->Cell(1, 1), "Datagram I 1.1 not supported");
    EXPECT_EQ(form->Cell(2, 1), "07 1234: KELO-Q60C");
    // No identification to compare with: device 1's door answer is no fatal error.
    EXPECT_EQ(form->Cell(1, 2), "D1: open + result\rD2: open");
    EXPECT_TRUE(DialogScript::History().empty());
}

TEST_F(VkxTestWindow, ChangedFACountStopsTheRunWithItsError)
{
    script.DoorFAs = 3;
    // Five iterations are allowed, so stopping after two requests shows that the error ended the
    // run and not the count.
    RunAuto(1, 1, 5);
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, "KELO-D v2.0: Invalid function area count 3");
    // The run stopped before its next request.
    EXPECT_EQ(script.Requests(), (std::vector<std::string>{"I11@1", "D20@1"}));
    EXPECT_FALSE(form->Running);
    // The row written so far reached the log before the unattended program ended.
    EXPECT_EQ(ReadFile(root / "vkx.log"), "1\t07 1234: KELO-Q60C\tD1: open + result|D2: open|D3: open\r\n");
}

// A count of 1 is one sweep. 0 tested one sweep as well, which a script writing 0 (none, or
// without end) did not ask for: it is refused, and nothing is sent.
TEST_F(VkxTestWindow, ACountOfOneIsOneSweepAndZeroIsRefused)
{
    RunAuto(1, 1, 1);
    // One sweep over one address is four requests: I, D, C and S. A second sweep would make it
    // eight.
    EXPECT_EQ(script.Requests().size(), 4u);
    EXPECT_EQ(form->AutoCommExitCode, 0);
    form.reset();
    // With the first run's log gone, a log found at the end could only come from the second run.
    fs::remove(root / "vkx.log");
    AppTerminating = false;
    RunAuto(1, 1, 0);
    // The script keeps its list across both runs, so an unchanged four means the refused run sent
    // nothing.
    EXPECT_EQ(script.Requests().size(), 4u);
    EXPECT_EQ(form->AutoCommExitCode, 1);
    EXPECT_NE(form->AutoComm.ValueErrors.find("names the count \"0\" ([Iterations] Count), which is no decimal number "
                                              "in 1..999999999"),
              std::string::npos)
        << form->AutoComm.ValueErrors;
    EXPECT_FALSE(fs::exists(root / "vkx.log"));
}

TEST_F(VkxTestWindow, AnalyzerOptionCaptionAndQueryModeHeaders)
{
    // Set before the window is constructed; the single address 17 ends up as both minimum and
    // maximum.
    SetCommandLine({"/opt/q60/VkxTest", "-A", "COM9,17,38400,-"});
    form = std::make_unique<TFormKeloKELOWin>();
    EXPECT_EQ(form->windowTitle().toStdString(), "norv-Haus - KELO");
    EXPECT_EQ(form->ComboBoxComPort->currentText().toStdString(), "COM9");
    EXPECT_EQ(form->ComboBoxMinAddr->value(), 17);
    EXPECT_EQ(form->ComboBoxMaxAddr->value(), 17);
    auto headers = [this] {
        std::vector<std::string> h;
        for (int c = 0; c < form->StringGridResponse->columnCount(); ++c)
            h.push_back(form->Cell(0, c));
        return h;
    };
    EXPECT_EQ(headers(), (std::vector<std::string>{"Addr.", "I 1.1", "D 2.0", "C 3.0", "S 2.0", "On", "Off"}));
    form->ActionSwitchQueryMode->trigger();
    EXPECT_TRUE(form->SystemStatusMode);
    EXPECT_EQ(headers(), (std::vector<std::string>{"Addr.", "I 1.1", "D 1.0", "C 2.0", "S 2.0", "On", "Off"}));
    // The manual window's action is enabled only after a run was started.
    EXPECT_FALSE(form->ActionManualControl->isEnabled());
}

TEST_F(VkxTestWindow, SystemStatusModeAsksTheOtherVersions)
{
    std::ofstream(root / "data" / "VKXAutoComm.ini", std::ios::binary)
        << "[Port]\r\nName=COM9\r\n[Address]\r\nMin=3\r\nMax=3\r\n[Iterations]\r\nCount=1\r\n";
    form = std::make_unique<TFormKeloKELOWin>();
    // The mode has to be set between construction and show, because the unattended run starts with
    // the shown window. That is why RunAuto is not used here.
    form->SetQueryMode(true);
    form->show();
    ASSERT_TRUE(PumpUntil([this] { return !form->isVisible(); }, 30000));
    // 'D' 1.0 and 'C' 2.0 for all FAs; the door answer then asks for every FA's counts.
    EXPECT_EQ(script.Requests(), (std::vector<std::string>{"I11@3", "D10@3", "C20@3", "S20@3"}));
    // Lets events still queued when the window hid take effect before the action's state is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->ActionManualControl->isEnabled());
}

TEST_F(VkxTestWindow, HeightClassAnalyzerIsAskedForCountingBlocks)
{
    script.FAType = 'H';
    RunAuto(4, 4, 1);
    // FA type 'H' in the identification turns the C request from 3.0 into 3.2.
    EXPECT_EQ(script.Requests(), (std::vector<std::string>{"I11@4", "D20@4", "C32@4", "S20@4"}));
    EXPECT_EQ(form->Cell(0, 3), "C 3.2");
    EXPECT_EQ(form->Cell(1, 3), "D1:  OK\rD2:  OK");
    // The first number of FA 1 in each block lands here, 7 and 9, and the second under Off, 8 and
    // 10. FA 2 has numbers as well, but its door entry reports no result, so it is not listed.
    EXPECT_EQ(form->Cell(1, 5), "D1: 0-100cm: 7, 100-250cm: 9");
    EXPECT_EQ(form->Cell(1, 6), "D1: 0-100cm: 8, 100-250cm: 10");
}
