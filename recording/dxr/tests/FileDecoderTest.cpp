#include "FileBuilder.h"
#include "FileDecoder.h"
#include "HostInfo.h"

#include "DxrSample.h"
#include "DxrTestUtil.h"
#include "LookupSupport.h"
#include "NotInMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace dxrtest;

namespace {

// A recording with every kind of chunk, written once per test.
class DecoderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("full.dxr");
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "Q60Desk", "2.3.1", "Erika Muster", "Depot \xC3\x9C" "berlingen"));
        openedAround = getCurrentTimestamp();
        ASSERT_TRUE(b.writeContentInfo("door signals"));
        ASSERT_TRUE(b.writeVerbalComments("first comment"));
        ASSERT_TRUE(b.writeVerbalComments("second comment"));
        SOURCE_INFO s{};
        s.id = 1;
        s.param1 = -1;
        s.name = rec.text("Q60C");
        s.param2 = 2;
        s.param3 = 3;
        s.param4 = 4;
        s.text1 = rec.text("firmware 1.2");
        s.text2 = rec.text("");
        s.param5 = 5;
        s.dataLength = 3;
        s.data = sourceData;
        s.param6 = 6;
        s.param7 = 7;
        s.param8 = 8;
        s.param9 = 250;
        source = s;
        ASSERT_TRUE(b.writeSourceInfo(&s));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 4, 2), rec.channel(2, 1, 3, 1)}));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(3, 4, 1, 1)}));
        ASSERT_TRUE(b.writeSourceProperty(1, 10, 11, "serial", 4, "\x01\x02\x03\x04"));
        ASSERT_TRUE(b.writeChannelProperty(2, 20, 21, "unit", 0, nullptr));
        ASSERT_TRUE(b.writeGroupProperty(1, 30, 31, "cycle time", 2, "\x10\x27"));
        ASSERT_TRUE(b.writeEmbeddedData("config", "analyzer image", 5, "ABCDE"));
        ASSERT_TRUE(b.writeEmbeddedFile("t1", "t2", "t3", 1LL << 40, -2, 3, 4, 2, "xy"));
        ASSERT_TRUE(b.writeDebugMessage(77, 1001, "hello", 3, "\x00\x01\x02"));
        ASSERT_TRUE(b.writeDebugMessage(78, 1002, "again", 0, nullptr));
        unsigned char image1[19] = {};
        unsigned char image2[4] = {};
        for (int i = 0; i < 3; ++i) {
            image1[0] = static_cast<unsigned char>(i);
            image2[3] = static_cast<unsigned char>(i);
            ASSERT_TRUE(b.writeCycle(1, i, 100 * (i + 1), image1));
            ASSERT_TRUE(b.writeCycle(2, i, 5 + i, image2));
        }
        ASSERT_TRUE(b.close());
    }

    TempDir dir;
    std::string path;
    SampleRecords rec;
    unsigned char sourceData[3] = {0xA0, 0xB0, 0xC0};
    SOURCE_INFO source{};
    long long openedAround = 0;
};

// A recording of one group, one channel of 3 x 1 values of 2 bytes, and five
// cycles.
void writeFiveCycles(const std::string &path)
{
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 3, 1)}));
    unsigned char image[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 5; ++i) {
        image[0] = static_cast<unsigned char>(i);
        ASSERT_TRUE(b.writeCycle(1, i, i, image));
    }
    ASSERT_TRUE(b.close());
}

} // namespace

TEST_F(DecoderFixture, InfoChunksReadBack)
{
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    char a[1000], b[1000], c[1000], e[1000];
    ASSERT_TRUE(d.decodeCopyright(a));
    EXPECT_GT(std::strlen(a), 0u);
    ASSERT_TRUE(d.decodeSoftwareInfo(a, b));
    EXPECT_STREQ(a, "Q60Desk");
    EXPECT_STREQ(b, "2.3.1");
    ASSERT_TRUE(d.decodeUserInfo(a, b));
    char login[100];
    getUserName(login);
    EXPECT_STREQ(a, login);
    EXPECT_STREQ(b, "Erika Muster");
    char locale[6] = "#####";
    ASSERT_TRUE(d.decodeSystemInfo(a, b, locale, e));
    char expectedLocale[5];
    getLocale(expectedLocale);
    EXPECT_EQ(std::string(locale, 4), std::string(expectedLocale, 4));
    EXPECT_EQ(locale[4], '#'); // exactly four bytes
    char computer[100];
    getComputerName(computer);
    EXPECT_STREQ(e, computer);
    long long opened = 0;
    ASSERT_TRUE(d.decodeTimeAndPlaceInfo(&opened, c));
    EXPECT_STREQ(c, "Depot \xC3\x9C" "berlingen");
    EXPECT_LT(std::llabs(opened - openedAround), 5000);
    ASSERT_TRUE(d.decodeContentInfo(a));
    EXPECT_STREQ(a, "door signals");
    ASSERT_TRUE(d.decodeVerbalComments(a));
    EXPECT_STREQ(a, "first comment");
    EXPECT_FALSE(d.decodeCopyright(nullptr));

    ASSERT_EQ(d.getDebugCount(), 2);
    long long t;
    int code;
    short n;
    char data[32767];
    ASSERT_TRUE(d.decodeDebugMessage(0, &t, &code, a, &n, data));
    EXPECT_EQ(t, 77);
    EXPECT_EQ(code, 1001);
    EXPECT_STREQ(a, "hello");
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::memcmp(data, "\x00\x01\x02", 3), 0);
    ASSERT_TRUE(d.decodeDebugMessage(1, &t, &code, a, &n, data));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(d.decodeDebugMessage(2, &t, &code, a, &n, data));
    EXPECT_FALSE(d.decodeDebugMessage(0, &t, &code, a, &n, nullptr));
}

