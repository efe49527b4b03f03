/*
 * Asks for the interface, protocol, baud rate and address of a KELO Analyzer, queries it over a
 * serial port or CAN and keeps the devices found. The constructor preselects the lists from
 * KeloIni, then from "-A", then from the automatic-mode file. For an automatic query showEvent
 * starts a timer that presses OK; ButtonOkClick runs the query and accepts the dialog only on
 * success. The destructor writes the choice back to KeloIni. Sensor search, address change and the
 * start of installation mode need the port and analyzer that a successful serial query leaves.
 */
#include "UnitFormAnaQueryOptions.h"

#include "Dialogs.h"
#include "IniFiles.h"
#include "UnitKeloCANCl.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloIBISCl.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60ComSensors.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvComPort.h"
#include "UnitNorvError.h"
#include "UnitNorvIni.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"
#include "SafeFiles.h"
#include "SwitchGrammar.h"
#include "SysUtils.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// The place in this array is the message number that GetMsg takes: 1 is the J1708 address text,
// and a failed opening is 6, the port name and 7. A text put in between would shift every number
// after it.
const char *const DefaultTexts[] = {
    // One text, too long for a line.
    ("Connect RS-232 service interface of Q60 (connector \"C\") to available COM interface of your PC and select it "
     "in interface list."),
    "Device address of J1708 analyzer has to be within range 1..3.",
    "Connecting...",
    "Error occured on query of KELO Analyzer.",
    "Error code: ",
    "No KELO Analyzer found.",
    "Error occured on opening of ",
    ".",
    "Object for ",
    " not assigned.",
};

TMsgs &UnitTexts()
{
    static TMsgs t;
    if (t.Count() == 0)
        for (const char *s : DefaultTexts)
            t.Add(s);
    return t;
}

int IndexOfText(QComboBox *Box, const std::string &Text)
{
    return Box->findText(QString::fromStdString(Text));
}

// An absent text quietly selects the first entry. So a caller that must know whether a value is in
// the list has to ask IndexOfText, as CheckNamedChoices does.
void SelectText(QComboBox *Box, const std::string &Text)
{
    const int i = IndexOfText(Box, Text);
    Box->setCurrentIndex(i >= 0 ? i : (Box->count() > 0 ? 0 : -1));
}

std::string Current(QComboBox *Box)
{
    return Box->currentText().toStdString();
}

// The number before the first blank of a list text.
std::string FirstWord(const std::string &Text)
{
    return Text.substr(0, Text.find(' '));
}

} // namespace

void TFormAnaQueryOptions::SelectPort(const std::string &Name)
{
    const int i = PortIndex(Name);
    ComboBoxPort->setCurrentIndex(i >= 0 ? i : (ComboBoxPort->count() > 0 ? 0 : -1));
}

int TFormAnaQueryOptions::PortIndex(const std::string &Name) const
{
    // COM names are the same in any letter case, as the ports table takes them.
    for (int i = 0; i < ComboBoxPort->count(); ++i)
        if (SameText(ComboBoxPort->itemText(i).toStdString(), Name))
            return i;
    return -1;
}

// Builds the label for the reason an automatic run stopped. It shows plain text, because a reason
// can hold characters that Qt would otherwise read as markup. Parent owns the label.
QLabel *MakeAutoRunStoppedLabel(QWidget *Parent, const char *Name)
{
    auto *l = new QLabel(Parent);
    l->setObjectName(Name);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    // The reason can be copied into a report.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette colours = l->palette();
    colours.setColor(QPalette::WindowText, QColor(160, 0, 0));
    l->setPalette(colours);
    return l;
}

std::string AnaQueryText(int Index)
{
    return GetMsg(UnitTexts(), Index);
}

// The order is that of the protocol constants: these texts fill the protocol list in this order,
// and its index is used as the protocol.
const char *const AnaQueryProtocolTexts[4] = {"IBIS", "IBIS 8N1", "J1708", "VKX"};

// Returns false with the reason in Error if the file cannot be read, and leaves Interface at its
// defaults. An absent key is no failure here: it gives an empty text or 0, which CheckNamedChoices
// judges later.
bool ReadAutoParamsInterface(const std::string &File, TAutoParamsInterface &Interface, std::string &Error)
{
    Interface = TAutoParamsInterface{};
    std::string bytes;
    // Read here for the result alone, with a limit of 1 MiB; the bytes are not parsed. The
    // defaults of the reads below could not tell an unreadable file from one without these keys.
    if (ReadRegularFile(File, 1 << 20, bytes, Error) != TFileReadResult::Ok)
        return false;
    TIniFile ini(File);
    // A port named by its number, or in small letters, is the one "-A" would take.
    Interface.Port = Trim(ini.ReadString("Interface", "Port Name", ""));
    NormalizeComPortName(Interface.Port);
    Interface.Protocol = ini.ReadString("Interface", "Protocol", "");
    // The numbers as the file writes them, for a message that names what was found.
    Interface.BaudText = Trim(ini.ReadString("Interface", "Baud Rate", ""));
    Interface.AddressText = Trim(ini.ReadString("Interface", "Device Address", ""));
    Interface.Baud = int(ini.ReadInteger("Interface", "Baud Rate", 0));
    Interface.Address = int(ini.ReadInteger("Interface", "Device Address", 0));
    return true;
}

// Code 3 is IBIS, where Ibis8N1 picks the variant; 4 is J1708 and any other code is VKX.
int AnalyzerOptionProtocolIndex(const TAnalyzerOptionFields &Option, bool Ibis8N1)
{
    if (Option.Protocol == 3)
        return Ibis8N1 ? TFormAnaQueryOptions::ProtocolIbis8N1 : TFormAnaQueryOptions::ProtocolIbis;
    return Option.Protocol == 4 ? TFormAnaQueryOptions::ProtocolJ1708 : TFormAnaQueryOptions::ProtocolVkx;
}

namespace {

// One side's analyzer as the dialog would take it; a field it cannot take is kept as written
// and matches nothing.
struct TNamedAnalyzer {
    std::string Port;        // '' names none
    int Protocol = -1;       // index of AnaQueryProtocolTexts, -1 for none
    int Address = 0;         // 0 for none
    int Baud = 0;            // IBIS only; 0 for none
    std::string PortText, ProtocolText, AddressText, BaudText;   // as written, for the message

    // Only IBIS leaves the rate open. For J1708 and VKX the dialog sets it, so a different number
    // there is no disagreement.
    bool TakesBaud() const
    {
        return Protocol == TFormAnaQueryOptions::ProtocolIbis || Protocol == TFormAnaQueryOptions::ProtocolIbis8N1;
    }
    // A missing or unusable field never matches, even if it is missing on both sides: an empty
    // port, protocol -1, address 0, or baud 0 with IBIS. Two sides that both lack a port therefore
    // count as different.
    bool Same(const TNamedAnalyzer &Other) const
    {
        return !Port.empty() && SameText(Port, Other.Port) && Protocol >= 0 && Protocol == Other.Protocol &&
               Address > 0 && Address == Other.Address && (!TakesBaud() || (Baud > 0 && Baud == Other.Baud));
    }
    // Puts the values in as they were written, for example "at COM3, address 5 over IBIS at 9600
    // bps", so the message also shows what could not be taken.
    std::string Text() const
    {
        return "at " + (PortText.empty() ? std::string("no port") : PortText) + ", address " +
               (AddressText.empty() ? std::string("none") : AddressText) + " over " + ProtocolText +
               (TakesBaud() ? " at " + (BaudText.empty() ? std::string("no baud rate") : BaudText + " bps") : "");
    }
};

int DecimalOrZero(const std::string &Text)
{
    int v = 0;
    return ParseSwitchNumber(Text, v) ? v : 0;
}

} // namespace

