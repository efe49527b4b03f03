/*
 * Carries received data from a byte ring to a queue of finished messages. TPutBackBuffer holds raw
 * bytes and lets a reader wait for them, look at them without removing them or put them back in
 * front. TMessageThread owns a protocol stack and a TMessageQueue; each Wake makes its thread
 * drain the stack, and the resulting messages wait in the queue until GetMessage takes them.
 * Sending bypasses the queue and runs on the caller's thread. Ring, queue and wake state each have
 * their own lock, and the wake lock is not held while the stack works.
 */
#include "UnitMessageThread.h"

#include "SysUtils.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

std::string RandomEventNumber()
{
    // One generator per thread, so no lock is needed. The number is random, not guaranteed unique.
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int32_t> dist(0, 2147483646);
    return std::to_string(dist(gen));
}

// ---------------------------------------------------------------- TPutBackBuffer

namespace {
// A position of 32768 is the end of the ring and the same place as 0.
int32_t Norm(int32_t p) { return p % TPutBackBuffer::Size; }
int32_t Advance(int32_t p, int32_t n)
{
    // An end of exactly Size is kept and not folded to 0: from 32760, a step of 8 gives 32768 and
    // a step of 10 gives 2. n must not exceed Size.
    int32_t end = Norm(p) + n;
    return end > TPutBackBuffer::Size ? end - TPutBackBuffer::Size : end;
}
} // namespace

TPutBackBuffer::TPutBackBuffer(std::string Name)
    : FName(std::move(Name)), FEventName("PutBackBuffer Event " + RandomEventNumber())
{
}

// The caller holds FLock. Write position 2 and read position 32760 give (2 - 32760 + 32768) %
// 32768 = 10 unread bytes. Equal positions mean empty, which is why the ring may never hold a full
// Size bytes.
int32_t TPutBackBuffer::UnreadLocked() const { return (Norm(FWrite) - Norm(FRead) + Size) % Size; }

int32_t TPutBackBuffer::Count() const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return UnreadLocked();
}

int32_t TPutBackBuffer::WritePosition() const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FWrite;
}

int32_t TPutBackBuffer::ReadPosition() const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FRead;
}

void TPutBackBuffer::AppendLocked(const uint8_t *Data, int32_t Count)
{
    if (Data == nullptr || Count <= 0)
        return;
    // The ring holds at most Size - 1 unread bytes; beyond that the oldest give way
    // rather than the ring silently turning into an empty one.
    if (Count > Size - 1) {
        Data += Count - (Size - 1);
        Count = Size - 1;
    }
    // With 32760 bytes unread and 10 arriving, overflow is 3, so the three oldest unread bytes are
    // given up.
    int32_t overflow = UnreadLocked() + Count - (Size - 1);
    if (overflow > 0)
        FRead = Advance(FRead, overflow);
    int32_t w = Norm(FWrite);
    int32_t first = std::min(Count, Size - w);
    std::memcpy(FData + w, Data, static_cast<size_t>(first));
    if (Count > first)
        std::memcpy(FData, Data + first, static_cast<size_t>(Count - first));
    FWrite = Advance(FWrite, Count);
    // Readers wait for this counter to change, not for the unread count, which can stay the same
    // when old bytes are pushed out.
    ++FAppends;
    FArrived.notify_all();
}

void TPutBackBuffer::Append(const uint8_t *Data, int32_t Count)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    AppendLocked(Data, Count);
}

