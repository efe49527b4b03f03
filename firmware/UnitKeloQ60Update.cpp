/*
 * Updates the flash firmware of one or more analyzers over a serial port and, on request, carries
 * the settings of the old firmware into the new one. For an update from a file, the analyzer's
 * stored configuration goes into OldImage and the firmware file into NewImage; settings are copied
 * from one to the other, and losses have to be accepted before the port is opened. RunUpdate then
 * drives the link: run level 3, flash identification, optional update module, erase and write
 * sector by sector, run level 0. The steps share the two images, OldKernelInfo, the per-sector
 * tables and port_, so each relies on the ones before it. A step that fails returns false and
 * leaves its reason in ErrorText. A complete update needs ReadUpdateModule to have succeeded
 * before Execute.
 */
#include "UnitKeloQ60Update.h"

#include "UnitKeloIBIS.h"
#include "UnitKeloIBISCl.h"
#include "UnitKeloJ1708.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60KTLPCl.h"
#include "UnitNorvCAN.h"
#include "UnitNorvError.h"
#include "UnitNorvLog.h"
#include "UnitNorvNumbers.h"
#include "UnitNorvSystem.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Line breaks inside the engine's texts are line feed followed by carriage return.
const std::string LfCr = "\n\r";

// Drops the folder and the last extension, and nothing else: "fw/Q60.5.91.hex" gives "Q60.5.91".
// ReadNewFirmware stores the result as the adapted firmware name in sector 5.
std::string FileBaseName(const std::string &Name)
{
    return std::filesystem::path(Name).stem().string();
}

// "a", "a and b", "a, b and c".
std::string Enumeration(const std::vector<std::string> &Items)
{
    std::string text;
    // The test for the first item comes before the test for the last one, so a single item gets no
    // separator. With three items the separators are "", ", " and " and ".
    for (size_t i = 0; i < Items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == Items.size() ? " and " : ", ") + Items[i];
    return text;
}

} // namespace

// An unknown type gives an empty text instead of an error, so a caller can tell it by testing for
// empty.
std::string Q60UpdateTypeName(int UpdateType)
{
    switch (UpdateType) {
    case Q60UpdateComplete: return "complete";
    case Q60UpdateParamsAndApplication: return "firmware parameters and application module";
    case Q60UpdateApplicationOnly: return "application module only";
    case Q60UpdateParamsOnly: return "firmware parameters only";
    default: return std::string();
    }
}

// Tells which sectors an update type erases and rewrites. Sector 0, which holds the analyzer's own
// device data, is touched by a complete update alone, and so are sectors 3 and 4. An unknown type
// selects nothing, so ProgramFlash would then pass over the whole flash.
bool Q60UpdateSelectsSector(int UpdateType, int Sector)
{
    switch (UpdateType) {
    case Q60UpdateComplete: return Sector >= 0 && Sector <= 6;
    case Q60UpdateParamsAndApplication: return Sector == 1 || Sector == 2 || Sector == 5 || Sector == 6;
    case Q60UpdateApplicationOnly: return Sector == 2 || Sector == 5 || Sector == 6;
    case Q60UpdateParamsOnly: return Sector == 1 || Sector == 2 || Sector == 6;
    default: return false;
    }
}

std::string Q60UpdateModuleFileName(const std::string &Folder, bool UseKtlp)
{
    return Folder + (UseKtlp ? "KTLPUPDATE_12" : "KELOUPDATE_13") + ".HEX";
}

// Rounds to Digits significant digits first and prints with Decimals places afterwards, so the
// printed zeros can be padding. 123.456 with 4 digits and 1 decimal has magnitude 3 and scale 10,
// becomes 123.5 and prints "123.5"; 1.234 with 2 digits and 2 decimals becomes 1.2 and prints
// "1.20". Infinity and NaN print as zero.
std::string FormatFixedSeconds(double Seconds, int Digits, int Decimals)
{
    if (!std::isfinite(Seconds))
        Seconds = 0;
    double rounded = Seconds;
    // The logarithm of zero is minus infinity, which would spoil the scale, so zero skips the
    // rounding.
    if (Seconds != 0) {
        const double magnitude = std::floor(std::log10(std::fabs(Seconds))) + 1;
        const double scale = std::pow(10.0, Digits - magnitude);
        rounded = std::round(Seconds * scale) / scale;
    }
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", Decimals, rounded);
    return b;
}

std::string Q60DroppedParametersText(const std::vector<std::string> &Dropped)
{
    return Enumeration(Dropped);
}

// ---- TQ60Update ---------------------------------------------------------------------------

TQ60Update::TQ60Update(int AChunkSize, const std::string &APortName, const std::string &ASoftwareSignature,
                       bool AUseKtlp, int AUpdateType, bool APreserveSensorAddressesOnly, bool APreserveParameters,
                       TQ60UpdateProgressEvent ProgressCallback)
    : UpdateType(AUpdateType), PreserveParameters(APreserveParameters),
      PreserveSensorAddressesOnly(APreserveSensorAddressesOnly), UseKtlp(AUseKtlp),
      // A J1708 message carries at most 8 data bytes of a memory write.
      ChunkSize(AUseKtlp ? KtlpMaxChunk : AChunkSize), PortName(APortName), SoftwareSignature(ASoftwareSignature),
      Progress(std::move(ProgressCallback)), ModuleFolder(ExeFolder)
{
    // The update module is needed for a complete update alone; the partial types leave
    // DownloadModule false, which makes ReadUpdateModule and DownloadUpdateModule succeed without
    // doing anything and skips the wait after the restart.
    DownloadModule = UpdateType == Q60UpdateComplete;
    for (int s = 0; s < Q60SectorCount; ++s)
        SelectedSectors[size_t(s)] = Q60UpdateSelectsSector(UpdateType, s);
    UpdateModuleImage = std::make_unique<TKeloQ60Mem>();
    // UseKtlp decides here, once, which kind of port object exists. Later code has to branch on
    // the same flag before it uses VkxPort or KtlpPort, because the accessor for the other kind
    // returns null. The line itself is opened in OpenLinkTo.
    if (UseKtlp)
        port_.reset(CreateKtlpComPort(PortName));
    else
        port_.reset(CreateQ60ComPort(PortName, {}));
}

TQ60Update::~TQ60Update()
{
    if (port_)
        port_->Close();
}

// Gives null when the port is of the KTLP kind or was not created. Callers test UseKtlp first and
// then use the result without a check of their own.
TKeloQ60ComPort *TQ60Update::VkxPort() const
{
    return dynamic_cast<TKeloQ60ComPort *>(port_.get());
}