// Returns an empty text if both name the same analyzer, otherwise the message for the refusal. It
// also returns empty if the file cannot be read: that is reported by the dialog, through
// AutoParamsMissing.
std::string NamedAnalyzersDisagree(const TAnalyzerOptionFields &Option, const std::string &AutoParamsFile,
                                   bool Ibis8N1, bool Bluetooth)
{
    TAutoParamsInterface file;
    std::string error;
    if (!ReadAutoParamsInterface(AutoParamsFile, file, error))
        return std::string();
    // A field left empty in "-A" takes its default; its port only where someone watches, and
    // a run of "-AUTO" is watched by nobody.
    TNamedAnalyzer a;
    a.Port = Option.Port;
    a.PortText = Option.PortText;
    a.Protocol = Option.LinkValid ? AnalyzerOptionProtocolIndex(Option, Ibis8N1) : -1;
    a.ProtocolText = Option.LinkValid ? AnaQueryProtocolTexts[a.Protocol] : "the link " + Option.LinkText;
    // Empty fields get 1 and 38400, the same defaults the constructor uses for "-A"; the two
    // places have to stay in step.
    a.AddressText = Option.AddressText.empty() ? std::string("1") : Option.AddressText;
    a.Address = Option.AddressText.empty() ? 1 : Option.Address;
    a.BaudText = Option.BaudText.empty() ? std::string("38400") : Option.BaudText;
    a.Baud = Option.BaudText.empty() ? 38400 : Option.Baud;
    TNamedAnalyzer f;
    f.Port = file.Port;
    f.PortText = file.Port;
    for (int i = 0; i < 4; ++i)
        if (file.Protocol == AnaQueryProtocolTexts[i])
            f.Protocol = i;
    f.ProtocolText = f.Protocol >= 0 ? file.Protocol : "\"" + file.Protocol + "\"";
    f.AddressText = file.AddressText;
    f.Address = DecimalOrZero(file.AddressText);
    f.BaudText = file.BaudText;
    // The file's rate as the list takes it: the rate the UART gives for the number written.
    int rate = 0;
    f.Baud = NearestUartBaudRate(DecimalOrZero(file.BaudText), rate) ? rate : 0;
    // Over Bluetooth every query goes over VKX at the adapter's rate.
    if (Bluetooth) {
        // Forcing VKX on both sides also takes the baud rate out of the comparison, as TakesBaud
        // is then false. Only port and address still count.
        a.Protocol = f.Protocol = TFormAnaQueryOptions::ProtocolVkx;
        a.ProtocolText = f.ProtocolText = "VKX (-BLUETOOTH)";
    }
    if (a.Same(f))
        return std::string();
    return "-A " + Option.Value + " names the KELO Analyzer " + a.Text() + ", the automatic-mode file " +
           AutoParamsFile + " of -AUTO the one " + f.Text() +
           ": two analyzers, and neither is queried (name the analyzer once, with -A or in the file).";
}

// Declares the switches and adds a check across two of them: with both -A and -AUTO given, they
// must name the same analyzer. The file name is copied into the check, so it does not depend on
// the caller's string.
void AddAnaQuerySwitches(TSwitchGrammar &G, const std::string &AutoParamsFile)
{
    G.Value("A", "port,addr,baud,link").Flag("AUTO").PlusMinus("IBIS8N1").Flag("LOGGING");
    AddKeloIniSwitches(G, KeloIniLanguage);
    AddKeloIniSwitches(G, {"CTF", "BLUETOOTH", "COM", "II", "IJ", "BAUD", "DMIN"});
    G.Check([AutoParamsFile](TSwitchReading &R) {
        if (!R.Has("A") || !R.Has("AUTO"))
            return;
        TAnalyzerOptionFields option;
        ReadAnalyzerOptionValue(R.Value("A"), option);
        const std::string why = NamedAnalyzersDisagree(option, AutoParamsFile, R.On("IBIS8N1", false), R.Has("BLUETOOTH"));
        if (why.empty())
            return;
        // Both switches are refused, but the reason goes with -A alone, so it is given once.
        R.Refuse("A", why);
        R.Refuse("AUTO", std::string());
    });
}

