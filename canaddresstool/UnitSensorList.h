#pragma once
// The rules of the bus scan that need no window: the texts of a sensor's row, the checks of
// a read configuration, the problem report of a sensor, the rebuilt image of the automatic
// mode, the system check's findings and the automatic mode's result file.

#include "UnitSensorEeprom.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int SensorListColumnCount = 12;
// "Serial No.", "Address", "Type", "M/S", "CAN Speed", "Status", "HR", "Mode", "Software",
// "E²PROM", "Config.", "HV".
const std::array<std::string, SensorListColumnCount> &SensorListColumns();
enum TSensorColumn { colSerial, colAddress, colType, colMS, colSpeed, colStatus, colHR, colMode, colSoftware,
                     colEeprom, colConfig, colHV };

// What a sensor said about its controller (controller-data submessages 1..6).
struct TControllerData {
    std::string Name;
    uint8_t Byte2 = 0, Byte3 = 0;
    std::string Text4, Text5;
    uint8_t HardwareVersion = 0;
    bool Complete = false;
};

std::string TrimText(const std::string &Text);
// 0 "1 MBit/s", 1 "500 kBit/s", 2 "250 kBit/s", 3 "125 kBit/s", else "? (n)".
std::string SpeedCodeText(uint8_t Code);
// Bit rate in bit/s of a speed code; 0 for unknown codes.
int SpeedCodeBitRate(uint8_t Code);

// The twelve texts of a sensor whose configuration was read.
std::array<std::string, SensorListColumnCount> SensorRowTexts(const TSensorEntry &Entry, const std::string &Status,
                                                              const TControllerData &Controller);
// The row of a sensor not yet read: "???" everywhere but the address.
std::array<std::string, SensorListColumnCount> NewSensorRowTexts(uint32_t NodeId);
// The "Address" text of a read sensor, as the system check compares it.
std::string SensorAddressColumnText(const TEepromImage &Image);

bool SupportsPhysicalAddressing(const TEepromImage &Image, bool Atmel);

struct TCheckOptions {
    bool LimitedProductNameCheck = false;
    bool LimitedDeviceNumberCheck = false;
    bool LimitedTableCheck = false;
    bool AutomaticMode = false;
};
// The five checks (the first four for an Rxyo image), and the sensor's own report of a damaged
// memory; one line per failed check.
bool CheckSensorConfiguration(const TSensorEntry &Entry, bool Rxyo, const TCheckOptions &Options,
                              std::vector<std::string> &Problems);

// The problems of the error-status report that say the sensor's memory is damaged: EEPROM read
// error (0x0002), checksum error (0x0004) and its serial number lost (0x0200).
constexpr uint16_t DamagedMemoryBits = 0x0206;
// "sensor reports a damaged memory: " and those of ProblemBits, or '' for none.
std::string DamagedMemoryText(uint16_t ProblemBits);

// Kind 0 (no problem) for submessage 0, else the kind of the error-status reply.
std::string SensorProblemsText(uint32_t NodeId, int Kind, uint16_t ProblemBits, bool AdvancedMode);

// The image of a sensor found invalid in automatic mode with an invalid device number.
void RebuildImageForAutomaticMode(TEepromImage &Image, bool Atmel, const std::string &AutoSerial, bool AutoTypeGiven);

// The result file of the automatic run; false with the error text when it cannot be written.
struct TAutomaticResult {
    std::string Version;
    std::string DateTime;   // "dd.mm.yyyy hh:nn:ss"
    bool ConfigurationDone = false;
    bool ConfigurationSuccessful = false;
    TEepromImage OldImage{};
    TEepromImage NewImage{};
};
bool WriteAutomaticModeResultFile(const std::string &FileName, const TAutomaticResult &Result, std::string &Error);

// The system check over the listed sensors.
struct TSystemCheckInput {
    std::vector<const TSensorEntry *> Sensors;
    int ActiveBitRate = 0;        // of the speed choice, bit/s
    bool ViaServicePort = false;
    bool AnalyzerSeen = false;
    bool AnalyzerConfigRead = false;
    int AnalyzerCanBitRate = -1;
    // The analyzer configuration's rows: their "Sensor Addr." texts.
    std::vector<std::string> AssignmentAddresses;
};
std::vector<std::string> SystemCheckMessages(const TSystemCheckInput &Input);

// The analyzer's door and sensor assignment as read from its configuration sections (data
// 0x4000, 70 bytes; sensors 0x4300, 16 x 14 bytes; function areas 0x4100, 16 x 24 bytes).
struct TAnalyzerConfig {
    int DoorCount = 0;
    int SensorCount = 0;
    int ElementsPerSensor = 0;   // 0 when the configuration names no sensor
    int CanBitRate = -1;         // bit/s from version 1.7 on, else unknown
    struct TDoor { int Sensors = 0; int AreaAddress = 0; };
    std::vector<TDoor> Doors;
    struct TAssignment { int Door = 0; int Position = 0; uint32_t Address = 0; };
    std::vector<TAssignment> Assignments;
};
// False when a section is shorter than its layout.
bool DecodeAnalyzerConfig(const std::vector<uint8_t> &Data, const std::vector<uint8_t> &Sensors,
                          const std::vector<uint8_t> &Areas, TAnalyzerConfig &Config);
// "0x" and five hex digits from 32 on, else the address text.
std::string AssignmentAddressText(uint32_t Address);
