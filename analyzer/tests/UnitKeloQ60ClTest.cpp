/*
 * Checks the memory image, analyzer, function area and sensor classes together, mostly on one
 * generated firmware image. Image loads that image from a HEX file, Analyzer stores its
 * configuration into an analyzer, and the test then calls EvaluateConfiguration, which fills the
 * properties and tables being compared. A test that changes the image must renew its checksums
 * before loading; one that changes Config.Bytes must evaluate again. The sensor and area tests
 * wire their objects by hand. The catalogue pointer and the area registry are global, so entries
 * have to be removed before their objects die.
 */
#include "UnitKeloQ60Cl.h"

#include "Q60FirmwareImage.h"
#include "TextCodec.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloQ60Naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

using namespace q60test;

namespace {

// The port name matters to the registry test, which looks areas up by port and address.
TKeloDevInfo DevInfo(uint8_t Kind, uint32_t Id = 1, const char *Port = "COM1")
{
    TKeloDevInfo i;
    i.Kind = Kind;
    i.Id = Id;
    i.PortName = Port;
    return i;
}

// The name serves both as the key in the list and as the type's own name. The information byte
// comes back from GetSensorInfoByte and as the flags of cycle table elements.
void AddSensorType(TKeloCycleTabList &Cat, const std::string &Name, uint8_t Info)
{
    auto *t = new TKeloSenCycleTabList;
    t->TypeName = Name;
    t->InfoByte = Info;
    Cat.SenTypes->AddObj(Name, t);
}

class Q60Classes : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "q60clXXXXXX";
        // mkdtemp replaces the six X in place, so the path is usable only after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fw_.Standard();
        AddSensorType(*catalogue_, "RNGE7.08", 0x17);
        // Differs from the plain type only in the top bit of the information byte, so a test can
        // tell which of the two was found.
        AddSensorType(*catalogue_, "RNGE7.08.180", 0x97);
    }
    void TearDown() override
    {
        // The catalogue dies with the fixture, so the global must not keep pointing to it.
        if (KeloCycleTabs == catalogue_.get())
            KeloCycleTabs = nullptr;
        std::filesystem::remove_all(dir_);
    }
    // An image loaded from fw_ as a firmware file.
    std::unique_ptr<TKeloQ60Mem> Image()
    {
        auto mem = std::make_unique<TKeloQ60Mem>();
        int lines, io, err;
        // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
        // failed load the image is still returned.
        EXPECT_TRUE(mem->LoadFirmwareFile(WriteFile(dir_ + "/fw.hex", fw_.FullHex()), lines, io, err));
        return mem;
    }
    // An analyzer whose configuration comes from fw_.
    std::unique_ptr<TKeloQ60> Analyzer()
    {
        auto ana = std::make_unique<TKeloQ60>(DevInfo(KeloKindAnalyzer));
        int err = 0;
        // The image is a temporary that ends with this statement; from here on the analyzer works
        // on its own record. That record is stored but not evaluated.
        EXPECT_TRUE(Image()->StoreToAnalyzer(ana.get(), err)) << err;
        return ana;
    }
    // Counts from 0, so Sensor(1) is the entry of sensor 2. It points into fw_, so it affects only
    // images loaded later.
    uint8_t *Sensor(int i) { return fw_.At(SensorEntriesAddress + SensorEntrySize * i); }

    FirmwareImage fw_;
    std::string dir_;
    std::unique_ptr<TKeloCycleTabList> catalogue_ = std::make_unique<TKeloCycleTabList>();
};

