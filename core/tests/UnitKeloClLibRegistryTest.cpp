/*
 * Checks the global FARegistry and the functions that search it and pass cycle values and events
 * to the windows of the areas found. The fixture places areas in chosen slots by hand, each with a
 * recording window unless told otherwise, and the tests then read what each window received. The
 * search goes from slot 0 upwards and compares class, port and address, so the slot numbers decide
 * who comes first. The registry and the windows hold plain pointers, which makes the order of
 * destruction part of the setup.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KeloModelTestSupport.h"
#include "UnitKeloClLib.h"

namespace {

// Two sibling classes and one derived from the first: a search for TComFA must accept TComFAQ60
// but not TCanFA.
class TComFA : public TKeloFA {
public:
    using TKeloFA::TKeloFA;
};
class TCanFA : public TKeloFA {
public:
    using TKeloFA::TKeloFA;
};
class TComFAQ60 : public TComFA {
public:
    using TComFA::TComFA;
};

class FARegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ClearFARegistry(); }
    void TearDown() override
    {
        // Areas go first, while their windows still exist, because a destroyed area clears ShownFA
        // in its window. The registry is emptied last, which also removes entries a test set
        // itself.
        areas_.clear();
        windows_.clear();
        ClearFARegistry();
    }

    // A registered area of class T at Slot, with or without a window.
    template <class T = TComFA>
    TKeloFA *Register(int slot, const std::string &port, uint8_t addr, bool withWindow = true)
    {
        TKeloDevInfo info;
        info.Kind = KeloKindFA;
        info.PortName = port;
        auto fa = std::make_unique<T>(info);
        fa->FAAddr = addr;
        // The slot is recorded in the area and the entry is set separately below; both are needed
        // for a consistent registration, since nothing here links them.
        fa->RegistrySlot = static_cast<uint32_t>(slot);
        if (withWindow) {
            windows_.push_back(std::make_unique<RecordingFAWindow>());
            fa->Window = windows_.back().get();
            // The link has to be set on both sides, or the side destroyed first could not clear
            // the other's pointer.
            windows_.back()->ShownFA = fa.get();
        }
        // The registry gets a plain pointer and must do so before the move empties fa; areas_
        // stays the owner.
        FARegistry[slot] = fa.get();
        areas_.push_back(std::move(fa));
        // Points to the area itself, not into the vector, so it stays valid when later
        // registrations make the vector grow.
        return areas_.back().get();
    }
    // Valid only for areas registered with a recording window; without a window the result is null
    // and must not be dereferenced.
    static RecordingFAWindow *Win(TKeloFA *fa) { return static_cast<RecordingFAWindow *>(fa->Window); }

    std::vector<std::unique_ptr<RecordingFAWindow>> windows_;   // outlive the areas' teardown
    std::vector<std::unique_ptr<TKeloFA>> areas_;
};

TEST_F(FARegistryTest, AllocTakesTheHighestFreeSlot)
{
    int slot = -1;
    ASSERT_TRUE(AllocFARegistrySlot(slot));
    EXPECT_EQ(slot, 31);
    EXPECT_TRUE(AllocFARegistrySlot(slot));   // it does not occupy the entry
    EXPECT_EQ(slot, 31);

    TKeloDevInfo info;
    TKeloFA fa(info);
    FARegistry[31] = &fa;
    ASSERT_TRUE(AllocFARegistrySlot(slot));
    EXPECT_EQ(slot, 30);
    FARegistry[17] = nullptr;
    // Slots 1 to 30 are filled and 31 is already taken, so 0 is the only one left and shows that
    // the search reaches the bottom.
    for (int i = 1; i < 31; ++i)
        FARegistry[i] = &fa;
    ASSERT_TRUE(AllocFARegistrySlot(slot));
    EXPECT_EQ(slot, 0);
    FARegistry[0] = &fa;
    // A value no slot can have, to show that a failed search leaves the caller's variable
    // untouched.
    slot = 99;
    EXPECT_FALSE(AllocFARegistrySlot(slot));
    EXPECT_EQ(slot, 99);
    ClearFARegistry();
    for (TKeloFA *entry : FARegistry)
        EXPECT_EQ(entry, nullptr);
}

TEST_F(FARegistryTest, FindMatchesClassPortAndAddress)
{
    // Both areas have address 5, so only class and port can tell them apart.
    TKeloFA *com = Register<TComFAQ60>(3, "COM1", 5);
    TKeloFA *can = Register<TCanFA>(4, "CAN1", 5);
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TComFA>(), "COM1", 5), com);        // derived class counts
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TKeloFA>(), "CAN1", 5), can);
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TCanFA>(), "COM1", 5), nullptr);    // not of that class
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TComFAQ60>(), "COM1", 5), com);
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TComFA>(), "com1", 5), nullptr);    // case counts
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TComFA>(), "COM", 5), nullptr);
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TComFA>(), "COM1", 6), nullptr);
    // Address 0 is compared like any other number here; it means all areas only when events are
    // routed.
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TComFA>(), "COM1", 0), nullptr);
    EXPECT_EQ(FindRegisteredFA(nullptr, "COM1", 5), nullptr);
    // Lower slots first.
    TKeloFA *earlier = Register(1, "COM1", 5, false);
    // Registered last, but slot 1 comes before slot 3. That it has no window does not matter to
    // this search.
    EXPECT_EQ(FindRegisteredFA(KeloClassOf<TComFA>(), "COM1", 5), earlier);
}

TEST_F(FARegistryTest, CycleValuesReachTheFirstWindowedMatch)
{
    // Slot 2 is the lowest match but has no window, so the values must pass on to slot 5 and stop
    // there, before slot 9.
    TKeloFA *noWindow = Register(2, "COM1", 7, false);
    TKeloFA *first = Register(5, "COM1", 7);
    TKeloFA *second = Register(9, "COM1", 7);
    TKeloFA *otherAddr = Register(10, "COM1", 8);
    std::string data("\x01\x02\x03\x04", 4);
    RouteCycleValuesToFA(KeloClassOf<TComFA>(), "COM1", 7, 2, data);
    (void)noWindow;
    // Stops the test when nothing arrived, because the next lines read element 0.
    ASSERT_EQ(Win(first)->values.size(), 1u);
    EXPECT_EQ(Win(first)->values[0].countOrKind, 2);
    EXPECT_EQ(Win(first)->values[0].data, data);
    EXPECT_TRUE(Win(second)->values.empty());
    EXPECT_TRUE(Win(otherAddr)->values.empty());

    // Another class or port reaches nobody.
    RouteCycleValuesToFA(KeloClassOf<TCanFA>(), "COM1", 7, 1, data);
    RouteCycleValuesToFA(KeloClassOf<TComFA>(), "COM2", 7, 1, data);
    EXPECT_EQ(Win(first)->values.size(), 1u);

    // Without a window the next match receives the values.
    Win(first)->ShownFA = nullptr;
    first->Window = nullptr;
    RouteCycleValuesToFA(KeloClassOf<TComFA>(), "COM1", 7, 1, data);
    // Slots 2 and 5 are both without a window now, which leaves slot 9 as the first that can
    // receive.
    EXPECT_EQ(Win(second)->values.size(), 1u);
}

TEST_F(FARegistryTest, EventsWithAnAddressReachOneArea)
{
    TKeloFA *first = Register(0, "COM1", 7);
    TKeloFA *second = Register(1, "COM1", 7);
    std::string text = "1F";
    // Both areas match in full, yet an event with an address other than 0 ends at the first, slot
    // 0.
    RouteEventToFAs(KeloClassOf<TComFA>(), "COM1", 7, 4096, text);
    ASSERT_EQ(Win(first)->events.size(), 1u);
    EXPECT_EQ(Win(first)->events[0].countOrKind, 4096);
    EXPECT_EQ(Win(first)->events[0].data, "1F");
    EXPECT_TRUE(Win(second)->events.empty());
}

TEST_F(FARegistryTest, EventsWithAddressZeroReachEveryWindowedAreaOfThePort)
{
    // The three expected receivers have addresses 7, 9 and 0, so the area's own address plays no
    // part. Each of the others fails in exactly one point: window, port or class.
    TKeloFA *a = Register(0, "COM1", 7);
    TKeloFA *bare = Register(1, "COM1", 8, false);
    TKeloFA *b = Register(6, "COM1", 9);
    TKeloFA *c = Register(30, "COM1", 0);
    TKeloFA *otherPort = Register(3, "COM2", 7);
    TKeloFA *otherClass = Register<TCanFA>(4, "COM1", 7);
    (void)bare;
    std::string text = "0042";
    RouteEventToFAs(KeloClassOf<TComFA>(), "COM1", 0, 4098, text);
    for (TKeloFA *fa : {a, b, c}) {
        ASSERT_EQ(Win(fa)->events.size(), 1u);
        EXPECT_EQ(Win(fa)->events[0].countOrKind, 4098);
        EXPECT_EQ(Win(fa)->events[0].data, "0042");
    }
    EXPECT_TRUE(Win(otherPort)->events.empty());
    EXPECT_TRUE(Win(otherClass)->events.empty());
}

// A window that closes its area while it handles an event, as a window that
// goes away on an error status would.
class ClosingWindow : public RecordingFAWindow {
public:
    // Points to the test's own unique_ptr, so that the reset both destroys the area and leaves the
    // test a null pointer to check.
    std::unique_ptr<TKeloFA> *owner = nullptr;
    void HandleFAEvent(int Kind, std::string &Text) override
    {
        // The event is recorded before the area goes. The reset then runs the area's destructor
        // inside the routing call, which clears the registry entry and this window's ShownFA.
        RecordingFAWindow::HandleFAEvent(Kind, Text);
        owner->reset();
    }
};

TEST_F(FARegistryTest, AnAreaClosedDuringABroadcastIsPassedOver)
{
    TKeloDevInfo info;
    info.PortName = "COM1";
    // Held outside Register, because areas_ would otherwise own the area and the window could not
    // destroy it.
    std::unique_ptr<TKeloFA> closing = std::make_unique<TComFA>(info);
    ClosingWindow closer;
    closer.owner = &closing;
    closing->Window = &closer;
    closer.ShownFA = closing.get();
    closing->FAAddr = 3;
    FARegistry[2] = closing.get();
    TKeloFA *after = Register(4, "COM1", 4);
    std::string text = "00";
    RouteEventToFAs(KeloClassOf<TComFA>(), "COM1", 0, 4096, text);
    EXPECT_EQ(closing, nullptr);
    EXPECT_EQ(FARegistry[2], nullptr);
    EXPECT_EQ(closer.ShownFA, nullptr);
    EXPECT_EQ(closer.events.size(), 1u);
    // The routing loop must not touch an area after its window has handled the event, and still
    // has to go on from slot 2 to slot 4.
    EXPECT_EQ(Win(after)->events.size(), 1u);
}

TEST_F(FARegistryTest, EventHelpersOfTheArea)
{
    TKeloFA *fa = Register(0, "CAN1", 1);
    fa->PostDoorStateToWindow(2);
    fa->PostKind2EventToWindow(2);
    fa->PostRecordEventToWindow(9, TFAEventRecord{0xA0, 0xA1, 0x0102, 0xBEEF});
    fa->PostTemperatureToWindow(3, 0x5A);
    const auto &ev = Win(fa)->events;
    ASSERT_EQ(ev.size(), 4u);
    // The four helpers use the kinds 1 to 4, in the order they were called above.
    EXPECT_EQ(ev[0].countOrKind, 1);
    EXPECT_EQ(ev[0].data, std::string("\x02", 1));
    EXPECT_EQ(ev[1].countOrKind, 2);
    EXPECT_EQ(ev[1].data, std::string("\x02", 1));
    EXPECT_EQ(ev[2].countOrKind, 3);
    // Of the seven bytes the last four are two 16-bit words: 0x0102 is stored as 02 01 at
    // positions 3 and 4, 0xBEEF as EF BE at 5 and 6.
    ASSERT_EQ(ev[2].data.size(), 7u);
    EXPECT_EQ(uint8_t(ev[2].data[3]), 0x02);   // V1 low byte first
    EXPECT_EQ(uint8_t(ev[2].data[4]), 0x01);
    EXPECT_EQ(uint8_t(ev[2].data[5]), 0xEF);
    EXPECT_EQ(uint8_t(ev[2].data[6]), 0xBE);
    EXPECT_EQ(ev[3].countOrKind, 4);
    // Both numbers become two-digit hex with a blank between them: 3 gives 03.
    EXPECT_EQ(ev[3].data, "03 5A");

    // Without a window the helpers do nothing.
    RecordingFAWindow *win = Win(fa);
    win->ShownFA = nullptr;
    fa->Window = nullptr;
    fa->PostDoorStateToWindow(1);
    fa->PostKind2EventToWindow(1);
    fa->PostRecordEventToWindow(1, TFAEventRecord{});
    fa->PostTemperatureToWindow(1, 1);
    EXPECT_EQ(win->events.size(), 4u);
}

TEST_F(FARegistryTest, PrototypeWindowIgnoresEverything)
{
    TFormKeloFAWinPrototype proto;
    EXPECT_EQ(proto.ShownFA, nullptr);
    EXPECT_FALSE(proto.Accepting);
    EXPECT_FALSE(proto.ValuesArrived);
    TKeloFA *fa = Register(0, "COM1", 1, false);
    fa->Window = &proto;
    std::string data("\x01\x02", 2);
    RouteCycleValuesToFA(KeloClassOf<TKeloFA>(), "COM1", 1, 1, data);
    fa->PostTemperatureToWindow(1, 2);
    // The window received the caller's text and must not have changed it.
    EXPECT_EQ(data, std::string("\x01\x02", 2));
    // ShownFA of proto was never set, so proto cannot clear this pointer itself. It is destroyed
    // when the test ends, before TearDown destroys the area.
    fa->Window = nullptr;
}

// The table is global, so a test that fills an entry has to set it back to null, or this result
// would depend on the order of the tests.
TEST(FAClassByBusTable, StartsEmpty)
{
    EXPECT_EQ(FAClassByBus[0], nullptr);
    EXPECT_EQ(FAClassByBus[1], nullptr);
}

} // namespace
