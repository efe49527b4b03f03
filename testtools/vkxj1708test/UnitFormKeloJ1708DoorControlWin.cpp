#include "UnitFormKeloJ1708DoorControlWin.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QGroupBox *Group(const char *Name, const char *Title, QWidget *Parent)
{
    auto *g = new QGroupBox(QString::fromUtf8(Title), Parent);
    g->setObjectName(Name);
    new QVBoxLayout(g);
    return g;
}

QLineEdit *ReadOnlyEdit(const char *Name, QGroupBox *Group)
{
    auto *e = new QLineEdit(Group);
    e->setObjectName(Name);
    e->setReadOnly(true);
    Group->layout()->addWidget(e);
    return e;
}

} // namespace

void ShowJ1708Confirmation(QLineEdit *Edit, const TJ1708CommandResult &Result)
{
    QPalette p = Edit->palette();
    p.setColor(QPalette::Text, Result.Red ? QColor(Qt::red) : Edit->style()->standardPalette().color(QPalette::Text));
    Edit->setPalette(p);
    Edit->setText(QString::fromStdString(Result.Text));
}

TFormKeloJ1708DoorControlWin::TFormKeloJ1708DoorControlWin(QWidget *Owner)
    : QWidget(Owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName("FormKeloJ1708DoorControlWin");
    setWindowTitle("Manually send J1708 commands");
    auto *column = new QVBoxLayout(this);

    LabelDoorStatus = new QLabel("Control Door Status", this);
    LabelDoorStatus->setObjectName("LabelDoorStatus");
    column->addWidget(LabelDoorStatus);
    auto *doorRow = new QHBoxLayout();
    auto *doorGroup = Group("GroupBoxDoorMid", " MID Selection ", this);
    ComboBoxDoorMid = new QComboBox(doorGroup);
    ComboBoxDoorMid->setObjectName("ComboBoxDoorMid");
    ComboBoxDoorMid->addItems({"192 (Front Door)", "193 (Middle Door)", "194 (Rear Door)", "242 (Door #4)",
                               "243 (Door #5)", "244 (Door #6)", "245 (Door #7)", "246 (Door #8)"});
    ComboBoxDoorMid->setCurrentIndex(0);
    doorGroup->layout()->addWidget(ComboBoxDoorMid);
    doorRow->addWidget(doorGroup);
    auto *doorButtons = new QVBoxLayout();
    ButtonOpen = new QPushButton("Send \"&Open\" Message", this);
    ButtonOpen->setObjectName("ButtonOpen");
    ButtonClose = new QPushButton("Send \"&Close\" Message", this);
    ButtonClose->setObjectName("ButtonClose");
    doorButtons->addWidget(ButtonOpen);
    doorButtons->addWidget(ButtonClose);
    doorRow->addLayout(doorButtons);
    column->addLayout(doorRow);
    auto *doorConfirmation = Group("GroupBoxDoorConfirmation", " Confirmation Message ", this);
    EditDoorConfirmation = ReadOnlyEdit("EditDoorConfirmation", doorConfirmation);
    column->addWidget(doorConfirmation);

    LabelAnalyzerCommands = new QLabel("Clear Count Results, Warm Restart or Cold Restart", this);
    LabelAnalyzerCommands->setObjectName("LabelAnalyzerCommands");
    column->addWidget(LabelAnalyzerCommands);
    auto *analyzerRow = new QHBoxLayout();
    auto *analyzerGroup = Group("GroupBoxAnalyzerMid", " MID Selection ", this);
    ComboBoxAnalyzerMid = new QComboBox(analyzerGroup);
    ComboBoxAnalyzerMid->setObjectName("ComboBoxAnalyzerMid");
    ComboBoxAnalyzerMid->addItems({"197 (Device #1)", "239 (Device #2)", "240 (Device #3)"});
    ComboBoxAnalyzerMid->setCurrentIndex(0);
    analyzerGroup->layout()->addWidget(ComboBoxAnalyzerMid);
    analyzerRow->addWidget(analyzerGroup);
    auto *analyzerButtons = new QVBoxLayout();
    ButtonClearCount = new QPushButton("Clear Count Results", this);
    ButtonClearCount->setObjectName("ButtonClearCount");
    ButtonWarmRestart = new QPushButton("Warm Restart", this);
    ButtonWarmRestart->setObjectName("ButtonWarmRestart");
    ButtonColdRestart = new QPushButton("Cold Restart", this);
    ButtonColdRestart->setObjectName("ButtonColdRestart");
    analyzerButtons->addWidget(ButtonClearCount);
    analyzerButtons->addWidget(ButtonWarmRestart);
    analyzerButtons->addWidget(ButtonColdRestart);
    analyzerRow->addLayout(analyzerButtons);
    column->addLayout(analyzerRow);
    auto *analyzerConfirmation = Group("GroupBoxAnalyzerConfirmation", " Confirmation Message ", this);
    EditAnalyzerConfirmation = ReadOnlyEdit("EditAnalyzerConfirmation", analyzerConfirmation);
    column->addWidget(analyzerConfirmation);

    doorGroup_ = doorGroup;
    doorConfirmationGroup_ = doorConfirmation;
    analyzerGroup_ = analyzerGroup;
    analyzerConfirmationGroup_ = analyzerConfirmation;

    connect(ButtonOpen, &QPushButton::clicked, this, [this] { Run(jmcDoorOpen, EditDoorConfirmation); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { Run(jmcDoorClose, EditDoorConfirmation); });
    connect(ButtonClearCount, &QPushButton::clicked, this, [this] { Run(jmcClearCount, EditAnalyzerConfirmation); });
    connect(ButtonWarmRestart, &QPushButton::clicked, this,
            [this] { Run(jmcWarmRestart, EditAnalyzerConfirmation); });
    connect(ButtonColdRestart, &QPushButton::clicked, this,
            [this] { Run(jmcColdRestart, EditAnalyzerConfirmation); });
    SetCommandsEnabled(false, false, false);
}

void TFormKeloJ1708DoorControlWin::SetCommandsEnabled(bool DoorCommands, bool ClearCount, bool Restarts)
{
    doorGroup_->setEnabled(DoorCommands);
    ButtonOpen->setEnabled(DoorCommands);
    ButtonClose->setEnabled(DoorCommands);
    doorConfirmationGroup_->setEnabled(DoorCommands);
    ButtonClearCount->setEnabled(ClearCount);
    ButtonWarmRestart->setEnabled(Restarts);
    ButtonColdRestart->setEnabled(Restarts);
    analyzerGroup_->setEnabled(ClearCount || Restarts);
    analyzerConfirmationGroup_->setEnabled(ClearCount || Restarts);
}

uint8_t TFormKeloJ1708DoorControlWin::SelectedDoorMid() const
{
    const int i = ComboBoxDoorMid->currentIndex();
    return i >= 0 && i < 8 ? J1708ManualDoorMids[i] : J1708ManualDoorMids[0];
}

uint8_t TFormKeloJ1708DoorControlWin::SelectedAnalyzerMid() const
{
    const int i = ComboBoxAnalyzerMid->currentIndex();
    return i >= 0 && i < 3 ? J1708ManualAnalyzerMids[i] : J1708ManualAnalyzerMids[0];
}

void TFormKeloJ1708DoorControlWin::Run(TJ1708ManualCommand Command, QLineEdit *Confirmation)
{
    ShowJ1708Confirmation(Confirmation, {});
    if (!RunCommand)
        return;
    const bool door = Command == jmcDoorOpen || Command == jmcDoorClose;
    const TJ1708CommandResult result = RunCommand(Command, door ? SelectedDoorMid() : SelectedAnalyzerMid());
    ShowJ1708Confirmation(Confirmation, result);
}

void TFormKeloJ1708DoorControlWin::closeEvent(QCloseEvent *Event)
{
    if (!ButtonOpen->isEnabled()) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}
