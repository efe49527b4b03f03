// VkxIbisTest on the offscreen platform against an analyzer played on the far side
// of a pseudo-terminal: the test sweep, the answers and their colours, the report,
// auto communication with its log, the manual reset telegrams and the settings.
#include "UnitFormKeloIBISErrorControlWin.h"
#include "UnitFormKeloIBISWin.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitNorvSystem.h"

#include "../../../platform/tests/SerialTestSupport.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QValidator>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("ibis-tool-test");

std::string Tg(const std::string &text)
{
    std::string t;
    FinishIbisTelegram(text, t);
    return t;
}

// The analyzer at address 1 (and the bus): answers by telegram text; an answer
// given as raw bytes goes out unchanged, so a test can spoil its check character.
struct Analyzer {
    bool twoWire = false; // the bus hands every sent character back first
    std::map<std::string, std::string> raw; // telegram text -> raw answer bytes

    std::string Answer(const std::string &telegram) const
    {
        std::string out = twoWire ? telegram : std::string();
        if (telegram.size() < 2)
            return out;
        const std::string text = telegram.substr(0, telegram.size() - 2);
        auto r = raw.find(text);
        if (r != raw.end())
            return out + r->second;
        static const std::map<std::string, std::string> answers = {
            {"bV1", "bVQ60 IBIS v2.1"}, {"bP1", "bP0815"}, {"bX1", "b0123"}, {"bT1", "bF"},
            {"bM1", "bF"},  {"bS1", "bS3"}, {"bR1", "bR01"}, {"bF1", "bF"}, {"b?1", "b?ABCD"},
            {"bE1", "b031?"}, {"bW1", "b7"}, {"bY1", "bF"}, {"bZ1", "bF"}, {"bs1", "bF"}, {"br1", "bF"},
        };
        auto a = answers.find(text);
        return a == answers.end() ? out : out + Tg(a->second);
    }
};

// Reads the far side on its own thread and answers each complete telegram.
class FarSide {
public:
    FarSide(int fd, Analyzer analyzer) : fd_(fd), analyzer_(std::move(analyzer)), thread_([this] { Run(); }) {}
    ~FarSide()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Telegrams()
    {
        std::lock_guard<std::mutex> g(m_);
        return telegrams_;
    }

private:
    void Run()
    {
        std::string pending;
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.append(buf, static_cast<size_t>(n));
            size_t cr;
            // A telegram is complete with the check character behind its CR.
            while ((cr = pending.find('\r')) != std::string::npos && cr + 1 < pending.size()) {
                const std::string t = pending.substr(0, cr + 2);
                pending.erase(0, cr + 2);
                {
                    std::lock_guard<std::mutex> g(m_);
                    telegrams_.push_back(t.size() >= 2 ? t.substr(0, t.size() - 2) : t);
                }
                const std::string reply = analyzer_.Answer(t);
                if (!reply.empty() && ::write(fd_, reply.data(), reply.size()) < 0)
                    return;
            }
        }
    }
    int fd_;
    Analyzer analyzer_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> telegrams_;
    std::thread thread_;
};

class TTestIBISWin : public TFormKeloIBISWin {
public:
    using TFormKeloIBISWin::FirstActivate;
};

class IbisToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty_.Ok());
        ASSERT_TRUE(ports_.Register("COM7", pty_.SlavePath()));
        root_ = q60test::FreshTestFolder("ibistool");
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "docs");
        saved_ = {ExeBaseName, DataFolder, DocsFolder};
        ExeBaseName = "VkxIbisTest";
        // The port opens through the ports table of the data folder.
        DataFolder = ports_.Folder() + "/";
        DocsFolder = (root_ / "docs").string() + "/";
        ComPortNames().Clear();
        ComPortNames().Add("COM7");
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
        ShownMessageForms.clear();
    }
    void TearDown() override
    {
        win_.reset();
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        SetIbisTavoFormat(false);
        DialogScript::Deactivate();
        ResetCommandLine();
        AppTerminating = false;
        ExeBaseName = saved_[0];
        DataFolder = saved_[1];
        DocsFolder = saved_[2];
        ComPortNames().Clear();
        std::filesystem::remove_all(root_);
    }
    // Settings file, switches, settings object and the window.
    void Create(const std::string &settings, std::vector<std::string> args = {})
    {
        Write(DataFolder + "VkxIbisTest.ini", "[Com communication test IBIS]\r\nComPortCommuTestIBIS=COM7\r\n" + settings);
        args.insert(args.begin(), "/opt/q60/VkxIbisTest");
        SetCommandLine(args);
        InitializeKeloIni(false);
        // Answers must come within the reply window (100 ms x the platform factor at factor 1);
        // a silent address costs one window per telegram.
        KeloIni->ComChrTimeFactor = q60test::LoadedMachineTimeFactor(100.0 * ComCharTimePlatformFactor);
        win_ = std::make_unique<TTestIBISWin>();
        win_->SelectedPort()->EchoProbeExtraMs = q60test::LoadedMachineReplyMs; // the echo comes from a thread
        // An unshown grid fits hardly a row; the tests look at several.
        win_->SpinEditListRowCount->setValue(50);
    }
    static std::string Read(const std::string &name)
    {
        std::ifstream f(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void Write(const std::string &name, const std::string &bytes)
    {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string Cell(int row, int col) const { return win_->Cell(row, col); }
    QColor Colour(int row, int col) const
    {
        const QTableWidgetItem *item = win_->StringGridResponse->item(row, col);
        return item ? item->foreground().color() : QColor();
    }
    QColor WindowText() const { return win_->StringGridResponse->palette().color(QPalette::Active, QPalette::WindowText); }

    PtyPair pty_;
    TempPortTable ports_;
    std::filesystem::path root_;
    std::vector<std::string> saved_;
    std::unique_ptr<TTestIBISWin> win_;
};

const char *const OneAddress = "ComMinAddrCommuTestIBIS=1\r\nComMaxAddrCommuTestIBIS=1\r\n"
                               "ComSendingEchoTestStrIBIS=0\r\n";

TEST_F(IbisToolTest, SweepListsTheAnswersInTheirColours)
{
    Create(std::string(OneAddress) + "ComActivateKeloCntSimuIBIS=1\r\n");
    Analyzer a;
    // A spoilt check character and an answer of the wrong form.
    a.raw["bX1"] = "b0123\rZ";
    a.raw["bW1"] = Tg("b77");
    FarSide device(pty_.Master(), a);
    win_->StartStop();
    ASSERT_TRUE(win_->Running);
    EXPECT_FALSE(win_->ActionManualControl->isEnabled());
    EXPECT_FALSE(win_->CheckBoxKeloCntSimu->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return win_->DataRows >= 1; }, 5000));
    // A manual window left open meets the port in use; the run goes on.
    TFormKeloIBISErrorControlWin *manual = win_->FormKeloIBISErrorControlWin;
    manual->PrepareWindowShow(false, false, 1, 1, false, 0, 0);
    manual->ButtonErrorReset->click();
    ASSERT_EQ(ShownMessageForms.size(), 1u);
    EXPECT_EQ(ShownMessageForms[0].UpperText, "Access denied.");
    EXPECT_EQ(manual->ListBoxReply->count(), 0);
    EXPECT_TRUE(win_->Running);
    ASSERT_TRUE(PumpUntil([&] { return win_->DataRows >= 2; }, 5000));
    QElapsedTimer stopTime;
    stopTime.start();
    win_->StartStop();
    EXPECT_FALSE(win_->Running);
    // The answer in flight is taken, but no further telegram waits for the stop.
    EXPECT_LT(stopTime.elapsed(), 900);
    EXPECT_FALSE(win_->SelectedPort()->Connected());
    EXPECT_TRUE(PumpUntil([&] { return win_->ActionManualControl->isEnabled(); }, 1000));
    EXPECT_TRUE(win_->FormKeloIBISErrorControlWin->ButtonErrorReset->isEnabled());

    const std::vector<std::string> expected = {"bY1", "bV1", "bP1", "bX1", "bT1", "bM1", "bS1",
                                               "bF1", "bS1", "b?1", "bE1", "bW1", "bV1"};
    const auto sent = device.Telegrams();
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 13), expected);

    // The first complete row.
    const int row = 1;
    const std::vector<std::string> cells = {"1:", "bVQ60 IBIS v2.1", "bP0815", "b0123", "bF", "bF", "bS3",
                                            "bF", "bS3", "b?ABCD", "b031?", "b77", "3", "31"};
    for (int c = 0; c < 14; ++c)
        EXPECT_EQ(Cell(row, c), cells[static_cast<size_t>(c)]) << c;
    EXPECT_EQ(Colour(row, 1), WindowText());
    EXPECT_EQ(Colour(row, 3), QColor(128, 128, 0));  // wrong check character
    EXPECT_EQ(Colour(row, 11), QColor(255, 0, 255)); // no match
    EXPECT_EQ(Cell(0, 6), "bS");
    EXPECT_EQ(Cell(0, 8), "bS");
    EXPECT_FALSE(win_->CheckBoxEchoRcv->isChecked());
    // One address: every row starts a new sweep, so the colours alternate.
    EXPECT_NE(win_->StringGridResponse->item(1, 0)->background(), win_->StringGridResponse->item(2, 0)->background());

    ASSERT_TRUE(win_->SaveResponseList());
    const std::string report = Read(DocsFolder + "IBIS.TXT");
    EXPECT_EQ(report.substr(0, report.find("\r\n")), "Addr.;bV;bP;bX;bT;bM;bS;bF;bS;b?;bE;bW;On;Off");
    EXPECT_NE(report.find("\r\n1:;bVQ60 IBIS v2.1;bP0815;b0123;bF;bF;bS3;bF;bS3;b?ABCD;b031?;b77;3;31\r\n"),
              std::string::npos);
}

