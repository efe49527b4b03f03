#include "UnitFormMain.h"

#include "CPort.h"
#include "Dialogs.h"
#include "SafeFiles.h"
#include "ScreenFit.h"
#include "UnattendedRun.h"
#include "UnitFormKeloHexDifferences.h"
#include "UnitFormKeloQ60Boot.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

std::string ProgramName() { return ExeBaseName.empty() ? std::string("Q60_Boot") : ExeBaseName; }

const int BaudRates[] = {19200, 28800, 38400, 57600, 115200};

} // namespace

std::string ProgramBlockedReason(const TKeloQ60Boot &Boot)
{
    if (!Boot.Image)
        return std::string();
    if (!Boot.ImageValid)
        return "the file does not hold all sectors a Q60 firmware needs (0 to 5, from platform 4.8 on 0 to 6).";
    std::string odd, bad;
    for (int s = 0; s < BootSectorCount; ++s) {
        if (!Boot.Image->IsSectorLoaded(s))
            continue;
        if (Boot.OddStart[size_t(s)])
            odd += (odd.empty() ? "" : ", ") + std::to_string(s);
        if (Boot.BadSignature[size_t(s)] && s != 2)
            bad += (bad.empty() ? "" : ", ") + std::to_string(s);
    }
    std::string why;
    if (!bad.empty())
        why += "sector " + bad + " of the file holds no valid signature with its checksum";
    if (!odd.empty())
        why += std::string(why.empty() ? "" : "; ") + "sector " + odd + " of the file has data starting at an odd address";
    if (why.empty() && Boot.ImageBad && !Boot.KernelPrepared)
        why = "the device data of sector 0 could not be prepared";
    if (why.empty() && Boot.ImageBad)
        why = "the file cannot be used";
    return why.empty() ? why : why + ".";
}

