/*
 * Sends single VKX commands to ticked device addresses and shows the datagrams that come back.
 * PrepareWindowShow builds the address list, ItemChanged keeps the universal item and the single
 * addresses from being ticked together, and Destinations turns the ticks into numbers. A button
 * click enters RunCommand, which fixes the destinations and hands two lambdas to the owner: one
 * sends through the client, the other appends each datagram to the confirmation list. The owner's
 * ManualCommandRunning flag keeps commands from overlapping, because this window still receives
 * clicks and close events while a command waits.
 */
#include "UnitFormVKXManualControlWindow.h"

#include "UnitFormKeloKELOWin.h"
#include "UnitNorvSystem.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Lies outside 1..239, so it can share the item data and the destination list with ordinary
// addresses.
constexpr int kUniversalAddress = 255;
// Applies to each address separately, so the waits add up: five silent addresses can hold a
// command for about five seconds.
constexpr uint32_t kConfirmationWaitMs = 1000;

} // namespace

// With the universal item offered and ticked, {(7, true)} still gives {255}. Without it, {(3,
// true), (4, false), (5, true)} gives {3, 5}. No tick at all gives an empty list, and RunCommand
// then sends nothing.
std::vector<int> VkxManualDestinations(bool UniversalOffered, bool UniversalTicked,
                                       const std::vector<std::pair<int, bool>> &Addresses)
{
    if (UniversalOffered && UniversalTicked)
        return {kUniversalAddress};
    std::vector<int> out;
    for (const auto &a : Addresses)
        if (a.second)
            out.push_back(a.first);
    return out;
}

// Refuses 0 and 240..254. RunCommand skips a refused address and goes on with the next one.
bool VkxManualAddressAllowed(int Address)
{
    return (Address >= 1 && Address <= 239) || Address == kUniversalAddress;
}

// The widgets belong to their Qt parents and go with the window. The device list stays empty until
// PrepareWindowShow fills it.
TFormVKXManualControlWindow::TFormVKXManualControlWindow(TFormKeloKELOWin *Owner)
    : QWidget(Owner, Qt::Tool | Qt::WindowStaysOnTopHint), owner_(Owner)
{
    setObjectName("FormVKXManualControlWindow");
    setWindowTitle("Send Manual VKX Messages");
    auto *column = new QVBoxLayout(this);
    auto *heading = new QLabel("Send Manual VKX Messages", this);
    column->addWidget(heading);
    auto *selection = new QGroupBox(" Device Selection ", this);
    auto *selLayout = new QVBoxLayout(selection);
    CheckListDevices = new QListWidget(selection);
    CheckListDevices->setObjectName("CheckListDevices");
    selLayout->addWidget(CheckListDevices);
    column->addWidget(selection);
    auto *buttons = new QHBoxLayout();
    ButtonResetErrors = new QPushButton("Reset Errors", this);
    ButtonResetErrors->setObjectName("ButtonResetErrors");
    ButtonDoorOpen = new QPushButton("Send \"Door Open\"", this);
    ButtonDoorOpen->setObjectName("ButtonDoorOpen");
    ButtonDoorClosed = new QPushButton("Send \"Door Closed\"", this);
    ButtonDoorClosed->setObjectName("ButtonDoorClosed");
    buttons->addWidget(ButtonResetErrors);
    buttons->addWidget(ButtonDoorOpen);
    buttons->addWidget(ButtonDoorClosed);
    column->addLayout(buttons);
    auto *confirm = new QGroupBox(" Confirmation Message(s) ", this);
    auto *confLayout = new QVBoxLayout(confirm);
    ListConfirmation = new QListWidget(confirm);
    ListConfirmation->setObjectName("ListConfirmation");
    confLayout->addWidget(ListConfirmation);
    column->addWidget(confirm, 1);

    connect(ButtonResetErrors, &QPushButton::clicked, this, [this] { RunCommand(1); });
    connect(ButtonDoorOpen, &QPushButton::clicked, this, [this] { RunCommand(2); });
    connect(ButtonDoorClosed, &QPushButton::clicked, this, [this] { RunCommand(3); });
    // itemChanged also fires for changes made by code, which is why ticking_ exists.
    connect(CheckListDevices, &QListWidget::itemChanged, this,
            [this](QListWidgetItem *item) { ItemChanged(CheckListDevices->row(item)); });
}

// The stop address comes before the start address in the parameters. With 5 and 5 and
// AllowUniversal, the list gets an unticked universal item and a ticked address 5; with 5..8 it
// gets four ticked addresses and no universal item.
void TFormVKXManualControlWindow::PrepareWindowShow(int StopAddr, int StartAddr, bool AllowUniversal, int Top,
                                                    int Left)
{
    move(Left, Top);
    const bool offered = AllowUniversal && StartAddr == StopAddr;
    // An unchanged range keeps the list, and with it the ticks the user has set; only the position
    // is updated.
    if (StartAddr == BuiltStartAddr && StopAddr == BuiltStopAddr && offered == UniversalOffered)
        return;
    BuiltStartAddr = StartAddr;
    BuiltStopAddr = StopAddr;
    UniversalOffered = offered;
    // Keeps ItemChanged from applying its exclusion rule to a half-built list.
    ticking_ = true;
    CheckListDevices->clear();
    // The universal item has to be row 0, since ItemChanged and Destinations recognise it by its
    // row.
    if (offered) {
        auto *u = new QListWidgetItem("Universal Dest. Addr.", CheckListDevices);
        u->setFlags(u->flags() | Qt::ItemIsUserCheckable);
        u->setCheckState(Qt::Unchecked);
        u->setData(Qt::UserRole, kUniversalAddress);
    }
    for (int a = StartAddr; a <= StopAddr; ++a) {
        auto *item = new QListWidgetItem(QString::fromStdString("Dest. Addr. " + std::to_string(a)), CheckListDevices);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setData(Qt::UserRole, a);
    }
    ticking_ = false;
}

