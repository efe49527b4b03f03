/*
 * Boots an analyzer over a serial port: it makes the processor start in its bootstrap loader,
 * sends it a loader, a monitor and a flash driver, then programs, compares or CRC-checks the flash
 * against an Intel HEX file. The calls build on each other: Initialize, SelectHexFile,
 * ReadQ60FirmwareAndPrepareBoot, ExecuteBoot, CloseAndReport. Initialize leaves the chip id and
 * kernel data which LoadImage needs to adapt the image, and LoadImage leaves the sector tables
 * which the flash loops walk. Step failures come back as false with the reason passed to Message,
 * which shows a dialog or, in an automatic run, logs it.
 */
#include "UnitKeloQ60Boot.h"

#include "Dialogs.h"
#include "SafeFiles.h"
#include "TextCodec.h"
#include "UnattendedRun.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvError.h"
#include "UnitNorvNumbers.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

// Read anew at each power cycle and driver call, so a changed value takes effect with the next
// one.
TKeloQ60BootTimings KeloQ60BootTimings;

namespace {

const char *const LfCr = "\n\r";
// Address in the analyzer where a block waits for the flash driver. It is handed over in one
// 16-bit register, so it has to stay below 0x10000; a full block of 64 bytes occupies 0xFC80 to
// 0xFCBF.
constexpr uint32_t ProgramBuffer = 0xFC80;
// Largest piece moved at once when programming, comparing or reading for a CRC. A segment of 100
// bytes goes as 64 and then 36.
constexpr uint32_t BootBlock = 64;
// With at most 256 bytes requested per read, Initialize discards no more than 5120 bytes before it
// goes on.
constexpr int MaxDrainReads = 20;

// Digits is a minimum width, not a limit: Hex(0x1F, 4) gives "001F", but a larger value keeps all
// its digits. Callers that need a fixed width mask the value first.
std::string Hex(uint32_t Value, int Digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", Digits, Value);
    return buf;
}

std::string ProgramName()
{
    return ExeBaseName.empty() ? std::string("Q60_Boot") : ExeBaseName;
}

// A sector's result after a failed erase or programming: the driver's code (-1 when the
// transfer failed) and the address it failed at.
std::string SectorFailedText(int Code, uint32_t Address)
{
    // Code 3 at address 0x012345 reads "Failed: 3 012345".
    return "Failed: " + std::to_string(Code) + " " + Hex(Address, 6);
}

// Seconds in the general format with one significant digit.
std::string Seconds1(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1g", s);
    return buf;
}

// Only the last extension goes: "fw.1.2.hex" becomes "fw.1.2". A name without a dot is returned
// whole.
std::string BaseNameOf(const std::string &File)
{
    std::string name = ExtractFileName(File);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

using UnattendedRun::OneLine;

// What the reader said about a HEX file it could not load.
std::string ReadErrorText(const std::string &File, int IoResult, int Code)
{
    // A failure of the file system comes before one of the content: the parser's code is looked at
    // only when IoResult is 0.
    if (IoResult != 0)
        return "I/O error " + std::to_string(IoResult) + " while reading" + LfCr + File;
    const std::string meaning = ErrorCodeMeaning(static_cast<uint32_t>(Code));
    return "Error " + ErrorCodeToHex(static_cast<uint32_t>(Code)) + " while reading" + LfCr + File +
           (meaning.empty() ? std::string() : LfCr + meaning);
}

std::string NoFirmwareText(const std::string &File)
{
    return std::string("Intel hex file") + LfCr + "\"" + File + "\"" + LfCr + "does not contain valid Q60 firmware.";
}

bool DefaultOpenDialog(TBootOpenDialog &D)
{
    QFileDialog dlg(nullptr, QString::fromStdString(D.Title), QString::fromStdString(D.InitialDir));
    QStringList filters;
    // "Description(*.ext)|*.ext|..." pairs become Qt's "Description(*.ext)" entries.
    QStringList parts = QString::fromStdString(D.Filter).split('|');
    // Steps over pairs and keeps the first of each, because the description already carries its
    // pattern in brackets. An unpaired last part is ignored.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i].trimmed();
    dlg.setNameFilters(filters);
    dlg.setDefaultSuffix(QString::fromStdString(D.DefaultExt).toLower());
    dlg.setFileMode(QFileDialog::ExistingFile);
    FitFileDialog(dlg);
    if (!D.FileName.empty())
        dlg.selectFile(QString::fromStdString(D.FileName));
    // On cancel D.FileName keeps its old value, so the caller must go by the result and not by the
    // name.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    D.FileName = dlg.selectedFiles().front().toStdString();
    return true;
}

} // namespace

// The folder and the name are joined without a separator, so DataFolder has to end with one.
std::string AutoExecSuccessFileName()
{
    return DataFolder + "AutoExecSuccess.txt";
}

// Brings the result file to the wanted state: an empty Content means the file must not exist, any
// other Content replaces what is there. Returns true when that state is reached, which includes
// deleting a file that does not exist. On false, Error holds a whole sentence for the user.
bool LeaveResultFile(const std::string &FileName, const std::string &Content, std::string &Error)
{
    Error.clear();
    struct stat st {};
    // lstat looks at the name itself and does not follow a symbolic link, so a link is refused
    // below as not being a regular file, even when it points to one.
    if (::lstat(FileName.c_str(), &st) != 0) {
        // A missing file is no error here: there is nothing to delete, and a new one can be
        // written.
        if (errno != ENOENT) {
            Error = "Cannot write " + FileName + ": " + std::strerror(errno) + ".";
            return false;
        }
    } else if (!S_ISREG(st.st_mode)) {
        // A name given by mistake, or put there by someone else: not ours to remove or write through.
        Error = "Cannot write " + FileName + ": it is " + FileKindText(st.st_mode) +
                ", not a result file, and is left as it is.";
        return false;
    } else if (Content.empty() && ::unlink(FileName.c_str()) != 0 && errno != ENOENT) {
        Error = "Cannot delete " + FileName + ": " + std::strerror(errno) + ".";
        return false;
    }
    // The helper's error text has no full stop, so one is added to match the sentences built
    // above.
    if (!Content.empty() && !ReplaceFileContents(FileName, Content, Error)) {
        Error += ".";
        return false;
    }
    return true;
}

// Tells in one line why a file cannot be used as firmware; an empty string means that it can. The
// file is loaded into a local image, so no engine and no port is needed and nothing of the trial
// load remains.
std::string FirmwareFileFault(const std::string &File)
{
    const std::string why = NotARegularFile(File);
    if (!why.empty())
        return why;
    TKeloQ60Mem image;
    int lines = 0, io = 0, code = 0;
    // Two separate questions: whether the file could be read as HEX at all, and, below, whether
    // what it holds is Q60 firmware.
    if (!image.LoadFirmwareFile(File, lines, io, code))
        return OneLine(ReadErrorText(File, io, code));
    if (!image.ImageValid)
        return OneLine(NoFirmwareText(File));
    return std::string();
}

// Cuts the address to 24 bits so that six digits are enough: 0x01234567 becomes "$234567".
std::string BootAddressText(uint32_t Address)
{
    return "$" + Hex(Address & 0xFFFFFF, 6);
}

// Shows a byte as number and character: 0x41 gives "$41 [A]".
std::string BootDifferenceByteText(uint8_t Value)
{
    // The middle dot stands for control characters; other bytes show as their Windows-1252 character.
    const std::string ch = Value < 32 ? std::string("\u00B7") : TextCodec::Win1252ToUtf8(std::string(1, static_cast<char>(Value)));
    return "$" + Hex(Value, 2) + " [" + ch + "]";
}

// An APresetAddress of 0 means that no address was given; LoadImage then takes the one in the HEX
// file. An empty APowerCtrlPort makes an automatic run switch the power through the RTS line of
// the analyzer's own port.
TKeloQ60Boot::TKeloQ60Boot(QWidget *AOwner, bool AExpert, bool ALogging, const std::string &APortName, int ABaudRate,
                           uint16_t APresetAddress, const std::string &APresetHexFile,
                           const std::string &APowerCtrlPort, bool AAutoExec)
    : PortName(APortName), BaudRate(ABaudRate), Logging(ALogging), Expert(AExpert), AutoExec(AAutoExec),
      PowerCtrlPort(APowerCtrlPort), PresetHexFile(APresetHexFile), PresetAddress(APresetAddress), Owner(AOwner),
      MiniMon(std::make_unique<TNorvComPortMiniMon>(AOwner))
{
}

TKeloQ60Boot::~TKeloQ60Boot()
{
    Image.reset();
    if (MiniMon) {
        MiniMon->Close();
        // An exception that left a destructor would end the program, so a failure to stop the log
        // is dropped.
        try {
            MiniMon->SetLogging(false);
        } catch (...) {
        }
    }
}

void TKeloQ60Boot::Log(const std::string &Text)
{
    if (MiniMon)
        MiniMon->Log(Text);
}

// Every text is kept in Messages, whichever way it is shown. An automatic run must never wait for
// somebody to press OK, so it logs the text and returns before the dialog. In a manual run the
// call returns only once the dialog is closed, and PowerCycle depends on that.
void TKeloQ60Boot::Message(const std::string &Text, TMsgKind Kind)
{
    Messages.push_back(Text);
    if (AutoExec) {
        Log("DIALOG MESSAGE: " + Text);
        // The serial log is written only with LOGGING: whoever started the run reads the console.
        if (UnattendedRun::IsOn())
            UnattendedRun::Say(OneLine(Text));
        return;
    }
    MessageDlg(Text, Kind == TMsgKind::Info ? mtInformation : Kind == TMsgKind::Warning ? mtWarning : mtError, mbOK);
}

// Clears what is learned from the analyzer, so that a failed start cannot show data of an earlier
// one. The image, the chosen file and Messages stay. A FlashSizeClass of -1 means that the chip is
// not identified.
void TKeloQ60Boot::ResetResults()
{
    ResponseText.clear();
    InitFailure.clear();
    OldSyscon = OldBuscon0 = 0;
    Word3 = 0;
    ChipId = 0;
    FlashSizeClass = -1;
    Sector0CrcOk = SignatureOk = KernelOk = false;
    KernelInfo = TKeloQ60KernelInfo{};
    AdaptedCrcOk = InherentCrcOk = false;
    AdaptedName.clear();
    InherentName.clear();
    AutoExecSucceeded = false;
}

// Has to test the same condition as PowerCycle, or the failure text would name a line that was not
// switched.
std::string TKeloQ60Boot::PowerSwitchText() const
{
    return !PowerCtrlPort.empty() && PowerCtrlPort != PortName ? PowerCtrlPort + "'s control lines"
                                                                : PortName + "'s RTS line";
}

// Starts the analyzer's processor afresh, which the bootstrap in Initialize needs. An automatic
// run switches the power itself, through a second port if one is named and through RTS of the
// analyzer's port otherwise; a manual run asks the user. Returns false when the second port fails,
// with InitFailure already set.
bool TKeloQ60Boot::PowerCycle()
{
    if (AutoExec && !PowerCtrlPort.empty() && PowerCtrlPort != PortName) {
        TNorvComPort power;
        power.SetPort(PowerCtrlPort);
        try {
            TComLineSettings s;
            power.OpenNonBlocking(s);
            if (!power.Connected())
                throw std::runtime_error("the port could not be opened");
            Log("Switching off power via " + PowerCtrlPort + "'s control lines");
            // Both lines are set together, on for power off and off for power on, so the switch
            // may be wired to either of them.
            power.SetDTRLogged(true);
            power.SetRTSLogged(true);
            DelayWithMessages(static_cast<uint32_t>(KeloQ60BootTimings.PowerOffMs));
            Log("Switching on power via " + PowerCtrlPort + "'s control lines");
            power.SetDTRLogged(false);
            power.SetRTSLogged(false);
            DelayWithMessages(static_cast<uint32_t>(KeloQ60BootTimings.PowerOnMs));
            power.Close();
        } catch (const std::exception &e) {
            power.Close();
            Log(PowerCtrlPort + ": " + e.what());
            Message(PowerCtrlPort + ": " + e.what(), TMsgKind::Error);
            // Nobody is there to switch the power by hand: going on would only wait for a
            // bootstrap loader that was never started.
            InitFailure = "The analyzer's power could not be switched through " + PowerCtrlPort + ": " + e.what() + ".";
            return false;
        }
    } else if (AutoExec) {
        Log("Switching off power via " + PortName + "'s RTS line");
        MiniMon->SetRTSLogged(true);
        DelayWithMessages(static_cast<uint32_t>(KeloQ60BootTimings.PowerOffMs));
        Log("Switching on power via " + PortName + "'s RTS line");
        MiniMon->SetRTSLogged(false);
        DelayWithMessages(static_cast<uint32_t>(KeloQ60BootTimings.PowerOnMs));
    } else {
        // The dialog holds the run until the user confirms, so the bootstrap is not tried before
        // the power has been switched.
        Message(std::string("Switch on Q60 power.") + LfCr + LfCr + "If already switched on, switch off now," + LfCr +
                    "wait 1 second and switch on again.",
                TMsgKind::Info);
    }
    return true;
}

// Takes the analyzer from power-on to a running monitor with flash driver, then reads chip id,
// sector 0 data and firmware names. Each step runs only if the one before it succeeded. Each
// completed step adds its piece to ResponseText, so the last piece shows how far the start came.
// Returns true only when all steps succeeded; otherwise InitFailure names the first that did not,
// or holds the text of the exception.
bool TKeloQ60Boot::Initialize(QLabel *MessageLabel, QLineEdit *ResponseEdit)
{
    ResetResults();
    bool ok = false;
    auto add = [this](const std::string &Item) { ResponseText += (ResponseText.empty() ? "" : " ") + Item; };
    try {
        // Logging is switched on before the port is configured, so that the log also covers the
        // opening and the power cycle.
        if (Logging) {
            MiniMon->SetLogFileName(RotateSerialLogFiles());
            MiniMon->SetLogging(true);
        }
        Log(ProgramName() + " " + ExeProductVersion + ": Booting started @ " +
            FormatDateTime("yyyy-mm-dd hh:nn:ss:zzz", Now()));
        // Has to come before PowerCycle, which may switch the RTS line of this very port.
        MiniMon->Configure(PortName, BaudRate);
        if (!PowerCycle())
            return false;
        if (MessageLabel)
            MessageLabel->setText("Initializing Q60. This will take about 10s, please wait . . .");
        // Lets the window paint the label before the blocking serial work begins.
        QCoreApplication::processEvents();
        // What the analyzer sent before (a running firmware, the power coming on). A line
        // that never falls silent is given up on: the bootstrap below then fails.
        for (int i = 0; i < MaxDrainReads; ++i) {
            std::string junk;
            if (MiniMon->ReadStrLogged(junk, 256) == 0)
                break;
            QCoreApplication::processEvents();
        }
        // The received byte goes into the response even when it is the wrong one, so the user can
        // see what came. When no byte arrives nothing is added.
        auto answer = [&](uint8_t Want) {
            uint8_t b = 0;
            if (!MiniMon->ReadAnswerByte(b))
                return false;
            add(Hex(b, 2));
            return b == Want;
        };
        // What stopped the start, for the user: which step, and how to go on.
        const std::string files = MiniMon->DeviceFileFolder.empty() ? ExeFolder : MiniMon->DeviceFileFolder;
        ok = MiniMon->SendBootstrapZero() && answer(MiniMonBootstrapId);
        if (!ok)
            InitFailure = "The bootstrap loader of the analyzer's processor did not answer: no power cycle was seen" +
                          (AutoExec ? " after switching " + PowerSwitchText() + "."
                                    : std::string(". Press Connect again and switch the analyzer's power off and on "
                                                  "when asked."));
        ok = ok && MiniMon->SendPrimaryLoader() && answer(MiniMonLoaderRunning);
        // InitFailure is already filled when the bootstrap failed; the test keeps that first
        // reason from being overwritten.
        if (!ok && InitFailure.empty())
            InitFailure = "The primary loader did not start.";
        // The inner assignment both runs the step and records its outcome. Once ok is false the
        // left side stops the evaluation, and neither the step nor its message is reached.
        if (ok && !(ok = MiniMon->SendMonitor()))
            InitFailure = std::string(TNorvComPortMiniMon::MonitorFileName) + " cannot be read from " + files + ".";
        if (ok && !(ok = answer(MiniMonMonitorRunning)))
            InitFailure = "The monitor did not start.";
        if (ok) {
            // The two old register values are results of this call, so they can join the response
            // only after it succeeded.
            ok = MiniMon->SetupBusRegisters(OldSyscon, OldBuscon0);
            if (ok) {
                add(Hex(OldSyscon, 4));
                add(Hex(OldBuscon0, 4));
                add("49");
            } else {
                InitFailure = "The monitor did not set up the bus registers.";
            }
        }
        if (ok && !(ok = MiniMon->LoadFlashDriver()))
            InitFailure = std::string(TNorvComPortMiniMon::DriverFileName) + " cannot be read from " + files +
                          " or loaded.";
        else if (ok)
            add("44");
        if (ok) {
            // Reading an id is not enough: it must also map to a known size class, or the start
            // ends here.
            ok = MiniMon->ReadFlashId(0, Word3, ChipId) && GetFlashChipSizeClass(ChipId, FlashSizeClass);
            if (ok) {
                add("46");
            } else {
                // Puts back the mark for an unidentified chip, whatever the failed lookup left in
                // the variable.
                FlashSizeClass = -1;
                InitFailure = "The flash chip was not identified (identifier " + Hex(ChipId & 0xFFFFFF, 6) + ").";
            }
        }
        // When this condition is false, either this step or an earlier one failed. The empty
        // InitFailure in the branch below tells the two apart, and the firmware names after it are
        // handled the same way.
        if (ok && (ok = MiniMon->ReadSector0Info(ChipId, Sector0CrcOk, KernelInfo, KernelOk, SignatureOk)))
            add("43");
        else if (InitFailure.empty() && !ok)
            InitFailure = "Sector 0 of the flash could not be read.";
        if (ok && (ok = MiniMon->ReadFirmwareNames(AdaptedCrcOk, InherentCrcOk, AdaptedName, InherentName)))
            add("4E");
        else if (InitFailure.empty() && !ok)
            InitFailure = "The firmware names could not be read.";
        if (ResponseEdit)
            ResponseEdit->setText(QString::fromStdString(ResponseText));
        if (!ok)
            Message("Error occured while initializing Q60." + std::string(LfCr) + InitFailure, TMsgKind::Warning);
    } catch (const std::exception &e) {
        // An exception skips the normal update of the field, so the partial response is shown from
        // here.
        if (ResponseEdit)
            ResponseEdit->setText(QString::fromStdString(ResponseText));
        InitFailure = e.what();
        Message(std::string("TKeloQ60Boot.Initialize: ") + e.what(), TMsgKind::Error);
        ok = false;
    }
    return ok;
}

// Sets HexFileName and HexBaseName, and moves DefaultFolder to the folder of the chosen file.
// Returns false, with all three unchanged, when the dialog is cancelled or an automatic run has no
// preset file.
bool TKeloQ60Boot::SelectHexFile(TBootOpenDialog &OpenDialog, std::string &DefaultFolder)
{
    OpenDialog.Title = "Select Q60 Firmware";
    OpenDialog.DefaultExt = "HEX";
    std::string filter;
    AddFileFilter("Intel Hex-Files  ", ".HEX", filter);
    AddFileFilter("All Files  ", ".*", filter);
    OpenDialog.Filter = filter;
    if (!PresetHexFile.empty()) {
        OpenDialog.InitialDir = ExtractFilePath(PresetHexFile);
        OpenDialog.FileName = PresetHexFile;
    } else {
        OpenDialog.InitialDir = DefaultFolder;
    }
    std::string chosen;
    if (AutoExec) {
        // No dialog in an automatic run: the preset name is taken as it is, without the length
        // test below.
        chosen = PresetHexFile;
        if (chosen.empty())
            return false;
    } else {
        for (;;) {
            // A replaced Execute takes precedence; the Qt dialog is the fallback.
            const auto execute = OpenDialog.Execute ? OpenDialog.Execute : DefaultOpenDialog;
            if (!execute(OpenDialog))
                return false;
            const std::string base = BaseNameOf(OpenDialog.FileName);
            // LoadImage may write this name into the image as the firmware name, so its length is
            // limited: 59 bytes pass, 60 bring the dialog up again.
            if (base.size() < 60) {
                chosen = OpenDialog.FileName;
                break;
            }
            Message(std::to_string(base.size()) + "Q60 firmware name too long.", TMsgKind::Warning);
        }
    }
    HexFileName = chosen;
    HexBaseName = BaseNameOf(chosen);
    // The folder the next start's dialog opens in, as a whole path: a file given relative to the
    // folder this run was started in (-AUTOEXEC) names no folder the next start can find.
    DefaultFolder = ExtractFilePath(QFileInfo(QString::fromStdString(chosen)).absoluteFilePath().toStdString());
    return true;
}

// Needed before each load, because TotalBytes is summed up and ImageBad is only ever set while
// loading. The data read from the analyzer is not touched.
void TKeloQ60Boot::ClearImageResults()
{
    ImageValid = false;
    SectorTables = {};
    SectorBytes = {};
    TotalBytes = 0;
    Selected = {};
    OddStart = {};
    BadSignature = {};
    ImageBad = false;
    KernelPrepared = false;
    FileProductText.clear();
    FileDeviceNoText.clear();
}

// Reads HexFileName into a new image and builds the sector tables. With Prepare the image is also
// fitted to this analyzer: kernel data, address, signatures, name and checksums. Without it the
// image stays as the file has it. True means only that the file could be read; whether it may be
// programmed is told by ImageValid and ImageBad.
bool TKeloQ60Boot::LoadImage(bool Prepare)
{
    Image = std::make_unique<TKeloQ60Mem>();
    ClearImageResults();
    int lines = 0, io = 0, code = 0;
    if (!Image->LoadFirmwareFile(HexFileName, lines, io, code)) {
        Message(ReadErrorText(HexFileName, io, code), TMsgKind::Warning);
        ImageBad = true;
        return false;
    }
    // Done before the segment tables are taken, since those tables decide which addresses are
    // programmed and compared.
    Image->IsolateKernelSegments();
    for (int s = 0; s < BootSectorCount; ++s) {
        if (!Image->IsSectorLoaded(s))
            continue;
        TNorvMemSegmentTable table;
        Image->GetSectorSegments(s, table);
        // Also fills SectorTables[s] with the word-aligned segments. The flash loops use these and
        // not the raw table, so the byte count and the progress bars match them.
        SectorBytes[s] = CountSegmentBytesWordAligned(table, SectorTables[s]);
        TotalBytes += SectorBytes[s];
        Selected[s] = true;
    }
    ImageValid = Image->ImageValid;
    if (!ImageValid) {
        // The file was readable, so the result is still true; ImageBad is what blocks the
        // programming.
        ImageBad = true;
        Message(NoFirmwareText(HexFileName), TMsgKind::Warning);
        return true;
    }
    for (int s = 0; s < BootSectorCount; ++s) {
        if (!Image->IsSectorLoaded(s))
            continue;
        // One segment starting at an odd address is enough to block the whole image.
        OddStart[s] = !AllSegmentsStartEven(SectorTables[s]);
        ImageBad = ImageBad || OddStart[s];
        // A sector counts as good only with both a valid signature and its checksum present in the
        // file. Sector 2 is the exception: its flag is set as well, but it neither blocks the
        // image nor stops the preparation below.
        BadSignature[s] = !(Image->HasValidSectorSignature(s) && Image->IsSectorCrcLoaded(s));
        if (BadSignature[s] && s != 2)
            ImageBad = true;
        // A sector with a bad signature is left as it was read. Giving it a fresh checksum would
        // make it look intact.
        if (!Prepare || (BadSignature[s] && s != 2))
            continue;
        if (s == 0) {
            // The analyzer's own kernel data goes into the image when it is usable, so product
            // name and serial number survive the programming.
            if (SignatureOk && KernelInfo.Version != 0) {
                KernelPrepared = Image->WriteKernelInfo(KernelInfo);
            } else {
                TKeloQ60KernelInfo file;
                // With nothing usable in the analyzer, the data in the file is taken. Its flash
                // fields are replaced by the chip really found, and the result becomes KernelInfo,
                // which ExecuteBoot shows.
                KernelPrepared = Image->ReadKernelInfo(file);
                if (KernelPrepared) {
                    SplitFlashChipId(ChipId, file.FlashManufacturer, file.FlashDevice);
                    file.FlashTypeName = FlashChipName(ChipId).substr(0, 14);
                    KernelInfo = file;
                    FileProductText = "Q60 product: " + file.ProductName;
                    FileDeviceNoText = "Q60 device no.: " + FormatDeviceNumber(file.Year, file.SerialNumber);
                }
            }
            // Neither the analyzer nor the file gave kernel data, so sector 0 must not be written.
            if (!KernelPrepared)
                ImageBad = true;
        } else if (s == 1) {
            // Only an address the analyzer can answer under goes into the flash.
            if (PresetAddress != 0 && IsValidDeviceAddress(PresetAddress))
                Image->SetDeviceAddress(PresetAddress);
            Image->SetParameterSignatureIfSupported("Bo" + ExeProductVersion);
            Image->StampConfigSignatureNow();
        } else if (s == 5) {
            // A name that the file already carries is kept; only an erased name block receives the
            // name of the file.
            if (Image->IsAdaptedNameBlockErased())
                Image->SetAdaptedFirmwareName(HexBaseName);
        }
        // Must stay the last step for the sector, because every change above alters bytes that the
        // checksum covers.
        Image->UpdateSectorCrc(s);
    }
    if (!Prepare)
        return true;   // the file as it is, for a comparison
    // Settles the address that the dialog starts with. A preset wins over the image: with preset 0
    // and a valid 7 in the file, PresetAddress becomes 7; with an invalid value from either source
    // both the image and PresetAddress get 1.
    const uint16_t address = Image->GetDeviceAddress();
    const bool presetGiven = PresetAddress != 0;
    const uint16_t shown = presetGiven ? PresetAddress : address;
    if (!IsValidDeviceAddress(shown)) {
        MessageDlg("Invalid KELO address " + std::to_string(shown) +
                       (presetGiven ? " preset." : " read from Intel hex file.") + "\r\n" +
                       "Default value 1 will be used.",
                   mtWarning, mbOK);
        Messages.push_back("Invalid KELO address " + std::to_string(shown));
        // The image carries the corrected address, with its sector's checksum.
        if (Image->IsSectorCrcLoaded(1) && Image->SetDeviceAddress(1))
            Image->UpdateSectorCrc(1);
        PresetAddress = 1;
    } else {
        PresetAddress = shown;
    }
    return true;
}

// Turns an exception into a message and sets ImageBad, so that a half-prepared image cannot be
// programmed later.
bool TKeloQ60Boot::ReadQ60FirmwareAndPrepareBoot()
{
    try {
        return LoadImage(true);
    } catch (const std::exception &e) {
        Message(std::string("TKeloQ60Boot.ReadQ60FirmwareAndPrepareBoot: ") + e.what(), TMsgKind::Error);
        ImageBad = true;
        return false;
    }
}

// Calls the flash driver in the analyzer: register 0 holds 1 for erase, register 6 the sector, and
// register 7 comes back as 0 on success. Code is -1 when the call itself failed, for example by
// running out of time, and otherwise the driver's own code.
bool TKeloQ60Boot::EraseSector(int Sector, int &Code)
{
    TMiniMonRegisters in, out;
    in.W[0] = 1;
    in.W[6] = static_cast<uint16_t>(Sector);
    if (!MiniMon->CallRoutineTimeout(MiniMonDriverAddress, in, out, KeloQ60BootTimings.EraseTimeoutMs)) {
        Code = -1;
        return false;
    }
    Code = out.W[7];
    return Code == 0;
}

// Erases with progress text. View is tested before each use, so this works without a window too.
bool TKeloQ60Boot::EraseSectorShown(int Sector, int &Code)
{
    if (View)
        View->ShowErasure("Erasing Flash EPROM sector " + std::to_string(Sector) + " . . .");
    QElapsedTimer t;
    t.start();
    const bool erased = EraseSector(Sector, Code);
    // The line tells what was done last, also after the run: never an erase still under way.
    if (View)
        View->ShowErasure("Flash EPROM sector " + std::to_string(Sector) + " Erasure Time: " +
                          Seconds1(static_cast<double>(t.elapsed()) / 1000.0) + "s.");
    return erased;
}

// Erases the sector, then takes each block through the same steps: copy to the buffer, have the
// driver program it, read it back, compare. The first failure ends the sector and shows its code
// and address. A sector with no bytes to program is only erased.
bool TKeloQ60Boot::EraseAndProgramSector(int s)
{
    uint32_t start = 0, end = 0;
    GetFlashSectorRange(s, start, end);
    // Returns false so that a failing step can report and leave in one statement.
    auto fail = [&](int Code, uint32_t Address) {
        if (View)
            View->SetSectorResult(s, false, SectorFailedText(Code, Address));
        return false;
    };
    int code = 0;
    if (!EraseSectorShown(s, code))
        return fail(code, start);
    const uint32_t count = SectorBytes[s];
    if (count > 0) {
        if (View) {
            View->ShowProgram("Programming Flash EPROM sector " + std::to_string(s) + " . . .");
            View->ShowVerify("Verifing Flash EPROM sector " + std::to_string(s) + " . . .");
            View->SetProgramBar(0, count);
            View->SetVerifyBar(0, count);
        }
        uint32_t programmed = 0, verified = 0;
        const TNorvMemSegmentTable &table = SectorTables[s];
        // The segment tables count from 1 to Count inclusive.
        for (int i = 1; i <= table.Count; ++i) {
            const TNorvMemSegment &seg = table.Items[i];
            // The counter has 64 bits so that it can pass the end of a segment at 0xFFFFFFFF; with
            // 32 bits it would wrap to 0 and the loop would not end.
            for (uint64_t a = seg.StartAddress; a <= seg.EndAddress;) {
                const uint32_t address = static_cast<uint32_t>(a);
                // The last block shrinks to what is left: for 0x10000 to 0x10063, 64 bytes go at
                // 0x10000 and 0x10063 - 0x10040 + 1 = 36 at 0x10040.
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(BootBlock, seg.EndAddress - a + 1));
                // Starts as erased flash, so a byte that ReadBytes does not fill is programmed as
                // 0xFF.
                std::string block(n, '\xFF');
                Image->ReadBytes(address, n, block.data());
                int wcode = 0;
                if (!MiniMon->WriteBlock(ProgramBuffer, n, wcode, block))
                    return fail(-1, address);
                TMiniMonRegisters in, out;
                // Function 0 programs: register 1 is the length, 2 the buffer, 5 and 6 the target
                // split into its low 16 and next 8 bits. Address 0x012345 goes as 0x2345 and 0x01.
                in.W[0] = 0;
                in.W[1] = static_cast<uint16_t>(n);
                in.W[2] = static_cast<uint16_t>(ProgramBuffer);
                in.W[5] = static_cast<uint16_t>(address & 0xFFFF);
                in.W[6] = static_cast<uint16_t>((address >> 16) & 0xFF);
                if (!MiniMon->CallRoutineTimeout(MiniMonDriverAddress, in, out, KeloQ60BootTimings.ProgramTimeoutMs))
                    return fail(-1, address);
                if (out.W[7] != 0)
                    return fail(out.W[7], address);
                programmed = std::min(count, programmed + n);
                if (View) {
                    View->SetProgramBar(programmed, count);
                    if (programmed >= count)
                        View->ShowProgram("Flash EPROM Sector " + std::to_string(s) + " programmed.");
                }
                std::string back;
                // The block is read back from the flash itself. A mismatch gives -1 just as a
                // failed transfer does, so the code alone does not tell them apart.
                if (!MiniMon->ReadBlock(address, n, back) || back != block)
                    return fail(-1, address);
                verified = std::min(count, verified + n);
                if (View) {
                    View->SetVerifyBar(verified, count);
                    if (verified >= count)
                        View->ShowVerify("Flash EPROM sector " + std::to_string(s) + " verified.");
                }
                a += n;
            }
        }
    }
    if (View)
        View->SetSectorResult(s, true, "Done.");
    return true;
}

