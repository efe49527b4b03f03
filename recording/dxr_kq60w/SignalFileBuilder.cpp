/*
 * Writes a recording as a signal file on top of the generic FileBuilder. The file is opened first,
 * then described once by writeMetadata, which turns the record into numbered sources, channels and
 * groups; after that, samples go out as cycles addressed by the group ids it stored. metadataState
 * steers this order: -1 lets the description through, and 2 or more tells how many temperature
 * groups exist. Texts, data blocks and entry arrays handed to the base are parked in deques,
 * because the base keeps pointers to them. GPS, APC and manual results bypass the groups and
 * become chunks of their own.
 */
#include "SignalFileBuilder.h"

#include "TextCodec.h"

#include <cstring>
#include <mutex>
#include <string_view>

namespace {

// A record text field up to its NUL, at most 99 characters even when the
// caller left no terminator in the field.
std::string_view fieldText(char const *field)
{
    // A field without terminator yields the full size here, which the next step cuts by one. The
    // view points into the record, so it must be converted or copied while the record lives.
    size_t n = strnlen(field, RECORDING_TEXT_SIZE);
    if (n > RECORDING_TEXT_SIZE - 1)
        n = RECORDING_TEXT_SIZE - 1;
    return std::string_view(field, n);
}

char const DOOR_MODULE_NAME[] = "Door Module";
char const LEFT_DOOR_NAME[] = "Door Contact (Left Wing)";
char const RIGHT_DOOR_NAME[] = "Door Contact (Right Wing)";
char const TEMPERATURE_NAME[] = "Temperature";
char const DOOR_GROUP_NAME[] = "Door Contact";
char const PRODUCT_NAME_PROPERTY[] = "Short Product Name";

// Channel kinds by which a reader tells the channels apart.
constexpr short KIND_DOOR = 6;
constexpr short KIND_TEMPERATURE = 12;

// The kind an element's channel carries: the low 16 bits of the element's.
short elementChannelKind(int32_t kind)
{
    // The upper half is dropped, so 0x10006 yields 6 and counts as a door kind. writeMetadata
    // tests this same value before writing and later stores it in the channel, so test and file
    // agree.
    return static_cast<short>(kind & 0xFFFF);
}

} // namespace

SignalFileBuilder::SignalFileBuilder() = default;

SignalFileBuilder::~SignalFileBuilder() = default;

namespace {

// Shared by the builders of the whole process, hence the lock around each addition.
std::mutex orphanLock;
std::deque<std::string> orphanTexts;
std::deque<std::vector<GROUP_ENTRY>> orphanEntries;

} // namespace

// The store must be a deque: push_back leaves its existing elements in place, while a growing
// vector would move the strings, and a short string that holds its characters inside the object
// would then change address.
char *SignalFileBuilder::keepText(std::string text)
{
    FileBuilder *root = topRoot();
    // The cast gives null when the topmost root is another kind of builder, which selects the
    // process-wide store below.
    auto *owner = root == this ? this : dynamic_cast<SignalFileBuilder *>(root);
    if (owner) {
        owner->m_keptTexts.push_back(std::move(text));
        return owner->m_keptTexts.back().data();
    }
    std::lock_guard<std::mutex> lock(orphanLock);
    orphanTexts.push_back(std::move(text));
    return orphanTexts.back().data();
}

char *SignalFileBuilder::keepRecordText(char const *field)
{
    return keepText(TextCodec::Win1252ToUtf8(fieldText(field)));
}

// A std::string may hold zero bytes, so the text store also serves binary data; the length has to
// be passed on separately.
unsigned char *SignalFileBuilder::keepBytes(std::string bytes)
{
    return reinterpret_cast<unsigned char *>(keepText(std::move(bytes)));
}

GROUP_ENTRY *SignalFileBuilder::keepEntries(std::vector<GROUP_ENTRY> entries)
{
    FileBuilder *root = topRoot();
    auto *owner = root == this ? this : dynamic_cast<SignalFileBuilder *>(root);
    if (owner) {
        owner->m_keptEntries.push_back(std::move(entries));
        return owner->m_keptEntries.back().data();
    }
    std::lock_guard<std::mutex> lock(orphanLock);
    orphanEntries.push_back(std::move(entries));
    return orphanEntries.back().data();
}

