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
    // Reads n bytes at offset straight from the file, past the window.
    bool readFully(long long offset, void *destination, long long n);
    // Loads the read window with up to length bytes from offset.
    bool loadWindow(long long offset, long long length);
    void discard();

private:
    friend class CycleDecoder;
    // The chunk at position, header and payload, in the read window without a
    // copy: valid until the next read, and followed by at least 16 readable
    // bytes (not the file's). Null when it is not framed ("NORV", a size
    // inside the file) or does not fit the window; payloadSize gets its size.
    unsigned char const *viewChunk(int position, int *payloadSize);
    bool parseFile();
    bool loadDirectory(int position, int size);
    // The header of an int32 list chunk of the type at position: its payload
    // size, which must lie inside the file.
    bool readListHeader(int position, int type, int *size);
    // count int32 values at offset into values.
    bool readInts(long long offset, int *values, int count);
    bool readSourceRecord(SOURCE_INFO *info);
    bool readChannelRecord(CHANNEL_INFO *info);
    bool readGroupRecord(GROUP_INFO *info, bool allocateEntries);
    bool checkGroupLayouts();
    bool getProperty(int type, int index, PROPERTY_INFO *info);
    // What nearest-cycle look-ups keep of a group's cycle times while the
    // file is open: the times the search compares at its top levels, by node
    // (node 1 the whole group, 2k and 2k + 1 the halves of node k), each read
    // when a look-up first needs it, and the times of the last range below
    // them that a look-up read.
    struct CycleTimes {
        bool learnt = false;
        int levels = 0;
        std::vector<long long> nodes;
        int leafFirst = 0;
        std::vector<long long> leaf;
    };
    void learnSearchTop(int groupId, CycleTimes &times);
    // The time of cycle index at a kept node, read when no look-up read it before.
    long long keptTime(int groupId, CycleTimes &times, unsigned node, int index);
    // The time of cycle index, inside the range lo .. hi the search came to
    // below the kept levels.
    long long belowTopTime(int groupId, CycleTimes &times, int lo, int hi, int index);
    // The time stamps of the given cycles of a group (-1 where a chunk
    // cannot be read), in few reads when the indices ascend.
    void readCycleTimes(int groupId, int const *indices, int n, long long *times);
    void freeRecords();

    int m_fd = -1;
    long long m_fileLength = 0;
    int m_chunkCount = 0;
    ChunkDecoder m_chunkDecoder;
    std::vector<DirEntry> m_directory;
    std::unique_ptr<int[]> m_dirValues; // the directory chunk's values, which the entries point into
    int m_dirOwn[2] = {0, 0};     // positions of the directory and stop chunks themselves
    bool m_hasDirectory = false;
    int m_filePosition = 0;
    ArrayList<SOURCE_INFO *> m_sources;
    ArrayList<CHANNEL_INFO *> m_channels;
    ArrayList<GROUP_INFO *> m_groups;
    ArrayList<CycleDecoder *> m_cycleDecoders;
    ArrayList<ArrayList<int> *> m_cyclePositions;
    std::vector<CycleTimes> m_cycleTimes; // per group
    std::vector<unsigned char> m_timeBlock;
    std::vector<std::pair<int, long long>> m_probed;
    // Read window: cycle chunks are small and read in file order, so reads
    // are served from one buffered window of the file.
    std::vector<unsigned char> m_window;
    long long m_windowStart = 0;
    int m_windowLength = 0;
    long long m_lastReadEnd = 0; // end of the last read
};
