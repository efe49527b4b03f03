/*
 * Drives a CAN adapter through a library loaded at run time. Initialize loads it, looks up its
 * functions by name and opens the board at one of the bit rates in a table; once that has
 * succeeded, ports can be constructed to send frames or wait for them. The library, its function
 * table and the flags for availability and abort are file-wide, so all ports work on the same
 * board. The adapter's thread signals an event that wakes a waiting Read, and AbortRead uses the
 * same event to end one.
 */
#include "UnitCanPort.h"

#include "CanAdapterApi.h"
#include "DynLib.h"
#include "UnitMessageThread.h"
#include "UnitNorvCAN.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

std::string CanPortLibraryFolder;

namespace {

// Callers select a row by its position, so the order matters as much as the values. In each row
// the rate, the first number after the text, and 1 plus the third and fourth numbers multiply to
// 8,000,000: 250000 * 2 * (1 + 11 + 4), for example.
const TCanBitTiming kTimings[CanBitTimingCount] = {
    {1000000, "1000000", 1, 1, 5, 2, 0},
    {500000, "500000", 1, 1, 11, 4, 0},
    {250000, "250000", 2, 1, 11, 4, 0},
    {125000, "125000", 4, 1, 11, 4, 0},
    {15625, "15625", 32, 1, 11, 4, 0},
};

// The receive event: auto-reset, signalled by the adapter's thread whenever a frame
// can be read and by AbortRead.
class TReceiveEvent {
public:
    // The flag outlasts the call: a signal given while nobody waits makes the next Wait return at
    // once, and several signals before it count as one.
    void Set()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> g(mu_);
        set_ = false;
    }
    bool Wait(int Ms)
    {
        std::unique_lock<std::mutex> g(mu_);
        bool got = cv_.wait_for(g, std::chrono::milliseconds(Ms), [&] { return set_; });
        // Cleared under the lock, so one signal releases a single waiter even though Set notifies
        // all of them.
        set_ = false;
        return got;
    }
    // A plain function that can serve as the adapter's callback; Context must be the event itself,
    // as OpenBoard passes it.
    static void Signal(void *Context) { static_cast<TReceiveEvent *>(Context)->Set(); }
    std::string Name;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool set_ = false;
};

// The entry points in the order the adapter's documentation lists them.
const char *const kEntryNames[22] = {
    "_INIPC_initialize_board@4",     "_CANPC_reset_board@0",
    "_CANPC_get_version@20",         "_CANPC_reset_chip@0",
    "_CANPC_initialize_chip@20",     "_CANPC_initialize_chip2@20",
    "_CANPC_set_mode@8",             "_CANPC_set_mode2@8",
    "_CANPC_set_output_control@4",   "_CANPC_set_output_control2@4",
    "_CANPC_set_acceptance@16",      "_CANPC_set_acceptance2@16",
    "_CANPC_start_chip@0",           "_INIPC_close_board@0",
    "_CANPC_enable_error_frame_detection@0", "_CANPC_set_interrupt_event@4",
    "_CANPC_enable_fifo@0",          "_CANPC_send_data@16",
    "_CANPC_read_ac@4",              "_CANPC_get_bus_state@4",
    "_CANPC_get_time@4",             "_CANPC_reset_xmt_fifo@0"};

struct TEntryPoints {
    decltype(&INIPC_initialize_board) InitializeBoard = nullptr;
    decltype(&CANPC_reset_board) ResetBoard = nullptr;
    decltype(&CANPC_get_version) GetVersion = nullptr;
    decltype(&CANPC_reset_chip) ResetChip = nullptr;
    decltype(&CANPC_initialize_chip) InitializeChip = nullptr;
    decltype(&CANPC_initialize_chip2) InitializeChip2 = nullptr;
    decltype(&CANPC_set_mode) SetMode = nullptr;
    decltype(&CANPC_set_mode2) SetMode2 = nullptr;
    decltype(&CANPC_set_output_control) SetOutputControl = nullptr;
    decltype(&CANPC_set_output_control2) SetOutputControl2 = nullptr;
    decltype(&CANPC_set_acceptance) SetAcceptance = nullptr;
    decltype(&CANPC_set_acceptance2) SetAcceptance2 = nullptr;
    decltype(&CANPC_start_chip) StartChip = nullptr;
    decltype(&INIPC_close_board) CloseBoard = nullptr;
    decltype(&CANPC_enable_error_frame_detection) EnableErrorFrameDetection = nullptr;
    decltype(&CANPC_set_interrupt_event) SetInterruptEvent = nullptr;
    decltype(&CANPC_enable_fifo) EnableFifo = nullptr;
    decltype(&CANPC_send_data) SendData = nullptr;
    decltype(&CANPC_read_ac) ReadAc = nullptr;
    decltype(&CANPC_get_bus_state) GetBusState = nullptr;
    decltype(&CANPC_get_time) GetTime = nullptr;
    decltype(&CANPC_reset_xmt_fifo) ResetXmtFifo = nullptr;
};