TEST_F(DecoderFixture, RecordsAndProperties)
{
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    ASSERT_EQ(d.getSourceInfoCount(), 1);
    ASSERT_EQ(d.getChannelInfoCount(), 3);
    ASSERT_EQ(d.getGroupInfoCount(), 2);
    SOURCE_INFO *s = d.getSourceInfo(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(+s->param1, -1);
    EXPECT_STREQ(s->name, "Q60C");
    EXPECT_STREQ(s->text1, "firmware 1.2");
    EXPECT_STREQ(s->text2, "");
    EXPECT_EQ(+s->param4, 4);
    EXPECT_EQ(+s->param5, 5);
    ASSERT_EQ(+s->dataLength, 3);
    EXPECT_EQ(std::memcmp(+s->data, sourceData, 3), 0);
    EXPECT_EQ(+s->param8, 8);
    EXPECT_EQ(+s->param9, 250);
    EXPECT_EQ(d.getSourceInfo(2), nullptr);

    CHANNEL_INFO *c = d.getChannelInfo(1);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "channel 1");
    EXPECT_EQ(+c->elementSize, 2);
    EXPECT_EQ(+c->dimX, 4);
    EXPECT_EQ(+c->dimY, 2);
    EXPECT_EQ(+c->param9, -1);
    EXPECT_EQ(+c->param11, 7);
    GROUP_INFO *g = d.getGroupInfo(1);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "group 1");
    ASSERT_EQ(+g->channelCount, 2);
    EXPECT_EQ(+g->channels[1].channelId, 2);
    EXPECT_EQ(+g->channels[1].param1, 4);
    EXPECT_EQ(+g->channels[1].param2, -2);
    EXPECT_EQ(d.getCycleSize(1), 4 * 2 * 2 + 3);
    EXPECT_EQ(d.getCycleSize(2), 4);
    EXPECT_EQ(d.getGroupInfo(3), nullptr);

    // Into the caller's records, data allocated when null.
    char name[1000], t1[1000], t2[1000];
    SOURCE_INFO mine{};
    mine.name = name;
    mine.text1 = t1;
    mine.text2 = t2;
    ASSERT_TRUE(d.decodeSourceInfo(0, &mine));
    ASSERT_NE(+mine.data, nullptr);
    EXPECT_EQ(std::memcmp(mine.data, sourceData, 3), 0);
    std::free(mine.data);
    EXPECT_FALSE(d.decodeSourceInfo(1, &mine));
    CHANNEL_INFO ch{};
    ch.name = name;
    ASSERT_TRUE(d.decodeChannelInfo(2, &ch));
    EXPECT_EQ(+ch.elementSize, 4);
    GROUP_ENTRY entries[4];
    GROUP_INFO gi{};
    gi.name = name;
    gi.channels = entries;
    ASSERT_TRUE(d.decodeGroupInfo(1, &gi));
    EXPECT_EQ(+gi.channelCount, 1);
    EXPECT_EQ(+entries[0].channelId, 3);

    struct Prop {
        bool (FileDecoder::*get)(int, PROPERTY_INFO *);
        int owner, p1;
        const char *name;
        std::string data;
    } props[] = {
        {&FileDecoder::getSourcePropertyInfo, 1, 10, "serial", std::string("\x01\x02\x03\x04", 4)},
        {&FileDecoder::getChannelPropertyInfo, 2, 20, "unit", ""},
        {&FileDecoder::getGroupPropertyInfo, 1, 30, "cycle time", "\x10\x27"},
    };
    EXPECT_EQ(d.getSourcePropertyCount(), 1);
    EXPECT_EQ(d.getChannelPropertyCount(), 1);
    EXPECT_EQ(d.getGroupPropertyCount(), 1);
    for (const Prop &p : props) {
        PROPERTY_INFO info{};
        ASSERT_TRUE((d.*p.get)(0, &info)) << p.name;
        EXPECT_EQ(+info.ownerId, p.owner);
        EXPECT_EQ(+info.param1, p.p1);
        EXPECT_EQ(+info.param2, p.p1 + 1);
        EXPECT_STREQ(info.name, p.name);
        ASSERT_EQ(+info.dataLength, static_cast<int>(+p.data.size()));
        if (info.dataLength > 0) {
            EXPECT_EQ(std::memcmp(info.data, +p.data.data(), +p.data.size()), 0);
        }
        std::free(info.name);
        std::free(info.data);
        EXPECT_FALSE((d.*p.get)(1, &info));
        EXPECT_FALSE((d.*p.get)(0, nullptr));
    }

    ASSERT_EQ(d.getEmbeddedDataCount(), 1);
    EMBEDDED_DATA ed{};
    ASSERT_TRUE(d.getEmbeddedData(0, &ed));
    EXPECT_STREQ(ed.name, "config");
    EXPECT_STREQ(ed.text, "analyzer image");
    ASSERT_EQ(+ed.dataLength, 5);
    EXPECT_EQ(std::memcmp(ed.data, "ABCDE", 5), 0);
    std::free(ed.name);
    std::free(ed.text);
    std::free(ed.data);
    ASSERT_EQ(d.getEmbeddedFileCount(), 1);
    EMBEDDED_FILE ef{};
    ASSERT_TRUE(d.getEmbeddedFile(0, &ef));
    EXPECT_STREQ(ef.text1, "t1");
    EXPECT_STREQ(ef.text2, "t2");
    EXPECT_STREQ(ef.text3, "t3");
    EXPECT_EQ(+ef.value1, 1LL << 40);
    EXPECT_EQ(+ef.value2, -2);
    EXPECT_EQ(+ef.value3, 3);
    EXPECT_EQ(+ef.value4, 4);
    ASSERT_EQ(+ef.dataLength, 2);
    EXPECT_EQ(std::memcmp(ef.data, "xy", 2), 0);
    std::free(ef.text1);
    std::free(ef.text2);
    std::free(ef.text3);
    std::free(ef.data);
}

TEST_F(DecoderFixture, DirectoryAndRawChunks)
{
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    std::vector<uint8_t> bytes = readFile(path);
    std::vector<RawChunk> chunks = walkChunks(bytes);
    EXPECT_TRUE(d.hasDirectory());
    EXPECT_EQ(d.getTotalChunkCount(), static_cast<int>(chunks.size()) - 1);
    int typeCount = 0;
    ASSERT_TRUE(d.getDirTypeCount(&typeCount));
    std::vector<int> firstOrder;
    for (const RawChunk &c : chunks)
        if (c.type != 1 && c.type != 2 && std::find(firstOrder.begin(), firstOrder.end(), c.type) == firstOrder.end())
            firstOrder.push_back(c.type);
    EXPECT_EQ(typeCount, static_cast<int>(firstOrder.size()) + 2); // with directory and stop chunk
    for (int i = 0; i < typeCount; ++i) {
        int type = -1;
        ASSERT_TRUE(d.getDirType(i, &type));
        int expected = i < static_cast<int>(firstOrder.size()) ? firstOrder[static_cast<size_t>(i)]
                                                               : (i == typeCount - 2 ? 1 : 2);
        EXPECT_EQ(type, expected);
    }
    int type;
    EXPECT_FALSE(d.getDirType(typeCount, &type));
    EXPECT_EQ(d.getChunkCount(0x20003), 2);
    EXPECT_EQ(d.getChunkCount(0x7777), 0);
    int positions[2];
    ASSERT_TRUE(d.getDirEntries(0x20003, positions));
    EXPECT_EQ(d.determineChunkType(positions[1]), 0x20003);
    EXPECT_FALSE(d.getDirEntries(0x7777, positions));

    std::vector<uint8_t> payload(4194304);
    CHUNK_HEADER h;
    ASSERT_TRUE(d.readChunkAtPosition(0, &h, payload.data()));
    EXPECT_EQ(h.type, 0);
    EXPECT_EQ(d.getFilePosition(), 16 + h.size);
    ASSERT_TRUE(d.readChunk(&h, payload.data()));
    EXPECT_EQ(h.type, 0x10000);
    EXPECT_EQ(h.backlink, 20);
    ASSERT_TRUE(d.readChunkAtPosition(chunks[2].position, &h, payload.data(), 4));
    EXPECT_EQ(h.size, chunks[2].size);
    EXPECT_FALSE(d.readChunkAtPosition(3, &h, payload.data())); // no chunk there
    EXPECT_FALSE(d.readChunkAtPosition(static_cast<int>(bytes.size()) - 10, &h, payload.data()));
    EXPECT_EQ(d.determineChunkType(-5), -1);
    EXPECT_EQ(d.readTimestampForChunk(static_cast<int>(bytes.size())), -1);

    ChunkDecoder *cd = d.getChunkDecoder();
    ASSERT_TRUE(cd->reset(&d, 0));
    short a = 0;
    ASSERT_TRUE(cd->readShort(&a));
    EXPECT_EQ(a, 1);
    ASSERT_TRUE(cd->reset(&d, chunks[2].position, 2));
    EXPECT_EQ(cd->getSize(), chunks[2].size);
    EXPECT_EQ(cd->getRemainingSize(), 2);

    EXPECT_TRUE(d.close());
    EXPECT_FALSE(d.hasDirectory());
    EXPECT_NE(d.getSourceInfo(1), nullptr); // records stay after close
    EXPECT_TRUE(d.close());
    EXPECT_TRUE(d.reset(nullptr));
    EXPECT_EQ(d.getSourceInfo(1), nullptr);
}

TEST_F(DecoderFixture, CyclesTimestampsAndBounds)
{
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    EXPECT_EQ(d.getCycleCount(1), 3);
    EXPECT_EQ(d.getCycleCount(3), -1);
    EXPECT_EQ(d.getCycleSize(0), -1);
    EXPECT_EQ(d.getMinimumTimestamp(1), 100);
    EXPECT_EQ(d.getMaximumTimestamp(1), 300);
    EXPECT_EQ(d.getMinimumTimestamp(2), 5);
    EXPECT_EQ(d.getMaximumTimestamp(3), -1);
    EXPECT_EQ(d.getCyclePos(1, 3), -1);
    EXPECT_EQ(d.getCyclePos(1, -1), -1);
    EXPECT_EQ(d.determineChunkType(d.getCyclePos(1, 0)), 0x30000);
    unsigned char image[19];
    EXPECT_FALSE(d.decodeNextCycle(3, nullptr, nullptr, image));

    // Nearest cycle: times 100, 200, 300; ties go to the earlier cycle.
    struct Case {
        long long time;
        int index;
        long long timestamp;
    } cases[] = {{150, 0, 100}, {151, 1, 200}, {50, 0, 100}, {1000, 2, 300}, {200, 1, 200}, {250, 1, 200},
                 {251, 2, 300}, {-9223372036854775807LL, 0, 100}, {9223372036854775807LL, 2, 300}};
    for (const Case &c : cases) {
        long long ts = 0;
        int index = -2;
        int position = d.getNearestCyclePos(1, c.time, &ts, &index);
        EXPECT_EQ(index, c.index) << c.time;
        EXPECT_EQ(ts, c.timestamp) << c.time;
        EXPECT_EQ(position, d.getCyclePos(1, c.index)) << c.time;
    }
    long long ts = 0;
    int index = 0;
    EXPECT_EQ(d.getNearestCyclePos(9, 100, &ts, &index), -1);
    EXPECT_EQ(ts, -1);
    EXPECT_EQ(index, -1);
}


