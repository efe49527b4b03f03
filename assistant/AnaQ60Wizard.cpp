/*
 * Builds the assistant's window as a stack of pages, applies the command line to its controls and
 * runs the step behind each page. NextButtonClick connects, reads or stores according to the
 * current page, then turns the page, and FinishStep sets the buttons and starts what an unattended
 * run does next. The link FLink and the configuration FConfig are shared by reference with the
 * programming page, the telematics dialog and the batch runs. A failing step throws, and ShowError
 * reports it and ends an unattended run. The pages must exist before FormCreate fills them, and
 * FormCreate must precede ConnectProgrammingPage, which copies its results.
 */
#include "AnaQ60Wizard.h"

#include "Classes.h"
#include "ComPortTable.h"
#include "IniFiles.h"
#include "Dialogs.h"
#include "TextCodec.h"
#include "UnitDetailGrids.h"
#include "UnitNorvSystem.h"
#include "UnitQuickConfig.h"
#include "UnitWizardFlow.h"
#include "UnitZoraveForm.h"
#include "ScreenFit.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

const char *const AssistantTitle = "KELO Q60 Configuration Assistant";

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

// Lets the link report its progress without knowing the widget. The bar is not owned: the page
// holds it, and this adapter only keeps the pointer.
class TBarProgress : public TLinkProgress {
public:
    explicit TBarProgress(QProgressBar *Bar) : FBar(Bar) {}
    int Position() const override { return FBar->value(); }
    // QProgressBar ignores a value beyond its maximum instead of stopping at the end. With a
    // maximum of 100, a position of 105 would leave the bar where it was; the limit shows it full.
    void SetPosition(int P) override { FBar->setValue(std::min(P, FBar->maximum())); }
    void SetMaximum(int M) override { FBar->setMaximum(M); }

private:
    QProgressBar *FBar;
};

// Title and text go into the label as rich text without escaping, which lets the welcome page put
// a line break in its title. A text with a literal < or & would have to be escaped by the caller.
QLabel *Heading(const QString &Title, const QString &Text)
{
    auto *l = new QLabel("<b style='font-size:14pt'>" + Title + "</b><br>" + Text);
    l->setWordWrap(true);
    return l;
}

// Draws an analyzer-type item (text + "|" + type key) with its text only.
class TTypItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem *Option, const QModelIndex &Index) const override
    {
        QStyledItemDelegate::initStyleOption(Option, Index);
        // Cuts only what is drawn: "Name|Key" shows as "Name", and a text without a bar stays
        // whole. The item itself keeps both parts, because ReadOutConfiguration takes the type's
        // section name from behind the bar.
        Option->text = Option->text.section('|', 0, 0);
    }
};

