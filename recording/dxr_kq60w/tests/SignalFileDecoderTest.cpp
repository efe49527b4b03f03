// The read side of signal files: a whole recording written through the flat
// functions and read back equal, door intervals, temperatures, the files that
// are refused, and the limits of the reader.

#include "SignalTestSupport.h"

#include "DxrTestUtil.h"

#include "FileBuilder.h"
#include "FileDecoder.h"
#include "SignalFileDecoder.h"
#include "dxr_kq60w.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace {

class SignalFileDecoderTest : public ::testing::Test {
protected:
    // A described recording; cycles, doors and temperatures are up to the test.
    void *startRecording(RECORDING_METADATA const &m)
    {
        void *h = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "6.0.1", nullptr, "");
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(writeSignalFileMetadata(h, &m), 1);
        return h;
    }

    // A long described recording of E elements, every one changing in every
    // cycle, a door change every 1,000 cycles (the left door open in every
    // second thousand) and the temperatures of two sensors every 5,000
    // (20 + the sensor + the readings before); the file's size.
    long long writeLongRecording(int E, int cycles, long long period)
    {
        auto m = makeMetadata(2, E);
        void *h = startRecording(*m);
        std::vector<short> v(static_cast<size_t>(E));
        for (int c = 0; c < cycles; ++c) {
            if (c % 1000 == 0) {
                EXPECT_EQ(writeDoorStatusChange(h, c + 1, c * period, c % 2000 ? 100 : 0, 0), 1);
            }
            for (int s = 1; s <= 2 && c % 5000 == 0; ++s)
                EXPECT_EQ(writeTemperatureValue(h, s, c + 1, c * period, static_cast<signed char>(20 + s + c / 5000)), 1);
            for (int j = 0; j < E; ++j)
                v[static_cast<size_t>(j)] = static_cast<short>((c * (j + 3)) % 4096);
            EXPECT_EQ(writeElementCycleValues(h, c + 1, c * period, v.data()), 1);
        }
        EXPECT_EQ(closeSignalFileBuilder(h), 1);
        return static_cast<long long>(std::filesystem::file_size(fileName));
    }

    ScratchDir dir;
    std::string fileName = dir.file("rec.dxr");
};

struct DoorChange {
    int number;
    long long time;
    unsigned char left;
    unsigned char right;
};

