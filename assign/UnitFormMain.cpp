/*
 * Runs the main window of a tool that reads a KELO analyzer, compares its stored sensor addresses
 * with the sensors found on the bus, and writes a corrected assignment back. QueryDialog holds the
 * analyzer and the list of found sensors; SyncAnalyzerToGrid copies counts and addresses into
 * Grid, whose answers UpdateActions turns into status and enabled buttons, while RefreshGrid draws
 * its cells. An action starts with Enter, which guards against re-entry and disables the buttons,
 * and ends with Leave. Detection is driven by timers and by cycle values passed in from the
 * function-area windows. A successful write or a change of addresses or door count is followed by
 * a new query, so that the form shows what the analyzer really holds.
 */
#include "UnitFormMain.h"

#include "UnitFormAnaQueryOptions.h"
#include "UnitFormKeloFAWinRingBuffer.h"
#include "UnitKeloAssignSwitches.h"
#include "Dialogs.h"
#include "TerminationSignals.h"
#include "IniFiles.h"
#include "UnitFormNorvLog.h"
#include "UnitKeloClLib.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Update.h"
#include "UnitNorvCAN.h"
#include "UnitNorvError.h"
#include "UnitNorvIni.h"
#include "UnitNorvLog.h"
#include "UnitNorvNumbers.h"
#include "UnitNorvSystem.h"
#include "ScreenFit.h"
#include "UnattendedRun.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

const std::string CrLf = "\r\n";
// The low byte holds 5 and the high byte 93, so the word is 93 * 256 + 5 = 23813. QueryAnalyzer
// refuses an analyzer when CompareVersionWords gives 0 for its version against this one.
constexpr uint16_t MinPlatformVersion = uint16_t(5 | (93 << 8));

// The position in this table is the number passed to Text(), so entries must keep their order and
// an insertion would shift the later texts. Several entries are fragments joined in code, which is
// why their leading and trailing blanks count. Entries 20 to 28 belong to 0 to 8 sensors at a
// door, and the grid headers start at entry 6.
const char *const DefaultTexts[95] = {
    "KELO system status unknown",
    "KELO Sensor assignments of KELO Analyzer are valid and matching assignment grid",
    "KELO Sensor assignment in progress",
    "New KELO Sensor assignments are not written to KELO Analyzer",
    " Door",
    " Doors",
    "Door #",
    "FA Addr.",
    "Sensor #",
    "Sensor Addr.",
    "Assigned",
    "Connected",
    "Element",
    "Amplitude",
    "KELO Sensor assignments of KELO Analyzer are valid.",
    "KELO Sensor assignments of KELO Analyzer are invalid.",
    "Complete new KELO Sensor assignments were made",
    "but not written to KELO Analyzer.",
    "Incomplete new KELO Sensor assignments were made.",
    "Exit KELO-Assign anyway ?",
    "Not In Use",
    "Narrow [1 Sensor]",
    "Wide [2 Sensors]",
    "Extra Wide [3 Sensors]",
    "Extra Wide [4 Sensors]",
    "Extra Wide [5 Sensors]",
    "Extra Wide [6 Sensors]",
    "Extra Wide [7 Sensors]",
    "Extra Wide [8 Sensors]",
    "Probably analyzer is connected to PC COM interface via 2-wire RS-485 bus or J1708 bus.",
    "Analyzer has to be connected via its RS-232 service interface.",
    "Q60S analyzer was found.",
    "KELO-Assign is applicable to KELO systems with Q60C(L) analyzer only.",
    "Q60C(L) firmware is based upon KELO Pelta version ",
    ".",
    "For KELO systems with Q60C(L) analyzer support of VKX installation mode comprising",
    "all function areas of analyzer starts with KELO Pelta version ",
    ".",
    "Not all sensors use same element count.",
    "KELO Sensor addresses are not unique.",
    "KELO Analyzer object not assigned.",
    "Invalid function area assignment found for KELO Sensor.",
    "Invalid function area number found for KELO Sensor.",
    "At least one KELO Sensor object not assigned.",
    "KELO Sensor count or KELO Function Area count is invalid.",
    "No KELO Sensors found.",
    "KELO Sensor assignment is not possible.",
    "",
    " KELO Sensor(s) connected:",
    "Count of connected KELO Sensors is not equal to",
    "configured KELO Analyzer sensor count (",
    ").",
    "Please note:",
    "KELO Sensor assignment is not possible,",
    "if KELO Analyzer door count is not changed",
    "to match count of connected KELO Sensors.",
    "Change configured KELO Analyzer door count to ",
    "to match count of connected KELO Sensors ?",
    "Please cover sensor ",
    " at door #",
    "Detection criterion: all signals ",
    " digits for at least ",
    " seconds",
    "Hold on...",
    "Ambigous Result",
    "Identified as ",
    "Communication Errors",
    "Sensor already assigned",
    "Detection successfully finished.",
    "Invalid CAN KELO Sensor address.",
    "Update of Q60 Firmware parameters is running.",
    "This action will last a few seconds.",
    "Please wait.",
    "Query KELO Analyzer anyway ?",
    "Query KELO system anyway ?",
    "Error occured on start of VKX installation mode.",
    "Error code: ",
    "Error occured on stop of VKX installation mode.",
    "Installation mode objects could not be created.",
    "KELO Sensor assignments of KELO Analyzer are valid.",
    "Do you want to write new KELO Sensor assignments",
    "from assignment grid to KELO Analyzer ?",
    ", firmware ",
    "",
    ", address ",
    "CAN KELO Sensor list object not valid.",
    "Different address types found for connected KELO Sensors.",
    "address ",
    "Logical addresses of KELO Sensors are not unique.",
    "KELO Sensor assignment not possible",
    "CAN KELO Sensor scan is running.",
    "CAN KELO Sensor not valid.",
    "if KELO Sensor addresses are not unique.",
    "Change KELO Sensor addresses as shown above ?",
    "KELO Sensor addresses are changed.",
};

// Indexed by door number minus 1, so door 1 takes the first colour. Both the door type boxes and
// the grid rows use it, which ties a row to its door by eye.
const QColor DoorColors[8] = {{255, 140, 140}, {255, 198, 140}, {255, 255, 140}, {140, 255, 140},
                              {140, 140, 255}, {202, 0, 202},   {192, 192, 192}, {128, 128, 128}};

// Draws the status picture for an index from 0 to 4: grey "?", red "!", yellow "...", blue "W" and
// green "OK". The index is used unchecked in both tables, so a new status needs an entry in each
// and a larger StatusBitmaps loop in the constructor.
QPixmap MakeStatusPicture(int Index)
{
    static const QColor colors[5] = {Qt::gray, QColor(220, 0, 0), QColor(230, 200, 0), QColor(0, 90, 220),
                                     QColor(0, 170, 0)};
    static const char *marks[5] = {"?", "!", "...", "W", "OK"};
    QPixmap p(32, 32);
    // A new QPixmap has undefined contents, so it is cleared before the disc is drawn; otherwise
    // the corners around the circle would show leftover pixels.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(colors[Index]);
    g.setPen(Qt::NoPen);
    g.drawEllipse(1, 1, 30, 30);
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(Index == 2 ? 14 : 13);
    g.setFont(f);
    g.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, marks[Index]);
    return p;
}

QString Q(const std::string &Text)
{
    return QString::fromStdString(Text);
}

// An erased name block reads as 0xFF bytes; it names nothing.
QString NameText(const std::string &Name)
{
    // The bytes are decoded as UTF-8, in which 0xFF is invalid and comes out as the replacement
    // character U+FFFD. That is why the loop tests for both characters; a name of blanks alone
    // also gives an empty result.
    const QString text = QString::fromStdString(Name);
    for (QChar c : text)
        if (c != QChar(0xFF) && c != QChar(0xFFFD) && c != QChar(' '))
            return text;
    return QString();
}

// Adds blanks up to Width and returns a longer text unchanged. With width 30, "Narrow [1 Sensor]"
// has 17 characters and gets 13 blanks, which lines up the table names behind the door types. The
// width counts bytes, so a translated text with multi-byte characters gets fewer blanks.
std::string PadTo(const std::string &Text, size_t Width)
{
    return Text.size() < Width ? Text + std::string(Width - Text.size(), ' ') : Text;
}

} // namespace

// The signal display: element names and bars of the shown sensor's newest values.
class TSignalDisplay : public QWidget {
public:
    explicit TSignalDisplay(TFormMain *Owner) : QWidget(Owner), owner_(Owner)
    {
        setObjectName("DrawGridSignalDisplay");
        // Two columns of 72 pixels with three 1-pixel lines give a width of 147, and 17 rows of 18
        // pixels plus 2 give a height of 308. The 17 rows are one header and up to 16 elements,
        // and paintEvent repeats the same numbers.
        setFixedSize(2 * 72 + 3, 17 * 18 + 2);
    }

protected:
    // Reads the form's state afresh at each paint and keeps no copy, so a changed sensor or value
    // needs just an update() call. Row r stands for element r, counted from 1 as in Values, while
    // the table's names and colours are counted from 0.
    void paintEvent(QPaintEvent *) override
    {
        QPainter g(this);
        const int rowH = 18, colW = 72;
        g.fillRect(rect(), palette().window());
        const int n = owner_->SensorCount;
        // ShownSensor is -1 after a reset or a stopped detection. The display then falls back to
        // sensor 1, so its element names can be seen before a detection starts.
        const int s = owner_->ShownSensor >= 1 && owner_->ShownSensor <= n ? owner_->ShownSensor : 1;
        const TKeloCycleTab *tab = s >= 1 && s <= 8 ? owner_->SensorTable[size_t(s)].get() : nullptr;
        const bool running = owner_->TimerSignalDisplay && owner_->TimerSignalDisplay->isActive();
        // One branch is a member and the other a temporary, so the result is a temporary copy
        // whose life the const reference extends to the end of the function.
        const std::string &tableName = s >= 1 && s <= 8 ? owner_->SensorTableName[size_t(s)] : std::string();
        const int fullScale = tableName.find("RNGE7") != std::string::npos ? 255 : 4095;
        for (int r = 0; r < 17; ++r) {
            for (int c = 0; c < 2; ++c) {
                const QRect cell(1 + c * (colW + 1), 1 + r * rowH, colW, rowH - 1);
                if (r == 0) {
                    g.fillRect(cell, palette().button());
                    g.setPen(palette().buttonText().color());
                    g.drawText(cell.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                               Q(owner_->Text(c == 0 ? 12 : 13)));
                    continue;
                }
                // Elements beyond the table's count leave their row blank. With 9 elements, rows 1
                // to 9 are filled and rows 10 to 16 stay empty.
                const bool has = tab && tab->ElemCount >= r;
                if (c == 0) {
                    g.fillRect(cell, palette().base());
                    if (has) {
                        g.setPen(palette().text().color());
                        g.drawText(cell.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                                   Q(tab->GetElemName(r - 1)));
                    }
                    continue;
                }
                // Bars are drawn only while the display timer runs, so values left over from an
                // earlier detection are not shown as current ones.
                if (!running || !has) {
                    g.fillRect(cell, palette().base());
                    continue;
                }
                g.fillRect(cell, palette().window());
                // Scales the value to the column width and cuts it at full scale. A value of 2048
                // on the 4095 scale gives 2048 * 72 / 4095 = 36 pixels, half the cell, and a value
                // above full scale stops at 72.
                const int width = int(std::min<int64_t>(int64_t(owner_->Values[size_t(r)]) * colW / fullScale, colW));
                // TColor keeps red in the low byte, green in the next and blue in the third, the
                // reverse of the usual RGB notation, so the bytes are taken apart one by one.
                const TColor col = tab->GetElemColor(r - 1);
                g.fillRect(QRect(cell.left(), cell.top() + 2, width, cell.height() - 4),
                           QColor(int(col & 0xFF), int((col >> 8) & 0xFF), int((col >> 16) & 0xFF)));
            }
        }
    }

private:
    TFormMain *owner_;
};

// Fills all the texts before a language file may overwrite some, so an entry missing from a
// translation keeps its English default. The count must match the size of DefaultTexts.
void FillKeloAssignTexts(TMsgs &Msgs)
{
    for (int i = 0; i < 95; ++i)
        SetMsg(Msgs, i, DefaultTexts[i]);
}

// Finds the switch that turns on expert mode: the ini file's entry if it can be used, otherwise
// the built-in word. A file that is absent or raises an error while being read leads to the
// built-in word too, so the program still starts.
std::string KeloAssignExpertWord(const std::string &IniFileName)
{
    std::string word;
    if (!IniFileName.empty() && std::filesystem::exists(IniFileName)) {
        try {
            TIniFile ini(IniFileName);
            word = ini.ReadString("Options", "ExpertSwitch", "");
        } catch (const std::exception &) {
            word.clear();
        }
    }
    // A word with blanks or a switch character could never be typed as one switch.
    if (word.empty() || word.find_first_of(" \t/-") != std::string::npos)
        word = "KORVAN";
    return word;
}

