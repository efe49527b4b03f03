/*
 * Reads a signal file back into the recording's record, door intervals and temperature lists, and
 * then serves its element cycles one after another. open loads in stages and accepts the file only
 * if they succeed; otherwise it releases what was read and lets the file go. Door changes become
 * time intervals, so that getCurrentDoorStates can look up the state at currentTime, which
 * getNextCycle sets. m_image is a scratch buffer shared by the methods that decode cycles and
 * holds only the latest image. GPS, APC and manual results are not preloaded but decoded on
 * request by index.
 */
#include "SignalFileDecoder.h"

#include "TextCodec.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// These must equal the kinds the builder stores in a channel's param4, because a channel of
// another kind is read as an element.
constexpr short KIND_DOOR = 6;
constexpr short KIND_TEMPERATURE = 12;
// Source kinds are found in a source's param3, where the builder writes 0, 1 and 2.
constexpr short SOURCE_KIND_MAIN = 0;
constexpr short SOURCE_KIND_SENSOR = 1;
constexpr short SOURCE_KIND_DOOR_MODULE = 2;
constexpr int DOOR_GROUP = 1;
constexpr int ELEMENT_GROUP = 2;
// Sensor s, counted from 1, has its temperatures in group s + 2.
constexpr int FIRST_TEMPERATURE_GROUP = 3;
constexpr int EVENT_TEXT_SIZE = 1000;
constexpr int MAX_RECORD_ELEMENTS = 255; // the record counts its elements in one byte

// A text of the file (UTF-8 here) into a 100-byte Windows-1252 field.
void setField(char *field, char const *text)
{
    // Converting before cutting matters: Windows-1252 uses one byte per character, so the cut at
    // 99 cannot split a character as it could in UTF-8. A null text gives an empty field.
    std::string w = TextCodec::Utf8ToWin1252(text ? text : "");
    size_t n = std::min<size_t>(w.size(), RECORDING_TEXT_SIZE - 1);
    std::memcpy(field, w.data(), n);
    field[n] = '\0';
}

// t - 1 without overflow for the smallest time stamp a damaged file may hold.
long long previousTime(long long t)
{
    return t == LLONG_MIN ? LLONG_MAX : t - 1;
}

void releaseIntervals(ArrayList<DOOR_INTERVAL *> *list)
{
    if (!list)
        return;
    for (int i = 0; i < list->getEntryCount(); ++i)
        delete list->getEntry(i);
    delete list;
}

} // namespace

SignalFileDecoder::SignalFileDecoder() = default;

SignalFileDecoder::~SignalFileDecoder()
{
    releaseContent();
}

void SignalFileDecoder::releaseContent()
{
    delete metadata;
    metadata = nullptr;
    releaseIntervals(doorIntervals);
    doorIntervals = nullptr;
    // Called with doorIntervals null, this clears the cursor and the remembered list address.
    // Otherwise a later list at the same address with the same count could pass for one already
    // checked.
    noteDoorIntervalOrder();
    // Covers the whole array, as a load that stopped halfway leaves later slots null.
    for (auto &list : temperatureLists) {
        if (!list)
            continue;
        for (int i = 0; i < list->getEntryCount(); ++i)
            delete list->getEntry(i);
        delete list;
        list = nullptr;
    }
    temperatureListCount = 0;
    currentTime = 0;
}

// Runs before open allocates anything from these counts. Groups 1 and 2 are doors and elements, so
// the remaining ones must fit the array of temperature lists. A group that cannot be fetched also
// refuses the file.
bool SignalFileDecoder::withinLimits()
{
    if (getSourceInfoCount() > MAX_SOURCES)
        return false;
    int groups = getGroupInfoCount();
    if (groups - 2 > MAX_TEMPERATURE_LISTS)
        return false;
    for (int g = 1; g <= groups; ++g) {
        GROUP_INFO *info = getGroupInfo(g);
        if (!info || info->channelCount > MAX_GROUP_ENTRIES)
            return false;
    }
    return true;
}

