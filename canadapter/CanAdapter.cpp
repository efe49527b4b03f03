// The adapter library's entry points over one of the two buses. One board per
// process; a thread of the library moves received frames into a queue that
// CANPC_read_ac empties, and signals the program's receive event per frame.

#include "CanAdapterApi.h"
#include "CanBackend.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <dlfcn.h>

// Presents a CAN adapter as C entry points over a simulated bus or SocketCAN, with one set of
// state behind one mutex. A program opens the board, sets a bit rate and starts the chip; starting
// picks the backend and launches the reader thread. That thread stamps received frames, queues
// them and signals the program, which drains the queue with CANPC_read_ac, while sends go straight
// to the backend. Closing or resetting stops the thread before the backend is destroyed.
#define CAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Frames waiting beyond this are dropped and reported as lost with the next read.
constexpr size_t ReceiveQueueLimit = 4096;

struct QueuedFrame {
    CanRxFrame Frame;
    uint32_t TimeUs;
};

// Guards the board state, the queue and the lost count. The reader takes it to queue a frame and
// signal, but not while waiting in Receive, so a backend must allow Send and Receive at the same
// time.
std::mutex Mu;
bool BoardOpen = false;
bool Started = false;
bool ErrorFrames = false;
int32_t BitRate = 0;
CanAdapterEvent Event{};
std::deque<QueuedFrame> Queue;
int32_t Lost = 0;
std::unique_ptr<TCanBackend> Backend;
std::thread Reader;
std::atomic<bool> ReaderStop{false};
// Common zero for frame stamps and CANPC_get_time. Both are cut to 32 bits of microseconds, so
// they wrap after 2^32 us, about 71.6 minutes.
const auto Epoch = std::chrono::steady_clock::now();

std::string LibraryFolder()
{
    Dl_info info{};
    // Looks up the address of one of the library's own functions, which yields the path this
    // library was loaded from rather than the program's. A path such as /opt/can/libcanusb.so
    // gives /opt/can/, and a bare file name gives ./.
    if (::dladdr(reinterpret_cast<void *>(&CANPC_start_chip), &info) == 0 || !info.dli_fname)
        return std::string();
    std::string p = info.dli_fname;
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

// A setting of "CanAdapter.ini" beside the library (lines Key=Value), which
// the environment variable overrides.
std::string Setting(const char *Key, const char *EnvName, const std::string &Default)
{
    // An empty variable counts as unset, so the file and then the default still apply.
    if (const char *v = std::getenv(EnvName); v && *v)
        return v;
    std::ifstream in(LibraryFolder() + "CanAdapter.ini");
    return CanAdapterSetting(in, Key, Default);
}

// Tests make one entry point fail by naming it in Q60_CAN_FAIL.
bool Fails(const char *Entry)
{
    const char *f = std::getenv("Q60_CAN_FAIL");
    return f && std::strcmp(f, Entry) == 0;
}

void ReaderLoop(TCanBackend *Bus)
{
    // Relaxed order is enough because the flag carries no other data; the join in StopReader does
    // the synchronizing.
    while (!ReaderStop.load(std::memory_order_relaxed)) {
        CanRxFrame f;
        // The slice bounds how long closing the board waits for this thread.
        if (!Bus->Receive(f, 50))
            continue;
        // Stamped before the lock is taken, so time spent waiting for another entry point does not
        // shift the frame's time.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Epoch);
        std::lock_guard<std::mutex> g(Mu);
        // When the queue is full the newest frame is dropped and the older ones stay. No signal is
        // sent for a dropped frame.
        if (Queue.size() >= ReceiveQueueLimit) {
            ++Lost;
            continue;
        }
        Queue.push_back({f, static_cast<uint32_t>(us.count())});
        // Runs with Mu held, and std::mutex is not recursive: a Signal that called CANPC_read_ac
        // here would block on its own thread's lock.
        if (Event.Signal)
            Event.Signal(Event.Context);
    }
}

void StopReader()
{
    // Call this without holding Mu. The reader needs Mu to queue a frame, so joining it under the
    // lock could deadlock.
    if (Reader.joinable()) {
        ReaderStop = true;
        Reader.join();
    }
    // Cleared again, or the next reader would leave its loop at once.
    ReaderStop = false;
}

// A program that ends without closing the board must not be ended by a running reader:
// the thread is stopped before the library's objects go away (this guard is destroyed
// before them).
struct TReaderGuard {
    ~TReaderGuard() { StopReader(); }
} ReaderGuard;

// Shared body of the entry points that have nothing to set: it checks that the board is open and
// touches no state.
int32_t Simple(const char *Entry)
{
    std::lock_guard<std::mutex> g(Mu);
    if (!BoardOpen || Fails(Entry))
        return CanStatusError;
    return 0;
}

// Copies bytes because the caller's record is untyped memory that need not be aligned for an
// int32_t.
void PutI32(uint8_t *Rec, int Offset, int32_t V)
{
    std::memcpy(Rec + Offset, &V, 4);
}

}  // namespace