// Many cycles, far more than one block of the file holds, at uneven times with
// runs of equal ones; look-ups in random order and in a sweep, on one decoder
// for the whole file, answer as the search over the stored times does.
TEST(FileDecoder, NearestCycleOfALongGroupMatchesTheSearchOverItsTimes)
{
    TempDir dir;
    std::string path = dir.file("long.dxr");
    std::mt19937 rng(5);
    std::vector<long long> times;
    long long t = -5000;
    for (int i = 0; i < 6000; ++i) {
        t += rng() % 5 == 0 ? 0 : 1 + static_cast<long long>(rng() % 40);
        times.push_back(t);
    }
    ASSERT_NO_FATAL_FAILURE(writeTimedCycles(path, times));
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    ASSERT_EQ(d.getCycleCount(1), 6000);
    auto check = [&](long long when) {
        long long ts = 0;
        int index = -2;
        int position = d.getNearestCyclePos(1, when, &ts, &index);
        int want = nearestIndex(times, when);
        ASSERT_EQ(index, want) << "at " << when;
        ASSERT_EQ(ts, times[static_cast<size_t>(want)]) << "at " << when;
        ASSERT_EQ(position, d.getCyclePos(1, want)) << "at " << when;
    };
    for (int k = 0; k < 3000; ++k)
        ASSERT_NO_FATAL_FAILURE(check(times.front() - 100 + static_cast<long long>(rng() % (t - times.front() + 200))));
    for (long long when = times.front() - 3; when <= t + 3; when += 29)
        ASSERT_NO_FATAL_FAILURE(check(when));
    EXPECT_EQ(d.getMinimumTimestamp(1), times.front());
    EXPECT_EQ(d.getMaximumTimestamp(1), times.back());
}

// A recording of a million and a half cycles of one byte each (so that the
// file stays small), at uneven times: look-ups at times spread over the whole
// of it, in random order, answer as a plain scan of the times read back cycle
// by cycle does. No look-up reads more than a few dozen kilobytes (reading a
// block around each probe read hundreds of kilobytes per look-up for
// thousands of look-ups), and they read a few kilobytes each on average (the
// few chunks around their guesses; keeping every time read made the first
// ten thousand look-ups read most of the file into memory). Times this
// uneven take more than the budget of what look-ups keep: the last look-ups,
// asked once more, find most of what they read kept and read far less.
TEST(FileDecoder, NearestCycleOverOneAndAHalfMillionCyclesMatchesAScanOfTheirTimes)
{
    constexpr int cycles = 1500001;
    TempDir dir;
    std::string path = dir.file("long.dxr");
    std::mt19937_64 rng(43);
    std::vector<long long> written(cycles);
    long long t = 7000;
    for (long long &w : written) {
        w = t;
        t += 15000 + static_cast<long long>(rng() % 10000);
    }
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, written));

    // The times as a plain reader finds them, one cycle after the other.
    std::vector<long long> times(cycles);
    {
        FileDecoder scan;
        ASSERT_TRUE(scan.reset(path.c_str()));
        ASSERT_EQ(scan.getCycleCount(1), cycles);
        unsigned char value = 0;
        for (long long &time : times)
            ASSERT_TRUE(scan.decodeNextCycle(1, nullptr, &time, &value));
    }
    ASSERT_EQ(times, written);

    // Times anywhere in the recording and just outside it, the cycles' own
    // times and the halfway points between two cycles (which go to the
    // earlier one).
    std::vector<long long> targets;
    std::uniform_int_distribution<long long> anywhere(times.front() - 50000, times.back() + 50000);
    for (int k = 0; k < 20000; ++k)
        targets.push_back(anywhere(rng));
    for (size_t i = 0; i + 1 < times.size(); i += 7919) {
        targets.push_back(times[i]);
        targets.push_back(times[i] + (times[i + 1] - times[i]) / 2);
        targets.push_back((times[i] + times[i + 1] + 1) / 2);
    }
    targets.push_back(times.front() - 1);
    targets.push_back(times.back() + 1);
    std::shuffle(targets.begin(), targets.end(), rng);

    // The nearest cycle of each target by a scan over the times in order.
    std::vector<size_t> order(targets.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return targets[a] < targets[b]; });
    std::vector<int> nearest(targets.size());
    size_t first = 0; // the first cycle at or after the target
    for (size_t k : order) {
        while (first < times.size() && times[first] < targets[k])
            ++first;
        if (first == 0)
            nearest[k] = 0;
        else if (first == times.size() || targets[k] - times[first - 1] <= times[first] - targets[k])
            nearest[k] = static_cast<int>(first - 1);
        else
            nearest[k] = static_cast<int>(first);
    }

    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    long long const before = bytesReadSoFar();
    long long const askingCosts = bytesReadSoFar() - before; // the count's own read
    long long later = 0;    // bytes the look-ups read
    long long lastRead = 0; // and the last 500 of them
    for (size_t k = 0; k < targets.size(); ++k) {
        long long const start = bytesReadSoFar();
        long long ts = 0;
        int index = -2;
        int position = d.getNearestCyclePos(1, targets[k], &ts, &index);
        long long const read = bytesReadSoFar() - start - askingCosts;
        ASSERT_EQ(index, nearest[k]) << "at " << targets[k];
        ASSERT_EQ(ts, times[static_cast<size_t>(index)]) << "at " << targets[k];
        ASSERT_EQ(position, d.getCyclePos(1, index)) << "at " << targets[k];
        if (before < 0)
            continue; // the system keeps no count of bytes read
        ASSERT_LE(read, 64 * 1024) << "look-up " << k + 1 << " at " << targets[k];
        later += read;
        if (k + 500 >= targets.size())
            lastRead += read;
    }
    long long const each = later / static_cast<long long>(targets.size());
    if (before >= 0) {
        EXPECT_LE(each, 4 * 1024) << "bytes a look-up reads on average";
    }

    // Asked again, the same look-ups answer the same; the last of them read
    // far less than the first time.
    size_t const lastOnes = 500;
    long long const firstTime = lastRead;
    long long const again = bytesReadSoFar();
    for (size_t k = targets.size() - lastOnes; k < targets.size(); ++k) {
        long long ts = 0;
        int index = -2;
        d.getNearestCyclePos(1, targets[k], &ts, &index);
        ASSERT_EQ(index, nearest[k]) << "again at " << targets[k];
        ASSERT_EQ(ts, times[static_cast<size_t>(index)]) << "again at " << targets[k];
    }
    if (before >= 0) {
        EXPECT_LT(bytesReadSoFar() - again - askingCosts, firstTime / 4)
            << "bytes the last " << lastOnes << " look-ups read when asked again";
    }
    for (size_t k = 0; k < 2000; ++k) {
        long long ts = 0;
        int index = -2;
        d.getNearestCyclePos(1, targets[k], &ts, &index);
        ASSERT_EQ(index, nearest[k]) << "again at " << targets[k];
        ASSERT_EQ(ts, times[static_cast<size_t>(index)]) << "again at " << targets[k];
    }
}