// The order of the steps matters. The port decides between serial and CAN and fills the other
// lists, the protocol then fixes the rate or frees it and sets the address range, and only after
// that can rate and address be selected. CheckNamedChoices comes last, because it compares the
// named values with the finished lists.
TFormAnaQueryOptions::TFormAnaQueryOptions(QWidget *Owner, bool AAllowCan, bool AAllowCom,
                                           const std::string &AutoParamsFile, bool AExtended)
    : QDialog(Owner), AllowCan(AAllowCan), AllowCom(AAllowCom), Extended(AExtended)
{
    setObjectName("FormAnaQueryOptions");
    // Both tools read the main program's definitions: the sensor types name the sensors of
    // the analyzer's configuration, the element combinations the areas they build.
    DefinitionBaseName = "Q60Desk";
    // An unattended run (automatic mode) must not stop at a box, nor count a notice that
    // does not keep it from its job as a box nobody answered: it logs the notice.
    const bool unattended = !AutoParamsFile.empty() || UnattendedRun::IsOn();
    if (!LoadProgramDefinitions(DataFolder + DefinitionBaseName, unattended) && unattended && DefinitionFileMissing)
        AddLogLine(MissingDefinitionFileText(DataFolder + DefinitionBaseName));
    setWindowTitle("Select communication path and parameters");
    setModal(true);
    // The built-in texts go in first, so every message number has a text even when there is no
    // KeloIni to name a language file.
    for (int i = 0; i < UnitTexts().Count(); ++i)
        SetMsg(Msgs, i, UnitTexts().Get(i));
    TMsgs consts;
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "FormAnaQueryOptions", consts, Msgs);

    auto *layout = new QVBoxLayout(this);
    LabelExplanations1 =
        new QLabel("Select desired communication path and parameters suitable for your KELO Analyzer.", this);
    LabelExplanations2 = new QLabel("Connect RS-232 service interface of Q60S (connector \"C\") to available COM "
                                    "interface of your PC (selection \"COM...\" in interface list).",
                                    this);
    LabelExplanations3 = new QLabel("For Q60C(L) systems connect CANusb adapter directly to CAN KELO bus (selection "
                                    "\"CANusb\" in interface list).",
                                    this);
    if (AllowCom && !AllowCan) {
        LabelExplanations2->setText(QString::fromStdString(GetMsg(Msgs, 0)));
        LabelExplanations3->clear();
    }
    for (QLabel *l : {LabelExplanations1, LabelExplanations2, LabelExplanations3}) {
        l->setWordWrap(true);
        layout->addWidget(l);
    }
    auto *bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    layout->addWidget(bevel);
    auto *grid = new QGridLayout;
    LabelPortTitle = new QLabel("Interface", this);
    LabelProtocolTitle = new QLabel("Protocol", this);
    LabelBaudRateTitle = new QLabel("Baud Rate", this);
    LabelAddressTitle = new QLabel("Device Addr.", this);
    ComboBoxPort = new QComboBox(this);
    ComboBoxProtocol = new QComboBox(this);
    ComboBoxBaudRate = new QComboBox(this);
    ComboBoxAddress = new QComboBox(this);
    ComboBoxPort->setObjectName("ComboBoxPort");
    ComboBoxProtocol->setObjectName("ComboBoxProtocol");
    ComboBoxBaudRate->setObjectName("ComboBoxBaudRate");
    ComboBoxAddress->setObjectName("ComboBoxAddress");
    QLabel *titles[] = {LabelPortTitle, LabelProtocolTitle, LabelBaudRateTitle, LabelAddressTitle};
    QComboBox *lists[] = {ComboBoxPort, ComboBoxProtocol, ComboBoxBaudRate, ComboBoxAddress};
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(titles[i], 0, i);
        grid->addWidget(lists[i], 1, i);
    }
    layout->addLayout(grid);
    LabelAutoQueryStopped = MakeAutoRunStoppedLabel(this, "LabelAutoQueryStopped");
    LabelAutoQueryStopped->setVisible(false);
    layout->addWidget(LabelAutoQueryStopped);
    auto *buttons = new QHBoxLayout;
    ButtonOk = new QPushButton("OK", this);
    ButtonCancel = new QPushButton("Cancel", this);
    ButtonOk->setObjectName("ButtonOk");
    ButtonCancel->setObjectName("ButtonCancel");
    ButtonOk->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    auto *bevel2 = new QFrame(this);
    bevel2->setFrameShape(QFrame::HLine);
    layout->addWidget(bevel2);
    LabelAction = new QLabel("Connecting...", this);
    ProgressBar = new QProgressBar(this);
    layout->addWidget(LabelAction);
    layout->addWidget(ProgressBar);
    LabelAction->setVisible(false);
    ProgressBar->setVisible(false);
    TimerAutoMode = new QTimer(this);
    TimerAutoMode->setInterval(100);
    TimerAutoMode->setSingleShot(false);
    connect(TimerAutoMode, &QTimer::timeout, this, [this] { TimerAutoModeTimer(); });
    connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
    // activated comes only from a choice by the user, not from setCurrentIndex. That is why the
    // code calls ComboBoxPortClick and ComboBoxProtocolClick itself after it sets an index.
    connect(ComboBoxPort, QOverload<int>::of(&QComboBox::activated), this, [this](int) { ComboBoxPortClick(); });
    connect(ComboBoxProtocol, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { ComboBoxProtocolClick(); });
    // The list last moved through is remembered, because the query disables the lists and
    // ButtonOkClick gives the focus back afterwards.
    for (QComboBox *c : lists)
        connect(c, QOverload<int>::of(&QComboBox::highlighted), this, [this, c](int) { FocusedCombo = c; });

    // The "-A" option of the calling program: read once, for the lists and for the check of
    // what it names.
    // One the program's reading refused (given twice with different values) is none: nothing is
    // preselected from it, and the dialog waits for a person's choice.
    OptionGiven = ReadAnalyzerOption(Option);
    const bool option = OptionGiven;
    // Fields empty or zero in "-A" take COM1, address 1 and 38400. Option itself keeps them as
    // given, for CheckNamedChoices.
    const std::string optPort = Option.Port.empty() ? std::string("COM1") : Option.Port;
    const int optAddress = Option.Address == 0 ? 1 : Option.Address;
    const int optBaud = Option.Baud == 0 ? 38400 : Option.Baud;
    std::string paramsError;
    // A file that cannot be read is not passed over: AutoParamsMissing makes showEvent treat the
    // run as automatic, and CheckNamedChoices words the error.
    if (!AutoParamsFile.empty()) {
        TAutoParamsInterface file;
        if (ReadAutoParamsInterface(AutoParamsFile, file, paramsError)) {
            IniPort = file.Port;
            IniProtocol = file.Protocol;
            IniBaudText = file.BaudText;
            IniAddressText = file.AddressText;
            IniBaud = file.Baud;
            IniAddress = file.Address;
            IniRead = true;
            AddLogLine(AutoParamsFile + " read.");
        } else {
            AutoParamsMissing = true;
        }
    }

    // Interface.
    if (AllowCom) {
        const TNorvComPortNames &names = ComPortNames();
        PortsFound = names.FillComboBox(ComboBoxPort, KeloIni ? KeloIni->GetFirstInterrogatedComPort() : "");
    }
    if (AllowCan) {
        // CANusb goes in last. It is selected if it is the only entry or if the settings ask for
        // CAN.
        ComboBoxPort->addItem("CANusb");
        if (ComboBoxPort->count() == 1 || (KeloIni && KeloIni->InterrogateCAN))
            ComboBoxPort->setCurrentIndex(ComboBoxPort->count() - 1);
    }
    // Later selections win: the port of the file replaces that of "-A". An absent port leaves the
    // first entry selected; the error is left to CheckNamedChoices.
    if (option)
        SelectPort(optPort);
    if (IniRead)
        SelectPort(IniPort);
    // Called by hand, as the selection above sends no activated signal. It sets IsCan and fills
    // the lists that the steps below select from.
    ComboBoxPortClick();
    // Protocol.
    if (!IsCan) {
        // Each source replaces the one before: VKX, the settings, "-A", the file and last the
        // Bluetooth switch. A protocol from the file that the list does not know gives -1, which
        // max turns into entry 0; CheckNamedChoices finds the error again by its text.
        int p = ProtocolVkx;
        if (KeloIni && KeloIni->ComInterrogationWithIBIS)
            p = KeloIni->ComUseTavoFormatIBIS ? ProtocolIbis8N1 : ProtocolIbis;
        else if (KeloIni && KeloIni->ComInterrogationWithJ1708)
            p = ProtocolJ1708;
        if (option)
            p = AnalyzerOptionProtocolIndex(Option, HasIbis8N1Switch());
        if (IniRead)
            p = std::max(0, IndexOfText(ComboBoxProtocol, IniProtocol));
        if (KeloIni && KeloIni->BluetoothSwitchGiven)
            p = ProtocolVkx;
        ComboBoxProtocol->setCurrentIndex(p);
        // Has to follow the protocol: it sets the rate and the address range that go with it,
        // before rate and address are selected.
        ComboBoxProtocolClick();
    }
    // Baud rate.
    std::string baud = IsCan ? std::to_string(KeloIni ? KeloIni->CANBaudRate : 500) + " kbps"
                             : (KeloIni ? KeloIni->GetFirstIbisBaudRate() : std::string("1200")) + " bps";
    if (option && !IsCan)
        baud = UartBaudRateText(optBaud) + " bps";
    if (IniRead)
        baud = std::to_string(IniBaud) + (IsCan ? " kbps" : " bps");
    // With J1708 and VKX the list is disabled and keeps the rate that ComboBoxProtocolClick has
    // set, whatever was named.
    if (ComboBoxBaudRate->isEnabled())
        SelectText(ComboBoxBaudRate, baud);
    // Address.
    if (!IsCan) {
        // Settings, then "-A", then the file. An address outside the protocol's range, such as 5
        // with J1708, shows as the first entry, 1; CheckNamedChoices looks at the address as
        // written.
        int address = KeloIni ? KeloIni->ComMinDevAddrInterrogation : 1;
        if (option)
            address = optAddress;
        if (IniRead)
            address = IniAddress;
        SelectText(ComboBoxAddress, std::to_string(address));
    }
    // The analyzer the caller named, for the exit code of its run: port, protocol, address.
    if (IniRead || option) {
        // IsNamedChoice compares a query with these. The protocol is taken from the list after all
        // replacements, port and address as named.
        NamedGiven = true;
        NamedPort = IniRead ? IniPort : optPort;
        NamedProtocol = ComboBoxProtocol->currentIndex();
        NamedAddress = IniRead ? IniAddress : optAddress;
    }
    const bool complete = !Current(ComboBoxPort).empty() && !Current(ComboBoxProtocol).empty() &&
                          !Current(ComboBoxBaudRate).empty() && (IsCan || !Current(ComboBoxAddress).empty());
    ButtonOk->setEnabled(complete);
    (complete ? ButtonOk : ButtonCancel)->setDefault(true);
    resize(520, IdleHeight);
    AutoStart = AllowCom && option;
    CheckNamedChoices(AutoParamsFile, paramsError);
}

