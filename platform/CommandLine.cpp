/*
 * Keeps one parameter list for the whole process, filled on first use from /proc/self/cmdline with
 * the path from /proc/self/exe put in front, or set by SetCommandLine. The public readers take the
 * lock in State() and then go through Args(), which takes none itself. ExecutablePath bypasses the
 * list and asks the kernel on each call.
 */
#include "CommandLine.h"

#include "Processes.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

namespace {

// Function-local state: the list is read by other units' start-up code,
// which may run before this file's globals would be constructed.
struct TState {
    std::mutex lock;
    bool overridden = false;
    std::vector<std::string> args;
};

TState &State()
{
    static TState s;
    return s;
}

std::string OwnExecutablePath()
{
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return std::string();
    }
    return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> OwnArguments()
{
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string cur;
    for (char c : raw) {
        // A zero byte ends each argument, so empty ones survive: "a\0\0b\0" gives "a", "" and "b".
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        args.push_back(cur);
    }
    // Parameter 0 is the program's full path, not what the caller typed.
    const std::string exe = OwnExecutablePath();
    // The result holds at least one element, so an empty cached list can mean "not read yet" in
    // Args().
    if (args.empty()) {
        args.push_back(exe);
    } else if (!exe.empty()) {
        args[0] = exe;
    }
    return args;
}

// The caller must hold the lock for as long as it uses the returned reference.
const std::vector<std::string> &Args()
{
    TState &s = State();
    if (!s.overridden && s.args.empty()) {
        s.args = OwnArguments();
    }
    return s.args;
}

} // namespace

std::string ExecutablePath()
{
    return OwnExecutablePath();
}

int ParamCount()
{
    std::lock_guard<std::mutex> lock(State().lock);
    const auto &a = Args();
    return a.empty() ? 0 : static_cast<int>(a.size()) - 1;
}

std::string ParamStr(int Index)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const auto &a = Args();
    if (Index < 0 || Index >= static_cast<int>(a.size())) {
        return std::string();
    }
    return a[static_cast<size_t>(Index)];
}

void SetCommandLine(const std::vector<std::string> &NewArgs)
{
    std::lock_guard<std::mutex> lock(State().lock);
    if (NewArgs.empty()) {
        // With both cleared, the next Args() call reads the process's own list again.
        State().overridden = false;
        State().args.clear();
        return;
    }
    State().overridden = true;
    State().args = NewArgs;
}

void ResetCommandLine()
{
    SetCommandLine({});
}

std::string CmdLine()
{
    std::lock_guard<std::mutex> lock(State().lock);
    std::string text;
    for (const auto &a : Args()) {
        if (!text.empty()) {
            text += ' ';
        }
        text += QuoteCommandLineArg(a);
    }
    return text;
}
