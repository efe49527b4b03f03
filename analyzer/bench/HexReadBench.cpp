// Reading a 1 MB image's Intel HEX file into a memory image, in MB/s of text.
#include "UnitNorvHexFiles.h"
#include "UnitNorvMemCl.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

int main()
{
    TNorvMem src;
    std::mt19937 rng(2);
    for (auto &b : src.Image)
        b = uint8_t(rng());
    // 32-byte records, one segment record per 64 KB window: the shape the tools write.
    std::string text;
    int err = 0;
    for (uint32_t window = 0; window < 16; ++window)
        src.FormatRangeAsHex(32, true, window << 16, (window << 16) + 0xFFFF, err,
                             [&](const std::string &line) { text += line + "\r\n"; });
    text += ":00000001FF\r\n";
    char path[] = "/tmp/hexreadbenchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    close(fd);
    std::ofstream(path, std::ios::binary) << text;

    TNorvMemRegionList regions;
    regions.Count = 1;
    regions.Items[1] = {0, 0xFFFFF, 2};
    TNorvMem mem;
    double bestSeconds = 1e9;
    bool ok = true;
    for (int pass = 0; pass < 10; ++pass) {
        mem.Clear();
        int io, lines;
        const auto t0 = std::chrono::steady_clock::now();
        ok = mem.LoadFromHexFile(path, regions, io, err, lines) && ok;
        bestSeconds = std::min(bestSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    unlink(path);
    const bool same = ok && mem.Image == src.Image;
    std::printf("Intel HEX read of a 1 MB image: %.1f MB of text in %.2f ms, %.0f MB/s (%s)\n", text.size() / 1e6,
                bestSeconds * 1e3, text.size() / bestSeconds / 1e6, same ? "image identical" : "IMAGE DIFFERS");
    return same ? 0 : 1;
}
