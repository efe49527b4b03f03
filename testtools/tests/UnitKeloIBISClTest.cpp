// The IBIS link on a serial port: the line settings and their switch, and the
// receiver and protocol client over a pseudo-terminal pair whose far side the
// test plays (directly, or a thread that echoes and answers while the GUI thread
// waits inside a request).
#include "UnitKeloIBISCl.h"

#include "../../core/tests/SettingsTestSupport.h"
#include "../../platform/tests/SerialTestSupport.h"
#include "UnitKeloIni.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

// Builds a whole telegram from its text, with CR and the check character added. For "bF" this
// gives "bF\rV": 0x62 xor 0x46 xor 0x0D xor 0x7F is 0x56, the "V" that the raw strings below spell
// out.
std::string Telegram(const std::string &text)
{
    std::string t;
    FinishIbisTelegram(text, t);
    return t;
}

// ---- line settings ----

class IbisLineSettingsTest : public SettingsFolderTest {
protected:
    // KeloIni and the framing flag are globals that outlive the test. They are reset here so that
    // the next test starts without a settings object and with 7E2. The null check is for tests
    // that never created the object.
    void TearDown() override
    {
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        SetIbisTavoFormat(false);
        SettingsFolderTest::TearDown();
    }
};

TEST_F(IbisLineSettingsTest, FramingChosenByFlag)
{
    TComLineSettings s;
    GetIbisLineSettings(s);
    EXPECT_EQ(LineSettingsToText(s), LineSettingsToText(TComLineSettings{dbSeven, prEven, sbTwoStopBits, 1200}));
    SetIbisTavoFormat(true);
    GetIbisLineSettings(s);
    EXPECT_EQ(s.DataBits, dbEight);
    EXPECT_EQ(s.Parity, prNone);
    EXPECT_EQ(s.StopBits, sbOneStopBit);
    EXPECT_EQ(s.Baud, 1200);
}

TEST_F(IbisLineSettingsTest, SettingAndSwitch)
{
    // The switch beats the file, and of two switches the last one wins. It may start with "-" or
    // "/" and be in lower case; a trailing "-" turns the format off, "+" or nothing turns it on.
    // With neither file nor switch the format is off.
    struct Case {
        const char *ini; // value of ComUseTavoFormatIBIS, nullptr: no file
        std::vector<std::string> args;
        bool expected;
    };
    const std::vector<Case> cases = {
        {nullptr, {}, false},       {"1", {}, true},           {"1", {"-IBIS8N1-"}, false},
        {"0", {"-IBIS8N1"}, true},  {nullptr, {"/ibis8n1+"}, true}, {"1", {"-IBIS8N1+", "-IBIS8N1-"}, false},
    };
    for (const auto &c : cases) {
        // The previous case saved its settings, and a file left over would spoil the cases that
        // expect none.
        std::filesystem::remove(IniName());
        if (c.ini)
            WriteFile(IniName(), std::string("[Com communication test IBIS]\r\nComUseTavoFormatIBIS=") + c.ini + "\r\n");
        Args(c.args);
        InitializeKeloIni(false);
        // Starts from the opposite value, so a load that leaves the flag alone fails the case.
        SetIbisTavoFormat(!c.expected);
        LoadIbisTavoFormatFromIni();
        EXPECT_EQ(IbisTavoFormat, c.expected) << (c.ini ? c.ini : "-");
        EXPECT_EQ(KeloIni->ComUseTavoFormatIBIS, c.expected);
        // No handler may take part in the save whose result is checked below.
        KeloIni->OnSave = nullptr;
        KeloIni->SaveToIni();
        FinalizeKeloIni();
        // The value in force is the one saved with the settings.
        EXPECT_NE(ReadFile(IniName()).find(std::string("ComUseTavoFormatIBIS=") + (c.expected ? "1" : "0")),
                  std::string::npos);
    }
}

