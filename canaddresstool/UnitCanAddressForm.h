#pragma once
// The main window of KeloCanAddressTool: the link to the sensor bus (CAN adapter, or CAN over
// VKX through an analyzer's service port), the bus scan every three seconds with its sensor
// list, the automatic run and its result file, the system check, the analyzer configuration
// read-out, stop, event log, speed choice and sorting. The dialog-based operations of the
// update half (configuration run, tables, hex editor, updates, addresses, offsets, signal
// view) are reached through TCanAddressOperations.

#include "UnitCanAddressOptions.h"
#include "UnitSensorEeprom.h"
#include "UnitSensorList.h"

#include "SysUtils.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QDialog;
class QComboBox;
class QLabel;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TCanAddressForm;
class TCommunicationThread;
class TRS232CommunicationThread;
class TKeloMessage;
class TLogForm;
class TQ60ConfigurationForm;

// The operations another part of the program supplies; an empty one leaves its button
// without effect.
struct TCanAddressOperations {
    std::function<void(TCanAddressForm &)> Configure;      // "Configure Sensor" (also pressed by the scan)
    std::function<void(TCanAddressForm &)> HexEdit;
    std::function<void(TCanAddressForm &)> CorrTables;
    std::function<void(TCanAddressForm &)> Pld;
    std::function<void(TCanAddressForm &)> Sw;
    std::function<void(TCanAddressForm &)> BusSpeed;
    std::function<void(TCanAddressForm &)> Distinct;
    std::function<void(TCanAddressForm &)> Offsets;
    // The logical-address dialog after the cover-the-sensor assignment: true when it ended
    // with OK (the sensors were written).
    struct TLogicalAssignment {
        TSensorEntry *Sensor = nullptr;
        uint32_t LogicalAddress = 0;
        int Role = 0;   // 1 master, 2 slave
    };
    std::function<bool(TCanAddressForm &, const std::vector<TLogicalAssignment> &)> LogicalAddresses;
    // The automatic read-out: the tables of an RNGE7 sensor that answers bulk reads
    // (false = "Error during table readout") and the exports.
    std::function<bool(TCanAddressForm &, TSensorEntry &)> ReadCorrectionTables;
    // False with the reason (naming the file) in Error when the file could not be written.
    std::function<bool(TCanAddressForm &, TSensorEntry &, const std::string &FileName, std::string &Error)>
        ExportCorrectionTables;
    std::function<bool(TCanAddressForm &, TSensorEntry &, const std::string &FileName, std::string &Error)>
        ExportEmulationOffsets;
};
TCanAddressOperations &CanAddressOperations();

// The settings' save at the end of the run: the CAN speed in kbit/s into "CANBaudRate" of
// section "CAN interface" of the program's ini file.
void SaveBaudRateSetting(const std::string &IniFileName, int CanBitRate);

class TCanAddressForm : public QMainWindow {
public:
    // Params: the command-line parameters after the program name.
    explicit TCanAddressForm(const std::vector<std::string> &Params, QWidget *Parent = nullptr);
    // The command line as the program read it at its start (ParseCanAddressCommandLine).
    explicit TCanAddressForm(const TCanAddressStartup &Startup, QWidget *Parent = nullptr);
    ~TCanAddressForm() override;

    // ---- state of the run (start-up, link, scan, automatic run)
    TCanAddressStartup Startup;
    int CanBitRate = 500;          // kbit/s
    std::string ExportFolder;      // ends in "/"
    bool ErrorShown = false;
    std::string ProgramName = "KeloCanAddressTool";
    std::string DataFolder;        // where the automatic result file goes
    std::string IniFileName;       // the program's own ini file

    bool AdapterReady = false;
    bool ServicePortConfigured = false;
    std::string ServicePortName;
    int ServiceLinkKind = 3;       // 0 IBIS 7E2, 1 IBIS 8N1, 2 J1708, 3 VKX
    int ServiceIbisBaud = 1200;
    int ServiceAnalyzerAddress = 1;
    uint8_t AnalyzerAddress = 0;
    uint32_t AnalyzerDeviceNumber = 0;

