#include "FileDecoder.h"

#include "CycleDecoder.h"
#include "CycleLayout.h"
#include "DxrBytes.h"
#include "DxrMessages.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace dxrbytes;

namespace {

constexpr int kWindowSize = 64 * 1024;
constexpr int kWindowSlack = 64;
// A read that does not follow on from the one before (a chunk of a sparse
// group, such as the door changes, spread over the whole file) loads only
// this much: its chunk whole in one call, not the 64 KB after it, and in one
// page of the file mostly (a window of a few kilobytes took two pages of the
// disk for each door change of a recording not in memory).
constexpr int kSmallWindow = 512;
// A full-cycle read of a cycle looks for the full cycle before it among this
// many cycles in one read (a full cycle comes at least every 21).
constexpr int kWalkBack = 63;
// Sparse chunks closer together than this are asked of the disk as one range.
constexpr long long kSparseMerge = 4096;
// The directory's head is read in pieces of this size; a type with more
// positions than fit in one is read when first asked for.
constexpr long long kDirPiece = 64 * 1024;
// A group directory with this many positions is read a piece at a time when
// its positions are first needed; a piece after one already read (the
// cycles read in order) reads kPiecesOn pieces at once.
constexpr int kLongList = 16 * 1024;
// The head of a group directory asked of the disk before it is read.
constexpr long long kPageBytesOfList = 4096;
constexpr int kPiece = 256;
constexpr int kPiecesOn = 64;
// The most the chunks read sparsely at the opening take in memory together.
constexpr long long kSparseBytesMost = 64LL << 20;
// A read that starts this close after the end of the one before continues it.
constexpr long long kFollowOn = 4 * 1024;
// What a look-up reads from the disk at once around what it needs, when the
// file is not in memory: a read of this size costs the disk hardly more than
// one of a page, and the look-ups after it near it then read from memory.
constexpr long long kDiskPiece = 128 * 1024;
constexpr int kText = DXR_TEXT_BUFFER_SIZE;
// The groups whose times are read ahead when they are in memory: at least
// this many cycles (a shorter group's look-ups read its times whole within
// their first few thousand, in less time than a thread takes to start).
constexpr int kReadAheadFrom = 1 << 18;
// A longer group is read ahead by a thread for each this many of its cycles,
// at most kAheadThreadsMost and half the processors: one would read the
// times of a group of 15 million cycles in 0.15 s, in which a long session's
// look-ups, from memory, would already have come to read most of them.
constexpr int kReadAheadPerThread = 1 << 21;
constexpr int kAheadThreadsMost = 4;
constexpr int kAheadNiceness = 5;
constexpr int kAheadAfterMs = 10;

long long steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// n bytes at offset of the file where they are in the page cache, without
// waiting for the disk: the count read (short where the rest is not in
// memory or the file ends), or -1 with errno.
long long readResident(int fd, void *destination, long long n, long long offset)
{
    iovec v{destination, static_cast<size_t>(n)};
    ssize_t r;
    do {
        r = preadv2(fd, &v, 1, offset, RWF_NOWAIT);
    } while (r < 0 && errno == EINTR);
    return r;
}

unsigned long long absDiff(long long a, long long b)
{
    // Taken on unsigned values: timestamps from a file may be far apart.
    return a > b ? static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b)
                 : static_cast<unsigned long long>(b) - static_cast<unsigned long long>(a);
}

char *newText()
{
    char *t = new char[kText];
    t[0] = 0;
    return t;
}

} // namespace

FileDecoder::FileDecoder()
    : m_readAheadFrom(kReadAheadFrom), m_readAheadPerThread(kReadAheadPerThread), m_sources(10), m_channels(100), m_groups(5), m_cycleDecoders(5)
{
}

FileDecoder::~FileDecoder()
{
    discard();
}

void FileDecoder::freeRecords()
{
    for (int i = 0; i < m_sources.getEntryCount(); ++i) {
        SOURCE_INFO *s = m_sources.getEntry(i);
        delete[] s->name;
        delete[] s->text1;
        delete[] s->text2;
        std::free(s->data);
        delete s;
    }
    for (int i = 0; i < m_channels.getEntryCount(); ++i) {
        delete[] m_channels.getEntry(i)->name;
        delete m_channels.getEntry(i);
    }
    for (int i = 0; i < m_groups.getEntryCount(); ++i) {
        delete[] m_groups.getEntry(i)->name;
        delete[] m_groups.getEntry(i)->channels;
        delete m_groups.getEntry(i);
    }
    for (int i = 0; i < m_cycleDecoders.getEntryCount(); ++i)
        delete m_cycleDecoders.getEntry(i);
    m_sources.clear();
    m_channels.clear();
    m_groups.clear();
    m_cycleDecoders.clear();
    m_cyclePositions.clear();
}

void FileDecoder::discard()
{
    close();
    freeRecords();
    m_chunkCount = 0;
}

bool FileDecoder::close()
{
    stopReadAhead();
    m_aheadGroups.clear();
    m_keptTimes.reset();
    m_keptGroups = 0;
    m_lastTimes = LastTimes{};
    m_cyclesThere.clear();
    m_cyclesThereFor = -1;
    m_followedEnd = -1;
    m_end = 0;
    m_directory.clear();
    m_dirValues.clear();
    m_dirLater.clear();
    m_sparseGroups.clear();
    m_sparseAsked = false;
    m_sparseClusters.clear();
    m_sparseBytes.clear();
    m_opening = false;
    m_hasDirectory = false;
    m_filePosition = 0;
    m_windowLength = 0;
    m_windowStart = 0;
    m_lastReadEnd = 0;
    m_fileLength = 0;
    if (m_fd < 0)
        return true;
    int r = ::close(m_fd);
    m_fd = -1;
    return r == 0;
}

bool FileDecoder::reset(char const *fileName)
{
    discard();
    if (!fileName)
        return true;
    int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Shared lock: readers may share a file, but not with its builder.
    struct stat st;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_fileLength = st.st_size;
    m_end = m_fileLength;
    m_endAskedAt = steadyMicros();
    // The opening reads a few scattered chunks and lists: only what it asks
    // for, without the read-ahead around each read (which brought the whole
    // of a long recording in from the disk).
    m_inOrder = true;
    adviseInOrder(false);
    m_opening = true;
    if (!parseFile()) {
        discard();
        return false;
    }
    int const groups = static_cast<int>(m_cyclePositions.size());
    m_keptTimes.reset(new KeptTimes[static_cast<size_t>(groups)]);
    m_keptGroups = static_cast<size_t>(groups);
    m_cyclesThere.assign(static_cast<size_t>(groups), -1);
    m_cyclesThereFor = m_fileLength;
    m_followedEnd = m_fileLength;
    prepareLookups();
    // The sparse reads of a derived decoder's opening follow.
    if (m_sparseGroups.empty())
        endSparseReads();
    return true;
}

void FileDecoder::adviseInOrder(bool inOrder)
{
    if (inOrder == m_inOrder || m_fd < 0 || (inOrder && m_opening))
        return;
    m_inOrder = inOrder;
    posix_fadvise(m_fd, 0, 0, inOrder ? POSIX_FADV_NORMAL : POSIX_FADV_RANDOM);
}

bool FileDecoder::readsSparselyAtOpening(int) const
{
    return false;
}

void FileDecoder::endSparseReads()
{
    m_sparseGroups.clear();
    m_sparseAsked = false;
    m_sparseClusters.clear();
    m_sparseBytes.clear();
    m_sparseBytes.shrink_to_fit();
    m_opening = false;
}

void FileDecoder::planSparseReads(int groupCount)
{
    m_sparseGroups.clear();
    m_sparseAsked = false;
    for (int g = 1; g <= groupCount; ++g)
        if (readsSparselyAtOpening(g) && m_cyclePositions[static_cast<size_t>(g - 1)].count > 0)
            m_sparseGroups.push_back(g);
    if (m_sparseGroups.empty())
        return;
    // Whether one of them is in memory (in the middle of the file, away from
    // what the opening has read so far): if not, all of them are asked of the
    // disk now, while the opening reads on.
    CyclePositions &list = m_cyclePositions[static_cast<size_t>(m_sparseGroups.front() - 1)];
    long long const middle = positionAt(list, list.count / 2);
    unsigned char probe[CHUNK_HEADER_SIZE];
    if (middle >= 0 && middle <= m_fileLength - CHUNK_HEADER_SIZE)
        readFully(middle, probe, CHUNK_HEADER_SIZE);
}

void FileDecoder::loadSparseChunks()
{
    m_sparseClusters.clear();
    m_sparseBytes.clear();
    if (m_sparseGroups.empty())
        return;
    std::vector<long long> positions;
    for (int g : m_sparseGroups) {
        CyclePositions &list = m_cyclePositions[static_cast<size_t>(g - 1)];
        for (int i = 0; i < list.count; ++i) {
            int const p = positionAt(list, i);
            if (p >= 0 && p < m_fileLength)
                positions.push_back(p);
        }
    }
    std::sort(positions.begin(), positions.end());
    // Chunks close together (a door change and the temperatures of one
    // moment) as one read; each read as far as a small chunk reaches.
    std::vector<SparseCluster> clusters;
    for (long long p : positions) {
        if (!clusters.empty() && p < clusters.back().from + clusters.back().length) {
            long long const end = std::min(m_fileLength, p + kSmallWindow);
            clusters.back().length = static_cast<int>(std::max<long long>(clusters.back().length, end - clusters.back().from));
            continue;
        }
        clusters.push_back({p, static_cast<int>(std::min<long long>(kSmallWindow, m_fileLength - p)), 0});
    }
    long long total = 0;
    for (SparseCluster &c : clusters) {
        c.at = total;
        total += c.length;
    }
    // Their bytes are read into memory once, in file order; a chunk that is
    // not whole in them is read from the file as any other.
    if (total > kSparseBytesMost)
        return;
    m_sparseBytes.resize(static_cast<size_t>(total + kWindowSlack));
    for (SparseCluster const &c : clusters)
        if (!readFully(c.from, m_sparseBytes.data() + c.at, c.length)) {
            m_sparseBytes.clear();
            return;
        }
    m_sparseClusters = std::move(clusters);
}

void FileDecoder::askDiskForSparseReads()
{
    m_sparseAsked = true;
    std::vector<long long> positions;
    for (int g : m_sparseGroups) {
        CyclePositions &list = m_cyclePositions[static_cast<size_t>(g - 1)];
        for (int i = 0; i < list.count; ++i)
            positions.push_back(positionAt(list, i));
    }
    std::sort(positions.begin(), positions.end());
    // Each as far as its read reaches; close ones as one range.
    long long from = -1, to = -1;
    auto ask = [&] {
        if (from >= 0 && to > from)
            posix_fadvise(m_fd, from, to - from, POSIX_FADV_WILLNEED);
    };
    for (long long p : positions) {
        if (p < 0 || p >= m_fileLength)
            continue;
        long long const end = std::min(m_fileLength, p + kSmallWindow);
        if (from >= 0 && p <= to + kSparseMerge) {
            to = std::max(to, end);
            continue;
        }
        ask();
        from = p;
        to = end;
    }
    ask();
}

long long FileDecoder::readWithoutWaiting(void *destination, long long n, long long offset)
{
    return readResident(m_fd, destination, n, offset);
}

void FileDecoder::setLengthTrustedFor(long long microseconds)
{
    m_lengthTrustedFor = std::max(0LL, microseconds);
}

bool FileDecoder::reaches(long long offset, long long n)
{
    if (m_fd < 0 || offset < 0 || n < 0 || offset > m_fileLength - n)
        return false;
    if (offset + n <= m_end)
        return true;
    // Past where the file was last found to end: it may have grown since.
    askLength(false);
    return offset + n <= m_end;
}

void FileDecoder::askLength(bool force)
{
    if (m_fd < 0)
        return;
    long long const now = steadyMicros();
    if (!force && now - m_endAskedAt < m_lengthTrustedFor)
        return;
    m_endAskedAt = now;
    struct stat st;
    if (fstat(m_fd, &st) == 0)
        takeLength(st.st_size);
}

void FileDecoder::takeLength(long long length)
{
    long long const end = std::clamp<long long>(length, 0, m_fileLength);
    if (end == m_end)
        return;
    bool const grew = end > m_end;
    m_end = end;
    // What the reader holds of the file past its end is gone from it; where
    // the file has grown, the heads the last read of times came back short
    // of may be there again, so its times are read anew.
    if (m_windowStart + m_windowLength > end)
        m_windowLength = static_cast<int>(std::max(0LL, end - m_windowStart));
    if (grew)
        m_lastTimes.group = 0;
    else if (m_lastTimes.group != 0 && m_lastTimes.from + m_lastTimes.got > end)
        m_lastTimes.got = std::max(0LL, end - m_lastTimes.from);
}

bool FileDecoder::inMemory(long long offset, long long n)
{
    // Three pages inside it (away from its ends, which the reads around it
    // may have brought in), read without waiting for the disk.
    unsigned char probe[16];
    long long const span = n - static_cast<long long>(sizeof probe);
    for (long long at : {offset + span / 4, offset + span / 2, offset + span / 4 * 3})
        if (readWithoutWaiting(probe, sizeof probe, std::max(at, offset)) != static_cast<long long>(sizeof probe))
            return false;
    return true;
}

long long FileDecoder::readSome(void *destination, long long n, long long offset)
{
    if (!m_sparseGroups.empty() && !m_sparseAsked) {
        // Whether the bytes are in memory, without waiting for the disk.
        long long const r = readWithoutWaiting(destination, n, offset);
        if (r > 0)
            return r;
        // Not in memory, or the system cannot tell: the disk is asked for
        // every sparse chunk now, and each read then finds its page there or
        // on the way.
        askDiskForSparseReads();
    }
    return pread(m_fd, destination, static_cast<size_t>(n), offset);
}

