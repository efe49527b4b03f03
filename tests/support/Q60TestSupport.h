#pragma once
// Helpers shared by the tests: one Qt application for the whole test program,
// whole-file reads and writes, waits that keep the event loop running, and folders
// and socket paths made afresh for a test.

#include "FreshFolders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTableWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace q60test {

namespace fs = std::filesystem;

// The argument list the application keeps for its whole life; name becomes
// the application name, which message boxes show as their caption.
inline char **AppArguments(const char *name, int &argc)
{
    static std::string arg0;
    static char *argv[] = {nullptr, nullptr};
    arg0 = name;
    argv[0] = arg0.data();
    argc = 1;
    return argv;
}

// The widget application, created on first use and never destroyed: the
// toolkit's exit-time clean-up runs after the test's statics and must still
// find it.
inline QApplication &App(const char *name = "q60test")
{
    static int argc = 1;
    static QApplication *app = new QApplication(argc, AppArguments(name, argc));
    return *app;
}

// For a fixture's SetUpTestSuite when the tests need an event loop but no widgets.
inline void EnsureCoreApplication(const char *name = "q60test")
{
    static int argc = 1;
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, AppArguments(name, argc));
}

// Creates the application object before the first test: widgets need a
// QApplication, timers and sockets at least a QCoreApplication.
template <class AppType>
class AppEnvironment : public ::testing::Environment {
public:
    explicit AppEnvironment(const char *name) : name_(name) {}
    void SetUp() override
    {
        static int argc = 1;
        if (!QCoreApplication::instance())
            new AppType(argc, AppArguments(name_, argc));
    }

private:
    const char *name_;
};

// One of these at namespace scope in a test file registers the environment:
//   const auto *const qtEnv = q60test::AddQtApplication("MyTest");
inline ::testing::Environment *AddQtApplication(const char *name = "q60test")
{
    return ::testing::AddGlobalTestEnvironment(new AppEnvironment<QApplication>(name));
}
inline ::testing::Environment *AddQtCoreApplication(const char *name = "q60test")
{
    return ::testing::AddGlobalTestEnvironment(new AppEnvironment<QCoreApplication>(name));
}

// Bytes written as numbers: B({0x4B, 0x45, 0x01}).
inline std::string B(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// The whole file as bytes; '' when it cannot be read.
inline std::string ReadFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path &p, const std::string &bytes)
{
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Processes events until done() holds (true) or ms have passed (false). The
// short sleep keeps a busy wait from starving the simulator on a small machine.
inline bool PumpUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(1000);
    }
    return true;
}

// The application's font at PointSize while it lives, the one before afterwards. The
// offscreen platform's own font has 9 points; desktops use 10 to 12, and a window must
// still hold its texts and fit the screen there.
class ScopedAppFont {
public:
    explicit ScopedAppFont(int PointSize)
    {
        QFont f = was_;
        f.setPointSize(PointSize);
        QApplication::setFont(f);
        QCoreApplication::processEvents();
    }
    ~ScopedAppFont()
    {
        QApplication::setFont(was_);
        QCoreApplication::processEvents();
    }
    ScopedAppFont(const ScopedAppFont &) = delete;
    ScopedAppFont &operator=(const ScopedAppFont &) = delete;

private:
    QFont was_ = QApplication::font();
};

// Whether a shown window's frame lies on the screen's free area Free: inside it, or, along a
// side where the window is larger than the area, starting at the area's edge. With Report,
// a frame that does not is a test failure that names it.
inline bool FrameOnFreeArea(const QWidget &Window, const QRect &Free, bool Report)
{
    const QRect f = Window.frameGeometry();
    const bool across = f.width() <= Free.width() ? f.left() >= Free.left() && f.right() <= Free.right()
                                                  : f.left() == Free.left();
    const bool down = f.height() <= Free.height() ? f.top() >= Free.top() && f.bottom() <= Free.bottom()
                                                  : f.top() == Free.top();
    if (Report && !(across && down))
        ADD_FAILURE() << "frame " << f.x() << "," << f.y() << " " << f.width() << "x" << f.height()
                      << " is not on the free area " << Free.x() << "," << Free.y() << " " << Free.width() << "x"
                      << Free.height();
    return across && down;
}

// The reply windows of the programs grow with ComChrTimeFactor. Their far side (the
// simulator, or a thread of the test) answers at once on an idle machine, but on one
// loaded with several times more runnable tasks than processors a wake-up can take a
// few hundred milliseconds. A test that needs the answer, not the time-out, sets the
// factor that opens its program's window (windowAtFactor1Ms at factor 1) to this long.
constexpr int LoadedMachineReplyMs = 400;
inline float LoadedMachineTimeFactor(double windowAtFactor1Ms)
{
    return static_cast<float>(std::max(1.0, LoadedMachineReplyMs / windowAtFactor1Ms));
}

// How many times slower than its plain build a test program runs: under ThreadSanitizer
// the program and the simulator it talks to (built alike) take several times longer for
// each answer. A test that needs an answer, not the time-out, widens the program's reply
// windows by this factor; Q60_TEST_TIME_FACTOR (a whole number from 1) overrides it.
inline int SlowdownFactor()
{
    if (const char *f = std::getenv("Q60_TEST_TIME_FACTOR")) {
        const int v = std::atoi(f);
        if (v >= 1)
            return v;
    }
#if defined(__SANITIZE_THREAD__)
    return 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 5;
#else
    return 1;
#endif
#else
    return 1;
#endif
}

