#pragma once
// One simulated Q60 analyzer on the VKX link: its identification, status,
// run level, line settings, doors and counts, and a flash memory image kept in
// a file of the state folder (erasing a sector sets it to 0xFF, programming
// can only clear bits, as on the real part).

#include "SimIbis.h"
#include "SimJ1708.h"
#include "SimCan29.h"
#include "SimSensor.h"
#include "SimUpdate.h"
#include "SimVkx.h"

#include <array>
#include <cstdint>
#include <functional>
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

// What the analyzer's service port listens on: the universal protocol, IBIS
// (7E2, or 8N1 in the other firm's format) or J1708.
enum class LinkKind { Vkx, Ibis, Ibis8N1, J1708 };
const char *LinkName(LinkKind kind);
bool ParseLinkName(const std::string &name, LinkKind &kind);
// The line's usual baud rate: 38400 for VKX, 1200 for IBIS, 9600 for J1708.
uint32_t DefaultBaud(LinkKind kind);

struct AnalyzerSetting {
    uint8_t address = 1;
    std::string name = "KELO-Q60C";
    uint8_t year = 7;
    uint16_t serial = 1234;
    uint32_t number = 0x00004000;
    std::vector<std::pair<uint8_t, uint8_t>> pairs{{1, 'A'}, {2, 'B'}};
    std::vector<uint8_t> flags17{1, 1, 0, 1, 0, 0, 1};
    std::vector<ProductInfo> products{{"Q60C", "FW0512", "BOOT0102", {0, 7, 0, 0, 4, 0xD2, 0, 0}}};
    // A healthy analyzer: no status word carries a flag (bit 0 would be an internal error);
    // a scenario gives StatusWords= for one that reports a fault.
    std::array<uint16_t, 5> statusWords{0, 0, 0, 0, 0};
    std::vector<uint16_t> statusValues{0x3130};
    uint32_t featureFlags = 0;
    uint8_t runLevel = 3;
    std::vector<DoorSetting> doors{{1, 0, 0, 0, 0, 12, 10}, {2, 100, 100, 1, 0, 3, 4}};
    std::string imageFile;   // optional raw image loaded when the state folder has none
    std::string configBlock; // "<kernel> <parameter> [fa count]": a configuration written at start
    // Sensors on its CAN bus, reached by embedded CAN ('A' 5.0): one physical with a 2 KB
    // EEPROM (ATMEL software), one at address 7 with the older 512-byte kind.
    std::vector<SensorSetting> sensors{{0x2A5F3, 2, 16, 0, "2.01", "RNGE7.08", "atm_10"},
                                       {0x10123, 1, 4, 7, "2.01", "RNGE7.06", "can_4d31"}};
    // Installation mode: values per value datagram, the cycle time, and how long the
    // stream runs on without the PC repeating its start.
    uint8_t streamValues = 8;
    int streamIntervalMs = 40;
    int streamKeepAliveMs = 3000;
    // The link its port listens on after a start, and its line's baud rate (0: the link's usual one).
    LinkKind link = LinkKind::Vkx;
    uint32_t linkBaud = 0;
    uint8_t ibisAddress = 0;     // 1..63; 0: the VKX address
    uint8_t j1708Number = 0;     // analyzer number 1..3 on J1708 (MID 197, 239, 240); 0: the VKX address when 1..3, else 1
    std::string j1708Protocol = "U1";   // protocol text of the 'I' 2.0 answer: K_, U1..U4, X_
    std::string className = "Q60";      // class text of the 'I' 2.0 answer (3 characters)
    // Product records 1..n report the sensor on its CAN bus at the address that the
    // configuration's sensor entry n holds (SimCover.h), as the analyzer asks its sensors.
    bool productsFromBus = false;
    // The run level a restart (run level 0) brings it back at, as a real analyzer
    // that has booted into its work; 0 keeps it at 0.
    uint8_t restartRunLevel = 0;
    // Installation mode: the configured sensors send their resting values from the start,
    // as after an UNCOVER (SimCover.h), instead of the test ramp.
    bool restingFromStart = false;
    // Answers a request to any device address (from its own address), as an analyzer whose
    // address filter is broken would: a PC that asks one address must not take its answer.
    bool anyAddress = false;
};

// Two 12-bit installation values in three bytes: both low bytes, then the high
// nibble of the first above that of the second.
std::string PackTwelveBitPair(uint16_t first, uint16_t second);

