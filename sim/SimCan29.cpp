/*
 * Answers CAN frames the way the sensors on the simulated bus would. Can29Devices builds one
 * Can29Sensor per bus sensor and registers one answering routine for both 29-bit and 11-bit
 * frames. That routine offers each frame to the sensors and sends back what Handle returns. Handle
 * picks Application or BootLoader by identifier kind and by bootMode_, which type 46 sets and
 * boot-loader write 3 clears. Both paths work on the same flash image and EEPROM, so what one
 * programs the other sees. Boot-loader work needs an order: type 46, a matching SELECT_NODE, a
 * programming start, then data.
 */
#include "SimCan29.h"

#include "SimCanBus.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace sim {

namespace {
constexpr uint8_t kToPc = 0, kToSensor = 1;
// The masks keep an oversized field from spilling into its neighbour. Type 35 to the PC for node 5
// gives 35 << 22 | 0 | 5 = 0x8C00005.
uint32_t Id29(uint8_t type, uint8_t code, uint32_t node) { return uint32_t(type & 0x7F) << 22 | uint32_t(code & 7) << 19 | (node & 0x7FFFF); }
} // namespace

// Eeprom is kept as a pointer, so the vector must outlive the sensor and stay where it is; null is
// allowed and is checked before each use.
Can29Sensor::Can29Sensor(uint32_t Node, std::vector<uint8_t> *Eeprom, std::string FlashFile, std::string Product,
                         std::string Firmware)
    : node_(Node), eeprom_(Eeprom), flashFile_(std::move(FlashFile)), product_(std::move(Product)),
      firmware_(std::move(Firmware)), cris_(static_cast<uint8_t>(Node & 0x7F))
{
    flash_.assign(FlashSize, 0xFF);
    if (!flashFile_.empty()) {
        std::ifstream in(flashFile_, std::ios::binary);
        std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only an image of exactly 64 KB replaces the erased one. A missing file reads as empty
        // and so leaves the flash at 0xFF.
        if (stored.size() == FlashSize)
            flash_ = stored;
    }
}

// Rewrites the whole image each time. With an empty file name the flash lives in memory only.
void Can29Sensor::Persist() const
{
    if (flashFile_.empty())
        return;
    std::ofstream out(flashFile_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(flash_.data()), static_cast<std::streamsize>(flash_.size()));
}

Can29Frame Can29Sensor::Reply(uint8_t type, std::vector<uint8_t> data) const
{
    return Can29Frame{Id29(type, kToPc, node_), false, std::move(data)};
}

// Uses the segment latched at boot entry, not the live CRIS register: segment 0x45 and type 2 give
// identifier 0x452.
Can29Frame Can29Sensor::BootReply(uint8_t type, std::vector<uint8_t> data) const
{
    return Can29Frame{uint32_t(BootNode()) << 4 | (type & 0x0F), true, std::move(data)};
}

// An empty result means silence on the bus. 11-bit frames count only in boot mode and 29-bit ones
// only outside it, so a sensor never serves both protocols at once.
std::vector<Can29Frame> Can29Sensor::Handle(const Can29Frame &f)
{
    if (f.standard) {
        if (!bootMode_ || bootSilent || ((f.id >> 4) & 0x7F) != BootNode())
            return {};
        return BootLoader(static_cast<uint8_t>(f.id & 0x0F), f.data);
    }
    // In its boot loader the sensor no longer hears the application's commands.
    if (bootMode_ || ((f.id >> 19) & 7) != kToSensor || (f.id & 0x7FFFF) != node_)
        return {};
    return Application(static_cast<uint8_t>((f.id >> 22) & 0x7F), f.data);
}

