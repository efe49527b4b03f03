/*
 * Checks the memory image TNorvMem: how added blocks become tagged segments, how the image bounds
 * are kept, and how HEX text is read into it and written from it. Each test starts from an empty
 * image and its own temporary directory. The HEX tests build records with Line, put them in a file
 * with Write and load them through the windows that Regions lists. Segment numbers count from 1,
 * and segment ends are inclusive.
 */
#include "UnitNorvMemCl.h"

#include "UnitNorvCRC.h"
#include "UnitNorvHexFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TNorvMemSegment Seg(uint32_t s, uint32_t e, uint8_t t) { return TNorvMemSegment{s, e, t}; }

// Bytes that count up from first and wrap at 256, so the expected value follows from the address:
// Bytes(0x100, 0x80) holds 0x80 at index 0 and 0x00 at index 0x80.
std::string Bytes(size_t n, uint8_t first)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(first + i);
    return s;
}

// One record with its line end. The length goes into a uint8_t, so data must stay at or below 255
// bytes.
std::string Line(uint16_t offset, uint8_t type, const std::vector<uint8_t> &data)
{
    return FormatHexRecord(offset, type, data.data(), uint8_t(data.size())) + "\r\n";
}

// Raises Count before it stores, so the first window lands in Items[1] and Items[0] stays unused.
TNorvMemRegionList Regions(std::initializer_list<TNorvMemSegment> windows)
{
    TNorvMemRegionList l;
    for (const auto &w : windows)
        l.Items[++l.Count] = w;
    return l;
}

// gtest builds a new fixture for every test, so no test sees segments or files of another.
class MemImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp needs the six X at the end and overwrites them in place; tmpl then holds the
        // real path.
        std::string tmpl = ::testing::TempDir() + "memimageXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string &text)
    {
        // The counter gives each text its own file. The unnamed stream is closed at the end of its
        // statement, so the loader finds the whole text.
        const std::string path = dir_ + "/f" + std::to_string(files_++) + ".hex";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::unique_ptr<TNorvMem> mem_ = std::make_unique<TNorvMem>();
    std::string dir_;
    int files_ = 0;
};

} // namespace

TEST_F(MemImage, CreatedAndClearedWithItsFillByte)
{
    EXPECT_EQ(mem_->MaxAddress, 0xFFFFFu);
    EXPECT_EQ(mem_->GetByte(0), 0xFF);
    EXPECT_EQ(mem_->GetByte(0xFFFFF), 0xFF);
    EXPECT_EQ(mem_->GetByte(0x100000), 0xFF); // beyond the image: the fill byte
    TNorvMem zero(0x00);
    int err = 0;
    ASSERT_TRUE(zero.AddBuffer(0x10, 4, err, "abcd", 2));
    EXPECT_EQ(zero.GetByte(0x100000), 0x00);
    zero.Clear();
    EXPECT_EQ(zero.Count, 0);
    EXPECT_EQ(zero.GetByte(0x10), 0x00);
    EXPECT_EQ(zero.GetSegment(1), TNorvMemSegment{});
}

