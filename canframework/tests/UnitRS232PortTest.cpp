/*
 * The tests run a serial port class against a pseudo terminal: the port opens the slave side under
 * a COM name from a temporary table, and the test plays the device on the master side. They cover
 * the parameter text, opening and closing, transfer, the time limits of a read, the log and the
 * modem lines told to a simulated device. A port must be opened before it is used, and a read may
 * return fewer bytes than asked, so tests that need a full count read in a loop. Time checks have
 * wide upper bounds so that a busy machine does not fail them. ControlSocketPeer collects the
 * modem lines on a thread of its own, and the test polls its text under a lock.
 */
#include "UnitRS232Port.h"

#include "../../platform/tests/ForeignSocket.h"
#include "../../platform/tests/SerialTestSupport.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <mutex>
#include <atomic>

using Clock = std::chrono::steady_clock;

namespace {

using q60test::ErrorOf;
using q60test::MsSince;

using q60test::ReadFile;

TRS232Parameters Params(const std::string &text)
{
    TRS232Parameters p;
    ParseRS232Parameters(text, p);
    return p;
}

// A port whose log lines carry a fixed time.
class FixedTimePort : public TRS232Port {
public:
    using TRS232Port::TRS232Port;
    // With the time fixed, the whole log file can be compared as one exact text.
    TDateTime LogTime() const override { return EncodeDateTime(2024, 3, 5, 14, 7, 9, 42); }
};

class RS232PortTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works on a missing
    // terminal or an unregistered name.
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(table.Register("COM3", pty.SlavePath()));
    }
    PtyPair pty;
    TempPortTable table;
};

} // namespace

TEST(RS232ParametersTest, AcceptedTexts)
{
    // The numbers are positions in lists, not the values themselves: 38400 baud is 10, 8 data bits
    // are 2, and the stop bits 1, 1.5 and 2 are 0, 1 and 2. Parity N, O, E gives 0, 1, 2 and
    // handshake N, R gives 0, 1, in capital or small letters.
    struct Case {
        const char *text;
        int baud, dataBits, parity, stopBits, handshake;
    } cases[] = {
        {"38400,8,N,1,N", 10, 2, 0, 0, 0}, {"38400,8,n,1,r", 10, 2, 0, 0, 1}, {"110,6,O,1.5,N", 0, 0, 1, 1, 0},
        {"115200,7,e,2,R", 13, 1, 2, 2, 1}, {"10472,8,N,1,N", 7, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TRS232Parameters p = Params(c.text);
        EXPECT_EQ(p.BaudRate, c.baud) << c.text;
        EXPECT_EQ(p.DataBits, c.dataBits) << c.text;
        EXPECT_EQ(p.Parity, c.parity) << c.text;
        EXPECT_EQ(p.StopBits, c.stopBits) << c.text;
        EXPECT_EQ(p.Handshake, c.handshake) << c.text;
    }
    // RS232BaudRate goes the other way, from position to rate; position 14 has no rate and gives
    // 0.
    EXPECT_EQ(RS232BaudRate(7), 10472);
    EXPECT_EQ(RS232BaudRate(13), 115200);
    EXPECT_EQ(RS232BaudRate(14), 0);
}

TEST(RS232ParametersTest, RefusedTextsNameTheFirstBadField)
{
    // Fields are judged from left to right, so a text with five bad fields reports the baud rate.
    // An empty last field counts as missing, while a sixth field is reported as a bad handshake.
    // Fields are compared as text: 1.0 is not 1, and a leading space spoils the baud rate.
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"38400,8,N,1", "Syntax error in parameter string"},
        {"38400,8,N,1,", "Syntax error in parameter string"},
        {"", "Syntax error in parameter string"},
        {"38400,8,N,1,N,X", "Unknown handshake sign in parameter string"},
        {"31250,8,N,1,N", "Unknown baud rate in parameter string"},
        {"31250,9,X,3,Z", "Unknown baud rate in parameter string"},
        {"9600,5,N,1,N", "Unknown data bit number in parameter string"},
        {"9600,8,M,1,N", "Unknown parity sign in parameter string"},
        {"9600,8,N,1.0,N", "Unknown stop bit number in parameter string"},
        {" 9600,8,N,1,N", "Unknown baud rate in parameter string"},
    };
    for (const Case &c : cases) {
        TRS232Parameters p;
        // 99 is no position a valid text gives, so a record written before the error would show.
        p.BaudRate = 99;
        EXPECT_EQ(ErrorOf([&] { ParseRS232Parameters(c.text, p); }), c.error) << c.text;
        EXPECT_EQ(p.BaudRate, 99) << "record changed by a refused text " << c.text;
    }
}

