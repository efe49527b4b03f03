/*
 * Plays an analyzer's side of the link: a request frame goes in, its type letter and version
 * select a branch, and the answers come back as Reply values for the caller to send. Open has to
 * run first, since it sets up the memory image, the state file and the sensors that later requests
 * work on. Commands that change flash alter the image in RAM and then mirror the same range to the
 * file. Installation mode is a small state machine: HandleInstallation starts or stops it,
 * StreamTick produces its datagrams when polled, and door and count changes yield event datagrams
 * while it runs.
 */
#include "SimAnalyzer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Error codes the analyzer puts in its 'E' replies.
constexpr uint8_t kUnknownType = 4;
constexpr uint8_t kUnknownVersion = 5;
constexpr uint8_t kBadLength = 6;
constexpr uint8_t kBadFA = 17;
constexpr uint8_t kBadAddress = 20;
constexpr uint8_t kWriteError = 21;
constexpr uint8_t kBadRunLevel = 22;
constexpr uint8_t kBadCount = 23;
constexpr uint8_t kNoRecord = 32;

// Reads a little-endian number, so the bytes 34 12 give 0x1234. It starts at the highest byte and
// shifts down to the lowest. There is no bounds check; callers verify the payload length first.
uint32_t Le(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// The counterpart of Le: appends the low bytes of v, lowest first, and drops whatever lies above
// them. Put(s, 0x1234, 2) appends 34 12.
void Put(std::string &s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Makes a fixed-width text field: longer text is cut, shorter text is padded with NULs. Text that
// fills the width has no terminator, so a caller that needs one adds it.
std::string Field(const std::string &text, size_t size)
{
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    return f;
}

// Uses the steady clock so that setting the system time can't stall or end a stream. Only
// differences between two values mean anything.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Sector {
    uint32_t start, end;   // end inclusive
};
// The sectors differ in size and leave a gap from 0x0E000 to 0x0FFFF. An address in the gap
// belongs to no sector and can't be erased with 'N', though Read and programming still reach it.
const Sector kSectors[] = {
    {0x00000, 0x03FFF}, {0x04000, 0x05FFF}, {0x06000, 0x07FFF}, {0x08000, 0x0DFFF}, {0x10000, 0x1FFFF},
    {0x20000, 0x2FFFF}, {0x30000, 0x3FFFF}, {0x40000, 0x4FFFF}, {0x50000, 0x5FFFF}, {0x60000, 0x6FFFF},
    {0x70000, 0x7FFFF},
};

} // namespace

// 0xABC and 0x123 become BC 23 A1: the third byte holds the first value's high nibble above the
// second's. Bits above the twelfth are dropped.
std::string PackTwelveBitPair(uint16_t first, uint16_t second)
{
    std::string r;
    r += static_cast<char>(first & 0xFF);
    r += static_cast<char>(second & 0xFF);
    r += static_cast<char>(((first >> 8) & 0x0F) << 4 | ((second >> 8) & 0x0F));
    return r;
}

// When no sector matches, start and end are left untouched, so they may be used only after a true
// result.
bool Analyzer::SectorOf(uint32_t address, uint32_t &start, uint32_t &end)
{
    for (const auto &s : kSectors)
        if (address >= s.start && address <= s.end) {
            start = s.start;
            end = s.end;
            return true;
        }
    return false;
}

