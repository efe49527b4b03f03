#pragma once
// The signal graph window: the element signals of one function area as curves
// over time, with the element check list beside the chart. A function-area
// window records into a hidden graph; the main window opens empty graphs into
// which signal files are loaded, replayed, saved and printed. The values live
// in a TSignalSeriesModel; the chart draws them through plottables of its own
// that read min and max per pixel column from the model's level of detail.

#include "UnitKeloLanguage.h"
#include "UnitKeloSignalFiles.h"
#include "UnitKeloSignalSeries.h"

#include <QFont>
#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QCustomPlot;
class QLabel;
class QListWidget;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class TKeloFA;
class TKeloFAQ60;
class TSignalPlottable;

// The window a graph replays into: a function-area window in replay mode.
// The function-area window unit provides it through CreateGraphReplayWindow.
class TGraphReplayTarget {
public:
    virtual ~TGraphReplayTarget() = default;
    // Element number from 1.
    virtual void SetElementValue(int Element, int Value) = 0;
    virtual void SetStatusText(const std::string &Text) = 0;
    virtual void BindReplayFA(TKeloFA *FA, const std::string &FileName) = 0;
    virtual void ShowInFront() = 0;
    virtual void CloseWindow() = 0;
};

// A marker of the legend column beside the check list: where it is drawn
// (its centre, in the column's own coordinates) and how.
struct TLegendMarker {
    int Line = 0;          // check-list line
    int Element = 0;       // element index (series Element + 2)
    int CentreY = 0;
    uint32_t Colour = 0;   // $BBGGRR
    int PointerStyle = 0;  // 0..7 as TSignalSeriesModel::TSeries
};

class TFormKeloFAGraph;
// Creates the replay window of a graph (owner the application, replay title,
// desk mode, area); null when none can be made. Unset: the graph has no replay.
extern std::function<TGraphReplayTarget *(TFormKeloFAGraph *Graph, TKeloFA *FA, const std::string &Title,
                                          bool WorkersDesk)>
    CreateGraphReplayWindow;

// GraphTexts: 0 "Sec.", 1 "Idx.", 2 "KELO signal graphics", 3 "mV", 4 "Dig.".
extern std::string GraphTexts[5];
// Cycles of the signal file opened last; 0 after ActionNew.
extern int CycleCountInFile;

class TFormKeloFAGraph : public QMainWindow {
    Q_OBJECT
public:
    // FA null: an empty viewing window; else a hidden recording graph of FA.
    TFormKeloFAGraph(QWidget *Owner, TKeloFA *FA, bool ShowNow);
    ~TFormKeloFAGraph() override;

    // Recording (from the function-area window).
    bool AddSignalValue(int ElementIndex, int Value, bool NewCycle);
    void AddDoorStatus(uint8_t State);
    void AddSenTemp(uint8_t SensorIndex, uint8_t Temperature);
    void CorrectSeries();
    void AutoScaleIfPossible();
    std::string RecordingFillText() const;
    // A recording stops taking cycles where their time stamps would pass 32
    // bits (RecordableCycleCount of the cycle time it is saved with), and
    // door changes and temperatures with it.
    bool TimeStampLimitReached() const { return FTimeStampLimitReached; }
    // True once, the first time after the limit was reached: the text that
    // says so (the cycles, the time, what becomes of them).
    bool TakeTimeStampLimitNotice(std::string &Text);
    // The cycle time, in microseconds, the recording is stamped with.
    uint32_t RecordingCycleTime() const;

    void CreateAllChartSeries(TKeloFA *FA, bool FastLines, bool WithDoorAndTemps);
    void UpdateStatusBar(TKeloFA *FA);
    int MinSeriesCount() const { return FModel.MinSeriesCount(); }
    int MaxSeriesCount() const { return FModel.MaxSeriesCount(); }
    bool SetBottomAxisRange(double Min, double Max);
    bool SetLeftAxisRange(double Min, double Max);
    std::string FileVersionText() const;
    std::string ElemCombText() const;
    std::string ElemCombLongText() const;
    std::string CycleTimeText() const;

