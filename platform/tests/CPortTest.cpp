// The serial component over pseudo-terminal pairs: the far side is driven by the test.
#include "CPort.h"
#include "CPortInput.h"
#include "CPortTermios.h"
#include "ForeignSocket.h"
#include "Q60TestSupport.h"
#include "SerialTestSupport.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>

namespace {

class CPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(table.Register("COM5", pty.SlavePath()));
        port.SetPort("COM5");
    }
    int OpenCode(TCustomComPort &p)
    {
        try {
            p.Open();
        } catch (const EComPort &e) {
            lastMessage = e.what();
            return e.Code();
        }
        return 0;
    }
    PtyPair pty;
    TempPortTable table;
    TCustomComPort port;
    std::string lastMessage;
};

TEST_F(CPortTest, ReceivesAndSendsThroughTheComName)
{
    int events = 0, lastCount = 0;
    port.OnRxChar = [&](TCustomComPort *sender, int count) {
        EXPECT_EQ(sender, &port);
        ++events;
        lastCount = count;
    };
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(port.DevicePath(), pty.SlavePath());

    pty.Write("hello");
    ASSERT_TRUE(PumpUntil([&] { return port.InputCount() == 5 && events > 0; }));
    EXPECT_EQ(lastCount, 5);
    std::string data;
    EXPECT_EQ(port.ReadStr(data, 10), 5);
    EXPECT_EQ(data, "hello");
    EXPECT_EQ(port.InputCount(), 0);

    EXPECT_EQ(port.WriteStr("abc"), 3);
    EXPECT_EQ(pty.Read(3), "abc");
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST_F(CPortTest, EveryByteValueArrivesUnchangedAcrossReads)
{
    port.Open();
    std::string all;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>(b));
    all += std::string("\xFF\x00\x00\xFF\xFF\x00", 6); // what error marks look like, sent as data
    std::string got;
    for (size_t off = 0; off < all.size(); off += 100) {
        pty.Write(all.substr(off, 100));
        PumpUntil([&] { return false; }, 2);
    }
    ASSERT_TRUE(PumpUntil([&] {
        std::string part;
        port.ReadStr(part, 4096);
        got += part;
        return got.size() >= all.size();
    }));
    EXPECT_EQ(got, all);
    EXPECT_EQ(port.LastErrors(), 0u);
}

TEST_F(CPortTest, NameMappingToNothingRaisesUnmapped)
{
    TCustomComPort other;
    other.SetPort("COM77");
    EXPECT_EQ(OpenCode(other), CError_PortUnmapped);
    EXPECT_NE(lastMessage.find("COM77"), std::string::npos);
    EXPECT_FALSE(other.Connected());

    ASSERT_TRUE(table.Register("COM8", table.Folder() + "/ttyUSB9"));
    other.SetPort("COM8");
    EXPECT_EQ(OpenCode(other), CError_PortUnmapped);
    EXPECT_NE(lastMessage.find("not present"), std::string::npos);

    // A table line that names a plain file must not be written to as if it were a port.
    std::string plain = table.Folder() + "/notaport";
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_TRUE(table.Register("COM9", plain));
    other.SetPort("COM9");
    EXPECT_EQ(OpenCode(other), CError_OpenFailed);

    // Transfers on a closed port raise instead of touching a stale descriptor.
    std::string d;
    EXPECT_THROW(other.WriteStr("x"), EComPort);
    EXPECT_THROW(other.ReadStr(d, 1), EComPort);
    EXPECT_THROW(other.SetRTS(true), EComPort);
}

TEST_F(CPortTest, PortHeldElsewhereIsOccupied)
{
    port.Open();
    TCustomComPort second;
    second.SetPort("com5");
    EXPECT_EQ(OpenCode(second), CError_PortOccupied);
    EXPECT_NE(lastMessage.find("occupied"), std::string::npos);
    port.Close();
    EXPECT_EQ(OpenCode(second), 0);
    second.Close();

    // Another process holding the device: a lock taken on its own descriptor.
    int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(OpenCode(port), CError_PortOccupied);
    ::close(fd);
    EXPECT_EQ(OpenCode(port), 0);
}

