// Sensor assignment objects: node-id and type checks, identity texts, and the
// three ways the list plans unique CAN addresses.
#include "UnitKeloCAN.h"
#include "UnitNorvCAN.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sets just the two ids, leaving type, size and texts at their defaults, and hands the object over
// to the caller.
std::unique_ptr<TKeloSenQ60AssignObject> Sensor(uint32_t found, uint32_t original)
{
    auto o = std::make_unique<TKeloSenQ60AssignObject>();
    o->FoundId = found;
    o->OriginalId = original;
    return o;
}

// A list of sensors found at the given ids; an address gets a made-up device number.
void Fill(TKeloSenQ60CanDevNoList &list, const std::vector<uint32_t> &found)
{
    uint32_t devNo = 0x10000;
    for (uint32_t f : found) {
        // A found id that is no CAN address already is the device number. For {5, 5, 7, 0x2A5F3}
        // the originals are 0x10000, 0x10001, 0x10002 and 0x2A5F3, which keeps sensors at the same
        // address apart.
        uint32_t original = IsCanAddress(f) ? devNo++ : f;
        ASSERT_GE(list.AddSensor(CanDevNoToText(original), Sensor(f, original)), 0);
    }
}

std::vector<uint32_t> Targets(const TKeloSenQ60CanDevNoList &list)
{
    std::vector<uint32_t> t;
    for (int i = 0; i < list.Count(); ++i)
        t.push_back(list.Sensor(i)->TargetAddress);
    return t;
}

// Splits at CR LF and keeps empty pieces. A text that ends in a line break yields one empty piece
// more, so the size checks notice a stray break at the end.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t p = text.find("\r\n", from);
        out.push_back(text.substr(from, p == std::string::npos ? std::string::npos : p - from));
        if (p == std::string::npos)
            return out;
        from = p + 2;
    }
}

} // namespace