Analyzer::~Analyzer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The setting is copied first because the link, the sensors and the file name are all taken from
// s_. On false, error holds the message, except that a sensor's AttachFile is handed the same
// string to fill.
bool Analyzer::Open(const AnalyzerSetting &setting, const std::string &stateDir, std::string &error)
{
    s_ = setting;
    SetLink(s_.link, s_.linkBaud);
    sensors_.clear();
    for (const auto &ss : s_.sensors)
        sensors_.emplace_back(ss);
    // Starts as erased flash, so an image shorter than the memory leaves 0xFF behind its end and a
    // missing state file leaves the whole part erased.
    mem_.assign(kMemorySize, 0xFF);
    file_ = stateDir + "/analyzer" + std::to_string(s_.address) + ".bin";
    std::string source = file_;
    struct stat st {};
    // What was written into the analyzer stays there: an image the state folder holds is its
    // memory, the scenario's only the first one.
    imageFromState_ = ::stat(file_.c_str(), &st) == 0 && st.st_size > 0;
    // An empty state file counts as none, so the scenario's image is still used in that case.
    if (!imageFromState_ && !s_.imageFile.empty())
        source = s_.imageFile;
    std::ifstream in(source, std::ios::binary);
    if (in) {
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The smaller of the two sizes bounds the copy; the surplus of an oversized image is
        // ignored.
        std::copy_n(bytes.begin(), std::min(bytes.size(), mem_.size()), mem_.begin());
    } else if (source != file_) {
        error = "cannot read image " + source;
        return false;
    }
    // There is no O_TRUNC, so opening leaves an existing state file's content in place. The image
    // was read before this point in any case.
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = "cannot write " + file_ + ": " + std::strerror(errno);
        return false;
    }
    // Writes the whole image once, so the file has its full size from the start and later calls
    // need to write only the range that changed.
    Persist(0, kMemorySize);
    for (auto &sensor : sensors_)
        if (!sensor.AttachFile(stateDir + "/analyzer" + std::to_string(s_.address) + "-sensor-" +
                                   DevNoText(sensor.Setting().devNo) + ".bin",
                               error))
            return false;
    // The CAN tools' commands and the boot loader of each sensor, its flash beside its EEPROM.
    can29_.clear();
    // Built in the order of sensors_, because HandleEmbeddedCan pairs the two lists by index.
    for (auto &sensor : sensors_)
        can29_.emplace_back(sensor.Node(), sensor.MemoryForCommands(),
                            stateDir + "/analyzer" + std::to_string(s_.address) + "-sensor-" +
                                DevNoText(sensor.Setting().devNo) + "-flash.bin",
                            sensor.Setting().product, sensor.Setting().firmware);
    return true;
}

// Does nothing until Open has the file open. The range isn't checked here; callers must have kept
// it inside the image.
void Analyzer::Persist(uint32_t start, uint32_t count)
{
    if (fd_ < 0)
        return;
    // The state file mirrors the image byte for byte, so a test can read it.
    ssize_t n = ::pwrite(fd_, mem_.data() + start, count, start);
    (void)n;
}

bool Analyzer::Read(uint32_t address, uint32_t count, std::string &out) const
{
    out.clear();
    // Comparing count with the room left avoids the overflow that address + count could have. At
    // 0x7FFFF one byte is left, so a count of 2 is refused.
    if (address > kMemorySize || count > kMemorySize - address)
        return false;
    out.assign(reinterpret_cast<const char *>(mem_.data()) + address, count);
    return true;
}

// The end is inclusive, hence the + 1 below. A reversed range or one reaching past the image is
// ignored without a message. The range isn't widened to sector bounds, so the caller supplies
// those.
void Analyzer::EraseFlash(uint32_t start, uint32_t end)
{
    if (start > end || end >= kMemorySize)
        return;
    std::fill(mem_.begin() + start, mem_.begin() + end + 1, 0xFF);
    Persist(start, end - start + 1);
}

// Each byte is ANDed into the old one, as flash can only turn 1 into 0. Writing 0x3C over 0xF0
// leaves 0x30 and makes the result false. The loop carries on after such a mismatch, and the whole
// range is then written to the file.
bool Analyzer::ProgramFlash(uint32_t address, const std::string &data)
{
    if (address > kMemorySize || data.size() > kMemorySize - address)
        return false;
    bool ok = true;
    for (size_t i = 0; i < data.size(); ++i) {
        const auto want = static_cast<uint8_t>(data[i]);
        mem_[address + i] &= want;
        ok = ok && mem_[address + i] == want;
    }
    Persist(address, static_cast<uint32_t>(data.size()));
    return ok;
}