TEST_F(SignalFileDecoderTest, RecordingWrittenThroughTheFlatFunctionsReadsBackEqual)
{
    int const S = 2;
    int const E = 20; // 10 elements on each sensor
    int const cycles = 400;
    long long const period = 20000;
    auto m = makeMetadata(S, E);

    void *h = startRecording(*m);
    std::string config = "[Section]\r\nKey=1\r\n";
    ASSERT_EQ(writeDebugMessage(h, 0, 0, "Config", static_cast<short>(config.size()), config.data()), 1);
    std::vector<DoorChange> doors = {{1, 0, 0, 0}, {50, 49 * period, 100, 0}, {120, 119 * period, 100, 100},
                                     {300, 299 * period, 0, 0}};
    for (auto const &d : doors)
        ASSERT_EQ(writeDoorStatusChange(h, d.number, d.time, d.left, d.right), 1);
    std::array<std::vector<signed char>, S> temperatures = {{{21, 22, 22, -5}, {30, 31}}};
    for (int s = 0; s < S; ++s)
        for (size_t k = 0; k < temperatures[s].size(); ++k)
            ASSERT_EQ(writeTemperatureValue(h, s + 1, static_cast<int>(k * 100 + 1), k * 100 * period,
                                            temperatures[s][k]),
                      1);
    std::vector<std::vector<short>> images;
    for (int c = 0; c < cycles; ++c) {
        std::vector<short> v(E);
        for (int j = 0; j < E; ++j)
            // Mostly steady values with a few changing: full and delta cycles both occur.
            v[j] = static_cast<short>(j % 4 == 0 ? (c * 37 + j) % 4096 : (c / 50) * 10 + j);
        images.push_back(v);
        ASSERT_EQ(writeElementCycleValues(h, c + 1, c * period, v.data()), 1);
    }
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    RECORDING_METADATA back;
    int cycleCount = -1;
    ASSERT_EQ(readSignalFileMetadata(d, &back, &cycleCount), 1);
    EXPECT_EQ(cycleCount, cycles) << "element cycles only";
    EXPECT_EQ(std::memcmp(&back, m.get(), sizeof back), 0) << "the description reads back byte for byte";
    EXPECT_STREQ(back.sensorNames[1], "T\xFCr sensor 2");
    EXPECT_STREQ(back.sensorProductNames[0], "RNGE7 \xB0" "0");

    EXPECT_EQ(getDoorStatusChangeCount(d), 4);
    for (int s = 0; s < S; ++s) {
        ASSERT_EQ(getTemperatureCount(d, s + 1), static_cast<int>(temperatures[s].size()));
        for (size_t k = 0; k < temperatures[s].size(); ++k) {
            int number = 0;
            long long time = -1;
            signed char value = 0;
            ASSERT_EQ(getTemperature(d, s + 1, static_cast<int>(k + 1), &number, &time, &value), 1);
            EXPECT_EQ(number, static_cast<int>(k * 100 + 1));
            EXPECT_EQ(time, static_cast<long long>(k * 100) * period);
            EXPECT_EQ(value, temperatures[s][k]);
        }
    }

    std::vector<short> v(E);
    for (int c = 0; c < cycles; ++c) {
        int number = 0;
        long long time = 0;
        unsigned char left = 77, right = 77;
        ASSERT_EQ(readNextCycle(d, v.data(), &number, &time, &left, &right), 1) << "cycle " << c;
        EXPECT_EQ(number, c + 1);
        EXPECT_EQ(time, c * period);
        ASSERT_EQ(v, images[c]) << "cycle " << c;
        // The door state is the last change at or before the cycle's time.
        DoorChange const *last = nullptr;
        for (auto const &dc : doors)
            if (dc.time <= time)
                last = &dc;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(left, last->left) << "cycle " << c;
        EXPECT_EQ(right, last->right) << "cycle " << c;
    }
    int number = 0;
    long long time = 0;
    unsigned char left = 77, right = 77;
    EXPECT_EQ(readNextCycle(d, v.data(), &number, &time, &left, &right), 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);

    auto *decoder = static_cast<SignalFileDecoder *>(d);
    char text[DXR_TEXT_BUFFER_SIZE];
    long long code64 = 0;
    int code = -1;
    short n = 0;
    char data[32767];
    ASSERT_TRUE(decoder->decodeDebugMessage(0, &code64, &code, text, &n, data));
    EXPECT_STREQ(text, "Config");
    EXPECT_EQ(std::string(data, n), config);
    EXPECT_EQ(closeSignalFileDecoder(d), 1);

    // Both codings of a cycle were exercised on the way.
    FileDecoder plain;
    ASSERT_TRUE(plain.reset(fileName.c_str()));
    EXPECT_GT(plain.getChunkCount(CHUNK_TYPE_FULL_CYCLE), 0);
    EXPECT_GT(plain.getChunkCount(CHUNK_TYPE_DELTA_CYCLE), 0);
}

TEST_F(SignalFileDecoderTest, RecordingClosedBeforeItsDescriptionHoldsNothing)
{
    void *h = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "6", nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);
    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    RECORDING_METADATA back;
    int cycles = -5;
    ASSERT_EQ(readSignalFileMetadata(d, &back, &cycles), 1);
    EXPECT_EQ(cycles, 0);
    EXPECT_EQ(back.sensorCount, 0);
    EXPECT_EQ(back.elementCount, 0);
    EXPECT_EQ(getDoorStatusChangeCount(d), 0);
    EXPECT_EQ(getTemperatureCount(d, 1), 0);
    short value = 0;
    int number = 0;
    long long time = 0;
    unsigned char left = 1, right = 1;
    EXPECT_EQ(readNextCycle(d, &value, &number, &time, &left, &right), 0);
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