TKeloQ60KTLPComPort *TQ60Update::KtlpPort() const
{
    return dynamic_cast<TKeloQ60KTLPComPort *>(port_.get());
}

// Has a side effect besides building the text: the code is kept in LastErrorCode. An error text
// assembled without this method has to set LastErrorCode itself, as EraseAndWriteSector does.
std::string TQ60Update::Occured(int Code)
{
    LastErrorCode = Code;
    return "Error " + ErrorCodeToHex(uint32_t(Code)) + " occured.";
}

void TQ60Update::Report(const std::string &Status, int Percent, const std::string &Log) const
{
    if (Progress)
        Progress(Status, Percent, Log);
}

// Quiet silences these notes and the parameter dump of LogNewParameters. The lines about lost
// parameters in ConfirmDroppedParameters go to the log directly and appear even when Quiet is set.
void TQ60Update::Note(const std::string &Text) const
{
    if (!Quiet)
        AddLogLine(Text);
}

// Loads the module that is later run in the analyzer during a complete update. Execute does not
// call this, so the caller does it once beforehand; the image is kept in the object and serves the
// analyzers of the list one after the other. For other update types it returns true without
// looking for a file.
bool TQ60Update::ReadUpdateModule(std::string &ErrorText)
{
    ErrorText.clear();
    if (!DownloadModule)
        return true;
    UpdateModuleFileName = Q60UpdateModuleFileName(ModuleFolder, UseKtlp);
    TNorvMemRegionList regions;
    InitUpdateModuleRegions(regions);
    int io = 0, code = 0, lines = 0;
    UpdateModuleImage->Clear();
    if (!UpdateModuleImage->LoadFromHexFile(UpdateModuleFileName, regions, io, code, lines)) {
        ErrorText = "Reading of file  " + UpdateModuleFileName + " failed !" + LfCr + Occured(code);
        return false;
    }
    UpdateModuleImage->PackSegments();
    const TNorvMemSegment first = UpdateModuleImage->GetSegment(1);
    // Segments count from 1, so the first one was fetched with index 1. An image without segments
    // and one that begins at another address are refused with the same text.
    if (UpdateModuleImage->Count == 0 || first.StartAddress != Q60UpdateModuleStart) {
        ErrorText = "Update module read from file " + UpdateModuleFileName + " does not start at address " +
                    DWordToDollarHex(Q60UpdateModuleStart) + " !";
        return false;
    }
    const std::string text = "Update module read from file " + UpdateModuleFileName + ".";
    Report(text, -1, text);
    return true;
}

// Works through the analyzers in list order and stops at the first failure: those before it stay
// updated, those after it are not touched. File names are matched by position, and an analyzer
// without one gets an empty name. An object of another class becomes a null pointer, which
// RunUpdate refuses at the latest. An empty list counts as success.
bool TQ60Update::Execute(const TStringList &AnalyzerList, const TStringList &FileList, std::string &ErrorText)
{
    ErrorText.clear();
    for (int i = 0; i < AnalyzerList.Count(); ++i) {
        auto *analyzer = dynamic_cast<TKeloAnaCom *>(static_cast<TObject *>(AnalyzerList.Objects(i)));
        const std::string file = i < FileList.Count() ? FileList.Get(i) : std::string();
        if (!UpdateOneAnalyzer(analyzer, file, ErrorText))
            return false;
    }
    return true;
}

namespace {

// The old and the new image live for one analyzer only, also when an exception passes.
struct AnalyzerImages {
    // Creates both images empty. The guard has to live until RunUpdate has returned, because
    // WriteSector still reads NewImage while the flash is being written. Two guards for the same
    // updater must not overlap: the second would replace the images of the first and release them
    // early.
    explicit AnalyzerImages(TQ60Update &U) : u(U)
    {
        u.OldImage = std::make_unique<TKeloQ60Mem>();
        u.NewImage = std::make_unique<TKeloQ60Mem>();
    }
    ~AnalyzerImages()
    {
        u.OldImage.reset();
        u.NewImage.reset();
    }
    TQ60Update &u;
};

} // namespace

// Runs the whole update of one analyzer. Everything that can be refused without the device is
// settled first: its configuration, the firmware file, the transfer of settings, the consent to
// losses and the BeforeAnalyzerIsReached hook. A refusal up to that point leaves the analyzer as
// it was.
bool TQ60Update::UpdateOneAnalyzer(TKeloAnaCom *Analyzer, const std::string &FileName, std::string &ErrorText)
{
    AnalyzerImages images(*this);
    int code = 0;
    if (!OldImage->LoadFromAnalyzer(Analyzer, code)) {
        ErrorText = "Assignment of Q60Config failed ! " + Occured(code);
        return false;
    }
    // Has to happen before the new firmware is read: ReadNewFirmware writes this data into sector
    // 0 of the new image, and IdentifyFlash later takes the flash type from it.
    OldImage->ReadKernelInfo(OldKernelInfo);
    if (!ReadNewFirmware(FileName, ErrorText) || !PrepareParameters(ErrorText) ||
        !ConfirmDroppedParameters(Analyzer, ErrorText))
        return false;
    // Nothing has been sent to the analyzer yet: what a repeat of a failed update needs is
    // kept first, or the update does not begin.
    if (Analyzer && BeforeAnalyzerIsReached && !BeforeAnalyzerIsReached(*Analyzer, ErrorText)) {
        Failure(ErrorText);
        return false;
    }
    return RunUpdate(Analyzer, ErrorText);
}

// A dry run of the first half of UpdateOneAnalyzer that tells in advance which settings an update
// would lose. It opens no link and asks for no consent. False means the question could not be
// answered, which differs from true with an empty list, where nothing would be lost. The reason
// for a failure is not passed on.
bool TQ60Update::FindDroppedParameters(TKeloAnaCom *Analyzer, const std::string &FileName,
                                       std::vector<std::string> &Dropped)
{
    Dropped.clear();
    AnalyzerImages images(*this);
    int code = 0;
    if (!Analyzer || !OldImage->LoadFromAnalyzer(Analyzer, code))
        return false;
    OldImage->ReadKernelInfo(OldKernelInfo);
    std::string error;
    if (!ReadNewFirmware(FileName, error) || !PrepareParameters(error))
        return false;
    Dropped = DroppedParameters;
    return true;
}

