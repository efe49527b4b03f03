#include "UnitKeloCANReceiver.h"
#include "CanAccessTestSupport.h"

#include "Classes.h"
#include "Dialogs.h"
#include "UnitKeloClLib.h"
#include "UnitKeloQ60Cl.h"
#include "UnitNorvSystem.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

QCoreApplication &App()
{
    static int argc = 1;
    static char name[] = "UnitKeloCANReceiverTest";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Pumps the GUI thread's queue until Pred holds or the time is up.
template <class P> bool PumpUntil(P Pred, std::chrono::milliseconds Limit = 5000ms)
{
    const auto until = Clock::now() + Limit;
    while (!Pred()) {
        if (Clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// ------------------------------------------------------------------ sent frames

// Every frame the send thread hands to the library, recorded before it goes on
// to the bus (or instead of it).
struct SentLog {
    std::mutex mu;
    std::vector<TCanKeloFrame> frames;
    decltype(CanDll.SendData) original = nullptr;
    bool passOn = false;
};
SentLog Sent;

// An analyzer played in the library's send entry: it gets the content of each
// VKX request (type, version, payload) and gives the content of its answer
// (nothing when empty), whose frames then arrive as the library's events do.
std::function<std::string(const std::string &Content)> AnalyzerPlay;

void QueueAnswerFrames(uint32_t Node, const std::string &Content)
{
    std::string stream(1, static_cast<char>(Content.size()));
    stream += Content;
    const int n = CanFramesForBytes(static_cast<int>(stream.size()));
    for (int k = 1; k <= n; ++k) {
        TCanKeloFrame f;
        f.Id = MakeCanId(113, 0, Node);
        uint8_t d[8] = {static_cast<uint8_t>(n << 4 | k)};
        const std::string part = stream.substr(7 * (k - 1), 7);
        std::memcpy(d + 1, part.data(), part.size());
        f.SetData(static_cast<int>(part.size() + 1), d);
        while (!CanDispatchBuffer->TryLock())
            std::this_thread::yield();
        CanDispatchBuffer->Put(FrameToEntry(f));
        CanDispatchBuffer->Unlock();
    }
}

int32_t RecordingSend(uint32_t Id, int32_t Extended, int32_t Len, const uint8_t *Data)
{
    TCanKeloFrame f;
    f.Id = Id;
    f.SetData(Len, Data);
    {
        std::lock_guard<std::mutex> g(Sent.mu);
        Sent.frames.push_back(f);
    }
    if (AnalyzerPlay && f.FunctionCode() == 112 && f.Length >= 2) {
        const std::string answer =
            AnalyzerPlay(std::string(reinterpret_cast<const char *>(f.Data.data()) + 2, std::min(f.Data[1], uint8_t(6))));
        if (!answer.empty())
            QueueAnswerFrames(f.NodeId(), answer);
    }
    return Sent.passOn && Sent.original ? Sent.original(Id, Extended, Len, Data) : 0;
}

std::vector<TCanKeloFrame> SentFrames()
{
    std::lock_guard<std::mutex> g(Sent.mu);
    return Sent.frames;
}

void ClearSent()
{
    std::lock_guard<std::mutex> g(Sent.mu);
    Sent.frames.clear();
}

bool WaitForSent(size_t N)
{
    return PumpUntil([&] { return SentFrames().size() >= N; });
}

std::string Bytes(const TCanKeloFrame &F)
{
    std::string s;
    char b[4];
    for (int i = 0; i < F.Length; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", F.Data[i]);
        s += b;
    }
    return s;
}

// The far side of the simulated bus: answers every frame of an even identifier
// with the same data under the identifier + 1, so that the test can make a
// sensor or an analyzer "say" a frame.
class Peer : public q60test::ChildProcess {
public:
    Peer() : ChildProcess(CAN_BUS_PEER, {"1", "11", "4"}) {}
    bool Ready()
    {
        std::string line;
        return ReadLine(line) && line == "READY";
    }
    // Makes the peer send (Code, Class, Node) with Data: the frame goes out
    // under Node - 1, which must be even.
    static bool Say(uint8_t Code, uint8_t Class, uint32_t Node, std::vector<uint8_t> Data)
    {
        TCanKeloFrame f;
        f.Id = MakeCanId(Code, Class, Node) - 1;
        f.SetData(static_cast<int>(Data.size()), Data.data());
        return PutCanSendFrame(f);
    }
};

// A function area of the CAN bus for the registry.
class TestFA : public TKeloFA {
public:
    using TKeloFA::TKeloFA;
};

class TestWindow : public TFormKeloFAWinPrototype {};

// The receiver with the per-area decoders replaced by counters.
class CountingReceiver : public TCanKeloReceiver {
public:
    std::atomic<int> cycleFrames{0}, byteFrames{0}, doorAnswers{0}, portStatus{0}, beeps{0};

protected:
    void DecodeCycleFrame(TKeloFA *, const TCanKeloFrame &, bool ByteValued) override
    {
        ++(ByteValued ? byteFrames : cycleFrames);
    }
    void HandleDoorAnswer(TKeloFA *, const TVkxOverCiAnswer &) override { ++doorAnswers; }
    void HandlePortStatus(TKeloFA *, const TCanKeloFrame &) override { ++portStatus; }
    void Beep() override { ++beeps; }
};

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        hub_ = UseFreshSimulatedCanBus("canrcv");
        ClearFARegistry();
        FAClassByBus[1] = KeloClassOf<TestFA>();
        AnalyzerPlay = nullptr;
        std::lock_guard<std::mutex> g(Sent.mu);
        Sent.frames.clear();
        Sent.passOn = false;
    }
    void TearDown() override
    {
        CloseCanInterface();
        ClearFARegistry();
        FinalizeKeloCANCl();
        DialogScript::Deactivate();
        ::unlink((hub_ + ".lock").c_str());
        // Queued hand-overs of this test must not run in the next one.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Opens CAN access with the receiver's dispatch routine and records what is sent.
    void Open(TCanKeloReceiver &R, bool PassOn)
    {
        ASSERT_EQ(OpenCanInterface(nullptr, false, [&R] { R.DispatchFrames(); }), 0);
        std::lock_guard<std::mutex> g(Sent.mu);
        Sent.original = CanDll.SendData;
        Sent.passOn = PassOn;
        CanDll.SendData = RecordingSend;
    }
    // Queues Entry into the dispatch ring as the receive thread does.
    static void Receive(uint8_t Code, uint8_t Class, uint32_t Node, std::vector<uint8_t> Data)
    {
        TCanKeloFrame f;
        f.Id = MakeCanId(Code, Class, Node);
        f.SetData(static_cast<int>(Data.size()), Data.data());
        while (!CanDispatchBuffer->TryLock())
            std::this_thread::yield();
        CanDispatchBuffer->Put(FrameToEntry(f));
        CanDispatchBuffer->Unlock();
    }

    std::string hub_;
};

// ------------------------------------------------------------------ requests

TEST_F(ReceiverTest, EveryRequestHasItsIdentifierAndBytes)
{
    Open(*CanReceiver, false);
    TCanKeloReceiver &r = *CanReceiver;
    r.AnalyzerNode = 0x40123;
    const uint8_t addr[8] = {8, 9, 10, 11, 12, 13, 14, 15};
    struct Case {
        std::function<bool()> Send;
        uint32_t Id;
        const char *Data;
    } cases[] = {
        {[&] { return r.SendModeFrameClass7(1); }, 0x04780000, "01"},
        {[&] { return r.SendModeFrameClass7(256); }, 0x04780000, "00"},   // only the low byte counts
        {[&] { return r.SendModeFrameClass6(0x12); }, 0x04700000, "01"},
        {[&] { return r.SendModeFrameClass5(0); }, 0x04680000, "00"},
        {[&] { return r.SendSensorQuery(0x21); }, 0x00880021, ""},
        {[&] { return r.SendAnalyzerQuery(); }, 0x00540123, ""},
        {[&] { return r.SendEepromBlockEnable(0x1F, 3); }, 0x1A08001F, "03"},
        {[&] { return r.SendEepromRead(0x1F, addr); }, 0x1908001F, "08 09 0A 0B 0C 0D 0E 0F"},
        {[&] { return r.SendPollFrame(); }, 0x12A80000, ""},
        {[&] { return r.SendVkxOverCi(std::string("F\x10", 2)); }, 0x1C140123, "11 02 46 10"},
        // Longer content is cut to its first 6 bytes.
        {[&] { return r.SendVkxOverCi("M\x11\x01\x02\x03\x04\x05"); }, 0x1C140123, "11 06 4D 11 01 02 03 04"},
    };
    for (const Case &c : cases)
        ASSERT_TRUE(c.Send());
    ASSERT_TRUE(WaitForSent(std::size(cases)));
    const auto got = SentFrames();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i].Id, cases[i].Id) << i;
        EXPECT_EQ(Bytes(got[i]), cases[i].Data) << i;
    }
}

