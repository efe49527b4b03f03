// TNorvComPort end to end: the device simulator on the far side of its pseudo-terminal,
// found through the ports table under the COM name it registered.
#include "UnitNorvComPort.h"

#include "SimClient.h"
#include "UnitNorvSystem.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using q60test::B;

// The identification request to address 1 and the length of the simulator's answer.
const std::string kIdRequest = B({0x4B, 0x45, 0x4C, 0x4F, 0x01, 0xFE, 0x02, 0x49, 0x10, 0x56});
constexpr int kIdReplyLength = 38;

// Starts a simulator and opens a port to it for each test. Members are destroyed in reverse order,
// so the port goes before the simulator process.
class NorvComPortSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("comportsim");
        std::string error;
        ASSERT_TRUE(sim.Start(dir.string(), "", error)) << error;
        // The simulator's COM name is known only after a successful Start, so the port is named
        // and opened afterwards.
        port.SetPort(sim.ComName);
        port.OpenNonBlocking({dbEight, prNone, sbOneStopBit, 38400});
    }
    void TearDown() override
    {
        // The near side closes first, then the simulator stops, and only then is the folder it was
        // started with removed.
        port.Close();
        sim.Stop();
        fs::remove_all(dir);
    }
    // Line changes may reach the simulator with a delay, so this asks again for up to 2 seconds.
    // It returns the last answer even on a timeout, so callers compare once more and a failure
    // shows the real state.
    std::string ModemLinesOnceSettled(const std::string &want)
    {
        std::string lines;
        QElapsedTimer t;
        t.start();
        while ((lines = sim.Command("GETMODEMLINES")) != want && t.elapsed() < 2000)
            QCoreApplication::processEvents();
        return lines;
    }
    fs::path dir;
    sim::SimProcess sim;
    TNorvComPort port;
};

TEST_F(NorvComPortSimTest, RequestAndReplyThroughTheComName)
{
    ASSERT_TRUE(port.Connected());
    std::string reply;
    ASSERT_TRUE(port.SendAndReceive(kIdRequest, kIdReplyLength, 0, reply, 200, false));
    EXPECT_EQ(reply.substr(0, 4), "KELO");
    // The simulator counted exactly one frame, so the request arrived whole and was not repeated.
    EXPECT_EQ(sim.Command("FRAMES"), "OK 1");
}

TEST_F(NorvComPortSimTest, EchoOfA2WireBusAndTheEchoFilter)
{
    EXPECT_FALSE(port.DetectLocalEcho());
    ASSERT_TRUE(sim.Ok("ECHO 1"));
    EXPECT_TRUE(port.DetectLocalEcho());
    EXPECT_TRUE(port.TwoWireBus);

    std::string received;
    port.OnDataReceived = [&](int, const std::string &data, bool mismatch) {
        EXPECT_FALSE(mismatch);
        received += data;
    };
    // ReceiveFilteringEcho strips the echo of the sent frame and hands the rest to OnDataReceived.
    // Both handlers must be in place before SendFrame, or early characters could be missed.
    port.OnRxChar = [this](TCustomComPort *s, int n) { port.ReceiveFilteringEcho(s, n); };
    ASSERT_TRUE(port.SendFrame(kIdRequest));
    QElapsedTimer t;
    t.start();
    // The answer may arrive in pieces. WaitMs runs the event loop, which lets the handlers collect
    // them.
    while (static_cast<int>(received.size()) < kIdReplyLength && t.elapsed() < 2000)
        port.WaitMs(10);
    // The own request is gone; the analyzer's answer is what remains.
    ASSERT_EQ(received.size(), static_cast<size_t>(kIdReplyLength));
    EXPECT_EQ(received.substr(0, 4), "KELO");
    EXPECT_TRUE(port.EchoDone);
    // RTS is dropped once the echo is complete, which turns the transmitter off and leaves the
    // 2-wire bus to the answering side.
    EXPECT_FALSE(port.RTS());
}

TEST_F(NorvComPortSimTest, PowerSwitchingThroughTheModemLines)
{
    port.SetDTRLogged(true);
    port.SetRTSLogged(true);
    EXPECT_EQ(ModemLinesOnceSettled("OK RTS=1 DTR=1"), "OK RTS=1 DTR=1");
    port.SetDTRLogged(false);
    port.SetRTSLogged(false);
    EXPECT_EQ(ModemLinesOnceSettled("OK RTS=0 DTR=0"), "OK RTS=0 DTR=0");
    port.SetRTSLogged(true);
    port.Close(); // closing drops the lines
    EXPECT_EQ(ModemLinesOnceSettled("OK RTS=0 DTR=0"), "OK RTS=0 DTR=0");
}

TEST_F(NorvComPortSimTest, SimulatorGoingAwayFailsTheNextSendCleanly)
{
    sim.Stop();
    QElapsedTimer t;
    t.start();
    bool sent = true;
    // The loss may not show on the first write, so sending is repeated until it fails or 2 seconds
    // pass.
    while (sent && t.elapsed() < 2000) {
        port.WaitMs(20);
        sent = port.SendString("x");
    }
    EXPECT_FALSE(sent);
    EXPECT_TRUE(port.ErrorFlag);
    // The failed send closed the port itself. TearDown closes and stops again, so both calls have
    // to tolerate repetition.
    EXPECT_FALSE(port.Connected());
}

} // namespace
