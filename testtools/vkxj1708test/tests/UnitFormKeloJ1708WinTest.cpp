// VkxJ1708Test's windows on the offscreen platform: the port is a pseudo-terminal
// under a COM name, and a scripted bus on its far side plays the analyzers (and, on
// a two-wire line, the echo of the PC's own messages). Message boxes are answered by
// the script; reports and logs are real files.
#include "UnitFormKeloJ1708Win.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "SysUtils.h"
#include "UnitNorvSystem.h"

#include "../../../platform/tests/SerialTestSupport.h"
#include "Q60TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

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

using q60test::B;

const auto *const qtEnv = q60test::AddQtApplication("vkxj1708test-test");

std::string Framed(const std::string &Body)
{
    std::string f;
    AppendJ1708Checksum(Body, f);
    return f;
}

uint8_t U(const std::string &s, size_t i) { return static_cast<uint8_t>(s[i]); }

// One analyzer as the scripted bus plays it.
struct FakeAnalyzer {
    std::string Protocol = "U2";
    std::string Class = "Q60";
    int Sensors = 4;
    std::vector<std::pair<int, char>> Fas = {{1, 'A'}, {2, 'B'}};
    std::string Firmware = "Q60C-J1708 V2.1"; // followed by a 0 byte in memory
    int On = 12, Off = 7;                     // the counts of each FA
};

// The far side of the port: collects what the PC sends, echoes it on a two-wire line,
// and answers as the analyzers do. Runs in its own thread, as a real bus would.
class ScriptedBus {
public:
    explicit ScriptedBus(PtyPair &Pty) : pty_(Pty), thread_([this] { Run(); }) {}
    ~ScriptedBus()
    {
        stop_ = true;
        thread_.join();
    }

    void Set(uint8_t Mid, const FakeAnalyzer &A)
    {
        std::lock_guard<std::mutex> l(lock_);
        analyzers_[Mid] = A;
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> l(lock_);
        return requests_;
    }
    void ClearRequests()
    {
        std::lock_guard<std::mutex> l(lock_);
        requests_.clear();
    }

    std::atomic<bool> EchoProbe{false};  // echo the port's probe: the line is two-wire
    std::atomic<bool> EchoFrames{false}; // and echo its messages as well
    std::atomic<bool> Silent{false};     // nobody answers
    std::atomic<bool> Stray{false};      // every tunnel request gets only a foreign answer
    std::atomic<bool> PollsUnanswered{false}; // the analyzers are found but answer no poll

private:
    void Run()
    {
        // Each of the PC's messages is answered as soon as it is whole: the echo probe (a
        // run of CRs) and a message up to its check byte (its bytes add up to 0). What is
        // left when the line pauses is a message of its own. Waiting for the pause alone
        // answered late on a loaded machine, and took two messages for one when this thread
        // saw the pause only after the PC's next message.
        std::string pending;
        while (!stop_) {
            pollfd p = {pty_.Master(), POLLIN, 0};
            if (::poll(&p, 1, pending.empty() ? 50 : 4) > 0 && (p.revents & POLLIN)) {
                char buf[256];
                const ssize_t n = ::read(pty_.Master(), buf, sizeof buf);
                if (n > 0)
                    pending.append(buf, static_cast<size_t>(n));
                for (size_t whole; (whole = WholeMessageLength(pending)) > 0; pending.erase(0, whole))
                    Handle(pending.substr(0, whole));
                continue;
            }
            if (!pending.empty()) {
                Handle(pending);
                pending.clear();
            }
        }
    }

    // The length of the first whole message in Sent; 0 when none is whole yet.
    static size_t WholeMessageLength(const std::string &Sent)
    {
        if (Sent.empty())
            return 0;
        if (Sent[0] == '\r')
            return std::min(Sent.find_first_not_of('\r'), Sent.size());
        unsigned sum = 0;
        for (size_t i = 0; i < Sent.size(); ++i) {
            sum += U(Sent, i);
            if (i > 0 && sum % 256 == 0)
                return i + 1;
        }
        return 0;
    }

    void Handle(const std::string &Sent)
    {
        const bool probe = Sent.find_first_not_of('\r') == std::string::npos;
        if (probe) {
            if (EchoProbe)
                pty_.Write(Sent);
            return;
        }
        if (EchoFrames)
            pty_.Write(Sent);
        std::string answer;
        {
            std::lock_guard<std::mutex> l(lock_);
            requests_.push_back(Sent);
            if (!Silent)
                answer = Answer(Sent.substr(0, Sent.size() - 1));
        }
        if (!answer.empty())
            pty_.Write(answer);
    }

