/*
 * Replaces the values of an analyzer's installation stream with fixed resting or covered ones and
 * takes the control commands that switch between them. Each analyzer gets one CoverState, shared
 * by the command handler, which writes it, and the stream's value source, which reads it through
 * ValueOf. ValueOf turns a stream index into a sensor by walking the configuration in the
 * analyzer's memory, so no part of the configuration is cached here. BusSensorProduct stands
 * apart: it finds the product data of a configured sensor by its bus address.
 */
#include "SimCover.h"

#include "SimControl.h"
#include "SimLink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Where the configuration block keeps what the stream order depends on.
constexpr uint32_t kAreaCount = 0x403C;
constexpr uint32_t kAreaEntries = 0x4100;
constexpr uint32_t kAreaEntrySize = 24;
constexpr uint32_t kSensorAreas = 8;   // three (area index, position) pairs in a sensor entry
constexpr uint32_t kSensorCount = 0x403D;
constexpr uint32_t kSensorEntries = 0x4300;
constexpr uint32_t kSensorEntrySize = 14;
constexpr uint32_t kCycleTable = 0x4500;
constexpr uint32_t kCycleEntrySize = 8;
constexpr int kCycleEntries = 256;
constexpr uint32_t kTypeSection = 0x5000;
constexpr uint32_t kTypeEntrySize = 32;
constexpr int kTypeNameSize = 16;
constexpr int kMaxSensors = 16;

// Indexed by the configuration's sensor number 1..16, so slot 0 stays unused. A covered sensor
// without a value gets the default of its type in ValueOf.
struct CoverState {
    std::array<bool, kMaxSensors + 1> covered{};
    std::array<std::optional<uint16_t>, kMaxSensors + 1> value{};
};

// Follows the sensor's type byte to a 32-byte type entry, type 2 for instance to 0x5020, and
// compares the start of the name there. A type outside 1..6 or an entry beyond the memory counts
// as no distance sensor.
bool IsDistanceSensor(const Analyzer &a, int sensor)
{
    const auto &m = a.Memory();
    const uint32_t entry = kSensorEntries + kSensorEntrySize * uint32_t(sensor - 1);
    if (entry >= m.size())
        return false;
    const uint8_t type = m[entry];
    if (type < 1 || type > 6)
        return false;
    const uint32_t at = kTypeSection + kTypeEntrySize * uint32_t(type - 1);
    std::string name;
    for (int i = 0; i < kTypeNameSize && at + uint32_t(i) < m.size() && m[at + uint32_t(i)] != 0; ++i)
        name += char(m[at + uint32_t(i)]);
    return name.rfind("RNGE7", 0) == 0 || name.rfind("Distance Sensor", 0) == 0;
}

// The index (1..16) of the area whose address is Key, 0 for none.
int AreaOfKey(const std::vector<uint8_t> &m, uint8_t Key)
{
    const int areas = std::min<int>(m[kAreaCount], kMaxSensors);
    for (int i = 0; i < areas; ++i)
        if (m[kAreaEntries + kAreaEntrySize * uint32_t(i)] == Key)
            return i + 1;
    return 0;
}

bool SensorInArea(const std::vector<uint8_t> &m, int Sensor, int Area)
{
    const uint32_t entry = kSensorEntries + kSensorEntrySize * uint32_t(Sensor - 1) + kSensorAreas;
    for (uint32_t k = 0; k < 3; ++k)
        if (m[entry + 2 * k] == Area)
            return true;
    return false;
}

// The sensor (1..16) of each value of the stream, read from the element list of the
// configuration now in flash: over all areas (Key 255), or over the elements of the
// area whose address is Key.
std::vector<int> StreamSensors(const Analyzer &a, uint8_t Key)
{
    std::vector<int> out;
    const auto &m = a.Memory();
    // The table ends at 0x4500 + 8 * 256 = 0x4D00, above the area and sensor tables, so this one
    // check also covers the unchecked reads below, in AreaOfKey and in SensorInArea.
    if (kCycleTable + kCycleEntrySize * kCycleEntries > m.size())
        return out;
    const int sensors = std::min<int>(m[kSensorCount], kMaxSensors);
    const int area = Key == 255 ? 0 : AreaOfKey(m, Key);
    if (Key != 255 && area == 0)
        return out;
    for (int c = 0; c < kCycleEntries; ++c) {
        const int s = m[kCycleTable + kCycleEntrySize * uint32_t(c) + 1];
        // Elements without a configured sensor, or with one outside the area, are skipped and take
        // no stream position: sensors 2, 0, 1 in the table give the list 2, 1, so index 1 belongs
        // to sensor 1.
        if (s >= 1 && s <= sensors && (area == 0 || SensorInArea(m, s, area)))
            out.push_back(s);
    }
    return out;
}