TEST(SenQ60AssignObject, NodeIdsAndSensorType)
{
    // The original id must be a device number, from 32 to below 0x40000. The found id is either an
    // address from 1 to 31 or that same device number. So 7 with 0x2A5F3 passes, while 7 with 7
    // fails for want of a device number.
    struct Case {
        uint32_t found, original;
        bool ok;
    } cases[] = {{0x2A5F3, 0x2A5F3, true}, {7, 7, false},        {7, 0x2A5F3, true}, {0x2A5F3, 0x2A5F4, false},
                 {0, 0x2A5F3, false},       {0x40000, 0x40000, false}, {7, 0, false},   {31, 32, true}};
    for (const auto &c : cases) {
        auto o = Sensor(c.found, c.original);
        // Preset to a value that is never expected, so the test shows that the check also writes 0
        // on success.
        int code = -1;
        EXPECT_EQ(o->CheckNodeIds(code), c.ok) << c.found << " " << c.original;
        EXPECT_EQ(code, c.ok ? 0 : 1037);
    }

    auto o = Sensor(0x2A5F3, 0x2A5F3);
    // Type 1 goes only with size 4 and type 2 only with size 16.
    struct TypeCase {
        uint8_t type, size;
        bool ok;
    } types[] = {{1, 4, true}, {2, 16, true}, {1, 16, false}, {2, 4, false}, {0, 4, false}};
    for (const auto &t : types) {
        o->SetSensorType(t.type);
        o->SetElementSize(t.size);
        int code = -1;
        EXPECT_EQ(o->CheckSensorType(code), t.ok);
        EXPECT_EQ(code, t.ok ? 0 : 1042);
    }
    o->SetSensorType(1);
    o->SetElementSize(16);
    // The setter scales its argument: 16 is stored as 2048, which is 16 * 128.
    EXPECT_EQ(o->ElementSize, 2048);
    int code = 0;
    EXPECT_FALSE(o->Validate(code));
    EXPECT_EQ(code, 1042);
    // From here on the mismatch of type 1 and size 16 no longer counts.
    o->MarkUpdated();
    EXPECT_TRUE(o->Validate(code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(o->IsValid());
    // The node check still applies to an updated object.
    o->OriginalId = 0x123;
    EXPECT_FALSE(o->Validate(code));
    EXPECT_EQ(code, 1037);

    o->SetSensorType(3);
    // An unknown type is stored as 0 instead of leaving the old one in place.
    EXPECT_EQ(o->SensorType, 0);
    o->SetSensorType(2);
    EXPECT_EQ(o->SensorType, 2);

    EXPECT_FALSE(HasCanAddress(nullptr));
    EXPECT_FALSE(HasCanDevNo(nullptr));
    EXPECT_TRUE(HasCanAddress(Sensor(31, 0).get()));
    EXPECT_TRUE(HasCanDevNo(Sensor(32, 0).get()));
}

TEST(SenQ60AssignObject, IdentityTextsAreTrimmedAndCut)
{
    TKeloSenQ60AssignObject o;
    // The explicit length keeps the two closing NULs in the string. Blanks and NULs are trimmed
    // before the cut to 16 characters; the other way round, the leading blanks would cost two
    // characters of the name.
    o.SetSerialText(std::string("  RNGE7-DISTANCE-SENSOR\0\0", 25));
    o.SetFirmwareText(std::string("10_09715\0", 9));
    o.SetFirmwareText2("\t V2.31  ");
    o.SetElementInfoText("E16X9");
    EXPECT_EQ(o.Serial, "RNGE7-DISTANCE-S");
    EXPECT_EQ(o.Firmware, "10_09715");
    EXPECT_EQ(o.Firmware2, "V2.31");
    EXPECT_EQ(o.ElementInfo, "E16X");
    EXPECT_EQ(o.IdentityText(), "RNGE7-DISTANCE-S, V2.31");
    // Lengths count characters of the devices' 8-bit code page, not UTF-8 bytes.
    o.SetFirmwareText2("\xC3\xA4\xC3\xB6\xC3\xBC" "abcdef");
    // Nine characters are cut to eight, which are 11 bytes here. A cut at eight bytes would have
    // ended after "ab".
    EXPECT_EQ(o.Firmware2, "\xC3\xA4\xC3\xB6\xC3\xBC" "abcde");

    TKeloSenQ60AssignObject copy;
    o.FoundId = 7;
    o.TargetAddress = 3;
    o.InUse = 1;
    copy.CopyFrom(o);
    EXPECT_EQ(copy.Serial, o.Serial);
    EXPECT_EQ(copy.FoundId, 7u);
    EXPECT_EQ(copy.TargetAddress, 3u);
    EXPECT_EQ(copy.InUse, 1);

    o.SetSensorType(2);
    o.ClearIdentity();
    EXPECT_EQ(o.SensorType, 0);
    EXPECT_TRUE(o.Serial.empty() && o.Firmware.empty() && o.Firmware2.empty() && o.ElementInfo.empty());
    // Clearing the identity resets texts and type but keeps the ids.
    EXPECT_EQ(o.FoundId, 7u);
}

TEST(SenQ60CanDevNoList, MinimumChangeMovesEarlierDuplicates)
{
    TKeloSenQ60CanDevNoList list;
    Fill(list, {5, 5, 7, 0x2A5F3});
    list.MakeAddressesUnique(AssignMinimumChange);
    // The last sensor at an address keeps it and earlier ones move to the lowest free address, so
    // the first 5 becomes 1 and the second stays. A sensor found under its device number keeps
    // that as its target.
    EXPECT_EQ(Targets(list), (std::vector<uint32_t>{1, 5, 7, 0x2A5F3}));
    auto lines = Lines(list.AssignmentText());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "04_00000: 0x05 -> 0x01");
    EXPECT_EQ(lines[1], "04_00001: 0x05");
    EXPECT_EQ(lines[2], "04_00002: 0x07");
    // The text splits the device number at 16384: 0x2A5F3 is 173555, or 10 * 16384 + 9715.
    EXPECT_EQ(lines[3], "10_09715: 0x2A5F3");
    EXPECT_EQ(list.AssignmentText().substr(list.AssignmentText().size() - 7), "0x2A5F3");
}

TEST(SenQ60CanDevNoList, MinimumChangeWhenAddressesRunOut)
{
    TKeloSenQ60CanDevNoList list;
    // 31 sensors for 31 addresses: the first 30 move to 2 up to 31 and the last keeps 1.
    Fill(list, std::vector<uint32_t>(31, 1));
    list.MakeAddressesUnique(AssignMinimumChange);
    std::vector<uint32_t> want;
    for (uint32_t a = 2; a <= 31; ++a)
        want.push_back(a);
    want.push_back(1);
    EXPECT_EQ(Targets(list), want);
    // Zero means that no address is left.
    EXPECT_EQ(list.FirstFreeAddress(), 0u);

    TKeloSenQ60CanDevNoList full;
    // One sensor too many: the first 30 use up 2 to 31, the next finds nothing and gets 0, and the
    // last keeps 1.
    Fill(full, std::vector<uint32_t>(32, 1));
    full.MakeAddressesUnique(AssignMinimumChange);
    auto t = Targets(full);
    EXPECT_EQ(t[30], 0u);   // nothing free: shown with its device number
    EXPECT_EQ(t[31], 1u);
    auto lines = Lines(full.AssignmentText());
    EXPECT_EQ(lines[30], CanDevNoToText(full.Sensor(30)->OriginalId) + ": 0x01 -> " +
                             CanNodeIdToHexText(full.Sensor(30)->OriginalId));
}

TEST(SenQ60CanDevNoList, LogicalAndPhysical)
{
    TKeloSenQ60CanDevNoList list;
    Fill(list, {0x2A5F3, 9, 9});
    // Numbers the sensors from 1 in list order, whatever ids they were found at.
    list.MakeAddressesUnique(AssignAllLogical);
    EXPECT_EQ(Targets(list), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(list.CountWithAddress(2), 1);
    EXPECT_FALSE(list.IsAddressDuplicated(2));
    auto lines = Lines(list.AssignmentText());
    EXPECT_EQ(lines[0], "10_09715: 0x2A5F3 -> 0x01");
    EXPECT_EQ(lines[2], "04_00001: 0x09 -> 0x03");

    list.MakeAddressesUnique(AssignAllPhysical);
    // A target of 0 stands for the sensor's own device number, so the text shows an arrow only
    // where the sensor was found at another id.
    EXPECT_EQ(Targets(list), (std::vector<uint32_t>{0, 0, 0}));
    lines = Lines(list.AssignmentText());
    EXPECT_EQ(lines[0], "10_09715: 0x2A5F3");
    EXPECT_EQ(lines[1], "04_00000: 0x09 -> 0x10000");
    EXPECT_EQ(list.FirstFreeAddress(), 1u);
}

TEST(SenQ60CanDevNoList, CountsBeyondAByteAndItemsWithoutObject)
{
    TKeloSenQ60CanDevNoList list;
    // A count held in one byte would turn 257 into 1 and hide the duplicates.
    Fill(list, std::vector<uint32_t>(257, 0x2A5F3));
    list.MakeAddressesUnique(AssignMinimumChange);
    EXPECT_EQ(list.CountWithAddress(0x2A5F3), 257);
    EXPECT_TRUE(list.IsAddressDuplicated(0x2A5F3));

    TKeloSenQ60CanDevNoList mixed;
    Fill(mixed, {3});
    mixed.AddObject("00_00000", nullptr);
    mixed.MakeAddressesUnique(AssignMinimumChange);
    // An entry without an object shows its name alone, and planning the addresses has to step over
    // it.
    EXPECT_EQ(mixed.AssignmentText(), "04_00000: 0x03\r\n00_00000");
    // An index past the end gives null.
    EXPECT_EQ(mixed.Sensor(5), nullptr);
    mixed.ClearSensors();
    EXPECT_EQ(mixed.Count(), 0);
    EXPECT_EQ(mixed.AssignmentText(), "");
}
