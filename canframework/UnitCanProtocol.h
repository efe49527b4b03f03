#pragma once
// The CAN stack of the CAN tools: messages become 52-byte frame records written through
// a CAN communication thread, and received frame records become messages of the reply
// classes of the sensor bus. One message per frame; frames are never joined.

#include "UnitCanMessages.h"
#include "UnitProtocolStack.h"

class TCanProtocol : public TProtocol {
public:
    std::string GetName() const override { return "Can protocol"; }
    std::unique_ptr<TProtocolStack> CreateStack(TCommunicationThread *Thread) const override;
};
// The key under which communication threads bind the CAN stack.
extern const TCanProtocol CanProtocol;

// Layers accept only messages of the TCanMessage family ("Invalid message type").
class TCanLayer : public TProtocolLayer {
public:
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;

protected:
    static TCanMessage *Can(TMessage *Message);
};

class TCanApplicationLayer : public TCanLayer {
public:
    // Refuses a record of more than 8 data bytes.
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    // Fills the message from the frame record.
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
};
class TCanSessionLayer : public TCanLayer {};
class TCanPresentationLayer : public TCanLayer {};
class TCanTransportLayer : public TCanLayer {};
class TCanNetworkLayer : public TCanLayer {
public:
    // Passes the message's own frame record down.
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
};
class TCanDataLinkLayer : public TCanLayer {
public:
    // Reads one whole frame record and passes it up; a short one raises.
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
};
class TCanPhysicalLayer : public TCanLayer {
public:
    explicit TCanPhysicalLayer(TCommunicationThread *Thread) : FThread(Thread) {}
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;

private:
    TCommunicationThread *FThread;
};

class TCanProtocolStack : public TOSIProtocolStack {
public:
    static constexpr int32_t BufferSize = 52;
    explicit TCanProtocolStack(TCommunicationThread *Thread);
    bool HasData() override;
    std::unique_ptr<TMessage> ReceiveMessage() override;
};

// A received frame record as a message, fields set by its frame kind (not yet classified).
std::unique_ptr<TCanMessage> CanMessageFromRecord(const TCanFrameRecord &Record);
