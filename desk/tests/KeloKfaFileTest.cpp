// The function-area description file: a device list written, read back into
// new objects and written again gives the same bytes; the number notations,
// the header check (also with a translated company line), duplicates, linking
// and damaged files.
#include "UnitKeloKfaFile.h"

#include "Q60TestSupport.h"
#include "TextCodec.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloClLib.h"
#include "UnitKeloDevListTexts.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitNorvSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

using namespace q60test;

namespace {

// A device list of plain rows that owns its objects.
class TRowList : public TKfaDeviceList {
public:
    TRowList() { rows.push_back({}); }
    ~TRowList() override
    {
        for (auto &r : rows)
            delete r.second;
    }
    int RowCount() const override { return int(rows.size()); }
    std::string Cell(int Row, int Col) const override { return rows[size_t(Row)].first[size_t(Col)]; }
    TKeloDevice *Object(int Row) const override { return rows[size_t(Row)].second; }
    int AddRow(TKeloDevice *Device) override
    {
        rows.push_back({TKfaRowCells{}, Device});
        return int(rows.size()) - 1;
    }
    void SetCell(int Row, int Col, const std::string &Text) override { rows[size_t(Row)].first[size_t(Col)] = Text; }
    // Adds a device under running number N with its full address.
    template <class T> T *Add(T *Device, unsigned N, const std::string &FullAddr)
    {
        const int r = AddRow(Device);
        char b[4];
        std::snprintf(b, sizeof b, "%02X", N);
        SetCell(r, 0, b);
        SetCell(r, 9, FullAddr);
        Device->Info.RunningNumber = N;
        return Device;
    }
    std::vector<std::pair<TKfaRowCells, TKeloDevice *>> rows;
};

TKeloDevInfo Info(uint8_t Kind, uint32_t Id, const char *Port, const char *Text = "")
{
    TKeloDevInfo i;
    i.Kind = Kind;
    i.Id = Id;
    i.PortName = Port;
    i.TypeText = Text;
    return i;
}

// A serial analyzer with one area of three elements and two sensors, and a CAN
// analyzer with an area and a sensor of two element addresses; listed out of order.
void FillList(TRowList &L)
{
    auto *ana = L.Add(new TKeloAnaCom(Info(2, 5, "COM3", "08 1234")), 1, "00 00 05");
    ana->Valid = true;
    ana->FACount = 1;
    ana->SensorCount = 2;
    ana->OscillatorClock = 3686400;
    ana->Asc0BaudRate = 9600;
    ana->MaxServiceBaudRate = 115200;
    auto *s2 = L.Add(new TKeloSenCom(Info(1, 0x1F2102, "COM3")), 4, "1F 21 02");
    s2->Address = 0x20;
    s2->Flags = 0x97;
    s2->TypeCode = 0x41;
    auto *fa = L.Add(new TKeloFACom(Info(3, 0x1F21, "COM3")), 2, "00 1F 21");
    fa->Valid = true;
    fa->FANo = 2;
    fa->FAAddr = 0x21;
    fa->CycleTime = 20000;
    fa->FunctionBits = 0x1234;
    fa->DoorType = 3;
    fa->ConsiderDoorSignal = true;
    fa->CycleTab->ShortName = "E2A";
    fa->CycleTab->Description = "Door ©2 wide";
    fa->CycleTab->SensorCount = 2;
    fa->CycleTab->ElemCount = 3;
    const uint8_t addrs[3] = {0x00, 0x00, 0x20};
    for (int i = 0; i < 3; ++i) {
        TKeloCycleTabElem *e = fa->CycleTab->GetElem(i);
        e->Address = addrs[i];
        e->Flags = uint8_t(0x17 | (i == 2 ? 0x80 : 0));
        e->ElemNo = uint8_t(i + 1);
        e->Group = uint32_t(10 + i);
    }
    L.Add(new TKeloSenCom(Info(1, 0x1F2101, "COM3")), 3, "1F 21 01")->Flags = 0x17;
    auto *canAna = L.Add(new TKeloAnaCan(Info(2, 0x123, "CAN1", "10 0001")), 0x10, "00 01 23");
    canAna->FACount = 1;
    auto *canFA = L.Add(new TKeloFACan(Info(3, 0x33, "CAN1")), 0x11, "00 01 23 33");
    canFA->FAAddr = 0x33;
    canFA->FANo = 5;
    auto *canSen = L.Add(TKeloSenCan::CreateOnBus(Info(1, 7, "CAN1", "10_00007"), true), 0x12, "00 00 07");
    canSen->SetElementCount(2);
    canSen->SetElementAddress(0, 0x0A);
    canSen->SetElementAddress(1, 0x0B);
    canSen->SensorId = 0x10007;
    canSen->CycleTime = 8000;
    canSen->SetAreaNumber(1, 0x21);
    canSen->SetAreaElement(1, 2);
}

class KfaFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = FreshTestFolder("kfa");
        savedTexts = DevListConstTexts;
        InitDevListTexts(DevListMsgs);
        ClearFARegistry();
    }
    void TearDown() override
    {
        DevListConstTexts = savedTexts;
        ClearFARegistry();
        fs::remove_all(dir);
    }
    std::string File(const std::string &Name) const { return (dir / Name).string(); }
    fs::path dir;
    TDevListConstTexts savedTexts;
};

} // namespace

