#pragma once
// The figures of a benchmark, printed one a line beside their aims, with the
// load of the machine (which may be shared) they were measured under. A
// comparison is the median of pairs, each pair measured within moments.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

// CPU seconds of the calling thread (user and system): what other processes
// took of the core is left out.
inline double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds on the clock.
inline double Wall()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Spent {
    double cpu = 0;  // ThreadCpu seconds
    double wall = 0; // Wall seconds
};

template <class Fn>
Spent Timed(Fn &&fn)
{
    double const c0 = ThreadCpu();
    double const w0 = Wall();
    fn();
    return {ThreadCpu() - c0, Wall() - w0};
}

// One pair of a comparison: a and b run right after each other, a first in
// even rounds and b first in odd ones, so that neither side always meets the
// machine as the other left it. Returns a's time and b's.
template <class A, class B>
std::pair<Spent, Spent> InTurns(int Round, A &&a, B &&b)
{
    Spent sa, sb;
    if (Round % 2 == 0) {
        sa = Timed(a);
        sb = Timed(b);
    } else {
        sb = Timed(b);
        sa = Timed(a);
    }
    return {sa, sb};
}

struct Run {
    bool ok = false;
    double cpu = 0;  // user and system seconds of the process
    double wall = 0;
    std::string out; // what it printed
};

// Starts the program (found on PATH) with its arguments and waits for it;
// what it wrote to its standard output is collected.
inline Run RunProcess(const std::vector<std::string> &Args)
{
    Run run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char *> argv;
    for (const std::string &a : Args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const double w0 = bench::Wall();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (started != 0) {
        close(pipeFds[0]);
        std::printf("cannot start %s: %s\n", Args[0].c_str(), std::strerror(started));
        return run;
    }
    char buf[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            run.out.append(buf, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = bench::Wall() - w0;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        std::printf("%s ended with status %d\n", Args[0].c_str(), status);
    return run;
}

// The files a benchmark makes, removed however it ends.
struct OwnFiles {
    std::vector<std::string> Names;
    ~OwnFiles()
    {
        for (const std::string &p : Names)
            std::remove(p.c_str());
    }
};

inline double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    const size_t n = Values.size();
    return n == 0 ? 0 : n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

// The load averages over 1, 5 and 15 minutes and the number of processors.
inline std::string LoadAverage()
{
    double one = 0, five = 0, fifteen = 0;
    if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) != 3)
            one = five = fifteen = 0;
        std::fclose(f);
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f on %ld processors", one, five, fifteen,
                  sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

class Figures {
public:
    explicit Figures(const char *Title) : loadAtStart_(LoadAverage()) { std::printf("%s\n", Title); }

    // A figure; with Pairs the range of the pairs it is the median of; with
    // an Aim above 0 whether it is met (at most the aim).
    void Report(const char *What, double Value, const char *Unit, const std::vector<double> *Pairs = nullptr,
                double Aim = 0)
    {
        Print(What, Value, Unit, Pairs, Aim, false);
    }
    // The same for an aim the figure must reach (at least the aim).
    void ReportAtLeast(const char *What, double Value, const char *Unit, const std::vector<double> *Pairs,
                       double Aim)
    {
        Print(What, Value, Unit, Pairs, Aim, true);
    }
    // An aim that is no number.
    void Check(const char *What, bool Met)
    {
        allMet_ = allMet_ && Met;
        std::printf("%-52s %s\n", What, Met ? "met" : "NOT MET");
    }
    void PrintLoad() const
    {
        std::printf("load average at the start %s, at the end %s\n", loadAtStart_.c_str(), LoadAverage().c_str());
    }
    bool AllMet() const { return allMet_; }
    // The exit code: 0 when every aim is met, 2 otherwise.
    int ExitCode() const { return allMet_ ? 0 : 2; }

private:
    void Print(const char *What, double Value, const char *Unit, const std::vector<double> *Pairs, double Aim,
               bool AtLeast)
    {
        std::printf("%-52s %9.3f%s", What, Value, Unit);
        if (Pairs && !Pairs->empty())
            std::printf("  (%zu pairs: %.2f .. %.2f)", Pairs->size(), *std::min_element(Pairs->begin(), Pairs->end()),
                        *std::max_element(Pairs->begin(), Pairs->end()));
        if (Aim > 0) {
            const bool met = AtLeast ? Value >= Aim : Value <= Aim;
            allMet_ = allMet_ && met;
            std::printf("   aim: at %s %.3g%s, %s", AtLeast ? "least" : "most", Aim, Unit, met ? "met" : "NOT MET");
        }
        std::printf("\n");
    }

    std::string loadAtStart_;
    bool allMet_ = true;
};

} // namespace bench
