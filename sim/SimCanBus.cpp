/*
 * Joins a simulated CAN bus through a local hub socket and plays the sensors and analyzers that
 * answer on it. ParseCanBusSections turns scenario sections into a CanBusSetting, from which
 * CanDevices builds its sensors. CanBus takes frames from the hub in OnReadable and passes them
 * through Deliver to CanDevices::OnFrame; answers go back through Put, which can swallow a frame
 * as a planned fault, and CanBus::Send. Cyclic sensor data comes from a timer that Tick serves
 * while sensors have cycles left. Control changes the same state from text commands without locks,
 * so bus, timer and commands belong on one thread.
 */
#include "SimCanBus.h"

#include "RuntimeFolder.h"
#include "SimAnalyzer.h"
#include "SimControl.h"
#include "SimLink.h"
#include "SimScenario.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace sim {

namespace {

// The hub's packets: type, identifier (bit 31: 29-bit frame, bit 30: error
// frame), bit rate or data length, 8 data bytes.
struct HubMessage {
    uint32_t type;
    uint32_t id;
    uint32_t arg;
    uint8_t data[8];
};
// The struct goes over the socket as raw memory and OnReadable compares the received size with it,
// so padding or a changed field would break the exchange with the hub.
static_assert(sizeof(HubMessage) == 20);
constexpr uint32_t kHello = 1, kAck = 2, kFrame = 3;
constexpr uint32_t kExtended = 0x80000000u;
constexpr uint32_t kErrorFrame = 0x40000000u;

// Function codes and classes of the sensor bus.
constexpr uint8_t kDeviceQuery = 0, kAnalyzerQuery = 1, kSensorQuery = 2, kCycleData = 10;
constexpr uint8_t kSwitchToPhysical = 15, kReset = 16, kShutUp = 17;
constexpr uint8_t kDeviceAnswer = 64, kAnalyzerAnswer = 65, kFAAnswer = 66, kReportedSensor = 67;
constexpr uint8_t kPoll = 74, kSensorData = 82, kEepromRead = 100, kEepromData = 101;
constexpr uint8_t kBlockEnable = 104, kBlockAnswer = 105, kVkxRequest = 112, kVkxAnswer = 113;
// Frames to all analyzers (class 6) change nothing here: the simulated analyzers only answer
// what is asked of one of them and never send on their own.
constexpr uint8_t kClassPc = 0, kClassSensor = 1, kClassAnalyzer = 2, kClassAllSensors = 5, kClassAll = 7;

// Reads a whole number with base 0, so "31" and "0x1F" both give 31 while a leading zero means
// octal: "010" gives 8. Empty text, trailing characters, overflow and values outside lo..hi are
// refused, and v then keeps its old value.
bool Number(const std::string &text, long long lo, long long hi, long long &v)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover value would
    // make a good number fail.
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end != '\0' || n < lo || n > hi)
        return false;
    v = n;
    return true;
}

// Cuts at sep and trims blanks and tabs from each part: "1, 2" gives "1" and "2". Empty text gives
// no parts and a separator at the very end adds none, but "1,,2" gives an empty middle part, which
// Number then refuses.
std::vector<std::string> SplitList(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) {
        const size_t a = cur.find_first_not_of(" \t"), b = cur.find_last_not_of(" \t");
        parts.push_back(a == std::string::npos ? std::string() : cur.substr(a, b - a + 1));
    }
    return parts;
}

} // namespace

// Bytes after the eighth are dropped without a report, because a frame holds no more; callers have
// to split longer data themselves, as AnswerVkx does.
BusFrame MakeBusFrame(uint8_t function, uint8_t cls, uint32_t node, const std::vector<uint8_t> &bytes)
{
    BusFrame f;
    f.id = CanId(function, cls, node);
    f.len = static_cast<uint8_t>(std::min<size_t>(bytes.size(), 8));
    std::copy_n(bytes.begin(), f.len, f.data);
    return f;
}

// A 29-bit identifier holds the function in bits 22 to 28, the class in bits 19 to 21 and the node
// in bits 0 to 18. For example 0x12A80000 is function 74 (kPoll), class 5 (kClassAllSensors), node
// 0.
uint8_t BusFunction(uint32_t id) { return static_cast<uint8_t>((id >> 22) & 0x7F); }
uint8_t BusClass(uint32_t id) { return static_cast<uint8_t>((id >> 19) & 7); }
uint32_t BusNode(uint32_t id) { return id & 0x7FFFF; }

// The environment variable wins when it is set and not empty; otherwise the socket lies in the
// user's runtime folder. On failure the result is empty and Error holds the reason; Join refuses
// an empty path.
std::string DefaultHubSocket(std::string &Error)
{
    Error.clear();
    if (const char *p = std::getenv("Q60_CAN_HUB"); p && *p)
        return p;
    const std::string run = UserRuntimeFolder(Error);
    if (run.empty()) {
        Error = "no private folder for the socket of the simulated CAN bus: " + Error;
        return std::string();
    }
    return run + "/q60canbus.sock";
}

// ------------------------------------------------------------------ the bus node

CanBus::CanBus(QObject *parent) : QObject(parent) {}

CanBus::~CanBus()
{
    // The notifier watches fd_, so it has to go before the descriptor is closed; otherwise it
    // would watch a closed number, or one that is already in use for something else.
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// Returns a connected descriptor that the caller must close, or -1. The socket type keeps packet
// boundaries, so one recv yields one HubMessage and no reassembly is needed.
int ConnectHub(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // No terminator is copied: addr starts zeroed, and Join has already checked that the path is
    // shorter than sun_path, so at least one zero byte remains behind it.
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    // Only a hub of our own user is joined.
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid())
        return fd;
    ::close(fd);
    return -1;
}

