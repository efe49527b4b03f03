#pragma once
// The main window of Q60_Boot: COM port and baud rate, "Connect" (one complete
// boot run with a fresh engine) and "Info", with the answer of the
// initialisation and what the analyzer's flash holds. Its own ini file, the
// command-line switches and the result file are handled here.

#include "UnitKeloQ60Boot.h"
#include "UnitKeloQ60BootOptions.h"

#include <QDialog>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *Owner = nullptr);
    QLabel *ProductName;
    QLabel *Version;
    QLabel *ReleaseDate;
};

// What keeps the engine's image from being programmed, as one sentence ('' when nothing does).
std::string ProgramBlockedReason(const TKeloQ60Boot &Boot);

class TFormMain : public QWidget {
    Q_OBJECT
public:
    explicit TFormMain(QWidget *Parent = nullptr);
    ~TFormMain() override;

    void ConnectClick();
    // Writes the ini and the result file; true when the window may close.
    void CloseWork();

    TBootOptions Options;
    bool ProgramChosen = false;
    bool CompareChosen = false;
    bool CheckChosen = false;
    bool Worked = false;
    bool Running = false;
    // The HEX file dialog; tests replace its Execute.
    TBootOpenDialog OpenDialog;
    // For tests: runs on the engine before Initialize.
    std::function<void(TKeloQ60Boot &)> OnEngineCreated;
    std::vector<std::string> LastMessages;   // of the last run's engine

    QComboBox *ComboBoxComPort;
    QComboBox *ComboBoxBaudRate;
    QPushButton *ButtonConnect;
    QPushButton *ButtonInfo;
    QLineEdit *EditInitResp;
    QLabel *LabelMsg;
    QLabel *LabelQ60Prod;
    QLabel *LabelQ60DevNo;
    QLabel *LabelQ60Firmw;
    QLabel *LabelQ60Firmw2;
    QLabel *LabelExpectedResp;
    // Where the run stands and how to go on: not connected, no power cycle seen, no file.
    QLabel *LabelHint;
    // The program's exit code: 1 when an automatic run did not reach its end, or what the
    // command line named cannot be had.
    int ExitCode = 0;
    // Whether the last run's automatic execution programmed the analyzer.
    bool AutoExecProgrammed = false;
    QTimer *TimerAutomaticExecution;

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    void FirstActivation();
    // What the command line named and this computer cannot give (a port that is not
    // installed, an automatic run's firmware file that is not a readable file), as the
    // message that says so; '' when everything is there.
    std::string NamedThingsMissing() const;
    void EnableControls(bool On);
    void ClearResults();
    // Ends an automatic run that failed: its reason on the console, the window closed.
    void EndFailedAutomaticRun(const std::string &Reason);
    bool activated_ = false;
    bool closed_ = false;
    bool unattended_ = false;   // this window began an unattended run
};