TEST_F(ReceiverTest, RequestsFailWhenCanAccessIsNotRunning)
{
    TCanKeloReceiver &r = *CanReceiver;
    EXPECT_FALSE(r.SendModeFrameClass7(1));
    EXPECT_FALSE(r.SendSensorQuery(5));
    EXPECT_FALSE(r.SendVkxOverCi("I\x17"));
    EXPECT_FALSE(r.ReadSensorEepromFrames(5));
    EXPECT_FALSE(r.EnableAndReadSensorEeprom(5));
}

TEST_F(ReceiverTest, EepromReadSendsThirtyTwoFramesOfAscendingAddresses)
{
    Open(*CanReceiver, false);
    ASSERT_TRUE(CanReceiver->EnableAndReadSensorEeprom(0x20));
    ASSERT_TRUE(WaitForSent(33));
    const auto got = SentFrames();
    ASSERT_EQ(got.size(), 33u);
    EXPECT_EQ(got[0].Id, MakeCanId(104, 1, 0x20));
    EXPECT_EQ(Bytes(got[0]), "00");
    for (int i = 1; i <= 32; ++i) {
        EXPECT_EQ(got[i].Id, MakeCanId(100, 1, 0x20));
        ASSERT_EQ(got[i].Length, 8);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(got[i].Data[k], 8 * (i - 1) + k) << i;
    }
}