    // The analyzers' answers (bodies with check byte) to one request body.
    std::string Answer(const std::string &R)
    {
        if (R.size() < 3)
            return "";
        // Door status message of the PC on behalf of a door: each analyzer confirms.
        if (DoorNumberOfMid(U(R, 0)) != 0 && U(R, 1) == 255 && U(R, 2) == 123)
            return Framed(B({197, 255, 123, U(R, 3)}));
        if (U(R, 0) != J1708PcMid)
            return "";
        if (U(R, 1) == 254 && R.size() >= 7 && Stray)
            return Framed(B({239, 254, 170, 73, 2, 'S', 0x10}));
        if (U(R, 1) == 254 && R.size() >= 7) {
            auto it = analyzers_.find(U(R, 2));
            if (it == analyzers_.end())
                return "";
            return Tunnel(U(R, 2), it->second, R.substr(5));
        }
        if (PollsUnanswered)
            return "";
        // The addressed MID ends every request but the diagnostic ones (195, 3, MID, ...).
        const uint8_t dest = U(R, 1) == 195 && R.size() >= 4 ? U(R, 3) : R.back();
        auto it = analyzers_.find(dest);
        if (it == analyzers_.end())
            return "";
        const FakeAnalyzer &a = it->second;
        const uint8_t digit = static_cast<uint8_t>(a.Protocol[1]);
        if (U(R, 1) == 128) {
            switch (U(R, 2)) {
            case 243:
                // With protocol types 1..8 the model goes as its value, and the count
                // byte says how many bytes follow it.
                return Framed(B({dest, 243, 15}) + "KELO *" + B({digit - '0'}) + "*12 3456");
            case 234:
                return Framed(B({dest, 234, 17}) + "V2.10.07*20261217");
            case 194:
                return Framed(B({dest, 194, 2, 191, 66}));
            }
            return "";
        }
        if (U(R, 1) == 195 && R.size() == 6 && U(R, 5) == 194)
            return Framed(B({dest, 196, 8, 191, 194}) + "KELO " + B({0x04}));
        if (U(R, 1) == 195 && R.size() == 6 && U(R, 5) == 78)
            return Framed(B({dest, 196, 2, 191, 78}));
        if (U(R, 1) == 255 && U(R, 2) == 128 && U(R, 3) == 123)
            return Framed(B({193, 255, 123, 253}));
        if (U(R, 1) == 255 && U(R, 2) == 128 && U(R, 3) == 191) {
            // Types 2 and 4 send all groups in one message, the others one message per group.
            const bool oneMessage = digit == '2' || digit == '4';
            std::string body = B({dest, 255});
            std::string messages;
            for (size_t fa = 1; fa <= a.Fas.size(); ++fa) {
                const std::string on = B({191, static_cast<int>(2 * fa - 1), a.On});
                const std::string off = B({191, static_cast<int>(2 * fa), a.Off});
                body += on + off;
                messages += Framed(B({dest, 255}) + on) + Framed(B({dest, 255}) + off);
            }
            return oneMessage ? Framed(body) : messages;
        }
        if (U(R, 1) == 255 && U(R, 2) == 1)
            return Framed(B({dest, 255, 3, 209}));
        if (U(R, 1) == 255 && U(R, 2) == 2)
            return Framed(B({dest, 255, 3, 212}));
        return "";
    }

    std::string Tunnel(uint8_t Mid, const FakeAnalyzer &A, const std::string &Datagram)
    {
        std::string content;
        if (Datagram[0] == 'I') {
            content = "I" + B({0x20}) + A.Class + A.Protocol + B({A.Sensors, static_cast<int>(A.Fas.size())});
            for (auto [door, letter] : A.Fas)
                content += B({door, letter});
        } else if (Datagram[0] == 'M' && Datagram.size() >= 7) {
            const uint32_t address = U(Datagram, 2) | U(Datagram, 3) << 8 | U(Datagram, 4) << 16 |
                                     static_cast<uint32_t>(U(Datagram, 5)) << 24;
            const size_t count = U(Datagram, 6);
            std::string image = A.Firmware + std::string(1, '\0');
            image.resize(128, '\0');
            content = "M" + B({0x10}) + Datagram.substr(2, 4) + B({static_cast<int>(count)}) +
                      image.substr(address - J1708FirmwareNameAddress, count);
        } else {
            return "";
        }
        return Framed(B({Mid, 254, 170, 73, static_cast<int>(content.size())}) + content);
    }

