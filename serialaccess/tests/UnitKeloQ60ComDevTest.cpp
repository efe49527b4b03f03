// The serial device builders on read-outs made from test firmware images.
#include "UnitKeloQ60ComDev.h"

#include "Dialogs.h"
#include "Q60FirmwareImage.h"
#include "UnitKeloCycleTabList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace q60test;

namespace {

// Builds analyzer, function-area and sensor objects from read-outs without a port or a device. The
// Builders fixture holds a firmware image; a test edits its bytes, Read copies the configuration
// sections into a read-out, and Build turns that into objects hanging from ana. Image edits must
// therefore come before Read, while edits to the returned read-out affect that copy alone. The
// builders also work on globals (the function-area registry, the catalogue pointer and the
// scripted dialogs), which the fixture sets up and clears around each test. The tests own what was
// built and release it with FreeObjects, including what a failed build left behind.
void FreeObjects(TKeloAnaCom *Ana)
{
    if (!Ana)
        return;
    // Places count from 1. A place that was never filled holds null, which delete ignores, so
    // partly built analyzers can be freed too.
    for (int i = 1; i <= KeloMaxSensors; ++i)
        delete Ana->Sensors[size_t(i)];
    for (int i = 1; i <= KeloMaxFAs; ++i)
        delete Ana->FunctionAreas[size_t(i)];
    // The analyzer goes last because both loops read its arrays.
    delete Ana;
}

class Builders : public ::testing::Test {
protected:
    void SetUp() override
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
        // The registry is global, so areas left in it would take places from this test's areas.
        ClearFARegistry();
        fw.Standard();
        auto *t = new TKeloSenCycleTabList;
        t->TypeName = "RNGE7.08";
        t->InfoByte = 0x17;
        catalogue->SenTypes->AddObj(t->TypeName, t);
        // The builders reach the catalogue through this global pointer. It refers to a member of
        // the fixture, so TearDown sets it back to null.
        ComBuildCatalogue = catalogue.get();
    }
    void TearDown() override
    {
        // Frees whatever the last build left in ana. A test that frees its objects earlier has to
        // set ana to null, or they would be deleted twice here.
        FreeObjects(ana);
        ClearFARegistry();
        ComBuildCatalogue = nullptr;
        DialogScript::Deactivate();
    }
    // What a read-out of the image would deliver.
    TQ60ReadOut Read()
    {
        TQ60ReadOut r;
        // A section that would reach past the end of the image is skipped, and its bytes in the
        // record stay as the new read-out had them.
        for (const TConfigSection &s : ConfigSections)
            if (s.Address + uint32_t(s.Length) <= fw.Bytes.size())
                std::memcpy(r.Config.Bytes + s.RecordOffset, fw.At(s.Address), size_t(s.Length));
        r.Identified = true;
        r.RunLevel = 4;
        r.SensorIdentityCount = 2;
        // Read-out sensors count from 0 and built sensors from 1, so these texts end up in
        // ana->Sensors[1].
        r.Sensors[0].ProductName = "RNGE7-DISTANCE";
        r.Sensors[0].Firmware1 = "E16";
        r.Sensors[0].Firmware2 = "V2.31";
        return r;
    }
    void SetProductName(TQ60ReadOut &R, const char *Name)
    {
        // The 32-byte field is cleared first because a shorter name would keep the tail of the old
        // one: "KELO-Q60S" over "KELO-Q60CL" would read "KELO-Q60SL". Name must not be longer than
        // the field.
        std::memset(R.Config.Bytes + 2, 0, 32);
        std::memcpy(R.Config.Bytes + 2, Name, std::strlen(Name));
    }
    // Area numbers count from 1 as in the analyzer object, so FA(1) is the entry at the table's
    // start.
    uint8_t *FA(int i) { return fw.At(FunctionAreaEntriesAddress + FunctionAreaEntrySize * uint32_t(i - 1)); }
    bool Build(const TQ60ReadOut &R) { return BuildAnalyzerObjects(1, 0, 0, code, &counter, ana, nullptr, R); }
    // Null means either that the area was not built or that it is of another class. ana itself
    // must not be null.
    TKeloFACom *Area(int i) { return dynamic_cast<TKeloFACom *>(ana->FunctionAreas[size_t(i)]); }

