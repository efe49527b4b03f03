#include "UnitFormMain.h"

#include "CPort.h"
#include "Dialogs.h"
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
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

std::string ProgramName() { return ExeBaseName.empty() ? std::string("Q60_Boot") : ExeBaseName; }

const int BaudRates[] = {19200, 28800, 38400, 57600, 115200};

} // namespace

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
    EditInitResp = new QLineEdit;
    EditInitResp->setObjectName("EditInitResp");
    EditInitResp->setReadOnly(true);
    EditInitResp->setFont(QFont("Monospace"));
    top->addWidget(EditInitResp);
    auto *expected = new QHBoxLayout;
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

    resize(460, 260);
    // Captions of the chosen language, where its file has them.
    if (KeloIni && !KeloIni->ProgLanguageFile.empty())
        LoadFormCaptions(KeloIni->ProgLanguageFile, this);
    if (!iniError.empty())
        MessageDlg(iniError, mtError, mbOK);
    if (!Options.SwitchError.empty())
        MessageDlg(Options.SwitchError, mtError, mbOK);
}

TFormMain::~TFormMain() = default;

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
    if (Options.Auto || Options.AutoExec)
        TimerAutomaticExecution->start();
}

void TFormMain::ConnectClick()
{
    if (Running)
        return;
    Running = true;
    EnableControls(false);
    ClearResults();
    ProgramChosen = CompareChosen = CheckChosen = false;
    bool ok = false;
    {
        TKeloQ60Boot boot(this, Options.Expert, Options.Logging, Options.PortName, Options.BaudRate,
                          Options.PresetAddress, Options.PresetHexFile, Options.PowerCtrlPort, Options.AutoExec);
        boot.CreateView = [](const TBootDialogSetup &Setup, QWidget *Owner) -> std::unique_ptr<TKeloQ60BootView> {
            return std::make_unique<TFormKeloQ60Boot>(Setup, Owner);
        };
        boot.ShowDifferences = ShowHexDifferences;
        if (OnEngineCreated)
            OnEngineCreated(boot);
        if (boot.Initialize(LabelMsg, EditInitResp)) {
            LabelMsg->setText("Q60 initialized.");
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
            if (boot.SelectHexFile(OpenDialog, Options.DefaultHexFolder) && boot.ReadQ60FirmwareAndPrepareBoot() &&
                boot.ImageValid) {
                hide();
                ok = boot.ExecuteBoot(ProgramChosen, CompareChosen, CheckChosen);
                Options.PresetAddress = boot.PresetAddress;
                show();
            }
            Worked = ProgramChosen || CompareChosen || CheckChosen;
        }
        boot.CloseAndReport();
        LastMessages = boot.Messages;
    }
    Running = false;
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
    if (!Options.ResultFileName.empty()) {
        std::remove(Options.ResultFileName.c_str());
        if (Worked) {
            std::ofstream out(Options.ResultFileName, std::ios::binary | std::ios::trunc);
            out << "OK";
            out.close();
            if (!out)
                MessageDlg("Cannot write " + Options.ResultFileName + ".", mtError, mbOK);
        }
    }
    AppTerminating = true;
}

void TFormMain::closeEvent(QCloseEvent *Event)
{
    if (Running) {
        Event->ignore();
        return;
    }
    CloseWork();
    QWidget::closeEvent(Event);
}
