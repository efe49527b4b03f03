// TNorvComPort over pseudo-terminal pairs: the far side is the test (directly, or a
// small thread that echoes or answers while the GUI thread waits inside the port).
#include "UnitNorvComPort.h"

#include "../../platform/tests/SerialTestSupport.h"
#include "UnitNorvSystem.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// Reads the master side on its own thread and writes back what Answer returns.
class FarSide {
public:
    FarSide(int fd, std::function<std::string(const std::string &)> answer, int startAfterMs = 0)
        : fd_(fd), answer_(std::move(answer)), thread_([this, startAfterMs] { Run(startAfterMs); })
    {
    }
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
    void Run(int startAfterMs)
    {
        for (int waited = 0; waited < startAfterMs && !stop_; waited += 5)
            ::usleep(5000);
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[65536];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            std::string chunk(buf, static_cast<size_t>(n));
            {
                std::lock_guard<std::mutex> g(m_);
                received_ += chunk;
            }
            std::string reply = answer_(chunk);
            if (!reply.empty() && ::write(fd_, reply.data(), reply.size()) < 0)
                return;
        }
    }
    int fd_;
    std::function<std::string(const std::string &)> answer_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string received_;
    std::thread thread_;
};

// The texts of the log lines after "yyyy-mm-dd hh:nn:ss:zzz [port] "; a line of
// another form comes back marked.
std::vector<std::string> LogTexts(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> texts;
    std::string line;
    const std::string form = "dddd-dd-dd dd:dd:dd:ddd [";
    while (std::getline(in, line)) {
        bool ok = line.size() > form.size() && line.back() == '\r';
        for (size_t i = 0; ok && i < form.size(); ++i)
            ok = form[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == form[i];
        size_t close = ok ? line.find("] ", form.size()) : std::string::npos;
        if (close == std::string::npos)
            texts.push_back("BAD LINE: " + line);
        else
            texts.push_back(line.substr(close + 2, line.size() - close - 3));
    }
    return texts;
}

class NorvComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        savedDataFolder = DataFolder;
        DataFolder = table.Folder() + "/";
        ASSERT_TRUE(table.Register("COM5", pty.SlavePath()));
        port.SetPort("COM5");
        logFile = table.Folder() + "/SerialLog.txt";
    }
    void TearDown() override
    {
        port.Close();
        DataFolder = savedDataFolder;
    }
    void StartLog()
    {
        port.SetLogFileName(logFile);
        port.SetLogging(true);
    }
    TComLineSettings Line(int baud) const { return {dbEight, prNone, sbOneStopBit, baud}; }

    PtyPair pty;
    TempPortTable table;
    std::string savedDataFolder;
    std::string logFile;
    TNorvComPort port;
};

TEST_F(NorvComPortTest, LineSettingsGiveCharacterTimeAndLogLine)
{
    StartLog();
    port.ChangeLineSettings({dbSeven, prEven, sbTwoStopBits, 1200});
    EXPECT_EQ(port.BitsPerChar, 11);
    EXPECT_EQ(port.DataMask, 0x7F);
    EXPECT_EQ(port.CharTimeMs, 11);
    struct Case {
        int baud;
        int ms;
    };
    for (const Case c : {Case{300, 44}, Case{110, 110}, Case{38400, 11}, Case{1000, 22}, Case{0, 0}, Case{-3, 0}}) {
        port.ChangeLineSettings(Line(c.baud));
        EXPECT_EQ(port.CharTimeMs, c.ms) << c.baud;
    }
    port.ChangeLineSettings({dbEight, prNone, sbOne5StopBits, 57600});
    TComLineSettings back;
    port.GetLineSettings(back);
    EXPECT_EQ(back.DataBits, dbEight);
    EXPECT_EQ(back.StopBits, sbOne5StopBits);
    EXPECT_EQ(back.Baud, 57600);
    port.SetLogging(false);
    auto texts = LogTexts(logFile);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "COMChangeParams 1200 7E2");
    EXPECT_EQ(texts.back(), "COMChangeParams 57600 8N/");
}

