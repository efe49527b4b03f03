/*
 * Checks that cycle images are stored as full chunks (type 0x30000) or as deltas against the
 * group's previous image (0x30001), and that they decode back byte for byte. The tests that use a
 * file declare a group, write cycles through a FileBuilder and close it, then look at the raw
 * chunks, the decoded images or both. Because the raw chunks are read without FileDecoder, an
 * encoding error that the decoder happens to mirror still shows. The damage tests patch mask or
 * size bytes in a finished file and expect the decoder to refuse it, or to ignore unused bits. The
 * last two tests need no file: they compare the delta routines in dxrcycle with a value-by-value
 * result. Random data comes from fixed seeds, so a failure repeats.
 */
#include "CycleDecoder.h"
#include "CycleDelta.h"
#include "CycleLayout.h"
#include "CycleProcessor.h"
#include "DxrMessages.h"
#include "FileBuilder.h"
#include "FileDecoder.h"

#include "DxrSample.h"
#include "DxrTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace dxrtest;

namespace {

// One cycle chunk without its 16-byte chunk header. The payload starts with 16 bytes of its own:
// cycle number (4), group (4) and time (8), little-endian. A full chunk follows these with the
// image, a delta with the mask and then the changed values.
struct CycleChunk {
    int type;
    std::vector<uint8_t> payload;
};

// The cycle chunks of a file in file order, read without the library.
std::vector<CycleChunk> cycleChunks(const std::string &path)
{
    std::vector<uint8_t> bytes = readFile(path);
    std::vector<CycleChunk> out;
    // Position is where the chunk header starts, so the payload begins 16 bytes later and runs for
    // c.size bytes. Chunks of other types are dropped, so an index into the result counts cycles
    // of all groups together.
    for (const RawChunk &c : walkChunks(bytes))
        if (c.type == 0x30000 || c.type == 0x30001)
            out.push_back({c.type, std::vector<uint8_t>(bytes.begin() + c.position + 16,
                                                        bytes.begin() + c.position + 16 + c.size)});
    return out;
}

// The group of the worked example: two 1-byte channels of 3 x 1 values and
// one 2-byte channel of 1 x 1 value: S = 8, V = 7, M = 1.
void addExampleGroup(SampleRecords &rec, FileBuilder &b)
{
    // Channels are given as id, value size, dimX, dimY. The image is 3 + 3 + 2 = 8 bytes, and the
    // 7 values need one mask byte. Values are numbered through the channels in order, so the
    // 2-byte value is number 6. ASSERT_TRUE returns without a value, so this helper has to stay
    // void.
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 1, 3, 1), rec.channel(2, 1, 3, 1), rec.channel(3, 2, 1, 1)}));
}

} // namespace

// Writes an image, the same image again and one with a single changed byte, then checks the exact
// chunk sizes and bytes before decoding all three.
TEST(CycleCoding, WorkedExampleDeltas)
{
    TempDir dir;
    std::string path = dir.file("example.dxr");
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    addExampleGroup(rec, b);
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 0x34, 0x12};
    // Only the low byte of the last value differs (0x1234 becomes 0x1235), yet the delta has to
    // store both bytes, since a value is the smallest unit it can flag.
    unsigned char changed[8] = {1, 2, 3, 4, 5, 6, 0x35, 0x12};
    ASSERT_TRUE(b.writeCycle(1, 0, 100, a));
    ASSERT_TRUE(b.writeCycle(1, 1, 200, a));
    ASSERT_TRUE(b.writeCycle(1, 2, 300, changed));
    ASSERT_TRUE(b.close());

    std::vector<CycleChunk> chunks = cycleChunks(path);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, 0x30000);
    EXPECT_EQ(chunks[0].payload.size(), 16u + 8u);
    // Identical images: a delta of just the empty mask.
    EXPECT_EQ(chunks[1].type, 0x30001);
    // The sizes are asserted rather than expected because the next checks index into the payload:
    // 16 bytes of head plus one mask byte make 17.
    ASSERT_EQ(chunks[1].payload.size(), 17u);
    EXPECT_EQ(chunks[1].payload[16], 0x00);
    // Only the 2-byte value changed: mask 0x40 and its 2 bytes, payload 19.
    EXPECT_EQ(chunks[2].type, 0x30001);
    ASSERT_EQ(chunks[2].payload.size(), 19u);
    // The payload head names cycle 2 of group 1. Behind it comes bit 6 for value 6, giving 0x40,
    // and the new value with its low byte first.
    EXPECT_EQ(le32(chunks[2].payload, 0), 2);
    EXPECT_EQ(le32(chunks[2].payload, 4), 1);
    EXPECT_EQ(chunks[2].payload[16], 0x40);
    EXPECT_EQ(chunks[2].payload[17], 0x35);
    EXPECT_EQ(chunks[2].payload[18], 0x12);

    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    EXPECT_EQ(d.getCycleSize(1), 8);
    unsigned char out[8];
    int number;
    long long time;
    // Each delta builds on the image decoded before it, so the cycles are read in order. After the
    // third there is nothing left, and the next call returns false.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(d.decodeNextCycle(1, &number, &time, out));
        EXPECT_EQ(number, i);
        EXPECT_EQ(time, 100 * (i + 1));
        EXPECT_EQ(std::memcmp(out, i == 2 ? changed : a, 8), 0);
    }
    EXPECT_FALSE(d.decodeNextCycle(1, &number, &time, out));
}

