// The VKX receiver state machine and the client's reply dispatch, fed with
// characters directly (no port).
#include "UnitKeloProtCl.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using q60test::B;

// The builders work out length and check byte, so a body of two characters gives 4 + 3 + 2 + 1 =
// 10: start text, address header, body, check byte.
std::string Frame(uint8_t dst, uint8_t src, const std::string &body)
{
    return BuildVkxFrame(AddVkxAddressHeader(dst, src, body));
}

// A reply of device 1 to the PC and the PC's own request to device 1.
const std::string kAck = Frame(254, 1, B({'E', 0x10, 'P', 0}));
const std::string kFlags = Frame(254, 1, B({'F', 0x10, 1, 2, 3, 4}));
const std::string kRequest = Frame(1, 254, B({'I', 0x10}));

// Hooks three events of a receiver and keeps what they deliver. The handlers capture this, so a
// Recorder must stay where it was built, and the receiver must get no characters once the Recorder
// is gone.
struct Recorder {
    explicit Recorder(TVKXComPortReceiver &r)
    {
        r.OnDatagram = [this](TVKXComPortReceiver *, const TVkxDatagram &d) {
            datagrams.push_back(d);
        };
        r.OnFrameError = [this, &r](TVKXComPortReceiver *) {
            errors.push_back(r.StatusCode);
            preTexts.push_back(r.RxState.PreText);
        };
        r.OnEcho = [this](TVKXComPortReceiver *) { ++echoes; };
    }
    std::vector<TVkxDatagram> datagrams;
    std::vector<int> errors;
    std::vector<std::string> preTexts;
    int echoes = 0;
};

} // namespace

TEST(VkxReceiver, TwoRepliesInOneReadArriveInOrder)
{
    TVKXComPortReceiver r(nullptr);
    Recorder rec(r);
    r.ProcessCharacters(kAck + kFlags);
    ASSERT_EQ(rec.datagrams.size(), 2u);
    EXPECT_EQ(rec.datagrams[0].TypeId, 'E');
    EXPECT_EQ(rec.datagrams[1].TypeId, 'F');
    EXPECT_EQ(r.LastReply.TypeId, 'F');
    EXPECT_EQ(r.LastReply.Payload, B({1, 2, 3, 4}));
    EXPECT_TRUE(r.ReplyReceived);
    EXPECT_TRUE(rec.errors.empty());
}

TEST(VkxReceiver, ReplySplitOverReadsPassesEveryState)
{
    TVKXComPortReceiver r(nullptr);
    std::vector<int> states;
    // The state is read inside the event as well, since vkxComplete shows up during the delivery;
    // after the call the receiver is back in vkxHunt.
    r.OnDatagram = [&](TVKXComPortReceiver *rr, const TVkxDatagram &) { states.push_back(rr->RxState.State); };
    // The cuts fall at 2, 6 and 9 characters: half a start text leaves the hunt state, a missing
    // length byte the header state, and a complete header with two body characters the body state.
    r.ProcessCharacters(kFlags.substr(0, 2));
    states.push_back(r.RxState.State);
    r.ProcessCharacters(kFlags.substr(2, 4));
    states.push_back(r.RxState.State);
    r.ProcessCharacters(kFlags.substr(6, 3));
    states.push_back(r.RxState.State);
    r.ProcessCharacters(kFlags.substr(9));
    states.push_back(r.RxState.State);
    EXPECT_EQ(states, (std::vector<int>{vkxHunt, vkxHeader, vkxBody, vkxComplete, vkxHunt}));
    EXPECT_EQ(r.LastReply.TypeId, 'F');
}

// Noise and a complete reply in one read: the noise is reported and the reply
// is delivered at once instead of waiting for characters that may never come.
TEST(VkxReceiver, NoiseAndReplyInOneReadDeliversTheReply)
{
    TVKXComPortReceiver r(nullptr);
    Recorder rec(r);
    r.StatusCode = 77;
    r.ProcessCharacters("xyz" + kAck);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], 77);   // the pre-text leaves StatusCode alone
    EXPECT_EQ(rec.preTexts[0], "xyz");
    ASSERT_EQ(rec.datagrams.size(), 1u);
    EXPECT_EQ(rec.datagrams[0].TypeId, 'E');
    EXPECT_TRUE(r.RxBuffer.empty());
    EXPECT_EQ(r.RxState.State, vkxHunt);
}

TEST(VkxReceiver, CharactersWithoutStartText)
{
    {
        TVKXComPortReceiver r(nullptr);
        Recorder rec(r);
        r.ProcessCharacters(std::string(202, 'z'));
        EXPECT_TRUE(rec.errors.empty());
        EXPECT_EQ(r.StatusCode, 0);
        EXPECT_EQ(r.RxBuffer.size(), 202u);
    }
    {
        TVKXComPortReceiver r(nullptr);
        Recorder rec(r);
        // 200 + 3 = 203 characters is one over the limit of 202. The last three stay, as they may
        // begin a start text, and the 200 before them go into StatusText.
        r.ProcessCharacters(std::string(200, 'z') + "KEL");
        EXPECT_EQ(rec.errors, std::vector<int>{VkxStatusOverflow});
        EXPECT_EQ(r.StatusText, std::string(200, 'z'));
        EXPECT_EQ(r.RxBuffer, "KEL");
        // The start text cut at the overflow still begins a frame.
        r.ProcessCharacters(kAck.substr(3));
        EXPECT_EQ(rec.datagrams.size(), 1u);
    }
}

