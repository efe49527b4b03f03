// Recordings saved as DXR and as old signal files of every version and read
// back value by value, a save onto a full disk, and damaged old files.

#include "GraphTestSupport.h"
#include "Q60TestSupport.h"
#include "UnitKeloCANDev.h"
#include "SysUtils.h"
#include "UnitKeloSignalFiles.h"
#include "dxr_kq60w.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

using namespace graphtest;
namespace fs = std::filesystem;

namespace {

// A recording of Cycles cycles: element e of cycle c = (c * 37 + e * 101) mod Range.
void Record(TSignalSeriesModel &m, int Elements, int Cycles, int Range, bool EightBit, int TempSensors = 0)
{
    m.CreateElementSeries(Elements, EightBit);
    m.ResetRecording(150001, TempSensors);
    for (int c = 0; c < Cycles; ++c)
        for (int e = 0; e < Elements; ++e)
            ASSERT_TRUE(m.AddSignalValue(e, (c * 37 + e * 101) % Range, e == 0));
}

void ExpectSameValues(const TSignalSeriesModel &a, const TSignalSeriesModel &b)
{
    ASSERT_EQ(a.ElementSeriesCount(), b.ElementSeriesCount());
    for (int e = 0; e < a.ElementSeriesCount(); ++e) {
        const auto &x = *a.Elements[size_t(e)].Data;
        const auto &y = *b.Elements[size_t(e)].Data;
        ASSERT_EQ(x.Count(), y.Count()) << e;
        for (size_t i = 0; i < x.Count(); ++i)
            ASSERT_EQ(x.Value(i), y.Value(i)) << "element " << e << " sample " << i;
    }
}

class SignalFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = q60test::FreshTestFolder("KeloSignalFiles"); }
    std::string Path(const std::string &name) const { return (dir / name).string(); }
    fs::path dir;
};

} // namespace

TEST_F(SignalFiles, OldSignalFilesOfEveryVersionReadBackUnchanged)
{
    struct Case {
        int version;
        bool eightBit;
        size_t headerSize;
    };
    // Versions 1 and 2 know 8-bit sensors only.
    const Case cases[] = {{1, true, 47}, {2, true, 47}, {3, false, 57}, {4, false, 108}, {5, false, 208},
                          {3, true, 57}, {4, true, 108}, {5, true, 208}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.eightBit ? " 8-bit" : " 12-bit"));
        TTestArea a = MakeArea(2, 12, 12000, c.eightBit ? 0x01 : 0x11);
        TSignalSeriesModel rec;
        Record(rec, 12, 500, c.eightBit ? 256 : 4096, c.eightBit);
        const std::string file = Path("rec" + std::to_string(c.version) + ".sig");
        std::string error;
        ASSERT_TRUE(WriteSignalFileData(file, c.version, a.FA.get(), rec, c.eightBit, 12000, error)) << error;
        EXPECT_EQ(fs::file_size(file), c.headerSize + 500u * 12u * (c.eightBit ? 1u : 2u));

        TSignalSeriesModel back;
        TSignalFileContent content;
        ASSERT_EQ(ReadSignalFileData(file, back, content, error), TSignalReadResult::Ok) << error;
        EXPECT_EQ(content.FileVersion, c.version);
        EXPECT_EQ(content.EightBit, c.eightBit);
        EXPECT_EQ(content.CycleCountInFile, 500);
        ASSERT_TRUE(content.FA);
        EXPECT_EQ(content.FA->CycleTab->ElemCount, 12);
        EXPECT_EQ(content.FA->CycleTime, 12000);
        EXPECT_EQ(content.FA->DataByteCount, c.eightBit ? 1 : 2);
        EXPECT_FALSE(back.Door);
        ExpectSameValues(rec, back);
        // Element 0 of the file's table is its last check-list element.
        EXPECT_EQ(content.FA->CycleTab->GetElem(0)->Group, 12u);
        EXPECT_EQ(content.FA->CycleTab->GetElem(11)->Group, 1u);
        EXPECT_EQ(content.FA->CycleTab->GetElem(7)->Address, 32);
        EXPECT_EQ(content.FA->CycleTab->GetElem(7)->ElemNo, 0x70);
    }
}

