/*
 * Holds the programs' settings and the order in which their sources override each other: built-in
 * defaults, then the ini file, then the command-line switches. The TKeloIni constructor runs these
 * three passes over the same fields, derives the language file names and clamps the search
 * addresses; the destructor saves through the OnSave handler. InitializeKeloIni creates the baud
 * rate list before the settings object, because the defaults copy it. AddKeloIniSwitches describes
 * the switches to a grammar that can refuse bad values with a message, where the settings object
 * just ignores many of them.
 */
#include "UnitKeloIni.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "SwitchGrammar.h"
#include "SysUtils.h"
#include "UnitFormKeloLanguageChoice.h"
#include "UnitNorvComPort.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvTextFileCoding.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <charconv>
#include <climits>
#include <cmath>
#include <dirent.h>
#include <exception>
#include <stdexcept>

// Null before InitializeKeloIni and after FinalizeKeloIni; the helpers further down that can run
// at other times test it first.
TKeloIni *KeloIni = nullptr;
TNorvComBaudRateStrs *IbisBaudRateTexts = nullptr;
// LanguageFromLibFileName searches for this prefix in an upper-cased name and skips it as a
// literal 4, so it must stay in capitals and a change of length must be made there too.
const char *const LibLanguagePrefix = "LIB_";
const char *const LanguageFileExt = ".KLF";
// Indexed 0 to 5 by the ini key FAGraphicsBackgrColorIdx, with 3 as the default. The three colour
// bytes of each entry are equal, so the order of red and blue makes no difference.
const uint32_t FAGraphicsGreyLevels[6] = {0x000000, 0x808080, 0xC0C0C0, 0xDFDFDF, 0xF7F7F7, 0xFFFFFF};

namespace {

const char *const SecKelo = "KELO";
const char *const SecLanguage = "Language";
const char *const SecComInterfaces = "Com interfaces";
const char *const SecCan = "CAN interface";
const char *const SecInterrogation = "Device interrogation";
const char *const SecComInterrogation = "Com interface interrogation";
const char *const SecFAWindow = "FA window";
const char *const SecTestIbis = "Com communication test IBIS";
const char *const SecTestJ1708 = "Com communication test J1708";
const char *const SecTestKelo = "Com communication test KELO";
const char *const SecGui = "GUI";
const char *const SecFolders = "Folders";

// Source of the global rate list, and the fallback for SetDefaults when that list does not exist.
const int StandardIbisBaudRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400};

// Shared by the ini reader, the -CANBAUD switch and its grammar rule; the rule's message names the
// rates again and has to follow a change here.
bool IsCanBitRate(int64_t v) { return v == 125 || v == 250 || v == 500 || v == 1000; }

