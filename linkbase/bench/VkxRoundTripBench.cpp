// The protocol client's round trips against the device simulator on a
// pseudo-terminal, side by side with a bare client that writes the same
// request bytes and reads the reply straight from the device: a run-level
// query, and reading the analyzer's whole 512 KB memory in 185-byte requests.
// The ratios show what the client's waits add to the line's own time.
//
// Usage: VkxRoundTripBench [queries]   (default 2000)

#include "SimClient.h"
#include "UnitKeloProt.h"
#include "UnitKeloProtCl.h"
#include "UnitNorvComPort.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kMemorySize = 0x80000;
constexpr int kPiece = 185; // the most one memory request carries

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads exactly n bytes within 3 s; false otherwise.
bool readExactly(int fd, std::string &out, size_t n)
{
    auto end = Clock::now() + std::chrono::seconds(3);
    while (out.size() < n) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return false;
        char buf[512];
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0)
            return false;
        out.append(buf, static_cast<size_t>(r));
    }
    return true;
}

// The bare client: one request written, one reply frame read (header, then
// its body and check byte).
bool bareExchange(int fd, std::string const &request, std::string &reply)
{
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return false;
    reply.clear();
    if (!readExactly(fd, reply, VkxHeaderLength))
        return false;
    size_t length = static_cast<unsigned char>(reply[6]);
    return readExactly(fd, reply, VkxHeaderLength + length + 1);
}

std::string frame(std::string const &body)
{
    return BuildVkxFrame(AddVkxAddressHeader(1, VkxPcAddress, body));
}

struct Figures {
    double query = 0;  // seconds per run-level query
    double memory = 0; // seconds for the whole memory
};

bool bareRun(std::string const &device, int queries, Figures &f)
{
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string reply;
    std::string query = frame(BuildRunLevelQuery());
    bool ok = true;
    auto t0 = Clock::now();
    for (int i = 0; i < queries && ok; ++i)
        ok = bareExchange(fd, query, reply);
    f.query = secondsSince(t0) / queries;
    t0 = Clock::now();
    for (uint32_t a = 0; a < kMemorySize && ok; a += kPiece) {
        int count = static_cast<int>(std::min<uint32_t>(kPiece, kMemorySize - a));
        ok = bareExchange(fd, frame(BuildMemoryReadRequest(a, count)), reply);
    }
    f.memory = secondsSince(t0);
    ::close(fd);
    if (!ok)
        std::printf("bare client: no reply\n");
    return ok;
}

bool clientRun(std::string const &comName, int queries, Figures &f)
{
    TNorvComPort port;
    port.SetPort(comName);
    TComLineSettings line;
    line.Baud = 38400;
    line.DataBits = 3;
    line.Parity = 0;
    line.StopBits = 0;
    try {
        port.OpenNonBlocking(line);
    } catch (std::exception const &e) {
        std::printf("cannot open %s: %s\n", comName.c_str(), e.what());
        return false;
    }
    TUniversalKeloProtocol client(&port);
    client.Start();
    int code = 0;
    uint32_t elapsed = 0;
    uint8_t level = 0;
    bool ok = true;
    auto t0 = Clock::now();
    for (int i = 0; i < queries && ok; ++i)
        ok = client.QueryRunLevel(3000, level, code, elapsed);
    if (!ok)
        std::printf("%s: run-level query failed with code %d\n", comName.c_str(), code);
    f.query = secondsSince(t0) / queries;
    std::string buffer;
    t0 = Clock::now();
    for (uint32_t a = 0; a < kMemorySize && ok; a += kPiece) {
        int count = static_cast<int>(std::min<uint32_t>(kPiece, kMemorySize - a));
        ok = client.ReadMemory(a, count, buffer, 3000, code, elapsed);
    }
    f.memory = secondsSince(t0);
    client.Stop();
    port.Close();
    if (!ok)
        std::printf("%s: client failed with code %d\n", comName.c_str(), code);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // The simulator registers its port in the ports table of the data home,
    // which the program reads before main: the bench runs itself again with
    // a data home of its own, not the user's.
    char const *home = std::getenv("VKXBENCH_ROOT");
    if (!home) {
        fs::path root = fs::temp_directory_path() / ("vkxbench_" + std::to_string(::getpid()));
        fs::create_directories(root / "data");
        setenv("VKXBENCH_ROOT", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::printf("cannot run again\n");
        return 1;
    }
    fs::path root = home;
    QCoreApplication app(argc, argv);
    int queries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    sim::SimProcess sim;
    std::string error;
    if (!sim.Start((root / "state").string(), "", error)) {
        std::printf("simulator: %s\n", error.c_str());
        return 1;
    }
    // The client opens the pseudo-terminal by its device path, as it opens a
    // real port; opened by its COM name it also tells the simulator every
    // change of RTS on the simulator's control channel (twice per request),
    // which a real line does not need, and that is measured apart.
    Figures bare{1e9, 1e9}, client{1e9, 1e9}, reporting{1e9, 1e9};
    bool ok = true;
    auto best = [](Figures &into, Figures const &f) {
        into.query = std::min(into.query, f.query);
        into.memory = std::min(into.memory, f.memory);
    };
    for (int round = 0; round < 3 && ok; ++round) {
        Figures b, c, r;
        ok = bareRun(sim.Device, queries, b) && clientRun(sim.Device, queries, c) &&
             clientRun(sim.ComName, queries, r);
        best(bare, b);
        best(client, c);
        best(reporting, r);
    }
    sim.Stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!ok) {
        std::printf("a round trip failed\n");
        return 1;
    }
    std::printf("run-level query: client %.3f ms, bare %.3f ms: ratio %.2f\n", client.query * 1e3, bare.query * 1e3,
                client.query / bare.query);
    std::printf("512 KB memory read: client %.3f s, bare %.3f s: ratio %.2f\n", client.memory, bare.memory,
                client.memory / bare.memory);
    std::printf("with RTS reported to the simulator: query %.3f ms (ratio %.2f), memory %.3f s (ratio %.2f)\n",
                reporting.query * 1e3, reporting.query / bare.query, reporting.memory,
                reporting.memory / bare.memory);
    return 0;
}
