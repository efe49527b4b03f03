// A damaged file through the flat decoder functions, opened both ways a program
// may open it: as a chunk file (Decoder_openFileDecoder) and as a signal file
// (openSignalFileDecoder), whose handle the Decoder_ functions also take. Every
// query is asked, also with ids and indexes just outside what the file holds;
// nothing may crash, read outside the file's chunks or write past a buffer.
#include "FuzzSupport.h"
#include "dxr_common.h"
#include "dxr_kq60w.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Text buffers are 1,000 bytes: a text longer than that must not reach past one.
struct Text {
    std::vector<char> b = std::vector<char>(1000, '\x7F');
    char *p() { return b.data(); }
};

void Query(void *h)
{
    Text a, b, c, d;
    const int sources = Decoder_getSourceCount(h);
    for (int id = 0; id <= sources + 1 && id < 64; ++id)
        Decoder_getSourceInfo(h, id);
    const int channels = Decoder_getChannelCount(h);
    for (int id = 0; id <= channels + 1 && id < 256; ++id)
        Decoder_getChannelInfo(h, id);
    const int groups = Decoder_getGroupCount(h);
    for (int id = 0; id <= groups + 1 && id < 64; ++id)
        if (GROUP_INFO *g = Decoder_getGroupInfo(h, id))
            Check(g->channelCount >= 0 && (g->channelCount == 0 || g->channels));
    // Texts and data the caller leaves null are allocated by the library and
    // belong to the caller, who frees them.
    for (int kind = 0; kind < 3; ++kind) {
        const int n = kind == 0 ? Decoder_getSourcePropertyCount(h)
                                : kind == 1 ? Decoder_getChannelPropertyCount(h) : Decoder_getGroupPropertyCount(h);
        for (int i = -1; i <= n && i < 256; ++i) {
            PROPERTY_INFO p{};
            const int ok = kind == 0 ? Decoder_getSourcePropertyInfo(h, i, &p)
                                     : kind == 1 ? Decoder_getChannelPropertyInfo(h, i, &p)
                                                 : Decoder_getGroupPropertyInfo(h, i, &p);
            if (ok == 1) {
                Check(p.dataLength >= 0 && (p.dataLength == 0 || p.data));
                std::free(p.name);
                std::free(p.data);
            }
        }
    }
    Decoder_decodeCopyright(h, a.p());
    Decoder_decodeSoftwareInfo(h, a.p(), b.p());
    Decoder_decodeUserInfo(h, a.p(), b.p());
    Decoder_decodeSystemInfo(h, a.p(), b.p(), c.p(), d.p());
    long long stamp = 0;
    Decoder_decodeTimeAndPlaceInfo(h, &stamp, a.p());
    Decoder_decodeContentInfo(h, a.p());
    std::vector<char> data(32767 + 16);
    for (int i = -1; i < 64; ++i) {
        int code = 0;
        short n = 0;
        if (Decoder_decodeDebugMessage(h, i, &stamp, &code, a.p(), &n, data.data()) != 1)
            break;
        Check(n >= 0);
    }
    const int embedded = Decoder_getEmbeddedDataCount(h);
    for (int i = -1; i <= embedded && i < 64; ++i) {
        EMBEDDED_DATA e{};
        if (Decoder_getEmbeddedData(h, i, &e) == 1) {
            Check(e.dataLength >= 0);
            std::free(e.name);
            std::free(e.text);
            std::free(e.data);
        }
    }
    const int files = Decoder_getEmbeddedFileCount(h);
    for (int i = -1; i <= files && i < 64; ++i) {
        EMBEDDED_FILE f{};
        if (Decoder_getEmbeddedFile(h, i, &f) == 1) {
            Check(f.dataLength >= 0);
            std::free(f.text1);
            std::free(f.text2);
            std::free(f.text3);
            std::free(f.data);
        }
    }
    for (int g = 0; g <= groups + 1 && g < 16; ++g) {
        const int count = Decoder_getCycleCount(h, g);
        const int size = Decoder_getCycleSize(h, g);
        Decoder_getMinimumTimestamp(h, g);
        Decoder_getMaximumTimestamp(h, g);
        int index = 0;
        Decoder_getNearestCyclePos(h, g, 0, &stamp, &index);
        Decoder_getNearestCyclePos(h, g, INT64_MAX, &stamp, &index);
        if (size < 0 || size > (1 << 20))
            continue;
        // A guard byte behind the image shows a write past the cycle size.
        std::vector<unsigned char> image(static_cast<size_t>(size) + 1, 0xA5);
        for (int i = -1; i <= count && i < 2000; ++i) {
            const int pos = Decoder_getCyclePos(h, g, i);
            if (pos >= 0)
                Decoder_getTimestampForChunk(h, pos);
            int number = 0;
            Decoder_getFullyDecodedCycle(h, g, i, &number, &stamp, image.data());
            Check(image[static_cast<size_t>(size)] == 0xA5);
        }
    }
    Decoder_getTimestampForChunk(h, -1);
    Decoder_getTimestampForChunk(h, 1 << 30);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In a folder this process made: a name in the shared temporary folder could be anyone's.
    const std::string fileName = q60fuzz::ScratchFile("in.dxr", std::string(reinterpret_cast<const char *>(data), size));
    if (void *h = Decoder_openFileDecoder(fileName.c_str())) {
        Query(h);
        Decoder_closeFileDecoder(h);
    }
    if (void *h = openSignalFileDecoder(fileName.c_str())) {
        Query(h);
        closeSignalFileDecoder(h);
    }
    ::unlink(fileName.c_str());
    return 0;
}
