/*
 * Checks the device classes one object at a time: what their constructors set, how class
 * references create and recognise classes, how texts and ids are stored, and how a destroyed area
 * leaves the registry and its window. Most tests build a device from the record that Record
 * returns, change public fields directly and check what the methods then answer. The small bus
 * classes let creation and virtual calls be observed through a class reference. The fixture at the
 * end works on the global FARegistry and therefore clears it before and after each test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KeloModelTestSupport.h"
#include "UnitKeloClLib.h"

namespace {

// Bus-layer classes as a search layer would derive them.
class TBusSen : public TKeloSen {
public:
    using TKeloSen::TKeloSen;
};
class TBusAna : public TKeloAna {
public:
    using TKeloAna::TKeloAna;
};
class TBusFA : public TKeloFA {
public:
    explicit TBusFA(const TKeloDevInfo &Info) : TKeloFA(Info) {}
    // Adds a condition the base lacks, so a test can tell which Setup ran: with FAAddr 0 this one
    // fails, with 4 it succeeds.
    bool Setup() override { return TKeloFA::Setup() && FAAddr != 0; }
};

// The fixed values are compared one by one in the constructor test, so a change here must be
// repeated there. The name is an argument because the constructor replaces it with one chosen by
// kind.
TKeloDevInfo Record(uint8_t kind, const std::string &name = "given name")
{
    TKeloDevInfo info;
    info.Kind = kind;
    info.SubKind = 7;
    info.Id = 0x123456;
    info.RunningNumber = 3;
    info.PortName = "CAN1";
    info.Name = name;
    info.TypeText = "Q60";
    return info;
}

TEST(KeloDevice, ConstructorNamesTheDeviceByItsKind)
{
    // Kinds 1 to 3 have names of their own; 0, 4 and 255 cover both sides of that range and the
    // largest byte, and share the fallback name.
    struct Case {
        uint8_t kind;
        const char *name;
    } cases[] = {{0, "Unknown Device"}, {1, "Sensor"}, {2, "Analyzer"},
                 {3, "Function Area"},  {4, "Unknown Device"}, {255, "Unknown Device"}};
    for (const Case &c : cases) {
        TKeloDevice dev(Record(c.kind, "Door 1"));
        // The cast makes a failure print the kind as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(dev.Info.Name.str(), c.name) << int(c.kind);
        // The rest of the record is kept whole.
        EXPECT_EQ(dev.Info.Kind, c.kind);
        EXPECT_EQ(dev.Info.SubKind, 7);
        EXPECT_EQ(dev.Info.Id, 0x123456u);
        EXPECT_EQ(dev.Info.RunningNumber, 3u);
        EXPECT_EQ(dev.Info.PortName.str(), "CAN1");
        EXPECT_EQ(dev.Info.TypeText.str(), "Q60");
        EXPECT_FALSE(dev.Valid);
        EXPECT_TRUE(dev.Setup());
    }
}

TEST(KeloDevice, ClassReferenceCreatesItsOwnClass)
{
    TKeloDeviceClass classes[] = {KeloClassOf<TBusSen>(), KeloClassOf<TBusAna>(), KeloClassOf<TBusFA>()};
    // One class reference per class, wherever it is asked for.
    EXPECT_EQ(classes[2], KeloClassOf<TBusFA>());
    // A base class and its derived class have different references, so equality means exactly the
    // same class; KeloInheritsFrom is the test that also accepts derived ones.
    EXPECT_NE(classes[2], KeloClassOf<TKeloFA>());

    std::unique_ptr<TKeloDevice> sen(classes[0]->Create(Record(KeloKindSensor)));
    std::unique_ptr<TKeloDevice> ana(classes[1]->Create(Record(KeloKindAnalyzer)));
    std::unique_ptr<TKeloDevice> fa(classes[2]->Create(Record(KeloKindFA)));
    EXPECT_NE(dynamic_cast<TBusSen *>(sen.get()), nullptr);
    EXPECT_NE(dynamic_cast<TBusAna *>(ana.get()), nullptr);
    // An assertion that stops the test, because the area is used through a static_cast further
    // down.
    ASSERT_NE(dynamic_cast<TBusFA *>(fa.get()), nullptr);
    EXPECT_EQ(fa->Info.Name.str(), "Function Area");

    // The virtual Setup of the created class runs.
    auto *area = static_cast<TBusFA *>(fa.get());
    // The constructor left FAAddr at 0, so the override refuses although the base Setup would
    // accept.
    EXPECT_FALSE(area->Setup());
    area->FAAddr = 4;
    EXPECT_TRUE(area->Setup());

    // The check climbs the whole chain, from TBusFA over TKeloFA to TKeloDevice. A null device or
    // a null class reference gives false instead of failing.
    EXPECT_TRUE(KeloInheritsFrom(fa.get(), KeloClassOf<TKeloFA>()));
    EXPECT_TRUE(KeloInheritsFrom(fa.get(), KeloClassOf<TKeloDevice>()));
    EXPECT_FALSE(KeloInheritsFrom(sen.get(), KeloClassOf<TKeloFA>()));
    EXPECT_FALSE(KeloInheritsFrom(fa.get(), nullptr));
    EXPECT_FALSE(KeloInheritsFrom(nullptr, KeloClassOf<TKeloFA>()));
}

TEST(KeloDevice, ConstructorsClearTheirFields)
{
    TKeloSen sen(Record(KeloKindSensor));
    EXPECT_EQ(sen.Flags, 0);
    EXPECT_TRUE(sen.Name.empty());
    EXPECT_EQ(sen.TypeCode, 0);
    EXPECT_EQ(sen.Address, 0);

    TKeloAna ana(Record(KeloKindAnalyzer));
    EXPECT_EQ(ana.FACount, 0);
    EXPECT_EQ(ana.SensorCount, 0);
    // Positions in both tables count from 1 and include KeloMaxFAs itself, so the arrays need one
    // element more than that number.
    for (int i = 1; i <= KeloMaxFAs; ++i) {
        EXPECT_EQ(ana.FunctionAreas[i], nullptr);
        EXPECT_EQ(ana.Sensors[i], nullptr);
    }

    TKeloFA fa(Record(KeloKindFA));
    EXPECT_EQ(fa.SensorCount, 0);
    EXPECT_EQ(fa.RegistrySlot, 0u);
    EXPECT_EQ(fa.FANo, 0);
    EXPECT_EQ(fa.FAAddr, 0);
    EXPECT_EQ(fa.CycleTime, 0);
    EXPECT_EQ(fa.FunctionBits, 0);
    EXPECT_EQ(fa.DoorType, 0);
    // The one number of a new area that does not start at zero.
    EXPECT_EQ(fa.DataByteCount, 2);
    EXPECT_EQ(fa.Window, nullptr);
    EXPECT_EQ(fa.Graph, nullptr);
    EXPECT_FALSE(fa.WindowState);
    EXPECT_FALSE(fa.ConsiderDoorSignal);
    ASSERT_NE(fa.CycleTab, nullptr);
    ASSERT_NE(fa.CycleTab2, nullptr);
    // Two separate tables are needed: a shared one would make the copy from the first to the
    // second meaningless.
    EXPECT_NE(fa.CycleTab, fa.CycleTab2);
    EXPECT_EQ(fa.CycleTab->ElemCount, 0);
    // Position 1439 is the last of 1440, so this shows that the address 255 of an unused position
    // is set up to the end of the table.
    EXPECT_EQ(fa.CycleTab2->Elems[1439].Address, 255);
}

TEST(KeloDevice, TextFieldsKeepTheirFirstCharacters)
{
    TKeloDevice dev(Record(KeloKindAnalyzer));
    dev.SetTypeText("ABCDEFGHIJKL");
    // Ten of the twelve characters fit.
    EXPECT_EQ(dev.Info.TypeText.str(), "ABCDEFGHIJ");
    // Characters count as the files store them: one per character, not per UTF-8 byte.
    dev.SetTypeText("\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xE2\x82\xAC" "abcd");
    // Seven two-byte characters and one three-byte character make 8 characters in 17 bytes, which
    // leaves room for two more letters. The literal is split before the letters because a hex
    // escape would take a to d as further digits.
    EXPECT_EQ(dev.Info.TypeText.str(), "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xE2\x82\xAC" "ab");
    dev.SetName("COM1 analyzer");
    EXPECT_EQ(dev.Info.Name.str(), "COM1 analyzer");
    dev.SetName(std::string(300, 'x'));
    // The name holds at most 255 characters, so 45 of the 300 are dropped.
    EXPECT_EQ(dev.Info.Name.str().size(), 255u);

    TKeloDevInfo info;
    info.PortName = "COM123";
    EXPECT_EQ(info.PortName.str(), "COM12");
    // A cut never splits a character; a stray byte counts as one character.
    EXPECT_EQ(KeloShortStr("ab\xC3\x84" "cd", 3), "ab\xC3\x84");
    // The byte C3 announces a second byte, but b cannot be one, so C3 counts alone and fills the
    // second place.
    EXPECT_EQ(KeloShortStr("a\xC3" "bc", 2), "a\xC3");
    // The three-byte sequence breaks off after two bytes. Its first byte counts as the fourth
    // character, and the leftover 82 is cut.
    EXPECT_EQ(KeloShortStr("abc\xE2\x82", 4), "abc\xE2");
}

TEST(KeloDevice, IdAsHex)
{
    // Six digits are a minimum, not a limit: 26 is padded to 00001A, while 0x1234567 keeps all
    // seven digits and the largest id all eight.
    struct Case {
        uint32_t id;
        const char *hex;
    } cases[] = {{26, "00001A"}, {0, "000000"}, {0xABCDEF, "ABCDEF"}, {0x1234567, "1234567"},
                 {0xFFFFFFFF, "FFFFFFFF"}};
    TKeloDevice dev(Record(KeloKindSensor));
    for (const Case &c : cases) {
        dev.SetId(c.id);
        EXPECT_EQ(dev.Info.Id, c.id);
        EXPECT_EQ(dev.GetIdHex(), c.hex);
    }
}

TEST(KeloDevice, SensorFlagBit7)
{
    TKeloSen sen(Record(KeloKindSensor));
    // The two values are complements: every bit but 7, then bit 7 alone, so no other bit can
    // influence the answer.
    sen.Flags = 0x7F;
    EXPECT_FALSE(sen.IsFlagBit7Set());
    sen.Flags = 0x80;
    EXPECT_TRUE(sen.IsFlagBit7Set());
}

TEST(KeloDevice, AnalyzerIndexRanges)
{
    TKeloAna ana(Record(KeloKindAnalyzer));
    EXPECT_FALSE(ana.IsValidFAIndex(0));
    EXPECT_FALSE(ana.IsValidFAIndex(1));
    EXPECT_FALSE(ana.IsValidSensorIndex(1));
    // Valid indexes run from 1 to the count inclusive. The two counts differ, so a check against
    // the wrong one would show: 4 is refused for areas although there are 32 sensors.
    ana.FACount = 3;
    ana.SensorCount = 32;
    EXPECT_FALSE(ana.IsValidFAIndex(0));
    EXPECT_TRUE(ana.IsValidFAIndex(1));
    EXPECT_TRUE(ana.IsValidFAIndex(3));
    EXPECT_FALSE(ana.IsValidFAIndex(4));
    EXPECT_FALSE(ana.IsValidSensorIndex(0));
    EXPECT_TRUE(ana.IsValidSensorIndex(32));
    EXPECT_FALSE(ana.IsValidSensorIndex(33));
}

TEST(KeloDevice, IndexOfSensor)
{
    TKeloFA fa(Record(KeloKindFA));
    TKeloSen a(Record(KeloKindSensor)), b(Record(KeloKindSensor)), c(Record(KeloKindSensor));
    EXPECT_EQ(fa.IndexOfSensor(&a), 0);   // no sensors yet
    fa.Sensors[1] = &a;
    fa.Sensors[2] = &b;
    fa.Sensors[3] = &b;
    fa.Sensors[4] = &c;
    // The count, not the table's content, limits the search: c stands at position 4 and stays
    // hidden until the count is raised.
    fa.SetSensorCount(3);
    EXPECT_EQ(fa.SensorCount, 3);
    EXPECT_EQ(fa.IndexOfSensor(&a), 1);
    EXPECT_EQ(fa.IndexOfSensor(&b), 2);   // listed twice: the first position
    EXPECT_EQ(fa.IndexOfSensor(&c), 0);   // beyond SensorCount
    EXPECT_EQ(fa.IndexOfSensor(nullptr), 0);
    fa.SetSensorCount(255);                // more than the table holds reads no further
    EXPECT_EQ(fa.IndexOfSensor(&c), 4);
    TKeloSen d(Record(KeloKindSensor));
    // With the count at 255 a missing sensor forces the search through the whole table, which must
    // end at the table's own limit.
    EXPECT_EQ(fa.IndexOfSensor(&d), 0);
}

TEST(KeloDevice, CycleTableHelpersOfTheArea)
{
    TKeloFA fa(Record(KeloKindFA));
    fa.SetSensorCount(2);
    fa.CycleTab->ElemCount = 3;
    fa.CycleTab->Description = "Door 2x";
    fa.CycleTab->Elems[1].SetAddress(0x21);
    fa.CycleTab->Elems[1].ElemNo = 4;
    EXPECT_EQ(fa.GetSensorCountIfTab(), 2);
    EXPECT_EQ(fa.GetCycleTabElemCount(), 3);
    EXPECT_EQ(fa.GetCycleTabName(), "Door 2x");

    // The copy goes by value into the existing second table: counts, description and elements.
    fa.CopyCycleTabToSecond();
    EXPECT_EQ(fa.CycleTab2->ElemCount, 3);
    EXPECT_EQ(fa.CycleTab2->Description, "Door 2x");
    EXPECT_EQ(fa.CycleTab2->Elems[1].GetAddress(), 0x21);
    EXPECT_EQ(fa.CycleTab2->Elems[1].ElemNo, 4);

    // Without a table the helpers answer 0 and empty.
    delete fa.CycleTab;
    // The helpers recognise a missing table by the null pointer, so the deleted one must not stay
    // in the field.
    fa.CycleTab = nullptr;
    // SensorCount itself is still 2; the answer depends on the table being there.
    EXPECT_EQ(fa.GetSensorCountIfTab(), 0);
    EXPECT_EQ(fa.GetCycleTabElemCount(), 0);
    EXPECT_EQ(fa.GetCycleTabName(), "");
    fa.CopyCycleTabToSecond();   // nothing to copy from
    // The 3 comes from the earlier copy, so a missing source leaves the second table as it was.
    EXPECT_EQ(fa.CycleTab2->ElemCount, 3);
}

// The registry is global and holds plain pointers, so an entry left by one test would point to a
// destroyed area in the next.
class KeloFARegistryEntry : public ::testing::Test {
protected:
    void SetUp() override { ClearFARegistry(); }
    void TearDown() override { ClearFARegistry(); }
};

TEST_F(KeloFARegistryEntry, DestroyingAnAreaClearsOnlyItsOwnEntry)
{
    auto *first = new TKeloFA(Record(KeloKindFA));
    auto *second = new TKeloFA(Record(KeloKindFA));
    // Both areas claim slot 5, so the destructor has to compare the stored pointer with itself
    // before it clears; going by the slot number alone would remove the second area.
    first->RegistrySlot = 5;
    second->RegistrySlot = 5;
    FARegistry[5] = first;
    FARegistry[5] = second;   // another area took the entry over
    delete first;
    EXPECT_EQ(FARegistry[5], second);
    delete second;
    EXPECT_EQ(FARegistry[5], nullptr);
}

TEST_F(KeloFARegistryEntry, DestroyingAnAreaClearsAnEntryUnderAnotherSlot)
{
    // Stored by its number within the analyzer while RegistrySlot says otherwise.
    auto *fa = new TKeloFA(Record(KeloKindFA));
    // Slot 40 lies above 31, the highest the registry hands out. The entries at 2 and 9 can
    // therefore be cleared only by looking for the pointer.
    fa->RegistrySlot = 40;
    fa->FANo = 2;
    FARegistry[2] = fa;
    FARegistry[9] = fa;
    delete fa;
    EXPECT_EQ(FARegistry[2], nullptr);
    EXPECT_EQ(FARegistry[9], nullptr);
}

TEST_F(KeloFARegistryEntry, AreaAndWindowUnlinkEachOther)
{
    auto *fa = new TKeloFA(Record(KeloKindFA));
    auto *win = new RecordingFAWindow;
    fa->Window = win;
    win->ShownFA = fa;
    // Whichever side goes first clears the pointer the other holds; here it is the window, further
    // down the area.
    delete win;
    EXPECT_EQ(fa->Window, nullptr);
    fa->PostDoorStateToWindow(1);   // no window any more: nothing happens

    auto *win2 = new RecordingFAWindow;
    fa->Window = win2;
    win2->ShownFA = fa;
    delete fa;
    EXPECT_EQ(win2->ShownFA, nullptr);
    // By now ShownFA is null, so the window no longer reaches for the deleted area.
    delete win2;
}

} // namespace