bool FileDecoder::readFully(long long offset, void *destination, long long n)
{
    return reaches(offset, n) && readUpTo(offset, destination, n) == n;
}

long long FileDecoder::readUpTo(long long offset, void *destination, long long n)
{
    unsigned char *dst = static_cast<unsigned char *>(destination);
    long long done = 0;
    while (done < n) {
        long long r = readSome(dst + done, n - done, offset + done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0) {
            // The file ends before what it held at the opening: cut short.
            askLength(true);
            break;
        }
        done += r;
    }
    return done;
}

bool FileDecoder::loadWindow(long long offset, long long length)
{
    // The slack past the window's end lets the delta rebuild load whole
    // vectors at the end of a chunk; it is never filled from the file.
    if (m_window.size() < static_cast<size_t>(kWindowSize + kWindowSlack))
        m_window.resize(kWindowSize + kWindowSlack);
    length = std::min<long long>({length, kWindowSize, m_end - offset});
    m_windowLength = 0;
    if (length <= 0 || !readFully(offset, m_window.data(), length))
        return false;
    m_windowStart = offset;
    m_windowLength = static_cast<int>(length);
    return true;
}

bool FileDecoder::readAt(long long offset, void *destination, int n, bool fillWindow)
{
    if (!reaches(offset, n))
        return false;
    if (n == 0)
        return true;
    bool const followsOn = offset >= m_lastReadEnd && offset - m_lastReadEnd < kFollowOn;
    m_lastReadEnd = offset + n;
    unsigned char *dst = static_cast<unsigned char *>(destination);
    if (offset >= m_windowStart && offset + n <= m_windowStart + m_windowLength) {
        std::memcpy(dst, m_window.data() + (offset - m_windowStart), static_cast<size_t>(n));
        return true;
    }
    // Reading on from the read before (the cycles of a group in order) loads
    // a whole window; a read elsewhere (the chunks of a sparse group, spread
    // over the whole file) loads just enough for its own chunk, so that the
    // header and payload reads of that chunk cost one call together.
    int const window = followsOn ? kWindowSize : kSmallWindow;
    if (followsOn && fillWindow)
        adviseInOrder(true);
    if (!fillWindow || n >= window)
        return readFully(offset, dst, n);
    if (!loadWindow(offset, window))
        return false;
    std::memcpy(dst, m_window.data(), static_cast<size_t>(n));
    return true;
}

unsigned char const *FileDecoder::viewChunk(int position, int *payloadSize)
{
    if (!reaches(position, CHUNK_HEADER_SIZE))
        return nullptr;
    if (!m_sparseClusters.empty()) {
        auto c = std::upper_bound(m_sparseClusters.begin(), m_sparseClusters.end(), position,
                                  [](long long p, SparseCluster const &k) { return p < k.from; });
        if (c != m_sparseClusters.begin()) {
            --c;
            long long const inside = position - c->from;
            unsigned char const *chunk = m_sparseBytes.data() + c->at + inside;
            if (inside + CHUNK_HEADER_SIZE <= c->length && std::memcmp(chunk, "NORV", 4) == 0) {
                int const size = getInt(chunk + 8);
                if (size >= 0 && size <= c->length - inside - CHUNK_HEADER_SIZE) {
                    *payloadSize = size;
                    return chunk;
                }
            }
        }
    }
    bool const followsOn = position >= m_lastReadEnd && position - m_lastReadEnd < kFollowOn;
    int const window = followsOn ? kWindowSize : kSmallWindow;
    auto held = [&](long long n) {
        return position >= m_windowStart && position + n <= m_windowStart + m_windowLength;
    };
    if (!held(CHUNK_HEADER_SIZE)) {
        // The cycles of a group read in order: the kernel's read-ahead helps.
        if (followsOn)
            adviseInOrder(true);
        if (!loadWindow(position, window))
            return nullptr;
    }
    unsigned char const *chunk = m_window.data() + (position - m_windowStart);
    int const size = getInt(chunk + 8);
    if (std::memcmp(chunk, "NORV", 4) != 0 || size < 0 || size > MAX_CHUNK_PAYLOAD ||
        size > kWindowSize - CHUNK_HEADER_SIZE || !reaches(position, CHUNK_HEADER_SIZE + size))
        return nullptr;
    int const total = CHUNK_HEADER_SIZE + size;
    if (!held(total)) {
        if (!loadWindow(position, std::max(total, window)))
            return nullptr;
        chunk = m_window.data();
    }
    m_lastReadEnd = position + total;
    *payloadSize = size;
    return chunk;
}

bool FileDecoder::readChunk(CHUNK_HEADER *header, void *payload)
{
    return readChunkAtPosition(m_filePosition, header, payload, MAX_CHUNK_PAYLOAD);
}

bool FileDecoder::readChunk(CHUNK_HEADER *header, void *payload, int maxPayload)
{
    return readChunkAtPosition(m_filePosition, header, payload, maxPayload);
}

bool FileDecoder::readChunkAtPosition(int position, CHUNK_HEADER *header, void *payload)
{
    return readChunkAtPosition(position, header, payload, MAX_CHUNK_PAYLOAD);
}

bool FileDecoder::readChunkAtPosition(int position, CHUNK_HEADER *header, void *payload, int maxPayload)
{
    unsigned char h[CHUNK_HEADER_SIZE];
    if (!header || !readAt(position, h, CHUNK_HEADER_SIZE) || std::memcmp(h, "NORV", 4) != 0)
        return false;
    int size = getInt(h + 8);
    if (size < 0 || size > MAX_CHUNK_PAYLOAD || size > m_fileLength - position - CHUNK_HEADER_SIZE)
        return false;
    int n = maxPayload < 0 ? 0 : std::min(size, maxPayload);
    if (n > 0 && (!payload || !readAt(static_cast<long long>(position) + CHUNK_HEADER_SIZE, payload, n)))
        return false;
    std::memcpy(header->magic, h, 4);
    header->type = getInt(h + 4);
    header->size = size;
    header->backlink = getInt(h + 12);
    m_filePosition = position + CHUNK_HEADER_SIZE + size;
    return true;
}

// Directory and group directory chunks are lists of int32 that may outgrow the
// chunk decoder's buffer in long recordings; their values are read straight
// from the file into the place they are kept.
bool FileDecoder::readListHeader(int position, int type, int *size)
{
    unsigned char h[CHUNK_HEADER_SIZE];
    if (!readAt(position, h, CHUNK_HEADER_SIZE, false) || std::memcmp(h, "NORV", 4) != 0 || getInt(h + 4) != type)
        return false;
    *size = getInt(h + 8);
    return *size >= 0 && *size <= m_fileLength - position - CHUNK_HEADER_SIZE;
}

bool FileDecoder::readInts(long long offset, int *values, int count)
{
    if (count < 0 || !readAt(offset, values, count * 4, false))
        return false;
    if constexpr (std::endian::native != std::endian::little)
        for (int i = 0; i < count; ++i)
            values[i] = getInt(reinterpret_cast<unsigned char const *>(values + i));
    return true;
}

bool FileDecoder::loadDirectory(int position, int stopPosition)
{
    int size = 0;
    if (!readListHeader(position, CHUNK_TYPE_DIRECTORY, &size) || size / 4 == 0)
        return false;
    long long const first = static_cast<long long>(position) + CHUNK_HEADER_SIZE;
    long long const count = size / 4; // the chunk's values
    // The values from k on, a piece at a time.
    std::vector<int> piece;
    long long pieceFirst = 0;
    auto value = [&](long long k, int *v) {
        if (k < pieceFirst || k >= pieceFirst + static_cast<long long>(piece.size())) {
            long long const n = std::min(count - k, kDirPiece / 4);
            piece.resize(static_cast<size_t>(n));
            pieceFirst = k;
            if (n <= 0 || !readInts(first + 4 * k, piece.data(), static_cast<int>(n))) {
                piece.clear();
                return false;
            }
        }
        *v = piece[static_cast<size_t>(k - pieceFirst)];
        return true;
    };
    long long k = 0;
    int typeCount = 0;
    if (!value(k++, &typeCount) || typeCount < 0)
        return false;
    std::vector<DirEntry> directory;
    std::vector<std::pair<size_t, long long>> held; // entry, where its positions start in m_dirValues
    std::vector<int> values;
    for (int t = 0; t < typeCount; ++t) {
        DirEntry entry;
        int n = 0;
        if (count - k < 2 || !value(k++, &entry.type) || !value(k++, &n) || n < 0 || n > count - k)
            return false;
        entry.positions.count = static_cast<size_t>(n);
        if (n <= kDirPiece / 4) {
            held.emplace_back(directory.size(), static_cast<long long>(values.size()));
            for (int i = 0; i < n; ++i) {
                int v = 0;
                if (!value(k + i, &v))
                    return false;
                values.push_back(v);
            }
        } else {
            entry.offset = first + 4 * k;
        }
        k += n;
        directory.push_back(entry);
    }
    m_dirValues = std::move(values);
    for (auto const &[e, at] : held)
        directory[e].positions.first = m_dirValues.data() + at;
    m_dirLater.clear();
    m_dirLater.resize(directory.size());
    m_dirOwn[0] = position;
    m_dirOwn[1] = stopPosition;
    directory.push_back(DirEntry{CHUNK_TYPE_DIRECTORY, PositionSpan{&m_dirOwn[0], 1}});
    directory.push_back(DirEntry{CHUNK_TYPE_STOP, PositionSpan{&m_dirOwn[1], 1}});
    m_directory = std::move(directory);
    m_hasDirectory = true;
    return true;
}

const FileDecoder::PositionSpan *FileDecoder::positionsOf(int type)
{
    for (size_t e = 0; e < m_directory.size(); ++e) {
        DirEntry &entry = m_directory[e];
        if (entry.type != type)
            continue;
        if (entry.positions.first || entry.positions.count == 0)
            return &entry.positions;
        if (entry.offset < 0 || e >= m_dirLater.size())
            return nullptr;
        std::unique_ptr<int[]> read(new (std::nothrow) int[entry.positions.count]);
        if (!read || !readInts(entry.offset, read.get(), static_cast<int>(entry.positions.count)))
            return nullptr;
        entry.positions.first = read.get();
        m_dirLater[e] = std::move(read);
        return &entry.positions;
    }
    return nullptr;
}

