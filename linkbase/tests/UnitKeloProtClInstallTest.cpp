// The installation stream and the event queue of the VKX client, fed with
// characters directly (no port), and the embedded-CAN checks that need no reply.
#include "UnitKeloProtCl.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using q60test::B;

// Builds a complete frame from the letter, version and payload in body. The echo test swaps the
// two addresses to get a frame going the other way.
std::string Reply(const std::string &body)
{
    return BuildVkxFrame(AddVkxAddressHeader(254, 1, body));
}

// Copy of the client's status at the moment of the callback.
struct StatusEvent {
    uint8_t key;
    int code;
    std::string text;
};
struct DataEvent {
    uint8_t key, sequence;
    std::string values;
    int cycles;
};
struct CyclesEvent {
    uint8_t key;
    int cycles;
    std::string values;
};

// Records each callback in a vector, so a test feeds characters and then checks what was added, in
// order. The client has no port, and nothing here needs a reply.
class InstallStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Code and text are members of the client that later datagrams overwrite, so they have to
        // be copied inside the callback.
        c.OnInstallationStatus = [this](TUniversalKeloProtocol *s, uint8_t key) {
            status.push_back({key, s->StatusCode, s->StatusText});
        };
        c.OnInstallationData = [this](TUniversalKeloProtocol *, uint8_t key, uint8_t seq, const std::string &v,
                                      int cycles) { data.push_back({key, seq, v, cycles}); };
        c.OnInstallationCycles = [this](TUniversalKeloProtocol *, uint8_t key, int cycles, const std::string &v) {
            cyclesEvents.push_back({key, cycles, v});
        };
    }
    // Enters the mode without sending the start request, which would fail without a port. Key and
    // count are set first, as the state the stream is checked against.
    void Begin(uint8_t key, uint8_t valueCount)
    {
        c.Key = key;
        c.ValueCount = valueCount;
        c.EnterInstallationModeState();
    }
    // A value datagram of key and sequence with groups of three bytes.
    static std::string Values(uint8_t key, uint8_t seq, int groups)
    {
        std::string body = B({'Y', 0x10, key, seq});
        // Each group packs two values into three bytes, and the first byte varies so that the
        // groups can be told apart.
        for (int g = 0; g < groups; ++g)
            body += B({0x34 + g, 0x78, 0x12});
        return Reply(body);
    }

    TUniversalKeloProtocol c{nullptr};
    std::vector<StatusEvent> status;
    std::vector<DataEvent> data;
    std::vector<CyclesEvent> cyclesEvents;
};

} // namespace

