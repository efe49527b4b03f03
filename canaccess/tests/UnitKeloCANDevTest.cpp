// The CAN device classes and the receiver's decoders, frame by frame: answer
// packets of sensors, areas and the analyzer, cycle data, port status, door
// answers, the EEPROM image and the sorting and registering of search answers.

#include "UnitKeloCANDev.h"

#include "UnitKeloCycleTabList.h"
#include "UnitKeloLanguage.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The unit's texts and the process's receiver, as at program start.
class CanUnit : public ::testing::Environment {
public:
    void SetUp() override { InitializeKeloCANCl(); }
    void TearDown() override { FinalizeKeloCANCl(); }
};
// The initializer runs during static initialization, so the environment is registered before the
// tests start. GoogleTest takes ownership of the object and deletes it, so nothing here may delete
// it.
const auto *const canUnit = ::testing::AddGlobalTestEnvironment(new CanUnit);

// Builds a received frame from function code, node and payload. The payload length becomes the
// frame length, which matters because several decoders choose their layout by it.
TCanKeloFrame Frame(uint8_t Code, uint32_t Node, std::vector<uint8_t> Data, uint8_t Class = 0)
{
    TCanKeloFrame f;
    f.Id = MakeCanId(Code, Class, Node);
    f.SetData(static_cast<int>(Data.size()), Data.data());
    return f;
}

// In these tests kind 1 goes with sensors, 2 with analyzers and 3 with function areas; the kind
// has to match the class the info is passed to.
TKeloDevInfo Info(uint8_t Kind, uint32_t Id)
{
    TKeloDevInfo i;
    i.Kind = Kind;
    i.Id = Id;
    i.PortName = "CAN1";
    return i;
}

// Records what an area or the receiver sends to its window, in order of arrival. An area's Window
// and the window's ShownFA are set as a pair wherever events are expected. Kind 1 carries a door
// state and kind 4 a temperature; kinds 2 and 3 come from a port status frame.
class Window : public TFormKeloFAWinPrototype {
public:
    void HandleFAEvent(int Kind, std::string &Text) override { events.push_back({Kind, Text}); }
    void ShowCycleValues(int Count, std::string &Data) override { shown.push_back({Count, Data}); }
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::pair<int, std::string>> shown;
};

// An analyzer with 2 areas and 3 sensors, as its code-65 answer gives it.
std::unique_ptr<TKeloAnaCan> Analyzer()
{
    auto a = std::make_unique<TKeloAnaCan>(Info(2, 0x123));
    a->SetupFromFrame(Frame(65, 0x123, {2, 3}));
    return a;
}

// ------------------------------------------------------------------ answers

TEST(CanAnalyzerAnswer, CountsMustBeOneToEight)
{
    // Counts outside 1 to 8 do not make SetupFromFrame return false: the frame is still taken as
    // the analyzer's answer and just Valid stays false. Callers therefore have to look at both. A
    // false return means the frame has another function code, as with code 66 below.
    struct {
        uint8_t fas, sensors;
        bool valid;
    } cases[] = {{1, 1, true}, {8, 8, true}, {0, 3, false}, {9, 1, false}, {2, 0, false}, {2, 9, false}};
    for (const auto &c : cases) {
        TKeloAnaCan a(Info(2, 5));
        // Moves the area counter off zero first, so the check for 0 after the setup shows that a
        // code-65 answer restarts the numbering of areas.
        a.NextFAIndex();
        EXPECT_TRUE(a.SetupFromFrame(Frame(65, 5, {c.fas, c.sensors})));
        EXPECT_EQ(a.Valid, c.valid) << int(c.fas) << " " << int(c.sensors);
        EXPECT_EQ(a.FACounter, 0);
    }
    TKeloAnaCan other(Info(2, 5));
    EXPECT_FALSE(other.SetupFromFrame(Frame(66, 5, {1, 1})));
}

