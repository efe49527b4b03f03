/*
 * Converts CAN messages to 52-byte frame records on the way out and back to messages on the way
 * in. A send builds the record from the message itself, hands it down layer by layer and ends in
 * the physical layer, which writes it to the communication thread. A receive starts with an empty
 * message: the data link layer fetches one whole record from below, then passes it up until the
 * application layer fills the message from it. The message travels through the layers beside the
 * bytes.
 */
#include "UnitCanProtocol.h"

#include "UnitCommunicationThread.h"

#include <cstring>

// Communication threads compare protocols by address, so this single object has to be used as the
// key; a second TCanProtocol would count as not bound.
const TCanProtocol CanProtocol;

std::unique_ptr<TProtocolStack> TCanProtocol::CreateStack(TCommunicationThread *Thread) const
{
    return std::make_unique<TCanProtocolStack>(Thread);
}

// The cast also gives null for a null Message, which therefore raises the same exception as a
// message of a foreign class.
TCanMessage *TCanLayer::Can(TMessage *Message)
{
    auto *m = dynamic_cast<TCanMessage *>(Message);
    if (m == nullptr)
        throw EProtocolLayerException("Invalid message type");
    return m;
}

int32_t TCanLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    Can(Message);
    return TProtocolLayer::Send(Message, Data, Length);
}

int32_t TCanLayer::Receive(TMessage *Message, uint8_t *Data, int32_t Length)
{
    Can(Message);
    return TProtocolLayer::Receive(Message, Data, Length);
}

// The caller's data and length are ignored, since the record comes from the message. A DataLength
// of 8 passes; 9 or -1 raises before anything is buffered or sent.
int32_t TCanApplicationLayer::Send(TMessage *Message, const uint8_t *, int32_t)
{
    TCanMessage *m = Can(Message);
    const TCanFrameRecord r = m->FrameRecord();
    if (r.DataLength > 8 || r.DataLength < 0)
        throw EProtocolLayerException("CAN messages may not exceed 8 bytes of data");
    StoreInBuffer(reinterpret_cast<const uint8_t *>(&r), sizeof r);
    return LowerLayer()->Send(Message, SendBuffer(), sizeof r);
}

namespace {
// An extended identifier holds the type in bits 22 to 28, the receiver kind in 19 to 21 and the
// address in 0 to 18: 0x0A3C1234 gives type 0x28, kind 7, address 0x41234. A standard one has the
// type in the low 4 bits and the address above: 0x123 gives type 3, address 0x12.
void FillFromRecord(TCanMessage &m, const TCanFrameRecord &r)
{
    // A length outside 0..8 would make the copy run past the record's 8 data bytes.
    const int32_t n = std::clamp(r.DataLength, 0, 8);
    m.Length = n;
    std::memcpy(m.Data(), r.Data, static_cast<size_t>(n));
    switch (r.FrameKind) {
    case CanFrameExtended:
        m.Type = static_cast<uint8_t>((r.Identifier >> 22) & 0x7F);
        m.ReceiverKind = CanReceiverKind(static_cast<uint8_t>((r.Identifier >> 19) & 0x07));
        m.Address = r.Identifier & 0x7FFFF;
        m.Extended = true;
        break;
    case CanFrameStandard:
        m.Type = static_cast<uint8_t>(r.Identifier & 0x0F);
        m.Address = (r.Identifier >> 4) & 0x7F;
        m.ReceiverKind = CanReceiverPC;
        m.Extended = false;
        break;
    case CanFrameError:
        // 255 cannot come from a data frame, whose type has at most 7 bits.
        m.Type = 255;
        m.ReceiverKind = CanReceiverPC;
        m.Address = 0;
        m.Extended = true;
        break;
    default:
        return;
    }
    m.TimeStamp = r.TimeStamp;
    m.AdapterWord = r.AdapterWordA;
}
} // namespace

std::unique_ptr<TCanMessage> CanMessageFromRecord(const TCanFrameRecord &Record)
{
    auto m = std::make_unique<TCanReply>();
    FillFromRecord(*m, Record);
    return m;
}

int32_t TCanApplicationLayer::Receive(TMessage *Message, uint8_t *Data, int32_t Length)
{
    TCanMessage *m = Can(Message);
    if (Data == nullptr || Length != static_cast<int32_t>(sizeof(TCanFrameRecord)))
        throw std::runtime_error("CAN frame record incomplete");
    TCanFrameRecord r;
    std::memcpy(&r, Data, sizeof r);
    FillFromRecord(*m, r);
    return Length;
}

int32_t TCanNetworkLayer::Send(TMessage *Message, const uint8_t *, int32_t)
{
    TCanMessage *m = Can(Message);
    const TCanFrameRecord r = m->FrameRecord();
    StoreInBuffer(reinterpret_cast<const uint8_t *>(&r), sizeof r);
    return LowerLayer()->Send(Message, SendBuffer(), sizeof r);
}

int32_t TCanDataLinkLayer::Receive(TMessage *Message, uint8_t *, int32_t)
{
    Can(Message);
    // One record is fetched in full before the upper layers see it, so they can insist on exactly
    // 52 bytes.
    uint8_t record[sizeof(TCanFrameRecord)];
    const int32_t n = LastLayer()->Receive(Message, record, sizeof record);
    if (n != static_cast<int32_t>(sizeof record))
        throw std::runtime_error("CAN frame record incomplete [" + std::to_string(n) + " of 52 byte(s)]");
    return UpperLayer()->Receive(Message, record, n);
}

int32_t TCanPhysicalLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    Can(Message);
    StoreInBuffer(Data, Length);
    if (FThread == nullptr)
        throw EProtocolLayerException("No communication thread for the CAN stack");
    FThread->Write(SendBuffer(), Length);
    return Length;
}

int32_t TCanPhysicalLayer::Receive(TMessage *, uint8_t *Data, int32_t Length)
{
    if (FThread == nullptr || Length <= 0)
        return 0;
    int32_t count = Length;
    // ECommunicationThreadException is itself a runtime_error, so it has to be caught first;
    // otherwise an unbound protocol would look like a short read.
    try {
        FThread->Read(&CanProtocol, Data, count);
    } catch (const ECommunicationThreadException &) {
        throw;
    } catch (const std::runtime_error &) {
        // Short of data after the silence: count holds what came.
    }
    return count;
}

TCanProtocolStack::TCanProtocolStack(TCommunicationThread *Thread)
    : TOSIProtocolStack(Thread, new TCanApplicationLayer, new TCanSessionLayer, new TCanPresentationLayer,
                        new TCanTransportLayer, new TCanNetworkLayer, new TCanDataLinkLayer,
                        new TCanPhysicalLayer(Thread))
{
    Initialize(BufferSize);
}

bool TCanProtocolStack::HasData() { return Owner() != nullptr && Owner()->HasData(&CanProtocol); }

std::unique_ptr<TMessage> TCanProtocolStack::ReceiveMessage()
{
    std::unique_ptr<TCanMessage> m = std::make_unique<TCanReply>();
    Receive(m.get(), nullptr, 0);
    return ClassifyCanReply(std::move(m));
}
