#include "UnitKeloCycleTabList.h"

#include "DeviceNodeSupport.h"
#include "SettingsTestSupport.h"
#include "UnitKeloIni.h"
#include "UnitNorvTextFileCoding.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// Lines joined with CRLF, as the Windows suite writes its text files.
std::string Crlf(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

// The definition file of most tests, in Windows-1252 ("Z\xE4hler" is "Zähler").
const std::vector<std::string> DefinitionLines = {
    "[Header]",
    "Version=2.07",
    "Copyright=norv",
    "",
    "[sensor.RNGE7]",
    "SInfoByte=12",
    "DetectTyp=Distance",
    "Pyroelect=0",
    "Ruhe-Lage=1",
    "Fotodiode=",
    "Reflectiv=fe",
    "ValFormat=mV",
    "Addrs=00,01,02,0a",
    "Names=E1,F1,R1,T1",
    "Assig=A,0,,F",
    "",
    "[Sensor.RNGE7.180]",
    "SInfoByte=0",
    "Addrs=00 01",
    "Names=E1 F1",
    "Assig=I,M",
    "",
    "[sensor.Z\xE4hler]",
    "SInfoByte=0",
    "Addrs=00",
    "Names=T\xFCr",
    "",
    "[sensor.NoInfo]",
    "Addrs=00",
    "",
    "[analyzer.Q60C]",
    "Address=1f",
    "BMask=01,02,80",
    "Names=Door1,Door2",
    "",
    "[notes]",
    "Text=passed over",
    "",
    "[elemcomb.One]",
    "UCategory=Standard",
    "ShortName=Door",
    "Descriptn=One RNGE7",
    "Sensors= RNGE7 ;  RNGE7.180  Z\xE4hler;;",
    "Analyzer=Q60C",
    "ElemCount=4",
    "Veros=00 00 00 00",
    "GrAss=\" 1; 2; 1;12\"",
    "Elems=00 01 02 0A",
    "",
    "[elemcomb.Two]",
    "ShortName=T",
    "Descriptn=Two sensors",
    "Sensors=Unknown RNGE7.180;RNGE7 RNGE7.180",
    "ElemCount=4",
    "Veros=00\xB7" "00 20\xB7" "20",   // any separator, also one outside ASCII
    "GrAss=01;01;02;02",
    "Elems=00 01 00 01",
    "",
    "[elemcomb.NoShortName]",
    "ElemCount=1",
    "Veros=00",
    "GrAss=01",
    "Elems=00",
    "",
    "[elemcomb.OneAgain]",
    "ShortName=X",
    "Descriptn=One RNGE7 again",
    "Sensors=RNGE7",
    "ElemCount=4",
    "Veros=00 00 00 00",
    "GrAss=09;09;09;09",
    "Elems=00 01 02 0A",
    "",
    "[Empty]",
    "",
    "[elemcomb.AfterEmpty]",
    "ShortName=A",
    "ElemCount=1",
    "Veros=00",
    "GrAss=01",
    "Elems=00",
};

class CycleTabListTest : public SettingsFolderTest {
protected:
    void SetUp() override
    {
        SettingsFolderTest::SetUp();
        cat_ = new TKeloCycleTabList;
    }
    void TearDown() override
    {
        delete cat_;
        FinalizeKeloCycleTabList();
        SettingsFolderTest::TearDown();
    }
    std::string Base() const { return DataFolder + "Q60Desk"; }
    std::string Plain() const { return Base() + ".kut"; }
    std::string Coded() const { return Base() + ".kuc"; }
    std::string Temp() const { return DataFolder + "Q60Desk.~kut"; }
    // Writes the coded file straight from Text, as the maker ships it.
    void WriteCoded(const std::string &text)
    {
        WriteFile(DataFolder + "source.txt", text);
        int code = -1;
        ASSERT_TRUE(EncodeTextFile(DataFolder + "source.txt", Coded(), code));
        std::filesystem::remove(DataFolder + "source.txt");
    }
    static void SetAge(const std::string &name, int secondsAgo)
    {
        std::filesystem::last_write_time(name, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::seconds(secondsAgo));
    }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> t;
        for (const auto &s : DialogScript::History())
            t.push_back(s.text);
        return t;
    }
    TKeloCycleTab *Comb(int i) const { return dynamic_cast<TKeloCycleTab *>(cat_->Items(i)); }

    TKeloCycleTabList *cat_ = nullptr;
};

