// The analyzer on its IBIS port and on the J1708 bus, and the moves of its
// port between these links and VKX.
#include "SimAnalyzer.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// The characters an IBIS answer may carry: blank, ! " #, ' to ?, the capital
// letters and the bell; with Lower also "_" and the small letters.
bool IbisPrintable(char c, bool lower)
{
    const auto u = static_cast<uint8_t>(c);
    if (u == 0x07 || (u >= 0x20 && u <= 0x23) || (u >= 0x27 && u <= 0x3F) || (u >= 0x41 && u <= 0x5A))
        return true;
    return lower && (u == '_' || (u >= 0x61 && u <= 0x7A));
}

std::string IbisText(const std::string &text, bool lower, size_t maxLength)
{
    std::string s;
    for (char c : text.substr(0, maxLength)) {
        if (!lower && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        s += IbisPrintable(c, lower) ? c : ' ';
    }
    return s;
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// Text of at most Size characters, padded with blanks, control characters blanked.
std::string Padded(const std::string &text, size_t size)
{
    std::string s = text.substr(0, size);
    s.resize(size, ' ');
    for (char &c : s)
        if (static_cast<uint8_t>(c) < 0x20)
            c = ' ';
    return s;
}

std::string Decimal(unsigned value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*u", digits, value);
    return buf;
}

} // namespace

const char *LinkName(LinkKind kind)
{
    switch (kind) {
    case LinkKind::Ibis:
        return "IBIS";
    case LinkKind::Ibis8N1:
        return "IBIS8N1";
    case LinkKind::J1708:
        return "J1708";
    case LinkKind::Vkx:
        break;
    }
    return "VKX";
}

bool ParseLinkName(const std::string &name, LinkKind &kind)
{
    for (LinkKind k : {LinkKind::Vkx, LinkKind::Ibis, LinkKind::Ibis8N1, LinkKind::J1708})
        if (name == LinkName(k)) {
            kind = k;
            return true;
        }
    return false;
}

uint32_t DefaultBaud(LinkKind kind)
{
    switch (kind) {
    case LinkKind::Ibis:
    case LinkKind::Ibis8N1:
        return 1200;
    case LinkKind::J1708:
        return 9600;
    case LinkKind::Vkx:
        break;
    }
    return 38400;
}

void Analyzer::SetLink(LinkKind kind, uint32_t baud)
{
    link_ = kind;
    baud_ = baud ? baud : DefaultBaud(kind);
    if (kind != LinkKind::Vkx)
        streaming_ = false;
}

uint8_t Analyzer::J1708Mid() const
{
    unsigned n = s_.j1708Number ? s_.j1708Number : (s_.address >= 1 && s_.address <= 3 ? s_.address : 1);
    return AnalyzerMid(n);
}

uint8_t Analyzer::J1708Type() const
{
    const std::string &p = s_.j1708Protocol;
    if (p == "K_")
        return 0;
    if (p == "X_")
        return 9;
    if (p.size() == 2 && p[0] == 'U')
        return static_cast<uint8_t>((static_cast<uint8_t>(p[1]) & 0x7F) - 48);
    return 255;
}

void Analyzer::ApplyLineSettings(const Frame &rq)
{
    // Baud rate u32, data bits, parity, stop bits, a zero byte, and for
    // version 1.1 the name of the protocol the port speaks from now on.
    const std::string &p = rq.payload;
    uint32_t baud = 0;
    for (int i = 3; i >= 0; --i)
        baud = (baud << 8) | static_cast<uint8_t>(p[static_cast<size_t>(i)]);
    if (baud == 0)
        return;
    const std::string name = rq.version == 0x11 ? p.substr(8) : "KELO";
    if (name == "KELO") {
        SetLink(LinkKind::Vkx, baud);
        return;
    }
    // An analyzer that starts on VKX stays there: the programs put back the
    // start-up protocol they read from its configuration, and tests of a
    // VKX analyzer go on talking to it afterwards.
    if (s_.link == LinkKind::Vkx)
        return;
    if (name == "IBIS")
        SetLink(p[4] == 8 && p[5] == 'N' ? LinkKind::Ibis8N1 : LinkKind::Ibis, baud);
    else if (name == "1708")
        SetLink(LinkKind::J1708, baud);
}

std::optional<std::string> Analyzer::HandleIbis(const IbisTelegram &t)
{
    const std::string &x = t.text;
    if (x.size() < 3 || x[0] != 'b' || static_cast<uint8_t>(x[2]) != 0x30 + IbisAddress())
        return std::nullopt;
    const char kind = x[1];
    if (kind == '!') {
        // The switch to VKX: "b!", the address, "KELO", and the baud rate in
        // decimal when it is not 38400. It is not answered: the PC changes
        // its line and speaks VKX next.
        if (x.size() < 7 || x.compare(3, 4, "KELO") != 0)
            return std::nullopt;
        const std::string digits = x.substr(7);
        uint32_t baud = 38400;
        if (!digits.empty()) {
            if (digits.size() > 7 || digits[0] == '0' ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            baud = static_cast<uint32_t>(std::stoul(digits));
        }
        SetLink(LinkKind::Vkx, baud);
        return std::nullopt;
    }
    if (x.size() != 3)
        return std::nullopt;
    unsigned on = 0, off = 0;
    for (const auto &d : s_.doors) {
        on += d.boarding;
        off += d.alighting;
    }
    const uint8_t countStatus = s_.doors.empty() ? 0 : s_.doors.front().countStatus;
    const std::string product = s_.products.empty() ? s_.name : s_.products.front().name;
    switch (kind) {
    case 'V':   // version text
        return "bV" + IbisText(s_.products.empty() ? s_.name : s_.products.front().firmware1, true, 98);
    case 'P':   // product text
        return "bP" + IbisText(s_.name, true, 98);
    case 'X':   // status word
        return "b" + IbisHex(s_.statusWords[0], 4);
    case 'E':   // boardings and alightings of all doors, each at most 255
        return "b" + IbisHex(std::min(on, 255u), 2) + IbisHex(std::min(off, 255u), 2);
    case 'R':   // counting status, two digits on a 2-wire bus, one otherwise
        return "bR" + IbisHex(countStatus, 2);
    case 'S':
        return "bS" + IbisHex(countStatus, 1);
    case 'W':
        return "b" + IbisHex(s_.runLevel, 1);
    case '?': {   // device type, 4 or 8 characters
        std::string type = IbisText(product, false, 8);
        type.resize(type.size() <= 4 ? 4 : 8, ' ');
        return "b?" + type;
    }
    case 'Y':   // counting simulation on
    case 'Z':   // and off
        countSimulation_ = kind == 'Y';
        return std::string("bF");
    case 'T':
    case 'M':
    case 'F':
    case 'r':   // reset of the errors, 2-wire and 4-wire form
    case 's':
        return std::string("bF");
    default:
        return std::nullopt;
    }
}

std::vector<std::string> Analyzer::HandleJ1708(const J1708Message &m)
{
    const std::string &b = m.body;
    auto at = [&b](size_t i) { return i < b.size() ? static_cast<uint8_t>(b[i]) : 0; };
    const uint8_t me = J1708Mid();
    const uint8_t type = J1708Type();
    const bool doorMids = type == 0 || type == 9;   // the door controllers speak for themselves

    if (unsigned door = DoorOfMid(at(0))) {
        // A door controller's status (the PC speaks for it): the analyzer
        // that owns the door takes it over and confirms it.
        if (b.size() != 4 || at(1) != kPidPage2 || at(2) != 123)
            return {};
        for (auto &d : s_.doors)
            if (DoorNumber(d) == door) {
                const bool open = at(3) & 1;
                d.open1 = d.open2 = open ? 100 : 0;
                return {Bytes({me, kPidPage2, 123, 252 | (open ? 1 : 0)})};
            }
        return {};
    }
    if (at(0) != kMidPc || b.size() < 4)
        return {};

    switch (at(1)) {
    case 128:   // component-specific request: the PID asked for, destination
        if (b.size() != 4 || at(3) != me)
            return {};
        if (at(2) == 243) {   // component identification
            const std::string year = Decimal(s_.year % 100u, 2), serial = Decimal(s_.serial % 10000u, 4);
            if (type >= 1 && type <= 8)
                return {Bytes({me, 243, 15}) + "KELO *" +
                        static_cast<char>(std::min<size_t>(sensors_.size(), 16)) + "*" + year + " " + serial};
            return {Bytes({me, 243, 17, me}) + "KELO *A1*" + year + " " + serial};
        }
        if (at(2) == 234) {   // software identification
            const ProductInfo pi = s_.products.empty() ? ProductInfo{} : s_.products.front();
            return {Bytes({me, 234, 17}) + Padded(pi.firmware1, 8) + "*" + Padded(pi.firmware2, 8)};
        }
        if (at(2) == 194)   // diagnostic code: 66, no code active
            return {Bytes({me, 194, 2, 191, 66})};
        return {};
    case 195:   // diagnostic data request and clear counts: n, destination, 191, what
        if (b.size() != 6 || at(2) != 3 || at(3) != me || at(4) != 191)
            return {};
        if (at(5) == 194) {
            // One status byte for up to four sensors, two beyond: two bits per
            // sensor (0 = sound) with the U types, one bit (1 = sound) with the others.
            const size_t n = std::min<size_t>(sensors_.size(), 8);
            std::string status(n > 4 ? 2 : 1, '\0');
            if (doorMids)
                for (size_t i = 0; i < n; ++i)
                    status[i / 4] = static_cast<char>(status[i / 4] | (1 << (i % 4)));
            return {Bytes({me, 196, static_cast<int>(7 + status.size()), 191, 194}) + "KELO " + status};
        }
        if (at(5) == 78) {
            for (auto &d : s_.doors)
                d.boarding = d.alighting = 0;
            return {Bytes({me, 196, 2, 191, 78})};
        }
        return {};
    case kPidProprietary:
        if (at(2) != me)
            return {};
        return J1587Tunnel(b);
    case kPidPage2:
        if ((at(2) == 1 || at(2) == 2) && b.size() == 4 && at(3) == me) {
            streaming_ = false;   // a restart ends installation mode
            const bool cold = at(2) == 1;
            return {Bytes({me, kPidPage2, 3, cold ? (doorMids ? 253 : 209) : (doorMids ? 247 : 212)})};
        }
        if (at(2) == 128 && b.size() == 5 && at(4) == me) {
            if (at(3) == 123) {   // door status: each door controller answers
                std::vector<std::string> out;
                for (const auto &d : s_.doors)
                    if (unsigned door = DoorNumber(d))
                        out.push_back(Bytes({DoorMid(door), kPidPage2, 123, (d.open1 || d.open2) ? 253 : 252}));
                return out;
            }
            if (at(3) == 191)   // counting data
                return J1587Counting();
        }
        return {};
    default:
        return {};
    }
}

std::vector<std::string> Analyzer::J1587Counting() const
{
    // Each group is 191, index, count (its low byte). From the analyzer,
    // index 2k-1 carries the boardings and 2k the alightings of FA k; with
    // types 2 and 4 all groups go in one message. From a door controller
    // (types 0 and 9), index 1 and 2 are its own boardings and alightings.
    const uint8_t me = J1708Mid();
    const uint8_t type = J1708Type();
    std::vector<std::string> out;
    if (type == 0 || type == 9) {
        for (const auto &d : s_.doors)
            if (unsigned door = DoorNumber(d)) {
                out.push_back(Bytes({DoorMid(door), kPidPage2, 191, 1, d.boarding & 0xFF}));
                out.push_back(Bytes({DoorMid(door), kPidPage2, 191, 2, d.alighting & 0xFF}));
            }
        return out;
    }
    std::string all = Bytes({me, kPidPage2});
    int k = 0;
    for (const auto &d : s_.doors) {
        if (k == 3)
            break;   // three FAs fill a message
        ++k;
        std::string on = Bytes({191, 2 * k - 1, d.boarding & 0xFF}), off = Bytes({191, 2 * k, d.alighting & 0xFF});
        all += on + off;
        out.push_back(Bytes({me, kPidPage2}) + on);
        out.push_back(Bytes({me, kPidPage2}) + off);
    }
    if (type == 2 || type == 4)
        return {all};
    return out;
}

std::vector<std::string> Analyzer::J1708DoorChange(uint8_t fa) const
{
    for (const auto &d : s_.doors)
        if (d.fa == fa)
            if (unsigned door = DoorNumber(d))
                return {Bytes({DoorMid(door), kPidPage2, 123, (d.open1 || d.open2) ? 253 : 252})};
    return {};
}

std::vector<std::string> Analyzer::J1587Tunnel(const std::string &b)
{
    // 170, 254, MID, 'I', L, then a VKX datagram of L bytes (type, version,
    // payload). Answers go back the same way; one that does not fit into a
    // J1708 message is not sent.
    if (b.size() < 7 || static_cast<uint8_t>(b[3]) != 'I' || static_cast<uint8_t>(b[4]) != b.size() - 5)
        return {};
    Frame f;
    f.dst = s_.address;
    f.src = 254;
    f.type = b[5];
    f.version = static_cast<uint8_t>(b[6]);
    f.payload = b.substr(7);
    f.raw = b;
    const uint8_t me = J1708Mid();
    std::vector<std::string> out;
    for (const auto &r : HandleAll(f)) {
        const size_t len = 2 + r.payload.size();
        if (5 + len > kJ1708MaxBody)
            continue;
        out.push_back(Bytes({me, kPidProprietary, kMidPc, 'I', static_cast<int>(len), r.type, r.version}) + r.payload);
    }
    return out;
}

} // namespace sim
