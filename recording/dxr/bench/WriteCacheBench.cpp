// Writes 100 MB of cycle-sized chunks through the write cache (and through
// FileBuilder::addChunk, which adds the directory bookkeeping) and compares
// the time with plain buffered writes of the same bytes.
#include "FileBuilder.h"
#include "WriteCache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long kTotal = 100LL * 1000 * 1000;
constexpr int kChunk = 16 + 16 + 88 * 2; // header, cycle number, group id, timestamp, 88 2-byte values

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

} // namespace

int main()
{
    std::string path = (std::filesystem::temp_directory_path() / "dxr-writecache-bench.bin").string();
    std::vector<unsigned char> chunk = cycleChunk();
    const long long count = kTotal / kChunk;
    double plain = 1e9, cache = 1e9, builder = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        FILE *f = std::fopen(path.c_str(), "wb");
        for (long long i = 0; i < count; ++i)
            std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
        plain = std::min(plain, seconds(t0));

        t0 = std::chrono::steady_clock::now();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        {
            WriteCache wc(fd);
            for (long long i = 0; i < count; ++i)
                wc.putBlock(kChunk, chunk.data());
            wc.writeToFile();
        }
        ::close(fd);
        cache = std::min(cache, seconds(t0));

        t0 = std::chrono::steady_clock::now();
        FileBuilder b;
        b.open(path.c_str(), 1, 0, true, "bench", "1", nullptr, nullptr);
        for (long long i = 0; i < count; ++i)
            b.addChunk(chunk.data(), kChunk);
        b.close();
        builder = std::min(builder, seconds(t0));
    }
    std::remove(path.c_str());
    std::printf("chunks: %lld of %d bytes (%.1f MB)\n", count, kChunk, count * kChunk / 1e6);
    std::printf("plain buffered writes:     %.3f s\n", plain);
    std::printf("write cache putBlock:      %.3f s  ratio %.2f\n", cache, cache / plain);
    std::printf("FileBuilder::addChunk:     %.3f s  ratio %.2f (with directory and close)\n", builder, builder / plain);
    return 0;
}