// Lets the update go on if nothing is lost or if the AcceptDroppedParameters callback agrees.
// Without a callback the loss counts as not accepted, so a caller that cannot ask gets a refusal
// rather than a silently changed configuration.
bool TQ60Update::ConfirmDroppedParameters(TKeloAnaCom *Analyzer, std::string &ErrorText)
{
    if (DroppedParameters.empty())
        return true;
    const std::string dropped = Q60DroppedParametersText(DroppedParameters);
    AddLogLine("Not carried into the new firmware: " + dropped);
    if (Analyzer && AcceptDroppedParameters && AcceptDroppedParameters(*Analyzer, DroppedParameters)) {
        AddLogLine("Update with these parameters lost, as confirmed");
        return true;
    }
    // Lost configuration is no update: the analyzer would count, address or drive other doors
    // and sensors than it was set up for.
    ErrorText = "KELO Analyzer not updated: the parameter sector of the new firmware cannot take all of its "
                "adaptable parameters, and these would be lost: " +
                dropped + "." + LfCr + "Nothing of the update was sent to the KELO Analyzer.";
    Failure(ErrorText);
    return false;
}

// Records for one sector of NewImage what the checks and the later writing need. WriteSector walks
// the segment table filled here, so a loaded sector has to pass through this method before it can
// be programmed. The table holds addresses and the bytes are fetched when they are written, so
// settings changed in between are still included.
void TQ60Update::EvaluateSector(int s)
{
    TNorvMemSegmentTable table;
    NewImage->GetSectorSegments(s, table);
    SectorBytes[size_t(s)] = CountSegmentBytesWordAligned(table, SectorSegments[size_t(s)]);
    SectorOddStart[size_t(s)] = !AllSegmentsStartEven(table);
    SectorBadSignature[size_t(s)] = !(NewImage->HasValidSectorSignature(s) && NewImage->IsSectorCrcLoaded(s));
}

// Loads the firmware file, checks it sector by sector and adapts it to this analyzer. The loop
// goes on after a bad sector and the verdict falls at the end, so one faulty sector rejects the
// whole file. Sectors missing from the file are no fault here.
bool TQ60Update::ReadNewFirmware(const std::string &FileName, std::string &ErrorText)
{
    StepStarted("Reading new Q60 firmware from file " + FileName + " ...");
    int lines = 0, io = 0, code = 0;
    if (!NewImage->LoadFirmwareFile(FileName, lines, io, code)) {
        ErrorText = "Reading of new Q60 firmware from file " + FileName + " failed !" + LfCr + Occured(code);
        return false;
    }
    const std::string failed = "Evaluation of new Q60 firmware failed !";
    if (!NewImage->ImageValid) {
        ErrorText = failed;
        return false;
    }
    NewImage->IsolateKernelSegments();
    bool ok = true;
    for (int s = 0; s < Q60SectorCount; ++s) {
        // The updater is reused for several analyzers, so the results are cleared first. Otherwise
        // a sector missing from this file would keep the segments and flags of the previous one.
        SectorSegments[size_t(s)] = TNorvMemSegmentTable{};
        SectorBytes[size_t(s)] = 0;
        SectorOddStart[size_t(s)] = false;
        SectorBadSignature[size_t(s)] = false;
        if (!NewImage->IsSectorLoaded(s))
            continue;
        // The signature is judged as it came from the file, before the changes below alter the
        // sector and its checksum.
        EvaluateSector(s);
        // Words are programmed: a piece starting at an odd address cannot be.
        if (SectorOddStart[size_t(s)])
            ok = false;
        // Sector 2 holds data that need not carry a signature.
        if (SectorBadSignature[size_t(s)] && s != 2)
            ok = false;
        if (s == 0 && !NewImage->WriteKernelInfo(OldKernelInfo))
            ok = false;   // the analyzer keeps its own device data, or is not updated
        // Sector 1 carries the configuration. Its stamps have to be set before UpdateSectorCrc at
        // the end of the loop body, as a checksum taken earlier would not match the changed bytes;
        // the same holds for the name written into sector 5.
        if (s == 1) {
            NewImage->SetParameterSignatureIfSupported(SoftwareSignature);
            NewImage->StampConfigSignatureNow();
        }
        if (s == 5)
            NewImage->SetAdaptedFirmwareName(FileBaseName(FileName));
        NewImage->UpdateSectorCrc(s);
    }
    if (!ok) {
        ErrorText = failed;
        return false;
    }
    const std::string text = "New Q60 firmware read from file " + FileName + ".";
    StepDone(text);
    return true;
}

// Fills DroppedParameters afresh for each analyzer, so losses of the previous one do not leak into
// this question. Full preservation already includes the sensor addresses, which is why the second
// flag matters just when the first is off. With neither flag the values of the firmware file stay
// and nothing counts as lost.
bool TQ60Update::PrepareParameters(std::string &)
{
    DroppedParameters.clear();
    if (PreserveParameters)
        CarryOverParameters();
    else if (PreserveSensorAddressesOnly)
        CarryOverSensorAddresses();
    // Logged after the transfer, so that the dump shows the values the analyzer will get and not
    // those of the file.
    LogNewParameters();
    return true;
}

void TQ60Update::LogNewParameters()
{
    if (Quiet)
        return;
    AddLogLine("New KELO Analyzer firmware parameters:");
    NewImage->LogConfigBlockAsHex();
}

