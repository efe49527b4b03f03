#pragma once
// Data sets: the settings of the quick-configuration page (and of the telematics module)
// as "section.key" = value in an ini file, written by the batch data-set run and read back
// by the automatic programming as "AutoProgramParams.ini"; and the batch read-out file.
// Plain code: the page fills TDataSetValues from its controls' texts.

#include "UnitQ60Configuration.h"

#include <cstdint>
#include <string>
#include <vector>

// "***" in a data set means "leave unchanged"; the SIM PIN and the GPRS password are written
// so unless the caller asks for them in clear, so that a data set passed around does not
// carry the module's secrets.
extern const char *const KeepValueText;

// One setting: the section name, a dot and the key ("gprs.pin").
struct TDataSetting {
    std::string Name;
    std::string Value;
};

struct TDataSetDoor {
    std::string Address;     // text of the area's address list
    std::string Contact;     // "Neg.", "Pos.", "Sim." or "N/A"
    uint16_t CycleTime = 0;
};

struct TDataSetSensor {
    std::string Type;        // SensorTypeName
    std::string Subtype;     // SensorSubtype
    std::string Address;     // text of the sensor's address list
};

// What the batch data-set run writes, in the form the controls give it.
struct TDataSetValues {
    std::string KeloAddress, ComBaudRate, ComMode, StartupProtocol;
    int ComDelay = 0;
    int FunctionAreaNumber = 1;          // item index of the count group + 1
    std::vector<TDataSetDoor> Doors;     // areas 1 .. function-area count (at most 8)
    int SensorsNumber = 0;
    std::vector<TDataSetSensor> Sensors;
    int ElementsNumber = 0;
    bool CanBaudRatePresent = false;     // CAN sensor bus and parameter version 1.7 or above
    std::string CanBaudRate;
    bool LoggerPresent = false;
    std::string LoggerInterval;
    bool TelematicsPresent = false;      // telematics module and telematics section
    std::string ObcNetwork, ObcDevice, GprsPin, GprsOperator, GprsDns, GprsApn, GprsUser, GprsPassword, ZoraveServer;
    bool ModemSettingsPresent = false;   // with the telematics settings
    // "ism.response-delay" then the ten "modem." settings, in the order of ModemSettingNames.
    std::vector<std::string> Modem;
};

// "ism.response-delay", "modem.channel" ... "modem.range-refresh".
const std::vector<std::string> &ModemSettingNames();

// The settings in the file's order, each only under the condition of its row.
std::vector<TDataSetting> DataSetSettings(const TDataSetValues &Values, bool SecretsInClear = false);

// Replaces FileName by the settings (sections in order of first use, CRLF lines, created
// readable by its owner only and written whole or not at all). Raises std::runtime_error
// naming the file.
void WriteDataSet(const std::string &FileName, const std::vector<TDataSetting> &Settings);

// The `Type` text of sensor type TypeNo (1..6); another number raises std::out_of_range.
std::string SensorTypeName(const TQ60Configuration &C, int TypeNo);
// Byte 0 of the sensor's entry (Index 0..15) of the extended sensor records as one
// character; empty for no subtype (a zero byte, erased flash, a control byte) or without
// those records.
std::string SensorSubtype(const TQ60Configuration &C, int Index);

// The auto-program parameter list: "section.key=value", names in lower case, sections in
// file order and keys in file order within each section.
class TAutoProgramParams {
public:
    // A missing file leaves the list empty.
    void Load(const std::string &FileName);
    // The value of the first line with Name (case ignored); false when there is none.
    bool Find(const std::string &Name, std::string &Value) const;
    // Whether a value is to be applied at all: neither empty nor "***".
    static bool Applies(const std::string &Value);
    const std::vector<std::string> &Lines() const { return FLines; }

private:
    std::vector<std::string> FLines;
};

// The lines of the batch read-out file: the area count N; per area the count of its
// sensors and their addresses; then the N area addresses.
struct TReadOutArea {
    std::vector<int> SensorAddresses;
    int Address = 0;
};
std::vector<int64_t> ReadOutFileLines(const std::vector<TReadOutArea> &Areas);
// Replaces FileName by the lines in decimal, each ended by CR LF; raises std::runtime_error.
void WriteReadOutFile(const std::string &FileName, const std::vector<int64_t> &Lines);
