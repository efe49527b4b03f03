// The firmware update end to end: an analyzer of the device simulator, read out
// over its link, updated with a firmware file and update module made here; its
// flash checked afterwards, over VKX, behind IBIS and J1708, and over KTLP, and
// failures injected at each step.
#include "Q60UpdateTestSupport.h"

#include "UnitKeloQ60KTLPCl.h"
#include "UnitNorvCAN.h"

#include <functional>

using namespace q60test;

namespace {

class Q60UpdateSim : public UpdateSimTest {};

TEST_F(Q60UpdateSim, CompleteUpdateOverVkxWritesTheNewImageWithTheParametersCarriedOver)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    std::string error;
    ASSERT_TRUE(Update(*u, newFw.FullHex(), error)) << error;
    EXPECT_TRUE(error.empty());
    ExpectUpdatedFlash(newFw, true);
    // The module ran and ended with the restart; the analyzer is at work again, and the
    // update says so only after it was found there.
    EXPECT_EQ(sim.Command("UPDATEMODULE 5"), "OK 0 8F000");
    EXPECT_EQ(sim.Command("RUNLEVEL 5"), "OK 4");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "KELO Analyzer at work again, at runlevel 4.");
    EXPECT_EQ(log.back(), "Q60 firmware updated successfully.");
    EXPECT_TRUE(LogHas("Q60 runlevel set to 3."));
    EXPECT_TRUE(LogHas("Update module read from file " + dir.string() + "/KELOUPDATE_13.HEX downloaded."));
    EXPECT_TRUE(LogHas("Q60 Flash EPROM sector 0 written."));
    EXPECT_TRUE(LogHas("Q60 firmware updated successfully."));
}

TEST_F(Q60UpdateSim, WithoutTheUpdateModuleTheFirmwareRefusesItsOwnSectors)
{
    // A module file without the mark: the analyzer refuses to start it.
    WriteFile((dir / "KELOUPDATE_13.HEX").string(), UpdateModuleHex(0x8F000, 300, "KELO-UPDATE-MODUL_"));
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    std::string error;
    ASSERT_FALSE(Update(*u, SparseFirmwareHex(newFw), error));
    EXPECT_EQ(error, "Downloading of update module failed !\n\rError 409 occured.");
    EXPECT_EQ(sim.Command("UPDATEMODULE 5"), "OK 0 00000");
    // Nothing of the flash was touched.
    const std::string f = Flash();
    EXPECT_EQ(std::memcmp(f.data(), oldFw.Bytes.data(), 0x40000), 0);
}

TEST_F(Q60UpdateSim, UpdateTypesSelectTheirSectors)
{
    struct Case {
        int type;
        std::vector<int> erased;   // sectors the update erases
    } cases[] = {
        {Q60UpdateParamsAndApplication, {1, 2, 5, 6}},
        {Q60UpdateApplicationOnly, {2, 5, 6}},
        {Q60UpdateParamsOnly, {1, 2, 6}},
    };
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    for (const Case &c : cases) {
        SCOPED_TRACE(Q60UpdateTypeName(c.type));
        ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
        const std::string before = Flash();
        auto u = MakeEngine(c.type, true, false, false);
        std::string error;
        ASSERT_TRUE(Update(*u, SparseFirmwareHex(newFw), error)) << error;
        const std::string after = Flash();
        EXPECT_EQ(sim.Command("UPDATEMODULE 5"), "OK 0 00000");   // no module for these types
        for (int s = 0; s <= 10; ++s) {
            const bool erased = std::find(c.erased.begin(), c.erased.end(), s) != c.erased.end();
            const uint32_t start = Q60Sectors[s].Start, size = Q60Sectors[s].End - start + 1;
            if (!erased) {
                EXPECT_EQ(after.compare(start, size, before, start, size), 0) << "sector " << s << " touched";
            } else {
                EXPECT_EQ(StoredCrc(after, s), ComputedCrc(after, s)) << "sector " << s;
            }
        }
        const bool params = std::find(c.erased.begin(), c.erased.end(), 1) != c.erased.end();
        EXPECT_EQ(GetLE16(reinterpret_cast<const uint8_t *>(after.data()) + CfgDeviceAddress), 5);
        if (params) {
            EXPECT_EQ(after.compare(CfgModuleName, 12, "New module 9"), 0);
        }
    }
}

