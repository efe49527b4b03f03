#pragma once
// Opens a closed DXR chunk file, checks its frame (start chunk first, stop
// chunk last, directory counts), decodes its source, channel and group records
// and answers queries through the directory: info chunks, records, properties,
// embedded data and files, debug messages, cycles in order or at random, and
// the cycle nearest to a time. Damaged input gives false, null or -1, never a
// read outside the file or a buffer. One thread at a time calls it; the times
// of a long group may be read ahead on threads of the decoder's own.
//
// A file cut short while it is open (another program writing the same name
// afresh) is read only as far as it still reaches: a call that needs what is
// gone fails at once, a look-up answers from the cycles still there, and the
// cycles come back as the file grows again. No call maps the file, so none
// can stop the program with a signal.

#include "ArrayList.h"
#include "ChunkDecoder.h"
#include "DxrRecords.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <pthread.h>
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
    // The cycle nearest to the time (ties to the earlier): its position, and
    // its time and index into the out-parameters. For a group whose times
    // are in order, the cycle the halving search over them answers; of a
    // file cut short, over the cycles whose heads are still in it. Where
    // they are out of order (a damaged file), a cycle of that very time, or
    // of two neighbouring cycles whose times lie on either side of it the
    // nearer (the earlier on a tie), or the first cycle for a time before
    // its own, the last for one after it; where the times pass the time more
    // than once, one such place, the same on every asking.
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
    // A type's count is known from the directory's head; its positions are
    // read with the head when they are few, and when first asked for when
    // they are many (the cycles of a long recording, which the group
    // directories list once more).
    struct DirEntry {
        int type;
        PositionSpan positions; // first is null until they are read
        long long offset = -1;  // where they lie in the file while not read
    };
    const DirEntry *findDirEntry(int type) const;
    // The positions of a type, read now if they were not; null when the type
    // is absent or its positions cannot be read.
    const PositionSpan *positionsOf(int type);
    // Whether the opening of a derived decoder reads the cycles of a group
    // one after the other right after reset, few and far apart in the file
    // (none of a plain decoder). Their chunks are read into memory at the
    // end of reset, a few bytes each in file order, and when one of them is
    // not in memory all of them are asked of the disk at once (one by one,
    // each read waited for the disk). endSparseReads lets go of them; cycles
    // read in order after it have the kernel read ahead again.
    virtual bool readsSparselyAtOpening(int groupId) const;
    void endSparseReads();
    // Loads the first / the index-th chunk of a type into the chunk decoder.
    bool loadChunkOfType(int type, int index);
    // Reads n bytes of the file; false when they are not all inside it.
    // fillWindow: small reads load the read window around them.
    bool readAt(long long offset, void *destination, int n, bool fillWindow = true);
    // Tells the kernel how the file is read from here on, where that
    // changes: in order (the cycles of a group one after the other, where its
    // read-ahead helps) or here and there (the opening, look-ups: only what
    // is asked for). Not in order before the opening ends.
    void adviseInOrder(bool inOrder);
    // Reads n bytes at offset straight from the file, past the window.
    bool readFully(long long offset, void *destination, long long n);
    // Reads up to n bytes at offset: the count read, short where the file
    // ends before them, or -1 when it cannot be read.
    long long readUpTo(long long offset, void *destination, long long n);
    // Loads the read window with up to length bytes from offset.
    bool loadWindow(long long offset, long long length);
    // Reads up to n bytes at offset only where they are in the page cache
    // already, without waiting for the disk: the count read (short where
    // the rest is not in memory), or -1 with errno EAGAIN when none of it is
    // and another errno when the system cannot tell. Where the file is read
    // from depends on it: reads of a file in memory are the few bytes asked
    // for, reads from the disk the larger pieces around them.
    virtual long long readWithoutWaiting(void *destination, long long n, long long offset);
    void discard();
    // What nearest-cycle look-ups keep of a group's times: the bytes they
    // take (the nodes of blocks, the distances from the group's line and the
    // read buffer's share) and the budget those keep within; 0 for a group
    // not looked up yet.
    long long keptTimeBytes(int groupId) const;
    long long keptTimeBudget(int groupId) const;
    // The time look-ups keep for cycle index of a group; false where they keep none.
    bool keptTime(int groupId, int index, long long *time) const;
    // The groups of at least this many cycles whose positions and chunks are
    // in memory at the opening have their times read ahead, on a thread for
    // each perThread cycles of theirs, at most four (set before reset).
    void setReadAheadFrom(int cycles, int perThread);
    // Waits until no times are being read ahead (at once where none were).
    void waitForReadAhead();
    // Whether the times of a group were read ahead, all of them.
    bool readAheadWhole(int groupId) const;
    // How long a call that reads nothing trusts the file's length as last
    // found, in microseconds (0: it asks the system every time).
    void setLengthTrustedFor(long long microseconds);

