#pragma once
// The live window of one function area: a table of its elements with a bar and
// an optional value per element, measuring over the service port (installation
// mode) or over CAN (polling the area's sensors), recording into a hidden signal
// graph, and the replay window a signal graph plays a file into. The compact
// variant serves the workers' desk. Values are kept in TFAWinBarModel; this
// class draws them and runs the commands.

#include "UnitFormKeloFAGraph.h"
#include "UnitKeloClLib.h"
#include "UnitKeloFAWinModel.h"
#include "UnitKeloLanguage.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <exception>
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QSpinBox;
class QTableWidget;
class QToolButton;
class TFABarArea;
class TFormKeloCycleTabList;
class TKeloCycleTab;
class TWindowRegistration;

// Thrown by the constructor for a missing area: the caller passes over it silently.
class ESilentAbort : public std::exception {
public:
    const char *what() const noexcept override { return "aborted"; }
};

class TFormKeloFAWin : public QWidget, public TFormKeloFAWinPrototype, public TGraphReplayTarget {
    Q_OBJECT
public:
    // FA null: nothing is made (the caller gets an exception it passes over).
    TFormKeloFAWin(QWidget *Owner, TKeloFA *FA, bool DeskMode, const std::string &ReplayTitle);
    ~TFormKeloFAWin() override;

    TKeloFA *FA() const { return ShownFA; }

    // ---- element table and display
    void FillElementTable();
    void ApplyCycleTab(TKeloCycleTab *CycleTab);
    void ComputeBarScale();
    void UpdateRangeLabels();
    void RepaintElements();
    void DrawElementBar(int n);
    void SelectRange(TFAWinRange Range);   // the range buttons
    void SelectRangeByCycleTime();
    void ToggleValueUnits();
    void LayoutForDesk();
    void SetCaption(const std::string &ReplayTitle);

    // ---- values and events
    void ShowCycleValues(int Count, std::string &Data) override;
    void HandleFAEvent(int Kind, std::string &Text) override;
    void CanCycleValue(int8_t CycleCounter, int ElementNo, int Value, bool NewCycleFlag);
    void CanCycleDone();
    void ResetCycleCounter() { Bars.CycleCounter = 0; }

    // CAN values from the dispatch thread: kept until the GUI thread takes them in
    // one batch. Only while the window is linked to its area (under CanFAWindowLock).
    void QueueCanValue(int8_t CycleCounter, int ElementNo, uint16_t Value, bool NewCycleFlag);
    void QueueCanCycleDone();

    // ---- actions
    void ActionStartStopMeasuringExecute();
    void ActionToggleSignalStorageExecute();
    void ActionToggleConsiderDoorSignalExecute();
    void ActionOpenCycleTabListExecute();
    void ActionBackToReplayGraphExecute();
    void ActionToggleValueExecute();
    void ShowStartHint();
    void ShowStopHint();

    // ---- replay (the graph's side)
    void SetElementValue(int Element, int Value) override;
    void SetStatusText(const std::string &Text) override;
    void BindReplayFA(TKeloFA *FA, const std::string &ReplayTitle) override;
    void ShowInFront() override;
    void CloseWindow() override;

    // ---- closing
    // The close request; false when the window stays (busy port, graph kept).
    bool FormCloseQuery();

    // The graph window of the FA (nullptr without one).
    TFormKeloFAGraph *Graph() const;
    std::string StatusPanelText(int Panel) const;

    // ---- state (names of the window's fields)
    TFAWinBarModel Bars;
    std::string OriginalCaption = "Function Area";
    int ValueColumnWidth = 40;
    int BarHeight = 9;
    int BarInset = 0;
    bool InLayout = false;
    bool Closing = false;
    bool MeasureRequested = false;
    bool Measuring = false;
    bool StorageOn = false;
    bool ConsiderDoor = false;
    bool ValueColumnShown = false;
    bool StopInterrupted = false, StopBufferOverflow = false, StopFrameNotSent = false;
    uint8_t CanMode = 0;
    std::array<bool, 256> ElementReceived{};
    int DoorBevel = 0;   // 0 none, 1 raised (red), 2 lowered (green)
    bool DoorOwnerDrawn = false;
    uint32_t LinkBaud = 0;
    uint32_t FormerRunLevel = 0;
    bool DeskMode = false;
    bool Replay = false;
    bool ValuesReceived = false;
    uint32_t BackgroundColour = 0xDFDFDF;
    TMsgs Msgs;
    // Replay windows: the graph that plays into this window.
    TFormKeloFAGraph *ReplayGraph = nullptr;
    // The wait before installation mode starts; tests shorten it.
    int StartPauseMs = 200;

