#pragma once
// Writer of signal files: a FileBuilder that turns a RECORDING_METADATA into
// the file's sources, channels, groups and properties, and then takes the
// recording's element cycles, door changes and temperatures as cycles of the
// groups it created. FileBuilder is its first and only base, so a handle of it
// is also a valid FileBuilder handle.

#include "FileBuilder.h"
#include "RecordingMetadata.h"

#include <deque>
#include <string>
#include <vector>

class SignalFileBuilder : public FileBuilder {
public:
    SignalFileBuilder();
    ~SignalFileBuilder() override;

    // Opens the file (start values 1 and 0, with directory) and writes the
    // content info; metadataState becomes -1.
    bool openSignalFile(char const *fileName, char const *softwareName, char const *softwareVersion,
                        char const *userFullName, char const *place);
    // Attaches to an open root and writes the content info into its file.
    bool openSignalFileOnExisting(FileBuilder *root);

    // Sources, properties, channels and groups of the recording; only once,
    // and only while no source, channel or group has been written. More than
    // SIGNAL_FILE_MAX_SENSORS sensors or SIGNAL_FILE_MAX_ELEMENTS elements, or
    // an element whose kind (its low 16 bits) is that of the door contacts (6)
    // or the temperatures (12), are refused without writing anything.
    bool writeMetadata(RECORDING_METADATA const &metadata);

    // values: one 16-bit value per element of the metadata.
    bool writeElementCycle(int cycleNumber, long long timeStamp, void const *values);
    bool writeDoorStatus(int cycleNumber, long long timeStamp, unsigned char leftState, unsigned char rightState);
    // sensor: 1 .. number of sensors of the metadata.
    bool writeTemperature(int sensor, int cycleNumber, long long timeStamp, signed char temperature);

    bool writeGps(GPS_DATA const &data);
    bool writeApc(APC_RESULT const &result);
    bool writeManual(MANUAL_RESULT const &result);

    // -1 from a successful open until the metadata is written, then the id of
    // the last group (2 + number of sensors); 0 before open.
    int metadataState = 0;
    int doorGroup = 0;
    int elementGroup = 0;
    int firstTemperatureGroup = 0;

private:
    // The builder keeps the records it was given and their texts still point
    // into the writer's memory, so every text, data block and entry array
    // handed over must live as long as the builder that keeps the records:
    // this one, or for a child the topmost root. A root that is no signal-file
    // builder cannot hold them, and they are then kept for the process's life.
    char *keepText(std::string text);
    char *keepRecordText(char const *field);
    unsigned char *keepBytes(std::string bytes);
    GROUP_ENTRY *keepEntries(std::vector<GROUP_ENTRY> entries);
    bool writeSource(int id, int param1, char *name, int param2, short param3, short param4, char *text1,
                     char *text2, short param5, std::string data, short param6, unsigned char param9);

    std::deque<std::string> m_keptTexts;
    std::deque<std::vector<GROUP_ENTRY>> m_keptEntries;
};
