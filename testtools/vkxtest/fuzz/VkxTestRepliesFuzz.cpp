// Random bytes as an analyzer's replies to VkxTest outside installation mode:
// the client of a test run at one device address, with the reply handlers of
// the main window (result texts, the FA results of door and counting answers,
// the On/Off texts, the report). Nothing may crash, a text keeps to its limits,
// and the FA results never name more FAs than an answer can hold.
//
// Input: an address selector, then chunks (a length byte, then the bytes).
#include "UnitFormKeloKELOWin.h"
#include "UnitKeloVkxTestCl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    using Proto = vkxtest::TUniversalKeloProtocol;
    Proto c(nullptr);
    const uint8_t addresses[] = {1, 2, 239, 240};
    c.SetDeviceAddress(addresses[data[0] % 4]);
    std::vector<std::string> texts;
    std::vector<TVkxFAResults> results;
    int fatal = 0;
    c.SetEventHandlers(
        nullptr, nullptr, nullptr,
        [&](Proto *, const std::string &Name, bool, const std::array<uint8_t, 16> &, const std::array<uint8_t, 16> &,
            uint8_t, TVkxDeviceNumber Number) {
            VkxIsTelematicsMaster(Name);
            texts.push_back(VkxIdentificationAnswerText(Number.Year, Number.Serial, Name));
            Check(texts.back().size() <= 48);
        },
        nullptr, nullptr,
        [&](Proto *, const std::array<uint16_t, 5> &Words, const std::array<uint16_t, 16> &, uint8_t) {
            texts.push_back(VkxSystemStatusText(Words));
        },
        nullptr,
        [&](Proto *, uint8_t Version, uint8_t Count, const std::array<uint8_t, 16> &Extra,
            const std::array<uint8_t, 16> &States, const std::array<uint8_t, 16> &FAs) {
            Check(Count <= 16);
            results.assign(std::min<size_t>(Count, 16), TVkxFAResults{});
            for (size_t i = 0; i < results.size(); ++i) {
                results[i].FA = FAs[i];
                results[i].Show = Version == 0x20 ? Extra[i] == 2 : true;
            }
            texts.push_back(VkxDoorAnswerText(Version, Count, FAs, States, Extra));
            Check(VkxCellLineCount(texts.back()) <= 16);
        },
        [&](Proto *, uint8_t Version, uint8_t BlockCount, bool Flag, const vkxtest::TCountingBlocks &Blocks,
            const std::array<uint8_t, 16> &Status, const std::array<uint8_t, 16> &FAs, uint8_t EntryCount) {
            Check(BlockCount <= 16 && EntryCount <= 16);
            if (!results.empty() && EntryCount != results.size())
                VkxInvalidFACountText('C', Version, EntryCount);
            const bool multi = Version == 0x22 || Version == 0x32;
            for (size_t i = 0; i < std::min<size_t>(EntryCount, 16); ++i) {
                auto it = std::find_if(results.begin(), results.end(),
                                       [&](const TVkxFAResults &r) { return r.FA == FAs[i]; });
                if (it == results.end()) {
                    results.push_back(TVkxFAResults{});
                    it = results.end() - 1;
                    it->FA = FAs[i];
                    it->Show = true;
                }
                it->HeightClasses = multi || Flag;
                it->Entries = multi ? BlockCount : 1;
                for (size_t b = 0; b < 16; ++b)
                    it->Records[b] = Blocks[b][i];
            }
            texts.push_back(VkxCountingAnswerText(EntryCount, FAs, Status));
            Check(VkxCellLineCount(texts.back()) <= 16);
        },
        nullptr, nullptr,
        [&](Proto *, uint8_t Version, const std::string &Payload) {
            texts.push_back(VkxErrorAnswerText(Version, Payload));
        },
        [&](Proto *, uint8_t Letter, uint8_t Version, const std::string &Payload) {
            texts.push_back(VkxOtherAnswerText(Letter, Version, Payload));
        },
        [&](Proto *) { ++fatal; }, nullptr, nullptr, nullptr, nullptr);
    size_t pos = 1;
    while (pos < size) {
        const size_t len = data[pos] % 64 + 1;
        ++pos;
        const std::string chunk(reinterpret_cast<const char *>(data + pos), std::min(len, size - pos));
        pos += chunk.size();
        c.ProcessCharacters(chunk);
        Check(c.RxBuffer.size() <= VkxMaxPreText);
    }
    // Two FA results at most per FA of the answers (16 of the door answer and 16 new of a counting answer).
    Check(results.size() <= 32);
    const std::string on = VkxOnOffText(results, true), off = VkxOnOffText(results, false);
    std::vector<std::vector<std::string>> rows{{"1:", on, off}};
    for (const auto &t : texts)
        rows.push_back({"1:", t, ""});
    VkxReportText(rows);
    return 0;
}