// Drives the choice between full and delta through a table of recordings. A cycle is full when it
// is the group's first, when mask plus changed values would be no smaller than the image, or when
// the maximum number of deltas has been written since the last full one.
TEST(CycleCoding, FullOrDeltaChoice)
{
    // One recording: its channels, its delta limit, its number of cycles, a rule for the image
    // bytes and the indexes of the cycles that must be full. The function pointers accept the
    // table's lambdas only as long as those capture nothing.
    struct Case {
        const char *what;
        std::vector<CHANNEL_INFO> (*channels)(SampleRecords &);
        int maxDeltas;
        int cycles;
        // value of cycle i at byte k
        unsigned char (*value)(int i, int k);
        std::vector<int> fullAt;
    };
    // In the first case a delta needs at least its one mask byte, which is no less than the 1-byte
    // image. In the second, cycle 2 changes all 8 values: 1 + 16 bytes against an image of 16, so
    // it is full, and cycle 3 changes them all back. With a limit of 20, the full cycle 0 is
    // followed by deltas 1 to 20, so the next full one is 21, then 42 and 63.
    Case cases[] = {
        {"single 1-byte value is always full", [](SampleRecords &r) { return std::vector<CHANNEL_INFO>{r.channel(1, 1, 1, 1)}; },
         20, 4, [](int, int) -> unsigned char { return 5; }, {0, 1, 2, 3}},
        {"every value changed gives full and restarts the count",
         [](SampleRecords &r) { return std::vector<CHANNEL_INFO>{r.channel(1, 2, 8, 1)}; }, 20, 5,
         [](int i, int k) -> unsigned char { return static_cast<unsigned char>(i == 2 ? 100 + k : k); }, {0, 2, 3}},
        {"maximum 20 with small changes", [](SampleRecords &r) { return std::vector<CHANNEL_INFO>{r.channel(1, 2, 16, 1)}; },
         20, 64, [](int i, int k) -> unsigned char { return static_cast<unsigned char>(k == 0 ? i : 7); }, {0, 21, 42, 63}},
        {"maximum 0 makes every cycle full",
         [](SampleRecords &r) { return std::vector<CHANNEL_INFO>{r.channel(1, 2, 16, 1)}; }, 0, 3,
         [](int, int) -> unsigned char { return 1; }, {0, 1, 2}},
        {"maximum 2", [](SampleRecords &r) { return std::vector<CHANNEL_INFO>{r.channel(1, 4, 4, 1)}; }, 2, 7,
         [](int, int) -> unsigned char { return 3; }, {0, 3, 6}},
    };
    for (Case &c : cases) {
        TempDir dir;
        std::string path = dir.file("choice.dxr");
        SampleRecords rec;
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
        std::vector<CHANNEL_INFO> channels = c.channels(rec);
        ASSERT_TRUE(rec.addGroup(b, channels));
        b.setMaxDeltaCycles(1, c.maxDeltas); // set before the first cycle: it is full all the same
        int size = 0;
        for (const CHANNEL_INFO &ch : channels)
            size += ch.dimX * ch.dimY * ch.elementSize;
        std::vector<std::vector<unsigned char>> images;
        for (int i = 0; i < c.cycles; ++i) {
            std::vector<unsigned char> image(static_cast<size_t>(size));
            for (int k = 0; k < size; ++k)
                image[static_cast<size_t>(k)] = c.value(i, k);
            ASSERT_TRUE(b.writeCycle(1, i, i, image.data()));
            images.push_back(image);
        }
        ASSERT_TRUE(b.close());
        // The file holds one group, so the position in the chunk list equals the cycle index that
        // fullAt uses.
        std::vector<int> fullAt;
        std::vector<CycleChunk> chunks = cycleChunks(path);
        for (size_t i = 0; i < chunks.size(); ++i)
            if (chunks[i].type == 0x30000)
                fullAt.push_back(static_cast<int>(i));
        EXPECT_EQ(fullAt, c.fullAt) << c.what;

        FileDecoder d;
        ASSERT_TRUE(d.reset(path.c_str()));
        std::vector<unsigned char> out(static_cast<size_t>(size));
        // Whatever form was chosen, the decoded images must equal the ones written, including
        // those on either side of a switch between full and delta.
        for (int i = 0; i < c.cycles; ++i) {
            ASSERT_TRUE(d.decodeNextCycle(1, nullptr, nullptr, out.data())) << c.what;
            EXPECT_EQ(out, images[static_cast<size_t>(i)]) << c.what << " cycle " << i;
        }
    }
}

