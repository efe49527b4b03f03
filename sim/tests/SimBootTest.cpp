// The processor in its bootstrap mode: literal bytes in, literal answers out,
// over an analyzer's flash image in a test folder.
#include "SimAnalyzer.h"
#include "SimBoot.h"
#include "SimScenario.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using q60test::B;

const std::string kLoader = B({0xE6, 0x58, 0x01, 0x00, 0x9A, 0xB6, 0xFE, 0x70, 0xE6, 0xF0, 0x60,
                               0xFA, 0x7E, 0xB7, 0x9A, 0xB7, 0xFE, 0x70, 0xA4, 0x00, 0xB2, 0xFE,
                               0x86, 0xF0, 0xFF, 0xFB, 0x3D, 0xF8, 0xEA, 0x00, 0x60, 0xFA});

class SimBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("simboot");
        std::string error;
        ASSERT_TRUE(analyzer.Open(sim::AnalyzerSetting{}, dir.string(), error)) << error;
        setting.enabled = true;
        setting.flashChip = 0x012257;   // 2-Mbit part: sectors 0..6
        cpu = std::make_unique<sim::BootProcessor>(analyzer, setting);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Power cycle, bootstrap, loader and monitor: the answers of each step.
    void EnterMonitor()
    {
        cpu->PowerCycle();
        ASSERT_EQ(cpu->Feed(B({0x00})), B({0xC5}));
        ASSERT_EQ(cpu->Feed(kLoader), B({0x01}));
        ASSERT_EQ(cpu->Feed(std::string(415, '\x11')), "");
        ASSERT_EQ(cpu->Feed(B({0x11})), B({0x03}));
        ASSERT_EQ(cpu->State(), sim::BootState::Monitor);
    }
    // Address (3 bytes) and a 2-byte value, least significant first.
    static std::string Params(uint32_t a, uint32_t v)
    {
        return B({int(a & 0xFF), int(a >> 8 & 0xFF), int(a >> 16 & 0xFF), int(v & 0xFF), int(v >> 8 & 0xFF)});
    }
    // Two pieces in this order, and the answers to both.
    std::string Feed2(const std::string &first, const std::string &second)
    {
        std::string r = cpu->Feed(first);
        return r + cpu->Feed(second);
    }
    std::string ReadBlock(uint32_t a, uint32_t n)
    {
        EXPECT_EQ(cpu->Feed(B({0x85})), B({0xAA}));
        return cpu->Feed(Params(a, n));
    }
    void BusSetup()
    {
        EXPECT_EQ(Feed2(B({0x82}), Params(0xFF12, 0x0104)), B({0xAA, 0xEA}));
        EXPECT_EQ(cpu->Feed(B({0x31})), B({0xAA, 0xEA}));
    }
    std::string Call(const std::array<uint16_t, 8> &w)
    {
        std::string p = B({0x00, 0xE0, 0x00});
        for (uint16_t v : w)
            p += B({v & 0xFF, v >> 8});
        EXPECT_EQ(cpu->Feed(B({0x9F})), B({0xAA}));
        return cpu->Feed(p);
    }
    void LoadDriver()
    {
        EXPECT_EQ(cpu->Feed(B({0x84})), B({0xAA}));
        EXPECT_EQ(cpu->Feed(Params(0xE000, 64) + std::string(64, '\x42')), B({0xEA}));
    }

    fs::path dir;
    sim::Analyzer analyzer;
    sim::BootSetting setting;
    std::unique_ptr<sim::BootProcessor> cpu;
};

} // namespace

TEST_F(SimBoot, EntersTheMonitorAndReadsTheRegistersOfAFreshProcessor)
{
    // Running its firmware, the processor takes no bootstrap bytes.
    EXPECT_EQ(cpu->State(), sim::BootState::Running);
    ASSERT_NO_FATAL_FAILURE(EnterMonitor());
    // SYSCON and BUSCON0 of a processor fresh out of reset, then the XOR of the block.
    EXPECT_EQ(ReadBlock(0xFF12, 2), B({0x00, 0x04, 0xEA}));
    EXPECT_EQ(cpu->Feed(B({0x33})), B({0xAA, 0x04, 0xEA}));
    EXPECT_EQ(ReadBlock(0xFF0C, 2), B({0x80, 0x06, 0xEA}));
    EXPECT_EQ(cpu->Feed(B({0x33})), B({0xAA, 0x86, 0xEA}));
    // The state query at the monitor's address answers 3 after its completion byte.
    EXPECT_EQ(Feed2(B({0x41}), B({0x60, 0xFA, 0x00})), B({0xAA, 0xEA, 0x03}));
    // Synchronisation bytes are commands of their own.
    EXPECT_EQ(cpu->Feed(B({0x93, 0x93})), B({0xAA, 0xEA, 0xAA, 0xEA}));
    // The reset starts the firmware: bootstrap bytes are no longer taken.
    EXPECT_EQ(cpu->Feed(B({0x32})), B({0xAA, 0xEA}));
    EXPECT_EQ(cpu->State(), sim::BootState::Running);
    EXPECT_EQ(cpu->Feed(B({0x85})), "");
}

