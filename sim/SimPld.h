#pragma once
// The PLD of an RNGE7 sensor as the sensor's application drives it from the PLD
// programming batches (CAN type 54, confirmed with type 55). A batch is a row of
// commands, each a code byte and its arguments:
//
//   1 x     set port pin x & 0x7F to level x >> 7     2      read the port's input pin
//   3       one clock pulse                           4 l h  pause of h << 8 | l units
//   5       enter programming                         6      leave programming
//
// The simulated PLD is a row of configuration cells behind a serial port:
//   pin 1 DATA   the bit a clock stores (while MODE is 0)
//   pin 2 MODE   0 program, 1 verify
//   pin 3 RESET  level 1 moves the cell pointer back to 0
// A clock in program mode stores DATA in the current cell and moves on; in verify mode
// it only moves on. A read gives the current cell (0 or 1). Entering programming
// clears the cells; leaving it makes them the PLD's design (packed most significant bit
// first), which the sensor keeps.
//
// The batch's confirmation carries the byte read when the batch ends with a read, and
// nothing otherwise. A batch with an unknown code or a missing argument is not
// confirmed.

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class SimPld {
public:
    // The confirmation's data, or nothing for a batch the sensor refuses.
    std::optional<std::vector<uint8_t>> Batch(const std::vector<uint8_t> &Batch);

    const std::vector<std::vector<uint8_t>> &Batches() const { return batches_; }
    // The design of the last completed programming (empty before).
    const std::vector<uint8_t> &Design() const { return design_; }
    bool Programming() const { return programming_; }
    int Pauses() const { return pauses_; }
    void ClearHistory() { batches_.clear(); }

    static constexpr size_t MaxCells = 1u << 20;

private:
    std::vector<std::vector<uint8_t>> batches_;
    std::vector<uint8_t> cells_;
    std::vector<uint8_t> design_;
    size_t pointer_ = 0;
    size_t used_ = 0;
    bool programming_ = false;
    uint8_t pins_[128] = {};
    int pauses_ = 0;
};

} // namespace sim