    // ---- components
    QWidget *PanelUpper = nullptr;
    QSpinBox *CycleTimeSpinEdit = nullptr;
    QToolButton *SpeedButtonToggleValue = nullptr;
    QToolButton *SpeedButtonRange1 = nullptr, *SpeedButtonRange2 = nullptr, *SpeedButtonRange3 = nullptr;
    QToolButton *SpeedButtonStartStopMeasureMode = nullptr;
    QToolButton *SpeedButtonCycleTabList = nullptr;
    QToolButton *SpeedButtonBackToReplayGraph = nullptr;
    QCheckBox *CheckBoxDrawAnyway = nullptr;
    QCheckBox *CheckBoxConsiderDoorSignal = nullptr;
    QCheckBox *CheckBoxSignalStorage = nullptr;
    QWidget *PanelBarsTitle = nullptr;
    QLabel *LabelMin = nullptr, *LabelMax = nullptr;
    QWidget *BevelMark25 = nullptr, *BevelMark50 = nullptr, *BevelMark75 = nullptr;
    QWidget *PanelValsTitle = nullptr;
    QLabel *LabelVals = nullptr;
    QTableWidget *SortGridFA = nullptr;
    TFABarArea *BarArea = nullptr;
    QWidget *StatusBarFAWin = nullptr;
    std::array<QLabel *, 4> StatusPanels{};
    QAction *ActionToggleValue = nullptr, *ActionStartStopMeasuring = nullptr, *ActionShowHelp = nullptr,
            *ActionBackToReplayGraph = nullptr, *ActionToggleSignalStorage = nullptr,
            *ActionOpenCycleTabList = nullptr, *ActionToggleConsiderDoorSignal = nullptr;

protected:
    void closeEvent(QCloseEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    friend class TFABarArea;
    void CreateComponents();
    void CreateActions();
    void LoadTexts();
    void FormCreate();
    void FormActivate();
    void StartStopMeasuring();
    void StartStopSerial();
    void StartStopCan();
    // False when the user keeps an unsaved recording: nothing new is started then.
    bool RenewRecording();
    // Before a recording starts: a recording of this area that no signal file can hold is
    // refused with the reason; the area is measured without recording.
    void CheckRecordingCanBeSaved();
    void RecordValue(int ElementIndex, int Value, bool NewCycle, bool ShowWhenFull);
    void SetStatusPanel(int Panel, const std::string &Text);
    void SetDoorPanel(int Bevel, bool OwnerDrawn, const std::string &Text);
    void SetRecordingPanel(bool On, const std::string &Text);
    void SetMeasuringState(bool On);   // button, the two actions, flags, hint
    void SetCycleTabApplyEnabled(bool Enabled);
    void TakeQueuedCanValues();
    void UnlinkFromFA();
    int GridTopRow() const;
    std::vector<TFormKeloFAWin *> SiblingWindows(bool WithThis) const;
    void EnableSiblingActions(bool Enable);
    void RenewSiblingRecordings();
    void StopSiblingMeasurements();
    void ShowSiblingRecordings();
    void SetWindowHeightForRows();
    int BarAreaWidth() const;

    std::unique_ptr<TWindowRegistration> Registration;
    bool CreatedOk = false;
    // The CAN values the dispatch thread handed over, taken by the GUI thread.
    struct TQueuedCanValue {
        int8_t Cycle;
        int16_t Element;   // 0: a cycle-data frame ended
        uint16_t Value;
        bool NewCycle;
    };
    std::mutex QueueLock;
    std::vector<TQueuedCanValue> Queued;
    std::atomic<bool> TakeScheduled{false};
};

// Makes the replay window of a graph (what CreateGraphReplayWindow gives the graphs).
TGraphReplayTarget *CreateFAReplayWindow(TFormKeloFAGraph *Graph, TKeloFA *FA, const std::string &Title,
                                         bool WorkersDesk);
// The cycle-table window the function-area windows open (created on first use).
extern std::function<TFormKeloCycleTabList *()> CycleTabListWindow;
