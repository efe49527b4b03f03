// J1708 traffic over a pseudo-terminal pair: the port under test sends requests and
// hands every received batch to the receive step, the test plays the bus on the far
// side (echo of the PC's own message on a two-wire line, answers of analyzers and
// doors, damaged bytes and characters received with a line error).
#include "UnitKeloJ1708.h"

#include "UnitKeloProt.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include "../../platform/tests/SerialTestSupport.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <termios.h>
#include <vector>

namespace {

using q60test::B;

std::string WithChecksum(const std::string &s)
{
    std::string f;
    AppendJ1708Checksum(s, f);
    return f;
}

struct Received {
    std::string Bytes;
    uint8_t Code;
    bool Overrun;
};

// The answer side of a J1708 request, as a test tool runs it: every character of a
// batch read with a line error becomes "!" and counts as a line error.
class J1708Listener {
public:
    explicit J1708Listener(TNorvComPort &Port) : port_(Port)
    {
        port_.OnRxChar = [this](TCustomComPort *, int) { OnBatch(); };
    }
    ~J1708Listener() { port_.OnRxChar = nullptr; }

    void Request(const std::string &Message, const TJ1708AnswerTemplate &Template, bool LocalEcho)
    {
        listening_ = false;
        InitJ1708Msg(WithChecksum(Message), 0, Template, Msg, LocalEcho);
        ASSERT_TRUE(port_.SendString(Msg.Text));
    }
    void Listen(uint8_t ProtocolType)
    {
        listening_ = true;
        Type = ProtocolType;
        InitJ1708MsgAnyAnswer(BuildListeningMidSet(ProtocolType), Msg);
    }

    TJ1708Message Msg;
    std::vector<Received> Messages;
    uint8_t Type = 1;
    TJ1708FaCounts FaCounts{2, 1, 0};
    TJ1708DoorToAnalyzer DoorToAnalyzer{1, 1, 1, 0, 0, 0, 0, 0};
    int LineErrorBatches = 0;

private:
    void OnBatch()
    {
        std::string data;
        port_.ReadStrLogged(data, port_.InputCount());
        const bool lineError = (port_.LastErrors() & (ceFrame | ceRxParity | ceOverrun)) != 0;
        if (lineError) {
            ++LineErrorBatches;
            data.assign(data.size(), '!');
        }
        for (char c : data) {
            bool overrun = false;
            if (!ProcessJ1708RxChar(static_cast<uint8_t>(c), lineError, Type, overrun, Msg, FaCounts, DoorToAnalyzer))
                continue;
            Messages.push_back({Msg.Rx.Received, Msg.Rx.ErrorCode, overrun});
            if (listening_)
                InitJ1708MsgAnyAnswer(BuildListeningMidSet(Type), Msg); // the next may carry another PID
            else
                ClearJ1708RxState(Msg.Rx);
        }
    }

    TNorvComPort &port_;
    bool listening_ = false;
};

class J1708PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        savedDataFolder = DataFolder;
        DataFolder = table.Folder() + "/";
        ASSERT_TRUE(table.Register("COM7", pty.SlavePath()));
        port.SetPort("COM7");
        port.OpenNonBlocking(J1708LineSettings);
        ASSERT_TRUE(port.Connected());
    }
    void TearDown() override
    {
        port.Close();
        DataFolder = savedDataFolder;
    }
    // What the port sent; the far side reads it as the bus would carry it.
    std::string BusRead(size_t n) { return pty.Read(n, 2000); }
    bool WaitForMessages(size_t n)
    {
        return PumpUntil([&] { return listener.Messages.size() >= n; }, 3000);
    }
    // The far side marks bytes the way a UART driver does for characters received
    // with a framing error: the slave's error marking is switched off so that the
    // marks pass through the pseudo-terminal as they are.
    void MarkErrorsRaw()
    {
        termios t{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &t), 0);
        t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
        ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &t), 0);
    }
    static std::string Marked(const std::string &Data, size_t BadIndex)
    {
        std::string out;
        for (size_t i = 0; i < Data.size(); ++i) {
            if (i == BadIndex)
                out += B({0xFF, 0x00});
            out.push_back(Data[i]);
            if (Data[i] == '\xFF')
                out.push_back('\xFF');
        }
        return out;
    }

    PtyPair pty;
    TempPortTable table;
    std::string savedDataFolder;
    TNorvComPort port;
    J1708Listener listener{port};
};