TEST(CanSensorAnswer, PacketsOfOneSequence)
{
    auto ana = Analyzer();
    // The second argument tells whether the sensor was reported by an analyzer, in code-67
    // packets, or answered on the bus itself, in code-82 packets. The same packet layout is
    // checked by different rules in the two cases.
    std::unique_ptr<TKeloSenCan> s(TKeloSenCan::CreateOnBus(Info(1, 7), true));
    EXPECT_TRUE(s->FromAnalyzer());
    // Two assignments; the unused third slot is FF FF.
    EXPECT_TRUE(s->SetupFromFrame(Frame(67, 7, {0x01, 0x87, 0x05, 0x01, 0x06, 0x02, 0xFF, 0xFF}), ana.get()));
    // Packet 1 takes the next sensor index from the analyzer, so the order in which sensors send
    // it decides their indices. Byte 0x87 splits into bit 7 for the master and address 7; the
    // pairs after it, 05 01 and 06 02, are area number and position, stored in slots counted from
    // 1.
    EXPECT_EQ(s->AnalyzerSensorIndex, 1);
    EXPECT_EQ(s->CanAddress, 7);
    EXPECT_EQ(s->MasterSlave, 0);   // bit 7: the master
    EXPECT_EQ(s->AreaSlots[1].Extra, 5);
    EXPECT_EQ(s->AreaSlots[1].ElementNumber, 1);
    EXPECT_EQ(s->AreaSlots[2].Extra, 6);
    EXPECT_EQ(s->AreaSlots[3].Extra, 0);
    EXPECT_EQ(s->AreaSlots[3].ElementNumber, 0);
    // 0x7B is kept as 0xFB: an RNGE7 turned by 180 degrees.
    EXPECT_TRUE(s->SetupFromFrame(Frame(67, 7, {0x02, 0x7B, 0x12, 0x34, 0x56, 0x09, 0x1F, 0x40}), ana.get()));
    EXPECT_EQ(s->Flags, 0xFB);
    EXPECT_EQ(s->Name, "RNGE7.xx.180");
    // Packet 2 is read high byte first: 12 34 56 gives the identifier 0x123456, then comes the
    // configuration byte 9, and 1F 40 gives the cycle time 8000.
    EXPECT_EQ(s->SensorId, 0x123456u);
    EXPECT_EQ(s->ConfigByte, 9);
    EXPECT_EQ(s->CycleTime, 8000);
    // The analyzer keeps a copy of the flag byte and the type name under the sensor's index. That
    // index comes from packet 1, so packet 2 has to follow it.
    EXPECT_EQ(ana->GetSensorInfoByte(1), 0xFB);
    EXPECT_EQ(ana->GetSensorTypeName(1), "RNGE7.xx.180");
    EXPECT_TRUE(s->SetupFromFrame(Frame(67, 7, {0x03, 11, 0x80, 1, 2, 3, 4, 5}), ana.get()));
    // Packet 3 holds the element count and the first six element addresses, 0x80 to 5; packet 4
    // holds the remaining five, 6 to 10. Eleven elements at three values a frame need four frames
    // per cycle. The sensor stays invalid until packet 4 has completed the list.
    EXPECT_EQ(s->FramesPerCycle, 4);
    EXPECT_FALSE(s->Valid);
    EXPECT_TRUE(s->SetupFromFrame(Frame(67, 7, {0x04, 6, 7, 8, 9, 10}), ana.get()));
    EXPECT_TRUE(s->Valid);
    EXPECT_EQ(s->ElementCount(), 11);
    EXPECT_EQ(s->ElementAddress(0), 0x80);
    EXPECT_EQ(s->ElementAddress(10), 10);
    // A new packet 1 begins a new sequence.
    s->SetupFromFrame(Frame(67, 7, {0x01, 0x07, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}), ana.get());
    // The sensor is the same object, yet the repeated packet 1 withdraws its validity and draws a
    // fresh index, 2, from the analyzer. Its byte 0x07 lacks bit 7, which makes MasterSlave 1.
    EXPECT_FALSE(s->Valid);
    EXPECT_EQ(s->MasterSlave, 1);
    EXPECT_EQ(s->AnalyzerSensorIndex, 2);
}

// The name a sensor gets from the flag byte of its packet 2: the distance sensors' family
// name for the type codes 0x7A and 0x7B, and bit 7 (mounted turned by 180 degrees) puts
// ".180" after the name or takes it away again; bit 6 is part of the type code and turns
// nothing. A sensor of another type keeps the name it had.
TEST(CanSensorAnswer, FlagByteNamesTheSensor)
{
    const struct Case {
        uint8_t flag;
        const char *before;
        uint8_t stored;
        const char *name;
    } cases[] = {
        {0x7A, "", 0x7A, "RNGE7.xx"},
        {0xFA, "", 0xFA, "RNGE7.xx.180"},
        {0x7B, "", 0xFB, "RNGE7.xx.180"},
        {0xFB, "", 0xFB, "RNGE7.xx.180"},
        {0x3A, "R5.xx", 0x3A, "R5.xx"},
        {0x45, "R5.xx", 0x45, "R5.xx"},
        {0x85, "R5.xx", 0x85, "R5.xx.180"},
        {0xC5, "R5.xx", 0xC5, "R5.xx.180"},
        {0x85, "R5.xx.180", 0x85, "R5.xx"},
        {0x45, "R5.xx.180", 0x45, "R5.xx.180"},
        {0x85, "", 0x85, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.flag) << " after \"" << c.before << "\"");
        std::unique_ptr<TKeloSenCan> s(TKeloSenCan::CreateOnBus(Info(1, 7), false));
        // The name has to be set before the packet arrives, because the result depends on it: with
        // flag 0x85, "R5.xx" gains ".180" while "R5.xx.180" loses it, and an empty name stays
        // empty.
        s->Name = c.before;
        EXPECT_TRUE(s->SetupFromFrame(Frame(82, 7, {0x02, c.flag, 0, 0, 1, 0, 0x1F, 0x40}), nullptr));
        EXPECT_EQ(s->Flags, c.stored);
        EXPECT_EQ(s->Name, c.name);
        // The same name from the flag byte alone, as a sensor read from a function-area file gets it.
        std::unique_ptr<TKeloSenCan> read(TKeloSenCan::CreateOnBus(Info(1, 7), false));
        read->Name = c.before;
        // Takes the stored flag, not the received one, since 0x7B has already become 0xFB by the
        // time it is kept. The call changes the name it finds, so repeating it on the same sensor
        // with bit 7 set can turn the suffix back.
        read->NameByFlags(c.stored);
        EXPECT_EQ(read->Name, c.name);
    }
}

