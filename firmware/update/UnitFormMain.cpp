#include "UnitFormMain.h"

#include "UnitFormAnaQueryOptions.h"
#include "UnitFormQ60FirmwareParameters.h"
#include "UnitFormQ60UpdateInfo.h"
#include "Dialogs.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60Update.h"
#include "UnitNorvError.h"
#include "UnitQ60UpdateResume.h"
#include "IniFiles.h"
#include "UnitNorvIni.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"
#include "UnitFormNorvLog.h"
#include "SysUtils.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"

#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace {

const std::string CrLf = "\r\n";

QLabel *ValueLabel(QWidget *Parent, const char *Name)
{
    auto *l = new QLabel(Parent);
    l->setObjectName(Name);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setMinimumWidth(380);
    return l;
}

// An erased name block reads as 0xFF bytes; it names nothing.
QString NameText(const std::string &Name)
{
    const QString text = QString::fromStdString(Name);
    for (QChar c : text)
        if (c != QChar(0xFF) && c != QChar(0xFFFD))
            return text;
    return QString();
}

// The way on from there, in the order the buttons allow it: "Update Firmware" stays greyed until
// a firmware file is chosen.
QString UpdateModuleWaitingText(bool FileChosen)
{
    return QString("KELO Analyzer waits in its update module (an update was not finished): ") +
           (FileChosen ? "press \"Update Firmware\" to update it again."
                       : "choose the firmware file with \"Select New Firmware\", then press \"Update Firmware\" to "
                         "update it again.");
}

} // namespace

