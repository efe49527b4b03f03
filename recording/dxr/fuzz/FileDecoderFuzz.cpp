// Fuzz entry for FileDecoder: the input is a whole file, opened through an
// anonymous memory file and queried with every reader the decoder has.
#include "DxrMessages.h"
#include "FileDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Frees what a decoder call handed over. A null in the list does no harm, since free ignores it,
// so fields a call left unset in a zeroed struct can be passed too.
void freeAll(std::initializer_list<void *> pointers)
{
    for (void *p : pointers)
        std::free(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FileDecoder decoder; // its 4 MiB chunk buffer is allocated once
    int fd = memfd_create("dxrfuzz", 0);
    if (fd < 0)
        return 0;
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again. If it fails, the
    // decoder is simply run on the part that got through.
    while (done < size) {
        ssize_t r = write(fd, data + done, size - done);
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    char path[64];
    // The decoder opens files by name, and this entry under /proc names the memory file. It
    // resolves only while fd is open, so fd is closed last.
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (decoder.reset(path)) {
        char a[1000], b[1000], c[1000], d[1000];
        long long t;
        int code;
        short n;
        // Static to keep almost 32 KB off the stack; 32767 is also the largest length the short n
        // can report.
        static char debugData[32767];
        decoder.decodeCopyright(a);
        decoder.decodeSoftwareInfo(a, b);
        decoder.decodeUserInfo(a, b);
        decoder.decodeSystemInfo(a, b, c, d);
        decoder.decodeTimeAndPlaceInfo(&t, a);
        decoder.decodeContentInfo(a);
        decoder.decodeVerbalComments(a);
        for (int i = 0; i < decoder.getDebugCount() && i < 64; ++i)
            decoder.decodeDebugMessage(i, &t, &code, a, &n, debugData);

        // The counts come from the input, so this loop and those below are capped to keep one
        // input from running long.
        for (int i = 0; i < decoder.getSourceInfoCount() && i < 16; ++i) {
            // The caller lends the buffers for name and texts, while data is allocated by the
            // decoder and is ours to free once the call succeeds.
            SOURCE_INFO s{};
            s.name = a;
            s.text1 = b;
            s.text2 = c;
            if (decoder.decodeSourceInfo(i, &s))
                std::free(s.data);
        }
        for (int i = 0; i < decoder.getChannelInfoCount() && i < 16; ++i) {
            CHANNEL_INFO ch{};
            ch.name = a;
            decoder.decodeChannelInfo(i, &ch);
        }
        for (int i = 0; i < decoder.getGroupInfoCount() && i < 16; ++i) {
            GROUP_INFO *g = decoder.getGroupInfo(i + 1);
            // The array is sized from the group's own channel count. The extra entry keeps it
            // non-empty for a group without channels, and a group that is not found gets one
            // entry.
            std::vector<GROUP_ENTRY> entries(g ? static_cast<size_t>(g->channelCount) + 1 : 1);
            GROUP_INFO mine{};
            mine.name = a;
            mine.channels = entries.data();
            decoder.decodeGroupInfo(i, &mine);
        }
        // No count is asked for properties: each kind is read from index 0 until the first
        // refusal, or 16 of them.
        for (int type = 0; type < 3; ++type) {
            for (int i = 0; i < 16; ++i) {
                PROPERTY_INFO p{};
                bool ok = type == 0 ? decoder.getSourcePropertyInfo(i, &p)
                                    : type == 1 ? decoder.getChannelPropertyInfo(i, &p) : decoder.getGroupPropertyInfo(i, &p);
                if (!ok)
                    break;
                freeAll({p.name, p.data});
            }
        }
        for (int i = 0; i < decoder.getEmbeddedDataCount() && i < 16; ++i) {
            EMBEDDED_DATA e{};
            if (decoder.getEmbeddedData(i, &e))
                freeAll({e.name, e.text, e.data});
        }
        for (int i = 0; i < decoder.getEmbeddedFileCount() && i < 16; ++i) {
            EMBEDDED_FILE e{};
            if (decoder.getEmbeddedFile(i, &e))
                freeAll({e.text1, e.text2, e.text3, e.data});
        }

        int typeCount = 0;
        if (decoder.getDirTypeCount(&typeCount)) {
            for (int i = 0; i < typeCount && i < 64; ++i) {
                int type;
                if (decoder.getDirType(i, &type)) {
                    // One more than the count, so that data() points to real storage even when the
                    // type has no chunks.
                    std::vector<int> positions(static_cast<size_t>(decoder.getChunkCount(type)) + 1);
                    decoder.getDirEntries(type, positions.data());
                }
            }
        }
        for (int g = 1; g <= decoder.getGroupInfoCount() && g <= 8; ++g) {
            int imageSize = decoder.getCycleSize(g);
            // A size of zero or less still gets a one-byte image, as the cast would turn a
            // negative size into a huge one.
            std::vector<unsigned char> image(static_cast<size_t>(imageSize > 0 ? imageSize : 1));
            int count = decoder.getCycleCount(g);
            for (int i = 0; i < count && i < 256; ++i)
                decoder.decodeNextCycle(g, &code, &t, image.data());
            // After the reads in order come jumps to the middle and the last cycle. With one cycle
            // both are index 0.
            if (count > 0) {
                decoder.getFullyDecodedCycle(g, count / 2, &code, &t, image.data());
                decoder.getFullyDecodedCycle(g, count - 1, &code, &t, image.data());
            }
            int index;
            decoder.getMinimumTimestamp(g);
            decoder.getMaximumTimestamp(g);
            decoder.getNearestCyclePos(g, 150, &t, &index);
            decoder.getNearestCyclePos(g, -1, &t, &index);
        }
    }
    // The decoder is static and outlives this call, so it is reset before the descriptor its path
    // refers to goes away.
    decoder.reset(nullptr);
    close(fd);
    return 0;
}