TEST_F(IbisToolTest, TwoWireBusSendsBRAndTakesTheEcho)
{
    Create("ComMinAddrCommuTestIBIS=1\r\nComMaxAddrCommuTestIBIS=1\r\nComSendingEchoTestStrIBIS=1\r\n");
    Analyzer a;
    a.twoWire = true;
    FarSide bus(pty_.Master(), a);
    win_->StartStop();
    ASSERT_TRUE(win_->Running);
    ASSERT_TRUE(PumpUntil([&] { return !Cell(1, 11).empty(); }, 5000));
    win_->StartStop();
    EXPECT_TRUE(win_->CheckBoxEchoRcv->isChecked());
    EXPECT_EQ(Cell(0, 6), "bR");
    EXPECT_EQ(Cell(1, 6), "bR01");
    EXPECT_EQ(Cell(1, 8), "bR01");
    EXPECT_EQ(Cell(1, 1), "bVQ60 IBIS v2.1");
    EXPECT_EQ(Cell(1, 12), "3");
    // Counting simulation off, since the box is clear.
    const auto sent = bus.Telegrams();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "bZ1"), sent.end());
}

TEST_F(IbisToolTest, SilentAddressLeavesEmptyCellsAndTheSweepGoesOn)
{
    Create("ComMinAddrCommuTestIBIS=2\r\nComMaxAddrCommuTestIBIS=1\r\nComSendingEchoTestStrIBIS=0\r\n"
           "[Interrogation]\r\n");
    win_->ComboBoxMinAddr->setCurrentText("63");
    win_->ComboBoxMaxAddr->setCurrentText("1");
    FarSide device(pty_.Master(), Analyzer{});
    win_->StartStop();
    ASSERT_TRUE(win_->Running);
    // 63 is silent; then the sweep wraps to 1, which answers.
    ASSERT_TRUE(PumpUntil([&] { return !Cell(2, 11).empty(); }, 20000));
    win_->StartStop();
    EXPECT_EQ(Cell(1, 0), "63:");
    for (int c = 1; c <= 13; ++c)
        EXPECT_EQ(Cell(1, c), "") << c;
    EXPECT_EQ(Cell(2, 0), "1:");
    EXPECT_EQ(Cell(2, 10), "b031?");
    const auto sent = device.Telegrams();
    ASSERT_GE(sent.size(), 2u);
    // No counting simulation for a range that wraps (the stop address is lower).
    EXPECT_EQ(sent[0], std::string("bV") + IbisDigitChar(63));
}

