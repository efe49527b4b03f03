// VkxTest's event-driven VKX client: the "any device" address, the reply events
// and the two waiting exchanges, fed directly or over a pseudo-terminal.
#include "UnitKeloVkxTestCl.h"
#include "UnitNorvSystem.h"

#include "../../../platform/tests/SerialTestSupport.h"
#include "FarVkxDevice.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using Client = vkxtest::TUniversalKeloProtocol;

namespace {

using q60test::B;

// The body starts with the letter and the version byte; addresses, start text and check byte are
// added here, so a test states only what it is about.
std::string Frame(uint8_t dst, uint8_t src, const std::string &body)
{
    return BuildVkxFrame(AddVkxAddressHeader(dst, src, body));
}

// Records which events fired, in order.
struct Events {
    // The handlers keep a pointer to this object, so it must stay in place for as long as the
    // client is fed. The arguments follow the fixed order of the nineteen events, and a nullptr
    // holds the place of one that is not recorded; leaving one out would shift all later handlers.
    explicit Events(Client &c)
    {
        // Each handler holds its own copy of this lambda, because the local one is gone when the
        // constructor returns.
        auto note = [this](const std::string &s) { order.push_back(s); };
        c.SetEventHandlers(
            nullptr, [note](TVKXComPortReceiver *, const TVkxDatagram &) { note("datagram"); }, nullptr,
            [this, note](Client *, const std::string &name, bool, const std::array<uint8_t, 16> &,
                         const std::array<uint8_t, 16> &, uint8_t count, TVkxDeviceNumber) {
                idName = name;
                idCount = count;
                note("id");
            },
            nullptr, nullptr,
            [this, note](Client *, const std::array<uint16_t, 5> &, const std::array<uint16_t, 16> &,
                         uint8_t count) {
                statusCount = count;
                note("status");
            },
            nullptr,
            [this, note](Client *, uint8_t, uint8_t count, const std::array<uint8_t, 16> &,
                         const std::array<uint8_t, 16> &states, const std::array<uint8_t, 16> &fas) {
                doorCount = count;
                doorStates = states;
                doorFAs = fas;
                note("door");
            },
            [this, note](Client *, uint8_t version, uint8_t blocks, bool flag,
                         const vkxtest::TCountingBlocks &b, const std::array<uint8_t, 16> &,
                         const std::array<uint8_t, 16> &, uint8_t entries) {
                countVersion = version;
                countBlocks = blocks;
                countFlag = flag;
                countEntries = entries;
                // The first index is the block and the second the FA entry within it.
                firstRecord = b[0][0];
                note("counting");
            },
            nullptr,
            [this, note](Client *, const vkxtest::TVkxAckFlags &f, uint8_t level) {
                ackP = f.P;
                runLevel = level;
                note("ack");
            },
            [note](Client *, uint8_t, const std::string &) { note("error"); },
            [this, note](Client *, uint8_t letter, uint8_t version, const std::string &) {
                otherLetter = letter;
                otherVersion = version;
                note("other");
            },
            [note](Client *) { note("done"); }, [note](Client *) { note("after"); },
            nullptr, nullptr, nullptr);
    }
    std::vector<std::string> order;
    std::string idName;
    // A byte from a reply can never be -1, so this value still standing means that the event was
    // not raised.
    int idCount = -1, statusCount = -1, doorCount = -1;
    std::array<uint8_t, 16> doorStates{}, doorFAs{};
    int countVersion = -1, countBlocks = -1, countEntries = -1;
    bool countFlag = false;
    TVkxCountingRecord firstRecord;
    bool ackP = false;
    int runLevel = -1;
    int otherLetter = -1, otherVersion = -1;
};

// The name field is exactly 32 bytes, filled up with zeros, and ten fixed bytes follow, 42 in all.
// A shorter payload, such as the two bytes of the bad identification case, is refused with status
// 278.
std::string IdPayload(const std::string &name)
{
    std::string p = name;
    p.resize(32, '\0');
    return p + B({7, 0xD2, 0x04, 0, 0x40, 0, 0, 1, 1, 'H'});
}

} // namespace