// The information box gives the recording's time as the clock showed it, in winter and in
// summer, whatever zone the machine keeps.
TEST_F(SignalFiles, DxrInfoGivesTheTimeOfTheRecordingAsTheClockShowedIt)
{
    const char *savedZone = std::getenv("TZ");
    const std::string saved = savedZone ? savedZone : "";
    for (const char *zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,J1/0,J365/24", "EST5EDT,J1/0,J365/24"}) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        TTestArea a = MakeArea(2, 12, 12000);
        TSignalSeriesModel rec;
        rec.CreateElementSeries(12, false);
        rec.ResetRecording(150001, 2);
        for (int e = 0; e < 12; ++e)
            ASSERT_TRUE(rec.AddSignalValue(e, 100, e == 0));
        const std::string file = Path("clock.dxr");
        std::string error;
        const TDateTime before = Now();
        ASSERT_TRUE(WriteSignalFileData(file, 6, a.FA.get(), rec, false, 12000, error)) << error;
        const TDateTime after = Now();
        TSignalSeriesModel back;
        TSignalFileContent content;
        ASSERT_EQ(ReadSignalFileData(file, back, content, error), TSignalReadResult::Ok) << error;
        // The time stands at the start of its line, before ": " and the place.
        bool found = false;
        for (TDateTime t = before - 2.0 / 86400; t <= after + 2.0 / 86400 && !found; t += 1.0 / 86400)
            found = content.InfoText.find("\r\n" + FormatDateTime("dd.mm.yyyy hh:nn:ss", t) + ": ") != std::string::npos;
        EXPECT_TRUE(found) << FormatDateTime("dd.mm.yyyy hh:nn:ss", before) << " in" << content.InfoText;
    }
    if (savedZone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(SignalFiles, DxrKeepsValuesDoorsAndTemperatures)
{
    TTestArea a = MakeArea(2, 12, 12000);
    a.FA->AnaData.AnalyzerText = "Q60C @ COM3";
    TSignalSeriesModel rec;
    rec.CreateElementSeries(12, false);
    rec.ResetRecording(150001, 2);
    rec.AddDoorStatus(2);        // open from sample 1
    rec.AddSenTemp(0, 0x15);     // sensor 1: 21 °C from sample 1
    for (int c = 0; c < 1000; ++c) {
        if (c == 3)
            rec.AddDoorStatus(1);   // closed from sample 4
        if (c == 4)
            rec.AddSenTemp(0, 0xFB);   // -5 °C from sample 5
        if (c == 10)
            rec.AddSenTemp(1, 0x20);
        for (int e = 0; e < 12; ++e)
            ASSERT_TRUE(rec.AddSignalValue(e, (c * 37 + e * 101) % 4096, e == 0));
    }
    const std::string file = Path("rec.dxr");
    std::string error;
    ASSERT_TRUE(WriteSignalFileData(file, 6, a.FA.get(), rec, false, 12600, error)) << error;
    EXPECT_EQ(a.FA->CycleTime, 12000);   // the measured cycle time was only borrowed

    TSignalSeriesModel back;
    TSignalFileContent content;
    ASSERT_EQ(ReadSignalFileData(file, back, content, error), TSignalReadResult::Ok) << error;
    EXPECT_EQ(content.FileVersion, 6);
    EXPECT_FALSE(content.EightBit);
    EXPECT_EQ(content.CycleCountInFile, 1000);
    EXPECT_EQ(content.FA->CycleTime, 12600);
    EXPECT_EQ(content.FA->RegistrySlot, 4u);
    EXPECT_EQ(content.FA->AnaData.AnalyzerText, "Q60C @ COM3");
    EXPECT_EQ(content.FA->CycleTab->GetElem(8)->Name, "RNGE7.xx.180");
    EXPECT_NE(content.InfoText.find("Q60Desk"), std::string::npos);
    ExpectSameValues(rec, back);

    ASSERT_TRUE(back.Door);
    ASSERT_EQ(back.Door->Data->Count(), 1000u);
    EXPECT_EQ(back.Door->Data->Value(0), 20);
    EXPECT_EQ(back.Door->Data->Value(2), 20);
    EXPECT_EQ(back.Door->Data->Value(3), 10);
    EXPECT_EQ(back.Door->Data->Value(999), 10);
    ASSERT_EQ(back.Temps.size(), 2u);
    const auto &t1 = *back.Temps[0].Data;
    EXPECT_EQ(t1.Value(0), 21);
    EXPECT_EQ(t1.Value(3), 21);
    EXPECT_EQ(t1.Value(4), -5);
    EXPECT_EQ(t1.Value(999), -5);
    const auto &t2 = *back.Temps[1].Data;
    EXPECT_EQ(t2.Value(9), -128);
    EXPECT_EQ(t2.Value(10), 32);
}

TEST_F(SignalFiles, LongDxrRecordingReadsBackAcrossManyBlocks)
{
    // More cycles than the reader has blocks under way (4 of 4096 cycles),
    // with the door and the temperatures changing far into the recording.
    constexpr int Cycles = 20011;
    TTestArea a = MakeArea(2, 7, 12000);
    TSignalSeriesModel rec;
    rec.CreateElementSeries(7, false);
    rec.ResetRecording(150001, 2);
    for (int c = 0; c < Cycles; ++c) {
        if (c == 17000)
            rec.AddDoorStatus(2);
        if (c == 18500)
            rec.AddSenTemp(1, 0xF0);
        for (int e = 0; e < 7; ++e)
            ASSERT_TRUE(rec.AddSignalValue(e, (c * 37 + e * 101) % (e == 3 ? 60000 : 4096), e == 0));
    }
    const std::string file = Path("long.dxr");
    std::string error;
    ASSERT_TRUE(WriteSignalFileData(file, 6, a.FA.get(), rec, false, 12600, error)) << error;
    for (int round = 0; round < 2; ++round) {
        TSignalSeriesModel back;
        TSignalFileContent content;
        ASSERT_EQ(ReadSignalFileData(file, back, content, error), TSignalReadResult::Ok) << error;
        ExpectSameValues(rec, back);
        int highest = 0;
        for (int c = 0; c < Cycles; ++c)
            highest = std::max(highest, (c * 37 + 3 * 101) % 60000);
        EXPECT_EQ(content.Lowest, 0);
        EXPECT_EQ(content.Highest, highest);
        EXPECT_GT(highest, 32767);
        ASSERT_EQ(back.Door->Data->Count(), size_t(Cycles));
        EXPECT_EQ(back.Door->Data->Value(16999), 10);
        EXPECT_EQ(back.Door->Data->Value(17000), 20);
        EXPECT_EQ(back.Door->Data->Value(Cycles - 1), 20);
        const auto &t2 = *back.Temps[1].Data;
        ASSERT_EQ(t2.Count(), size_t(Cycles));
        EXPECT_EQ(t2.Value(18499), -128);
        EXPECT_EQ(t2.Value(18500), -16);
        EXPECT_EQ(t2.Value(Cycles - 1), -16);
    }
}

// The thread that takes a DXR file's cycles into the series, and its blocks,
// serve one file after the other: files of more and then fewer elements per
// cycle, and of fewer cycles than one block, each read back whole; two files
// read at the same time on two threads (the second reads its own cycles into
// the series, the thread being busy with the first) both read back whole.
TEST_F(SignalFiles, DxrFilesReadOneAfterTheOtherAndTwoAtOnceReadBackWhole)
{
    struct TFile {
        int Elements, Cycles;
    };
    const TFile files[] = {{7, 9000}, {40, 6000}, {3, 100}, {88, 4500}, {7, 9000}};
    std::vector<TSignalSeriesModel> written(std::size(files));
    std::vector<std::string> names;
    for (size_t f = 0; f < std::size(files); ++f) {
        TTestArea a = MakeArea(2, files[f].Elements, 12000);
        TSignalSeriesModel &rec = written[f];
        rec.CreateElementSeries(files[f].Elements, false);
        rec.ResetRecording(150001, 2);
        for (int c = 0; c < files[f].Cycles; ++c) {
            if (c == files[f].Cycles / 2)
                rec.AddDoorStatus(2);
            for (int e = 0; e < files[f].Elements; ++e)
                ASSERT_TRUE(rec.AddSignalValue(e, (c * 37 + e * 101 + static_cast<int>(f)) % 4096, e == 0));
        }
        names.push_back(Path("file" + std::to_string(f) + ".dxr"));
        std::string error;
        ASSERT_TRUE(WriteSignalFileData(names.back(), 6, a.FA.get(), rec, false, 12600, error)) << error;
    }
    auto readBack = [&](size_t f, std::string &error) {
        TSignalSeriesModel back;
        TSignalFileContent content;
        const TSignalReadResult result = ReadSignalFileData(names[f], back, content, error);
        return std::make_pair(result, std::move(back));
    };
    auto check = [&](size_t f, const TSignalSeriesModel &back) {
        SCOPED_TRACE("file " + std::to_string(f));
        ExpectSameValues(written[f], back);
        ASSERT_TRUE(back.Door);
        ASSERT_EQ(back.Door->Data->Count(), size_t(files[f].Cycles));
        EXPECT_EQ(back.Door->Data->Value(size_t(files[f].Cycles / 2 - 1)), 10);
        EXPECT_EQ(back.Door->Data->Value(size_t(files[f].Cycles / 2)), 20);
    };
    for (size_t f = 0; f < std::size(files); ++f) {
        std::string error;
        auto [result, back] = readBack(f, error);
        ASSERT_EQ(result, TSignalReadResult::Ok) << error;
        check(f, back);
    }
    for (int round = 0; round < 3; ++round) {
        std::string errors[2];
        std::pair<TSignalReadResult, TSignalSeriesModel> read[2];
        std::thread other([&] { read[1] = readBack(3, errors[1]); });
        read[0] = readBack(1, errors[0]);
        other.join();
        ASSERT_EQ(read[0].first, TSignalReadResult::Ok) << errors[0];
        ASSERT_EQ(read[1].first, TSignalReadResult::Ok) << errors[1];
        check(1, read[0].second);
        check(3, read[1].second);
    }
}

TEST_F(SignalFiles, TemperaturesChangingAtAndAroundTheReadersBlocksReadBackOnTheirSamples)
{
    // Changes on the first sample, on either side of the blocks of 4096
    // cycles the file is read in (and of 1024), two in one cycle, and on the
    // last cycle.
    constexpr int Cycles = 5003;
    struct TChange {
        int Cycle, Sensor;
        uint8_t Value;
    };
    const TChange changes[] = {{0, 0, 0x15},    {1, 0, 0x16},    {1023, 0, 0x17},      {1024, 0, 0x18},
                               {1025, 1, 0xF0}, {2047, 1, 0xF1}, {2048, 0, 0x19},      {3000, 1, 0x05},
                               {3000, 1, 0x06}, {4095, 1, 0x07}, {4096, 0, 0x80},      {4097, 1, 0x08},
                               {Cycles - 1, 1, 0x7F}};
    TTestArea a = MakeArea(2, 4, 12000);
    TSignalSeriesModel rec;
    rec.CreateElementSeries(4, false);
    rec.ResetRecording(150001, 2);
    std::vector<std::vector<int>> expected(2, std::vector<int>(Cycles, -128));
    for (int c = 0; c < Cycles; ++c) {
        for (const TChange &ch : changes)
            if (ch.Cycle == c) {
                rec.AddSenTemp(uint8_t(ch.Sensor), ch.Value);
                for (int k = c; k < Cycles; ++k)
                    expected[size_t(ch.Sensor)][size_t(k)] = int8_t(ch.Value);
            }
        for (int e = 0; e < 4; ++e)
            ASSERT_TRUE(rec.AddSignalValue(e, (c * 37 + e * 101) % 4096, e == 0));
    }
    const std::string file = Path("temps.dxr");
    std::string error;
    ASSERT_TRUE(WriteSignalFileData(file, 6, a.FA.get(), rec, false, 12600, error)) << error;
    TSignalSeriesModel back;
    TSignalFileContent content;
    ASSERT_EQ(ReadSignalFileData(file, back, content, error), TSignalReadResult::Ok) << error;
    ASSERT_EQ(back.Temps.size(), 2u);
    for (size_t s = 0; s < 2; ++s) {
        const auto &t = *back.Temps[s].Data;
        ASSERT_EQ(t.Count(), size_t(Cycles));
        for (int c = 0; c < Cycles; ++c)
            ASSERT_EQ(t.Value(size_t(c)), expected[s][size_t(c)]) << "sensor " << s + 1 << ", cycle " << c;
    }
}

TEST_F(SignalFiles, ShorterSeriesKeepsItsLastValueInDxrAndIsLeftOutOfOldFiles)
{
    TTestArea a = MakeArea(1, 3, 3000, 0x10, "RNGE7.xx");
    TSignalSeriesModel rec;
    rec.CreateElementSeries(3, false);
    rec.ResetRecording(100, 0);
    for (int c = 0; c < 4; ++c) {
        rec.AddSignalValue(0, 10 + c, true);
        rec.AddSignalValue(1, 20 + c, false);
        if (c < 2)
            rec.AddSignalValue(2, 30 + c, false);
    }
    std::string error;
    ASSERT_TRUE(WriteSignalFileData(Path("s.sig"), 5, a.FA.get(), rec, false, 3000, error)) << error;
    EXPECT_EQ(fs::file_size(Path("s.sig")), 208u + 2u * (3 + 3 + 2 + 2));
    ASSERT_TRUE(WriteSignalFileData(Path("s.dxr"), 6, a.FA.get(), rec, false, 3000, error)) << error;
    TSignalSeriesModel back;
    TSignalFileContent content;
    ASSERT_EQ(ReadSignalFileData(Path("s.dxr"), back, content, error), TSignalReadResult::Ok) << error;
    ASSERT_EQ(back.Elements[2].Data->Count(), 4u);
    EXPECT_EQ(back.Elements[2].Data->Value(3), 31);
}

TEST_F(SignalFiles, FullDiskLeavesTheOldFileIntact)
{
    TTestArea a = MakeArea(2, 12, 12000);
    TSignalSeriesModel small, large;
    Record(small, 12, 10, 4096, false);
    Record(large, 12, 20000, 4096, false);
    std::string error;
    for (int version : {6, 5, 3}) {
        SCOPED_TRACE(version);
        const std::string file = Path(version == 6 ? "keep.dxr" : "keep.sig");
        ASSERT_TRUE(WriteSignalFileData(file, version, a.FA.get(), small, false, 12000, error)) << error;
        const std::string before = q60test::ReadFile(file);
        {
            q60test::FileSizeLimit limit(64 * 1024);
            EXPECT_FALSE(WriteSignalFileData(file, version, a.FA.get(), large, false, 12000, error));
        }
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(q60test::ReadFile(file), before);
        // No temporary file is left behind.
        int files = 0;
        for (const auto &entry : fs::directory_iterator(dir))
            files += entry.path().string().find(".~") != std::string::npos;
        EXPECT_EQ(files, 0);
    }
}

// A folder of the file's name takes no file: the recording is written beside it and cannot
// take its place, and the save says so instead of reporting a file that is not there.
TEST_F(SignalFiles, ASaveOntoAFolderOfTheSameNameFails)
{
    TTestArea a = MakeArea(2, 12, 12000);
    TSignalSeriesModel rec;
    Record(rec, 12, 10, 4096, false);
    for (int version : {6, 5, 3}) {
        SCOPED_TRACE(version);
        const std::string name = Path(version == 6 ? "taken.dxr" : "taken.sig");
        fs::create_directories(fs::path(name) / "inside");
        std::string error;
        EXPECT_FALSE(WriteSignalFileData(name, version, a.FA.get(), rec, false, 12000, error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_TRUE(fs::is_directory(fs::path(name) / "inside"));
    }
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"taken.dxr", "taken.sig"}));
}

TEST_F(SignalFiles, WriterErrors)
{
    TSignalSeriesModel rec;
    Record(rec, 12, 5, 4096, false);
    std::string error;
    EXPECT_FALSE(WriteSignalFileData(Path("x.sig"), 5, nullptr, rec, false, 0, error));
    EXPECT_EQ(error, "No KELO Function Area assigned.");
    // 12 elements do not fit version 1 with 4 sensors of 3 elements each.
    TTestArea four = MakeArea(4, 12, 12000);
    EXPECT_FALSE(WriteSignalFileData(Path("x.sig"), 1, four.FA.get(), rec, false, 12000, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(Path("x.sig")));
    TTestArea a = MakeArea(2, 12, 12000);
    // The system's text, then the file and why it could not be written.
    EXPECT_FALSE(WriteSignalFileData(Path("missing/x.sig"), 5, a.FA.get(), rec, false, 12000, error));
    EXPECT_EQ(error, "Error on opening of KELO signal file.\r\nCannot write " + Path("missing/x.sig") +
                         ": No such file or directory.");
    EXPECT_FALSE(WriteSignalFileData(Path("missing/x.dxr"), 6, a.FA.get(), rec, false, 12000, error));
    EXPECT_EQ(error, "Error on opening of DXR signal file.\r\nCannot write " + Path("missing/x.dxr") +
                         ": No such file or directory.");
    ASSERT_EQ(::mkfifo(Path("pipe.dxr").c_str(), 0600), 0);
    EXPECT_FALSE(WriteSignalFileData(Path("pipe.dxr"), 6, a.FA.get(), rec, false, 12000, error));
    EXPECT_EQ(error, "Error on opening of DXR signal file.\r\nCannot write " + Path("pipe.dxr") +
                         ": it is a named pipe.");
}

TEST_F(SignalFiles, DamagedOldFilesAreNoSignalFiles)
{
    TSignalSeriesModel m;
    TSignalFileContent content;
    std::string error;
    const std::pair<std::string, std::string> cases[] = {
        {"empty.sig", ""},
        {"one.sig", q60test::B({0xFF})},
        {"version9.sig", q60test::B({0xFF, 9}) + std::string(300, '\0')},
        {"version0.sig", q60test::B({0xFF, 0}) + std::string(300, '\0')},
        {"short5.sig", q60test::B({0xFF, 5}) + std::string(100, '\0')},
    };
    for (const auto &[name, bytes] : cases) {
        q60test::WriteFile(dir / name, bytes);
        EXPECT_EQ(ReadSignalFileData(Path(name), m, content, error), TSignalReadResult::NotASignalFile) << name;
    }
    q60test::WriteFile(dir / "garbage.dxr", std::string(500, 'x'));
    EXPECT_EQ(ReadSignalFileData(Path("garbage.dxr"), m, content, error), TSignalReadResult::DxrNotOpened);
}

TEST_F(SignalFiles, OldFileWithAnOddLastByteAndAnEightBitFile)
{
    TTestArea a = MakeArea(2, 12, 12000);
    TSignalSeriesModel rec;
    Record(rec, 12, 3, 4096, false);
    std::string error;
    ASSERT_TRUE(WriteSignalFileData(Path("odd.sig"), 3, a.FA.get(), rec, false, 12000, error)) << error;
    std::string bytes = q60test::ReadFile(Path("odd.sig"));
    q60test::WriteFile(dir / "odd.sig", bytes + "\x07");
    TSignalSeriesModel back;
    TSignalFileContent content;
    ASSERT_EQ(ReadSignalFileData(Path("odd.sig"), back, content, error), TSignalReadResult::Ok);
    ExpectSameValues(rec, back);

    // Version 2 with 8-bit values: every byte after the 47-byte header is one value.
    TTestArea e = MakeArea(2, 12, 12000, 0x01);
    TSignalSeriesModel rec8;
    Record(rec8, 12, 2, 256, true);
    ASSERT_TRUE(WriteSignalFileData(Path("e.sig"), 2, e.FA.get(), rec8, true, 12000, error)) << error;
    bytes = q60test::ReadFile(Path("e.sig"));
    ASSERT_EQ(bytes.size(), 47u + 24u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[47 + 13]), rec8.Elements[1].Data->Value(1));
}

// Old files of several shapes, over many blocks of the reader and with a last
// cycle cut short: every value goes to its element's series in file order
// (the values of the cut cycle to the first series, a last odd byte of 16-bit
// values nowhere).
TEST_F(SignalFiles, OldFilesOfManyCyclesAndACutLastCycleReadBackValueByValue)
{
    struct Case {
        int elements;
        bool eightBit;
        int cycles;
        int extraValues;
        bool oddByte;
    } cases[] = {{12, false, 6000, 5, true}, {1, false, 40000, 0, false}, {88, false, 1000, 87, false},
                 {12, true, 7000, 3, false}, {2, false, 33000, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.elements) + " elements, " + (c.eightBit ? "8" : "16") + "-bit");
        TTestArea a = MakeArea(c.elements > 8 ? 8 : 1, c.elements, 12000, c.eightBit ? 0x01 : 0x11);
        TSignalSeriesModel rec;
        Record(rec, c.elements, 2, c.eightBit ? 256 : 4096, c.eightBit);
        const std::string file = Path("shape.sig");
        std::string error;
        ASSERT_TRUE(WriteSignalFileData(file, 5, a.FA.get(), rec, c.eightBit, 12000, error)) << error;
        const size_t width = c.eightBit ? 1 : 2;
        std::string values((static_cast<size_t>(c.cycles) * c.elements + c.extraValues) * width + c.oddByte, '\0');
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<char>((i * 7 + i / 3) % (c.eightBit ? 256 : 16));
        {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out.write(values.data(), static_cast<std::streamsize>(values.size()));
        }
        const std::string bytes = q60test::ReadFile(file).substr(208);
        std::vector<std::vector<int>> want(static_cast<size_t>(c.elements));
        for (size_t at = 0, k = 0; at + width <= bytes.size(); at += width, ++k) {
            const int v = static_cast<unsigned char>(bytes[at]) +
                          (c.eightBit ? 0 : 256 * static_cast<unsigned char>(bytes[at + 1]));
            want[k % static_cast<size_t>(c.elements)].push_back(v);
        }
        TSignalSeriesModel back;
        TSignalFileContent content;
        ASSERT_EQ(ReadSignalFileData(file, back, content, error), TSignalReadResult::Ok) << error;
        EXPECT_EQ(content.CycleCountInFile, c.cycles + 2);
        ASSERT_EQ(back.ElementSeriesCount(), c.elements);
        int lowest = 1 << 30, highest = -1;
        for (int e = 0; e < c.elements; ++e) {
            const TSignalSeriesData &d = *back.Elements[size_t(e)].Data;
            const std::vector<int> &w = want[size_t(e)];
            ASSERT_EQ(d.Count(), w.size()) << "element " << e;
            for (size_t i = 0; i < w.size(); ++i)
                ASSERT_EQ(d.Value(i), w[i]) << "element " << e << " value " << i;
            for (int v : w) {
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
            }
        }
        EXPECT_EQ(content.Lowest, lowest);
        EXPECT_EQ(content.Highest, highest);
    }
}

