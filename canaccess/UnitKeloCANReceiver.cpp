/*
 * Takes received frames from the CAN dispatch ring and sends the requests that bring them in. A
 * request method arms a wait with SetExpectedFrames, queues its frame and blocks in
 * WaitForAnswers, while DispatchFrames on the dispatch thread collects matching frames until
 * Expected of them are in. Outside a wait the same thread hands cycle data, port status and VKX
 * answers through HandleBusFrame to the function areas that have a window. Both paths put
 * multi-frame VKX answers together in the one VkxAnswer, so each works on it under lock_.
 * Expectations must be armed before the request goes out, or a quick answer is not collected.
 */
#include "UnitKeloCANReceiver.h"

#include "Classes.h"
#include "SysUtils.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60Naming.h"
#include "UnitKeloClLib.h"
#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <thread>

TCanKeloReceiver *CanReceiver = nullptr;

namespace {

// Only the low byte shows: 10 gives "0A", and 0x1FF gives "FF".
std::string Hex2(unsigned V)
{
    static const char d[] = "0123456789ABCDEF";
    return {d[(V >> 4) & 15], d[V & 15]};
}

void SleepMs(int Ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

TCanCodeSet SetOf(std::initializer_list<int> Values)
{
    TCanCodeSet s;
    for (int v : Values)
        s.set(static_cast<size_t>(v));
    return s;
}

}  // namespace

// Returns before Work has run; the event loop of the application's thread runs it later. Without
// an application object Work is dropped, so nothing may depend on it having run.
void PostToGuiThread(std::function<void()> Work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(Work), Qt::QueuedConnection);
}

// Work runs in the thread Context lives in, and Qt discards the pending call when Context is
// destroyed first. Work may therefore use Context without checking that it still exists.
void PostToGuiThread(QObject *Context, std::function<void()> Work)
{
    if (Context)
        QMetaObject::invokeMethod(Context, std::move(Work), Qt::QueuedConnection);
}

// ------------------------------------------------------------------ table

void TCanDeviceTable::SetRowCount(int N)
{
    rows_.resize(static_cast<size_t>(std::max(N, 0)));
}

// ------------------------------------------------------------------ receiver

TCanKeloReceiver::TCanKeloReceiver()
{
    // The defaults are the answers of a device search. SetExpectedFrames replaces both sets for
    // later waits, and they stay replaced after a wait ends.
    CodeSet = SetOf({CanFnDeviceAnswer, CanFnAnalyzerAnswer, CanFnFAAnswer, CanFnReportedSensor, CanFnSensorData});
    ClassSet = SetOf({CanClassPC});
    frames_.reserve(1000);
    // A missing, zero or negative setting leaves the interval that WaitIntervalMs was declared
    // with.
    if (KeloIni && KeloIni->CANWaitingForIniData > 0)
        WaitIntervalMs = static_cast<uint32_t>(KeloIni->CANWaitingForIniData);
}

TCanKeloReceiver::~TCanKeloReceiver()
{
    ClearFrames();
}

void TCanKeloReceiver::AddFrameLocked(std::unique_ptr<TCanKeloFrame> Frame)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    frames_.push_back(std::move(Frame));
}

// Later frames move down by one, which is why CheckVkxAnswer can work through the list by taking
// index 0 again and again. An index out of range is ignored.
void TCanKeloReceiver::DeleteFrame(int Index)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (Index >= 0 && Index < static_cast<int>(frames_.size()))
        frames_.erase(frames_.begin() + Index);
}

void TCanKeloReceiver::ClearFrames()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    frames_.clear();
}

int TCanKeloReceiver::FrameCount()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return static_cast<int>(frames_.size());
}

// Hands out a copy, so the caller can go on using the frame after the lock is released or the list
// entry is deleted. On false, Frame is unchanged.
bool TCanKeloReceiver::GetFrame(int Index, TCanKeloFrame &Frame)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (Index < 0 || Index >= static_cast<int>(frames_.size()))
        return false;
    Frame = *frames_[Index];
    return true;
}

void TCanKeloReceiver::ClearMonitor()
{
    DeviceTable = TCanDeviceTable();
    RegisteredCount = 0;
    FoundAnalyzer = nullptr;
}