TEST_F(RS232PortTest, ClosedPortRefusesEveryCall)
{
    TRS232Port port("COM3", Params("9600,8,N,1,N"));
    EXPECT_FALSE(port.IsOpen());
    uint8_t b[4] = {};
    for (auto f : std::vector<std::function<void()>>{
             [&] { port.Read(b, 4); }, [&] { port.Write(b, 4); }, [&] { port.SetRTS(); }, [&] { port.ClearRTS(); },
             [&] { port.Purge(); }, [&] { port.ApplyParameters(); }, [&] { port.CheckOpen(); }})
        EXPECT_EQ(ErrorOf(f), "RS-232 port not open");
    port.Close(); // closing a closed port is harmless
}

TEST_F(RS232PortTest, MissingOrTakenPortFailsToOpen)
{
    // COM9 is not in the table, which holds COM3 alone.
    TRS232Port missing("COM9", Params("9600,8,N,1,N"));
    EXPECT_EQ(ErrorOf([&] { missing.Open(); }), "Cannot set communication parameters");
    EXPECT_FALSE(missing.IsOpen());

    TRS232Port first("COM3", Params("9600,8,N,1,N"));
    first.Open();
    EXPECT_TRUE(first.IsOpen());
    // A port is held by one object at a time; the failed attempt leaves second closed but usable,
    // and it opens once first has let go.
    TRS232Port second("COM3", Params("9600,8,N,1,N"));
    EXPECT_THROW(second.Open(), ERS232PortException);
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_NO_THROW(second.Open());
}

TEST_F(RS232PortTest, BytesGoBothWaysUnchanged)
{
    // 10472 baud is no standard rate of the system's serial driver.
    TRS232Port port("com3", Params("10472,8,E,2,N"));
    port.Open();
    EXPECT_FALSE(port.RTSState());
    // These are bytes a terminal driver may treat specially if it is not set to raw: zero, 0xFF,
    // the flow control characters 0x11 and 0x13, and the line ends.
    const uint8_t out[] = {0x01, 0xA0, 0xFF, 0x00, 0x11, 0x13, 0x0D, 0x0A};
    port.Write(out, sizeof out);
    // Write raises RTS by itself, and the line stays up until ClearRTS.
    EXPECT_TRUE(port.RTSState());
    EXPECT_EQ(pty.Read(sizeof out), std::string(reinterpret_cast<const char *>(out), sizeof out));
    port.ClearRTS();
    EXPECT_FALSE(port.RTSState());

    // The length is given because the text has a zero byte, at which a plain C string would end.
    pty.Write(std::string("\xFF\x00\x11\x13\r\n", 6));
    uint8_t in[64] = {};
    int32_t got = 0;
    auto t = Clock::now();
    // The six bytes may come in several pieces, so each read goes on at in + got with the room
    // that is left.
    while (got < 6 && MsSince(t) < 3000)
        got += port.Read(in + got, 64 - got);
    ASSERT_EQ(got, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(in), 6), std::string("\xFF\x00\x11\x13\r\n", 6));
}

TEST_F(RS232PortTest, ReadEndsAfterItsTimeOutOrWhenWoken)
{
    TRS232Port port("COM3", Params("38400,8,N,1,N"));
    port.Open();
    uint8_t in[1000];
    // Nothing comes: 10 ms per asked byte plus 10 ms.
    auto t = Clock::now();
    EXPECT_EQ(port.Read(in, 5), 0);
    // Five bytes allow 5 * 10 + 10 = 60 ms; the check asks for 50 to leave room for timer
    // rounding.
    EXPECT_GE(MsSince(t), 50);
    EXPECT_LT(MsSince(t), 2000);

    // A read that would wait ten seconds ends at once on a wake-up or a purge.
    std::thread waker([&] {
        // The pause lets the main thread get into its read first. The limit of that read is 1000 *
        // 10 + 10 = 10010 ms, so ending below 5000 shows that the wake-up ended it.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        port.WakeRead();
    });
    t = Clock::now();
    EXPECT_EQ(port.Read(in, 1000), 0);
    waker.join();
    EXPECT_LT(MsSince(t), 5000);

    std::thread purger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        port.Purge();
    });
    t = Clock::now();
    EXPECT_EQ(port.Read(in, 1000), 0);
    purger.join();
    EXPECT_LT(MsSince(t), 5000);

    // A wake-up given before the read starts is not lost, and it is used up by that read.
    port.WakeRead();
    t = Clock::now();
    EXPECT_EQ(port.Read(in, 1000), 0);
    EXPECT_LT(MsSince(t), 5000);
    // Bytes sent after the woken read must still arrive; the loop allows for a read that returns
    // early.
    pty.Write("xy");
    int32_t got = 0;
    t = Clock::now();
    while (got < 2 && MsSince(t) < 3000)
        got += port.Read(in + got, 2 - got);
    EXPECT_EQ(got, 2);
}