TEST_F(CPortTest, PortOpenInAnotherProcessIsOccupied)
{
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string path = pty.SlavePath();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the parent runs threads.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(1);
        char c;
        (void)::read(release[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    EXPECT_EQ(OpenCode(port), CError_PortOccupied);
    EXPECT_FALSE(port.Connected());
    char go = 'x';
    ASSERT_EQ(::write(release[1], &go, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    EXPECT_EQ(OpenCode(port), 0); // free once that process has ended
}

TEST_F(CPortTest, FarSideClosingIsReportedAndTransfersRaise)
{
    TComErrors seen = 0;
    port.OnError = [&](TCustomComPort *, TComErrors e) { seen |= e; };
    port.Open();
    pty.Write("xy");
    ASSERT_TRUE(PumpUntil([&] { return port.InputCount() == 2; }));
    pty.CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return (seen & ceIO) != 0; }));
    std::string d;
    // What came before the loss can still be read; then every transfer raises.
    EXPECT_EQ(port.ReadStr(d, 5), 2);
    try {
        port.ReadStr(d, 1);
        FAIL() << "read after loss did not raise";
    } catch (const EComPort &e) {
        EXPECT_EQ(e.Code(), CError_DeviceLost);
    }
    EXPECT_THROW(port.WriteStr("z"), EComPort);
    port.Close();
    EXPECT_FALSE(port.Connected());
}

// A far side played in the test's process, in step with the port (CPort.h): it answers
// what the port wrote in its turn before a read waits, or hangs the line up.
class StepFarSide : public TComPortFarSide {
public:
    StepFarSide(PtyPair &Pty, std::function<std::string(const std::string &)> Answer)
        : pty_(Pty), answer_(std::move(Answer))
    {
        SetComPortFarSide(this);
    }
    ~StepFarSide() override { SetComPortFarSide(nullptr); }

    void Opened(TCustomComPort &Port) override { events.push_back("opened " + Port.Port()); }
    void Closed(TCustomComPort &Port) override { events.push_back("closed " + Port.Port()); }
    void Written(TCustomComPort &, size_t Count) override { written += Count; }
    void Received(TCustomComPort &, size_t Count, bool Lost) override
    {
        std::lock_guard<std::mutex> g(lock_);
        received_ += Count;
        lost_ = lost_ || Lost;
        arrived_.notify_all();
    }
    void ReadWaits(TCustomComPort &) override
    {
        ++turns;
        const std::string burst = pty_.Read(written - taken_);
        taken_ += burst.size();
        if (burst.empty())
            return;
        const std::string out = answer_(burst);
        std::unique_lock<std::mutex> g(lock_);
        if (out == "hang up") {
            pty_.CloseMaster();
            arrived_.wait_for(g, std::chrono::seconds(20), [&] { return lost_; });
            return;
        }
        pty_.Write(out);
        sent_ += out.size();
        arrived_.wait_for(g, std::chrono::seconds(20), [&] { return received_ >= sent_; });
    }

    std::vector<std::string> events;
    size_t written = 0;
    int turns = 0;

private:
    PtyPair &pty_;
    std::function<std::string(const std::string &)> answer_;
    size_t taken_ = 0;
    std::mutex lock_;
    std::condition_variable arrived_;
    size_t sent_ = 0, received_ = 0;
    bool lost_ = false;
};

// The far side answers in its turn; what has not come when its turn is over never comes, so
// a read ends at once instead of after its ten minutes, by every rule of the time-outs.
TEST_F(CPortTest, AFarSideInStepAnswersInItsTurnAndAReadItLeavesShortEndsAtOnce)
{
    StepFarSide far(pty, [](const std::string &Burst) { return Burst == "Q?" ? "AB" : Burst == "X" ? "hang up" : ""; });
    port.Open();
    TComTimeouts t;
    struct Case {
        const char *what;
        uint32_t interval, multiplier, constant;
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case c : {Case{"a total time-out", 0, 0, 600000}, Case{"no time-out at all", 0, 0, 0},
                         Case{"a gap after a character", 600000, 0, 0},
                         Case{"the first character, then what is there", MAXDWORD, MAXDWORD, 600000}}) {
        SCOPED_TRACE(c.what);
        t.ReadInterval = c.interval;
        t.ReadTotalMultiplier = c.multiplier;
        t.ReadTotalConstant = c.constant;
        port.SetTimeouts(t);
        const int turns = far.turns;
        ASSERT_EQ(port.WriteStr("Q?"), 2);
        std::string d;
        EXPECT_EQ(port.ReadStr(d, 4), 2);
        EXPECT_EQ(d, "AB");
        EXPECT_LE(far.turns - turns, 2);
        // Nothing written, nothing answered.
        EXPECT_EQ(port.ReadStr(d, 1), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(far.written, 8u);

    // A line hung up in the far side's turn: the read raises, as after any loss.
    t.ReadInterval = 0;
    t.ReadTotalMultiplier = 0;
    t.ReadTotalConstant = 600000;
    port.SetTimeouts(t);
    ASSERT_EQ(port.WriteStr("X"), 1);
    std::string d;
    try {
        port.ReadStr(d, 1);
        FAIL() << "a read on a line hung up did not raise";
    } catch (const EComPort &e) {
        EXPECT_EQ(e.Code(), CError_DeviceLost);
    }
    port.Close();
    EXPECT_EQ(far.events, (std::vector<std::string>{"opened COM5", "closed COM5"}));
}

TEST_F(CPortTest, ReadTimeoutsFollowTheDriverRules)
{
    port.Open();
    std::string d;
    // Default: return at once with what is there.
    EXPECT_EQ(port.ReadStr(d, 4), 0);
    pty.Write("ab");
    ASSERT_TRUE(PumpUntil([&] { return port.InputCount() == 2; }));
    EXPECT_EQ(port.ReadStr(d, 4), 2);

    // A total time-out: waits for the rest, gives up with what came.
    TComTimeouts t;
    t.ReadInterval = 0;
    t.ReadTotalMultiplier = 0;
    t.ReadTotalConstant = 60;
    port.SetTimeouts(t);
    pty.Write("c");
    EXPECT_EQ(port.ReadStr(d, 3), 1);
    EXPECT_EQ(d, "c");
    // Characters arriving within the time-out complete the read.
    t.ReadTotalConstant = 2000;
    port.SetTimeouts(t);
    pty.Write("def");
    EXPECT_EQ(port.ReadStr(d, 3), 3);
    EXPECT_EQ(d, "def");
}

TEST_F(CPortTest, WriteReturnsWhatTheDeviceTookWithinTheTimeout)
{
    port.Open();
    TComTimeouts t;
    t.WriteTotalMultiplier = 0;
    t.WriteTotalConstant = 50;
    port.SetTimeouts(t);
    // Nobody reads the far side: the terminal's buffer fills and the write ends partial.
    std::string big(1 << 20, 'x');
    int n = port.WriteStr(big);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
}

TEST_F(CPortTest, LineSettingsReachTheDeviceWhenTheBracketCloses)
{
    // Opened first: the port keeps later opens out.
    int probe = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    port.Open();
    port.BeginUpdate();
    port.SetBaudRate(brCustom);
    port.SetCustomBaudRate(12345);
    port.SetDataBits(dbSeven);
    port.SetParity(prMark);
    port.SetStopBits(sbOne5StopBits);
    EXPECT_NE(CPortDevice::ReadBaud(probe), 12345);
    port.EndUpdate();
    EXPECT_EQ(CPortDevice::ReadBaud(probe), 12345);
    EXPECT_EQ(port.StopBits(), sbOne5StopBits); // recorded as set, sent as 2
    EXPECT_EQ(port.EffectiveBaudRate(), 12345);
    // Outside a bracket a setting applies at once.
    port.SetCustomBaudRate(300);
    EXPECT_EQ(CPortDevice::ReadBaud(probe), 300);
    ::close(probe);
}

TEST_F(CPortTest, InputBeyondTheBufferSizeIsDroppedAndReported)
{
    port.SetBufferSizes(16, 16);
    TComErrors seen = 0;
    port.OnError = [&](TCustomComPort *, TComErrors e) { seen |= e; };
    port.Open();
    pty.Write(std::string(64, 'q'));
    ASSERT_TRUE(PumpUntil([&] { return (seen & ceRxOver) != 0; }));
    EXPECT_EQ(port.InputCount(), 16);
    EXPECT_NE(port.LastErrors() & ceRxOver, 0u);
    EXPECT_EQ(port.LastErrors(), 0u); // reported once
    port.ClearBuffer(true, true);
    EXPECT_EQ(port.InputCount(), 0);
}

TEST_F(CPortTest, ModemLinesAreRecordedAndReportedToTheSimulator)
{
    QLocalServer server;
    const QString name = QString::fromStdString(q60test::FreshSocketPath("serialtest"));
    ASSERT_TRUE(server.listen(name));
    ASSERT_TRUE(table.Register("COM5", pty.SlavePath(), name.toStdString()));

    port.Open();
    ASSERT_TRUE(PumpUntil([&] { return server.hasPendingConnections() || server.waitForNewConnection(10); }));
    QLocalSocket *peer = server.nextPendingConnection();
    ASSERT_NE(peer, nullptr);
    port.SetRTS(true); // a pty has no RTS: tolerated and recorded
    EXPECT_TRUE(port.RTS());
    port.SetDTR(true);
    port.SetRTS(false);
    port.Close(); // the driver drops both lines
    EXPECT_FALSE(port.DTR());

    QByteArray got;
    const QByteArray want = "MODEMLINES RTS=0 DTR=0\nMODEMLINES RTS=1 DTR=0\nMODEMLINES RTS=1 DTR=1\n"
                            "MODEMLINES RTS=0 DTR=1\nMODEMLINES RTS=0 DTR=0\n";
    ASSERT_TRUE(PumpUntil([&] {
        peer->waitForReadyRead(10);
        got += peer->readAll();
        return got.size() >= want.size();
    }));
    EXPECT_EQ(got, want);
}

TEST_F(CPortTest, ModemLinesWithoutListeningSimulatorDoNotFail)
{
    ASSERT_TRUE(table.Register("COM5", pty.SlavePath(), q60test::FreshSocketPath("nobody-listens-here")));
    port.Open();
    port.SetRTS(true);
    port.SetDTR(false);
    EXPECT_TRUE(port.RTS());
}

TEST_F(CPortTest, ModemLinesGoToNoSocketOfAnotherUser)
{
    // The simulator is gone and another user listens under its name: the port opens and
    // works, and tells that user nothing.
    sockettest::ForeignListener foreign;
    ASSERT_TRUE(foreign.Ok());
    ASSERT_TRUE(table.Register("COM5", pty.SlavePath(), foreign.Path()));
    for (bool fileOfTestUser : {false, true}) {
        SCOPED_TRACE(fileOfTestUser ? "only the listener foreign" : "the socket foreign");
        if (fileOfTestUser) {
            ASSERT_TRUE(foreign.GiveFileToTestUser());
        }
        port.Open();
        port.SetRTS(true);
        port.SetDTR(true);
        port.Close();
        // A socket file of another user is not even connected to; a listener of another user
        // behind a file of the test's user is left at once, before anything is sent.
        const std::string seen = foreign.Seen(300);
        if (fileOfTestUser)
            EXPECT_EQ(seen.find('D'), std::string::npos) << seen;
        else
            EXPECT_EQ(seen, "");
    }
}

TEST_F(CPortTest, EventsAfterReopenComeFromTheNewPeriodOnly)
{
    int events = 0;
    port.OnRxChar = [&](TCustomComPort *, int) { ++events; };
    port.Open();
    pty.Write("old");
    ::usleep(20000); // let the event thread queue its delivery before the close
    port.Close();
    port.Open();
    QCoreApplication::processEvents();
    EXPECT_EQ(events, 0);
    pty.Write("n");
    ASSERT_TRUE(PumpUntil([&] { return events == 1; }));
}

TEST_F(CPortTest, PortDestroyedWithDeliveryPendingIsSafe)
{
    auto p = std::make_unique<TCustomComPort>();
    p->SetPort("COM5");
    int events = 0;
    p->OnRxChar = [&](TCustomComPort *, int) { ++events; };
    p->Open();
    pty.Write("zz");
    ::usleep(20000);
    p.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(events, 0);
}

// Clearing and reopening while the far side keeps sending: the event thread of each
// open period works on that period's state only, and what arrives after a clear is
// read whole, with no error marks half-consumed from before it.
TEST_F(CPortTest, ClearAndReopenWhileBytesArriveKeepEachPeriodApart)
{
    // A full pseudo-terminal must not hold the sender while the port is closed.
    ASSERT_EQ(::fcntl(pty.Master(), F_SETFL, ::fcntl(pty.Master(), F_GETFL) | O_NONBLOCK), 0);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const std::string chunk(64, 'a');
        while (!stop.load()) {
            ssize_t n = ::write(pty.Master(), chunk.data(), chunk.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                break;
            std::this_thread::yield();
        }
    });
    int events = 0;
    port.OnRxChar = [&](TCustomComPort *, int) { ++events; };
    for (int round = 0; round < 40; ++round) {
        port.Open();
        for (int k = 0; k < 5; ++k) {
            port.ClearBuffer(true, true);
            std::string d;
            port.ReadStr(d, 4096);
            EXPECT_EQ(d.find_first_not_of('a'), std::string::npos) << "round " << round;
            QCoreApplication::processEvents();
        }
        port.Close();
    }
    stop = true;
    sender.join();
    // The port still works once the sender has stopped: the next bytes arrive whole,
    // with their event, behind at most a tail of the stream still on its way.
    port.Open();
    events = 0;
    pty.Write("ok");
    ASSERT_TRUE(PumpUntil([&] { return events > 0; }));
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        std::string part;
        port.ReadStr(part, 4096);
        got += part;
        return got.size() >= 2 && got.compare(got.size() - 2, 2, "ok") == 0;
    })) << got.size() << " bytes, ending in " << got.substr(got.size() > 8 ? got.size() - 8 : 0);
    EXPECT_EQ(got.find_first_not_of('a'), got.size() - 2);
}

