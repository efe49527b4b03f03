#pragma once
// A door sensor's configuration EEPROM as the CAN address tool holds it: a 2048-byte image
// (the largest EEPROM), the names of its bytes, its checksum, the device-number and address
// texts, and the checks and repairs applied to a read image. Plain functions without state;
// none raises.
//
//   byte 0 type (1 M950xx, 2 ATMEL)   1 size code (x 128 bytes)   2..5 config version
//   6..13 software name   14..29 product name   31 master/slave   32..39 device number text
//   40 speed code   41 logical address   42 height range   48..63 correction parameters
//   64 operation mode   65 table flags   checksum at size - 2 (low byte first)

#include <array>
#include <cstdint>
#include <string>

constexpr int EepromImageSize = 2048;
using TEepromImage = std::array<uint8_t, EepromImageSize>;

// One text per byte address, "-" for bytes without a name.
const std::array<std::string, EepromImageSize> &EepromFieldNames();

// The image size of a size code: 128, 256, 512 or 2048 for the codes 1, 2, 4 and 16; 0 for
// every other code, which has no checksum position.
int ImageSizeOfCode(uint8_t SizeCode);
// Where the checksum of a size code lies (126, 254, 510, 2046); -1 for other codes.
int ChecksumOffset(uint8_t SizeCode);

// The bitwise NOT of the 16-bit sum of bytes 0 .. size - 3, the size taken from byte 1.
// A size code that names no EEPROM (anything but 1, 2, 4, 16) gives 0xFFFF without summing,
// so that a damaged size byte never reads past the image.
uint16_t CalcImageChecksum(const TEepromImage &Image);
// Stores the checksum at the position of the size code; false (nothing stored) for a code
// without one.
bool StoreImageChecksum(TEepromImage &Image);
// The stored word at the position of the size code equals the checksum; false for other codes.
bool IsImageChecksumValid(const TEepromImage &Image);

bool IsAtmel2KImage(const TEepromImage &Image);
bool IsRxyoProductName(const TEepromImage &Image);
bool IsRxyoImage(const TEepromImage &Image);

// Year (first two characters, 4 bits) << 14 | number (characters 4..8, 14 bits). The
// characters are taken as digits without a check; a text shorter than 8 reads as zeros.
uint32_t DeviceNumberFromText(const std::string &Text);
// "%2.2d_%5.5d" of bits 14..17 and 0..13.
std::string DeviceNumberText(uint32_t DeviceNumber);
// 0..31: "5 (0x05)"; larger: "'08_00123' (0x2007B)".
std::string AddressText(uint32_t Address);
// Larger values as the second numbering range: "'24 0123' (0x2007B)".
std::string AddressTextHighYears(uint32_t Address);
// The logical address 1..31 a text names (an AddressText or a bare hex number), else 0.
uint32_t AddressFromText(const std::string &Text);

uint16_t SwapBytes16(uint16_t Value);
int BigEndianToSmallInt(uint16_t Value);
uint16_t SmallIntToBigEndian(int Value);
// The signed value at Offset, stored high byte first.
int ImageSmallInt(const TEepromImage &Image, int Offset);
void SetImageSmallInt(TEepromImage &Image, int Offset, int Value);

// Text fields of the image (Windows-1252 bytes, up to the first zero byte, as stored).
std::string ImageText(const TEepromImage &Image, int Offset, int Count);
std::string SoftwareName(const TEepromImage &Image);   // bytes 6..13
std::string ProductName(const TEepromImage &Image);    // bytes 14..29
constexpr size_t ProductNameSize = 16;
std::string DeviceNumberField(const TEepromImage &Image); // bytes 32..39
std::string ConfigVersion(const TEepromImage &Image);  // bytes 2..5
// Whether this tool knows the layout of the image's configuration data: version "2.01" or
// older (compared as text).
bool IsKnownConfigVersion(const TEepromImage &Image);

// Bytes 32..39 are two digits, "_", five digits, year at most 15, number below 16384, and
// the device number is not below 32: a sensor under a smaller number would answer on the
// node of some other sensor's logical address.
bool IsDeviceNumberTextValid(const TEepromImage &Image);
bool IsDeviceNumberTextValid(const std::string &Text);
// "can_4d" (any case) followed by a number below 27 (no digits count as 0).
bool IsOldSoftware(const std::string &SoftwareName);
// Turns an image with an invalid configuration into the default configuration.
void PrepareDefaultImage(TEepromImage &Image, bool KeepOffsets);

// The eight correction values (row r, column c at 48 + 4r + 2c) in the order (0,0), (0,1), ...
std::array<int, 8> CorrectionValues(const TEepromImage &Image);
// Emulation offsets as the bus scan judges them: with ATMEL the four column-0 values are
// non-zero and equal and the column-1 values 0 or negative; without, all 0 or negative.
bool CorrectionValuesPlausible(const std::array<int, 8> &Values, bool Atmel);
// Rxyo black-correction parameters: with ATMEL all eight non-zero; without, never.
bool CorrectionValuesComplete(const std::array<int, 8> &Values, bool Atmel);

// The base of an exported image's file name: the device-number characters reduced to
// digits and "_" (they come from the sensor and must not leave the export folder), then a
// blank, the date "yyyymmdd" and the time "hhnnss". A text left empty becomes "00_00000".
std::string ImageFileBaseName(const TEepromImage &Image, const std::string &Date, const std::string &Time);
