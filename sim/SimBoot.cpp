/*
 * Simulates an analyzer's processor being loaded over its serial line through a bootstrap stage, a
 * monitor and a flash driver, with faults that text commands can arm. Bytes reach
 * BootPort::Intercept, which feeds them to BootProcessor; that steps through its states byte by
 * byte and returns the answer to send. Power lines, reported by the main port or over a socket,
 * decide when the processor restarts in bootstrap mode. Monitor commands work on simulated RAM,
 * while flash contents are read and changed through the Analyzer. SetUpBoot connects all this to
 * Link and Control.
 */
#include "SimBoot.h"

#include "SimControl.h"
#include "SimLink.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// The primary loader the bootstrap loader must receive: it answers 0x01 and
// stores the next bytes at 0xFA60..0xFBFF before it jumps there.
const uint8_t kPrimaryLoader[32] = {0xE6, 0x58, 0x01, 0x00, 0x9A, 0xB6, 0xFE, 0x70, 0xE6, 0xF0, 0x60,
                                    0xFA, 0x7E, 0xB7, 0x9A, 0xB7, 0xFE, 0x70, 0xA4, 0x00, 0xB2, 0xFE,
                                    0x86, 0xF0, 0xFF, 0xFB, 0x3D, 0xF8, 0xEA, 0x00, 0x60, 0xFA};
// The 32 loader bytes fill 0xFA40..0xFA5F, so they end right where the monitor begins.
constexpr uint32_t kLoaderAddress = 0xFA40;
constexpr uint32_t kMonitorAddress = 0xFA60;
constexpr size_t kMonitorSize = 0xFC00 - kMonitorAddress;   // 416 bytes
// The RAM array covers 0xE000..0xFFFF, so the registers at 0xFE18 or 0xFF12 are plain cells of the
// same array.
constexpr uint32_t kRamStart = 0xE000;
constexpr uint32_t kXramStart = 0x80000;
constexpr uint32_t kXramSize = 0x20000;
constexpr uint32_t kDriverAddress = 0xE000;

// A command is answered with kAck as soon as its first byte is recognised, and with kDone once it
// has been carried out.
constexpr uint8_t kAck = 0xAA;
constexpr uint8_t kDone = 0xEA;

// The flash driver's error codes (R7).
constexpr uint16_t kDrvUnknownFunction = 0x0001;
constexpr uint16_t kDrvBadSector = 0x0002;
constexpr uint16_t kDrvBadCount = 0x0003;
constexpr uint16_t kDrvBadAddress = 0x0004;
constexpr uint16_t kDrvProgramFailed = 0x0005;

// Registers of a processor fresh out of reset.
struct RegisterValue {
    uint32_t address;
    uint16_t value;
};
// Reset stores these low byte first: SYSCON puts 0x00 at 0xFF12 and 0x04 at 0xFF13.
const RegisterValue kResetRegisters[] = {
    {0xFF12, 0x0400},   // SYSCON
    {0xFF0C, 0x0680},   // BUSCON0
    {0xFF14, 0x0000},   // BUSCON1
    {0xFF16, 0x0000},   // BUSCON2
    {0xFE18, 0x0000},   // ADDRSEL1
    {0xFE1A, 0x0000},   // ADDRSEL2
};

// Reads a little-endian number: the bytes 60 FA 00 give 0x00FA60. The caller must make sure that
// the string holds all the bytes asked for.
uint32_t Le(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// A steady clock, so that a change of the system time cannot shorten or stretch a power
// interruption or an erase.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Base 0 takes decimal, 0x for hex and a leading 0 for octal, so "010" is 8. The whole text must
// be a number. One too large for the type is clamped by strtoll and then fails the range check.
// The output is written even when the result is false.
bool ParseNumber(const std::string &text, long long lo, long long hi, long long &v)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    v = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0' && v >= lo && v <= hi;
}