TEST_F(NorvComPortTest, TrafficLogLinesAndLogMisuse)
{
    EXPECT_THROW(
        {
            try {
                port.SetLogging(true);
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "COM port log file name must be set before logging is enabled.");
                throw;
            }
        },
        std::runtime_error);
    { std::ofstream(logFile, std::ios::binary) << "earlier line\r\n"; }
    StartLog();
    EXPECT_THROW(
        {
            try {
                port.SetLogFileName(logFile + ".other");
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "COM port log file name cannot be changed while logging is active.");
                throw;
            }
        },
        std::runtime_error);
    port.SetLogFileName(logFile); // the same name is fine

    port.OpenNonBlocking(Line(38400));
    port.ClearBuffers(true, false);
    EXPECT_TRUE(port.SendString("AB"));
    pty.Write("a");
    ASSERT_TRUE(PumpUntil([&] { return port.InputCount() == 1; }));
    std::string d;
    EXPECT_EQ(port.ReadStrLogged(d, 5), 1);
    port.SetDTRLogged(true);
    port.SetRTSLogged(false);
    port.AbortAllAsync();
    port.Close();
    port.SetLogging(false);

    const std::vector<std::string> want = {
        "COMChangeParams 38400 8N1", "Open", "ClearBuffer true/false", "WriteStr [41 42] -> 2", "COMSend [41 42] -> true",
        "ReadStr 5 -> [61]/1", "SetDTR true", "SetRTS false", "AbortAllASync", "Close"};
    auto texts = LogTexts(logFile);
    ASSERT_EQ(texts.size(), want.size() + 1);
    EXPECT_EQ(texts[0], "BAD LINE: earlier line\r"); // appended to, not replaced
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()), want);
    std::ifstream in(logFile);
    std::string first;
    std::getline(in, first);
    std::getline(in, first);
    EXPECT_NE(first.find(" [COM5] "), std::string::npos);
}

TEST_F(NorvComPortTest, OpenFailuresSetOpenFailedAndPass)
{
    TNorvComPort other;
    other.SetPort("COM42");
    EXPECT_THROW(other.OpenNonBlocking(Line(9600)), EComPort);
    EXPECT_TRUE(other.OpenFailed);
    EXPECT_FALSE(other.Connected());

    port.OpenNonBlocking(Line(9600));
    EXPECT_FALSE(port.OpenFailed);
    EXPECT_EQ(port.InputBufferSize(), 32767);
    EXPECT_EQ(port.OutputBufferSize(), 8191);
    other.SetPort("COM5");
    try {
        other.Open();
        FAIL() << "second open of one port succeeded";
    } catch (const EComPort &e) {
        EXPECT_EQ(e.Code(), CError_PortOccupied);
    }
    EXPECT_TRUE(other.OpenFailed);
    // Not open: waits return at once, sends fail without raising.
    other.WaitMs(100000);
    EXPECT_FALSE(other.SendString("x"));
    EXPECT_TRUE(other.ErrorFlag);
    std::string reply;
    EXPECT_FALSE(other.SendAndReceive("x", 1, 0, reply, 0, false));
    EXPECT_EQ(other.ReadStr100ms(100, reply, 1), 0);
}

TEST_F(NorvComPortTest, LocalEchoDetection)
{
    port.OpenNonBlocking(Line(38400));
    int rxEvents = 0;
    port.OnRxChar = [&](TCustomComPort *, int) { ++rxEvents; };
    {
        // 4-wire line: nothing comes back.
        EXPECT_FALSE(port.DetectLocalEcho());
        EXPECT_FALSE(port.TwoWireBus);
        EXPECT_FALSE(port.RTS());
        EXPECT_EQ(pty.Read(2, 200), "\r\r");
    }
    {
        // 2-wire bus: the probe comes straight back.
        FarSide echo(pty.Master(), [](const std::string &s) { return s; });
        EXPECT_TRUE(port.DetectLocalEcho());
        EXPECT_TRUE(port.TwoWireBus);
        EXPECT_FALSE(port.RTS());
        EXPECT_EQ(echo.Received(), "\r\r");
    }
    // The handler was set aside during the probe and is back.
    ASSERT_TRUE(port.OnRxChar);
    pty.Write("z");
    ASSERT_TRUE(PumpUntil([&] { return rxEvents > 0; }));
    // Each open starts without the 2-wire flag.
    port.Close();
    port.Open();
    EXPECT_FALSE(port.TwoWireBus);
}