TEST(VkxReceiver, BadHeaderAndCheckByteResynchronise)
{
    TVKXComPortReceiver r(nullptr);
    Recorder rec(r);
    // The length byte 1 is below the minimum of 2 for letter and version. The receiver gives up
    // this header and hunts on in the same read, so the reply behind it still arrives. The text
    // 404 is hexadecimal for code 1028.
    r.ProcessCharacters(B({'K', 'E', 'L', 'O', 254, 1, 1}) + kAck);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], VkxStatusHeaderError);
    EXPECT_EQ(r.StatusText.substr(0, 4), "404 ");
    EXPECT_EQ(rec.datagrams.size(), 1u);

    std::string bad = kFlags;
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    r.ProcessCharacters(bad + kAck);
    // The good reply behind the bad frame leaves the error code in place, so StatusCode alone does
    // not tell whether the last frame was good.
    EXPECT_EQ(r.StatusCode, VkxStatusCheckError);
    EXPECT_EQ(rec.errors.back(), VkxStatusCheckError);
    EXPECT_EQ(rec.datagrams.size(), 2u);
    EXPECT_EQ(rec.datagrams[1].TypeId, 'E');
}

TEST(VkxReceiver, EchoReplyAndOtherDevices)
{
    TVKXComPortReceiver r(nullptr);
    Recorder rec(r);
    r.ProcessCharacters(kRequest);
    EXPECT_TRUE(r.EchoSeen);
    EXPECT_TRUE(r.DeviceSeen);
    EXPECT_EQ(rec.echoes, 1);
    EXPECT_FALSE(r.ReplyReceived);
    r.ProcessCharacters(kRequest);
    EXPECT_EQ(rec.echoes, 1);   // once per Start
    r.ProcessCharacters(Frame(254, 3, B({'E', 0x10, 'P', 0})));   // device 3 answering someone
    EXPECT_FALSE(r.ReplyReceived);
    EXPECT_TRUE(rec.datagrams.empty());
    r.ProcessCharacters(kAck);
    EXPECT_FALSE(r.EchoSeen);
    EXPECT_TRUE(r.ReplyReceived);
    EXPECT_EQ(rec.datagrams.size(), 1u);
    // The address is compared when a frame arrives, so a change works at once: device 3, ignored
    // above, is now accepted.
    r.DeviceAddress = 3;
    r.ProcessCharacters(Frame(254, 3, B({'E', 0x10, 'N', 0})));
    EXPECT_EQ(rec.datagrams.size(), 2u);
}

// ---- reply dispatch of the client -------------------------------------------

namespace {
struct Dispatch : ::testing::Test {
    TUniversalKeloProtocol c{nullptr};
    void Feed(const std::string &body) { c.ProcessCharacters(Frame(254, 1, body)); }
};
} // namespace

TEST_F(Dispatch, StatusCodesByLetterAndVersion)
{
    // The high half of the version byte is the major and the low half the minor number, so 0x11 is
    // 1.1. An unknown letter gives 258, a known letter in a version the client does not take gives
    // 259, and malformed payloads have codes of their own.
    struct Case {
        const char *what;
        std::string body;
        int code;
    } cases[] = {
        {"flags", B({'F', 0x10, 1, 0, 0, 0}), -9},
        {"flags malformed", B({'F', 0x10, 1}), 289},
        {"memory 1.1 is not taken", B({'M', 0x11, 0, 0, 0, 1, 9}), 259},
        {"unknown letter", B({'Q', 0x10}), 258},
        {"door data", B({'D', 0x20, 1, 0, 0, 0}), -1},
        {"door data malformed", B({'D', 0x20, 1, 0, 0, 2}), 274},
        {"counting", B({'C', 0x30, 1, 0, 1, 0, 2, 0}), -2},
        {"ack", B({'E', 0x10, 'P', 0}), 277},
        {"installation ack", B({'E', 0x10, 'Y', 0}), 10},
        {"error reply malformed", B({'E', 0x10, 'P'}), 276},
        {"status", B({'S', 0x20, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 1, 'a', 'b'}), -6},
        {"identification 1.7", B({'I', 0x17, 7, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}), -7},
        {"identification 1.7 malformed", B({'I', 0x17, 8, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}), 281},
        {"CAN reply", B({'A', 0x50, 1, 0, 0, 0, 1, 9}), -10},
    };
    for (const auto &k : cases) {
        Feed(k.body);
        EXPECT_EQ(c.StatusCode, k.code) << k.what;
    }
    // The last row decides these two checks; a row added behind it changes the expected text.
    EXPECT_EQ(c.StatusText, B({'A', ' ', 1, 0, 0, 0, 1, 9}));
    EXPECT_EQ(c.CanReplies.Count(), 1);
}

