/*
 * Checks a string list in memory, as a sorted list with duplicate rules and as name=value lines,
 * then its round trip through a text file.
 */
#include "Classes.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

TEST(TStringList, SortedListsAndDuplicates)
{
    TStringList l;
    l.SetSorted(true);
    l.Add("COM3");
    l.Add("com1");
    EXPECT_EQ(l.Add("COM1"), 0); // ignored duplicate: index of the existing line
    EXPECT_EQ(l.Count(), 2);
    EXPECT_EQ(l[0], "com1");
    l.SetDuplicates(dupAccept);
    l.Add("COM1");
    EXPECT_EQ(l.Count(), 3);
    l.SetDuplicates(dupError);
    EXPECT_THROW(l.Add("COM3"), EStringListError);
    // The line is no duplicate here: a sorted list refuses any insert at a chosen position.
    EXPECT_THROW(l.Insert(0, "x"), EStringListError);
    int idx = -1;
    EXPECT_FALSE(l.Find("COM2", idx));
    // A failed search still sets idx to where the line would go: after com1 and COM1, before COM3.
    EXPECT_EQ(idx, 2);
    EXPECT_THROW(l.Get(5), EStringListError);
}

TEST(TStringList, NameValueLines)
{
    TStringList l;
    l.Add("Port=COM1");
    l.Add("novalue");
    EXPECT_EQ(l.Values("port"), "COM1");
    l.SetValue("Baud", "9600");
    EXPECT_EQ(l.IndexOfName("BAUD"), 2);
    // An empty value deletes the line, so "novalue" moves up to index 0.
    l.SetValue("Port", "");
    EXPECT_EQ(l.IndexOfName("Port"), -1);
    EXPECT_EQ(l.Names(0), "");
}

TEST(TStringList, FilesAreWrittenAsWindowsTextAndReadEitherWay)
{
    const auto dir = q60test::FreshTestFolder("classes");
    const std::string name = (dir / "list.txt").string();
    TStringList l;
    l.Add("T\xC3\xBCr"); // "Tür"
    l.Add("");
    ASSERT_TRUE(l.SaveToFile(name));
    std::ifstream in(name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The two UTF-8 bytes of ü become one on disk, and the empty line keeps its own CRLF.
    EXPECT_EQ(bytes, std::string("T\xFCr\r\n\r\n"));
    TStringList r;
    ASSERT_TRUE(r.LoadFromFile(name));
    ASSERT_EQ(r.Count(), 2);
    EXPECT_EQ(r[0], "T\xC3\xBCr");
    // CR, LF and CRLF each end a line; the last one starts no fourth.
    r.SetText("a\rb\nc\r\n");
    EXPECT_EQ(r.Count(), 3);
    EXPECT_FALSE(r.LoadFromFile(name + ".missing"));
    std::filesystem::remove_all(dir);
}
