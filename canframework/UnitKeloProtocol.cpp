/*
 * Turns a TKeloMessage into the bytes of one KELO datagram and back, layer by layer. When sending,
 * the layers add their fields to what they were given and pass the result down, until the physical
 * layer writes it to the communication thread. When receiving, the data link layer drives: it
 * finds the start text and calls upward, and the network, transport and application layers pull
 * their fields through LastLayer into the message. The byte counts they return add up on the way
 * back and must match the announced length before the checksum is tested.
 */
#include "UnitKeloProtocol.h"

#include "UnitCommunicationThread.h"

#include <algorithm>
#include <cstring>

// The extern declaration in the header gives this const object external linkage, so all users bind
// to the same address as their key.
const TKeloUniversalProtocol KeloUniversalProtocol;

namespace {
const uint8_t StartText[4] = {'K', 'E', 'L', 'O'};
} // namespace

std::unique_ptr<TProtocolStack> TKeloUniversalProtocol::CreateStack(TCommunicationThread *Thread) const
{
    return std::make_unique<TKeloProtocolStack>(Thread);
}

TKeloMessage *TKeloLayer::Kelo(TMessage *Message)
{
    auto *m = dynamic_cast<TKeloMessage *>(Message);
    // The cast yields null for a null message as well as for a foreign type, so both end here.
    if (m == nullptr)
        throw EProtocolLayerException("Invalid message type");
    return m;
}

// ---------------------------------------------------------------- application

int32_t TKeloApplicationLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    TKeloMessage *m = Kelo(Message);
    // Type and version go in front, so a payload of 3 bytes leaves as 5. A negative Length must
    // stop here, before the copy would turn it into a huge size_t.
    if (Length < 0 || Length + 2 > BufferSize())
        throw EProtocolLayerException("KELO message too long for the layer buffer");
    uint8_t *b = SendBuffer();
    b[0] = m->Type;
    b[1] = m->Version;
    if (Length > 0)
        std::memmove(b + 2, Data, static_cast<size_t>(Length));
    StoreInBuffer(b, Length + 2);
    return LowerLayer()->Send(Message, b, Length + 2);
}

int32_t TKeloApplicationLayer::Receive(TMessage *Message, uint8_t *, int32_t Length)
{
    // Length is L: type, version and L - 2 payload bytes.
    TKeloMessage *m = Kelo(Message);
    // Length starts out as the transport layer's single length byte, at most 255, so it fits.
    uint8_t b[256];
    int32_t n = LastLayer()->Receive(Message, b, Length);
    if (n >= 1)
        m->Type = b[0];
    if (n >= 2)
        m->Version = b[1];
    // The announced payload length, also when fewer bytes came (the datagram is dropped then).
    m->Length = Length - 2;
    if (n > 2)
        std::memcpy(m->Data(), b + 2, static_cast<size_t>(n - 2));
    return n;
}

// ---------------------------------------------------------------- session, presentation

int32_t TKeloSessionLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    Kelo(Message);
    return TProtocolLayer::Send(Message, Data, Length);
}

int32_t TKeloSessionLayer::Receive(TMessage *Message, uint8_t *Data, int32_t Length)
{
    Kelo(Message);
    return TProtocolLayer::Receive(Message, Data, Length);
}

// ---------------------------------------------------------------- transport

int32_t TKeloTransportLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    Kelo(Message);
    // The length byte also counts type and version, which limits the payload to 253 bytes.
    if (Length > 255 || Length + 1 > BufferSize())
        throw EProtocolLayerException("KELO message too long for the layer buffer");
    uint8_t *b = SendBuffer();
    // The data moves before the length byte is written: if Data overlaps b, the other order would
    // spoil its first byte.
    std::memmove(b + 1, Data, static_cast<size_t>(Length));
    b[0] = static_cast<uint8_t>(Length);
    StoreInBuffer(b, Length + 1);
    return LowerLayer()->Send(Message, b, Length + 1);
}

