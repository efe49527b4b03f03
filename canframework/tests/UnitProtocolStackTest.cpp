/*
 * The tests drive a protocol stack through small hand-made layers that stand for the application,
 * the middle and the port. Layer 0 is the application end and the last one the port end: a send
 * goes down from 0 and each HeaderLayer adds a byte, while a receive starts just above the port
 * and climbs. Received bytes are not handed up as arguments; the layers pull them from
 * LastLayer(), so the order of the climb decides who gets which byte. Layers are added first, then
 * Initialize links them, and only then do Send and Receive work. The stack owns its layers, so the
 * tests do not delete them.
 */
#include "UnitProtocolStack.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A port-side layer that records what reaches it and serves received bytes from a string.
class RecordingLastLayer : public TProtocolLayer {
public:
    std::string Sent;
    std::string Incoming;
    bool Fail = false;
    int32_t Send(TMessage *, const uint8_t *Data, int32_t Length) override
    {
        // The throw comes before Sent is touched, so a failed send leaves the previous frame in
        // place.
        if (Fail)
            throw EProtocolLayerException("line down");
        Sent.assign(reinterpret_cast<const char *>(Data), static_cast<size_t>(Length));
        return Length;
    }
    int32_t Receive(TMessage *, uint8_t *Data, int32_t Length) override
    {
        // Gives what is there, up to Length; with nothing left the result is 0 and no error.
        int32_t n = std::min<int32_t>(Length, static_cast<int32_t>(Incoming.size()));
        std::copy(Incoming.begin(), Incoming.begin() + n, Data);
        // Served bytes are removed, so the next layer in the climb goes on where this one stopped.
        Incoming.erase(0, static_cast<size_t>(n));
        return n;
    }
};

// A middle layer that puts a header byte in front of what it sends and reads one back.
class HeaderLayer : public TProtocolLayer {
public:
    explicit HeaderLayer(uint8_t h) : header(h) {}
    uint8_t header;
    uint8_t received = 0;
    int32_t Send(TMessage *Message, const uint8_t *Data, int32_t Length) override
    {
        uint8_t *buf = SendBuffer();
        // The header takes one byte of the buffer, so a Length equal to BufferSize() is already
        // too long. The test must come before the copy.
        if (Length + 1 > BufferSize())
            throw EProtocolLayerException("too long");
        std::copy(Data, Data + Length, buf + 1);
        buf[0] = header;
        // The length grows by one at each header layer: a payload of 2 leaves the first as 3 and
        // the second as 4.
        return LowerLayer()->Send(Message, buf, Length + 1);
    }
    int32_t Receive(TMessage *Message, uint8_t *Data, int32_t Length) override
    {
        // The header goes into received and not into Data, which stays free for the layers above.
        LastLayer()->Receive(Message, &received, 1);
        // The count covers this layer's header and all that was read above it; without an upper
        // layer it is 1.
        return 1 + (UpperLayer() ? UpperLayer()->Receive(Message, Data, Length) : 0);
    }
};

// The application side fills the message from the rest of the frame.
class AppLayer : public TProtocolLayer {
public:
    int32_t Receive(TMessage *Message, uint8_t *, int32_t) override
    {
        // The buffer and length passed in are ignored: up to 4 bytes go straight into the
        // message's own block, and Length becomes the number that really came.
        Message->Length = LastLayer()->Receive(Message, Message->Data(), 4);
        return Message->Length;
    }
};

// Counts its instances so that ownership faults show.
struct CountedMessage : TMessage {
    static inline int alive = 0;
    CountedMessage(const uint8_t *d, int32_t n) : TMessage(d, n) { ++alive; }
    // The base destructor is virtual, so deleting through a TMessage pointer is counted too.
    ~CountedMessage() override { --alive; }
};

std::string Str(const uint8_t *d, int32_t n) { return std::string(reinterpret_cast<const char *>(d), size_t(n)); }

} // namespace