// Follows the standard image through the evaluation, from single properties to the element table,
// and then clears it.
TEST_F(Q60Classes, ConfigurationEvaluatedIntoPropertiesAndTables)
{
    auto ana = Analyzer();
    EXPECT_EQ(ana->ConfigState, 2);
    TStringList problems;
    ana->EvaluateConfiguration(catalogue_.get(), &problems);
    EXPECT_EQ(problems.Count(), 0);
    EXPECT_TRUE(ana->Evaluated);
    EXPECT_TRUE(ana->IsConfigurationRead());
    EXPECT_EQ(ana->ProductName, "KELO-Q60CL");
    // The device number is the year in two digits and the serial number: 8 and 1234 give "08
    // 1234".
    EXPECT_EQ(ana->Info.Name.str(), "KELO-Q60CL [08 1234]");
    EXPECT_EQ(ana->Info.TypeText.str(), "08 1234");
    EXPECT_EQ(ana->DeviceNumberText(), "08 1234");
    EXPECT_EQ(ana->CpuClock, 20000000u);
    EXPECT_EQ(ana->SensorInterfaceType, "CAN");
    EXPECT_EQ(ana->Asc0BaudRate, 9600u);
    EXPECT_EQ(ana->MaxServiceBaudRate, 115200u);
    EXPECT_TRUE(ana->StartupIsIbis);
    EXPECT_FALSE(ana->StartupIsJ1708);
    // True for the 8 data bits, parity N and 1 stop bit of the standard image.
    EXPECT_TRUE(ana->Ibis8N1);
    EXPECT_EQ(ana->StartupProtocolText, "IBIS Protocol");
    EXPECT_EQ(ana->ConfigRomVersion, MemVersionWord(1, 7));
    EXPECT_EQ(ana->FACount, 1);
    EXPECT_EQ(ana->SensorCount, 2);
    EXPECT_EQ(ana->TotalElementCount, 3);
    EXPECT_EQ(ana->DeviceAddress, 1);
    EXPECT_EQ(ana->CycleTime, 20000);
    EXPECT_EQ(ana->PlatformVersionText(), "5.91");
    EXPECT_EQ(ana->PlatformDescription, "Pelta platform 5.91");
    EXPECT_EQ(ana->InherentFirmwareName, "S1_AQ60CL_P5_I2_CX");
    // Only the inherent name reads an erased block as no name.
    EXPECT_EQ(ana->AdaptedFirmwareName, TextCodec::Win1252ToUtf8(std::string(59, '\xFF')));
    // The trailing blank of the module name is kept, unlike the blanks around the platform
    // description.
    EXPECT_EQ(ana->ModuleName, "Module 7 ");
    EXPECT_EQ(ana->ParameterSignature, "PARAM-A");
    EXPECT_EQ(ana->ConfigSignatureName, "Q60Param");
    EXPECT_EQ(ana->ConfigDate, "Mar 4 2008");
    std::string model;
    EXPECT_EQ(ana->ModelName(model), 2);
    EXPECT_EQ(model, "KELO-Q60CL");

    EXPECT_EQ(ana->GetFAAddress(1), 0x21);
    // Areas count from 1 in the methods and from 0 in the tables. An area beyond FACount gives 0,
    // not an error.
    EXPECT_EQ(ana->GetFAAddress(2), 0);
    EXPECT_EQ(ana->FAInputPolarity[0], 1);
    EXPECT_EQ(ana->FAElementCount[0], 3);
    EXPECT_EQ(ana->FASensorCount[0], 2);
    EXPECT_EQ(ana->FAAssignmentCount[0], 3);
    EXPECT_EQ(ana->GetSensorElementCount(1), 2);
    EXPECT_EQ(ana->GetSensorElementCount(2), 1);
    EXPECT_EQ(ana->GetSensorAddress(2), 0x101u);
    EXPECT_EQ(ana->GetSensorAddress(3), 0u);
    EXPECT_EQ(ana->GetSensorTypeName(1), "RNGE7.08");
    // Both sensor entries refer to type 1, so sensor 2 has the same information byte.
    EXPECT_EQ(ana->GetSensorInfoByte(2), 0x17);
    EXPECT_EQ(ana->SensorFAAddr[1], 0x21);
    // The high byte is 32 * (sensor - 1), the low byte 16 * element. Element 3 of sensor 2 gives
    // 0x20 and 0x30, so 0x2030; unused places hold 0xFFFF.
    EXPECT_EQ(ana->ElementTable[0], 0x0010);
    EXPECT_EQ(ana->ElementTable[1], 0x0020);
    EXPECT_EQ(ana->ElementTable[2], 0x2030);
    EXPECT_EQ(ana->ElementTable[3], 0xFFFF);
    EXPECT_EQ(ana->DoorString, "\x21\x21\x21");

    uint8_t lo, hi;
    ana->GetFAAddressRange(lo, hi);
    EXPECT_EQ(lo, 0x21);
    EXPECT_EQ(hi, 0x21);
    TKeloSensorElementList list;
    // Collects the low bytes of the entries whose high byte is 32; only 0x2030 matches.
    ana->CollectSensorElements(32, list);
    ASSERT_EQ(list.Count, 1);
    EXPECT_EQ(list.Items[0], 0x30);

    // Clears the raw record as well as the flags, so the analyzer must be filled again before the
    // next evaluation.
    ana->ClearConfiguration();
    EXPECT_FALSE(ana->IsConfigurationRead());
    EXPECT_FALSE(ana->Evaluated);
    EXPECT_EQ(ana->Config.Bytes[148], 0);
}

// A name missing from the catalogue is replaced by a general one of its family, or by 8xxxx when
// no family fits, even for an empty name. The evaluation goes on and adds one problem for each
// sensor concerned.
TEST_F(Q60Classes, UnknownSensorTypesAreReplacedAndReported)
{
    struct Case {
        const char *stored, *replaced;
    } cases[] = {
        {"Distance SensorX", "RNGE7.xx"},
        {"RNGE7.99", "RNGE7.xx"},
        {"XK-200", "8xxxx"},
        {"", "8xxxx"},
    };
    for (const auto &c : cases) {
        FirmwareImage fw;
        fw.Standard();
        // Without clearing, the end of the old name would remain: "XK-200" over "RNGE7.08" would
        // read "XK-20008".
        std::memset(fw.At(SensorTypeSectionAddress), 0, 16);
        std::memcpy(fw.At(SensorTypeSectionAddress), c.stored, std::strlen(c.stored));
        fw.FixCrcs();
        // Analyzer loads from fw_, so the finished image has to be assigned first.
        fw_ = fw;
        auto ana = Analyzer();
        TStringList problems;
        ana->EvaluateConfiguration(catalogue_.get(), &problems);
        // Two sensors share the one type entry, so one bad name is reported twice; index 1 is the
        // report on sensor 2.
        ASSERT_EQ(problems.Count(), 2) << c.stored;
        EXPECT_EQ(problems[1], "Name '" + std::string(c.stored) + "' of sensor #2 not known, using name '" +
                                   c.replaced + "'.");
        EXPECT_EQ(ana->GetSensorTypeName(1), c.replaced);
        // Neither replacement name is in this catalogue, and the information byte reads 0.
        EXPECT_EQ(ana->GetSensorInfoByte(1), 0);
    }
    // A turned sensor carries the ".180" name and the information byte of that type.
    fw_.Standard();
    Sensor(1)[SenEnvironmentOffset] = 1;
    fw_.FixCrcs();
    auto ana = Analyzer();
    TStringList problems;
    ana->EvaluateConfiguration(catalogue_.get(), &problems);
    EXPECT_EQ(problems.Count(), 0);
    EXPECT_EQ(ana->GetSensorTypeName(2), "RNGE7.08.180");
    EXPECT_EQ(ana->GetSensorInfoByte(2), 0x97);
    // Without a catalogue nothing is known; no problem list is needed.
    ana->EvaluateConfiguration(nullptr, nullptr);
    // Even RNGE7.08, known a moment ago, is replaced when there is no catalogue.
    EXPECT_EQ(ana->GetSensorTypeName(1), "RNGE7.xx");
}

