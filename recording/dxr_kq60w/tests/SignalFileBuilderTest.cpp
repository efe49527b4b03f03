// The write side of signal files: what the description of a recording turns
// into, the order of its chunks, and the writes that must be refused.

#include "SignalTestSupport.h"

#include "FileBuilder.h"
#include "FileDecoder.h"
#include "dxr_kq60w.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Rebuilds the order of the chunks from the directory, which lists positions by type and so
// doesn't show how the types interleave. Each chunk becomes a (position, type) pair, the pairs are
// sorted, and the types alone are returned for comparison with an expected list.
std::vector<int> chunkTypesInFileOrder(FileDecoder &d)
{
    int typeCount = 0;
    EXPECT_TRUE(d.getDirTypeCount(&typeCount));
    std::vector<std::pair<int, int>> all;
    for (int i = 0; i < typeCount; ++i) {
        int type = 0;
        EXPECT_TRUE(d.getDirType(i, &type));
        std::vector<int> positions(d.getChunkCount(type));
        // An empty vector may hand out a null data pointer, so a type without chunks is not asked
        // for its entries.
        if (!positions.empty()) {
            EXPECT_TRUE(d.getDirEntries(type, positions.data()));
        }
        for (int p : positions)
            all.emplace_back(p, type);
    }
    // Pairs compare by their first member, so this sorts by file position; the type would decide
    // only between equal positions.
    std::sort(all.begin(), all.end());
    std::vector<int> types;
    for (auto const &e : all)
        types.push_back(e.second);
    return types;
}

// Returns the payload bytes of the chunk whose head begins at the position. The size is known only
// once the head is read, so the buffer starts at the largest payload allowed and is cut to the
// size in the head afterwards. A failed read is reported but doesn't stop the calling test.
std::vector<char> payloadAt(FileDecoder &d, int position)
{
    CHUNK_HEADER h{};
    std::vector<char> payload(MAX_CHUNK_PAYLOAD);
    EXPECT_TRUE(d.readChunkAtPosition(position, &h, payload.data()));
    payload.resize(h.size);
    return payload;
}

// GoogleTest builds a new fixture for each test, so no test sees another's file. Within one test
// each builder opened through openBuilder gets the same path.
class SignalFileBuilderTest : public ::testing::Test {
protected:
    // Opens a builder on the fixture's file and leaves closing it to the test. The check is an
    // EXPECT because the ASSERT macros return without a value and can't stand in a function that
    // returns a pointer.
    void *openBuilder(char const *place = nullptr)
    {
        void *h = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "6.0.1", nullptr, place);
        EXPECT_NE(h, nullptr);
        return h;
    }

    ScratchDir dir;
    // Must stay below dir: members are initialised in the order of their declaration, and this
    // initialiser already calls dir.
    std::string fileName = dir.file("rec.dxr");
};

