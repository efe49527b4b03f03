// The open-signal-file dialog's key figures, filters, rows, order and typed
// names, on real files in a folder of the test's own.

#include "GraphTestSupport.h"
#include "Q60TestSupport.h"
#include "UnitKeloSigFileScan.h"
#include "UnitKeloSignalFiles.h"
#include "UnitKeloSignalHeader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace graphtest;
namespace fs = std::filesystem;

namespace {

// Nothing reads the pointer. The call in its initializer is what counts, and it runs during static
// initialization, before the tests start.
const auto *const qtEnv = q60test::AddQtCoreApplication("KeloSigFileScanTest");

// An old signal file of Version with Elements 16-bit elements (bit 4 set) and Size bytes in all.
void WriteSig(const fs::path &p, int Version, int Elements, uint16_t CycleTime, size_t Size)
{
    TTestArea a = MakeArea(2, Elements, CycleTime);
    auto h = CreateSignalHeader(static_cast<uint8_t>(Version), a.FA.get(), true);
    std::string bytes(reinterpret_cast<const char *>(h->HeaderBytes), size_t(h->GetHeaderSize()));
    // Fills up with bytes of 1 as signal values. The maximum keeps the header whole when Size is
    // smaller than the header.
    bytes.resize(std::max(Size, bytes.size()), '\x01');
    q60test::WriteFile(p, bytes);
}

// Compares the text as displayed, so folders are looked up with their parentheses. The result
// points into the caller's vector and is null when no row has the name.
const TSigFileRow *Row(const std::vector<TSigFileRow> &rows, const std::string &name)
{
    for (const auto &r : rows)
        if (r.Columns[0] == name)
            return &r;
    return nullptr;
}

class SigFileScan : public ::testing::Test {
protected:
    // A fresh folder for each test keeps the files of one test out of the listings of the next.
    void SetUp() override { dir = q60test::FreshTestFolder("KeloSigFileScan"); }
    fs::path dir;
};

} // namespace

TEST_F(SigFileScan, KeyFiguresAndLengthOfOldFiles)
{
    // 208 header bytes and 2,000,000 bytes of values.
    WriteSig(dir / "long.sig", 5, 40, 20000, 2000208);
    SignalFileInfo info;
    ASSERT_TRUE(ReadSignalFileInfo((dir / "long.sig").string(), SigFilterAll, info));
    EXPECT_EQ(info.Version, 5);
    EXPECT_EQ(info.HeaderSize, 208u);
    EXPECT_EQ(info.ElemCount, 40);
    EXPECT_EQ(info.SensorCount, 2);
    EXPECT_EQ(info.CycleTime, 20000u);
    EXPECT_EQ(info.Ident, "A");
    EXPECT_EQ(info.FirstSensorFlags, 0x11);
    // Seconds: 2,000,000 bytes / (40 elements x 2 bytes) = 25,000 cycles of 20 ms, which is 500 s.
    EXPECT_EQ(SignalFileLengthNumber(2000208, info), 500);
    std::string cols[5];
    SignalInfoColumns(info, cols);
    EXPECT_EQ(cols[0], " A");
    EXPECT_EQ(cols[1], " 5");
    // The cycle time is kept in microseconds and shown in milliseconds with one decimal.
    EXPECT_EQ(cols[2], " 20.0");
    EXPECT_EQ(cols[3], " 40");
    EXPECT_EQ(cols[4], " 2");
    // Without elements the length is in kilobytes, halves to even.
    SignalFileInfo none;
    // The three sizes are 1.5, 2.5 and 3.5 KB; rounding halves upwards would give 3 for the
    // second.
    EXPECT_EQ(SignalFileLengthNumber(1536, none), 2);
    EXPECT_EQ(SignalFileLengthNumber(2560, none), 2);
    EXPECT_EQ(SignalFileLengthNumber(3584, none), 4);
    // 8-bit values: one byte per element.
    info.FirstSensorFlags = 0x01;
    // Bit 0x10 is now clear, so the same bytes hold twice as many cycles: 50,000 x 20 ms = 1000 s.
    EXPECT_EQ(SignalFileLengthNumber(2000208, info), 1000);
}