namespace {

// The texts of a list, for a message that says what it holds.
std::string ListTexts(QComboBox *Box)
{
    std::string s;
    for (int i = 0; i < Box->count(); ++i)
        s += (i ? ", " : "") + Box->itemText(i).toStdString();
    return s;
}

} // namespace

// Collects in NamedChoiceError one line for each named value that cannot be taken as written;
// empty means that the automatic query may run. It looks at the file if that was read, otherwise
// at "-A". Without it, SelectText's fallback to the first entry would send the query to a
// different analyzer.
void TFormAnaQueryOptions::CheckNamedChoices(const std::string &AutoParamsFile, const std::string &ParamsError)
{
    NamedChoiceError.clear();
    std::vector<std::string> lines;
    if (AutoParamsMissing)
        lines.push_back("The automatic-mode file cannot be read: " + ParamsError + ".");
    // The file's values replace those of the option; each is looked at where it was taken,
    // as it was written there. A number the run would not take as written is named: the
    // lists' defaults would reach another analyzer.
    std::string baud, address, where;
    // A number is written in decimal digits, in the file as in the option: one rule for both.
    bool addressTaken = true, baudTaken = true;
    auto key = [&](const char *Key) { return " (\"" + std::string(Key) + "\" in " + AutoParamsFile + ")"; };
    // 64 bits wide, so 4294967298 is not cut down to 2 and taken for a good address.
    int64_t n = 0;
    if (IniRead) {
        if (IniPort.empty())
            lines.push_back("No interface is named" + key("Port Name") + ".");
        else if (PortIndex(IniPort) < 0)
            lines.push_back("Interface " + IniPort + key("Port Name") + " is not installed in this computer.");
        if (IndexOfText(ComboBoxProtocol, IniProtocol) < 0)
            lines.push_back("Protocol \"" + IniProtocol + "\"" + key("Protocol") + " is none of " +
                            ListTexts(ComboBoxProtocol) + ".");
        baud = IniBaudText;
        baudTaken = IsDecimalNumberText(baud);
        // A missing or unlisted rate matters only while the list is enabled; with J1708 or VKX the
        // rate is fixed. Text that is no number is reported with any protocol.
        if (baud.empty() && ComboBoxBaudRate->isEnabled())
            lines.push_back("No baud rate is named" + key("Baud Rate") + ".");
        else if (!baud.empty() && !baudTaken)
            lines.push_back("Baud rate " + baud + key("Baud Rate") + " is not a decimal number.");
        else if (!baud.empty() && ComboBoxBaudRate->isEnabled() &&
                 IndexOfText(ComboBoxBaudRate, std::to_string(IniBaud) + " bps") < 0)
            lines.push_back("Baud rate " + baud + key("Baud Rate") + " is none of " + ListTexts(ComboBoxBaudRate) +
                            ".");
        address = IniAddressText;
        addressTaken = IsDecimalNumberText(address);
        n = addressTaken ? std::atoll(address.c_str()) : 0;
        if (address.empty() && !IsCan)
            lines.push_back("No device address is named" + key("Device Address") + ".");
        where = key("Device Address");
    } else if (AutoStart && OptionGiven) {
        // The fields of "-A port,address,baud,link" as given: an empty one takes its default.
        const std::string given = " (given with -A " + Option.Value + ")";
        // By hand an empty port field is COM1; a run that nobody watches was given no port.
        if (UnattendedRun::IsOn() && !AnalyzerOptionPortError(Option).empty())
            lines.push_back(AnalyzerOptionPortError(Option));
        // An empty port field is not looked up: COM1 stands in for it, and the check above covers
        // the run that nobody watches.
        if (!Option.Port.empty() && PortIndex(Option.Port) < 0)
            lines.push_back("Interface " + Option.Port + given + " is not installed in this computer.");
        if (!Option.LinkValid)
            lines.push_back(AnalyzerOptionLinkError(Option));
        baud = Option.BaudText;
        if (!baud.empty() && !IsDecimalNumberText(baud))
            lines.push_back("Baud rate " + baud + given + " is not a decimal number.");
        else if (!baud.empty() && ComboBoxBaudRate->isEnabled() &&
                 (Option.Baud == 0 || IndexOfText(ComboBoxBaudRate, UartBaudRateText(Option.Baud) + " bps") < 0))
            lines.push_back("Baud rate " + baud + given + " is none of " + ListTexts(ComboBoxBaudRate) + ".");
        address = Option.AddressText;
        addressTaken = IsDecimalNumberText(address);
        n = addressTaken ? std::atoll(address.c_str()) : 0;
        where = given;
    }
    // One test for both sources, with the range FillAddressList set for the protocol. Address 4
    // with J1708 gives message 1, 240 with VKX "is outside 1..239", and 0x02 "is not a decimal
    // number". An empty address has been reported above or takes the default.
    if (!address.empty() && !IsCan && (!addressTaken || n < AddrMin || n > AddrMax)) {
        const std::string range = std::to_string(AddrMin) + ".." + std::to_string(AddrMax);
        const std::string what = addressTaken ? " is outside " + range : std::string(" is not a decimal number in ") + range;
        if (ComboBoxProtocol->currentIndex() == ProtocolJ1708 && addressTaken)
            lines.push_back(GetMsg(Msgs, 1) + " Device address " + address + where + ".");
        else
            lines.push_back("Device address " + address + where + what + ", the addresses of protocol " +
                            Current(ComboBoxProtocol) + ".");
    }
    if (lines.empty())
        return;
    for (const std::string &l : lines)
        NamedChoiceError += (NamedChoiceError.empty() ? "" : "\n\r") + l;
    NamedChoiceError += "\n\rNo KELO Analyzer was queried.";
}

// Writes the last choice to KeloIni whether the dialog was accepted or cancelled. The devices
// still in DeviceList are deleted with the dialog, so pointers to them end here.
TFormAnaQueryOptions::~TFormAnaQueryOptions()
{
    if (KeloIni) {
        const std::string port = Current(ComboBoxPort);
        KeloIni->InterrogateCom = !port.empty() && !IsCan;
        KeloIni->InterrogateCAN = IsCan;
        if (!IsCan && !port.empty()) {
            KeloIni->SetSingleInterrogatedComPort(port);
            const int p = ComboBoxProtocol->currentIndex();
            KeloIni->ComInterrogationWithIBIS = p == ProtocolIbis || p == ProtocolIbis8N1;
            KeloIni->ComUseTavoFormatIBIS = p == ProtocolIbis8N1;
            KeloIni->ComInterrogationWithJ1708 = p == ProtocolJ1708;
            // Stored for IBIS only; the fixed rate the list shows for J1708 and VKX would
            // otherwise replace the IBIS rate in the settings.
            if (KeloIni->ComInterrogationWithIBIS)
                KeloIni->SetSingleIbisBaudRate(FirstWord(Current(ComboBoxBaudRate)));
            // An empty list gives 0 and leaves the settings alone. Otherwise lowest and highest
            // address become the same, so the range is this one address.
            const int address = std::atoi(Current(ComboBoxAddress).c_str());
            if (address > 0) {
                KeloIni->ComMinDevAddrInterrogation = address;
                KeloIni->ComMaxDevAddrInterrogation = address;
            }
        } else if (IsCan) {
            KeloIni->CANBaudRate = std::atoi(FirstWord(Current(ComboBoxBaudRate)).c_str());
        }
    }
    if (CanOpened) {
        // The receiver's events lead into this dialog.
        if (CanReceiver)
            CanReceiver->SetEventHandlers({}, {}, {}, {}, {});
        CloseCanInterface();
    }
    ClearDevices();
}