// An embedded-CAN request ('A' 5.0, or 5.1 for a boot-loader frame) as the analyzer takes
// it: the frame it puts on its CAN bus and which answers it collects for the PC.
struct EmbeddedCanRequest {
    CanFrame frame;          // 5.0: the 29-bit identifier; 5.1: type in bits 22..25, node in 0..6
    bool standard = false;   // 5.1: the frame goes out with an 11-bit identifier
    bool collect = false;    // answers are collected (a collection time was given)
    uint8_t collectMs = 0;   // how long, in milliseconds
    uint32_t mask = 0, want = 0;   // answers whose identifier matches want under mask
    size_t count = 100;      // at most this many
    uint8_t from = 254;      // the station the answers go to
};

class Analyzer;
// The product record of configured sensor Index (1..16) from the sensor on the bus
// at the configured address; nothing when there is none (SimCover.cpp).
std::optional<ProductInfo> BusSensorProduct(const Analyzer &a, int Index);

class Analyzer {
public:
    static constexpr uint32_t kMemorySize = 0x80000;

    // Loads the image from stateDir (or the setting's image file, or erased
    // flash) and keeps the state file open for writing. False with a message
    // when the state file cannot be written.
    bool Open(const AnalyzerSetting &setting, const std::string &stateDir, std::string &error);
    ~Analyzer();

    uint8_t Address() const { return s_.address; }
    bool AnswersAnyAddress() const { return s_.anyAddress; }
    std::string StateFile() const { return file_; }
    // The image came from the state folder (an earlier run's), not from the scenario.
    bool ImageFromState() const { return imageFromState_; }

    // The answer to one request addressed to this analyzer: type, version and
    // payload of the reply, or nothing when the analyzer stays silent.
    struct Reply {
        char type;
        uint8_t version;
        std::string payload;
    };
    std::optional<Reply> Handle(const Frame &request);
    // Every answer to one request: several for an embedded-CAN request that
    // collects sensor replies, else Handle's one (or none).
    std::vector<Reply> HandleAll(const Frame &request);

    // The link the port listens on now and its baud rate. A switch request
    // moves an IBIS or J1708 port to VKX, a 'B' 1.1 request with the protocol
    // name "IBIS" or "1708" moves it back, a restart (run level 0) returns it
    // to the link of the scenario.
    LinkKind Link() const { return link_; }
    uint32_t LinkBaud() const { return baud_; }
    // Installation mode is VKX: a port moved off VKX ends it.
    void SetLink(LinkKind kind, uint32_t baud);
    bool OnIbis() const { return link_ == LinkKind::Ibis || link_ == LinkKind::Ibis8N1; }
    uint8_t IbisAddress() const { return s_.ibisAddress ? s_.ibisAddress : s_.address; }
    uint8_t J1708Mid() const;
    // J1708 protocol type from the protocol text: 0 (K_), 1..4 (U1..U4), 9 (X_), else 255.
    uint8_t J1708Type() const;
    bool CountSimulation() const { return countSimulation_; }

    // The answer text (without CR and check) to one IBIS telegram, or nothing.
    std::optional<std::string> HandleIbis(const IbisTelegram &telegram);
    // The answers (MID and data, without check byte) to one J1708 message.
    std::vector<std::string> HandleJ1708(const J1708Message &message);
    // What the bus carries unasked when a door of FA Fa changes (its
    // controller's status) or its counts change (the counting data).
    std::vector<std::string> J1708DoorChange(uint8_t fa) const;
    std::vector<std::string> J1708CountChange() const { return J1587Counting(); }

    // Installation mode.
    bool Streaming() const { return streaming_; }
    uint8_t StreamDestination() const { return streamTo_; }
    uint8_t StreamKey() const { return streamKey_; }
    char StreamSubCommand() const { return streamSub_; }
    uint32_t StreamSent() const { return streamSent_; }
    int StreamIntervalMs() const { return s_.streamIntervalMs; }
    // The next value datagram when one is due; ends the stream once the PC has
    // not repeated its start for the keep-alive time.
    std::optional<Reply> StreamTick();
    // Where the value at Index of the next datagram comes from instead of the test
    // ramp (covered sensors, SimCover.h); nothing keeps the ramp's value.
    using StreamValueSource = std::function<std::optional<uint16_t>(int Index)>;
    void SetStreamValueSource(StreamValueSource Source) { valueSource_ = std::move(Source); }
    // The next value datagram's sequence number jumps by Count more (lost cycles).
    void SkipSequence(int Count) { skip_ += Count; }
    // Fixed installation values (12 bits each, value i for element i, missing ones 0)
    // instead of the counting pattern; empty: the pattern again.
    void SetStreamValues(std::vector<uint16_t> Values) { fixedValues_ = std::move(Values); }
    // Door and counting changes; the event datagram when the stream is on.
    std::optional<Reply> SetDoor(uint8_t fa, uint8_t open1, uint8_t open2, int extra);
    std::optional<Reply> SetCount(uint8_t fa, uint8_t status, uint16_t boarding, uint16_t alighting);