// The order of the steps matters. The default texts come before the first caption made with
// Text(), and the widgets must exist before LoadFormTexts translates them. ResetSystem runs last
// of the setup steps because it uses the labels, the grid, QueryDialog and the status pictures.
TFormMain::TFormMain(QWidget *Parent) : QWidget(Parent)
{
    setObjectName("FormMain");
    QApplication::setApplicationName("KELO-Assign");
    setWindowTitle("KELO-Assign");
    FillKeloAssignTexts(Msgs);

    // Switches.
    const TKeloAssignSwitches switches = TakeKeloAssignLine(KeloAssignExpertWord(GetIniFileName()), DataFolder);
    Expert = switches.Expert;
    Extended = switches.Extended;
    if (Extended) {
        const std::string title = ExeBaseName + " " + ExeProductVersion;
        setWindowTitle(Q(title));
        QApplication::setApplicationDisplayName(Q(title));
    }
    // A refused line starts nothing by itself; one of "-AUTO" is the caller's all the same, and
    // its run stops at the start. The query dialog then reads no file: it waits for a person.
    Refusals = switches.Refusals;
    AutoMode = switches.AutoMode || (!Refusals.empty() && switches.AskedUnattended);
    AutoParamsFile = Refusals.empty() ? switches.AutoParamsFile : std::string();
    // "-AUTO" runs without anyone at the screen until its automatic start is over: its boxes
    // go to the console and are answered by themselves.
    if (AutoMode) {
        UnattendedRun::Begin(ExeBaseName);
        Unattended = true;
    }
    // The callback captures this form, so the destructor has to clear it before the form is gone.
    if (KeloIni)
        KeloIni->OnSave = [this] { SaveSettings(); };

    // Status and analyzer.
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    auto *panelSystem = new QWidget(this);
    panelSystem->setObjectName("PanelSystem");
    panelSystem->setFixedHeight(201);
    auto *ps = new QVBoxLayout(panelSystem);
    ps->setContentsMargins(0, 0, 0, 0);
    auto *statusRow = new QHBoxLayout;
    ImageSystemStatus = new QLabel(panelSystem);
    ImageSystemStatus->setObjectName("ImageSystemStatus");
    ImageSystemStatus->setFixedSize(32, 32);
    LabelSystemStatus = new QLabel(Q(Text(0)), panelSystem);
    LabelSystemStatus->setObjectName("LabelSystemStatus");
    QFont bold16 = LabelSystemStatus->font();
    bold16.setBold(true);
    bold16.setPixelSize(16);
    LabelSystemStatus->setFont(bold16);
    statusRow->addWidget(ImageSystemStatus);
    statusRow->addWidget(LabelSystemStatus, 1);
    ps->addLayout(statusRow);
    auto *analyzerRow = new QHBoxLayout;
    auto *groupAnalyzer = new QGroupBox(" KELO Analyzer ", panelSystem);
    groupAnalyzer->setObjectName("GroupBoxAnalyzer");
    auto *ga = new QGridLayout(groupAnalyzer);
    LabelQ60ProdName = new QLabel(groupAnalyzer);
    LabelQ60DevNoStr = new QLabel(groupAnalyzer);
    LabelQ60AdaptFirmwName = new QLabel(groupAnalyzer);
    LabelQ60InherFirmwName = new QLabel(groupAnalyzer);
    const std::pair<const char *, QLabel *> rows[] = {{"Product Name:", LabelQ60ProdName},
                                                      {"Device Number:", LabelQ60DevNoStr},
                                                      {"Firmware name derived from file name(s):", LabelQ60AdaptFirmwName},
                                                      {"Inherent firmware name:", LabelQ60InherFirmwName}};
    const char *names[] = {"LabelQ60ProdName", "LabelQ60DevNoStr", "LabelQ60AdaptFirmwName", "LabelQ60InherFirmwName"};
    // The rows and names arrays run in parallel: entry i of both describes the same label, so a
    // new label has to be added to both and to the loop count.
    for (int i = 0; i < 4; ++i) {
        ga->addWidget(new QLabel(rows[i].first, groupAnalyzer), i, 0);
        rows[i].second->setObjectName(names[i]);
        ga->addWidget(rows[i].second, i, 1);
    }
    ga->setColumnStretch(1, 1);
    analyzerRow->addWidget(groupAnalyzer, 1);
    auto *applyButtons = new QVBoxLayout;
    BitBtnApplyNewSensorAssignment = new QPushButton(this);
    BitBtnApplyNewSensorAssignment->setObjectName("BitBtnApplyNewSensorAssignment");
    BitBtnExitWithoutSensorAssignment = new QPushButton(this);
    BitBtnExitWithoutSensorAssignment->setObjectName("BitBtnExitWithoutSensorAssignment");
    applyButtons->addWidget(BitBtnApplyNewSensorAssignment);
    applyButtons->addWidget(BitBtnExitWithoutSensorAssignment);
    applyButtons->addStretch();
    analyzerRow->addLayout(applyButtons);
    ps->addLayout(analyzerRow);
    auto *systemButtons = new QHBoxLayout;
    BitBtnQueryAnalyzer = new QPushButton(this);
    BitBtnQueryAnalyzer->setObjectName("BitBtnQueryAnalyzer");
    BitBtnSearchSensorsAndDoDefAssignment = new QPushButton(this);
    BitBtnSearchSensorsAndDoDefAssignment->setObjectName("BitBtnSearchSensorsAndDoDefAssignment");
    BitBtnQuerySystemAndDoDefAssignIfNeeded = new QPushButton(this);
    BitBtnQuerySystemAndDoDefAssignIfNeeded->setObjectName("BitBtnQuerySystemAndDoDefAssignIfNeeded");
    systemButtons->addWidget(BitBtnQueryAnalyzer);
    systemButtons->addWidget(BitBtnSearchSensorsAndDoDefAssignment);
    systemButtons->addWidget(BitBtnQuerySystemAndDoDefAssignIfNeeded, 1);
    ps->addLayout(systemButtons);
    root->addWidget(panelSystem);

    // Detection.
    auto *panelDetection = new QWidget(this);
    panelDetection->setObjectName("PanelDetection");
    panelDetection->setFixedHeight(105);
    auto *pd = new QHBoxLayout(panelDetection);
    pd->setContentsMargins(0, 0, 0, 0);
    BitBtnStartDetection = new QPushButton(panelDetection);
    BitBtnStartDetection->setObjectName("BitBtnStartDetection");
    BitBtnStopDetection = new QPushButton(panelDetection);
    BitBtnStopDetection->setObjectName("BitBtnStopDetection");
    for (QPushButton *b : {BitBtnStartDetection, BitBtnStopDetection})
        b->setFixedSize(110, 80);
    QFont bold24 = LabelSystemStatus->font();
    bold24.setPixelSize(24);
    LabelDetectionAction = new QLabel(panelDetection);
    LabelDetectionAction->setObjectName("LabelDetectionAction");
    LabelDetectionAction->setFont(bold24);
    LabelDetectionAction->setAlignment(Qt::AlignCenter);
    LabelDetectionAction->setWordWrap(true);
    // The prompt blinks: its place in the row stays while it is hidden.
    QSizePolicy keep = LabelDetectionAction->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    LabelDetectionAction->setSizePolicy(keep);
    PanelDetectionStatus = new QLabel(panelDetection);
    PanelDetectionStatus->setObjectName("PanelDetectionStatus");
    PanelDetectionStatus->setFont(bold24);
    PanelDetectionStatus->setAlignment(Qt::AlignCenter);
    // ShowDetectState signals the result through the palette's Window colour, and a QLabel paints
    // that colour only when it fills its own background.
    PanelDetectionStatus->setAutoFillBackground(true);
    PanelDetectionStatus->setFixedWidth(300);
    // "Sensor already assigned" and "Identified as ..." take two lines at this size.
    PanelDetectionStatus->setWordWrap(true);
    // Between the buttons: the detection's prompt and result, or, after an automatic run that
    // stopped, why it stopped (its box went to the console), until the user acts.
    DetectionMiddle = new QStackedWidget(panelDetection);
    auto *detecting = new QWidget(DetectionMiddle);
    auto *dm = new QHBoxLayout(detecting);
    dm->setContentsMargins(0, 0, 0, 0);
    dm->addWidget(LabelDetectionAction, 1);
    dm->addWidget(PanelDetectionStatus);
    // The order of the two pages counts: ShowAutoRunStopped selects page 0 for the detection and
    // page 1 for the reason of a stop.
    DetectionMiddle->addWidget(detecting);
    LabelAutoRunStopped = MakeAutoRunStoppedLabel(DetectionMiddle, "LabelAutoRunStopped");
    LabelAutoRunStopped->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    DetectionMiddle->addWidget(LabelAutoRunStopped);
    pd->addWidget(BitBtnStartDetection);
    pd->addWidget(DetectionMiddle, 1);
    pd->addWidget(BitBtnStopDetection);
    root->addWidget(panelDetection);

    // Configuration.
    auto *panelConfiguration = new QHBoxLayout;
    auto *panelDoors = new QWidget(this);
    panelDoors->setObjectName("PanelDoorConfiguration");
    auto *pdl = new QVBoxLayout(panelDoors);
    pdl->setContentsMargins(0, 0, 0, 0);
    RadioGroupDoorCount = new QGroupBox(" Door Count ", panelDoors);
    RadioGroupDoorCount->setObjectName("RadioGroupDoorCount");
    auto *rg = new QGridLayout(RadioGroupDoorCount);
    // Button k stands for k + 1 doors, laid out in two rows of four: k = 5 is "6 Doors" in the
    // second row, second column. ShowDoorConfiguration checks the button at DoorCount - 1.
    for (int k = 0; k < 8; ++k) {
        DoorCountItems[size_t(k)] =
            new QRadioButton(Q(k == 0 ? "1" + Text(4) : std::to_string(k + 1) + Text(5)), RadioGroupDoorCount);
        rg->addWidget(DoorCountItems[size_t(k)], k / 4, k % 4);
    }
    GroupBoxDoorTypeList = new QGroupBox(" Door Types and related KELO Element Combinations ", panelDoors);
    GroupBoxDoorTypeList->setObjectName("GroupBoxDoorTypeList");
    auto *dt = new QGridLayout(GroupBoxDoorTypeList);
    dt->setVerticalSpacing(2);
    for (int d = 1; d <= 8; ++d) {
        auto *label = new QLabel(Q("#" + std::to_string(d)), GroupBoxDoorTypeList);
        label->setObjectName(Q("LabelDoor" + std::to_string(d)));
        auto *box = new QComboBox(GroupBoxDoorTypeList);
        box->setObjectName(Q("ComboBoxDoorType" + std::to_string(d)));
        // Text 20 + n becomes item n, so the item index equals the number of sensors at the door.
        // ShowDoorConfiguration depends on this when it selects an item by the sensor count.
        for (int t = 20; t <= 28; ++t)
            box->addItem(Q(Text(t)));
        box->setMinimumWidth(280);
        ComboBoxDoorType[size_t(d)] = box;
        dt->addWidget(label, d - 1, 0);
        dt->addWidget(box, d - 1, 1);
    }
    pdl->addWidget(RadioGroupDoorCount);
    pdl->addWidget(GroupBoxDoorTypeList, 1);
    // Display only. A disabled panel greys its texts out, which a technician cannot read
    // on the door colours: it ignores the mouse and the keyboard instead.
    panelDoors->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget *w : panelDoors->findChildren<QWidget *>())
        w->setFocusPolicy(Qt::NoFocus);
    panelConfiguration->addWidget(panelDoors);

    GroupBoxSensorAssignments = new QGroupBox(" Sensor Assignments", this);
    GroupBoxSensorAssignments->setObjectName("GroupBoxSensorAssignments");
    auto *sa = new QVBoxLayout(GroupBoxSensorAssignments);
    // Row 0 of Grid.Cells holds the headers, which the table shows in its own header. The table
    // therefore has one row less, and grid row r appears as table row r - 1.
    StringGridAssignment = new QTableWidget(AssignGridRows - 1, AssignGridCols, GroupBoxSensorAssignments);
    StringGridAssignment->setObjectName("StringGridAssignment");
    StringGridAssignment->verticalHeader()->setVisible(false);
    StringGridAssignment->verticalHeader()->setDefaultSectionSize(19);
    StringGridAssignment->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridAssignment->setSelectionMode(QAbstractItemView::NoSelection);
    StringGridAssignment->setFocusPolicy(Qt::NoFocus);
    StringGridAssignment->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGridAssignment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGridAssignment->setMouseTracking(true);
    // Mouse events of an item view arrive at its viewport and not at the table, so the filter that
    // does the dragging has to be installed there.
    StringGridAssignment->viewport()->installEventFilter(this);
    const QFontMetrics fm(StringGridAssignment->font());
    int gridWidth = 4;
    for (int c = 0; c < AssignGridCols; ++c) {
        const std::string header = Text(6 + c);
        Grid.Cells[0][size_t(c)] = header;
        int w = fm.horizontalAdvance(Q(" " + header + " ")) + 8;
        // Columns 4 and 5 show device numbers of the form 00_00000, so a header shorter than such
        // a number must not make them too narrow. The extra pixels leave a margin.
        if (c == 4)
            w = std::max(w, fm.horizontalAdvance("00_00000") + 21);
        if (c == 5)
            w = std::max(w, fm.horizontalAdvance("00_00000") + 25);
        StringGridAssignment->setColumnWidth(c, w);
        gridWidth += w + 1;
    }
    gridWidth += 2 * StringGridAssignment->frameWidth();
    // Both scroll bars are switched off, so the fixed size must hold the header and all eight rows
    // of 19 pixels; a row outside it could not be reached.
    StringGridAssignment->setFixedSize(gridWidth, StringGridAssignment->horizontalHeader()->sizeHint().height() +
                                                      8 * 19 + 2 * StringGridAssignment->frameWidth() + 2);
    sa->addWidget(StringGridAssignment);
    BitBtnPrepareManualSensorAssignment = new QPushButton(GroupBoxSensorAssignments);
    BitBtnPrepareManualSensorAssignment->setObjectName("BitBtnPrepareManualSensorAssignment");
    sa->addWidget(BitBtnPrepareManualSensorAssignment);
    sa->addStretch();
    GroupBoxSensorAssignments->setFixedWidth(gridWidth + 16 + 8);
    panelConfiguration->addWidget(GroupBoxSensorAssignments);

    auto *panelSignal = new QVBoxLayout;
    LabelSenDevNoStrSignDisplay = new QLabel("00_00000", this);
    LabelSenDevNoStrSignDisplay->setObjectName("LabelSenDevNoStrSignDisplay");
    LabelSenDevNoStrSignDisplay->setFont(bold16);
    LabelSenDevNoStrSignDisplay->setAlignment(Qt::AlignCenter);
    DrawGridSignalDisplay = new TSignalDisplay(this);
    panelSignal->addWidget(LabelSenDevNoStrSignDisplay);
    panelSignal->addWidget(DrawGridSignalDisplay);
    panelSignal->addStretch();
    panelConfiguration->addLayout(panelSignal);
    root->addLayout(panelConfiguration, 1);

    // Actions.
    const auto makeAction = [this](const char *Caption, const char *Name) {
        auto *a = new QAction(Caption, this);
        a->setObjectName(Name);
        return a;
    };
    ActionQueryAnalyzer = makeAction("Query Analyzer", "ActionQueryAnalyzer");
    ActionQuerySystemAndDoDefAssignIfNeeded = makeAction("Query System and Do Default Assignment If Needed",
                                                         "ActionQuerySystemAndDoDefAssignIfNeeded");
    ActionSearchSensorsAndDoDefAssignment =
        makeAction("Search Sensors and Do Default Assignment", "ActionSearchSensorsAndDoDefAssignment");
    ActionPrepareManualSensorAssignment =
        makeAction("Prepare Manual Sensor Assignment", "ActionPrepareManualSensorAssignment");
    ActionStartDetection = makeAction("Start\nDetection", "ActionStartDetection");
    ActionStopDetection = makeAction("Stop\nDetection", "ActionStopDetection");
    ActionApplyNewSensorAssignment = makeAction("Apply New Sensor Assignment", "ActionApplyNewSensorAssignment");
    ActionExitWithoutSensorAssignment =
        makeAction("Exit Without Sensor Assignment", "ActionExitWithoutSensorAssignment");
    // Ties each action to its button. The rest of the code enables or disables only the action,
    // and the connections below carry the state over to the button.
    const std::pair<QAction *, QPushButton *> bind[] = {
        {ActionQueryAnalyzer, BitBtnQueryAnalyzer},
        {ActionQuerySystemAndDoDefAssignIfNeeded, BitBtnQuerySystemAndDoDefAssignIfNeeded},
        {ActionSearchSensorsAndDoDefAssignment, BitBtnSearchSensorsAndDoDefAssignment},
        {ActionPrepareManualSensorAssignment, BitBtnPrepareManualSensorAssignment},
        {ActionStartDetection, BitBtnStartDetection},
        {ActionStopDetection, BitBtnStopDetection},
        {ActionApplyNewSensorAssignment, BitBtnApplyNewSensorAssignment},
        {ActionExitWithoutSensorAssignment, BitBtnExitWithoutSensorAssignment}};
    for (const auto &[action, button] : bind) {
        button->setText(action->text());
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // The action's changed signal copies its enabled state to the button. The two pointers are
        // captured by value because the loop's bindings are gone once the loop moves on.
        connect(action, &QAction::changed, button, [a = action, b = button] { b->setEnabled(a->isEnabled()); });
    }
    connect(ActionQueryAnalyzer, &QAction::triggered, this, [this] { ActionQueryAnalyzerExecute(); });
    connect(ActionQuerySystemAndDoDefAssignIfNeeded, &QAction::triggered, this,
            [this] { ActionQuerySystemAndDoDefAssignIfNeededExecute(); });
    connect(ActionSearchSensorsAndDoDefAssignment, &QAction::triggered, this,
            [this] { ActionSearchSensorsAndDoDefAssignmentExecute(); });
    connect(ActionPrepareManualSensorAssignment, &QAction::triggered, this,
            [this] { ActionPrepareManualSensorAssignmentExecute(); });
    connect(ActionStartDetection, &QAction::triggered, this, [this] { ActionStartDetectionExecute(); });
    connect(ActionStopDetection, &QAction::triggered, this, [this] { ActionStopDetectionExecute(); });
    connect(ActionApplyNewSensorAssignment, &QAction::triggered, this,
            [this] { ActionApplyNewSensorAssignmentExecute(); });
    connect(ActionExitWithoutSensorAssignment, &QAction::triggered, this,
            [this] { ActionExitWithoutSensorAssignmentExecute(); });

    // The two buttons exist in either mode and are merely hidden without the expert switch, so
    // UpdateActions can set their state without asking which mode is on.
    if (Expert) {
        BitBtnQueryAnalyzer->setVisible(true);
        BitBtnSearchSensorsAndDoDefAssignment->setVisible(true);
    } else {
        BitBtnQueryAnalyzer->setVisible(false);
        BitBtnSearchSensorsAndDoDefAssignment->setVisible(false);
    }

    // Timers.
    const auto makeTimer = [this](int Ms, void (TFormMain::*Handler)()) {
        auto *t = new QTimer(this);
        t->setInterval(Ms);
        connect(t, &QTimer::timeout, this, [this, Handler] { (this->*Handler)(); });
        return t;
    };
    // The detection is evaluated four times a second, the prompt toggles every half second, and
    // the bars are redrawn twenty times a second.
    TimerDetectionRound = makeTimer(250, &TFormMain::TimerDetectionRoundTimer);
    TimerBlink = makeTimer(500, &TFormMain::TimerBlinkTimer);
    TimerSignalDisplay = makeTimer(50, &TFormMain::TimerSignalDisplayTimer);
    TimerAutoMode = makeTimer(100, &TFormMain::TimerAutoModeTimer);

    auto *log = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L), this);
    connect(log, &QShortcut::activated, this, [] {
        if (LogWindow)
            LogWindow->setVisible(!LogWindow->isVisible());
    });
    ShowLogWindow("Log window of " + QApplication::applicationDisplayName().toStdString());
    if (LogWindow)
        LogWindow->hide();
    // An automatic run's log is in its file as the run goes: a caller that stops the program
    // (its window kept for a person) finds the run's lines there, the last one saying how it
    // ended. So is that of a line the start refused, which a caller may stop as well.
    if (LogWindow && (AutoMode || !Refusals.empty()))
        LogWindow->WriteAsItGoes();
    if (KeloIni && KeloIni->IniFileRead)
        LogTextFile(GetIniFileName());
    if (KeloIni) {
        KeloIni->InterrogateICEF = false;
        KeloIni->InterrogateUDP = false;
    }

    // The language file replaces the captions, hints and the text table ("Msg" + n).
    TMsgs consts;
    LoadFormTexts(KeloIni ? KeloIni->ProgLanguageFile : std::string(), this, &consts, &Msgs);
    // The header cells were copied from the default texts while the table was built, so they are
    // copied again now that the language file may have changed them. RefreshGrid brings them into
    // the table.
    for (int c = 0; c < AssignGridCols; ++c)
        Grid.Cells[0][size_t(c)] = Text(6 + c);

    // The dialog loads Q60Desk's definition file; without it this program cannot assign.
    DefinitionFileLoss = "Without it the sensor types and the element combinations are not known: the analyzer's "
                         "sensors cannot be made, so KeloAssign can neither show nor change their assignment.";
    QueryDialog = new TFormAnaQueryOptions(this, false, true, AutoParamsFile, Extended);
    // Nor does it confirm itself with the analyzer of "-A" after a refused line.
    if (!Refusals.empty())
        QueryDialog->AutoStart = false;
    // QueryDialog calls back into this form when its sensor list is emptied, so the Connected
    // column does not go on showing sensors that are no longer listed.
    QueryDialog->ListCleared = [this] { ClearConnectedColumn(); };
    // A query the dialog ran by itself that failed ends the automatic start while the dialog stays
    // for a person: its end is written then, not once someone closes the dialog.
    QueryDialog->AutoQueryStopped = [this](const std::string &Why) { AutomaticRunStopped(Why); };
    // The pictures have to be ready before ResetSystem below, whose SetStatus reads them.
    for (int i = 0; i < 5; ++i)
        StatusBitmaps[size_t(i)] = MakeStatusPicture(i);

    // Limits that are none were refused with the line: these are taken.
    if (switches.LimitsGiven)
        Detection.ApplyLimitsText(switches.LimitsText);
    // Set after the limits text has been applied, so the hold time is 2 seconds whatever limits
    // were given. The prompt's tool tip shows this value.
    Detection.HoldSeconds = 2;

    ResetSystem();
    FirstActivation = true;
    // The classic size, grown to what the panels need in a larger desktop font, so that
    // they never overlap or run past the window's edge.
    const QSize need = minimumSizeHint();
    setFixedSize(std::max(1004, need.width()), std::max(678, need.height()));
    // Wherever the window manager puts it (a second start beside the first): whole on the screen.
    KeepFrameOnScreen(this);
}