// The identifiers of the flash parts the analyzers carry.
bool ChipIdOfName(const std::string &name, uint32_t &id)
{
    static const std::pair<const char *, uint32_t> chips[] = {
        {"AM29F200BB", 0x012257}, {"MBM29F200B", 0x042257}, {"M29F200BB", 0x2000D4},
        {"AM29F400BB", 0x0122AB}, {"MBM29F400B", 0x0422AB}, {"M29F400BB", 0x2000D6},
    };
    for (const auto &c : chips)
        if (name == c.first) {
            id = c.second;
            return true;
        }
    long long v = 0;
    // A part not in the table can be given by its number: 0x0122AB has the same effect as
    // AM29F400BB.
    if (ParseNumber(name, 1, 0xFFFFFF, v)) {
        id = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

// Last sector of a chip: 6 for the 2-Mbit parts, 10 for the 4-Mbit ones and unknown parts.
int LastSector(uint32_t chip)
{
    // The mask drops the maker's byte, so 0x012257 and 0x042257 both match 0x2257; 0x2000D4 has a
    // different device code and is compared whole.
    return (chip & 0xFFFF) == 0x2257 || chip == 0x2000D4 ? 6 : 10;
}

const uint32_t kSectorStart[11] = {0x00000, 0x04000, 0x06000, 0x08000, 0x10000, 0x20000,
                                   0x30000, 0x40000, 0x50000, 0x60000, 0x70000};
// Sector 3 ends at 0x0DFFF and sector 4 starts at 0x10000: the hole between them is the RAM and
// register area, which is not flash.
const uint32_t kSectorEnd[11] = {0x03FFF, 0x05FFF, 0x07FFF, 0x0DFFF, 0x1FFFF, 0x2FFFF,
                                 0x3FFFF, 0x4FFFF, 0x5FFFF, 0x6FFFF, 0x7FFFF};

} // namespace

bool ParseBootKey(const std::string &key, const std::string &value, BootSetting &out, std::string &why)
{
    long long n = 0;
    // A single key is enough to switch the boot simulation on; SetUpBoot does nothing while this
    // is false.
    out.enabled = true;
    if (key == "PowerControl") {
        // Searching backwards from position 0 tests for the prefix only: "COM12" leaves "12",
        // which must lie in 1..255.
        if (value != "RTS" && !(value.rfind("COM", 0) == 0 && ParseNumber(value.substr(3), 1, 255, n))) {
            why = "PowerControl must be RTS or COMn";
            return false;
        }
        out.powerControl = value;
    } else if (key == "FlashChip") {
        uint32_t id = 0;
        if (!ChipIdOfName(value, id)) {
            why = "FlashChip must be a part name (AM29F400BB ...) or an identifier";
            return false;
        }
        out.flashChip = id;
    } else if (key == "Analyzer") {
        if (!ParseNumber(value, 1, 239, n)) {
            why = "Analyzer must be an address 1..239";
            return false;
        }
        out.analyzer = static_cast<uint8_t>(n);
    } else if (key == "PowerOffMinMs") {
        if (!ParseNumber(value, 0, 60000, n)) {
            why = "PowerOffMinMs must be 0..60000";
            return false;
        }
        out.powerOffMinMs = static_cast<int>(n);
    } else if (key == "EraseMs") {
        if (!ParseNumber(value, 0, 60000, n)) {
            why = "EraseMs must be 0..60000";
            return false;
        }
        out.eraseMs = static_cast<int>(n);
    } else {
        why = "unknown key " + key;
        return false;
    }
    return true;
}

const char *BootStateName(BootState s)
{
    switch (s) {
    case BootState::Running: return "RUNNING";
    case BootState::PoweredOff: return "OFF";
    case BootState::Bootstrap: return "BOOTSTRAP";
    case BootState::Loader: return "LOADER";
    case BootState::MonitorLoading: return "MONITORLOADING";
    case BootState::Monitor: return "MONITOR";
    case BootState::Crashed: return "CRASHED";
    }
    return "?";
}

// ---------------------------------------------------------------- the processor

BootProcessor::BootProcessor(Analyzer &analyzer, const BootSetting &setting) : analyzer_(analyzer), s_(setting)
{
    // Reset ends in bootstrap mode, so the state must be set after it: the simulation starts with
    // the analyzer's program running.
    Reset();
    state_ = BootState::Running;
}

// Brings memory, registers, monitor state and counters to their start values. The armed faults are
// not touched, so a fault set before a power cycle still strikes after it.
void BootProcessor::Reset()
{
    ram_.assign(0x10000 - kRamStart, 0x00);
    xram_.assign(kXramSize, 0x00);
    for (const auto &r : kResetRegisters) {
        ram_[r.address - kRamStart] = static_cast<uint8_t>(r.value);
        ram_[r.address + 1 - kRamStart] = static_cast<uint8_t>(r.value >> 8);
    }
    collected_.clear();
    command_ = 0;
    need_ = 0;
    checksum_ = 0;
    busReady_ = false;
    driverLoaded_ = false;
    due_.clear();
    dueAt_ = 0;
    syncCommands = 0;
    commands = 0;
    state_ = BootState::Bootstrap;
}

uint16_t BootProcessor::Register(uint32_t address) const
{
    // A word needs two bytes inside the array, so 0xFFFE is the last address that can be read;
    // 0xFFFF gives 0.
    if (address < kRamStart || address + 1 > 0xFFFF)
        return 0;
    return static_cast<uint16_t>(ram_[address - kRamStart] | ram_[address + 1 - kRamStart] << 8);
}

void BootProcessor::SetPower(bool on, int64_t nowMs)
{
    // Repeated reports of the same level are ignored, so offSince_ keeps the moment the power
    // first went. With PowerOffMinMs at 500, off at 1000 and on at 1300 changes nothing, while on
    // at 1600 restarts the processor.
    if (on == power_)
        return;
    power_ = on;
    if (!on) {
        offSince_ = nowMs;
        // An answer still held back by a running erase is lost with the power.
        due_.clear();
        dueAt_ = 0;
        return;
    }
    // Back on: a long enough interruption restarts the processor, held in its
    // bootstrap mode by the boot adapter.
    if (nowMs - offSince_ >= s_.powerOffMinMs)
        Reset();
}

// Restarts at once, whatever the power lines say and without the minimum off time.
void BootProcessor::PowerCycle()
{
    power_ = true;
    Reset();
}

bool BootProcessor::FlashAddress(uint32_t address) const
{
    // The chip decides where the flash ends: at 0x3FFFF with last sector 6, at 0x7FFFF with 10.
    const int last = LastSector(s_.flashChip);
    for (int s = 0; s <= last; ++s)
        if (address >= kSectorStart[s] && address <= kSectorEnd[s])
            return true;
    return false;
}

// Every path returns true, and an address that selects nothing still delivers a value, as a bus
// read would. Callers can therefore use the value without checking the result.
bool BootProcessor::ReadByte(uint32_t address, uint8_t &value) const
{
    if (address >= kRamStart && address <= 0xFFFF) {
        value = ram_[address - kRamStart];
        return true;
    }
    if (FlashAddress(address)) {
        // Until the bus is set up the external flash is not selected: the bus floats.
        std::string b;
        value = busReady_ && analyzer_.Read(address, 1, b) ? static_cast<uint8_t>(b[0]) : 0x00;
        return true;
    }
    if (busReady_ && address >= kXramStart && address < kXramStart + kXramSize) {
        value = xram_[address - kXramStart];
        return true;
    }
    // Also reached for the external RAM as long as command 0x31 has not set up the bus.
    value = 0xFF;
    return true;
}

// Bytes that fall outside the two RAM areas are dropped, so a block running past 0xFFFF cannot
// overrun the array.
void BootProcessor::WriteByte(uint32_t address, uint8_t value)
{
    // Writes to the flash are bus cycles the part does not store: only its driver programs it.
    if (address >= kRamStart && address <= 0xFFFF)
        ram_[address - kRamStart] = value;
    else if (busReady_ && address >= kXramStart && address < kXramStart + kXramSize)
        xram_[address - kXramStart] = value;
}

std::string BootProcessor::TakeDue(int64_t nowMs)
{
    if (due_.empty() || nowMs < dueAt_)
        return {};
    std::string out;
    // The swap hands the answer out once and leaves due_ empty, which is also what lets Feed
    // listen to the monitor's input again.
    out.swap(due_);
    dueAt_ = 0;
    return out;
}

// Progress is kept in the members, so a command may arrive split over several calls, and one call
// may carry several commands. Bytes that arrive without power are lost.
std::string BootProcessor::Feed(const std::string &bytes)
{
    std::string out;
    if (!power_)
        return out;
    for (char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        switch (state_) {
        case BootState::Running:
        case BootState::PoweredOff:
        case BootState::Crashed:
            break;
        case BootState::Bootstrap:
            // The baud-rate detection byte must be a zero; the loader answers its identification.
            if (b == 0x00) {
                out += static_cast<char>(0xC5);
                state_ = BootState::Loader;
                collected_.clear();
            }
            break;
        case BootState::Loader:
            collected_ += ch;
            if (collected_.size() == sizeof kPrimaryLoader) {
                // Stored before the comparison, so BOOTREG can show what was loaded even when the
                // processor has crashed on it.
                for (size_t i = 0; i < collected_.size(); ++i)
                    ram_[kLoaderAddress + i - kRamStart] = static_cast<uint8_t>(collected_[i]);
                if (std::memcmp(collected_.data(), kPrimaryLoader, sizeof kPrimaryLoader) != 0) {
                    state_ = BootState::Crashed;   // other code runs: it says nothing
                } else {
                    out += static_cast<char>(0x01);
                    state_ = BootState::MonitorLoading;
                }
                collected_.clear();
            }
            break;
        case BootState::MonitorLoading:
            // The number of bytes collected so far is the offset, so the store must come before
            // the append: the first byte goes to 0xFA60, the 416th to 0xFBFF. Only the length
            // counts, the content is not compared.
            ram_[kMonitorAddress + collected_.size() - kRamStart] = b;
            collected_ += ch;
            if (collected_.size() == kMonitorSize) {
                collected_.clear();
                out += static_cast<char>(0x03);
                state_ = BootState::Monitor;
            }
            break;
        case BootState::Monitor:
            // Only an erase with EraseMs above 0 leaves an answer in due_. Bytes sent before it is
            // fetched are dropped, not queued.
            if (!due_.empty())
                break;   // busy in a routine: the monitor hears nothing
            // A zero command_ means that the next byte is a command; otherwise it is a parameter
            // of the command under way.
            if (command_ == 0) {
                Command(b, out);
            } else {
                collected_ += ch;
                if (--need_ == 0)
                    Complete(out);
            }
            break;
        }
        // This leaves the loop over the bytes: once command 0x32 has started the program, the rest
        // of the same chunk is dropped.
        if (state_ == BootState::Running)
            break;
    }
    return out;
}

void BootProcessor::Command(uint8_t byte, std::string &out)
{
    size_t params = 0;
    switch (byte) {
    // Three address bytes and two more: a byte count for 0x85 and 0x84, the word to write for
    // 0x82.
    case 0x85: case 0x84: case 0x82: params = 5; break;
    case 0x41: params = 3; break;
    // Three address bytes and eight register words: 3 + 8 * 2 = 19.
    case 0x9F: params = 19; break;
    case 0x33: case 0x31: case 0x32: case 0x93: params = 0; break;
    default:
        return;   // not a command: ignored
    }
    ++commands;
    if (byte == 0x93)
        ++syncCommands;
    out += static_cast<char>(kAck);
    command_ = byte;
    collected_.clear();
    need_ = params;
    // Without parameters the command runs at once, so 0x93 yields AA EA within the same call.
    if (params == 0)
        Complete(out);
}

// Called when the awaited parameter bytes are in. A block write passes here twice, once for its
// header and once for its data.
void BootProcessor::Complete(std::string &out)
{
    // Copies, because the members are cleared before the command runs; some branches below return
    // early and must leave the monitor ready for the next command.
    const uint8_t cmd = command_;
    const std::string p = collected_;
    if (cmd == 0x84 && p.size() == 5) {
        // The header is in: the data bytes follow.
        const uint32_t count = Le(p, 3, 2);
        // The header 00 E0 00 40 00 means address 0xE000 and 64 bytes; the second pass then sees
        // 69 bytes and skips this block. A count of 0 goes straight on and ends as an empty write.
        if (count > 0) {
            need_ = count;
            return;
        }
    }
    command_ = 0;
    collected_.clear();
    need_ = 0;
    // Decided only after the header pass has returned, so a block write uses up one fault and not
    // two. Command 0x93 is exempt and keeps its answer while the fault is armed.
    const bool dropDone = cmd != 0x93 && faultNoDone > 0;
    if (dropDone)
        --faultNoDone;
    switch (cmd) {
    case 0x85: {
        const uint32_t address = Le(p, 0, 3);
        uint32_t count = Le(p, 3, 2);
        // One data byte is left out but the end mark still follows, so the PC receives one byte
        // less than it counts on.
        if (faultShortRead > 0 && count > 0) {
            --faultShortRead;
            --count;
        }
        // The XOR over the block stays here until command 0x33 asks for it: 0x12 and 0x34 give
        // 0x26. The next block read or write starts it afresh; a word write with 0x82 leaves it
        // alone.
        checksum_ = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t v = 0;
            ReadByte(address + i, v);
            checksum_ ^= v;
            out += static_cast<char>(v);
        }
        break;
    }
    case 0x84: {
        const uint32_t address = Le(p, 0, 3);
        checksum_ = 0;
        for (size_t i = 5; i < p.size(); ++i) {
            const auto v = static_cast<uint8_t>(p[i]);
            WriteByte(address + static_cast<uint32_t>(i - 5), v);
            // Taken from the bytes received, not read back, so it comes out the same where
            // WriteByte stores nothing.
            checksum_ ^= v;
        }
        // The driver counts as loaded when a single block covers 0xE000 to 0xE010: 17 bytes from
        // 0xE000 are enough, 16 are not. The content is not looked at.
        if (address <= kDriverAddress && address + (p.size() - 5) > kDriverAddress + 16)
            driverLoaded_ = true;
        break;
    }
    case 0x82: {
        const uint32_t address = Le(p, 0, 3);
        // Low byte first, the order in which Register reads the word back.
        WriteByte(address, static_cast<uint8_t>(p[3]));
        WriteByte(address + 1, static_cast<uint8_t>(p[4]));
        break;
    }
    case 0x33: {
        // The fault alters a copy, so asking again returns the true checksum.
        uint8_t sum = checksum_;
        if (faultXor > 0) {
            --faultXor;
            sum ^= 0x5A;
        }
        out += static_cast<char>(sum);
        break;
    }
    case 0x41:
        // Here the end mark comes before the result byte, the reverse of the other commands, hence
        // the return past the common end.
        if (!dropDone)
            out += static_cast<char>(kDone);
        out += static_cast<char>(Le(p, 0, 3) == kMonitorAddress ? 3 : 0);
        return;
    case 0x31:
        // From now on flash reads deliver the analyzer's data, the external RAM answers and the
        // driver accepts work.
        busReady_ = true;
        break;
    case 0x32:
        if (!dropDone)
            out += static_cast<char>(kDone);
        // With this state Intercept no longer takes the bytes from the line.
        state_ = BootState::Running;
        return;
    case 0x9F: {
        const uint32_t address = Le(p, 0, 3);
        // The command byte has been acknowledged already, but nothing follows it: the processor
        // stays silent until a restart.
        if (address != kDriverAddress || !driverLoaded_) {
            state_ = BootState::Crashed;   // a call into nowhere
            return;
        }
        std::array<uint16_t, 8> w{};
        for (size_t i = 0; i < 8; ++i)
            w[i] = static_cast<uint16_t>(Le(p, 3 + 2 * i, 2));
        const std::array<uint16_t, 8> r = RunDriver(w);
        std::string answer;
        for (uint16_t v : r) {
            answer += static_cast<char>(v & 0xFF);
            answer += static_cast<char>(v >> 8);
        }
        if (!dropDone)
            answer += static_cast<char>(kDone);
        // RunDriver has already changed the flash; only the answer is held back. An erase that
        // failed waits just as long.
        if (w[0] == 1 && s_.eraseMs > 0) {
            due_ = answer;
            dueAt_ = NowMs() + s_.eraseMs;
        } else {
            out += answer;
        }
        return;
    }
    default:
        break;
    }
    if (!dropDone)
        out += static_cast<char>(kDone);
}

