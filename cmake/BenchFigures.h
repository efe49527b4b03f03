#pragma once
// The figures of a benchmark, printed one a line beside their aims, with the
// load of the machine (which may be shared) they were measured under. A
// comparison is the median of pairs, each pair measured within moments.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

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
        std::printf("%-52s %9.3f%s", What, Value, Unit);
        if (Pairs && !Pairs->empty())
            std::printf("  (%zu pairs: %.2f .. %.2f)", Pairs->size(), *std::min_element(Pairs->begin(), Pairs->end()),
                        *std::max_element(Pairs->begin(), Pairs->end()));
        if (Aim > 0) {
            const bool met = Value <= Aim;
            allMet_ = allMet_ && met;
            std::printf("   aim: at most %.3g%s, %s", Aim, Unit, met ? "met" : "NOT MET");
        }
        std::printf("\n");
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
    std::string loadAtStart_;
    bool allMet_ = true;
};

} // namespace bench