// Changes the record in place, so no checksums are involved. Each change stays in the record for
// the following steps, and each needs a new evaluation to take effect.
TEST_F(Q60Classes, EvaluationLimits)
{
    auto ana = Analyzer();
    // Oscillator clocks other than 3686400 Hz allow 38400 Bd only.
    PutLE32(ana->Config.Bytes + 76, 3686401);
    ana->EvaluateConfiguration(catalogue_.get(), nullptr);
    // One hertz above 3686400 is enough to lose the higher rate, so the clock has to match
    // exactly.
    EXPECT_EQ(ana->MaxServiceBaudRate, 38400u);

    // No function area: no area tables, no door string.
    ana->Config.Bytes[ConfigRecordOffsetOf(CfgFunctionAreaCount)] = 0;
    ana->EvaluateConfiguration(catalogue_.get(), nullptr);
    EXPECT_EQ(ana->FACount, 0);
    EXPECT_EQ(ana->GetFAAddress(1), 0);
    EXPECT_EQ(ana->FAElementCount[0], 0);
    EXPECT_EQ(ana->DoorString, "");
    EXPECT_EQ(ana->ElementTable[0], 0xFFFF);

    // Damaged counts stay inside the 16 entries of the configuration.
    ana->Config.Bytes[ConfigRecordOffsetOf(CfgFunctionAreaCount)] = 200;
    ana->Config.Bytes[ConfigRecordOffsetOf(CfgSensorCount)] = 250;
    ana->EvaluateConfiguration(catalogue_.get(), nullptr);
    // The stored 200 areas and 250 sensors are both cut to 16, without an exception.
    EXPECT_EQ(ana->FACount, 16);
    EXPECT_EQ(ana->SensorCount, 16);

    // Counts held in bytes: above 255 the configuration is refused.
    auto bad = Analyzer();
    PutLE16(bad->Config.Bytes + ConfigRecordOffsetOf(CfgTotalElementCount), 256);
    EXPECT_THROW(bad->EvaluateConfiguration(catalogue_.get(), nullptr), std::range_error);
    // A refused configuration must not count as evaluated.
    EXPECT_FALSE(bad->Evaluated);
    // 255 is the largest element count accepted. It is set so that the second exception can come
    // only from the device address 300.
    PutLE16(bad->Config.Bytes + ConfigRecordOffsetOf(CfgTotalElementCount), 255);
    PutLE16(bad->Config.Bytes + ConfigRecordOffsetOf(CfgDeviceAddress), 300);
    EXPECT_THROW(bad->EvaluateConfiguration(catalogue_.get(), nullptr), std::range_error);
}

// Builds an analyzer with its function area from the image alone and compares both with the
// configuration fields.
TEST_F(Q60Classes, VirtualAnalyzerFromAFirmwareImage)
{
    KeloCycleTabs = catalogue_.get();
    auto mem = Image();
    // Starts at a value that no result uses, so the 0 expected below must have been written by the
    // call.
    int err = -5;
    ASSERT_TRUE(mem->CreateVirtualAnalyzer(err)) << err;
    EXPECT_EQ(err, 0);
    // The analyzer and its areas belong to the image. This pointer and fa below are stale once the
    // second build has replaced them.
    TKeloQ60 *ana = mem->VirtualAnalyzer;
    ASSERT_NE(ana, nullptr);
    EXPECT_EQ(ana->Info.Kind, KeloKindAnalyzer);
    EXPECT_EQ(ana->Info.Id, 1u);
    ASSERT_EQ(mem->FAList.Count(), 1);
    // The list is keyed by the running number in hexadecimal bytes, here the area address 0x21.
    EXPECT_EQ(mem->FAList[0], "00 00 21");
    auto *fa = dynamic_cast<TKeloFAQ60 *>(mem->FAList.Obj(0));
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(ana->GetFunctionArea(1), fa);
    EXPECT_EQ(fa->Analyzer, ana);
    EXPECT_TRUE(fa->Valid);
    EXPECT_EQ(fa->FANo, 1);
    EXPECT_EQ(fa->FAAddr, 0x21);
    // Comes from the extra byte of the area entry, which the standard image sets to 7.
    EXPECT_EQ(fa->DoorType, 7);
    EXPECT_EQ(fa->SensorCount, 2);
    EXPECT_EQ(fa->Info.RunningNumber, 0x21u);
    const TKeloCycleTab *tab = fa->CycleTab;
    EXPECT_EQ(tab->Description, "unknown");
    ASSERT_EQ(tab->ElemCount, 3);
    EXPECT_EQ(tab->SensorCount, 2);
    EXPECT_EQ(tab->GetElem(0)->GetAddress(), 0);
    EXPECT_EQ(tab->GetElem(0)->ElemNo, 0x10);
    // Group is the place in the table counted from 1, not the sensor: this second element still
    // belongs to sensor 1.
    EXPECT_EQ(tab->GetElem(1)->Group, 2u);
    // The element word 0x2030 is split up: the high byte becomes the address 32, the low byte the
    // element number 0x30.
    EXPECT_EQ(tab->GetElem(2)->GetAddress(), 32);
    EXPECT_EQ(tab->GetElem(2)->ElemNo, 0x30);
    EXPECT_EQ(tab->GetElem(2)->GetFlags(), 0x17);
    EXPECT_EQ(tab->GetElem(2)->GetName(), "RNGE7.08");
    EXPECT_EQ(fa->CycleTab2->ElemCount, 3);

    // A second build replaces the first; freeing leaves nothing behind.
    ASSERT_TRUE(mem->CreateVirtualAnalyzer(err));
    EXPECT_EQ(mem->FAList.Count(), 1);
    mem->FreeVirtualAnalyzer();
    EXPECT_EQ(mem->VirtualAnalyzer, nullptr);
    EXPECT_EQ(mem->FAList.Count(), 0);
}

