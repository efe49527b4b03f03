#pragma once
// Opens a closed DXR chunk file, checks its frame (start chunk first, stop
// chunk last, directory counts), decodes its source, channel and group records
// and answers queries through the directory: info chunks, records, properties,
// embedded data and files, debug messages, cycles in order or at random, and
// the cycle nearest to a time. Damaged input gives false, null or -1, never a
// read outside the file or a buffer. One thread at a time.

#include "ArrayList.h"
#include "ChunkDecoder.h"
#include "DxrRecords.h"

#include <memory>
#include <vector>

class CycleDecoder;

class FileDecoder {
public:
    FileDecoder();
    virtual ~FileDecoder();
    FileDecoder(const FileDecoder &) = delete;
    FileDecoder &operator=(const FileDecoder &) = delete;

    // Discards the current file and opens the named one (null: only discards, true).
    bool reset(char const *fileName);
    // Releases the directory and closes the file; the records stay.
    bool close();

    // Raw chunk reads at the file position / a position. The payload buffer
    // must hold 4,194,304 bytes, or the given count; a larger payload, a magic
    // other than "NORV" or a short file gives false.
    bool readChunk(CHUNK_HEADER *header, void *payload);
    bool readChunk(CHUNK_HEADER *header, void *payload, int maxPayload);
    bool readChunkAtPosition(int position, CHUNK_HEADER *header, void *payload);
    bool readChunkAtPosition(int position, CHUNK_HEADER *header, void *payload, int maxPayload);

    int getTotalChunkCount();
    bool hasDirectory();
    int getChunkCount(int type);
    bool getDirEntries(int type, int *positions);
    bool getDirTypeCount(int *count);
    bool getDirType(int index, int *type);
    int getFilePosition();
    ChunkDecoder *getChunkDecoder();
    int determineChunkType(int position);          // -1 when unreadable
    long long readTimestampForChunk(int position); // -1 when unreadable

    // Info chunks: texts into buffers of at least 1,000 bytes.
    bool decodeCopyright(char *text);
    bool decodeSoftwareInfo(char *name, char *version);
    bool decodeUserInfo(char *loginName, char *fullName);
    bool decodeSystemInfo(char *windowsName, char *windowsVersion, char *locale, char *computerName);
    bool decodeTimeAndPlaceInfo(long long *timestamp, char *place);
    bool decodeContentInfo(char *description);
    bool decodeVerbalComments(char *text);
    // data receives n bytes (buffer of 32,767 bytes).
    bool decodeDebugMessage(int index, long long *timestamp, int *code, char *text, short *n, char *data);
    int getDebugCount();

    int getSourceInfoCount();
    int getChannelInfoCount();
    int getGroupInfoCount();
    SOURCE_INFO *getSourceInfo(int id);
    CHANNEL_INFO *getChannelInfo(int id);
    GROUP_INFO *getGroupInfo(int id);
    // By index. Buffers the decoder allocates for null pointers are malloc'ed
    // and belong to the caller (free them with free()).
    bool decodeSourceInfo(int index, SOURCE_INFO *info);
    bool decodeChannelInfo(int index, CHANNEL_INFO *info);
    // channels must have room for the group's channelCount items.
    bool decodeGroupInfo(int index, GROUP_INFO *info);
    int getSourcePropertyCount();
    int getChannelPropertyCount();
    int getGroupPropertyCount();
    bool getSourcePropertyInfo(int index, PROPERTY_INFO *info);
    bool getChannelPropertyInfo(int index, PROPERTY_INFO *info);
    bool getGroupPropertyInfo(int index, PROPERTY_INFO *info);
    int getEmbeddedDataCount();
    bool getEmbeddedData(int index, EMBEDDED_DATA *data);
    int getEmbeddedFileCount();
    bool getEmbeddedFile(int index, EMBEDDED_FILE *file);

