/*
 * Runs the tool's main window: it opens a link to the CAN bus, lists the sensors that answer and
 * hands them to the operations registered in CanAddressOperations. StartButtonClick builds
 * FCanThread and on it FEeprom; ScanTimer then drives ScanButtonClick, which queries the bus,
 * reads new sensors and, in automatic mode, starts their configuration. StopButtonClick takes the
 * link down in reverse order. Rows of SensorListView point into FEntries, so a row has to go
 * before its entry. An automatic run keeps its first failure in AutomaticRunFailure, from which
 * RunCanAddressWindow makes the exit code.
 */
#include "UnitCanAddressForm.h"

#include "ScreenFit.h"
#include "Dialogs.h"
#include "IniFiles.h"
#include "SysUtils.h"
#include "UnitAboutForm.h"
#include "UnitCanAddressForms.h"
#include "UnitCanMessages.h"
#include "UnitCanOverVkx.h"
#include "UnitCanPort.h"
#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloProtocol.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvCAN.h"
#include "UnitNorvSystem.h"
#include "UnitRS232Port.h"
#include "UnitSensorSignal.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so that a change of the system time neither shortens nor stretches
// the waits built on it.
long long MsSince(Clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

QString Q(const std::string &Text) { return QString::fromStdString(Text); }

// Product data of the power-only cable named in the old-software warning.
const char *const PowerOnlyCable = "CAN-KELO PO";
const char *const PowerOnlyCablePart = "The part number of this cable is 900-0470.";

// A sensor row that sorts by the logical address of its working image, then by node.
class TSensorItem : public QTreeWidgetItem {
public:
    // Entry is borrowed: FEntries owns it. A row that outlived its entry would read freed memory
    // at the next sort.
    explicit TSensorItem(QTreeWidget *Parent, TSensorEntry *Entry) : QTreeWidgetItem(Parent), Entry(Entry) {}
    // The column given to sortItems plays no part here; the order comes from the entries, not from
    // the texts shown.
    bool operator<(const QTreeWidgetItem &Other) const override
    {
        const auto *o = dynamic_cast<const TSensorItem *>(&Other);
        if (!o || !o->Entry || !Entry)
            return false;
        if (Entry->WorkImage[41] != o->Entry->WorkImage[41])
            return Entry->WorkImage[41] < o->Entry->WorkImage[41];
        return Entry->NodeId < o->Entry->NodeId;
    }
    TSensorEntry *Entry;
};


} // namespace

// One table for the whole process. An operation nobody has registered is an empty function, which
// Run and the other callers test before calling, so its button then does nothing.
TCanAddressOperations &CanAddressOperations()
{
    static TCanAddressOperations operations;
    return operations;
}

// ================================================================ creation

TCanAddressForm::TCanAddressForm(const std::vector<std::string> &Params, QWidget *Parent)
    : TCanAddressForm(ParseCanAddressCommandLine(Params), Parent)
{
}

// The order of the steps matters. The controls must exist before a setting is applied to them,
// FSavedWidths must be filled before DetailsCheckBoxClick reads it by index, and the speed list
// must be filled before a rate is looked up in it.
TCanAddressForm::TCanAddressForm(const TCanAddressStartup &StartupRead, QWidget *Parent)
    : QMainWindow(Parent), Startup(StartupRead)
{
    BuildControls();
    LogForm = new TLogForm(this);
    LogForm->OnHide = [this] { LogCheckBox->setChecked(false); };
    Q60ConfigurationForm = new TQ60ConfigurationForm(this);

    // Settings: the adapter library and the speed of the last run; the speed is saved back.
    if (KeloIni) {
        // The lambda reads the members when the save happens, so it sees the IniFileName assigned
        // below and the speed chosen last. It holds the window itself, which is why the destructor
        // puts another function in its place.
        KeloIni->OnSave = [this] { SaveBaudRateSetting(IniFileName, CanBitRate); };
        if (!KeloIni->CANDLL.empty())
            CanDllName = KeloIni->CANDLL;
        CanBitRate = KeloIni->CANBaudRate;
    }
    IniFileName = GetIniFileName();
    DataFolder = IncludeTrailingPathDelimiter(GetApplDataDDir());

    ErrorShown = false;
    for (int c = 0; c < SensorListColumnCount; ++c)
        FSavedWidths.push_back(SensorListView->columnWidth(c));

    if (Startup.AdvancedMode)
        setWindowTitle(Q(ProgramName + " " + GetExeProductVersion()));
    QApplication::setApplicationDisplayName(windowTitle());

    ExportFolder = GetUserDocsDDir();
    // Where the documents folder cannot be made, the program's own folder stands in for it.
    // An unattended run saves where its caller looks, or fails naming that folder.
    if (Startup.AutomaticRequested)
        ExportFolder = UserDocsDDirMeant();
    // An entry Path under Export in the ini file overrides the folder chosen above. That folder is
    // the default of the read and also stays when the file cannot be read.
    try {
        TMemIniFile ini(IniFileName);
        ExportFolder = ini.ReadString("Export", "Path", ExportFolder);
    } catch (const std::exception &) {
    }
    // File names are appended directly to this folder, as in AutomaticReadOut, so it has to end
    // with the delimiter.
    ExportFolder = IncludeTrailingPathDelimiter(ExportFolder);

    DetailsCheckBox->setChecked(Startup.AdvancedMode);
    DetailsCheckBoxClick();
    FillSpeedList();
    // A switch counts only if it names one of the four rates and the speed list offers it, so 250
    // and 125 are passed over outside the advanced mode. Of several valid switches the last one
    // wins: 1000 followed by 500 leaves 500.
    for (const std::string &s : Startup.SpeedSwitches) {
        int kbit = 0;
        if (!ParseSwitchNumber(s, kbit) || (kbit != 1000 && kbit != 500 && kbit != 250 && kbit != 125))
            continue;
        if (BaudComboBox->findData(kbit * 1000) >= 0) {
            CanBitRate = kbit;
            if (KeloIni)
                KeloIni->CANBaudRate = kbit;
        }
    }
    // CanBitRate is in kbit/s, the list's data in bit/s: 250 is looked up as 250000. Outside the
    // advanced mode that entry does not exist, so a saved 250 falls back to 500, and the settings
    // are changed with it.
    int index = BaudComboBox->findData(CanBitRate * 1000);
    if (index < 0) {
        index = BaudComboBox->findData(500000);
        CanBitRate = 500;
        if (KeloIni)
            KeloIni->CANBaudRate = 500;
    }
    BaudComboBox->setCurrentIndex(index);

    // Started by "-a" or "-systemspeed", nobody is at the screen: from here on no box waits
    // for an answer, also not one that refuses the switches below.
    if (Startup.AutomaticRequested) {
        UnattendedRun::Begin(ProgramName);
        FUnattended = true;
    }
    const std::string label = Startup.ModeLabel();
    AutoModeLabel->setText(Q(label));
    AutoModeLabel->setVisible(!label.empty());
    TellRefusedSwitches();
    // Comes after TellRefusedSwitches, so that a refusal is still reported under the rules of the
    // unattended run. A requested run that was refused has AutomaticMode off and leaves an
    // ordinary desk.
    if (!Startup.AutomaticMode)
        EndUnattendedRun();
    HexEditButton->setVisible(true);
    HexEditButton->setEnabled(false);
    CorrTablesButton->setEnabled(false);
    VkxCheckBox->setVisible(Startup.VkxAllowed);
    ConfigureSerialLabel->setVisible(Startup.VkxAllowed);
    OffsetButton->setVisible(Startup.OffsetsAllowed && Startup.AdvancedMode);
    PldButton->setVisible(Startup.PldAllowed);
    SwButton->setVisible(Startup.SwAllowed);
    SoundCheckBox->setChecked(false);
    // AddEvent waits for the end of each sound, which would hold up an automatic run, so such a
    // run stays silent even with the box checked.
    Quiet = Startup.AutomaticMode;
    ExeVersion = GetExeProductVersion();
    ExeBuiltOn = GetFileDateTime(QCoreApplication::applicationFilePath().toStdString());
}

TCanAddressForm::~TCanAddressForm()
{
    EndUnattendedRun();
    // The settings are saved when the program ends, after this window is gone: the save
    // keeps the speed and the file of the window, not the window.
    if (KeloIni)
        KeloIni->OnSave = [file = IniFileName, rate = CanBitRate] { SaveBaudRateSetting(file, rate); };
    // Each object goes before the one it works on: FEeprom uses FCanThread, and over the service
    // port FCanThread uses FVkxThread.
    FEeprom.reset();
    FCanThread.reset();
    FVkxThread.reset();
}

// Takes plain values because it also runs from KeloIni's OnSave after the window is gone. Saved is
// set only once the write has gone through; an exception ends here, so the program's end is not
// disturbed by a file that cannot be written.
void SaveBaudRateSetting(const std::string &IniFileName, int CanBitRate)
{
    try {
        TIniFile ini(IniFileName);
        ini.WriteInteger("CAN interface", "CANBaudRate", CanBitRate);
        if (KeloIni)
            KeloIni->Saved = true;
    } catch (const std::exception &) {
    }
}

