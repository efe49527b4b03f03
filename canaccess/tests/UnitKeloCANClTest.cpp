#include "UnitKeloCANCl.h"
#include "CanAccessTestSupport.h"

#include "Classes.h"
#include "Dialogs.h"
#include "UnitNorvSystem.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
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

// ------------------------------------------------------------------ rings

class RingTest : public ::testing::Test {
protected:
    // One slot more than the capacity handed to the ring; the other rings here keep the same
    // relation (4 slots for 3 entries). Change both numbers together.
    CanFrameEntry store[1001];
    // The ring gets the address of this pointer, not an event, so a test can attach one after the
    // ring is built. While it is null, puts signal nobody.
    TCanEvent *event = nullptr;
    TCANBufferClass ring{store, 1000, &event};

    // The Id carries the sequence number the tests compare. The data byte holds only its low 8
    // bits, so Id 256 gives 0.
    static CanFrameEntry Entry(uint32_t Id)
    {
        CanFrameEntry e;
        e.Id = Id;
        e.Length = 1;
        e.Data[0] = static_cast<uint8_t>(Id);
        return e;
    }
};

// Checks the boundary from both sides: the put number 1000 still finds room, the next would not,
// and taking a single entry, the oldest, makes room again.
TEST_F(RingTest, HoldsCapacityEntriesAndNoMore)
{
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(ring.NotFull()) << i;
        ring.Put(Entry(i));
    }
    EXPECT_FALSE(ring.NotFull());
    EXPECT_EQ(ring.Count(), 1000);
    EXPECT_EQ(ring.FillPercent(), 100);
    CanFrameEntry e;
    ring.Get(e);
    EXPECT_EQ(e.Id, 0u);
    EXPECT_TRUE(ring.NotFull());
}

TEST_F(RingTest, CountAndFillAcrossTheWrap)
{
    // Move both indices near the end, then fill across it.
    CanFrameEntry e;
    // Each put is taken out at once, so the ring stays empty while its indices advance by 990. The
    // 660 entries that follow cannot fit in the rest of the 1001 slots and must continue at the
    // front; 660 of 1000 is the 66 % expected below.
    for (int i = 0; i < 990; ++i) {
        ring.Put(Entry(i));
        ring.Get(e);
    }
    for (int i = 0; i < 660; ++i)
        ring.Put(Entry(1000 + i));
    EXPECT_EQ(ring.Count(), 660);
    EXPECT_EQ(ring.FillPercent(), 66);
    for (int i = 0; i < 660; ++i) {
        ASSERT_FALSE(ring.IsEmpty());
        ring.Get(e);
        ASSERT_EQ(e.Id, 1000u + i) << "order kept across the wrap";
    }
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.Count(), 0);
}

TEST_F(RingTest, PutSignalsTheEventTheRingRefersTo)
{
    TCanEvent ev(true);
    // Takes effect although the ring already exists, because the ring looks the event up through
    // the pointer's address. The event is a local, so nothing may put into the ring after this
    // test body.
    event = &ev;
    EXPECT_FALSE(ev.WaitFor(0));
    ring.Put(Entry(1));
    EXPECT_TRUE(ev.WaitFor(0));
    EXPECT_TRUE(ev.WaitFor(0)) << "manual reset: stays set";
    ev.ResetEvent();
    EXPECT_FALSE(ev.WaitFor(0));
}

TEST_F(RingTest, TryLockIsExclusiveAndClearLeavesAHeldLockAlone)
{
    ring.Put(Entry(1));
    ring.Put(Entry(2));
    ASSERT_TRUE(ring.TryLock());
    EXPECT_FALSE(ring.TryLock());
    // Clearing while the lock is held must drop the entries and nothing else. If it also freed the
    // lock, a second thread could enter while the first is still putting.
    ring.Clear();
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_FALSE(ring.TryLock()) << "the producer's lock was taken away by Clear";
    ring.Unlock();
    EXPECT_TRUE(ring.TryLock());
    ring.Unlock();
    ring.Put(Entry(3));
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0);
    // The opposite case: clearing an unlocked ring must not leave it locked.
    EXPECT_TRUE(ring.TryLock());
}

