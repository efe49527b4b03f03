// How many bytes an update puts on the line per byte of firmware written, for
// the VKX link (64-byte chunks) and KTLP (8-byte chunks in J1708 messages),
// from the requests and acknowledgements as the codecs build them, over the
// segments of a complete firmware image as the engine writes them; and the
// time this gives at 10 bits per byte on the line. The counts follow from the
// codecs alone (no time is measured), so the aims hold them where the framing
// puts them: at most 1.5 line bytes per firmware byte over VKX and at most 4
// over KTLP; more means a codec sends bytes it should not.
#include "BenchFigures.h"
#include "Q60FirmwareImage.h"
#include "UnitKeloJ1708.h"
#include "UnitKeloProt.h"
#include "UnitKeloQ60Cl.h"
#include "UnitNorvJ1708.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Link {
    const char *name;
    int chunk;
    int baud;
    bool ktlp;
    double aim; // line bytes per firmware byte
};

size_t Framed(const Link &L, const std::string &Datagram)
{
    if (!L.ktlp)
        return BuildVkxFrame(AddVkxAddressHeader(1, 254, Datagram)).size();
    std::string body, frame;
    BuildJ1587TunnelMessage(1, Datagram, body);
    AppendJ1708Checksum(body, frame);
    return frame.size();
}

} // namespace

int main()
{
    q60test::FirmwareImage fw;
    fw.Standard();
    const auto file = std::filesystem::temp_directory_path() / "q60-update-bench.hex";
    q60test::WriteFile(file.string(), fw.FullHex());
    TKeloQ60Mem image;
    int lines = 0, io = 0, code = 0;
    if (!image.LoadFirmwareFile(file.string(), lines, io, code)) {
        std::fprintf(stderr, "cannot load the image: %d\n", code);
        return 1;
    }
    std::filesystem::remove(file);
    image.IsolateKernelSegments();
    bench::Figures figures("UpdateLineBench: line bytes of a firmware update per firmware byte");
    const std::string ack = std::string("E") + char(0x10) + "P" + char(0);
    const int moduleBytes = 4096;   // an update module of 4 KB
    std::printf("%-6s %8s %10s %12s %14s %10s\n", "link", "fw bytes", "line bytes", "bytes/byte", "bits/fw byte",
                "time");
    for (const Link &L : {Link{"VKX", 64, 38400, false, 1.5}, Link{"KTLP", 8, 9600, true, 4.0}}) {
        uint64_t firmware = 0, line = 0;
        auto write = [&](uint32_t Start, uint32_t End) {
            for (uint32_t a = Start; a <= End; a += uint32_t(L.chunk)) {
                const uint32_t n = std::min<uint32_t>(uint32_t(L.chunk), End - a + 1);
                line += Framed(L, BuildMemoryWriteRequest(a, std::string(n, 'x'))) + Framed(L, ack);
            }
        };
        for (int s = 0; s <= 6; ++s) {
            TNorvMemSegmentTable t;
            image.GetSectorSegments(s, t);
            for (int k = 1; k <= t.Count; ++k) {
                firmware += t.Items[k].EndAddress - t.Items[k].StartAddress + 1;
                write(t.Items[k].StartAddress, t.Items[k].EndAddress);
            }
            line += Framed(L, BuildEraseSectorRequest(Q60Sectors[s].Start)) + Framed(L, ack);
        }
        write(0x8F000, 0x8F000 + moduleBytes - 1);
        line += 2 * (Framed(L, BuildRunLevelRequest(3)) + Framed(L, ack + char(3)));
        const double ratio = double(line) / double(firmware);
        const double seconds = double(line) * 10.0 / L.baud;
        std::printf("%-6s %8llu %10llu %12.3f %14.2f %7.1f s at %d Bd\n", L.name,
                    static_cast<unsigned long long>(firmware), static_cast<unsigned long long>(line), ratio,
                    ratio * 10.0, seconds, L.baud);
        if (L.ktlp)
            std::printf("%-6s %8s %10s %12s %14s %7.1f s at 38400 Bd\n", "", "", "", "", "",
                        double(line) * 10.0 / 38400);
        figures.Report((std::string(L.name) + ": line bytes per firmware byte").c_str(), ratio, "", nullptr, L.aim);
    }
    figures.PrintLoad();
    return figures.ExitCode();
}