// Copies the settings one group at a time from the old image into the new one. A value that fails
// its validity check is noted as invalid, the new image keeps its own, and this is not counted as
// a loss. A valid value that the new image does not accept goes into DroppedParameters. The return
// value is true either way; the list is what tells of losses.
bool TQ60Update::CarryOverParameters()
{
    Note("Transfer of adaptable Q60 firmware parameters");
    TKeloQ60Mem &o = *OldImage;
    TKeloQ60Mem &n = *NewImage;
    const int oldProtocol = o.GetAsc0ProtocolCode();
    const int newProtocol = n.GetAsc0ProtocolCode();
    // Writes a log line and nothing more; whether a value is transferred is decided by the caller
    // beforehand.
    auto valid = [this](bool Ok, const std::string &What, long Value) {
        Note(std::string(Ok ? "Valid " : "Invalid ") + What + ": " + std::to_string(Value));
    };
    // A value the analyzer holds that the new image does not take (its field is not in the
    // file, or the new firmware has no such parameter) is lost with the update.
    auto carried = [this](bool Written, const std::string &What) {
        if (!Written)
            DroppedParameters.push_back(What);
    };

    // 1 ASC0 baud rate of an IBIS line.
    if (oldProtocol == 3 && newProtocol == 3) {
        const uint32_t rate = o.GetAsc0BaudRate();
        const bool ok = IsExactUartBaudRate(int(rate));
        if (ok)
            carried(n.SetAsc0BaudRate(rate), "ASC0 baud rate " + std::to_string(rate));
        valid(ok, "ASC0 baud rate", long(rate));
    }
    // 2, 3 ASC0 2-wire byte and send delay.
    const bool plainAsc0 = !o.IsSwVariant() && !n.IsSwVariant() && !o.IsZoraveVariant() && !n.IsZoraveVariant() &&
                           oldProtocol >= 1 && oldProtocol <= 3 && newProtocol >= 1 && newProtocol <= 3;
    // The 2-wire byte is checked before it is copied, whereas the send delay is taken over
    // whatever its value.
    if (plainAsc0) {
        const uint8_t twoWire = o.GetAsc0TwoWire();
        const bool ok = IsValidTwoWireFlag(twoWire);
        if (ok)
            carried(n.SetAsc0TwoWire(twoWire), "ASC0 2-wire byte " + std::to_string(twoWire));
        valid(ok, "ASC0 2-wire byte", twoWire);
        const uint16_t delay = o.GetAsc0SendDelay();
        carried(n.SetAsc0SendDelay(delay), "ASC0 send delay " + std::to_string(delay));
        Note("ASC0 send delay: " + std::to_string(delay));
    }
    // 4 CAN baud rate.
    const bool oldHasCanRate = o.IsClassCOrCLModel() && MemVersionAtLeast(o.ConfigRomVersion(), 1, 7);
    // Both sides need a class C or CL model with configuration version 1.7 or later. If the old
    // side qualifies and the new one has version 1.6, a valid CAN rate cannot be placed and is
    // listed as lost.
    const bool newHasCanRate = n.IsClassCOrCLModel() && MemVersionAtLeast(n.ConfigRomVersion(), 1, 7);
    if (oldHasCanRate && newHasCanRate) {
        const uint16_t rate = o.GetCanBaudRate();
        const bool ok = IsValidCanBitRate(rate);
        if (ok)
            carried(n.SetCanBaudRate(rate), "CAN baud rate " + std::to_string(rate));
        valid(ok, "CAN baud rate", rate);
    } else if (oldHasCanRate && IsValidCanBitRate(o.GetCanBaudRate())) {
        carried(false, "CAN baud rate " + std::to_string(o.GetCanBaudRate()) + " (the new firmware has none)");
    }
    // 5 device address.
    {
        const uint16_t address = o.GetDeviceAddress();
        const bool ok = IsValidDeviceAddress(address);
        if (ok)
            carried(n.SetDeviceAddress(address), "device address " + std::to_string(address));
        valid(ok, "device address", address);
    }
    // 6 function-area count with the sums of the new image's first areas.
    const uint8_t oldCount = o.GetFunctionAreaCount();
    // Counted before anything is written to the function areas, and used again below to find the
    // old areas that have no place in the new image.
    const int newAreas = n.CountValidFunctionAreas();
    {
        uint8_t sensors = 0;
        uint16_t elements = 0;
        // The sums come from the new image's own entries, because those entries keep their sensors
        // and elements. If the analyzer has 2 areas and the new image has 3 valid ones with 2, 1
        // and 4 sensors, the count becomes 2 and the sensor count 3. With fewer valid areas than
        // the analyzer uses, the count is left alone and reported as lost.
        const bool ok = IsValidFunctionAreaCount(oldCount) && newAreas >= oldCount &&
                        n.SumFunctionAreaCounts(oldCount, sensors, elements);
        if (ok) {
            // All three are written, as the transfer always wrote them; any one missing is a loss.
            const bool count = n.SetFunctionAreaCount(oldCount);
            const bool sums = n.SetSensorCount(sensors);
            const bool total = n.SetTotalElementCount(elements);
            carried(count && sums && total, "function area count " + std::to_string(oldCount));
        } else if (IsValidFunctionAreaCount(oldCount) && newAreas < oldCount) {
            carried(false, "function area count " + std::to_string(oldCount) +
                               " (the parameter sector of the new firmware holds " + std::to_string(newAreas) +
                               " valid function area" + (newAreas == 1 ? "" : "s") + ")");
        }
        valid(ok, "function area count", oldCount);
    }
    // 7 function-area entries.
    for (int i = 0; i < MaxConfigEntries; ++i) {
        // The new entry is the base and receives selected bytes of the old one, so its remaining
        // bytes, such as the sensor count, stay as the new firmware has them. The first invalid
        // new entry ends the loop, while an invalid old entry is skipped and leaves the new one
        // unchanged.
        TKeloQ60FunctionAreaEntry ne, oe;
        if (!n.GetValidFunctionAreaEntry(i, ne))
            break;
        if (!o.GetValidFunctionAreaEntry(i, oe))
            continue;
        ne.Bytes[FAAddressOffset] = oe.Bytes[FAAddressOffset];
        ne.Bytes[FAAddressOffset + 1] = oe.Bytes[FAAddressOffset + 1];
        ne.Bytes[FAExtraByteOffset] = oe.Bytes[FAExtraByteOffset];
        SetFAStepsFlag(ne, GetFAStepsFlag(oe));
        SetFAInfoBit4(ne, GetFAInfoBit4(oe));
        // The inversion of input 1 is copied just when neither entry has the position signal,
        // exact position or info bit 3 set. If one of them is set on either side, the new image
        // keeps its own inversion flag.
        auto positionOrSimulation = [](const TKeloQ60FunctionAreaEntry &e) {
            return GetFAExtPositionSignalFlag(e) || GetFAExactPositionFlag(e) || GetFAInfoBit3(e);
        };
        if (!positionOrSimulation(oe) && !positionOrSimulation(ne))
            SetFAInput1Inverted(ne, GetFAInput1Inverted(oe));
        carried(n.SetFunctionAreaEntry(i, ne), "parameters of function area " + std::to_string(i + 1));
        Note("Parameters of function area " + std::to_string(i + 1));
    }
    // The analyzer's areas beyond the new image's valid entries have no entry to go to.
    {
        std::vector<std::string> areas;
        // An invalid area count is treated as zero, so no areas are reported on the strength of a
        // bad number. With 4 configured areas and 2 valid new ones, indexes 2 and 3 are visited
        // and the text names function areas 3 and 4.
        const int configured = IsValidFunctionAreaCount(oldCount) ? oldCount : 0;
        for (int i = newAreas; i < configured; ++i) {
            TKeloQ60FunctionAreaEntry oe;
            if (o.GetValidFunctionAreaEntry(i, oe))
                areas.push_back(std::to_string(i + 1));
        }
        if (!areas.empty())
            carried(false, std::string(areas.size() == 1 ? "the parameters of function area " :
                                                          "the parameters of function areas ") +
                               Enumeration(areas) + " (address, door type and flags)");
    }
    // 8 sensor addresses.
    CarryOverSensorAddresses();
    // 9 OBC data.
    {
        TKeloQ60ObcData d;
        // If the old image cannot supply the data there is nothing to lose, so a failed read is
        // not listed as dropped.
        if (o.GetObcData(d))
            carried(n.SetObcData(d), "OBC data");
        Note("OBC data");
    }
    // 10 logger interval.
    if (o.IsRtcVariant() && n.IsRtcVariant()) {
        carried(n.SetLoggerInterval(o.GetLoggerInterval()), "logger interval");
        Note("Logger interval");
    } else if (o.IsRtcVariant()) {
        carried(false, "logger interval (the new firmware has none)");
    }
    // 11 telematics parameters.
    if (o.IsZoraveVariant() && n.IsZoraveVariant()) {
        TKeloQ60ZoraveParameters d;
        if (o.GetZoraveParameters(d))
            carried(n.SetZoraveParameters(d), "ZORAVE parameters");
        Note("ZORAVE parameters");
    } else if (o.IsZoraveVariant()) {
        carried(false, "ZORAVE parameters (the new firmware has none)");
    }
    // 12 height classes.
    if (MemVersionAtLeast(o.ConfigRomVersion(), 1, 6)) {
        TKeloQ60HeightClasses d;
        // Read before the new version is looked at, because the answer serves both cases: it
        // permits the copy, or it makes the missing block in the new firmware a loss.
        const bool held = o.GetHeightClasses(d);
        if (MemVersionAtLeast(n.ConfigRomVersion(), 1, 6)) {
            if (held)
                carried(n.SetHeightClasses(d), "height classification parameters");
            Note("Height classification parameters");
        } else if (held) {
            carried(false, "height classification parameters (the new firmware has none)");
        }
    }
    // 13 extended function-area entries.
    const int areas = std::min<int>(n.GetFunctionAreaCount(), MaxConfigEntries);
    // The limit is the area count of the new image, which may have been set to the analyzer's
    // count further up, so this pass has to come after that step.
    for (int i = 0; i < areas; ++i) {
        TKeloQ60ExtFunctionAreaEntry oe, ne;
        if (!o.ReadExtFunctionAreaEntry(i, oe) || !n.ReadExtFunctionAreaEntry(i, ne))
            continue;
        ne.Bytes[0] = oe.Bytes[0];
        ne.Bytes[1] = oe.Bytes[1];
        TKeloQ60FunctionAreaEntry of, nf;
        o.ReadFunctionAreaEntry(i, of);
        n.ReadFunctionAreaEntry(i, nf);
        // Bytes 2 and 3 go over just when both areas have the same number of sensors. With 2
        // sensors in the old area and 3 in the new one, the new image's bytes stay, while bytes 0
        // and 1 are copied regardless.
        if (of.Bytes[FASensorCountOffset] == nf.Bytes[FASensorCountOffset]) {
            ne.Bytes[2] = oe.Bytes[2];
            ne.Bytes[3] = oe.Bytes[3];
        }
        carried(n.SetExtFunctionAreaEntry(i, ne), "extended parameters of function area " + std::to_string(i + 1));
        Note("Extended parameters of function area " + std::to_string(i + 1));
    }
    return true;
}