// Pins every byte of a delta whose changed value has unchanged ones on both sides.
TEST(CycleCoding, FourByteValueInTheMiddle)
{
    TempDir dir;
    std::string path = dir.file("four.dxr");
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 4, 4, 1)}));
    unsigned char first[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    unsigned char second[16] = {1, 0, 0, 0, 2, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 4, 0, 0, 0};
    ASSERT_TRUE(b.writeCycle(1, 0, 0, first));
    ASSERT_TRUE(b.writeCycle(1, 1, 1, second));
    ASSERT_TRUE(b.close());
    std::vector<CycleChunk> chunks = cycleChunks(path);
    ASSERT_EQ(chunks.size(), 2u);
    ASSERT_EQ(chunks[1].type, 0x30001);
    // Cycle number 1, group 1 and time 1 in eight bytes form the head. Value 2 is the changed one,
    // so the mask is 1 << 2 = 0x04, followed by the four bytes of 0x12345678, low byte first.
    EXPECT_EQ(chunks[1].payload, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x78,
                                                       0x56, 0x34, 0x12}));
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    unsigned char out[16];
    // Asks for the delta cycle directly, without decoding cycle 0 first. The three unchanged
    // values are not in its chunk and can only come from the earlier full cycle.
    ASSERT_TRUE(d.getFullyDecodedCycle(1, 1, nullptr, nullptr, out));
    EXPECT_EQ(std::memcmp(out, second, 16), 0);
}

// Checks access to cycles by index, forwards, backwards and out of range, first through
// FileDecoder and then through a CycleDecoder used directly.
TEST(CycleCoding, RandomAccessAndCycleDecoderBounds)
{
    TempDir dir;
    std::string path = dir.file("random.dxr");
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 10, 1)}));
    std::vector<std::vector<unsigned char>> images;
    for (int i = 0; i < 10; ++i) {
        std::vector<unsigned char> image(20, 0);
        // Only value 0 changes from cycle to cycle, so a delta takes 2 mask bytes and 2 value
        // bytes instead of 20. This makes every cycle after the first a delta, and the random
        // access below has to rebuild from cycle 0.
        image[0] = static_cast<unsigned char>(i);
        ASSERT_TRUE(b.writeCycle(1, i, 1000 + i, image.data()));
        images.push_back(image);
    }
    ASSERT_TRUE(b.close());
    std::vector<CycleChunk> chunks = cycleChunks(path);
    EXPECT_EQ(chunks[0].type, 0x30000);
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(chunks[static_cast<size_t>(i)].type, 0x30001);

    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    unsigned char out[20];
    int number = -1;
    long long time = -1;
    ASSERT_TRUE(d.getFullyDecodedCycle(1, 5, &number, &time, out));
    EXPECT_EQ(number, 5);
    EXPECT_EQ(time, 1005);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 20), images[5]);
    ASSERT_TRUE(d.getFullyDecodedCycle(1, 6, &number, &time, out));
    EXPECT_EQ(std::vector<unsigned char>(out, out + 20), images[6]);
    ASSERT_TRUE(d.getFullyDecodedCycle(1, 2, &number, &time, out)); // backwards again
    EXPECT_EQ(std::vector<unsigned char>(out, out + 20), images[2]);
    // The indexes run from 0 to 9, so 10 and -1 are refused, as is group 2, which was never added.
    EXPECT_FALSE(d.getFullyDecodedCycle(1, 10, &number, &time, out));
    EXPECT_FALSE(d.getFullyDecodedCycle(1, -1, &number, &time, out));
    EXPECT_FALSE(d.getFullyDecodedCycle(2, 0, &number, &time, out));

    CycleDecoder cd(&d, 1);
    EXPECT_EQ(cd.getImageSize(), 20);
    EXPECT_FALSE(cd.decodeGivenCycle(-1, &number, &time, out));
    EXPECT_FALSE(cd.decodeGivenCycle(10, &number, &time, out));
    // Nothing has been decoded through cd yet, and cycle 9 is still accepted: decodeGivenCycle
    // applies the chunk to the image it has and does not go back to a full cycle. For that reason
    // the content of out is not checked here. The position moves to 10, the number of cycles, so
    // decodeNextCycle then finds nothing.
    ASSERT_TRUE(cd.decodeGivenCycle(9, &number, &time, out)); // a delta on an empty previous image
    EXPECT_EQ(cd.getNextImageNumber(), 10);
    EXPECT_FALSE(cd.decodeNextCycle(&number, &time, out));
}

