/*
 * Drives a CAN adapter through a library loaded at run time and moves frames between it and the
 * program on three threads. A signal from the adapter wakes the receive thread, which reads frames
 * into the dispatch ring; that ring's event wakes the dispatch thread, which calls OnCanDispatch.
 * Outgoing frames take the other way, through PutCanSendFrame into the send ring and from there by
 * the send thread to the library. CanRunning is the shared flag that lets all this work go on.
 * InitializeKeloCANCl comes before opening, and CloseCanInterface before FinalizeKeloCANCl.
 */
#include "UnitKeloCANCl.h"

#include "UnitKeloCANDev.h"

#include "Classes.h"
#include "Dialogs.h"
#include "DynLib.h"
#include "UnitKeloIni.h"
#include "UnitNorvNumbers.h"
#include "UnitNorvSystem.h"
#include "UnitKeloCANReceiver.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

// ---------------------------------------------------------------- TCanEvent

void TCanEvent::SetEvent()
{
    {
        // The flag changes under the mutex so that a waiter cannot miss it between its test and
        // its sleep. The lock is released before notifying, so a woken thread need not block on it
        // again.
        std::lock_guard<std::mutex> g(mu_);
        set_ = true;
    }
    // A manual event stays set and releases all waiters until ResetEvent; an automatic one is used
    // up by a single waiter.
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TCanEvent::ResetEvent()
{
    std::lock_guard<std::mutex> g(mu_);
    set_ = false;
}

bool TCanEvent::WaitFor(int TimeoutMs)
{
    // The predicate is tested before sleeping and after each wakeup, so an event set earlier
    // returns at once and a spurious wakeup does not count as a signal.
    std::unique_lock<std::mutex> g(mu_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return set_; }))
        return false;
    if (!manual_)
        set_ = false;
    return true;
}

CanAdapterEvent TCanEvent::AdapterHandle()
{
    // The lambda captures nothing and so converts to a plain function pointer, with the object
    // passed as context. That context is a raw pointer: this event must outlive the adapter's use
    // of the handle.
    return CanAdapterEvent{[](void *Self) { static_cast<TCanEvent *>(Self)->SetEvent(); }, this};
}

// ---------------------------------------------------------------- entries

CanFrameEntry FrameToEntry(const TCanKeloFrame &Frame)
{
    CanFrameEntry e;
    e.Id = Frame.Id;
    e.Length = Frame.Length;
    // All 8 data bytes are copied whatever Length says, so bytes beyond the length travel along
    // unchanged.
    std::memcpy(e.Data, Frame.Data.data(), 8);
    e.Reserved = Frame.Reserved;
    e.EventCode = Frame.EventCode;
    return e;
}

void EntryToFrame(const CanFrameEntry &Entry, TCanKeloFrame &Frame)
{
    Frame.Id = Entry.Id;
    Frame.Length = Entry.Length;
    std::memcpy(Frame.Data.data(), Entry.Data, 8);
    Frame.Reserved = Entry.Reserved;
    Frame.EventCode = Entry.EventCode;
}

// ---------------------------------------------------------------- TCANBuffer

TCANBuffer::TCANBuffer(CanFrameEntry *Data_, int Capacity_, TCanEvent **EventRef)
    : Data(Data_), Capacity(Capacity_), eventRef_(EventRef)
{
}

int TCANBuffer::Count() const
{
    // Indexes run from 0 to Capacity, which is one slot more than the ring may hold. With Capacity
    // 10, read index 8 and write index 2 the count is 10 - 8 + 2 + 1 = 5, the slots 8, 9, 10, 0
    // and 1.
    const int r = readIndex_.load(std::memory_order_acquire);
    const int w = writeIndex_.load(std::memory_order_acquire);
    return r <= w ? w - r : Capacity - r + w + 1;
}

bool TCANBuffer::IsEmpty() const
{
    return readIndex_.load(std::memory_order_acquire) == writeIndex_.load(std::memory_order_acquire);
}

bool TCANBuffer::NotFull() const
{
    // One slot stays unused, because a ring filled completely would have equal indexes and look
    // empty.
    return Next(writeIndex_.load(std::memory_order_acquire)) != readIndex_.load(std::memory_order_acquire);
}

