// The J1708 client and the KTLP port against a scripted analyzer on the far side
// of a pseudo-terminal: the test reads each request message as the bus carries
// it and answers (or not) with J1708 messages of its own making.
#include "UnitKeloJ1708Cl.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60KTLPCl.h"

#include "../../platform/tests/SerialTestSupport.h"
#include "Q60TestSupport.h"
#include "UnitNorvSystem.h"

#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using q60test::B;

std::string Checked(const std::string &Body)
{
    // The check byte brings the sum of all bytes to 0 modulo 256. A body adding up to 0x1F0 leaves
    // 0xF0 in sum and gets 0x10 appended.
    uint8_t sum = 0;
    for (unsigned char c : Body)
        sum = uint8_t(sum + c);
    return Body + char(uint8_t(0 - sum));
}

// An analyzer's tunnelled acknowledgement: MID, 254, 170, "I", L, 'E', 1.0, letter, code, data.
std::string Ack(uint8_t Mid, char Letter, uint8_t Code, const std::string &Data = std::string())
{
    const std::string datagram = std::string("E") + char(0x10) + Letter + char(Code) + Data;
    // The length byte covers the datagram from 'E' on, so it is 4 without data, and excludes the
    // check byte.
    return Checked(B({Mid, 254, 170, 'I', uint8_t(datagram.size())}) + datagram);
}

TEST(J1708Datagram, OnlyWellFormedTunnelMessagesCarryADatagram)
{
    // The messages stand here without a check byte. The length byte must match exactly: 'E', 0x10,
    // 'P', 0 are 4 bytes, so the same message announcing 5 or 3 is refused.
    struct Case {
        const char *what;
        std::string message;
        bool ok;
    } cases[] = {
        {"from MID 197", B({197, 254, 170, 'I', 4, 'E', 0x10, 'P', 0}), true},
        {"from MID 239, although asked at 197", B({239, 254, 170, 'I', 4, 'E', 0x10, 'N', 0}), true},
        {"from MID 240", B({240, 254, 170, 'I', 5, 'E', 0x10, 'U', 0, 3}), true},
        {"length byte says more", B({197, 254, 170, 'I', 5, 'E', 0x10, 'P', 0}), false},
        {"length byte says less", B({197, 254, 170, 'I', 3, 'E', 0x10, 'P', 0}), false},
        {"from a door controller", B({192, 254, 170, 'I', 4, 'E', 0x10, 'P', 0}), false},
        {"another PID", B({197, 253, 170, 'I', 4, 'E', 0x10, 'P', 0}), false},
        {"not to the PC", B({197, 254, 171, 'I', 4, 'E', 0x10, 'P', 0}), false},
        {"no tunnel mark", B({197, 254, 170, 'J', 4, 'E', 0x10, 'P', 0}), false},
        {"seven bytes", B({197, 254, 170, 'I', 2, 'E', 0x10}), false},
    };
    for (const Case &c : cases) {
        TJ1708VkxDatagram d;
        EXPECT_EQ(TJ1708ComPortReceiver::ExtractVkxDatagram(c.message, d), c.ok) << c.what;
    }
    TJ1708VkxDatagram d;
    ASSERT_TRUE(TJ1708ComPortReceiver::ExtractVkxDatagram(B({240, 254, 170, 'I', 5, 'E', 0x10, 'U', 0, 3}), d));
    // Length counts type and version as well, so 5 stands for those two and the three payload
    // bytes.
    EXPECT_EQ(d.Length, 5);
    EXPECT_EQ(d.Type, 'E');
    EXPECT_EQ(d.Version, 0x10);
    EXPECT_EQ(d.Payload, B({'U', 0, 3}));
}

class J1708ClientTest : public ::testing::Test {
protected:
    // The socket notifier and the pumped waits need a Qt application object.
    static void SetUpTestSuite() { q60test::EnsureCoreApplication(); }
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        // DataFolder is global, so it is put back in TearDown. It has to point to the temporary
        // port table before the port is made, for COM9 to lead to the pseudo-terminal.
        saved = DataFolder;
        DataFolder = table.Folder() + "/";
        ASSERT_TRUE(table.Register("COM9", pty.SlavePath()));
        port.reset(CreateKtlpComPort("COM9"));
        ASSERT_TRUE(port);
        port->OpenNonBlocking(J1708Settings());
        ASSERT_TRUE(port->Connected());
        port->Protocol()->Start();
        // The far side: every complete request is handed to Answer.
        notifier = std::make_unique<QSocketNotifier>(pty.Master(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { OnBus(); });
    }
    void TearDown() override
    {
        // The notifier goes first, so that OnBus is no longer called while the port is being
        // closed.
        notifier.reset();
        port.reset();
        DataFolder = saved;
    }
    void OnBus()
    {
        char b[256];
        // One read may bring part of a request or several of them, so the bytes are gathered in
        // pending and cut up below.
        const ssize_t n = ::read(pty.Master(), b, sizeof b);
        if (n <= 0)
            return;
        pending.append(b, size_t(n));
        // What comes before the PC's MID (the echo test's probe) is no request.
        const size_t start = pending.find(char(170));
        pending.erase(0, start == std::string::npos ? pending.size() : start);
        // A request: 170, 254, MID, 'I', L, then L bytes and the check byte.
        while (pending.size() >= 5 && pending.size() >= size_t(uint8_t(pending[4])) + 6) {
            // Five bytes up to and including L, then L bytes and one check byte: L = 3 gives 9
            // bytes. The cast keeps a length above 127 from turning negative where char is signed.
            const size_t total = size_t(uint8_t(pending[4])) + 6;
            const std::string message = pending.substr(0, total);
            pending.erase(0, total);
            // Recorded before any answer is made, so tests can also count the requests that stay
            // unanswered.
            requests.push_back(message);
            if (Answer)
                pty.Write(Answer(message));
        }
    }
    bool Wait(const std::function<bool()> &Done, int Ms = 2000) { return PumpUntil(Done, Ms); }

