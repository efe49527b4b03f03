/*
 * Checks the fixed memory layout of the device: version words, the sector table, the signature
 * trailers of sectors, both layouts of the kernel data, and the mapping between flash addresses
 * and the configuration record. The tests build raw byte arrays by hand, pass them to the decoding
 * functions and compare the decoded fields with literal values, so a moved offset shows up as a
 * failed number. They share no state and can run in any order.
 */
#include "UnitKeloQ60Map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies the characters without a terminating zero and without a bounds check. The callers pass
// zeroed arrays and texts that fit, and the zeros left behind the text end it.
void Put(uint8_t *p, const char *text) { std::memcpy(p, text, std::strlen(text)); }

// A sector trailer image that starts as all zeros, so a text shorter than its field is ended by
// the bytes left untouched. An empty string therefore leaves its whole field zero, which is how
// the table below builds a missing name or text.
struct Trailer {
    uint8_t b[SectorTrailerSize] = {};
    Trailer(const char *name, uint8_t major, uint8_t minor, const char *date, const char *time, const char *text)
    {
        Put(b + TrailerNameOffset, name);
        b[TrailerVersionOffset] = major;
        b[TrailerVersionOffset + 1] = minor;
        Put(b + TrailerDateOffset, date);
        Put(b + TrailerTimeOffset, time);
        Put(b + TrailerTextOffset, text);
    }
};

} // namespace

TEST(Q60Map, VersionWordsCompareMajorFirst)
{
    EXPECT_TRUE(MemVersionAtLeast(MemVersionWord(5, 91), 5, 91));
    EXPECT_FALSE(MemVersionAtLeast(MemVersionWord(5, 90), 5, 91));
    // The major number sits in the low byte: 5.91 is 0x5B05 and 6.0 is 0x0006. A plain numeric
    // comparison would put 6.0 below 5.91, so versions have to be compared through
    // MemVersionAtLeast.
    EXPECT_TRUE(MemVersionAtLeast(MemVersionWord(6, 0), 5, 91));
    EXPECT_FALSE(MemVersionAtLeast(MemVersionWord(3, 99), 4, 8));
    EXPECT_FALSE(MemVersionAtLeast(0, 1, 6)); // the no-version value
    // Bytes 01 07 in flash, read least significant first, are version 1.7.
    const uint8_t flash[2] = {0x01, 0x07};
    EXPECT_EQ(GetLE16(flash), MemVersionWord(1, 7));
}

TEST(Q60Map, SectorTable)
{
    // The trailer starts 50 bytes before the end of a sector and the checksum takes the last four.
    // For sector 1, which ends at 0x5FFF, that gives 0x5FCE and 0x5FFC.
    EXPECT_EQ(SectorTrailerStart(1), 0x5FCEu);
    EXPECT_EQ(SectorCrcAddress(1), 0x5FFCu);
    EXPECT_EQ(SectorTrailerStart(0), 0x3FCEu);
    EXPECT_EQ(SectorTrailerStart(4), 0x1FFCEu);
    EXPECT_EQ(SectorCrcAddress(3), 0xDFFCu);
    // End is the last address inside a sector, so neighbours differ by at least one. Gaps are
    // allowed, for example between 0xDFFF and 0x10000.
    for (int s = 1; s < Q60SectorCount; ++s)
        EXPECT_GT(Q60Sectors[s].Start, Q60Sectors[s - 1].End) << s;
    EXPECT_EQ(ConfigDateAddress, SectorTrailerStart(1) + TrailerDateOffset);
    EXPECT_EQ(ConfigTimeAddress, SectorTrailerStart(1) + TrailerTimeOffset);
}

