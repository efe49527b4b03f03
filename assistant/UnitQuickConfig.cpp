/*
 * Turns the choices of the quick-configuration page into bytes of the configuration records, and
 * record bytes back into list texts. The functions keep no state of their own: they work on the
 * configuration or record passed in, so the order of calls matters only through those bytes. Door
 * logic goes through a view of an area's record, while the counters are rebuilt from the sensor
 * slots and the cycle table. A protocol is handled in two steps, first worked out as a choice and
 * then written.
 */
#include "UnitQuickConfig.h"

#include <cstdio>

namespace {
constexpr uint32_t DoorSwitchBit = 1u << 8;
constexpr uint32_t InvertedBit = 1u << 12;

// The counters sit in a row: area count, assignment count, then a 16-bit element count. They start
// at offset 60 in records of 66 bytes or more, otherwise at 56.
uint32_t CountsOffset(const TQ60Record &Params) { return Params.Size() >= 66 ? 60 : 56; }

// 0 and 255 both mark an unused slot.
bool NamesArea(uint8_t Slot) { return Slot != 0 && Slot != 255; }
} // namespace

std::string DoorLogicItemText(int Code)
{
    switch (Code) {
    case DoorNegative:
        return "Neg.";
    case DoorPositive:
        return "Pos.";
    case DoorSimulated:
        return "Sim.";
    default:
        return "N/A";
    }
}

std::string DoorLogicHint(int Code)
{
    switch (Code) {
    case DoorNegative:
        return "The analyzers considers the door to be CLOSED as long as the contact recognizes a proper switching "
               "voltage applied to itself.";
    case DoorPositive:
        return "The analyzers considers the door to be OPEN as long as the contact recognizes a proper switching "
               "voltage applied to itself.";
    case DoorSimulated:
        return "The analyzers simulates door events by evaluating sensor signals for a given set of parameters.";
    default:
        return "Door contact statuses of any kind (determined via physical inputs and/or protocol messages) will be "
               "IGNORED by the analyzer.";
    }
}

// Simulation is tested first, so it wins even when input 1 is also flagged as a door switch.
int DoorLogicOfArea(TQ60Configuration &C, int AreaIndex)
{
    TFunctionAreaView a(C.Function_Area_ROM, AreaIndex);
    if (a.DoorSimulation())
        return DoorSimulated;
    if (a.InputFlag(0, TFunctionAreaView::DoorSwitch))
        return a.InputFlag(0, TFunctionAreaView::Inverted) ? DoorPositive : DoorNegative;
    return DoorNotAvailable;
}

// Every code first clears the simulation flag, so leaving "Sim." needs no extra step. Outside
// expert mode an input without a channel gets the area's own number: index 2 takes channel 3. An
// expert's channel 0 is kept.
void ApplyDoorLogic(TQ60Configuration &C, int AreaIndex, int Code, bool Expert)
{
    TFunctionAreaView a(C.Function_Area_ROM, AreaIndex);
    uint32_t channel = a.InputChannel(0);
    if (channel == 0 && !Expert)
        channel = static_cast<uint32_t>(AreaIndex + 1);
    a.SetDoorSimulation(false);
    const uint32_t in1 = a.InputWord(0);
    switch (Code) {
    case DoorNegative:
        a.SetInputWord(0, (in1 & ~InvertedBit) | DoorSwitchBit | channel);
        break;
    case DoorPositive:
        a.SetInputWord(0, in1 | InvertedBit | DoorSwitchBit | channel);
        break;
    case DoorNotAvailable:
        // Clears the door switch bit 8 and the eight bits below it; the inverted bit 12 stays as
        // it was.
        a.SetInputWord(0, in1 & ~0x1FFu);
        break;
    case DoorSimulated:
        a.SetDoorSimulation(true);
        break;
    default:
        break;
    }
}

bool DoorButtonEnabled(int Code, bool DoorSimulationSupported, bool Expert)
{
    return (DoorSimulationSupported && Code == DoorSimulated) || Expert;
}

// An element counts once for each area slot its sensor fills: a sensor with 10 cycle entries and
// two used slots adds 20.
int TotalElementCount(const TQ60Configuration &C)
{
    int perSensor[16] = {};
    for (int e = 0; e < 256; ++e) {
        const int sensor = C.Cycle_Table_ROM.U8(static_cast<uint32_t>(8 * e + 1));
        // The range check also protects the array index, as the byte comes straight from the
        // table.
        if (sensor >= 1 && sensor <= 16)
            ++perSensor[sensor - 1];
    }
    int total = 0;
    for (int s = 0; s < 16; ++s)
        for (int k = 0; k < 3; ++k)
            if (NamesArea(C.Sensor_Config_ROM.U8(static_cast<uint32_t>(14 * s + 8 + 2 * k))))
                total += perSensor[s];
    return total;
}

// Counts from the slots as they stand, so changed assignments must be written before this call.
// Area 3, for example, gets its count at byte 24 * 2 + 20 = 68.
void ApplyFunctionAreaCount(TQ60Configuration &C, int K)
{
    TQ60Record &params = C.ConfigurationData();
    const uint32_t at = CountsOffset(params);
    params.SetU8(at, static_cast<uint8_t>(K));
    int sum = 0;
    for (int n = 1; n <= K; ++n) {
        int count = 0;
        for (int s = 0; s < 16; ++s)
            for (int k = 0; k < 3; ++k)
                if (C.Sensor_Config_ROM.U8(static_cast<uint32_t>(14 * s + 8 + 2 * k)) == n)
                    ++count;
        C.Function_Area_ROM.SetU8(static_cast<uint32_t>(24 * (n - 1) + 20), static_cast<uint8_t>(count));
        sum += count;
    }
    params.SetU8(at + 1, static_cast<uint8_t>(sum));
    params.SetU16(at + 2, static_cast<uint16_t>(TotalElementCount(C)));
}