TEST(CanSensorAnswer, CheckedFields)
{
    // Each case is a single packet to a fresh sensor, without an analyzer. Packets 2 and 3 are
    // thus judged on their own, with no packet 1 before them. Cycle times depend on the origin: 0
    // passes for a directly answering sensor but not for a reported one, and 0x1770, which is
    // 6000, is refused for a direct sensor yet accepted for a reported one of type 0.
    struct Case {
        const char *what;
        uint8_t code;
        std::vector<uint8_t> data;
        bool ok;
    } cases[] = {
        {"slot with position 0", 82, {0x01, 0x05, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"12 elements", 82, {0x03, 12, 1, 2, 3, 4, 5, 6}, false},
        {"no element", 82, {0x03, 0, 1, 2, 3, 4, 5, 6}, false},
        {"bus identifier 0", 82, {0x02, 0x7A, 0, 0, 0, 0, 0x1F, 0x40}, false},
        {"direct, cycle time 0", 82, {0x02, 0x7A, 0, 0, 1, 0, 0x00, 0x00}, true},
        {"direct, cycle time 6000", 82, {0x02, 0x7A, 0, 0, 1, 0, 0x17, 0x70}, false},
        {"reported, cycle time 0", 67, {0x02, 0x7A, 0, 0, 1, 0, 0x00, 0x00}, false},
        {"reported, cycle time 4000", 67, {0x02, 0x7A, 0, 0, 1, 0, 0x0F, 0xA0}, true},
        {"type 0, any cycle time", 67, {0x02, 0x00, 0, 0, 1, 0, 0x17, 0x70}, true},
    };
    for (const Case &c : cases) {
        std::unique_ptr<TKeloSenCan> s(TKeloSenCan::CreateOnBus(Info(1, 7), c.code == 67));
        EXPECT_EQ(s->SetupFromFrame(Frame(c.code, 7, c.data), nullptr), c.ok) << c.what;
    }
}

TEST(CanFAAnswer, ValidAreasTakeTheirIndexSlot)
{
    // FARegistry is shared by the whole process and holds plain pointers. Clearing it at the start
    // drops entries of earlier tests; clearing it at the end, while the areas still exist, leaves
    // no pointer to a destroyed area behind.
    ClearFARegistry();
    auto ana = Analyzer();
    struct {
        std::vector<uint8_t> data;
        bool valid;
    } cases[] = {
        {{0x21, 3, 1, 3, 0x1F, 0x40}, true},
        {{0x22, 0, 0, 1, 0x1F, 0x40}, true},
        {{0x23, 0, 0, 1, 0x1F, 0x40}, false},   // a third area of an analyzer with two
    };
    std::vector<std::unique_ptr<TKeloFACan>> areas;
    for (const auto &c : cases) {
        areas.push_back(std::make_unique<TKeloFACan>(Info(3, 0x123)));
        // Each valid answer uses up one of the analyzer's area indices. The analyzer announced two
        // areas, so the third answer is refused although its data has the same form as the second.
        EXPECT_EQ(areas.back()->SetupFromFrame(Frame(66, 0x123, c.data), ana.get()), c.valid);
    }
    // The area now has two numbers: FANo 1 is its index at the analyzer and in FARegistry, while
    // 0x21 is the number from the answer. The latter also replaces the analyzer's node 0x123 in
    // Info.Id.
    EXPECT_EQ(areas[0]->FANo, 1);
    EXPECT_EQ(areas[0]->FAAddr, 0x21);
    EXPECT_EQ(areas[0]->Info.Id, 0x21u);
    EXPECT_EQ(areas[0]->FunctionBits, 3);
    EXPECT_EQ(areas[0]->CycleTime, 8000);
    EXPECT_EQ(areas[0]->CycleTab->Description, "unknown");
    EXPECT_EQ(FARegistry[1], areas[0].get());
    EXPECT_EQ(FARegistry[2], areas[1].get());
    EXPECT_EQ(ana->GetFAAddress(2), 0x22);
    EXPECT_EQ(ana->GetFASensorCount(1), 3);

    struct {
        const char *what;
        std::vector<uint8_t> data;
    } bad[] = {{"FA number 0", {0, 0, 0, 1, 0x1F, 0x40}},
               {"FA number 255", {255, 0, 0, 1, 0x1F, 0x40}},
               {"more sensors than the analyzer", {5, 0, 0, 4, 0x1F, 0x40}},
               {"no sensor", {5, 0, 0, 0, 0x1F, 0x40}},
               {"cycle time 0", {5, 0, 0, 1, 0, 0}}};
    for (const auto &b : bad) {
        // A new analyzer for each case has both area indices free, so a refusal comes from the bad
        // field and not from used-up indices. Four sensors are too many here because the analyzer
        // reported three.
        auto a = Analyzer();
        TKeloFACan fa(Info(3, 0x123));
        EXPECT_FALSE(fa.SetupFromFrame(Frame(66, 0x123, b.data), a.get())) << b.what;
    }
    // The data is good this time; the area is refused because there is no analyzer to give it an
    // index.
    TKeloFACan lone(Info(3, 0x123));
    EXPECT_FALSE(lone.SetupFromFrame(Frame(66, 0x123, {1, 0, 0, 1, 0x1F, 0x40}), nullptr));
    ClearFARegistry();
}

// ------------------------------------------------------------------ cycle data

// One area with one sensor of 4 elements (the status element first) at node 9,
// behind another sensor's 3 elements, so its group begins at element 4.
class CycleData : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFARegistry();
        other.reset(TKeloSenCan::CreateOnBus(Info(1, 8), false));
        sensor.reset(TKeloSenCan::CreateOnBus(Info(1, 9), false));
        // A frame carries up to three 16-bit values, so the four elements need two frames per
        // cycle and the other sensor's three need one. This number bounds the packet numbers the
        // decoder accepts.
        sensor->FramesPerCycle = 2;
        other->FramesPerCycle = 1;
        TKeloCycleTab *t = fa.CycleTab;
        const uint8_t elems[] = {1, 2, 3, 0x80, 1, 2, 3};
        for (int i = 0; i < 7; ++i) {
            // GetElem counts from 0, whereas the element numbers reported in events and used by
            // the area count from 1. Table entry 3, the status element 0x80, is therefore element
            // 4.
            TKeloCycleTabElem *e = t->GetElem(i);
            e->ElemNo = elems[i];
            e->Sensor = i < 3 ? other.get() : sensor.get();
        }
        t->ElemCount = 7;
        t->SensorCount = 2;
        fa.SensorCount = 2;
        fa.CanSensorRecords[0] = other.get();
        fa.CanSensorRecords[1] = sensor.get();
        // Groups are derived from changes of sensor between neighbouring table entries, so the
        // table, its count and the sensors have to be in place before this call.
        fa.BuildSensorGroups();
        fa.Window = &window;
        window.ShownFA = &fa;
        r.SetEventHandlers(nullptr,
                           [this](TKeloFA *, int8_t Cycle, uint16_t Value, int Element) {
                               values.push_back({Element, Cycle, Value});
                           },
                           nullptr, nullptr, nullptr);
    }
    // One decoded value: element number, cycle and value. The cycle is a signed byte, so a cycle
    // byte of 0x85 compares as -123 and expected values need the cast to int8_t.
    struct V {
        int e;
        int8_t c;
        uint16_t v;
        bool operator==(const V &o) const { return e == o.e && c == o.c && v == o.v; }
    };
    TCanKeloReceiver r;
    TKeloFACan fa{Info(3, 1)};
    std::unique_ptr<TKeloSenCan> other, sensor;
    Window window;
    std::vector<V> values;
};