TEST_F(Q60UpdateSim, PreservationOptionsDecideWhatIsCarried)
{
    struct Case {
        bool preserve, sensorsOnly;
        uint16_t address;
        uint8_t area;
        uint32_t sensor;
    } cases[] = {
        {true, false, 5, 0x21, 0x2A5F3},
        {false, true, 1, 0x30, 0x2A5F3},
        {false, false, 1, 0x30, 0x300},
    };
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.preserve) + std::to_string(c.sensorsOnly));
        ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
        auto u = MakeEngine(Q60UpdateParamsOnly, c.preserve, c.sensorsOnly, false);
        std::string error;
        ASSERT_TRUE(Update(*u, SparseFirmwareHex(newFw), error)) << error;
        const std::string f = Flash();
        const auto *p = reinterpret_cast<const uint8_t *>(f.data());
        EXPECT_EQ(GetLE16(p + CfgDeviceAddress), c.address);
        EXPECT_EQ(p[FunctionAreaEntriesAddress + FAAddressOffset], c.area);
        EXPECT_EQ(GetLE32(p + SensorEntriesAddress + SenAddressOffset), c.sensor);
        EXPECT_EQ(StoredCrc(f, 1), ComputedCrc(f, 1));
        // Restore the old image for the next case.
        ASSERT_NO_FATAL_FAILURE(RestartSim(UpdateLink::Vkx));
    }
}

TEST_F(Q60UpdateSim, ParameterUpdateWritesOnlyTheParameterBlock)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    const std::string before = Flash();
    // The sensor assignment tool's use: a new address in the analyzer object's record.
    PutLE16(ana->Config.Bytes + ConfigRecordOffsetOf(CfgDeviceAddress), 77);
    auto u = MakeEngine(Q60UpdateParamsOnly, false, false, false);
    std::string error;
    ASSERT_TRUE(u->WriteFirmwareParameters(ana, error)) << error;
    const std::string f = Flash();
    EXPECT_EQ(GetLE16(reinterpret_cast<const uint8_t *>(f.data()) + CfgDeviceAddress), 77);
    EXPECT_EQ(StoredCrc(f, 1), ComputedCrc(f, 1));
    EXPECT_EQ(std::string(f.data() + CfgParameterSignature), "Up1.0.0");
    for (int s : {0, 2, 3, 4, 5, 6}) {
        const uint32_t start = Q60Sectors[s].Start, size = Q60Sectors[s].End - start + 1;
        EXPECT_EQ(f.compare(start, size, before, start, size), 0) << "sector " << s;
    }
    EXPECT_FALSE(u->WriteFirmwareParameters(nullptr, error));
    EXPECT_EQ(error, "KELO Analyzer object not available.");
}

// The parameter write reads no firmware file: when the analyzer's own parameter block
// cannot be checked, the text says so, and nothing is written.
TEST_F(Q60UpdateSim, ParameterUpdateOfABlockWithoutAValidSignatureSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    const std::string before = Flash();
    const std::string frames = sim.Command("FRAMES");
    // The block signature as read into the record (section at 0x5FCE): its date broken.
    ana->Config.Bytes[3098 + TrailerDateOffset] = 'X';
    auto u = MakeEngine(Q60UpdateParamsOnly, false, false, false);
    std::string error;
    EXPECT_FALSE(u->WriteFirmwareParameters(ana, error));
    EXPECT_EQ(error, "The firmware parameters of the KELO Analyzer cannot be written: the signature of its "
                     "parameter block (flash sector 1) is not valid, so the block cannot be checked before it "
                     "is written again.");
    EXPECT_EQ(error.find("new Q60 firmware"), std::string::npos);
    EXPECT_EQ(Flash(), before);
    EXPECT_EQ(sim.Command("FRAMES"), frames);
}

