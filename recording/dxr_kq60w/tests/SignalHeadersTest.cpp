// Version-4 and version-5 headers against recording metadata, and raw signal
// files of both versions written, read back and refused when damaged.

#include "SignalHeaders.h"
#include "SignalTestSupport.h"
#include "../../../tests/support/DeviceNodeSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A version-5 header of 3 sensors and 10 elements, period 2000.
Sig5Header sampleSig5()
{
    Sig5Header h;
    // Element pairs past the count keep this 0xFF, which is also what the conversion back to a
    // header puts there, so whole headers can be compared byte by byte.
    std::memset(h.bytes, 0xFF, sizeof h.bytes);
    h.bytes[0] = 0xFF;
    h.bytes[1] = 5;
    h.bytes[2] = 'F';
    h.bytes[3] = '2';
    // The period is stored high byte first: 2000 is 0x07D0, so byte 4 holds 0x07 and byte 5 holds
    // 0xD0.
    h.bytes[4] = 2000 >> 8;
    h.bytes[5] = 2000 & 0xFF;
    h.bytes[6] = 3;
    for (int i = 7; i <= 22; ++i)
        h.bytes[i] = 0;
    // Bytes 23 to 30 hold one flag byte for each of up to eight sensors; the slots of absent
    // sensors stay 0.
    for (int i = 0; i < 8; ++i)
        h.bytes[23 + i] = 0;
    h.bytes[23] = 0x81;
    h.bytes[24] = 0x11;
    h.bytes[25] = 0x12;
    h.bytes[31] = 10;
    for (int j = 0; j < 10; ++j) {
        // The first byte of a pair carries the element number in its upper four bits, the second
        // the sensor index in its upper three. Element 5 has number 1 on sensor 1 and is stored as
        // 0x10, 0x20.
        h.bytes[32 + 2 * j] = static_cast<unsigned char>((j % 4) * 16);
        h.bytes[33 + 2 * j] = static_cast<unsigned char>((j / 4) * 32);
    }
    return h;
}

// Owns a list of strings and offers it as the C array of pointers that the conversion takes. The
// pointers lead into store, so the object must outlive the call, and a copy would still point into
// the strings of the original.
struct Texts {
    std::vector<std::string> store;
    std::vector<char const *> ptrs;
    explicit Texts(std::vector<std::string> s) : store(std::move(s))
    {
        // Runs only once store is complete; a string added later could move the others and leave
        // the pointers dangling.
        for (auto const &t : store)
            ptrs.push_back(t.c_str());
    }
    char const *const *data() const { return ptrs.data(); }
};

// Hands out a record with no zero byte in it, so a field the conversion forgets to clear shows up
// as 0xAB. Filling it with memset requires the record to stay a plain data type without
// constructors of its own.
std::unique_ptr<RECORDING_METADATA> newMetadata()
{
    auto m = std::make_unique<RECORDING_METADATA>();
    std::memset(m.get(), 0xAB, sizeof(RECORDING_METADATA)); // shows what the conversion leaves
    return m;
}

} // namespace

