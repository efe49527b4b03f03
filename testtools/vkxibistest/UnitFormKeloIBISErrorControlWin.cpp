// The manual messages window of VkxIbisTest.
#include "UnitFormKeloIBISErrorControlWin.h"

#include "UnitFormKeloIBISWin.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char *const ManualCaption = "Send Manual IBIS Messages";
const char *const BroadcastText = "Broadcast";
} // namespace

// The main window is kept as a plain pointer and is not owned. The widgets are children of this
// dialog or its group boxes, so Qt deletes them with it.
TFormKeloIBISErrorControlWin::TFormKeloIBISErrorControlWin(TFormKeloIBISWin *MainWin, QWidget *Parent)
    : QDialog(Parent, Qt::Tool | Qt::WindowStaysOnTopHint), mainWin_(MainWin)
{
    setObjectName("FormKeloIBISErrorControlWin");
    setWindowTitle(ManualCaption);
    setModal(false);
    auto *column = new QVBoxLayout(this);
    LabelCaption = new QLabel(ManualCaption, this);
    LabelCaption->setObjectName("LabelCaption");
    ButtonErrorReset = new QPushButton(QString("Send \"Reset bS3 / bR03\""), this);
    ButtonErrorReset->setObjectName("ButtonErrorReset");
    column->addWidget(LabelCaption);
    column->addWidget(ButtonErrorReset);
    auto *row = new QHBoxLayout();
    GroupBoxReply = new QGroupBox(this);
    GroupBoxReply->setObjectName("GroupBoxReply");
    auto *replyLayout = new QVBoxLayout(GroupBoxReply);
    ListBoxReply = new QListWidget(GroupBoxReply);
    ListBoxReply->setObjectName("ListBoxReply");
    replyLayout->addWidget(ListBoxReply);
    GroupBoxFASelection = new QGroupBox(" FA Selection ", this);
    GroupBoxFASelection->setObjectName("GroupBoxFASelection");
    auto *selLayout = new QVBoxLayout(GroupBoxFASelection);
    ListBoxFASelection = new QListWidget(GroupBoxFASelection);
    ListBoxFASelection->setObjectName("ListBoxFASelection");
    selLayout->addWidget(ListBoxFASelection);
    row->addWidget(GroupBoxReply, 2);
    row->addWidget(GroupBoxFASelection, 1);
    column->addLayout(row, 1);
    // Each reply line is drawn in its own colour on the window colour.
    QPalette p = ListBoxReply->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    ListBoxReply->setPalette(p);

    connect(ButtonErrorReset, &QPushButton::clicked, this, [this] { ButtonErrorResetClick(); });
    // itemChanged also fires for ticks set by code, which is why the methods that set ticks raise
    // updatingTicks_ around their loops.
    connect(ListBoxFASelection, &QListWidget::itemChanged, this,
            [this](QListWidgetItem *Item) { SelectionChanged(ListBoxFASelection->row(Item)); });
}

// The order of the arguments is easy to swap: the stop address comes before the start address, and
// Top before Left.
void TFormKeloIBISErrorControlWin::PrepareWindowShow(bool XSwitch_, bool ExpertSwitch_, int StopAddress,
                                                     int StartAddress, bool WithBroadcast_, int Top, int Left)
{
    XSwitch = XSwitch_;
    ExpertSwitch = ExpertSwitch_;
    WithBroadcast = WithBroadcast_;
    move(Left, Top);
    // For an unchanged range the list is left alone, so the ticks the user set survive hiding and
    // showing the window.
    if (StartAddress == LastStartAddress && StopAddress == LastStopAddress)
        return;
    LastStartAddress = StartAddress;
    LastStopAddress = StopAddress;
    updatingTicks_ = true;
    ListBoxFASelection->clear();
    auto add = [this](const QString &Text) {
        auto *item = new QListWidgetItem(Text, ListBoxFASelection);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    };
    if (WithBroadcast)
        add(BroadcastText);
    for (int n = StartAddress; n <= StopAddress; ++n)
        add(QString("FA addr. %1").arg(n));
    updatingTicks_ = false;
}

void TFormKeloIBISErrorControlWin::EnableControls(bool On)
{
    ButtonErrorReset->setEnabled(On);
    ListBoxFASelection->setEnabled(On);
    ListBoxReply->setEnabled(On);
}