class EchoFilterTest : public NorvComPortTest {
protected:
    void SetUp() override
    {
        NorvComPortTest::SetUp();
        port.OpenNonBlocking(Line(38400));
        port.TwoWireBus = true;
        port.OnRxChar = [this](TCustomComPort *s, int n) { port.ReceiveFilteringEcho(s, n); };
        port.OnDataReceived = [this](int count, const std::string &data, bool mismatch) {
            EXPECT_EQ(count, static_cast<int>(data.size()));
            got.push_back({data, mismatch});
        };
        ASSERT_TRUE(port.SendFrame("ABCDE"));
        EXPECT_TRUE(port.RTS());
        EXPECT_EQ(pty.Read(5), "ABCDE");
    }
    void Feed(const std::string &s, size_t bufferedAfter)
    {
        pty.Write(s);
        ASSERT_TRUE(PumpUntil([&] { return port.EchoBuffer.size() == bufferedAfter || port.EchoDone; }));
    }
    std::vector<std::pair<std::string, bool>> got;
};

TEST_F(EchoFilterTest, SplitEchoThenReplyInOneRead)
{
    Feed("ABC", 3);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(port.EchoDone);
    pty.Write("DEwxyz");
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(std::string("wxyz"), false));
    EXPECT_TRUE(port.EchoDone);
    EXPECT_FALSE(port.RTS()); // transmitter off once the echo is through
    // Later characters are plain data.
    pty.Write("12");
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[1], std::make_pair(std::string("12"), false));
}

TEST_F(EchoFilterTest, DifferingEchoPassesEverythingOnOnce)
{
    Feed("AB", 2);
    pty.Write("X");
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got[0], std::make_pair(std::string("ABX"), true));
    EXPECT_TRUE(port.EchoDone);
    EXPECT_FALSE(port.RTS());
    // What follows is not compared, or passed on, a second time.
    pty.Write("DE");
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[1], std::make_pair(std::string("DE"), false));
}

TEST_F(EchoFilterTest, FullLengthMismatchIsNotRepeatedWithLaterData)
{
    pty.Write("ABCDX");
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got[0], std::make_pair(std::string("ABCDX"), true));
    pty.Write("reply");
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[1], std::make_pair(std::string("reply"), false));
}

TEST_F(EchoFilterTest, GarbageOnA4WireLinePassesUntouched)
{
    port.TwoWireBus = false;
    std::string garbage;
    for (int i = 0; i < 512; ++i)
        garbage.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    pty.Write(garbage);
    std::string all;
    ASSERT_TRUE(PumpUntil([&] {
        all.clear();
        for (auto &g : got)
            all += g.first;
        return all.size() >= garbage.size();
    }));
    EXPECT_EQ(all, garbage);
}

TEST_F(NorvComPortTest, SendStringRetriesWithinOneWindow)
{
    port.OpenNonBlocking(Line(38400));
    TComTimeouts t = port.Timeouts();
    t.WriteTotalMultiplier = 0;
    t.WriteTotalConstant = 5;
    port.SetTimeouts(t);
    StartLog();
    const std::string frame(24 * 1024, 'F'); // more than the terminal buffers
    {
        // The far side starts reading only once the terminal is full, so the first write
        // is partial and the retries finish the frame.
        std::string drained;
        std::thread reader([&] {
            int queued = 0;
            for (int i = 0; i < 2000 && queued < 1024; ++i) {
                ::usleep(1000);
                ::ioctl(pty.Master(), FIONREAD, &queued);
            }
            ::usleep(10000);
            drained = pty.Read(frame.size(), 2000);
        });
        EXPECT_TRUE(port.SendFrame(frame));
        reader.join();
        EXPECT_EQ(drained.size(), frame.size());
    }
    auto partial = LogTexts(logFile);
    EXPECT_GE(std::count_if(partial.begin(), partial.end(), [](auto &t) { return t.rfind("WriteStr", 0) == 0; }), 2);
    // Nobody reads at all: the send gives up after one 100 ms window.
    EXPECT_FALSE(port.SendString(frame));
    EXPECT_FALSE(port.ErrorFlag);
    EXPECT_TRUE(port.Connected());
    port.SetLogging(false);
    auto texts = LogTexts(logFile);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().substr(0, 8), "COMSend ");
    EXPECT_EQ(texts.back().substr(texts.back().size() - 9), " -> false");
}