// Checks the numbering that the other tests rely on. Sources are 1 for the analyzer, 2 for the
// door and 3 onwards for the sensors; channels are 1 and 2 for the door wings, then the elements,
// then one temperature per sensor; groups are 1 for the door, 2 for the elements and 3 onwards for
// the temperatures. Two sensors and ten elements give 4 sources, 2 + 10 + 2 = 14 channels and 4
// groups.
TEST_F(SignalFileBuilderTest, DescriptionOfTwoSensorsAndTenElements)
{
    auto m = makeMetadata(2, 10);
    m->sensorFlags[0] = 0x00;
    m->sensorFlags[1] = 0x81;
    void *h = openBuilder();
    ASSERT_EQ(writeSignalFileMetadata(h, m.get()), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    FileDecoder d;
    ASSERT_TRUE(d.reset(fileName.c_str()));
    EXPECT_EQ(d.getSourceInfoCount(), 4);
    EXPECT_EQ(d.getChannelInfoCount(), 14);
    EXPECT_EQ(d.getGroupInfoCount(), 4);

    SOURCE_INFO *main = d.getSourceInfo(1);
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->name, "Q60S analyzer");
    // The unary plus yields a temporary value. EXPECT_EQ takes its arguments by reference, and a
    // reference must not be bound to a field of a packed record.
    EXPECT_EQ(+main->param1, 17);
    EXPECT_EQ(+main->param3, 0);
    EXPECT_STREQ(main->text1, "SN 4711");
    EXPECT_STREQ(main->text2, "FW 3.12");
    EXPECT_EQ(+main->dataLength, 0);

    SOURCE_INFO *door = d.getSourceInfo(2);
    ASSERT_NE(door, nullptr);
    EXPECT_STREQ(door->name, "Door Module");
    EXPECT_EQ(+door->param1, 5);
    EXPECT_EQ(+door->param2, 1);
    EXPECT_EQ(+door->param3, 2);
    EXPECT_EQ(+door->param4, 5);
    ASSERT_EQ(+door->dataLength, 1);
    EXPECT_EQ(door->data[0], 0x42);

    // What the two flag bytes set at the top must turn into: 0x00 leaves param5 and param6 at 0,
    // 0x81 gives 180 and 60. The flag byte itself is also stored, as the source's single data
    // byte.
    struct {
        int id;
        int param5;
        int param6;
        unsigned char flags;
    } const sensors[] = {{3, 0, 0, 0x00}, {4, 180, 60, 0x81}};
    for (auto const &s : sensors) {
        SOURCE_INFO *src = d.getSourceInfo(s.id);
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(+src->param1, 1000 + +s.id - 3);
        // Texts are UTF-8 in memory, the record's bytes Windows-1252.
        EXPECT_EQ(std::string(+src->name), "T\xC3\xBCr sensor " + std::to_string(+s.id - 2));
        EXPECT_EQ(+src->param2, 1);
        EXPECT_EQ(+src->param3, 1);
        EXPECT_EQ(+src->param4, 10 + +s.id - 3);
        EXPECT_EQ(+src->param5, +s.param5) << "source " << +s.id;
        EXPECT_EQ(+src->param6, +s.param6);
        EXPECT_EQ(+src->param9, 254);
        ASSERT_EQ(+src->dataLength, 1);
        EXPECT_EQ(src->data[0], s.flags);
    }
    ASSERT_EQ(d.getSourcePropertyCount(), 2);
    for (int k = 0; k < 2; ++k) {
        char name[DXR_TEXT_BUFFER_SIZE];
        unsigned char data[200];
        // The caller supplies the memory for the name and the data: both pointers must be set
        // before the call, which fills the buffers behind them.
        PROPERTY_INFO p{};
        p.name = name;
        p.data = data;
        ASSERT_TRUE(d.getSourcePropertyInfo(k, &p));
        EXPECT_EQ(+p.ownerId, 3 + k);
        EXPECT_EQ(+p.param1, 0);
        EXPECT_EQ(+p.param2, 1);
        EXPECT_STREQ(name, "Short Product Name");
        // Eight bytes: six of plain text, the single byte 0xB0 and the digit. Unlike the sensor
        // names, which come back as UTF-8, this text must not be converted, and no terminator is
        // counted in its length.
        std::string expected = "RNGE7 \xB0" + std::to_string(k); // stored as the record's bytes
        ASSERT_EQ(+p.dataLength, static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), +p.dataLength), expected);
    }

    // Door wings, elements, temperatures.
    for (int id = 1; id <= 2; ++id) {
        CHANNEL_INFO *c = d.getChannelInfo(id);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, id == 1 ? "Door Contact (Left Wing)" : "Door Contact (Right Wing)");
        EXPECT_EQ(+c->param1, id);
        EXPECT_EQ(+c->param2, 2);
        EXPECT_EQ(+c->param3, id);
        EXPECT_EQ(+c->param4, 6);
        EXPECT_EQ(+c->param5, 0);
        EXPECT_EQ(+c->param6, 100);
        EXPECT_EQ(+c->elementSize, 1);
        EXPECT_EQ(+c->param7, -1);
        EXPECT_EQ(+c->param8, 1);
        EXPECT_EQ(+c->param9, 0x800000);
        EXPECT_EQ(+c->param10, 0x8000);
        EXPECT_EQ(+c->param11, 0);
    }
    for (int j = 0; j < 10; ++j) {
        CHANNEL_INFO *c = d.getChannelInfo(3 + j);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(+c->param1, m->elements[j].number);
        EXPECT_EQ(std::string(+c->name), "E" + std::to_string(j + 1));
        // The description counts sensors from 0 while their sources begin at 3, so an element on
        // sensor index 1 must point to source 4.
        EXPECT_EQ(+c->param2, m->elements[j].sensorIndex + 3);
        EXPECT_EQ(+c->param3, m->elements[j].number);
        EXPECT_EQ(+c->param4, static_cast<short>(m->elementKinds[j]));
        EXPECT_EQ(+c->param5, 0);
        EXPECT_EQ(+c->param6, 4095);
        EXPECT_EQ(+c->elementSize, 2);
        EXPECT_EQ(+c->param7, 20000);
        EXPECT_EQ(+c->param8, 0);
        int const colour = m->elementColours[j]; // the record is packed: no reference into it
        EXPECT_EQ(+c->param9, colour);
        EXPECT_EQ(+c->param10, colour);
        EXPECT_EQ(+c->param11, 1);
    }
    for (int i = 0; i < 2; ++i) {
        // The temperature channels follow the last element: 3 + 10 elements = 13 for the first
        // sensor, 14 for the second.
        CHANNEL_INFO *c = d.getChannelInfo(13 + i);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, "Temperature");
        EXPECT_EQ(+c->param2, i + 3);
        EXPECT_EQ(+c->param3, 128);
        EXPECT_EQ(+c->param4, 12);
        EXPECT_EQ(+c->param6, 255);
        EXPECT_EQ(+c->elementSize, 1);
        EXPECT_EQ(+c->param7, 1000000);
        EXPECT_EQ(+c->param10, 0xFFFFFF);
    }

    GROUP_INFO *g1 = d.getGroupInfo(1);
    ASSERT_NE(g1, nullptr);
    EXPECT_STREQ(g1->name, "Door Contact");
    EXPECT_EQ(+g1->param1, 5);
    ASSERT_EQ(+g1->channelCount, 2);
    EXPECT_EQ(+g1->channels[1].channelId, 2);
    EXPECT_EQ(+g1->channels[1].param2, 1);
    GROUP_INFO *g2 = d.getGroupInfo(2);
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(std::string(g2->name), "Front door \xC3\xA9l\xC3\xA9ments");
    EXPECT_EQ(+g2->param1, 2);
    ASSERT_EQ(+g2->channelCount, 10);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(+g2->channels[j].channelId, 3 + j);
        EXPECT_EQ(+g2->channels[j].param2, m->elementGroupValues[j]);
    }
    // The temperature of sensor 2 is group 4 on channel 14.
    GROUP_INFO *g4 = d.getGroupInfo(4);
    ASSERT_NE(g4, nullptr);
    EXPECT_STREQ(g4->name, "Temperature");
    ASSERT_EQ(+g4->channelCount, 1);
    EXPECT_EQ(+g4->channels[0].channelId, 14);
    // A cycle's size is the sum of its channels' element sizes: ten elements of 2 bytes make 20,
    // one temperature makes 1.
    EXPECT_EQ(d.getCycleSize(2), 20);
    EXPECT_EQ(d.getCycleSize(4), 1);
}

