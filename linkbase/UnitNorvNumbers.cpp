/*
 * Converts between fixed-width integers, their text forms and version words, without shared state.
 * The hexadecimal writers build on one another from the byte upwards, so the width of each result
 * is fixed. The bounded readers go through NumberOrMinusOne and report failure by their result,
 * while StrToFloatDef returns the caller's default instead.
 */
#include "UnitNorvNumbers.h"

#include "SysUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace {

const char kHex[] = "0123456789ABCDEF";

// Decimal or "$"-hexadecimal value of Text, -1 when it is no number.
int64_t NumberOrMinusOne(const std::string &Text)
{
    // A text that really says -1 looks like a failure here, which is harmless because the callers
    // reject every negative number.
    return StrToIntDef(Text, -1);
}

} // namespace

std::string ByteToHex2(uint8_t B)
{
    // The braces make a string of two characters, so a leading zero stays: 0x0A gives "0A".
    return std::string{kHex[B >> 4], kHex[B & 0xF]};
}

std::string WordToHex4(uint16_t W)
{
    return ByteToHex2(static_cast<uint8_t>(W >> 8)) + ByteToHex2(static_cast<uint8_t>(W));
}

std::string DWordToHex8(uint32_t D)
{
    return WordToHex4(static_cast<uint16_t>(D >> 16)) + WordToHex4(static_cast<uint16_t>(D));
}

std::string ByteToDollarHex(uint8_t B)
{
    return "$" + ByteToHex2(B);
}

std::string DWordToDollarHex(uint32_t D)
{
    return "$" + DWordToHex8(D);
}

std::string DWordToLEBytes(uint32_t D)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // 0x12345678 becomes the bytes 78 56 34 12, whatever the byte order of the machine.
        s[static_cast<size_t>(i)] = static_cast<char>((D >> (8 * i)) & 0xFF);
    }
    return s;
}

bool StrToByteInRange(const std::string &Text, int Min, int Max, uint8_t &Value)
{
    const int64_t n = NumberOrMinusOne(Text);
    // The test for n < 0 catches unreadable text even when Min is negative, and the one against
    // 0xFF keeps the cast below from dropping bits when Max is larger than a byte.
    if (n < 0 || n < Min || n > Max || n > 0xFF) {
        return false;
    }
    Value = static_cast<uint8_t>(n);
    return true;
}

bool StrToWordInRange(const std::string &Text, int Min, int Max, uint16_t &Value)
{
    const int64_t n = NumberOrMinusOne(Text);
    if (n < 0 || n < Min || n > Max || n > 0xFFFF) {
        return false;
    }
    Value = static_cast<uint16_t>(n);
    return true;
}

bool HexStrToByteInRange(const std::string &Text, int Min, int Max, uint8_t &Value)
{
    // The prefix makes the shared reader take the digits as hexadecimal: "1F" is read as "$1F",
    // which is 31.
    return StrToByteInRange("$" + Text, Min, Max, Value);
}

bool HexStrToByte(const std::string &Text, uint8_t &Value)
{
    return HexStrToByteInRange(Text, 0, 255, Value);
}

bool HexDigitValue(char Ch, uint8_t &Value)
{
    if (Ch >= '0' && Ch <= '9') {
        Value = static_cast<uint8_t>(Ch - '0');
        return true;
    }
    if (Ch >= 'A' && Ch <= 'F') {
        Value = static_cast<uint8_t>(Ch - 'A' + 10);
        return true;
    }
    return false;
}

bool HexStrToDWord(const std::string &Text, uint32_t &Value)
{
    // Eight digits fill 32 bits exactly; a ninth would push the first one out of v.
    if (Text.empty() || Text.size() > 8) {
        return false;
    }
    uint32_t v = 0;
    // HexDigitValue knows upper case only, hence the conversion first.
    for (char c : UpperCase(Text)) {
        uint8_t d = 0;
        if (!HexDigitValue(c, d)) {
            return false;
        }
        v = (v << 4) | d;
    }
    Value = v;
    return true;
}

double StrToFloatDef(const std::string &Text, double Default)
{
    const std::string t = Trim(Text);
    if (t.empty()) {
        return Default;
    }
    // The C locale: '.' whatever the user's locale says.
    std::istringstream in(t);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    // The end must have been reached, so "1.5x" yields Default; the Trim above keeps trailing
    // blanks from failing this test.
    if (in.fail() || !in.eof() || !std::isfinite(v)) {
        return Default;
    }
    return v;
}

std::string VersionMinorText(uint16_t W)
{
    const std::string s = std::to_string(W >> 8);
    return s.size() < 2 ? "0" + s : s;
}

std::string VersionWordToText(uint16_t W)
{
    // 0x0501 has 1 in the low byte and 5 in the high byte, giving "1.05".
    return std::to_string(W & 0xFF) + "." + VersionMinorText(W);
}

int CompareVersionWords(uint16_t A, uint16_t B)
{
    // The low bytes decide first, so the words must not be compared as plain numbers: 0x0002
    // (2.00) is newer than 0x0901 (1.09).
    const int la = A & 0xFF, lb = B & 0xFF;
    if (la != lb) {
        return la < lb ? 0 : 2;
    }
    const int ha = A >> 8, hb = B >> 8;
    if (ha != hb) {
        return ha < hb ? 0 : 2;
    }
    return 1;
}

bool VersionAtLeast(uint16_t A, uint16_t B)
{
    const int c = CompareVersionWords(A, B);
    return c == 1 || c == 2;
}