// Writing starts in the grid's last row, which counts as the empty one, and a grid without rows
// gets one first. With 1 row and 3 devices, rows 0 to 2 are filled and the count becomes 4.
// Without devices an existing grid stays as it is.
TKeloAna *TCanKeloReceiver::CopyDeviceRows(TCanDeviceTable &Grid)
{
    int row = Grid.RowCount() - 1;
    if (row < 0) {
        Grid.SetRowCount(1);
        row = 0;
    }
    // RegisteredCount and the table size are set separately, so the smaller one bounds the loop.
    const int n = std::min<int>(RegisteredCount, DeviceTable.RowCount());
    for (int i = 0; i < n; ++i, ++row) {
        if (row >= Grid.RowCount())
            Grid.SetRowCount(row + 1);
        Grid[row] = DeviceTable[i];
    }
    // The grid keeps its empty last row.
    if (n > 0)
        Grid.SetRowCount(row + 1);
    return FoundAnalyzer;
}

void TCanKeloReceiver::CopyDevicesToList(TStringList &List)
{
    List.Clear();
    const int n = std::min<int>(RegisteredCount, DeviceTable.RowCount());
    for (int i = 0; i < n; ++i)
        List.AddObject(DeviceTable[i].Cells[9], DeviceTable[i].Object);
}

// A negative argument leaves its part out: Bus 0 and Sub 10 with both nodes negative give "00 0A".
// A negative Bus gives a message text instead of a key.
std::string TCanKeloReceiver::DeviceKey(int Bus, int64_t Node, int Sub, int64_t Node2) const
{
    if (Bus < 0)
        return GetMsg(CanUnitTexts, 72);
    std::string key = Hex2(static_cast<unsigned>(Bus));
    if (Node >= 0)
        key += " " + CanNodeIdToText(static_cast<uint32_t>(Node));
    if (Sub >= 0)
        key += " " + Hex2(static_cast<unsigned>(Sub));
    if (Node2 >= 0)
        key += " " + CanNodeIdToText(static_cast<uint32_t>(Node2));
    return key;
}

// ------------------------------------------------------------------ waits

void TCanKeloReceiver::SetWaitTimer(bool Enabled)
{
    // The start time is taken anew on each enabling, so enabling a running timer restarts its
    // interval.
    if (Enabled)
        timerStart_ = GetTickCount();
    timerEnabled_ = Enabled;
}

// No timer runs in the background; the end of the interval takes effect only when this is called.
// A loop that waits must therefore keep calling it.
bool TCanKeloReceiver::IsWaiting()
{
    // The timer's one tick disables it.
    if (timerEnabled_ && GetTickCount() - timerStart_ >= WaitIntervalMs)
        timerEnabled_ = false;
    return timerEnabled_;
}

// With a Count of 0 the wait is never ended by a frame, because TakeWaitedFrame sets Done only for
// an Expected above 0. It then runs for the whole interval.
void TCanKeloReceiver::StartExpect(uint32_t Count)
{
    Expected = Count;
    Received = 0;
    Done = false;
}

// Waiting is set last: the dispatch thread tests it for each frame and must then find the new
// sets, fresh counters and an empty list. Set earlier, it could let in a frame that ClearFrames
// removes although it was counted.
void TCanKeloReceiver::SetExpectedFrames(const TCanCodeSet &Codes, const TCanCodeSet &Classes, uint32_t Count)
{
    CodeSet = Codes;
    ClassSet = Classes;
    StartExpect(Count);
    ClearFrames();
    Waiting = true;
}

// The wait is armed whatever the result. The result only tells whether Count fits a single VKX
// answer, whose frames carry their total in four bits, so 15 at most. A caller that then sends
// nothing has to clear Waiting itself.
bool TCanKeloReceiver::ExpectDefault(uint32_t Count)
{
    SetExpectedFrames(SetOf({CanFnVkxAnswer}), SetOf({CanClassPC}), Count);
    return Count >= 1 && Count <= 15;
}

void TCanKeloReceiver::WaitForAnswers()
{
    SetWaitTimer(true);
    while (!Done && IsWaiting() && !AppTerminating) {
        // Blocks until an event, the dispatch thread's wake on the last expected
        // frame, or the end of the wait interval: no spinning, no nap to sleep out.
        const uint32_t elapsed = GetTickCount() - timerStart_;
        // The interval can run out between IsWaiting and the reading of elapsed; 1 ms then stands
        // in for a remainder that would wrap below zero. The loop condition ends the wait on its
        // next test.
        WaitForEvents(elapsed < WaitIntervalMs ? WaitIntervalMs - elapsed : 1);
    }
    SetWaitTimer(false);
    Waiting = false;
    // A frame taken while Waiting was set may still be going into the list.
    // Only that one frame is waited for: under steady bus traffic the dispatch
    // routine's batch itself may not end for a long time.
    while (inWaitedFrame_)
        std::this_thread::yield();
}