TEST_F(Q60UpdateSim, BadFilesAreRefusedBeforeTheAnalyzerIsTouched)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    const std::string frames = sim.Command("FRAMES");
    std::string error;
    {
        // A segment at an odd address.
        FirmwareImage odd = newFw;
        auto u = MakeEngine(Q60UpdateComplete, true, false, false);
        std::string hex = SparseFirmwareHex(odd);
        const uint8_t byte = 0x55;
        hex.insert(0, FormatHexRecord(0x6101, 0, &byte, 1) + "\r\n");
        EXPECT_FALSE(Update(*u, hex, error));
        EXPECT_EQ(error, "Evaluation of new Q60 firmware failed !");
    }
    {
        // Sector 4's signature broken.
        FirmwareImage bad = newFw;
        bad.At(SectorTrailerStart(4))[TrailerDateOffset] = 'X';
        bad.FixCrcs();
        auto u = MakeEngine(Q60UpdateComplete, true, false, false);
        EXPECT_FALSE(Update(*u, SparseFirmwareHex(bad), error));
        EXPECT_EQ(error, "Evaluation of new Q60 firmware failed !");
    }
    {
        // The update module 16 bytes above its start.
        WriteFile((dir / "KELOUPDATE_13.HEX").string(), UpdateModuleHex(0x8F010));
        auto u = MakeEngine(Q60UpdateComplete, true, false, false);
        EXPECT_FALSE(u->ReadUpdateModule(error));
        EXPECT_EQ(error, "Update module read from file " + dir.string() +
                             "/KELOUPDATE_13.HEX does not start at address $0008F000 !");
        fs::remove(dir / "KELOUPDATE_13.HEX");
        EXPECT_FALSE(u->ReadUpdateModule(error));
        EXPECT_EQ(error, "Reading of file  " + dir.string() + "/KELOUPDATE_13.HEX failed !\n\rError 1590 occured.");
    }
    {
        auto u = MakeEngine(Q60UpdateParamsOnly, true, false, false);
        EXPECT_FALSE(Update(*u, ":0000000" "1FF\r\n", error));
        EXPECT_EQ(error, "Evaluation of new Q60 firmware failed !");
        EXPECT_FALSE(Update(*u, ":00000001FE\r\n", error));
        EXPECT_EQ(error, "Reading of new Q60 firmware from file " + (dir / "Q60CL_NEW_FW.HEX").string() +
                             " failed !\n\rError 158E occured.");
    }
    EXPECT_EQ(sim.Command("FRAMES"), frames);
}

