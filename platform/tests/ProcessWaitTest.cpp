// Waiting for a program to end blocks until it ends or the time is up, also
// where the system offers no process descriptor to wait on: the wait wakes
// when the process ends, not every few milliseconds to look.
#include "Processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/resource.h>

namespace {

long WakeUps()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

class ProcessWaitTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { SetProcessWaitWithoutDescriptor(GetParam()); }
    void TearDown() override { SetProcessWaitWithoutDescriptor(false); }
};

} // namespace

TEST_P(ProcessWaitTest, BlocksUntilTheProgramEnds)
{
    TProcessInformation pi;
    uint32_t err = 0, code = 0;
    ASSERT_TRUE(SpawnProcess("/bin/sh", {"-c", "sleep 0.6; exit 7"}, pi, err)) << err;
    const auto t0 = std::chrono::steady_clock::now();
    const long w0 = WakeUps();
    EXPECT_FALSE(WaitProcessMs(pi, 200, code)) << "still running";
    EXPECT_TRUE(WaitProcessMs(pi, 5000, code));
    const long wakeUps = WakeUps() - w0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(code, 7u);
    EXPECT_GE(ms, 500.0);
    EXPECT_LT(ms, 3000.0);
    EXPECT_LT(wakeUps, 20) << "the wait looks every few milliseconds";
    EXPECT_EQ(pi.hProcess, 0);

    // A program that never ends: the wait ends with its time, also blocked.
    ASSERT_TRUE(SpawnProcess("/bin/sh", {"-c", "exec sleep 30"}, pi, err)) << err;
    const long w1 = WakeUps();
    EXPECT_FALSE(WaitProcessMs(pi, 300, code));
    EXPECT_LT(WakeUps() - w1, 10);
    ::kill(pi.hProcess, SIGKILL);
    EXPECT_TRUE(WaitProcessMs(pi, 5000, code));
    EXPECT_EQ(code, 128u + SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutDescriptor, ProcessWaitTest, ::testing::Values(false, true));