// An old signal file is read as far as it reached when it was opened, into
// memory for the cycles its length holds: one of a single element (as a
// damaged header may say) over four million cycles long, that grows while it
// is read, takes about its own size; the reading tells how far it has come and
// stops when told to.
TEST_F(SignalFiles, LongOldFileTakesTheMemoryItsLengthHoldsAndReportsProgress)
{
    TTestArea a = MakeArea(1, 1, 12000);
    TSignalSeriesModel rec;
    Record(rec, 1, 3, 4096, false);
    std::string error;
    ASSERT_TRUE(WriteSignalFileData(Path("long.sig"), 5, a.FA.get(), rec, false, 12000, error)) << error;
    constexpr long long Cycles = 4'500'000;
    std::string values(2 * Cycles - 6 + 1, '\0');   // a last cycle cut short after its low byte
    for (size_t i = 0; i + 1 < values.size(); i += 2)
        values[i] = static_cast<char>(i / 2 % 200);
    {
        std::ofstream out(Path("long.sig"), std::ios::binary | std::ios::app);
        out.write(values.data(), static_cast<std::streamsize>(values.size()));
    }
    const long long valueBytes = 2 * Cycles + 1;

    std::vector<std::pair<long long, long long>> calls;
    auto grow = [&](long long Done, long long Total) {
        if (calls.empty()) {
            std::ofstream out(Path("long.sig"), std::ios::binary | std::ios::app);
            out << std::string(1 << 20, '\x01');
        }
        calls.emplace_back(Done, Total);
        return true;
    };
    TSignalSeriesModel back;
    TSignalFileContent content;
    ASSERT_EQ(ReadSignalFileData(Path("long.sig"), back, content, error, grow), TSignalReadResult::Ok) << error;
    EXPECT_EQ(content.CycleCountInFile, Cycles);
    ASSERT_EQ(back.ElementSeriesCount(), 1);
    const TSignalSeriesData &d = *back.Elements[0].Data;
    ASSERT_EQ(d.Count(), static_cast<size_t>(Cycles));
    EXPECT_EQ(d.Value(3), 0);
    EXPECT_EQ(d.Value(Cycles - 1), (Cycles - 4) % 200);
    EXPECT_LE(back.MemoryBytes(), static_cast<size_t>(valueBytes * 5 / 4 + (4 << 20)));
    ASSERT_GE(calls.size(), 8u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, valueBytes);
        EXPECT_LE(calls[i].first, valueBytes);
        if (i > 0) {
            EXPECT_GT(calls[i].first, calls[i - 1].first);
        }
    }

    int asked = 0;
    auto stop = [&](long long, long long) { return ++asked < 3; };
    TSignalSeriesModel stopped;
    TSignalFileContent none;
    EXPECT_EQ(ReadSignalFileData(Path("long.sig"), stopped, none, error, stop), TSignalReadResult::Cancelled);
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(none.FA);
}