int32_t TKeloTransportLayer::Receive(TMessage *Message, uint8_t *, int32_t)
{
    Kelo(Message);
    uint8_t l = 0;
    int32_t n = LastLayer()->Receive(Message, &l, 1);
    // Returning without going up leaves the message's Length as the data link layer set it, which
    // tells that layer that no length byte came.
    if (n < 1)
        return 0;
    // The length byte counts type and version: below 2 it cannot be a datagram.
    if (l < 2)
        throw std::runtime_error("KELO frame length byte " + std::to_string(l) + " leaves no room for type and version");
    return 1 + UpperLayer()->Receive(Message, nullptr, l);
}

// ---------------------------------------------------------------- network

int32_t TKeloNetworkLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    TKeloMessage *m = Kelo(Message);
    if (Length + 2 > BufferSize())
        throw EProtocolLayerException("KELO message too long for the layer buffer");
    uint8_t *b = SendBuffer();
    std::memmove(b + 2, Data, static_cast<size_t>(Length));
    b[0] = m->Destination;
    b[1] = m->Source;
    StoreInBuffer(b, Length + 2);
    return LowerLayer()->Send(Message, b, Length + 2);
}

int32_t TKeloNetworkLayer::Receive(TMessage *Message, uint8_t *, int32_t)
{
    TKeloMessage *m = Kelo(Message);
    uint8_t a[2] = {};
    int32_t n = LastLayer()->Receive(Message, a, 2);
    if (n < 2)
        return n;
    m->Destination = a[0];
    m->Source = a[1];
    // For a 3-byte payload the application layer returns 5, the transport layer 6 and this one 8.
    return 2 + UpperLayer()->Receive(Message, nullptr, 0);
}

// ---------------------------------------------------------------- data link

int32_t TKeloDataLinkLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    Kelo(Message);
    if (Length + 5 > BufferSize())
        throw EProtocolLayerException("KELO message too long for the layer buffer");
    uint8_t *b = SendBuffer();
    // With one payload byte Length is 6: start text in b[0] to b[3], data in b[4] to b[9], check
    // byte in b[10].
    std::memmove(b + 4, Data, static_cast<size_t>(Length));
    std::memcpy(b, StartText, 4);
    uint8_t check = 0xFF;
    for (int32_t i = 0; i < Length + 4; ++i)
        check ^= b[i];
    b[Length + 4] = check;
    StoreInBuffer(b, Length + 5);
    return LowerLayer()->Send(Message, b, Length + 5);
}

int32_t TKeloDataLinkLayer::Receive(TMessage *Message, uint8_t *, int32_t)
{
    TKeloMessage *m = Kelo(Message);
    TProtocolLayer *last = LastLayer();
    auto terminating = [&] { return FThread != nullptr && FThread->Terminated(); };
    uint8_t first = 0;
    // Only the wait for the first byte is open-ended: an empty read is repeated until the thread
    // terminates. Once a datagram has begun, missing bytes raise.
    for (;;) {
        if (terminating())
            return 0;
        if (last->Receive(Message, &first, 1) == 1)
            break;
    }
    // Any first byte other than K or E raises with just that byte consumed, so repeated calls step
    // through noise one byte at a time.
    int32_t rest = 3;
    if (first == StartText[1])
        rest = 2; // the first letter was lost on the line
    else if (first != StartText[0])
        throw std::runtime_error("Unexpected start of KELO frame");
    uint8_t letters[3] = {};
    // The expected tail starts at StartText + 4 - rest: ELO for 3, LO for 2.
    if (last->Receive(Message, letters, rest) != rest || std::memcmp(letters, StartText + 4 - rest, rest) != 0)
        throw std::runtime_error("KELO frame header invalid or too short");

    // Network, transport and application read their parts through the last layer; until
    // the length byte has come, the datagram is known to need at least these three bytes.
    constexpr int32_t NoLength = -3;
    // The transport layer refuses a length byte below 2, so a received Length is never negative
    // and cannot be mistaken for this marker.
    m->Length = NoLength;
    const int32_t read = UpperLayer()->Receive(Message, nullptr, 0);
    // The 5 are destination, source, length, type and version: a 3-byte payload wants 8.
    const int32_t want = m->Length == NoLength ? 3 : m->Length + 5;
    if (read != want || m->Length == NoLength) {
        m->Length = 0;
        throw std::runtime_error("KELO frame data too short [" + std::to_string(read) + " of " +
                                 std::to_string(want) + " byte(s)]");
    }
    uint8_t check = 0xFF;
    // The letters come from StartText and not from the line, so a datagram whose K was lost still
    // matches the sender's checksum.
    for (uint8_t c : StartText)
        check ^= c;
    check ^= m->Destination ^ m->Source ^ static_cast<uint8_t>(m->Length + 2) ^ m->Type ^ m->Version;
    for (int32_t i = 0; i < m->Length; ++i)
        check ^= m->Data()[i];
    uint8_t got = 0;
    if (last->Receive(Message, &got, 1) != 1)
        throw std::runtime_error("Cannot read KELO frame checksum");
    if (got != check)
        throw std::runtime_error("Invalid KELO frame checksum");
    if (auto *phys = dynamic_cast<TKeloPhysicalLayer *>(last))
        phys->ReleaseLine();
    // Adds the four start letters, counting a lost K too, and the check byte. The result is never
    // 0, which is kept for an abandoned receive.
    return read + 5;
}