// Takes the eight register words of the call and returns them with the results filled in. The last
// word is 0 on success, otherwise an error code.
std::array<uint16_t, 8> BootProcessor::RunDriver(const std::array<uint16_t, 8> &w)
{
    std::array<uint16_t, 8> r = w;
    auto fail = [&](uint16_t code) {
        r[7] = code;
        return r;
    };
    // Identification is spared, so the PC can still recognise the chip and the fault strikes a
    // later erase or program call.
    if (w[0] != 6 && faultDriver > 0) {
        --faultDriver;
        return fail(faultDriverCode);
    }
    if (!busReady_)
        return fail(kDrvBadAddress);
    r[7] = 0;
    switch (w[0]) {
    case 6:   // identification
        // Chip 0x0122AB returns 0x0001 and 0x22AB.
        r[1] = static_cast<uint16_t>((s_.flashChip >> 16) & 0xFF);
        r[2] = static_cast<uint16_t>(s_.flashChip & 0xFFFF);
        r[3] = 0;
        return r;
    case 1: { // erase sector W6
        // Must come before the tables are indexed; it also refuses sectors 7 to 10 on the smaller
        // parts.
        if (w[6] > LastSector(s_.flashChip))
            return fail(kDrvBadSector);
        if (faultEraseSector == w[6]) {
            // Strikes once and leaves the sector as it was; -1 matches no sector number.
            faultEraseSector = -1;
            return fail(faultEraseCode);
        }
        analyzer_.EraseFlash(kSectorStart[w[6]], kSectorEnd[w[6]]);
        return r;
    }
    case 0: { // program W1 bytes from W2 to W6:W5
        const uint32_t count = w[1];
        // W6 = 1 and W5 = 0x2000 address 0x12000.
        const uint32_t target = static_cast<uint32_t>(w[6]) << 16 | w[5];
        if (count == 0 || count > 64)
            return fail(kDrvBadCount);
        // Checking both ends is enough: a block of at most 64 bytes cannot span the 8 KB hole
        // below 0x10000.
        if ((target & 1) || !FlashAddress(target) || !FlashAddress(target + count - 1))
            return fail(kDrvBadAddress);
        if (w[2] < kRamStart || w[2] + count > 0x10000)
            return fail(kDrvBadAddress);
        std::string data;
        for (uint32_t i = 0; i < count; ++i)
            data += static_cast<char>(ram_[w[2] + i - kRamStart]);
        std::string kept;
        // The byte at the chosen address is replaced by what the flash already holds, and the call
        // still reports success, so only reading back reveals it. A block that does not contain
        // the address leaves the fault armed.
        if (faultStuck > 0 && faultStuckAddress >= target && faultStuckAddress < target + count &&
            analyzer_.Read(faultStuckAddress, 1, kept)) {
            --faultStuck;
            data[faultStuckAddress - target] = kept[0];
            analyzer_.ProgramFlash(target, data);
            return r;
        }
        if (!analyzer_.ProgramFlash(target, data))
            return fail(kDrvProgramFailed);
        return r;
    }
    default:
        return fail(kDrvUnknownFunction);
    }
}

