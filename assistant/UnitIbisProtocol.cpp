/*
 * Builds, sends, receives and classifies IBIS telegrams, which consist of 'b', an optional type
 * letter, the data, a CR and a check character. On the way out the application layer puts 'b' and
 * the letter in front, the data link layer appends CR and check, and the physical layer writes the
 * bytes to the communication thread. On the way in the data link layer fetches single bytes from
 * the physical layer, and once the check matches it hands the telegram up to the application
 * layer, which fills the message. ReceiveMessage then turns that message into the reply class that
 * fits its letter or length.
 */
#include "UnitIbisProtocol.h"

#include "UnitCommunicationThread.h"

#include <algorithm>
#include <cstring>

// The thread is given the address of this one object with each Read, Putback and HasData, so these
// calls must all use the same object.
const TIbisProtocol IbisProtocol;

namespace {

constexpr uint8_t CR = 0x0D;

// Covers the sixteen codes 0x30 to 0x3F. The application layer uses it to tell a reply without a
// type letter from one with a letter.
bool IsIbisDigit(uint8_t c) { return c >= '0' && c <= '?'; }

} // namespace

// XORs the low seven bits of the characters, starting in effect from 0x7F. Sender and receiver
// must both run it from the 'b' up to and including the CR: "bF" with CR gives 0x62 ^ 0x46 ^ 0x0D
// = 0x29, and 0x7F ^ 0x29 = 0x56, the letter 'V'.
uint8_t IbisCheckCharacter(const uint8_t *Telegram, int32_t Length)
{
    uint8_t x = 0;
    for (int32_t i = 0; i < Length; ++i)
        x ^= static_cast<uint8_t>(Telegram[i] & 0x7F);
    return static_cast<uint8_t>(0x7F ^ x);
}

// '3' gives 3; a character outside '0' to '4' gives 5, which IbisStatusText shows as unknown.
int IbisStatusOf(uint8_t Character) { return Character >= '0' && Character <= '4' ? Character - '0' : 5; }

std::string IbisStatusText(int Status)
{
    switch (Status) {
    case 0:
        return "OK, kein Meßergebnis verfügbar";
    case 1:
        return "OK, Meßergebnis verfügbar";
    case 2:
        return "OK, Meßergebnis noch nicht verfügbar";
    case 3:
        return "gestört";
    case 4:
        return "sabotiert";
    default:
        return "unbekannter Status";
    }
}

// ---------------------------------------------------------------- messages

TIbisMessage::TIbisMessage(char TypeLetter_, int32_t Length_, const uint8_t *Data_)
{
    if (Length_ < 0 || Length_ >= BlockSize)
        throw EProtocolLayerException("IBIS message length may not exceed " + std::to_string(BlockSize - 1));
    TypeLetter = TypeLetter_;
    Length = Length_;
    SetData(Data_);
}

void TIbisMessage::InitAddressed(char TypeLetter_, int32_t Length_, const uint8_t *Data_, int Address)
{
    // The address travels as the single character '0' + Address: 1 becomes '1', 10 becomes ':', 64
    // becomes 0x70 and 79 becomes 0x7F, the highest code that fits in seven bits.
    if (!((Address >= 1 && Address <= 64) || Address == 79))
        throw EProtocolLayerException("Invalid IBIS address");
    // The address character takes one byte of the block, so the caller's data may be one byte
    // shorter than in the constructor.
    if (Length_ < 0 || Length_ + 1 > BlockSize - 1)
        throw EProtocolLayerException("IBIS message length may not exceed " + std::to_string(BlockSize - 2));
    TypeLetter = TypeLetter_;
    std::memset(AddressedBlock, 0, sizeof AddressedBlock);
    AddressedBlock[0] = static_cast<uint8_t>('0' + Address);
    if (Length_ > 0)
        std::memcpy(AddressedBlock + 1, Data_, static_cast<size_t>(Length_));
    Length = Length_ + 1;
    SetData(AddressedBlock);
}

std::unique_ptr<TIbisMessage> TIbisMessage::CreateAddressed(char TypeLetter, int32_t Length, const uint8_t *Data,
                                                            int Address)
{
    auto m = std::make_unique<TIbisMessage>();
    m->InitAddressed(TypeLetter, Length, Data, Address);
    return m;
}

std::string TIbisMessage::DataText() const
{
    // Building the string from pointer and length keeps zero bytes in the data; a Length outside 0
    // to MaxLength is cut to that range.
    return std::string(reinterpret_cast<const char *>(Data()), static_cast<size_t>(std::clamp(Length, 0, MaxLength)));
}

