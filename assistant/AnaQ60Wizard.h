#pragma once
// The wizard window of Q60_Assistant: its notebook of pages, the start-up from the command
// line (switches, type file, log rotation, the memory image of Q60Desk), the welcome and
// read-out pages with their controls, the function-area table, and the link and read-out
// behind the Next button of the first two pages.
//
// Pages (index, name): 0 "WelcomePage", 1 "ReadOutPage", 2 "Erweiterungen",
// 3 "PWM-Einstellungen", 4 "Sensortypen", 5 "Funktionsbereiche",
// 6 "Zuordnung Sensoren-Funktionsbereiche", 7 "Umlauftabelle", 8 "LoggerZoraveSonstiges",
// 9 "QuickConfPage", 10 "ProgAndSavePage". The flow shows 0, 1, 9 and 10.

#include "UnitAssistantStartup.h"
#include "UnitAutoRuns.h"
#include "UnitOptionDialogs.h"
#include "UnitConfigReadOut.h"
#include "UnitDataSet.h"
#include "UnitDetailControls.h"
#include "UnitKeloCommunicator.h"
#include "UnitProgrammingPage.h"
#include "UnitQuickConfPage.h"
#include "UnitQ60Configuration.h"
#include "UnitValueStringGrid.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class TZoraveForm;

extern const char *const AssistantTitle;   // "KELO Q60 Configuration Assistant"

class TAnaQ60WizardForm : public QWidget {
    Q_OBJECT
public:
    // Params: the program's parameters after its path; DataFolder ends with a delimiter.
    TAnaQ60WizardForm(const std::vector<std::string> &Params, const std::string &DataFolder,
                      QWidget *Parent = nullptr);
    ~TAnaQ60WizardForm() override;

    enum TPage {
        WelcomePage = 0, ReadOutPage = 1, ErweiterungenPage = 2, PwmPage = 3, SensortypenPage = 4,
        FunktionsbereichePage = 5, ZuordnungPage = 6, UmlauftabellePage = 7, LoggerPage = 8,
        QuickConfPage = 9, ProgAndSavePage = 10
    };
    int CurrentPage() const;
    void ShowPage(int Page);

    // Handlers.
    void NextButtonClick();
    void PreviousButtonClick();
    void ExitButtonClick();
    void NeuRadioButtonClick();
    void InitialisiertRadioButtonClick();
    void KonfigurationsRadioButtonClick();
    void IbisCheckBoxClick();
    void J1708CheckBoxClick();
    // Both switch boxes: the address and baud lists follow the checked one.
    void ProtSwitchCheckBoxClick();
    void DevAddrComboBoxClick();
    void InitialBaudrateComboBoxClick();
    int SelectedSwitchAddress() const { return FSelectedSwitchAddress; }
    int SelectedInitialBaudIndex() const { return FSelectedInitialBaudIndex; }
    // The read-out of the source chosen on the read-out page; raises with the wizard's texts.
    void ReadOutConfiguration();

    const TAssistantRunState &RunState() const { return FRun; }
    // The program's exit code: 1 while the run the command line asked for ("-A", "R", "Q",
    // "AUTOPROGRAM") has not done its job: the named analyzer read, the batch file written,
    // the analyzer programmed.
    int ExitCode = 0;
    TAnalyzerLink &Link() { return FLink; }
    TQ60Configuration &Configuration() { return FConfig; }
    const TReadOutValues &Values() const { return FValues; }
    const TTypeFile &TypeFile() const { return FTypes; }
    // The read-only flag of the quick page: more function areas than it shows.
    bool ReadOnlyFlag() const { return FValues.TooManyFunctionAreas; }
    // The link's waits (tests shorten them before the first Next).
    TLinkTimings &Timings() { return FLink.Timings; }

