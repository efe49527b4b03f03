#include "CanAdapterApi.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/can.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

bool Exists(const std::string &Path)
{
    struct stat st{};
    return ::stat(Path.c_str(), &st) == 0;
}

// A peer process on the simulated bus; gone (killed if need be) with the object.
class Peer : public q60test::ChildProcess {
public:
    Peer(int Prescaler, int Segment1, int Segment2)
        : ChildProcess(CAN_BUS_PEER,
                       {std::to_string(Prescaler), std::to_string(Segment1), std::to_string(Segment2)})
    {
    }
    // The first line the peer printed, within 5 s.
    std::string FirstLine()
    {
        std::string line;
        ReadLine(line);
        return line;
    }
};

class CanAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hub_ = q60test::FreshSocketPath("canhub");
        ::setenv("Q60_CAN_HUB", hub_.c_str(), 1);
        ::setenv("Q60_CAN_BACKEND", "sim", 1);
        ::unsetenv("Q60_CAN_FAIL");
    }
    void TearDown() override
    {
        INIPC_close_board();
        ::unlink((hub_ + ".lock").c_str());
    }

    static int32_t Open(int Prescaler, int Segment1, int Segment2, const CanAdapterEvent *Event = nullptr)
    {
        uint16_t word = 0xFFFF;
        int32_t r = INIPC_initialize_board(&word);
        for (int32_t s : {CANPC_reset_board(), CANPC_reset_chip(),
                          CANPC_initialize_chip(Prescaler, 1, Segment1, Segment2, 0),
                          CANPC_set_interrupt_event(Event), CANPC_start_chip()})
            if (r == 0)
                r = s;
        return r;
    }

    // Waits up to TimeoutMs for a frame; its kind, 0 when none came.
    static int32_t ReadWithin(uint8_t *Rec, int TimeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        do {
            if (int32_t k = CANPC_read_ac(Rec))
                return k;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (Clock::now() < until);
        return 0;
    }

    // Opens the board at 500 kbit/s and has a peer process on the bus answer one frame;
    // Check, when given, runs while both are still on the bus.
    static void HearAPeer(const std::function<void()> &Check = {})
    {
        ASSERT_EQ(Open(1, 11, 4), 0);
        Peer peer(1, 11, 4);
        ASSERT_EQ(peer.FirstLine(), "READY");
        const uint8_t data[1] = {7};
        ASSERT_EQ(CANPC_send_data(0x200, 1, 1, data), 0);
        uint8_t rec[CanReadRecordSize];
        EXPECT_EQ(ReadWithin(rec, 3000), CanKindExtendedFrame);
        if (Check)
            Check();
    }

    std::string hub_;
};

TEST_F(CanAdapterTest, BoardOpenWritesNothingIntoTheCallersBlock)
{
    // Exactly the one word the caller owns: a write past it is caught by the
    // address sanitizer, a write into it by the comparison.
    auto *word = new uint16_t(0xFFFF);
    EXPECT_EQ(INIPC_initialize_board(word), 0);
    EXPECT_EQ(*word, 0xFFFF);
    delete word;
    EXPECT_NE(INIPC_initialize_board(nullptr), 0);
}

TEST_F(CanAdapterTest, NothingFlowsBeforeTheChipIsStarted)
{
    uint8_t rec[CanReadRecordSize];
    const uint8_t data[2] = {1, 2};
    EXPECT_NE(CANPC_send_data(0x100, 1, 2, data), 0);
    EXPECT_EQ(CANPC_read_ac(rec), 0);
    EXPECT_NE(CANPC_reset_board(), 0) << "no board yet";
    uint16_t word = 0xFFFF;
    ASSERT_EQ(INIPC_initialize_board(&word), 0);
    EXPECT_NE(CANPC_start_chip(), 0) << "no bit timing yet";
    EXPECT_NE(CANPC_send_data(0x100, 1, 2, data), 0);
    EXPECT_NE(CANPC_initialize_chip(0, 1, 11, 4, 0), 0) << "a zero prescaler gives no bit rate";
    EXPECT_EQ(INIPC_close_board(), 0);
    EXPECT_EQ(INIPC_close_board(), 0) << "closing twice is harmless";
}