void TCanKeloReceiver::SetEventHandlers(TFAModeProc FAMode, TCycleValueProc CycleValue, TCycleDoneProc CycleDone,
                                        TStatusFrameProc StatusFrame, TNoFAWindowProc NoFAWindow)
{
    // The dispatch thread calls the handlers under the windows' lock: they change under it
    // too, and the old ones end after it is released (a handler may hold what takes it).
    std::lock_guard<std::recursive_mutex> windows(CanFAWindowLock());
    std::swap(onFAMode_, FAMode);
    std::swap(onCycleValue_, CycleValue);
    std::swap(onCycleDone_, CycleDone);
    std::swap(onStatusFrame_, StatusFrame);
    std::swap(onNoFAWindow_, NoFAWindow);
}

void TCanKeloReceiver::SetWantedFeatureFlags(uint32_t Value, uint32_t Mask)
{
    WantedFeatureFlags = Value;
    WantedFeatureMask = Mask;
}

// ------------------------------------------------------------------ dispatch

int TCanKeloReceiver::ClassifyDeviceAnswer(const TCanKeloFrame &Frame) const
{
    // TakeWaitedFrame answers kind 1 with a sensor query and kind 2 with an analyzer query; 3 is a
    // function-area answer and 0 none of these. For a device answer the first data byte is passed
    // on as it is, so other values can come out too.
    switch (Frame.FunctionCode()) {
    case CanFnDeviceAnswer:
        return Frame.Data[0];
    case CanFnFAAnswer:
        return 3;
    case CanFnReportedSensor:
        // A reported sensor answers with several packets, and only packet 1 counts, so that one
        // sensor is not taken for several.
        return Frame.Data[0] == 1 ? 1 : 0;
    default:
        return 0;
    }
}

// Runs on the dispatch thread. A frame outside the armed sets stays with the caller for reuse; a
// matching one moves into the list and the caller gets a new empty frame, so Frame is never null
// on return.
void TCanKeloReceiver::TakeWaitedFrame(std::unique_ptr<TCanKeloFrame> &Frame)
{
    const TCanKeloFrame &f = *Frame;
    if (!CodeSet.test(f.FunctionCode()) || !ClassSet.test(f.MessageClass()))
        return;   // dropped; the working frame is reused
    ++Received;
    switch (f.FunctionCode()) {
    case CanFnDeviceAnswer: {
        const int kind = ClassifyDeviceAnswer(f);
        // Without a valid node there is no address to query, so the frame is only stored and
        // Expected does not grow.
        if (kind == 1 && f.HasValidNode()) {
            SendSensorQuery(f.NodeId());
            // Gives the sensor time to answer before the next query goes out.
            SleepMs(20);
            Expected += 5;
        } else if (kind == 2) {
            // Set before the query because SendAnalyzerQuery addresses this node.
            // AssembleVkxAnswer later accepts answers from this node only, and a further analyzer
            // answer in the same wait replaces it.
            AnalyzerNode = f.NodeId();
            SendAnalyzerQuery();
            SleepMs(20);
        }
        break;
    }
    case CanFnAnalyzerAnswer:
        // FA count, sensor count: one FA answer and one reported-sensor answer
        // of four frames each, and the two of the analyzer itself.
        Expected += f.Data[0] + 2u + 4u * f.Data[1];
        break;
    default:
        break;
    }
    // From here on the list owns the frame and another thread may delete it, so f must not be used
    // any more.
    AddFrameLocked(std::move(Frame));
    Frame = std::make_unique<TCanKeloFrame>();
    // Read only after the cases above have raised it, so a frame that announces more answers
    // cannot end the wait. With Expected 1, a first sensor answer makes Received 1 and Expected 6,
    // and five more frames are due.
    const uint32_t e = Expected;
    if (e > 0 && e <= Received) {
        // Done is set before the wake, so the woken loop in WaitForAnswers finds it set.
        Done = true;
        WakeWaits();
    }
}

void TCanKeloReceiver::DispatchFrames()
{
    if (AppTerminating || CanThreadsHalt)
        return;
    TCANBuffer *ring = CanDispatchBuffer;
    if (!ring)
        return;
    InDispatch = true;
    // One working frame serves the whole batch; it is allocated anew only after TakeWaitedFrame
    // has given it to the list.
    auto frame = std::make_unique<TCanKeloFrame>();
    CanFrameEntry e;
    // A close also ends the batch: it waits for this thread before it frees the ring.
    while (!ring->IsEmpty() && CanRunning && !AppTerminating && !CanThreadsHalt &&
           !(SearchStopFlag && *SearchStopFlag)) {
        ring->Get(e);
        EntryToFrame(e, *frame);
        // Marked before Waiting is read again, so that a wait ending now sees
        // the frame being taken and waits for it (both are sequentially consistent).
        inWaitedFrame_ = true;
        if (Waiting) {
            TakeWaitedFrame(frame);
            inWaitedFrame_ = false;
        } else {
            inWaitedFrame_ = false;
            // Outside a wait only these codes reach the windows. Late answers of a device search
            // fall to the default branch and are dropped.
            switch (frame->FunctionCode()) {
            case CanFnPortStatusBytes:
            case CanFnCycleEven:
            case CanFnCycleOdd:
            case CanFnVkxAnswer:
            case CanFnPortStatus:
                HandleBusFrame(*frame);
                break;
            default:
                break;
            }
        }
    }
    frame.reset();
    InDispatch = false;
}