int TCANBuffer::FillPercent() const
{
    // The percentage is rounded down, and a ring without capacity reports 0 instead of dividing by
    // zero.
    return Capacity > 0 ? Count() * 100 / Capacity : 0;
}

// The caller must have seen NotFull and be the only producer at that moment. On a full ring the
// write index would catch up with the read index and the whole content would count as empty.
void TCANBuffer::Put(const CanFrameEntry &Entry)
{
    const int w = writeIndex_.load(std::memory_order_relaxed);
    Data[w] = Entry;
    // The release store comes after the entry is written, so a reader that sees the new index also
    // sees the complete entry. The event follows last, so that a woken thread finds the frame.
    writeIndex_.store(Next(w), std::memory_order_release);
    if (eventRef_ && *eventRef_)
        (*eventRef_)->SetEvent();
}

// The caller must have checked IsEmpty and be the only consumer. The entry is copied out before
// the read index moves, as the producer may overwrite the slot from then on.
void TCANBuffer::Get(CanFrameEntry &Entry)
{
    const int r = readIndex_.load(std::memory_order_relaxed);
    Entry = Data[r];
    readIndex_.store(Next(r), std::memory_order_release);
}

void TCANBuffer::Clear()
{
    // Both indexes can return to 0 only while no read from the adapter is filling the ring. If
    // ReadCanFrames holds the flag, the write index is its own, so just the read index moves up
    // and drops what is queued.
    if (TryLock()) {
        writeIndex_.store(0, std::memory_order_release);
        readIndex_.store(0, std::memory_order_release);
        Unlock();
    } else {
        readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
    }
}

bool TCANBuffer::TryLock()
{
    // exchange returns the old value, so only the caller that turned false into true gets the
    // lock. It never blocks; the caller decides whether to retry.
    return !busy_.exchange(true, std::memory_order_acquire);
}