TEST_F(SignalFileBuilderTest, DoorRangeDirectionSetsTheDoorChannelRange)
{
    // Both rounds write the same path. The decoder is declared inside the loop body, so it is
    // destroyed before the next round opens a builder on that file.
    for (unsigned char rising : {0, 1}) {
        auto m = makeMetadata(1, 2);
        m->doorRangeRising = rising;
        void *h = openBuilder();
        ASSERT_EQ(writeSignalFileMetadata(h, m.get()), 1);
        ASSERT_EQ(closeSignalFileBuilder(h), 1);
        FileDecoder d;
        ASSERT_TRUE(d.reset(fileName.c_str()));
        for (int id = 1; id <= 2; ++id) {
            EXPECT_EQ(+d.getChannelInfo(id)->param5, rising ? 0 : 100);
            EXPECT_EQ(+d.getChannelInfo(id)->param6, rising ? 100 : 0);
        }
    }
}

// Pins the whole sequence of chunks, so a chunk added, dropped or moved by the writer fails here.
// For two sensors and three elements that is 9 fixed chunks, 4 for the sensors, 7 channels, 4
// groups, 4 group directories, the directory and the stop chunk: 30 in all.
TEST_F(SignalFileBuilderTest, ChunkOrderOfADescribedRecordingWithoutCycles)
{
    int const S = 2;
    int const E = 3;
    auto m = makeMetadata(S, E);
    void *h = openBuilder("Depot 3");
    ASSERT_EQ(writeSignalFileMetadata(h, m.get()), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    std::vector<int> expected = {CHUNK_TYPE_START,        CHUNK_TYPE_COPYRIGHT,   CHUNK_TYPE_SOFTWARE_INFO,
                                 CHUNK_TYPE_USER_INFO,    CHUNK_TYPE_SYSTEM_INFO, CHUNK_TYPE_TIME_AND_PLACE,
                                 CHUNK_TYPE_CONTENT_INFO, CHUNK_TYPE_SOURCE_INFO, CHUNK_TYPE_SOURCE_INFO};
    // Each sensor's property comes directly behind its own source, not after all the sources.
    for (int i = 0; i < S; ++i) {
        expected.push_back(CHUNK_TYPE_SOURCE_INFO);
        expected.push_back(CHUNK_TYPE_SOURCE_PROPERTY);
    }
    expected.insert(expected.end(), 2 + E + S, CHUNK_TYPE_CHANNEL_INFO);
    expected.insert(expected.end(), 2 + S, CHUNK_TYPE_GROUP_INFO);
    // Every group gets a directory of its own at closing, even though no cycle was written to any
    // of them.
    expected.insert(expected.end(), 2 + S, CHUNK_TYPE_GROUP_DIRECTORY);
    expected.push_back(CHUNK_TYPE_DIRECTORY);
    expected.push_back(CHUNK_TYPE_STOP);

    FileDecoder d;
    ASSERT_TRUE(d.reset(fileName.c_str()));
    EXPECT_EQ(chunkTypesInFileOrder(d), expected);
    char content[DXR_TEXT_BUFFER_SIZE];
    ASSERT_TRUE(d.decodeContentInfo(content));
    // The content text is the program name given at opening followed by a fixed ending.
    EXPECT_STREQ(content, "Q60Desk Signal File");
    for (int g = 1; g <= 2 + S; ++g)
        EXPECT_EQ(d.getCycleCount(g), 0);
}

TEST_F(SignalFileBuilderTest, RecordingWithoutSensorsHasOnlyDoorAndElementGroups)
{
    auto m = makeMetadata(0, 4);
    void *h = openBuilder();
    ASSERT_EQ(writeSignalFileMetadata(h, m.get()), 1);
    short values[4] = {1, 2, 3, 4};
    EXPECT_EQ(writeElementCycleValues(h, 1, 0, values), 1);
    // Without sensors the last group is number 2, so there is no temperature group for sensor 1 to
    // write to.
    EXPECT_EQ(writeTemperatureValue(h, 1, 1, 0, 20), 0);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    FileDecoder d;
    ASSERT_TRUE(d.reset(fileName.c_str()));
    EXPECT_EQ(d.getSourceInfoCount(), 2);
    EXPECT_EQ(d.getChannelInfoCount(), 6);
    EXPECT_EQ(d.getGroupInfoCount(), 2);
    EXPECT_EQ(d.getCycleCount(2), 1);
}

TEST_F(SignalFileBuilderTest, WritesOutsideTheDescribedGroupsAreRefused)
{
    auto m = makeMetadata(2, 5);
    void *h = openBuilder();
    short values[5] = {10, 20, 30, 40, 50};
    // Before the description no group exists.
    EXPECT_EQ(writeElementCycleValues(h, 1, 100, values), 0);
    EXPECT_EQ(writeDoorStatusChange(h, 1, 100, 100, 0), 0);
    EXPECT_EQ(writeTemperatureValue(h, 1, 1, 100, 21), 0);

    ASSERT_EQ(writeSignalFileMetadata(h, m.get()), 1);
    EXPECT_EQ(writeSignalFileMetadata(h, m.get()), 0) << "the description is written once";
    // Sensor 0 would name the element group and -1 the door group, whose
    // images are larger than the one temperature byte.
    for (int sensor : {-1, 0, 3, 200})
        EXPECT_EQ(writeTemperatureValue(h, sensor, 1, 100, 21), 0) << "sensor " << sensor;
    // A sensor's temperature group is its number plus 2, so sensor 2 writes to group 4. A negative
    // reading shows that the sign survives the single byte.
    EXPECT_EQ(writeTemperatureValue(h, 2, 1, 100, -7), 1);
    EXPECT_EQ(writeElementCycleValues(h, 1, 100, nullptr), 0);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    FileDecoder d;
    ASSERT_TRUE(d.reset(fileName.c_str()));
    // Exactly one description and one cycle: sensor 2's temperature in group 4.
    EXPECT_EQ(d.getSourceInfoCount(), 4);
    EXPECT_EQ(d.getGroupInfoCount(), 4);
    EXPECT_EQ(d.getCycleCount(1), 0);
    EXPECT_EQ(d.getCycleCount(2), 0);
    EXPECT_EQ(d.getCycleCount(3), 0);
    EXPECT_EQ(d.getCycleCount(4), 1);
    // The writer may store a cycle in full or as a delta, so the two types are counted together.
    // The sum also shows that the refused writes left no stray cycle chunk.
    EXPECT_EQ(d.getChunkCount(CHUNK_TYPE_FULL_CYCLE) + d.getChunkCount(CHUNK_TYPE_DELTA_CYCLE), 1);
    int number = 0;
    long long time = 0;
    unsigned char temperature = 0;
    ASSERT_TRUE(d.getFullyDecodedCycle(4, 0, &number, &time, &temperature));
    // The image is one raw byte: -7 is stored as 0xF9, which reads as 249 until it is cast back to
    // a signed type.
    EXPECT_EQ(static_cast<signed char>(temperature), -7);
}

TEST_F(SignalFileBuilderTest, DescriptionWithMoreSensorsThanSlotsIsRefusedWithoutWriting)
{
    auto m = makeMetadata(2, 2);
    // Only the count is raised; the record still holds two filled sensors. The writer must turn
    // the count down before it uses it as a bound for the sensor arrays.
    m->sensorCount = 33;
    void *h = openBuilder();
    EXPECT_EQ(writeSignalFileMetadata(h, m.get()), 0);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);
    FileDecoder d;
    ASSERT_TRUE(d.reset(fileName.c_str()));
    EXPECT_EQ(d.getSourceInfoCount(), 0);
}

