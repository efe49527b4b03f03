/*
 * Exercises the receive path from raw bytes to queued messages: a ring buffer that one thread
 * fills and another drains, a queue that hands over ownership of messages, and a thread that turns
 * buffered bytes into messages through a protocol stack. The buffer and the queue are tested alone
 * first. The thread tests then join them with a toy frame protocol, whose stack reads the buffer
 * named by a shared global pointer. In those tests the pointer is set before the thread is built,
 * bytes are appended, the thread is woken, and messages are taken from its queue.
 */
#include "UnitMessageThread.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

using q60test::ErrorOf;
using q60test::MsSince;

// Takes ints so that character literals, small numbers and values such as 0xFF can be mixed in one
// braced list without narrowing errors; the cast keeps the low eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> l)
{
    std::vector<uint8_t> v;
    for (int b : l)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}

// Counts its live instances, so a test can tell who still owns a message: the count drops when an
// owner destroys it, and a leak leaves it above zero. The tag sits in the first data byte to
// identify the message after a trip through the queue. Tests reset the counter themselves, as it
// is shared by all of them.
struct CountedMessage : TMessage {
    static inline std::atomic<int> alive{0};
    explicit CountedMessage(int tag) : TMessage(nullptr, 1) { Data()[0] = uint8_t(tag); ++alive; }
    ~CountedMessage() override { --alive; }
};

} // namespace

// ---------------------------------------------------------------- put-back buffer