TEST(CanEventTest, AutoResetReleasesOneWait)
{
    TCanEvent ev(false);
    ev.SetEvent();
    EXPECT_TRUE(ev.WaitFor(0));
    EXPECT_FALSE(ev.WaitFor(0));
    // The handle is a plain function with a context pointer, the form in which an adapter library
    // can signal. It is called from another thread here, and the join keeps the event alive until
    // that call is over.
    const CanAdapterEvent h = ev.AdapterHandle();
    std::thread t([h] { h.Signal(h.Context); });
    EXPECT_TRUE(ev.WaitFor(5000));
    t.join();
}

TEST(CanChipTimingTest, BitRatesGiveTheirChipValues)
{
    // The first number halves as the rate doubles: 4, 2, 1 for 125, 250 and 500. For 1000 the bit
    // itself gets shorter, from 1+11+4 = 16 units to 1+5+2 = 8. The rates 800 and 0 have no entry
    // of their own and get the values of 500.
    struct Case {
        int Rate;
        TCanChipTiming Want;
    } cases[] = {{125, {4, 1, 11, 4, 0}}, {250, {2, 1, 11, 4, 0}}, {500, {1, 1, 11, 4, 0}},
                 {1000, {1, 1, 5, 2, 0}}, {800, {1, 1, 11, 4, 0}}, {0, {1, 1, 11, 4, 0}}};
    for (const Case &c : cases) {
        const TCanChipTiming t = CanChipTimingOf(c.Rate);
        // A byte compare covers all fields at once, but holds only while the structure has no
        // padding.
        EXPECT_EQ(std::memcmp(&t, &c.Want, sizeof(t)), 0) << c.Rate;
        // Only these rates survive the way back from timing to bit rate; 800 and 0 would come back
        // as 500000.
        if (c.Rate == 125 || c.Rate == 250 || c.Rate == 500 || c.Rate == 1000) {
            EXPECT_EQ(CanBitRateOfTiming(t.Prescaler, t.Segment1, t.Segment2), c.Rate * 1000);
        }
    }
}

// ------------------------------------------------------------------ reading

// A library read entry that hands out scripted records.
struct FakeRead {
    // Becomes the return value of the read call; the other two fields are written into the record.
    int32_t Kind;
    int32_t Length;
    int32_t Lost;
};
// Global because the library entry is a plain function pointer and cannot carry a context. There
// is no lock: only the test's thread may read frames while a script is set.
std::vector<FakeRead> FakeReads;

int32_t FakeReadAc(void *Rec)
{
    if (FakeReads.empty())
        return 0;
    const FakeRead f = FakeReads.front();
    // Removing the record makes the remaining count show whether the library was asked, which the
    // full-ring test relies on.
    FakeReads.erase(FakeReads.begin());
    auto *r = static_cast<uint8_t *>(Rec);
    const uint32_t id = 0x04812345;
    std::memcpy(r + CanRecIdentifier, &id, 4);
    std::memcpy(r + CanRecDataLength, &f.Length, 4);
    std::memcpy(r + CanRecLostCount, &f.Lost, 4);
    // All 8 bytes are filled whatever the length says, so a test can see that the data is copied
    // whole: byte 7 is A7 even for a length of 0.
    for (int i = 0; i < 8; ++i)
        r[CanRecData + i] = static_cast<uint8_t>(0xA0 + i);
    return f.Kind;
}

// ReadCanFrames on a ring of its own, without threads or a library.
class ReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = CanDll;
        CanDll.ReadAc = FakeReadAc;
        CanDispatchBuffer = &ring;
        // Without this flag ReadCanFrames returns CanReadNotRunning before it takes anything from
        // the script.
        CanRunning = true;
    }
    void TearDown() override
    {
        CanRunning = false;
        // The ring is a member of the fixture, so the global pointer must be gone before the
        // fixture is destroyed.
        CanDispatchBuffer = nullptr;
        CanDll = saved_;
        FakeReads.clear();
    }
    // Ends the retry of a read that finds no room, as closing CAN access does.
    int ReadWhileStopping()
    {
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            CanRunning = false;
        });
        // The result names what blocked the last attempt, a full or a locked ring, and not the
        // stop itself. CanRunning is false afterwards; a test that goes on reading must set it
        // again.
        const int r = ReadCanFrames();
        stopper.join();
        return r;
    }

    CanFrameEntry store[4];
    TCANBufferClass ring{store, 3, nullptr};
    TCanDllFunctions saved_;
};