// Needed because PrepareWindowShow keeps old ticks for an unchanged range. The guard stops
// SelectionChanged from unticking rows while the loop runs.
void TFormKeloIBISErrorControlWin::TickAll()
{
    updatingTicks_ = true;
    for (int i = 0; i < ListBoxFASelection->count(); ++i)
        ListBoxFASelection->item(i)->setCheckState(Qt::Checked);
    updatingTicks_ = false;
}

// Keeps "Broadcast" in row 0 and the single addresses mutually exclusive: ticking one side unticks
// the other. Removing a tick changes nothing else, so the selection may become empty.
void TFormKeloIBISErrorControlWin::SelectionChanged(int Row)
{
    if (updatingTicks_ || !WithBroadcast || Row < 0 || ListBoxFASelection->count() == 0)
        return;
    QListWidgetItem *item = ListBoxFASelection->item(Row);
    if (item->checkState() != Qt::Checked)
        return;
    updatingTicks_ = true;
    if (Row == 0) {
        for (int i = 1; i < ListBoxFASelection->count(); ++i)
            ListBoxFASelection->item(i)->setCheckState(Qt::Unchecked);
    } else {
        ListBoxFASelection->item(0)->setCheckState(Qt::Unchecked);
    }
    updatingTicks_ = false;
}

std::vector<int> TFormKeloIBISErrorControlWin::SelectedFunctionAreas() const
{
    std::vector<int> out;
    const int first = WithBroadcast ? 1 : 0;
    if (WithBroadcast && ListBoxFASelection->count() > 0 &&
        ListBoxFASelection->item(0)->checkState() == Qt::Checked)
        return {0};
    // Turns a row back into an address. With "Broadcast" in row 0 and start address 5, row 3 is 5
    // + 3 - 1 = 7; without it, row 2 is 7.
    for (int i = first; i < ListBoxFASelection->count(); ++i)
        if (ListBoxFASelection->item(i)->checkState() == Qt::Checked)
            out.push_back(LastStartAddress + i - first);
    return out;
}

void TFormKeloIBISErrorControlWin::ClearReplies()
{
    ListBoxReply->clear();
}

void TFormKeloIBISErrorControlWin::AddReply(const std::string &Line, int32_t RGB)
{
    auto *item = new QListWidgetItem(QString::fromStdString(Line), ListBoxReply);
    // Red is the lowest byte, so 0x008080 gives red 128, green 128 and blue 0, which is olive.
    const QColor colour = RGB < 0 ? ListBoxReply->palette().color(QPalette::Active, QPalette::WindowText)
                                  : QColor(RGB & 0xFF, (RGB >> 8) & 0xFF, (RGB >> 16) & 0xFF);
    item->setForeground(colour);
}

// Runs the whole reset inside the click: RunManualCommand returns only when its exchanges are
// over, pumping events while it waits. In an auto run the reply lines then go to the log and the
// run is finished, even when nothing was ticked.
void TFormKeloIBISErrorControlWin::ButtonErrorResetClick()
{
    ClearReplies();
    ListBoxFASelection->setEnabled(false);
    const std::vector<int> areas = SelectedFunctionAreas();
    if (!areas.empty() && mainWin_) {
        mainWin_->ManualCommandRunning = true;
        mainWin_->RunManualCommand(areas);
        // Cleared here as well because some early returns of RunManualCommand leave the flag set,
        // and UpdateManualControlEnabled would then keep the controls disabled.
        mainWin_->ManualCommandRunning = false;
    }
    // UpdateManualControlEnabled switches the list on again through EnableControls. When nothing
    // was sent, the list was disabled only above and is enabled directly.
    if (mainWin_ && !areas.empty())
        mainWin_->UpdateManualControlEnabled();
    else
        ListBoxFASelection->setEnabled(true);
    if (mainWin_ && mainWin_->AutoCommActive()) {
        for (int i = 0; i < ListBoxReply->count(); ++i)
            mainWin_->WriteAutoCommLine(ListBoxReply->item(i)->text().toStdString());
        mainWin_->FinishAutoCommAfterReset();
    }
}

void TFormKeloIBISErrorControlWin::closeEvent(QCloseEvent *Event)
{
    // Closing while the reset telegrams go out would leave the port half-way.
    if (!ButtonErrorReset->isEnabled()) {
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TFormKeloIBISErrorControlWin::reject()
{
    // Escape reaches a dialog through reject() without a close event, so the same guard is needed
    // here.
    if (ButtonErrorReset->isEnabled())
        QDialog::reject();
}