// Works upwards from sector 0 and stops at the first failure. Sectors already done stay as
// programmed and later ones are not touched.
bool TKeloQ60Boot::ProgramFlash()
{
    for (int s = 0; s <= LastSector(); ++s) {
        if (Image->IsSectorLoaded(s)) {
            if (!Selected[s])
                continue;
            if (!EraseAndProgramSector(s))
                return false;
        } else {
            // A sector the file leaves out is erased, so no old code stays behind it. A
            // sector of the file that the expert unticked is left as it is (above).
            int code = 0;
            if (!EraseSectorShown(s, code)) {
                // An erase concerns the whole sector, so its first address stands for the place of
                // the failure.
                uint32_t start = 0, end = 0;
                GetFlashSectorRange(s, start, end);
                if (View)
                    View->SetSectorResult(s, false, SectorFailedText(code, start));
                return false;
            }
        }
    }
    return true;
}

// Compares only the addresses that the file covers. Differing bytes are collected in Differences
// and do not make the result false; only a read error does. The caller has to empty Differences
// first.
bool TKeloQ60Boot::CompareFlash()
{
    for (int s = 0; s <= LastSector(); ++s) {
        if (!Image->IsSectorLoaded(s) || !Selected[s])
            continue;
        if (View) {
            View->ShowProgram("Comparing Flash EPROM sector " + std::to_string(s) + " . . .");
            View->SetProgramBar(0, SectorBytes[s]);
        }
        uint32_t done = 0;
        const TNorvMemSegmentTable &table = SectorTables[s];
        for (int i = 1; i <= table.Count; ++i) {
            const TNorvMemSegment &seg = table.Items[i];
            for (uint64_t a = seg.StartAddress; a <= seg.EndAddress;) {
                const uint32_t address = static_cast<uint32_t>(a);
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(BootBlock, seg.EndAddress - a + 1));
                std::string file(n, '\xFF'), flash;
                Image->ReadBytes(address, n, file.data());
                if (!MiniMon->ReadBlock(address, n, flash)) {
                    if (View)
                        View->SetSectorResult(s, false, "Failed: read error at " + Hex(address, 6));
                    return false;
                }
                // File 0x41 against flash 0xFF at 0x012345 adds "$012345  $41 [A]   $FF [ÿ]",
                // which fits the column heads in ExecuteBoot.
                for (uint32_t k = 0; k < n; ++k)
                    if (file[k] != flash[k])
                        Differences.push_back(BootAddressText(address + k) + "  " +
                                              BootDifferenceByteText(static_cast<uint8_t>(file[k])) + "   " +
                                              BootDifferenceByteText(static_cast<uint8_t>(flash[k])));
                done = std::min(SectorBytes[s], done + n);
                if (View)
                    View->SetProgramBar(done, SectorBytes[s]);
                a += n;
            }
        }
        if (View) {
            View->ShowProgram("Flash EPROM Sector " + std::to_string(s) + " compared.");
            View->SetSectorResult(s, true, "Done.");
        }
    }
    return true;
}

