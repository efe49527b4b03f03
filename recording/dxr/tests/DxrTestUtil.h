#pragma once
// Helpers of the dxr tests: a temporary folder, whole-file reads, an
// independent walk over the chunks of a file, stdout capture through a pipe
// (gtest's own capture writes a file, which a file-size limit would cut),
// the counts of bytes read and a file dropped from the page cache.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dxrtest {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dxrtest-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        m_path = mkdtemp(buf.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

inline std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline int32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
                                (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

inline int16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}

inline void put32(std::vector<uint8_t> &b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

struct RawChunk {
    int position;
    int type;
    int size;
    int backlink;
};

// Walks the chunks from offset 0 by their size fields; stops at the first
// chunk that is not framed correctly.
inline std::vector<RawChunk> walkChunks(const std::vector<uint8_t> &b)
{
    std::vector<RawChunk> chunks;
    size_t at = 0;
    while (at + 16 <= b.size() && std::memcmp(&b[at], "NORV", 4) == 0) {
        RawChunk c{static_cast<int>(at), le32(b, at + 4), le32(b, at + 8), le32(b, at + 12)};
        if (c.size < 0 || at + 16 + static_cast<size_t>(c.size) > b.size())
            break;
        chunks.push_back(c);
        at += 16 + static_cast<size_t>(c.size);
    }
    return chunks;
}

// Captures what the code under test prints on stdout.
class StdoutPipe {
public:
    StdoutPipe()
    {
        std::fflush(stdout);
        if (pipe(m_fds) != 0)
            std::abort();
        m_saved = dup(1);
        dup2(m_fds[1], 1);
    }
    std::string finish()
    {
        std::fflush(stdout);
        dup2(m_saved, 1);
        ::close(m_saved);
        ::close(m_fds[1]);
        std::string out;
        char buf[4096];
        ssize_t r;
        while ((r = read(m_fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(r));
        ::close(m_fds[0]);
        m_done = true;
        return out;
    }
    ~StdoutPipe()
    {
        if (!m_done)
            finish();
    }

private:
    int m_fds[2];
    int m_saved;
    bool m_done = false;
};

// A count of the calling thread's reading so far ("rchar:" the bytes its
// read calls returned, "syscr:" the calls, "read_bytes:" the bytes read from
// the disk for it), or -1 where the system does not keep it. What a reader
// reads shows in it whatever way the reader reads; what the recording
// library reads ahead on a thread of its own does not.
inline long long ioCountSoFar(char const *name, char const *of = "/proc/thread-self/io")
{
    std::ifstream io(of);
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == name)
            return value;
    return -1;
}

inline long long bytesReadSoFar()
{
    return ioCountSoFar("rchar:");
}

// The same of the whole process, every thread of it.
inline long long processIoSoFar(char const *name)
{
    return ioCountSoFar(name, "/proc/self/io");
}

// The bytes this process has had read from the disk so far, or -1.
inline long long diskBytesReadSoFar()
{
    return ioCountSoFar("read_bytes:");
}

// Drops a file's pages from the page cache (written back first), as after a
// restart; false when most of them stay there (a file system in memory).
inline bool dropFromPageCache(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && st.st_size > 0 && fdatasync(fd) == 0 &&
              posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    void *map = ok ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    ok = map != MAP_FAILED;
    if (ok) {
        long const page = sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(static_cast<size_t>((st.st_size + page - 1) / page));
        long held = 0;
        ok = mincore(map, static_cast<size_t>(st.st_size), resident.data()) == 0;
        for (unsigned char r : resident)
            held += r & 1;
        ok = ok && held < static_cast<long>(resident.size() / 10);
        munmap(map, static_cast<size_t>(st.st_size));
    }
    ::close(fd);
    return ok;
}

// t + d, held at the ends of the 64-bit range (times to look up beside
// cycles whose times lie there).
inline long long timeBeside(long long t, long long d)
{
    long long r = 0;
    if (__builtin_add_overflow(t, d, &r))
        return d < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    return r;
}

// The time halfway from t to next (rounded towards t), however far apart.
inline long long halfway(long long t, long long next)
{
    return std::midpoint(t, next);
}

// Whether a look-up of time t in a group whose times are out of order may
// answer cycle c: a cycle of that very time, or of two neighbouring cycles
// whose times lie on either side of the time the nearer (the earlier on a
// tie), or the first cycle for a time before its own, the last for a time
// after its own. The halving search over any times answers such a cycle.
inline bool answersOutOfOrder(const std::vector<long long> &times, long long t, int c)
{
    int const n = static_cast<int>(times.size());
    if (c < 0 || c >= n)
        return false;
    auto at = [&](int i) { return times[static_cast<size_t>(i)]; };
    auto distance = [&](long long a) {
        return a > t ? static_cast<unsigned long long>(a) - static_cast<unsigned long long>(t)
                     : static_cast<unsigned long long>(t) - static_cast<unsigned long long>(a);
    };
    return at(c) == t || (c == 0 && t < at(0)) || (c == n - 1 && t > at(n - 1)) ||
           (c + 1 < n && at(c) < t && t < at(c + 1) && distance(at(c)) <= distance(at(c + 1))) ||
           (c > 0 && at(c - 1) < t && t < at(c) && distance(at(c)) < distance(at(c - 1)));
}

// The nearest cycle to time t of count cycles by the halving search over
// their times (timeOf(i): the time of cycle i), ties to the earlier cycle:
// what a look-up must answer, however it reads the times. Each probed time
// is asked for once.
template <class TimeOf>
int nearestByHalving(int count, long long t, TimeOf &&timeOf)
{
    int probed[64];
    long long probedTime[64];
    int probes = 0;
    auto time = [&](int i) {
        for (int k = 0; k < probes; ++k)
            if (probed[k] == i)
                return probedTime[k];
        return static_cast<long long>(timeOf(i));
    };
    int lo = 0, hi = count - 1, candidate = -1;
    while (lo <= hi) {
        int const mid = lo + (hi - lo) / 2;
        long long const m = time(mid);
        probed[probes] = mid;
        probedTime[probes++] = m;
        if (t < m)
            hi = mid - 1;
        else if (t > m)
            lo = mid + 1;
        else {
            candidate = mid;
            break;
        }
    }
    if (candidate < 0)
        candidate = hi < 0 ? 0 : hi;
    // On unsigned values: a time to look up may lie far from every cycle.
    auto distance = [&](long long a) {
        return a > t ? static_cast<unsigned long long>(a) - static_cast<unsigned long long>(t)
                     : static_cast<unsigned long long>(t) - static_cast<unsigned long long>(a);
    };
    if (candidate + 1 < count && distance(time(candidate + 1)) < distance(time(candidate)))
        ++candidate;
    return candidate;
}

} // namespace dxrtest