TEST_F(CycleTabListTest, CodedFileFillsTypesAndCombinations)
{
    WriteCoded(Crlf(DefinitionLines));
    EXPECT_TRUE(cat_->LoadDefinitionFiles("Q60Desk"));
    EXPECT_TRUE(DialogScript::History().empty());
    EXPECT_FALSE(FileExists(Temp()));
    EXPECT_EQ(DefinitionVersion, "2.07");

    // Sensor types in file order, the section's case kept; no type without SInfoByte.
    ASSERT_EQ(cat_->SenTypes->Count(), 3);
    EXPECT_EQ((*cat_->SenTypes)[0], "RNGE7");
    EXPECT_EQ((*cat_->SenTypes)[1], "RNGE7.180");
    EXPECT_EQ((*cat_->SenTypes)[2], "Z\xC3\xA4hler");
    TKeloSenCycleTabList *a = cat_->FindSenCycleTabList("rnge7");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->InfoByte, 0x12);
    EXPECT_EQ(a->DetectTyp, "Distance");
    EXPECT_EQ(a->Pyroelect, 0);
    EXPECT_EQ(a->RuheLage, 1);
    EXPECT_EQ(a->Fotodiode, 0);
    EXPECT_EQ(a->Reflectiv, 0xFE);
    EXPECT_EQ(a->ValFormat, "mV");
    ASSERT_EQ(a->Elements->Count(), 45);
    const char kinds[] = {'A', ' ', ' ', 'F'};
    const char *names[] = {"E1", "F1", "R1", "T1"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto *e = a->Elements->ObjAs<TKeloSenElem>(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Name, names[i]);
        EXPECT_EQ(e->KindChar, kinds[i]);
    }
    for (int i = 4; i < 45; ++i) {
        EXPECT_EQ((*a->Elements)[i], "");
        EXPECT_EQ(a->Elements->Obj(i), nullptr);
    }
    EXPECT_EQ(a->FindSenElem(10), a->Elements->Obj(3));
    EXPECT_EQ(cat_->FindSenCycleTabList("RNGE7.180")->InfoByte, 0x90);
    auto *z = cat_->FindSenCycleTabList("Z\xC3\xA4hler");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->InfoByte, 0x10);
    EXPECT_EQ(z->FindSenElem(0)->Name, "T\xC3\xBCr");

    ASSERT_EQ(cat_->AnaTypes->Count(), 1);
    EXPECT_EQ((*cat_->AnaTypes)[0], "1F");
    auto *ana = cat_->AnaTypes->ObjAs<TKeloAnaCycleTabList>(0);
    ASSERT_NE(ana, nullptr);
    EXPECT_EQ(ana->TypeName, "Q60C");
    ASSERT_EQ(ana->Elements->Count(), 3);
    const uint8_t masks[] = {0x01, 0x02, 0x80};
    const char *anaNames[] = {"Door1", "Door2", ""};
    for (int i = 0; i < 3; ++i) {
        auto *e = ana->Elements->ObjAs<TKeloAnaElem>(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Mask, masks[i]);
        EXPECT_EQ(e->Name, anaNames[i]);
    }

    // Combinations: the one without ShortName is none, the empty section ends the file.
    ASSERT_EQ(cat_->Count(), 3);
    TKeloCycleTab *one = Comb(0);
    ASSERT_NE(one, nullptr);
    EXPECT_NE(dynamic_cast<TKeloCycleTabOfList *>(one), nullptr);
    EXPECT_EQ(one->Number, 1);
    EXPECT_EQ(one->Category, "Standard");
    EXPECT_EQ(one->ShortName.str(), "D");
    EXPECT_EQ(one->Description, "One RNGE7");
    EXPECT_EQ(one->Analyzer, "Q60C");
    EXPECT_EQ(one->ElemCount, 4);
    EXPECT_EQ(one->SensorCount, 1);
    EXPECT_EQ(one->BaseAddress, 0);
    const uint32_t groups[] = {1, 2, 1, 12};
    const uint8_t elemNos[] = {0, 1, 2, 10};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(one->Elems[i].GetAddress(), 0);
        EXPECT_EQ(one->Elems[i].Group, groups[i]);
        EXPECT_EQ(one->Elems[i].ElemNo, elemNos[i]);
        EXPECT_EQ(one->Elems[i].GetFlags(), 0x12);
    }
    EXPECT_EQ(one->Elems[4].GetAddress(), 255);
    // Groups trimmed, empty groups dropped; words split at single blanks.
    ASSERT_EQ(one->SensorTypes->Count(), 2);
    EXPECT_EQ((*one->SensorTypes)[0], "RNGE7");
    EXPECT_EQ((*one->SensorTypes)[1], "RNGE7.180  Z\xC3\xA4hler");
    auto *g1 = one->SensorTypes->ObjAs<TKeloStringList>(1);
    ASSERT_NE(g1, nullptr);
    ASSERT_EQ(g1->Count(), 3);
    EXPECT_EQ(g1->Obj(0), cat_->FindSenCycleTabList("RNGE7.180"));
    EXPECT_EQ((*g1)[1], "");
    EXPECT_EQ(g1->Obj(1), nullptr);
    EXPECT_EQ(g1->Obj(2), z);
    EXPECT_EQ(ElemListToText(one->SensorTypes), "RNGE7; RNGE7.180  Z\xC3\xA4hler");

    TKeloCycleTab *two = Comb(1);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->Number, 2);
    EXPECT_EQ(two->SensorCount, 2);
    const uint8_t addrs[] = {0, 0, 0x20, 0x20};
    // The flags come from the first group: "Unknown" gives none, RNGE7.180 its 0x90.
    const uint8_t flags[] = {0, 0, 0x90, 0x90};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(two->Elems[i].GetAddress(), addrs[i]);
        EXPECT_EQ(two->Elems[i].GetFlags(), flags[i]);
    }
    EXPECT_EQ(Comb(2)->Number, 3);
    EXPECT_EQ(Comb(2)->Description, "One RNGE7 again");

    EXPECT_EQ(cat_->GetElemCombName(0), "");
    EXPECT_EQ(cat_->GetElemCombName(1), "One RNGE7");
    EXPECT_EQ(cat_->GetElemCombName(3), "One RNGE7 again");
    EXPECT_EQ(cat_->GetElemCombName(4), "");
}

