/*
 * Carries CAN traffic through a VKX serial thread while requesters keep talking to what looks like
 * a CAN thread. SendMessage packs a CAN message into the payload of an 'A' message and hands that
 * to the VKX thread. Execute, running in this object's own thread, takes messages from the VKX
 * queue, unwraps them and puts the resulting CAN replies into the CAN queue. Both queues are
 * emptied by a send, so the replies to one request must be collected before the next is sent.
 */
#include "UnitCanOverVkx.h"

#include <algorithm>
#include <chrono>
#include <thread>

std::atomic<bool> CanNoReplyExpected{false};

namespace {
void PutLE32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
} // namespace

uint8_t CanReplyFrameCount(const TCanMessage &M)
{
    const uint8_t *d = M.DataBytes();
    const int n = M.DataCount();
    switch (M.ReceiverKind) {
    case CanReceiverSensor: {
        int count = 1;
        // The data count is tested before a length byte is read, so a short request of type 106 or
        // 108 keeps the count of 1. Both divisions round up: a length of 20 gives (20 + 6) / 7 = 3
        // frames for type 106 and (20 + 5) / 6 = 4 frames for type 108.
        if (M.Type == 34)
            count = 6;
        else if (M.Type == 106 && n >= 4)
            count = ((d[2] | d[3] << 8) + 6) / 7;
        else if (M.Type == 108 && n >= 5 && d[0] == 0)
            count = ((d[3] | d[4] << 8) + 5) / 6;
        // The count travels in one byte.
        return static_cast<uint8_t>(std::min(count, 255));
    }
    case CanReceiverAllSensors:
    case CanReceiverAllDevices:
        return 8;
    default:
        return 1;
    }
}

std::string WrapCanMessage(const TCanMessage &M)
{
    const TCanFrameRecord r = M.FrameRecord();
    // Checked before the marker is touched, so a refused message leaves CanNoReplyExpected set for
    // the next wrap.
    if (r.DataLength < 0 || r.DataLength > 8)
        throw EProtocolLayerException("CAN messages may not exceed 8 bytes of data");
    std::string p;
    PutLE32(p, M.Identifier());
    p += static_cast<char>(r.DataLength);
    p.append(reinterpret_cast<const char *>(r.Data), static_cast<size_t>(r.DataLength));
    const bool toAnalyzer = M.ReceiverKind == CanReceiverAnalyzer || M.ReceiverKind == CanReceiverAllAnalyzers;
    // Read and cleared in one step, and outside the condition below, so that a message to an
    // analyzer uses the marker up as well.
    const bool noReply = CanNoReplyExpected.exchange(false);
    if (!toAnalyzer && !noReply) {
        // The expectation adds ten bytes: with eight data bytes the payload grows from 13 to 23.
        p += static_cast<char>(255);
        PutLE32(p, 0);
        PutLE32(p, 0);
        p += static_cast<char>(CanReplyFrameCount(M));
    }
    return p;
}

std::vector<std::unique_ptr<TCanMessage>> UnwrapVkxMessage(const TKeloMessage &K, uint8_t ValueLayout)
{
    std::vector<std::unique_ptr<TCanMessage>> out;
    const uint8_t *p = K.Data();
    const int len = K.Length;
    if (K.Type == 'A' && (K.Version == 0x50 || K.Version == 0x51)) {
        if (len < 5)
            return out;
        const int n = p[4];
        // The count comes out of the message itself: it must fit a CAN frame and the bytes really
        // received. Otherwise the result is an empty list, not an exception.
        if (n > 8 || len < 5 + n)
            return out;
        const uint32_t id = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        auto m = std::make_unique<TCanReply>();
        m->Length = n;
        std::copy(p + 5, p + 5 + n, m->Data());
        // The identifier holds 7 bits of type, 3 of receiver kind and 19 of address: 0x2480005
        // gives type 9, kind 1 and address 5.
        m->Type = static_cast<uint8_t>((id >> 22) & 0x7F);
        m->ReceiverKind = CanReceiverKind(static_cast<uint8_t>((id >> 19) & 0x07));
        m->Address = id & 0x7FFFF;
        m->Extended = K.Version == 0x50;
        out.push_back(ClassifyCanReply(std::move(m)));
        return out;
    }
    if (K.Type == 'Y' && K.Version == 0x10 && len >= 2) {
        // After two leading bytes the values come in groups of three bytes, the third of which is
        // skipped: offsets 2 and 3 are used, 4 is not, 5 and 6 are. A length of 17 gives 15 * 2 /
        // 3 = 10 values, enough for two blocks unless ValueLayout is 9.
        const int values = ((len - 2) * 2) / 3;
        int source = 2, position = 2, k = 0;
        uint32_t block = 1;
        uint8_t bytes[7] = {};
        for (int i = 1; i <= values && source < len; ++i) {
            if (ValueLayout != 9 || k % 2 == 0)
                bytes[position++] = p[source];
            ++k;
            ++source;
            if (i % 2 == 0)
                ++source;
            if (position == 7) {
                bytes[0] = 17;
                bytes[1] = p[1];
                auto m = std::make_unique<TCanReply>();
                m->Length = 7;
                std::copy(bytes, bytes + 7, m->Data());
                m->Type = 9;
                m->ReceiverKind = CanReceiverAnalyzer;
                m->Address = block;
                m->Extended = true;
                out.push_back(ClassifyCanReply(std::move(m)));
                ++block;
                position = 2;
                k = 0;
            }
        }
        // A last, partly filled block is dropped.
    }
    return out;
}