    FirmwareImage fw;
    std::unique_ptr<TKeloCycleTabList> catalogue = std::make_unique<TKeloCycleTabList>();
    TKeloAnaCom *ana = nullptr;
    int code = -1;
    uint16_t counter = 0;
};

// A cycle time of 0 is corrected first and mapped by analyzer class afterwards. For the KELO-Q60C
// the message names 4000 while the area ends up with 20000, the same value the KELO-Q60CL gives
// for a stored 4000. The KELO-Q60S keeps its value: 8000 stays 8000, and the corrected 22900 is
// also the result.
TEST_F(Builders, CycleTimesCorrectedAndMappedByAnalyzerClass)
{
    struct Case {
        const char *product;
        uint16_t cycle;
        uint16_t expected;
        const char *message;   // '' for none
    } cases[] = {
        {"KELO-Q60C", 0, 20000, "Cycle time value for FA #1 is 0 \xC2\xB5s -> corrected to 4000 \xC2\xB5s.\n"},
        {"KELO-Q60CL", 8000, 24000, ""},
        {"KELO-Q60CL", 4000, 20000, ""},
        {"KELO-Q60S", 0, 22900, "Cycle time value for FA #1 is 0 \xC2\xB5s -> corrected to 22900 \xC2\xB5s.\n"},
        {"KELO-Q60S", 8000, 8000, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.product) + " " + std::to_string(c.cycle));
        // The cycle time is written to the image and so must precede Read; the product name is
        // changed in the read-out and so follows it.
        PutLE16(FA(1) + FACycleTimeOffset, c.cycle);
        TQ60ReadOut r = Read();
        SetProductName(r, c.product);
        // Cleared for each case, so that the count of one message below covers this build alone.
        DialogScript::ClearHistory();
        ASSERT_TRUE(Build(r));
        ASSERT_NE(Area(1), nullptr);
        EXPECT_EQ(Area(1)->CycleTime, c.expected);
        if (*c.message) {
            ASSERT_EQ(DialogScript::History().size(), 1u);
            EXPECT_EQ(DialogScript::History()[0].text, c.message);
        } else {
            EXPECT_TRUE(DialogScript::History().empty());
        }
        FreeObjects(ana);
        ana = nullptr;
    }
}

TEST_F(Builders, AreasBeyondTheEighthAreBuiltButNotRegistered)
{
    *fw.At(CfgFunctionAreaCount) = 10;
    // Area 1 keeps the entry of the standard image. The others get addresses of their own, 0x22 to
    // 0x2A, and a cycle time other than 0, which would be corrected with a message.
    for (int i = 2; i <= 10; ++i) {
        FA(i)[FAAddressOffset] = uint8_t(0x20 + i);
        PutLE16(FA(i) + FACycleTimeOffset, 20000);
    }
    ASSERT_TRUE(Build(Read()));
    ASSERT_EQ(ana->FACount, 10);
    EXPECT_TRUE(Area(1)->Valid);
    // The slot number kept in the area must lead back to that same area in the registry.
    EXPECT_EQ(FARegistry[Area(1)->RegistrySlot], Area(1));
    // Areas 9 and 10 exist as objects, but they are marked as not valid and no registry place
    // points to them.
    for (int i = 9; i <= 10; ++i) {
        ASSERT_NE(Area(i), nullptr) << i;
        EXPECT_FALSE(Area(i)->Valid) << i;
        for (TKeloFA *entry : FARegistry)
            EXPECT_NE(entry, Area(i));
    }
}

