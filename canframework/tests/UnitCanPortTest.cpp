#include "UnitCanPort.h"
#include "CanAdapterApi.h"
#include "UnitCommunicationThread.h"
#include "UnitCanProtocol.h"
#include "UnitKeloProtocol.h"
#include "UnitNorvCAN.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using q60test::ErrorOf;
using q60test::MsSince;

// The adapter stand-in from the build's library folder, or a fake from the tests' folder.
void UseLibrary(const std::string &Folder, const std::string &DllName)
{
    // The previous library must be let go before the names change, so that the next Initialize
    // works with the new one.
    TCanPort::Finalize();
    CanPortLibraryFolder = Folder;
    CanDllName = DllName;
}

std::string FakeJournal()
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process. Loading a fresh
    // copy here would return an empty journal and hide that the port never loaded it.
    void *h = ::dlopen((std::string(CAN_TEST_FOLDER) + "libcanfake.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return "not loaded";
    auto f = reinterpret_cast<const char *(*)()>(::dlsym(h, "FakeJournal"));
    // Copied into a string before the clear and the close, because the pointer belongs to the
    // library.
    std::string j = f ? f() : "no journal";
    // Reading also clears, so each call returns what was recorded since the one before.
    if (auto c = reinterpret_cast<void (*)()>(::dlsym(h, "FakeClear")))
        c();
    ::dlclose(h);
    return j;
}

// The peer gets the same timing values as the port under test, since both ends of a bus must run
// at one rate.
class Peer : public q60test::ChildProcess {
public:
    Peer(int Prescaler, int Segment1, int Segment2)
        : ChildProcess(CAN_BUS_PEER, {std::to_string(Prescaler), std::to_string(Segment1), std::to_string(Segment2)})
    {
    }
};

class CanPortTest : public ::testing::Test {
protected:
    // Environment variables belong to the whole process; one left set would change the fake's
    // answers in the next test.
    void TearDown() override
    {
        TCanPort::Finalize();
        ::unsetenv("CAN_FAKE_FAIL_START");
        ::unsetenv("CAN_FAKE_READ");
        ::unsetenv("CAN_FAKE_SEND");
    }
};

} // namespace

TEST(CanPortTableTest, BitRateTextsAndTimings)
{
    // The rate is the clock divided by the prescaler and by 1 + TSEG1 + TSEG2. For 15625 that is
    // 8000000 / (32 * 16), and for 1000000 it is 8000000 / (1 * 8).
    struct Row {
        const char *Text;
        int Index, Prescaler, SJW, TSEG1, TSEG2;
    } rows[] = {{"1000000", 0, 1, 1, 5, 2},
                {"500000", 1, 1, 1, 11, 4},
                {"250000", 2, 2, 1, 11, 4},
                {"125000", 3, 4, 1, 11, 4},
                {"15625", 4, 32, 1, 11, 4}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Text);
        EXPECT_EQ(CanBitRateIndex(r.Text), r.Index);
        const TCanBitTiming *t = CanBitTiming(r.Index);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->Text, r.Text);
        EXPECT_EQ(t->Prescaler, r.Prescaler);
        EXPECT_EQ(t->SJW, r.SJW);
        EXPECT_EQ(t->TSEG1, r.TSEG1);
        EXPECT_EQ(t->TSEG2, r.TSEG2);
        EXPECT_EQ(t->Sampling, 0);
        // The adapter's 8 MHz clock gives the rate the text names.
        EXPECT_EQ(CanBitRateOfTiming(t->Prescaler, t->TSEG1, t->TSEG2), std::atoi(r.Text));
    }
    // A rate outside the table gives -1, and an index just past either end gives no timing, so the
    // lookups can be chained without a range check.
    EXPECT_EQ(CanBitRateIndex("100000"), -1);
    EXPECT_EQ(CanBitTiming(5), nullptr);
    EXPECT_EQ(CanBitTiming(-1), nullptr);
}

TEST(CanPortTableTest, FailureTexts)
{
    // Five codes have texts of their own; other negative results fall back to a general text with
    // the number in it. The spelling is compared exactly.
    struct Row {
        int32_t Result;
        const char *Text;
    } rows[] = {{-99, "Board not initialized"},
                {-4, "Communication error between host and interface"},
                {-602, "Unable to open USB pipe"},
                {-603, "Communication via USB pipe broken"},
                {-611, "Error allocation Windows resources"},
                {-1, "CAN error -1 occured"},
                {-1000, "CAN error -1000 occured"}};
    for (const Row &r : rows)
        EXPECT_EQ(ErrorOf([&] { CheckCanResult(r.Result); }), r.Text);
    EXPECT_EQ(ErrorOf([] { CheckCanResult(0); }), "no exception");
    // Only negative results are failures; a positive one passes like 0.
    EXPECT_EQ(ErrorOf([] { CheckCanResult(9); }), "no exception");
}