TFormMain::TFormMain(QWidget *Parent) : QMainWindow(Parent), FirmwareImage(std::make_unique<TKeloQ60Mem>())
{
    setObjectName("FormMain");
    FillQ60UpdateMainTexts(Msgs);
    TMsgs consts;
    LoadFormTexts(KeloIni ? KeloIni->ProgLanguageFile : std::string(), this, &consts, &Msgs);

    Switches = TakeQ60UpdateLine(DataFolder);
    Expert = Switches.Expert;
    NoFirmwareChecks = Switches.NoFirmwareChecks;
    AutoMode = Switches.AutoMode;
    // A refused line starts nothing by itself and has not done what it asked, whatever the
    // user does then. One that asked for a run that nobody watches stops at its start.
    LineRefused = !Switches.Refusals.empty();
    if (LineRefused) {
        ExitCode = 1;
        AutoMode = Q60UpdateStartsUnattended(Switches);
    }
    // An automatic run whose query runs by itself ("-A" or "-AUTO") has nobody at the screen:
    // its boxes go to the console until the run is over. "-AUTOEXEC" alone shows the query
    // dialog to the user, who chooses the analyzer; the run is unattended from then on.
    if (Q60UpdateStartsUnattended(Switches))
        BeginUnattended();
    // An unattended run asked for whose firmware file cannot be taken has not done its job
    // unless the user then updates the analyzer.
    if (!Switches.AutoExecError.empty() && !LineRefused)
        ExitCode = 1;
    PreserveAdaptableDefault = Switches.PreserveAdaptableDefault;
    PreserveSensorAddressesDefault = Switches.PreserveSensorAddressesDefault;
    std::string title = "Q60_Update";
    if (Expert)
        title += " " + ExeProductVersion;
    setWindowTitle(QString::fromStdString(title));
    QApplication::setApplicationDisplayName(QString::fromStdString(title));
    if (KeloIni)
        KeloIni->OnSave = [this] { SaveSettings(); };
    ShowLogWindow("Log window of " + title);
    // The log is written as the program goes, by hand as in an automatic run: an update
    // watched in it, or a run stopped from outside (its window kept after a failure), has
    // its lines in the file already.
    if (LogWindow)
        LogWindow->WriteAsItGoes();
    if (KeloIni && KeloIni->IniFileRead)
        LogTextFile(GetIniFileName());
    if (!Switches.AutoExecError.empty() && !LineRefused) {
        const std::string why = "The firmware file of -AUTOEXEC cannot be taken: " + Switches.AutoExecError;
        // Without "-AUTO" automatic mode is off: the window is the user's from the start (a
        // query of "-A" runs as in a start from the main program), and it says why. With it the
        // run is unattended: it stops at its box, before its query sends anything.
        if (AutoMode) {
            StartRefusal = why + ".";
        } else {
            AddLogLine(why);
            UnattendedRun::Say(why + ".");
            StoppedText = why + "; automatic mode is off.";
        }
    }
    try {
        const TMemIniFile ini(::GetIniFileName());
        ModuleFolder = SettingFolder(ini.ReadString("Folders", "UpdateModuleFolder", ""), ExeFolder);
    } catch (const std::exception &) {
        ModuleFolder = ExeFolder;
    }

    // The window.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *status = new QHBoxLayout;
    ImageSystemStatus = new QLabel(central);
    ImageSystemStatus->setObjectName("ImageSystemStatus");
    ImageSystemStatus->setFixedSize(32, 32);
    LabelSystemStatus = new QLabel("KELO system status unknown", central);
    LabelSystemStatus->setObjectName("LabelSystemStatus");
    // Why an automatic run stopped can take a few lines; it can be copied from there.
    LabelSystemStatus->setWordWrap(true);
    LabelSystemStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->addWidget(ImageSystemStatus);
    status->addWidget(LabelSystemStatus, 1);
    layout->addLayout(status);

    auto *analyzerGroup = new QGroupBox(" KELO Analyzer ", central);
    auto *ag = new QGridLayout(analyzerGroup);
    LabelQ60ProdName = ValueLabel(analyzerGroup, "LabelQ60ProdName");
    LabelQ60DevNoStr = ValueLabel(analyzerGroup, "LabelQ60DevNoStr");
    LabelQ60AdaptFirmwName = ValueLabel(analyzerGroup, "LabelQ60AdaptFirmwName");
    LabelQ60InherFirmwName = ValueLabel(analyzerGroup, "LabelQ60InherFirmwName");
    const std::pair<const char *, QLabel *> rows[] = {{"Product Name:", LabelQ60ProdName},
                                                      {"Device Number:", LabelQ60DevNoStr},
                                                      {"Firmware name derived from file name(s):", LabelQ60AdaptFirmwName},
                                                      {"Inherent firmware name:", LabelQ60InherFirmwName}};
    for (int i = 0; i < 4; ++i) {
        ag->addWidget(new QLabel(rows[i].first, analyzerGroup), i, 0);
        ag->addWidget(rows[i].second, i, 1);
    }
    ag->setColumnStretch(1, 1);
    ButtonQueryAnalyzer = new QPushButton(central);
    ButtonQueryAnalyzer->setObjectName("ButtonQueryAnalyzer");
    auto *ar = new QHBoxLayout;
    ar->addWidget(analyzerGroup, 1);
    ar->addWidget(ButtonQueryAnalyzer, 0, Qt::AlignBottom);
    layout->addLayout(ar);

    auto *fileGroup = new QGroupBox(" File containing new KELO Analyzer firmware ", central);
    auto *fg = new QGridLayout(fileGroup);
    LabelHexAdaptFirmwName = ValueLabel(fileGroup, "LabelHexAdaptFirmwName");
    LabelHexInherFirmwName = ValueLabel(fileGroup, "LabelHexInherFirmwName");
    fg->addWidget(new QLabel("Firmware file name:", fileGroup), 0, 0);
    fg->addWidget(LabelHexAdaptFirmwName, 0, 1);
    fg->addWidget(new QLabel("Inherent firmware name:", fileGroup), 1, 0);
    fg->addWidget(LabelHexInherFirmwName, 1, 1);
    fg->setColumnStretch(1, 1);
    ButtonSelectNewFirmware = new QPushButton(central);
    ButtonSelectNewFirmware->setObjectName("ButtonSelectNewFirmware");
    auto *fr = new QHBoxLayout;
    fr->addWidget(fileGroup, 1);
    fr->addWidget(ButtonSelectNewFirmware, 0, Qt::AlignBottom);
    layout->addLayout(fr);

    RadioGroupUpdateType = new QGroupBox(" Update Type ", central);
    RadioGroupUpdateType->setObjectName("RadioGroupUpdateType");
    auto *rg = new QVBoxLayout(RadioGroupUpdateType);
    RadioComplete = new QRadioButton(QString::fromStdString(GetMsg(Msgs, 9)), RadioGroupUpdateType);
    RadioComplete->setChecked(true);
    rg->addWidget(RadioComplete);
    // 50 pixels as designed, or what its title and item need when the font asks for more.
    RadioGroupUpdateType->setFixedHeight(std::max(50, RadioGroupUpdateType->sizeHint().height()));
    auto *options = new QVBoxLayout;
    CheckBoxPreserveAdaptable = new QCheckBox("Preserve adaptable firmware parameters", central);
    CheckBoxPreserveAdaptable->setObjectName("CheckBoxPreserveAdaptable");
    CheckBoxPreserveSenAddrs = new QCheckBox("Preserve sensor addresses only", central);
    CheckBoxPreserveSenAddrs->setObjectName("CheckBoxPreserveSenAddrs");
    CheckBoxKTLP = new QCheckBox("Use KTLP for update", central);
    CheckBoxKTLP->setObjectName("CheckBoxKTLP");
    options->addWidget(CheckBoxPreserveAdaptable);
    options->addWidget(CheckBoxPreserveSenAddrs);
    options->addWidget(CheckBoxKTLP);
    ButtonUpdateFirmware = new QPushButton(central);
    ButtonUpdateFirmware->setObjectName("ButtonUpdateFirmware");
    auto *ur = new QHBoxLayout;
    ur->addWidget(RadioGroupUpdateType, 1);
    ur->addLayout(options, 1);
    ur->addWidget(ButtonUpdateFirmware, 0, Qt::AlignBottom);
    layout->addLayout(ur);
    layout->addStretch();
    setCentralWidget(central);

    ActionQueryAnalyzer = new QAction("Query Analyzer", this);
    ActionSelectNewFirmware = new QAction("Select New Firmware", this);
    ActionUpdateFirmware = new QAction("Update Firmware", this);
    const std::pair<QAction *, QPushButton *> bind[] = {{ActionQueryAnalyzer, ButtonQueryAnalyzer},
                                                        {ActionSelectNewFirmware, ButtonSelectNewFirmware},
                                                        {ActionUpdateFirmware, ButtonUpdateFirmware}};
    for (const auto &[action, button] : bind) {
        button->setText(action->text());
        button->setMinimumWidth(170);
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, [a = action, b = button] { b->setEnabled(a->isEnabled()); });
    }
    connect(ActionQueryAnalyzer, &QAction::triggered, this, [this] { ActionQueryAnalyzerExecute(); });
    connect(ActionSelectNewFirmware, &QAction::triggered, this, [this] { ActionSelectNewFirmwareExecute(); });
    connect(ActionUpdateFirmware, &QAction::triggered, this, [this] { ActionUpdateFirmwareExecute(); });
    connect(CheckBoxPreserveAdaptable, &QCheckBox::clicked, this, [this] { CheckBoxPreserveAdaptableClick(); });

    TimerAutoMode = new QTimer(this);
    TimerAutoMode->setInterval(100);
    connect(TimerAutoMode, &QTimer::timeout, this, [this] { TimerAutoModeTimer(); });

    auto *info = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), this);
    connect(info, &QShortcut::activated, this, [this] { InfoWindow->setVisible(!InfoWindow->isVisible()); });
    auto *log = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L), this);
    connect(log, &QShortcut::activated, this, [] {
        if (LogWindow)
            LogWindow->setVisible(!LogWindow->isVisible());
    });
    auto *params = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P), this);
    connect(params, &QShortcut::activated, this, [this] {
        if (FirmwareImage->ImageValid)
            ParametersDialog->show();
    });

    InfoWindow = new TFormQ60UpdateInfo(this, "Information window of " + title);
    // After a refused line the dialog waits for the user's choice: it neither reads the file of
    // -AUTO nor confirms itself with the analyzer of -A.
    QueryDialog = new TFormAnaQueryOptions(this, false, true, LineRefused ? std::string() : Switches.AutoParamsFile,
                                           Expert);
    if (LineRefused)
        QueryDialog->AutoStart = false;
    QueryDialog->EndFailedAutoQuery = Unattended;
    QueryDialog->FindInUpdateModule = [this](const std::string &PortName, int Address, TQ60ReadOut &ReadOut,
                                             std::string &NotFound) {
        return FindInUpdateModule(PortName, Address, ReadOut, NotFound);
    };
    // A link letter binds the analyzer named to that link (NamedLinkReached): the query asks on
    // VKX first, so that its switch telegram moves no analyzer listening there to VKX beside one
    // that answers on VKX, which is not reached over that link.
    QueryDialog->AskVkxBeforeNamedSwitch = true;
    ParametersDialog = new TFormQ60FirmwareParameters(this, FirmwareImage.get());
    ChooseFirmwareFile = [this]() -> std::string {
        QFileDialog dialog(this, QString::fromStdString(GetMsg(Msgs, 1)));
        // A folder named relative to the data folder (as the demo installation's settings do).
        const std::string last = KeloIni ? KeloIni->LastHexFileFolder : std::string();
        dialog.setDirectory(QString::fromStdString(last.empty() ? last : SettingFolder(last, "")));
        dialog.setDefaultSuffix("HEX");
        dialog.setNameFilters({"Intel HEX file (*.hex *.HEX)"});
        dialog.setFileMode(QFileDialog::ExistingFile);
        FitFileDialog(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::string();
        return dialog.selectedFiles().front().toStdString();
    };
    resize(900, 560);
    // A signal that came on the way here (in a box of the start) stops this window's run too.
    TerminationSignals::WhenStopped([this](int Signal) { StopBySignal(Signal); });
}