TEST_F(IbisLineSettingsTest, WithoutSettingsObjectTheSwitchAlone)
{
    Args({"-IBIS8N1"});
    // Loading must cope with a missing settings object, so this has to hold before the call.
    ASSERT_EQ(KeloIni, nullptr);
    LoadIbisTavoFormatFromIni();
    EXPECT_TRUE(IbisTavoFormat);
}

// ---- the receiver without a port: what arrives and what it causes ----

struct Events {
    int telegrams = 0;
    int overflows = 0;
    int echoes = 0;
};

// The handlers keep a reference to e, so e must exist for as long as r may call them.
void Count(TIBISComPortReceiver &r, Events &e)
{
    r.OnTelegram = [&e](TIBISComPortReceiver *, TIbisTelegram &) { ++e.telegrams; };
    r.OnAnswerOverflow = [&e](TIBISComPortReceiver *) { ++e.overflows; };
    r.OnEchoDetected = [&e](TIBISComPortReceiver *, TIbisTelegram &) { ++e.echoes; };
}

TEST(IbisReceiver, TwoAnswersInOneReadLeaveTheSecondWaiting)
{
    TIBISComPortReceiver r(nullptr);
    Events e;
    Count(r, e);
    InitIbisTelegram(Telegram("bY1"), "bF", false, r.Telegram);
    // Two complete answers of four characters. The first ends the exchange, and the other four
    // characters must stay in RxText instead of being judged against a finished request.
    r.ProcessReceived("bF\rVbF\rV");
    EXPECT_EQ(e.telegrams, 1);
    EXPECT_TRUE(r.Telegram.AnswerMatched);
    EXPECT_FALSE(r.Telegram.Rx.Error);
    EXPECT_EQ(r.RxText, "bF\rV");
    // The next exchange takes them.
    InitIbisTelegram(Telegram("bZ1"), "bF", false, r.Telegram);
    // An empty read is enough, because the characters already waiting in RxText are processed too.
    r.ProcessReceived("");
    EXPECT_EQ(e.telegrams, 2);
    EXPECT_TRUE(r.Telegram.AnswerMatched);
    EXPECT_EQ(r.RxText, "");
}

TEST(IbisReceiver, OverflowIsReportedPerCharacterBeyondTheLimit)
{
    TIBISComPortReceiver r(nullptr);
    Events e;
    Count(r, e);
    InitIbisTelegram(Telegram("bV1"), "bF", false, r.Telegram);
    r.ProcessReceived(std::string(150, 'A'));
    // The limit is 100 characters: 150 arrive without a CR, so 150 - 100 = 50 reports and no
    // finished telegram. The surplus is dropped, not left in RxText.
    EXPECT_EQ(e.overflows, 50);
    EXPECT_EQ(e.telegrams, 0);
    EXPECT_EQ(r.RxText, "");
    EXPECT_EQ(r.Telegram.Rx.ErrorCode, IbisErrTooLongAfterError);
}

TEST(IbisReceiver, LineErrorsOfTheReadSpoilTheAnswer)
{
    // Break and receive buffer overflow leave the answer valid; framing, parity and overrun errors
    // spoil it. The telegram is reported as finished in all six cases, so a handler has to look at
    // AnswerMatched.
    const std::vector<std::pair<TComErrors, bool>> cases = {
        {0, true}, {ceBreak, true}, {ceRxOver, true}, {ceFrame, false}, {ceRxParity, false}, {ceOverrun, false}};
    for (auto [errors, matched] : cases) {
        TIBISComPortReceiver r(nullptr);
        Events e;
        Count(r, e);
        InitIbisTelegram(Telegram("bY1"), "bF", false, r.Telegram);
        // Without a port nobody fills in the line errors, so the test sets them before the
        // characters they belong to are processed.
        r.RxLineErrors = errors;
        r.ProcessReceived("bF\rV");
        EXPECT_EQ(e.telegrams, 1) << errors;
        EXPECT_EQ(r.Telegram.AnswerMatched, matched) << errors;
        EXPECT_EQ(r.Telegram.Rx.ErrorCode, matched ? IbisErrNone : IbisErrLine) << errors;
    }
}

