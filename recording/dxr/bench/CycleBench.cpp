// Writes and reads 150,001 cycles of one group of 88 2-byte values that move
// like sensor signals (slow drift, noise, a few steps), each side in pairs
// with plain buffered writes and reads of the full images (the side that goes
// first changing from pair to pair, a ratio the median of the pairs', on the
// CPU time of this thread); the file size against full cycles only; the
// nearest-cycle look-ups of a freshly opened file. Reading is also paired with
// zstd level 1 decoding the same images, where libzstd is installed. Aims:
// writing at most 1.5 times the plain writes, reading at most 1.3 times the
// plain reads and no slower than zstd-1, deltas at most half the size of full
// cycles on such signals, look-ups at most 10 us each.
#include "BenchFigures.h"
#include "FileBuilder.h"
#include "FileDecoder.h"
#include "ZstdImages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kValues = 88;
constexpr int kImage = kValues * 2;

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

bool writeFile(const std::string &path, const std::vector<std::vector<unsigned char>> &images, int maxDeltas, int count)
{
    FileBuilder b;
    if (!b.open(path.c_str(), 1, 0, true, "bench", "1", nullptr, nullptr))
        return false;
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
    bool ok = true;
    for (int i = 0; i < count && ok; ++i)
        ok = b.writeCycle(1, i, 1000LL * i, const_cast<unsigned char *>(images[static_cast<size_t>(i)].data()));
    return b.close() && ok;
}

bool plainWrite(const std::string &path, const std::vector<std::vector<unsigned char>> &images)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (const auto &img : images)
        ok = ok && std::fwrite(img.data(), 1, img.size(), f) == img.size();
    return std::fclose(f) == 0 && ok;
}

// Reads the full images back one at a time; the images read.
int plainRead(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    unsigned char image[kImage];
    int read = 0;
    while (std::fread(image, 1, kImage, f) == kImage)
        ++read;
    std::fclose(f);
    return read;
}

// The mean CPU seconds of 20,000 look-ups at times over the whole of a
// freshly opened file, the first included; false in exact when an answer is
// not the cycle nearest to the time (ties to the earlier).
double lookupSeconds(const std::string &path, int count, bool &exact)
{
    FileDecoder d;
    if (!d.reset(path.c_str())) {
        exact = false;
        return 0;
    }
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<long long> anywhere(0, 1000LL * count);
    std::vector<long long> times(20000);
    for (long long &t : times)
        t = anywhere(rng);
    std::vector<int> found(times.size());
    long long ts;
    bench::Spent s = bench::Timed([&] {
        for (size_t i = 0; i < times.size(); ++i)
            d.getNearestCyclePos(1, times[i], &ts, &found[i]);
    });
    for (size_t i = 0; i < times.size(); ++i)
        if (found[i] != std::min<long long>(count - 1, (times[i] + 499) / 1000))
            exact = false;
    return s.cpu / static_cast<double>(times.size());
}

} // namespace

