// Fuzz target of what the detail pages take from outside bytes: the records as an analyzer,
// an image or a ".Q60" file gives them (any bytes, both kernel layouts) and the texts of
// the type file's lists. Every value found must be one the lists can show; an entry found
// for a frequency must read as that frequency.
#include "UnitDetailControls.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first line is a list entry's text, the rest fills the records in order.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const size_t eol = bytes.find('\n');
    const std::string entry = bytes.substr(0, eol == std::string::npos ? bytes.size() : eol);
    const std::string rest = eol == std::string::npos ? std::string() : bytes.substr(eol + 1);
    for (uint16_t kernel : {uint16_t(0x0100), uint16_t(0x0102)}) {
        TQ60Configuration c;
        c.SetVersions(kernel, kernel == 0x0100 ? 0x0102 : 0x0107);
        size_t at = 0;
        for (TQ60Record *r : c.AllRecords()) {
            std::string chunk = rest.substr(std::min(at, rest.size()), r->Size());
            chunk.resize(r->Size(), '\0');
            r->Assign(reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size());
            at += r->Size();
        }
        const TDetailValues v = DetailValues(c);
        if (v.SensorTypes.size() > 6 || v.ObcNetwork > 255 || v.ObcDevice > 255)
            std::abort();
        for (const TDetailValue *f : {&v.ProcessorFrequency, &v.OscillatorFrequency}) {
            // The text shown for a clock reads back as that clock (to the Hz).
            const std::optional<int64_t> hz = FrequencyOfText(f->Text);
            if (!hz || *hz != f->Number)
                std::abort();
            const std::vector<TDetailEntry> list{{entry, 1}};
            const int i = DetailEntryIndex(list, *f);
            if (i == 0 && FrequencyOfText(entry) != f->Number && entry != f->Text)
                std::abort();
        }
        for (const TDetailValue *f : {&v.SystemBaudrate, &v.SensorBaudrate})
            if (DetailEntryIndex(BaudRateEntries(), *f) < 0 && f->Text != std::to_string(f->Number))
                std::abort();
    }
    (void)FrequencyOfText(entry);
    return 0;
}
