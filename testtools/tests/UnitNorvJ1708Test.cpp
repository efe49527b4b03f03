// The J1708 link layer: check byte, byte sets, message records and the receive step.
#include "UnitNorvJ1708.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

namespace {

using q60test::B;

// Adds the bytes modulo 256. A frame with a correct check byte adds up to 0: twenty bytes of 0x11
// sum to 340, which is 84 modulo 256, so the check byte is 172 and the total 512.
uint8_t SumOf(const std::string &s)
{
    uint8_t sum = 0;
    for (char c : s)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

// Feeds Data (MID and data bytes, then the check byte) through J1708RxStep with a template.
void Feed(const std::string &Data, const TJ1708AnswerTemplate &T, TJ1708ReceiveState &S)
{
    for (char c : Data) {
        // The number of bytes stored so far is the index of the next one. With Count 4, indexes 0
        // to 3 are data and the fifth byte is passed as the check byte. Past the end of Sets the
        // last set stands in, so the index stays in range.
        size_t have = S.Received.size();
        J1708RxStep(static_cast<uint8_t>(c), have == T.Count, have < T.Sets.size() ? T.Sets[have] : T.Sets.back(), S);
    }
}

} // namespace

TEST(J1708Checksum, KnownMessages)
{
    // The check byte brings the sum to a multiple of 256. The seven-byte row sums to 843 = 3 x 256
    // + 75, hence 181. An empty source gives an empty frame, without a check byte.
    struct Case {
        std::string src;
        std::string frame;
    } cases[] = {
        {B({170, 128, 243}), B({170, 128, 243, 227})}, // sum 541 = 2 x 256 + 29
        {B({128, 128}), B({128, 128, 0})},             // sum a multiple of 256
        {B({0}), B({0, 0})},
        {B({1}), B({1, 255})},
        {B({170, 254, 239, 73, 2, 73, 32}), B({170, 254, 239, 73, 2, 73, 32, 181})},
        {"", ""},
    };
    for (const Case &c : cases) {
        // The old content must be replaced, not appended to, even when the source is empty.
        std::string frame = "stale";
        AppendJ1708Checksum(c.src, frame);
        EXPECT_EQ(frame, c.frame) << c.src.size();
    }
}

TEST(J1708Checksum, LengthLimits)
{
    std::string frame;
    std::string twenty(20, '\x11');
    AppendJ1708Checksum(twenty, frame);
    ASSERT_EQ(frame.size(), 21u);
    EXPECT_EQ(SumOf(frame), 0);

    // A source of 21 bytes already fills the longest frame, so it comes back without a check byte;
    // a longer one is cut to 21.
    std::string twentyOne(21, '\x11');
    AppendJ1708Checksum(twentyOne, frame);
    EXPECT_EQ(frame, twentyOne);

    AppendJ1708Checksum(std::string(30, '\x22'), frame);
    EXPECT_EQ(frame, std::string(21, '\x22'));
}

// Value v sits in element v / 8 at bit v % 8: 9 is bit 1 of element 1 (0x02), 255 is bit 7 of
// element 31 (0x80).
TEST(J1708ByteSet, LayoutIsLeastSignificantBitFirst)
{
    TJ1708ByteSet s{};
    J1708SetAdd(s, 0);
    J1708SetAdd(s, 9);
    J1708SetAdd(s, 255);
    EXPECT_EQ(s[0], 0x01);
    EXPECT_EQ(s[1], 0x02);
    EXPECT_EQ(s[31], 0x80);
    EXPECT_TRUE(J1708SetHas(s, 9));
    EXPECT_FALSE(J1708SetHas(s, 8));

    TJ1708ByteSet r{};
    J1708SetAddRange(r, 250, 255);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    // Both ends of the range belong to the set; a reversed range, as below, adds nothing.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(J1708SetHas(r, static_cast<uint8_t>(v)), v >= 250) << v;
    TJ1708ByteSet none{};
    J1708SetAddRange(none, 5, 4);
    EXPECT_EQ(none, TJ1708ByteSet{});

    EXPECT_TRUE(J1708SetIsAny(J1708AnySet()));
    // One missing value is enough: clearing bit 0 of element 17 removes 17 x 8 = 136.
    TJ1708ByteSet almost = J1708AnySet();
    almost[17] = 0xFE;
    EXPECT_FALSE(J1708SetIsAny(almost));
    EXPECT_EQ(J1708SingleSet(66)[8], 0x04);
}

TEST(J1708Texts, PidText)
{
    EXPECT_EQ(J1708PidText(194), "PID 194");
    EXPECT_EQ(J1708PidText(379), "PID 379");
    EXPECT_EQ(J1708PidText(0), "PID 0");
}

TEST(J1708LineSettingsRecord, Is9600EightNoneOne)
{
    EXPECT_EQ(J1708LineSettings.Baud, 9600);
    EXPECT_EQ(J1708LineSettings.DataBits, dbEight);
    EXPECT_EQ(J1708LineSettings.Parity, prNone);
    EXPECT_EQ(J1708LineSettings.StopBits, sbOneStopBit);
}

TEST(J1708Message, InitAndListeningRecords)
{
    TJ1708AnswerTemplate t;
    t.Count = 5;
    t.Sets[0] = J1708SingleSet(197);
    TJ1708Message m;
    // The record is filled with leftovers first, so the checks below show that the init call
    // resets them.
    m.Rx.Received = "old";
    m.Rx.Error = true;
    m.EchoIndex = 3;
    m.EchoError = true;
    InitJ1708Msg(B({170, 128, 194, 197, 207}), 1, t, m, true);
    EXPECT_EQ(m.Text, B({170, 128, 194, 197, 207}));
    EXPECT_EQ(m.EchoIndex, 0);
    EXPECT_FALSE(m.EchoDone);
    EXPECT_FALSE(m.EchoError);
    EXPECT_EQ(m.AnswerCount, 1);
    EXPECT_EQ(m.Template.Count, 5);
    EXPECT_EQ(m.Template.Sets[0], J1708SingleSet(197));
    EXPECT_TRUE(m.Rx.Received.empty());
    EXPECT_FALSE(m.Rx.Error);

    // With the last argument false no echo is awaited, so EchoDone starts true. The 25 characters
    // are cut to 21.
    InitJ1708Msg(std::string(25, 'x'), 0, t, m, false);
    EXPECT_TRUE(m.EchoDone);
    EXPECT_EQ(m.Text.size(), 21u);

    TJ1708ByteSet first = J1708SingleSet(192);
    InitJ1708MsgAnyAnswer(first, m);
    EXPECT_EQ(m.Text, B({0}));
    EXPECT_TRUE(m.EchoDone);
    EXPECT_EQ(m.AnswerCount, 0);
    EXPECT_EQ(m.Template.Count, 20);
    EXPECT_EQ(m.Template.Sets[0], first);
    for (size_t i = 1; i < m.Template.Sets.size(); ++i)
        EXPECT_TRUE(J1708SetIsAny(m.Template.Sets[i])) << i;
}

TEST(J1708RxStepTest, CompleteMessagesAndErrorCodes)
{
    // Positions 0 and 3 accept one value each and the two between accept anything, so a case can
    // fail at a chosen byte. The good row sums to 824 = 3 x 256 + 56, which makes its check byte
    // 200.
    TJ1708AnswerTemplate t;
    t.Count = 4;
    t.Sets.fill(J1708AnySet());
    t.Sets[0] = J1708SingleSet(193);
    t.Sets[3] = J1708SingleSet(253);
    struct Case {
        const char *what;
        std::string bytes;
        bool complete;
        uint8_t code;
    } cases[] = {
        {"good", B({193, 255, 123, 253, 200}), true, J1708RxNoError},
        {"check byte wrong", B({193, 255, 123, 253, 201}), true, J1708RxChecksumError},
        {"byte outside its set", B({193, 255, 123, 252, 201}), true, J1708RxTemplateError},
        {"set fails and check byte wrong: the first error stays", B({193, 255, 123, 252, 7}), true, J1708RxTemplateError},
        {"MID outside its set", B({194, 255, 123, 253, 255}), true, J1708RxTemplateError},
        {"unfinished", B({193, 255, 123}), false, J1708RxNoError},
    };
    for (const Case &c : cases) {
        TJ1708ReceiveState s;
        Feed(c.bytes, t, s);
        EXPECT_EQ(s.Complete, c.complete) << c.what;
        EXPECT_EQ(s.ErrorCode, c.code) << c.what;
        EXPECT_EQ(s.Error, c.code != 0) << c.what;
        // The check byte is kept apart from the data, also when it is wrong.
        if (c.complete) {
            EXPECT_EQ(s.Received, c.bytes.substr(0, 4)) << c.what;
            EXPECT_EQ(s.ChecksumByte, static_cast<uint8_t>(c.bytes.back())) << c.what;
        }
    }
}

TEST(J1708RxStepTest, TwentyBytesFitTheTwentyFirstOverruns)
{
    TJ1708AnswerTemplate t;
    t.Count = 20;
    t.Sets.fill(J1708AnySet());
    std::string data(20, '\x05');
    std::string frame;
    AppendJ1708Checksum(data, frame);

    TJ1708ReceiveState s;
    Feed(frame, t, s);
    EXPECT_TRUE(s.Complete);
    EXPECT_FALSE(s.Error);
    EXPECT_EQ(s.Received, data);

    // A template longer than the bus allows: the 21st byte before the check byte overruns.
    t.Count = 30;
    ClearJ1708RxState(s);
    // With Count 30 none of these twenty bytes is passed as the check byte, so the message stays
    // open with its store full.
    Feed(data, t, s);
    EXPECT_FALSE(s.Complete);
    J1708RxStep(7, false, t.Sets[0], s);
    EXPECT_TRUE(s.Complete);
    EXPECT_EQ(s.ErrorCode, J1708RxOverlength);
    EXPECT_EQ(s.Received, data); // not stored
    EXPECT_EQ(s.Sum, static_cast<uint8_t>(20 * 5 + 7)); // but counted

    // After an earlier error the overrun is code 5.
    ClearJ1708RxState(s);
    // The second position now accepts 9 alone and fails on 5; the later bytes are still taken, and
    // the first error code remains.
    t.Sets[1] = J1708SingleSet(9);
    Feed(data, t, s);
    EXPECT_EQ(s.ErrorCode, J1708RxTemplateError);
    J1708RxStep(7, false, t.Sets[0], s);
    EXPECT_TRUE(s.Complete);
    EXPECT_EQ(s.ErrorCode, J1708RxOverlengthAfterError);
}

TEST(J1708RxStepTest, ClearEmptiesEveryField)
{
    TJ1708ReceiveState s;
    s.Received = "abc";
    s.FirstByteTaken = s.PidKnown = s.Complete = s.Error = true;
    s.SenderMid = 1;
    s.Pid = 379;
    s.ChecksumByte = 2;
    s.Sum = 3;
    s.ErrorCode = 6;
    ClearJ1708RxState(s);
    EXPECT_TRUE(s.Received.empty());
    EXPECT_FALSE(s.FirstByteTaken || s.PidKnown || s.Complete || s.Error);
    // One sum covers the five numeric fields, each of which was set above zero before the clear.
    EXPECT_EQ(s.SenderMid + s.Pid + s.ChecksumByte + s.Sum + s.ErrorCode, 0);
}