void TPutBackBuffer::ReadBytes(uint8_t *Destination, int32_t &Count, bool Remove)
{
    if (Count < 0)
        Count = 0;
    bool timedOut = false;
    int32_t left = 0;
    {
        std::unique_lock<std::recursive_mutex> lock(FLock);
        // Each append restarts the silence time, so a slow but steady sender can keep a read going
        // far longer than SilenceMs. The calling thread must not hold FLock already: the wait
        // releases just one level of the recursive mutex.
        while (UnreadLocked() < Count) {
            uint64_t seen = FAppends;
            if (!FArrived.wait_for(lock, std::chrono::milliseconds(SilenceMs), [&] { return FAppends != seen; }))
                break;
        }
        int32_t n = UnreadLocked();
        if (Count > n) {
            // A timeout still delivers: Count is cut to what is there, those bytes are copied and,
            // with Remove, taken out, and the error is raised only after that. A caller that
            // catches it can use Count bytes.
            timedOut = true;
            Count = n;
        }
        if (n >= 1 && Destination != nullptr) {
            int32_t r = Norm(FRead);
            int32_t first = std::min(Count, Size - r);
            std::memcpy(Destination, FData + r, static_cast<size_t>(first));
            if (Count > first)
                std::memcpy(Destination + first, FData, static_cast<size_t>(Count - first));
            if (Remove)
                FRead = Advance(FRead, Count);
        }
        left = UnreadLocked();
    }
    if (timedOut)
        throw std::runtime_error("Timeout while receiving data " + std::to_string(left));
}

void TPutBackBuffer::PutBack(const uint8_t *Data, int32_t Count)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The unread bytes are set aside, the ring is emptied, and both parts are appended in reading
    // order: putting back AB before an unread CD gives ABCD. If the sum exceeds Size - 1, the
    // front of the put-back data is lost first. Append locks again, which the recursive mutex
    // allows.
    std::vector<uint8_t> unread(static_cast<size_t>(UnreadLocked()));
    int32_t n = static_cast<int32_t>(unread.size());
    if (n > 0) {
        int32_t r = Norm(FRead);
        int32_t first = std::min(n, Size - r);
        std::memcpy(unread.data(), FData + r, static_cast<size_t>(first));
        if (n > first)
            std::memcpy(unread.data() + first, FData, static_cast<size_t>(n - first));
        FRead = Advance(FRead, n);
    }
    Append(Data, Count);
    Append(unread.data(), n);
}

// ---------------------------------------------------------------- TMessageQueue

TMessageQueue::TMessageQueue(std::string Name)
    : FName(std::move(Name)), FEventName("MessageQueue Event " + RandomEventNumber())
{
}

TMessageQueue::~TMessageQueue()
{
    std::unique_lock<std::mutex> lock(FLock);
    FClosing = true;
    FChanged.notify_all();
    // A taker still inside Get leaves before the lock and the entries go.
    FChanged.wait(lock, [&] { return FWaiters == 0; });
}

void TMessageQueue::Put(std::unique_ptr<TMessage> Message)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        // A loop, because SetCapacity does not trim: with 10 entries and the capacity lowered to
        // 4, the next Put drops 7 and then adds its own.
        while (!FEntries.empty() && FEntries.size() >= FCapacity) {
            FEntries.pop_front();
            ++FDropped;
        }
        FEntries.push_back(TMessageQueueEntry{GetTickCount(), std::move(Message)});
        ++FPuts;
    }
    FChanged.notify_all();
}

void TMessageQueue::SetCapacity(size_t Capacity)
{
    std::lock_guard<std::mutex> lock(FLock);
    FCapacity = std::max<size_t>(Capacity, 1);
}

uint64_t TMessageQueue::Dropped() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FDropped;
}

std::unique_ptr<TMessage> TMessageQueue::Get(bool Wait, int TimeoutMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    long long waitMs = static_cast<long long>(TimeoutMs) * TimeUnit.load();
    // The empty test and the wait are one step under the lock, so a message put in
    // between cannot go unnoticed.
    if (Wait && waitMs >= 1 && FEntries.empty() && !FClosing) {
        uint64_t seen = FPuts;
        ++FWaiters;
        // The wait ends with the first Put after it began. If another taker gets that message
        // first, the queue is empty again and this call raises before its timeout is up.
        FChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return FPuts != seen || FClosing; });
        --FWaiters;
        // The destructor waits for FWaiters to reach 0 and must be told. It cannot go on before
        // this call releases the lock, so the entries are still valid below.
        if (FClosing)
            FChanged.notify_all();
    }
    if (FEntries.empty())
        throw EMessageQueueException("Timeout while getting message from queue");
    std::unique_ptr<TMessage> message = std::move(FEntries.front().Message);
    FEntries.pop_front();
    return message;
}