// Each reason for refusing a build has its own error number, except an image without areas, which
// fails with 0.
TEST_F(Q60Classes, VirtualAnalyzerRefusals)
{
    auto mem = Image();
    int err = 0;
    EXPECT_FALSE(mem->CreateVirtualAnalyzer(err));
    EXPECT_EQ(err, 896);   // no catalogue

    KeloCycleTabs = catalogue_.get();
    TKeloQ60Mem empty;
    EXPECT_FALSE(empty.CreateVirtualAnalyzer(err));
    EXPECT_EQ(err, 1312);   // no valid firmware image

    // A plain evaluation would replace this unknown type and go on; the build accepts no reported
    // problem.
    std::memcpy(fw_.At(SensorTypeSectionAddress), "RNGE9.01", 8);
    fw_.FixCrcs();
    EXPECT_FALSE(Image()->CreateVirtualAnalyzer(err));
    EXPECT_EQ(err, 1313);   // the evaluation reported problems

    fw_.Standard();
    // 400 elements make the evaluation throw, as above 255 it does. The build turns the exception
    // into an error number.
    PutLE16(fw_.At(CfgTotalElementCount), 400);
    fw_.FixCrcs();
    EXPECT_FALSE(Image()->CreateVirtualAnalyzer(err));
    EXPECT_EQ(err, 1314);   // outside the analyzer model

    fw_.Standard();
    *fw_.At(CfgFunctionAreaCount) = 0;
    fw_.FixCrcs();
    EXPECT_FALSE(Image()->CreateVirtualAnalyzer(err));
    // The call fails although the error is 0, so callers must test the return value and not only
    // the number.
    EXPECT_EQ(err, 0);      // no area: nothing selected
}

// Moves a configuration from an analyzer into an empty image, checks it section by section and
// shows that such an image cannot go back.
TEST_F(Q60Classes, ImageFromAnAnalyzerAndBack)
{
    auto ana = Analyzer();
    TKeloQ60Mem mem;
    int err = 0;
    EXPECT_FALSE(mem.LoadFromAnalyzer(nullptr, err));
    EXPECT_EQ(err, -1);
    TKeloQ60 unread(DevInfo(KeloKindAnalyzer));
    EXPECT_FALSE(mem.LoadFromAnalyzer(&unread, err));
    EXPECT_EQ(err, 1312);

    ASSERT_TRUE(mem.LoadFromAnalyzer(ana.get(), err));
    EXPECT_EQ(err, 0);
    // The record covers only part of the flash, so the result does not count as a firmware image.
    EXPECT_FALSE(mem.ImageValid);
    for (const TConfigSection &s : ConfigSections) {
        std::string bytes;
        // ReadRange includes its end address, hence the - 1.
        mem.ReadRange(s.Address, s.Address + s.Length - 1, bytes);
        EXPECT_EQ(bytes, std::string(reinterpret_cast<const char *>(ana->Config.Bytes + s.RecordOffset), size_t(s.Length)))
            << std::hex << s.Address;
    }
    EXPECT_TRUE(mem.IsSectorLoaded(0));
    EXPECT_TRUE(mem.IsSectorLoaded(1));
    // No configuration section lies in sector 2, so it stays unloaded between sectors that did
    // receive data.
    EXPECT_FALSE(mem.IsSectorLoaded(2));
    EXPECT_TRUE(mem.IsSectorLoaded(6));
    EXPECT_EQ(mem.GetDeviceAddress(), 1);
    EXPECT_TRUE(mem.SetDeviceAddress(9));
    // The address is stored low byte first, so 9 shows in the first byte.
    EXPECT_EQ(mem.GetByte(CfgDeviceAddress), 9);
    // Not a firmware image: it cannot be stored into an analyzer.
    EXPECT_FALSE(mem.StoreToAnalyzer(ana.get(), err));
    EXPECT_EQ(err, 1312);
    EXPECT_FALSE(Image()->StoreToAnalyzer(nullptr, err));
    EXPECT_EQ(err, -1);
}