// The device is read by the opening thread's event loop while it runs and by
// the event thread while it does not (busy, or waiting in ReadStr): a stream
// read by both in turns arrives whole and in order, each byte once.
TEST_F(CPortTest, StreamReadByTheEventLoopAndTheEventThreadInTurnsArrivesInOrder)
{
    port.SetBufferSizes(1 << 20, 1024);
    std::string got;
    port.OnRxChar = [&](TCustomComPort *, int) {
        std::string part;
        port.ReadStr(part, 1 << 20);
        got += part;
    };
    port.Open();
    std::string sent;
    for (int i = 0; i < 300000; ++i)
        sent.push_back(static_cast<char>(i % 251));
    std::thread sender([&] {
        for (size_t off = 0; off < sent.size(); off += 700) {
            const std::string chunk = sent.substr(off, 700);
            for (size_t done = 0; done < chunk.size();) {
                ssize_t n = ::write(pty.Master(), chunk.data() + done, chunk.size() - done);
                if (n > 0)
                    done += static_cast<size_t>(n);
                else if (errno != EAGAIN && errno != EINTR)
                    return;
            }
            if (off % 7000 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    TComTimeouts t;
    t.ReadInterval = 0;
    t.ReadTotalMultiplier = 0;
    t.ReadTotalConstant = 3;
    for (int round = 0; got.size() < sent.size() && round < 20000; ++round) {
        if (round % 3 == 0) {
            // Not running the loop: the event thread takes what comes.
            port.SetTimeouts(t);
            std::string part;
            port.ReadStr(part, 1 << 20);
            got += part;
        } else if (round % 3 == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            PumpUntil([] { return false; }, 2);
        }
    }
    sender.join();
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= sent.size(); })) << got.size();
    EXPECT_TRUE(got == sent) << "first difference at "
                             << std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin();
    EXPECT_EQ(port.LastErrors(), 0u);
}

// The stream decoder, including marks split across reads.
TEST(ComInputDecoder, MarksAndDoubledBytes)
{
    struct Case {
        std::vector<std::string> reads;
        std::string data;
        int errors;
        int breaks;
    };
    const std::vector<Case> cases = {
        {{"abc"}, "abc", 0, 0},
        {{std::string("a\xFF\xFF" "b", 4)}, "a\xFF" "b", 0, 0},
        {{std::string("a\xFF", 2), std::string("\xFF" "b", 2)}, "a\xFF" "b", 0, 0},
        {{std::string("\xFF\x00" "x", 3)}, "x", 1, 0},
        {{std::string("\xFF", 1), std::string("\x00", 1), "x"}, "x", 1, 0},
        {{std::string("a\xFF\x00\x00" "b", 5)}, "ab", 0, 1},
        {{std::string("\xFF" "q", 2)}, "\xFFq", 0, 0}, // cannot come from the driver: keep both
    };
    for (const auto &c : cases) {
        TComInputDecoder d;
        TComInputDecoder::Result r;
        for (const auto &part : c.reads)
            d.Feed(part.data(), part.size(), r);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.errorChars, c.errors);
        EXPECT_EQ(r.breaks, c.breaks);
    }
}

} // namespace