TEST(VkxTestClient, AnyDeviceAddressTakesEveryStation)
{
    struct Case {
        int source;
        bool accepted;
    } cases[] = {{7, true}, {200, true}, {253, true}, {1, true}};
    // A new client for each source keeps ReplyReceived from carrying over from the case before.
    for (const Case &k : cases) {
        Client c(nullptr);
        Events ev(c);
        c.SetDeviceAddress(vkxtest::VkxAnyDevice);
        c.ProcessCharacters(Frame(254, static_cast<uint8_t>(k.source), B({'F', 0x10, 1, 2, 3, 4})));
        EXPECT_EQ(c.ReplyReceived, k.accepted) << k.source;
    }
    // 254 is the PC's own address, no station: its frame is never a reply.
    Client c(nullptr);
    c.SetDeviceAddress(vkxtest::VkxAnyDevice);
    // The client is moved to address 1 so that the frame is really addressed to it; its source 254
    // is then the only ground for refusing it.
    c.OwnAddress = 1;
    c.ProcessCharacters(Frame(1, 254, B({'F', 0x10, 1, 2, 3, 4})));
    EXPECT_FALSE(c.ReplyReceived);

    // A definite address still takes only its own device.
    Client d(nullptr);
    d.SetDeviceAddress(7);
    d.ProcessCharacters(Frame(254, 200, B({'F', 0x10, 1, 2, 3, 4})));
    // The foreign frame must also leave the parser usable, since the same client takes the next
    // frame from device 7.
    EXPECT_FALSE(d.ReplyReceived);
    d.ProcessCharacters(Frame(254, 7, B({'F', 0x10, 1, 2, 3, 4})));
    EXPECT_TRUE(d.ReplyReceived);
}

TEST(VkxTestClient, SetDeviceAddressEmptiesTheReceiveBuffer)
{
    Client c(nullptr);
    c.SetDeviceAddress(3);
    std::string f = Frame(254, 3, B({'F', 0x10, 1, 2, 3, 4}));
    // The frame has 14 bytes: four of start text, three of header, six of body and the check byte.
    // Nine bytes end just after the letter and the version, in the middle of the body.
    c.ProcessCharacters(f.substr(0, 9));
    // Setting the same address again counts as well: the buffer is emptied even though the value
    // does not change.
    c.SetDeviceAddress(3);
    EXPECT_TRUE(c.RxBuffer.empty());
    EXPECT_EQ(c.RxState.State, vkxHunt);
    // The last five bytes have no start text before them, so they must not complete the frame that
    // was dropped.
    c.ProcessCharacters(f.substr(9));
    EXPECT_FALSE(c.ReplyReceived);
    c.ProcessCharacters(f);
    EXPECT_TRUE(c.ReplyReceived);
}