// The closed list shows the chosen item's text without its key as well.
class TTypComboBox : public QComboBox {
protected:
    void paintEvent(QPaintEvent *) override
    {
        // The item delegate serves the opened list only, so the closed box needs its own painting.
        // The option is filled by the base class first, which keeps state and style, and just the
        // text is shortened before frame and label are drawn.
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        option.currentText = option.currentText.section('|', 0, 0);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

TAnaQ60WizardForm::TAnaQ60WizardForm(const std::vector<std::string> &Params, const std::string &DataFolder,
                                     QWidget *Parent)
    : QWidget(Parent), FDataFolder(DataFolder)
{
    setObjectName("AnaQ60WizardForm");
    setWindowTitle(AssistantTitle);
    BuildPages();
    // Wherever the window manager puts it (a second start beside the first): whole on the screen.
    KeepFrameOnScreen(this);
    // May clear flags in FRun, for instance when the memory image cannot be read.
    // ConnectProgrammingPage copies those flags by value and so has to come after it.
    FormCreate(Params);
    ConnectProgrammingPage();
    ZoraveForm = new TZoraveForm(this);
    // The dialog has this window as parent, so it is deleted with it; the Window flag still makes
    // it a window of its own instead of a child drawn inside the wizard.
    ZoraveForm->setWindowFlag(Qt::Window);
    ZoraveForm->Host.Link = &FLink;
    ZoraveForm->Host.Configuration = &FConfig;
    ZoraveForm->Host.EnableWizardButtons = [this](bool On) {
        QuickConf->ZoraveButton->setEnabled(On);
        NextButton->setEnabled(On);
    };
    // The dialog uses the link by itself. While it does, FBusy keeps NextButtonClick from
    // beginning a step and tells closeEvent that work is under way. Only the exit button is
    // switched here; the dialog controls the others through EnableWizardButtons.
    ZoraveForm->Host.SetWizardBusy = [this](bool Busy) {
        FBusy = Busy;
        ExitButton->setEnabled(!Busy);
    };
    QuickConf->OnZorave = [this] { ZoraveForm->ZoraveButtonClick(); };
    // AutoRuns exists only since ConnectProgrammingPage, so these lines cannot move above that
    // call. Sources and Targets get the same form because a batch run reads its fields and a data
    // set writes them.
    AutoRuns->Sources.TelematicsForm = AutoRuns->Targets.TelematicsForm = ZoraveForm;
    AutoRuns->Sources.FillTelematics = [this] {
        ZoraveForm->FillFromConfiguration();
        ZoraveForm->ShowModemGroups(FConfig.ModemSettingsPresent);
    };
    // The way back from FillTelematics: a data set first changes the dialog's controls, and only
    // this call brings the values into FConfig, from where they are programmed.
    AutoRuns->Targets.TakeTelematics = [this] { ZoraveForm->StoreToConfiguration(); };
}

// Hands the shared buttons, the error handler and the run's switches to the programming page and
// the batch runs. The switches are copied, so a later change in FRun does not reach them, while
// FConfig, FValues and AutoProgramParams go by pointer and stay current.
void TAnaQ60WizardForm::ConnectProgrammingPage()
{
    ProgPage->NextButton = NextButton;
    ProgPage->PreviousButton = PreviousButton;
    ProgPage->ExitButton = ExitButton;
    ProgPage->CheckBoxResetOnExit = CheckBoxResetOnExit;
    ProgPage->OnError = [this](const std::string &Text) { ShowError(Text); };
    ProgPage->AutoProgram = FRun.AutoProgram;
    // Only a memory image that was read asks for the result: not after a failed read, and
    // not in the batch runs and the automatic programming, which read over the link.
    ProgPage->Options.ResultRequested = FRun.ImageFlag;
    ProgPage->Options.ResultFileName = FRun.ImageFileName;
    ProgPage->Options.ProductVersion = ExeProductVersion;
    AutoRuns = new TAutoRuns(this);
    AutoRuns->Batch = FRun.Batch;
    AutoRuns->DataSet = FRun.DataSet;
    AutoRuns->BatchFileName = FRun.BatchFileName;
    AutoRuns->AutoProgram = FRun.AutoProgram;
    AutoRuns->Params = &AutoProgramParams;
    AutoRuns->NextButton = NextButton;
    AutoRuns->ExitButton = ExitButton;
    AutoRuns->ProgramButton = ProgPage->ProgramButton;
    AutoRuns->Sources.QuickPage = AutoRuns->Targets.QuickPage = Notebook->widget(QuickConfPage);
    AutoRuns->Sources.FunktionenGrid = AutoRuns->Targets.FunktionenGrid = FunktionenGrid;
    AutoRuns->Sources.Configuration = &FConfig;
    AutoRuns->Sources.Values = &FValues;
    AutoRuns->Targets.Configuration = &FConfig;
    AutoRuns->OnError = [this](const std::string &Text) { ShowError(Text); };
    // A batch file that cannot be written leaves the window with its box for the user (the
    // box goes to the console in the unattended run); the exit code says so once the window
    // is closed.
    AutoRuns->OnBatchWritten = [this] { RunDone(); };
    // The data sets find the quick page's controls by their names.
    const std::pair<QWidget *, const char *> named[] = {
        {QuickConf->KeloAddressComboBox, "KeloAddressComboBox"},
        {QuickConf->ProtocolComboBox, "ProtocolComboBox"},
        {QuickConf->StatusIntervalSpinEdit, "StatusIntervalSpinEdit"},
        {QuickConf->ComSpeedComboBox, "ComSpeedComboBox"},
        {QuickConf->BusModeComboBox, "BusModeComboBox"},
        {QuickConf->DelaySpinEdit, "DelaySpinEdit"},
        {QuickConf->LoggerIntervalComboBox, "LoggerIntervalComboBox"},
        {QuickConf->CanKeloBaudRateComboBox, "CanKeloBaudRateComboBox"}};
    for (const auto &[control, name] : named)
        if (control->objectName().isEmpty())
            control->setObjectName(name);
    // The quick page's buttons open the option dialogs.
    OptionDialogs = std::make_unique<TOptionDialogs>(this);
    QuickConf->OnUniversalRegisters = [this] { OptionDialogs->EditRegisters(FConfig); };
    QuickConf->OnPwm = [this] { OptionDialogs->EditPwm(FConfig); };
    QuickConf->OnHeightClasses = [this] { OptionDialogs->EditHeightClasses(FConfig); };
    // The page and the dialogs have an enumeration each for the kind of door dialog, and the cast
    // carries the number across. Their enumerators must keep the same values, since the compiler
    // does not notice a difference.
    QuickConf->OnDoorDialog = [this](int Area, TQuickConfPage::TDoorDialog Dialog) {
        return OptionDialogs->EditDoor(FConfig, Area, static_cast<TDoorDialogKind>(Dialog));
    };
    QuickConf->OnSensorSerialDialog = [this](const std::string &Caption, const std::string &Mask, std::string &Text,
                                             uint32_t &Id) {
        return OptionDialogs->EditSensorSerial(Caption, Mask, Text, Id);
    };
}

// Runs while the child widgets still exist: QWidget deletes them after this body, and EndLink
// still asks CheckBoxResetOnExit whether to reset the analyzer.
TAnaQ60WizardForm::~TAnaQ60WizardForm() { FormDestroy(); }

// ---------------------------------------------------------------- pages

void TAnaQ60WizardForm::BuildPages()
{
    auto *layout = new QVBoxLayout(this);
    Notebook = new QStackedWidget;
    layout->addWidget(Notebook, 1);
    // The index of a name is the page constant and also the position in the stack, because the
    // loop adds the pages in this order. A new page needs its constant, its name, the loop bound
    // and the flow rules changed together, or the buttons lead to the wrong page.
    const char *names[] = {"WelcomePage", "ReadOutPage", "Erweiterungen", "PWM-Einstellungen", "Sensortypen",
                           "Funktionsbereiche", "Zuordnung Sensoren-Funktionsbereiche", "Umlauftabelle",
                           "LoggerZoraveSonstiges", "QuickConfPage", "ProgAndSavePage"};
    for (int i = 0; i < 11; ++i) {
        QWidget *page = nullptr;
        switch (i) {
        case WelcomePage:
            page = BuildWelcomePage();
            break;
        case ReadOutPage:
            page = BuildReadOutPage();
            break;
        case SensortypenPage:
            page = BuildSensorTypePage();
            break;
        case FunktionsbereichePage:
            page = BuildFunctionAreaPage();
            break;
        case ZuordnungPage:
            // BuildGridPage sets the grid pointer through its reference parameter, so the grid can
            // be prepared only after the call.
            page = BuildGridPage(ZuordnungGrid, "ZuordnungGrid");
            PrepareZuordnungGrid(*ZuordnungGrid);
            break;
        case UmlauftabellePage:
            page = BuildGridPage(UmlaufGrid, "UmlaufGrid");
            PrepareUmlaufGrid(*UmlaufGrid);
            break;
        case QuickConfPage:
            page = BuildQuickPage();
            break;
        case ProgAndSavePage: {
            page = new QWidget;
            auto *v = new QVBoxLayout(page);
            v->addWidget(Heading("Saving and Programming of Configuration Data",
                                 "The analyzer configuration data are now complete and can be saved and/or "
                                 "programmed."));
            v->addWidget(new QLabel("Click this Button now to start the programming of the analyzer with the\n"
                                    "current configuration including all necessary preliminary steps."));
            v->addWidget(ProgPage = new TProgrammingPage(FLink, FConfig), 1);
            break;
        }
        default:
            // Some of these pages stay empty only here: the logger and extension pages get their
            // layouts below the loop, and BuildDetailControls receives the PWM page too.
            page = new QWidget;
            break;
        }
        page->setObjectName(names[i]);
        Notebook->addWidget(page);
    }
    // The lists of the detail page "LoggerZoraveSonstiges" and "Erweiterungen".
    auto *logger = new QFormLayout(Notebook->widget(LoggerPage));
    AdressComboBox = new QComboBox;
    JahrComboBox = new QComboBox;
    SeriennummerEdit = new QLineEdit;
    DatenbankButton = new QPushButton("Database...");
    logger->addRow("Address:", AdressComboBox);
    logger->addRow("Year:", JahrComboBox);
    logger->addRow("Serial number:", SeriennummerEdit);
    logger->addRow(DatenbankButton);
    auto *ext = new QFormLayout(Notebook->widget(ErweiterungenPage));
    CPUComboBox = new QComboBox;
    ProzessorFrequenzComboBox = new QComboBox;
    OszillatorFrequenzComboBox = new QComboBox;
    EpromComboBox = new QComboBox;
    SramComboBox = new QComboBox;
    ext->addRow("CPU:", CPUComboBox);
    ext->addRow("Processor frequency:", ProzessorFrequenzComboBox);
    ext->addRow("Oscillator frequency:", OszillatorFrequenzComboBox);
    ext->addRow("Flash EPROM:", EpromComboBox);
    ext->addRow("SRAM:", SramComboBox);
    SensorInterfaceComboBox = new QComboBox;
    SystemInterfaceComboBox = new QComboBox;
    RTCComboBox = new QComboBox;
    // The two interface lists are open so that ReadOutConfiguration can put in a text from the
    // type file that is not among the items. In a closed list the same text would be dropped.
    SensorInterfaceComboBox->setEditable(true);
    SystemInterfaceComboBox->setEditable(true);
    ext->addRow("Sensor interface:", SensorInterfaceComboBox);
    ext->addRow("System interface:", SystemInterfaceComboBox);
    ext->addRow("RTC:", RTCComboBox);
    // Filled by position, and all members are combo boxes, so a wrong order still compiles. RTC
    // stands before the two interface lists here, unlike the order in which the boxes were
    // created.
    Details = {CPUComboBox,    ProzessorFrequenzComboBox, OszillatorFrequenzComboBox, EpromComboBox,
               SramComboBox,   RTCComboBox,               SensorInterfaceComboBox,    SystemInterfaceComboBox};
    BuildDetailControls(Details, Notebook->widget(ErweiterungenPage), Notebook->widget(PwmPage),
                        Notebook->widget(SensortypenPage), Notebook->widget(LoggerPage));

    // A failed unattended run keeps the window for whoever comes to the screen: its box went
    // to the console, so the window says why.
    RunFailedLabel = new QLabel;
    RunFailedLabel->setObjectName("RunFailedLabel");
    RunFailedLabel->setStyleSheet("color: #a00000; font-weight: bold");
    RunFailedLabel->setWordWrap(true);
    RunFailedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    RunFailedLabel->hide();
    layout->addWidget(RunFailedLabel);
    auto *bottom = new QHBoxLayout;
    TooManyLabel = new QLabel("Warning: Too many FAs. Red areas are read-only.");
    TooManyLabel->setStyleSheet("color: red; font-weight: bold");
    TooManyLabel->hide();
    PreviousButton = new QPushButton("<< &Previous");
    NextButton = new QPushButton("&Next >>");
    ExitButton = new QPushButton("&Exit");
    // The window opens on the first page, which has nothing before it. From then on FinishStep and
    // PreviousButtonClick set the state for the page shown.
    PreviousButton->setEnabled(false);
    NextButton->setDefault(true);
    bottom->addWidget(TooManyLabel);
    bottom->addStretch(1);
    bottom->addWidget(PreviousButton);
    bottom->addWidget(NextButton);
    bottom->addWidget(ExitButton);
    layout->addLayout(bottom);
    connect(NextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(PreviousButton, &QPushButton::clicked, this, [this] { PreviousButtonClick(); });
    connect(ExitButton, &QPushButton::clicked, this, [this] { ExitButtonClick(); });

    // Started by FinishStep to carry an automatic run on to the next step. The short delay lets
    // the present handler return and the new page appear first. It goes through the button's
    // click, so a disabled Next button stops it as it would stop a user.
    AutoQ60ReadOutTimer = new QTimer(this);
    AutoQ60ReadOutTimer->setSingleShot(true);
    AutoQ60ReadOutTimer->setInterval(10);
    connect(AutoQ60ReadOutTimer, &QTimer::timeout, this, [this] { NextButton->click(); });
}

QWidget *TAnaQ60WizardForm::BuildWelcomePage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->addWidget(Heading("Welcome to the KELO Q60<br>Configuration Assistant !",
                         "This assistant initialises or reconfigures an analyzer of type Q60 page by page, "
                         "programs it at the end and can keep the configuration as a template."));
    auto *box = new QGroupBox(" Interface ");
    auto *g = new QGridLayout(box);
    ComComboBox = new QComboBox;
    IbisCheckBox = new QCheckBox("Switch from IBIS:");
    J1708CheckBox = new QCheckBox("Switch from J1708:");
    DevAddrComboBox = new QComboBox;
    InitialBaudrateComboBox = new QComboBox;
    // The initial baud rates come from a shared list that may hold "Auto" beside the numbers;
    // AnalyzerOptionError leaves that item out when it names the rates allowed with -A.
    for (const std::string &b : InitialBaudItems())
        InitialBaudrateComboBox->addItem(Q(b));
    VKXBaudRateComboBox = new QComboBox;
    for (const char *b : {"1200", "4800", "9600", "14400", "19200", "38400", "57600", "115200"})
        VKXBaudRateComboBox->addItem(b);
    // On a closed list setCurrentText selects a matching item and otherwise changes nothing. A
    // rate that is not in the list would thus silently leave this 38400 selected, which is why
    // AnalyzerOptionError looks a rate given with -A up in the list.
    VKXBaudRateComboBox->setCurrentText("38400");
    VKXAddrFFHintLabel = new QLabel("Universal destination address $FF is used for all\nVKX query messages.");
    BaudTestLabel = new QLabel("Probing 38400 bps...");
    BaudTestLabel->setStyleSheet("color: darkblue; font-weight: bold");
    BaudTestLabel->hide();
    // Only the box is set here. The address list stays empty until ProtSwitchCheckBoxClick runs,
    // which ApplyAnalyzerOption brings about at start-up.
    IbisCheckBox->setChecked(true);
    g->addWidget(new QLabel("Interface"), 0, 0);
    g->addWidget(ComComboBox, 0, 1);
    g->addWidget(IbisCheckBox, 1, 0);
    g->addWidget(J1708CheckBox, 2, 0);
    DevAddrLabel = new QLabel("Device Addr.");
    InitialBaudrateLabel = new QLabel("Baud rate");
    g->addWidget(DevAddrLabel, 1, 1);
    g->addWidget(DevAddrComboBox, 2, 1);
    g->addWidget(InitialBaudrateLabel, 1, 2);
    g->addWidget(InitialBaudrateComboBox, 2, 2);
    VKXBaudRateLabel = new QLabel("VKX baud rate");
    g->addWidget(VKXBaudRateLabel, 3, 0);
    g->addWidget(VKXBaudRateComboBox, 3, 1);
    g->addWidget(VKXAddrFFHintLabel, 4, 0, 1, 3);
    g->addWidget(BaudTestLabel, 5, 0, 1, 3);
    g->setColumnStretch(3, 1);
    for (QComboBox *c : {ComComboBox, DevAddrComboBox, InitialBaudrateComboBox, VKXBaudRateComboBox})
        c->setMinimumWidth(140);
    v->addWidget(box);
    v->addStretch(1);
    // The clicked signal comes from the user, not from setChecked. One box can therefore clear the
    // other without setting off its handler, but code that sets a box has to call the handler
    // itself, as ApplyAnalyzerOption does.
    connect(IbisCheckBox, &QCheckBox::clicked, this, [this] { IbisCheckBoxClick(); });
    connect(J1708CheckBox, &QCheckBox::clicked, this, [this] { J1708CheckBoxClick(); });
    // Like clicked, activated reports the user's choice only. The remembered address and baud
    // index are not overwritten when ProtSwitchCheckBoxClick refills the lists or fixes the J1708
    // rate.
    connect(DevAddrComboBox, &QComboBox::activated, this, [this] { DevAddrComboBoxClick(); });
    connect(InitialBaudrateComboBox, &QComboBox::activated, this, [this] { InitialBaudrateComboBoxClick(); });
    return page;
}

QWidget *TAnaQ60WizardForm::BuildReadOutPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    v->addWidget(Heading("Base configuration",
                         "What type of analyzer are we dealing with ? What do you want to do with the assistant ?"));
    BasisGroupBox = new QGroupBox(" Base ");
    auto *g = new QGridLayout(BasisGroupBox);
    NeuRadioButton = new QRadioButton("Whole new device:");
    InitialisiertRadioButton = new QRadioButton("Initialized device:");
    KonfigurationsRadioButton = new QRadioButton("Configuration file:");
    TypComboBox = new TTypComboBox;
    // Needed together with the special box class: the delegate shortens the entries of the opened
    // list, the class the text of the closed one.
    TypComboBox->setItemDelegate(new TTypItemDelegate(TypComboBox));
    TypComboBox->setMinimumWidth(260);
    TypLabel = new QLabel("Analyzer type");
    TypLabel2 = new QLabel("The values of the chosen type are taken from the type file.");
    InitLabel = new QLabel("The configuration is read from the connected analyzer.");
    InitCheckBox = new QCheckBox("Keep the read configuration as a template");
    DateiEdit = new QLineEdit;
    DateiEdit->setPlaceholderText("*.Q60");
    DateiBrowseButton = new QToolButton;
    DateiBrowseButton->setText("...");
    DateiLabel = new QLabel("Configuration file");
    DateiLabel2 = new QLabel("The configuration is read from a file (Q60-Konfigurationsdateien, *.Q60).");
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(DateiEdit, 1);
    fileRow->addWidget(DateiBrowseButton);
    g->addWidget(NeuRadioButton, 0, 0);
    g->addWidget(TypLabel, 0, 1);
    g->addWidget(TypComboBox, 0, 2);
    g->addWidget(TypLabel2, 1, 1, 1, 2);
    g->addWidget(InitialisiertRadioButton, 2, 0);
    g->addWidget(InitLabel, 2, 1, 1, 2);
    g->addWidget(InitCheckBox, 3, 1, 1, 2);
    g->addWidget(KonfigurationsRadioButton, 4, 0);
    g->addWidget(DateiLabel, 4, 1);
    g->addLayout(fileRow, 4, 2);
    g->addWidget(DateiLabel2, 5, 1, 1, 2);
    g->setColumnStretch(2, 1);
    v->addWidget(BasisGroupBox);
    auto *bar = new QHBoxLayout;
    Auslesen0Label = new QLabel("Reading... 0 %");
    AuslesenProgressBar = new QProgressBar;
    AuslesenProgressBar->setTextVisible(false);
    Auslesen100Label = new QLabel("100 %");
    bar->addWidget(Auslesen0Label);
    bar->addWidget(AuslesenProgressBar, 1);
    bar->addWidget(Auslesen100Label);
    v->addLayout(bar);
    CheckBoxResetOnExit = new QCheckBox("Q60 reset on exit w/o programm");
    CheckBoxResetOnExit->setChecked(true);
    v->addWidget(CheckBoxResetOnExit);
    v->addStretch(1);
    // Has to follow the creation of the bar. FormCreate hands this adapter to the link, and
    // ReadOutConfiguration passes it to the reading.
    FReadBar = std::make_unique<TBarProgress>(AuslesenProgressBar);
    connect(NeuRadioButton, &QRadioButton::clicked, this, [this] { NeuRadioButtonClick(); });
    connect(InitialisiertRadioButton, &QRadioButton::clicked, this, [this] { InitialisiertRadioButtonClick(); });
    connect(KonfigurationsRadioButton, &QRadioButton::clicked, this, [this] { KonfigurationsRadioButtonClick(); });
    connect(DateiBrowseButton, &QToolButton::clicked, this, [this] {
        // An empty result means that the dialog was cancelled and leaves the field alone. The
        // ending is added only when there is none: "site1" becomes "site1.Q60", while "site1.old"
        // stays as chosen.
        const QString f = QFileDialog::getOpenFileName(this, QString(), DateiEdit->text(),
                                                       "Q60-Konfigurationsdateien (*.Q60)");
        if (!f.isEmpty())
            DateiEdit->setText(QFileInfo(f).suffix().isEmpty() ? f + ".Q60" : f);
    });
    return page;
}

QWidget *TAnaQ60WizardForm::BuildFunctionAreaPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    FunktionenGrid = new TValueStringGrid;
    FunktionenGrid->setObjectName("FunktionenGrid");
    FunktionenGrid->setColumnCount(11);
    // Row 0 holds the headings as ordinary cells and Qt's own header is hidden, so function area n
    // stands in row n. The loops over this grid start at 1 for that reason.
    FunktionenGrid->setRowCount(1);
    FunktionenGrid->verticalHeader()->hide();
    FunktionenGrid->horizontalHeader()->hide();
    const char *heads[] = {"Nr.", "Adr.", "Kurzname", "Höhe", "Stufe", "Eing. 1", "Eing. 2",
                           "Ausg.", "Umlauf", "Funktionen", "Typ"};
    const int widths[] = {40, 50, 140, 60, 55, 95, 95, 95, 70, 85, 50};
    for (int c = 0; c < 11; ++c) {
        FunktionenGrid->SetCell(c, 0, heads[c]);
        // Enabled without the selectable and editable flags: the heading looks normal but cannot
        // be changed or picked like the data rows.
        FunktionenGrid->item(0, c)->setFlags(Qt::ItemIsEnabled);
        FunktionenGrid->item(0, c)->setBackground(palette().button());
        FunktionenGrid->setColumnWidth(c, widths[c]);
    }
    v->addWidget(FunktionenGrid);
    return page;
}

