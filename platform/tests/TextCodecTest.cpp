/*
 * Checks conversion between Windows-1252, UTF-8 and UTF-16 with escaped byte strings, so the
 * source file's own encoding cannot affect the results. Damaged or unmappable input must yield a
 * replacement character.
 */
#include "TextCodec.h"

#include <gtest/gtest.h>

using namespace TextCodec;

TEST(TextCodec, Win1252RoundTripsEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = Win1252ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    // Starts true to prove that a lossless conversion clears the flag.
    bool lossy = true;
    EXPECT_EQ(Utf8ToWin1252(utf8, &lossy), all);
    EXPECT_FALSE(lossy);
}

TEST(TextCodec, KnownCharacters)
{
    struct Case { const char *win; const char *utf8; } cases[] = {
        {"\xA9", "\xC2\xA9"},          // copyright sign of the file headers
        {"\x80", "\xE2\x82\xAC"},      // euro
        {"\xE4\xF6\xFC\xDF", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
        {"abc", "abc"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Win1252ToUtf8(c.win), c.utf8);
        EXPECT_EQ(Utf8ToWin1252(c.utf8), c.win);
    }
}

TEST(TextCodec, UnmappableBecomesQuestionMark)
{
    bool lossy = false;
    // The three bytes of one character become a single question mark.
    EXPECT_EQ(Utf8ToWin1252("a\xE2\x98\x83z", &lossy), "a?z"); // snowman
    EXPECT_TRUE(lossy);
}

TEST(TextCodec, ExternalBytesAreDetected)
{
    // A file saved on Windows (1252) and the same file edited on Linux (UTF-8).
    EXPECT_EQ(ExternalToUtf8("T\xFCr"), "T\xC3\xBCr");
    EXPECT_EQ(ExternalToUtf8("T\xC3\xBCr"), "T\xC3\xBCr");
    EXPECT_EQ(ExternalToUtf8("\xEF\xBB\xBFplain"), "plain");
    EXPECT_EQ(ExternalToUtf8("plain"), "plain");
    // The mark is dropped, but a lone FC is not valid UTF-8, so the rest is still read as 1252.
    EXPECT_EQ(ExternalToUtf8("\xEF\xBB\xBFT\xFCr"), "T\xC3\xBCr");
}

TEST(TextCodec, Utf16SurrogatesAndDamage)
{
    const std::string clef = "\xF0\x9D\x84\x9E";
    const std::u16string u = Utf8ToUtf16(clef);
    // U+1D11E lies above U+FFFF and needs two units.
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(u), clef);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16("\xC3"), std::u16string(1, char16_t(0xFFFD)));
    // Counts characters, not bytes: three UTF-8 bytes make two.
    EXPECT_EQ(Win1252Length("\xC3\xA4x"), 2u);
}