// A recording is saved with the time stamps that fit in 32 bits: door changes
// and temperatures after its last such cycle are left out, and a longer
// recording is refused with the reason instead of failing at the first cycle
// beyond.
TEST_F(SignalFiles, TimeStampsThatEndAt32BitsBoundWhatADxrFileTakes)
{
    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    info.PortName = "CAN1";
    TKeloFACan fa(info);
    fa.CycleTime = 65535;   // 65,538 cycles: the last stamped 65,537 x 65,535 = 4,294,967,295
    TTestArea shape = MakeArea(1, 2, 65535);
    shape.FA->CycleTab->CopyTo(fa.CycleTab, false);
    fa.SensorCount = 1;
    TSignalSeriesModel rec;
    Record(rec, 2, 65538, 4096, false, 1);
    rec.AddDoorStatus(2);        // after the last cycle: stamped 65,538 x 65,535, beyond
    rec.AddSenTemp(0, 0x20);
    rec.DoorChanges.insert(rec.DoorChanges.begin(), 0x80000000u | 65538u);   // in the last cycle
    std::string error;
    ASSERT_TRUE(WriteSignalFileData(Path("limit.dxr"), 6, &fa, rec, false, 0, error)) << error;
    void *h = openSignalFileDecoder(Path("limit.dxr").c_str());
    ASSERT_NE(h, nullptr);
    RECORDING_METADATA m;
    int cycles = 0;
    readSignalFileMetadata(h, &m, &cycles);
    EXPECT_EQ(cycles, 65538);
    EXPECT_EQ(getDoorStatusChangeCount(h), 1);
    EXPECT_EQ(getTemperatureCount(h, 1), 0);
    short values[2];
    int number = 0;
    long long stamp = 0;
    unsigned char left = 0, right = 0;
    for (int c = 0; c < 65538; ++c)
        ASSERT_TRUE(readNextCycle(h, values, &number, &stamp, &left, &right)) << c;
    EXPECT_EQ(number, 65538);
    EXPECT_EQ(stamp, 4294967295LL);
    EXPECT_EQ(left, 100);
    closeSignalFileDecoder(h);

    Record(rec, 2, 65539, 4096, false, 1);
    EXPECT_FALSE(WriteSignalFileData(Path("beyond.dxr"), 6, &fa, rec, false, 0, error));
    EXPECT_EQ(error, "The recording has 65539 cycles; at a cycle time of 65.5 ms a signal file holds at most 65538 "
                     "(71.6 minutes).");
    EXPECT_FALSE(fs::exists(Path("beyond.dxr")));
    // Old signal files have no time stamps.
    TTestArea old = MakeArea(1, 2, 65535);
    EXPECT_TRUE(WriteSignalFileData(Path("beyond.sig"), 5, old.FA.get(), rec, false, 65535, error)) << error;
}

