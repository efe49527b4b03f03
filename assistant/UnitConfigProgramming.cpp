/*
 * Writes a configuration into the analyzer's flash block and seals it with a date, a time and a
 * CRC. Program erases the sector, sends the records chosen by ProgrammingSections and lets the
 * link mirror each frame into FBlock. The CRC is computed over that mirror, so the signature has
 * to be written after the sections. If asked for, a five-byte result file follows at the end.
 * Errors are passed on as exceptions, which skip the remaining steps.
 */
#include "UnitConfigProgramming.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// The entries point into C, so they are valid only while C lives and show later changes to its
// records. Exactly one parameter layout is chosen: version 1.2, 1.3 to 1.6, or 1.7 and above. A
// version below 1.2 adds none.
std::vector<TProgrammingSection> ProgrammingSections(const TQ60Configuration &C)
{
    std::vector<TProgrammingSection> s;
    s.push_back({Q60Address::KeloRom, &C.Configuration_KELO_ROM});
    const uint16_t p = C.ParameterVersion;
    if (p == Q60Version(1, 2))
        s.push_back({Q60Address::Parameters, &C.Configuration_Data_ROM_12});
    else if (p >= Q60Version(1, 3) && p <= Q60Version(1, 6))
        s.push_back({Q60Address::Parameters, &C.Configuration_Data_ROM_13});
    else if (p >= Q60Version(1, 7))
        s.push_back({Q60Address::Parameters, &C.Configuration_Data_ROM_17});
    s.push_back({Q60Address::FunctionAreas, &C.Function_Area_ROM});
    s.push_back({Q60Address::Sensors, &C.Sensor_Config_ROM});
    s.push_back({Q60Address::CycleTable, &C.Cycle_Table_ROM});
    s.push_back({Q60Address::SensorTypes, &C.Sensor_Type_ROM});
    s.push_back({Q60Address::ObcData, &C.OBC_Data_ROM});
    s.push_back({Q60Address::LoggerConfig, &C.Logger_Config_ROM});
    s.push_back({Q60Address::Registers, &C.Register_ROM});
    if (C.TelematicsPresent)
        s.push_back({Q60Address::Zorave, &C.ZORAVE_ROM});
    if (C.HeightClassesPresent)
        s.push_back({Q60Address::HeightClasses, &C.Height_Classes_ROM});
    if (C.HasVersion17Sections()) {
        s.push_back({Q60Address::ModuleName, &C.Module_Name_ROM});
        s.push_back({Q60Address::PortPinFa, &C.PortPin_FA_ROM});
        s.push_back({Q60Address::ExtSensors, &C.Ext_Sen_Config_ROM});
        s.push_back({Q60Address::ExtFunctionAreas, &C.Ext_Funct_Area_ROM});
    }
    return s;
}

uint32_t ProgrammingByteCount(const TQ60Configuration &C)
{
    uint32_t n = 2996;
    if (C.HasVersion17Sections())
        n = 3000;
    else if (C.IsPair10With12())
        n = 2992;
    if (C.TelematicsPresent)
        n += 248;
    if (C.HeightClassesPresent)
        n += 34;
    if (C.HasVersion17Sections())
        n += 636;
    return n;
}

void PrepareVersion17Record(TQ60Configuration &C, const std::string &ProductVersion)
{
    // The 1.7 record must be at least as large as the 1.3 record; bytes beyond the copied length
    // keep their content. The name is set after the copy, so the copy cannot overwrite it.
    std::copy_n(C.Configuration_Data_ROM_13.Data(), C.Configuration_Data_ROM_13.Size(), C.Configuration_Data_ROM_17.Data());
    TConfigDataView(C.Configuration_Data_ROM_17).SetConfigurationName("As" + ProductVersion);
}

std::string SignatureDateText(const QDate &Date)
{
    // Fixed English names: the analyzer's service tools read the text whatever the PC's language.
    static const char *const Months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[32];
    // "Mar 05 2024" has 11 characters and fills the 12-byte field together with its zero byte. An
    // invalid date has month 0, which the clamp turns into "Jan" instead of reading before the
    // table.
    std::snprintf(text, sizeof text, "%s %02d %04d", Months[std::clamp(Date.month(), 1, 12) - 1], Date.day(), Date.year());
    return text;
}