TEST_F(MemImage, BlocksJoinTheirNeighboursOfTheSameTag)
{
    int err = 0;
    // End below start: nothing stored, still true.
    EXPECT_TRUE(mem_->AddBlock(Seg(0x200, 0x1FF, 2), "x", err));
    EXPECT_EQ(mem_->Count, 0);
    // Two touching blocks in reverse order: the second extends the first at its start.
    ASSERT_TRUE(mem_->AddBuffer(0x1000, 0x100, err, Bytes(0x100, 0).data(), 2));
    ASSERT_TRUE(mem_->AddBuffer(0x0F00, 0x100, err, Bytes(0x100, 0x80).data(), 2));
    ASSERT_EQ(mem_->Count, 1);
    EXPECT_EQ(mem_->GetSegment(1), Seg(0x0F00, 0x10FF, 2));
    EXPECT_EQ(mem_->GetByte(0x0F00), 0x80);
    EXPECT_EQ(mem_->GetByte(0x1000), 0x00);
    // A block that continues the segment at its end.
    ASSERT_TRUE(mem_->AddBuffer(0x1100, 0x10, err, Bytes(0x10, 0x40).data(), 2));
    EXPECT_EQ(mem_->GetSegment(1), Seg(0x0F00, 0x110F, 2));
    // An overlap is refused and leaves the image alone.
    err = 0;
    EXPECT_FALSE(mem_->AddBuffer(0x1108, 0x10, err, Bytes(0x10, 0xA0).data(), 2));
    EXPECT_EQ(err, 4864);
    // 0x40 + 8 from the block at 0x1100; the refused one would have put 0xA0 here.
    EXPECT_EQ(mem_->GetByte(0x1108), 0x48);
    // The length claims 0x1000 bytes but the buffer holds 0x10: the refusal has to come before
    // data is read.
    EXPECT_FALSE(mem_->AddBuffer(0x0E00, 0x1000, err, Bytes(0x10, 0).data(), 2)); // covers it entirely
    EXPECT_EQ(err, 4864);
}

TEST_F(MemImage, TouchingAnotherTagMakesANewSegment)
{
    int err = 0;
    ASSERT_TRUE(mem_->AddBuffer(0x100, 0x100, err, Bytes(0x100, 0).data(), 3));
    ASSERT_TRUE(mem_->AddBuffer(0x300, 0x100, err, Bytes(0x100, 0).data(), 2));
    // Touches the tag-3 segment first (at its end) and the tag-2 one at its start.
    ASSERT_TRUE(mem_->AddBuffer(0x200, 0x100, err, Bytes(0x100, 0).data(), 2));
    // The block is appended as entry 3 although its address lies between the other two; the table
    // need not be sorted.
    ASSERT_EQ(mem_->Count, 3);
    EXPECT_EQ(mem_->GetSegment(3), Seg(0x200, 0x2FF, 2));
    // Touching but unpacked, the tag-2 neighbours cannot be read as one range.
    std::string got;
    mem_->ReadRange(0x280, 0x37F, got);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(mem_->IsRangeLoaded(0x280, 0x37F));
    mem_->PackSegments();
    ASSERT_EQ(mem_->Count, 2);
    EXPECT_EQ(mem_->GetSegment(1), Seg(0x100, 0x1FF, 3)); // another tag never joins
    EXPECT_EQ(mem_->GetSegment(2), Seg(0x200, 0x3FF, 2));
    EXPECT_EQ(mem_->Segments[3], TNorvMemSegment{});
    mem_->ReadRange(0x280, 0x37F, got);
    EXPECT_EQ(got.size(), 0x100u);
}

TEST_F(MemImage, The256thSegmentIsRefusedAndNothingIsWritten)
{
    int err = 0;
    // Starts lie 0x100 apart with 4 bytes each, so no two touch and each takes an entry: 255 fill
    // the table.
    for (uint32_t i = 0; i < 255; ++i)
        ASSERT_TRUE(mem_->AddBuffer(i * 0x100, 4, err, "\x01\x02\x03\x04", 2)) << i;
    EXPECT_EQ(mem_->Count, 255);
    EXPECT_FALSE(mem_->AddBuffer(0x80000, 4, err, "\x05\x06\x07\x08", 2));
    EXPECT_EQ(err, 4865);
    EXPECT_EQ(mem_->Count, 255);
    EXPECT_EQ(mem_->GetByte(0x80000), 0xFF);
    EXPECT_EQ(mem_->GetSegment(255), Seg(254 * 0x100, 254 * 0x100 + 3, 2));
    // A block that only extends a segment needs no new entry and is still taken.
    EXPECT_TRUE(mem_->AddBuffer(0x104, 4, err, "\x05\x06\x07\x08", 2));
    EXPECT_EQ(mem_->GetSegment(2), Seg(0x100, 0x107, 2));
    // A scan over the full table ends after the last entry.
    mem_->BeginSegmentScan(0);
    uint32_t s, e;
    int seen = 0;
    std::string data;
    // The bound of 1000 turns a scan that never ends into a failed count instead of a hang.
    while (mem_->NextSegment(s, e) && seen < 1000) {
        mem_->ReadSegmentData(data);
        ASSERT_EQ(data.size(), e - s + 1);
        ++seen;
    }
    EXPECT_EQ(seen, 255);
}

