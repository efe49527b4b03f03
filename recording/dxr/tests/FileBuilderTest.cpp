/*
 * Writes recordings with FileBuilder into a temporary folder, closes them and checks the bytes on
 * disk. The checks walk the chunks by their own size fields, so they do not rely on the library's
 * decoder; a FileDecoder opens the same file only where reading it back is the point. A chunk is a
 * 16-byte header (mark, type, size, backlink) followed by its payload, which is why offsets here
 * start at position + 16. Files are examined after close, since the directories and the stop chunk
 * are written then. Refused calls are followed by a look at the file or the counts, to show that
 * they left nothing behind.
 */
#include "FileBuilder.h"
#include "FileDecoder.h"

#include "DxrSample.h"
#include "DeviceNodeSupport.h"
#include "DxrTestUtil.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <thread>

using namespace dxrtest;

namespace {

std::vector<int> typesOf(const std::vector<RawChunk> &chunks)
{
    std::vector<int> types;
    for (const RawChunk &c : chunks)
        types.push_back(c.type);
    return types;
}

// Frame rules every closed file keeps: no gaps, backlinks to the previous
// chunk, a 21-byte stop chunk last counting the chunks before it.
void expectFrame(const std::vector<uint8_t> &bytes, bool directoryFlag)
{
    // walkChunks stops without a word at the first badly framed chunk, so the comparison of the
    // last chunk's end with the file size below is what proves that the whole file was walked.
    std::vector<RawChunk> chunks = walkChunks(bytes);
    // Guards front() and back() against an empty list. A fatal assertion leaves only this helper;
    // the calling test carries on.
    ASSERT_FALSE(chunks.empty());
    const RawChunk &last = chunks.back();
    EXPECT_EQ(static_cast<size_t>(last.position) + 16 + static_cast<size_t>(last.size), bytes.size());
    EXPECT_EQ(chunks.front().type, 0);
    EXPECT_EQ(chunks.front().backlink, 0);
    // The backlink is the full length of the previous chunk, header included: after a chunk with a
    // payload of 5 bytes it is 21.
    for (size_t i = 1; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].backlink, 16 + chunks[i - 1].size) << "chunk " << i;
    EXPECT_EQ(last.type, 2);
    EXPECT_EQ(last.size, 5);
    // The stop chunk's payload is a 32-bit count at offset 16 and the directory flag as one byte
    // at offset 20. The count leaves out the stop chunk itself, hence the - 1.
    EXPECT_EQ(le32(bytes, last.position + 16), static_cast<int>(chunks.size()) - 1);
    EXPECT_EQ(bytes[last.position + 20], directoryFlag ? 1 : 0);
    if (directoryFlag) {
        EXPECT_EQ(chunks[chunks.size() - 2].type, 1);
    }
}

// Directory payload as type -> positions, in stored order.
std::vector<std::pair<int, std::vector<int>>> directoryOf(const std::vector<uint8_t> &bytes, const RawChunk &dir)
{
    std::vector<std::pair<int, std::vector<int>>> out;
    // After the header comes the number of types, then for each type its number, a count n and n
    // positions, all 32-bit little-endian. An entry thus takes 8 + 4n bytes, and the inner loop
    // moves the offset on past the positions.
    size_t at = static_cast<size_t>(dir.position) + 16;
    int typeCount = le32(bytes, at);
    at += 4;
    for (int t = 0; t < typeCount; ++t) {
        int type = le32(bytes, at);
        int n = le32(bytes, at + 4);
        at += 8;
        std::vector<int> positions;
        for (int k = 0; k < n; ++k, at += 4)
            positions.push_back(le32(bytes, at));
        out.emplace_back(type, positions);
    }
    return out;
}

} // namespace