bool SignalFileBuilder::openSignalFile(char const *fileName, char const *softwareName, char const *softwareVersion,
                                       char const *userFullName, char const *place)
{
    if (!open(fileName, 1, 0, true, softwareName, softwareVersion, userFullName, place))
        return false;
    if (!writeContentInfo(SIGNAL_FILE_CONTENT_TEXT))
        return false;
    // Set last, so a failed open or content info leaves the state as it was and does not unlock
    // writeMetadata.
    metadataState = -1;
    return true;
}

bool SignalFileBuilder::openSignalFileOnExisting(FileBuilder *root)
{
    if (!openOnExisting(root))
        return false;
    if (!writeContentInfo(SIGNAL_FILE_CONTENT_TEXT))
        return false;
    metadataState = -1;
    return true;
}

bool SignalFileBuilder::writeSource(int id, int param1, char *name, int param2, short param3, short param4,
                                    char *text1, char *text2, short param5, std::string data, short param6,
                                    unsigned char param9)
{
    SOURCE_INFO s{};
    s.id = id;
    s.param1 = param1;
    s.name = name;
    s.param2 = param2;
    s.param3 = param3;
    s.param4 = param4;
    s.text1 = text1;
    s.text2 = text2;
    s.param5 = param5;
    // Taken before the move below empties the string. The field is a short; the calls in
    // writeMetadata pass no byte or one.
    s.dataLength = static_cast<short>(data.size());
    s.data = data.empty() ? nullptr : keepBytes(std::move(data));
    s.param6 = param6;
    s.param7 = 0;
    s.param8 = 0;
    s.param9 = param9;
    return writeSourceInfo(&s);
}