TAboutBox::TAboutBox(QWidget *Owner) : QDialog(Owner)
{
    setWindowTitle("Info");
    auto *l = new QGridLayout(this);
    ProductName = new QLabel(Q(ProgramName()));
    Version = new QLabel(Q(ExeProductVersion));
    ReleaseDate = new QLabel(Q(FormatDateTime("yyyy-mm-dd", ExeFileTime)));
    l->addWidget(ProductName, 0, 0, 1, 2);
    l->addWidget(new QLabel("Version"), 1, 0);
    l->addWidget(Version, 1, 1);
    l->addWidget(new QLabel("Release Date:"), 2, 0);
    l->addWidget(ReleaseDate, 2, 1);
    auto *ok = new QPushButton("OK");
    l->addWidget(ok, 3, 1);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

TFormMain::TFormMain(QWidget *Parent) : QWidget(Parent)
{
    setObjectName("FormMain");
    setWindowTitle(Q(ProgramName() + " " + ExeProductVersion));
    QApplication::setApplicationDisplayName("Q60_Boot");
    Options.DefaultHexFolder = GetUserDocsDDir();
    // The program keeps its own small ini file; the shared settings are not written back.
    if (KeloIni) {
        KeloIni->OnSave = nullptr;
        KeloIni->Saved = true;
    }
    std::string iniError;
    try {
        ReadBootIni(Options, ComPortNames().FirstPortName());
    } catch (const std::exception &e) {
        iniError = e.what();
    }
    ReadBootSwitches(Options);
    // Nobody is at the screen of an automatic execution: from here on its boxes go to the
    // console and give up, also those about the settings and switches just read.
    if (Options.AutoExec) {
        UnattendedRun::Begin(ProgramName());
        unattended_ = true;
    }

    auto *top = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    ComboBoxComPort = new QComboBox;
    ComboBoxComPort->setObjectName("ComboBoxComPort");
    ComboBoxBaudRate = new QComboBox;
    ComboBoxBaudRate->setObjectName("ComboBoxBaudRate");
    grid->addWidget(new QLabel("COM port:"), 0, 0);
    grid->addWidget(ComboBoxComPort, 0, 1);
    grid->addWidget(new QLabel("Baud rate:"), 1, 0);
    grid->addWidget(ComboBoxBaudRate, 1, 1);
    ButtonConnect = new QPushButton("&Connect");
    ButtonConnect->setObjectName("ButtonConnect");
    ButtonInfo = new QPushButton("&Info");
    ButtonInfo->setObjectName("ButtonInfo");
    grid->addWidget(ButtonConnect, 0, 2);
    grid->addWidget(ButtonInfo, 1, 2);
    grid->setColumnStretch(1, 1);
    top->addLayout(grid);
    // The answer bytes of the start, with the answer of a complete start below for comparison.
    top->addWidget(new QLabel("Response of the analyzer's start (bootstrap loader, monitor, registers, driver, "
                              "flash, sector 0, names):"));
    EditInitResp = new QLineEdit;
    EditInitResp->setObjectName("EditInitResp");
    EditInitResp->setReadOnly(true);
    EditInitResp->setFont(QFont("Monospace"));
    top->addWidget(EditInitResp);
    auto *expected = new QHBoxLayout;
    expected->addWidget(new QLabel("A complete start answers:"));
    LabelExpectedResp = new QLabel("C5 01 03 0400 0680 49 44 46 43 4E");
    LabelExpectedResp->setFont(QFont("Monospace"));
    expected->addWidget(LabelExpectedResp);
    expected->addWidget(new QLabel("(0410)"));
    expected->addStretch();
    top->addLayout(expected);
    LabelMsg = new QLabel;
    LabelQ60Prod = new QLabel;
    LabelQ60DevNo = new QLabel;
    LabelQ60Firmw = new QLabel;
    LabelQ60Firmw2 = new QLabel;
    for (QLabel *l : {LabelMsg, LabelQ60Prod, LabelQ60DevNo, LabelQ60Firmw, LabelQ60Firmw2})
        top->addWidget(l);
    LabelHint = new QLabel;
    LabelHint->setObjectName("LabelHint");
    LabelHint->setWordWrap(true);
    top->addWidget(LabelHint);
    top->addStretch();
    TimerAutomaticExecution = new QTimer(this);
    TimerAutomaticExecution->setInterval(500);
    connect(TimerAutomaticExecution, &QTimer::timeout, this, [this] {
        TimerAutomaticExecution->stop();
        ButtonConnect->click();
    });
    connect(ButtonConnect, &QPushButton::clicked, this, [this] { ConnectClick(); });
    connect(ButtonInfo, &QPushButton::clicked, this, [this] {
        TAboutBox box(this);
        KeepFrameOnScreen(&box);
        box.exec();
    });
    ComPortNames().FillComboBox(ComboBoxComPort, Options.PortName);
    if (ComboBoxComPort->findText(Q(Options.PortName)) < 0 && !Options.PortName.empty())
        ComboBoxComPort->addItem(Q(Options.PortName));
    ComboBoxComPort->setCurrentText(Q(Options.PortName));
    int baud = Options.BaudRate;
    for (int r : BaudRates)
        ComboBoxBaudRate->addItem(QString::number(EffectiveUartBaudRate(r)));
    if (baud > 0 && ComboBoxBaudRate->findText(QString::number(baud)) < 0)
        ComboBoxBaudRate->addItem(QString::number(baud));
    ComboBoxBaudRate->setCurrentText(QString::number(baud > 0 ? baud : 19200));
    Options.PortName = ComboBoxComPort->currentText().toStdString();
    Options.BaudRate = ComboBoxBaudRate->currentText().toInt();
    // Connected after filling, so that filling does not pass for a choice.
    connect(ComboBoxComPort, &QComboBox::currentTextChanged, this,
            [this](const QString &t) { Options.PortName = t.toStdString(); });
    connect(ComboBoxBaudRate, &QComboBox::currentTextChanged, this, [this](const QString &t) {
        bool ok = false;
        const int v = t.trimmed().toInt(&ok);
        Options.BaudRate = ok ? v : 19200;
    });

    resize(620, 320);
    // Hidden while a run's dialog is open and shown again after it, wherever the window
    // manager then puts it: its frame stays on the screen.
    KeepFrameOnScreen(this);
    // Captions of the chosen language, where its file has them.
    if (KeloIni && !KeloIni->ProgLanguageFile.empty())
        LoadFormCaptions(KeloIni->ProgLanguageFile, this);
    if (!iniError.empty())
        MessageDlg(iniError, mtError, mbOK);
    // A refused line was told on the console as it was read; a person is shown it here. A run
    // another program started without a person ends at once (FirstActivation).
    if (!Options.SwitchError.empty() && !unattended_ && !Options.Auto)
        MessageDlg("The command line was refused, and nothing was sent:\n" + Options.SwitchError, mtError, mbOK);
    // A notice: the run goes on with what it says.
    if (!Options.SwitchNotice.empty())
        MessageDlg(Options.SwitchNotice, mtWarning, mbOK);
}

TFormMain::~TFormMain()
{
    if (unattended_)
        UnattendedRun::End();
}

void TFormMain::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    if (!activated_) {
        activated_ = true;
        FirstActivation();
    }
}

