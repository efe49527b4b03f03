/*
 * Puts the firmware-update behaviour in front of the analyzer's ordinary request handling.
 * HandleUpdate sees a frame first and either settles it, with or without a reply, or hands it on
 * by returning false. An update module is written to the RAM window with 'P', started with 'R',
 * and then lifts the ban on the platform sectors until a run-level 0 request ends it.
 * UpdateCommand sets the faults and the line cut that HandleUpdate and the link consult, and reads
 * the same UpdateState back for tests.
 */
#include "SimUpdate.h"

#include "SimControl.h"
#include "SimLink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kBadLength = 6;
constexpr uint8_t kBadAddress = 20;
constexpr uint8_t kWriteError = 21;
constexpr uint8_t kBadRunLevel = 22;
constexpr uint8_t kSectorInUse = 24;   // the firmware runs from that sector

// Needs the given number of bytes from at on; callers check the payload size first. With 4 bytes,
// 00 00 08 00 gives 0x80000.
uint32_t Le(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Reflected CRC-32 (0xEDB88320), as every sector's last four bytes hold it.
uint32_t Crc32(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The whole range must fit: 0x9FFFE with count 2 does, with count 3 it does not. The subtraction
// wraps for an address beyond the window, so callers first make sure that address is at most
// kUpdateRamEnd.
bool InRam(uint32_t address, uint32_t count)
{
    return address >= kUpdateRamStart && count <= kUpdateRamEnd - address + 1;
}

// True for a partial overlap as well: 0x7FFF0 with count 32 reaches 0x8000F. Such a range passes
// here and fails InRam, which is how requests across the border get an address error. A count of 0
// touches nothing.
bool TouchesRam(uint32_t address, uint32_t count)
{
    return count > 0 && address <= kUpdateRamEnd && address + count - 1 >= kUpdateRamStart;
}

// Sectors 0, 3 and 4 hold the platform the firmware runs from.
bool IsPlatformSector(uint32_t start)
{
    return start == 0x00000 || start == 0x08000 || start == 0x10000;
}

// Offset of the flash type name in the kernel data at 0x3F00, by its version.
int FlashNameOffset(uint8_t major, uint8_t minor)
{
    if (major == 1 && (minor == 0 || minor == 1))
        return 66;
    if (major == 1 && minor == 2)
        return 82;
    // Unknown layout: callers must stop here, as no name field can be located.
    return -1;
}

constexpr uint32_t kKernelData = 0x3F00;
constexpr size_t kFlashNameSize = 14;

bool ParseNumber(const std::string &text, int base, long lo, long hi, long &v)
{
    // strtol would turn an empty text into 0 with end at the terminator, which would pass as a
    // number.
    if (text.empty())
        return false;
    char *end = nullptr;
    v = std::strtol(text.c_str(), &end, base);
    // Trailing characters are refused, as are values outside lo..hi. v has been overwritten even
    // when the result is false.
    return *end == '\0' && v >= lo && v <= hi;
}

} // namespace

// True means the frame is settled here: out then holds the reply, or stays empty when nothing is
// to be answered. False leaves the frame to the firmware's handling, even when state was changed
// on the way.
bool Analyzer::HandleUpdate(const Frame &rq, std::optional<Reply> &out)
{
    out.reset();
    const std::string &p = rq.payload;
    UpdateState &u = update_;
    if (rq.version != 0x10 && u.moduleRunning) {
        // The module knows nothing but its few requests.
        return true;
    }
    // Hit stands last so that only run-level 0 requests are counted. The test comes before the
    // switch because the 'U' case would otherwise already have ended the module.
    if (rq.type == 'U' && p.size() == 1 && p[0] == 0 && u.failRestart.Hit()) {
        // The restart is lost on the way: whatever ran (the module, the firmware) runs on.
        return true;
    }
    switch (rq.type) {
    case 'P': {
        if (p.size() < 5 || p.size() != 5u + static_cast<uint8_t>(p[4]))
            return false;   // the firmware's own checks answer it
        const uint32_t address = Le(p, 0, 4);
        const uint32_t count = static_cast<uint8_t>(p[4]);
        // Counted before the address is looked at, so RAM and flash writes share one count. A
        // write that fails here stores nothing.
        if (u.failWrite.Hit()) {
            out = Ack('P', kWriteError);
            return true;
        }
        if (TouchesRam(address, count)) {
            if (!InRam(address, count)) {
                out = Ack('P', kBadAddress);
                return true;
            }
            std::memcpy(u.ram.data() + (address - kUpdateRamStart), p.data() + 5, count);
            out = Ack('P', 0);
            return true;
        }
        uint32_t start = 0, end = 0;
        // Applies only while the firmware runs; with the module started, the same write goes on to
        // the ordinary flash programming.
        if (!u.moduleRunning && SectorOf(address, start, end) && IsPlatformSector(start)) {
            out = Ack('P', kSectorInUse);
            return true;
        }
        return false;   // flash programming as the firmware does it
    }
    case 'N': {
        if (p.size() != 4)
            return false;
        // Comes before the sector check, so an erase of a platform sector counts as well and gets
        // the write error when its turn is due.
        if (u.failErase.Hit()) {
            out = Ack('N', kWriteError);
            return true;
        }
        uint32_t start = 0, end = 0;
        if (!u.moduleRunning && SectorOf(Le(p, 0, 4), start, end) && IsPlatformSector(start)) {
            out = Ack('N', kSectorInUse);
            return true;
        }
        return false;
    }
    case 'M': {
        if (p.size() != 5)
            return false;
        const uint32_t address = Le(p, 0, 4);
        const uint32_t count = static_cast<uint8_t>(p[4]);
        if (!TouchesRam(address, count))
            return false;
        if (!InRam(address, count) || count > 185) {
            out = Ack('M', kBadAddress);
            return true;
        }
        // The reply repeats the five request bytes, address and count, before the data.
        out = Reply{'M', 0x10, p + std::string(reinterpret_cast<const char *>(u.ram.data()) + (address - kUpdateRamStart), count)};
        return true;
    }
    case 'R': {
        if (p.size() != 5 || p[0] != 'S')
            return false;
        const uint32_t address = Le(p, 1, 4);
        if (!TouchesRam(address, 1))
            return false;
        // Without the terminating zero, 18 bytes. InRam is asked for all of them before memcmp
        // reads, so the last usable start address is 0x9FFEE.
        const size_t markSize = sizeof kUpdateModuleMark - 1;
        if (!InRam(address, markSize) ||
            std::memcmp(u.ram.data() + (address - kUpdateRamStart), kUpdateModuleMark, markSize) != 0) {
            out = Ack('R', kBadAddress);
            return true;
        }
        // The firmware acknowledges, then jumps; from now on the module answers.
        u.moduleRunning = true;
        // Kept for UPDATEMODULE; the end of the module does not clear it here.
        u.moduleStart = address;
        out = Ack('R', 0);
        return true;
    }
    case 'U': {
        if (!u.moduleRunning)
            return false;
        if (p.size() != 1) {
            out = Ack('U', kBadLength);
            return true;
        }
        const uint8_t level = static_cast<uint8_t>(p[0]);
        if (level == 0) {
            // The module ends with a restart into the flash it has written.
            u.moduleRunning = false;
            // Handing the request on lets the firmware's own reset handling carry out the restart
            // and answer it.
            return false;
        }
        if (level > 7) {
            out = Ack('U', kBadRunLevel);
            return true;
        }
        // Levels 1 to 7 are acknowledged with the level repeated, but are not stored.
        out = Ack('U', 0, std::string(1, static_cast<char>(level)));
        return true;
    }
    default:
        // Everything else is the firmware's, which does not run beside the module.
        return u.moduleRunning;
    }
}

// Changes nothing and returns false when the kernel data has an unknown version. Names longer than
// 14 bytes are cut.
bool Analyzer::SetFlashChipName(const std::string &name)
{
    const int offset = FlashNameOffset(mem_[kKernelData], mem_[kKernelData + 1]);
    if (offset < 0)
        return false;
    uint8_t *field = mem_.data() + kKernelData + offset;
    // Clearing the whole field first keeps the tail of a longer old name from showing behind a
    // shorter new one.
    std::memset(field, 0, kFlashNameSize);
    std::memcpy(field, name.data(), std::min(name.size(), kFlashNameSize));
    // Has to follow the name change, since the sum covers it: bytes 0..0x3FFB are summed, and the
    // result goes low byte first into 0x3FFC..0x3FFF.
    const uint32_t crc = Crc32(mem_.data(), 0x3FFC);
    for (int i = 0; i < 4; ++i)
        mem_[0x3FFC + i] = static_cast<uint8_t>(crc >> (8 * i));
    Persist(0, 0x4000);
    return true;
}

std::string Analyzer::FlashChipName() const
{
    const int offset = FlashNameOffset(mem_[kKernelData], mem_[kKernelData + 1]);
    if (offset < 0)
        return std::string();
    const char *field = reinterpret_cast<const char *>(mem_.data()) + kKernelData + offset;
    // A 14-character name fills the field without a terminating zero, so the length has to be
    // bounded.
    return std::string(field, strnlen(field, kFlashNameSize));
}

std::string UpdateCommand(Link &link, const std::vector<std::string> &w)
{
    // A missing word reads as empty, so the checks below need no separate test of the word count.
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    const std::string cmd = arg(0);
    long n = 0, m = 0, k = 0;
    auto analyzer = [&](const std::string &text) -> Analyzer * {
        long a = 0;
        return ParseNumber(text, 10, 1, 255, a) ? link.FindAnalyzer(static_cast<uint8_t>(a)) : nullptr;
    };
    if (cmd == "RESET") {
        link.cut.Restore();
        // a wraps from 255 to 0, which ends the loop after addresses 1..255.
        for (uint8_t a = 1; a != 0; ++a)
            if (Analyzer *an = link.FindAnalyzer(a)) {
                an->Update().failWrite.Set(0, 0);
                an->Update().failErase.Set(0, 0);
                an->Update().failRestart.Set(0, 0);
            }
        return std::string();
    }
    if (cmd == "CUT") {
        if (arg(1) == "OFF") {
            link.cut.Restore();
            return "OK";
        }
        if (!ParseNumber(arg(1), 10, 0, 100000000, n))
            return "ERR CUT <bytes>|OFF";
        // 0 is allowed and cuts the line at once.
        link.cut.remaining = n;
        return "OK";
    }
    if (cmd == "FAILWRITE" || cmd == "FAILERASE" || cmd == "FAILRESTART") {
        Analyzer *a = analyzer(arg(1));
        if (!a)
            return "ERR no analyzer at " + arg(1);
        FaultRun &run = cmd == "FAILWRITE"   ? a->Update().failWrite
                        : cmd == "FAILERASE" ? a->Update().failErase
                                             : a->Update().failRestart;
        if (arg(2) == "OFF") {
            run.Set(0, 0);
            return "OK";
        }
        if (!ParseNumber(arg(2), 10, 1, 100000000, n))
            return "ERR " + cmd + " <address> <n> [count]|OFF";
        // Without a count a single request fails. With n 3 and count 2, the third and fourth
        // requests from now fail and the fifth passes.
        k = 1;
        if (!arg(3).empty() && !ParseNumber(arg(3), 10, 1, 100000000, k))
            return "ERR " + cmd + " <address> <n> [count]|OFF";
        run.Set(n, k);
        return "OK";
    }
    if (cmd == "FLASHCHIP") {
        Analyzer *a = analyzer(arg(1));
        if (!a)
            return "ERR no analyzer at " + arg(1);
        if (arg(2).empty())
            return "OK " + a->FlashChipName();
        if (arg(2).size() > kFlashNameSize || !a->SetFlashChipName(arg(2)))
            return "ERR FLASHCHIP <address> <name of at most 14 characters>, with kernel data in sector 0";
        return "OK";
    }
    if (cmd == "UPDATEMODULE") {
        Analyzer *a = analyzer(arg(1));
        if (!a)
            return "ERR no analyzer at " + arg(1);
        char start[16];
        std::snprintf(start, sizeof start, "%05X", a->Update().moduleStart);
        return std::string("OK ") + (a->Update().moduleRunning ? "1 " : "0 ") + start;
    }
    // The start address belongs to the condition: a READMEM outside the RAM window falls through
    // to the empty result instead of an error.
    if (cmd == "READMEM" && ParseNumber(arg(2), 16, kUpdateRamStart, kUpdateRamEnd, m)) {
        Analyzer *a = analyzer(arg(1));
        if (!a)
            return "ERR no analyzer at " + arg(1);
        // m is already known to lie in the window, as InRam requires; this adds that the last byte
        // does too. A count of 0 is accepted and gives no bytes.
        if (!ParseNumber(arg(3), 10, 0, 4096, k) || !InRam(static_cast<uint32_t>(m), static_cast<uint32_t>(k)))
            return "ERR READMEM <address> <hex start> <count up to 4096> inside the RAM window";
        const auto &ram = a->Update().ram;
        return "OK " + HexBytes(std::string(reinterpret_cast<const char *>(ram.data()) + (m - kUpdateRamStart),
                                            static_cast<size_t>(k)));
    }
    return std::string();
}

} // namespace sim
