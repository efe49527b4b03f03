/*
 * Exercises the life of the global settings object KeloIni: built from defaults, the ini file and
 * the command line switches, read through its fields, and written back at the end. The file and
 * the switches have to be in place before Create, since that is when they are evaluated.
 * FinalizeKeloIni then runs the OnSave handler, which by default writes the ini file, so a test
 * that wants no write clears or replaces the handler first. The later tests cover rejected
 * language names, a save that keeps foreign lines, failed saves and the free helper functions.
 */
#include "UnitKeloIni.h"

#include "SettingsTestSupport.h"
#include "UnitNorvComPort.h"
#include "UnitNorvTextFileCoding.h"

#include <QComboBox>

#include <functional>

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// Each test works on the one global KeloIni, so whatever a test leaves behind has to be ended here
// before the next one starts.
class KeloIniTest : public SettingsFolderTest {
protected:
    void TearDown() override
    {
        // FinalizeKeloIni runs OnSave, and a handler set by a test may hold references to locals
        // that are gone by now. The pointer is tested first because several tests have already
        // finalized the settings themselves.
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        SettingsFolderTest::TearDown();
    }
    // Evaluates the ini file and the switches as they are at this moment; changing either
    // afterwards has no effect on the returned object. The reference is good only until
    // FinalizeKeloIni.
    TKeloIni &Create()
    {
        InitializeKeloIni(false);
        return *KeloIni;
    }
};

TEST_F(KeloIniTest, DefaultsWithoutFileOrSwitches)
{
    // Neither a file nor a switch is set up, so the values below are the built-in ones. Other
    // tests rely on them to tell a rejected input from an accepted one.
    TKeloIni &k = Create();
    EXPECT_FALSE(k.IniFileRead);
    EXPECT_FALSE(k.LanguageSupport);
    EXPECT_EQ(k.LanguageFileName, "");
    EXPECT_EQ(k.LibLanguageFile, "");
    EXPECT_FLOAT_EQ(k.ComChrTimeFactor, 1.0f);
    EXPECT_EQ(k.CANBaudRate, 500);
    EXPECT_EQ(k.CANWaitingForIniData, 600);
    EXPECT_TRUE(k.SuppressRNGE7IdleState);
    EXPECT_TRUE(k.InterrogateCom && k.InterrogateCAN && k.InterrogateICEF && k.InterrogateUDP);
    EXPECT_EQ(JoinList(*k.InterrogatedComPorts), "COM1|COM2");
    EXPECT_EQ(JoinList(*k.ComBaudRatesInterrogationIBIS), "1200|2400|4800|9600|14400|19200|38400");
    EXPECT_EQ(JoinList(*k.ComBaudRatesInterrogationKELO), "38400");
    EXPECT_EQ(k.ComMinDevAddrInterrogation, 1);
    EXPECT_EQ(k.ComMaxDevAddrInterrogation, 4);
    EXPECT_EQ(k.DefFAWinRange, 2);
    EXPECT_EQ(k.ComPortCommuTestIBIS, "COM1");
    EXPECT_EQ(k.ComPortCommuTestKELO, "COM1");
    EXPECT_EQ(k.ComBaudRateStrCommuTestKELO, "1200");
    EXPECT_EQ(k.FAGraphicsBackgrColor, 0xDFDFDFu);
    EXPECT_TRUE(k.ShowIntro);
    EXPECT_EQ(k.LastSignalFolder, DocsFolder);
    EXPECT_EQ(k.LastHexFileFolder, DocsFolder);
    EXPECT_EQ(k.BluetoothBaudRate, 38400);
    EXPECT_FALSE(k.BluetoothSwitchGiven || k.InstSwitchGiven || k.TestSwitchGiven);
    EXPECT_EQ(JoinList(*IbisBaudRateTexts), "1200|2400|4800|9600|14400|19200|38400");
}