void TCANBuffer::Unlock()
{
    busy_.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------- unit state

TCanDllFunctions CanDll;
// The order must match the pointer table in BindCanDllFunctions, which pairs the two by index. The
// number after "@" is the size of the arguments in bytes, as in stdcall names: four 4-byte
// arguments give 16.
const char *const CanDllEntryNames[21] = {
    "_INIPC_initialize_board@4", "_CANPC_reset_board@0", "_CANPC_reset_chip@0",
    "_CANPC_enable_fifo@0", "_CANPC_enable_error_frame_detection@0", "_CANPC_start_chip@0",
    "_CANPC_initialize_chip@20", "_CANPC_initialize_chip2@20", "_CANPC_set_mode@8",
    "_CANPC_set_mode2@8", "_CANPC_set_output_control@4", "_CANPC_set_output_control2@4",
    "_CANPC_set_acceptance@16", "_CANPC_set_acceptance2@16", "_CANPC_set_interrupt_event@4",
    "_INIPC_close_board@0", "_CANPC_send_data@16", "_CANPC_read_ac@4",
    "_CANPC_get_version@20", "_CANPC_get_bus_state@4", "_CANPC_get_time@4"};

std::string CanAdapterDescription;
// True from the successful board initialization until the close, even if a later setup step fails.
// It tells CloseCanInterface that there are events and rings to free.
std::atomic<bool> CanBoardOpen{false};
// True only once all setup steps have succeeded; clearing it stops the threads and ends waiting
// puts and retries.
std::atomic<bool> CanRunning{false};
std::atomic<bool> CanThreadsHalt{false};
TCanEvent *CanRcvEvent = nullptr;
TCanEvent *CanDispEvent = nullptr;
TCanEvent *CanSendEvent = nullptr;
TCANBufferClass *CanDispatchBuffer = nullptr;
TCANBufferClass *CanSendBuffer = nullptr;
TCanDispatchProc OnCanDispatch;
TMsgs CanUnitTexts;
std::string CanLibraryFolder;

namespace {

TDynLib *CanLib = nullptr;
// One slot more than the capacity, for the slot a ring keeps unused.
CanFrameEntry DispatchEntries[CanDispatchCapacity + 1];
CanFrameEntry SendEntries[CanSendCapacity + 1];
// The send ring has two producers, the GUI thread and the dispatch thread.
std::mutex SendPutLock;

// The unit's threads: each ends when told to, or when CAN access stops.
class TCanThread {
public:
    virtual ~TCanThread() = default;
    void Start()
    {
        // The thread starts here and not in the constructor, because Execute is virtual and needs
        // the derived object to be complete.
        thread_ = std::thread([this] { Execute(); });
    }
    void Terminate() { terminated_ = true; }
    void WaitFor()
    {
        // A thread that was never started or is already joined is skipped. Joining has to come
        // before deletion, since destroying a std::thread that is still joinable ends the program.
        if (thread_.joinable())
            thread_.join();
    }

protected:
    virtual void Execute() = 0;
    bool MayRun() const
    {
        return !terminated_ && CanRunning && !AppTerminating && !CanThreadsHalt;
    }
    std::atomic<bool> terminated_{false};

private:
    std::thread thread_;
};

// Every thread waits on its own event in slices of this length, so that a
// stop request is seen within one slice even when no event comes.
constexpr int ThreadWaitMs = 100;

}  // namespace

// Leaves the inner loop when ReadCanFrames returns 0 and then waits for the next signal. An
// exception ends this thread quietly; leaving Execute, it would end the whole program.
class TkeloRcvThrd : public TCanThread {
protected:
    void Execute() override
    {
        try {
            while (MayRun()) {
                if (!CanRcvEvent->WaitFor(ThreadWaitMs))
                    continue;
                // One signal of the auto-reset event may stand for many frames.
                while (MayRun() && ReadCanFrames() != 0) {
                }
            }
        } catch (...) {
        }
    }
};

// Sends one frame per pass. Its event is manual and stays set while the ring holds frames, so the
// next pass does not wait.
class TkeloSendThrd : public TCanThread {
protected:
    void Execute() override
    {
        try {
            while (MayRun()) {
                if (!CanSendEvent->WaitFor(ThreadWaitMs))
                    continue;
                if (CanSendBuffer->IsEmpty()) {
                    // A put between the test and the reset sets the event again.
                    CanSendEvent->ResetEvent();
                    if (CanSendBuffer->IsEmpty())
                        continue;
                }
                SendNextCanFrame();
            }
        } catch (...) {
        }
    }
};

// Takes no entries out itself: the routine in OnCanDispatch has to empty the ring, and is called
// again as long as entries remain.
class TkeloDispThrd : public TCanThread {
public:
    explicit TkeloDispThrd(bool Higher) : higher_(Higher) {}

protected:
    void Execute() override
    {
        if (higher_) {
            // Raising a thread above its process needs a privilege that a
            // desktop program rarely has; without it the thread runs as is.
            const pid_t tid = ::gettid();
            // getpriority may return -1 as a valid nice value, so errno alone tells a failure and
            // has to be cleared first.
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, tid);
            // Linux applies this to the single thread whose id is given. A lower nice value means
            // a higher priority, so 0 becomes -1.
            if (errno == 0)
                ::setpriority(PRIO_PROCESS, tid, nice - 1);
        }
        while (MayRun()) {
            if (!CanDispEvent->WaitFor(ThreadWaitMs))
                continue;
            if (CanDispatchBuffer->IsEmpty()) {
                CanDispEvent->ResetEvent();
                if (CanDispatchBuffer->IsEmpty())
                    continue;
            }
            if (!OnCanDispatch) {
                // The event stays set while entries wait; without a routine to
                // take them the thread would spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(ThreadWaitMs));
                continue;
            }
            // The handler stands inside the loop, so an exception from the routine costs one call
            // and not the thread.
            try {
                OnCanDispatch();
            } catch (...) {
            }
        }
    }

private:
    bool higher_;
};

