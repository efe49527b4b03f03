#pragma once
// An analyzer of the device simulator with an old firmware image made here, read
// out over its link into analyzer objects, a new firmware file and an update
// module file made here, and the checks of the simulator's flash after an update.

#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloQ60Update.h"

#include "Dialogs.h"
#include "Q60FirmwareImage.h"
#include "Q60TestSupport.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace q60test {

enum class UpdateLink { Vkx, Ibis, J1708 };

// The start of the update module file: its mark, then filler.
inline std::string UpdateModuleHex(uint32_t Start = 0x8F000, int Size = 300,
                                   const std::string &mark = "KELO-UPDATE-MODULE")
{
    std::vector<uint8_t> bytes(size_t(Size), 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i < mark.size() ? uint8_t(mark[i]) : uint8_t(i * 13);
    std::string text;
    const uint8_t upper[2] = {uint8_t(Start >> 24), uint8_t(Start >> 16)};
    text += FormatHexRecord(0, 4, upper, 2) + "\r\n";
    for (size_t a = 0; a < bytes.size(); a += 32) {
        const size_t n = std::min<size_t>(32, bytes.size() - a);
        text += FormatHexRecord(uint16_t(Start + a), 0, bytes.data() + a, uint8_t(n)) + "\r\n";
    }
    return text + ":00000001FF\r\n";
}

// The ranges a small firmware file holds: every sector's trailer and the fields an
// update carries or checks, so that a test writes a few kilobytes instead of 248.
// WithoutCrcOf names a sector (4 or 6) whose trailer ends before its CRC word, for a
// file that lacks it.
inline std::vector<std::pair<uint32_t, uint32_t>> SparseFirmwareRanges(int WithoutCrcOf = -1)
{
    const auto trailerEnd = [WithoutCrcOf](int Sector, uint32_t End) {
        return Sector == WithoutCrcOf ? SectorCrcAddress(Sector) - 1 : End;
    };
    return {{0x3EC4, 0x3FFF},
            {0x4000, 0x45FF},
            {0x4F00, 0x50FF},
            {0x6000, 0x600F},
            {0x5800, 0x5FFF},
            {SectorTrailerStart(2), 0x7FFF},
            {SectorTrailerStart(3), 0xDFFF},
            {SectorTrailerStart(4), trailerEnd(4, 0x1FFFF)},
            {0x20000, 0x2003F},
            {SectorTrailerStart(5), 0x2FFFF},
            {0x30000, 0x3003F},
            {SectorTrailerStart(6), trailerEnd(6, 0x3FFFF)}};
}

inline std::string SparseFirmwareHex(const FirmwareImage &Fw, int WithoutCrcOf = -1)
{
    return Fw.Hex(SparseFirmwareRanges(WithoutCrcOf));
}

// The same file without the bytes First..Last: a field of the firmware that the file leaves out.
inline std::string SparseFirmwareHexWithout(const FirmwareImage &Fw, uint32_t First, uint32_t Last)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto &[start, end] : SparseFirmwareRanges()) {
        if (end < First || start > Last) {
            ranges.push_back({start, end});
            continue;
        }
        if (start < First)
            ranges.push_back({start, First - 1});
        if (end > Last)
            ranges.push_back({Last + 1, end});
    }
    return Fw.Hex(ranges);
}

// Makes Fw the firmware of a KELO-Q60S: product name and inherent firmware name.
inline void MakeClassS(FirmwareImage &Fw)
{
    TKeloQ60KernelInfo k;
    DecodeKernelData(Fw.At(KernelDataAddress), KernelDataSize12, k);
    k.ProductName = "KELO-Q60S";
    EncodeKernelData(k, Fw.At(KernelDataAddress), KernelDataSize12);
    std::memset(Fw.At(InherentNameAddress), 0, FirmwareNameFieldSize);
    const char *inherent = "S1_AQ60S_P5_I2_CX";
    std::memcpy(Fw.At(InherentNameAddress), inherent, std::strlen(inherent));
    PutLE32(Fw.At(InherentNameAddress + FirmwareNameCrcOffset), ZCrc(Fw.At(InherentNameAddress), 60));
    Fw.FixCrcs();
}

class UpdateSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }

    void SetUp() override
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
        dir = FreshTestFolder("q60update");
        // The analyzer's present firmware: a CL at address 5 on VKX, function area
        // 0x21 with two sensors at 0x100, 0x101, a known flash chip.
        oldFw.Standard();
        SetFlashChip(oldFw, "AM29F400BB");
        *oldFw.At(CfgAsc0StartupProtocol) = 0;
        PutLE16(oldFw.At(CfgDeviceAddress), 5);
        oldFw.At(FunctionAreaEntriesAddress)[FAAddressOffset] = 0x21;
        oldFw.At(FunctionAreaEntriesAddress)[FAExtraByteOffset] = 7;
        PutLE32(oldFw.At(SensorEntriesAddress) + SenAddressOffset, 0x2A5F3);
        PutLE32(oldFw.At(SensorEntriesAddress + SensorEntrySize) + SenAddressOffset, 0x10123);
        std::memcpy(oldFw.At(CfgObcData), "\x11\x22\x33\x44", 4);
        oldFw.FixCrcs();
        // The new firmware: other parameters everywhere the update carries them over,
        // another module name and platform text that must arrive unchanged.
        newFw.Standard(5, 92);
        SetFlashChip(newFw, "AM29F400BB");
        *newFw.At(CfgAsc0StartupProtocol) = 0;
        PutLE16(newFw.At(CfgDeviceAddress), 1);
        newFw.At(FunctionAreaEntriesAddress)[FAAddressOffset] = 0x30;
        newFw.At(FunctionAreaEntriesAddress)[FAExtraByteOffset] = 2;
        PutLE32(newFw.At(SensorEntriesAddress) + SenAddressOffset, 0x300);
        PutLE32(newFw.At(SensorEntriesAddress + SensorEntrySize) + SenAddressOffset, 0x301);
        std::memcpy(newFw.At(CfgModuleName), "New module 9", 12);
        std::memcpy(newFw.At(0x6000), "application data", 16);
        // The new kernel data differ: the analyzer must keep its own.
        newFw.At(KernelDataAddress)[KernelFields[2].Offset12] = 0x99;
        newFw.FixCrcs();
        auto *t = new TKeloSenCycleTabList;
        t->TypeName = "RNGE7.08";
        t->InfoByte = 0x17;
        catalogue->SenTypes->AddObj(t->TypeName, t);
        ComBuildCatalogue = catalogue.get();
        WriteFile((dir / "KELOUPDATE_13.HEX").string(), UpdateModuleHex());
        WriteFile((dir / "KTLPUPDATE_12.HEX").string(), UpdateModuleHex());
    }

    void TearDown() override
    {
        FreeAnalyzer();
        ComBuildCatalogue = nullptr;
        sim.Stop();
        DialogScript::Deactivate();
        fs::remove_all(dir);
    }

    static void SetFlashChip(FirmwareImage &Fw, const char *Name)
    {
        uint8_t *name = Fw.At(KernelDataAddress) + KernelFields[10].Offset12;
        std::memset(name, 0, 14);
        std::memcpy(name, Name, std::strlen(Name));
    }

    // Starts the simulator with the old image behind the given link.
    void StartSim(UpdateLink Link, const std::string &Extra = std::string())
    {
        if (Link == UpdateLink::Ibis) {
            *oldFw.At(CfgAsc0StartupProtocol) = 2;
            PutLE32(oldFw.At(CfgAsc0BaudRate), 9600);
        } else if (Link == UpdateLink::J1708) {
            *oldFw.At(CfgAsc0StartupProtocol) = 3;
            PutLE16(oldFw.At(CfgDeviceAddress), 2);
            address = 2;
        }
        oldFw.FixCrcs();
        const std::string image = (dir / "old.bin").string();
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char *>(oldFw.Bytes.data()), std::streamsize(oldFw.Bytes.size()));
        // A restart brings it back at work, as a real analyzer boots into its firmware.
        std::string scenario = "[Analyzer]\nName=KELO-Q60CL\nYear=8\nSerial=1234\nRunLevel=4\nRestartRunLevel=4\nImage=" +
                               image + "\nAddress=" + std::to_string(address) + "\n";
        if (Link == UpdateLink::Ibis)
            scenario += "Link=IBIS\nLinkBaud=9600\n";
        else if (Link == UpdateLink::J1708)
            scenario += "Link=J1708\n";
        scenario += Extra;
        link = Link;
        const std::string file = WriteFile((dir / "scenario.ini").string(), scenario);
        fs::create_directories(dir / "state");
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), file, error)) << error;
    }

    // The simulator started again with the old image, for the next case of a table.
    void RestartSim(UpdateLink Link)
    {
        sim.Stop();
        fs::remove_all(dir / "state");
        StartSim(Link);
    }

    void FreeAnalyzer()
    {
        if (!ana)
            return;
        for (int i = 1; i <= KeloMaxSensors; ++i)
            delete ana->Sensors[size_t(i)];
        for (int i = 1; i <= KeloMaxFAs; ++i)
            delete ana->FunctionAreas[size_t(i)];
        delete ana;
        ana = nullptr;
    }

    // Reads the analyzer out over its link and builds its objects, as the query dialog does.
    void QueryAnalyzer()
    {
        FreeAnalyzer();
        std::unique_ptr<TKeloQ60ComPort> port(CreateQ60ComPort(sim.ComName, {}));
        ASSERT_TRUE(port);
        port->IdentifyFailPauseMs = 10;
        port->RestorePauseMs = 10;
        TComLineSettings s;
        std::string text;
        int code = -1;
        const bool ibis = link == UpdateLink::Ibis, j1708 = link == UpdateLink::J1708;
        ASSERT_TRUE(port->OpenForProtocol(ibis, j1708, 9600, s, text, code)) << code;
        TQ60ReadOut out;
        ASSERT_TRUE(port->QueryAnalyzer(address, ibis, out, nullptr, 0, 0, false, j1708)) << out.ErrorText;
        uint16_t counter = 0;
        ASSERT_TRUE(BuildAnalyzerObjects(address, 0, 0, code, &counter, ana, port.get(), out)) << code;
        ana->Port = nullptr;
        port->Close();
    }

    std::unique_ptr<TQ60Update> MakeEngine(int Type, bool Preserve, bool SensorsOnly, bool Ktlp)
    {
        auto u = std::make_unique<TQ60Update>(64, sim.ComName, "Up1.0.0", Ktlp, Type, SensorsOnly, Preserve,
                                              [this](const std::string &, int, const std::string &Log) {
                                                  if (!Log.empty())
                                                      log.push_back(Log);
                                              });
        u->ModuleFolder = dir.string() + "/";
        u->RequestTimeoutMs = 400;
        u->EraseTimeoutMs = 1500;
        u->SettleMs = 20;
        return u;
    }

    // One update of the queried analyzer with the new firmware written as Hex.
    bool Update(TQ60Update &U, const std::string &Hex, std::string &Error)
    {
        const std::string file = WriteFile((dir / "Q60CL_NEW_FW.HEX").string(), Hex);
        TKeloStringList analyzers, files;
        analyzers.AddObj("analyzer", ana);
        files.Add(file);
        if (!U.ReadUpdateModule(Error))
            return false;
        return U.Execute(analyzers, files, Error);
    }

    std::string Flash()
    {
        std::ifstream in((dir / "state" / ("analyzer" + std::to_string(address) + ".bin")).string(),
                         std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static uint32_t StoredCrc(const std::string &F, int Sector)
    {
        return GetLE32(reinterpret_cast<const uint8_t *>(F.data()) + SectorCrcAddress(Sector));
    }
    static uint32_t ComputedCrc(const std::string &F, int Sector)
    {
        const uint32_t start = Q60Sectors[Sector].Start;
        return ZCrc(reinterpret_cast<const uint8_t *>(F.data()) + start, SectorCrcAddress(Sector) - start);
    }

    // The flash after a complete update with the parameters preserved: the new
    // firmware everywhere except the analyzer's own kernel data, the carried
    // parameters, the stamped signatures and the adapted name, every CRC right.
    void ExpectUpdatedFlash(const FirmwareImage &New, bool WholeSectors)
    {
        const std::string f = Flash();
        ASSERT_GE(f.size(), size_t(0x40000));
        const auto at = [&](uint32_t a) { return reinterpret_cast<const uint8_t *>(f.data()) + a; };
        for (int s = 0; s <= 6; ++s)
            EXPECT_EQ(StoredCrc(f, s), ComputedCrc(f, s)) << "sector " << s;
        // Kernel data of the analyzer, not of the file.
        EXPECT_EQ(std::memcmp(at(KernelDataAddress), oldFw.At(KernelDataAddress), KernelDataSize12), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(at(PlatformDescriptionAddress)), 23),
                  std::string(reinterpret_cast<const char *>(New.Bytes.data()) + PlatformDescriptionAddress, 23));
        // Carried over: device address, the area's address and door type, sensor addresses, OBC data.
        const uint16_t wantAddress = GetLE16(oldFw.At(CfgDeviceAddress));
        EXPECT_EQ(GetLE16(at(CfgDeviceAddress)), wantAddress);
        EXPECT_EQ(at(FunctionAreaEntriesAddress)[FAAddressOffset], 0x21);
        EXPECT_EQ(at(FunctionAreaEntriesAddress)[FAExtraByteOffset], 7);
        EXPECT_EQ(GetLE32(at(SensorEntriesAddress) + SenAddressOffset), 0x2A5F3u);
        EXPECT_EQ(GetLE32(at(SensorEntriesAddress + SensorEntrySize) + SenAddressOffset), 0x10123u);
        EXPECT_EQ(std::memcmp(at(CfgObcData), "\x11\x22\x33\x44", 4), 0);
        // From the new firmware: module name and the rest of the block.
        EXPECT_EQ(std::memcmp(at(CfgModuleName), "New module 9", 12), 0);
        EXPECT_EQ(std::memcmp(at(CycleTableAddress), New.Bytes.data() + CycleTableAddress, 3 * CycleTableEntrySize), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(at(CfgParameterSignature))), "Up1.0.0");
        // The adapted firmware name is the file's name, with its CRC.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(at(AdaptedNameAddress))), "Q60CL_NEW_FW");
        EXPECT_EQ(GetLE32(at(AdaptedNameAddress + FirmwareNameCrcOffset)), ZCrc(at(AdaptedNameAddress), 60));
        // Everything else as in the file.
        const auto same = [&](uint32_t Start, uint32_t End) {
            return std::memcmp(at(Start), New.Bytes.data() + Start, End - Start + 1) == 0;
        };
        EXPECT_TRUE(same(SectorTrailerStart(0), SectorTrailerStart(0) + 46 - 1));
        EXPECT_TRUE(same(SectorTrailerStart(6), SectorCrcAddress(6) - 1));
        EXPECT_TRUE(same(0x6000, 0x600F));
        if (WholeSectors) {
            EXPECT_TRUE(same(0x0000, KernelDataAddress - PlatformDescriptionSize - 1));
            EXPECT_TRUE(same(0x8000, 0xDFFF));
            EXPECT_TRUE(same(0x10000, 0x1FFFF));
            EXPECT_TRUE(same(0x20040, SectorCrcAddress(5) - 1));
            EXPECT_TRUE(same(0x30000, 0x3FFFF));
        }
    }

    bool LogHas(const std::string &Text) const
    {
        for (const auto &l : log)
            if (l == Text)
                return true;
        return false;
    }

    fs::path dir;
    FirmwareImage oldFw, newFw;
    sim::SimProcess sim;
    std::unique_ptr<TKeloCycleTabList> catalogue = std::make_unique<TKeloCycleTabList>();
    TKeloAnaCom *ana = nullptr;
    uint8_t address = 5;
    UpdateLink link = UpdateLink::Vkx;
    std::vector<std::string> log;
};

} // namespace q60test
