#pragma once
// The process's one connection to the CAN adapter library: binding and setting
// up the adapter, the frame rings between the library and the program, and the
// receive, send and dispatch threads that move frames through them.

#include "CanAdapterApi.h"
#include "UnitKeloLanguage.h"
#include "UnitNorvCAN.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TStringList;

// The library's file name as the settings give it ("CANDLL").
inline std::string &CanLibraryName = CanDllName;
// The folder the library is loaded from; the executable's folder when empty.
extern std::string CanLibraryFolder;

// A Windows-style event: auto-reset (one waiter released, then clear) or
// manual-reset (stays set until reset). Set from any thread, also from the
// adapter library's thread through its CanAdapterEvent.
class TCanEvent {
public:
    explicit TCanEvent(bool ManualReset) : manual_(ManualReset) {}
    void SetEvent();
    void ResetEvent();
    // True when the event was set within TimeoutMs.
    bool WaitFor(int TimeoutMs);
    // The pair handed to the adapter library.
    CanAdapterEvent AdapterHandle();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool set_ = false;
    const bool manual_;
};

// One frame in a ring, the fields of TCanKeloFrame after its class header.
struct CanFrameEntry {
    uint32_t Id = 0;
    uint8_t Length = 0;
    uint8_t Data[8] = {};
    uint32_t Reserved = 0;
    int32_t EventCode = 0;
};
static_assert(sizeof(CanFrameEntry) == 24);

CanFrameEntry FrameToEntry(const TCanKeloFrame &Frame);
void EntryToFrame(const CanFrameEntry &Entry, TCanKeloFrame &Frame);

// A fixed ring of Capacity + 1 entries with one producer and one consumer at a
// time: an entry is copied before its index moves on, and the index is
// published with release order, so the other side never sees a half entry.
class TCANBuffer {
public:
    TCANBuffer(CanFrameEntry *Data, int Capacity, TCanEvent **EventRef);
    virtual ~TCANBuffer() = default;
    int Count() const;
    bool IsEmpty() const;
    bool NotFull() const;
    int FillPercent() const;
    // The caller has checked NotFull.
    void Put(const CanFrameEntry &Entry);
    // The caller has checked IsEmpty.
    void Get(CanFrameEntry &Entry);
    // Empties the ring. A lock held by the producer stays with it, and a put
    // under way is not undone behind its back: the read index then catches up
    // with the write index instead of both going to 0.
    void Clear();
    bool TryLock();
    void Unlock();

    CanFrameEntry *const Data;
    const int Capacity;

private:
    int Next(int I) const { return I >= Capacity ? 0 : I + 1; }
    std::atomic<int> writeIndex_{0};
    std::atomic<int> readIndex_{0};
    std::atomic<bool> busy_{false};
    TCanEvent **eventRef_;
};

class TCANBufferClass : public TCANBuffer {
public:
    using TCANBuffer::TCANBuffer;
};

constexpr int CanDispatchCapacity = 6000;
constexpr int CanSendCapacity = 1000;

// Results of the ring and adapter paths.
constexpr int CanReadNotRunning = -256;
constexpr int CanSendNotRunning = -257;
constexpr int CanDispatchRingFull = -258;
constexpr int CanMessagesLost = -259;
constexpr int CanDispatchRingLocked = -260;

// Results of OpenCanInterface.
constexpr int CanOpenStarted = 0x10200;
constexpr int CanOpenNoLibrary = 0x10202;
constexpr int CanOpenEntryMissing = 0x10203;
constexpr int CanOpenBoardFailed = 0x10204;
constexpr int CanOpenStartFailed = 0x10212;

// The 21 entry points, bound in this order.
struct TCanDllFunctions {
    decltype(&INIPC_initialize_board) InitializeBoard = nullptr;
    decltype(&CANPC_reset_board) ResetBoard = nullptr;
    decltype(&CANPC_reset_chip) ResetChip = nullptr;
    decltype(&CANPC_enable_fifo) EnableFifo = nullptr;
    decltype(&CANPC_enable_error_frame_detection) EnableErrorFrameDetection = nullptr;
    decltype(&CANPC_start_chip) StartChip = nullptr;
    decltype(&CANPC_initialize_chip) InitializeChip = nullptr;
    decltype(&CANPC_initialize_chip2) InitializeChip2 = nullptr;
    decltype(&CANPC_set_mode) SetMode = nullptr;
    decltype(&CANPC_set_mode2) SetMode2 = nullptr;
    decltype(&CANPC_set_output_control) SetOutputControl = nullptr;
    decltype(&CANPC_set_output_control2) SetOutputControl2 = nullptr;
    decltype(&CANPC_set_acceptance) SetAcceptance = nullptr;
    decltype(&CANPC_set_acceptance2) SetAcceptance2 = nullptr;
    decltype(&CANPC_set_interrupt_event) SetInterruptEvent = nullptr;
    decltype(&INIPC_close_board) CloseBoard = nullptr;
    decltype(&CANPC_send_data) SendData = nullptr;
    decltype(&CANPC_read_ac) ReadAc = nullptr;
    decltype(&CANPC_get_version) GetVersion = nullptr;
    decltype(&CANPC_get_bus_state) GetBusState = nullptr;
    decltype(&CANPC_get_time) GetTime = nullptr;
};
// The bound entry points. Tests may replace single ones once the interface is
// open, to play a library that reports what the stand-in cannot be made to.
extern TCanDllFunctions CanDll;
// The decorated names of the entry points, in binding order.
extern const char *const CanDllEntryNames[21];

using TCanDispatchProc = std::function<void()>;

extern std::string CanAdapterDescription;
extern std::atomic<bool> CanBoardOpen;
extern std::atomic<bool> CanRunning;
extern std::atomic<bool> CanThreadsHalt;
extern TCanEvent *CanRcvEvent;    // "CANRcv", auto-reset, set by the library
extern TCanEvent *CanDispEvent;   // "CANDisp", manual-reset
extern TCanEvent *CanSendEvent;   // "CANSend", manual-reset
extern TCANBufferClass *CanDispatchBuffer;
extern TCANBufferClass *CanSendBuffer;
extern TCanDispatchProc OnCanDispatch;
extern TMsgs CanUnitTexts;

// The chip setting of a bit rate in kbit/s; unknown rates get the 500 kbit/s one.
struct TCanChipTiming {
    int32_t Prescaler, JumpWidth, Segment1, Segment2, Sampling;
};
TCanChipTiming CanChipTimingOf(int BitRateKbit);

bool BindCanDllFunctions();
int OpenCanInterface(TStringList *Log, bool ShowErrors, const TCanDispatchProc &OnDispatch);
void CloseCanInterface();
bool IsCanOpen();

// Waits for room in a full send ring until the send thread takes a frame, CAN
// access stops, or CanSendRoomWaitMs pass (events keep running on the GUI thread).
bool PutCanSendFrame(const TCanKeloFrame &Frame);
extern uint32_t CanSendRoomWaitMs;
int SendNextCanFrame();
int ReadCanFrames();

void LoadCanUnitTexts();
// Unit start and end.
void InitializeKeloCANCl();
void FinalizeKeloCANCl();