// Called once, before any setting is applied. The widgets belong to the central widget and the
// timers to the window, so Qt deletes them and the member pointers own nothing.
void TCanAddressForm::BuildControls()
{
    setWindowTitle("KELO CAN Address Tool");
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *main = new QVBoxLayout(central);

    auto button = [&](const char *Caption) {
        auto *b = new QPushButton(Caption, central);
        b->setMinimumSize(96, 44);
        return b;
    };
    StartButton = button("Start CAN\nCommun.");
    ScanButton = button("Refresh\nList");
    StopButton = button("Stop CAN\nCommun.");
    ConfigureButton = button("Configure\nSensor");
    HexEditButton = button("Edit\nE\xC2\xB2PROM");
    CorrTablesButton = button("Correction\nTables");
    PldButton = button("Update\nLattice PLD");
    // The literal is split because C is also a hexadecimal digit: written in one piece it would be
    // read as part of the escape before it.
    SwButton = button("Update\nATMEL \xC2\xB5" "C");
    BusSpeedButton = button("Set System\nCAN Speed");
    DistinctButton = button("Ass. Distinct\nAddresses");
    OffsetButton = button("Fill in Missing\nEmul. Offsets");
    SysConfigButton = button("Configure\nSystem");
    SysCheckButton = button("Check\nSystem");
    AnaButton = button("Show Q60C\nSystem Cfg.");

    auto *top = new QHBoxLayout;
    auto *link = new QGridLayout;
    BaudRateLabel = new QLabel("CAN Speed:", central);
    BaudComboBox = new QComboBox(central);
    VkxCheckBox = new QCheckBox("Connect via Service Port", central);
    ConfigureSerialLabel = new QLabel("(<a href=\"#\">Configure...</a>)", central);
    link->addWidget(BaudRateLabel, 0, 0);
    link->addWidget(BaudComboBox, 0, 1);
    link->addWidget(VkxCheckBox, 1, 0);
    link->addWidget(ConfigureSerialLabel, 1, 1);
    top->addLayout(link);
    for (QPushButton *b : {StartButton, ScanButton, StopButton})
        top->addWidget(b);
    top->addStretch(1);
    AutoModeLabel = new QLabel(central);
    AutoModeLabel->setStyleSheet("color: red; font-weight: bold; font-size: 14pt;");
    top->addWidget(AutoModeLabel);
    main->addLayout(top);

    auto *ops = new QHBoxLayout;
    for (QPushButton *b : {ConfigureButton, HexEditButton, CorrTablesButton, PldButton, SwButton, BusSpeedButton,
                           DistinctButton, OffsetButton, SysConfigButton, SysCheckButton, AnaButton})
        ops->addWidget(b);
    ops->addStretch(1);
    main->addLayout(ops);

    SensorListView = new QTreeWidget(central);
    QStringList headers;
    for (const auto &c : SensorListColumns())
        headers << Q(c);
    SensorListView->setHeaderLabels(headers);
    SensorListView->setRootIsDecorated(false);
    SensorListView->setAllColumnsShowFocus(true);
    // The widths suit a small font; a larger desktop font widens a column to its title.
    const int widths[SensorListColumnCount] = {90, 120, 110, 60, 90, 60, 40, 110, 80, 140, 60, 40};
    for (int c = 0; c < SensorListColumnCount; ++c)
        SensorListView->setColumnWidth(c, std::max(widths[c], SensorListView->header()->sectionSizeHint(c)));
    main->addWidget(SensorListView, 1);

    AnaPresentLabel = new QLabel(central);
    AnaPresentLabel->setStyleSheet("color: darkblue; font-weight: bold;");
    AnaPresentLabel->setVisible(false);
    main->addWidget(AnaPresentLabel);
    auto *status = new QHBoxLayout;
    ActionLabel = new QLabel(central);
    SubActionLabel = new QLabel(central);
    ConfigProgressBar = new QProgressBar(central);
    ConfigProgressBar->setVisible(false);
    status->addWidget(ActionLabel);
    status->addWidget(SubActionLabel);
    status->addWidget(ConfigProgressBar, 1);
    main->addLayout(status);
    auto *bottom = new QHBoxLayout;
    DetailsCheckBox = new QCheckBox("Show Details", central);
    LogCheckBox = new QCheckBox("Show Event Log", central);
    SoundCheckBox = new QCheckBox("Sounds", central);
    bottom->addWidget(DetailsCheckBox);
    bottom->addWidget(LogCheckBox);
    bottom->addWidget(SoundCheckBox);
    bottom->addStretch(1);
    AboutLabel = new QLabel("<a href=\"#\">About...</a>", central);
    bottom->addWidget(AboutLabel);
    connect(AboutLabel, &QLabel::linkActivated, this, [this] { AboutLabelClick(); });
    main->addLayout(bottom);

    ScanTimer = new QTimer(this);
    ScanTimer->setInterval(100);
    AutoModeTimer = new QTimer(this);
    AutoModeTimer->setInterval(100);
    WaitCloseTimer = new QTimer(this);
    StartButtonTimer = new QTimer(this);
    StartButtonTimer->setInterval(20);

    // Of the operating buttons only Start is left enabled. The others need the thread and the
    // EEPROM access that StartButtonClick creates, and a scan enables them according to what it
    // finds.
    for (QPushButton *b : {ScanButton, StopButton, ConfigureButton, HexEditButton, CorrTablesButton, PldButton,
                           SwButton, BusSpeedButton, DistinctButton, OffsetButton, SysConfigButton, SysCheckButton,
                           AnaButton})
        b->setEnabled(false);
    StartButton->setDefault(true);

    connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
    connect(ScanButton, &QPushButton::clicked, this, [this] { ScanButtonClick(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(); });
    connect(SysCheckButton, &QPushButton::clicked, this, [this] { SysCheckButtonClick(); });
    connect(AnaButton, &QPushButton::clicked, this, [this] { AnaButtonClick(); });
    // The operation is looked up at the click and not at this point, so one that is registered
    // after the window was built is used too. The same holds for the buttons below.
    connect(ConfigureButton, &QPushButton::clicked, this, [this] { Run(CanAddressOperations().Configure); });
    connect(HexEditButton, &QPushButton::clicked, this, [this] { Run(CanAddressOperations().HexEdit); });
    connect(CorrTablesButton, &QPushButton::clicked, this, [this] { Run(CanAddressOperations().CorrTables); });
    connect(PldButton, &QPushButton::clicked, this, [this] {
        if (ViaServicePort())
            ShowException("This function is currently not available in VKX/service port mode");
        else
            Run(CanAddressOperations().Pld);
    });
    connect(SwButton, &QPushButton::clicked, this, [this] { Run(CanAddressOperations().Sw); });
    connect(BusSpeedButton, &QPushButton::clicked, this, [this] { Run(CanAddressOperations().BusSpeed); });
    connect(DistinctButton, &QPushButton::clicked, this, [this] { Run(CanAddressOperations().Distinct); });
    connect(OffsetButton, &QPushButton::clicked, this, [this] { Run(CanAddressOperations().Offsets); });
    connect(SysConfigButton, &QPushButton::clicked, this, [this] { SysConfigButtonClick(); });
    connect(SensorListView, &QTreeWidget::itemSelectionChanged, this, [this] { SensorListViewClick(); });
    // Goes through the button, so that a double-click obeys the same conditions as a click on it.
    connect(SensorListView, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (ConfigureButton->isVisible() && ConfigureButton->isEnabled())
            ConfigureButton->click();
    });
    // This signal is sent for a person's choice and not for setCurrentIndex, so the code can move
    // the selection without changing the saved speed. The clicked signals of the check boxes
    // behave the same way: after setChecked the handler has to be called by hand.
    connect(BaudComboBox, qOverload<int>(&QComboBox::activated), this, [this] { BaudComboBoxClick(); });
    connect(VkxCheckBox, &QCheckBox::clicked, this, [this] { VkxCheckBoxClick(); });
    connect(ConfigureSerialLabel, &QLabel::linkActivated, this, [this] {
        if (ConfigureSerialLabel->isEnabled())
            ConfigureSerialLabelClick(true);
    });
    connect(DetailsCheckBox, &QCheckBox::clicked, this, [this] { DetailsCheckBoxClick(); });
    connect(LogCheckBox, &QCheckBox::clicked, this, [this] { LogForm->setVisible(LogCheckBox->isChecked()); });
    connect(ScanTimer, &QTimer::timeout, this, [this] { ScanTimerTimer(); });
    // Stopped at its first tick, so that it presses Start once. A click on a disabled button has
    // no effect.
    connect(AutoModeTimer, &QTimer::timeout, this, [this] {
        AutoModeTimer->stop();
        StartButton->click();
    });
    connect(WaitCloseTimer, &QTimer::timeout, this, [this] {
        WaitCloseTimer->stop();
        close();
    });
    connect(StartButtonTimer, &QTimer::timeout, this, [this] {
        StartButtonTimer->stop();
        StartButton->setDefault(true);
        StartButton->setEnabled(true);
    });
    // Laid out for a 1366 x 768 laptop: it opens at that size, but inside the screen's free
    // area with room left for the title bar and border, so that its bottom row is on view.
    QSize size(1366, 768);
    if (const QScreen *s = screen()) {
        const QRect free = s->availableGeometry();
        // With a free area of 1366 x 728 the window opens at 1358 x 688.
        size = size.boundedTo(QSize(free.width() - 8, free.height() - 40));
    }
    // The layout's minimum wins over the limit of the screen: on a very small screen the window
    // can still be larger than the free area.
    resize(size.expandedTo(minimumSizeHint()));
    // Where the window manager puts it and however high its title bar: inside the screen.
    KeepFrameOnScreen(this);
}

// The data of an entry is its rate in bit/s, and a rate is found by this data rather than by its
// position. The positions differ with the mode and shift while VkxCheckBoxClick has its own entry
// at the top.
void TCanAddressForm::FillSpeedList()
{
    BaudComboBox->clear();
    BaudComboBox->addItem("1 MBit/s", 1000000);
    BaudComboBox->addItem("500 kBit/s", 500000);
    if (Startup.AdvancedMode) {
        BaudComboBox->addItem("250 kBit/s", 250000);
        BaudComboBox->addItem("125 kBit/s", 125000);
    }
}

void TCanAddressForm::showEvent(QShowEvent *Event)
{
    QMainWindow::showEvent(Event);
    // The frame the window manager gives is known only after the window was shown: the
    // first few placements are checked.
    FFrameChecks = 6;
    // Runs from the event loop after the present event is done, so the placement is judged after
    // the event and not in the middle of it.
    QTimer::singleShot(0, this, [this] { FitFrameToScreen(); });
    // An automatic run presses Start shortly after the window appears. The two conditions keep a
    // window that is hidden and shown again from starting a second time while a scan is under way.
    if (Startup.AutomaticMode && !ScanTimer->isActive() && StartButton->isEnabled())
        AutoModeTimer->start();
}

void TCanAddressForm::moveEvent(QMoveEvent *Event)
{
    QMainWindow::moveEvent(Event);
    // Moves and resizes share this count. It ends the chain in which a correction by
    // FitFrameToScreen causes the next event, and it leaves the window alone when a person moves
    // it later.
    if (FFrameChecks > 0) {
        --FFrameChecks;
        QTimer::singleShot(0, this, [this] { FitFrameToScreen(); });
    }
}

void TCanAddressForm::resizeEvent(QResizeEvent *Event)
{
    QMainWindow::resizeEvent(Event);
    if (FFrameChecks > 0) {
        --FFrameChecks;
        QTimer::singleShot(0, this, [this] { FitFrameToScreen(); });
    }
}

void TCanAddressForm::FitFrameToScreen()
{
    // Laid out for a laptop screen: a title bar or panel taller than the room the start size
    // leaves makes the window shorter (its sensor list takes the difference), so that the
    // whole frame, and the bottom row with it, fits the screen's free area. The frame is then
    // moved onto it (KeepFrameOnScreen). A window larger than the free area itself (made so
    // on purpose) keeps its size.
    const QScreen *s = screen();
    if (!s || !isVisible() || isMaximized() || isFullScreen())
        return;
    const QRect free = s->availableGeometry();
    const QRect frame = frameGeometry();
    QSize fits = size();
    if (width() <= free.width() && frame.width() > free.width())
        fits.setWidth(std::max(minimumSizeHint().width(), free.width() - (frame.width() - width())));
    // Example: 728 pixels are free, the window is 688 high and its frame 738, so the frame takes
    // 50 and the window shrinks to 678. The width above is treated the same way. Neither goes
    // below the layout's minimum.
    if (height() <= free.height() && frame.height() > free.height())
        fits.setHeight(std::max(minimumSizeHint().height(), free.height() - (frame.height() - height())));
    if (fits != size())
        resize(fits);
}

// Common entry for the operations behind the buttons. An exception ends here in an error box,
// because Qt does not support exceptions that leave a slot and pass through its event loop.
void TCanAddressForm::Run(const std::function<void(TCanAddressForm &)> &Operation)
{
    if (!Operation)
        return;
    try {
        Operation(*this);
    } catch (const std::exception &e) {
        ShowException(e.what());
    }
}

// ================================================================ helpers

int TCanAddressForm::ShowErrorBox(const std::string &Text, int Button)
{
    ErrorShown = true;
    // CheckAutomaticRunDone quotes the first line of this text as the reason why a run ended.
    // ShowException sets the error mark but does not keep its text.
    LastErrorBoxText = Text;
    return MessageDlg(Text, mtError, static_cast<TMsgDlgButtons>(Button));
}

void TCanAddressForm::ShowException(const std::string &Text)
{
    // WriteAutomaticModeError stores this mark in the ini file when the window closes; nothing
    // here clears it again while the window lives.
    ErrorShown = true;
    MessageDlg(Text, mtError, mbCancel);
}

// An empty Sound is silent, since PlayToolSound knows no event for it.
void TCanAddressForm::AddEvent(const std::string &Text, const std::string &Sound)
{
    LogForm->AddRow(QTime::currentTime().toString("hh:mm:ss:zzz").toStdString(), Text);
    if (SoundCheckBox->isChecked() && !Quiet)
        PlayToolSound(Sound, true);
    // Keeps the window responding during long work, but lets clicks and timers run in the middle
    // of the caller. Whoever logs an event must have the list and the entries in a consistent
    // state by then.
    ProcessPendingEvents();
}

// Has to be paired with RestoreControls on each way out. Only one state is kept: a second call
// before the restore would save everything as disabled and the scan timer as stopped, and the
// controls would stay that way.
void TCanAddressForm::DisableControls()
{
    FSavedScanTimer = ScanTimer->isActive();
    ScanTimer->stop();
    FSavedEnabled.clear();
    for (QWidget *w : centralWidget()->findChildren<QWidget *>()) {
        // These three show the progress of the operation that disabled the rest, so they are left
        // alone.
        if (w == ActionLabel || w == SubActionLabel || w == ConfigProgressBar)
            continue;
        FSavedEnabled.emplace_back(w, w->isEnabled());
        w->setEnabled(false);
    }
}

void TCanAddressForm::RestoreControls()
{
    for (auto &[w, enabled] : FSavedEnabled)
        w->setEnabled(enabled);
    FSavedEnabled.clear();
    // Scanning goes on only if it was on before, so an operation never starts a scan on a link
    // that was idle.
    if (FSavedScanTimer)
        ScanTimer->start();
    if (SensorListView->topLevelItemCount() > 0)
        SensorListView->setFocus();
}

void TCanAddressForm::AboutLabelClick()
{
    TAboutForm about(ExeVersion, ExeBuiltOn, this);
    // A function set in ExecAboutForm takes the place of the modal loop and gets the finished
    // form.
    if (ExecAboutForm)
        ExecAboutForm(about);
    else
        about.exec();
}

void TCanAddressForm::SwUnlockGesture()
{
    // Only over the CAN adapter: the update needs the sensors on the bus itself.
    if (!FCanThread || ViaServicePort())
        return;
    // With no row selected SensorListViewClick returns before it touches the buttons, so it does
    // not switch the update off again. SwUnlocked makes each later scan enable the button once
    // more.
    SensorListView->clearSelection();
    SensorListView->setCurrentItem(nullptr);
    SwUnlocked = true;
    SwButton->setVisible(true);
    SwButton->setEnabled(true);
}

void TCanAddressForm::mousePressEvent(QMouseEvent *Event)
{
    if (IsSwUnlockClick(Event->button(), Event->buttons(), Event->modifiers()))
        SwUnlockGesture();
    QMainWindow::mousePressEvent(Event);
}

bool TCanAddressForm::ViaServicePort() const { return VkxCheckBox->isChecked(); }

// In bit/s. The result is 0 while the entry for the service port is shown and also when nothing is
// selected.
int TCanAddressForm::SelectedBitRate() const { return BaudComboBox->currentData().toInt(); }