namespace {

TkeloSendThrd *SendThread = nullptr;
TkeloDispThrd *DispThread = nullptr;
TkeloRcvThrd *RcvThread = nullptr;

bool OnGuiThread()
{
    // Without an application object the answer is false, and Pump then does nothing.
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void Pump()
{
    // Handlers for pending events can run here, in the middle of opening the interface.
    if (OnGuiThread())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The texts are addressed by position, here and in language files, so none may be inserted or
// moved. The board reset, for example, uses 3 for success and 30 for failure.
const char *const CanUnitDefaultTexts[73] = {
    "Setup ", "CAN event", "Initialization ok:", "Board reset ok:", "Chip reset ok:",
    "CAN-initialize-chip  Ok.", "CAN-initialize-chip2  Ok.", "CAN-set-mode  Ok.", "CAN-set-mode2  Ok.",
    "CAN-set-output-control  Ok.", "CAN-set-output-control2  Ok.", "CAN-set-acceptance  Ok.",
    "CAN-set-acceptance2  Ok.", "CAN-set-interrupt-event  Ok.", "CAN-enable-fifo  Ok.",
    "CAN-enable-error-frame-detection  Ok.", "CAN-start-chip  Ok.", "set-start-chip-err-ret:  ",
    "enable-error-frame-detection-err-ret:  ", "enable-fifo-err-ret:  ", "set-interrupt-event-err-ret:  ",
    "set-acceptance2-err-ret:  ", "set-acceptance-err-ret:  ", "set-output-control2-err-ret:  ",
    "set-output-control-err-ret:  ", "set-mode2-err-ret:  ", "set-mode-err-ret:  ", "ini-chip-err-ret:  ",
    "ini-chip-err-ret:  ", "Chip reset result:  ", "Board reset result:  ", "Initialization result:  ",
    "DLL function missing", "No DLL handle / File not available", "CAN setup failure:  ", "  Ok / Active",
    "  Error / Not active", "SendBufOvfl", "SendRes.: ", "No CAN-DispatcherProc. assigned.", "W:",
    "CAN Setup Error:", "unknown", "", "", "", "", "", "", "", "No CAN device found", "Internal Error",
    "General Error", "Time out", "Driver call pending", "Driver call canceled", "Illegal driver call",
    "Driver call not supported", "Wrong driver DLL verson", "Wrong driver version", "Driver not found",
    "Not enough memory", "Too many devices", "Unknown device", "Device already exists", "Device already open",
    "Resource in use", "Resource conflict", "Resource access error", "Invalid access to physical Memory",
    "Too many I/O ports", "Unkwown resource", "undefined"};

std::string T(int Index)
{
    return GetMsg(CanUnitTexts, Index);
}

std::string UpperFileName(const std::string &Name)
{
    // Both kinds of slash count as separators, so "drv\canusb.dll" gives "CANUSB.DLL"; a name
    // without a path is used whole.
    const size_t cut = Name.find_last_of("/\\");
    std::string f = cut == std::string::npos ? Name : Name.substr(cut + 1);
    std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::toupper(c); });
    return f;
}

void FreeBoardObjects()
{
    // The threads must have ended and the board must be closed before this runs. The rings go
    // before the events they signal, and the cleared pointers make a second call harmless.
    delete CanDispatchBuffer;
    CanDispatchBuffer = nullptr;
    delete CanSendBuffer;
    CanSendBuffer = nullptr;
    delete CanRcvEvent;
    CanRcvEvent = nullptr;
    delete CanDispEvent;
    CanDispEvent = nullptr;
    delete CanSendEvent;
    CanSendEvent = nullptr;
}

}  // namespace

TCanChipTiming CanChipTimingOf(int BitRateKbit)
{
    // A bit lasts prescaler times (1 + segment 1 + segment 2) clock ticks. At 125 kbit/s that is 4
    // * 16 = 64, at 1000 it is 1 * 8 = 8, and rate times ticks is 8000 in each row. A rate not
    // listed gets the 500 kbit/s values.
    switch (BitRateKbit) {
    case 125:
        return {4, 1, 11, 4, 0};
    case 250:
        return {2, 1, 11, 4, 0};
    case 1000:
        return {1, 1, 5, 2, 0};
    default:
        return {1, 1, 11, 4, 0};
    }
}