bool SignalFileBuilder::writeMetadata(RECORDING_METADATA const &m)
{
    if (metadataState != -1)
        return false;
    // Refused before anything is written: a description the reader cannot hold
    // would make a file that no program opens (and a count above the record's 32
    // sensor slots would read past them).
    if (m.sensorCount > SIGNAL_FILE_MAX_SENSORS || m.elementCount > SIGNAL_FILE_MAX_ELEMENTS)
        return false;
    // Ids run without gaps in the order of writing. With S = 2 and E = 4, the sources are 1 to 4,
    // the channels are 1 and 2 for the doors, 3 to 6 for the elements and 7 and 8 for the
    // temperatures, and the groups are 1 to 4. The links between sources, channels and groups
    // below are computed from this order, so it must not change in one place alone.
    int const S = m.sensorCount;
    int const E = m.elementCount;
    // Nor an element whose channel would carry the door or the temperature
    // kind: a reader takes such a channel for a door or a temperature, and
    // the elements after it would be read under the names before them.
    for (int j = 0; j < E; ++j)
        if (short const kind = elementChannelKind(m.elementKinds[j]); kind == KIND_DOOR || kind == KIND_TEMPERATURE)
            return false;

    // Sources: the area itself, the door module, one per sensor, each sensor
    // followed by its product name property.
    if (!writeSource(1, m.mainSourceValue, keepRecordText(m.mainSourceName), 0, 0, 0,
                     keepRecordText(m.mainSourceText1), keepRecordText(m.mainSourceText2), 0, std::string(), 0, 0))
        return false;
    if (!writeSource(2, m.doorModuleValue, keepText(DOOR_MODULE_NAME), 1, 2, m.doorModuleValue, keepText(""),
                     keepText(""), 0, std::string(1, static_cast<char>(m.doorModuleData)), 0, 0))
        return false;
    for (int i = 0; i < S; ++i) {
        int const id = 3 + i;
        unsigned char const flags = m.sensorFlags[i];
        // The flag byte goes out twice: whole as the source's data, from which the decoder
        // restores it, and its top bit as 180 or 0 in param5. param6 grows by 60 per sensor, so
        // the third one gets 120.
        if (!writeSource(id, m.sensorNumbers[i], keepRecordText(m.sensorNames[i]), 1, 1, m.sensorValues[i],
                         keepRecordText(m.sensorTexts1[i]), keepRecordText(m.sensorTexts2[i]),
                         (flags & 0x80) ? 180 : 0, std::string(1, static_cast<char>(flags)),
                         static_cast<short>(60 * i), 254))
            return false;
        // The product name is stored as its bytes, as the record holds them.
        std::string_view product = fieldText(m.sensorProductNames[i]);
        unsigned char *data = product.empty() ? nullptr : keepBytes(std::string(product));
        if (!writeSourceProperty(id, 0, 1, PRODUCT_NAME_PROPERTY, static_cast<int>(product.size()), data))
            return false;
    }

    // Channels: two door wings, the elements, one temperature per sensor.
    int const doorLow = m.doorRangeRising ? 0 : 100;
    // The direction is stored only through the order of the two limits; the decoder compares them
    // to get doorRangeRising back.
    int const doorHigh = m.doorRangeRising ? 100 : 0;
    for (int wing = 1; wing <= 2; ++wing) {
        CHANNEL_INFO c{};
        c.id = wing;
        c.param1 = wing;
        c.name = keepText(wing == 1 ? LEFT_DOOR_NAME : RIGHT_DOOR_NAME);
        c.param2 = 2;
        c.param3 = static_cast<short>(wing);
        c.param4 = KIND_DOOR;
        c.param5 = doorLow;
        c.param6 = doorHigh;
        c.elementSize = 1;
        c.param7 = -1; // written on change, not sampled
        c.dimX = 1;
        c.dimY = 1;
        c.param8 = 1;
        c.param9 = 0x800000;
        c.param10 = 0x8000;
        c.param11 = 0;
        if (!writeChannelInfo(&c))
            return false;
    }
    for (int j = 0; j < E; ++j) {
        CHANNEL_INFO c{};
        c.id = 3 + j;
        c.param1 = m.elements[j].number;
        c.name = keepRecordText(m.elementNames[j]);
        // Sensor index 0 is source 3, since sources 1 and 2 are the area and the door module. The
        // decoder subtracts the 3 again.
        c.param2 = m.elements[j].sensorIndex + 3;
        c.param3 = m.elements[j].number;
        c.param4 = elementChannelKind(m.elementKinds[j]);
        c.param5 = 0;
        c.param6 = 4095;
        // Two bytes per element make a cycle of 2 * E bytes, 8 for four elements.
        // writeElementCycle receives no size, so its caller must supply that many.
        c.elementSize = 2;
        c.param7 = m.cycleTime;
        c.dimX = 1;
        c.dimY = 1;
        c.param8 = 0;
        c.param9 = m.elementColours[j];
        c.param10 = m.elementColours[j];
        c.param11 = 1;
        if (!writeChannelInfo(&c))
            return false;
    }
    for (int i = 0; i < S; ++i) {
        CHANNEL_INFO c{};
        c.id = 3 + E + i;
        c.param1 = 0;
        c.name = keepText(TEMPERATURE_NAME);
        c.param2 = i + 3;
        c.param3 = 128;
        c.param4 = KIND_TEMPERATURE;
        c.param5 = 0;
        c.param6 = 255;
        c.elementSize = 1;
        c.param7 = 1000000;
        c.dimX = 1;
        c.dimY = 1;
        c.param8 = 1;
        c.param9 = 0;
        c.param10 = 0xFFFFFF;
        c.param11 = 1;
        if (!writeChannelInfo(&c))
            return false;
    }

    // Groups: doors, elements, one temperature group per sensor.
    GROUP_INFO g{};
    g.id = 1;
    g.param1 = m.doorModuleValue;
    g.name = keepText(DOOR_GROUP_NAME);
    g.channelCount = 2;
    g.channels = keepEntries({{1, 0, 0}, {2, 0, 1}});
    if (!writeGroupInfo(&g))
        return false;

    std::vector<GROUP_ENTRY> elementEntries;
    // The decoder matches these values to elements by position, so the entries must stay in
    // element order.
    for (int j = 0; j < E; ++j)
        elementEntries.push_back({3 + j, 0, static_cast<short>(m.elementGroupValues[j])});
    g = GROUP_INFO{};
    g.id = 2;
    g.param1 = m.elementGroupValue;
    g.name = keepRecordText(m.elementGroupName);
    g.channelCount = E;
    g.channels = E > 0 ? keepEntries(std::move(elementEntries)) : nullptr;
    // A refused element group does not end the description: the temperature
    // groups are still attempted, and its result counts only without sensors.
    bool result = writeGroupInfo(&g);

    for (int s = 1; s <= S; ++s) {
        g = GROUP_INFO{};
        g.id = 2 + s;
        g.param1 = 0;
        g.name = keepText(TEMPERATURE_NAME);
        g.channelCount = 1;
        // Counted from s = 1, this is the channel written above as 3 + E + i: for E = 4 and s = 1
        // it is channel 7.
        g.channels = keepEntries({{2 + E + s, 0, 0}});
        result = writeGroupInfo(&g);
        if (!result)
            return false;
    }

    // The last group id doubles as the sensor count plus 2, which writeTemperature relies on.
    metadataState = 2 + S;
    doorGroup = 1;
    elementGroup = 2;
    firstTemperatureGroup = 3;
    return result;
}

