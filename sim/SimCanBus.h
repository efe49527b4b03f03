#pragma once
// The simulator as a node of the simulated CAN bus (the hub of the CAN adapter
// stand-in, spoken to over its socket, not through the adapter library), and
// the devices it plays there: analyzers that answer the device search and VKX
// over CAN from the same memory image as their service port, and sensors that
// answer the search, their EEPROM reads and the poll with cycle data.
//
// Identifiers and bytes are coded here on their own: function code in bits
// 22..28, class in 19..21, node in 0..18 (see CanId in SimSensor.h).
//
// Other frame kinds: CanBus hands every received frame to every handler added
// with AddHandler, in the order they were added, so another file can teach the
// bus's sensors more commands (look them up with CanDevices::FindSensor) without
// touching this one.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Analyzer;
class Link;

struct BusFrame {
    uint32_t id = 0;      // 29-bit identifier
    uint8_t len = 0;      // 0..8
    uint8_t data[8] = {};
    bool error = false;   // an error frame, as a disturbed bus reports one
    bool standard = false; // an 11-bit identifier (the sensors' boot loader)
};
BusFrame MakeBusFrame(uint8_t function, uint8_t cls, uint32_t node, const std::vector<uint8_t> &bytes);
uint8_t BusFunction(uint32_t id);
uint8_t BusClass(uint32_t id);
uint32_t BusNode(uint32_t id);

// The hub socket of the simulated bus, as the adapter stand-in finds it:
// $Q60_CAN_HUB, else "q60canbus.sock" in the user's private runtime folder; '' when
// there is none, with the reason in Error.
std::string DefaultHubSocket(std::string &Error);

class CanBus : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const BusFrame &)>;
    explicit CanBus(QObject *parent = nullptr);
    ~CanBus() override;

    // Connects to the hub at Socket (starting HubProgram when none answers and
    // it is given) and joins at BitRate bit/s. False with a message otherwise.
    bool Join(const std::string &Socket, uint32_t BitRate, const std::string &HubProgram, std::string &error);
    bool Joined() const { return fd_ >= 0; }
    // Takes a socket already connected to a hub and joined (a test plays the hub
    // on a socket pair); the bus owns it from then on.
    void Attach(int fd);
    // Takes every packet waiting on the hub socket (the socket's notifier calls it).
    void OnReadable();
    void AddHandler(Handler h) { handlers_.push_back(std::move(h)); }
    // Frames with 11-bit identifiers go only to these handlers.
    void AddStandardHandler(Handler h) { standardHandlers_.push_back(std::move(h)); }
    // Every frame the simulator's own devices put on the bus (Send), as another node of the
    // bus hears it: an analyzer that relays the bus's answers to its service port listens here.
    void AddSentHandler(Handler h) { sentHandlers_.push_back(std::move(h)); }
    // Puts a frame on the bus (an error frame first when error frames are injected).
    void Send(const BusFrame &f);
    // Hands a frame to the handlers as if it came from the bus.
    void Deliver(const BusFrame &f);
    // When set, frames sent go here instead of to the bus (tests of the devices).
    std::vector<BusFrame> *capture = nullptr;

    int framesReceived = 0;
    int framesSent = 0;
    bool injectErrorFrames = false;   // an error frame goes out before every frame

private:
    bool SendNow(const BusFrame &f);
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Handler> handlers_;
    std::vector<Handler> standardHandlers_;
    std::vector<Handler> sentHandlers_;
};

struct CanAnalyzerSetting {
    uint8_t vkxAddress = 1;   // the [Analyzer] whose image and identification it answers from
    uint32_t node = 0x123;
    uint8_t subKind = 1;
    struct FA {
        uint8_t number = 1, functionBits = 0, doorType = 0, sensorCount = 1;
        uint16_t cycleTime = 8000;
    };
    std::vector<FA> fas;
};