TEST(VkxTestClient, EachReplyKindRaisesItsEventThenDoneAndAfter)
{
    // A reply that fails to decode raises no event of its own kind, yet done and after still
    // follow, so a caller that waits for them is not left hanging. An unknown letter gives 258,
    // and a known letter in a version not handled gives 259; both go to the other event. 'E' 1.0
    // with 'P' raises error first and then ack, while 'E' 2.0 counts as other. 'C' 3.2 with zero
    // blocks is well formed and gives -11.
    struct Case {
        const char *name;
        std::string body;
        std::vector<std::string> order;
        int status;
    } cases[] = {
        {"identification", B({'I', 0x11}) + IdPayload("Q60C"), {"datagram", "id", "done", "after"}, -4},
        {"bad identification", B({'I', 0x11, 1, 2}), {"datagram", "done", "after"}, 278},
        {"status", B({'S', 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 0}),
         {"datagram", "status", "done", "after"}, -6},
        {"door list 2.0", B({'D', 0x20, 1, 100, 100, 1, 2, 0, 0, 0}), {"datagram", "door", "done", "after"}, -1},
        {"counting 3.0", B({'C', 0x30, 1, 0, 5, 0, 6, 0}), {"datagram", "counting", "done", "after"}, -2},
        {"counting 3.2 empty", B({'C', 0x32, 0, 0}), {"datagram", "counting", "done", "after"}, -11},
        {"counting 3.2 malformed", B({'C', 0x32, 1, 1, 9}), {"datagram", "done", "after"}, 275},
        {"acknowledgement", B({'E', 0x10, 'P', 0}), {"datagram", "error", "ack", "done", "after"}, 277},
        {"error 1.0 too short", B({'E', 0x10}), {"datagram", "error", "done", "after"}, 276},
        {"error 2.0", B({'E', 0x20, 'P', 0}), {"datagram", "other", "done", "after"}, 259},
        {"unknown letter", B({'Q', 0x10, 1}), {"datagram", "other", "done", "after"}, 258},
        {"embedded CAN", B({'A', 0x50, 1, 2, 3, 4, 0}), {"datagram", "other", "done", "after"}, 258},
        {"counting 4.0", B({'C', 0x40, 1}), {"datagram", "other", "done", "after"}, 259},
    };
    for (const Case &k : cases) {
        // The status code and the recorded order belong to one reply only, so every case starts
        // with a new client.
        Client c(nullptr);
        Events ev(c);
        c.SetDeviceAddress(1);
        c.ProcessCharacters(Frame(254, 1, k.body));
        EXPECT_EQ(ev.order, k.order) << k.name;
        EXPECT_EQ(c.StatusCode, k.status) << k.name;
    }
}

TEST(VkxTestClient, CountingRepliesFillTheBlocks)
{
    Client c(nullptr);
    Events ev(c);
    c.SetDeviceAddress(1);
    // 'C' 3.1: one block with the two leading bytes.
    c.ProcessCharacters(Frame(254, 1, B({'C', 0x31, 1, 2, 4, 0, 10, 0, 20, 0})));
    EXPECT_EQ(ev.countBlocks, 1);
    // The flag tells that the block came with the two leading bytes; the 3.0 reply further down
    // has none and clears it.
    EXPECT_TRUE(ev.countFlag);
    EXPECT_EQ(ev.countEntries, 1);
    // An entry is six bytes: FA 4, status 0, then two counts with the low byte first, so 10, 0 is
    // 10 and 20, 0 is 20.
    EXPECT_EQ(ev.firstRecord.Count1, 10);
    EXPECT_TRUE(c.CountingReceived);

    // 'C' 3.2 with two blocks of one FA: heights 0-100 and 100-250.
    std::string blocks = B({'C', 0x32, 2, 1, 0, 100, 3, 0, 1, 0, 2, 0, 100, 250, 3, 0, 3, 0, 4, 0});
    // After the version come 2 blocks and 1 FA. Each block is then eight bytes: two heights and
    // one six-byte entry for FA 3, with counts 1 and 2 in the first block and 3 and 4 in the
    // second.
    c.ProcessCharacters(Frame(254, 1, blocks));
    EXPECT_EQ(ev.countVersion, 0x32);
    EXPECT_EQ(ev.countBlocks, 2);
    EXPECT_EQ(ev.countEntries, 1);
    EXPECT_TRUE(ev.countFlag);
    EXPECT_EQ(c.CountingBlocks[1][0].Head2, 250);
    EXPECT_EQ(c.CountingBlocks[1][0].Count2, 4);
    EXPECT_EQ(c.ListFirst[0], 3);

    // A single block after it clears the second block.
    c.ProcessCharacters(Frame(254, 1, B({'C', 0x30, 1, 0, 5, 0, 6, 0})));
    EXPECT_EQ(c.CountingBlockCount, 1);
    EXPECT_FALSE(c.CountingFlag);
    // Without the clearing this would still read 4 from the reply before.
    EXPECT_EQ(c.CountingBlocks[1][0].Count2, 0);

    // The block count is there but the FA count is missing, so the reply is refused.
    // CountingReceived was set by the earlier replies on this client, so a refusal has to reset it
    // and not merely leave it alone.
    c.ProcessCharacters(Frame(254, 1, B({'C', 0x32, 1})));
    EXPECT_FALSE(c.CountingReceived);
}