// DeviceList owns the device objects; Analyzer and CanAnalyzer only point to entries of it and
// have to be cleared with it. A pointer taken before this call is no longer valid after it.
void TFormAnaQueryOptions::ClearDevices()
{
    // Sensors and areas first: the analyzer refers to them.
    for (int i = DeviceList.Count() - 1; i >= 0; --i)
        delete DeviceList.Obj(i);
    DeviceList.Clear();
    ObjCount = 0;
    Analyzer = nullptr;
    CanAnalyzer = nullptr;
}

// The lists are refilled only on the first call or on a change between serial and CAN, so going
// from COM1 to COM2 keeps the chosen protocol and, with IBIS, the rate. An interface counts as CAN
// if its text starts with "CAN".
void TFormAnaQueryOptions::ComboBoxPortClick()
{
    const bool can = Current(ComboBoxPort).rfind("CAN", 0) == 0;
    if (!ListsFilled || can != IsCan) {
        IsCan = can;
        ComboBoxProtocol->clear();
        ComboBoxBaudRate->clear();
        if (IsCan) {
            ComboBoxProtocol->addItem("CAN-KELO");
            ComboBoxBaudRate->addItems({"500 kbps", "1000 kbps"});
            ComboBoxAddress->clear();
        } else {
            for (const char *text : AnaQueryProtocolTexts)
                ComboBoxProtocol->addItem(text);
            // ComboBoxProtocolClick selects by position: entry 1, 9600, for J1708 and entry 3,
            // 38400, for VKX. A rate put in before them would change both.
            for (int rate : {1200, 9600, 19200, 38400, 57600})
                ComboBoxBaudRate->addItem(QString::fromStdString(UartBaudRateText(rate) + " bps"));
        }
        ComboBoxProtocol->setCurrentIndex(0);
        ComboBoxBaudRate->setCurrentIndex(0);
        if (!IsCan)
            FillAddressList();
    }
    ComboBoxProtocol->setEnabled(!IsCan);
    ComboBoxProtocolClick();
    ComboBoxAddress->setEnabled(!IsCan);
    LabelAddressTitle->setEnabled(!Current(ComboBoxAddress).empty());
    ListsFilled = true;
}

void TFormAnaQueryOptions::FillAddressList()
{
    const int p = ComboBoxProtocol->currentIndex();
    AddrMin = 1;
    AddrMax = p == ProtocolJ1708 ? 3 : p == ProtocolVkx ? 239 : 63;
    const int current = std::atoi(Current(ComboBoxAddress).c_str());
    // The address shown so far is passed on, so a change of protocol can keep it. An empty list or
    // a number above 255 gives 0, as the cast to uint8_t would turn 261 into address 5.
    FillNumberComboBox(ComboBoxAddress, AddrMin, AddrMax, uint8_t(current > 0 && current <= 255 ? current : 0));
}

void TFormAnaQueryOptions::ComboBoxProtocolClick()
{
    if (IsCan) {
        ComboBoxBaudRate->setEnabled(true);
        return;
    }
    const int p = ComboBoxProtocol->currentIndex();
    if (p == ProtocolJ1708)
        ComboBoxBaudRate->setCurrentIndex(1);
    else if (p == ProtocolVkx) {
        if (KeloIni && KeloIni->BluetoothSwitchGiven)
            SelectText(ComboBoxBaudRate, UartBaudRateText(KeloIni->BluetoothBaudRate) + " bps");
        else
            ComboBoxBaudRate->setCurrentIndex(3);
    }
    ComboBoxBaudRate->setEnabled(p == ProtocolIbis || p == ProtocolIbis8N1);
    FillAddressList();
}

// Decides whether the query starts by itself. It does if the file was read or "-A" was given for a
// serial port; if the file was named but unreadable, the timer starts too, only to report that.
void TFormAnaQueryOptions::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // A new showing is a new query: what stopped an earlier automatic one is over.
    if (LabelAutoQueryStopped->isVisible())
        ShowAutoQueryStopped(std::string());
    // The dialog queries over a serial port or CAN only, so these two other ways are switched off
    // here.
    if (KeloIni) {
        KeloIni->InterrogateICEF = false;
        KeloIni->InterrogateUDP = false;
    }
    const bool automatic = IniRead || AutoStart || AutoParamsMissing;
    // A serial-only dialog without a port has nothing to query. The failure is recorded before the
    // box opens, so it stands even if the run ends at the box.
    if (AllowCom && !AllowCan && !PortsFound) {
        if (automatic)
            AutoQueryFailed = AutoQueryCannotBegin = true;
        ShowErrorMsg(GetMsg(KeloLanguageMsgs, 0));
        // A reject inside showEvent would come before the dialog's event loop runs; the zero timer
        // puts it off until then.
        if (automatic && (EndFailedAutoQuery || UnattendedRun::IsOn()))
            QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    if (automatic && PortsFound)
        TimerAutoMode->start();
}

// Runs the automatic query once and sorts out its end. A named value that could not be taken is
// only reported. After a failure the dialog closes if EndFailedAutoQuery is set, or if an
// unattended run could not even begin; otherwise it stays open for another try.
void TFormAnaQueryOptions::TimerAutoModeTimer()
{
    // Stopped first: a box opened below may run the event loop, and the repeating timer would call
    // in again.
    TimerAutoMode->stop();
    AutoStart = false;
    if (!NamedChoiceError.empty()) {
        // Nothing is sent: the lists' first entries would reach another analyzer.
        // Logged before the box: an unattended run writes it on the console, where a caller
        // may stop the run; the log has the line by then.
        AddLogLine(NamedChoiceError);
        ShowErrorMsg(NamedChoiceError);
        AutoQueryFailed = true;
        // A wrong value in a file that was read can be put right in the open dialog, so only an
        // unreadable file counts as unable to begin.
        AutoQueryCannotBegin = AutoParamsMissing;
    } else if (ButtonOk->isEnabled()) {
        // click runs ButtonOkClick to its end before it returns, so the next line sees whether an
        // analyzer was found.
        ButtonOk->click();
        AutoQueryFailed = !Analyzer && !CanAnalyzer;
    } else {
        AutoQueryFailed = true;
    }
    if (!isVisible() || Analyzer)
        return;
    if (EndFailedAutoQuery || (AutoQueryCannotBegin && UnattendedRun::IsOn())) {
        reject();
    } else if (UnattendedRun::IsOn()) {
        // The dialog stays for another try: the unattended run is over here, and whoever comes
        // to the screen answers its boxes from now on and reads why it stopped.
        const std::string box = UnattendedRun::LastFailure();
        const std::string why = UnattendedRun::OneLine(box.empty() ? std::string("no KELO Analyzer was read.") : box);
        if (AutoQueryStopped)
            AutoQueryStopped(why);
        UnattendedRun::End();
        ShowAutoQueryStopped(why);
    }
}

void TFormAnaQueryOptions::ShowAutoQueryStopped(const std::string &Why)
{
    LabelAutoQueryStopped->setText(
        Why.empty() ? QString()
                    : QString::fromStdString("The automatic run stopped: " + Why +
                                             "\nChoose the analyzer and press OK to query it, or Cancel."));
    LabelAutoQueryStopped->setVisible(!Why.empty());
    FitHeight(false);
}