// Looks up one function and gives it the type of Target. The cast cannot be checked, so Index must
// name the very function Target is declared for. The number after @ in a 32-bit stdcall name
// counts the argument bytes: _CANPC_initialize_chip@20 takes five arguments of four bytes.
template <class F> void Bind(TDynLib &Lib, int Index, F &Target)
{
    void *p = Lib.Symbol(kEntryNames[Index]);
    if (p == nullptr)
        throw std::runtime_error(std::string("Cannot locate API function '") + kEntryNames[Index] + "' in CAN DLL");
    Target = reinterpret_cast<F>(p);
}

TDynLib *Lib = nullptr;
TEntryPoints Api;
std::atomic<bool> Available{false};
std::atomic<int> Index{0};
std::atomic<bool> Abort{false};
// Created on the first opening and kept for the life of the process: the adapter's
// thread may signal it until the board is closed.
TReceiveEvent *ReceiveEvent = nullptr;
CanAdapterEvent AdapterEvent{};

void BindAll()
{
    // Filled as a local copy, so a missing function throws before Api is changed and cannot leave
    // it half bound.
    TEntryPoints a;
    Bind(*Lib, 0, a.InitializeBoard);
    Bind(*Lib, 1, a.ResetBoard);
    Bind(*Lib, 2, a.GetVersion);
    Bind(*Lib, 3, a.ResetChip);
    Bind(*Lib, 4, a.InitializeChip);
    Bind(*Lib, 5, a.InitializeChip2);
    Bind(*Lib, 6, a.SetMode);
    Bind(*Lib, 7, a.SetMode2);
    Bind(*Lib, 8, a.SetOutputControl);
    Bind(*Lib, 9, a.SetOutputControl2);
    Bind(*Lib, 10, a.SetAcceptance);
    Bind(*Lib, 11, a.SetAcceptance2);
    Bind(*Lib, 12, a.StartChip);
    Bind(*Lib, 13, a.CloseBoard);
    Bind(*Lib, 14, a.EnableErrorFrameDetection);
    Bind(*Lib, 15, a.SetInterruptEvent);
    Bind(*Lib, 16, a.EnableFifo);
    Bind(*Lib, 17, a.SendData);
    Bind(*Lib, 18, a.ReadAc);
    Bind(*Lib, 19, a.GetBusState);
    Bind(*Lib, 20, a.GetTime);
    Bind(*Lib, 21, a.ResetXmtFifo);
    Api = a;
}

} // namespace

const TCanBitTiming *CanBitTiming(int I) { return I >= 0 && I < CanBitTimingCount ? &kTimings[I] : nullptr; }

int CanBitRateIndex(const std::string &Text)
{
    // The text must match exactly: "250000" gives 2, while "250 000" gives -1.
    for (int i = 0; i < CanBitTimingCount; ++i)
        if (Text == kTimings[i].Text)
            return i;
    return -1;
}

std::string CanResultText(int32_t Result)
{
    switch (Result) {
    case -99:
        return "Board not initialized";
    case -4:
        return "Communication error between host and interface";
    case -602:
        return "Unable to open USB pipe";
    case -603:
        return "Communication via USB pipe broken";
    case -611:
        return "Error allocation Windows resources";
    default:
        return "CAN error " + std::to_string(Result) + " occured";
    }
}

void CheckCanResult(int32_t Result)
{
    // Zero and positive results pass, which lets Read go on after a result that is neither a
    // wanted frame nor a failure.
    if (Result < 0)
        throw ECanPortException(CanResultText(Result));
}

void CheckCanApiAvailable()
{
    if (!Available)
        throw ECanPortException("CAN API not available");
}

bool TCanPort::Initialize(int I)
{
    // Cleared first, so that a failed load, or a missing function that makes BindAll throw, leaves
    // the port unavailable.
    Available = false;
    Index = I;
    Abort = false;
    if (Lib == nullptr)
        Lib = new TDynLib();
    std::string error;
    // A library already loaded stays: a port thread of an earlier run may still hold
    // its entry points. Another name or folder loads afresh.
    const std::string wanted = CanPortLibraryFolder + "|" + CanDllName;
    static std::string loadedAs;
    if (!Lib->Loaded() || loadedAs != wanted) {
        // The old pointers lead into the library about to be replaced, so they are dropped before
        // the load.
        Api = TEntryPoints{};
        if (!Lib->Load(CanDllName, error, CanPortLibraryFolder)) {
            loadedAs.clear();
            return false;
        }
        loadedAs = wanted;
    }
    BindAll();
    bool ok = OpenBoard(I, 0, 0);
    // A failed attempt has closed the board again, so the second one starts from the beginning. An
    // index outside the table fails both times without reaching the adapter.
    if (!ok)
        ok = OpenBoard(I, 0, 0);
    Available = ok;
    return ok;
}