// In the order of the rows, whereas FEntries keeps the order of discovery. The first element
// therefore belongs to the top row, which the automatic mode relies on. The pointers are borrowed
// and end with their entries.
std::vector<TSensorEntry *> TCanAddressForm::Sensors() const
{
    std::vector<TSensorEntry *> v;
    for (int i = 0; i < SensorListView->topLevelItemCount(); ++i)
        if (auto *item = dynamic_cast<TSensorItem *>(SensorListView->topLevelItem(i)))
            v.push_back(item->Entry);
    return v;
}

TSensorEntry *TCanAddressForm::SelectedSensor() const
{
    auto *item = dynamic_cast<TSensorItem *>(SensorListView->currentItem());
    // Qt can keep an item as the current one although it is not selected, so both are asked.
    return item && item->isSelected() ? item->Entry : nullptr;
}

int TCanAddressForm::RowCount() const { return SensorListView->topLevelItemCount(); }

std::string TCanAddressForm::RowText(int Row, int Column) const
{
    const QTreeWidgetItem *item = SensorListView->topLevelItem(Row);
    // topLevelItem returns null for a row outside the list, which gives an empty text here.
    return item ? item->text(Column).toStdString() : std::string();
}

QTreeWidgetItem *TCanAddressForm::ItemOf(const TSensorEntry *Entry) const
{
    for (int i = 0; i < SensorListView->topLevelItemCount(); ++i)
        if (auto *item = dynamic_cast<TSensorItem *>(SensorListView->topLevelItem(i)); item && item->Entry == Entry)
            return item;
    return nullptr;
}

void TCanAddressForm::FillRow(QTreeWidgetItem *Item, const std::array<std::string, SensorListColumnCount> &Texts)
{
    for (int c = 0; c < SensorListColumnCount; ++c)
        Item->setText(c, Q(Texts[static_cast<size_t>(c)]));
    // A text wider than its column widens the column rather than ending in "...", in the
    // detailed list, whose widths the plain one starts from.
    if (!DetailsCheckBox->isChecked())
        return;
    const QFontMetrics fm(SensorListView->font());
    const int margin = 2 * SensorListView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, SensorListView) + 8;
    for (int c = 0; c < SensorListColumnCount; ++c) {
        const int need = fm.horizontalAdvance(Item->text(c)) + margin;
        if (need > SensorListView->columnWidth(c)) {
            SensorListView->setColumnWidth(c, need);
            // DetailsCheckBoxClick sets the columns from the saved widths, so a widened column is
            // saved too; otherwise the next change of the view would narrow it again.
            if (static_cast<size_t>(c) < FSavedWidths.size())
                FSavedWidths[static_cast<size_t>(c)] = need;
        }
    }
}

// The next scan no longer finds the node in FEntries, takes the sensor for a new one and reads it
// again. Entry is deleted here, so the caller must not use it afterwards.
void TCanAddressForm::DiscardSensor(TSensorEntry *Entry)
{
    QTreeWidgetItem *item = ItemOf(Entry);
    AddEvent("Discarding sensor " + AddressText(Entry->NodeId) + " from list to enable rescan", "DeviceDisconnect");
    // The row is deleted first, because it holds a pointer to the entry that is erased next.
    delete item;
    FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(), [&](const auto &e) { return e.get() == Entry; }),
                   FEntries.end());
}

// Leaves AutomaticRequested set. That is how CheckAutomaticRunDone can still report, when the
// window closes, that the requested run was ended early.
void TCanAddressForm::DisableAutomaticMode()
{
    Startup.AutomaticMode = false;
    Startup.RxyoAutomaticMode = false;
    Startup.ReadOutOnly = false;
    AutoModeLabel->setVisible(false);
    // The window stays as an ordinary desk, for a person.
    EndUnattendedRun();
}

void TCanAddressForm::EndUnattendedRun()
{
    if (!FUnattended)
        return;
    // Cleared at once, so that the later calls from the destructor or from DisableAutomaticMode do
    // nothing.
    FUnattended = false;
    const std::string why = UnattendedRun::GaveUp() ? UnattendedRun::LastFailure() : std::string();
    // Kept in a member, because CheckAutomaticRunDone asks the unattended run itself only while
    // FUnattended is set.
    if (UnattendedRun::GaveUp())
        GaveUpAtABox = true;
    UnattendedRun::End();
    // Whoever comes to the desk the run left finds why it is not the automatic run it was started
    // as: the box that ended the run was written on the console only.
    if (!why.empty()) {
        AutoModeLabel->setText(Q("The automatic run stopped: " + UnattendedRun::OneLine(why)));
        AutoModeLabel->setWordWrap(true);
        AutoModeLabel->setVisible(true);
    }
}

void TCanAddressForm::SensorListViewClick()
{
    TSensorEntry *e = SelectedSensor();
    if (!e)
        return;
    const QTreeWidgetItem *item = ItemOf(e);
    const std::string status = item ? item->text(colStatus).toStdString() : "";
    const bool configure = status != "Error" && status != "???" && Startup.AdvancedMode;
    const bool atmel = IsAtmel2KImage(e->WorkImage), rxyo = IsRxyoImage(e->WorkImage);
    ConfigureButton->setEnabled(configure);
    HexEditButton->setEnabled(configure && Startup.HexEditorAllowed);
    CorrTablesButton->setEnabled(configure && e->Bulk && !rxyo && Startup.TablesAllowed);
    // The updates of the PLD and of the controller need the CAN adapter, so both stay off over the
    // service port whatever the sensor is.
    PldButton->setEnabled(configure && atmel && !rxyo && Startup.PldAllowed && !ViaServicePort());
    SwButton->setEnabled(configure && atmel && Startup.SwAllowed && !ViaServicePort());
}

// ================================================================ link

void TCanAddressForm::VkxCheckBoxClick()
{
    if (VkxCheckBox->isChecked()) {
        // Taken before the insertion, which shifts the entries: 500 kBit/s at index 1 moves to 2.
        // Switching back removes the inserted entry first, and index 1 is right again.
        FSavedBaudIndex = BaudComboBox->currentIndex();
        BaudComboBox->insertItem(0, "N/A", 0);
        BaudComboBox->setCurrentIndex(0);
        BaudComboBox->setEnabled(false);
        BaudRateLabel->setEnabled(false);
    } else {
        // The entry is recognised by its data 0, which no real speed has, so a speed cannot be
        // removed by mistake.
        if (BaudComboBox->itemData(0).toInt() == 0)
            BaudComboBox->removeItem(0);
        BaudComboBox->setCurrentIndex(std::max(0, FSavedBaudIndex));
        BaudComboBox->setEnabled(true);
        BaudRateLabel->setEnabled(true);
    }
}

// Returns false when the questions were cancelled, and the former settings then stay. FromLabel
// tells a click on the link, which also switches the service port on, from a call made because
// settings are needed.
bool TCanAddressForm::ConfigureSerialLabelClick(bool FromLabel)
{
    bool ok = false;
    if (AskServicePort) {
        ok = AskServicePort(*this);
    } else {
        TSerialOptionsForm form(this);
        form.OnException = [this](const std::string &t) { ShowException(t); };
        if (form.exec() == QDialog::Accepted) {
            ServicePortName = form.PortComboBox->currentText().toStdString();
            ServiceIbisBaud = form.SpeedComboBox->currentData().toInt();
            // The position in the box is the code: OpenVkxLink treats 0 and 1 as IBIS, with 7E2
            // and 8N1, and 2 as J1708. With any other position it sends no switching telegram. The
            // order of the box's entries must therefore not change.
            ServiceLinkKind = form.ProtocolComboBox->currentIndex();
            ServiceAnalyzerAddress = form.AddressComboBox->currentData().toInt();
            ok = true;
        }
    }
    if (!ok)
        return false;
    ServicePortConfigured = true;
    if (FromLabel && !VkxCheckBox->isChecked()) {
        // setChecked does not send the clicked signal, so the handler that adapts the speed list
        // is called directly.
        VkxCheckBox->setChecked(true);
        VkxCheckBoxClick();
    }
    return true;
}

void TCanAddressForm::BaudComboBoxClick()
{
    const int rate = BaudComboBox->currentData().toInt();
    // The entry shown for the service port has the rate 0 and must not become the saved speed.
    if (BaudComboBox->currentIndex() < 0 || rate <= 0)
        return;
    CanBitRate = rate / 1000;
    if (KeloIni)
        KeloIni->CANBaudRate = CanBitRate;
}

// Needs FSavedWidths filled for all columns. Both branches start from these saved widths, so
// changing back and forth does not let the columns grow step by step.
void TCanAddressForm::DetailsCheckBoxClick()
{
    QFont f = SensorListView->font();
    if (DetailsCheckBox->isChecked()) {
        f.setPointSize(QApplication::font().pointSize());
        f.setBold(false);
        for (int c = 0; c < SensorListColumnCount; ++c) {
            SensorListView->setColumnHidden(c, false);
            SensorListView->setColumnWidth(c, FSavedWidths[static_cast<size_t>(c)]);
        }
    } else {
        f.setPointSize(12);
        f.setBold(true);
        for (int c = 0; c < SensorListColumnCount; ++c) {
            // The plain view shows the first eight columns at one and a half times their width,
            // for its larger bold font: 90 becomes 135. The rest are hidden.
            if (c < 8)
                SensorListView->setColumnWidth(c, FSavedWidths[static_cast<size_t>(c)] * 3 / 2);
            else
                SensorListView->setColumnWidth(c, 0);
            SensorListView->setColumnHidden(c, c >= 8);
        }
    }
    SensorListView->setFont(f);
}