// Serves two callers: as a part of the full transfer, and alone when just the addresses are to be
// kept, in which case it writes its own heading. Addresses without a place are gathered into one
// entry of DroppedParameters. The return value is true even then.
bool TQ60Update::CarryOverSensorAddresses()
{
    if (!PreserveParameters)
        Note("Transfer of Q60 sensor addresses");
    TKeloQ60Mem &o = *OldImage;
    TKeloQ60Mem &n = *NewImage;
    // An old configuration of another model class has no sensor addresses to hand over, so nothing
    // is copied and nothing is lost.
    if (!o.IsClassCOrCLModel())
        return true;
    // Sensors of the analyzer whose address the new image has no entry for.
    std::vector<std::string> lost;
    const int configured = std::min<int>(o.GetSensorCount(), MaxConfigEntries);
    // Lists the configured, valid old sensors from index First on, numbered from 1 and with their
    // address, so that the user can recognise them in the question about losses.
    const auto lostFrom = [&](int First) {
        for (int i = First; i < configured; ++i) {
            TKeloQ60SensorConfigEntry oe;
            if (o.GetValidSensorConfigEntry(i, oe))
                lost.push_back(std::to_string(i + 1) + " (" + CanNodeIdToHexText(GetLE32(oe.Bytes + SenAddressOffset)) +
                               ")");
        }
    };
    if (!n.IsClassCOrCLModel()) {
        lostFrom(0);
    } else {
        // Declared outside the loop because its final value is needed: it is the first index
        // without a valid new entry. If the new image has 2 valid sensors and the analyzer 4, the
        // loop ends at 2, and lostFrom(2) reports sensors 3 and 4.
        int i = 0;
        for (; i < MaxConfigEntries; ++i) {
            TKeloQ60SensorConfigEntry ne, oe;
            if (!n.GetValidSensorConfigEntry(i, ne))
                break;
            if (!o.GetValidSensorConfigEntry(i, oe))
                continue;
            const uint32_t address = GetLE32(oe.Bytes + SenAddressOffset);
            PutLE32(ne.Bytes + SenAddressOffset, address);
            // An entry that exists but refuses the address is a loss as well, and is listed in the
            // same form as the sensors beyond the end.
            if (!n.SetSensorConfigEntry(i, ne))
                lost.push_back(std::to_string(i + 1) + " (" + CanNodeIdToHexText(address) + ")");
            Note("Address of sensor " + std::to_string(i + 1) + ": " + CanNodeIdToHexText(address));
        }
        lostFrom(i);
    }
    if (!lost.empty())
        DroppedParameters.push_back((lost.size() == 1 ? "the address of sensor " : "the addresses of sensors ") +
                                    Enumeration(lost));
    return true;
}