// Platform 4.7 and configuration ROM 1.5 lack fields that later versions added. Storing leaves
// those parts of the record at zero, even if the flash holds other bytes there.
TEST_F(Q60Classes, StoreFollowsTheVersionsOfTheImage)
{
    fw_.Standard(4, 7, 1, 5);
    // Two different fill values show where a record byte came from: AB from 0x59FE must not
    // arrive, CD from 0x5A00 must.
    std::memset(fw_.At(0x59FE), 0xAB, 2);
    std::memset(fw_.At(0x5A00), 0xCD, 246);
    fw_.FixCrcs();
    auto ana = Analyzer();
    const uint8_t *r = ana->Config.Bytes;
    EXPECT_EQ(r[3212], 0);                       // inherent name: platform 4.8 on
    EXPECT_EQ(r[3558], 0);                       // module name: 1.7 on
    EXPECT_EQ(r[3524], 0);                       // height classes: 1.6 on
    EXPECT_EQ(r[3276], 0);                       // zorave from 0x5A00 below 1.7 ...
    EXPECT_EQ(r[3278], 0xCD);
    EXPECT_EQ(r[3278 + 231], 0xCD);              // ... 232 bytes below 1.6
    EXPECT_EQ(r[3278 + 232], 0);
    EXPECT_EQ(r[148 + 66], 0);                   // 66 bytes of configuration data below 1.7
    EXPECT_EQ(r[3148], 0xFF);                    // adapted name block: always
    ana->EvaluateConfiguration(catalogue_.get(), nullptr);
    // Fields left at zero evaluate to empty texts, so an older image needs no special case here.
    EXPECT_EQ(ana->ModuleName, "");
    EXPECT_EQ(ana->ParameterSignature, "");
    EXPECT_EQ(ana->PlatformDescription, "");

    // A firmware image without its configuration block cannot be stored.
    TKeloQ60Mem mem;
    int lines, io, err;
    FirmwareImage fw;
    fw.Standard();
    // Leaves out 0x4000 to 0x5FFF, the configuration block.
    std::string text = fw.Hex({{0x0, 0x3FFF}, {0x6000, 0xDFFF}, {0x10000, 0x3FFFF}});
    ASSERT_TRUE(mem.LoadFirmwareFile(WriteFile(dir_ + "/nocfg.hex", text), lines, io, err));
    // Set by hand so that the refusal comes from the absent block (4867) and not from the validity
    // check (1312).
    mem.ImageValid = true;
    TKeloQ60 target(DevInfo(KeloKindAnalyzer));
    EXPECT_FALSE(mem.StoreToAnalyzer(&target, err));
    EXPECT_EQ(err, 4867);
    // A failed store leaves the state of the target as it was.
    EXPECT_EQ(target.ConfigState, 0);
}

// Covers the methods that sum up areas, write counts and addresses back into the record, and look
// up a sensor's assignments.
TEST_F(Q60Classes, AreaCountsWrittenIntoTheConfiguration)
{
    auto ana = Analyzer();
    ana->EvaluateConfiguration(catalogue_.get(), nullptr);
    uint8_t sensors;
    uint16_t elements;
    ASSERT_TRUE(ana->SumAreaCounts(1, sensors, elements));
    EXPECT_EQ(sensors, 2);
    EXPECT_EQ(elements, 3);
    EXPECT_FALSE(ana->SumAreaCounts(2, sensors, elements));   // area 2 has no sensors
    EXPECT_FALSE(ana->SumAreaCounts(0, sensors, elements));
    // The configuration has 16 areas at most.
    EXPECT_FALSE(ana->SetConfigAreaCounts(17));
    // A wrong count is stored first, so the 1 expected below proves that the call wrote it.
    ana->Config.Bytes[ConfigRecordOffsetOf(CfgFunctionAreaCount)] = 5;
    ASSERT_TRUE(ana->SetConfigAreaCounts(1));
    EXPECT_EQ(ana->Config.Bytes[ConfigRecordOffsetOf(CfgFunctionAreaCount)], 1);
    EXPECT_EQ(ana->Config.Bytes[ConfigRecordOffsetOf(CfgSensorCount)], 2);
    EXPECT_EQ(GetLE16(ana->Config.Bytes + ConfigRecordOffsetOf(CfgTotalElementCount)), 3);

    // Positions count from 0 to 15. Each entry is 14 bytes long and holds the address at offset 2,
    // so position 15 lies at 612 + 210 + 2 = 824.
    ana->SetSensorAddressInConfig(15, 0x3FFFF);
    ana->SetSensorAddressInConfig(16, 1);   // ignored
    EXPECT_EQ(GetLE32(ana->Config.Bytes + 612 + 14 * 15 + 2), 0x3FFFFu);

    ana->SetFASensorCount(1, 2);
    // Sensors are dealt to the areas in order: area 1 takes positions 1 and 2, and position 3
    // belongs to no area.
    EXPECT_EQ(ana->FAOfSensorPosition(1), 1);
    EXPECT_EQ(ana->FAOfSensorPosition(2), 1);
    EXPECT_EQ(ana->FAOfSensorPosition(3), 0);

    TKeloSensorElementList list;
    uint16_t cycle, bits;
    uint8_t door;
    std::array<TSensorAreaSlot, 3> slots;
    // Sensor 2 is asked for with its address bits 32, which select its only element. Assignment
    // places not in use come back with address 0.
    ASSERT_TRUE(ana->GetSensorAreaAssignments(2, 32, list, cycle, door, bits, slots));
    EXPECT_EQ(slots[0].AreaNumber, 1);
    EXPECT_EQ(slots[0].ElementNumber, 2);
    EXPECT_EQ(slots[0].AreaAddress, 0x21);
    EXPECT_EQ(slots[1].AreaAddress, 0);
    EXPECT_EQ(cycle, 20000);
    EXPECT_EQ(door, 7);
    EXPECT_EQ(list.Count, 1);
    EXPECT_FALSE(ana->GetSensorAreaAssignments(3, 32, list, cycle, door, bits, slots));

    EXPECT_FALSE(ana->IsInherentNameErased());
    // The 59 characters of the name decide; the bytes after them are not touched here.
    std::memset(ana->Config.Bytes + 3212, 0xFF, 59);
    EXPECT_TRUE(ana->IsInherentNameErased());
}