std::optional<uint16_t> ValueOf(const Analyzer &a, const CoverState &state, int index)
{
    // Reading the element list for every value keeps up with a configuration that a
    // program writes while the stream runs; the list is a few hundred bytes.
    const std::vector<int> sensors = StreamSensors(a, a.StreamKey());
    // An index beyond the list has no value here; when the key matches no area the list is empty
    // and this holds for every index.
    if (index < 0 || size_t(index) >= sensors.size())
        return std::nullopt;
    const int s = sensors[size_t(index)];
    const bool distance = IsDistanceSensor(a, s);
    if (!state.covered[size_t(s)])
        return uint16_t(distance ? 200 : 500);
    // Tests whether a value was set, not whether it is nonzero: COVER with 0 sends 0.
    if (state.value[size_t(s)])
        return state.value[size_t(s)];
    return uint16_t(distance ? 40 : 4000);
}

bool ParseNumber(const std::string &text, long lo, long hi, long &v)
{
    // At most nine digits keep std::stol from overflowing even a 32-bit long; signs fail the digit
    // test.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    v = std::stol(text);
    return v >= lo && v <= hi;
}

} // namespace

// Matches the four-byte address in the sensor entry, low byte first, against the nodes of the
// analyzer's sensors; sensor 2 has it at 0x4300 + 14 + 2 = 0x4310. An index outside the configured
// count, or an address no sensor has, gives nullopt.
std::optional<ProductInfo> BusSensorProduct(const Analyzer &a, int Index)
{
    const auto &m = a.Memory();
    if (Index < 1 || Index > std::min<int>(m.size() > kSensorCount ? m[kSensorCount] : 0, kMaxSensors))
        return std::nullopt;
    const uint32_t at = kSensorEntries + kSensorEntrySize * uint32_t(Index - 1) + 2;
    if (at + 4 > m.size())
        return std::nullopt;
    const uint32_t address = uint32_t(m[at]) | uint32_t(m[at + 1]) << 8 | uint32_t(m[at + 2]) << 16 |
                             uint32_t(m[at + 3]) << 24;
    for (const CanSensor &s : a.Sensors())
        if (s.Node() == address) {
            ProductInfo pi;
            pi.name = s.Setting().product;
            pi.firmware1 = DevNoText(s.Setting().devNo);
            pi.firmware2 = s.Setting().firmware;
            return pi;
        }
    return std::nullopt;
}

void AddCoverCommands(Control &control, Link &link)
{
    auto states = std::make_shared<std::vector<std::pair<Analyzer *, std::shared_ptr<CoverState>>>>();
    // Finds or creates the state of an analyzer. Creating it also sets the value source, once per
    // analyzer; the source shares ownership of the state, so commands and stream work on the same
    // object.
    const auto stateOf = [states](Analyzer *a) {
        for (auto &e : *states)
            if (e.first == a)
                return e.second;
        auto st = std::make_shared<CoverState>();
        states->emplace_back(a, st);
        a->SetStreamValueSource([a, st](int index) { return ValueOf(*a, *st, index); });
        return st;
    };
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    // Only analyzers already added to Link are found here.
    for (int address = 0; address <= 255; ++address)
        if (Analyzer *a = link.FindAnalyzer(uint8_t(address)); a && a->RestingFromStart())
            stateOf(a);
    control.AddExtension([&link, stateOf](const std::string &line) -> std::optional<std::string> {
        std::istringstream in(line);
        std::string cmd, addrText, sensorText, valueText, extra;
        in >> cmd;
        if (cmd != "COVER" && cmd != "UNCOVER" && cmd != "COVERED")
            return std::nullopt;
        in >> addrText >> sensorText >> valueText >> extra;
        long addr = 0;
        if (!ParseNumber(addrText, 0, 255, addr))
            return std::string("ERR usage: ") + cmd + " <addr>" + (cmd == "COVERED" ? "" : " <sensor>");
        Analyzer *a = link.FindAnalyzer(uint8_t(addr));
        if (!a)
            return std::string("ERR no analyzer at ") + addrText;
        auto st = stateOf(a);
        if (cmd == "COVERED") {
            std::string list;
            for (int s = 1; s <= kMaxSensors; ++s)
                if (st->covered[size_t(s)])
                    list += (list.empty() ? "" : ",") + std::to_string(s);
            return "OK " + (list.empty() ? std::string("-") : list);
        }
        if (!extra.empty())
            return std::string("ERR too many arguments");
        if (cmd == "UNCOVER" && sensorText == "*" && valueText.empty()) {
            st->covered.fill(false);
            return std::string("OK");
        }
        long sensor = 0;
        if (!ParseNumber(sensorText, 1, kMaxSensors, sensor))
            return std::string("ERR sensor is 1..16");
        if (cmd == "UNCOVER") {
            if (!valueText.empty())
                return std::string("ERR too many arguments");
            st->covered[size_t(sensor)] = false;
            return std::string("OK");
        }
        long value = 0;
        if (!valueText.empty() && !ParseNumber(valueText, 0, 4095, value))
            return std::string("ERR value is 0..4095");
        st->covered[size_t(sensor)] = true;
        // Without a value an earlier one is cleared, so the sensor goes back to its type's
        // default.
        st->value[size_t(sensor)] = valueText.empty() ? std::nullopt : std::optional<uint16_t>(uint16_t(value));
        return std::string("OK");
    });
}

} // namespace sim