// Adaptable parameters of the analyzer that the new image cannot take: the update stops before
// anything is sent to the analyzer and names each of them, unless the caller accepts their loss.
// A function-area count goes only with the sums of its areas' sensors and elements: a file that
// holds the count but not one of the sums cannot take it.
TEST_F(Q60UpdateSim, ParametersTheNewFirmwareCannotTakeStopTheUpdateUnlessAccepted)
{
    const std::string count = "function area count " + std::to_string(oldFw.At(CfgFunctionAreaCount)[0]);
    const struct {
        const char *what;
        std::function<void(FirmwareImage &)> change;
        // Bytes the file leaves out (none when both are 0).
        uint32_t leftOutFirst, leftOutLast;
        std::vector<std::string> lost;
    } cases[] = {
        {"no valid function area in the file",
         [](FirmwareImage &F) { PutLE16(F.At(FunctionAreaEntriesAddress) + FACycleTimeOffset, 0); }, 0, 0,
         {"function area count 1 (the parameter sector of the new firmware holds 0 valid function areas)",
          "the parameters of function area 1 (address, door type and flags)"}},
        {"one sensor entry in the file",
         [](FirmwareImage &F) { F.At(SensorEntriesAddress + SensorEntrySize)[SenTypeOffset] = 0; }, 0, 0,
         {"the address of sensor 2 (" + CanNodeIdToHexText(0x10123) + ")"}},
        {"parameters of version 1.5",
         [](FirmwareImage &F) {
             F.At(CfgConfigRomVersion)[0] = 1;
             F.At(CfgConfigRomVersion)[1] = 5;
         },
         0, 0, {"CAN baud rate 125 (the new firmware has none)", "height classification parameters (the new firmware has none)"}},
        {"a file without the OBC data", nullptr, CfgObcData, CfgObcData + 0x1F, {"OBC data"}},
        {"a file without the sensor count", nullptr, CfgSensorCount, CfgSensorCount, {count}},
        {"a file without the total element count", nullptr, CfgTotalElementCount, CfgTotalElementCount + 1, {count}},
    };
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareImage fw = newFw;
        if (c.change)
            c.change(fw);
        fw.FixCrcs();
        const std::string hex =
            c.leftOutLast != 0 ? SparseFirmwareHexWithout(fw, c.leftOutFirst, c.leftOutLast) : SparseFirmwareHex(fw);
        ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
        const std::string before = Flash();
        const std::string frames = sim.Command("FRAMES");
        {
            auto u = MakeEngine(Q60UpdateComplete, true, false, false);
            std::string error;
            EXPECT_FALSE(Update(*u, hex, error));
            EXPECT_EQ(u->DroppedParameters, c.lost);
            EXPECT_EQ(error.rfind("KELO Analyzer not updated: the parameter sector of the new firmware cannot take "
                                  "all of its adaptable parameters, and these would be lost: " +
                                      Q60DroppedParametersText(c.lost) + ".",
                                  0),
                      0u)
                << error;
            EXPECT_TRUE(Flash() == before);
            EXPECT_EQ(sim.Command("FRAMES"), frames);
            EXPECT_EQ(sim.Command("UPDATEMODULE 5"), "OK 0 00000");
        }
        // Accepted by the caller, the update goes on without them.
        auto u = MakeEngine(Q60UpdateComplete, true, false, false);
        std::vector<std::string> asked;
        u->AcceptDroppedParameters = [&](const TKeloAnaCom &, const std::vector<std::string> &Dropped) {
            asked = Dropped;
            return true;
        };
        std::string error;
        EXPECT_TRUE(Update(*u, hex, error)) << error;
        EXPECT_EQ(asked, c.lost);
        EXPECT_EQ(sim.Command("RUNLEVEL 5"), "OK 4");
        ASSERT_NO_FATAL_FAILURE(RestartSim(UpdateLink::Vkx));
    }
}

// The last step before the analyzer is reached may stop the update: nothing is sent then.
TEST_F(Q60UpdateSim, AStepBeforeTheAnalyzerIsReachedCanStopTheUpdate)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    const std::string before = Flash();
    const std::string frames = sim.Command("FRAMES");
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    u->BeforeAnalyzerIsReached = [](TKeloAnaCom &, std::string &Error) {
        Error = "kept nowhere";
        return false;
    };
    std::string error;
    EXPECT_FALSE(Update(*u, SparseFirmwareHex(newFw), error));
    EXPECT_EQ(error, "kept nowhere");
    EXPECT_TRUE(Flash() == before);
    EXPECT_EQ(sim.Command("FRAMES"), frames);
}

// ---- failures in the middle ---------------------------------------------------------------