bool SignalFileDecoder::open(char const *fileName)
{
    // The old recording goes first, so after a failed open, even one with a null name, no earlier
    // content remains.
    releaseContent();
    if (!fileName)
        return false;
    if (!reset(fileName))
        return false;

    bool ok = false;
    do {
        // The extra character keeps a text of 1000 characters terminated for the comparison below.
        std::string content(EVENT_TEXT_SIZE + 1, '\0');
        if (!decodeContentInfo(content.data()))
            break;
        if (std::strcmp(content.c_str(), SIGNAL_FILE_CONTENT_TEXT) != 0)
            break;
        if (!withinLimits())
            break;

        metadata = new RECORDING_METADATA;
        readRecordingMetadata(metadata);

        doorIntervals = new ArrayList<DOOR_INTERVAL *>(100);
        if (!readDoorStatusChanges())
            break;

        int groups = getGroupInfoCount();
        // With four groups, lists 0 and 1 are filled from groups 3 and 4.
        temperatureListCount = groups > 2 ? groups - 2 : 0;
        bool temperaturesOk = true;
        for (int s = 1; s <= temperatureListCount && temperaturesOk; ++s) {
            temperatureLists[s - 1] = new ArrayList<TEMPERATURE_EVENT *>(500);
            int n = FileDecoder::getCycleCount(s + 2);
            for (int k = 0; k < n; ++k) {
                int number = 0;
                long long time = 0;
                if (!decodeNextInto(s + 2, 1, &number, &time)) {
                    temperaturesOk = false;
                    break;
                }
                temperatureLists[s - 1]->addEntry(
                    new TEMPERATURE_EVENT{number, time, static_cast<int8_t>(m_image[0])});
            }
        }
        if (!temperaturesOk)
            break;
        currentTime = 0;
        ok = true;
    } while (false);

    // Reached after success and after each break, so sparse reading is ended on both paths before
    // element cycles are read.
    endSparseReads();
    if (!ok) {
        releaseContent();
        // Let go of the file at once, so that it can be opened again.
        reset(nullptr);
    }
    return ok;
}