TEST_F(ReadTest, EveryEventIsQueuedWithItsKindAndLostMessagesAreReported)
{
    struct Case {
        FakeRead Read;
        int Result;
        uint8_t Length;
    } cases[] = {
        {{9, 8, 0}, 9, 8},
        {{9, 2, 3}, CanMessagesLost, 2},   // queued all the same
        {{1, 0, 1}, CanMessagesLost, 0},
        {{15, 0, 5}, 15, 0},               // error frames: the lost count is not looked at
        {{9, 12, 0}, 9, 8},                // a length beyond 8 is cut
        {{9, -1, 0}, 9, 0},
    };
    // One record per round, taken out again before the next. For {9, 2, 3} the call reports
    // CanMessagesLost while the queued entry keeps kind 9 and length 2, so the loss shows only in
    // the result.
    for (const Case &c : cases) {
        FakeReads = {c.Read};
        EXPECT_EQ(ReadCanFrames(), c.Result) << c.Read.Kind << "/" << c.Read.Lost;
        ASSERT_EQ(ring.Count(), 1);
        CanFrameEntry e;
        ring.Get(e);
        EXPECT_EQ(e.EventCode, c.Read.Kind);
        EXPECT_EQ(e.Id, 0x04812345u);
        EXPECT_EQ(e.Length, c.Length);
        EXPECT_EQ(e.Data[7], 0xA7);
    }
    EXPECT_EQ(ReadCanFrames(), 0) << "nothing waiting";
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_TRUE(ring.TryLock()) << "the lock is released after a read";
}

TEST_F(ReadTest, FullRingOrHeldLockLeavesTheEventInTheLibrary)
{
    for (int i = 0; i < 3; ++i)
        ring.Put(CanFrameEntry{});
    FakeReads = {{9, 1, 0}};
    EXPECT_EQ(ReadWhileStopping(), CanDispatchRingFull);
    EXPECT_EQ(FakeReads.size(), 1u) << "the library was read although there was no room";
    // This check also takes the lock, which the second half of the test needs held.
    EXPECT_TRUE(ring.TryLock()) << "the lock is released";

    ring.Clear();   // the lock is held here, so only the contents go
    CanRunning = true;
    EXPECT_EQ(ReadWhileStopping(), CanDispatchRingLocked);
    EXPECT_EQ(FakeReads.size(), 1u);
    ring.Unlock();
    // With the flag down, the read and both send calls must refuse at once, each with its own
    // result.
    CanRunning = false;
    EXPECT_EQ(ReadCanFrames(), CanReadNotRunning);
    EXPECT_EQ(SendNextCanFrame(), CanSendNotRunning);
    EXPECT_FALSE(PutCanSendFrame(TCanKeloFrame{}));
}

