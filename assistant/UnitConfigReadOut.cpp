/*
 * Fills the Q60 records from the analyzer link or from a file, checks their versions and turns
 * them into the values the pages show. One section list, derived from the versions and flags in
 * the configuration, gives both the progress total and the reads themselves, so the two agree. A
 * read from the analyzer therefore stores the version bytes first, then reads section by section
 * straight into the records, and checks the versions at the end. Values works on whatever the
 * records hold, so one of the reads has to come before it.
 */
#include "UnitConfigReadOut.h"

#include "UnitKeloQ60Naming.h"
#include "UnitQ60ConfigFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

const char *const ReadErrorPrefix = "An error occured while reading the configuration data ! Error message:\r\n";

std::vector<TReadOutSection> ReadOutSections(TQ60Configuration &C)
{
    std::vector<TReadOutSection> s;
    // The entry points at the record inside C, so the list must not outlive the configuration it
    // was made from.
    auto add = [&s](TQ60Record &r) { s.push_back({r.Address(), r.Size(), &r}); };
    // The kernel and parameter records only for a supported pair; the version check
    // reports the others once everything else has been read.
    if (C.SupportedPair())
        add(C.DeviceImmanent());
    add(C.FirmwareName1);
    add(C.FirmwareName2);
    if (C.IsPair10With12())
        add(C.Configuration_Data_ROM_12);
    else if (C.IsPair12With13())
        add(C.HasVersion17Sections() ? C.Configuration_Data_ROM_17 : C.Configuration_Data_ROM_13);
    for (TQ60Record *r : {&C.Configuration_KELO_ROM, &C.Function_Area_ROM, &C.Sensor_Config_ROM, &C.Cycle_Table_ROM,
                          &C.Sensor_Type_ROM, &C.OBC_Data_ROM, &C.Logger_Config_ROM, &C.Register_ROM, &C.BlockSignature})
        add(*r);
    // Both presence flags change the list's length, so they must not change between the byte count
    // and the read, or the bar would not end full.
    if (C.TelematicsPresent)
        add(C.ZORAVE_ROM);
    if (C.HeightClassesPresent)
        add(C.Height_Classes_ROM);
    if (C.HasVersion17Sections()) {
        add(C.Module_Name_ROM);
        add(C.PortPin_FA_ROM);
        add(C.Ext_Sen_Config_ROM);
        add(C.Ext_Funct_Area_ROM);
    }
    return s;
}

uint32_t ReadOutByteCount(TQ60Configuration &C)
{
    // The 4 stands for the two version reads of two bytes that come before the sections.
    uint32_t n = 4;
    for (const TReadOutSection &s : ReadOutSections(C))
        n += s.Count;
    return n;
}

void TConfigReadOut::ReadFromAnalyzer(TLinkProgress *Progress)
{
    FFromFile = false;
    TLinkProgress *saved = FLink.ReadProgress;
    FLink.ReadProgress = Progress;
    // The destructor puts the link's former progress object back on every way out, including the
    // exceptions thrown below.
    struct Restore {
        TAnalyzerLink &L;
        TLinkProgress *P;
        ~Restore() { L.ReadProgress = P; }
    } restore{FLink, saved};
    if (Progress) {
        // A provisional length: the real one depends on versions that have not been read yet.
        Progress->SetPosition(0);
        Progress->SetMaximum(1000);
    }
    if (ProcessMessages)
        ProcessMessages();
    try {
        // Major number first: the bytes 1 and 2 make version 1.2.
        uint8_t k[2] = {}, p[2] = {};
        FLink.ReadConfigMemory(Q60Address::KernelData, 2, k);
        FLink.ReadConfigMemory(Q60Address::Parameters, 2, p);
        // Must come before the byte count and the section list, since both choose their records by
        // these versions.
        FConfig.SetVersions(Q60Version(k[0], k[1]), Q60Version(p[0], p[1]));
        // The bar's length is known once the versions are: it ends exactly full.
        if (Progress)
            Progress->SetMaximum(static_cast<int>(ReadOutByteCount(FConfig)));
        const std::vector<TReadOutSection> sections = ReadOutSections(FConfig);
        for (const TReadOutSection &s : sections) {
            // Reads directly into the record's memory. If a later section fails, the records read
            // so far keep their new contents.
            FLink.ReadConfigMemory(s.Address, s.Count, s.Record->Data());
            if (ProcessMessages)
                ProcessMessages();
        }
        if (FConfig.HasVersion17Sections() && FConfig.IsPair12With13())
            FConfig.Configuration_Data_ROM_13.Assign(FConfig.Configuration_Data_ROM_17.Data(), 66);
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string(ReadErrorPrefix) + e.what());
    }
    // Outside the try block, so the version messages appear without the read-error prefix. The
    // records are already filled when this raises.
    CheckVersions(FConfig);
}

void TConfigReadOut::ReadFromFile(const std::string &FileName)
{
    FFromFile = true;
    // Errors of the file reader pass through unchanged, without the prefix used for the analyzer.
    ReadQ60ConfigFile(FileName, FConfig, FNames);
}

