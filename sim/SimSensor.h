#pragma once
// A simulated infrared door sensor on an analyzer's CAN bus, as the analyzer
// reaches it by embedded CAN: it answers the search and broadcast functions,
// selects pages of its EEPROM, reads and writes bytes on them, and takes the
// logical address stored in byte 41 when told to apply it. Addressed frames
// reach it under its current node or its device number. It answers the device query
// with the kind 1, 9 (a sensor), block select with bit 7 set for a block-structured 2 KB
// EEPROM, and the error status without problems, as the sensors on the bus answer the CAN
// address tool (SimCanTool.h). The identifier
// layout is coded here on its own (function 22..28, class 19..21, node 0..18).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct CanFrame {
    uint32_t id = 0;
    std::string data;   // at most 8 bytes
};

uint32_t CanId(uint8_t function, uint8_t cls, uint32_t node);

struct SensorSetting {
    uint32_t devNo = 0x2A5F3;      // 18-bit device number: 4-bit group, 14-bit running number
    uint8_t type = 2;              // 1: 512-byte EEPROM, 2: 2 KB EEPROM
    uint8_t sizeCode = 16;         // EEPROM size / 128
    uint8_t address = 0;           // logical CAN address 1..31, 0 = answers under its device number
    std::string elementInfo = "2.01";   // bytes 2..5: the configuration version
    std::string product = "RNGE7.08";   // bytes 14..29: the product name
    std::string firmware = "atm_10";    // bytes 6..13: the software name
};

class CanSensor {
public:
    explicit CanSensor(const SensorSetting &s);
    // Keeps the EEPROM in File: loaded from it when it holds a whole image (the
    // sensor then answers under the address stored there), written after every
    // change. False with a message when the file cannot be written.
    bool AttachFile(const std::string &File, std::string &error);

    // The node it answers under: its logical address, or its device number.
    uint32_t Node() const { return node_; }
    const SensorSetting &Setting() const { return s_; }
    const std::vector<uint8_t> &Memory() const { return mem_; }
    // The EEPROM for the commands answered beside this class (SimCan29.h).
    std::vector<uint8_t> *MemoryForCommands() { return &mem_; }
    // Inverted 16-bit byte sum of all but the last two bytes, as stored in those two.
    uint16_t ComputeChecksum() const;
    bool ChecksumValid() const;
    bool BroadcastMode() const { return broadcast_; }

    // Its answer to a frame on the bus, if any.
    std::optional<CanFrame> Handle(const CanFrame &f);

private:
    uint32_t ByteIndex(uint8_t offset) const;
    void Persist() const;
    void TakeStoredAddress();

    SensorSetting s_;
    std::vector<uint8_t> mem_;
    uint32_t node_ = 0;
    uint8_t page_ = 0;
    bool broadcast_ = false;
    bool searchByDevNo_ = false;
    std::string file_;
};

// The EEPROM checksum: the 16-bit sum of every byte but the last two, inverted.
uint16_t EepromChecksum(const std::vector<uint8_t> &mem);

// "GG_NNNNN": the device-number text the sensors keep in bytes 32..39.
std::string DevNoText(uint32_t devNo);

} // namespace sim