bool BindCanDllFunctions()
{
    if (!CanLib || !CanLib->Loaded())
        return false;
    void **entries[21] = {
        reinterpret_cast<void **>(&CanDll.InitializeBoard), reinterpret_cast<void **>(&CanDll.ResetBoard),
        reinterpret_cast<void **>(&CanDll.ResetChip), reinterpret_cast<void **>(&CanDll.EnableFifo),
        reinterpret_cast<void **>(&CanDll.EnableErrorFrameDetection), reinterpret_cast<void **>(&CanDll.StartChip),
        reinterpret_cast<void **>(&CanDll.InitializeChip), reinterpret_cast<void **>(&CanDll.InitializeChip2),
        reinterpret_cast<void **>(&CanDll.SetMode), reinterpret_cast<void **>(&CanDll.SetMode2),
        reinterpret_cast<void **>(&CanDll.SetOutputControl), reinterpret_cast<void **>(&CanDll.SetOutputControl2),
        reinterpret_cast<void **>(&CanDll.SetAcceptance), reinterpret_cast<void **>(&CanDll.SetAcceptance2),
        reinterpret_cast<void **>(&CanDll.SetInterruptEvent), reinterpret_cast<void **>(&CanDll.CloseBoard),
        reinterpret_cast<void **>(&CanDll.SendData), reinterpret_cast<void **>(&CanDll.ReadAc),
        reinterpret_cast<void **>(&CanDll.GetVersion), reinterpret_cast<void **>(&CanDll.GetBusState),
        reinterpret_cast<void **>(&CanDll.GetTime)};
    bool all = true;
    // The loop goes on after a missing name, so each pointer is assigned, to an address or to
    // null, and none keeps a value from an earlier load.
    for (int i = 0; i < 21; ++i) {
        *entries[i] = CanLib->Symbol(CanDllEntryNames[i]);
        all = all && *entries[i] != nullptr;
    }
    return all;
}