TEST(IbisReceiver, WaitingCharactersAreBounded)
{
    TIBISComPortReceiver r(nullptr);
    InitIbisTelegram(Telegram("bY1"), "bF", false, r.Telegram);
    r.ProcessReceived("bF\rV");
    ASSERT_TRUE(r.Telegram.AnswerMatched);
    // 100 reads of 100 characters make 10000 after the exchange is over, yet no more than 1024 may
    // be kept.
    for (int i = 0; i < 100; ++i)
        r.ProcessReceived(std::string(100, 'x'));
    EXPECT_LE(r.RxText.size(), 1024u);
    EXPECT_EQ(r.RxText.back(), 'x');
}

// ---- over a pseudo-terminal ----

// Reads the master side on its own thread and writes back what Answer returns.
class FarSide {
public:
    FarSide(int fd, std::function<std::string(const std::string &)> answer)
        : fd_(fd), answer_(std::move(answer)), thread_([this] { Run(); })
    {
    }
    // Run checks stop_ between polls, so an idle thread ends within about 5 ms. The join has to
    // come before the descriptor is closed, which this class doesn't do itself.
    ~FarSide()
    {
        stop_ = true;
        thread_.join();
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> g(m_);
        return received_;
    }

private:
    void Run()
    {
        std::string pending;
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            // The short time-out lets the loop notice stop_ even when nothing arrives.
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            std::string chunk(buf, static_cast<size_t>(n));
            {
                // The lock covers the append alone; holding it during the slow reply would block
                // Received().
                std::lock_guard<std::mutex> g(m_);
                received_ += chunk;
            }
            // A telegram is complete with the character after its CR.
            pending += chunk;
            size_t cr;
            // "bY1\r" stays pending until its check character arrives; then five characters are
            // cut off. The loop also handles several telegrams that came in one read.
            while ((cr = pending.find('\r')) != std::string::npos && cr + 1 < pending.size()) {
                std::string t = pending.substr(0, cr + 2);
                pending.erase(0, cr + 2);
                std::string reply = answer_(t);
                for (char c : reply) {
                    // Byte by byte, so the receiver sees the answer over several reads.
                    if (::write(fd_, &c, 1) < 0)
                        return;
                    ::usleep(200);
                }
            }
        }
    }
    int fd_;
    std::function<std::string(const std::string &)> answer_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string received_;
    // Declared last because members are initialised in this order: the thread uses all the others
    // as soon as it starts.
    std::thread thread_;
};

class IbisPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        savedDataFolder = DataFolder;
        // Must be set before COM7 is registered and looked up, so that the name leads to the
        // pseudo-terminal and not to a real port table.
        DataFolder = table.Folder() + "/";
        ASSERT_TRUE(table.Register("COM7", pty.SlavePath()));
        port.SetPort("COM7");
        ASSERT_TRUE(port.SetReceiverClass(ComPortReceiverClassOf<TIBISKeloProtocol>()));
        // The port owns the receiver; client is a borrowed pointer into it.
        client = dynamic_cast<TIBISKeloProtocol *>(port.Receiver.get());
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override
    {
        // Some tests have closed the port already or never opened it, so Close must accept that.
        port.Close();
        DataFolder = savedDataFolder;
    }
    // The framing flag is read here, so a test has to set it before opening. Start comes last,
    // once the port is open and the kind of bus is known.
    void Open(bool twoWire = false)
    {
        TComLineSettings s;
        GetIbisLineSettings(s);
        port.OpenNonBlocking(s);
        port.TwoWireBus = twoWire;
        client->Start();
    }

    PtyPair pty;
    TempPortTable table;
    std::string savedDataFolder;
    TNorvComPort port;
    TIBISKeloProtocol *client = nullptr;
};

