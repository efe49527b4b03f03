// The flat functions of dxr_common: whole files written through the Builder_
// functions and read back through the Decoder_ functions, the sharing of a
// decoder handle with the signal-file library, and the refusals.

#include "dxr_common.h"
#include "dxr_kq60w.h"
#include "../../../tests/support/FreshFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Gives each test its own folder and a file path inside it, so tests running side by side cannot
// touch each other's files. The constructor makes the folder, the destructor removes it with
// whatever the test left there.
class DxrCommonTest : public ::testing::Test {
protected:
    // A folder made afresh under the temporary folder, with a name nobody could have taken before.
    DxrCommonTest()
    {
        const std::string made = q60folders::MakeFolder(std::filesystem::temp_directory_path().string(), "dxrcommon");
        // An exception from the fixture's constructor makes googletest, by default, report the
        // test as failed without running its body. The destructor does not run either, so
        // remove_all never sees an unset path.
        if (made.empty())
            throw std::runtime_error("no folder can be made for the test: " + std::string(std::strerror(errno)));
        dir = made;
        // Only the path is formed here; no file exists until a builder makes one.
        // BuilderInAMissingFolderCreatesNothing relies on that when it checks that a refused open
        // leaves no file.
        fileName = (dir / "file.dxr").string();
    }
    ~DxrCommonTest() override
    {
        // The overload with an error code does not throw. An exception leaving a destructor would
        // end the whole test program, so a folder that cannot be removed is passed over.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    std::string fileName;
};

// Snapshot of the header records of one file, filled by readHeader, so that two ways of opening
// the same file can be compared with a single ==. A text whose decode call failed stays empty.
struct HeaderTexts {
    std::string copyright, software, version, login, fullName, windowsName, windowsVersion, locale, computer,
        place, content;
    long long timestamp = 0;
    // Part of the comparison: it tells a record that is absent from one that is present with an
    // empty text, which would look the same in the strings alone.
    int results = 0; // number of decode calls that succeeded

    bool operator==(HeaderTexts const &o) const
    {
        return copyright == o.copyright && software == o.software && version == o.version && login == o.login &&
               fullName == o.fullName && windowsName == o.windowsName && windowsVersion == o.windowsVersion &&
               locale == o.locale && computer == o.computer && place == o.place && content == o.content &&
               timestamp == o.timestamp && results == o.results;
    }
};

// Asks for each of the six header records and copies a text out only when its call succeeded. The
// buffers are shared between the calls, so after a failure they may still hold the text of an
// earlier record. Works with either kind of decoder handle and leaves the handle open.
HeaderTexts readHeader(void *handle)
{
    HeaderTexts h;
    std::vector<char> a(1000), b(1000), c(1000), d(1000);
    if (Decoder_decodeCopyright(handle, a.data())) {
        h.copyright = a.data();
        h.results++;
    }
    if (Decoder_decodeSoftwareInfo(handle, a.data(), b.data())) {
        h.software = a.data();
        h.version = b.data();
        h.results++;
    }
    if (Decoder_decodeUserInfo(handle, a.data(), b.data())) {
        h.login = a.data();
        h.fullName = b.data();
        h.results++;
    }
    // The decoder writes exactly 4 bytes and no terminator, hence the explicit length when the
    // string is built below; the fifth byte stays zero.
    char locale[5] = {};
    if (Decoder_decodeSystemInfo(handle, a.data(), b.data(), locale, d.data())) {
        h.windowsName = a.data();
        h.windowsVersion = b.data();
        h.locale = std::string(locale, 4);
        h.computer = d.data();
        h.results++;
    }
    // The timestamp goes straight into the result while the place passes through a buffer, so only
    // the place depends on the success check.
    if (Decoder_decodeTimeAndPlaceInfo(handle, &h.timestamp, c.data())) {
        h.place = c.data();
        h.results++;
    }
    if (Decoder_decodeContentInfo(handle, a.data())) {
        h.content = a.data();
        h.results++;
    }
    return h;
}

// One file is read through both kinds of handle, one after the other, and must give the same
// snapshot. The test makes no write calls of its own: opening and closing the signal-file builder
// must supply the complete header.
TEST_F(DxrCommonTest, SignalFileDecoderHandleGivesTheSameHeaderAsAFileDecoderHandle)
{
    // The bytes C3 A4 are one non-ASCII letter in UTF-8. They must come back unchanged as two
    // bytes, which a conversion to another character set on the way would break.
    void *b = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "6.0.1", "Service Staff", "Depot \xC3\xA4");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(closeSignalFileBuilder(b), 1);