bool FileDecoder::parseFile()
{
    // Frame: a start chunk first, a 21-byte stop chunk last.
    if (!m_chunkDecoder.reset(this, 0, 0) || m_chunkDecoder.getType() != CHUNK_TYPE_START)
        return false;
    if (m_fileLength < STOP_CHUNK_SIZE || m_fileLength > 0x7FFFFFFF)
        return false;
    int stopPosition = static_cast<int>(m_fileLength - STOP_CHUNK_SIZE);
    if (!m_chunkDecoder.reset(this, stopPosition) || m_chunkDecoder.getType() != CHUNK_TYPE_STOP ||
        m_chunkDecoder.getSize() != 5)
        return false;
    int backlink = m_chunkDecoder.getBacklink();
    int chunkCount = 0;
    char flag = 0;
    if (!m_chunkDecoder.readInt(&chunkCount) || !m_chunkDecoder.readByte(&flag))
        return false;
    m_chunkCount = chunkCount;

    long long sum = 0;
    if (flag == 1 && backlink > 0 && backlink <= stopPosition) {
        int directoryPosition = stopPosition - backlink;
        if (determineChunkType(directoryPosition) == CHUNK_TYPE_DIRECTORY) {
            if (!loadDirectory(directoryPosition, stopPosition))
                return false;
            for (const DirEntry &e : m_directory)
                sum += static_cast<long long>(e.positions.size());
        }
    }
    m_filePosition = 0;
    if (sum != 0 && sum != static_cast<long long>(chunkCount) + 1)
        return false;

    // Groups and their (empty) cycle position lists.
    int groupCount = getChunkCount(CHUNK_TYPE_GROUP_INFO);
    for (int i = 0; i < groupCount; ++i) {
        GROUP_INFO *group = new GROUP_INFO{};
        group->name = newText();
        if (!loadChunkOfType(CHUNK_TYPE_GROUP_INFO, i) || !readGroupRecord(group, true)) {
            delete[] group->name;
            delete[] group->channels;
            delete group;
            return false;
        }
        m_groups.addEntry(group);
        m_cyclePositions.emplace_back();
    }

    // Cycle positions: from the group directories when every group has one,
    // else from the directory's cycle chunks in file order.
    int groupDirCount = getChunkCount(CHUNK_TYPE_GROUP_DIRECTORY);
    if (groupDirCount == groupCount) {
        const PositionSpan *groupDirs = groupDirCount > 0 ? positionsOf(CHUNK_TYPE_GROUP_DIRECTORY) : nullptr;
        if (groupDirCount > 0 && !groupDirs)
            return false;
        if (groupDirs)
            // The head of each, asked of the disk at once instead of a wait
            // for each.
            for (int position : *groupDirs)
                if (position >= 0 && position < m_fileLength)
                    posix_fadvise(m_fd, position, std::min<long long>(kPageBytesOfList, m_fileLength - position),
                                  POSIX_FADV_WILLNEED);
        for (int i = 0; i < groupDirCount; ++i) {
            int const position = (*groupDirs)[static_cast<size_t>(i)];
            long long const values = static_cast<long long>(position) + CHUNK_HEADER_SIZE;
            int size = 0;
            int head[2]; // group id, number of positions
            if (!readListHeader(position, CHUNK_TYPE_GROUP_DIRECTORY, &size) || size / 4 < 2 ||
                !readInts(values, head, 2))
                return false;
            int const g = head[0];
            int const n = head[1];
            if (n < 0 || n > size / 4 - 2)
                return false;
            if (g < 1 || g > groupCount || n == 0)
                continue;
            CyclePositions &list = m_cyclePositions[static_cast<size_t>(g - 1)];
            // Appended to what a directory of the same group gave before.
            CyclePositions::Values all = CyclePositions::make(static_cast<size_t>(list.count) + n);
            if (!all || (list.count > 0 && !positionRange(list, 0, list.count)))
                return false;
            if (list.count > 0)
                std::copy(list.values.get(), list.values.get() + list.count, all.get());
            // A long list is left to be read when needed, unless the file is
            // in memory already: then reading it now costs a copy, and the
            // look-ups' reads of pieces of it would cost more.
            if (list.count == 0 && n >= kLongList && !inMemory(values + 8, 4LL * n)) {
                list.values = std::move(all);
                list.count = n;
                list.from = values + 8;
                list.loaded.assign(((static_cast<size_t>(n) + kPiece - 1) / kPiece + 63) / 64, 0);
                continue;
            }
            if (!readInts(values + 8, all.get() + list.count, n))
                return false;
            list.values = std::move(all);
            list.count += n;
            list.from = -1;
            list.loaded.clear();
        }
        planSparseReads(groupCount);
    } else if (groupCount > 0) {
        std::vector<int> positions;
        for (int type : {CHUNK_TYPE_FULL_CYCLE, CHUNK_TYPE_DELTA_CYCLE}) {
            if (getChunkCount(type) == 0)
                continue;
            const PositionSpan *e = positionsOf(type);
            if (!e)
                return false;
            positions.insert(positions.end(), e->begin(), e->end());
        }
        std::sort(positions.begin(), positions.end());
        std::vector<std::vector<int>> gathered(static_cast<size_t>(groupCount));
        for (int position : positions) {
            int g = 1;
            if (groupCount > 1) {
                unsigned char h[CHUNK_HEADER_SIZE + 8];
                if (!readAt(position, h, sizeof h))
                    continue;
                int type = getInt(h + 4);
                if (type != CHUNK_TYPE_FULL_CYCLE && type != CHUNK_TYPE_DELTA_CYCLE) {
                    char caption[16];
                    std::snprintf(caption, sizeof caption, "%x", static_cast<unsigned>(type));
                    dxrMessageBox("unknown type", caption);
                } else {
                    g = getInt(h + CHUNK_HEADER_SIZE + 4);
                }
            }
            if (g >= 1 && g <= groupCount)
                gathered[static_cast<size_t>(g - 1)].push_back(position);
        }
        for (int g = 0; g < groupCount; ++g) {
            CyclePositions &list = m_cyclePositions[static_cast<size_t>(g)];
            list.count = static_cast<int>(gathered[static_cast<size_t>(g)].size());
            list.values = CyclePositions::make(gathered[static_cast<size_t>(g)].size() + 1);
            if (!list.values)
                return false;
            std::copy(gathered[static_cast<size_t>(g)].begin(), gathered[static_cast<size_t>(g)].end(), list.values.get());
        }
        planSparseReads(groupCount);
    }

    int sourceCount = getChunkCount(CHUNK_TYPE_SOURCE_INFO);
    for (int i = 0; i < sourceCount; ++i) {
        SOURCE_INFO *source = new SOURCE_INFO{};
        source->name = newText();
        source->text1 = newText();
        source->text2 = newText();
        m_sources.addEntry(source);
        if (!loadChunkOfType(CHUNK_TYPE_SOURCE_INFO, i) || !readSourceRecord(source))
            return false;
    }
    int channelCount = getChunkCount(CHUNK_TYPE_CHANNEL_INFO);
    for (int i = 0; i < channelCount; ++i) {
        CHANNEL_INFO *channel = new CHANNEL_INFO{};
        channel->name = newText();
        m_channels.addEntry(channel);
        if (!loadChunkOfType(CHUNK_TYPE_CHANNEL_INFO, i) || !readChannelRecord(channel))
            return false;
    }
    if (!checkGroupLayouts())
        return false;
    for (int g = 1; g <= groupCount; ++g)
        m_cycleDecoders.addEntry(new CycleDecoder(this, g));
    loadSparseChunks();
    return true;
}

// A group whose channels are missing, or whose image no chunk can hold, cannot be
// decoded: such a file is refused rather than read wrongly. (A cycle larger than the
// chunk decoder's buffer is only not loaded.) Nor can a group whose image, or whose
// change mask, is larger than a cycle chunk inside this file could be: its cycle
// decoder would set aside buffers of that size (a damaged size field in a file of a
// few kilobytes asked for gigabytes) for cycles the file cannot hold.
bool FileDecoder::checkGroupLayouts()
{
    long long const most = std::max(0LL, m_fileLength - CHUNK_HEADER_SIZE - 16);
    for (int g = 0; g < m_groups.getEntryCount(); ++g)
        if (!dxrcycle::groupFitsChunks(this, m_groups.getEntry(g), most))
            return false;
    return true;
}

const FileDecoder::DirEntry *FileDecoder::findDirEntry(int type) const
{
    for (const DirEntry &e : m_directory)
        if (e.type == type)
            return &e;
    return nullptr;
}

bool FileDecoder::loadChunkOfType(int type, int index)
{
    if (index < 0 || index >= getChunkCount(type))
        return false;
    const PositionSpan *e = positionsOf(type);
    // The directory comes from the file: the chunk must really be of the type.
    return e && m_chunkDecoder.reset(this, (*e)[static_cast<size_t>(index)]) && m_chunkDecoder.getType() == type;
}

int FileDecoder::getTotalChunkCount()
{
    return m_chunkCount;
}

bool FileDecoder::hasDirectory()
{
    return m_hasDirectory;
}

int FileDecoder::getChunkCount(int type)
{
    const DirEntry *e = findDirEntry(type);
    return e ? static_cast<int>(e->positions.size()) : 0;
}

bool FileDecoder::getDirEntries(int type, int *positions)
{
    const PositionSpan *e = positions ? positionsOf(type) : nullptr;
    if (!e)
        return false;
    std::copy(e->begin(), e->end(), positions);
    return true;
}

bool FileDecoder::getDirTypeCount(int *count)
{
    if (!count || !m_hasDirectory)
        return false;
    *count = static_cast<int>(m_directory.size());
    return true;
}

bool FileDecoder::getDirType(int index, int *type)
{
    if (!type || !m_hasDirectory || index < 0 || index >= static_cast<int>(m_directory.size()))
        return false;
    *type = m_directory[static_cast<size_t>(index)].type;
    return true;
}

int FileDecoder::getFilePosition()
{
    return m_filePosition;
}

ChunkDecoder *FileDecoder::getChunkDecoder()
{
    return &m_chunkDecoder;
}

int FileDecoder::determineChunkType(int position)
{
    unsigned char h[CHUNK_HEADER_SIZE];
    if (!readAt(position, h, CHUNK_HEADER_SIZE) || std::memcmp(h, "NORV", 4) != 0)
        return -1;
    return getInt(h + 4);
}

long long FileDecoder::readTimestampForChunk(int position)
{
    // Look-ups probe far-apart chunks: read just the bytes, not a window.
    unsigned char h[CHUNK_HEADER_SIZE + 16];
    if (!readAt(position, h, sizeof h, false) || std::memcmp(h, "NORV", 4) != 0 || getInt(h + 8) < 16)
        return -1;
    return static_cast<long long>(get64(h + CHUNK_HEADER_SIZE + 8));
}

// ---------------------------------------------------------------- info chunks

bool FileDecoder::decodeCopyright(char *text)
{
    return text && loadChunkOfType(CHUNK_TYPE_COPYRIGHT, 0) && m_chunkDecoder.readAsciiString(text, kText);
}

bool FileDecoder::decodeSoftwareInfo(char *name, char *version)
{
    return name && version && loadChunkOfType(CHUNK_TYPE_SOFTWARE_INFO, 0) &&
           m_chunkDecoder.readAsciiString(name, kText) && m_chunkDecoder.readAsciiString(version, kText);
}

bool FileDecoder::decodeUserInfo(char *loginName, char *fullName)
{
    return loginName && fullName && loadChunkOfType(CHUNK_TYPE_USER_INFO, 0) &&
           m_chunkDecoder.readAsciiString(loginName, kText) && m_chunkDecoder.readAsciiString(fullName, kText);
}

bool FileDecoder::decodeSystemInfo(char *windowsName, char *windowsVersion, char *locale, char *computerName)
{
    return windowsName && windowsVersion && locale && computerName && loadChunkOfType(CHUNK_TYPE_SYSTEM_INFO, 0) &&
           m_chunkDecoder.readAsciiString(windowsName, kText) && m_chunkDecoder.readAsciiString(windowsVersion, kText) &&
           m_chunkDecoder.readBytes(locale, 4) && m_chunkDecoder.readAsciiString(computerName, kText);
}

bool FileDecoder::decodeTimeAndPlaceInfo(long long *timestamp, char *place)
{
    return timestamp && place && loadChunkOfType(CHUNK_TYPE_TIME_AND_PLACE, 0) &&
           m_chunkDecoder.readLong(timestamp) && m_chunkDecoder.readAsciiString(place, kText);
}

bool FileDecoder::decodeContentInfo(char *description)
{
    short unused;
    return description && loadChunkOfType(CHUNK_TYPE_CONTENT_INFO, 0) && m_chunkDecoder.readShort(&unused) &&
           m_chunkDecoder.readAsciiString(description, kText);
}

bool FileDecoder::decodeVerbalComments(char *text)
{
    return text && loadChunkOfType(CHUNK_TYPE_VERBAL_COMMENTS, 0) && m_chunkDecoder.readAsciiString(text, kText);
}

bool FileDecoder::decodeDebugMessage(int index, long long *timestamp, int *code, char *text, short *n, char *data)
{
    if (!timestamp || !code || !text || !n || !data || !loadChunkOfType(CHUNK_TYPE_DEBUG_MESSAGE, index))
        return false;
    short length = 0;
    if (!m_chunkDecoder.readLong(timestamp) || !m_chunkDecoder.readInt(code) ||
        !m_chunkDecoder.readAsciiString(text, kText) || !m_chunkDecoder.readShort(&length) || length < 0 ||
        !m_chunkDecoder.readBytes(data, length))
        return false;
    *n = length;
    return true;
}

int FileDecoder::getDebugCount()
{
    return getChunkCount(CHUNK_TYPE_DEBUG_MESSAGE);
}

// ---------------------------------------------------------------- records

// The records are packed: each value is read into a local and then stored
// into its field, never through a pointer to the field.

bool FileDecoder::readSourceRecord(SOURCE_INFO *info)
{
    ChunkDecoder &d = m_chunkDecoder;
    int id = 0, param1 = 0, param2 = 0;
    short param3 = 0, param4 = 0, param5 = 0, dataLength = 0;
    if (!(d.readInt(&id) && d.readInt(&param1) && d.readAsciiString(info->name, kText) && d.readInt(&param2) &&
          d.readShort(&param3) && d.readShort(&param4) && d.readAsciiString(info->text1, kText) &&
          d.readAsciiString(info->text2, kText) && d.readShort(&param5) && d.readShort(&dataLength)))
        return false;
    info->id = id;
    info->param1 = param1;
    info->param2 = param2;
    info->param3 = param3;
    info->param4 = param4;
    info->param5 = param5;
    if (dataLength < 0 || dataLength > d.getRemainingSize())
        return false;
    unsigned char *data = info->data;
    bool allocated = false;
    if (!data && dataLength > 0) {
        data = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(dataLength)));
        allocated = true;
    }
    short param6 = 0, param7 = 0, param8 = 0;
    char param9 = 0;
    if (!(d.readBytes(data, dataLength) && d.readShort(&param6) && d.readShort(&param7) && d.readShort(&param8) &&
          d.readByte(&param9))) {
        if (allocated)
            std::free(data);
        return false;
    }
    info->data = data;
    info->dataLength = dataLength;
    info->param6 = param6;
    info->param7 = param7;
    info->param8 = param8;
    info->param9 = static_cast<unsigned char>(param9);
    return true;
}

bool FileDecoder::readChannelRecord(CHANNEL_INFO *info)
{
    ChunkDecoder &d = m_chunkDecoder;
    int id = 0, param1 = 0, param2 = 0, param5 = 0, param6 = 0, param7 = 0, param9 = 0, param10 = 0;
    short param3 = 0, param4 = 0, dimX = 0, dimY = 0, param8 = 0, param11 = 0;
    char elementSize = 0;
    bool ok = d.readInt(&id) && d.readInt(&param1) && d.readAsciiString(info->name, kText) && d.readInt(&param2) &&
              d.readShort(&param3) && d.readShort(&param4) && d.readInt(&param5) && d.readInt(&param6) &&
              d.readByte(&elementSize) && d.readInt(&param7) && d.readShort(&dimX) && d.readShort(&dimY) &&
              d.readShort(&param8) && d.readInt(&param9) && d.readInt(&param10) && d.readShort(&param11);
    if (!ok)
        return false;
    info->id = id;
    info->param1 = param1;
    info->param2 = param2;
    info->param3 = param3;
    info->param4 = param4;
    info->param5 = param5;
    info->param6 = param6;
    info->elementSize = static_cast<unsigned char>(elementSize);
    info->param7 = param7;
    info->dimX = dimX;
    info->dimY = dimY;
    info->param8 = param8;
    info->param9 = param9;
    info->param10 = param10;
    info->param11 = param11;
    return true;
}