// Writes 3000 cycles to two interleaved groups and compares each decoded image, first in order and
// then at random places. This shows that the groups keep separate previous images and delta
// counts.
TEST(CycleCoding, LongMixedRecordingDecodesExactly)
{
    TempDir dir;
    std::string path = dir.file("long.dxr");
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, "Bus 4711"));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 11, 8), rec.channel(2, 1, 5, 1), rec.channel(3, 4, 2, 1)}));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(4, 1, 3, 3)}));
    b.setMaxDeltaCycles(2, 5);
    // Group 1 mixes value sizes: 88 values of 2 bytes, 5 of 1 byte and 2 of 4 bytes, 189 bytes in
    // all. Group 2 has 9 single bytes.
    const int sizes[2] = {11 * 8 * 2 + 5 + 8, 9};
    std::mt19937 rng(1234);
    std::vector<std::vector<unsigned char>> written[2];
    // The images are carried from one cycle to the next, so that few bytes differ and deltas come
    // about. They are kept per group because a delta refers to the last cycle of its own group.
    std::vector<unsigned char> current[2] = {std::vector<unsigned char>(static_cast<size_t>(sizes[0]), 0),
                                             std::vector<unsigned char>(static_cast<size_t>(sizes[1]), 0)};
    for (int i = 0; i < 3000; ++i) {
        int g = (rng() % 3 == 0) ? 1 : 0;
        std::vector<unsigned char> &img = current[g];
        // Mostly a few changes, sometimes many, sometimes none.
        int changes = (i % 97 == 0) ? sizes[g] : static_cast<int>(rng() % 6);
        for (int k = 0; k < changes; ++k)
            img[rng() % img.size()] = static_cast<unsigned char>(rng());
        // The cycle number i counts through both groups, so within one group the numbers have
        // gaps. The decoder's cycle index is the position within the group, which is also the
        // index into written[g].
        ASSERT_TRUE(b.writeCycle(g + 1, i, 10LL * i, img.data()));
        written[g].push_back(img);
        // Puts a chunk of another kind between the cycles now and then, which the cycle decoding
        // must pass over.
        if (i % 500 == 0) {
            ASSERT_TRUE(b.writeDebugMessage(10LL * i, i, "tick", 0, nullptr));
        }
    }
    ASSERT_TRUE(b.close());

    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    for (int g = 0; g < 2; ++g) {
        ASSERT_EQ(d.getCycleCount(g + 1), static_cast<int>(written[g].size()));
        std::vector<unsigned char> out(static_cast<size_t>(sizes[g]));
        for (size_t i = 0; i < written[g].size(); ++i) {
            ASSERT_TRUE(d.decodeNextCycle(g + 1, nullptr, nullptr, out.data()));
            ASSERT_EQ(out, written[g][i]) << "group " << g + 1 << " cycle " << i;
        }
        // Jumps to arbitrary cycles after the sequential pass has reached the end, so most probes
        // have to go back.
        for (int probe = 0; probe < 50; ++probe) {
            int i = static_cast<int>(rng() % written[g].size());
            ASSERT_TRUE(d.getFullyDecodedCycle(g + 1, i, nullptr, nullptr, out.data()));
            ASSERT_EQ(out, written[g][static_cast<size_t>(i)]) << "random group " << g + 1 << " cycle " << i;
        }
    }
}

namespace {

// A builder whose cycle chunks can be made to fail, as a write that the
// file refuses would.
class FlakyBuilder : public FileBuilder {
public:
    // How many of the next cycle chunks to refuse. Each refusal counts it down, and other chunks
    // neither fail nor use it up.
    int failCycles = 0;

protected:
    bool addChunkAt(void *image, unsigned int n, int *position) override
    {
        // The type is the second 32-bit field of the chunk, so the first 8 bytes are enough to
        // read it. Chunks that are not cycles must pass through, or the file could not be opened
        // or closed properly.
        int type = le32(std::vector<uint8_t>(static_cast<uint8_t *>(image), static_cast<uint8_t *>(image) + 8), 4);
        if (failCycles > 0 && (type == 0x30000 || type == 0x30001)) {
            --failCycles;
            return false;
        }
        return FileBuilder::addChunkAt(image, n, position);
    }
};

} // namespace