TEST_F(SignalFileDecoderTest, DoorIntervalsFollowTheCycleTime)
{
    auto m = makeMetadata(1, 1);
    void *h = startRecording(*m);
    ASSERT_EQ(writeDoorStatusChange(h, 1, 100, 100, 100), 1);
    ASSERT_EQ(writeDoorStatusChange(h, 2, 500, 0, 0), 1);
    long long const times[] = {50, 100, 499, 500, 100000};
    short value = 1;
    for (long long t : times)
        ASSERT_EQ(writeElementCycleValues(h, static_cast<int>(t), t, &value), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    auto *decoder = static_cast<SignalFileDecoder *>(d);
    ASSERT_EQ(decoder->doorIntervals->getEntryCount(), 2);
    DOOR_INTERVAL const *first = decoder->doorIntervals->getEntry(0);
    DOOR_INTERVAL const *second = decoder->doorIntervals->getEntry(1);
    EXPECT_EQ(first->fromTime, 100);
    EXPECT_EQ(first->toTime, 499);
    EXPECT_EQ(first->leftState, 100);
    EXPECT_EQ(second->fromTime, 500);
    EXPECT_EQ(second->toTime, LLONG_MAX);
    EXPECT_EQ(second->rightState, 0);

    unsigned char const expected[] = {0, 100, 100, 0, 0};
    for (unsigned char e : expected) {
        int number = 0;
        long long time = 0;
        unsigned char left = 9, right = 9;
        ASSERT_EQ(readNextCycle(d, &value, &number, &time, &left, &right), 1);
        EXPECT_EQ(left, e) << "time " << time;
        EXPECT_EQ(right, e) << "time " << time;
    }
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

// Opening a long recording reads its directories and the door and
// temperature chunks, which lie spread over the whole file, each on its own:
// well under half the file. (Each of those chunks used to bring the 64 KB
// after it along, and opening read the file almost twice.) Reading every
// cycle afterwards reads the rest once.
TEST_F(SignalFileDecoderTest, OpeningALongRecordingReadsLittleOfIt)
{
    if (dxrtest::bytesReadSoFar() < 0)
        GTEST_SKIP() << "the system keeps no count of the bytes a process reads";
    int const E = 8;
    int const cycles = 60000;
    long long const period = 20000;
    long long const fileSize = writeLongRecording(E, cycles, period);
    ASSERT_FALSE(HasFailure());
    std::vector<short> v(E);

    long long const start = dxrtest::bytesReadSoFar();
    void *d = openSignalFileDecoder(fileName.c_str());
    long long const opening = dxrtest::bytesReadSoFar() - start;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(getDoorStatusChangeCount(d), cycles / 1000);
    EXPECT_EQ(getTemperatureCount(d, 2), cycles / 5000);
    EXPECT_LT(opening, fileSize / 2) << "of a file of " << fileSize << " bytes";

    int number = 0;
    long long time = 0;
    unsigned char left = 0, right = 0;
    int read = 0;
    while (readNextCycle(d, v.data(), &number, &time, &left, &right) == 1) {
        ASSERT_EQ(time, read * period);
        ASSERT_EQ(left, read % 2000 < 1000 ? 0 : 100) << "cycle " << read;
        ++read;
    }
    EXPECT_EQ(read, cycles);
    long long const all = dxrtest::bytesReadSoFar() - start;
    EXPECT_LT(all, fileSize * 3 / 2) << "of a file of " << fileSize << " bytes";
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

// A long recording that is not in memory (dropped from the page cache, as
// after a restart), opened and asked for its first nearest cycle: the disk is
// asked for what the opening reads (the directories' heads, the door and
// temperature chunks spread over the whole file) and the look-up's few
// probes, a fifth of the file at most (the opening's reads of a few kilobytes
// each, and the kernel's read-ahead around them, fetched all of it). What
// the opening read is read right.
TEST_F(SignalFileDecoderTest, OpeningARecordingNotInMemoryFetchesLittleOfIt)
{
    if (dxrtest::diskBytesReadSoFar() < 0)
        GTEST_SKIP() << "the system keeps no count of the bytes a process has read from the disk";
    int const E = 16;
    int const cycles = 200000;
    long long const period = 20000;
    long long const fileSize = writeLongRecording(E, cycles, period);
    ASSERT_FALSE(HasFailure());
    std::vector<short> v(E);
    if (!dxrtest::dropFromPageCache(fileName))
        GTEST_SKIP() << "the page cache keeps " << fileName;

    long long const start = dxrtest::diskBytesReadSoFar();
    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    long long stamp = 0;
    int index = -1;
    long long const when = 123457LL * period + period / 3;
    auto *decoder = static_cast<SignalFileDecoder *>(d);
    EXPECT_EQ(decoder->getNearestCyclePos(2, when, &stamp, &index), decoder->getCyclePos(2, 123457));
    long long const fetched = dxrtest::diskBytesReadSoFar() - start;
    EXPECT_EQ(index, 123457);
    EXPECT_EQ(stamp, 123457LL * period);
    EXPECT_LE(fetched, fileSize / 5) << "bytes fetched from the disk of a file of " << fileSize;

    EXPECT_EQ(getDoorStatusChangeCount(d), cycles / 1000);
    for (int s = 1; s <= 2; ++s) {
        ASSERT_EQ(getTemperatureCount(d, s), cycles / 5000);
        for (int k = 1; k <= cycles / 5000; ++k) {
            int number = 0;
            long long time = 0;
            signed char temperature = 0;
            ASSERT_EQ(getTemperature(d, s, k, &number, &time, &temperature), 1);
            EXPECT_EQ(time, (k - 1) * 5000LL * period);
            EXPECT_EQ(temperature, 20 + s + k - 1);
        }
    }
    int number = 0;
    long long time = 0;
    unsigned char left = 0, right = 0;
    for (int c = 0; c < cycles; ++c) {
        ASSERT_EQ(readNextCycle(d, v.data(), &number, &time, &left, &right), 1);
        ASSERT_EQ(left, c % 2000 < 1000 ? 0 : 100) << "cycle " << c;
    }
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

// The door states of each cycle against the intervals built by hand from the
// change records: the first interval that holds the cycle's time. Cycle times
// jump forward over many intervals, step back, and repeat; one table has its
// changes in time order, with two at the same time, the other out of order.
TEST_F(SignalFileDecoderTest, DoorStatesAreThoseOfTheFirstIntervalHoldingTheTime)
{
    struct Interval {
        long long from, to;
        unsigned char left, right;
    };
    struct Case {
        char const *what;
        std::vector<DoorChange> changes;
    };
    std::vector<DoorChange> ordered;
    for (int k = 0; k < 40; ++k)
        ordered.push_back({k + 1, 1000LL + 100 * k + (k == 7 ? -100 : 0), static_cast<unsigned char>(k * 3),
                           static_cast<unsigned char>(k * 3 + 1)});
    Case const cases[] = {
        {"in time order", ordered},
        {"out of order", {{1, 3000, 10, 11}, {2, 1500, 20, 21}, {3, 2000, 30, 31}, {4, 1000, 40, 41}}},
    };
    std::vector<long long> times = {0, 999, 1000, 1001, 1099, 1100, 1650, 1600, 1599, 4899, 4900, 4901, 1200,
                                    1200, 5000, 1000000, 999, 2999, 3000, 3001, 1499, 1500, 2000, 2500};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Interval> intervals;
        long long previous = 0;
        unsigned char left = 0, right = 0;
        for (size_t k = 0; k < c.changes.size(); ++k) {
            if (k > 0)
                intervals.push_back({previous, c.changes[k].time - 1, left, right});
            previous = c.changes[k].time;
            left = c.changes[k].left;
            right = c.changes[k].right;
        }
        intervals.push_back({previous, LLONG_MAX, left, right});

        auto m = makeMetadata(1, 1);
        void *h = startRecording(*m);
        for (DoorChange const &d : c.changes)
            ASSERT_EQ(writeDoorStatusChange(h, d.number, d.time, d.left, d.right), 1);
        short value = 1;
        for (size_t i = 0; i < times.size(); ++i)
            ASSERT_EQ(writeElementCycleValues(h, static_cast<int>(i), times[i], &value), 1);
        ASSERT_EQ(closeSignalFileBuilder(h), 1);

        void *d = openSignalFileDecoder(fileName.c_str());
        ASSERT_NE(d, nullptr);
        for (long long t : times) {
            unsigned char wantLeft = 0, wantRight = 0;
            for (Interval const &i : intervals) {
                if (i.from <= t && t <= i.to) {
                    wantLeft = i.left;
                    wantRight = i.right;
                    break;
                }
            }
            int number = 0;
            long long time = 0;
            unsigned char gotLeft = 99, gotRight = 99;
            ASSERT_EQ(readNextCycle(d, &value, &number, &time, &gotLeft, &gotRight), 1);
            ASSERT_EQ(time, t);
            EXPECT_EQ(gotLeft, wantLeft) << "time " << t;
            EXPECT_EQ(gotRight, wantRight) << "time " << t;
        }
        EXPECT_EQ(closeSignalFileDecoder(d), 1);
    }
}

TEST_F(SignalFileDecoderTest, WithoutDoorChangesOneClosedIntervalCoversAllTime)
{
    auto m = makeMetadata(2, 2);
    void *h = startRecording(*m);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);
    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    auto *decoder = static_cast<SignalFileDecoder *>(d);
    EXPECT_EQ(getDoorStatusChangeCount(d), 0);
    ASSERT_EQ(decoder->doorIntervals->getEntryCount(), 1);
    EXPECT_EQ(decoder->doorIntervals->getEntry(0)->fromTime, 0);
    EXPECT_EQ(decoder->doorIntervals->getEntry(0)->toTime, LLONG_MAX);
    EXPECT_EQ(decoder->temperatureListCount, 2);
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

TEST_F(SignalFileDecoderTest, TemperatureQueriesOutOfRange)
{
    auto m = makeMetadata(2, 2);
    void *h = startRecording(*m);
    ASSERT_EQ(writeTemperatureValue(h, 1, 1, 10, 20), 1);
    ASSERT_EQ(writeTemperatureValue(h, 1, 2, 20, 21), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    auto *decoder = static_cast<SignalFileDecoder *>(d);
    EXPECT_EQ(decoder->temperatureListCount, 2);
    EXPECT_EQ(getTemperatureCount(d, 1), 2);
    EXPECT_EQ(getTemperatureCount(d, 2), 0);
    EXPECT_EQ(getTemperatureCount(d, 3), 0);
    EXPECT_EQ(getTemperatureCount(d, 0), 0);
    int number = 0;
    long long time = 0;
    signed char value = 0;
    struct {
        int sensor;
        int event;
        int result;
    } const cases[] = {{1, 0, 0}, {1, 1, 1}, {1, 2, 1}, {1, 3, 0}, {0, 1, 0}, {3, 1, 0}, {2, 1, 0}};
    for (auto const &c : cases)
        EXPECT_EQ(getTemperature(d, c.sensor, c.event, &number, &time, &value), c.result)
            << "sensor " << c.sensor << " event " << c.event;
    EXPECT_EQ(getTemperature(d, 1, 1, nullptr, &time, &value), 0);
    // Open has read the temperatures already: reading them again finds no cycle.
    EXPECT_FALSE(decoder->readTemperatureEvents(1));
    EXPECT_EQ(getTemperatureCount(d, 1), 2);
    EXPECT_TRUE(decoder->readTemperatureEvents(2)) << "a sensor without readings has nothing to read";
    EXPECT_FALSE(decoder->readTemperatureEvents(3));
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

// A file whose second and third element channels carry the kinds of a door contact and of a
// temperature (the library's writer refuses such a description; another writer, or damage,
// can make one): the reader takes them for what their kinds say.
TEST_F(SignalFileDecoderTest, ReadingRulesOfTheDescription)
{
    auto m = makeMetadata(1, 4);
    setText(m->identifier, "FX");
    m->doorRangeRising = 0;
    void *h = startRecording(*m);
    short values[4] = {11, 22, 33, 44};
    ASSERT_EQ(writeElementCycleValues(h, 1, 0, values), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);
    {
        // The kinds into the channels of elements 2 and 3 (channels 4 and 5): param4, after
        // the id, param1, the name and param2, param3.
        std::vector<int> channels;
        {
            FileDecoder plain;
            ASSERT_TRUE(plain.reset(fileName.c_str()));
            channels.resize(static_cast<size_t>(plain.getChannelInfoCount()));
            ASSERT_TRUE(plain.getDirEntries(0x20001, channels.data()));
        }
        std::vector<char> bytes = readAll(fileName);
        for (auto const &[channel, kind] : {std::pair{3, 6}, std::pair{4, 12}}) {
            size_t const payload = static_cast<size_t>(channels[static_cast<size_t>(channel)]) + 16;
            size_t const nameLength = static_cast<unsigned char>(bytes[payload + 8]) | static_cast<unsigned char>(bytes[payload + 9]) << 8;
            size_t const param4 = payload + 8 + 2 + 2 * nameLength + 4 + 2;
            bytes[param4] = static_cast<char>(kind);
            bytes[param4 + 1] = 0;
        }
        writeAll(fileName, bytes);
    }

    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    RECORDING_METADATA back;
    int cycles = 0;
    ASSERT_EQ(readSignalFileMetadata(d, &back, &cycles), 1);
    EXPECT_STREQ(back.identifier, "F") << "the identifier is the element group name's first character";
    // The element written with the door kind also sets the door range: its
    // range 0..4095 rises.
    EXPECT_EQ(back.doorRangeRising, 1);
    ASSERT_EQ(back.elementCount, 2);
    EXPECT_STREQ(back.elementNames[0], "E1");
    EXPECT_STREQ(back.elementNames[1], "E4");
    // The stored image still holds four values; only the two listed elements
    // reach the caller, whose array is sized by the description.
    std::vector<short> v(back.elementCount);
    int number = 0;
    long long time = 0;
    unsigned char left = 0, right = 0;
    ASSERT_EQ(readNextCycle(d, v.data(), &number, &time, &left, &right), 1);
    EXPECT_EQ(v[0], 11);
    EXPECT_EQ(v[1], 22);
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

TEST_F(SignalFileDecoderTest, FallingDoorRangeReadsBackAsFalling)
{
    auto m = makeMetadata(1, 1);
    m->doorRangeRising = 0;
    void *h = startRecording(*m);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);
    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    RECORDING_METADATA back;
    int cycles = 0;
    ASSERT_EQ(readSignalFileMetadata(d, &back, &cycles), 1);
    EXPECT_EQ(back.doorRangeRising, 0);
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

TEST_F(SignalFileDecoderTest, FilesThatAreNoSignalFilesAreRefused)
{
    struct {
        char const *content;
        bool accepted;
    } const cases[] = {{"Q60Desk Signal File", true},
                       {"Q60Desk Signal File ", false},
                       {"Q60Desk Signal Files", false},
                       {"q60desk signal file", false},
                       {"Other Program Data", false},
                       {nullptr, false}};
    for (auto const &c : cases) {
        FileBuilder fb;
        ASSERT_TRUE(fb.open(fileName.c_str(), 1, 0, true, "Other", "1", nullptr, nullptr));
        if (c.content) {
            ASSERT_TRUE(fb.writeContentInfo(c.content));
        }
        ASSERT_TRUE(fb.close());
        void *d = openSignalFileDecoder(fileName.c_str());
        EXPECT_EQ(d != nullptr, c.accepted) << (c.content ? c.content : "(no content info)");
        if (d) {
            EXPECT_EQ(closeSignalFileDecoder(d), 1);
        }
    }
    EXPECT_EQ(openSignalFileDecoder(dir.file("absent.dxr").c_str()), nullptr);
    EXPECT_EQ(openSignalFileDecoder(nullptr), nullptr);
}

namespace {

// Moves the last door change of a recording to the very end of the file:
// its head becomes the last 12 bytes of the directory (which lists a type
// of its own for them, three positions that no chunk has, counted by the
// stop chunk), followed by the stop chunk, which is its payload. With
// slack 0 the door change needs one byte more than is left of the file;
// with slack 1 the head begins a byte earlier and its payload ends with the
// file.
std::vector<uint8_t> withLastDoorChangeAtTheEnd(std::vector<uint8_t> const &bytes, int slack)
{
    using namespace dxrtest;
    std::vector<RawChunk> const chunks = walkChunks(bytes);
    RawChunk const &directory = chunks[chunks.size() - 2];
    RawChunk const &stop = chunks.back();
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + directory.position);
    // The directory: one type more, its three values the door change's head.
    std::vector<uint8_t> payload(bytes.begin() + directory.position + 16,
                                 bytes.begin() + directory.position + 16 + directory.size);
    put32(payload, 0, le32(payload, 0) + 1);
    for (int32_t v : {0x7F000, 3})
        for (int b = 0; b < 4; ++b)
            payload.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
    payload.insert(payload.end(), {'N', 'O', 'R', 'V', 0x00, 0x00, 0x03, 0x00, 18, 0, 0, 0});
    payload.insert(payload.end(), static_cast<size_t>(slack), 0);
    std::vector<uint8_t> head(bytes.begin() + directory.position, bytes.begin() + directory.position + 16);
    put32(head, 8, static_cast<int32_t>(payload.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), payload.begin(), payload.end());
    int const doorChange = static_cast<int>(out.size()) - 12 - slack;
    // The stop chunk: three chunks more, its backlink to the directory.
    std::vector<uint8_t> tail(bytes.begin() + stop.position, bytes.end());
    put32(tail, 12, static_cast<int32_t>(16 + payload.size()));
    put32(tail, 16, le32(tail, 16) + 3);
    out.insert(out.end(), tail.begin(), tail.end());
    // The door group's directory: its last position, the new head.
    for (RawChunk const &c : chunks)
        if (c.type == 0x20004 && le32(bytes, static_cast<size_t>(c.position) + 16) == 1) {
            int const n = le32(bytes, static_cast<size_t>(c.position) + 20);
            put32(out, static_cast<size_t>(c.position) + 24 + 4 * static_cast<size_t>(n - 1), doorChange);
        }
    return out;
}

} // namespace

// The last door change of a recording cut by the end of the file (a head in
// the directory's last bytes, a payload one byte longer than what follows):
// the opening, which holds the door changes' chunks in memory with a piece
// of the file around each, refuses the recording instead of decoding that
// door change from bytes past its piece. The same door change a byte earlier,
// whole in the file, is decoded (from the stop chunk's bytes).
TEST_F(SignalFileDecoderTest, DoorChangeCutByTheEndOfTheFileIsRefused)
{
    writeLongRecording(2, 3000, 20000);
    ASSERT_FALSE(HasFailure());
    std::vector<uint8_t> const bytes = dxrtest::readFile(fileName);
    {
        FileDecoder plain;
        ASSERT_TRUE(plain.reset(fileName.c_str()));
        ASSERT_EQ(plain.getCycleCount(1), 3);
        ASSERT_EQ(plain.getCycleSize(1), 2);
    }
    for (int const slack : {1, 0}) {
        SCOPED_TRACE(slack ? "whole in the file" : "cut by the end of the file");
        dxrtest::writeFile(fileName, withLastDoorChangeAtTheEnd(bytes, slack));
        FileDecoder plain;
        ASSERT_TRUE(plain.reset(fileName.c_str())) << "the recording's frame and directory";
        EXPECT_EQ(plain.getChunkCount(0x7F000), 3);
        void *d = openSignalFileDecoder(fileName.c_str());
        EXPECT_EQ(d != nullptr, slack == 1);
        if (d) {
            EXPECT_EQ(getDoorStatusChangeCount(d), 3);
            EXPECT_EQ(closeSignalFileDecoder(d), 1);
        }
    }
}

TEST_F(SignalFileDecoderTest, UnclosedRecordingIsRefusedAndReleasedAtOnce)
{
    auto m = makeMetadata(2, 3);
    void *h = startRecording(*m);
    short values[3] = {1, 2, 3};
    for (int c = 1; c <= 10; ++c)
        ASSERT_EQ(writeElementCycleValues(h, c, c, values), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);
    // Cut the file as a recording that was never closed would end.
    std::vector<char> bytes = readAll(fileName);
    ASSERT_GT(bytes.size(), 200u);
    bytes.resize(bytes.size() - 150);
    writeAll(fileName, bytes);

    EXPECT_EQ(openSignalFileDecoder(fileName.c_str()), nullptr);
    // Nothing holds the file: a new recording can replace it right away.
    void *again = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "6", nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(closeSignalFileBuilder(again), 1);
    void *d = openSignalFileDecoder(fileName.c_str());
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

TEST_F(SignalFileDecoderTest, ReaderLimits)
{
    // Eight sensors and 100 elements are read; a file that describes one more sensor (an
    // eleventh source) or a group of 101 channels is refused. The library's own writer
    // describes no such recording, so the surplus goes in through the plain file builder,
    // as another program's writer would put it there.
    struct {
        int sensors;
        int elements;
        bool extraSource;
        int extraGroupEntries;
        bool accepted;
    } const cases[] = {{8, 100, false, 0, true}, {8, 9, true, 0, false}, {2, 100, false, 101, false}};
    char sensorName[] = "Surplus sensor";
    char groupName[] = "Surplus group";
    char empty[] = "";
    for (auto const &c : cases) {
        SCOPED_TRACE(std::to_string(c.sensors) + " sensors, " + std::to_string(c.elements) + " elements");
        auto m = makeMetadata(c.sensors, c.elements);
        void *h = startRecording(*m);
        auto *fb = static_cast<FileBuilder *>(h);
        if (c.extraSource) {
            SOURCE_INFO s{};
            s.id = fb->getSourceCount() + 1;
            s.name = sensorName;
            s.param2 = 1;
            s.param3 = 1; // a sensor
            s.text1 = empty;
            s.text2 = empty;
            ASSERT_TRUE(fb->writeSourceInfo(&s));
        }
        std::vector<GROUP_ENTRY> entries(static_cast<size_t>(c.extraGroupEntries), GROUP_ENTRY{3, 0, 0});
        if (!entries.empty()) {
            GROUP_INFO g{};
            g.id = fb->getGroupCount() + 1;
            g.name = groupName;
            g.channelCount = c.extraGroupEntries;
            g.channels = entries.data();
            ASSERT_TRUE(fb->writeGroupInfo(&g));
        }
        ASSERT_EQ(closeSignalFileBuilder(h), 1);
        void *d = openSignalFileDecoder(fileName.c_str());
        EXPECT_EQ(d != nullptr, c.accepted);
        if (d) {
            RECORDING_METADATA back;
            int cycles = 0;
            ASSERT_EQ(readSignalFileMetadata(d, &back, &cycles), 1);
            EXPECT_EQ(std::memcmp(&back, m.get(), sizeof back), 0);
            EXPECT_EQ(closeSignalFileDecoder(d), 1);
        }
    }
}

TEST_F(SignalFileDecoderTest, EventChunksReadBack)
{
    void *h = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "6", nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    GPS_DATA gps{-1, 2, 3, 4.25, -5.5, 6.5f, 7.5f, 8.5f, -9};
    ASSERT_EQ(writeGpsData(h, &gps), 1);
    APC_ENTRY entries[127];
    for (int i = 0; i < 127; ++i)
        entries[i] = APC_ENTRY{static_cast<int16_t>(i), static_cast<int16_t>(-i), static_cast<int8_t>(i),
                               static_cast<int8_t>(-i)};
    APC_RESULT apc{123456789012345LL, -3, 127, entries};
    ASSERT_EQ(writeApcResult(h, &apc), 1);
    char text1[] = "door 1 \xC3\xA4";
    char text2[] = "";
    MANUAL_ENTRY manual[2] = {{1, 2, 3, 4, text1}, {-1, -2, -3, -4, text2}};
    MANUAL_RESULT mr{5, 6, 2, manual};
    ASSERT_EQ(writeManualResult(h, &mr), 1);
    auto m = makeMetadata(1, 1);
    ASSERT_EQ(writeSignalFileMetadata(h, m.get()), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    SignalFileDecoder d;
    ASSERT_TRUE(d.open(fileName.c_str()));
    GPS_DATA g{};
    ASSERT_TRUE(d.decodeGpsData(0, &g));
    EXPECT_EQ(std::memcmp(&g, &gps, sizeof g), 0);
    EXPECT_FALSE(d.decodeGpsData(1, &g));
    EXPECT_FALSE(d.decodeGpsData(-1, &g));
    EXPECT_FALSE(d.decodeGpsData(0, nullptr));

    APC_ENTRY got[127] = {};
    APC_RESULT a{0, 0, 0, got};
    ASSERT_TRUE(d.decodeApcResult(0, &a));
    EXPECT_EQ(a.resultStamp, apc.resultStamp);
    EXPECT_EQ(a.resultNumber, -3);
    ASSERT_EQ(a.entryCount, 127);
    EXPECT_EQ(std::memcmp(got, entries, sizeof got), 0);
    APC_RESULT noRoom{0, 0, 0, nullptr};
    EXPECT_FALSE(d.decodeApcResult(0, &noRoom));

    char buf1[1000], buf2[1000];
    MANUAL_ENTRY me[2] = {{0, 0, 0, 0, buf1}, {0, 0, 0, 0, buf2}};
    MANUAL_RESULT r{0, 0, 0, me};
    ASSERT_TRUE(d.decodeManualResult(0, &r));
    EXPECT_EQ(r.entryCount, 2);
    EXPECT_STREQ(buf1, text1);
    EXPECT_STREQ(buf2, "");
    EXPECT_EQ(me[1].entryValue3, -3);
    EXPECT_FALSE(d.decodeManualResult(1, &r));
}

TEST_F(SignalFileDecoderTest, FlatReadFunctionsRefuseNullPointers)
{
    auto m = makeMetadata(1, 2);
    void *h = startRecording(*m);
    short values[2] = {1, 2};
    ASSERT_EQ(writeElementCycleValues(h, 1, 0, values), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    RECORDING_METADATA back;
    int count = 0;
    int number = 0;
    long long time = 0;
    unsigned char left = 5, right = 5;
    signed char temperature = 0;
    EXPECT_EQ(closeSignalFileDecoder(nullptr), 0);
    EXPECT_EQ(readSignalFileMetadata(nullptr, &back, &count), 0);
    EXPECT_EQ(readNextCycle(nullptr, values, &number, &time, &left, &right), 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(getTemperatureCount(nullptr, 1), 0);
    EXPECT_EQ(getTemperature(nullptr, 1, 1, &number, &time, &temperature), 0);
    EXPECT_EQ(getDoorStatusChangeCount(nullptr), 0);

    void *d = openSignalFileDecoder(fileName.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(readSignalFileMetadata(d, nullptr, &count), 0);
    EXPECT_EQ(readSignalFileMetadata(d, &back, nullptr), 0);
    EXPECT_EQ(readNextCycle(d, nullptr, &number, &time, &left, &right), 0);
    EXPECT_EQ(readNextCycle(d, values, nullptr, &time, &left, &right), 0);
    EXPECT_EQ(readNextCycle(d, values, &number, &time, nullptr, &right), 0);
    // None of the refusals consumed the one cycle.
    EXPECT_EQ(readNextCycle(d, values, &number, &time, &left, &right), 1);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(closeSignalFileDecoder(d), 1);
}

} // namespace