// PutCanSendFrame on a send ring of its own, without threads.
TEST(SendRingTest, GuiThreadPumpsWhileItWaitsForRoom)
{
    int argc = 1;
    char name[] = "UnitKeloCANClTest";
    char *argv[] = {name, nullptr};
    // Makes this thread the GUI thread, whose waits run events. Qt keeps references to argc and
    // argv, so both are declared before the application and outlive it.
    QCoreApplication app(argc, argv);
    CanFrameEntry store[4];
    TCANBufferClass ring(store, 3, nullptr);
    CanSendBuffer = &ring;
    CanRunning = true;
    TCanKeloFrame f;
    for (int i = 0; i < 3; ++i) {
        f.Id = i;
        ASSERT_TRUE(PutCanSendFrame(f));
    }
    // Room is made by something the GUI thread runs while it waits.
    CanFrameEntry first;
    // A timer of 0 ms fires only once events are processed, and the first place that does so is
    // the wait inside the next put. The put can succeed only if it pumps.
    QTimer::singleShot(0, [&] { ring.Get(first); });
    f.Id = 3;
    EXPECT_TRUE(PutCanSendFrame(f));
    EXPECT_EQ(first.Id, 0u);
    EXPECT_EQ(ring.Count(), 3);
    f.Id = 4;
    // The ring now holds 1, 2 and 3 and no timer is left, so the wait runs out. Frame 4 must be
    // dropped without disturbing the three, as the loop at the end confirms.
    EXPECT_FALSE(PutCanSendFrame(f)) << "nobody makes room";
    // Starts as true so that the false expected below can only come from the call.
    bool other = true;
    std::thread([&] { other = PutCanSendFrame(f); }).join();
    EXPECT_FALSE(other);
    CanFrameEntry e;
    for (uint32_t want : {1u, 2u, 3u}) {
        ring.Get(e);
        EXPECT_EQ(e.Id, want);
    }
    // There is no fixture here to restore the globals, and the ring is a local that ends with this
    // test.
    CanRunning = false;
    CanSendBuffer = nullptr;
}

// ------------------------------------------------------------------ lifecycle

class CanAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hub_ = UseFreshSimulatedCanBus("cancl");
    }
    void TearDown() override
    {
        // Runs also after tests that have closed already, which is allowed: a second close finds
        // nothing to release. It comes before the finalising call so that no thread is still using
        // what that call removes.
        CloseCanInterface();
        FinalizeKeloCANCl();
        DialogScript::Deactivate();
        ::unsetenv("Q60_CAN_FAIL");
        ::unlink((hub_ + ".lock").c_str());
    }

    std::string hub_;
};

TEST_F(CanAccessTest, OpensStepByStepAndLogsEachStep)
{
    TStringList log;
    int dispatched = 0;
    ASSERT_EQ(OpenCanInterface(&log, false, [&] { ++dispatched; }), 0);
    EXPECT_TRUE(IsCanOpen());
    EXPECT_TRUE(CanBoardOpen);
    const std::vector<std::string> want = {
        "Setup Softing CANusb:", "Initialization ok:  DPRAM-Size=0", "Board reset ok:", "Chip reset ok:",
        "CAN-initialize-chip  Ok.", "CAN-initialize-chip2  Ok.", "CAN-set-mode  Ok.", "CAN-set-mode2  Ok.",
        "CAN-set-output-control  Ok.", "CAN-set-output-control2  Ok.", "CAN-set-acceptance  Ok.",
        "CAN-set-acceptance2  Ok.", "CAN-set-interrupt-event  Ok.", "CAN-enable-fifo  Ok.",
        "CAN-enable-error-frame-detection  Ok.", "CAN-start-chip  Ok.", "Softing CANusb:  Ok / Active."};
    // Stops the test on a wrong count, since the loop below indexes the expected list by the log's
    // own length.
    ASSERT_EQ(log.Count(), static_cast<int>(want.size()));
    for (int i = 0; i < log.Count(); ++i)
        EXPECT_EQ(log[i], want[i]) << i;

    // A second open changes nothing, not even the dispatch method.
    TStringList log2;
    int second = 0;
    EXPECT_EQ(OpenCanInterface(&log2, false, [&] { ++second; }), 0);
    EXPECT_EQ(log2.Count(), 0);
    ASSERT_TRUE(OnCanDispatch);
    // Calls the installed routine directly to see which one it is: the first counter goes to 1 and
    // the second stays 0. It also shows that the dispatch thread had not called it before, as no
    // frame had arrived.
    OnCanDispatch();
    EXPECT_EQ(dispatched, 1);
    EXPECT_EQ(second, 0);

    CloseCanInterface();
    EXPECT_FALSE(IsCanOpen());
    EXPECT_FALSE(CanBoardOpen);
    EXPECT_EQ(CanDispatchBuffer, nullptr);
    EXPECT_FALSE(OnCanDispatch);
    CloseCanInterface();   // twice: nothing left to release
}

