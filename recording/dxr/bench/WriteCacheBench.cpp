// Writes 100 MB of cycle-sized chunks through the write cache, and through
// FileBuilder::addChunk (which adds the directory and the closing chunks),
// each in pairs with plain buffered writes of the same bytes (the side that
// goes first changing from pair to pair, each pair on files that are gone);
// a ratio is the median of the pairs', on the CPU time of this thread. Aims:
// the write cache no slower than stdio, addChunk at most 1.5 times it.
#include "BenchFigures.h"
#include "FileBuilder.h"
#include "WriteCache.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long kTotal = 100LL * 1000 * 1000;
constexpr int kChunk = 16 + 16 + 88 * 2; // header, cycle number, group id, timestamp, 88 2-byte values
constexpr int kPairs = 5;

std::vector<unsigned char> cycleChunk()
{
    ChunkBuilder b;
    b.reset(0x30000);
    b.addInt(0);
    b.addInt(1);
    b.addLong(0);
    for (int i = 0; i < 88; ++i)
        b.addShort(static_cast<short>(i * 11));
    std::vector<unsigned char> image(static_cast<size_t>(b.getTotalSize()));
    b.getChunk(image.data());
    return image;
}

bool plainWrite(const std::string &path, const std::vector<unsigned char> &chunk, long long count)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (long long i = 0; i < count && ok; ++i)
        ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    return std::fclose(f) == 0 && ok;
}

bool cacheWrite(const std::string &path, const std::vector<unsigned char> &chunk, long long count)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    {
        WriteCache wc(fd);
        for (long long i = 0; i < count && ok; ++i)
            ok = wc.putBlock(kChunk, chunk.data());
        ok = wc.writeToFile() && ok;
    }
    return ::close(fd) == 0 && ok;
}

bool builderWrite(const std::string &path, std::vector<unsigned char> chunk, long long count)
{
    FileBuilder b;
    if (!b.open(path.c_str(), 1, 0, true, "bench", "1", nullptr, nullptr))
        return false;
    bool ok = true;
    for (long long i = 0; i < count && ok; ++i)
        ok = b.addChunk(chunk.data(), kChunk);
    return b.close() && ok;
}

} // namespace

int main()
{
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stem = "dxr-writecache-bench-" + std::to_string(getpid());
    const std::string plainPath = (dir / (stem + ".bin")).string();
    const std::string ownPath = (dir / (stem + ".dxr")).string();
    bench::OwnFiles files{{plainPath, ownPath}};
    const std::vector<unsigned char> chunk = cycleChunk();
    const long long count = kTotal / kChunk;
    bench::Figures figures("DxrWriteCacheBench: 100 MB of cycle chunks through the write cache and addChunk");
    std::vector<double> cacheRatios, builderRatios, plainTimes;
    for (int pair = 0; pair < kPairs; ++pair) {
        for (bool builder : {false, true}) {
            std::remove(plainPath.c_str());
            std::remove(ownPath.c_str());
            bool plainOk = false, ownOk = false;
            auto [plain, own] = bench::InTurns(
                pair, [&] { plainOk = plainWrite(plainPath, chunk, count); },
                [&] {
                    ownOk = builder ? builderWrite(ownPath, chunk, count) : cacheWrite(ownPath, chunk, count);
                });
            if (!plainOk || !ownOk) {
                std::printf("cannot write %s or %s\n", plainPath.c_str(), ownPath.c_str());
                return 1;
            }
            (builder ? builderRatios : cacheRatios).push_back(own.cpu / plain.cpu);
            plainTimes.push_back(plain.cpu);
        }
    }
    std::printf("chunks: %lld of %d bytes (%.1f MB)\n", count, kChunk, static_cast<double>(count) * kChunk / 1e6);
    using bench::Median;
    figures.Report("write cache putBlock / plain fwrite (CPU)", Median(cacheRatios), "x", &cacheRatios, 1.0);
    figures.Report("FileBuilder::addChunk, directory and close / fwrite", Median(builderRatios), "x", &builderRatios,
                   1.5);
    figures.Report("  plain fwrite of 100 MB (CPU, median)", Median(plainTimes) * 1e3, " ms");
    figures.PrintLoad();
    return figures.ExitCode();
}