// Blocks until the started process exits, so the hub program has to leave its server running in
// the background and return. Neither a failed start nor the exit status is reported; Join learns
// the outcome only by trying to connect.
void StartHub(const std::string &program, const std::string &path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // argv needs writable strings, so the const arguments are copied first.
    std::string prog = program, p = path;
    char *argv[] = {prog.data(), p.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ) == 0) {
        int status = 0;
        // A signal can interrupt waitpid; without the repeat the finished child would remain as a
        // zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&fa);
}

} // namespace

// Connects, starts the hub program if nobody answers and it is executable, then exchanges hello
// and acknowledgement. It blocks the calling thread: each of the four attempts can wait 3 seconds
// for a started hub and 1 second for its answer. Without a hub program the attempts follow each
// other with no pause.
bool CanBus::Join(const std::string &Socket, uint32_t BitRate, const std::string &HubProgram, std::string &error)
{
    sockaddr_un probe{};
    // The path must leave room for the terminating zero in sun_path, hence >= and not >;
    // ConnectHub copies without a check of its own.
    if (Socket.empty() || Socket.size() >= sizeof(probe.sun_path)) {
        error = "CAN hub socket path unusable: " + Socket;
        return false;
    }
    for (int attempt = 0; attempt < 4 && fd_ < 0; ++attempt) {
        int fd = ConnectHub(Socket);
        if (fd < 0 && !HubProgram.empty() && ::access(HubProgram.c_str(), X_OK) == 0) {
            StartHub(HubProgram, Socket);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (fd < 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                fd = ConnectHub(Socket);
            }
        }
        if (fd < 0)
            continue;
        HubMessage hello{kHello, 0, BitRate, {}};
        HubMessage ack{};
        pollfd p{fd, POLLIN, 0};
        // The connection counts only after a complete acknowledgement. If the hub closes the
        // connection instead, recv returns 0, the size test fails, and the next attempt starts
        // with a new socket.
        if (::send(fd, &hello, sizeof(hello), MSG_NOSIGNAL) == sizeof(hello) && ::poll(&p, 1, 1000) > 0 &&
            ::recv(fd, &ack, sizeof(ack), 0) == sizeof(ack) && ack.type == kAck) {
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    if (fd_ < 0) {
        error = "cannot join the CAN bus at " + Socket;
        return false;
    }
    // The notifier is created only after the handshake, so OnReadable cannot take the
    // acknowledgement away from the recv above.
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

// Takes ownership of an already connected descriptor, closing any earlier one, and sends no hello.
// The descriptor must keep packet boundaries like the hub socket, since OnReadable accepts only
// whole HubMessage packets.
void CanBus::Attach(int fd)
{
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

void CanBus::OnReadable()
{
    // Drains everything that is waiting, so several frames are handled in one wake-up.
    // MSG_DONTWAIT is what ends the loop: without it the last recv would block the event loop.
    for (;;) {
        HubMessage m{};
        const ssize_t n = ::recv(fd_, &m, sizeof(m), MSG_DONTWAIT);
        if (n == 0) {
            // The hub went away: nothing more arrives.
            notifier_->setEnabled(false);
            return;
        }
        if (n < 0)
            return;
        // Short packets, other message types and lengths above 8 are skipped while the loop goes
        // on. The length limit lets handlers use f.len as an index bound for the 8 data bytes.
        if (n != sizeof(m) || m.type != kFrame || m.arg > 8)
            continue;
        BusFrame f;
        f.error = (m.id & kErrorFrame) != 0;
        f.id = m.id & 0x1FFFFFFF;
        f.len = static_cast<uint8_t>(m.arg);
        std::memcpy(f.data, m.data, 8);
        // Without bit 31 the identifier has only 11 bits. So 0x92A80000 arrives as the extended
        // identifier 0x12A80000, while 0x123 arrives as a standard frame and reaches the other
        // list of handlers.
        if ((m.id & kExtended) == 0) {
            f.id = m.id & 0x7FF;
            f.standard = true;
        }
        Deliver(f);
    }
}

void CanBus::Deliver(const BusFrame &f)
{
    // Error frames are counted here but reach no handler. Standard frames go only to
    // standardHandlers_, so CanDevices, which registers through AddHandler, does not have to tell
    // the two formats apart.
    ++framesReceived;
    if (f.error)
        return;
    // A handler may add handlers; the lists are walked by index.
    if (f.standard) {
        for (size_t i = 0; i < standardHandlers_.size(); ++i)
            standardHandlers_[i](f);
        return;
    }
    for (size_t i = 0; i < handlers_.size(); ++i)
        handlers_[i](f);
}

bool CanBus::SendNow(const BusFrame &f)
{
    // With capture set, frames are collected there and count as sent, whether or not a hub is
    // joined.
    if (capture) {
        capture->push_back(f);
        ++framesSent;
        return true;
    }
    if (fd_ < 0)
        return false;
    const uint32_t id = f.standard ? (f.id & 0x7FF) : ((f.id & 0x1FFFFFFF) | kExtended);
    HubMessage m{kFrame, id | (f.error ? kErrorFrame : 0u), f.len, {}};
    std::memcpy(m.data, f.data, 8);
    // The hub drains its clients at once; a full socket waits a moment.
    for (int i = 0; i < 1000; ++i) {
        // A full socket is retried up to 1000 times with 200 microseconds between tries, so a
        // stuck hub holds the caller for at least 0.2 seconds before false is returned. Other
        // errors end the attempt at once.
        if (::send(fd_, &m, sizeof(m), MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof(m)) {
            ++framesSent;
            return true;
        }
        if (errno != EAGAIN && errno != ENOBUFS)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void CanBus::Send(const BusFrame &f)
{
    // With injection on, an error frame goes out before every frame. It uses SendNow directly, so
    // it raises framesSent but does not reach sentHandlers_, and cannot trigger another injection.
    if (injectErrorFrames) {
        BusFrame e;
        e.error = true;
        e.len = 8;
        e.data[1] = 0x04;   // a controller problem, as SocketCAN reports one
        SendNow(e);
    }
    SendNow(f);
    if (f.error)
        return;
    for (size_t i = 0; i < sentHandlers_.size(); ++i)
        sentHandlers_[i](f);
}

// ------------------------------------------------------------------ scenario

bool ParseCanBusSections(const std::vector<ScenarioSection> &sections, CanBusSetting &out, std::string &error)
{
    // Starts from defaults, so nothing of an earlier scenario survives. Reading stops at the first
    // bad key; out then holds only what was read up to there, and must not be used when the result
    // is false.
    out = CanBusSetting{};
    for (const ScenarioSection &sec : sections) {
        CanAnalyzerSetting *a = nullptr;
        CanSensorSetting *s = nullptr;
        if (sec.name == "CanBus") {
        } else if (sec.name == "CanAnalyzer") {
            // The pointer into the vector stays valid because the vector grows only when the next
            // section begins, after the last key of this one has been read.
            out.analyzers.emplace_back();
            a = &out.analyzers.back();
        } else if (sec.name == "CanSensor") {
            out.sensors.emplace_back();
            s = &out.sensors.back();
            // Removes whatever slots the type starts with, so a sensor section without a Slots key
            // has none.
            s->areaSlots.clear();
        } else {
            continue;   // another reader's section
        }
        out.present = true;
        for (const auto &k : sec.keys) {
            auto bad = [&](const std::string &why) {
                error = "line " + std::to_string(k.line) + ": " + why;
                return false;
            };
            long long n = 0;
            const std::string &v = k.value;
            if (sec.name == "CanBus") {
                if (k.key == "BitRate") {
                    if (!Number(v, 10, 1000, n))
                        return bad("bit rate in kbit/s, 10..1000");
                    // The scenario gives kbit/s while the hub is told bit/s: 125 becomes 125000.
                    out.bitRate = static_cast<uint32_t>(n * 1000);
                } else if (k.key == "Hub") {
                    out.hub = v;
                } else {
                    return bad("unknown key " + k.key);
                }
            } else if (a) {
                if (k.key == "Analyzer") {
                    if (!Number(v, 1, 239, n))
                        return bad("analyzer address 1..239");
                    a->vkxAddress = static_cast<uint8_t>(n);
                } else if (k.key == "Node") {
                    if (!Number(v, 1, 0x7FFFF, n))
                        return bad("node 1..0x7FFFF");
                    a->node = static_cast<uint32_t>(n);
                } else if (k.key == "SubKind") {
                    if (!Number(v, 0, 255, n))
                        return bad("sub-kind 0..255");
                    a->subKind = static_cast<uint8_t>(n);
                } else if (k.key == "FA") {
                    // "1, 3, 0, 2, 500" gives number 1, function bits 3, door type 0, sensor count
                    // 2 and cycle time 500. All five values must be present, and only the last may
                    // exceed one byte.
                    const auto parts = SplitList(v, ',');
                    long long f[5];
                    const long long hi[5] = {255, 255, 255, 255, 65535};
                    if (parts.size() != 5)
                        return bad("FA=number,functionbits,doortype,sensorcount,cycletime");
                    for (int i = 0; i < 5; ++i)
                        if (!Number(parts[static_cast<size_t>(i)], 0, hi[i], f[i]))
                            return bad("bad FA value " + parts[static_cast<size_t>(i)]);
                    a->fas.push_back({static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f[1]),
                                      static_cast<uint8_t>(f[2]), static_cast<uint8_t>(f[3]),
                                      static_cast<uint16_t>(f[4])});
                } else {
                    return bad("unknown key " + k.key);
                }
            } else if (s) {
                if (k.key == "Node") {
                    if (!Number(v, 1, 0x7FFFF, n))
                        return bad("node 1..0x7FFFF");
                    s->node = static_cast<uint32_t>(n);
                } else if (k.key == "SubKind" || k.key == "Address" || k.key == "Flags" || k.key == "Config" ||
                           k.key == "Temperature") {
                    if (!Number(v, 0, 255, n))
                        return bad(k.key + " 0..255");
                    // Picks the field by key, with temperature as the last case. A key added to
                    // the condition above needs its own case here too, or its value would land in
                    // the temperature.
                    uint8_t &field = k.key == "SubKind" ? s->subKind
                                     : k.key == "Address" ? s->address
                                     : k.key == "Flags" ? s->flags
                                     : k.key == "Config" ? s->config
                                                         : s->temperature;
                    field = static_cast<uint8_t>(n);
                } else if (k.key == "Direct" || k.key == "Reported" || k.key == "Master") {
                    if (!Number(v, 0, 1, n))
                        return bad(k.key + " 0 or 1");
                    (k.key == "Direct" ? s->direct : k.key == "Reported" ? s->reported : s->master) = n != 0;
                } else if (k.key == "BusId") {
                    if (!Number(v, 0, 0xFFFFFF, n))
                        return bad("bus identifier 0..0xFFFFFF");
                    s->busId = static_cast<uint32_t>(n);
                } else if (k.key == "CycleTime") {
                    if (!Number(v, 0, 65535, n))
                        return bad("cycle time 0..65535");
                    s->cycleTime = static_cast<uint16_t>(n);
                } else if (k.key == "Slots") {
                    // A Slots key replaces earlier slots instead of adding to them. "1:2, 1:3"
                    // gives two pairs; an empty value leaves the list empty.
                    s->areaSlots.clear();
                    for (const auto &p : SplitList(v, ',')) {
                        const auto ab = SplitList(p, ':');
                        long long fa, pos;
                        if (ab.size() != 2 || !Number(ab[0], 0, 255, fa) || !Number(ab[1], 0, 255, pos))
                            return bad("Slots=fa:position,... (at most 3)");
                        s->areaSlots.emplace_back(static_cast<uint8_t>(fa), static_cast<uint8_t>(pos));
                    }
                    // Three pairs are all that fit: packet 1 of SendSensorPackets spends two bytes
                    // on its number and the address and six on the slots.
                    if (s->areaSlots.size() > 3)
                        return bad("at most 3 areaSlots");
                } else if (k.key == "Elements") {
                    s->elements.clear();
                    for (const auto &p : SplitList(v, ',')) {
                        if (!Number(p, 0, 255, n))
                            return bad("element addresses 0..255");
                        s->elements.push_back(static_cast<uint8_t>(n));
                    }
                    // Eleven is what SendSensorPackets can carry, six addresses in packet 3 and
                    // five in packet 4.
                    if (s->elements.empty() || s->elements.size() > 11)
                        return bad("1..11 element addresses");
                } else if (k.key == "Resting" || k.key == "Covered") {
                    if (!Number(v, 0, 0xFFF, n))
                        return bad(k.key + " 0..0xFFF");
                    // A resting value of 0 still counts as set: SendCycle tests whether a value is
                    // present, not whether it differs from zero.
                    if (k.key == "Resting")
                        s->resting = static_cast<uint16_t>(n);
                    else
                        s->covered = static_cast<uint16_t>(n);
                } else if (k.key == "Type") {
                    s->type = v;
                } else if (k.key == "Firmware") {
                    s->firmware = v;
                } else if (k.key == "IdText") {
                    s->idText = v;
                } else if (k.key == "Image") {
                    // Any image name also stops the sensor from answering block enables and EEPROM
                    // reads, since OnFrame asks for an empty image in both cases.
                    if (v != "ATMEL" && v != "RXYO" && v != "M950")
                        return bad("Image=ATMEL, RXYO or M950");
                    s->image = v;
                } else if (k.key == "Logical") {
                    if (!Number(v, 0, 31, n))
                        return bad("Logical 0..31");
                    s->logical = static_cast<uint8_t>(n);
                } else {
                    return bad("unknown key " + k.key);
                }
            }
        }
    }
    return true;
}

// Builds the 256 bytes that EEPROM reads return. The fill i * 7 + 3, cut to a byte, gives each
// address a different value (address 0 holds 3, address 1 holds 10, address 37 holds 6), so a read
// at a wrong address shows, except where the texts lie.
std::vector<uint8_t> SensorEepromImage(const CanSensorSetting &s)
{
    std::vector<uint8_t> m(256);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<uint8_t>(i * 7 + 3);
    // Longer texts are cut and shorter ones padded with blanks, so each field keeps its size. The
    // three fields fill bytes 6 to 13, 14 to 29 and 32 to 39; bytes 30 and 31 keep the fill
    // pattern.
    auto put = [&](size_t at, size_t size, const std::string &text) {
        for (size_t i = 0; i < size; ++i)
            m[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    };
    put(6, 8, s.firmware);
    put(14, 16, s.type);
    put(32, 8, s.idText);
    return m;
}

// Accepts two digits, an underscore and five digits, else returns 0 for "no number". "24_01234"
// gives 24 & 15 = 8, and 8 << 14 | 1234 = 132306. Only four bits of the year and 14 of the number
// survive, so different texts can give the same result, which fits into the 19-bit node.
uint32_t SensorDeviceNumber(const std::string &idText)
{
    if (idText.size() != 8 || idText[2] != '_')
        return 0;
    uint32_t year = 0, number = 0;
    for (size_t i = 0; i < idText.size(); ++i) {
        if (i == 2)
            continue;
        if (idText[i] < '0' || idText[i] > '9')
            return 0;
        uint32_t &part = i < 2 ? year : number;
        part = part * 10 + static_cast<uint32_t>(idText[i] - '0');
    }
    return (year & 0x0F) << 14 | (number & 0x3FFF);
}

// Makes a value whose decimal digits tell its origin: element index 1, counter 5 and node 42 give
// 2000 + 200 + 5 = 2205. With at most 11 elements the largest is 11999, well within 16 bits.
uint16_t SensorElementValue(int i, uint8_t c, uint32_t node)
{
    return static_cast<uint16_t>((i + 1) * 1000 + (node % 10) * 100 + (c & 0x7F) % 100);
}

// ------------------------------------------------------------------ devices

CanDevices::CanDevices(CanBus &bus, const CanBusSetting &setting, Link &link, QObject *parent)
    : QObject(parent), bus_(bus), setting_(setting), link_(link)
{
    // Each sensor gets its own copy of the setting, so CANTEMP changes the running sensor and not
    // setting_.
    for (const auto &s : setting_.sensors) {
        Sensor sensor;
        sensor.s = s;
        sensor.eeprom = SensorEepromImage(s);
        sensors_.push_back(std::move(sensor));
    }
    // The handler captures this, so the devices must exist for as long as the bus can deliver
    // frames.
    bus_.AddHandler([this](const BusFrame &f) { OnFrame(f); });
    cycleTimer_.setInterval(8);
    connect(&cycleTimer_, &QTimer::timeout, this, [this] { Tick(); });
}

// The configured node takes precedence over the device number in the identification text. Two
// passes are needed for that: in a single one, an earlier sensor's device number could hide a
// later sensor's node. Among equal nodes the first sensor wins, and nullptr means none matched.
CanDevices::Sensor *CanDevices::FindSensor(uint32_t node)
{
    for (auto &s : sensors_)
        if (s.s.node == node)
            return &s;
    // Node 0 is excluded because SensorDeviceNumber returns 0 for texts without a usable number,
    // and all those sensors would match.
    for (auto &s : sensors_)
        if (node != 0 && SensorDeviceNumber(s.s.idText) == node)
            return &s;
    return nullptr;
}

// While physical addressing is on, a sensor names itself by its device number; one without such a
// number keeps its configured node.
uint32_t CanDevices::AnswerNode(const Sensor &s) const
{
    const uint32_t number = SensorDeviceNumber(s.s.idText);
    return physical && number != 0 ? number : s.s.node;
}

// Each entry in drops_ swallows one frame and is then gone. An entry names a function and the low
// four bits of the first data byte, with 0 for any packet: function 113 with packet 2 loses the
// next VKX answer frame whose first byte ends in 2, such as 0x32. Dropped frames are not counted
// as sent.
void CanDevices::Put(const BusFrame &f)
{
    const uint8_t fn = BusFunction(f.id);
    const uint8_t packet = f.data[0] & 0x0F;
    for (auto it = drops_.begin(); it != drops_.end(); ++it)
        if (it->first == fn && (it->second == 0 || it->second == packet)) {
            drops_.erase(it);
            return;
        }
    bus_.Send(f);
}

// Chooses the answer by function code and ignores frames whose class does not fit. The flag quiet
// stops only cyclic data and polls; device, analyzer, sensor and EEPROM queries are still
// answered. Ending the quiet state, like a reset, also returns to the configured nodes.
void CanDevices::OnFrame(const BusFrame &f)
{
    const uint8_t fn = BusFunction(f.id), cls = BusClass(f.id);
    const uint32_t node = BusNode(f.id);
    switch (fn) {
    case kDeviceQuery:
        if (cls == kClassAll)
            AnswerDeviceQuery();
        return;
    case kShutUp:
        if (f.len >= 1 && (cls == kClassAll || cls == kClassAllSensors)) {
            quiet = f.data[0] != 0;
            if (!quiet)
                physical = false;
        }
        return;
    case kSwitchToPhysical:
        // Data byte 0 switches physical addressing on, 1 off.
        if (f.len >= 1 && cls == kClassAllSensors)
            physical = f.data[0] == 0;
        return;
    case kReset:
        if (cls == kClassAll || cls == kClassAllSensors) {
            quiet = false;
            physical = false;
        }
        return;
    case kAnalyzerQuery:
        for (const auto &a : setting_.analyzers)
            if (cls == kClassAnalyzer && node == a.node)
                AnswerAnalyzerQuery(a);
        return;
    case kVkxRequest:
        for (const auto &a : setting_.analyzers)
            if (cls == kClassAnalyzer && node == a.node)
                AnswerVkx(a, f);
        return;
    case kSensorQuery:
        if (cls != kClassSensor)
            return;
        // Here only the configured node counts, while block enable and EEPROM reads go through
        // FindSensor and accept the device number as well.
        for (const auto &s : sensors_)
            if (s.s.direct && s.s.node == node)
                SendSensorPackets(s, kSensorData);
        return;
    case kBlockEnable:
        if (cls != kClassSensor || f.len < 1)
            return;
        // Data byte 0 enables reading and is answered with 0; any other value disables it and is
        // answered with 128. The answer carries the node that was asked, so a sensor addressed by
        // its device number answers under that number.
        if (Sensor *s = FindSensor(node); s && s->s.direct && s->s.image.empty()) {
            s->blockEnabled = f.data[0] == 0;
            Put(MakeBusFrame(kBlockAnswer, kClassPc, node, {static_cast<uint8_t>(f.data[0] == 0 ? 0 : 128)}));
        }
        return;
    case kEepromRead:
        if (cls != kClassSensor || f.len != 8)
            return;
        // Reads get an answer only after a block enable. Each of the eight request bytes is an
        // address of its own, and a byte cannot exceed 255, so it always lies inside the 256-byte
        // image.
        if (Sensor *s = FindSensor(node); s && s->s.direct && s->blockEnabled && s->s.image.empty()) {
            std::vector<uint8_t> d(8);
            for (int k = 0; k < 8; ++k)
                d[static_cast<size_t>(k)] = s->eeprom[f.data[k]];
            // Address 248 starts the last block of eight, and so marks the end of a front-to-back
            // read, where the extra answers follow. The loop counts extraEeprom down to 0, so they
            // come once.
            Put(MakeBusFrame(kEepromData, kClassPc, node, d));
            // The fault of a sensor that sends on after its image ends.
            if (f.data[0] == 248)
                for (; s->extraEeprom > 0; --s->extraEeprom)
                    Put(MakeBusFrame(kEepromData, kClassPc, node, d));
            // The fault of a sensor that answers a block enable nobody sent, inside its image.
            if (s->strayEeprom > 0 && f.data[0] == 8 * (s->strayEeprom - 1)) {
                // strayEeprom numbers the blocks from 1, which leaves 0 free for "off": 3 means
                // the block at address 16. The stray answer follows that block's data and comes
                // once.
                Put(MakeBusFrame(kBlockAnswer, kClassPc, node, {0}));
                s->strayEeprom = 0;
            }
        }
        return;
    case kPoll:
        if (cls != kClassAllSensors || quiet)
            return;
        // A poll raises the remaining cycles to 8 but does not add to them: 3 becomes 8, while 100
        // left by CANCYCLES stays. Sensors therefore fall silent soon after the polls stop.
        for (auto &s : sensors_)
            if (s.s.direct)
                s.cyclesLeft = std::max(s.cyclesLeft, 8);
        cycleTimer_.start();
        return;
    default:
        return;
    }
}

void CanDevices::AnswerDeviceQuery()
{
    // Every device answers at once, as on a real bus: the answers meet before
    // any follow-up query.
    for (const auto &a : setting_.analyzers)
        Put(MakeBusFrame(kDeviceAnswer, kClassPc, a.node, {2, a.subKind}));
    for (const auto &s : sensors_)
        if (s.s.direct)
            Put(MakeBusFrame(kDeviceAnswer, kClassPc, AnswerNode(s), {1, s.s.subKind}));
    // Each queued node is announced as one more sensor, in answer to a single query only; the list
    // is emptied afterwards.
    for (uint32_t node : duplicates_)
        Put(MakeBusFrame(kDeviceAnswer, kClassPc, node, {1, 1}));
    duplicates_.clear();
}

// Describes a sensor in four numbered packets. The layout is the same for a sensor answering for
// itself (kSensorData) and one reported by an analyzer (kReportedSensor); only the function code
// differs.
void CanDevices::SendSensorPackets(const Sensor &sensor, uint8_t function)
{
    const CanSensorSetting &s = sensor.s;
    // The address takes seven bits and the top bit marks a master: address 5 of a master is sent
    // as 0x85.
    std::vector<uint8_t> p1{1, static_cast<uint8_t>((s.address & 0x7F) | (s.master ? 0x80 : 0))};
    for (size_t k = 0; k < 3; ++k) {
        if (k < s.areaSlots.size()) {
            p1.push_back(s.areaSlots[k].first);
            p1.push_back(s.areaSlots[k].second);
        } else {
            // Unused slots are filled with 0xFF so that the packet keeps its eight bytes.
            p1.push_back(0xFF);
            p1.push_back(0xFF);
        }
    }
    // Values of several bytes go high byte first: a cycle time of 500 is sent as 0x01, 0xF4.
    std::vector<uint8_t> p2{2,
                            s.flags,
                            static_cast<uint8_t>(s.busId >> 16),
                            static_cast<uint8_t>(s.busId >> 8),
                            static_cast<uint8_t>(s.busId),
                            s.config,
                            static_cast<uint8_t>(s.cycleTime >> 8),
                            static_cast<uint8_t>(s.cycleTime)};
    std::vector<uint8_t> p3{3, static_cast<uint8_t>(s.elements.size())};
    std::vector<uint8_t> p4{4};
    // With eight elements, packet 3 holds its number, the count 8 and the first six addresses, and
    // packet 4 the other two followed by zeros. The count tells the receiver where the real
    // addresses end.
    for (size_t i = 0; i < 11; ++i) {
        const uint8_t e = i < s.elements.size() ? s.elements[i] : 0;
        (i < 6 ? p3 : p4).push_back(e);
    }
    p4.resize(8, 0);
    for (const auto *p : {&p1, &p2, &p3, &p4})
        Put(MakeBusFrame(function, kClassPc, s.node, *p));
}

void CanDevices::AnswerAnalyzerQuery(const CanAnalyzerSetting &a)
{
    // The counts go out first so that the receiver knows what follows: one frame for each FA, then
    // four for each reported sensor. Two FAs and three reported sensors make 1 + 2 + 12 = 15
    // frames.
    std::vector<const Sensor *> reported;
    for (const auto &s : sensors_)
        if (s.s.reported)
            reported.push_back(&s);
    Put(MakeBusFrame(kAnalyzerAnswer, kClassPc, a.node,
                     {static_cast<uint8_t>(a.fas.size()), static_cast<uint8_t>(reported.size())}));
    for (const auto &fa : a.fas)
        Put(MakeBusFrame(kFAAnswer, kClassPc, a.node,
                         {fa.number, fa.functionBits, fa.doorType, fa.sensorCount,
                          static_cast<uint8_t>(fa.cycleTime >> 8), static_cast<uint8_t>(fa.cycleTime)}));
    for (const Sensor *s : reported)
        SendSensorPackets(*s, kReportedSensor);
}

// Unpacks a request from one frame, lets the simulated analyzer handle it and cuts the reply into
// numbered frames. The length byte counts type and version too, so a full frame of 8 bytes has
// length 6 and 4 payload bytes. Malformed requests and unknown analyzers get no answer.
void CanDevices::AnswerVkx(const CanAnalyzerSetting &a, const BusFrame &f)
{
    // One request frame: 0x11, L, type, version, payload (L - 2 bytes).
    if (f.len < 4 || f.data[0] != 0x11 || f.data[1] < 2 || f.data[1] + 2 > f.len)
        return;
    Analyzer *an = link_.FindAnalyzer(a.vkxAddress);
    if (!an)
        return;
    Frame rq;
    rq.dst = a.vkxAddress;
    rq.src = 254;
    rq.type = static_cast<char>(f.data[2]);
    rq.version = f.data[3];
    rq.payload.assign(reinterpret_cast<const char *>(f.data + 4), static_cast<size_t>(f.data[1] - 2));
    // A memory read has a three-byte address, low byte first, and a length: payload 00 10 02 40 in
    // hex reads 64 bytes from 0x021000.
    const bool memoryRead = rq.type == 'M' && rq.payload.size() == 4;
    const uint32_t start = memoryRead ? static_cast<uint8_t>(rq.payload[0]) | static_cast<uint8_t>(rq.payload[1]) << 8 |
                                            static_cast<uint32_t>(static_cast<uint8_t>(rq.payload[2])) << 16
                                      : 0;
    if (memoryRead) {
        const auto it = std::find(unansweredReads_.begin(), unansweredReads_.end(), start);
        if (it != unansweredReads_.end()) {
            // The entry is used up by this one read, so a repeated request for the same address is
            // answered.
            unansweredReads_.erase(it);
            return;
        }
    }
    const auto reply = an->Handle(rq);
    if (!reply)
        return;
    if (memoryRead)
        memoryReads_.emplace_back(start, static_cast<uint8_t>(rq.payload[3]));
    // The stream starts with its own length, which counts type, version and payload but not the
    // length byte itself.
    std::string stream(1, static_cast<char>(reply->payload.size() + 2));
    stream += reply->type;
    stream += static_cast<char>(reply->version);
    stream += reply->payload;
    // Rounds up to frames of seven stream bytes: a payload of 64 makes a stream of 67 and (67 + 6)
    // / 7 = 10 frames, the last with 4 bytes. The limit of 15 frames allows 105 stream bytes, that
    // is a payload of 102.
    const size_t frames = (stream.size() + 6) / 7;
    if (frames > 15)
        return;   // the frame index has four bits: longer answers do not travel over CAN
    // Counted under the request's type, not the reply's, for CANVKX. Frames that Put drops
    // afterwards are included.
    ++vkxCounts_[rq.type].first;
    vkxCounts_[rq.type].second += static_cast<int>(frames);
    for (size_t i = 0; i < frames; ++i) {
        // The high four bits hold the number of frames and the low four the index from 1: the
        // third of ten frames starts with 0xA3.
        std::vector<uint8_t> d{static_cast<uint8_t>(frames << 4 | (i + 1))};
        for (size_t k = 7 * i; k < std::min(stream.size(), 7 * i + 7); ++k)
            d.push_back(static_cast<uint8_t>(stream[k]));
        Put(MakeBusFrame(kVkxAnswer, kClassPc, a.node, d));
    }
}

// Sends up to cyclesPerTick_ cycles for each sensor and stops the timer once no sensor has any
// left. In the quiet state cycles are used up without being sent, so no backlog bursts out later.
void CanDevices::Tick()
{
    bool more = false;
    for (auto &s : sensors_) {
        for (int k = 0; k < cyclesPerTick_ && s.cyclesLeft > 0; ++k) {
            if (!quiet)
                SendCycle(s);
            --s.cyclesLeft;
        }
        more = more || s.cyclesLeft > 0;
    }
    if (!more)
        cycleTimer_.stop();
}

// Sends one measuring cycle with three elements to a frame, after the packet number and a counter
// that wraps from 127 to 0. Eight elements make three frames with 3, 3 and 2 values.
void CanDevices::SendCycle(Sensor &s)
{
    const auto &el = s.s.elements;
    const size_t n = el.size();
    const uint8_t c = s.cycle++ & 0x7F;
    ++s.statusTick;
    for (size_t first = 0, p = 1; first < n; first += 3, ++p) {
        std::vector<uint8_t> d{static_cast<uint8_t>(p), c};
        // The wrong packet number planned by CANFAULT PACKET replaces that of the first frame, for
        // one cycle only.
        if (p == 1 && s.nextPacket) {
            d[0] = *s.nextPacket;
            s.nextPacket.reset();
        }
        for (size_t i = first; i < std::min(n, first + 3); ++i) {
            // A fixed resting value still wavers with the counter: 100 gives 100 to 107. A covered
            // sensor replaces either value with its constant one.
            uint16_t v = s.s.resting ? static_cast<uint16_t>(*s.s.resting + c % 8)
                                     : SensorElementValue(static_cast<int>(i), c, s.s.node);
            if (s.covered)
                v = s.s.covered;
            // Tested last, so the status element overrides resting and covered values and keeps
            // reporting door and temperature while the sensor is covered.
            if (el[i] == 0x80) {
                // The status element. RNGE7 sensors send their temperature in its
                // high byte and the door bits (0x20 open, 0x10 closed) in the low
                // one; the others send the temperature with bit 8 set every
                // fourth cycle and the door bits in the cycles between.
                const uint8_t door = s.doorOpen ? 0x20 : 0x10;
                // Matches the beginning of the type only. At temperature 25 with the door closed,
                // an RNGE7 sensor sends 0x1910; another sends 0x0119 when statusTick is 1, 5, 9
                // and so on, and 0x0010 in between.
                if (s.s.type.rfind("RNGE7", 0) == 0)
                    v = static_cast<uint16_t>(s.s.temperature << 8 | door);
                else
                    v = s.statusTick % 4 == 1 ? static_cast<uint16_t>(0x100 | s.s.temperature) : door;
            }
            d.push_back(static_cast<uint8_t>(v >> 8));
            d.push_back(static_cast<uint8_t>(v));
        }
        Put(MakeBusFrame(kCycleData, kClassPc, s.s.node, d));
    }
}

// Returns nothing for a line that does not start with CAN, which leaves it to the caller.
// Otherwise the answer starts with OK or ERR. Missing arguments stay empty, and Number refuses
// those.
std::optional<std::string> CanDevices::Control(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd, a1, a2, a3;
    in >> cmd >> a1 >> a2 >> a3;
    if (cmd.rfind("CAN", 0) != 0)
        return std::nullopt;
    long long n = 0, m = 0;
    // Accepts the configured node or the device number, as FindSensor does. Note that it writes n.
    auto sensor = [&](const std::string &text) -> Sensor * {
        return Number(text, 1, 0x7FFFF, n) ? FindSensor(static_cast<uint32_t>(n)) : nullptr;
    };
    if (cmd == "CANFRAMES")
        return "OK " + std::to_string(bus_.framesReceived) + " " + std::to_string(bus_.framesSent);
    if (cmd == "CANVKX" && a1.size() == 1) {
        const auto &c = vkxCounts_[a1[0]];
        return "OK " + std::to_string(c.first) + " " + std::to_string(c.second);
    }
    if (cmd == "CANMEMREADS") {
        // Reads that lie inside [start, start + length), start in hex.
        char *end = nullptr;
        // The start is hexadecimal with or without 0x, while the length is decimal unless it has
        // 0x. For start 1000 and length 0x100, a read of 16 bytes at 0x10F0 ends exactly at 0x1100
        // and counts; one of 32 bytes there does not.
        const unsigned long start = std::strtoul(a1.c_str(), &end, 16);
        if (!a1.empty() && *end == '\0' && Number(a2, 1, 0x100000, m)) {
            int reads = 0, bytes = 0;
            for (const auto &r : memoryReads_)
                if (r.first >= start && r.first + r.second <= start + m) {
                    ++reads;
                    bytes += r.second;
                }
            return "OK " + std::to_string(reads) + " " + std::to_string(bytes);
        }
    }
    if (cmd == "CANQUIET")
        return std::string(quiet ? "OK 1" : "OK 0");
    if (cmd == "CANEEPROM") {
        if (Sensor *s = sensor(a1)) {
            std::string bytes(s->eeprom.begin(), s->eeprom.end());
            return "OK " + HexBytes(bytes);
        }
    } else if (cmd == "CANTEMP") {
        if (Sensor *s = sensor(a1); s && Number(a2, 0, 255, m)) {
            s->s.temperature = static_cast<uint8_t>(m);
            return "OK";
        }
    } else if (cmd == "CANDOOR") {
        if (Sensor *s = sensor(a1); s && Number(a2, 0, 1, m)) {
            s->doorOpen = m != 0;
            return "OK";
        }
    } else if (cmd == "CANCOVER") {
        if (Sensor *s = sensor(a1); s && Number(a2, 0, 1, m)) {
            s->covered = m != 0;
            return "OK";
        }
    } else if (cmd == "CANCYCLES") {
        // Adds cycles to what is left, unlike a poll, for one configured node or all direct
        // sensors with "*". The optional third argument sets the cycles per tick for every sensor
        // and falls back to 1 when left out. "CANCYCLES * 1000 10" needs 100 ticks of 8 ms, about
        // 0.8 seconds.
        long long perTick = 1;
        if (Number(a2, 1, 100000, m) && (a3.empty() || Number(a3, 1, 1000, perTick))) {
            cyclesPerTick_ = static_cast<int>(perTick);
            bool any = false;
            for (auto &s : sensors_)
                if (s.s.direct && (a1 == "*" || (Number(a1, 1, 0x7FFFF, n) && s.s.node == n))) {
                    s.cyclesLeft += static_cast<int>(m);
                    any = true;
                }
            if (any) {
                cycleTimer_.start();
                return "OK";
            }
        }
    } else if (cmd == "CANSEND") {
        // CANSEND <identifier hex> <hex bytes without blanks>
        BusFrame f;
        char *end = nullptr;
        const unsigned long id = std::strtoul(a1.c_str(), &end, 16);
        // The identifier may have 29 bits, and two hex digits make a byte, so 16 digits fill the
        // frame. No data at all is allowed and sends an empty frame.
        if (!a1.empty() && *end == '\0' && id <= 0x1FFFFFFF && a2.size() % 2 == 0 && a2.size() <= 16) {
            f.id = static_cast<uint32_t>(id);
            f.len = static_cast<uint8_t>(a2.size() / 2);
            for (size_t i = 0; i < f.len; ++i)
                f.data[i] = static_cast<uint8_t>(std::strtoul(a2.substr(2 * i, 2).c_str(), nullptr, 16));
            // Goes straight to the bus and not through Put, so planned drops do not touch frames
            // sent by command.
            bus_.Send(f);
            return "OK";
        }
    } else if (cmd == "CANFAULT") {
        // Takes back every planned fault, used or not. Temperature, door and cover are not faults
        // and keep their state.
        if (a1 == "OFF") {
            drops_.clear();
            duplicates_.clear();
            unansweredReads_.clear();
            bus_.injectErrorFrames = false;
            for (auto &s : sensors_) {
                s.nextPacket.reset();
                s.extraEeprom = 0;
                s.strayEeprom = 0;
            }
            return "OK";
        }
        if (a1 == "DUPKEY" && Number(a2, 1, 0x7FFFF, n)) {
            duplicates_.push_back(static_cast<uint32_t>(n));
            return "OK";
        }
        // Function first, then packet number, where 0 means any packet. Repeating the command
        // queues another entry, so two equal ones lose two frames.
        if (a1 == "DROP" && Number(a2, 0, 127, n) && Number(a3, 0, 15, m)) {
            drops_.emplace_back(static_cast<uint8_t>(n), static_cast<uint8_t>(m));
            return "OK";
        }
        if (a1 == "PACKET") {
            long long p = 0;
            if (Sensor *s = sensor(a2); s && Number(a3, 0, 255, p)) {
                s->nextPacket = static_cast<uint8_t>(p);
                return "OK";
            }
        }
        if (a1 == "EXTRAEEPROM") {
            if (Sensor *s = sensor(a2); s && Number(a3, 1, 100, m)) {
                s->extraEeprom = static_cast<int>(m);
                return "OK";
            }
        }
        if (a1 == "NOREAD") {
            char *end = nullptr;
            const unsigned long start = std::strtoul(a2.c_str(), &end, 16);
            // Memory read requests carry three address bytes, so a larger start could never match
            // one.
            if (!a2.empty() && *end == '\0' && start <= 0xFFFFFF) {
                unansweredReads_.push_back(static_cast<uint32_t>(start));
                return "OK";
            }
        }
        if (a1 == "STRAYEEPROM") {
            // The image has 256 / 8 = 32 blocks, hence the upper limit.
            if (Sensor *s = sensor(a2); s && Number(a3, 1, 32, m)) {
                s->strayEeprom = static_cast<int>(m);
                return "OK";
            }
        }
        if (a1 == "ERRORFRAMES" && Number(a2, 0, 1, m)) {
            bus_.injectErrorFrames = m != 0;
            return "OK";
        }
    }
    // Also reached by a known command whose argument was refused or whose sensor does not exist,
    // because the branches above return only on success.
    return "ERR unknown CAN command or bad argument: " + line;
}

} // namespace sim