// Decimal (or "0x" hexadecimal) within 32 bits; false otherwise.
bool TextToInt32(const std::string &Text, int32_t &Value)
{
    int64_t v = 0;
    // Parsed in 64 bits and then limited, so 2147483648 is refused instead of wrapping to a
    // negative number. On failure Value keeps what it had.
    if (!TryStrToInt(Trim(Text), v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    Value = static_cast<int32_t>(v);
    return true;
}

// The system decimal separator of the Windows suite may be a comma; both are taken.
bool TextToFloat(const std::string &Text, float &Value)
{
    std::string s = Trim(Text);
    for (char &c : s)
        if (c == ',')
            c = '.';
    if (s.empty())
        return false;
    const char *b = s.data();
    const char *e = s.data() + s.size();
    // std::from_chars ignores the locale and takes no leading plus sign, so the sign is skipped by
    // hand.
    if (*b == '+')
        ++b;
    double v = 0;
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    // The whole text must be used up: "1.5x" fails, and so does "1,000.5", which has become
    // "1.000.5" and stops at the second point. The 3.0e38 limit lies just below the largest float,
    // so the narrowing below cannot overflow.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v) || std::fabs(v) > 3.0e38)
        return false;
    Value = static_cast<float>(v);
    return true;
}

// A missing key or a text that is no 32-bit number leaves the field alone, so the value from
// SetDefaults survives.
void ReadIntKey(TNorvIniFile &ini, const char *sec, const char *key, int32_t &field)
{
    if (!ini.ValueExists(sec, key))
        return;
    int32_t v = 0;
    if (TextToInt32(ini.ReadString(sec, key, std::string()), v))
        field = v;
}

void ReadBoolKey(TNorvIniFile &ini, const char *sec, const char *key, bool &field)
{
    // The field's current value is also the fallback handed to ReadBool.
    if (ini.ValueExists(sec, key))
        field = ini.ReadBool(sec, key, field);
}

void ReadStrKey(TNorvIniFile &ini, const char *sec, const char *key, std::string &field)
{
    if (ini.ValueExists(sec, key))
        field = ini.ReadString(sec, key, field);
}

// The switch's text as typed: folder names keep their letter case, which a
// Linux file system does not ignore.
void GetSwitchValueKeepCase(const std::string &Name, std::string &Value)
{
    Value.clear();
    for (const std::string &p : SwitchParams()) {
        // For Name "SIG" and the parameter "-SIG/home/x", the three characters behind the dash are
        // compared without regard to case, and the value starts at index 4: "/home/x".
        if (p.size() >= Name.size() + 1 && (p[0] == '-' || p[0] == '/') &&
            SameText(std::string_view(p).substr(1, Name.size()), Name)) {
            Value = p.substr(Name.size() + 1);
            // The first matching parameter decides, even when nothing follows its name.
            return;
        }
    }
}

void SwitchInt(const char *name, int32_t &field)
{
    std::string v;
    GetSwitchValue(name, v);
    int32_t n = 0;
    // A switch that is absent, empty or not numeric keeps the value from the ini file or the
    // defaults.
    if (!v.empty() && TextToInt32(v, n))
        field = n;
}

void CopyList(const TStringList &from, TStringList &to)
{
    // The target is emptied before the source is read, so the two must be different lists.
    to.Clear();
    for (int i = 0; i < from.Count(); ++i)
        to.Add(from[i]);
}

// The part of a language switch's value behind its last path separator or
// drive colon: a language is a name, never a path.
std::string LanguageNamePart(const std::string &Value)
{
    // "C:\lang\DE" and "D:DE" both give "DE"; a value that ends in a separator gives an empty
    // name.
    size_t p = Value.find_last_of("\\/:");
    return p == std::string::npos ? Value : Value.substr(p + 1);
}

} // namespace

// The three lists are created in the initializer list because SetDefaults already fills them.
TKeloIni::TKeloIni()
    : InterrogatedComPorts(std::make_unique<TStringList>()),
      ComBaudRatesInterrogationIBIS(std::make_unique<TStringList>()),
      ComBaudRatesInterrogationKELO(std::make_unique<TStringList>())
{
    InterrogatedComPorts->SetCapacity(10);
    ComBaudRatesInterrogationIBIS->SetCapacity(10);
    ComBaudRatesInterrogationKELO->SetCapacity(10);
    // The later pass wins: with 500 as the default CANBaudRate, 250 in the ini file and
    // -CANBAUD125 on the command line, 125 remains.
    SetDefaults();
    ReadFromIni();
    ApplyCmdLineSwitches();
    // Tested only after all passes, so a name from the ini file or from -L is dropped alike when
    // language support is off.
    if (!LanguageSupport)
        LanguageFileName.clear();
    // A name that is no plain file-name part gets no file names at all, so no
    // program opens a file outside its folder; the language choice refuses it.
    if (IsValidLanguageName(LanguageFileName)) {
        LibLanguageFile = GetLibLanguageFileName(LanguageFileName);
        ProgLanguageFile = GetProgLanguageFileName(LanguageFileName);
    } else {
        LibLanguageFile.clear();
        ProgLanguageFile.clear();
    }
    // Neither the ini reader nor the switch reader limits these addresses, so this has to follow
    // both.
    ClampInterrogationAddrs();
    // The destructor saves through this member, so another handler put here replaces the default
    // save, and an empty one turns it off.
    OnSave = [this] { SaveOnExit(); };
}

TKeloIni::~TKeloIni()
{
    if (OnSave) {
        try {
            OnSave();
        } catch (const std::exception &e) {
            // a program's own handler: nothing may escape a destructor
            ShowMessage(e.what());
        }
    }
}

// Gives the fields their starting values, because the two later passes change only what they find.
// The port list, DocsFolder and, where it is used, IbisBaudRateTexts must be ready before this
// runs.
void TKeloIni::SetDefaults()
{
    KELOQ60SOnly = false;
    KELOMatrix = false;
    LanguageSupport = false;
    LanguageFileName.clear();
    LibLanguageFile.clear();
    ProgLanguageFile.clear();
    LanguageConfirmed = false;
    ComChrTimeFactor = 1.0f;
    ComSwitchToMaxBaudRate = true;
    CANDLL.clear();
    CANBaudRate = 500;
    CANHigherDispThreadPriority = false;
    CANWaitingForIniData = 600;
    CANWaitingForSignalData = 600;
    CANKELODevEmulationMode = false;
    SuppressRNGE7IdleState = true;
    InterrogateCom = true;
    InterrogateCAN = true;
    InterrogateICEF = true;
    InterrogateUDP = true;
    StartWithInterrogation = true;
    // A copy, so that later changes to the searched ports do not alter the program's list of port
    // names.
    CopyList(ComPortNames(), *InterrogatedComPorts);
    ComInterrogationWithIBIS = true;
    ComInterrogationWithJ1708 = false;
    ComBaudRatesInterrogationIBIS->Clear();
    // The global list is preferred; it is null when a settings object is created without
    // InitializeKeloIni, and then the standard rates are used directly.
    if (IbisBaudRateTexts) {
        CopyList(*IbisBaudRateTexts, *ComBaudRatesInterrogationIBIS);
    } else {
        for (int rate : StandardIbisBaudRates)
            ComBaudRatesInterrogationIBIS->Add(UartBaudRateText(rate));
    }
    ComMinDevAddrInterrogation = 1;
    ComMaxDevAddrInterrogation = 4;
    ComBaudRatesInterrogationKELO->Clear();
    ComBaudRatesInterrogationKELO->Add("38400");
    IntegratedModeWithoutAnaCheck = false;
    ShowValuesByDefault = false;
    DefFAWinRange = 2;
    EquilLevCalcValueCnt = 0;
    // The three communication tests all start out on this same port.
    const std::string firstPort = ComPortNames().FirstPortName();
    ComPortCommuTestIBIS = firstPort;
    ComBaudRateStrCommuTestIBIS = "1200";
    ComMinAddrCommuTestIBIS = 1;
    ComMaxAddrCommuTestIBIS = 4;
    ComSendingEchoTestStrIBIS = true;
    ComActivateKeloCntSimuIBIS = false;
    ComUseTavoFormatIBIS = false;
    ComPortCommuTestJ1708 = firstPort;
    ComSendJ1708CallUps = true;
    ComShowRecJ1708MsgAsHexNos = false;
    ComPortCommuTestKELO = firstPort;
    ComBaudRateStrCommuTestKELO = "1200";
    ComMinAddrCommuTestKELO = 1;
    ComMaxAddrCommuTestKELO = 4;
    ComSendingEchoTestStrKELO = true;
    UseingWorkersDesk = false;
    PreferDefaultOpenDlg = false;
    PreferPointedCharts = false;
    // Entry 3 matches the fallback index that ReadFromIni passes for the same setting.
    FAGraphicsBackgrColor = FAGraphicsGreyLevels[3];
    ShowIntro = true;
    LastSignalFolder = DocsFolder;
    LastFAFileFolder = DocsFolder;
    LastS19FileFolder = DocsFolder;
    LastHexFileFolder = DocsFolder;
    InstSwitchGiven = false;
    ExpertSwitchGiven = false;
    TestSwitchGiven = false;
    FixedSpeedSwitchGiven = false;
    BluetoothSwitchGiven = false;
    BluetoothBaudRate = 38400;
    IniFileRead = false;
    Saved = false;
}

void TKeloIni::ReadFromIni()
{
    // The leading :: is needed because the member function of the same name hides the free one
    // inside the class.
    const std::string fileName = ::GetIniFileName();
    // A missing file is no error: the defaults stay and IniFileRead remains false.
    if (!FileExists(fileName))
        return;
    // An exception part of the way through is shown to the user; the settings read up to then stay
    // in effect and the rest keep their defaults.
    try {
        TNorvIniFile ini(fileName);

        ReadBoolKey(ini, SecKelo, "KELOQ60SOnly", KELOQ60SOnly);
        ReadBoolKey(ini, SecKelo, "KELOMatrix", KELOMatrix);

        // The mere presence of a language name turns the support on, and an explicit
        // LanguageSupport key then has the last word. SaveToIni takes care not to write the name
        // without need for this reason.
        LanguageSupport = ini.ValueExists(SecLanguage, "LanguageFileName");
        ReadBoolKey(ini, SecLanguage, "LanguageSupport", LanguageSupport);
        ReadStrKey(ini, SecLanguage, "LanguageFileName", LanguageFileName);

        if (ini.ValueExists(SecComInterfaces, "ComChrTimeFactor")) {
            float f = 0;
            // A text that is no number, or a factor outside the limits, keeps 1.0.
            if (TextToFloat(ini.ReadString(SecComInterfaces, "ComChrTimeFactor", std::string()), f) &&
                IsSaneComChrTimeFactor(f))
                ComChrTimeFactor = f;
        }
        ReadBoolKey(ini, SecComInterfaces, "ComSwitchToMaxBaudRate", ComSwitchToMaxBaudRate);

        ReadStrKey(ini, SecCan, "CANDLL", CANDLL);
        if (ini.ValueExists(SecCan, "CANBaudRate")) {
            int32_t v = 0;
            // A rate other than the four accepted ones keeps the default of 500.
            if (TextToInt32(ini.ReadString(SecCan, "CANBaudRate", std::string()), v) && IsCanBitRate(v))
                CANBaudRate = v;
        }
        ReadBoolKey(ini, SecCan, "CANHigherDispThreadPriority", CANHigherDispThreadPriority);
        ReadIntKey(ini, SecCan, "CANWaitingForIniData", CANWaitingForIniData);
        ReadIntKey(ini, SecCan, "CANWaitingForSignalData", CANWaitingForSignalData);
        ReadBoolKey(ini, SecCan, "CANKELODevEmulationMode", CANKELODevEmulationMode);
        ReadBoolKey(ini, SecCan, "SuppressRNGE7IdleState", SuppressRNGE7IdleState);

        ReadBoolKey(ini, SecInterrogation, "InterrogateCom", InterrogateCom);
        ReadBoolKey(ini, SecInterrogation, "InterrogateCAN", InterrogateCAN);
        ReadBoolKey(ini, SecInterrogation, "InterrogateICEF", InterrogateICEF);
        ReadBoolKey(ini, SecInterrogation, "InterrogateUDP", InterrogateUDP);
        ReadBoolKey(ini, SecInterrogation, "StartWithInterrogation", StartWithInterrogation);

        // The key is tested first so that the default list of ports is kept when the file has
        // none; the two baud rate lists below do the same.
        if (ini.ValueExists(SecComInterrogation, "InterrogatedComPorts"))
            ini.ReadComPortList(SecComInterrogation, "InterrogatedComPorts", InterrogatedComPorts.get());
        ReadBoolKey(ini, SecComInterrogation, "ComInterrogationWithIBIS", ComInterrogationWithIBIS);
        ReadBoolKey(ini, SecComInterrogation, "ComInterrogationWithJ1708", ComInterrogationWithJ1708);
        if (ini.ValueExists(SecComInterrogation, "ComBaudRatesInterrogationIBIS"))
            ini.ReadBaudRateList(SecComInterrogation, "ComBaudRatesInterrogationIBIS",
                                 ComBaudRatesInterrogationIBIS.get());
        ReadIntKey(ini, SecComInterrogation, "ComMinDevAddrInterrogation", ComMinDevAddrInterrogation);
        ReadIntKey(ini, SecComInterrogation, "ComMaxDevAddrInterrogation", ComMaxDevAddrInterrogation);
        if (ini.ValueExists(SecComInterrogation, "ComBaudRatesInterrogationKELO"))
            ini.ReadBaudRateList(SecComInterrogation, "ComBaudRatesInterrogationKELO",
                                 ComBaudRatesInterrogationKELO.get());

        ReadBoolKey(ini, SecFAWindow, "IntegratedModeWithoutAnaCheck", IntegratedModeWithoutAnaCheck);
        ReadBoolKey(ini, SecFAWindow, "ShowValuesByDefault", ShowValuesByDefault);
        if (ini.ValueExists(SecFAWindow, "DefFAWinRange")) {
            int32_t v = 0;
            // Only 1 to 3 are taken; 0 or 4 leaves the default 2.
            if (TextToInt32(ini.ReadString(SecFAWindow, "DefFAWinRange", std::string()), v) && v >= 1 && v <= 3)
                DefFAWinRange = v;
        }
        ReadIntKey(ini, SecFAWindow, "EquilLevCalcValueCnt", EquilLevCalcValueCnt);

        if (ini.ValueExists(SecTestIbis, "ComPortCommuTestIBIS"))
            ini.ReadComPortName(SecTestIbis, "ComPortCommuTestIBIS", ComPortCommuTestIBIS, ComPortCommuTestIBIS);
        if (ini.ValueExists(SecTestIbis, "ComBaudRateStrCommuTestIBIS"))
            ini.ReadBaudRateText(SecTestIbis, "ComBaudRateStrCommuTestIBIS", ComBaudRateStrCommuTestIBIS,
                                 ComBaudRateStrCommuTestIBIS);
        ReadIntKey(ini, SecTestIbis, "ComMinAddrCommuTestIBIS", ComMinAddrCommuTestIBIS);
        ReadIntKey(ini, SecTestIbis, "ComMaxAddrCommuTestIBIS", ComMaxAddrCommuTestIBIS);
        ReadBoolKey(ini, SecTestIbis, "ComSendingEchoTestStrIBIS", ComSendingEchoTestStrIBIS);
        ReadBoolKey(ini, SecTestIbis, "ComActivateKeloCntSimuIBIS", ComActivateKeloCntSimuIBIS);
        ReadBoolKey(ini, SecTestIbis, "ComUseTavoFormatIBIS", ComUseTavoFormatIBIS);

        if (ini.ValueExists(SecTestJ1708, "ComPortCommuTestJ1708"))
            ini.ReadComPortName(SecTestJ1708, "ComPortCommuTestJ1708", ComPortCommuTestJ1708,
                                ComPortCommuTestJ1708);
        ReadBoolKey(ini, SecTestJ1708, "ComSendJ1708CallUps", ComSendJ1708CallUps);
        ReadBoolKey(ini, SecTestJ1708, "ComShowRecJ1708MsgAsHexNos", ComShowRecJ1708MsgAsHexNos);

        if (ini.ValueExists(SecTestKelo, "ComPortCommuTestKELO"))
            ini.ReadComPortName(SecTestKelo, "ComPortCommuTestKELO", ComPortCommuTestKELO, ComPortCommuTestKELO);
        if (ini.ValueExists(SecTestKelo, "ComBaudRateStrCommuTestKELO"))
            ini.ReadBaudRateText(SecTestKelo, "ComBaudRateStrCommuTestKELO", ComBaudRateStrCommuTestKELO,
                                 ComBaudRateStrCommuTestKELO);
        ReadIntKey(ini, SecTestKelo, "ComMinAddrCommuTestKELO", ComMinAddrCommuTestKELO);
        ReadIntKey(ini, SecTestKelo, "ComMaxAddrCommuTestKELO", ComMaxAddrCommuTestKELO);
        ReadBoolKey(ini, SecTestKelo, "ComSendingEchoTestStrKELO", ComSendingEchoTestStrKELO);

        ReadBoolKey(ini, SecGui, "UseingWorkersDesk", UseingWorkersDesk);
        ReadBoolKey(ini, SecGui, "PreferDefaultOpenDlg", PreferDefaultOpenDlg);
        ReadBoolKey(ini, SecGui, "PreferPointedCharts", PreferPointedCharts);
        if (ini.ValueExists(SecGui, "FAGraphicsBackgrColorIdx")) {
            int64_t idx = ini.ReadInteger(SecGui, "FAGraphicsBackgrColorIdx", 3);
            // Checked before it is used as an index, since the file may hold any number; -1 or 6
            // keeps the default grey.
            if (idx >= 0 && idx <= 5)
                FAGraphicsBackgrColor = FAGraphicsGreyLevels[idx];
        }
        ReadBoolKey(ini, SecGui, "ShowIntro", ShowIntro);

        // An empty folder entry counts as not given, unlike in ReadStrKey, so DocsFolder stays in
        // the field.
        auto folder = [&](const char *key, std::string &field) {
            std::string v = ini.ReadString(SecFolders, key, std::string());
            if (!v.empty())
                field = v;
        };
        folder("LastSignalFolder", LastSignalFolder);
        folder("LastFAFileFolder", LastFAFileFolder);
        folder("LastS19FileFolder", LastS19FileFolder);
        folder("LastHexFileFolder", LastHexFileFolder);

        // The definition files' coding key is a setting with the built-in key as
        // default; a key of the wrong length is ignored.
        const std::string codingKey = ini.ReadString("Definitions", "CodingKey", std::string());
        if (!codingKey.empty())
            SetTextFileCodingKey(codingKey);

        // Reached only when the whole file was read without an exception.
        IniFileRead = true;
    } catch (const std::exception &e) {
        ShowMessage(e.what());
    }
}

void TKeloIni::ApplyCmdLineSwitches()
{
    std::string v;

    // Here and below the current value goes in as the default, so a switch that was not given
    // changes nothing.
    KELOQ60SOnly = GetSwitchBool("KELOQ60SOnly", KELOQ60SOnly);
    KELOMatrix = GetSwitchBool("KELOMatrix", KELOMatrix);

    bool languageOff = FindSwitch("L");
    if (!languageOff) {
        // "-LDE" gives "DE" here. "-LOGGING" starts with the same letter and gives "OGGING", which
        // must not be taken for a language.
        GetSwitchValue("L", v);
        if (v == "-") {
            languageOff = true;
        } else if (!v.empty() && v != "OGGING") {
            LanguageFileName = LanguageNamePart(v);
            // A choice made on the command line counts as confirmed, which lets SaveToIni write
            // the name.
            LanguageConfirmed = true;
        }
    }
    // Turning the language off is a confirmed choice as well, so the next save replaces the stored
    // name with an empty one.
    if (languageOff) {
        LanguageSupport = false;
        LanguageFileName.clear();
        LanguageConfirmed = true;
    }

    GetSwitchValue("CTF", v);
    if (!v.empty()) {
        // The same parser and limits as for the ini file; a factor that fails them leaves the
        // earlier one in effect.
        float f = 0;
        if (TextToFloat(v, f) && IsSaneComChrTimeFactor(f))
            ComChrTimeFactor = f;
    }
    ComSwitchToMaxBaudRate = GetSwitchBool("STMB", ComSwitchToMaxBaudRate);
    GetSwitchValueNoPlusMinus("CANDLL", v);
    if (!v.empty())
        CANDLL = v;
    GetSwitchValue("CANBAUD", v);
    if (!v.empty()) {
        int rate = GetSwitchInt("CANBAUD", CANBaudRate);
        // The rate is checked again here because the grammar is a separate step that the settings
        // object does not rely on.
        if (IsCanBitRate(rate))
            CANBaudRate = rate;
    }
    // This switch can only turn the mode on; leaving it out keeps what the ini file says.
    if (FindSwitch("CANEMU"))
        CANKELODevEmulationMode = true;

    InterrogateCom = GetSwitchBool("COM", InterrogateCom);
    InterrogateCAN = GetSwitchBool("CAN", InterrogateCAN);
    InterrogateICEF = GetSwitchBool("ICEF", InterrogateICEF);
    InterrogateUDP = GetSwitchBool("UDP", InterrogateUDP);
    StartWithInterrogation = GetSwitchBool("M", StartWithInterrogation);
    // "-COM" has two uses: with a sign it turns the search on or off, with a list it names the
    // ports. The list is looked at only while the search is on, so "-COM-" leaves the stored ports
    // untouched.
    if (InterrogateCom)
        GetSwitchComPortList("COM", *InterrogatedComPorts);
    ComInterrogationWithIBIS = GetSwitchBool("II", ComInterrogationWithIBIS);
    ComInterrogationWithJ1708 = GetSwitchBool("IJ", ComInterrogationWithJ1708);
    GetSwitchValue("BAUD", v);
    // The list is handed over only when the switch has a value; otherwise the rates from the ini
    // file or the defaults stay.
    if (!v.empty())
        GetSwitchIntList("BAUD", *ComBaudRatesInterrogationIBIS);
    // Taken without limits, because the constructor clamps both afterwards: -DMAX500 ends up as
    // 239.
    SwitchInt("DMIN", ComMinDevAddrInterrogation);
    SwitchInt("DMAX", ComMaxDevAddrInterrogation);
    GetSwitchValue("IBAUD", v);
    if (!v.empty())
        GetSwitchIntList("IBAUD", *ComBaudRatesInterrogationKELO);

    IntegratedModeWithoutAnaCheck = GetSwitchBool("INT", IntegratedModeWithoutAnaCheck);
    ShowValuesByDefault = GetSwitchBool("SVD", ShowValuesByDefault);
    GetSwitchValue("FAR", v);
    {
        // The same range of 1 to 3 as for the ini key, so the switch cannot bring in a value the
        // file could not.
        int32_t n = 0;
        if (!v.empty() && TextToInt32(v, n) && n >= 1 && n <= 3)
            DefFAWinRange = n;
    }
    // These five take any 32-bit number; ClampInterrogationAddrs covers only the -DMIN and -DMAX
    // fields.
    SwitchInt("EVC", EquilLevCalcValueCnt);
    SwitchInt("IMIN", ComMinAddrCommuTestIBIS);
    SwitchInt("IMAX", ComMaxAddrCommuTestIBIS);
    SwitchInt("KEMIN", ComMinAddrCommuTestKELO);
    SwitchInt("KEMAX", ComMaxAddrCommuTestKELO);

    UseingWorkersDesk = GetSwitchBool("WD", UseingWorkersDesk);
    ShowIntro = GetSwitchBool("SI", ShowIntro);
    // The shared v is cleared at the start of each GetSwitchValueKeepCase call, so one switch's
    // folder cannot slip into the next field.
    auto folder = [&](const char *name, std::string &field) {
        GetSwitchValueKeepCase(name, v);
        if (!v.empty())
            field = v;
    };
    folder("SIG", LastSignalFolder);
    folder("KFA", LastFAFileFolder);
    folder("S19", LastS19FileFolder);
    folder("HEX", LastHexFileFolder);

    if (FindSwitch("INST"))
        InstSwitchGiven = true;
    if (FindSwitch("KORVAN"))
        ExpertSwitchGiven = true;
    if (FindSwitch("TEST") || FindSwitch("T"))
        TestSwitchGiven = true;
    if (FindSwitch("FIXEDSPEED"))
        FixedSpeedSwitchGiven = true;
    // The bare switch keeps the default rate of 38400, while "-BLUETOOTH9600" goes through the
    // other branch and stores 9600. A rate that is not positive leaves the switch as not given.
    if (FindSwitch("BLUETOOTH")) {
        BluetoothSwitchGiven = true;
    } else {
        GetSwitchValue("BLUETOOTH", v);
        if (!v.empty()) {
            int rate = StrToEffectiveBaudRate(v, 38400);
            if (rate > 0) {
                BluetoothSwitchGiven = true;
                BluetoothBaudRate = rate;
            }
        }
    }
}

namespace {
// A glued value that must be there: the switch alone sets nothing.
TSwitchRule Needed(const std::string &Written, TSwitchRule Rule = nullptr)
{
    // A rule returns the error message, and an empty text means the value is accepted. Written and
    // Rule are captured by value because the grammar calls the rule after this function has
    // returned.
    return [=](const std::string &Value) {
        if (Value.empty())
            return Written + " is given without a value: it follows the name at once (" + Written + "value).";
        return Rule ? Rule(Value) : std::string();
    };
}

TSwitchRule RateList(const std::string &Written)
{
    return Needed(Written, [=](const std::string &Value) {
        TStringList items;
        SetCommaText(items, Value);
        // The first entry that gives no positive rate ends the check and is quoted in the message;
        // the fallback 0 makes unreadable text fail.
        for (int i = 0; i < items.Count(); ++i)
            if (StrToEffectiveBaudRate(items[i], 0) <= 0)
                return Written + Value + ": \"" + items[i] + "\" is no baud rate.";
        return std::string();
    });
}
} // namespace

// Declares switches that ApplyCmdLineSwitches reads, so the two have to be kept in step. Groups is
// a bit mask, and a program declares only the groups it supports.
void AddKeloIniSwitches(TSwitchGrammar &G, unsigned Groups)
{
    if (Groups & KeloIniLanguage) {
        // Copied into the rule, so the rule does not depend on G when it is called later.
        const std::string program = G.Program();
        // "-L" alone or "-L-" turns the language off; "-LOGGING" of a program that has no
        // serial log would otherwise be read as the language "OGGING".
        G.Glued("L", "language", [program](const std::string &Value) {
            return SameText(Value, "OGGING") ? "\"-LOGGING\" is no switch of " + program + "." : std::string();
        });
    }
    if (Groups & KeloIniLink) {
        G.Glued("CTF", "factor", Needed("-CTF", [](const std::string &Value) {
            float f = 0;
            // The parser and the limit test are those of ApplyCmdLineSwitches, so a factor
            // accepted here is also the one applied.
            return TextToFloat(Value, f) && IsSaneComChrTimeFactor(f)
                       ? std::string()
                       : "-CTF" + Value + ": the character-time factor must be a number from 0.1 to 100.";
        }));
        G.PlusMinus("STMB");
        // Not wrapped in Needed, because the switch is also valid without a rate.
        G.Glued("BLUETOOTH", "[rate]", [](const std::string &Value) {
            return Value.empty() || StrToEffectiveBaudRate(Value, 0) > 0 ? std::string()
                                                                       : "-BLUETOOTH" + Value + ": " + Value + " is no baud rate.";
        });
        G.Flag("FIXEDSPEED");
    }
    if (Groups & KeloIniCan) {
        G.Glued("CANDLL", "file", Needed("-CANDLL", [](const std::string &Value) {
            return Value == "+" || Value == "-" ? "-CANDLL" + Value + ": the CAN adapter library's file name belongs after -CANDLL."
                                                : std::string();
        }));
        // The value must be a plain number and one of the four rates: 250 passes, 300 is refused
        // with the message.
        G.Glued("CANBAUD", "kbit/s", Needed("-CANBAUD", [](const std::string &Value) {
            int n = 0;
            return ParseSwitchNumber(Value, n) && IsCanBitRate(n) ? std::string()
                                                                  : "-CANBAUD" + Value + ": the CAN bit rate is 125, 250, 500 or 1000.";
        }));
        G.Flag("CANEMU");
    }
    if (Groups & KeloIniSearch) {
        G.PlusMinus("KELOQ60SOnly").PlusMinus("KELOMatrix");
        // "-COM", "-COM+", "-COM-" search the serial ports or not; "-COM1,3" names those searched.
        G.Glued("COM", "[+|-|ports]", [](const std::string &Value) {
            if (Value.empty() || Value == "+" || Value == "-")
                return std::string();
            TStringList items;
            SetCommaText(items, Value);
            for (int i = 0; i < items.Count(); ++i) {
                // "com3" and "3" both come down to "3", and an entry such as "COM300" is refused
                // because 300 is above 255. The message quotes the entry as it was typed.
                std::string item = UpperCase(Trim(items[i]));
                if (item.rfind("COM", 0) == 0)
                    item = item.substr(3);
                int n = 0;
                if (!ParseSwitchNumber(item, n) || n < 1 || n > 255)
                    return "-COM" + Value + ": \"" + items[i] + "\" is no COM port (COM1 to COM255, or 1 to 255).";
            }
            return std::string();
        });
        G.PlusMinus("CAN").PlusMinus("ICEF").PlusMinus("UDP").PlusMinus("M").PlusMinus("II").PlusMinus("IJ");
        G.Glued("BAUD", "rates", RateList("-BAUD"));
        // The bounds equal those of ClampInterrogationAddrs: the grammar refuses what the
        // constructor would quietly pull into range.
        G.Glued("DMIN", "address", Needed("-DMIN", NumberRule("-DMIN", 1, 239)));
        G.Glued("DMAX", "address", Needed("-DMAX", NumberRule("-DMAX", 1, 239)));
        G.Glued("IBAUD", "rates", RateList("-IBAUD"));
    }
    if (Groups & KeloIniDesk) {
        G.PlusMinus("INT").PlusMinus("SVD");
        G.Glued("FAR", "range", Needed("-FAR", NumberRule("-FAR", 1, 3)));
        // 2147483647 is the largest signed 32-bit number, the most that SwitchInt can store.
        G.Glued("EVC", "count", Needed("-EVC", NumberRule("-EVC", 0, 2147483647)));
        G.PlusMinus("WD").PlusMinus("SI");
        G.Glued("SIG", "folder", Needed("-SIG"));
        G.Glued("KFA", "folder", Needed("-KFA"));
        G.Glued("S19", "folder", Needed("-S19"));
        G.Glued("HEX", "folder", Needed("-HEX"));
        // TEST and T are two spellings of one switch; both set TestSwitchGiven.
        G.Flag("INST").Flag("TEST").Flag("T");
    }
    if (Groups & KeloIniLinkTests) {
        G.Glued("IMIN", "address", Needed("-IMIN", NumberRule("-IMIN", 0, 2147483647)));
        G.Glued("IMAX", "address", Needed("-IMAX", NumberRule("-IMAX", 0, 2147483647)));
        G.Glued("KEMIN", "address", Needed("-KEMIN", NumberRule("-KEMIN", 0, 2147483647)));
        G.Glued("KEMAX", "address", Needed("-KEMAX", NumberRule("-KEMAX", 0, 2147483647)));
    }
    if (Groups & KeloIniExpert)
        G.Flag("KORVAN");
}

// For a program that wants single switches instead of whole groups: it looks the names up in a
// complete grammar and adds their declarations, rules included, to G.
void AddKeloIniSwitches(TSwitchGrammar &G, const std::vector<std::string> &Names)
{
    TSwitchGrammar all(G.Program());
    // ~0u sets every group bit, so a group added later is included without a change here.
    AddKeloIniSwitches(all, ~0u);
    for (const std::string &name : Names) {
        const TSwitchDecl *d = all.Find(name);
        // An unknown name is a mistake in the calling program, not in the user's input, so it
        // raises instead of being skipped.
        if (d == nullptr)
            throw std::invalid_argument("-" + name + " is no switch of the settings object");
        G.Add(*d);
    }
}

// Writes just the settings of the device search into an ini file the caller has open. Saved is
// left alone, so the full save on exit still takes place.
void TKeloIni::WriteSearchSettings(TNorvIniFile &ini) const
{
    ini.WriteInteger(SecCan, "CANBaudRate", CANBaudRate);
    ini.WriteBool(SecInterrogation, "InterrogateCom", InterrogateCom);
    ini.WriteBool(SecInterrogation, "InterrogateCAN", InterrogateCAN);
    ini.WriteString(SecComInterrogation, "InterrogatedComPorts", GetCommaText(*InterrogatedComPorts));
    ini.WriteBool(SecComInterrogation, "ComInterrogationWithIBIS", ComInterrogationWithIBIS);
    ini.WriteBool(SecComInterrogation, "ComInterrogationWithJ1708", ComInterrogationWithJ1708);
    ini.WriteString(SecComInterrogation, "ComBaudRatesInterrogationIBIS", GetCommaText(*ComBaudRatesInterrogationIBIS));
    ini.WriteInteger(SecComInterrogation, "ComMinDevAddrInterrogation", ComMinDevAddrInterrogation);
    ini.WriteInteger(SecComInterrogation, "ComMaxDevAddrInterrogation", ComMaxDevAddrInterrogation);
    ini.WriteString(SecComInterrogation, "ComBaudRatesInterrogationKELO", GetCommaText(*ComBaudRatesInterrogationKELO));
    ini.WriteBool(SecTestIbis, "ComUseTavoFormatIBIS", ComUseTavoFormatIBIS);
}

// Writes only part of what ReadFromIni reads. CANDLL, ComChrTimeFactor and ShowIntro, for example,
// are not written, so a switch for them lasts for one run, while a value given with -CANBAUD is
// kept for the next start.
void TKeloIni::SaveToIni()
{
    try {
        TNorvIniFile ini(::GetIniFileName());
        ini.WriteBool(SecKelo, "KELOQ60SOnly", KELOQ60SOnly);
        ini.WriteBool(SecKelo, "KELOMatrix", KELOMatrix);
        // An unconfirmed name must not be written, because ReadFromIni turns language support on
        // as soon as this key exists.
        if (LanguageConfirmed)
            ini.WriteString(SecLanguage, "LanguageFileName", LanguageFileName);
        ini.WriteInteger(SecCan, "CANBaudRate", CANBaudRate);
        ini.WriteBool(SecInterrogation, "InterrogateCom", InterrogateCom);
        ini.WriteBool(SecInterrogation, "InterrogateCAN", InterrogateCAN);
        ini.WriteBool(SecInterrogation, "InterrogateICEF", InterrogateICEF);
        ini.WriteBool(SecInterrogation, "InterrogateUDP", InterrogateUDP);
        ini.WriteString(SecComInterrogation, "InterrogatedComPorts", GetCommaText(*InterrogatedComPorts));
        ini.WriteBool(SecComInterrogation, "ComInterrogationWithIBIS", ComInterrogationWithIBIS);
        ini.WriteBool(SecComInterrogation, "ComInterrogationWithJ1708", ComInterrogationWithJ1708);
        ini.WriteString(SecComInterrogation, "ComBaudRatesInterrogationIBIS",
                        GetCommaText(*ComBaudRatesInterrogationIBIS));
        ini.WriteInteger(SecComInterrogation, "ComMinDevAddrInterrogation", ComMinDevAddrInterrogation);
        ini.WriteInteger(SecComInterrogation, "ComMaxDevAddrInterrogation", ComMaxDevAddrInterrogation);
        ini.WriteString(SecComInterrogation, "ComBaudRatesInterrogationKELO",
                        GetCommaText(*ComBaudRatesInterrogationKELO));
        ini.WriteString(SecTestIbis, "ComPortCommuTestIBIS", ComPortCommuTestIBIS);
        ini.WriteString(SecTestIbis, "ComBaudRateStrCommuTestIBIS", ComBaudRateStrCommuTestIBIS);
        ini.WriteInteger(SecTestIbis, "ComMinAddrCommuTestIBIS", ComMinAddrCommuTestIBIS);
        ini.WriteInteger(SecTestIbis, "ComMaxAddrCommuTestIBIS", ComMaxAddrCommuTestIBIS);
        ini.WriteBool(SecTestIbis, "ComSendingEchoTestStrIBIS", ComSendingEchoTestStrIBIS);
        ini.WriteBool(SecTestIbis, "ComActivateKeloCntSimuIBIS", ComActivateKeloCntSimuIBIS);
        ini.WriteBool(SecTestIbis, "ComUseTavoFormatIBIS", ComUseTavoFormatIBIS);
        ini.WriteString(SecTestJ1708, "ComPortCommuTestJ1708", ComPortCommuTestJ1708);
        ini.WriteBool(SecTestJ1708, "ComSendJ1708CallUps", ComSendJ1708CallUps);
        ini.WriteBool(SecTestJ1708, "ComShowRecJ1708MsgAsHexNos", ComShowRecJ1708MsgAsHexNos);
        ini.WriteString(SecTestKelo, "ComPortCommuTestKELO", ComPortCommuTestKELO);
        ini.WriteString(SecTestKelo, "ComBaudRateStrCommuTestKELO", ComBaudRateStrCommuTestKELO);
        ini.WriteInteger(SecTestKelo, "ComMinAddrCommuTestKELO", ComMinAddrCommuTestKELO);
        ini.WriteInteger(SecTestKelo, "ComMaxAddrCommuTestKELO", ComMaxAddrCommuTestKELO);
        ini.WriteBool(SecTestKelo, "ComSendingEchoTestStrKELO", ComSendingEchoTestStrKELO);
        ini.WriteBool(SecGui, "UseingWorkersDesk", UseingWorkersDesk);
        ini.WriteString(SecFolders, "LastSignalFolder", LastSignalFolder);
        ini.WriteString(SecFolders, "LastFAFileFolder", LastFAFileFolder);
        ini.WriteString(SecFolders, "LastS19FileFolder", LastS19FileFolder);
        ini.WriteString(SecFolders, "LastHexFileFolder", LastHexFileFolder);
        // Set last, so that after an exception Saved stays as it was and SaveOnExit can try once
        // more.
        Saved = true;
    } catch (const std::exception &e) {
        ShowMessage(e.what());
    }
}

void TKeloIni::SaveOnExit()
{
    // After an explicit SaveToIni nothing is written a second time, so a change made after that
    // call needs another SaveToIni of its own.
    if (!Saved)
        SaveToIni();
}

void TKeloIni::ClampInterrogationAddrs()
{
    // 0 becomes 1 and 500 becomes 239. Each address is limited by itself, without comparing the
    // lower with the upper one.
    auto clamp = [](int32_t &v) {
        if (v < 1)
            v = 1;
        else if (v > 239)
            v = 239;
    };
    clamp(ComMinDevAddrInterrogation);
    clamp(ComMaxDevAddrInterrogation);
}

std::string TKeloIni::GetFirstInterrogatedComPort() const
{
    // An empty text stands for no port; SetSingleInterrogatedComPort turns it back into an empty
    // list.
    return InterrogatedComPorts->Count() > 0 ? (*InterrogatedComPorts)[0] : std::string();
}

void TKeloIni::SetSingleInterrogatedComPort(const std::string &Name)
{
    // The whole list is replaced, so any further ports that were to be searched are forgotten.
    InterrogatedComPorts->Clear();
    if (!Name.empty())
        InterrogatedComPorts->Add(Name);
}

std::string TKeloIni::GetFirstIbisBaudRate() const
{
    return ComBaudRatesInterrogationIBIS->Count() > 0 ? (*ComBaudRatesInterrogationIBIS)[0] : std::string();
}

// Works like the port setter: the list is replaced, and an empty Rate leaves it empty, which
// GetFirstIbisBaudRate reports as an empty text.
void TKeloIni::SetSingleIbisBaudRate(const std::string &Rate)
{
    ComBaudRatesInterrogationIBIS->Clear();
    if (!Rate.empty())
        ComBaudRatesInterrogationIBIS->Add(Rate);
}

// Without the leading :: this member would call itself without end.
std::string TKeloIni::GetIniFileName() { return ::GetIniFileName(); }

// The parts are joined without a separator, so DataFolder has to end with one.
std::string GetIniFileName() { return DataFolder + ExeBaseName + ".ini"; }

void GetIniFileName(std::string &FileName) { FileName = GetIniFileName(); }

void FillDefaultIbisBaudRates()
{
    if (!IbisBaudRateTexts)
        return;
    // Adds to the list without clearing it, so it belongs on a fresh list, as InitializeKeloIni
    // provides.
    for (int rate : StandardIbisBaudRates)
        IbisBaudRateTexts->Add(UartBaudRateText(rate));
    IbisBaudRateTexts->UpdateMaxTextLength();
}

void InitializeKeloIni(bool RunLanguageDialog)
{
    // This destroys an earlier settings object and thereby runs its save, so the new object reads
    // the file as that save left it.
    FinalizeKeloIni();
    // Must exist and be filled before the settings object is created, since SetDefaults copies the
    // rates from it.
    IbisBaudRateTexts = new TNorvComBaudRateStrs();
    FillDefaultIbisBaudRates();
    KeloIni = new TKeloIni();
    // Without the dialog the language stays as the constructor worked it out from the ini file and
    // the switches.
    if (!RunLanguageDialog)
        return;
    if (KeloIni->LanguageSupport)
        RunLanguageChoice();
    else
        KeloIni->LanguageFileName.clear();
}

void FinalizeKeloIni()
{
    // The global pointer is cleared only after the destructor has run, so an OnSave handler can
    // still reach the settings through KeloIni.
    delete KeloIni;
    KeloIni = nullptr;
    delete IbisBaudRateTexts;
    IbisBaudRateTexts = nullptr;
}

bool GetBluetoothSwitchText(std::string &Text)
{
    Text.clear();
    if (!KeloIni || !KeloIni->BluetoothSwitchGiven)
        return false;
    // Built from the stored rate, so a bare "-BLUETOOTH" comes back as "-BLUETOOTH38400". For a
    // false result Text has already been emptied above.
    Text = "-BLUETOOTH" + std::to_string(KeloIni->BluetoothBaudRate);
    return true;
}

void EnsureLastSignalFolder()
{
    // The stored folder may have been deleted or may come from a mistyped switch. The replacement
    // goes into the settings themselves, so a later save writes DocsFolder.
    if (KeloIni && !DirectoryExists(KeloIni->LastSignalFolder))
        KeloIni->LastSignalFolder = DocsFolder;
}

void EnsureLastFAFileFolder()
{
    // The same fallback for the folder of the KFA files.
    if (KeloIni && !DirectoryExists(KeloIni->LastFAFileFolder))
        KeloIni->LastFAFileFolder = DocsFolder;
}

std::string GetLibLanguageFileName(const std::string &Language)
{
    // No language gives no name, so callers do not go looking for a file "LIB_.KLF". "DE" gives
    // "LIB_DE.KLF" in the program's folder.
    if (Language.empty())
        return std::string();
    return ExeFolder + LibLanguagePrefix + Language + LanguageFileExt;
}

std::string GetProgLanguageFileName(const std::string &Language)
{
    if (Language.empty())
        return std::string();
    // For a program "Q60Desk" and the language "DE" this is "Q60Desk_DE.KLF", next to the program.
    return ExeFolder + ExeBaseName + "_" + Language + LanguageFileExt;
}

std::string LanguageFromLibFileName(const std::string &FileName)
{
    std::string name = ExtractFileName(FileName);
    const std::string ext = ExtractFileExt(name);
    // "LIB_DE.KLF" loses the 4 characters of ".KLF", and skipping the 4 of "LIB_" then leaves
    // "DE".
    name.resize(name.size() - ext.size());
    // The search runs on an upper-cased copy but the result is cut from the original, so
    // "lib_de.klf" gives "de" with its letter case kept.
    const size_t p = UpperCase(name).find(LibLanguagePrefix);
    if (p == std::string::npos)
        return std::string();
    return name.substr(p + 4);
}

// The language becomes part of file names, so path separators are refused, as is a NUL, which
// would cut the name short in C calls. A dot inside the name, as in "pt.BR", is allowed.
bool IsValidLanguageName(const std::string &Language)
{
    if (Language.empty() || Language == "." || Language == "..")
        return false;
    return Language.find_first_of("/\\") == std::string::npos && Language.find('\0') == std::string::npos;
}

std::string FindFileIgnoringCase(const std::string &FileName)
{
    if (FileName.empty())
        return std::string();
    // The exact spelling wins, and the folder is searched only when it is not there.
    if (FileExists(FileName))
        return FileName;
    const std::string folder = ExtractFilePath(FileName);
    const std::string name = ExtractFileName(FileName);
    // Only the last part of the path is compared without regard to case; the folder must be
    // spelled exactly. A name without a folder is looked for in the current one.
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return std::string();
    std::string found;
    while (dirent *e = ::readdir(dir)) {
        // readdir returns names in no fixed order, so when two files differ only in letter case,
        // either may be the one found.
        if (SameText(e->d_name, name) && FileExists(folder + e->d_name)) {
            found = folder + e->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool LanguageFilesExist(const std::string &Language)
{
    // Tested first, so that a name with a path in it never leads to a search in another folder.
    if (!IsValidLanguageName(Language))
        return false;
    // Both the library's and the program's file are required; a language with only one of them
    // does not count.
    return !FindFileIgnoringCase(GetLibLanguageFileName(Language)).empty() &&
           !FindFileIgnoringCase(GetProgLanguageFileName(Language)).empty();
}

// Bit 0 of Flags is the one switched here. With Mask 0x0F and Flags 0x06, suppression gives 0x0E,
// all mask bits but bit 0 whatever Flags held; otherwise the result is 0x07, the old bits within
// the mask plus bit 0. With neither Force nor a settings object, nothing is suppressed.
void ApplyRnge7IdleStateSuppression(bool Force, uint32_t Mask, uint32_t &Flags)
{
    const bool suppress = Force || (KeloIni && KeloIni->SuppressRNGE7IdleState);
    if (suppress)
        Flags = Mask & ~1u;
    else
        Flags = (Flags & Mask & ~1u) | 1u;
}

bool FillNumberComboBox(QComboBox *ComboBox, uint8_t First, uint8_t Last, uint8_t Selected)
{
    // Without a box the result still tells whether the range holds a number.
    if (!ComboBox)
        return First <= Last;
    // Filling the box is no choice of the user: no change signal goes out.
    const QSignalBlocker block(ComboBox);
    // Cleared before the range test, so an empty range leaves no old numbers in the box.
    ComboBox->clear();
    if (First > Last)
        return false;
    // The counter is an int on purpose: a uint8_t would wrap from 255 to 0 and never end the loop
    // when Last is 255.
    for (int i = First; i <= Last; ++i)
        ComboBox->addItem(QString::number(i));
    // findText compares the whole text by default, so 1 does not match "10". A number outside the
    // range selects the first entry: 9 in a box from 1 to 4 selects "1".
    const int idx = ComboBox->findText(QString::number(Selected));
    ComboBox->setCurrentIndex(idx >= 0 ? idx : 0);
    return true;
}

// Both limits are included. The -CTF message in AddKeloIniSwitches names them as 0.1 and 100, so
// it has to follow a change of the constants.
bool IsSaneComChrTimeFactor(float Value)
{
    // NaN fails both comparisons.
    return Value >= ComChrTimeFactorMin && Value <= ComChrTimeFactorMax;
}