TEST(FileBuilder, EmptyFilesHoldTheOpeningChunksAndDirectory)
{
    // A null place leaves out chunk 0x10004; otherwise both files hold the same chunk types.
    struct Case {
        const char *place;
        std::vector<int> types;
    } cases[] = {
        {nullptr, {0, 0x10000, 0x10001, 0x10002, 0x10003, 1, 2}},
        {"Depot Nord", {0, 0x10000, 0x10001, 0x10002, 0x10003, 0x10004, 1, 2}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.file("empty.dxr");
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "Q60Desk", "1.0", "Erika Muster", c.place));
        EXPECT_TRUE(b.isOpen());
        ASSERT_TRUE(b.close());
        EXPECT_FALSE(b.isOpen());

        std::vector<uint8_t> bytes = readFile(path);
        std::vector<RawChunk> chunks = walkChunks(bytes);
        EXPECT_EQ(typesOf(chunks), c.types);
        expectFrame(bytes, true);
        int chunkCount = static_cast<int>(c.types.size()) - 1;
        EXPECT_EQ(le32(bytes, chunks.back().position + 16), chunkCount); // 6, or 7 with a place

        auto directory = directoryOf(bytes, chunks[chunks.size() - 2]);
        // The directory lists neither itself nor the stop chunk: of the 7 chunks without a place,
        // 5 are listed.
        ASSERT_EQ(directory.size(), static_cast<size_t>(chunkCount - 1));
        // Each type occurs once in such a file, so entry i belongs to chunk i and holds a single
        // position.
        for (size_t i = 0; i < directory.size(); ++i) {
            EXPECT_EQ(directory[i].first, chunks[i].type);
            EXPECT_EQ(directory[i].second, std::vector<int>{chunks[i].position});
        }
        // Start chunk with a = 1, b = 0; user info falls back to the login only without a full name.
        EXPECT_EQ(le16(bytes, 16), 1);
        EXPECT_EQ(le16(bytes, 18), 0);
    }
}

TEST(FileBuilder, DirectoryFlagAndGroupDirectoriesAtClose)
{
    for (bool flag : {true, false}) {
        TempDir dir;
        std::string path = dir.file("groups.dxr");
        SampleRecords rec;
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, flag, "sw", "1", nullptr, nullptr));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 4, 1)}));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(2, 1, 2, 2)}));
        // writeCycle takes no length; the image size follows from the group's channels. Group 1
        // needs 2 * 4 * 1 = 8 bytes and group 2 needs 1 * 2 * 2 = 4, so one array serves both.
        unsigned char image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(b.writeCycle(1, 0, 10, image));
        // Group 2's cycle lies between the two of group 1, so a directory that mixed the groups up
        // would list a wrong position.
        ASSERT_TRUE(b.writeCycle(2, 0, 10, image));
        ASSERT_TRUE(b.writeCycle(1, 1, 20, image));
        ASSERT_TRUE(b.close());

        std::vector<uint8_t> bytes = readFile(path);
        std::vector<RawChunk> chunks = walkChunks(bytes);
        expectFrame(bytes, flag);
        size_t n = chunks.size();
        std::vector<int> types = typesOf(chunks);
        // The two group directories (0x20004) are written with either flag; the flag decides only
        // whether the file's directory, type 1, comes before the stop chunk. That makes a tail of
        // 4 or 3 chunks.
        std::vector<int> tail(types.end() - (flag ? 4 : 3), types.end());
        EXPECT_EQ(tail, flag ? (std::vector<int>{0x20004, 0x20004, 1, 2}) : (std::vector<int>{0x20004, 0x20004, 2}));
        // Group 1's directory lists its two cycle chunks in order.
        const RawChunk &g1 = chunks[n - (flag ? 4 : 3)];
        // A group directory holds the group id, the number of cycles and then one position per
        // cycle, here at offsets 24 and 28.
        EXPECT_EQ(le32(bytes, g1.position + 16), 1);
        EXPECT_EQ(le32(bytes, g1.position + 20), 2);
        int first = le32(bytes, g1.position + 24);
        int second = le32(bytes, g1.position + 28);
        // A position counts only if a chunk starts exactly there. Either cycle type is accepted,
        // because this test does not depend on which one the builder chose; the group id is the
        // second integer of the payload.
        auto isCycleOf = [&](int position, int group) {
            for (const RawChunk &c : chunks)
                if (c.position == position)
                    return (c.type == 0x30000 || c.type == 0x30001) && le32(bytes, position + 20) == group;
            return false;
        };
        EXPECT_TRUE(isCycleOf(first, 1));
        EXPECT_TRUE(isCycleOf(second, 1));
        EXPECT_LT(first, second);
    }
}