// A text set on one head also reaches its linked partner, and each field cuts it to its own
// length.
TEST(Q60Sensor, PartnersShareTheirTextsOnce)
{
    TKeloDevInfo info = DevInfo(KeloKindSensor);
    TKeloSenQ60 a(info), b(info);
    EXPECT_EQ(a.Info.Name.str(), "Sensor");
    EXPECT_EQ(a.ElementCount(), 0);
    EXPECT_EQ(a.ElementAddress(0), 255);
    // The last of 45 element addresses; unused ones hold 0xFF.
    EXPECT_EQ(a.ElementAddresses.Items[44], 0xFF);
    EXPECT_EQ(a.Description(), ", , ");

    TKeloFAQ60 fa(DevInfo(KeloKindFA));
    fa.SensorCount = 2;
    // Keeps b from passing its own changes back to a, which the "OTHER" step below checks.
    b.SetNoPartnerSync(true);
    a.LinkPartner(&b);
    EXPECT_EQ(a.Partner, &b);
    // One call links both sides.
    EXPECT_EQ(b.Partner, &a);
    a.SetAreaFunctionArea(1, &fa);
    a.SetAreaElement(1, 2);
    a.SetTypeName("RNGE7.08-LONG-TYPE-NAME");
    a.SetIdText("ABCDEFGHIJKL");
    a.SetFirmwareText("RNGE7.12");
    // Type names are cut to 16 characters. The id keeps 10 in Info.TypeText but only 8 in
    // GetIdText.
    EXPECT_EQ(a.TypeName.str(), "RNGE7.08-LONG-TY");
    EXPECT_EQ(b.TypeName.str(), "RNGE7.08-LONG-TY");
    EXPECT_EQ(a.Info.TypeText.str(), "ABCDEFGHIJ");
    EXPECT_EQ(a.GetIdText(), "ABCDEFGH");
    EXPECT_EQ(b.GetIdText(), "ABCDEFGH");
    EXPECT_EQ(b.FirmwareText.str(), "RNGE7.12");
    EXPECT_EQ(a.Description(), "RNGE7.08-LONG-TY, ABCDEFGH, RNGE7.12");
    TKeloSensorRecord rec;
    fa.GetSensorRecord(1, rec);
    EXPECT_EQ(rec.TypeName.str(), "RNGE7.08-LONG-TY");
    EXPECT_EQ(rec.IdText.str(), "ABCDEFGH");
    EXPECT_EQ(rec.FirmwareText.str(), "RNGE7.12");
    fa.GetSensorRecord(2, rec);   // beyond the area's sensors
    // The record is emptied for a position out of range, so nothing remains from the call before.
    EXPECT_EQ(rec.TypeName.str(), "");

    // The second head passes nothing back.
    b.SetTypeName("OTHER");
    EXPECT_EQ(a.TypeName.str(), "RNGE7.08-LONG-TY");

    uint8_t element;
    EXPECT_EQ(a.GetAreaFunctionArea(1, element), &fa);
    EXPECT_EQ(element, 2);
    EXPECT_EQ(a.GetAreaFunctionArea(4, element), nullptr);
    a.SetAreaNumber(0, 9);
    // Area places run from 1 to 3. Writing place 0 is ignored and reading it gives 0.
    a.SetAreaNumber(3, 9);
    EXPECT_EQ(a.GetAreaNumber(0), 0);
    EXPECT_EQ(a.GetAreaNumber(3), 9);
    a.SetElementCount(3);
    a.SetElementAddress(2, 0x42);
    // With a count of 3 only the indexes 0 to 2 exist; index 3 is ignored and reads back as 255.
    a.SetElementAddress(3, 0x43);
    EXPECT_EQ(a.ElementAddress(2), 0x42);
    EXPECT_EQ(a.ElementAddress(3), 255);
    // One more than the 45 places: the count becomes 0 and is not cut to 45.
    a.SetElementCount(46);
    EXPECT_EQ(a.ElementCount(), 0);

    {
        TKeloSenQ60 c(info);
        TKeloSenQ60 d(info);
        c.LinkPartner(&d);
    }   // freed in either order without a dangling partner
    // On the heap so that the sensor that made the link goes first; in the block above its partner
    // d does. The survivor must lose its pointer.
    auto *e = new TKeloSenQ60(info);
    TKeloSenQ60 f(info);
    e->LinkPartner(&f);
    delete e;
    EXPECT_EQ(f.Partner, nullptr);
}