std::string TIbisMessage::Describe() const
{
    std::string t;
    if (TypeLetter != 0)
        t = std::string("IBIS-Nachricht vom Typ \"") + TypeLetter + "\"";
    else
        t = "IBIS-Nachricht ohne Typ";
    t += ", Länge " + std::to_string(Length) + " Byte(s)";
    const std::string data = DataText();
    if (!data.empty()) {
        t += ":\r\n";
        for (size_t i = 0; i < data.size(); ++i) {
            // Breaks the data after 32 characters, so 70 characters come out as lines of 32, 32
            // and 6.
            if (i > 0 && i % 32 == 0)
                t += "\r\n";
            t += data[i];
        }
    }
    t += "\r\nErkannte Klasse: " + ClassName();
    return t;
}

// ClassifyIbisMessage destroys its source message when it returns a reply, so whatever the reply
// needs later has to be taken over here.
TIbisReply::TIbisReply(const TIbisMessage &Message)
{
    TypeLetter = Message.TypeLetter;
    Length = Message.Length;
    SetData(Message.Data());
    std::memcpy(AddressedBlock, Message.AddressedBlock, sizeof AddressedBlock);
}

int TIbisFullDuplexStatusReply::Status() const { return Length >= 1 ? IbisStatusOf(Data()[0]) : 5; }

std::string TIbisFullDuplexStatusReply::Describe() const
{
    return TIbisMessage::Describe() + "\r\nKELO-Status: " + IbisStatusText(Status());
}

int TIbisHalfDuplexStatusReply::Status() const
{
    // The first character must be '0' and the second carries the status: "02" gives 2, while "12"
    // or a single character gives 5.
    return Length >= 2 && Data()[0] == '0' ? IbisStatusOf(Data()[1]) : 5;
}

std::string TIbisHalfDuplexStatusReply::Describe() const
{
    return TIbisMessage::Describe() + "\r\nStatus: " + IbisStatusText(Status());
}

namespace {
// Two IBIS digits, the first weighted 16; each digit '0'..'?' stands for 0..15.
int IbisCount(const uint8_t *d) { return ((d[0] - '0') & 0x0F) * 16 + ((d[1] - '0') & 0x0F); }
} // namespace

// With the data "1:05" the first pair is 1 * 16 + 10 = 26 boarding and the second pair is 5
// alighting. Data too short for a pair counts as 0.
int TIbisCountReply::Boarding() const { return Length >= 2 ? IbisCount(Data()) : 0; }
int TIbisCountReply::Alighting() const { return Length >= 4 ? IbisCount(Data() + 2) : 0; }

std::string TIbisCountReply::Describe() const
{
    return TIbisMessage::Describe() + "\r\nEinsteiger: " + std::to_string(Boarding()) +
           "\r\nAussteiger: " + std::to_string(Alighting());
}

std::string TIbisDoorStatusReply::DoorText() const
{
    const uint8_t c = Length >= 1 ? Data()[0] : 0;
    if (c == '0')
        return "offen oder in Bewegung";
    if (c == '1')
        return "geschlossen";
    return "unbekannter Status";
}

std::string TIbisDoorStatusReply::Describe() const { return TIbisMessage::Describe() + "\r\nTürstatus: " + DoorText(); }

std::string TIbisSoftwareVersionReply::Describe() const
{
    return TIbisMessage::Describe() + "\r\nSoftwareversion: " + DataText();
}

std::string TIbisParameterizerReply::Describe() const
{
    return TIbisMessage::Describe() + "\r\nParametrierung: " + DataText();
}

// With address 1 the data is "1KELO", so the telegram starts with "b!1KELO". The array has no
// terminating zero; the length 4 is passed explicitly.
TIbisQ60IbisProtocolCommand::TIbisQ60IbisProtocolCommand(int Address)
{
    static const uint8_t Kelo[4] = {'K', 'E', 'L', 'O'};
    InitAddressed('!', 4, Kelo, Address);
}