void TFormAnaQueryOptions::SetBusy(bool Busy)
{
    // On the way back this enables everything, also the lists that the protocol fixes.
    // ButtonOkClick therefore calls ComboBoxPortClick afterwards to disable those again.
    for (QWidget *w : std::initializer_list<QWidget *>{LabelPortTitle, LabelProtocolTitle, LabelBaudRateTitle,
                                                       LabelAddressTitle, ComboBoxPort, ComboBoxProtocol,
                                                       ComboBoxBaudRate, ComboBoxAddress, ButtonOk, ButtonCancel})
        w->setEnabled(!Busy);
    LabelAction->setVisible(Busy);
    ProgressBar->setVisible(Busy);
    LabelAction->setText(Busy ? QString::fromStdString(GetMsg(Msgs, 2)) : QString());
    ProgressBar->setValue(0);
    FitHeight(Busy);
    // Painted at once, because the query runs inside the click handler, before the event loop gets
    // to paint.
    repaint();
}

void TFormAnaQueryOptions::FitHeight(bool Busy)
{
    int need = minimumSizeHint().height();
    if (QLayout *l = layout()) {
        // Activated so that a label or bar just shown or hidden is counted in the sizes asked for
        // below.
        l->activate();
        // Wrapped texts need the height their lines take at the dialog's width.
        if (l->hasHeightForWidth())
            need = std::max(need, l->totalHeightForWidth(width()));
    }
    resize(width(), std::max(Busy ? ConnectingHeight : IdleHeight, need));
}