TEST_F(ReceiverTest, DeviceQueryOpensCanAccessAndNeedsADispatcher)
{
    int code = -1;
    // Opened here, but without anybody to take the frames.
    EXPECT_FALSE(CanReceiver->SendDeviceQuery(code, nullptr));
    EXPECT_EQ(code, CanNoDispatcher);
    EXPECT_TRUE(IsCanOpen());
    CloseCanInterface();

    // A library that cannot be opened: false and no code of its own.
    CanLibraryName = "NOSUCH.DLL";
    EXPECT_FALSE(CanReceiver->SendDeviceQuery(code, [] {}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(DialogScript::History().size(), 1u) << "the open shows its errors";
    CloseCanInterface();
    CanLibraryName = "CANUSB.DLL";

    CanReceiver->WaitIntervalMs = 200;
    EXPECT_TRUE(CanReceiver->SendDeviceQuery(code, [] { CanReceiver->DispatchFrames(); }));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(CanReceiver->IsWaiting()) << "the query starts the wait timer";
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(CanReceiver->IsWaiting()) << "its one tick stops it";
}

TEST_F(ReceiverTest, PollIsSkippedWhileTheDispatchRingIsTwoThirdsFull)
{
    // A dispatch routine that leaves the ring alone, so that it fills.
    ASSERT_EQ(OpenCanInterface(nullptr, false, [] { std::this_thread::sleep_for(1ms); }), 0);
    Sent.original = CanDll.SendData;
    CanDll.SendData = RecordingSend;
    for (int i = 0; i < 3960; ++i)   // 66 % of 6000
        Receive(9, 0, 1, {});
    EXPECT_TRUE(CanReceiver->SendPollFrame()) << "success all the same";
    ASSERT_TRUE(CanReceiver->SendModeFrameClass7(0));   // a marker behind it
    ASSERT_TRUE(WaitForSent(1));
    std::this_thread::sleep_for(20ms);
    const auto got = SentFrames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].FunctionCode(), CanFnShutUp);
}

TEST_F(ReceiverTest, PolledSensorIsAskedOnEveryEighthFirstPacket)
{
    Open(*CanReceiver, false);
    TCanKeloFrame first, later;
    first.SetData(1, std::array<uint8_t, 1>{0x31}.data());
    later.SetData(1, std::array<uint8_t, 1>{0x32}.data());
    TCanPollState polled, silent;
    polled.SetPollCount(2);
    silent.SetPollCount(-3);
    EXPECT_EQ(silent.PollCount, 0);
    std::vector<int> pollsAfter;
    for (int packet = 1; packet <= 17; ++packet) {
        CanReceiver->HandleStatusFrame(later, &polled);   // not a first packet: ignored
        CanReceiver->HandleStatusFrame(first, &silent);
        CanReceiver->HandleStatusFrame(first, &polled);
        CanReceiver->HandleStatusFrame(first, nullptr);
        // A marker behind this packet's frames: the ring keeps their order.
        ASSERT_TRUE(CanReceiver->SendSensorQuery(packet));
        ASSERT_TRUE(PumpUntil([&] {
            const auto got = SentFrames();
            return !got.empty() && got.back().Id == MakeCanId(CanFnSensorQuery, CanClassSensor, packet);
        }));
        int polls = 0;
        for (const TCanKeloFrame &f : SentFrames())
            polls += f.FunctionCode() == CanFnPoll;
        if (polls > static_cast<int>(pollsAfter.size()))
            pollsAfter.push_back(packet);
    }
    EXPECT_EQ(pollsAfter, (std::vector<int>{1, 9, 17}));
    EXPECT_TRUE(CanReceiver->PollSent);
    ResetCanPollState();
    EXPECT_FALSE(CanReceiver->PollSent);
}

// ------------------------------------------------------------------ waits

TEST_F(ReceiverTest, SearchAnswersCompleteTheWaitAndQueryTheDevices)
{
    Open(*CanReceiver, true);
    Peer peer;
    ASSERT_TRUE(peer.Ready());
    TCanKeloReceiver &r = *CanReceiver;
    r.WaitIntervalMs = 5000;
    TCanCodeSet codes, classes;
    for (int c : {64, 65, 66, 67, 82})
        codes.set(c);
    classes.set(0);
    r.SetExpectedFrames(codes, classes, 0);

    // A sensor answers the device query; a frame of class 2 is not for the PC.
    ASSERT_TRUE(Peer::Say(64, 2, 0x303, {1}));
    ASSERT_TRUE(Peer::Say(64, 0, 0x101, {1}));
    ASSERT_TRUE(PumpUntil([&] { return r.Expected == 5u; })) << r.Expected;
    // Its four further frames complete the wait.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Peer::Say(82, 0, 0x101, {static_cast<uint8_t>(i)}));
    const auto t0 = Clock::now();
    r.WaitForAnswers();
    EXPECT_LT(Clock::now() - t0, 4s) << "ends when done, not by the timer";
    EXPECT_TRUE(r.Done);
    EXPECT_FALSE(r.Waiting);
    EXPECT_EQ(r.Received, 5u);
    ASSERT_EQ(r.FrameCount(), 5);
    TCanKeloFrame f;
    ASSERT_TRUE(r.GetFrame(0, f));
    EXPECT_EQ(f.FunctionCode(), 64);
    EXPECT_EQ(f.NodeId(), 0x101u);
    // The dispatch thread asked the sensor at once.
    bool queried = false;
    for (const TCanKeloFrame &s : SentFrames())
        queried |= s.Id == MakeCanId(CanFnSensorQuery, CanClassSensor, 0x101);
    EXPECT_TRUE(queried);

    // An analyzer with 2 FAs and 6 sensors adds 2 + 2 + 24 to what is expected.
    r.SetExpectedFrames(codes, classes, 0);
    ASSERT_TRUE(Peer::Say(64, 0, 0x40201, {2}));
    ASSERT_TRUE(PumpUntil([&] { return r.AnalyzerNode == 0x40201u; }));
    ASSERT_TRUE(Peer::Say(65, 0, 0x40201, {2, 6}));
    ASSERT_TRUE(PumpUntil([&] { return r.Received == 2u; }));
    EXPECT_EQ(r.Expected, 28u);
    ASSERT_TRUE(PumpUntil([&] {
        for (const TCanKeloFrame &s : SentFrames())
            if (s.Id == MakeCanId(CanFnAnalyzerQuery, CanClassAnalyzer, 0x40201))
                return true;
        return false;
    }));
    r.WaitIntervalMs = 50;
    r.WaitForAnswers();
    EXPECT_FALSE(r.Done) << "ended by the timer";
    EXPECT_EQ(r.FrameCount(), 2);
    r.ClearFrames();
}