// Prepares a rewrite of the configuration sector from the analyzer's own data. The sector is
// checked as it was read, and new stamps and a new checksum are applied just to a good one;
// stamping first would give a damaged block a valid appearance.
bool TQ60Update::PrepareParameterSector(std::string &ErrorText)
{
    // No firmware file is involved here: the text names the analyzer's own parameter
    // block and what keeps it from being rewritten.
    const std::string refused = "The firmware parameters of the KELO Analyzer cannot be written: ";
    if (!NewImage->IsSectorLoaded(1)) {
        ErrorText = refused + "its parameter block (flash sector 1) was not read.";
        return false;
    }
    EvaluateSector(1);
    const bool good = !SectorOddStart[1] && !SectorBadSignature[1];
    if (SectorOddStart[1])
        ErrorText = refused + "a part of its parameter block (flash sector 1) starts at an odd address.";
    else if (SectorBadSignature[1])
        ErrorText = refused + "the signature of its parameter block (flash sector 1) is not valid, so the "
                              "block cannot be checked before it is written again.";
    if (good) {
        NewImage->SetParameterSignatureIfSupported(SoftwareSignature);
        NewImage->StampConfigSignatureNow();
        NewImage->UpdateSectorCrc(1);
    }
    NewImage->MarkOnlyConfigSectorLoaded();
    // Replaces the sector selection made in the constructor by what the image now reports as
    // loaded. The same object therefore keeps this narrower selection for later runs.
    for (int s = 0; s < Q60SectorCount; ++s)
        SelectedSectors[size_t(s)] = NewImage->IsSectorLoaded(s);
    return good;
}

// Writes the configuration held in the analyzer object back to the device, without a firmware
// file. Both images are loaded from the same object, so there is no transfer between them and no
// question about lost settings, and the BeforeAnalyzerIsReached hook is not called either.
bool TQ60Update::ExecuteParameterUpdate(TKeloAnaCom *Analyzer, std::string &ErrorText)
{
    ErrorText.clear();
    if (!Analyzer) {
        ErrorText = "KELO Analyzer object not available.";
        return false;
    }
    AnalyzerImages images(*this);
    int code = 0;
    if (!OldImage->LoadFromAnalyzer(Analyzer, code) || !NewImage->LoadFromAnalyzer(Analyzer, code)) {
        ErrorText = "Assignment of Q60Config failed ! " + Occured(code);
        return false;
    }
    OldImage->ReadKernelInfo(OldKernelInfo);
    if (!PrepareParameterSector(ErrorText))
        return false;
    return RunUpdate(Analyzer, ErrorText);
}

bool TQ60Update::OpenLink(TKeloAnaCom *Analyzer, std::string &ErrorText)
{
    // The identification's address takes precedence, and the stored device address is used when
    // that one is 0. ConfirmBackAtWork has to choose in the same way, or it would question another
    // address than the one updated.
    const uint8_t address = uint8_t(Analyzer->Info.Id != 0 ? Analyzer->Info.Id : Analyzer->DeviceAddress);
    return OpenLinkTo(address, Analyzer->StartupIsIbis, Analyzer->StartupIsJ1708, Analyzer->Asc0BaudRate, ErrorText);
}

// Gives the line settings on which the analyzer listens after a start. J1708 wins over IBIS if
// both flags are set, and a link that is neither is taken as VKX at 38400 baud.
// AskRunLevelAfterRestart uses the same settings to put the analyzer back on its link.
TComLineSettings TQ60Update::StartupLineSettings(bool Ibis, bool J1708, uint32_t Asc0BaudRate) const
{
    TComLineSettings settings;
    if (UseKtlp || J1708) {
        settings = J1708Settings();
    } else if (Ibis) {
        GetIbisLineSettings(settings);
        // A rate that yields no positive result leaves the baud rate from GetIbisLineSettings in
        // place.
        const int rate = EffectiveUartBaudRate(int(Asc0BaudRate));
        if (rate > 0)
            settings.Baud = rate;
    } else {
        settings = VkxLineSettings(38400);
    }
    return settings;
}

// Opens the port with the start settings and brings the analyzer to the protocol used for the
// update. On false the port stays open and the caller has to close it, as RunUpdate and
// ReachUpdateModule do.
bool TQ60Update::OpenLinkTo(uint8_t address, bool ibis, bool j1708, uint32_t Asc0BaudRate, std::string &ErrorText)
{
    // A port that cannot be opened raises; the caller shows its text.
    port_->OpenNonBlocking(StartupLineSettings(ibis, j1708, Asc0BaudRate));
    // The KTLP protocol needs no switch to VKX. Its tunnel type carries the device address and is
    // set before the protocol is started.
    if (UseKtlp) {
        TJ1708KeloProtocol *p = KtlpPort()->Protocol();
        p->TunnelType = address;
        p->Start();
        return true;
    }
    // The aim is 38400 baud, lowered to 9600 just for a J1708 link on which a local echo was
    // found. The echo test stands first in the condition, so it runs for the other links too.
    int target = 38400;
    // A 2-wire J1708 bus cannot be driven faster than its own rate.
    if (port_->DetectLocalEcho() && j1708)
        target = 9600;
    DelayWithMessages(50);
    // Stays empty for a link that speaks VKX already; SwitchAnalyzerToVkx is called in that case
    // as well, with the target rate and the address.
    std::string telegram;
    if (j1708) {
        std::string message;
        BuildJ1708VkxSwitchMessage(address, target, message);
        AppendJ1708Checksum(message, telegram);
    } else if (ibis) {
        BuildIbisKeloRequest(address, telegram);
    }
    int code = 0;
    if (!VkxPort()->SwitchAnalyzerToVkx(telegram, target, address, code)) {
        ErrorText = "Switching to VKX not successful !" + LfCr + Occured(code);
        return false;
    }
    return true;
}

// Carries out the part that talks to the analyzer. Each chain of conditions stops at the first
// failing step, so ErrorText holds that step's reason. The port is closed on success, on failure
// and when an exception passes, and the exception goes on to the caller.
bool TQ60Update::RunUpdate(TKeloAnaCom *Analyzer, std::string &ErrorText)
{
    if (!Analyzer || !port_) {
        ErrorText = "KELO Analyzer object not available.";
        return false;
    }
    bool ok = false;
    try {
        // Kept apart from ok because the run level can be put back just if it was lowered. Once
        // ProgramFlash has begun there is no way back to the old level: the flash may be half
        // written, and restarting the old firmware is no longer an option.
        const bool lowered = OpenLink(Analyzer, ErrorText) && SetRunLevel(3, ErrorText);
        ok = lowered && IdentifyFlash(ErrorText) && DownloadUpdateModule(ErrorText);
        // Nothing of the flash is touched yet: the analyzer goes back to its work.
        if (lowered && !ok)
            PutRunLevelBack(*Analyzer);
        if (ok) {
            ok = ProgramFlash(ErrorText);
            // The flash finishes its last write before the analyzer is restarted.
            DelayWithMessages(SettleMs);
        }
        // Run level 0 restarts the analyzer into the flash just written. The update is done
        // only once the analyzer answers at work again: a restart that did not come leaves it
        // in its update module, where only a repeated update reaches it.
        if (ok)
            ok = SetRunLevel(0, ErrorText) && (!DownloadModule || ConfirmBackAtWork(Analyzer, ErrorText));
        if (ok) {
            const std::string text = "Q60 firmware updated successfully.";
            Report(text, -1, text);
        } else {
            Failure(ErrorText);
        }
    } catch (...) {
        port_->Close();
        throw;
    }
    port_->Close();
    return ok;
}