TEST_F(KfaFile, RoundTripGivesTheSameBytes)
{
    TRowList first;
    FillList(first);
    std::string error;
    ASSERT_TRUE(WriteKfaFile(File("a.kfa"), first, error)) << error;
    const std::string bytes = ReadFile(File("a.kfa"));

    // The notations, the order of sections by running number, CRLF and "©" as one byte.
    const std::string head = "[Q60Desk Functionarea Description]\r\nCopyright=" +
                             TextCodec::Utf8ToWin1252(ExeYearMark) + "Norvane Kessom\r\nVersion=0.4\r\n";
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(uint8_t(bytes[head.find("Copyright=") + 10]), 0xA9);
    for (const char *line : {"[01]\r\nDescription=Analyzer\r\nFullAddr=00 00 05\r\nDevAddr=000005\r\nDevClass=02\r\n"
                             "DevType=00\r\nDevCom=COM3\r\nDevNoStr=08 1234\r\nDevValid=1\r\nAnaFACount=01\r\n"
                             "AnaSenCount=02\r\nAnaOsciFreq=3686400\r\nAnaNormBaudRate=9600\r\n"
                             "AnaInstBaudRate=115200\r\nAnaJ1708=0\r\n",
                             "FANo=02\r\nFAFunctionBits=1234\r\nFADoorType=03\r\nFASenCount=02\r\nFACycleTime=4E20\r\n"
                             "FAAddr=21\r\nFAElemComb=E2A\r\nFAElemCombDesc=Door \xA9" "2 wide\r\nFAElemCount=03\r\n"
                             "FASenAddrs=00 00 20 \r\nFASenTypeInfos=17 17 97 \r\nFAGraphIdxs=0A 0B 0C \r\n"
                             "FAElemAddrs=01 02 03 \r\nFASenTypes=\r\nFADataByteCnt=02\r\nFAConsiderDoorSignal=1\r\n",
                             "SenKELOFunctions=41\r\nSenTypeInfo=97\r\nSenAddrAna=20\r\n",
                             "[11]\r\nDescription=Function Area\r\nFullAddr=00 01 23 33\r\nDevAddr=33\r\n",
                             "SenIsVirtual=1\r\nSenKELOFunctions=00\r\nSenAnaFANo1=21\r\nSenNoInFA1=02\r\n",
                             "SenAddr=010007\r\nSenDoorType=00\r\nSenCycleTime=1F40\r\nSenElemCount=02\r\n"
                             "SenCycleTab=0A0BFF\r\nSenAddrAna=\r\n"})
        EXPECT_NE(bytes.find(line), std::string::npos) << line;
    EXPECT_LT(bytes.find("[01]"), bytes.find("[02]"));
    EXPECT_LT(bytes.find("[04]"), bytes.find("[10]"));
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        ASSERT_EQ(bytes[at - 1], '\r');

    TRowList second;
    const TKfaReadResult read = ReadKfaDevices(File("a.kfa"), second);
    ASSERT_TRUE(read.HeaderMatched);
    EXPECT_EQ(read.Error, "");
    EXPECT_TRUE(read.CanDevicesRead);
    EXPECT_TRUE(read.SerialDevicesRead);
    ASSERT_EQ(second.RowCount(), 8);
    ASSERT_TRUE(WriteKfaFile(File("b.kfa"), second, error)) << error;
    // SenIsVirtual is written but not read: the read sensor is not virtual.
    std::string expected = bytes;
    expected.replace(expected.find("SenIsVirtual=1"), 14, "SenIsVirtual=0");
    EXPECT_EQ(ReadFile(File("b.kfa")), expected);

    // What the rows and objects got.
    EXPECT_EQ(second.Cell(1, 0), "01");
    EXPECT_EQ(second.Cell(1, 1), "Analyzer 08 1234");
    EXPECT_EQ(second.Cell(2, 1), "Function Area 33  Door ©2 wide");
    EXPECT_EQ(second.Cell(2, 8), "1F 21");
    EXPECT_EQ(second.Cell(3, 1), "Sensor 1  [00]");
    EXPECT_EQ(second.Cell(3, 6), "no");
    EXPECT_EQ(second.Cell(1, 6), "yes");
    auto *fa = dynamic_cast<TKeloFACom *>(second.Object(2));
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(fa->AnalyzerCom(), second.Object(1));
    // The area's own sensor count, as the search left it beside its cycle table's.
    EXPECT_EQ(fa->SensorCount, 2);
    EXPECT_EQ(fa->CycleTab->SensorCount, 2);
    // A service-port area takes the registry entry its id carries, as the search gives it
    // (its number counts within its analyzer, as a CAN area's does).
    EXPECT_EQ(fa->RegistrySlot, (fa->Info.Id >> 8) & 0xFF);
    EXPECT_EQ(FARegistry[fa->RegistrySlot], fa);
    EXPECT_EQ(fa->CycleTab->GetElem(0)->Sensor, second.Object(3));
    EXPECT_EQ(fa->CycleTab->GetElem(2)->Sensor, second.Object(4));
    auto *canSen = dynamic_cast<TKeloSenCan *>(second.Object(7));
    ASSERT_NE(canSen, nullptr);
    EXPECT_EQ(canSen->ElementCount(), 2);
    EXPECT_EQ(canSen->FramesPerCycle, 1);
    EXPECT_EQ(canSen->ElementAddress(1), 0x0B);
    EXPECT_EQ(dynamic_cast<TKeloAnaCom *>(second.Object(1))->OscillatorClock, 3686400u);
}