TEST_F(ReceiverTest, WaitEndsByTheTimerOrWhenTheProgramTerminates)
{
    Open(*CanReceiver, false);
    TCanKeloReceiver &r = *CanReceiver;
    r.WaitIntervalMs = 60;
    EXPECT_FALSE(r.ExpectDefault(0));
    EXPECT_TRUE(r.ExpectDefault(15));
    EXPECT_FALSE(r.ExpectDefault(16));
    auto t0 = Clock::now();
    r.WaitForAnswers();
    EXPECT_GE(Clock::now() - t0, 50ms);
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_FALSE(r.Done);
    EXPECT_FALSE(r.Waiting);

    r.WaitIntervalMs = 60000;
    r.ExpectDefault(1);
    std::thread stop([] {
        std::this_thread::sleep_for(30ms);
        AppTerminating = true;
    });
    t0 = Clock::now();
    r.WaitForAnswers();
    stop.join();
    EXPECT_LT(Clock::now() - t0, 5s);
    AppTerminating = false;
}

TEST_F(ReceiverTest, WaitEndsUnderSteadyBusTraffic)
{
    // Cycle data keeps coming faster than it is handled outside a wait. A sensor
    // answer taken just before the wait ends keeps the dispatch routine's batch
    // going past it, and that batch then does not end while the traffic lasts.
    Open(*CanReceiver, false);
    TCanKeloReceiver &r = *CanReceiver;
    std::atomic<int> handled{0};
    std::atomic<bool> slowHandler{false};
    r.SetEventHandlers(nullptr, nullptr, nullptr, nullptr, [&] {
        ++handled;
        std::this_thread::sleep_for(slowHandler ? 5ms : 1ms);
    });
    TCanCodeSet codes, classes;
    codes.set(64);
    classes.set(0);
    // The answer the feeder gives 30 ms in must come within the wait, however late a
    // loaded machine lets the feeder run.
    r.WaitIntervalMs = 40 + q60test::LoadedMachineReplyMs;
    r.SetExpectedFrames(codes, classes, 0);
    const auto t0 = Clock::now();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        bool answered = false;
        while (!stop && Clock::now() < t0 + 4s) {
            if (!answered && Clock::now() > t0 + 30ms) {
                Receive(64, 0, 0x101, {1});   // the dispatch routine queries the sensor and pauses
                answered = true;
            }
            for (int i = 0; i < 5; ++i)
                Receive(10, 1, 5, {1, 2});
            std::this_thread::sleep_for(1ms);
        }
    });
    r.WaitForAnswers();
    const auto took = Clock::now() - t0;
    std::this_thread::sleep_for(100ms);
    stop = true;
    feeder.join();
    EXPECT_LT(took, 3s) << "the wait lasted as long as the traffic (4 s)";
    EXPECT_EQ(r.Received, 1u);
    EXPECT_EQ(r.FrameCount(), 1) << "the frame taken during the wait is in the list";
    EXPECT_GT(handled, 10) << "the traffic went on to the handlers after the wait";
    r.ClearFrames();

    // A close does not wait for the backlog to be handled. The backlog is put
    // in at once behind a slow handler, so that its size does not hang on how
    // fast this machine ran the feeder above. What the handlers see during the
    // close is counted, not how long it took: a loaded machine may be slow to
    // wake the threads it ends, but only a close that waits hands them the backlog.
    slowHandler = true;
    for (int i = 0; i < 600; ++i)
        Receive(10, 1, 5, {1, 2});
    const int backlog = CanDispatchBuffer->Count();
    const int handledBefore = handled;
    CloseCanInterface();
    EXPECT_GT(backlog, 300);
    EXPECT_LT(handled - handledBefore, backlog / 2) << "the close waited for the backlog";
}

// ------------------------------------------------------------------ outside a wait