TFormMain::~TFormMain()
{
    if (Unattended)
        UnattendedRun::End();
    // A window that ends without its close (the program stopped by a signal) does not leave
    // the analyzer streaming in its installation mode for nobody.
    if (DetectRunning)
        ActionStopDetectionExecute();
    TimerDetectionRound->stop();
    TimerSignalDisplay->stop();
    CloseFAWindows();
    // With AppTerminating set, ResetSystem clears the data and leaves the widgets alone, since the
    // window is being taken down. The earlier value is put back afterwards because the flag is
    // shared beyond this method.
    const bool closing = AppTerminating;
    AppTerminating = true;
    ResetSystem();
    AppTerminating = closing;
    if (QueryDialog) {
        // The callback captures this form, so it is removed before the dialog is closed and could
        // still call it.
        QueryDialog->ListCleared = nullptr;
        QueryDialog->close();
    }
    // Settings are written a last time, unless SaveSettings finds them already saved, and then the
    // callback is dropped, because KeloIni would otherwise keep a call into a destroyed form.
    if (KeloIni && KeloIni->OnSave) {
        SaveSettings();
        KeloIni->OnSave = nullptr;
    }
}

// Writes the settings once per run: Saved is set after the last write and makes later calls return
// at once. After an exception it stays false, so the next call tries again.
void TFormMain::SaveSettings()
{
    if (!KeloIni || KeloIni->Saved)
        return;
    try {
        TNorvIniFile ini(::GetIniFileName());
        // Only a language chosen in this run is written: one whose files are not here stays the user's.
        if (KeloIni->LanguageSupport && KeloIni->LanguageConfirmed)
            ini.WriteString("Language", "LanguageFileName", KeloIni->LanguageFileName);
        KeloIni->WriteSearchSettings(ini);
        KeloIni->Saved = true;
    } catch (const std::exception &e) {
        ShowErrorMsg(e.what());
    }
}

// Gives the analyzer held by the query dialog, or null when there is no dialog or it holds none.
// The methods of this form ask for it anew instead of storing the pointer, because a query can
// change what the dialog holds.
TKeloAnaCom *TFormMain::Analyzer() const
{
    return QueryDialog ? QueryDialog->Analyzer : nullptr;
}

// Opens an action. It returns false when the same action is already running, which can happen
// because dialogs and DelayWithMessages handle events in the middle of an action; the caller must
// then return without Leave. Guards are separate per action, so one action may call another, as
// applying calls writing. The buttons stay disabled until the caller sets them again.
bool TFormMain::Enter(int Guard)
{
    if (Busy[size_t(Guard)])
        return false;
    Busy[size_t(Guard)] = true;
    // The user acts: why the automatic run stopped has been read.
    if (!Unattended)
        ShowAutoRunStopped(std::string());
    DisableAll();
    return true;
}

// Frees the guard and nothing more. The buttons that Enter disabled are the caller's to restore,
// usually through UpdateActions just before.
void TFormMain::Leave(int Guard)
{
    Busy[size_t(Guard)] = false;
}