TEST_F(NorvComPortTest, SendAndReceiveInOneCall)
{
    port.OpenNonBlocking(Line(38400));
    std::string reply;
    // The call reads once, after the transfer time and the extra time. The far side is a
    // thread that a heavily loaded machine can wake a few hundred milliseconds late.
    const int answeredExtraMs = 400;
    {
        FarSide device(pty.Master(), [](const std::string &s) { return s == "Q" ? std::string("RS") : std::string(); });
        EXPECT_TRUE(port.SendAndReceive("Q", 2, 0x9400, reply, answeredExtraMs, false));
        EXPECT_EQ(reply, "RS");
    }
    {
        // A 2-wire bus hears the request too.
        FarSide device(pty.Master(), [](const std::string &s) { return s == "Q" ? "Q" + std::string("RS") : std::string(); });
        EXPECT_TRUE(port.SendAndReceive("Q", 2, 0, reply, answeredExtraMs, true));
        EXPECT_EQ(reply, "RS");
    }
    // Silence: false, what came (nothing) as the reply.
    EXPECT_FALSE(port.SendAndReceive("Q", 2, 0, reply, 0, false));
    EXPECT_EQ(reply, "");
    // Only without a received-character handler, and never a cut frame.
    EXPECT_FALSE(port.SendAndReceive(std::string(256, 'x'), 1, 0, reply, 0, false));
    port.OnRxChar = [](TCustomComPort *, int) {};
    EXPECT_FALSE(port.SendAndReceive("Q", 2, 0, reply, 0, false));
    EXPECT_EQ(pty.Read(300, 50), "Q"); // only the silent probe above reached the line
}

TEST_F(NorvComPortTest, ReadStr100msCollectsInPasses)
{
    TComTimeouts t;
    t.ReadInterval = 0;
    t.ReadTotalMultiplier = 0;
    t.ReadTotalConstant = 100;
    port.Setup(Line(9600), t);
    std::string d;
    FarSide device(pty.Master(), [](const std::string &) { return std::string(); });
    pty.Write("ab");
    std::thread late([&] {
        ::usleep(120000);
        pty.Write("c");
    });
    EXPECT_EQ(port.ReadStr100ms(500, d, 3), 3);
    late.join();
    EXPECT_EQ(d, "abc");
    EXPECT_EQ(port.ReadStr100ms(100, d, 3), 0); // one pass, nothing comes
}

class BufferedReceiver : public TComPortReceiver {
public:
    using TComPortReceiver::TComPortReceiver;
    void Start() override
    {
        TComPortReceiver::Start();
        Buffered = true;
        Port->OnRxChar = [this](TCustomComPort *, int n) { counts.push_back(n); };
    }
    std::vector<int> counts;
};

TEST_F(NorvComPortTest, ReceiverBufferLineErrorsAndFarSideClosing)
{
    ASSERT_TRUE(port.SetReceiverClass(ComPortReceiverClassOf<BufferedReceiver>()));
    auto *r = dynamic_cast<BufferedReceiver *>(port.Receiver.get());
    ASSERT_NE(r, nullptr);
    port.OpenNonBlocking(Line(9600));
    r->Start();
    pty.Write("hello");
    ASSERT_TRUE(PumpUntil([&] { return r->Buffer == "hello"; }));
    EXPECT_FALSE(r->counts.empty()); // the handler ran after the buffer was filled

    // More than the input buffer holds, unread: the overflow arrives as a line error.
    std::thread flood([&] { pty.Write(std::string(40000, 'x')); });
    r->Stop(); // nothing reads now
    ASSERT_TRUE(PumpUntil([&] { return (r->LineErrors & ceRxOver) != 0; }, 5000));
    flood.join();
    port.ClearBuffers(true, true);

    // The far side goes away: reported as a line error, the next send fails cleanly.
    pty.CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return (r->LineErrors & ceIO) != 0; }));
    EXPECT_FALSE(port.SendString("ping"));
    EXPECT_TRUE(port.ErrorFlag);
    EXPECT_NE(port.ErrorText.find("no longer available"), std::string::npos);
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(port.OnRxChar); // a closed port keeps no handlers
}

TEST_F(NorvComPortTest, ReplacedReceiverLeavesNoHandlersBehind)
{
    port.SetReceiverClass(ComPortReceiverClassOf<BufferedReceiver>());
    port.OpenNonBlocking(Line(9600));
    port.Receiver->Start();
    ASSERT_TRUE(port.OnRxChar && port.OnError && port.OnBreak);
    ASSERT_TRUE(port.SetReceiverClass(ComPortReceiverClassOf<BufferedReceiver>()));
    EXPECT_FALSE(port.OnRxChar || port.OnError || port.OnBreak);
    pty.Write("x"); // no event may reach the freed receiver
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(port.Connected());
}