TEST_F(KfaFile, TranslatedCompanyLineAndHeaderChecks)
{
    TRowList list;
    FillList(list);
    std::string error;
    // A language file replaced the company line: the program reads its own file.
    DevListConstTexts.KfaCompanyLine = "Norvane Kessom GmbH Übersetzt";
    ASSERT_TRUE(WriteKfaFile(File("t.kfa"), list, error)) << error;
    TRowList back;
    EXPECT_TRUE(ReadKfaDevices(File("t.kfa"), back).HeaderMatched);
    // A file of another year and of another program's language, matching the line in force.
    const std::string body = "[01]\r\nDevAddr=05\r\nDevClass=02\r\nDevCom=COM3\r\n";
    struct Case {
        std::string Header;
        bool Accepted;
    };
    const std::string company = TextCodec::Utf8ToWin1252(DevListConstTexts.KfaCompanyLine);
    const Case cases[] = {
        {"Copyright=\xA9" "1999 " + company + "\r\nVersion=0.4\r\n", true},
        {"Copyright=©1999 " + DevListConstTexts.KfaCompanyLine + "\r\nVersion=0.4\r\n", true},   // edited as UTF-8
        {"Copyright=\xA9" "1999 Norvane Kessom\r\nVersion=0.4\r\n", false},
        {"Copyright=\xA9" "1999 " + company + "\r\nVersion=0.3\r\n", false},
        {"Copyright=\xA9" "1999\r\nVersion=0.4\r\n", false},
        {"Version=0.4\r\n", false},
    };
    for (const Case &c : cases) {
        WriteFile(dir / "h.kfa", "[Q60Desk Functionarea Description]\r\n" + c.Header + body);
        TRowList l;
        const TKfaReadResult r = ReadKfaDevices(File("h.kfa"), l);
        EXPECT_EQ(r.HeaderMatched, c.Accepted) << c.Header;
        EXPECT_EQ(l.RowCount(), c.Accepted ? 2 : 1) << c.Header;
    }
}

