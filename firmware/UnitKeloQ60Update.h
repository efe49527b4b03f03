#pragma once
// The firmware update of a running Q60 analyzer through its own firmware: the new
// firmware read from its HEX file into a flash image, the analyzer's adaptable
// parameters carried into it, then run level 3, the flash chip identified, an
// update module loaded into RAM and started (complete updates), the selected
// sectors erased and written, and run level 0. Over VKX on the service port
// (switched from IBIS or J1708 first) or over KTLP. Runs on the GUI thread: the
// waits of the link classes process events. Errors come back as texts.

#include "UnitKeloQ60Cl.h"
#include "UnitNorvMem.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKeloAnaCom;
class TKeloQ60ComPort;
class TKeloQ60KTLPComPort;
class TNorvComPort;
class TStringList;
struct TComLineSettings;

// StatusText (may be empty), Percent (0 step started, 100 step done, -1 a message;
// failures with an empty status text) and LogText (may be empty).
using TQ60UpdateProgressEvent =
    std::function<void(const std::string &StatusText, int Percent, const std::string &LogText)>;

// Update types: 0 complete, 1 firmware parameters and application module,
// 2 application module only, 3 firmware parameters only.
constexpr int Q60UpdateComplete = 0;
constexpr int Q60UpdateParamsAndApplication = 1;
constexpr int Q60UpdateApplicationOnly = 2;
constexpr int Q60UpdateParamsOnly = 3;
// The sectors an update may touch; 7..10 never are.
constexpr int Q60UpdateLastSector = 6;
// The lowest run level of an analyzer at work (its read-out asks for it).
constexpr uint8_t Q60RunLevelAtWork = 4;

// The log name of an update type ("complete", ...); empty outside 0..3.
std::string Q60UpdateTypeName(int UpdateType);
// Whether an update type selects a sector (0..10).
bool Q60UpdateSelectsSector(int UpdateType, int Sector);
// The update module's file name in Folder: "KTLPUPDATE_12.HEX" or "KELOUPDATE_13.HEX".
std::string Q60UpdateModuleFileName(const std::string &Folder, bool UseKtlp);
// Seconds as the reports write them: rounded to Digits significant digits, Decimals places.
std::string FormatFixedSeconds(double Seconds, int Digits, int Decimals);
// The adaptable parameters that an update would lose, one after another: "a, b and c".
std::string Q60DroppedParametersText(const std::vector<std::string> &Dropped);

class TQ60Update : public TPersistent {
public:
    TQ60Update(int ChunkSize, const std::string &PortName, const std::string &SoftwareSignature, bool UseKtlp,
               int UpdateType, bool PreserveSensorAddressesOnly, bool PreserveParameters,
               TQ60UpdateProgressEvent ProgressCallback);
    ~TQ60Update() override;
    TQ60Update(const TQ60Update &) = delete;
    TQ60Update &operator=(const TQ60Update &) = delete;

    // Loads the update module from the program folder (complete updates only).
    bool ReadUpdateModule(std::string &ErrorText);
    // Entry i of AnalyzerList carries a TKeloAnaCom, entry i of FileList its firmware
    // file. Stops at the first analyzer that fails.
    bool Execute(const TStringList &AnalyzerList, const TStringList &FileList, std::string &ErrorText);
    // Writes only the firmware parameter block built from the analyzer's configuration record.
    bool ExecuteParameterUpdate(TKeloAnaCom *Analyzer, std::string &ErrorText);
    // The name under which the sensor assignment tool calls it.
    bool WriteFirmwareParameters(TKeloAnaCom *Analyzer, std::string &ErrorText)
    {
        return ExecuteParameterUpdate(Analyzer, ErrorText);
    }

    // ---- steps (each false with its text when it fails)
    bool ReadNewFirmware(const std::string &FileName, std::string &ErrorText);
    bool PrepareParameters(std::string &ErrorText);
    // With adaptable parameters that the new image cannot take (DroppedParameters), the update
    // goes on only when AcceptDroppedParameters says so; false with the text naming them.
    bool ConfirmDroppedParameters(TKeloAnaCom *Analyzer, std::string &ErrorText);
    // What an update of Analyzer with the firmware of FileName would lose of its adaptable
    // parameters (as DroppedParameters), found before anything is sent or asked; false when the
    // file or the analyzer's configuration cannot be read, which the update itself then names.
    // Meant for an engine of its own with Quiet set, whose log stays the update's.
    bool FindDroppedParameters(TKeloAnaCom *Analyzer, const std::string &FileName, std::vector<std::string> &Dropped);
    bool PrepareParameterSector(std::string &ErrorText);
    bool RunUpdate(TKeloAnaCom *Analyzer, std::string &ErrorText);
    // Whether an analyzer left in its update module by an update that failed answers there:
    // the link opened as for an update of an analyzer at Address listening on that link, the
    // run-level request of the update's first step, the link closed again.
    bool ReachUpdateModule(uint8_t Address, bool Ibis, bool J1708, uint32_t Asc0BaudRate, std::string &ErrorText);
    bool SetRunLevel(uint8_t Level, std::string &ErrorText);
    // An update that lowered the analyzer to run level 3 and failed before its flash was
    // touched puts it back to the run level it was queried at (4 or higher): it does its work
    // again instead of waiting at run level 3 for a power cycle.
    void PutRunLevelBack(const TKeloAnaCom &Analyzer);
    // After run level 0 (an update with its module): the analyzer's firmware answers at work
    // again (run level 4 or higher) within RestartTimeoutMs, asked on the link it listens on
    // after a restart; else false with a text that says what it answered.
    bool ConfirmBackAtWork(TKeloAnaCom *Analyzer, std::string &ErrorText);
    bool IdentifyFlash(std::string &ErrorText);
    bool DownloadUpdateModule(std::string &ErrorText);
    bool ProgramFlash(std::string &ErrorText);
    bool EraseAndWriteSector(int Sector, std::string &ErrorText);
    bool EraseSector(int Sector, int &Code, uint32_t &ElapsedMs);
    bool WriteSector(int Sector, int &Code, int &ChunkLength, uint32_t &Address);
    bool CarryOverParameters();
    bool CarryOverSensorAddresses();
    void LogNewParameters();