// An analyzer without one of its areas or sensors is not the analyzer that was read: the
// build fails and names what could not be made (the areas and sensors made before it stay
// with the analyzer, for the caller to show or to free).
TEST_F(Builders, AnAreaOrSensorThatCannotBeMadeFailsTheBuildAndIsNamed)
{
    {
        SCOPED_TRACE("no free place in the function-area registry");
        // One object is enough to occupy the registry: every place points to it, so none is free
        // for area 1.
        TKeloFAQ60 holder(TKeloDevInfo{});
        for (TKeloFA *&entry : FARegistry)
            entry = &holder;
        std::string unbuilt;
        EXPECT_FALSE(BuildAnalyzerObjects(1, 0, 0, code, &counter, ana, nullptr, Read(), &unbuilt));
        // Done before any ASSERT can leave the block, because holder is a local and the registry
        // must not keep pointers to it.
        ClearFARegistry();
        EXPECT_EQ(code, Q60ComNoRegistrySlot);
        ASSERT_NE(ana, nullptr);
        EXPECT_EQ(ana->FunctionAreas[1], nullptr);
        EXPECT_EQ(unbuilt, "KELO Analyzer 08 1234: function area 1 (address 33) could not be made: the program "
                           "holds at most 32 function areas at once, and as many are in use.");
        FreeObjects(ana);
        ana = nullptr;
    }
    {
        // Area 1 holds the second sensor, area 2 the first; the areas are given their sensors
        // in the configuration's order, and area 1's element count is never met: it names
        // more sensors than the two the configuration holds.
        SCOPED_TRACE("an area that names more sensors than the analyzer holds");
        *fw.At(CfgFunctionAreaCount) = 2;
        FA(1)[FASensorCountOffset] = 1;
        FA(2)[FAAddressOffset] = 0x22;
        FA(2)[FASensorCountOffset] = 1;
        PutLE16(FA(2) + FACycleTimeOffset, 20000);
        // The first assignment byte of a sensor entry is the number of its area: 2 for the first
        // sensor and 1 for the second.
        fw.At(SensorEntriesAddress)[SenAssignmentsOffset] = 2;
        fw.At(SensorEntriesAddress)[SenAssignmentsOffset + 1] = 1;
        fw.At(SensorEntriesAddress + SensorEntrySize)[SenAssignmentsOffset] = 1;
        fw.At(SensorEntriesAddress + SensorEntrySize)[SenAssignmentsOffset + 1] = 1;
        fw.FixCrcs();
        std::string unbuilt;
        EXPECT_FALSE(BuildAnalyzerObjects(1, 0, 0, code, &counter, ana, nullptr, Read(), &unbuilt));
        EXPECT_EQ(code, Q60ComCreateFailed);
        // The analyzer is still there after the failure, with what was made before it; TearDown
        // frees it.
        ASSERT_NE(ana, nullptr);
        // Both configured sensors are already given out when area 1 asks for another, so the one
        // that cannot be made is number 3.
        EXPECT_EQ(unbuilt, "KELO Analyzer 08 1234: sensor 3 of function area 1 (address 33) could not be made: the "
                           "areas name more sensors than the 2 of the analyzer's configuration.");
    }
}

// A flag of 0 marks a bad sector. Index 2 is the storage sector: its flag may be 0 without a
// warning, while 3 or 6 brings one message. The flag count reaches the analyzer in every case.
TEST_F(Builders, SectorChecksumWarningLeavesOutTheStorageSector)
{
    struct Case {
        int badSector;
        bool warned;
    } cases[] = {{-1, false}, {2, false}, {3, true}, {6, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.badSector);
        TQ60ReadOut r = Read();
        r.SectorFlagCount = 7;
        r.SectorFlags.fill(1);
        if (c.badSector >= 0)
            r.SectorFlags[size_t(c.badSector)] = 0;
        DialogScript::ClearHistory();
        ASSERT_TRUE(Build(r));
        EXPECT_EQ(ana->SectorFlagCount, 7);
        EXPECT_EQ(DialogScript::History().size(), c.warned ? 1u : 0u);
        if (c.warned) {
            // The size check above is an EXPECT and lets the test go on, so this ASSERT protects
            // the access to the first entry.
            ASSERT_FALSE(DialogScript::History().empty());
            EXPECT_NE(DialogScript::History()[0].text.find("checksum error"), std::string::npos);
        }
        FreeObjects(ana);
        ana = nullptr;
    }
}