TEST_F(IbisToolTest, ReplyTimeOutTakesWaitingCharacters)
{
    Create(OneAddress);
    FarSide device(pty_.Master(), Analyzer{});
    win_->StartStop();
    ASSERT_TRUE(win_->Running);
    // Without the received-character event the answers stay in the port's buffer
    // until the reply time-out looks there.
    win_->SelectedPort()->OnRxChar = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return !Cell(1, 3).empty(); }, 10000));
    win_->StartStop();
    EXPECT_EQ(Cell(1, 1), "bVQ60 IBIS v2.1");
    EXPECT_EQ(Cell(1, 2), "bP0815");
    EXPECT_EQ(Cell(1, 3), "b0123");
}

TEST_F(IbisToolTest, AutoCommunicationLogsCountCycles)
{
    Create(OneAddress);
    Write(DataFolder + "IBISAutoComm.ini", "[Port]\r\nName=COM7\r\nSpeed=1200\r\n[Address]\r\nMin=1\r\nMax=1\r\n"
                                          "[Logfile]\r\nName=ibis.log\r\n[Iterations]\r\nCount=2\r\n");
    FarSide device(pty_.Master(), Analyzer{});
    win_->FirstActivate();
    ASSERT_TRUE(win_->AutoComm.Active);
    ASSERT_TRUE(PumpUntil([&] { return !win_->isVisible() && !win_->Running && !win_->AutoCommLog; }, 8000));
    ASSERT_TRUE(PumpUntil([&] { return AppTerminating.load(); }, 10000));
    const std::string line = "1\tbVQ60 IBIS v2.1\tbP0815\tb0123\tbF\tbF\tbS3\tbF\tbS3\tb?ABCD\tb031?\tb7\r\n";
    EXPECT_EQ(Read(DocsFolder + "ibis.log"), line + line);
}

// An unattended sweep over an address that never answered names it on the console and ends
// with 1, as the other test tools do; a sweep where every address answered ends with 0.
TEST_F(IbisToolTest, UnattendedSweepNamesTheAddressesThatNeverAnsweredAndFails)
{
    const struct {
        const char *max;
        int exitCode;
        const char *said;
    } cases[] = {{"1", 0, ""},
                 {"3", 1,
                  "VkxIbisTest: address 2 on COM7 answered in 0 of 1 sweep.\n"
                  "VkxIbisTest: address 3 on COM7 answered in 0 of 1 sweep.\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.max);
        AppTerminating = false;
        Create(OneAddress);
        Write(DataFolder + "IBISAutoComm.ini", std::string("[Port]\r\nName=COM7\r\n[Address]\r\nMin=1\r\nMax=") +
                                                  c.max + "\r\n[Logfile]\r\nName=ibis.log\r\n[Iterations]\r\nCount=1\r\n");
        FarSide device(pty_.Master(), Analyzer{});
        ::testing::internal::CaptureStderr();
        win_->FirstActivate();
        const bool ended = PumpUntil([&] { return AppTerminating.load(); }, 30000);
        const std::string console = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(win_->AutoCommExitCode, c.exitCode);
        if (*c.said)
            EXPECT_NE(console.find(c.said), std::string::npos) << console;
        else
            EXPECT_EQ(console.find(" answered in "), std::string::npos) << console;
        win_.reset();
        FinalizeKeloIni();
    }
}

// A telegram that cannot be sent any more (the line gone in the middle of an unattended run)
// has nobody to stop the run: it ends by itself, failed, the reason on the console.
TEST_F(IbisToolTest, ALineGoneInAnUnattendedRunEndsItAsFailed)
{
    Create(OneAddress);
    Write(DataFolder + "IBISAutoComm.ini", "[Port]\r\nName=COM7\r\n[Address]\r\nMin=1\r\nMax=1\r\n"
                                          "[Logfile]\r\nName=gone.log\r\n[Iterations]\r\nCount=1000\r\n");
    auto device = std::make_unique<FarSide>(pty_.Master(), Analyzer{});
    ::testing::internal::CaptureStderr();
    win_->FirstActivate();
    const bool answered = PumpUntil([&] { return !Cell(1, 3).empty(); }, 10000);
    device.reset();
    pty_.CloseMaster();
    const bool ended = answered && PumpUntil([&] { return AppTerminating.load(); }, 20000);
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered) << console;
    ASSERT_TRUE(ended) << console;
    EXPECT_EQ(win_->AutoCommExitCode, 1);
    EXPECT_NE(console.find("VkxIbisTest: Error: Cannot send on port COM7"), std::string::npos) << console;
}