TEST_F(Dispatch, StatusTextsAndCache)
{
    Feed(B({'F', 0x10, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(c.StatusText, "F 12345678");
    EXPECT_TRUE(c.FeatureFlagsReceived);
    Feed(B({'S', 0x20, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 1, 'a', 'b'}));
    EXPECT_EQ(c.StatusText, "ab");
    EXPECT_EQ(c.StatusValues[0], 'a' + ('b' << 8));
    // Behind version and count the text has FA, state and extra of each door. Openings 0, 0 are
    // state 1 and 100, 100 state 2; the fourth byte is stored plus one, so 0 and 1 show as 01 and
    // 02.
    Feed(B({'D', 0x20, 1, 0, 0, 0, 2, 100, 100, 1}));
    EXPECT_EQ(c.StatusText, "D 20 02 01 01 01 02 02 02");
    EXPECT_EQ(c.ListCount, 2);
    Feed(B({'C', 0x31, 1, 2, 7, 0x80, 0x10, 0, 0x20, 0}));
    EXPECT_EQ(c.StatusText, "C 31 01 07 80 01 02 0010 0020");
    Feed(B({'M', 0x10, 0, 0x40, 0, 0, 2, 'h', 'i'}));
    EXPECT_EQ(c.StatusText, "M 02 00004000 hi");
    EXPECT_TRUE(c.MemReceived);
    Feed(B({'E', 0x10, 'N', 0x14}));
    EXPECT_EQ(c.StatusText, "E 14 ");
    EXPECT_FALSE(c.AckN);   // an error code is no acknowledgement
    // The name field has to fill 16 bytes. The short name C gets KELO-Q60 in front, and 0xD2, 4 is
    // 0x04D2, serial 1234.
    std::string name = std::string("C") + std::string(15, '\0');
    Feed(B({'I', 0x10}) + name + B({7, 0xD2, 4, 0x78, 0x56, 0x34, 0x12, 1, 3, 'A'}));
    EXPECT_EQ(c.StatusText, "I KELO-Q60C 1 07_1234 12345678 1 3 A");
    EXPECT_EQ(c.IdName, "KELO-Q60C");
    EXPECT_EQ(c.IdDeviceNumber.Serial, 1234);
}

TEST_F(Dispatch, Acknowledgements)
{
    // U counts as acknowledged with the run level behind the code; without that byte the flag,
    // cleared by hand here, stays down.
    Feed(B({'E', 0x10, 'U', 0, 5}));
    EXPECT_TRUE(c.AckU);
    EXPECT_EQ(c.AckRunLevelValue, 5);
    c.AckU = false;
    Feed(B({'E', 0x10, 'U', 0}));
    EXPECT_FALSE(c.AckU);
    // The device repeats the settings, and AckB needs them to equal SentLineSettings. The first
    // reply has 0x4B00 = 19200 baud against 0x9600 = 38400 sent, so it does not count.
    c.SentLineSettings = B({0, 0x96, 0, 0, 8, 'N', 1, 0});
    Feed(B({'E', 0x10, 'B', 0, 0, 0x4B, 0, 0, 8, 'N', 1, 0}));
    EXPECT_FALSE(c.AckB);
    Feed(B({'E', 0x10, 'B', 0, 0, 0x96, 0, 0, 8, 'N', 1, 0}));
    EXPECT_TRUE(c.AckB);
    Feed(B({'E', 0x10, 'E', 0}) + std::string(10, '\0'));
    EXPECT_TRUE(c.AckE);
    for (char l : std::string("PNRZ"))
        Feed(B({'E', 0x10, l, 0}));
    EXPECT_TRUE(c.AckP && c.AckN && c.AckR && c.AckZ);
}

TEST_F(Dispatch, ArgumentChecksComeBeforeSending)
{
    uint32_t flags = 0, elapsed = 1;
    int code = -1;
    // Without a port nothing can be written: 0x9400 at once.
    EXPECT_FALSE(c.QueryFeatureFlags(0, flags, code, elapsed));
    EXPECT_EQ(code, VkxCodeNotSent);
    EXPECT_EQ(elapsed, 0u);
    // With no port, a request that got past the checks would end with VkxCodeNotSent, so the
    // length code proves that the check ran first. A write carries 1 to 185 bytes; 0 and 186 lie
    // just outside.
    EXPECT_FALSE(c.WriteMemory(0, "", 100, code, elapsed));
    EXPECT_EQ(code, VkxCodeBadWriteLength);
    EXPECT_FALSE(c.WriteMemory(0, std::string(186, 'x'), 100, code, elapsed));
    EXPECT_EQ(code, VkxCodeBadWriteLength);
    TComLineSettings s;
    s.Baud = 9600;
    s.DataBits = 2;
    s.Parity = 2;
    s.StopBits = 2;
    EXPECT_FALSE(c.ChangeLineSettings("KELO", s, 100, code, elapsed));
    EXPECT_EQ(code, VkxCodeBadLineSettings);
}
