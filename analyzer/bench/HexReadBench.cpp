// Reading Intel HEX files. A file of about 64 MB (26 MiB of data in 32-byte
// records, a linear address record every 64 KB) is read whole by the suite's
// HEX reader and by `objcopy -I ihex -O binary`, each as a process of its own,
// in pairs (the side that goes first changing from pair to pair); the speed
// ratio is the median of the pairs', taken on the processes' CPU time (user
// and system), and the CRC-32 of the data each read is compared. Aim: the
// reader at least 1.2 times as fast as objcopy. Also the time to load a 1 MB
// image's HEX file into a memory image, which must come back identical.
//
// HexReadBench [folder]   (default: the temporary folder; the file and
// objcopy's output take about 90 MB there for a while)
#include "BenchFigures.h"
#include "UnitNorvCRC.h"
#include "UnitNorvHexFiles.h"
#include "UnitNorvMemCl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t DataBytes = 26u << 20;
constexpr int Pairs = 9;

// The bench run again as the reader: reads the file and prints its data's CRC-32.
int ReadAsChild(const char *File)
{
    uint16_t lines = 0;
    std::string data;
    int io = 0, code = 0;
    if (!ReadHexFileData(File, lines, data, io, code)) {
        std::fprintf(stderr, "cannot read %s: code %d, system error %d\n", File, code, io);
        return 1;
    }
    std::printf("%08x %zu\n", ~UpdateCrc32(0xFFFFFFFFu, data.data(), ptrdiff_t(data.size())), data.size());
    return 0;
}

uint32_t FileCrc(const std::string &Path, size_t &Size)
{
    std::ifstream in(Path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Size = bytes.size();
    return ~UpdateCrc32(0xFFFFFFFFu, bytes.data(), ptrdiff_t(bytes.size()));
}

// Loads a 1 MB image's HEX file (32-byte records, a segment record per 64 KB
// window: the shape the tools write) into a memory image, best of ten; the
// seconds and whether the image came back identical.
double LoadImage(const std::string &Path, bool &Same, double &TextBytes)
{
    TNorvMem src;
    std::mt19937 rng(2);
    for (auto &b : src.Image)
        b = uint8_t(rng());
    std::string text;
    int err = 0;
    for (uint32_t window = 0; window < 16; ++window)
        src.FormatRangeAsHex(32, true, window << 16, (window << 16) + 0xFFFF, err,
                             [&](const std::string &line) { text += line + "\r\n"; });
    text += ":00000001FF\r\n";
    TextBytes = double(text.size());
    std::ofstream(Path, std::ios::binary) << text;
    TNorvMemRegionList regions;
    regions.Count = 1;
    regions.Items[1] = {0, 0xFFFFF, 2};
    TNorvMem mem;
    double best = 1e9;
    bool ok = true;
    for (int pass = 0; pass < 10; ++pass) {
        mem.Clear();
        int io, lines;
        const bench::Spent s = bench::Timed([&] { ok = mem.LoadFromHexFile(Path, regions, io, err, lines) && ok; });
        best = std::min(best, s.cpu);
    }
    Same = ok && mem.Image == src.Image;
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0)
        return ReadAsChild(argv[2]);
    const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const std::string stem = "hexreadbench_" + std::to_string(getpid());
    bench::OwnFiles files;
    for (const char *suffix : {".hex", ".bin", "_image.hex"})
        files.Names.push_back((folder / (stem + suffix)).string());
    const std::string &hexPath = files.Names[0];
    const std::string &binPath = files.Names[1];

    bench::Figures figures("HexReadBench: the suite's Intel HEX reader against objcopy");
    // Contiguous data from address 0, so that objcopy's binary is the data
    // itself, in the order the reader collects it.
    {
        std::ofstream out(hexPath, std::ios::binary);
        std::mt19937 rng(3);
        std::string chunk;
        uint8_t record[32];
        for (uint32_t address = 0; address < DataBytes; address += 32) {
            if ((address & 0xFFFF) == 0) {
                const uint8_t upper[2] = {uint8_t(address >> 24), uint8_t(address >> 16)};
                chunk += FormatHexRecord(0, HexRecLinear, upper, 2) + "\r\n";
            }
            for (uint8_t &b : record)
                b = uint8_t(rng());
            chunk += FormatHexRecord(uint16_t(address), HexRecData, record, 32) + "\r\n";
            if (chunk.size() > (1 << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk << ":00000001FF\r\n";
        if (!out) {
            std::printf("cannot write %s\n", hexPath.c_str());
            return 1;
        }
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<double> ratios, wallRatios, readerTimes, objcopyTimes;
    bool sameData = true;
    for (int pair = 0; pair < Pairs; ++pair) {
        bench::Run reader, objcopy;
        auto readerRun = [&] { reader = bench::RunProcess({self, "--read", hexPath}); };
        auto objcopyRun = [&] { objcopy = bench::RunProcess({"objcopy", "-I", "ihex", "-O", "binary", hexPath, binPath}); };
        if (pair % 2 == 0) {
            readerRun();
            objcopyRun();
        } else {
            objcopyRun();
            readerRun();
        }
        if (!reader.ok || !objcopy.ok) {
            std::printf("a read failed; objcopy comes with binutils\n");
            return 1;
        }
        size_t binSize = 0;
        char crc[32];
        std::snprintf(crc, sizeof crc, "%08x %u\n", FileCrc(binPath, binSize), DataBytes);
        sameData = sameData && reader.out == crc && binSize == DataBytes;
        std::remove(binPath.c_str());
        ratios.push_back(objcopy.cpu / reader.cpu);
        wallRatios.push_back(objcopy.wall / reader.wall);
        readerTimes.push_back(reader.cpu);
        objcopyTimes.push_back(objcopy.cpu);
    }
    bool sameImage = false;
    double imageText = 0;
    const double load = LoadImage(files.Names[2], sameImage, imageText);

    std::printf("%.1f MB of HEX text, %.1f MB of data\n", double(std::filesystem::file_size(hexPath)) / 1e6,
                DataBytes / 1e6);
    figures.ReportAtLeast("reader speed / objcopy speed (processes' CPU)", bench::Median(ratios), "x", &ratios, 1.2);
    figures.Report("  the same on the clock (wall)", bench::Median(wallRatios), "x", &wallRatios);
    figures.Report("  reader (CPU, median)", bench::Median(readerTimes), " s");
    figures.Report("  objcopy (CPU, median)", bench::Median(objcopyTimes), " s");
    figures.Check("the same data (CRC-32 and length) as objcopy's", sameData);
    figures.Report("1 MB image from its HEX file (CPU, best of 10)", load * 1e3, " ms");
    figures.Report("  MB of text per second", imageText / load / 1e6, " MB/s");
    figures.Check("the image read back identical", sameImage);
    figures.PrintLoad();
    return figures.ExitCode();
}
