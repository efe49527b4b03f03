#pragma once
// The sensors' application commands of the CAN tools (controller data, error status,
// NNB and CRIS, boot mode, PLD batches, EEPROM writes and bulk reads, flash read, write
// and erase) and the sensors' boot loader on 11-bit identifiers, as a sensor on the
// simulated bus answers them. Identifiers and bytes are coded here on their own:
//
//   29 bits: type << 22 | receiver code << 19 | node        (sensor 1, PC 0)
//   11 bits: (node & 0x7F) << 4 | boot-loader type         (0 select node .. 6 error)

#include "SimPld.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class CanBus;
class CanDevices;

struct Can29Frame {
    uint32_t id = 0;
    bool standard = false;        // 11-bit identifier
    std::vector<uint8_t> data;    // at most 8 bytes
};

// One sensor's answers. The EEPROM is the bus sensor's image (written through); the
// flash image (64 KB) lives in FlashFile, written after every change.
class Can29Sensor {
public:
    Can29Sensor(uint32_t Node, std::vector<uint8_t> *Eeprom, std::string FlashFile, std::string Product,
                std::string Firmware);

    // The frames it answers with; none for frames not meant for it.
    std::vector<Can29Frame> Handle(const Can29Frame &f);

    uint32_t Node() const { return node_; }
    bool BootMode() const { return bootMode_; }
    // The segment its boot loader listens and answers on (identifier bits 4..10): the CRIS
    // register as it was when the boot loader started. Before the application sets NNB and
    // CRIS (type 44) they are 0 and the sensor's node (bits 0..6).
    uint8_t BootNode() const { return activeCris_ & 0x7F; }
    // The registers; writes in the boot loader take effect when it starts again.
    uint8_t NNB() const { return nnb_; }
    uint8_t CRIS() const { return cris_; }
    uint8_t HSB() const { return hsb_; }
    // The hardware byte as the boot loader will report it (a sensor made otherwise).
    void SetHSB(uint8_t Value) { hsb_ = Value; }
    uint8_t Register(uint8_t Code) const
    {
        return Code == 0x1F ? nnb_ : Code == 0x20 ? cris_ : Code < sizeof registers_ ? registers_[Code] : 0;
    }
    const std::vector<uint8_t> &Flash() const { return flash_; }
    SimPld pld;                        // the PLD behind the batches of type 54
    // Faults: the boot loader answers nothing, or every PROG_DATA with status 1 (failed).
    bool bootSilent = false;
    bool progFail = false;
    // The next this many SELECT_NODE requests are lost on the bus (no answer).
    int selectsLost = 0;
    // Its EEPROM, controller data and error status are answered by SimCanTool.h.
    bool applicationImage = false;
    static constexpr size_t FlashSize = 0x10000;
    static constexpr uint8_t BootLoaderVersion = 0x12;

private:
    std::vector<Can29Frame> Application(uint8_t type, const std::vector<uint8_t> &d);
    std::vector<Can29Frame> BootLoader(uint8_t type, const std::vector<uint8_t> &d);
    Can29Frame Reply(uint8_t type, std::vector<uint8_t> data) const;
    Can29Frame BootReply(uint8_t type, std::vector<uint8_t> data) const;
    void Persist() const;

    uint32_t node_;
    std::vector<uint8_t> *eeprom_;
    std::string flashFile_;
    std::string product_, firmware_;
    std::vector<uint8_t> flash_;
    bool bootMode_ = false;
    uint8_t nnb_ = 0, cris_, hsb_ = 0xFF;
    uint8_t activeNnb_ = 0, activeCris_ = 0;
    bool selected_ = false;   // SELECT_NODE opened the communication
    uint8_t registers_[0x21] = {};
    uint32_t progAt_ = 0, progEnd_ = 0;
    bool progEeprom_ = false;
};

// Teaches the bus's sensors these commands: every sensor of Devices gets a Can29Sensor
// with its flash image in StateDir ("cansensor-<node in hex>-flash.bin").
class Can29Devices {
public:
    Can29Devices(CanBus &Bus, CanDevices &Devices, const std::string &StateDir);
    Can29Devices(const Can29Devices &) = delete;
    Can29Devices &operator=(const Can29Devices &) = delete;
    Can29Sensor *Find(uint32_t Node);
    std::vector<Can29Sensor> &Sensors() { return sensors_; }

private:
    CanBus &bus_;
    CanDevices &devices_;
    std::vector<Can29Sensor> sensors_;
};

} // namespace sim