// Whatever the writer takes and closes, its reader opens: a description of more sensors or
// elements than the reader holds (the record has room for 32 and 255) is refused before
// anything of it is written, the cycles after it are refused as well, and the file closes as
// a recording of nothing instead of one that no program can open.
TEST_F(SignalFileBuilderTest, DescriptionsBeyondTheReaderAreRefusedAndTheFileStillOpens)
{
    // The first two rows sit on the reader's limits of 8 sensors and 100 elements. The others pass
    // them: by one sensor, by one element, by both at once, and up to the 32 sensors and 255
    // elements that the record can hold.
    struct {
        int sensors;
        int elements;
        bool accepted;
    } const cases[] = {{8, 100, true}, {0, 100, true}, {9, 9, false},  {32, 8, false},
                       {2, 101, false}, {8, 255, false}, {9, 101, false}};
    for (auto const &c : cases) {
        SCOPED_TRACE(std::to_string(c.sensors) + " sensors, " + std::to_string(c.elements) + " elements");
        auto m = makeMetadata(c.sensors, c.elements);
        void *h = openBuilder();
        EXPECT_EQ(writeSignalFileMetadata(h, m.get()), c.accepted ? 1 : 0);
        std::vector<short> values(static_cast<size_t>(c.elements), 7);
        EXPECT_EQ(writeElementCycleValues(h, 1, 0, values.data()), c.accepted ? 1 : 0);
        EXPECT_EQ(writeDoorStatusChange(h, 1, 0, 100, 100), c.accepted ? 1 : 0);
        ASSERT_EQ(closeSignalFileBuilder(h), 1);

        {
            // The block ends this decoder's life before the signal file decoder opens the same
            // file.
            FileDecoder plain;
            ASSERT_TRUE(plain.reset(fileName.c_str()));
            // With 8 sensors and 100 elements this means 10 sources and 110 channels; a refused
            // description must leave none at all, not a part of them.
            EXPECT_EQ(plain.getSourceInfoCount(), c.accepted ? 2 + c.sensors : 0);
            EXPECT_EQ(plain.getChannelInfoCount(), c.accepted ? 2 + c.elements + c.sensors : 0);
        }

        void *d = openSignalFileDecoder(fileName.c_str());
        ASSERT_NE(d, nullptr);
        RECORDING_METADATA back;
        // Starts at a value that no count can have, so the 0 expected for a refused description
        // must have been set by the call.
        int cycles = -1;
        ASSERT_EQ(readSignalFileMetadata(d, &back, &cycles), 1);
        EXPECT_EQ(back.sensorCount, c.accepted ? c.sensors : 0);
        EXPECT_EQ(back.elementCount, c.accepted ? c.elements : 0);
        // One, although a door change was written as well: only element cycles are counted.
        EXPECT_EQ(cycles, c.accepted ? 1 : 0);
        EXPECT_EQ(closeSignalFileDecoder(d), 1);
    }
}