TEST_F(CycleData, GroupsStartWhereTheSensorChanges)
{
    EXPECT_EQ(fa.GroupFirstElement(0), 1);
    EXPECT_EQ(fa.GroupFirstElement(1), 4);
    EXPECT_FALSE(fa.GroupUsed(2));
    // Elements count from 1, which leaves 0 free to mean that the group does not exist.
    EXPECT_EQ(fa.GroupFirstElement(2), 0);
}

TEST_F(CycleData, ValuesPerFrameLength)
{
    // The first value of a packet belongs to element 4 + 3 * (packet - 1), where 4 is the group's
    // first element: packet 1 starts at element 4 and packet 2 at 7. After the packet and cycle
    // bytes, each full pair of bytes is one value, high byte first, so 6 bytes hold two values and
    // 8 bytes hold three.
    struct {
        std::vector<uint8_t> data;
        std::vector<V> want;
    } cases[] = {
        {{0x01, 5, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {{4, 5, 0x0102}, {5, 5, 0x0304}, {6, 5, 0x0506}}},
        {{0x02, 6, 0x01, 0x02, 0x03, 0x04}, {{7, 6, 0x0102}}},       // element 8 is beyond the table
        {{0x01, 7, 0x01, 0x02, 0x03, 0x04}, {{4, 7, 0x0102}, {5, 7, 0x0304}}},
        {{0x01, 8, 0x01, 0x02, 0x03, 0x04, 0x05}, {{4, 8, 0x0102}, {5, 8, 0x0304}}},   // the last byte is unused
        // Packet numbers outside 1..2 would land before the table or on
        // another sensor's elements: the frame is dropped.
        {{0x00, 9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {}},
        {{0x03, 9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {}},
        {{0x0F, 9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {}},
    };
    for (const auto &c : cases) {
        values.clear();
        r.DecodeCycleData(Frame(10, 9, c.data), &fa);
        EXPECT_EQ(values, c.want) << int(c.data[0]) << " " << c.data.size();
    }
    // A frame of a node that is none of the area's sensors.
    values.clear();
    r.DecodeCycleData(Frame(10, 10, {0x01, 1, 1, 2, 3, 4, 5, 6}), &fa);
    EXPECT_TRUE(values.empty());
    // No event without the element filter, but every value.
    EXPECT_TRUE(window.events.empty());
}

TEST_F(CycleData, StatusElementGivesTemperatureAndDoor)
{
    // Status events are posted when the element filter is on; the plain value callback works
    // without it.
    fa.SetElementFilter(true);
    r.DoorStateReports = true;
    // Not a sensor firmware name: bit 8 marks a temperature, else the door bits.
    r.DecodeCycleData(Frame(10, 9, {0x01, 1, 0x01, 0x2A, 0, 0, 0, 0}), &fa);
    r.DecodeCycleData(Frame(10, 9, {0x01, 2, 0x00, 0x20, 0, 0, 0, 0}), &fa);
    r.DecodeCycleData(Frame(10, 9, {0x01, 3, 0x00, 0x10, 0, 0, 0, 0}), &fa);
    // Code 11: the temperature is in the high byte, the value keeps the low one.
    r.DecodeCycleData(Frame(11, 9, {0x01, 4, 0x33, 0x20, 0, 0, 0, 0}), &fa);
    ASSERT_EQ(window.events.size(), 4u);
    // 0x012A has bit 8 set, so its low byte 0x2A is posted as a temperature in hexadecimal text.
    // 0x0020 and 0x0010 lack the bit and are posted as door states 2 and 1.
    EXPECT_EQ(window.events[0], std::make_pair(4, std::string("01 2A")));
    EXPECT_EQ(window.events[1], std::make_pair(1, std::string(1, '\2')));
    EXPECT_EQ(window.events[2], std::make_pair(1, std::string(1, '\1')));
    EXPECT_EQ(window.events[3], std::make_pair(4, std::string("01 33")));
    // Each full frame yields three values, so the three frames before fill indices 0 to 8 and the
    // fourth starts at 9. Its 0x3320 has been split: 0x33 went out as the temperature and 0x20
    // remained as the value.
    EXPECT_EQ(values[9].v, 0x20);
    // An RNGE7 sensor: the high byte is its temperature with code 10 too.
    sensor->SetTypeName("RNGE7.08");
    window.events.clear();
    r.DecodeCycleData(Frame(10, 9, {0x01, 5, 0x40, 0x20, 0, 0, 0, 0}), &fa);
    // The low byte 0x20, which meant a door state for the other sensor type, posts none here: the
    // single event is the temperature 0x40.
    ASSERT_EQ(window.events.size(), 1u);
    EXPECT_EQ(window.events[0], std::make_pair(4, std::string("01 40")));
    // Without door reports no door state is posted.
    r.DoorStateReports = false;
    // The type is changed back so that 0x0020 is read as door bits again; with the RNGE7 name the
    // missing door event would not show the effect of the switch.
    sensor->SetTypeName("X");
    window.events.clear();
    r.DecodeCycleData(Frame(10, 9, {0x01, 6, 0x00, 0x20, 0, 0, 0, 0}), &fa);
    EXPECT_TRUE(window.events.empty());
}

TEST_F(CycleData, ByteValuedFrames)
{
    fa.SetElementFilter(true);
    r.DoorStateReports = true;
    // Length 6: five bytes from the group's first element, no packet offset.
    r.DecodeByteCycleData(Frame(9, 9, {0x01, 0x85, 7, 8, 9, 10}), &fa);
    // With length 6 the byte at index 1 is both the cycle and the first value. The five bytes
    // would fill elements 4 to 8, but the table ends at 7, so the last byte, 10, is dropped. In
    // the status byte bit 7 marks a temperature: 0x85 is posted as 05.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], (V{4, int8_t(0x85), 0x85}));
    EXPECT_EQ(values[1], (V{5, int8_t(0x85), 7}));
    EXPECT_EQ(window.events.at(0), std::make_pair(4, std::string("01 05")));
    // Other lengths: from byte 2, six elements per packet.
    values.clear();
    r.DecodeByteCycleData(Frame(9, 9, {0x01, 3, 0x20, 11, 12}), &fa);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], (V{4, 3, 0x20}));
    EXPECT_EQ(values[2], (V{6, 3, 12}));
    EXPECT_EQ(window.events.back(), std::make_pair(1, std::string(1, '\2')));
    values.clear();
    // Packet 0 would start six elements before the group, so the frame yields no value.
    r.DecodeByteCycleData(Frame(9, 9, {0x00, 3, 0x20, 11, 12}), &fa);
    EXPECT_TRUE(values.empty());
}

TEST_F(CycleData, MarksFollowTheCycle)
{
    fa.SetElementFilter(true);
    // SingleMark is true while exactly one element of the current cycle has been received.
    fa.MarkElementReceived(2);
    EXPECT_TRUE(fa.SingleMark);
    fa.MarkElementReceived(3);
    EXPECT_FALSE(fa.SingleMark);
    // A repeated element begins a new cycle.
    fa.MarkElementReceived(2);
    // The second arrival of element 2 clears the marks of the old cycle, element 3 included,
    // before it is marked itself. Numbers outside the range, such as 0 and 300 below, are ignored
    // and do not disturb the marks.
    EXPECT_TRUE(fa.SingleMark);
    EXPECT_EQ(fa.ElementMarks[3], 0);
    fa.MarkElementReceived(0);
    fa.MarkElementReceived(300);
    EXPECT_TRUE(fa.SingleMark);
}

TEST_F(CycleData, StoredValuesGoOutWhenTheCycleIsComplete)
{
    // The area has seven elements, so six stored values must not send anything yet. Each value has
    // a different high byte, which makes the order of elements and bytes visible in the result.
    for (int p = 1; p <= 6; ++p)
        fa.StoreCycleValue(0, p, uint16_t(0x100 * p + 1));
    EXPECT_TRUE(window.shown.empty());
    fa.StoreCycleValue(0, 7, 0x0701);
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].first, 1);
    // Seven values of two bytes, low byte first: element 2 holds 0x0201 and appears as 01 02.
    // After sending, the received flags are cleared, so the next cycle starts empty. Element
    // numbers 0 and 257 are ignored.
    EXPECT_EQ(window.shown[0].second, std::string("\x01\x01\x01\x02\x01\x03\x01\x04\x01\x05\x01\x06\x01\x07", 14));
    EXPECT_EQ(fa.CycleValueReceived[1], 0);
    fa.StoreCycleValue(0, 0, 1);
    fa.StoreCycleValue(0, 257, 1);
    EXPECT_EQ(window.shown.size(), 1u);
}