TFormMain::~TFormMain()
{
    TerminationSignals::WhenStopped(nullptr);
    // A run stopped by a signal, or one that failed, leaves no analyzer on the link its query
    // switched it to.
    if (StoppedBySignal || ExitCode != 0)
        PutBackQueriedLink();
    // Saved while a run that nobody watches is still on: a settings file that cannot be
    // written is then told on the console, not in a box that would hold the end.
    if (KeloIni && KeloIni->OnSave) {
        // The settings object outlives the window: it must not call back into it.
        SaveSettings();
        KeloIni->OnSave = nullptr;
    }
    EndUnattended();
    InfoWindow->AllowClose = true;
    InfoWindow->close();
    QueryDialog->close();
}

void TFormMain::PutBackQueriedLink()
{
    // The run is over for the analyzer its query switched to VKX, and nothing went on with it.
    const std::string text = QueryDialog->PutBackSwitchedLinkText();
    if (text.empty())
        return;
    AddLogLine(text);
    if (Unattended)
        UnattendedRun::Say(text);
    // The update would look for it on VKX: a new query reaches it over its link again.
    AnalyzerList.Clear();
    Queried = false;
}

void TFormMain::StopBySignal(int Signal)
{
    if (StoppedBySignal)
        return;
    StoppedBySignal = true;
    AddLogLine("Q60_Update stopped by " + TerminationSignals::Name(Signal));
    // A run that is still going has not done its job.
    if (AutoMode && !Updated)
        ExitCode = 1;
    // Whoever stops the program is not at its screen: nothing asks whether to exit.
    ClosingByItself = true;
    BeginUnattended();
}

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
        ini.WriteString("Folders", "LastHexFileFolder", KeloIni->LastHexFileFolder);
        KeloIni->Saved = true;
    } catch (const std::exception &e) {
        ShowErrorMsg(e.what());
    }
}

TKeloAnaCom *TFormMain::ListedAnalyzer() const
{
    return AnalyzerList.Count() > 0 ? AnalyzerList.ObjAs<TKeloAnaCom>(0) : nullptr;
}

