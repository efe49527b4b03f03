/*
 * Fixes how the string helpers behave at their edges: counts past the end or below zero, texts
 * already wide enough, empty input and adjoining separators. Cutting, padding and trimming return
 * their result, whereas the splitters and the duplicate search work on a list that the caller
 * owns.
 */
#include "UnitNorvStrings.h"

#include <gtest/gtest.h>

TEST(UnitNorvStrings, CutAndPad)
{
    EXPECT_EQ(StrLeft("abcdef", 3), "abc");
    EXPECT_EQ(StrLeft("ab", 5), "ab");
    EXPECT_EQ(StrLeft("ab", -1), "");
    // Positions count from 1, so 3 starts at "c"; 0 gives the whole text.
    EXPECT_EQ(StrFrom("abcdef", 3), "cdef");
    EXPECT_EQ(StrFrom("abc", 4), "");
    EXPECT_EQ(StrFrom("abc", 0), "abc");
    EXPECT_EQ(StrRight("abcdef", 2), "ef");
    EXPECT_EQ(StrRight("ab", 9), "ab");

    EXPECT_EQ(PadRightBlanks("ab", 4), "ab  ");
    EXPECT_EQ(PadRightBlanks("abcde", 4), "abcde");
    // The explicit length keeps the two NULs; without it the expected text would end after "ab".
    EXPECT_EQ(PadRightNul("ab", 4), std::string("ab\0\0", 4));
    EXPECT_EQ(PadLeftZeros("7", 3), "007");
    EXPECT_EQ(PadLeftBlanks("abc", 3), "abc");
    EXPECT_EQ(PadLeftWithChar("x", '*', 0), "x");
}

TEST(UnitNorvStrings, Trimming)
{
    EXPECT_EQ(TrimLeftChar("00120", '0'), "120");
    EXPECT_EQ(TrimRightChar("00120", '0'), "0012");
    EXPECT_EQ(TrimRightChar("000", '0'), "");
    const TCharSet set = CharSetOf(" \t\r\n");
    EXPECT_EQ(TrimLeftCharSet("\t a b \r\n", set), "a b \r\n");
    EXPECT_EQ(TrimRightCharSet("\t a b \r\n", set), "\t a b");
    EXPECT_EQ(TrimCharSet("\t a b \r\n", set), "a b");
    EXPECT_EQ(TrimCharSet(" \t ", set), "");
    // Bytes above 127 are members like any other.
    EXPECT_EQ(TrimCharSet("\xFF" "a\xFF", CharSetOf("\xFF")), "a");
}

TEST(UnitNorvStrings, PlainAscii)
{
    // A plain text is not empty and keeps to bytes 0x15 to 0x7F. The last case hides a bad byte at
    // position 300, so a check of the beginning alone would fail.
    struct Case { std::string text; bool plain; } cases[] = {
        {"", false}, {"COM1 9600", true}, {"a\tb", false}, {"\x15", true}, {"\x14", false},
        {"\x7F", true}, {"caf\xC3\xA9", false}, {std::string(300, 'x'), true},
        {std::string(299, 'x') + "\x01", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsPlainAsciiText(c.text), c.plain) << c.text.size();
    }
}

TEST(UnitNorvStrings, RemoveFileExtCutsAtFirstOccurrence)
{
    // The extension is taken from the end, but the cut falls where that text first occurs: ".txt"
    // is found right after "x".
    EXPECT_EQ(RemoveFileExt("x.txt.txt"), "x");
    EXPECT_EQ(RemoveFileExt("report.csv"), "report");
    EXPECT_EQ(RemoveFileExt("noext"), "noext");
    EXPECT_EQ(RemoveFileExt("/a.b/file.log"), "/a.b/file");
}

TEST(UnitNorvStrings, FindFirstDuplicate)
{
    TNorvStringList empty;
    std::string entry = "x";
    EXPECT_TRUE(FindFirstDuplicate(empty, entry));
    EXPECT_EQ(entry, "");

    TNorvStringList unique;
    for (const char *s : {"COM3", "COM1", "COM2"}) {
        unique.Add(s);
    }
    EXPECT_TRUE(FindFirstDuplicate(unique, entry));
    EXPECT_EQ(entry, "COM3");        // the last entry of the sorted list
    EXPECT_TRUE(unique.Sorted());

    TNorvStringList dup;
    for (const char *s : {"b", "c", "a", "c", "b"}) {
        dup.Add(s);
    }
    // False means a duplicate was found. Sorted, the list is a, b, b, c, c, so "b" is reported
    // although "c" repeats first in the order of adding.
    EXPECT_FALSE(FindFirstDuplicate(dup, entry));
    EXPECT_EQ(entry, "b");
    EXPECT_EQ(dup.Count(), 5);       // duplicates kept
}

TEST(UnitNorvStrings, SplitString)
{
    TStringList list;
    SplitString("a, b,,c ", ",", false, &list);
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[1], " b");
    EXPECT_EQ(list[2], "");
    EXPECT_EQ(list[3], "c ");

    // The list is reused: four entries again, not eight, show that a split replaces what it held.
    SplitStringTrimmed("a, b,,c ", ",", &list);
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list[1], "b");
    EXPECT_EQ(list[3], "c");

    // The number of entries is the number of separators plus one, so an empty text still yields
    // one empty entry.
    SplitString("", ";", false, &list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], "");

    SplitString("x;", ";", false, &list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], "");

    SplitString("1<->2<->3", "<->", false, &list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[2], "3");

    SplitString("a;b", ";", false, nullptr);   // nothing happens
    EXPECT_EQ(CountChar("a;b;;c", ';'), 3);
}