QWidget *TAnaQ60WizardForm::BuildSensorTypePage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    SensorGrid = new TValueStringGrid;
    SensorGrid->setObjectName("SensorGrid");
    PrepareSensorGrid(*SensorGrid);
    v->addWidget(SensorGrid);
    // Three plain columns under a heading row. FormCreate enlarges the table to one row more than
    // the type file has sensor types.
    TypenGrid = new QTableWidget(1, 3);
    TypenGrid->setObjectName("TypenGrid");
    TypenGrid->verticalHeader()->hide();
    TypenGrid->horizontalHeader()->hide();
    const char *heads[] = {"Typ", "Elemente", "Namen"};
    for (int c = 0; c < 3; ++c)
        TypenGrid->setItem(0, c, new QTableWidgetItem(heads[c]));
    TypenGrid->setColumnWidth(1, 180);
    v->addWidget(TypenGrid);
    return page;
}

QWidget *TAnaQ60WizardForm::BuildQuickPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    QuickTitleLabel = new QLabel("<b style='font-size:14pt'>Quick Configuration Page</b>");
    v->addWidget(QuickTitleLabel);
    v->addWidget(new QLabel("On this page you can quickly change the most important configuration settings."));
    auto *f = new QFormLayout;
    LabelQ60ProdName = new QLabel;
    LabelQ60FirmwareName = new QLabel;
    LabelInhQ60FirmwareName = new QLabel;
    f->addRow("Analyzer:", LabelQ60ProdName);
    f->addRow("Firmware:", LabelQ60FirmwareName);
    f->addRow("Inherent firmware:", LabelInhQ60FirmwareName);
    v->addLayout(f);
    QuickConf = new TQuickConfPage(FConfig);
    v->addWidget(QuickConf);
    v->addStretch(1);
    return page;
}

