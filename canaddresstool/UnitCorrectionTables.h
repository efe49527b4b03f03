#pragma once
// The four correction tables of an ATMEL sensor in block 1 of its program flash
// (0x2000..0x3FFF, erased as a whole): reading them over the sensor bus, writing changed
// tables back with the table flags of the EEPROM image, and the text files that export
// them and the emulation offsets. Runs on the GUI thread with the sensor request pattern
// of the EEPROM access (four tries, then a question whether to go on).
//
// A table is four columns of 256 bytes, column-major: row r of column c is byte
// c x 256 + r. Table t (0..3) lies at 0x2000 + t x 0x800; image byte 65 bit t marks it valid.

#include "UnitCanAddressOptions.h"
#include "UnitSensorEeprom.h"

#include <array>
#include <functional>
#include <string>

constexpr int CorrectionTableSize = 1024;
constexpr uint16_t CorrectionTableAddress(int Table) { return static_cast<uint16_t>(0x2000 + Table * 0x800); }
// "gray A", "gray B", "color A", "color B".
const char *CorrectionTableName(int Table);

class TCorrectionTableAccess {
public:
    // Access must outlive this object; its host answers the questions and shows progress.
    explicit TCorrectionTableAccess(TSensorEepromAccess &Access);

    // The error box (OK button) of a table that could not be read or written.
    std::function<void(const std::string &Text)> ShowError;
    // Over the service port a flash read asks for at most 512 bytes at a time.
    bool ViaServicePort = false;

    bool ReadFlash(uint32_t Sensor, uint8_t *Buffer, bool Retry, int Count, int Start);
    // Into the entry's working tables; an error box per table that failed.
    bool ReadCorrectionTables(uint32_t Sensor, TSensorEntry &Entry);
    bool EraseFlashBlock(uint32_t Sensor, int Block);
    // At most five bytes.
    bool WriteFlashBytes(uint32_t Sensor, uint16_t Address, const uint8_t *Data, int Count);
    bool WriteCorrectionTable(uint32_t Sensor, uint16_t FlashAddress, const uint8_t *Table);
    // Writes the changed tables and the table flags (on a copy of the entry); false when
    // the erase failed or a write of the image failed.
    bool WriteCorrectionTables(uint32_t Sensor, const TSensorEntry &Entry);

    // Reply windows of the flash requests (scaled by the queue's time unit).
    int EraseWindowMs = 900;
    int WriteWindowMs = 300;

private:
    // One request and its wait for an accepted reply from the sensor to the PC.
    bool Try(TCanMessage *Command, uint32_t Sensor, int WindowMs, const std::function<bool(TCanMessage &)> &Accept);
    void Action(const std::string &Text);
    void SubAction(const std::string &Text);
    void Progress(bool Visible, int Maximum, int Position);

    TSensorEepromAccess &FAccess;
};

// The text of a correction-table file of four tables (column-major) and their flags.
std::string CorrectionTableFileText(const uint8_t *Tables, uint8_t Flags);
// The correction-table text file of the entry's working tables and working table flags:
// per table "VALID" or "INVALID", then 256 rows of four values separated by ";", CR LF.
// Only for a sensor read in bulk (it has the tables); false otherwise or when the file
// cannot be written, with the reason in Error. An existing file is replaced only by a
// complete new one.
bool ExportCorrectionTables(const TSensorEntry &Entry, const std::string &FileName, std::string *Error = nullptr);
// Four lines of the two signed offsets of each row, separated by ";".
bool ExportEmulationOffsets(const TSensorEntry &Entry, const std::string &FileName, std::string *Error = nullptr);
// Text as the new content of the file FileName, replacing it only when complete.
bool WriteCorrectionFile(const std::string &FileName, const std::string &Text, std::string *Error = nullptr);
// The tables of a correction-table file as an entry keeps them (column-major per table).
std::array<uint8_t, 4 * CorrectionTableSize> TablesOfFile(const TFileTables &File);
uint8_t TableFlagsOfFile(const TFileTables &File);