// The lock is built on first use, so it exists however early a caller needs it. It is recursive
// because handlers called under it may take it again on the same thread.
std::recursive_mutex &CanFAWindowLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void TCanKeloReceiver::HandleBusFrame(const TCanKeloFrame &Frame)
{
    if (AppTerminating || CanThreadsHalt)
        return;
    // Held for the whole pass, so handlers and windows cannot change between two areas. lock_ is
    // taken inside it further down; code that needs both must keep this order, or the two threads
    // can block each other.
    std::lock_guard<std::recursive_mutex> windows(CanFAWindowLock());
    const uint8_t code = Frame.FunctionCode();
    bool windowSeen = false, notMode1 = false;
    // The answer is assembled once per frame, not once per area.
    bool vkxDone = false, vkxComplete = false, vkxOk = false;
    TVkxOverCiAnswer answer;
    for (int slot = 0; slot < FARegistrySize; ++slot) {
        TKeloFA *fa = FARegistry[slot];
        // Skips empty slots, areas without a window and areas of another bus. Only what passes
        // here counts as a window seen, which decides on onNoFAWindow_ below.
        if (!fa || !fa->Window || !KeloInheritsFrom(fa, FAClassByBus[1]))
            continue;
        windowSeen = true;
        // Odd cycle frames need bit 0 of the mode set, even ones need it clear, and port status
        // bytes need any mode but 0. So mode 1 takes odd frames and status bytes, mode 2 even
        // frames and status bytes, and mode 0, also used without a handler, only even frames.
        const uint8_t mode = onFAMode_ ? onFAMode_(slot) : 0;
        if (mode != 1)
            notMode1 = true;
        switch (code) {
        case CanFnCycleOdd:
            if (mode & 1) {
                DecodeCycleFrame(fa, Frame, false);
                if (onCycleDone_)
                    onCycleDone_(slot);
            }
            break;
        case CanFnPortStatusBytes:
            if (mode != 0) {
                DecodeCycleFrame(fa, Frame, true);
                if (onCycleDone_)
                    onCycleDone_(slot);
            }
            break;
        case CanFnCycleEven:
            if (!(mode & 1)) {
                DecodeCycleFrame(fa, Frame, false);
                if (onCycleDone_)
                    onCycleDone_(slot);
            }
            break;
        case CanFnVkxAnswer:
            if (!vkxDone) {
                // A wait that starts now empties the assembly on the GUI thread.
                std::lock_guard<std::recursive_mutex> g(lock_);
                vkxOk = AssembleVkxAnswer(Frame, vkxComplete);
                vkxDone = true;
                if (vkxComplete) {
                    // The copy lets each area handle the same answer after lock_ is released,
                    // while the shared assembly is already empty for the next one.
                    answer = VkxAnswer;
                    VkxAnswer.Clear();
                }
            }
            if (vkxOk && vkxComplete) {
                if ((answer.Type == 'C' && answer.Version == 0x30) || (answer.Type == 'D' && answer.Version == 0x10))
                    HandleDoorAnswer(fa, answer);
                else
                    Beep();
            }
            break;
        case CanFnPortStatus:
            HandlePortStatus(fa, Frame);
            break;
        default:
            break;
        }
    }
    // Called once per frame after the loop, however many areas are in a mode other than 1.
    if (windowSeen && notMode1 && onStatusFrame_)
        onStatusFrame_(Frame);
    if (!windowSeen && onNoFAWindow_)
        onNoFAWindow_();
}

// Called on the dispatch thread, while the sound belongs to the GUI thread, hence the posting. The
// cast keeps a program without a QApplication silent.
void TCanKeloReceiver::Beep()
{
    PostToGuiThread([] {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::beep();
    });
}

// ------------------------------------------------------------------ requests