TEST_F(CycleTabListTest, PlainFileIsCodedWhenNewerOnly)
{
    // First start: only the plain file, in UTF-8 with LF as edited on Linux.
    WriteFile(Plain(), "[Header]\nVersion=1\n[sensor.Z\xC3\xA4hler]\nSInfoByte=3\n");
    EXPECT_TRUE(cat_->LoadDefinitionFiles(Base()));
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "File:\t\t" + Plain() + "\n\r" + "coded to:  \t" + Coded());
    ASSERT_TRUE(FileExists(Coded()));
    EXPECT_EQ(DefinitionVersion, "1");
    ASSERT_NE(cat_->FindSenCycleTabList("Z\xC3\xA4hler"), nullptr);
    // The coded file holds the text in Windows-1252, as the Windows suite's does.
    int code = -1;
    ASSERT_TRUE(DecodeTextFile(Coded(), DataFolder + "check.txt", code));
    EXPECT_EQ(ReadFile(DataFolder + "check.txt"), "[Header]\r\nVersion=1\r\n[sensor.Z\xE4hler]\r\nSInfoByte=3\r\n");

    // An older plain file beside a coded one is not coded again.
    const std::string codedBytes = ReadFile(Coded());
    WriteFile(Plain(), "[Header]\r\nVersion=2\r\n");
    SetAge(Plain(), 100);
    SetAge(Coded(), 10);
    DialogScript::ClearHistory();
    TKeloCycleTabList second;
    EXPECT_TRUE(second.LoadDefinitionFiles(Base()));
    EXPECT_TRUE(DialogScript::History().empty());
    EXPECT_EQ(ReadFile(Coded()), codedBytes);
    EXPECT_EQ(DefinitionVersion, "1");

    // A newer one is.
    SetAge(Plain(), 5);
    TKeloCycleTabList third;
    EXPECT_TRUE(third.LoadDefinitionFiles(Base()));
    EXPECT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DefinitionVersion, "2");
    EXPECT_FALSE(FileExists(Temp()));
}

TEST_F(CycleTabListTest, FailuresAreShownAndLeaveWhatWasRead)
{
    const std::string m6 = "Invalid file with list of element combinations:\r\n" + Coded();
    const std::string m8 = "Coded file with list of element combinations not decodable:\r\n" + Coded();
    // A file that is not there is named as not there, not as one that cannot be decoded.
    const std::string none = "The coded file with the list of element combinations is not there:\r\n" + Coded() +
                             "\r\n\r\n" + DefinitionFileLoss;
    const std::string comb = "[elemcomb.A]\r\nShortName=A\r\nElemCount=1\r\nVeros=00\r\nGrAss=01\r\nElems=00\r\n";
    struct Case {
        const char *what;
        bool coded;        // write the text coded, else as the damaged coded file itself
        std::string text;
        int combinations;  // after the load; -1 = catalogue unchanged (one entry)
        std::string box;   // text of the one box shown; "" = a warning of the reading
    };
    const Case cases[] = {
        {"no definition file", false, "", -1, none},
        {"damaged coded file", false, "not coded", -1, m8},
        {"no sections", true, "just text\r\n", 0, m6},
        {"byte above 255", true, "[H]\r\nVersion=1\r\n" + comb + "[sensor.B]\r\nSInfoByte=1FF\r\n", 1, ""},
        {"too many positions", true, "[H]\r\n" + comb + "[elemcomb.B]\r\nShortName=B\r\nElemCount=1441\r\nVeros=\r\nGrAss=\r\nElems=\r\n", 2, ""},
        {"empty short name", true, "[H]\r\n[elemcomb.B]\r\nShortName=\r\nElemCount=0\r\nVeros=\r\nGrAss=\r\nElems=\r\n", 1, ""},
        {"mask above 255", true, "[H]\r\n[analyzer.X]\r\nAddress=01\r\nBMask=01,100\r\n", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Coded());
        if (c.coded)
            WriteCoded(c.text);
        else if (!c.text.empty())
            WriteFile(Coded(), c.text);
        TKeloCycleTabList cat;
        cat.Add(new TKeloCycleTabOfList(1));
        DialogScript::ClearHistory();
        EXPECT_FALSE(cat.LoadDefinitionFiles("Q60Desk"));
        ASSERT_EQ(DialogScript::History().size(), 1u);
        if (c.box.empty())
            EXPECT_NE(BoxTexts()[0].find("section"), std::string::npos) << BoxTexts()[0];
        else
            EXPECT_EQ(BoxTexts()[0], c.box);
        EXPECT_EQ(cat.Count(), c.combinations < 0 ? 1 : c.combinations);
        EXPECT_FALSE(FileExists(Temp()));
    }
}