TEST(PutBackBufferTest, AppendEndingAtTheRingsEndContinuesAtItsStart)
{
    TPutBackBuffer b("test@thread");
    // Filling and draining 32760 bytes moves the write position close to the end while leaving the
    // buffer empty. The next 8 bytes then end exactly at 32768, and the following 5 must land at
    // the start, leaving the position at 5.
    std::vector<uint8_t> first(32760);
    std::iota(first.begin(), first.end(), 0);
    b.Append(first.data(), int32_t(first.size()));
    std::vector<uint8_t> sink(first.size());
    int32_t n = int32_t(sink.size());
    b.TakeBytes(sink.data(), n);
    EXPECT_EQ(sink, first);

    auto eight = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    b.Append(eight.data(), 8);
    EXPECT_EQ(b.WritePosition(), 32768);
    auto five = Bytes({9, 10, 11, 12, 13});
    b.Append(five.data(), 5);
    EXPECT_EQ(b.WritePosition(), 5);
    EXPECT_EQ(b.Count(), 13);

    // A read that runs past the end of the ring comes back in order.
    uint8_t out[13] = {};
    n = 13;
    b.TakeBytes(out, n);
    EXPECT_EQ(n, 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(out[i], i + 1);
    EXPECT_EQ(b.Count(), 0);
}

TEST(PutBackBufferTest, ShortReadDeliversWhatCameThenRaises)
{
    TPutBackBuffer b("short");
    b.SilenceMs = 50;
    // What came before the read is delivered, however late the reader runs.
    auto four = Bytes({0xA, 0xB, 0xC, 0xD});
    b.Append(four.data(), 4);
    uint8_t out[10] = {};
    // The length argument works both ways: it carries the number of bytes wanted in, and the
    // number delivered out, even when the call throws. It must therefore be set again before the
    // next read.
    int32_t n = 10;
    // The number ending the text is what is left in the buffer, not what was delivered: the four
    // bytes were taken, so it reads 0.
    EXPECT_EQ(ErrorOf([&] { b.TakeBytes(out, n); }), "Timeout while receiving data 0");
    EXPECT_EQ(n, 4);
    EXPECT_EQ(out[0], 0xA);
    EXPECT_EQ(out[3], 0xD);

    // Without remove the bytes stay and the text counts them.
    auto two = Bytes({1, 2});
    b.Append(two.data(), 2);
    n = 5;
    EXPECT_EQ(ErrorOf([&] { b.ReadBytes(out, n, false); }), "Timeout while receiving data 2");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(b.Count(), 2);
    n = 2;
    b.ReadBytes(out, n, false);
    EXPECT_EQ(b.Count(), 2);
    b.TakeBytes(out, n);
    EXPECT_EQ(b.Count(), 0);

    // On an empty buffer nothing is copied.
    n = 3;
    EXPECT_EQ(ErrorOf([&] { b.TakeBytes(out, n); }), "Timeout while receiving data 0");
    EXPECT_EQ(n, 0);
}

TEST(PutBackBufferTest, EveryArrivalStartsANewSilenceSlice)
{
    TPutBackBuffer b("slices");
    // Room for the producer's wake-ups on a loaded machine, between arrivals 20 ms apart.
    b.SilenceMs = q60test::LoadedMachineReplyMs;
    constexpr int total = 200;
    const auto start = std::chrono::steady_clock::now();
    // The producer must hold back at least one byte until the end, or the reader could finish
    // early. The loop stops at 199 of 200 bytes at the latest, so the final append is never empty.
    std::thread producer([&] {
        // A byte at a time until two silences have passed since the read began, then the rest.
        uint8_t next = 0;
        while (q60test::MsSince(start) < 2 * b.SilenceMs && next < total - 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            b.Append(&next, 1);
            ++next;
        }
        std::vector<uint8_t> rest;
        for (int i = next; i < total; ++i)
            rest.push_back(uint8_t(i));
        b.Append(rest.data(), int32_t(rest.size()));
    });
    // Longer in all than one silence, but never one silence without a byte.
    uint8_t out[total] = {};
    int32_t n = total;
    EXPECT_NO_THROW(b.TakeBytes(out, n));
    // Shows that the read really outlasted one silence; without this the test could pass with a
    // time-out measured from the start of the read.
    EXPECT_GE(q60test::MsSince(start), b.SilenceMs);
    producer.join();
    EXPECT_EQ(n, total);
    EXPECT_EQ(out[total - 1], total - 1);
}

TEST(PutBackBufferTest, PutBackBytesAreReadFirst)
{
    TPutBackBuffer b("putback");
    b.SilenceMs = 20;
    auto ab = Bytes({'A', 'B'});
    b.Append(ab.data(), 2);
    auto three = Bytes({'x', 'y', 'z'});
    // The put-back bytes go in front of the waiting "AB" and keep their own order, so the five
    // bytes read back as "xyzAB".
    b.PutBack(three.data(), 3);
    EXPECT_EQ(b.Count(), 5);
    uint8_t out[5] = {};
    int32_t n = 3;
    b.TakeBytes(out, n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "xyz");
    n = 2;
    b.TakeBytes(out, n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "AB");
}

TEST(PutBackBufferTest, OverrunKeepsTheNewestBytes)
{
    TPutBackBuffer b("overrun");
    // Ten bytes more than the buffer can hold. The second append brings 777 bytes on top of 32000,
    // which pushes out the first 10, so the content must equal the input from offset 10 onwards.
    std::vector<uint8_t> big(32767 + 10);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    b.Append(big.data(), 32000);
    b.Append(big.data() + 32000, int32_t(big.size() - 32000));
    EXPECT_EQ(b.Count(), 32767);
    std::vector<uint8_t> out(32767);
    int32_t n = 32767;
    b.TakeBytes(out.data(), n);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), big.begin() + 10));
}