TEST_F(ReceiverTest, HandlersReplacedUnderTrafficAreNeverCalledAfterwards)
{
    // The main window drops its handlers when it goes while the dispatch thread is
    // handling bus frames: once the replacement returns, the old handler is neither
    // running nor called again (its captures may be gone).
    Open(*CanReceiver, false);
    TCanKeloReceiver &r = *CanReceiver;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            Receive(10, 1, 5, {1, 2});
            std::this_thread::sleep_for(200us);
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false};
        r.SetEventHandlers(nullptr, nullptr, nullptr, nullptr, [&] {
            inside = true;
            ++calls;
            std::this_thread::sleep_for(1ms);
            inside = false;
        });
        ASSERT_TRUE(PumpUntil([&] { return calls > 0; })) << "round " << round;
        r.SetEventHandlers(nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_FALSE(inside) << "round " << round << ": the old handler still ran";
        const int after = calls;
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(calls, after) << "round " << round << ": the old handler was called again";
    }
    stop = true;
    feeder.join();
    CloseCanInterface();
}

TEST_F(ReceiverTest, BusFramesReachTheWindowsByTheirMode)
{
    CountingReceiver r;
    int fa1Mode = 0;
    std::vector<int> done;
    int status = 0, noWindow = 0;
    r.SetEventHandlers([&](int Slot) -> uint8_t { return Slot == 31 ? fa1Mode : 1; },
                       nullptr, [&](int Slot) { done.push_back(Slot); },
                       [&](const TCanKeloFrame &) { ++status; }, [&] { ++noWindow; });
    TCanKeloFrame cycle10, cycle11, bytes9;
    cycle10.Id = MakeCanId(10, 1, 5);
    cycle11.Id = MakeCanId(11, 1, 5);
    bytes9.Id = MakeCanId(9, 1, 5);

    // No area with a window: only the no-window handler.
    r.HandleBusFrame(cycle10);
    EXPECT_EQ(noWindow, 1);
    EXPECT_EQ(status, 0);

    TKeloDevInfo info;
    info.Kind = 3;
    TestFA fa(info);
    TestWindow win;
    FARegistry[31] = &fa;
    r.HandleBusFrame(cycle10);
    EXPECT_EQ(noWindow, 2) << "an area without a window does not count";
    fa.Window = &win;

    struct Case {
        int Mode;
        bool Gets10, Gets11, Gets9;
    } cases[] = {{0, true, false, false}, {1, false, true, true}, {2, true, false, true}, {3, false, true, true}};
    for (const Case &c : cases) {
        fa1Mode = c.Mode;
        r.cycleFrames = 0;
        r.byteFrames = 0;
        done.clear();
        status = 0;
        r.HandleBusFrame(cycle10);
        EXPECT_EQ(r.cycleFrames, c.Gets10 ? 1 : 0) << c.Mode;
        r.HandleBusFrame(cycle11);
        EXPECT_EQ(r.cycleFrames, (c.Gets10 ? 1 : 0) + (c.Gets11 ? 1 : 0)) << c.Mode;
        r.HandleBusFrame(bytes9);
        EXPECT_EQ(r.byteFrames, c.Gets9 ? 1 : 0) << c.Mode;
        EXPECT_EQ(done.size(), size_t(c.Gets10 + c.Gets11 + c.Gets9)) << c.Mode;
        EXPECT_EQ(status, c.Mode == 1 ? 0 : 3) << "status handler only when a mode is not 1";
    }
    EXPECT_EQ(noWindow, 2);

    // A serial area with a window is none of the CAN bus's business.
    FAClassByBus[1] = nullptr;
    r.HandleBusFrame(cycle10);
    EXPECT_EQ(noWindow, 3);
    FARegistry[31] = nullptr;
    fa.Window = nullptr;
}

TEST_F(ReceiverTest, UnsolicitedVkxAnswersGoToTheDoorHandlingOrBeep)
{
    CountingReceiver r;
    r.AnalyzerNode = 0x40201;
    r.SetEventHandlers([](int) -> uint8_t { return 1; }, nullptr, nullptr, nullptr, nullptr);
    TKeloDevInfo info;
    TestFA fa(info);
    TestWindow win;
    fa.Window = &win;
    FARegistry[3] = &fa;
    auto answer = [&](std::vector<uint8_t> d) {
        TCanKeloFrame f;
        f.Id = MakeCanId(113, 0, 0x40201);
        f.SetData(static_cast<int>(d.size()), d.data());
        r.HandleBusFrame(f);
    };
    answer({0x11, 0x03, 'D', 0x10, 0x01});   // 'D' 1.0, one payload byte
    EXPECT_EQ(r.doorAnswers, 1);
    answer({0x11, 0x02, 'C', 0x30});
    EXPECT_EQ(r.doorAnswers, 2);
    answer({0x11, 0x02, 'V', 0x20});
    EXPECT_EQ(r.beeps, 1);
    answer({0x11, 0x05, 'D', 0x10});   // L does not fit: neither
    EXPECT_EQ(r.doorAnswers, 2);
    EXPECT_EQ(r.beeps, 1);

    // With two windows open, an answer of two frames is assembled once, not once per area.
    TestFA other(info);
    TestWindow win2;
    other.Window = &win2;
    FARegistry[7] = &other;
    answer({0x21, 0x09, 'D', 0x10, 1, 2, 3, 4});
    answer({0x22, 5, 6, 7});
    EXPECT_EQ(r.doorAnswers, 4);
    EXPECT_EQ(r.beeps, 1);
    FARegistry[7] = nullptr;
    other.Window = nullptr;
    FARegistry[3] = nullptr;
    fa.Window = nullptr;
}

