#pragma once
// Hexadecimal, bounded number and version-word conversions. A version word
// holds the major version in its LOW byte and the minor in its high byte
// (0x0501 is version 1.05).

#include <cstdint>
#include <string>

std::string ByteToHex2(uint8_t B);
std::string WordToHex4(uint16_t W);
std::string DWordToHex8(uint32_t D);
std::string ByteToDollarHex(uint8_t B);
std::string DWordToDollarHex(uint32_t D);
// The four bytes of D, least significant first, as a 4-byte string.
std::string DWordToLEBytes(uint32_t D);

// Text as a decimal (or "$"-hexadecimal) number within Min..Max; Value is
// written only when the result is true.
bool StrToByteInRange(const std::string &Text, int Min, int Max, uint8_t &Value);
bool StrToWordInRange(const std::string &Text, int Min, int Max, uint16_t &Value);
bool HexStrToByteInRange(const std::string &Text, int Min, int Max, uint8_t &Value);
bool HexStrToByte(const std::string &Text, uint8_t &Value);
// '0'..'9' and 'A'..'F' only (lower case is false).
bool HexDigitValue(char Ch, uint8_t &Value);
// 1 to 8 hexadecimal digits of either case; Value written only on success.
bool HexStrToDWord(const std::string &Text, uint32_t &Value);
// '.' is the decimal separator; blanks around the number are allowed.
double StrToFloatDef(const std::string &Text, double Default);

std::string VersionMinorText(uint16_t W);
std::string VersionWordToText(uint16_t W);
// 0 when A is older than B, 1 when equal, 2 when newer.
int CompareVersionWords(uint16_t A, uint16_t B);
bool VersionAtLeast(uint16_t A, uint16_t B);