TQ60UpdateControlInput TFormMain::ControlInput() const
{
    TQ60UpdateControlInput in;
    const TKeloAnaCom *a = ListedAnalyzer();
    in.AnalyzerListed = a != nullptr;
    in.FileListed = FileList.Count() > 0;
    in.ConfigEvaluated = a && a->IsConfigurationRead() && a->Evaluated;
    in.ClassCOrCL = a && a->ClassCOrCL;
    in.Expert = Expert;
    in.PreserveTicked = CheckBoxPreserveAdaptable->isChecked();
    in.OnlyJ1708Analyzers = OnlyJ1708Analyzers;
    in.AutoMode = AutoMode;
    in.KtlpSwitch = Switches.Ktlp;
    in.KtlpTicked = CheckBoxKTLP->isChecked();
    return in;
}

void TFormMain::ShowError(const std::string &Text, const std::string &LogLine)
{
    LastShownError = Text;
    // The log first: a caller that stops an unattended run at its console line (the box
    // written there) finds the line in the log already.
    if (!LogLine.empty())
        AddLogLine(LogLine);
    ShowErrorMsg(Text);
}

void TFormMain::SetAllActions(bool Enabled)
{
    for (QAction *a : {ActionQueryAnalyzer, ActionSelectNewFirmware, ActionUpdateFirmware})
        a->setEnabled(Enabled);
}

void TFormMain::showEvent(QShowEvent *Event)
{
    QMainWindow::showEvent(Event);
    if (Activated || AppTerminating)
        return;
    Activated = true;
    ActionQueryAnalyzer->setEnabled(true);
    ActionSelectNewFirmware->setEnabled(false);
    ActionUpdateFirmware->setEnabled(false);
    RadioGroupUpdateType->setEnabled(false);
    CheckBoxPreserveAdaptable->setChecked(PreserveAdaptableDefault);
    CheckBoxPreserveSenAddrs->setChecked(PreserveSensorAddressesDefault);
    CheckBoxPreserveAdaptable->setEnabled(false);
    CheckBoxPreserveSenAddrs->setEnabled(false);
    CheckBoxKTLP->setVisible(Expert);
    CheckBoxKTLP->setEnabled(false);
    CheckBoxKTLP->setChecked(false);
    ShowStatus(QString(), false);
    if (LineRefused) {
        // Nothing begins by itself. Unattended the refusals are on the console already (the
        // program's start named them): the run stops here and the window says why; by hand
        // their box names them.
        if (AutoMode) {
            AddLogLine(Switches.Refusals);
            LastShownError = Switches.Refusals;
            AutomaticRunFailed();
        } else {
            ShowError(Switches.Refusals, Switches.Refusals);
        }
        return;
    }
    // Shown at the first activation, when a signal ends the program with its run's exit code:
    // a caller may stop it at the console line.
    if (!StartRefusal.empty())
        ShowError(StartRefusal, StartRefusal);
    if (Switches.AnalyzerOption || AutoMode)
        TimerAutoMode->start();
}

void TFormMain::BeginUnattended()
{
    if (Unattended)
        return;
    Unattended = true;
    UnattendedRun::Begin("Q60_Update");
    // A query shown again in the run ends it when it fails: nobody would try again.
    if (QueryDialog)
        QueryDialog->EndFailedAutoQuery = true;
}

void TFormMain::EndUnattended()
{
    if (Unattended)
        UnattendedRun::End();
    Unattended = false;
}

void TFormMain::ShowStatus(const QString &Text, bool Warning)
{
    StatusMain = Text;
    StatusWarning = Warning;
    QString text = QString::fromStdString(StoppedText);
    if (!Text.isEmpty())
        text += (text.isEmpty() ? "" : "\n") + Text;
    if (text.isEmpty())
        ImageSystemStatus->clear();
    else
        ImageSystemStatus->setPixmap(
            style()->standardIcon(Warning || !StoppedText.empty() ? QStyle::SP_MessageBoxWarning : QStyle::SP_DialogApplyButton)
                .pixmap(32, 32));
    LabelSystemStatus->setText(text);
}

void TFormMain::closeEvent(QCloseEvent *Event)
{
    // Nobody is asked whether to exit during an unattended run: "Yes" is what would answer
    // itself, so the run ends without the question.
    if (AutoMode || ClosingByItself || UnattendedRun::IsOn()) {
        AppTerminating = true;
        Event->accept();
        return;
    }
    const bool yes = AskYesNo(GetMsg(Msgs, 0));
    AppTerminating = yes;
    if (yes)
        Event->accept();
    else
        Event->ignore();
}

void TFormMain::TimerAutoModeTimer()
{
    TimerAutoMode->stop();
    // A question on the way was answered by giving up, or an error was told: the run does not
    // go on as if someone had answered it. A notice (a warning after which the work goes on,
    // as the flash-sector report before a repair) lets it go on.
    if (AutoMode && Unattended && UnattendedRun::GaveUp()) {
        UnattendedRun::Say("The automatic run stops after the box above: it asked what nobody was there to answer, "
                           "or told an error.");
        AutomaticRunFailed();
        UpdateControls();
        return;
    }
    if (!Queried)
        ActionQueryAnalyzerExecute();
    else if (!FirmwareSelected)
        ActionSelectNewFirmwareExecute();
    else if (Updated)
        close();
    else
        ActionUpdateFirmwareExecute();
}