// A program whose definition file is missing altogether says once, plainly, which file it
// lacks and where it looks; a damaged coded file keeps its own message.
TEST_F(CycleTabListTest, AMissingDefinitionFileIsNamedOnceWithItsFolder)
{
    ASSERT_EQ(KeloCycleTabs, nullptr);
    DialogScript::ClearHistory();
    // An unattended run shows nothing (its caller logs the notice).
    EXPECT_FALSE(LoadProgramDefinitions(Base(), true));
    EXPECT_TRUE(DefinitionFileMissing);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_FALSE(LoadProgramDefinitions(Base()));
    ASSERT_NE(KeloCycleTabs, nullptr);
    EXPECT_TRUE(DefinitionFileMissing);
    std::vector<std::string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], MissingDefinitionFileText(Base()));
    for (const std::string &part : {std::string("Q60Desk.kuc"), std::string("Q60Desk.kut"), DataFolder})
        EXPECT_NE(boxes[0].find(part), std::string::npos) << part << " in " << boxes[0];
    EXPECT_EQ(boxes[0].find("not decodable"), std::string::npos);
    // A second load in the same run says nothing more.
    EXPECT_FALSE(LoadProgramDefinitions(Base()));
    EXPECT_EQ(BoxTexts().size(), 1u);

    // A coded file there is read, without a word.
    WriteCoded("[H]\r\nVersion=7\r\n[sensor.RNGE7]\r\nSInfoByte=7A\r\n");
    DialogScript::ClearHistory();
    EXPECT_TRUE(LoadProgramDefinitions(Base()));
    EXPECT_FALSE(DefinitionFileMissing);
    EXPECT_NE(KeloCycleTabs->FindSenCycleTabList("RNGE7"), nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    // A damaged one is not reported as missing.
    WriteFile(Coded(), "not coded");
    EXPECT_FALSE(LoadProgramDefinitions(Base()));
    EXPECT_FALSE(DefinitionFileMissing);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "Coded file with list of element combinations not decodable:\r\n" + Coded());
}

// Something other than a file under the definition file's name is named as what it is,
// never as a file that is not there, and it is not read: a pipe does not hold the start
// up, a link to an endless device does not fill the memory.
TEST_F(CycleTabListTest, SomethingElseAtTheDefinitionFileNameIsNamedAsWhatItIs)
{
    namespace fs = std::filesystem;
    const struct Case {
        const char *what;
        std::function<void(const fs::path &)> plant;
        std::string found;
    } cases[] = {
        {"folder", [](const fs::path &P) { fs::create_directory(P); }, " is a folder, not a file"},
        // A device of the test's own, never the system's: a broken refusal would replace it.
        {"link to a device that reads without end",
         [](const fs::path &P) {
             std::string why;
             const fs::path device = P.string() + ".zero";
             if (q60test::MakeDeviceNode(device, "/dev/zero", why))
                 fs::create_symlink(device, P);
             else
                 std::cout << "[ LEFT OUT ] a link to a device: " << why << "\n";
         },
         " is a device, not a file"},
        {"link to nothing", [](const fs::path &P) { fs::create_symlink(P.string() + ".gone", P); },
         " is a link to nothing"},
    };
    for (const std::string &name : {Coded(), Plain()})
        for (const Case &c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            FinalizeKeloCycleTabList();
            c.plant(name);
            if (fs::symlink_status(name).type() == fs::file_type::not_found)
                continue;
            DialogScript::ClearHistory();
            EXPECT_FALSE(LoadProgramDefinitions(Base()));
            const std::vector<std::string> boxes = BoxTexts();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].find("not in the folder"), std::string::npos) << boxes[0];
            EXPECT_NE(boxes[0].find("The definition file " + name + c.found), std::string::npos) << boxes[0];
            fs::remove_all(name);
            fs::remove(name + ".zero");
        }
    FinalizeKeloCycleTabList();
    q60test::FifoWatch pipe(Coded());
    ASSERT_TRUE(pipe.Made());
    DialogScript::ClearHistory();
    EXPECT_FALSE(LoadProgramDefinitions(Base()));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("The definition file " + Coded() + " is a named pipe, not a file"), std::string::npos)
        << BoxTexts()[0];
    EXPECT_FALSE(pipe.ReaderCame()) << "the pipe was opened";
}

TEST_F(CycleTabListTest, CodedFileThatCannotBeWrittenIsACodingFailure)
{
    WriteFile(Plain(), "[Header]\r\nVersion=1\r\n");
    std::filesystem::create_directories(Coded());   // the coded name is taken by a folder
    EXPECT_FALSE(cat_->LoadDefinitionFiles("Q60Desk"));
    const std::vector<std::string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Error during coding of text file\r\n" + Plain() + "\r\ninto file\r\n" + Coded() +
                            " !\r\nError = " + IntToHex(EISDIR, 2));
    EXPECT_EQ(boxes[1], "Coded file with list of element combinations not decodable:\r\n" + Coded() + "\r\n" + Coded() +
                            " is a folder, not a file.");
}