// Lets the write of cycle 3 fail and checks that the file stays consistent. A delta for cycle 4
// against cycle 3 would refer to an image the file does not hold, so cycle 4 has to be written
// full.
TEST(CycleCoding, FailedCycleWriteKeepsTheGroupDecodable)
{
    TempDir dir;
    std::string path = dir.file("flaky.dxr");
    SampleRecords rec;
    FlakyBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 8, 1)}));
    std::vector<std::vector<unsigned char>> kept;
    for (int i = 0; i < 8; ++i) {
        std::vector<unsigned char> image(16, 9);
        // Consecutive images differ in two bytes at most, which is one or two of the 8 values. A
        // delta of at most 1 + 4 bytes would therefore be chosen over the 16-byte image, and a
        // full cycle 4 can only be due to the failure.
        image[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
        b.failCycles = (i == 3) ? 1 : 0;
        bool ok = b.writeCycle(1, i, i * 100, image.data());
        EXPECT_EQ(ok, i != 3);
        if (ok)
            kept.push_back(image);
    }
    ASSERT_TRUE(b.close());

    // The cycle after the failed one is written full, and the group
    // directory lists only the chunks that were written.
    std::vector<CycleChunk> chunks = cycleChunks(path);
    // Eight cycles less the refused one. Index 3 is therefore cycle 4, the first one after the
    // failure.
    ASSERT_EQ(chunks.size(), 7u);
    EXPECT_EQ(chunks[3].type, 0x30000);
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    ASSERT_EQ(d.getCycleCount(1), 7);
    std::vector<unsigned char> out(16);
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(d.decodeNextCycle(1, nullptr, nullptr, out.data()));
        EXPECT_EQ(out, kept[i]) << i;
    }
}

// Changes the mask or the chunk size of a valid delta and expects the decoder to return false,
// reporting a bad mask in exactly one message box.
TEST(CycleCoding, DamagedDeltasAreRefused)
{
    TempDir dir;
    std::string path = dir.file("delta.dxr");
    SampleRecords rec;
    {
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
        addExampleGroup(rec, b);
        unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        unsigned char c[8] = {1, 2, 3, 4, 5, 6, 9, 8};
        ASSERT_TRUE(b.writeCycle(1, 0, 0, a));
        ASSERT_TRUE(b.writeCycle(1, 1, 1, c));
        ASSERT_TRUE(b.close());
    }
    std::vector<uint8_t> original = readFile(path);
    // The mask lies behind the 16-byte chunk header and the 16-byte payload head. Zero can stand
    // for "not found", since a real position is at least 32.
    size_t maskAt = 0;
    for (const RawChunk &ch : walkChunks(original))
        if (ch.type == 0x30001)
            maskAt = static_cast<size_t>(ch.position) + 16 + 16;
    ASSERT_NE(maskAt, 0u);
    ASSERT_EQ(original[maskAt], 0x40);

    std::vector<std::string> boxes;
    // The hook lambda may not capture anything, so it reaches the local list through this static
    // pointer.
    static std::vector<std::string> *sink;
    sink = &boxes;
    setDxrMessageBoxHook([](char const *text, char const *caption) { sink->push_back(std::string(caption) + "/" + text); });
    // The mask names more values than are stored, fewer, or none.
    for (uint8_t mask : {0x41, 0x01, 0x00, 0x80}) {
        // The delta stores 2 bytes for value 6. Mask 0x41 asks for 1 + 2 = 3 bytes, 0x01 for one
        // and 0x00 for none. 0x80 flags an eighth value that the group does not have, so it also
        // accounts for none of the stored bytes.
        std::vector<uint8_t> damaged = original;
        damaged[maskAt] = mask;
        writeFile(path, damaged);
        FileDecoder d;
        ASSERT_TRUE(d.reset(path.c_str()));
        unsigned char out[8];
        ASSERT_TRUE(d.decodeNextCycle(1, nullptr, nullptr, out));
        // The full cycle before is intact and must decode. Clearing the list here leaves only the
        // message of the damaged delta to compare.
        boxes.clear();
        EXPECT_FALSE(d.decodeNextCycle(1, nullptr, nullptr, out)) << int(mask);
        EXPECT_EQ(boxes, std::vector<std::string>{"decode error/delt"}) << int(mask);
    }
    // A delta chunk too short for its mask.
    std::vector<uint8_t> cut = original;
    for (const RawChunk &ch : walkChunks(original))
        if (ch.type == 0x30001)
            put32(cut, static_cast<size_t>(ch.position) + 8, 16); // payload without mask
    writeFile(path, cut);
    FileDecoder d;
    // The shortened size leaves only the payload head and also moves the place where the next
    // chunk is looked for, so the file may already be refused on opening. If it does open, the
    // second cycle must fail.
    if (d.reset(path.c_str())) {
        unsigned char out[8];
        d.decodeNextCycle(1, nullptr, nullptr, out);
        EXPECT_FALSE(d.decodeNextCycle(1, nullptr, nullptr, out));
    }
    setDxrMessageBoxHook(nullptr);
}