void TFormMain::DisableAll()
{
    for (QAction *a : {ActionQueryAnalyzer, ActionQuerySystemAndDoDefAssignIfNeeded,
                       ActionSearchSensorsAndDoDefAssignment, ActionPrepareManualSensorAssignment,
                       ActionStartDetection, ActionStopDetection, ActionApplyNewSensorAssignment,
                       ActionExitWithoutSensorAssignment})
        a->setEnabled(false);
    for (QPushButton *b : {BitBtnQueryAnalyzer, BitBtnQuerySystemAndDoDefAssignIfNeeded,
                           BitBtnSearchSensorsAndDoDefAssignment, BitBtnPrepareManualSensorAssignment,
                           BitBtnStartDetection, BitBtnStopDetection, BitBtnApplyNewSensorAssignment,
                           BitBtnExitWithoutSensorAssignment})
        b->setDefault(false);
}

// The keyboard focus moves only to a button that is visible and enabled, so the action has to be
// enabled first; for a hidden or disabled button the focus stays where it is.
void TFormMain::MakeDefault(QPushButton *Button)
{
    Button->setDefault(true);
    if (Button->isVisible() && Button->isEnabled())
        Button->setFocus();
}

// A text with Failed false is logged without a box. An empty text produces neither, even for a
// failure, so a caller that wants the user told must supply one.
void TFormMain::ReportError(bool Failed, const std::string &Prefix, const std::string &ErrorText)
{
    // The log first: a caller that stops the program at the box's line on the console finds
    // the log written.
    if (!ErrorText.empty())
        AddLogLine(Prefix + ErrorText);
    if (Failed && !ErrorText.empty())
        ShowErrorMsg(ErrorText);
}

// A text switches the middle of the detection panel to the stop message, and an empty one brings
// the detection page back. Enter passes an empty text when a person starts an action. The
// parameter hides the member function Text() in here.
void TFormMain::ShowAutoRunStopped(const std::string &Text)
{
    StoppedText = Text;
    LabelAutoRunStopped->setText(Q(Text));
    DetectionMiddle->setCurrentIndex(Text.empty() ? 0 : 1);
}

// Picture is an index from 0 to 4 into StatusBitmaps, and TextIndex a number in the text table.
// The two are chosen separately, so callers have to pass a pair that fits.
void TFormMain::SetStatus(int Picture, int TextIndex)
{
    StatusPicture = Picture;
    ImageSystemStatus->setPixmap(StatusBitmaps[size_t(Picture)]);
    LabelSystemStatus->setText(Q(Text(TextIndex)));
}

// Copies what Grid needs to know about the analyzer, so Grid can judge the assignment without
// access to it. Grid's answers are only as fresh as the last call, which is why methods call this
// before they ask. Without an analyzer the sensor list ends up empty.
void TFormMain::SyncAnalyzerToGrid()
{
    TKeloAnaCom *a = Analyzer();
    Grid.HasAnalyzer = a != nullptr;
    Grid.SensorCount = SensorCount;
    Grid.DoorCount = DoorCount;
    Grid.AnalyzerSensors.clear();
    if (!a)
        return;
    // Sensors are numbered from 1, and sensor i lands at position i - 1 of the list. One without
    // an object still gets its entry, with its address and an empty device number, so the
    // positions stay aligned.
    for (int i = 1; i <= SensorCount; ++i) {
        TAssignAnalyzerSensor s;
        s.ConfiguredAddress = a->GetSensorAddress(i);
        if (const TKeloSenQ60 *sen = a->GetSensor(i))
            s.DevNoText = Trim(sen->GetIdText());
        Grid.AnalyzerSensors.push_back(s);
    }
}

// Returns an empty text when there is no analyzer or no such sensor. The detection treats an empty
// text as matching no row, so a missing sensor does not count as already assigned.
std::string TFormMain::SensorDevNoText(int Sensor) const
{
    const TKeloAnaCom *a = Analyzer();
    const TKeloSenQ60 *sen = a ? a->GetSensor(Sensor) : nullptr;
    return sen ? Trim(sen->GetIdText()) : std::string();
}

// The state before a query: querying and leaving are possible, everything else needs data. It also
// serves when closing has failed with an exception.
void TFormMain::SetInitialActionStates()
{
    DisableAll();
    ActionQueryAnalyzer->setEnabled(true);
    ActionQuerySystemAndDoDefAssignIfNeeded->setEnabled(true);
    ActionExitWithoutSensorAssignment->setEnabled(true);
    if (Expert)
        MakeDefault(BitBtnQueryAnalyzer);
    else
        MakeDefault(BitBtnQuerySystemAndDoDefAssignIfNeeded);
}

// Derives buttons, status and default button from the flags and from Grid, after a fresh sync.
// Stop is disabled here in every case, so this must not be the last word while a detection runs;
// starting one sets its own states instead.
void TFormMain::UpdateActions()
{
    SyncAnalyzerToGrid();
    const bool any = Grid.AnyRowAssigned();
    const bool complete = Grid.AssignmentComplete();
    const bool valid = Grid.AnalyzerAssignmentValid();
    // Up to date means that the analyzer's addresses are valid, the grid is complete and both
    // agree. Applying is offered for a complete grid that fails this test.
    const bool upToDate = valid && complete && Grid.GridMatchesAnalyzer();
    ActionQueryAnalyzer->setEnabled(true);
    ActionQuerySystemAndDoDefAssignIfNeeded->setEnabled(true);
    ActionExitWithoutSensorAssignment->setEnabled(true);
    ActionSearchSensorsAndDoDefAssignment->setEnabled(SystemQueried);
    ActionPrepareManualSensorAssignment->setEnabled(AssignmentPossible && any);
    ActionStartDetection->setEnabled(AssignmentPossible && valid && DetectionAllowed);
    ActionStopDetection->setEnabled(false);
    ActionApplyNewSensorAssignment->setEnabled(complete && !upToDate);
    // Set by the search when the user agreed to new addresses or another door count. The follow-up
    // action is already queued, so the status shows "unknown" for this one update instead of "not
    // possible".
    if (ResetStatus) {
        SetStatus(0, 0);
        ResetStatus = false;
    } else if (!SystemQueried) {
        // The tests go from the most basic obstacle to the finished state. A valid analyzer with a
        // complete grid that differs from it passes the first three, is not up to date, and so
        // shows picture 3, "not written".
        SetStatus(0, 0);
    } else if (!AssignmentPossible) {
        SetStatus(1, 89);
    } else if (!valid) {
        SetStatus(2, 2);
    } else if (upToDate) {
        SetStatus(4, 1);
    } else if (complete) {
        SetStatus(3, 3);
    } else {
        SetStatus(2, 2);
    }
    for (QPushButton *b : {BitBtnQueryAnalyzer, BitBtnQuerySystemAndDoDefAssignIfNeeded,
                           BitBtnSearchSensorsAndDoDefAssignment, BitBtnStartDetection,
                           BitBtnApplyNewSensorAssignment})
        b->setDefault(false);
    if (Expert) {
        if (!SystemQueried || complete)
            MakeDefault(BitBtnQueryAnalyzer);
        else
            MakeDefault(BitBtnSearchSensorsAndDoDefAssignment);
    } else if (!SystemQueried || complete) {
        MakeDefault(BitBtnQuerySystemAndDoDefAssignIfNeeded);
    }
    // A later MakeDefault overrides an earlier one, which makes the order a ranking: applying
    // comes before starting a detection, and that before querying or searching.
    if (ActionStartDetection->isEnabled() && !ActionApplyNewSensorAssignment->isEnabled())
        MakeDefault(BitBtnStartDetection);
    if (ActionApplyNewSensorAssignment->isEnabled())
        MakeDefault(BitBtnApplyNewSensorAssignment);
    RefreshGrid();
}

// Rebuilds all the table's items from Grid.Cells. The table owns its items and deletes the old
// ones when new ones are set, so no pointer to an item may be kept across this call. Signals are
// blocked so that the rebuild is not taken for an edit.
void TFormMain::RefreshGrid()
{
    StringGridAssignment->blockSignals(true);
    for (int c = 0; c < AssignGridCols; ++c)
        StringGridAssignment->setHorizontalHeaderItem(c, new QTableWidgetItem(Q(Grid.Cells[0][size_t(c)])));
    for (int r = 1; r < AssignGridRows; ++r) {
        const int door = Grid.DoorOfRow(r);
        for (int c = 0; c < AssignGridCols; ++c) {
            const std::string &text = Grid.Cells[size_t(r)][size_t(c)];
            auto *item = new QTableWidgetItem(Q(text));
            // The row takes its door's colour in all columns except the last. Empty cells stay
            // plain, as do rows whose door lies beyond the current door count.
            if (door >= 1 && door <= DoorCount && !text.empty() && c < AssignGridCols - 1)
                item->setBackground(DoorColors[door - 1]);
            if (c == AssignColAddress && r <= SensorCount) {
                uint32_t node = 0;
                // Red marks an address in the grid that differs from the one stored in the
                // analyzer for this row, so the user sees what applying would change.
                if (HexTextToCanNodeId(text, node) && Grid.HasAnalyzer && node != Grid.ConfiguredAddress(r))
                    item->setForeground(Qt::red);
            }
            if (c == AssignColConnected && Grid.Connected[size_t(r)] && Grid.Connected[size_t(r)]->InUse == 0) {
                QFont f = StringGridAssignment->font();
                f.setItalic(true);
                item->setFont(f);
            }
            if (c == AssignColConnected && Grid.Connected[size_t(r)]) {
                const TKeloSenQ60AssignObject &o = *Grid.Connected[size_t(r)];
                std::string hint;
                // Serial and firmware appear only together. With both, the address is appended as
                // ", address ..."; without them the hint is just "address ...", and with no
                // address found either it stays empty.
                if (!o.Serial.empty() && !o.Firmware2.empty())
                    hint = o.Serial + Text(82) + o.Firmware2;
                if (o.FoundId != 0)
                    hint += hint.empty() ? Text(87) + CanNodeIdToHexText(o.FoundId)
                                         : Text(84) + CanNodeIdToHexText(o.FoundId);
                item->setToolTip(Q(hint));
            }
            StringGridAssignment->setItem(r - 1, c, item);
        }
    }
    StringGridAssignment->blockSignals(false);
    StringGridAssignment->viewport()->update();
}

void TFormMain::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    // The window can be shown again later, for instance after it was minimized, but the start
    // below belongs to the first time only.
    if (AppTerminating || !FirstActivation)
        return;
    FirstActivation = false;
    ResetSystem();
    SetInitialActionStates();
    if (!Refusals.empty()) {
        // Nothing begins by itself. Unattended the start named the refusals on the console
        // already: the run stops here and the window says why. By hand their box names them
        // (logged first, as every box of a start).
        if (Unattended) {
            Unattended = false;
            AutoRunFailed = true;
            AutomaticRunStopped(UnattendedRun::OneLine(Refusals), true);
            ShowAutoRunStopped("The automatic run stopped: " + StoppedWhy);
            UnattendedRun::End();
        } else {
            AddLogLine(Refusals);
            ShowErrorMsg(Refusals);
        }
        return;
    }
    std::string port;
    int address = 0, baud = 0, protocol = 0;
    // An analyzer named on the command line or automatic mode leads to a query by itself. It waits
    // for the timer, so the dialog opens from the event loop and not from inside this show event.
    if (GetAnalyzerOption(port, address, baud, protocol) || AutoMode)
        TimerAutoMode->start();
}

void TFormMain::TimerAutoModeTimer()
{
    // Stopped first, because the query opens a dialog with its own event loop, in which the timer
    // would fire again and start a second run.
    TimerAutoMode->stop();
    // A box of the start that the run gave up at ends it before anything is sent.
    if (!(Unattended && UnattendedRun::GaveUp())) {
        if (Expert)
            ActionQueryAnalyzerExecute();
        else
            ActionQuerySystemAndDoDefAssignIfNeededExecute();
    }
    // A start by hand with a named analyzer ends here; what follows is the reckoning of an
    // unattended run.
    if (!Unattended)
        return;
    // The automatic start is over: from now on the window is a person's. It did its job
    // when it read the analyzer and no box had to be answered by itself on the way.
    Unattended = false;
    const bool gaveUp = UnattendedRun::GaveUp();
    AutoRunFailed = gaveUp || !SystemQueried;
    if (AutoRunFailed) {
        // The box the run failed at, for whoever comes to the window (it went to the console).
        const std::string box = gaveUp ? UnattendedRun::LastFailure() : std::string();
        // AutomaticRunStopped keeps the first reason it was given. The window therefore shows
        // StoppedWhy, which may be the text the query dialog reported earlier and not the one
        // built here.
        AutomaticRunStopped(UnattendedRun::OneLine(box.empty() ? std::string("no KELO Analyzer was read.") : box));
        ShowAutoRunStopped("The automatic run stopped: " + StoppedWhy);
    } else {
        AddLogLine("Automatic run done: the KELO Analyzer and its KELO Sensors are read");
    }
    UnattendedRun::End();
    // Without a port or without its parameter file there is nothing the window could offer.
    // Closing by itself, the window has nobody at it: its last boxes (settings that cannot be
    // written) go on the console as the run's did.
    if (QueryDialog->AutoQueryCannotBegin)
        QTimer::singleShot(0, this, [this] {
            UnattendedRun::Begin(ExeBaseName);
            close();
        });
}