void TFormMain::ActionQueryAnalyzerExecute()
{
    if (InQuery)
        return;
    InQuery = true;
    SetAllActions(false);
    bool ok = false;
    try {
        AnalyzerList.Clear();
        Queried = false;
        ShowStatus(QString(), false);
        std::string error;
        if (QueryDialog->exec() == QDialog::Accepted && QueryDialog->Analyzer) {
            TKeloAnaCom *a = QueryDialog->Analyzer;
            LabelQ60ProdName->setText(QString::fromStdString(a->ProductName));
            LabelQ60DevNoStr->setText(QString::fromStdString(a->DeviceNumberText()));
            LabelQ60AdaptFirmwName->setText(NameText(a->AdaptedFirmwareName));
            LabelQ60InherFirmwName->setText(NameText(a->InherentFirmwareName));
            if (!NamedLinkReached(*a, error)) {
                // Nothing beyond the query reaches it: it is not the analyzer the run was given.
                // What the query switched on it is put back.
                QueryDialog->NamedAnalyzerRead = false;
                ExitCode = 1;
                const std::string putBack = QueryDialog->PutBackSwitchedLinkText();
                if (!putBack.empty())
                    error += " " + putBack;
                ShowError(error, "ActionQueryAnalyzerExecute: " + error);
            } else if (CheckQ60UpdatePlatform(a->PlatformVersion, Msgs, error)) {
                AnalyzerList.AddObj(a->ProductName, a);
                if (!(a->IsConfigurationRead() && a->Evaluated)) {
                    PreserveAdaptableDefault = false;
                    PreserveSensorAddressesDefault = false;
                }
                OnlyJ1708Analyzers = a->StartupIsJ1708;
                Queried = true;
                ok = true;
                AnalyzerInUpdateModule = QueryDialog->FoundInUpdateModule;
                if (AnalyzerInUpdateModule)
                    ShowStatus(UpdateModuleWaitingText(FileList.Count() > 0), true);
            } else {
                // Not updated here: what the query switched on it is put back.
                const std::string putBack = QueryDialog->PutBackSwitchedLinkText();
                if (!putBack.empty())
                    error += CrLf + putBack;
                ShowError(error, "ActionQueryAnalyzerExecute: " + error);
            }
        }
    } catch (const std::exception &e) {
        ShowError(e.what(), std::string("ActionQueryAnalyzerExecute: ") + e.what());
    }
    if (!ok && QueryDialog->AutoQueryFailed)
        ExitCode = 1;
    if (ok && AutoMode && Switches.AutoExecFile.empty() && Switches.AutoExecError.empty()) {
        // "-AUTO" alone: the automatic query is the whole run; the user goes on by hand.
        AutoMode = false;
        QueryDialog->EndFailedAutoQuery = false;
        EndUnattended();
        AddLogLine("Automatic query done: select the new firmware and update by hand");
    } else if (ok && AutoMode) {
        // The analyzer is chosen (by the user where "-AUTOEXEC" came alone): the rest of the
        // run goes on by itself.
        BeginUnattended();
        TimerAutoMode->start();
    } else if (!ok) {
        AutomaticRunFailed();
    }
    UpdateControls();
    // The repeat goes over the link that the module listens on.
    if (ok && AnalyzerInUpdateModule && ResumeOverKtlp && CheckBoxKTLP->isEnabled())
        CheckBoxKTLP->setChecked(true);
    InQuery = false;
}

bool TFormMain::NamedLinkReached(const TKeloAnaCom &Analyzer, std::string &Error) const
{
    const TFormAnaQueryOptions &d = *QueryDialog;
    if (!d.NamedGiven || !d.NamedAnalyzerRead)
        return true;
    const int named = d.NamedProtocol;
    const bool ibis = named == TFormAnaQueryOptions::ProtocolIbis || named == TFormAnaQueryOptions::ProtocolIbis8N1;
    const bool j1708 = named == TFormAnaQueryOptions::ProtocolJ1708;
    // Plain VKX reaches whichever analyzer answers at the address, as the query asks it. A
    // link letter binds: an analyzer whose configuration starts it on another link answered
    // the query without that link (a VKX analyzer that answers on VKX at the address, queried
    // there without the switch), so the analyzer on that link was not reached. The caller's
    // link counts; the analyzer's configuration says which one it listens on.
    if ((!ibis || Analyzer.StartupIsIbis) && (!j1708 || Analyzer.StartupIsJ1708))
        return true;
    const std::string link = d.ComboBoxProtocol->itemText(named).toStdString();
    const std::string given = d.IniRead ? "\"Protocol\" in " + Switches.AutoParamsFile : "given with -A " + d.Option.Value;
    const std::string own = Analyzer.StartupIsIbis ? "IBIS" : Analyzer.StartupIsJ1708 ? "J1708" : "VKX";
    Error = "The KELO Analyzer that answered at " + d.NamedPort + ", address " + std::to_string(d.NamedAddress) +
            " is not reached over " + link + " (" + given + "): its configuration starts it up on " + own +
            ". It is not the analyzer named, and nothing is written into it.";
    return false;
}