// The positions of a recording's chunks as the directory and the group
// directories list them, in a recording of two groups long enough that their
// lists are read when first asked for, not at the opening, where the file is
// not in memory: every position a query gives is the one the file holds, in
// any order of asking. Opening such a recording reads much less than one
// copy of its positions (it read both lists whole, megabytes of a long
// recording, before any of them was needed).
TEST(FileDecoder, PositionsOfALongRecordingAreThoseItHolds)
{
    TempDir dir;
    std::string const path = dir.file("positions.dxr");
    constexpr int cycles = 60000;
    {
        SampleRecords rec;
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 1, 4, 1)}));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(2, 1, 1, 1)}));
        unsigned char image[4] = {};
        for (int i = 0; i < cycles; ++i) {
            image[i % 4] = static_cast<unsigned char>(i);
            ASSERT_TRUE(b.writeCycle(1, i, 10LL * i, image));
            if (i % 3 == 0) {
                ASSERT_TRUE(b.writeCycle(2, i, 10LL * i, image));
            }
        }
        ASSERT_TRUE(b.close());
    }
    // The chunks as they lie in the file, by type and by group.
    std::vector<uint8_t> const bytes = readFile(path);
    std::map<int, std::vector<int>> byType;
    std::vector<int> byGroup[3];
    for (RawChunk const &c : walkChunks(bytes)) {
        if (c.type == 1 || c.type == 2)
            continue;
        byType[c.type].push_back(c.position);
        if ((c.type == 0x30000 || c.type == 0x30001) && c.size >= 8)
            byGroup[le32(bytes, static_cast<size_t>(c.position) + 20)].push_back(c.position);
    }
    ASSERT_EQ(byGroup[1].size(), static_cast<size_t>(cycles));
    ASSERT_EQ(byGroup[2].size(), static_cast<size_t>((cycles + 2) / 3));

    // With the file in memory, and not in memory (the opening then reads
    // the group directories' long lists a piece at a time, when needed).
    for (bool const dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "not in memory" : "in memory");
        if (dropped && !dropFromPageCache(path))
            continue; // the page cache keeps the file
        long long const before = bytesReadSoFar();
        FileDecoder d;
        ASSERT_TRUE(d.reset(path.c_str()));
        if (dropped && before >= 0) {
            EXPECT_LT(bytesReadSoFar() - before, 4LL * cycles) << "bytes the opening read";
        }
        // Backwards, then at random, then in order.
        for (int g = 1; g <= 2; ++g) {
            std::vector<int> const &want = byGroup[g];
            ASSERT_EQ(d.getCycleCount(g), static_cast<int>(want.size()));
            for (int i = static_cast<int>(want.size()) - 1; i >= 0; i -= 997)
                ASSERT_EQ(d.getCyclePos(g, i), want[static_cast<size_t>(i)]) << "group " << g << " cycle " << i;
            std::mt19937 rng(static_cast<unsigned>(g));
            for (int k = 0; k < 3000; ++k) {
                int const i = static_cast<int>(rng() % want.size());
                ASSERT_EQ(d.getCyclePos(g, i), want[static_cast<size_t>(i)]) << "group " << g << " cycle " << i;
            }
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(d.getCyclePos(g, static_cast<int>(i)), want[i]) << "group " << g << " cycle " << i;
        }
        for (auto const &[type, want] : byType) {
            ASSERT_EQ(d.getChunkCount(type), static_cast<int>(want.size())) << std::hex << type;
            std::vector<int> got(want.size());
            ASSERT_TRUE(d.getDirEntries(type, got.data())) << std::hex << type;
            EXPECT_EQ(got, want) << std::hex << type;
        }
    }
    // A decoder reset onto the file, not in memory where the page cache
    // lets it go, decodes every cycle in order.
    dropFromPageCache(path);
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    unsigned char image[4] = {};
    long long time = 0;
    for (int i = 0; i < cycles; ++i) {
        ASSERT_TRUE(d.decodeNextCycle(1, nullptr, &time, image)) << "cycle " << i;
        ASSERT_EQ(time, 10LL * i);
    }
    EXPECT_FALSE(d.decodeNextCycle(1, nullptr, &time, image));
}


// Groups of every count around the edges of what look-ups keep and read (the
// blocks of 64 cycles whose times are kept, the word of a block's bits, the
// pieces of 256 positions a long group directory is read in, and the 16,384
// positions from which it is read so), at an even pace and at an uneven one
// with runs of equal times: look-ups at and around the times of the cycles at
// those edges, in random order and then once more (with the times the first
// round kept), answer as the halving search over the times does, on a decoder
// of the file in memory and on one of the file fresh from the disk.
TEST(FileDecoder, NearestCycleAtTheEdgesOfWhatLookUpsKeepMatchesTheSearchOverTheTimes)
{
    TempDir dir;
    std::string const path = dir.file("edges.dxr");
    for (int const count : {1, 2, 3, 31, 32, 33, 34, 63, 64, 65, 96, 97, 1023, 1024, 1025, 2047, 2048, 2049, 2080,
                            16383, 16384, 16385, 16640, 16641, 16897}) {
        for (bool const even : {true, false}) {
            SCOPED_TRACE(std::to_string(count) + (even ? " cycles at an even pace" : " cycles at an uneven pace"));
            std::vector<long long> const times = cycleTimes(count, even, static_cast<unsigned>(count));
            // The long ones of one group alone, the short ones between the
            // chunks of another group (unevenly far apart in the file).
            if (count > 4096)
                ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, times));
            else
                ASSERT_NO_FATAL_FAILURE(writeTimedCycles(path, times));
            std::vector<int> cycles;
            for (int i = 0; i < count; ++i)
                if (count <= 4096 || i % 32 <= 3 || i % 32 >= 29 || i % 256 <= 9 || i % 256 >= 247)
                    cycles.push_back(i);
            std::vector<long long> const targets = timesAround(times, cycles, static_cast<unsigned>(count + even));
            for (bool const inMemory : {true, false}) {
                SCOPED_TRACE(inMemory ? "in memory" : "not in memory");
                NotInMemory<FileDecoder> fresh;
                FileDecoder held;
                FileDecoder &d = inMemory ? held : fresh;
                ASSERT_TRUE(d.reset(path.c_str()));
                ASSERT_EQ(d.getCycleCount(1), count);
                ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, targets));
                ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, targets));
            }
        }
    }
}

// A long recording fresh from the disk, whose group directory is read a
// piece at a time: the first look-up after the opening, at and around the
// times of cycles just before and at the first cycle of a piece of
// positions (the few cycles a look-up reads may end on it), answers as the
// halving search over the times does, and reads no more than a few pieces
// of the file, on a system that says what is in memory (and the decoder
// reads the larger pieces around what it needs) and on one that cannot.
TEST(FileDecoder, FirstNearestCycleAtAPieceOfPositionsMatchesTheSearchOverTheTimes)
{
    TempDir dir;
    std::string const path = dir.file("pieces.dxr");
    constexpr int count = 70001;
    std::vector<long long> const times = cycleTimes(count, true, 1);
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, times));
    auto firstLookUp = [&](FileDecoder &d, long long when) {
        ASSERT_TRUE(d.reset(path.c_str()));
        long long const counted = ioCountSoFar("syscr:");
        long long const asking = ioCountSoFar("syscr:") - counted; // the count's own calls
        long long const before = bytesReadSoFar();
        long long const callsBefore = ioCountSoFar("syscr:");
        ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, {when}));
        long long const calls = ioCountSoFar("syscr:") - callsBefore - asking;
        if (before >= 0 && counted >= 0) {
            // The first cycle, the last and the few cycles around the time,
            // and their positions, each in a read of at most 128 KB (a
            // halving search made twenty).
            EXPECT_LE(bytesReadSoFar() - before, 6 * 128 * 1024 + 4096) << "bytes read, at " << when;
            EXPECT_LE(calls, 8) << "read calls, at " << when;
        }
    };
    for (int const piece : {1, 2, 127, 128, 129, 255, 256}) {
        for (int back = 0; back <= 9; ++back) {
            int const cycle = piece * 256 - back;
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            for (long long when : timesAround(times, {cycle}, static_cast<unsigned>(cycle))) {
                NotInMemory<FileDecoder> told;
                ASSERT_NO_FATAL_FAILURE(firstLookUp(told, when)) << "the system tells what is in memory";
                NotInMemory<FileDecoder, EOPNOTSUPP> untold;
                ASSERT_NO_FATAL_FAILURE(firstLookUp(untold, when)) << "the system cannot tell";
            }
        }
    }
}