// Returns the page and hands the grid out through Grid, a reference to the member's pointer, so
// that the caller can prepare it and the later fill functions reach it. The layout makes the grid
// a child of the page, which then owns it.
QWidget *TAnaQ60WizardForm::BuildGridPage(TValueStringGrid *&Grid, const char *Name)
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    Grid = new TValueStringGrid;
    Grid->setObjectName(Name);
    v->addWidget(Grid);
    return page;
}

// ---------------------------------------------------------------- start-up

void TAnaQ60WizardForm::FillPortList()
{
    ComComboBox->clear();
    std::vector<std::string> names;
    try {
        TComPortTable table(ComPortTableFileName(), ComPortScanRoots());
        std::string error;
        // The saved table is loaded only when the refresh fails, so a current scan comes before
        // what was found earlier. If both fail the list stays empty, and FormActivate then reports
        // that there is no port and closes the window.
        if (table.Refresh(error) || table.Load(error))
            names = table.PresentNames();
    } catch (const std::exception &) {
        // An error of the enumeration leaves the list empty.
    }
    // The order is by text, so COM10 comes before COM2. The first entry of this order is the one
    // preselected when no port is named.
    std::sort(names.begin(), names.end());
    for (std::string n : names) {
        // A name may carry its terminating zero as part of the string. It is cut off here, or it
        // would become part of the port name passed to the link.
        if (!n.empty() && n.back() == '\0')
            n.pop_back();
        // Only names of the form COM plus number are offered. "COM3" is stored with the data 3,
        // which ApplyAnalyzerOption searches for; a name such as "COMx" makes stoi throw and is
        // passed over.
        if (n.size() > 3 && n.compare(0, 3, "COM") == 0) {
            int number = 0;
            try {
                number = std::stoi(n.substr(3));
            } catch (const std::exception &) {
                continue;
            }
            ComComboBox->addItem(Q(n), number);
        }
    }
}