bool SignalFileDecoder::readRecordingMetadata(RECORDING_METADATA *m)
{
    if (!m)
        return false;
    // Zeroing sets both counts to 0 for the appending below and leaves unfilled fields empty. The
    // record must therefore stay plain data, without members that manage memory.
    std::memset(m, 0, sizeof(RECORDING_METADATA));

    // Sources by kind, in file order.
    int sourceCount = getSourceInfoCount();
    for (int id = 1; id <= sourceCount; ++id) {
        SOURCE_INFO *s = getSourceInfo(id);
        if (!s)
            continue;
        if (s->param3 == SOURCE_KIND_MAIN) {
            setField(m->mainSourceName, s->name);
            setField(m->mainSourceText1, s->text1);
            setField(m->mainSourceText2, s->text2);
            m->mainSourceValue = static_cast<unsigned char>(s->param1);
        } else if (s->param3 == SOURCE_KIND_SENSOR) {
            // Sensors beyond the record's slots are left out.
            if (m->sensorCount >= RECORDING_MAX_SENSORS)
                continue;
            // Slots are filled in file order and not by source id. The builder writes the sensors
            // in order from id 3, so slot 0 is source 3, which the elements' sensorIndex relies
            // on.
            int i = m->sensorCount;
            setField(m->sensorNames[i], s->name);
            setField(m->sensorTexts1[i], s->text1);
            setField(m->sensorTexts2[i], s->text2);
            m->sensorFlags[i] = (s->dataLength > 0 && s->data) ? s->data[0] : 0;
            m->sensorNumbers[i] = s->param1;
            m->sensorValues[i] = static_cast<unsigned char>(s->param4);
            // The product name is the first property of this source with
            // param1 0; its bytes are copied as they are stored.
            int propertyCount = getSourcePropertyCount();
            for (int k = 0; k < propertyCount; ++k) {
                char name[EVENT_TEXT_SIZE];
                PROPERTY_INFO p{};
                p.name = name;
                // Null before each call, because the pointer is freed below even when the call
                // fails.
                p.data = nullptr;
                if (!getSourcePropertyInfo(k, &p)) {
                    std::free(p.data);
                    continue;
                }
                bool match = p.ownerId == id && p.param1 == 0;
                if (match && p.data && p.dataLength > 0) {
                    // At most 99 bytes, leaving room for the terminator. There is no conversion as
                    // in setField, since the builder stored the bytes raw.
                    int n = std::min(p.dataLength, RECORDING_TEXT_SIZE - 1);
                    std::memcpy(m->sensorProductNames[i], p.data, n);
                    m->sensorProductNames[i][n] = '\0';
                }
                std::free(p.data);
                // Stops even if the matching property was empty, so a later one cannot supply the
                // name.
                if (match)
                    break;
            }
            m->sensorCount++;
        } else if (s->param3 == SOURCE_KIND_DOOR_MODULE && s->dataLength == 1 && s->data) {
            m->doorModuleData = s->data[0];
        }
    }

    // Channels by kind, in file order.
    int channelCount = getChannelInfoCount();
    for (int id = 1; id <= channelCount; ++id) {
        CHANNEL_INFO *c = getChannelInfo(id);
        if (!c)
            continue;
        if (c->param4 == KIND_DOOR) {
            // Limits of 0 and 100 give 1, and 100 and 0 give 0. Each door channel sets the value,
            // so the last one in the file counts.
            m->doorRangeRising = c->param6 > c->param5 ? 1 : 0;
        } else if (c->param4 == KIND_TEMPERATURE) {
            continue;
        } else {
            // One more element after 255 would wrap the one-byte count to 0 and refill the first
            // slot.
            if (m->elementCount >= MAX_RECORD_ELEMENTS)
                continue;
            int j = m->elementCount;
            setField(m->elementNames[j], c->name);
            m->elements[j].number = static_cast<unsigned char>(c->param1);
            // Unsigned, as a damaged file may hold any source id here.
            m->elements[j].sensorIndex = static_cast<unsigned char>(static_cast<unsigned>(c->param2) - 3u);
            m->elementKinds[j] = c->param4;
            m->elementColours[j] = c->param9;
            // The record has a single cycle time, so the last element's value stands.
            m->cycleTime = c->param7;
            m->elementCount++;
        }
    }

    // Groups by id.
    int groupCount = getGroupInfoCount();
    // Has to follow the channels, because the element count limits how many group values are
    // copied.
    for (int id = 1; id <= groupCount; ++id) {
        GROUP_INFO *g = getGroupInfo(id);
        if (!g)
            continue;
        if (g->id == DOOR_GROUP) {
            m->doorModuleValue = static_cast<unsigned char>(g->param1);
        } else if (g->id == ELEMENT_GROUP) {
            m->elementGroupValue = static_cast<unsigned char>(g->param1);
            setField(m->elementGroupName, g->name);
            // The file keeps no identifier of its own: it is the first
            // character of the element group's name.
            m->identifier[0] = m->elementGroupName[0];
            m->identifier[1] = '\0';
            // Entries beyond the elements are ignored, and elements without an entry keep the
            // value 0.
            int entries = g->channels ? std::min<int>(m->elementCount, g->channelCount) : 0;
            for (int j = 0; j < entries; ++j)
                m->elementGroupValues[j] = static_cast<unsigned char>(g->channels[j].param2);
        }
    }
    return true;
}

void SignalFileDecoder::getRecordingMetadata(RECORDING_METADATA *m)
{
    if (!m)
        return;
    if (metadata)
        std::memcpy(m, metadata, sizeof(RECORDING_METADATA));
    else
        std::memset(m, 0, sizeof(RECORDING_METADATA));
}

bool SignalFileDecoder::readsSparselyAtOpening(int groupId) const
{
    // The door changes and the temperatures, read at the opening, lie far
    // apart in the file between the element cycles, which are read later, in
    // order.
    return groupId == DOOR_GROUP || groupId >= FIRST_TEMPERATURE_GROUP;
}

int SignalFileDecoder::getCycleCount()
{
    // A recording closed before its description has no element group: it
    // holds no cycles, which callers size their series by.
    return std::max(0, FileDecoder::getCycleCount(ELEMENT_GROUP));
}

// Sizes m_image to the larger of the stored size and the caller's minimum and fills it with zeros.
// A caller may thus read minSize bytes whatever the file holds: a one-byte door image read with a
// minimum of 2 gives a right state of 0.
bool SignalFileDecoder::decodeNextInto(int groupId, int minSize, int *cycleNumber, long long *timeStamp)
{
    int size = getCycleSize(groupId);
    // Checked before the allocation, so a damaged size cannot request a huge buffer.
    if (size < 0 || size > MAX_CHUNK_PAYLOAD)
        return false;
    m_image.assign(std::max(size, minSize), 0);
    return decodeNextCycle(groupId, cycleNumber, timeStamp, m_image.data());
}