bool FileDecoder::readGroupRecord(GROUP_INFO *info, bool allocateEntries)
{
    ChunkDecoder &d = m_chunkDecoder;
    int id = 0, param1 = 0, count = 0;
    if (!(d.readInt(&id) && d.readInt(&param1) && d.readAsciiString(info->name, kText) && d.readInt(&count)))
        return false;
    info->id = id;
    info->param1 = param1;
    // Each entry takes 8 bytes of the payload.
    if (count < 0 || count > d.getRemainingSize() / 8)
        return false;
    if (allocateEntries)
        info->channels = new GROUP_ENTRY[count > 0 ? count : 1]();
    else if (!info->channels && count > 0)
        return false;
    GROUP_ENTRY *entries = info->channels;
    for (int i = 0; i < count; ++i) {
        int channelId = 0;
        short entryParam1 = 0, entryParam2 = 0;
        if (!(d.readInt(&channelId) && d.readShort(&entryParam1) && d.readShort(&entryParam2)))
            return false;
        entries[i].channelId = channelId;
        entries[i].param1 = entryParam1;
        entries[i].param2 = entryParam2;
    }
    info->channelCount = count;
    return true;
}

int FileDecoder::getSourceInfoCount()
{
    return getChunkCount(CHUNK_TYPE_SOURCE_INFO);
}

int FileDecoder::getChannelInfoCount()
{
    return getChunkCount(CHUNK_TYPE_CHANNEL_INFO);
}

int FileDecoder::getGroupInfoCount()
{
    return getChunkCount(CHUNK_TYPE_GROUP_INFO);
}

SOURCE_INFO *FileDecoder::getSourceInfo(int id)
{
    return id >= 1 && id <= m_sources.getEntryCount() ? m_sources.getEntry(id - 1) : nullptr;
}

CHANNEL_INFO *FileDecoder::getChannelInfo(int id)
{
    return id >= 1 && id <= m_channels.getEntryCount() ? m_channels.getEntry(id - 1) : nullptr;
}

GROUP_INFO *FileDecoder::getGroupInfo(int id)
{
    return id >= 1 && id <= m_groups.getEntryCount() ? m_groups.getEntry(id - 1) : nullptr;
}

bool FileDecoder::decodeSourceInfo(int index, SOURCE_INFO *info)
{
    if (!info || !info->name || !info->text1 || !info->text2 || !loadChunkOfType(CHUNK_TYPE_SOURCE_INFO, index))
        return false;
    return readSourceRecord(info);
}

bool FileDecoder::decodeChannelInfo(int index, CHANNEL_INFO *info)
{
    if (!info || !info->name || !loadChunkOfType(CHUNK_TYPE_CHANNEL_INFO, index))
        return false;
    return readChannelRecord(info);
}

bool FileDecoder::decodeGroupInfo(int index, GROUP_INFO *info)
{
    if (!info || !info->name || !loadChunkOfType(CHUNK_TYPE_GROUP_INFO, index))
        return false;
    return readGroupRecord(info, false);
}

bool FileDecoder::getProperty(int type, int index, PROPERTY_INFO *info)
{
    if (!info || !loadChunkOfType(type, index))
        return false;
    ChunkDecoder &d = m_chunkDecoder;
    int ownerId, param1, param2;
    if (!(d.readInt(&ownerId) && d.readInt(&param1) && d.readInt(&param2)))
        return false;
    bool nameAllocated = !info->name;
    if (nameAllocated)
        info->name = static_cast<char *>(std::malloc(kText));
    int dataLength = 0;
    bool ok = d.readAsciiString(info->name, kText) && d.readInt(&dataLength) && dataLength >= 0 &&
              dataLength <= d.getRemainingSize();
    bool dataAllocated = false;
    if (ok && !info->data && dataLength > 0) {
        info->data = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(dataLength)));
        dataAllocated = true;
    }
    ok = ok && d.readBytes(info->data, dataLength);
    if (!ok) {
        if (nameAllocated) {
            std::free(info->name);
            info->name = nullptr;
        }
        if (dataAllocated) {
            std::free(info->data);
            info->data = nullptr;
        }
        return false;
    }
    info->ownerId = ownerId;
    info->param1 = param1;
    info->param2 = param2;
    info->dataLength = dataLength;
    return true;
}

int FileDecoder::getSourcePropertyCount()
{
    return getChunkCount(CHUNK_TYPE_SOURCE_PROPERTY);
}

int FileDecoder::getChannelPropertyCount()
{
    return getChunkCount(CHUNK_TYPE_CHANNEL_PROPERTY);
}

int FileDecoder::getGroupPropertyCount()
{
    return getChunkCount(CHUNK_TYPE_GROUP_PROPERTY);
}

bool FileDecoder::getSourcePropertyInfo(int index, PROPERTY_INFO *info)
{
    return getProperty(CHUNK_TYPE_SOURCE_PROPERTY, index, info);
}

bool FileDecoder::getChannelPropertyInfo(int index, PROPERTY_INFO *info)
{
    return getProperty(CHUNK_TYPE_CHANNEL_PROPERTY, index, info);
}

bool FileDecoder::getGroupPropertyInfo(int index, PROPERTY_INFO *info)
{
    return getProperty(CHUNK_TYPE_GROUP_PROPERTY, index, info);
}

int FileDecoder::getEmbeddedDataCount()
{
    return getChunkCount(CHUNK_TYPE_EMBEDDED_DATA);
}

namespace {
// Text buffers the decoder allocates for the caller's null pointers; undone on
// failure. Works on copies of the pointers, as the records are packed.
struct AllocatedTexts {
    char *allocated[3] = {nullptr, nullptr, nullptr};
    int count = 0;
    char *take(char *given)
    {
        if (given)
            return given;
        char *t = static_cast<char *>(std::malloc(kText));
        t[0] = 0;
        allocated[count++] = t;
        return t;
    }
    void undo()
    {
        for (int i = 0; i < count; ++i)
            std::free(allocated[i]);
        count = 0;
    }
};
} // namespace

bool FileDecoder::getEmbeddedData(int index, EMBEDDED_DATA *data)
{
    if (!data || !loadChunkOfType(CHUNK_TYPE_EMBEDDED_DATA, index))
        return false;
    ChunkDecoder &d = m_chunkDecoder;
    AllocatedTexts texts;
    char *name = texts.take(data->name);
    char *text = texts.take(data->text);
    int dataLength = 0;
    bool ok = d.readAsciiString(name, kText) && d.readAsciiString(text, kText) && d.readInt(&dataLength) &&
              dataLength >= 0 && dataLength <= d.getRemainingSize();
    unsigned char *bytes = data->data;
    bool dataAllocated = false;
    if (ok && !bytes && dataLength > 0) {
        bytes = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(dataLength)));
        dataAllocated = true;
    }
    ok = ok && d.readBytes(bytes, dataLength);
    if (!ok) {
        texts.undo();
        if (dataAllocated)
            std::free(bytes);
        return false;
    }
    data->name = name;
    data->text = text;
    data->data = bytes;
    data->dataLength = dataLength;
    return true;
}

int FileDecoder::getEmbeddedFileCount()
{
    return getChunkCount(CHUNK_TYPE_EMBEDDED_FILE);
}

bool FileDecoder::getEmbeddedFile(int index, EMBEDDED_FILE *file)
{
    if (!file || !loadChunkOfType(CHUNK_TYPE_EMBEDDED_FILE, index))
        return false;
    ChunkDecoder &d = m_chunkDecoder;
    AllocatedTexts texts;
    char *text1 = texts.take(file->text1);
    char *text2 = texts.take(file->text2);
    char *text3 = texts.take(file->text3);
    long long value1 = 0, value2 = 0, value3 = 0;
    int value4 = 0, dataLength = 0;
    bool ok = d.readAsciiString(text1, kText) && d.readAsciiString(text2, kText) && d.readAsciiString(text3, kText) &&
              d.readLong(&value1) && d.readLong(&value2) && d.readLong(&value3) && d.readInt(&value4) &&
              d.readInt(&dataLength) && dataLength >= 0 && dataLength <= d.getRemainingSize();
    unsigned char *bytes = file->data;
    bool dataAllocated = false;
    if (ok && !bytes && dataLength > 0) {
        bytes = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(dataLength)));
        dataAllocated = true;
    }
    ok = ok && d.readBytes(bytes, dataLength);
    if (!ok) {
        texts.undo();
        if (dataAllocated)
            std::free(bytes);
        return false;
    }
    file->text1 = text1;
    file->text2 = text2;
    file->text3 = text3;
    file->value1 = value1;
    file->value2 = value2;
    file->value3 = value3;
    file->value4 = value4;
    file->data = bytes;
    file->dataLength = dataLength;
    return true;
}

// ---------------------------------------------------------------- cycles

int FileDecoder::getCycleCount(int groupId)
{
    if (groupId < 1 || groupId > static_cast<int>(m_cyclePositions.size()))
        return -1;
    return m_cyclePositions[static_cast<size_t>(groupId - 1)].count;
}

bool FileDecoder::readPositionPieces(CyclePositions &list, int firstPiece, int lastPiece)
{
    int const pieces = (list.count + kPiece - 1) / kPiece;
    auto read = [&](int from, int to) {
        int const first = from * kPiece;
        int const n = std::min(list.count, (to + 1) * kPiece) - first;
        if (n <= 0)
            return false;
        int *values = list.values.get() + first;
        long long const offset = list.from + 4LL * first;
        // From memory in one call when the pieces are there; from the disk
        // the whole kDiskPiece around them at once, which the look-ups after
        // this one then find in memory (a disk access for each kilobyte of
        // positions cost more than all the rest of a look-up).
        long long const got = readWithoutWaiting(values, 4LL * n, offset);
        if (got == 4LL * n) {
            if constexpr (std::endian::native != std::endian::little)
                for (int i = 0; i < n; ++i)
                    values[i] = getInt(reinterpret_cast<unsigned char const *>(values + i));
            return true;
        }
        if (got >= 0 || errno == EAGAIN) {
            // The pieces that lie whole within the kDiskPiece of the file
            // around these.
            auto start = [&](int k) { return list.from + 4LL * k * kPiece; };
            auto end = [&](int k) { return list.from + 4LL * std::min(list.count, (k + 1) * kPiece); };
            long long const spanFrom = start(from) / kDiskPiece * kDiskPiece;
            long long const spanTo = (end(to) + kDiskPiece - 1) / kDiskPiece * kDiskPiece;
            while (from > 0 && start(from - 1) >= spanFrom)
                --from;
            while (to < pieces - 1 && end(to + 1) <= spanTo)
                ++to;
        }
        int const wideFirst = from * kPiece;
        int const wideN = std::min(list.count, (to + 1) * kPiece) - wideFirst;
        if (!readInts(list.from + 4LL * wideFirst, list.values.get() + wideFirst, wideN))
            return false;
        firstPiece = std::min(firstPiece, from);
        lastPiece = std::max(lastPiece, to);
        return true;
    };
    if (!read(firstPiece, lastPiece))
        return false;
    for (int k = firstPiece; k <= lastPiece; ++k)
        list.loaded[static_cast<size_t>(k) >> 6] |= 1ULL << (k & 63);
    return true;
}

int FileDecoder::positionAt(CyclePositions &list, int index)
{
    if (list.from >= 0) {
        int const piece = index / kPiece;
        if (!list.pieceRead(piece)) {
            // The pieces after it too when the one before was read: the
            // cycles are being read in order.
            int last = piece;
            int const pieces = (list.count + kPiece - 1) / kPiece;
            if (piece > 0 && list.pieceRead(piece - 1))
                while (last + 1 < pieces && last + 1 < piece + kPiecesOn && !list.pieceRead(last + 1))
                    ++last;
            if (!readPositionPieces(list, piece, last))
                return -1;
        }
    }
    return list.values[static_cast<size_t>(index)];
}

int const *FileDecoder::positionRange(CyclePositions &list, int first, int n)
{
    if (list.from >= 0 && n > 0) {
        int from = -1;
        for (int k = first / kPiece; k <= (first + n - 1) / kPiece; ++k) {
            bool const has = list.pieceRead(k);
            if (!has && from < 0)
                from = k;
            if (has && from >= 0) {
                if (!readPositionPieces(list, from, k - 1))
                    return nullptr;
                from = -1;
            }
        }
        if (from >= 0 && !readPositionPieces(list, from, (first + n - 1) / kPiece))
            return nullptr;
    }
    return list.values.get() + first;
}

int FileDecoder::getCycleSize(int groupId)
{
    if (groupId < 1 || groupId > m_cycleDecoders.getEntryCount())
        return -1;
    return m_cycleDecoders.getEntry(groupId - 1)->getImageSize();
}

int FileDecoder::getCyclePos(int groupId, int index)
{
    if (groupId < 1 || groupId > static_cast<int>(m_cyclePositions.size()))
        return -1;
    CyclePositions &list = m_cyclePositions[static_cast<size_t>(groupId - 1)];
    if (index < 0 || index >= list.count)
        return -1;
    return positionAt(list, index);
}

long long FileDecoder::getMinimumTimestamp(int groupId)
{
    int count = getCycleCount(groupId);
    return count > 0 ? readTimestampForChunk(getCyclePos(groupId, 0)) : -1;
}

long long FileDecoder::getMaximumTimestamp(int groupId)
{
    int count = getCycleCount(groupId);
    return count > 0 ? readTimestampForChunk(getCyclePos(groupId, count - 1)) : -1;
}

bool FileDecoder::decodeNextCycle(int groupId, int *cycleNumber, long long *timestamp, unsigned char *image)
{
    if (groupId < 1 || groupId > m_cycleDecoders.getEntryCount())
        return false;
    return m_cycleDecoders.getEntry(groupId - 1)->decodeNextCycle(cycleNumber, timestamp, image);
}