TEST(ProtocolStackTest, MessageCopiesItsBytesAndRefusesLengthsBeyondItsBlock)
{
    const uint8_t bytes[] = {1, 2, 3};
    TMessage m(bytes, 3);
    EXPECT_EQ(m.Length, 3);
    EXPECT_EQ(Str(m.Data(), 3), Str(bytes, 3));
    // A null source is allowed: the message has the asked length and its first byte reads 0.
    TMessage empty(nullptr, 5);
    EXPECT_EQ(empty.Length, 5);
    EXPECT_EQ(empty.Data()[0], 0);
    // 1024 is the largest length accepted, as the last case of this test shows, so 1025 is the
    // first one refused.
    EXPECT_THROW(TMessage(bytes, 1025), EProtocolLayerException);
    EXPECT_THROW(TMessage(bytes, -1), EProtocolLayerException);
    TMessage full(nullptr, 1024);
    EXPECT_EQ(full.Length, 1024);
}

TEST(ProtocolStackTest, SendAndReceivePassEveryLayerInOrder)
{
    TProtocolStack stack(nullptr);
    auto *app = new AppLayer;
    auto *h1 = new HeaderLayer(0xA1);
    auto *h2 = new HeaderLayer(0xB2);
    auto *last = new RecordingLastLayer;
    stack.AddLayer(h1);
    stack.AddLayer(h2);
    stack.AddLayer(last);
    // Inserting at 0 pushes the three others down, giving app, h1, h2, last.
    stack.InsertLayer(0, app);
    ASSERT_EQ(stack.LayerCount(), 4);
    EXPECT_EQ(stack.GetLayer(0), app);
    EXPECT_EQ(stack.GetLayer(3), last);
    stack.Initialize(16);
    EXPECT_TRUE(app->Linked());
    EXPECT_EQ(h1->UpperLayer(), app);
    EXPECT_EQ(h1->LowerLayer(), h2);
    EXPECT_EQ(last->LowerLayer(), nullptr);
    EXPECT_EQ(app->UpperLayer(), nullptr);
    EXPECT_EQ(h1->LastLayer(), last);

    const uint8_t payload[] = {'x', 'y'};
    TMessage m(payload, 2);
    stack.Send(&m, m.Data(), false, m.Length);
    // The lower layer wraps what the upper one built, so its header comes first.
    EXPECT_EQ(last->Sent, std::string("\xB2\xA1xy"));
    // The pass-through application layer kept a copy in its own buffer.
    EXPECT_EQ(app->MaxSentSize(), 2);
    EXPECT_EQ(Str(app->SendBuffer(), 2), "xy");

    // Receiving starts above the port layer and climbs: the lowest header is read first.
    last->Incoming = std::string("\x11\x22") + "data";
    TMessage r;
    // The result of 6 counts both headers, while r.Length is 4, the payload alone.
    EXPECT_EQ(stack.Receive(&r, r.Data(), 0), 1 + 1 + 4);
    EXPECT_EQ(h2->received, 0x11);
    EXPECT_EQ(h1->received, 0x22);
    EXPECT_EQ(Str(r.Data(), r.Length), "data");

    // Every send starts from cleared buffers.
    stack.Send(&m, m.Data(), false, 1);
    EXPECT_EQ(app->MaxSentSize(), 1);
    // The first send left 'y' at this place; it would still be there if the buffer were not
    // cleared.
    EXPECT_EQ(app->SendBuffer()[1], 0);
}