// An element whose channel would carry the kind of the door contacts (6) or of the
// temperatures (12), in its low 16 bits, is refused with its description before anything of it
// is written: the reader takes such a channel for a door or a temperature and then lost the
// last of ten elements, reading the values of the others under the names of the next ones.
// Any other kind is written, and ten elements read back ten, each value under its own name.
TEST_F(SignalFileBuilderTest, ElementsOfTheDoorOrTemperatureKindAreRefusedWithTheirDescription)
{
    // The kinds are chosen around the cut to 16 bits. 0x10006 keeps 6 and -65524, which is
    // 0xFFFF000C, keeps 12, so both are refused. 0x60000 keeps 0, -6 keeps 0xFFFA and the last one
    // keeps 13, so these are accepted although 6 or 12 shows up in the full number or next to it.
    struct {
        int element;
        int32_t kind;
        bool accepted;
    } const cases[] = {{0, 6, false},       {4, 12, false},     {9, 6, false},          {9, 12, false},
                       {3, 0x10006, false}, {3, -65524, false}, {5, 7, true},           {5, 13, true},
                       {5, -6, true},       {5, 0x60000, true}, {9, 0x7FFF000C + 1, true}};
    constexpr int elements = 10;
    for (auto const &c : cases) {
        SCOPED_TRACE("element " + std::to_string(c.element) + " of kind " + std::to_string(c.kind));
        auto m = makeMetadata(2, elements);
        m->elementKinds[c.element] = c.kind;
        // Slots beyond the elements are not written, whatever they hold.
        m->elementKinds[elements] = 6;
        m->elementKinds[elements + 1] = 12;
        void *h = openBuilder();
        EXPECT_EQ(writeSignalFileMetadata(h, m.get()), c.accepted ? 1 : 0);
        // The values run from 100 to 1000 and are all different, so a value that slips to a
        // neighbouring element is noticed.
        std::array<short, elements> written{};
        for (int j = 0; j < elements; ++j)
            written[static_cast<size_t>(j)] = static_cast<short>(100 * (j + 1));
        EXPECT_EQ(writeElementCycleValues(h, 1, 0, written.data()), c.accepted ? 1 : 0);
        ASSERT_EQ(closeSignalFileBuilder(h), 1);

        {
            FileDecoder plain;
            ASSERT_TRUE(plain.reset(fileName.c_str()));
            EXPECT_EQ(plain.getChannelInfoCount(), c.accepted ? 2 + elements + 2 : 0);
        }
        void *d = openSignalFileDecoder(fileName.c_str());
        ASSERT_NE(d, nullptr);
        RECORDING_METADATA back;
        int cycles = -1;
        ASSERT_EQ(readSignalFileMetadata(d, &back, &cycles), 1);
        ASSERT_EQ(back.elementCount, c.accepted ? elements : 0);
        EXPECT_EQ(cycles, c.accepted ? 1 : 0);
        if (c.accepted) {
            std::array<short, elements> values{};
            int number = 0;
            long long time = 0;
            unsigned char left = 0, right = 0;
            ASSERT_EQ(readNextCycle(d, values.data(), &number, &time, &left, &right), 1);
            for (int j = 0; j < elements; ++j) {
                EXPECT_STREQ(back.elementNames[j], m->elementNames[j]) << "element " << j;
                // The record is packed: its fields are copied, not bound.
                int32_t const kindBack = back.elementKinds[j];
                int32_t const kindWritten = m->elementKinds[j];
                // Only the low 16 bits are stored and they come back with their sign extended:
                // 0x60000 reads back as 0, -6 as -6.
                EXPECT_EQ(kindBack, static_cast<short>(kindWritten & 0xFFFF)) << "element " << j;
                EXPECT_EQ(values[static_cast<size_t>(j)], written[static_cast<size_t>(j)]) << "element " << j;
            }
        }
        EXPECT_EQ(closeSignalFileDecoder(d), 1);
    }
}