TEST_F(SigFileScan, SensorFlagColumns)
{
    struct Case {
        uint8_t flags;
        const char *c8, *c9, *c10, *c11;
    };
    // Bit 0x40 stands for a 1 and 0x20 for a 2. Together they fill columns 8 and 9; one alone goes
    // to column 9. Bits 2 and 3 give their value plus one in column 10, or nothing when both are
    // clear: 0x1C holds 3 there and shows 4. Bit 0x10 turns 8 bits into 12.
    const Case cases[] = {{0x60, " 1", " 2", "", " 8"},   {0x40, "", " 1", "", " 8"},  {0x20, "", " 2", "", " 8"},
                          {0x04, "", "", " 2", " 8"},     {0x08, "", "", " 3", " 8"},  {0x1C, "", "", " 4", " 12"}};
    for (const Case &c : cases) {
        SignalFileInfo info;
        info.Version = 3;
        info.FirstSensorFlags = c.flags;
        std::string cols[4];
        ShowSensorFlagColumns(info, cols);
        EXPECT_EQ(cols[0], c.c8) << int(c.flags);
        EXPECT_EQ(cols[1], c.c9) << int(c.flags);
        EXPECT_EQ(cols[2], c.c10) << int(c.flags);
        EXPECT_EQ(cols[3], c.c11) << int(c.flags);
    }
    SignalFileInfo none;
    // 0x7C would fill all four columns in a version 3 file; here no version is set, so they stay
    // empty.
    none.FirstSensorFlags = 0x7C;
    std::string cols[4];
    ShowSensorFlagColumns(none, cols);
    for (const auto &c : cols)
        EXPECT_EQ(c, "");
}

TEST_F(SigFileScan, FiltersListFilesByKindAndVersion)
{
    WriteSig(dir / "v3.sig", 3, 12, 12000, 57 + 240);
    // An upper-case extension and an unknown version: the file is listed as a .sig file, but not
    // as a readable signal file.
    q60test::WriteFile(dir / "v9.SIG", q60test::B({0xFF, 9}) + std::string(100, '\0'));
    // The leading dot keeps this one out of every listing below, even out of filter 7.
    q60test::WriteFile(dir / ".hidden.sig", q60test::B({0xFF, 3}));
    q60test::WriteFile(dir / "notes.txt", std::string(1536, 'x'));
    fs::create_directory(dir / "sub");
    TTestArea a = MakeArea(2, 12, 12000);
    TSignalSeriesModel m;
    m.CreateElementSeries(12, false);
    m.ResetRecording(100, 0);
    for (int c = 0; c < 50; ++c)
        for (int e = 0; e < 12; ++e)
            m.AddSignalValue(e, c, e == 0);
    std::string error;
    ASSERT_TRUE(WriteSignalFileData((dir / "rec.dxr").string(), 6, a.FA.get(), m, false, 12000, error)) << error;

    // Joins the names in listing order and puts a star behind readable signal files, so one
    // comparison checks selection, order and kind.
    auto names = [&](int filter) {
        std::string s;
        for (const auto &r : ScanSignalFolder(dir.string(), filter, ""))
            s += r.Columns[0] + (r.Kind == TSigRowKind::SignalFile ? "*" : "") + " ";
        return s;
    };
    // Filter 0 takes the old signal files of all versions, 3 only those of version 3, 6 the DXR
    // files and 7 all files. Folders are listed under each of them.
    EXPECT_EQ(names(0), "(..) (sub) v3.sig* v9.SIG ");
    EXPECT_EQ(names(3), "(..) (sub) v3.sig* ");
    for (int f : {1, 2, 4, 5})
        EXPECT_EQ(names(f), "(..) (sub) ") << f;
    EXPECT_EQ(names(6), "(..) (sub) rec.dxr* ");
    EXPECT_EQ(names(7), "(..) (sub) notes.txt rec.dxr v3.sig* v9.SIG ");

    const auto rows = ScanSignalFolder(dir.string(), 6, "");
    const TSigFileRow *dxr = Row(rows, "rec.dxr");
    ASSERT_TRUE(dxr);
    // Column 4 is the version, with D for DXR, column 6 the element count and column 11 the bits
    // per value.
    EXPECT_EQ(dxr->Columns[4], " D");
    EXPECT_EQ(dxr->Columns[6], " 12");
    EXPECT_EQ(dxr->Columns[1], "1");   // 50 cycles × 12 ms = 0.6 s
    EXPECT_EQ(dxr->Columns[11], " 12");
    const auto all = ScanSignalFolder(dir.string(), 7, "");
    // Not a signal file, so the length is in kilobytes: 1536 bytes are 1.5 KB, shown as 2.
    EXPECT_EQ(Row(all, "notes.txt")->Columns[1], "2");
    EXPECT_EQ(Row(all, "(sub)")->Columns[1], "0");
    // A typed pattern lists its matches as other files.
    const auto txt = ScanSignalFolder(dir.string(), 6, "*.txt");
    ASSERT_TRUE(Row(txt, "notes.txt"));
    EXPECT_EQ(Row(txt, "notes.txt")->Kind, TSigRowKind::OtherFile);
    // The root lists no "(..)".
    const auto root = ScanSignalFolder("/", 6, "");
    EXPECT_FALSE(Row(root, "(..)"));
    // A stop ends the walk.
    int asked = 0;
    // The callback agrees once and refuses the second time; the one row gathered until then is
    // still returned.
    const auto part = ScanSignalFolder(dir.string(), 7, "", [&] { return ++asked < 2; });
    EXPECT_EQ(part.size(), 1u);
}