TEST_F(InstallStream, ValueDatagramsCountCyclesAcrossGaps)
{
    Begin(2, 4);
    // Literal frame: key 2, sequence 7, groups 34 78 12 and 35 78 12.
    const std::string first = B({'K', 'E', 'L', 'O', 254, 1, 10, 'Y', 0x10, 2, 7, 0x34, 0x78, 0x12, 0x35, 0x78, 0x12});
    // Checks the frame builder against bytes written out by hand, so the other tests can rely on
    // it. The length byte 10 covers letter, version, key, sequence and two groups of three.
    ASSERT_EQ(first + static_cast<char>(VkxCheckByte(first)), Values(2, 7, 2));
    c.ProcessInstallationCharacters(Values(2, 7, 2));
    ASSERT_EQ(data.size(), 1u);
    // The first datagram counts as one cycle whatever its sequence number, here 7.
    EXPECT_EQ(data[0].cycles, 1);
    // The third byte holds the upper four bits of both values, the first value's in its high half.
    // So 34 78 12 unpacks to 0x134 and 0x278, each stored low byte first.
    EXPECT_EQ(data[0].values, B({0x34, 0x01, 0x78, 0x02, 0x35, 0x01, 0x78, 0x02}));
    // Value datagrams leave their own status code behind but raise no status event.
    EXPECT_EQ(c.StatusCode, -3);
    EXPECT_TRUE(status.empty());
    ASSERT_EQ(cyclesEvents.size(), 1u);
    EXPECT_EQ(cyclesEvents[0].cycles, 1);

    c.ProcessInstallationCharacters(Values(2, 9, 2));
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1].cycles, 2);
    // From 7 to 9 one cycle was lost. It is filled with four values of two zero bytes, ahead of
    // the values received.
    EXPECT_EQ(data[1].values, std::string(8, '\0') + B({0x34, 0x01, 0x78, 0x02, 0x35, 0x01, 0x78, 0x02}));
    c.ProcessInstallationCharacters(Values(2, 9, 2));
    // A repeated sequence number is taken as a full turn of 256 cycles, not as none: 255 zero
    // blocks and one block of values.
    EXPECT_EQ(data[2].cycles, 256);
    EXPECT_EQ(data[2].values.size(), 256u * 8u);
    // Wrap-around: 9 -> 3 is 250 cycles on.
    c.ProcessInstallationCharacters(Values(2, 3, 2));
    EXPECT_EQ(data[3].cycles, 250);
    EXPECT_EQ(c.TotalCycles, 1u + 2u + 256u + 250u);
    EXPECT_EQ(c.LastSequence, 3);
    EXPECT_EQ(cyclesEvents.size(), 4u);
    // The text begins with the letter, then 2, 3 and 4 in hex. The byte after them is the first
    // zero of the filled-in cycles; it is built separately because a NUL in the literal would end
    // it.
    EXPECT_EQ(c.StatusText.substr(0, 12), "Y 02 03 04 " + std::string(1, '\0'));
}

TEST_F(InstallStream, ValueDatagramsThatDoNotFit)
{
    Begin(2, 5);
    // Values travel in pairs, so five are sent as six.
    c.ProcessInstallationCharacters(Values(2, 1, 3));   // 6 values for 5: accepted
    EXPECT_EQ(data.size(), 1u);
    EXPECT_TRUE(status.empty());

    // Each of these must raise exactly one status under key 0 and leave both the data events and
    // the cycle count untouched.
    struct Case {
        std::string frame;
        int code;
    } cases[] = {
        {Values(2, 2, 2), 273},                                    // 4 values for 5
        {Values(3, 2, 3), 260},                                    // another key
        {Reply(B({'Y', 0x10, 2, 2, 0x34, 0x78})), 272},            // not whole groups
        {Reply(B({'Y', 0x11, 2, 2, 0x34, 0x78, 0x12})), 259},      // another version
        {Reply(B({'Q', 0x10, 1})), 258},                           // unknown letter
    };
    for (const auto &k : cases) {
        // Emptied so that the first entry belongs to this case.
        status.clear();
        c.ProcessInstallationCharacters(k.frame);
        ASSERT_EQ(status.size(), 1u) << k.code;
        EXPECT_EQ(status[0].code, k.code);
        EXPECT_EQ(status[0].key, 0);
    }
    EXPECT_EQ(data.size(), 1u);
    EXPECT_EQ(c.TotalCycles, 1u);
}

