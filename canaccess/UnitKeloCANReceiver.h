#pragma once
// The CAN side's protocol object: collects the answers a request on the GUI
// thread waits for, dispatches the frames received outside a wait to the
// function areas with a window and to the main window's handlers, and builds
// every frame the PC puts on the sensor bus.

#include "UnitKeloCANCl.h"
#include "UnitKeloProt.h"
#include "UnitNorvCAN.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QObject;

class TKeloDevice;
class TStringList;
class TKeloFA;
class TKeloAna;
class TKeloAnaCan;
class TKeloSenCan;
class TKeloFACan;

// Function codes of the sensor bus as the receiver uses them.
constexpr uint8_t CanFnDeviceQuery = 0;
constexpr uint8_t CanFnAnalyzerQuery = 1;
constexpr uint8_t CanFnSensorQuery = 2;
constexpr uint8_t CanFnPortStatusBytes = 9;
constexpr uint8_t CanFnCycleEven = 10;
constexpr uint8_t CanFnCycleOdd = 11;
constexpr uint8_t CanFnShutUp = 17;
constexpr uint8_t CanFnDeviceAnswer = 64;
constexpr uint8_t CanFnAnalyzerAnswer = 65;
constexpr uint8_t CanFnFAAnswer = 66;
constexpr uint8_t CanFnReportedSensor = 67;
constexpr uint8_t CanFnPoll = 74;
constexpr uint8_t CanFnSensorData = 82;
constexpr uint8_t CanFnEepromRead = 100;
constexpr uint8_t CanFnEepromBlockEnable = 104;
constexpr uint8_t CanFnVkxRequest = 112;
constexpr uint8_t CanFnVkxAnswer = 113;
constexpr uint8_t CanFnPortStatus = 127;

// SendDeviceQuery's code when nobody takes the received frames.
constexpr int CanNoDispatcher = 0x10220;

using TCanCodeSet = std::bitset<256>;

// The device table of a search: 10 text columns and the device of each row
// (not owned). The last row is always empty.
class TCanDeviceTable {
public:
    static constexpr int ColCount = 10;
    struct Row {
        std::string Cells[ColCount];
        TKeloDevice *Object = nullptr;
    };
    TCanDeviceTable() : rows_(1) {}
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // Grows or shrinks; new rows are empty.
    void SetRowCount(int N);
    Row &operator[](int I) { return rows_.at(I); }
    const Row &operator[](int I) const { return rows_.at(I); }

private:
    std::vector<Row> rows_;
};

// What the receiver keeps in a sensor found on the bus; the CAN sensor class
// derives from it.
struct TCanSensorState {
    virtual ~TCanSensorState() = default;
    int PollCount = 0;
    uint8_t StatusPacketCounter = 0;
    // The sensor's index in its analyzer, which 'I' 1.8 answers name.
    uint8_t AnalyzerSensorIndex = 0;
    // Below 1 becomes 0.
    void SetPollCount(int Count) { PollCount = Count < 1 ? 0 : Count; }
};
using TCanPollState = TCanSensorState;

// What the VKX exchanges over CAN read into the analyzer of a search; the CAN
// analyzer class derives from it (beside the analyzer class of the device model).
struct TCanAnalyzerVkx {
    virtual ~TCanAnalyzerVkx() = default;
    uint32_t FeatureFlags = 0;
    uint32_t WantedFeatureFlags = 0;
    uint32_t WantedFeatureMask = 0;
    TVkxIdentification Identification;
    TVkxIdentification17 Identification17;
};

// The VKX answer being assembled from code-113 frames.
struct TVkxOverCiAnswer {
    uint8_t L = 0;
    uint8_t Type = 0;
    uint8_t Version = 0;
    std::string Payload;   // at most 190 bytes
    void Clear() { *this = TVkxOverCiAnswer(); }
};