void TFormMain::AutomaticRunFailed()
{
    if (!AutoMode)
        return;
    AutoMode = false;
    ExitCode = 1;
    // From now on the user drives: a query shown again waits for the user.
    QueryDialog->EndFailedAutoQuery = false;
    AddLogLine("Automatic mode ended after an error");
    // What the run failed at: the box it failed at (this window's or the query dialog's).
    const std::string box = Unattended ? UnattendedRun::LastFailure() : std::string();
    const std::string text = UnattendedRun::OneLine(!box.empty()              ? box
                                                    : !LastShownError.empty() ? LastShownError
                                                                              : std::string("no KELO Analyzer was read."));
    // For the caller of the unattended run: what went wrong, unless a box has said it.
    if (Unattended && !UnattendedRun::GaveUp() && !LineRefused)
        UnattendedRun::Say(text);
    PutBackQueriedLink();
    // For whoever comes to the screen: the window says why the run stopped, beside the log.
    StoppedText = "The automatic run stopped: " + text + "\nIts log: Ctrl+Alt+L, and " +
                  TFormNorvLog::LogFileName() + ".";
    ShowStatus(StatusMain, StatusWarning);
    // The window stays for the user, who answers its boxes from now on.
    EndUnattended();
    // Without a port or its parameter file the run has nothing to show the user: it ends.
    if (QueryDialog->AutoQueryCannotBegin && !Queried)
        QTimer::singleShot(0, this, [this] {
            ClosingByItself = true;
            // Closing by itself, the window has nobody at it: its last boxes (settings that
            // cannot be written) go on the console as the run's did.
            UnattendedRun::Begin("Q60_Update");
            close();
        });
}

std::string TFormMain::ResumeFileName(const TKeloAnaCom *Analyzer) const
{
    return Q60UpdateResumeFileName(DataFolder, Analyzer->Info.PortName.str(), QueryDialog->LastQueryAddress);
}

bool TFormMain::FindInUpdateModule(const std::string &PortName, int Address, TQ60ReadOut &ReadOut,
                                   std::string &NotFound)
{
    const std::string file = Q60UpdateResumeFileName(DataFolder, PortName, Address);
    const std::string where = "the KELO Analyzer at " + PortName + ", address " + std::to_string(Address);
    TQ60UpdateResumeRecord kept;
    if (!ReadQ60UpdateResume(file, kept) || !SameText(kept.PortName, PortName)) {
        std::error_code ec;
        const bool there = std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found;
        // What a repeat needs, for the one who repeats a failed update from another start.
        NotFound = "If an update of " + where + " failed, it may wait in its update module, which answers no query: " +
                   "a repeat of the update finds it there with what the update kept of it in " + file + ", and " +
                   (there ? "that file cannot be read." : "that file is not there.") +
                   " Put the file that update wrote back at this name, then query again.";
        return false;
    }
    AddLogLine("An update of " + where + " was not finished: looking for its update module");
    TQ60Update probe(64, PortName, std::string(), kept.Ktlp, Q60UpdateComplete, false, false, nullptr);
    probe.RequestTimeoutMs = EngineRequestTimeoutMs;
    std::string error;
    if (!probe.ReachUpdateModule(kept.Address, kept.Ibis, kept.J1708, kept.Asc0BaudRate, error)) {
        AddLogLine("No update module answers: " + error);
        NotFound = "An update of " + where + " was not finished (" + file + "), but no update module answers there " +
                   "either: " + UnattendedRun::OneLine(error);
        return false;
    }
    ResumeOverKtlp = kept.Ktlp;
    ReadOut = kept.ReadOut;
    return true;
}

bool TFormMain::TryFirmwareFile(const std::string &File, std::string &Error)
{
    if (KeloIni) {
        // Kept as a whole path: a folder named relative to where the program was started
        // (a relative -AUTOEXEC file) would later be taken relative to the data folder.
        std::error_code ec;
        const std::filesystem::path whole = std::filesystem::absolute(File, ec);
        KeloIni->LastHexFileFolder = (ec ? std::filesystem::path(File) : whole).parent_path().string() + "/";
    }
    if (!CheckQ60UpdateFileName(File, Msgs, Error))
        return false;
    LabelHexAdaptFirmwName->setText(QString::fromStdString(std::filesystem::path(File).stem().string()));
    int lines = 0, io = 0, code = 0;
    if (!FirmwareImage->LoadFirmwareFile(File, lines, io, code)) {
        Error = "Reading of new Q60 firmware from file " + File + " failed !\n\r" + ErrorOccuredText(uint32_t(code));
        return false;
    }
    if (!FirmwareImage->ImageValid) {
        Error = GetMsg(Msgs, 13);
        return false;
    }
    std::string inherent;
    FirmwareImage->GetInherentFirmwareName(inherent);
    LabelHexInherFirmwName->setText(NameText(inherent));
    TKeloAnaCom *a = ListedAnalyzer();
    if (!a) {
        Error = GetMsg(Msgs, 4);
        return false;
    }
    if (!NoFirmwareChecks && !CheckQ60UpdateFirmware(*FirmwareImage, *a, Msgs, Error))
        return false;
    return true;
}

void TFormMain::ActionSelectNewFirmwareExecute()
{
    if (InSelect)
        return;
    InSelect = true;
    SetAllActions(false);
    bool ok = false;
    try {
        for (;;) {
            const std::string file = AutoMode ? Switches.AutoExecFile : ChooseFirmwareFile();
            if (file.empty() && AutoMode) {
                // "-AUTO" without a firmware file that can be taken: say which and why.
                ShowError(Switches.AutoExecError.empty()
                              ? std::string("No firmware file was given with -AUTOEXEC.")
                              : "The firmware file cannot be taken: " + Switches.AutoExecError + ".");
                break;
            }
            if (file.empty())
                break;
            std::string error;
            if (TryFirmwareFile(file, error)) {
                FileList.Clear();
                FileList.Add(file);
                FirmwareSelected = true;
                AddLogLine("Firmware file " + file + " selected");
                ok = true;
                break;
            }
            ShowError(error);
            if (AutoMode)
                break;
        }
    } catch (const std::exception &e) {
        ShowError(e.what(), std::string("ActionSelectNewFirmware: ") + e.what());
    }
    // With the file chosen, the update of an analyzer waiting in its update module is the next step.
    if (ok && AnalyzerInUpdateModule && ListedAnalyzer())
        ShowStatus(UpdateModuleWaitingText(true), true);
    if (ok && AutoMode)
        TimerAutoMode->start();
    else if (!ok)
        AutomaticRunFailed();
    UpdateControls();
    InSelect = false;
}

