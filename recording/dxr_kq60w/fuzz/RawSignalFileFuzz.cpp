// Arbitrary bytes as a raw version-4 and version-5 signal file: open, every
// cycle, and the header through both conversions.

#include "FuzzSupport.h"
#include "SignalHeaders.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

template <typename Reader, typename Header, typename ToMetadata, typename ToHeader>
void readAll(std::string const &fileName, ToMetadata toMetadata, ToHeader toHeader)
{
    Reader r;
    Header h;
    int cycles = 0;
    if (!r.open(fileName.c_str(), &h, &cycles))
        return;
    short values[255];
    int n = 0;
    while (r.readCycle(values) && n <= cycles)
        ++n;
    if (n != cycles)
        __builtin_trap();
    auto m = std::make_unique<RECORDING_METADATA>();
    toMetadata(&h, m.get(), "", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr);
    Header back;
    toHeader(m.get(), &back);
    r.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In a folder this process made: a name in the shared temporary folder could be anyone's.
    std::string const fileName =
        q60fuzz::ScratchFile("in.sig", std::string(reinterpret_cast<char const *>(data), size));
    readAll<Sig4FileReader, Sig4Header>(fileName, createRecordingMetadataFromSig4Header,
                                        createSig4HeaderFromRecordingMetadata);
    readAll<Sig5FileReader, Sig5Header>(fileName, createRecordingMetadataFromSig5Header,
                                        createSig5HeaderFromRecordingMetadata);
    return 0;
}