class TCanKeloReceiver {
public:
    // The handlers the main window registers; all are called on the dispatch thread.
    using TFAModeProc = std::function<uint8_t(int Slot)>;
    using TCycleValueProc = std::function<void(TKeloFA *FA, int8_t Cycle, uint16_t Value, int Element)>;
    using TCycleDoneProc = std::function<void(int Slot)>;
    using TStatusFrameProc = std::function<void(const TCanKeloFrame &Frame)>;
    using TNoFAWindowProc = std::function<void()>;

    TCanKeloReceiver();
    virtual ~TCanKeloReceiver();
    TCanKeloReceiver(const TCanKeloReceiver &) = delete;
    TCanKeloReceiver &operator=(const TCanKeloReceiver &) = delete;

    // ---- frame list (every access holds the lock)
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    void AddFrameLocked(std::unique_ptr<TCanKeloFrame> Frame);
    void DeleteFrame(int Index);
    void ClearFrames();
    int FrameCount();
    // A copy of frame Index; false outside the list.
    bool GetFrame(int Index, TCanKeloFrame &Frame);

    // ---- search table
    void ClearMonitor();
    // Copies the first RegisteredCount rows into Grid from its last row on and
    // gives the analyzer found.
    TKeloAna *CopyDeviceRows(TCanDeviceTable &Grid);
    // The programs without a device grid: one entry per registered row, the
    // device key with the device (TKeloDevice *) as object; List is cleared first.
    void CopyDevicesToList(TStringList &List);
    // Key of a device: bus, then the node text, a sub number and a second node
    // when given (negative values are "not given").
    std::string DeviceKey(int Bus, int64_t Node = -1, int Sub = -1, int64_t Node2 = -1) const;

    // ---- waits
    void SetWaitTimer(bool Enabled);
    bool IsWaiting();
    void StartExpect(uint32_t Count);
    void SetExpectedFrames(const TCanCodeSet &Codes, const TCanCodeSet &Classes, uint32_t Count);
    bool ExpectDefault(uint32_t Count);
    void WaitForAnswers();

    void SetEventHandlers(TFAModeProc FAMode, TCycleValueProc CycleValue, TCycleDoneProc CycleDone,
                          TStatusFrameProc StatusFrame, TNoFAWindowProc NoFAWindow);
    void SetWantedFeatureFlags(uint32_t Value, uint32_t Mask);

    // The dispatch routine: drains the dispatch ring.
    void DispatchFrames();
    // A frame received outside a wait.
    void HandleBusFrame(const TCanKeloFrame &Frame);
    // The kind a search answer gives (1 sensor, 2 analyzer, 3 function area,
    // 0 none) without creating anything.
    int ClassifyDeviceAnswer(const TCanKeloFrame &Frame) const;

    // ---- requests (true when the frame was queued)
    bool SendModeFrameClass7(uint32_t Value);
    bool SendModeFrameClass6(uint32_t Value);
    bool SendModeFrameClass5(uint32_t Value);
    bool SendDeviceQuery(int &Code, const TCanDispatchProc &OnDispatch);
    bool SendSensorQuery(uint32_t Node);
    bool SendAnalyzerQuery();
    bool SendEepromBlockEnable(uint32_t Node, uint8_t Block);
    bool SendEepromRead(uint32_t Node, const uint8_t (&Addresses)[8]);
    bool ReadSensorEepromFrames(uint32_t Node);
    bool EnableAndReadSensorEeprom(uint32_t Node);
    bool SendPollFrame();
    void HandleStatusFrame(const TCanKeloFrame &Frame, TCanPollState *Sensor);
    // The last poll result and the poll counter, cleared by ResetCanPollState.
    std::atomic<bool> PollSent{false};
    std::atomic<uint32_t> PollCounter{0};

