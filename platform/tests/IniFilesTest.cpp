/*
 * Checks how settings files are read, changed and written back, looking both at the UTF-8 texts
 * handed to callers and at the exact bytes on disk. Raw bytes are put at one file name in the
 * test's own folder, opened as an ini file, and the outcome is read through an ini object or
 * straight from the disk. TMemIniFile keeps changes in memory until UpdateFile, which answers
 * false on failure; TIniFile writes with each change and throws instead. A test of the first must
 * therefore call UpdateFile before it looks at the file.
 */
#include "IniFiles.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

class IniFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = q60test::FreshTestFolder("inifiles");
        // Only the path is set: no file is made here, so a test that skips WriteBytes starts with
        // a missing one.
        name_ = (dir_ / "Q60Desk.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void WriteBytes(const std::string &bytes)
    {
        std::ofstream f(name_, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string ReadBytes() const
    {
        // A missing file reads as an empty string too, so an empty result does not show that the
        // file exists.
        std::ifstream in(name_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    std::string name_;
};

// A file as the Windows suite leaves it: Windows-1252, CRLF, a comment, a
// section the suite does not know, and keys in the user's own spelling.
const char *const WindowsFile =
    "; written by hand\r\n"
    "[Language]\r\n"
    "LanguageFileName = Fran\xE7" "ais\r\n"
    "\r\n"
    "[Com interface interrogation]\r\n"
    "interrogatedcomports=COM1,COM3\r\n"
    "Unknown key=kept as it is\r\n"
    "InterrogatedComPorts=COM9\r\n"
    "\r\n"
    "[Private]\r\n"
    "a=1\r\n"
    "[LANGUAGE]\r\n"
    "LanguageSupport=1\r\n";

TEST_F(IniFilesTest, ReadsWindowsFilesWithCaseInsensitiveNamesAndFirstMatch)
{
    WriteBytes(WindowsFile);
    TMemIniFile ini(name_);
    // The blanks around the equals sign are dropped, and the single byte E7 of Windows-1252 comes
    // out as C3 A7 in UTF-8.
    EXPECT_EQ(ini.ReadString("language", "LANGUAGEFILENAME", "x"), "Fran\xC3\xA7" "ais");
    // the first of two equal keys and the first of two equal sections count
    EXPECT_EQ(ini.ReadString("Com interface interrogation", "InterrogatedComPorts", ""), "COM1,COM3");
    // LanguageSupport stands only under the later [LANGUAGE], which this lookup does not reach.
    EXPECT_FALSE(ini.ValueExists("Language", "LanguageSupport"));
    EXPECT_EQ(ini.ReadString("Language", "Missing", "dflt"), "dflt");
    EXPECT_FALSE(ini.ValueExists("Private", "; written by hand"));

    TStringList l;
    ini.ReadSections(l);
    // The file has four headers; [LANGUAGE] equals [Language] but for case and is not listed
    // again.
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l[0], "Language");
    EXPECT_EQ(l[2], "Private");
    ini.ReadSection("Com interface interrogation", l);
    // Three keys stand in the section, but the two spellings of interrogatedcomports count once,
    // under the first.
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l[0], "interrogatedcomports");
    EXPECT_EQ(l[1], "Unknown key");
    ini.ReadSectionValues("Private", l);
    // The list held two keys from the call before; a count of 1 shows that it is refilled, not
    // added to.
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l[0], "a=1");

    // Every value written for a key, for a reader that must know whether it was given twice:
    // both of one section, and one of the second section of a name, which ReadString never sees.
    EXPECT_EQ(ini.ReadValues("com interface interrogation", "InterrogatedComPorts"),
              (std::vector<std::string>{"COM1,COM3", "COM9"}));
    EXPECT_EQ(ini.ReadValues("Language", "LanguageSupport"), std::vector<std::string>{"1"});
    EXPECT_TRUE(ini.ReadValues("Language", "Missing").empty());
    EXPECT_TRUE(ini.ReadValues("Missing", "a").empty());
}

// The text of a file's bytes as the ini files read them, for a reader that reads the bytes itself.
TEST_F(IniFilesTest, TheTextOfAFilesBytesIsReadAsTheIniFilesReadIt)
{
    const std::string text = "[S]\r\nk=M\xC3\xBCller\r\n";
    // The Latin-1 text in UTF-16, behind its byte order mark.
    const auto utf16 = [](const std::string &Latin1, bool Big) {
        std::string b = Big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
        // Each Latin-1 byte becomes a 16-bit unit with a zero high byte: FC gives 00 FC in big
        // endian and FC 00 in little endian.
        for (char c : Latin1)
            b += Big ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        return b;
    };
    EXPECT_EQ(IniFileText(utf16("[S]\r\nk=M\xFCller\r\n", false)), text);
    EXPECT_EQ(IniFileText(utf16("[S]\r\nk=M\xFCller\r\n", true)), text);
    EXPECT_EQ(IniFileText("\xEF\xBB\xBF[S]\r\nk=M\xC3\xBCller\r\n"), text);
    // Without a mark the bytes decide: FC followed by a letter is not UTF-8, so it is taken as
    // Windows-1252.
    EXPECT_EQ(IniFileText("[S]\r\nk=M\xFCller\r\n"), text);
    EXPECT_EQ(IniFileText(""), "");
}

TEST_F(IniFilesTest, ReadsFilesEditedOnLinuxInUtf8)
{
    // Lines end in LF or a lone CR here, and the last value has no line end at all.
    WriteBytes("[Folders]\nLastSignalFolder=/home/m\xC3\xBCller/Signale\n[GUI]\rShowIntro=0");
    TMemIniFile ini(name_);
    EXPECT_EQ(ini.ReadString("Folders", "LastSignalFolder", ""), "/home/m\xC3\xBCller/Signale");
    // The default is true, so false can only come from the file.
    EXPECT_FALSE(ini.ReadBool("GUI", "ShowIntro", true));
}

TEST_F(IniFilesTest, AByteOrderMarkIsDroppedWhateverFollows)
{
    WriteBytes("\xEF\xBB\xBF[S]\r\nk=M\xC3\xBCller\r\n");
    EXPECT_EQ(TMemIniFile(name_).ReadString("S", "k", ""), "M\xC3\xBCller");
    WriteBytes("\xEF\xBB\xBF[S]\r\nk=M\xFCller\r\n"); // no UTF-8 behind the mark
    EXPECT_EQ(TMemIniFile(name_).ReadString("S", "k", ""), "M\xC3\xBCller");
}

TEST_F(IniFilesTest, RewriteKeepsUnknownLinesAndOrderAndWritesWindowsText)
{
    WriteBytes(WindowsFile);
    TMemIniFile ini(name_);
    // The changed line is written afresh, so the blanks the user had around the equals sign go.
    ini.WriteString("Language", "LanguageFileName", "Deutsch");
    // A new key goes behind the last key of its section, before the blank line that parts it from
    // the next.
    ini.WriteBool("Com interface interrogation", "ComInterrogationWithIBIS", true);
    // No such section exists yet, so it is added at the end of the file; the UTF-8 pair C3 BC is
    // stored as FC.
    ini.WriteString("Folders", "LastSignalFolder", "/home/m\xC3\xBCller");
    ini.WriteString("Private", "a", "1"); // unchanged value: the line stays as it was
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadBytes(),
              "; written by hand\r\n"
              "[Language]\r\n"
              "LanguageFileName=Deutsch\r\n"
              "\r\n"
              "[Com interface interrogation]\r\n"
              "interrogatedcomports=COM1,COM3\r\n"
              "Unknown key=kept as it is\r\n"
              "InterrogatedComPorts=COM9\r\n"
              "ComInterrogationWithIBIS=1\r\n"
              "\r\n"
              "[Private]\r\n"
              "a=1\r\n"
              "[LANGUAGE]\r\n"
              "LanguageSupport=1\r\n"
              "[Folders]\r\n"
              "LastSignalFolder=/home/m\xFCller\r\n");
    TMemIniFile again(name_);
    EXPECT_EQ(again.ReadString("Folders", "LastSignalFolder", ""), "/home/m\xC3\xBCller");
}