bool TCanKeloReceiver::Queue(uint8_t Code, uint8_t Class, uint32_t Node, int Len, const uint8_t *Data)
{
    // Each request builds its own frame: the dispatch thread sends queries while
    // the GUI thread sends the rest.
    TCanKeloFrame f;
    f.Id = MakeCanId(Code, Class, Node);
    ClearCanData(f.Length, f.Data);
    // With Len 0 the frame goes out without data. Data that SetData refuses ends the request
    // before anything is queued. True means that the frame was taken for sending, not that a
    // device answered.
    if (Len > 0 && !f.SetData(Len, Data))
        return false;
    return PutCanSendFrame(f);
}

// Only the low byte of Value decides: 0x102 sends 1, 0x100 sends 0. The node is 0 because the
// message class alone picks the receivers.
bool TCanKeloReceiver::SendModeFrame(uint8_t Class, uint32_t Value)
{
    const uint8_t b = (Value & 0xFF) != 0 ? 1 : 0;
    return Queue(CanFnShutUp, Class, 0, 1, &b);
}

bool TCanKeloReceiver::SendModeFrameClass7(uint32_t Value)
{
    return SendModeFrame(CanClassAllDevices, Value);
}

bool TCanKeloReceiver::SendModeFrameClass6(uint32_t Value)
{
    return SendModeFrame(CanClassAllAnalyzers, Value);
}

bool TCanKeloReceiver::SendModeFrameClass5(uint32_t Value)
{
    return SendModeFrame(CanClassAllSensors, Value);
}

// Opens the interface when it is closed. Code tells the failures apart: it is CanNoDispatcher when
// nothing is set to take the frames, and stays 0 when opening or queueing failed. On success the
// timer is started but no frames are expected yet; that is the caller's part.
bool TCanKeloReceiver::SendDeviceQuery(int &Code, const TCanDispatchProc &OnDispatch)
{
    Code = 0;
    if (!IsCanOpen()) {
        OpenCanInterface(nullptr, true, OnDispatch);
        if (!IsCanOpen())
            return false;
    }
    if (!OnCanDispatch) {
        Code = CanNoDispatcher;
        return false;
    }
    const bool queued = Queue(CanFnDeviceQuery, CanClassAllDevices, 0);
    if (queued)
        SetWaitTimer(true);
    return queued;
}

bool TCanKeloReceiver::SendSensorQuery(uint32_t Node)
{
    return Queue(CanFnSensorQuery, CanClassSensor, Node);
}

bool TCanKeloReceiver::SendAnalyzerQuery()
{
    return Queue(CanFnAnalyzerQuery, CanClassAnalyzer, AnalyzerNode);
}

bool TCanKeloReceiver::SendEepromBlockEnable(uint32_t Node, uint8_t Block)
{
    return Queue(CanFnEepromBlockEnable, CanClassSensor, Node, 1, &Block);
}

bool TCanKeloReceiver::SendEepromRead(uint32_t Node, const uint8_t (&Addresses)[8])
{
    return Queue(CanFnEepromRead, CanClassSensor, Node, 8, Addresses);
}

// Reads 256 bytes in 32 frames of 8 addresses: i = 1 asks for 0 to 7, i = 32 for 248 to 255, which
// still fits a byte. It only sends; the answers come in through the dispatch thread. The first
// frame that cannot be queued ends the loop.
bool TCanKeloReceiver::ReadSensorEepromFrames(uint32_t Node)
{
    bool ok = false;
    for (int i = 1; i <= 32; ++i) {
        uint8_t a[8];
        for (int k = 0; k < 8; ++k)
            a[k] = static_cast<uint8_t>(8 * (i - 1) + k);
        ok = SendEepromRead(Node, a);
        if (!ok)
            break;
        // The sensor answers each read before it takes the next.
        SleepMs(10);
    }
    return ok;
}

bool TCanKeloReceiver::EnableAndReadSensorEeprom(uint32_t Node)
{
    // The enabling frame goes first and gets 10 ms to take effect. If it was not queued, the reads
    // are left out.
    const bool queued = SendEepromBlockEnable(Node, 0);
    SleepMs(10);
    return queued && ReadSensorEepromFrames(Node);
}

// True does not prove that a poll went out: it is also the result when the poll is held back.
bool TCanKeloReceiver::SendPollFrame()
{
    // A dispatch ring two-thirds full means the bus is busy enough already.
    if (CanDispatchBuffer && CanDispatchBuffer->FillPercent() >= 66)
        return true;
    return Queue(CanFnPoll, CanClassAllSensors, 0);
}

void TCanKeloReceiver::HandleStatusFrame(const TCanKeloFrame &Frame, TCanPollState *Sensor)
{
    if (!Sensor || (Frame.Data[0] & 0x0F) != 1)
        return;
    // Only packets with 1 in the low four bits of the first byte get here. The counter runs from 0
    // to 7, so while PollCount is above 0 a poll follows every eighth of them.
    if (Sensor->StatusPacketCounter == 0 && Sensor->PollCount > 0)
        PollSent = SendPollFrame();
    PollCounter = 0;
    if (++Sensor->StatusPacketCounter > 7)
        Sensor->StatusPacketCounter = 0;
}

