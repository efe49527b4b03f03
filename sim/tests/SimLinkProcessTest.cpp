// q60sim with analyzers on IBIS and J1708: telegrams written to its
// pseudo-terminal, the answers read back, the switch to VKX and back, and
// the link on the control channel.
#include "CPort.h"
#include "SimTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace q60test;

// Built here byte by byte, apart from the simulator's own framing.
std::string Ibis(const std::string &text)
{
    unsigned x = 0x0D;
    for (char c : text)
        x ^= static_cast<unsigned char>(c) & 0x7F;
    return text + '\r' + static_cast<char>(0x7F ^ x);
}

std::string J1708(const std::string &body)
{
    unsigned sum = 0;
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    return body + static_cast<char>((256 - sum % 256) % 256);
}

std::string Vkx(const std::string &addressed)
{
    std::string f = "KELO" + addressed;
    unsigned char c = 0;
    for (char ch : f)
        c ^= static_cast<unsigned char>(ch);
    return f + static_cast<char>(~c);
}

class SimLinkProcessTest : public SimPtyTest {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("SimLinkProcessTest"); }
    void SetUp() override
    {
        dir = FreshTestFolder("simlinkprocess");
        WriteFile(dir / "links.ini", "[Analyzer]\nAddress=1\nLink=IBIS\n"
                                     "[Analyzer]\nAddress=2\nLink=J1708\nJ1708Protocol=U2\n"
                                     "Door=1,0,0,0,0,12,10\nDoor=2,100,100,1,0,3,4\n");
        ASSERT_NO_FATAL_FAILURE(StartSimPty((dir / "state").string(), (dir / "links.ini").string()));
    }
};

} // namespace

TEST_F(SimLinkProcessTest, IbisTelegramsAndTheSwitchToVkxAndBack)
{
    EXPECT_EQ(sim.Command("LINK 1"), "OK IBIS 1200");
    EXPECT_EQ(Ask(Ibis("bV1"), 10), Ibis("bVFW0512"));
    EXPECT_EQ(sim.Command("FRAMES"), "OK 1");
    EXPECT_EQ(sim.Command("LASTFRAME"), "OK 62 56 31 0D 77");
    // A 2-wire bus: the echo of the telegram comes first.
    ASSERT_TRUE(sim.Ok("ECHO 1"));
    EXPECT_EQ(Ask(Ibis("bY1"), 9), Ibis("bY1") + Ibis("bF"));
    EXPECT_EQ(sim.Command("COUNTSIM 1"), "OK 1");
    ASSERT_TRUE(sim.Ok("RESET"));
    ASSERT_TRUE(sim.Ok("DROP E"));
    EXPECT_EQ(Ask(Ibis("bE1"), 1, 300), "");
    ASSERT_TRUE(sim.Ok("DROP OFF"));
    // VKX is not heard while the port listens on IBIS.
    const std::string status = Vkx(B({1, 0xFE, 2, 'S', 0x20}));
    EXPECT_EQ(Ask(status, 1, 300), "");

    // The switch is not answered; VKX at the requested rate follows.
    EXPECT_EQ(Ask(Ibis("b!1KELO9600"), 1, 300), "");
    EXPECT_EQ(sim.Command("LINK 1"), "OK VKX 9600");
    std::string reply = Ask(status, 23);
    ASSERT_EQ(reply.size(), 23u);
    EXPECT_EQ(reply.substr(0, 9), B({'K', 'E', 'L', 'O', 0xFE, 0x01, 15, 'S', 0x20}));
    EXPECT_EQ(Ask(Ibis("bV1"), 1, 300), "");

    // 'B' 1.1 back to IBIS 1200 Bd 7E2: acknowledged on VKX, then IBIS again.
    const std::string back = Vkx(B({1, 0xFE, 14, 'B', 0x11, 0xB0, 0x04, 0, 0, 7, 'E', 2, 0, 'I', 'B', 'I', 'S'}));
    reply = Ask(back, 24);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(reply.substr(7, 4), B({'E', 0x10, 'B', 0}));
    EXPECT_EQ(sim.Command("LINK 1"), "OK IBIS 1200");
    EXPECT_EQ(Ask(Ibis("bT1"), 4), Ibis("bF"));
}