// ---------------------------------------------------------------- the port side

BootPort::BootPort(Link &link, Analyzer &analyzer, const BootSetting &setting, QObject *parent)
    : QObject(parent), link_(link), s_(setting), cpu_(analyzer, setting)
{
}

BootPort::~BootPort()
{
    if (powerSlave_ >= 0)
        ::close(powerSlave_);
    if (powerFd_ >= 0)
        ::close(powerFd_);
}

// Opens a pseudo-terminal that stands for the second COM port, and the socket that reports its
// lines. After a failure the descriptors opened so far are left to the destructor.
bool BootPort::OpenPowerPort(const std::string &controlName, std::string &error)
{
    powerFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (powerFd_ < 0 || ::grantpt(powerFd_) != 0 || ::unlockpt(powerFd_) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char *name = ::ptsname(powerFd_);
    if (!name) {
        error = "no name for the power-control pseudo-terminal";
        return false;
    }
    // Copied because ptsname returns a static buffer that a later call may overwrite.
    powerPty_ = name;
    // Holding the slave side open keeps the pair from hanging up whenever the program closes its
    // own end.
    powerSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (powerSlave_ < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return false;
    }
    termios t{};
    if (::tcgetattr(powerSlave_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(powerSlave_, TCSANOW, &t);
    }
    // The port carries no data; its lines arrive on this socket from the program's serial layer.
    if (!ListenOnSocket(server_, this, controlName, error))
        return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = server_->nextPendingConnection()) {
            auto handle = [this, s](bool answer) {
                // Only complete lines are taken; the start of an unfinished one waits in the
                // socket for the rest.
                while (s->canReadLine()) {
                    const std::string line = s->readLine(256).trimmed().toStdString();
                    std::istringstream in(line);
                    std::string cmd, r, d;
                    in >> cmd >> r >> d;
                    std::string reply = "ERR MODEMLINES RTS=<0|1> DTR=<0|1>";
                    if (cmd == "MODEMLINES" && (r == "RTS=0" || r == "RTS=1") && (d == "DTR=0" || d == "DTR=1")) {
                        PowerLines(r[4] - '0', d[4] - '0');
                        reply = "OK";
                    }
                    if (answer) {
                        reply += "\n";
                        s->write(reply.data(), static_cast<qint64>(reply.size()));
                        s->flush();
                    }
                }
                // No complete line is left at this point, so more than 256 bytes means a line
                // without an end; the connection is dropped rather than buffering on.
                if (s->bytesAvailable() > 256)
                    s->abort();
            };
            connect(s, &QLocalSocket::readyRead, this, [handle] { handle(true); });
            // Lines that came in just before the close still take effect, but get no reply. The
            // socket is emitting this signal, so it may only be deleted later.
            connect(s, &QLocalSocket::disconnected, this, [this, handle, s] {
                handle(false);
                powerConnections_.removeAll(s);
                s->deleteLater();
            });
            powerConnections_.push_back(s);
        }
    });
    // The program sets the power lines and talks on the analyzer's port right after,
    // without waiting: the line takes these reports before its bytes.
    link_.AddReportSource([this] {
        // A copy, because reading a socket may run its disconnect handler, which removes it from
        // the list during the loop.
        const auto connections = powerConnections_;
        for (const QPointer<QLocalSocket> &p : connections) {
            if (!p || p->state() != QLocalSocket::ConnectedState)
                continue;
            // A poll with no timeout shows whether bytes are waiting, so the line is not held up
            // when there are none.
            pollfd fd{static_cast<int>(p->socketDescriptor()), POLLIN, 0};
            if (fd.fd >= 0 && ::poll(&fd, 1, 0) > 0)
                p->waitForReadyRead(0); // runs them through readyRead
        }
    });
    return true;
}