TEST(PutBackBufferTest, ProducerAndConsumerKeepTheByteOrder)
{
    TPutBackBuffer b("stream");
    b.SilenceMs = 2000;
    constexpr int total = 200000;
    std::thread producer([&] {
        std::vector<uint8_t> chunk;
        for (int i = 0; i < total;) {
            chunk.clear();
            // Both loops advance the same counter, so chunks join without gaps; the last one holds
            // the remaining 500 bytes. The pattern repeats every 251 bytes, which divides neither
            // the chunk size nor the ring size, so a lost chunk or a whole lost lap shows up as a
            // wrong value.
            for (int k = 0; k < 700 && i < total; ++k, ++i)
                chunk.push_back(uint8_t(i % 251));
            // Stay behind the ring's capacity, as the port threads do in practice.
            while (b.Count() > 20000)
                std::this_thread::yield();
            b.Append(chunk.data(), int32_t(chunk.size()));
        }
    });
    int got = 0;
    bool inOrder = true;
    uint8_t buf[333];
    while (got < total) {
        // The last read is cut to what is still due: after 600 reads of 333 bytes, 200 remain.
        // Asking for a full 333 would end in a time-out.
        int32_t n = std::min<int32_t>(333, total - got);
        b.TakeBytes(buf, n);
        for (int k = 0; k < n; ++k)
            inOrder = inOrder && buf[k] == uint8_t((got + k) % 251);
        got += n;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(b.Count(), 0);
}

// ---------------------------------------------------------------- message queue

TEST(MessageQueueTest, OldestFirstAndTheTakerOwnsWhatItTakes)
{
    CountedMessage::alive = 0;
    {
        TMessageQueue q("VKX");
        EXPECT_EQ(q.Name(), "VKX");
        EXPECT_TRUE(q.IsEmpty());
        for (int i = 1; i <= 3; ++i)
            q.Put(std::make_unique<CountedMessage>(i));
        EXPECT_EQ(q.Count(), 3);
        auto m = q.Get(false, 0);
        EXPECT_EQ(m->Data()[0], 1);
        // The returned message is a temporary and dies at the end of this statement. That leaves
        // two alive: message 1, held by the local pointer, and message 3 in the queue.
        EXPECT_EQ(q.Get(true, 100)->Data()[0], 2);
        EXPECT_EQ(CountedMessage::alive, 2);
        q.Put(std::make_unique<CountedMessage>(4));
        // Clearing destroys messages 3 and 4 but cannot touch message 1, which already belongs to
        // the taker, hence the count of one.
        q.Clear();
        EXPECT_TRUE(q.IsEmpty());
        EXPECT_EQ(CountedMessage::alive, 1);
        // Left in the queue on purpose, so that the zero count after the block proves the queue's
        // destructor frees what it still holds.
        q.Put(std::make_unique<CountedMessage>(5));
    }
    EXPECT_EQ(CountedMessage::alive, 0);
}

// Messages nobody takes cannot pile up without end: past the capacity the oldest go,
// and what remains is still taken oldest first.
TEST(MessageQueueTest, AFullQueueDropsItsOldestMessages)
{
    CountedMessage::alive = 0;
    {
        TMessageQueue q("CAN");
        EXPECT_EQ(q.Dropped(), 0u);
        q.SetCapacity(4);
        // The fifth put is the first to exceed the capacity and drops message 1; the tenth drops
        // message 6. Six are dropped and destroyed, and 7 to 10 remain.
        for (int i = 1; i <= 10; ++i)
            q.Put(std::make_unique<CountedMessage>(i));
        EXPECT_EQ(q.Count(), 4);
        EXPECT_EQ(q.Dropped(), 6u);
        EXPECT_EQ(CountedMessage::alive, 4);
        for (int i = 7; i <= 10; ++i)
            EXPECT_EQ(q.Get(false, 0)->Data()[0], i);
        EXPECT_TRUE(q.IsEmpty());
    }
    EXPECT_EQ(CountedMessage::alive, 0);
}

TEST(MessageQueueTest, EmptyQueueRaisesWithoutWaitingUnlessAsked)
{
    TMessageQueue q("q");
    auto t = Clock::now();
    // Three ways to ask for no wait: the wait flag off, a zero time-out, and a time unit of zero,
    // which multiplies 5000 down to 0. All must throw at once, so together they stay under a
    // second.
    EXPECT_EQ(ErrorOf([&] { q.Get(false, 5000); }), "Timeout while getting message from queue");
    EXPECT_EQ(ErrorOf([&] { q.Get(true, 0); }), "Timeout while getting message from queue");
    q.TimeUnit = 0;
    EXPECT_EQ(ErrorOf([&] { q.Get(true, 5000); }), "Timeout while getting message from queue");
    EXPECT_LT(MsSince(t), 1000);
    q.TimeUnit = 1;
    t = Clock::now();
    EXPECT_THROW(q.Get(true, 60), EMessageQueueException);
    // The bound is a little under the 60 ms asked for, to allow for timer granularity.
    EXPECT_GE(MsSince(t), 50);
}

TEST(MessageQueueTest, TimeUnitScalesTheWait)
{
    TMessageQueue q("q");
    q.TimeUnit = 4;
    auto t = Clock::now();
    EXPECT_THROW(q.Get(true, 20), EMessageQueueException);
    // The time-out is multiplied by the unit, so 20 becomes 80 ms; 70 leaves some slack, yet is
    // far above an unscaled 20.
    EXPECT_GE(MsSince(t), 70);
}

TEST(MessageQueueTest, APutReleasesAWaitingTakerAtOnceAndLeavesNoStaleSignal)
{
    TMessageQueue q("q");
    // A put racing the taker's empty test must never cost it the whole time-out.
    for (int i = 0; i < 300; ++i) {
        std::thread producer([&] { q.Put(std::make_unique<TMessage>(nullptr, 1)); });
        auto t = Clock::now();
        std::unique_ptr<TMessage> m;
        EXPECT_NO_THROW(m = q.Get(true, 10000));
        // The join comes before the fatal assertions, because those return from the test, and
        // destroying a thread that is still joinable ends the whole program.
        producer.join();
        ASSERT_TRUE(m);
        ASSERT_LT(MsSince(t), 5000) << "wake-up lost in round " << i;
    }
    // Puts nobody waited for are found by the empty test; they do not release a later empty wait.
    q.Put(std::make_unique<TMessage>());
    q.Put(std::make_unique<TMessage>());
    q.Get(false, 0);
    q.Get(false, 0);
    auto t = Clock::now();
    EXPECT_THROW(q.Get(true, 60), EMessageQueueException);
    EXPECT_GE(MsSince(t), 50);
}

TEST(MessageQueueTest, DestroyingTheQueueReleasesAWaitingTaker)
{
    auto q = std::make_unique<TMessageQueue>("q");
    // The taker uses a plain pointer, because the owning one is modified by the reset in this
    // thread while the taker is waiting.
    TMessageQueue *queue = q.get();
    std::atomic<bool> raised{false};
    std::thread taker([queue, &raised] {
        try {
            queue->Get(true, 20000);
        } catch (const EMessageQueueException &) {
            raised = true;
        }
    });
    // Gives the taker time to enter its wait, so that the destructor meets a waiting thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t = Clock::now();
    q.reset();
    taker.join();
    EXPECT_TRUE(raised);
    // Far below the taker's own 20 seconds, so the exception must come from the destruction and
    // not from an expired wait.
    EXPECT_LT(MsSince(t), 5000);
}

TEST(MessageQueueTest, EventNamesCarryARandomNumber)
{
    TMessageQueue a("a"), b("b");
    EXPECT_EQ(a.EventName().rfind("MessageQueue Event ", 0), 0u);
    EXPECT_NE(a.EventName(), b.EventName());
    TPutBackBuffer p("p");
    EXPECT_EQ(p.EventName().rfind("PutBackBuffer Event ", 0), 0u);
    // The prefix is 20 characters long, so parsing starts at the number itself.
    long long n = std::stoll(p.EventName().substr(20));
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 2147483646);
}