bool SignalFileDecoder::getNextCycle(short *values, int *cycleNumber, long long *timeStamp)
{
    if (!values || !cycleNumber || !timeStamp)
        return false;
    int number = 0;
    long long time = 0;
    // The caller's array holds the metadata's element count, whatever the
    // stored image size is; an image of just that size goes there directly.
    size_t want = static_cast<size_t>(metadata ? metadata->elementCount : 0) * 2;
    // Three elements want 6 bytes. The cast turns a negative size into a huge number that cannot
    // equal want, so such a group takes the path below and is refused by decodeNextInto.
    if (want > 0 && static_cast<size_t>(getCycleSize(ELEMENT_GROUP)) == want) {
        if (!decodeNextCycle(ELEMENT_GROUP, &number, &time, reinterpret_cast<unsigned char *>(values)))
            return false;
        *cycleNumber = number;
        *timeStamp = time;
        currentTime = time;
        return true;
    }
    if (!decodeNextInto(ELEMENT_GROUP, 0, &number, &time))
        return false;
    // With want at 6, a stored image of 4 bytes is copied and the last 2 bytes are zeroed; of an
    // 8-byte image the last 2 are dropped.
    size_t have = std::min(want, m_image.size());
    auto *out = reinterpret_cast<unsigned char *>(values);
    std::memcpy(out, m_image.data(), have);
    std::memset(out + have, 0, want - have);
    *cycleNumber = number;
    *timeStamp = time;
    // Set only after a successful read, so a failure leaves the door states at the previous
    // cycle's time.
    currentTime = time;
    return true;
}

// Both states are 0 when no interval holds the time, for instance before the first door change.
// Either pointer may be null if that wing is not wanted.
void SignalFileDecoder::getCurrentDoorStates(char *leftState, char *rightState)
{
    char left = 0;
    char right = 0;
    DOOR_INTERVAL const *d = findDoorInterval(currentTime);
    if (d) {
        left = static_cast<char>(d->leftState);
        right = static_cast<char>(d->rightState);
    }
    if (leftState)
        *leftState = left;
    if (rightState)
        *rightState = right;
}

// Decides whether findDoorInterval may search by halving. The list's address and count are stored
// only after each neighbouring pair has passed; an early return leaves them cleared, and lookups
// then scan the list. It must run again whenever the list is replaced.
void SignalFileDecoder::noteDoorIntervalOrder()
{
    m_doorCursor = 0;
    m_orderedIntervals = nullptr;
    m_orderedIntervalCount = 0;
    if (!doorIntervals)
        return;
    int n = doorIntervals->getEntryCount();
    for (int i = 1; i < n; ++i) {
        DOOR_INTERVAL const *a = doorIntervals->getEntry(i - 1);
        DOOR_INTERVAL const *b = doorIntervals->getEntry(i);
        // Two changes both at 100 pass this test: the first becomes 100 to 99, which holds no
        // time, and the search lands on the second.
        if (b->fromTime < a->fromTime || a->toTime >= b->fromTime)
            return;
    }
    m_orderedIntervals = doorIntervals;
    m_orderedIntervalCount = n;
}

DOOR_INTERVAL const *SignalFileDecoder::findDoorInterval(long long time)
{
    if (!doorIntervals)
        return nullptr;
    int n = doorIntervals->getEntryCount();
    // The fast search is valid only for the very list and count that were checked.
    if (doorIntervals != m_orderedIntervals || n != m_orderedIntervalCount || n == 0) {
        // Intervals out of time order (a damaged file): the first one that
        // holds the time, as the list stands.
        for (int i = 0; i < n; ++i) {
            DOOR_INTERVAL const *d = doorIntervals->getEntry(i);
            if (d->fromTime <= time && time <= d->toTime)
                return d;
        }
        return nullptr;
    }
    // Ordered and disjoint: only the last interval that begins at or before
    // the time can hold it. Cycles are read in time order, so that interval
    // is the one found for the previous cycle or one of the next few.
    auto from = [this](int i) { return doorIntervals->getEntry(i)->fromTime; };
    int c = m_doorCursor < n ? m_doorCursor : n - 1;
    // The time lies before the cursor's interval. For starts 10, 20 and 30, cursor 2 and time 5,
    // hi drops to 1 and then 0, so c becomes -1 and no interval is found.
    if (from(c) > time) {
        int lo = 0, hi = c; // first interval beginning after the time lies in [lo, hi]
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            if (from(mid) > time)
                hi = mid;
            else
                lo = mid + 1;
        }
        c = lo - 1;
    } else {
        int steps = 0;
        // At most four single steps serve cycles read in order; a longer jump is left to the
        // halving search.
        while (c + 1 < n && from(c + 1) <= time && ++steps <= 4)
            ++c;
        if (c + 1 < n && from(c + 1) <= time) {
            // For starts 0, 10, 20 up to 90, cursor 0 and time 75, the steps end at index 4. The
            // search begins with lo = 5 and hi = 10, tries 7, 9 and 8, and ends at lo = 8, so c is
            // 7, the interval from 70.
            int lo = c + 1, hi = n;
            while (lo < hi) {
                int mid = lo + (hi - lo) / 2;
                if (from(mid) > time)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            c = lo - 1;
        }
    }
    if (c < 0)
        return nullptr;
    // Remembered even if the time lies past this interval's end, as the next search can still
    // start here.
    m_doorCursor = c;
    DOOR_INTERVAL const *d = doorIntervals->getEntry(c);
    return time <= d->toTime ? d : nullptr;
}