void TFormMain::AutomaticRunStopped(const std::string &Why, bool Told)
{
    // The first reason wins. The dialog may report a failed query while it is still open, and the
    // timer handler reports the end of the run again afterwards.
    if (!StoppedWhy.empty())
        return;
    StoppedWhy = Why;
    AddLogLine("Automatic run stopped: " + Why);
    // Told means the caller's text is on the console already. A run that gave up is not repeated
    // there either.
    if (!Told && !UnattendedRun::GaveUp())
        UnattendedRun::Say(Why);
}

int TFormMain::ExitCode() const
{
    // An automatic run stopped by a signal before it read its analyzer did not do its job.
    const bool stoppedEarly = AutoMode && TerminationSignals::Caught() != 0 && !SystemQueried;
    // Refused switches and a missed named analyzer give 1 in a run by hand as well. An assignment
    // left unwritten does not by itself change the code.
    return AutoRunFailed || stoppedEarly || !Refusals.empty() || (QueryDialog && QueryDialog->NamedAnalyzerMissed())
               ? 1
               : 0;
}

// ---- Door assignment -----------------------------------------------------------------

void TFormMain::ResetSystem()
{
    // Takes the form back to the state before a query and empties its data, tables and grid. It
    // also marks a detection as not running, but sends nothing to the analyzer, so a running
    // installation mode has to be stopped beforehand.
    UniqueText.clear();
    DoorCount = SensorCount = ElementsPerSensor = 0;
    RegistrySlot.fill(0);
    for (auto &n : SensorTableName)
        n.clear();
    for (auto &t : SensorTable)
        t.reset();
    SystemQueried = AssignmentPossible = false;
    WriteOK = AdaptCountOK = AdaptAddrOK = ApplyOK = DetectStarted = false;
    DetectionAllowed = true;
    ProposedDoorCount = 0;
    // -1 stands for no sensor, since sensors are numbered from 1.
    CurSensor = ShownSensor = -1;
    ShownSensorText.clear();
    DetectRunning = false;
    DetectIdle = true;
    State = 0;
    if (!AppTerminating) {
        SetStatus(0, 0);
        for (QRadioButton *b : DoorCountItems) {
            // An exclusive radio button cannot be unchecked by code while it is the chosen one of
            // its group, so exclusiveness is lifted for a moment to leave all eight unchecked.
            b->setAutoExclusive(false);
            b->setChecked(false);
            b->setAutoExclusive(true);
        }
        for (int d = 1; d <= 8; ++d) {
            QComboBox *box = ComboBoxDoorType[size_t(d)];
            box->setEnabled(false);
            box->setStyleSheet(QString());
            box->setCurrentIndex(0);
            // Item 0 is the one shown now, so its plain caption is restored in case a table name
            // was added to it. ShowDoorConfiguration rewrites the caption of whichever item it
            // selects.
            box->setItemText(0, Q(Text(20)));
        }
    }
    if (QueryDialog)
        QueryDialog->ClearSensorList();
    // SensorCount is 0 by now, so the sync that follows leaves Grid with an empty sensor list even
    // if an analyzer is still held.
    Grid.ClearRows();
    SyncAnalyzerToGrid();
    if (!AppTerminating) {
        RefreshGrid();
        DrawGridSignalDisplay->update();
    }
}

// Used by the button and at the start of a detection. Clearing the display also stops the three
// detection timers, so a caller that wants them running has to start them after this.
void TFormMain::PrepareManualAssignment()
{
    ClearDetectionDisplay();
    SyncAnalyzerToGrid();
    Grid.PrepareManualAssignment();
    RefreshGrid();
}

void TFormMain::DoDefaultAssignment()
{
    ClearDetectionDisplay();
    SyncAnalyzerToGrid();
    Grid.DoDefaultAssignment();
    RefreshGrid();
}

// Shows the frame used by most actions: Enter, the work inside try, ReportError, UpdateActions,
// Leave. An exception must not get past it, or the guard would stay set and this action could not
// be started again.
void TFormMain::ActionPrepareManualSensorAssignmentExecute()
{
    if (!Enter(bPrepare))
        return;
    std::string error;
    try {
        PrepareManualAssignment();
    } catch (const std::exception &e) {
        error = e.what();
    }
    ReportError(!error.empty(), "ActionPrepareManualSensorAssignment: ", error);
    if (error.empty())
        AddLogLine("Manual KELO Sensor assignment prepared");
    UpdateActions();
    Leave(bPrepare);
}

// Fills the door panel and the grid from the analyzer just read; the caller has checked that there
// is one. It returns false with a text if a count or a sensor does not fit. The sensor loop goes
// on after a failure, so the text is that of the last sensor that failed.
bool TFormMain::ShowDoorConfiguration(std::string &ErrorText)
{
    TKeloAnaCom *a = Analyzer();
    SensorCount = a->SensorCount;
    DoorCount = a->FACount;
    // Door buttons, colours and grid rows exist for eight at most, so counts outside 1 to 8 are
    // refused before anything is indexed with them.
    if (SensorCount < 1 || SensorCount > 8 || DoorCount < 1 || DoorCount > 8) {
        ErrorText = Text(44);
        return false;
    }
    DoorCountItems[size_t(DoorCount - 1)]->setChecked(true);
    int row = 1;
    for (int d = 1; d <= DoorCount; ++d) {
        const TKeloFA *fa = a->GetFunctionArea(d);
        const std::string name = fa ? fa->GetCycleTabName() : std::string();
        const int k = a->GetFASensorCount(d);
        QComboBox *box = ComboBoxDoorType[size_t(d)];
        box->setEnabled(true);
        box->setStyleSheet(QString("QComboBox { background-color: %1; }").arg(DoorColors[d - 1].name()));
        const int item = std::clamp(k, 0, 8);
        box->setItemText(item, Q(PadTo(Text(20 + item), 30) + " - " + name));
        box->setCurrentIndex(item);
        // Each door takes as many rows as it has sensors. With 1, 2 and 1 sensors, the doors start
        // at rows 1, 2 and 4.
        Grid.ShowDoor(row, d, a->GetFAAddress(d), k);
        row += k;
    }
    SyncAnalyzerToGrid();
    // A sensor that cannot be placed fails the query, whichever sensor it is: its
    // row would keep "???" and no assignment could be written for it.
    bool ok = true;
    for (int i = 1; i <= SensorCount; ++i) {
        const TKeloSenQ60 *sen = a->GetSensor(i);
        if (!sen) {
            ErrorText = Text(43);
            // Without the definition file no sensor object is made: the text says which file.
            if (DefinitionFileMissing)
                ErrorText += "\r\n\r\nThe definition file " + DefinitionFileNames(DataFolder + DefinitionBaseName) + ".";
            ok = false;
            continue;
        }
        const int f = sen->GetAreaNumber(1);
        const int e = sen->GetAreaElement(1);
        if (f < 1 || f > DoorCount) {
            ErrorText = Text(42);
            ok = false;
            continue;
        }
        int target = 0;
        // RowObject carries the function area in its upper 16 bits and the element in its lowest
        // byte. Area 2 with element 1 matches a row holding 0x00020001; the bits in between are
        // not compared.
        for (int r = 1; r <= SensorCount; ++r)
            if ((Grid.RowObject[size_t(r)] >> 16) == uint32_t(f) && (Grid.RowObject[size_t(r)] & 0xFF) == uint32_t(e & 0xFF))
                target = r;
        if (target == 0) {
            ErrorText = Text(41);
            ok = false;
            continue;
        }
        const std::string devNo = Trim(sen->GetIdText());
        Grid.Cells[size_t(target)][AssignColAddress] = AssignNodeText(a->GetSensorAddress(i));
        // The address is shown in any case, but a text that is not a CAN device number leaves the
        // Assigned cell empty instead of passing for a sensor.
        Grid.Cells[size_t(target)][AssignColAssigned] = IsCanDevNoText(devNo) ? devNo : std::string();
    }
    return ok;
}

// Makes a list of connected sensors out of the analyzer's own data. QueryAnalyzer uses it when the
// grid matches the analyzer, so the Connected column can be filled without a search on the bus.
void TFormMain::ListAnalyzerSensorsAsConnected()
{
    TKeloAnaCom *a = Analyzer();
    TKeloSenQ60CanDevNoList list;
    for (int i = 1; i <= SensorCount; ++i) {
        const TKeloSenQ60 *sen = a->GetSensor(i);
        if (!sen) {
            list.Add(std::string());
            continue;
        }
        auto o = std::make_unique<TKeloSenQ60AssignObject>();
        o->MarkUpdated();
        // Found and first address are both the one stored in the analyzer, as nothing was searched
        // that could give another.
        o->FoundId = a->GetSensorAddress(i);
        o->FirstId = o->FoundId;
        const std::string devNo = Trim(sen->GetIdText());
        uint32_t id = 0;
        TextToCanDevNo(devNo, id);
        o->OriginalId = id;
        o->InUse = 1;
        o->SetSerialText(sen->TypeName.str());
        o->SetFirmwareText(devNo);
        o->SetFirmwareText2(sen->FirmwareText.str());
        list.AddSensor(devNo, std::move(o));
    }
    list.Sort();
    // One invalid entry or an empty list is enough to leave the Connected column as it is; a
    // partly filled column would look like a search result.
    bool ok = list.Count() > 0;
    for (int i = 0; i < list.Count() && ok; ++i)
        ok = list.Sensor(i) && list.Sensor(i)->IsValid();
    if (ok)
        Grid.ShowConnected(list);
}

// Returns false only when the user chose to keep unwritten changes; a query that failed still
// returns true. Callers learn the result from SystemQueried and DialogOK. Question is the last
// line of the box and is used only with Ask.
bool TFormMain::QueryAnalyzer(bool Ask, const std::string &Question)
{
    DialogOK = false;
    SystemQueried = false;
    bool ok = false;
    std::string error;
    SyncAnalyzerToGrid();
    if (Ask && Grid.HasUnwrittenChanges()) {
        std::string text = Text(Grid.AnalyzerAssignmentValid() ? 14 : 15) + CrLf + CrLf;
        text += Grid.AssignmentComplete() ? Text(16) + CrLf + Text(17) : Text(18);
        text += CrLf + CrLf + Question;
        if (!AskYesNo(text)) {
            // The flag was cleared on entry, but the data read earlier is still there and goes on
            // being used, so it is set again.
            SystemQueried = true;
            return false;
        }
    }
    try {
        CloseFAWindows();
        // Old rows and tables go before the dialog opens, so nothing of an earlier analyzer can
        // mix with the new one, even if the dialog is cancelled.
        ResetSystem();
        DialogOK = QueryDialog->exec() == QDialog::Accepted;
        TKeloAnaCom *a = Analyzer();
        // Without an analyzer ok stays false and the tests are skipped. With one, the first that
        // fails sets its own text and ends the chain, so later ones can rely on the earlier: link,
        // run level, product, platform version, element counts.
        ok = a != nullptr;
        if (a) {
            LabelQ60ProdName->setText(Q(a->ProductName));
            LabelQ60DevNoStr->setText(Q(a->DeviceNumberText()));
            LabelQ60AdaptFirmwName->setText(NameText(a->AdaptedFirmwareName));
            LabelQ60InherFirmwName->setText(NameText(a->InherentFirmwareName));
            if (a->Port && a->Port->TwoWireBus) {
                error = Text(29) + CrLf + Text(30);
                ok = false;
            } else if (Unattended && (a->RunLevel == 2 || a->RunLevel == 3)) {
                // Below run level 4 the analyzer does not do its work until its power is
                // switched off and on: by hand the warning is read and the work goes on, but
                // nobody is here to switch it, and the sensors are not searched.
                error = RunLevelTooLowText(a->RunLevel);
                ok = false;
            } else if (!IsAnalyzerClassCOrCL(a->ProductName)) {
                error = Text(31) + CrLf + Text(32);
                ok = false;
            } else if (CompareVersionWords(a->PlatformVersion, MinPlatformVersion) == 0) {
                error = Text(33) + VersionWordToText(a->PlatformVersion) + Text(34) + CrLf + Text(35) + CrLf +
                        Text(36) + VersionWordToText(MinPlatformVersion) + Text(37);
                ok = false;
            } else {
                // The display and the detection work with one element count for the whole system,
                // so sensors with differing counts are refused.
                std::vector<int> counts;
                for (int i = 1; i <= a->SensorCount; ++i)
                    counts.push_back(a->GetSensorElementCount(i));
                int count = 0;
                if (!CommonSensorElementCount(counts, count)) {
                    error = Text(38);
                    ok = false;
                } else {
                    ElementsPerSensor = uint8_t(count);
                    ok = ShowDoorConfiguration(error);
                }
            }
            if (ok) {
                SyncAnalyzerToGrid();
                // When the grid already agrees with the analyzer, the assignment counts as
                // possible without a search. Otherwise a search has to establish that first.
                if (Grid.GridMatchesAnalyzer()) {
                    ListAnalyzerSensorsAsConnected();
                    AssignmentPossible = true;
                }
            }
        }
    } catch (const std::exception &e) {
        error = e.what();
        ok = false;
    }
    // The analyzer just read and not taken is not worked with: what its query switched is put
    // back (one read before may have been restarted since, onto its own link).
    if (!ok && DialogOK) {
        const std::string putBack = QueryDialog->PutBackSwitchedLinkText();
        if (!putBack.empty())
            error += (error.empty() ? std::string() : CrLf) + putBack;
    }
    SystemQueried = ok;
    if (!error.empty())
        AddLogLine("ActionQueryAnalyzerExecute: " + error);
    if (!SystemQueried && !error.empty())
        ShowErrorMsg(error);
    if (SystemQueried) {
        // The order matters: BuildSensorTables looks up the doors through the registry slots set
        // just before it.
        MapDoorsToRegistry();
        BuildSensorTables();
        DrawGridSignalDisplay->update();
    } else {
        // A refused analyzer may have filled part of the grid before the failing test, so
        // everything is emptied again.
        ResetSystem();
    }
    SyncAnalyzerToGrid();
    RefreshGrid();
    return true;
}