TEST_F(KeloIniTest, ReadsTheFile)
{
    // Mixes good values with ones that must be corrected or dropped, and leaves out keys such as
    // InterrogateCAN, so that one reading shows both the parsing and the fallback to defaults.
    WriteFile(IniName(), "[Device interrogation]\r\n"
                         "InterrogateICEF=0\r\n"
                         "InterrogateUDP=text\r\n"
                         "[Com interface interrogation]\r\n"
                         "ComMinDevAddrInterrogation=0\r\n"
                         "ComMaxDevAddrInterrogation=300\r\n"
                         "InterrogatedComPorts=3, 5 ,COM7\r\n"
                         "ComBaudRatesInterrogationIBIS=9600,abc,19200\r\n"
                         "ComBaudRatesInterrogationKELO=,9600\r\n"
                         "[CAN interface]\r\n"
                         "CANBaudRate=800\r\n"
                         "CANWaitingForIniData=0x10\r\n"
                         "CANDLL=CANUSB.DLL\r\n"
                         "[FA window]\r\n"
                         "DefFAWinRange=5\r\n"
                         "EquilLevCalcValueCnt=-3\r\n"
                         "[GUI]\r\n"
                         "FAGraphicsBackgrColorIdx=1\r\n"
                         "ShowIntro=0\r\n"
                         "[Com interfaces]\r\n"
                         "ComChrTimeFactor=1,5\r\n"
                         "[Com communication test KELO]\r\n"
                         "ComPortCommuTestKELO=9\r\n"
                         "ComBaudRateStrCommuTestKELO=19200\r\n"
                         "[Language]\r\n"
                         "LanguageFileName=\r\n"
                         "[Folders]\r\n"
                         "LastSignalFolder=\r\n"
                         "LastFAFileFolder=/srv/kfa\r\n");
    TKeloIni &k = Create();
    EXPECT_TRUE(k.IniFileRead);
    EXPECT_FALSE(k.InterrogateICEF);
    EXPECT_TRUE(k.InterrogateCAN);
    EXPECT_TRUE(k.InterrogateUDP); // unreadable: the default stays
    EXPECT_EQ(k.ComMinDevAddrInterrogation, 1);
    // The upper bound is a clamp and not a fallback: 300 becomes 239, while the default would be
    // 4. For the lower bound 0 becomes 1, which is limit and default at once.
    EXPECT_EQ(k.ComMaxDevAddrInterrogation, 239);
    // Entries are trimmed, and a bare number gets the COM prefix: "3, 5 ,COM7" gives COM3, COM5
    // and COM7.
    EXPECT_EQ(JoinList(*k.InterrogatedComPorts), "COM3|COM5|COM7");
    // An unreadable entry is dropped by itself; its neighbours 9600 and 19200 stay in their order.
    EXPECT_EQ(JoinList(*k.ComBaudRatesInterrogationIBIS), "9600|19200");
    // The list ",9600" begins with an empty entry. Here the whole list falls back to the default
    // 38400, and the 9600 behind the comma is not used.
    EXPECT_EQ(JoinList(*k.ComBaudRatesInterrogationKELO), "38400");
    // 800 is not accepted as a CAN rate, so the default 500 stays; it is not moved to a
    // neighbouring rate.
    EXPECT_EQ(k.CANBaudRate, 500);
    // Numbers may be written in hexadecimal: 0x10 is 16.
    EXPECT_EQ(k.CANWaitingForIniData, 16);
    EXPECT_EQ(k.CANDLL, "CANUSB.DLL");
    // Unlike the device addresses, an out-of-range 5 is not clamped but replaced by the default 2.
    // The next value, -3, shows that a negative count is taken as it stands.
    EXPECT_EQ(k.DefFAWinRange, 2);
    EXPECT_EQ(k.EquilLevCalcValueCnt, -3);
    EXPECT_EQ(k.FAGraphicsBackgrColor, 0x808080u);
    EXPECT_FALSE(k.ShowIntro);
    // The file has a decimal comma, "1,5"; the switch test passes the same setting with a point.
    EXPECT_FLOAT_EQ(k.ComChrTimeFactor, 1.5f);
    EXPECT_EQ(k.ComPortCommuTestKELO, "COM9");
    EXPECT_EQ(k.ComBaudRateStrCommuTestKELO, "19200");
    // "LanguageFileName" present without "LanguageSupport": support is on
    EXPECT_TRUE(k.LanguageSupport);
    EXPECT_EQ(k.LanguageFileName, "");
    // An empty folder entry counts as not set and gives the documents folder, whereas a filled one
    // is taken over without a check that it exists.
    EXPECT_EQ(k.LastSignalFolder, DocsFolder);
    EXPECT_EQ(k.LastFAFileFolder, "/srv/kfa");
}