TEST_F(IbisToolTest, LogWriteFailureIsShown)
{
    Create(OneAddress);
    Write(DataFolder + "IBISAutoComm.ini", "[Port]\r\nName=COM7\r\n[Logfile]\r\nName=full.log\r\n"
                                          "[Iterations]\r\nCount=1\r\n");
    FarSide device(pty_.Master(), Analyzer{});
    {
        // A full disk: the log is made, its first line cannot be written.
        q60test::FileSizeLimit full(0);
        win_->FirstActivate();
        ASSERT_TRUE(PumpUntil([&] { return AppTerminating.load(); }, 8000));
    }
    ASSERT_FALSE(DialogScript::History().empty());
    const std::string text = DialogScript::History()[0].text;
    EXPECT_EQ(text.rfind("Writing of \"1\" to log file:\r\n", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Writing of \"1\" to log file:\r\n").size());
    // The run went on and ended as counted.
    EXPECT_EQ(Cell(1, 10), "b031?");
}

TEST_F(IbisToolTest, AutoCommunicationWithResetErrors)
{
    Create(OneAddress);
    Write(DataFolder + "IBISAutoComm.ini", "[Port]\r\nName=COM7\r\n[Address]\r\nMin=1\r\nMax=2\r\n"
                                          "[Logfile]\r\nName=reset.log\r\n[Iterations]\r\nCount=5\r\n"
                                          "[Aux]\r\nResetErrors=1\r\n");
    FarSide device(pty_.Master(), Analyzer{});
    win_->FirstActivate();
    ASSERT_TRUE(PumpUntil([&] { return AppTerminating.load(); }, 8000));
    // Count 0: the first result stops the run unlogged; then FA 1 answers, FA 2 is silent.
    EXPECT_EQ(Read(DocsFolder + "reset.log"), "FA 1: bF\r\nFA 2:\r\n");
    const auto sent = device.Telegrams();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 2], "bs1");
    EXPECT_EQ(sent.back(), "bs2");
}