void ResetCanPollState()
{
    if (!CanReceiver)
        return;
    CanReceiver->PollSent = false;
    CanReceiver->PollCounter = 0;
}

// ------------------------------------------------------------------ VKX over CAN

bool TCanKeloReceiver::SendVkxOverCi(const std::string &Payload)
{
    // One frame: 0x11 (frame 1 of 1), L, then at most 6 bytes of content.
    const size_t n = std::min<size_t>(Payload.size(), 6);
    // A 5-byte payload becomes 0x11, 0x05 and the five bytes, 7 bytes in all. Longer payloads are
    // cut to 6, so a request has to fit into one frame.
    uint8_t d[8] = {0x11, static_cast<uint8_t>(n)};
    for (size_t i = 0; i < n; ++i)
        d[2 + i] = static_cast<uint8_t>(Payload[i]);
    return Queue(CanFnVkxRequest, CanClassAnalyzer, AnalyzerNode, static_cast<int>(n + 2), d);
}

bool TCanKeloReceiver::AssembleVkxAnswer(const TCanKeloFrame &Frame, bool &Complete)
{
    Complete = false;
    if (Frame.FunctionCode() != CanFnVkxAnswer || Frame.MessageClass() != CanClassPC ||
        Frame.NodeId() != AnalyzerNode || Frame.Length < 2)
        return false;
    // The high four bits hold the number of frames, the low four this frame's number from 1. 0x23
    // would be frame 3 of 2 and is refused.
    const unsigned n = Frame.Data[0] >> 4, i = Frame.Data[0] & 0x0F;
    if (i < 1 || i > n)
        return false;
    const int len = std::min<int>(Frame.Length, 8);
    int from = 1;
    if (i == 1) {
        VkxAnswer.Clear();
        VkxAnswer.L = Frame.Data[1];
        if (len > 2)
            VkxAnswer.Type = Frame.Data[2];
        if (len > 3)
            VkxAnswer.Version = Frame.Data[3];
        // Length, type and version follow the frame byte, so the first frame brings at most 4
        // payload bytes and each later one at most 7. A payload of 13 bytes arrives as 4 + 7 + 2.
        from = 4;
    }
    for (int k = from; k < len && VkxAnswer.Payload.size() < 190; ++k)
        VkxAnswer.Payload += static_cast<char>(Frame.Data[k]);
    Complete = i == n;
    // L counts type and version too: 13 payload bytes need an L of 15. Frame numbers are not
    // compared with the preceding frame, so this check is what shows a lost one. Complete is then
    // true although the result is false.
    if (Complete && VkxAnswer.L != VkxAnswer.Payload.size() + 2)
        return false;
    return true;
}

bool TCanKeloReceiver::SendIdentification17Request()
{
    return SendVkxOverCi(BuildIdentification17Request());
}

bool TCanKeloReceiver::SendProductInfoRequest(uint8_t Index)
{
    return SendVkxOverCi(BuildProductInfoRequest(Index));
}

bool TCanKeloReceiver::SendFeatureFlagsQuery()
{
    return SendVkxOverCi(BuildFeatureFlagsQuery());
}

bool TCanKeloReceiver::SendFeatureFlagsSetRequest(uint32_t Flags)
{
    return SendVkxOverCi(BuildFeatureFlagsSet(Flags));
}

bool TCanKeloReceiver::SendMemoryReadRequest(uint32_t Address, int Count)
{
    // The request carries a 24-bit address, and the answer holds at most 98 bytes.
    if (Address > 0xFFFFF || Count < 1 || Count > 98)
        return false;
    return SendVkxOverCi(BuildMemoryReadRequest24(Address, Count));
}

bool TCanKeloReceiver::SendDoorDataRequest(uint8_t FA)
{
    if (FA == 0)
        return false;
    return SendVkxOverCi(BuildDoorDataRequest10(FA));
}

