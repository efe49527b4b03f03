#pragma once
// The road from a port thread to a requester: the put-back buffer holding one
// protocol's raw bytes, the message thread that turns them into messages through the
// protocol's stack, and the queue from which the requester takes those messages.

#include "UnitProtocolStack.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

class EMessageQueueException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The decimal text of a pseudo-random number in 0..2147483646 that keeps the names of
// the events of different objects apart.
std::string RandomEventNumber();

class TPutBackBuffer {
public:
    static constexpr int32_t Size = 32768;

    explicit TPutBackBuffer(std::string Name);
    TPutBackBuffer(const TPutBackBuffer &) = delete;
    TPutBackBuffer &operator=(const TPutBackBuffer &) = delete;

    // Copies Count bytes in at the write position and signals a waiting reader. A producer
    // that gets more than 32767 bytes ahead of the reader loses the oldest unread bytes.
    void Append(const uint8_t *Data, int32_t Count);
    // Waits while fewer than Count bytes are unread, in slices that each end after
    // SilenceMs without an arrival; then copies what there is (at most Count) and, with
    // Remove, consumes it. Count comes back as the number copied. When fewer than asked
    // came, raises std::runtime_error "Timeout while receiving data <left>" after that.
    void ReadBytes(uint8_t *Destination, int32_t &Count, bool Remove);
    void TakeBytes(uint8_t *Destination, int32_t &Count) { ReadBytes(Destination, Count, true); }
    // The given bytes are read next, before those that were unread.
    void PutBack(const uint8_t *Data, int32_t Count);
    int32_t Count() const;

    const std::string &Name() const { return FName; }
    const std::string &EventName() const { return FEventName; }
    int32_t WritePosition() const;
    int32_t ReadPosition() const;

    // The silence that ends a short read; 1000 ms, tests shorten it.
    int SilenceMs = 1000;

private:
    int32_t UnreadLocked() const;
    void AppendLocked(const uint8_t *Data, int32_t Count);

    std::string FName;
    std::string FEventName;
    uint8_t FData[Size] = {};
    int32_t FWrite = 0;
    int32_t FRead = 0;
    // Re-entrant: putting back appends under the lock it already holds.
    mutable std::recursive_mutex FLock;
    std::condition_variable_any FArrived;
    uint64_t FAppends = 0; // counts appends, so a reader sees every one that came while it waited
};

struct TMessageQueueEntry {
    uint32_t Tick = 0; // GetTickCount when the entry was made
    std::unique_ptr<TMessage> Message;
};

class TMessageQueue {
public:
    explicit TMessageQueue(std::string Name);
    // Releases every waiting taker before the entries go.
    ~TMessageQueue();
    TMessageQueue(const TMessageQueue &) = delete;
    TMessageQueue &operator=(const TMessageQueue &) = delete;

    // Beyond Capacity messages the oldest goes: what nobody takes (another station's
    // traffic on a busy bus while the program waits for nothing) must not fill the memory.
    void Put(std::unique_ptr<TMessage> Message);
    static constexpr size_t DefaultCapacity = 100000;   // some 12 s of a full 1 Mbit/s CAN bus
    void SetCapacity(size_t Capacity);
    // How many messages went unread because the queue was full.
    uint64_t Dropped() const;
    // The oldest message, owned by the caller. With Wait and a time-out of at least one
    // time unit, an empty queue is waited on until a message is put or the time passes.
    // An empty queue then raises "Timeout while getting message from queue".
    std::unique_ptr<TMessage> Get(bool Wait, int TimeoutMs);
    void Clear();
    int Count() const;
    bool IsEmpty() const { return Count() == 0; }

    const std::string &Name() const { return FName; }
    const std::string &EventName() const { return FEventName; }
    // Multiplies the time-outs of Get; requesters scale their own overall waits by it.
    std::atomic<int> TimeUnit{1};

private:
    std::string FName;
    std::string FEventName;
    std::deque<TMessageQueueEntry> FEntries;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    uint64_t FPuts = 0;
    uint64_t FDropped = 0;
    size_t FCapacity = DefaultCapacity;
    int FWaiters = 0;
    bool FClosing = false;
};

class TMessageThread {
public:
    // Creates the queue under the protocol's name and the stack for the communication
    // thread; the thread runs at once.
    TMessageThread(const std::string &ThreadName, TProtocolClass Protocol, TCommunicationThread *CommThread);
    // Stops the thread and waits for it before the stack and the queue go.
    ~TMessageThread();
    TMessageThread(const TMessageThread &) = delete;
    TMessageThread &operator=(const TMessageThread &) = delete;

    // Tells the thread that bytes arrived for its stack.
    void Wake();
    // Every wake so far has been handled: what arrived before the last one has gone through the
    // stack (a test that plays the far side in step waits for this before it looks at the queue).
    bool Settled() const;
    // Marks the thread terminated and ends its current wait.
    void TerminateAndWake();
    bool Terminated() const { return FTerminated.load(); }
    bool Running() const { return FRunning.load(); }
    // Waits for the thread body to end.
    void WaitFor();

    // Get with wait on the queue; none when there is no queue.
    std::unique_ptr<TMessage> GetMessage(int TimeoutMs);
    // Sends through the stack; with FreeAfter the stack frees the message once sent.
    void SendMessage(TMessage *Message, bool FreeAfter);

    TMessageQueue *Queue() const { return FQueue.get(); }
    TProtocolStack *Stack() const { return FStack.get(); }
    TProtocolClass Protocol() const { return FProtocol; }
    const std::string &WakeEventName() const { return FWakeEventName; }

    // The longest wait before the thread looks at its flags again; 2000 ms.
    static constexpr int WakeWaitMs = 2000;

private:
    void Execute();

    TProtocolClass FProtocol;
    std::unique_ptr<TMessageQueue> FQueue;
    std::unique_ptr<TProtocolStack> FStack;
    std::string FWakeEventName;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FTerminated{false};
    mutable std::mutex FWakeLock;
    std::condition_variable FWakeCond;
    bool FWoken = false;  // the wake event (auto-reset)
    uint64_t FWakes = 0;   // wakes so far
    uint64_t FHandled = 0; // of them, those the body has handled
    bool FPosted = false; // a posted message that ends the current wait
    std::thread FThread;
};