// Success and failure share this one reply form, type 'E' version 1.0: the letter of the request,
// the code (0 for success), then optional data.
Analyzer::Reply Analyzer::Ack(char letter, uint8_t code, const std::string &data) const
{
    std::string p;
    p += letter;
    p += static_cast<char>(code);
    p += data;
    return {'E', 0x10, p};
}

std::optional<Analyzer::Reply> Analyzer::Handle(const Frame &rq)
{
    std::optional<Reply> update;
    // The update side sees the request before the switch does. When it returns true with update
    // still empty, the analyzer stays silent, which differs from an error reply.
    if (HandleUpdate(rq, update))
        return update;
    const std::string &p = rq.payload;
    const char t = rq.type;
    const uint8_t v = rq.version;
    switch (t) {
    case 'I':
        if (v == 0x10 || v == 0x11) {
            if (!p.empty())
                return Error('I', kBadLength);
            // The version decides only the width of the name field: 16 bytes in 1.0, 32 in 1.1.
            std::string r = Field(s_.name, v == 0x10 ? 16 : 32);
            Put(r, s_.year, 1);
            Put(r, s_.serial, 2);
            Put(r, s_.number, 4);
            size_t n = std::min<size_t>(s_.pairs.size(), 16);
            Put(r, static_cast<uint32_t>(n), 1);
            for (size_t i = 0; i < n; ++i) {
                Put(r, s_.pairs[i].first, 1);
                Put(r, s_.pairs[i].second, 1);
            }
            return Reply{'I', v, r};
        }
        if (v == 0x20) {
            // The short identification that fits into a J1708 tunnel: class,
            // protocol text, sensor and FA counts, door number and letter per FA.
            if (!p.empty())
                return Error('I', kBadLength);
            std::string r = Field(s_.className, 3) + Field(s_.j1708Protocol, 2);
            Put(r, std::min<size_t>(sensors_.size(), 127), 1);
            std::string fas;
            for (const auto &d : s_.doors) {
                if (fas.size() == 6)
                    break;   // three FAs fill the 15 bytes a tunnel carries
                // 'A' stands when no pair names this FA; when several do, the last one wins.
                char letter = 'A';
                for (const auto &pair : s_.pairs)
                    if (pair.first == d.fa)
                        letter = static_cast<char>(pair.second);
                fas += static_cast<char>(DoorNumber(d));
                fas += letter;
            }
            Put(r, static_cast<uint32_t>(fas.size() / 2), 1);
            return Reply{'I', v, r + fas};
        }
        if (v == 0x17) {
            std::string r;
            // Eleven flag bytes are sent whatever the count says; those past the count or past the
            // configured flags are zero. Seven configured flags give the count 7, the seven flags
            // and four zeros.
            size_t n = s_.flags17.size() > 7 ? 11 : 7;
            Put(r, static_cast<uint32_t>(n), 1);
            for (size_t i = 0; i < 11; ++i)
                Put(r, i < s_.flags17.size() && i < n ? s_.flags17[i] : 0, 1);
            return Reply{'I', v, r};
        }
        if (v == 0x18) {
            if (p.size() != 1)
                return Error('I', kBadLength);
            uint8_t index = static_cast<uint8_t>(p[0]);
            std::optional<ProductInfo> bus;
            if (s_.productsFromBus)
                bus = BusSensorProduct(*this, index);
            // The index is one-based. When the bus supplies no record, the configured products are
            // the fallback, and only an index outside them is an error.
            if (!bus && (index < 1 || index > s_.products.size()))
                return Error('I', kNoRecord);
            const ProductInfo &pi = bus ? *bus : s_.products[index - 1];
            std::string r;
            Put(r, index, 1);
            // The extra NUL after each field ends the text even when it fills its whole width.
            r += Field(pi.name, 16) + '\0' + Field(pi.firmware1, 8) + '\0' + Field(pi.firmware2, 8) + '\0';
            r.append(reinterpret_cast<const char *>(pi.deviceNumber.data()), 8);
            return Reply{'I', v, r};
        }
        return Error('I', kUnknownVersion);
    case 'S': {
        if (v != 0x20)
            return Error('S', kUnknownVersion);
        std::string r;
        for (uint16_t w : s_.statusWords)
            Put(r, w, 2);
        size_t n = std::min<size_t>(s_.statusValues.size(), 16);
        Put(r, static_cast<uint32_t>(n), 1);
        for (size_t i = 0; i < n; ++i)
            Put(r, s_.statusValues[i], 2);
        return Reply{'S', v, r};
    }
    case 'F':
        if (v != 0x10)
            return Error('F', kUnknownVersion);
        // Four bytes set the flags and an empty payload only asks; both are answered with the
        // value now in force.
        if (p.size() == 4)
            s_.featureFlags = Le(p, 0, 4);
        else if (!p.empty())
            return Error('F', kBadLength);
        {
            std::string r;
            Put(r, s_.featureFlags, 4);
            return Reply{'F', v, r};
        }
    case 'U':
        if (v != 0x10)
            return Error('U', kUnknownVersion);
        if (p.size() == 1) {
            uint8_t level = static_cast<uint8_t>(p[0]);
            if (level > 7)
                return Error('U', kBadRunLevel);
            s_.runLevel = level;
            if (level == 0) {   // a restart: the port listens on its start-up link again
                SetLink(s_.link, s_.linkBaud);
                if (s_.restartRunLevel != 0) {
                    // The answer reports level 0 although the analyzer is already at its restart
                    // level. With restartRunLevel 3 the reply carries 0 and the next query returns
                    // 3.
                    Reply r = Ack('U', 0, std::string(1, '\0'));
                    s_.runLevel = s_.restartRunLevel;
                    return r;
                }
            }
        } else if (!p.empty()) {
            return Error('U', kBadLength);
        }
        return Ack('U', 0, std::string(1, static_cast<char>(s_.runLevel)));
    case 'B':
        if (v != 0x10 && v != 0x11)
            return Error('B', kUnknownVersion);
        if (p.size() < 8)
            return Error('B', kBadLength);
        lineSettings_ = p;
        ApplyLineSettings(rq);
        return Ack('B', 0, p);
    case 'M': {
        // The version sets the address width, four bytes in 1.0 and three in 1.1; 0 marks a
        // version that isn't known.
        int ab = v == 0x10 ? 4 : v == 0x11 ? 3 : 0;
        if (!ab)
            return Error('M', kUnknownVersion);
        if (p.size() != static_cast<size_t>(ab + 1))
            return Error('M', kBadLength);
        uint32_t address = Le(p, 0, ab);
        uint32_t count = static_cast<uint8_t>(p[ab]);
        // The two versions have different limits for one read. A count of 0 is refused as well.
        if (count < 1 || count > (v == 0x10 ? 185u : 98u))
            return Error('M', kBadCount);
        std::string data;
        if (!Read(address, count, data))
            return Error('M', kBadAddress);
        std::string r;
        Put(r, address, ab);
        Put(r, count, 1);
        return Reply{'M', v, r + data};
    }
    case 'P': {
        if (v != 0x10)
            return Error('P', kUnknownVersion);
        // The size test comes first so that p[4], the byte count, exists when it is read. The data
        // must then match that count exactly.
        if (p.size() < 5 || p.size() != 5u + static_cast<uint8_t>(p[4]))
            return Error('P', kBadLength);
        uint32_t address = Le(p, 0, 4);
        uint32_t count = static_cast<uint8_t>(p[4]);
        if (count < 1 || count > 185)
            return Error('P', kBadCount);
        if (address > kMemorySize || count > kMemorySize - address)
            return Error('P', kBadAddress);
        bool ok = true;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t want = static_cast<uint8_t>(p[5 + i]);
            mem_[address + i] &= want;   // programming clears bits only
            ok = ok && mem_[address + i] == want;
        }
        // Written even after a mismatch, because the bits that could be cleared have been cleared
        // in the image and the file must agree with it.
        Persist(address, count);
        return Ack('P', ok ? 0 : kWriteError);
    }
    case 'N': {
        if (v != 0x10)
            return Error('N', kUnknownVersion);
        if (p.size() != 4)
            return Error('N', kBadLength);
        uint32_t start, end;
        // Any address inside a sector erases all of it: 0x04567 clears 0x04000 to 0x05FFF, which
        // is 0x2000 bytes.
        if (!SectorOf(Le(p, 0, 4), start, end))
            return Error('N', kBadAddress);
        std::fill(mem_.begin() + start, mem_.begin() + end + 1, 0xFF);
        Persist(start, end - start + 1);
        return Ack('N', 0);
    }
    case 'R':
        if (v != 0x10)
            return Error('R', kUnknownVersion);
        if (p.size() != 5 || p[0] != 'S')
            return Error('R', kBadLength);
        startedAt_ = Le(p, 1, 4);
        return Ack('R', 0);
    case 'Z':
        if (v != 0x10)
            return Error('Z', kUnknownVersion);
        if (p.empty())
            return Error('Z', kBadLength);
        // A single zero byte clears the stored table; any other payload replaces it as a whole.
        elementTable_ = p == std::string(1, '\0') ? std::string() : p;
        return Ack('Z', 0);
    case 'D': {
        if (v != 0x10 && v != 0x20)
            return Error('D', kUnknownVersion);
        if (p.size() != 1)
            return Error('D', kBadLength);
        uint8_t fa = static_cast<uint8_t>(p[0]);
        std::string r;
        for (const auto &d : s_.doors) {
            // FA 255 asks for every door. Each match adds three bytes, or four in version 2.0.
            if (fa != 255 && d.fa != fa)
                continue;
            Put(r, d.fa, 1);
            Put(r, d.open1, 1);
            Put(r, d.open2, 1);
            if (v == 0x20)
                Put(r, d.extra, 1);
        }
        if (r.empty())
            return Error('D', kBadFA);
        return Reply{'D', v, r};
    }
    case 'C': {
        // The ranged versions begin with the first and last FA, both inclusive, and their
        // remaining data starts at offset 2. The others keep 0 to 255, which lets every door pass.
        bool ranged = v == 0x21 || v == 0x31 || v == 0x51;
        uint8_t first = 0, last = 255;
        size_t at = 0;
        if (v != 0x20 && v != 0x21 && v != 0x30 && v != 0x31 && v != 0x50 && v != 0x51)
            return Error('C', kUnknownVersion);
        if (ranged) {
            // Must come before p.size() - at is computed below, which would wrap around for a
            // shorter payload.
            if (p.size() < 2)
                return Error('C', kBadLength);
            first = static_cast<uint8_t>(p[0]);
            last = static_cast<uint8_t>(p[1]);
            at = 2;
        }
        std::string r;
        uint8_t replyVersion = v;
        if (v == 0x50 || v == 0x51) {
            // The PC hands over counts to be taken; the analyzer answers with its list.
            if ((p.size() - at) % 6 != 0 || (p.size() - at) / 6 > 16)
                return Error('C', kBadLength);
            replyVersion = ranged ? 0x31 : 0x30;
            if (ranged)
                r += p.substr(0, 2);
            // Each entry has six bytes: FA, status and four more that are copied through. The
            // reply echoes the entries it received in a 3.x version and leaves the stored door
            // counts alone.
            for (size_t i = at; i < p.size(); i += 6) {
                uint8_t fa = static_cast<uint8_t>(p[i]);
                Put(r, fa, 1);
                Put(r, static_cast<uint8_t>(p[i + 1]), 1);
                r += p.substr(i + 2, 4);
            }
            return Reply{'C', replyVersion, r};
        }
        // Exactly one byte must follow the optional range; its value doesn't affect the answer.
        if (p.size() != at + 1)
            return Error('C', kBadLength);
        if (ranged)
            r += p.substr(0, 2);
        for (const auto &d : s_.doors) {
            // Unlike 'D', a range that matches no door gives a normal reply without entries, not
            // an error.
            if (d.fa < first || d.fa > last)
                continue;
            Put(r, d.fa, 1);
            Put(r, d.countStatus, 1);
            Put(r, d.boarding, 2);
            Put(r, d.alighting, 2);
        }
        return Reply{'C', replyVersion, r};
    }
    case 'Y':
        return HandleInstallation(rq);
    case 'A':
        // HandleAll diverts versions 5.0 and 5.1 before they get here, so those arrive only
        // through a direct call of Handle.
        return Error('A', v == 0x50 ? kBadLength : kUnknownVersion);
    default:
        return Error(t, kUnknownType);
    }
}

