// The files the simulated equipment ships for the firmware tools (sim/demo/data/Firmware):
// firmware for the demonstration analyzers, and stand-ins for the device-side programs
// the maker ships (update modules, monitor, flash driver) that only the simulator runs.
// They are made here; the test says when a shipped file differs from what is made.
// Q60_WRITE_DEMO_FILES=1 writes them anew.
#include "Q60FirmwareImage.h"
#include "UnitKeloQ60Cl.h"
#include "UnitNorvHexFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using q60test::FirmwareImage;

namespace {

const fs::path DemoFolder = fs::path(Q60_SOURCE_DIR) / "sim" / "demo" / "data" / "Firmware";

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

// Firmware 5.13 for the demonstration analyzers of the scenarios (a KELO-Q60C with a
// real-time clock, kernel data 1.2, parameters 1.7): Startup is the start-up protocol
// number of its configuration (0 universal, 3 J1708).
FirmwareImage DemoFirmware(uint8_t Startup)
{
    FirmwareImage fw;
    fw.Standard(5, 93, 1, 7);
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
    k.SystemInterfaceType = Startup == 3 ? "ASC0-J1708" : "ASC0-RS232";
    EncodeKernelData(k, fw.At(KernelDataAddress), KernelDataSize12);
    Text(fw.At(PlatformDescriptionAddress), PlatformDescriptionSize, "Q60 demo platform 5.93");
    // The configuration: two doors with an RNGE7 sensor each, at device address 1.
    *fw.At(CfgAsc0StartupProtocol) = Startup;
    PutLE32(fw.At(CfgAsc0BaudRate), 38400);
    *fw.At(CfgFunctionAreaCount) = 2;
    *fw.At(CfgSensorCount) = 2;
    PutLE16(fw.At(CfgTotalElementCount), 16);
    PutLE16(fw.At(CfgCanBaudRate), 500);
    Text(fw.At(CfgModuleName), CfgModuleNameSize, "Q60 demo module 5.13");
    PutLE16(fw.At(CfgDeviceAddress), 1);
    for (int n = 0; n < 2; ++n) {
        uint8_t *fa = fw.At(FunctionAreaEntriesAddress + FunctionAreaEntrySize * n);
        std::memcpy(fa, fw.At(FunctionAreaEntriesAddress), FunctionAreaEntrySize);
        PutLE16(fa + FAAddressOffset, uint16_t(n + 1));
        fa[FAExtraByteOffset] = 'I';
        fa[FASensorCountOffset] = 1;
        uint8_t *s = fw.At(SensorEntriesAddress + SensorEntrySize * n);
        std::memset(s, 0, SensorEntrySize);
        s[SenTypeOffset] = 1;
        PutLE32(s + SenAddressOffset, uint32_t(n + 1));
        s[SenAssignmentsOffset] = uint8_t(n + 1);
        s[SenAssignmentsOffset + 1] = 1;
    }
    for (int e = 0; e < 16; ++e) {
        uint8_t *c = fw.At(CycleTableAddress + CycleTableEntrySize * e);
        std::memset(c, 0, CycleTableEntrySize);
        c[0] = uint8_t(e % 8 + 1);
        c[1] = uint8_t(e / 8 + 1);
    }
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
        {"Q60C_FW0513_DEMO.HEX", FirmwareHex(DemoFirmware(0))},
        {"Q60C_FW0513_J1708_DEMO.HEX", FirmwareHex(DemoFirmware(3))},
    };
}

std::string ReadText(const fs::path &P)
{
    std::ifstream in(P, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(DemoFiles, TheShippedFilesAreTheOnesMadeHere)
{
    const char *write = std::getenv("Q60_WRITE_DEMO_FILES");
    for (const auto &[name, text] : DemoFiles()) {
        const fs::path file = DemoFolder / name;
        if (write && std::string(write) == "1") {
            fs::create_directories(DemoFolder);
            std::ofstream(file, std::ios::binary) << text;
        }
        EXPECT_EQ(ReadText(file), text) << file << " differs from what is made here (Q60_WRITE_DEMO_FILES=1)";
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