// Look-ups keep each time they read under its own cycle and read it only
// once: on a recording at an even pace and on one at an uneven pace, look-ups
// in random order answer as the halving search over the times does, every
// time kept is its cycle's, and the same look-ups once more read nothing
// where the times took no more than their budget (the even pace). So on a
// decoder of the file in memory, of one fresh from the disk, of one on a
// system that cannot tell what is in memory, and of one that finds only a
// part of what it reads in memory (a read that gives back part of the
// chunks asked for is read again, not taken as the whole).
TEST(FileDecoder, NearestCycleReadsATimeOnceAndKeepsItUnderItsOwnCycle)
{
    TempDir dir;
    std::string const path = dir.file("kept.dxr");
    constexpr int count = 40000;
    for (bool const even : {true, false}) {
        SCOPED_TRACE(even ? "at an even pace" : "at an uneven pace");
        std::vector<long long> const written = cycleTimes(count, even, 3);
        ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, written));
        std::vector<long long> const times = storedTimes(path);
        ASSERT_EQ(times, written);
        std::vector<long long> const targets = timesAroundRandomCycles(times, 3000, 11);
        auto check = [&](auto &d) {
            ASSERT_TRUE(d.reset(path.c_str()));
            ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, targets));
            ASSERT_NO_FATAL_FAILURE(expectKeptAsStored(d, times));
            EXPECT_LE(d.keptTimeBytes(1), d.keptTimeBudget(1));
            long long const calls = ioCountSoFar("syscr:");
            ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, targets));
            if (even && calls >= 0) {
                EXPECT_EQ(ioCountSoFar("syscr:") - calls, 1) << "read calls of the same look-ups again (the count's own)";
            }
        };
        {
            SCOPED_TRACE("in memory");
            Keeping<FileDecoder> d;
            ASSERT_NO_FATAL_FAILURE(check(d));
        }
        {
            SCOPED_TRACE("fresh from the disk");
            Keeping<NotInMemory<FileDecoder>> d;
            ASSERT_NO_FATAL_FAILURE(check(d));
        }
        {
            SCOPED_TRACE("on a system that cannot tell what is in memory");
            Keeping<NotInMemory<FileDecoder, EOPNOTSUPP>> d;
            ASSERT_NO_FATAL_FAILURE(check(d));
        }
        {
            SCOPED_TRACE("partly in memory");
            Keeping<PartlyInMemory<FileDecoder>> d;
            ASSERT_NO_FATAL_FAILURE(check(d));
        }
    }
}

// Times so far apart that what look-ups would keep of them takes more than
// their budget (8 bytes from the line for nearly every cycle, 8.5 bytes per
// cycle for a budget of 1.5), among them times over the whole 64-bit range:
// look-ups at random and at the ends answer as the halving search does, what
// they keep stays within the budget after every few hundred of them, and
// every time kept is its cycle's.
TEST(FileDecoder, KeptTimesStayWithinTheirBudget)
{
    TempDir dir;
    std::string const path = dir.file("far.dxr");
    struct {
        const char *what;
        int count;
        int bits;
        long long start;
    } const shapes[] = {
        {"steps of up to 2^40", 100000, 40, -5000},
        {"steps of up to 2^62, from the least time on", 8, 62, std::numeric_limits<long long>::min()},
        {"steps of up to 2^48, from the least time on", 60000, 48, std::numeric_limits<long long>::min()},
        {"steps of up to 2^48, up to the greatest time", 30000, 48, std::numeric_limits<long long>::max() - (30000LL << 48)},
    };
    for (auto const &shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::vector<long long> written = farApartTimes(shape.count, shape.bits, shape.start, 5);
        if (shape.start > 0)
            written.back() = std::numeric_limits<long long>::max();
        ASSERT_TRUE(std::is_sorted(written.begin(), written.end()));
        ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, written));
        std::vector<long long> const times = storedTimes(path);
        ASSERT_EQ(times, written);
        std::mt19937_64 rng(9);
        std::vector<long long> targets{std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                                       times.front(), times.back()};
        for (int k = 0; k < 12000; ++k) {
            long long const t = times[rng() % times.size()];
            targets.push_back(k % 3 == 0 ? t : timeBeside(t, static_cast<long long>(rng() % 2000) - 1000));
            targets.push_back(static_cast<long long>(rng()));
        }
        for (bool const inMemory : {true, false}) {
            SCOPED_TRACE(inMemory ? "in memory" : "fresh from the disk");
            Keeping<FileDecoder> held;
            Keeping<NotInMemory<FileDecoder>> fresh;
            auto run = [&](auto &d) {
                ASSERT_TRUE(d.reset(path.c_str()));
                // The heap the look-ups take beyond the positions they read
                // (all of them, read now): what they keep, which their budget holds.
                for (int i = 0; i < d.getCycleCount(1); ++i)
                    ASSERT_GE(d.getCyclePos(1, i), 0);
                long long const opened = heapInUse();
                for (size_t k = 0; k < targets.size(); k += 400) {
                    {
                        std::vector<long long> const some(targets.begin() + static_cast<long>(k),
                                                          targets.begin() + static_cast<long>(std::min(targets.size(), k + 400)));
                        ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, some));
                    }
                    ASSERT_LE(d.keptTimeBytes(1), d.keptTimeBudget(1)) << "after " << k + 400 << " look-ups";
                    ASSERT_LE(heapInUse() - opened, d.keptTimeBudget(1)) << "after " << k + 400 << " look-ups";
                }
                ASSERT_NO_FATAL_FAILURE(expectKeptAsStored(d, times));
            };
            if (inMemory)
                ASSERT_NO_FATAL_FAILURE(run(held));
            else
                ASSERT_NO_FATAL_FAILURE(run(fresh));
        }
    }
}

namespace {

// Times at an even step with a jitter: wide (up to 2^20 either way, four
// bytes from a block's line) in the cycles before wideUpTo, narrow (up to
// 50, one byte) after them.
std::vector<long long> jitteredTimes(int count, int wideUpTo, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<long long> times;
    for (int i = 0; i < count; ++i) {
        long long const jitter = i < wideUpTo ? static_cast<long long>(rng() % (1 << 21)) - (1 << 20)
                                              : static_cast<long long>(rng() % 101) - 50;
        times.push_back(10000000LL * i + jitter);
    }
    return times;
}

// Look-ups at the times of cycles taken at random: the bytes the calling
// thread's read calls returned for each from the from-th of them on, on
// average; -1 where the system keeps no count.
long long bytesPerLookUp(FileDecoder &d, const std::vector<long long> &times, int lookUps, int from, unsigned seed)
{
    std::mt19937 rng(seed);
    long long const counted = bytesReadSoFar();
    long long const asking = bytesReadSoFar() - counted; // the count's own read
    long long later = 0;
    for (int k = 0; k < lookUps; ++k) {
        long long const t = times[rng() % times.size()];
        long long const before = bytesReadSoFar();
        expectNearest(d, times, {t});
        if (::testing::Test::HasFatalFailure())
            return -1;
        if (k >= from)
            later += bytesReadSoFar() - before - asking;
    }
    return counted < 0 ? -1 : later / (lookUps - from);
}

} // namespace

// Look-ups over the cycles of wide distances fill the budget with their
// blocks; those over the cycles of narrow ones then keep more blocks in their
// place, so that the list of the blocks' distances grows while the budget is
// full. After every look-up what is kept, the room the list holds included,
// stays within the budget, and so does the heap it takes.
TEST(FileDecoder, KeptTimesStayWithinTheirBudgetWhereTheListOfDistancesGrowsFull)
{
    TempDir dir;
    std::string const path = dir.file("edge.dxr");
    constexpr int count = 100000;
    std::vector<long long> const times = jitteredTimes(count, count / 2, 3);
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, times));
    Keeping<FileDecoder> d;
    ASSERT_TRUE(d.reset(path.c_str()));
    for (int i = 0; i < count; ++i)
        ASSERT_GE(d.getCyclePos(1, i), 0);
    long long const opened = heapInUse();
    std::mt19937 rng(4);
    for (int k = 0; k < 560; ++k) {
        // The first 280 over the wide half, the rest over the narrow one.
        int const i = static_cast<int>(rng() % (count / 2)) + (k < 280 ? 0 : count / 2);
        ASSERT_NO_FATAL_FAILURE(expectNearest(d, times, {times[static_cast<size_t>(i)]}));
        ASSERT_LE(d.keptTimeBytes(1), d.keptTimeBudget(1)) << "after " << k + 1 << " look-ups";
        ASSERT_LE(heapInUse() - opened, d.keptTimeBudget(1)) << "after " << k + 1 << " look-ups";
    }
    ASSERT_NO_FATAL_FAILURE(expectKeptAsStored(d, times));
}