TEST_F(SignalFileBuilderTest, KeptRecordsStayReadableAfterTheDescription)
{
    // The builder keeps the records it wrote and hands them out again; their
    // texts must still be there once the description call has returned.
    auto m = makeMetadata(2, 3);
    void *h = openBuilder();
    ASSERT_EQ(writeSignalFileMetadata(h, m.get()), 1);
    // Frees the description before the records are looked at, so any text they merely borrowed
    // from it would now dangle.
    m.reset();
    auto *fb = static_cast<FileBuilder *>(h);
    ASSERT_NE(fb->getSourceInfo(4), nullptr);
    EXPECT_EQ(std::string(fb->getSourceInfo(4)->name), "T\xC3\xBCr sensor 2");
    EXPECT_EQ(fb->getSourceInfo(4)->data[0], 0x81);
    EXPECT_STREQ(fb->getChannelInfo(2)->name, "Door Contact (Right Wing)");
    // The third element of the group: elements begin at channel 3, so index 2 is channel 5.
    EXPECT_EQ(+fb->getGroupInfo(2)->channels[2].channelId, 5);
    EXPECT_EQ(closeSignalFileBuilder(h), 1);
}

TEST_F(SignalFileBuilderTest, BothDebugMessageNamesWriteIdenticalChunks)
{
    void *h = openBuilder();
    // The zero byte in the middle makes sure that the data is taken by its length and not as a
    // string.
    char const data[] = {1, 2, 3, 0, 5};
    ASSERT_EQ(writeDebugMessage(h, 0, 0, "[Config]", 5, data), 1);
    ASSERT_EQ(writeSignalFileDebugMessage(h, 0, 0, "[Config]", 5, data), 1);
    EXPECT_EQ(writeDebugMessage(h, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(writeDebugMessage(h, 0, 0, "x", 3, nullptr), 0);
    EXPECT_EQ(writeSignalFileVerbalComments(h, "checked"), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    FileDecoder d;
    ASSERT_TRUE(d.reset(fileName.c_str()));
    ASSERT_EQ(d.getChunkCount(CHUNK_TYPE_DEBUG_MESSAGE), 2);
    int positions[2];
    ASSERT_TRUE(d.getDirEntries(CHUNK_TYPE_DEBUG_MESSAGE, positions));
    std::vector<char> first = payloadAt(d, positions[0]);
    // An 8-byte and a 4-byte number, the text as a 2-byte length and two bytes for each of its 8
    // characters, then a 2-byte data length and the 5 data bytes: 37 in all.
    EXPECT_EQ(first.size(), 8u + 4u + 2u + 2u * 8u + 2u + 5u);
    EXPECT_EQ(first, payloadAt(d, positions[1]));
    char text[DXR_TEXT_BUFFER_SIZE];
    ASSERT_TRUE(d.decodeVerbalComments(text));
    EXPECT_STREQ(text, "checked");
}

TEST_F(SignalFileBuilderTest, EventChunkPayloads)
{
    void *h = openBuilder();
    // A null entry pointer is accepted here because the count is 0; the same pointer with a count
    // of 2 is refused below.
    APC_RESULT empty{1234567890123LL, 42, 0, nullptr};
    ASSERT_EQ(writeApcResult(h, &empty), 1);
    APC_ENTRY entries[2] = {{1, -2, 3, -4}, {5, 6, 7, 8}};
    APC_RESULT two{7, 8, 2, entries};
    ASSERT_EQ(writeApcResult(h, &two), 1);
    APC_RESULT missing{7, 8, 2, nullptr};
    EXPECT_EQ(writeApcResult(h, &missing), 0);
    char t1[] = "left", t2[] = "";
    // An empty text is a valid entry, while a null text makes the whole result refused.
    MANUAL_ENTRY manual[2] = {{1, 2, 3, 4, t1}, {5, 6, 7, 8, t2}};
    MANUAL_RESULT mr{9, 10, 2, manual};
    ASSERT_EQ(writeManualResult(h, &mr), 1);
    MANUAL_ENTRY noText[1] = {{1, 2, 3, 4, nullptr}};
    MANUAL_RESULT bad{9, 10, 1, noText};
    EXPECT_EQ(writeManualResult(h, &bad), 0);
    GPS_DATA gps{1, 2, 3, 4.5, 5.5, 6.5f, 7.5f, 8.5f, -9};
    ASSERT_EQ(writeGpsData(h, &gps), 1);
    ASSERT_EQ(closeSignalFileBuilder(h), 1);

    FileDecoder d;
    ASSERT_TRUE(d.reset(fileName.c_str()));
    ASSERT_EQ(d.getChunkCount(CHUNK_TYPE_APC_RESULT), 2);
    int apc[2];
    ASSERT_TRUE(d.getDirEntries(CHUNK_TYPE_APC_RESULT, apc));
    EXPECT_EQ(payloadAt(d, apc[0]).size(), 13u);
    // Each entry takes 6 bytes, two 16-bit and two 8-bit values, behind the same 13 bytes that a
    // result without entries has: 25 in all.
    EXPECT_EQ(payloadAt(d, apc[1]).size(), 13u + 2u * 6u);
    ASSERT_EQ(d.getChunkCount(CHUNK_TYPE_MANUAL_RESULT), 1);
    int man = 0;
    ASSERT_TRUE(d.getDirEntries(CHUNK_TYPE_MANUAL_RESULT, &man));
    // Per entry 6 bytes of values, a 2-byte text length and two bytes per character. "left" adds 8
    // bytes and the empty text none, so the payload has 13 + 16 + 8 = 37.
    EXPECT_EQ(payloadAt(d, man).size(), 13u + (6u + 2u + 8u) + (6u + 2u));
    ASSERT_EQ(d.getChunkCount(CHUNK_TYPE_GPS_DATA), 1);
    int gpsPos = 0;
    ASSERT_TRUE(d.getDirEntries(CHUNK_TYPE_GPS_DATA, &gpsPos));
    std::vector<char> gpsPayload = payloadAt(d, gpsPos);
    ASSERT_EQ(gpsPayload.size(), sizeof(GPS_DATA));
    EXPECT_EQ(std::memcmp(gpsPayload.data(), &gps, sizeof gps), 0);
}

TEST_F(SignalFileBuilderTest, OpeningRefusesMissingFolderAndMissingTexts)
{
    std::string inMissing = dir.file("missing/rec.dxr");
    EXPECT_EQ(openSignalFileBuilder(inMissing.c_str(), "Q60Desk", "6", nullptr, nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    EXPECT_EQ(openSignalFileBuilder(nullptr, "Q60Desk", "6", nullptr, nullptr), nullptr);
    EXPECT_EQ(openSignalFileBuilder(fileName.c_str(), nullptr, "6", nullptr, nullptr), nullptr);
    EXPECT_EQ(openSignalFileBuilder(fileName.c_str(), "Q60Desk", nullptr, nullptr, nullptr), nullptr);
    // The refusals must come before the file is created, or a failed opening would leave an empty
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(fileName));
    EXPECT_EQ(openSignalFileBuilderOnExisting(nullptr), nullptr);
}

TEST_F(SignalFileBuilderTest, FailedCloseKeepsTheHandleUsable)
{
    void *h = openBuilder();
    auto *fb = static_cast<FileBuilder *>(h);
    ASSERT_TRUE(fb->close()); // the file is finished behind the library's back
    // Nothing is open any more, so closing reports failure. It must not free the builder in that
    // case, since the caller still holds the handle and uses it below.
    EXPECT_EQ(closeSignalFileBuilder(h), 0);
    // Still a live builder: it can write a new file and then close for good.
    ASSERT_TRUE(fb->open(fileName.c_str(), 1, 0, true, "Q60Desk", "6", nullptr, nullptr));
    EXPECT_EQ(writeSignalFileVerbalComments(h, "again"), 1);
    EXPECT_EQ(closeSignalFileBuilder(h), 1);
}

// A child shares the root's file but counts its own groups. Closing the child leaves the file
// open, and the root is closed last to finish it.
TEST_F(SignalFileBuilderTest, ChildBuilderWritesItsDescriptionIntoTheRootFile)
{
    void *root = openBuilder();
    void *child = openSignalFileBuilderOnExisting(root);
    ASSERT_NE(child, nullptr);
    auto m = makeMetadata(1, 2);
    ASSERT_EQ(writeSignalFileMetadata(child, m.get()), 1);
    short values[2] = {7, 8};
    EXPECT_EQ(writeElementCycleValues(child, 1, 10, values), 1);
    // The root has no description of its own: its group numbers are still 0.
    EXPECT_EQ(writeElementCycleValues(root, 2, 20, values), 0);
    ASSERT_EQ(closeSignalFileBuilder(child), 1);
    // The root keeps the child's records; they outlive the closed child.
    auto *rootBuilder = static_cast<FileBuilder *>(root);
    ASSERT_NE(rootBuilder->getSourceInfo(3), nullptr);
    EXPECT_EQ(std::string(rootBuilder->getSourceInfo(3)->name), "T\xC3\xBCr sensor 1");
    EXPECT_EQ(+rootBuilder->getGroupInfo(2)->channels[1].channelId, 4);
    ASSERT_EQ(closeSignalFileBuilder(root), 1);

    FileDecoder d;
    ASSERT_TRUE(d.reset(fileName.c_str()));
    // One belongs to the root and one came with the child. The three groups are the child's door,
    // elements and single temperature.
    EXPECT_EQ(d.getChunkCount(CHUNK_TYPE_CONTENT_INFO), 2);
    EXPECT_EQ(d.getGroupInfoCount(), 3);
    EXPECT_EQ(d.getCycleCount(2), 1);
}

TEST_F(SignalFileBuilderTest, NullHandlesAndPointersAreRefused)
{
    // The arguments are all valid, so the null handle is the only reason left for the refusals
    // that follow.
    auto m = makeMetadata(1, 1);
    short v[1] = {0};
    GPS_DATA gps{};
    APC_RESULT apc{};
    MANUAL_RESULT manual{};
    EXPECT_EQ(closeSignalFileBuilder(nullptr), 0);
    EXPECT_EQ(writeSignalFileMetadata(nullptr, m.get()), 0);
    EXPECT_EQ(writeElementCycleValues(nullptr, 1, 0, v), 0);
    EXPECT_EQ(writeDoorStatusChange(nullptr, 1, 0, 0, 0), 0);
    EXPECT_EQ(writeTemperatureValue(nullptr, 1, 1, 0, 0), 0);
    EXPECT_EQ(writeGpsData(nullptr, &gps), 0);
    EXPECT_EQ(writeApcResult(nullptr, &apc), 0);
    EXPECT_EQ(writeManualResult(nullptr, &manual), 0);
    EXPECT_EQ(writeSignalFileDebugMessage(nullptr, 0, 0, "", 0, nullptr), 0);
    EXPECT_EQ(writeDebugMessage(nullptr, 0, 0, "", 0, nullptr), 0);
    EXPECT_EQ(writeSignalFileVerbalComments(nullptr, ""), 0);

    void *h = openBuilder();
    EXPECT_EQ(writeSignalFileMetadata(h, nullptr), 0);
    EXPECT_EQ(writeGpsData(h, nullptr), 0);
    EXPECT_EQ(writeApcResult(h, nullptr), 0);
    EXPECT_EQ(writeManualResult(h, nullptr), 0);
    EXPECT_EQ(writeSignalFileVerbalComments(h, nullptr), 0);
    EXPECT_EQ(writeSignalFileMetadata(h, m.get()), 1) << "the refusals left the builder untouched";
    EXPECT_EQ(closeSignalFileBuilder(h), 1);
}

} // namespace