    // ---- VKX over CAN
    bool SendVkxOverCi(const std::string &Payload);
    bool SendIdentification17Request();
    bool SendProductInfoRequest(uint8_t Index);
    bool SendFeatureFlagsQuery();
    bool SendFeatureFlagsSetRequest(uint32_t Flags);
    // Refused for addresses above 0xFFFFF or counts outside 1..98.
    bool SendMemoryReadRequest(uint32_t Address, int Count);
    // Nothing is sent for FA 0.
    bool SendDoorDataRequest(uint8_t FA);
    bool AssembleVkxAnswer(const TCanKeloFrame &Frame, bool &Complete);
    // Takes the list's first frame into the assembly and decodes a complete answer.
    void CheckVkxAnswer(bool &Failed, std::string &Text);
    bool WaitForVkxOverCiAnswer(bool &Failed, std::string &Text);
    bool QueryAnalyzerFeatureFlags(bool &Failed, std::string &Text);
    bool QueryAnalyzerIdentification(bool &Failed, std::string &Text);
    // Buffer takes Count bytes.
    bool ReadMemoryOverCi(uint32_t Address, int Count, uint8_t *Buffer, bool &Failed, std::string &Text);
    // Buffer takes Length bytes.
    bool ReadMemoryBlockOverCi(uint32_t Start, int Length, uint8_t *Buffer, bool &Failed, std::string &Text);

    // ---- device search (GUI thread)
    // Finds the devices on the bus and enters them into DeviceTable;
    // RunningNumber grows by the number entered.
    void QueryAnalyzer(uint16_t &RunningNumber, bool &Failed, std::string &Text);
    // The kind an answer gives; creates and enters the device unless ClassifyOnly.
    int RegisterDevice(const TCanKeloFrame &Frame, bool ClassifyOnly, std::string &Text, bool &Failed);
    void SortAnswers();
    void RegisterFirstAnswer(bool &Failed, std::string &Text);
    void SetupDeviceFromAnswer(const TCanKeloFrame &Frame);
    void LinkSensorPartners();
    void CopySensorIndexToPartners();
    void TakeSensorNamesFromAnalyzer();
    void TakeSensorFlagsFromAnalyzer();
    void WriteTypeTextColumn();
    void LinkDevices();
    bool ReadAnalyzerConfiguration(bool &Failed, std::string &Text);
    void ReadStandaloneSensorEeproms(bool &Stop, std::string &Text);
    // False when an answer frame was refused (Text says which).
    bool ReadSensorEeprom(TKeloSenCan *Sensor, std::string &Text);
    void StartEepromRead(uint32_t Node);
    bool TakeEepromFrame(const TCanKeloFrame &Frame);
    bool CheckEepromAnswer(std::string &Text);
    void FirstStandaloneSensor() { SensorCursor = -1; }
    bool NextStandaloneSensor(TKeloSenCan *&Sensor);
    TKeloSenCan *FindStandaloneSensorByIndex(int Index);
    // Row of the device with that key, -1 when none.
    int FindDeviceRow(const std::string &Key) const;
    // The sensor image read last (0xFF where nothing arrived).
    std::array<uint8_t, 256> EepromImage{};
    // One step of QueryAnalyzer done (nothing outside a query).
    void QueryStepDone();

    // ---- function areas of a search (GUI thread)
    void BuildFunctionAreas(bool &Failed, std::string &Text);
    TKeloFACan *CreateVirtualFA(int SensorCount);
    int HighestFAIndex() const;

    // ---- status handling (dispatch thread)
    void DecodeCycleData(const TCanKeloFrame &Frame, TKeloFACan *FA);
    void DecodeByteCycleData(const TCanKeloFrame &Frame, TKeloFACan *FA);