struct CanSensorSetting {
    uint32_t node = 1;
    uint8_t subKind = 1;
    bool direct = true;       // answers the device query itself
    bool reported = false;    // its analyzer reports it (in section order = its sensor index)
    uint8_t address = 1;      // logical CAN address in packet 1
    bool master = true;
    std::vector<std::pair<uint8_t, uint8_t>> areaSlots;   // (FA address, element position), up to 3
    uint8_t flags = 0x7A;
    uint32_t busId = 0x10000;                         // 24-bit bus identifier
    uint8_t config = 0;
    uint16_t cycleTime = 8000;
    std::vector<uint8_t> elements{0x80, 1, 2, 3};     // element addresses, 1..11
    std::string type = "RNGE7.08";                    // EEPROM texts
    std::string firmware = "V2.31";
    std::string idText = "10_09715";
    uint8_t temperature = 0x40;                       // raw temperature byte
    // Element values: without a resting value the test pattern (SensorElementValue); with
    // one, that value plus a ripple of the cycle counter (0..7). Covered: the covered value.
    std::optional<uint16_t> resting;
    uint16_t covered = 4000;
    // Application mode of the CAN address tool (SimCanTool.h): "ATMEL", "RXYO" or "M950"
    // gives a full configuration image; empty keeps the 256-byte image above.
    std::string image;
    uint8_t logical = 0;                              // image byte 41: logical address
};

struct CanBusSetting {
    bool present = false;
    uint32_t bitRate = 500000;
    std::string hub;   // empty: DefaultHubSocket()
    std::vector<CanAnalyzerSetting> analyzers;
    std::vector<CanSensorSetting> sensors;
};

// The [CanBus], [CanAnalyzer] and [CanSensor] sections of a scenario (see
// SimScenario.h). Sections of other names are left to their readers.
struct ScenarioSection;
bool ParseCanBusSections(const std::vector<ScenarioSection> &sections, CanBusSetting &out, std::string &error);

// The EEPROM image a sensor setting gives (256 bytes).
std::vector<uint8_t> SensorEepromImage(const CanSensorSetting &s);
// The value the sensor at node sends for element i (0-based) in cycle c,
// unless it is covered or i is its status element: (i + 1) x 1000 +
// (node mod 10) x 100 + (c mod 100), so a value tells its sensor.
uint16_t SensorElementValue(int i, uint8_t c, uint32_t node);

class CanDevices : public QObject {
    Q_OBJECT
public:
    struct Sensor {
        CanSensorSetting s;
        std::vector<uint8_t> eeprom;
        bool blockEnabled = false;
        int cyclesLeft = 0;
        uint8_t cycle = 0;
        bool covered = false;
        bool doorOpen = false;
        int statusTick = 0;
        std::optional<uint8_t> nextPacket;   // fault: the next cycle's first frame carries this packet number
        int extraEeprom = 0;                 // fault: extra code-101 frames after the image's last one
        int strayEeprom = 0;                 // fault: a block answer after the answer to read k (1..32)
    };

    CanDevices(CanBus &bus, const CanBusSetting &setting, Link &link, QObject *parent = nullptr);

    // The answer of one control command that begins with "CAN", nothing for others.
    std::optional<std::string> Control(const std::string &line);
    Sensor *FindSensor(uint32_t node);
    std::vector<Sensor> &Sensors() { return sensors_; }
    bool quiet = false;   // the shut-up frame told the sensors to keep quiet

private:
    void OnFrame(const BusFrame &f);
    void AnswerDeviceQuery();
    void AnswerAnalyzerQuery(const CanAnalyzerSetting &a);
    void AnswerVkx(const CanAnalyzerSetting &a, const BusFrame &f);
    void SendSensorPackets(const Sensor &s, uint8_t function);
    void Tick();
    void SendCycle(Sensor &s);
    // Sends f unless a drop fault asks for it to be left out.
    void Put(const BusFrame &f);

    CanBus &bus_;
    CanBusSetting setting_;
    Link &link_;
    std::vector<Sensor> sensors_;
    QTimer cycleTimer_;
    int cyclesPerTick_ = 1;   // cycles each sensor sends per tick of the timer
    // Fault: these (function code, packet number) answers are left out once each.
    std::vector<std::pair<uint8_t, uint8_t>> drops_;
    // Fault: a second device answers the device query under these nodes.
    std::vector<uint32_t> duplicates_;
    // Fault: the next VKX memory read starting at each of these addresses gets no answer.
    std::vector<uint32_t> unansweredReads_;
    // VKX over CAN by type letter: requests answered and answer frames sent.
    std::map<char, std::pair<int, int>> vkxCounts_;
    // Address and count of every memory read.
    std::vector<std::pair<uint32_t, int>> memoryReads_;
};

} // namespace sim
