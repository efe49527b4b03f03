// CRC-32 throughput on a 1 MiB buffer against zlib's crc32() on the same bytes,
// the two in pairs (each pair within moments, the side that goes first changing
// from pair to pair); the speed ratio is the median of the pairs', taken on
// the CPU time of this thread. Aim: at least twice zlib's speed, the same value.
#include "BenchFigures.h"
#include "UnitNorvCRC.h"

#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

int main()
{
    constexpr size_t Size = 1 << 20;
    constexpr int Rounds = 100; // passes over the buffer per run
    constexpr int Pairs = 15;
    std::vector<uint8_t> buf(Size);
    std::mt19937 rng(1);
    for (auto &b : buf)
        b = uint8_t(rng());

    bench::Figures figures("Crc32Bench: UpdateCrc32 against zlib's crc32 on 1 MiB");
    uint32_t ours = 0, zlib = 0;
    std::vector<double> ratios, oursSpeed, zlibSpeed;
    for (int pair = 0; pair < Pairs; ++pair) {
        auto [o, z] = bench::InTurns(
            pair,
            [&] {
                for (int i = 0; i < Rounds; ++i)
                    ours = ~UpdateCrc32(0xFFFFFFFFu, buf.data(), Size);
            },
            [&] {
                for (int i = 0; i < Rounds; ++i)
                    zlib = uint32_t(crc32(0L, buf.data(), uInt(Size)));
            });
        ratios.push_back(z.cpu / o.cpu);
        oursSpeed.push_back(double(Size) * Rounds / o.cpu / 1e6);
        zlibSpeed.push_back(double(Size) * Rounds / z.cpu / 1e6);
    }
    figures.ReportAtLeast("UpdateCrc32 speed / zlib crc32 speed (CPU)", bench::Median(ratios), "x", &ratios, 2);
    figures.Report("  UpdateCrc32 (CPU, median)", bench::Median(oursSpeed), " MB/s");
    figures.Report("  zlib crc32 (CPU, median)", bench::Median(zlibSpeed), " MB/s");
    figures.Check("the same CRC-32 as zlib's", ours == zlib);
    figures.PrintLoad();
    return figures.ExitCode();
}