// Each change opens an interval that the next one closes. Changes at 100 with states 1, 0 and at
// 250 with 1, 1 give 100 to 249 and 250 to LLONG_MAX.
bool SignalFileDecoder::readDoorStatusChanges()
{
    // Built aside and put in place only when complete, so a failed call
    // leaves the intervals read before.
    auto *list = new ArrayList<DOOR_INTERVAL *>(100);
    int n = FileDecoder::getCycleCount(DOOR_GROUP);
    long long previous = 0;
    unsigned char left = 0;
    unsigned char right = 0;
    for (int k = 0; k < n; ++k) {
        int number = 0;
        long long t = 0;
        if (!decodeNextInto(DOOR_GROUP, 2, &number, &t)) {
            releaseIntervals(list);
            return false;
        }
        if (k > 0)
            list->addEntry(new DOOR_INTERVAL{previous, previousTime(t), left, right});
        previous = t;
        left = m_image[0];
        right = m_image[1];
    }
    // Runs even when there was no change, which leaves one interval from 0 onward with both states
    // 0.
    list->addEntry(new DOOR_INTERVAL{previous, LLONG_MAX, left, right});

    releaseIntervals(doorIntervals);
    doorIntervals = list;
    // Must follow the swap, because it examines doorIntervals and resets a cursor that belonged to
    // the freed list.
    noteDoorIntervalOrder();
    return true;
}

int SignalFileDecoder::getDoorStatusChangeCount()
{
    // Taken from the file and not from the list, which has one entry even without a change.
    return std::max(0, FileDecoder::getCycleCount(DOOR_GROUP));
}

// Appends to the list that open created for this sensor. Unlike the door changes, entries added
// before a failing cycle stay in the list.
bool SignalFileDecoder::readTemperatureEvents(int sensor)
{
    if (sensor < 1 || sensor > temperatureListCount || !temperatureLists[sensor - 1])
        return false;
    int group = sensor + FIRST_TEMPERATURE_GROUP - 1;
    int n = FileDecoder::getCycleCount(group);
    for (int k = 0; k < n; ++k) {
        int number = 0;
        long long time = 0;
        if (!decodeNextInto(group, 1, &number, &time))
            return false;
        temperatureLists[sensor - 1]->addEntry(new TEMPERATURE_EVENT{number, time, static_cast<int8_t>(m_image[0])});
    }
    return true;
}

int SignalFileDecoder::getTemperatureCount(int sensor)
{
    if (sensor < 1 || sensor > temperatureListCount || !temperatureLists[sensor - 1])
        return 0;
    return temperatureLists[sensor - 1]->getEntryCount();
}

bool SignalFileDecoder::getTemperature(int sensor, int event, int *cycleNumber, long long *time, char *temperature)
{
    if (!cycleNumber || !time || !temperature)
        return false;
    // Events count from 1, list entries from 0. An unknown sensor has a count of 0, so no event
    // number passes and the indexing below stays in range.
    if (event < 1 || event > getTemperatureCount(sensor))
        return false;
    TEMPERATURE_EVENT const *e = temperatureLists[sensor - 1]->getEntry(event - 1);
    *cycleNumber = e->cycleNumber;
    *time = e->time;
    *temperature = static_cast<char>(e->temperature);
    return true;
}

