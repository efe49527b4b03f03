// Writes and reads 150,001 cycles of one group of 88 2-byte values that move
// like sensor signals (slow drift, noise, a few steps): write time against
// plain buffered writes of the full images, file size against full cycles
// only, the time to decode every cycle, and the nearest-cycle look-up.
#include "FileBuilder.h"
#include "FileDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kValues = 88;
constexpr int kImage = kValues * 2;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::vector<unsigned char>> makeSignals(int cycles)
{
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> level(kValues);
    std::vector<double> drift(kValues);
    for (int k = 0; k < kValues; ++k) {
        level[k] = 800 + 20 * k;
        drift[k] = (unit(rng) - 0.5) * 0.02; // a few counts per thousand cycles
    }
    std::vector<int> noise(kValues, 0);
    std::vector<std::vector<unsigned char>> images(static_cast<size_t>(cycles), std::vector<unsigned char>(kImage));
    for (int i = 0; i < cycles; ++i) {
        // A step now and then: a door opens or a person covers a sensor.
        if (i % 9973 == 500)
            for (int k = 0; k < 8; ++k)
                level[(i / 9973 * 8 + k) % kValues] += (i / 9973) % 2 ? -400 : 400;
        for (int k = 0; k < kValues; ++k) {
            level[k] += drift[k];
            if (unit(rng) < 0.08)
                noise[k] = static_cast<int>(rng() % 3) - 1; // quantisation noise of a count
            int v = static_cast<int>(std::lround(level[k])) + noise[k];
            images[i][2 * k] = static_cast<unsigned char>(v);
            images[i][2 * k + 1] = static_cast<unsigned char>(v >> 8);
        }
    }
    return images;
}

double writeFile(const std::string &path, const std::vector<std::vector<unsigned char>> &images, int maxDeltas,
                 int count)
{
    auto t0 = std::chrono::steady_clock::now();
    FileBuilder b;
    b.open(path.c_str(), 1, 0, true, "bench", "1", nullptr, nullptr);
    char name[] = "elements";
    CHANNEL_INFO c{};
    c.id = 1;
    c.name = name;
    c.elementSize = 2;
    c.dimX = kValues;
    c.dimY = 1;
    b.writeChannelInfo(&c);
    GROUP_ENTRY e{1, 0, 0};
    GROUP_INFO g{};
    g.id = 1;
    g.name = name;
    g.channelCount = 1;
    g.channels = &e;
    b.writeGroupInfo(&g);
    b.setMaxDeltaCycles(1, maxDeltas);
    for (int i = 0; i < count; ++i)
        b.writeCycle(1, i, 1000LL * i, const_cast<unsigned char *>(images[static_cast<size_t>(i)].data()));
    b.close();
    return seconds(t0);
}

double lookupMicroseconds(const std::string &path, int count, double *probes)
{
    FileDecoder d;
    d.reset(path.c_str());
    std::mt19937 rng(7);
    const int lookups = 20000;
    long long ts;
    int index;
    auto t0 = std::chrono::steady_clock::now();
    long long sink = 0;
    for (int i = 0; i < lookups; ++i)
        sink += d.getNearestCyclePos(1, static_cast<long long>(rng() % (1000ULL * count)), &ts, &index);
    double us = seconds(t0) * 1e6 / lookups;
    *probes = std::floor(std::log2(static_cast<double>(count))) + 2;
    return sink == 42 ? 0 : us;
}

} // namespace

int main()
{
    const int cycles = 150001;
    auto images = makeSignals(cycles);
    auto dir = std::filesystem::temp_directory_path();
    std::string deltaPath = (dir / "dxr-cycle-bench.dxr").string();
    std::string fullPath = (dir / "dxr-cycle-bench-full.dxr").string();
    std::string plainPath = (dir / "dxr-cycle-bench.bin").string();
    std::string smallPath = (dir / "dxr-cycle-bench-small.dxr").string();

    double plain = 1e9, write = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        FILE *f = std::fopen(plainPath.c_str(), "wb");
        for (const auto &img : images)
            std::fwrite(img.data(), 1, img.size(), f);
        std::fclose(f);
        plain = std::min(plain, seconds(t0));
        write = std::min(write, writeFile(deltaPath, images, 20, cycles));
    }
    writeFile(fullPath, images, 0, cycles);
    auto deltaSize = std::filesystem::file_size(deltaPath);
    auto fullSize = std::filesystem::file_size(fullPath);

    double decode = 1e9;
    bool exact = true;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        FileDecoder d;
        d.reset(deltaPath.c_str());
        std::vector<unsigned char> out(kImage);
        for (int i = 0; i < cycles; ++i) {
            if (!d.decodeNextCycle(1, nullptr, nullptr, out.data()) ||
                (round == 0 && std::memcmp(out.data(), images[static_cast<size_t>(i)].data(), kImage) != 0))
                exact = false;
        }
        decode = std::min(decode, seconds(t0));
    }

    const int smallCount = cycles / 16;
    writeFile(smallPath, images, 20, smallCount);
    double probesBig, probesSmall;
    double lookupBig = lookupMicroseconds(deltaPath, cycles, &probesBig);
    double lookupSmall = lookupMicroseconds(smallPath, smallCount, &probesSmall);

    std::printf("cycles: %d of %d values x 2 bytes\n", cycles, kValues);
    std::printf("plain buffered writes of full images: %.3f s\n", plain);
    std::printf("FileBuilder::writeCycle (open..close): %.3f s  ratio %.2f\n", write, write / plain);
    std::printf("file size: %llu bytes with deltas, %llu full cycles only: ratio %.3f\n",
                static_cast<unsigned long long>(deltaSize), static_cast<unsigned long long>(fullSize),
                static_cast<double>(deltaSize) / static_cast<double>(fullSize));
    std::printf("decode every cycle (open + decodeNextCycle): %.3f s (%.2f of the write time)%s\n", decode,
                decode / write, exact ? "" : "  MISMATCH");
    std::printf("nearest-cycle look-up: %.2f us at %d cycles, %.2f us at %d cycles (probes about %.0f and %.0f)\n",
                lookupBig, cycles, lookupSmall, smallCount, probesBig, probesSmall);
    for (const std::string &p : {deltaPath, fullPath, plainPath, smallPath})
        std::remove(p.c_str());
    return exact ? 0 : 1;
}
