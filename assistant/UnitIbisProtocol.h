#pragma once
// The IBIS protocol (VDV 300 telegrams) as a seven-layer stack of the CAN tool framework,
// bound to a communication thread: the switch command that moves an analyzer's port from
// IBIS to VKX, and the reply classes into which received telegrams are sorted.
//
//   'b' [type letter] data... CR check      check = 0x7F ^ (XOR of every character before
//                                            it, CR included, each with bit 7 cleared)

#include "UnitProtocolStack.h"

#include <memory>
#include <string>

class TIbisMessage : public TMessage {
public:
    static constexpr int32_t BlockSize = 50;

    TIbisMessage() = default;
    // A message with these data and that type letter (0: none). Length above 49 raises.
    TIbisMessage(char TypeLetter, int32_t Length, const uint8_t *Data);
    // An addressed command: the address character ('0' + address) followed by the data.
    // An address outside 1..64 and not 79 raises EProtocolLayerException "Invalid IBIS address".
    static std::unique_ptr<TIbisMessage> CreateAddressed(char TypeLetter, int32_t Length, const uint8_t *Data,
                                                         int Address);
    virtual std::string Describe() const;
    virtual std::string ClassName() const { return "TIbisMessage"; }

    char TypeLetter = 0;
    uint8_t AddressedBlock[BlockSize] = {};

protected:
    void InitAddressed(char TypeLetter, int32_t Length, const uint8_t *Data, int Address);
    std::string DataText() const;
};

class TIbisReply : public TIbisMessage {
public:
    TIbisReply() = default;
    // A reply with the message's data, length, type letter and addressed block.
    explicit TIbisReply(const TIbisMessage &Message);
    std::string ClassName() const override { return "TIbisReply"; }
};

#define Q60_IBIS_REPLY(Name)                                                                                   \
    class Name : public TIbisReply {                                                                           \
    public:                                                                                                    \
        explicit Name(const TIbisMessage &Message) : TIbisReply(Message) {}                                    \
        std::string ClassName() const override { return #Name; }

Q60_IBIS_REPLY(TIbisFullDuplexStatusReply)
    int Status() const;
    std::string Describe() const override;
};
Q60_IBIS_REPLY(TIbisHalfDuplexStatusReply)
    int Status() const;
    std::string Describe() const override;
};
Q60_IBIS_REPLY(TIbisCountReply)
    int Boarding() const;
    int Alighting() const;
    std::string Describe() const override;
};
Q60_IBIS_REPLY(TIbisDoorStatusReply)
    std::string DoorText() const;
    std::string Describe() const override;
};
Q60_IBIS_REPLY(TIbisSoftwareVersionReply)
    std::string Describe() const override;
};
Q60_IBIS_REPLY(TIbisParameterizerReply)
    std::string Describe() const override;
};
Q60_IBIS_REPLY(TIbisAcknowledgementReply)
};
Q60_IBIS_REPLY(TIbisDoorCloseNotification)
};
Q60_IBIS_REPLY(TIbisGetRtcReply)
};
#undef Q60_IBIS_REPLY

// Status 0..5 of a status character and its text.
int IbisStatusOf(uint8_t Character);
std::string IbisStatusText(int Status);
// The check character of a telegram (everything before it, CR included).
uint8_t IbisCheckCharacter(const uint8_t *Telegram, int32_t Length);

// The switch command: "b!", the address character, "KELO".
class TIbisQ60IbisProtocolCommand : public TIbisMessage {
public:
    explicit TIbisQ60IbisProtocolCommand(int Address);
    std::string ClassName() const override { return "TIbisQ60IbisProtocolCommand"; }
};

class TIbisProtocol : public TProtocol {
public:
    std::string GetName() const override { return "IBIS protocol"; }
    std::unique_ptr<TProtocolStack> CreateStack(TCommunicationThread *Thread) const override;
};
extern const TIbisProtocol IbisProtocol;

class TIbisLayer : public TProtocolLayer {
protected:
    static TIbisMessage *Ibis(TMessage *Message);
};
class TIbisApplicationLayer : public TIbisLayer {
public:
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
};
class TIbisSessionLayer : public TProtocolLayer {};
class TIbisPresentationLayer : public TProtocolLayer {};
class TIbisTransportLayer : public TProtocolLayer {};
class TIbisNetworkLayer : public TProtocolLayer {};
class TIbisDataLinkLayer : public TIbisLayer {
public:
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    // Reads one telegram with a right check character and hands it up; 0 when the thread
    // is terminating. Telegrams with a wrong check are dropped (their characters after the
    // 'b' are scanned again).
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
};
class TIbisPhysicalLayer : public TProtocolLayer {
public:
    explicit TIbisPhysicalLayer(TCommunicationThread *Thread) : FThread(Thread) {}
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
    void Putback(const uint8_t *Data, int32_t Length);
    TCommunicationThread *Thread() const { return FThread; }

private:
    TCommunicationThread *FThread;
};

class TIbisProtocolStack : public TOSIProtocolStack {
public:
    static constexpr int32_t BufferSize = 50;
    explicit TIbisProtocolStack(TCommunicationThread *Thread);
    bool HasData() override;
    // One telegram, sorted into its reply class; none when the receive was abandoned.
    std::unique_ptr<TMessage> ReceiveMessage() override;
    void SendMessage(TIbisMessage *Message, bool FreeAfter) { Send(Message, Message->Data(), FreeAfter, Message->Length); }
};

// Sorts a received message by type letter and length into its reply class.
std::unique_ptr<TIbisMessage> ClassifyIbisMessage(std::unique_ptr<TIbisMessage> Message);