TEST(Q60Map, SectorSignatures)
{
    // The first row is a good trailer and the others vary it, mostly in one field, so a wrong
    // result points to the rule concerned. Text limits are tested from both sides: five characters
    // of short text pass and six are refused.
    struct {
        Trailer t;
        bool valid;
    } cases[] = {
        {Trailer("Pelta", 5, 91, "Mar 14 2019", "09:05:33", "Q60"), true},
        {Trailer("Pelta", 5, 91, "Jan  5 2021", "23:59:59", "abcde"), true},  // blank-padded day
        {Trailer("", 5, 91, "Mar 14 2019", "09:05:33", "Q60"), false},        // no name
        {Trailer("Pelta", 5, 91, "Mar 14 2019", "09:05:33", ""), false},      // no short text
        {Trailer("Pelta", 5, 91, "Mar 14 2019", "09:05:33", "abcdef"), false}, // text too long
        {Trailer("0123456789ABCDEF", 1, 0, "Mar 14 2019", "09:05:33", "Q"), false},
        {Trailer("Pelta", 5, 91, "Mrz 14 2019", "09:05:33", "Q60"), false},   // not an English month
        {Trailer("Pelta", 5, 91, "Mar 32 2019", "09:05:33", "Q60"), false},
        {Trailer("Pelta", 5, 91, "Mar 14", "09:05:33", "Q60"), false},
        {Trailer("Pelta", 5, 91, "Mar 14 2019", "24:00:00", "Q60"), false},
        {Trailer("Pelta", 5, 91, "Mar 14 2019", "12:60:00", "Q60"), false},
        {Trailer("Pelta", 5, 91, "Mar 14 2019", "12:00", "Q60"), false},
        {Trailer("Pel ta", 5, 91, "Mar 14 2019", "12:00:00", "Q60"), true},   // a blank is character 32
    };
    for (const auto &c : cases) {
        TKeloQ60SectorSignature sig;
        EXPECT_EQ(DecodeSectorTrailer(c.t.b, sig), c.valid) << sig.Name << " " << sig.Date << " " << sig.Time;
    }
    // The valid row is decoded again to check the values, since the loop above compares only the
    // return value.
    TKeloQ60SectorSignature sig;
    ASSERT_TRUE(DecodeSectorTrailer(cases[0].t.b, sig));
    EXPECT_EQ(sig.Name, "Pelta");
    // Here the major number is the high byte: 5 gives 0x05 and 91 gives 0x5B. MemVersionWord uses
    // the opposite byte order, so the two kinds of word must not be compared directly.
    EXPECT_EQ(sig.VersionWord, 0x055B);
    EXPECT_EQ(sig.Date, "Mar 14 2019");
    EXPECT_EQ(sig.Time, "09:05:33");
    EXPECT_EQ(sig.ShortText, "Q60");
    // An erased trailer (all 0xFF) is no signature.
    uint8_t erased[SectorTrailerSize];
    std::memset(erased, 0xFF, sizeof erased);
    EXPECT_FALSE(DecodeSectorTrailer(erased, sig));
}

TEST(Q60Map, KernelDataInBothLayouts)
{
    // The first two bytes select the layout, here 1.2. Every other offset in the array depends on
    // that choice.
    uint8_t k12[KernelDataSize12] = {};
    k12[0] = 1;
    k12[1] = 2;
    Put(k12 + 2, "  KELO-Q60S-IBIS");
    k12[34] = 19;
    // Least significant byte first: 0x39 and 0x30 make 0x3039, which is 12345.
    k12[36] = 0x39;
    k12[37] = 0x30; // serial 12345
    Put(k12 + 38, "C167CR\t");
    Put(k12 + 54, " BUS16 ");
    PutLE32(k12 + 76, 3686400);
    k12[80] = 0x20;
    k12[81] = 0xD6;
    Put(k12 + 82, "M29F400BB");
    PutLE16(k12 + 114, 32);
    Put(k12 + 132, "ASC0-IBIS");
    TKeloQ60KernelInfo info;
    ASSERT_TRUE(DecodeKernelData(k12, sizeof k12, info));
    EXPECT_EQ(info.Version, 0x0102);
    EXPECT_EQ(info.ProductName, "KELO-Q60S-IBIS"); // blanks removed at both ends
    EXPECT_EQ(info.Year, 19);
    EXPECT_EQ(info.SerialNumber, 12345);
    // The trailing tab is removed too, so trimming covers more than the blank character.
    EXPECT_EQ(info.CpuName, "C167CR");
    EXPECT_EQ(info.BusConfiguration, " BUS16 "); // taken as it is
    EXPECT_EQ(info.OscillatorClock, 3686400u);
    EXPECT_EQ(info.FlashManufacturer, 0x20);
    EXPECT_EQ(info.FlashDevice, 0xD6);
    EXPECT_EQ(info.FlashTypeName, "M29F400BB");
    EXPECT_EQ(info.NvramSize, 32);
    EXPECT_EQ(info.SystemInterfaceType, "ASC0-IBIS");
    // Layout 1.2 has no baud rate field, so the decoder reports 0.
    EXPECT_EQ(info.BaudRate, 0u);

    // Written back in layout 1.0 (version 1.1 counts as 1.0) and read again.
    info.Version = 0x0101;
    info.ProductName = "KELO-Q60C-RS485-LONGER-THAN-16"; // cut to the 16-byte field
    info.BaudRate = 38400;
    uint8_t k10[KernelDataSize10];
    ASSERT_TRUE(EncodeKernelData(info, k10, sizeof k10));
    // The product name starts at byte 2 in both layouts. Its field shrinks from 32 to 16 bytes in
    // layout 1.0, so the year moves from byte 34 to byte 18.
    EXPECT_EQ(k10[18], 19);
    EXPECT_EQ(GetLE32(k10 + 132), 38400u);
    TKeloQ60KernelInfo back;
    ASSERT_TRUE(DecodeKernelData(k10, sizeof k10, back));
    // These 16 characters fill the field completely and leave no room for a terminating zero, so
    // the decoder has to stop at the field length.
    EXPECT_EQ(back.ProductName, "KELO-Q60C-RS485-");
    EXPECT_EQ(back.SerialNumber, 12345);
    EXPECT_EQ(back.FlashTypeName, "M29F400BB");
    EXPECT_EQ(back.BaudRate, 38400u);

    EXPECT_FALSE(DecodeKernelData(k10, KernelDataSize10 - 1, back)); // too short
    k12[1] = 3;
    EXPECT_FALSE(DecodeKernelData(k12, sizeof k12, back)); // version 1.3 is not supported
    // After the refused calls the version reads 0, so the caller does not see the one from the
    // earlier successful decode.
    EXPECT_EQ(back.Version, 0);
    info.Version = 0x0200;
    EXPECT_FALSE(EncodeKernelData(info, k12, sizeof k12));
}