// Once the budget holds no more of a group's times (far apart, eight bytes
// from the line for nearly every cycle), a look-up's read takes in only the
// few cycles the look-up needs, from the look-ups on whose reads took in the
// cycles around them, which the budget could not keep.
TEST(FileDecoder, ReadsOfAFullBudgetTakeInOnlyTheCyclesTheLookUpNeeds)
{
    TempDir dir;
    std::string const path = dir.file("full.dxr");
    constexpr int count = 20000;
    std::vector<long long> const times = farApartTimes(count, 40, 0, 6);
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, times));
    Keeping<FileDecoder> d;
    ASSERT_TRUE(d.reset(path.c_str()));
    // From where reads would take in 60 to 220 cycles around (a read of at
    // most 7.5 KB, a quarter of the budget).
    long long const each = bytesPerLookUp(d, times, 1100, 300, 7);
    ASSERT_FALSE(HasFatalFailure());
    if (each < 0)
        GTEST_SKIP() << "the system keeps no count of bytes read";
    EXPECT_LE(d.keptTimeBytes(1), d.keptTimeBudget(1));
    // Eleven chunks of 33 bytes for each step of the search (a guess from
    // times this uneven is seldom the very cycle).
    EXPECT_LE(each, 4096) << "bytes a look-up read, on average";
}

// A look-up of a file not in memory fetches from the disk only the few
// cycles it needs, as the group's first look-ups do, however many look-ups
// the group has had: the cycles around them, which later look-ups would
// find kept, are read only from memory.
TEST(FileDecoder, ALookUpOfAFileNotInMemoryFetchesOnlyWhatItNeeds)
{
    TempDir dir;
    std::string const path = dir.file("fresh.dxr");
    constexpr int count = 60000;
    std::vector<long long> const times = cycleTimes(count, true, 8);
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, times));
    Keeping<NotInMemory<FileDecoder>> d;
    ASSERT_TRUE(d.reset(path.c_str()));
    // The positions first (the pieces of them around what a look-up needs
    // come from the disk too).
    for (int i = 0; i < count; ++i)
        ASSERT_GE(d.getCyclePos(1, i), 0);
    // From where reads from memory would take in the cycles around.
    long long const each = bytesPerLookUp(d, times, 1500, 500, 9);
    ASSERT_FALSE(HasFatalFailure());
    if (each < 0)
        GTEST_SKIP() << "the system keeps no count of bytes read";
    // Eleven chunks of 33 bytes a look-up at most, none where they are kept.
    EXPECT_LE(each, 400) << "bytes a look-up fetched, on average";
}

