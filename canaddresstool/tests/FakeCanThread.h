/*
 * Stands in for the CAN link so that the update workers can run against scripted sensors.
 * SendMessage turns an outgoing message into a TSentFrame, records it, hands it to the responder
 * and queues the replies before it returns, all on the sender's thread. One mutex guards the
 * record and the responder, so a test can read or replace them while a worker sends. The responder
 * factories at the end imitate the EEPROM side of one or several sensors.
 */
#pragma once
// A CAN communication thread without a port, for the update workers' tests: every
// message sent is recorded, and a responder (the test's sensors) answers it at once
// into the CAN protocol's queue, from which the dispatcher takes the replies.

#include "UnitCanMessages.h"
#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct TSentFrame {
    uint32_t Identifier = 0;
    bool Standard = false;
    std::vector<uint8_t> Data;
    // An extended identifier carries the type above bit 22 and the node in the low 19 bits:
    // 0x1A028001 gives type 104, node 0x28001. A standard one has the type in the low 4 bits and a
    // 7-bit node above them.
    uint8_t Type() const { return Standard ? Identifier & 0x0F : uint8_t(Identifier >> 22); }
    uint32_t Node() const { return Standard ? (Identifier >> 4) & 0x7F : Identifier & 0x7FFFF; }
};

using TReplies = std::vector<std::unique_ptr<TCanMessage>>;

inline std::unique_ptr<TCanMessage> Reply29(uint8_t Type, uint32_t Node, std::vector<uint8_t> Data)
{
    return std::make_unique<TCanMessage>(Type, static_cast<int32_t>(Data.size()), Data.data(), Node, CanReceiverPC);
}

inline std::unique_ptr<TCanMessage> ReplyBoot(uint8_t Type, uint32_t Segment, std::vector<uint8_t> Data)
{
    // Segment comes before the data and Type last here, unlike in Reply29.
    return std::make_unique<TCanMessage>(TCanMessage::ShortTag{}, Segment, static_cast<int32_t>(Data.size()),
                                         Data.data(), Type);
}

class TFakeCanThread : public TCommunicationThread {
public:
    using TResponder = std::function<TReplies(const TSentFrame &)>;

    TFakeCanThread() : TCommunicationThread("Fake", {&CanProtocol}) { Start(); }
    ~TFakeCanThread() override
    {
        // The thread must have ended before the members and the overridden Execute go away, so
        // this cannot be left to the base destructor.
        TerminateAndWake();
        WaitFor();
        StopMessageThreads();
    }

    void SetResponder(TResponder R)
    {
        std::lock_guard<std::mutex> g(FLock);
        FResponder = std::move(R);
    }
    void SendMessage(TProtocolClass, TMessage *Message, bool FreeAfter) override
    {
        // Frees the message on every way out, also when it is not a CAN message and is dropped
        // unrecorded.
        std::unique_ptr<TMessage> owned(FreeAfter ? Message : nullptr);
        auto *can = dynamic_cast<TCanMessage *>(Message);
        if (can == nullptr)
            return;
        const TCanFrameRecord r = can->FrameRecord();
        TSentFrame f{r.Identifier, !can->Extended, std::vector<uint8_t>(r.Data, r.Data + std::clamp(r.DataLength, 0, 8))};
        TReplies replies;
        {
            // The responder runs under this lock, so it must not call Sent, ClearSent or
            // SetResponder, which would deadlock.
            std::lock_guard<std::mutex> g(FLock);
            FSent.push_back(f);
            if (FResponder)
                replies = FResponder(f);
        }
        for (auto &m : replies)
            Queue()->Put(ClassifyCanReply(std::move(m)));
    }
    std::vector<TSentFrame> Sent()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FSent;
    }
    void ClearSent()
    {
        std::lock_guard<std::mutex> g(FLock);
        FSent.clear();
    }
    TMessageQueue *Queue() { return MessageThreadFor(&CanProtocol)->Queue(); }
    void Write(const uint8_t *, int32_t) override {}
    int32_t ReadImmediately(uint8_t *, int32_t) override { return 0; }

protected:
    void Execute() override
    {
        while (!FTerminated)
            Sleep(1000);
    }

private:
    std::mutex FLock;
    TResponder FResponder;
    std::vector<TSentFrame> FSent;
};

// A sensor EEPROM behind the image writer's frames: block selections are confirmed (with
// bit 7 for the 2 KB kind), pair writes echoed, the configuration reset left unanswered.
inline TFakeCanThread::TResponder EepromSensorResponder(uint32_t node, bool twoK)
{
    return [node, twoK](const TSentFrame &f) {
        TReplies r;
        if (f.Node() != node || f.Standard)
            return r;
        // The block number keeps its low 7 bits: selecting 3 is confirmed as 0x83 with twoK, else
        // as 0x03.
        if (f.Type() == 104)
            r.push_back(Reply29(105, node, {uint8_t((f.Data[0] & 0x7F) | (twoK ? 0x80 : 0))}));
        else if (f.Type() == 98 && !f.Data.empty())
            r.push_back(Reply29(99, node, f.Data));
        return r;
    };
}

// Several such sensors on one bus.
inline TFakeCanThread::TResponder EepromSensorsResponder(std::vector<uint32_t> nodes, bool twoK)
{
    return [nodes, twoK](const TSentFrame &f) {
        // The first matching node answers, so a node listed twice still replies once.
        for (uint32_t n : nodes)
            if (f.Node() == n)
                return EepromSensorResponder(n, twoK)(f);
        return TReplies();
    };
}