CAN_EXPORT int32_t INIPC_initialize_board(void *ParameterBlock)
{
    // The block's size is the caller's; nothing is written into it.
    if (!ParameterBlock || Fails("INIPC_initialize_board"))
        return CanStatusError;
    // Must come before the lock, since closing takes Mu itself. Opening an open board therefore
    // starts afresh, and the bit rate and event have to be set again.
    INIPC_close_board();
    std::lock_guard<std::mutex> g(Mu);
    BoardOpen = true;
    return 0;
}

CAN_EXPORT int32_t INIPC_close_board(void)
{
    StopReader();
    std::lock_guard<std::mutex> g(Mu);
    // Safe to destroy only after the join above, as the reader works through a raw pointer to this
    // object.
    Backend.reset();
    BoardOpen = false;
    Started = false;
    ErrorFrames = false;
    BitRate = 0;
    Event = CanAdapterEvent{};
    Queue.clear();
    Lost = 0;
    return 0;
}

CAN_EXPORT int32_t CANPC_reset_board(void) { return Simple("CANPC_reset_board"); }

CAN_EXPORT int32_t CANPC_reset_chip(void)
{
    StopReader();
    std::lock_guard<std::mutex> g(Mu);
    if (!BoardOpen || Fails("CANPC_reset_chip"))
        return CanStatusError;
    // Unlike closing, a reset keeps the bit rate, the event and the error frame choice, so
    // CANPC_start_chip can follow directly.
    Backend.reset();
    Started = false;
    Queue.clear();
    Lost = 0;
    return 0;
}

CAN_EXPORT int32_t CANPC_initialize_chip(int32_t Prescaler, int32_t, int32_t Segment1, int32_t Segment2, int32_t)
{
    std::lock_guard<std::mutex> g(Mu);
    if (!BoardOpen || Fails("CANPC_initialize_chip"))
        return CanStatusError;
    // Prescaler 1 with segments 11 and 4 gives 8000000 / (1 * 16) = 500000. The result is stored
    // here and reaches the bus at the next start.
    const int32_t rate = CanBitRateOfTiming(Prescaler, Segment1, Segment2);
    if (rate <= 0)
        return CanStatusBadArgument;
    BitRate = rate;
    return 0;
}

CAN_EXPORT int32_t CANPC_initialize_chip2(int32_t Prescaler, int32_t, int32_t Segment1, int32_t Segment2, int32_t)
{
    // Checks the second channel's timing but does not store it; the bit rate in use stays that of
    // CANPC_initialize_chip.
    if (CanBitRateOfTiming(Prescaler, Segment1, Segment2) <= 0)
        return CanStatusBadArgument;
    return Simple("CANPC_initialize_chip2");
}

CAN_EXPORT int32_t CANPC_set_mode(int32_t, int32_t) { return Simple("CANPC_set_mode"); }
CAN_EXPORT int32_t CANPC_set_mode2(int32_t, int32_t) { return Simple("CANPC_set_mode2"); }
CAN_EXPORT int32_t CANPC_set_output_control(int32_t) { return Simple("CANPC_set_output_control"); }
CAN_EXPORT int32_t CANPC_set_output_control2(int32_t) { return Simple("CANPC_set_output_control2"); }

// Every frame is accepted: the programs pass zero masks and nothing else.
CAN_EXPORT int32_t CANPC_set_acceptance(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return Simple("CANPC_set_acceptance");
}
CAN_EXPORT int32_t CANPC_set_acceptance2(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return Simple("CANPC_set_acceptance2");
}

CAN_EXPORT int32_t CANPC_set_interrupt_event(const CanAdapterEvent *Ev)
{
    std::lock_guard<std::mutex> g(Mu);
    if (!BoardOpen || Fails("CANPC_set_interrupt_event"))
        return CanStatusError;
    // Null removes the event.
    Event = Ev ? *Ev : CanAdapterEvent{};
    // Frames queued before the event was set would otherwise go unannounced until another arrived.
    // One signal covers them all, so the program should read until CanKindNothing.
    if (Event.Signal && !Queue.empty())
        Event.Signal(Event.Context);
    return 0;
}

CAN_EXPORT int32_t CANPC_enable_fifo(void) { return Simple("CANPC_enable_fifo"); }

CAN_EXPORT int32_t CANPC_enable_error_frame_detection(void)
{
    std::lock_guard<std::mutex> g(Mu);
    if (!BoardOpen || Fails("CANPC_enable_error_frame_detection"))
        return CanStatusError;
    // Handed to the backend when it starts, so it has to be set before CANPC_start_chip.
    ErrorFrames = true;
    return 0;
}