// The device: counting simulation on and off are answered with "bF".
std::string Device(const std::string &t)
{
    // The whole telegram is compared, check character included; anything else gets an empty reply,
    // which the far side treats as silence.
    if (t == Telegram("bY1") || t == Telegram("bZ1"))
        return Telegram("bF");
    return std::string();
}

TEST_F(IbisPortTest, LineSettingsReachTheDevice)
{
    for (bool tavo : {false, true}) {
        SetIbisTavoFormat(tavo);
        Open();
        TComLineSettings s;
        port.GetLineSettings(s);
        EXPECT_EQ(s.DataBits, tavo ? dbEight : dbSeven);
        EXPECT_EQ(s.Parity, tavo ? prNone : prEven);
        EXPECT_EQ(s.StopBits, tavo ? sbOneStopBit : sbTwoStopBits);
        EXPECT_EQ(s.Baud, 1200);
        // Start, data, parity and stop bits together: 1 + 7 + 1 + 2 = 11, or 1 + 8 + 0 + 1 = 10.
        EXPECT_EQ(port.BitsPerChar, tavo ? 10 : 11);
        EXPECT_EQ(port.DataMask, tavo ? 0xFF : 0x7F);
        // A pseudo-terminal keeps 8 bits without parity whatever is asked; the stop bits reach it.
        int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        ::close(fd);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, !tavo);
        port.Close();
    }
    // This fixture's TearDown doesn't reset the flag, and later tests would open with the wrong
    // framing.
    SetIbisTavoFormat(false);
}

TEST_F(IbisPortTest, CountSimulationOnAndOffOnAFourWireBus)
{
    Open();
    FarSide device(pty.Master(), Device);
    int echoes = 0;
    client->SetHandlers(nullptr, [&](TIBISComPortReceiver *, TIbisTelegram &) { ++echoes; });
    int code = -1;
    uint32_t elapsed = 0;
    ASSERT_TRUE(client->CountSimulationOn(1, 2000, code, elapsed));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(port.RTS()); // the transmitter is released once the answer is through
    ASSERT_TRUE(client->CountSimulationOff(1, 2000, code, elapsed));
    EXPECT_EQ(code, 0);
    // The exact sum of both telegrams shows that neither request was repeated.
    EXPECT_EQ(device.Received(), Telegram("bY1") + Telegram("bZ1"));
    EXPECT_EQ(echoes, 0);
    // Stays false although the device answered twice; compare the two-wire test, where it becomes
    // true.
    EXPECT_FALSE(client->DeviceSeen);
}

TEST_F(IbisPortTest, TwoWireBusEchoIsReportedOnce)
{
    Open(true);
    // A 2-wire bus hands every sent character back before the device answers.
    FarSide bus(pty.Master(), [](const std::string &t) { return t + Device(t); });
    int echoes = 0;
    client->SetHandlers(nullptr, [&](TIBISComPortReceiver *, TIbisTelegram &t) {
        ++echoes;
        EXPECT_TRUE(t.EchoComplete);
    });
    int code = -1;
    uint32_t elapsed = 0;
    ASSERT_TRUE(client->CountSimulationOn(1, 2000, code, elapsed));
    EXPECT_TRUE(client->EchoSeen);
    EXPECT_TRUE(client->DeviceSeen);
    ASSERT_TRUE(client->CountSimulationOff(1, 2000, code, elapsed));
    // Both requests were echoed, but the handler ran for the first one alone.
    EXPECT_EQ(echoes, 1);
    EXPECT_FALSE(port.RTS());
}