// Groups whose values all have one size (the usual case) against deltas
// built here from the format's rule: the chunks are byte for byte what the
// rule gives, decode back equal, and damaged masks are refused.
TEST(CycleCoding, OneValueSizeGroupsFollowTheDeltaRule)
{
    // A group of two equal channels, so that all its values have one size.
    struct Case {
        unsigned char size;
        short dimX, dimY; // two channels of this shape
    };
    for (Case c : {Case{1, 5, 1}, Case{2, 44, 1}, Case{2, 3, 3}, Case{4, 7, 1}}) {
        SCOPED_TRACE(testing::Message() << "size " << int(c.size) << " shape " << c.dimX << "x" << c.dimY);
        TempDir dir;
        std::string path = dir.file("uniform.dxr");
        SampleRecords rec;
        // The shapes give 10, 88, 18 and 14 values. None is a multiple of 8 except 88, so both
        // full and partly used last mask bytes occur.
        const int values = 2 * c.dimX * c.dimY;
        const int imageSize = values * c.size;
        const int maskLength = (values + 7) / 8;
        std::mt19937 rng(c.size * 100 + c.dimX);
        std::vector<std::vector<unsigned char>> written;
        {
            FileBuilder b;
            ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
            ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, c.size, c.dimX, c.dimY), rec.channel(2, c.size, c.dimX, c.dimY)}));
            // The limit lies above the 200 cycles written, so after the first cycle only the size
            // rule can lead to a full one.
            b.setMaxDeltaCycles(1, 1000);
            std::vector<unsigned char> image(static_cast<size_t>(imageSize), 7);
            for (int i = 0; i < 200; ++i) {
                // One to a few values change, the last value often.
                int changes = 1 + static_cast<int>(rng() % 3);
                for (int k = 0; k < changes; ++k) {
                    int v = (rng() % 2) ? values - 1 : static_cast<int>(rng() % static_cast<unsigned>(values));
                    // The operand of the XOR is 1 to 255, so each step alters its byte. Two steps
                    // may still hit the same byte and cancel out, which is why the expected mask
                    // below is taken from comparing the images and not from the steps.
                    image[static_cast<size_t>(v * c.size + rng() % c.size)] ^= static_cast<unsigned char>(1 + rng() % 255);
                }
                ASSERT_TRUE(b.writeCycle(1, i, i, image.data()));
                written.push_back(image);
            }
            ASSERT_TRUE(b.close());
        }
        std::vector<CycleChunk> chunks = cycleChunks(path);
        ASSERT_EQ(chunks.size(), written.size());
        for (size_t i = 1; i < chunks.size(); ++i) {
            // Builds the expected delta from two neighbouring images: bit v % 8 of mask byte v / 8
            // for each value that differs, and the whole new value appended in value order.
            std::vector<uint8_t> mask(static_cast<size_t>(maskLength), 0), stored;
            for (int v = 0; v < values; ++v) {
                size_t at = static_cast<size_t>(v * c.size);
                if (std::memcmp(&written[i][at], &written[i - 1][at], c.size) != 0) {
                    mask[static_cast<size_t>(v / 8)] |= static_cast<uint8_t>(1u << (v % 8));
                    stored.insert(stored.end(), written[i].begin() + static_cast<long>(at),
                                  written[i].begin() + static_cast<long>(at) + c.size);
                }
            }
            // A delta has to be strictly smaller than the image. For the ten 1-byte values, three
            // changes give 2 + 3 = 5 of 10 bytes and stay a delta.
            if (maskLength + static_cast<int>(stored.size()) >= imageSize) {
                EXPECT_EQ(chunks[i].type, 0x30000) << i;
                continue;
            }
            ASSERT_EQ(chunks[i].type, 0x30001) << i;
            std::vector<uint8_t> want = mask;
            want.insert(want.end(), stored.begin(), stored.end());
            EXPECT_EQ(std::vector<uint8_t>(chunks[i].payload.begin() + 16, chunks[i].payload.end()), want) << i;
        }
        FileDecoder d;
        ASSERT_TRUE(d.reset(path.c_str()));
        std::vector<unsigned char> out(static_cast<size_t>(imageSize));
        for (size_t i = 0; i < written.size(); ++i) {
            ASSERT_TRUE(d.decodeNextCycle(1, nullptr, nullptr, out.data()));
            ASSERT_EQ(out, written[i]) << i;
        }
    }

    // Damage to the one delta of a two-cycle recording of 2-byte values, 10 values.
    TempDir dir;
    std::string path = dir.file("damaged.dxr");
    SampleRecords rec;
    {
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 10, 1)}));
        std::vector<unsigned char> a(20, 1), changed(20, 1);
        changed[18] = 5; // value 9: mask bit 1 of byte 1
        ASSERT_TRUE(b.writeCycle(1, 0, 0, a.data()));
        ASSERT_TRUE(b.writeCycle(1, 1, 1, changed.data()));
        ASSERT_TRUE(b.close());
    }
    std::vector<uint8_t> original = readFile(path);
    size_t maskAt = 0;
    for (const RawChunk &ch : walkChunks(original))
        if (ch.type == 0x30001)
            maskAt = static_cast<size_t>(ch.position) + 16 + 16;
    ASSERT_NE(maskAt, 0u);
    ASSERT_EQ(original[maskAt + 1], 0x02);
    setDxrMessageBoxHook([](char const *, char const *) {});
    // Two mask bytes to put into the file, whether the decoder must accept them, and where the
    // stored value then lands.
    struct Damage {
        uint8_t mask0, mask1;
        bool ok;
        int changedAt; // the byte that takes the stored 5 when ok (value 9: 18, value 8: 16)
    };
    // Bits beyond the tenth value are not read; more or fewer flagged values
    // than stored are refused.
    for (Damage dmg : {Damage{0x00, 0x02, true, 18}, Damage{0x00, 0xF2, true, 18}, Damage{0x00, 0x01, true, 16},
                       Damage{0x01, 0x02, false, 0}, Damage{0x00, 0x00, false, 0}, Damage{0x00, 0x03, false, 0}}) {
        std::vector<uint8_t> damaged = original;
        damaged[maskAt] = dmg.mask0;
        damaged[maskAt + 1] = dmg.mask1;
        writeFile(path, damaged);
        FileDecoder d;
        ASSERT_TRUE(d.reset(path.c_str()));
        unsigned char out[20];
        // The delta stores a single 2-byte value, so exactly one of the ten values must be
        // flagged. 0xF2 sets bits 4 to 7 of byte 1, which would be values 12 to 15, and still
        // counts as one.
        ASSERT_TRUE(d.decodeNextCycle(1, nullptr, nullptr, out));
        EXPECT_EQ(d.decodeNextCycle(1, nullptr, nullptr, out), dmg.ok) << int(dmg.mask0) << "/" << int(dmg.mask1);
        if (dmg.ok) {
            EXPECT_EQ(out[dmg.changedAt], 5);
            // Picks the other one of bytes 16 and 18: 34 - 18 = 16 and 34 - 16 = 18. It must keep
            // the 1 of the first cycle, which shows that the stored value went to one place only.
            EXPECT_EQ(out[34 - dmg.changedAt], 1);
        }
    }
    setDxrMessageBoxHook(nullptr);
}

