#pragma once
// KeloAssign's main window: it queries one Q60C(L) analyzer through the query
// dialog, searches the CAN sensors wired behind it and makes their addresses
// unique, assigns each sensor to a door position (by default, by dragging in the
// assignment grid, or by covering each sensor in turn while the analyzer streams
// its values) and writes the assignment into the analyzer's firmware parameters.

#include "UnitKeloAssignDetection.h"
#include "UnitKeloAssignGrid.h"
#include "UnitKeloLanguage.h"

#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QStackedWidget;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimer;
class TFormAnaQueryOptions;
class TFormKeloFAWinRingBuffer;
class TKeloAnaCom;
class TKeloCycleTab;
class TSignalDisplay;

// The texts of the window, English unless the language file replaces them.
void FillKeloAssignTexts(TMsgs &Msgs);
// The word of the hidden expert switch: the setting "ExpertSwitch" of section
// "Options" in the program's settings file, "KORVAN" when absent or empty.
std::string KeloAssignExpertWord(const std::string &IniFileName);

class TFormMain : public QWidget {
    Q_OBJECT
public:
    explicit TFormMain(QWidget *Parent = nullptr);
    ~TFormMain() override;

    // Actions.
    void ActionQueryAnalyzerExecute();
    void ActionQuerySystemAndDoDefAssignIfNeededExecute();
    void ActionSearchSensorsAndDoDefAssignmentExecute();
    void ActionPrepareManualSensorAssignmentExecute();
    void ActionStartDetectionExecute();
    void ActionStopDetectionExecute();
    void ActionApplyNewSensorAssignmentExecute();
    void ActionExitWithoutSensorAssignmentExecute();
    void ActionAdaptQ60SenCntExecute();
    void ActionAdaptSenAddrsExecute();
    void ActionWriteQ60FirmwParamsExecute();
    void UpdateActions();
    void TimerAutoModeTimer();
    // The program's exit code: 1 while the analyzer that "-A" or the automatic-mode file
    // named has not been read (it could not be had, its query failed, or another one was
    // read), when the automatic start of "-AUTO" did not do its job, and after a refused line.
    int ExitCode() const;
    void TimerDetectionRoundTimer();
    void TimerBlinkTimer();
    void TimerSignalDisplayTimer();

    // Steps the actions share.
    bool QueryAnalyzer(bool Ask, const std::string &Question);
    void SearchSensorsAndAssign(std::string &ErrorText);
    bool CheckConnectedList(std::string &ErrorText);
    bool CheckSensorCount(std::string &ErrorText);
    bool SetAnalyzerSensorAddresses(std::string &ErrorText);
    bool SetAnalyzerDoorCount(std::string &ErrorText);
    bool WriteFirmwareParameters(std::string &ErrorText);
    void ResetSystem();
    void DoDefaultAssignment();
    void PrepareManualAssignment();
    void ClearConnectedColumn();
    void ClearDetectionDisplay();
    bool OpenFAWindows();
    void CloseFAWindows();
    void OnCycleValue(uint16_t Value, uint16_t ElementIndex, uint16_t Position, uint8_t SensorNumber,
                      uint8_t ElementNumber, uint8_t AreaElement, uint8_t FANumber);
    void SaveSettings();
    // Draws the grid from Grid.
    void RefreshGrid();
    TKeloAnaCom *Analyzer() const;
    std::string Text(int Index) const { return GetMsg(Msgs, Index); }

    // State.
    bool Extended = false, Expert = false, AutoMode = false;
    // The automatic start of "-AUTO" runs unattended (until it is over); it failed.
    bool Unattended = false, AutoRunFailed = false;
    // What the command line refused (TKeloAssignSwitches::Refusals); '' when it was taken.
    std::string Refusals;
    // Why the automatic start failed, shown between the detection buttons until the user acts.
    std::string StoppedText;
    void ShowAutoRunStopped(const std::string &Text);
    // The automatic start stopped for the reason Why: the log's last word on it (once), and the
    // console where no box (nor, Told, the start) has told it.
    void AutomaticRunStopped(const std::string &Why, bool Told = false);
    std::string StoppedWhy;
    std::string AutoParamsFile;
    bool FirstActivation = true;
    uint8_t DoorCount = 0, SensorCount = 0, ElementsPerSensor = 0;
    bool SystemQueried = false, AssignmentPossible = false, ResetStatus = false, DetectionAllowed = true,
         ViaQuerySystem = false;
    bool WriteOK = false, AdaptCountOK = false, AdaptAddrOK = false, ApplyOK = false, DetectStarted = false;
    bool DialogOK = false;
    bool AddrAgreed = false, CountAgreed = false, DuplicateAddresses = false;
    int ProposedDoorCount = 0;
    std::string UniqueText;
    std::array<bool, 11> Busy{};
    TKeloAssignGrid Grid;
    TKeloAssignDetection Detection;
    // Detection.
    int CurSensor = -1;
    int ShownSensor = -1;
    std::string ShownSensorText;
    uint8_t State = 0;
    std::string IdText, IdAddrText;
    bool DetectRunning = false, DetectIdle = true;
    // Signal display.
    std::array<int, 9> RegistrySlot{};
    std::array<std::string, 9> SensorTableName;
    std::array<std::unique_ptr<TKeloCycleTab>, 9> SensorTable;
    std::array<uint16_t, 257> Values{};
    std::vector<std::unique_ptr<TFormKeloFAWinRingBuffer>> FAWindows;
    TMsgs Msgs;
    std::array<QPixmap, 5> StatusBitmaps;
    int StatusPicture = 0;
    // Pauses of the detection and the write, shortened by tests.
    int NextPositionPauseMs = 2000;
    int LastPositionPauseMs = 3000;
    int ResultPauseMs = 1000;
    int WritePauseMs = 2000;
    // The update engine's waits, shortened by tests.
    uint32_t EngineRequestTimeoutMs = 1000;
    uint32_t EngineEraseTimeoutMs = 8000;
    uint32_t EngineSettleMs = 1000;