// ---------------------------------------------------------------- message thread

namespace {

// Frames on the test line: a length byte and that many bytes; a length of 0xFF is garbage
// that the stack consumes and refuses.
std::atomic<TPutBackBuffer *> gLine{nullptr};
std::string gSent;

// Ends the sending path: it records the bytes and reports them all as accepted, without passing
// them on. Each send overwrites the previous record.
class LineLayer : public TProtocolLayer {
public:
    int32_t Send(TMessage *, const uint8_t *Data, int32_t Length) override
    {
        gSent.assign(reinterpret_cast<const char *>(Data), size_t(Length));
        return Length;
    }
};

class FrameStack : public TProtocolStack {
public:
    explicit FrameStack(TCommunicationThread *owner) : TProtocolStack(owner)
    {
        AddLayer(new TProtocolLayer);
        AddLayer(new LineLayer);
        Initialize(64);
    }
    bool HasData() override
    {
        // Tested before the line is looked at, so the failure occurs whether or not bytes are
        // waiting.
        if (failHasData)
            throw std::runtime_error("line gone");
        TPutBackBuffer *line = gLine.load();
        return line != nullptr && line->Count() > 0;
    }
    // Reads one length byte, then that many payload bytes, so 2, 'h', 'i' gives a message of
    // length 2. If the payload is cut short, the second read consumes what came and throws; the
    // half-filled message is freed on the way out.
    std::unique_ptr<TMessage> ReceiveMessage() override
    {
        TPutBackBuffer *line = gLine.load();
        if (line == nullptr)
            throw std::runtime_error("no line");
        uint8_t len = 0;
        int32_t n = 1;
        line->TakeBytes(&len, n);
        // Just this one byte has been consumed, so the next call starts at the byte after it,
        // which is the length of the following frame.
        if (len == 0xFF)
            throw std::runtime_error("garbled");
        auto m = std::make_unique<TMessage>(nullptr, len);
        n = len;
        line->TakeBytes(m->Data(), n);
        return m;
    }
    static inline std::atomic<bool> failHasData{false};
};

class FrameProtocol : public TProtocol {
public:
    std::string GetName() const override { return "Frames"; }
    std::unique_ptr<TProtocolStack> CreateStack(TCommunicationThread *t) const override
    {
        return std::make_unique<FrameStack>(t);
    }
};
const FrameProtocol gFrames;

} // namespace