void TConfigReadOut::CheckVersions(const TQ60Configuration &C)
{
    // The major number is in the high byte: 0x0102 becomes "1.2".
    auto v = [](uint16_t w) { return std::to_string(w >> 8) + "." + std::to_string(w & 0xFF); };
    if (C.KernelDataVersion != Q60Version(1, 0) && C.KernelDataVersion != Q60Version(1, 2))
        throw std::runtime_error("Device immanent configuration data of Q60 are only supported in versions 1.0 and "
                                 "1.2.\r\nThe connected Q60 is using version " + v(C.KernelDataVersion) + ".");
    if (C.RomDataVersion != Q60Version(1, 2) && C.RomDataVersion != Q60Version(1, 3))
        throw std::runtime_error("Q60 firmware parameters are only supported in versions 1.2 ... 1.7.\r\nThe "
                                 "connected Q60 is using version " + v(C.ParameterVersion) + ".");
    // Reached when both versions are known ones by themselves but do not belong together.
    if (!C.SupportedPair())
        throw std::runtime_error("The combination of configuration data structure versions in this analyzer is not "
                                 "supported. The versions are:\r\n" + v(C.KernelDataVersion) +
                                 " for CONFIGURATION_DATA_KERNEL\r\n" + v(C.RomDataVersion) +
                                 " for CONFIGURATION_DATA_ROM");
}

std::string ProductLabelText(const std::string &ProductId, int Year, int Serial)
{
    char number[32];
    // The precision pads with zeros and does not cut: year 7 and serial 42 give "07 0042", while a
    // five-digit serial keeps its five digits.
    std::snprintf(number, sizeof number, "%2.2d %4.4d", Year, Serial);
    return NormalizeProductName(ProductId) + " [dev. no. " + number + "]:";
}

TReadOutValues TConfigReadOut::Values(bool FromFile) const
{
    TQ60Configuration &c = FConfig;
    TReadOutValues v;
    TConfigDataView params(c.ConfigurationData());
    TDeviceImmanentView kernel(c.DeviceImmanent(), c.KernelDataVersion);
    if (!FromFile) {
        v.ProductLabel = ProductLabelText(kernel.ProductId(), kernel.Year(), kernel.SerialNumber());
        v.FirmwareName1 = CheckedFirmwareName(c.FirmwareName1, false);
        v.FirmwareName2 = CheckedFirmwareName(c.FirmwareName2, true);
    }
    if (c.HasVersion17Sections())
        v.ModuleName = c.Module_Name_ROM.Text(0, 60);
    v.FunctionAreaCount = params.FunctionAreaCount();
    v.SensorCount = v.ConfiguredSensorCount = params.SensorCount();
    v.TotalElementCount = params.TotalElementCount();
    v.StartupProtocol = params.Protocol();
    v.IbisProtocol = v.StartupProtocol == 2;
    v.J1708Protocol = v.StartupProtocol == 3;
    v.UnknownStartupProtocol = v.StartupProtocol > 3;
    v.CanSensorBus = kernel.HasCanSensorBus();
    v.LoggerPresent = kernel.NvramSizeKB() > 0;
    v.TelematicsModule = kernel.HasTelematicsModule();
    v.TooManyFunctionAreas = v.FunctionAreaCount > 8;
    // This limit is separate from the 16 rows below: a count of 12 shows 8 areas but still fills
    // 12 table rows.
    v.ShownFunctionAreaCount = std::min(v.FunctionAreaCount, 8);
    v.KeloAddress = TKeloRomView(c.Configuration_KELO_ROM).Address();
    v.Logger = LoggerInterval(c.Logger_Config_ROM);
    // The assignment of sensors 1..8 to function areas 1..8.
    for (int s = 0; s < 8; ++s) {
        TSensorConfigView sensor(c.Sensor_Config_ROM, s);
        for (int k = 0; k < 3; ++k) {
            // A sensor has three assignment slots. Values outside 1..8 count as not assigned and
            // do not raise the maximum.
            const int f = sensor.AreaFunctionArea(k);
            if (f >= 1 && f <= 8)
                v.HighestAssignedFunctionArea = std::max(v.HighestAssignedFunctionArea, f);
        }
    }
    // The record holds 16 areas: a larger count in a damaged record shows only those.
    const int rows = std::min(v.FunctionAreaCount, 16);
    // The conditional makes a temporary copy, which the reference keeps alive until the end of the
    // function.
    const std::vector<std::string> &names = FromFile ? FNames : std::vector<std::string>();
    for (int n = 0; n < rows; ++n) {
        TFunctionAreaView fa(c.Function_Area_ROM, n);
        TFunctionAreaRow r;
        // A file with fewer names than areas is filled up by number: with two names, the third
        // area becomes "FB 3".
        r.Name = FromFile && n < static_cast<int>(names.size()) ? names[static_cast<size_t>(n)]
                                                                : "FB " + std::to_string(n + 1);
        r.Address = fa.Address();
        r.Height = fa.Height();
        r.Steps = fa.Steps() ? 1 : 0;
        r.Input1 = fa.InputWord(0);
        r.Input2 = fa.InputWord(1);
        r.Output = fa.OutputWord();
        r.CycleTime = fa.CycleTime();
        r.Functions = fa.FunctionBits();
        r.DoorType = fa.DoorType();
        v.FunctionAreas.push_back(r);
    }
    return v;
}

int32_t HexTextToInt(const std::string &Text)
{
    // Held in 64 bits so that the limit can be tested after each digit before anything wraps:
    // "7FFFFFFF" passes, "80000000" raises.
    int64_t value = 0;
    for (char ch : Text) {
        const int c = std::toupper(static_cast<unsigned char>(ch));
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // Blanks, signs and prefixes fail here too: "0x1F" stops at the "x".
        if (digit < 0)
            throw std::invalid_argument("'" + Text + "' ist keine gültige Hex-Zahl");
        value = value * 16 + digit;
        if (value > 0x7FFFFFFF)
            throw std::overflow_error("Integer overflow");
    }
    return static_cast<int32_t>(value);
}
