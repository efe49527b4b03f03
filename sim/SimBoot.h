#pragma once
// The analyzer's processor in its bootstrap mode, as the boot tool meets it:
// switched off and on through the modem lines of a power-control port, it
// answers 0x00 with 0xC5, takes the 32-byte primary loader (answering 0x01),
// takes the 416 monitor bytes the loader stores at 0xFA60..0xFBFF (answering
// 0x03), and then plays the monitor: memory blocks and words with their 0xAA
// and 0xEA acknowledgements and XOR checksums, the bus registers of a fresh
// processor, routine calls into the flash driver at 0xE000 (identify, erase,
// program) over the analyzer's flash image, and the reset into normal mode,
// after which the analyzer answers VKX again.
//
// Faults for tests (one-shot counters): a wrong checksum byte, a missing
// completion byte, a driver error code, a block read one byte short, a flash byte
// that a program call reported written but kept.

#include "SimAnalyzer.h"

#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace sim {

class Link;

// The [Boot] section of a scenario.
struct BootSetting {
    bool enabled = false;        // a [Boot] section was given
    // "RTS": the analyzer's own port's RTS line switches its power (on = power off).
    // "COMn": a second pseudo-terminal registered under that name; its RTS or DTR
    // on switches the power off.
    std::string powerControl = "RTS";
    uint32_t flashChip = 0x0122AB;   // manufacturer byte and device code (4-Mbit part)
    uint8_t analyzer = 0;            // address of the analyzer that boots; 0: the first
    int powerOffMinMs = 200;         // shorter interruptions do not reset the processor
    int eraseMs = 0;                 // how long an erase takes before its answer
};
// One key of [Boot]; false with a reason for an unknown key or a bad value.
bool ParseBootKey(const std::string &key, const std::string &value, BootSetting &out, std::string &why);

// The processor's state, as BOOTSTATE reports it.
enum class BootState { Running, PoweredOff, Bootstrap, Loader, MonitorLoading, Monitor, Crashed };
const char *BootStateName(BootState s);

// The monitor's address space apart from the flash: RAM and registers 0xE000..0xFFFF
// and the external RAM at 0x80000..0x9FFFF.
class BootProcessor {
public:
    explicit BootProcessor(Analyzer &analyzer, const BootSetting &setting);

    BootState State() const { return state_; }
    // The power goes off or comes back; after an interruption of at least the minimum
    // time the processor starts in its bootstrap mode.
    void SetPower(bool on, int64_t nowMs);
    // A manual power cycle (the user's switch).
    void PowerCycle();
    // Bytes from the PC while not running its firmware; returns what the processor
    // sends back (several pieces when a delayed answer is due: see Pending).
    std::string Feed(const std::string &bytes);
    // An answer held back (a slow erase): its bytes once due, else empty.
    std::string TakeDue(int64_t nowMs);
    int64_t DueAt() const { return dueAt_; }

    // Faults, each used up by the next occasion.
    int faultXor = 0;
    int faultNoDone = 0;
    int faultShortRead = 0;
    int faultDriver = 0;
    uint16_t faultDriverCode = 0x0021;
    // A dead flash cell: the next program call over this address reports success and
    // leaves the byte as it was.
    int faultStuck = 0;
    uint32_t faultStuckAddress = 0;
    // A sector that cannot be erased: the next erase of it answers this code and leaves the
    // sector as it was (-1: none).
    int faultEraseSector = -1;
    uint16_t faultEraseCode = 0;

    int syncCommands = 0;   // 0x93 commands seen since power-on
    int commands = 0;       // monitor commands seen since power-on
    uint16_t Register(uint32_t address) const;

private:
    void Reset();
    void Command(uint8_t byte, std::string &out);
    void Complete(std::string &out);
    bool ReadByte(uint32_t address, uint8_t &value) const;
    void WriteByte(uint32_t address, uint8_t value);
    void CallDriver(std::string &out);
    std::array<uint16_t, 8> RunDriver(const std::array<uint16_t, 8> &w);
    bool FlashAddress(uint32_t address) const;

    Analyzer &analyzer_;
    BootSetting s_;
    BootState state_ = BootState::Running;
    bool power_ = true;
    int64_t offSince_ = 0;
    std::string collected_;     // loader or monitor bytes, command parameters
    uint8_t command_ = 0;       // the monitor command collecting its parameters (0: none)
    size_t need_ = 0;           // parameter bytes it still needs
    uint8_t checksum_ = 0;      // XOR of the last block
    bool busReady_ = false;     // the end of the initialisation has been seen
    bool driverLoaded_ = false;
    std::vector<uint8_t> ram_;  // 0xE000..0xFFFF
    std::vector<uint8_t> xram_; // 0x80000..0x9FFFF
    std::string due_;
    int64_t dueAt_ = 0;
};

// The boot part of the simulator: the processor, its power control and the
// control commands of the boot tool's tests.
class BootPort : public QObject {
    Q_OBJECT
public:
    BootPort(Link &link, Analyzer &analyzer, const BootSetting &setting, QObject *parent = nullptr);
    ~BootPort() override;

    // For a separate power-control port: opens its pseudo-terminal and listens for the
    // lines the program sets on it. False with a message on failure.
    bool OpenPowerPort(const std::string &controlName, std::string &error);
    std::string PowerPtyPath() const { return powerPty_; }
    std::string PowerServerName() const;
    const BootSetting &Setting() const { return s_; }

    // The bytes of the analyzer's port, while the processor is not running its firmware:
    // true when they were taken here.
    bool Intercept(const std::string &bytes);
    // The lines of the analyzer's own port.
    void MainLines(int rts, int dtr);
    // A boot control command (BOOTSTATE, POWERCYCLE, BOOTFAULT ..., POWERLINES); '' when
    // the line is none of them.
    std::string Execute(const std::string &line);

private:
    void PowerLines(int rts, int dtr);
    void Flush();

    Link &link_;
    BootSetting s_;
    BootProcessor cpu_;
    int powerRts_ = 0;
    int powerDtr_ = 0;
    int powerFd_ = -1;
    int powerSlave_ = -1;
    std::string powerPty_;
    QLocalServer *server_ = nullptr;
    QList<QPointer<QLocalSocket>> powerConnections_;
};

// Sets up the boot part when the scenario has a [Boot] section: the analyzer it names
// (or the first) boots, the link hands it its bytes and lines, and the control channel
// its commands. The power-control port, when separate, is registered under its COM
// name. Nothing happens without a [Boot] section (true).
class Control;
bool SetUpBoot(Link &link, Control &control, const BootSetting &setting, std::unique_ptr<BootPort> &out,
               std::string &error);

} // namespace sim
