#pragma once
// The texts of the main window that need no widget: its numbered message table
// with the English defaults, the cell texts of a device-list row, the tree's
// running-number prefix, and the property rows of a device.

#include "UnitKeloLanguage.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

class TKeloDevice;

constexpr int DevListMsgCount = 138;
// The main window's table of numbered texts.
extern TMsgs DevListMsgs;
// Fills Table with the 138 English defaults.
void InitDevListTexts(TMsgs &Table);
std::string DevListMsg(int Index);

// The five replaceable texts of the form's constant section.
struct TDevListConstTexts {
    std::string ProgramTitle = "Q60Desk";
    std::string InvalidAddressText = "Invalid Address";
    std::string KfaHeaderSection = "Q60Desk Functionarea Description";
    std::string KfaCompanyLine = "Norvane Kessom";
    std::string KfaVersionText = "0.4";
};
extern TDevListConstTexts DevListConstTexts;

constexpr int DevListColumnCount = 10;
using TDeviceRowTexts = std::array<std::string, DevListColumnCount>;
extern const std::array<const char *, DevListColumnCount> DevListHeaderTexts;

// Two upper-case hex digits of a byte.
std::string HexByte(unsigned Value);
// A word as its high and its low byte in hex, separated by a blank.
std::string HexWord(unsigned Value);

// Cell texts of the serial rows (Device may be null: empty column 0, no "Init.").
TDeviceRowTexts AnalyzerRowTexts(const TKeloDevice *Device);
TDeviceRowTexts FARowTexts(const TKeloDevice *Device);
TDeviceRowTexts SensorRowTexts(const TKeloDevice *Device);

// "#" + hex low byte of the running number + two blanks.
std::string RunningNumberPrefix(const TKeloDevice *Device);

// The value of a property that a function-area file does not keep, for a device read from one.
extern const std::string KfaNotKeptText;

// Key and value of every property row of Device, whose list row shows Cells.
using TPropertyRows = std::vector<std::pair<std::string, std::string>>;
TPropertyRows DevicePropertyRows(const TKeloDevice *Device, const TDeviceRowTexts &Cells);