bool FileDecoder::getFullyDecodedCycle(int groupId, int index, int *cycleNumber, long long *timestamp, void *image)
{
    if (groupId < 1 || groupId > m_cycleDecoders.getEntryCount() || index < 0 || index >= getCycleCount(groupId))
        return false;
    CycleDecoder *decoder = m_cycleDecoders.getEntry(groupId - 1);
    unsigned char *buffer = static_cast<unsigned char *>(image);
    if (index == decoder->getNextImageNumber())
        return decoder->decodeGivenCycle(index, cycleNumber, timestamp, buffer);
    // The chunks of the cycles before it, back to where a full cycle is
    // found, read in one call where they lie one after the other (a call
    // for each chunk cost more than decoding them).
    CyclePositions &list = m_cyclePositions[static_cast<size_t>(groupId - 1)];
    int const back = std::max(0, index - kWalkBack);
    if (int const *at = positionRange(list, back, index - back + 1)) {
        int from = index;
        while (from > back && at[from - 1 - back] >= 0 && at[from - 1 - back] < at[from - back] &&
               static_cast<long long>(at[index - back]) + CHUNK_HEADER_SIZE - at[from - 1 - back] <= kWindowSize)
            --from;
        long long const first = at[from - back];
        long long const end = static_cast<long long>(at[index - back]) + CHUNK_HEADER_SIZE;
        bool const held = first >= m_windowStart && end <= m_windowStart + m_windowLength;
        if (from < index && first >= 0 && !held && reaches(first, end - first))
            loadWindow(first, end - first);
    }
    int start = index;
    for (;; --start) {
        if (start < 0)
            return false;
        int const type = determineChunkType(getCyclePos(groupId, start));
        if (type == CHUNK_TYPE_FULL_CYCLE)
            break;
        // A chunk that cannot be read (the file cut short before it, or a
        // damaged one): no cycle after it can be built.
        if (type < 0)
            return false;
    }
    bool ok = true;
    for (int i = start; ok && i <= index; ++i)
        ok = decoder->decodeGivenCycle(i, cycleNumber, timestamp, buffer);
    return ok;
}

// Look-ups come in series (a cursor moved over a graph) and at random, on
// files in memory and on files fresh from the disk. A read call costs about
// as much as copying a few kilobytes, and times once read are kept, in the
// compact form of KeptTimes, so that a look-up calls the system only where it
// needs a time it has not seen. The cycle the halving search answers, for
// times in order, depends only on where the time falls among them: on the
// first cycle at or after it and the first after it. The search finds those
// two between two cycles whose times it knows: it guesses the cycle from
// their times (the very cycle, in a recording at an even pace) and looks at
// the few cycles around the guess, reading a few more after them in the same
// call (among which the look-up for a cycle's own time finds the first cycle
// after it); a guess that leaves more than half of the range is followed by
// a look at the middle. Then it plays the halving search over those two
// cycles to the one it would answer. The cycles it looks at depend only on
// the times it finds, never on what is kept, so a look-up of a group whose
// times are out of order answers the same however often it is asked, and
// what is kept only saves reads. A read around cycles that are not known
// takes in more of the unknown cycles around them, the more the group's
// look-ups so far make it likely that later ones will need them: a few for
// the first look-ups of a long recording (a read of hundreds of kilobytes for
// each would cost more than it saves), the whole of a small file's times
// within its first thousand look-ups. The times of a long group in memory
// are read ahead instead, on a thread of the decoder's own, from its first
// look-up on: no read call of the look-ups can keep up with a long session of
// them (a read call costs more than a microsecond, one read of every time
// 10 ns per cycle).

namespace {

constexpr long long kHead = CHUNK_HEADER_SIZE + 16; // header, number, group id, time stamp
// How far apart two chunks may lie and still be read in one call.
constexpr long long kTimeGap = 16 * 1024;
// A page of the file, as the system keeps it in memory.
constexpr long long kFilePage = 4096;
// The cycles looked at on each side of a guess, and read beyond them after it.
constexpr int kAroundGuess = 3;
constexpr int kAfterGuess = kAroundGuess + 1;
// What look-ups keep of a group at most, its nodes of blocks and the read
// buffers' share included: bytes per cycle, and at least kKeptLeast (the
// times of a group of a few hundred cycles, however uneven).
constexpr long long kKeptPerCycleTimes2 = 3; // 1.5 bytes per cycle
constexpr long long kKeptLeast = 16 * 1024;
// What one set of a block's distances from the line takes beyond them (the
// allocator's head); their entries are counted by the room the list of
// them holds, which grows by kOffsetsStep entries at a time.
constexpr long long kOffsetsOverhead = 32;
constexpr size_t kOffsetsStep = 64;
// A read of a group's chunks around a look-up's few cycles: at most this
// much of the file, and a quarter of the group's budget; the reading ahead's
// reads the same.
constexpr long long kTimeReadMost = 128 * 1024;
constexpr long long kTimeReadLeast = 4 * 1024;
// The cycles such a read takes in: once the group has had
// kSpanFromPerThousand look-ups per 1,000 of its cycles (before, the times of
// the cycles around would seldom serve a later look-up, and the first
// look-ups of a long recording read only what they need), the rest of the
// pages of the file that the cycles it needs lie in (a read of a page costs
// hardly more than one of a few of its chunks, a read of several pages
// about a page lookup more each), and kSpanPerShare cycles for each look-up
// per cycle of the group that the group has had; at most kSpanEarlyMost in
// the first kEarlyLookups look-ups (a read of more costs more than a few
// microseconds, which the first look-ups of a session are not to wait) and
// kSpanMost after them.
constexpr long long kSpanFromPerThousand = 6;
constexpr long long kSpanPerShare = 4000;
constexpr int kSpanEarlyMost = 256;
constexpr int kSpanMost = 2048;
constexpr long long kEarlyLookups = 1000;
// The reading ahead hands over what it has kept a word of touched (64
// blocks) at a time, and ends when it has found this many blocks off the line.
constexpr int kAheadStep = 64 * 64;
constexpr int kAheadOffLineMost = 64;

long long headTime(unsigned char const *h)
{
    return std::memcmp(h, "NORV", 4) == 0 && getInt(h + 8) >= 16 ? static_cast<long long>(get64(h + CHUNK_HEADER_SIZE + 8))
                                                                   : -1LL;
}

// The distance of t from the line's value v, modulo 2^64, and the bytes it
// takes as a signed number.
long long offsetFrom(unsigned long long v, long long t)
{
    return static_cast<long long>(static_cast<unsigned long long>(t) - v);
}

int widthOf(long long d)
{
    if (d >= -128 && d <= 127)
        return 1;
    if (d >= -32768 && d <= 32767)
        return 2;
    if (d >= -2147483648LL && d <= 2147483647LL)
        return 4;
    return 8;
}

long long readOffset(unsigned char const *v, int width)
{
    unsigned long long u = 0;
    for (int k = 0; k < width; ++k)
        u |= static_cast<unsigned long long>(v[k]) << (8 * k);
    // Sign-extended from its width.
    int const shift = 64 - 8 * width;
    return static_cast<long long>(u << shift) >> shift;
}

void writeOffset(unsigned char *v, int width, long long d)
{
    auto const u = static_cast<unsigned long long>(d);
    for (int k = 0; k < width; ++k)
        v[k] = static_cast<unsigned char>(u >> (8 * k));
}

} // namespace

FileDecoder::KeptTimes::Node *FileDecoder::KeptTimes::nodeAt(int i) const
{
    if (flat)
        return i >= 0 && i < count ? &slabs[0][static_cast<size_t>(i / kNodeCycles)] : nullptr;
    if (!nodeOf || i < 0 || i >= count)
        return nullptr;
    unsigned const n = nodeOf[static_cast<size_t>(i / kNodeCycles)];
    return n ? &slabs[(n - 1) >> slabShift][(n - 1) & ((1u << slabShift) - 1)] : nullptr;
}

bool FileDecoder::KeptTimes::hasAll(int from, int to) const
{
    if (ahead == 1 && (from < 0 || to >= count || (from >> aheadShift) != (to >> aheadShift) ||
                       to >= shown[from >> aheadShift]))
        return false;
    for (int i = from; i <= to;) {
        if (i < 0 || i >= count || !touches(i / kBlockCycles))
            return false;
        Node const *node = nodeAt(i);
        int const j = i % kBlockCycles;
        int const m = std::min(to - i + 1, kBlockCycles - j); // cycles of i's block
        unsigned long long const bits = m == kBlockCycles ? ~0ULL : ((1ULL << m) - 1) << j;
        if (!node || (node->known[(i / kBlockCycles) % kNodeBlocks] & bits) != bits)
            return false;
        i += m;
    }
    return true;
}

unsigned long long FileDecoder::KeptTimes::onLine(int i) const
{
    return static_cast<unsigned long long>(first) + static_cast<unsigned long long>(i) * step;
}

bool FileDecoder::KeptTimes::knows(int i) const
{
    if (!touched || i < 0 || i >= count || !touches(i / kBlockCycles))
        return false;
    Node const *node = nodeAt(i);
    return node && ((node->known[(i / kBlockCycles) % kNodeBlocks] >> (i % kBlockCycles)) & 1);
}

long long FileDecoder::KeptTimes::at(int i) const
{
    Node const *node = nodeAt(i);
    int const j = i % kBlockCycles;
    if (unsigned const o = node->offsets[(i / kBlockCycles) % kNodeBlocks]) {
        Offsets const &d = offsets[o - 1];
        return static_cast<long long>(d.base + static_cast<unsigned long long>(j) * step +
                                      static_cast<unsigned long long>(readOffset(d.values.get() + j * d.width, d.width)));
    }
    return static_cast<long long>(onLine(i));
}

long long FileDecoder::KeptTimes::tableBytes() const
{
    long long const nodeSlots = (count + kNodeCycles - 1) / kNodeCycles;
    long long const touchWords = (count + kBlockCycles * 64 - 1) / (kBlockCycles * 64);
    return static_cast<long long>(sizeof(KeptTimes)) + nodeSlots * static_cast<long long>(sizeof(unsigned)) +
           touchWords * 8 + static_cast<long long>(slabs.capacity() * sizeof(slabs[0])) +
           static_cast<long long>(slabs.size()) * slabNodes * static_cast<long long>(sizeof(Node)) +
           static_cast<long long>(offsets.capacity() * sizeof(Offsets)) + aheadShare;
}

long long FileDecoder::KeptTimes::offsetsMost() const
{
    return budget - tableBytes() - readMost;
}

bool FileDecoder::KeptTimes::roomFor(long long need, int mine, bool letGo)
{
    while (offsetBytes + need > offsetsMost()) {
        size_t const size = offsets.size();
        size_t const others = size - (mine >= 0 ? 1 : 0);
        if (others == 0 || !letGo)
            return false;
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        size_t victim = static_cast<size_t>(random % size);
        if (mine >= 0 && victim == static_cast<size_t>(mine))
            victim = (victim + 1) % size;
        Offsets &gone = offsets[victim];
        Node *node = nodeAt(gone.block * kBlockCycles);
        node->known[gone.block % kNodeBlocks] = 0;
        touched[static_cast<size_t>(gone.block) >> 6] &= ~(1ULL << (gone.block & 63));
        node->offsets[gone.block % kNodeBlocks] = 0;
        offsetBytes -= kBlockCycles * static_cast<long long>(gone.width) + kOffsetsOverhead;
        if (victim + 1 != size) {
            gone = std::move(offsets.back());
            nodeAt(gone.block * kBlockCycles)->offsets[gone.block % kNodeBlocks] = static_cast<unsigned>(victim + 1);
            if (mine == static_cast<int>(size - 1))
                mine = static_cast<int>(victim);
        }
        offsets.pop_back();
    }
    return true;
}

FileDecoder::KeptTimes::Node *FileDecoder::KeptTimes::makeNode(int i)
{
    if (nodeCount % slabNodes == 0 && nodeCount / slabNodes >= static_cast<int>(slabs.size())) {
        // Not cleared: each node is when it is made.
        std::unique_ptr<Node[], Free> slab(static_cast<Node *>(std::malloc(static_cast<size_t>(slabNodes) * sizeof(Node))));
        if (!slab)
            return nullptr;
        slabs.push_back(std::move(slab));
    }
    Node *node = &slabs[static_cast<size_t>(nodeCount / slabNodes)][nodeCount % slabNodes];
    std::memset(node, 0, sizeof(Node));
    nodeOf[static_cast<size_t>(i / kNodeCycles)] = static_cast<unsigned>(++nodeCount);
    return node;
}

template <class TimeOf>
void FileDecoder::KeptTimes::keepRun(int first, int n, TimeOf &&timeOf, bool letGo)
{
    for (int k = 0; k < n;) {
        int const i = first + k;
        int const m = std::min(n - k, kBlockCycles - i % kBlockCycles); // the run's cycles in i's block
        int const block = i / kBlockCycles;
        Node *node = nodeAt(i);
        if (!node && nodeOf && touched)
            node = makeNode(i);
        // A block that knows no time has no distances either: its node is
        // only written, not read (it is seldom in the processor's caches).
        bool const fresh = node && !touches(block);
        bool onTheLine = node && (fresh || node->offsets[block % kNodeBlocks] == 0);
        unsigned long long v = onLine(i);
        for (int q = 0; onTheLine && q < m; ++q, v += step)
            onTheLine = static_cast<unsigned long long>(timeOf(k + q)) == v;
        if (onTheLine) {
            unsigned long long const bits = m == kBlockCycles ? ~0ULL : ((1ULL << m) - 1) << (i % kBlockCycles);
            if (fresh)
                node->known[block % kNodeBlocks] = bits;
            else
                node->known[block % kNodeBlocks] |= bits;
            touch(block);
        } else {
            for (int q = 0; q < m; ++q)
                keep(i + q, timeOf(k + q), letGo);
        }
        k += m;
    }
}