TEST(SignalHeaderConversionTest, Sig5HeaderFillsEveryFieldOfTheRecord)
{
    Sig5Header h = sampleSig5();
    // The last name ends in a byte above 0x7F, which must arrive in the record unchanged.
    Texts sensorNames({"RNGE7", "RNGE7.180", "LX\xE9"});
    Texts product({"P1", "P2", "P3"}), text1({"A1", "A2", "A3"}), text2({"B1", "B2", "B3"});
    std::vector<std::string> en;
    for (int j = 0; j < 10; ++j)
        en.push_back("E" + std::to_string(j));
    Texts elementNames(en);
    std::array<int32_t, 10> colours{}, kinds{};
    std::array<unsigned char, 10> groups{};
    for (int j = 0; j < 10; ++j) {
        // Colours, kinds and group values come from ranges that do not overlap, so arrays swapped
        // inside the conversion would be noticed.
        colours[j] = 0x00FF0000 + j;
        kinds[j] = j + 1;
        groups[j] = static_cast<unsigned char>(100 + j);
    }
    auto m = newMetadata();
    ASSERT_EQ(createRecordingMetadataFromSig5Header(&h, m.get(), "Front door", sensorNames.data(),
                                                    elementNames.data(), colours.data(), kinds.data(),
                                                    groups.data(), 7, 9, product.data(), text1.data(),
                                                    text2.data()),
              1);
    EXPECT_STREQ(m->mainSourceName, "");
    EXPECT_EQ(m->mainSourceValue, 0);
    EXPECT_STREQ(m->identifier, "F2");
    // The last of the 100 characters must be 0 too; a plain string copy would stop after "F2" and
    // leave 0xAB here.
    EXPECT_EQ(m->identifier[99], 0);
    EXPECT_STREQ(m->elementGroupName, "Front door");
    EXPECT_EQ(m->elementGroupValue, 7);
    EXPECT_EQ(m->sensorCount, 3);
    EXPECT_EQ(m->sensorFlags[0], 0x81);
    EXPECT_EQ(m->sensorFlags[2], 0x12);
    EXPECT_EQ(m->sensorFlags[3], 0);
    EXPECT_STREQ(m->sensorNames[2], "LX\xE9");
    EXPECT_STREQ(m->sensorNames[3], "");
    EXPECT_STREQ(m->sensorProductNames[1], "P2");
    EXPECT_STREQ(m->sensorTexts1[2], "A3");
    EXPECT_STREQ(m->sensorTexts2[0], "B1");
    // Values and numbers of the sensors count from 1, while the sensorIndex of an element counts
    // from 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m->sensorValues[i], i + 1);
        EXPECT_EQ(+m->sensorNumbers[i], i + 1);
    }
    EXPECT_EQ(+m->sensorNumbers[3], 0);
    EXPECT_EQ(m->doorModuleValue, 9);
    EXPECT_EQ(m->doorRangeRising, 0);
    EXPECT_EQ(m->doorModuleData, 0);
    // Ten elements at period 2000 give 20000. The unary plus passes a temporary, since EXPECT_EQ
    // takes its arguments by reference and would otherwise bind to the field itself.
    EXPECT_EQ(+m->cycleTime, 20000);
    EXPECT_EQ(m->elementCount, 10);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(m->elements[j].number, j % 4) << j;
        EXPECT_EQ(m->elements[j].sensorIndex, j / 4) << j;
        EXPECT_EQ(m->elementNames[j], en[j]);
        EXPECT_EQ(+m->elementColours[j], colours[j]);
        EXPECT_EQ(+m->elementKinds[j], kinds[j]);
        EXPECT_EQ(m->elementGroupValues[j], groups[j]);
    }
    // The first slot after the ten used ones must be cleared, not left at the fill value.
    EXPECT_EQ(+m->elementColours[10], 0);
    EXPECT_STREQ(m->elementNames[10], "");
}

// In version 4 the flags start at byte 15, the element count is byte 19 and the pairs start at
// byte 20, against 23, 31 and 32 in version 5. Reading at the wrong offsets would mostly hit the
// 0xFF fill.
TEST(SignalHeaderConversionTest, Sig4HeaderReadsItsOwnOffsets)
{
    Sig4Header h;
    // Also supplies the 0xFF marker in byte 0, which is not set separately below.
    std::memset(h.bytes, 0xFF, sizeof h.bytes);
    h.bytes[1] = 4;
    h.bytes[2] = 'A';
    h.bytes[3] = 0;
    h.bytes[4] = 0x01; // period 333
    h.bytes[5] = 0x4D;
    h.bytes[6] = 2;
    h.bytes[15] = 0x21;
    h.bytes[16] = 0x83;
    h.bytes[19] = 3;
    // Three pairs: 0x50 >> 4 is number 5 and 0x40 >> 5 is sensor 2; then number 1 on sensor 0;
    // then number 15 on sensor 1.
    unsigned char const el[6] = {0x50, 0x40, 0x10, 0x00, 0xF0, 0x20};
    std::memcpy(h.bytes + 20, el, sizeof el);
    auto m = newMetadata();
    // Each text and array argument may be null; the names then come out as empty strings.
    ASSERT_EQ(createRecordingMetadataFromSig4Header(&h, m.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, 1, 2, nullptr, nullptr, nullptr),
              1);
    EXPECT_STREQ(m->identifier, "A");
    EXPECT_EQ(m->sensorCount, 2);
    EXPECT_EQ(m->sensorFlags[0], 0x21);
    EXPECT_EQ(m->sensorFlags[1], 0x83);
    // 3 x 333 = 999, + 5 rounds to 1000.
    EXPECT_EQ(+m->cycleTime, 1000);
    EXPECT_EQ(m->elementCount, 3);
    EXPECT_EQ(m->elements[0].number, 5);
    EXPECT_EQ(m->elements[0].sensorIndex, 2);
    EXPECT_EQ(m->elements[2].number, 15);
    EXPECT_EQ(m->elements[2].sensorIndex, 1);
    EXPECT_STREQ(m->elementGroupName, "");
    EXPECT_STREQ(m->elementNames[0], "");

    Sig4Header back;
    ASSERT_EQ(createSig4HeaderFromRecordingMetadata(m.get(), &back), 1);
    EXPECT_EQ(back.bytes[4], 0x01);
    EXPECT_EQ(back.bytes[5], 0x4D) << "1000 div 3 gives the period 333 back";
    EXPECT_EQ(std::memcmp(back.bytes + 20, el, sizeof el), 0);
    // Three pairs end at byte 25. The rest must be filled with 0xFF by the conversion itself, as
    // back starts uninitialised.
    for (int i = 26; i < 108; ++i)
        EXPECT_EQ(back.bytes[i], 0xFF) << i;
}

