#pragma once
// zstd at level 1 as a reference for reading recorded images: the plain file
// of the images compressed once (not timed), then read back one image at a
// time into the caller's array, as a plain reader hands them out, through
// zstd's streaming decoder fed by buffered reads of the file. Built in when
// the benchmark found libzstd (BENCH_HAVE_ZSTD); without it the benchmark says
// "zstd not available" and leaves that comparison out.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(BENCH_HAVE_ZSTD)
#include <zstd.h>
#endif

namespace bench {

#if defined(BENCH_HAVE_ZSTD)
constexpr bool HaveZstd = true;
#else
constexpr bool HaveZstd = false;
#endif

// Compresses the file from into the file to at level 1; false when that
// cannot be done (or zstd is not built in).
inline bool ZstdCompressFile(const std::string &from, const std::string &to)
{
#if defined(BENCH_HAVE_ZSTD)
    std::FILE *in = std::fopen(from.c_str(), "rb");
    std::FILE *out = in ? std::fopen(to.c_str(), "wb") : nullptr;
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    bool ok = in && out && cctx && !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1));
    std::vector<char> source(ZSTD_CStreamInSize()), packed(ZSTD_CStreamOutSize());
    bool last = false;
    while (ok && !last) {
        size_t const n = std::fread(source.data(), 1, source.size(), in);
        last = n < source.size();
        ZSTD_inBuffer input{source.data(), n, 0};
        size_t remaining = 0;
        do {
            ZSTD_outBuffer output{packed.data(), packed.size(), 0};
            remaining = ZSTD_compressStream2(cctx, &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
            ok = !ZSTD_isError(remaining) && std::fwrite(packed.data(), 1, output.pos, out) == output.pos;
        } while (ok && (last ? remaining != 0 : input.pos < input.size));
    }
    ZSTD_freeCCtx(cctx);
    if (out && std::fclose(out) != 0)
        ok = false;
    if (in)
        std::fclose(in);
    return ok;
#else
    (void)from;
    (void)to;
    return false;
#endif
}

// Reads the images of imageSize bytes back from a file ZstdCompressFile made,
// each into one array; the images read, or -1.
inline long long ZstdReadImages(const std::string &path, int imageSize)
{
#if defined(BENCH_HAVE_ZSTD)
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    if (!f || !dctx || imageSize <= 0) {
        if (f)
            std::fclose(f);
        ZSTD_freeDCtx(dctx);
        return -1;
    }
    std::vector<char> in(ZSTD_DStreamInSize());
    size_t const outSize = ZSTD_DStreamOutSize();
    size_t const image = static_cast<size_t>(imageSize);
    std::vector<unsigned char> out(outSize + image);
    std::vector<unsigned char> values(image);
    size_t have = 0; // decoded bytes not handed out yet, fewer than one image
    long long images = 0;
    bool ok = true;
    size_t n = 0;
    while (ok && (n = std::fread(in.data(), 1, in.size(), f)) > 0) {
        ZSTD_inBuffer input{in.data(), n, 0};
        bool full = true;
        while (ok && (input.pos < input.size || full)) {
            ZSTD_outBuffer output{out.data() + have, outSize, 0};
            ok = !ZSTD_isError(ZSTD_decompressStream(dctx, &output, &input));
            full = output.pos == outSize;
            have += output.pos;
            size_t at = 0;
            for (; at + image <= have; at += image) {
                std::memcpy(values.data(), out.data() + at, image);
                __asm__ volatile("" : : "r"(values.data()) : "memory"); // the copy is made, as a reader's
                ++images;
            }
            std::memmove(out.data(), out.data() + at, have - at);
            have -= at;
        }
    }
    std::fclose(f);
    ZSTD_freeDCtx(dctx);
    return ok && have == 0 ? images : -1;
#else
    (void)path;
    (void)imageSize;
    return -1;
#endif
}

} // namespace bench