TEST(FileBuilder, IdsMustBeDenseAndRecordsAreKept)
{
    TempDir dir;
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(dir.file("ids.dxr").c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    unsigned char data[3] = {9, 8, 7};
    SOURCE_INFO s{};
    s.id = 2;
    s.name = rec.text("analyzer");
    s.text1 = rec.text("t1");
    s.text2 = rec.text("t2");
    s.dataLength = 3;
    s.data = data;
    s.param9 = 200;
    // Ids start at 1 and must follow on from the count, so with no source written only id 1 is
    // accepted.
    EXPECT_FALSE(b.writeSourceInfo(&s));
    EXPECT_EQ(b.getSourceCount(), 0);
    s.id = 1;
    ASSERT_TRUE(b.writeSourceInfo(&s));
    SOURCE_INFO *kept = b.getSourceInfo(1);
    ASSERT_NE(kept, nullptr);
    // The comparison covers the pointer fields too: the kept record points to the caller's own
    // texts and data, not to copies. They must live as long as the record is used; rec is declared
    // before the builder and so outlives it.
    EXPECT_EQ(std::memcmp(kept, &s, sizeof s), 0);
    EXPECT_EQ(b.getSourceInfo(0), nullptr);
    EXPECT_EQ(b.getSourceInfo(2), nullptr);

    CHANNEL_INFO c = rec.channel(2, 2, 1, 1);
    EXPECT_FALSE(b.writeChannelInfo(&c));
    // Only the id is changed; the name still says "channel 2", which the builder does not mind.
    c.id = 1;
    ASSERT_TRUE(b.writeChannelInfo(&c));
    EXPECT_EQ(b.getChannelCount(), 1);

    // A group may only name channels that were written.
    GROUP_INFO g = rec.group(1, {1, 2});
    EXPECT_FALSE(b.writeGroupInfo(&g));
    GROUP_INFO g2 = rec.group(2, {1});
    // The channel list is valid here; the id alone causes the refusal, as group 1 has not been
    // written yet.
    EXPECT_FALSE(b.writeGroupInfo(&g2));
    GROUP_INFO g1 = rec.group(1, {1});
    ASSERT_TRUE(b.writeGroupInfo(&g1));
    // Unary plus yields a temporary int, so the assertion's reference parameter binds to that and
    // not to the record's field.
    EXPECT_EQ(+b.getGroupInfo(1)->channelCount, 1);
    EXPECT_FALSE(b.writeCycle(2, 0, 0, data));
    // Group ids run from 1 to the group count, so with one group both 0 and 2 are out of range.
    EXPECT_FALSE(b.writeGroupDirChunk(0));
    EXPECT_FALSE(b.writeGroupDirChunk(2));
    ASSERT_TRUE(b.close());

    // The refused records wrote nothing: one source, channel and group chunk.
    std::vector<uint8_t> bytes = readFile(dir.file("ids.dxr"));
    std::map<int, int> counts;
    for (const RawChunk &ch : walkChunks(bytes))
        ++counts[ch.type];
    // A type that never occurred reads as 0 from the map, so a missing chunk fails here just as a
    // surplus one does.
    EXPECT_EQ(counts[0x20000], 1);
    EXPECT_EQ(counts[0x20001], 1);
    EXPECT_EQ(counts[0x20002], 1);
}

// The builder does not hold a group's cycle image to the decoder's 4 MiB buffer: such a
// group and its cycles are written, and the file stays whole (a decoder reads all of it but
// those cycles). Only an image whose chunk could not state its size is refused.
TEST(FileBuilder, CycleImagesAreNotHeldToTheDecodersBuffer)
{
    // The image sizes are 4192256, 4194304, 5242880 and 4294705156 bytes. The last one exceeds the
    // largest signed 32-bit value, 2147483647.
    const struct {
        const char *what;
        unsigned char elementSize;
        short dimX, dimY;
        bool accepted;
        bool written;   // a cycle is written and the file read back
    } cases[] = {
        {"within the decoder's buffer", 1, 2048, 2047, true, true},
        {"4 MiB", 1, 2048, 2048, true, true},
        {"5 MiB", 2, 1280, 2048, true, true},
        {"beyond a chunk's 32-bit size", 4, 32767, 32767, false, false},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SampleRecords rec;
        const std::string path = dir.file("big.dxr");
        // The cast comes first so that the product is formed in 64 bits; 4 * 32767 * 32767 would
        // overflow an int.
        const long long size = static_cast<long long>(c.elementSize) * c.dimX * c.dimY;
        {
            FileBuilder b;
            ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr)) << c.what;
            // Group 1 is small and acceptable in every case. Its cycle must still be written after
            // group 2 was refused, and still be readable beside one too large to load.
            ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 1, 4, 1)})) << c.what;
            EXPECT_EQ(rec.addGroup(b, {rec.channel(2, c.elementSize, c.dimX, c.dimY)}), c.accepted) << c.what;
            unsigned char small[4] = {1, 2, 3, 4};
            ASSERT_TRUE(b.writeCycle(1, 1, 10, small)) << c.what;
            if (c.written) {
                std::vector<unsigned char> image(static_cast<size_t>(size), 0x5A);
                EXPECT_TRUE(b.writeCycle(2, 1, 10, image.data())) << c.what;
            }
            ASSERT_TRUE(b.close()) << c.what;
        }
        std::vector<uint8_t> bytes = readFile(path);
        expectFrame(bytes, true);
        // With group 2 refused there is no large cycle to read back; the frame check above is all
        // that applies.
        if (!c.written)
            continue;
        FileDecoder d;
        ASSERT_TRUE(d.reset(path.c_str())) << c.what;
        // Count and size of the cycles are known to the decoder even where the image itself cannot
        // be loaded.
        EXPECT_EQ(d.getCycleCount(2), 1) << c.what;
        EXPECT_EQ(d.getCycleSize(2), static_cast<int>(size)) << c.what;
        unsigned char small[4] = {};
        int number = 0;
        long long timestamp = 0;
        // The 0 is the cycle's index within the group, counted from 0, not the 1 it was written
        // with.
        EXPECT_TRUE(d.getFullyDecodedCycle(1, 0, &number, &timestamp, small)) << c.what;
        EXPECT_EQ(small[3], 4) << c.what;
        std::vector<unsigned char> image(static_cast<size_t>(size));
        // Within the decoder's buffer the cycle is read; beyond it, not loaded.
        EXPECT_EQ(d.getFullyDecodedCycle(2, 0, &number, &timestamp, image.data()), size + 16 <= 4194304) << c.what;
    }
}