TEST_F(Builders, LayoutTwoGivesEachAreaTheSensorsItsRecordsName)
{
    *fw.At(CfgSensorCount) = 0;
    TQ60ReadOut r = Read();
    // The builder for layout two is meant for configurations that give a CAN rate but no sensors;
    // this confirms that clearing the sensor count produced one.
    ASSERT_TRUE(HasCanBaudButNoSensors(r.Config));
    r.FACount = 2;
    r.FAListA[0] = 0x30;
    r.FAListA[1] = 0x31;
    r.FAListB[0] = 7;
    r.FAListB[1] = 8;
    r.SensorIdentityCount = 3;
    // Byte 5 of a sensor's device number names its area: sensors 1 and 3 go to area 1, sensor 2 to
    // area 2.
    const uint8_t areas[3] = {1, 2, 1};
    for (int s = 0; s < 3; ++s)
        r.SensorDeviceNumbers[size_t(s)][5] = areas[s];
    ASSERT_TRUE(BuildAnalyzerObjects2(1, 0, 0, code, &counter, ana, nullptr, r));
    EXPECT_TRUE(ana->CanBaudButNoSensors);
    ASSERT_EQ(ana->FACount, 2);
    EXPECT_EQ(ana->SensorCount, 3);
    EXPECT_EQ(ana->GetFAAddress(2), 0x31);
    EXPECT_EQ(ana->FAExtraByte[1], 8);
    ASSERT_NE(Area(1), nullptr);
    ASSERT_NE(Area(2), nullptr);
    EXPECT_EQ(Area(1)->SensorCount, 2);
    EXPECT_EQ(Area(2)->SensorCount, 1);
    // The flags follow the read-out's order, counted from 0: area 1 has positions 0 and 2.
    const TFlags16 first = ana->FASelection[0];
    EXPECT_TRUE(first[0]);
    EXPECT_FALSE(first[1]);
    EXPECT_TRUE(first[2]);
    EXPECT_EQ(ana->GetFASensorCount(1), 2);
    // The analyzer numbers its sensors area by area: 1 and 2 belong to area 1, so the first sensor
    // of area 2 becomes number 3, although it was second in the read-out.
    EXPECT_EQ(ana->Sensors[3], Area(2)->Sensors[1]);
    EXPECT_NE(Area(2)->Sensors[1], nullptr);
}

TEST_F(Builders, ObjectsCarryTheReadOutAndThePortName)
{
    TQ60ReadOut r = Read();
    r.FeatureFlags = 0x1234;
    r.RunLevel = 5;
    uint32_t running = 0;
    OnComAnalyzerCreated = [&](void *, TKeloDevice *d, uint16_t *) { running = d->Info.RunningNumber; };
    // The builder raises the caller's counter before using it, so 41 gives the analyzer running
    // number 42.
    counter = 41;
    // Address, wanted flags and mask all differ, so a mix-up between these arguments would show in
    // the checks below.
    ASSERT_TRUE(BuildAnalyzerObjects(9, 0xF0, 0xFF, code, &counter, ana, nullptr, r));
    OnComAnalyzerCreated = nullptr;
    EXPECT_EQ(running, 42u);
    EXPECT_EQ(ana->Info.Kind, KeloKindAnalyzer);
    EXPECT_EQ(ana->DeviceAddress, 9);
    EXPECT_EQ(ana->FeatureFlagsRead, 0x1234u);
    EXPECT_EQ(ana->WantedFeatureFlags, 0xF0u);
    EXPECT_EQ(ana->FeatureMask, 0xFFu);
    EXPECT_EQ(ana->RunLevel, 5);
    EXPECT_EQ(ana->ConfigState, 2);
    EXPECT_EQ(ana->ProductName, "KELO-Q60CL");
    EXPECT_EQ(ana->MappedCycleTime(), 20000);
    auto *sen = dynamic_cast<TKeloSenCom *>(ana->Sensors[1]);
    ASSERT_NE(sen, nullptr);
    EXPECT_EQ(sen->TypeName.str(), "RNGE7-DISTANCE");
    // The text shown is the second firmware field; the first one, "E16", is not used here.
    EXPECT_EQ(sen->FirmwareText.str(), "V2.31");
    EXPECT_EQ(sen->Flags, ana->GetSensorInfoByte(1));
}

TEST_F(Builders, AnalyzerThatCannotBeMadeStopsTheBuild)
{
    TQ60ReadOut r = Read();
    // ConfigRecordOffsetOf turns the image address into a position in the record, so the value is
    // changed in the read-out and the image stays as it was.
    PutLE16(r.Config.Bytes + ConfigRecordOffsetOf(CfgTotalElementCount), 300);   // evaluation refuses it
    EXPECT_FALSE(Build(r));
    EXPECT_EQ(code, Q60ComCreateFailed);
    // Nothing is left to free here, unlike a failure at an area or sensor, which leaves the
    // analyzer with the caller.
    EXPECT_EQ(ana, nullptr);
    ASSERT_EQ(DialogScript::History().size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this checks the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(DialogScript::History()[0].text.rfind("Creating TKeloAnaCom object:\n", 0), 0u);
    for (TKeloFA *entry : FARegistry)
        EXPECT_EQ(entry, nullptr);
}

} // namespace