TEST_F(CanAdapterTest, NamedEntryPointFailsOnRequest)
{
    ::setenv("Q60_CAN_FAIL", "CANPC_set_mode2", 1);
    uint16_t word = 0xFFFF;
    ASSERT_EQ(INIPC_initialize_board(&word), 0);
    EXPECT_EQ(CANPC_set_mode(0, 0), 0);
    EXPECT_NE(CANPC_set_mode2(0, 0), 0);
}

struct BusCase {
    const char *Name;
    int Prescaler, Segment1, Segment2;   // the peer's chip setting
    bool Hears;
};

class CanBusAcrossProcesses : public CanAdapterTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(CanBusAcrossProcesses, OnlyNodesOfTheSameBitRateHearEachOther)
{
    const BusCase &c = GetParam();
    std::atomic<int> signalled{0};
    CanAdapterEvent ev{[](void *ctx) { static_cast<std::atomic<int> *>(ctx)->fetch_add(1); }, &signalled};
    // 500 kbit/s here, the peer's rate from the table.
    ASSERT_EQ(Open(1, 11, 4, &ev), 0);
    Peer peer(c.Prescaler, c.Segment1, c.Segment2);
    ASSERT_EQ(peer.FirstLine(), "READY");

    const uint8_t data[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    ASSERT_EQ(CANPC_send_data(0x04800000, 1, 5, data), 0);
    uint8_t rec[CanReadRecordSize];
    std::memset(rec, 0xCC, sizeof(rec));
    const int32_t kind = ReadWithin(rec, c.Hears ? 3000 : 300);
    if (c.Hears) {
        ASSERT_EQ(kind, CanKindExtendedFrame);
        uint32_t id;
        int32_t len, lost;
        std::memcpy(&id, rec + CanRecIdentifier, 4);
        std::memcpy(&len, rec + CanRecDataLength, 4);
        std::memcpy(&lost, rec + CanRecLostCount, 4);
        EXPECT_EQ(id, 0x04800001u);
        EXPECT_EQ(len, 5);
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(0, std::memcmp(rec + CanRecData, data, 5));
        EXPECT_GE(signalled.load(), 1) << "the receive event was not signalled";
    } else {
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(signalled.load(), 0);
    }
    const uint8_t quit[1] = {0xEE};
    if (c.Hears) {
        ASSERT_EQ(CANPC_send_data(0x100, 1, 1, quit), 0);
    }
    INIPC_close_board();
    if (!c.Hears)
        return;
    EXPECT_TRUE(peer.Ended(3000));
    // Both clients gone: the hub leaves and takes its socket name with it.
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Exists(hub_) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Exists(hub_));
}