void TAnaQ60WizardForm::FormCreate(const std::vector<std::string> &Params)
{
    // FRun keeps what the command line asked for, and most of the steps below depend on it. Their
    // order matters: the unattended mode has to be on before anything can show a box, and the
    // image must be read before ApplyAnalyzerOption looks at the accepted flag.
    FRun = ParseAssistantCommandLine(Params, FDataFolder);
    // The batch runs and the automatic programming have nobody at the screen until they are
    // over: their boxes go to the console and are answered by themselves.
    if (FRun.Unattended) {
        UnattendedRun::Begin("Q60_Assistant");
        // FUnattended says that the console still answers the boxes; FRun.Unattended says that the
        // start asked for it. A failure clears only the first, and the difference between the two
        // is used at the end to recognize a start that failed.
        FUnattended = true;
    }
    // Step 3: the caption, and what expert mode shows.
    if (FRun.Expert) {
        const std::string exe = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
        setWindowTitle(Q(exe + " " + GetExeProductVersion()));
    } else {
        VKXAddrFFHintLabel->hide();
        VKXBaudRateComboBox->hide();
        VKXBaudRateLabel->hide();
    }
    QApplication::setApplicationDisplayName(windowTitle());
    CheckBoxResetOnExit->setVisible(FRun.Expert);
    // Step 4: the serial log with its 20 older generations.
    if (FRun.Logging)
        RotateSerialLog(FRun.LogFileName);
    // Step 5: the door contact lists of the quick page.
    for (QComboBox *door : QuickConf->DoorLogicComboBox) {
        door->clear();
        // The code is stored as item data, so a choice is identified by its code and not by its
        // text or position. The simulated contact is added last and in expert mode only.
        for (int code : {DoorNegative, DoorPositive})
            door->addItem(Q(DoorLogicItemText(code)), code);
        if (FRun.Expert)
            door->addItem(Q(DoorLogicItemText(DoorSimulated)), static_cast<int>(DoorSimulated));
    }
    QuickConf->Expert = FRun.Expert;
    QuickConf->Bluetooth = FRun.Bluetooth;
    QuickConf->BluetoothBaud = FRun.BluetoothBaud;
    // Step 6.
    QuickConf->Ibis8N1 = FRun.Ibis8N1;
    if (FRun.Ibis8N1)
        IbisCheckBox->setText("Switch fr. IBIS-8N1:");
    // Step 7.
    FillPortList();
    // Step 8.
    if (DevAddrComboBox->count() > 0)
        DevAddrComboBox->setCurrentIndex(0);
    InitialBaudrateComboBox->setCurrentIndex(0);
    // Step 9: the type file.
    try {
        // If the file cannot be read, FTypes keeps its initial contents and the start goes on with
        // the lists it gives. In an unattended run the error ends the run at once, through
        // ShowError.
        FTypes = ReadTypeFile(FRun.TypeFileName);
    } catch (const std::exception &e) {
        ShowError(e.what());
    }
    for (const auto &[text, key] : FTypes.Types)
        TypComboBox->addItem(Q(text + "|" + key));
    auto fill = [](QComboBox *box, const std::vector<TTypeFileItem> &items) {
        for (const TTypeFileItem &i : items)
            box->addItem(Q(i.Text), i.Number);
    };
    fill(CPUComboBox, FTypes.Cpus);
    fill(ProzessorFrequenzComboBox, FTypes.ProcessorFrequencies);
    fill(OszillatorFrequenzComboBox, FTypes.OscillatorFrequencies);
    fill(EpromComboBox, FTypes.FlashEproms);
    fill(SramComboBox, FTypes.Srams);
    TypenGrid->setRowCount(1 + static_cast<int>(FTypes.SensorTypes.size()));
    for (size_t i = 0; i < FTypes.SensorTypes.size(); ++i) {
        const TSensorTypeRow &r = FTypes.SensorTypes[i];
        const int row = static_cast<int>(i) + 1;
        TypenGrid->setItem(row, 0, new QTableWidgetItem(Q(r.Name)));
        // The slot texts are held in Windows-1252, whereas Q expects UTF-8. Without the
        // conversion, characters beyond ASCII would come out damaged.
        TypenGrid->setItem(row, 1, new QTableWidgetItem(Q(TextCodec::Win1252ToUtf8(r.Slots))));
        TypenGrid->setItem(row, 2, new QTableWidgetItem(Q(r.Names)));
    }
    // Step 10.
    PrepareEditorMenus(Menus, FunktionenGrid, SensorGrid, FTypes);
    for (int a = 1; a <= 253; ++a)
        AdressComboBox->addItem(QString::number(a), a);
    const int year = QDate::currentDate().year();
    JahrComboBox->addItem(QString::number(year));
    JahrComboBox->addItem(QString::number(year - 1));
    JahrComboBox->setCurrentIndex(0);
    // Step 11.
    if (ComComboBox->count() > 0)
        ComComboBox->setCurrentIndex(0);
    Notebook->setCurrentIndex(WelcomePage);
    InitialisiertRadioButton->setChecked(true);
    // A new device and a file cannot be chosen until the first read-out has been tried; the
    // clean-up in ReadOutConfiguration enables both buttons, after a failed attempt too.
    NeuRadioButton->setEnabled(false);
    KonfigurationsRadioButton->setEnabled(false);
    // Called by hand because setChecked does not emit clicked; without it the fields of the other
    // two choices would stay enabled.
    InitialisiertRadioButtonClick();
    // Step 14: the memory image of Q60Desk.
    if (FRun.ImageFlag) {
        std::string why;
        if (ReadMemoryImageFile(FRun.ImageFileName, FLink.MemoryImage, why)) {
            FLink.ImageLoaded = true;
        } else {
            ShowError(std::string(MemoryImageErrorText) + "\r\n" + why);
            // Without the image the run must not go on by itself to a connected analyzer, so the
            // accepted option and the automatic first step are withdrawn. Clearing ImageFlag also
            // keeps the programming page from being asked for a result file.
            FRun.Analyzer.Accepted = false;
            FRun.StartedWithAddress = false;
            FRun.ImageFlag = false;
        }
    }
    // Steps 12 and 15. A refused line was told on the console as it was read; the window says
    // it at its bottom, and by hand in a box once it is on the screen.
    FLineRefused = !FRun.SwitchError.empty();
    if (FLineRefused) {
        if (FUnattended)
            UnattendedRunFailed("its command line was refused, and nothing was sent:\n" + FRun.SwitchError);
        else
            ShowRefusedLine();
    }
    // Called in any case, also without -A: it fills the address list for the protocol switch that
    // is checked.
    ApplyAnalyzerOption();
    // Step 16.
    if (FRun.Bluetooth) {
        // Has to follow ApplyAnalyzerOption, whose handler enables and fills the very fields that
        // are cleared and locked here. With both boxes off, ConnectSettings asks for no protocol
        // switch.
        IbisCheckBox->setChecked(false);
        J1708CheckBox->setChecked(false);
        IbisCheckBox->setEnabled(false);
        J1708CheckBox->setEnabled(false);
        DevAddrComboBox->setCurrentIndex(-1);
        InitialBaudrateComboBox->setCurrentIndex(-1);
        DevAddrComboBox->setEnabled(false);
        InitialBaudrateComboBox->setEnabled(false);
        VKXBaudRateComboBox->setCurrentText(QString::number(FRun.BluetoothBaud));
        VKXBaudRateComboBox->setEnabled(false);
    }
    // The memory image serves the interactive and started-with-address runs only.
    if (FRun.Unattended) {
        // Cleared before ConnectProgrammingPage copies ImageFlag into the page's options, so these
        // runs neither read from an image nor ask for a result file.
        FRun.ImageFlag = false;
        FLink.ImageLoaded = false;
    }
    // Step 18: the data set of the automatic programming (a missing file leaves the list
    // empty: the analyzer is then programmed as read).
    if (FRun.AutoProgram)
        AutoProgramParams.Load(FDataFolder + "AutoProgramParams.ini");
    // Step 19.
    FSelectedSwitchAddress = DevAddrComboBox->currentIndex() >= 0 ? DevAddrComboBox->currentData().toInt() : 0;
    if (FSelectedSwitchAddress > 255)
        FSelectedSwitchAddress = 0;
    FSelectedInitialBaudIndex = InitialBaudrateComboBox->currentIndex();
    FLink.ReadProgress = FReadBar.get();
    // The link reports the rate it is probing as text; an empty text means that the probing is
    // over and hides the label.
    FLink.OnProbeText = [this](const std::string &t) {
        BaudTestLabel->setText(Q(t));
        BaudTestLabel->setVisible(!t.empty());
    };
    // Qt keeps override cursors on a stack, so a true has to be followed by exactly one false. One
    // too few leaves the wait cursor standing.
    FLink.OnBusy = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    // Until the run does what the command line asked, its end reports a failure; so does a
    // line that was refused, whatever is done in the window afterwards.
    if (FRun.StartedWithAddress || FRun.Unattended || FLineRefused)
        ExitCode = 1;
    // Decided once, with every switch and file of the start read: a refused line, or an
    // unattended run that a box of its start ended (an image or type file that cannot be
    // read), connects to nothing. Its window is a person's, who starts anew.
    FStartRefused = FLineRefused || (FRun.Unattended && !FUnattended);
}

// Puts the analyzer named with -A into the welcome page's fields and locks them, so that the
// connection uses the same path as a choice by hand. A value the lists do not hold leaves its list
// without a selection; nothing is reported here, as NextButtonClick and AnalyzerOptionError check
// for that before anything is sent.
void TAnaQ60WizardForm::ApplyAnalyzerOption()
{
    const TAnalyzerOption &o = FRun.Analyzer;
    if (!o.Accepted) {
        IbisCheckBoxClick();
        return;
    }
    const int port = ComComboBox->findData(o.Port);
    // findData gives -1 for a port that is not present, which clears the selection. An empty
    // selection in a locked list is how NextButtonClick knows that the missing port came from -A.
    ComComboBox->setCurrentIndex(port);
    ComComboBox->setEnabled(false);
    IbisCheckBox->setChecked(o.Switch == TAnalyzerOption::Ibis);
    J1708CheckBox->setChecked(o.Switch == TAnalyzerOption::J1708);
    IbisCheckBox->setEnabled(false);
    J1708CheckBox->setEnabled(false);
    // Stands between the boxes and the address on purpose: the handler rebuilds the address list
    // for the chosen switch and resets its selection, so an address chosen earlier would be lost.
    IbisCheckBoxClick();
    if (o.Switch != TAnalyzerOption::None) {
        if (o.AnyAddress && o.Switch == TAnalyzerOption::Ibis) {
            // The IBIS list ends at 63, so the entry for any address is added behind it and
            // selected. Its data, 79, is what ConnectSettings passes on as the switch address.
            DevAddrComboBox->addItem("79", 79);
            DevAddrComboBox->setCurrentIndex(DevAddrComboBox->count() - 1);
        } else {
            // The lists begin at address 1, so address 5 is index 4. With IBIS, address 64 would
            // be index 63, one past the last, and becomes -1 instead of some other analyzer's
            // address.
            const int index = o.Address - 1;
            DevAddrComboBox->setCurrentIndex(index >= 0 && index < DevAddrComboBox->count() ? index : -1);
        }
        InitialBaudrateComboBox->setCurrentIndex(InitialBaudrateComboBox->findText(QString::number(o.Baud)));
    } else {
        DevAddrComboBox->setCurrentIndex(-1);
        InitialBaudrateComboBox->setCurrentIndex(-1);
        VKXBaudRateComboBox->setCurrentText(QString::number(o.Baud));
        VKXBaudRateComboBox->setEnabled(false);
    }
    // Locked last, because the handler called above enables these two lists whenever a protocol
    // switch is chosen.
    DevAddrComboBox->setEnabled(false);
    InitialBaudrateComboBox->setEnabled(false);
}

void TAnaQ60WizardForm::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    // A window can be shown more than once, for example after being minimized, but the start may
    // run only the first time. The timer puts it behind the current event, so the window is up
    // before a box or a first step begins.
    if (!FActivated) {
        FActivated = true;
        QTimer::singleShot(0, this, [this] {
            FormActivate();
            FormShow();
        });
    }
}

void TAnaQ60WizardForm::FormShow()
{
    // A refused line, or a start that failed: the welcome page's own choices would reach another
    // analyzer, or write another file, so the run waits for the user.
    if (FStartRefused) {
        // The box is for a person and appears once. An unattended start gets none, as its reason
        // already stands in the label at the bottom of the window.
        if (!FRefusalShown && FLineRefused && !FRun.Unattended) {
            FRefusalShown = true;
            MessageDlg("The command line was refused, and nothing was sent:\n" + FRun.SwitchError, mtError, mbOK,
                       AssistantTitle);
        }
        return;
    }
    // FormActivate may just have closed the window for want of a port, hence the check for
    // visibility. The first step goes through the button, so it follows the same path as a user's
    // click.
    if (isVisible() && (FRun.StartedWithAddress || FRun.Batch || FRun.AutoProgram))
        NextButton->click();
}