TEST(SignalHeaderConversionTest, CycleTimeRoundsToTensWithFiveUpwards)
{
    // The cycle time is elements x period, plus 5, cut down to a multiple of ten: 1 x 4 gives 9
    // and so 0, 1 x 15 gives 20. The last case, 88 x 65535, takes the largest count and period and
    // needs more than 16 bits.
    struct Case {
        int elements, period, cycleTime;
    } const cases[] = {{10, 2000, 20000}, {3, 333, 1000}, {1, 5, 10}, {1, 4, 0}, {1, 15, 20}, {88, 65535, 5767080}};
    for (auto const &c : cases) {
        Sig5Header h = sampleSig5();
        h.bytes[31] = static_cast<unsigned char>(c.elements);
        h.bytes[4] = static_cast<unsigned char>(c.period >> 8);
        h.bytes[5] = static_cast<unsigned char>(c.period & 0xFF);
        auto m = newMetadata();
        createRecordingMetadataFromSig5Header(&h, m.get(), "", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                              nullptr, nullptr, nullptr);
        EXPECT_EQ(+m->cycleTime, c.cycleTime) << c.elements << " x " << c.period;
    }
}

TEST(SignalHeaderConversionTest, Sig5HeaderFromRecordTakesFirstLetterAndTruncatedPeriod)
{
    auto m = makeMetadata(3, 10);
    setText(m->elementGroupName, "Xylophone");
    // 20005 div 10 elements is 2000; the remainder of 5 is dropped, not rounded.
    m->cycleTime = 20005;
    m->sensorFlags[0] = 0x90;
    m->sensorFlags[1] = 0x91;
    m->sensorFlags[2] = 0x12;
    m->elements[4].number = 5;
    m->elements[4].sensorIndex = 2;
    m->elements[5].number = 0x1F; // only the low 8 bits of x16 fit
    // 9 x 32 is 0x120, of which the low byte 0x20 remains, so an index above 7 comes back as a
    // different sensor.
    m->elements[5].sensorIndex = 9;
    Sig5Header h;
    // A fill that none of the checks below expects, so each checked byte must really have been
    // written.
    std::memset(h.bytes, 0x55, sizeof h.bytes);
    ASSERT_EQ(createSig5HeaderFromRecordingMetadata(m.get(), &h), 1);
    EXPECT_EQ(h.bytes[0], 0xFF);
    EXPECT_EQ(h.bytes[1], 5);
    EXPECT_EQ(h.bytes[2], 'X');
    EXPECT_EQ(h.bytes[3], 0);
    EXPECT_EQ((h.bytes[4] << 8) | h.bytes[5], 2000);
    EXPECT_EQ(h.bytes[6], 3);
    for (int i = 7; i <= 22; ++i)
        EXPECT_EQ(h.bytes[i], 0) << i;
    EXPECT_EQ(h.bytes[23], 0x90);
    EXPECT_EQ(h.bytes[25], 0x12);
    // Flag slots of sensors 3 to 7, which this record does not have, are written as 0.
    for (int i = 26; i <= 30; ++i)
        EXPECT_EQ(h.bytes[i], 0) << i;
    EXPECT_EQ(h.bytes[31], 10);
    // Element 4 has its pair at 32 + 2 x 4: number 5 becomes 0x50, sensor 2 becomes 0x40.
    EXPECT_EQ(h.bytes[32 + 8], 0x50);
    EXPECT_EQ(h.bytes[33 + 8], 0x40);
    EXPECT_EQ(h.bytes[32 + 10], 0xF0);
    EXPECT_EQ(h.bytes[33 + 10], 0x20);
    for (int i = 32 + 2 * 10; i < 208; ++i)
        EXPECT_EQ(h.bytes[i], 0xFF) << i;
}