TEST(CanPortTableTest, FrameRecordLayout)
{
    // The library fills this record as raw memory, so the offsets must not move. The last field
    // starts at 48 and ends the record at the 52 bytes that Read returns.
    EXPECT_EQ(offsetof(TCanFrameRecord, Identifier), 0u);
    EXPECT_EQ(offsetof(TCanFrameRecord, DataLength), 4u);
    EXPECT_EQ(offsetof(TCanFrameRecord, AdapterWordA), 12u);
    EXPECT_EQ(offsetof(TCanFrameRecord, Data), 16u);
    EXPECT_EQ(offsetof(TCanFrameRecord, FrameKind), 40u);
    EXPECT_EQ(offsetof(TCanFrameRecord, TimeStamp), 48u);
}

TEST_F(CanPortTest, WithoutTheLibraryTheAdapterIsNotAvailable)
{
    UseLibrary(CAN_TEST_FOLDER, "NOSUCHADAPTER.DLL");
    // A library that cannot be loaded makes Initialize return false; the exception comes only when
    // something tries to use the port.
    EXPECT_FALSE(TCanPort::Initialize(1));
    EXPECT_FALSE(TCanPort::IsAvailable());
    EXPECT_EQ(ErrorOf([] { TCanPort p; }), "CAN API not available");
    EXPECT_EQ(ErrorOf([] { CheckCanApiAvailable(); }), "CAN API not available");
    EXPECT_EQ(ErrorOf([] { TCanCommunicationThread t({}); }), "CAN API not available");
}

TEST_F(CanPortTest, AMissingEntryPointIsNamedDecorated)
{
    UseLibrary(CAN_TEST_FOLDER, "CANNOFIFORESET.DLL");
    // Unlike an absent library, one that loads but lacks an entry point raises at once, and the
    // text names the function in its decorated form.
    EXPECT_EQ(ErrorOf([] { TCanPort::Initialize(1); }),
              "Cannot locate API function '_CANPC_reset_xmt_fifo@0' in CAN DLL");
    EXPECT_FALSE(TCanPort::IsAvailable());
}

TEST_F(CanPortTest, OpeningCallsTheAdapterInOrderWithAWholeZeroedBlock)
{
    UseLibrary(CAN_TEST_FOLDER, "CANFAKE.DLL");
    ::setenv("CAN_FAKE_FAIL_START", "1", 1);
    ASSERT_TRUE(TCanPort::Initialize(4));
    EXPECT_EQ(TCanPort::BitRateIndex(), 4);
    // Both chips get the same settings, and the values 32,1,11,4,0 are the table's entry 4 with
    // its sampling value last. The event and the FIFO are set up before start_chip, the last call.
    const std::string open = "initialize_board 65535 zeroed;reset_board;reset_chip;initialize_chip 32,1,11,4,0;"
                             "initialize_chip2 32,1,11,4,0;set_mode 0,0;set_mode2 0,0;set_output_control -1;"
                             "set_output_control2 -1;set_acceptance 0,0,0,0;set_acceptance2 0,0,0,0;"
                             "set_interrupt_event event;enable_fifo;enable_error_frame_detection;start_chip;";
    // The first start fails: the board is closed, and closed again before the second opening.
    EXPECT_EQ(FakeJournal(), open + "close_board;close_board;" + open);
}

TEST_F(CanPortTest, NineBytesAreRefusedBeforeTheLibrary)
{
    UseLibrary(CAN_TEST_FOLDER, "CANFAKE.DLL");
    ASSERT_TRUE(TCanPort::Initialize(1));
    TCanPort port;
    uint8_t nine[9] = {};
    ::setenv("CAN_FAKE_SEND", "-603", 1);
    // The fake would answer any send with -603, so getting the length text instead proves that the
    // check comes before the library call.
    EXPECT_EQ(ErrorOf([&] { port.Send(0x10, true, 9, nine); }), "CAN messages may not contain more then 8 data bytes");
    EXPECT_EQ(ErrorOf([&] { port.Send(0x10, true, 8, nine); }), "Communication via USB pipe broken");
    ::setenv("CAN_FAKE_SEND", "3", 1);
    // A positive result from the library is not an error for a send either.
    EXPECT_EQ(ErrorOf([&] { port.Send(0x10, true, 8, nine); }), "no exception");
}