int OpenCanInterface(TStringList *Log, bool ShowErrors, const TCanDispatchProc &OnDispatch)
{
    // An interface already running keeps its dispatch routine; the one passed now is ignored.
    if (CanRunning)
        return 0;
    // Without a list from the caller the log is kept here, and only then can a failure be shown in
    // a dialog.
    std::unique_ptr<TStringList> own;
    if (!Log) {
        own = std::make_unique<TStringList>();
        Log = own.get();
    }
    // Nonzero from the start, so an exception before another code is set still counts as a
    // failure.
    int code = CanOpenStarted;
    const std::string upper = UpperFileName(CanLibraryName);
    CanAdapterDescription = upper == "CANACPCI.DLL" ? "Softing CAN-ACx-PCI"
                            : upper == "CANUSB.DLL" ? "Softing CANusb"
                                                    : "Softing CAN";
    Log->Add(T(0) + CanAdapterDescription + ":");
    try {
        std::string error;
        if (!CanLib)
            CanLib = new TDynLib();
        // A library left loaded by a failed attempt is used again; only its entries are bound
        // anew.
        if (!CanLib->Loaded() && !CanLib->Load(CanLibraryName, error, CanLibraryFolder)) {
            code = CanOpenNoLibrary;
            Log->Add(T(33) + " (" + CanLibraryName + ")");
        } else if (!BindCanDllFunctions()) {
            code = CanOpenEntryMissing;
            Log->Add(T(32));
        } else {
            // The library's own block; it may fill in its memory size at byte 8.
            alignas(8) uint8_t block[64] = {};
            block[0] = 0xFF;
            block[1] = 0xFF;
            int32_t st = CanDll.InitializeBoard(block);
            int failText = 0;
            if (st != 0) {
                code = CanOpenBoardFailed;
                failText = 31;
            } else {
                CanBoardOpen = true;
                // The receive event resets itself because its thread drains the adapter after one
                // signal. The other two are manual: their threads reset them only after finding
                // the ring empty.
                CanRcvEvent = new TCanEvent(false);
                CanDispEvent = new TCanEvent(true);
                CanSendEvent = new TCanEvent(true);
                // The ring gets the address of the event pointer, not the pointer itself, and
                // tests it for null at each put.
                CanDispatchBuffer = new TCANBufferClass(DispatchEntries, CanDispatchCapacity, &CanDispEvent);
                CanSendBuffer = new TCANBufferClass(SendEntries, CanSendCapacity, &CanSendEvent);
                uint32_t size = 0;
                std::memcpy(&size, block + 8, 4);
                Log->Add(T(2) + "  DPRAM-Size=" + std::to_string(size));

                // Without settings the rate is 500 kbit/s.
                const TCanChipTiming t = CanChipTimingOf(KeloIni ? KeloIni->CANBaudRate : 500);
                const CanAdapterEvent rcv = CanRcvEvent->AdapterHandle();
                // Each step: its call, its failure code and text, its success text, pump after it.
                struct Step {
                    std::function<int32_t()> Call;
                    int Code, FailText, OkText;
                    bool PumpAfter;
                };
                // The order is that of the table, and the first nonzero status ends it with that
                // step's code and text. StartChip has no success text here because its message
                // follows once the threads run.
                const Step steps[] = {
                    {[] { return CanDll.ResetBoard(); }, 0x10205, 30, 3, true},
                    {[] { return CanDll.ResetChip(); }, 0x10206, 29, 4, true},
                    {[&] { return CanDll.InitializeChip(t.Prescaler, t.JumpWidth, t.Segment1, t.Segment2, t.Sampling); },
                     0x10207, 28, 5, false},
                    {[] { return CanDll.InitializeChip2(1, 1, 5, 2, 0); }, 0x10208, 27, 6, true},
                    {[] { return CanDll.SetMode(0, 0); }, 0x10209, 26, 7, false},
                    {[] { return CanDll.SetMode2(0, 0); }, 0x1020A, 25, 8, false},
                    {[] { return CanDll.SetOutputControl(-1); }, 0x1020B, 24, 9, false},
                    {[] { return CanDll.SetOutputControl2(-1); }, 0x1020C, 23, 10, false},
                    {[] { return CanDll.SetAcceptance(0, 0, 0, 0); }, 0x1020D, 22, 11, false},
                    {[] { return CanDll.SetAcceptance2(0, 0, 0, 0); }, 0x1020E, 21, 12, false},
                    {[&] { return CanDll.SetInterruptEvent(&rcv); }, 0x1020F, 20, 13, true},
                    {[] { return CanDll.EnableFifo(); }, 0x10210, 19, 14, false},
                    {[] { return CanDll.EnableErrorFrameDetection(); }, 0x10211, 18, 15, false},
                    {[] { return CanDll.StartChip(); }, CanOpenStartFailed, 17, 0, false},
                };
                for (const Step &s : steps) {
                    st = s.Call();
                    if (st != 0) {
                        code = s.Code;
                        failText = s.FailText;
                        break;
                    }
                    if (s.OkText)
                        Log->Add(T(s.OkText));
                    if (s.PumpAfter)
                        Pump();
                }
                if (st == 0) {
                    // Set before the threads start: MayRun reads it, and a thread that found it
                    // false would end at once.
                    CanRunning = true;
                    // The dispatch method is in place before the thread that calls it starts.
                    OnCanDispatch = OnDispatch;
                    SendThread = new TkeloSendThrd();
                    SendThread->Start();
                    DispThread = new TkeloDispThrd(KeloIni && KeloIni->CANHigherDispThreadPriority);
                    DispThread->Start();
                    RcvThread = new TkeloRcvThrd();
                    RcvThread->Start();
                    Pump();
                    code = 0;
                    Log->Add(T(16));
                }
            }
            if (code != 0) {
                // This also runs when InitializeBoard itself failed. After a later step
                // CanBoardOpen remains true and the events and rings exist until CloseCanInterface
                // frees them.
                CanDll.CloseBoard();
                std::string line = T(failText) + DWordToHex8(static_cast<uint32_t>(st));
                if (code == 0x10205)
                    line += "(" + std::to_string(st) + ")";
                Log->Add(line);
            }
        }
    } catch (const std::exception &e) {
        Log->Add(T(34) + e.what());
    }
    Log->Add(CanAdapterDescription + ":" + T(code == 0 ? 35 : 36) + ".");
    if (own && code != 0 && ShowErrors)
        MessageDlg(T(41) + "\n\r\n\r" + own->Text(), mtWarning, mbOK);
    Pump();
    return code;
}

