/*
 * Simulates a module with its own flash that sits behind an analyzer and is updated through
 * frames. Handle and Command work on one shared Module: frames read or change its flash and switch
 * it between application and loader, while TELEMATICS lines create it, inspect it and cut it off.
 * A frame gets an answer only while a module is present and not cut, and its analyzer is found on
 * a VKX link. An update goes in order: 'R' with 'L' starts the loader, 'N' erases, 'P' programs,
 * and 'U' 0 restarts into what the flash then allows.
 */
#include "SimTelematics.h"

#include "SimControl.h"
#include "SimLink.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

namespace sim {

namespace {

constexpr uint8_t kAddress = 253;
constexpr uint32_t kFlashBit = 0x1000000;
constexpr uint32_t kFlashSize = 0x10000;
constexpr uint32_t kLoaderStart = 0x1100, kLoaderEnd = 0x1FFF;
constexpr uint32_t kNameArea = 0x1000;
// The last two flash bytes, in sector 0xFE00..0xFFFF. Once that sector is erased, a reset ends in
// the loader until the marker is programmed again.
constexpr uint32_t kMarker = 0xFFFE;

// Error codes of its 'E' replies, as the analyzer's.
constexpr uint8_t kUnknownType = 4;
constexpr uint8_t kBadLength = 6;
constexpr uint8_t kBadAddress = 20;
constexpr uint8_t kWriteError = 21;

struct Module {
    bool present = false;
    uint8_t behind = 1;
    bool loader = false;
    std::vector<uint8_t> flash;
    int cutAfter = 0;   // writes until the cut; 0: none pending
    bool cut = false;
    int erases = 0, writes = 0, resets = 0;

