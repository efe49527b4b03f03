/*
 * Writes a chunk file front to back: a write method fills the chunk builder with one payload, then
 * addChunkAt stores the backlink, passes the image to the write cache and records position and
 * type in the directory collector. Cycles go through the group's CycleProcessor, and
 * writeCycleChunk reports their position back for the group's own list. An attached builder
 * forwards to the top of its chain, where file, counters and records live. Calls have an order:
 * open, channels before the groups that use them, groups before their cycles, then close, which
 * adds the directories and the stop chunk.
 */
#include "FileBuilder.h"

#include "CycleLayout.h"
#include "CycleProcessor.h"
#include "DxrBytes.h"
#include "HostInfo.h"
#include "WriteCache.h"

#include <bit>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kCopyright[] = "DXR chunk file library - Copyright (c) Norv electronic systems";
}

// ---------------------------------------------------------------- DirBuilder

namespace {

// Appends n int32 values to a chunk: stored as they are on a little-endian
// host, one by one elsewhere.
bool addInts(ChunkBuilder *cb, int const *values, int n)
{
    if constexpr (std::endian::native == std::endian::little)
        return cb->addBytes(values, n * 4);
    // The count cannot overflow when multiplied by 4: a file below 2 GiB holds fewer than 2^27
    // chunks of at least 16 bytes, so a list of positions stays under 2^29 bytes.
    for (int i = 0; i < n; ++i)
        if (!cb->addInt(values[i]))
            return false;
    return true;
}

} // namespace

DirBuilder::DirBuilder()
{
    reset();
}

// Also gives back the lists' memory, since a long recording leaves large ones behind. m_last may
// then point past the empty vector, which addEntry checks before it uses it.
void DirBuilder::reset()
{
    m_lists.clear();
    m_lists.shrink_to_fit();
    m_last = 0;
    m_total = 0;
}

void DirBuilder::addEntry(int position, int type)
{
    // Runs of one type (the cycles) go to the list of the previous entry.
    if (m_last >= m_lists.size() || m_lists[m_last].type != type) {
        // The type differs from the last one, so the lists are searched from the start. For types
        // A, A, B, A the second A skips the search, B searches and makes list 1, and the last A
        // searches again and finds list 0.
        m_last = 0;
        while (m_last < m_lists.size() && m_lists[m_last].type != type)
            ++m_last;
        // The search stopped at the old size, which is the index the new list gets, so m_last is
        // right in both cases.
        if (m_last == m_lists.size())
            m_lists.push_back(TypeList{type, std::make_unique<ArrayList<int>>(100)});
    }
    m_lists[m_last].positions->addEntry(position);
    ++m_total;
}

int DirBuilder::getTotalEntryCount() const
{
    return m_total;
}

// The payload is the number of types, then for each type its number, its count and its positions.
// It is complete before addChunkFromExternalBuilder records the directory chunk itself, so the
// directory does not list itself, nor the stop chunk that follows it.
bool DirBuilder::writeDirectoryChunk(FileBuilder *builder)
{
    if (!builder)
        return false;
    // Types in the order of their first entry, each with its positions in entry order.
    ChunkBuilder *cb = builder->getChunkBuilder();
    cb->reset(CHUNK_TYPE_DIRECTORY);
    bool ok = cb->addInt(static_cast<int>(m_lists.size()));
    for (size_t t = 0; ok && t < m_lists.size(); ++t) {
        ArrayList<int> const &positions = *m_lists[t].positions;
        ok = cb->addInt(m_lists[t].type) && cb->addInt(positions.getEntryCount()) &&
             addInts(cb, positions.data(), positions.getEntryCount());
    }
    return ok && builder->addChunkFromExternalBuilder(cb);
}

// ---------------------------------------------------------------- FileBuilder

FileBuilder::FileBuilder() : m_sources(10), m_channels(100), m_groups(5), m_cycleProcessors(5), m_cyclePositions(5)
{
}