// Tests the flash against its own stored checksums. The image only says which sectors to look at;
// its bytes are not used. A wrong checksum is listed in Differences and the result stays true,
// while a read error ends the check with false.
bool TKeloQ60Boot::CheckFlashCrcs()
{
    for (int s = 0; s <= LastSector(); ++s) {
        if (!Image->IsSectorLoaded(s) || !Selected[s])
            continue;
        uint32_t start = 0, end = 0;
        GetFlashSectorRange(s, start, end);
        if (View) {
            View->ShowProgram("Computing CRC for sector " + std::to_string(s) + " . . .");
            View->SetProgramBar(0, end - start + 1);
        }
        TNorvMem flash(0xFF);
        // Unlike the comparison, this reads the whole sector and not just the segments of the
        // file, because the checksum covers all of it.
        for (uint32_t a = start; a <= end; a += BootBlock) {
            const uint32_t n = std::min<uint32_t>(BootBlock, end - a + 1);
            std::string block;
            int err = 0;
            if (!MiniMon->ReadBlock(a, n, block) || !flash.AddBuffer(a, n, err, block.data(), SegTagFirmware)) {
                if (View)
                    View->SetSectorResult(s, false, "Failed: read error at " + Hex(a, 6));
                return false;
            }
            if (View)
                View->SetProgramBar(a + n - start, end - start + 1);
        }
        if (View)
            View->ShowProgram("Flash EPROM Sector " + std::to_string(s) + " CRC checked.");
        // The last four bytes hold the checksum and are left out of the calculation. For a sector
        // ending at 0xFFFF the stored value lies at 0xFFFC and the sum runs up to 0xFFFB.
        const uint32_t stored = flash.ReadDWord(end - 3);
        const uint32_t computed = flash.CalcCrc32(start, end - 4);
        if (stored != computed)
            Differences.push_back("Sect " + std::to_string(s) + "  " + DWordToDollarHex(stored) + "  " +
                                  DWordToDollarHex(computed));
        if (View)
            View->SetSectorResult(s, true, "Done.");
    }
    return true;
}