// A flash chip the update does not know stops it after run level 3, before anything is erased:
// the analyzer goes back to the run level it was queried at, and does its work again.
TEST_F(Q60UpdateSim, UnknownFlashChipStopsBeforeTheEraseWithTheAnalyzerBackAtWorkAndARepeatCompletes)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_TRUE(sim.Ok("FLASHCHIP 5 XX29F999"));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    std::string error;
    EXPECT_FALSE(Update(*u, SparseFirmwareHex(newFw), error));
    EXPECT_EQ(error, "Q60 Flash EPROM unknown !");
    EXPECT_EQ(sim.Command("RUNLEVEL 5"), "OK 4");
    EXPECT_TRUE(LogHas("Q60 runlevel set to 4."));
    EXPECT_FALSE(LogHas("Q60 firmware updated successfully."));
    EXPECT_EQ(log.back(), "Q60 Flash EPROM unknown !");

    ASSERT_TRUE(sim.Ok("FLASHCHIP 5 M29F400BB"));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    auto again = MakeEngine(Q60UpdateComplete, true, false, false);
    ASSERT_TRUE(Update(*again, SparseFirmwareHex(newFw), error)) << error;
    EXPECT_EQ(sim.Command("RUNLEVEL 5"), "OK 4");
}

TEST_F(Q60UpdateSim, FailuresInTheMiddleEndWithTheirTextAndARepeatCompletes)
{
    struct Case {
        const char *what;
        std::string fault;
        std::string error;   // '' = compare the prefix below
        std::string prefix;
    } cases[] = {
        {"erase of sector 0", "FAILERASE 5 1", "Erasure of Q60 Flash EPROM sector 0 failed !\n\rError 409 occured.", ""},
        {"erase of sector 4", "FAILERASE 5 5", "Erasure of Q60 Flash EPROM sector 4 failed !\n\rError 409 occured.", ""},
        // Writes 1..5 load the module (300 bytes in 64-byte chunks); then sector 0's
        // kernel data come first: write 8 is their third chunk, tried three times.
        {"module download", "FAILWRITE 5 3 3", "Downloading of update module failed !\n\rError 409 occured.", ""},
        {"a write of sector 0", "FAILWRITE 5 8 3",
         "Writing to Q60 Flash EPROM sector 0 failed !\n\rError 409 occured on writing of $40 byte to address $00003F80.",
         ""},
        {"the line cut", "CUT 3000", "", "Writing to Q60 Flash EPROM sector "},
    };
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
        ASSERT_TRUE(sim.Ok(c.fault));
        auto u = MakeEngine(Q60UpdateComplete, true, false, false);
        std::string error;
        EXPECT_FALSE(Update(*u, SparseFirmwareHex(newFw), error));
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
        }
        EXPECT_FALSE(LogHas("Q60 firmware updated successfully."));
        EXPECT_EQ(log.back(), error);
        // A retry that fails once only succeeds: the faults end, and the analyzer, back at
        // work (a failure before the erase) or left in its module, takes the repeated update.
        ASSERT_TRUE(sim.Ok("RESET"));
        log.clear();
        auto again = MakeEngine(Q60UpdateComplete, true, false, false);
        ASSERT_TRUE(Update(*again, SparseFirmwareHex(newFw), error)) << error;
        EXPECT_TRUE(LogHas("Q60 firmware updated successfully."));
        ExpectUpdatedFlash(newFw, false);
    }
}

TEST_F(Q60UpdateSim, AWriteThatFailsOnceIsRepeated)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    ASSERT_TRUE(sim.Ok("FAILWRITE 5 15 2"));
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    std::string error;
    ASSERT_TRUE(Update(*u, SparseFirmwareHex(newFw), error)) << error;
    ExpectUpdatedFlash(newFw, false);
}

