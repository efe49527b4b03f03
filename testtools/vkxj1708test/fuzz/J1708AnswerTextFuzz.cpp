// Random bytes as a received J1708 answer through the test tool's decoders and texts.
// Input: the protocol type, the PID selector, the group index, the polled MID, then
// the answer (MID first, at most 20 bytes as the receive step keeps them). No
// decoder may read outside the answer, and the texts keep to their limits.
#include "UnitFormKeloJ1708Win.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

constexpr uint16_t Pids[] = {0, 194, 196, 234, 243, 259, 379, 447, 128, 254};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t type = data[0];
    const uint16_t pid = Pids[data[1] % (sizeof Pids / sizeof Pids[0])];
    const int group = data[2] % 8;
    const uint8_t polled = data[3];
    std::string rx(reinterpret_cast<const char *>(data + 4), std::min<size_t>(size - 4, J1708MaxData));

    TJ1708ScanResult scan;
    uint8_t number = 0, answerType = 0;
    if (DecodeJ1708IdentAnswer(rx, scan, number, answerType)) {
        Check(number >= 1 && number <= 3);
        const TJ1708AnalyzerInfo &a = scan.Analyzers[number - 1];
        Check(a.ClassText.size() == 3 && a.ProtocolText.size() == 2);
        for (uint8_t d : scan.DoorToAnalyzer)
            Check(d == 0 || d == number);
        J1708StatusText(scan);
    }
    std::string memory;
    if (DecodeJ1708MemoryAnswer(rx, memory))
        Check(memory.size() + 12 <= rx.size() || memory.empty());
    J1708UserInfoText(rx, pid, type, polled, group);
    Check(J1708HexText(rx, true, 0).size() == 3 * (rx.size() + 1));
    Check(J1708ConfirmationText(rx).size() == 3 * rx.size());
    return 0;
}