// Shows the dialog, waits for the choice and carries it out. The flags report which action was
// begun, the result whether it ran to its end; a dialog closed without an action gives false with
// no flag set. Differences found by a comparison or check still count as success.
bool TKeloQ60Boot::ExecuteBoot(bool &ProgramChosen, bool &CompareChosen, bool &CheckChosen)
{
    ProgramChosen = CompareChosen = CheckChosen = false;
    std::unique_ptr<TKeloQ60BootView> view;
    bool ok = false;
    try {
        TBootDialogSetup setup;
        // KernelInfo holds something to show in two cases: it was read from the analyzer, or
        // LoadImage took it from the file and filled FileProductText.
        if (KernelOk || !FileProductText.empty()) {
            setup.ProductText = "Q60 product: " + KernelInfo.ProductName;
            setup.DeviceNoText = "Q60 device no.: " + FormatDeviceNumber(KernelInfo.Year, KernelInfo.SerialNumber);
        }
        if (AdaptedCrcOk)
            setup.FirmwareText = "Q60 firmware #1: " + AdaptedName;
        if (InherentCrcOk)
            setup.Firmware2Text = "Q60 firmware #2: " + InherentName;
        setup.HexFileName = HexFileName;
        setup.ChipId = ChipId;
        setup.AutoExec = AutoExec;
        setup.Expert = Expert;
        setup.Address = PresetAddress;
        setup.SizeClass = FlashSizeClass;
        if (!CreateView)
            return false;
        view = CreateView(setup, Owner);
        // View only borrows the window that the local pointer owns. The sector routines report
        // through it, so it is cleared below before the window is destroyed.
        View = view.get();
        for (int s = 0; s < BootSectorCount; ++s) {
            std::vector<std::string> segments;
            const TNorvMemSegmentTable &t = SectorTables[s];
            for (int i = 1; i <= t.Count; ++i)
                segments.push_back(BootAddressText(t.Items[i].StartAddress) + " - " +
                                   BootAddressText(t.Items[i].EndAddress));
            View->SetSector(s, Image && Image->IsSectorLoaded(s), Image && Image->IsSectorLoaded(s) && Expert,
                            SectorBytes[s], segments);
        }
        View->SetProgramAllowed(ImageValid && !ImageBad);
        const TBootChoice choice = View->WaitForChoice();
        for (int s = 0; s < BootSectorCount; ++s)
            if (Image && Image->IsSectorLoaded(s) && Expert)
                Selected[s] = choice.Selected[s];
        Differences.clear();
        // The condition given to the view is tested again, so its answer alone cannot start the
        // programming of a bad image.
        if (choice.Action == TBootAction::Program && ImageValid && !ImageBad) {
            ProgramChosen = true;
            View->Lock();
            // An address the user left unselected is no address: the image keeps its own.
            if (Expert && Image->IsSectorCrcLoaded(1) && IsValidDeviceAddress(static_cast<uint16_t>(choice.Address))) {
                // Has to happen before ProgramFlash reads the image, and the sector's checksum has
                // to follow the new address.
                Image->SetDeviceAddress(static_cast<uint16_t>(choice.Address));
                Image->UpdateSectorCrc(1);
            }
            ok = ProgramFlash();
            if (ok) {
                Message(std::string("Programming of Q60 Flash EPROM") + LfCr + "successfully finished.",
                        TMsgKind::Info);
                // Set before the reset: once the flash is programmed and verified, a failed reset
                // brings a warning but does not take the success back.
                if (AutoExec)
                    AutoExecSucceeded = true;
                if (!MiniMon->ResetToNormalMode())
                    Message(std::string("Reset of Q60 in normal operation mode") + LfCr + "failed.",
                            TMsgKind::Warning);
            } else {
                Message(std::string("Error occured while programming ") + LfCr + "Q60 Flash EPROM.",
                        TMsgKind::Warning);
            }
        } else if (choice.Action == TBootAction::Compare || choice.Action == TBootAction::Check) {
            const bool compare = choice.Action == TBootAction::Compare;
            (compare ? CompareChosen : CheckChosen) = true;
            View->Lock();
            // Loads the file again without the preparation, so that the work is based on the file
            // itself and not on the image with its changed address, name and checksums.
            LoadImage(false);
            ok = Image && Image->ImageValid && (compare ? CompareFlash() : CheckFlashCrcs());
            const std::string head = compare ? std::string("Comparison of Q60 Flash EPROM")
                                             : std::string("Check of Q60 Flash EPROM CRCs");
            // Here ok means that everything could be read; whether the contents agree is told by
            // Differences alone.
            if (ok && Differences.empty()) {
                Message(head + LfCr + "successfully finished." + LfCr + "No differences have been found.",
                        TMsgKind::Info);
            } else if (ok) {
                std::vector<std::string> lines;
                if (compare) {
                    lines = {"Address  HEX file  Analyzer", "---------------------------"};
                } else {
                    lines = {"Sector  Analyzer   Calculation", "------------------------------"};
                }
                lines.insert(lines.end(), Differences.begin(), Differences.end());
                Message(head + LfCr + "successfully finished." + LfCr + std::to_string(Differences.size()) +
                            " differences have been found." + LfCr + "Click OK to show list.",
                        TMsgKind::Info);
                if (ShowDifferences)
                    ShowDifferences(compare ? "Differences (HEX file vs. analyzer)"
                                            : "Differences (Calculation vs. Analyzer)",
                                    lines, Owner);
            }
            // The reset is sent only after a completed run; after an error only the warning is
            // shown.
            if (ok) {
                if (!MiniMon->ResetToNormalMode())
                    Message(std::string("Reset of Q60 in normal operation mode") + LfCr + "failed.",
                            TMsgKind::Warning);
            } else {
                Message(compare ? std::string("Error occured while comparing ") + LfCr + "Q60 Flash EPROM."
                                : std::string("Error occured while checking ") + LfCr + "Q60 Flash EPROM CRCs.",
                        TMsgKind::Warning);
            }
        }
        // Kept whatever the action was, so an address chosen in the dialog is not lost when
        // nothing is programmed. An invalid one leaves the old value.
        if (IsValidDeviceAddress(static_cast<uint16_t>(choice.Address)))
            PresetAddress = static_cast<uint16_t>(choice.Address);
    } catch (const std::exception &e) {
        Message(std::string("TKeloQ60Boot.ExecuteBoot: ") + e.what(), TMsgKind::Error);
        ok = false;
    }
    // Placed after the handler so that the window is closed after an exception as well.
    if (view)
        view->CloseView();
    View = nullptr;
    return ok;
}

// Ends the run: closes the port and, after a successful automatic programming, leaves the file
// that tells the caller so. No file is written for a manual run or a failed one. If the file
// cannot be written, the reason is kept in Messages and shown.
void TKeloQ60Boot::CloseAndReport()
{
    if (MiniMon)
        MiniMon->Close();
    if (AutoExec && AutoExecSucceeded) {
        std::string error;
        if (!LeaveResultFile(AutoExecSuccessFileName(), "OK\r\n", error)) {
            Messages.push_back(error);
            MessageDlg(error, mtError, mbOK);
        }
    }
}
