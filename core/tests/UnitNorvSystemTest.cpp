/*
 * Tests the system layer: folders and program facts, switches, file and text helpers, waits, child
 * processes, window requests and file type registration. The fixture points the data and documents
 * folders into a temporary folder, and Run sets a command line and computes the globals from both.
 * The wait tests replace the tick source or lengthen the recheck interval to show what ends a
 * wait. Process and window tests start a helper program that lies beside the test executable.
 * TearDown puts the environment, sources and globals back, since they are shared by the whole
 * process.
 */
#include "UnitNorvSystem.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "SpecialFolders.h"
#include "Q60TestSupport.h"
#include "TestClock.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

namespace {

QApplication &App() { return q60test::App("UnitNorvSystemTest"); }

using q60test::ReadFile;

// The helper must be built into the same folder as this test program, or the process tests cannot
// start it.
std::string Helper()
{
    return ExtractFilePath(ExecutablePath()) + "NorvSystemHelper";
}

// Each test gets its own data home, documents folder and command line; the
// globals are computed again from them and restored afterwards.
class NorvSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the timers, events and widgets used by the tests.
        App();
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        // Saved in the order in which TearDown reads it: index 0 is the data home, index 1 the
        // documents folder.
        saved_ = {Env("XDG_DATA_HOME"), Env("XDG_DOCUMENTS_DIR")};
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (root_ + "/docs").c_str(), 1);
        AppTerminating = false;
    }
    // InitializeNorvSystem comes last, because it computes the globals from the environment and
    // the command line that are restored before it.
    void TearDown() override
    {
        Restore("XDG_DATA_HOME", saved_[0]);
        Restore("XDG_DOCUMENTS_DIR", saved_[1]);
        ResetCommandLine();
        SetTickSource(nullptr);
        SetSleepSource(nullptr);
        SetWaitSource(nullptr);
        SetWaitRecheckMs(0);
        DialogScript::Deactivate();
        DialogScript::ClearHistory();
        AppTerminating = false;
        InitializeNorvSystem();
    }
    static std::string Env(const char *n)
    {
        const char *v = std::getenv(n);
        return v != nullptr ? v : "";
    }
    static void Restore(const char *n, const std::string &v)
    {
        // Env returns "" for an unset variable as well, so an empty saved value means removing it
        // again.
        if (v.empty()) {
            unsetenv(n);
        } else {
            setenv(n, v.c_str(), 1);
        }
    }
    // The command line must be set first: the program path, and with it the folders, come from its
    // parameter 0. A test that changes the environment has to do so before this call.
    void Run(const std::vector<std::string> &args)
    {
        SetCommandLine(args);
        InitializeNorvSystem();
    }
    QTemporaryDir dir_;
    std::string root_;
    std::vector<std::string> saved_;
};

} // namespace