TEST_F(Q60UpdateSim, AFailureOnTheFirstAnalyzerLeavesTheSecondUntouched)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx, "[Analyzer]\nAddress=6\nName=KELO-Q60CL\n"));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    ASSERT_TRUE(sim.Ok("FAILERASE 5 1"));
    const std::string file = WriteFile((dir / "fw.hex").string(), SparseFirmwareHex(newFw));
    TKeloAnaCom second(TKeloDevInfo{});
    second.Info.Id = 6;
    second.ConfigState = 2;
    second.Config = ana->Config;
    TKeloStringList analyzers, files;
    analyzers.AddObj("first", ana);
    analyzers.AddObj("second", &second);
    files.Add(file);
    files.Add(file);
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    std::string error;
    ASSERT_TRUE(u->ReadUpdateModule(error)) << error;
    EXPECT_FALSE(u->Execute(analyzers, files, error));
    EXPECT_EQ(sim.Command("RUNLEVEL 6"), "OK 3");   // its default, never set
    EXPECT_EQ(sim.Command("UPDATEMODULE 6"), "OK 0 00000");
}

// ---- behind IBIS and J1708, and over KTLP ----------------------------------------------------

TEST_F(Q60UpdateSim, CompleteUpdateBehindIbis)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Ibis));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    ASSERT_TRUE(ana->StartupIsIbis);
    EXPECT_EQ(sim.Command("LINK 5"), "OK IBIS 9600");
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    std::string error;
    ASSERT_TRUE(Update(*u, SparseFirmwareHex(newFw), error)) << error;
    ExpectUpdatedFlash(newFw, false);
    // The restart put the port back on IBIS.
    EXPECT_EQ(sim.Command("LINK 5"), "OK IBIS 9600");
}

TEST_F(Q60UpdateSim, CompleteUpdateBehindJ1708)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::J1708));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    ASSERT_TRUE(ana->StartupIsJ1708);
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    std::string error;
    ASSERT_TRUE(Update(*u, SparseFirmwareHex(newFw), error)) << error;
    ExpectUpdatedFlash(newFw, false);
    EXPECT_EQ(sim.Command("LINK 2"), "OK J1708 9600");
}

TEST_F(Q60UpdateSim, CompleteUpdateOverKtlp)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::J1708));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    auto u = MakeEngine(Q60UpdateComplete, true, false, true);
    EXPECT_EQ(u->ChunkSize, 8);
    std::string error;
    ASSERT_TRUE(Update(*u, SparseFirmwareHex(newFw), error)) << error;
    ExpectUpdatedFlash(newFw, false);
    EXPECT_TRUE(LogHas("Update module read from file " + dir.string() + "/KTLPUPDATE_12.HEX downloaded."));
    // KTLP never moved the port off J1708.
    EXPECT_EQ(sim.Command("LINK 2"), "OK J1708 9600");
}

TEST_F(Q60UpdateSim, KtlpWriteFailureNamesTheChunkAndARepeatCompletes)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::J1708));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    // 300 module bytes are 38 writes of 8 bytes; write 40 is the second chunk of sector 0.
    ASSERT_TRUE(sim.Ok("FAILWRITE 2 40 3"));
    auto u = MakeEngine(Q60UpdateComplete, true, false, true);
    std::string error;
    EXPECT_FALSE(Update(*u, SparseFirmwareHex(newFw), error));
    EXPECT_EQ(error, "Writing to Q60 Flash EPROM sector 0 failed !\n\rError 409 occured on writing of $08 byte to "
                     "address $00003F08.");
    ASSERT_TRUE(sim.Ok("RESET"));
    auto again = MakeEngine(Q60UpdateComplete, true, false, true);
    ASSERT_TRUE(Update(*again, SparseFirmwareHex(newFw), error)) << error;
    ExpectUpdatedFlash(newFw, false);
}

// ---- the restart at the end -------------------------------------------------------------------

