#pragma once
// Reader of signal files: a FileDecoder that accepts only files whose content
// info names a signal file, rebuilds their RECORDING_METADATA, turns the door
// changes into time intervals, loads every temperature reading at open and
// then hands out the element cycles one by one with the door states valid at
// each cycle's time. FileDecoder is its first and only base, so a handle of it
// is also a valid FileDecoder handle.

#include "ArrayList.h"
#include "FileDecoder.h"
#include "RecordingMetadata.h"

#include <vector>

class __attribute__((visibility("default"))) SignalFileDecoder : public FileDecoder {
public:
    // What this reader holds: the main source, the door module and 8 sensors,
    // one temperature group per sensor, and at most 100 channels in a group.
    static constexpr int MAX_SOURCES = 2 + SIGNAL_FILE_MAX_SENSORS;
    static constexpr int MAX_TEMPERATURE_LISTS = SIGNAL_FILE_MAX_SENSORS;
    static constexpr int MAX_GROUP_ENTRIES = SIGNAL_FILE_MAX_ELEMENTS;

    SignalFileDecoder();
    ~SignalFileDecoder() override;

    // Opens a signal file and loads its description, door intervals and
    // temperatures. A file that is no DXR file, carries another content text,
    // exceeds the limits above or has undecodable door or temperature cycles
    // is refused, and the decoder then holds nothing.
    bool open(char const *fileName);

    // Fills the record from the file's sources, channels and groups.
    bool readRecordingMetadata(RECORDING_METADATA *metadata);
    // Copies the record read at open (zeros when none was read).
    void getRecordingMetadata(RECORDING_METADATA *metadata);

    // Number of element cycles.
    int getCycleCount();
    // The next element cycle: values receives the metadata's elementCount
    // 16-bit values (the stored image, cut or padded with zeros to that size).
    bool getNextCycle(short *values, int *cycleNumber, long long *timeStamp);
    // Door states at the time of the last delivered cycle; 0 and 0 outside
    // every interval.
    void getCurrentDoorStates(char *leftState, char *rightState);
    bool readDoorStatusChanges();
    // Number of door change records in the file (not of intervals).
    int getDoorStatusChangeCount();
    // Sensors and events are 1-based.
    bool readTemperatureEvents(int sensor);
    int getTemperatureCount(int sensor);
    bool getTemperature(int sensor, int event, int *cycleNumber, long long *time, char *temperature);

    // Event chunks by 0-based index in file order.
    bool decodeGpsData(int index, GPS_DATA *data);
    // entries must have room for the stored count (at most 127).
    bool decodeApcResult(int index, APC_RESULT *result);
    // each entry's entryText must point to 1,000 bytes.
    bool decodeManualResult(int index, MANUAL_RESULT *result);

    RECORDING_METADATA *metadata = nullptr;
    ArrayList<DOOR_INTERVAL *> *doorIntervals = nullptr;
    long long currentTime = 0;
    int temperatureListCount = 0;
    ArrayList<TEMPERATURE_EVENT *> *temperatureLists[MAX_TEMPERATURE_LISTS] = {};

protected:
    bool readsSparselyAtOpening(int groupId) const override;

private:
    void releaseContent();
    bool withinLimits();
    // Decodes the next cycle of a group into m_image (sized to the group's
    // image, at least minSize bytes, zero-filled).
    bool decodeNextInto(int groupId, int minSize, int *cycleNumber, long long *timeStamp);
    bool loadEventChunk(int type, int index);
    // Door look-up that walks the intervals with the cycles: remembers whether
    // the list is in time order and where the last look-up ended.
    void noteDoorIntervalOrder();
    DOOR_INTERVAL const *findDoorInterval(long long time);

    std::vector<unsigned char> m_image;
    ArrayList<DOOR_INTERVAL *> const *m_orderedIntervals = nullptr; // the list found in order, or null
    int m_orderedIntervalCount = 0;
    int m_doorCursor = 0;
};