TEST_F(IniFilesTest, TextsThatWindows1252CannotCarryAreNotLost)
{
    const std::string values[] = {
        "/home/micha\xC5\x82/Sygna\xC5\x82y", // no Polish l-stroke in Windows-1252
        "\xC3\x83\xC2\xBC",                   // its Windows-1252 bytes would read as other UTF-8
    };
    // The second value, C3 83 C2 BC, would shrink to C3 BC in Windows-1252, and those two bytes
    // are themselves one UTF-8 letter, so a different text would come back.
    for (const std::string &v : values) {
        {
            TIniFile ini(name_);
            ini.WriteString("Folders", "LastSignalFolder", v);
            ini.WriteString("Folders", "Plain", "T\xC3\xBCr");
        }
        TMemIniFile back(name_);
        EXPECT_EQ(back.ReadString("Folders", "LastSignalFolder", ""), v);
        EXPECT_EQ(back.ReadString("Folders", "Plain", ""), "T\xC3\xBCr");
        // The next value has to start without a file, or the encoding left by this one could
        // decide its result.
        std::filesystem::remove(name_);
    }
}

TEST_F(IniFilesTest, TypedValues)
{
    WriteBytes("[V]\r\ndec= 42 \r\nhex=0x1F\r\ndollar=$10\r\nneg=-7\r\ntext=12abc\r\nempty=\r\n"
               "f1=1,5\r\nf2=0.25\r\nf3=inf\r\nf4=x\r\n");
    TMemIniFile ini(name_);
    // 99 is the default and stands in no line, so it marks texts that are not whole numbers: 12abc
    // is refused, not cut to 12.
    struct {
        const char *key;
        int64_t integer;
        bool boolean;
    } cases[] = {{"dec", 42, true},   {"hex", 31, true},    {"dollar", 16, true}, {"neg", -7, true},
                 {"text", 99, false}, {"empty", 99, false}, {"missing", 99, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(ini.ReadInteger("V", c.key, 99), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("V", c.key, false), c.boolean) << c.key;
    }
    // With the default turned round the answer turns too, so the false in the table came from the
    // default.
    EXPECT_TRUE(ini.ReadBool("V", "text", true));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "f1", 9), 1.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "f2", 9), 0.25);
    // Common number parsers accept inf; here it counts as no number.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "f3", 9), 9);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("V", "f4", 9), 9);
    // A key with nothing behind the equals sign is present, so its empty text wins over the
    // default.
    EXPECT_EQ(ini.ReadString("V", "empty", "d"), "");

    ini.WriteFloat("V", "w", 1.25);
    ini.WriteInteger("V", "i", -3);
    ini.WriteBool("V", "b", false);
    EXPECT_EQ(ini.ReadString("V", "w", ""), "1.25");
    EXPECT_EQ(ini.ReadString("V", "i", ""), "-3");
    EXPECT_EQ(ini.ReadString("V", "b", ""), "0");
}