template <class TimeOf>
void FileDecoder::KeptTimes::keepOnLine(int first, int n, TimeOf &&timeOf, AheadRange &range)
{
    for (int k = 0; k < n;) {
        int const i = first + k;
        int const m = std::min(n - k, kBlockCycles - i % kBlockCycles); // the run's cycles in i's block
        int const block = i / kBlockCycles;
        unsigned long long v = onLine(i);
        bool onTheLine = true;
        for (int q = 0; onTheLine && q < m; ++q, v += step)
            onTheLine = static_cast<unsigned long long>(timeOf(k + q)) == v;
        // Its node is there, and cleared.
        Node *node = onTheLine ? nodeAt(i) : nullptr;
        if (node) {
            unsigned long long const bits = m == kBlockCycles ? ~0ULL : ((1ULL << m) - 1) << (i % kBlockCycles);
            if (touches(block))
                node->known[block % kNodeBlocks] |= bits;
            else
                node->known[block % kNodeBlocks] = bits;
            touch(block);
        } else {
            ++range.offLine;
        }
        k += m;
    }
}

void FileDecoder::KeptTimes::keep(int i, long long t, bool letGo)
{
    if (!nodeOf || !touched || i < 0 || i >= count)
        return;
    Node *node = nodeAt(i);
    if (!node && !(node = makeNode(i)))
        return;
    int const block = i / kBlockCycles;
    int const k = block % kNodeBlocks;
    int const j = i % kBlockCycles;
    unsigned long long const bit = 1ULL << j;
    if (node->known[k] & bit)
        return;
    unsigned long long const along = static_cast<unsigned long long>(j) * step;
    unsigned o = node->offsets[k];
    if (o == 0) {
        if (static_cast<unsigned long long>(t) == onLine(i)) {
            node->known[k] |= bit;
            touch(block);
            return;
        }
        // Off the group's line: the block's own line through this time, and
        // the distances from it of the cycles known so far (on the group's).
        unsigned long long const base = static_cast<unsigned long long>(t) - along;
        long long const apart = offsetFrom(base, static_cast<long long>(onLine(block * kBlockCycles)));
        int const width = node->known[k] ? widthOf(apart) : 1;
        long long const need = kBlockCycles * static_cast<long long>(width) + kOffsetsOverhead;
        // A full list of them grows first, where the budget has room for it.
        long long const grow =
            offsets.size() == offsets.capacity() ? static_cast<long long>(kOffsetsStep * sizeof(Offsets)) : 0;
        if (!roomFor(need + grow, -1, letGo)) {
            refused = true; // no room: the time is not kept
            return;
        }
        if (offsets.size() == offsets.capacity())
            offsets.reserve(offsets.size() + kOffsetsStep);
        std::unique_ptr<unsigned char[]> values(new (std::nothrow) unsigned char[kBlockCycles * width]());
        if (!values)
            return;
        node = nodeAt(i);
        for (int m = 0; m < kBlockCycles; ++m)
            if ((node->known[k] >> m) & 1)
                writeOffset(values.get() + m * width, width, apart);
        offsets.push_back(Offsets{block, width, base, std::move(values)});
        node->offsets[k] = static_cast<unsigned>(offsets.size());
        offsetBytes += need;
        node->known[k] |= bit;
        touch(block);
        return;
    }
    long long const d = offsetFrom(offsets[o - 1].base + along, t);
    int const width = widthOf(d);
    int const had = offsets[o - 1].width;
    if (width > had) {
        // The block's distances in the wider form.
        if (!roomFor(kBlockCycles * static_cast<long long>(width - had), static_cast<int>(o - 1), letGo)) {
            refused = true;
            return;
        }
        o = node->offsets[k];
        std::unique_ptr<unsigned char[]> values(new (std::nothrow) unsigned char[kBlockCycles * width]());
        if (!values)
            return;
        Offsets &old = offsets[o - 1];
        for (int m = 0; m < kBlockCycles; ++m)
            writeOffset(values.get() + m * width, width, readOffset(old.values.get() + m * had, had));
        old.values = std::move(values);
        old.width = width;
        offsetBytes += kBlockCycles * static_cast<long long>(width - had);
    }
    Offsets &mine = offsets[o - 1];
    writeOffset(mine.values.get() + j * mine.width, mine.width, d);
    node->known[k] |= bit;
    touch(block);
}

void FileDecoder::KeptTimes::forgetFrom(int from)
{
    from = std::max(0, from);
    if (from == 0)
        firstKnown = false;
    if (from <= count - 1)
        lastKnown = false;
    wholeAhead = wholeAhead && from >= count;
    if (ahead == 1)
        return; // (the reading ahead has ended first)
    if (!nodeOf || !touched || from >= count)
        return;
    // The distances of the blocks that keep no time before from.
    int const firstBlock = from / kBlockCycles;
    int const partly = from % kBlockCycles; // cycles of the first block that stay
    for (size_t e = 0; e < offsets.size();) {
        Offsets &gone = offsets[e];
        if (gone.block < firstBlock || (gone.block == firstBlock && partly > 0)) {
            ++e;
            continue;
        }
        nodeAt(gone.block * kBlockCycles)->offsets[gone.block % kNodeBlocks] = 0;
        offsetBytes -= kBlockCycles * static_cast<long long>(gone.width) + kOffsetsOverhead;
        if (e + 1 != offsets.size()) {
            gone = std::move(offsets.back());
            nodeAt(gone.block * kBlockCycles)->offsets[gone.block % kNodeBlocks] = static_cast<unsigned>(e + 1);
        }
        offsets.pop_back();
    }
    int const blocks = (count + kBlockCycles - 1) / kBlockCycles;
    for (int b = firstBlock; b < blocks; ++b) {
        if (!touches(b))
            continue;
        Node *node = nodeAt(b * kBlockCycles);
        unsigned long long &known = node->known[b % kNodeBlocks];
        known &= b == firstBlock && partly > 0 ? (1ULL << partly) - 1 : 0;
        if (known == 0)
            touched[static_cast<size_t>(b) >> 6] &= ~(1ULL << (b & 63));
    }
}

FileDecoder::KeptTimes &FileDecoder::keptTimesOf(int groupId)
{
    KeptTimes &kept = m_keptTimes[static_cast<size_t>(groupId - 1)];
    if (kept.learnt)
        return kept;
    CyclePositions &list = m_cyclePositions[static_cast<size_t>(groupId - 1)];
    int const count = list.count;
    kept.learnt = true;
    kept.count = count;
    kept.budget = std::max(kKeptLeast, static_cast<long long>(count) * kKeptPerCycleTimes2 / 2);
    kept.readMost = std::clamp(kept.budget / 4, kTimeReadLeast, kTimeReadMost);
    // Where the nodes lie (without it nothing is kept, and every look-up
    // reads what it looks at); zeros whose pages the system gives as they
    // are first used, as it does the nodes' and the read buffer's.
    int const nodeSlots = (count + KeptTimes::kNodeCycles - 1) / KeptTimes::kNodeCycles;
    kept.nodeOf.reset(static_cast<unsigned *>(std::calloc(static_cast<size_t>(nodeSlots), sizeof(unsigned))));
    kept.touched.reset(static_cast<unsigned long long *>(
        std::calloc(static_cast<size_t>((count + KeptTimes::kBlockCycles * 64 - 1) / (KeptTimes::kBlockCycles * 64)),
                    sizeof(unsigned long long))));
    bool ahead = kept.ahead == 1 && list.from < 0 && kept.nodeOf && kept.touched;
    if (ahead) {
        // A group read ahead: all its nodes in order, cleared, and its
        // ranges, each with its reads' buffers (a quarter of the budget at
        // most), taken here: the threads take nothing from the allocator,
        // and touch the pages only as they first write them.
        kept.flat = true;
        kept.slabNodes = nodeSlots;
        std::unique_ptr<KeptTimes::Node[], KeptTimes::Free> slab(
            static_cast<KeptTimes::Node *>(std::calloc(static_cast<size_t>(nodeSlots), sizeof(KeptTimes::Node))));
        ahead = slab != nullptr;
        if (ahead)
            kept.slabs.push_back(std::move(slab));
        long long const cores = std::max(1u, std::thread::hardware_concurrency() / 2);
        long long const threads =
            std::clamp<long long>(count / m_readAheadPerThread, 1, std::min<long long>(kAheadThreadsMost, cores));
        kept.aheadShift = 12; // a word of touched
        while (((static_cast<long long>(count) + (1LL << kept.aheadShift) - 1) >> kept.aheadShift) > threads)
            ++kept.aheadShift;
        kept.aheadRanges = static_cast<int>((static_cast<long long>(count) + (1LL << kept.aheadShift) - 1) >> kept.aheadShift);
        long long const bytes = std::clamp(kept.budget / 4 / kept.aheadRanges, kTimeReadLeast, kTimeReadMost);
        int const cycles = static_cast<int>(bytes / kHead);
        kept.aheadFrontiers.reset(new (std::nothrow) std::atomic<int>[static_cast<size_t>(kept.aheadRanges)]);
        kept.shown.reset(new (std::nothrow) int[static_cast<size_t>(kept.aheadRanges)]);
        kept.aheadOf.reset(new (std::nothrow) KeptTimes::AheadRange[static_cast<size_t>(kept.aheadRanges)]);
        ahead = ahead && kept.aheadFrontiers && kept.shown && kept.aheadOf;
        for (int r = 0; ahead && r < kept.aheadRanges; ++r) {
            kept.aheadFrontiers[static_cast<size_t>(r)] = r << kept.aheadShift;
            kept.shown[static_cast<size_t>(r)] = r << kept.aheadShift;
            KeptTimes::AheadRange &range = kept.aheadOf[static_cast<size_t>(r)];
            range.block.reset(new (std::nothrow) unsigned char[static_cast<size_t>(bytes)]);
            range.times.reset(new (std::nothrow) long long[static_cast<size_t>(cycles)]);
            ahead = range.block && range.times;
        }
        kept.aheadRead = bytes;
        kept.aheadShare = ahead ? kept.aheadRanges * (bytes + cycles * static_cast<long long>(sizeof(long long)) +
                                                      static_cast<long long>(sizeof(KeptTimes::AheadRange) + 8))
                                : 0;
        if (!ahead) {
            kept.flat = false;
            kept.slabs.clear();
            kept.aheadOf.reset();
        }
    }
    if (!ahead) {
        kept.slabNodes = std::min(KeptTimes::kSlabNodes, nodeSlots);
        kept.slabShift = KeptTimes::kSlabShift;
        while ((1 << kept.slabShift) < kept.slabNodes)
            ++kept.slabShift;
        if (kept.nodeOf && kept.touched) {
            std::unique_ptr<KeptTimes::Node[], KeptTimes::Free> slab(static_cast<KeptTimes::Node *>(
                std::malloc(static_cast<size_t>(kept.slabNodes) * sizeof(KeptTimes::Node))));
            if (slab)
                kept.slabs.push_back(std::move(slab));
        }
    }
    // The first and the last time: known where their heads are in the file
    // (-1 for a position that holds no cycle's chunk, as a read of its head
    // finds).
    auto headAt = [&](int index, long long *t) {
        long long const p = positionAt(list, index);
        *t = -1;
        if (p < 0 || p > m_fileLength - kHead)
            return true;
        m_lastTimes.group = 0;
        long long const got = readTimeBlock(p, kHead, false);
        if (got == kHead)
            *t = headTime(m_timeBlock.get());
        return got == kHead;
    };
    kept.firstKnown = headAt(0, &kept.first);
    kept.lastKnown = count > 1 ? headAt(count - 1, &kept.last) : kept.firstKnown;
    if (count == 1)
        kept.last = kept.first;
    // The line from the first time to the last (to the last the file still
    // holds where it is cut), modulo 2^64 as every time on it is.
    int lineEnd = count - 1;
    long long lineEndTime = kept.last;
    if (count > 1 && !kept.lastKnown) {
        lineEnd = cyclesThere(groupId) - 1;
        if (lineEnd <= 0 || !headAt(lineEnd, &lineEndTime))
            lineEnd = 0;
    }
    if (lineEnd > 0) {
        unsigned long long const n = static_cast<unsigned long long>(lineEnd);
        unsigned long long const f = static_cast<unsigned long long>(kept.first);
        unsigned long long const l = static_cast<unsigned long long>(lineEndTime);
        kept.step = lineEndTime >= kept.first ? (l - f) / n : 0 - (f - l) / n;
    }
    if (!ahead) {
        // (The threads keep the first and the last time among the others;
        // look-ups keep none meanwhile.)
        kept.ahead = kept.ahead == 1 ? 2 : kept.ahead;
        if (kept.firstKnown)
            kept.keep(0, kept.first);
        if (kept.lastKnown)
            kept.keep(count - 1, kept.last);
    }
    return kept;
}

bool FileDecoder::timeAtHand(int groupId, KeptTimes const &kept, int index) const
{
    return (index == 0 && kept.firstKnown) || (index == kept.count - 1 && kept.lastKnown) || kept.has(index) ||
           m_lastTimes.has(groupId, index);
}

long long FileDecoder::cycleTime(int groupId, KeptTimes &kept, int index)
{
    if (index == 0 && kept.firstKnown)
        return kept.first;
    if (index == kept.count - 1 && kept.lastKnown)
        return kept.last;
    if (kept.has(index))
        return kept.at(index);
    if (!m_lastTimes.has(groupId, index))
        learnTimes(groupId, kept, index, index);
    if (kept.has(index))
        return kept.at(index);
    if (!m_lastTimes.has(groupId, index))
        return -1;
    // As the last read gave it: -1 where its head is not in the file (any more).
    long long const p = m_lastTimes.at[index - m_lastTimes.first];
    if (p < m_lastTimes.from || p + kHead > m_lastTimes.from + m_lastTimes.got)
        return -1;
    return headTime(m_timeBlock.get() + (p - m_lastTimes.from));
}