TEST(Q60Map, ConfigurationRecordLayout)
{
    // Record offsets that the analyzer classes and the access layers rely on.
    EXPECT_EQ(ConfigRecordOffsetOf(0x3F00), 0);
    EXPECT_EQ(ConfigRecordOffsetOf(0x4000), 148);
    EXPECT_EQ(ConfigRecordOffsetOf(CfgAsc0BaudRate), 166);
    EXPECT_EQ(ConfigRecordOffsetOf(CfgAsc0StartupProtocol), 174);
    EXPECT_EQ(ConfigRecordOffsetOf(FunctionAreaEntriesAddress), 228);
    EXPECT_EQ(ConfigRecordOffsetOf(CfgDeviceAddress), 218);
    EXPECT_EQ(ConfigRecordOffsetOf(0x3EC4), 4344);
    // The section begins at 0x2FFCE with record offset 4294, and its fiftieth byte is the last one
    // of the sector.
    EXPECT_EQ(ConfigRecordOffsetOf(0x2FFFF), 4294 + 49);
    EXPECT_EQ(ConfigRecordOffsetOf(0x4FFF0), -1);
    EXPECT_EQ(ConfigRecordOffsetOf(0x6000), -1);
    // The sections fill the record without gaps or overlaps and end at its size.
    int end = 0;
    for (const auto &s : ConfigSections) {
        EXPECT_EQ(s.RecordOffset, end) << s.Name;
        end = s.RecordOffset + s.Length;
    }
    EXPECT_EQ(end, Q60ConfigRecordSize);
}

TEST(Q60Map, SectionsCopiedByVersion)
{
    // Boundary versions for sections that grew or were added later. Section 13 shows the awkward
    // case: from 1.7 on it begins two bytes earlier, at 0x59FE instead of 0x5A00, and its record
    // offset moves along from 3278 to 3276. Both forms end at 3524, where section 14 starts.
    struct {
        int index;
        uint16_t platform, configRom;
        bool copied;
        int offset, length;
        uint32_t address;
    } cases[] = {
        {1, 0, MemVersionWord(1, 7), true, 148, 70, 0x4000},
        {1, 0, MemVersionWord(1, 6), true, 148, 66, 0x4000},
        {12, MemVersionWord(4, 7), 0, false, 3212, 64, 0x30000},
        {12, MemVersionWord(4, 8), 0, true, 3212, 64, 0x30000},
        {13, 0, MemVersionWord(1, 7), true, 3276, 248, 0x59FE},
        {13, 0, MemVersionWord(1, 6), true, 3278, 246, 0x5A00},
        {13, 0, MemVersionWord(1, 5), true, 3278, 232, 0x5A00},
        {14, 0, MemVersionWord(1, 5), false, 3524, 34, 0x4280},
        {14, 0, MemVersionWord(1, 6), true, 3524, 34, 0x4280},
        {15, 0, MemVersionWord(1, 6), false, 3558, 60, 0x4084},
        {22, MemVersionWord(5, 90), 0, false, 4344, 60, 0x3EC4},
        {22, MemVersionWord(5, 91), 0, true, 4344, 60, 0x3EC4},
        {0, 0, 0, true, 0, 148, 0x3F00},
    };
    for (const auto &c : cases) {
        // The start values occur in no row, so the checks below also prove that offset, length and
        // address are filled in for a section that is not copied.
        int offset = -1, length = -1;
        uint32_t address = 0;
        EXPECT_EQ(ConfigSectionPlacement(c.index, c.platform, c.configRom, offset, address, length), c.copied)
            << c.index;
        EXPECT_EQ(offset, c.offset) << c.index;
        EXPECT_EQ(length, c.length) << c.index;
        EXPECT_EQ(address, c.address) << c.index;
    }
    int offset;
    uint32_t address;
    int length;
    // The count itself is one past the last valid index and must be refused.
    EXPECT_FALSE(ConfigSectionPlacement(ConfigSectionCount, 0, 0, offset, address, length));
}