TEST_F(ReceiverTest, DispatchThreadHandsPeerFramesToTheGuiThread)
{
    // The main window's handlers run on the dispatch thread and pass their work on.
    CountingReceiver r;
    Open(r, true);
    Peer peer;
    ASSERT_TRUE(peer.Ready());
    TKeloDevInfo info;
    TestFA fa(info);
    TestWindow win;
    fa.Window = &win;
    FARegistry[0] = &fa;
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<int> onGui{0}, elsewhere{0};
    r.SetEventHandlers([](int) -> uint8_t { return 0; }, nullptr,
                       [&](int) {
                           if (std::this_thread::get_id() != gui)
                               ++elsewhere;
                           PostToGuiThread([&] { onGui += std::this_thread::get_id() == gui; });
                       },
                       nullptr, nullptr);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Peer::Say(10, 1, 0x21, {static_cast<uint8_t>(i)}));
    // Dropped outside a wait: a search answer and an unknown code.
    ASSERT_TRUE(Peer::Say(64, 0, 0x21, {1}));
    ASSERT_TRUE(Peer::Say(50, 0, 0x21, {1}));
    EXPECT_TRUE(PumpUntil([&] { return onGui == 20; })) << onGui;
    EXPECT_EQ(elsewhere, 20) << "the handler itself ran on the dispatch thread";
    EXPECT_EQ(r.cycleFrames, 20);
    EXPECT_EQ(r.FrameCount(), 0) << "outside a wait the list stays empty";
    CloseCanInterface();
    FARegistry[0] = nullptr;
    fa.Window = nullptr;
}

TEST_F(ReceiverTest, WorkPostedForAWindowThatClosesBeforeItsTurnIsDropped)
{
    // The device list posts work on itself from the dispatch thread; it may close before the
    // work's turn comes (a program ending, a test's next window). Its work must not run then.
    auto closing = std::make_unique<QObject>();
    auto open = std::make_unique<QObject>();
    std::atomic<int> ran{0};
    std::thread([&, c = closing.get(), o = open.get()] {
        PostToGuiThread(c, [&] { ran += 1; });
        PostToGuiThread(o, [&] { ran += 10; });
    }).join();
    closing.reset();
    // Posted in this order, the closed window's work would have run before the open one's.
    EXPECT_TRUE(PumpUntil([&] { return ran >= 10; })) << ran;
    EXPECT_EQ(ran, 10);
}

// ------------------------------------------------------------------ VKX answers