    PtyPair &pty_;
    std::mutex lock_;
    std::map<uint8_t, FakeAnalyzer> analyzers_;
    std::vector<std::string> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class J1708WinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        root_ = q60test::FreshTestFolder("j1708win");
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "docs");
        saved_ = {ExeBaseName, DataFolder, DocsFolder};
        ExeBaseName = "VkxJ1708Test";
        DataFolder = (root_ / "data").string() + "/";
        DocsFolder = (root_ / "docs").string() + "/";
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned, error;
        ASSERT_TRUE(RegisterSimulatorPort(pty.SlavePath(), std::string(), assigned, error, "COM7"));
        ComPortNames().Clear();
        ComPortNames().Add("COM7");
        SetCommandLine({"/opt/q60/VkxJ1708Test"});
        AppTerminating = false;
        InitializeKeloIni(false);
        ASSERT_NE(KeloIni, nullptr);
        // The scripted bus is a thread of the test: its answers need room on a loaded machine.
        KeloIni->ComChrTimeFactor = q60test::LoadedMachineTimeFactor(100);
        KeloIni->ComPortCommuTestJ1708 = "COM7";
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        bus.reset();
        DialogScript::Deactivate();
        FinalizeKeloIni();
        ResetCommandLine();
        AppTerminating = false;
        ExeBaseName = saved_[0];
        DataFolder = saved_[1];
        DocsFolder = saved_[2];
        ComPortNames().Clear();
        SetComPortTableFileName(std::string());
        std::filesystem::remove_all(root_);
    }

    ScriptedBus &Bus()
    {
        if (!bus)
            bus = std::make_unique<ScriptedBus>(pty);
        return *bus;
    }
    static std::vector<std::string> Boxes()
    {
        std::vector<std::string> t;
        for (const auto &b : DialogScript::History())
            t.push_back(b.text);
        return t;
    }
    static std::string ReadFile(const std::string &Name)
    {
        std::ifstream f(Name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static std::string CellText(TFormKeloJ1708Win &W, int Row, int Col)
    {
        const QTableWidgetItem *i = W.StringGridResponse->item(Row, Col);
        return i ? i->text().toStdString() : std::string();
    }
    static QColor CellColour(TFormKeloJ1708Win &W, int Row, int Col)
    {
        const QTableWidgetItem *i = W.StringGridResponse->item(Row, Col);
        return i ? i->foreground().color() : QColor();
    }
    // The row whose column Col holds Text; -1 when none.
    static int FindRow(TFormKeloJ1708Win &W, int Col, const std::string &Text)
    {
        for (int r = 1; r < W.StringGridResponse->rowCount(); ++r)
            if (CellText(W, r, Col) == Text)
                return r;
        return -1;
    }
    // The probe's echo comes from the bus thread: room for it on a loaded machine.
    static void WaitForTheEchoProbe(TFormKeloJ1708Win &W)
    {
        for (int i = 0; i < W.ComPortList->Count(); ++i)
            W.ComPortList->Items(i)->EchoProbeExtraMs = q60test::LoadedMachineReplyMs;
    }
    // Starts a run and waits until it runs; false when the start failed.
    static bool Start(TFormKeloJ1708Win &W)
    {
        W.ActionStartStop->trigger();
        return W.Running;
    }

    PtyPair pty;
    std::unique_ptr<ScriptedBus> bus;
    std::filesystem::path root_;
    std::vector<std::string> saved_;
};

TEST_F(J1708WinTest, ScanFindsTheAnalyzersAndPollingShowsTheirAnswers)
{
    FakeAnalyzer first;
    FakeAnalyzer third;
    third.Fas = {{3, 'C'}};
    third.Firmware = std::string(70, 'F'); // no 0 byte within the eight reads
    Bus().Set(197, first);
    Bus().Set(240, third);
    Bus().EchoProbe = true;
    Bus().EchoFrames = true;

    TFormKeloJ1708Win w;
    WaitForTheEchoProbe(w);
    w.SpinEditListRowCount->setValue(200); // every row of the test stays in the list
    w.show();
    ASSERT_TRUE(Start(w)) << (Boxes().empty() ? "" : Boxes()[0]);
    EXPECT_TRUE(w.CheckBoxEchoRcv->isChecked());

    // The scan: three identifications, the firmware names read piecewise.
    const TJ1708ScanResult &scan = w.Scan;
    EXPECT_TRUE(scan.Success);
    EXPECT_EQ(scan.ProtocolType, 2);
    EXPECT_TRUE(scan.Analyzers[0].Present);
    EXPECT_FALSE(scan.Analyzers[1].Present);
    EXPECT_TRUE(scan.Analyzers[2].Present);
    EXPECT_EQ(scan.Analyzers[0].FirmwareName, "Q60C-J1708 V2.1");
    EXPECT_EQ(scan.Analyzers[2].FirmwareName, std::string(64, 'F'));
    EXPECT_EQ(scan.DoorToAnalyzer, (TJ1708DoorToAnalyzer{1, 1, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(scan.ReferenceMid, 240);
    EXPECT_EQ(w.windowTitle().toStdString(), "norv-Haus - J1708 U");
    EXPECT_FALSE(w.ActionManualWindow->isEnabled()); // not while running
    EXPECT_TRUE(w.ActionStatusInfo->isEnabled());

    // One full cycle of analyzer 1, then analyzer 3 is polled.
    ASSERT_TRUE(PumpUntil([&] { return w.PolledMid() == 240; }, 30000));
    w.ActionStartStop->trigger();
    ASSERT_FALSE(w.Running);

    std::vector<std::string> sent = Bus().Requests();
    ASSERT_GE(sent.size(), 3u + 2u + 8u + 6u);
    EXPECT_EQ(sent[0], Framed(B({170, 254, 197, 73, 2, 'I', 0x20})));
    // Analyzer 1: identification and two name reads (the second holds the 0 byte).
    EXPECT_EQ(sent[1], Framed(B({170, 254, 197, 73, 7, 'M', 0x10, 0, 0, 2, 0, 8})));
    EXPECT_EQ(sent[2], Framed(B({170, 254, 197, 73, 7, 'M', 0x10, 8, 0, 2, 0, 8})));
    EXPECT_EQ(sent[3], Framed(B({170, 254, 239, 73, 2, 'I', 0x20})));
    EXPECT_EQ(sent[4], Framed(B({170, 254, 240, 73, 2, 'I', 0x20})));
    EXPECT_EQ(sent[12], Framed(B({170, 254, 240, 73, 7, 'M', 0x10, 56, 0, 2, 0, 8})));
    EXPECT_EQ(sent[13], Framed(BuildComponentIdRequest(170, 197)));
    EXPECT_EQ(sent[18], Framed(BuildCountingDataRequest(170, 197)));

    // The first cycle's rows: two FAs with two groups each give four rows.
    const int row = FindRow(w, 0, "1:");
    ASSERT_GE(row, 1);
    EXPECT_EQ(CellText(w, 0, 1), "PID 243");
    EXPECT_EQ(CellText(w, row, 1), "197:KELO *2*12 3456");
    EXPECT_EQ(CellText(w, row, 2), "197:V2.10.07*20261217");
    EXPECT_EQ(CellText(w, row, 3), "197:Ok");
    EXPECT_EQ(CellText(w, row, 4), "197:KELO :1011");
    EXPECT_EQ(CellText(w, row, 5), "193:Opened");
    EXPECT_EQ(CellText(w, row, 6), "197:01 0C");
    EXPECT_EQ(CellText(w, row, 7), "1: 12");
    EXPECT_EQ(CellText(w, row + 1, 8), "1: 7");
    EXPECT_EQ(CellText(w, row + 2, 7), "2: 12");
    EXPECT_EQ(CellText(w, row + 3, 6), "197:04 07");
    EXPECT_EQ(CellText(w, row + 3, 8), "2: 7");
    EXPECT_EQ(CellColour(w, row, 1), w.StringGridResponse->palette().color(QPalette::Text));

    // After the run: the status dialog and the report on disk.
    EXPECT_TRUE(w.ActionManualWindow->isEnabled());
    DialogScript::ClearHistory();
    w.ActionStatusInfo->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].caption, "Status info");
    EXPECT_NE(Boxes()[0].find("MID 240 (#3): Class \"Q60\", Firmware \"" + std::string(64, 'F') +
                              "\", Protocol \"U2\", 4 Sensors, 1 FAs (3-C)\r\n"),
              std::string::npos);
    EXPECT_NE(Boxes()[0].find("is \"U2\"."), std::string::npos);

    w.ActionSaveList->trigger();
    const std::string report = ReadFile(DocsFolder + "J1708.TXT");
    EXPECT_EQ(report.rfind("No.;PID 243;PID 234;PID 194;PID 196;PID 379;PID 447;On;Off\r\n", 0), 0u);
    EXPECT_NE(report.find("\r\n1:;197:KELO *2*12 3456;197:V2.10.07*20261217;197:Ok;197:KELO :1011;193:Opened;"
                          "197:01 0C;1: 12;\r\n"),
              std::string::npos);

    // Clearing the list removes the protocol suffix.
    w.ActionClearList->trigger();
    EXPECT_EQ(w.windowTitle().toStdString(), "norv-Haus - J1708");
}

TEST_F(J1708WinTest, ScanFailures)
{
    struct Case {
        const char *name;
        std::vector<std::pair<uint8_t, std::string>> analyzers;
        bool echoFrames;
        std::string text;
    };
    const Case cases[] = {
        {"nobody answers", {}, true, "Error 601 occured!"},
        {"only an unknown protocol", {{197, "U7"}}, true, "Error 601 occured!"},
        {"two protocol types", {{197, "U2"}, {239, "X_"}}, true, "Error 602 occured!"},
        // The probe comes back (two-wire line) but the messages do not.
        {"no echo of the messages", {{197, "U2"}}, false, "No transmission echo received from J1708 bus!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bus.reset();
        Bus().EchoProbe = true;
        Bus().EchoFrames = c.echoFrames;
        for (const auto &[mid, protocol] : c.analyzers) {
            FakeAnalyzer a;
            a.Protocol = protocol;
            Bus().Set(mid, a);
        }
        DialogScript::ClearHistory();
        TFormKeloJ1708Win w;
        WaitForTheEchoProbe(w);
    w.SpinEditListRowCount->setValue(200); // every row of the test stays in the list
        w.show();
        EXPECT_FALSE(Start(w));
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0], "Starting J1708 communication at COM7:\n\r" + c.text);
        EXPECT_TRUE(w.isVisible()); // a warning, not the end of the program
        EXPECT_TRUE(w.ActionStatusInfo->isEnabled());
        EXPECT_FALSE(w.ActionManualWindow->isEnabled());
        EXPECT_FALSE(w.Scan.Success);
        w.close();
        AppTerminating = false; // closing the window ends the program's waits
    }
}

TEST_F(J1708WinTest, ForeignAnswersDoNotEndTheScanWaitButItStillEnds)
{
    Bus().Stray = true;
    TFormKeloJ1708Win w;
    w.show();
    EXPECT_FALSE(Start(w));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Starting J1708 communication at COM7:\n\rError 601 occured!");
    EXPECT_EQ(Bus().Requests().size(), 3u);
}

TEST_F(J1708WinTest, AnUnknownProtocolIsSkippedWhenAnotherAnalyzerAnswers)
{
    FakeAnalyzer odd;
    odd.Protocol = "U7";
    Bus().Set(197, odd);
    Bus().Set(239, FakeAnalyzer());
    TFormKeloJ1708Win w;
    w.SpinEditListRowCount->setValue(200); // every row of the test stays in the list
    w.CheckBoxPolling->setChecked(false);
    w.show();
    ASSERT_TRUE(Start(w));
    EXPECT_FALSE(w.Scan.Analyzers[0].Present);
    EXPECT_TRUE(w.Scan.Analyzers[1].Present);
    EXPECT_EQ(w.Scan.ProtocolType, 2);
    w.ActionStartStop->trigger();
}

TEST_F(J1708WinTest, ListeningShowsEveryMessageOfTheBus)
{
    Bus().Set(197, FakeAnalyzer());
    TFormKeloJ1708Win w;
    w.SpinEditListRowCount->setValue(200); // every row of the test stays in the list
    w.CheckBoxPolling->setChecked(false);
    w.show();
    EXPECT_EQ(CellText(w, 0, 1), "Time");
    EXPECT_EQ(CellText(w, 0, 3), "User Info");
    ASSERT_TRUE(Start(w));

    // Counting data of both FAs, a diagnostic data message (no listening template for
    // PID 196: rejected at once), and a diagnostic code with a wrong check byte.
    std::string badCheck = Framed(B({197, 194, 2, 191, 66}));
    badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
    pty.Write(Framed(B({197, 255, 191, 1, 5, 191, 2, 3, 191, 3, 9, 191, 4, 8})));
    ASSERT_TRUE(PumpUntil([&] { return FindRow(w, 0, "1:") > 0; }));
    pty.Write(B({197, 196}));
    ASSERT_TRUE(PumpUntil([&] { return FindRow(w, 0, "2:") > 0; }));
    pty.Write(badCheck);
    ASSERT_TRUE(PumpUntil([&] { return FindRow(w, 0, "3:") > 0; }));

    const int r = FindRow(w, 0, "1:");
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(CellText(w, r + g, 2), "447") << g;
    EXPECT_EQ(CellText(w, r, 3), "197:01 05");
    EXPECT_EQ(CellText(w, r, 4), "1: 5");
    EXPECT_EQ(CellText(w, r + 1, 5), "1: 3");
    EXPECT_EQ(CellText(w, r + 2, 4), "2: 9");
    EXPECT_EQ(CellText(w, r + 3, 5), "2: 8");
    EXPECT_EQ(CellText(w, r + 3, 1).size(), 11u); // hh:nn:ss:cc

    const int rejected = FindRow(w, 0, "2:");
    EXPECT_EQ(CellText(w, rejected, 2), "196");
    EXPECT_EQ(CellColour(w, rejected, 3), QColor(0xFF, 0x00, 0xFF));
    const int damaged = FindRow(w, 0, "3:");
    EXPECT_EQ(CellText(w, damaged, 3), "197:Ok");
    EXPECT_EQ(CellColour(w, damaged, 3), QColor(0x80, 0x80, 0x00));
    w.ActionStartStop->trigger();

    // The hex display of the same kind of message, check byte included.
    w.CheckBoxHex->setChecked(true);
    EXPECT_EQ(w.StringGridResponse->columnCount(), 3);
    EXPECT_EQ(CellText(w, 0, 2), "Message");
    ASSERT_TRUE(Start(w));
    const std::string diag = Framed(B({197, 194, 2, 191, 2}));
    pty.Write(diag);
    ASSERT_TRUE(PumpUntil([&] { return !CellText(w, 1, 2).empty(); }));
    EXPECT_EQ(CellText(w, 1, 2), "#C5#C2#02#BF#02#" + IntToHex(static_cast<uint8_t>(diag.back()), 2));
    w.ActionStartStop->trigger();
}

TEST_F(J1708WinTest, ManualCommands)
{
    Bus().Set(197, FakeAnalyzer());
    Bus().Set(239, FakeAnalyzer());
    TFormKeloJ1708Win w;
    w.SpinEditListRowCount->setValue(200); // every row of the test stays in the list
    w.CheckBoxPolling->setChecked(false);
    w.show();
    TFormKeloJ1708DoorControlWin &m = *w.DoorControlWin;
    EXPECT_EQ(m.windowTitle().toStdString(), "Manually send J1708 commands");
    EXPECT_FALSE(m.ButtonOpen->isEnabled()); // no scan yet
    ASSERT_TRUE(Start(w));
    EXPECT_FALSE(m.ButtonClearCount->isEnabled());
    w.ActionStartStop->trigger();
    ASSERT_TRUE(w.ActionManualWindow->isEnabled());
    w.ActionManualWindow->trigger();
    EXPECT_TRUE(m.isVisible());
    EXPECT_TRUE(m.ButtonOpen->isEnabled());
    EXPECT_TRUE(m.ButtonColdRestart->isEnabled());

    Bus().ClearRequests();
    m.ComboBoxDoorMid->setCurrentIndex(6); // 245 (Door #7)
    m.ButtonOpen->click();
    ASSERT_EQ(Bus().Requests().size(), 1u);
    EXPECT_EQ(Bus().Requests()[0], Framed(B({245, 255, 123, 253})));
    EXPECT_EQ(m.EditDoorConfirmation->text().toStdString(), " C5 FF 7B FD");

    m.ComboBoxAnalyzerMid->setCurrentIndex(1); // 239
    m.ButtonClearCount->click();
    EXPECT_EQ(Bus().Requests().back(), Framed(B({170, 195, 3, 239, 191, 78})));
    EXPECT_EQ(m.EditAnalyzerConfirmation->text().toStdString(), " EF C4 02 BF 4E");
    m.ButtonWarmRestart->click();
    EXPECT_EQ(m.EditAnalyzerConfirmation->text().toStdString(), " EF FF 03 D4");

    // Nobody answers: the edit stays empty, after the (shortened) cold-restart wait.
    w.ColdRestartTimeoutMs = 150;
    Bus().Silent = true;
    const size_t sent = Bus().Requests().size();
    m.ButtonColdRestart->click();
    // Unanswered, it may reach the bus's list only after the wait.
    ASSERT_TRUE(PumpUntil([&] { return Bus().Requests().size() > sent; }));
    EXPECT_EQ(Bus().Requests().back(), Framed(B({170, 255, 1, 239})));
    EXPECT_EQ(m.EditAnalyzerConfirmation->text().toStdString(), "");

    // A two-wire line without the echo of the message.
    w.DoorCommandTimeoutMs = q60test::LoadedMachineReplyMs;
    WaitForTheEchoProbe(w);
    Bus().Silent = false;
    Bus().EchoProbe = true;
    m.ButtonClose->click();
    EXPECT_EQ(m.EditDoorConfirmation->text().toStdString(), "No echo received !");
    EXPECT_EQ(m.EditDoorConfirmation->palette().color(QPalette::Text), QColor(Qt::red));
    Bus().EchoFrames = true;
    m.ButtonClose->click();
    EXPECT_EQ(m.EditDoorConfirmation->text().toStdString(), " C5 FF 7B FC");
    EXPECT_NE(m.EditDoorConfirmation->palette().color(QPalette::Text), QColor(Qt::red));
    // No command leaves the port open.
    EXPECT_FALSE(w.ComPortList->Items(0)->Connected());
    EXPECT_TRUE(m.ButtonOpen->isEnabled());

    // A port that cannot be opened any more: the command could not be sent.
    std::string name, error;
    ASSERT_TRUE(UnregisterSimulatorPort("COM7", error)) << error;
    ASSERT_TRUE(RegisterSimulatorPort("/nonexistent/tty-of-j1708-test", std::string(), name, error, "COM7")) << error;
    m.ButtonWarmRestart->click();
    EXPECT_EQ(m.EditAnalyzerConfirmation->text().toStdString(), "Could not send warm restart command !");
    EXPECT_EQ(m.EditAnalyzerConfirmation->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_TRUE(m.ButtonWarmRestart->isEnabled());
    EXPECT_FALSE(w.ManualCommandRunning);
}

TEST_F(J1708WinTest, PollingWithOneGroupPerAnswerAndInHex)
{
    FakeAnalyzer a;
    a.Protocol = "U1";
    Bus().Set(197, a);
    TFormKeloJ1708Win w;
    w.SpinEditListRowCount->setValue(200);
    w.show();
    ASSERT_TRUE(Start(w));
    ASSERT_TRUE(PumpUntil([&] { return FindRow(w, 0, "2:") > 0; }, 30000));
    w.ActionStartStop->trigger();
    // Each answer to the counting request goes one row further down.
    const int row = FindRow(w, 0, "1:");
    ASSERT_GE(row, 1);
    const char *groups[4] = {"197:01 0C", "197:02 07", "197:03 0C", "197:04 07"};
    const char *counts[4][2] = {{"1: 12", ""}, {"", "1: 7"}, {"2: 12", ""}, {"", "2: 7"}};
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(CellText(w, row + g, 6), groups[g]) << g;
        EXPECT_EQ(CellText(w, row + g, 7), counts[g][0]) << g;
        EXPECT_EQ(CellText(w, row + g, 8), counts[g][1]) << g;
    }
    EXPECT_EQ(CellText(w, row + 4, 0), "2:");

    w.ActionHex->trigger(); // Ctrl+D
    ASSERT_TRUE(w.CheckBoxHex->isChecked());
    EXPECT_EQ(w.StringGridResponse->columnCount(), 7);
    ASSERT_TRUE(Start(w));
    ASSERT_TRUE(PumpUntil([&] { return FindRow(w, 0, "2:") > 0; }, 30000));
    w.ActionStartStop->trigger();
    const std::string diag = Framed(B({197, 194, 2, 191, 66}));
    EXPECT_EQ(CellText(w, 1, 3), "#C5#C2#02#BF#42#" + IntToHex(static_cast<uint8_t>(diag.back()), 2));
    EXPECT_EQ(CellText(w, 4, 6), "#C5#FF#BF#04#07#" + IntToHex(static_cast<uint8_t>(Framed(B({197, 255, 191, 4, 7})).back()), 2));
}

TEST_F(J1708WinTest, ProtocolTypeZeroPollsAnalyzerOneAndOffersNoManualControl)
{
    FakeAnalyzer a;
    a.Protocol = "K_";
    Bus().Set(197, a);
    TFormKeloJ1708Win w;
    w.SpinEditListRowCount->setValue(200); // every row of the test stays in the list
    w.show();
    ASSERT_TRUE(Start(w));
    EXPECT_EQ(w.Scan.ProtocolType, 0);
    EXPECT_EQ(w.PolledMid(), 197);
    EXPECT_EQ(w.windowTitle().toStdString(), "norv-Haus - J1708 O");
    w.ActionStartStop->trigger();
    EXPECT_FALSE(w.ActionManualWindow->isEnabled());
    EXPECT_FALSE(w.DoorControlWin->ButtonOpen->isEnabled());
    EXPECT_FALSE(w.DoorControlWin->ButtonWarmRestart->isEnabled());
}

TEST_F(J1708WinTest, LostEchoWhilePollingStopsTheRun)
{
    Bus().Set(197, FakeAnalyzer());
    Bus().EchoProbe = true;
    Bus().EchoFrames = true;
    TFormKeloJ1708Win w;
    WaitForTheEchoProbe(w);
    w.SpinEditListRowCount->setValue(200); // every row of the test stays in the list
    w.show();
    ASSERT_TRUE(Start(w));
    Bus().EchoFrames = false;
    ASSERT_TRUE(PumpUntil([&] { return !w.Running; }));
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), "No transmission echo received from J1708 bus!");
    EXPECT_FALSE(w.ComPortList->Items(0)->Connected());
}

