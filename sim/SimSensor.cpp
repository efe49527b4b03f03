#include "SimSensor.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

constexpr uint8_t kClassPc = 0;
constexpr uint8_t kClassSensor = 1;
constexpr uint8_t kClassAllSensors = 5;
constexpr uint8_t kClassAll = 7;
constexpr size_t kAddressByte = 41;

void PutText(std::vector<uint8_t> &mem, size_t at, size_t size, const std::string &text)
{
    for (size_t i = 0; i < size && at + i < mem.size(); ++i)
        mem[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

} // namespace

uint32_t CanId(uint8_t function, uint8_t cls, uint32_t node)
{
    return (static_cast<uint32_t>(function & 0x7F) << 22) | (static_cast<uint32_t>(cls & 7) << 19) |
           (node & 0x7FFFF);
}

std::string DevNoText(uint32_t devNo)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u_%05u", (devNo >> 14) & 0xF, devNo & 0x3FFF);
    return buf;
}

CanSensor::CanSensor(const SensorSetting &s) : s_(s)
{
    size_t size = s_.sizeCode ? s_.sizeCode * 128u : 128u;
    mem_.assign(size, 0);
    mem_[0] = s_.type;
    mem_[1] = s_.sizeCode;
    PutText(mem_, 2, 4, s_.elementInfo);
    PutText(mem_, 6, 8, s_.firmware);
    PutText(mem_, 14, 16, s_.product);
    PutText(mem_, 32, 8, DevNoText(s_.devNo));
    mem_[kAddressByte] = s_.address;
    uint16_t sum = ComputeChecksum();
    mem_[size - 2] = static_cast<uint8_t>(sum & 0xFF);
    mem_[size - 1] = static_cast<uint8_t>(sum >> 8);
    TakeStoredAddress();
}

void CanSensor::TakeStoredAddress()
{
    uint8_t a = mem_[kAddressByte];
    node_ = (a >= 1 && a <= 31) ? a : s_.devNo;
}

bool CanSensor::AttachFile(const std::string &File, std::string &error)
{
    file_ = File;
    std::ifstream in(File, std::ios::binary);
    if (in) {
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() == mem_.size()) {
            std::copy(bytes.begin(), bytes.end(), mem_.begin());
            TakeStoredAddress();
        }
    }
    std::ofstream out(File, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + File;
        return false;
    }
    out.write(reinterpret_cast<const char *>(mem_.data()), static_cast<std::streamsize>(mem_.size()));
    return static_cast<bool>(out);
}

void CanSensor::Persist() const
{
    if (file_.empty())
        return;
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(mem_.data()), static_cast<std::streamsize>(mem_.size()));
}

uint16_t EepromChecksum(const std::vector<uint8_t> &mem)
{
    uint16_t sum = 0;
    for (size_t i = 0; i + 2 < mem.size(); ++i)
        sum = static_cast<uint16_t>(sum + mem[i]);
    return static_cast<uint16_t>(~sum);
}

uint16_t CanSensor::ComputeChecksum() const
{
    return EepromChecksum(mem_);
}

bool CanSensor::ChecksumValid() const
{
    size_t n = mem_.size();
    return ComputeChecksum() == static_cast<uint16_t>(mem_[n - 2] | (mem_[n - 1] << 8));
}

uint32_t CanSensor::ByteIndex(uint8_t offset) const
{
    // Pages of 256 bytes; bit 7 of the page byte only switches the block structure on.
    return static_cast<uint32_t>(page_ & 0x7F) * 256u + offset;
}

std::optional<CanFrame> CanSensor::Handle(const CanFrame &f)
{
    const uint8_t function = (f.id >> 22) & 0x7F;
    const uint8_t cls = (f.id >> 19) & 7;
    const uint32_t node = f.id & 0x7FFFF;
    const bool toAll = cls == kClassAll || cls == kClassAllSensors;
    // It always listens to its device number too, so that a sensor with a logical
    // address can still be reached when that address is shared or unknown.
    const bool toMe = cls == kClassSensor && (node == node_ || node == s_.devNo);
    const std::string &d = f.data;
    if (toAll) {
        switch (function) {
        case 0:
            // Between the two broadcasts that bracket a search every sensor answers
            // under its device number, so that two sharing a logical address are told apart.
            // The answer names the device kind: 1, 9 for a sensor.
            if (cls == kClassAll)
                return CanFrame{CanId(64, kClassPc, searchByDevNo_ ? s_.devNo : node_), std::string("\x01\x09", 2)};
            return std::nullopt;
        case 15:
            searchByDevNo_ = broadcast_;
            return CanFrame{CanId(31, kClassPc, node_), {}};
        case 16:
            searchByDevNo_ = false;
            return CanFrame{CanId(32, kClassAll, node_), {}};
        case 17:
            if (d.size() != 1)
                return std::nullopt;
            broadcast_ = d[0] != 0;
            if (!broadcast_)
                searchByDevNo_ = false;
            return CanFrame{CanId(18, kClassPc, node_), d};
        default:
            return std::nullopt;
        }
    }
    if (!toMe)
        return std::nullopt;
    // Answers go out under the node it was addressed with.
    const uint32_t me = node;
    switch (function) {
    case 104:
        if (d.size() != 1)
            return std::nullopt;
        page_ = static_cast<uint8_t>(d[0]);
        // Bit 7 of the answer also tells a block-structured 2 KB EEPROM.
        return CanFrame{CanId(105, kClassPc, me),
                        std::string(1, static_cast<char>(d[0] | (mem_.size() == 2048 ? 0x80 : 0)))};
    case 100: {
        if (d.empty() || d.size() > 8)
            return std::nullopt;
        std::string out;
        for (char c : d) {
            uint32_t i = ByteIndex(static_cast<uint8_t>(c));
            out += static_cast<char>(i < mem_.size() ? mem_[i] : 0xFF);
        }
        return CanFrame{CanId(101, kClassPc, me), out};
    }
    case 98: {
        CanFrame reply{CanId(99, kClassPc, me), d};
        if (d.empty()) {
            // Apply: from now on the sensor answers under the address byte, or its device number.
            TakeStoredAddress();
            return reply;
        }
        if (d.size() % 2 != 0 || d.size() > 8)
            return std::nullopt;
        for (size_t i = 0; i < d.size(); i += 2) {
            uint32_t at = ByteIndex(static_cast<uint8_t>(d[i]));
            if (at < mem_.size())
                mem_[at] = static_cast<uint8_t>(d[i + 1]);
        }
        Persist();
        return reply;
    }
    case 38:
        // The error status of a sensor without problems.
        return CanFrame{CanId(39, kClassPc, me), std::string(2, '\0')};
    default:
        return std::nullopt;
    }
}

} // namespace sim