TEST(ProtocolStackTest, MisuseRaisesItsTexts)
{
    auto message = [](auto &&f) {
        try {
            f();
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
        // Reached when f does not throw; the text matches no expected one, so the comparison
        // fails.
        return std::string("no exception");
    };
    TProtocolStack one(nullptr);
    one.AddLayer(new TProtocolLayer);
    EXPECT_EQ(message([&] { one.Initialize(8); }), "You must provide at least two layers");
    EXPECT_THROW(one.Initialize(8), EProtocolStackException);

    TProtocolStack two(nullptr);
    EXPECT_EQ(message([&] { two.AddLayer(nullptr); }), "Invalid layer object (nil)");
    two.AddLayer(new TProtocolLayer);
    two.AddLayer(new TProtocolLayer);
    TMessage m(nullptr, 1);
    EXPECT_EQ(message([&] { two.Send(&m, m.Data(), false, 1); }), "Protocol stack not yet initialized");
    EXPECT_EQ(message([&] { two.Receive(&m, m.Data(), 1); }), "Protocol stack not yet initialized");
    two.Initialize(8);
    EXPECT_EQ(message([&] { two.AddLayer(new TProtocolLayer); }), "Protocol stack already initialized");
    EXPECT_EQ(message([&] { two.InsertLayer(0, new TProtocolLayer); }), "Protocol stack already initialized");
    // Neither the null layer nor the two late ones were counted.
    EXPECT_EQ(two.LayerCount(), 2);
    EXPECT_EQ(message([&] { two.Send(&m, m.Data(), false, 1); }), "Send method of last layer has not been overridden");
    EXPECT_EQ(message([&] { two.Receive(&m, m.Data(), 1); }),
              "Receive method of first layer has not been overridden");
    EXPECT_THROW(two.Send(&m, m.Data(), false, 1), EProtocolLayerException);
    // A block larger than the layers' buffers is refused, not written past them.
    EXPECT_THROW(two.Send(&m, m.Data(), false, 9), EProtocolLayerException);
}

TEST(ProtocolStackTest, FreeAfterFreesOnlyASentMessage)
{
    TProtocolStack stack(nullptr);
    auto *last = new RecordingLastLayer;
    stack.AddLayer(new TProtocolLayer);
    stack.AddLayer(last);
    stack.Initialize(8);
    const uint8_t b[] = {7};
    CountedMessage::alive = 0;
    auto *sent = new CountedMessage(b, 1);
    // From here on sent points to freed memory and must not be used; the arguments are read before
    // the call.
    stack.Send(sent, sent->Data(), true, sent->Length);
    EXPECT_EQ(CountedMessage::alive, 0);
    EXPECT_EQ(last->Sent, "\x07");

    last->Fail = true;
    auto *kept = new CountedMessage(b, 1);
    // When the send throws, the message still belongs to the caller, who has to delete it below.
    EXPECT_THROW(stack.Send(kept, kept->Data(), true, kept->Length), EProtocolLayerException);
    EXPECT_EQ(CountedMessage::alive, 1);
    delete kept;
}

TEST(ProtocolStackTest, SevenLayerStackKeepsTheOrderAndOwnsItsLayers)
{
    TProtocolLayer *l[7];
    for (auto &p : l)
        p = new TProtocolLayer;
    TOSIProtocolStack osi(nullptr, l[0], l[1], l[2], l[3], l[4], l[5], l[6]);
    ASSERT_EQ(osi.LayerCount(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(osi.GetLayer(i), l[i]);
    // A missing layer is refused; the ones given are freed (the leak checker shows it).
    EXPECT_THROW(TOSIProtocolStack(nullptr, new TProtocolLayer, nullptr, new TProtocolLayer, new TProtocolLayer,
                                   new TProtocolLayer, new TProtocolLayer, new TProtocolLayer),
                 EProtocolStackException);
}

TEST(ProtocolStackTest, BaseProtocolHasANameAndNoStack)
{
    TProtocol p;
    EXPECT_EQ(p.GetName(), "Protocol");
    EXPECT_EQ(p.CreateStack(nullptr), nullptr);
    TProtocolStack s(nullptr);
    EXPECT_FALSE(s.HasData());
    // Asking an uninitialized stack for a message gives null, whereas Receive on one throws.
    EXPECT_EQ(s.ReceiveMessage(), nullptr);
}