    // ---- state (see the comments for who writes what)
    uint8_t BusNumber = 0;
    std::string Name = "CAN1";
    TCanCodeSet CodeSet;
    TCanCodeSet ClassSet;
    uint16_t RegisteredCount = 0;
    TKeloAna *FoundAnalyzer = nullptr;   // not owned
    TCanDeviceTable DeviceTable;
    // Written by the dispatch thread while Waiting is set, by the GUI thread otherwise.
    std::atomic<bool> InDispatch{false};
    std::atomic<bool> Waiting{false};
    std::atomic<uint32_t> Expected{0};
    std::atomic<uint32_t> Received{0};
    std::atomic<bool> Done{false};
    // Wait period in ms ("CANWaitingForIniData"); tests shorten it.
    uint32_t WaitIntervalMs = 600;
    // Set by the dispatch thread when an analyzer answers the device query.
    std::atomic<uint32_t> AnalyzerNode{0};
    TVkxOverCiAnswer VkxAnswer;
    bool ConfigReadOk = false;
    uint32_t WantedFeatureFlags = 0;
    uint32_t WantedFeatureMask = 0;
    bool AnalyzerPresent = false;
    bool DoorStateReports = false;
    struct {
        uint32_t Address = 0x100000;
        uint8_t Count = 0;
        std::string Data;
    } MemoryAnswer;
    struct {
        uint32_t Node = 0;
        bool BlockEnabled = false;
        int Position = 0;
    } EepromState;
    int32_t SensorCursor = -1;
    // The dispatch routine stops draining while this is set (a device search was stopped).
    std::atomic<bool> *SearchStopFlag = nullptr;
    // Told on the GUI thread how far QueryAnalyzer has come: Done of Total steps (the
    // answers to the device query, the analyzer's identification and each section of its
    // configuration, the memory of each sensor found directly). Total is known once the
    // answers tell what is on the bus; a step that is not taken is counted as done.
    std::function<void(int Done, int Total)> OnQueryProgress;

private:
    // The steps of the query under way; Total 0 outside a query.
    int queryStepsDone_ = 0;
    int queryStepsTotal_ = 0;

protected:
    // The decoders hand each element value to it.
    const TCycleValueProc &CycleValueHandler() const { return onCycleValue_; }
    // Per-area decoders for the CAN function areas with a window.
    virtual void DecodeCycleFrame(TKeloFA *FA, const TCanKeloFrame &Frame, bool ByteValued);
public:
    virtual void HandleDoorAnswer(TKeloFA *FA, const TVkxOverCiAnswer &Answer);
    virtual void HandlePortStatus(TKeloFA *FA, const TCanKeloFrame &Frame);
protected:
    // The default system beep for an unsolicited answer of another kind.
    virtual void Beep();

private:
    bool Queue(uint8_t Code, uint8_t Class, uint32_t Node, int Len = 0, const uint8_t *Data = nullptr);
    bool SendModeFrame(uint8_t Class, uint32_t Value);
    void TakeWaitedFrame(std::unique_ptr<TCanKeloFrame> &Frame);

    std::recursive_mutex lock_;
    std::vector<std::unique_ptr<TCanKeloFrame>> frames_;
    std::atomic<bool> inWaitedFrame_{false};
    std::atomic<bool> timerEnabled_{false};
    std::atomic<uint32_t> timerStart_{0};
    TFAModeProc onFAMode_;
    TCycleValueProc onCycleValue_;
    TCycleDoneProc onCycleDone_;
    TStatusFrameProc onStatusFrame_;
    TNoFAWindowProc onNoFAWindow_;
};

// Held by the dispatch thread while it hands a frame to the function-area
// windows, and by the GUI thread while a window is linked to or unlinked from
// its area: a window that has left its area is never called from that thread.
std::recursive_mutex &CanFAWindowLock();

// The one receiver of the process (created at unit start).
extern TCanKeloReceiver *CanReceiver;

void ResetCanPollState();
// Runs Work on the GUI thread later; the handlers use it for anything that touches a window.
void PostToGuiThread(std::function<void()> Work);
// The same for work on a window: dropped when Context is deleted before its turn comes
// (a frame received just before a window closes must not reach the closed window).
void PostToGuiThread(QObject *Context, std::function<void()> Work);

void InitializeKeloCANReceiver();
void FinalizeKeloCANReceiver();