// True means only that the telegram was written. Whether the analyzer has followed shows in
// OpenVkxLink, which asks it at the new rate and does not use this result.
bool TCanAddressForm::SwitchAnalyzerToVkxByIbis()
{
    try {
        TRS232Parameters p;
        ParseRS232Parameters(std::to_string(ServiceIbisBaud) + (ServiceLinkKind == 0 ? ",7,E,2,N" : ",8,N,1,N"), p);
        TRS232Port port(ServicePortName, p);
        port.Open();
        uint8_t t[9] = {'b', '!', static_cast<uint8_t>('0' + ServiceAnalyzerAddress), 'K', 'E', 'L', 'O', 13, 0};
        // The check byte is 127 combined by exclusive or with the eight bytes before it, carriage
        // return included, and cut to 7 bits. For analyzer address 1 the result is 0x0D, for
        // address 0 it is 0x0C.
        uint8_t check = 127;
        for (int i = 0; i < 8; ++i)
            check ^= t[i];
        t[8] = check & 0x7F;
        port.Write(t, 9);
        DelayWithMessages(250);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Returns the rate at which the following link has to be opened. A port that cannot be opened
// still yields 38400; the failure then shows when OpenVkxLink gets no reply.
int TCanAddressForm::SwitchAnalyzerToVkxByJ1708()
{
    int baud = 38400;
    try {
        TRS232Parameters p;
        ParseRS232Parameters("9600,8,N,1,N", p);
        TRS232Port port(ServicePortName, p);
        port.Open();
        const uint8_t crs[2] = {13, 13};
        port.Write(crs, 2);
        DelayWithMessages(50);
        // A line that returns our own two carriage returns is taken for a 2-wire line, and the
        // link stays at 9600. Without this echo 38400 is asked for.
        uint8_t echo[2] = {};
        const int got = port.Read(echo, 2);
        if (got == 2 && echo[0] == 13 && echo[1] == 13)
            baud = 9600;
        const uint8_t receivers[4] = {0, 197, 239, 240};
        // The rate is sent with its lowest byte first: 38400 is 0x9600 and goes out as 00 96 00
        // 00, 9600 is 0x2580 and goes out as 80 25 00 00. An analyzer address outside 1 to 3 gives
        // the receiver 0.
        uint8_t f[20] = {170, 254, ServiceAnalyzerAddress >= 1 && ServiceAnalyzerAddress <= 3 ? receivers[ServiceAnalyzerAddress] : uint8_t(0),
                         'I', 14, 'B', 0x11,
                         static_cast<uint8_t>(baud), static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud >> 16),
                         static_cast<uint8_t>(baud >> 24), 8, 'N', 1, 0, 'K', 'E', 'L', 'O', 0};
        uint8_t sum = 0;
        for (int i = 0; i < 19; ++i)
            sum = static_cast<uint8_t>(sum + f[i]);
        // Chosen so that all 20 bytes add up to 0 modulo 256: if the first 19 give 0xF0, the last
        // one is 0x10.
        f[19] = static_cast<uint8_t>(-sum);
        port.Write(f, 20);
        DelayWithMessages(250);
    } catch (const std::exception &) {
    }
    return baud;
}

// Takes over Message in each case: it is deleted here when there is no link or the sending throws,
// and otherwise belongs to the thread. Returns null when no fitting reply came within Ms. A
// ReplyType of 0 accepts a reply of any type.
std::unique_ptr<TKeloMessage> TCanAddressForm::AskAnalyzer(TKeloMessage *Message, int Ms, char ReplyType)
{
    if (!FVkxThread) {
        delete Message;
        return nullptr;
    }
    TMessageQueue *queue = FVkxThread->MessageThreadFor(&KeloUniversalProtocol)->Queue();
    // A late answer to an earlier request must not be taken for the reply to this one.
    queue->Clear();
    try {
        FVkxThread->SendMessage(&KeloUniversalProtocol, Message, true);
    } catch (const std::exception &) {
        delete Message;
        return nullptr;
    }
    const auto start = Clock::now();
    while (MsSince(start) < Ms) {
        std::unique_ptr<TMessage> m;
        try {
            // An exception from Get stands for a wait without a message. The short wait lets the
            // window handle its events between the attempts, until Ms is over.
            m = queue->Get(true, 20);
        } catch (const std::exception &) {
            ProcessPendingEvents();
            continue;
        }
        auto *k = dynamic_cast<TKeloMessage *>(m.get());
        // On a 2-wire line our own request comes back first: it is no reply.
        if (k && k->Source != 254 && (ReplyType == 0 || k->Type == static_cast<uint8_t>(ReplyType))) {
            // Ownership moves from the base pointer to the returned one; without the release both
            // would delete the message.
            m.release();
            return std::unique_ptr<TKeloMessage>(k);
        }
    }
    return nullptr;
}

// Switches the analyzer to VKX, opens the port at the resulting rate, asks who is there, and then
// probes whether CAN can be carried over the link. When it returns false the link is closed again
// and, apart from a missing feature with ReportNoCanOverVkx off, the person has been told.
bool TCanAddressForm::OpenVkxLink(int &Baud, bool ReportNoCanOverVkx, const char *NoReplyText)
{
    Baud = 38400;
    if (ServiceLinkKind == 0 || ServiceLinkKind == 1)
        SwitchAnalyzerToVkxByIbis();
    else if (ServiceLinkKind == 2)
        Baud = SwitchAnalyzerToVkxByJ1708();
    try {
        TRS232Parameters p;
        ParseRS232Parameters(std::to_string(Baud) + ",8,N,1,N", p);
        FVkxThread = std::make_unique<TRS232CommunicationThread>(ServicePortName, std::vector<TProtocolClass>{&KeloUniversalProtocol}, p);
        FVkxThread->Active = true;
    } catch (const std::exception &) {
        // Needs no message of its own: without a thread AskAnalyzer returns null, and the box for
        // a missing reply covers this case too.
        FVkxThread.reset();
    }
    std::unique_ptr<TKeloMessage> reply = AskAnalyzer(new TKeloMessage(254, 255, 'I', 0x10, nullptr, 0), ServiceReplyWindowMs);
    if (!reply) {
        ShowErrorBox(NoReplyText, mbCancel);
        CloseVkxLink();
        return false;
    }
    const uint8_t *d = reply->Data();
    // The number has 18 bits: 14 from bytes 17 and 18, low byte first, and 4 above them from byte
    // 16. Bytes 16 to 18 of 01 34 12 give 0x1234 + 0x4000 = 0x5234. A shorter reply leaves the
    // former number. ScanButtonClick uses it as the analyzer's node.
    if (reply->Length >= 19)
        AnalyzerDeviceNumber = ((d[17] + 256u * d[18]) & 0x3FFF) + ((d[16] & 0x0Fu) << 14);
    AnalyzerAddress = reply->Source;
    const uint8_t zeros[5] = {};
    std::unique_ptr<TKeloMessage> probe = AskAnalyzer(new TKeloMessage(254, AnalyzerAddress, 'A', 0x50, zeros, 5), ServiceReplyWindowMs);
    // Exactly this error reply, which names the command A and the code 4, counts as a refusal. Any
    // other reply, and also none, lets the start go on.
    if (probe && probe->Source == AnalyzerAddress && probe->Destination == 254 && probe->Type == 'E' &&
        probe->Version == 0x10 && probe->Length == 2 && probe->Data()[0] == 'A' && probe->Data()[1] == 4) {
        if (ReportNoCanOverVkx)
            ShowErrorBox("Communication setup via service port has failed. The analyzer does not support CAN-over-VKX. "
                         "PELTA version 6.00 or higher is needed for this kind of operation. You need to update your "
                         "analyzer firmware first.",
                         mbCancel);
        try {
            FVkxThread->SendMessage(&KeloUniversalProtocol, new TKeloRunlevelCommand100(254, AnalyzerAddress, 0), true);
        } catch (const std::exception &) {
        }
        DelayWithMessages(100);
        CloseVkxLink();
        return false;
    }
    return true;
}

void TCanAddressForm::CloseVkxLink()
{
    // Makes the next start ask for the port settings again, since those used last did not lead to
    // a working link.
    ServicePortConfigured = false;
    StartButton->setEnabled(true);
    FVkxThread.reset();
}

bool TCanAddressForm::StartServicePort(int &Baud)
{
    if (!OpenVkxLink(Baud, true,
                     "Communication setup via service port has failed. There has been no response from the analyzer. "
                     "Please check cabling and protocol settings and retry."))
        return false;
    // The CAN thread works through FVkxThread without owning it, so FVkxThread has to outlive it.
    // StopButtonClick and the destructor free them in that order.
    auto thread = std::make_unique<TCanOverVkxCommunicationThread>(FVkxThread.get(), std::vector<TProtocolClass>{&CanProtocol});
    thread->Active = true;
    // The queue used next belongs to the thread, so it is first waited for until it runs; messages
    // are handled meanwhile. The start over the adapter waits in the same way.
    while (!thread->Running())
        DelayWithMessages(50);
    thread->MessageThreadFor(&CanProtocol)->Queue()->TimeUnit = 2;
    FCanThread = std::move(thread);
    AddEvent("Scanning started via VKX at " + std::to_string(Baud) + " bps using " + ServicePortName, "SystemInformation");
    return true;
}

// Opens the link the person has chosen, creates the EEPROM access on it and starts the scan timer.
// When no link comes up over the service port the window returns to its idle state; when the
// adapter is missing the program ends.
void TCanAddressForm::StartButtonClick()
{
    if (ViaServicePort() && !ServicePortConfigured && !ConfigureSerialLabelClick(false))
        return;
    StartButton->setEnabled(false);
    AnalyzerSeen = false;
    AnalyzerConfigRead = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SensorListView->setFocus();
    ProcessPendingEvents();
    const int rate = SelectedBitRate();
    // The adapter's index runs from the fastest rate down: 0 is 1 MBit/s, 3 is 125 kBit/s.
    // Anything unknown also becomes 0.
    const int index = rate == 500000 ? 1 : rate == 250000 ? 2 : rate == 125000 ? 3 : 0;
    if (ViaServicePort()) {
        int baud = 38400;
        if (!StartServicePort(baud)) {
            QApplication::restoreOverrideCursor();
            StartButton->setEnabled(true);
            return;
        }
    } else {
        // The adapter is initialised once in the life of the window. Later starts find it ready
        // and open the board again only if another speed has been chosen.
        if (!AdapterReady) {
            bool ok = false;
            try {
                ok = TCanPort::Initialize(index) && TCanPort::IsAvailable();
            } catch (const std::exception &) {
                ok = false;
            }
            if (!ok) {
                QApplication::restoreOverrideCursor();
                std::string upper = CanDllName;
                for (char &c : upper)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                ShowErrorBox(upper == "CANUSB.DLL"
                                 ? "CANusb is not available. Please check power and cabling and restart application."
                                 : "CAN-ACx-PCI is not available. Probably PCI card is not installed in this computer.",
                             mbOK);
                // Set before close: with Start and Refresh both disabled closeEvent would
                // otherwise take this for running work and refuse to close.
                Terminated = true;
                StartButton->setEnabled(false);
                close();
                QCoreApplication::exit(1);
                return;
            }
            AdapterReady = true;
        }
        if (TCanPort::BitRateIndex() != index)
            TCanPort::OpenBoard(index, 0, 0);
        auto thread = std::make_unique<TCanCommunicationThread>(std::vector<TProtocolClass>{&CanProtocol});
        thread->Active = true;
        while (!thread->Running())
            DelayWithMessages(50);
        FCanThread = std::move(thread);
        AddEvent("Scanning started at " + BaudComboBox->currentText().toStdString(), "SystemInformation");
    }
    // Borrows the CAN thread, so it has to be freed before it. Its callbacks use the window's
    // controls, which is why the destructor resets it while the controls still exist.
    FEeprom = std::make_unique<TSensorEepromAccess>(FCanThread.get());
    FEeprom->ViaServicePort = ViaServicePort();
    FEeprom->LogWrite = Startup.LogWrite;
    FEeprom->ReplyWindowMs = EepromReplyWindowMs;
    FEeprom->ExportFolder = ExportFolder;
    FEeprom->Host.AskRetry = [this](const std::string &q) {
        // In an unattended run nobody answers: the question is written on the console and
        // answered with giving up (never with trying again), which ends the run as failed.
        const bool again = MessageDlg(q, mtConfirmation, mbYes | mbCancel) == mrYes;
        if (!again && Startup.AutomaticMode)
            NoteAutomaticRunFailure(q.substr(0, q.find('\r')) + " (not tried again)");
        return again;
    };
    FEeprom->Host.ProgressShow = [this](bool visible, int maximum) {
        ConfigProgressBar->setVisible(visible);
        // A maximum of 0 would turn the bar into Qt's endless busy display, so it is at least 1.
        ConfigProgressBar->setMaximum(std::max(1, maximum));
    };
    FEeprom->Host.Progress = [this](int p) { ConfigProgressBar->setValue(std::min(p, ConfigProgressBar->maximum())); };
    FEeprom->Host.SubAction = [this](const std::string &t) { SubActionLabel->setText(Q(t)); };
    FEeprom->Host.Action = [this](const std::string &t) { ActionLabel->setText(Q(t)); };
    FEeprom->Host.Beep = [] { QApplication::beep(); };
    FEeprom->Host.Report = [this](const std::string &t) { AddEvent(t, std::string()); };
    // Started to keep a copy of every image written, a run that could not is not done.
    FEeprom->Host.LogSaveFailed = [this](const std::string &e) { AutomaticRunFailed(e); };
    QApplication::restoreOverrideCursor();

    StartButton->setDefault(false);
    VkxCheckBox->setEnabled(false);
    ConfigureSerialLabel->setEnabled(false);
    SensorListViewClick();
    BaudComboBox->setEnabled(false);
    // WriteAutomaticModeResult reports these images and flags, so they must not carry anything
    // over from an earlier start.
    FEeprom->OldImage.fill(0);
    FEeprom->NewImage.fill(0);
    FEeprom->ConfigurationDone = false;
    ConfigurationSuccessful = false;
    // As many ticks as a scan waits for, so that the first scan begins with the timer's first tick
    // and not after a full pause.
    ScanTicks = 30;
    ScanCount = 0;
    ScanTimer->start();
    ScanButton->setEnabled(true);
    StopButton->setEnabled(true);
}

// ================================================================ scan

void TCanAddressForm::ScanTimerTimer()
{
    // One tick is 100 ms, so 30 ticks leave about 3 s between the end of one scan and the start of
    // the next.
    ++ScanTicks;
    if (ScanButton->isEnabled() && ScanTicks >= 30) {
        // The scan lets events run while it works; a timer still active could call this method
        // again in the middle of it. It starts again only if the link still exists and the window
        // is not about to close. In automatic mode the second finished scan is the last.
        ScanTimer->stop();
        ScanButtonClick();
        // A box of the unattended run has been answered with giving up: the run has failed
        // and is not tried again by the next scan.
        if (!ClosePending && Startup.AutomaticMode && (ScanCount >= 2 || (FUnattended && UnattendedRun::GaveUp())))
            ClosePending = true;
        if (!ClosePending && FCanThread)
            ScanTimer->start();
    }
    if (ClosePending) {
        ScanTimer->stop();
        // With a delay set the window stays visible for that many seconds before it closes. A scan
        // in automatic mode that found a sensor sets 3.
        if (CloseDelay == 0) {
            close();
        } else if (!WaitCloseTimer->isActive()) {
            WaitCloseTimer->setInterval(CloseDelay * 1000);
            WaitCloseTimer->start();
        }
    }
}

// One scan: quieten the devices, query them, collect the answers, drop the rows that did not
// answer, read the new sensors, take the unattended steps, set the buttons and report conflicts.
// Events run in between, so Stop can be pressed meanwhile; FStopTag at 1 makes StopButtonClick
// only note the wish, which is carried out at the end.
void TCanAddressForm::ScanButtonClick()
{
    if (!FCanThread)
        return;
    // A stop that is still pending is carried out in place of the scan. The tag has to be 0 for
    // that, or StopButtonClick would only note the wish again.
    if (StopRequested) {
        FStopTag = 0;
        StopButtonClick();
        return;
    }
    const bool analyzerSeenBefore = AnalyzerSeen;
    AnalyzerSeen = false;
    AnalyzerNodeId = -1;
    ScanButton->setEnabled(false);
    FStopTag = 1;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (auto &e : FEntries)
        e->MarkedForWrite = false;
    FConfigureNow = false;

    // Empty the queue; another tool's device query ends it.
    bool otherTool = false;
    for (;;) {
        std::unique_ptr<TMessage> m;
        try {
            // Get throws when the queue is empty, which is the normal end of this loop.
            m = FEeprom->Queue()->Get(false, 0);
        } catch (const std::exception &) {
            break;
        }
        auto *c = dynamic_cast<TCanMessage *>(m.get());
        if (c && c->Type == 0 && c->ReceiverKind == CanReceiverAllAnalyzers && c->Extended) {
            // Skips the collecting below, and at the end of the scan leads to a message and to
            // Terminate.
            otherTool = true;
            break;
        }
    }

    // CanNoReplyExpected is set anew before each of these commands. The short pause gives the
    // devices time to follow before the next one is sent.
    auto sendQuiet = [this](TCanMessage *m) {
        CanNoReplyExpected = true;
        FEeprom->Send(m);
        DelayWithMessages(25);
    };
    if (ViaServicePort()) {
        sendQuiet(new TCanShutUpCommand(true));
    } else {
        sendQuiet(new TCanShutUpCommand(true, CanReceiverAllAnalyzers));
        sendQuiet(new TCanShutUpCommand(true, CanReceiverAllSensors));
    }
    // Has to come before the query: the address in each answer is kept as the sensor's NodeId and
    // is meant to be the physical one.
    sendQuiet(new TCanSwitchToPhysicalCommand(true));
    FEeprom->Send(new TCanDeviceQueryCommand());
    // The analyzer at the service port is known from OpenVkxLink, so its answer to the query is
    // not needed.
    if (ViaServicePort()) {
        AnalyzerNodeId = AnalyzerDeviceNumber;
        AnalyzerSeen = true;
    }

    // Collect the answers until the bus has been quiet for a while: only a wait that ends
    // without a message may end it, once QuietMs have passed since the last device answer.
    // A bus that never falls quiet ends it after BusyCollectLimit times that.
    std::vector<uint32_t> answering, newSensors;
    auto start = Clock::now();
    const int unit = FEeprom->TimeUnit();
    // The quiet time grows with the link's time unit: a unit of 2 doubles it.
    const long long quiet = static_cast<long long>(QuietMs) * unit;
    while (!otherTool && MsSince(start) < quiet * BusyCollectLimit) {
        std::unique_ptr<TMessage> m = FEeprom->Take(CollectWaitMs);
        if (m) {
            auto *c = dynamic_cast<TCanMessage *>(m.get());
            if (c && c->Type == 0 && c->ReceiverKind == CanReceiverAllAnalyzers && c->Extended) {
                otherTool = true;
                break;
            }
            if (auto *r = dynamic_cast<TCanDeviceQueryReply *>(m.get())) {
                // Moves both ends of the loop: the quiet time and the limit for a busy bus count
                // from the latest device answer. Other traffic does not move them.
                start = Clock::now();
                const TCanDeviceKind kind = r->DeviceKind();
                if (kind == TCanDeviceKind::Analyzer) {
                    AnalyzerSeen = true;
                    AnalyzerNodeId = r->Address;
                } else if (kind == TCanDeviceKind::Sensor) {
                    const uint32_t node = r->Address;
                    // A sensor that answers more than once is noted once. The list also decides
                    // below which rows have to go.
                    if (std::find(answering.begin(), answering.end(), node) == answering.end())
                        answering.push_back(node);
                    const bool known = std::any_of(FEntries.begin(), FEntries.end(), [&](const auto &e) { return e->NodeId == node; });
                    if (!known) {
                        AddEvent("Recognized new sensor " + AddressText(node), "DeviceConnect");
                        // The entry lives on the heap, so the pointer given to the row stays valid
                        // when the unique_ptr moves into FEntries and when that vector grows.
                        auto entry = std::make_unique<TSensorEntry>();
                        entry->NodeId = node;
                        auto *item = new TSensorItem(SensorListView, entry.get());
                        FillRow(item, NewSensorRowTexts(node));
                        SensorListView->setCurrentItem(item);
                        FEntries.push_back(std::move(entry));
                        // Only noted here. Reading at this point would disturb the collecting,
                        // because ReadNewSensor empties the queue and with it the answers of other
                        // sensors.
                        newSensors.push_back(node);
                        ProcessPendingEvents();
                    }
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (MsSince(start) >= quiet)
                break;
        }
    }

    // Sensors that no longer answer leave the list.
    for (TSensorEntry *e : Sensors()) {
        if (std::find(answering.begin(), answering.end(), e->NodeId) != answering.end())
            continue;
        AddEvent("Sensor " + AddressText(e->NodeId) + " is no longer connected", "DeviceDisconnect");
        // Sensors() returned a copy, so rows can be deleted during the loop. The row goes before
        // the entry it points to.
        delete ItemOf(e);
        FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(), [&](const auto &x) { return x.get() == e; }),
                       FEntries.end());
    }

    bool eepromError = false, oldSensor = false;
    for (uint32_t node : newSensors) {
        if (StopRequested)
            break;
        // Looked up again by its node, because events run during the reading of the sensors before
        // it. A node whose entry has gone meanwhile is passed over.
        auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto &e) { return e->NodeId == node; });
        if (it == FEntries.end())
            continue;
        ReadNewSensor(it->get(), ItemOf(it->get()), eepromError, oldSensor);
    }
    // Done after the reading, because the order depends on the logical address in the images. The
    // steps below take the top row of this order.
    SensorListView->sortItems(0, Qt::AscendingOrder);

    // The unattended steps.
    const int rows = RowCount();
    if (Startup.AutomaticMode && rows >= 1) {
        // Only the mode that sets the system speed works on several sensors at once; in the other
        // automatic modes it would be unclear which one is meant.
        if (rows > 1 && !Startup.SystemSpeedMode) {
            ShowErrorBox("Only one sensor may be connected at the same time when automatic mode is active ! Mode disabled.", mbOK);
            DisableAutomaticMode();
        } else {
            // The row has to be selected, since the Configure button is enabled for the selected
            // sensor and is pressed at the end of the scan.
            SensorListView->setCurrentItem(SensorListView->topLevelItem(0));
            TSensorEntry *e = Sensors().front();
            const bool rxyo = IsRxyoImage(e->WorkImage);
            if (rxyo && !Startup.RxyoAutomaticMode) {
                ShowErrorBox("Only RNGE7 sensor may be connected when automatic mode for RNGE7 sensors is active ! Mode disabled.", mbOK);
                DisableAutomaticMode();
            } else if (!rxyo && Startup.RxyoAutomaticMode) {
                ShowErrorBox("Only Rxyo sensor may be connected when automatic mode for Rxyo sensors is active ! Mode disabled.", mbOK);
                DisableAutomaticMode();
            }
            // Reading out is still allowed with an unknown layout, because nothing is written
            // then. A failed read is kept apart, so that it is reported as what it is.
            const bool unknownLayout = Startup.AutomaticMode && !Startup.ReadOutOnly && !e->ConfigReadFailed &&
                                       !IsKnownConfigVersion(e->WorkImage);
            if (Startup.AutomaticMode && e->ConfigReadFailed) {
                // Nothing of the sensor was read: there is nothing to save, check or
                // configure, and the run cannot go on.
                NoteAutomaticRunFailure("the configuration of sensor " + AddressText(e->NodeId) +
                                        " could not be read");
                ClosePending = true;
            } else if (unknownLayout) {
                // What the version warning says: this tool would write the sensor by a layout
                // that may not be the one its data have. A person may go on; a run nobody
                // watches does not.
                NoteAutomaticRunFailure("sensor " + RowText(0, colSerial) + " holds configuration data of version " +
                                        ConfigVersion(e->WorkImage) +
                                        ", which this tool does not know: it is not written");
                ClosePending = true;
            } else if (Startup.AutomaticMode && Startup.ReadOutOnly) {
                AutomaticReadOut(e);
                ClosePending = true;
            }
            // Also when a check above has just ended the automatic mode (it clears ReadOutOnly):
            // the sensor is then configured by hand.
            CloseDelay = 3;
            FConfigureNow = !Startup.ReadOutOnly && !(Startup.AutomaticMode && (e->ConfigReadFailed || unknownLayout));
        }
    }
    if (Startup.ProductionMode && !newSensors.empty()) {
        if (rows > 1) {
            ShowErrorBox("Only one sensor may be connected at the same time when production mode is active ! Mode disabled.", mbOK);
            Startup.ProductionMode = false;
            AutoModeLabel->setVisible(Startup.AutomaticMode);
        } else if (rows == 1) {
            SensorListView->setCurrentItem(SensorListView->topLevelItem(0));
            const std::string serial = RowText(0, colSerial);
            // Each sensor is configured once while it stays connected. Its serial is forgotten
            // when the list becomes empty, so the same sensor is configured again after it was
            // unplugged for a scan and plugged in again.
            if (serial != LastProductionSerial) {
                LastProductionSerial = serial;
                FConfigureNow = true;
            }
        }
    }
    if (rows == 0)
        LastProductionSerial.clear();

    const bool any = rows > 0;
    BusSpeedButton->setEnabled(any);
    SysConfigButton->setEnabled(any);
    SysCheckButton->setEnabled(any);
    DistinctButton->setEnabled(any && Startup.AdvancedMode);
    OffsetButton->setEnabled(any && Startup.OffsetsAllowed);
    // The node is -1 when no analyzer answered. The text is then built with 0, but the label stays
    // hidden.
    AnaPresentLabel->setText(Q("Analyzer " + AddressTextHighYears(static_cast<uint32_t>(std::max<int64_t>(AnalyzerNodeId, 0))) +
                               " is present in system !"));
    AnaPresentLabel->setVisible(AnalyzerSeen);
    // An analyzer that appears after a scan without one may be another one, so its configuration
    // is read again.
    if (AnalyzerSeen && !analyzerSeenBefore)
        AnalyzerConfigRead = false;
    // Without an analyzer the button stays available, because it then offers to read over the
    // RS232 port. With one it waits for the configuration. ReadAnalyzerConfig sets these buttons
    // once more after a read.
    AnaButton->setEnabled(!AnalyzerSeen || AnalyzerConfigRead);
    SysConfigButton->setEnabled(any && AnaButton->isEnabled());
    SysCheckButton->setEnabled(any && AnaButton->isEnabled());
    if (!StopRequested)
        ReadAnalyzerConfig();

    bool terminate = false;
    const char *const notDetached = "You have not detached the analyzer with the power-only adapter cable. This is not "
                                    "allowed if old sensors (software before can_4d28) are used. Please refer to type label.";
    const char *const onlyOne = "Only one sensor with software before can_4d28 may be connected to the CAN-KELO bus. "
                                "Please refer to type label.";
    const char *const readError = "At least one E\xC2\xB2PROM read error has occured. This indicates that more than on old "
                                  "sensor (software before can_4d28) is connected. This is not allowed. Please refer to type label.";
    // In the advanced mode a conflict is only a warning and work goes on; otherwise it is an error
    // that ends the program after the scan.
    auto report = [&](const char *text) {
        if (Startup.AdvancedMode) {
            MessageDlg(text, mtWarning, mbOK);
        } else {
            ShowErrorBox(text, mbOK);
            terminate = true;
        }
    };
    if (oldSensor && AnalyzerSeen)
        report(notDetached);
    if (oldSensor && rows > 1)
        report(onlyOne);
    if (eepromError)
        report(readError);
    if (otherTool) {
        terminate = true;
        ShowErrorBox("Another norv service tool (Q60Desk, KELO CAN Address Tool) is operating on the same CAN bus. This is "
                     "not allowable. The application will terminate immediately to prevent malfunction.",
                     mbOK);
    }

    QApplication::restoreOverrideCursor();
    // The pause before the next scan counts from the end of this one, however long it took.
    ScanTicks = 0;
    ScanButton->setEnabled(true);
    SensorListViewClick();
    if (SwUnlocked)
        SwButton->setEnabled(true);
    // Cleared before StopButtonClick is called below, so that a stop asked for during the scan now
    // really happens.
    FStopTag = 0;
    ++ScanCount;
    if (StopRequested)
        StopButtonClick();
    if (terminate) {
        Terminate();
        return;
    }
    // The last step, when the scan has no more work of its own, because the operation may take
    // long. After a stop the button is disabled, so nothing is configured on a closed link.
    if (FConfigureNow && ConfigureButton->isEnabled())
        ConfigureButton->click();
}