TEST_F(CanPortTest, AnAbortEndsAWaitingReadAtOnce)
{
    UseLibrary(CAN_TEST_FOLDER, "CANFAKE.DLL");
    ASSERT_TRUE(TCanPort::Initialize(1));
    TCanPort port;
    // Read returns 0 or the record size here, so -1 can only mean that it has not returned yet.
    std::atomic<int32_t> result{-1};
    std::atomic<long long> returnedAt{0};
    const auto t0 = Clock::now();
    std::thread reader([&] {
        TCanFrameRecord r;
        result = port.Read(r);
        returnedAt = MsSince(t0);
    });
    // Nothing on the bus: the read keeps polling.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(result.load(), -1);
    const long long abortAt = MsSince(t0);
    // The abort is static and reaches the reader without access to its port object.
    TCanPort::AbortRead();
    reader.join();
    EXPECT_EQ(result.load(), 0);
    // Both times count from t0, so the difference is how long the read took to notice the abort.
    EXPECT_LT(returnedAt - abortAt, 50);
}

TEST_F(CanPortTest, AnErrorFrameIsSkippedWhileNotReported)
{
    UseLibrary(CAN_TEST_FOLDER, "CANFAKE.DLL");
    ASSERT_TRUE(TCanPort::Initialize(1));
    ::setenv("CAN_FAKE_READ", "15", 1);
    TCanPort port;
    TCanFrameRecord r;
    port.ReportErrorFrames = true;
    // The fake answers 15 without filling the record, so the port itself must set the frame kind
    // and return the full record size.
    EXPECT_EQ(port.Read(r), 52);
    EXPECT_EQ(r.FrameKind, CanFrameError);
    port.ReportErrorFrames = false;
    // With reporting off the fake delivers nothing but skipped frames, so Read would never return
    // by itself. The second thread ends it after 100 ms, and the result is 0.
    std::thread aborter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TCanPort::AbortRead();
    });
    EXPECT_EQ(port.Read(r), 0);
    aborter.join();
}

TEST_F(CanPortTest, ABrokenAdapterIsReportedOnceAndTheThreadBacksOff)
{
    UseLibrary(CAN_TEST_FOLDER, "CANFAKE.DLL");
    ASSERT_TRUE(TCanPort::Initialize(1));
    ::setenv("CAN_FAKE_READ", "-603", 1);
    std::atomic<int> reports{0};
    std::string text;
    std::mutex textLock;
    {
        // The inner scope destroys the thread before the reports are counted, so no late callback
        // can change the count or the text.
        TCanCommunicationThread thread({});
        thread.OnPortError = [&](const std::string &t) {
            // The callback runs while the test's own thread is active, so the shared text needs
            // the lock.
            std::lock_guard<std::mutex> g(textLock);
            text = t;
            ++reports;
        };
        const long long cpuBefore = thread.CpuTimeUs();
        thread.Active = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const long long cpu = thread.CpuTimeUs() - cpuBefore;
        EXPECT_EQ(thread.LastPortError(), "Communication via USB pipe broken");
        // A spinning thread would use most of the 1.5 s.
        EXPECT_LT(cpu, 150000);
        thread.TerminateAndWake();
        const auto t0 = Clock::now();
        thread.WaitFor();
        // The wait between attempts must be one that termination can interrupt, or stopping would
        // take as long as the back-off.
        EXPECT_LT(MsSince(t0), 200);
    }
    EXPECT_EQ(reports.load(), 1);
    std::lock_guard<std::mutex> g(textLock);
    EXPECT_EQ(text, "Communication via USB pipe broken");
}