    PtyPair pty;
    TempPortTable table;
    std::string saved;
    std::unique_ptr<TKeloQ60KTLPComPort> port;
    std::unique_ptr<QSocketNotifier> notifier;
    std::string pending;
    std::vector<std::string> requests;
    // Left empty, the analyzer stays silent and requests are only recorded.
    std::function<std::string(const std::string &Request)> Answer;
};

TEST_F(J1708ClientTest, RequestsGoOutInTheTunnelAndTheirAcknowledgementsAreChecked)
{
    TJ1708KeloProtocol *p = port->Protocol();
    // Acknowledge every request, letter = the request's type, from MID 239.
    uint8_t code = 0;
    // In a request r[5] is the type letter and r[7] the first byte after the version, which for
    // 'U' is the level to send back. code is captured by reference, so later assignments change
    // the answers.
    Answer = [&](const std::string &r) { return Ack(239, r[5], code, r[5] == 'U' ? std::string(1, r[7]) : ""); };
    int c = -1;
    uint32_t elapsed = 0;
    uint8_t level = 0;
    ASSERT_TRUE(p->SetRunLevel(3, 1000, c, elapsed, level)) << c;
    EXPECT_EQ(level, 3);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], Checked(B({170, 254, 197, 'I', 3, 'U', 0x10, 3})));
    ASSERT_TRUE(p->WriteMemory(0x8F000, "abc", 1000, c, elapsed)) << c;
    // The length 10 is letter, version, four address bytes, the count and three data bytes. The
    // address goes low byte first: 0x8F000 becomes 00 F0 08 00.
    EXPECT_EQ(requests[1], Checked(B({170, 254, 197, 'I', 10, 'P', 0x10, 0x00, 0xF0, 0x08, 0x00, 3}) + "abc"));
    // With this tunnel type the requests are addressed to MID 240 instead of 197.
    p->TunnelType = 3;
    ASSERT_TRUE(p->EraseFlashSector(0x4000, 1000, c, elapsed)) << c;
    EXPECT_EQ(requests[2], Checked(B({170, 254, 240, 'I', 6, 'N', 0x10, 0x00, 0x40, 0, 0})));
    ASSERT_TRUE(p->RunFromAddress(0x8F000, 1000, c, elapsed)) << c;
    // The run request has an 'S' ahead of the address, which makes its length 7 against 6 for the
    // erase.
    EXPECT_EQ(requests[3], Checked(B({170, 254, 240, 'I', 7, 'R', 0x10, 'S', 0x00, 0xF0, 0x08, 0x00})));
    // A negative acknowledgement of a write fails with 1033.
    code = 1;
    EXPECT_FALSE(p->WriteMemory(0x8F000, "abc", 1000, c, elapsed));
    EXPECT_EQ(c, 1033);
    // An acknowledgement of another request, too.
    code = 0;
    Answer = [&](const std::string &) { return Ack(197, 'N', 0); };
    EXPECT_FALSE(p->RunFromAddress(0x8F000, 1000, c, elapsed));
    EXPECT_EQ(c, 1033);
}

TEST_F(J1708ClientTest, RunLevelZeroIsNotAwaitedAndSilenceIsATimeOut)
{
    TJ1708KeloProtocol *p = port->Protocol();
    int c = -1;
    uint32_t elapsed = 99;
    uint8_t level = 9;
    // No Answer is set, so this call can succeed only by not waiting for a reply.
    ASSERT_TRUE(p->SetRunLevel(0, 5000, c, elapsed, level));
    EXPECT_EQ(c, 0);
    EXPECT_LT(elapsed, 100u);
    // Three unanswered tries, each sent, end with 1034.
    int tries = 0;
    EXPECT_FALSE(port->SetRunLevel(3, 150, c, tries, elapsed, level, 3));
    EXPECT_EQ(c, 1034);
    EXPECT_EQ(tries, 3);
    // The run level 0 request and the three tries make four. The wait gives the notifier time to
    // read the last of them.
    ASSERT_TRUE(Wait([&] { return requests.size() == 4; }));
    // Unanswered writes and erases give 1033.
    EXPECT_FALSE(p->EraseFlashSector(0x4000, 150, c, elapsed));
    EXPECT_EQ(c, 1033);
}