TEST(MessageThreadTest, WokenThreadQueuesEveryFrameAndDropsGarbage)
{
    TPutBackBuffer line("Frames@test");
    line.SilenceMs = 50;
    gLine = &line;
    FrameStack::failHasData = false;
    TMessageThread mt("test", &gFrames, nullptr);
    EXPECT_EQ(mt.Queue()->Name(), "Frames");
    EXPECT_EQ(mt.WakeEventName().find("Message Event "), 0u);
    EXPECT_NE(mt.WakeEventName().find(" for test"), std::string::npos);

    auto frames = Bytes({2, 'h', 'i', 0xFF, 3, 'a', 'b', 'c'});
    line.Append(frames.data(), int32_t(frames.size()));
    // One wake must serve the whole batch: "hi", the garbage byte and "abc" were all appended
    // before it.
    mt.Wake();
    auto m1 = mt.GetMessage(5000);
    ASSERT_TRUE(m1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m1->Data()), size_t(m1->Length)), "hi");
    auto m2 = mt.GetMessage(5000);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m2->Data()), size_t(m2->Length)), "abc");
    EXPECT_THROW(mt.GetMessage(0), EMessageQueueException);
    // An exception while receiving a frame costs that frame alone and the thread goes on, unlike
    // one thrown while asking for data.
    EXPECT_TRUE(mt.Running());

    // Sending goes through the stack; with free-after the stack owns the message.
    CountedMessage::alive = 0;
    // A plain pointer, since the send call below takes over the message and destroys it; the
    // pointer must not be used afterwards.
    auto *cmd = new CountedMessage('Q');
    mt.SendMessage(cmd, true);
    EXPECT_EQ(gSent, "Q");
    EXPECT_EQ(CountedMessage::alive, 0);
    gLine = nullptr;
}

