// The firmware update against the device simulator where a fault hides easily: every
// sector an update type selects must arrive as the new firmware has it, a sector whose
// CRC word the file lacks is refused, a lost answer to the run-level request is asked
// again, and an analyzer behind a 2-wire J1708 line is switched to VKX at 9600 Bd.
#include "Q60UpdateTestSupport.h"

#include <algorithm>
#include <vector>

using namespace q60test;

namespace {

class Q60UpdateLink : public UpdateSimTest {
protected:
    // New firmware whose sectors all differ from the analyzer's: platform 5.92 in sector 0
    // (the fixture's), version 1.1 in the trailers of sectors 1..6.
    void SetUp() override
    {
        UpdateSimTest::SetUp();
        for (int s = 1; s <= 6; ++s)
            newFw.Trailer(s, s == 1 ? "Q60Param" : "Q60Sector", 1, 1);
        newFw.FixCrcs();
    }

    // Restarts the simulator with the old image.
    void FreshSim(UpdateLink Link)
    {
        sim.Stop();
        fs::remove_all(dir / "state");
        ASSERT_NO_FATAL_FAILURE(StartSim(Link));
        ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    }
};

TEST_F(Q60UpdateLink, EveryUpdateTypeWritesEachSectorItSelectsAndNoOther)
{
    struct Case {
        int type;
        std::vector<int> written;
    } cases[] = {
        {Q60UpdateComplete, {0, 1, 2, 3, 4, 5, 6}},
        {Q60UpdateParamsAndApplication, {1, 2, 5, 6}},
        {Q60UpdateApplicationOnly, {2, 5, 6}},
        {Q60UpdateParamsOnly, {1, 2, 6}},
    };
    for (const Case &c : cases) {
        const int type = c.type;
        SCOPED_TRACE(Q60UpdateTypeName(type));
        ASSERT_NO_FATAL_FAILURE(FreshSim(UpdateLink::Vkx));
        const std::string before = Flash();
        auto u = MakeEngine(type, true, false, false);
        std::string error;
        ASSERT_TRUE(Update(*u, SparseFirmwareHex(newFw), error)) << error;
        const std::string f = Flash();
        ASSERT_GE(f.size(), size_t(0x40000));
        for (int s = 0; s <= Q60UpdateLastSector; ++s) {
            SCOPED_TRACE("sector " + std::to_string(s));
            EXPECT_EQ(StoredCrc(f, s), ComputedCrc(f, s));
            // The trailer's name and version: those of the file where the sector was
            // written, the analyzer's where it was left alone.
            const uint32_t version = SectorTrailerStart(s) + TrailerVersionOffset;
            const bool written = std::find(c.written.begin(), c.written.end(), s) != c.written.end();
            const auto *from = written ? newFw.Bytes.data() : oldFw.Bytes.data();
            EXPECT_EQ(f.compare(SectorTrailerStart(s), TrailerVersionOffset + 2,
                                std::string(reinterpret_cast<const char *>(from) + SectorTrailerStart(s),
                                            TrailerVersionOffset + 2)),
                      0)
                << "version " << int(uint8_t(f[version])) << "." << int(uint8_t(f[version + 1]));
        }
        // Sectors 7..10 are never touched.
        EXPECT_EQ(f.compare(0x40000, std::string::npos, before, 0x40000, std::string::npos), 0);
    }
}

TEST_F(Q60UpdateLink, ASectorWhoseCrcWordTheFileLacksIsRefusedBeforeTheAnalyzerIsTouched)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::Vkx));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    const std::string frames = sim.Command("FRAMES");
    const std::string withoutCrc4 = SparseFirmwareHex(newFw, 4);
    const std::string withoutCrc6 = SparseFirmwareHex(newFw, 6);
    for (const std::string *hex : {&withoutCrc4, &withoutCrc6}) {
        auto u = MakeEngine(Q60UpdateComplete, true, false, false);
        std::string error;
        EXPECT_FALSE(Update(*u, *hex, error));
        EXPECT_EQ(error, "Evaluation of new Q60 firmware failed !");
    }
    EXPECT_EQ(sim.Command("FRAMES"), frames);
}

TEST_F(Q60UpdateLink, ALostAnswerToTheRunLevelRequestIsAskedAgain)
{
    for (bool ktlp : {false, true}) {
        SCOPED_TRACE(ktlp ? "KTLP" : "VKX");
        ASSERT_NO_FATAL_FAILURE(FreshSim(ktlp ? UpdateLink::J1708 : UpdateLink::Vkx));
        // The analyzer goes to run level 3, but its acknowledgement never arrives.
        ASSERT_TRUE(sim.Ok("LOSE U 1"));
        log.clear();
        auto u = MakeEngine(Q60UpdateComplete, true, false, ktlp);
        std::string error;
        ASSERT_TRUE(Update(*u, SparseFirmwareHex(newFw), error)) << error;
        EXPECT_TRUE(LogHas("Q60 runlevel set to 3."));
        ExpectUpdatedFlash(newFw, false);
    }
}

TEST_F(Q60UpdateLink, AnAnalyzerBehindA2WireJ1708LineIsSwitchedToVkxAt9600)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(UpdateLink::J1708));
    ASSERT_NO_FATAL_FAILURE(QueryAnalyzer());
    // The line echoes what the PC sends, as a 2-wire bus does; the first erase fails so
    // that the analyzer stays on the link the update switched it to.
    ASSERT_TRUE(sim.Ok("ECHO 1"));
    ASSERT_TRUE(sim.Ok("FAILERASE 2 1"));
    auto u = MakeEngine(Q60UpdateComplete, true, false, false);
    std::string error;
    EXPECT_FALSE(Update(*u, SparseFirmwareHex(newFw), error));
    EXPECT_EQ(error, "Erasure of Q60 Flash EPROM sector 0 failed !\n\rError 409 occured.");
    EXPECT_EQ(sim.Command("LINK 2"), "OK VKX 9600");

    // The whole update over the echoing line.
    ASSERT_NO_FATAL_FAILURE(FreshSim(UpdateLink::J1708));
    ASSERT_TRUE(sim.Ok("ECHO 1"));
    auto again = MakeEngine(Q60UpdateComplete, true, false, false);
    ASSERT_TRUE(Update(*again, SparseFirmwareHex(newFw), error)) << error;
    ExpectUpdatedFlash(newFw, false);
}

} // namespace