TEST_F(RS232PortTest, ReadReturnsWhatCameWhenTheLineFallsSilent)
{
    TRS232Port port("COM3", Params("38400,8,N,1,N"));
    port.Open();
    pty.Write("abc");
    // The pause lets all three bytes arrive, so that a single read can return them together.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint8_t in[1000];
    auto t = Clock::now();
    // The read asks for 1000 bytes but ends once the line is silent, far below its full limit of
    // 10010 ms.
    EXPECT_EQ(port.Read(in, 1000), 3);
    EXPECT_LT(MsSince(t), 5000);
}

TEST_F(RS232PortTest, VanishedFarSideNeitherSpinsNorHangs)
{
    TRS232Port port("COM3", Params("38400,8,N,1,N"));
    port.Open();
    pty.CloseMaster();
    uint8_t in[10];
    auto t = Clock::now();
    // Ten bytes allow 10 * 10 + 10 = 110 ms, and the check below asks for at least 80 of them.
    EXPECT_EQ(port.Read(in, 10), 0);
    // The read waits out its own time instead of returning at once in a loop.
    EXPECT_GE(MsSince(t), 80);
    EXPECT_THROW(port.Write(in, 10), ERS232PortException);
    port.Close();
}

TEST_F(RS232PortTest, LogLinesCarryTimePortAndBytes)
{
    QTemporaryDir dir;
    const std::string logName = dir.path().toStdString() + "/serial.log";
    {
        // The temporary stream closes at the end of this statement, so the line is on disk before
        // the port opens the log. It must survive, as the log is appended to.
        std::ofstream(logName) << "earlier line\r\n";
        FixedTimePort port("COM3", Params("38400,8,N,1,N"));
        // The log is opened before the port and closed after it, or the open and close lines would
        // be missing.
        port.OpenLog(logName);
        EXPECT_TRUE(port.Logging());
        port.Open();
        const uint8_t out[] = {0x01, 0xA0, 0xFF};
        port.Write(out, 3);
        pty.Read(3);
        pty.Write("AB");
        uint8_t in[8];
        int32_t got = 0;
        auto t = Clock::now();
        while (got < 2 && MsSince(t) < 3000)
            got += port.Read(in + got, 2 - got);
        port.Close();
        port.CloseLog();
        EXPECT_FALSE(port.Logging());
        // Logging without an open log is silently ignored; the file compared below has no such
        // line.
        port.Log("not written");
    }
    // Each byte is followed by a space, also the last one, and "in" has a second space so that its
    // bytes stand under those of "out".
    EXPECT_EQ(ReadFile(logName), "earlier line\r\n"
                                 "05.03.2024 14:07:09:042 [COM3] - open\r\n"
                                 "05.03.2024 14:07:09:042 [COM3] - out 01 A0 FF \r\n"
                                 "05.03.2024 14:07:09:042 [COM3] - in  41 42 \r\n"
                                 "05.03.2024 14:07:09:042 [COM3] - close\r\n");
}

TEST_F(RS232PortTest, LogTimeIsTheClockByDefault)
{
    QTemporaryDir dir;
    const std::string logName = dir.path().toStdString() + "/now.log";
    TRS232Port port("COM3", Params("38400,8,N,1,N"));
    // The date is taken before and after the log line, since midnight may pass in between; either
    // one is accepted.
    const std::string before = FormatDateTime("dd.mm.yyyy", Now());
    port.OpenLog(logName);
    port.Log("hello");
    port.CloseLog();
    const std::string after = FormatDateTime("dd.mm.yyyy", Now());
    std::string line = ReadFile(logName);
    EXPECT_TRUE(line.substr(0, 10) == before || line.substr(0, 10) == after) << line;
    // The time stamp is 23 characters long, 10 for the date, a space and 12 for the time with
    // milliseconds, so the rest starts at 23.
    EXPECT_EQ(line.substr(23), " [COM3] - hello\r\n");
}