TEST_F(InstallStream, DoorEvents)
{
    Begin(2, 4);
    c.ProcessInstallationCharacters(Reply(B({'D', 0x10, 2, 100, 100})));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].key, 2);
    EXPECT_EQ(status[0].code, 1);
    // In version 0x10 two percentages follow the area, and 100 with 100 is packed into the single
    // byte 2.
    EXPECT_EQ(status[0].text, B({2}));

    c.ProcessInstallationCharacters(Reply(B({'D', 0x20, 2, 0, 0, 1})));
    EXPECT_EQ(status[1].key, 2);
    EXPECT_EQ(status[1].code, 2);
    // Version 0x20 adds a state byte, and that decides the result: 1 gives 2 here, although 0 and
    // 0 would give 1 in version 0x10.
    EXPECT_EQ(status[1].text, B({2}));

    // An event for function area 3 while the client follows 2.
    c.ProcessInstallationCharacters(Reply(B({'D', 0x10, 3, 0, 0})));
    // A datagram for another area is reported under key 0, not under the area it names.
    EXPECT_EQ(status[2].key, 0);
    EXPECT_EQ(status[2].code, 260);
    EXPECT_EQ(status[2].text.substr(0, 3), "03 ");
    // Two entries are no single event; a value above 100 is malformed.
    c.ProcessInstallationCharacters(Reply(B({'D', 0x10, 2, 0, 0, 2, 0, 0})));
    EXPECT_EQ(status[3].code, 274);
    c.ProcessInstallationCharacters(Reply(B({'D', 0x20, 2, 0, 101, 0})));
    EXPECT_EQ(status[4].code, 274);
    c.ProcessInstallationCharacters(Reply(B({'D', 0x30, 2, 0, 0})));
    EXPECT_EQ(status[5].code, 259);
}

TEST_F(InstallStream, AllAreasTakeWholeListsAndQueuedEvents)
{
    // With key 255 the client follows all areas at once.
    Begin(255, 4);
    c.ProcessInstallationCharacters(Reply(B({'D', 0x10, 1, 0, 0, 2, 100, 100, 3, 50, 0})));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].key, 255);
    EXPECT_EQ(status[0].code, 1);
    // One byte for each area in the order of the list: 0 with 0 gives 1, 100 with 100 gives 2, and
    // the mixed 50 with 0 gives 0.
    EXPECT_EQ(status[0].text, B({1, 2, 0}));

    // Door data 2.0 while the queue is empty: no area is expected.
    c.ProcessInstallationCharacters(Reply(B({'D', 0x20, 4, 0, 0, 0})));
    EXPECT_EQ(status[1].code, 260);
    EXPECT_EQ(status[1].key, 0);

    c.EventQueue = {{4, 0}, {6, 0}};
    // Fetching the entry also marks it as handled, and this is what lets the next datagram for
    // area 4 through. Without this call it would be refused like the one above.
    EXPECT_EQ(c.NextInstallationEvent(), 4);
    c.ProcessInstallationCharacters(Reply(B({'D', 0x20, 4, 0, 0, 0})));
    EXPECT_EQ(status[2].code, 2);
    EXPECT_EQ(status[2].key, 4);
    EXPECT_EQ(status[2].text, B({1}));
    // A not yet handled entry does not open the door for its area.
    c.ProcessInstallationCharacters(Reply(B({'D', 0x20, 6, 0, 0, 0})));
    // Refusing door data leaves the queue alone; the entry for 6 is still found in it further
    // down.
    EXPECT_EQ(status[3].code, 260);

    // Counting event of a handled area: packed and removed from the queue.
    c.ProcessInstallationCharacters(Reply(B({'C', 0x31, 9, 8, 4, 1, 0x05, 0x04, 0x07, 0x06})));
    EXPECT_EQ(status[4].code, 3);
    EXPECT_EQ(status[4].key, 4);
    // In version 0x31 the area is the third byte. It is dropped, the state byte 1 moves to the
    // front, then 9 and 8 follow, and the two counters are copied byte for byte.
    EXPECT_EQ(status[4].text, B({1, 9, 8, 5, 4, 7, 6}));
    ASSERT_EQ(c.EventQueue.size(), 1u);
    EXPECT_EQ(c.EventQueue[0].Key, 6);

    // A rejected counting event empties the queue.
    c.ProcessInstallationCharacters(Reply(B({'C', 0x30, 6, 1, 0, 0, 0, 0})));
    EXPECT_EQ(status[5].code, 260);
    // Area 6 was never fetched, so its event is refused. Unlike refused door data, this drops all
    // that was waiting.
    EXPECT_TRUE(c.EventQueue.empty());
}