TEST_F(J1708PortTest, EchoThenAnswer)
{
    TJ1708AnswerTemplate t;
    BuildDiagCodeAnswerTemplate(1, t);
    listener.Request(BuildDiagCodeRequest(J1708PcMid, 239), t, true);
    const std::string sent = BusRead(5);
    ASSERT_EQ(sent, B({170, 128, 194, 239, 37}));

    // The echo alone completes nothing.
    pty.Write(sent);
    ASSERT_TRUE(PumpUntil([&] { return listener.Msg.EchoDone; }));
    EXPECT_FALSE(listener.Msg.EchoError);
    EXPECT_TRUE(listener.Messages.empty());

    const std::string answer = B({239, 194, 2, 191, 66});
    pty.Write(WithChecksum(answer));
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(listener.Messages[0].Bytes, answer);
    EXPECT_EQ(listener.Messages[0].Code, J1708RxNoError);
    EXPECT_EQ(listener.Msg.Rx.Pid, 0); // cleared for a further answer
}

TEST_F(J1708PortTest, AnswersOfSeveralAnalyzersAndMismatches)
{
    TJ1708AnswerTemplate t;
    BuildDoorCommandAnswerTemplate(t);
    listener.Request(BuildDoorStatusMessage(193, true), t, false);
    EXPECT_EQ(BusRead(5), WithChecksum(B({193, 255, 123, 253})));

    // Three answers in one write: a good one, one with a wrong state byte, one with a
    // wrong check byte; then one from a MID that is no analyzer.
    std::string bad = WithChecksum(B({197, 255, 123, 253}));
    bad.back() = static_cast<char>(bad.back() + 1);
    pty.Write(WithChecksum(B({239, 255, 123, 253})) + WithChecksum(B({240, 255, 123, 250})) + bad +
              WithChecksum(B({193, 255, 123, 253})));
    ASSERT_TRUE(WaitForMessages(8));
    ASSERT_EQ(listener.Messages.size(), 8u);
    EXPECT_EQ(listener.Messages[0].Code, J1708RxNoError);
    EXPECT_EQ(listener.Messages[1].Code, J1708RxTemplateError);
    EXPECT_EQ(listener.Messages[1].Bytes, B({240, 255, 123, 250}));
    EXPECT_EQ(listener.Messages[2].Code, J1708RxChecksumError);
    // A wrong sender ends its message at the first byte; each of its further bytes
    // then starts a message that its first byte ends as well.
    const std::string stray = WithChecksum(B({193, 255, 123, 253}));
    for (size_t i = 3; i < 8; ++i) {
        EXPECT_EQ(listener.Messages[i].Code, J1708RxTemplateError) << i;
        EXPECT_EQ(listener.Messages[i].Bytes, stray.substr(i - 3, 1)) << i;
    }
}

TEST_F(J1708PortTest, WrongEchoFailsTheRequest)
{
    TJ1708AnswerTemplate t;
    BuildComponentIdAnswerTemplate(0, t);
    listener.Request(BuildComponentIdRequest(J1708PcMid, 197), t, true);
    std::string sent = BusRead(5);
    ASSERT_EQ(sent.size(), 5u);
    sent[1] = static_cast<char>(129); // a collision on the bus
    pty.Write(sent + WithChecksum(B({197, 243, 17, 197}) + "KELO *A1*07 1234"));
    ASSERT_TRUE(PumpUntil([&] { return listener.Msg.EchoError; }));
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(listener.Messages.empty());
    EXPECT_FALSE(listener.Msg.EchoDone);
}

TEST_F(J1708PortTest, ListeningToDoorsAndAnalyzers)
{
    listener.Listen(0);
    listener.FaCounts = {1, 0, 0};
    pty.Write(WithChecksum(B({193, 255, 123, 252})) + WithChecksum(B({192, 255, 191, 1, 7})) +
              WithChecksum(B({197, 194, 2, 191, 2})) + WithChecksum(B({197, 234, 17})));
    // The last message is rejected after its PID; its two further bytes after it.
    ASSERT_TRUE(WaitForMessages(6));
    ASSERT_EQ(listener.Messages.size(), 6u);
    EXPECT_EQ(listener.Messages[0].Bytes, B({193, 255, 123, 252}));
    EXPECT_EQ(listener.Messages[0].Code, J1708RxNoError);
    EXPECT_EQ(listener.Messages[1].Code, J1708RxNoError);
    uint8_t value = 0, door = 0, fa = 0;
    bool on = false;
    ASSERT_TRUE(ParseCountingGroup(listener.Messages[1].Bytes, 197, 0, value, on, door, fa));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(door, 1);
    EXPECT_TRUE(on);
    EXPECT_EQ(listener.Messages[2].Code, J1708RxNoError);
    // A PID the tool does not listen for is rejected after its second byte.
    EXPECT_EQ(listener.Messages[3].Bytes, B({197, 234}));
    EXPECT_EQ(listener.Messages[3].Code, J1708RxTemplateError);
}

