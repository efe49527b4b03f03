#pragma once
// Sensors in application mode as the CAN address tool talks to them: a [CanSensor] with an
// `Image=` key carries a full configuration EEPROM (2048 bytes for ATMEL and Rxyo sensors,
// 512 for the older M950 kind) with its checksum, and answers the tool's 29-bit set on it:
// block select (104), byte reads (100), pair writes and the configuration reset (98), bulk
// reads as a stream (106), controller data (34), error status (38), the installation
// messages (21, 23) and live values on the cycle request (73). Faults for tests: old software
// name, bad checksum, no bulk read, a stall after n bulk bytes, garbled write echoes, silence,
// reported problems, an EEPROM answer sent twice, a late answer to the device query behind
// other traffic; and another tool's device query put on the bus.
//
// Sensors of this kind leave these frame types to this handler (CanDevices and
// Can29Sensor skip them); their flash and boot loader stay with Can29Sensor.
//
// Identifiers and bytes are coded here on their own: type << 22 | receiver code << 19 | node.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class CanBus;
class CanDevices;
struct BusFrame;
struct CanSensorSetting;

// The image an application-mode sensor starts with (kind "ATMEL", "RXYO" or "M950").
std::vector<uint8_t> ToolSensorImage(const CanSensorSetting &s, uint32_t BitRate);
// Stores the image checksum (bitwise NOT of the 16-bit sum of all bytes but the last two).
void StoreToolImageChecksum(std::vector<uint8_t> &Image);

class CanToolSensors {
public:
    struct State {
        uint8_t block = 0;
        bool noBulk = false;
        int stallAfter = 0;       // the next bulk read stops after this many bytes (once)
        // A repeated EEPROM answer (105, 101, 107): the duplicateIn-th one from now goes on the
        // bus twice, and every duplicateEvery-th after it when that is not 0.
        int duplicateIn = 0;
        int duplicateEvery = 0;
        // Answers the next device query this late, sending a live value every 50 ms until
        // then (a busy bus); it does not answer anything meanwhile.
        int lateQueryMs = 0;
        // This many write confirmations repeat a wrong value, or (echoKind) the pairs without
        // the last one, or the pairs and one more.
        int garbledEchoes = 0;
        enum class EchoKind { Value, Fewer, More } echoKind = EchoKind::Value;
        uint16_t problems = 0;    // error status: reported problem bits (0 = none)
        std::string firmware;     // the running software's name (controller data); OLDSW sets it
        int writes = 0, resets = 0, bulkReads = 0, installs = 0;
        uint8_t cycle = 0;
    };

    // Takes over the sensors of Devices whose setting has an image kind: their EEPROM
    // becomes the full image.
    CanToolSensors(CanBus &Bus, CanDevices &Devices, uint32_t BitRate);
    CanToolSensors(const CanToolSensors &) = delete;
    CanToolSensors &operator=(const CanToolSensors &) = delete;

    // The answer of one "CANAPP ..." control line; nothing for other lines.
    std::optional<std::string> Control(const std::string &Line);
    State *Find(uint32_t Node);

private:
    void OnFrame(const BusFrame &f);
    void Reply(uint32_t Node, uint8_t Type, const std::vector<uint8_t> &Data);
    // An EEPROM answer, sent twice when a duplicate is due.
    void EepromReply(State &St, uint32_t Node, uint8_t Type, const std::vector<uint8_t> &Data);

    CanBus &bus_;
    CanDevices &devices_;
    std::map<uint32_t, State> states_;
};

} // namespace sim
