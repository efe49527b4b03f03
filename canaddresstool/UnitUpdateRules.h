#pragma once
// The rules of the sensor update dialogs that need no window: which rows a run takes,
// the new values it writes, the emulation-offset checks, and how a row's progress,
// status and hint look.

#include "UnitEepromImage.h"
#include "UnitSensorEeprom.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// "Master" for 1, "Slave" for 2, "?" otherwise.
std::string MasterSlaveText(uint8_t Value);
// "1 MBit/s", "500 kBit/s", "250 kBit/s", "125 kBit/s" for the codes 0..3, "???" otherwise.
std::string CanSpeedText(uint8_t Code);
// The speed code of a bus speed button: 1 for 500 kbit/s, 0 otherwise.
uint8_t SpeedCodeOf(int KBitPerSecond);
// Stores Value at Offset of the working image and the checksum at the place of its size code.
void SetImageByte(TEepromImage &Image, int Offset, uint8_t Value);

// Distinct addresses: nothing (std::nullopt) when the addresses (image byte 41 in list
// order) are distinct, the smallest is 1 and the largest the number of rows; otherwise
// the rows whose address differs from their position (1 for the first row), with that
// position. Positions above 31 are no logical address: their rows are left out.
std::optional<std::vector<std::pair<int, uint8_t>>> DistinctAddressPlan(const std::vector<uint8_t> &Addresses);

// Logical addresses: the rows whose target address differs from byte 41 or whose target
// master/slave code differs from byte 31.
std::vector<int> LogicalAddressRows(const std::vector<std::pair<uint8_t, uint8_t>> &Present,
                                    const std::vector<std::pair<uint8_t, uint8_t>> &Targets);

// Emulation offsets, value (r, c) at 48 + 4r + 2c.
// The four column-0 words are non-zero and equal and the four column-1 words are zero.
bool HasValidOffsets(const TEepromImage &Image);
// The eight values as text: "27,0,27,0,27,0,27,0".
std::string OffsetsText(const TEepromImage &Image);
// With the ATMEL flag: the column-0 values non-zero and equal, the column-1 values 0 or
// negative; without: all eight 0 or negative. Text: the eight values.
std::pair<bool, std::string> EmulationOffsetsPlausible(const TSensorEntry &Entry);
// With the ATMEL flag all eight values non-zero; without, never.
std::pair<bool, std::string> CorrectionParamsComplete(const TSensorEntry &Entry);
bool CorrectionParamsCompleteValues(const std::array<int, 8> &Values, bool Atmel);
// Column 0 of every row := Standard, column 1 := 0, and the checksum.
void FillInOffsets(TEepromImage &Image, int Standard);

// Progress column: filled segments of Segments for Position of Maximum; truncated
// (microcontroller dialog) or rounded to the nearest, a half to the even neighbour.
int FilledSegments(int Position, int Segments, int Maximum, bool Truncate);
// The row's hint: none for status 0, else the text of its status.
std::string UpdateRowHint(int Status, int Position, int Maximum, const std::string &Error);
