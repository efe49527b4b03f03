// Fuzz target of the simulator's state files: the analyzer's flash image, its sensors'
// EEPROM images, read when an analyzer opens its state folder. The input fills them; then
// the analyzer answers the requests and control commands that read them (identification,
// products of the configured sensors, memory, the flash chip, covering sensors, the
// sensors' EEPROM checks) and streams a few installation cycles. None may crash or read
// outside an image.
//
// Input: a flag byte; a length (two bytes, low first, at most 0x2100) and that many bytes
// of the configuration area from 0x3F00; when flag bit 0 is set the two firmware-name
// blocks (a piece each); then one piece per sensor of the scenario for its EEPROM
// (repeated to the EEPROM's size).
#include "FuzzSupport.h"
#include "SimAnalyzer.h"
#include "SimControl.h"
#include "SimCover.h"
#include "SimLink.h"
#include "SimSensor.h"
#include "SimVkx.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr const char *Target = "SimStateFuzz";
namespace fs = std::filesystem;

std::string Repeat(const std::string &Piece, size_t Size, char Fill)
{
    if (Piece.empty())
        return std::string(Size, Fill);
    std::string out;
    while (out.size() < Size)
        out += Piece;
    out.resize(Size);
    return out;
}

void Put(std::string &Image, size_t At, const std::string &Bytes)
{
    if (Image.size() < At + Bytes.size())
        Image.resize(At + Bytes.size(), '\xFF');
    Image.replace(At, Bytes.size(), Bytes);
}

sim::Frame Request(char Type, uint8_t Version, const std::string &Payload)
{
    sim::Frame f;
    f.dst = 1;
    f.src = 254;
    f.type = Type;
    f.version = Version;
    f.payload = Payload;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    q60fuzz::Application();
    q60fuzz::TInput in(Data, Size);
    const uint8_t flags = in.Byte();
    const fs::path dir = q60fuzz::ScratchFolder() + "state";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);

    sim::AnalyzerSetting setting;
    setting.productsFromBus = flags & 2;
    setting.streamIntervalMs = 0;
    std::string image(0x3F00, '\xFF');
    Put(image, 0x3F00, in.Take(in.Word() % 0x2101));
    if (flags & 1) {
        Put(image, 0x20000, Repeat(in.Piece(), 64, '\0'));
        Put(image, 0x30000, Repeat(in.Piece(), 64, '\0'));
    }
    std::ofstream(dir / "analyzer1.bin", std::ios::binary).write(image.data(), std::streamsize(image.size()));
    for (const sim::SensorSetting &s : setting.sensors) {
        const std::string eeprom = Repeat(in.Piece(), size_t(s.sizeCode) * 128, '\xFF');
        std::ofstream(dir / ("analyzer1-sensor-" + sim::DevNoText(s.devNo) + ".bin"), std::ios::binary)
            .write(eeprom.data(), std::streamsize(eeprom.size()));
    }

    auto analyzer = std::make_unique<sim::Analyzer>();
    std::string error;
    q60fuzz::Check(analyzer->Open(setting, dir.string(), error), Target, "the state folder was refused");
    sim::Analyzer *a = analyzer.get();
    sim::Link link;
    link.AddAnalyzer(std::move(analyzer));
    sim::Control control(link, "COM1");
    sim::AddCoverCommands(control, link);

    for (const sim::Frame &f : {Request('I', 0x10, ""), Request('I', 0x20, ""), Request('I', 0x17, ""),
                                Request('I', 0x18, std::string(1, '\1')), Request('I', 0x18, std::string(1, '\2')),
                                Request('I', 0x18, std::string(1, '\x10')), Request('S', 0x20, ""),
                                Request('D', 0x10, ""), Request('C', 0x30, std::string("\1\x10", 2)),
                                Request('M', 0x10, std::string("\0\x3F\0\0\x80", 5)),
                                Request('M', 0x10, std::string("\0\x40\0\0\xB9", 5))})
        for (const auto &r : a->HandleAll(f))
            q60fuzz::Check(r.payload.size() <= 250, Target, "an answer too long for a frame");
    for (const char *line : {"SENSORS 1", "SENSORCHECK 1 1", "SENSORCHECK 1 2", "SENSORMEM 1 1 0 64", "FLASHCHIP 1",
                             "COVER 1 1", "COVER 1 16", "COVERED 1", "UNCOVER 1 *", "READMEM 1 3F00 256"})
        (void)control.Execute(line);
    // A few cycles of installation mode over all areas, one due at every tick.
    (void)a->HandleAll(Request('Y', 0x10, std::string("S\xFF", 2)));
    for (int i = 0; i < 3; ++i)
        if (const auto r = a->StreamTick())
            q60fuzz::Check(r->payload.size() <= 250, Target, "a value datagram too long for a frame");
    return 0;
}