TEST_F(KfaFile, DamagedAndUnusualSections)
{
    const std::string head = "[Q60Desk Functionarea Description]\r\nCopyright=" +
                             TextCodec::Utf8ToWin1252(ExeYearMark) + "Norvane Kessom\r\nVersion=0.4\r\n";
    auto sensor = [](int n, const std::string &Full, const std::string &Extra) {
        char b[8];
        std::snprintf(b, sizeof b, "%02X", n);
        return "[" + std::string(b) + "]\r\nFullAddr=" + Full + "\r\nDevAddr=000007\r\nDevClass=01\r\nDevCom=CAN1\r\n" +
               Extra;
    };
    // Duplicates of a full address are numbered; other ports and kinds are skipped.
    WriteFile(dir / "d.kfa", head + sensor(1, "A", "") + sensor(2, "A", "") + sensor(3, "A", "") +
                                 "[04]\r\nDevClass=01\r\nDevCom=USB1\r\n[05]\r\nDevClass=07\r\nDevCom=COM1\r\n" +
                                 sensor(6, "B", "SenElemCount=2E\r\nSenCycleTab=0102FF\r\n"));
    {
        TRowList l;
        const TKfaReadResult r = ReadKfaDevices(File("d.kfa"), l);
        EXPECT_EQ(r.Error, "");
        ASSERT_EQ(l.RowCount(), 5);
        EXPECT_EQ(l.Cell(1, 9), "A");
        EXPECT_EQ(l.Cell(2, 9), "Invalid Address #01: A");
        EXPECT_EQ(l.Cell(3, 9), "Invalid Address #02: A");
        EXPECT_EQ(l.Cell(4, 0), "06");
        EXPECT_EQ(dynamic_cast<TKeloSenCan *>(l.Object(4))->ElementCount(), 0);   // 46 elements: none
        EXPECT_FALSE(r.SerialDevicesRead);
    }
    // A value too large for its field stops the reading at its section; what was read stays.
    const std::pair<std::string, std::string> bad[] = {
        {"[02]\r\nDevAddr=FFFFFFFF\r\nDevClass=01\r\nDevCom=CAN1\r\n", "DevAddr"},
        {"[02]\r\nDevAddr=21\r\nDevClass=03\r\nDevCom=COM1\r\nFANo=20\r\n", "FANo"},
        {"[02]\r\nDevAddr=21\r\nDevClass=103\r\nDevCom=COM1\r\n", "DevClass"},
        {"[02]\r\nDevAddr=21\r\nDevClass=03\r\nDevCom=COM1\r\nFAElemCount=FFFF\r\n", "FAElemCount"},
    };
    for (const auto &[section, key] : bad) {
        WriteFile(dir / "e.kfa", head + sensor(1, "A", "") + section + sensor(3, "C", ""));
        TRowList l;
        const TKfaReadResult r = ReadKfaDevices(File("e.kfa"), l);
        EXPECT_NE(r.Error.find(key), std::string::npos) << r.Error;
        EXPECT_GE(l.RowCount(), 2) << key;
        EXPECT_LE(l.RowCount(), 3) << key;
        EXPECT_NE(l.Cell(l.RowCount() - 1, 0), "03") << key;
    }
    // The shortest of the four element texts decides how many elements are filled.
    WriteFile(dir / "f.kfa", head + "[01]\r\nDevAddr=21\r\nDevClass=03\r\nDevCom=COM1\r\nFAElemCount=03\r\n"
                                    "FASenAddrs=01 02 03 \r\nFASenTypeInfos=11 12 13 \r\nFAElemAddrs=04 05 06 \r\n"
                                    "FAGraphIdxs=07 08\r\n");
    {
        TRowList l;
        ASSERT_TRUE(ReadKfaDevices(File("f.kfa"), l).HeaderMatched);
        auto *fa = dynamic_cast<TKeloFA *>(l.Object(1));
        ASSERT_NE(fa, nullptr);
        EXPECT_EQ(fa->CycleTab->GetElem(1)->Group, 8u);
        EXPECT_EQ(fa->CycleTab->GetElem(1)->GetAddress(), 2);
        EXPECT_EQ(fa->CycleTab->GetElem(2)->GetAddress(), KeloNoAddress);
    }
}