std::vector<Analyzer::Reply> Analyzer::HandleAll(const Frame &rq)
{
    // This path skips Handle and with it HandleUpdate, so the update side isn't offered
    // embedded-CAN requests here.
    if (rq.type == 'A' && (rq.version == 0x50 || rq.version == 0x51))
        return HandleEmbeddedCan(rq);
    std::vector<Reply> out;
    if (auto r = Handle(rq))
        out.push_back(*r);
    return out;
}

std::vector<Analyzer::Reply> Analyzer::HandleEmbeddedCan(const Frame &rq)
{
    // Identifier u32, length, data; then optionally the collection time (one byte),
    // and after it optionally mask u32, identifier u32 and count of the replies wanted.
    const std::string &p = rq.payload;
    if (p.size() < 5)
        return {Error('A', kBadLength)};
    const uint8_t len = static_cast<uint8_t>(p[4]);
    if (len > 8 || p.size() < 5u + len)
        return {Error('A', kBadLength)};
    const size_t rest = p.size() - 5u - len;
    // The tail is either absent, the collection time alone (1), or the time with mask, identifier
    // and count (1 + 4 + 4 + 1 = 10).
    if (rest != 0 && rest != 1 && rest != 10)
        return {Error('A', kBadLength)};
    EmbeddedCanRequest q;
    q.frame = CanFrame{Le(p, 0, 4) & 0x1FFFFFFF, p.substr(5, len)};
    q.standard = rq.version == 0x51;
    // A collection time of 0 means the same as none: the frame is delivered but no answers come
    // back. With the time alone, the mask stays 0 and lets every identifier through, up to the
    // default count of 100.
    q.collect = rest >= 1 && p[5 + len] != 0;
    q.collectMs = rest >= 1 ? static_cast<uint8_t>(p[5 + len]) : 0;
    if (rest == 10) {
        q.mask = Le(p, 6 + len, 4);
        q.want = Le(p, 10 + len, 4);
        q.count = static_cast<uint8_t>(p[14 + len]);
    }
    q.from = rq.src;
    // A route takes over completely; the built-in sensors below are then not asked.
    if (canRoute_)
        return canRoute_(q);
    const CanFrame &frame = q.frame;
    std::vector<Reply> out;
    // Passes a sensor's answer on only if the PC collects, the count isn't reached and the
    // identifier equals the wanted one in the bits set in the mask. Filtering happens here, after
    // the sensor has acted, so a command takes effect even when its answer is dropped.
    auto relay = [&](uint32_t id, const std::string &data, uint8_t version) {
        if (!q.collect || out.size() >= q.count || (id & q.mask) != (q.want & q.mask))
            return;
        std::string r;
        Put(r, id, 4);
        Put(r, static_cast<uint32_t>(data.size()), 1);
        r += data;
        out.push_back(Reply{'A', version, r});
    };
    // 5.1 carries a boot-loader frame: its type where a 29-bit type stands, then the node.
    const bool standard = q.standard;
    // For 5.1 the node moves to bits 4 to 10 and the type to bits 0 to 3. Type 3 and node 5 arrive
    // as 0x00C00005 and become 0x53; the relay call below reverses this for the answers.
    const Can29Frame relayed{standard ? ((frame.id & 0x7F) << 4 | ((frame.id >> 22) & 0x0F)) : frame.id, standard,
                             std::vector<uint8_t>(frame.data.begin(), frame.data.end())};
    for (size_t i = 0; i < sensors_.size(); ++i) {
        if (!standard)
            if (auto answer = sensors_[i].Handle(frame)) {
                // An answer from the sensor itself ends its turn, so its command handler in can29_
                // doesn't answer the same frame a second time.
                relay(answer->id, answer->data, 0x50);
                continue;
            }
        if (i >= can29_.size())
            continue;
        // A sensor also hears its device number (SimSensor.h); its other commands then
        // answer under that number as well.
        Can29Frame asked = relayed;
        uint32_t alias = 0;
        const uint32_t devNo = sensors_[i].Setting().devNo;
        // Applies when bits 19 to 21 hold 1 and the low 19 bits are the device number. For device
        // number 0x10123 and node 7, 0x90123 is handed on as 0x80007, and the low bits of the
        // answers are changed back to 0x10123. No alias is needed when the node already equals the
        // device number.
        if (!standard && ((frame.id >> 19) & 7) == 1 && (frame.id & 0x7FFFF) == devNo && can29_[i].Node() != devNo) {
            asked.id = (frame.id & ~0x7FFFFu) | can29_[i].Node();
            alias = devNo;
        }
        for (const Can29Frame &a : can29_[i].Handle(asked)) {
            const std::string data(a.data.begin(), a.data.end());
            if (a.standard)
                relay((a.id & 0x0F) << 22 | ((a.id >> 4) & 0x7F), data, 0x51);
            else
                relay(alias != 0 ? (a.id & ~0x7FFFFu) | alias : a.id, data, 0x50);
        }
    }
    return out;
}