// ---------------------------------------------------------------- physical

int32_t TKeloPhysicalLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    Kelo(Message);
    StoreInBuffer(Data, Length);
    if (FThread == nullptr)
        throw EProtocolLayerException("No communication thread for the KELO stack");
    FThread->Write(SendBuffer(), Length);
    return Length;
}

int32_t TKeloPhysicalLayer::Receive(TMessage *, uint8_t *Data, int32_t Length)
{
    if (FThread == nullptr || Length <= 0)
        return 0;
    int32_t count = Length;
    try {
        // count goes in as the number wanted and is expected back as the number that came, also
        // when Read raises for lack of data. The first two handlers must stand before the general
        // one, which would swallow any error derived from std::runtime_error.
        FThread->Read(&KeloUniversalProtocol, Data, count);
    } catch (const EProtocolStackException &) {
        throw;
    } catch (const ECommunicationThreadException &) {
        throw;
    } catch (const std::runtime_error &) {
        // Short of data after the silence: count holds what came.
    }
    return count;
}

void TKeloPhysicalLayer::ReleaseLine()
{
    if (auto *serial = dynamic_cast<TRS232CommunicationThread *>(FThread)) {
        try {
            serial->ClearRTS();
        } catch (const std::exception &) {
        }
    }
}

// ---------------------------------------------------------------- stack

TKeloProtocolStack::TKeloProtocolStack(TCommunicationThread *Thread)
    : TOSIProtocolStack(Thread, new TKeloApplicationLayer, new TKeloSessionLayer, new TKeloPresentationLayer,
                        new TKeloTransportLayer, new TKeloNetworkLayer, new TKeloDataLinkLayer(Thread),
                        new TKeloPhysicalLayer(Thread))
{
    // The longest datagram is 4 + 2 + 1 + 255 + 1 = 263 bytes, so every layer's part fits.
    Initialize(BufferSize);
}

bool TKeloProtocolStack::HasData() { return Owner() != nullptr && Owner()->HasData(&KeloUniversalProtocol); }

std::unique_ptr<TMessage> TKeloProtocolStack::ReceiveMessage()
{
    auto m = std::make_unique<TKeloMessage>();
    // A bad datagram leaves as an exception; null is returned only for a receive that gave 0.
    if (Receive(m.get(), nullptr, 0) == 0)
        return nullptr;
    return ClassifyKeloMessage(std::move(m));
}

std::string EncodeKeloDatagram(const TKeloMessage &M)
{
    std::string d(reinterpret_cast<const char *>(StartText), 4);
    d += static_cast<char>(M.Destination);
    d += static_cast<char>(M.Source);
    d += static_cast<char>(M.Length + 2);
    d += static_cast<char>(M.Type);
    d += static_cast<char>(M.Version);
    d.append(reinterpret_cast<const char *>(M.Data()), static_cast<size_t>(M.Length));
    uint8_t check = 0xFF;
    // The check covers all that is in d so far, so it must be appended last. Destination 1, source
    // 2, type 0x10, version 1 and the single payload byte 5 give length byte 3 and check 0xE6.
    for (char c : d)
        check ^= static_cast<uint8_t>(c);
    d += static_cast<char>(check);
    return d;
}
