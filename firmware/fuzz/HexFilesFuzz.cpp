// Fuzz target of the Intel HEX reader: every line of the input goes through the
// record parser, and the whole input is read as a file by the data-string
// reader and by the memory image's loader. A parsed line must come back from
// the builder as it was read (but for the letter case), and the image must
// keep its segments inside the 1 MB and apart.
#include "UnitNorvHexFiles.h"
#include "UnitNorvMemCl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string Upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return s;
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "HexFilesFuzz: %s\n", what);
        std::abort();
    }
}

void ParseLines(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const THexRecordTypes types = StandardHexRecordTypes();
    size_t start = 0;
    for (int n = 0; start <= text.size() && n < 4096; ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        uint8_t type;
        int code = 0;
        THexRecordBuffer rec;
        uint16_t offset;
        if (ParseHexRecord(line, types, type, code, rec, offset))
            Check(FormatHexRecord(offset, type, rec) == Upper(line), "parsed line does not build back");
        else
            Check(code >= 5512 && code <= 5518, "unexpected parse code");
        start = end + 1;
    }
}

void ReadAsFile(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("hexfuzz", 0);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    uint16_t lines;
    std::string bytes;
    int io, code;
    ReadHexFileData(path, lines, bytes, io, code);

    static TNorvMem *mem = new TNorvMem();
    mem->Clear();
    TNorvMemRegionList regions;
    regions.Count = 2;
    regions.Items[1] = {0x00000, 0x3FFFF, 2};
    regions.Items[2] = {0x80000, 0xFFFFF, 3};
    int lineCount;
    mem->LoadFromHexFile(path, regions, io, code, lineCount);
    for (int i = 1; i <= mem->Count; ++i) {
        const TNorvMemSegment &a = mem->Segments[i];
        Check(a.StartAddress <= a.EndAddress && a.EndAddress <= mem->MaxAddress, "segment outside the image");
        for (int j = i + 1; j <= mem->Count; ++j) {
            const TNorvMemSegment &b = mem->Segments[j];
            Check(a.EndAddress < b.StartAddress || b.EndAddress < a.StartAddress, "segments overlap");
        }
    }
    mem->PackSegments();
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    ParseLines(data, size);
    ReadAsFile(data, size);
    return 0;
}