    // Saving.
    void ActionSaveSignalFileExecute();
    bool SaveSignalFile(const std::string &FileName, int Version);
    bool WriteSignalFile(const std::string &FileName, int Version, std::string &ErrorText);
    bool CheckFileToSave();

    // Opening and replay.
    void ActionLoadSignalFileExecute();
    bool LoadSignalFile(const std::string &FileName, bool FastLines);
    bool OpenSignalFile(const std::string &FileName, bool FastLines);
    void ActionNewExecute();
    void ActionToggleGraphStyleExecute();
    void SetReplayStartFromView();
    void ActionShowPlayFAWinExecute();
    void PlayButtonRightClick();
    void TimerReplayTimer();

    // Interaction and appearance.
    void ActionAutoScaleAllExecute();
    void ActionReZoomExecute();
    void ToggleYScale();
    void ToggleMarks(bool Down);
    void ToggleMeasure(bool Down);
    void ToggleXAxisDesc();
    void ToggleYAxisDesc();
    void ToggleColours();
    // 0 white, 1 light gray, 2 gray, 3 dark gray, 4 black.
    void ApplyBackgroundScheme(int Scheme);
    void KeyStep(int Key, Qt::KeyboardModifiers Modifiers);
    void WheelStep(int Delta, bool MiddleButton);
    void MoveCursorTo(int X);
    void ActionPrintExecute();
    // Prints the chart as the print command does into a PDF file (no question).
    bool PrintToPdf(const std::string &FileName);
    void ActionShowFileInfoExecute();
    std::string FileInfoText();
    void TickChecklistLine(int Line, bool Ticked);

    // Views of the chart, for the zoom, replay and print rules and for the tests.
    double TimeMin() const;
    double TimeMax() const;
    double ValueMin() const;
    double ValueMax() const;
    int PointCount(int SeriesIndex) const;   // chart index (2.. element series)
    bool SeriesActive(int SeriesIndex) const;
    uint32_t SeriesColour(int SeriesIndex) const;
    bool IsFastLine() const { return FFastLines; }
    std::string StatusText() const;
    std::string XAxisDescCaption() const;
    std::string YAxisDescCaption() const;
    QString ChecklistLineText(int Line) const;
    // What a line of the element list takes beside its text and its tick box.
    static constexpr int ChecklistLineMargin = 12;
    int ChecklistCount() const;
    int ChecklistElement(int Line) const;   // the element index of a check-list line, -1 without
    // The legend column's markers of the lines that can be seen (point graphs only).
    std::vector<TLegendMarker> LegendMarkers() const;
    bool LegendColumnShown() const;
    TSignalSeriesModel &Model() { return FModel; }

    // Dialogs that tests (and automatic runs) may answer: the save dialog
    // (file name and 1-based filter index) and the open dialog (file name and
    // the "Points" choice). False: cancelled.
    std::function<bool(std::string &FileName, int &FilterIndex)> SaveDialogHook;
    std::function<bool(std::string &FileName, bool &Points)> OpenDialogHook;

    // Fields of the window.
    TKeloFA *FFA = nullptr;
    std::unique_ptr<TKeloFAQ60> FFileFA;   // the area made from the file shown
    bool FEightBitData = false;
    int FFileVersion = 0;
    int FReplayPosition = 0;
    int FCursorX = -1;
    TMsgs FMsgs;
    std::array<double, 4> FSavedView{0, 1, 0, 1};
    bool FXIndexMode = false;
    bool FYDigitalMode = false;
    bool FAltColours = false;
    bool FActivated = false;
    std::string FCurrentFileName;
    int FMaxCount = 0;
    TGraphReplayTarget *FPlayWindow = nullptr;
    double FCycleTimeSec = 0;
    uint16_t FMeasuredCycleTimeUs = 0;
    bool FPainted = false;