TEST_F(IbisToolTest, ManualResetTelegrams)
{
    Create("ComMinAddrCommuTestIBIS=1\r\nComMaxAddrCommuTestIBIS=3\r\nComSendingEchoTestStrIBIS=0\r\n",
           {"-KORVAN"});
    Analyzer a;
    a.raw["bs3"] = "bF\rW"; // wrong check character
    FarSide device(pty_.Master(), a);
    win_->show();
    ASSERT_TRUE(win_->ActionManualControl->isEnabled());
    win_->ActionManualControl->trigger();
    TFormKeloIBISErrorControlWin *w = win_->FormKeloIBISErrorControlWin;
    ASSERT_TRUE(w->isVisible());
    ASSERT_EQ(w->ListBoxFASelection->count(), 3);
    EXPECT_EQ(w->ListBoxFASelection->item(0)->text(), "FA addr. 1");
    w->ButtonErrorReset->click();
    ASSERT_EQ(w->ListBoxReply->count(), 3);
    const std::string interval = " [" + std::to_string(win_->ReplyTimeoutMs) + "ms]:";
    const std::string first = w->ListBoxReply->item(0)->text().toStdString();
    EXPECT_EQ(first.rfind("FA 1" + interval + " bF (", 0), 0u) << first;
    const std::string second = w->ListBoxReply->item(1)->text().toStdString();
    EXPECT_EQ(second.rfind("FA 2" + interval + " (", 0), 0u) << second;
    EXPECT_EQ(w->ListBoxReply->item(1)->foreground().color(), w->ListBoxReply->palette().color(QPalette::Active, QPalette::WindowText));
    EXPECT_EQ(w->ListBoxReply->item(2)->foreground().color(), QColor(128, 128, 0));
    EXPECT_EQ(device.Telegrams(), (std::vector<std::string>{"bs1", "bs2", "bs3"}));
    // The port is closed and free again, the controls back.
    EXPECT_FALSE(win_->SelectedPort()->Connected());
    EXPECT_FALSE(win_->SelectedPort()->PortInUse);
    EXPECT_TRUE(w->ButtonErrorReset->isEnabled());
    EXPECT_TRUE(win_->ActionStartStop->isEnabled());

    // Untick all: nothing is sent, the reply list stays empty.
    for (int i = 0; i < 3; ++i)
        w->ListBoxFASelection->item(i)->setCheckState(Qt::Unchecked);
    w->ButtonErrorReset->click();
    EXPECT_EQ(w->ListBoxReply->count(), 0);
    EXPECT_EQ(device.Telegrams().size(), 3u);

    // The same range keeps the ticks; another range rebuilds the list, all ticked.
    w->ListBoxFASelection->item(1)->setCheckState(Qt::Checked);
    win_->ActionManualControl->trigger();
    EXPECT_FALSE(w->isVisible());
    win_->ActionManualControl->trigger();
    EXPECT_EQ(w->SelectedFunctionAreas(), std::vector<int>{2});
    win_->ComboBoxMaxAddr->setCurrentText("2");
    win_->ActionManualControl->trigger();
    win_->ActionManualControl->trigger();
    EXPECT_EQ(w->SelectedFunctionAreas(), (std::vector<int>{1, 2}));
}

TEST_F(IbisToolTest, ManualWindowCannotCloseWhileSending)
{
    Create(OneAddress);
    FarSide device(pty_.Master(), Analyzer{});
    TFormKeloIBISErrorControlWin *w = win_->FormKeloIBISErrorControlWin;
    w->PrepareWindowShow(false, false, 1, 1, false, 0, 0);
    w->show();
    bool closedDuring = true;
    // While the telegram is out, a close is refused.
    QTimer::singleShot(0, w, [&] { closedDuring = w->close(); });
    w->ButtonErrorReset->click();
    EXPECT_FALSE(closedDuring);
    EXPECT_TRUE(w->close());
}

TEST_F(IbisToolTest, ManualCommandOnAPortInUse)
{
    Create(OneAddress);
    win_->SelectedPort()->PortInUse = true;
    win_->RunManualCommand({1});
    ASSERT_EQ(ShownMessageForms.size(), 1u);
    EXPECT_EQ(ShownMessageForms[0].Caption, "IBIS Communication");
    EXPECT_EQ(ShownMessageForms[0].UpperText, "Access denied.");
    EXPECT_EQ(ShownMessageForms[0].MessageText, "COM7 occupied by other KELO task.");
    win_->SelectedPort()->PortInUse = false;
}

TEST_F(IbisToolTest, ManualCommandOnAPortThatCannotOpenEndsTheProgram)
{
    ASSERT_TRUE(ports_.Register("COM8", "/nonexistent/tty-of-ibis-test"));
    ComPortNames().Add("COM8");
    Create(OneAddress);
    win_->show();
    win_->ComboBoxComPort->setCurrentText("COM8");
    ASSERT_EQ(win_->ComboBoxComPort->currentText(), "COM8");
    win_->RunManualCommand({1});
    ASSERT_EQ(DialogScript::History().size(), 1u);
    const std::string text = DialogScript::History()[0].text;
    EXPECT_EQ(text.rfind("Starting IBIS communication at COM8:\n\rSevere error ", 0), 0u) << text;
    EXPECT_NE(text.find("10401"), std::string::npos) << text;
    EXPECT_FALSE(win_->isVisible());
    EXPECT_FALSE(win_->SelectedPort()->PortInUse);
}