// Ends the program after a conflict on the bus. Terminated is set before the stop and the close:
// the stop then does not enable Start again, and closeEvent closes without a result file or
// reminders.
void TCanAddressForm::Terminate()
{
    ShowErrorBox("Stable operation cannot be guaranteed for your current configuration. Application will be terminated.", mbOK);
    Terminated = true;
    ScanTimer->stop();
    if (StopButton->isEnabled())
        StopButtonClick();
    close();
    QCoreApplication::exit(1);
}

// Reads one sensor's configuration, asks it for problems and controller data, repairs or replaces
// an invalid image, fills the row and warns about old software. EepromError and OldSensor are only
// ever set to true here, so they gather the findings of all new sensors of a scan. Item may be
// null.
void TCanAddressForm::ReadNewSensor(TSensorEntry *Entry, QTreeWidgetItem *Item, bool &EepromError, bool &OldSensor)
{
    const uint32_t node = Entry->NodeId;
    bool bulk = false;
    if (!FEeprom->ReadSensorConfig(node, Entry->WorkImage, bulk, Entry->ReadImage)) {
        AddEvent("Error reading config for sensor " + AddressText(node), "DeviceFail");
        if (Item)
            Item->setText(colStatus, "Error");
        EepromError = true;
        // The entry stays in FEntries, so later scans treat the node as known and do not read it
        // again until it has left the list.
        Entry->ConfigReadFailed = true;
        return;
    }
    Entry->ConfigReadFailed = false;
    Entry->ReportedProblems = 0;
    Entry->Bulk = bulk;
    Entry->TablesRead = 0;
    TEepromImage &m = Entry->WorkImage;
    const int unit = FEeprom->TimeUnit();
    if (IsAtmel2KImage(m)) {
        FEeprom->EmptyQueue();
        FEeprom->Send(new TCanErrorStatusCommand(node));
        const auto start = Clock::now();
        // Waits for this sensor's answer only and passes over other messages. A sensor that stays
        // silent is not treated as faulty.
        while (MsSince(start) < ErrorStatusWaitMs) {
            std::unique_ptr<TMessage> msg = FEeprom->Take(50);
            auto *r = dynamic_cast<TCanErrorStatusReply *>(msg.get());
            if (!r || r->Address != node)
                continue;
            int kind = 0;
            try {
                // An answer whose fields cannot be read counts as one without a problem.
                kind = r->Submessage() == 0 ? 0 : r->Kind();
            } catch (const std::exception &) {
                kind = 0;
            }
            if (kind != 0) {
                uint16_t bits = 0;
                try {
                    bits = kind == 4 ? r->ProblemReport() : 0;
                } catch (const std::exception &) {
                }
                Entry->ReportedProblems = bits;
                MessageDlg(SensorProblemsText(node, kind, bits, Startup.AdvancedMode), mtWarning, mbOK);
            }
            break;
        }
    }
    bool atmel = IsAtmel2KImage(m);
    Controller = TControllerData{};
    if (IsAtmel2KImage(m)) {
        FEeprom->EmptyQueue();
        FEeprom->Send(new TCanControllerDataCommand(node));
        auto last = Clock::now();
        // The time counts from the latest packet, so a long series is read to its end as long as
        // its packets keep coming. Data that stay incomplete are not used to correct the kind of
        // controller.
        while (MsSince(last) < static_cast<long long>(ControllerWindowMs) * unit && !Controller.Complete) {
            std::unique_ptr<TMessage> msg = FEeprom->Take(200);
            auto *r = dynamic_cast<TCanControllerDataReply *>(msg.get());
            if (!r || r->Address != node || r->DataCount() < 1)
                continue;
            last = Clock::now();
            try {
                switch (r->Submessage()) {
                case 1: Controller.Name = r->Text(); break;
                case 2: Controller.Byte2 = r->Value(); break;
                case 3: Controller.Byte3 = r->Value(); break;
                case 4: Controller.Text4 = r->Text(); break;
                case 5: Controller.Text5 = r->Text(); break;
                case 6: Controller.HardwareVersion = r->Value(); break;
                default: break;
                }
            } catch (const std::exception &) {
            }
            // The last packet is the one whose number equals the count. Number 0 is excluded, as 0
            // of 0 would otherwise end the series.
            if (r->Submessage() == r->SubmessageCount() && r->Submessage() != 0)
                Controller.Complete = true;
        }
        if (Controller.Complete) {
            std::string prefix = Controller.Name.substr(0, 3);
            for (char &c : prefix)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // The name the controller reports overrules the guess made from the image: a name
            // beginning with ATm gives the prefix ATM and counts as Atmel.
            atmel = prefix == "ATM";
            if (Controller.HardwareVersion != 0)
                Entry->HardwareVersion = Controller.HardwareVersion;
        }
    }
    Entry->ChecksumValid = IsImageChecksumValid(m);
    bool valid = Entry->ChecksumValid, fixed = false;
    // In automatic mode a bad checksum is repaired without a question: the sensor is marked for
    // writing and shown as Fixed. Otherwise the person decides; No replaces the image by a default
    // one. Either answer sets EepromError, which ScanButtonClick reports after the reading.
    if (!valid) {
        if (Startup.AutomaticMode) {
            Entry->MarkedForWrite = true;
            valid = fixed = true;
            if (!IsDeviceNumberTextValid(m))
                RebuildImageForAutomaticMode(m, atmel, Startup.AutoSerial, !Startup.AutoType.empty());
        } else {
            valid = MessageDlg("Invalid configuration detected, treat as valid anyway ?", mtWarning, mbYes | mbNo) == mrYes;
            EepromError = true;
        }
        if (!valid)
            PrepareDefaultImage(m, atmel);
    }
    const std::string status = fixed ? "Fixed" : valid ? "Valid" : "Invalid";
    // Taken from the image only now, because the steps above may have rewritten it.
    Entry->Atmel = m[0] == 2;
    if (Item)
        FillRow(Item, SensorRowTexts(*Entry, status, Controller));
    const std::string serial = Item ? Item->text(colSerial).toStdString() : DeviceNumberField(m);
    if (valid && !IsKnownConfigVersion(m))
        MessageDlg("Unknown configuration data version detected in sensor " + serial + "; please update KELO CAN Address Tool !",
                   mtWarning, mbOK);
    ProcessPendingEvents();

    // What follows is advice for a person at the bus. When it is skipped OldSensor stays false, so
    // the scan does not end the program over old software either.
    if (Startup.AutomaticMode || Startup.IgnorePhysicalWarnings)
        return;
    char own[16];
    std::snprintf(own, sizeof own, "00_000%2.2u", node);
    // A sensor that answers under a number from 0 to 31 is expected to have that number as its
    // serial: node 5 belongs to 00_00005. With any other serial it has answered under its logical
    // address, although the scan had asked for physical addressing.
    const bool addressed = node <= 31 && serial != own;
    if (!SupportsPhysicalAddressing(m, Entry->Atmel != 0)) {
        OldSoftwareSeen = true;
        OldSensor = true;
        MessageDlg(std::string("Attention ! The software of sensor ") + serial +
                       " allows to operate with one single sensor at the KELO-CAN bus. Please disconnect all other sensors "
                       "and connect the cable " + PowerOnlyCable + " (\"power only\") between the analyzer and the sensor. " +
                       PowerOnlyCablePart,
                   mtWarning, mbOK);
        if (addressed)
            MessageDlg("Furthermore, please beware that sensor " + serial +
                           " does not support temporary switch to physical addressing mode.",
                       mtWarning, mbOK);
    } else if (addressed) {
        OldSoftwareSeen = true;
        OldSensor = true;
        MessageDlg("The newly detected sensor " + serial +
                       " has not answered in physical addressing mode although its software is compatible with this tool. "
                       "Please check the device and reconnect it.",
                   mtWarning, mbOK);
    }
}