TEST(SignalHeaderConversionTest, RecordAndHeaderConvertBothWays)
{
    Sig5Header h = sampleSig5();
    // The group name has to begin with the header's own 'F', because byte 2 of the new header is
    // taken from it and not from the identifier. The period survives exactly: 2000 x 10 = 20000,
    // and 20000 div 10 is 2000 again.
    auto m = newMetadata();
    createRecordingMetadataFromSig5Header(&h, m.get(), "Front", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                          nullptr, nullptr, nullptr);
    Sig5Header back;
    createSig5HeaderFromRecordingMetadata(m.get(), &back);
    Sig5Header expected = h;
    expected.bytes[3] = 0; // a record keeps only the group name's first letter
    EXPECT_EQ(std::memcmp(back.bytes, expected.bytes, sizeof back.bytes), 0);
}

TEST(SignalHeaderConversionTest, OversizedCountsStayWithinHeaderAndRecord)
{
    // A record with more sensors and elements than a version-4 header holds.
    auto m = makeMetadata(6, 60);
    // The period must be divided by the record's own 60 elements, giving 100; dividing by the 44
    // that fit into the header would give 136.
    m->cycleTime = 60 * 100;
    Sig4Header h4;
    ASSERT_EQ(createSig4HeaderFromRecordingMetadata(m.get(), &h4), 1);
    // Four flag bytes (15 to 18) and 44 pairs (20 to 107) are all the room a version-4 header has,
    // so the counts are cut to match.
    EXPECT_EQ(h4.bytes[6], 4);
    EXPECT_EQ(h4.bytes[19], 44);
    EXPECT_EQ((h4.bytes[4] << 8) | h4.bytes[5], 100);

    // No elements: no period, no division.
    m->elementCount = 0;
    Sig5Header h5;
    ASSERT_EQ(createSig5HeaderFromRecordingMetadata(m.get(), &h5), 1);
    EXPECT_EQ(h5.bytes[4], 0);
    EXPECT_EQ(h5.bytes[5], 0);
    EXPECT_EQ(h5.bytes[31], 0);

    // A damaged header counting 255 sensors and elements is read as far as it goes.
    Sig5Header bad = sampleSig5();
    bad.bytes[6] = 255;
    bad.bytes[31] = 255;
    auto r = newMetadata();
    std::string longName(300, 'n');
    // Exactly eight pointers: a conversion that trusted the count of 255 would read past the end
    // of this array.
    char const *names[8];
    for (auto &n : names)
        n = longName.c_str();
    ASSERT_EQ(createRecordingMetadataFromSig5Header(&bad, r.get(), longName.c_str(), names, nullptr, nullptr,
                                                    nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(r->sensorCount, 8);
    EXPECT_EQ(r->elementCount, 88);
    // Long texts are cut to 99 characters, leaving room for the closing zero.
    EXPECT_EQ(std::strlen(r->elementGroupName), 99u);
    EXPECT_EQ(std::strlen(r->sensorNames[7]), 99u);
    EXPECT_STREQ(r->sensorNames[8], "");

    // A null source is reported as 0, in both directions.
    EXPECT_EQ(createSig5HeaderFromRecordingMetadata(nullptr, &h5), 0);
    EXPECT_EQ(createRecordingMetadataFromSig5Header(nullptr, r.get(), "", nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, 0, 0, nullptr, nullptr, nullptr),
              0);
}

// ---- Raw files ---------------------------------------------------------------

class RawSignalFileTest : public ::testing::Test {
protected:
    ScratchDir dir;

    // Returns the whole file as raw bytes; a file that cannot be opened gives an empty vector.
    static std::vector<unsigned char> fileBytes(std::string const &name)
    {
        std::ifstream in(name, std::ios::binary);
        return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Replaces whatever the file held before. The stream closes on return, so a reader opened
    // afterwards sees all the bytes.
    static void writeBytes(std::string const &name, std::vector<unsigned char> const &bytes)
    {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<char const *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(RawSignalFileTest, Sig5FileWrittenAndReadBack)
{
    std::string const name = dir.file("a.sig");
    Sig5Header h = sampleSig5();
    {
        Sig5FileWriter w;
        EXPECT_FALSE(w.writeCycle(std::vector<short>(10).data())) << "no file open";
        ASSERT_TRUE(w.open(name.c_str(), &h));
        // The refused second open must leave the first file usable, as the seven cycles below
        // still go into it.
        EXPECT_FALSE(w.open(name.c_str(), &h)) << "already open";
        for (int c = 0; c < 7; ++c) {
            std::vector<short> v(10);
            for (int j = 0; j < 10; ++j)
                v[j] = static_cast<short>(c * 1000 - j * 300);
            ASSERT_TRUE(w.writeCycle(v.data()));
        }
        EXPECT_TRUE(w.close());
        EXPECT_FALSE(w.close());
    }
    auto bytes = fileBytes(name);
    // Each cycle is ten samples of two bytes, following the 208-byte header directly with nothing
    // in between.
    ASSERT_EQ(bytes.size(), 208u + 7 * 20);
    EXPECT_EQ(std::memcmp(bytes.data(), h.bytes, 208), 0);
    // Cycle 1, element 1: 1000 - 300 = 700 = 0x02BC, low byte first.
    EXPECT_EQ(bytes[208 + 20 + 2], 0xBC);
    EXPECT_EQ(bytes[208 + 20 + 3], 0x02);

    // A stray byte at the end is no cycle.
    bytes.push_back(0x7F);
    writeBytes(name, bytes);
    Sig5FileReader r;
    Sig5Header got;
    // Starts at a value open cannot validly report, so the count must have been set by it.
    int cycles = -1;
    ASSERT_TRUE(r.open(name.c_str(), &got, &cycles));
    // 141 bytes follow the header; 141 div 20 is 7, and the odd byte is ignored.
    EXPECT_EQ(cycles, 7);
    EXPECT_EQ(std::memcmp(got.bytes, h.bytes, 208), 0);
    for (int c = 0; c < 7; ++c) {
        // 0x1234 is 4660, which is no multiple of 100 and so matches none of the expected samples:
        // a read that leaves the buffer alone fails.
        std::vector<short> v(10, 0x1234);
        ASSERT_TRUE(r.readCycle(v.data())) << c;
        for (int j = 0; j < 10; ++j)
            EXPECT_EQ(v[j], static_cast<short>(c * 1000 - j * 300));
    }
    std::vector<short> v(10);
    EXPECT_FALSE(r.readCycle(v.data())) << "only one byte is left";
    // Running out of cycles does not close the file; that remains the caller's task, and only then
    // does close succeed.
    EXPECT_TRUE(r.close());
    EXPECT_FALSE(r.readCycle(v.data()));
}

TEST_F(RawSignalFileTest, Sig4FileWrittenAndReadBack)
{
    std::string const name = dir.file("b.sig");
    auto m = makeMetadata(2, 5);
    // 2000 div 5 elements gives the header a period of 400.
    m->cycleTime = 5 * 400;
    Sig4Header h;
    createSig4HeaderFromRecordingMetadata(m.get(), &h);
    Sig4FileWriter w;
    ASSERT_TRUE(w.open(name.c_str(), &h));
    // Includes both ends of the 16-bit range, where a mistake in sign or byte order would show.
    short const v[5] = {-1, 0, 1, 0x7FFF, -0x8000};
    ASSERT_TRUE(w.writeCycle(v));
    ASSERT_TRUE(w.close());
    EXPECT_EQ(fileBytes(name).size(), 108u + 10);

    Sig4FileReader r;
    Sig4Header got;
    int cycles = 0;
    ASSERT_TRUE(r.open(name.c_str(), &got, &cycles));
    EXPECT_EQ(cycles, 1);
    short back[5] = {};
    ASSERT_TRUE(r.readCycle(back));
    EXPECT_EQ(std::memcmp(back, v, sizeof v), 0);
}

TEST_F(RawSignalFileTest, DamagedOrForeignFilesAreRefusedAndLeaveNothingOpen)
{
    Sig5Header h5 = sampleSig5();
    std::vector<unsigned char> good(h5.bytes, h5.bytes + 208);
    // Two full cycles of zeros follow the header, so each damaged version below differs from a
    // good file in one respect only.
    good.resize(208 + 40, 0);

    // Changes a copy, so good stays intact for the next case.
    auto withByte = [&](int at, unsigned char value) {
        auto b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        char const *what;
        std::vector<unsigned char> bytes;
    } const cases[] = {
        {"empty", {}},
        {"header cut short", std::vector<unsigned char>(good.begin(), good.begin() + 207)},
        {"no marker", withByte(0, 0xFE)},
        {"version 4", withByte(1, 4)},
        {"version 6", withByte(1, 6)},
    };
    for (auto const &c : cases) {
        std::string const name = dir.file("bad.sig");
        writeBytes(name, c.bytes);
        Sig5FileReader r;
        Sig5Header got;
        int cycles = -1;
        // A refused open must also let go of the file: isOpen is false and close has nothing to
        // close.
        EXPECT_FALSE(r.open(name.c_str(), &got, &cycles)) << c.what;
        EXPECT_FALSE(r.isOpen()) << c.what;
        EXPECT_FALSE(r.close()) << c.what;
    }

    // A version-4 file given to the version-5 reader.
    std::string const v4 = dir.file("v4.sig");
    Sig4Header h4;
    createSig4HeaderFromRecordingMetadata(makeMetadata(1, 2).get(), &h4);
    {
        // The writer is not closed by hand; leaving the block has to put the header on disk before
        // the readers below open the file.
        Sig4FileWriter w;
        ASSERT_TRUE(w.open(v4.c_str(), &h4));
    }
    Sig5FileReader r5;
    Sig5Header got;
    int cycles = 0;
    EXPECT_FALSE(r5.open(v4.c_str(), &got, &cycles));
    EXPECT_FALSE(r5.isOpen());
    Sig4FileReader r4;
    Sig4Header got4;
    // The matching reader accepts the same file, so the refusal above was due to the version. With
    // only a header in it, the file has 0 cycles.
    EXPECT_TRUE(r4.open(v4.c_str(), &got4, &cycles));
    EXPECT_EQ(cycles, 0);

    Sig5FileReader missing;
    EXPECT_FALSE(missing.open(dir.file("none.sig").c_str(), &got, &cycles));
}

TEST_F(RawSignalFileTest, HeaderWithoutElementsHasNoCyclesAndNeverReadsOne)
{
    Sig5Header h = sampleSig5();
    h.bytes[31] = 0;
    std::vector<unsigned char> bytes(h.bytes, h.bytes + 208);
    // The 100 bytes after the header are there to tempt the reader: with no elements a cycle is 0
    // bytes long, and the count must be 0 rather than the result of a division by zero.
    bytes.resize(208 + 100, 1);
    std::string const name = dir.file("zero.sig");
    writeBytes(name, bytes);
    Sig5FileReader r;
    Sig5Header got;
    int cycles = -1;
    ASSERT_TRUE(r.open(name.c_str(), &got, &cycles));
    EXPECT_EQ(cycles, 0);
    short v[1];
    EXPECT_FALSE(r.readCycle(v));
}

TEST_F(RawSignalFileTest, WriterRefusesAForeignHeaderAndAnUnwritableFile)
{
    Sig5Header h = sampleSig5();
    Sig5FileWriter w;
    h.bytes[1] = 4;
    // The header is checked before the file is created, so a refusal leaves nothing on disk.
    EXPECT_FALSE(w.open(dir.file("x.sig").c_str(), &h));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.sig")));
    h.bytes[1] = 5;
    h.bytes[0] = 0;
    EXPECT_FALSE(w.open(dir.file("x.sig").c_str(), &h));
    h.bytes[0] = 0xFF;
    // The header is valid again here; this open fails because the parent folder does not exist.
    EXPECT_FALSE(w.open(dir.file("no/such/folder/x.sig").c_str(), &h));
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(w.open(dir.file("x.sig").c_str(), nullptr));
#ifdef __linux__
    // A full disk: the header cannot be written, and no stub file stays. A device of the test's
    // own with the numbers of /dev/full, never the system's.
    std::string why;
    // Where the node cannot be made, for instance for lack of rights, this check is skipped and
    // the test does not fail.
    if (q60test::MakeDeviceNode(dir.file("full"), "/dev/full", why)) {
        // Opening such a device succeeds and only writing fails, so open must push the header out
        // and check the result itself instead of leaving it in a buffer until close.
        EXPECT_FALSE(w.open(dir.file("full").c_str(), &h));
        EXPECT_FALSE(w.isOpen());
    }
#endif
}
