#pragma once
// The small always-on-top window of VkxJ1708Test that sends single J1587 commands
// while no test runs: a door status message on behalf of a door controller, and
// clear counts, warm restart or cold restart addressed to an analyzer. The main
// window runs each command and hands back the text of its confirmation.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

enum TJ1708ManualCommand { jmcDoorOpen, jmcDoorClose, jmcClearCount, jmcWarmRestart, jmcColdRestart };

// What the confirmation edit shows after a command.
struct TJ1708CommandResult {
    std::string Text;
    bool Red = false;
};

// The door MIDs and analyzer MIDs in the order of the choices' items.
constexpr uint8_t J1708ManualDoorMids[8] = {192, 193, 194, 242, 243, 244, 245, 246};
constexpr uint8_t J1708ManualAnalyzerMids[3] = {197, 239, 240};

class TFormKeloJ1708DoorControlWin : public QWidget {
    Q_OBJECT
public:
    explicit TFormKeloJ1708DoorControlWin(QWidget *Owner = nullptr);

    // The door choice, both door buttons and the door confirmation follow DoorCommands;
    // the analyzer choice and its confirmation follow ClearCount or Restarts.
    void SetCommandsEnabled(bool DoorCommands, bool ClearCount, bool Restarts);
    uint8_t SelectedDoorMid() const;
    uint8_t SelectedAnalyzerMid() const;

    // Runs a command for a MID (set by the main window); without it the buttons do nothing.
    std::function<TJ1708CommandResult(TJ1708ManualCommand Command, uint8_t Mid)> RunCommand;

    QLabel *LabelDoorStatus = nullptr;
    QComboBox *ComboBoxDoorMid = nullptr;
    QPushButton *ButtonOpen = nullptr;           // tag 1
    QPushButton *ButtonClose = nullptr;          // tag 0
    QLineEdit *EditDoorConfirmation = nullptr;
    QLabel *LabelAnalyzerCommands = nullptr;
    QComboBox *ComboBoxAnalyzerMid = nullptr;
    QPushButton *ButtonClearCount = nullptr;
    QPushButton *ButtonWarmRestart = nullptr;
    QPushButton *ButtonColdRestart = nullptr;
    QLineEdit *EditAnalyzerConfirmation = nullptr;

protected:
    // Refused while the open button is disabled (a command runs or none may run).
    void closeEvent(QCloseEvent *Event) override;

private:
    void Run(TJ1708ManualCommand Command, QLineEdit *Confirmation);
    QWidget *doorGroup_ = nullptr;
    QWidget *doorConfirmationGroup_ = nullptr;
    QWidget *analyzerGroup_ = nullptr;
    QWidget *analyzerConfirmationGroup_ = nullptr;
};

// Shows a command's result in a confirmation edit: red text for a failure.
void ShowJ1708Confirmation(QLineEdit *Edit, const TJ1708CommandResult &Result);