std::optional<Analyzer::Reply> Analyzer::HandleInstallation(const Frame &rq)
{
    const std::string &p = rq.payload;
    if (rq.version != 0x10 && rq.version != 0x11)
        return Error('Y', kUnknownVersion);
    if (p.size() != (rq.version == 0x10 ? 2u : 3u))
        return Error('Y', kBadLength);
    const char sub = p[0];
    const uint8_t key = static_cast<uint8_t>(p[1]);
    // A stop ignores the key and succeeds even when no stream is running.
    if (sub == 'E') {
        streaming_ = false;
        return Ack('Y', 0);
    }
    if (sub != 'D' && sub != 'S')
        return Error('Y', kBadLength);
    // Key 255 is accepted without a lookup; any other key must be the FA of a configured door.
    if (key != 255 && !FindDoor(key))
        return Error('Y', kBadFA);
    const int64_t now = NowMs();
    // A repeated start only keeps the stream alive; a new one starts it afresh.
    if (!streaming_ || key != streamKey_ || sub != streamSub_) {
        sequence_ = 0;
        streamSent_ = 0;
        // The first datagram follows one interval after the start, not at once.
        nextDueMs_ = now + s_.streamIntervalMs;
    }
    streaming_ = true;
    streamKey_ = key;
    streamSub_ = sub;
    // Set on repeated starts too, so a repeat from another station moves the running stream to
    // that station without resetting its sequence.
    streamTo_ = rq.src;
    lastStartMs_ = now;
    return Ack('Y', 0);
}