void TMessageQueue::Clear()
{
    // Declared before the lock and therefore destroyed after it is released, so message
    // destructors do not run while the queue is locked.
    std::deque<TMessageQueueEntry> gone;
    std::lock_guard<std::mutex> lock(FLock);
    gone.swap(FEntries);
}

int TMessageQueue::Count() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FEntries.size());
}

// ---------------------------------------------------------------- TMessageThread

TMessageThread::TMessageThread(const std::string &ThreadName, TProtocolClass Protocol, TCommunicationThread *CommThread)
    : FProtocol(Protocol)
{
    if (Protocol == nullptr)
        throw std::invalid_argument("No protocol class for message thread " + ThreadName);
    FQueue = std::make_unique<TMessageQueue>(Protocol->GetName());
    FStack = Protocol->CreateStack(CommThread);
    FWakeEventName = "Message Event " + RandomEventNumber() + " for " + ThreadName;
    // Started last, because Execute uses the queue and the stack at once.
    FThread = std::thread([this] { Execute(); });
}

TMessageThread::~TMessageThread()
{
    FRunning = false;
    TerminateAndWake();
    // The body may be inside the stack or putting into the queue: both stay until it ended.
    WaitFor();
}

void TMessageThread::WaitFor()
{
    // A thread cannot join itself, so a call from the body returns without waiting.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TMessageThread::Wake()
{
    {
        std::lock_guard<std::mutex> lock(FWakeLock);
        // Wakes merge: three calls before the thread looks cause one pass, which then counts as
        // having handled all three.
        FWoken = true;
        ++FWakes;
    }
    FWakeCond.notify_all();
}

bool TMessageThread::Settled() const
{
    std::lock_guard<std::mutex> lock(FWakeLock);
    return FHandled == FWakes;
}

void TMessageThread::TerminateAndWake()
{
    // Set before the post, so the awakened thread sees it. FPosted ends the wait without asking
    // for the stack to be read.
    FTerminated = true;
    {
        std::lock_guard<std::mutex> lock(FWakeLock);
        FPosted = true;
    }
    FWakeCond.notify_all();
}

std::unique_ptr<TMessage> TMessageThread::GetMessage(int TimeoutMs)
{
    if (!FQueue)
        return nullptr;
    // An empty queue raises after the timeout; null is returned only when there is no queue.
    return FQueue->Get(true, TimeoutMs);
}

void TMessageThread::SendMessage(TMessage *Message, bool FreeAfter)
{
    if (!FStack)
        throw EProtocolStackException("No protocol stack for " + (FQueue ? FQueue->Name() : std::string()));
    if (Message == nullptr)
        return;
    FStack->Send(Message, Message->Data(), FreeAfter, Message->Length);
}

void TMessageThread::Execute()
{
    FRunning = true;
    while (!FTerminated) {
        bool woken = false;
        uint64_t wakes = 0;
        {
            std::unique_lock<std::mutex> lock(FWakeLock);
            FWakeCond.wait_for(lock, std::chrono::milliseconds(WakeWaitMs), [&] { return FWoken || FPosted; });
            woken = FWoken;
            wakes = FWakes;
            FWoken = false;
            FPosted = false;
        }
        if (woken && FStack) {
            try {
                // One wake may stand for several datagrams, so the stack is read until it has no
                // more data. Termination is noticed between datagrams.
                while (!FTerminated && FStack->HasData()) {
                    std::unique_ptr<TMessage> message;
                    try {
                        message = FStack->ReceiveMessage();
                    } catch (...) {
                        // A garbled or short frame is dropped; the stack has consumed it.
                    }
                    if (message)
                        FQueue->Put(std::move(message));
                }
            } catch (...) {
                // An error from HasData or Put ends the thread for good. FHandled is not brought
                // up to date, so Settled stays false for this wake.
                return;
            }
        }
        std::lock_guard<std::mutex> lock(FWakeLock);
        // Stores the number seen before the pass, not the current one: a Wake during the pass
        // leaves Settled false until the next pass.
        FHandled = wakes;
    }
}
