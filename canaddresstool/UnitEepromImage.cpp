/*
 * Interprets and edits a sensor's EEPROM image in memory, with no state beyond a table of byte
 * names built once. Byte 1, the size code, decides how far the checksum runs and where it lies, so
 * the checksum functions all go through it. Changing image bytes does not refresh the checksum:
 * StoreImageChecksum has to run after the last edit. The text functions convert between the packed
 * 18-bit device number and its printed forms, and the predicates judge a read image before it is
 * used or repaired.
 */
#include "UnitEepromImage.h"

#include "UnitNorvCAN.h"

#include <cctype>
#include <cstdio>

namespace {

std::array<std::string, EepromImageSize> MakeFieldNames()
{
    // Every entry starts as "-", and the named ones then replace it. indexed(2, 4, ...) names
    // bytes 2 to 5, so byte 5 becomes "Config Version [3]".
    std::array<std::string, EepromImageSize> n;
    n.fill("-");
    auto indexed = [&](int from, int count, const std::string &name) {
        for (int i = 0; i < count; ++i)
            n[static_cast<size_t>(from + i)] = name + " [" + std::to_string(i) + "]";
    };
    n[0] = "EEPROM Type";
    n[1] = "EEPROM Size";
    indexed(2, 4, "Config Version");
    indexed(6, 8, "Software Name");
    indexed(14, 16, "Product Name");
    n[31] = "Master/Slave";
    indexed(32, 8, "Serial Number");
    n[40] = "Baud Rate Divisor";
    n[41] = "Logical Address";
    n[42] = "Height Range";
    indexed(48, 16, "Correction Params");
    n[64] = "Operation Mode";
    n[65] = "Table Flags";
    n[240] = "Sabotage Type";
    n[241] = "Sabotage 1 Value";
    n[242] = "Sabotage 2 Lower Value";
    n[243] = "Sabotage 2 Upper Value";
    indexed(510, 2, "Checksum C505");
    indexed(2046, 2, "Checksum ATMEL");
    return n;
}

std::string Format(const char *Pattern, unsigned A, unsigned B)
{
    // Callers whose pattern has a single conversion pass 0 as B, since printf ignores surplus
    // arguments. snprintf cuts a longer text to the buffer.
    char text[48];
    std::snprintf(text, sizeof text, Pattern, A, B);
    return text;
}

bool AllDigits(const std::string &Text, size_t From, size_t Count)
{
    // A position past the end counts as no digit, so a short text fails instead of being read
    // beyond its end.
    for (size_t i = From; i < From + Count; ++i)
        if (i >= Text.size() || !std::isdigit(static_cast<unsigned char>(Text[i])))
            return false;
    return true;
}

} // namespace

const std::array<std::string, EepromImageSize> &EepromFieldNames()
{
    static const std::array<std::string, EepromImageSize> names = MakeFieldNames();
    return names;
}

int ImageSizeOfCode(uint8_t SizeCode)
{
    switch (SizeCode) {
    // The largest code gives 16 x 128 = 2048, the array size, so offsets derived from a non-zero
    // result stay inside the image.
    case 1: case 2: case 4: case 16: return SizeCode * 128;
    default: return 0;
    }
}

int ChecksumOffset(uint8_t SizeCode)
{
    const int size = ImageSizeOfCode(SizeCode);
    return size == 0 ? -1 : size - 2;
}

uint16_t CalcImageChecksum(const TEepromImage &Image)
{
    const int size = ImageSizeOfCode(Image[1]);
    // 0xFFFF can also be a real checksum, when the sum wraps to 0. The store and check functions
    // therefore recognise a bad code by its offset of -1, not by this value.
    if (size == 0)
        return 0xFFFF;
    uint16_t sum = 0;
    // The sum leaves out the two checksum bytes, so storing the result does not change it. Code 1
    // sums bytes 0 to 125 modulo 65536; a sum of 0x1234 gives 0xEDCB, stored as CB ED.
    for (int i = 0; i <= size - 3; ++i)
        sum = static_cast<uint16_t>(sum + Image[static_cast<size_t>(i)]);
    return static_cast<uint16_t>(~sum);
}

