/*
 * Plays the PLD at the receiving end of the programming batches. A batch is walked twice: the
 * first walk checks codes and lengths, the second runs the commands. Pins, cell pointer and
 * programming state live on between batches, so one programming run can be spread over many of
 * them.
 */
#include "SimPld.h"

namespace sim {

namespace {
constexpr uint8_t PinData = 1, PinMode = 2, PinReset = 3;
}

std::optional<std::vector<uint8_t>> SimPld::Batch(const std::vector<uint8_t> &b)
{
    // Stored before the check, so the history also holds batches that are refused.
    batches_.push_back(b);
    // Check the whole batch before acting on any of it.
    for (size_t i = 0; i < b.size();) {
        const uint8_t code = b[i];
        // 99 marks an unknown code. Code 4 needs two more bytes, so a batch of 4 1 is refused.
        const size_t args = code == 1 ? 1 : code == 4 ? 2 : (code >= 2 && code <= 6) ? 0 : 99;
        if (args == 99 || i + 1 + args > b.size())
            return std::nullopt;
        i += 1 + args;
    }
    std::optional<uint8_t> read;
    for (size_t i = 0; i < b.size();) {
        const uint8_t code = b[i];
        // Cleared per command, so a read followed by a clock leaves nothing to report.
        read.reset();
        switch (code) {
        case 1: {
            const uint8_t pin = b[i + 1] & 0x7F, level = b[i + 1] >> 7;
            pins_[pin] = level;
            if (pin == PinReset && level)
                pointer_ = 0;
            i += 2;
            break;
        }
        case 2:
            read = pointer_ < cells_.size() ? cells_[pointer_] : 0;
            ++i;
            break;
        case 3:
            if (pointer_ < MaxCells) {
                if (programming_ && pins_[PinMode] == 0) {
                    if (cells_.size() <= pointer_)
                        cells_.resize(pointer_ + 1, 0);
                    cells_[pointer_] = pins_[PinData];
                    used_ = std::max(used_, pointer_ + 1);
                }
                ++pointer_;
            }
            ++i;
            break;
        case 4:
            ++pauses_;
            i += 3;
            break;
        case 5:
            programming_ = true;
            cells_.clear();
            used_ = 0;
            pointer_ = 0;
            ++i;
            break;
        default: // 6
            if (programming_) {
                // Rounded up to whole bytes: 9 cells take 2, and cell 8 lands in bit 0x80 of the
                // second.
                design_.assign((used_ + 7) / 8, 0);
                for (size_t c = 0; c < used_; ++c)
                    if (cells_[c])
                        design_[c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
            }
            programming_ = false;
            ++i;
            break;
        }
    }
    if (read)
        return std::vector<uint8_t>{*read};
    return std::vector<uint8_t>{};
}

} // namespace sim
