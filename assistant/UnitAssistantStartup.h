#pragma once
// What Q60_Assistant decides at its start, apart from its window: the run state taken from
// the command line ("-A", "-C", "R", "Q", "AUTOPROGRAM", "IBIS8N1", "BLUETOOTH",
// "LOGGING", "X"), the rotation of the serial traffic log, the memory image handed over by
// Q60Desk, and the type file "q60-typen.ini".

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TAnalyzerOption {
    enum TSwitch { None, Ibis, J1708 };
    bool Accepted = false;
    int Port = 0;
    int Address = 0;
    bool AnyAddress = false;   // "*": any analyzer on the line (Address 0)
    int Baud = 0;
    TSwitch Switch = None;
    std::string Error;      // a field that is no number, a link that is none: the option is not accepted
};

struct TAssistantRunState {
    TAnalyzerOption Analyzer;             // "-A"
    bool StartedWithAddress = false;
    bool ImageFlag = false;               // "-C" given (and later: image read)
    std::string ImageFileName;
    bool Batch = false;                   // "R" or "Q", the line taken
    bool DataSet = false;                 // "Q"
    std::string BatchFileName;            // data folder + name, or the full name given
    bool AutoProgram = false;             // the line taken
    bool Logging = false;
    std::string LogFileName;              // data folder + "SerialLog.txt"
    std::string TypeFileName;             // data folder + "q60-typen.ini"
    bool Ibis8N1 = false;
    bool Bluetooth = false;
    int BluetoothBaud = 38400;
    bool Expert = false;
    // "R", "Q" or "AUTOPROGRAM" was given, taken or refused: nobody is at the screen. Its
    // switches as the window names the run ("-R", "-R and -AUTOPROGRAM").
    bool Unattended = false;
    std::string RunSwitches;
    // What the reading of the line refused, one a line ('' when nothing): a switch the assistant
    // does not know (then the switches it knows), a value given twice, "-NAME=value", a value its
    // rule refuses, two jobs, a job without the analyzer of -A. Nothing of such a line runs by
    // itself: no job, no connect; its values are not taken.
    std::string SwitchError;
};

class TSwitchGrammar;
class TSwitchReading;
// The assistant's switches: what each takes, the rule of its value, the jobs that exclude each
// other and the checks across them (docs/programs/Q60_Assistant.md tells them).
TSwitchGrammar Q60AssistantSwitchGrammar();
// The run state from the reading of the line (Reading) or of Params, the parameters 1..n
// (without the program path). Logging also follows the file data folder +
// "EnableLogging.txt". DataFolder ends with a delimiter.
TAssistantRunState ParseAssistantCommandLine(const TSwitchReading &Reading, const std::string &DataFolder);
TAssistantRunState ParseAssistantCommandLine(const std::vector<std::string> &Params, const std::string &DataFolder);
// "port,address,baud[,link]", read as every program of the suite reads "-A"; the address
// may also be "*" here (any analyzer on the line).
TAnalyzerOption ParseAssistantAnalyzerOption(const std::string &Value);

// Generation 20 goes, 19 becomes 20, ..., 1 becomes 2, the log becomes generation 1;
// failures are skipped.
void RotateSerialLog(const std::string &LogFileName);

// Reads the 196672 bytes of Q60Desk's memory image and deletes the file. False, with
// Error naming the file and why, and the file kept, for anything but a regular file (not
// a link) of exactly that size: missing, shorter, longer, a folder, a pipe, a device.
constexpr size_t MemoryImageSize = 196672;
bool ReadMemoryImageFile(const std::string &FileName, std::vector<uint8_t> &Image, std::string &Error);
extern const char *const MemoryImageErrorText;   // "Error when reading config file from Q60Desk !"

// The type file.
struct TTypeFileItem {
    std::string Text;
    int Number = 0;
};
struct TSensorTypeRow {
    std::string Name;    // the section name without "Sensor."
    std::string Slots;   // 16 characters, 0xF7 where no element sits
    std::string Names;
};
struct TTypeFile {
    std::vector<std::pair<std::string, std::string>> Types;   // text, type key
    std::vector<TTypeFileItem> Cpus, ProcessorFrequencies, OscillatorFrequencies, FlashEproms, Srams;
    std::vector<TSensorTypeRow> SensorTypes;
};
// A missing file gives empty lists; a code or address that is no number raises
// std::runtime_error naming the section and key.
TTypeFile ReadTypeFile(const std::string &FileName);
// The slot text of a sensor-type section from its "Types" and "Addrs" lines.
std::string SensorTypeSlots(const std::string &Types, const std::string &Addrs);