namespace {

// The control socket of a simulated device: collects the lines it is told and answers each.
class ControlSocketPeer {
public:
    // The socket is listening when the constructor returns, so a port opened next can connect even
    // before the thread runs.
    explicit ControlSocketPeer(const std::string &path) : path_(path)
    {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing the address also ends the path, which must be shorter than sun_path.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::copy(path.begin(), path.end(), addr.sun_path);
        // The chain stops at the first step that fails; ok_ then stays false and no thread is
        // started.
        ok_ = listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              ::listen(listen_, 4) == 0;
        if (ok_)
            thread_ = std::thread([this] { Run(); });
    }
    ~ControlSocketPeer()
    {
        // The order matters: the thread is told to stop and joined before the listening socket it
        // polls is closed.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            ::close(listen_);
    }
    bool Ok() const { return ok_; }
    std::string Lines()
    {
        // Returns a copy made under the lock, because the thread may be appending at the same
        // time.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    void Run()
    {
        std::vector<int> clients;
        while (!stop_) {
            // The list is built anew each round, with the listening socket at 0 and the clients
            // from 1 on.
            std::vector<pollfd> p{{listen_, POLLIN, 0}};
            for (int c : clients)
                p.push_back({c, POLLIN, 0});
            // The limit of 10 ms brings the loop back to stop_ even when nobody sends, so the
            // destructor does not wait long.
            if (::poll(p.data(), p.size(), 10) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                int c = ::accept(listen_, nullptr, nullptr);
                if (c >= 0)
                    clients.push_back(c);
            }
            // A client accepted just now is not in p yet; it is served from the next round on.
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[256];
                // A stream does not keep line borders, so pieces are appended as they come and the
                // whole text is compared later.
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n > 0) {
                    {
                        // The lock covers the append alone, so a reader of Lines() never waits for
                        // the answer to be sent.
                        std::lock_guard<std::mutex> lock(mutex_);
                        lines_.append(buf, size_t(n));
                    }
                    (void)!::send(p[i].fd, "OK\n", 3, MSG_NOSIGNAL);
                }
            }
        }
        for (int c : clients)
            ::close(c);
    }
    std::string path_;
    int listen_ = -1;
    bool ok_ = false;
    // Atomic because the destructor sets it while the thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string lines_;
};

} // namespace

TEST(RS232PortSimulatorTest, ModemLinesReachASimulatedDevice)
{
    PtyPair pty;
    TempPortTable table;
    ASSERT_TRUE(pty.Ok());
    const std::string socketPath = table.Folder() + "/ctl.sock";
    // The peer must listen before the port opens, since opening already sends the first line.
    ControlSocketPeer peer(socketPath);
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(table.Register("COM4", pty.SlavePath(), socketPath));
    {
        TRS232Port port("COM4", Params("38400,8,N,1,N"));
        port.Open();
        const uint8_t b[] = {0x55};
        port.Write(b, 1);
        port.Write(b, 1); // no change, nothing told
        port.ClearRTS();
        port.SetRTS();
        port.Close();
    }
    auto t = Clock::now();
    // Opening tells the device both lines are off, whatever it last heard.
    const std::string expected = "MODEMLINES RTS=0 DTR=0\nMODEMLINES RTS=1 DTR=0\nMODEMLINES RTS=0 DTR=0\nMODEMLINES RTS=1 DTR=0\n"
                                 "MODEMLINES RTS=0 DTR=0\n";
    // The peer's thread may lag behind the port, so its text is polled for up to 3 seconds; the
    // check after the loop then reports any difference.
    while (peer.Lines() != expected && MsSince(t) < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(peer.Lines(), expected);
}

TEST(RS232PortSimulatorTest, ModemLinesGoToNoSocketOfAnotherUser)
{
    PtyPair pty;
    TempPortTable table;
    ASSERT_TRUE(pty.Ok());
    sockettest::ForeignListener foreign;
    ASSERT_TRUE(foreign.Ok());
    ASSERT_TRUE(foreign.GiveFileToTestUser());
    ASSERT_TRUE(table.Register("COM4", pty.SlavePath(), foreign.Path()));
    {
        // The same calls tell a simulated device its lines in the test before; here they must
        // succeed without telling the socket anything.
        TRS232Port port("COM4", Params("38400,8,N,1,N"));
        port.Open();
        port.SetRTS();
        port.ClearRTS();
        port.Close();
    }
    // Every modem line starts with MODEMLINES, so a single D in the received text would give one
    // away.
    EXPECT_EQ(foreign.Seen(300).find('D'), std::string::npos);
}