    // Where its embedded-CAN requests go instead of to its built-in sensors: the CAN bus it
    // sits on (SimCanGateway.h). The answers returned are sent at once; the route may send
    // later ones itself.
    using EmbeddedCanRoute = std::function<std::vector<Reply>(const EmbeddedCanRequest &)>;
    void RouteEmbeddedCan(EmbeddedCanRoute Route) { canRoute_ = std::move(Route); }

    std::vector<CanSensor> &Sensors() { return sensors_; }
    const std::vector<CanSensor> &Sensors() const { return sensors_; }

    bool Read(uint32_t address, uint32_t count, std::string &out) const;
    // The flash part as its own driver changes it (the boot loader's): a sector range
    // erased to 0xFF; bytes programmed, which can only clear bits (false when a bit
    // would have to be set, or outside the image).
    void EraseFlash(uint32_t start, uint32_t end);
    bool ProgramFlash(uint32_t address, const std::string &data);
    const std::vector<uint8_t> &Memory() const { return mem_; }
    std::string LineSettings() const { return lineSettings_; }
    uint8_t RunLevel() const { return s_.runLevel; }
    bool RestingFromStart() const { return s_.restingFromStart; }
    std::string ElementTable() const { return elementTable_; }
    uint32_t StartedAt() const { return startedAt_; }

    // Sector bounds for an address; false for addresses outside every sector.
    static bool SectorOf(uint32_t address, uint32_t &start, uint32_t &end);

    // Firmware update (SimUpdate.cpp): RAM window, update module and injected faults.
    UpdateState &Update() { return update_; }
    // The flash type name in the kernel data of sector 0 (its CRC kept right);
    // false when sector 0 holds no kernel data of a known layout.
    bool SetFlashChipName(const std::string &name);
    std::string FlashChipName() const;

private:
    // True when the update side took the request (Out empty: no answer).
    bool HandleUpdate(const Frame &request, std::optional<Reply> &out);
    UpdateState update_;
    Reply Ack(char letter, uint8_t code, const std::string &data = {}) const;
    Reply Error(char letter, uint8_t code) const { return Ack(letter, code); }
    void Persist(uint32_t start, uint32_t count);
    std::optional<Reply> HandleInstallation(const Frame &request);
    std::vector<Reply> HandleEmbeddedCan(const Frame &request);
    DoorSetting *FindDoor(uint8_t fa);
    void ApplyLineSettings(const Frame &request);
    // Door number (1..8) of each function area, in the order of the doors; 0 for none.
    unsigned DoorNumber(const DoorSetting &d) const { return d.fa >= 1 && d.fa <= 8 ? d.fa : 0; }
    std::vector<std::string> J1587Counting() const;
    std::vector<std::string> J1587Tunnel(const std::string &body);

    LinkKind link_ = LinkKind::Vkx;
    uint32_t baud_ = 38400;
    bool countSimulation_ = false;

    std::vector<CanSensor> sensors_;
    std::vector<Can29Sensor> can29_;
    EmbeddedCanRoute canRoute_;
    bool streaming_ = false;
    uint8_t streamTo_ = 254;
    uint8_t streamKey_ = 0;
    char streamSub_ = 'S';
    uint8_t sequence_ = 0;
    int skip_ = 0;
    std::vector<uint16_t> fixedValues_;
    StreamValueSource valueSource_;
    uint32_t streamSent_ = 0;
    int64_t lastStartMs_ = 0;
    int64_t nextDueMs_ = 0;

    AnalyzerSetting s_;
    std::vector<uint8_t> mem_;
    std::string file_;
    bool imageFromState_ = false;
    int fd_ = -1;
    std::string lineSettings_;
    std::string elementTable_;
    uint32_t startedAt_ = 0;
};

} // namespace sim
