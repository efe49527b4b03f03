#include "Processes.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

std::vector<std::string> SplitCommandLine(const std::string &Text)
{
    // The rules of the Windows C runtime: runs of blanks or tabs separate
    // arguments; 2n backslashes before a quote give n backslashes and the quote
    // toggles quoting; 2n+1 give n backslashes and a literal quote; backslashes
    // elsewhere are literal; "" inside quotes gives a literal quote.
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = Text.size();
    while (true) {
        while (i < n && (Text[i] == ' ' || Text[i] == '\t')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string arg;
        bool inQuotes = false;
        while (i < n) {
            const char c = Text[i];
            if (!inQuotes && (c == ' ' || c == '\t')) {
                break;
            }
            if (c == '\\') {
                size_t bs = 0;
                while (i < n && Text[i] == '\\') {
                    ++bs;
                    ++i;
                }
                if (i < n && Text[i] == '"') {
                    arg.append(bs / 2, '\\');
                    if (bs % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(bs, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (inQuotes && i + 1 < n && Text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

std::string QuoteCommandLineArg(const std::string &Arg)
{
    if (!Arg.empty() && Arg.find_first_of(" \t\"") == std::string::npos) {
        return Arg;
    }
    std::string out = "\"";
    size_t bs = 0;
    for (char c : Arg) {
        if (c == '\\') {
            ++bs;
            continue;
        }
        if (c == '"') {
            out.append(bs * 2 + 1, '\\');
        } else {
            out.append(bs, '\\');
        }
        bs = 0;
        out += c;
    }
    out.append(bs * 2, '\\');
    out += '"';
    return out;
}

bool SpawnProcess(const std::string &ExeFile, const std::vector<std::string> &Args,
                  TProcessInformation &ProcessInfo, uint32_t &ErrorNo)
{
    ProcessInfo = TProcessInformation();
    ErrorNo = 0;
    if (ExeFile.empty()) {
        ErrorNo = ENOENT;
        return false;
    }
    std::vector<char *> argv;
    std::vector<std::string> storage;
    storage.reserve(Args.size() + 1);
    storage.push_back(ExeFile);
    for (const auto &a : Args) {
        storage.push_back(a);
    }
    for (auto &s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // No handle inheritance: the program gets standard input, output and
    // error only, so that e.g. a serial port we hold does not stay open in it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // posix_spawn (not spawnp): the file is taken as given, never searched in PATH.
    const int rc = posix_spawn(&pid, ExeFile.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ErrorNo = static_cast<uint32_t>(rc);
        return false;
    }
    ProcessInfo.hProcess = pid;
    ProcessInfo.dwProcessId = pid;
    return true;
}

static uint32_t ExitCodeOf(int status)
{
    if (WIFEXITED(status)) {
        return static_cast<uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
    return 259;
}

bool ProcessEnded(TProcessInformation &ProcessInfo, uint32_t &ExitCode)
{
    if (ProcessInfo.hProcess <= 0) {
        return false;
    }
    int status = 0;
    const pid_t r = waitpid(ProcessInfo.hProcess, &status, WNOHANG);
    if (r == ProcessInfo.hProcess && (WIFEXITED(status) || WIFSIGNALED(status))) {
        ExitCode = ExitCodeOf(status);
        ProcessInfo.hProcess = 0;
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Reaped elsewhere: it ended, its code is lost.
        ProcessInfo.hProcess = 0;
        return false;
    }
    return false;
}

namespace {
std::atomic<bool> g_noDescriptor{false};

// One watcher per process that is waited for without a descriptor; it lives
// until the process ends, however many waits come and go meanwhile.
struct TEndWatch {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
};
std::mutex g_watchLock;
std::map<pid_t, std::shared_ptr<TEndWatch>> g_watches;

std::shared_ptr<TEndWatch> EndWatchOf(pid_t Pid)
{
    std::lock_guard<std::mutex> g(g_watchLock);
    auto it = g_watches.find(Pid);
    if (it != g_watches.end())
        return it->second;
    auto watch = std::make_shared<TEndWatch>();
    g_watches[Pid] = watch;
    std::thread([Pid, watch] {
        siginfo_t info{};
        // WNOWAIT: the process is only seen to end, not reaped. An error
        // (reaped elsewhere) ends the watch as well.
        while (waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard<std::mutex> g(g_watchLock);
            g_watches.erase(Pid);
        }
        {
            std::lock_guard<std::mutex> g(watch->mu);
            watch->ended = true;
        }
        watch->cv.notify_all();
    }).detach();
    return watch;
}
} // namespace

void SetProcessWaitWithoutDescriptor(bool On)
{
    g_noDescriptor = On;
}

bool WaitProcessMs(TProcessInformation &ProcessInfo, uint32_t TimeoutMs, uint32_t &ExitCode)
{
    if (ProcessEnded(ProcessInfo, ExitCode)) {
        return true;
    }
    if (ProcessInfo.hProcess <= 0) {
        return false;
    }
#ifdef SYS_pidfd_open
    const int fd = g_noDescriptor ? -1 : static_cast<int>(syscall(SYS_pidfd_open, ProcessInfo.hProcess, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(TimeoutMs));
        close(fd);
        return ProcessEnded(ProcessInfo, ExitCode);
    }
#endif
    // No descriptor to wait on: a watcher thread waits for the end without
    // reaping it (the zombie stays for ProcessEnded) and wakes the waits.
    std::shared_ptr<TEndWatch> watch = EndWatchOf(ProcessInfo.hProcess);
    {
        std::unique_lock<std::mutex> lock(watch->mu);
        watch->cv.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return watch->ended; });
    }
    return ProcessEnded(ProcessInfo, ExitCode);
}

void ReleaseProcess(TProcessInformation &ProcessInfo)
{
    const pid_t pid = ProcessInfo.hProcess;
    ProcessInfo = TProcessInformation();
    if (pid <= 0) {
        return;
    }
    // Without a wait the ended child would stay a zombie until we exit.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}
