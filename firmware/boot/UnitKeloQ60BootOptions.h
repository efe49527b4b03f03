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
    // What the reading of the line refused, one a line ('' when nothing): a switch the program
    // does not know (then the switches it knows), a value given twice or written "-NAME=value",
    // a value its rule refuses (an ADDRESS that is no number in 0..65535, an -A address that is
    // no analyzer's, a power-control port that is no port number), -C with -AUTOEXEC, and
    // switches that name the same thing differently (-PORT and -A's port, ADDRESS and -A's
    // address, -HEXFILE and AUTOEXEC's file, -ADDRESS with -C), an unattended run's -A that
    // names no port. A refused switch's value is not taken, and such a line starts no run.
    std::string SwitchError;
    // The same without the switches the program knows, for the window's hint line.
    std::string SwitchRefusals;
    // What a switch names that the run leaves aside, told before it goes on (an -A address the
    // preset does not take: the file's address is programmed); '' when nothing.
    std::string SwitchNotice;
    // AUTOEXEC was given (AutoExec: nobody is at the screen) but not taken: its file and
    // power-control port are not.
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
class TSwitchGrammar;
class TSwitchReading;
// The program's switches: what each takes, the rule of its value, the switches that exclude
// each other and the checks across them (docs/programs/Q60_Boot.md tells them).
TSwitchGrammar Q60BootSwitchGrammar();
// The switches of the current command line (the reading in use, else the line read now), or of
// Reading, over what the ini file gave.
void ReadBootSwitches(TBootOptions &Options);
void ReadBootSwitches(TBootOptions &Options, const TSwitchReading &Reading);
