#pragma once
// Programming the configuration held in the records into the analyzer's 8 KB configuration
// flash block 0x4000-0x5FFF: erase, write the sections, close the block with a signature
// (date and time texts and the CRC-32 of the whole block), and leave the 5-byte result for
// the main program. Plain code without widgets: the wizard's programming page drives it.

#include "UnitConfigReadOut.h"
#include "UnitKeloCommunicator.h"
#include "UnitQ60Configuration.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The block and the places of the signature's fields.
namespace Q60Block {
constexpr uint32_t Start = 0x4000;
constexpr uint32_t Size = 0x2000;
constexpr uint32_t SignatureOffset = Q60Address::BlockSignature - Start;   // 0x1FCE
constexpr uint32_t DateField = 18;    // 0x5FE0: 11 characters and a zero byte
constexpr uint32_t TimeField = 30;    // 0x5FEC: 8 characters and a zero byte
constexpr uint32_t CrcField = 46;     // 0x5FFC: CRC-32, low byte first
constexpr uint32_t CrcCoveredBytes = Size - 4;
} // namespace Q60Block

// One section written by a programming run.
struct TProgrammingSection {
    uint32_t Address;
    const TQ60Record *Record;
};

// The sections in writing order for the configuration's versions (without the signature).
// For parameter version 1.7 and above the parameter record of 1.7 is written, which the run
// first fills from the record of 1.3-1.6 (PrepareVersion17Record).
std::vector<TProgrammingSection> ProgrammingSections(const TQ60Configuration &C);
// The bytes a run writes, signature included: the progress bars' maximum.
uint32_t ProgrammingByteCount(const TQ60Configuration &C);
// Copies the 66 bytes of the record of 1.3-1.6 over the record of 1.7 (whose last four
// bytes stay) and names it "As" + ProductVersion.
void PrepareVersion17Record(TQ60Configuration &C, const std::string &ProductVersion);

// "Dec 17 2026" with the English month name whatever the system's language, and "13:45:07".
std::string SignatureDateText(const QDate &Date);
std::string SignatureTimeText(const QTime &Time);
// Puts both texts into the signature record.
void StampSignature(TQ60Record &Signature, const QDateTime &Now);
// The CRC-32 of the first 8188 bytes of a block image, as stored at 0x5FFC.
uint32_t BlockCrc(const std::vector<uint8_t> &Block);

// The 5-byte result: "OK", the device address of "Configuration_KELO_ROM" and the
// system-interface baud rate, low byte first. A rate that does not fit the two bytes
// (115200) gives 0, which the main program takes as "no rate to add".
std::array<uint8_t, 5> ProgrammingResult(const TQ60Configuration &C);
// Writes the result whole or not at all (a temporary file renamed over FileName); raises
// std::runtime_error "Error on writing file <name> !" on failure.
void WriteProgrammingResult(const std::string &FileName, const std::array<uint8_t, 5> &Result);

struct TProgrammingOptions {
    bool ResultRequested = false;   // switch "-C"
    std::string ResultFileName;
    std::string ProductVersion;     // of the program; "As" + it names a record of 1.7
};

class TConfigProgrammer {
public:
    TConfigProgrammer(TAnalyzerLink &Link, TQ60Configuration &Configuration) : FLink(Link), FConfig(Configuration) {}

    // Run level 3, erase, the sections, the signature, then the result file when one was
    // requested. Raises std::runtime_error with the link's or the file's text; the result
    // file is then left as it was. Progress goes to the link's two programming bars.
    void Program(const TProgrammingOptions &Options);

    // The block image of the last run: what was written inside the block, 0xFF elsewhere.
    const std::vector<uint8_t> &BlockImage() const { return FBlock; }
    // The date and time of the signature; the current local time unless a test sets it.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
    // Let the window process its messages at the run's marked steps.
    std::function<void()> ProcessMessages;

private:
    TAnalyzerLink &FLink;
    TQ60Configuration &FConfig;
    std::vector<uint8_t> FBlock;
};