// Each bit timing of the table opens the stand-in, and frames cross the simulated bus
// to a peer process at the same rate and back.
TEST_F(CanPortTest, EveryBitTimingExchangesFramesWithAnotherProcess)
{
    for (int index = 0; index < CanBitTimingCount; ++index) {
        const TCanBitTiming *t = CanBitTiming(index);
        SCOPED_TRACE(t->Text);
        Peer peer(t->Prescaler, t->TSEG1, t->TSEG2);
        std::string line;
        ASSERT_TRUE(peer.ReadLine(line, 10000));
        // The peer must be on the bus before the first frame is sent, or nobody would receive it
        // and no answer would come.
        ASSERT_EQ(line, "READY");
        UseLibrary(CAN_LIBRARY_FOLDER, "CANUSB.DLL");
        ASSERT_TRUE(TCanPort::Initialize(index));
        ASSERT_TRUE(TCanPort::IsAvailable());
        TCanPort port;
        const uint8_t data[3] = {0x11, 0x22, uint8_t(index)};
        // Even identifiers leave the next one free for the peer's answer: index 2 sends 0x1900004
        // and expects 0x1900005.
        port.Send(0x1900000 + 2 * index, true, 3, data);
        TCanFrameRecord r;
        std::atomic<bool> done{false};
        // After 100 waits of 50 ms, about 5 s, the read is aborted, so a lost frame fails the test
        // instead of hanging it.
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done)
                TCanPort::AbortRead();
        });
        const int32_t n = port.Read(r);
        done = true;
        // Joined before the first ASSERT that follows: a failing ASSERT returns from the test, and
        // destroying a thread that is still joinable would end the whole process.
        watchdog.join();
        ASSERT_EQ(n, 52);
        EXPECT_EQ(r.FrameKind, CanFrameExtended);
        EXPECT_EQ(r.Identifier, 0x1900001u + 2 * index);
        ASSERT_EQ(r.DataLength, 3);
        EXPECT_EQ(r.Data[0], 0x11);
        EXPECT_EQ(r.Data[2], index);
        // This one-byte frame tells the peer to exit, which the next check waits for.
        const uint8_t stop[1] = {0xEE};
        port.Send(0x10, true, 1, stop);
        EXPECT_TRUE(peer.Ended(3000));
        TCanPort::Finalize();
    }
}

// A CAN communication thread with the CAN stack: a command goes out through the adapter,
// the peer process answers, and the answer arrives classified in the protocol's queue.
TEST_F(CanPortTest, TheCanThreadCarriesMessagesThroughTheStack)
{
    // These values match entry 1 of the timing table, which the port is opened with below.
    Peer peer(1, 11, 4);
    std::string line;
    ASSERT_TRUE(peer.ReadLine(line, 10000));
    ASSERT_EQ(line, "READY");
    UseLibrary(CAN_LIBRARY_FOLDER, "CANUSB.DLL");
    ASSERT_TRUE(TCanPort::Initialize(1));
    TCanCommunicationThread thread({&CanProtocol});
    EXPECT_EQ(thread.ThreadName(), "CAN");
    EXPECT_EQ(thread.ReadImmediately(nullptr, 10), 0);
    thread.Active = true;
    // Starts from an empty queue, so the message received next is the answer to the command below.
    thread.MessageThreadFor(&CanProtocol)->Queue()->Clear();
    thread.SendMessage(&CanProtocol, new TCanReadEepromCommand(4, {0x21, 0x22}), true);
    // The peer answers under the next identifier: the same type from address 5.
    auto m = thread.ReceiveMessage(&CanProtocol, 3000);
    auto *reply = dynamic_cast<TCanReply *>(m.get());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Type, 100);
    EXPECT_EQ(reply->ReceiverKind, CanReceiverSensor);
    // The command went to address 4; the answer's identifier is one higher, which changes only the
    // address and leaves type and receiver kind as sent.
    EXPECT_EQ(reply->Address, 5u);
    EXPECT_EQ(reply->Bytes(0), (std::vector<uint8_t>{0x21, 0x22}));
    EXPECT_TRUE(reply->Extended);
    // The thread was created with the CAN protocol alone, so asking for another protocol's buffer
    // raises.
    EXPECT_EQ(ErrorOf([&] { thread.BufferFor(&KeloUniversalProtocol); }), "Protocol not bound to communication thread");

    thread.SendMessage(&CanProtocol, new TCanShutUpCommand(true, CanReceiverSensor, 0x10), true);
    const uint8_t stop[1] = {0xEE};
    // A second port object works beside the thread's own, because both use the one adapter opened
    // by Initialize.
    TCanPort port;
    port.Send(0x10, true, 1, stop);
    EXPECT_TRUE(peer.Ended(3000));
    const auto t0 = Clock::now();
    thread.TerminateAndWake();
    thread.WaitFor();
    // The thread may be waiting in a read with nothing on the bus, so a quick end shows that
    // termination also wakes that read.
    EXPECT_LT(MsSince(t0), 200);
}