// A folder made afresh under Parent (see FreshFolders.h). Throws (which fails the test) when
// none can be made.
inline fs::path MadeFolder(const fs::path &Parent, const std::string &Stem)
{
    const std::string folder = q60folders::MakeFolder(Parent.string(), Stem);
    if (folder.empty())
        throw std::runtime_error("no folder can be made below " + Parent.string() + ": " + std::strerror(errno));
    return folder;
}

// A folder of its own for the running test, made afresh under the temporary folder and
// named after the prefix and the test, for those who look at what a test left.
inline fs::path FreshTestFolder(const std::string &prefix)
{
    std::string stem = prefix;
    if (const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        stem += std::string("-") + test->name();
        std::replace(stem.begin(), stem.end(), '/', '_');
    }
    return MadeFolder(fs::temp_directory_path(), stem);
}

// A path for a listening socket of this process (a simulated bus's hub, a control channel)
// that nobody else can have taken: Stem and a number in a folder this process made afresh
// when it first needed one, inside the private runtime folder the tests run with (else the
// temporary folder; a socket's path must stay short). The folder goes when the process ends
// normally.
inline std::string FreshSocketPath(const std::string &Stem)
{
    static const fs::path folder = [] {
        const char *run = std::getenv("XDG_RUNTIME_DIR");
        const fs::path made = MadeFolder(run && *run == '/' ? run : "/tmp", "q60t");
        q60folders::RemoveAtExit(made.string());
        return made;
    }();
    static std::atomic<int> n{0};
    return (folder / (Stem + "-" + std::to_string(++n) + ".sock")).string();
}

// Milliseconds since t, on the monotonic clock.
inline long long MsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// The message of the exception f throws; "no exception" when it throws none.
inline std::string ErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no exception";
}

// The value a two-column property grid shows for Key (its first row holds the
// headings), "<missing>" without such a row.
inline std::string GridProperty(const QTableWidget *Grid, const std::string &Key)
{
    for (int r = 1; r < Grid->rowCount(); ++r)
        if (Grid->item(r, 0) && Grid->item(r, 0)->text().toStdString() == Key)
            return Grid->item(r, 1) ? Grid->item(r, 1)->text().toStdString() : std::string();
    return "<missing>";
}

// Limits the size of files this process writes, as a full disk would, for
// the scope. SIGXFSZ is ignored so that the write fails instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit saved_;
    void (*oldHandler_)(int);
};

// Environment variables set (or, with nullptr, removed) for the scope, then put back.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char *, const char *>> vars)
    {
        for (const auto &[name, value] : vars) {
            const char *old = std::getenv(name);
            saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
            if (value != nullptr)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        for (const Saved &v : saved_) {
            if (v.Had)
                ::setenv(v.Name.c_str(), v.Value.c_str(), 1);
            else
                ::unsetenv(v.Name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    struct Saved {
        std::string Name;
        bool Had;
        std::string Value;
    };
    std::vector<Saved> saved_;
};

// A named pipe put where a program expects a file, with a watcher that opens its other
// end whenever a reader waits there: a program that opens the pipe then reads an empty
// file instead of hanging the test, and ReaderCame() tells that it opened it at all.
class FifoWatch {
public:
    explicit FifoWatch(const fs::path &path) : path_(path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            return;
        made_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    came_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~FifoWatch()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;
    bool Made() const { return made_; }
    bool ReaderCame() const { return came_; }

private:
    fs::path path_;
    bool made_ = false;
    std::atomic<bool> stop_{false}, came_{false};
    std::thread thread_;
};

// Another process of the user that took the lock of File (flock, as the suite's programs lock
// their shared files) and then stopped (SIGSTOP): a program of the user halted in a debugger or
// by Ctrl+Z while it held the lock. Holds it until the object goes, when the process is killed.
class StoppedLockHolder {
public:
    explicit StoppedLockHolder(const fs::path &File)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(File.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            // A process group left without its starting shell is sent SIGHUP and SIGCONT by the
            // kernel while a member is stopped; the holder stays stopped with its lock regardless.
            ::signal(SIGHUP, SIG_IGN);
            for (;;)
                ::raise(SIGSTOP);
        }
        int status = 0;
        held_ = pid_ > 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    ~StoppedLockHolder()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    StoppedLockHolder(const StoppedLockHolder &) = delete;
    StoppedLockHolder &operator=(const StoppedLockHolder &) = delete;
    bool Held() const { return held_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A helper program run beside the test, its standard output on a pipe; killed
// when the object goes, so a failed test never leaves it behind.
class ChildProcess {
public:
    ChildProcess(const std::string &program, std::vector<std::string> args)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::string prog = program;
        std::vector<char *> argv{prog.data()};
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Reads the next line of output within ms: true when the whole line came;
    // line holds what came of it either way. A loaded machine can take many seconds
    // to start a program.
    bool ReadLine(std::string &line, int ms = 30000)
    {
        line.clear();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (::read(out_, &c, 1) != 1)
                return false;
            if (c == '\n')
                return true;
            line += c;
        }
        return false;
    }
    // True when the program ends by itself within ms.
    bool Ended(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

} // namespace q60test