TEST_F(InstallStream, FullDataModeTakesWholeLists)
{
    Begin(255, 4);
    c.FullDataMode = true;
    // The queue is empty, yet the list is accepted, because full data mode does not ask for a
    // handled entry.
    c.ProcessInstallationCharacters(Reply(B({'D', 0x20, 1, 0, 0, 0, 2, 100, 100, 1})));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].code, 2);
    EXPECT_EQ(status[0].key, 255);
    EXPECT_EQ(status[0].text, B({1, 2}));

    // Entry 2 has not been handled. The list is still taken whole, and it clears the queue as well
    // as the mode.
    c.EventQueue = {{1, 1}, {2, 0}};
    c.ProcessInstallationCharacters(
        Reply(B({'C', 0x30, 1, 5, 0x02, 0x01, 0x04, 0x03, 2, 6, 0x10, 0x00, 0x20, 0x00})));
    EXPECT_EQ(status[1].code, 3);
    EXPECT_EQ(status[1].key, 255);
    // Seven bytes for each area. Version 0x30 puts the area first and has no two leading bytes, so
    // zeros stand in for them after the state: 1, 5, 02 01, 04 03 becomes 5, 0, 0, 2, 1, 4, 3.
    EXPECT_EQ(status[1].text, B({5, 0, 0, 2, 1, 4, 3, 6, 0, 0, 0x10, 0, 0x20, 0}));
    EXPECT_TRUE(c.EventQueue.empty());
    EXPECT_FALSE(c.FullDataMode);
}

TEST_F(InstallStream, ErrorsStatusStreamAndFramingErrors)
{
    Begin(2, 4);
    c.ProcessInstallationCharacters(Reply(B({'E', 0x10, 'Y', 0})));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].code, 10);
    c.ProcessInstallationCharacters(Reply(B({'E', 0x10, 'M', 5})));
    EXPECT_EQ(status[1].code, 277);

    std::vector<std::string> stream;
    c.OnStatusStream = [&](TUniversalKeloProtocol *, uint8_t v, const std::string &p, int n) {
        EXPECT_EQ(v, 0xE0);
        EXPECT_EQ(static_cast<int>(p.size()), n);
        stream.push_back(p);
    };
    c.ProcessInstallationCharacters(Reply(B({'S', 0xE0, 1, 2, 3})));
    // Having a handler is not enough; the stream is passed on only once the flag is set.
    EXPECT_TRUE(stream.empty());   // not enabled
    c.StatusStreamEnabled = true;
    c.ProcessInstallationCharacters(Reply(B({'S', 0xE0, 1, 2, 3})));
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0], B({1, 2, 3}));
    // The earlier error is not reported again for a status-stream datagram.
    EXPECT_EQ(status.size(), 2u);

    // A check-byte error, then a good door event in the same read.
    std::string bad = Reply(B({'D', 0x10, 2, 0, 0}));
    // Flipping bits with a non-zero mask always changes the check byte, whatever it was.
    bad.back() = static_cast<char>(bad.back() ^ 0x55);
    // Both frames come in one read, so the client has to find the start of the second after
    // discarding the first.
    c.ProcessInstallationCharacters(bad + Reply(B({'D', 0x10, 2, 0, 0})));
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(status[2].code, 257);
    EXPECT_EQ(status[2].key, 0);
    EXPECT_EQ(status[3].code, 1);
    EXPECT_EQ(status[3].key, 2);

    // The own request's echo is no event.
    c.ProcessInstallationCharacters(BuildVkxFrame(AddVkxAddressHeader(1, 254, B({'Y', 0x10, 'S', 2}))));
    EXPECT_EQ(status.size(), 4u);
    EXPECT_TRUE(c.EchoSeen);
}

