/*
 * Collects blocks in one buffer and passes them to the file descriptor in order, with a failure
 * flag that is never cleared once set. The lock covers only the stop and event flags shared with
 * the worker, not the buffer or the failure flag, so calls on one object must not overlap.
 */
#include "WriteCache.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Cycle chunks are a few hundred bytes; one system call per chunk would cost
// far more than the chunk itself, so blocks are gathered up to this size.
constexpr int kBufferSize = 64 * 1024;
}

WriteCache::WriteCache(int fd) : m_fd(fd), m_buffer(new unsigned char[kBufferSize])
{
    m_thread = std::thread(&WriteCache::_threadProc, this);
}

WriteCache::~WriteCache()
{
    writeToFile();
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_stop = true;
        // The worker's wait tests only this flag; with m_stop alone it would sleep on and the join
        // would never return.
        m_event = true;
    }
    m_eventSignal.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    delete[] m_buffer;
}

void WriteCache::_threadProc(void *cache)
{
    static_cast<WriteCache *>(cache)->threadProc();
}

void WriteCache::threadProc()
{
    // The worker only waits; it runs two steps below normal priority.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    // getpriority may validly return -1, so only errno tells an error apart.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 2 > 19 ? 19 : nice + 2);

    std::unique_lock<std::mutex> lock(m_eventLock);
    while (!m_stop) {
        m_eventSignal.wait(lock, [this] { return m_event; });
        m_event = false;
    }
}

bool WriteCache::writeAll(void const *data, int n)
{
    unsigned char const *p = static_cast<unsigned char const *>(data);
    int written = 0;
    while (written < n) {
        ssize_t r = ::write(m_fd, p + written, static_cast<size_t>(n - written));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // A write of 0 bytes sets no errno; it is reported as a full disk and ends the loop,
            // which would otherwise spin.
            int error = r < 0 ? errno : ENOSPC;
            if (written == 0)
                std::printf("write error: %d\n", error);
            else
                std::printf("write error: only %d out of %dwritten\n", written, n);
            std::fflush(stdout);
            return false;
        }
        written += static_cast<int>(r);
    }
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_event = true;
    }
    m_eventSignal.notify_one();
    return true;
}

bool WriteCache::putBlock(int n, void const *data)
{
    if (m_failed || n < 0 || (n > 0 && !data))
        return false;
    // With 65,000 bytes buffered, a block of 600 exceeds the 536 left, so the buffer is written
    // first, which keeps the file in order. Blocks of 65,536 bytes or more then bypass the buffer.
    if (n > kBufferSize - m_buffered) {
        if (!writeToFile())
            return false;
        if (n >= kBufferSize) {
            if (!writeAll(data, n))
                m_failed = true;
            return !m_failed;
        }
    }
    if (n > 0)
        std::memcpy(m_buffer + m_buffered, data, static_cast<size_t>(n));
    m_buffered += n;
    return true;
}

bool WriteCache::writeToFile()
{
    if (m_failed)
        return false;
    if (m_buffered > 0) {
        bool ok = writeAll(m_buffer, m_buffered);
        // Emptied even on failure: part of the data may already be in the file, and the
        // destructor's flush must not write it again.
        m_buffered = 0;
        if (!ok)
            m_failed = true;
    }
    return !m_failed;
}

bool WriteCache::hasFailed() const
{
    return m_failed;
}