// The index counts from 0 among the chunks of this type.
bool SignalFileDecoder::loadEventChunk(int type, int index)
{
    if (index < 0 || index >= getChunkCount(type))
        return false;
    return loadChunkOfType(type, index);
}

bool SignalFileDecoder::decodeGpsData(int index, GPS_DATA *data)
{
    if (!data || !loadEventChunk(CHUNK_TYPE_GPS_DATA, index))
        return false;
    ChunkDecoder *cd = getChunkDecoder();
    long long v1 = 0, v2 = 0;
    int v3 = 0;
    double v4 = 0, v5 = 0;
    float v6 = 0, v7 = 0, v8 = 0;
    char v9 = 0;
    // Fields are read in the order writeGps added them. They go to locals first, so a chunk that
    // ends early leaves the caller's data unchanged.
    if (!(cd->readLong(&v1) && cd->readLong(&v2) && cd->readInt(&v3) && cd->readDouble(&v4) &&
          cd->readDouble(&v5) && cd->readFloat(&v6) && cd->readFloat(&v7) && cd->readFloat(&v8) &&
          cd->readByte(&v9)))
        return false;
    data->gpsValue1 = v1;
    data->gpsValue2 = v2;
    data->gpsValue3 = v3;
    data->gpsValue4 = v4;
    data->gpsValue5 = v5;
    data->gpsValue6 = v6;
    data->gpsValue7 = v7;
    data->gpsValue8 = v8;
    data->gpsValue9 = static_cast<int8_t>(v9);
    return true;
}

// The caller provides result->entries with room for the count stored in the chunk; only a count of
// zero may come without an array.
bool SignalFileDecoder::decodeApcResult(int index, APC_RESULT *result)
{
    if (!result || !loadEventChunk(CHUNK_TYPE_APC_RESULT, index))
        return false;
    ChunkDecoder *cd = getChunkDecoder();
    long long stamp = 0;
    int number = 0;
    char count = 0;
    if (!(cd->readLong(&stamp) && cd->readInt(&number) && cd->readByte(&count)))
        return false;
    if (count > 0 && !result->entries)
        return false;
    for (int i = 0; i < count; ++i) {
        short v1 = 0, v2 = 0;
        char v3 = 0, v4 = 0;
        if (!(cd->readShort(&v1) && cd->readShort(&v2) && cd->readByte(&v3) && cd->readByte(&v4)))
            return false;
        result->entries[i] = APC_ENTRY{v1, v2, static_cast<int8_t>(v3), static_cast<int8_t>(v4)};
    }
    // Set last, so after a failure these fields keep their old values, while entries already read
    // have been overwritten.
    result->resultStamp = stamp;
    result->resultNumber = number;
    result->entryCount = static_cast<int8_t>(count);
    return true;
}

// In addition to the array, each entry to be filled must bring its own entryText buffer of at
// least 1000 bytes.
bool SignalFileDecoder::decodeManualResult(int index, MANUAL_RESULT *result)
{
    if (!result || !loadEventChunk(CHUNK_TYPE_MANUAL_RESULT, index))
        return false;
    ChunkDecoder *cd = getChunkDecoder();
    long long stamp = 0;
    int number = 0;
    char count = 0;
    if (!(cd->readLong(&stamp) && cd->readInt(&number) && cd->readByte(&count)))
        return false;
    if (count > 0 && !result->entries)
        return false;
    for (int i = 0; i < count; ++i) {
        MANUAL_ENTRY &e = result->entries[i];
        short v1 = 0, v2 = 0;
        char v3 = 0, v4 = 0;
        if (!e.entryText)
            return false;
        if (!(cd->readShort(&v1) && cd->readShort(&v2) && cd->readByte(&v3) && cd->readByte(&v4) &&
              cd->readAsciiString(e.entryText, EVENT_TEXT_SIZE)))
            return false;
        // Assigned one by one, because replacing the whole entry as decodeApcResult does would
        // lose the caller's entryText pointer.
        e.entryValue1 = v1;
        e.entryValue2 = v2;
        e.entryValue3 = static_cast<int8_t>(v3);
        e.entryValue4 = static_cast<int8_t>(v4);
    }
    result->resultStamp = stamp;
    result->resultNumber = number;
    result->entryCount = static_cast<int8_t>(count);
    return true;
}