    void *signal = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(signal, nullptr);
    HeaderTexts viaSignal = readHeader(signal);
    ASSERT_EQ(closeSignalFileDecoder(signal), 1);

    void *plain = Decoder_openFileDecoder(fileName.c_str());
    ASSERT_NE(plain, nullptr);
    HeaderTexts viaPlain = readHeader(plain);
    ASSERT_EQ(Decoder_closeFileDecoder(plain), 1);

    // Six is the number of decode calls in readHeader, so nothing is missing. Checking one side is
    // enough, because the comparison that follows includes the counter.
    EXPECT_EQ(viaPlain.results, 6);
    EXPECT_TRUE(viaSignal == viaPlain);
    EXPECT_EQ(viaSignal.software, "Q60Desk");
    EXPECT_EQ(viaSignal.version, "6.0.1");
    EXPECT_EQ(viaSignal.fullName, "Service Staff");
    EXPECT_EQ(viaSignal.place, "Depot \xC3\xA4");
    // The test never passes this text; it is the software name given at opening followed by
    // "Signal File".
    EXPECT_EQ(viaSignal.content, "Q60Desk Signal File");
    EXPECT_FALSE(viaSignal.copyright.empty());
}

// Writes records of many kinds into one file, closes it and compares what a decoder returns. The
// numbers are mostly distinct so that a swapped field shows up as a wrong value rather than
// passing by chance.
TEST_F(DxrCommonTest, RecordsWrittenByTheBuilderReadBack)
{
    // The last two arguments, user name and place, may be null. The software name may not, as
    // BuilderInAMissingFolderCreatesNothing shows.
    void *b = Builder_openFileBuilder(fileName.c_str(), 1, 0, true, "Tool", "1.2", nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Builder_writeContentInfo(b, "Test content"), 1);
    ASSERT_EQ(Builder_writeVerbalComments(b, "note"), 1);

    char name[] = "Sensor", t1[] = "one", t2[] = "two";
    unsigned char sdata[] = {9, 8, 7};
    // The numbers 11 to 19 fill param1 to param9 in order, with texts and data in between: param4
    // reads back as 14 and param9 as 19. The 3 before sdata is its length.
    SOURCE_INFO src{1, 11, name, 12, 13, 14, t1, t2, 15, 3, sdata, 16, 17, 18, 19};
    ASSERT_EQ(Builder_writeSourceInfo(b, &src), 1);
    // After source 1 the next id would have to be 2, so 3 leaves a gap and is refused. The count
    // of 1 checked below shows that the refused record was not kept.
    src.id = 3;
    EXPECT_EQ(Builder_writeSourceInfo(b, &src), 0) << "ids are dense";
    char c1[] = "A", c2[] = "B";
    // Channel A has two values of 1 byte and channel B one value of 2 bytes, so a cycle of the
    // group that holds both takes 2 + 2 = 4 bytes. The image arrays and the cycle size expected
    // below depend on this.
    CHANNEL_INFO ch1{1, 0, c1, 1, 0, 0, 0, 255, 1, 0, 2, 1, 0, 0, 0, 0};
    CHANNEL_INFO ch2{2, 0, c2, 1, 0, 0, 0, 4095, 2, 0, 1, 1, 0, 0, 0, 0};
    ASSERT_EQ(Builder_writeChannelInfo(b, &ch1), 1);
    ASSERT_EQ(Builder_writeChannelInfo(b, &ch2), 1);
    char gname[] = "Group";
    GROUP_ENTRY entries[2] = {{1, 0, 0}, {2, 0, 1}};
    GROUP_INFO grp{1, 5, gname, 2, entries};
    ASSERT_EQ(Builder_writeGroupInfo(b, &grp), 1);
    EXPECT_EQ(Builder_getSourceCount(b), 1);
    EXPECT_EQ(Builder_getChannelCount(b), 2);
    EXPECT_EQ(Builder_getGroupCount(b), 1);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer and a null would
    // end the program instead of failing the test.
    ASSERT_NE(Builder_getGroupInfo(b, 1), nullptr);
    // The unary plus hands over a copy of the value. EXPECT_EQ takes its arguments by reference,
    // which a field of a packed struct cannot be bound to; the plus also turns narrow integers
    // into int, so a failure prints a number.
    EXPECT_EQ(+Builder_getGroupInfo(b, 1)->param1, 5);
    EXPECT_EQ(Builder_getSourceInfo(b, 2), nullptr);
    EXPECT_EQ(+Builder_getChannelInfo(b, 2)->param6, 4095);

    ASSERT_EQ(Builder_writeSourceProperty(b, 1, 0, 1, "P", 2, "xy"), 1);
    // Null data is accepted when the length is 0. With a length above 0 it is refused, as
    // NullHandlesAndPointersAreRefused checks with a length of 5.
    ASSERT_EQ(Builder_writeChannelProperty(b, 2, 3, 4, "Q", 0, nullptr), 1);
    ASSERT_EQ(Builder_writeGroupProperty(b, 1, 5, 6, "R", 1, "z"), 1);
    ASSERT_EQ(Builder_writeEmbeddedData(b, "blob", "text", 4, "abcd"), 1);
    ASSERT_EQ(Builder_writeEmbeddedFile(b, "f1", "f2", "f3", 1, 2, 3, 4, 2, "hi"), 1);
    // Only the low 16 bits of the count are used: 0x10003 stores 3 bytes.
    ASSERT_EQ(Builder_writeDebugMessage(b, 77, 5, "dbg", 0x10003, "abc"), 1);

    // Set before the first cycle and far below the ten cycles written, so that the limit comes
    // into play within this short file.
    Builder_setMaxDeltaCycles(b, 1, 3);
    // Cycle numbers start at 1 but indexes at 0, so index i holds number i + 1, timestamp 100 * (i
    // + 1), first byte i and third byte 10 * i. The expected values further down follow from this.
    // The largest third byte is 90, which fits one byte.
    for (int c = 0; c < 10; ++c) {
        // Channel A: two 1-byte values; channel B: one 2-byte value.
        unsigned char image[4] = {static_cast<unsigned char>(c), 1, static_cast<unsigned char>(c * 10), 0};
        ASSERT_EQ(Builder_writeCycle(b, 1, c + 1, 100 * (c + 1), image), 1);
    }
    unsigned char image[4] = {};
    EXPECT_EQ(Builder_writeCycle(b, 2, 1, 0, image), 0) << "group 2 does not exist";
    // The file must be closed before it is decoded: closing adds the stop chunk, and a decoder
    // refuses a file without one.
    ASSERT_EQ(Builder_closeFileBuilder(b), 1);

    void *d = Decoder_openFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Decoder_getSourceCount(d), 1);
    SOURCE_INFO *s = Decoder_getSourceInfo(d, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "Sensor");
    EXPECT_STREQ(s->text2, "two");
    EXPECT_EQ(+s->param4, 14);
    ASSERT_EQ(+s->dataLength, 3);
    EXPECT_EQ(s->data[2], 7);
    EXPECT_EQ(+s->param9, 19);
    EXPECT_EQ(Decoder_getChannelCount(d), 2);
    EXPECT_EQ(+Decoder_getChannelInfo(d, 1)->dimX, 2);
    EXPECT_EQ(Decoder_getGroupCount(d), 1);
    // Ids start at 1 but the entries of a group are an ordinary array: channels[1] is the second
    // entry, {2, 0, 1}, whose last value is param2.
    EXPECT_EQ(+Decoder_getGroupInfo(d, 1)->channels[1].param2, 1);
    EXPECT_EQ(Decoder_getGroupInfo(d, 2), nullptr);

    char pname[1000];
    unsigned char pdata[16];
    // With name and data pointing at buffers, the decoder fills those and there is nothing to
    // free; fields left null would be allocated by the library and owned by the caller. The same
    // record serves the three property calls, each overwriting the previous answer.
    PROPERTY_INFO p{0, 0, 0, pname, 0, pdata};
    EXPECT_EQ(Decoder_getSourcePropertyCount(d), 1);
    ASSERT_EQ(Decoder_getSourcePropertyInfo(d, 0, &p), 1);
    EXPECT_STREQ(pname, "P");
    EXPECT_EQ(+p.dataLength, 2);
    EXPECT_EQ(Decoder_getChannelPropertyCount(d), 1);
    ASSERT_EQ(Decoder_getChannelPropertyInfo(d, 0, &p), 1);
    EXPECT_EQ(+p.param2, 4);
    EXPECT_EQ(Decoder_getGroupPropertyCount(d), 1);
    ASSERT_EQ(Decoder_getGroupPropertyInfo(d, 0, &p), 1);
    EXPECT_EQ(p.data[0], 'z');
    // The file holds one group property, at index 0, so index 1 is the first one past the end.
    EXPECT_EQ(Decoder_getGroupPropertyInfo(d, 1, &p), 0);

    char en[1000], et[1000];
    unsigned char edata[16];
    EMBEDDED_DATA ed{en, et, 0, edata};
    EXPECT_EQ(Decoder_getEmbeddedDataCount(d), 1);
    ASSERT_EQ(Decoder_getEmbeddedData(d, 0, &ed), 1);
    EXPECT_STREQ(en, "blob");
    // Embedded data is raw bytes without a terminator, so the string is built with the reported
    // length; a wrong length fails the comparison too.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(edata), ed.dataLength), "abcd");
    char f1[1000], f2[1000], f3[1000];
    unsigned char fdata[16];
    // The field order differs from the argument order of Builder_writeEmbeddedFile: the record
    // begins with the second text, then come the four values, and only then the first and third
    // texts. The three text checks below would catch a mix-up.
    EMBEDDED_FILE ef{f2, 0, 0, 0, 0, f1, f3, 0, fdata};
    EXPECT_EQ(Decoder_getEmbeddedFileCount(d), 1);
    ASSERT_EQ(Decoder_getEmbeddedFile(d, 0, &ef), 1);
    EXPECT_STREQ(f1, "f1");
    EXPECT_STREQ(f2, "f2");
    EXPECT_STREQ(f3, "f3");
    EXPECT_EQ(+ef.value3, 3);
    EXPECT_EQ(+ef.value4, 4);

    long long stamp = 0;
    int code = 0;
    char text[1000];
    short n = 0;
    // The call takes no buffer size, so the buffer must hold the largest count a short can report,
    // 32,767 bytes.
    char data[32767];
    ASSERT_EQ(Decoder_decodeDebugMessage(d, 0, &stamp, &code, text, &n, data), 1);
    EXPECT_EQ(stamp, 77);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(data, n), "abc");

    EXPECT_EQ(Decoder_getCycleCount(d, 1), 10);
    // A group that does not exist answers -1 rather than 0, which keeps it apart from a count of
    // no cycles.
    EXPECT_EQ(Decoder_getCycleCount(d, 2), -1);
    EXPECT_EQ(Decoder_getCycleSize(d, 1), 4);
    EXPECT_EQ(Decoder_getMinimumTimestamp(d, 1), 100);
    EXPECT_EQ(Decoder_getMaximumTimestamp(d, 1), 1000);
    EXPECT_EQ(Decoder_getMaximumTimestamp(d, 3), -1);
    // Index 5 is the sixth cycle, written at time 600. The position returned here is what
    // Decoder_getTimestampForChunk expects, not the index itself.
    int pos5 = Decoder_getCyclePos(d, 1, 5);
    ASSERT_GT(pos5, 0);
    EXPECT_EQ(Decoder_getTimestampForChunk(d, pos5), 600);
    EXPECT_EQ(Decoder_getCyclePos(d, 1, 10), -1);
    long long nearest = 0;
    int index = 0;
    // Time 651 lies 51 after the cycle at 600 and 49 before the one at 700, so the later one is
    // nearest: index 6, time 700. A search that simply took the last cycle before the given time
    // would return index 5.
    EXPECT_EQ(Decoder_getNearestCyclePos(d, 1, 651, &nearest, &index), Decoder_getCyclePos(d, 1, 6));
    EXPECT_EQ(nearest, 700);
    EXPECT_EQ(index, 6);
    int number = 0;
    unsigned char back[4] = {};
    // Index 7 was written with c = 7: number 8, time 800, first byte 7 and third byte 70.
    ASSERT_EQ(Decoder_getFullyDecodedCycle(d, 1, 7, &number, &stamp, back), 1);
    EXPECT_EQ(number, 8);
    EXPECT_EQ(stamp, 800);
    EXPECT_EQ(back[0], 7);
    EXPECT_EQ(back[2], 70);
    // Going back from index 7 to 2 shows that cycles may be read in any order and that the result
    // does not depend on the cycle decoded before.
    ASSERT_EQ(Decoder_getFullyDecodedCycle(d, 1, 2, &number, &stamp, back), 1);
    EXPECT_EQ(back[0], 2);
    EXPECT_EQ(Decoder_getFullyDecodedCycle(d, 1, 10, &number, &stamp, back), 0);
    EXPECT_EQ(Decoder_closeFileDecoder(d), 1);
}