TEST(FileBuilder, OpenAndCloseRules)
{
    TempDir dir;
    std::string path = dir.file("rules.dxr");
    FileBuilder never;
    EXPECT_FALSE(never.close());
    EXPECT_FALSE(never.writeVerbalComments("not open"));
    EXPECT_FALSE(never.open(nullptr, 1, 0, true, "sw", "1", nullptr, nullptr));
    // A missing folder is not created; open fails.
    EXPECT_FALSE(never.open(dir.file("none/x.dxr").c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));

    // An existing file is replaced.
    writeFile(path, std::vector<uint8_t>(5000, 0xFF));
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    // A second open of the same builder, or another builder on the same
    // file, is refused and changes nothing.
    EXPECT_FALSE(b.open(dir.file("other.dxr").c_str(), 1, 0, false, "sw", "1", nullptr, nullptr));
    FileBuilder rival;
    EXPECT_FALSE(rival.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    FileDecoder reader;
    EXPECT_FALSE(reader.reset(path.c_str()));
    EXPECT_TRUE(b.writeVerbalComments("still writing"));

    // A child writes into its root and closes without writing anything.
    FileBuilder child;
    // A parent must exist and be open. Once attached, the child can neither attach again nor open
    // a file of its own.
    EXPECT_FALSE(child.openOnExisting(nullptr));
    EXPECT_FALSE(child.openOnExisting(&never));
    ASSERT_TRUE(child.openOnExisting(&b));
    EXPECT_FALSE(child.openOnExisting(&b));
    EXPECT_FALSE(child.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    EXPECT_TRUE(child.isOpen());
    EXPECT_TRUE(child.writeContentInfo("from the child"));
    FileBuilder grandchild;
    // A child can itself be a parent; what the grandchild writes ends up in the same root file.
    ASSERT_TRUE(grandchild.openOnExisting(&child));
    EXPECT_TRUE(grandchild.writeVerbalComments("from the grandchild"));
    EXPECT_TRUE(grandchild.close());
    EXPECT_TRUE(child.close());
    EXPECT_FALSE(child.isOpen());
    EXPECT_TRUE(b.isOpen());
    ASSERT_TRUE(b.close());

    std::vector<uint8_t> bytes = readFile(path);
    // Also shows that none of the 5000 old bytes survived, since the last chunk must end at the
    // end of the file.
    expectFrame(bytes, true);
    std::vector<int> types = typesOf(walkChunks(bytes));
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x10005), 1);
    // One comment comes from the root and one from the grandchild; the one refused by the builder
    // that was never open is in no file.
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x20003), 2);
    EXPECT_FALSE(child.openOnExisting(&b)); // the root is closed
}

