#pragma once
// The device simulator for tests of its own: q60sim started on a scenario in a
// test folder, its pseudo-terminal opened raw, bytes written and the answers
// read back with a time limit. Needs q60simclient.

#include "Q60TestSupport.h"

#include "SimClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace q60test {

// Reads what arrives on fd within ms, or until want bytes have come.
inline std::string ReadFor(int fd, int ms, size_t want)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            break;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// q60sim with its pseudo-terminal open as fd, the way a device program sees it.
class SimPtyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }
    // The simulator keeps its state in stateDir; scenarioFile '' is its default
    // of one analyzer at address 1. Call it under ASSERT_NO_FATAL_FAILURE.
    void StartSimPty(const std::string &stateDir, const std::string &scenarioFile)
    {
        std::string error;
        ASSERT_TRUE(sim.Start(stateDir, scenarioFile, error)) << error;
        fd = ::open(sim.Device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        sim.Stop();
        if (!dir.empty())
            fs::remove_all(dir);
    }
    // Writes bytes and returns what comes back within ms, or want bytes.
    std::string Ask(const std::string &bytes, size_t want, int ms = 2000)
    {
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return ReadFor(fd, ms, want);
    }

    fs::path dir;
    sim::SimProcess sim;
    int fd = -1;
};

} // namespace q60test
