#pragma once
// The analyzer query dialog "Select communication path and parameters" of the
// sensor assignment tool and the update program: port, protocol, baud rate and
// device address of one analyzer; OK connects, reads the analyzer out over the
// service port and builds its device objects, which the dialog owns until the
// next query. An automatic-mode file or the "-A" option preselect the choices
// and confirm the dialog by itself.

#include "UnitKeloCAN.h"
#include "UnitKeloClLib.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvComPort.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TKeloAnaCan;
class TKeloAnaCom;
class TKeloQ60ComPort;
struct TQ60ReadOut;

class TFormAnaQueryOptions : public QDialog {
    Q_OBJECT
public:
    TFormAnaQueryOptions(QWidget *Owner, bool AllowCan, bool AllowCom, const std::string &AutoParamsFile,
                         bool Extended);
    ~TFormAnaQueryOptions() override;

    // Client heights while idle and while connecting.
    static constexpr int IdleHeight = 263;
    static constexpr int ConnectingHeight = 316;

    // The texts of the protocol list.
    static constexpr int ProtocolIbis = 0, ProtocolIbis8N1 = 1, ProtocolJ1708 = 2, ProtocolVkx = 3;

    void ComboBoxPortClick();
    void ComboBoxProtocolClick();
    void ButtonOkClick();
    void TimerAutoModeTimer();
    // Frees the objects of the last query.
    void ClearDevices();

    bool AllowCan = false;
    bool AllowCom = true;
    bool Extended = false;
    bool PortsFound = false;
    bool IsCan = false;
    bool ListsFilled = false;
    bool IniRead = false;
    std::string IniPort, IniProtocol;
    int IniBaud = 0, IniAddress = 0;
    // "Baud Rate" and "Device Address" as the file writes them.
    std::string IniBaudText, IniAddressText;
    // The "-A" option of the owning program, as given and as taken.
    TAnalyzerOptionFields Option;
    bool OptionGiven = false;
    bool AutoStart = false;
    uint8_t AddrMin = 1, AddrMax = 239;
    bool IsJ1708 = false, IsVkx = false;
    TKeloQ60ComPort *Port = nullptr;   // of the unit's port list, not owned
    bool Logging = false, LogPrepared = false;
    std::string LogFileName;
    uint16_t ObjCount = 0;
    TKeloAnaCom *Analyzer = nullptr;      // in DeviceList
    TKeloAnaCan *CanAnalyzer = nullptr;   // in DeviceList, found over CAN
    TKeloStringList DeviceList;           // owns its objects
    // What the last query that made Analyzer read, and the address it was asked at.
    std::unique_ptr<TQ60ReadOut> LastReadOut;
    int LastQueryAddress = 0;