void TFormMain::ActionQueryAnalyzerExecute()
{
    if (!Enter(bQueryAnalyzer))
        return;
    // QueryAnalyzer reports the failures it catches itself; this try block is for an exception
    // that leaves it, so that the guard is still freed.
    try {
        QueryAnalyzer(true, Text(73));
    } catch (const std::exception &e) {
        ReportError(true, "ActionQueryAnalyzerExecute: ", e.what());
    }
    UpdateActions();
    Leave(bQueryAnalyzer);
}

void TFormMain::ActionQuerySystemAndDoDefAssignIfNeededExecute()
{
    if (!Enter(bQuerySystem))
        return;
    std::string error;
    try {
        const bool proceed = QueryAnalyzer(true, Text(74));
        if (proceed && DialogOK && SystemQueried) {
            // Tells QueryAgainAfterChange to continue with this whole action, should the search
            // lead to new addresses or a new door count.
            ViaQuerySystem = true;
            // SearchSensorsAndAssign has logged and shown this text itself, so it is not passed on
            // to ReportError below.
            std::string searchError;
            SearchSensorsAndAssign(searchError);
            SyncAnalyzerToGrid();
            // Only a search that made the assignment possible may lead to a write: rows left
            // from the query can look complete while the sensors found disagree.
            if (AssignmentPossible && Grid.AssignmentComplete() && !Grid.AssignmentUpToDate()) {
                std::string addrError;
                // Three steps build on each other: set the addresses in the analyzer object, write
                // them to the device, then read the device again. The last runs without a question
                // and with the dialog starting by itself.
                if (SetAnalyzerSensorAddresses(addrError)) {
                    ActionWriteQ60FirmwParamsExecute();
                    if (WriteOK) {
                        QueryDialog->AutoStart = true;
                        QueryAnalyzer(false, std::string());
                    }
                } else if (!addrError.empty()) {
                    AddLogLine("ActionQuerySystemAndDoDefAssignIfNeeded: " + addrError);
                }
            }
        }
    } catch (const std::exception &e) {
        error = e.what();
    }
    ReportError(!error.empty(), "ActionQuerySystemAndDoDefAssignIfNeeded: ", error);
    // UpdateActions disables Stop, which must stay available if a detection is running at this
    // point.
    if (!DetectRunning)
        UpdateActions();
    Leave(bQuerySystem);
}

// ---- Sensor search and addressing ------------------------------------------------------

void TFormMain::ClearConnectedColumn()
{
    // Reached through QueryDialog's ListCleared. The detection display and its timers go too,
    // because a detection looks up its result in the Connected column.
    ClearDetectionDisplay();
    Grid.ClearConnected();
    if (!AppTerminating)
        RefreshGrid();
}

// Checks that the found sensors can be worked with. An empty list passes here and is dealt with by
// the caller. Equal addresses pass as well, but are noted in DuplicateAddresses, because the user
// can be offered to change them.
bool TFormMain::CheckConnectedList(std::string &ErrorText)
{
    ErrorText = "Unclassified Error";
    bool duplicates = false;
    const TKeloSenQ60CanDevNoList &list = QueryDialog->SensorList;
    bool ok = true;
    bool missing = false;
    if (list.Count() > 0 && list.Sensor(0)) {
        for (int i = 0; i < list.Count() && ok; ++i) {
            const TKeloSenQ60AssignObject *o = list.Sensor(i);
            if (!o) {
                ok = false;
                missing = true;
            } else if (!o->IsValid()) {
                ok = false;
            }
        }
    } else if (list.Count() > 0) {
        ok = false;
        missing = true;
    }
    if (ok) {
        for (int i = 1; i < list.Count(); ++i) {
            // The entries cannot be null here, since ok means that the loop above looked at all of
            // them. Addresses outside 1 to 31 are left out of the comparison; with 3, 5 and 3 the
            // third entry meets the first and sets duplicates.
            const uint32_t id = list.Sensor(i)->FoundId;
            if (id < 1 || id > 31)
                continue;
            for (int j = 0; j < i; ++j)
                if (list.Sensor(j)->FoundId == id)
                    duplicates = true;
        }
        ErrorText.clear();
    } else {
        ErrorText = Text(missing ? 85 : 91);
    }
    DuplicateAddresses = ok && duplicates;
    return ok;
}

bool TFormMain::AskMakeAddresses()
{
    const TKeloSenQ60CanDevNoList &list = QueryDialog->SensorList;
    if (list.Count() == 0)
        return false;
    // Proposes new addresses before the question is put together, so AssignmentText can show them
    // to the user. The returned text is kept for the log of ActionAdaptSenAddrsExecute, which
    // makes the change.
    UniqueText = QueryDialog->MakeAddressesUnique(0, false);
    std::string text = Text(47) + std::to_string(list.Count()) + Text(48) + CrLf + CrLf + QueryDialog->AssignmentText();
    text += CrLf + CrLf + Text(39);
    text += CrLf + CrLf + Text(52) + CrLf + Text(53) + CrLf + Text(92);
    text += CrLf + CrLf + Text(93);
    return AskYesNo(text);
}

// Returns true only if as many sensors were found as the analyzer is set up for. Otherwise it
// looks for a door count that would fit and asks about it. Even a yes returns false, because the
// assignment has to wait until the new count is written and read back. It shows its own boxes and
// leaves ErrorText alone.
bool TFormMain::CheckSensorCount(std::string &ErrorText)
{
    (void)ErrorText;
    const TKeloSenQ60CanDevNoList &list = QueryDialog->SensorList;
    const int n = list.Count();
    std::string text = Text(47) + std::to_string(n) + Text(48) + CrLf;
    for (int i = 0; i < n; ++i)
        text += CrLf + list.Get(i);
    if (n == SensorCount)
        return true;
    text += CrLf + CrLf + Text(49) + CrLf + Text(50) + std::to_string(SensorCount) + Text(51);
    TKeloAnaCom *a = Analyzer();
    int found = 0;
    // Tries door counts upwards until SumAreaCounts gives exactly n sensors. If the first doors
    // held 1, 2 and 1 sensors, the sums would be 1, 3 and 4: three found sensors lead to a door
    // count of 2, while two fit none and end in the error box.
    for (int d = 1; a; ++d) {
        uint8_t sensors = 0;
        uint16_t elements = 0;
        if (!a->SumAreaCounts(d, sensors, elements))
            break;
        if (sensors == n) {
            found = d;
            break;
        }
    }
    if (found > 0) {
        text += CrLf + CrLf + Text(52) + CrLf + Text(53) + CrLf + Text(54) + CrLf + Text(55);
        text += CrLf + CrLf + Text(56) + std::to_string(found) + CrLf + Text(57);
        CountAgreed = AskYesNo(text);
        ProposedDoorCount = found;
    } else {
        text += CrLf + CrLf + Text(46);
        ShowErrorMsg(text);
    }
    return false;
}

// Searches the bus and decides whether an assignment can be made. If so, the default assignment
// goes into the grid unless it is up to date. Otherwise the user may have agreed to new addresses
// or another door count, which is then carried out by an action of its own. Errors are logged and
// shown here.
void TFormMain::SearchSensorsAndAssign(std::string &ErrorText)
{
    AssignmentPossible = false;
    ProposedDoorCount = 0;
    AddrAgreed = CountAgreed = false;
    ErrorText.clear();
    bool ok = false;
    bool excepted = false;
    try {
        ShowProcessWindow(QApplication::applicationDisplayName().toStdString(), Text(90), false);
        UpdateProcessWindow(Text(71), Text(72));
        ok = QueryDialog->SearchSensors();
        if (ok)
            ok = CheckConnectedList(ErrorText);
        if (ok && QueryDialog->SensorList.Count() == 0) {
            ErrorText = Text(45) + CrLf + CrLf + Text(46);
            ok = false;
        } else if (ok) {
            ok = !DuplicateAddresses;
            if (DuplicateAddresses) {
                // The process window is closed before a question is asked, here and before the
                // sensor count is checked, so it does not stand beside the box.
                CloseProcessWindow();
                AddrAgreed = AskMakeAddresses();
            }
        }
        if (ok) {
            CloseProcessWindow();
            ok = CheckSensorCount(ErrorText);
        }
    } catch (const std::exception &e) {
        ErrorText = e.what();
        excepted = true;
    }
    if (!excepted)
        AssignmentPossible = ok;
    // The found sensors are shown even after a failure, so the user can see what is connected. The
    // marking comes after the sync, because it compares with the analyzer's current sensors.
    Grid.ShowConnected(QueryDialog->SensorList);
    SyncAnalyzerToGrid();
    Grid.MarkAssignedConnected();
    RefreshGrid();
    if (!AssignmentPossible) {
        AddLogLine("KELO Sensor assignment not possible");
        if (!ErrorText.empty())
            AddLogLine("ActionSearchSensorsAndDoDefAssignment: " + ErrorText);
        if (!ErrorText.empty())
            ShowErrorMsg(ErrorText);
        CloseProcessWindow();
    }
    if (AssignmentPossible) {
        if (Grid.AssignmentUpToDate()) {
            AddLogLine("Default KELO Sensor assignment not necessary");
        } else {
            DoDefaultAssignment();
            AddLogLine("Default KELO Sensor assignment done");
        }
    } else if (AddrAgreed) {
        ResetStatus = true;
        // Queued and not called, so the adaptation runs from the event loop as an action of its
        // own instead of inside the search that found the need for it.
        QMetaObject::invokeMethod(this, [this] { ActionAdaptSenAddrsExecute(); }, Qt::QueuedConnection);
    } else if (CountAgreed) {
        ResetStatus = true;
        QMetaObject::invokeMethod(this, [this] { ActionAdaptQ60SenCntExecute(); }, Qt::QueuedConnection);
    }
}

void TFormMain::ActionSearchSensorsAndDoDefAssignmentExecute()
{
    if (!Enter(bSearch))
        return;
    // A search by its own button is followed, after a change of addresses or door count, by a
    // plain reading of the analyzer and not by the whole one-button flow.
    ViaQuerySystem = false;
    std::string error;
    SearchSensorsAndAssign(error);
    UpdateActions();
    Leave(bSearch);
}

void TFormMain::ActionAdaptSenAddrsExecute()
{
    if (!Enter(bAdaptAddr))
        return;
    AdaptAddrOK = false;
    std::string error;
    bool ok = false;
    try {
        AddLogLine(UniqueText);
        AddLogLine("Setting of KELO Sensor addresses");
        ShowProcessWindow(QApplication::applicationDisplayName().toStdString(), Text(94), false);
        UpdateProcessWindow(Text(71), Text(72));
        AddLogLine(QueryDialog->AssignmentText());
        // Sends the addresses that AskMakeAddresses proposed and the user accepted. A plain false
        // brings no text with it, so ReportError then writes nothing; only an exception supplies
        // one.
        ok = QueryDialog->ChangeSensorAddresses();
        if (ok)
            QueryAgainAfterChange();
    } catch (const std::exception &e) {
        error = e.what();
        ok = false;
    }
    AdaptAddrOK = ok;
    ReportError(!ok, "ActionAdaptSenAddrs: ", error);
    CloseProcessWindow();
    UpdateActions();
    Leave(bAdaptAddr);
}

// A change of addresses or door count is followed by a new query: the one-button
// flow goes on through its own action, a single query just reads the analyzer again.
void TFormMain::QueryAgainAfterChange()
{
    // Lets the dialog begin by itself, as the user has already agreed to the change and should not
    // have to confirm the same analyzer again.
    QueryDialog->AutoStart = true;
    if (ViaQuerySystem)
        QMetaObject::invokeMethod(this, [this] { ActionQuerySystemAndDoDefAssignIfNeededExecute(); },
                                  Qt::QueuedConnection);
    else
        QueryAnalyzer(false, std::string());
}

void TFormMain::ActionAdaptQ60SenCntExecute()
{
    if (!Enter(bAdaptCount))
        return;
    AdaptCountOK = false;
    std::string error;
    bool ok = false;
    try {
        ok = SetAnalyzerDoorCount(error);
        // The new count is so far only in the analyzer object. It is read back after a successful
        // write only; AdaptCountOK speaks of the setting, while the write reports its own failure
        // and leaves WriteOK false.
        if (ok) {
            ActionWriteQ60FirmwParamsExecute();
            if (WriteOK)
                QueryAgainAfterChange();
        }
    } catch (const std::exception &e) {
        error = e.what();
        ok = false;
    }
    AdaptCountOK = ok;
    ReportError(!ok, "ActionAdaptQ60SenCnt: ", error);
    UpdateActions();
    Leave(bAdaptCount);
}