TEST_F(KfaFile, AFailedWriteKeepsTheOlderFile)
{
    TRowList list;
    FillList(list);
    std::string error;
    ASSERT_TRUE(WriteKfaFile(File("k.kfa"), list, error));
    const std::string before = ReadFile(File("k.kfa"));
    // KELO functions above 255 do not fit their notation.
    dynamic_cast<TKeloSen *>(list.Object(2))->TypeCode = 0x1234;
    EXPECT_FALSE(WriteKfaFile(File("k.kfa"), list, error));
    EXPECT_NE(error.find("SenKELOFunctions"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(File("k.kfa")), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // A list written anew leaves no section of the older file.
    TRowList one;
    one.Add(new TKeloAnaCom(Info(2, 9, "COM1")), 1, "X");
    ASSERT_TRUE(WriteKfaFile(File("k.kfa"), one, error));
    EXPECT_EQ(ReadFile(File("k.kfa")).find("[02]"), std::string::npos);
    EXPECT_FALSE(WriteKfaFile(" ", one, error));
}

TEST_F(KfaFile, AFileThatCannotTakeItsPlaceIsAFailedWrite)
{
    TRowList list;
    FillList(list);
    std::string error;
    // A folder of that name: the new file is written but cannot take the name.
    fs::create_directories(dir / "folder.kfa" / "inside");
    EXPECT_FALSE(WriteKfaFile(File("folder.kfa"), list, error));
    EXPECT_EQ(error.rfind("Cannot replace " + File("folder.kfa") + ": ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(dir / "folder.kfa" / "inside"));
    // Names that another user of a shared folder could put there first (the fixed
    // temporary name of earlier versions, a link to a file of the saver's) do not stop
    // the save and are not written through.
    fs::create_directories(dir / "shared.kfa.tmp~" / "x");
    WriteFile(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", dir / "shared.kfa");
    ASSERT_TRUE(WriteKfaFile(File("shared.kfa"), list, error)) << error;
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");
    EXPECT_EQ(ReadFile(File("shared.kfa")).rfind("[Q60Desk Functionarea Description]", 0), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "shared.kfa.tmp~" / "x"));
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.kfa", "shared.kfa", "shared.kfa.tmp~", "victim"}));
}

TEST_F(KfaFile, TheLastRunningNumberIsWrittenAndRead)
{
    // Section [FF] is the 256th device of a full list: it comes back like the first.
    TRowList list;
    list.Add(new TKeloAnaCom(Info(2, 5, "COM3", "08 0001")), 0x00, "00 00 05");
    list.Add(new TKeloAnaCom(Info(2, 6, "COM4", "08 0255")), 0xFF, "00 00 06");
    std::string error;
    ASSERT_TRUE(WriteKfaFile(File("full.kfa"), list, error)) << error;
    EXPECT_NE(ReadFile(File("full.kfa")).find("[FF]\r\nDescription=Analyzer\r\nFullAddr=00 00 06\r\n"),
              std::string::npos);
    TRowList back;
    const TKfaReadResult r = ReadKfaDevices(File("full.kfa"), back);
    ASSERT_TRUE(r.HeaderMatched);
    ASSERT_EQ(back.RowCount(), 3);
    EXPECT_EQ(back.Cell(1, 0), "00");
    EXPECT_EQ(back.Cell(2, 0), "FF");
    EXPECT_EQ(back.Cell(2, 3), "COM4");
    EXPECT_EQ(back.Cell(2, 2), "08 0255");
    EXPECT_EQ(back.Object(2)->Info.RunningNumber, 0xFFu);
}

TEST_F(KfaFile, CanDevicesAreSeenBeforeTheLastLine)
{
    const std::pair<std::string, bool> cases[] = {
        {"[01]\r\nDevCom=CAN1\r\nDevNoStr=x\r\n", true},
        {"[01]\r\ndevcom=can1\r\nx=1\r\n", true},
        {"[01]\r\nDevCom=COM1\r\nx=1\r\n", false},
        {"[01]\r\nDevCom=CAN1", false},   // the very last line does not count
    };
    for (const auto &[text, can] : cases) {
        WriteFile(dir / "c.kfa", text);
        EXPECT_EQ(KfaFileHasCanDevices(File("c.kfa")), can) << text;
    }
    EXPECT_FALSE(KfaFileHasCanDevices(File("missing.kfa")));
}