// These texts are also parsed by ApplyLoggerIntervalItem, so a new entry must be "off" or a number
// up to 255, one blank and "s" or "min".
const std::vector<std::string> &LoggerIntervalItems()
{
    static const std::vector<std::string> items{"off",    "5 s",   "10 s",  "15 s",  "20 s",  "30 s",
                                                "1 min", "2 min", "5 min", "10 min", "15 min"};
    return items;
}

std::string LoggerIntervalItemText(const TLoggerInterval &Interval)
{
    if (Interval.Off)
        return "off";
    return std::to_string(Interval.Value) + (Interval.InMinutes ? " min" : " s");
}

// "5 min" is stored as 5, 0 and "30 s" as 0, 30. Text that doesn't parse leaves the record
// untouched.
void ApplyLoggerIntervalItem(TQ60Record &Logger_Config_ROM, const std::string &Item)
{
    if (Item == "off") {
        Logger_Config_ROM.SetU8(0, 255);
        Logger_Config_ROM.SetU8(1, 255);
        return;
    }
    const size_t blank = Item.find(' ');
    if (blank == std::string::npos || blank == 0)
        return;
    int v = 0;
    for (size_t i = 0; i < blank; ++i) {
        // Testing v before the multiplication keeps it at 2559 or less, so a long digit string
        // can't overflow.
        if (Item[i] < '0' || Item[i] > '9' || v > 255)
            return;
        v = v * 10 + (Item[i] - '0');
    }
    if (v > 255)
        return;
    const std::string unit = Item.substr(blank + 1);
    if (unit == "min") {
        Logger_Config_ROM.SetU8(0, static_cast<uint8_t>(v));
        Logger_Config_ROM.SetU8(1, 0);
    } else if (unit == "s") {
        Logger_Config_ROM.SetU8(0, 0);
        Logger_Config_ROM.SetU8(1, static_cast<uint8_t>(v));
    }
}

// The order matters: ProtocolChoice switches on the index.
const std::vector<std::string> &ProtocolItems()
{
    static const std::vector<std::string> items{"KELO Protocol", "CL Protocol", "IBIS Protocol", "J1708 Protocol",
                                                "IBIS-8N1"};
    return items;
}

TProtocolChoice ProtocolChoice(int Item, bool Expert, bool Params13, bool Bluetooth, int BluetoothBaud)
{
    TProtocolChoice c;
    // Both IBIS entries share startup value 2; only item 2 sets the 7E2 format here.
    c.Startup = static_cast<uint8_t>(Item == 4 ? 2 : Item);
    if (Item == 2) {
        c.DataBits = 7;
        c.Parity = 'E';
        c.StopBits = 2;
    }
    switch (Item) {
    case 0:
        c.BaudEnabled = Expert && !(Params13 && Bluetooth);
        c.FixedBaud = Bluetooth ? std::to_string(BluetoothBaud) : "38400";
        c.AddressTop = 239;
        break;
    case 1:
        c.FixedBaud = "38400";
        c.AddressTop = 16;
        break;
    case 3:
        c.FixedBaud = "9600";
        c.AddressTop = 3;
        break;
    default:   // 2 and 4: IBIS
        c.BaudEnabled = true;
        c.AddressTop = 63;
        break;
    }
    // With item 0 and no Bluetooth the bus mode stays selectable even where the baud rate is
    // locked.
    c.BusModeEnabled = c.BaudEnabled || (Item == 0 && !Bluetooth);
    return c;
}

// Stores only the format and startup bytes; byte 25 is left alone.
void ApplyProtocolChoice(TQ60Record &Params, const TProtocolChoice &Choice)
{
    Params.SetU8(22, Choice.DataBits);
    Params.SetU8(23, static_cast<uint8_t>(Choice.Parity));
    Params.SetU8(24, Choice.StopBits);
    Params.SetU8(26, Choice.Startup);
}

int FunctionAreaAddressTop(uint8_t StartupProtocol)
{
    return StartupProtocol == 3 ? 8 : StartupProtocol == 2 ? 63 : 254;
}

std::string SensorAddressItemText(int Address)
{
    char t[32];
    std::snprintf(t, sizeof t, "%d ($%02X)", Address, static_cast<unsigned>(Address) & 0xFF);
    return t;
}

// Bits 14 to 17 give the first number, the low 14 bits the second: 50386 becomes "03 01234".
std::string PhysicalSensorAddressText(uint32_t Address)
{
    char t[32];
    std::snprintf(t, sizeof t, "%.2d %.5d", static_cast<int>((Address >> 14) & 0x0F), static_cast<int>(Address & 0x3FFF));
    return t;
}

const std::vector<std::string> &ComSpeedItems()
{
    static const std::vector<std::string> items{"1200", "4800", "9600", "14400", "19200", "38400", "57600", "115200"};
    return items;
}