// Runs one query with the current lists and closes the dialog only if it read an analyzer. On a
// serial port it opens the port, reads the analyzer out, looks for an update module if nothing
// answered, builds the device objects, closes the port and then reports. CAN goes through
// QueryOverCan. After a failure the dialog stays open, and a link that the query switched is put
// back.
void TFormAnaQueryOptions::ButtonOkClick()
{
    // A query is asked for: why an automatic one stopped has been read.
    if (LabelAutoQueryStopped->isVisible())
        ShowAutoQueryStopped(std::string());
    // The port of the query before may not be the one chosen now, so its log is ended first.
    if (Port && Logging)
        Port->SetLogging(false);
    const std::string name = Current(ComboBoxPort);
    if (name.empty())
        return;
    Port = IsCan ? nullptr : FindQ60ComPort(name);
    const int protocol = IsCan ? -1 : ComboBoxProtocol->currentIndex();
    const int address = std::atoi(Current(ComboBoxAddress).c_str());
    if (Port) {
        // Once logging works, later queries of this dialog keep the same file, so the log files
        // are rotated once.
        if (!LogPrepared) {
            Logging = FindSwitch("LOGGING");
            LogFileName = Logging ? RotateSerialLogFiles() : std::string();
        }
        try {
            Port->SetLogFileName(LogFileName);
            Port->SetLogging(Logging);
            if (Logging)
                Port->Log(ExeBaseName + " started @ " + FormatDateTime("yyyy-mm-dd hh:nn:ss:zzz", Now()));
        } catch (const std::exception &) {
            Logging = false;
        }
        LogPrepared = Port->Logging;
    }
    if (protocol == ProtocolJ1708 && (address < 1 || address > 3)) {
        ShowErrorMsg(GetMsg(Msgs, 1));
        return;
    }
    SetBusy(true);
    // The old devices go before the new query, so a failed one cannot leave an analyzer that
    // belongs to another choice.
    ClearDevices();
    FoundInUpdateModule = false;
    uint32_t flags = 0;
    ApplyRnge7IdleStateSuppression(!Extended, 1, flags);
    bool ok = false;
    try {
        if (IsCan) {
            ok = AllowCan && QueryOverCan(flags);
        } else if (!Port) {
            AddLogLine("Object for " + name + " not assigned");
            ShowErrorMsg(GetMsg(Msgs, 8) + name + GetMsg(Msgs, 9));
        } else {
            SetIbisTavoFormat(protocol == ProtocolIbis8N1);
            IsJ1708 = protocol == ProtocolJ1708;
            IsVkx = protocol == ProtocolVkx;
            const bool ibis = !IsJ1708 && !IsVkx;
            const int baud = StrToEffectiveBaudRate(FirstWord(Current(ComboBoxBaudRate)), 1200);
            TComLineSettings settings;
            std::string description;
            int code = 0;
            if (!Port->OpenForProtocol(ibis, IsJ1708, baud, settings, description, code)) {
                const std::string meaning = ErrorCodeMeaning(uint32_t(code));
                AddLogLine("Error " + ErrorCodeToHex(uint32_t(code)) + " occured on opening of " + name);
                ShowErrorMsg(GetMsg(Msgs, 6) + name + GetMsg(Msgs, 7) + "\n\r" + GetMsg(Msgs, 4) +
                             ErrorCodeToHex(uint32_t(code)) + (meaning.empty() ? "" : "\n\r" + meaning));
            } else {
                Port->ClearFoundMarks();
                TQ60QueryProgress progress;
                progress.SetProgress = [this](int Position, int Max) {
                    ProgressBar->setMaximum(std::max(Max, 1));
                    ProgressBar->setValue(Position);
                };
                progress.SetLabel = [this](const std::string &Text) {
                    LabelAction->setText(QString::fromStdString(Text));
                };
                TQ60ReadOut out;
                // Cleared for each query, or a failure here would put back a switch made by an
                // earlier one.
                LeftSwitched = TLeftSwitched{};
                // An analyzer that answers on VKX at the address needs no switch; a telegram
                // would move one listening on the link there to VKX beside it.
                bool direct = false;
                // Asked only for the choice the caller named, and only if the selected protocol
                // would need a switch telegram. direct then drops both link flags from
                // QueryAnalyzer, so the query goes over VKX.
                if ((ibis || IsJ1708) && AskVkxBeforeNamedSwitch && IsNamedChoice(name, protocol, address) &&
                    Port->AnswersOnVkx(uint8_t(address))) {
                    direct = true;
                    AddLogLine("A KELO Analyzer answers at " + name + ", address " + std::to_string(address) +
                               " on VKX without a switch: it is queried there, and no switch telegram is sent");
                }
                bool queried = Port->QueryAnalyzer(uint8_t(address), ibis && !direct, out, &progress, 1, flags, false,
                                                   IsJ1708 && !direct);
                // Read while the port is still open: these are the settings on which the analyzer
                // was last reached, and PutBackSwitchedLink opens the port with them again.
                TComLineSettings reached;
                Port->GetLineSettings(reached);
                // The switch telegram moved the analyzer that answered to VKX, and the read-out
                // did not take it to the link its configuration starts it on: it stays on VKX,
                // which a query that fails from here on takes back.
                if ((ibis || IsJ1708) && !direct && out.Identified && !out.StartupLinkRestored)
                    LeftSwitched = {true, name, uint8_t(address), IsJ1708, settings, reached};
                Port->RemoveUnmarkedAnalyzers();
                std::string moduleNote;
                // A query that the program's end cut short found nothing because it stopped:
                // nothing is looked for after it, and what it says names the stop.
                const bool cut = !queried && AppTerminating;
                // Searched only after plain silence. An analyzer that identified itself, a named
                // error or a stop of the program each have their own report.
                if (!queried && !out.Identified && out.ErrorText.empty() && FindInUpdateModule && !cut) {
                    // An analyzer in its update module answers only the update's requests.
                    Port->Close();
                    // A separate read-out, so a search without success leaves out as the query
                    // filled it.
                    TQ60ReadOut kept;
                    if (FindInUpdateModule(name, address, kept, moduleNote)) {
                        out = kept;
                        queried = FoundInUpdateModule = true;
                        AddLogLine("KELO Analyzer found in its update module at " + name + ", address " +
                                   std::to_string(address));
                        LabelAction->setText("KELO Analyzer found in its update module.");
                        ProgressBar->setValue(ProgressBar->maximum());
                    }
                }
                TKeloAnaCom *ana = nullptr;
                uint16_t counter = 0;
                bool built = false;
                std::string unbuilt;
                if (queried) {
                    built = HasCanBaudButNoSensors(out.Config)
                                ? BuildAnalyzerObjects2(uint8_t(address), flags, 1, code, &counter, ana, Port, out,
                                                        &unbuilt)
                                : BuildAnalyzerObjects(uint8_t(address), flags, 1, code, &counter, ana, Port, out,
                                                       &unbuilt);
                }
                // Even an incomplete analyzer goes into DeviceList with its parts, since
                // ClearDevices can then delete all of it.
                if (ana) {
                    // The analyzer after its areas and sensors, so that it goes last.
                    for (int i = 1; i <= KeloMaxSensors; ++i)
                        if (ana->Sensors[size_t(i)])
                            DeviceList.AddObj(ana->Sensors[size_t(i)]->GetIdHex(), ana->Sensors[size_t(i)]);
                    for (int i = 1; i <= KeloMaxFAs; ++i)
                        if (ana->FunctionAreas[size_t(i)])
                            DeviceList.AddObj(ana->FunctionAreas[size_t(i)]->GetIdHex(),
                                              ana->FunctionAreas[size_t(i)]);
                    DeviceList.AddObj(FormatDeviceIdBytes(ana->Info.Id), ana);
                    ObjCount = uint16_t(DeviceList.Count());
                    if (built) {
                        Analyzer = ana;
                        LastReadOut = std::make_unique<TQ60ReadOut>(out);
                        LastQueryAddress = address;
                        // An analyzer read stays on VKX where it was left there: the link it was
                        // reached over is put back where the caller does not take it.
                    } else {
                        // Without one of its areas or sensors it is not the analyzer that was
                        // read: nothing of it is taken, the box below says what is missing.
                        ClearDevices();
                    }
                }
                // Closed before any box waits for an answer, and before PutBackSwitchedLink opens
                // the port anew with other settings.
                Port->Close();
                Port->OnRxChar = nullptr;
                // A query that failed after the switch takes nothing of the analyzer: it goes
                // back to the link it listened on, and the box says so.
                const std::string putBack = queried && built && Analyzer ? std::string() : PutBackSwitchedLinkText();
                // Behind success come three kinds of failure: the query was cut short, nothing
                // answered, or reading or building the analyzer failed.
                if (queried && built && Analyzer) {
                    Analyzer->LogSummary();
                    Analyzer->LogSensors();
                    ok = true;
                } else if (cut) {
                    const int signal = TerminationSignals::Caught();
                    const std::string stop = signal != 0 ? "was stopped by " + TerminationSignals::Name(signal)
                                                         : std::string("was stopped by the program's end");
                    const std::string text = "The query of the KELO Analyzer at " + name + ", address " +
                                             std::to_string(address) + " " + stop + " before it read the analyzer." +
                                             (putBack.empty() ? std::string() : "\n\r" + putBack);
                    AddLogLine(text);
                    ShowErrorMsg(text);
                } else if (!out.Identified && out.ErrorText.empty()) {
                    AddLogLine("No KELO Analyzer found");
                    ShowErrorMsg(GetMsg(Msgs, 5) + (moduleNote.empty() ? std::string() : "\n\r" + moduleNote));
                } else {
                    // A read-out that failed for a reason it names (a run level below 2) has no
                    // error code: "Error code: 0" beside it would say that nothing went wrong.
                    std::string text = GetMsg(Msgs, 3);
                    if (code != 0)
                        text += "\n\r" + GetMsg(Msgs, 4) + ErrorCodeToHex(uint32_t(code));
                    const std::string meaning = ErrorCodeMeaning(uint32_t(code));
                    if (!meaning.empty())
                        text += "\n\r" + meaning;
                    if (!out.ErrorText.empty())
                        text += "\n\r" + out.ErrorText;
                    if (!unbuilt.empty())
                        text += "\n\r" + unbuilt;
                    if (!putBack.empty())
                        text += "\n\r" + putBack;
                    AddLogLine("Error " + ErrorCodeToHex(uint32_t(code)) + " occured on query of KELO Analyzer");
                    ShowErrorMsg(text);
                }
            }
        }
        // The flash sectors' checksum flags of the analyzer found (the one over CAN first).
        int sectors = 0;
        // Points into the analyzer's own data, so it must be used before the devices are cleared.
        // With no analyzer, sectors stays 0 and no warning appears.
        const uint8_t *flags = nullptr;
        uint16_t version = 0;
        if (CanAnalyzer) {
            sectors = CanAnalyzer->Identification17.Count;
            flags = CanAnalyzer->Identification17.Flags.data();
            version = CanAnalyzer->PlatformVersion;
        } else if (Analyzer) {
            sectors = Analyzer->SectorFlagCount;
            flags = Analyzer->SectorFlags.data();
            version = Analyzer->PlatformVersion;
        }
        bool valid[11] = {};
        sectors = std::min(sectors, 11);
        for (int i = 0; i < sectors; ++i)
            valid[i] = flags[i] != 0;
        // Only a warning: ok stays as it is and the analyzer is still accepted.
        if (sectors > 0 && !AllFlashSectorsValid(version, sectors, valid))
            ShowWarningMsg(BuildSectorChecksumReport(version, sectors, valid));
    } catch (const std::exception &e) {
        if (Port)
            Port->Close();
        const std::string putBack = PutBackSwitchedLinkText();
        ShowErrorMsg(std::string(e.what()) + (putBack.empty() ? std::string() : "\n\r" + putBack));
        // The exception may come after ok was set, so it is taken back here and the dialog stays
        // open.
        ok = false;
    }
    SetBusy(false);
    ComboBoxPortClick();
    if (FocusedCombo && FocusedCombo->isEnabled())
        FocusedCombo->setFocus();
    if (ok) {
        AutoQueryFailed = false;
        // What the caller named and this computer cannot give names no analyzer that a query
        // could read: the lists' stand-ins for it (the address 1 for "0x02") are another one.
        if (NamedGiven)
            NamedAnalyzerRead = IsNamedChoice(name, protocol, address);
        accept();
    }
}

// True if the query went to the analyzer the caller named: same port in any letter case, same
// protocol and address. The rate is not compared. A named value that could not be taken makes it
// false.
bool TFormAnaQueryOptions::IsNamedChoice(const std::string &PortName, int Protocol, int Address) const
{
    return NamedGiven && NamedChoiceError.empty() && SameText(PortName, NamedPort) && Protocol == NamedProtocol &&
           Address == NamedAddress;
}