int main()
{
    const int cycles = 150001;
    const int pairs = 7;
    auto images = makeSignals(cycles);
    auto dir = std::filesystem::temp_directory_path();
    std::string stem = "dxr-cycle-bench-" + std::to_string(getpid());
    std::string deltaPath = (dir / (stem + ".dxr")).string();
    std::string fullPath = (dir / (stem + "-full.dxr")).string();
    std::string plainPath = (dir / (stem + ".bin")).string();
    std::string smallPath = (dir / (stem + "-small.dxr")).string();
    std::string zstdPath = (dir / (stem + ".zst")).string();
    bench::OwnFiles files{{deltaPath, fullPath, plainPath, smallPath, zstdPath}};
    bench::Figures figures("DxrCycleBench: cycles of 88 sensor-like values written and read by the chunk-file library");

    // Writing, each pair on files that are gone.
    std::vector<double> writeRatios, writeTimes;
    for (int pair = 0; pair < pairs; ++pair) {
        std::remove(plainPath.c_str());
        std::remove(deltaPath.c_str());
        bool plainOk = false, libraryOk = false;
        auto [plain, library] = bench::InTurns(
            pair, [&] { plainOk = plainWrite(plainPath, images); },
            [&] { libraryOk = writeFile(deltaPath, images, 20, cycles); });
        if (!plainOk || !libraryOk) {
            std::printf("cannot write %s or %s\n", plainPath.c_str(), deltaPath.c_str());
            return 1;
        }
        writeRatios.push_back(library.cpu / plain.cpu);
        writeTimes.push_back(library.cpu);
    }
    if (!writeFile(fullPath, images, 0, cycles)) {
        std::printf("cannot write %s\n", fullPath.c_str());
        return 1;
    }
    const double sizeRatio = static_cast<double>(std::filesystem::file_size(deltaPath)) /
                             static_cast<double>(std::filesystem::file_size(fullPath));

    bool const withZstd = bench::HaveZstd && bench::ZstdCompressFile(plainPath, zstdPath);
    if (!bench::HaveZstd)
        std::printf("zstd not available: reading is not compared with zstd-1\n");
    else if (!withZstd)
        std::printf("cannot compress %s with zstd\n", plainPath.c_str());

    // Reading every cycle (opening included), beside the plain read and beside
    // zstd-1, each in pairs of its own; the first round checks every image.
    std::vector<double> readRatios, zstdRatios, readTimes;
    bool exact = true;
    auto libraryRead = [&](bool check) {
        FileDecoder d;
        std::vector<unsigned char> out(kImage);
        bool ok = d.reset(deltaPath.c_str()) && d.getCycleCount(1) == cycles;
        for (int i = 0; ok && i < cycles; ++i)
            ok = d.decodeNextCycle(1, nullptr, nullptr, out.data()) &&
                 (!check || std::memcmp(out.data(), images[static_cast<size_t>(i)].data(), kImage) == 0);
        exact = exact && ok;
    };
    for (int pair = 0; pair < pairs; ++pair) {
        int plainImages = 0;
        auto [library, plain] = bench::InTurns(pair, [&] { libraryRead(pair == 0); }, [&] { plainImages = plainRead(plainPath); });
        exact = exact && plainImages == cycles;
        readRatios.push_back(library.cpu / plain.cpu);
        readTimes.push_back(library.cpu);
        if (withZstd) {
            long long zstdImages = 0;
            auto [again, zstd] = bench::InTurns(pair + 1, [&] { libraryRead(false); },
                                                [&] { zstdImages = bench::ZstdReadImages(zstdPath, kImage); });
            exact = exact && zstdImages == cycles;
            zstdRatios.push_back(again.cpu / zstd.cpu);
        }
    }

    const int smallCount = cycles / 16;
    std::vector<std::vector<unsigned char>> smallImages(images.begin(), images.begin() + smallCount);
    if (!writeFile(smallPath, smallImages, 20, smallCount)) {
        std::printf("cannot write %s\n", smallPath.c_str());
        return 1;
    }
    const double lookupBig = lookupSeconds(deltaPath, cycles, exact);
    const double lookupSmall = lookupSeconds(smallPath, smallCount, exact);

    using bench::Median;
    figures.Report("writeCycle, open to close / plain fwrite (CPU)", Median(writeRatios), "x", &writeRatios, 1.5);
    figures.Report("  writing 150,001 cycles (CPU, median)", Median(writeTimes) * 1e3, " ms");
    figures.Report("decode every cycle, opening included / fread (CPU)", Median(readRatios), "x", &readRatios, 1.3);
    if (withZstd)
        figures.Report("decode every cycle, opening included / zstd-1 (CPU)", Median(zstdRatios), "x", &zstdRatios, 1.0);
    figures.Report("  reading 150,001 cycles (CPU, median)", Median(readTimes) * 1e3, " ms");
    figures.Report("file size with deltas / full cycles only", sizeRatio, "x", nullptr, 0.5);
    figures.Report("first 20,000 look-ups at 150,001 cycles, mean (CPU)", lookupBig * 1e6, " us", nullptr, 10);
    figures.Report("first 20,000 look-ups at 9,375 cycles, mean (CPU)", lookupSmall * 1e6, " us", nullptr, 10);
    figures.Check("every image and look-up as written", exact);
    figures.PrintLoad();
    return exact ? figures.ExitCode() : 1;
}