// Saves the image, then the correction tables or, for an Rxyo sensor, the emulation offsets, and
// checks the configuration last. A file that cannot be saved marks the run as failed, but the rest
// is still done. A failed table readout returns early with AutomaticReadOutDone unset.
void TCanAddressForm::AutomaticReadOut(TSensorEntry *Entry)
{
    FEeprom->ExportFolder = ExportFolder;
    if (!FEeprom->SaveImageFile(Entry->WorkImage))
        AutomaticRunFailed(FEeprom->LastSaveError);
    // The additional files take the base name of the saved image, so that all files of one sensor
    // stand side by side.
    const std::string base = ExportFolder + FEeprom->LastSavedBaseName;
    const bool rxyo = IsRxyoImage(Entry->WorkImage);
    auto &ops = CanAddressOperations();
    if (!rxyo && Entry->Bulk && ops.ReadCorrectionTables) {
        if (!ops.ReadCorrectionTables(*this, *Entry)) {
            ShowException("Error during table readout");
            return;
        }
        Entry->TablesRead = 1;
        Entry->WorkTables = Entry->ReadTables;
        std::string error;
        if (ops.ExportCorrectionTables && !ops.ExportCorrectionTables(*this, *Entry, base + " CorrTables.txt", error))
            AutomaticRunFailed(error);
    }
    std::string error;
    if (rxyo && ops.ExportEmulationOffsets && !ops.ExportEmulationOffsets(*this, *Entry, base + " CorrValues.txt", error))
        AutomaticRunFailed(error);
    TCheckOptions o;
    o.LimitedProductNameCheck = Startup.LimitedProductNameCheck;
    o.LimitedDeviceNumberCheck = Startup.LimitedDeviceNumberCheck;
    o.LimitedTableCheck = Startup.LimitedTableCheck;
    o.AutomaticMode = Startup.AutomaticMode;
    std::vector<std::string> problems;
    if (!CheckSensorConfiguration(*Entry, rxyo, o, problems)) {
        std::string text = "At least one invalid parameter was found on checking of EEPROM content:\r\n\r\n";
        for (const auto &p : problems)
            text += "- " + p + "\r\n";
        text += "\r\nCheck of configuration data of sensor failed !";
        ShowErrorBox(text, mbOK);
    }
    // Set even if the check found invalid values: the read-out itself has taken place, and the
    // error is carried by the box shown above.
    AutomaticReadOutDone = true;
}

// ================================================================ stop and close

void TCanAddressForm::StopButtonClick()
{
    // Disabled first, because the pauses below let events run and a second click must not start
    // another stop.
    StopButton->setEnabled(false);
    AnalyzerSeen = false;
    AnalyzerConfigRead = false;
    // A scan is running further up the call stack and uses FEeprom. Freeing it here would pull it
    // away from under the scan, so the wish is noted and the scan carries it out.
    if (FStopTag == 1) {
        StopRequested = true;
        return;
    }
    StopRequested = false;
    AnaPresentLabel->setVisible(false);
    for (QPushButton *b : {AnaButton, SysCheckButton, SysConfigButton, BusSpeedButton, DistinctButton, ScanButton,
                           ConfigureButton, HexEditButton, CorrTablesButton, PldButton, SwButton})
        b->setEnabled(false);
    ScanTimer->stop();
    if (FEeprom) {
        // The scan has switched the devices to physical addressing, and the reset returns them to
        // normal operation. It has to be sent while the link still exists.
        CanNoReplyExpected = true;
        FEeprom->Send(new TCanDeviceResetCommand(CanReceiverAllSensors));
        DelayWithMessages(50);
        CanNoReplyExpected = true;
        // A known analyzer is addressed by its own node, otherwise the reset goes to all
        // analyzers.
        if (AnalyzerNodeId >= 0)
            FEeprom->Send(new TCanDeviceResetCommand(static_cast<uint32_t>(AnalyzerNodeId), true));
        else
            FEeprom->Send(new TCanDeviceResetCommand(CanReceiverAllAnalyzers));
        DelayWithMessages(50);
    }
    BaudComboBox->setEnabled(!ViaServicePort());
    // Freed in the order of use: the EEPROM access works on the CAN thread, and that one may work
    // on the VKX thread.
    FEeprom.reset();
    if (FCanThread) {
        FCanThread->TerminateAndWake();
        FCanThread.reset();
    }
    FVkxThread.reset();
    AddEvent("Scanning stopped, clearing sensor list", "SystemInformation");
    // Rows first, since they point to the entries.
    SensorListView->clear();
    FEntries.clear();
    VkxCheckBox->setEnabled(true);
    ConfigureSerialLabel->setEnabled(true);
    // Start comes back through a timer of 20 ms, after this method has returned. A program that is
    // ending must not offer it again.
    if (!Terminated)
        StartButtonTimer->start();
}

std::string TCanAddressForm::ResultFileName() const { return DataFolder + ProgramName + "AutomaticMode.ini"; }

// Has to run before StopButtonClick, because the flag and the two images come from FEeprom.
// Without a link the record keeps its initial values for them.
void TCanAddressForm::WriteAutomaticModeResult()
{
    TAutomaticResult r;
    r.Version = GetExeProductVersion();
    r.DateTime = QDateTime::currentDateTime().toString("dd.MM.yyyy hh:mm:ss").toStdString();
    if (FEeprom) {
        r.ConfigurationDone = FEeprom->ConfigurationDone;
        r.OldImage = FEeprom->OldImage;
        r.NewImage = FEeprom->NewImage;
    }
    r.ConfigurationSuccessful = ConfigurationSuccessful;
    std::string error;
    if (!WriteAutomaticModeResultFile(ResultFileName(), r, error))
        AutomaticRunFailed("Cannot write the result file " + ResultFileName() + ": " + error);
}

