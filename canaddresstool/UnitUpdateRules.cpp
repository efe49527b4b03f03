/*
 * Calculations behind the sensor update dialogs: they turn codes into text, pick the rows that
 * need a new address, check and fill the offset words of an EEPROM image, and convert progress
 * into segments and hints. The functions share no state and work on their arguments alone. Those
 * that change an image store its checksum as their last step, so the image is consistent again
 * when they return.
 */
#include "UnitUpdateRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string MasterSlaveText(uint8_t Value)
{
    return Value == 1 ? "Master" : Value == 2 ? "Slave" : "?";
}

std::string CanSpeedText(uint8_t Code)
{
    static const char *const texts[4] = {"1 MBit/s", "500 kBit/s", "250 kBit/s", "125 kBit/s"};
    return Code < 4 ? texts[Code] : "???";
}

uint8_t SpeedCodeOf(int KBitPerSecond) { return KBitPerSecond == 500 ? 1 : 0; }

void SetImageByte(TEepromImage &Image, int Offset, uint8_t Value)
{
    Image[static_cast<size_t>(Offset)] = Value;
    StoreImageChecksum(Image);
}

std::optional<std::vector<std::pair<int, uint8_t>>> DistinctAddressPlan(const std::vector<uint8_t> &Addresses)
{
    // The extremes start reversed: an empty list leaves smallest at 255, fails the test below and
    // gives an empty plan, not nullopt.
    uint8_t smallest = 255, largest = 0;
    bool distinct = true;
    for (size_t i = 0; i < Addresses.size() && distinct; ++i) {
        smallest = std::min(smallest, Addresses[i]);
        largest = std::max(largest, Addresses[i]);
        for (size_t j = i + 1; j < Addresses.size(); ++j)
            if (Addresses[j] == Addresses[i]) {
                distinct = false;
                break;
            }
    }
    // With n distinct addresses, smallest 1 and largest n mean that each of 1..n occurs once. So
    // 3, 1, 2 needs no plan, while 1, 1, 3 gives the single pair (1, 2): row index 1 gets address
    // 2.
    if (distinct && smallest == 1 && largest == Addresses.size())
        return std::nullopt;
    std::vector<std::pair<int, uint8_t>> plan;
    for (size_t i = 0; i < Addresses.size(); ++i) {
        const size_t position = i + 1;
        if (position <= 31 && Addresses[i] != position)
            plan.emplace_back(static_cast<int>(i), static_cast<uint8_t>(position));
    }
    return plan;
}

std::vector<int> LogicalAddressRows(const std::vector<std::pair<uint8_t, uint8_t>> &Present,
                                    const std::vector<std::pair<uint8_t, uint8_t>> &Targets)
{
    std::vector<int> rows;
    for (size_t i = 0; i < Present.size() && i < Targets.size(); ++i)
        if (Present[i] != Targets[i])
            rows.push_back(static_cast<int>(i));
    return rows;
}

namespace {
uint16_t Word(const TEepromImage &Image, int Offset)
{
    // Low byte first: the bytes 0x1B, 0x00 read as 27.
    return static_cast<uint16_t>(Image[static_cast<size_t>(Offset)] | Image[static_cast<size_t>(Offset) + 1] << 8);
}
} // namespace

bool HasValidOffsets(const TEepromImage &Image)
{
    const uint16_t first = Word(Image, 48);
    // Row 0 is compared with itself, so for it only the zero tests count; the other rows must then
    // repeat its value.
    for (int r = 0; r < 4; ++r)
        if (Word(Image, 48 + 4 * r) == 0 || Word(Image, 48 + 4 * r) != first || Word(Image, 50 + 4 * r) != 0)
            return false;
    return true;
}

std::string OffsetsText(const TEepromImage &Image)
{
    std::string t;
    for (int v : CorrectionValues(Image))
        t += (t.empty() ? "" : ",") + std::to_string(v);
    return t;
}

std::pair<bool, std::string> EmulationOffsetsPlausible(const TSensorEntry &Entry)
{
    return {CorrectionValuesPlausible(CorrectionValues(Entry.WorkImage), Entry.Atmel != 0), OffsetsText(Entry.WorkImage)};
}

std::pair<bool, std::string> CorrectionParamsComplete(const TSensorEntry &Entry)
{
    return {CorrectionParamsCompleteValues(CorrectionValues(Entry.WorkImage), Entry.Atmel != 0),
            OffsetsText(Entry.WorkImage)};
}

bool CorrectionParamsCompleteValues(const std::array<int, 8> &Values, bool Atmel)
{
    return CorrectionValuesComplete(Values, Atmel);
}

void FillInOffsets(TEepromImage &Image, int Standard)
{
    for (int r = 0; r < 4; ++r) {
        SetImageSmallInt(Image, 48 + 4 * r, Standard);
        SetImageSmallInt(Image, 50 + 4 * r, 0);
    }
    StoreImageChecksum(Image);
}

int FilledSegments(int Position, int Segments, int Maximum, bool Truncate)
{
    if (Maximum <= 0 || Segments <= 0)
        return 0;
    // Widened to long long so that the product with Segments below does not overflow an int.
    const long long p = std::clamp(Position, 0, Maximum);
    if (Truncate)
        return static_cast<int>(p * Segments / Maximum);
    // Position 3 of 4 with 10 segments is 7.5: rounded to 8 here, cut to 7 by the branch above.
    return static_cast<int>(std::nearbyint(static_cast<double>(p) * Segments / Maximum));
}

std::string UpdateRowHint(int Status, int Position, int Maximum, const std::string &Error)
{
    switch (Status) {
    case 1: {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f", Maximum > 0 ? Position * 100.0 / Maximum : 0.0);
        return std::string("The update procedure is in progress... (currently at ") + b + " %)";
    }
    case 2: return "The update procedure has been successfully finished.";
    case 3: return "The update procedure has been aborted due to an error:\n\r" + Error;
    default: return "";
    }
}