namespace {

// Every target of a group whose times are out of order (or damaged: -1 where
// a position holds no cycle chunk) answers a cycle the rule for such times
// allows, with that cycle's own time stamp and position, and the same on
// every decoder and when asked again.
void expectNearestOutOfOrder(const std::string &path, const std::vector<long long> &times,
                             const std::vector<long long> &targets)
{
    Keeping<FileDecoder> held;
    Keeping<NotInMemory<FileDecoder>> fresh;
    Keeping<PartlyInMemory<FileDecoder>> part;
    Keeping<NotInMemory<FileDecoder, EOPNOTSUPP>> untold;
    FileDecoder *decoders[] = {&held, &fresh, &part, &untold};
    for (FileDecoder *d : decoders)
        ASSERT_TRUE(d->reset(path.c_str()));
    for (int round = 0; round < 2; ++round) {
        for (long long when : targets) {
            int first = -2;
            for (FileDecoder *d : decoders) {
                long long ts = 0;
                int index = -2;
                int const position = d->getNearestCyclePos(1, when, &ts, &index);
                ASSERT_TRUE(answersOutOfOrder(times, when, index)) << "at " << when << " answered " << index;
                ASSERT_EQ(ts, times[static_cast<size_t>(index)]) << "at " << when;
                ASSERT_EQ(position, d->getCyclePos(1, index)) << "at " << when;
                if (first == -2)
                    first = index;
                ASSERT_EQ(index, first) << "at " << when << ": another decoder, or the same one again";
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(expectKeptAsStored(held, times));
    ASSERT_NO_FATAL_FAILURE(expectKeptAsStored(part, times));
}

} // namespace

// A group whose times are out of order has no cycle that the halving search
// answers by their order alone: a look-up answers a cycle of that very time,
// or of two neighbouring cycles whose times lie on either side of it the
// nearer (the earlier on a tie), or the first or the last cycle for a time
// beyond its own; where the times pass the time more than once, one such
// place, the same however it is asked. A few times with one step back, each
// look-up's allowed cycles named; then longer groups with times swapped, a
// time far out, a run going back, all times equal, all going down, and a
// run of equal times with another time where the halving search meets it.
TEST(FileDecoder, NearestCycleOfTimesOutOfOrderIsACycleAroundTheTime)
{
    TempDir dir;
    std::string const path = dir.file("disorder.dxr");
    std::vector<long long> const few{100, 200, 300, 250, 500};
    ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, few));
    struct {
        long long time;
        std::vector<int> allowed;
    } const cases[] = {{400, {4}}, {450, {4}}, {220, {1}}, {280, {2, 3}}, {250, {1, 3}}, {260, {2, 3}},
                       {300, {2, 3}}, {50, {0}}, {100, {0}}, {600, {4}}, {500, {4}}, {150, {0}}};
    for (auto const &c : cases) {
        std::vector<int> allowed;
        for (int i = 0; i < static_cast<int>(few.size()); ++i)
            if (answersOutOfOrder(few, c.time, i))
                allowed.push_back(i);
        ASSERT_EQ(allowed, c.allowed) << "at " << c.time;
    }
    std::vector<long long> targets;
    for (auto const &c : cases)
        targets.push_back(c.time);
    ASSERT_NO_FATAL_FAILURE(expectNearestOutOfOrder(path, few, targets));

    constexpr int count = 3000;
    std::vector<long long> const even = cycleTimes(count, true, 1);
    std::mt19937 rng(17);
    struct Shape {
        const char *what;
        std::vector<long long> times;
    };
    std::vector<Shape> shapes;
    {
        std::vector<long long> t = even;
        for (int k = 0; k < 40; ++k)
            std::swap(t[rng() % count], t[rng() % count]);
        shapes.push_back({"times swapped", t});
    }
    {
        std::vector<long long> t = even;
        t[count / 2] = 1000000000000000LL;
        t[count / 3] = -1000000000000000LL;
        shapes.push_back({"times far out", t});
    }
    {
        std::vector<long long> t = even;
        std::reverse(t.begin() + 1000, t.begin() + 1300);
        shapes.push_back({"a run going back", t});
    }
    shapes.push_back({"all times equal", std::vector<long long>(count, 777)});
    {
        std::vector<long long> t(even.rbegin(), even.rend());
        shapes.push_back({"all times going down", t});
    }
    // A run of equal times with one other time at the cycle the halving
    // search meets first (the middle of the group), above or below the run's:
    // the search for the run's first cycle and the first after it passes it
    // by, so only the look at that cycle finds the disorder.
    for (long long const other : {even[count / 2], even[count / 4]}) {
        std::vector<long long> t = even;
        std::fill(t.begin() + count / 3, t.begin() + 2 * count / 3, even[count / 3]);
        t[(count - 1) / 2] = other;
        shapes.push_back({other > even[count / 3] ? "a time above a run of equal times in its middle"
                                                  : "a time below a run of equal times in its middle",
                          t});
    }
    for (Shape const &shape : shapes) {
        SCOPED_TRACE(shape.what);
        ASSERT_NO_FATAL_FAILURE(writeOneByteCycles(path, shape.times));
        ASSERT_EQ(storedTimes(path), shape.times);
        std::vector<int> cycles;
        for (int i = 0; i < count; i += 7)
            cycles.push_back(i);
        cycles.push_back(count / 3); // the first of the run, if any
        for (int k = 0; k < 200; ++k)
            cycles.push_back(static_cast<int>(rng() % count));
        ASSERT_NO_FATAL_FAILURE(expectNearestOutOfOrder(path, shape.times, timesAround(shape.times, cycles, 3)));
    }
}

// A damaged group directory whose positions go backwards (pairs of cycles
// swapped, a run reversed): the times are read where the positions point,
// each chunk on its own where they do not follow one another, never from
// before the bytes read (an address sanitizer catches that), and look-ups
// answer by the rule for times out of order.
TEST(FileDecoder, NearestCycleWherePositionsGoBackwardsReadsEachChunkWhereItLies)
{
    TempDir dir;
    DamageableGroup group(dir.file("backwards.dxr"));
    ASSERT_NO_FATAL_FAILURE(group.write(100000, 1));
    auto swap = [&](int i, int k) {
        int32_t const a = group.position(i);
        group.setPosition(i, group.position(k));
        group.setPosition(k, a);
    };
    for (int i = 40000; i < 40400; i += 2)
        swap(i, i + 1);
    for (int i = 60000, k = 60099; i < k; ++i, --k)
        swap(i, k);
    group.save();
    std::string const &path = group.path;
    std::vector<long long> const times = storedTimes(path);
    ASSERT_NE(times, group.written);
    std::vector<int> cycles;
    for (int i = 39990; i < 40410; ++i)
        cycles.push_back(i);
    for (int i = 59990; i < 60110; ++i)
        cycles.push_back(i);
    ASSERT_NO_FATAL_FAILURE(expectNearestOutOfOrder(path, times, timesAround(times, cycles, 4)));
}

// A group cut or damaged where its positions point (beyond the end of the
// file, before its start, into the middle of another chunk, at a chunk
// whose head is damaged): those cycles have no time (-1, as a read of the
// chunk head finds), what is kept of them is that, and look-ups answer by
// the rule for times out of order.
TEST(FileDecoder, NearestCycleOfACutOrDamagedGroupKeepsWhatTheChunksGive)
{
    TempDir dir;
    DamageableGroup group(dir.file("damaged.dxr"));
    constexpr int count = 5000;
    ASSERT_NO_FATAL_FAILURE(group.write(count, 2));
    std::vector<uint8_t> &bytes = group.bytes;
    std::vector<long long> const &written = group.written;
    int32_t const size = static_cast<int32_t>(bytes.size());
    for (int i = 4990; i < count - 1; ++i)
        group.setPosition(i, size + 100 * (i - 4989)); // cut: beyond the end
    group.setPosition(4000, size - 8);                 // its head would reach past the end
    group.setPosition(1000, -64);
    group.setPosition(1001, group.position(1001) + 5);         // inside the chunk
    bytes[static_cast<size_t>(group.position(2000))] = 'X';     // not "NORV"
    put32(bytes, static_cast<size_t>(group.position(3000)) + 8, 12); // too short for a time stamp
    group.save();
    std::string const &path = group.path;
    std::vector<long long> const times = storedTimes(path);
    for (int i : {4990, 4998, 4000, 1000, 1001, 2000, 3000})
        ASSERT_EQ(times[static_cast<size_t>(i)], -1) << "cycle " << i;
    std::vector<int> cycles{0, 1, 999, 1000, 1001, 1002, 1999, 2000, 2001, 2999, 3000, 3001, 3999, 4000, 4001};
    for (int i = 4980; i < count; ++i)
        cycles.push_back(i);
    std::vector<long long> targets = timesAround(times, cycles, 5);
    targets.insert(targets.end(), {-1, 0, -2, written[4989] + 20, written.back()});
    ASSERT_NO_FATAL_FAILURE(expectNearestOutOfOrder(path, times, targets));
}

// One decoder reset onto a second file of the same cycle count answers from
// the second file, not from the times it read of the first.
TEST(FileDecoder, NearestCycleAnswersFromTheFileOpenedLast)
{
    TempDir dir;
    std::vector<long long> first, second;
    for (int i = 0; i < 50; ++i) {
        first.push_back(100LL * i);
        second.push_back(1000LL * i + 7);
    }
    ASSERT_NO_FATAL_FAILURE(writeTimedCycles(dir.file("first.dxr"), first));
    ASSERT_NO_FATAL_FAILURE(writeTimedCycles(dir.file("second.dxr"), second));
    FileDecoder d;
    long long ts = 0;
    int index = -1;
    ASSERT_TRUE(d.reset(dir.file("first.dxr").c_str()));
    for (int i = 0; i < 50; ++i) {
        d.getNearestCyclePos(1, 100LL * i, &ts, &index);
        ASSERT_EQ(index, i);
    }
    ASSERT_TRUE(d.reset(dir.file("second.dxr").c_str()));
    ASSERT_EQ(d.getCycleCount(1), 50);
    int position = d.getNearestCyclePos(1, 2500, &ts, &index);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(ts, 2007);
    EXPECT_EQ(position, d.getCyclePos(1, 2));
    d.getNearestCyclePos(1, 49000, &ts, &index);
    EXPECT_EQ(index, 49);
    EXPECT_EQ(ts, 49007);
}

TEST(FileDecoder, FileWithoutDirectoryShowsNothing)
{
    TempDir dir;
    std::string path = dir.file("nodir.dxr");
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, false, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 1, 2, 1)}));
    unsigned char image[2] = {1, 2};
    ASSERT_TRUE(b.writeCycle(1, 0, 0, image));
    ASSERT_TRUE(b.close());
    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    EXPECT_FALSE(d.hasDirectory());
    EXPECT_EQ(d.getGroupInfoCount(), 0);
    EXPECT_EQ(d.getSourceInfoCount(), 0);
    EXPECT_EQ(d.getCycleCount(1), -1);
    char text[1000];
    EXPECT_FALSE(d.decodeSoftwareInfo(text, text));
    int count;
    EXPECT_FALSE(d.getDirTypeCount(&count));
}

TEST(FileDecoder, MissingGroupDirectoriesFallBackToFileOrder)
{
    TempDir dir;
    std::string path = dir.file("nogroupdir.dxr");
    SampleRecords rec;
    FileBuilder b;
    ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", nullptr, nullptr));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 1, 4, 1)}));
    ASSERT_TRUE(rec.addGroup(b, {rec.channel(2, 2, 4, 1)}));
    std::vector<std::vector<unsigned char>> images[2];
    for (int i = 0; i < 30; ++i) {
        int g = i % 3 == 0 ? 1 : 0;
        std::vector<unsigned char> image(g == 0 ? 4 : 8, static_cast<unsigned char>(i / 4));
        ASSERT_TRUE(b.writeCycle(g + 1, i, i, image.data()));
        images[g].push_back(image);
    }
    ASSERT_TRUE(b.close());
    // Rename the group directory type inside the directory chunk: the file
    // then has no group directories.
    std::vector<uint8_t> bytes = readFile(path);
    std::vector<RawChunk> chunks = walkChunks(bytes);
    const RawChunk &directory = chunks[chunks.size() - 2];
    ASSERT_EQ(directory.type, 1);
    size_t at = static_cast<size_t>(directory.position) + 16;
    int typeCount = le32(bytes, at);
    at += 4;
    for (int t = 0; t < typeCount; ++t) {
        int n = le32(bytes, at + 4);
        if (le32(bytes, at) == 0x20004)
            put32(bytes, at, 0x7FFF0);
        at += 8 + 4 * static_cast<size_t>(n);
    }
    writeFile(path, bytes);

    FileDecoder d;
    ASSERT_TRUE(d.reset(path.c_str()));
    EXPECT_EQ(d.getChunkCount(0x20004), 0);
    for (int g = 0; g < 2; ++g) {
        ASSERT_EQ(d.getCycleCount(g + 1), static_cast<int>(images[g].size()));
        std::vector<unsigned char> out(images[g][0].size());
        for (size_t i = 0; i < images[g].size(); ++i) {
            ASSERT_TRUE(d.decodeNextCycle(g + 1, nullptr, nullptr, out.data()));
            EXPECT_EQ(out, images[g][i]);
        }
    }

    // A cycle chunk naming a group that does not exist is left out, not used as an index.
    for (const RawChunk &c : walkChunks(bytes)) {
        if (c.type == 0x30000 || c.type == 0x30001) {
            put32(bytes, static_cast<size_t>(c.position) + 20, 99);
            break;
        }
    }
    writeFile(path, bytes);
    ASSERT_TRUE(d.reset(path.c_str()));
    EXPECT_EQ(d.getCycleCount(1) + d.getCycleCount(2), static_cast<int>(images[0].size() + images[1].size()) - 1);
}