// Settled: every wake so far has been handled, so that all that arrived before the last one is
// in the queue (or was dropped): a far side in step waits for it, then takes without waiting.
TEST(MessageThreadTest, SettledOnceEveryWakeIsHandledWithTheFramesInTheQueue)
{
    TPutBackBuffer line("settle");
    // With no silence allowed, the cut-off frame fails at once instead of holding up every round.
    line.SilenceMs = 0;
    gLine = &line;
    FrameStack::failHasData = false;
    TMessageThread mt("settle", &gFrames, nullptr);
    EXPECT_TRUE(mt.Settled());
    // Polls with a limit of 20 seconds, so a thread that never settles fails the test instead of
    // hanging it.
    auto settle = [&] {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (!mt.Settled() && Clock::now() < until)
            std::this_thread::yield();
        return mt.Settled();
    };
    for (int round = 0; round < 50; ++round) {
        // Two frames, garbage and a frame cut short, which the stack consumes and drops.
        auto frames = Bytes({2, 'h', uint8_t(round), 0xFF, 1, uint8_t(round), 3, 'x'});
        line.Append(frames.data(), int32_t(frames.size()));
        mt.Wake();
        ASSERT_TRUE(settle()) << round;
        std::unique_ptr<TMessage> m1, m2;
        // A zero time-out makes this a test of settling: a frame not yet queued at this moment
        // would throw instead of being waited for.
        ASSERT_NO_THROW(m1 = mt.GetMessage(0)) << round;
        ASSERT_NO_THROW(m2 = mt.GetMessage(0)) << round;
        EXPECT_EQ(m1->Length, 2);
        EXPECT_EQ(m1->Data()[1], uint8_t(round));
        EXPECT_EQ(m2->Length, 1);
        EXPECT_THROW(mt.GetMessage(0), EMessageQueueException) << round;
        EXPECT_EQ(line.Count(), 0);
    }
    gLine = nullptr;
}

TEST(MessageThreadTest, StoppingEndsTheWaitAtOnce)
{
    TPutBackBuffer line("idle");
    gLine = &line;
    auto mt = std::make_unique<TMessageThread>("idle", &gFrames, nullptr);
    // Waits until the body runs, so that the test measures stopping an idle thread and not one
    // that has yet to start.
    while (!mt->Running())
        std::this_thread::yield();
    auto t = Clock::now();
    mt.reset();
    EXPECT_LT(MsSince(t), TMessageThread::WakeWaitMs / 2);
    gLine = nullptr;
}

TEST(MessageThreadTest, WakesDuringWorkAreNotLost)
{
    TPutBackBuffer line("busy");
    line.SilenceMs = 200;
    gLine = &line;
    TMessageThread mt("busy", &gFrames, nullptr);
    constexpr int rounds = 200;
    std::thread producer([&] {
        for (int i = 0; i < rounds; ++i) {
            uint8_t frame[2] = {1, uint8_t(i)};
            // Length and payload go in with one append, so the reader does not find a length byte
            // whose payload is still to come.
            line.Append(frame, 2);
            mt.Wake();
        }
    });
    int got = 0;
    bool inOrder = true;
    for (; got < rounds; ++got) {
        std::unique_ptr<TMessage> m;
        try {
            m = mt.GetMessage(TMessageThread::WakeWaitMs * 2);
        } catch (const EMessageQueueException &) {
            // Leaves the loop instead of failing on the spot, so the producer is still joined; the
            // shortfall then shows in the count of messages received.
            break;
        }
        inOrder = inOrder && m->Length == 1 && m->Data()[0] == uint8_t(got);
    }
    producer.join();
    EXPECT_EQ(got, rounds);
    EXPECT_TRUE(inOrder);
    gLine = nullptr;
}

TEST(MessageThreadTest, AFailingLineEndsTheBodyAndStoppingStillWorks)
{
    TPutBackBuffer line("failing");
    line.SilenceMs = 50;
    gLine = &line;
    // Set before the thread is built, so that its first look at the line already fails.
    FrameStack::failHasData = true;
    {
        TMessageThread mt("failing", &gFrames, nullptr);
        auto frame = Bytes({1, 'x'});
        line.Append(frame.data(), 2);
        mt.Wake();
        EXPECT_THROW(mt.GetMessage(100), EMessageQueueException);
        // The body has ended: a later wake finds nobody to turn bytes into messages.
        FrameStack::failHasData = false;
        mt.Wake();
        EXPECT_THROW(mt.GetMessage(100), EMessageQueueException);
        // Both bytes are still there although the line no longer fails, which shows that nobody
        // read them after the second wake. Leaving the block then destroys a thread object whose
        // body has already ended.
        EXPECT_EQ(line.Count(), 2);
    }
    // The flag is shared by all stacks, so it must be off again for whatever test runs next.
    FrameStack::failHasData = false;
    gLine = nullptr;
}
