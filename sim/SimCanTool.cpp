/*
 * Plays sensors in application mode on the simulated bus, on top of the devices CanDevices holds.
 * The constructor gives each sensor with a named image a full configuration image and a state
 * record; from then on OnFrame answers the service tool's frames from that image, which stays in
 * the CanDevices sensor and is shared with it. Control takes the CANAPP test commands, which
 * inspect or change the image and arm faults in the state record, and OnFrame uses those up while
 * it answers. Live values and the device query reach many sensors at once, the other requests just
 * one.
 */
#include "SimCanTool.h"

#include "SimCanBus.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

constexpr uint8_t kToPc = 0, kToSensor = 1, kToAllSensors = 5, kToAllAnalyzers = 6, kToAllDevices = 7;

// Type 9, code 0 and node 0x123 give 0x2400123. Each part is masked to its field, so an oversized
// value cannot spill into its neighbour.
uint32_t Id29(uint8_t type, uint8_t code, uint32_t node)
{
    return uint32_t(type & 0x7F) << 22 | uint32_t(code & 7) << 19 | (node & 0x7FFFF);
}

// The rest of the field is zeroed, so no tail of a longer earlier text remains. A text that fills
// the field has no closing zero.
void Put(std::vector<uint8_t> &m, size_t at, size_t size, const std::string &text)
{
    for (size_t i = 0; i < size && at + i < m.size(); ++i)
        m[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// Base 0 lets the prefix decide: 0x10 is 16 and 010 is 8. The whole text must be a number within
// lo..hi; otherwise out keeps its value.
bool ParseNumber(const std::string &text, long long lo, long long hi, long long &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Bytes are appended as they are read, so after a false return out may hold the pairs before the
// bad one.
bool ParseHex(const std::string &text, std::vector<uint8_t> &out)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

// The last two bytes hold the complement of the 16-bit sum of all bytes before them, low byte
// first. An image starting 1, 2 with two checksum bytes sums to 3 and stores FC FF. Whoever
// changes the image must call this again for the sum to match.
void StoreToolImageChecksum(std::vector<uint8_t> &m)
{
    if (m.size() < 4)
        return;
    uint16_t sum = 0;
    for (size_t i = 0; i + 2 < m.size(); ++i)
        sum = static_cast<uint16_t>(sum + m[i]);
    sum = static_cast<uint16_t>(~sum);
    m[m.size() - 2] = static_cast<uint8_t>(sum);
    m[m.size() - 1] = static_cast<uint8_t>(sum >> 8);
}

std::vector<uint8_t> ToolSensorImage(const CanSensorSetting &s, uint32_t BitRate)
{
    const bool older = s.image == "M950";
    const bool rxyo = s.image == "RXYO";
    std::vector<uint8_t> m(older ? 512 : 2048, 0);
    m[0] = older ? 1 : 2;
    m[1] = older ? 4 : 16;
    Put(m, 2, 4, "2.01");
    // The setting's default texts count as not given and are replaced by ones that suit the image
    // kind: an M950 left at its defaults becomes can_4d31 and RNGE7.06. Any other text is taken
    // over, cut to its field.
    const std::string software = s.firmware != "V2.31" ? s.firmware : older ? "can_4d31" : rxyo ? "rxyo_05" : "atm_10";
    const std::string product = s.type != "RNGE7.08" || !older ? s.type : "RNGE7.06";
    Put(m, 6, 8, software);
    Put(m, 14, 16, rxyo && s.type == "RNGE7.08" ? "Rxyo.05" : product);
    m[31] = s.master ? 1 : 2;
    Put(m, 32, 8, s.idText);
    // The rate is stored as a step, not a number: 500000 gives 1, and rates below 250000 give 3.
    m[40] = BitRate >= 1000000 ? 0 : BitRate >= 500000 ? 1 : BitRate >= 250000 ? 2 : 3;
    m[41] = s.logical;
    m[42] = older ? 0 : 'A';
    // Each row takes four bytes from 48 on, and the high bytes stay 0. For RXYO, row 2 puts 12
    // into byte 57 and 22 into byte 59.
    if (!older)
        for (int r = 0; r < 4; ++r) {
            // Offsets of the emulation (column 0) or the black correction, high byte first.
            m[static_cast<size_t>(48 + 4 * r + 1)] = rxyo ? static_cast<uint8_t>(10 + r) : 27;
            if (rxyo)
                m[static_cast<size_t>(48 + 4 * r + 3)] = static_cast<uint8_t>(20 + r);
        }
    m[64] = older ? 0 : rxyo ? 5 : 1;
    m[65] = older ? 0 : 3;
    // This has to come last, since the sum covers every field set above.
    StoreToolImageChecksum(m);
    return m;
}

CanToolSensors::CanToolSensors(CanBus &Bus, CanDevices &Devices, uint32_t BitRate) : bus_(Bus), devices_(Devices)
{
    for (auto &s : devices_.Sensors())
        if (!s.s.image.empty()) {
            s.eeprom = ToolSensorImage(s.s, BitRate);
            State st;
            // The software name is kept apart from the image, so the identification answer still
            // names the running software after the tool has overwritten bytes 6..13. Trailing
            // zeros are trimmed.
            st.firmware.assign(s.eeprom.begin() + 6, s.eeprom.begin() + 14);
            st.firmware.erase(st.firmware.find_last_not_of('\0') + 1);
            states_[s.s.node] = st;
        }
    bus_.AddHandler([this](const BusFrame &f) { OnFrame(f); });
}

CanToolSensors::State *CanToolSensors::Find(uint32_t Node)
{
    auto it = states_.find(Node);
    return it == states_.end() ? nullptr : &it->second;
}

void CanToolSensors::Reply(uint32_t Node, uint8_t Type, const std::vector<uint8_t> &Data)
{
    BusFrame f;
    f.id = Id29(Type, kToPc, Node);
    f.len = static_cast<uint8_t>(std::min<size_t>(Data.size(), 8));
    std::copy(Data.begin(), Data.begin() + f.len, f.data);
    bus_.Send(f);
}

// Sends an answer and, when the countdown reaches zero, sends it a second time. With duplicateIn 3
// and duplicateEvery 5 the 3rd, 8th and 13th answers are doubled; with duplicateEvery 0 it happens
// once.
void CanToolSensors::EepromReply(State &St, uint32_t Node, uint8_t Type, const std::vector<uint8_t> &Data)
{
    Reply(Node, Type, Data);
    if (St.duplicateIn <= 0 || --St.duplicateIn > 0)
        return;
    Reply(Node, Type, Data);
    St.duplicateIn = St.duplicateEvery;
}

void CanToolSensors::OnFrame(const BusFrame &f)
{
    if (f.standard || f.error)
        return;
    const uint8_t type = BusFunction(f.id), code = BusClass(f.id);
    const uint32_t node = BusNode(f.id);
    const std::vector<uint8_t> d(f.data, f.data + std::min<uint8_t>(f.len, 8));

    if (type == 73 && code == kToAllSensors) {
        // Live values of the installation mode: four channels, low while covered.
        for (auto &[n, st] : states_) {
            CanDevices::Sensor *s = devices_.FindSensor(n);
            if (!s || !s->s.direct)
                continue;
            // The last digit of the node tells sensors apart: node 23 shows 153 on all four
            // channels, or 40 while covered.
            const uint8_t v = s->covered ? 40 : static_cast<uint8_t>(150 + n % 10);
            Reply(devices_.AnswerNode(*s), 9, {1, st.cycle++, v, v, v, v, 0});
        }
        return;
    }
    if (type == 0 && code == kToAllDevices) {
        for (auto &[n, st] : states_) {
            CanDevices::Sensor *s = devices_.FindSensor(n);
            if (st.lateQueryMs <= 0 || !s || s->s.direct)
                continue;
            const uint32_t late = n, answerNode = devices_.AnswerNode(*s);
            const uint8_t subKind = s->s.subKind;
            // Until its late answer the sensor is heard sending live values every 50 ms: for a
            // delay of 200 these go out at 50, 100 and 150, and the query answer follows at 200.
            for (int t = 50; t < st.lateQueryMs; t += 50)
                QTimer::singleShot(t, [this, answerNode] { Reply(answerNode, 9, {1, 0, 150, 150, 150, 150, 0}); });
            // The sensor is looked up again when the timer fires instead of keeping a pointer over
            // the wait. Setting direct makes it take requests from then on.
            QTimer::singleShot(st.lateQueryMs, [this, late, answerNode, subKind] {
                if (CanDevices::Sensor *s = devices_.FindSensor(late))
                    s->s.direct = true;
                Reply(answerNode, 64, {1, subKind});
            });
            // Cleared at once, so a repeated query during the wait does not start a second set of
            // timers.
            st.lateQueryMs = 0;
        }
        return;
    }
    if (code != kToSensor)
        return;
    // Addressed by its node or its device number; it answers under the one it was addressed by.
    CanDevices::Sensor *s = devices_.FindSensor(node);
    // The states are keyed by the configured node, which may differ from the number in the frame,
    // hence the detour through the sensor found.
    State *st = s ? Find(s->s.node) : nullptr;
    if (!st || !s || !s->s.direct)
        return;
    std::vector<uint8_t> &m = s->eeprom;
    const bool blockMode = m.size() == 2048;
    // One address byte reaches 256 bytes; the block selected by type 104 supplies the rest. Block
    // 2 with address 0x10 is image byte 528.
    auto at = [&](uint8_t a) { return static_cast<size_t>(st->block) * 256 + a; };
    switch (type) {
    case 104:
        // An empty request selects block 0. Bit 7 of the answer marks a 2048-byte image, so block
        // 3 is confirmed there as 0x83.
        st->block = d.empty() ? 0 : d[0] & 0x7F;
        EepromReply(*st, node, 105, {static_cast<uint8_t>(st->block | (blockMode ? 0x80 : 0))});
        return;
    case 100: {
        if (d.empty())
            return;
        // Each data byte is an address of its own, and the values go back in the same order
        // without the addresses. Addresses beyond the image read as 0xFF.
        std::vector<uint8_t> v;
        for (uint8_t a : d)
            v.push_back(at(a) < m.size() ? m[at(a)] : 0xFF);
        EepromReply(*st, node, 101, v);
        return;
    }
    case 98: {
        if (d.empty()) {
            ++st->resets;   // the configuration reset: no answer
            return;
        }
        if (d.size() % 2 != 0)
            return;
        std::vector<uint8_t> echo = d;
        // The data are pairs of address and value; pairs outside the image are skipped but still
        // echoed. The image is written before the echo is garbled, so the fault touches the answer
        // and not the memory.
        for (size_t i = 0; i + 1 < d.size(); i += 2)
            if (at(d[i]) < m.size())
                m[at(d[i])] = d[i + 1];
        ++st->writes;
        if (st->garbledEchoes > 0) {
            --st->garbledEchoes;
            // After a write of 9 to address 5, Fewer drops that pair, More appends address 6 with
            // its present value, and the remaining kind inverts the value to 0xF6.
            if (st->echoKind == State::EchoKind::Fewer) {
                echo.resize(echo.size() - 2);
            } else if (st->echoKind == State::EchoKind::More) {
                const uint8_t next = static_cast<uint8_t>(d[d.size() - 2] + 1);
                echo.push_back(next);
                echo.push_back(at(next) < m.size() ? m[at(next)] : 0xFF);
            } else {
                echo[1] ^= 0xFF;
            }
        }
        Reply(node, 99, echo);
        return;
    }
    case 106: {
        if (d.size() != 4 || st->noBulk)
            return;
        ++st->bulkReads;
        // Start and count come low byte first and address the whole image, whatever block is
        // selected.
        const size_t start = d[0] | d[1] << 8, count = d[2] | d[3] << 8;
        size_t limit = count;
        // A stall cuts one transfer short and then disarms itself, so the next bulk read runs
        // through.
        if (st->stallAfter > 0) {
            limit = std::min(count, static_cast<size_t>(st->stallAfter));
            st->stallAfter = 0;
        }
        uint8_t seq = 0;
        // Seven bytes follow each sequence number: a count of 16 gives frames 0, 1 and 2 with 7, 7
        // and 2 bytes. The number wraps after 255, which a read of 2048 bytes passes with its 293
        // frames.
        for (size_t i = 0; i < limit; i += 7, ++seq) {
            std::vector<uint8_t> v{seq};
            for (size_t k = i; k < std::min(i + 7, limit); ++k)
                v.push_back(start + k < m.size() ? m[start + k] : 0xFF);
            EepromReply(*st, node, 107, v);
        }
        return;
    }
    case 34: {
        const bool older = !blockMode;
        const std::string name = older ? "C505" : "ATMEGA";
        std::vector<std::vector<uint8_t>> bodies;
        bodies.emplace_back(name.begin(), name.end());
        bodies.back().push_back(0);
        // What the sensor knows of itself: its EEPROM type and size code, the configuration
        // version its software writes and that software's name (a production run writes
        // them into the image).
        bodies.push_back({m[0]});
        bodies.push_back({m[1]});
        bodies.push_back({'2', '.', '0', '1', 0});
        bodies.emplace_back(st->firmware.begin(), st->firmware.end());
        bodies.back().push_back(0);
        bodies.push_back({3});   // hardware version
        // The first byte numbers the parts from 0x61 on, which leaves seven bytes for the body. A
        // seven-character name such as rxyo_05 therefore goes out without its closing zero.
        for (size_t i = 0; i < bodies.size(); ++i) {
            std::vector<uint8_t> v;
            v.reserve(1 + bodies[i].size());
            v.push_back(static_cast<uint8_t>(0x60 | (i + 1)));
            v.insert(v.end(), bodies[i].begin(), bodies[i].end());
            Reply(node, 35, v);
        }
        return;
    }
    case 38:
        if (st->problems == 0) {
            Reply(node, 39, {0, 0});
        } else {
            // The problem report: bit 15 in byte 2 bit 0, bits 14..7 in byte 3, 6..3 in
            // byte 4 bits 7..4, 2..0 in byte 4 bits 2..0.
            const uint16_t p = st->problems;
            // The cast drops bit 15 from the third shift. Problems 0x8095 are sent as 6, 0, 1, 1,
            // 0x25.
            Reply(node, 39, {6, 0, static_cast<uint8_t>(p >> 15 & 1), static_cast<uint8_t>(p >> 7),
                             static_cast<uint8_t>((p >> 3 & 0x0F) << 4 | (p & 7))});
        }
        return;
    case 21:
        if (!d.empty()) {
            ++st->installs;
            Reply(node, 22, {d[0]});
        }
        return;
    case 23:
        ++st->installs;
        Reply(node, 24, {1});
        return;
    default:
        return;
    }
}

// Returns nothing for a command other than CANAPP, so the caller can tell it from a failed one.
// Arguments left out stay empty and fail the number checks.
std::optional<std::string> CanToolSensors::Control(const std::string &Line)
{
    std::istringstream in(Line);
    std::string cmd, a1, a2, a3, a4;
    in >> cmd >> a1 >> a2 >> a3 >> a4;
    if (cmd != "CANAPP")
        return std::nullopt;
    if (a1 == "OTHERTOOL") {
        // Another service tool's device query, as this tool hears it on the bus.
        BusFrame f;
        f.id = Id29(0, kToAllAnalyzers, 0);
        bus_.Send(f);
        return "OK";
    }
    long long n = 0, v = 0;
    State *st = ParseNumber(a1, 1, 0x7FFFF, n) ? Find(static_cast<uint32_t>(n)) : nullptr;
    CanDevices::Sensor *s = st ? devices_.FindSensor(static_cast<uint32_t>(n)) : nullptr;
    if (!st || !s)
        return "ERR no application-mode sensor " + a1;
    std::vector<uint8_t> &m = s->eeprom;
    if (a2 == "STATE")
        return "OK block=" + std::to_string(st->block) + " writes=" + std::to_string(st->writes) +
               " resets=" + std::to_string(st->resets) + " bulk=" + std::to_string(st->bulkReads) +
               " installs=" + std::to_string(st->installs);
    if (a2 == "IMAGE") {
        std::string hex;
        char b[3];
        for (uint8_t c : m) {
            std::snprintf(b, sizeof b, "%02X", c);
            hex += b;
        }
        return "OK " + hex;
    }
    // The checksum is left as it is, so it may no longer match until SUM is given. Bytes that
    // would run past the image are refused as a whole.
    if (a2 == "POKE") {
        std::vector<uint8_t> bytes;
        if (ParseNumber(a3, 0, static_cast<long long>(m.size()) - 1, v) && ParseHex(a4, bytes) &&
            static_cast<size_t>(v) + bytes.size() <= m.size()) {
            std::copy(bytes.begin(), bytes.end(), m.begin() + v);
            return "OK";
        }
    }
    if (a2 == "SUM") {
        StoreToolImageChecksum(m);
        return "OK";
    }
    if (a2 == "BADSUM") {
        // Flipping the high checksum byte is its own reverse: a second BADSUM restores it.
        m[m.size() - 1] ^= 0xFF;
        return "OK";
    }
    // The image and the name kept in the state change together, so reading bytes 6..13 and asking
    // for the identification agree.
    if (a2 == "OLDSW" && !a3.empty() && a3.size() <= 8) {
        Put(m, 6, 8, a3);
        st->firmware = a3;
        StoreToolImageChecksum(m);
        return "OK";
    }
    if (a2 == "NOBULK" && ParseNumber(a3, 0, 1, v)) {
        st->noBulk = v != 0;
        return "OK";
    }
    if (a2 == "STALL" && ParseNumber(a3, 1, 2048, v)) {
        st->stallAfter = static_cast<int>(v);
        return "OK";
    }
    // The first number is the countdown to the next doubled answer, and 0 turns doubling off; the
    // optional second one repeats it.
    if (a2 == "DUPLICATE" && ParseNumber(a3, 0, 100000, v)) {
        long long every = 0;
        if (!a4.empty() && !ParseNumber(a4, 1, 100000, every))
            return "ERR unknown CANAPP command or bad argument: " + Line;
        st->duplicateIn = static_cast<int>(v);
        st->duplicateEvery = static_cast<int>(every);
        return "OK";
    }
    if (a2 == "ECHO" && ParseNumber(a3, 0, 1000, v)) {
        using Kind = State::EchoKind;
        // A word that is neither VALUE nor FEWER first lands on More and is then checked, so an
        // unknown one is refused before the state changes.
        const Kind kind = a4.empty() || a4 == "VALUE" ? Kind::Value : a4 == "FEWER" ? Kind::Fewer : Kind::More;
        if (kind == Kind::More && a4 != "MORE")
            return "ERR unknown CANAPP command or bad argument: " + Line;
        st->garbledEchoes = static_cast<int>(v);
        st->echoKind = kind;
        return "OK";
    }
    if (a2 == "PROBLEMS" && ParseNumber(a3, 0, 0xFFFF, v)) {
        st->problems = static_cast<uint16_t>(v);
        return "OK";
    }
    if (a2 == "LATE" && ParseNumber(a3, 1, 60000, v)) {
        // Quiet until the next device query, which it answers this late.
        st->lateQueryMs = static_cast<int>(v);
        s->s.direct = false;
        return "OK";
    }
    if (a2 == "SILENT" && ParseNumber(a3, 0, 1, v)) {
        // Unplugged: it answers nothing, not even the device query.
        s->s.direct = v == 0;
        return "OK";
    }
    // Known commands whose arguments failed their check end here too, with nothing changed.
    return "ERR unknown CANAPP command or bad argument: " + Line;
}

} // namespace sim