    int ScanTicks = 0;
    int ScanCount = 0;
    bool StopRequested = false;
    bool AnalyzerSeen = false;
    int64_t AnalyzerNodeId = -1;
    bool AnalyzerConfigRead = false;
    int AnalyzerCanBitRate = -1;
    int ElementsPerSensor = 0;
    bool ClosePending = false;
    int CloseDelay = 0;
    // The automatic mode as the window was created: no sounds in the whole run, also once
    // a check has ended the mode.
    bool Quiet = false;
    bool OldSoftwareSeen = false;
    bool BaudChanged = false;
    bool ConfigurationSuccessful = false;
    std::string LastProductionSerial;
    TControllerData Controller;
    bool Terminated = false;       // the run ended itself (old sensors, another tool)

    // ---- controls
    QPushButton *StartButton, *ScanButton, *StopButton, *ConfigureButton, *HexEditButton, *CorrTablesButton,
        *PldButton, *SwButton, *BusSpeedButton, *DistinctButton, *OffsetButton, *SysConfigButton,
        *SysCheckButton, *AnaButton;
    QComboBox *BaudComboBox;
    QLabel *BaudRateLabel;
    QCheckBox *VkxCheckBox, *DetailsCheckBox, *LogCheckBox, *SoundCheckBox;
    QLabel *ConfigureSerialLabel, *AutoModeLabel, *AnaPresentLabel, *ActionLabel, *SubActionLabel;
    QProgressBar *ConfigProgressBar;
    QTreeWidget *SensorListView;
    QTimer *ScanTimer, *AutoModeTimer, *WaitCloseTimer, *StartButtonTimer;
    TLogForm *LogForm;
    TQ60ConfigurationForm *Q60ConfigurationForm;

    // ---- link and scan
    TCommunicationThread *CanThread() const { return FCanThread.get(); }
    TSensorEepromAccess *Eeprom() const { return FEeprom.get(); }
    bool ViaServicePort() const;
    void StartButtonClick();
    void ScanButtonClick();
    void StopButtonClick();
    void ScanTimerTimer();
    void SensorListViewClick();
    void DisableAutomaticMode();
    // Entries of the list, in row order, and the one selected.
    std::vector<TSensorEntry *> Sensors() const;
    TSensorEntry *SelectedSensor() const;
    std::string RowText(int Row, int Column) const;
    int RowCount() const;
    // Frees the entry and deletes its row, with the log line.
    void DiscardSensor(TSensorEntry *Entry);

    // ---- helpers of every operation
    int ShowErrorBox(const std::string &Text, int Button);
    void AddEvent(const std::string &Text, const std::string &Sound);
    void DisableControls();
    void RestoreControls();
    void ShowException(const std::string &Text);

    // ---- system check and analyzer configuration
    void SysCheckButtonClick();
    // The findings of the last system check.
    std::vector<std::string> LastCheckMessages;
    std::string LastCheckResult;
    void ReadAnalyzerConfig();
    bool ReadAnalyzerConfigViaServicePort();
    // "Show Q60C System Cfg.", "Configure System" and "Check System" after a read of the
    // analyzer's configuration: open once it was read (the latter two with sensors listed).
    void EnableAnalyzerButtons();
    void AnaButtonClick();
    // "Configure System": the cover-the-sensor assignment in the sensor signal window.
    void SysConfigButtonClick();
    // Opens the signal window modally (tests replace it to drive the window themselves).
    std::function<int(QDialog &)> ExecSignalForm;

    // ---- service port and speed choice
    void VkxCheckBoxClick();
    // Returns false when the dialog was cancelled.
    bool ConfigureSerialLabelClick(bool FromLabel);
    void BaudComboBoxClick();
    void DetailsCheckBoxClick();
    // The selected speed entry's bit rate (0 with the service port).
    int SelectedBitRate() const;
    // The serial dialog; tests may answer it (true = OK with the fields set).
    std::function<bool(TCanAddressForm &)> AskServicePort;

    // ---- about box and the hidden unlock of the microcontroller update
    QLabel *AboutLabel;
    std::string ExeVersion;        // kept when the program starts
    TDateTime ExeBuiltOn = 0;      // the program file's modification time
    void AboutLabelClick();
    // Opens the about box modally (tests replace it).
    std::function<int(QDialog &)> ExecAboutForm;
    // A left click with Shift, Alt and Ctrl on the window while CAN communication runs over
    // the adapter: clears the list selection and offers the microcontroller update.
    bool SwUnlocked = false;
    void SwUnlockGesture();