TEST_F(NorvSystemTest, DataAndDocumentsFolderRule)
{
    // The part of the program path from the maker folder on is repeated below both homes:
    // /opt/norv-Haus/Tools/Prog gives data/norv-Haus/Tools/. Without an exact match only the maker
    // folder itself is used.
    struct Case {
        const char *exe;        // below root_
        const char *args;       // one extra parameter or ''
        const char *sub;        // expected folder below data home, or "EXE"
    } cases[] = {
        {"/opt/norv-Haus/Tools/Prog", "", "norv-Haus/Tools/"},
        {"/opt/norv-Haus/Tools/Deeper/Prog", "", "norv-Haus/Tools/Deeper/"},
        {"/opt/norv-Haus/Prog", "", "norv-Haus/"},            // nothing below the maker folder
        {"/opt/NORV-HAUS/Tools/Prog", "", "norv-Haus/"},      // other letter case: no match
        {"/opt/elsewhere/Prog", "", "norv-Haus/"},            // maker folder not found
        {"/opt/norv-Haus/Tools/Prog", "-APPDATAINEXEDIR", "EXE"},
        {"/opt/norv-Haus/Tools/Prog", "/appdatainexedir", "EXE"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {root_ + c.exe};
        // An empty field adds no parameter at all, rather than an empty one.
        if (*c.args != '\0') {
            args.push_back(c.args);
        }
        Run(args);
        const std::string exeFolder = ExtractFilePath(root_ + c.exe);
        EXPECT_EQ(ExeFolder, exeFolder);
        EXPECT_EQ(ExeBaseName, "Prog");
        if (std::string(c.sub) == "EXE") {
            EXPECT_EQ(DataFolder, exeFolder) << c.exe << " " << c.args;
            EXPECT_EQ(DocsFolder, exeFolder) << c.exe << " " << c.args;
        } else {
            EXPECT_EQ(DataFolder, root_ + "/data/" + c.sub) << c.exe;
            EXPECT_EQ(DocsFolder, root_ + "/docs/" + c.sub) << c.exe;
            EXPECT_TRUE(DirectoryExists(DataFolder)) << DataFolder;
            EXPECT_TRUE(DirectoryExists(DocsFolder)) << DocsFolder;
        }
    }
}

TEST_F(NorvSystemTest, DataFolderFallsBackToTheExeFolder)
{
    // A data home that cannot be created: below a file of the test's own, never outside its folder.
    std::ofstream(root_ + "/a-file") << "";
    setenv("XDG_DATA_HOME", (root_ + "/a-file/data").c_str(), 1);
    Run({root_ + "/bin/norv-Haus/Tools/Prog"});
    EXPECT_EQ(DataFolder, root_ + "/bin/norv-Haus/Tools/");
    // Each folder is decided by itself: the documents folder still follows its own variable when
    // the data folder falls back.
    EXPECT_EQ(DocsFolder, root_ + "/docs/norv-Haus/Tools/");
}

TEST_F(NorvSystemTest, ShowDebugInfoReportsTheFolderQueries)
{
    // Has to be active before Run, since the three messages are shown while the globals are
    // computed.
    DialogScript::Activate();
    Run({root_ + "/x/norv-Haus/T/Prog", "-SHOWDEBUGINFO"});
    const auto &h = DialogScript::History();
    ASSERT_EQ(h.size(), 3u);
    // Finding the text at position 0 is a test for the beginning only; the program folder that
    // follows is left unchecked.
    EXPECT_EQ(h[0].text.rfind("GetWindowsProgDDir:\r\n\r\nSHGetSpecialFolderPath(CSIDL_PROGRAM_FILES) = ", 0), 0u);
    EXPECT_EQ(h[1].text, "GetApplDataDDir:\r\n\r\nSHGetSpecialFolderPath(CSIDL_APPDATA) = " + root_ +
                             "/data/norv-Haus/T/\r\nError no.: 0\r\nException message: ");
    EXPECT_EQ(h[2].text, "GetUserDocsDDir:\r\n\r\nSHGetSpecialFolderPath(CSIDL_PERSONAL) = " + root_ +
                             "/docs/norv-Haus/T/\r\nError no.: 0\r\nException message: ");
}

TEST_F(NorvSystemTest, AFolderSettingIsTakenBelowTheDataFolderUnlessAbsolute)
{
    const std::string saved = DataFolder;
    // SettingFolder reads this global, so the test sets it directly: "Firmware" is put below it
    // and gets a closing slash, while the absolute "/srv/modules" gets only the slash.
    DataFolder = "/home/u/.local/share/norv-Haus/";
    const struct {
        const char *value, *def, *folder;
    } cases[] = {
        {"", "/opt/q60/bin/", "/opt/q60/bin/"},   // unset: the default, the program folder
        {"", "/opt/q60/bin", "/opt/q60/bin/"},
        {"Firmware", "/opt/q60/bin/", "/home/u/.local/share/norv-Haus/Firmware/"},
        {"Firmware/", "", "/home/u/.local/share/norv-Haus/Firmware/"},
        {"/srv/modules", "/opt/q60/bin/", "/srv/modules/"},
        {"", "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SettingFolder(c.value, c.def), c.folder) << c.value << " | " << c.def;
    DataFolder = saved;
}

TEST_F(NorvSystemTest, MachineAndExecutableFacts)
{
    // The test's own path is used because the file time and the year derived from it need a file
    // that exists.
    Run({ExecutablePath()});
    EXPECT_TRUE(IsNTPlatform);
    EXPECT_TRUE(IsXPOrLater);
    EXPECT_EQ(WindowsVersionNumberText.find(' '), std::string::npos) << WindowsVersionNumberText;
    // Two dots, so the number has three parts.
    EXPECT_EQ(std::count(WindowsVersionNumberText.begin(), WindowsVersionNumberText.end(), '.'), 2);
    EXPECT_FALSE(WindowsNameText.empty());
    EXPECT_EQ(GetWindowsVersionText(), WindowsVersionNumberText + " " + WindowsNameText);
    std::string withSp;
    EXPECT_TRUE(GetWindowsVersionNumber(withSp));
    EXPECT_EQ(withSp.rfind(WindowsVersionNumberText + " ", 0), 0u);
    EXPECT_FALSE(GetWindowsUserName().empty());
    EXPECT_FALSE(GetComputerNameText().empty());
    EXPECT_EQ(ExeFullPath, ExecutablePath());
    EXPECT_EQ(ExeBaseName, "UnitNorvSystemTest");
    EXPECT_DOUBLE_EQ(ExeFileTime, FileDateTime(ExecutablePath()));
    EXPECT_EQ(ExeYearMark, "\u00A9" + FormatDateTime("yyyy", ExeFileTime) + " ");
    EXPECT_EQ(ExeProductVersion, "");     // this program carries no version table
    EXPECT_GT(ProgramStartTime, 0);
    // Clears the globals; TearDown computes them again for the next test.
    FinalizeNorvSystem();
    EXPECT_TRUE(DataFolder.empty());
    EXPECT_TRUE(ExeFullPath.empty());
}

TEST_F(NorvSystemTest, Switches)
{
    struct Case {
        std::vector<std::string> params;
        bool found;
        bool value;     // with a starting value of true
    } cases[] = {
        {{}, false, true},
        {{"-LOGGING"}, true, true},
        {{"/logging+"}, true, true},
        {{"-Logging-"}, true, false},
        {{"-LOGGING+", "-LOGGING-"}, true, false},   // both forms: off wins
        {{"-LOGGING-", "/LOGGING"}, true, false},
        {{"LOGGING"}, false, true},                  // no switch character
        {{"-LOGGINGX"}, false, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"/p/Prog"};
        args.insert(args.end(), c.params.begin(), c.params.end());
        SetCommandLine(args);
        bool v = true;
        EXPECT_EQ(FindSwitchPlusMinus("LOGGING", v), c.found) << args.size();
        EXPECT_EQ(v, c.value) << args.size();
        // SwitchOn needs both: a switch that is given but turned off counts as not on.
        EXPECT_EQ(SwitchOn("LOGGING"), c.found && c.value);
    }

    SetCommandLine({"/p/Prog", "-x", "/korvan", "-L", "ENG"});
    EXPECT_TRUE(IsXSwitch());
    EXPECT_TRUE(IsExpertSwitch());
    EXPECT_FALSE(IsAppDataInExeDir());
    EXPECT_FALSE(IsShowDebugInfo());
    EXPECT_TRUE(IsSwitchParam("/Handle", "HANDLE"));
    EXPECT_FALSE(IsSwitchParam("HANDLE", "HANDLE"));
    EXPECT_FALSE(IsSwitchParam("", ""));
    // An empty name matches nothing, not even a lone switch character.
    EXPECT_FALSE(IsSwitchParam("-", ""));
    std::string v;
    EXPECT_TRUE(GetSwitchNextParam("l", v));
    EXPECT_EQ(v, "ENG");
    // The old text shows that a failed search clears the result instead of leaving it.
    v = "x";
    EXPECT_FALSE(GetSwitchNextParam("A", v));
    EXPECT_EQ(v, "");
}

TEST_F(NorvSystemTest, HandleSwitch)
{
    struct Case {
        std::vector<std::string> args;
        bool found;
        HWND handle;
    } cases[] = {
        {{"/p/Prog", "-HANDLE", "123456"}, true, 123456},
        {{"/p/Prog", "-L", "ENG", "/handle", "77", "-HANDLE", "5"}, true, 77},   // the first one counts
        {{"/p/Prog", "-HANDLE"}, true, 0},                                        // last argument
        {{"/p/Prog", "-HANDLE", "window"}, true, 0},                              // followed by a word
        {{"/p/Prog"}, false, 0},
    };
    for (const auto &c : cases) {
        SetCommandLine(c.args);
        // The start value 99 occurs in no case, so a result of 0 shows that the handle is written
        // even when the switch is missing.
        HWND h = 99;
        EXPECT_EQ(GetHandleSwitch(h), c.found) << c.args.size();
        EXPECT_EQ(h, c.handle) << c.args.size();
    }
}

TEST_F(NorvSystemTest, FilesAndTexts)
{
    const std::string a = root_ + "/a.txt", b = root_ + "/b.txt";
    EXPECT_EQ(GetFileDateTime(a), 0);
    // Both files are missing here, and the missing first file decides.
    EXPECT_TRUE(SecondFileIsNewer(a, b));     // A missing
    std::ofstream(a) << "a";
    EXPECT_FALSE(SecondFileIsNewer(a, b));    // B missing
    std::ofstream(b) << "b";
    // The first entry leaves the access time alone, the second sets the modification time to a
    // moment in 2001. So a is older than the b just written, without waiting for the clock to move
    // on.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    utimensat(AT_FDCWD, a.c_str(), times, 0);
    EXPECT_TRUE(SecondFileIsNewer(a, b));
    EXPECT_FALSE(SecondFileIsNewer(b, a));

    EXPECT_EQ(MakeFilterPattern(".TXT"), "(*.txt)");
    std::string filter;
    AddFileFilter("Text files", ".TXT", filter);
    EXPECT_EQ(filter, "Text files(*.txt)|*.txt");
    // The blank before the bracket comes from the name given here; the function adds none, as the
    // first filter shows.
    AddFileFilter("All ", ".*", filter);
    EXPECT_EQ(filter, "Text files(*.txt)|*.txt|All (*.*)|*.*");

    EXPECT_EQ(DateTimeText(EncodeDateTime(2007, 3, 4, 5, 6, 7)), "04.03.2007 05:06:07");
    std::string t, d;
    // Mind the order of the results: this function gives the time first, NowDateTimeStamps below
    // gives the date first.
    NowTimeAndDateText(t, d);
    EXPECT_TRUE(IsTimeText(t)) << t;
    EXPECT_TRUE(ParseMonthNameDate(d)) << d;
    // Three letters, a blank, two for the day, a blank and four for the year make 11.
    EXPECT_EQ(d.size(), 11u);
    NowDateTimeStamps(d, t);
    EXPECT_EQ(d.size(), 8u);
    EXPECT_EQ(t.size(), 6u);

    int m = 5;
    EXPECT_TRUE(MonthFromShortName("Dec", m));
    EXPECT_EQ(m, 12);
    EXPECT_FALSE(MonthFromShortName("dec", m));
    // A failed search sets the month to 0 and does not keep the 12 found before.
    EXPECT_EQ(m, 0);

    // Several blanks and the year 0 are accepted. Days outside 1 to 31, a year of five digits, a
    // lower case month and a missing or unfinished part are not.
    struct DateCase { const char *text; bool ok; } dates[] = {
        {"Jan 01 2024", true}, {"Feb   9 0", true}, {"Mar 32 2024", false}, {"Mar 0 2024", false},
        {"Apr 10", false},     {"apr 10 2024", false}, {"May 10 10000", false}, {"Jun 1x 2024", false},
        {"Jul 10 ", false},
    };
    for (const auto &c : dates) {
        EXPECT_EQ(ParseMonthNameDate(c.text), c.ok) << c.text;
    }
    // Single digits are enough, but there must be exactly three parts, with hours up to 23 and
    // minutes up to 59.
    struct TimeCase { const char *text; bool ok; } times2[] = {
        {"00:00:00", true}, {"23:59:59", true}, {"24:00:00", false}, {"12:60:00", false},
        {"1:2:3", true},    {"12:00", false},   {"a:00:00", false},  {"12:00:00:00", false},
    };
    for (const auto &c : times2) {
        EXPECT_EQ(IsTimeText(c.text), c.ok) << c.text;
    }
    EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
    EXPECT_EQ(IfThenInt(false, 1, 2), 2);
    EXPECT_DOUBLE_EQ(IfThenFloat(true, 1.5, 2), 1.5);
    EXPECT_EQ(BoolToTrueFalse(false), "false");
}

namespace {
uint32_t g_fakeTick = 0;
uint32_t FakeTick() { return g_fakeTick; }
} // namespace

TEST_F(NorvSystemTest, ElapsedMsAcrossTheTickWrap)
{
    SetTickSource(&FakeTick);
    g_fakeTick = 5;
    // Unsigned subtraction carries over the wrap: 16 ticks from 0xFFFFFFF0 to zero and 5 more make
    // 21.
    EXPECT_EQ(ElapsedMs(0xFFFFFFF0u), 21u);
    g_fakeTick = 0;
    EXPECT_EQ(ElapsedMs(0xFFFFFFFFu), 1u);
    g_fakeTick = 1000;
    EXPECT_EQ(ElapsedMs(400), 600u);
}

// A test that runs the clock itself takes the sleeps on it: they go to its source and the
// thread does not sleep; once it is removed, the thread sleeps again.
TEST_F(NorvSystemTest, SleepsGoToTheClockOfATestThatRunsIt)
{
    {
        // The clock is in force only inside this block; after it the last check must really sleep.
        const q60test::TTestClock clock;
        const auto start = std::chrono::steady_clock::now();
        SleepWithoutMessages(600000);
        SleepWithoutMessages(0);
        SleepWithoutMessages(7);
        // The sleep of 0 leaves no entry.
        EXPECT_EQ(clock.Slept(), (std::vector<uint32_t>{600000, 7}));
        // A real sleep would take 600 seconds, so the wide limit still tells the two apart on a
        // slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
    const auto again = std::chrono::steady_clock::now();
    SleepWithoutMessages(30);
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(30));
}

// It takes the waits on its clock as well: each pass of a wait handles what is pending and
// hands the time it would have blocked for (at most the recheck interval) to the test's source.
TEST_F(NorvSystemTest, TheBlockingPassesOfAWaitGoToTheClockOfATestThatRunsIt)
{
    q60test::TTestClock clock;
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    DelayWithMessages(120);
    EXPECT_TRUE(handled);
    // A pass blocks for at most 50 ms, and the wait ends only once more than 120 ms have gone by:
    // 50 + 50 + 21 = 121.
    EXPECT_EQ(clock.Waited(), (std::vector<uint32_t>{50, 50, 21}));

    // What a pass brings ends the wait for a flag at once, with no more of its time.
    bool flag = false, timedOut = true;
    QTimer::singleShot(0, [&] { flag = true; });
    // Drops the three entries of the first wait, so that the check below sees only the second.
    clock.Forget();
    DelayWithMessagesAbortable(flag, 600000, timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(clock.Waited(), std::vector<uint32_t>{50});
}

TEST_F(NorvSystemTest, DelaysProcessEvents)
{
    DelayWithMessages(0);
    bool fired = false;
    QTimer::singleShot(5, [&] { fired = true; });
    const uint32_t start = GetTickCount();
    DelayWithMessages(30);
    EXPECT_GT(GetTickCount() - start, 30u);
    EXPECT_TRUE(fired);

    bool stop = false, timedOut = false;
    // A time of 0 returns at once and does not count as timed out.
    EXPECT_EQ(DelayWithMessagesAbortable(stop, 0, timedOut), 0u);
    EXPECT_FALSE(timedOut);

    // The flag, set by a handler that runs inside the wait, ends it early.
    QTimer::singleShot(10, [&] { stop = true; });
    const uint32_t elapsed = DelayWithMessagesAbortable(stop, 5000, timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_LT(elapsed, 2000u);

    stop = false;
    const uint32_t full = DelayWithMessagesAbortable(stop, 20, timedOut);
    EXPECT_TRUE(timedOut);
    EXPECT_GT(full, 20u);

    // A flag that is already set ends the wait without a timeout. This call also covers the
    // overload for atomic flags.
    std::atomic<bool> flag{true};
    DelayWithMessagesAbortable(flag, 5000, timedOut);
    EXPECT_FALSE(timedOut);
}

namespace {
// Counts only the time the calling thread spends computing; time blocked in the event loop does
// not add to it. Seconds times 1e3 plus nanoseconds times 1e-6 give milliseconds: 2 s and
// 500000000 ns are 2500.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}
} // namespace

// A wait in which nothing happens sleeps in the event loop: a second of it
// costs the thread a small part of a core (the old passes slept a quarter of a
// millisecond each and still took a good part of one).
TEST_F(NorvSystemTest, IdleWaitsLeaveTheCoreFree)
{
    double cpu = ThreadCpuMs();
    uint32_t start = GetTickCount();
    DelayWithMessages(1000);
    EXPECT_GT(GetTickCount() - start, 1000u);
    // 50 ms of a 1000 ms wait allow five percent of a core.
    EXPECT_LT(ThreadCpuMs() - cpu, 50.0) << "ms of CPU time for a 1 s wait";

    bool stop = false, timedOut = false;
    cpu = ThreadCpuMs();
    EXPECT_GT(DelayWithMessagesAbortable(stop, 1000, timedOut), 1000u);
    EXPECT_TRUE(timedOut);
    EXPECT_LT(ThreadCpuMs() - cpu, 50.0) << "ms of CPU time for a 1 s wait";
}

// A flag set on another thread ends a wait through WakeWaits, without the
// periodic recheck (lengthened here beyond the waits), on the event-loop thread
// and on a thread without an event loop alike.
TEST_F(NorvSystemTest, WakeWaitsEndsWaitsOnFlagsOfOtherThreads)
{
    // Longer than the 20000 ms waits below, so a missed wake would show as a timeout.
    SetWaitRecheckMs(60000);
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The flag must be set before the wake: a wait woken first could still find it unset and
        // block again.
        flag = true;
        WakeWaits();
    });
    bool timedOut = true;
    const uint32_t elapsed = DelayWithMessagesAbortable(flag, 20000, timedOut);
    setter.join();
    EXPECT_FALSE(timedOut);
    EXPECT_LT(elapsed, 10000u);

    // The worker writes these while the test's thread owns them, hence atomics. The wait wants a
    // plain bool for its timeout, so the worker uses a local one and copies it.
    std::atomic<bool> workerFlag{false};
    std::atomic<bool> workerTimedOut{true};
    std::atomic<uint32_t> workerElapsed{0};
    std::thread worker([&] {
        bool t = true;
        workerElapsed = DelayWithMessagesAbortable(workerFlag, 20000, t);
        workerTimedOut = t;
    });
    // Gives the worker time to enter its wait. Should it start later, it finds the flag set and
    // the checks still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    workerFlag = true;
    WakeWaits();
    worker.join();
    EXPECT_FALSE(workerTimedOut);
    EXPECT_LT(workerElapsed.load(), 10000u);
    SetWaitRecheckMs(0);
}

namespace {
// A tick source that, on the first reading after the wait's start, sets the
// wait's flag and wakes the waits: that reading comes after the wait looked at
// the flag and before its pass blocks, the gap in which a wake must not be lost.
std::atomic<bool> *g_gapFlag = nullptr;
// Counted per thread, so that readings on another thread cannot shift the second one, which has to
// be the waiting thread's own.
thread_local int g_gapReadings = 0;
uint32_t WakeInTheGapTick()
{
    // Reading 1 is the wait's start, reading 2 falls into the gap. Later readings do nothing, so
    // there is exactly one wake per wait.
    if (++g_gapReadings == 2) {
        *g_gapFlag = true;
        WakeWaits();
    }
    return 0;
}
} // namespace

// A wake that comes after the wait looked at its flag but before its pass
// blocks ends the wait at once (the recheck is lengthened beyond the test's
// time, and the fake clock stands still, so only the wake can end it), on the
// event-loop thread and on a thread without an event loop alike.
TEST_F(NorvSystemTest, WakeBetweenTheFlagLookAndTheBlockIsNotLost)
{
    SetWaitRecheckMs(30000);
    std::atomic<bool> flag{false};
    g_gapFlag = &flag;
    SetTickSource(&WakeInTheGapTick);
    struct Case {
        const char *where;
        bool ownThread;
    };
    for (const Case c : {Case{"event-loop thread", false}, Case{"thread without an event loop", true}}) {
        // The previous case left the flag set, which would end this wait before it reached the
        // gap.
        flag = false;
        std::atomic<bool> timedOut{true};
        const auto wait = [&] {
            // Reset on the thread that waits, because the counter belongs to that thread.
            g_gapReadings = 0;
            bool t = true;
            DelayWithMessagesAbortable(flag, 600000, t);
            timedOut = t;
        };
        const auto start = std::chrono::steady_clock::now();
        if (c.ownThread) {
            // Joined at once, so the locals captured by reference outlive the thread.
            std::thread(wait).join();
        } else {
            wait();
        }
        EXPECT_FALSE(timedOut) << c.where;
        // This limit is what detects a lost wake: the recheck after 30 s would find the flag set
        // and end the wait without a timeout, but too late for the 15 s allowed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.where;
    }
    // The source must go before the pointer is cleared, since it writes through that pointer.
    SetTickSource(nullptr);
    g_gapFlag = nullptr;
    SetWaitRecheckMs(0);
}

// Handlers that run inside a wait still end it at once: a timer's and a
// message posted from another thread.
TEST_F(NorvSystemTest, EventsEndBlockedWaits)
{
    SetWaitRecheckMs(60000);
    bool stop = false, timedOut = true;
    // Lives on the test's thread, so the queued call runs there, inside the wait. That is why a
    // plain bool is enough for the flag.
    QObject receiver;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        QMetaObject::invokeMethod(&receiver, [&] { stop = true; }, Qt::QueuedConnection);
    });
    uint32_t elapsed = DelayWithMessagesAbortable(stop, 20000, timedOut);
    // The thread uses the receiver and the flag by reference and must be finished before they go
    // out of scope.
    poster.join();
    EXPECT_FALSE(timedOut);
    EXPECT_LT(elapsed, 10000u);

    stop = false;
    QTimer::singleShot(30, [&] { stop = true; });
    elapsed = DelayWithMessagesAbortable(stop, 20000, timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_LT(elapsed, 10000u);
    SetWaitRecheckMs(0);
}

TEST_F(NorvSystemTest, StartProcessAndWaitReturnsTheExitCode)
{
    for (uint32_t code : {0u, 3u, 42u}) {
        // The start values of 999 show that both results are written, also for exit code 0.
        uint32_t exitCode = 999, errorNo = 999;
        EXPECT_TRUE(StartProcessAndWait(Helper(), "exit " + std::to_string(code), false, exitCode, errorNo, 0, nullptr));
        EXPECT_EQ(exitCode, code);
        EXPECT_EQ(errorNo, 0u);
    }
    // With the owner disabled during the wait and enabled again afterwards.
    QWidget owner;
    owner.show();
    bool disabledDuring = false;
    // Fires from the event handling inside the wait; the helper's 150 ms leave it the time to look
    // at the owner.
    QTimer::singleShot(1, [&] { disabledDuring = !owner.isEnabled(); });
    uint32_t exitCode = 0, errorNo = 0;
    EXPECT_TRUE(StartProcessAndWait(Helper(), "sleep 150", true, exitCode, errorNo, 0, &owner));
    EXPECT_TRUE(disabledDuring);
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(owner.isMinimized());
}

TEST_F(NorvSystemTest, StartedProgramsInheritNoDescriptors)
{
    // A descriptor without close-on-exec, as a serial port might be held.
    const int fd = open((root_ + "/held").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    uint32_t exitCode = 99, errorNo = 0;
    EXPECT_TRUE(StartProcessAndWait(Helper(), "fds", false, exitCode, errorNo, 0, nullptr));
    EXPECT_EQ(exitCode, 0u);
    close(fd);
}

TEST_F(NorvSystemTest, MissingProgramIsReported)
{
    uint32_t exitCode = 7, errorNo = 0;
    EXPECT_FALSE(StartProcessAndWait(root_ + "/no-such-program", "", false, exitCode, errorNo, 0, nullptr));
    // The system's own error number is passed on.
    EXPECT_EQ(errorNo, static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(StartProcessNoWait(root_ + "/no-such-program", "", errorNo));
    EXPECT_NE(errorNo, 0u);
}

TEST_F(NorvSystemTest, ParametersAreSplitNeverInterpreted)
{
    const std::string out = root_ + "/args.txt";
    const std::string marker = root_ + "/injected";
    uint32_t exitCode = 1, errorNo = 0;
    // Split at blanks outside quotes, with \" as a literal quote: "COM 3" stays one parameter,
    // $(touch and the marker path become two. The helper writes what follows the file name, one
    // parameter to a line.
    const std::string params = "args \"" + out + "\" -A \"COM 3\" $(touch " + marker + ") ;ls a\\\"b";
    ASSERT_TRUE(StartProcessAndWait(Helper(), params, false, exitCode, errorNo, 0, nullptr));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadFile(out), "-A\nCOM 3\n$(touch\n" + marker + ")\n;ls\na\"b\n");
    // The file would exist had a shell run the touch command.
    EXPECT_FALSE(FileExists(marker));
}

TEST_F(NorvSystemTest, WaitGivesUpWhenTheProgramTerminates)
{
    TProcessInformation pi;
    uint32_t errorNo = 0, exitCode = 0;
    ASSERT_TRUE(StartProcess(Helper(), "sleep 3000", pi, errorNo));
    // Kept apart because the wait clears the process information, as the check of hProcess shows,
    // and the child still has to be ended below.
    const pid_t pid = pi.dwProcessId;
    // Set from inside the wait, long before the helper's 3000 ms are over. TearDown resets it.
    QTimer::singleShot(20, [] { AppTerminating = true; });
    const uint32_t start = GetTickCount();
    EXPECT_FALSE(WaitForProcessEnd(pi, 0, exitCode));
    // 259 is the Windows code STILL_ACTIVE: the process had not ended when the wait gave up.
    EXPECT_EQ(exitCode, 259u);
    EXPECT_LT(GetTickCount() - start, 2000u);
    EXPECT_EQ(pi.hProcess, 0);
    kill(pid, SIGKILL);
}

TEST_F(NorvSystemTest, CloseAndRestoreReachAWindowInASecondProcess)
{
    // A handle of 0 counts as done, not as a failure.
    EXPECT_TRUE(PostCloseRequest(0));
    EXPECT_TRUE(PostRestoreRequest(0));

    const std::string handleFile = root_ + "/handle.txt";
    TProcessInformation pi;
    uint32_t errorNo = 0;
    ASSERT_TRUE(StartProcess(Helper(), "window TFormKeloKELOWin \"" + handleFile + "\"", pi, errorNo));
    HWND h = 0;
    // Waits up to 500 times 10 ms, about 5 seconds, for the helper to write its window handle.
    // Text without a number converts to 0 and keeps the loop going.
    for (int i = 0; i < 500 && h == 0; ++i) {
        DelayWithMessages(10);
        h = std::strtoull(ReadFile(handleFile).c_str(), nullptr, 10);
    }
    ASSERT_NE(h, 0u);
    EXPECT_EQ(FindWindowByClass("TFormKeloKELOWin"), h);
    EXPECT_TRUE(PostRestoreRequest(h));
    EXPECT_TRUE(PostCloseRequest(h));
    uint32_t exitCode = 0;
    EXPECT_TRUE(WaitForProcessEnd(pi, 0, exitCode));
    // The sum is 67; a lost message or the other order would give a different code.
    EXPECT_EQ(exitCode, 64u + 1u + 2u);   // both messages arrived, restore first
    // The window is gone with its process.
    EXPECT_FALSE(PostCloseRequest(h));
    EXPECT_EQ(FindWindowByClass("TFormKeloKELOWin"), 0u);
}

TEST_F(NorvSystemTest, FileTypeRegistration)
{
    // Sets ExeFullPath, which the registered commands contain. No program has to exist at that
    // path.
    Run({root_ + "/opt/norv-Haus/Q60Desk"});
    TRegistry reg(root_ + "/Registry.ini");
    EXPECT_FALSE(FileTypeRegistrationMatches(reg, ".dxr", 0, "-OPEN"));
    RegisterFileType(reg, ".dxr", 2, "-OPEN");
    EXPECT_TRUE(FileTypeRegistrationMatches(reg, ".dxr", 2, "-OPEN"));
    // The type is registered with icon 2 and -OPEN; this check and the next differ from that in
    // one value each.
    EXPECT_FALSE(FileTypeRegistrationMatches(reg, ".dxr", 1, "-OPEN"));
    EXPECT_FALSE(FileTypeRegistrationMatches(reg, ".dxr", 2, ""));

    reg.RootKey = HKEY_CLASSES_ROOT;
    ASSERT_TRUE(reg.OpenKeyReadOnly(".dxr"));
    // An empty name reads the key's default value. The extension points to the class key dxr, and
    // the keys below that hold the icon and the open command.
    EXPECT_EQ(reg.ReadString(""), "dxr");
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKeyReadOnly("dxr"));
    EXPECT_EQ(reg.ReadString(""), "Q60Desk");
    ASSERT_TRUE(reg.OpenKeyReadOnly("dxr\\DefaultIcon"));
    EXPECT_EQ(reg.ReadString(""), "\"" + ExeFullPath + "\",2");
    ASSERT_TRUE(reg.OpenKeyReadOnly("dxr\\Shell"));
    EXPECT_EQ(reg.ReadString(""), "Open");
    ASSERT_TRUE(reg.OpenKeyReadOnly("dxr\\Shell\\Open\\Command"));
    EXPECT_EQ(reg.ReadString(""), "\"" + ExeFullPath + "\" \"%1\" -OPEN");

    // A changed value is noticed.
    reg.WriteString("", "other");
    EXPECT_FALSE(FileTypeRegistrationMatches(reg, ".dxr", 2, "-OPEN"));

    // The registration also writes files for the Linux desktop below the data home, which the
    // fixture has put into the temporary folder.
    const std::string mime = ReadFile(root_ + "/data/mime/packages/norv-dxr.xml");
    EXPECT_NE(mime.find("type=\"application/x-norv-dxr\""), std::string::npos) << mime;
    EXPECT_NE(mime.find("pattern=\"*.dxr\""), std::string::npos) << mime;
    const std::string desktop = ReadFile(root_ + "/data/applications/norv-q60desk-dxr.desktop");
    // %f is the desktop entry's place for the file, as "%1" is in the registry command.
    EXPECT_NE(desktop.find("Exec=" + ExeFullPath + " %f -OPEN\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("MimeType=application/x-norv-dxr;"), std::string::npos) << desktop;
    // globs2 is made by this tool, so it can be checked only where the tool is installed.
    if (FileExists("/usr/bin/update-mime-database")) {
        EXPECT_NE(ReadFile(root_ + "/data/mime/globs2").find("application/x-norv-dxr:*.dxr"), std::string::npos);
    }
}

TEST_F(NorvSystemTest, DesktopEntryQuotesProgramAndParameters)
{
    // The blank in the folder name forces quotes around the program, which the entry in the test
    // above does without.
    Run({root_ + "/my progs/Q60Desk"});
    TRegistry reg(root_ + "/Registry.ini");
    RegisterFileType(reg, ".kfa", 0, "-L \"ENG x\" $HOME");
    const std::string desktop = ReadFile(root_ + "/data/applications/norv-q60desk-kfa.desktop");
    // The file holds two backslashes before $HOME. Reading the entry's string turns them into one,
    // and that one keeps the dollar sign literal inside the quotes, so the program receives $HOME
    // as text.
    EXPECT_NE(desktop.find("Exec=\"" + ExeFullPath + "\" %f -L \"ENG x\" \"\\\\$HOME\"\n"), std::string::npos)
        << desktop;
}