TEST_F(SimLinkProcessTest, J1708RequestsTheTunnelAndTheLinkOnTheControlChannel)
{
    EXPECT_EQ(sim.Command("LINK 2"), "OK J1708 9600");
    // 'I' 2.0 through the tunnel to analyzer 2 (MID 239), after an echo test's CRs.
    std::string reply = Ask("\r\r" + J1708(B({170, 254, 239, 73, 2, 73, 32})), 19);
    EXPECT_EQ(reply, J1708(B({239, 254, 170, 73, 13, 'I', 0x20, 'Q', '6', '0', 'U', '2', 2, 2, 1, 'A', 2, 'B'})));
    // Counting data of type U2: every group in one message.
    EXPECT_EQ(Ask(J1708(B({170, 255, 128, 191, 239})), 15),
              J1708(B({239, 255, 191, 1, 12, 191, 2, 10, 191, 3, 3, 191, 4, 4})));
    EXPECT_EQ(sim.Command("FRAMES"), "OK 2");
    // What a listening tool hears unasked: a door controller's status, the counting data.
    ASSERT_TRUE(sim.Ok("DOOR 2 1 100 100"));
    EXPECT_EQ(ReadFor(fd, 2000, 5), J1708(B({192, 255, 123, 253})));
    ASSERT_TRUE(sim.Ok("COUNT 2 1 0 20 21"));
    EXPECT_EQ(ReadFor(fd, 2000, 15), J1708(B({239, 255, 191, 1, 20, 191, 2, 21, 191, 3, 3, 191, 4, 4})));
    ASSERT_TRUE(sim.Ok("SEND C1 FF 7B FC"));
    EXPECT_EQ(ReadFor(fd, 2000, 4), B({0xC1, 0xFF, 0x7B, 0xFC}));
    EXPECT_EQ(sim.Command("SEND"), "ERR SEND <hex bytes>");
    // Analyzer 1 listens on IBIS and is not asked.
    EXPECT_EQ(Ask(J1708(B({170, 128, 243, 197})), 1, 300), "");

    // The switch through the tunnel: 'B' 1.1, 38400 Bd 8N1, "KELO".
    EXPECT_EQ(Ask(J1708(B({170, 254, 239, 73, 14, 'B', 0x11, 0x00, 0x96, 0, 0, 8, 'N', 1, 0, 'K', 'E', 'L', 'O'})), 1,
                  300),
              "");
    EXPECT_EQ(sim.Command("LINK 2"), "OK VKX 38400");
    EXPECT_EQ(Ask(Vkx(B({2, 0xFE, 2, 'S', 0x20})), 23).size(), 23u);

    // The control channel moves it back.
    ASSERT_TRUE(sim.Ok("LINK 2 J1708"));
    EXPECT_EQ(sim.Command("LINK 2"), "OK J1708 9600");
    EXPECT_EQ(Ask(J1708(B({170, 128, 194, 239})), 6), J1708(B({239, 194, 2, 191, 66})));
    ASSERT_TRUE(sim.Ok("LINK 1 IBIS8N1 2400"));
    EXPECT_EQ(sim.Command("LINK 1"), "OK IBIS8N1 2400");
    EXPECT_EQ(sim.Command("LINK 1 RS485").rfind("ERR", 0), 0u);
    EXPECT_EQ(sim.Command("LINK 1 VKX 0").rfind("ERR", 0), 0u);
    EXPECT_EQ(sim.Command("LINK 9"), "ERR no analyzer at 9");
}

// The programs' serial component with the links' line settings on the
// simulator's pseudo-terminal (which takes them without checking them).
TEST_F(SimLinkProcessTest, SerialComponentWithIbisAndJ1708LineSettings)
{
    TComTimeouts timeouts;
    timeouts.ReadInterval = 0;
    timeouts.ReadTotalConstant = 2000;
    {
        TCustomComPort port;
        port.SetPort(sim.ComName);
        port.SetDataBits(dbSeven);
        port.SetParity(prEven);
        port.SetStopBits(sbTwoStopBits);
        port.SetBaudRate(br1200);
        port.SetTimeouts(timeouts);
        ASSERT_NO_THROW(port.Open());
        EXPECT_EQ(port.WriteStr(Ibis("bS1")), 5);
        std::string got;
        port.ReadStr(got, 5);
        EXPECT_EQ(got, Ibis("bS0"));
        port.Close();
    }
    TCustomComPort port;
    port.SetPort(sim.ComName);
    port.SetDataBits(dbEight);
    port.SetParity(prNone);
    port.SetStopBits(sbOneStopBit);
    port.SetBaudRate(br9600);
    port.SetTimeouts(timeouts);
    ASSERT_NO_THROW(port.Open());
    // A door status request: door 1 closed, door 2 open, each from its controller's MID.
    const std::string rq = J1708(B({170, 255, 128, 123, 239}));
    EXPECT_EQ(port.WriteStr(rq), static_cast<int>(rq.size()));
    std::string got;
    port.ReadStr(got, 10);
    EXPECT_EQ(got, J1708(B({192, 255, 123, 252})) + J1708(B({193, 255, 123, 253})));
    port.Close();
}
