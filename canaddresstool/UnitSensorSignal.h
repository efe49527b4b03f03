#pragma once
// "Identify Sensors and Configure System": the user chooses the doors and their widths, the
// window lists the sensor positions, puts the sensors into their installation mode (live
// values on every cycle request) and recognises, position by position, the sensor whose
// values drop into the covered range and stay there. The rules of the recognition live in
// TCoverDetection, which needs no window.

#include "UnitSensorEeprom.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class QButtonGroup;
class TCanOverVkxCommunicationThread;
class TKeloMessage;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// One sensor position of the doors: door 1..8, position 1..Width.
struct TAssignmentRow {
    int Door = 0;
    int Position = 0;
    int Width = 0;
    bool Master = false;       // position (Width + 1) div 2
    std::string AddressText;   // the logical address the position gets: 1, 2, 3, ... in row order
};
// The rows of the door widths (0 = not in use) of the first DoorCount doors.
std::vector<TAssignmentRow> AssignmentRows(const std::array<int, 8> &Widths, int DoorCount);

// The analyzer's tables for its installation mode over the service port: the sensor table
// (1 for each of the first Sensors indexes, 0xFF for the rest) and the element table (nine
// elements e * 16 + s per sensor s = 1..Sensors when the analyzer has nine elements per
// sensor, else five elements e * 32 + s).
struct TCycleTables {
    uint8_t SensorTable[16];
    std::vector<uint8_t> Elements;
};
TCycleTables BuildCycleTables(int Sensors, int ElementsPerSensor);

// The detection state of the sensors, evaluated once per cycle request.
class TCoverDetection {
public:
    enum TState { Idle = 0, HoldOn1 = 1, HoldOn2 = 2, Ambiguous = 3, Identified = 4, NoData = 5, AlreadyAssigned = 6 };

    void Resize(int Sensors);
    // A live value of channel 0..3 of sensor Index.
    void Book(int Index, int Channel, int Value);
    // Books the bytes of one live-value reply (type 9) as the installation mode sends them.
    void BookReply(int Index, const uint8_t *Data, int Count);
    void ClearSensor(int Index);
    void RestartTicks() { FTicks = 0; }
    int Ticks() const { return FTicks; }

    // One evaluation: the state, the sensor identified (or -1), and the sensors that came
    // back after missing values (to be put into the installation mode again).
    struct TResult {
        TState State = Idle;
        int Candidate = -1;
        std::vector<int> Returned;
    };
    // Serials: the device-number texts of the sensors; Assigned: the texts already taken.
    TResult Evaluate(const std::vector<std::string> &Serials, const std::vector<std::string> &Assigned);

private:
    struct TSensor {
        std::array<int64_t, 4> Sum{};
        std::array<int, 4> Count{};
        int Covered = 0;
        bool NoData = false;
    };
    std::mutex FLock;
    std::vector<TSensor> FSensors;
    int FTicks = 0;
};

class TSensorSignalForm : public QDialog {
public:
    // Access: the main window's request road on the CAN queue; MainRows: its sensor count.
    TSensorSignalForm(TSensorEepromAccess *Access, int MainRows, QWidget *Parent = nullptr);
    ~TSensorSignalForm() override;

    // Inputs, one per sensor of the main list.
    std::vector<uint32_t> NodeIds;
    std::vector<bool> AtmelFlags;
    std::vector<bool> RxyoFlags;
    std::vector<std::string> Serials;     // device-number texts of their working images
    std::vector<uint8_t> LogicalAddresses;

    // Over the analyzer's service port: the main window's CAN-over-VKX thread (the same link as
    // Access), the analyzer's VKX address and CAN node, and its number of elements per sensor
    // from its configuration. The analyzer then puts the sensors into their installation mode
    // itself and streams their values, which arrive under the sensors' logical addresses.
    TCanOverVkxCommunicationThread *CanOverVkx = nullptr;
    uint8_t AnalyzerAddress = 1;
    int64_t AnalyzerNodeId = -1;
    int ElementsPerSensor = 0;
    bool ViaServicePort() const { return CanOverVkx != nullptr; }
    // The listed sensor whose working image holds that logical address (0 when none does).
    uint32_t FindNodeByLogicalAddress(uint32_t Address) const;

    QButtonGroup *DoorRadioGroup;
    std::array<QComboBox *, 8> TypeComboBoxes{};
    QTreeWidget *AssignmentList;
    QPushButton *StartButton, *StopButton, *ApplyButton, *CancelButton;
    QLabel *ActionLabel, *StatusPanel;
    QTimer *CycleRequestTimer, *BlinkTimer;

    void DoorRadioGroupClick();
    void TypeComboBoxClick(int Door);
    void RebuildAssignmentList();
    void StartButtonClick();
    void StopButtonClick();
    void CycleRequestTimerTimer();
    bool InitSensorForInstallationMode(int Index);
    // The rows of the list as they stand: door, "Sensor #", "M/S", "Sensor Addr.", "Sensor Serial".
    std::vector<std::array<std::string, 5>> Rows() const;
    int State() const { return FState; }
    // Time base (tests may shorten the pause after each position).
    int PauseMs = 1000;
    bool Stopped() const { return FStop; }
    // The window does not close while a detection runs.
    void reject() override;

private:
    void ShowState(int State, const std::string &Candidate);
    // A broadcast or a message to the analyzer that expects no reply.
    void SendUnanswered(TCanMessage *Message);
    // Sends through the service port's VKX thread; its replies are dropped there.
    void SendToAnalyzer(TKeloMessage *Message);
    void SendCycleRequest();

    TSensorEepromAccess *FAccess;
    int FMainRows;
    TCoverDetection FDetection;
    int FState = 0;
    bool FStop = false;
    bool FRunning = false;
};