// A plain definition file that cannot be coded while no coded file exists: the second box says
// that the coded file is not there and what the program is without it, not that a file that is
// not there cannot be decoded.
TEST_F(CycleTabListTest, PlainFileThatCannotBeCodedWithoutACodedFileSaysThatNoneIsThere)
{
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"a NUL byte", std::string("[Header]\r\nVersion=1\r\nbad\0line\r\n", 31)},
        {"a line too long", "[Header]\r\nVersion=1\r\n" + std::string(size_t(MaxCodedLineLength) + 1, 'x') + "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FinalizeKeloCycleTabList();
        std::filesystem::remove(Coded());
        WriteFile(Plain(), c.text);
        DialogScript::ClearHistory();
        EXPECT_FALSE(LoadProgramDefinitions(Base()));
        EXPECT_FALSE(FileExists(Coded()));
        const std::vector<std::string> boxes = BoxTexts();
        ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
        EXPECT_EQ(boxes[0].rfind("Error during coding of text file\r\n" + Plain() + "\r\ninto file\r\n" + Coded(), 0), 0u)
            << boxes[0];
        EXPECT_EQ(boxes[1].find("not decodable"), std::string::npos) << boxes[1];
        EXPECT_NE(boxes[1].find(Coded()), std::string::npos) << boxes[1];
        EXPECT_NE(boxes[1].find("not there"), std::string::npos) << boxes[1];
        EXPECT_NE(boxes[1].find(DefinitionFileLoss), std::string::npos) << boxes[1];
        EXPECT_EQ(KeloCycleTabs->Count(), 0);
    }
}

// The definitions are coded and read through no name that someone else put in the way: a
// link at the coded file's name, where the coder writes, is replaced and not written
// through; a pipe at the plain or the coded name, where they are read, holds nothing up; and
// nothing decoded is left in the folder.
TEST_F(CycleTabListTest, DefinitionsAreDecodedWithoutAFileOfTheirOwn)
{
    auto names = [] {
        std::vector<std::string> n;
        for (const auto &e : std::filesystem::directory_iterator(DataFolder))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    };
    WriteFile(DataFolder + "victim.txt", "mine");
    SetAge(DataFolder + "victim.txt", 100);
    std::filesystem::create_symlink(DataFolder + "victim.txt", Coded());
    WriteFile(Plain(), Crlf(DefinitionLines));
    EXPECT_TRUE(cat_->LoadDefinitionFiles("Q60Desk"));
    EXPECT_EQ(cat_->Count(), 3);
    EXPECT_EQ(ReadFile(DataFolder + "victim.txt"), "mine");
    EXPECT_FALSE(std::filesystem::is_symlink(Coded()));
    EXPECT_EQ(names(), (std::vector<std::string>{"Q60Desk.kuc", "Q60Desk.kut", "victim.txt"}));

    // A pipe at the plain name, newer than the coded file: no plain file to code, passed
    // over without a wait for a writer; the coded file is read.
    std::filesystem::remove(Plain());
    ASSERT_EQ(::mkfifo(Plain().c_str(), 0600), 0);
    SetAge(Coded(), 100);
    DialogScript::ClearHistory();
    TKeloCycleTabList second;
    EXPECT_TRUE(second.LoadDefinitionFiles("Q60Desk"));
    EXPECT_EQ(second.Count(), 3);
    EXPECT_TRUE(BoxTexts().empty()) << BoxTexts()[0];

    // A pipe at the coded name: nothing to read, said, and no wait for a writer.
    std::filesystem::remove(Plain());
    std::filesystem::remove(Coded());
    ASSERT_EQ(::mkfifo(Coded().c_str(), 0600), 0);
    DialogScript::ClearHistory();
    TKeloCycleTabList third;
    EXPECT_FALSE(third.LoadDefinitionFiles("Q60Desk"));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find(Coded()), std::string::npos) << BoxTexts()[0];
    EXPECT_EQ(names(), (std::vector<std::string>{"Q60Desk.kuc", "victim.txt"}));
}

// A plain file with a line the decoder could not give back (too long for a record, or with a
// NUL byte) is not coded: the box names the line, and the coded file there is read as it was.
TEST_F(CycleTabListTest, APlainFileWithALineThatCannotBeCodedIsRefusedNamingTheLine)
{
    WriteCoded(Crlf(DefinitionLines));
    SetAge(Coded(), 100);
    const std::string coded = ReadFile(Coded());
    WriteFile(Plain(), "[Header]\r\nVersion=9\r\n" + std::string(5000, 'x') + "\r\n");
    EXPECT_TRUE(cat_->LoadDefinitionFiles("Q60Desk"));
    EXPECT_EQ(cat_->Count(), 3);
    EXPECT_EQ(ReadFile(Coded()), coded);
    ASSERT_EQ(BoxTexts().size(), 1u);
    const std::string box = BoxTexts()[0];
    EXPECT_EQ(box.rfind("Error during coding of text file\r\n" + Plain() + "\r\ninto file\r\n" + Coded() +
                            " !\r\nError = 14\r\nLine 3 of " + Plain() + " holds 5000 bytes",
                        0),
              0u)
        << box;
}

