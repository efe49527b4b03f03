#pragma once
// The settings code's ini reader and command-line switch readers: typed
// readers for serial port names, baud-rate texts and comma lists of either,
// and the switch forms of the suite (-NAME, -NAME+ / -NAME-, -NAMEvalue).

#include "Classes.h"
#include "IniFiles.h"

#include <string>
#include <vector>

// A text that is empty or compares at most " " byte by byte.
bool IsBlankText(const std::string &S);

// Comma text: items separated by commas or blanks; an item in double quotes
// keeps its commas and blanks ("" inside stands for one quote); a comma at the
// very end adds an empty item. The list is cleared first.
void SetCommaText(TStringList &List, const std::string &Text);
// The same syntax back: an item holding a blank, a comma or a quote is quoted.
std::string GetCommaText(const TStringList &List);

// The settings file. Writes reach the file at once (EIniFileException when
// they cannot).
class TNorvIniFile : public TIniFile {
public:
    explicit TNorvIniFile(std::string fileName) : TIniFile(std::move(fileName)) {}

    // A value that is not blank becomes "COMn" (a bare number n is taken as
    // COMn); a blank or missing value gives Default.
    void ReadComPortName(const std::string &Section, const std::string &Key, std::string &Value,
                         const std::string &Default);
    // A value that is not blank becomes the text of the achievable rate (empty
    // when it is no positive number); a blank or missing value gives Default.
    void ReadBaudRateText(const std::string &Section, const std::string &Key, std::string &Value,
                          const std::string &Default);
    // Replaces List by the items before the first blank one, and only when the
    // first item is not blank. False only for a null List.
    bool ReadStringList(const std::string &Section, const std::string &Key, TStringList *List);
    bool ReadComPortList(const std::string &Section, const std::string &Key, TStringList *List);
    // Drops items that give no baud rate; the others become rate texts.
    bool ReadBaudRateList(const std::string &Section, const std::string &Key, TStringList *List);
};

// Switch readers over the program's parameters 1..n.
// True when a parameter is exactly "-Name" or "/Name" (letter case ignored). The search
// stops at a parameter "//": what follows it belongs to someone else (a program started
// with the rest of the line).
bool FindSwitch(const std::string &Name);
// The same over a list of parameters (without the program's path).
bool FindSwitch(const std::vector<std::string> &Params, const std::string &Name);
// The upper-cased rest of the first parameter that begins with "-Name" or
// "/Name"; empty when there is none (or when the rest is empty).
void GetSwitchValue(const std::string &Name, std::string &Value);
// As GetSwitchValue, passing over parameters whose rest is empty, "+" or "-".
void GetSwitchValueNoPlusMinus(const std::string &Name, std::string &Value);
// -Name, -Name+ give true, -Name- false (false wins); Default when absent.
bool GetSwitchBool(const std::string &Name, bool Default);
// Default when the switch is absent or its value is no integer.
int GetSwitchInt(const std::string &Name, int Default);
// A port list such as -COM1,3: List is replaced when the first item is not blank.
void GetSwitchComPortList(const std::string &Name, TStringList &List);
// A baud-rate list such as -BAUD9600,19200: the items up to the first that is
// no rate replace List when there is at least one.
void GetSwitchIntList(const std::string &Name, TStringList &List);
