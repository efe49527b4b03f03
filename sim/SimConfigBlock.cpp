// A sample configuration of a demonstration bus, laid out by the analyzer's own rules
// (kept apart from the programs' record code so that it checks them).
#include "SimConfigBlock.h"

#include <cstring>
#include <sstream>
#include <vector>

namespace sim {

namespace {

uint32_t Crc(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

struct Block {
    std::vector<uint8_t> b;
    explicit Block(size_t n, uint8_t fill = 0) : b(n, fill) {}
    void U8(size_t at, uint8_t v) { b.at(at) = v; }
    void U16(size_t at, uint16_t v)
    {
        U8(at, static_cast<uint8_t>(v));
        U8(at + 1, static_cast<uint8_t>(v >> 8));
    }
    void U32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            U8(at + static_cast<size_t>(i), static_cast<uint8_t>(v >> (8 * i)));
    }
    void Text(size_t at, size_t size, const std::string &t)
    {
        for (size_t i = 0; i < size; ++i)
            U8(at + i, i < t.size() ? static_cast<uint8_t>(t[i]) : 0);
    }
    std::string Bytes() const { return std::string(b.begin(), b.end()); }
};

bool ParseVersion(const std::string &t, uint8_t &major, uint8_t &minor)
{
    unsigned a = 0, b = 0;
    char dot = 0, extra = 0;
    std::istringstream in(t);
    if (!(in >> a >> dot >> b) || dot != '.' || a > 255 || b > 255 || (in >> extra))
        return false;
    major = static_cast<uint8_t>(a);
    minor = static_cast<uint8_t>(b);
    return true;
}

void Put(Analyzer &a, uint32_t start, const std::string &bytes)
{
    a.EraseFlash(start, start + static_cast<uint32_t>(bytes.size()) - 1);
    a.ProgramFlash(start, bytes);
}

std::string FirmwareName(const std::string &name)
{
    Block n(64);
    n.Text(0, 60, name);
    n.U32(60, Crc(n.b.data(), 60));
    return n.Bytes();
}

} // namespace

std::optional<std::string> ConfigBlockCommand(Link &link, const std::string &line)
{
    std::istringstream in(line);
    std::string cmd, kernelText, paramText, areaText;
    unsigned address = 0, faCount = 2, typeNo = 0, startup = 0;
    // The sensors of each area: one each, or as the area list gives them ("2,1").
    std::vector<unsigned> perArea;
    // A system interface of the RS-232 service port, as the analyzers in service have.
    std::string systemInterface = "ASC0-RS232";
    in >> cmd;
    if (cmd != "CONFIGBLOCK")
        return std::nullopt;
    const char *usage =
        "ERR CONFIGBLOCK <address> <kernel 1.0|1.1|1.2> <parameter version> [fa count 1..16 | sensors per area "
        "n,n,... [sensor type no 0..255 [system interface [start-up protocol 0..3]]]]";
    if (!(in >> address >> kernelText >> paramText))
        return usage;
    if (!(in >> std::ws).eof()) {
        if (!(in >> areaText))
            return usage;
        if (areaText.find(',') == std::string::npos) {
            std::istringstream count(areaText);
            if (!(count >> faCount) || !(count >> std::ws).eof())
                return usage;
        } else {
            std::istringstream list(areaText);
            std::string item;
            while (std::getline(list, item, ',')) {
                std::istringstream n(item);
                unsigned k = 0;
                if (!(n >> k) || !(n >> std::ws).eof() || k < 1 || k > 16)
                    return usage;
                perArea.push_back(k);
            }
            faCount = static_cast<unsigned>(perArea.size());
        }
    }
    if (!(in >> std::ws).eof() && (!(in >> typeNo) || typeNo > 255))
        return usage;
    if (!(in >> std::ws).eof() && (!(in >> systemInterface) || systemInterface.size() > 16))
        return usage;
    if (!(in >> std::ws).eof() && (!(in >> startup) || startup > 3 || !(in >> std::ws).eof()))
        return usage;
    uint8_t kMajor = 0, kMinor = 0, pMajor = 0, pMinor = 0;
    if (!ParseVersion(kernelText, kMajor, kMinor) || !ParseVersion(paramText, pMajor, pMinor) || kMajor != 1 ||
        kMinor > 2 || faCount < 1 || faCount > 16)
        return usage;
    if (perArea.empty())
        perArea.assign(faCount, 1);
    unsigned sensorCount = 0;
    for (unsigned k : perArea)
        sensorCount += k;
    if (sensorCount > 16)
        return usage;
    Analyzer *a = address >= 1 && address <= 255 ? link.FindAnalyzer(static_cast<uint8_t>(address)) : nullptr;
    if (!a)
        return "ERR no analyzer at " + std::to_string(address);

    // Kernel data, sector 0; its CRC at 0x3FFC kept right.
    const bool k12 = kMinor == 2;
    Block k(k12 ? 148 : 136);
    k.U8(0, kMajor);
    k.U8(1, kMinor);
    if (kMinor != 1) {
        const size_t d = k12 ? 16 : 0;   // version 1.2: a 32-byte product text moves the rest
        k.Text(2, k12 ? 32 : 16, "KELO-Q60C");
        k.U8(18 + d, 7);
        k.U16(20 + d, 1234);
        k.Text(22 + d, 16, "C167CR-LM");
        k.U32(56 + d, 20000000);
        k.U32(60 + d, 5000000);
        k.U8(64 + d, 0x01);
        k.U8(65 + d, 0xAB);
        k.Text(66 + d, 14, "AM29F400BB");
        k.U16(80 + d, 256);
        k.Text(82 + d, 16, "RTC-8583");
        k.U16(98 + d, 32);
        k.Text(100 + d, 16, k12 ? "CAN" : "SSC");
        k.Text(116 + d, 16, systemInterface);
        if (!k12)
            k.U32(132, 115200);
    }
    std::string sector0;
    a->Read(0, 0x4000, sector0);
    std::memcpy(sector0.data() + 0x3F00, k.b.data(), k.b.size());
    // The platform's signature in the sector's trailer (platform 5.93) and its description:
    // the programs take the platform version from here, and without it they cannot tell
    // which flash sectors must hold a valid checksum.
    Block trailer(50);
    trailer.Text(0, 16, "KELO-Q60");
    trailer.U8(16, 5);
    trailer.U8(17, 93);
    trailer.Text(18, 12, "Dec 17 2026");
    trailer.Text(30, 10, "12:00:00");
    trailer.Text(40, 6, "Q60");
    std::memcpy(sector0.data() + 0x3FCE, trailer.b.data(), trailer.b.size());
    Block description(60);
    description.Text(0, 60, "Q60 demo platform");
    std::memcpy(sector0.data() + 0x3EC4, description.b.data(), description.b.size());
    const uint32_t crc0 = Crc(reinterpret_cast<const uint8_t *>(sector0.data()), 0x3FFC);
    for (int i = 0; i < 4; ++i)
        sector0[0x3FFC + static_cast<size_t>(i)] = static_cast<char>(crc0 >> (8 * i));
    Put(*a, 0x3EC4, sector0.substr(0x3EC4));

    // The parameter block 0x4000-0x5FFF, erased first.
    Block p(0x2000, 0xFF);
    const uint16_t pv = static_cast<uint16_t>(pMajor << 8 | pMinor);
    const bool p13 = pv >= 0x0103;
    const size_t recordSize = pv >= 0x0107 ? 70 : p13 ? 66 : 62;
    const size_t counts = p13 ? 60 : 56;
    for (size_t i = 0; i < recordSize; ++i)
        p.U8(i, 0);
    p.U8(0, pMajor);
    p.U8(1, pMinor);
    p.Text(2, 16, "Demo bus");
    p.U32(18, 38400);
    p.U8(22, 8);
    p.U8(23, 'N');
    p.U8(24, 1);
    p.U8(26, static_cast<uint8_t>(startup));   // start-up protocol: 0 the universal one, 3 J1708
    p.U16(30, 5);
    if (p13)
        p.U32(32, 115200);
    // PWM outputs: one period, pulse widths and offsets that differ per output.
    const size_t pwm = p13 ? 36 : 32;
    for (unsigned i = 0; i < 4; ++i) {
        p.U16(pwm + 6 * i, 1000);
        p.U16(pwm + 6 * i + 2, static_cast<uint16_t>(100 * (i + 1)));
        p.U16(pwm + 6 * i + 4, static_cast<uint16_t>(50 * i));
    }
    p.U8(counts, static_cast<uint8_t>(faCount));
    p.U8(counts + 1, static_cast<uint8_t>(sensorCount));
    p.U16(counts + 2, static_cast<uint16_t>(8 * sensorCount));
    p.U8(counts + 4, 1);
    if (recordSize == 70)
        p.U16(66, 500);
    // Configuration_KELO_ROM at 0x40C0: the device address, a tag, the status interval.
    p.U16(0xC0, static_cast<uint16_t>(address));
    p.Text(0xC2, 6, "DEMO");
    p.U16(0xC8, 60);
    // Function areas at 0x4100 (24 bytes each) and sensors at 0x4300 (14 bytes each): the
    // sensors numbered from 1 through the areas, each at the address of its number.
    unsigned sensor = 0;
    for (unsigned n = 0; n < 16; ++n) {
        const size_t fa = 0x100 + 24 * n;
        for (size_t i = 0; i < 24; ++i)
            p.U8(fa + i, 0);
        for (size_t i = 0; i < 14; ++i)
            p.U8(0x300 + 14 * n + i, 0);
    }
    for (unsigned n = 0; n < faCount; ++n) {
        const size_t fa = 0x100 + 24 * n;
        p.U16(fa, static_cast<uint16_t>(n + 1));
        p.U8(fa + 2, 'I');
        p.U8(fa + 3, 20);
        p.U8(fa + 6, static_cast<uint8_t>(n + 1));   // input 1: channel, door switch
        p.U8(fa + 7, 0x01);
        p.U8(fa + 8, 50);
        p.U8(fa + 9, 50);
        p.U8(fa + 14, static_cast<uint8_t>(0x10 | (n & 0x0F)));
        p.U16(fa + 16, 100);
        p.U16(fa + 18, 8000);
        p.U8(fa + 20, static_cast<uint8_t>(perArea[n]));
        p.U8(fa + 22, 1);   // counting
        for (unsigned k = 1; k <= perArea[n]; ++k, ++sensor) {
            const size_t s = 0x300 + 14 * sensor;
            p.U8(s, static_cast<uint8_t>(typeNo));
            p.U32(s + 2, sensor + 1);
            p.U8(s + 8, static_cast<uint8_t>(n + 1));   // its area and its position there
            p.U8(s + 9, static_cast<uint8_t>(k));
        }
    }
    // Cycle table at 0x4500: eight elements per sensor, the sensors numbered from 1.
    for (unsigned e = 0; e < 8 * sensorCount; ++e) {
        const size_t at = 0x500 + 8 * e;
        for (size_t i = 0; i < 8; ++i)
            p.U8(at + i, 0);
        p.U8(at, static_cast<uint8_t>(e % 8));
        p.U8(at + 1, static_cast<uint8_t>(e / 8 + 1));
    }
    // Sensor type 1 (the first entry) at 0x5000, OBC data at 0x5800, logger off at 0x5820, registers at 0x5F00.
    p.Text(0x1000, 16, "RNGE7");
    for (size_t i = 0; i < 16; ++i)
        p.U8(0x1010 + i, 'D');
    p.U32(0x1800, 0x0203);
    p.U8(0x1820, 0);
    p.U8(0x1821, 0xFF);
    for (size_t i = 0; i < 16; ++i)
        p.U8(0x1F00 + i, static_cast<uint8_t>(i));
    if (pv >= 0x0107)
        p.Text(0x84, 60, "Q60 demo module");
    // The block signature's date and time texts, and the block's CRC in its last four bytes.
    // The analyzer writes its signature date with the English month name, as the
    // compiler's date: the programs parse it before they start installation mode.
    p.Text(0x1FCE + 18, 12, "Dec 17 2026");
    p.Text(0x1FCE + 30, 9, "12:00:00");
    p.U32(0x1FFC, Crc(p.b.data(), 0x1FFC));
    Put(*a, 0x4000, p.Bytes());

    Put(*a, 0x20000, FirmwareName("Q60C_FW0512_DEMO"));
    // The inherent name in the maker's form: its A part tells an analyzer with a real-time
    // clock ("O"), as the kernel data above do.
    Put(*a, 0x30000, FirmwareName("S1_AQ60CO_P5_I2_C512"));
    return "OK " + std::to_string(recordSize);
}

} // namespace sim