TEST_F(CycleData, TemperaturesOfTheAreasSensors)
{
    int celsius = -1;
    sensor->SetTypeName("R4To.12");
    // The index counts from 0, so 1 is the area's second sensor. The result tells whether the
    // temperature changed: the same raw value again gives false, and so does index 2, which has no
    // sensor and sets the output to 0.
    EXPECT_TRUE(fa.SetSensorTemperature(1, 25, celsius));
    EXPECT_EQ(celsius, sensor->Temperature());
    EXPECT_FALSE(fa.SetSensorTemperature(1, 25, celsius));
    EXPECT_FALSE(fa.SetSensorTemperature(2, 25, celsius));
    EXPECT_EQ(celsius, 0);
    fa.ResetSensorTemperatures();
    EXPECT_EQ(sensor->RawTemperature, 0);
}

// ------------------------------------------------------------------ status and doors

TEST(CanStatusFrames, PortStatusCountsAreBcd)
{
    ClearFARegistry();
    auto ana = Analyzer();
    // Both areas are set up at the same analyzer, in this order, so that the second gets index 2,
    // the number the status frame carries in its first two bytes.
    TKeloFACan fa(Info(3, 0x123));
    ASSERT_TRUE(fa.SetupFromFrame(Frame(66, 0x123, {0x21, 0, 0, 1, 0x1F, 0x40}), ana.get()));
    TKeloFACan second(Info(3, 0x123));
    ASSERT_TRUE(second.SetupFromFrame(Frame(66, 0x123, {0x22, 0, 0, 1, 0x1F, 0x40}), ana.get()));
    Window w;
    second.Window = &w;
    w.ShownFA = &second;
    TCanKeloReceiver r;
    r.HandlePortStatus(&second, Frame(127, 0x123, {0x00, 0x02, 0x00, 0x12, 0x00, 0x34}));
    ASSERT_EQ(w.events.size(), 2u);
    EXPECT_EQ(w.events[0], std::make_pair(2, std::string(1, '\2')));
    EXPECT_EQ(w.events[1].first, 3);
    // The counts arrive as decimal digits: 00 12 means 12, sent on as 0x0C, and 00 34 means 34,
    // sent on as 0x22. The text contains zero bytes, so its length has to be given; without it the
    // string would be empty.
    EXPECT_EQ(w.events[1].second, std::string("\0\0\0\x0C\0\x22\0", 7));
    // Another area's index: nothing.
    r.HandlePortStatus(&second, Frame(127, 0x123, {0x00, 0x01, 0x00, 0x12, 0x00, 0x34}));
    EXPECT_EQ(w.events.size(), 2u);
    ClearFARegistry();
}