TEST_F(CanAccessTest, AdapterDescriptionFollowsTheLibraryName)
{
    struct Case {
        const char *Name;
        const char *Description;
    } cases[] = {{"canacpci.dll", "Softing CAN-ACx-PCI"}, {"CANUSB.DLL", "Softing CANusb"}};
    for (const Case &c : cases) {
        CanLibraryName = c.Name;
        TStringList log;
        EXPECT_EQ(OpenCanInterface(&log, false, nullptr), 0) << c.Name;
        EXPECT_EQ(CanAdapterDescription, c.Description);
        EXPECT_EQ(log[0], std::string("Setup ") + c.Description + ":");
        CloseCanInterface();
    }
}

TEST_F(CanAccessTest, MissingLibraryOrEntryPoint)
{
    CanLibraryName = "NOSUCH.DLL";
    TStringList log;
    // A failed open still logs three lines: the set-up heading, the reason and the closing state.
    // With no known library name the description falls back to the plain "Softing CAN".
    EXPECT_EQ(OpenCanInterface(&log, false, nullptr), CanOpenNoLibrary);
    EXPECT_EQ(CanAdapterDescription, "Softing CAN");
    ASSERT_EQ(log.Count(), 3);
    EXPECT_EQ(log[1], "No DLL handle / File not available (NOSUCH.DLL)");
    EXPECT_EQ(log[2], "Softing CAN:  Error / Not active.");
    EXPECT_FALSE(CanBoardOpen);
    CloseCanInterface();

    // This library exports only the board initialisation, which would report success. The open
    // must notice the missing entries before calling it, hence CanBoardOpen stays false.
    CanLibraryName = "CANPARTIAL.DLL";
    CanLibraryFolder = CAN_PARTIAL_FOLDER;
    log.Clear();
    EXPECT_EQ(OpenCanInterface(&log, false, nullptr), CanOpenEntryMissing);
    ASSERT_EQ(log.Count(), 3);
    EXPECT_EQ(log[1], "DLL function missing");
    EXPECT_FALSE(CanBoardOpen);
}

TEST_F(CanAccessTest, EachFailingStepGivesItsCodeAndText)
{
    // The rows follow the order of the opening steps, and the codes rise by one per step from
    // 0x10204 to 0x10212. A failing entry returns -1, logged as FFFFFFFF.
    struct Case {
        const char *Entry;
        int Code;
        const char *Line;
    } cases[] = {
        {"INIPC_initialize_board", 0x10204, "Initialization result:  FFFFFFFF"},
        {"CANPC_reset_board", 0x10205, "Board reset result:  FFFFFFFF(-1)"},
        {"CANPC_reset_chip", 0x10206, "Chip reset result:  FFFFFFFF"},
        {"CANPC_initialize_chip", 0x10207, "ini-chip-err-ret:  FFFFFFFF"},
        {"CANPC_initialize_chip2", 0x10208, "ini-chip-err-ret:  FFFFFFFF"},
        {"CANPC_set_mode", 0x10209, "set-mode-err-ret:  FFFFFFFF"},
        {"CANPC_set_mode2", 0x1020A, "set-mode2-err-ret:  FFFFFFFF"},
        {"CANPC_set_output_control", 0x1020B, "set-output-control-err-ret:  FFFFFFFF"},
        {"CANPC_set_output_control2", 0x1020C, "set-output-control2-err-ret:  FFFFFFFF"},
        {"CANPC_set_acceptance", 0x1020D, "set-acceptance-err-ret:  FFFFFFFF"},
        {"CANPC_set_acceptance2", 0x1020E, "set-acceptance2-err-ret:  FFFFFFFF"},
        {"CANPC_set_interrupt_event", 0x1020F, "set-interrupt-event-err-ret:  FFFFFFFF"},
        {"CANPC_enable_fifo", 0x10210, "enable-fifo-err-ret:  FFFFFFFF"},
        {"CANPC_enable_error_frame_detection", 0x10211, "enable-error-frame-detection-err-ret:  FFFFFFFF"},
        {"CANPC_start_chip", 0x10212, "set-start-chip-err-ret:  FFFFFFFF"},
    };
    for (const Case &c : cases) {
        ::setenv("Q60_CAN_FAIL", c.Entry, 1);
        TStringList log;
        EXPECT_EQ(OpenCanInterface(&log, false, nullptr), c.Code) << c.Entry;
        ASSERT_GE(log.Count(), 2);
        // The line before the last tells which step failed; the last one is the common closing
        // state.
        EXPECT_EQ(log[log.Count() - 2], c.Line) << c.Entry;
        EXPECT_EQ(log[log.Count() - 1], "Softing CANusb:  Error / Not active.");
        EXPECT_FALSE(IsCanOpen());
        // Past board initialisation the rings stay until the close.
        EXPECT_EQ(bool(CanBoardOpen), c.Code != 0x10204) << c.Entry;
        // The rings appear together with the open board, so only a failure of the very first step
        // leaves none.
        EXPECT_EQ(CanDispatchBuffer != nullptr, c.Code != 0x10204);
        // Releases the board and the rings of the failed attempt, so that the next row starts
        // again from the first step.
        CloseCanInterface();
        EXPECT_FALSE(CanBoardOpen);
    }
    ::unsetenv("Q60_CAN_FAIL");
    EXPECT_EQ(OpenCanInterface(nullptr, false, nullptr), 0) << "a retry after the close succeeds";
}

