/*
 * Pins down the number and error-code helpers: hex text out, bounded number text in, version words
 * compared, error codes sorted and explained. The parsers report success as a bool and hand the
 * value back through a reference, so the cases look at both the result and what the variable holds
 * afterwards. Tables of cases cover the boundaries, and their failure messages carry the text or
 * code concerned. The tests share no state and can run in any order.
 */
#include "UnitNorvError.h"
#include "UnitNorvNumbers.h"

#include <gtest/gtest.h>

TEST(UnitNorvNumbers, HexTexts)
{
    EXPECT_EQ(ByteToHex2(0x0A), "0A");
    EXPECT_EQ(WordToHex4(0xBEEF), "BEEF");
    EXPECT_EQ(DWordToHex8(0x0012ABCD), "0012ABCD");
    EXPECT_EQ(ByteToDollarHex(0xFF), "$FF");
    EXPECT_EQ(DWordToDollarHex(1), "$00000001");
    // The lowest byte comes first: 0x04030201 becomes 01 02 03 04.
    EXPECT_EQ(DWordToLEBytes(0x04030201), std::string("\x01\x02\x03\x04", 4));
}

TEST(UnitNorvNumbers, BoundedNumbers)
{
    // Both limits belong to the range, so 20 passes for 10 to 20 and 0 passes for 0 to 0. A
    // leading $ marks hex: $1F is 31.
    struct Case { const char *text; int min, max; bool ok; int value; } cases[] = {
        {"12", 0, 255, true, 12},     {"$1F", 0, 255, true, 31}, {"300", 0, 255, false, 0},
        {"-1", 0, 255, false, 0},     {"abc", 0, 255, false, 0}, {"", 0, 255, false, 0},
        {"5", 10, 20, false, 0},      {"20", 10, 20, true, 20},  {"0", 0, 0, true, 0},
    };
    for (const auto &c : cases) {
        // 99 is no expected value in the table, so an untouched variable can be told from one that
        // was set to 0.
        uint8_t v = 99;
        EXPECT_EQ(StrToByteInRange(c.text, c.min, c.max, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;   // untouched on failure
    }
    uint16_t w = 7;
    EXPECT_TRUE(StrToWordInRange("65535", 0, 65535, w));
    EXPECT_EQ(w, 65535);
    // 65536 lies within the caller's limits but does not fit 16 bits, so the type's own range
    // counts too; w keeps 65535 instead of wrapping to 0.
    EXPECT_FALSE(StrToWordInRange("65536", 0, 70000, w));
    EXPECT_EQ(w, 65535);

    uint8_t b = 0;
    EXPECT_TRUE(HexStrToByte("fe", b));
    EXPECT_EQ(b, 0xFE);
    EXPECT_FALSE(HexStrToByte("100", b));
    // The text is read as hex without a prefix: "10" is 16, just above the limit of 15. Read as
    // decimal it would pass.
    EXPECT_FALSE(HexStrToByteInRange("10", 0, 15, b));
}

TEST(UnitNorvNumbers, HexDigitsAndDWords)
{
    uint8_t d = 0;
    EXPECT_TRUE(HexDigitValue('F', d));
    EXPECT_EQ(d, 15);
    // The single-digit helper takes upper case only, whereas HexStrToDWord below accepts "ffff".
    EXPECT_FALSE(HexDigitValue('a', d));
    EXPECT_FALSE(HexDigitValue('G', d));

    uint32_t v = 1;
    EXPECT_TRUE(HexStrToDWord("ffff", v));
    EXPECT_EQ(v, 0xFFFFu);
    EXPECT_TRUE(HexStrToDWord("DEADBEEF", v));
    EXPECT_EQ(v, 0xDEADBEEFu);
    v = 5;
    // Nine digits exceed 32 bits. The 5 set above must survive all three failures.
    EXPECT_FALSE(HexStrToDWord("123456789", v));
    EXPECT_FALSE(HexStrToDWord("", v));
    EXPECT_FALSE(HexStrToDWord("12G4", v));
    EXPECT_EQ(v, 5u);
}

TEST(UnitNorvNumbers, FloatDefault)
{
    EXPECT_DOUBLE_EQ(StrToFloatDef("2.5", 0), 2.5);
    EXPECT_DOUBLE_EQ(StrToFloatDef(" -1e3 ", 0), -1000);
    // One stray character rejects the whole text: the default 7 comes back, not the 2.5 in front
    // of it.
    EXPECT_DOUBLE_EQ(StrToFloatDef("2.5x", 7), 7);
    EXPECT_DOUBLE_EQ(StrToFloatDef("", 7), 7);
    EXPECT_DOUBLE_EQ(StrToFloatDef("nan", 7), 7);
}

TEST(UnitNorvNumbers, VersionWordsHaveTheMajorInTheLowByte)
{
    EXPECT_EQ(VersionWordToText(0x0501), "1.05");
    EXPECT_EQ(VersionWordToText(0x0A02), "2.10");
    EXPECT_EQ(VersionMinorText(0x6400), "100");
    // The result is 0 for older, 1 for equal and 2 for newer. 0x0501 is 1.05 and 0x0102 is 2.01,
    // so the first is older although its plain number is larger; comparing the words directly
    // would get this wrong.
    EXPECT_EQ(CompareVersionWords(0x0501, 0x0102), 0);
    EXPECT_EQ(CompareVersionWords(0x0601, 0x0501), 2);
    EXPECT_EQ(CompareVersionWords(0x0501, 0x0501), 1);
    EXPECT_EQ(CompareVersionWords(0x0102, 0xFF01), 2);
    EXPECT_TRUE(VersionAtLeast(0x0501, 0x0501));
    EXPECT_TRUE(VersionAtLeast(0x0002, 0x0501));
    EXPECT_FALSE(VersionAtLeast(0x0401, 0x0501));
}

TEST(UnitNorvError, ErrorRanges)
{
    // The cases sit on both sides of each edge: errors run from 0x9000 to 0xFFFF and from 0x10100
    // to 0x10103, with 0x10401 standing alone.
    struct Case { uint32_t code; bool error; } cases[] = {
        {0, false},       {1034, false},   {0x8FFF, false},  {0x9000, true},  {0x9400, true},
        {0xFFFF, true},   {0x10000, false}, {0x100FF, false}, {0x10100, true}, {0x10103, true},
        {0x10104, false}, {0x10400, false}, {0x10401, true},  {0x10402, false}, {0xFFFFFFFF, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsErrorCode(c.code), c.error) << std::hex << c.code;
    }
    EXPECT_EQ(ErrorCodeToHex(0x10401), "10401");
    EXPECT_EQ(ErrorCodeToHex(0), "0");
    EXPECT_EQ(ErrorCodeToHex(0xFFFFFFFF), "FFFFFFFF");
}

TEST(UnitNorvError, AKnownCodeIsShownWithWhatItMeans)
{
    // The text of the boxes stays; the meaning follows on a line of its own.
    EXPECT_EQ(ErrorOccuredText(5533), "Error 159D occured.\n\rThe file holds data outside the address ranges that "
                                      "this kind of file may fill.");
    EXPECT_EQ(ErrorOccuredText(1034, "\r\n"), "Error 40A occured.\r\nThe analyzer did not answer in time.");
    // A request the analyzer did not acknowledge (a refused erase or write of an update).
    EXPECT_EQ(ErrorOccuredText(1033), "Error 409 occured.\n\rThe analyzer did not acknowledge the request in time, or "
                                      "refused it.");
    // A code without a known meaning keeps the bare text.
    EXPECT_EQ(ErrorOccuredText(0x10304), "Error 10304 occured.");
    // The codes of the serial port layer say what they stand for (Q60Desk's measuring boxes).
    EXPECT_EQ(ErrorCodeMeaning(0x10303),
              "No current analyzer: the port has no analyzer whose configuration, with a readable signature date, "
              "was read.");
    EXPECT_EQ(ErrorCodeMeaning(0x10401), "The port cannot be opened.");
    EXPECT_EQ(ErrorCodeMeaning(0), "");
    // Every code of the Intel HEX reader has its meaning.
    for (uint32_t c : {5512u, 5513u, 5514u, 5515u, 5516u, 5517u, 5518u, 5520u, 5530u, 5531u, 5532u, 5533u, 5534u,
                       5535u})
        EXPECT_FALSE(ErrorCodeMeaning(c).empty()) << c;
}
