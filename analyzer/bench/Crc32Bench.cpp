// CRC-32 throughput on a 1 MiB buffer, against zlib's crc32() on the same bytes.
#include "UnitNorvCRC.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

int main()
{
    constexpr size_t Size = 1 << 20;
    constexpr int Rounds = 200;
    std::vector<uint8_t> buf(Size);
    std::mt19937 rng(1);
    for (auto &b : buf)
        b = uint8_t(rng());

    using Clock = std::chrono::steady_clock;
    auto best = [&](auto &&fn) {
        double bestSeconds = 1e9;
        for (int pass = 0; pass < 5; ++pass) {
            const auto t0 = Clock::now();
            for (int i = 0; i < Rounds; ++i)
                fn();
            bestSeconds = std::min(bestSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        return double(Size) * Rounds / bestSeconds / 1e6; // MB/s
    };
    volatile uint32_t sink = 0;
    const double ours = best([&] { sink = ~UpdateCrc32(0xFFFFFFFFu, buf.data(), Size); });
    const uint32_t a = sink;
    const double zl = best([&] { sink = uint32_t(crc32(0L, buf.data(), uInt(Size))); });
    const uint32_t b = sink;
    std::printf("CRC-32 of 1 MiB: UpdateCrc32 %.0f MB/s, zlib crc32 %.0f MB/s, ratio %.2f (%s)\n", ours, zl,
                ours / zl, a == b ? "same value" : "VALUES DIFFER");
    return a == b ? 0 : 1;
}