TEST(FileDecoder, RefusesBrokenFrames)
{
    TempDir dir;
    std::string path = dir.file("frame.dxr");
    ASSERT_NO_FATAL_FAILURE(writeFiveCycles(path));
    std::vector<uint8_t> good = readFile(path);
    std::vector<RawChunk> chunks = walkChunks(good);
    FileDecoder d;
    EXPECT_FALSE(d.reset(dir.file("missing.dxr").c_str()));
    EXPECT_FALSE(d.reset(dir.path().c_str()));

    // Cut at every chunk boundary and inside every chunk: never readable.
    for (const RawChunk &c : chunks) {
        for (int extra : {0, 7}) {
            std::vector<uint8_t> cut(good.begin(), good.begin() + c.position + extra);
            writeFile(path, cut);
            EXPECT_FALSE(d.reset(path.c_str())) << "cut at " << c.position + extra;
        }
    }
    struct Damage {
        const char *what;
        size_t at;
        int32_t value;
    } damages[] = {
        {"wrong magic first", 0, 0x58524F4E},
        {"first chunk not a start chunk", 4, 0x10000},
        {"stop chunk count", good.size() - 5, static_cast<int32_t>(chunks.size())},
        {"stop chunk type", good.size() - 21 + 4, 1},
        {"stop chunk size", good.size() - 21 + 8, 4},
    };
    for (const Damage &dm : damages) {
        std::vector<uint8_t> bad = good;
        put32(bad, dm.at, dm.value);
        writeFile(path, bad);
        EXPECT_FALSE(d.reset(path.c_str())) << dm.what;
    }
    // A directory count that does not add up to the stop chunk's count.
    std::vector<uint8_t> bad = good;
    size_t dirAt = static_cast<size_t>(chunks[chunks.size() - 2].position) + 16;
    put32(bad, dirAt + 8, le32(bad, dirAt + 8) - 1); // first type's n, its last position then reads as a type
    writeFile(path, bad);
    EXPECT_FALSE(d.reset(path.c_str()));

    writeFile(path, good);
    EXPECT_TRUE(d.reset(path.c_str()));
    EXPECT_EQ(d.getCycleCount(1), 5);
}

// A channel's shape read from a damaged file could ask the cycle decoder for
// buffers of gigabytes (two images and a mask) in a file of a kilobyte; the file
// is refused before any of that is set aside, and an image the file can hold
// still opens.
TEST(FileDecoder, RefusesAGroupWhoseImageTheFileCannotHold)
{
    TempDir dir;
    std::string path = dir.file("shape.dxr");
    ASSERT_NO_FATAL_FAILURE(writeFiveCycles(path));
    std::vector<uint8_t> const good = readFile(path);
    long long const fileSize = static_cast<long long>(good.size());
    size_t channelEnd = 0;
    for (const RawChunk &c : walkChunks(good))
        if (c.type == 0x20001)
            channelEnd = static_cast<size_t>(c.position) + 16 + static_cast<size_t>(c.size);
    ASSERT_GT(channelEnd, 0u);
    // The record ends with element size, an int, dimX, dimY and 12 bytes more.
    size_t const sizeAt = channelEnd - 21, dimXAt = channelEnd - 16, dimYAt = channelEnd - 14;
    ASSERT_EQ(good[sizeAt], 2);
    ASSERT_EQ(le16(good, dimXAt), 3);
    ASSERT_EQ(le16(good, dimYAt), 1);

    struct Shape {
        const char *what;
        uint8_t elementSize;
        int dimX, dimY;
        bool opens;
    } const shapes[] = {
        {"the image written", 2, 3, 1, true},
        {"an image of 1.8 GB", 2, 30000, 30000, false},
        {"values of no size, a change mask of 112 MB", 0, 30000, 30000, false},
        {"an image as large as a cycle chunk inside the file can hold", 1, static_cast<int>(fileSize - 32), 1, true},
        {"an image one byte larger", 1, static_cast<int>(fileSize - 31), 1, false},
    };
    for (const Shape &shape : shapes) {
        std::vector<uint8_t> bytes = good;
        bytes[sizeAt] = shape.elementSize;
        bytes[dimXAt] = static_cast<uint8_t>(shape.dimX);
        bytes[dimXAt + 1] = static_cast<uint8_t>(shape.dimX >> 8);
        bytes[dimYAt] = static_cast<uint8_t>(shape.dimY);
        bytes[dimYAt + 1] = static_cast<uint8_t>(shape.dimY >> 8);
        writeFile(path, bytes);
        FileDecoder d;
        EXPECT_EQ(d.reset(path.c_str()), shape.opens) << shape.what;
        if (shape.opens) {
            EXPECT_EQ(d.getCycleCount(1), 5) << shape.what;
        }
    }
}

TEST(FileDecoder, RandomDamageIsReadCleanly)
{
    TempDir dir;
    std::string path = dir.file("noise.dxr");
    SampleRecords rec;
    {
        FileBuilder b;
        ASSERT_TRUE(b.open(path.c_str(), 1, 0, true, "sw", "1", "name", "place"));
        ASSERT_TRUE(rec.addGroup(b, {rec.channel(1, 2, 5, 1), rec.channel(2, 1, 3, 1)}));
        SOURCE_INFO s{};
        s.id = 1;
        s.name = rec.text("src");
        s.text1 = rec.text("a");
        s.text2 = rec.text("b");
        ASSERT_TRUE(b.writeSourceInfo(&s));
        ASSERT_TRUE(b.writeGroupProperty(1, 2, 3, "p", 2, "zz"));
        ASSERT_TRUE(b.writeEmbeddedFile("1", "2", "3", 4, 5, 6, 7, 1, "q"));
        unsigned char image[13] = {};
        for (int i = 0; i < 40; ++i) {
            image[i % 13] = static_cast<unsigned char>(i);
            ASSERT_TRUE(b.writeCycle(1, i, 10 * i, image));
        }
        ASSERT_TRUE(b.close());
    }
    std::vector<uint8_t> good = readFile(path);
    std::mt19937 rng(99);
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad = good;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k)
            bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
        writeFile(path, bad);
        FileDecoder d;
        if (!d.reset(path.c_str()))
            continue;
        ++opened;
        char t[1000], u[1000], v[1000], w[1000];
        long long ts;
        d.decodeSoftwareInfo(t, u);
        d.decodeSystemInfo(t, u, v, w);
        d.decodeTimeAndPlaceInfo(&ts, t);
        PROPERTY_INFO p{};
        if (d.getGroupPropertyInfo(0, &p)) {
            std::free(p.name);
            std::free(p.data);
        }
        EMBEDDED_FILE f{};
        if (d.getEmbeddedFile(0, &f)) {
            std::free(f.text1);
            std::free(f.text2);
            std::free(f.text3);
            std::free(f.data);
        }
        int size = d.getCycleSize(1);
        std::vector<unsigned char> out(static_cast<size_t>(size > 0 ? size : 1));
        for (int i = 0; i < d.getCycleCount(1); ++i)
            d.decodeNextCycle(1, nullptr, nullptr, out.data());
        d.getFullyDecodedCycle(1, d.getCycleCount(1) / 2, nullptr, nullptr, out.data());
        int index;
        d.getNearestCyclePos(1, 155, &ts, &index);
    }
    EXPECT_GT(opened, 0);
}