// A restart that never comes leaves the analyzer in its update module with the new firmware
// written: that is no success, and the text says what the analyzer answered. The repeat (the
// module left running) completes once the analyzer is found at work again. On each link, asked
// as the analyzer listens there after a restart; the links the update switched are given back.
TEST_F(Q60UpdateSim, ARestartThatNeverComesIsNoSuccessAndARepeatCompletes)
{
    // In this order: each start changes the analyzer's start-up link in the old image.
    const struct {
        const char *what;
        UpdateLink link;
        bool ktlp;
        const char *linkAfter;   // '' for VKX
    } cases[] = {
        {"VKX", UpdateLink::Vkx, false, ""},
        {"behind IBIS", UpdateLink::Ibis, false, "OK IBIS 9600"},
        {"behind J1708", UpdateLink::J1708, false, "OK J1708 9600"},
        {"over KTLP", UpdateLink::J1708, true, "OK J1708 9600"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(RestartSim(c.link));
        ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
        const std::string a = std::to_string(address);
        log.clear();
        ASSERT_TRUE(sim.Ok("FAILRESTART " + a + " 1"));
        auto u = MakeEngine(Q60UpdateComplete, true, false, c.ktlp);
        u->RestartTimeoutMs = 1500;
        std::string error;
        EXPECT_FALSE(Update(*u, SparseFirmwareHex(newFw), error));
        EXPECT_EQ(error, "KELO Analyzer not at work again after its restart: it did not answer within 1.5 s after "
                         "runlevel 0 was sent.\n\rIts update module may still run: the same update, started again, "
                         "finds it there.");
        EXPECT_FALSE(LogHas("Q60 firmware updated successfully."));
        EXPECT_TRUE(LogHas("Q60 Flash EPROM sector 6 written."));
        EXPECT_TRUE(u->ModuleStarted);
        EXPECT_EQ(sim.Command("UPDATEMODULE " + a), "OK 1 8F000");

        log.clear();
        auto again = MakeEngine(Q60UpdateComplete, true, false, c.ktlp);
        again->ModuleRunning = true;
        ASSERT_TRUE(Update(*again, SparseFirmwareHex(newFw), error)) << error;
        EXPECT_TRUE(LogHas("KELO Analyzer at work again, at runlevel 4."));
        EXPECT_EQ(sim.Command("UPDATEMODULE " + a), "OK 0 8F000");
        EXPECT_EQ(sim.Command("RUNLEVEL " + a), "OK 4");
        ExpectUpdatedFlash(newFw, false);
        if (*c.linkAfter) {
            EXPECT_EQ(sim.Command("LINK " + a), c.linkAfter);
        }
    }
}

// An analyzer that answers after its restart, but below work (a restart into run level 3):
// the text names the level it answers at.
TEST_F(Q60UpdateSim, AnAnalyzerThatComesBackBelowWorkIsNamedWithItsRunLevel)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx, "RestartRunLevel=3\n"));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    u->RestartTimeoutMs = 1000;
    std::string error;
    EXPECT_FALSE(Update(*u, SparseFirmwareHex(newFw), error));
    EXPECT_EQ(error, "KELO Analyzer not at work again after its restart: it answers at runlevel 3, below runlevel 4."
                     "\n\rStart the same update again, or switch its power off and on.");
    EXPECT_EQ(sim.Command("UPDATEMODULE 5"), "OK 0 8F000");
}

TEST(Q60UpdateTexts, TypeNamesSectorsAndTimes)
{
    EXPECT_EQ(Q60UpdateTypeName(0), "complete");
    EXPECT_EQ(Q60UpdateTypeName(1), "firmware parameters and application module");
    EXPECT_EQ(Q60UpdateTypeName(4), "");
    EXPECT_EQ(Q60UpdateModuleFileName("/x/", true), "/x/KTLPUPDATE_12.HEX");
    EXPECT_EQ(Q60UpdateModuleFileName("/x/", false), "/x/KELOUPDATE_13.HEX");
    struct {
        double s;
        int digits, decimals;
        const char *want;
    } times[] = {{12.345, 4, 1, "12.3"}, {0.1534, 2, 2, "0.15"}, {1.234, 2, 2, "1.20"}, {0, 4, 1, "0.0"},
                 {123.456, 4, 1, "123.5"}};
    for (const auto &t : times)
        EXPECT_EQ(FormatFixedSeconds(t.s, t.digits, t.decimals), t.want) << t.s;
}

} // namespace