// An attached builder only lets go of its root; a builder with a file of its own finishes it here.
// The result of close is lost, so a caller who must know whether the file is complete calls close
// itself. During destruction virtual calls reach FileBuilder's own addChunkAt, so an override in a
// derived class does not see the chunks written here.
FileBuilder::~FileBuilder()
{
    if (m_root)
        m_root = nullptr;
    else if (m_fd >= 0)
        close();
    releaseFileState();
}

// Returns the builder to the state of an empty file, without touching the descriptor or the write
// cache. The lists hold raw pointers, so the objects are deleted before the lists are cleared.
// Called by open and the destructor but not by close: the records of a closed file can still be
// asked for until then.
void FileBuilder::releaseFileState()
{
    for (int i = 0; i < m_sources.getEntryCount(); ++i)
        delete m_sources.getEntry(i);
    for (int i = 0; i < m_channels.getEntryCount(); ++i)
        delete m_channels.getEntry(i);
    for (int i = 0; i < m_groups.getEntryCount(); ++i)
        delete m_groups.getEntry(i);
    for (int i = 0; i < m_cycleProcessors.getEntryCount(); ++i)
        delete m_cycleProcessors.getEntry(i);
    for (int i = 0; i < m_cyclePositions.getEntryCount(); ++i)
        delete m_cyclePositions.getEntry(i);
    m_sources.clear();
    m_channels.clear();
    m_groups.clear();
    m_cycleProcessors.clear();
    m_cyclePositions.clear();
    m_dirBuilder.reset();
    m_fileSize = 0;
    m_previousPosition = 0;
    m_writeFailed = false;
    m_lastCyclePosition = -1;
}

// An attached builder may itself serve as the root of another, so the chain is followed to its
// end. A builder without a root is its own top.
FileBuilder *FileBuilder::topRoot()
{
    FileBuilder *b = this;
    while (b->m_root)
        b = b->m_root;
    return b;
}

// Looks at this builder's own descriptor alone, so it is false for an attached builder even while
// the file is open; isOpen follows the chain instead.
bool FileBuilder::isRootOpen() const
{
    return m_fd >= 0;
}

bool FileBuilder::isOpen() const
{
    return m_root ? m_root->isOpen() : m_fd >= 0;
}

bool FileBuilder::open(char const *fileName, short a, short b, bool directoryFlag, char const *softwareName,
                       char const *softwareVersion, char const *userFullName, char const *place)
{
    if (!fileName || m_fd >= 0 || m_root || !softwareName || !softwareVersion)
        return false;
    // Opened without O_TRUNC on purpose: truncating here would empty a file that someone else
    // holds before the lock below could refuse it.
    int fd = ::open(fileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // No sharing while the file is written: a decoder or a second builder is
    // refused. The lock is taken before the old contents are dropped.
    struct stat st;
    // Only a regular file is cut to zero length; ftruncate would fail on a device or pipe, and
    // open with it. Closing the descriptor on failure also gives up the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return false;
    }
    // Done only once the file is ours, so a refused open leaves the previous file's records in
    // place. It must come before the first chunk, whose position and backlink are taken from the
    // counters reset here.
    releaseFileState();
    m_fd = fd;
    m_directoryFlag = directoryFlag;
    m_writeCache = new WriteCache(fd);

    char login[100];
    getUserName(login);
    char windowsName[100];
    char windowsVersion[100];
    // The system info chunk is written even when the system gives no name, with these placeholders
    // in its place.
    if (!getWindowsName(windowsName, windowsVersion)) {
        std::strcpy(windowsName, "???");
        std::strcpy(windowsVersion, "?.?.?.?");
    }
    char locale[5];
    getLocale(locale);
    char computer[100];
    getComputerName(computer);

    // The start chunk has to be the first, as the decoder refuses a file that has another chunk at
    // position 0. The chain stops at the first chunk that fails.
    bool ok = writeStartChunk(a, b) && writeCopyright(kCopyright) && writeSoftwareInfo(softwareName, softwareVersion) &&
              writeUserInfo(login, userFullName ? userFullName : login) &&
              writeSystemInfo(windowsName, windowsVersion, locale, computer);
    if (ok && place)
        ok = writeTimeAndPlaceInfo(getCurrentTimestamp(), place);
    // A file that cannot be written at all is reported by open, not later.
    return ok && m_writeCache->writeToFile();
}