TEST_F(SimBoot, AWrongLoaderOrACallWithoutDriverLeavesTheProcessorSilent)
{
    cpu->PowerCycle();
    EXPECT_EQ(cpu->Feed(B({0x00})), B({0xC5}));
    std::string bad = kLoader;
    bad[5] = 0;
    EXPECT_EQ(cpu->Feed(bad), "");
    EXPECT_EQ(cpu->State(), sim::BootState::Crashed);
    EXPECT_EQ(cpu->Feed(B({0x00})), "");

    ASSERT_NO_FATAL_FAILURE(EnterMonitor());
    BusSetup();
    EXPECT_EQ(Call({6, 0, 0, 0, 0, 0, 0, 0}), "");
    EXPECT_EQ(cpu->State(), sim::BootState::Crashed);
}

TEST_F(SimBoot, PowerInterruptionsShorterThanTheMinimumDoNotRestart)
{
    setting.powerOffMinMs = 500;
    cpu = std::make_unique<sim::BootProcessor>(analyzer, setting);
    cpu->SetPower(false, 1000);
    EXPECT_EQ(cpu->Feed(B({0x00})), "");
    cpu->SetPower(true, 1200);
    EXPECT_EQ(cpu->State(), sim::BootState::Running);
    cpu->SetPower(false, 2000);
    cpu->SetPower(true, 2500);
    EXPECT_EQ(cpu->State(), sim::BootState::Bootstrap);
    EXPECT_EQ(cpu->Feed(B({0x00})), B({0xC5}));
}

TEST_F(SimBoot, DriverIdentifiesErasesAndProgramsTheFlash)
{
    ASSERT_NO_FATAL_FAILURE(EnterMonitor());
    LoadDriver();
    // Before the bus is set up the flash is not selected.
    EXPECT_EQ(Call({6, 0, 0, 0, 0, 0, 0, 0}).substr(14, 2), B({0x04, 0x00}));
    BusSetup();
    // Identification: manufacturer byte in R1, device code in R2, R7 = 0.
    EXPECT_EQ(Call({6, 0, 0, 0, 0, 0, 0, 0}),
              B({6, 0, 0x01, 0, 0x57, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEA}));
    // Erase sector 1, then program 4 bytes from 0xFC80 to 0x4000.
    EXPECT_EQ(Call({1, 0, 0, 0, 0, 0, 1, 0}).substr(14), B({0, 0, 0xEA}));
    EXPECT_EQ(Feed2(B({0x84}), Params(0xFC80, 4) + B({0x12, 0x34, 0x56, 0x78})), B({0xAA, 0xEA}));
    EXPECT_EQ(Call({0, 4, 0xFC80, 0, 0, 0x4000, 0, 0}).substr(14), B({0, 0, 0xEA}));
    std::string mem;
    ASSERT_TRUE(analyzer.Read(0x4000, 6, mem));
    EXPECT_EQ(mem, B({0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF}));
    EXPECT_EQ(ReadBlock(0x4000, 4), B({0x12, 0x34, 0x56, 0x78, 0xEA}));
    // A bit that is 0 cannot be set again; a sector beyond the 2-Mbit part and an odd
    // target are refused; a write block to the flash does not change it.
    EXPECT_EQ(Feed2(B({0x84}), Params(0xFC80, 2) + B({0xFF, 0xFF})), B({0xAA, 0xEA}));
    EXPECT_EQ(Call({0, 2, 0xFC80, 0, 0, 0x4000, 0, 0}).substr(14, 2), B({0x05, 0x00}));
    EXPECT_EQ(Call({1, 0, 0, 0, 0, 0, 7, 0}).substr(14, 2), B({0x02, 0x00}));
    EXPECT_EQ(Call({0, 2, 0xFC80, 0, 0, 0x4001, 0, 0}).substr(14, 2), B({0x04, 0x00}));
    EXPECT_EQ(Feed2(B({0x84}), Params(0x4004, 2) + B({0x00, 0x00})), B({0xAA, 0xEA}));
    ASSERT_TRUE(analyzer.Read(0x4004, 2, mem));
    EXPECT_EQ(mem, B({0xFF, 0xFF}));
}