    // Options.
    // The transfer of adaptable parameters writes no log lines (a trial before the update).
    bool Quiet = false;
    int UpdateType = 0;
    bool PreserveParameters = false;
    bool PreserveSensorAddressesOnly = false;
    bool UseKtlp = false;
    int ChunkSize = 64;
    std::string PortName;
    std::string SoftwareSignature;
    TQ60UpdateProgressEvent Progress;
    bool DownloadModule = false;   // complete updates only
    std::array<bool, Q60SectorCount> SelectedSectors{};
    // Where the update module file is looked for (the program folder).
    std::string ModuleFolder;
    // The analyzer runs the update module already (an update of it failed after starting
    // the module): it is not loaded again.
    bool ModuleRunning = false;
    // Asked before anything is sent to the analyzer when the transfer of its adaptable
    // parameters could not carry all of them (Dropped names each): true updates it anyway,
    // and they are lost. Without it such an update stops there.
    std::function<bool(const TKeloAnaCom &Analyzer, const std::vector<std::string> &Dropped)> AcceptDroppedParameters;
    // The last step before the analyzer is reached: false, with the reason in ErrorText, stops
    // the update of that analyzer before anything is sent to it.
    std::function<bool(TKeloAnaCom &Analyzer, std::string &ErrorText)> BeforeAnalyzerIsReached;

    // Found while updating.
    uint32_t FlashChipId = 0;
    int FlashSizeClass = 0;
    TKeloQ60KernelInfo OldKernelInfo;
    std::unique_ptr<TKeloQ60Mem> UpdateModuleImage;
    std::unique_ptr<TKeloQ60Mem> OldImage;
    std::unique_ptr<TKeloQ60Mem> NewImage;
    std::array<TNorvMemSegmentTable, Q60SectorCount> SectorSegments{};
    std::array<uint32_t, Q60SectorCount> SectorBytes{};
    std::array<bool, Q60SectorCount> SectorOddStart{};
    std::array<bool, Q60SectorCount> SectorBadSignature{};
    // What the last transfer of adaptable parameters could not carry into NewImage, each
    // with its value where it has one ("function area count 4 (...)"); empty when all fit.
    std::vector<std::string> DroppedParameters;
    std::string UpdateModuleFileName;
    // The module was started in the analyzer; it runs there until an update ends.
    bool ModuleStarted = false;
    // The code in the last error text (0 when it holds none).
    int LastErrorCode = 0;

    // Waits of the link, shortened by tests: one request, one sector erase, the
    // pause after programming.
    uint32_t RequestTimeoutMs = 1000;
    uint32_t EraseTimeoutMs = 8000;
    uint32_t SettleMs = 1000;
    // How long the analyzer may take to answer at work after run level 0, and the pause
    // before each question.
    uint32_t RestartTimeoutMs = 10000;
    uint32_t RestartPollMs = 500;

    TNorvComPort *Port() const { return port_.get(); }

private:
    void Report(const std::string &Status, int Percent, const std::string &Log) const;
    void StepStarted(const std::string &Text) const { Report(Text, 0, std::string()); }
    void StepDone(const std::string &Text) const { Report(Text, 100, Text); }
    void Failure(const std::string &Text) const { Report(std::string(), -1, Text); }
    // A log line of the transfer of adaptable parameters, unless Quiet.
    void Note(const std::string &Text) const;
    TKeloQ60ComPort *VkxPort() const;
    TKeloQ60KTLPComPort *KtlpPort() const;
    bool OpenLink(TKeloAnaCom *Analyzer, std::string &ErrorText);
    bool OpenLinkTo(uint8_t Address, bool Ibis, bool J1708, uint32_t Asc0BaudRate, std::string &ErrorText);
    // The line of an analyzer listening on that link (KTLP: J1708's).
    TComLineSettings StartupLineSettings(bool Ibis, bool J1708, uint32_t Asc0BaudRate) const;
    bool AskRunLevelAfterRestart(uint8_t Address, bool Ibis, bool J1708, uint32_t Asc0BaudRate, uint8_t &Level);
    // "Error <code> occured." with the code kept as the last one.
    std::string Occured(int Code);
    // Segment table, byte count and the two flags of a loaded sector of NewImage.
    void EvaluateSector(int Sector);
    bool UpdateOneAnalyzer(TKeloAnaCom *Analyzer, const std::string &FileName, std::string &ErrorText);

    std::unique_ptr<TNorvComPort> port_;
};