TEST_F(ReceiverTest, VkxAnswerIsAssembledFromItsFrames)
{
    TCanKeloReceiver r;
    r.AnalyzerNode = 0x40201;
    auto frame = [&](std::vector<uint8_t> d, uint8_t Code = 113, uint8_t Class = 0, uint32_t Node = 0x40201) {
        TCanKeloFrame f;
        f.Id = MakeCanId(Code, Class, Node);
        f.SetData(static_cast<int>(d.size()), d.data());
        return f;
    };
    // A 12-byte 'I' 1.7 payload: L = 14, three frames.
    bool complete = true;
    EXPECT_TRUE(r.AssembleVkxAnswer(frame({0x31, 14, 'I', 0x17, 1, 2, 3, 4}), complete));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(r.AssembleVkxAnswer(frame({0x32, 5, 6, 7, 8, 9, 10, 11}), complete));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(r.AssembleVkxAnswer(frame({0x33, 12}), complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(r.VkxAnswer.Type, 'I');
    EXPECT_EQ(r.VkxAnswer.Version, 0x17);
    EXPECT_EQ(r.VkxAnswer.Payload, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C"));

    struct Case {
        TCanKeloFrame F;
        const char *Why;
    } bad[] = {
        {frame({0x11, 2, 'F'}, 112), "a request"},
        {frame({0x11, 2, 'F'}, 113, 1), "not to the PC"},
        {frame({0x11, 2, 'F'}, 113, 0, 0x40202), "another analyzer"},
        {frame({0x11}), "too short"},
        {frame({0x10, 2, 'F', 0x10}), "index 0"},
        {frame({0x13, 2, 'F', 0x10}), "index above the count"},
        {frame({0x11, 5, 'F', 0x10}), "L does not fit the payload"},
    };
    for (const Case &c : bad)
        EXPECT_FALSE(r.AssembleVkxAnswer(c.F, complete)) << c.Why;
}

// ------------------------------------------------------------------ VKX exchanges

class TestAna : public TKeloQ60, public TCanAnalyzerVkx {
public:
    using TKeloQ60::TKeloQ60;
};

class TestSen : public TKeloSenQ60, public TCanSensorState {
public:
    using TKeloSenQ60::TKeloSenQ60;
};

std::string U32(uint32_t V)
{
    return {char(V), char(V >> 8), char(V >> 16), char(V >> 24)};
}

std::string Padded(const std::string &Text, size_t N)
{
    std::string s = Text;
    s.resize(N, '\0');
    return s;
}

class VkxTest : public ReceiverTest {
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        Open(*CanReceiver, false);
        CanReceiver->AnalyzerNode = 0x40201;
        CanReceiver->WaitIntervalMs = 2000;
        CanReceiver->FoundAnalyzer = &ana;
    }
    void TearDown() override
    {
        CloseCanInterface();
        CanReceiver->FoundAnalyzer = nullptr;
        ReceiverTest::TearDown();
    }
    std::vector<std::string> SentContents()
    {
        std::vector<std::string> out;
        for (const TCanKeloFrame &f : SentFrames())
            if (f.FunctionCode() == 112)
                out.push_back(Bytes(f));
        return out;
    }

    TestAna ana{TKeloDevInfo{}};
    bool failed = false;
    std::string text;
};

TEST_F(VkxTest, FeatureFlagsAreReadAndTheWantedBitsSetUnderTheMask)
{
    ana.WantedFeatureFlags = 0x3;
    ana.WantedFeatureMask = 0x10001;   // only the low half counts
    std::atomic<uint32_t> flags{0x10};
    AnalyzerPlay = [&](const std::string &c) -> std::string {
        if (c.size() == 6 && c[0] == 'F')
            flags = static_cast<uint8_t>(c[2]) | static_cast<uint8_t>(c[3]) << 8;
        return std::string("F\x10", 2) + U32(flags);
    };
    EXPECT_TRUE(CanReceiver->QueryAnalyzerFeatureFlags(failed, text)) << text;
    EXPECT_FALSE(failed);
    EXPECT_EQ(SentContents(), (std::vector<std::string>{"11 02 46 10", "11 06 46 10 11 00 00 00"}));
    EXPECT_EQ(ana.FeatureFlags, 0x11u);
    EXPECT_TRUE(CanReceiver->DoorStateReports);

    // Nothing more to change: one exchange only.
    ClearSent();
    EXPECT_TRUE(CanReceiver->QueryAnalyzerFeatureFlags(failed, text));
    EXPECT_EQ(SentContents().size(), 1u);

    // A payload that is not four bytes.
    AnalyzerPlay = [](const std::string &) { return std::string("F\x10\x01", 3); };
    EXPECT_FALSE(CanReceiver->QueryAnalyzerFeatureFlags(failed, text));
    EXPECT_TRUE(failed);
    EXPECT_EQ(text, "Invalid payload of VKX-over-CI message found.");

    // No answer: false when the timer ends the wait, without a text.
    AnalyzerPlay = [](const std::string &) { return std::string(); };
    CanReceiver->WaitIntervalMs = 50;
    EXPECT_FALSE(CanReceiver->QueryAnalyzerFeatureFlags(failed, text));
    EXPECT_FALSE(failed);
    EXPECT_EQ(text, "");
}

TEST_F(VkxTest, IdentificationReachesTheAnalyzerAndItsDirectlyFoundSensors)
{
    ana.SensorCount = 2;
    TestSen s1{TKeloDevInfo{}}, s2{TKeloDevInfo{}}, reported{TKeloDevInfo{}};
    s1.AnalyzerSensorIndex = 1;
    s2.AnalyzerSensorIndex = 2;
    reported.AnalyzerSensorIndex = 2;
    TCanKeloReceiver &r = *CanReceiver;
    r.DeviceTable.SetRowCount(4);
    r.DeviceTable[0].Object = &reported;   // reported by the analyzer: long key
    r.DeviceTable[0].Cells[9] = r.DeviceKey(0, 0x40201, 0, 0x123);
    r.DeviceTable[1].Object = &s2;
    r.DeviceTable[1].Cells[9] = r.DeviceKey(0, 0x123);
    r.DeviceTable[2].Object = &s1;
    r.DeviceTable[2].Cells[9] = r.DeviceKey(0, 0x124);
    r.RegisteredCount = 3;
    AnalyzerPlay = [](const std::string &c) -> std::string {
        if (c == "I\x17")
            return std::string("I\x17\x07\x01\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00", 14);
        if (c.size() == 3 && c[0] == 'I' && c[1] == 0x18)
            return std::string("I\x18") + c[2] + Padded("RNGE7.0" + std::to_string(int(c[2])), 17) +
                   Padded("ID" + std::to_string(int(c[2])), 9) + Padded("FW", 9) + std::string(8, '\x05');
        if (c[0] == 'F')
            return std::string("F\x10", 2) + U32(0);
        return {};
    };
    EXPECT_TRUE(r.QueryAnalyzerIdentification(failed, text)) << text;
    EXPECT_EQ(ana.Identification17.Count, 7);
    EXPECT_EQ(ana.Identification17.Flags[2], 1);
    EXPECT_EQ(s1.TypeName.str(), "RNGE7.01");
    EXPECT_EQ(s2.TypeName.str(), "RNGE7.02");
    EXPECT_EQ(s2.FirmwareText.str(), "FW");
    EXPECT_EQ(reported.TypeName.str(), "") << "a reported sensor is not taken";
    const auto sent = SentContents();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "11 02 49 17");
    EXPECT_EQ(sent[1], "11 03 49 18 01");
    EXPECT_EQ(sent[2], "11 03 49 18 02");
    EXPECT_FALSE(r.DoorStateReports);

    // With 16 sensors the wait expects 115 frames.
    ana.SensorCount = 16;
    r.WaitIntervalMs = 50;
    AnalyzerPlay = nullptr;
    EXPECT_FALSE(r.QueryAnalyzerIdentification(failed, text));
    EXPECT_EQ(r.Expected, 115u);
}

TEST_F(VkxTest, MemoryIsReadInPiecesOfNinetyEightBytes)
{
    auto memory = [](uint32_t A) { return static_cast<char>(A * 7 + (A >> 8)); };
    std::atomic<int> reads{0};
    AnalyzerPlay = [&](const std::string &c) -> std::string {
        if (c.size() != 6 || c[0] != 'M')
            return {};
        ++reads;
        const uint32_t a = uint8_t(c[2]) | uint8_t(c[3]) << 8 | uint8_t(c[4]) << 16;
        std::string ans = std::string("M\x11", 2) + c.substr(2, 4);
        for (int i = 0; i < uint8_t(c[5]); ++i)
            ans += memory(a + i);
        return ans;
    };
    std::vector<uint8_t> buf(2048);
    ASSERT_TRUE(CanReceiver->ReadMemoryBlockOverCi(0x12340, 2048, buf.data(), failed, text)) << text;
    EXPECT_EQ(reads, 21);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(buf[i], uint8_t(memory(0x12340 + i))) << i;
    EXPECT_EQ(CanReceiver->Expected, 14u) << "the last read of 88 bytes";

    // 98 bytes expect 15 frames; 99 are refused before anything is sent.
    ASSERT_TRUE(CanReceiver->ReadMemoryOverCi(0, 98, buf.data(), failed, text));
    EXPECT_EQ(CanReceiver->Expected, 15u);
    ClearSent();
    EXPECT_FALSE(CanReceiver->ReadMemoryOverCi(0, 99, buf.data(), failed, text));
    EXPECT_EQ(text, "Count of expected CAN response frames for VKX-over-CI query invalid.");
    EXPECT_FALSE(CanReceiver->Waiting) << "no wait is left open";
    EXPECT_FALSE(CanReceiver->ReadMemoryOverCi(0x100000, 8, buf.data(), failed, text));
    EXPECT_EQ(text, "VKX-over-CI query frame not sended.");
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(SentFrames().empty());

    // An answer for another address.
    AnalyzerPlay = [](const std::string &) { return std::string("M\x11\x00\x00\x00\x01\x2A", 7); };
    EXPECT_FALSE(CanReceiver->ReadMemoryOverCi(0x10, 1, buf.data(), failed, text));
    EXPECT_TRUE(failed);
    EXPECT_EQ(text, "Response to VKX-over-CI memory query invalid.");
}

TEST_F(VkxTest, AForeignOrBrokenFrameFailsTheWait)
{
    // A 'F' answer whose L claims more than it carries.
    AnalyzerPlay = [](const std::string &) { return std::string(); };
    CanReceiver->ExpectDefault(1);
    ASSERT_TRUE(CanReceiver->SendFeatureFlagsQuery());
    Receive(113, 0, 0x40201, {0x11, 0x09, 'F', 0x10, 1, 2, 3, 4});
    EXPECT_FALSE(CanReceiver->WaitForVkxOverCiAnswer(failed, text));
    EXPECT_TRUE(failed);
    EXPECT_EQ(text, "Unexpected CAN message 1C440201:08[11,09,46,10,01,02,03,04] received while waiting for "
                    "VKX-over-CI message.");

    // Nothing is sent for FA 0; 'D' 1.0 for another.
    EXPECT_FALSE(CanReceiver->SendDoorDataRequest(0));
    ASSERT_TRUE(CanReceiver->SendDoorDataRequest(3));
    ASSERT_TRUE(WaitForSent(2));
    EXPECT_EQ(SentContents().back(), "11 03 44 10 03");
}

// ------------------------------------------------------------------ table

TEST_F(ReceiverTest, DeviceKeysAndTheTableOfASearch)
{
    TCanKeloReceiver &r = *CanReceiver;
    EXPECT_EQ(r.DeviceTable.RowCount(), 1);
    EXPECT_EQ(r.DeviceKey(0, 0x40201), "00 04 02 01");
    EXPECT_EQ(r.DeviceKey(0, 0x40201, 3), "00 04 02 01 03");
    EXPECT_EQ(r.DeviceKey(0, 0x40201, 0, 0x123).size(), 23u);
    EXPECT_EQ(r.DeviceKey(-1, 5), "undefined");

    TKeloDevInfo info;
    TestFA a(info), b(info);
    r.DeviceTable.SetRowCount(3);
    r.DeviceTable[0].Cells[0] = "01";
    r.DeviceTable[0].Object = &a;
    r.DeviceTable[1].Cells[0] = "02";
    r.DeviceTable[1].Object = &b;
    r.RegisteredCount = 2;
    TCanDeviceTable grid;
    grid[0].Cells[1] = "serial";
    grid.SetRowCount(2);
    EXPECT_EQ(r.CopyDeviceRows(grid), nullptr);
    ASSERT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid[0].Cells[1], "serial");
    EXPECT_EQ(grid[1].Cells[0], "01");
    EXPECT_EQ(grid[2].Object, &b);
    EXPECT_EQ(grid[3].Object, nullptr) << "an empty last row";

    r.DeviceTable[1].Cells[9] = "00 00 01 23";
    TStringList list;
    list.Add("old");
    r.CopyDevicesToList(list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], "00 00 01 23");
    EXPECT_EQ(list.Objects(1), static_cast<TKeloDevice *>(&b));

    r.ClearMonitor();
    EXPECT_EQ(r.DeviceTable.RowCount(), 1);
    EXPECT_EQ(r.DeviceTable[0].Object, nullptr);
    EXPECT_EQ(r.RegisteredCount, 0);
}

}  // namespace