    // Cycles of a group by id; -1 for a group that does not exist (and for
    // the timestamps and nearest cycle of a group without cycles).
    int getCycleCount(int groupId);
    int getCycleSize(int groupId);
    int getCyclePos(int groupId, int index);
    long long getMinimumTimestamp(int groupId);
    long long getMaximumTimestamp(int groupId);
    bool decodeNextCycle(int groupId, int *cycleNumber, long long *timestamp, unsigned char *image);
    bool getFullyDecodedCycle(int groupId, int index, int *cycleNumber, long long *timestamp, void *image);
    int getNearestCyclePos(int groupId, long long time, long long *timestamp, int *index);

    // Chunk-level cycle readers. decodeDeltaCycle stores the changed values
    // into values, which holds valuesCapacity bytes; more stored values fail.
    // Its valuesLength receives the number stored.
    bool decodeFullCycle(int position, int *cycleNumber, long long *timestamp, int imageSize,
                         unsigned char *image);
    bool decodeDeltaCycle(int position, int *cycleNumber, long long *timestamp, int maskLength,
                          unsigned char *mask, unsigned char *values, int valuesCapacity,
                          int *valuesLength);

protected:
    // The positions of one type: a run of the directory chunk's values, read
    // once and not copied.
    struct PositionSpan {
        int const *first = nullptr;
        size_t count = 0;
        size_t size() const { return count; }
        int operator[](size_t i) const { return first[i]; }
        int const *begin() const { return first; }
        int const *end() const { return first + count; }
    };
    struct DirEntry {
        int type;
        PositionSpan positions;
    };
    const DirEntry *findDirEntry(int type) const;
    // Loads the first / the index-th chunk of a type into the chunk decoder.
    bool loadChunkOfType(int type, int index);
    // Reads n bytes of the file; false when they are not all inside it.
    // fillWindow: small reads load the read window around them.
    bool readAt(long long offset, void *destination, int n, bool fillWindow = true);
    void discard();

private:
    bool parseFile();
    bool loadDirectory(int position, int size);
    bool readIntArrayChunk(int position, int type, std::vector<int> *values);
    bool readSourceRecord(SOURCE_INFO *info);
    bool readChannelRecord(CHANNEL_INFO *info);
    bool readGroupRecord(GROUP_INFO *info, bool allocateEntries);
    bool checkGroupLayouts();
    bool getProperty(int type, int index, PROPERTY_INFO *info);
    // Time stamp of a group's index-th cycle (both valid; -1 when unreadable),
    // kept once read while the file is open.
    long long cycleTimestamp(int groupId, int index);
    // Reads one block of the file around the chunk of a group's index-th
    // cycle and keeps the time stamps of every cycle of the group in it.
    void learnCycleTimes(int groupId, int index);
    void freeRecords();

    int m_fd = -1;
    long long m_fileLength = 0;
    int m_chunkCount = 0;
    ChunkDecoder m_chunkDecoder;
    std::vector<DirEntry> m_directory;
    std::vector<int> m_dirValues; // the directory chunk's values, which the entries point into
    int m_dirOwn[2] = {0, 0};     // positions of the directory and stop chunks themselves
    bool m_hasDirectory = false;
    int m_filePosition = 0;
    ArrayList<SOURCE_INFO *> m_sources;
    ArrayList<CHANNEL_INFO *> m_channels;
    ArrayList<GROUP_INFO *> m_groups;
    ArrayList<CycleDecoder *> m_cycleDecoders;
    ArrayList<ArrayList<int> *> m_cyclePositions;
    // The cycle times learnt by nearest-cycle look-ups, per group, one slot
    // per cycle in pages made as the look-ups reach them: the time stamp with
    // its top bit flipped, so that a new page's zeros mean "not read yet". A
    // time stamp of the smallest int64 is read again at each look-up, as no
    // recording holds one.
    struct CycleTimes {
        static constexpr int PageShift = 10;
        std::vector<std::unique_ptr<unsigned long long[]>> pages;
        unsigned long long &slot(int index);
    };
    std::vector<CycleTimes> m_cycleTimes;
    std::vector<unsigned char> m_timeBlock;
    // Read window: cycle chunks are small and read in file order, so reads
    // are served from one buffered window of the file.
    std::vector<unsigned char> m_window;
    long long m_windowStart = 0;
    int m_windowLength = 0;
    long long m_lastReadEnd = 0; // end of the last read that missed the window
};