TEST_F(NorvComPortTest, ReceiverStartOnAClosedPortRecordsTheError)
{
    port.SetReceiverClass(ComPortReceiverClassOf<BufferedReceiver>());
    port.Receiver->Buffered = true;
    port.Receiver->StatusCode = 7;
    port.Receiver->TComPortReceiver::Start();
    EXPECT_EQ(port.Receiver->StatusCode, 0);
    EXPECT_TRUE(port.ErrorFlag);
    EXPECT_FALSE(port.ErrorText.empty());
    EXPECT_FALSE(port.Receiver->Buffered);
}

TEST_F(NorvComPortTest, WaitMsPumpsEvents)
{
    port.OpenNonBlocking(Line(9600));
    int events = 0;
    port.OnRxChar = [&](TCustomComPort *, int) { ++events; };
    pty.Write("x");
    port.WaitMs(100); // the handler runs inside the wait
    EXPECT_EQ(events, 1);
    // A wait ends when the port is closed by a handler inside it.
    pty.Write("y");
    port.OnRxChar = [&](TCustomComPort *, int) { port.Close(); };
    port.WaitMs(60000);
    EXPECT_FALSE(port.Connected());
}

// A wait lasts what it is given: a serial search makes six of them per address (the one
// before each probe is 600 ms), and a timer allowed to end up to 5 % early (moved to a round
// time) takes that off every one. The wait never ends before its time, and it ends at its
// timer's first firing of that interval, not a later one; how much later than its time a
// loaded machine wakes it is the machine's, not the wait's.
TEST_F(NorvComPortTest, WaitMsLastsWhatItIsGiven)
{
    port.OpenNonBlocking(Line(9600));
    for (const int waitFor : {600, 250, 600}) {
        SCOPED_TRACE(waitFor);
        const uint64_t fired = port.WaitTimer->FireCount();
        const auto start = std::chrono::steady_clock::now();
        port.WaitMs(waitFor);
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, waitFor - 1.0);
        EXPECT_EQ(port.WaitTimer->FireCount(), fired + 1);
        EXPECT_EQ(port.WaitTimer->Interval(), waitFor);
        EXPECT_FALSE(port.WaitTimer->Enabled());
    }
}

TEST_F(NorvComPortTest, OpenAndCloseHooksSwitchTheLines)
{
    auto owner = std::make_unique<TNorvComPort>();
    TNorvComPort *p = owner.get();
    p->SetPort("COM5");
    std::vector<std::string> steps;
    p->OnAfterOpen = [&](TCustomComPort *) {
        p->SetRTSLogged(true);
        p->SetDTRLogged(true);
        steps.push_back("open: RTS " + std::to_string(p->RTS()) + " DTR " + std::to_string(p->DTR()));
    };
    p->OnBeforeClose = [&](TCustomComPort *) {
        p->SetDTRLogged(false);
        p->SetRTSLogged(false);
        steps.push_back("close: RTS " + std::to_string(p->RTS()) + " DTR " + std::to_string(p->DTR()));
    };
    p->OpenNonBlocking(Line(9600));
    p->Close();
    p->Open();
    owner.reset(); // destroyed while open: the hook still runs on a whole port
    EXPECT_EQ(steps, (std::vector<std::string>{"open: RTS 1 DTR 1", "close: RTS 0 DTR 0", "open: RTS 1 DTR 1",
                                               "close: RTS 0 DTR 0"}));
}

TEST_F(NorvComPortTest, PortListClosesOpenPortsWithLinesOff)
{
    StartLog();
    port.SetLogging(false);
    {
        TNorvComPortList list;
        bool ok = false;
        TNorvComPort *p = list.AddPort("COM5", NorvComPortClassOf<TNorvComPort>(), ok);
        ASSERT_TRUE(ok);
        p->SetLogFileName(logFile);
        p->SetLogging(true);
        p->OpenNonBlocking(Line(9600));
        p->SetRTSLogged(true);
        list.AddPort("COM6", NorvComPortClassOf<TNorvComPort>(), ok); // never opened
    }
    auto texts = LogTexts(logFile);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"SetRTS false", "SetDTR false", "Close"}));
    // The device is free again.
    port.Open();
    EXPECT_TRUE(port.Connected());
}

} // namespace