    // ---- end of the run
    // Why the automatic run did not do its job, naming the file it could not write or the
    // sensor it could not reach ('' when it did); the program then ends with a non-zero code.
    std::string AutomaticRunFailure;
    void AutomaticRunFailed(const std::string &Text);
    // The same without a box: the reason goes to the console and the event log.
    void NoteAutomaticRunFailure(const std::string &Text);
    // The command line held a switch or a value the program refused: named in the window (by
    // hand) or on the console (unattended); the program ends with a non-zero code.
    bool LineRefused = false;
    void TellRefusedSwitches();
    // At the end of a run started with "-a" or "-systemspeed": records why it did not read
    // out or configure its sensor, when it did not.
    void CheckAutomaticRunDone();
    bool AutomaticReadOutDone = false;
    std::string LastErrorBoxText;
    // A box of the unattended part of the run was answered by itself (with giving up).
    bool GaveUpAtABox = false;
    void WriteAutomaticModeResult();
    void WriteAutomaticModeError();
    std::string ResultFileName() const;

    // Time base of the scan's waits (tests may shorten them).
    int CollectWaitMs = 200;
    int QuietMs = 300;
    int BusyCollectLimit = 10;   // x QuietMs: the longest a busy bus keeps a scan collecting
    int ControllerWindowMs = 100;     // controller data, since the command or the last reply
    int ErrorStatusWaitMs = 500;
    int AnalyzerConfigWindowMs = 300; // analyzer configuration over CAN, per useful message
    // Applied to the EEPROM access when the link starts.
    int EepromReplyWindowMs = 300;
    // The analyzer's answers to the service port's identification and CAN-over-VKX probes.
    int ServiceReplyWindowMs = 500;

protected:
    void closeEvent(QCloseEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    void moveEvent(QMoveEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    void BuildControls();
    // Makes the window no larger than its screen's free area, frame included.
    void FitFrameToScreen();
    int FFrameChecks = 0;
    void FillSpeedList();
    bool StartServicePort(int &Baud);
    bool OpenVkxLink(int &Baud, bool ReportNoCanOverVkx, const char *NoReplyText);
    void CloseVkxLink();
    std::unique_ptr<TKeloMessage> AskAnalyzer(TKeloMessage *Message, int Ms, char ReplyType = 0);
    bool SwitchAnalyzerToVkxByIbis();
    int SwitchAnalyzerToVkxByJ1708();
    bool ReadAnalyzerMemoryRange(uint32_t Address, int Count, std::vector<uint8_t> &Image, int Offset);
    void ReadNewSensor(TSensorEntry *Entry, QTreeWidgetItem *Item, bool &EepromError, bool &OldSensor);
    void AutomaticReadOut(TSensorEntry *Entry);
    void FillRow(QTreeWidgetItem *Item, const std::array<std::string, SensorListColumnCount> &Texts);
    QTreeWidgetItem *ItemOf(const TSensorEntry *Entry) const;
    void Terminate();
    // The unattended part of the run is over: boxes are a person's again.
    void EndUnattendedRun();
    void Run(const std::function<void(TCanAddressForm &)> &Operation);

    std::unique_ptr<TRS232CommunicationThread> FVkxThread;
    std::unique_ptr<TCommunicationThread> FCanThread;
    std::unique_ptr<TSensorEepromAccess> FEeprom;
    std::vector<std::unique_ptr<TSensorEntry>> FEntries;
    std::vector<int> FSavedWidths;
    std::vector<std::pair<QWidget *, bool>> FSavedEnabled;
    bool FSavedScanTimer = false;
    int FSavedBaudIndex = -1;
    int FStopTag = 0;
    bool FConfigureNow = false;
    bool FUnattended = false;   // this window began the unattended run and has not ended it
};

// The tool's run with Form shown: the message loop until the window has closed, then the
// run's exit code (1 when an automatic run did not do its job). SIGTERM, SIGINT and SIGHUP end
// the loop once the step under way (a write into a sensor among them) has returned; a
// detection running stops as its Stop button stops it, and the window is then closed as a
// person closes it, sensors and analyzer reset; whatever box comes on that way goes to the
// console.
int RunCanAddressWindow(TCanAddressForm &Form);