void TAnaQ60WizardForm::FormActivate()
{
    if (ComComboBox->count() == 0) {
        ShowError("No COM port installed in this computer.");
        // Cleared before the close, so that FormShow, which still runs afterwards, has no
        // automatic step left to begin.
        FRun.StartedWithAddress = FRun.Batch = FRun.AutoProgram = false;
        close();
    }
}

void TAnaQ60WizardForm::closeEvent(QCloseEvent *Event)
{
    TCloseState state;
    state.HasPort = ComComboBox->count() > 0;
    // Work can be under way in two places: a step or the telematics dialog sets FBusy, while the
    // programming page keeps its own state.
    state.Busy = FBusy || ProgPage->Busy();
    state.ExitTag = ProgPage->ExitTag();
    // Takes what the command line asked for, not FUnattended, which is already cleared once a run
    // has failed.
    state.Batch = FRun.Unattended;
    state.AutoProgram = FRun.AutoProgram;
    switch (CloseDecision(state)) {
    case TCloseDecision::Refuse:
        Event->ignore();
        return;
    case TCloseDecision::Ask:
        if (MessageDlg(ExitQuestionText, mtConfirmation, mbYes | mbNo, AssistantTitle) != mrYes) {
            Event->ignore();
            return;
        }
        break;
    case TCloseDecision::Close:
        break;
    }
    QWidget::closeEvent(Event);
}

void TAnaQ60WizardForm::FormDestroy()
{
    // The guard makes a second call harmless, so the analyzer is reset and the link closed only
    // once.
    if (FDestroyed)
        return;
    FDestroyed = true;
    if (FUnattended)
        UnattendedRun::End();
    FUnattended = false;
    EndLink();
}

bool TAnaQ60WizardForm::EndLink()
{
    // Remembered before the disconnect, since the return value tells the caller whether there was
    // a link to end.
    const bool open = FLink.Connected();
    if (open && CheckBoxResetOnExit->isChecked()) {
        // Without the reset the analyzer would stay in the run level the work had put it in. The
        // pause leaves time for the command before the port is closed, and an error is swallowed
        // so that the link is closed in any case.
        try {
            FLink.SendRunLevel0();
            DelayWithMessages(500);
        } catch (const std::exception &) {
        }
    }
    FLink.Disconnect();
    return open;
}

// ---------------------------------------------------------------- handlers

int TAnaQ60WizardForm::CurrentPage() const { return Notebook->currentIndex(); }

void TAnaQ60WizardForm::ShowPage(int Page) { Notebook->setCurrentIndex(Page); }

void TAnaQ60WizardForm::ShowError(const std::string &Text)
{
    // The box has to come before UnattendedRunFailed. While the unattended mode is on, the box
    // goes to the console and is answered there; in the other order it would wait for a user who
    // is not there. In a run by hand the second call does nothing.
    MessageDlg(Text, mtError, mbOK, AssistantTitle);
    UnattendedRunFailed(Text);
}

void TAnaQ60WizardForm::ShowRefusedLine()
{
    RunFailedLabel->setText(Q("The command line was refused, and nothing was sent:\n" + FRun.SwitchError +
                              "\nThe program ends with exit code 1 when this window is closed."));
    RunFailedLabel->show();
}

// Called when the run has reached its goal: the batch file is written, the named analyzer is read
// or the programming has succeeded. Until then the exit code keeps the 1 that FormCreate set.
void TAnaQ60WizardForm::RunDone()
{
    // A refused line is not what the run was asked for, whatever a person did afterwards.
    ExitCode = FLineRefused ? 1 : 0;
}

void TAnaQ60WizardForm::UnattendedRunFailed(const std::string &Reason)
{
    // Does nothing in a run by hand or after an earlier failure. The label therefore keeps the
    // first reason, and the link is not ended a second time by a later error.
    if (!FUnattended)
        return;
    // The window stays with what it says; whoever comes to the screen answers its boxes.
    FUnattended = false;
    ExitCode = 1;
    // Nobody may come to the window for hours: the analyzer is not left at run level 3, where
    // it counts nothing, meanwhile. Nothing of the link is under way here (a failed step has
    // ended), and a step a person starts again connects anew.
    const bool reset = EndLink() && CheckBoxResetOnExit->isChecked();
    if (reset)
        FLink.ClosedBecause = "the unattended run reset the analyzer and closed the link when it stopped. Start "
                              "Q60_Assistant again to work with the analyzer.";
    UnattendedRun::End();
    RunFailedLabel->setText(Q("The unattended run (" + FRun.RunSwitches + ") has stopped: " + Reason +
                              (reset ? "\nThe analyzer was reset (run level 0) as at the end of a run, and the link to "
                                       "it is closed."
                                     : std::string()) +
                              "\nThe program ends with exit code 1 when this window is closed."));
    RunFailedLabel->show();
}

void TAnaQ60WizardForm::IbisCheckBoxClick()
{
    // The two switches exclude each other, but both may be off. Only a box that has just been
    // checked clears the other.
    if (IbisCheckBox->isChecked())
        J1708CheckBox->setChecked(false);
    ProtSwitchCheckBoxClick();
}

void TAnaQ60WizardForm::J1708CheckBoxClick()
{
    if (J1708CheckBox->isChecked())
        IbisCheckBox->setChecked(false);
    ProtSwitchCheckBoxClick();
}

// Brings the address and baud lists into line with the two boxes. Without a switch both lists lose
// their selection, which ConnectSettings turns into address 0 and an empty rate.
void TAnaQ60WizardForm::ProtSwitchCheckBoxClick()
{
    const bool ibis = IbisCheckBox->isChecked();
    const bool j1708 = J1708CheckBox->isChecked() && !ibis;
    const bool any = ibis || j1708;
    for (QWidget *w : std::initializer_list<QWidget *>{DevAddrLabel, DevAddrComboBox, InitialBaudrateLabel,
                                                       InitialBaudrateComboBox})
        w->setEnabled(any);
    if (!any) {
        DevAddrComboBox->setCurrentIndex(-1);
        InitialBaudrateComboBox->setCurrentIndex(-1);
        return;
    }
    // The address list of the switch (IBIS 1..63, J1708 1..3) keeps the address chosen
    // when the new range holds it.
    const int keep = DevAddrComboBox->currentIndex() >= 0 ? DevAddrComboBox->currentData().toInt() : 0;
    const int top = ibis ? 63 : 3;
    DevAddrComboBox->clear();
    for (int a = 1; a <= top; ++a)
        DevAddrComboBox->addItem(QString::number(a), a);
    DevAddrComboBox->setCurrentIndex(keep >= 1 && keep <= top ? keep - 1 : 0);
    if (ibis) {
        // Returns to the rate the user last chose. The fixed 9600 of J1708 never reached this
        // variable, so changing to J1708 and back loses nothing.
        InitialBaudrateComboBox->setCurrentIndex(FSelectedInitialBaudIndex);
    } else {
        // J1708 runs at 9600 Bd only.
        InitialBaudrateComboBox->setCurrentIndex(InitialBaudrateComboBox->findText("9600"));
        InitialBaudrateComboBox->setEnabled(false);
    }
}

void TAnaQ60WizardForm::DevAddrComboBoxClick()
{
    const int a = DevAddrComboBox->currentIndex() >= 0 ? DevAddrComboBox->currentData().toInt() : 0;
    FSelectedSwitchAddress = a > 255 ? 0 : a;
}

void TAnaQ60WizardForm::InitialBaudrateComboBoxClick()
{
    FSelectedInitialBaudIndex = InitialBaudrateComboBox->currentIndex();
}

// This handler and the next two set the same twelve widgets, each either on or off. The result
// therefore does not depend on which choice was active before; a new field has to be added to all
// three.
void TAnaQ60WizardForm::NeuRadioButtonClick()
{
    for (QWidget *w : std::initializer_list<QWidget *>{TypComboBox, TypLabel, TypLabel2})
        w->setEnabled(true);
    for (QWidget *w : std::initializer_list<QWidget *>{InitLabel, DateiEdit, DateiBrowseButton, InitCheckBox, DateiLabel,
                                                       DateiLabel2, Auslesen0Label, Auslesen100Label, AuslesenProgressBar})
        w->setEnabled(false);
}

void TAnaQ60WizardForm::InitialisiertRadioButtonClick()
{
    for (QWidget *w : std::initializer_list<QWidget *>{InitLabel, Auslesen100Label, AuslesenProgressBar})
        w->setEnabled(true);
    for (QWidget *w : std::initializer_list<QWidget *>{TypComboBox, TypLabel, TypLabel2, DateiEdit, DateiBrowseButton,
                                                       InitCheckBox, DateiLabel, DateiLabel2, Auslesen0Label})
        w->setEnabled(false);
}