// One raw byte, 0x5A or 90, is read in four ways: the type name selects the NTC curve, the linear
// one, the raw value itself or 0.
TEST(Q60Sensor, TemperatureByTypeName)
{
    TKeloSenQ60 s(DevInfo(KeloKindSensor));
    s.RawTemperature = 0x5A;
    struct Case {
        const char *type;
        int expected;
    } cases[] = {
        {"RNGE7.08", TemperatureFromNtcRaw(0x5A)},
        {"RNGE7.05", TemperatureFromLinearRaw(0x5A)},
        {"R4xo", 0x5A},
        {"8xxxx", 0},
    };
    for (const auto &c : cases) {
        s.TypeName = c.type;
        EXPECT_EQ(s.Temperature(), c.expected) << c.type;
    }
}

// A function area with two sensors and three elements, wired by hand without an analyzer or image.
// The area's sensor list counts from 1, the array here from 0.
class Q60Area : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            sensors_[i] = std::make_unique<TKeloSenQ60>(DevInfo(KeloKindSensor));
            fa_.Sensors[size_t(i + 1)] = sensors_[i].get();
            sensors_[i]->TypeName = "RNGE7.08";
        }
        fa_.SensorCount = 2;
        // Elements: sensor 1 unmarked, sensor 1 marked, sensor 2 marked.
        const uint8_t codes[3] = {0x10, 0x80, 0x80};
        for (int i = 0; i < 3; ++i) {
            TKeloCycleTabElem *e = fa_.CycleTab->GetElem(i);
            // The top bit marks an element: 0x80 is marked, 0x10 is not.
            e->ElemNo = codes[i];
            e->Sensor = sensors_[i == 2 ? 1 : 0].get();
        }
        fa_.CycleTab->ElemCount = 3;
        fa_.MarkedValues = 1;
    }
    TKeloFAQ60 fa_{DevInfo(KeloKindFA, 0x21)};
    std::unique_ptr<TKeloSenQ60> sensors_[2];
};

TEST_F(Q60Area, CycleValuesOfMarkedElements)
{
    // Each element takes two bytes, low byte first. The unmarked first one uses up 01 02 without
    // giving a value, then 78 56 gives 0x5678.
    fa_.BeginCycleData(std::string("\x01\x02\x78\x56\x34\x12", 6));
    int sensor, value;
    ASSERT_TRUE(fa_.NextCycleValue(sensor, value));
    // The sensor comes back counted from 0, so 0 stands for Sensors[1].
    EXPECT_EQ(sensor, 0);
    EXPECT_EQ(value, 0x5678);
    ASSERT_TRUE(fa_.NextCycleValue(sensor, value));
    EXPECT_EQ(sensor, 1);
    EXPECT_EQ(value, 0x1234);
    EXPECT_FALSE(fa_.NextCycleValue(sensor, value));

    // Short data: the lone last byte is no value.
    fa_.BeginCycleData(std::string("\x01\x02\x78", 3));
    EXPECT_FALSE(fa_.NextCycleValue(sensor, value));

    // Without the marking nothing is marked.
    fa_.MarkedValues = 0;
    EXPECT_FALSE(fa_.IsMarkedElement(2));
    fa_.BeginCycleData(std::string(6, '\x01'));
    EXPECT_FALSE(fa_.NextCycleValue(sensor, value));
    fa_.MarkedValues = 1;
    // Elements count from 1 here: 2 is the first marked one, 1 is unmarked and 4 lies beyond the
    // table.
    EXPECT_TRUE(fa_.IsMarkedElement(2));
    EXPECT_FALSE(fa_.IsMarkedElement(1));
    EXPECT_FALSE(fa_.IsMarkedElement(4));

    // An element whose sensor is not one of the area's stops the walk.
    fa_.CycleTab->GetElem(0)->Sensor = nullptr;
    fa_.BeginCycleData(std::string(6, '\x01'));
    // The first element is unmarked and would give no value, yet without a sensor it also keeps
    // the two marked ones from being reached.
    EXPECT_FALSE(fa_.NextCycleValue(sensor, value));
}

TEST_F(Q60Area, TemperaturesAndStatus)
{
    int celsius;
    EXPECT_TRUE(fa_.SetSensorTemperature(1, 0x5A, celsius));
    EXPECT_EQ(celsius, TemperatureFromNtcRaw(0x5A));
    // The result tells whether the raw value changed, so the same reading again gives false.
    // SetStatusFlag works the same way.
    EXPECT_FALSE(fa_.SetSensorTemperature(1, 0x5A, celsius));
    EXPECT_FALSE(fa_.SetSensorTemperature(2, 0x5A, celsius));   // beyond the area's sensors
    EXPECT_TRUE(fa_.SetStatusFlag(3));
    EXPECT_FALSE(fa_.SetStatusFlag(3));
    fa_.Reset();
    EXPECT_EQ(fa_.StatusFlag, 0);
    EXPECT_EQ(sensors_[1]->RawTemperature, 0);
    // GetSensor counts from 1, while SetSensorTemperature counts from 0: both reach sensors_[1]
    // here, with 2 and with 1.
    EXPECT_EQ(fa_.GetSensor(2), sensors_[1].get());
    EXPECT_EQ(fa_.GetSensor(3), nullptr);
}