// The rebuild used for reading every cycle (with vector instructions where this
// processor has them) and the plain one give the image the value-by-value
// rebuild gives, for masks from empty to full, value counts with and without a
// part byte at the end (whose bits beyond the last value are set here and must
// not be read), and stored values followed only by the slack the rebuild may
// load.
TEST(CycleCoding, DeltaRebuildsAgreeWithTheValueByValueRebuild)
{
    std::mt19937 rng(50);
    for (int size : {1, 2, 4}) {
        // The first is the routine chosen for this processor, the second the plain one. Both must
        // exist for each value size.
        dxrcycle::DeltaApply const rebuilds[] = {dxrcycle::deltaApplyFor(size), dxrcycle::plainDeltaApplyFor(size)};
        ASSERT_NE(rebuilds[0], nullptr);
        ASSERT_NE(rebuilds[1], nullptr);
        // Covers all remainders modulo 8 and lengths that leave a rest after larger blocks. With
        // 90 values the mask has 12 bytes, so its last 6 bits belong to no value.
        for (int values = 1; values <= 90; ++values) {
            for (unsigned percent : {0u, 10u, 50u, 90u, 100u}) {
                SCOPED_TRACE(testing::Message() << size << "-byte values: " << values << ", " << percent << " % changed");
                int const maskLength = (values + 7) / 8;
                std::vector<unsigned char> mask(static_cast<size_t>(maskLength));
                int flagged = 0;
                for (int v = 0; v < maskLength * 8; ++v) {
                    // Bits past the last value are set at random, and flagged leaves them out. A
                    // routine that reads them would take stored bytes that are not there.
                    bool const set = v >= values ? rng() % 2 != 0 : rng() % 100 < percent;
                    mask[static_cast<size_t>(v / 8)] |= static_cast<unsigned char>(set ? 1u << (v % 8) : 0u);
                    flagged += set && v < values;
                }
                // The rebuild routines are given no stored length, so this count times the value
                // size is what tells how many bytes a mask needs.
                ASSERT_EQ(dxrcycle::flaggedValueCount(mask.data(), values), flagged);
                size_t const storedLength = static_cast<size_t>(flagged * size);
                // The buffer ends right after the allowed slack. The slack holds 0xA5, so bytes
                // wrongly taken from it are likely to show in the image.
                std::vector<unsigned char> stored(storedLength + dxrcycle::DeltaReadSlack, 0xA5);
                for (size_t i = 0; i < storedLength; ++i)
                    stored[i] = static_cast<unsigned char>(rng());
                std::vector<unsigned char> previous(static_cast<size_t>(values * size));
                for (unsigned char &b : previous)
                    b = static_cast<unsigned char>(rng());
                std::vector<unsigned char> want = previous;
                bool ok = false;
                // The value size is a template argument and must be known at compile time, hence
                // one call for each size. applyDelta changes want in place and gives the reference
                // result.
                switch (size) {
                case 1:
                    ok = dxrcycle::applyDelta<1>(want.data(), values, mask.data(), maskLength, stored.data(),
                                                 static_cast<int>(storedLength));
                    break;
                case 2:
                    ok = dxrcycle::applyDelta<2>(want.data(), values, mask.data(), maskLength, stored.data(),
                                                 static_cast<int>(storedLength));
                    break;
                default:
                    ok = dxrcycle::applyDelta<4>(want.data(), values, mask.data(), maskLength, stored.data(),
                                                 static_cast<int>(storedLength));
                }
                ASSERT_TRUE(ok);
                for (dxrcycle::DeltaApply rebuild : rebuilds) {
                    // Each rebuild works in place, so it gets a fresh copy of the previous image.
                    std::vector<unsigned char> image = previous;
                    rebuild(image.data(), values, mask.data(), stored.data());
                    ASSERT_EQ(image, want) << (rebuild == rebuilds[1] ? "plain" : "this processor's");
                }
            }
        }
    }
}