TEST_F(SigFileScan, SortsByColumn)
{
    std::vector<TSigFileRow> rows(3);
    rows[0].Columns[0] = "b.sig";
    rows[0].Time = 100;
    rows[0].Number = 5;
    rows[1].Columns[0] = "A.sig";
    rows[1].Time = 300;
    rows[1].Number = 50;
    rows[2].Columns[0] = "c.sig";
    rows[2].Time = 200;
    rows[2].Number = 7;
    // The last argument asks for descending order: times 300, 200, 100 put "A.sig" first and
    // "b.sig" last.
    SortSignalRows(rows, 2, true);
    EXPECT_EQ(rows[0].Columns[0], "A.sig");
    EXPECT_EQ(rows[2].Columns[0], "b.sig");
    SortSignalRows(rows, 0, false);
    EXPECT_EQ(rows[0].Columns[0], "A.sig");
    EXPECT_EQ(rows[1].Columns[0], "b.sig");
    // Column 1 sorts by Number and not by text: 5, 7, 50, where a text comparison would put 50
    // before 7.
    SortSignalRows(rows, 1, false);
    EXPECT_EQ(rows[0].Number, 5);
    EXPECT_EQ(rows[2].Number, 50);
}

TEST_F(SigFileScan, TypedNames)
{
    const std::string data = (dir / "data").string();
    // Only the two folders exist. The files named in the cases do not, so OpenFile means that a
    // name was resolved, not that the file is there.
    fs::create_directories(dir / "data" / "sub");
    std::string result, folder;
    struct Case {
        std::string text, current;
        TSigOpenAction action;
        std::string result;
    };
    // A bare name gets ".SIG", backslashes count as slashes, and an absolute path ignores the
    // current folder. An existing folder is entered with or without parentheses, but a
    // parenthesized name that does not exist is never taken for a file.
    const Case cases[] = {
        {"rec", data, TSigOpenAction::OpenFile, data + "/rec.SIG"},
        {"../rec.dxr", data + "/sub", TSigOpenAction::OpenFile, data + "/rec.dxr"},
        {"..\\rec.dxr", data + "/sub", TSigOpenAction::OpenFile, data + "/rec.dxr"},
        {"/x/y.sig", data, TSigOpenAction::OpenFile, "/x/y.sig"},
        {"(..)", data + "/sub", TSigOpenAction::ChangeFolder, data},
        {"(sub)", data, TSigOpenAction::ChangeFolder, data + "/sub"},
        {"sub", data, TSigOpenAction::ChangeFolder, data + "/sub"},
        {"(gone)", data, TSigOpenAction::None, ""},
        {"*.txt", data, TSigOpenAction::Pattern, "*.txt"},
        {"", data, TSigOpenAction::None, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ResolveOpenText(c.text, c.current, result, folder), c.action) << c.text;
        // result is shared by all cases, so the empty text after "(gone)" shows that an earlier
        // path is cleared and not left behind.
        EXPECT_EQ(result, c.result) << c.text;
    }
    EXPECT_EQ(ResolveOpenText("sub/*.sig", data, result, folder), TSigOpenAction::Pattern);
    // A folder typed in front of a pattern is split off and resolved against the current one.
    EXPECT_EQ(folder, data + "/sub");
}