TCanOverVkxCommunicationThread::TCanOverVkxCommunicationThread(TRS232CommunicationThread *VkxThread,
                                                               const std::vector<TProtocolClass> &Protocols)
    : TCanCommunicationThread(Protocols, false), FVkx(VkxThread)
{
    if (FVkx == nullptr)
        throw ECommunicationThreadException("No VKX communication thread for CAN over VKX");
    FVkx->MessageThreadFor(&KeloUniversalProtocol);
    // Started last, because Execute uses FVkx as soon as it runs.
    Start();
}

TCanOverVkxCommunicationThread::~TCanOverVkxCommunicationThread()
{
    // The thread must have ended before the message threads are stopped, since Execute puts
    // replies into the CAN one. The wait also covers the shutdown of the VKX thread, which Execute
    // performs on its way out.
    TerminateAndWake();
    WaitFor();
    StopMessageThreads();
}

void TCanOverVkxCommunicationThread::TerminateAndWake() { PostTerminate(); }

void TCanOverVkxCommunicationThread::Write(const uint8_t *, int32_t)
{
    throw std::runtime_error("Write() may not be called directly in CanOverVkxCommunicationThread");
}

void TCanOverVkxCommunicationThread::Read(TProtocolClass, uint8_t *, int32_t &)
{
    throw std::runtime_error("Read() may not be called directly in CanOverVkxCommunicationThread");
}

void TCanOverVkxCommunicationThread::Putback(TProtocolClass, const uint8_t *, int32_t)
{
    throw std::runtime_error("Putback() may not be called directly in CanOverVkxCommunicationThread");
}

int32_t TCanOverVkxCommunicationThread::ReadImmediately(uint8_t *, int32_t)
{
    throw std::runtime_error("ReadImmediately() may not be called directly in CanOverVkxCommunicationThread");
}

void TCanOverVkxCommunicationThread::SendMessage(TProtocolClass Protocol, TMessage *Message, bool FreeAfter)
{
    auto *can = dynamic_cast<TCanMessage *>(Message);
    if (can == nullptr)
        throw EProtocolLayerException("Invalid message type");
    TMessageThread *own = MessageThreadFor(Protocol);
    // Wrapped before the queues are cleared, so a message that is too long is refused with earlier
    // replies still queued. A throw in this method leaves Message undeleted, whatever FreeAfter
    // says.
    const std::string payload = WrapCanMessage(*can);
    auto vkx = std::make_unique<TKeloMessage>(254, 255, 'A', can->Extended ? 0x50 : 0x51,
                                              reinterpret_cast<const uint8_t *>(payload.data()),
                                              static_cast<int32_t>(payload.size()));
    FVkx->MessageThreadFor(&KeloUniversalProtocol)->Queue()->Clear();
    own->Queue()->Clear();
    // The unique_ptr is released only after SendMessage has returned, so a throw from that call
    // still frees the wrapped message here.
    FVkx->SendMessage(&KeloUniversalProtocol, vkx.get(), true);
    vkx.release();
    if (FreeAfter)
        delete Message;
}

void TCanOverVkxCommunicationThread::Execute()
{
    while (!FTerminated && !FVkx->Running())
        Sleep(50);
    TMessageThread *vkx = FVkx->MessageThreadFor(&KeloUniversalProtocol);
    TMessageThread *can = MessageThreadFor(&CanProtocol);
    while (!FTerminated) {
        try {
            // While paused, messages are left in the VKX queue; sending is not affected.
            if (Paused) {
                Sleep(PassMs);
                continue;
            }
            std::unique_ptr<TMessage> m = vkx->GetMessage(PassMs);
            auto *k = dynamic_cast<TKeloMessage *>(m.get());
            if (k == nullptr)
                continue;
            for (auto &reply : UnwrapVkxMessage(*k, ValueLayout))
                can->Queue()->Put(std::move(reply));
        } catch (...) {
            // A time-out or a garbled message only ends this pass.
        }
    }
    // The VKX thread is ended here although the caller owns it, so that object must stay alive
    // until this thread has finished.
    FVkx->Active = false;
    FVkx->TerminateAndWake();
    FVkx->WaitFor();
}