TEST_F(J1708PortTest, LineErrors)
{
    MarkErrorsRaw();
    TJ1708AnswerTemplate t;
    BuildColdRestartAnswerTemplate(1, t);
    listener.Request(BuildColdRestartRequest(J1708PcMid, 197), t, true);
    const std::string sent = BusRead(5);
    ASSERT_EQ(sent.size(), 5u);

    // An echo read with a line error fails the request.
    pty.Write(Marked(sent, 2));
    ASSERT_TRUE(PumpUntil([&] { return listener.Msg.EchoError; }));
    EXPECT_EQ(listener.LineErrorBatches, 1);
    EXPECT_TRUE(listener.Messages.empty());

    // Without echo: the answer's batch has a line error, so all of it is "!", and
    // every character ends a message at its first byte with code 2.
    listener.Request(BuildColdRestartRequest(J1708PcMid, 197), t, false);
    BusRead(5);
    const std::string answer = WithChecksum(B({197, 255, 3, 209}));
    pty.Write(Marked(answer, 3));
    ASSERT_TRUE(WaitForMessages(answer.size()));
    ASSERT_EQ(listener.Messages.size(), answer.size());
    for (const Received &r : listener.Messages) {
        EXPECT_EQ(r.Code, J1708RxLineError);
        EXPECT_EQ(r.Bytes, "!");
    }

    // A clean answer after it is taken; the byte 255 passes the error marking.
    PumpUntil([] { return false; }, 30);
    listener.Messages.clear();
    ClearJ1708RxState(listener.Msg.Rx);
    pty.Write(Marked(answer, std::string::npos));
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(listener.Messages[0].Code, J1708RxNoError);
    EXPECT_EQ(listener.Messages[0].Bytes, answer.substr(0, 4));
}

TEST_F(J1708PortTest, VkxThroughTheTunnel)
{
    // PC to analyzer: a memory read of four bytes, addressed to analyzer 3.
    std::string msg;
    BuildJ1587TunnelMessage(3, BuildMemoryReadRequest(0x00030010, 4), msg);
    TJ1708AnswerTemplate t;
    BuildTunnelAnswerTemplate(t);
    listener.Request(msg, t, true);
    const std::string sent = BusRead(13);
    ASSERT_EQ(sent.size(), 13u);

    // The analyzer's side: a whole J1708 message for it, with the datagram inside.
    uint8_t sum = 0;
    for (char c : sent)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(sent.substr(0, 5), B({170, 254, 240, 73, 7}));
    TVkxDatagram request;
    ParseDatagramContent(sent.substr(5, 7), request);
    EXPECT_EQ(request.TypeId, 'M');
    EXPECT_EQ(request.Version, 0x10);
    EXPECT_EQ(request.Payload, B({0x10, 0x00, 0x03, 0x00, 4}));

    // Analyzer to PC: the echo, then the memory data in the tunnel back.
    const std::string reply = B({'M', 0x10, 0x10, 0x00, 0x03, 0x00, 4, 0xDE, 0xAD, 0xFF, 0xEF});
    pty.Write(sent + WithChecksum(B({240, 254, 170, 73, static_cast<int>(reply.size())}) + reply));
    ASSERT_TRUE(WaitForMessages(1));
    ASSERT_EQ(listener.Messages[0].Code, J1708RxNoError);
    ASSERT_EQ(listener.Messages[0].Bytes.size(), 16u);
    TVkxDatagram got;
    ParseDatagramContent(listener.Messages[0].Bytes.substr(5), got);
    EXPECT_EQ(got.Len, reply.size());
    TVkxMemoryData data;
    ASSERT_TRUE(ParseMemoryDataReply(got.Version, got.Payload, data));
    EXPECT_EQ(data.Address, 0x00030010u);
    EXPECT_EQ(data.Data, B({0xDE, 0xAD, 0xFF, 0xEF}));

    // The switch to VKX goes out as one J1708 message.
    std::string sw;
    BuildJ1708SwitchToVkxMessage(3, 19200, sw);
    listener.Request(sw, t, false);
    EXPECT_EQ(BusRead(20), WithChecksum(sw));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