// ---- Signal display and function-area windows ----------------------------------------

void TFormMain::MapDoorsToRegistry()
{
    RegistrySlot.fill(0);
    // Doors take the registry from the top down: door 1 gets slot 31 and door 8 slot 24. Doors not
    // in use keep slot 0.
    for (int d = 1; d <= std::min<int>(8, DoorCount); ++d)
        RegistrySlot[size_t(d)] = 32 - d;
}

// Prepares for each sensor the table of its elements, used for names, colours and the element
// count, and the name of its area's cycle table. All eight places are emptied first, so a smaller
// system leaves nothing behind from a larger one.
void TFormMain::BuildSensorTables()
{
    TKeloAnaCom *a = Analyzer();
    for (int s = 1; s <= 8; ++s) {
        SensorTable[size_t(s)].reset();
        SensorTableName[size_t(s)].clear();
    }
    if (!a)
        return;
    for (int s = 1; s <= SensorCount && s <= 8; ++s) {
        const TKeloSenQ60 *sen = a->GetSensor(s);
        if (!sen)
            continue;
        const int f = sen->GetAreaNumber(1);
        if (f < 1 || f > 8)
            continue;
        const int slot = RegistrySlot[size_t(f)];
        // The registry is asked first and the analyzer second. If neither knows the area, the
        // table name stays empty, which the display and the detection treat as the ordinary range.
        const TKeloFA *fa = slot >= 0 && slot < FARegistrySize ? FARegistry[slot] : nullptr;
        if (!fa)
            fa = a->GetFunctionArea(f);
        SensorTableName[size_t(s)] = fa ? fa->GetCycleTabName() : std::string();
        SensorTable[size_t(s)] = std::make_unique<TKeloCycleTab>();
        a->BuildSensorCycleTable(sen, SensorTable[size_t(s)].get());
    }
}

// Opens one receiving window per door, whose callback brings the cycle values to OnCycleValue. It
// returns false at the first door without a Q60 area and leaves the windows opened so far to the
// caller, who closes them.
bool TFormMain::OpenFAWindows()
{
    CloseFAWindows();
    TKeloAnaCom *a = Analyzer();
    if (!a)
        return false;
    for (int d = 1; d <= std::min<int>(8, DoorCount); ++d) {
        // The area of door d, as the query put it into the registry.
        auto *fa = dynamic_cast<TKeloFAQ60 *>(a->GetFunctionArea(d));
        if (!fa)
            return false;
        auto win = std::make_unique<TFormKeloFAWinRingBuffer>(
            false, 0, 0, 0, 0,
            [this](uint16_t Value, uint16_t ElementIndex, uint16_t Position, uint8_t SensorNumber,
                   uint8_t ElementNumber, uint8_t AreaElement, uint8_t FANumber) {
                OnCycleValue(Value, ElementIndex, Position, SensorNumber, ElementNumber, AreaElement, FANumber);
            },
            fa);
        // The area gets a plain pointer, while FAWindows owns the window and decides how long it
        // lives.
        fa->Window = win.get();
        FAWindows.push_back(std::move(win));
    }
    return true;
}

void TFormMain::CloseFAWindows()
{
    // Each window is closed before clear() destroys it, so it can end its reception while it still
    // exists.
    for (auto &w : FAWindows)
        if (w)
            w->CloseWindow();
    FAWindows.clear();
}

void TFormMain::OnCycleValue(uint16_t Value, uint16_t, uint16_t Position, uint8_t SensorNumber, uint8_t, uint8_t,
                             uint8_t)
{
    // Values of all sensors feed the detection, since the covered one is not known in advance.
    // Just the shown sensor's values are kept for the bars, in Values[Position] with positions
    // from 1, and only within its element count.
    Detection.Accumulate(Value, SensorNumber, Position);
    if (SensorNumber == ShownSensor && ShownSensor >= 1 && ShownSensor <= 8 && Position >= 1 &&
        SensorTable[size_t(ShownSensor)] && Position <= SensorTable[size_t(ShownSensor)]->ElemCount &&
        Position <= 256)
        Values[Position] = Value;
}

void TFormMain::TimerSignalDisplayTimer()
{
    DrawGridSignalDisplay->update();
}

// ---- Detection by covering sensors ---------------------------------------------------

void TFormMain::ClearDetectionDisplay()
{
    // The widgets may be on their way out while the program ends, so neither they nor the timers
    // are touched then.
    if (AppTerminating)
        return;
    QPalette p = LabelDetectionAction->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    LabelDetectionAction->setPalette(p);
    LabelDetectionAction->clear();
    PanelDetectionStatus->setPalette(palette());
    PanelDetectionStatus->clear();
    LabelSenDevNoStrSignDisplay->clear();
    TimerDetectionRound->stop();
    TimerBlink->stop();
    TimerSignalDisplay->stop();
}

void TFormMain::ActionStartDetectionExecute()
{
    if (!Enter(bStart))
        return;
    DetectStarted = false;
    std::string error;
    try {
        // The windows open and start receiving before the analyzer is told to send, so the first
        // values already find a receiver.
        if (OpenFAWindows()) {
            for (auto &w : FAWindows)
                w->StartReceiving();
            int code = 0;
            DetectStarted = QueryDialog->StartInstallationMode(code);
            if (!DetectStarted)
                error = Text(75) + "\n\r" + Text(76) + ErrorCodeToHex(uint32_t(code));
        } else {
            error = Text(78);
        }
        // If the analyzer did not start, nothing will arrive, and the windows opened for it are
        // closed again.
        if (!DetectStarted)
            CloseFAWindows();
    } catch (const std::exception &e) {
        DetectStarted = false;
        CloseFAWindows();
        error = e.what();
    }
    ReportError(!DetectStarted, "ActionStartDetection: ", error);
    if (DetectStarted) {
        // Old values are wiped so the bars start from zero. The display timer is started after
        // StartDetectionRun, because that prepares the assignment and thereby stops all the
        // detection timers.
        Values.fill(0);
        StartDetectionRun();
        TimerSignalDisplay->start();
    } else {
        // After a failed start the data read before is dropped, and the buttons below leave only a
        // new query or the exit.
        ResetSystem();
    }
    // UpdateActions is not used here because it would disable Stop. While a detection runs, Stop
    // is the only action left enabled, so the assignment cannot be changed under it.
    DisableAll();
    ActionQueryAnalyzer->setEnabled(!DetectStarted);
    ActionStopDetection->setEnabled(DetectStarted);
    ActionExitWithoutSensorAssignment->setEnabled(!DetectStarted);
    SetStatus(2, 2);
    MakeDefault(DetectStarted ? BitBtnStopDetection : BitBtnQueryAnalyzer);
    Leave(bStart);
}

void TFormMain::StartDetectionRun()
{
    Detection.Start(SensorCount);
    PrepareManualAssignment();
    CurSensor = 1;
    Prompt();
    DetectIdle = false;
    DetectRunning = true;
}

// Asks for the sensor of position CurSensor to be covered and gets the detection ready for it. It
// runs once per position, from StartDetectionRun and then after each identified sensor.
void TFormMain::Prompt()
{
    TKeloAnaCom *a = Analyzer();
    const int door = a ? a->DoorOfSensor(CurSensor) : 0;
    const std::string &tableName = CurSensor >= 1 && CurSensor <= 8 ? SensorTableName[size_t(CurSensor)] : std::string();
    // The RNGE7 tables turn the criterion round: covering is recognised by signals below LowLimit
    // instead of above HighLimit. The tool tip states whichever of the two applies.
    Detection.Rnge7 = tableName.find("RNGE7") != std::string::npos;
    bool nine = SensorCount > 0;
    // Stays true only if all sensors have nine elements; a single other count clears it for the
    // whole system.
    for (int s = 1; s <= SensorCount && a; ++s)
        nine = nine && a->GetSensorElementCount(s) == 9;
    Detection.NineElements = nine;
    const std::string criterion =
        Detection.Rnge7 ? "< " + std::to_string(Detection.LowLimit) : "> " + std::to_string(Detection.HighLimit);
    ShownSensor = CurSensor;
    ShownSensorText = SensorDevNoText(CurSensor);
    LabelDetectionAction->setText(Q(Text(58) + Grid.Cells[size_t(std::clamp(CurSensor, 0, 8))][AssignColPosition] +
                                    Text(59) + std::to_string(door) + Text(83)));
    LabelDetectionAction->setVisible(true);
    PanelDetectionStatus->setPalette(palette());
    PanelDetectionStatus->clear();
    PanelDetectionStatus->setToolTip(Q(Text(60) + criterion + Text(61) + std::to_string(Detection.HoldSeconds) +
                                       Text(62)));
    LabelSenDevNoStrSignDisplay->setText(Q(ShownSensorText));
    // The identification of the position before is forgotten, so its text cannot be assigned to
    // this one.
    State = 0;
    IdText.clear();
    IdAddrText.clear();
    Detection.NextPosition();
    TimerDetectionRound->start();
    TimerBlink->start();
}

// Shows a state in the coloured panel. It is called on a change of state only, so the pauses in it
// happen once per result and not on each tick.
void TFormMain::ShowDetectState(const TDetectTickResult &R)
{
    const auto panel = [this](const QColor &Color, const std::string &Text) {
        QPalette p = palette();
        p.setColor(QPalette::Window, Color);
        PanelDetectionStatus->setPalette(p);
        PanelDetectionStatus->setText(Q(Text));
    };
    switch (R.State) {
    case dsCommError:
        panel(Qt::red, Text(66));
        break;
    case dsAlready:
        panel(Qt::magenta, Text(67));
        // The sleep blocks the event loop, so a normal update would be drawn only after it.
        // repaint() puts the message on the screen at once, where it stays readable for the length
        // of the pause.
        PanelDetectionStatus->repaint();
        std::this_thread::sleep_for(std::chrono::milliseconds(ResultPauseMs));
        break;
    case dsIdentified:
        panel(Qt::green, IdText);
        // Blinking may have hidden the label at this moment, so it is made visible after the timer
        // has stopped.
        TimerBlink->stop();
        LabelDetectionAction->setVisible(true);
        LabelDetectionAction->setText(Q(Text(65) + IdText));
        break;
    case dsAmbiguous:
        panel(Qt::magenta, Text(64));
        PanelDetectionStatus->repaint();
        std::this_thread::sleep_for(std::chrono::milliseconds(ResultPauseMs));
        break;
    case dsIdle:
        PanelDetectionStatus->setPalette(palette());
        PanelDetectionStatus->clear();
        break;
    case dsPending1:
        panel(Qt::yellow, Text(63));
        LabelSenDevNoStrSignDisplay->setText(Q(ShownSensorText));
        break;
    case dsPendingN:
        panel(Qt::yellow, Text(63));
        break;
    }
}

// One step of the detection. Detection.Tick judges the values gathered so far; an identified
// sensor is entered into row CurSensor, and after a pause the next position is asked for or the
// run is stopped.
void TFormMain::TimerDetectionRoundTimer()
{
    if (SensorCount <= 0 || CurSensor < 1 || CurSensor > SensorCount || DetectIdle)
        return;
    // Tells the detection whether a sensor already stands in a row of the Assigned column, so one
    // sensor cannot be given to two positions. A sensor without a device number does not count as
    // assigned.
    const TDetectTickResult r = Detection.Tick([this](int Sensor) {
        const std::string text = SensorDevNoText(Sensor);
        for (int row = 1; row <= SensorCount; ++row)
            if (!text.empty() && Grid.Cells[size_t(row)][AssignColAssigned] == text)
                return true;
        return false;
    });
    const uint8_t previous = State;
    State = r.State;
    if (r.Identified) {
        IdText = SensorDevNoText(r.Identified);
        // FindConnected gives a row number, with 0 for a device that is not in the Connected
        // column; the address text then stays empty.
        const int k = Grid.FindConnected(IdText);
        IdAddrText = k ? CanNodeIdToHexText(Grid.Connected[size_t(k)]->FoundId) : std::string();
    }
    // The bars follow the sensor that is reacting, so the user sees the signals of the one being
    // covered.
    if (r.Pending) {
        ShownSensor = r.Pending;
        ShownSensorText = SensorDevNoText(r.Pending);
    }
    if (State != previous)
        ShowDetectState(r);
    if (State != dsIdentified)
        return;
    uint32_t node = 0;
    const int k = Grid.FindConnected(IdText);
    // A row is filled only when the device was found among the connected ones and its address can
    // be read as a CAN node.
    if (HexTextToCanNodeId(IdAddrText, node) && k)
        Grid.AssignRow(CurSensor, k);
    RefreshGrid();
    // DelayWithMessages goes on handling events, so the timer is stopped first; otherwise a tick
    // during the pause would enter this method again.
    TimerDetectionRound->stop();
    if (CurSensor == SensorCount) {
        DelayWithMessages(uint32_t(LastPositionPauseMs));
        // The user can press Stop during the pause, and the detection has then been stopped
        // already. The same test after the other pause keeps a stopped run from asking for the
        // next position.
        if (DetectRunning)
            ActionStopDetectionExecute();
        return;
    }
    DelayWithMessages(uint32_t(NextPositionPauseMs));
    if (!DetectRunning)
        return;
    TimerDetectionRound->start();
    ++CurSensor;
    Prompt();
}