std::vector<Can29Frame> Can29Sensor::Application(uint8_t type, const std::vector<uint8_t> &d)
{
    std::vector<Can29Frame> out;
    // These types stay silent here when another part answers them, otherwise the PC would get two
    // replies to one request.
    if (applicationImage && (type == 34 || type == 38 || type == 98 || type == 106))
        return out;
    // Six characters and the closing zero, together with the submessage byte put in front, just
    // fill an 8-byte frame.
    auto text = [](const std::string &s) {
        std::vector<uint8_t> v(s.begin(), s.begin() + static_cast<long>(std::min<size_t>(s.size(), 6)));
        v.push_back(0);
        return v;
    };
    switch (type) {
    case 34: {   // controller data: six submessages, count in the high nibble
        const std::vector<uint8_t> bodies[6] = {text(product_), {0x51}, {0x07}, text(firmware_), text("CAN"), {0x01}};
        for (int i = 0; i < 6; ++i) {
            // The first byte runs from 0x61 to 0x66: six submessages in the high nibble, the
            // number of this one in the low nibble.
            std::vector<uint8_t> v{static_cast<uint8_t>(0x60 | (i + 1))};
            v.insert(v.end(), bodies[i].begin(), bodies[i].end());
            out.push_back(Reply(35, v));
        }
        return out;
    }
    case 38:     // error status: submessages 1, 2, 3, 4 and the problem report 6
        for (uint8_t s : {1, 2, 3, 4})
            out.push_back(Reply(39, {s, 0}));
        out.push_back(Reply(39, {6, 0, 0x00, 0x00, 0x00}));
        return out;
    case 44:     // NNB and CRIS
        if (d.size() != 2)
            return out;
        // Sets the live registers only; the boot loader picks them up at the next type 46.
        nnb_ = d[0];
        cris_ = d[1];
        out.push_back(Reply(45, d));
        return out;
    case 46:     // into the boot loader, which starts with the registers as they are now
        bootMode_ = true;
        // The boot loader works from these copies, so register writes during a session cannot move
        // its address or change the NNB it expects. Clearing selected_ forces a new SELECT_NODE
        // after each entry.
        activeNnb_ = nnb_;
        activeCris_ = cris_;
        selected_ = false;
        out.push_back(Reply(47, {}));
        return out;
    case 54:     // a PLD programming batch (SimPld.h)
        if (auto confirmation = pld.Batch(d))
            out.push_back(Reply(55, *confirmation));
        return out;
    case 98: {   // EEPROM write (address, value pairs) or, without data, a configuration reset
        if (d.size() % 2 != 0 || d.size() > 8)
            return out;
        // One address byte reaches the first 256 bytes at most. Pairs beyond the EEPROM's size are
        // skipped, and without data the loop does nothing and the reply is empty.
        for (size_t i = 0; i + 1 < d.size(); i += 2)
            if (eeprom_ && d[i] < eeprom_->size())
                (*eeprom_)[d[i]] = d[i + 1];
        out.push_back(Reply(99, d));
        return out;
    }
    case 106: {  // bulk EEPROM read: start and count, low bytes first; 7 bytes a frame
        if (d.size() != 4 || !eeprom_)
            return out;
        // Data 10 00 09 00 (hex) means start 16, count 9: frame 0 carries bytes 16 to 22 and frame
        // 1 carries 23 and 24. A count of zero sends no frame, and addresses past the end read as
        // 0xFF.
        const size_t start = d[0] | d[1] << 8, count = d[2] | d[3] << 8;
        uint8_t seq = 0;
        for (size_t at = start; at < start + count; at += 7, ++seq) {
            std::vector<uint8_t> v{seq};
            for (size_t i = at; i < std::min(at + 7, start + count); ++i)
                v.push_back(i < eeprom_->size() ? (*eeprom_)[i] : 0xFF);
            out.push_back(Reply(107, v));
        }
        return out;
    }
    case 108: {  // flash: 0 read, 1 write, 2 erase
        if (d.empty())
            return out;
        if (d[0] == 0 && d.size() == 5) {
            const size_t start = d[1] | d[2] << 8, count = d[3] | d[4] << 8;
            uint8_t seq = 0;
            // Two header bytes leave room for six data bytes a frame. Addresses wrap at 64 KB.
            for (size_t at = start; at < start + count; at += 6, ++seq) {
                std::vector<uint8_t> v{0, seq};
                for (size_t i = at; i < std::min(at + 6, start + count); ++i)
                    v.push_back(flash_[i % FlashSize]);
                out.push_back(Reply(109, v));
            }
        } else if (d[0] == 1 && d.size() >= 3) {
            const size_t at = d[1] | d[2] << 8;
            // Writing 0x3C over 0xF0 leaves 0x30 and is still confirmed, whereas the boot loader's
            // programming refuses such a byte.
            for (size_t i = 3; i < d.size(); ++i)
                flash_[(at + i - 3) % FlashSize] &= d[i];   // flash cells only lose bits
            Persist();
            out.push_back(Reply(109, {1, 1}));
        } else if (d[0] == 2 && d.size() == 2) {
            // The code is the high byte of the sector's start and end is exclusive: 0x20 erases
            // 0x2000 to 0x3FFF.
            const size_t start = size_t(d[1]) << 8;
            const size_t end = d[1] == 0x00 ? 0x2000 : d[1] == 0x20 ? 0x4000 : d[1] == 0x40 ? 0x8000
                             : d[1] == 0x80 ? 0xC000 : 0x10000;
            std::fill(flash_.begin() + static_cast<long>(start), flash_.begin() + static_cast<long>(end), 0xFF);
            Persist();
            out.push_back(Reply(109, {2, 1}));
        }
        return out;
    }
    default:
        return out;
    }
}