    // Components.
    QLabel *ImageSystemStatus = nullptr, *LabelSystemStatus = nullptr;
    QLabel *LabelQ60ProdName = nullptr, *LabelQ60DevNoStr = nullptr, *LabelQ60AdaptFirmwName = nullptr,
           *LabelQ60InherFirmwName = nullptr;
    QPushButton *BitBtnExitWithoutSensorAssignment = nullptr, *BitBtnApplyNewSensorAssignment = nullptr,
                *BitBtnQueryAnalyzer = nullptr, *BitBtnSearchSensorsAndDoDefAssignment = nullptr,
                *BitBtnQuerySystemAndDoDefAssignIfNeeded = nullptr, *BitBtnStartDetection = nullptr,
                *BitBtnStopDetection = nullptr, *BitBtnPrepareManualSensorAssignment = nullptr;
    QLabel *LabelDetectionAction = nullptr, *PanelDetectionStatus = nullptr;
    QStackedWidget *DetectionMiddle = nullptr;
    QLabel *LabelAutoRunStopped = nullptr;
    QGroupBox *RadioGroupDoorCount = nullptr, *GroupBoxDoorTypeList = nullptr, *GroupBoxSensorAssignments = nullptr;
    std::array<QRadioButton *, 8> DoorCountItems{};
    std::array<QComboBox *, 9> ComboBoxDoorType{};   // 1..8
    QTableWidget *StringGridAssignment = nullptr;
    QLabel *LabelSenDevNoStrSignDisplay = nullptr;
    TSignalDisplay *DrawGridSignalDisplay = nullptr;
    QAction *ActionQueryAnalyzer = nullptr, *ActionQuerySystemAndDoDefAssignIfNeeded = nullptr,
            *ActionSearchSensorsAndDoDefAssignment = nullptr, *ActionPrepareManualSensorAssignment = nullptr,
            *ActionStartDetection = nullptr, *ActionStopDetection = nullptr,
            *ActionApplyNewSensorAssignment = nullptr, *ActionExitWithoutSensorAssignment = nullptr;
    QTimer *TimerDetectionRound = nullptr, *TimerBlink = nullptr, *TimerSignalDisplay = nullptr,
           *TimerAutoMode = nullptr;
    TFormAnaQueryOptions *QueryDialog = nullptr;
    // Drag state.
    int DragRow = 0;
    bool DragArmed = false, Dragging = false;
    QPoint DragStart;

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void QueryAgainAfterChange();
    enum { bWrite, bAdaptCount, bAdaptAddr, bQueryAnalyzer, bSearch, bQuerySystem, bPrepare, bStart, bStop, bApply,
           bExit };
    bool Enter(int Guard);
    void Leave(int Guard);
    void DisableAll();
    void SetStatus(int Picture, int TextIndex);
    void SetInitialActionStates();
    void ReportError(bool Failed, const std::string &Prefix, const std::string &ErrorText);
    void SyncAnalyzerToGrid();
    bool ShowDoorConfiguration(std::string &ErrorText);
    void ListAnalyzerSensorsAsConnected();
    void MapDoorsToRegistry();
    void BuildSensorTables();
    void StartDetectionRun();
    void Prompt();
    void ShowDetectState(const TDetectTickResult &R);
    bool AskMakeAddresses();
    void CloseStoppedDetection();
    void MakeDefault(QPushButton *Button);
    std::string SensorDevNoText(int Sensor) const;
};
