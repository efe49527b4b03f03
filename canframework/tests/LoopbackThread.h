/*
 * Lets a test drive protocol stacks from both ends: Write keeps outgoing bytes under a lock until
 * TakeWritten removes them, and Feed passes incoming bytes to the base class's Deliver. The
 * thread's own loop moves no data and only sleeps until termination.
 */
#pragma once
// A communication thread without a port: what its stacks write is collected, and the
// test feeds the bytes that "arrive" to every bound protocol.

#include "UnitCommunicationThread.h"

#include <mutex>
#include <string>

class TLoopbackThread : public TCommunicationThread {
public:
    explicit TLoopbackThread(const std::vector<TProtocolClass> &Protocols, int SilenceMs = 100)
        : TCommunicationThread("Loop", Protocols)
    {
        for (TProtocolClass p : Protocols)
            BufferFor(p)->SilenceMs = SilenceMs;
        // Started last, so the buffers already have their silence time when the thread runs.
        Start();
    }
    ~TLoopbackThread() override
    {
        TerminateAndWake();
        WaitFor();
        StopMessageThreads();
    }
    void Write(const uint8_t *Data, int32_t Count) override
    {
        std::lock_guard<std::mutex> g(lock_);
        written_.append(reinterpret_cast<const char *>(Data), static_cast<size_t>(Count));
    }
    int32_t ReadImmediately(uint8_t *, int32_t) override { return 0; }
    void Feed(const std::string &Bytes)
    {
        Deliver(reinterpret_cast<const uint8_t *>(Bytes.data()), static_cast<int32_t>(Bytes.size()));
    }
    std::string TakeWritten()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::string w;
        // The swap empties the store, so each written byte is returned once.
        w.swap(written_);
        return w;
    }

protected:
    void Execute() override
    {
        while (!FTerminated)
            Sleep(1000);
    }

private:
    std::mutex lock_;
    std::string written_;
};