// Shows the text in addition to recording it. Only the first failure is kept, since later ones
// often follow from it.
void TCanAddressForm::AutomaticRunFailed(const std::string &Text)
{
    // The program that started the run learns it from the exit code, and from the console,
    // where an unattended run's message is written; on a desk it stays for the technician.
    if (Startup.AutomaticMode && AutomaticRunFailure.empty())
        AutomaticRunFailure = Text;
    ShowMessage(Text);
}

// Records a failure without a box, on the console and in the log. It asks for AutomaticRequested
// and not AutomaticMode, so it still works after DisableAutomaticMode has ended the run.
void TCanAddressForm::NoteAutomaticRunFailure(const std::string &Text)
{
    if (!Startup.AutomaticRequested)
        return;
    std::fprintf(stderr, "%s: %s\n", ProgramName.c_str(), Text.c_str());
    AddEvent("Automatic mode: " + Text, "DeviceFail");
    if (AutomaticRunFailure.empty())
        AutomaticRunFailure = Text;
}

void TCanAddressForm::TellRefusedSwitches()
{
    if (Startup.Errors.empty())
        return;
    // Enough on its own to make the exit code 1, also when no automatic run was asked for.
    LineRefused = true;
    std::vector<std::string> lines;
    bool marks = false;   // an error of the run (one refusal of the list is a plain box)
    for (const auto &e : Startup.Errors) {
        lines.push_back(UnattendedRun::OneLine(e.Text));
        marks = marks || e.Marks;
    }
    // Counted before the list of known switches is added, so that this list reaches the console
    // and the log but not the red line of the window.
    const size_t refusals = lines.size();
    if (!Startup.KnownSwitches.empty())
        lines.push_back(Startup.KnownSwitches);
    if (Startup.AutomaticRequested) {
        // A refused line leaves an ordinary desk, which is a person's again. The run has
        // failed for good before anything went onto the bus, which its caller reads at once,
        // each refusal once; whoever comes to the desk reads them in its red line.
        ErrorShown = ErrorShown || marks;
        // Writes the first line to the console itself, which is why the loop below begins with the
        // second one.
        NoteAutomaticRunFailure("automatic mode was refused before anything was sent: " + lines.front());
        std::string all = lines.front();
        for (size_t i = 1; i < lines.size(); ++i) {
            std::fprintf(stderr, "%s: %s\n", ProgramName.c_str(), lines[i].c_str());
            AddEvent("Automatic mode: " + lines[i], "");
            if (i < refusals)
                all += " " + lines[i];
        }
        AutoModeLabel->setText(Q("The automatic run stopped: " + all));
        AutoModeLabel->setWordWrap(true);
        AutoModeLabel->setVisible(true);
        return;
    }
    // By hand the refusals are named in one box, and on the console for a script that started
    // the program without the automatic run.
    std::string text;
    for (const std::string &l : lines) {
        std::fprintf(stderr, "%s: %s\n", ProgramName.c_str(), l.c_str());
        text += (text.empty() ? "" : "\r\n") + l;
    }
    // ShowErrorBox also sets the error mark that is saved at the end; the plain box does not.
    if (marks)
        ShowErrorBox(text, mbOK);
    else
        MessageDlg(text, mtError, mbOK);
}

// Finds out at closing whether a requested run reached its goal and records a failure if not. It
// needs the rows and FEeprom, so it has to come before the stop. A failure already recorded is
// kept, and a program ended by Terminate has its own exit code.
void TCanAddressForm::CheckAutomaticRunDone()
{
    if (!Startup.AutomaticRequested || !AutomaticRunFailure.empty() || Terminated)
        return;
    // Only the first line of the last error box. If the text has no line break, find returns npos
    // and the whole text is taken.
    const std::string why = LastErrorBoxText.substr(0, LastErrorBoxText.find('\r'));
    if (!Startup.AutomaticMode) {
        NoteAutomaticRunFailure("automatic mode was ended" + (why.empty() ? std::string() : ": " + why));
        return;
    }
    // A box that nobody could answer has been answered with giving up: what it asked or
    // said did not happen as it should.
    if ((FUnattended && UnattendedRun::GaveUp()) || GaveUpAtABox) {
        NoteAutomaticRunFailure("the run stopped at a question nobody was there to answer, or at an error" +
                                (why.empty() ? std::string() : ": " + why));
        return;
    }
    // A configuring run needs both the write recorded in FEeprom and the success reported for it;
    // a read-out needs only its own flag.
    const bool done = Startup.ReadOutOnly ? AutomaticReadOutDone
                                          : FEeprom && FEeprom->ConfigurationDone && ConfigurationSuccessful;
    if (done)
        return;
    if (RowCount() == 0)
        NoteAutomaticRunFailure("no sensor answered on the CAN bus");
    else
        NoteAutomaticRunFailure(Startup.ReadOutOnly ? "the sensor was not read out" : "the sensor was not configured");
}

// Written at each accepted close, also with the value false, so that an error of an earlier run
// does not stay in the file. A file that cannot be written does not keep the window open.
void TCanAddressForm::WriteAutomaticModeError()
{
    try {
        TIniFile ini(IniFileName);
        ini.WriteBool("Automatic Mode", "Error", ErrorShown);
    } catch (const std::exception &) {
    }
}

void TCanAddressForm::closeEvent(QCloseEvent *Event)
{
    // Start and Refresh are both disabled while a scan runs or an operation has disabled the
    // controls. The close is then refused and ClosePending noted, and ScanTimerTimer closes the
    // window at a later tick.
    if (!Terminated && !StartButton->isEnabled() && !ScanButton->isEnabled()) {
        // Something runs: close when it is over.
        ClosePending = true;
        Event->ignore();
        return;
    }
    // The pauses during the stop let events run, so no timer may start a scan or another close
    // from now on.
    AutoModeTimer->stop();
    ScanTimer->stop();
    WaitCloseTimer->stop();
    // Comes before the result file and the stop, while the rows and the write record still exist.
    CheckAutomaticRunDone();
    // The result keeps the write record of the run before the stop frees the access.
    if (Startup.AutomaticMode && !Terminated)
        WriteAutomaticModeResult();
    if (StopButton->isEnabled())
        StopButtonClick();
    WriteAutomaticModeError();
    // The reminders are for a person. An automatic run has nobody to read them, and a terminated
    // program has already given its reason.
    if (!Startup.AutomaticMode && !Terminated) {
        if (BaudChanged)
            MessageDlg("You have changed a baud rate setting at least once.\r\nPlease do not forget to apply a power reset on the system !",
                       mtWarning, mbOK);
        else if (OldSoftwareSeen)
            MessageDlg("At least one of your sensors cannot be reset to normal operation due to old software.\r\nPlease do "
                       "not forget to apply a power reset on the system !",
                       mtWarning, mbOK);
    }
    LogForm->close();
    Event->accept();
}

int RunCanAddressWindow(TCanAddressForm &Form)
{
    Form.show();
    int result = TerminationSignals::RunEventLoop();
    // A termination signal ends the event loop with the window still open. Closing it here runs
    // closeEvent, so the devices are reset and the results written in this case too.
    if (TerminationSignals::Caught() && Form.isVisible())
        Form.close();
    // Only a result of 0 is replaced; an exit code set by Terminate or by a missing adapter stays.
    if (result == 0 && (!Form.AutomaticRunFailure.empty() || Form.LineRefused))
        result = 1;
    return result;
}

// ================================================================ system check

void TCanAddressForm::SysCheckButtonClick()
{
    DisableControls();
    // The check compares the sensors with the analyzer's assignments. The call returns at once if
    // these have been read already or no analyzer was seen.
    ReadAnalyzerConfig();
    TSystemCheckForm form(this);
    TSystemCheckInput in;
    for (TSensorEntry *e : Sensors())
        in.Sensors.push_back(e);
    in.ActiveBitRate = SelectedBitRate();
    in.ViaServicePort = ViaServicePort();
    in.AnalyzerSeen = AnalyzerSeen;
    in.AnalyzerConfigRead = AnalyzerConfigRead;
    in.AnalyzerCanBitRate = AnalyzerCanBitRate;
    in.AssignmentAddresses = Q60ConfigurationForm->AssignmentAddresses();
    LastCheckMessages = SystemCheckMessages(in);
    for (const auto &m : LastCheckMessages)
        form.AddCheckMessage(m);
    // The verdict depends on the number of messages alone, so a mere warning also counts as a
    // problem.
    if (form.CheckMessageCount() == 0)
        form.SetCheckResult(true, "Everything is okay; no errors and/or warnings were found");
    else
        form.SetCheckResult(false, "There are problems; errors and/or warnings were found");
    LastCheckResult = form.ResultText();
    // A scripted run has nobody to close the form; it finds the outcome in LastCheckMessages and
    // LastCheckResult.
    if (!DialogScript::IsActive())
        form.exec();
    RestoreControls();
}

// ================================================================ analyzer configuration

void TCanAddressForm::ReadAnalyzerConfig()
{
    // The configuration is read once for each analyzer that appears. AnalyzerConfigRead makes the
    // calls of later scans return here, until a stop or a new analyzer clears it.
    if (!AnalyzerSeen || AnalyzerNodeId < 0 || AnalyzerConfigRead || !FEeprom)
        return;
    if (ViaServicePort()) {
        try {
            ReadAnalyzerConfigViaServicePort();
        } catch (const std::exception &e) {
            ShowException(e.what());
        }
        // The scan set the buttons before this read: what it found decides them now, as
        // after a read over CAN, and not only at the next scan.
        EnableAnalyzerButtons();
        return;
    }
    Q60ConfigurationForm->ResetConfigurationView();
    ActionLabel->setText("Reading Q60C(L) config.");
    // The loop below runs while the value is under the maximum. A maximum of 1 and a value of 0
    // let it start before the first reply tells the real number of records.
    ConfigProgressBar->setMaximum(1);
    ConfigProgressBar->setValue(0);
    ConfigProgressBar->setVisible(true);
    FEeprom->EmptyQueue();
    FEeprom->Send(new TCanAnalyzerConfigQueryCommand(static_cast<uint32_t>(AnalyzerNodeId)));
    int door = 0;
    QTreeWidgetItem *row = nullptr;
    auto last = Clock::now();
    const int unit = FEeprom->TimeUnit();
    // Ends when all announced records have been counted or when no reply has come for the window's
    // length. Each fitting reply starts that time anew.
    while (MsSince(last) < static_cast<long long>(AnalyzerConfigWindowMs) * unit &&
           ConfigProgressBar->value() < ConfigProgressBar->maximum()) {
        std::unique_ptr<TMessage> m = FEeprom->Take(200);
        if (!m)
            continue;
        if (auto *q = dynamic_cast<TCanAnalyzerQueryReply *>(m.get()); q && q->DataCount() >= 2) {
            last = Clock::now();
            Q60ConfigurationForm->SetDoorCount(q->DoorCount());
            ConfigProgressBar->setMaximum(std::max(1, int(q->RecordCount())));
        } else if (auto *f = dynamic_cast<TCanFunctionAreaReply *>(m.get()); f && f->DataCount() >= 4) {
            last = Clock::now();
            AnalyzerConfigRead = true;
            ++door;
            Q60ConfigurationForm->AddDoor(f->SensorCount(), door, f->FunctionAreaAddress());
        } else if (auto *d = dynamic_cast<TCanAnalyzerDataReply *>(m.get()); d && d->DataCount() >= 1) {
            last = Clock::now();
            // One record comes in several packets, and row carries it from one to the next: packet
            // 1 names up to three assignments and the role, of which the last one found gives the
            // row, packet 2 gives the address, packet 4 closes the record and counts it. An
            // address without a row before it is dropped.
            const int packet = d->PacketNumber();
            if (packet == 1 && d->DataCount() >= 8) {
                for (int i = 0; i < 3; ++i) {
                    const auto [area, position] = d->Assignment(i);
                    if (QTreeWidgetItem *r = Q60ConfigurationForm->FindRowByArea(area, position))
                        row = r;
                }
                if (row)
                    row->setText(3, d->IsMaster() ? "Master" : "Slave");
            } else if (packet == 2 && row && d->DataCount() >= 5) {
                row->setText(4, Q(AssignmentAddressText(d->Value24())));
            } else if (packet == 4) {
                ConfigProgressBar->setValue(ConfigProgressBar->value() + 1);
                row = nullptr;
            }
        }
    }
    EnableAnalyzerButtons();
    ActionLabel->clear();
    ConfigProgressBar->setVisible(false);
}

void TCanAddressForm::EnableAnalyzerButtons()
{
    AnaButton->setEnabled(AnalyzerConfigRead);
    SysConfigButton->setEnabled(AnalyzerConfigRead && RowCount() > 0);
    SysCheckButton->setEnabled(AnalyzerConfigRead && RowCount() > 0);
}