TEST_F(KeloIniTest, Switches)
{
    // One row is one program start: args is the whole command line, and check looks at the
    // settings that result from it without an ini file.
    struct Case {
        std::vector<std::string> args;
        std::function<void(const TKeloIni &)> check;
    };
    // Several rows depend on the order of the switches, so keep it when editing them. With -COM
    // the first one decides, while -CANDLL+ does not keep the later -CANDLLpcan.dll from setting
    // the name.
    const Case cases[] = {
        {{"-CANBAUD250"}, [](const TKeloIni &k) { EXPECT_EQ(k.CANBaudRate, 250); }},
        {{"-CANBAUD300"}, [](const TKeloIni &k) { EXPECT_EQ(k.CANBaudRate, 500); }},
        {{"-LOGGING"},
         [](const TKeloIni &k) {
             // -LOGGING also begins with -L, but must not be read as a language called OGGING. The
             // row after this one shows that, standing first, it even keeps a later -LDEUTSCH from
             // confirming a language.
             EXPECT_EQ(k.LanguageFileName, "");
             EXPECT_FALSE(k.LanguageConfirmed);
         }},
        {{"-LOGGING", "-LDEUTSCH"}, [](const TKeloIni &k) { EXPECT_FALSE(k.LanguageConfirmed); }},
        {{"-LDEUTSCH"},
         [](const TKeloIni &k) {
             EXPECT_TRUE(k.LanguageConfirmed);
             EXPECT_EQ(k.LanguageFileName, ""); // only with language support on
         }},
        {{"-L"},
         [](const TKeloIni &k) {
             // A bare -L, like -L-, leaves support off but still counts as a confirmed choice.
             // That matters on saving, because the language is written only when confirmed.
             EXPECT_FALSE(k.LanguageSupport);
             EXPECT_TRUE(k.LanguageConfirmed);
         }},
        {{"-L-"}, [](const TKeloIni &k) { EXPECT_TRUE(k.LanguageConfirmed && !k.LanguageSupport); }},
        {{"-COM1,3"}, [](const TKeloIni &k) { EXPECT_EQ(JoinList(*k.InterrogatedComPorts), "COM1|COM3"); }},
        {{"-COM-", "-COM1,3"},
         [](const TKeloIni &k) {
             EXPECT_FALSE(k.InterrogateCom);
             // -COM- came first and switched the interface off, so the list of the second switch
             // is ignored and the default ports remain.
             EXPECT_EQ(JoinList(*k.InterrogatedComPorts), "COM1|COM2");
         }},
        {{"-BAUD9600,4800", "-IBAUD115200"},
         [](const TKeloIni &k) {
             EXPECT_EQ(JoinList(*k.ComBaudRatesInterrogationIBIS), "9600|4800");
             EXPECT_EQ(JoinList(*k.ComBaudRatesInterrogationKELO), "115200");
         }},
        {{"-DMIN0", "-DMAX500"},
         [](const TKeloIni &k) {
             EXPECT_EQ(k.ComMinDevAddrInterrogation, 1);
             // Switch values pass the same limits as file values: 500 is cut to 239, and 0 comes
             // out as 1.
             EXPECT_EQ(k.ComMaxDevAddrInterrogation, 239);
         }},
        {{"-DMIN7", "-DMAXx"},
         [](const TKeloIni &k) {
             EXPECT_EQ(k.ComMinDevAddrInterrogation, 7);
             // "x" is no number, so the default 4 stays, though 7 was accepted as the lower
             // address. The pair is therefore not put in order: the minimum can exceed the
             // maximum.
             EXPECT_EQ(k.ComMaxDevAddrInterrogation, 4);
         }},
        {{"-BLUETOOTH"},
         [](const TKeloIni &k) {
             EXPECT_TRUE(k.BluetoothSwitchGiven);
             // Without a number the switch still counts as given and the default rate stays. With
             // 0, in a row below, it counts as not given.
             EXPECT_EQ(k.BluetoothBaudRate, 38400);
         }},
        {{"-BLUETOOTH57600"},
         [](const TKeloIni &k) {
             EXPECT_TRUE(k.BluetoothSwitchGiven);
             EXPECT_EQ(k.BluetoothBaudRate, 57600);
         }},
        {{"-BLUETOOTH0"}, [](const TKeloIni &k) { EXPECT_FALSE(k.BluetoothSwitchGiven); }},
        {{"-T"}, [](const TKeloIni &k) { EXPECT_TRUE(k.TestSwitchGiven); }},
        {{"/test"}, [](const TKeloIni &k) { EXPECT_TRUE(k.TestSwitchGiven); }},
        {{"-INST", "-KORVAN", "-FIXEDSPEED", "-CANEMU"},
         [](const TKeloIni &k) {
             EXPECT_TRUE(k.InstSwitchGiven && k.ExpertSwitchGiven && k.FixedSpeedSwitchGiven &&
                         k.CANKELODevEmulationMode);
         }},
        {{"/M-", "-WD", "-SI-", "-II-", "-IJ", "-FAR3", "-EVC12", "-KEMAX9", "-CTF2.5", "-STMB-"},
         [](const TKeloIni &k) {
             // A trailing minus switches an option off and a bare name switches it on; a slash may
             // stand in place of the dash.
             EXPECT_FALSE(k.StartWithInterrogation);
             EXPECT_TRUE(k.UseingWorkersDesk);
             EXPECT_FALSE(k.ShowIntro);
             EXPECT_FALSE(k.ComInterrogationWithIBIS);
             EXPECT_TRUE(k.ComInterrogationWithJ1708);
             EXPECT_EQ(k.DefFAWinRange, 3);
             EXPECT_EQ(k.EquilLevCalcValueCnt, 12);
             EXPECT_EQ(k.ComMaxAddrCommuTestKELO, 9);
             EXPECT_FLOAT_EQ(k.ComChrTimeFactor, 2.5f);
             EXPECT_FALSE(k.ComSwitchToMaxBaudRate);
         }},
        {{"-CANDLL+", "-CANDLLpcan.dll"}, [](const TKeloIni &k) { EXPECT_EQ(k.CANDLL, "PCAN.DLL"); }},
        // folder names keep their letter case: a Linux file system does not ignore it
        {{"-SIG/home/Anna/Signale", "-HEX/srv/Hex"},
         [](const TKeloIni &k) {
             EXPECT_EQ(k.LastSignalFolder, "/home/Anna/Signale");
             EXPECT_EQ(k.LastHexFileFolder, "/srv/Hex");
         }},
    };
    for (const Case &c : cases) {
        Args(c.args);
        // Names the row by its first switch in a failure message, since the checks alone do not
        // tell which command line was in use.
        SCOPED_TRACE(c.args[0]);
        c.check(Create());
        // Without this the default handler would write an ini file, and the next row would start
        // from these values instead of the defaults.
        KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
    }
}