TEST_F(CanAccessTest, WarningListsTheCollectedLinesOnlyWhenAsked)
{
    ::setenv("Q60_CAN_FAIL", "CANPC_reset_chip", 1);
    // Neither a log nor a warning is asked for: the result code is the only sign of the failure.
    EXPECT_EQ(OpenCanInterface(nullptr, false, nullptr), 0x10206);
    CloseCanInterface();
    EXPECT_TRUE(DialogScript::History().empty());
    TStringList own;
    // A log given by the caller wins over the warning flag. Only the next call, with the flag and
    // no log, brings up the box.
    EXPECT_EQ(OpenCanInterface(&own, true, nullptr), 0x10206);
    CloseCanInterface();
    EXPECT_TRUE(DialogScript::History().empty()) << "the caller's log gets the lines, no box";

    EXPECT_EQ(OpenCanInterface(nullptr, true, nullptr), 0x10206);
    ASSERT_EQ(DialogScript::History().size(), 1u);
    const std::string text = DialogScript::History()[0].text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("CAN Setup Error:\n\r\n\rSetup Softing CANusb:\n", 0), 0u) << text;
    EXPECT_NE(text.find("Chip reset result:  FFFFFFFF\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Softing CANusb:  Error / Not active.\n"), std::string::npos) << text;
}

// ------------------------------------------------------------------ traffic

// The far side of the simulated bus: a process that answers every frame.
class Peer : public q60test::ChildProcess {
public:
    Peer() : ChildProcess(CAN_BUS_PEER, {"1", "11", "4"}) {}
    // Blocks until the child reports that it is up. Frames sent earlier could find nobody to
    // answer them.
    bool Ready()
    {
        std::string line;
        return ReadLine(line) && line == "READY";
    }
};

