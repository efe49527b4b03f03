/*
 * Keeps sensor EEPROMs across restarts by pairing each sensor with one binary file named after its
 * node. At start the file's content replaces the image in memory, or the image becomes the first
 * file; afterwards a frame handler compares images with the copies last stored.
 */
#include "SimCanMemory.h"

#include "SimCanBus.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace sim {

namespace {

std::string EepromFile(const std::string &StateDir, uint32_t Node)
{
    char name[64];
    std::snprintf(name, sizeof name, "/cansensor-%X-eeprom.bin", Node);
    return StateDir + name;
}

bool Store(const std::string &File, const std::vector<uint8_t> &Bytes)
{
    std::ofstream out(File, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

bool KeepBusSensorEeproms(CanBus &Bus, CanDevices &Devices, const std::string &StateDir, std::string &Error)
{
    // What each file holds now, so that only a frame that changed an EEPROM writes it.
    auto stored = std::make_shared<std::vector<std::vector<uint8_t>>>();
    for (auto &s : Devices.Sensors()) {
        const std::string file = EepromFile(StateDir, s.s.node);
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing file reads as zero bytes and so takes the same path as one of another size:
        // the image in memory is written over it.
        if (kept.size() == 256 || kept.size() == 512 || kept.size() == 2048)
            s.eeprom = kept;
        else if (!Store(file, s.eeprom)) {
            Error = "cannot write " + file;
            return false;
        }
        stored->push_back(s.eeprom);
    }
    // Both handler lists share these copies through the shared_ptr, which outlives this call. A
    // copy is updated after a successful Store, so a failed write is tried again at the next
    // frame.
    auto save = [&Devices, stored, StateDir](const BusFrame &) {
        auto &sensors = Devices.Sensors();
        for (size_t i = 0; i < sensors.size() && i < stored->size(); ++i)
            if (sensors[i].eeprom != (*stored)[i] && Store(EepromFile(StateDir, sensors[i].s.node), sensors[i].eeprom))
                (*stored)[i] = sensors[i].eeprom;
    };
    Bus.AddHandler(save);
    Bus.AddStandardHandler(save);
    return true;
}

} // namespace sim