int FileDecoder::spanCycles(KeptTimes const &kept) const
{
    long long most = kept.lookups <= kEarlyLookups ? kSpanEarlyMost : kSpanMost;
    if (kept.ahead == 1) {
        // Read ahead: nothing is kept meanwhile.
        most = 0;
    } else if (kept.lookups * 1000 < kSpanFromPerThousand * kept.count) {
        // Too few look-ups yet for the times of more cycles to serve a later one.
        most = 0;
    } else if (kept.refused) {
        // Times the budget cannot hold even one block of: a read of more
        // than the cycles asked for would be in vain.
        most = 0;
    } else if (!kept.offsets.empty()) {
        // Times off the line: no more than the budget has room to keep, at
        // what those kept so far take per cycle.
        long long const perCycle =
            std::max<long long>(1, kept.offsetBytes / (static_cast<long long>(kept.offsets.size()) * KeptTimes::kBlockCycles));
        most = std::min(most, (kept.offsetsMost() - kept.offsetBytes) / perCycle);
    }
    long long const span = kept.lookups * kSpanPerShare / std::max(1, kept.count);
    return static_cast<int>(std::max<long long>(std::min(span, most), 2 * kAroundGuess + 1));
}

long long FileDecoder::readTimeBlock(long long from, long long length, bool onlyFromMemory, bool inMemory)
{
    if (from < 0 || length <= 0 || from > m_fileLength - length)
        return -1;
    // As far as the file still reaches.
    if (!reaches(from, length))
        length = std::max(0LL, m_end - from);
    if (length == 0)
        return 0;
    if (m_timeBlockSize < length) {
        // Not cleared: the pages of a larger one are taken as reads first fill them.
        long long const size = std::max(length, std::min(2 * m_timeBlockSize, kTimeReadMost));
        m_timeBlock.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
        m_timeBlockSize = m_timeBlock ? size : 0;
        if (!m_timeBlock)
            return -1;
    }
    unsigned char *block = m_timeBlock.get();
    // Of a group that was in memory at the opening, at once: where a page
    // of it has gone meanwhile, the read waits for just that (asking first
    // whether it is there made a second call then).
    if (inMemory)
        return readUpTo(from, block, length);
    long long const got = readWithoutWaiting(block, length, from);
    if (got == length)
        return length;
    if (got < 0 && errno != EAGAIN)
        // The system cannot tell what is in memory: just the block.
        return readUpTo(from, block, length);
    // Not all of it in memory, or the file ends before it (a part read is
    // read again as a whole).
    if (onlyFromMemory)
        return -1;
    // The disk is asked for the pieces around the block at once, and the
    // block is read when its part of them has come in.
    long long const first = from / kDiskPiece * kDiskPiece;
    long long const end = std::min(m_end, (from + length + kDiskPiece - 1) / kDiskPiece * kDiskPiece);
    if (end > first)
        posix_fadvise(m_fd, first, end - first, POSIX_FADV_WILLNEED);
    return readUpTo(from, block, length);
}

bool FileDecoder::keepTimesTogether(int groupId, KeptTimes &kept, int first, int const *at, int n, bool onlyFromMemory)
{
    long long const from = at[0];
    m_lastTimes.group = 0;
    long long const got =
        readTimeBlock(from, static_cast<long long>(at[n - 1]) + kHead - from, onlyFromMemory, kept.inMemoryAtOpening);
    if (got < 0)
        return false;
    m_lastTimes = LastTimes{groupId, first, n, at, from, got};
    // Those whose heads the file still holds (the chunks lie one after the
    // other: those before the end of what the read gave).
    int held = n;
    while (held > 0 && at[held - 1] + kHead > from + got)
        --held;
    unsigned char const *block = m_timeBlock.get();
    if (kept.ahead != 1)
        kept.keepRun(first, held, [&](int i) { return headTime(block + (at[i] - from)); });
    return true;
}

void FileDecoder::learnTimes(int groupId, KeptTimes &kept, int from, int to, int upTo)
{
    bool atHand = true;
    for (int i = from; atHand && i <= to; ++i)
        atHand = timeAtHand(groupId, kept, i);
    if (atHand)
        return;
    to = std::max(to, upTo);
    CyclePositions &list = m_cyclePositions[static_cast<size_t>(groupId - 1)];
    int const count = list.count;
    // Of a list read piece by piece, only the positions read already: a
    // read around the cycles asked for fetches no more of the file than
    // they need.
    auto positionRead = [&](int i) {
        return list.from < 0 || list.pieceRead(i / kPiece);
    };
    // The span: as far on each side as wanted, half of the rest each, up to
    // the first cycle that is known or whose position is not read (a block
    // that knows no time is passed at once).
    bool const keeps = kept.nodeOf && kept.touched && kept.ahead != 1;
    int const want = keeps ? spanCycles(kept) : 0;
    int const spare = std::max(0, want - (to - from + 1));
    auto reach = [&](int edge, int direction, int most) {
        while (most > 0) {
            int const i = edge + direction;
            if (i < 0 || i >= count || !positionRead(i))
                break;
            int const block = i / KeptTimes::kBlockCycles;
            if (!kept.touches(block)) {
                // As far as this block goes.
                int const blockEdge = direction < 0 ? block * KeptTimes::kBlockCycles
                                                    : std::min(count - 1, (block + 1) * KeptTimes::kBlockCycles - 1);
                int const step = std::min(most, (blockEdge - edge) * direction);
                edge += step * direction;
                most -= step;
                continue;
            }
            if (kept.has(i))
                break;
            edge = i;
            --most;
        }
        return edge;
    };
    int s0 = from, s1 = to;
    if (spare > 0) {
        s0 = reach(from, -1, spare / 2 + spare % 2);
        s1 = reach(to, 1, spare - (from - s0));
    }
    if (spare > 0 && kept.offsets.empty()) {
        // And the rest of the pages of the file they lie in (where the
        // budget does not limit what can be kept): a read of a page costs
        // hardly more than one of a few of its chunks.
        long long const pageFrom = positionAt(list, s0) / kFilePage * kFilePage;
        long long const pageTo = (static_cast<long long>(positionAt(list, s1)) + kHead + kFilePage - 1) / kFilePage * kFilePage;
        while (s0 > 0 && positionRead(s0 - 1) && !kept.has(s0 - 1) && positionAt(list, s0 - 1) >= pageFrom &&
               positionAt(list, s0 - 1) < positionAt(list, s0))
            --s0;
        while (s1 < count - 1 && positionRead(s1 + 1) && !kept.has(s1 + 1) &&
               static_cast<long long>(positionAt(list, s1 + 1)) + kHead <= pageTo &&
               positionAt(list, s1 + 1) > positionAt(list, s1))
            ++s1;
    }
    auto fits = [&](long long p) { return p >= 0 && p <= m_fileLength - kHead; };
    // Whether cycles i - 1 and i of at lie one after the other, close enough
    // to be read together.
    auto follows = [&](int const *at, int i) {
        return at[i] >= at[i - 1] + kHead && at[i] - at[i - 1] <= kTimeGap;
    };
    if (s0 < from || s1 > to) {
        int const n = s1 - s0 + 1;
        int const *at = positionRange(list, s0, n);
        bool together = at && fits(at[0]) && fits(at[n - 1]) &&
                        static_cast<long long>(at[n - 1]) + kHead - at[0] <= kept.readMost;
        for (int i = 1; together && i < n; ++i)
            together = follows(at, i);
        // From memory, or where the file is not there just the cycles asked
        // for, which bring in the pieces of the file around them.
        if (together && keepTimesTogether(groupId, kept, s0, at, n, true))
            return;
    }
    // The cycles asked for, in runs of chunks that lie one after the other.
    int const n = to - from + 1;
    int const *at = positionRange(list, from, n);
    if (!at)
        return;
    for (int i = 0; i < n;) {
        if (!fits(at[i])) {
            // As a read of the chunk's head finds it: no cycle's time.
            if (keeps)
                kept.keep(from + i, -1);
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < n && fits(at[end]) && follows(at, end) &&
               static_cast<long long>(at[end]) + kHead - at[i] <= kept.readMost)
            ++end;
        if (!keepTimesTogether(groupId, kept, from + i, at + i, end - i, false))
            return;
        i = end;
    }
}

void FileDecoder::findFirstFrom(int groupId, KeptTimes &kept, long long time, bool strictly, int last, int &lo,
                                long long &loTime, int &hi, long long &hiTime)
{
    auto after = [&](long long t) { return strictly ? t > time : t >= time; };
    bool halve = false;
    while (hi - lo > 1) {
        int const span = hi - lo;
        int p = lo + span / 2;
        if (!halve) {
            // The share of the way from loTime to hiTime at which the time
            // lies, on unsigned differences (loTime lies below hiTime: the
            // one is not after the time, the other is).
            double const share = static_cast<double>(static_cast<unsigned long long>(time) -
                                                     static_cast<unsigned long long>(loTime)) /
                                 static_cast<double>(static_cast<unsigned long long>(hiTime) -
                                                     static_cast<unsigned long long>(loTime));
            double const guess = static_cast<double>(lo) + share * span;
            p = guess <= lo + 1 ? lo + 1 : guess >= hi - 1 ? hi - 1 : static_cast<int>(guess);
        }
        int const from = std::max(lo + 1, p - kAroundGuess);
        int const to = std::min(hi - 1, p + kAroundGuess);
        learnTimes(groupId, kept, from, to, std::min(last, to + kAfterGuess));
        int const before = hi - lo;
        long long previous = loTime;
        int i = from;
        for (; i <= to; ++i) {
            long long const t = cycleTime(groupId, kept, i);
            if (after(t)) {
                // The first of the few after the time: the one before it is not.
                if (i > from) {
                    lo = i - 1;
                    loTime = previous;
                }
                hi = i;
                hiTime = t;
                break;
            }
            previous = t;
        }
        if (i > to) {
            lo = to;
            loTime = previous;
        }
        // A guess that left more than half of the range: the middle next.
        halve = !halve && hi - lo > before / 2;
    }
}

int FileDecoder::cyclesThere(int groupId)
{
    CyclePositions &list = m_cyclePositions[static_cast<size_t>(groupId - 1)];
    long long const end = m_end;
    if (end >= m_fileLength)
        return list.count;
    int &there = m_cyclesThere[static_cast<size_t>(groupId - 1)];
    if (m_cyclesThereFor != end) {
        std::fill(m_cyclesThere.begin(), m_cyclesThere.end(), -1);
        m_cyclesThereFor = end;
    }
    if (there < 0) {
        // The first cycle whose head lies past the end (the cycles lie in
        // file order).
        int lo = 0, hi = list.count;
        while (lo < hi) {
            int const mid = lo + (hi - lo) / 2;
            long long const p = positionAt(list, mid);
            if (p >= 0 && p + kHead <= end)
                lo = mid + 1;
            else
                hi = mid;
        }
        there = lo;
    }
    return there;
}

void FileDecoder::followLength()
{
    long long const end = m_end;
    if (end == m_followedEnd)
        return;
    bool const cut = end < m_followedEnd;
    m_followedEnd = end;
    if (!cut)
        return;
    // The reading ahead ends where it is; then what look-ups keep of the
    // cycles the file no longer holds goes.
    stopReadAhead();
    for (size_t g = 0; g < m_keptGroups; ++g) {
        KeptTimes &kept = m_keptTimes[g];
        followReadAhead(kept);
        if (kept.learnt)
            kept.forgetFrom(firstCycleGone(static_cast<int>(g + 1)));
    }
}

int FileDecoder::firstCycleGone(int groupId)
{
    // The halving search of cyclesThere holds for cycles in file order; in a
    // damaged group a cycle before the one it finds may be gone too, and a
    // time kept of it would be answered as if the file still gave it. Only
    // positions that have been read can have a time kept.
    CyclePositions &list = m_cyclePositions[static_cast<size_t>(groupId - 1)];
    int const there = cyclesThere(groupId);
    long long const end = m_end;
    for (int i = 0; i < there; ++i) {
        if (list.from >= 0 && !list.pieceRead(i / kPiece)) {
            i = (i / kPiece + 1) * kPiece - 1;
            continue;
        }
        long long const p = list.values[static_cast<size_t>(i)];
        if (p < 0 || p + kHead > end)
            return i;
    }
    return there;
}

int FileDecoder::getNearestCyclePos(int groupId, long long time, long long *timestamp, int *index)
{
    auto answer = [&](int cycle, long long t) {
        if (timestamp)
            *timestamp = t;
        if (index)
            *index = cycle;
        return cycle < 0 ? -1 : getCyclePos(groupId, cycle);
    };
    if (getCycleCount(groupId) <= 0)
        return answer(-1, -1);
    // Look-ups read here and there: only what they ask for.
    adviseInOrder(false);
    // Whether the file was cut short (or grew again) since: a look-up that
    // answers from what is kept reads nothing that would tell.
    askLength(false);
    followLength();
    // The cycles the file still holds.
    int const count = cyclesThere(groupId);
    if (count <= 0)
        return answer(-1, -1);
    KeptTimes &kept = keptTimesOf(groupId);
    followReadAhead(kept);
    ++kept.lookups;
    long long const firstTime = cycleTime(groupId, kept, 0);
    long long const lastTime = count > 1 ? cycleTime(groupId, kept, count - 1) : firstTime;
    // a: the first cycle at or after the time; b: the first after it (where
    // the times are in order). The times of a - 1, a and b as far as there
    // are such cycles.
    int a = 0;
    long long beforeA = -1, atA = -1;
    if (time <= firstTime) {
        atA = firstTime;
    } else if (time > lastTime) {
        a = count;
        beforeA = lastTime;
    } else {
        int lo = 0, hi = count - 1;
        beforeA = firstTime;
        atA = lastTime;
        findFirstFrom(groupId, kept, time, false, count - 1, lo, beforeA, hi, atA);
        a = hi;
    }
    int b = a;
    long long atB = atA;
    if (a < count && atA == time) {
        if (time >= lastTime) {
            b = count;
        } else {
            int lo = a, hi = count - 1;
            long long loTime = time;
            atB = lastTime;
            findFirstFrom(groupId, kept, time, true, count - 1, lo, loTime, hi, atB);
            b = hi;
        }
    }
    // The cycle the halving search over all the times answers: the first of
    // its probes that meets a cycle of the time, else the last probe before
    // the time.
    int candidate = -1;
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int const mid = lo + (hi - lo) / 2;
        if (mid < a) {
            lo = mid + 1;
        } else if (mid >= b) {
            hi = mid - 1;
        } else {
            candidate = mid;
            break;
        }
    }
    long long candidateTime = -1;
    if (candidate >= 0) {
        candidateTime = candidate == a ? atA : cycleTime(groupId, kept, candidate);
        if (candidateTime != time) {
            // Out of order: a cycle between a and b is not of the time. a is.
            candidate = a;
            candidateTime = atA;
        }
    } else if (hi >= 0) {
        // hi is a - 1, and the next cycle (if any) a: ties go to the earlier.
        candidate = hi;
        candidateTime = beforeA;
        if (a < count && absDiff(atA, time) < absDiff(time, beforeA)) {
            candidate = a;
            candidateTime = atA;
        }
    } else {
        // Before the first cycle.
        candidate = 0;
        candidateTime = firstTime;
    }
    return answer(candidate, candidateTime);
}