    // ---- the update program's side
    // Asked when nothing answered the query at Address on the port: true with what was
    // read of an analyzer that waits there in its update module (which answers no query),
    // so that the update can be repeated; false with NotFound saying what was looked for,
    // which the box that nothing was found adds.
    std::function<bool(const std::string &PortName, int Address, TQ60ReadOut &ReadOut, std::string &NotFound)>
        FindInUpdateModule;
    // The query of the analyzer the caller named, over IBIS or J1708, first asks at its address
    // on VKX: an analyzer that answers there without a switch is queried there, and no switch
    // telegram is sent (it would move an analyzer that listens on that link at the address to
    // VKX, beside the one that answers).
    bool AskVkxBeforeNamedSwitch = false;
    // The last query's switch telegram moved the analyzer it read to VKX, and the analyzer
    // stays there (the read-out puts back only the link its configuration starts it on): the
    // link it was reached over, on which port and at which address. A query that fails puts it
    // back itself; after one that succeeded the caller does, where its run fails.
    struct TLeftSwitched {
        bool Left = false;
        std::string PortName;
        uint8_t Address = 0;
        bool J1708 = false;
        TComLineSettings Link, Vkx;
    };
    TLeftSwitched LeftSwitched;
    // Tells the analyzer that the last query left switched to listen again on the link it was
    // reached over (that link's line-settings request, over VKX); true when there is none. False
    // with Code when it does not acknowledge. Either way nothing is left to put back.
    bool PutBackSwitchedLink(int &Code);
    // The same, saying what became of the link for a box ('' when nothing was left switched).
    std::string PutBackSwitchedLinkText();
    // The last query found the analyzer in its update module.
    bool FoundInUpdateModule = false;
    // A query that the dialog started by itself and that failed closes the dialog
    // (rejected) instead of waiting for another try: an automatic run must end.
    bool EndFailedAutoQuery = false;
    // What the caller named ("-A" or the automatic-mode file) and this computer cannot
    // give: a port that is not installed, a protocol, baud rate or address the lists do
    // not hold, an automatic-mode file that is not there. The lists then show their first
    // entries for a person to choose from, but the dialog does not confirm itself: the
    // analyzer it would reach is not the one asked for. '' when everything named is there.
    std::string NamedChoiceError;
    // The automatic-mode file was given and is not a readable file.
    bool AutoParamsMissing = false;
    // The query the dialog was to run by itself did not read the analyzer it was given
    // (a choice it named was not there, or the query failed); cleared by a query that
    // reads an analyzer.
    bool AutoQueryFailed = false;
    // The query the dialog was to run by itself cannot begin at all: no COM port is
    // installed, or the automatic-mode file is not there. Nothing in the dialog can mend
    // that, so an unattended run ends there.
    bool AutoQueryCannotBegin = false;
    // The analyzer the caller named ("-A" or the automatic-mode file): its port, protocol
    // index and address; NamedAnalyzerRead says whether the last query that read an
    // analyzer read that one (a person may have chosen another one meanwhile).
    bool NamedGiven = false;
    std::string NamedPort;
    int NamedProtocol = -1, NamedAddress = 0;
    bool NamedAnalyzerRead = false;
    // The run named an analyzer and did not read it (or read another one).
    bool NamedAnalyzerMissed() const { return NamedGiven && !NamedAnalyzerRead; }
    // Whether these choices are those of the analyzer the caller named (all of them there).
    bool IsNamedChoice(const std::string &PortName, int Protocol, int Address) const;

    // ---- the sensor assignment tool's side
    // The query the dialog ran by itself in an unattended run failed, and the dialog stays for
    // whoever comes to the screen: the owner's automatic run has stopped there, for the reason
    // Why (the box it failed at, on one line), which the dialog shows as well.
    std::function<void(const std::string &Why)> AutoQueryStopped;
    // Why the automatic run stopped, while the dialog stays after it ('' otherwise).
    QLabel *LabelAutoQueryStopped = nullptr;
    // The CAN sensors found behind the analyzer and the analyzer's installation mode over all
    // its areas.
    TKeloSenQ60CanDevNoList SensorList;
    // Runs whenever SensorList is cleared.
    std::function<void()> ListCleared;
    // Searches the sensors through the analyzer into SensorList; false without a port,
    // an analyzer of class C or CL, or when the search fails (it shows its own boxes).
    bool SearchSensors();
    // Makes the addresses of SensorList unique; the text names the method.
    std::string MakeAddressesUnique(int Method, bool Log);
    std::string AssignmentText() const;
    bool ChangeSensorAddresses();
    void ClearSensorList();
    // Code -1 without an analyzer.
    bool StartInstallationMode(int &Code);
    bool StopInstallationMode(int &Code);
    uint8_t InstModeState = 0;
    uint32_t SensorTimeoutMs = 100;