// A definition file far larger than any real one is refused with a message that names it and
// says why, before it is read (a file of hundreds of megabytes kept the program busy for
// minutes before its first window). A plain one is a coding failure: the coded file is read.
TEST_F(CycleTabListTest, AFileFarLargerThanADefinitionFileIsRefusedWithItsSize)
{
    const std::string size = std::to_string(MaxTextCodingFileBytes + 1) + " bytes";
    WriteCoded(Crlf(DefinitionLines));
    SetAge(Coded(), 100);
    WriteFile(Plain(), "");
    std::filesystem::resize_file(Plain(), MaxTextCodingFileBytes + 1);
    EXPECT_TRUE(cat_->LoadDefinitionFiles("Q60Desk"));
    EXPECT_EQ(cat_->Count(), 3);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0].rfind("Error during coding of text file\r\n" + Plain(), 0), 0u) << BoxTexts()[0];
    EXPECT_NE(BoxTexts()[0].find(size), std::string::npos) << BoxTexts()[0];

    std::filesystem::remove(Plain());
    std::filesystem::resize_file(Coded(), MaxTextCodingFileBytes + 1);
    DialogScript::ClearHistory();
    TKeloCycleTabList second;
    EXPECT_FALSE(second.LoadDefinitionFiles("Q60Desk"));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0].rfind("Coded file with list of element combinations not decodable:\r\n" + Coded() + "\r\n", 0),
              0u)
        << BoxTexts()[0];
    EXPECT_NE(BoxTexts()[0].find(size), std::string::npos) << BoxTexts()[0];
}

TEST_F(CycleTabListTest, MessagesComeFromTheLibraryLanguageFile)
{
    WriteFile(ExeFolder + "LIB_Deutsch.KLF",
              "[UnitKeloCycleTabListMsgs]\r\nMsg8=Codierte Datei nicht lesbar:\r\n");
    WriteFile(ExeFolder + "Q60Desk_Deutsch.KLF", "[FormTestCaps]\r\n");
    WriteFile(IniName(), "[Language]\r\nLanguageSupport=1\r\nLanguageFileName=Deutsch\r\n");
    InitializeKeloIni(false);
    InitializeKeloCycleTabList();
    EXPECT_EQ(GetMsg(KeloCycleTabListMsgs, 8), "Codierte Datei nicht lesbar:");
    EXPECT_EQ(GetMsg(KeloCycleTabListMsgs, 9), "Functionarea could not be represented by Signal-Fileheader Version ");
    KeloCycleTabs = new TKeloCycleTabList;
    FinalizeKeloCycleTabList();
    EXPECT_EQ(KeloCycleTabs, nullptr);
    EXPECT_EQ(GetMsg(KeloCycleTabListMsgs, 8), "Coded file with list of element combinations not decodable:");
    if (KeloIni)
        KeloIni->OnSave = nullptr;
    FinalizeKeloIni();
}

// The catalogue of the matching tests.
const std::vector<std::string> MatchingLines = {
    "[Header]",
    "Version=1",
    "[sensor.RNGE7]",
    "SInfoByte=12",
    "Addrs=00,01,02,03,04",
    "[sensor.RNGE7.180]",
    "SInfoByte=0",
    "Addrs=00,01",
    "[elemcomb.Five]",
    "ShortName=F",
    "Descriptn=Five elements",
    "Sensors=RNGE7",
    "Analyzer=Q60S",
    "ElemCount=5",
    "Veros=00 00 00 00 00",
    "GrAss=01;02;03;04;05",
    "Elems=00 01 02 03 04",
    "[elemcomb.Pair]",
    "ShortName=P",
    "Descriptn=Pair",
    "Sensors=RNGE7",
    "ElemCount=2",
    "Veros=00 00",
    "GrAss=01;01",
    "Elems=00 01",
    "[elemcomb.FiveAgain]",
    "ShortName=G",
    "Descriptn=Five elements again",
    "Sensors=RNGE7",
    "ElemCount=5",
    "Veros=00 00 00 00 00",
    "GrAss=09;09;09;09;09",
    "Elems=00 01 02 03 04",
    "[elemcomb.Two]",
    "ShortName=T",
    "Descriptn=Two sensors",
    "Sensors=Unknown RNGE7.180;RNGE7 RNGE7.180",
    "ElemCount=4",
    "Veros=00 00 20 20",
    "GrAss=01;02;03;04",
    "Elems=00 01 00 01",
};

