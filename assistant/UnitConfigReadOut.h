#pragma once
// The read-out of the analyzer's configuration into the records: from the analyzer over
// the link (or from the memory image handed over by the main program), or from a ".Q60"
// file; the version checks; and the values the wizard's pages take from the records
// (counts, interface flags, labels, the function-area table). Plain code without widgets:
// the wizard window shows what it returns.

#include "UnitKeloCommunicator.h"
#include "UnitQ60Configuration.h"

#include <functional>
#include <string>
#include <vector>

// One section of the read-out: where it lies and which record takes it.
struct TReadOutSection {
    uint32_t Address;
    uint32_t Count;
    TQ60Record *Record;
};

// The sections read for the configuration's versions, in reading order (after the four
// version bytes); without the kernel and parameter records for a pair that is not supported.
std::vector<TReadOutSection> ReadOutSections(TQ60Configuration &C);
// 4 + the bytes of every section: the progress bar's maximum.
uint32_t ReadOutByteCount(TQ60Configuration &C);

// The text of a failed read ("An error occured while reading ...").
extern const char *const ReadErrorPrefix;

// One row of the function-area table.
struct TFunctionAreaRow {
    std::string Name;
    uint16_t Address = 0;
    uint8_t Height = 0;
    uint8_t Steps = 0;
    uint32_t Input1 = 0;
    uint32_t Input2 = 0;
    uint32_t Output = 0;
    uint16_t CycleTime = 0;
    uint8_t Functions = 0;
    uint8_t DoorType = 0;
};

// What the later pages take from a read-out.
struct TReadOutValues {
    int FunctionAreaCount = 0;
    int SensorCount = 0;
    int ConfiguredSensorCount = 0;
    int WorkingSensorCount = 8;
    int TotalElementCount = 0;
    bool IbisProtocol = false;
    bool J1708Protocol = false;
    bool CanSensorBus = false;
    bool LoggerPresent = false;
    bool TelematicsModule = false;
    bool TooManyFunctionAreas = false;   // more than 8: the quick page shows 8, read-only
    int ShownFunctionAreaCount = 0;      // at most 8
    int HighestAssignedFunctionArea = 0;
    uint8_t StartupProtocol = 0;
    bool UnknownStartupProtocol = false;   // outside 0..3: "assuming KELO"
    uint16_t KeloAddress = 0;
    TLoggerInterval Logger;
    std::string ProductLabel;      // `LabelQ60ProdName`; only after a read from the analyzer
    std::string FirmwareName1;     // `LabelQ60FirmwareName`
    std::string FirmwareName2;     // `LabelInhQ60FirmwareName`
    std::string ModuleName;        // parameter version 1.7 or higher
    std::vector<TFunctionAreaRow> FunctionAreas;   // rows 1 .. function area count (at most 16)
};

class TConfigReadOut {
public:
    TConfigReadOut(TAnalyzerLink &Link, TQ60Configuration &Configuration) : FLink(Link), FConfig(Configuration) {}

    // Reads the versions and every section of them from the analyzer or the memory image,
    // with Progress (0 .. ReadOutByteCount) ending full; then checks the versions. Raises
    // std::runtime_error with the wizard's texts.
    void ReadFromAnalyzer(TLinkProgress *Progress);
    // Reads a ".Q60" file with the version pair of the last read-out from an analyzer.
    void ReadFromFile(const std::string &FileName);
    // Raises the message of the first version check that fails.
    static void CheckVersions(const TQ60Configuration &C);
    // The values for the pages; FromFile: the names of the file, no product label.
    TReadOutValues Values(bool FromFile) const;

    // The names read from the last file.
    const std::vector<std::string> &FileNames() const { return FNames; }
    // Let the window process its messages between sections.
    std::function<void()> ProcessMessages;

private:
    TAnalyzerLink &FLink;
    TQ60Configuration &FConfig;
    std::vector<std::string> FNames;
    bool FFromFile = false;
};

// "%2.2d" and "%4.4d" of the product label, after the normalised product name.
std::string ProductLabelText(const std::string &ProductId, int Year, int Serial);
// The wizard's conversion of a hexadecimal text: '' gives 0; a character that is no
// hexadecimal digit raises "'<text>' ist keine gültige Hex-Zahl"; beyond 0x7FFFFFFF raises
// an overflow error.
int32_t HexTextToInt(const std::string &Text);
