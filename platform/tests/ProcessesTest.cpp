/*
 * Checks that command lines are split and quoted by matching rules, that the program's own command
 * line can be replaced and restored, and that child programs are started, waited for and let go.
 * SpawnProcess fills a TProcessInformation, which a wait that sees the end, or ReleaseProcess,
 * sets back to 0.
 */
#include "CommandLine.h"
#include "Processes.h"

#include <csignal>
#include <gtest/gtest.h>

TEST(Processes, SplitCommandLineByTheWindowsRules)
{
    // Backslashes are special only before a quote, so those of \\server\share stay as they are.
    struct Case {
        const char *text;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"-A COM3 1 9600 I", {"-A", "COM3", "1", "9600", "I"}},
        {"  a\t\tb  ", {"a", "b"}},
        {"\"C:\\Program Files\\x.kfa\" -L ENG", {"C:\\Program Files\\x.kfa", "-L", "ENG"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\\\\server\\share", {"\\\\server\\share"}},
        {"a\\\"b", {"a\"b"}},             // odd backslashes: literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},     // even backslashes: quote toggles
        {"\"a\\\\\"", {"a\\"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"unterminated arg", {"unterminated arg"}},
        {"$(rm -rf x) ; `id` | y", {"$(rm", "-rf", "x)", ";", "`id`", "|", "y"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
    }
}

TEST(Processes, QuotingRoundTrips)
{
    // The backslash ending "trail blank\" has to be doubled inside quotes, or it would turn the
    // closing quote into text.
    const std::vector<std::string> args = {"plain", "", "with blank", "tab\there", "q\"uote", "trail\\",
                                           "trail blank\\", "\\\\\"", "a\\\\b"};
    std::string line;
    for (const auto &a : args) {
        line += (line.empty() ? "" : " ") + QuoteCommandLineArg(a);
    }
    EXPECT_EQ(SplitCommandLine(line), args) << line;
}

TEST(Processes, CommandLineIsReplaceable)
{
    const std::string own = ParamStr(0);
    EXPECT_EQ(own, ExecutablePath());
    SetCommandLine({"/x/Prog", "-L", "my file"});
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(0), "/x/Prog");
    EXPECT_EQ(ParamStr(2), "my file");
    EXPECT_EQ(ParamStr(3), "");
    EXPECT_EQ(ParamStr(-1), "");
    EXPECT_EQ(CmdLine(), "/x/Prog -L \"my file\"");
    // The replaced command line outlives this test unless it is reset.
    ResetCommandLine();
    EXPECT_EQ(ParamStr(0), own);
}

TEST(Processes, SpawnWaitAndExitCodes)
{
    TProcessInformation pi;
    uint32_t err = 0, code = 0;
    ASSERT_TRUE(SpawnProcess("/bin/sh", {"-c", "exit 7"}, pi, err));
    EXPECT_EQ(err, 0u);
    EXPECT_TRUE(WaitProcessMs(pi, 5000, code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(pi.hProcess, 0);

    ASSERT_TRUE(SpawnProcess("/bin/sh", {"-c", "kill -9 $$"}, pi, err));
    EXPECT_TRUE(WaitProcessMs(pi, 5000, code));
    // A program ended by a signal reports 128 plus its number, here 137.
    EXPECT_EQ(code, 128u + 9u);

    ASSERT_TRUE(SpawnProcess("/bin/sleep", {"5"}, pi, err));
    EXPECT_FALSE(WaitProcessMs(pi, 20, code));
    // The id is copied first because ReleaseProcess sets it to 0, and kill with 0 would signal the
    // test's own process group.
    const pid_t pid = pi.hProcess;
    ReleaseProcess(pi);
    EXPECT_EQ(pi.hProcess, 0);
    kill(pid, SIGKILL);

    EXPECT_FALSE(SpawnProcess("sh", {}, pi, err));    // never searched in PATH
    EXPECT_EQ(err, static_cast<uint32_t>(ENOENT));
}