TEST(VkxTestClient, PairedDoorReplyOnlySetsItsFlag)
{
    Client c(nullptr);
    Events ev(c);
    c.SetDeviceAddress(1);
    // Two entries for FA 1: the paired answer to a door-state command.
    c.ProcessCharacters(Frame(254, 1, B({'D', 0x10, 1, 100, 100, 1, 0, 0})));
    EXPECT_TRUE(c.PairedDoorReceived);
    // The count is the number of FAs, not of entries: two entries of three bytes make one pair.
    EXPECT_EQ(c.PairedDoorData.Count, 1);
    // A paired reply must not reach the door event, or it would be shown as an ordinary door list.
    EXPECT_EQ(ev.doorCount, -1);
    EXPECT_EQ(ev.order, (std::vector<std::string>{"datagram", "done", "after"}));

    // An odd number of entries is a door-data list.
    c.PairedDoorReceived = false;
    // Nine bytes are three entries, which cannot be split into two equal halves.
    c.ProcessCharacters(Frame(254, 1, B({'D', 0x10, 1, 100, 100, 2, 0, 0, 3, 100, 100})));
    EXPECT_FALSE(c.PairedDoorReceived);
    EXPECT_EQ(ev.doorCount, 3);
    EXPECT_EQ(ev.doorFAs[2], 3);
    EXPECT_TRUE(c.DoorDataReceived);
}

// ---- the waiting exchanges over a pseudo-terminal ------------------------------

namespace {

// The client talks to the slave side of a pseudo-terminal under the name COM7, and each test plays
// the device with address 5 on the master side.
class VkxTestClientPort : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("UnitKeloVkxTestClTest"); }
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        savedDataFolder = DataFolder;
        // The folder has to point at the temporary table before the port is set and opened,
        // because COM7 is known only there. It is a shared setting, so TearDown puts the old value
        // back.
        DataFolder = table.Folder() + "/";
        ASSERT_TRUE(table.Register("COM7", pty.SlavePath()));
        port.SetPort("COM7");
        TComLineSettings s;
        s.Baud = 38400;
        port.OpenNonBlocking(s);
        client = std::make_unique<Client>(&port);
        client->Start();
        client->SetDeviceAddress(5);
    }
    void TearDown() override
    {
        // The client was built on a pointer to the port, so it goes before the port is closed.
        client.reset();
        port.Close();
        DataFolder = savedDataFolder;
    }
    std::string savedDataFolder;
    PtyPair pty;
    TempPortTable table;
    TNorvComPort port;
    std::unique_ptr<Client> client;
};

std::string StatusReply(int count)
{
    // The first of the five words is 1 and the values count up from 0x30, low byte first, so a
    // test can tell that words and values land in their own places: values[1] is 0x31.
    std::string p = B({'S', 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, count});
    for (int i = 0; i < count; ++i)
        p += B({0x30 + i, 0});
    return Frame(254, 5, p);
}

} // namespace

TEST_F(VkxTestClientPort, StatusWithCountSucceedsOnlyForTheCountAsked)
{
    FarDevice far(pty.Master(), [](const std::string &body) {
        // 'S' 2.0, five zero words, the count, its zero values: answered with one value less.
        if (body.size() < 16 || body[0] != 5 || body[1] != static_cast<char>(254) || body[3] != 'S')
            return std::string();
        // The body holds destination, source and length at 0 to 2, letter and version at 3 and 4,
        // and the five words at 5 to 14, which puts the count at 15.
        int count = static_cast<uint8_t>(body[15]);
        // Only a request for 4 gets a wrong count; the request for 2 is answered as asked.
        return StatusReply(count == 4 ? 3 : count);
    });
    int code = -1;
    uint32_t elapsed = 0;
    std::array<uint16_t, 5> words{};
    std::array<uint16_t, 16> values{};
    EXPECT_TRUE(client->QuerySystemStatusWithCount(2, 2000, code, elapsed, words, values));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(values[1], 0x31);

    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(client->QuerySystemStatusWithCount(4, 2000, code, elapsed, words, values));
    // A reply with the wrong count gives the same code as no reply at all, so the caller cannot
    // tell the two apart by it.
    EXPECT_EQ(code, VkxCodeNoReply);
    // The wrong count ends the wait when it arrives, not at the time-out.
    EXPECT_LT(t.elapsed(), 1500);
}

