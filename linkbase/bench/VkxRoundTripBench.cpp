// The protocol client's round trips against the device simulator on a
// pseudo-terminal, side by side with a bare client that writes the same
// request bytes and reads the reply straight from the device: a run-level
// query, and reading the analyzer's whole 512 KB memory in 185-byte requests.
// The ratios show what the client's waits add to the line's own time.
//
// Usage: VkxRoundTripBench [queries] [memory reads]   (defaults 2000 queries in 21 runs of each
// side, and 9 reads of the whole memory by each)

#include "BenchFigures.h"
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
#include <memory>
#include <string>
#include <vector>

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

constexpr int kQueryPairs = 21;

int perPair(int queries)
{
    return std::max(1, queries / kQueryPairs);
}

// One side's run: run-level queries one after another, or the whole memory
// in 185-byte requests. The seconds per query, or for the memory; negative
// when a round trip failed.
double bareQueries(int fd, int queries)
{
    std::string reply;
    std::string query = frame(BuildRunLevelQuery());
    auto t0 = Clock::now();
    for (int i = 0; i < queries; ++i)
        if (!bareExchange(fd, query, reply))
            return -1;
    return secondsSince(t0) / queries;
}

double bareMemory(int fd)
{
    std::string reply;
    auto t0 = Clock::now();
    for (uint32_t a = 0; a < kMemorySize; a += kPiece) {
        int count = static_cast<int>(std::min<uint32_t>(kPiece, kMemorySize - a));
        if (!bareExchange(fd, frame(BuildMemoryReadRequest(a, count)), reply))
            return -1;
    }
    return secondsSince(t0);
}

double clientQueries(TUniversalKeloProtocol &client, int queries)
{
    int code = 0;
    uint32_t elapsed = 0;
    uint8_t level = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < queries; ++i)
        if (!client.QueryRunLevel(3000, level, code, elapsed)) {
            std::printf("run-level query failed with code %d\n", code);
            return -1;
        }
    return secondsSince(t0) / queries;
}

double clientMemory(TUniversalKeloProtocol &client)
{
    int code = 0;
    uint32_t elapsed = 0;
    std::string buffer;
    auto t0 = Clock::now();
    for (uint32_t a = 0; a < kMemorySize; a += kPiece) {
        int count = static_cast<int>(std::min<uint32_t>(kPiece, kMemorySize - a));
        if (!client.ReadMemory(a, count, buffer, 3000, code, elapsed)) {
            std::printf("memory read failed with code %d\n", code);
            return -1;
        }
    }
    return secondsSince(t0);
}

// The bare client's line: the device opened raw, as the simulator's far side.
int openBare(std::string const &device)
{
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The project's client on a port opened by name (a COM name or a device path).
struct ClientSide {
    TNorvComPort port;
    std::unique_ptr<TUniversalKeloProtocol> client;
    bool Open(std::string const &name)
    {
        port.SetPort(name);
        TComLineSettings line;
        line.Baud = 38400;
        line.DataBits = 3;
        line.Parity = 0;
        line.StopBits = 0;
        try {
            port.OpenNonBlocking(line);
        } catch (std::exception const &e) {
            std::printf("cannot open %s: %s\n", name.c_str(), e.what());
            return false;
        }
        client = std::make_unique<TUniversalKeloProtocol>(&port);
        client->Start();
        return true;
    }
    void Close()
    {
        if (client)
            client->Stop();
        client.reset();
        port.Close();
    }
};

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
    int memoryPairs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 9;

    sim::SimProcess sim;
    std::string error;
    if (!sim.Start((root / "state").string(), "", error)) {
        std::printf("simulator: %s\n", error.c_str());
        return 1;
    }
    bench::Figures figures("VkxRoundTripBench: the VKX client against a bare client on the simulator's "
                           "pseudo-terminal");
    // Each side's run follows the bare client's run right before it (A B A B
    // ...), so that both of a pair meet the machine in the same state; a
    // figure is the median of the pairs' ratios. Opened by the simulator's
    // device path the port is opened as a real one; opened by its COM name it
    // also tells the simulator every change of RTS on the simulator's control
    // channel (twice per request). One side at a time has the line open (all
    // read from one device), each opened before its time starts.
    auto bareRun = [&](bool memory) {
        int fd = openBare(sim.Device);
        if (fd < 0) {
            std::printf("cannot open %s\n", sim.Device.c_str());
            return -1.0;
        }
        double t = memory ? bareMemory(fd) : bareQueries(fd, perPair(queries));
        ::close(fd);
        return t;
    };
    auto clientRun = [&](std::string const &name, bool memory) {
        ClientSide side;
        double t = -1;
        if (side.Open(name))
            t = memory ? clientMemory(*side.client) : clientQueries(*side.client, perPair(queries));
        side.Close();
        return t;
    };
    bool ok = true;
    std::vector<double> queryPath, queryName, memoryPath, memoryName, queryPathTimes, queryNameTimes,
        memoryPathTimes, memoryNameTimes;
    for (int i = 0; i < kQueryPairs + memoryPairs && ok; ++i) {
        bool const memory = i >= kQueryPairs;
        double b1 = bareRun(memory);
        double c1 = clientRun(sim.Device, memory);
        double b2 = bareRun(memory);
        double c2 = clientRun(sim.ComName, memory);
        ok = b1 > 0 && c1 > 0 && b2 > 0 && c2 > 0;
        (memory ? memoryPath : queryPath).push_back(c1 / b1);
        (memory ? memoryName : queryName).push_back(c2 / b2);
        (memory ? memoryPathTimes : queryPathTimes).push_back(c1);
        (memory ? memoryNameTimes : queryNameTimes).push_back(c2);
    }
    sim.Stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!ok) {
        std::printf("a round trip failed\n");
        return 1;
    }
    figures.PrintLoad();
    using bench::Median;
    figures.Report("run-level query by device path / bare", Median(queryPath), "x", &queryPath, 2);
    figures.Report("  client's run-level query (median)", Median(queryPathTimes) * 1e3, " ms");
    figures.Report("run-level query by COM name / bare", Median(queryName), "x", &queryName, 2);
    figures.Report("  client's run-level query (median)", Median(queryNameTimes) * 1e3, " ms");
    if (memoryPairs > 0) {
        figures.Report("512 KB memory read by device path / bare", Median(memoryPath), "x", &memoryPath, 2);
        figures.Report("  client's memory read (median)", Median(memoryPathTimes), " s");
        figures.Report("512 KB memory read by COM name / bare", Median(memoryName), "x", &memoryName, 2);
        figures.Report("  client's memory read (median)", Median(memoryNameTimes), " s");
    }
    return figures.ExitCode();
}
