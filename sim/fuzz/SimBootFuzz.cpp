// Bytes from the program while the analyzer's processor is in its bootstrap
// mode: after the loader and the monitor, any sequence of monitor commands and
// parameters (calls into the driver, blocks anywhere in the address space). The
// first input byte picks how far the processor is when the rest arrives.
#include "FuzzSupport.h"
#include "SimAnalyzer.h"
#include "SimBoot.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
sim::Analyzer &TheAnalyzer()
{
    static sim::Analyzer *a = [] {
        auto *an = new sim::Analyzer;
        std::string error;
        if (!an->Open(sim::AnalyzerSetting{}, q60fuzz::ScratchFolder(), error))
            std::abort();
        return an;
    }();
    return *a;
}

const unsigned char kLoader[32] = {0xE6, 0x58, 0x01, 0x00, 0x9A, 0xB6, 0xFE, 0x70, 0xE6, 0xF0, 0x60,
                                   0xFA, 0x7E, 0xB7, 0x9A, 0xB7, 0xFE, 0x70, 0xA4, 0x00, 0xB2, 0xFE,
                                   0x86, 0xF0, 0xFF, 0xFB, 0x3D, 0xF8, 0xEA, 0x00, 0x60, 0xFA};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    sim::BootSetting setting;
    setting.enabled = true;
    setting.flashChip = (data[0] & 1) ? 0x0122AB : 0x012257;
    sim::BootProcessor cpu(TheAnalyzer(), setting);
    cpu.PowerCycle();
    if (data[0] & 2) {
        // Straight into the monitor, with its driver and bus set up when bit 2 is set.
        cpu.Feed(std::string(1, '\0'));
        cpu.Feed(std::string(reinterpret_cast<const char *>(kLoader), sizeof kLoader));
        cpu.Feed(std::string(416, '\x11'));
        if (data[0] & 4) {
            std::string drv = "\x84";
            drv += std::string("\x00\xE0\x00\x40\x00", 5) + std::string(64, '\x42');
            cpu.Feed(drv);
            cpu.Feed(std::string("\x31", 1));
        }
    }
    cpu.faultXor = data[0] >> 4 & 1;
    cpu.faultShortRead = data[0] >> 5 & 1;
    cpu.faultNoDone = data[0] >> 6 & 1;
    cpu.faultDriver = data[0] >> 7 & 1;
    cpu.Feed(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    cpu.TakeDue(INT64_MAX);
    return 0;
}