TEST(FileBuilder, AddChunkChecksTheImage)
{
    TempDir dir;
    std::string path = dir.file("raw.dxr");
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, false, "sw", "1", nullptr, nullptr));
    ChunkBuilder cb;
    cb.reset(0x30002);
    cb.addInt(123);
    std::vector<uint8_t> img(static_cast<size_t>(cb.getTotalSize()));
    cb.getChunk(img.data());
    // The length passed must match the image: this chunk is 16 + 4 = 20 bytes, so 21 is refused.
    // 15 is less than a header, and the changed first byte breaks the "NORV" mark.
    EXPECT_FALSE(b.addChunk(img.data(), static_cast<unsigned>(img.size()) + 1));
    EXPECT_FALSE(b.addChunk(img.data(), 15));
    std::vector<uint8_t> bad = img;
    bad[0] = 'X';
    EXPECT_FALSE(b.addChunk(bad.data(), static_cast<unsigned>(bad.size())));
    ASSERT_TRUE(b.addChunk(img.data(), static_cast<unsigned>(img.size())));
    // getChunk left the chunk builder's content in place, so the same chunk can be added a second
    // time.
    ASSERT_TRUE(b.addChunkFromExternalBuilder(&cb));
    ASSERT_TRUE(b.close());
    std::vector<uint8_t> bytes = readFile(path);
    // cb was told nothing about the file, yet both copies need backlinks that fit the chunk before
    // them; this check shows that they get them on being added.
    expectFrame(bytes, false);
    std::vector<int> types = typesOf(walkChunks(bytes));
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x30002), 2);
}

TEST(FileBuilder, ChildrenOnSeveralThreadsKeepTheFileConsistent)
{
    TempDir dir;
    std::string path = dir.file("threads.dxr");
    FileBuilder root;
    ASSERT_TRUE(root.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    constexpr int kThreads = 4;
    constexpr int kChunks = 300;
    std::vector<std::thread> threads;
    // Sized before the threads start, with one int per thread, so each writes only its own element
    // and no lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            FileBuilder child;
            if (!child.openOnExisting(&root)) {
                failures[t] = -1;
                return;
            }
            for (int i = 0; i < kChunks; ++i) {
                ChunkBuilder *cb = child.getChunkBuilder();
                // Each child fills its own chunk builder, so only the file is shared. With four
                // threads and three types, threads 0 and 3 both write 0x30002.
                cb->reset(0x30002 + (t % 3));
                cb->addInt(t);
                cb->addInt(i);
                // Fillers of 0 to 49 bytes give chunks of 24 to 73 bytes, so a backlink taken from
                // the wrong neighbour would nearly always show. For i = 0, 50 and so on the filler
                // is empty and its data() may be null.
                std::vector<uint8_t> filler(static_cast<size_t>(i % 50), static_cast<uint8_t>(t));
                cb->addBytes(filler.data(), static_cast<int>(filler.size()));
                if (!child.addChunkFromInternalBuilder())
                    ++failures[t];
            }
            child.close();
        });
    }
    // The failures may be read and the root closed only once every thread has ended.
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    ASSERT_TRUE(root.close());

    std::vector<uint8_t> bytes = readFile(path);
    expectFrame(bytes, true);
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    EXPECT_EQ(d.getChunkCount(0x30002) + d.getChunkCount(0x30003) + d.getChunkCount(0x30004), kThreads * kChunks);
    // Each thread's chunks are in its own order.
    std::vector<int> next(kThreads, 0);
    for (const RawChunk &c : walkChunks(bytes)) {
        if (c.type < 0x30002 || c.type > 0x30004)
            continue;
        // The payload starts with the thread number and its running count. Chunks of different
        // threads may interleave, but the counts of one thread must appear as 0, 1, 2 and so on.
        int t = le32(bytes, c.position + 16);
        EXPECT_EQ(le32(bytes, c.position + 20), next[t]++);
    }
}