TEST_F(InstallStream, FailedSendsLeaveTheModeAsItWas)
{
    Begin(2, 4);
    c.EventQueue = {{1, 0}};
    int code = 0;
    EXPECT_FALSE(c.StopInstallationMode(code));
    // The code for a request that could not be written, as there is no port.
    EXPECT_EQ(code, 0x9400);
    EXPECT_TRUE(c.InstallationMode);   // a failed stop leaves the mode on
    // Waiting events must survive a failed stop, since the mode goes on.
    EXPECT_EQ(c.EventQueue.size(), 1u);
    c.InstallationMode = false;
    EXPECT_FALSE(c.StartInstallationMode(true, 3, 8, 0, 1000, nullptr, code));
    EXPECT_EQ(code, 0x9400);
    EXPECT_FALSE(c.InstallationMode);
    // Letter and key are set before the request is sent, so they hold the new values even though
    // the start failed; the key was 2 before.
    EXPECT_EQ(c.SubCommand, 'D');
    EXPECT_EQ(c.Key, 3);
}

TEST(InstallQueue, NextRemoveAndHandled)
{
    TUniversalKeloProtocol c(nullptr);
    // Each entry is a key and its handled flag.
    c.EventQueue = {{4, 1}, {6, 0}};
    EXPECT_TRUE(c.HasInstallationEvents());
    // Skips 4, which is handled already, and marks 6 as handled on the way.
    EXPECT_EQ(c.NextInstallationEvent(), 6);
    EXPECT_TRUE(c.IsInstallationEventHandled(6));
    // Zero means that no entry is waiting, although both are still in the queue.
    EXPECT_EQ(c.NextInstallationEvent(), 0);
    EXPECT_FALSE(c.IsInstallationEventHandled(7));

    c.EventQueue = {{2, 0}, {5, 0}, {5, 1}};
    c.FullDataMode = true;
    // Two entries have key 5. Only the first goes, and the handled one behind it stays.
    c.RemoveInstallationEvent(5);
    ASSERT_EQ(c.EventQueue.size(), 2u);
    EXPECT_EQ(c.EventQueue[0].Key, 2);
    EXPECT_EQ(c.EventQueue[1].Key, 5);
    EXPECT_EQ(c.EventQueue[1].Handled, 1);
    // Removing an event also ends full data mode.
    EXPECT_FALSE(c.FullDataMode);
    c.RemoveInstallationEvent(9);
    // An unknown key changes nothing.
    EXPECT_EQ(c.EventQueue.size(), 2u);
    c.EventQueue.push_back({7, 0});
    // Key 0 empties the whole queue.
    c.RemoveInstallationEvent(0);
    EXPECT_FALSE(c.HasInstallationEvents());
}

TEST(EmbeddedCan, ChecksBeforeSending)
{
    TUniversalKeloProtocol c(nullptr);
    int code = 0;
    TKeloSenQ60CanDevNoList sorted;
    // A search accepts neither a list that sorts itself, nor one that ignores duplicates, nor a
    // null pointer. All three end in 1038 before anything is sent.
    sorted.SetSorted(true);
    EXPECT_FALSE(c.SearchSensors(8, 100, &sorted, code));
    EXPECT_EQ(code, 1038);
    TKeloSenQ60CanDevNoList unique;
    unique.SetDuplicates(dupIgnore);
    EXPECT_FALSE(c.SearchSensors(8, 100, &unique, code));
    EXPECT_EQ(code, 1038);
    EXPECT_FALSE(c.SearchSensors(8, 100, nullptr, code));
    EXPECT_EQ(code, 1038);
    TKeloSenQ60CanDevNoList list;
    EXPECT_FALSE(c.SearchSensors(8, 100, &list, code));
    // This code shows that the list passed the checks and that only the sending failed.
    EXPECT_EQ(code, 0x9400);   // no port: not written

    EXPECT_FALSE(c.ChangeSensorAddress(nullptr, 100, code));
    EXPECT_EQ(code, 1041);
    EXPECT_FALSE(c.CheckAssignObject(nullptr, code));
    EXPECT_EQ(code, 1041);
    TKeloSenQ60AssignObject bad;
    bad.FoundId = 7;
    // An original id of 7 is an address and no device number, so both reads stop at the node
    // check.
    bad.OriginalId = 7;
    uint8_t value = 9;
    EXPECT_FALSE(c.ReadSensorCanAddress(&bad, 100, value, code));
    EXPECT_EQ(code, 1037);
    EXPECT_FALSE(c.ReadSensorIdentity(&bad, 100, code));
    EXPECT_EQ(code, 1037);
    TKeloSenQ60AssignObject good;
    good.FoundId = good.OriginalId = 0x2A5F3;
    // The ids are valid, but type 1 does not go with 2048, so the checksum update stops at the
    // type check.
    good.SensorType = 1;
    good.ElementSize = 2048;
    EXPECT_FALSE(c.UpdateSensorChecksum(&good, 3, 100, code));
    EXPECT_EQ(code, 1042);
    TCanDataBytes bytes;
    const uint8_t offsets[9] = {};
    EXPECT_FALSE(c.ReadSensorBytes(&good, 9, offsets, 100, bytes, code));
    // The same sensor gets as far as sending here, so reading bytes does not depend on a matching
    // type.
    EXPECT_EQ(code, 0x9400);
}