// Takes one frame off the list per call and evaluates an answer once its last frame is in. Failed
// is only ever set here, so the caller clears it before the first call.
void TCanKeloReceiver::CheckVkxAnswer(bool &Failed, std::string &Text)
{
    TCanKeloFrame frame;
    if (!GetFrame(0, frame))
        return;
    DeleteFrame(0);
    bool complete = false;
    if (!AssembleVkxAnswer(frame, complete)) {
        Failed = true;
        Text = "Unexpected CAN message " + frame.ToText() + " received while waiting for VKX-over-CI message.";
        VkxAnswer.Clear();
        return;
    }
    if (!complete)
        return;
    // p refers to the text inside VkxAnswer, so the assembly may be cleared only after the answer
    // has been evaluated.
    const std::string &p = VkxAnswer.Payload;
    // Both casts give null without an analyzer or for one of another class. Answers are then still
    // checked for form, but their analyzer fields are not stored.
    auto *vkx = dynamic_cast<TCanAnalyzerVkx *>(FoundAnalyzer);
    auto *q60 = dynamic_cast<TKeloQ60 *>(FoundAnalyzer);
    bool ok = true;
    const uint8_t type = VkxAnswer.Type, version = VkxAnswer.Version;
    if (type == 'F' && version == 0x10) {
        uint32_t flags = 0;
        ok = ParseFeatureFlagsReply(p, flags);
        if (ok) {
            if (vkx)
                vkx->FeatureFlags = flags;
            DoorStateReports = (flags & 1) != 0;
        }
    } else if (type == 'I' && version == 0x11) {
        TVkxIdentification id;
        ok = ParseIdentificationReply(version, p, id);
        if (ok && vkx)
            vkx->Identification = id;
        if (ok && q60) {
            q60->ProductName = id.Name;
            q60->Year = id.Year;
            q60->SerialNumber = id.Serial;
        }
    } else if (type == 'I' && version == 0x17) {
        TVkxIdentification17 id;
        ok = ParseIdentification17Reply(p, id);
        if (ok && vkx)
            vkx->Identification17 = id;
    } else if (type == 'I' && version == 0x18) {
        TVkxProductInfo info;
        ok = ParseProductInfoReply(p, info);
        if (ok) {
            const int n = std::min<int>(RegisteredCount, DeviceTable.RowCount());
            for (int i = 0; i < n; ++i) {
                // Directly found sensors have the short key.
                if (DeviceTable[i].Cells[9].size() != 11)
                    continue;
                auto *sen = dynamic_cast<TKeloSenQ60 *>(DeviceTable[i].Object);
                auto *state = dynamic_cast<TCanSensorState *>(DeviceTable[i].Object);
                // The answer names the sensor by its index at the analyzer, and the first row that
                // matches gets the texts. If none matches, the answer is passed over without an
                // error.
                if (sen && state && state->AnalyzerSensorIndex == info.Index) {
                    sen->SetTypeName(info.ProductName);
                    sen->SetIdText(info.Firmware1);
                    sen->SetFirmwareText(info.Firmware2);
                    break;
                }
            }
        }
    } else if (type == 'M' && version == 0x11) {
        TVkxMemoryData m;
        ok = ParseMemoryDataReply(version, p, m);
        if (ok) {
            MemoryAnswer.Address = m.Address;
            MemoryAnswer.Count = m.Count;
            MemoryAnswer.Data = m.Data;
        }
    } else if (type == 'V' && (version == 0x20 || version == 0x21)) {
        std::string name;
        ok = ParseTextReply(p, name);
        if (ok && q60)
            (version == 0x20 ? q60->InherentFirmwareName : q60->AdaptedFirmwareName) = name;
    }
    // Types and versions not handled above leave ok true and are ignored; only a known answer that
    // cannot be parsed counts as a failure.
    if (!ok) {
        Failed = true;
        Text = "Invalid payload of VKX-over-CI message found.";
    }
    VkxAnswer.Clear();
}

bool TCanKeloReceiver::WaitForVkxOverCiAnswer(bool &Failed, std::string &Text)
{
    Failed = false;
    Text.clear();
    WaitForAnswers();
    if (AppTerminating)
        return false;
    // Held over the whole evaluation so that the dispatch thread cannot touch the list or
    // VkxAnswer. The calls inside take it again, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Counted before the loop, which empties the list. With too few frames those present are still
    // evaluated, but the result is false while Failed can stay false, so a caller can tell a
    // timeout from a bad answer.
    const bool tooFew = static_cast<uint32_t>(FrameCount()) < Expected;
    VkxAnswer.Clear();
    while (FrameCount() > 0 && !Failed)
        CheckVkxAnswer(Failed, Text);
    ClearFrames();
    return !tooFew && !Failed;
}

