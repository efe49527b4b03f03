#pragma once
// The main window of Q60_Update: query the analyzer, select the new firmware
// file, update the firmware, in this order; the update type, the two
// preservation options and the KTLP link; the same sequence unattended in
// automatic mode, which closes the program after the update. A failed automatic run
// leaves the window open with what happened and ends the program with exit code 1
// when it is closed. An analyzer that a failed update left in its update module is
// found again there, so that the update can be repeated.

#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60UpdateRules.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;
class TFormAnaQueryOptions;
class TFormQ60FirmwareParameters;
class TFormQ60UpdateInfo;
class TKeloAnaCom;
struct TQ60ReadOut;

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormMain(QWidget *Parent = nullptr);
    ~TFormMain() override;

    void ActionQueryAnalyzerExecute();
    void ActionSelectNewFirmwareExecute();
    void ActionUpdateFirmwareExecute();
    void TimerAutoModeTimer();
    void UpdateControls();
    void CheckBoxPreserveAdaptableClick();
    void SaveSettings();
    // A termination signal ends the program as a close by itself does, with the exit code of
    // its run (1 for an automatic run not done): a caller that stops a run kept open learns
    // how it went.
    void StopBySignal(int Signal);

    TQ60UpdateSwitches Switches;
    bool Expert = false;
    bool NoFirmwareChecks = false;
    bool AutoMode = false;
    bool PreserveAdaptableDefault = true;
    bool PreserveSensorAddressesDefault = false;
    TKeloStringList AnalyzerList;   // objects of the query dialog, not owned
    TKeloStringList FileList;
    std::unique_ptr<TKeloQ60Mem> FirmwareImage;
    bool Queried = false, FirmwareSelected = false, Updated = false, OnlyJ1708Analyzers = false;
    bool InQuery = false, InSelect = false, InUpdate = false;
    bool Activated = false;
    TMsgs Msgs;
    // Chooses the firmware file outside automatic mode ('' = cancelled); a file dialog by default.
    std::function<std::string()> ChooseFirmwareFile;
    // The update engine's waits, shortened by tests.
    uint32_t EngineRequestTimeoutMs = 1000;
    uint32_t EngineEraseTimeoutMs = 8000;
    uint32_t EngineSettleMs = 1000;
    int AutoCloseDelayMs = 2000;
    // Where the update modules are read from: the program folder unless the settings name
    // another ([Folders] UpdateModuleFolder, relative to the data folder).
    std::string ModuleFolder;
    // The listed analyzer runs its update module (an update of it failed after starting it).
    bool AnalyzerInUpdateModule = false;
    // The program's exit code: 1 after an automatic run, or a query of the analyzer the
    // caller named, failed, until an update of the analyzer named (or of any, when none
    // was named) succeeds.
    int ExitCode = 0;

    QLabel *ImageSystemStatus = nullptr, *LabelSystemStatus = nullptr;
    QLabel *LabelQ60ProdName = nullptr, *LabelQ60DevNoStr = nullptr, *LabelQ60AdaptFirmwName = nullptr,
           *LabelQ60InherFirmwName = nullptr;
    QLabel *LabelHexAdaptFirmwName = nullptr, *LabelHexInherFirmwName = nullptr;
    QPushButton *ButtonQueryAnalyzer = nullptr, *ButtonSelectNewFirmware = nullptr, *ButtonUpdateFirmware = nullptr;
    QGroupBox *RadioGroupUpdateType = nullptr;
    QRadioButton *RadioComplete = nullptr;
    QCheckBox *CheckBoxPreserveAdaptable = nullptr, *CheckBoxPreserveSenAddrs = nullptr, *CheckBoxKTLP = nullptr;
    QAction *ActionQueryAnalyzer = nullptr, *ActionSelectNewFirmware = nullptr, *ActionUpdateFirmware = nullptr;
    QTimer *TimerAutoMode = nullptr;
    TFormAnaQueryOptions *QueryDialog = nullptr;
    TFormQ60UpdateInfo *InfoWindow = nullptr;
    TFormQ60FirmwareParameters *ParametersDialog = nullptr;

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    TKeloAnaCom *ListedAnalyzer() const;
    TQ60UpdateControlInput ControlInput() const;
    // The error box, after LogLine (when given) is in the log.
    void ShowError(const std::string &Text, const std::string &LogLine = std::string());
    void SetAllActions(bool Enabled);
    bool TryFirmwareFile(const std::string &File, std::string &Error);
    // A failed step of an automatic run: automatic mode ends and the window stays for the
    // user; the exit code says the run failed. A run that cannot even begin (its parameter
    // file is missing) ends the program.
    void AutomaticRunFailed();
    // Switches the analyzer that the query left on VKX back to the link it was reached over,
    // and says so in the log (and on the console of a run that nobody watches).
    void PutBackQueriedLink();
    // Whether the analyzer read is reached over the link that the caller named (with "-A" or
    // AutoParams.ini); false with Error naming both links when it is not.
    bool NamedLinkReached(const TKeloAnaCom &Analyzer, std::string &Error) const;
    // The query dialog's look for an analyzer in its update module at Address on PortName.
    bool FindInUpdateModule(const std::string &PortName, int Address, TQ60ReadOut &ReadOut, std::string &NotFound);
    std::string ResumeFileName(const TKeloAnaCom *Analyzer) const;
    // Keeps what the query read of the analyzer, on the disk, for a repeat after a failure;
    // false with Error when it cannot (the update must not begin then).
    bool KeepForRepeat(const TKeloAnaCom *Analyzer, bool Ktlp, std::string &Error);
    bool ResumeOverKtlp = false;
    std::string LastShownError;
    // The run of "-AUTO" or "-AUTOEXEC" goes on with nobody at the screen.
    bool Unattended = false;
    void BeginUnattended();
    void EndUnattended();
    // The status line: why an automatic run stopped (StoppedText, kept for whoever comes to
    // the screen), then Text; a warning sign beside it when Warning or stopped.
    void ShowStatus(const QString &Text, bool Warning);
    std::string StoppedText;
    // What the start refused of -AUTOEXEC's file with -AUTO, for its box at the first
    // activation; '' when nothing.
    std::string StartRefusal;
    // The command line was refused (Switches.Refusals): nothing begins by itself, exit code 1.
    bool LineRefused = false;
    QString StatusMain;
    bool StatusWarning = false;
    // The program closes by itself (a run that cannot begin): nobody is asked.
    bool ClosingByItself = false;
    bool StoppedBySignal = false;
};
