#pragma once
// What KeloCanAddressTool takes from its command line when its main window is created: the
// desk (ordinary, advanced, production), the automatic modes with their parameter list,
// optional functions, and the correction-table file of "-t". The line is read against the
// program's table of switches (CanAddressSwitchGrammar); the refused switches and values come
// back as the error texts to be shown, in order.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TSwitchGrammar;
class TSwitchReading;

// Four tables of four columns of 256 bytes, and one valid flag per table.
struct TFileTables {
    std::array<std::array<std::array<uint8_t, 256>, 4>, 4> Bytes{};
    std::array<bool, 4> Valid{};
};

// Reads the text file of four blocks (a header line, "VALID..." marking the table valid,
// then 256 lines of four numbers 0..255 separated by ";", "," or a tab). True only when all
// 4 x 257 lines were read; Tables is left as far as it was read.
bool ReadCorrectionTableFile(const std::string &FileName, TFileTables &Tables);

struct TCanAddressStartup {
    // Declared, so that a brace list of switches ({"-x"}) given where a command line or its
    // reading could be taken is always the command line, never the fields of a reading.
    TCanAddressStartup() = default;
    bool AdvancedMode = false;
    // The unattended run goes on: it was asked for and nothing of the command line was
    // refused. Decided once, when every switch has been read.
    bool AutomaticMode = false;
    // "a" or "systemspeed" was given, whether or not the mode survived its checks.
    bool AutomaticRequested = false;
    bool RxyoAutomaticMode = false;
    bool ReadOutOnly = false;
    bool SystemSpeedMode = false;
    int SystemSpeed = -1;
    bool ProductionMode = false;
    bool TablesAllowed = false;
    bool PldAllowed = false;
    bool SwAllowed = false;
    bool HexEditorAllowed = false;
    bool IgnorePhysicalWarnings = false;
    bool OffsetsAllowed = false;
    int EmulationOffset = 27;
    bool LimitedTableCheck = false;
    bool LimitedProductNameCheck = false;
    bool LimitedDeviceNumberCheck = false;
    bool LogWrite = false;
    bool ExportCorrTables = false;
    bool VkxAllowed = false;      // "vkx": the service-port choice is offered
    bool NoSplash = false;        // "nosplash" or "a"
    // "-s": the first CAN speed in kbit/s, one of the window's speed list (none or one value).
    std::vector<std::string> SpeedSwitches;

    // The "-a" items.
    bool AutoMaster = true;
    bool AutoDiscard = false;
    int AutoAddress = -1;
    char AutoHeightRange = 0;
    int AutoOperationMode = -1;
    std::array<int, 8> AutoParameters{};
    bool AutoParametersGiven = false;
    std::string AutoSerial;
    std::string AutoType;

    bool CorrTableFileRead = false;
    TFileTables FileTables;

    // Error boxes to show, in order; Marks says whether the box sets the run's error flag.
    struct TError {
        std::string Text;
        bool Marks = true;
    };
    std::vector<TError> Errors;
    // "KeloCanAddressTool knows these switches: ..." where a switch of the line is none of its
    // own; '' otherwise.
    std::string KnownSwitches;

    // The red label: empty when neither production nor automatic mode is on.
    std::string ModeLabel() const;
};

// Every switch the program takes: the value of each and its rule, and the checks of switches
// that must agree or that only another switch gives a meaning.
TSwitchGrammar CanAddressSwitchGrammar();

// Params are the command-line parameters after the program name. Every refused switch or
// value is named in Errors, the unknown ones too; a line with any of them starts no unattended
// run and leaves the ordinary desk, without the values of the run (speed, serial number, type,
// tables). Reading is the reading made, for the readers of the running program.
TCanAddressStartup ParseCanAddressCommandLine(const std::vector<std::string> &Params);
TCanAddressStartup ParseCanAddressCommandLine(const std::vector<std::string> &Params, TSwitchReading &Reading);