TEST_F(VkxTestClientPort, DoorStatesNeedThePairedReplyForTheSameFAs)
{
    // The device thread reads the mode while the test changes it, hence the atomic.
    std::atomic<int> mode{0};
    FarDevice far(pty.Master(), [&mode](const std::string &body) {
        if (body.size() < 5 || body[3] != 'D')
            return std::string();
        // The request: FA, two opening values per FA; answered with the FAs twice.
        std::string entries = body.substr(5);
        // Three bytes are one entry, so doubling them still gives a well-formed paired reply, but
        // for FA 1 alone. The exchange then fails only because FA 2 is missing.
        if (mode == 1)
            entries = entries.substr(0, 3);   // one FA fewer than asked
        return Frame(254, 5, B({'D', 0x10}) + entries + entries);
    });
    const uint8_t fas[2] = {1, 2};
    const uint8_t open[2] = {2, 2};
    int code = -1;
    uint32_t elapsed = 0;
    std::array<uint8_t, 16> first{}, second{};
    EXPECT_TRUE(client->SetDoorStates(2, fas, open, 2000, code, elapsed, first, second));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(first[0], 2);
    EXPECT_EQ(second[1], 2);

    mode = 1;
    EXPECT_FALSE(client->SetDoorStates(2, fas, open, 2000, code, elapsed, first, second));
    EXPECT_EQ(code, VkxCodeNoReply);
}

TEST_F(VkxTestClientPort, NoAnswerTimesOutAndAClosedPortIsNotSent)
{
    int code = -1;
    uint32_t elapsed = 0;
    std::array<uint16_t, 5> words{};
    std::array<uint16_t, 16> values{};
    // No far device runs in this test, so the wait must last its full 100 ms.
    EXPECT_FALSE(client->QuerySystemStatusWithCount(2, 100, code, elapsed, words, values));
    EXPECT_EQ(code, VkxCodeNoReply);
    EXPECT_GE(elapsed, 100u);
    port.Close();
    EXPECT_FALSE(client->SendSystemStatusRequestWithCount(2, code));
    // A closed port has its own code, which keeps a request that never left apart from a device
    // that stayed silent.
    EXPECT_EQ(code, VkxCodeNotSent);
}

TEST_F(VkxTestClientPort, ReplyTimerIsHeldWhileAFrameArrives)
{
    ASSERT_TRUE(port.TimeoutTimer);
    // Five seconds is far longer than the test needs, so a change of the enabled state comes from
    // the client and not from the timer running out.
    port.TimeoutTimer->SetInterval(5000);
    port.TimeoutTimer->SetEnabled(true);
    std::string f = Frame(254, 5, B({'F', 0x10, 1, 2, 3, 4}));
    client->ProcessCharacters(f.substr(0, 5));
    // Waiting for the rest of the frame: the timer runs again.
    EXPECT_TRUE(port.TimeoutTimer->Enabled());
    // A complete reply leaves the timer to the handlers.
    client->ProcessCharacters(f.substr(5));
    // No event handlers are set here, so nothing switches the timer on again after the reply.
    EXPECT_FALSE(port.TimeoutTimer->Enabled());
    // A damaged frame is dropped and the timer set back.
    port.TimeoutTimer->SetEnabled(true);
    std::string bad = f;
    // Flipping one bit of the last byte spoils only the check byte; the length stays right, so the
    // frame is read to its end before it is refused.
    bad.back() = static_cast<char>(bad.back() ^ 1);
    client->ProcessCharacters(bad);
    EXPECT_TRUE(port.TimeoutTimer->Enabled());
}
