#pragma once
// The layered protocol framework of the CAN tools: a message carrying a byte block,
// layers with their own send buffer and links to their neighbours, a stack owning its
// layers, and the protocol descriptor under which a communication thread binds a stack.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TCommunicationThread;

class EProtocolStackException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EProtocolLayerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TMessage {
public:
    static constexpr int32_t MaxLength = 1024;

    // Copies Length bytes from Data when Data is given and Length is not 0. A length
    // outside 0..1024 raises EProtocolLayerException: the block holds no more.
    explicit TMessage(const uint8_t *Data = nullptr, int32_t Length = 0);
    virtual ~TMessage() = default;

    // Copies Length bytes into the data block (nothing when Data is absent or Length is 0).
    void SetData(const uint8_t *Data);
    uint8_t *Data() { return FData; }
    const uint8_t *Data() const { return FData; }

    int32_t Length = 0;

protected:
    uint8_t FData[MaxLength] = {};
};

class TProtocolLayer {
public:
    TProtocolLayer() = default;
    virtual ~TProtocolLayer() = default;
    TProtocolLayer(const TProtocolLayer &) = delete;
    TProtocolLayer &operator=(const TProtocolLayer &) = delete;

    // Passes the bytes toward the port; the number of bytes passed on.
    virtual int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length);
    // Reads toward the application; the number of bytes this layer and those above consumed.
    virtual int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length);

    void Link(TProtocolLayer *Lower, TProtocolLayer *Upper, int32_t BufferSize, TProtocolLayer *Last);
    void ClearBuffer();

    bool Linked() const { return FLinked; }
    TProtocolLayer *LowerLayer() const { return FLower; }
    TProtocolLayer *UpperLayer() const { return FUpper; }
    TProtocolLayer *LastLayer() const { return FLast; }
    int32_t BufferSize() const { return FBufferSize; }
    // Largest number of bytes sent through this layer since the last clear (diagnosis).
    int32_t MaxSentSize() const { return FMaxSent; }
    uint8_t *SendBuffer() { return FBuffer.data(); }

protected:
    // Copies Length bytes into the send buffer; a block larger than the buffer raises
    // EProtocolLayerException instead of writing past it.
    void StoreInBuffer(const uint8_t *Data, int32_t Length);

private:
    bool FLinked = false;
    TProtocolLayer *FLower = nullptr;
    TProtocolLayer *FUpper = nullptr;
    TProtocolLayer *FLast = nullptr;
    std::vector<uint8_t> FBuffer;
    int32_t FBufferSize = 0;
    int32_t FMaxSent = 0;
};

class TProtocolStack {
public:
    explicit TProtocolStack(TCommunicationThread *Owner);
    virtual ~TProtocolStack();
    TProtocolStack(const TProtocolStack &) = delete;
    TProtocolStack &operator=(const TProtocolStack &) = delete;

    virtual bool HasData();
    // Sends through layer 0; frees the message afterwards when FreeAfter is set and the
    // send succeeded (on an exception the caller keeps it).
    virtual void Send(TMessage *Message, const uint8_t *Data, bool FreeAfter, int32_t Length);
    virtual int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length);
    // The next received message, owned by the caller; none in the base.
    virtual std::unique_ptr<TMessage> ReceiveMessage();

    // The stack takes ownership of the layer.
    void AddLayer(TProtocolLayer *Layer);
    void InsertLayer(int Index, TProtocolLayer *Layer);
    TProtocolLayer *GetLayer(int Index) const;
    int LayerCount() const { return static_cast<int>(FLayers.size()); }

    void Initialize(int32_t BufferSize);
    bool Initialized() const { return FInitialized; }
    TCommunicationThread *Owner() const { return FOwner; }

protected:
    void CheckInitialized() const;

private:
    std::vector<std::unique_ptr<TProtocolLayer>> FLayers;
    bool FInitialized = false;
    TCommunicationThread *FOwner;
};

// Layers in the order application, session, presentation, transport, network, data
// link, physical; the stack owns them.
class TOSIProtocolStack : public TProtocolStack {
public:
    TOSIProtocolStack(TCommunicationThread *Owner, TProtocolLayer *Application, TProtocolLayer *Session,
                      TProtocolLayer *Presentation, TProtocolLayer *Transport, TProtocolLayer *Network,
                      TProtocolLayer *DataLink, TProtocolLayer *Physical);
};

// A protocol is named by its class: each concrete protocol has one constant instance,
// and a communication thread keys its buffers and message threads by that instance.
class TProtocol {
public:
    virtual ~TProtocol() = default;
    virtual std::string GetName() const;
    // A new stack for the thread, owned by the caller; none in the base.
    virtual std::unique_ptr<TProtocolStack> CreateStack(TCommunicationThread *Thread) const;
};

using TProtocolClass = const TProtocol *;
