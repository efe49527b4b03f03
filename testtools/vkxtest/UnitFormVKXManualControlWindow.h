#pragma once
// VkxTest's tool window for single VKX commands to chosen device addresses while
// no test runs: reset the error counters, report all doors open or closed. Each
// command takes the main window's port, sends to every chosen address in turn,
// waits for each confirmation and lists every datagram that arrives.

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QListWidget;
class QPushButton;
class TFormKeloKELOWin;

// The destinations of a command: 255 alone when the universal item is offered and
// ticked, else the ticked addresses in list order.
std::vector<int> VkxManualDestinations(bool UniversalOffered, bool UniversalTicked,
                                       const std::vector<std::pair<int, bool>> &Addresses);
// Addresses a command is sent to: 1..239 and the universal address 255.
bool VkxManualAddressAllowed(int Address);

class TFormVKXManualControlWindow : public QWidget {
    Q_OBJECT
public:
    explicit TFormVKXManualControlWindow(TFormKeloKELOWin *Owner);

    QListWidget *CheckListDevices = nullptr;   // " Device Selection "
    QPushButton *ButtonResetErrors = nullptr;  // tag 1
    QPushButton *ButtonDoorOpen = nullptr;     // tag 2
    QPushButton *ButtonDoorClosed = nullptr;   // tag 3
    QListWidget *ListConfirmation = nullptr;   // " Confirmation Message(s) "

    int BuiltStartAddr = -1;
    int BuiltStopAddr = -1;
    bool UniversalOffered = false;

    // Command parameters, the same for every address.
    int FACount = 2;
    uint8_t FAAddresses[2] = {1, 2};
    int StatusCount = 2;

    void PrepareWindowShow(int StopAddr, int StartAddr, bool AllowUniversal, int Top, int Left);
    void SetManualCommandsEnabled(bool Enabled);
    // Tag 1: reset errors, 2: doors open, 3: doors closed.
    void RunCommand(int Tag);
    std::vector<int> Destinations() const;
    void AddConfirmation(const std::string &Text, const QColor &Color);

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    void ItemChanged(int Row);
    TFormKeloKELOWin *owner_;
    bool ticking_ = false;
};