std::string SignatureTimeText(const QTime &Time)
{
    char text[16];
    // "09:05:07" has 8 characters, one less than the 9-byte field.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", Time.hour(), Time.minute(), Time.second());
    return text;
}

void StampSignature(TQ60Record &Signature, const QDateTime &Now)
{
    // SetText zero-fills the rest of each field, which leaves the zero byte after the text.
    Signature.SetText(Q60Block::DateField, 12, SignatureDateText(Now.date()));
    Signature.SetText(Q60Block::TimeField, 9, SignatureTimeText(Now.time()));
}

uint32_t BlockCrc(const std::vector<uint8_t> &Block)
{
    // Refuses an incomplete image before the CRC routine reads from its data.
    if (Block.size() < Q60Block::Size)
        throw std::length_error("block image too short");
    return Q60Crc32(Block.data(), Q60Block::CrcCoveredBytes);
}

std::array<uint8_t, 5> ProgrammingResult(const TQ60Configuration &C)
{
    const uint16_t address = C.Configuration_KELO_ROM.U16(0);   // the device address word
    const uint32_t baud = C.ConfigurationData().U32(18);
    // Two bytes cannot carry 115200; 0 is what the main program already skips as "no rate".
    const uint16_t written = baud <= 0xFFFF ? static_cast<uint16_t>(baud) : 0;
    // The rate is stored low byte first: 9600 is 0x2580 and becomes 0x80, 0x25. Only the low byte
    // of the address word is kept.
    return {'O', 'K', static_cast<uint8_t>(address), static_cast<uint8_t>(written & 0xFF), static_cast<uint8_t>(written >> 8)};
}

void WriteProgrammingResult(const std::string &FileName, const std::array<uint8_t, 5> &Result)
{
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves an existing file unchanged.
    QSaveFile file(QString::fromStdString(FileName));
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(Result.data()), static_cast<qint64>(Result.size()))
               != static_cast<qint64>(Result.size())
        || !file.commit())
        throw std::runtime_error("Error on writing file " + FileName + " !");
}

void TConfigProgrammer::Program(const TProgrammingOptions &Options)
{
    auto process = [this] {
        if (ProcessMessages)
            ProcessMessages();
    };
    StampSignature(FConfig.BlockSignature, Clock());
    FLink.SetRunLevel3();

    const int total = static_cast<int>(ProgrammingByteCount(FConfig));
    for (TLinkProgress *bar : {FLink.ConfigProgress, FLink.TotalProgress})
        if (bar != nullptr) {
            bar->SetMaximum(total);
            bar->SetPosition(0);
        }

    FLink.EraseFlashSector(Q60Block::Start);
    // Erased flash reads as 0xFF, so bytes that no section writes have the same value in the image
    // as in the analyzer and the CRC matches.
    FBlock.assign(Q60Block::Size, 0xFF);
    // The link copies every frame it writes inside the block into the image.
    FLink.BlockImage = &FBlock;
    // Detaches the image on every way out, including an exception from a write, so the link does
    // not go on copying into it after this run.
    struct TDetach {
        TAnalyzerLink &L;
        ~TDetach() { L.BlockImage = nullptr; }
    } detach{FLink};

    // Has to precede the loop, which sends the 1.7 record this call fills.
    if (FConfig.HasVersion17Sections())
        PrepareVersion17Record(FConfig, Options.ProductVersion);
    for (const TProgrammingSection &s : ProgrammingSections(FConfig)) {
        FLink.WriteAnalyzerMemory(s.Address, s.Record->Size(), s.Record->Data());
        process();
    }

    TQ60Record &sig = FConfig.BlockSignature;
    // The signature has not gone through the link yet, so it is copied into the image by hand
    // before the CRC is taken. The CRC is then set in the record, and the record is written last.
    std::copy_n(sig.Data(), sig.Size(), FBlock.data() + Q60Block::SignatureOffset);
    sig.SetU32(Q60Block::CrcField, BlockCrc(FBlock));
    FLink.WriteAnalyzerMemory(Q60Address::BlockSignature, sig.Size(), sig.Data());
    process();

    if (Options.ResultRequested) {
        // Computed in full before the file is touched: the encoding can no longer fail a
        // programmed analyzer or leave an empty file behind.
        const std::array<uint8_t, 5> result = ProgrammingResult(FConfig);
        // An error here comes after the last write to the analyzer, so it concerns the result file
        // alone.
        WriteProgrammingResult(Options.ResultFileName, result);
    }
}