bool TCanKeloReceiver::QueryAnalyzerFeatureFlags(bool &Failed, std::string &Text)
{
    ExpectDefault(1);
    SendFeatureFlagsQuery();
    bool ok = WaitForVkxOverCiAnswer(Failed, Text);
    auto *vkx = dynamic_cast<TCanAnalyzerVkx *>(FoundAnalyzer);
    if (vkx && ok) {
        // The first answer has just put the analyzer's present flags into vkx->FeatureFlags. They
        // are merged with the wanted ones, and a set request with a wait of its own follows only
        // when that changes something.
        uint32_t merged = 0;
        const bool changed = MergeMaskedRegisterValue(true, vkx->FeatureFlags, vkx->WantedFeatureFlags,
                                                      vkx->WantedFeatureMask, merged);
        if (changed) {
            ExpectDefault(1);
            SendFeatureFlagsSetRequest(merged);
            ok = WaitForVkxOverCiAnswer(Failed, Text);
        }
    }
    return ok;
}

bool TCanKeloReceiver::QueryAnalyzerIdentification(bool &Failed, std::string &Text)
{
    const int sensors = FoundAnalyzer ? FoundAnalyzer->SensorCount : 0;
    // One 15-byte 'I' 1.7 answer (3 frames) and one 47-byte 'I' 1.8 answer (7 frames) per sensor.
    SetExpectedFrames(SetOf({CanFnVkxAnswer}), SetOf({CanClassPC}), 3 + 7 * sensors);
    // The wait is already armed, so answers that arrive while the other requests are still being
    // sent are collected. The wait interval starts only after the last request. With 8 sensors 3 +
    // 56 = 59 frames are due.
    SendIdentification17Request();
    // The analyzer takes its requests one at a time from a short queue.
    SleepMs(10);
    for (int i = 1; i <= sensors; ++i) {
        SendProductInfoRequest(static_cast<uint8_t>(i));
        SleepMs(10);
    }
    if (!WaitForVkxOverCiAnswer(Failed, Text))
        return false;
    return QueryAnalyzerFeatureFlags(Failed, Text);
}

bool TCanKeloReceiver::ReadMemoryOverCi(uint32_t Address, int Count, uint8_t *Buffer, bool &Failed,
                                        std::string &Text)
{
    Failed = false;
    Text.clear();
    // SendMemoryReadRequest refuses this address, so without a fresh answer the comparison below
    // cannot match by chance.
    MemoryAnswer.Address = 0x100000;
    MemoryAnswer.Count = 0;
    MemoryAnswer.Data.clear();
    if (Count < 1 || Count > 98) {
        ExpectDefault(0);
        // Nothing was sent, so nothing may be taken as its answer.
        Waiting = false;
        Text = "Count of expected CAN response frames for VKX-over-CI query invalid.";
        return false;
    }
    // The answer holds 7 bytes besides the data and each frame carries 7, rounded up. Count 1
    // gives 14 / 7 = 2 frames; Count 98 gives 111 / 7 = 15, the most the frame byte can number,
    // hence the limit of 98.
    ExpectDefault(static_cast<uint32_t>((Count + 7 + 6) / 7));
    if (!SendMemoryReadRequest(Address, Count)) {
        Waiting = false;
        Text = "VKX-over-CI query frame not sended.";
        return false;
    }
    if (!WaitForVkxOverCiAnswer(Failed, Text))
        return false;
    // The answer has to repeat the requested address and count. Buffer is written only after this
    // check and needs room for Count bytes.
    if (MemoryAnswer.Address != Address || MemoryAnswer.Count != Count ||
        MemoryAnswer.Data.size() < static_cast<size_t>(Count)) {
        Failed = true;
        Text = "Response to VKX-over-CI memory query invalid.";
        return false;
    }
    std::copy_n(MemoryAnswer.Data.begin(), Count, Buffer);
    return true;
}

bool TCanKeloReceiver::ReadMemoryBlockOverCi(uint32_t Start, int Length, uint8_t *Buffer, bool &Failed,
                                             std::string &Text)
{
    Failed = false;
    Text.clear();
    bool ok = true;
    int done = 0;
    while (done < Length && ok && !AppTerminating) {
        // A Length of 200 is read as 98, 98 and 4. When a piece fails, the earlier ones are
        // already in Buffer, so its content counts only when the result is true. A Length of 0
        // succeeds without a request.
        const int piece = Length - done < 99 ? Length - done : 98;
        ok = ReadMemoryOverCi(Start + done, piece, Buffer + done, Failed, Text);
        done += piece;
    }
    return ok && !AppTerminating;
}

// ------------------------------------------------------------------ unit

void InitializeKeloCANReceiver()
{
    // A repeated call replaces the receiver, so pointers to the old one must not be kept. Deleting
    // null on the first call does nothing.
    delete CanReceiver;
    CanReceiver = new TCanKeloReceiver();
    CanReceiver->BusNumber = 0;
}

void FinalizeKeloCANReceiver()
{
    delete CanReceiver;
    // Null tells later callers such as ResetCanPollState that there is no receiver any more.
    CanReceiver = nullptr;
}
