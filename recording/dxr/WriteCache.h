#pragma once
// Writes the bytes of a DXR file being built. Blocks are collected in a
// buffer and written in large pieces; a write error is printed on the
// standard output stream, returned and kept: every later block fails too.
// Each cache owns one idle worker thread at low priority, joined on destruction.

#include "ArrayList.h"
#include "DxrRecords.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class WriteCache {
public:
    // Takes the open file descriptor, which stays the caller's to close.
    explicit WriteCache(int fd);
    // Writes what is still buffered (its result is lost: call writeToFile
    // first to learn it), stops and joins the worker.
    ~WriteCache();
    WriteCache(const WriteCache &) = delete;
    WriteCache &operator=(const WriteCache &) = delete;

    // Appends n bytes to the file; false on a write error now or earlier.
    bool putBlock(int n, void const *data);
    // Writes what is buffered; false on a write error now or earlier.
    bool writeToFile();
    bool hasFailed() const;

    static void _threadProc(void *cache);

private:
    void threadProc();
    bool writeAll(void const *data, int n);

    int m_fd;
    bool m_stop = false;
    bool m_failed = false;
    bool m_event = false; // manual-reset event
    std::mutex m_eventLock;
    std::condition_variable m_eventSignal;
    Fifo<CHUNK_ENTRY *> m_queue;
    unsigned char *m_buffer;
    int m_buffered = 0;
    std::thread m_thread;
};
