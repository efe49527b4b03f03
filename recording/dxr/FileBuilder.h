#pragma once
// Writes one DXR chunk file: the opening chunks, one write method per chunk
// kind, full and delta cycles per group, and at close the group directories,
// the directory and the stop chunk. A child builder attached to an open root
// writes into the root's file. Every method returns false on failure and
// throws nothing. A write error of the file is sticky: from then on every
// write fails and close reports false.

#include "ArrayList.h"
#include "ChunkBuilder.h"
#include "DxrRecords.h"

#include <memory>
#include <mutex>
#include <vector>

class CycleProcessor;
class FileBuilder;
class WriteCache;

// The builder's directory collector: (position, type) of every chunk written.
class DirBuilder {
public:
    DirBuilder();
    void reset();
    void addEntry(int position, int type);
    int getTotalEntryCount() const;
    // Builds the directory chunk in the builder's own chunk builder and writes
    // it through addChunkFromExternalBuilder.
    bool writeDirectoryChunk(FileBuilder *builder);

private:
    struct TypeList {
        int type;
        std::unique_ptr<ArrayList<int>> positions; // grown in place: a cycle type's list is long
    };
    std::vector<TypeList> m_lists; // in the order of each type's first entry
    size_t m_last = 0;             // list of the previous entry
    int m_total = 0;
};

class FileBuilder {
public:
    FileBuilder();
    virtual ~FileBuilder();
    FileBuilder(const FileBuilder &) = delete;
    FileBuilder &operator=(const FileBuilder &) = delete;

    // Creates the file (replacing an existing one; refused while another
    // builder or decoder holds it) and writes start, copyright, software, user,
    // system info and, with a place, time and place chunks. When one of these
    // fails the result is false and the file stays open until close.
    bool open(char const *fileName, short a, short b, bool directoryFlag, char const *softwareName,
              char const *softwareVersion, char const *userFullName, char const *place);
    bool openOnExisting(FileBuilder *root);
    bool isOpen() const;
    // A child detaches (true). A root writes the group directories, the
    // directory (with the flag) and the stop chunk and closes the file; false
    // when one of them or an earlier chunk could not be written, or when no
    // file was open. The builder is not open afterwards in any case.
    bool close();

    // The one writer of chunks: checks the image (size >= 16, size field + 16
    // = n, magic), stores the backlink into it and writes it.
    bool addChunk(void *image, unsigned int n);
    bool addChunkFromExternalBuilder(ChunkBuilder *builder);
    bool addChunkFromInternalBuilder();
    ChunkBuilder *getChunkBuilder();

    bool writeStartChunk(short a, short b);
    bool writeCopyright(char const *text);
    bool writeSoftwareInfo(char const *name, char const *version);
    bool writeUserInfo(char const *loginName, char const *fullName);
    bool writeSystemInfo(char const *windowsName, char const *windowsVersion, char const *locale,
                         char const *computerName);
    bool writeTimeAndPlaceInfo(long long timestamp, char const *place);
    bool writeContentInfo(char const *description);
    bool writeVerbalComments(char const *text);
    bool writeDebugMessage(long long timestamp, int code, char const *text, short n, char const *data);
    bool writeSourceInfo(SOURCE_INFO const *info);
    bool writeChannelInfo(CHANNEL_INFO const *info);
    // Also refused when a channel id of the group has not been written, or the
    // group's image would not fit one chunk.
    bool writeGroupInfo(GROUP_INFO const *info);
    bool writeSourceProperty(int ownerId, int param1, int param2, char const *name, int dataLength,
                             void const *data);
    bool writeChannelProperty(int ownerId, int param1, int param2, char const *name, int dataLength,
                              void const *data);
    bool writeGroupProperty(int ownerId, int param1, int param2, char const *name, int dataLength,
                            void const *data);
    bool writeEmbeddedData(char const *name, char const *text, int dataLength, void const *data);
    bool writeEmbeddedFile(char const *text1, char const *text2, char const *text3, long long value1,
                           long long value2, long long value3, int value4, int dataLength,
                           void const *data);

    // One cycle of a group (image of the group's image size), written full or
    // delta by the group's CycleProcessor.
    bool writeCycle(int groupId, int cycleNumber, long long timestamp, unsigned char *image);
    bool writeFullCycle(int groupId, int cycleNumber, long long timestamp, unsigned char *image,
                        int imageSize);
    bool writeDeltaCycle(int groupId, int cycleNumber, long long timestamp, unsigned char *mask,
                         int maskLength, unsigned char *values, int valuesLength);
    void setMaxDeltaCycles(int groupId, int maximum);

    bool writeGroupDirChunk(int groupId);
    bool writeDirectoryChunk();
    bool writeStopChunk();

    // Kept records by 1-based id, or null. Their texts and data still point
    // into the caller's memory.
    SOURCE_INFO *getSourceInfo(int id);
    CHANNEL_INFO *getChannelInfo(int id);
    GROUP_INFO *getGroupInfo(int id);
    int getSourceCount();
    int getChannelCount();
    int getGroupCount();

protected:
    FileBuilder *topRoot();
    bool isRootOpen() const;
    bool writeProperty(int type, int ownerId, int param1, int param2, char const *name, int dataLength,
                       void const *data);
    void releaseFileState();
    // addChunk that also tells the position the chunk received; every chunk
    // of the root passes here.
    virtual bool addChunkAt(void *image, unsigned int n, int *position);
    bool writeBuilderChunk(ChunkBuilder *builder, int *position);
    bool writeCycleChunk(ChunkBuilder *builder);

private:
    int m_fd = -1;
    DirBuilder m_dirBuilder;
    ChunkBuilder m_chunkBuilder;
    FileBuilder *m_root = nullptr;
    int m_fileSize = 0;
    int m_previousPosition = 0;
    bool m_directoryFlag = false;
    bool m_writeFailed = false;
    int m_lastCyclePosition = -1; // position of the last cycle chunk written
    std::mutex m_lock;
    ArrayList<SOURCE_INFO *> m_sources; // owned flat copies
    ArrayList<CHANNEL_INFO *> m_channels;
    ArrayList<GROUP_INFO *> m_groups;
    ArrayList<CycleProcessor *> m_cycleProcessors;
    ArrayList<ArrayList<int> *> m_cyclePositions;
    WriteCache *m_writeCache = nullptr;
};