// Takes over M and returns either a new reply object built from it or, when nothing fits, M
// itself. A null pointer comes back as null.
std::unique_ptr<TIbisMessage> ClassifyIbisMessage(std::unique_ptr<TIbisMessage> M)
{
    if (!M)
        return M;
    const TIbisMessage &m = *M;
    switch (m.TypeLetter) {
    case 'S':
        return std::make_unique<TIbisFullDuplexStatusReply>(m);
    case 'R':
        return std::make_unique<TIbisHalfDuplexStatusReply>(m);
    case 'T':
    case 'M':
        return std::make_unique<TIbisDoorCloseNotification>(m);
    case 'V':
        return std::make_unique<TIbisSoftwareVersionReply>(m);
    case 'W':
        return std::make_unique<TIbisDoorStatusReply>(m);
    case 'P':
        return std::make_unique<TIbisParameterizerReply>(m);
    case 'F':
        return std::make_unique<TIbisAcknowledgementReply>(m);
    case '!':
        return std::make_unique<TIbisGetRtcReply>(m);
    case 0:
        // Without a letter only length and content can decide: four characters are a count, a
        // single '0' or '1' is a door status. Anything else stays a plain message.
        if (m.Length == 4)
            return std::make_unique<TIbisCountReply>(m);
        if (m.Length == 1 && (m.Data()[0] == '0' || m.Data()[0] == '1'))
            return std::make_unique<TIbisDoorStatusReply>(m);
        break;
    default:
        break;
    }
    return M;
}

// ---------------------------------------------------------------- layers

std::unique_ptr<TProtocolStack> TIbisProtocol::CreateStack(TCommunicationThread *Thread) const
{
    return std::make_unique<TIbisProtocolStack>(Thread);
}

// A null Message fails the cast too and so ends in the same exception.
TIbisMessage *TIbisLayer::Ibis(TMessage *Message)
{
    auto *m = dynamic_cast<TIbisMessage *>(Message);
    if (m == nullptr)
        throw EProtocolLayerException("Invalid message type");
    return m;
}

int32_t TIbisApplicationLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    TIbisMessage *m = Ibis(Message);
    if (Length < 0 || Length + 2 > BufferSize())
        throw EProtocolLayerException("IBIS message too long for the layer buffer");
    uint8_t b[TIbisMessage::BlockSize + 2];
    b[0] = 'b';
    b[1] = static_cast<uint8_t>(m->TypeLetter);
    if (Length > 0)
        std::memcpy(b + 2, Data, static_cast<size_t>(Length));
    StoreInBuffer(b, Length + 2);
    return LowerLayer()->Send(Message, SendBuffer(), Length + 2);
}

int32_t TIbisApplicationLayer::Receive(TMessage *Message, uint8_t *Data, int32_t Length)
{
    TIbisMessage *m = Ibis(Message);
    // Cleared first, so that a refused telegram leaves an empty message instead of older values.
    m->TypeLetter = 0;
    m->Length = 0;
    if (Data == nullptr || Length < 1 || Data[0] != 'b')
        return 0;
    // A digit right after 'b' means there is no type letter: "b1:05" gives letter 0 and the data
    // "1:05", while "bS2" gives 'S' and "2".
    if (Length < 2 || IsIbisDigit(Data[1])) {
        m->Length = std::max(Length - 1, 0);
        if (m->Length > 0)
            std::memcpy(m->Data(), Data + 1, static_cast<size_t>(m->Length));
    } else {
        m->TypeLetter = static_cast<char>(Data[1]);
        m->Length = Length - 2;
        if (m->Length > 0)
            std::memcpy(m->Data(), Data + 2, static_cast<size_t>(m->Length));
    }
    return m->Length;
}

int32_t TIbisDataLinkLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    Ibis(Message);
    if (Length < 0 || Length + 2 > BufferSize())
        throw EProtocolLayerException("IBIS message too long for the layer buffer");
    uint8_t b[TIbisMessage::BlockSize + 2];
    std::memcpy(b, Data, static_cast<size_t>(Length));
    b[Length] = CR;
    // The check covers the CR as well, hence Length + 1.
    b[Length + 1] = IbisCheckCharacter(b, Length + 1);
    StoreInBuffer(b, Length + 2);
    return LowerLayer()->Send(Message, SendBuffer(), Length + 2);
}