TEST_F(MemImage, NothingIsWrittenOrReadOutsideTheImage)
{
    int err = 0;
    EXPECT_FALSE(mem_->AddBuffer(0xFFFF0, 0x20, err, Bytes(0x20, 0).data(), 2));
    EXPECT_EQ(err, 4866);
    err = 0;
    // In 32 bits 0xFFFFFFF0 + 0x20 is 0x10, an end that looks as if it lay inside the image.
    EXPECT_FALSE(mem_->AddBuffer(0xFFFFFFF0u, 0x20, err, Bytes(0x20, 0).data(), 2)); // no wrap-round
    EXPECT_EQ(err, 4866);
    err = 0;
    EXPECT_FALSE(mem_->AddBlock(Seg(0xFFFFE, 0x100001, 2), Bytes(4, 0), err));
    EXPECT_EQ(err, 4866);
    EXPECT_EQ(mem_->Count, 0);
    EXPECT_EQ(mem_->GetByte(0xFFFFF), 0xFF);

    const uint8_t four[4] = {1, 2, 3, 4};
    bool ok = true;
    // Two of the four bytes would still fit, but the write is refused as a whole: the byte at
    // 0xFFFFE keeps its fill value.
    mem_->WriteBytesChecked(0xFFFFE, 4, four, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(mem_->GetByte(0xFFFFE), 0xFF);
    mem_->WriteBytesChecked(-1, 1, four, ok);
    EXPECT_FALSE(ok);
    mem_->WriteBytesChecked(0x10, -1, four, ok);
    EXPECT_FALSE(ok);
    mem_->WriteBytesChecked(0xFFFFC, 4, four, ok);
    EXPECT_TRUE(ok);
    // The nines show that a refused read leaves the caller's buffer alone.
    uint8_t back[4] = {9, 9, 9, 9};
    mem_->ReadBytesChecked(0xFFFFD, 4, back, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(back[0], 9);
    mem_->ReadBytesChecked(0xFFFFC, 4, back, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back[3], 4);
    // Least significant byte first: the bytes 1, 2, 3, 4 read as 0x04030201.
    EXPECT_EQ(mem_->ReadDWord(0xFFFFC), 0x04030201u);
    EXPECT_EQ(mem_->ReadDWord(0xFFFFD), 0u);
    mem_->WriteDWord(0x5FFC, 0xCAFEBABE);
    EXPECT_EQ(mem_->GetByte(0x5FFC), 0xBE);
    EXPECT_EQ(mem_->ReadDWord(0x5FFC), 0xCAFEBABEu);
    mem_->WriteDWord(0xFFFFE, 0x11223344); // refused as a whole
    EXPECT_EQ(mem_->GetByte(0xFFFFE), 3);
    EXPECT_EQ(mem_->GetByte(0xFFFFF), 4);
}

TEST_F(MemImage, ReadBlockCodes)
{
    int err = 0;
    ASSERT_TRUE(mem_->AddBuffer(0x4000, 0x100, err, Bytes(0x100, 0).data(), 2));
    uint8_t buf[0x200];
    err = 0;
    // This range is neither wholly inside the image nor loaded; the bound is looked at first,
    // hence 4866 and not 4867.
    EXPECT_FALSE(mem_->ReadBlock(0xFFFF0, 0x20, err, buf));
    EXPECT_EQ(err, 4866);
    // 0x40F0..0x410F is loaded only up to 0x40FF; the next case lacks its first byte instead. A
    // partly loaded range is refused.
    EXPECT_FALSE(mem_->ReadBlock(0x40F0, 0x20, err, buf));
    EXPECT_EQ(err, 4867);
    EXPECT_FALSE(mem_->ReadBlock(0x3FFF, 2, err, buf));
    EXPECT_EQ(err, 4867);
    ASSERT_TRUE(mem_->ReadBlock(0x40F0, 0x10, err, buf));
    EXPECT_EQ(buf[0], 0xF0);
    EXPECT_EQ(buf[15], 0xFF);
}

TEST_F(MemImage, ScanByTagAndCrc)
{
    int err = 0;
    ASSERT_TRUE(mem_->AddBuffer(0x80000, 8, err, Bytes(8, 1).data(), 3));
    ASSERT_TRUE(mem_->AddBuffer(0x100, 4, err, Bytes(4, 0x10).data(), 2));
    ASSERT_TRUE(mem_->AddBuffer(0x90000, 2, err, Bytes(2, 0x20).data(), 3));
    // The tag-2 segment at 0x100 stands between the two in the table and is passed over.
    mem_->BeginSegmentScan(3);
    uint32_t s = 0, e = 0;
    std::string data;
    ASSERT_TRUE(mem_->NextSegment(s, e));
    EXPECT_EQ(s, 0x80000u);
    mem_->ReadSegmentData(data);
    EXPECT_EQ(data, Bytes(8, 1));
    ASSERT_TRUE(mem_->NextSegment(s, e));
    EXPECT_EQ(s, 0x90000u);
    mem_->ReadSegmentData(data);
    EXPECT_EQ(data, Bytes(2, 0x20));
    EXPECT_FALSE(mem_->NextSegment(s, e));

    const std::string all = Bytes(8, 1);
    EXPECT_EQ(mem_->CalcCrc32(0x80000, 0x80007), ~UpdateCrc32(0xFFFFFFFFu, all.data(), 8));
    std::vector<uint8_t> tail(16, 0xFF);
    EXPECT_EQ(mem_->CalcCrc32(0xFFFF0, 0x2000000), ~UpdateCrc32(0xFFFFFFFFu, tail.data(), 16)); // cut at the end
    EXPECT_EQ(mem_->CalcCrc32(0x100000, 0x100010), 0u);
}

TEST_F(MemImage, ConfigBlockCrcStoredBehindTheBlock)
{
    int err = 0;
    ASSERT_TRUE(mem_->AddBuffer(0x4000, 0x2000, err, Bytes(0x2000, 7).data(), 2));
    // Erased block: the CRC of 0x4000..0x5FFB is that of 8188 bytes 0xFF.
    TNorvMem erased;
    EXPECT_EQ(erased.CalcCrc32(0x4000, 0x5FFB), 0xE1174F33u);
    // The CRC covers 0x1FFC bytes and its own four places follow at 0x5FFC, so storing it does not
    // change what it was taken over.
    const uint32_t crc = mem_->CalcCrc32(0x4000, 0x5FFB);
    mem_->WriteDWord(0x5FFC, crc);
    EXPECT_EQ(mem_->ReadDWord(0x5FFC), crc);
    // Stored least significant byte first, the whole block checks to the CRC-32 residue.
    EXPECT_EQ(mem_->CalcCrc32(0x4000, 0x5FFF), 0x2144DF1Cu);
}

TEST_F(MemImage, WriteRangeToFileWritesTheBytes)
{
    int err = 0;
    ASSERT_TRUE(mem_->AddBuffer(0x20000, 60, err, Bytes(60, 'A').data(), 2));
    const std::string path = dir_ + "/out.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The range is four bytes longer than the 60 loaded; the gap is written as fill bytes, not
    // refused.
    EXPECT_TRUE(mem_->WriteRangeToFile(fd, 0x20000, 0x2003F));
    // Ends one byte past the image; nothing is written, as the file size of 64 below confirms.
    EXPECT_FALSE(mem_->WriteRangeToFile(fd, 0xFFFF0, 0x100000));
    ::close(fd);
    EXPECT_FALSE(mem_->WriteRangeToFile(-1, 0, 1));
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.substr(0, 60), Bytes(60, 'A'));
    EXPECT_EQ(got.substr(60), std::string(4, '\xFF'));
}

// ---------------------------------------------------------------- HEX loading

TEST_F(MemImage, LoadsHexRecordsIntoTheirWindows)
{
    const TNorvMemRegionList regions =
        Regions({Seg(0x00000, 0x0DFFF, 2), Seg(0x10000, 0x3FFFF, 2), Seg(0x80000, 0x9FFFF, 3)});
    // A segment record's value is multiplied by 16, a linear one's by 65536: 0x0400 gives 0x4000,
    // 0x0008 gives 0x80000.
    const std::string text = Line(0, 2, {0x04, 0x00}) +            // segment 0x0400: base 0x4000
                             Line(0x0000, 0, {1, 2, 3, 4}) +
                             Line(0x0004, 0, {5, 6}) +
                             Line(0, 4, {0x00, 0x08}) +             // linear: base 0x80000
                             Line(0x0010, 0, {0xAA}) +
                             Line(0, 1, {}) + ":this line is never read\r\n";
    int io = -1, err = 0, lines = 0;
    ASSERT_TRUE(mem_->LoadFromHexFile(Write(text), regions, io, err, lines));
    EXPECT_EQ(io, 0);
    // The end record counts, the line after it does not: two address, three data and one end
    // record make 6.
    EXPECT_EQ(lines, 6);
    ASSERT_EQ(mem_->Count, 2);
    EXPECT_EQ(mem_->GetSegment(1), Seg(0x4000, 0x4005, 2));
    EXPECT_EQ(mem_->GetSegment(2), Seg(0x80010, 0x80010, 3));
    EXPECT_EQ(mem_->GetByte(0x4005), 6);
    EXPECT_EQ(mem_->GetByte(0x80010), 0xAA);
}

TEST_F(MemImage, OnlyTheLastAddressRecordCounts)
{
    const TNorvMemRegionList regions = Regions({Seg(0, 0xFFFFF, 2)});
    // The two bases are not added: 0x1000 * 16 = 0x10000 replaces 0x30000, and the byte lands at
    // 0x10020.
    const std::string text = Line(0, 4, {0x00, 0x03}) + Line(0, 2, {0x10, 0x00}) + Line(0x0020, 0, {7}) +
                             Line(0, 1, {});
    int io, err, lines;
    ASSERT_TRUE(mem_->LoadFromHexFile(Write(text), regions, io, err, lines));
    EXPECT_EQ(mem_->GetSegment(1), Seg(0x10020, 0x10020, 2));
    EXPECT_EQ(mem_->GetByte(0x30020), 0xFF);
}

TEST_F(MemImage, DamagedHexFilesGiveTheirCodesAndTheFailingLine)
{
    // The windows leave 0xE000..0xFFFF out, which the 5533 case runs into: 0x0DFF * 16 + 8 =
    // 0xDFF8, and nine bytes end at 0xE000. The 5532 case leaves the image itself: 0xF0000 +
    // 0xFFFF is its last address, and a second byte follows.
    const TNorvMemRegionList firmware = Regions({Seg(0x00000, 0x0DFFF, 2), Seg(0x10000, 0x3FFFF, 2)});
    const std::string good = Line(0, 2, {0x04, 0x00}) + Line(0, 0, {1, 2, 3, 4});
    // What was stored before the failing line stays in the image; loaded names an address to prove
    // it.
    struct Case {
        std::string text;
        int code;
        int lines;       // records handled before the failing line
        uint32_t loaded; // an address that holds data afterwards, 0 for none
    } cases[] = {
        {good, 5534, 2, 0x4000},                                                 // no end record
        {good + Line(0x0FFE, 0, {1, 2, 3, 4}) + Line(0, 1, {}), 0, 4, 0x4FFE},   // control: fits
        {good + Line(0, 2, {0x0D, 0xFF}) + Line(0x0008, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 5533, 3, 0x4000},
        {good + Line(0, 4, {0x00, 0x0F}) + Line(0xFFFF, 0, {1, 2}), 5532, 3, 0x4000},
        {good + Line(0, 4, {0x00, 0x01, 0x02}), 5535, 2, 0x4000},
        {good + Line(0, 2, {0x04}), 5535, 2, 0x4000},
        {good + Line(0, 1, {0}), 5530, 2, 0x4000},
        {good + Line(0, 0, {}), 5531, 2, 0x4000},
        {good + Line(0x0002, 0, {9, 9}), 4864, 2, 0x4000},                       // overlaps the first record
        {good + ":00000001FE\r\n", 5518, 2, 0x4000},
        {good + ":00000003FD\r\n", 5514, 2, 0x4000},
        {good + "\r\n" + Line(0, 1, {}), 5512, 2, 0x4000},                      // an empty line
        {":02000002040\r\n", 5512, 0, 0},
    };
    for (const auto &c : cases) {
        // A fresh image for each case, since the shared first records would overlap at 0x4000.
        TNorvMem mem;
        int io = -1, err = 0, lines = -1;
        const bool ok = mem.LoadFromHexFile(Write(c.text), firmware, io, err, lines);
        EXPECT_EQ(ok, c.code == 0) << c.text;
        if (c.code != 0) {
            EXPECT_EQ(err, c.code) << c.text;
        }
        EXPECT_EQ(lines, c.lines) << c.text;
        if (c.loaded)
            EXPECT_TRUE(mem.IsRangeLoaded(c.loaded, c.loaded)) << c.text;
        else
            EXPECT_EQ(mem.Count, 0) << c.text;
    }
    int io = 0, err = 0, lines = -1;
    // A file that is not there sets both codes: 5520 in err and a value other than 0 in io.
    EXPECT_FALSE(mem_->LoadFromHexFile(dir_ + "/missing.hex", firmware, io, err, lines));
    EXPECT_EQ(err, 5520);
    EXPECT_NE(io, 0);
}

TEST_F(MemImage, HexFileWithTooManySegmentsStopsAt4865)
{
    const TNorvMemRegionList regions = Regions({Seg(0, 0xFFFFF, 2)});
    std::string text;
    // Each pair of lines puts one byte at an address that touches no other, so each pair needs a
    // segment of its own.
    for (uint32_t i = 0; i < 256; ++i) {
        text += Line(0, 2, {uint8_t(i >> 4), uint8_t(i << 4)}); // base i * 0x1000
        text += Line(0, 0, {uint8_t(i)});
    }
    text += Line(0, 1, {});
    int io, err = 0, lines;
    EXPECT_FALSE(mem_->LoadFromHexFile(Write(text), regions, io, err, lines));
    EXPECT_EQ(err, 4865);
    // 255 pairs make 510 lines, and the address record before the refused byte is the 511th.
    EXPECT_EQ(lines, 511); // the 256th data record is line 512
    EXPECT_EQ(mem_->Count, 255);
    EXPECT_EQ(mem_->GetByte(0xFF000), 0xFF);
}

// ---------------------------------------------------------------- HEX output

TEST_F(MemImage, ConfigBlockAsHexLines)
{
    int err = 0;
    std::string block = Bytes(0x2000, 0x11);
    ASSERT_TRUE(mem_->AddBuffer(0x4000, 0x2000, err, block.data(), 2));
    std::vector<std::string> lines;
    ASSERT_TRUE(mem_->FormatRangeAsHex(32, false, 0x4000, 0x5FFF, err,
                                       [&](const std::string &l) { lines.push_back(l); }));
    // 0x2000 / 32 = 256 data records behind one address record.
    ASSERT_EQ(lines.size(), 257u);
    // Not aligned: the base is the start of the range, 0x0400 * 16, so the offsets begin at 0.
    EXPECT_EQ(lines[0], ":020000020400F8");
    EXPECT_EQ(lines[1].substr(0, 9), ":20000000");
    EXPECT_EQ(lines[2].substr(0, 9), ":20002000");
    EXPECT_EQ(lines[256].substr(0, 9), ":201FE000");
    EXPECT_EQ(lines[1], FormatHexRecord(0, 0, reinterpret_cast<const uint8_t *>(block.data()), 32));
}

TEST_F(MemImage, HexOutputRoundTripsThroughTheLoader)
{
    int err = 0;
    // 0x1234 is no multiple of 16, so the last record is a short one of 4 bytes.
    std::string data(0x1234, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) ^ (i >> 3));
    ASSERT_TRUE(mem_->AddBuffer(0x1E100, uint32_t(data.size()), err, data.data(), 2));
    std::vector<std::string> first;
    ASSERT_TRUE(mem_->FormatRangeAsHex(16, true, 0x1E100, 0x1E100 + 0x1233, err,
                                       [&](const std::string &l) { first.push_back(l); }));
    EXPECT_EQ(first[0], ":020000021000EC"); // aligned to the 64 KB boundary 0x10000
    EXPECT_EQ(first[1].substr(0, 9), ":10E10000");
    std::string text;
    for (const auto &l : first)
        text += l + "\r\n";
    // The formatter writes no end record, and without one the loader fails with 5534.
    text += ":00000001FF\r\n";
    TNorvMem back;
    int io, lines;
    ASSERT_TRUE(back.LoadFromHexFile(Write(text), Regions({Seg(0x10000, 0x3FFFF, 2)}), io, err, lines));
    back.PackSegments();
    ASSERT_EQ(back.Count, 1);
    EXPECT_EQ(back.GetSegment(1), Seg(0x1E100, 0x1E100 + 0x1233, 2));
    std::string got;
    back.ReadRange(0x1E100, 0x1E100 + 0x1233, got);
    EXPECT_EQ(got, data);
    std::vector<std::string> second;
    ASSERT_TRUE(back.FormatRangeAsHex(16, true, 0x1E100, 0x1E100 + 0x1233, err,
                                      [&](const std::string &l) { second.push_back(l); }));
    EXPECT_EQ(second, first);
}

TEST_F(MemImage, HexOutputRefusesRangesItCannotWrite)
{
    int err = 0;
    // Any line handed out fails the test: a refusal has to come before the first one.
    auto none = [](const std::string &) { FAIL() << "no line expected"; };
    EXPECT_FALSE(mem_->FormatRangeAsHex(32, false, 0xFFF00, 0x100000, err, none));
    EXPECT_EQ(err, 5536);
    err = 0;
    EXPECT_FALSE(mem_->FormatRangeAsHex(32, false, 0x4008, 0x14000, err, none)); // one byte past 0x13FFF
    EXPECT_EQ(err, 5537);
    err = 0;
    // Aligned output keeps to one base, 0x10000 here, whose 16-bit offsets end at 0x1FFFF.
    EXPECT_FALSE(mem_->FormatRangeAsHex(32, true, 0x1F000, 0x20000, err, none)); // crosses the aligned window
    EXPECT_EQ(err, 5537);
    err = 0;
    EXPECT_FALSE(mem_->FormatRangeAsHex(0, false, 0x4000, 0x4001, err, none));
    EXPECT_EQ(err, 5537);
    std::vector<std::string> lines;
    EXPECT_TRUE(mem_->FormatRangeAsHex(32, false, 0x4008, 0x13FFF, err,
                                       [&](const std::string &l) { lines.push_back(l); }));
    // 0x4008..0x13FFF is 0xFFF8 bytes: 2047 records of 32 and one of 24, all behind one address
    // record.
    ASSERT_EQ(lines.size(), 1u + 2048u);
    EXPECT_EQ(lines[1].substr(0, 9), ":20000800");
    EXPECT_EQ(lines.back().substr(0, 9), ":18FFE800"); // the shorter last record ends at 0xFFFF
}