INSTANTIATE_TEST_SUITE_P(Rates, CanBusAcrossProcesses,
                         ::testing::Values(BusCase{"Same500", 1, 11, 4, true},
                                           BusCase{"Other250", 2, 11, 4, false},
                                           BusCase{"Other1000", 1, 5, 2, false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(CanAdapterTest, StaleHubSocketDoesNotBlockTheNextStart)
{
    // The socket name of a hub that died: bound once, nobody listens.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, hub_.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(Exists(hub_));

    ASSERT_NO_FATAL_FAILURE(HearAPeer());
}

// The bus's socket name holding something else than a socket of a hub that died (a user's
// file named by mistake in Q60_CAN_HUB, a folder, a link): it is left as it is and the board
// is not opened, instead of the thing being removed to make way for a hub.
TEST_F(CanAdapterTest, WhatIsNotASocketOfADeadHubIsLeftAtTheBusName)
{
    namespace fs = std::filesystem;
    const fs::path victim = hub_ + ".victim";
    // What the console says names what is there.
    const struct {
        const char *kind, *said;
    } cases[] = {{"file", " is a file, not a socket"}, {"folder", " is a folder, not a socket"}, {"link", " is a link, not a socket"}};
    for (const auto &[kind, said] : cases) {
        SCOPED_TRACE(kind);
        q60test::WriteFile(victim, "mine");
        if (std::string(kind) == "file")
            q60test::WriteFile(hub_, "mine");
        else if (std::string(kind) == "folder")
            fs::create_directory(hub_);
        else
            fs::create_symlink(victim, hub_);
        const auto type = fs::symlink_status(hub_).type();
        ::testing::internal::CaptureStderr();
        EXPECT_NE(Open(1, 11, 4), 0);
        const std::string console = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(console.find("CAN hub socket " + hub_ + said), std::string::npos) << console;
        INIPC_close_board();
        EXPECT_EQ(fs::symlink_status(hub_).type(), type);
        EXPECT_EQ(q60test::ReadFile(victim), "mine");
        if (type == fs::file_type::regular) {
            EXPECT_EQ(q60test::ReadFile(hub_), "mine");
        }
        fs::remove(hub_);
    }
    fs::remove(victim);
}

// Started from su, sudo -u or cron there is no runtime folder: the bus then meets in a
// folder of the user's own, and a name in the shared temporary folder that another user
// took first keeps nobody off the bus and sees none of it.
TEST_F(CanAdapterTest, WithoutARuntimeFolderTheBusMeetsInAPrivateOne)
{
    namespace fs = std::filesystem;
    // Short, so that the socket's path fits its address.
    char tmpl[] = "/tmp/canrt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    fs::create_symlink(dir / "open", dir / "tmp" / ("q60-" + std::to_string(::geteuid())));
    const q60test::ScopedEnv env{{"Q60_CAN_HUB", nullptr},
                                 {"XDG_RUNTIME_DIR", nullptr},
                                 {"XDG_CACHE_HOME", nullptr},
                                 {"TMPDIR", (dir / "tmp").c_str()},
                                 {"HOME", (dir / "home").c_str()}};
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const fs::path own = dir / "home" / ".cache" / (std::string("q60-runtime-") + host);
    ASSERT_NO_FATAL_FAILURE(HearAPeer([&] { EXPECT_TRUE(Exists((own / "q60canbus.sock").string())); }));
    EXPECT_TRUE(fs::is_empty(dir / "open"));
    INIPC_close_board();
    fs::remove_all(dir);
}

TEST_F(CanAdapterTest, BoardsStartingTogetherShareOneHub)
{
    // No hub yet: each peer finds none and starts one; only one may serve.
    Peer a(1, 11, 4), b(1, 11, 4), c(1, 11, 4);
    ASSERT_EQ(a.FirstLine(), "READY");
    ASSERT_EQ(b.FirstLine(), "READY");
    ASSERT_EQ(c.FirstLine(), "READY");
    ASSERT_EQ(Open(1, 11, 4), 0);
    const uint8_t data[2] = {1, 2};
    ASSERT_EQ(CANPC_send_data(0x300, 1, 2, data), 0);
    int answers = 0;
    uint8_t rec[CanReadRecordSize];
    while (answers < 3 && ReadWithin(rec, 3000) == CanKindExtendedFrame) {
        uint32_t id;
        std::memcpy(&id, rec + CanRecIdentifier, 4);
        EXPECT_EQ(id, 0x301u);
        ++answers;
    }
    EXPECT_EQ(answers, 3);
}

TEST_F(CanAdapterTest, SocketCanInterfaceWhereTheKernelHasOne)
{
    const char *name = std::getenv("Q60_CAN_TEST_INTERFACE");
    const std::string iface = name && *name ? name : "vcan0";
    const int fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        GTEST_SKIP() << "no CAN sockets on this kernel";
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, iface.c_str(), sizeof(ifr.ifr_name) - 1);
    const bool present = ::ioctl(fd, SIOCGIFINDEX, &ifr) == 0;
    ::close(fd);
    if (!present) {
        GTEST_SKIP() << "no CAN interface " << iface;
    }

    ::setenv("Q60_CAN_BACKEND", "socketcan", 1);
    ::setenv("Q60_CAN_INTERFACE", iface.c_str(), 1);
    ASSERT_EQ(Open(1, 11, 4), 0);
    // A second socket on the same interface sees what the adapter sends.
    const int mon = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    sockaddr_can a{};
    a.can_family = AF_CAN;
    a.can_ifindex = ifr.ifr_ifindex;
    ASSERT_EQ(::bind(mon, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(CANPC_send_data(0x1234567, 1, 3, data), 0);
    pollfd p{mon, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    can_frame f{};
    ASSERT_EQ(::read(mon, &f, sizeof(f)), static_cast<ssize_t>(sizeof(f)));
    EXPECT_EQ(f.can_id, 0x1234567u | CAN_EFF_FLAG);
    // And the adapter hears the monitor.
    f.can_id = 0x42 | CAN_EFF_FLAG;
    ASSERT_EQ(::write(mon, &f, sizeof(f)), static_cast<ssize_t>(sizeof(f)));
    uint8_t rec[CanReadRecordSize];
    EXPECT_EQ(ReadWithin(rec, 1000), CanKindExtendedFrame);
    ::close(mon);
}

}  // namespace