// Polls the restarted analyzer until it reports a run level of at least Q60RunLevelAtWork. A lower
// level is remembered but does not end the wait, since the start may still be under way. The last
// level seen decides between the two error texts.
bool TQ60Update::ConfirmBackAtWork(TKeloAnaCom *Analyzer, std::string &ErrorText)
{
    const uint8_t address = uint8_t(Analyzer->Info.Id != 0 ? Analyzer->Info.Id : Analyzer->DeviceAddress);
    StepStarted("Waiting for the KELO Analyzer to answer after its restart ...");
    // On the suite's clock (UnitNorvSystem.h), as the pauses between the questions are.
    const uint32_t start = CurrentTick();
    const auto elapsedMs = [&] { return int64_t(ElapsedMs(start)); };
    bool answered = false;
    uint8_t level = 0;
    do {
        // The pause comes before the question, so the analyzer gets time to restart, and at least
        // one question is asked however short the timeout is. The time limit is tested between
        // rounds, so a question that has begun can run past it.
        DelayWithMessages(RestartPollMs);
        uint8_t now = 0;
        if (AskRunLevelAfterRestart(address, Analyzer->StartupIsIbis, Analyzer->StartupIsJ1708,
                                    Analyzer->Asc0BaudRate, now)) {
            answered = true;
            level = now;
            if (level >= Q60RunLevelAtWork) {
                StepDone("KELO Analyzer at work again, at runlevel " + std::to_string(level) + ".");
                return true;
            }
        }
    } while (elapsedMs() < int64_t(RestartTimeoutMs) && !AppTerminating);
    // With a timeout of 30000 ms this gives "30.0".
    const std::string seconds = FormatFixedSeconds(double(RestartTimeoutMs) / 1000.0, 3, 1);
    ErrorText = "KELO Analyzer not at work again after its restart: ";
    if (answered)
        ErrorText += "it answers at runlevel " + std::to_string(level) + ", below runlevel " +
                     std::to_string(Q60RunLevelAtWork) + "." + LfCr +
                     "Start the same update again, or switch its power off and on.";
    else
        ErrorText += "it did not answer within " + seconds + " s after runlevel 0 was sent." + LfCr +
                     "Its update module may still run: the same update, started again, finds it there.";
    return false;
}

// Asks once for the run level; the repetition lies in ConfirmBackAtWork. KTLP and plain VKX links
// stay open from the update and are used as they are, while IBIS and J1708 links have to be opened
// anew each time.
bool TQ60Update::AskRunLevelAfterRestart(uint8_t Address, bool Ibis, bool J1708, uint32_t Asc0BaudRate,
                                         uint8_t &Level)
{
    int code = 0, tries = 0;
    if (UseKtlp) {
        uint32_t elapsed = 0;
        return KtlpPort()->Protocol()->QueryRunLevel(RequestTimeoutMs, code, elapsed, Level);
    }
    if (!Ibis && !J1708)
        return VkxPort()->QueryRunLevel(RequestTimeoutMs, Level, 1, tries, code);
    // After the restart it listens on its IBIS or J1708 link again: it is switched to VKX for
    // the question, as at the start of the update, and put back on its link afterwards.
    port_->Close();
    std::string ignored;
    // A failure leaves the port open on whatever settings were reached. That does no harm to the
    // next round, which closes it before it starts again.
    if (!OpenLinkTo(Address, Ibis, J1708, Asc0BaudRate, ignored) ||
        !VkxPort()->QueryRunLevel(RequestTimeoutMs, Level, 1, tries, code))
        return false;
    // The answer counts just if the analyzer also went back to its own link. Otherwise false leads
    // to another round, because an analyzer left on VKX would not be heard by its usual partner.
    return VkxPort()->ChangeAnalyzerLineSettings(J1708 ? "1708" : "IBIS", StartupLineSettings(Ibis, J1708, Asc0BaudRate),
                                                 RequestTimeoutMs, 3, tries, code);
}

// Tries to bring an analyzer to run level 3 with nothing but its address and link data, so it
// needs no analyzer object. Unlike RunUpdate it turns a standard exception, such as that of a port
// that cannot be opened, into ErrorText. Without a port it returns false and leaves the text
// unchanged.
bool TQ60Update::ReachUpdateModule(uint8_t Address, bool Ibis, bool J1708, uint32_t Asc0BaudRate,
                                   std::string &ErrorText)
{
    if (!port_)
        return false;
    bool ok = false;
    try {
        ok = OpenLinkTo(Address, Ibis, J1708, Asc0BaudRate, ErrorText) && SetRunLevel(3, ErrorText);
    } catch (const std::exception &e) {
        ErrorText = e.what();
    }
    port_->Close();
    return ok;
}

void TQ60Update::PutRunLevelBack(const TKeloAnaCom &Analyzer)
{
    // An analyzer in its update module has no run level of its firmware to go back to; one
    // that was not at work when queried is left for a person to switch off and on.
    if (ModuleRunning || Analyzer.RunLevel < Q60RunLevelAtWork)
        return;
    // A failure here gets its own text, so the error that stopped the update remains the one shown
    // to the user.
    std::string ignored;
    SetRunLevel(Analyzer.RunLevel, ignored);
}

// Level 3 prepares the analyzer for the update, level 0 restarts it, and PutRunLevelBack passes
// the level it had before. Success rests on the return value of the port's call; the level it
// reports back is not compared here.
bool TQ60Update::SetRunLevel(uint8_t Level, std::string &ErrorText)
{
    const std::string n = std::to_string(Level);
    StepStarted("Setting Q60 runlevel to " + n + " ...");
    int code = 0, tries = 0;
    bool ok = false;
    if (UseKtlp) {
        uint32_t elapsed = 0;
        uint8_t level = 0;
        ok = KtlpPort()->SetRunLevel(Level, RequestTimeoutMs, code, tries, elapsed, level, 3);
    } else {
        uint8_t reported = 0;
        ok = VkxPort()->SetRunLevel(Level, RequestTimeoutMs, reported, 3, tries, code);
    }
    if (!ok) {
        ErrorText = "Q60 firmware runlevel not set to " + n + " !" + LfCr + Occured(code);
        return false;
    }
    StepDone("Q60 runlevel set to " + n + ".");
    return true;
}

