#pragma once
// The sensor bus behind an analyzer's service port: CAN messages are wrapped into VKX
// messages of type 'A' and sent through a serial communication thread bound to the VKX
// protocol; 'A' messages coming back, and 'Y' installation values, become CAN replies in
// this thread's CAN protocol queue. To requesters it looks like a CAN thread.

#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"
#include "UnitKeloProtocol.h"

#include <atomic>

// The one-shot no-reply marker: set just before sending a CAN message that expects no
// reply (broadcasts); the next wrap by a CAN-over-VKX thread reads and clears it.
extern std::atomic<bool> CanNoReplyExpected;

// The VKX payload of a wrapped CAN message: identifier (29-bit form, also for 11-bit
// messages), data length, data, and unless the receiver is an analyzer (or all of them)
// or the marker is set, the reply expectation 255, 0 (32 bits), 0 (32 bits), frame count.
// Clears the marker.
std::string WrapCanMessage(const TCanMessage &Message);
// The number of reply frames the analyzer is told to collect for a message.
uint8_t CanReplyFrameCount(const TCanMessage &Message);

// The CAN replies of an 'A' message (one) or of 'Y' installation values (one per full
// block of five values; with ValueLayout 9 only every other value is taken).
std::vector<std::unique_ptr<TCanMessage>> UnwrapVkxMessage(const TKeloMessage &Message, uint8_t ValueLayout);

class TCanOverVkxCommunicationThread : public TCanCommunicationThread {
public:
    // VkxThread (owned by the caller) must be bound to the VKX protocol.
    TCanOverVkxCommunicationThread(TRS232CommunicationThread *VkxThread, const std::vector<TProtocolClass> &Protocols);
    ~TCanOverVkxCommunicationThread() override;

    void TerminateAndWake() override;
    // Direct byte access is refused.
    void Write(const uint8_t *Data, int32_t Count) override;
    void Read(TProtocolClass Protocol, uint8_t *Buffer, int32_t &Count) override;
    void Putback(TProtocolClass Protocol, const uint8_t *Data, int32_t Count) override;
    int32_t ReadImmediately(uint8_t *Buffer, int32_t Count) override;
    // Wraps the CAN message and sends it through the VKX thread, after clearing the VKX
    // queue and this thread's CAN queue.
    void SendMessage(TProtocolClass Protocol, TMessage *Message, bool FreeAfter) override;

    TRS232CommunicationThread *VkxThread() const { return FVkx; }
    std::atomic<bool> Paused{false};
    // 9 selects the narrow layout of the installation values.
    std::atomic<uint8_t> ValueLayout{0};

    static constexpr int PassMs = 250;

protected:
    void Execute() override;

private:
    TRS232CommunicationThread *FVkx;
};