void TFormMain::TimerBlinkTimer()
{
    LabelDetectionAction->setVisible(!LabelDetectionAction->isVisible());
}

void TFormMain::CloseStoppedDetection()
{
    TimerSignalDisplay->stop();
    DetectRunning = false;
    DetectIdle = true;
    CurSensor = -1;
    ShownSensor = -1;
    ShownSensorText.clear();
    TimerBlink->stop();
    TimerDetectionRound->stop();
    // The form's own state is cleared before the sync, and the completeness of the grid then
    // decides the message: green for a finished detection, an empty label for one that was broken
    // off.
    SyncAnalyzerToGrid();
    QPalette p = LabelDetectionAction->palette();
    if (Grid.AssignmentComplete()) {
        p.setColor(QPalette::WindowText, QColor(0, 128, 0));
        LabelDetectionAction->setText(Q(Text(68)));
    } else {
        p.setColor(QPalette::WindowText, Qt::black);
        LabelDetectionAction->clear();
    }
    LabelDetectionAction->setPalette(p);
    LabelDetectionAction->setVisible(true);
    PanelDetectionStatus->setPalette(palette());
    PanelDetectionStatus->clear();
    LabelSenDevNoStrSignDisplay->clear();
    DrawGridSignalDisplay->update();
}

void TFormMain::ActionStopDetectionExecute()
{
    if (!Enter(bStop))
        return;
    std::string error;
    bool ok = false;
    try {
        // The timers and the display stop before the analyzer is spoken to, so no tick can
        // evaluate values or ask for a position while the mode is being ended.
        CloseStoppedDetection();
        DetectionAllowed = false;
        int code = 0;
        ok = QueryDialog->StopInstallationMode(code);
        if (!ok)
            error = Text(77) + "\n\r" + Text(76) + ErrorCodeToHex(uint32_t(code));
        DetectionAllowed = ok;
    } catch (const std::exception &e) {
        error = e.what();
    }
    // The windows close after the stop command, so receivers exist for as long as the analyzer may
    // still be sending.
    CloseFAWindows();
    ReportError(!ok, "ActionStopDetection: ", error);
    // Without a confirmed stop the state of the analyzer is not known, so the data is dropped and
    // a new query is needed.
    if (!ok)
        ResetSystem();
    UpdateActions();
    if (ok)
        AddLogLine(Grid.AssignmentComplete() ? "Semi-automatic KELO Sensor assignment successfully finished"
                                             : "Semi-automatic KELO Sensor aborted");
    Leave(bStop);
}

// ---- Writing the assignment into the analyzer -----------------------------------------

bool TFormMain::SetAnalyzerSensorAddresses(std::string &ErrorText)
{
    // Changes the addresses in the analyzer object only; WriteFirmwareParameters brings them into
    // the device. The address in grid row i becomes that of sensor i.
    AddLogLine("Setting of KELO Analyzer sensor addresses");
    TKeloAnaCom *a = Analyzer();
    if (!a) {
        ErrorText = Text(40);
        return false;
    }
    AddLogLine(a->Info.Name.str() + ":");
    // Every row is checked before any address changes: a half-changed table must
    // never reach the analyzer.
    std::vector<uint32_t> nodes;
    for (int i = 1; i <= SensorCount; ++i) {
        uint32_t node = 0;
        if (!HexTextToCanNodeId(Grid.Cells[size_t(i)][AssignColAddress], node)) {
            ErrorText = Text(69);
            return false;
        }
        nodes.push_back(node);
    }
    for (int i = 1; i <= SensorCount; ++i) {
        const uint32_t before = a->GetSensorAddress(i);
        // Reading counts sensors from 1 and setting counts them from 0, hence i for the one and i
        // - 1 for the other.
        a->SetSensorAddress(i - 1, nodes[size_t(i - 1)]);
        AddLogLine(CanNodeIdToHexText(before) + " to " + CanNodeIdToHexText(nodes[size_t(i - 1)]));
    }
    return true;
}

bool TFormMain::SetAnalyzerDoorCount(std::string &ErrorText)
{
    AddLogLine("Setting of KELO Analyzer sensor count");
    TKeloAnaCom *a = Analyzer();
    if (!a) {
        ErrorText = Text(40);
        return false;
    }
    // The configuration changes only when the first areas all hold sensors and
    // elements; anything else would write the old configuration as if it were new.
    const bool ok = ProposedDoorCount >= 1 && a->SetDoorCount(ProposedDoorCount);
    // DoorCount still holds the old number here, which makes the line read "old to new". It is
    // renewed by the query that follows the write.
    AddLogLine(a->Info.Name.str() + ": " + std::to_string(DoorCount) + " to " + std::to_string(ProposedDoorCount));
    if (!ok)
        ErrorText = Text(44);
    if (!ErrorText.empty())
        AddLogLine(ErrorText);
    return ok;
}

bool TFormMain::WriteFirmwareParameters(std::string &ErrorText)
{
    const std::string signature = "KA" + ExeProductVersion;
    AddLogLine("Update of Q60 firmware parameters with PC software signature " + signature);
    TKeloAnaCom *a = Analyzer();
    if (!a) {
        ErrorText = Text(40);
        return false;
    }
    // The analyzer's own port is used if it has one; otherwise the choice in the query dialog
    // decides.
    const std::string port = a->Port ? a->Port->Port() : QueryDialog->ComboBoxPort->currentText().toStdString();
    AddLogLine(a->Info.Name.str() + " connected to " + port);
    // The engine is set to parameters only. Its callback ignores the progress figures and logs
    // just the steps reported as done, leaving out empty ones.
    TQ60Update engine(64, port, signature, false, Q60UpdateParamsOnly, false, false,
                      [](const std::string &, int, const std::string &Done) {
                          if (!Done.empty())
                              AddLogLine(Done);
                      });
    engine.RequestTimeoutMs = EngineRequestTimeoutMs;
    engine.EraseTimeoutMs = EngineEraseTimeoutMs;
    engine.SettleMs = EngineSettleMs;
    const bool ok = engine.WriteFirmwareParameters(a, ErrorText);
    AddLogLine(ok ? std::string("Update of Q60 firmware parameters successful")
                  : "Update of Q60 firmware parameters failed: " + ErrorText);
    return ok;
}

// Called directly by the actions that changed something, with a guard of its own, so it can run
// inside theirs. The result is left in WriteOK and failures are reported here. The buttons stay
// disabled, since the calling action updates them at its end.
void TFormMain::ActionWriteQ60FirmwParamsExecute()
{
    if (!Enter(bWrite))
        return;
    WriteOK = false;
    std::string error;
    ShowProcessWindow(QApplication::applicationDisplayName().toStdString(), Text(70), false);
    UpdateProcessWindow(Text(71), Text(72));
    try {
        WriteOK = WriteFirmwareParameters(error);
    } catch (const std::exception &e) {
        error = e.what();
        WriteOK = false;
    }
    ReportError(!WriteOK, "ActionWriteQ60FirmwParams: ", error);
    // Holds the process window open for a while after the write, with messages still being
    // handled, before the caller goes on to query the analyzer.
    DelayWithMessages(uint32_t(WritePauseMs));
    CloseProcessWindow();
    Leave(bWrite);
}

void TFormMain::ActionApplyNewSensorAssignmentExecute()
{
    if (!Enter(bApply))
        return;
    ApplyOK = false;
    std::string error;
    try {
        SyncAnalyzerToGrid();
        // The question is asked only if the analyzer's present addresses are valid, as they would
        // be replaced. Invalid ones are overwritten without asking. A no counts as success, so it
        // raises no error.
        if (Grid.AnalyzerAssignmentValid() &&
            !AskYesNo(Text(79) + CrLf + CrLf + Text(80) + CrLf + Text(81))) {
            ApplyOK = true;
        } else {
            const bool ok = SetAnalyzerSensorAddresses(error);
            if (ok) {
                ActionWriteQ60FirmwParamsExecute();
                if (WriteOK) {
                    QueryDialog->AutoStart = true;
                    QueryAnalyzer(false, std::string());
                }
            }
            // This reflects the setting of the addresses. A write that failed has been reported by
            // its own action already and left WriteOK false, so no new query was started.
            ApplyOK = ok;
        }
    } catch (const std::exception &e) {
        error = e.what();
        ApplyOK = false;
    }
    ReportError(!ApplyOK, "ActionApplyNewSensorAssignment: ", error);
    UpdateActions();
    Leave(bApply);
}

// ---- Closing ------------------------------------------------------------------------------

void TFormMain::ActionExitWithoutSensorAssignmentExecute()
{
    if (!Enter(bExit))
        return;
    try {
        close();
        // close() runs closeEvent before it returns. If the user chose to stay, AppTerminating is
        // false and the buttons that Enter disabled have to come back.
        if (!AppTerminating)
            UpdateActions();
    } catch (const std::exception &e) {
        ShowErrorMsg(e.what());
        AddLogLine(std::string("ActionExitWithoutSensorAssignment: ") + e.what());
        SetInitialActionStates();
    }
    Leave(bExit);
}

void TFormMain::closeEvent(QCloseEvent *Event)
{
    // The installation mode is ended before anything is asked, so the analyzer does not go on
    // sending while the question waits for an answer.
    if (DetectRunning)
        ActionStopDetectionExecute();
    SyncAnalyzerToGrid();
    bool go = true;
    if (Grid.HasUnwrittenChanges()) {
        std::string text = Text(Grid.AnalyzerAssignmentValid() ? 14 : 15) + CrLf + CrLf;
        text += Grid.AssignmentComplete() ? Text(16) + CrLf + Text(17) : Text(18);
        text += CrLf + CrLf + Text(19);
        go = AskYesNo(text);
    }
    // The flag follows the user's answer: when set, later resets leave the widgets alone, and when
    // the window stays open it must be false so that they go on being updated.
    AppTerminating = go;
    if (go)
        Event->accept();
    else
        Event->ignore();
}

// Does the dragging between grid rows by hand from the viewport's press, move and release events.
// A press arms it, a movement of 3 pixels starts it, and the release hands both cells to
// Grid.Drop. Events of other objects go on to the base class.
bool TFormMain::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched != StringGridAssignment->viewport())
        return QWidget::eventFilter(Watched, Event);
    // Turns a point into a grid cell, with rows counted from 1 because row 0 holds the headers. A
    // point outside the cells gives row 0 and column -1.
    const auto cellAt = [this](const QPoint &P, int &Row, int &Col) {
        const QModelIndex i = StringGridAssignment->indexAt(P);
        Row = i.isValid() ? i.row() + 1 : 0;
        Col = i.isValid() ? i.column() : -1;
    };
    int row = 0, col = -1;
    switch (Event->type()) {
    case QEvent::MouseButtonPress: {
        auto *m = static_cast<QMouseEvent *>(Event);
        cellAt(m->position().toPoint(), row, col);
        // Armed by the left button alone, without modifier keys, and only where Grid allows a drag
        // in the present state. Other presses are passed on, because the filter returns false for
        // them.
        DragArmed = m->button() == Qt::LeftButton && m->buttons() == Qt::LeftButton &&
                    m->modifiers() == Qt::NoModifier &&
                    Grid.CanStartDrag(row, col, DetectRunning, SystemQueried, AssignmentPossible);
        Dragging = false;
        DragRow = DragArmed ? row : 0;
        DragStart = m->position().toPoint();
        return DragArmed;
    }
    case QEvent::MouseMove: {
        auto *m = static_cast<QMouseEvent *>(Event);
        // The distance is the sum of both directions, so 2 pixels across and 1 down are enough.
        // Smaller movements remain a click.
        if (DragArmed && !Dragging && (m->position().toPoint() - DragStart).manhattanLength() >= 3) {
            Dragging = true;
            StringGridAssignment->viewport()->setCursor(Qt::DragMoveCursor);
        }
        return Dragging;
    }
    case QEvent::MouseButtonRelease: {
        auto *m = static_cast<QMouseEvent *>(Event);
        const bool wasDragging = Dragging;
        StringGridAssignment->viewport()->unsetCursor();
        if (Dragging) {
            cellAt(m->position().toPoint(), row, col);
            // Grid decides on the drop with the analyzer's data, so that is renewed first. If Drop
            // returns false, nothing is redrawn.
            SyncAnalyzerToGrid();
            if (Grid.Drop(DragRow, row, col)) {
                RefreshGrid();
                UpdateActions();
                if (Grid.AssignmentComplete())
                    AddLogLine("Manual KELO Sensor assignment successfully finished");
            }
        }
        // Cleared however the release ended, so the next movement without a press cannot continue
        // an old drag. The earlier value was saved above because the return needs it: the release
        // is swallowed only after a real drag.
        DragArmed = Dragging = false;
        DragRow = 0;
        return wasDragging;
    }
    default:
        break;
    }
    return QWidget::eventFilter(Watched, Event);
}
