/*
 * Checks the cycle table, a fixed array of 1440 elements with a list of sensor groups, and the
 * catalogue entry derived from it. An element's address, less the base address, selects a
 * 32-address block; the block selects a sensor type in the first group, and the element number
 * selects the name, kind and colour within that type. Elements may be linked to a sensor, and then
 * reads and writes go through to it. The other tests cover export, moving to another base, copying
 * with and without relinking, and who frees the word lists that tables share.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KeloModelTestSupport.h"
#include "UnitKeloClLib.h"

namespace {

// The sensor objects in these tests are built from a device record, which has to be marked as a
// sensor.
TKeloDevInfo SensorRecord()
{
    TKeloDevInfo info;
    info.Kind = KeloKindSensor;
    return info;
}

TEST(KeloCycleTab, NewTableIsCleared)
{
    TKeloCycleTab tab;
    EXPECT_EQ(tab.ElemCount, 0);
    EXPECT_EQ(tab.BaseAddress, 0);
    EXPECT_EQ(tab.Number, 0);
    EXPECT_EQ(tab.SensorCount, 0);
    EXPECT_EQ(tab.MatchedGroup, 0u);
    ASSERT_NE(tab.SensorTypes, nullptr);
    EXPECT_EQ(tab.SensorTypes->Count(), 0);
    // All 1440 elements are checked. The value 255 stands for no address and no element number, as
    // 0 is a valid value for both.
    for (const TKeloCycleTabElem &e : tab.Elems) {
        ASSERT_EQ(e.Address, 255);
        ASSERT_EQ(e.ElemNo, 255);
        ASSERT_EQ(e.Flags, 0);
        ASSERT_EQ(e.Group, 0u);
        ASSERT_EQ(e.Sensor, nullptr);
    }
}

// Clear empties the contents, but the number and the groups stay. Only the sorted state of the
// group list is reset, so the order of groups added later is kept.
TEST(KeloCycleTab, ClearKeepsNumberAndSensorGroups)
{
    TestCatalogue cat;
    TKeloCycleTabOfList tab(7);
    AddSensorGroup(tab, cat, {"A", "B"});
    tab.SensorTypes->SetSorted(true);
    tab.Category = "c";
    tab.ShortName = "S";
    tab.Description = "d";
    tab.Analyzer = "Q60";
    tab.MatchedGroup = 2;
    tab.SensorCount = 1;
    tab.ElemCount = 2;
    tab.BaseAddress = 0x20;
    // The last element lies far beyond ElemCount, so this shows that Clear covers the whole array
    // and not just the two elements in use.
    tab.Elems[1439].SetName("x");
    tab.Clear();
    EXPECT_EQ(tab.Number, 7);
    EXPECT_EQ(tab.SensorTypes->Count(), 1);
    EXPECT_FALSE(tab.SensorTypes->Sorted());
    EXPECT_EQ(tab.Category, "");
    EXPECT_TRUE(tab.ShortName.empty());
    EXPECT_EQ(tab.Description, "");
    EXPECT_EQ(tab.Analyzer, "");
    EXPECT_EQ(tab.MatchedGroup, 0u);
    EXPECT_EQ(tab.SensorCount, 0);
    EXPECT_EQ(tab.ElemCount, 0);
    EXPECT_EQ(tab.BaseAddress, 0);
    EXPECT_EQ(tab.Elems[1439].GetName(), "");
}

// Nine characters are assigned and the last two are dropped.
TEST(KeloCycleTab, ShortNameHoldsSevenCharacters)
{
    TKeloCycleTab tab;
    tab.ShortName = "ABCDEFGHI";
    EXPECT_EQ(tab.ShortName.str(), "ABCDEFG");
}

// While a sensor is linked, the getters return its values and hide the element's own. The setters
// write to both places, so the element's own fields agree with the sensor after a set.
TEST(KeloCycleTab, ElementLinkedToASensorWritesThrough)
{
    TKeloSen sen(SensorRecord());
    sen.Address = 0x40;
    sen.Flags = 0x91;
    sen.Name = "Typ";
    TKeloCycleTabElem e;
    e.SetAddress(0x10);
    e.SetFlags(0x05);
    e.SetName("own");
    e.Sensor = &sen;
    EXPECT_EQ(e.GetAddress(), 0x40);
    EXPECT_EQ(e.GetFlags(), 0x91);
    EXPECT_EQ(e.GetName(), "Typ");
    e.SetAddress(0x60);
    e.SetFlags(0x12);
    e.SetName("New");
    EXPECT_EQ(sen.Address, 0x60);
    EXPECT_EQ(sen.Flags, 0x12);
    EXPECT_EQ(sen.Name, "New");
    EXPECT_EQ(e.Address, 0x60);
    EXPECT_EQ(e.Flags, 0x12);
    EXPECT_EQ(e.Name, "New");
    e.Clear();
    EXPECT_EQ(e.Sensor, nullptr);
    // Without the sensor the getter reads the element's own field again, which Clear has set to
    // 255.
    EXPECT_EQ(e.GetAddress(), 255);
    EXPECT_EQ(sen.Address, 0x60);   // clearing unlinks, it does not touch the sensor
}

// Valid indexes run from 0 to 1439; anything else gives null, for the const version too.
TEST(KeloCycleTab, GetElemBounds)
{
    TKeloCycleTab tab;
    EXPECT_EQ(tab.GetElem(-1), nullptr);
    EXPECT_EQ(tab.GetElem(1440), nullptr);
    EXPECT_EQ(tab.GetElem(0), &tab.Elems[0]);
    EXPECT_EQ(tab.GetElem(1439), &tab.Elems[1439]);
    const TKeloCycleTab &ctab = tab;
    EXPECT_EQ(ctab.GetElem(1440), nullptr);
}

// A catalogue of two sensor types and a table whose first group is [TypA TypB].
class CycleTabLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list holds the special cases for the tests below: a key in lower case ("0a"), an
        // empty name, and "f1" next to "F1".
        typA = cat.AddSensorType("TypA", 0x11,
                                 {{"00", "E1", 'A'}, {"01", "E2", 'I'}, {"02", "E3", 'M'}, {"03", "E4", 'X'},
                                  {"04", "F1", ' '}, {"05", "F2", ' '}, {"06", "R", ' '}, {"07", "T1", ' '},
                                  {"08", "T2", ' '}, {"09", "T3", ' '}, {"0a", "T4", ' '}, {"0B", "T5", ' '},
                                  {"0C", "T", ' '}, {"0D", "Xy", ' '}, {"0E", "", ' '}, {"0F", "f1", ' '}});
        typB = cat.AddSensorType("TypB", 0x92, {{"00", "R1", ' '}, {"03", "F1", 'K'}});
        // The group's words are the type names in block order, each with its type as object: TypA
        // serves block 0 and TypB block 1.
        group = AddSensorGroup(tab, cat, {"TypA", "TypB"});
    }
    // A plain table does not free the word lists of its groups, so the fixture does. It keeps its
    // own pointer because some tests take the group out of the table.
    void TearDown() override { delete group; }
    void Put(int i, uint8_t addr, uint8_t elemNo)
    {
        tab.Elems[i].SetAddress(addr);
        tab.Elems[i].ElemNo = elemNo;
    }

    TestCatalogue cat;
    TKeloSenCycleTabList *typA = nullptr;
    TKeloSenCycleTabList *typB = nullptr;
    TKeloCycleTab tab;
    TKeloStringList *group = nullptr;
};

// The base is 0 and the address 0 here, so each case reads block 0, which is TypA. Names are
// compared with case: "F1" is green while "f1" falls back to grey, as do an empty name and a
// missing element.
TEST_F(CycleTabLookup, NameKindAndColourComeFromTheSensorType)
{
    struct Case {
        uint8_t elemNo;
        const char *name;
        char kind;
        TColor colour;
    } cases[] = {
        {0x00, "E1", 'A', RGBColor(0, 0, 255)},       {0x01, "E2", 'I', RGBColor(255, 0, 255)},
        {0x02, "E3", 'M', RGBColor(128, 128, 0)},     {0x03, "E4", 'X', RGBColor(128, 128, 128)},
        {0x04, "F1", ' ', RGBColor(0, 255, 0)},       {0x05, "F2", ' ', RGBColor(0, 128, 0)},
        {0x06, "R", ' ', RGBColor(255, 0, 0)},        {0x07, "T1", ' ', RGBColor(0, 255, 255)},
        {0x08, "T2", ' ', RGBColor(0, 0, 128)},       {0x09, "T3", ' ', RGBColor(0, 128, 128)},
        {0x0A, "T4", ' ', RGBColor(128, 0, 128)},     {0x0B, "T5", ' ', RGBColor(128, 128, 128)},
        {0x0C, "T", ' ', RGBColor(128, 128, 128)},    {0x0D, "Xy", ' ', RGBColor(128, 128, 128)},
        {0x0E, "", ' ', RGBColor(128, 128, 128)},     {0x0F, "f1", ' ', RGBColor(128, 128, 128)},
        {0x10, "", ' ', RGBColor(128, 128, 128)},     // no such element
    };
    for (const Case &c : cases) {
        Put(0, 0x00, c.elemNo);
        EXPECT_EQ(tab.GetElemName(0), c.name) << int(c.elemNo);
        EXPECT_EQ(tab.GetElemKindChar(0), c.kind) << int(c.elemNo);
        EXPECT_EQ(tab.GetElemColor(0), c.colour) << int(c.elemNo);
    }
    // The main window may change a colour.
    TColor saved = ElemColorR;
    ElemColorR = RGBColor(1, 2, 3);
    Put(0, 0x00, 0x06);
    EXPECT_EQ(tab.GetElemColor(0), RGBColor(1, 2, 3));
    ElemColorR = saved;
}

TEST_F(CycleTabLookup, AddressBlocksCountFromTheBase)
{
    tab.BaseAddress = 0x20;
    // 0x45 - 0x20 = 0x25, which is 37, and 37 / 32 = 1. Element 03 of TypB is "F1" of kind K,
    // whereas TypA has "E4" under that number.
    Put(3, 0x45, 3);   // block 1: the second type of the first group
    EXPECT_EQ(tab.GetElemName(3), "F1");
    EXPECT_EQ(tab.GetElemKindChar(3), 'K');
    TKeloCycleTabElemRec rec = tab.GetElemRecord(3);
    EXPECT_EQ(rec.RelAddress, 0x25);
    EXPECT_EQ(rec.ElemNo, 3);
    EXPECT_EQ(rec.Flag, 0);
    tab.Elems[3].SetFlags(0x92);
    // The record reduces the flags to their top bit: 0x92 has it set and gives 1.
    EXPECT_EQ(tab.GetElemRecord(3).Flag, 1);

    Put(4, 0x20, 0);   // block 0
    EXPECT_EQ(tab.GetElemName(4), "E1");
    // 0x60 - 0x20 = 0x40, and 64 / 32 = 2, but the group holds only two types.
    Put(5, 0x60, 0);   // block 2: the group has no third type
    EXPECT_EQ(tab.GetElemName(5), "");
    EXPECT_EQ(tab.GetElemKindChar(5), ' ');
    EXPECT_EQ(tab.GetElemColor(5), ElemColorNone);
    // Less than 32 below the base still reads block 0; further below fails.
    tab.BaseAddress = 0x40;
    // 0x30 - 0x40 = -16, and the division by 32 rounds towards zero, so this is block 0.
    Put(6, 0x30, 0);
    EXPECT_EQ(tab.GetElemName(6), "E1");
    // 0x18 - 0x40 = -40, which gives block -1 and therefore no type.
    Put(7, 0x18, 0);
    EXPECT_EQ(tab.GetElemName(7), "");
    EXPECT_EQ(tab.GetElemColor(7), ElemColorNone);
}

// For addresses above 0 and below 16 the name is suppressed and the colour is black, but the kind
// still comes from the catalogue. This goes by the address itself; 0 and 16 give the name again.
TEST_F(CycleTabLookup, LowAddressesAreBlackAndNameless)
{
    Put(0, 5, 0);   // block 0, element "E1" of kind A
    EXPECT_EQ(tab.GetElemName(0), "");
    EXPECT_EQ(tab.GetElemKindChar(0), 'A');
    EXPECT_EQ(tab.GetElemColor(0), RGBColor(0, 0, 0));
    Put(1, 15, 0x77);   // black even without a catalogue element
    EXPECT_EQ(tab.GetElemColor(1), RGBColor(0, 0, 0));
    Put(2, 16, 0);
    EXPECT_EQ(tab.GetElemName(2), "E1");
    Put(3, 0, 0);
    EXPECT_EQ(tab.GetElemName(3), "E1");
}

// The getters take any index and answer with an empty name, a blank kind and the colour for none,
// so callers need not check the range first.
TEST_F(CycleTabLookup, IndexOutsideTheTable)
{
    for (int i : {-1, 1440, 100000}) {
        EXPECT_EQ(tab.GetElemName(i), "");
        EXPECT_EQ(tab.GetElemKindChar(i), ' ');
        EXPECT_EQ(tab.GetElemColor(i), ElemColorNone);
    }
}

// Each link between element and sensor type is broken in turn: the type in the group, the group in
// the list, the list itself. Every time the lookup has to give its empty answer, and the link is
// mended before the next step so that only one is broken at once.
TEST_F(CycleTabLookup, FailedLookups)
{
    Put(0, 0x20, 0);   // block 1, TypB element 00 = "R1"
    ASSERT_EQ(tab.GetElemName(0), "R1");

    // A word of the group that the catalogue does not hold.
    group->PutObj(1, nullptr);
    EXPECT_EQ(tab.GetElemName(0), "");
    // A word object that is not a sensor type.
    TKeloSenElem notAType;
    // The object is there but of another class, so a check for null alone would not be enough.
    group->PutObj(1, &notAType);
    EXPECT_EQ(tab.GetElemName(0), "");
    group->PutObj(1, typB);

    // The first group's object is not a word list.
    tab.SensorTypes->PutObj(0, typA);
    EXPECT_EQ(tab.GetElemName(0), "");
    EXPECT_EQ(tab.GetElemColor(0), ElemColorNone);
    tab.SensorTypes->PutObj(0, nullptr);
    EXPECT_EQ(tab.GetElemKindChar(0), ' ');
    tab.SensorTypes->PutObj(0, group);

    // No groups at all, and no group list.
    tab.SensorTypes->Clear();
    EXPECT_EQ(tab.GetElemName(0), "");
    delete tab.SensorTypes;
    // Null stands for a missing list and keeps the table's end from deleting it twice.
    tab.SensorTypes = nullptr;
    EXPECT_EQ(tab.GetElemName(0), "");
    EXPECT_EQ(tab.GetElemColor(0), ElemColorNone);
    // A null destination is refused, while a source without a group list can still be copied.
    EXPECT_FALSE(tab.CopyTo(nullptr, false));
    TKeloCycleTab other;
    EXPECT_TRUE(tab.CopyTo(&other, true));
}

// Each element becomes three bytes: address less base, element number, and the top flag bit as 0
// or 1.
TEST(KeloCycleTab, ExportElemRecords)
{
    TKeloCycleTab tab;
    tab.BaseAddress = 0x10;
    tab.ElemCount = 3;
    const uint8_t addr[3] = {0x10, 0x10, 0x31};
    const uint8_t elemNo[3] = {0, 7, 2};
    const uint8_t flags[3] = {0x05, 0x85, 0xFF};
    for (int i = 0; i < 3; ++i) {
        tab.Elems[i].SetAddress(addr[i]);
        tab.Elems[i].ElemNo = elemNo[i];
        tab.Elems[i].SetFlags(flags[i]);
    }
    std::vector<uint8_t> buf(100, 0xEE);
    tab.ExportElemRecords(buf);
    // The 100 old bytes are replaced by 3 * 3 = 9. The third record is 0x31 - 0x10 = 0x21, element
    // 2, and 1 because 0xFF has the top bit set.
    EXPECT_EQ(buf, (std::vector<uint8_t>{0x00, 0, 0, 0x00, 7, 1, 0x21, 2, 1}));

    // A linked sensor's address and flags count.
    TKeloSen sen(SensorRecord());
    sen.Address = 0x50;
    sen.Flags = 0;
    tab.Elems[2].Sensor = &sen;
    tab.ExportElemRecords(buf);
    // The third record starts at byte 6: the sensor's 0x50 less the base 0x10 is 0x40. Its flag at
    // byte 8 falls to 0, although the element's own flags are still 0xFF.
    EXPECT_EQ(buf[6], 0x40);
    EXPECT_EQ(buf[8], 0);

    // A count beyond the table never reads past it.
    tab.ElemCount = 2000;
    tab.ExportElemRecords(buf);
    // ElemCount is 2000, but the export stops at the 1440 elements that exist.
    EXPECT_EQ(buf.size(), 1440u * 3);
    tab.ElemCount = 0;
    tab.ExportElemRecords(buf);
    EXPECT_TRUE(buf.empty());
}

// Moves the table to the target's base so that distances from the base stay the same: new address
// = address - old base + new base. The target is only read.
TEST(KeloCycleTab, RebaseTo)
{
    TKeloCycleTab tab, target;
    tab.BaseAddress = 0x10;
    tab.ElemCount = 3;
    tab.Elems[0].SetAddress(0x08);
    tab.Elems[1].SetAddress(0x18);
    tab.Elems[2].SetAddress(0x10);
    tab.Elems[3].SetAddress(0x30);   // beyond ElemCount: untouched
    target.BaseAddress = 0x00;
    tab.RebaseTo(&target);
    // 0x08 - 0x10 + 0x00 is negative, so the element gets 255, the value of a cleared address.
    EXPECT_EQ(tab.Elems[0].GetAddress(), 255);
    // 0x18 - 0x10 + 0x00 = 0x08.
    EXPECT_EQ(tab.Elems[1].GetAddress(), 0x08);
    EXPECT_EQ(tab.Elems[2].GetAddress(), 0x00);
    EXPECT_EQ(tab.Elems[3].GetAddress(), 0x30);
    EXPECT_EQ(tab.BaseAddress, 0x00);

    // Upwards the address keeps its low 8 bits.
    target.BaseAddress = 0xF8;
    tab.RebaseTo(&target);
    EXPECT_EQ(tab.Elems[1].GetAddress(), 0x00);   // 0x08 + 0xF8 = 0x100
    EXPECT_EQ(tab.Elems[2].GetAddress(), 0xF8);
    EXPECT_EQ(tab.BaseAddress, 0xF8);

    // Nothing for a null table or an empty one.
    tab.RebaseTo(nullptr);
    EXPECT_EQ(tab.BaseAddress, 0xF8);
    // With no elements to move, the base stays too, even though the target has another one.
    TKeloCycleTab empty;
    empty.BaseAddress = 0x20;
    empty.RebaseTo(&target);
    EXPECT_EQ(empty.BaseAddress, 0x20);
}

// Without relinking, the copy takes over the header fields, the group list and the first ElemCount
// elements together with their sensor links. What the destination had beyond that count is not
// cleared.
TEST(KeloCycleTab, CopyWithoutRelink)
{
    TestCatalogue cat;
    cat.AddSensorType("TypA", 0x10, {{"00", "E1", 'A'}});
    TKeloCycleTabOfList src(4);
    TKeloStringList *words = AddSensorGroup(src, cat, {"TypA"});
    src.Category = "Cat";
    src.ShortName = "S";
    src.Description = "Door";
    src.SensorCount = 2;
    src.ElemCount = 2;
    src.BaseAddress = 0x20;
    src.MatchedGroup = 1;
    src.Analyzer = "Q60C";
    TKeloSen sen(SensorRecord());
    sen.Address = 0x40;
    sen.Flags = 0x81;
    sen.Name = "TypA";
    src.Elems[0].SetAddress(0x20);
    src.Elems[0].SetName("plain");
    src.Elems[0].Group = 3;
    src.Elems[0].ElemNo = 0;
    src.Elems[1].Sensor = &sen;
    src.Elems[1].ElemNo = 5;

    TKeloCycleTab dest;
    // This line has to vanish, since the destination's groups are replaced and not added to.
    dest.SensorTypes->AddObj("old", nullptr);
    dest.Elems[2].SetAddress(0x77);   // beyond the copied count: stays
    ASSERT_TRUE(src.CopyTo(&dest, false));
    EXPECT_EQ(dest.Number, 4);
    EXPECT_EQ(dest.Category, "Cat");
    EXPECT_EQ(dest.ShortName.str(), "S");
    EXPECT_EQ(dest.Description, "Door");
    EXPECT_EQ(dest.SensorCount, 2);
    EXPECT_EQ(dest.ElemCount, 2);
    EXPECT_EQ(dest.BaseAddress, 0x20);
    EXPECT_EQ(dest.MatchedGroup, 1u);
    EXPECT_EQ(dest.Analyzer, "Q60C");
    ASSERT_EQ(dest.SensorTypes->Count(), 1);
    EXPECT_EQ(dest.SensorTypes->Get(0), "TypA");
    EXPECT_EQ(dest.SensorTypes->Obj(0), words);   // shared, not duplicated
    EXPECT_EQ(dest.Elems[0].GetAddress(), 0x20);
    EXPECT_EQ(dest.Elems[0].GetName(), "plain");
    EXPECT_EQ(dest.Elems[0].Group, 3u);
    EXPECT_EQ(dest.Elems[0].Sensor, nullptr);
    EXPECT_EQ(dest.Elems[1].Sensor, &sen);
    // The source element's own address was never set. The copy stores what the getter returned, so
    // the linked sensor's 0x40 ends up in the field itself.
    EXPECT_EQ(dest.Elems[1].Address, 0x40);
    EXPECT_EQ(dest.Elems[1].Flags, 0x81);
    EXPECT_EQ(dest.Elems[1].ElemNo, 5);
    EXPECT_EQ(dest.Elems[2].GetAddress(), 0x77);
    // This is the catalogue name for element 0 in block 0, not the element's own name "plain" seen
    // above.
    EXPECT_EQ(dest.GetElemName(0), "E1");   // names come through the shared groups

    // The copy outlives nothing: the entry frees its word lists, the copy only refers to them.
    dest.SensorTypes->Clear();
}

// With relinking, the source is first moved to the destination's base. Each element then takes the
// sensor that the destination has at the same address, and its flags and name are written into
// that sensor. The match goes by address and not by position.
TEST(KeloCycleTab, CopyWithRelinkKeepsTheDestinationsSensors)
{
    // The area's table knows its sensors; the catalogue entry brings positions relative to base 0.
    TKeloSen s20(SensorRecord()), s40(SensorRecord());
    s20.Address = 0x20;
    s40.Address = 0x40;
    TKeloCycleTab area;
    area.BaseAddress = 0x20;
    area.ElemCount = 2;
    area.Elems[0].Sensor = &s20;
    area.Elems[1].Sensor = &s40;

    TKeloCycleTab entry;
    entry.BaseAddress = 0x00;
    entry.ElemCount = 3;
    const uint8_t addr[3] = {0x00, 0x00, 0x40};   // 0x20 and 0x60 once rebased
    for (int i = 0; i < 3; ++i) {
        entry.Elems[i].SetAddress(addr[i]);
        entry.Elems[i].SetFlags(uint8_t(0x80 | i));
        entry.Elems[i].SetName("N" + std::to_string(i));
        entry.Elems[i].ElemNo = uint8_t(10 + i);
        entry.Elems[i].Group = uint32_t(i + 1);
    }
    ASSERT_TRUE(entry.CopyTo(&area, true));
    // The copy changes its source, so a caller that still needs the old base has to work on a
    // duplicate.
    EXPECT_EQ(entry.BaseAddress, 0x20);   // the source moved to the destination's base
    EXPECT_EQ(area.BaseAddress, 0x20);
    EXPECT_EQ(area.ElemCount, 3);
    // Positions at 0x20 take the destination's sensor, whose flags and name are written.
    EXPECT_EQ(area.Elems[0].Sensor, &s20);
    // This position held the sensor at 0x40 before. Its new address is 0x00 + 0x20 = 0x20, so it
    // now shares s20 with position 0.
    EXPECT_EQ(area.Elems[1].Sensor, &s20);
    EXPECT_EQ(s20.Address, 0x20);
    // Both positions write to the same sensor and the later one wins: 0x81 and "N1" remain, not
    // 0x80 and "N0". Element number and group belong to the position and stay separate.
    EXPECT_EQ(s20.Flags, 0x81);
    EXPECT_EQ(s20.Name, "N1");
    EXPECT_EQ(area.Elems[1].ElemNo, 11);
    EXPECT_EQ(area.Elems[1].Group, 2u);
    // 0x60 has no sensor in the destination: copied as it is.
    EXPECT_EQ(area.Elems[2].Sensor, nullptr);
    EXPECT_EQ(area.Elems[2].GetAddress(), 0x60);
    EXPECT_EQ(area.Elems[2].GetFlags(), 0x82);
    EXPECT_EQ(area.Elems[2].GetName(), "N2");
    // The sensor at 0x40 that the destination had is no longer used and unchanged.
    EXPECT_EQ(s40.Address, 0x40);
    EXPECT_EQ(s40.Flags, 0);
}

// Copying replaces the destination's groups, which here are the source's own, so the table must
// come through with its group and address unchanged.
TEST(KeloCycleTab, CopyOntoItselfKeepsTheTable)
{
    TestCatalogue cat;
    TKeloCycleTabOfList tab(1);
    AddSensorGroup(tab, cat, {"A"});
    tab.ElemCount = 1;
    tab.Elems[0].SetAddress(3);
    EXPECT_TRUE(tab.CopyTo(&tab, true));
    EXPECT_EQ(tab.SensorTypes->Count(), 1);
    EXPECT_EQ(tab.Elems[0].GetAddress(), 3);
}

// Elements at the same address belong to one sensor, whose flags are taken from its first element.
// With the addresses 4, 4, 9, sensor 0 gives 0x11 and sensor 1 gives 0x33; the 0x22 of the second
// element is never returned.
TEST(KeloCycleTab, GetFlagsOfSensorNo)
{
    TKeloCycleTab tab;
    tab.ElemCount = 3;
    const uint8_t addr[3] = {4, 4, 9};
    const uint8_t flags[3] = {0x11, 0x22, 0x33};
    for (int i = 0; i < 3; ++i) {
        tab.Elems[i].SetAddress(addr[i]);
        tab.Elems[i].SetFlags(flags[i]);
    }
    struct Case {
        int sensorNo;
        bool found;
        uint8_t flags;
    } cases[] = {{0, true, 0x11}, {1, true, 0x33}, {2, false, 0}, {-1, false, 0}};
    for (const Case &c : cases) {
        uint8_t f = 0xEE;
        EXPECT_EQ(tab.GetFlagsOfSensorNo(c.sensorNo, f), c.found) << c.sensorNo;
        // The value 0xEE set beforehand shows that the output is left alone when no sensor is
        // found.
        EXPECT_EQ(f, c.found ? c.flags : 0xEE) << c.sensorNo;
    }
    // Position 0 is looked at even in an empty table.
    tab.ElemCount = 0;
    uint8_t f = 0;
    EXPECT_TRUE(tab.GetFlagsOfSensorNo(0, f));
    EXPECT_EQ(f, 0x11);
    EXPECT_FALSE(tab.GetFlagsOfSensorNo(1, f));
}

// Words are parted by a blank and groups by a semicolon. Groups with empty word lists leave no
// stray separator behind.
TEST(KeloCycleTab, ElemListToText)
{
    TKeloStringList groups;
    EXPECT_EQ(ElemListToText(&groups), "");
    EXPECT_EQ(ElemListToText(nullptr), "");
    TKeloStringList empty1, empty2;
    groups.AddObj("", &empty1);
    groups.AddObj("", &empty2);
    EXPECT_EQ(ElemListToText(&groups), "");

    groups.Clear();
    TKeloStringList ab, c;
    ab.Add("A");
    ab.Add("B");
    c.Add("C");
    groups.AddObj("A B", &ab);
    groups.AddObj("C", &c);
    // The text is built from the word lists. The line texts are not used, as the "x" further down
    // shows by its absence.
    EXPECT_EQ(ElemListToText(&groups), "A B; C");
    // A group without a word list adds only its separator.
    groups.AddObj("x", nullptr);
    groups.AddObj("C", &c);
    // The third group has no words, so its semicolon stands directly before the one that leads to
    // the last "C".
    EXPECT_EQ(ElemListToText(&groups), "A B; C;; C");
}

TEST(KeloCycleTab, CatalogueEntryFreesItsWordLists)
{
    // The entry owns the word lists of its groups, not the catalogue's sensor
    // types they name; a plain table that shares them by copying frees nothing.
    int freedWords = 0;
    TestCatalogue cat;
    TKeloSenCycleTabList *type = cat.AddSensorType("TypA", 0x10, {{"00", "E1", 'A'}});
    auto entry = std::make_unique<TKeloCycleTabOfList>(12);
    EXPECT_EQ(entry->Number, 12);
    for (int g = 0; g < 2; ++g) {
        auto *words = new Counted<TKeloStringList>(freedWords);
        words->AddObj("TypA", type);
        entry->SensorTypes->AddObj("TypA", words);
    }
    // A group without a word list must not disturb the copy or the freeing; it counts as a third
    // line but adds nothing to the freed lists.
    entry->SensorTypes->AddObj("", nullptr);
    {
        TKeloCycleTab copy;
        entry->CopyTo(&copy, false);
        EXPECT_EQ(copy.SensorTypes->Count(), 3);
    }
    // The copy is gone by now and has freed none of the lists it shared with the entry.
    EXPECT_EQ(freedWords, 0);
    entry.reset();
    EXPECT_EQ(freedWords, 2);
    // The types belong to the catalogue and have to outlive the entry whose words pointed to them.
    EXPECT_EQ(cat.FindSenCycleTabList("TypA"), type);
    EXPECT_EQ(type->FindSenElem(0)->Name, "E1");
}

} // namespace