// Unattended, the stop by a lost echo has nobody to start the next run: the run ends by itself,
// failed, the warning on the console.
TEST_F(J1708WinTest, LostEchoInAnUnattendedRunEndsItAsFailed)
{
    Bus().Set(197, FakeAnalyzer());
    Bus().EchoProbe = true;
    Bus().EchoFrames = true;
    {
        std::ofstream f(DataFolder + "J1708AutoComm.ini", std::ios::binary);
        f << "[Port]\r\nName=COM7\r\n[Iterations]\r\nCount=1000\r\n[Aux]\r\nPolling=1\r\n";
    }
    TFormKeloJ1708Win w;
    WaitForTheEchoProbe(w);
    w.SpinEditListRowCount->setValue(200);
    ::testing::internal::CaptureStderr();
    w.show();
    const bool running = PumpUntil([&] { return w.Running; });
    Bus().EchoFrames = false;
    const bool ended = running && PumpUntil([&] { return !w.isVisible(); }, 30000);
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(running) << console;
    ASSERT_TRUE(ended) << console;
    EXPECT_EQ(w.AutoCommExitCode, 1);
    EXPECT_NE(console.find("VkxJ1708Test: Warning: No transmission echo received from J1708 bus!"), std::string::npos)
        << console;
}

TEST_F(J1708WinTest, AutoCommunicationPollsOnceThenClearsTheCounts)
{
    Bus().Set(197, FakeAnalyzer());
    Bus().Set(239, FakeAnalyzer());
    {
        std::ofstream f(DataFolder + "J1708AutoComm.ini", std::ios::binary);
        f << "[Port]\r\nName=COM7\r\n[Logfile]\r\nName=run.log\r\n[Aux]\r\nPolling=1\r\nClearCounts=1\r\n";
    }
    TFormKeloJ1708Win w;
    w.SpinEditListRowCount->setValue(200); // every row of the test stays in the list
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return !w.isVisible(); }));
    const std::string log = ReadFile(DocsFolder + "run.log");
    // The one cycle (analyzer 1), tab-separated, then the three confirmations.
    EXPECT_EQ(log.rfind("1:\t197:KELO *2*12 3456\t197:V2.10.07*20261217\t197:Ok\t", 0), 0u) << log;
    EXPECT_NE(log.find("\r\n197 (Device #1):  C5 C4 02 BF 4E\r\n239 (Device #2):  EF C4 02 BF 4E\r\n"
                       "240 (Device #3): \r\n"),
              std::string::npos)
        << log;
    const std::vector<std::string> sent = Bus().Requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Framed(BuildComponentIdRequest(170, 197))), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Framed(BuildComponentIdRequest(170, 239))), 0);
    EXPECT_EQ(w.AutoCommExitCode, 0);
}