TEST_F(IbisToolTest, BroadcastItemExcludesTheFunctionAreas)
{
    Create(OneAddress);
    TFormKeloIBISErrorControlWin *w = win_->FormKeloIBISErrorControlWin;
    w->PrepareWindowShow(false, false, 4, 2, true, 0, 0);
    ASSERT_EQ(w->ListBoxFASelection->count(), 4);
    EXPECT_EQ(w->ListBoxFASelection->item(0)->text(), "Broadcast");
    EXPECT_EQ(w->SelectedFunctionAreas(), std::vector<int>{0});
    w->ListBoxFASelection->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(w->SelectedFunctionAreas(), (std::vector<int>{2, 3, 4}));
    w->ListBoxFASelection->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(w->ListBoxFASelection->item(2)->checkState(), Qt::Unchecked);
    w->ListBoxFASelection->item(2)->setCheckState(Qt::Checked);
    EXPECT_EQ(w->ListBoxFASelection->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(w->SelectedFunctionAreas(), std::vector<int>{3});
}

TEST_F(IbisToolTest, SwitchesAndSavedSettings)
{
    Create("ComMinAddrCommuTestIBIS=5\r\nComMaxAddrCommuTestIBIS=9\r\nComActivateKeloCntSimuIBIS=1\r\n",
           {"-D", "60,2", "-IBIS8N1", "-A", "COM7,4,9600,I"});
    EXPECT_EQ(win_->windowTitle().toStdString(), "norv-Haus - IBIS - 8N1");
    EXPECT_EQ(win_->ComboBoxMinAddr->currentText(), "60");
    EXPECT_EQ(win_->ComboBoxMaxAddr->currentText(), "2");
    EXPECT_EQ(win_->BaudRate(), 9600);
    // The address boxes take a typed text only when it is an address 1..63.
    for (auto [text, ok] : std::vector<std::pair<QString, bool>>{{"7", true}, {"63", true}, {"64", false}, {"0", false}, {"x", false}}) {
        int pos = 0;
        EXPECT_EQ(win_->ComboBoxMinAddr->validator()->validate(text, pos) == QValidator::Acceptable, ok)
            << text.toStdString();
    }
    EXPECT_TRUE(win_->CheckBoxKeloCntSimu->isChecked());
    EXPECT_FALSE(win_->CheckBoxEchoRcv->isVisibleTo(win_.get()) && !win_->CheckBoxEchoTest->isChecked());
    win_->CheckBoxEchoTest->setChecked(false);
    win_->close();
    win_.reset();
    FinalizeKeloIni();
    const std::string ini = Read(DataFolder + "VkxIbisTest.ini");
    for (const char *key : {"ComPortCommuTestIBIS=COM7", "ComBaudRateStrCommuTestIBIS=9600", "ComMinAddrCommuTestIBIS=60",
                            "ComMaxAddrCommuTestIBIS=2", "ComSendingEchoTestStrIBIS=0", "ComActivateKeloCntSimuIBIS=1",
                            "ComUseTavoFormatIBIS=1", "UseingWorkersDesk=0"})
        EXPECT_NE(ini.find(key), std::string::npos) << key << "\n" << ini;
}

} // namespace

// A manual telegram to an analyzer that stays silent: the window waits for the
// reply time-out, the pause and the port's close blocked in the event loop,
// not spinning through it.
TEST_F(IbisToolTest, WaitsOfAManualTelegramDoNotSpin)
{
    Create(OneAddress);
    auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuMs();
    win_->RunManualCommand({1});
    const double cpu = cpuMs() - c0;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(wall, win_->ReplyTimeoutMs);
    EXPECT_LT(cpu, 0.25 * wall) << "wall " << wall << " ms, CPU " << cpu << " ms";
    EXPECT_FALSE(win_->SelectedPort()->Connected());
}