// The root is kept by pointer and not owned, so it has to outlive the attachment. A builder that
// is open or attached already is refused, and so is a root that leads to no open file; this also
// keeps a chain from closing into a loop.
bool FileBuilder::openOnExisting(FileBuilder *root)
{
    if (!root || root == this || m_fd >= 0 || m_root || !root->isOpen())
        return false;
    m_root = root;
    return true;
}

bool FileBuilder::close()
{
    if (m_root) {
        m_root = nullptr;
        return true;
    }
    if (m_fd < 0)
        return false;
    // The steps below each call first and combine with ok afterwards, so a failure in one does not
    // keep the later ones from being tried.
    bool ok = !m_writeFailed;
    // The order matters: the group directories come first so that the main directory lists them,
    // and the directory comes directly before the stop chunk, whose backlink is how the decoder
    // finds it.
    for (int g = 1; g <= m_groups.getEntryCount(); ++g)
        ok = writeGroupDirChunk(g) && ok;
    if (m_directoryFlag)
        ok = writeDirectoryChunk() && ok;
    ok = writeStopChunk() && ok;
    // Chunks may still wait in the cache, so it is emptied before it is deleted and before its
    // descriptor is closed.
    ok = m_writeCache->writeToFile() && ok;
    delete m_writeCache;
    m_writeCache = nullptr;
    if (::close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    return ok;
}

bool FileBuilder::addChunk(void *image, unsigned int n)
{
    int position;
    return addChunkAt(image, n, &position);
}

// Image layout: magic at byte 0, type at 4, payload size at 8, backlink at 12. An image refused by
// the checks leaves the file and the counters as they were, and later chunks may still be written;
// only a failed cache write sets m_writeFailed. The position is set on success alone.
bool FileBuilder::addChunkAt(void *image, unsigned int n, int *position)
{
    if (m_root)
        return topRoot()->addChunkAt(image, n, position);
    // Held from the checks to the last counter, so that two threads adding images cannot receive
    // the same position or a backlink to the wrong chunk.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0 || m_writeFailed || !image || n < static_cast<unsigned int>(CHUNK_HEADER_SIZE))
        return false;
    unsigned char *p = static_cast<unsigned char *>(image);
    int size = dxrbytes::getInt(p + 8);
    if (size < 0 || n != static_cast<unsigned int>(size) + CHUNK_HEADER_SIZE || std::memcmp(p, "NORV", 4) != 0)
        return false;
    // Positions are int32: the file cannot grow past 2 GiB.
    if (n > static_cast<unsigned int>(INT_MAX - m_fileSize))
        return false;
    // The backlink is the distance to the start of the previous chunk, which is that chunk's whole
    // length. The start chunk has 16 + 4 = 20 bytes and backlink 0; the second lies at 20 with
    // backlink 20; if it is 50 bytes long, the third lies at 70 with backlink 50. It is written
    // into the caller's image.
    dxrbytes::put32(p + 12, static_cast<uint32_t>(m_fileSize - m_previousPosition));
    if (!m_writeCache->putBlock(static_cast<int>(n), image)) {
        m_writeFailed = true;
        return false;
    }
    // Recorded only after the cache took the block, so the directory never names a chunk that was
    // refused.
    m_dirBuilder.addEntry(m_fileSize, dxrbytes::getInt(p + 4));
    *position = m_fileSize;
    // Must be taken before m_fileSize moves on: it is the start of the chunk just written.
    m_previousPosition = m_fileSize;
    m_fileSize += static_cast<int>(n);
    return true;
}

// The builder may belong to an attached FileBuilder or to a caller; the image always goes to the
// top of the chain, through the virtual addChunkAt.
bool FileBuilder::writeBuilderChunk(ChunkBuilder *builder, int *position)
{
    return topRoot()->addChunkAt(builder->getChunkImage(), static_cast<unsigned int>(builder->getTotalSize()),
                                 position);
}

bool FileBuilder::addChunkFromExternalBuilder(ChunkBuilder *builder)
{
    int position;
    return builder && writeBuilderChunk(builder, &position);
}

bool FileBuilder::addChunkFromInternalBuilder()
{
    int position;
    return writeBuilderChunk(&m_chunkBuilder, &position);
}

// Gives this builder's own chunk builder, not the root's. The write methods of a root reset the
// same one, so a chunk begun here has to be added before another of them is called; those of an
// attached builder use the root's and leave this one alone.
ChunkBuilder *FileBuilder::getChunkBuilder()
{
    return &m_chunkBuilder;
}

bool FileBuilder::writeStartChunk(short a, short b)
{
    if (m_root)
        return topRoot()->writeStartChunk(a, b);
    m_chunkBuilder.reset(CHUNK_TYPE_START);
    return m_chunkBuilder.addShort(a) && m_chunkBuilder.addShort(b) && addChunkFromInternalBuilder();
}

bool FileBuilder::writeCopyright(char const *text)
{
    if (m_root)
        return topRoot()->writeCopyright(text);
    m_chunkBuilder.reset(CHUNK_TYPE_COPYRIGHT);
    return m_chunkBuilder.addAsciiString(text) && addChunkFromInternalBuilder();
}

bool FileBuilder::writeSoftwareInfo(char const *name, char const *version)
{
    if (m_root)
        return topRoot()->writeSoftwareInfo(name, version);
    m_chunkBuilder.reset(CHUNK_TYPE_SOFTWARE_INFO);
    return m_chunkBuilder.addAsciiString(name) && m_chunkBuilder.addAsciiString(version) &&
           addChunkFromInternalBuilder();
}

bool FileBuilder::writeUserInfo(char const *loginName, char const *fullName)
{
    if (m_root)
        return topRoot()->writeUserInfo(loginName, fullName);
    m_chunkBuilder.reset(CHUNK_TYPE_USER_INFO);
    return m_chunkBuilder.addAsciiString(loginName) && m_chunkBuilder.addAsciiString(fullName) &&
           addChunkFromInternalBuilder();
}

bool FileBuilder::writeSystemInfo(char const *windowsName, char const *windowsVersion, char const *locale,
                                  char const *computerName)
{
    if (m_root)
        return topRoot()->writeSystemInfo(windowsName, windowsVersion, locale, computerName);
    // Exactly four bytes of the locale are stored, without a length or a terminator, so the caller
    // must supply at least four.
    if (!locale)
        return false;
    m_chunkBuilder.reset(CHUNK_TYPE_SYSTEM_INFO);
    return m_chunkBuilder.addAsciiString(windowsName) && m_chunkBuilder.addAsciiString(windowsVersion) &&
           m_chunkBuilder.addBytes(locale, 4) && m_chunkBuilder.addAsciiString(computerName) &&
           addChunkFromInternalBuilder();
}

bool FileBuilder::writeTimeAndPlaceInfo(long long timestamp, char const *place)
{
    if (m_root)
        return topRoot()->writeTimeAndPlaceInfo(timestamp, place);
    m_chunkBuilder.reset(CHUNK_TYPE_TIME_AND_PLACE);
    return m_chunkBuilder.addLong(timestamp) && m_chunkBuilder.addAsciiString(place) && addChunkFromInternalBuilder();
}

bool FileBuilder::writeContentInfo(char const *description)
{
    if (m_root)
        return topRoot()->writeContentInfo(description);
    m_chunkBuilder.reset(CHUNK_TYPE_CONTENT_INFO);
    // The leading short is always 0; decodeContentInfo reads it before the text and drops it.
    return m_chunkBuilder.addShort(0) && m_chunkBuilder.addAsciiString(description) && addChunkFromInternalBuilder();
}

bool FileBuilder::writeVerbalComments(char const *text)
{
    if (m_root)
        return topRoot()->writeVerbalComments(text);
    m_chunkBuilder.reset(CHUNK_TYPE_VERBAL_COMMENTS);
    return m_chunkBuilder.addAsciiString(text) && addChunkFromInternalBuilder();
}

bool FileBuilder::writeDebugMessage(long long timestamp, int code, char const *text, short n, char const *data)
{
    if (m_root)
        return topRoot()->writeDebugMessage(timestamp, code, text, n, data);
    // A null data pointer is accepted only with a length of 0. The same rule holds for the other
    // methods that take data with a length.
    if (n < 0 || (n > 0 && !data))
        return false;
    m_chunkBuilder.reset(CHUNK_TYPE_DEBUG_MESSAGE);
    return m_chunkBuilder.addLong(timestamp) && m_chunkBuilder.addInt(code) && m_chunkBuilder.addAsciiString(text) &&
           m_chunkBuilder.addShort(n) && m_chunkBuilder.addBytes(data, n) && addChunkFromInternalBuilder();
}

bool FileBuilder::writeSourceInfo(SOURCE_INFO const *info)
{
    if (m_root)
        return topRoot()->writeSourceInfo(info);
    // Ids must run 1, 2, 3 without gaps, because getSourceInfo finds a record at index id - 1.
    // With two sources written, only id 3 is accepted. Channels and groups follow the same rule.
    if (!info || info->id != m_sources.getEntryCount() + 1 || info->dataLength < 0 ||
        (info->dataLength > 0 && !info->data))
        return false;
    ChunkBuilder &cb = m_chunkBuilder;
    cb.reset(CHUNK_TYPE_SOURCE_INFO);
    // The order and widths of the fields are the file format: readSourceRecord in the decoder
    // reads them back in this sequence, so a change here needs the same change there.
    bool ok = cb.addInt(info->id) && cb.addInt(info->param1) && cb.addAsciiString(info->name) &&
              cb.addInt(info->param2) && cb.addShort(info->param3) && cb.addShort(info->param4) &&
              cb.addAsciiString(info->text1) && cb.addAsciiString(info->text2) && cb.addShort(info->param5) &&
              cb.addShort(info->dataLength) && cb.addBytes(info->data, info->dataLength) && cb.addShort(info->param6) &&
              cb.addShort(info->param7) && cb.addShort(info->param8) && cb.addByte(static_cast<char>(info->param9)) &&
              addChunkFromInternalBuilder();
    // Kept only after a successful write, so a failed one does not use up the id and can be tried
    // again with it.
    if (ok)
        m_sources.addEntry(new SOURCE_INFO(*info));
    return ok;
}

bool FileBuilder::writeChannelInfo(CHANNEL_INFO const *info)
{
    if (m_root)
        return topRoot()->writeChannelInfo(info);
    if (!info || info->id != m_channels.getEntryCount() + 1)
        return false;
    ChunkBuilder &cb = m_chunkBuilder;
    cb.reset(CHUNK_TYPE_CHANNEL_INFO);
    // readChannelRecord reads the same sequence. The element size takes a single byte, unlike the
    // ints and shorts around it.
    bool ok = cb.addInt(info->id) && cb.addInt(info->param1) && cb.addAsciiString(info->name) &&
              cb.addInt(info->param2) && cb.addShort(info->param3) && cb.addShort(info->param4) &&
              cb.addInt(info->param5) && cb.addInt(info->param6) && cb.addByte(static_cast<char>(info->elementSize)) &&
              cb.addInt(info->param7) && cb.addShort(info->dimX) && cb.addShort(info->dimY) &&
              cb.addShort(info->param8) && cb.addInt(info->param9) && cb.addInt(info->param10) &&
              cb.addShort(info->param11) && addChunkFromInternalBuilder();
    if (ok)
        m_channels.addEntry(new CHANNEL_INFO(*info));
    return ok;
}

bool FileBuilder::writeGroupInfo(GROUP_INFO const *info)
{
    if (m_root)
        return topRoot()->writeGroupInfo(info);
    if (!info || info->id != m_groups.getEntryCount() + 1 || info->channelCount < 0 ||
        (info->channelCount > 0 && !info->channels))
        return false;
    // Checked before anything is written, as a group chunk in the file could not be taken back;
    // the decoder applies the same check and refuses the whole file.
    if (!dxrcycle::groupFitsChunks(this, info))
        return false;
    ChunkBuilder &cb = m_chunkBuilder;
    cb.reset(CHUNK_TYPE_GROUP_INFO);
    bool ok = cb.addInt(info->id) && cb.addInt(info->param1) && cb.addAsciiString(info->name) &&
              cb.addInt(info->channelCount);
    // Each entry takes 8 bytes, an int and two shorts; the decoder relies on this to check the
    // count against the payload that is left.
    for (int i = 0; ok && i < info->channelCount; ++i)
        ok = cb.addInt(info->channels[i].channelId) && cb.addShort(info->channels[i].param1) &&
             cb.addShort(info->channels[i].param2);
    ok = ok && addChunkFromInternalBuilder();
    if (ok) {
        // The three lists grow together: index id - 1 stands for the same group in each, and
        // writeCycle, after checking the id against m_groups alone, uses it in the other two.
        m_groups.addEntry(new GROUP_INFO(*info));
        m_cycleProcessors.addEntry(new CycleProcessor(this, info->id));
        m_cyclePositions.addEntry(new ArrayList<int>(500));
    }
    return ok;
}

// Common body of the three property chunks, which differ only in type. The callers have already
// moved to the top root, so m_chunkBuilder is the one that belongs to the file.
bool FileBuilder::writeProperty(int type, int ownerId, int param1, int param2, char const *name, int dataLength,
                                void const *data)
{
    if (dataLength < 0 || (dataLength > 0 && !data))
        return false;
    m_chunkBuilder.reset(type);
    return m_chunkBuilder.addInt(ownerId) && m_chunkBuilder.addInt(param1) && m_chunkBuilder.addInt(param2) &&
           m_chunkBuilder.addAsciiString(name) && m_chunkBuilder.addInt(dataLength) &&
           m_chunkBuilder.addBytes(data, dataLength) && addChunkFromInternalBuilder();
}

bool FileBuilder::writeSourceProperty(int ownerId, int param1, int param2, char const *name, int dataLength,
                                      void const *data)
{
    if (m_root)
        return topRoot()->writeSourceProperty(ownerId, param1, param2, name, dataLength, data);
    return writeProperty(CHUNK_TYPE_SOURCE_PROPERTY, ownerId, param1, param2, name, dataLength, data);
}

bool FileBuilder::writeChannelProperty(int ownerId, int param1, int param2, char const *name, int dataLength,
                                       void const *data)
{
    if (m_root)
        return topRoot()->writeChannelProperty(ownerId, param1, param2, name, dataLength, data);
    return writeProperty(CHUNK_TYPE_CHANNEL_PROPERTY, ownerId, param1, param2, name, dataLength, data);
}

bool FileBuilder::writeGroupProperty(int ownerId, int param1, int param2, char const *name, int dataLength,
                                     void const *data)
{
    if (m_root)
        return topRoot()->writeGroupProperty(ownerId, param1, param2, name, dataLength, data);
    return writeProperty(CHUNK_TYPE_GROUP_PROPERTY, ownerId, param1, param2, name, dataLength, data);
}

bool FileBuilder::writeEmbeddedData(char const *name, char const *text, int dataLength, void const *data)
{
    if (m_root)
        return topRoot()->writeEmbeddedData(name, text, dataLength, data);
    if (dataLength < 0 || (dataLength > 0 && !data))
        return false;
    m_chunkBuilder.reset(CHUNK_TYPE_EMBEDDED_DATA);
    return m_chunkBuilder.addAsciiString(name) && m_chunkBuilder.addAsciiString(text) &&
           m_chunkBuilder.addInt(dataLength) && m_chunkBuilder.addBytes(data, dataLength) &&
           addChunkFromInternalBuilder();
}

bool FileBuilder::writeEmbeddedFile(char const *text1, char const *text2, char const *text3, long long value1,
                                    long long value2, long long value3, int value4, int dataLength, void const *data)
{
    if (m_root)
        return topRoot()->writeEmbeddedFile(text1, text2, text3, value1, value2, value3, value4, dataLength, data);
    if (dataLength < 0 || (dataLength > 0 && !data))
        return false;
    ChunkBuilder &cb = m_chunkBuilder;
    cb.reset(CHUNK_TYPE_EMBEDDED_FILE);
    return cb.addAsciiString(text1) && cb.addAsciiString(text2) && cb.addAsciiString(text3) && cb.addLong(value1) &&
           cb.addLong(value2) && cb.addLong(value3) && cb.addInt(value4) && cb.addInt(dataLength) &&
           cb.addBytes(data, dataLength) && addChunkFromInternalBuilder();
}

// The CycleProcessor is handed the image, and the position of the resulting chunk comes back
// through m_lastCyclePosition rather than as a return value.
bool FileBuilder::writeCycle(int groupId, int cycleNumber, long long timestamp, unsigned char *image)
{
    if (m_root)
        return topRoot()->writeCycle(groupId, cycleNumber, timestamp, image);
    if (groupId < 1 || groupId > m_groups.getEntryCount() || !image || m_fd < 0)
        return false;
    // The position comes from the write itself and is recorded only when the
    // chunk was written, so a failed write leaves the group's list intact.
    m_lastCyclePosition = -1;
    if (!m_cycleProcessors.getEntry(groupId - 1)->addCycle(cycleNumber, timestamp, image))
        return false;
    m_cyclePositions.getEntry(groupId - 1)->addEntry(m_lastCyclePosition);
    return true;
}

// Used for full and delta cycles alike; the position is stored only on success, for writeCycle to
// pick up.
bool FileBuilder::writeCycleChunk(ChunkBuilder *builder)
{
    int position;
    if (!writeBuilderChunk(builder, &position))
        return false;
    m_lastCyclePosition = position;
    return true;
}

// Called directly, this puts the chunk in the file and the main directory but not in the group's
// position list, which writeCycle alone extends. The same goes for writeDeltaCycle.
bool FileBuilder::writeFullCycle(int groupId, int cycleNumber, long long timestamp, unsigned char *image,
                                 int imageSize)
{
    if (m_root)
        return topRoot()->writeFullCycle(groupId, cycleNumber, timestamp, image, imageSize);
    if (groupId < 1 || groupId > m_groups.getEntryCount() || imageSize < 0 || (imageSize > 0 && !image))
        return false;
    // The cycle number comes before the group id, the reverse of the parameters. The decoder
    // depends on these places: group id at payload byte 4, timestamp at byte 8, image from byte 16
    // to the end.
    m_chunkBuilder.reset(CHUNK_TYPE_FULL_CYCLE);
    return m_chunkBuilder.addInt(cycleNumber) && m_chunkBuilder.addInt(groupId) && m_chunkBuilder.addLong(timestamp) &&
           m_chunkBuilder.addBytes(image, imageSize) && writeCycleChunk(&m_chunkBuilder);
}

bool FileBuilder::writeDeltaCycle(int groupId, int cycleNumber, long long timestamp, unsigned char *mask,
                                  int maskLength, unsigned char *values, int valuesLength)
{
    if (m_root)
        return topRoot()->writeDeltaCycle(groupId, cycleNumber, timestamp, mask, maskLength, values, valuesLength);
    if (groupId < 1 || groupId > m_groups.getEntryCount() || maskLength < 0 || valuesLength < 0 ||
        (maskLength > 0 && !mask) || (valuesLength > 0 && !values))
        return false;
    // Neither length is stored: the decoder is told the mask length and takes what remains as the
    // values. With a payload of 60 bytes and a mask of 4, the values are 60 - 16 - 4 = 40 bytes.
    m_chunkBuilder.reset(CHUNK_TYPE_DELTA_CYCLE);
    return m_chunkBuilder.addInt(cycleNumber) && m_chunkBuilder.addInt(groupId) && m_chunkBuilder.addLong(timestamp) &&
           m_chunkBuilder.addBytes(mask, maskLength) && m_chunkBuilder.addBytes(values, valuesLength) &&
           writeCycleChunk(&m_chunkBuilder);
}

// An unknown group id is ignored without notice, so the group has to be written before its limit
// can be set.
void FileBuilder::setMaxDeltaCycles(int groupId, int maximum)
{
    FileBuilder *root = topRoot();
    if (groupId >= 1 && groupId <= root->m_cycleProcessors.getEntryCount())
        root->m_cycleProcessors.getEntry(groupId - 1)->setMaxDeltaCycles(maximum);
}

// The payload is the group id, the number of cycles and their positions in the order written. A
// group without cycles gets one too, with a count of 0: the decoder uses the group directories
// only when there are as many as groups, and otherwise has to sort out the cycle chunks itself.
bool FileBuilder::writeGroupDirChunk(int groupId)
{
    if (m_root)
        return topRoot()->writeGroupDirChunk(groupId);
    if (groupId < 1 || groupId > m_groups.getEntryCount())
        return false;
    ArrayList<int> *positions = m_cyclePositions.getEntry(groupId - 1);
    m_chunkBuilder.reset(CHUNK_TYPE_GROUP_DIRECTORY);
    int n = positions->getEntryCount();
    bool ok = m_chunkBuilder.addInt(groupId) && m_chunkBuilder.addInt(n) &&
              addInts(&m_chunkBuilder, positions->data(), n);
    return ok && addChunkFromInternalBuilder();
}

bool FileBuilder::writeDirectoryChunk()
{
    if (m_root)
        return topRoot()->writeDirectoryChunk();
    if (m_fd < 0)
        return false;
    return m_dirBuilder.writeDirectoryChunk(this);
}

// The count covers the chunks before this one, the directory included. With 10 chunks and a
// directory it is 11; the decoder adds the directory and the stop chunk to the 10 listed and
// expects 11 + 1 = 12. The payload must stay at 5 bytes, as the decoder looks for the stop chunk
// 21 bytes before the end of the file.
bool FileBuilder::writeStopChunk()
{
    if (m_root)
        return topRoot()->writeStopChunk();
    m_chunkBuilder.reset(CHUNK_TYPE_STOP);
    return m_chunkBuilder.addInt(m_dirBuilder.getTotalEntryCount()) && m_chunkBuilder.addByte(m_directoryFlag ? 1 : 0) &&
           addChunkFromInternalBuilder();
}

// Records are looked up at the top root, so an attached builder sees what was written through any
// builder on the same file. The pointer stays owned by the root and is valid until that opens
// another file or is destroyed.
SOURCE_INFO *FileBuilder::getSourceInfo(int id)
{
    FileBuilder *root = topRoot();
    if (id < 1 || id > root->m_sources.getEntryCount())
        return nullptr;
    return root->m_sources.getEntry(id - 1);
}

CHANNEL_INFO *FileBuilder::getChannelInfo(int id)
{
    FileBuilder *root = topRoot();
    if (id < 1 || id > root->m_channels.getEntryCount())
        return nullptr;
    return root->m_channels.getEntry(id - 1);
}

GROUP_INFO *FileBuilder::getGroupInfo(int id)
{
    FileBuilder *root = topRoot();
    if (id < 1 || id > root->m_groups.getEntryCount())
        return nullptr;
    return root->m_groups.getEntry(id - 1);
}

// The next source must have this count plus 1 as its id, and the counts of channels and groups
// serve the same way.
int FileBuilder::getSourceCount()
{
    return topRoot()->m_sources.getEntryCount();
}

int FileBuilder::getChannelCount()
{
    return topRoot()->m_channels.getEntryCount();
}

int FileBuilder::getGroupCount()
{
    return topRoot()->m_groups.getEntryCount();
}