// Ticking row 0 clears all other rows, and ticking another row clears row 0. Unticking changes
// nothing else, so the list may end up with no tick. Without a universal item, the ticks are
// independent.
void TFormVKXManualControlWindow::ItemChanged(int Row)
{
    if (ticking_ || !UniversalOffered || Row < 0)
        return;
    QListWidgetItem *item = CheckListDevices->item(Row);
    if (!item || item->checkState() != Qt::Checked)
        return;
    // The setCheckState calls below raise itemChanged again; the flag makes those nested calls
    // return at once.
    ticking_ = true;
    if (Row == 0) {
        for (int i = 1; i < CheckListDevices->count(); ++i)
            CheckListDevices->item(i)->setCheckState(Qt::Unchecked);
    } else {
        CheckListDevices->item(0)->setCheckState(Qt::Unchecked);
    }
    ticking_ = false;
}

std::vector<int> TFormVKXManualControlWindow::Destinations() const
{
    bool universalTicked = false;
    std::vector<std::pair<int, bool>> addresses;
    for (int i = 0; i < CheckListDevices->count(); ++i) {
        const QListWidgetItem *item = CheckListDevices->item(i);
        const int a = item->data(Qt::UserRole).toInt();
        const bool ticked = item->checkState() == Qt::Checked;
        // Row 0 is an ordinary address when no universal item is offered, so the row number alone
        // does not decide.
        if (UniversalOffered && i == 0)
            universalTicked = ticked;
        else
            addresses.emplace_back(a, ticked);
    }
    return VkxManualDestinations(UniversalOffered, universalTicked, addresses);
}

void TFormVKXManualControlWindow::SetManualCommandsEnabled(bool Enabled)
{
    ButtonResetErrors->setEnabled(Enabled);
    ButtonDoorOpen->setEnabled(Enabled);
    ButtonDoorClosed->setEnabled(Enabled);
    CheckListDevices->setEnabled(Enabled);
    ListConfirmation->setEnabled(Enabled);
}

void TFormVKXManualControlWindow::AddConfirmation(const std::string &Text, const QColor &Color)
{
    auto *item = new QListWidgetItem(QString::fromStdString(Text), ListConfirmation);
    item->setForeground(Color);
}

// The client's waits process messages, so a second click can arrive here before the first command
// has ended; the running flag turns it away.
void TFormVKXManualControlWindow::RunCommand(int Tag)
{
    if (!owner_ || owner_->ManualCommandRunning)
        return;
    ListConfirmation->clear();
    CheckListDevices->setEnabled(false);
    // Read once before anything is sent, so the whole command works on one fixed set of addresses.
    const std::vector<int> destinations = Destinations();
    const QColor textColor = palette().color(QPalette::WindowText);
    owner_->RunManualCommand(
        [&](vkxtest::TUniversalKeloProtocol *Client) {
            for (int address : destinations) {
                // Without a client every address is passed over, and the code after the command
                // still runs.
                if (!VkxManualAddressAllowed(address) || !Client)
                    continue;
                int code = 0;
                uint32_t elapsed = 0;
                if (Tag == 1) {
                    if (StatusCount == 0)
                        continue;
                    // Has to precede the request: the address goes into the header and also
                    // decides which sender counts as the replying device.
                    Client->SetDeviceAddress(static_cast<uint8_t>(address));
                    std::array<uint16_t, 5> words{};
                    std::array<uint16_t, 16> values{};
                    Client->QuerySystemStatusWithCount(static_cast<uint8_t>(StatusCount), kConfirmationWaitMs, code,
                                                       elapsed, words, values);
                } else {
                    if (FACount == 0)
                        continue;
                    Client->SetDeviceAddress(static_cast<uint8_t>(address));
                    // Both function areas get the same state. FACount must not exceed 2, the size
                    // of this array and of FAAddresses.
                    const uint8_t state = Tag == 2 ? 2 : 1;
                    const uint8_t states[2] = {state, state};
                    std::array<uint8_t, 16> first{}, second{};
                    Client->SetDoorStates(FACount, FAAddresses, states, kConfirmationWaitMs, code, elapsed, first,
                                          second);
                }
                // Ends the round when the port has gone during application shutdown, instead of
                // trying the remaining addresses.
                if (owner_->ActivePort == nullptr && AppTerminating)
                    break;
            }
        },
        [this, textColor](const TVkxDatagram &D) {
            AddConfirmation(VkxDatagramHeadText(D.TypeId, D.Version) + " " + VkxPayloadHexText(D.Payload),
                            textColor);
        });
    // Derived from the owner's flags rather than simply set to true, so the controls stay disabled
    // if a test is running by now. It also re-enables the device list disabled above.
    SetManualCommandsEnabled(!owner_->Running && !owner_->ManualCommandRunning);
    // In an automatic run the confirmations must be written before the log is closed, and the
    // closing timer starts last.
    if (owner_->AutoComm.Active) {
        for (int i = 0; i < ListConfirmation->count(); ++i)
            owner_->WriteLogLine(ListConfirmation->item(i)->text().toStdString());
        owner_->CloseAutoCommLog();
        owner_->TimerAutoClose->start();
    }
}

// The close is refused only while the buttons are disabled and the owner reports a running
// command; otherwise the window closes normally.
void TFormVKXManualControlWindow::closeEvent(QCloseEvent *Event)
{
    // A command in progress is waiting inside this window's handler.
    if (!ButtonResetErrors->isEnabled() && owner_ && owner_->ManualCommandRunning) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}