private:
    friend class CycleDecoder;
    // The chunk at position, header and payload, in the read window without a
    // copy: valid until the next read, and followed by at least 16 readable
    // bytes (not the file's). Null when it is not framed ("NORV", a size
    // inside the file) or does not fit the window; payloadSize gets its size.
    unsigned char const *viewChunk(int position, int *payloadSize);
    bool parseFile();
    bool loadDirectory(int position, int size);
    // Whether n bytes at offset seem to be in the page cache.
    bool inMemory(long long offset, long long n);
    // pread, asking the disk for the sparse reads at once when this one is
    // the first of them that is not in memory.
    long long readSome(void *destination, long long n, long long offset);
    // The groups read sparsely at the opening, once their positions are known.
    void planSparseReads(int groupCount);
    // Their chunks, read into memory in file order at the end of the parse.
    void loadSparseChunks();
    void askDiskForSparseReads();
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
    // file is open, in a compact form. Recording times are regular: the
    // group has a line through its first and its last time (the mean step
    // between two cycles), and a block of 64 cycles whose times lie on it
    // keeps just a bit for each of its cycles whose time is known. A block
    // whose times leave the line keeps its own line and their distances from
    // it, in as few bytes as the widest needs. The blocks' bits come in
    // nodes of 16 blocks (192 bytes per 1,024 cycles, and 4 to find it),
    // made one after the other in memory as look-ups come to them (a table
    // over the whole group took a fresh page of memory for each of the first
    // look-ups all over it, each page costing a few microseconds); the
    // distances of a block taken at random are let go of where they would
    // take the group beyond its budget (1.5 bytes per cycle with the nodes
    // and the read buffer). A time is kept as the file gives it (-1 for a
    // chunk that is no cycle's), so that what is kept only saves reads: a
    // look-up decides by the same times whatever is kept.
    struct KeptTimes {
        static constexpr int kBlockCycles = 64;
        static constexpr int kNodeBlocks = 16;
        static constexpr int kNodeCycles = kBlockCycles * kNodeBlocks;
        // Nodes are set aside a slab at a time (all of a group read ahead in
        // one), not cleared: a page of them is taken from the system when a
        // node on it is first made (clearing a slab of a thousand nodes at a
        // group's first look-up took a fresh process's first look-up 140 us).
        static constexpr int kSlabShift = 10;
        static constexpr int kSlabNodes = 1 << kSlabShift;
        struct Node {
            unsigned long long known[kNodeBlocks]; // a bit per cycle of each block
            unsigned offsets[kNodeBlocks];         // 1 + the index of the block's distances, 0 for none
        };
        struct Offsets {
            int block = 0;
            int width = 0;               // bytes per distance: 1, 2, 4 or 8
            unsigned long long base = 0; // the block's cycle 0 on its own line
            std::unique_ptr<unsigned char[]> values; // a distance per cycle of the block
        };
        bool learnt = false;
        int count = 0;
        long long first = 0, last = 0; // the times of the first and the last cycle
        unsigned long long step = 0;   // the line's step, modulo 2^64 as the times on it
        long long lookups = 0;         // look-ups of the group so far
        long long budget = 0;          // bytes
        long long readMost = 0;        // bytes a read of its chunks may take
        long long offsetBytes = 0;     // bytes the distances take
        // Memory of the allocator's C functions: zeros where taken from the
        // system as such (not cleared: their pages are taken only as they are
        // first used).
        struct Free {
            void operator()(void *p) const { std::free(p); }
        };
        // Per kNodeCycles cycles: 1 + its node's index, 0 for none (small enough
        // to stay in the processor's caches, as pointers would not).
        std::unique_ptr<unsigned[], Free> nodeOf;
        // A bit per block: whether it knows any time. So small that it stays
        // in the processor's caches, where a long recording's nodes do not:
        // most look-ups of such a recording come to a block that knows none.
        std::unique_ptr<unsigned long long[], Free> touched;
        bool touches(int block) const { return (touched[static_cast<size_t>(block) >> 6] >> (block & 63)) & 1; }
        void touch(int block) { touched[static_cast<size_t>(block) >> 6] |= 1ULL << (block & 63); }
        std::vector<std::unique_ptr<Node[], Free>> slabs;
        int nodeCount = 0;
        int slabNodes = 0; // nodes per slab: kSlabNodes, or all of a small group's or one read ahead (one slab)
        int slabShift = kSlabShift; // 1 << slabShift >= slabNodes
        bool refused = false; // the budget had no room for a time
        // The times of the first and the last cycle as the setting up read
        // them: known where the chunk heads were there.
        bool firstKnown = false, lastKnown = false;
        bool inMemoryAtOpening = false; // set up by the opening, the file in memory
        // Reading ahead, as the look-ups last found it: 0 never, 1 running, 2
        // ended. It reads ranges of 1 << aheadShift cycles (a multiple of
        // 4,096, the blocks of a word of touched), a thread each, and keeps
        // the times of each range in cycle order, writing only past what it
        // has handed over. Meanwhile only the cycles handed over are kept,
        // and the look-ups keep none (nor read what is not handed over), so
        // that they need no lock and take no fresh page of memory.
        // Afterwards every cycle may be kept.
        int ahead = 0;
        int aheadShift = 0;
        int aheadRanges = 0;
        // What each range's thread has handed over: the cycles of the range
        // before it (a multiple of 4,096 until the range's end); the ranges
        // ended; and what the look-ups last took of it.
        std::unique_ptr<std::atomic<int>[]> aheadFrontiers;
        std::atomic<int> aheadEndedRanges{0};
        std::unique_ptr<int[]> shown;
        // A range's read buffer and the times of a read, taken at the opening
        // and let go of once the reading has ended, and what the thread found
        // (its own, written before the range ends): blocks off the line,
        // cycles whose chunks were not in memory.
        struct AheadRange {
            std::unique_ptr<unsigned char[]> block;
            std::unique_ptr<long long[]> times;
            int offLine = 0;
            long long missed = 0;
            bool whole = false; // every cycle of it kept
        };
        std::unique_ptr<AheadRange[]> aheadOf;
        long long aheadShare = 0; // the bytes they take, counted in the budget
        long long aheadRead = 0;  // what a read reads at most
        bool wholeAhead = false;  // every cycle's time was read ahead
        // Its nodes one per kNodeCycles cycles in order, in one slab of zeros
        // taken from the system as such (a node is a range's thread's own).
        bool flat = false;
        std::vector<Offsets> offsets;
        unsigned long long random = 0x9E3779B97F4A7C15ull;
        bool has(int i) const
        {
            return (ahead != 1 || (i >= 0 && i < count && i < shown[i >> aheadShift])) && knows(i);
        }
        // Whether its bits say so, whatever the reading ahead handed over.
        bool knows(int i) const;
        long long at(int i) const;
        // Keeps the time of cycle i, letting the distances of other blocks
        // go where the budget needs it (and letGo allows); a time the budget
        // has no room for is not kept.
        void keep(int i, long long t, bool letGo = true);
        long long tableBytes() const;
        long long offsetsMost() const;
        unsigned long long onLine(int i) const;
        Node *nodeAt(int i) const;
        // Makes room for need bytes of distances, letting other blocks' go
        // (never those of block mine, none without letGo); false when there
        // is none.
        bool roomFor(long long need, int mine, bool letGo);
        // The next node, in a new slab where the last is full; null when none can be had.
        Node *makeNode(int i);
        // Keeps the times of cycles first .. first + n - 1, timeOf(k) that
        // of first + k: those of a block on the group's line at once.
        template <class TimeOf>
        void keepRun(int first, int n, TimeOf &&timeOf, bool letGo = true);
        // The same of the blocks on the group's line only; the others are
        // counted in the range's offLine and not kept.
        template <class TimeOf>
        void keepOnLine(int first, int n, TimeOf &&timeOf, AheadRange &range);
        // Lets go of the times of cycles from first on.
        void forgetFrom(int first);
        // Whether the times of cycles from .. to are all known.
        bool hasAll(int from, int to) const;
    };
    KeptTimes &keptTimesOf(int groupId);
    // The times the last read of a look-up gave, kept or not, until the next
    // such read: a look-up never reads again what one of its reads gave.
    struct LastTimes {
        int group = 0;               // 0: none
        int first = 0, count = 0;    // the cycles
        int const *at = nullptr;     // their positions
        long long from = 0, got = 0; // what m_timeBlock holds of the file
        bool has(int groupId, int i) const { return groupId == group && i >= first && i < first + count; }
    };
    LastTimes m_lastTimes;
    // The time of cycle index of a group: the kept one, the last read's, or
    // read from the file.
    long long cycleTime(int groupId, KeptTimes &kept, int index);
    // Whether the time of cycle index is kept or in the last read.
    bool timeAtHand(int groupId, KeptTimes const &kept, int index) const;
    // Makes cycles from .. to of a group known where they are not: reads
    // them (on to cycle upTo, in the same call), and with them as many of
    // the unknown cycles around them as the group's look-ups so far make
    // worth reading, in one call where their chunks lie one after the other
    // (only from memory: where the file is not there, just the cycles asked
    // for).
    void learnTimes(int groupId, KeptTimes &kept, int from, int to, int upTo = -1);
    // The cycles a read around a look-up's few cycles may take in.
    int spanCycles(KeptTimes const &kept) const;
    // Reads the times of n cycles of a group from first, whose chunks, at
    // positions at, lie one after the other, into the last read's, and keeps
    // those the file still holds (not while they are read ahead); false when
    // they cannot be read (or, with onlyFromMemory, are not all in memory).
    bool keepTimesTogether(int groupId, KeptTimes &kept, int first, int const *at, int n, bool onlyFromMemory);
    // The first cycle of a group, lo + 1 .. hi, whose time is at or after
    // the time (above it, with strictly), by the times of the few cycles
    // around a guess (or the middle) of each step, read with a few after
    // them up to cycle last: lo's time lies before the
    // time, hi's not, on entry and on return, and loTime and hiTime are
    // theirs. Where the times are out of order, one such pair of neighbours.
    void findFirstFrom(int groupId, KeptTimes &kept, long long time, bool strictly, int last, int &lo,
                       long long &loTime, int &hi, long long &hiTime);
    // A block of the file for the time stamps in it, into m_timeBlock: from
    // memory in one call, or, when the file is not there, the 128 KB pieces
    // around it at once from the disk (with onlyFromMemory: -1 then). The
    // bytes read, fewer where the file now ends before the block does; -1
    // when it cannot be read.
    // With inMemory (the group's file was in memory at the opening) in one
    // call that may wait for what has gone from memory since.
    long long readTimeBlock(long long from, long long length, bool onlyFromMemory, bool inMemory = false);
    std::unique_ptr<unsigned char[]> m_timeBlock; // taken as reads need it, never cleared
    long long m_timeBlockSize = 0;

    // What the file still holds. m_fileLength is its length at the opening,
    // which the directory describes; m_end what the reader last found of it,
    // at most that. A read that comes back short, or the asking at most once
    // per m_lengthTrustedFor by a call that reads nothing, learns of a cut
    // or of growth.
    long long m_end = 0;
    long long m_endAskedAt = 0; // microseconds on the steady clock
    long long m_lengthTrustedFor = 1000;
    // Whether n bytes at offset lie in the file as far as it is known to
    // reach (asked again, where they lie past it, once the length is no
    // longer trusted).
    bool reaches(long long offset, long long n);
    // Asks the system for the file's length (with force, whether or not the
    // length is trusted still) and takes what it finds.
    void askLength(bool force);
    void takeLength(long long length);
    // Follows a change of the length in what look-ups know: after a cut,
    // the reading ahead ends, and the times of the cycles the file no
    // longer holds are let go of.
    void followLength();
    // The cycles of a group from the first on whose heads the file still
    // holds (its cycle count where it is whole).
    int cyclesThere(int groupId);
    // The first cycle of a group, of those whose positions have been read,
    // whose head the file no longer holds: from it on no kept time holds.
    int firstCycleGone(int groupId);
    std::vector<int> m_cyclesThere; // per group, -1 where not found since the length changed
    long long m_cyclesThereFor = -1; // the length they were found for
    long long m_followedEnd = -1;    // the length what look-ups keep follows

    // Reading ahead: threads of the decoder's own, started by the opening,
    // read the times of each long group in memory, a range each in file
    // order, and keep those on the group's line, so that look-ups find every
    // time kept. They read only what is in memory, never the disk, and end
    // where they find the times off the line or when asked to.
    int m_readAheadFrom;
    int m_readAheadPerThread;
    struct AheadStart {
        FileDecoder *decoder = nullptr;
        int range = 0;
        pthread_t thread{};
        bool started = false;
    };
    std::vector<AheadStart> m_aheadStarts; // one per thread, sized before they start
    std::vector<int> m_aheadGroups;        // set before they start
    std::atomic<bool> m_aheadStop{false};
    std::mutex m_aheadLock;               // for the threads' wait before they read, and the end of it
    std::condition_variable m_aheadWake;
    // At the end of the opening: the keeping of each group in memory whose
    // positions were read, and the reading ahead of the long ones.
    void prepareLookups();
    // Asks them to end and waits for them; what they handed over stays.
    void stopReadAhead();
    // The thread of the ranges of this number of each group.
    static void *readAheadEntry(void *start);
    void readAhead(int range);
    void joinReadAhead();
    void readAheadRange(int groupId, int range);
    // Takes what the reading ahead of a group has handed over so far.
    void followReadAhead(KeptTimes &kept);

    void freeRecords();

    int m_fd = -1;
    long long m_fileLength = 0;
    int m_chunkCount = 0;
    ChunkDecoder m_chunkDecoder;
    std::vector<DirEntry> m_directory;
    std::vector<int> m_dirValues; // the positions read with the directory's head, which the entries point into
    std::vector<std::unique_ptr<int[]>> m_dirLater; // positions read when first asked for
    int m_dirOwn[2] = {0, 0};     // positions of the directory and stop chunks themselves
    bool m_hasDirectory = false;
    int m_filePosition = 0;
    ArrayList<SOURCE_INFO *> m_sources;
    ArrayList<CHANNEL_INFO *> m_channels;
    ArrayList<GROUP_INFO *> m_groups;
    ArrayList<CycleDecoder *> m_cycleDecoders;
    // The positions of a group's cycle chunks in cycle order. Those a long
    // group directory lists are read from it a piece at a time when first
    // needed (the opening of a long recording read megabytes of them before
    // any was needed); the others are all read at the opening.
    struct CyclePositions {
        struct Free {
            void operator()(int *p) const { std::free(p); }
        };
        // Zeros where not read yet (taken from the system as such, not
        // cleared: a long list read piece by piece costs no more than its pieces).
        using Values = std::unique_ptr<int[], Free>;
        static Values make(size_t n) { return Values(static_cast<int *>(std::calloc(n > 0 ? n : 1, sizeof(int)))); }
        int count = 0;
        Values values;                          // valid where read
        long long from = -1;                    // where the group directory holds them, while read piece by piece
        std::vector<unsigned long long> loaded; // a bit per piece of them, while read piece by piece
        bool pieceRead(int piece) const { return (loaded[static_cast<size_t>(piece) >> 6] >> (piece & 63)) & 1; }
    };
    std::vector<CyclePositions> m_cyclePositions; // per group
    // The position of cycle index of a group (index below its count); -1
    // when it cannot be read.
    int positionAt(CyclePositions &list, int index);
    // Positions first .. first + n - 1 of a list, all read; null when they cannot be.
    int const *positionRange(CyclePositions &list, int first, int n);
    bool readPositionPieces(CyclePositions &list, int firstPiece, int lastPiece);
    std::unique_ptr<KeptTimes[]> m_keptTimes; // per group, from the opening on
    size_t m_keptGroups = 0;
    std::vector<int> m_sparseGroups; // groups whose chunks the opening reads sparsely
    bool m_sparseAsked = false;      // the disk was asked for their chunks
    bool m_opening = false;          // from reset to endSparseReads
    bool m_inOrder = true;           // what the kernel was told of the reads to come
    struct SparseCluster {
        long long from; // where in the file
        int length;
        long long at;   // where in m_sparseBytes
    };
    std::vector<SparseCluster> m_sparseClusters; // in file order
    std::vector<unsigned char> m_sparseBytes;
    // Read window: cycle chunks are small and read in file order, so reads
    // are served from one buffered window of the file.
    std::vector<unsigned char> m_window;
    long long m_windowStart = 0;
    int m_windowLength = 0;
    long long m_lastReadEnd = 0; // end of the last read
};
