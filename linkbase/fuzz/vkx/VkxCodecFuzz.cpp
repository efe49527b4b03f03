// Every reply parser of the VKX codec on random payloads: the first byte picks
// the version, the rest is the payload. None may crash or read out of bounds,
// and the counts they report never exceed their tables.
#include "UnitKeloProt.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An input without a version byte is dropped here, since size - 1 below would wrap around at
    // zero.
    if (size < 1)
        return 0;
    const uint8_t v = data[0];
    // An input of a single byte leaves an empty payload, so the parsers meet that case too.
    const std::string p(reinterpret_cast<const char *>(data + 1), size - 1);

    TVkxIdentification id;
    ParseIdentificationReply(v, p, id);
    // The trap needs both a count above 16 and a parser that accepts the payload, so the parse is
    // repeated only for a large count.
    if (id.Count > 16 && ParseIdentificationReply(v, p, id))
        __builtin_trap();
    TVkxIdentification17 i17;
    ParseIdentification17Reply(p, i17);
    TVkxProductInfo pi;
    ParseProductInfoReply(p, pi);
    uint32_t flags;
    ParseFeatureFlagsReply(p, flags);
    TVkxMemoryData m;
    if (ParseMemoryDataReply(v, p, m) && m.Data.size() != m.Count)
        __builtin_trap();
    TVkxSystemStatus st;
    if (ParseSystemStatusReply(p, st) && st.Count > 16)
        __builtin_trap();
    TVkxDoorData dd;
    if (ParseDoorDataReply(v, p, dd) && dd.Count > 16)
        __builtin_trap();
    TVkxCountingResults cr;
    if (ParseCountingResultsReply(v, p, cr) && cr.Count > 16)
        __builtin_trap();
    uint8_t fa, status;
    TVkxCountingRecord rec;
    ParseCountingEntry(v, p, fa, status, rec);
    TVkxCanReply can;
    ParseEmbeddedCanReply(p, can);
    uint8_t letter, code;
    std::string rest;
    ParseErrorReply(p, letter, code, rest);
    TVkxInstallationValues iv;
    // Each value takes two bytes, so a ValueCount of 3 must come with 6 bytes in Values.
    if (ParseInstallationValues(p, iv) && iv.Values.size() != 2u * iv.ValueCount)
        __builtin_trap();
    std::string text;
    ParseTextReply(p, text);
    uint8_t a, b, c;
    ParseThreeByteReply(p, a, b, c);
    TVkxPairedDoorData pd;
    if (ParsePairedDoorDataReply(p, pd) && pd.Count > 16)
        __builtin_trap();
    TVkxCountingBlocks blocks;
    if (ParseCountingBlocksReply(v, p, blocks) && (blocks.BlockCount > 16 || blocks.EntryCount > 16))
        __builtin_trap();
    TVkxDatagram d;
    ParseDatagramContent(p, d);
    uint8_t dst, src, len;
    int hc;
    // The frame is decoded only after its header was accepted, and the length found there is
    // handed over in d.Len first.
    if (CheckVkxHeader(p, dst, src, hc, len)) {
        d.Len = len;
        DecodeVkxFrame(p, d);
        if (d.Payload.size() > VkxMaxPayload)
            __builtin_trap();
    }
    CheckVkxFrameCheckByte(p);
    // The text is built from whatever state d was left in, also when the header was refused and no
    // frame was decoded.
    VkxDatagramText(d);
    return 0;
}