std::string BootPort::PowerServerName() const
{
    return server_ ? server_->fullServerName().toStdString() : std::string();
}

void BootPort::PowerLines(int rts, int dtr)
{
    powerRts_ = rts;
    powerDtr_ = dtr;
    // Either line raised cuts the power: RTS=1 DTR=0 is off, and only 0 and 0 is on.
    cpu_.SetPower(!(rts || dtr), NowMs());
}

void BootPort::MainLines(int rts, int /*dtr*/)
{
    // With a COMn setting the main port's lines have no influence on the power.
    if (s_.powerControl == "RTS")
        cpu_.SetPower(!rts, NowMs());
}

// False leaves the bytes to others because the program is running. True means they are used up,
// even when a crashed processor gives no answer.
bool BootPort::Intercept(const std::string &bytes)
{
    if (cpu_.State() == BootState::Running)
        return false;
    const std::string out = cpu_.Feed(bytes);
    if (!out.empty())
        link_.SendRaw(out);
    // Bytes arriving during an erase start further timers. That does no harm, as the first Flush
    // that is due takes the answer and the others find nothing.
    if (cpu_.DueAt() > 0)
        QTimer::singleShot(static_cast<int>(std::max<int64_t>(0, cpu_.DueAt() - NowMs())), this, [this] { Flush(); });
    return true;
}