    // Begins from a fresh Module, so the counters, a pending cut and a running loader of an
    // earlier ON are gone.
    void Start(uint8_t analyzer, const std::string &name)
    {
        *this = Module{};
        present = true;
        behind = analyzer;
        flash.assign(kFlashSize, 0xFF);
        for (size_t i = 0; i < 32; ++i)
            flash[kNameArea + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
        // Some application code, and the marker its start-up looks for.
        for (uint32_t a = 0x2000; a < 0x2100; ++a)
            flash[a] = static_cast<uint8_t>(a * 7);
        flash[kMarker] = 0x00;
        flash[kMarker + 1] = 0x12;
    }
    bool MarkerSet() const { return flash[kMarker] == 0x00 && flash[kMarker + 1] == 0x12; }
    // Read from flash on each call, so erasing or programming 0x1000..0x101F changes what 'V' and
    // STATE report. The bound of 32 ends the loop when no zero byte is left there.
    std::string Name() const
    {
        std::string n;
        for (uint32_t i = 0; i < 32 && flash[kNameArea + i] != 0; ++i)
            n += static_cast<char>(flash[kNameArea + i]);
        return n;
    }
    // The application rewrites only the loader's area; the loader everything else.
    bool MayChange(uint32_t start, uint32_t end) const
    {
        // Both ends are inclusive. The two tests differ for a range across the border:
        // 0x10F0..0x110F touches the loader's area without lying in it, so it is refused in either
        // state.
        const bool inLoader = start >= kLoaderStart && end <= kLoaderEnd;
        const bool touchesLoader = start <= kLoaderEnd && end >= kLoaderStart;
        return loader ? !touchesLoader : inLoader;
    }
};

void SectorOf(uint32_t offset, uint32_t &start, uint32_t &end)
{
    const uint32_t size = offset < 0x1100 ? 0x80 : offset < 0x1200 ? 0x100 : 0x200;
    // Works because the sizes are powers of two and each zone starts on a multiple of its size:
    // 0x1234 has size 0x200 and gives 0x1200..0x13FF.
    start = offset & ~(size - 1);
    end = start + size - 1;
}

// Needs four bytes from at on, so callers check the length first. The bytes 00 11 00 01 give
// 0x01001100.
uint32_t Le32(const std::string &p, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(p[at + static_cast<size_t>(i)]);
    return v;
}

Analyzer::Reply Ack(char letter, uint8_t code, const std::string &data = {})
{
    std::string p;
    p += letter;
    p += static_cast<char>(code);
    p += data;
    return {'E', 0x10, p};
}

std::vector<Analyzer::Reply> Handle(Module &m, Link &link, const Frame &f)
{
    if (f.dst != kAddress || !m.present || m.cut)
        return {};
    // Looked up again for each frame, so the module falls silent when its analyzer is not found or
    // is not on a VKX link.
    const Analyzer *a = link.FindAnalyzer(m.behind);
    if (!a || a->Link() != LinkKind::Vkx)
        return {};
    const std::string &p = f.payload;
    switch (f.type) {
    case 'V': {
        if (m.loader)
            return {{'V', 0x20, "ZMS Loader"}};
        std::string r(100, '\0');
        // At most 15 characters, so r[15] stays zero and ends the name before the version bytes.
        const std::string name = m.Name().substr(0, 15);
        std::copy(name.begin(), name.end(), r.begin());
        r[16] = 1;   // version 1.3, built 17.12.2026 10:00:00
        r[17] = 3;
        r[18] = 17;
        r[19] = 12;
        r[20] = 26;
        r[21] = 10;
        return {{'V', 0x10, r}};
    }
    case 'R':
        if (p.size() != 1)
            return {Ack('R', kBadLength)};
        // Any other single byte is acknowledged too, but changes nothing.
        if (p[0] == 'L')
            m.loader = true;
        return {Ack('R', 0)};
    case 'N': {
        if (p.size() != 4)
            return {Ack('N', kBadLength)};
        const uint32_t address = Le32(p, 0);
        // Everything above the low 16 bits must equal the flash bit: 0x1001100 is offset 0x1100,
        // while a plain 0x1100 is refused.
        if ((address & ~0xFFFFu) != kFlashBit)
            return {Ack('N', kBadAddress)};
        uint32_t start = 0, end = 0;
        SectorOf(address & 0xFFFF, start, end);
        if (!m.MayChange(start, end))
            return {Ack('N', kBadAddress)};
        // end is the sector's last byte, hence the + 1.
        std::fill(m.flash.begin() + start, m.flash.begin() + end + 1, 0xFF);
        ++m.erases;
        return {Ack('N', 0)};
    }
    case 'P': {
        // The size is tested first, so p[4] exists when it is read. A count of 0 is refused, which
        // also keeps start + n - 1 below from falling before start.
        if (p.size() < 5 || p.size() != 5u + static_cast<uint8_t>(p[4]) || p[4] == 0)
            return {Ack('P', kBadLength)};
        const uint32_t address = Le32(p, 0);
        const uint32_t n = static_cast<uint8_t>(p[4]);
        if ((address & ~0xFFFFu) != kFlashBit || (address & 0xFFFF) + n > kFlashSize)
            return {Ack('P', kBadAddress)};
        const uint32_t start = address & 0xFFFF;
        if (!m.MayChange(start, start + n - 1))
            return {Ack('P', kBadAddress)};
        bool ok = true;
        for (uint32_t i = 0; i < n; ++i) {
            const auto want = static_cast<uint8_t>(p[5 + i]);
            // Programming only clears bits: 0xF0 programmed with 0x1F becomes 0x10, which is not
            // the wanted value and leads to a write error. The bytes changed by such a request
            // stay changed, but it is not counted as a write.
            m.flash[start + i] &= want;
            ok = ok && m.flash[start + i] == want;
        }
        if (!ok)
            return {Ack('P', kWriteError)};
        ++m.writes;
        // The write that reaches the cut is still stored and acknowledged; silence starts with the
        // next frame. With a value of 2, the first write leaves 1 and the second cuts.
        if (m.cutAfter > 0 && --m.cutAfter == 0)
            m.cut = true;
        return {Ack('P', 0)};
    }
    case 'U':
        if (p.size() == 1 && p[0] == 0) {
            ++m.resets;
            m.loader = !m.MarkerSet();
            return {Ack('U', 0, std::string(1, '\0'))};
        }
        // Without a payload this is a query, answered with 1 for the loader or 3 for the
        // application; any other payload gets the length error with the same state byte.
        return {Ack('U', p.empty() ? 0 : kBadLength, std::string(1, m.loader ? '\1' : '\3'))};
    case 'g':
        if (m.loader)
            return {};
        // 48.1 degrees north, 11.5 east, 520 m, standing, fix.
        return {{'g', 0x10, std::string("\x00\x3D\x06\x05\x00\xE8\x16\x01\x08\x02\x00\x00"
                                        "\x00\x00\x00\x00\x00\x00\x00\x00\x03",
                                        21)}};
    default:
        return {Ack(f.type, kUnknownType)};
    }
}

std::optional<std::string> Command(Module &m, Link &link, const std::string &line)
{
    std::istringstream in(line);
    std::string cmd, sub;
    in >> cmd >> sub;
    if (cmd != "TELEMATICS")
        return std::nullopt;
    if (sub == "ON") {
        unsigned address = 0;
        std::string name = "ZMS0100";
        if (!(in >> address) || address < 1 || address > 252)
            return "ERR TELEMATICS ON <analyzer address> [name]";
        in >> name;
        if (!link.FindAnalyzer(static_cast<uint8_t>(address)))
            return "ERR no analyzer at " + std::to_string(address);
        // 31 characters leave at least one zero byte in the 32-byte name area.
        m.Start(static_cast<uint8_t>(address), name.substr(0, 31));
        return "OK";
    }
    if (!m.present)
        return "ERR no telematics module (TELEMATICS ON first)";
    if (sub == "OFF") {
        m = Module{};
        return "OK";
    }
    if (sub == "STATE")
        return "OK " + std::string(m.cut ? "CUT" : m.loader ? "LOADER" : "APP") + " name=" + m.Name() +
               " erases=" + std::to_string(m.erases) + " writes=" + std::to_string(m.writes) +
               " resets=" + std::to_string(m.resets);
    if (sub == "FLASH") {
        std::string startText;
        unsigned n = 0;
        if (!(in >> startText >> n) || n > 4096)
            return "ERR TELEMATICS FLASH <start hex> <n at most 4096>";
        size_t used = 0;
        unsigned long start = 0;
        try {
            start = std::stoul(startText, &used, 16);
        } catch (const std::exception &) {
            // startText is not empty here, so 0 makes the comparison below fail and the text is
            // refused.
            used = 0;
        }
        if (used != startText.size() || start + n > kFlashSize)
            return "ERR outside the module's flash";
        return "OK " + HexBytes(std::string(m.flash.begin() + static_cast<long>(start),
                                            m.flash.begin() + static_cast<long>(start + n)));
    }
    if (sub == "CUT") {
        std::string arg;
        in >> arg;
        if (arg == "OFF") {
            // Flash, counters and the running part stay as they were at the cut, so an interrupted
            // update can be continued or reset from there.
            m.cut = false;
            m.cutAfter = 0;
            return "OK";
        }
        int n = 0;
        try {
            n = std::stoi(arg);
        } catch (const std::exception &) {
            n = 0;
        }
        if (n < 1)
            return "ERR TELEMATICS CUT <writes from now, at least 1>|OFF";
        m.cutAfter = n;
        return "OK";
    }
    return "ERR TELEMATICS ON|OFF|STATE|FLASH|CUT";
}

} // namespace

void AddTelematicsModule(Control &control, Link &link)
{
    // Both handlers share ownership of this one Module, so it lives as long as either of them.
    // Link is held by reference and has to outlive both.
    auto m = std::make_shared<Module>();
    link.behind = [m, &link](const Frame &f) { return Handle(*m, link, f); };
    control.AddExtension([m, &link](const std::string &line) { return Command(*m, link, line); });
}

} // namespace sim