// Two failed openings, one for a missing folder and one for a missing software name. Neither may
// leave anything on disk, so the builder must not create the folder, nor leave a file behind when
// it refuses its arguments.
TEST_F(DxrCommonTest, BuilderInAMissingFolderCreatesNothing)
{
    std::string inMissing = (dir / "absent" / "file.dxr").string();
    EXPECT_EQ(Builder_openFileBuilder(inMissing.c_str(), 1, 0, true, "Tool", "1", nullptr, nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    EXPECT_EQ(Builder_openFileBuilder(fileName.c_str(), 1, 0, true, nullptr, "1", nullptr, nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(fileName));
}

// Shortens a properly closed file by its last 21 bytes, the stop chunk, and expects both openers
// to refuse it. They must also release the file when they fail, because the caller gets no handle
// to close.
TEST_F(DxrCommonTest, FileWithoutStopChunkIsRefusedAndFreeAtOnce)
{
    void *b = Builder_openFileBuilder(fileName.c_str(), 1, 0, true, "Tool", "1", nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Builder_writeVerbalComments(b, "unfinished"), 1);
    ASSERT_EQ(Builder_closeFileBuilder(b), 1);
    // Drop the stop chunk, as a recording that was never closed lacks it.
    std::vector<char> bytes;
    {
        std::ifstream in(fileName, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Guards the subtraction below: sizes are unsigned, so a file shorter than 21 bytes would wrap
    // to a huge value and resize would fail.
    ASSERT_GT(bytes.size(), 21u);
    bytes.resize(bytes.size() - 21);
    {
        // The inner block closes the stream, so the shortened content is fully written before the
        // decoders open the file.
        std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    EXPECT_EQ(Decoder_openFileDecoder(fileName.c_str()), nullptr);
    EXPECT_EQ(openSignalFileDecoder(fileName.c_str()), nullptr);
    // No handle is left on the file: it can be written anew at once.
    void *again = Builder_openFileBuilder(fileName.c_str(), 1, 0, true, "Tool", "1", nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Builder_closeFileBuilder(again), 1);
    // The new file has no records beyond those the builder writes by itself, yet it opens, because
    // this time its stop chunk is in place.
    void *d = Decoder_openFileDecoder(fileName.c_str());
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(Decoder_closeFileDecoder(d), 1);
}

// A child builder writes into the file of its root. Closing the child gives up only the child;
// finishing the file is left to the root, which must therefore be closed last.
TEST_F(DxrCommonTest, ClosingAChildLeavesTheRootOpenAndItsFileUnchanged)
{
    void *root = Builder_openFileBuilder(fileName.c_str(), 1, 0, true, "Tool", "1", nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    void *child = Builder_openFileBuilderOnExisting(root);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(Builder_writeVerbalComments(child, "from the child"), 1);
    auto sizeBefore = std::filesystem::file_size(fileName);
    EXPECT_EQ(Builder_closeFileBuilder(child), 1);
    // An equal size shows that closing the child appended nothing. A stop chunk written here would
    // end the file before the root's next record.
    EXPECT_EQ(std::filesystem::file_size(fileName), sizeBefore);
    EXPECT_EQ(Builder_writeVerbalComments(root, "from the root"), 1);
    EXPECT_EQ(Builder_closeFileBuilder(root), 1);
    void *d = Decoder_openFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    char text[1000];
    // The file opens, but no content info was ever written to it. A record that is absent is
    // reported as 0, not as success with an empty text.
    EXPECT_EQ(Decoder_decodeContentInfo(d, text), 0);
    EXPECT_EQ(Decoder_closeFileDecoder(d), 1);
    EXPECT_EQ(Builder_openFileBuilderOnExisting(nullptr), nullptr);
}

TEST_F(DxrCommonTest, SignalFileChildOfAPlainRootLeavesReadableRecords)
{
    void *root = Builder_openFileBuilder(fileName.c_str(), 1, 0, true, "Tool", "1", nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    void *child = openSignalFileBuilderOnExisting(root);
    ASSERT_NE(child, nullptr);
    RECORDING_METADATA m;
    // Clears the whole record first, so that the texts and numbers not set below are empty or 0
    // instead of whatever was on the stack.
    std::memset(&m, 0, sizeof m);
    std::strcpy(m.mainSourceName, "Area");
    std::strcpy(m.sensorNames[0], "Left");
    m.sensorCount = 1;
    m.elementCount = 2;
    ASSERT_EQ(writeSignalFileMetadata(child, &m), 1);
    // A signal-file builder handle is a builder handle as well.
    EXPECT_EQ(Builder_getSourceCount(child), 3);
    EXPECT_EQ(Builder_writeVerbalComments(child, "through the child"), 1);
    ASSERT_EQ(closeSignalFileBuilder(child), 1);
    // Asked of the root after the child is closed: the records written through the child must
    // belong to what both share and outlive the child.
    ASSERT_EQ(Builder_getSourceCount(root), 3);
    EXPECT_STREQ(Builder_getSourceInfo(root, 1)->name, "Area");
    EXPECT_STREQ(Builder_getSourceInfo(root, 3)->name, "Left");
    EXPECT_EQ(+Builder_getGroupInfo(root, 3)->channels[0].channelId, 5);
    EXPECT_EQ(Builder_closeFileBuilder(root), 1);
}

// First calls the functions with a null handle, then a live builder and a live decoder with null
// pointers. Counts, sizes, positions and timestamps answer -1, calls that report success answer 0,
// and calls that return a pointer answer null.
TEST_F(DxrCommonTest, NullHandlesAndPointersAreRefused)
{
    char buf[1000];
    long long ll = 0;
    int i = 0;
    short s = 0;
    PROPERTY_INFO p{};
    EMBEDDED_DATA ed{};
    EMBEDDED_FILE ef{};
    // The zeroed source, channel and group records are used twice: with a null handle, and later
    // with a live builder, where their null texts have to be noticed inside the record.
    SOURCE_INFO src{};
    CHANNEL_INFO ch{};
    GROUP_INFO grp{};
    unsigned char image[4] = {};

    EXPECT_EQ(Decoder_openFileDecoder(nullptr), nullptr);
    EXPECT_EQ(Decoder_closeFileDecoder(nullptr), 0);
    EXPECT_EQ(Builder_closeFileBuilder(nullptr), 0);
    EXPECT_EQ(Builder_openFileBuilderOnExisting(nullptr), nullptr);
    EXPECT_EQ(Builder_openFileBuilder(nullptr, 1, 0, true, "a", "b", nullptr, nullptr), nullptr);
    EXPECT_EQ(Decoder_getSourceCount(nullptr), -1);
    EXPECT_EQ(Decoder_getSourceInfo(nullptr, 1), nullptr);
    EXPECT_EQ(Decoder_getChannelCount(nullptr), -1);
    EXPECT_EQ(Decoder_getChannelInfo(nullptr, 1), nullptr);
    EXPECT_EQ(Decoder_getGroupCount(nullptr), -1);
    EXPECT_EQ(Decoder_getGroupInfo(nullptr, 1), nullptr);
    EXPECT_EQ(Decoder_getSourcePropertyCount(nullptr), -1);
    EXPECT_EQ(Decoder_getSourcePropertyInfo(nullptr, 0, &p), 0);
    EXPECT_EQ(Decoder_getChannelPropertyCount(nullptr), -1);
    EXPECT_EQ(Decoder_getChannelPropertyInfo(nullptr, 0, &p), 0);
    EXPECT_EQ(Decoder_getGroupPropertyCount(nullptr), -1);
    EXPECT_EQ(Decoder_getGroupPropertyInfo(nullptr, 0, &p), 0);
    EXPECT_EQ(Decoder_decodeCopyright(nullptr, buf), 0);
    EXPECT_EQ(Decoder_decodeSoftwareInfo(nullptr, buf, buf), 0);
    EXPECT_EQ(Decoder_decodeUserInfo(nullptr, buf, buf), 0);
    EXPECT_EQ(Decoder_decodeSystemInfo(nullptr, buf, buf, buf, buf), 0);
    EXPECT_EQ(Decoder_decodeTimeAndPlaceInfo(nullptr, &ll, buf), 0);
    EXPECT_EQ(Decoder_decodeContentInfo(nullptr, buf), 0);
    EXPECT_EQ(Decoder_decodeDebugMessage(nullptr, 0, &ll, &i, buf, &s, buf), 0);
    EXPECT_EQ(Decoder_getEmbeddedDataCount(nullptr), -1);
    EXPECT_EQ(Decoder_getEmbeddedData(nullptr, 0, &ed), 0);
    EXPECT_EQ(Decoder_getEmbeddedFileCount(nullptr), -1);
    EXPECT_EQ(Decoder_getEmbeddedFile(nullptr, 0, &ef), 0);
    EXPECT_EQ(Decoder_getCycleCount(nullptr, 1), -1);
    EXPECT_EQ(Decoder_getCycleSize(nullptr, 1), -1);
    EXPECT_EQ(Decoder_getCyclePos(nullptr, 1, 0), -1);
    EXPECT_EQ(Decoder_getNearestCyclePos(nullptr, 1, 0, &ll, &i), -1);
    EXPECT_EQ(Decoder_getTimestampForChunk(nullptr, 0), -1);
    EXPECT_EQ(Decoder_getMinimumTimestamp(nullptr, 1), -1);
    EXPECT_EQ(Decoder_getMaximumTimestamp(nullptr, 1), -1);
    EXPECT_EQ(Decoder_getFullyDecodedCycle(nullptr, 1, 0, &i, &ll, image), 0);
    EXPECT_EQ(Builder_writeCopyright(nullptr, "x"), 0);
    EXPECT_EQ(Builder_writeSoftwareInfo(nullptr, "x", "y"), 0);
    EXPECT_EQ(Builder_writeUserInfo(nullptr, "x", "y"), 0);
    EXPECT_EQ(Builder_writeSystemInfo(nullptr, "x", "y", "dede", "z"), 0);
    EXPECT_EQ(Builder_writeTimeAndPlaceInfo(nullptr, 0, "x"), 0);
    EXPECT_EQ(Builder_writeContentInfo(nullptr, "x"), 0);
    EXPECT_EQ(Builder_writeVerbalComments(nullptr, "x"), 0);
    EXPECT_EQ(Builder_writeDebugMessage(nullptr, 0, 0, "x", 0, nullptr), 0);
    EXPECT_EQ(Builder_writeSourceInfo(nullptr, &src), 0);
    EXPECT_EQ(Builder_writeChannelInfo(nullptr, &ch), 0);
    EXPECT_EQ(Builder_writeGroupInfo(nullptr, &grp), 0);
    EXPECT_EQ(Builder_writeSourceProperty(nullptr, 1, 0, 0, "x", 0, nullptr), 0);
    EXPECT_EQ(Builder_writeChannelProperty(nullptr, 1, 0, 0, "x", 0, nullptr), 0);
    EXPECT_EQ(Builder_writeGroupProperty(nullptr, 1, 0, 0, "x", 0, nullptr), 0);
    EXPECT_EQ(Builder_writeEmbeddedData(nullptr, "x", "y", 0, nullptr), 0);
    EXPECT_EQ(Builder_writeEmbeddedFile(nullptr, "x", "y", "z", 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(Builder_writeCycle(nullptr, 1, 1, 0, image), 0);
    // Returns nothing, so the check is only that the call comes back without crashing.
    Builder_setMaxDeltaCycles(nullptr, 1, 1);
    EXPECT_EQ(Builder_getSourceInfo(nullptr, 1), nullptr);
    EXPECT_EQ(Builder_getChannelInfo(nullptr, 1), nullptr);
    EXPECT_EQ(Builder_getGroupInfo(nullptr, 1), nullptr);
    EXPECT_EQ(Builder_getSourceCount(nullptr), -1);
    EXPECT_EQ(Builder_getChannelCount(nullptr), -1);
    EXPECT_EQ(Builder_getGroupCount(nullptr), -1);

    // With a live handle, the pointers the methods need are checked too.
    void *b = Builder_openFileBuilder(fileName.c_str(), 1, 0, true, "Tool", "1", nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Builder_writeCopyright(b, nullptr), 0);
    EXPECT_EQ(Builder_writeSoftwareInfo(b, "x", nullptr), 0);
    EXPECT_EQ(Builder_writeSystemInfo(b, "x", "y", nullptr, "z"), 0);
    // A count of 4 promises bytes that a null pointer cannot supply.
    EXPECT_EQ(Builder_writeDebugMessage(b, 0, 0, "x", 4, nullptr), 0);
    EXPECT_EQ(Builder_writeSourceInfo(b, nullptr), 0);
    EXPECT_EQ(Builder_writeSourceInfo(b, &src), 0) << "a source without texts";
    EXPECT_EQ(Builder_writeChannelInfo(b, &ch), 0) << "a channel without name";
    EXPECT_EQ(Builder_writeGroupInfo(b, &grp), 0) << "a group without name";
    EXPECT_EQ(Builder_writeSourceProperty(b, 1, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(Builder_writeGroupProperty(b, 1, 0, 0, "x", 5, nullptr), 0);
    EXPECT_EQ(Builder_writeEmbeddedFile(b, "x", nullptr, "z", 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(Builder_writeCycle(b, 1, 1, 0, nullptr), 0);
    // None of the refused source records was stored or counted.
    EXPECT_EQ(Builder_getSourceCount(b), 0);
    ASSERT_EQ(Builder_closeFileBuilder(b), 1);

    void *d = Decoder_openFileDecoder(fileName.c_str());
    // The file written by the builder after all those refusals still opens, so they left no
    // half-written record that would make it undecodable.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Decoder_decodeCopyright(d, nullptr), 0);
    EXPECT_EQ(Decoder_decodeSystemInfo(d, buf, buf, nullptr, buf), 0);
    EXPECT_EQ(Decoder_decodeTimeAndPlaceInfo(d, nullptr, buf), 0);
    EXPECT_EQ(Decoder_getSourcePropertyInfo(d, 0, nullptr), 0);
    EXPECT_EQ(Decoder_getNearestCyclePos(d, 1, 0, nullptr, &i), -1);
    EXPECT_EQ(Decoder_getFullyDecodedCycle(d, 1, 0, &i, &ll, nullptr), 0);
    EXPECT_EQ(Decoder_decodeCopyright(d, buf), 1) << "the refusals left the decoder usable";
    EXPECT_EQ(Decoder_closeFileDecoder(d), 1);
}

} // namespace
