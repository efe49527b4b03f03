#pragma once
// What the quick-configuration page's controls write into the configuration records and
// what they show of them, without widgets: the door logic codes and their input words, the
// function-area count with the sensor and element counts that follow it, the logger
// interval items, the start-up protocol choices with their line formats, baud rates and
// address ranges, and the texts of the sensor address lists.

#include "UnitQ60Configuration.h"

#include <string>
#include <vector>

// Door logic codes, the numbers of the items of Door<n>LogicComboBox.
enum TDoorLogic : int { DoorNegative = 0, DoorPositive = 1, DoorSimulated = 3, DoorNotAvailable = 4 };
std::string DoorLogicItemText(int Code);   // "Neg.", "Pos.", "Sim.", "N/A"
std::string DoorLogicHint(int Code);
// The code the read-out selects for an area: simulation bit, else the door switch of input 1
// with its inverted bit, else "N/A".
int DoorLogicOfArea(TQ60Configuration &C, int AreaIndex);
// Writes code Code into area AreaIndex (0-based): the door switch and channel of input 1,
// its inverted bit, or the simulation bit of the area flags.
void ApplyDoorLogic(TQ60Configuration &C, int AreaIndex, int Code, bool Expert);
// Whether the area's "..." button may be pressed for Code.
bool DoorButtonEnabled(int Code, bool DoorSimulationSupported, bool Expert);

// The count of cycle-table entries of every sensor that is assigned to an area, once per
// assigned area slot.
int TotalElementCount(const TQ60Configuration &C);
// The function-area count K (1..8) with the sensor counts of areas 1..K, their sum and the
// element count, in the parameter record in use and the area records.
void ApplyFunctionAreaCount(TQ60Configuration &C, int K);

// Logger interval items: "off", "5 s" ... "15 min".
const std::vector<std::string> &LoggerIntervalItems();
// The item the read-out shows for the record ("off", "<n> min", "<n> s").
std::string LoggerIntervalItemText(const TLoggerInterval &Interval);
// Stores an item: "off" 255, 255; "<v> min" (v, 0); "<v> s" (0, v). Other texts change nothing.
void ApplyLoggerIntervalItem(TQ60Record &Logger_Config_ROM, const std::string &Item);

// Start-up protocol items: "KELO Protocol", "CL Protocol", "IBIS Protocol", "J1708 Protocol"
// and, with the IBIS 8N1 switch, "IBIS-8N1".
const std::vector<std::string> &ProtocolItems();
struct TProtocolChoice {
    uint8_t Startup = 0;          // the value stored: the item index, 2 for "IBIS-8N1"
    uint8_t DataBits = 8;
    char Parity = 'N';
    uint8_t StopBits = 1;
    bool BaudEnabled = false;     // ComSpeedComboBox
    bool BusModeEnabled = false;  // BusModeComboBox
    std::string FixedBaud;        // the rate the choice selects; empty: the selected one stays
    int AddressTop = 239;         // device addresses 1..AddressTop
};
// Item: the protocol list's index. Params13: the parameter record of versions 1.3-1.7.
TProtocolChoice ProtocolChoice(int Item, bool Expert, bool Params13, bool Bluetooth, int BluetoothBaud);
// Writes the start-up protocol and line format of the choice.
void ApplyProtocolChoice(TQ60Record &Params, const TProtocolChoice &Choice);

// The highest function-area address of the start-up protocol: 8 (J1708), 63 (IBIS), else 254.
int FunctionAreaAddressTop(uint8_t StartupProtocol);

// A logical sensor address item: "5 ($05)".
std::string SensorAddressItemText(int Address);
// A physical address (year << 14 | sequence number) as "%.2d %.5d".
std::string PhysicalSensorAddressText(uint32_t Address);
constexpr uint32_t PhysicalAddressItem = 0xFFFFFF;   // the expert list's "Physical Address"

// The quick page's baud rates of the system interface.
const std::vector<std::string> &ComSpeedItems();