void TFormMain::ActionUpdateFirmwareExecute()
{
    if (InUpdate)
        return;
    InUpdate = true;
    SetAllActions(false);
    bool ok = false;
    // A person answered No (or Cancel) before anything of the update was sent.
    bool givenUp = false;
    const std::string signature = "Up" + ExeProductVersion;
    try {
        AddLogLine("Update of Q60 firmware with PC software signature " + signature);
        TKeloAnaCom *a = ListedAnalyzer();
        if (!a)
            throw std::runtime_error(GetMsg(Msgs, 4));
        const bool preserve = CheckBoxPreserveAdaptable->isChecked();
        const bool sensorsOnly = CheckBoxPreserveSenAddrs->isChecked();
        // The group offers one item, "Complete".
        const int type = Q60UpdateComplete;
        const bool ktlp = CheckBoxKTLP->isChecked();
        bool go = true;
        // What the person accepted to lose before the update began.
        std::vector<std::string> accepted;
        if (!AutoMode) {
            // The note says what stays unchanged: where the new firmware cannot take all of it,
            // it says what is lost instead, and asks (No, the answer of Enter, keeps the analyzer).
            std::vector<std::string> dropped;
            if ((preserve || sensorsOnly) && FileList.Count() > 0) {
                TQ60Update trial(64, a->Info.PortName.str(), signature, ktlp, type, sensorsOnly, preserve, nullptr);
                trial.Quiet = true;
                trial.FindDroppedParameters(a, FileList.Get(0), dropped);
            }
            const std::string text = Q60UpdateWarningText(Msgs, preserve, sensorsOnly, a->ClassCOrCL,
                                                          CheckBoxPreserveAdaptable->text().toStdString(),
                                                          CheckBoxPreserveSenAddrs->text().toStdString(), dropped);
            if (dropped.empty())
                go = MessageDlg(text, mtWarning, mbOK | mbCancel) == mrOk;
            else
                go = MessageBoxText(text, windowTitle().toStdString(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) ==
                     IDYES;
            if (go)
                accepted = dropped;
            else
                givenUp = true;
        }
        if (go) {
            // The update is under way: what the window said of an earlier answer or update is over.
            ShowStatus(QString(), false);
            AddLogLine(a->ProductName + " connected to " + a->Info.PortName.str());
            AddLogLine("Update type: " + Q60UpdateTypeName(type));
            AddLogLine(std::string("Update protocol: ") + (ktlp ? "KTLP" : "VKX"));
            TQ60Update engine(64, a->Info.PortName.str(), signature, ktlp, type, sensorsOnly, preserve,
                              [](const std::string &, int, const std::string &Log) {
                                  if (!Log.empty())
                                      AddLogLine(Log);
                              });
            engine.RequestTimeoutMs = EngineRequestTimeoutMs;
            engine.EraseTimeoutMs = EngineEraseTimeoutMs;
            engine.SettleMs = EngineSettleMs;
            engine.ModuleFolder = ModuleFolder;
            engine.ModuleRunning = AnalyzerInUpdateModule;
            // Adaptable parameters that the new firmware cannot take are lost configuration: a
            // person decides (the answer that comes by itself keeps the analyzer as it is).
            engine.AcceptDroppedParameters = [this, &accepted, &givenUp](const TKeloAnaCom &,
                                                                         const std::vector<std::string> &Dropped) {
                // Answered before the update began.
                if (!accepted.empty() && Dropped == accepted)
                    return true;
                const bool yes = MessageBoxText(Q60UpdateDroppedParametersQuestion(Dropped), windowTitle().toStdString(),
                                                MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
                // A person's No is an answer, not a failure to be told again; the answer that came
                // by itself is the run's failure.
                givenUp = !yes && !UnattendedRun::IsOn();
                return yes;
            };
            // Once the analyzer is erased only this file lets a failed update be repeated.
            engine.BeforeAnalyzerIsReached = [this, ktlp](TKeloAnaCom &Analyzer, std::string &Error) {
                if (!KeepForRepeat(&Analyzer, ktlp, Error))
                    return false;
                // From here on the update takes the analyzer's link, and its restart the link the
                // analyzer starts on.
                QueryDialog->LeftSwitched = TFormAnaQueryOptions::TLeftSwitched{};
                return true;
            };
            std::string error;
            if (engine.ReadUpdateModule(error)) {
                AddLogLine("Q60 update initialized");
                if (LogWindow)
                    LogWindow->show();
                ok = engine.Execute(AnalyzerList, FileList, error);
                if (LogWindow)
                    LogWindow->hide();
            }
            if (ok) {
                std::remove(ResumeFileName(a).c_str());
                AnalyzerInUpdateModule = false;
            } else {
                // Where the module was started, it still runs: a repeat finds it there.
                AnalyzerInUpdateModule = AnalyzerInUpdateModule || engine.ModuleStarted;
                const std::string meaning = ErrorCodeMeaning(uint32_t(engine.LastErrorCode));
                if (!givenUp)
                    ShowError(meaning.empty() ? error : error + "\n\r" + meaning, "ActionUpdateFirmware: " + error);
            }
        }
    } catch (const std::exception &e) {
        ShowError(e.what(), std::string("ActionUpdateFirmware: ") + e.what());
        ok = false;
    }
    if (ok) {
        Updated = true;
        // The run did its job when the analyzer it named (if any) is the one updated; a refused
        // line did not say clearly what it asked for.
        ExitCode = QueryDialog->NamedAnalyzerMissed() || LineRefused ? 1 : 0;
        LabelQ60AdaptFirmwName->setText(LabelHexAdaptFirmwName->text());
        LabelQ60InherFirmwName->setText(LabelHexInherFirmwName->text());
        // The run's job is done: what stopped an automatic run before is over.
        StoppedText.clear();
        ShowStatus(QString::fromStdString(GetMsg(Msgs, 24)), false);
        if (AutoMode) {
            // Closes the program two seconds later.
            TimerAutoMode->setInterval(AutoCloseDelayMs);
            TimerAutoMode->start();
        }
    } else {
        // The window stays: it says that the update was given up, and, as a new start would, that
        // the analyzer waits for the update to be run again.
        QString status;
        if (givenUp) {
            AddLogLine("ActionUpdateFirmware: " + GetMsg(Msgs, 25));
            status = QString::fromStdString(GetMsg(Msgs, 25) + ": nothing of the update was sent to the KELO Analyzer.");
        }
        if (AnalyzerInUpdateModule && ListedAnalyzer())
            status += (status.isEmpty() ? "" : "\n") + UpdateModuleWaitingText(FileList.Count() > 0);
        ShowStatus(status, true);
        AutomaticRunFailed();
    }
    UpdateControls();
    InUpdate = false;
}

bool TFormMain::KeepForRepeat(const TKeloAnaCom *Analyzer, bool Ktlp, std::string &Error)
{
    const std::string file = ResumeFileName(Analyzer);
    // Without the file an update that failed part-way could not be repeated.
    const auto refused = [&](const std::string &Why) {
        Error = "The update of the KELO Analyzer does not begin: the file that a repeat of a failed update needs " +
                Why + "." + "\n\r" + "The KELO Analyzer was not touched.";
        return false;
    };
    if (!QueryDialog->LastReadOut)
        return refused("(" + file + ") cannot be written: nothing of the KELO Analyzer was read to keep in it");
    TQ60UpdateResumeRecord r;
    r.PortName = Analyzer->Info.PortName.str();
    r.QueryAddress = QueryDialog->LastQueryAddress;
    r.Address = uint8_t(Analyzer->Info.Id != 0 ? Analyzer->Info.Id : Analyzer->DeviceAddress);
    r.Ibis = Analyzer->StartupIsIbis;
    r.J1708 = Analyzer->StartupIsJ1708;
    r.Asc0BaudRate = Analyzer->Asc0BaudRate;
    r.Ktlp = Ktlp;
    r.ReadOut = *QueryDialog->LastReadOut;
    std::string why;
    if (!WriteQ60UpdateResume(file, r, why))
        return refused("cannot be written: " + why);
    return true;
}

void TFormMain::UpdateControls()
{
    const TQ60UpdateControlState s = Q60UpdateControlRules(ControlInput());
    ActionQueryAnalyzer->setEnabled(s.QueryEnabled);
    ActionSelectNewFirmware->setEnabled(s.SelectEnabled);
    ActionUpdateFirmware->setEnabled(s.UpdateEnabled);
    ButtonQueryAnalyzer->setDefault(s.DefaultButton == TQ60UpdateButton::Query);
    ButtonSelectNewFirmware->setDefault(s.DefaultButton == TQ60UpdateButton::Select);
    ButtonUpdateFirmware->setDefault(s.DefaultButton == TQ60UpdateButton::Update);
    RadioGroupUpdateType->setEnabled(s.UpdateTypeEnabled);
    CheckBoxPreserveAdaptable->setChecked(PreserveAdaptableDefault);
    CheckBoxPreserveSenAddrs->setChecked(PreserveSensorAddressesDefault);
    const TQ60UpdateControlState t = Q60UpdateControlRules(ControlInput());
    CheckBoxPreserveAdaptable->setEnabled(t.PreserveEnabled);
    CheckBoxPreserveSenAddrs->setEnabled(t.SensorsOnlyEnabled);
    CheckBoxKTLP->setEnabled(t.KtlpEnabled);
    if (t.KtlpEnabled && AutoMode)
        CheckBoxKTLP->setChecked(t.KtlpTicked);
    InfoWindow->Refill(ListedAnalyzer(), FirmwareImage.get(), FirmwareSelected);
}

void TFormMain::CheckBoxPreserveAdaptableClick()
{
    bool ticked = false, enabled = false;
    Q60UpdatePreserveToggled(ControlInput(), ticked, enabled);
    CheckBoxPreserveSenAddrs->setChecked(ticked);
    CheckBoxPreserveSenAddrs->setEnabled(enabled);
    PreserveAdaptableDefault = CheckBoxPreserveAdaptable->isChecked();
    PreserveSensorAddressesDefault = ticked;
}