namespace {

using q60test::FileSizeLimit;

} // namespace

TEST(FileBuilder, WriteErrorIsReturnedAndSticky)
{
    // A full disk: the write error reaches the caller, every later write
    // fails, and close reports that the file was not completed.
    TempDir dir;
    std::string path = dir.file("full.dxr");
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 88, 1)}));
    std::string printed;
    int written = 0;
    bool failed = false;
    {
        // Leaves room for 100 KiB beyond what the file holds now, and applies until the end of the
        // block.
        FileSizeLimit limit(static_cast<rlim_t>(readFile(path).size()) + 100 * 1024);
        StdoutPipe out;
        std::vector<unsigned char> image(176);
        // 5000 images of 2 * 88 = 176 bytes come to 880000 bytes, far above the 102400 allowed.
        // Each byte moves on by 7 from cycle to cycle, so no image repeats the one before.
        for (int i = 0; i < 5000 && !failed; ++i) {
            for (size_t k = 0; k < image.size(); ++k)
                image[k] = static_cast<unsigned char>(i * 7 + k);
            if (b.writeCycle(1, i, i * 10, image.data()))
                ++written;
            else
                failed = true;
        }
        EXPECT_FALSE(b.writeVerbalComments("after the error"));
        EXPECT_FALSE(b.writeCycle(1, 9999, 99990, image.data()));
        EXPECT_FALSE(b.close());
        printed = out.finish();
    }
    EXPECT_TRUE(failed);
    // Makes sure that the failure came from the limit after a good run of cycles, not from the
    // first write.
    EXPECT_GT(written, 100);
    EXPECT_EQ(printed.rfind("write error: ", 0), 0u) << printed;
    // A close that returns false still leaves the builder closed.
    EXPECT_FALSE(b.isOpen());
    FileDecoder d;
    EXPECT_FALSE(d.reset(path.c_str())); // no stop chunk: not a readable file

    // Everything fits except the chunks that close writes: close says so.
    auto record = [&](const std::string &file, bool *wrote) {
        // Reports two results: wrote says whether every write before close succeeded, the return
        // value whether close did. The same input is recorded twice, first without a limit and
        // then with one.
        SampleRecords r;
        FileBuilder fb;
        *wrote = fb.open(file.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr) &&
                 r.addGroup(fb, {r.channel(1, 2, 88, 1)});
        std::vector<unsigned char> image(176, 1);
        for (int i = 0; i < 400 && *wrote; ++i) {
            image[static_cast<size_t>(i % 176)] = static_cast<unsigned char>(i);
            *wrote = fb.writeCycle(1, i, i, image.data());
        }
        return fb.close();
    };
    bool wrote = false;
    ASSERT_TRUE(record(dir.file("reference.dxr"), &wrote));
    std::vector<RawChunk> reference = walkChunks(readFile(dir.file("reference.dxr")));
    ASSERT_EQ(reference[reference.size() - 3].type, 0x20004);
    {
        // With one group, close adds a group directory, the directory and the stop chunk. The
        // position of the third chunk from the end is therefore the size of all that came before
        // close, and a limit of just that size lets the last cycle fit but nothing after it.
        FileSizeLimit limit(static_cast<rlim_t>(reference[reference.size() - 3].position));
        StdoutPipe out;
        EXPECT_FALSE(record(dir.file("unclosed.dxr"), &wrote));
        out.finish();
    }
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(d.reset(dir.file("unclosed.dxr").c_str()));

    // A full disk: a device of the test's own with the numbers of /dev/full, never the system's,
    // which a builder that replaced what it was given would replace.
    std::string why;
    // Where the device node cannot be made, this part is skipped and the test still passes.
    if (q60test::MakeDeviceNode(dir.file("full"), "/dev/full", why)) {
        StdoutPipe out;
        FileBuilder full;
        // open itself fails, because it already writes the opening chunks.
        EXPECT_FALSE(full.open(dir.file("full").c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
        EXPECT_FALSE(full.writeVerbalComments("x"));
        EXPECT_FALSE(full.close());
        // 28 is ENOSPC on Linux. The exact match also shows that the error is printed once, not
        // again by the later write or by close.
        EXPECT_EQ(out.finish(), "write error: 28\n");
    }
}
