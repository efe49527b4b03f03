// The files the simulated equipment ships for the firmware tools (sim/demo/data/Firmware):
// firmware for the demonstration analyzers, and stand-ins for the device-side programs
// the maker ships (update modules, monitor, flash driver) that only the simulator runs.
// They are made here, the firmware's configuration from the simulator's own; the test
// says when a shipped file differs from what is made.
// Q60_WRITE_DEMO_FILES=1 writes such a file anew (and the test still fails that run).
#include "Q60FirmwareImage.h"
#include "Q60TestSupport.h"
#include "SafeFiles.h"
#include "SimConfigBlock.h"
#include "SimLink.h"
#include "SimScenario.h"
#include "UnitKeloQ60Cl.h"
#include "UnitNorvHexFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace fs = std::filesystem;
using q60test::FirmwareImage;

namespace {

const fs::path DemoFolder = fs::path(Q60_SOURCE_DIR) / "sim" / "demo" / "data" / "Firmware";
const fs::path ScenarioFolder = fs::path(Q60_SOURCE_DIR) / "sim" / "scenarios";

// The text every stand-in carries, so that nobody takes it for the maker's program.
const char *const StandIn = "Q60 simulator stand-in, not processor code. ";

std::string Hex(const std::vector<std::pair<uint32_t, std::string>> &Blocks)
{
    std::string text;
    uint32_t upper = 0xFFFFFFFF;
    for (const auto &[start, bytes] : Blocks) {
        for (size_t i = 0; i < bytes.size(); i += 32) {
            const uint32_t a = start + uint32_t(i);
            if (a >> 16 != upper) {
                upper = a >> 16;
                const uint8_t u[2] = {uint8_t(upper >> 8), uint8_t(upper)};
                text += FormatHexRecord(0, 4, u, 2) + "\r\n";
            }
            const size_t n = std::min<size_t>(32, bytes.size() - i);
            text += FormatHexRecord(uint16_t(a), 0, reinterpret_cast<const uint8_t *>(bytes.data()) + i, uint8_t(n)) +
                    "\r\n";
        }
    }
    return text + ":00000001FF\r\n";
}

std::string Repeated(const std::string &Head, size_t Size)
{
    std::string s = Head;
    while (s.size() < Size)
        s += StandIn;
    s.resize(Size);
    return s;
}

// An update module: its mark at its start address, where the simulator looks for it.
std::string UpdateModule(const char *Name)
{
    return Hex({{0x8F000, Repeated(std::string("KELO-UPDATE-MODULE ") + Name + ": ", 160)}});
}

// Monitor and flash driver: the simulator takes any bytes (it plays the programs itself).
std::string BootProgram(uint32_t Start, const char *What, size_t Size)
{
    return Hex({{Start, Repeated(std::string("Q60 test fixture: ") + What + " ", Size)}});
}

void Text(uint8_t *At, size_t Size, const std::string &T)
{
    std::memset(At, 0, Size);
    std::memcpy(At, T.data(), std::min(Size, T.size()));
}

// The configuration the simulator gives analyzer Address of the update scenario (its
// "ConfigBlock=" line), from the block's start up to its signature. The demo firmware
// carries the same, so that the analyzer keeps its sensor types, areas, elements and door
// contacts through an update: the demo's definition file (Q60Desk.kut) names them before
// and after it.
std::string ScenarioConfiguration(uint8_t Address)
{
    q60test::EnsureCoreApplication("DemoFilesTest");
    sim::Scenario scenario;
    std::string error, bytes;
    EXPECT_TRUE(sim::LoadScenario((ScenarioFolder / "update.ini").string(), scenario, error)) << error;
    const fs::path state = q60test::FreshTestFolder("demofiles");
    {
        sim::Link link;
        for (const sim::AnalyzerSetting &s : scenario.analyzers) {
            if (s.address != Address)
                continue;
            auto a = std::make_unique<sim::Analyzer>();
            EXPECT_TRUE(a->Open(s, state.string(), error)) << error;
            link.AddAnalyzer(std::move(a));
            const auto answer =
                sim::ConfigBlockCommand(link, "CONFIGBLOCK " + std::to_string(Address) + " " + s.configBlock);
            EXPECT_TRUE(answer && answer->rfind("OK", 0) == 0) << s.configBlock;
            link.FirstAnalyzer()->Read(ConfigBlockStart, ConfigTrailerStart - ConfigBlockStart, bytes);
        }
    }
    fs::remove_all(state);
    EXPECT_EQ(bytes.size(), size_t(ConfigTrailerStart - ConfigBlockStart)) << "no analyzer " << int(Address);
    return bytes;
}

// Firmware 5.13 for the demonstration analyzers of the update scenario (a KELO-Q60C with a
// real-time clock, kernel data 1.2, parameters 1.7): the analyzer at VKX address 1, and the
// one on J1708 (address 2), whose configuration starts up on J1708.
FirmwareImage DemoFirmware(uint8_t Address)
{
    FirmwareImage fw;
    fw.Standard(5, 93, 1, 7);
    const std::string config = ScenarioConfiguration(Address);
    if (config.size() == size_t(ConfigTrailerStart - ConfigBlockStart))
        std::memcpy(fw.At(ConfigBlockStart), config.data(), config.size());
    TKeloQ60KernelInfo k;
    k.Version = 0x0102;
    k.ProductName = "KELO-Q60C";
    k.Year = 7;
    k.SerialNumber = 1234;
    k.CpuName = "C167CR-LM";
    k.CpuClock = 20000000;
    k.OscillatorClock = 5000000;
    k.FlashManufacturer = 0x01;
    k.FlashDevice = 0xAB;
    k.FlashTypeName = "AM29F400BB";
    k.SramSize = 256;
    k.RtcType = "RTC-8583";
    k.NvramSize = 32;
    k.SensorInterfaceType = "CAN";
    k.SystemInterfaceType = *fw.At(CfgAsc0StartupProtocol) == 3 ? "ASC0-J1708" : "ASC0-RS232";
    EncodeKernelData(k, fw.At(KernelDataAddress), KernelDataSize12);
    Text(fw.At(PlatformDescriptionAddress), PlatformDescriptionSize, "Q60 demo platform 5.93");
    Text(fw.At(CfgModuleName), CfgModuleNameSize, "Q60 demo module 5.13");
    // The adapted name block stays erased: an update writes the file's name there.
    std::memset(fw.At(AdaptedNameAddress), 0xFF, 64);
    Text(fw.At(InherentNameAddress), FirmwareNameFieldSize, "S1_AQ60CO_P5_I2_C513");
    PutLE32(fw.At(InherentNameAddress + FirmwareNameCrcOffset), q60test::ZCrc(fw.At(InherentNameAddress), 60));
    // Some program at the start of every program sector.
    for (int s : {0, 2, 3, 4, 5, 6}) {
        const uint32_t at = Q60Sectors[s].Start + (s >= 5 ? 64 : 0);
        const std::string code = Repeated("Q60 demo firmware 5.13 sector " + std::to_string(s) + ": ", 512);
        std::memcpy(fw.At(at), code.data(), code.size());
    }
    fw.FixCrcs();
    return fw;
}

std::string FirmwareHex(const FirmwareImage &Fw)
{
    return Fw.Hex({{0x0000, 0x01FF},
                   {0x3EC4, 0x3FFF},
                   {0x4000, 0x5FFF},
                   {0x6000, 0x61FF},
                   {SectorTrailerStart(2), 0x7FFF},
                   {0x8000, 0x81FF},
                   {SectorTrailerStart(3), 0xDFFF},
                   {0x10000, 0x101FF},
                   {SectorTrailerStart(4), 0x1FFFF},
                   {0x20000, 0x2023F},
                   {SectorTrailerStart(5), 0x2FFFF},
                   {0x30000, 0x3023F},
                   {SectorTrailerStart(6), 0x3FFFF}});
}

std::map<std::string, std::string> DemoFiles()
{
    return {
        {"KELOUPDATE_13.HEX", UpdateModule("KELOUPDATE_13")},
        {"KTLPUPDATE_12.HEX", UpdateModule("KTLPUPDATE_12")},
        {"MINIMON.HEX", BootProgram(0xFA60, "monitor stand-in for the simulator, not processor code.", 416)},
        {"AM29F200.HEX", BootProgram(0xE000, "flash driver stand-in for the simulator, not processor code.", 1536)},
        {"Q60C_FW0513_DEMO.HEX", FirmwareHex(DemoFirmware(1))},
        {"Q60C_FW0513_J1708_DEMO.HEX", FirmwareHex(DemoFirmware(2))},
    };
}

std::string ReadText(const fs::path &P)
{
    std::ifstream in(P, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// Writing them anew is no pass: the run that had to write a file fails and names it, so
// that a wrong file never goes unnoticed, also where the variable is set for good.
TEST(DemoFiles, TheShippedFilesAreTheOnesMadeHere)
{
    const char *write = std::getenv("Q60_WRITE_DEMO_FILES");
    const bool writeAnew = write && std::string(write) == "1";
    for (const auto &[name, text] : DemoFiles()) {
        const fs::path file = DemoFolder / name;
        if (ReadText(file) == text)
            continue;
        if (!writeAnew) {
            ADD_FAILURE() << file << " differs from what is made here (Q60_WRITE_DEMO_FILES=1 writes it anew)";
            continue;
        }
        fs::create_directories(DemoFolder);
        std::string error;
        ASSERT_TRUE(ReplaceFileContents(file.string(), text, error)) << error;
        EXPECT_EQ(ReadText(file), text) << file;
        ADD_FAILURE() << file << " differed from what is made here and was written anew: check it, then run the "
                      << "test again";
    }
}

TEST(DemoFiles, TheFirmwareFitsTheDemonstrationAnalyzers)
{
    for (const char *name : {"Q60C_FW0513_DEMO.HEX", "Q60C_FW0513_J1708_DEMO.HEX"}) {
        SCOPED_TRACE(name);
        TKeloQ60Mem mem;
        int lines = 0, io = 0, code = 0;
        ASSERT_TRUE(mem.LoadFirmwareFile((DemoFolder / name).string(), lines, io, code)) << code;
        EXPECT_TRUE(mem.ImageValid);
        // Class C with the real-time clock, as the simulator's kernel data describe the analyzer.
        EXPECT_EQ(AnalyzerModelName(mem.GetModelCode()), "KELO-Q60CO");
        for (int s = 0; s <= 6; ++s) {
            EXPECT_TRUE(mem.IsSectorLoaded(s)) << s;
            EXPECT_TRUE(mem.HasValidSectorSignature(s) && mem.IsSectorCrcLoaded(s)) << s;
        }
    }
}
