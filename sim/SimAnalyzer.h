#pragma once
// One simulated Q60 analyzer on the VKX link: its identification, status,
// run level, line settings, doors and counts, and a flash memory image kept in
// a file of the state folder (erasing a sector sets it to 0xFF, programming
// can only clear bits, as on the real part).

#include "SimVkx.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct DoorSetting {
    uint8_t fa = 1;
    uint8_t open1 = 0;   // opening values 0..100
    uint8_t open2 = 0;
    uint8_t extra = 0;   // 0 or 1, sent in door data of version 2.0
    uint8_t countStatus = 0;
    uint16_t boarding = 0;
    uint16_t alighting = 0;
};

struct ProductInfo {
    std::string name;
    std::string firmware1;
    std::string firmware2;
    std::array<uint8_t, 8> deviceNumber{};
};

struct AnalyzerSetting {
    uint8_t address = 1;
    std::string name = "KELO-Q60C";
    uint8_t year = 7;
    uint16_t serial = 1234;
    uint32_t number = 0x00004000;
    std::vector<std::pair<uint8_t, uint8_t>> pairs{{1, 'A'}, {2, 'B'}};
    std::vector<uint8_t> flags17{1, 1, 0, 1, 0, 0, 1};
    std::vector<ProductInfo> products{{"Q60C", "FW0512", "BOOT0102", {0, 7, 0, 0, 4, 0xD2, 0, 0}}};
    std::array<uint16_t, 5> statusWords{1, 0, 0, 0, 0};
    std::vector<uint16_t> statusValues{0x3130};
    uint32_t featureFlags = 0;
    uint8_t runLevel = 3;
    std::vector<DoorSetting> doors{{1, 0, 0, 0, 0, 12, 10}, {2, 100, 100, 1, 0, 3, 4}};
    std::string imageFile;   // optional raw image loaded when the state folder has none
};

class Analyzer {
public:
    static constexpr uint32_t kMemorySize = 0x80000;

    // Loads the image from stateDir (or the setting's image file, or erased
    // flash) and keeps the state file open for writing. False with a message
    // when the state file cannot be written.
    bool Open(const AnalyzerSetting &setting, const std::string &stateDir, std::string &error);
    ~Analyzer();

    uint8_t Address() const { return s_.address; }
    std::string StateFile() const { return file_; }

    // The answer to one request addressed to this analyzer: type, version and
    // payload of the reply, or nothing when the analyzer stays silent.
    struct Reply {
        char type;
        uint8_t version;
        std::string payload;
    };
    std::optional<Reply> Handle(const Frame &request);

    bool Read(uint32_t address, uint32_t count, std::string &out) const;
    const std::vector<uint8_t> &Memory() const { return mem_; }
    std::string LineSettings() const { return lineSettings_; }
    uint8_t RunLevel() const { return s_.runLevel; }
    std::string ElementTable() const { return elementTable_; }
    uint32_t StartedAt() const { return startedAt_; }

    // Sector bounds for an address; false for addresses outside every sector.
    static bool SectorOf(uint32_t address, uint32_t &start, uint32_t &end);

private:
    Reply Ack(char letter, uint8_t code, const std::string &data = {}) const;
    Reply Error(char letter, uint8_t code) const { return Ack(letter, code); }
    void Persist(uint32_t start, uint32_t count);

    AnalyzerSetting s_;
    std::vector<uint8_t> mem_;
    std::string file_;
    int fd_ = -1;
    std::string lineSettings_;
    std::string elementTable_;
    uint32_t startedAt_ = 0;
};

} // namespace sim
