#pragma once
// The seven-layer stack of the universal serial protocol VKX as the CAN tools use it:
// a TKeloMessage becomes a datagram written to a communication thread, and datagrams
// read from the thread's VKX buffer become messages of the VKX message classes.
//
//   "KELO" dst src L type version payload(L-2) check      check = 0xFF ^ every byte before it

#include "UnitKeloMessages.h"
#include "UnitProtocolStack.h"

class TKeloUniversalProtocol : public TProtocol {
public:
    std::string GetName() const override { return "Universal KELO protocol"; }
    std::unique_ptr<TProtocolStack> CreateStack(TCommunicationThread *Thread) const override;
};
// The key under which communication threads bind the VKX stack.
extern const TKeloUniversalProtocol KeloUniversalProtocol;

// Layers accept only messages of the TKeloMessage family ("Invalid message type").
class TKeloLayer : public TProtocolLayer {
protected:
    static TKeloMessage *Kelo(TMessage *Message);
};

class TKeloApplicationLayer : public TKeloLayer {
public:
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
};
class TKeloSessionLayer : public TKeloLayer {
public:
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
};
class TKeloPresentationLayer : public TKeloSessionLayer {};
class TKeloTransportLayer : public TKeloLayer {
public:
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
};
class TKeloNetworkLayer : public TKeloLayer {
public:
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
};
class TKeloDataLinkLayer : public TKeloLayer {
public:
    explicit TKeloDataLinkLayer(TCommunicationThread *Thread) : FThread(Thread) {}
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    // Reads one whole datagram into the message; 0 when the receive was abandoned
    // because the thread is terminating. A bad datagram raises (it is dropped).
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;

private:
    TCommunicationThread *FThread;
};
class TKeloPhysicalLayer : public TKeloLayer {
public:
    explicit TKeloPhysicalLayer(TCommunicationThread *Thread) : FThread(Thread) {}
    // Writes the datagram through the thread.
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override;
    // Reads up to Length bytes from the thread's VKX buffer, waiting as the buffer does;
    // the number that arrived.
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override;
    // After a complete datagram: a serial thread drops RTS.
    void ReleaseLine();
    TCommunicationThread *Thread() const { return FThread; }

private:
    TCommunicationThread *FThread;
};

class TKeloProtocolStack : public TOSIProtocolStack {
public:
    static constexpr int32_t BufferSize = 300;
    explicit TKeloProtocolStack(TCommunicationThread *Thread);
    bool HasData() override;
    // One datagram, classified; none when the receive was abandoned.
    std::unique_ptr<TMessage> ReceiveMessage() override;
    // Sends the message's payload through the layers.
    void SendMessage(TKeloMessage *Message, bool FreeAfter) { Send(Message, Message->Data(), FreeAfter, Message->Length); }
};

// The whole datagram of a message, as the stack writes it (for tools and tests).
std::string EncodeKeloDatagram(const TKeloMessage &Message);