TEST_F(IniFilesTest, ALineBreakInAValueCannotAddKeysOrSections)
{
    {
        TIniFile ini(name_);
        // Each break character becomes one blank: CR LF leaves two blanks before [Language], the
        // single LF leaves one.
        ini.WriteString("Folders", "LastSignalFolder", "/tmp/x\r\n[Language]\nLanguageFileName=../../evil");
    }
    TMemIniFile ini(name_);
    EXPECT_FALSE(ini.SectionExists("Language"));
    EXPECT_EQ(ini.ReadString("Folders", "LastSignalFolder", ""), "/tmp/x  [Language] LanguageFileName=../../evil");
}

TEST_F(IniFilesTest, WriteThroughFollowsOtherWritersOfTheSameFile)
{
    TIniFile a(name_);
    TIniFile b(name_);
    a.WriteString("KELO", "KELOMatrix", "1");
    // Object b was made before this write, so it must look at the file again to see the value.
    EXPECT_EQ(b.ReadString("KELO", "KELOMatrix", ""), "1");
    b.WriteString("GUI", "ShowIntro", "0");
    // Writing from what a knew before b's change would lose ShowIntro.
    a.WriteString("KELO", "KELOQ60SOnly", "1");
    TMemIniFile check(name_);
    EXPECT_EQ(check.ReadString("GUI", "ShowIntro", ""), "0");
    EXPECT_EQ(check.ReadString("KELO", "KELOMatrix", ""), "1");
    EXPECT_EQ(check.ReadString("KELO", "KELOQ60SOnly", ""), "1");
}