TEST(CycleCoding, DeltaBuildsAgreeWithTheValueByValueBuild)
{
    // Every build in buffers of exactly the sizes a cycle processor gives
    // (the mask bytes, a whole image for the changed values), so that a store
    // past them is caught; a changed value differs in one of its bytes only.
    std::mt19937 rng(51);
    for (int size : {1, 2, 4}) {
        dxrcycle::DeltaBuild const builds[] = {dxrcycle::deltaBuildFor(size), dxrcycle::plainDeltaBuildFor(size)};
        ASSERT_NE(builds[0], nullptr);
        ASSERT_NE(builds[1], nullptr);
        for (int values = 1; values <= 90; ++values) {
            for (unsigned percent : {0u, 10u, 50u, 90u, 100u}) {
                SCOPED_TRACE(testing::Message() << size << "-byte values: " << values << ", " << percent << " % changed");
                size_t const bytes = static_cast<size_t>(values * size);
                std::vector<unsigned char> previous(bytes);
                for (unsigned char &b : previous)
                    b = static_cast<unsigned char>(rng());
                std::vector<unsigned char> image = previous;
                std::vector<unsigned char> wantMask(static_cast<size_t>((values + 7) / 8), 0);
                std::vector<unsigned char> wantChanged;
                for (int v = 0; v < values; ++v) {
                    if (rng() % 100 < percent) {
                        // Flips a single bit, so a changed value is sure to differ, and by as
                        // little as possible. A build that compares only part of a value would
                        // miss it.
                        image[static_cast<size_t>(v * size) + rng() % static_cast<unsigned>(size)] ^=
                            static_cast<unsigned char>(1u << (rng() % 8));
                        wantMask[static_cast<size_t>(v / 8)] |= static_cast<unsigned char>(1u << (v % 8));
                        wantChanged.insert(wantChanged.end(), image.begin() + v * size, image.begin() + (v + 1) * size);
                    }
                }
                for (dxrcycle::DeltaBuild build : builds) {
                    SCOPED_TRACE(build == builds[1] ? "plain" : "this processor's");
                    // The buffers start with 0xA5 and not with zeros, so the build has to write
                    // each mask byte itself and leave the unused bits of the last one clear.
                    std::vector<unsigned char> mask(wantMask.size(), 0xA5);
                    std::vector<unsigned char> changed(bytes, 0xA5);
                    int const stored = build(image.data(), previous.data(), values, mask.data(), changed.data());
                    ASSERT_EQ(stored, static_cast<int>(wantChanged.size()));
                    EXPECT_EQ(mask, wantMask);
                    // The build returns the number of value bytes it stored, and only those are
                    // compared. What it leaves in the rest of the buffer does not matter.
                    EXPECT_TRUE(std::equal(wantChanged.begin(), wantChanged.end(), changed.begin()));
                }
            }
        }
    }
}