TEST(CanStatusFrames, DoorAnswers)
{
    ClearFARegistry();
    auto ana = Analyzer();
    TKeloFACan fa(Info(3, 0x123));
    ASSERT_TRUE(fa.SetupFromFrame(Frame(66, 0x123, {0x21, 0, 0, 1, 0x1F, 0x40}), ana.get()));
    Window w;
    fa.Window = &w;
    w.ShownFA = &fa;
    TCanKeloReceiver r;
    // The first payload byte names the area, and an answer for another area or one without the two
    // state bytes posts nothing. Two zeros give state 1, twice 100 gives state 2, and the mixed
    // pair 50 and 0 gives state 0, which is posted as an event of its own.
    struct {
        std::string payload;
        int state;   // -1: nothing
    } cases[] = {{std::string("\x21\0\0", 3), 1},
                 {std::string("\x21\x64\x64", 3), 2},
                 {std::string("\x21\x32\0", 3), 0},
                 {std::string("\x22\0\0", 3), -1},
                 {std::string("\x21", 1), -1}};
    for (const auto &c : cases) {
        w.events.clear();
        TVkxOverCiAnswer a;
        a.Type = 'D';
        a.Version = 0x10;
        a.Payload = c.payload;
        r.HandleDoorAnswer(&fa, a);
        if (c.state < 0) {
            EXPECT_TRUE(w.events.empty());
        } else {
            ASSERT_EQ(w.events.size(), 1u);
            EXPECT_EQ(w.events[0], std::make_pair(1, std::string(1, char(c.state))));
        }
    }
    ClearFARegistry();
}

// ------------------------------------------------------------------ search answers