TEST_F(CanAccessTest, FramesTravelThroughTheSendAndDispatchRings)
{
    std::mutex mu;
    std::condition_variable cv;
    std::vector<TCanKeloFrame> got;
    // Runs on the dispatch thread. It empties the ring on each call, as one wake-up may stand for
    // several frames, and takes the mutex because the test reads the list from its own thread.
    const auto dispatch = [&] {
        CanFrameEntry e;
        while (!CanDispatchBuffer->IsEmpty()) {
            CanDispatchBuffer->Get(e);
            TCanKeloFrame f;
            EntryToFrame(e, f);
            std::lock_guard<std::mutex> g(mu);
            got.push_back(f);
            cv.notify_all();
        }
    };
    ASSERT_EQ(OpenCanInterface(nullptr, false, dispatch), 0);
    Peer peer;
    ASSERT_TRUE(peer.Ready());

    constexpr int Frames = 300;
    for (int i = 0; i < Frames; ++i) {
        TCanKeloFrame f;
        // The answer comes back with the identifier plus 1 and the same data. For i = 299 the last
        // part is 0x100 + 598 = 0x356, answered by 0x357, and the data bytes are 5A 2B 01.
        f.Id = MakeCanId(0x12, CanClassSensor, 0x100 + 2 * i);   // even: the peer answers
        // The first byte never 0xEE, which tells the peer to leave.
        const uint8_t d[3] = {0x5A, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        f.SetData(3, d);
        ASSERT_TRUE(PutCanSendFrame(f));
    }
    std::unique_lock<std::mutex> g(mu);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return got.size() >= size_t(Frames); }))
        << got.size();
    for (int i = 0; i < Frames; ++i) {
        EXPECT_EQ(got[i].Id, MakeCanId(0x12, CanClassSensor, 0x100 + 2 * i) + 1) << "order kept";
        EXPECT_EQ(got[i].Length, 3);
        EXPECT_EQ(got[i].Data[1], static_cast<uint8_t>(i));
        EXPECT_EQ(got[i].EventCode, CanKindExtendedFrame);
    }
    // The dispatch routine needs this mutex for each frame. Held through the close, it would leave
    // the dispatch thread stuck in its routine.
    g.unlock();

    // Closing while the peer still answers: every thread ends and nothing is left.
    for (int i = 0; i < 100; ++i) {
        TCanKeloFrame f;
        f.Id = 0x300 + i;
        ASSERT_TRUE(PutCanSendFrame(f));
    }
    CloseCanInterface();
    EXPECT_FALSE(IsCanOpen());
    EXPECT_EQ(CanSendBuffer, nullptr);
    EXPECT_EQ(OpenCanInterface(nullptr, false, dispatch), 0) << "opens again after a close";
}

TEST_F(CanAccessTest, DispatchThreadOutlivesAThrowingRoutine)
{
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0, taken = 0;
    ASSERT_EQ(OpenCanInterface(nullptr, false,
                               [&] {
                                   std::lock_guard<std::mutex> g(mu);
                                   // Thrown before anything is taken, so the entry is still in the
                                   // ring. The test passes only if the thread survives and calls
                                   // the routine again; the guard frees the mutex on the way out.
                                   if (++calls == 1)
                                       throw std::runtime_error("dispatch failed");
                                   CanFrameEntry e;
                                   while (!CanDispatchBuffer->IsEmpty()) {
                                       CanDispatchBuffer->Get(e);
                                       ++taken;
                                   }
                                   cv.notify_all();
                               }),
              0);
    // Queued as the receive thread does it, under the ring's lock.
    ASSERT_TRUE(CanDispatchBuffer->TryLock());
    CanDispatchBuffer->Put(CanFrameEntry{});
    CanDispatchBuffer->Unlock();
    std::unique_lock<std::mutex> g(mu);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return taken == 1; }));
    EXPECT_GE(calls, 2);
}

TEST_F(CanAccessTest, ThreadsStopWhenTheHaltFlagIsSet)
{
    // Counted on the dispatch thread and read on this one, hence atomic.
    std::atomic<int> calls{0};
    ASSERT_EQ(OpenCanInterface(nullptr, false, [&] { ++calls; }), 0);
    CanThreadsHalt = true;
    // With every thread gone, a frame put into the dispatch ring stays there.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    TCanKeloFrame f;
    // The put is still accepted, because the halt flag ends the threads but does not close CAN
    // access. The frame left in the send ring shows that the send thread is gone.
    ASSERT_TRUE(PutCanSendFrame(f));
    CanFrameEntry e;
    CanDispatchBuffer->TryLock();
    CanDispatchBuffer->Put(e);
    CanDispatchBuffer->Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(CanSendBuffer->IsEmpty());
    // The close must also cope with threads that have already ended by themselves.
    CloseCanInterface();
    // A flag left set would stop the threads of a later open as well.
    CanThreadsHalt = false;
}

}  // namespace
