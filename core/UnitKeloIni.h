#pragma once
// The one settings object of a program (KeloIni): built-in defaults, then the
// program's ini file in the data folder, then the command-line switches;
// written back at program end by a replaceable save handler. Also the names
// of the language files and the IBIS baud-rate texts.

#include "Classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class TNorvComBaudRateStrs;
class TNorvIniFile;
class TSwitchGrammar;

// The range of ComChrTimeFactor that gives time-outs a program can wait for: from a
// tenth of the base times to a hundred times them.
constexpr float ComChrTimeFactorMin = 0.1f;
constexpr float ComChrTimeFactorMax = 100.0f;
bool IsSaneComChrTimeFactor(float Value);

class TKeloIni {
public:
    // Defaults, the ini file, the switches, the language-file names and the
    // address clamp, in this order.
    TKeloIni();
    // Runs OnSave when it is set.
    ~TKeloIni();
    TKeloIni(const TKeloIni &) = delete;
    TKeloIni &operator=(const TKeloIni &) = delete;

    bool KELOQ60SOnly = false;
    bool KELOMatrix = false;
    bool LanguageSupport = false;
    std::string LanguageFileName;   // the language name, not a path
    std::string LibLanguageFile;
    std::string ProgLanguageFile;
    bool LanguageConfirmed = false;
    // Reply time-outs are this factor times the programs' base times; a value outside
    // ComChrTimeFactorMin..ComChrTimeFactorMax (or no number) leaves the default.
    float ComChrTimeFactor = 1.0f;
    bool ComSwitchToMaxBaudRate = true;
    std::string CANDLL;
    int32_t CANBaudRate = 500;
    bool CANHigherDispThreadPriority = false;
    int32_t CANWaitingForIniData = 600;
    int32_t CANWaitingForSignalData = 600;
    bool CANKELODevEmulationMode = false;
    bool SuppressRNGE7IdleState = true;
    bool InterrogateCom = true;
    bool InterrogateCAN = true;
    bool InterrogateICEF = true;
    bool InterrogateUDP = true;
    bool StartWithInterrogation = true;
    const std::unique_ptr<TStringList> InterrogatedComPorts;
    bool ComInterrogationWithIBIS = true;
    bool ComInterrogationWithJ1708 = false;
    const std::unique_ptr<TStringList> ComBaudRatesInterrogationIBIS;
    int32_t ComMinDevAddrInterrogation = 1;
    int32_t ComMaxDevAddrInterrogation = 4;
    const std::unique_ptr<TStringList> ComBaudRatesInterrogationKELO;
    bool IntegratedModeWithoutAnaCheck = false;
    bool ShowValuesByDefault = false;
    int32_t DefFAWinRange = 2;
    int32_t EquilLevCalcValueCnt = 0;
    std::string ComPortCommuTestIBIS;
    std::string ComBaudRateStrCommuTestIBIS;
    int32_t ComMinAddrCommuTestIBIS = 1;
    int32_t ComMaxAddrCommuTestIBIS = 4;
    bool ComSendingEchoTestStrIBIS = true;
    bool ComActivateKeloCntSimuIBIS = false;
    bool ComUseTavoFormatIBIS = false;
    std::string ComPortCommuTestJ1708;
    bool ComSendJ1708CallUps = true;
    bool ComShowRecJ1708MsgAsHexNos = false;
    std::string ComPortCommuTestKELO;
    std::string ComBaudRateStrCommuTestKELO;
    int32_t ComMinAddrCommuTestKELO = 1;
    int32_t ComMaxAddrCommuTestKELO = 4;
    bool ComSendingEchoTestStrKELO = true;
    bool UseingWorkersDesk = false;
    bool PreferDefaultOpenDlg = false;
    bool PreferPointedCharts = false;
    uint32_t FAGraphicsBackgrColor = 0xDFDFDF;  // red, green, blue from the least significant byte
    bool ShowIntro = true;
    std::string LastSignalFolder;
    std::string LastFAFileFolder;
    std::string LastS19FileFolder;
    std::string LastHexFileFolder;
    bool InstSwitchGiven = false;
    bool ExpertSwitchGiven = false;
    bool TestSwitchGiven = false;
    bool FixedSpeedSwitchGiven = false;
    bool BluetoothSwitchGiven = false;
    int32_t BluetoothBaudRate = 38400;
    bool IniFileRead = false;
    // Run by the destructor; SaveOnExit unless a program installs its own
    // (or clears it).
    std::function<void()> OnSave;
    bool Saved = false;