TEST(CanEeprom, ImageOfThirtyTwoFramesAndNoMore)
{
    TCanKeloReceiver r;
    r.EepromImage.fill(0xFF);
    // From here the read is bound to this node. An answer from the neighbouring node 0x2A5F4 is
    // refused, and so are data frames until the enabling answer, code 105 with 128, has come.
    r.StartEepromRead(0x2A5F3);
    // Before the block is enabled only its answer counts.
    EXPECT_FALSE(r.TakeEepromFrame(Frame(101, 0x2A5F3, {1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_FALSE(r.TakeEepromFrame(Frame(105, 0x2A5F3, {1})));
    EXPECT_FALSE(r.TakeEepromFrame(Frame(105, 0x2A5F4, {0})));
    EXPECT_TRUE(r.TakeEepromFrame(Frame(105, 0x2A5F3, {128})));
    // The frames carry no position, so the place in the image follows from the order of arrival:
    // frame i fills bytes 8 * i to 8 * i + 7. Frame 31 ends at byte 255, which completes the 256
    // bytes.
    for (int i = 0; i < 32; ++i) {
        std::vector<uint8_t> d(8);
        for (int k = 0; k < 8; ++k)
            d[size_t(k)] = uint8_t(8 * i + k);
        ASSERT_TRUE(r.TakeEepromFrame(Frame(101, 0x2A5F3, d))) << i;
    }
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(r.EepromImage[size_t(i)], i);
    // A frame beyond the image is unexpected, not written past it.
    r.AddFrameLocked(std::make_unique<TCanKeloFrame>(Frame(101, 0x2A5F3, {9, 9, 9, 9, 9, 9, 9, 9})));
    std::string text;
    // The queued frame makes the check fail and is quoted in the message. Its identifier is the
    // code shifted by 22 bits plus the node: 101 gives 0x19400000, and with 0x2A5F3 that is
    // 0x1942A5F3.
    EXPECT_FALSE(r.CheckEepromAnswer(text));
    EXPECT_EQ(text, "Unexpected CAN message 1942A5F3:08[09,09,09,09,09,09,09,09] received while reading EEPROM of "
                    "KELO Sensor.");
    EXPECT_EQ(r.EepromImage[255], 255);
}

TEST(CanSearchAnswers, SortedByKindThenNode)
{
    TCanKeloReceiver r;
    // Eleven frames arrive and ten remain: the cycle data frame with code 10 is no search answer
    // and is dropped by the sort.
    const std::vector<TCanKeloFrame> arrived = {
        Frame(66, 0x123, {2}), Frame(64, 9, {1, 1}),   Frame(67, 5, {1}),     Frame(82, 9, {1}),
        Frame(65, 0x123, {2, 2}), Frame(64, 0x123, {2, 1}), Frame(66, 0x123, {1}), Frame(67, 3, {1}),
        Frame(10, 9, {1}),     Frame(64, 2, {1, 1}),   Frame(82, 2, {1}),
    };
    for (const auto &f : arrived)
        r.AddFrameLocked(std::make_unique<TCanKeloFrame>(f));
    r.SortAnswers();
    std::vector<std::pair<int, uint32_t>> got;
    TCanKeloFrame f;
    for (int i = 0; r.GetFrame(i, f); ++i)
        got.push_back({f.FunctionCode(), f.NodeId()});
    // Code 65 comes before 67 and 66 because sensors and areas take their indices from the
    // analyzer, and an area without one is refused. Sorting those by node would change the
    // indices, which follow the order of registration.
    const std::vector<std::pair<int, uint32_t>> want = {
        {64, 2}, {64, 9}, {64, 0x123}, {82, 2}, {82, 9}, {65, 0x123},
        // Sensors and areas keep their arrival order.
        {67, 5}, {67, 3}, {66, 0x123}, {66, 0x123}};
    EXPECT_EQ(got, want);
    // Entry 8 is the first of the two code-66 frames. Both have the same code and node, so just
    // the payload shows that the one that arrived first, with 2, is still ahead.
    ASSERT_TRUE(r.GetFrame(8, f));
    EXPECT_EQ(f.Data[0], 2);
}

TEST(CanSearchAnswers, SecondAnswerWithTheSameKeyStopsRegistration)
{
    TCanKeloReceiver r;
    std::string text;
    bool failed = true;
    // With true as the second argument the call just reports that a device would be created: it
    // returns 1, but the table stays empty. The same frame with false then registers it.
    EXPECT_EQ(r.RegisterDevice(Frame(64, 0x21, {1, 4}), true, text, failed), 1);
    EXPECT_EQ(r.RegisteredCount, 0);
    EXPECT_EQ(r.RegisterDevice(Frame(64, 0x21, {1, 4}), false, text, failed), 1);
    EXPECT_FALSE(failed);
    EXPECT_EQ(r.DeviceTable[0].Cells[5], "04");
    EXPECT_EQ(r.DeviceTable[0].Cells[6], NoText);
    // The payload differs, but the address 0x21 is already in the table, and that is enough to
    // refuse the answer. The first entry stays as it is.
    EXPECT_EQ(r.RegisterDevice(Frame(64, 0x21, {1, 1}), false, text, failed), 0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(text, "Device address 00 00 21 already registered in KELO device list.");
    EXPECT_EQ(r.RegisteredCount, 1);
    // Kinds other than sensor and analyzer create nothing; nor do later packets of a code-67 answer.
    EXPECT_EQ(r.RegisterDevice(Frame(64, 0x22, {5, 0}), false, text, failed), 0);
    EXPECT_EQ(r.RegisterDevice(Frame(67, 0x22, {2}), false, text, failed), 0);
    EXPECT_EQ(r.RegisteredCount, 1);
    // The table does not free its device objects in these tests, so the object is deleted here;
    // the fixture below does the same for a whole table.
    delete r.DeviceTable[0].Object;
}

// ------------------------------------------------------------------ areas

// A search's answers straight into the receiver's list, registered as the
// search does it, then built into areas.
class AreasFromAnswers : public ::testing::Test {
protected:
    void SetUp() override { ClearFARegistry(); }
    void TearDown() override
    {
        for (int i = 0; i < r.DeviceTable.RowCount(); ++i)
            delete r.DeviceTable[i].Object;
        ClearFARegistry();
    }
    // The four packets of a master sensor with one area assignment and two elements, 0x80 and the
    // node number. Packet 4 has no elements left to carry but is still needed, since a sensor
    // becomes valid with it. The bus identifier differs by node: node 3 gives 0x000103.
    static std::vector<TCanKeloFrame> Sensor(uint8_t Code, uint32_t Node, uint8_t FA, uint8_t Position)
    {
        return {Frame(Code, Node, {1, uint8_t(0x80 | Node), FA, Position, 0xFF, 0xFF, 0xFF, 0xFF}),
                Frame(Code, Node, {2, 0x7A, 0, 1, uint8_t(Node), 0, 0x1F, 0x40}),
                Frame(Code, Node, {3, 2, 0x80, uint8_t(Node), 0, 0, 0, 0}),
                Frame(Code, Node, {4, 0, 0, 0, 0, 0, 0, 0})};
    }
    // Registering takes frames off the front of the list until it is empty, so sorting has to come
    // first. A failed ASSERT leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void Register(const std::vector<TCanKeloFrame> &Frames)
    {
        for (const auto &f : Frames)
            r.AddFrameLocked(std::make_unique<TCanKeloFrame>(f));
        r.SortAnswers();
        bool failed = false;
        std::string text;
        while (r.FrameCount() > 0) {
            r.RegisterFirstAnswer(failed, text);
            ASSERT_FALSE(failed) << text;
        }
        r.LinkSensorPartners();
        r.CopySensorIndexToPartners();
        r.LinkDevices();
        r.BuildFunctionAreas(failed, text);
        EXPECT_FALSE(failed);
    }
    // Collects the devices of one class in table order. The pointers still belong to the table's
    // rows and become invalid in TearDown.
    template <class T> std::vector<T *> Devices()
    {
        std::vector<T *> out;
        for (int i = 0; i < r.RegisteredCount; ++i)
            if (auto *d = dynamic_cast<T *>(r.DeviceTable[i].Object))
                out.push_back(d);
        return out;
    }
    TCanKeloReceiver r;
};

TEST_F(AreasFromAnswers, TablesInPositionOrderAndUnknownAreasLeftOut)
{
    // The analyzer announces two areas and four sensors, and each area expects two sensors. The
    // second area gets one of them, which leaves it incomplete.
    std::vector<TCanKeloFrame> frames = {Frame(64, 0x123, {2, 1}), Frame(65, 0x123, {2, 4}),
                                         Frame(66, 0x123, {0x21, 0, 0, 2, 0x1F, 0x40}),
                                         Frame(66, 0x123, {0x22, 0, 0, 2, 0x1F, 0x40})};
    // Area 0x21: sensor 1 at position 2, sensor 2 at position 1; area 0x22:
    // only its position 1; sensor 4 names an area nobody has.
    for (auto s : {Sensor(67, 1, 0x21, 2), Sensor(67, 2, 0x21, 1), Sensor(67, 3, 0x22, 1), Sensor(67, 4, 0x77, 1)})
        frames.insert(frames.end(), s.begin(), s.end());
    ASSERT_NO_FATAL_FAILURE(Register(frames));
    const auto areas = Devices<TKeloFACan>();
    const auto sensors = Devices<TKeloSenCan>();
    ASSERT_EQ(areas.size(), 2u);
    ASSERT_EQ(sensors.size(), 4u);
    TKeloCycleTab *t = areas[0]->CycleTab;
    ASSERT_EQ(t->ElemCount, 4);
    // Position decides the order in the table, not arrival: sensor 2 at position 1 supplies
    // entries 0 and 1, sensor 1 at position 2 supplies entries 2 and 3. The area's Sensors array
    // is indexed by position, from 1.
    EXPECT_EQ(t->GetElem(0)->Sensor, sensors[1]);
    EXPECT_EQ(t->GetElem(1)->ElemNo, 2);
    EXPECT_EQ(t->GetElem(2)->Sensor, sensors[0]);
    EXPECT_EQ(t->GetElem(2)->GetAddress(), 32);
    EXPECT_EQ(t->GetElem(3)->Group, 4u);
    EXPECT_EQ(areas[0]->Sensors[1], sensors[1]);
    EXPECT_EQ(areas[0]->Sensors[2], sensors[0]);
    // Complete: copied into the second table.
    EXPECT_EQ(areas[0]->CycleTab2->ElemCount, 4);
    // Area 0x22 lacks its position 2: its table is not complete and not copied.
    EXPECT_EQ(areas[1]->CycleTab->ElemCount, 2);
    EXPECT_EQ(areas[1]->CycleTab2->ElemCount, 0);
    EXPECT_EQ(areas[1]->CycleTab->Description, "unknown");
    // Sensor 4: area number 0, in no area.
    EXPECT_EQ(sensors[3]->GetAreaNumber(1), 0);
    // The slots named the areas 0x21 and 0x22; after linking they give the area's index, 1 or 2.
    // For 0x77 no area is found and the number becomes 0.
    EXPECT_EQ(sensors[0]->GetAreaNumber(1), 1);
    EXPECT_EQ(sensors[2]->GetAreaNumber(1), 2);
    for (auto *fa : areas)
        for (int e = 0; e < fa->CycleTab->ElemCount; ++e)
            EXPECT_NE(fa->CycleTab->GetElem(e)->Sensor, sensors[3]);
    // No directly found sensors: the areas have nobody to take their values from.
    EXPECT_EQ(areas[0]->CanSensorRecords[0], nullptr);
    EXPECT_EQ(areas[0]->AnalyzerInfo.Text1, "KELO-Q60C @ CAN1");
}

TEST_F(AreasFromAnswers, SensorsWithoutAnalyzerShareOneVirtualArea)
{
    std::vector<TCanKeloFrame> frames;
    // The nodes arrive unsorted and all claim position 1 of area 9. Without an analyzer these
    // claims are replaced: the shared area gets number 1, and the sensors get positions 1 to 3 in
    // order of their nodes.
    for (uint32_t node : {5u, 3u, 4u}) {
        frames.push_back(Frame(64, node, {1, 1}));
        for (auto &f : Sensor(82, node, 9, 1))
            frames.push_back(f);
    }
    ASSERT_NO_FATAL_FAILURE(Register(frames));
    const auto areas = Devices<TKeloFACan>();
    const auto sensors = Devices<TKeloSenCan>();
    ASSERT_EQ(areas.size(), 1u);
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_EQ(areas[0]->FANo, 1);
    EXPECT_EQ(r.HighestFAIndex(), 1);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sensors[i]->Info.Id, 3 + i);
        EXPECT_EQ(sensors[i]->GetAreaElement(1), i + 1);
        EXPECT_EQ(sensors[i]->GetAreaNumber(1), 1);
        EXPECT_EQ(sensors[i]->AreaSlots[1].FunctionArea, areas[0]);
        EXPECT_EQ(areas[0]->CanSensorRecords[i], sensors[i]);
        EXPECT_EQ(r.DeviceTable[int(i)].Cells[9].size(), 23u);
    }
    // Three sensors with two elements each make six entries, so the groups begin at elements 1, 3
    // and 5.
    EXPECT_EQ(areas[0]->CycleTab->ElemCount, 6);
    EXPECT_EQ(areas[0]->GroupFirstElement(2), 5);
    // The area was created after the three sensors and therefore stands in row 3 of the device
    // table.
    EXPECT_EQ(r.DeviceTable[3].Cells[1], "Function Area 1  " + areas[0]->CycleTab->Description);
}

} // namespace