TEST_F(IniFilesTest, EraseAndDelete)
{
    WriteBytes("[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n[a]\r\nw=4\r\n");
    TIniFile ini(name_);
    // Erasing a key touches the first section of that name, whereas erasing a section below
    // removes both [A] and [a].
    ini.DeleteKey("a", "X");
    ini.EraseSection("b");
    EXPECT_EQ(ReadBytes(), "[A]\r\ny=2\r\n[a]\r\nw=4\r\n");
    ini.EraseSection("A");
    EXPECT_EQ(ReadBytes(), "");
}

TEST_F(IniFilesTest, FailedWritesLeaveTheFileAsItWas)
{
    // a folder that does not exist: nothing can be written there
    TIniFile missing((dir_ / "nofolder" / "x.ini").string());
    EXPECT_THROW(missing.WriteString("S", "k", "v"), EIniFileException);
    TMemIniFile mem((dir_ / "nofolder" / "x.ini").string());
    mem.WriteString("S", "k", "v");
    EXPECT_FALSE(mem.UpdateFile());

    // a file that exists but cannot be read is never replaced
    std::filesystem::create_directories(name_);
    TMemIniFile unreadable(name_);
    unreadable.WriteString("S", "k", "v");
    EXPECT_FALSE(unreadable.UpdateFile());
    EXPECT_TRUE(std::filesystem::is_directory(name_));
    // Frees the name, since WriteBytes below cannot open a folder as a file.
    std::filesystem::remove(name_);

    // Root may write to a read-only file, so the refusal can only be seen as an ordinary user.
    if (::geteuid() != 0) {
        WriteBytes("[S]\r\nk=old\r\n");
        // The folder stays writable, so renaming a new file over this one would work; the refusal
        // must come from the file's own mode.
        std::filesystem::permissions(name_, std::filesystem::perms::owner_read);
        TIniFile ro(name_);
        EXPECT_THROW(ro.WriteString("S", "k", "new"), EIniFileException);
        EXPECT_EQ(ReadBytes(), "[S]\r\nk=old\r\n");
    }
    // no temporary file is left behind
    for (const auto &e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

TEST_F(IniFilesTest, SetAndGetStrings)
{
    TMemIniFile ini(name_);
    TStringList l;
    l.SetText("top line\n[S]\nk = v\n;c\n");
    ini.SetStrings(l);
    EXPECT_EQ(ini.ReadString("s", "K", ""), "v");
    TStringList out;
    ini.GetStrings(out);
    // The text keeps its blanks and LF line ends in memory; CRLF appears only in the written file.
    EXPECT_EQ(out.Text(), "top line\n[S]\nk = v\n;c\n");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadBytes(), "top line\r\n[S]\r\nk = v\r\n;c\r\n");
}

} // namespace