    // Controls by their names (tests and the pages of the next steps use them).
    QStackedWidget *Notebook = nullptr;
    QPushButton *NextButton = nullptr;
    QPushButton *PreviousButton = nullptr;
    QPushButton *ExitButton = nullptr;
    QLabel *TooManyLabel = nullptr;
    // Why an unattended run that failed keeps the window (hidden until one does).
    QLabel *RunFailedLabel = nullptr;
    // Welcome page.
    QComboBox *ComComboBox = nullptr;
    QCheckBox *IbisCheckBox = nullptr;
    QCheckBox *J1708CheckBox = nullptr;
    QComboBox *DevAddrComboBox = nullptr;
    QLabel *DevAddrLabel = nullptr;
    QLabel *InitialBaudrateLabel = nullptr;
    QComboBox *InitialBaudrateComboBox = nullptr;
    QComboBox *VKXBaudRateComboBox = nullptr;
    QLabel *VKXAddrFFHintLabel = nullptr;
    QLabel *VKXBaudRateLabel = nullptr;
    QLabel *BaudTestLabel = nullptr;
    // Read-out page.
    QGroupBox *BasisGroupBox = nullptr;
    QRadioButton *NeuRadioButton = nullptr;
    QRadioButton *InitialisiertRadioButton = nullptr;
    QRadioButton *KonfigurationsRadioButton = nullptr;
    QComboBox *TypComboBox = nullptr;
    QLabel *TypLabel = nullptr;
    QLabel *TypLabel2 = nullptr;
    QLabel *InitLabel = nullptr;
    QCheckBox *InitCheckBox = nullptr;
    QLineEdit *DateiEdit = nullptr;
    QToolButton *DateiBrowseButton = nullptr;
    QLabel *DateiLabel = nullptr;
    QLabel *DateiLabel2 = nullptr;
    QLabel *Auslesen0Label = nullptr;
    QLabel *Auslesen100Label = nullptr;
    QProgressBar *AuslesenProgressBar = nullptr;
    QCheckBox *CheckBoxResetOnExit = nullptr;
    // Quick page (its controls follow with the quick configuration).
    QLabel *QuickTitleLabel = nullptr;
    QLabel *LabelQ60ProdName = nullptr;
    QLabel *LabelQ60FirmwareName = nullptr;
    QLabel *LabelInhQ60FirmwareName = nullptr;
    TQuickConfPage *QuickConf = nullptr;
    // Detail pages.
    QComboBox *AdressComboBox = nullptr;
    QComboBox *JahrComboBox = nullptr;
    QLineEdit *SeriennummerEdit = nullptr;
    QPushButton *DatenbankButton = nullptr;
    QComboBox *CPUComboBox = nullptr;
    QComboBox *ProzessorFrequenzComboBox = nullptr;
    QComboBox *OszillatorFrequenzComboBox = nullptr;
    QComboBox *EpromComboBox = nullptr;
    QComboBox *SramComboBox = nullptr;
    QComboBox *SensorInterfaceComboBox = nullptr;
    QComboBox *SystemInterfaceComboBox = nullptr;
    QComboBox *RTCComboBox = nullptr;
    TValueStringGrid *FunktionenGrid = nullptr;
    TValueStringGrid *SensorGrid = nullptr;
    TValueStringGrid *ZuordnungGrid = nullptr;
    TValueStringGrid *UmlaufGrid = nullptr;
    // The telematics module's settings dialog, opened by the quick page's "ZORAVE" button.
    TZoraveForm *ZoraveForm = nullptr;
    // Programming page.
    TProgrammingPage *ProgPage = nullptr;
    // "AutoProgramParams.ini" of the automatic programming, read at start.
    TAutoProgramParams AutoProgramParams;
    // The batch runs and the automatic programming.
    TAutoRuns *AutoRuns = nullptr;
    // The option dialogs of the quick page, kept for the whole run.
    std::unique_ptr<TOptionDialogs> OptionDialogs;
    QTableWidget *TypenGrid = nullptr;
    // The other lists and tables of the detail pages, and the context menus of their tables.
    TDetailControls Details;
    TEditorMenus Menus;

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    void BuildPages();
    void ConnectProgrammingPage();
    QWidget *BuildWelcomePage();
    QWidget *BuildReadOutPage();
    QWidget *BuildFunctionAreaPage();
    QWidget *BuildSensorTypePage();
    QWidget *BuildQuickPage();
    QWidget *BuildGridPage(TValueStringGrid *&Grid, const char *Name);
    void QuickPageNext();
    void FormCreate(const std::vector<std::string> &Params);
    void FormShow();
    void FormActivate();
    void FormDestroy();
    void FillPortList();
    void ApplyAnalyzerOption();
    // What "-A" named and the welcome page could not take, as the message that says so;
    // '' when the option was not given or everything it named is there.
    std::string AnalyzerOptionError() const;
    void FinishStep();
    void FillFunctionAreaGrid();
    void SetBusy(bool Busy);
    TConnectSettings ConnectSettings() const;
    void ShowError(const std::string &Text);

    std::string FDataFolder;
    TAssistantRunState FRun;
    TTypeFile FTypes;
    TQ60Configuration FConfig;
    TAnalyzerLink FLink;
    TReadOutValues FValues;
    std::unique_ptr<TLinkProgress> FReadBar;
    QTimer *AutoQ60ReadOutTimer = nullptr;
    bool FActivated = false;
    bool FDestroyed = false;
    bool FBusy = false;
    // "-R", "-Q" or "-AUTOPROGRAM" runs with nobody at the screen; it ends (as failed) with
    // the first box, and the window is a person's from then on.
    bool FUnattended = false;
    // Ends the unattended part of a run as failed, the reason shown in the window, and puts
    // the analyzer back to its work before the window waits for a person.
    void UnattendedRunFailed(const std::string &Reason);
    // The end of the link, as at the end of a run: the reset (run level 0, which takes the
    // analyzer out of the run level 3 of the connect) when it is asked for, then the link
    // closed. False when no link was open.
    bool EndLink();
    // The start refused what it was given, or its unattended run ended before it began: the
    // window connects to nothing by itself.
    bool FStartRefused = false;
    // The reading of the command line refused it (FRun.SwitchError says what): named at the
    // window's bottom, by hand in a box once (FRefusalShown), and the run ends with exit code 1.
    bool FLineRefused = false;
    bool FRefusalShown = false;
    void ShowRefusedLine();
    // What the command line asked for is done: exit code 0, unless the line was refused.
    void RunDone();
    int FSelectedSwitchAddress = 0;
    int FSelectedInitialBaudIndex = 0;
};
