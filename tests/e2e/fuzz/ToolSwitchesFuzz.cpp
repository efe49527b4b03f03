// Fuzz target of the programs' own command-line switches: the input is a command line,
// one parameter a line, read by the switch readers of KeloAssign, Q60_Update, Q60_Boot,
// Q60_Assistant and KeloCanAddressTool. No switch set may crash a reader, and what each
// takes from it stays inside the ranges its program relies on.
#include "CommandLine.h"
#include "UnitAssistantStartup.h"
#include "UnitCanAddressOptions.h"
#include "UnitKeloAssignDetection.h"
#include "UnitKeloAssignSwitches.h"
#include "UnitKeloQ60BootOptions.h"
#include "UnitKeloQ60UpdateRules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool Ok, const char *What)
{
    if (!Ok) {
        std::fprintf(stderr, "ToolSwitchesFuzz: %s\n", What);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char *>(Data), Size);
    std::vector<std::string> params;
    for (size_t start = 0; start <= text.size() && params.size() < 64;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        params.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The expert word of KeloAssign comes from its ini file: the first line plays it.
    const std::string expertWord = params.empty() || params[0].empty() ? std::string("KORVAN") : params[0];
    const std::string folder = "/nonexistent-q60-fuzz/";
    std::vector<std::string> line{"/opt/q60/Tool"};
    line.insert(line.end(), params.begin(), params.end());
    SetCommandLine(line);

    const TKeloAssignSwitches assign = ReadKeloAssignSwitches(expertWord, folder);
    Check(!assign.Expert || assign.Extended, "KeloAssign: expert without the extended view");
    Check(assign.AutoMode == !assign.AutoParamsFile.empty(), "KeloAssign: parameter file without AUTO");
    TKeloAssignDetection detection;
    if (assign.LimitsGiven)
        detection.ApplyLimitsText(assign.LimitsText);
    Check(detection.LowLimit <= 255 && detection.HighLimit <= 4095, "KeloAssign: detection limits out of range");

    const TQ60UpdateSwitches update = ReadQ60UpdateSwitches(folder);
    Check(!update.NoFirmwareChecks || update.Expert, "Q60_Update: firmware checks off outside expert mode");
    Check(update.AutoExecFile.empty() || update.AutoMode, "Q60_Update: AUTOEXEC without automatic mode");

    TBootOptions boot;
    ReadBootSwitches(boot);
    Check(boot.ResultFileName.empty() || (boot.PresetAddress == 0 && !boot.AutoExec),
          "Q60_Boot: a result file with a preset or automatic execution");
    Check(boot.BaudRate >= 0, "Q60_Boot: negative baud rate");

    const TAssistantRunState assistant = ParseAssistantCommandLine(params, folder);
    Check(!assistant.Analyzer.Accepted || assistant.Analyzer.Error.empty(), "Q60_Assistant: accepted option with error");
    Check(!assistant.Bluetooth || (assistant.BluetoothBaud > 0 && assistant.BluetoothBaud <= 115200),
          "Q60_Assistant: Bluetooth baud rate out of range");
    Check(!assistant.AutoProgram || !assistant.Batch, "Q60_Assistant: automatic programming and batch at once");
    Check(!assistant.Batch || !assistant.StartedWithAddress, "Q60_Assistant: batch started with an address");
    Check(assistant.SwitchError.empty() || (!assistant.Batch && !assistant.AutoProgram && !assistant.StartedWithAddress),
          "Q60_Assistant: a refused line runs by itself");

    const TCanAddressStartup tool = ParseCanAddressCommandLine(params);
    Check(tool.AutoAddress >= -1, "KeloCanAddressTool: address below -1");
    // One decision for the whole line: a refused line starts no run and keeps none of its values.
    Check(!tool.AutomaticMode || (tool.Errors.empty() && tool.AutomaticRequested), "KeloCanAddressTool: a refused run goes on");
    Check(tool.Errors.empty() || (tool.SystemSpeed == -1 && tool.AutoSerial.empty() && tool.AutoType.empty() &&
                                  !tool.CorrTableFileRead),
          "KeloCanAddressTool: a refused line keeps a value of its run");
    Check(!tool.OffsetsAllowed || (tool.EmulationOffset >= -32768 && tool.EmulationOffset <= 32767),
          "KeloCanAddressTool: an offset beyond 16 bits");
    (void)tool.ModeLabel();

    ResetCommandLine();
    return 0;
}