TEST_F(KeloIniTest, LanguageNamesCannotLeaveTheProgramFolder)
{
    // The files on disk are in lower case while the names asked for below are "English" and
    // "ENGLISH", so finding them depends on a search that ignores letter case.
    WriteFile(ExeFolder + "LIB_english.KLF", "[x]\r\n");
    WriteFile(ExeFolder + "Q60Desk_english.KLF", "[x]\r\n");
    std::filesystem::create_directories(root_ / "evil");
    WriteFile((root_ / "LIB_x.KLF").string(), "[x]\r\n");
    WriteFile((root_ / "Q60Desk_x.KLF").string(), "[x]\r\n");

    EXPECT_TRUE(LanguageFilesExist("English")); // file names ignore letter case
    for (const char *bad : {"../x", "..", ".", "a/b", "a\\b", "/etc/passwd", ""})
        EXPECT_FALSE(LanguageFilesExist(bad)) << bad;

    WriteFile(IniName(), "[Language]\r\nLanguageSupport=1\r\nLanguageFileName=../x\r\n");
    TKeloIni &k = Create();
    // The name is kept as read, but no path is formed from it: both file names stay empty, and so
    // no language file is in use.
    EXPECT_EQ(k.LanguageFileName, "../x");
    EXPECT_EQ(k.LibLanguageFile, "");
    EXPECT_EQ(k.ProgLanguageFile, "");
    FinalizeKeloIni();

    // a switch is cut at separators of either kind
    for (const char *arg : {"-L..\\..\\english", "-L../../english", "-LC:english"}) {
        Args({arg});
        // Written anew in each round, because a language name from a switch is taken over only
        // with support on, and support is off by default.
        WriteFile(IniName(), "[Language]\r\nLanguageSupport=1\r\n");
        TKeloIni &s = Create();
        // What is left after the last separator is put in upper case: "..\..\english" gives
        // ENGLISH. A colon separates too, so "C:english" loses its drive.
        EXPECT_EQ(s.LanguageFileName, "ENGLISH") << arg;
        EXPECT_EQ(s.LibLanguageFile, ExeFolder + "LIB_ENGLISH.KLF") << arg;
        s.OnSave = nullptr;
        FinalizeKeloIni();
    }
}

