// Fuzz target of the memory image that Q60Desk hands over with "-C": the image is read out
// as the analyzer's configuration (versions, every record), checked, and shown on the quick
// page. The input fills the image's configuration area from 0x3F00 to 0x5FFF, then the two
// firmware-name blocks (64 bytes each); the rest of the image stays erased. No image may
// crash the read-out or the page, and what the page shows stays inside its lists.
#include "FuzzSupport.h"
#include "UnitConfigReadOut.h"
#include "UnitQuickConfPage.h"

#include <QComboBox>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char *Target = "MemoryImageFuzz";

void Place(std::vector<uint8_t> &Image, uint32_t At, const std::string &Bytes)
{
    std::copy(Bytes.begin(), Bytes.end(), Image.begin() + At);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    q60fuzz::Application();
    q60fuzz::TInput in(Data, Size);
    TAnalyzerLink link;
    link.MemoryImage.assign(TAnalyzerLink::MemoryImageSize, 0xFF);
    Place(link.MemoryImage, Q60Address::KernelData, in.Take(0x6000 - Q60Address::KernelData));
    Place(link.MemoryImage, Q60Address::FirmwareName1, in.Take(64));
    Place(link.MemoryImage, Q60Address::FirmwareName2, in.Take(64));
    link.ImageLoaded = true;

    TQ60Configuration config;
    TConfigReadOut readOut(link, config);
    try {
        readOut.ReadFromAnalyzer(nullptr);
    } catch (const std::runtime_error &) {
        return 0;   // refused with the wizard's text
    }
    const TReadOutValues values = readOut.Values(false);
    q60fuzz::Check(values.FunctionAreas.size() <= 16, Target, "more than 16 function-area rows");
    q60fuzz::Check(values.ShownFunctionAreaCount >= 0 && values.ShownFunctionAreaCount <= 8, Target,
                   "shown function-area count outside 0..8");

    TQuickConfPage page(config);
    page.FillFromReadOut(values);
    q60fuzz::Check(page.FunctionAreaCount() >= 0 && page.FunctionAreaCount() <= 8, Target,
                   "the page shows more than 8 function areas");
    for (QComboBox *box : page.findChildren<QComboBox *>())
        q60fuzz::Check(box->currentIndex() >= -1 && box->currentIndex() < box->count(), Target,
                       "a list selects an entry it does not have");
    return 0;
}