TEST_F(SimBoot, FaultsOfTheControlChannel)
{
    ASSERT_NO_FATAL_FAILURE(EnterMonitor());
    // A wrong checksum byte, once.
    cpu->faultXor = 1;
    ReadBlock(0xFF12, 2);
    EXPECT_EQ(cpu->Feed(B({0x33})), B({0xAA, 0x04 ^ 0x5A, 0xEA}));
    EXPECT_EQ(cpu->Feed(B({0x33})), B({0xAA, 0x04, 0xEA}));
    // A block read one byte short, and a missing completion byte.
    cpu->faultShortRead = 1;
    EXPECT_EQ(ReadBlock(0xFF12, 2), B({0x00, 0xEA}));
    cpu->faultNoDone = 1;
    EXPECT_EQ(ReadBlock(0xFF12, 2), B({0x00, 0x04}));
    // A driver error code on the next program or erase call.
    LoadDriver();
    BusSetup();
    cpu->faultDriver = 1;
    cpu->faultDriverCode = 0x0021;
    EXPECT_EQ(Call({1, 0, 0, 0, 0, 0, 1, 0}).substr(14, 2), B({0x21, 0x00}));
    EXPECT_EQ(Call({1, 0, 0, 0, 0, 0, 1, 0}).substr(14, 2), B({0x00, 0x00}));
    // One sector that cannot be erased, once: the others erase, and it keeps what it held.
    const std::string held = B({0x12, 0x34, 0x56, 0x78});
    ASSERT_TRUE(analyzer.ProgramFlash(0x6000, held));
    cpu->faultEraseSector = 2;
    cpu->faultEraseCode = 0x0005;
    EXPECT_EQ(Call({1, 0, 0, 0, 0, 0, 1, 0}).substr(14, 2), B({0x00, 0x00}));
    EXPECT_EQ(Call({1, 0, 0, 0, 0, 0, 2, 0}).substr(14, 2), B({0x05, 0x00}));
    std::string now;
    ASSERT_TRUE(analyzer.Read(0x6000, 4, now));
    EXPECT_EQ(now, held);
    EXPECT_EQ(Call({1, 0, 0, 0, 0, 0, 2, 0}).substr(14, 2), B({0x00, 0x00}));
    ASSERT_TRUE(analyzer.Read(0x6000, 4, now));
    EXPECT_EQ(now, std::string(4, '\xFF'));
}

TEST(SimBootScenario, BootSectionKeysAndTheirErrors)
{
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("[Analyzer]\nAddress=3\n[Boot]\nPowerControl=COM41\nFlashChip=M29F200BB\n"
                                   "Analyzer=3\nPowerOffMinMs=100\nEraseMs=20\n",
                                   ".", s, error))
        << error;
    EXPECT_TRUE(s.boot.enabled);
    EXPECT_EQ(s.boot.powerControl, "COM41");
    EXPECT_EQ(s.boot.flashChip, 0x2000D4u);
    EXPECT_EQ(s.boot.analyzer, 3);
    EXPECT_EQ(s.boot.eraseMs, 20);
    ASSERT_TRUE(sim::ParseScenario("[Analyzer]\nAddress=1\n", ".", s, error));
    EXPECT_FALSE(s.boot.enabled);
    const char *bad[] = {"PowerControl=DTR", "FlashChip=XYZ", "Analyzer=0", "EraseMs=-1", "Speed=1"};
    for (const char *line : bad) {
        EXPECT_FALSE(sim::ParseScenario(std::string("[Analyzer]\n[Boot]\n") + line + "\n", ".", s, error)) << line;
        EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    }
}

TEST(SimBootScenario, TheShippedBootScenarioSwitchesPowerThroughASecondPort)
{
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::LoadScenario(std::string(Q60_SIM_SOURCE_DIR) + "/scenarios/boot.ini", s, error)) << error;
    EXPECT_TRUE(s.boot.enabled);
    EXPECT_EQ(s.portName, "COM40");
    EXPECT_EQ(s.boot.powerControl, "COM41");
    EXPECT_EQ(s.boot.flashChip, 0x0122ABu);
}