TEST_F(Q60Area, AnalyzerDataAndRegistry)
{
    fa_.AnaData.AnalyzerText = "KELO-Q60CL @ COM1";
    fa_.AnaData.DeviceNumberText = "08 1234";
    fa_.AnaData.DeviceAddress = 3;
    // Longer than the record's text field, which keeps the first 255 characters.
    fa_.AnaData.FirmwareText = std::string(300, 'F');
    TFAAnaDataRec rec;
    fa_.GetAnaData(rec);
    EXPECT_EQ(rec.AnalyzerText.str(), "KELO-Q60CL @ COM1");
    EXPECT_EQ(rec.DeviceAddress, 3);
    EXPECT_EQ(rec.FirmwareText.str().size(), 255u);

    // The registry is global and may hold areas of other tests. It is cleared again at the end,
    // before fa_ and plain are destroyed.
    ClearFARegistry();
    fa_.FAAddr = 0x21;
    fa_.RegistrySlot = 5;
    FARegistry[5] = &fa_;
    EXPECT_EQ(FindFunctionAreaQ60("COM1", 0x21), &fa_);
    // Port names are compared with regard to case.
    EXPECT_EQ(FindFunctionAreaQ60("com1", 0x21), nullptr);
    EXPECT_EQ(FindFunctionAreaQ60("COM1", 0x22), nullptr);
    TKeloFA plain(DevInfo(KeloKindFA));
    plain.FAAddr = 0x22;
    FARegistry[6] = &plain;
    // Port and address match, but plain is not a TKeloFAQ60 and is passed over.
    EXPECT_EQ(FindFunctionAreaQ60("COM1", 0x22), nullptr);
    ClearFARegistry();
}

// Builds an area's table from element words, then draws single sensors' tables from it, first
// without and then with known element names.
TEST_F(Q60Area, CycleTableFromElementPairs)
{
    std::array<uint8_t, 16> info{};
    std::array<std::string, 16> names;
    info[0] = 0x17;
    info[1] = 0x18;
    names[0] = "RNGE7.08";
    names[1] = "R5";
    TElementTable pairs;
    pairs.fill(0xFFFF);
    pairs[0] = 0x0010;   // slot 1 (bits 0)
    // The high byte 32 leads to slot 32 / 32 + 1 = 2, so name and information byte come from index
    // 1 of the arrays.
    pairs[1] = 0x2030;   // slot 2 (bits 32)
    pairs[2] = 0x0540;   // bits 5: no slot, left out
    fa_.CycleTab->Clear();
    fa_.FillCycleTable(info, names, pairs, 3);
    const TKeloCycleTab *t = fa_.CycleTab;
    EXPECT_EQ(t->GetElem(0)->GetAddress(), 0);
    EXPECT_EQ(t->GetElem(0)->GetName(), "RNGE7.08");
    EXPECT_EQ(t->GetElem(1)->Group, 2u);
    EXPECT_EQ(t->GetElem(1)->ElemNo, 0x30);
    EXPECT_EQ(t->GetElem(1)->GetFlags(), 0x18);
    // Filling sets no sensor pointer; that link has to be made separately.
    EXPECT_EQ(t->GetElem(1)->Sensor, nullptr);
    // The entry left out keeps its place in the table with the address 255, so later elements do
    // not move up.
    EXPECT_EQ(t->GetElem(2)->GetAddress(), 255);

    // A sensor's own elements through its first assigned area.
    sensors_[1]->SetAreaFunctionArea(1, &fa_);
    // Selects the area's elements with this address; only the second has it.
    sensors_[1]->Address = 32;
    fa_.CycleTab->ElemCount = 3;
    TKeloQ60 ana(DevInfo(KeloKindAnalyzer));
    TKeloCycleTab own;
    ana.FillSensorCycleTab(sensors_[1].get(), &own);
    ASSERT_EQ(own.ElemCount, 1);
    EXPECT_EQ(own.GetElem(0)->ElemNo, 0x30);
    EXPECT_EQ(own.GetElemName(0), "");
    // With the area's element combination known, the element is named and coloured by the
    // area's sensor types (the second type for the sensor at 32 above the area's base).
    TKeloSenCycleTabList first, second;
    // The key is the element number in hexadecimal, matching ElemNo 0x30.
    second.AddElem("30", new TKeloSenElem);
    second.SetElemName("F1", 0);
    auto *group = new TKeloStringList;
    group->AddObj("RNGE7.08", &first);
    group->AddObj("R5", &second);
    // The type is chosen by the distance from this base: (32 - 0) / 32 = 1, the second entry of
    // the group.
    fa_.CycleTab->BaseAddress = 0;
    fa_.CycleTab->SensorTypes->AddObj("RNGE7.08 R5", group);
    ana.FillSensorCycleTab(sensors_[1].get(), &own);
    EXPECT_EQ(own.GetElemName(0), "F1");
    EXPECT_EQ(own.GetElemColor(0), ElemColorF1);
    ana.FillSensorCycleTab(sensors_[0].get(), &own);
    // This sensor has no area assigned, so the element left from the call before is removed as
    // well.
    EXPECT_EQ(own.ElemCount, 0);
    ana.FillSensorCycleTab(sensors_[0].get(), nullptr);
    // The lists are emptied before group is deleted, so that no entry is left pointing to it.
    fa_.CycleTab->SensorTypes->Clear();
    own.SensorTypes->Clear();
    delete group;
}

} // namespace