std::vector<Can29Frame> Can29Sensor::BootLoader(uint8_t type, const std::vector<uint8_t> &d)
{
    // SELECT_NODE opens the communication when it names the boot loader's NNB; until
    // then every other command goes unanswered.
    if (type == 0) {
        // Checked before selected_ is touched, so a lost request leaves an open communication
        // open.
        if (selectsLost > 0) {
            --selectsLost;
            return {};
        }
        // A wrong NNB is answered too, with 0 as the second byte, and closes a communication that
        // was open.
        selected_ = d.size() == 1 && d[0] == activeNnb_;
        return {BootReply(0, {BootLoaderVersion, static_cast<uint8_t>(selected_ ? 1 : 0)})};
    }
    if (!selected_)
        return {};
    switch (type) {
    case 1:   // programming start: 0 flash / 1 EEPROM, start and end, high bytes first
        if (d.size() != 5 || d[0] > 1)
            break;
        // The end address belongs to the area: 01 00 to 01 0F covers 16 bytes. Nothing is erased
        // here.
        progEeprom_ = d[0] == 1;
        progAt_ = uint32_t(d[1]) << 8 | d[2];
        progEnd_ = uint32_t(d[3]) << 8 | d[4];
        return {BootReply(1, {0})};
    case 2: { // programming data: 2 while more is expected, 0 when the area is complete, 1 failed
        if (d.empty() || d.size() > 8)
            break;
        // Tests the frame's last byte against the inclusive end. With the end at 0x010F, eight
        // bytes fit from 0x0108 but not from 0x0109. After a failure progAt_ stays put, so the
        // next data frame aims at the same address.
        bool failed = progFail || progAt_ + d.size() - 1 > progEnd_;
        for (size_t i = 0; i < d.size() && !failed; ++i) {
            const uint32_t at = progAt_ + static_cast<uint32_t>(i);
            if (progEeprom_) {
                // The boot loader writes the ATMEL's 2 KB EEPROM.
                if (eeprom_ && at < 2048) {
                    // Grows the shared vector in place, so the bus sensor sees the larger EEPROM
                    // as well; new cells read as erased.
                    if (eeprom_->size() < 2048)
                        eeprom_->resize(2048, 0xFF);
                    (*eeprom_)[at] = d[i];
                }
            } else if ((flash_[at % FlashSize] & d[i]) != d[i]) {
                failed = true;   // a flash cell cannot gain a bit without an erase
            } else {
                flash_[at % FlashSize] = d[i];
            }
        }
        if (failed)
            return {BootReply(2, {1})};
        progAt_ += static_cast<uint32_t>(d.size());
        if (!progEeprom_)
            Persist();
        // progAt_ is now the next free address. For an area ending at 0x010F the answer turns from
        // 2 to 0 when it reaches 0x0110. Being 32 bits wide, it can also pass an end of 0xFFFF
        // without wrapping.
        return {BootReply(2, {static_cast<uint8_t>(progAt_ > progEnd_ ? 0 : 2)})};
    }
    case 3: { // blank check: no data when blank, else the first address that is not
        if (d.size() != 5 || d[0] != 1)
            break;
        const uint32_t start = uint32_t(d[1]) << 8 | d[2], end = uint32_t(d[3]) << 8 | d[4];
        // The 32-bit counter lets the loop finish when end is 0xFFFF; a 16-bit one would wrap to 0
        // and never stop.
        for (uint32_t a = start; a <= end && a < FlashSize; ++a)
            if (flash_[a] != 0xFF)
                return {BootReply(3, {static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)})};
        return {BootReply(3, {})};
    }
    case 4:   // write: erase, register, fuse, start the application
        if (d.size() == 2 && d[0] == 0) {
            static const uint8_t codes[6] = {0x00, 0x20, 0x40, 0x80, 0xC0, 0xFF};
            static const uint32_t ends[6] = {0x2000, 0x4000, 0x8000, 0xC000, 0x10000, 0x10000};
            for (int b = 0; b < 6; ++b)
                if (codes[b] == d[1]) {
                    // Code 0xFF erases the whole flash and needs its own start, since shifting it
                    // would give 0xFF00.
                    const uint32_t start = b == 5 ? 0 : uint32_t(codes[b]) << 8;
                    std::fill(flash_.begin() + start, flash_.begin() + ends[b], 0xFF);
                    Persist();
                    return {BootReply(4, {0})};
                }
            break;
        }
        if (d.size() == 3 && d[0] == 1 && d[1] < sizeof registers_) {
            // Codes 0x1F and 0x20 also update the live NNB and CRIS, while the running session
            // keeps its latched copies.
            registers_[d[1]] = d[2];
            if (d[1] == 0x1F)
                nnb_ = d[2];
            if (d[1] == 0x20)
                cris_ = d[2];
            return {BootReply(4, {0})};
        }
        if (d.size() == 3 && d[0] == 2 && d[1] == 0) {
            hsb_ = d[2];
            return {BootReply(4, {0})};
        }
        if (d.size() == 2 && d[0] == 3) {
            // The answer still goes out on the boot loader's identifier. selected_ may stay set,
            // because Handle blocks 11-bit frames from here on and the next type 46 clears it.
            bootMode_ = false;
            return {BootReply(4, {0})};
        }
        break;
    case 5:   // read the hardware byte
        if (d.size() == 2 && d[0] == 2 && d[1] == 0)
            return {BootReply(5, {hsb_})};
        break;
    default:
        break;
    }
    // Unknown commands and those with a wrong length or parameter end here once a node is
    // selected; before that they get no answer.
    return {BootReply(6, {0xFF})};
}