    // Writes the user-changeable keys; a failure is shown in a message box and
    // leaves Saved false.
    void SaveToIni();
    // SaveToIni unless Saved.
    void SaveOnExit();
    // The search keys that Q60Desk and the tools it starts save alike: CAN baud
    // rate, which interfaces are searched, the serial search and the IBIS format.
    void WriteSearchSettings(TNorvIniFile &Ini) const;
    // Limits the interrogation address range to 1..239 (each end on its own).
    void ClampInterrogationAddrs();

    std::string GetFirstInterrogatedComPort() const;
    void SetSingleInterrogatedComPort(const std::string &Name);
    std::string GetFirstIbisBaudRate() const;
    void SetSingleIbisBaudRate(const std::string &Rate);

    // The program's ini file (the unit-level GetIniFileName).
    static std::string GetIniFileName();

private:
    void SetDefaults();
    void ReadFromIni();
    void ApplyCmdLineSwitches();
};

// The grey levels of the index key "FAGraphicsBackgrColorIdx" (0..5).
extern const uint32_t FAGraphicsGreyLevels[6];

extern TKeloIni *KeloIni;
extern TNorvComBaudRateStrs *IbisBaudRateTexts;
extern const char *const LibLanguagePrefix;      // "LIB_"
extern const char *const LanguageFileExt;        // ".KLF"

// Unit start: the IBIS baud-rate texts, KeloIni, and (with RunLanguageDialog
// and language support on) the language choice. Needs the application object
// when the choice may show its dialog. Programs that carry their texts built
// in pass false.
// The switches the settings object takes over its settings (ApplyCmdLineSwitches), by what they
// set, for the switch table of each program that uses what they set.
enum TKeloIniSwitchGroup : unsigned {
    KeloIniLanguage = 1u << 0,   // -L
    KeloIniLink = 1u << 1,       // -CTF, -STMB, -BLUETOOTH, -FIXEDSPEED
    KeloIniCan = 1u << 2,        // -CANDLL, -CANBAUD, -CANEMU
    KeloIniSearch = 1u << 3,     // -KELOQ60SOnly, -KELOMatrix, -COM, -CAN, -ICEF, -UDP, -M, -II, -IJ, -BAUD, -DMIN, -DMAX, -IBAUD
    KeloIniDesk = 1u << 4,       // -INT, -SVD, -FAR, -EVC, -WD, -SI, -SIG, -KFA, -S19, -HEX, -INST, -TEST, -T
    KeloIniLinkTests = 1u << 5,  // -IMIN, -IMAX, -KEMIN, -KEMAX
    KeloIniExpert = 1u << 6,     // -KORVAN
};
void AddKeloIniSwitches(TSwitchGrammar &Grammar, unsigned Groups);
// Only the switches named ("L", "CTF", "WD"), each with its rule: for a program that uses what
// they set but not all of their group. A name of none of them is a fault of the program's table
// (std::invalid_argument).
void AddKeloIniSwitches(TSwitchGrammar &Grammar, const std::vector<std::string> &Names);

void InitializeKeloIni(bool RunLanguageDialog = true);
// Unit end: frees KeloIni (which saves through OnSave) and the baud-rate texts.
void FinalizeKeloIni();

// DataFolder + ExeBaseName + ".ini".
std::string GetIniFileName();
void GetIniFileName(std::string &FileName);
void FillDefaultIbisBaudRates();
// "-BLUETOOTH" + rate when the switch was given; false and '' otherwise.
bool GetBluetoothSwitchText(std::string &Text);
void EnsureLastSignalFolder();
void EnsureLastFAFileFolder();

// ExeFolder + "LIB_" + Language + ".KLF"; '' for an empty Language.
std::string GetLibLanguageFileName(const std::string &Language);
// ExeFolder + ExeBaseName + "_" + Language + ".KLF"; '' for an empty Language.
std::string GetProgLanguageFileName(const std::string &Language);
// The name behind the first "LIB_" of the file name without folder and extension.
std::string LanguageFromLibFileName(const std::string &FileName);
// A language name is a plain file-name part: not empty, no "/" or "\" in it,
// not "." or "..". Anything else could name a file outside the program's folder.
bool IsValidLanguageName(const std::string &Language);
// Language is valid and both of its files exist (names compared without
// regard to case, as on the Windows suite's file system).
bool LanguageFilesExist(const std::string &Language);
// The existing file whose name equals FileName's without regard to case (an
// exact match first); '' when there is none.
std::string FindFileIgnoringCase(const std::string &FileName);

void ApplyRnge7IdleStateSuppression(bool Force, uint32_t Mask, uint32_t &Flags);

// Clears the box; for First <= Last adds First..Last and selects Selected (or
// item 0). False when First > Last.
bool FillNumberComboBox(QComboBox *ComboBox, uint8_t First, uint8_t Last, uint8_t Selected);