// Ignores the buffer passed in and fetches the bytes itself. Returns the telegram's byte count
// including the check character, or 0 when no telegram start came or the thread is ending; a
// telegram that breaks off midway throws.
int32_t TIbisDataLinkLayer::Receive(TMessage *Message, uint8_t *, int32_t)
{
    Ibis(Message);
    auto *phys = dynamic_cast<TIbisPhysicalLayer *>(LastLayer());
    if (phys == nullptr)
        throw EProtocolLayerException("IBIS stack without its physical layer");
    TCommunicationThread *thread = phys->Thread();
    auto terminating = [&] { return thread != nullptr && thread->Terminated(); };
    for (;;) {
        if (terminating())
            return 0;
        // Hunt for the 'b' that starts a telegram; noise before it is dropped.
        uint8_t c = 0;
        for (;;) {
            if (phys->Receive(Message, &c, 1) != 1)
                return 0;   // nothing more has come: back to the message thread
            if (c == 'b')
                break;
            if (terminating())
                return 0;
        }
        uint8_t telegram[TIbisMessage::BlockSize + 1];
        int32_t n = 0;
        telegram[n++] = c;
        // Ends at the CR, or after BlockSize bytes when no CR comes, so that endless noise cannot
        // overrun the array.
        while (n < TIbisMessage::BlockSize) {
            if (phys->Receive(Message, &c, 1) != 1)
                throw std::runtime_error("IBIS telegram incomplete");
            telegram[n++] = c;
            if (c == CR)
                break;
        }
        uint8_t check = 0;
        // Read apart from the loop above because the check character can itself be 0x0D, as it is
        // for "b!1KELO".
        if (phys->Receive(Message, &check, 1) != 1)
            throw std::runtime_error("IBIS telegram without check character");
        if (check == IbisCheckCharacter(telegram, n)) {
            // n - 1 leaves out the CR; the upper layers get the telegram from its 'b' on.
            UpperLayer()->Receive(Message, telegram, n - 1);
            if (auto *serial = dynamic_cast<TRS232CommunicationThread *>(thread)) {
                if (serial->RTSControl()) {
                    // The telegram has already been handed up, so a failure to clear RTS must not
                    // turn it into an error.
                    try {
                        serial->ClearRTS();
                    } catch (const std::exception &) {
                    }
                }
            }
            return n + 1;
        }
        // A wrong check: everything after the 'b' is scanned again for the next telegram.
        uint8_t again[TIbisMessage::BlockSize + 1];
        // The n - 1 bytes after the 'b' and the check character make n bytes. Leaving out the 'b'
        // drops one byte per round, so the same false start is not found again.
        std::memcpy(again, telegram + 1, static_cast<size_t>(n - 1));
        again[n - 1] = check;
        phys->Putback(again, n);
    }
}

int32_t TIbisPhysicalLayer::Send(TMessage *, const uint8_t *Data, int32_t Length)
{
    StoreInBuffer(Data, Length);
    if (FThread == nullptr)
        throw EProtocolLayerException("No communication thread for the IBIS stack");
    FThread->Write(SendBuffer(), Length);
    return Length;
}

int32_t TIbisPhysicalLayer::Receive(TMessage *, uint8_t *Data, int32_t Length)
{
    if (FThread == nullptr || Length <= 0)
        return 0;
    int32_t count = Length;
    try {
        FThread->Read(&IbisProtocol, Data, count);
    } catch (const EProtocolStackException &) {
        // These two kinds are passed on, so that a fault of the stack or the thread is not
        // mistaken for running out of data.
        throw;
    } catch (const ECommunicationThreadException &) {
        throw;
    } catch (const std::runtime_error &) {
        // Short of data after the silence: count holds what came.
    }
    return count;
}

void TIbisPhysicalLayer::Putback(const uint8_t *Data, int32_t Length)
{
    if (FThread != nullptr && Length > 0)
        FThread->Putback(&IbisProtocol, Data, Length);
}

// The layers are listed from top to bottom. The physical layer must stay last, because the data
// link layer finds it through LastLayer.
TIbisProtocolStack::TIbisProtocolStack(TCommunicationThread *Thread)
    : TOSIProtocolStack(Thread, new TIbisApplicationLayer, new TIbisSessionLayer, new TIbisPresentationLayer,
                        new TIbisTransportLayer, new TIbisNetworkLayer, new TIbisDataLinkLayer,
                        new TIbisPhysicalLayer(Thread))
{
    Initialize(BufferSize);
}

bool TIbisProtocolStack::HasData() { return Owner() != nullptr && Owner()->HasData(&IbisProtocol); }

std::unique_ptr<TMessage> TIbisProtocolStack::ReceiveMessage()
{
    auto m = std::make_unique<TIbisMessage>();
    // Tests the count from the data link layer, not the data length, so a telegram with a letter
    // and no data still yields a message. Null means nothing was received; exceptions pass to the
    // caller.
    if (Receive(m.get(), nullptr, 0) == 0)
        return nullptr;
    return ClassifyIbisMessage(std::move(m));
}