// Can be called after a failed open or with nothing open, since each part tests its own state. It
// must not be called from one of the unit's threads, because it joins them and a thread cannot
// join itself.
void CloseCanInterface()
{
    // exchange hands the old value to one caller only, so the threads are stopped and deleted
    // once.
    const bool wasRunning = CanRunning.exchange(false);
    // A put waiting for room gives up now.
    WakeWaits();
    if (wasRunning) {
        // All three are told to stop before the first join, so their waits of up to 100 ms run
        // side by side instead of adding up.
        for (TCanThread *t : {static_cast<TCanThread *>(RcvThread), static_cast<TCanThread *>(DispThread),
                              static_cast<TCanThread *>(SendThread)})
            t->Terminate();
        for (TCanThread *t : {static_cast<TCanThread *>(RcvThread), static_cast<TCanThread *>(SendThread),
                              static_cast<TCanThread *>(DispThread)})
            t->WaitFor();
    }
    if (CanBoardOpen) {
        CanRcvEvent->SetEvent();
        CanSendEvent->SetEvent();
        CanDispEvent->SetEvent();
        // The library's thread stops signalling "CANRcv" once the board is closed.
        CanDll.CloseBoard();
        CanBoardOpen = false;
        // Only now can the receive event be freed, as the adapter holds a raw pointer to it until
        // the board is closed.
        FreeBoardObjects();
    }
    // Unloading comes after the last call through CanDll, whose pointers lead into the library.
    // The next open binds them again.
    if (CanLib && CanLib->Loaded())
        CanLib->Unload();
    if (wasRunning) {
        delete RcvThread;
        delete DispThread;
        delete SendThread;
        RcvThread = nullptr;
        DispThread = nullptr;
        SendThread = nullptr;
    }
    OnCanDispatch = nullptr;
}

bool IsCanOpen()
{
    return CanRunning;
}

// The send thread takes a frame within a frame time while the bus works: a ring
// that stays full this long has a stopped reader behind it.
uint32_t CanSendRoomWaitMs = 1000;

namespace {
// Puts waiting for room; the send thread wakes them when it takes a frame.
std::atomic<int> SendRoomWaiters{0};
}

// Returns false when CAN is not running, when it stops during the wait, or when the ring stays
// full for CanSendRoomWaitMs; the frame is then not queued.
bool PutCanSendFrame(const TCanKeloFrame &Frame)
{
    if (!CanRunning)
        return false;
    const uint32_t start = GetTickCount();
    // The waiter is counted before the ring is tested, so a frame taken right after a failed test
    // still leads to a wakeup. The destructor takes the count back on each way out.
    struct Waiter {
        Waiter() { ++SendRoomWaiters; }
        ~Waiter() { --SendRoomWaiters; }
    } waiter;
    for (;;) {
        {
            // Test and put share one lock; otherwise two producers could both see the last free
            // slot and both write to it.
            std::lock_guard<std::mutex> g(SendPutLock);
            if (CanSendBuffer->NotFull()) {
                CanSendBuffer->Put(FrameToEntry(Frame));
                return true;
            }
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32.
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= CanSendRoomWaitMs)
            return false;
        // Blocks until the send thread takes a frame (or, on the GUI thread, an
        // event arrives and runs; it may send as well, so the lock is not held).
        WaitForEvents(CanSendRoomWaitMs - elapsed);
        // The wakeup may have come from CloseCanInterface, and the ring may not be touched after
        // that.
        if (!CanRunning)
            return false;
    }
}

int SendNextCanFrame()
{
    if (AppTerminating)
        return 0;
    if (!CanRunning)
        return CanSendNotRunning;
    if (CanSendBuffer->IsEmpty())
        return 0;
    CanFrameEntry e;
    CanSendBuffer->Get(e);
    // Room exists from the Get on, so waiting puts are woken before the send, which may take many
    // retries.
    if (SendRoomWaiters > 0)
        WakeWaits();
    // The entry has 8 data bytes, so a larger length is cut before it reaches the library.
    const int len = std::min<int>(e.Length, 8);
    // The frame has already left the ring: if the retries run out, its last status is returned and
    // the next call goes on with the next frame.
    int32_t st = CanDll.SendData(e.Id, 1, len, e.Data);
    // Retried without pause to keep the frames in order; a close ends it early.
    for (int i = 0; st != 0 && i < 1000000 && CanRunning; ++i)
        st = CanDll.SendData(e.Id, 1, len, e.Data);
    return st;
}