// Returns true or throws, never false. Image must have room for Offset + Count bytes. A failed
// piece makes the whole range start again, up to five attempts with a second between them.
bool TCanAddressForm::ReadAnalyzerMemoryRange(uint32_t Address, int Count, std::vector<uint8_t> &Image, int Offset)
{
    for (int attempt = 1;; ++attempt) {
        bool ok = true;
        uint32_t failedAt = Address;
        for (int done = 0; ok && done < Count;) {
            // Pieces have at most 185 bytes: a range of 384 is read as 185, 185 and 14.
            const int piece = std::min(185, Count - done);
            failedAt = Address + static_cast<uint32_t>(done);
            std::unique_ptr<TKeloMessage> reply;
            if (FVkxThread) {
                TMessageQueue *queue = FVkxThread->MessageThreadFor(&KeloUniversalProtocol)->Queue();
                // Answers left over from an earlier attempt must not be mixed with those to this
                // request.
                queue->Clear();
                try {
                    FVkxThread->SendMessage(&KeloUniversalProtocol,
                                            new TKeloMemoryCommand100(254, AnalyzerAddress, failedAt, static_cast<uint8_t>(piece)), true);
                } catch (const std::exception &) {
                }
                DelayWithMessages(100);
                for (;;) {
                    std::unique_ptr<TMessage> m;
                    try {
                        m = queue->Get(true, 500);
                    } catch (const std::exception &) {
                        break;
                    }
                    auto *r = dynamic_cast<TKeloMemoryReply100 *>(m.get());
                    // Only a reply with the address and the length asked for is used, so a late
                    // reply to another piece cannot land in the wrong place. Others are dropped
                    // and the waiting goes on.
                    if (r && r->Source == AnalyzerAddress && r->Length >= 5 && r->Address() == failedAt && r->Count() == piece) {
                        try {
                            const auto bytes = r->Bytes();
                            std::copy(bytes.begin(), bytes.end(), Image.begin() + Offset + done);
                            m.release();
                            reply.reset(r);
                        } catch (const std::exception &) {
                        }
                        break;
                    }
                }
            }
            if (!reply) {
                ok = false;
                break;
            }
            done += piece;
            ConfigProgressBar->setValue(ConfigProgressBar->value() + piece);
            ProcessPendingEvents();
        }
        if (ok)
            return true;
        if (attempt >= 5) {
            char t[16];
            // Eight hexadecimal digits with leading zeros: a failure at 0x4300 is reported as
            // $00004300.
            std::snprintf(t, sizeof t, "%8.8X", failedAt);
            throw std::runtime_error(std::string("Error while reading from address $") + t);
        }
        DelayWithMessages(1000);
    }
}

// Reads three memory ranges of the analyzer over the serial line and fills the configuration form
// from them. Returns false if the settings were cancelled or no link came up; throws if the
// reading failed, after the cause has been shown.
bool TCanAddressForm::ReadAnalyzerConfigViaServicePort()
{
    if (!ServicePortConfigured && !ConfigureSerialLabelClick(false))
        return false;
    // Over the CAN adapter no serial link exists, so one is opened for this read and closed on
    // each way out. In service port mode the link in use is shared and must stay open.
    const bool ownLink = !ViaServicePort() || !FVkxThread;
    if (ownLink) {
        int baud = 38400;
        if (!OpenVkxLink(baud, true,
                         "Communication setup via RS232 service port has failed. There has been no response from the "
                         "analyzer. Please check cabling and protocol settings and retry."))
            return false;
    }
    AnalyzerCanBitRate = -1;
    auto *overVkx = dynamic_cast<TCanOverVkxCommunicationThread *>(FCanThread.get());
    // The CAN-over-VKX thread uses the same serial link; it is paused so that its traffic does not
    // mix with the memory requests.
    if (!ownLink && overVkx)
        overVkx->Paused = true;
    // Its destructor lets the thread go on at each exit, also when the reading throws. With a link
    // of our own there is nothing to resume.
    struct TResume {
        TCanOverVkxCommunicationThread *Thread;
        ~TResume() { if (Thread) Thread->Paused = false; }
    } resume{!ownLink ? overVkx : nullptr};
    const char debugOff[] = "DEBUG OFF";
    try {
        FVkxThread->SendMessage(&KeloUniversalProtocol,
                                new TKeloMessage(254, 255, 'X', 0x10, reinterpret_cast<const uint8_t *>(debugOff), 9), true);
    } catch (const std::exception &) {
    }
    // The bar counts bytes over all three ranges: 70 + 224 + 384 = 678.
    ConfigProgressBar->setMaximum(70 + 224 + 384);
    ConfigProgressBar->setValue(0);
    ConfigProgressBar->setVisible(true);
    ActionLabel->setText("Reading Q60C(L) config.");
    std::vector<uint8_t> data(70), sensors(224), areas(384);
    try {
        ReadAnalyzerMemoryRange(0x4000, 70, data, 0);
        ReadAnalyzerMemoryRange(0x4300, 224, sensors, 0);
        ReadAnalyzerMemoryRange(0x4100, 384, areas, 0);
    } catch (const std::exception &e) {
        ShowException(e.what());
        ActionLabel->clear();
        ConfigProgressBar->setVisible(false);
        if (ownLink)
            FVkxThread.reset();
        throw std::runtime_error("Reading Q60C(L) config via RS232 service port has failed");
    }
    TAnalyzerConfig config;
    DecodeAnalyzerConfig(data, sensors, areas, config);
    // Reset only after all three ranges have been read, so that a failed read leaves the former
    // view as it was.
    Q60ConfigurationForm->ResetConfigurationView();
    Q60ConfigurationForm->SetDoorCount(config.DoorCount);
    ElementsPerSensor = config.ElementsPerSensor;
    AnalyzerCanBitRate = config.CanBitRate;
    for (size_t k = 0; k < config.Doors.size(); ++k)
        Q60ConfigurationForm->AddDoor(config.Doors[k].Sensors, static_cast<int>(k) + 1, config.Doors[k].AreaAddress);
    for (const auto &a : config.Assignments)
        if (QTreeWidgetItem *row = Q60ConfigurationForm->FindRow(a.Door, a.Position))
            row->setText(4, Q(AssignmentAddressText(a.Address)));
    AnalyzerConfigRead = true;
    if (ownLink)
        FVkxThread.reset();
    ActionLabel->clear();
    ConfigProgressBar->setVisible(false);
    return true;
}

void TCanAddressForm::AnaButtonClick()
{
    DisableControls();
    bool show = true;
    if (!AnalyzerSeen) {
        // Answering no, or a read that fails, leaves the configuration form closed, as there would
        // be nothing to show.
        show = MessageDlg("No analyzer has been detected on the CAN bus. Do you want to read the analyzer configuration "
                          "via the RS232 service port ?",
                          mtConfirmation, mbYes | mbCancel) == mrYes;
        if (show) {
            try {
                show = ReadAnalyzerConfigViaServicePort();
            } catch (const std::exception &e) {
                ShowException(e.what());
                show = false;
            }
        }
    } else if (!AnalyzerConfigRead) {
        try {
            ReadAnalyzerConfigViaServicePort();
        } catch (const std::exception &e) {
            ShowException(e.what());
        }
    }
    if (show && !DialogScript::IsActive())
        Q60ConfigurationForm->exec();
    RestoreControls();
}

// ================================================================ system configuration

void TCanAddressForm::SysConfigButtonClick()
{
    if (ViaServicePort()) {
        ShowException("This function is currently not available in VKX/service port mode");
        return;
    }
    if (!FEeprom)
        return;
    DisableControls();
    TSensorSignalForm form(FEeprom.get(), RowCount(), this);
    if (!AnalyzerSeen || !AnalyzerConfigRead) {
        const int answer = MessageDlg("No analyzer has been detected on the CAN bus. Do you want to read the analyzer "
                                      "configuration via the RS232 service port ?",
                                      mtConfirmation, mbYes | mbNo | mbCancel);
        // Cancel leaves the function, whereas No goes on without the analyzer's data; the doors
        // and types then stay open for entry by hand.
        if (answer == mrCancel) {
            RestoreControls();
            return;
        }
        if (answer == mrYes) {
            try {
                ReadAnalyzerConfigViaServicePort();
            } catch (const std::exception &e) {
                ShowException(e.what());
            }
        }
    }
    const std::vector<TSensorEntry *> sensors = Sensors();
    if (AnalyzerConfigRead) {
        const bool anyRxyo = std::any_of(sensors.begin(), sensors.end(), [](const TSensorEntry *e) { return IsRxyoImage(e->WorkImage); });
        const int rows = static_cast<int>(Q60ConfigurationForm->AssignmentAddresses().size());
        std::string refusal;
        // The first reason that applies is shown. The assignment works with logical addresses, one
        // for each attached sensor, so a CAN basic sensor, a physical address or a different
        // number of sensors rules it out.
        if (anyRxyo)
            refusal = "Semi-automatic sensor assignment cannot be done if at least one\r\nCAN basic sensor is contained in sensor list.";
        else if (Q60ConfigurationForm->AnyPhysicalAssignment())
            refusal = "Semi-automatic sensor assignment cannot be done if at least one\r\nphysical sensor address is contained in Q60C configuration.";
        else if (rows != static_cast<int>(sensors.size()))
            refusal = "The number of attached sensors does not match with the analyzer configuration.\r\nThe analyzer requires " +
                      std::to_string(rows) + " sensor(s), but " + std::to_string(sensors.size()) +
                      " sensor(s) have been detected.\r\nYou need to correct this mismatch before the configuration function can be used.";
        if (!refusal.empty()) {
            ShowErrorBox(refusal, mbCancel);
            RestoreControls();
            return;
        }
        // The buttons count from 0: three doors check button 2. A door count of 0 falls back to
        // the first button.
        form.DoorRadioGroup->button(std::max(0, Q60ConfigurationForm->DoorCount() - 1))->setChecked(true);
        for (int d = 1; d <= 8; ++d)
            form.TypeComboBoxes[static_cast<size_t>(d - 1)]->setCurrentIndex(Q60ConfigurationForm->DoorType(d));
        form.DoorRadioGroupClick();
        // The configured addresses replace the running numbers; a listed sensor with that
        // address shows its serial.
        const auto addresses = Q60ConfigurationForm->AssignmentAddresses();
        for (int i = 0; i < form.AssignmentList->topLevelItemCount() && i < static_cast<int>(addresses.size()); ++i) {
            QTreeWidgetItem *row = form.AssignmentList->topLevelItem(i);
            row->setText(3, Q(addresses[static_cast<size_t>(i)]));
            for (TSensorEntry *e : sensors)
                if (SensorAddressColumnText(e->WorkImage) == addresses[static_cast<size_t>(i)])
                    row->setText(4, Q(TrimText(DeviceNumberField(e->WorkImage))));
        }
        // The analyzer's configuration fixes the number and types of the doors, so they can be
        // seen but not changed.
        form.DoorRadioGroup->button(0)->parentWidget()->setEnabled(false);
        for (QComboBox *b : form.TypeComboBoxes)
            b->setEnabled(false);
    }
    // These five lists belong together by index: the same position in each describes the same
    // sensor.
    for (TSensorEntry *e : sensors) {
        form.NodeIds.push_back(e->NodeId);
        form.AtmelFlags.push_back(e->Atmel != 0);
        form.RxyoFlags.push_back(IsRxyoImage(e->WorkImage));
        form.Serials.push_back(TrimText(DeviceNumberField(e->WorkImage)));
        form.LogicalAddresses.push_back(e->WorkImage[41]);
    }
    // The entries in sensors stay valid while the form is open, because DisableControls has
    // stopped the scans that could delete them. The connection ends with the form, so the
    // reference to it does not outlive it.
    connect(form.ApplyButton, &QPushButton::clicked, &form, [this, &form, sensors] {
        CanNoReplyExpected = true;
        FEeprom->Send(new TCanShutUpCommand(true));
        DelayWithMessages(50);
        CanNoReplyExpected = true;
        FEeprom->Send(new TCanSwitchToPhysicalCommand(true));
        DelayWithMessages(50);
        FEeprom->EmptyQueue();
        std::vector<TCanAddressOperations::TLogicalAssignment> list;
        // Column 2 of a row holds the role, 3 the address and 4 the serial. The sensor is found by
        // its serial text, trimmed just as it was when it was put into the form.
        for (const auto &r : form.Rows()) {
            TCanAddressOperations::TLogicalAssignment a;
            for (TSensorEntry *e : sensors)
                if (TrimText(DeviceNumberField(e->WorkImage)) == r[4])
                    a.Sensor = e;
            a.LogicalAddress = AddressFromText(r[3]);
            a.Role = r[2] == "Master" ? 1 : 2;
            list.push_back(a);
        }
        // The form closes only when the assignment has succeeded; otherwise it stays open with its
        // entries for another try.
        auto &hook = CanAddressOperations().LogicalAddresses;
        if (hook && hook(*this, list))
            form.accept();
    });
    const int result = ExecSignalForm ? ExecSignalForm(form) : form.exec();
    // The images in the list no longer match the sensors after the assignment. With an empty list
    // the next scan takes each sensor for a new one and reads it again; RestoreControls starts the
    // timer for it if it was running before.
    if (result == QDialog::Accepted) {
        SensorListView->clear();
        FEntries.clear();
    }
    RestoreControls();
}
