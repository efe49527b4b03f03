// Recording metadata from a function area, byte by byte at the record's
// offsets, and its way into a real DXR signal file.

#include "GraphTestSupport.h"
#include "Q60TestSupport.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloQ60Windows.h"
#include "UnitKeloSignalHeader.h"
#include "dxr_kq60w.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace graphtest;

namespace {

// Plain pointer arithmetic on the record, so the checks below hold the layout itself and not just
// the member names: a member that grows or moves breaks them. The offset is not checked against
// the record's size.
const uint8_t *At(const RECORDING_METADATA &m, int offset)
{
    return reinterpret_cast<const uint8_t *>(&m) + offset;
}
std::string TextAt(const RECORDING_METADATA &m, int offset)
{
    // Reads up to the first zero byte, so a match also shows that the text is terminated, but says
    // nothing about the bytes behind the terminator.
    return reinterpret_cast<const char *>(At(m, offset));
}
uint32_t U32At(const RECORDING_METADATA &m, int offset)
{
    const uint8_t *p = At(m, offset);
    // Put together byte by byte, lowest first, because offsets such as 3767 are not multiples of
    // four. The cast keeps a top byte of 0x80 or more out of the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// The inverse of U32At: 0x11223344 is stored as 44 33 22 11. The caller provides room for four
// bytes.
void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

TEST(BuildRecordingMetadata, FillsTheFieldsAtTheirOffsets)
{
    TTestArea a = MakeArea(2, 6, 6000);
    a.FA->AnaData.AnalyzerText = "Q60C @ COM3";
    a.FA->AnaData.DeviceNumberText = "12 0345";
    a.FA->AnaData.DeviceAddress = 7;
    a.FA->AnaData.FirmwareText = "Q60C_FW [2026-01-02]";
    TKeloSensorRecord rec;
    rec.TypeName = "RNGE7-S";
    rec.IdText = "0A0B0C";
    rec.FirmwareText = "R7 1.02";
    // Only sensor 1 gets a record, so slot 0 of the three text tables checked at the end stays
    // free and shows that texts land at their own sensor's index.
    a.FA->SetSensorRecord(1, rec);

    RECORDING_METADATA m;
    BuildRecordingMetadata(a.FA.get(), m);
    EXPECT_EQ(TextAt(m, 0), "Q60C @ COM3");
    EXPECT_EQ(TextAt(m, 100), "12 0345");
    EXPECT_EQ(*At(m, 200), 7);
    EXPECT_EQ(TextAt(m, 201), "Q60C_FW [2026-01-02]");
    EXPECT_EQ(TextAt(m, 301), "Door A");
    EXPECT_EQ(*At(m, 401), 'A');
    EXPECT_EQ(*At(m, 402), '7');
    // TextAt would stop at the first zero; this loop shows that the rest of the 100-byte field
    // from 401 to 500 is cleared.
    for (int i = 403; i < 501; ++i)
        ASSERT_EQ(*At(m, i), 0) << i;
    EXPECT_EQ(*At(m, 501), 4);       // FA number
    EXPECT_EQ(*At(m, 502), 2);       // sensors
    EXPECT_EQ(*At(m, 503), 0x11);    // flags of sensor 0
    // 0x11 with bit 0x80 added; the same sensor's type name at 635 ends in ".180".
    EXPECT_EQ(*At(m, 504), 0x91);    // sensor 1 mounted turned
    EXPECT_EQ(TextAt(m, 535), "RNGE7.xx");
    EXPECT_EQ(TextAt(m, 635), "RNGE7.xx.180");
    // With no configuration the sensors are simply counted: number and identifier are both 1, then
    // 2. The configuration test further down gets other values in the same fields.
    EXPECT_EQ(*At(m, 3735), 1);
    EXPECT_EQ(*At(m, 3736), 2);
    EXPECT_EQ(U32At(m, 3767), 1u);
    EXPECT_EQ(U32At(m, 3771), 2u);
    EXPECT_EQ(*At(m, 3895), 0);      // no configuration: FA index, flag and option stay 0
    EXPECT_EQ(*At(m, 3896), 0);
    EXPECT_EQ(*At(m, 3897), 0);
    EXPECT_EQ(U32At(m, 3898), 6000u);
    EXPECT_EQ(*At(m, 3902), 6);
    // Element 4: code 0x40 of sensor 1 (offset 32).
    EXPECT_EQ(*At(m, 3903 + 2 * 4), 4);
    EXPECT_EQ(*At(m, 3903 + 2 * 4 + 1), 1);
    // Colours take four bytes per element, so element 4 starts 16 bytes into the table. The value
    // is compared with the cycle table's own colour.
    EXPECT_EQ(U32At(m, 30015 + 4 * 4), a.FA->CycleTab->GetElemColor(4));
    EXPECT_EQ(*At(m, 32063 + 4), 5);  // the element's group number
    EXPECT_EQ(TextAt(m, 32319), "");
    EXPECT_EQ(TextAt(m, 32319 + 100), "RNGE7-S");
    EXPECT_EQ(TextAt(m, 35519 + 100), "0A0B0C");
    EXPECT_EQ(TextAt(m, 38719 + 100), "R7 1.02");
}

TEST(BuildRecordingMetadata, RoundsTheCycleTimeToTenMicroseconds)
{
    struct Case {
        uint16_t faCycleTime;
        int elements;
        uint32_t expected;
    };
    // The FA's cycle time gives the header's sample period (its share per element).
    const Case cases[] = {{21000, 21, 21000}, {2331, 7, 2330}, {2333, 7, 2330}, {2336, 7, 2340}, {1005, 1, 1010}};
    // Rounding is to the nearest ten with halves upwards: 2333 gives 2330 and 1005 gives 1010.
    // 2336 shows that the share per element is not cut off on the way: 333 x 7 = 2331 would end at
    // 2330 instead of 2340.
    for (const Case &c : cases) {
        TTestArea a = MakeArea(1, c.elements, c.faCycleTime, 0x10, "RNGE7.xx");
        RECORDING_METADATA m;
        BuildRecordingMetadata(a.FA.get(), m);
        EXPECT_EQ(U32At(m, 3898), c.expected) << c.faCycleTime << " / " << c.elements;
    }
}

TEST(BuildRecordingMetadata, SensorTypeListGivesOneNamePerSensor)
{
    // The name slots follow the entries of the type list: two sensors but a single name leave the
    // second slot empty.
    TTestArea one = MakeArea(2, 4, 4000, 0x10, "RNGE7.xx");
    RECORDING_METADATA m;
    BuildRecordingMetadata(one.FA.get(), m);
    EXPECT_EQ(TextAt(m, 535), "RNGE7.xx");
    EXPECT_EQ(TextAt(m, 635), "");

    // A table without any sensor-type alternative can still be described.
    TTestArea none = MakeArea(2, 4, 4000, 0x10, "");
    none.FA->CycleTab->SensorTypes->Clear();
    EXPECT_EQ(q60test::ErrorOf([&] { BuildRecordingMetadata(none.FA.get(), m); }), "no exception");
    // The record still held "RNGE7.xx" here from the first build, so the empty text also shows
    // that a reused record keeps nothing old.
    EXPECT_EQ(TextAt(m, 535), "");
    EXPECT_EQ(*At(m, 502), 2);
}

TEST(BuildRecordingMetadata, AreaBeyondVersionFiveRaises)
{
    TTestArea a = MakeArea(9, 18, 4000);
    RECORDING_METADATA m;
    // The signal header's own exception comes through the builder, so callers have to expect
    // ESignalHeaderError. Eight sensors with 88 elements are accepted elsewhere, so it is the
    // ninth sensor that goes too far.
    EXPECT_THROW(BuildRecordingMetadata(a.FA.get(), m), ESignalHeaderError);
}

TEST(BuildRecordingMetadata, TakesIndexSensorsAndKindsFromTheConfiguration)
{
    TTestArea a = MakeArea(2, 6, 6000, 0x10, "RNGE7.xx R4yo.180");
    uint8_t *cfg = a.Analyzer->Config.Bytes;
    a.Analyzer->ConfigState = 2;
    // Function-area entry 2 carries FA number 4: option byte (bit 15) and flag (bit 12).
    uint8_t *fa = cfg + 228 + 24 * 2;
    fa[0] = 4;
    // Stored lowest byte first, this puts 0xAB into fa[9] and both bits into fa[7] as 0x90.
    Put32(fa + 6, 0xAB000000u | (1u << 15) | (1u << 12));
    // Sensor entries 5 and 9 name position 1 and 2 of FA index 3.
    uint8_t *s5 = cfg + 612 + 14 * 5;
    Put32(s5 + 2, 0x11223344u);
    s5[10] = 3;
    s5[11] = 1;
    uint8_t *s9 = cfg + 612 + 14 * 9;
    Put32(s9 + 2, 0x55667788u);
    s9[8] = 3;
    s9[9] = 2;
    // Sensor type entry 1 is the first sensor's type.
    uint8_t *st = cfg + 2884 + 32;
    // The case differs from the area's "RNGE7.xx" on purpose: the type is found regardless of
    // case. The kind characters start 16 bytes into the entry, one for each step of 16 in the
    // element code.
    std::memcpy(st, "rnge7.XX", 8);
    std::memcpy(st + 16, "PADXC0NVQ", 9);

    RECORDING_METADATA m;
    BuildRecordingMetadata(a.FA.get(), m);
    EXPECT_EQ(*At(m, 3895), 3);
    EXPECT_EQ(*At(m, 3896), 1);
    EXPECT_EQ(*At(m, 3897), 0xAB);
    EXPECT_EQ(*At(m, 3735), 6);
    EXPECT_EQ(U32At(m, 3767), 0x11223344u);
    EXPECT_EQ(*At(m, 3736), 10);
    EXPECT_EQ(U32At(m, 3771), 0x55667788u);
    // Element j has element code 16 × j: kind characters P, A (RNGE: 7), D, X, C, 0.
    const int expected[] = {0, 7, 2, 5, 7, 8};
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(U32At(m, 31039 + 4 * j), uint32_t(expected[j])) << j;

    // Without the option bit the option byte is 0; a non-RNGE type makes "A" 1.
    Put32(fa + 6, 0xAB000000u);
    std::memcpy(st, "ZX9\0\0\0\0\0", 8);
    // The area's type has to change along with the entry's name, or the lookup would no longer
    // find the entry and its kind characters.
    a.FA->CycleTab->SensorTypes->Clear();
    a.FA->CycleTab->SensorTypes->Add("ZX9 ZX9");
    BuildRecordingMetadata(a.FA.get(), m);
    EXPECT_EQ(*At(m, 3896), 0);
    EXPECT_EQ(*At(m, 3897), 0);
    EXPECT_EQ(U32At(m, 31039 + 4), 1u);
    // The area has six elements, so slot 6 stays 0; the entry's seventh character, N, would have
    // given 9.
    EXPECT_EQ(U32At(m, 31039 + 4 * 6), 0u);
}

TEST(BuildRecordingMetadata, ElementKindCodes)
{
    // Characters without a code of their own, here Q and the space, give 99.
    const std::pair<char, int> table[] = {{'P', 0}, {'D', 2}, {'X', 5}, {'C', 7}, {'0', 8},
                                          {'N', 9}, {'V', 10}, {'Q', 99}, {' ', 99}};
    for (auto [c, code] : table)
        EXPECT_EQ(ElementKindCode(c, "ANY"), code) << c;
    // Only "A" is shown to depend on the sensor type: an RNGE type gives 7, the same code as C,
    // and another type gives 1.
    EXPECT_EQ(ElementKindCode('A', "RNGE7.XX"), 7);
    EXPECT_EQ(ElementKindCode('A', "R4YO"), 1);
}

TEST(WriteMetadataAndConfiguration, WritesARecordThatReadsBack)
{
    const auto dir = q60test::FreshTestFolder("KeloQ60Windows");
    const std::string file = (dir / "meta.dxr").string();
    TTestArea a = MakeArea(2, 6, 6000);
    a.FA->AnaData.AnalyzerText = "Q60C @ COM3";
    RECORDING_METADATA m;
    BuildRecordingMetadata(a.FA.get(), m);

    // Without a builder the call reports failure and needs no file.
    EXPECT_FALSE(WriteMetadataAndConfiguration(a.FA.get(), m, nullptr));
    void *b = openSignalFileBuilder(file.c_str(), "Q60Desk", "1.0", "", "");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(WriteMetadataAndConfiguration(a.FA.get(), m, b));
    const short values[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(writeElementCycleValues(b, 1, 0, values));
    // The file has to be closed before the decoder opens it; the handle is not used after this.
    ASSERT_TRUE(closeSignalFileBuilder(b));

    void *d = openSignalFileDecoder(file.c_str());
    ASSERT_NE(d, nullptr);
    RECORDING_METADATA back;
    int cycles = 0;
    ASSERT_TRUE(readSignalFileMetadata(d, &back, &cycles));
    closeSignalFileDecoder(d);
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(std::string(back.mainSourceName), "Q60C @ COM3");
    // The braces make a copy: the field lies at offset 3898, which is not aligned for 32 bits, and
    // the macro would otherwise bind a reference to it.
    EXPECT_EQ(int32_t{back.cycleTime}, 6000);
    EXPECT_EQ(int{back.elementCount}, 6);
    EXPECT_EQ(std::string(back.sensorNames[1]), "RNGE7.xx.180");
    EXPECT_EQ(std::memcmp(back.elements, m.elements, sizeof m.elements), 0);
}

TEST(BuildRecordingMetadata, CanAreaGivesIndexAndSensorNumbersItself)
{
    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    info.PortName = "CAN1";
    TKeloFACan fa(info);
    fa.FANo = 2;
    fa.CycleTime = 6000;
    fa.RegistrySlot = 2;
    TTestArea shape = MakeArea(2, 6, 6000);
    // The CAN area borrows only the cycle table of an ordinary test area; sensor count, cycle time
    // and slot are set by hand.
    shape.FA->CycleTab->CopyTo(fa.CycleTab, false);
    fa.SensorCount = 2;
    RECORDING_METADATA m;
    BuildRecordingMetadata(&fa, m);
    EXPECT_EQ(*At(m, 3895), 2);   // the area's index at its analyzer
    // Without sensor objects the CAN area reports number and identifier 0.
    EXPECT_EQ(*At(m, 3735), 0);
    EXPECT_EQ(U32At(m, 3767), 0u);
}