// Reads at most one frame per call; the receive thread repeats the call until it returns 0.
int ReadCanFrames()
{
    if (!CanRunning)
        return CanReadNotRunning;
    TCANBuffer *ring = CanDispatchBuffer;
    bool locked = false, room = false;
    // Room in the ring is secured before the adapter is asked, because a frame taken from it with
    // no free slot would be lost. The lock, once gained, is kept through the remaining tries.
    for (int i = 0; i <= 1000000; ++i) {
        if (!locked)
            locked = ring->TryLock();
        if (locked && ring->NotFull()) {
            room = true;
            break;
        }
        // A close must not wait for the whole retry budget.
        if (!CanRunning)
            break;
        std::this_thread::yield();
    }
    int result;
    if (!room) {
        // The two codes tell a ring that stayed full from one whose lock was never gained.
        result = locked ? CanDispatchRingFull : CanDispatchRingLocked;
    } else {
        alignas(4) uint8_t rec[CanReadRecordSize] = {};
        const int32_t kind = CanDll.ReadAc(rec);
        result = kind;
        if (kind != 0) {
            CanFrameEntry e;
            // The fields are copied from their byte offsets, which avoids reading them through a
            // cast pointer.
            std::memcpy(&e.Id, rec + CanRecIdentifier, 4);
            int32_t len = 0, lost = 0;
            std::memcpy(&len, rec + CanRecDataLength, 4);
            std::memcpy(&lost, rec + CanRecLostCount, 4);
            // A length outside 0..8 from the library is cut to that range.
            e.Length = static_cast<uint8_t>(std::clamp<int32_t>(len, 0, 8));
            std::memcpy(e.Data, rec + CanRecData, 8);
            e.EventCode = kind;
            ring->Put(e);
            // The lost count is used for these kinds only. The frame is already in the ring, so
            // just the return value changes: kind 1 with 5 lost gives CanMessagesLost, kind 3 with
            // 5 lost gives 3.
            const bool counted = kind == 1 || kind == 2 || kind == 8 || kind == 9 || kind == 11 || kind == 12;
            if (counted && lost > 0)
                result = CanMessagesLost;
        }
    }
    // Only a lock gained here is released; otherwise another holder would lose its own.
    if (locked)
        ring->Unlock();
    return result;
}

void LoadCanUnitTexts()
{
    // Texts from the constant section go over the loaded ones, but an empty one leaves the text as
    // it is, and positions beyond either list are ignored.
    TMsgs consts;
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "UnitKeloCANCl", consts, CanUnitTexts);
    // The texts may also stand in the unit's constant section.
    for (int i = 0; i < MsgCount(consts) && i < MsgCount(CanUnitTexts); ++i)
        if (!GetMsg(consts, i).empty())
            SetMsg(CanUnitTexts, i, GetMsg(consts, i));
}

void InitializeKeloCANCl()
{
    // The pointer is cleared without deleting, so this belongs at the program start or after
    // FinalizeKeloCANCl.
    CanLib = nullptr;
    OnCanDispatch = nullptr;
    CanUnitTexts.Clear();
    // The defaults go in first and give the list its length; loading then replaces single texts,
    // and those not translated stay.
    for (const char *t : CanUnitDefaultTexts)
        CanUnitTexts.Add(t);
    LoadCanUnitTexts();
    RegisterCanDeviceClasses();
    InitializeKeloCANReceiver();
}

void FinalizeKeloCANCl()
{
    // The receiver, set up last, is taken down first. CAN must be closed by now, since the threads
    // call into the library deleted next.
    FinalizeKeloCANReceiver();
    delete CanLib;
    CanLib = nullptr;
    CanUnitTexts.Clear();
    CanAdapterDescription.clear();
}
