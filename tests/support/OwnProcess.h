#pragma once
// A case run in a process of its own, for what a process does only once (take the termination
// signals, end on one): gtest's death tests start the test program afresh for it, in the
// "threadsafe" style, and the test reads the process's exit code and console:
//   GTEST_FLAG_SET(death_test_style, "threadsafe");
//   EXPECT_EXIT(std::exit(q60test::RunCaseInOwnProcess([&] { ... })), ::testing::ExitedWithCode(0), "...");
// The case's failed expectations are written on the console, where the test shows them.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace q60test {

// Runs Case: 0 when none of its expectations failed, else 1. A case still running after
// LimitMs (something waits for nobody) ends the process with 3.
inline int RunCaseInOwnProcess(const std::function<void()> &Case, int LimitMs = 180000)
{
    std::thread([LimitMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(LimitMs));
        std::fprintf(stderr, "the case did not end within %d ms\n", LimitMs);
        std::fflush(stderr);
        std::_Exit(3);
    }).detach();
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        Case();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult &r = results.GetTestPartResult(i);
        if (!r.failed())
            continue;
        ++failed;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
    }
    std::fflush(stderr);
    return failed == 0 ? 0 : 1;
}

} // namespace q60test
