#pragma once
// The settings of one Q60_Boot run: its own small ini file (port, baud rate, HEX
// folder) and the command-line switches that other programs start it with.

#include <cstdint>
#include <string>

struct TBootOptions {
    std::string PortName;
    // The port the own ini file names, '' when it names none: without ",n" the power of an
    // automatic run is switched through its lines.
    std::string IniPortName;
    int BaudRate = 0;
    std::string DefaultHexFolder;
    // Where "MINIMON.HEX" and "AM29F200.HEX" are read from: the program folder unless the
    // own ini file names another ([Pathes] DeviceFileFolder, relative to the data folder).
    std::string DeviceFileFolder;
    bool PortFixed = false;
    bool BaudFixed = false;
    bool Expert = false;
    bool Logging = false;
    uint16_t PresetAddress = 0;
    std::string PresetHexFile;
    std::string PowerCtrlPort;
    bool AutoExec = false;
    bool Auto = false;
    std::string ResultFileName;
    std::string Product;
    std::string Serial;
    // The switches that were refused (an ADDRESS that is no number in 0..65535, an -A address
    // that is no analyzer's, ADDRESS and -A naming different addresses, a power-control port
    // that is no port number, a switch given twice with different values or written "-NAME=value",
    // an unattended run's -A that names no port), one a line; '' when none. A refused switch's
    // value is not taken.
    std::string SwitchError;
    // What a switch names that the run leaves aside, told before it goes on (an -A address the
    // preset does not take: the file's address is programmed); '' when nothing.
    std::string SwitchNotice;
    // AUTOEXEC's value was refused: its file and power-control port are not taken.
    bool AutoExecValueRefused = false;
};

// DataFolder + the program name + ".ini".
std::string BootIniFileName();
// Port, baud rate, HEX folder and device-file folder from the own ini file; CurrentPort is the
// port shown when the file names none (IniPortName stays '' then).
// Raises EComPort with code 17 when the file cannot be read.
void ReadBootIni(TBootOptions &Options, const std::string &CurrentPort);
// Raises EComPort with code 16 when the file cannot be written.
void WriteBootIni(const TBootOptions &Options);
// The switches of the current command line, over what the ini file gave.
void ReadBootSwitches(TBootOptions &Options);