// Takes the flash type from the stored device data and sends nothing. It runs before the module
// download and the first erase, so an unknown chip ends the update while the old run level can
// still be restored.
bool TQ60Update::IdentifyFlash(std::string &ErrorText)
{
    FlashChipId = FlashChipIdFromName(OldKernelInfo.FlashTypeName);
    if (FlashChipId == 0 || !GetFlashChipSizeClass(FlashChipId, FlashSizeClass)) {
        ErrorText = "Q60 Flash EPROM unknown !";
        return false;
    }
    return true;
}

bool TQ60Update::DownloadUpdateModule(std::string &ErrorText)
{
    if (!DownloadModule)
        return true;
    if (ModuleRunning) {
        // Loading it again would overwrite the module while it runs.
        const std::string text = "Update module already running in the KELO Analyzer.";
        Report(text, -1, text);
        return true;
    }
    StepStarted("Downloading update module ...");
    int code = 0;
    const bool ok = UseKtlp ? KtlpPort()->DownloadImage(*UpdateModuleImage, ChunkSize, code)
                            : VkxPort()->DownloadImage(*UpdateModuleImage, ChunkSize, code);
    if (!ok) {
        ErrorText = "Downloading of update module failed !" + LfCr + Occured(code);
        return false;
    }
    // Set after a complete download and not before, so a failed one is not taken for a started
    // module.
    ModuleStarted = true;
    StepDone("Update module read from file " + UpdateModuleFileName + " downloaded.");
    return true;
}

// Goes through the selected sectors in ascending order and stops at the first failure, which
// leaves the earlier sectors new and the later ones old. The steady clock keeps the reported time
// right if the system time is changed meanwhile; 83.27 seconds are shown as "83.3s".
bool TQ60Update::ProgramFlash(std::string &ErrorText)
{
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s <= Q60UpdateLastSector; ++s) {
        if (!SelectedSectors[size_t(s)])
            continue;
        if (!EraseAndWriteSector(s, ErrorText))
            return false;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = "Q60 Flash EPROM programmed successfully. Total program time was " +
                             FormatFixedSeconds(seconds, 4, 1) + "s.";
    Report(text, -1, text);
    return true;
}

// The erase has to come first, as flash cells can be programmed just from the erased state. The
// erase time arrives in milliseconds: 1234 ms becomes 1.234, is rounded to 1.2 and shown as
// "1.20s".
bool TQ60Update::EraseAndWriteSector(int s, std::string &ErrorText)
{
    const std::string n = std::to_string(s);
    StepStarted("Erasing Q60 Flash EPROM sector " + n + " ...");
    int code = 0;
    uint32_t elapsed = 0;
    if (!EraseSector(s, code, elapsed)) {
        ErrorText = "Erasure of Q60 Flash EPROM sector " + n + " failed !" + LfCr + Occured(code);
        return false;
    }
    StepDone("Q60 Flash EPROM sector " + n + " erased." + LfCr + "Erasure Time: " +
             FormatFixedSeconds(elapsed / 1000.0, 2, 2) + "s.");
    // A selected sector that the new firmware leaves out stays erased.
    if (!NewImage->IsSectorLoaded(s))
        return true;
    StepStarted("Writing to Q60 Flash EPROM sector " + n + " ...");
    int length = 0;
    uint32_t address = 0;
    if (!WriteSector(s, code, length, address)) {
        // The text below names the failing block and its address and so does not go through
        // Occured; the code is therefore stored by hand.
        LastErrorCode = code;
        ErrorText = "Writing to Q60 Flash EPROM sector " + n + " failed !" + LfCr + "Error " +
                    ErrorCodeToHex(uint32_t(code)) + " occured on writing of " + ByteToDollarHex(uint8_t(length)) +
                    " byte to address " + DWordToDollarHex(address) + ".";
        return false;
    }
    StepDone("Q60 Flash EPROM sector " + n + " written.");
    return true;
}

bool TQ60Update::EraseSector(int s, int &Code, uint32_t &ElapsedMs)
{
    uint32_t start = 0, end = 0;
    // The erase command names the sector by its start address, so the end of the range is not
    // used.
    GetFlashSectorRange(s, start, end);
    Code = 0;
    ElapsedMs = 0;
    if (UseKtlp) {
        TJ1708KeloProtocol *p = KtlpPort()->Protocol();
        return p && p->EraseFlashSector(start, EraseTimeoutMs, Code, ElapsedMs);
    }
    TUniversalKeloProtocol *p = VkxPort()->Protocol();
    if (!p) {
        Code = VkxCodeNotSent;
        return false;
    }
    return p->EraseFlashSector(start, EraseTimeoutMs, Code, ElapsedMs);
}

// Writes the sector's segments in table order, counted from 1 to Count. On failure Code,
// ChunkLength and Address describe the place for the error text, and the segments before it are
// already in the flash. A sector with an empty table counts as written.
bool TQ60Update::WriteSector(int s, int &Code, int &ChunkLength, uint32_t &Address)
{
    Code = 0;
    ChunkLength = 0;
    Address = 0;
    const TNorvMemSegmentTable &table = SectorSegments[size_t(s)];
    for (int k = 1; k <= table.Count; ++k) {
        const TNorvMemSegment &segment = table.Items[k];
        std::string bytes;
        // Read from the image at the time of writing, so the bytes include the carried settings
        // and stamps that were set after the table was built.
        NewImage->ReadRange(segment.StartAddress, segment.EndAddress, bytes);
        Address = segment.StartAddress;
        // A segment of the table for which the image gives no bytes ends the write with code -1
        // and the segment's start address, instead of being passed over as written.
        if (bytes.empty()) {
            Code = -1;
            return false;
        }
        bool ok = false;
        if (UseKtlp) {
            int tries = 0;
            uint32_t elapsed = 0;
            ok = KtlpPort()->WriteMemorySegment(segment, bytes, Code, tries, elapsed, ChunkLength, Address, 3,
                                                RequestTimeoutMs, ChunkSize);
        } else {
            ok = VkxPort()->WriteMemorySegment(segment, bytes, 3, RequestTimeoutMs, ChunkSize, Code, ChunkLength,
                                               Address);
        }
        if (!ok)
            return false;
    }
    return true;
}