// Meant to be polled: a call returns at most one datagram, and nothing when none is due.
std::optional<Analyzer::Reply> Analyzer::StreamTick()
{
    if (!streaming_)
        return std::nullopt;
    const int64_t now = NowMs();
    // At the default 3000 ms the stream still runs at exactly 3000 and ends at 3001.
    if (now - lastStartMs_ > s_.streamKeepAliveMs) {
        streaming_ = false;
        return std::nullopt;
    }
    if (now < nextDueMs_)
        return std::nullopt;
    // Keeps the beat after a small delay but doesn't catch up after a long one. With a 40 ms
    // interval and a datagram due at 100, a call at 110 sets the next to 140, while a call at 300
    // sets it to 300.
    nextDueMs_ = std::max(nextDueMs_ + s_.streamIntervalMs, now);
    // A fresh stream sends 1 first, and 255 is followed by 0. Three skipped cycles turn 5 into 9;
    // the skip is used up by this one datagram.
    sequence_ = static_cast<uint8_t>(sequence_ + 1 + skip_);
    skip_ = 0;
    // Two 12-bit values in three bytes: low bytes first, then the high nibbles.
    const int n = (s_.streamValues + 1) / 2 * 2;
    std::string r;
    Put(r, streamKey_, 1);
    Put(r, sequence_, 1);
    // Fixed values come first, then the value source, then the ramp, which also fills in where the
    // source has nothing. Each result is limited to 12 bits.
    const auto value = [this](int i) {
        if (!fixedValues_.empty())
            return static_cast<uint16_t>(i < static_cast<int>(fixedValues_.size()) ? fixedValues_[static_cast<size_t>(i)] & 0xFFF : 0);
        // Uses the sequence number already advanced above: element 3 of datagram 2 gets 2 * 16 + 3
        // = 35.
        const auto ramp = static_cast<uint16_t>((sequence_ * 16 + i) & 0xFFF);
        if (!valueSource_)
            return ramp;
        return static_cast<uint16_t>(valueSource_(i).value_or(ramp) & 0xFFF);
    };
    // n is rounded up to an even number, so i + 1 is always a valid element; seven configured
    // values are sent as eight.
    for (int i = 0; i < n; i += 2)
        r += PackTwelveBitPair(value(i), value(i + 1));
    ++streamSent_;
    return Reply{'Y', 0x10, r};
}