void BootPort::Flush()
{
    const std::string out = cpu_.TakeDue(NowMs());
    if (!out.empty())
        link_.SendRaw(out);
}

// Missing arguments stay empty, and ParseNumber refuses empty text, so they end in the ERR line.
// An empty answer means that the command is none of these.
std::string BootPort::Execute(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd, a1, a2, a3;
    in >> cmd >> a1 >> a2 >> a3;
    long long n = 0, m = 0;
    if (cmd == "BOOTSTATE")
        return std::string("OK ") + BootStateName(cpu_.State()) + " sync=" + std::to_string(cpu_.syncCommands) +
               " commands=" + std::to_string(cpu_.commands);
    if (cmd == "POWERCYCLE") {
        cpu_.PowerCycle();
        return "OK";
    }
    if (cmd == "POWERLINES")
        return "OK RTS=" + std::to_string(powerRts_) + " DTR=" + std::to_string(powerDtr_);
    if (cmd == "BOOTREG") {
        if (!ParseNumber(a1, 0, 0xFFFF, n))
            return "ERR BOOTREG <address>";
        // The value is decimal: after a reset, BOOTREG 0xFF12 answers OK 1024, which is 0x0400.
        return "OK " + std::to_string(cpu_.Register(static_cast<uint32_t>(n)));
    }
    if (cmd == "BOOTFAULT") {
        int times = 1;
        if (a1 == "OFF") {
            cpu_.faultXor = cpu_.faultNoDone = cpu_.faultShortRead = cpu_.faultDriver = cpu_.faultStuck = 0;
            cpu_.faultEraseSector = -1;
            return "OK";
        }
        if (a1 == "ERASE") {
            if (!ParseNumber(a2, 0, 10, n) || !ParseNumber(a3, 1, 0xFFFF, m))
                return "ERR BOOTFAULT ERASE <sector> <code>";
            // Not a counter: the fault waits until this sector is erased and then strikes once.
            cpu_.faultEraseSector = static_cast<int>(n);
            cpu_.faultEraseCode = static_cast<uint16_t>(m);
            return "OK";
        }
        if (a1 == "STUCK") {
            if (!ParseNumber(a2, 0, 0xFFFFF, n))
                return "ERR BOOTFAULT STUCK <address>";
            cpu_.faultStuckAddress = static_cast<uint32_t>(n);
            cpu_.faultStuck = 1;
            return "OK";
        }
        if (a1 == "DRIVER") {
            if (!ParseNumber(a2, 1, 0xFFFF, n) || (!a3.empty() && !ParseNumber(a3, 1, 1000, m)))
                return "ERR BOOTFAULT DRIVER <code> [times]";
            cpu_.faultDriverCode = static_cast<uint16_t>(n);
            cpu_.faultDriver = a3.empty() ? 1 : static_cast<int>(m);
            return "OK";
        }
        // Shared by the three plain counters; without a number the fault strikes once.
        if (!a2.empty()) {
            if (!ParseNumber(a2, 1, 1000, m))
                return "ERR BOOTFAULT <XOR|NODONE|SHORTREAD> [times]";
            times = static_cast<int>(m);
        }
        if (a1 == "XOR")
            cpu_.faultXor = times;
        else if (a1 == "NODONE")
            cpu_.faultNoDone = times;
        else if (a1 == "SHORTREAD")
            cpu_.faultShortRead = times;
        else
            return "ERR BOOTFAULT <XOR|NODONE|SHORTREAD|DRIVER|STUCK|ERASE|OFF>";
        return "OK";
    }
    return {};
}

bool SetUpBoot(Link &link, Control &control, const BootSetting &setting, std::unique_ptr<BootPort> &out,
               std::string &error)
{
    out.reset();
    if (!setting.enabled)
        return true;
    // Address 0 stands for no choice and takes the link's first analyzer.
    Analyzer *a = setting.analyzer ? link.FindAnalyzer(setting.analyzer) : link.FirstAnalyzer();
    if (!a) {
        error = "[Boot] names no analyzer of the scenario";
        return false;
    }
    auto boot = std::make_unique<BootPort>(link, *a, setting);
    if (setting.powerControl != "RTS" &&
        !boot->OpenPowerPort(control.ServerName() + "-power", error))
        return false;
    // The hooks are set only after the last step that can fail, so a failure leaves none pointing
    // to a destroyed BootPort. They hold a bare pointer: the caller must keep the object alive as
    // long as link and control may call them.
    BootPort *b = boot.get();
    link.intercept = [b](const std::string &bytes) { return b->Intercept(bytes); };
    link.onModemLines = [b](int rts, int dtr) { b->MainLines(rts, dtr); };
    control.AddCommands([b](const std::string &line) { return b->Execute(line); });
    out = std::move(boot);
    return true;
}

} // namespace sim