// ---------------------------------------------------------------- on the bus

Can29Devices::Can29Devices(CanBus &Bus, CanDevices &Devices, const std::string &StateDir)
    : bus_(Bus), devices_(Devices)
{
    for (auto &s : Devices.Sensors()) {
        char name[64];
        std::snprintf(name, sizeof name, "/cansensor-%X-flash.bin", s.s.node);
        // Node 0x1A3 gets "/cansensor-1A3-flash.bin" appended to StateDir. An empty StateDir gives
        // an empty name, which turns saving off.
        sensors_.emplace_back(s.s.node, &s.eeprom, StateDir.empty() ? std::string() : StateDir + name, s.s.type,
                              s.s.firmware);
        sensors_.back().applicationImage = !s.s.image.empty();
    }
    auto answer = [this](Can29Frame in) {
        // A sensor addressed by its device number hears the command as its own and answers
        // under the number it was addressed by.
        uint32_t addressed = 0;
        if (!in.standard && ((in.id >> 19) & 7) == 1)
            if (const CanDevices::Sensor *s = devices_.FindSensor(in.id & 0x7FFFF); s && s->s.node != (in.id & 0x7FFFF)) {
                addressed = in.id & 0x7FFFF;
                // Replaces only the 19 node bits, so type and receiver code survive. The frame is
                // taken by value because of this change.
                in.id = (in.id & ~0x7FFFFu) | s->s.node;
            }
        for (auto &s : sensors_)
            for (const Can29Frame &out : s.Handle(in)) {
                BusFrame f;
                // Puts the device number back into 29-bit replies. Boot-loader replies carry a
                // segment instead and pass unchanged.
                f.id = addressed != 0 && !out.standard ? (out.id & ~0x7FFFFu) | addressed : out.id;
                f.standard = out.standard;
                f.len = static_cast<uint8_t>(std::min<size_t>(out.data.size(), 8));
                std::copy(out.data.begin(), out.data.begin() + f.len, f.data);
                bus_.Send(f);
            }
    };
    auto toFrame = [](const BusFrame &f) {
        return Can29Frame{f.id, f.standard, std::vector<uint8_t>(f.data, f.data + std::min<uint8_t>(f.len, 8))};
    };
    // The handlers hold copies of both lambdas, which are locals of this constructor.
    Bus.AddHandler([answer, toFrame](const BusFrame &f) { answer(toFrame(f)); });
    Bus.AddStandardHandler([answer, toFrame](const BusFrame &f) { answer(toFrame(f)); });
}

// Matches the node itself, not a device number. The pointer goes into sensors_ and would dangle if
// that vector were to grow.
Can29Sensor *Can29Devices::Find(uint32_t Node)
{
    for (auto &s : sensors_)
        if (s.Node() == Node)
            return &s;
    return nullptr;
}

} // namespace sim