void TAnaQ60WizardForm::KonfigurationsRadioButtonClick()
{
    for (QWidget *w : std::initializer_list<QWidget *>{DateiEdit, DateiBrowseButton, DateiLabel, DateiLabel2})
        w->setEnabled(true);
    for (QWidget *w : std::initializer_list<QWidget *>{TypComboBox, TypLabel, TypLabel2, InitLabel, InitCheckBox,
                                                       Auslesen0Label, Auslesen100Label, AuslesenProgressBar})
        w->setEnabled(false);
}

void TAnaQ60WizardForm::PreviousButtonClick()
{
    ShowPage(PreviousPageOf(CurrentPage()));
    // CurrentPage is asked again after ShowPage, so the button states belong to the page now
    // shown. An empty caption leaves the present one in place.
    const TFlowButtons b = PreviousButtons(CurrentPage(), ReadOnlyFlag());
    NextButton->setEnabled(b.NextEnabled);
    PreviousButton->setEnabled(b.PreviousEnabled);
    if (!b.NextCaption.empty())
        NextButton->setText(Q(b.NextCaption));
    if (b.TouchTooManyLabel)
        TooManyLabel->setVisible(b.ShowTooManyLabel);
}

void TAnaQ60WizardForm::ExitButtonClick() { close(); }

// Turns the fields of the welcome page into the order for the link. An empty selection becomes an
// empty port name or address 0, and NextButtonClick has refused a missing port before this is
// called.
TConnectSettings TAnaQ60WizardForm::ConnectSettings() const
{
    TConnectSettings s;
    s.PortName = ComComboBox->currentIndex() >= 0 ? ComComboBox->currentText().toStdString() : std::string();
    s.Switch = IbisCheckBox->isChecked() ? TConnectSettings::Ibis
               : J1708CheckBox->isChecked() ? TConnectSettings::J1708
                                           : TConnectSettings::None;
    s.Ibis8N1 = FRun.Ibis8N1;
    s.SwitchAddress = DevAddrComboBox->currentIndex() >= 0 ? DevAddrComboBox->currentData().toInt() : 0;
    s.InitialBaud = InitialBaudrateComboBox->currentText().toStdString();
    // The analyzer "-A" named answers by its address; any other on the line must not be taken.
    if (FRun.Analyzer.Accepted && FRun.Analyzer.Switch == TAnalyzerOption::None && !FRun.Analyzer.AnyAddress)
        s.VkxAddress = FRun.Analyzer.Address;
    s.VkxBaudRate = VKXBaudRateComboBox->currentText().toUInt();
    // toUInt gives 0 for a text that is no number, including an empty one; the link then gets the
    // default rate of the list.
    if (s.VkxBaudRate == 0)
        s.VkxBaudRate = 38400;
    s.Logging = FRun.Logging;
    s.LogFileName = FRun.LogFileName;
    return s;
}

void TAnaQ60WizardForm::SetBusy(bool Busy)
{
    FBusy = Busy;
    // Switching off the busy state enables all of these, whatever the page allows. After a
    // successful step FinishStep then sets Next and Previous as the page needs them.
    for (QWidget *w : std::initializer_list<QWidget *>{PreviousButton, NextButton, ExitButton, AdressComboBox, JahrComboBox,
                                                       SeriennummerEdit, NeuRadioButton, InitialisiertRadioButton,
                                                       KonfigurationsRadioButton, DatenbankButton})
        w->setEnabled(!Busy);
}

// Runs the step of the page shown and turns the page only if it succeeds: an exception shows its
// text and leaves the user where he was, free to try again. The check of FBusy is needed because
// reading handles window events, so a second click can arrive in the middle of a step.
void TAnaQ60WizardForm::NextButtonClick()
{
    // A program being stopped begins no step.
    if (FBusy || TerminationSignals::Caught())
        return;
    const int page = CurrentPage();
    try {
        if (page == WelcomePage) {
            if (ComComboBox->currentIndex() < 0) {
                // The port named with "-A" locks the list; when it is not there, say which.
                if (FRun.Analyzer.Accepted && !ComComboBox->isEnabled())
                    throw std::runtime_error("COM" + std::to_string(FRun.Analyzer.Port) +
                                             ", given with -A, is not installed in this computer.");
                throw std::runtime_error("No COM port is selected.");
            }
            // Nothing is sent for an address or baud rate of "-A" that the lists do not hold:
            // the analyzer reached would not be the one asked for.
            const std::string named = AnalyzerOptionError();
            if (!named.empty())
                throw std::runtime_error(named);
            FBusy = true;
            // Clears FBusy on leaving the block, also when ConnectAnalyzer throws. Otherwise a
            // failed connection would block the Next button for good.
            struct Done {
                bool &B;
                ~Done() { B = false; }
            } done{FBusy};
            FLink.ConnectAnalyzer(ConnectSettings());
        } else if (page == ReadOutPage) {
            ReadOutConfiguration();
        } else if (page == QuickConfPage) {
            QuickPageNext();
        } else {
            // The remaining pages have no step of their own here, so Next does nothing on them.
            return;
        }
    } catch (const std::exception &e) {
        ShowError(e.what());
        return;
    }
    // A warning on the way was answered by itself: the run does not go on as if someone
    // had read it.
    if (FUnattended && UnattendedRun::GaveUp()) {
        UnattendedRun::Say("The run stops after the box above: nobody was there to read it.");
        UnattendedRunFailed("a box on the way, written on the console, needed someone to answer it.");
        return;
    }
    // The analyzer that "-A" named is read: what the start asked for is done.
    if (page == ReadOutPage && FRun.StartedWithAddress)
        RunDone();
    // Uses the page remembered at the beginning, the one whose step was done. FinishStep then
    // works on the page that has become current.
    ShowPage(NextPageAfterStep(page));
    FinishStep();
}

// Gives the reason why the values of -A cannot be used, or an empty text when they can. It relies
// on ApplyAnalyzerOption having left a list without selection for a value it does not hold.
std::string TAnaQ60WizardForm::AnalyzerOptionError() const
{
    const TAnalyzerOption &o = FRun.Analyzer;
    if (!o.Accepted)
        return std::string();
    const std::string given = ", given with -A, ";
    // Lists the permitted rates for the message, separated by commas. "Auto" is left out because
    // it is not a rate that could be given as a number.
    auto items = [](QComboBox *Box) {
        std::string s;
        for (int i = 0; i < Box->count(); ++i)
            if (Box->itemText(i) != "Auto")
                s += (s.empty() ? "" : ", ") + Box->itemText(i).toStdString();
        return s;
    };
    if (o.Switch == TAnalyzerOption::None) {
        // Without a protocol switch there is no address list to check against, so the range is
        // tested directly: 239 passes, 240 is refused. With any address allowed the number does
        // not matter.
        if (!o.AnyAddress && (o.Address < 1 || o.Address > 239))
            return "Device address " + std::to_string(o.Address) + given + "is outside 1..239, the VKX addresses.";
        if (!FRun.Bluetooth && VKXBaudRateComboBox->findText(QString::number(o.Baud)) < 0)
            return "Baud rate " + std::to_string(o.Baud) + given + "is none of " + items(VKXBaudRateComboBox) + ".";
        return std::string();
    }
    // With Bluetooth both lists were emptied on purpose, so the missing selection checked below
    // would be no error.
    if (FRun.Bluetooth)
        return std::string();
    if (DevAddrComboBox->currentIndex() < 0)
        return "Device address " + std::to_string(o.Address) + given + "is outside 1.." +
               std::to_string(DevAddrComboBox->count()) +
               (o.Switch == TAnalyzerOption::Ibis ? ", the IBIS addresses." : ", the J1708 analyzer numbers.");
    if (InitialBaudrateComboBox->currentIndex() < 0)
        return "Baud rate " + std::to_string(o.Baud) + given + "is none of " + items(InitialBaudrateComboBox) + ".";
    return std::string();
}

void TAnaQ60WizardForm::QuickPageNext()
{
    // Collects the page's input and adds the cycle times from column 8 of the table. Rows that do
    // not exist are left out, so with three function areas the list has three entries and entry 0
    // belongs to row 1.
    TQuickAddressInput in = QuickConf->AddressInput();
    in.AutoProgram = FRun.AutoProgram;
    // Rows 1..8 of the function-area table carry the cycle times a data set put there.
    for (int r = 1; r <= 8 && r < FunktionenGrid->rowCount(); ++r)
        in.GridCycleTimes.push_back(FunktionenGrid->CellValue(8, r));
    QuickPageStep(FConfig, in);
}