class MatchingTest : public CycleTabListTest {
protected:
    void SetUp() override
    {
        CycleTabListTest::SetUp();
        WriteCoded(Crlf(MatchingLines));
        ASSERT_TRUE(cat_->LoadDefinitionFiles("Q60Desk"));
        ASSERT_EQ(cat_->Count(), 4);
    }
    static void SetPos(TKeloCycleTab &tab, int i, uint8_t address, uint8_t elemNo, uint8_t flags,
                       const std::string &name)
    {
        TKeloCycleTabElem &e = tab.Elems[size_t(i)];
        e.SetAddress(address);
        e.ElemNo = elemNo;
        e.SetFlags(flags);
        e.SetName(name);
    }
    // One sensor of five positions at Address, element numbers in the order given.
    static void FillFive(TKeloCycleTab &tab, uint8_t address, const std::vector<uint8_t> &elemNos,
                         const std::string &name = "RNGE7", uint8_t flags = 0x12)
    {
        for (size_t i = 0; i < elemNos.size(); ++i)
            SetPos(tab, int(i), address, elemNos[i], flags, name);
        tab.ElemCount = uint16_t(elemNos.size());
        tab.SensorCount = 1;
    }
};

TEST_F(MatchingTest, OneSensorMatchesWhateverItsAddressAndTakesTheCombination)
{
    TKeloCycleTab tab;
    tab.Category = "own";
    FillFive(tab, 0x45, {0, 1, 2, 3, 4});
    EXPECT_TRUE(cat_->FindElemComb(&tab));
    // Five elements comes before Five elements again: the earlier one wins.
    EXPECT_EQ(tab.Number, 1);
    EXPECT_EQ(tab.BaseAddress, 0x45);
    EXPECT_EQ(tab.MatchedGroup, 0u);
    EXPECT_EQ(tab.ShortName.str(), "F");
    EXPECT_EQ(tab.Description, "Five elements");
    EXPECT_EQ(tab.Analyzer, "Q60S");
    EXPECT_EQ(tab.Category, "own");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tab.Elems[i].Group, uint32_t(i + 1));
        EXPECT_EQ(tab.Elems[i].GetAddress(), 0x45);
    }
    // The sensor groups are the catalogue's own, not copies.
    ASSERT_EQ(tab.SensorTypes->Count(), 1);
    EXPECT_EQ(tab.SensorTypes->Obj(0), Comb(0)->SensorTypes->Obj(0));
}

TEST_F(MatchingTest, PositionsInAnotherOrderFindTheirPartners)
{
    TKeloCycleTab tab;
    FillFive(tab, 0x20, {4, 2, 0, 3, 1});
    EXPECT_TRUE(cat_->FindElemComb(&tab));
    EXPECT_EQ(tab.Number, 1);
    const uint32_t groups[] = {5, 3, 1, 4, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tab.Elems[i].Group, groups[i]);
}

TEST_F(MatchingTest, NoMatchLeavesNumberAndGroupZeroButSetsTheBase)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> elemNos;
        std::string name;
        uint8_t flags;
    };
    const Case cases[] = {
        {"a position twice against two different ones", {0, 0}, "RNGE7", 0x12},
        {"a type name that no group holds", {0, 1, 2, 3, 4}, "RNGE8", 0x12},
        {"the 180-degree flag differs", {0, 1, 2, 3, 4}, "RNGE7", 0x92},
        {"an element number the combinations lack", {0, 1, 2, 3, 7}, "RNGE7", 0x12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TKeloCycleTab tab;
        tab.Number = 7;
        tab.MatchedGroup = 3;
        tab.Description = "kept";
        FillFive(tab, 0x61, c.elemNos, c.name, c.flags);
        EXPECT_FALSE(cat_->FindElemComb(&tab));
        EXPECT_EQ(tab.Number, 0);
        EXPECT_EQ(tab.MatchedGroup, 0u);
        EXPECT_EQ(tab.BaseAddress, 0x61);
        EXPECT_EQ(tab.Description, "kept");
    }
}

TEST_F(MatchingTest, LinkedSensorsAgreeWithTheSecondGroup)
{
    TKeloDevInfo info;
    info.Kind = KeloKindSensor;
    TKeloSen a(info), b(info);
    a.Name = "RNGE7";
    a.Flags = 0x12;
    a.Address = 0x40;
    b.Name = "RNGE7.180";
    b.Flags = 0x90;
    b.Address = 0x60;
    TKeloCycleTab tab;
    const uint8_t elemNos[] = {1, 0, 0, 1};
    TKeloSen *sensors[] = {&b, &a, &b, &a};
    for (int i = 0; i < 4; ++i) {
        tab.Elems[size_t(i)].Sensor = sensors[i];
        tab.Elems[size_t(i)].ElemNo = elemNos[i];
    }
    tab.ElemCount = 4;
    tab.SensorCount = 2;
    // The first group names a type the catalogue lacks, so it never agrees.
    EXPECT_TRUE(cat_->FindElemComb(&tab));
    EXPECT_EQ(tab.Number, 4);
    EXPECT_EQ(tab.MatchedGroup, 1u);
    EXPECT_EQ(tab.BaseAddress, 0x40);
    const uint32_t groups[] = {4, 1, 3, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tab.Elems[i].Group, groups[i]);
    EXPECT_EQ(ElemListToText(tab.SensorTypes), "Unknown RNGE7.180; RNGE7 RNGE7.180");

    // By information byte the same two sensors agree as well.
    TKeloCycleTab byInfo;
    for (int i = 0; i < 4; ++i) {
        byInfo.Elems[size_t(i)].Sensor = sensors[i];
        byInfo.Elems[size_t(i)].ElemNo = elemNos[i];
    }
    byInfo.ElemCount = 4;
    byInfo.SensorCount = 2;
    EXPECT_TRUE(cat_->FindElemComb2(&byInfo));
    EXPECT_EQ(byInfo.Number, 4);
    EXPECT_EQ(byInfo.MatchedGroup, 1u);
}