TEST_F(J1708ClientTest, ALineErrorDiscardsTheRead)
{
    TJ1708KeloProtocol *p = port->Protocol();
    const std::string ack = Ack(197, 'P', 0);
    // The spoilt read is as long as a whole acknowledgement. Were any of it kept, the good message
    // that follows would not start at its first byte and the second check would fail.
    p->ProcessCharacters(std::string(ack.size(), '!'), true);
    EXPECT_FALSE(p->ReplyFlag);
    p->ProcessCharacters(ack, false);
    EXPECT_TRUE(p->ReplyFlag);
}

TEST_F(J1708ClientTest, TooLongRequestsAreRefusedWithoutSending)
{
    TJ1708KeloProtocol *p = port->Protocol();
    // 13 payload bytes fit (8 data bytes of a write), 14 do not.
    EXPECT_FALSE(p->SendDatagram(std::string("P") + char(0x10) + std::string(14, 'x')));
    int c = 0;
    uint32_t elapsed = 0;
    // Nine data bytes and five for address and count make 14, one more than a message carries, so
    // the not-sent code comes back.
    EXPECT_FALSE(p->WriteMemory(0x1000, std::string(9, 'x'), 100, c, elapsed));
    EXPECT_EQ(c, 0x9400);
    TNorvMemSegment seg{0x1000, 0x1013, 0};
    int tries = 0, length = 0;
    uint32_t address = 0;
    // The segment and its 20 bytes agree; it is the chunk size of 9 that is refused.
    EXPECT_FALSE(port->WriteMemorySegment(seg, std::string(20, 'x'), c, tries, elapsed, length, address, 3, 100, 9));
    EXPECT_EQ(c, KtlpCodeBadChunk);
    // Messages are pumped for a while so that a request sent by mistake would have reached OnBus
    // before the check.
    DelayWithMessages(100);
    EXPECT_TRUE(requests.empty());
    // Eight bytes go out whole.
    EXPECT_TRUE(p->SendDatagram(std::string("P") + char(0x10) + std::string(13, 'x')));
    ASSERT_TRUE(Wait([&] { return requests.size() == 1; }));
    // Five header bytes, letter and version, 13 payload bytes and the check byte make 21.
    EXPECT_EQ(requests[0].size(), 21u);
}

TEST_F(J1708ClientTest, SegmentsGoOutInChunksOfEight)
{
    Answer = [&](const std::string &r) { return Ack(197, r[5], 0); };
    // The end is inclusive, so this is 0x14 = 20 bytes, which go out as 8, 8 and 4.
    TNorvMemSegment seg{0x3F00, 0x3F13, 0};
    std::string data;
    for (int i = 0; i < 20; ++i)
        data += char(i);
    int c = -1, tries = 0, length = 0;
    uint32_t elapsed = 0, address = 0;
    ASSERT_TRUE(port->WriteMemorySegment(seg, data, c, tries, elapsed, length, address, 3, 500, 8)) << c;
    ASSERT_EQ(requests.size(), 3u);
    const uint32_t starts[3] = {0x3F00, 0x3F08, 0x3F10};
    const size_t counts[3] = {8, 8, 4};
    for (int i = 0; i < 3; ++i) {
        const std::string &r = requests[size_t(i)];
        // After five header bytes, letter and version the address starts at offset 7, the count is
        // at 11 and the data begins at 12.
        EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t *>(r.data()) + 7), starts[i]);
        EXPECT_EQ(uint8_t(r[11]), counts[i]);
        EXPECT_EQ(r.substr(12, counts[i]), data.substr(size_t(8 * i), counts[i]));
    }
}

TEST_F(J1708ClientTest, AFailedSegmentSendsNoRunRequest)
{
    // The second segment's writes are refused.
    Answer = [&](const std::string &r) {
        // For an 'R' request offset 7 holds the 'S' and not the address, but the value is used
        // only together with 'P'.
        const uint32_t a = GetLE32(reinterpret_cast<const uint8_t *>(r.data()) + 7);
        return Ack(197, r[5], r[5] == 'P' && a >= 0x90000 ? 1 : 0);
    };
    TKeloQ60Mem image;
    int err = 0;
    const std::string first(10, 'a'), second(4, 'b');
    // Both segments carry the update module's tag, so the download takes both and reaches the
    // refused one.
    ASSERT_TRUE(image.AddBuffer(0x8F000, 10, err, first.data(), Q60UpdateModuleTag));
    ASSERT_TRUE(image.AddBuffer(0x90000, 4, err, second.data(), Q60UpdateModuleTag));
    int c = -1;
    EXPECT_FALSE(port->DownloadImage(image, 8, c));
    EXPECT_EQ(c, 1033);
    // 8 + 2 bytes of the first, three tries of the second, no 'R'.
    ASSERT_EQ(requests.size(), 5u);
    // A run request would show up here as an 'R' at offset 5.
    for (const auto &r : requests)
        EXPECT_EQ(r[5], 'P');
}

} // namespace
