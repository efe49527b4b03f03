/*
 * Moves byte blocks down a chain of protocol layers for sending and up it for receiving. A stack
 * collects layers with index 0 nearest the application; Initialize then links them, after which
 * none can be added and before which Send and Receive throw. A send enters at layer 0, and each
 * base layer copies the block into its own buffer and hands that copy to its lower neighbour. A
 * receive enters just above the last layer and base layers pass the caller's buffer upward. The
 * chain ends only where the last layer overrides Send and the first overrides Receive.
 */
#include "UnitProtocolStack.h"

#include <algorithm>
#include <cstring>

TMessage::TMessage(const uint8_t *Data, int32_t Length)
{
    if (Length < 0 || Length > MaxLength)
        throw EProtocolLayerException("Invalid message length " + std::to_string(Length));
    this->Length = Length;
    SetData(Data);
}

void TMessage::SetData(const uint8_t *Data)
{
    if (Data == nullptr || Length <= 0)
        return;
    // Length is a public field and may have been changed since the constructor checked it, so the
    // copy is capped at the size of the block.
    std::memcpy(FData, Data, static_cast<size_t>(std::min(Length, MaxLength)));
}

void TProtocolLayer::Link(TProtocolLayer *Lower, TProtocolLayer *Upper, int32_t BufferSize, TProtocolLayer *Last)
{
    FLower = Lower;
    FUpper = Upper;
    FLast = Last;
    FBufferSize = std::max<int32_t>(BufferSize, 0);
    FBuffer.assign(static_cast<size_t>(FBufferSize), 0);
    FMaxSent = 0;
    FLinked = true;
}

void TProtocolLayer::ClearBuffer()
{
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    FMaxSent = 0;
}

void TProtocolLayer::StoreInBuffer(const uint8_t *Data, int32_t Length)
{
    if (Length < 0 || Length > FBufferSize)
        throw EProtocolLayerException("Data length " + std::to_string(Length) + " exceeds the layer buffer of " +
                                      std::to_string(FBufferSize) + " bytes");
    // A derived layer may build its block directly in SendBuffer; that block is already in place,
    // and memmove copes with one that starts further inside the same buffer.
    if (Length > 0 && Data != nullptr && Data != FBuffer.data())
        std::memmove(FBuffer.data(), Data, static_cast<size_t>(Length));
    FMaxSent = std::max(FMaxSent, Length);
}

int32_t TProtocolLayer::Send(TMessage *Message, const uint8_t *Data, int32_t Length)
{
    if (FLower == nullptr)
        throw EProtocolLayerException("Send method of last layer has not been overridden");
    StoreInBuffer(Data, Length);
    return FLower->Send(Message, FBuffer.data(), Length);
}

int32_t TProtocolLayer::Receive(TMessage *Message, uint8_t *Data, int32_t Length)
{
    if (FUpper == nullptr)
        throw EProtocolLayerException("Receive method of first layer has not been overridden");
    return FUpper->Receive(Message, Data, Length);
}

TProtocolStack::TProtocolStack(TCommunicationThread *Owner) : FOwner(Owner) {}

TProtocolStack::~TProtocolStack() = default;

bool TProtocolStack::HasData() { return false; }

void TProtocolStack::AddLayer(TProtocolLayer *Layer) { InsertLayer(LayerCount(), Layer); }

void TProtocolStack::InsertLayer(int Index, TProtocolLayer *Layer)
{
    // Ownership is taken before the checks, so a rejected layer is deleted when the exception
    // leaves; the caller must not use or free it afterwards.
    std::unique_ptr<TProtocolLayer> owned(Layer);
    if (FInitialized)
        throw EProtocolStackException("Protocol stack already initialized");
    if (Layer == nullptr)
        throw EProtocolStackException("Invalid layer object (nil)");
    // An index equal to the layer count is valid and appends, which is how AddLayer uses it.
    if (Index < 0 || Index > LayerCount())
        throw EProtocolStackException("Invalid layer index " + std::to_string(Index));
    FLayers.insert(FLayers.begin() + Index, std::move(owned));
}

TProtocolLayer *TProtocolStack::GetLayer(int Index) const
{
    if (Index < 0 || Index >= LayerCount())
        throw EProtocolStackException("Invalid layer index " + std::to_string(Index));
    return FLayers[static_cast<size_t>(Index)].get();
}

void TProtocolStack::Initialize(int32_t BufferSize)
{
    if (FLayers.size() < 2)
        throw EProtocolStackException("You must provide at least two layers");
    TProtocolLayer *last = FLayers.back().get();
    for (size_t i = 0; i < FLayers.size(); ++i) {
        // A higher index lies nearer the port: with seven layers, layer 0 gets no upper and layer
        // 1 as lower, while layer 6 gets layer 5 as upper and no lower.
        TProtocolLayer *lower = i + 1 < FLayers.size() ? FLayers[i + 1].get() : nullptr;
        TProtocolLayer *upper = i > 0 ? FLayers[i - 1].get() : nullptr;
        FLayers[i]->Link(lower, upper, BufferSize, last);
    }
    FInitialized = true;
}

void TProtocolStack::CheckInitialized() const
{
    if (!FInitialized)
        throw EProtocolStackException("Protocol stack not yet initialized");
}

void TProtocolStack::Send(TMessage *Message, const uint8_t *Data, bool FreeAfter, int32_t Length)
{
    CheckInitialized();
    // Clearing first makes MaxSentSize describe this send alone and leaves no bytes of an earlier
    // message behind a shorter one.
    for (auto &layer : FLayers)
        layer->ClearBuffer();
    FLayers.front()->Send(Message, Data, Length);
    if (FreeAfter)
        delete Message;
}

int32_t TProtocolStack::Receive(TMessage *Message, uint8_t *Data, int32_t Length)
{
    CheckInitialized();
    // With seven layers this is index 5. The last layer is not called from here; the layer above
    // it can reach it through LowerLayer. Initialize's minimum of two layers keeps the index from
    // going below 0.
    return FLayers[FLayers.size() - 2]->Receive(Message, Data, Length);
}

std::unique_ptr<TMessage> TProtocolStack::ReceiveMessage() { return nullptr; }

TOSIProtocolStack::TOSIProtocolStack(TCommunicationThread *Owner, TProtocolLayer *Application, TProtocolLayer *Session,
                                     TProtocolLayer *Presentation, TProtocolLayer *Transport, TProtocolLayer *Network,
                                     TProtocolLayer *DataLink, TProtocolLayer *Physical)
    : TProtocolStack(Owner)
{
    TProtocolLayer *layers[] = {Application, Session, Presentation, Transport, Network, DataLink, Physical};
    // Every layer given is owned from here on, also when a later one is missing.
    std::vector<std::unique_ptr<TProtocolLayer>> owned;
    for (TProtocolLayer *l : layers)
        owned.emplace_back(l);
    // AddLayer throws on a missing layer; those not yet handed over are then freed by the local
    // list, and those already added by the base class.
    for (auto &l : owned)
        AddLayer(l.release());
}

std::string TProtocol::GetName() const { return "Protocol"; }

std::unique_ptr<TProtocolStack> TProtocol::CreateStack(TCommunicationThread *) const { return nullptr; }