TEST(InstallStreamDamage, GarbledStreamNeverBreaksTheClient)
{
    // Valid stream datagrams with bytes changed, cut short or run together, as a
    // noisy line delivers them: every one ends in a status or is dropped, never a crash.
    const std::vector<std::string> bodies = {
        B({'Y', 0x10, 255, 1, 1, 2, 3, 4, 5, 6}), B({'D', 0x10, 1, 0, 0, 2, 100, 100}),
        B({'D', 0x20, 4, 0, 0, 1}),               B({'C', 0x31, 1, 2, 4, 3, 1, 0, 2, 0}),
        B({'C', 0x30, 1, 3, 1, 0, 2, 0}),         B({'E', 0x10, 'Y', 0}),
        B({'S', 0xE0, 1, 2}),                     B({'A', 0x50, 1, 2, 3, 4, 0}),
    };
    // One client serves all rounds of a pass, so the rest of a cut frame runs into the next one.
    for (bool full : {false, true}) {
        TUniversalKeloProtocol c(nullptr);
        int events = 0;
        c.OnInstallationStatus = [&](TUniversalKeloProtocol *, uint8_t) { ++events; };
        c.OnInstallationData = [&](TUniversalKeloProtocol *, uint8_t, uint8_t, const std::string &v, int cycles) {
            // Two values of two bytes make four bytes for each cycle, the filled-in ones included.
            EXPECT_EQ(v.size(), static_cast<size_t>(cycles) * 4u);
        };
        c.Key = 255;
        c.ValueCount = 2;
        c.EnterInstallationModeState();
        // A fixed seed makes every run the same. The unsigned product wraps by definition, and the
        // shift drops the low bits, which vary least in such a generator.
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0x7FFF;
        };
        for (int round = 0; round < 3000; ++round) {
            // Mode and queue are set again in each round, because counting events clear them.
            c.FullDataMode = full;
            c.EventQueue = {{1, 1}, {4, 1}, {4, 0}};
            std::string f = Reply(bodies[next() % bodies.size()]);
            switch (next() % 4) {
            case 0:
                f[next() % f.size()] = static_cast<char>(next());
                break;
            case 1:
                // The new length is below the old one and may be 0, so the frame is always cut
                // short.
                f.resize(next() % f.size());
                break;
            case 2:
                // Index 6 follows the four letters and the two addresses.
                f[6] = static_cast<char>(next());   // the length byte
                break;
            default:
                break;
            }
            c.ProcessInstallationCharacters(f);
            EXPECT_LE(c.RxBuffer.size(), 400u);
        }
        // Guards against a loop that passes only because every datagram was dropped unseen.
        EXPECT_GT(events, 100);
    }
}