void FileDecoder::prepareLookups()
{
    // A group whose positions the opening read (a long list of them is read
    // then only where the file is in memory) and whose chunks are in memory
    // now has its keeping set up here (its first and last time read), so
    // that its first look-up reads only what it looks at; a long one has
    // its times read ahead too, by threads given its ranges.
    int threads = 0;
    for (size_t g = 0; g < m_cyclePositions.size(); ++g) {
        CyclePositions &list = m_cyclePositions[g];
        if (list.count < 2 || list.from >= 0 || readsSparselyAtOpening(static_cast<int>(g + 1)))
            continue;
        long long const first = list.values[0];
        long long const last = list.values[static_cast<size_t>(list.count - 1)];
        if (first < 0 || last <= first || last > m_fileLength - kHead || !inMemory(first, last + kHead - first))
            continue;
        KeptTimes &kept = m_keptTimes[g];
        kept.ahead = list.count >= m_readAheadFrom ? 1 : 0;
        kept.inMemoryAtOpening = true;
        keptTimesOf(static_cast<int>(g + 1));
        if (kept.ahead == 1) {
            m_aheadGroups.push_back(static_cast<int>(g + 1));
            threads = std::max(threads, kept.aheadRanges);
        }
    }
    m_aheadStop = false;
    // Threads of the idle class: they run where a processor would otherwise
    // be idle and never take one from the program's threads (one that starts
    // on its maker's processor took it from the thread that opened the file
    // for milliseconds, and later its look-ups shared the processor with it).
    m_aheadStarts.resize(static_cast<size_t>(threads));
    pthread_attr_t idle;
    bool const asIdle = pthread_attr_init(&idle) == 0;
    if (asIdle) {
        sched_param const none{};
        pthread_attr_setinheritsched(&idle, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&idle, SCHED_IDLE);
        pthread_attr_setschedparam(&idle, &none);
    }
    for (int t = 0; t < threads; ++t) {
        AheadStart &start = m_aheadStarts[static_cast<size_t>(t)];
        start.decoder = this;
        start.range = t;
        start.started = (asIdle && pthread_create(&start.thread, &idle, &FileDecoder::readAheadEntry, &start) == 0) ||
                        pthread_create(&start.thread, nullptr, &FileDecoder::readAheadEntry, &start) == 0;
        if (!start.started) {
            // Without them the look-ups read what they need, as of a shorter group.
            stopReadAhead();
            break;
        }
    }
    if (asIdle)
        pthread_attr_destroy(&idle);
}

void *FileDecoder::readAheadEntry(void *start)
{
    AheadStart const &s = *static_cast<AheadStart *>(start);
    s.decoder->readAhead(s.range);
    return nullptr;
}

void FileDecoder::joinReadAhead()
{
    for (AheadStart &start : m_aheadStarts)
        if (start.started) {
            pthread_join(start.thread, nullptr);
            start.started = false;
        }
    m_aheadStarts.clear();
}

void FileDecoder::stopReadAhead()
{
    {
        std::lock_guard<std::mutex> hold(m_aheadLock);
        m_aheadStop = true;
    }
    m_aheadWake.notify_all();
    joinReadAhead();
    // What they had not come to is left to the look-ups.
    for (int g : m_aheadGroups) {
        KeptTimes &kept = m_keptTimes[static_cast<size_t>(g - 1)];
        kept.aheadEndedRanges = kept.aheadRanges;
        followReadAhead(kept);
    }
    m_aheadGroups.clear();
    m_aheadStop = false;
}

void FileDecoder::readAhead(int range)
{
    // Where the idle class is not to be had: below the program's own threads.
    pid_t const tid = static_cast<pid_t>(syscall(SYS_gettid));
    errno = 0;
    int const nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(19, nice + kAheadNiceness));
    // Not at once: the first look-ups of a session, which come at once after
    // the opening, have the processors and their caches to themselves (the
    // threads' reads beside them made one in a hundred of them take 12 us),
    // and a session that ends within them costs no reading ahead.
    {
        std::unique_lock<std::mutex> lock(m_aheadLock);
        m_aheadWake.wait_for(lock, std::chrono::milliseconds(kAheadAfterMs), [&] { return m_aheadStop.load(); });
    }
    for (int g : m_aheadGroups) {
        if (m_aheadStop)
            break;
        if (range < m_keptTimes[static_cast<size_t>(g - 1)].aheadRanges)
            readAheadRange(g, range);
    }
}

void FileDecoder::readAheadRange(int groupId, int range)
{
    KeptTimes &kept = m_keptTimes[static_cast<size_t>(groupId - 1)];
    KeptTimes::AheadRange &own = kept.aheadOf[static_cast<size_t>(range)];
    std::atomic<int> &handedOver = kept.aheadFrontiers[static_cast<size_t>(range)];
    // The positions were read whole at the opening and stay as they are.
    CyclePositions const &list = m_cyclePositions[static_cast<size_t>(groupId - 1)];
    int const *at = list.values.get();
    int const begin = range << kept.aheadShift;
    int const end = static_cast<int>(std::min<long long>(list.count, (static_cast<long long>(range) + 1) << kept.aheadShift));
    unsigned char *block = own.block.get();
    long long *times = own.times.get();
    long long const most = kept.aheadRead;
    int const mostCycles = static_cast<int>(most / kHead);
    auto fits = [&](long long p) { return p >= 0 && p <= m_fileLength - kHead; };
    int next = begin;
    while (!m_aheadStop && next < end) {
        int const first = next;
        // A run of chunks that lie one after the other, in one read.
        int n = 1;
        if (fits(at[first]))
            while (first + n < end && n < mostCycles && fits(at[first + n]) &&
                   at[first + n] >= at[first + n - 1] + kHead &&
                   static_cast<long long>(at[first + n]) + kHead - at[first] <= most)
                ++n;
        long long const from = at[first];
        long long const length = fits(from) ? static_cast<long long>(at[first + n - 1]) + kHead - from : 0;
        // Only from memory: the cycles whose heads it gives (where the rest
        // is not in memory, or the file ends before it, the look-ups read
        // those they need).
        long long got = length;
        if (length > 0)
            got = std::max(0LL, readResident(m_fd, block, length, from));
        int held = 0;
        while (held < n && (length == 0 || at[first + held] + kHead <= from + got))
            ++held;
        for (int k = 0; k < held; ++k)
            times[k] = fits(at[first + k]) ? headTime(block + (at[first + k] - from)) : -1;
        kept.keepOnLine(first, held, [&](int k) { return times[k]; }, own);
        // Times that leave the line (a pause, another clock) would take
        // distances, which only the look-ups keep, within the budget.
        if (own.offLine > kAheadOffLineMost)
            break;
        // Past what is not in memory, from the first cycle it did not give.
        next = held > 0 ? first + held : first + n;
        own.missed += held < n ? n - held : 0;
        // Handed over a word of touched at a time: the look-ups read none
        // of the words it still writes.
        handedOver.store(next == end ? end : next / kAheadStep * kAheadStep, std::memory_order_release);
    }
    own.whole = next == end && own.offLine == 0 && own.missed == 0;
    kept.aheadEndedRanges.fetch_add(1, std::memory_order_release);
}

void FileDecoder::followReadAhead(KeptTimes &kept)
{
    if (kept.ahead != 1)
        return;
    if (kept.aheadEndedRanges.load(std::memory_order_acquire) >= kept.aheadRanges) {
        // All of it: every cycle may be kept now, and its buffers go.
        kept.ahead = 2;
        kept.wholeAhead = true;
        for (int r = 0; r < kept.aheadRanges; ++r)
            kept.wholeAhead = kept.wholeAhead && kept.aheadOf[static_cast<size_t>(r)].whole;
        kept.aheadOf.reset();
        kept.aheadShare = 0;
        return;
    }
    for (int r = 0; r < kept.aheadRanges; ++r)
        kept.shown[static_cast<size_t>(r)] = kept.aheadFrontiers[static_cast<size_t>(r)].load(std::memory_order_acquire);
}

void FileDecoder::setReadAheadFrom(int cycles, int perThread)
{
    m_readAheadFrom = std::max(2, cycles);
    m_readAheadPerThread = std::max(1, perThread);
}

void FileDecoder::waitForReadAhead()
{
    joinReadAhead();
    for (size_t g = 0; g < m_keptGroups; ++g)
        followReadAhead(m_keptTimes[g]);
    m_aheadGroups.clear();
}

bool FileDecoder::readAheadWhole(int groupId) const
{
    if (groupId < 1 || static_cast<size_t>(groupId) > m_keptGroups)
        return false;
    KeptTimes const &kept = m_keptTimes[static_cast<size_t>(groupId - 1)];
    return kept.ahead == 2 && kept.wholeAhead;
}

long long FileDecoder::keptTimeBytes(int groupId) const
{
    if (groupId < 1 || static_cast<size_t>(groupId) > m_keptGroups)
        return 0;
    KeptTimes const &kept = m_keptTimes[static_cast<size_t>(groupId - 1)];
    if (!kept.learnt)
        return 0;
    return kept.tableBytes() + kept.offsetBytes + kept.readMost;
}

long long FileDecoder::keptTimeBudget(int groupId) const
{
    if (groupId < 1 || static_cast<size_t>(groupId) > m_keptGroups)
        return 0;
    return m_keptTimes[static_cast<size_t>(groupId - 1)].budget;
}

bool FileDecoder::keptTime(int groupId, int index, long long *time) const
{
    if (groupId < 1 || static_cast<size_t>(groupId) > m_keptGroups)
        return false;
    KeptTimes const &kept = m_keptTimes[static_cast<size_t>(groupId - 1)];
    if (index < 0 || index >= kept.count || !kept.learnt)
        return false;
    // What the reading ahead has handed over so far.
    if (kept.ahead == 1 && kept.aheadEndedRanges.load(std::memory_order_acquire) < kept.aheadRanges &&
        index >= kept.aheadFrontiers[static_cast<size_t>(index >> kept.aheadShift)].load(std::memory_order_acquire))
        return false;
    if (!kept.knows(index))
        return false;
    *time = kept.at(index);
    return true;
}

bool FileDecoder::decodeFullCycle(int position, int *cycleNumber, long long *timestamp, int imageSize,
                                  unsigned char *image)
{
    if (!m_chunkDecoder.reset(this, position)) {
        dxrMessageBox("decode full cycle", "a1");
        return false;
    }
    if (m_chunkDecoder.getType() != CHUNK_TYPE_FULL_CYCLE) {
        dxrMessageBox("decode full", "wrong type");
        return false;
    }
    int number = 0;
    int group = 0;
    long long time = 0;
    if (!m_chunkDecoder.readInt(&number) || !m_chunkDecoder.readInt(&group) || !m_chunkDecoder.readLong(&time) ||
        imageSize < 0 || m_chunkDecoder.getRemainingSize() != imageSize || (imageSize > 0 && !image)) {
        dxrMessageBox("decode full", "wrong size");
        return false;
    }
    if (cycleNumber)
        *cycleNumber = number;
    if (timestamp)
        *timestamp = time;
    return m_chunkDecoder.readBytes(image, imageSize);
}

bool FileDecoder::decodeDeltaCycle(int position, int *cycleNumber, long long *timestamp, int maskLength,
                                   unsigned char *mask, unsigned char *values, int valuesCapacity, int *valuesLength)
{
    if (!m_chunkDecoder.reset(this, position))
        return false;
    if (m_chunkDecoder.getType() != CHUNK_TYPE_DELTA_CYCLE) {
        dxrMessageBox("decode delta", "wrong type");
        return false;
    }
    int number = 0;
    int group = 0;
    long long time = 0;
    if (!m_chunkDecoder.readInt(&number) || !m_chunkDecoder.readInt(&group) || !m_chunkDecoder.readLong(&time))
        return false;
    if (maskLength < 0 || (maskLength > 0 && !mask) || !m_chunkDecoder.readBytes(mask, maskLength))
        return false;
    int rest = m_chunkDecoder.getRemainingSize();
    if (rest > valuesCapacity || (rest > 0 && !values) || !m_chunkDecoder.readBytes(values, rest))
        return false;
    if (cycleNumber)
        *cycleNumber = number;
    if (timestamp)
        *timestamp = time;
    if (valuesLength)
        *valuesLength = rest;
    return true;
}