// An old signal file is read whole into memory: one that needs more than the machine can give
// is refused before the first value is read, with a message that names it and the sizes,
// instead of ending in the system's out-of-memory kill. A DXR file is read cycle by cycle and
// is not measured so.
TEST_F(SignalFiles, AnOldFileLargerThanTheMemoryTheMachineCanGiveIsRefusedBeforeReading)
{
    TTestArea a = MakeArea(2, 12, 12000);
    TSignalSeriesModel rec;
    Record(rec, 12, 3000, 4096, false);
    std::string error;
    ASSERT_TRUE(WriteSignalFileData(Path("big.sig"), 5, a.FA.get(), rec, false, 12000, error)) << error;
    ASSERT_TRUE(WriteSignalFileData(Path("big.dxr"), 6, a.FA.get(), rec, false, 12000, error)) << error;
    struct TProbeReset {
        ~TProbeReset() { SetSignalReadMemoryProbe({}); }
    } reset;
    EXPECT_GT(SignalReadMemoryAvailable(), 0u);

    // The values alone take 72,000 bytes.
    SetSignalReadMemoryProbe([] { return uint64_t(40000); });
    int told = 0;
    TSignalSeriesModel back;
    TSignalFileContent content;
    EXPECT_EQ(ReadSignalFileData(Path("big.sig"), back, content, error, [&](long long, long long) { return ++told > 0; }),
              TSignalReadResult::Failed);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(back.ElementSeriesCount(), 0);
    EXPECT_FALSE(content.FA);
    EXPECT_EQ(error.rfind("Signal file " + Path("big.sig") + " holds 3000 cycles; reading them needs ", 0), 0u) << error;
    EXPECT_NE(error.find("more than the 0 MB this machine can give now"), std::string::npos) << error;
    error.clear();
    TSignalSeriesModel dxr;
    EXPECT_EQ(ReadSignalFileData(Path("big.dxr"), dxr, content, error), TSignalReadResult::Ok) << error;

    SetSignalReadMemoryProbe([] { return uint64_t(1) << 30; });
    TSignalSeriesModel whole;
    ASSERT_EQ(ReadSignalFileData(Path("big.sig"), whole, content, error), TSignalReadResult::Ok) << error;
    ExpectSameValues(rec, whole);
}