bool TCanPort::OpenBoard(int I, uint32_t AcceptanceCode, uint32_t AcceptanceMask)
{
    const TCanBitTiming *t = CanBitTiming(I);
    bool ok = false;
    if (t != nullptr && Api.InitializeBoard != nullptr) {
        // An existing event means that an opening was tried earlier in this process, so the board
        // is closed before it is initialized again.
        if (ReceiveEvent != nullptr) {
            Api.CloseBoard();
        } else {
            ReceiveEvent = new TReceiveEvent();
            ReceiveEvent->Name = "CAN Receive Event " + RandomEventNumber();
            AdapterEvent = CanAdapterEvent{&TReceiveEvent::Signal, ReceiveEvent};
        }
        ReceiveEvent->Reset();
        // The library's whole parameter block, zeroed, with the word it expects first:
        // it may fill in the rest, and must never find the caller's memory there.
        alignas(8) uint8_t block[CanBoardParameterBlockSize] = {};
        block[0] = 0xFF;
        block[1] = 0xFF;
        // The chain stops at the first call that does not return 0. The event is registered before
        // the chip is started, so that the first frames can already signal it.
        ok = Api.InitializeBoard(block) == 0 && Api.ResetBoard() == 0 && Api.ResetChip() == 0 &&
             Api.InitializeChip(t->Prescaler, t->SJW, t->TSEG1, t->TSEG2, t->Sampling) == 0 &&
             Api.InitializeChip2(t->Prescaler, t->SJW, t->TSEG1, t->TSEG2, t->Sampling) == 0 &&
             Api.SetMode(0, 0) == 0 && Api.SetMode2(0, 0) == 0 && Api.SetOutputControl(-1) == 0 &&
             Api.SetOutputControl2(-1) == 0 && Api.SetAcceptance(0, 0, AcceptanceCode, AcceptanceMask) == 0 &&
             Api.SetAcceptance2(0, 0, AcceptanceCode, AcceptanceMask) == 0 &&
             Api.SetInterruptEvent(&AdapterEvent) == 0 && Api.EnableFifo() == 0 &&
             Api.EnableErrorFrameDetection() == 0 && Api.StartChip() == 0;
        if (!ok)
            Api.CloseBoard();
    }
    // Stored even when the opening failed: BitRateIndex tells the index last asked for, not one
    // known to work.
    Index = I;
    return ok;
}

bool TCanPort::IsAvailable() { return Available; }

int TCanPort::BitRateIndex() { return Index; }

void TCanPort::AbortRead()
{
    // Set before the signal, because a reader woken earlier could find no abort, get nothing from
    // the adapter and wait again. With no Read under way the flag stays set and the next Read
    // returns 0, unless Initialize clears it first.
    Abort = true;
    if (ReceiveEvent != nullptr)
        ReceiveEvent->Set();
}

void TCanPort::Finalize()
{
    if (!Available)
        return;
    AbortRead();
    if (Api.CloseBoard != nullptr)
        Api.CloseBoard();
    Available = false;
}

TCanPort::TCanPort() { CheckCanApiAvailable(); }

void TCanPort::Send(uint32_t Identifier, bool Extended, int32_t Length, const uint8_t *Data)
{
    if (Length > 8)
        throw ECanPortException("CAN messages may not contain more then 8 data bytes");
    if (Length < 0)
        Length = 0;
    // Zeroed, so that null Data with a Length of 3 sends three zero bytes.
    uint8_t bytes[8] = {};
    if (Length > 0 && Data != nullptr)
        std::memcpy(bytes, Data, static_cast<size_t>(Length));
    CheckCanApiAvailable();
    CheckCanResult(Api.SendData(Identifier, Extended ? 1 : 0, Length, bytes));
}

int32_t TCanPort::Read(TCanFrameRecord &Record)
{
    CheckCanApiAvailable();
    int32_t result = 0;
    while (!Abort) {
        // Emptied for each attempt, so that nothing of a skipped result stays in the record.
        Record = TCanFrameRecord{};
        result = Api.ReadAc(&Record);
        if (result == CanKindStandardFrame || result == CanKindExtendedFrame ||
            (result == CanKindErrorFrame && ReportErrorFrames))
            break;
        if (result == CanKindNothing) {
            // The outcome of the wait does not matter: after a signal or a time-out alike the
            // adapter is asked again. Asking comes before waiting, since one signal may stand for
            // several frames.
            ReceiveEvent->Wait(ReceiveWaitMs);
            continue;
        }
        // A broken adapter answers every read at once with the same failure: raise it
        // instead of asking again, so that the caller reports it and backs off.
        CheckCanResult(result);
    }
    switch (result) {
    case CanKindStandardFrame:
        Record.FrameKind = CanFrameStandard;
        break;
    case CanKindExtendedFrame:
        Record.FrameKind = CanFrameExtended;
        break;
    case CanKindErrorFrame:
        Record.FrameKind = CanFrameError;
        break;
    default:
        Record.FrameKind = CanFrameOther;
    }
    // Reading and clearing the flag in one step lets an abort end a single Read. An abort that
    // arrives just after a frame was read also gives 0, although Record then holds that frame.
    const bool aborted = Abort.exchange(false);
    return aborted ? 0 : static_cast<int32_t>(sizeof(TCanFrameRecord));
}
