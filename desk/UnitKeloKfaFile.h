#pragma once
// The function-area description file (".KFA"): the main window's device list
// as a profile file (Windows-1252, CRLF), one section per device row named by
// its running number, and the reader that rebuilds the device objects and rows
// from it without any device connected. The list is reached through
// TKfaDeviceList, so the format is tested without a window.

#include <array>
#include <cstdint>
#include <string>

class TKeloDevice;
class TKeloAnaCom;
class TKeloFACom;

constexpr int KfaColumnCount = 10;
using TKfaRowCells = std::array<std::string, KfaColumnCount>;

// What the file reads from and writes into: the data rows of a device list
// (row 1 .. RowCount()-1; row 0 is the header).
class TKfaDeviceList {
public:
    virtual ~TKfaDeviceList() = default;
    virtual int RowCount() const = 0;
    virtual std::string Cell(int Row, int Col) const = 0;
    virtual TKeloDevice *Object(int Row) const = 0;
    // Appends a row that carries Device (the list takes the object over) and returns its index.
    virtual int AddRow(TKeloDevice *Device) = 0;
    virtual void SetCell(int Row, int Col, const std::string &Text) = 0;
    // A serial function area was read, with the serial analyzer read last before it (or none).
    virtual void SerialFARead(TKeloFACom *, TKeloAnaCom *) {}
};

// The header texts: section "Q60Desk Functionarea Description" with the
// copyright ("©", year, blank, company line) and the version "0.4".
std::string KfaCopyrightText();
// True when the copyright value carries the company line in force after the
// year mark (whose year is not compared).
bool KfaCopyrightMatches(const std::string &Value);

// Writes the devices of List into FileName. The file is written beside the
// target under a temporary name and renamed into place only when complete, so
// a failed write leaves the older file as it was. False with Error (the error's
// text) when the name is empty or blank, the file cannot be written or a value
// does not fit its notation (then nothing replaces the target).
bool WriteKfaFile(const std::string &FileName, const TKfaDeviceList &List, std::string &Error);

struct TKfaReadResult {
    bool HeaderMatched = false;
    bool CanDevicesRead = false;
    bool SerialDevicesRead = false;
    std::string Error;   // a value out of range: reading stopped at that section
};
// Checks the header and adds the devices to List (which the caller emptied),
// links the function areas' elements to their sensors and enters the areas in
// the function-area registry. Opening failures give Error and no header match.
TKfaReadResult ReadKfaDevices(const std::string &FileName, TKfaDeviceList &List);

// True when a line before the file's last line holds "DevCom=CAN" (any case).
bool KfaFileHasCanDevices(const std::string &FileName);

// "$" + Text read as a hexadecimal 32-bit number (a value from 0x80000000 on is
// negative); 0 for empty or invalid text.
int64_t KfaHexValue(const std::string &Text);