TEST_F(KeloIniTest, SaveRoundTripKeepsUnknownSectionsAndKeys)
{
    // The file is in Windows-1252, where \xFC is one byte for u umlaut. It holds a comment, a
    // foreign section and a foreign key among known ones, to show that saving edits lines and does
    // not rebuild the file.
    WriteFile(IniName(), "; settings of the desk\r\n"
                         "[Layout]\r\n"
                         "Left=10\r\n"
                         "[Com interface interrogation]\r\n"
                         "MyOwnKey=stays\r\n"
                         "InterrogatedComPorts=COM1\r\n"
                         "ComMinDevAddrInterrogation=2\r\n"
                         "\r\n"
                         "[GUI]\r\n"
                         "ShowIntro=0\r\n"
                         "UseingWorkersDesk=0\r\n"
                         "Bemerkung=T\xFCr\r\n");
    // Three of these change keys that the file has or lacks, and the folder arrives as UTF-8, so
    // saving must convert its two bytes C3 BC to the single FC.
    Args({"-COM4,5", "-DMAX9", "-WD", "-SIG/home/M\xC3\xBCller"});
    Create();
    FinalizeKeloIni(); // the default save handler writes back
    const std::string bytes = ReadFile(IniName());
    TStringList lines;
    lines.SetText(bytes);
    // the file's own lines keep their place and text
    ASSERT_GT(lines.Count(), 7);
    EXPECT_EQ(lines[0], "; settings of the desk");
    EXPECT_EQ(lines[1], "[Layout]");
    EXPECT_EQ(lines[2], "Left=10");
    EXPECT_EQ(lines[3], "[Com interface interrogation]");
    EXPECT_EQ(lines[4], "MyOwnKey=stays");
    // Replaced where it stood: the value is new, the line number is not. The same section lacks
    // ComMaxDevAddrInterrogation, which is added.
    EXPECT_EQ(lines[5], "InterrogatedComPorts=COM4,COM5");
    EXPECT_EQ(lines[6], "ComMinDevAddrInterrogation=2");
    EXPECT_NE(bytes.find("ComMaxDevAddrInterrogation=9\r\n"), std::string::npos);
    // Searched as one block, so this also proves that nothing was inserted between these lines and
    // that the foreign key kept its byte FC.
    EXPECT_NE(bytes.find("[GUI]\r\nShowIntro=0\r\nUseingWorkersDesk=1\r\nBemerkung=T\xFCr\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("LastSignalFolder=/home/M\xFCller\r\n"), std::string::npos);
    // A list that nobody changed is written out in full with its default values.
    EXPECT_NE(bytes.find("ComBaudRatesInterrogationIBIS=1200,2400,4800,9600,14400,19200,38400\r\n"),
              std::string::npos);
    EXPECT_EQ(bytes.find("[Language]"), std::string::npos); // no language confirmed: not written
    EXPECT_EQ(bytes.find("ComChrTimeFactor"), std::string::npos);
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') {
            ++lf;
            // Adds 1 only for a line feed with a carriage return before it; i > 0 keeps the first
            // byte from looking in front of the text.
            crlf += i > 0 && bytes[i - 1] == '\r';
        }
    EXPECT_EQ(lf, crlf); // Windows line ends only

    // read back: what was saved is what is read
    Args({});
    // The switches are cleared above, so that 4, 5 and 9 can come only from the saved file. The
    // folder must be back in UTF-8.
    TKeloIni &k = Create();
    EXPECT_EQ(JoinList(*k.InterrogatedComPorts), "COM4|COM5");
    EXPECT_EQ(k.ComMaxDevAddrInterrogation, 9);
    EXPECT_TRUE(k.UseingWorkersDesk);
    EXPECT_FALSE(k.ShowIntro);
    EXPECT_EQ(k.LastSignalFolder, "/home/M\xC3\xBCller");
}

TEST_F(KeloIniTest, LanguageSwitchAloneWritesAnEmptyLanguage)
{
    // Deutsch stands in the file, and the bare -L has to replace it with an empty value. Without a
    // confirmed choice the section would not be written.
    WriteFile(IniName(), "[Language]\r\nLanguageFileName=Deutsch\r\n");
    Args({"-L"});
    Create();
    FinalizeKeloIni();
    EXPECT_NE(ReadFile(IniName()).find("[Language]\r\nLanguageFileName=\r\n"), std::string::npos);
}

TEST_F(KeloIniTest, SavingOnceAndFailingToSave)
{
    TKeloIni &k = Create();
    k.SaveOnExit();
    EXPECT_TRUE(k.Saved);
    WriteFile(IniName(), "[Mine]\r\nx=1\r\n");
    k.SaveOnExit(); // already saved: nothing is written
    EXPECT_EQ(ReadFile(IniName()), "[Mine]\r\nx=1\r\n");

    // a data folder that cannot take the file
    k.Saved = false;
    std::filesystem::remove_all(root_ / "data");
    // Earlier dialogs would spoil the count of exactly one message below.
    DialogScript::ClearHistory();
    k.SaveToIni();
    // A failed save shows one message naming the file and leaves Saved false, which is what lets
    // SaveOnExit try again once the folder is back.
    EXPECT_FALSE(k.Saved);
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_NE(DialogScript::History()[0].text.find("Q60Desk.ini"), std::string::npos);
    std::filesystem::create_directories(root_ / "data");
    k.SaveOnExit(); // tries again
    EXPECT_TRUE(k.Saved);
    EXPECT_TRUE(std::filesystem::exists(IniName()));
}

TEST_F(KeloIniTest, ProgramsReplaceTheSaveHandler)
{
    TKeloIni &k = Create();
    int calls = 0;
    // Replaces the default handler, so nothing reaches the disk. It holds calls by reference and
    // must not run after this test's body ends.
    k.OnSave = [&] { ++calls; };
    k.Saved = true;
    FinalizeKeloIni(); // runs the handler whatever Saved says
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(std::filesystem::exists(IniName()));
}

TEST_F(KeloIniTest, Helpers)
{
    EXPECT_EQ(GetIniFileName(), DataFolder + "Q60Desk.ini");
    EXPECT_EQ(GetLibLanguageFileName("Deutsch"), ExeFolder + "LIB_Deutsch.KLF");
    EXPECT_EQ(GetProgLanguageFileName("Deutsch"), ExeFolder + "Q60Desk_Deutsch.KLF");
    // An empty language gives an empty name, not "LIB_.KLF".
    EXPECT_EQ(GetLibLanguageFileName(""), "");
    EXPECT_EQ(LanguageFromLibFileName("/opt/q60/LIB_english.KLF"), "english");
    // The prefix and extension are matched without regard to letter case, and only the last
    // extension is cut, so a dot inside the language name survives.
    EXPECT_EQ(LanguageFromLibFileName("lib_Fr.ca.klf"), "Fr.ca");

    Args({"-BLUETOOTH115200"});
    TKeloIni &k = Create();
    std::string text;
    EXPECT_TRUE(GetBluetoothSwitchText(text));
    EXPECT_EQ(text, "-BLUETOOTH115200");

    // A stored folder may have been deleted since; it is then replaced by the documents folder.
    k.LastSignalFolder = "/no/such/folder";
    EnsureLastSignalFolder();
    EXPECT_EQ(k.LastSignalFolder, DocsFolder);

    k.SetSingleInterrogatedComPort("COM7");
    EXPECT_EQ(k.GetFirstInterrogatedComPort(), "COM7");
    k.SetSingleInterrogatedComPort("");
    EXPECT_EQ(k.GetFirstInterrogatedComPort(), "");
    k.SetSingleIbisBaudRate("9600");
    EXPECT_EQ(JoinList(*k.ComBaudRatesInterrogationIBIS), "9600");

    // Starts with all low bits set to show that the old content does not come through. Only bit 0
    // differs between the value passed and the result: with false 0x0E becomes 0x0F, with true
    // 0x0F becomes 0x0E.
    uint32_t flags = 0xFF;
    k.SuppressRNGE7IdleState = false;
    ApplyRnge7IdleStateSuppression(false, 0x0E, flags);
    EXPECT_EQ(flags, 0x0Fu);
    ApplyRnge7IdleStateSuppression(true, 0x0F, flags);
    EXPECT_EQ(flags, 0x0Eu);

    // 3 to 6 gives four entries. A wanted 9 is not among them, so the first entry is selected and
    // the call still succeeds. 7 to 6 is an empty range: the call returns false and the old
    // entries are cleared.
    QComboBox box;
    EXPECT_TRUE(FillNumberComboBox(&box, 3, 6, 5));
    EXPECT_EQ(box.count(), 4);
    EXPECT_EQ(box.currentText(), "5");
    EXPECT_TRUE(FillNumberComboBox(&box, 3, 6, 9));
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_FALSE(FillNumberComboBox(&box, 7, 6, 7));
    EXPECT_EQ(box.count(), 0);
}

} // namespace

// The coding key is global and outlives the settings object. It has to be put back to the built-in
// one in the middle, or the second half would find the first key still in force.
TEST_F(KeloIniTest, DefinitionCodingKeyComesFromTheSettings)
{
    const std::string key = "0123456789abcdefghijklmnopqrst";
    WriteFile(IniName(), "[Definitions]\r\nCodingKey=" + key + "\r\n");
    Create();
    EXPECT_EQ(TextFileCodingKey(), key);
    ASSERT_TRUE(SetTextFileCodingKey(DefaultTextFileCodingKey()));

    // A key of the wrong length is ignored: the built-in one stays.
    WriteFile(IniName(), "[Definitions]\r\nCodingKey=tooshort\r\n");
    Create();
    EXPECT_EQ(TextFileCodingKey(), DefaultTextFileCodingKey());
}