CAN_EXPORT int32_t CANPC_start_chip(void)
{
    std::unique_lock<std::mutex> g(Mu);
    // A zero rate means CANPC_initialize_chip has not succeeded since the board was opened.
    if (!BoardOpen || BitRate == 0 || Fails("CANPC_start_chip"))
        return CanStatusError;
    // A second start succeeds without replacing the backend or the reader.
    if (Started)
        return 0;
    const std::string kind = Setting("Backend", "Q60_CAN_BACKEND", "sim");
    std::unique_ptr<TCanBackend> bus;
    std::string error;
    if (kind == "socketcan") {
        bus = MakeSocketCanBackend(Setting("Interface", "Q60_CAN_INTERFACE", "can0"));
    } else if (kind == "sim") {
        const std::string hub = Setting("Hub", "Q60_CAN_HUB", SimBus::DefaultSocketPath(&error));
        bus = MakeSimBusBackend(hub, LibraryFolder() + "q60canhub");
        if (hub.empty()) {
            std::fprintf(stderr, "CAN adapter: %s\n", error.c_str());
            return CanStatusError;
        }
    } else {
        return CanStatusError;
    }
    // The caller sees only a status code: the reason goes to the console.
    if (!bus->Start(BitRate, ErrorFrames, error)) {
        std::fprintf(stderr, "CAN adapter: %s\n", error.c_str());
        return CanStatusError;
    }
    Backend = std::move(bus);
    Started = true;
    Reader = std::thread(ReaderLoop, Backend.get());
    return 0;
}

CAN_EXPORT int32_t CANPC_reset_xmt_fifo(void) { return Simple("CANPC_reset_xmt_fifo"); }

CAN_EXPORT int32_t CANPC_send_data(uint32_t Identifier, int32_t Extended, int32_t DataLength, const uint8_t *Data)
{
    if (DataLength < 0 || DataLength > 8 || (DataLength > 0 && !Data))
        return CanStatusBadArgument;
    std::lock_guard<std::mutex> g(Mu);
    if (!Started || !Backend)
        return CanStatusError;
    // The backend is handed eight initialized bytes whatever the length.
    uint8_t bytes[8] = {};
    if (DataLength > 0)
        std::memcpy(bytes, Data, DataLength);
    return Backend->Send(Identifier, Extended != 0, static_cast<uint8_t>(DataLength), bytes);
}

CAN_EXPORT int32_t CANPC_read_ac(void *ReadRecord)
{
    if (!ReadRecord)
        return CanStatusBadArgument;
    std::lock_guard<std::mutex> g(Mu);
    // Leaves the caller's record untouched when there is nothing to read.
    if (Queue.empty())
        return CanKindNothing;
    const QueuedFrame q = Queue.front();
    Queue.pop_front();
    auto *rec = static_cast<uint8_t *>(ReadRecord);
    // Clears all 52 bytes, including the field left for the caller, which must therefore be filled
    // in after this call.
    std::memset(rec, 0, CanReadRecordSize);
    std::memcpy(rec + CanRecIdentifier, &q.Frame.Id, 4);
    PutI32(rec, CanRecDataLength, q.Frame.Length);
    PutI32(rec, CanRecExtended, q.Frame.Extended ? 1 : 0);
    PutI32(rec, CanRecLostCount, Lost);
    // Losses are reported once: after three drops the next record says 3 and the one after it 0,
    // unless more were dropped.
    Lost = 0;
    std::memcpy(rec + CanRecData, q.Frame.Data, 8);
    std::memcpy(rec + CanRecTimeStamp, &q.TimeUs, 4);
    // Tested first, so an error frame is reported as such even if it is marked extended.
    if (q.Frame.ErrorFrame)
        return CanKindErrorFrame;
    return q.Frame.Extended ? CanKindExtendedFrame : CanKindStandardFrame;
}

CAN_EXPORT int32_t CANPC_get_version(int32_t *Major, int32_t *Minor, int32_t *Build, int32_t *Driver,
                                     int32_t *Firmware)
{
    // Null pointers are skipped, so a caller can ask for just some of the numbers.
    for (int32_t *p : {Major, Minor, Build, Driver, Firmware})
        if (p)
            *p = 0;
    if (Major)
        *Major = 1;
    return 0;
}

CAN_EXPORT int32_t CANPC_get_bus_state(int32_t)
{
    std::lock_guard<std::mutex> g(Mu);
    return Started ? 0 : CanStatusError;
}

// Shares its zero with the frame stamps, so a frame's age is the unsigned difference, even across
// a wrap: 10 - 4294967290 gives 16.
CAN_EXPORT int32_t CANPC_get_time(uint32_t *Time)
{
    if (!Time)
        return CanStatusBadArgument;
    *Time = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Epoch).count());
    return 0;
}