// The first door with the FA wins. The pointer refers into s_.doors and becomes stale when Open
// replaces the setting.
DoorSetting *Analyzer::FindDoor(uint8_t fa)
{
    for (auto &d : s_.doors)
        if (d.fa == fa)
            return &d;
    return nullptr;
}

// The change is stored even when no stream is running. An empty result therefore means either an
// unknown FA or that there is nobody to notify.
std::optional<Analyzer::Reply> Analyzer::SetDoor(uint8_t fa, uint8_t open1, uint8_t open2, int extra)
{
    DoorSetting *d = FindDoor(fa);
    if (!d)
        return std::nullopt;
    d->open1 = open1;
    d->open2 = open2;
    if (extra >= 0)
        d->extra = static_cast<uint8_t>(extra);
    if (!streaming_)
        return std::nullopt;
    std::string r;
    Put(r, fa, 1);
    Put(r, open1, 1);
    Put(r, open2, 1);
    // A negative extra leaves the stored one alone and selects the 1.0 layout without it;
    // otherwise the 2.0 layout carries it.
    if (extra < 0)
        return Reply{'D', 0x10, r};
    Put(r, d->extra, 1);
    return Reply{'D', 0x20, r};
}

// Works like SetDoor: it stores first and reports only while streaming. The event has the same
// six-byte entry as an answer to a 'C' request.
std::optional<Analyzer::Reply> Analyzer::SetCount(uint8_t fa, uint8_t status, uint16_t boarding, uint16_t alighting)
{
    DoorSetting *d = FindDoor(fa);
    if (!d)
        return std::nullopt;
    d->countStatus = status;
    d->boarding = boarding;
    d->alighting = alighting;
    if (!streaming_)
        return std::nullopt;
    std::string r;
    Put(r, fa, 1);
    Put(r, status, 1);
    Put(r, boarding, 2);
    Put(r, alighting, 2);
    return Reply{'C', 0x30, r};
}

} // namespace sim