// An unattended run whose polled analyzer never answered names its MID on the console and
// ends with 1, as the other test tools do.
TEST_F(J1708WinTest, UnattendedPollingNamesTheMidThatNeverAnsweredAndFails)
{
    Bus().Set(197, FakeAnalyzer());
    Bus().PollsUnanswered = true;
    {
        std::ofstream f(DataFolder + "J1708AutoComm.ini", std::ios::binary);
        f << "[Port]\r\nName=COM7\r\n[Logfile]\r\nName=run.log\r\n[Aux]\r\nPolling=1\r\n";
    }
    TFormKeloJ1708Win w;
    ::testing::internal::CaptureStderr();
    w.show();
    const bool ended = PumpUntil([&] { return !w.isVisible(); }, 60000);
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(w.AutoCommExitCode, 1);
    EXPECT_NE(console.find("VkxJ1708Test: MID 197 on COM7 answered in 0 of 10 polls.\n"), std::string::npos) << console;
}

} // namespace

namespace {

TEST_F(J1708WinTest, SettingsGoBackIntoTheIniFile)
{
    KeloIni->ComShowRecJ1708MsgAsHexNos = true;
    {
        TFormKeloJ1708Win w;
        EXPECT_TRUE(w.CheckBoxPolling->isChecked());
        EXPECT_TRUE(w.CheckBoxHex->isChecked());
        EXPECT_EQ(w.StringGridResponse->columnCount(), 7); // polling, hex
        w.show();
        w.ActionPolling->trigger(); // Ctrl+S: listening
        EXPECT_FALSE(w.CheckBoxPolling->isChecked());
        EXPECT_EQ(w.StringGridResponse->columnCount(), 3);
        w.close();
    }
    AppTerminating = false;
    FinalizeKeloIni();
    const std::string ini = ReadFile(DataFolder + "VkxJ1708Test.ini");
    EXPECT_NE(ini.find("[Com communication test J1708]\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ComPortCommuTestJ1708=COM7\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ComSendJ1708CallUps=0\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ComShowRecJ1708MsgAsHexNos=1\r\n"), std::string::npos) << ini;
    InitializeKeloIni(false);
    EXPECT_FALSE(KeloIni->ComSendJ1708CallUps);
}

TEST_F(J1708WinTest, WorkersDeskAlwaysShowsUserInformation)
{
    KeloIni->ComShowRecJ1708MsgAsHexNos = true;
    KeloIni->UseingWorkersDesk = true;
    TFormKeloJ1708Win w;
    w.show();
    EXPECT_TRUE(w.WorkersDeskLayout);
    EXPECT_TRUE(w.ShowsUserInfo());
    EXPECT_FALSE(w.CheckBoxHex->isVisible());
    EXPECT_EQ(w.StringGridResponse->columnCount(), 9);
    EXPECT_EQ(CellText(w, 0, 8), "Off");
}

TEST_F(J1708WinTest, UnattendedListeningEndsAfterItsTimeout)
{
    Bus().Set(197, FakeAnalyzer());
    {
        std::ofstream f(DataFolder + "J1708AutoComm.ini", std::ios::binary);
        f << "[Port]\r\nName=COM7\r\n[Iterations]\r\nCount=1000\r\nTimeout=1\r\n[Aux]\r\nPolling=0\r\n";
    }
    TFormKeloJ1708Win w;
    w.SpinEditListRowCount->setValue(200);
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Running; }));
    pty.Write(Framed(B({197, 194, 2, 191, 66})));
    ASSERT_TRUE(PumpUntil([&] { return !w.isVisible(); }));
    const std::string log = ReadFile(DocsFolder + "J1708AutoComm.log");
    // One line per message: number, time, PID, user information, On, Off.
    ASSERT_EQ(log.size(), 29u) << log;
    EXPECT_EQ(log.substr(0, 3), "1:\t");
    EXPECT_EQ(log.substr(14), "\t194\t197:Ok\t\t\r\n");
}

} // namespace