TEST_F(IbisPortTest, FaultyAnswersEndInTheTimeOut)
{
    struct Case {
        const char *name;
        bool twoWire;
        std::function<std::string(const std::string &)> answer;
        std::string text; // answer text seen
    };
    const std::vector<Case> cases = {
        {"silent", false, [](const std::string &) { return std::string(); }, ""},
        {"wrong check", false, [](const std::string &) { return std::string("bF\rW"); }, "bF"},
        {"other answer", false, [](const std::string &) { return Telegram("bE"); }, "bE"},
        {"garbled echo", true,
         [](const std::string &t) {
             std::string echo = t;
             // "bY1" comes back as "bX1". The correct answer behind it must then not count, and
             // its text isn't handed out either.
             echo[1] = 'X';
             return echo + Telegram("bF");
         },
         ""},
    };
    for (const auto &c : cases) {
        Open(c.twoWire);
        {
            // The inner scope joins the device thread before the port is closed.
            FarSide device(pty.Master(), c.answer);
            int code = -1;
            uint32_t elapsed = 0;
            // A stale value shows that Request overwrites the text even when it fails: a silent
            // device leaves it empty, a wrong check character still yields "bF".
            std::string text = "old";
            EXPECT_FALSE(client->Request("bY", 1, code, text, elapsed, 150, "bF")) << c.name;
            EXPECT_EQ(code, IbisCodeNoAnswer) << c.name;
            // A faulty answer doesn't end the request early; it waits out the full 150 ms.
            EXPECT_GE(elapsed, 150u) << c.name;
            EXPECT_EQ(text, c.text) << c.name;
        }
        port.Close();
    }
}

TEST_F(IbisPortTest, SendFailureOnAClosedPort)
{
    int code = -1;
    // Starts at 7 to prove that a failed send sets it to 0.
    uint32_t elapsed = 7;
    EXPECT_FALSE(client->CountSimulationOn(1, 100, code, elapsed));
    EXPECT_EQ(code, IbisCodeNotSent);
    EXPECT_EQ(elapsed, 0u);

    // The device goes away: the send fails cleanly and the port reports why.
    Open();
    pty.CloseMaster();
    // The hang-up is noticed while events are processed, so the test waits for it before sending
    // again.
    ASSERT_TRUE(PumpUntil([&] { return (client->LineErrors & ceIO) != 0; }));
    EXPECT_FALSE(client->CountSimulationOff(1, 100, code, elapsed));
    EXPECT_EQ(code, IbisCodeNotSent);
    EXPECT_TRUE(port.ErrorFlag);
}

TEST_F(IbisPortTest, AnswerJudgedByPattern)
{
    Open();
    FarSide device(pty.Master(), [](const std::string &t) {
        return t == Telegram("bX3") ? Telegram("b1?0:") : std::string();
    });
    int code = -1;
    uint32_t elapsed = 0;
    std::string text;
    // The pattern is "b" and four placeholders, each standing for one digit of the answer.
    const std::string four = "b" + std::string(4, static_cast<char>(IbisClassDigit));
    ASSERT_TRUE(client->Request("bX", 3, code, text, elapsed, 2000, four));
    EXPECT_EQ(text, "b1?0:");
    uint8_t a = 0, b = 0;
    // IBIS writes the hex digits 10 to 15 as ":" to "?". So "1?" is 1 * 16 + 15 = 31 and "0:" is 0
    // * 16 + 10 = 10.
    ParseIbisTwoHexBytes(text, a, b);
    EXPECT_EQ(a, 31);
    EXPECT_EQ(b, 10);
}

TEST_F(IbisPortTest, SuffixFollowsTheAddress)
{
    Open();
    // Answers just the one telegram with the suffix behind the address digit and a check character
    // over all of it.
    FarSide device(pty.Master(), [](const std::string &t) {
        return t == Telegram("b!2KELO9600") ? Telegram("bF") : std::string();
    });
    int code = -1;
    uint32_t elapsed = 0;
    std::string text;
    EXPECT_TRUE(client->Request("b!", 2, code, text, elapsed, 2000, "bF", "KELO9600"));
    EXPECT_EQ(device.Received(), Telegram("b!2KELO9600"));
}

} // namespace

int main(int argc, char **argv)
{
    // Qt chooses its platform when the application object is built, so this must come first; the
    // tests then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