    // Components.
    QCustomPlot *FAChart = nullptr;
    QToolBar *ToolBarFBGraph = nullptr;
    QStatusBar *StatusBarFAGraph = nullptr;
    QWidget *PanelLeft = nullptr;
    QLabel *LabelLeftUpper = nullptr;
    QListWidget *CheckListBoxChannels = nullptr;
    QWidget *PanelLeftSmall = nullptr;
    QWidget *PanelDummy = nullptr;
    QWidget *ChartLegend = nullptr;   // the markers of the point series beside their lines
    QWidget *PanelBottom = nullptr;
    QComboBox *ComboBoxFileNameFAGraph = nullptr;
    QTimer *TimerReplay = nullptr;
    QLabel *LabelMeasure = nullptr;
    QLabel *LabelGraphAxisDesc = nullptr;
    QToolButton *SpeedButtonYScale = nullptr, *SpeedButtonAutoScaleAll = nullptr, *SpeedButtonReZoom = nullptr,
                *SpeedButtonMarks = nullptr, *SpeedButtonMeasure = nullptr, *SpeedButtonPlay = nullptr,
                *SpeedButtonChangeColors = nullptr, *SpeedButtonWhite = nullptr, *SpeedButton3dlight = nullptr,
                *SpeedButtonGray = nullptr, *SpeedButtonDarkGray = nullptr, *SpeedButtonBlack = nullptr,
                *SpeedButtonWheelDirection = nullptr, *SpeedButtonGraphXAxisDesc = nullptr,
                *SpeedButtonGraphYAxisDesc = nullptr;
    QAction *ActionNew = nullptr, *ActionLoadSignalFile = nullptr, *ActionSaveSignalFile = nullptr,
            *ActionShowFileInfo = nullptr, *ActionAutoScaleAll = nullptr, *ActionReZoom = nullptr,
            *ActionPrint = nullptr, *ActionToggleGraphStyle = nullptr, *ActionShowPlayFAWin = nullptr,
            *ActionShowHelp = nullptr;

protected:
    void closeEvent(QCloseEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    bool event(QEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    void BuildComponents();
    void BuildActions();
    void LoadGraphTexts();
    void FirstActivation();
    void RebuildChecklist();
    void ApplySeriesAppearance();
    void AfterZoom();
    void AfterScroll();
    void SetWaitCursor(bool On);
    void SyncPlottables();
    TSignalPlottable *Plottable(int SeriesIndex) const;
    void CloseReplayWindow();
    void ReplotChart();
    void DrawCursorLine(int X);
    uint32_t ElementColour(int ElementIndex) const;
    void SetActionsForFileGraph(bool FileGraph);
    // Left panel for fast lines (the check list alone) or points (the legend
    // column of markers beside it).
    void ShowLegendColumn(bool Points);
    // The left panel's width: the design's, or what the lines of the element list need.
    void FitLeftPanel();
    // The resize rules of the file name box and the axis description buttons.
    void ApplyResizeRules(int ClientWidth);
    void PlaceAxisDescriptions(int ClientWidth);
    friend class TGraphLegendColumn;

    class TReadProgress;
    TSignalSeriesModel FModel;
    bool FReading = false;   // a large old signal file is being read
    bool FTimeStampLimitReached = false;
    bool FTimeStampLimitTold = false;
    bool FFastLines = true;
    bool FMarksVisible = false;
    bool FFillingChecklist = false;
    // The widest line of the element list in the font it was measured in; -1 when the
    // lines changed since.
    int FChecklistTextWidth = -1;
    QFont FChecklistTextFont;
    int FDragStart = -1;
    int FComboLeft = -1;   // where the file name box starts in the window, once seen
    std::vector<TSignalPlottable *> FPlottables;   // chart index -> plottable (owned by the chart)
    std::vector<TSignalPlottable *> FSeriesToDraw; // the series with values, in chart order
    class TSignalBundle *FBundle = nullptr;
    class QCPItemStraightLine *FCursorLine = nullptr;
};