void TAnaQ60WizardForm::FinishStep()
{
    // What a run does after its step (the batch file, the programming) does not begin once
    // the program is being stopped.
    if (TerminationSignals::Caught())
        return;
    const int page = CurrentPage();
    // The page is already the new one, so these are the states for what the user sees now, not for
    // the step just done.
    const TFlowButtons b = FinishStepButtons(page, ReadOnlyFlag());
    if (b.TouchTooManyLabel)
        TooManyLabel->setVisible(b.ShowTooManyLabel);
    NextButton->setText(Q(b.NextCaption));
    NextButton->setEnabled(b.NextEnabled);
    NextButton->setDefault(b.NextDefault);
    PreviousButton->setEnabled(b.PreviousEnabled);
    // The programming page programs at once; its own handler shows a failure and sets the
    // buttons for it.
    if (b.ClickProgram)
        ProgPage->ProgramButtonClick();
    if (b.StartReadOutTimer)
        AutoQ60ReadOutTimer->start();
    // The unattended runs' finishing steps: after the programming, or on the pages before.
    if (CurrentPage() == ProgAndSavePage) {
        // Success needs both: the programming ended with exit tag 1 and no box had to be answered
        // by the console. If either fails, the exit code stays 1. ProgrammingFinished is told the
        // result in any case.
        if (FRun.AutoProgram && ProgPage->ExitTag() == 1 && !UnattendedRun::GaveUp())
            RunDone();
        AutoRuns->ProgrammingFinished(ProgPage->ExitTag() == 1);
    }
    else
        AutoRuns->FinishStep(CurrentPage());
}

// Fills the window from one of three sources. A new device only sets choices from the type file
// and returns early, without touching the link or FConfig; a file or an analyzer is read into
// FConfig, from which the tables and pages are then filled.
void TAnaQ60WizardForm::ReadOutConfiguration()
{
    if (NeuRadioButton->isChecked()) {
        if (TypComboBox->currentIndex() < 0)
            throw std::runtime_error("Bitte wählen Sie einen Analysator-Typ");
        // The detail choices of a new device come from the type's section; the records keep
        // their contents.
        TMemIniFile ini(FRun.TypeFileName);
        // The part behind the bar, so "Name|Key" leads to the section Key of the type file.
        const std::string section = TypComboBox->currentText().section('|', 1).toStdString();
        // A text found among the items is selected, an unknown one is written into an editable
        // box, and a closed box keeps what it had. An unknown value therefore never clears a
        // choice.
        auto choose = [&](QComboBox *box, const char *key) {
            const QString text = Q(ini.ReadString(section, key, ""));
            const int i = box->findText(text);
            if (i >= 0)
                box->setCurrentIndex(i);
            else if (box->isEditable())
                box->setEditText(text);
        };
        choose(ProzessorFrequenzComboBox, "Prozessorfrequenz");
        choose(OszillatorFrequenzComboBox, "Oszillatorfrequenz");
        choose(SensorInterfaceComboBox, "Sensorschnittstelle");
        choose(SystemInterfaceComboBox, "Systemschnittstelle");
        // The list is rebuilt from the clocks that fit the type: in lines of the form
        // clock=memory, only those whose right side equals the section's NVRAM value are taken.
        // With "X=8K" and "Y=32K" and an NVRAM of 8K, only X is offered.
        RTCComboBox->clear();
        const std::string nvram = ini.ReadString(section, "NVRAM", "");
        TStringList rtcs;
        ini.ReadSectionValues("RTCs", rtcs);
        for (int i = 0; i < rtcs.Count(); ++i) {
            const std::string &line = rtcs[i];
            const size_t eq = line.find('=');
            if (eq != std::string::npos && line.substr(eq + 1) == nvram)
                RTCComboBox->addItem(Q(line.substr(0, eq)), Q(nvram));
        }
        for (QComboBox *box : {CPUComboBox, EpromComboBox, SramComboBox, RTCComboBox})
            if (box->count() > 0)
                box->setCurrentIndex(0);
        return;
    }
    SetBusy(true);
    // Runs on the normal end and on an exception alike. It matters most when the analyzer read
    // throws: the lines that restore the cursor are then skipped, and this one takes the wait
    // cursor off and frees the buttons.
    struct Finally {
        TAnaQ60WizardForm *F;
        ~Finally()
        {
            F->SetBusy(false);
            F->NeuRadioButton->setEnabled(true);
            F->InitialisiertRadioButton->setEnabled(true);
            F->KonfigurationsRadioButton->setEnabled(true);
            if (QApplication::overrideCursor())
                QApplication::restoreOverrideCursor();
        }
    } finally{this};
    TConfigReadOut readOut(FLink, FConfig);
    // Keeps the window painting during a long read. User input is handled as well, which is why
    // the buttons are locked and FBusy is set before this point.
    readOut.ProcessMessages = [] { QCoreApplication::processEvents(); };
    bool fromFile = false;
    if (KonfigurationsRadioButton->isChecked()) {
        readOut.ReadFromFile(DateiEdit->text().toStdString());
        fromFile = true;
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        Auslesen0Label->setEnabled(true);
        readOut.ReadFromAnalyzer(FReadBar.get());
        Auslesen0Label->setEnabled(false);
        QApplication::restoreOverrideCursor();
    }
    // Values are taken only after a complete read. FillFunctionAreaGrid and the quick page work
    // from them, so this has to stand before both.
    FValues = readOut.Values(fromFile);
    // The dialog holds what was read, also for a data set applied to it without showing it.
    ZoraveForm->FillFromConfiguration();
    ZoraveForm->ShowModemGroups(FConfig.ModemSettingsPresent);
    // A file does not identify a connected analyzer, so the labels keep what the last read from a
    // device put there.
    if (!fromFile) {
        LabelQ60ProdName->setText(Q(FValues.ProductLabel));
        LabelQ60FirmwareName->setText(Q(FValues.FirmwareName1));
        LabelInhQ60FirmwareName->setText(Q(FValues.FirmwareName2));
        if (FRun.Expert && !FValues.ModuleName.empty())
            QuickTitleLabel->setText("<b style='font-size:14pt'>Quick Configuration Page for " + Q(FValues.ModuleName) +
                                     "</b>");
    }
    CheckBoxResetOnExit->setVisible(FRun.Expert);
    CheckBoxResetOnExit->setEnabled(true);
    CheckBoxResetOnExit->setChecked(true);
    FillFunctionAreaGrid();
    FillSensorGrid(*SensorGrid, FConfig);
    FillZuordnungGrid(*ZuordnungGrid, FConfig);
    FillUmlaufGrid(*UmlaufGrid, FConfig);
    FillDetailControls(Details, FConfig);
    // Comes after the function-area grid has been filled, since the menu items are matched to what
    // stands in it.
    SyncFunctionItems(Menus, FunktionenGrid);
    // Only a warning, so the page is still filled afterwards. In an unattended run nobody reads
    // it, and NextButtonClick then stops the run although the read itself succeeded.
    if (FValues.UnknownStartupProtocol)
        MessageDlg("Unknown startup protocol value; assuming KELO.", mtWarning, mbOK, AssistantTitle);
    QuickConf->FillFromReadOut(FValues);
}

void TAnaQ60WizardForm::FillFunctionAreaGrid()
{
    const auto &rows = FValues.FunctionAreas;
    // One row more than there are function areas, for the heading. Setting the count also removes
    // rows of a longer configuration read before.
    FunktionenGrid->setRowCount(static_cast<int>(rows.size()) + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        const TFunctionAreaRow &a = rows[i];
        FunktionenGrid->SetCell(0, r, std::to_string(r));
        // Column c takes values[c - 1]. The 0 in second place only holds the position of the name
        // column, whose text is set after the loop.
        const int values[] = {a.Address, 0, a.Height, a.Steps, static_cast<int>(a.Input1), static_cast<int>(a.Input2),
                              static_cast<int>(a.Output), a.CycleTime, a.Functions, a.DoorType};
        for (int c = 1; c <= 10; ++c) {
            // The number is stored as the cell's value beside the text that is shown.
            // QuickPageNext reads the cycle time through that value, so the text may be formatted
            // freely.
            FunktionenGrid->SetCellValue(c, r, values[c - 1]);
            if (c == 5 || c == 6 || c == 7) {
                // Bit words read better in hexadecimal.
                char hex[16];
                // An input word of 5 appears as $00000005. With the sign, eight digits and the
                // final zero this takes 10 of the 16 characters.
                std::snprintf(hex, sizeof hex, "$%08X", static_cast<unsigned>(values[c - 1]));
                FunktionenGrid->SetCell(c, r, hex);
            } else if (c != 2) {
                FunktionenGrid->SetCell(c, r, std::to_string(values[c - 1]));
            }
        }
        FunktionenGrid->SetCell(2, r, a.Name);
    }
}