// Takes the analyzer from VKX back to the link it was switched from: opens the port with the VKX
// settings reached, addresses the analyzer, then sends it the old line settings. The steps are
// joined with &&, so the first failure ends them. It also returns true if there was nothing to put
// back.
bool TFormAnaQueryOptions::PutBackSwitchedLink(int &Code)
{
    Code = 0;
    const TLeftSwitched left = LeftSwitched;
    // Cleared before the attempt, so it is made once: a second call returns true without sending
    // anything.
    LeftSwitched = TLeftSwitched{};
    if (!left.Left)
        return true;
    TKeloQ60ComPort *port = FindQ60ComPort(left.PortName);
    if (!port) {
        Code = Q60ComNotSent;
        return false;
    }
    int tries = 0;
    bool ok = false;
    try {
        ok = port->OpenWithSettings(left.Vkx, Code) &&
             port->SwitchAnalyzerToVkx(std::string(), left.Vkx.Baud, left.Address, Code) &&
             port->ChangeAnalyzerLineSettings(left.J1708 ? "1708" : "IBIS", left.Link, 1000, 3, tries, Code);
    } catch (const std::exception &) {
        ok = false;
    }
    port->Close();
    port->OnRxChar = nullptr;
    AddLogLine(ok ? "The KELO Analyzer at " + left.PortName + ", address " + std::to_string(left.Address) +
                        " listens on " + (left.J1708 ? "J1708" : "IBIS") + " again"
                  : "Error " + ErrorCodeToHex(uint32_t(Code)) + " occured on the switch of the KELO Analyzer at " +
                        left.PortName + ", address " + std::to_string(left.Address) + " back to " +
                        (left.J1708 ? "J1708" : "IBIS"));
    return ok;
}

// Puts the link back if needed and words the result for the end of a message; empty if no switch
// was left. It is no mere getter: calling it can send telegrams to the analyzer.
std::string TFormAnaQueryOptions::PutBackSwitchedLinkText()
{
    if (!LeftSwitched.Left)
        return std::string();
    const std::string link = LeftSwitched.J1708 ? "J1708" : "IBIS";
    int code = 0;
    if (PutBackSwitchedLink(code))
        return "The query's switch to VKX is taken back: it listens on " + link + " again.";
    return "It did not take back the query's switch to VKX (" +
           UnattendedRun::OneLine(ErrorOccuredText(uint32_t(code))) + ") and listens on VKX until it is restarted.";
}

// Opens the CAN interface, lets the receiver query and moves the devices found into DeviceList.
// Returns true only if the receiver reports no failure and the analyzer found is a TKeloAnaCan.
bool TFormAnaQueryOptions::QueryOverCan(uint32_t Flags)
{
    const int kbit = std::atoi(FirstWord(Current(ComboBoxBaudRate)).c_str());
    if (KeloIni)
        KeloIni->CANBaudRate = kbit > 0 ? kbit : 500;
    const TCanDispatchProc dispatch = [] {
        if (CanReceiver)
            CanReceiver->DispatchFrames();
    };
    // If the first opening fails, the interface is closed and opened again with the second
    // argument set. Whether there is a receiver then decides if the query can run.
    if (OpenCanInterface(nullptr, false, dispatch) != 0) {
        CloseCanInterface();
        OpenCanInterface(nullptr, true, dispatch);
    }
    // Set even if the opening failed, so that the destructor closes the interface and removes the
    // handlers, one of which holds a pointer to this dialog.
    CanOpened = true;
    if (!CanReceiver)
        return false;
    // Frames and device events are of no use here; the values go to their areas.
    CanReceiver->SetEventHandlers([this](int) -> uint8_t { return CanAnalyzer ? 1 : 0; },
                                  [](TKeloFA *FA, int8_t Cycle, uint16_t Value, int Element) {
                                      if (auto *fa = dynamic_cast<TKeloFACan *>(FA))
                                          fa->StoreCycleValue(Cycle, Element, Value);
                                  },
                                  {}, {}, [] { ResetCanPollState(); });
    CanReceiver->SetWantedFeatureFlags(Flags, 1);
    uint16_t running = 0;
    bool failed = false;
    std::string text;
    CanReceiver->QueryAnalyzer(running, failed, text);
    // The dialog takes the devices over; the receiver keeps no claim on them.
    CanReceiver->CopyDevicesToList(DeviceList);
    // From here DeviceList alone holds the objects; entries left in the table would point to
    // deleted devices after ClearDevices.
    for (int r = 0; r < CanReceiver->DeviceTable.RowCount(); ++r)
        CanReceiver->DeviceTable[r].Object = nullptr;
    ObjCount = uint16_t(DeviceList.Count());
    CanAnalyzer = dynamic_cast<TKeloAnaCan *>(CanReceiver->FoundAnalyzer);
    if (!failed && CanAnalyzer) {
        CanAnalyzer->LogSummary();
        CanAnalyzer->LogSensors();
        return true;
    }
    AddLogLine(failed && !text.empty() ? "Error on query of KELO Analyzer over CAN: " + text : "No KELO Analyzer found");
    ShowErrorMsg(failed && !text.empty() ? text : GetMsg(Msgs, 5));
    return false;
}

// ListCleared, if set, is called last, when the list is already empty.
void TFormAnaQueryOptions::ClearSensorList()
{
    SensorList.ClearSensors();
    SensorList.Clear();
    SensorList.SetCapacity(100);
    if (ListCleared)
        ListCleared();
}

// Needs a serial query that read a class C or CL analyzer; after a CAN query Port is null and it
// returns false. The old list is cleared only when the search can run.
bool TFormAnaQueryOptions::SearchSensors()
{
    if (!Port || !Analyzer || !IsAnalyzerClassCOrCL(Analyzer->ProductName))
        return false;
    ClearSensorList();
    return Port->SearchSensors(Analyzer, 9, SensorTimeoutMs, &SensorList);
}

// Works on SensorList only; ChangeSensorAddresses is the step that hands the list to the port. A
// Method outside 0..2 is passed on as it is and called unknown in the text, which is returned even
// when it is not logged.
std::string TFormAnaQueryOptions::MakeAddressesUnique(int Method, bool Log)
{
    const std::string text = std::string("Making KELO Sensor addresses unique using ") +
                             (Method == 0   ? "method Minimum Change"
                              : Method == 1 ? "method All Logical"
                              : Method == 2 ? "method All Physical"
                                            : "unknown method");
    if (Log)
        AddLogLine(text);
    SensorList.MakeAddressesUnique(Method);
    return text;
}

std::string TFormAnaQueryOptions::AssignmentText() const
{
    return SensorList.AssignmentText();
}

// Comes after SearchSensors and MakeAddressesUnique, as it hands over SensorList the way those
// left it. It requires the same analyzer classes as the search.
bool TFormAnaQueryOptions::ChangeSensorAddresses()
{
    if (!Port || !Analyzer || !IsAnalyzerClassCOrCL(Analyzer->ProductName))
        return false;
    return Port->ChangeSensorAddresses(Analyzer, &SensorList, SensorTimeoutMs);
}

// Without an analyzer from a serial query it returns false with Code -1. InstModeState goes
// through ReopenForAnalyzer and is handed to RestoreAnalyzerAndClose later, so it must not be
// changed between start and stop.
bool TFormAnaQueryOptions::StartInstallationMode(int &Code)
{
    Code = 0;
    if (!Port || !Analyzer) {
        Code = -1;
        return false;
    }
    Port->CurrentAnalyzer = Analyzer;
    int required = 0;
    InstModeState = 0;
    // The stream's keep-alive requests need a little room beside the values.
    return Port->ReopenForAnalyzer(Analyzer, 130, Code, InstModeState, required, false,
                                   ServiceBaudRateOfProduct(Analyzer->ProductName));
}

// Needs the port alone. InstModeState goes back to 0 whether or not the restore worked, so a
// second stop does not repeat an old state.
bool TFormAnaQueryOptions::StopInstallationMode(int &Code)
{
    Code = 0;
    if (!Port) {
        Code = -1;
        return false;
    }
    const bool ok = Port->RestoreAnalyzerAndClose(InstModeState, Code);
    InstModeState = 0;
    return ok;
}