    QLabel *LabelExplanations1 = nullptr, *LabelExplanations2 = nullptr, *LabelExplanations3 = nullptr;
    QLabel *LabelPortTitle = nullptr, *LabelProtocolTitle = nullptr, *LabelBaudRateTitle = nullptr,
           *LabelAddressTitle = nullptr;
    QComboBox *ComboBoxPort = nullptr, *ComboBoxProtocol = nullptr, *ComboBoxBaudRate = nullptr,
              *ComboBoxAddress = nullptr;
    QPushButton *ButtonOk = nullptr, *ButtonCancel = nullptr;
    QLabel *LabelAction = nullptr;
    QProgressBar *ProgressBar = nullptr;
    QTimer *TimerAutoMode = nullptr;
    TMsgs Msgs;

protected:
    void showEvent(QShowEvent *Event) override;

private:
    void FillAddressList();
    // Selects the port of that name in any letter case, else the first entry.
    void SelectPort(const std::string &Name);
    int PortIndex(const std::string &Name) const;
    // Sets NamedChoiceError for the choices of the automatic-mode file, else of the
    // "-A" option, that the lists could not select.
    void CheckNamedChoices(const std::string &AutoParamsFile, const std::string &ParamsError);
    void SetBusy(bool Busy);
    // The dialog's height for its state: as designed, or what its texts need.
    void FitHeight(bool Busy);
    void ShowAutoQueryStopped(const std::string &Why);
    // Opens CAN access with the chosen bit rate, takes the receiver's events and reads the
    // analyzer on the bus; its devices go into DeviceList. True when an analyzer was found.
    bool QueryOverCan(uint32_t Flags);
    bool CanOpened = false;
    QComboBox *FocusedCombo = nullptr;
};

// The label that says why an automatic run stopped, for whoever comes to the screen: wrapped
// plain text in red, which can be selected.
QLabel *MakeAutoRunStoppedLabel(QWidget *Parent, const char *Name);

// The protocol list of a COM interface, in the order of its indices (ProtocolIbis ...).
extern const char *const AnaQueryProtocolTexts[4];

// What the automatic-mode file's section "Interface" names, as written and as the dialog takes it.
struct TAutoParamsInterface {
    std::string Port;                   // "Port Name" trimmed, a bare number or small letters as COMn
    std::string Protocol;               // "Protocol" as written
    std::string BaudText, AddressText;  // "Baud Rate" and "Device Address" trimmed, as written
    int Baud = 0, Address = 0;          // the same as integers (0 where none is written)
};
// Reads it from File, looked at first (a pipe in its place would hold the program); false with
// Error naming the file and why when it is no readable file.
bool ReadAutoParamsInterface(const std::string &File, TAutoParamsInterface &Interface, std::string &Error);
// The protocol index ("IBIS" ... "VKX") that the link of "-A" selects: "S" and "I" IBIS (IBIS 8N1
// with the switch "IBIS8N1"), "J" J1708, "-" or none VKX.
int AnalyzerOptionProtocolIndex(const TAnalyzerOptionFields &Option, bool Ibis8N1);
// Where "-A" and the automatic-mode file name the analyzer both: '' when they name the same one
// as the dialog takes them (port, address, protocol, and the baud rate of IBIS, the one protocol
// that takes one; Bluetooth, the switch "BLUETOOTH", makes both VKX), else the sentence that
// names both and says that neither is queried. A file that cannot be read is no second name:
// the dialog names it when it does not find it ('').
std::string NamedAnalyzersDisagree(const TAnalyzerOptionFields &Option, const std::string &AutoParamsFile,
                                   bool Ibis8N1, bool Bluetooth);

class TSwitchGrammar;
// The switches of its program's line that the dialog and the serial access under it read, for
// the switch table of both programs: "-A port,addr,baud,link", "-AUTO" (AutoParamsFile),
// "-IBIS8N1", "-LOGGING", the settings object's language, link (-CTF, -BLUETOOTH) and search
// switches that preselect the dialog (-COM, -II, -IJ, -BAUD, -DMIN), and the check that "-A" and
// the file of "-AUTO" name the same analyzer (where they do not, both are refused).
void AddAnaQuerySwitches(TSwitchGrammar &Grammar, const std::string &AutoParamsFile);

// The dialog's texts 0..9 (English unless the library language file replaces them).
std::string AnaQueryText(int Index);