TEST_F(MatchingTest, InformationByteRuleIgnoresTheNames)
{
    TKeloCycleTab tab;
    FillFive(tab, 0x10, {0, 1, 2, 3, 4}, "renamed");
    EXPECT_FALSE(cat_->FindElemComb(&tab));
    EXPECT_TRUE(cat_->FindElemComb2(&tab));
    EXPECT_EQ(tab.Number, 1);
}

TEST_F(MatchingTest, EmptyNullAndFunctionAreaTables)
{
    TKeloCycleTab empty;
    empty.SensorCount = 1;
    EXPECT_FALSE(cat_->FindElemComb(&empty));
    EXPECT_FALSE(cat_->FindElemComb2(&empty));
    EXPECT_EQ(empty.BaseAddress, 255);
    EXPECT_EQ(empty.Number, 0);
    EXPECT_FALSE(cat_->FindElemComb(nullptr));
    EXPECT_FALSE(cat_->FindElemComb2(nullptr));
    EXPECT_FALSE(cat_->FindElemCombOfFA(nullptr));

    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    TKeloFA fa(info);
    ASSERT_NE(fa.CycleTab, nullptr);
    FillFive(*fa.CycleTab, 0x20, {0, 1});
    EXPECT_TRUE(cat_->FindElemCombOfFA(&fa));
    EXPECT_EQ(fa.CycleTab->Number, 2);
    EXPECT_EQ(fa.GetCycleTabName(), "Pair");
    EXPECT_TRUE(cat_->FindElemComb2OfFA(&fa));
}

TEST(ElemCombMatching, EachPositionOfTheTableServesOnePartnerOnly)
{
    // Two positions without element number in the combination may not both
    // pair with the one such position of the table.
    TKeloCycleTabList cat;
    auto *type = new TKeloSenCycleTabList;
    type->TypeName = "RNGE7";
    type->InfoByte = 0x12;
    cat.SenTypes->AddObj("RNGE7", type);
    auto *comb = new TKeloCycleTabOfList(1);
    for (int i = 0; i < 2; ++i) {
        comb->Elems[size_t(i)].SetAddress(0);
        comb->Elems[size_t(i)].ElemNo = KeloNoElemNo;
        comb->Elems[size_t(i)].SetFlags(0x12);
    }
    comb->ElemCount = 2;
    comb->SensorCount = 1;
    auto *words = new TKeloStringList;
    words->AddObj("RNGE7", type);
    comb->SensorTypes->AddObj("RNGE7", words);
    cat.Add(comb);

    TKeloCycleTab tab;
    const uint8_t elemNos[] = {KeloNoElemNo, 1};
    for (int i = 0; i < 2; ++i) {
        tab.Elems[size_t(i)].SetAddress(0x20);
        tab.Elems[size_t(i)].ElemNo = elemNos[i];
        tab.Elems[size_t(i)].SetFlags(0x12);
        tab.Elems[size_t(i)].SetName("RNGE7");
    }
    tab.ElemCount = 2;
    tab.SensorCount = 1;
    EXPECT_FALSE(cat.FindElemComb(&tab));
    tab.Elems[1].ElemNo = KeloNoElemNo;
    EXPECT_TRUE(cat.FindElemComb(&tab));
}

TEST(Suffix180, HelpersTable)
{
    EXPECT_TRUE(Has180Suffix("X.180"));
    EXPECT_TRUE(Has180Suffix(".180"));
    EXPECT_FALSE(Has180Suffix("X.18"));
    EXPECT_FALSE(Has180Suffix("X180"));
    std::string r;
    Strip180Suffix("RNGE7.180", r);
    EXPECT_EQ(r, "RNGE7");
    Strip180Suffix("ab", r);
    EXPECT_EQ(r, "");
    struct Case {
        bool flag;
        std::string in, out;
    };
    const Case cases[] = {
        {true, "X.180", "X"}, {true, "X", "X.180"}, {false, "X", "X"}, {false, "X.180", "X.180"}, {true, "", ""},
    };
    for (const Case &c : cases) {
        std::string n = c.in;
        Toggle180Suffix(c.flag, n);
        EXPECT_EQ(n, c.out) << c.flag << " " << c.in;
    }
}

} // namespace