void TFormMain::ClearResults()
{
    for (QLabel *l : {LabelMsg, LabelQ60Prod, LabelQ60DevNo, LabelQ60Firmw, LabelQ60Firmw2}) {
        l->clear();
        l->setStyleSheet(QString());
    }
    EditInitResp->clear();
}

void TFormMain::EnableControls(bool On)
{
    ComboBoxComPort->setEnabled(On && !Options.PortFixed);
    ComboBoxBaudRate->setEnabled(On && !Options.BaudFixed);
    ButtonConnect->setEnabled(On);
    ButtonInfo->setEnabled(On);
    if (On)
        ButtonConnect->setFocus();
}

void TFormMain::FirstActivation()
{
    ClearResults();
    EnableControls(true);
    LabelHint->setText("Not connected. Press Connect, then switch the analyzer's power off and on when asked: its "
                       "processor then starts in its bootstrap mode.");
    std::string missing;
    if (unattended_) {
        // A mark left by an earlier run would pass this run's failure for a success.
        std::string error;
        if (!LeaveResultFile(AutoExecSuccessFileName(), std::string(), error))
            missing = error;
    }
    if (!Options.SwitchError.empty()) {
        // Decided once for the whole line: nothing of it runs by itself, and the run has not
        // done what it was asked, whatever is done in the window afterwards.
        ExitCode = 1;
        LabelHint->setText(Q("The command line was refused, and nothing was sent:\n" + Options.SwitchRefusals +
                             "\nThe program ends with exit code 1 when this window is closed."));
        if (unattended_)
            EndFailedAutomaticRun(missing);
        else if (Options.Auto)
            QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    const std::string named = NamedThingsMissing();
    missing += (missing.empty() || named.empty() ? "" : "\n") + named;
    if (!missing.empty()) {
        // Nothing is switched or sent: another port or file would not be the one asked for.
        ExitCode = 1;
        LabelHint->setText(Q(missing));
        if (unattended_) {
            EndFailedAutomaticRun(missing);
        } else if (Options.Auto) {
            std::fprintf(stderr, "Q60_Boot: %s\n", missing.c_str());
            QTimer::singleShot(0, this, &QWidget::close);
        } else {
            MessageDlg(missing, mtError, mbOK);
        }
        return;
    }
    if (unattended_ && UnattendedRun::GaveUp()) {
        // An error box about the settings went to the console: nobody is there to decide
        // whether the run may go on without them.
        ExitCode = 1;
        EndFailedAutomaticRun(std::string());
        return;
    }
    if (Options.Auto || Options.AutoExec)
        TimerAutomaticExecution->start();
}

void TFormMain::EndFailedAutomaticRun(const std::string &Reason)
{
    for (size_t from = 0; from < Reason.size();) {
        const size_t end = std::min(Reason.find('\n', from), Reason.size());
        UnattendedRun::Say(Reason.substr(from, end - from));
        from = end + 1;
    }
    UnattendedRun::Say("The analyzer was not programmed.");
    QTimer::singleShot(0, this, &QWidget::close);
}

std::string TFormMain::NamedThingsMissing() const
{
    std::string text;
    auto add = [&](const std::string &Line) { text += (text.empty() ? "" : "\n") + Line; };
    const bool installed = ComPortNames().IndexOf(Options.PortName) >= 0;
    if (Options.PortFixed && !installed)
        add(Options.PortName + ", the port given on the command line, is not installed in this computer.");
    if (Options.AutoExec && !Options.PowerCtrlPort.empty() && ComPortNames().IndexOf(Options.PowerCtrlPort) < 0)
        add(Options.PowerCtrlPort + ", the power-control port of -AUTOEXEC, is not installed in this computer.");
    if (Options.AutoExec && Options.PresetHexFile.empty()) {
        // A refused -AUTOEXEC has said why it names none.
        if (!Options.AutoExecValueRefused)
            add("-AUTOEXEC names no firmware file (nor does -HEXFILE).");
    } else if (Options.AutoExec) {
        // Read before any power is switched: a run that cannot program the file touches nothing.
        const std::string why = FirmwareFileFault(Options.PresetHexFile);
        if (!why.empty())
            add("The firmware file of -AUTOEXEC cannot be taken: " + why + (why.back() == '.' ? "" : "."));
    }
    return text;
}

void TFormMain::ConnectClick()
{
    if (Running)
        return;
    Running = true;
    EnableControls(false);
    ClearResults();
    LabelHint->clear();
    ProgramChosen = CompareChosen = CheckChosen = false;
    bool ok = false;
    uint16_t programmedAddress = 0;
    {
        TKeloQ60Boot boot(this, Options.Expert, Options.Logging, Options.PortName, Options.BaudRate,
                          Options.PresetAddress, Options.PresetHexFile, Options.PowerCtrlPort, Options.AutoExec);
        boot.MiniMon->DeviceFileFolder = Options.DeviceFileFolder;
        boot.CreateView = [&boot](const TBootDialogSetup &Setup, QWidget *Owner) -> std::unique_ptr<TKeloQ60BootView> {
            auto dialog = std::make_unique<TFormKeloQ60Boot>(Setup, Owner);
            dialog->SetProgramBlockedReason(ProgramBlockedReason(boot));
            return dialog;
        };
        QPointer<QWidget> differences;
        boot.ShowDifferences = [&differences](const std::string &Caption, const std::vector<std::string> &Lines,
                                              QWidget *Owner) { differences = ShowHexDifferences(Caption, Lines, Owner); };
        if (OnEngineCreated)
            OnEngineCreated(boot);
        if (boot.Initialize(LabelMsg, EditInitResp)) {
            LabelMsg->setText("Q60 initialized.");
            LabelHint->setText("Connected: choose the firmware file.");
            if (boot.KernelOk) {
                LabelQ60Prod->setText(Q("Q60 product: " + boot.KernelInfo.ProductName));
                LabelQ60DevNo->setText(
                    Q("Q60 device no.: " + FormatDeviceNumber(boot.KernelInfo.Year, boot.KernelInfo.SerialNumber)));
                if (!boot.SignatureOk) {
                    LabelQ60Prod->setStyleSheet("color: red;");
                    LabelQ60DevNo->setStyleSheet("color: red;");
                }
            }
            if (boot.AdaptedCrcOk)
                LabelQ60Firmw->setText(Q("Q60 firmware #1: " + boot.AdaptedName));
            if (boot.InherentCrcOk)
                LabelQ60Firmw2->setText(Q("Q60 firmware #2: " + boot.InherentName));
            if (!boot.SelectHexFile(OpenDialog, Options.DefaultHexFolder)) {
                LabelHint->setText("Connected, but no firmware file was chosen. Press Connect to start again (with "
                                   "another power cycle) and choose a file.");
            } else if (!boot.ReadQ60FirmwareAndPrepareBoot() || !boot.ImageValid) {
                LabelHint->setText(Q("The file " + boot.HexFileName + " cannot be programmed: " +
                                     ProgramBlockedReason(boot) + " Press Connect to start again with another file."));
            } else if (unattended_ && UnattendedRun::GaveUp()) {
                // A question of the start or the preparation was answered by giving up, or an
                // error was told: the run does not go on to the flash. A notice (the default
                // address that replaces one the analyzer cannot take) is only told.
                LabelHint->setText("The run was given up after a question or an error (its text is on the console).");
            } else if (unattended_ && boot.ImageBad) {
                const std::string why = "The file " + boot.HexFileName + " cannot be programmed: " +
                                        ProgramBlockedReason(boot);
                LabelHint->setText(Q(why));
                UnattendedRun::Say(why);
            } else {
                // Shown again where it was: left to the window manager, it would be placed anew
                // wherever there is room. The window's own place, without its frame: the frame
                // of a window that is not on the screen is not known.
                const QPoint at = geometry().topLeft();
                hide();
                ok = boot.ExecuteBoot(ProgramChosen, CompareChosen, CheckChosen);
                Options.PresetAddress = boot.PresetAddress;
                if (QWindow *w = windowHandle())
                    w->setPosition(at);
                show();
                // The run's list of differences, opened while this window was hidden, stays in
                // front of it: the window manager puts the window shown last on top.
                if (differences) {
                    differences->raise();
                    differences->activateWindow();
                }
                LabelHint->setText(ok && (ProgramChosen || CompareChosen || CheckChosen)
                                       ? "Done. Press Connect for another run (with another power cycle)."
                                       : "The run did not finish. Press Connect to start again (with another power "
                                         "cycle).");
            }
            Worked = ProgramChosen || CompareChosen || CheckChosen;
        } else {
            LabelMsg->clear();
            LabelHint->setText(Q("Not connected: " + boot.InitFailure));
        }
        boot.CloseAndReport();
        AutoExecProgrammed = boot.AutoExecSucceeded;
        if (AutoExecProgrammed && boot.Image)
            programmedAddress = boot.Image->GetDeviceAddress();
        // What the run did decides, and so does a question or an error box, also the one about
        // the success mark; a notice does not.
        if (Options.AutoExec && (!boot.AutoExecSucceeded || (unattended_ && UnattendedRun::GaveUp())))
            ExitCode = 1;
        LastMessages = boot.Messages;
    }
    Running = false;
    if (unattended_ && ExitCode != 0) {
        UnattendedRun::Say(AutoExecProgrammed ? "The analyzer was programmed, but its success mark could not be left."
                                              : "The analyzer was not programmed.");
    } else if (unattended_ && AutoExecProgrammed) {
        // The address it answers under from now on, also where a default replaced the one asked for.
        UnattendedRun::Say("The analyzer was programmed with the KELO address " + std::to_string(programmedAddress) +
                           ".");
    }
    if (Options.AutoExec || Options.Auto || (ok && ProgramChosen && !CompareChosen && !CheckChosen)) {
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    EnableControls(true);
}

void TFormMain::CloseWork()
{
    if (closed_)
        return;
    closed_ = true;
    try {
        WriteBootIni(Options);
    } catch (const std::exception &e) {
        MessageDlg(e.what(), mtError, mbOK);
    }
    std::string error;
    if (!Options.ResultFileName.empty() &&
        !LeaveResultFile(Options.ResultFileName, Worked ? std::string("OK") : std::string(), error))
        MessageDlg(error, mtError, mbOK);
    AppTerminating = true;
}

void TFormMain::closeEvent(QCloseEvent *Event)
{
    if (Running) {
        Event->ignore();
        return;
    }
    // A box while closing (the ini file not written) goes to the console; the run's result
    // is the one its exit code and success mark already tell.
    CloseWork();
    if (unattended_) {
        UnattendedRun::End();
        unattended_ = false;
    }
    QWidget::closeEvent(Event);
}