bool StoreImageChecksum(TEepromImage &Image)
{
    const int at = ChecksumOffset(Image[1]);
    if (at < 0)
        return false;
    const uint16_t sum = CalcImageChecksum(Image);
    Image[static_cast<size_t>(at)] = static_cast<uint8_t>(sum);
    Image[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(sum >> 8);
    return true;
}

bool IsImageChecksumValid(const TEepromImage &Image)
{
    const int at = ChecksumOffset(Image[1]);
    if (at < 0)
        return false;
    const uint16_t stored = static_cast<uint16_t>(Image[static_cast<size_t>(at)] | Image[static_cast<size_t>(at) + 1] << 8);
    return stored == CalcImageChecksum(Image);
}

bool IsAtmel2KImage(const TEepromImage &Image) { return Image[0] == 2 && Image[1] == 16; }
// Only the first and fourth characters of the product name are compared.
bool IsRxyoProductName(const TEepromImage &Image) { return Image[14] == 'R' && Image[17] == 'o'; }
bool IsRxyoImage(const TEepromImage &Image) { return IsAtmel2KImage(Image) && IsRxyoProductName(Image); }

uint32_t DeviceNumberFromText(const std::string &Text)
{
    // The separator at index 2 is skipped and not checked. "08_00123" gives 8 << 14 | 123 =
    // 0x2007B. The year keeps four bits, so "24" packs to the same value as "08".
    auto digit = [&](size_t i) -> uint32_t { return i < Text.size() ? static_cast<uint32_t>(Text[i] - '0') & 0xFF : 0; };
    const uint32_t year = (digit(0) * 10 + digit(1)) & 0x0F;
    const uint32_t number = (digit(3) * 10000 + digit(4) * 1000 + digit(5) * 100 + digit(6) * 10 + digit(7)) & 0x3FFF;
    return year << 14 | number;
}

std::string DeviceNumberText(uint32_t DeviceNumber)
{
    return Format("%2.2u_%5.5u", (DeviceNumber >> 14) & 0x0F, DeviceNumber & 0x3FFF);
}

std::string AddressText(uint32_t Address)
{
    // Values up to 31 are logical addresses and print as plain numbers; anything above is taken as
    // a packed device number.
    if (Address <= 31)
        return Format("%u (0x%2.2X)", Address, Address);
    return "'" + DeviceNumberText(Address) + Format("' (0x%5.5X)", Address, 0);
}

std::string AddressTextHighYears(uint32_t Address)
{
    if (Address <= 31)
        return AddressText(Address);
    // The packed year is known only modulo 16; adding 16 shows 8 as 24. Numbers above 9999 print
    // with five digits.
    return "'" + Format("%2.2u %4.4u", ((Address >> 14) & 0x0F) + 16, Address & 0x3FFF) + Format("' (0x%2.2X)", Address, 0);
}

uint32_t AddressFromText(const std::string &Text)
{
    std::string part = Text;
    const size_t blank = Text.find(' ');
    if (blank != std::string::npos) {
        // Skips the blank and "(", then drops the final ")": in "5 (0x05)" the blank is at 1, so
        // four characters from index 3 give "0x05". The length test keeps the unsigned subtraction
        // from wrapping on a text that ends early.
        const size_t from = blank + 2;
        part = from + 1 <= Text.size() ? Text.substr(from, Text.size() - 1 - from) : std::string();
    }
    uint32_t value = 0;
    if (!HexTextToCanNodeId(part, value) || !IsCanAddress(value))
        return 0;
    return value;
}

uint16_t SwapBytes16(uint16_t Value) { return static_cast<uint16_t>((Value & 0xFF) << 8 | (Value >> 8 & 0xFF)); }

int BigEndianToSmallInt(uint16_t Value)
{
    const int v = SwapBytes16(Value);
    // Values from 32768 up are negative in two's complement. Image bytes FF FE are read as 0xFEFF,
    // swapped to 0xFFFE = 65534, and become -2.
    return v >= 32768 ? v - 65536 : v;
}

uint16_t SmallIntToBigEndian(int Value)
{
    // Value has to fit 16 bits, as the cast drops anything higher. -2 becomes 0xFFFE, then 0xFEFF.
    return SwapBytes16(static_cast<uint16_t>(Value < 0 ? Value + 65536 : Value));
}

int ImageSmallInt(const TEepromImage &Image, int Offset)
{
    const auto at = static_cast<size_t>(Offset);
    return BigEndianToSmallInt(static_cast<uint16_t>(Image[at] | Image[at + 1] << 8));
}

void SetImageSmallInt(TEepromImage &Image, int Offset, int Value)
{
    // The word is already swapped, so writing its low byte first puts the high byte of Value first
    // in the image.
    const uint16_t word = SmallIntToBigEndian(Value);
    Image[static_cast<size_t>(Offset)] = static_cast<uint8_t>(word);
    Image[static_cast<size_t>(Offset) + 1] = static_cast<uint8_t>(word >> 8);
}

std::string ImageText(const TEepromImage &Image, int Offset, int Count)
{
    std::string text;
    // A field that fills its whole width needs no zero byte; Count and the image end also stop the
    // loop.
    for (int i = Offset; i < Offset + Count && i < EepromImageSize; ++i) {
        const uint8_t c = Image[static_cast<size_t>(i)];
        if (c == 0)
            break;
        text += static_cast<char>(c);
    }
    return text;
}

std::string SoftwareName(const TEepromImage &Image) { return ImageText(Image, 6, 8); }
std::string ProductName(const TEepromImage &Image) { return ImageText(Image, 14, 16); }
std::string DeviceNumberField(const TEepromImage &Image) { return ImageText(Image, 32, 8); }
std::string ConfigVersion(const TEepromImage &Image) { return ImageText(Image, 2, 4); }
bool IsKnownConfigVersion(const TEepromImage &Image) { return ConfigVersion(Image) <= "2.01"; }

bool IsDeviceNumberTextValid(const std::string &Text)
{
    // The shape is checked first, so the std::stoi calls below see only digits and cannot throw.
    if (Text.size() != 8 || Text[2] != '_' || !AllDigits(Text, 0, 2) || !AllDigits(Text, 3, 5))
        return false;
    const int year = std::stoi(Text.substr(0, 2));
    const int number = std::stoi(Text.substr(3, 5));
    // These limits match the 4 and 14 bits of DeviceNumberFromText, so an accepted text packs
    // without loss. "00_00031" fails; "00_00032" and "01_00000" pass.
    return year <= 15 && number < 16384 && (year > 0 || number >= 32);
}

bool IsDeviceNumberTextValid(const TEepromImage &Image)
{
    // Takes all eight raw bytes rather than ImageText, so a zero byte within the field reaches the
    // check and fails it.
    return IsDeviceNumberTextValid(std::string(reinterpret_cast<const char *>(Image.data()) + 32, 8));
}

bool IsOldSoftware(const std::string &Name)
{
    if (Name.size() < 6)
        return false;
    std::string prefix = Name.substr(0, 6);
    for (char &c : prefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (prefix != "can_4d")
        return false;
    long number = 0;
    // The bound on number ends the loop long before a long run of digits could overflow.
    // "can_4d26" counts as old, "can_4d27" does not.
    for (size_t i = 6; i < Name.size() && std::isdigit(static_cast<unsigned char>(Name[i])) && number < 1000000; ++i)
        number = number * 10 + (Name[i] - '0');
    return number < 27;
}

void PrepareDefaultImage(TEepromImage &Image, bool KeepOffsets)
{
    Image[41] = 0;
    Image[42] = 0;
    // One character other than a digit or "_" replaces the whole number; the positions of the
    // characters are not examined here.
    for (int i = 32; i < 40; ++i)
        if (!std::isdigit(Image[static_cast<size_t>(i)]) && Image[static_cast<size_t>(i)] != '_') {
            const char *zero = "00_00000";
            for (int k = 0; k < 8; ++k)
                Image[static_cast<size_t>(32 + k)] = static_cast<uint8_t>(zero[k]);
            break;
        }
    Image[31] = 1;
    Image[40] = 0;
    if (IsOldSoftware(ImageText(Image, 6, 8))) {
        // Both bounds are inclusive. The ranges leave out the correction parameters, bytes 64 and
        // 65 and the four checksum positions, which are handled separately below.
        auto clear = [&](int from, int to) {
            for (int i = from; i <= to; ++i)
                Image[static_cast<size_t>(i)] = 0;
        };
        clear(30, 30);
        clear(43, 47);
        clear(66, 125);
        clear(128, 253);
        clear(256, 509);
        clear(512, 2045);
    }
    if (!KeepOffsets)
        for (int i = 48; i < 64; ++i)
            Image[static_cast<size_t>(i)] = 0;
    Image[64] = 0;
    Image[65] = 0;
    // Clears the checksum position of every size code, whichever one the image has. In a 2048-byte
    // image the lower three are ordinary bytes within the sum, so a new checksum can only be
    // stored after this.
    for (int at : {126, 254, 510, 2046}) {
        Image[static_cast<size_t>(at)] = 0;
        Image[static_cast<size_t>(at) + 1] = 0;
    }
}

std::array<int, 8> CorrectionValues(const TEepromImage &Image)
{
    std::array<int, 8> v{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            v[static_cast<size_t>(2 * r + c)] = ImageSmallInt(Image, 48 + 4 * r + 2 * c);
    return v;
}

bool CorrectionValuesPlausible(const std::array<int, 8> &V, bool Atmel)
{
    if (!Atmel) {
        for (int v : V)
            if (v > 0)
                return false;
        return true;
    }
    for (int r = 0; r < 4; ++r) {
        // Row 0 is compared with itself, so the non-zero test is what rejects an all-zero set
        // here, although the same set passes without ATMEL.
        if (V[static_cast<size_t>(2 * r)] == 0 || V[static_cast<size_t>(2 * r)] != V[0] || V[static_cast<size_t>(2 * r + 1)] > 0)
            return false;
    }
    return true;
}

bool CorrectionValuesComplete(const std::array<int, 8> &V, bool Atmel)
{
    if (!Atmel)
        return false;
    for (int v : V)
        if (v == 0)
            return false;
    return true;
}

std::string ImageFileBaseName(const TEepromImage &Image, const std::string &Date, const std::string &Time)
{
    std::string serial;
    // Other characters are dropped, not replaced: "08/00123" becomes "0800123". Date and Time are
    // appended unchecked.
    for (int i = 32; i < 40; ++i) {
        const char c = static_cast<char>(Image[static_cast<size_t>(i)]);
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '_')
            serial += c;
    }
    if (serial.empty())
        serial = "00_00000";
    return serial + " " + Date + Time;
}