bool SignalFileBuilder::writeElementCycle(int cycleNumber, long long timeStamp, void const *values)
{
    if (!values)
        return false;
    // The cycle processor only reads the image.
    return writeCycle(elementGroup, cycleNumber, timeStamp,
                      const_cast<unsigned char *>(static_cast<unsigned char const *>(values)));
}

bool SignalFileBuilder::writeDoorStatus(int cycleNumber, long long timeStamp, unsigned char leftState,
                                        unsigned char rightState)
{
    // Left before right, as in the door group's entries; the decoder reads the bytes in that
    // order.
    unsigned char image[2] = {leftState, rightState};
    return writeCycle(doorGroup, cycleNumber, timeStamp, image);
}

// Before the description the state is 0 or -1 and no sensor number passes. With three sensors it
// is 5, so 1 to 3 pass and map to groups 3 to 5.
bool SignalFileBuilder::writeTemperature(int sensor, int cycleNumber, long long timeStamp, signed char temperature)
{
    // Any other number would name the element group or a group of another
    // size, whose image is larger than this one byte.
    if (metadataState < 2 || sensor < 1 || sensor > metadataState - 2)
        return false;
    // The bit pattern is kept: -5 goes out as 251, and the decoder's signed cast restores it.
    unsigned char image[1] = {static_cast<unsigned char>(temperature)};
    return writeCycle(sensor + firstTemperatureGroup - 1, cycleNumber, timeStamp, image);
}

bool SignalFileBuilder::writeGps(GPS_DATA const &d)
{
    ChunkBuilder *cb = getChunkBuilder();
    cb->reset(CHUNK_TYPE_GPS_DATA);
    // The order of the fields is the format, and decodeGpsData reads them in the same sequence.
    // The chain stops at the first failure, and the chunk is then not added.
    bool ok = cb->addLong(d.gpsValue1) && cb->addLong(d.gpsValue2) && cb->addInt(d.gpsValue3) &&
              cb->addDouble(d.gpsValue4) && cb->addDouble(d.gpsValue5) && cb->addFloat(d.gpsValue6) &&
              cb->addFloat(d.gpsValue7) && cb->addFloat(d.gpsValue8) && cb->addByte(static_cast<char>(d.gpsValue9));
    return ok && addChunkFromInternalBuilder();
}

bool SignalFileBuilder::writeApc(APC_RESULT const &r)
{
    // A count of zero needs no array; the chunk then ends after the count.
    if (r.entryCount > 0 && !r.entries)
        return false;
    ChunkBuilder *cb = getChunkBuilder();
    cb->reset(CHUNK_TYPE_APC_RESULT);
    bool ok = cb->addLong(r.resultStamp) && cb->addInt(r.resultNumber) &&
              cb->addByte(static_cast<char>(r.entryCount));
    for (int i = 0; ok && i < r.entryCount; ++i) {
        APC_ENTRY const &e = r.entries[i];
        ok = cb->addShort(e.entryValue1) && cb->addShort(e.entryValue2) &&
             cb->addByte(static_cast<char>(e.entryValue3)) && cb->addByte(static_cast<char>(e.entryValue4));
    }
    return ok && addChunkFromInternalBuilder();
}

bool SignalFileBuilder::writeManual(MANUAL_RESULT const &r)
{
    if (r.entryCount > 0 && !r.entries)
        return false;
    // Texts are checked before the chunk is begun, so one missing in the last entry refuses the
    // result with nothing built.
    for (int i = 0; i < r.entryCount; ++i)
        if (!r.entries[i].entryText)
            return false;
    ChunkBuilder *cb = getChunkBuilder();
    cb->reset(CHUNK_TYPE_MANUAL_RESULT);
    bool ok = cb->addLong(r.resultStamp) && cb->addInt(r.resultNumber) &&
              cb->addByte(static_cast<char>(r.entryCount));
    for (int i = 0; ok && i < r.entryCount; ++i) {
        MANUAL_ENTRY const &e = r.entries[i];
        // The text follows the four numbers of its entry, so entries differ in length and can only
        // be read in sequence.
        ok = cb->addShort(e.entryValue1) && cb->addShort(e.entryValue2) &&
             cb->addByte(static_cast<char>(e.entryValue3)) && cb->addByte(static_cast<char>(e.entryValue4)) &&
             cb->addAsciiString(e.entryText);
    }
    return ok && addChunkFromInternalBuilder();
}
