/*
 * Pins down the exact results of the Q60 naming, layout and option helpers with googletest checks
 * on fixed inputs, so a changed table entry, limit or default shows up as a failed expectation.
 * Most tests hold their cases in a local table and loop over it, streaming the input into the
 * failure message. Outputs passed by reference often start at an impossible value, which tells a
 * written result from one left alone. The helpers work on plain values and records; the exception
 * is the option reading, which goes through the process-wide command line. Tests that set that
 * line reset it before they end.
 */
#include "UnitKeloQ60Naming.h"

#include "CommandLine.h"
#include "TextCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Q60Naming, StartupProtocolsAndValidityTests)
{
    // Startup indexes count from 0 while protocol codes count from 1, so index 3 becomes code 4,
    // which is the J1708 name below. Code 0 is the answer for an index outside 0..3, and its name
    // is empty.
    EXPECT_EQ(StartupProtocolCode(0), 1);
    EXPECT_EQ(StartupProtocolCode(3), 4);
    EXPECT_EQ(StartupProtocolCode(4), 0);
    EXPECT_EQ(StartupProtocolCode(-1), 0);
    EXPECT_EQ(StartupProtocolName(0), "");
    EXPECT_EQ(StartupProtocolName(1), "KELO Protocol");
    EXPECT_EQ(StartupProtocolName(3), "IBIS Protocol");
    EXPECT_EQ(StartupProtocolName(4), "J1708 Protocol");
    EXPECT_EQ(StartupProtocolName(5), "");
    // Both ends of the range 1..239 are probed together with the first value outside each end.
    EXPECT_TRUE(IsValidDeviceAddress(1));
    EXPECT_TRUE(IsValidDeviceAddress(239));
    EXPECT_FALSE(IsValidDeviceAddress(0));
    EXPECT_FALSE(IsValidDeviceAddress(240));
    EXPECT_FALSE(IsValidTwoWireFlag(2));
    EXPECT_FALSE(IsValidFunctionAreaCount(17));
    EXPECT_TRUE(IsValidCount16(16));
    EXPECT_TRUE(IsKnownPlatformVersion(MemVersionWord(5, 91)));
    EXPECT_FALSE(IsKnownPlatformVersion(MemVersionWord(7, 0)));
    EXPECT_FALSE(IsKnownPlatformVersion(MemVersionWord(1, 9)));
}

TEST(Q60Naming, FlashChipsBothWays)
{
    // Each row is used in both directions, id to name and name to id, so a new chip has to be
    // entered consistently in both lookups.
    struct {
        uint32_t id;
        const char *name;
        int sizeClass;
    } chips[] = {{0x012257, "AM29F200BB", 0}, {0x0122AB, "AM29F400BB", 1}, {0x042257, "MBM29F200B", 0},
                 {0x0422AB, "MBM29F400B", 1}, {0x2000D4, "M29F200BB", 0},  {0x2000D6, "M29F400BB", 1}};
    for (const auto &c : chips) {
        EXPECT_EQ(FlashChipName(c.id), c.name);
        EXPECT_EQ(FlashChipIdFromName(c.name), c.id);
        // Starting at -1 keeps size class 0 from passing merely because the output was never
        // written.
        int cls = -1;
        EXPECT_TRUE(GetFlashChipSizeClass(c.id, cls));
        EXPECT_EQ(cls, c.sizeClass);
    }
    // 7 is no size class, so finding it again after the call proves that an unknown id leaves the
    // output untouched.
    int cls = 7;
    EXPECT_FALSE(GetFlashChipSizeClass(0x2000D5, cls));
    EXPECT_EQ(cls, 7);
    EXPECT_EQ(FlashChipName(0x2000D5), "");
    EXPECT_EQ(FlashChipIdFromName("m29f400bb"), 0u); // compared exactly
    EXPECT_EQ(FlashChipIdFromName("unknown"), 0u);
    uint8_t man, dev;
    // The first result is bits 16..23 of the id and the second is bits 0..7: 0x2000D6 splits into
    // 0x20 and 0xD6, and the middle byte lands in neither.
    SplitFlashChipId(0x2000D6, man, dev);
    EXPECT_EQ(man, 0x20);
    EXPECT_EQ(dev, 0xD6);
}

TEST(Q60Naming, SectorsKindsAndChecks)
{
    uint32_t s = 1, e = 2;
    // Range ends are inclusive: sector 3 runs from 0x8000 to 0xDFFF, which is 0x6000 bytes.
    GetFlashSectorRange(3, s, e);
    EXPECT_EQ(s, 0x8000u);
    EXPECT_EQ(e, 0xDFFFu);
    GetFlashSectorRange(0x81, s, e); // bit 7 ignored
    EXPECT_EQ(s, 0x4000u);
    EXPECT_EQ(e, 0x5FFFu);
    GetFlashSectorRange(10, s, e);
    EXPECT_EQ(s, 0x70000u);
    EXPECT_EQ(e, 0x7FFFFu);
    // Sector 10 is the last one known. For 11 the outputs keep what the previous call stored, so a
    // caller must not take them for a fresh range.
    GetFlashSectorRange(11, s, e); // unchanged
    EXPECT_EQ(s, 0x70000u);

    const uint16_t p591 = MemVersionWord(5, 91);
    // Indexed by sector number. Kind 0 stands for a sector without a kind on this version, here
    // sectors 7 and 8; an unknown version such as 1.0 gives 0 even for sector 0.
    const int kinds[] = {1, 2, 3, 1, 1, 4, 4, 0, 0};
    for (int sec = 0; sec < 9; ++sec)
        EXPECT_EQ(FlashSectorKind(p591, sec), kinds[sec]) << sec;
    EXPECT_EQ(FlashSectorKind(MemVersionWord(1, 0), 0), 0);

    // Flags 7 to 10 are false as well, and version 4.7 still passes, so those sectors do not take
    // part in its check either.
    bool valid[11] = {true, true, false, true, true, true, false, false, false, false, false};
    EXPECT_TRUE(AllFlashSectorsValid(MemVersionWord(4, 7), 11, valid));  // sector 2 and 6 not checked
    EXPECT_FALSE(AllFlashSectorsValid(MemVersionWord(4, 8), 11, valid)); // from 4.8 sector 6 counts
    EXPECT_TRUE(AllFlashSectorsValid(MemVersionWord(4, 8), 6, valid));   // only flags below Count
    // A count of 0 is refused rather than passing because there was nothing to check.
    EXPECT_FALSE(AllFlashSectorsValid(MemVersionWord(4, 8), 0, valid));
    EXPECT_FALSE(AllFlashSectorsValid(MemVersionWord(7, 0), 11, valid));
    // Sector 1 is one of the checked sectors, so clearing its flag alone turns the earlier 4.7
    // success into a failure.
    valid[1] = false;
    EXPECT_FALSE(AllFlashSectorsValid(MemVersionWord(4, 7), 11, valid));
}

TEST(Q60Naming, RegionListsAndWordAlignedCounts)
{
    TNorvMemRegionList l;
    // A stale count shows that the Init calls replace the list instead of appending to it. Items
    // are used from index 1, so Count is also the index of the last item.
    l.Count = 5;
    InitFirmwareRegions(l);
    ASSERT_EQ(l.Count, 2);
    EXPECT_EQ(l.Items[1], (TNorvMemSegment{0x00000, 0x0DFFF, 2}));
    EXPECT_EQ(l.Items[2], (TNorvMemSegment{0x10000, 0x3FFFF, 2}));
    // Add appends to what is there, taking the count from 2 to 3, whereas the Init call after it
    // starts over and leaves one region.
    AddUpdateModuleRegion(l);
    EXPECT_EQ(l.Count, 3);
    InitUpdateModuleRegions(l);
    ASSERT_EQ(l.Count, 1);
    EXPECT_EQ(l.Items[1], (TNorvMemSegment{0x80000, 0x9FFFF, 3}));

    TNorvMemSegmentTable t;
    t.Count = 2;
    // The end address is inclusive: 0x00..0x10 is 17 bytes, rounded up to 18 because it stops on
    // an even address. With the 14 bytes of the second segment the sum is 32.
    t.Items[1] = {0x00, 0x10, 2}; // even end: one more byte, 18
    t.Items[2] = {0x22, 0x2F, 2}; // odd end: 14
    EXPECT_EQ(CountSegmentBytesWordAligned(t), 32u);
    // This overload returns the same sum and also hands back the segments. The copy keeps the
    // original end addresses; the rounding affects the sum only.
    TNorvMemSegmentTable copy;
    EXPECT_EQ(CountSegmentBytesWordAligned(t, copy), 32u);
    EXPECT_EQ(copy.Count, 2);
    EXPECT_EQ(copy.Items[2], t.Items[2]);
    EXPECT_TRUE(AllSegmentsStartEven(t));
    t.Items[2].StartAddress = 0x21;
    EXPECT_FALSE(AllSegmentsStartEven(t));
}

TEST(Q60Naming, VersionWords)
{
    // A preset of 7 shows that a text too short for two bytes stores 0. This differs from the
    // flash size lookup, which leaves its output alone on failure.
    uint16_t w = 7;
    // The first byte becomes the high byte, so the bytes 1 and 2 read as 0x0102.
    EXPECT_TRUE(ParseVersionWord("\x01\x02", w));
    EXPECT_EQ(w, 0x0102);
    EXPECT_FALSE(ParseVersionWord("\x01", w));
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(IsSupportedKernelVersion(0x0100));
    EXPECT_TRUE(IsSupportedKernelVersion(0x0101)); // read as 1.0
    EXPECT_TRUE(IsSupportedKernelVersion(0x0102));
    EXPECT_FALSE(IsSupportedKernelVersion(0x0103));
    // The second argument is the fallback for a version without a layout: 0x0200 returns the 9
    // passed in. 0x0101 shares layout 0 because it is read as 1.0.
    EXPECT_EQ(KernelLayoutIndex(0x0101, 9), 0);
    EXPECT_EQ(KernelLayoutIndex(0x0102, 9), 1);
    EXPECT_EQ(KernelLayoutIndex(0x0200, 9), 9);
    EXPECT_TRUE(IsSupportedConfigRomVersion(std::string("\x01\x07", 2)));
    EXPECT_TRUE(IsSupportedConfigRomVersion(std::string("\x01\x03", 2)));
    EXPECT_FALSE(IsSupportedConfigRomVersion(std::string("\x01\x08", 2)));
    TKeloQ60SectorSignature sig;
    // High byte 5 and low byte 0x5B, which is 91. The raw getter returns the word as stored, while
    // the other getter gives the form that compares equal to MemVersionWord.
    sig.VersionWord = 0x055B; // 5.91 as parsed
    EXPECT_EQ(SignatureVersionWord(sig), MemVersionWord(5, 91));
    EXPECT_EQ(RawSignatureVersionWord(sig), 0x055B);
    TKeloQ60KernelInfo k;
    k.ProductName = "x";
    k.Version = 0x0102;
    ClearKernelInfo(k);
    EXPECT_EQ(k.ProductName, "");
    EXPECT_EQ(k.Version, 0);
}

TEST(Q60Naming, ModelsAndProductNames)
{
    // The position in the array is the model code. Code 0 has the literal name "unknown", while a
    // code past 12 gives an empty text, so callers can tell the two apart.
    const char *models[] = {"unknown",      "KELO-Q60C",   "KELO-Q60CL",   "KELO-Q60S",  "KELO-Q60CO",
                            "KELO-Q60CLO",  "KELO-Q60SO",  "KELO-Q60CG",   "KELO-Q60CLG", "KELO-Q60SG",
                            "KELO-Q60CSW",  "KELO-Q60CLSW", "KELO-Q60SSW"};
    for (int c = 0; c <= 12; ++c)
        EXPECT_EQ(AnalyzerModelName(c), models[c]) << c;
    // 0x83 without bit 7 is 3, hence the same name as code 3.
    EXPECT_EQ(AnalyzerModelName(0x83), "KELO-Q60S"); // bit 7 ignored
    EXPECT_EQ(AnalyzerModelName(13), "");

    // The prefix is added only when it is missing, so normalizing a full name leaves it as it is.
    EXPECT_EQ(NormalizeProductName("S-1"), "KELO-Q60S-1");
    EXPECT_EQ(NormalizeProductName("KELO-Q60CL-IBIS"), "KELO-Q60CL-IBIS");
    // The result is limited to 39 characters, and the stripped form below to 32, even when there
    // was no prefix to strip.
    EXPECT_EQ(NormalizeProductName(std::string(50, 'x')).size(), 39u);
    EXPECT_EQ(StripProductPrefix("KELO-Q60CL-IBIS"), "CL-IBIS");
    EXPECT_EQ(StripProductPrefix(std::string(50, 'y')).size(), 32u);
    struct {
        // The class comes from the letters after the optional prefix and decides the baud rate:
        // class 3 gives 115200, classes 1 and 2 give 38400, and no class gives 0. "SW-1" has class
        // 0, so a leading S alone is not enough for class 3.
        const char *name;
        int cls;
        int baud;
    } classes[] = {{"KELO-Q60S-1", 3, 115200}, {"S-1", 3, 115200},   {"KELO-Q60CL-IBIS", 2, 38400},
                   {"C", 1, 38400},            {"R4-RS485", 1, 38400}, {"KELO-Q60X-1", 0, 0},
                   {"", 0, 0},                 {"SW-1", 0, 0}};
    for (const auto &c : classes) {
        EXPECT_EQ(AnalyzerClassFromProductName(c.name), c.cls) << c.name;
        EXPECT_EQ(ServiceBaudRateOfProduct(c.name), c.baud) << c.name;
        EXPECT_EQ(IsAnalyzerClassCOrCL(c.name), c.cls == 1 || c.cls == 2) << c.name;
    }
    std::string product;
    EXPECT_TRUE(ProductNameFromList("B", {"A", "B", "C"}, product));
    EXPECT_EQ(product, "B");
    // A name that is not in the list falls back to the first entry and still counts as success.
    // Only the empty list fails, and it then clears the "A" left from this call.
    EXPECT_TRUE(ProductNameFromList("X", {"A", "B"}, product));
    EXPECT_EQ(product, "A");
    EXPECT_FALSE(ProductNameFromList("X", {}, product));
    EXPECT_EQ(product, "");

    // The first number is padded to two digits and the second to four. Four is a minimum width:
    // 12345 keeps its five digits.
    EXPECT_EQ(FormatDeviceNumber(7, 42), "07 0042");
    EXPECT_EQ(FormatDeviceNumberForFileName(23, 12345), "23_12345");
    TKeloQ60KernelInfo k;
    k.Year = 9;
    k.SerialNumber = 815;
    EXPECT_EQ(FormatKernelDeviceNumber(k), "09 0815");
    EXPECT_EQ(DeviceIdToHex6(0xABC), "000ABC");
    EXPECT_EQ(JoinWithAmpersand("a", "b"), "a&b");
    EXPECT_EQ(ErasedText59(), std::string(59, '\xFF'));
}

TEST(Q60Naming, ErasedFirmwareNamesShowEmpty)
{
    const std::string y = "\xC3\xBF";   // the text of one 0xFF byte
    // A name is shown as empty only when it consists entirely of erased characters, either as raw
    // 0xFF bytes or as their UTF-8 pairs. One other character, even a space, keeps the whole text
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {ErasedText59(), ""},                               // the raw field
        {TextCodec::Win1252ToUtf8(ErasedText59()), ""},     // the text read from it
        {y + y + y + y + y + y + y + y, ""},                 // a sensor's 8-character field
        {"S1_AQ60CL_P5_I2_CX", "S1_AQ60CL_P5_I2_CX"},
        {"V2.31", "V2.31"},
        {y + "Q60", y + "Q60"},                             // a real name keeps every character
        {"Q60" + std::string(5, '\xFF'), "Q60" + std::string(5, '\xFF')},
        {y + " ", y + " "},
    };
    for (const auto &[name, shown] : cases)
        EXPECT_EQ(ShownFirmwareName(name), shown) << name;
}

TEST(Q60Naming, FirmwareNameParts)
{
    const std::string name = "S12_A3_P7_Ixyz_C9";
    // A part is the text after its letter up to the next underscore, and the letter itself is not
    // returned. A letter that does not occur gives an empty part.
    struct {
        char letter;
        const char *part;
    } parts[] = {{'S', "12"}, {'A', "3"}, {'P', "7"}, {'I', "xyz"}, {'C', "9"}, {'s', "12"}, {'X', ""}};
    for (const auto &p : parts)
        EXPECT_EQ(GetFirmwareNameComponent(name, p.letter), p.part) << p.letter;
    EXPECT_EQ(GetFirmwareNameComponent("s1_a22", 'A'), "22"); // letters in any case
    EXPECT_EQ(GetFirmwareNameComponent("", 'S'), "");
    std::string s, a, p, i, c;
    // Parts are found by letter and not by position, so A before S works, and parts that are
    // absent come back empty.
    SplitFirmwareName("A1_Sx", s, a, p, i, c);
    EXPECT_EQ(s, "x");
    EXPECT_EQ(a, "1");
    EXPECT_EQ(p, "");
}

TEST(Q60Naming, SystemInterfaces)
{
    // The code is decided by the interface text after the class letters, with or without the
    // product prefix; a trailing piece such as "-X" or "-2" does not disturb it. No interface and
    // an unknown one such as CAN both give 0.
    struct {
        const char *product;
        int code;
    } codes[] = {{"KELO-Q60S-RS485.2-X", 3}, {"S-IBIS", 1},          {"C-J1708-2", 4},
                 {"KELO-Q60CL-RS232", 5},    {"S-ZORAVE.M9NN.I", 6}, {"S-ZORAVE.NNT6.R", 11},
                 {"C-HVL3", 12},             {"C", 0},               {"C-CAN", 0}};
    for (const auto &c : codes)
        EXPECT_EQ(SystemInterfaceCode(c.product), c.code) << c.product;
    EXPECT_TRUE(IsZoraveInterfaceCode(6));
    EXPECT_FALSE(IsZoraveInterfaceCode(12));
    EXPECT_TRUE(IsAsc0SystemInterface("ASC0-RS485.2"));
    EXPECT_FALSE(IsAsc0SystemInterface("ASC0-J1708"));
    EXPECT_TRUE(IsJ1708SystemInterface("ASC0-J1708"));
    EXPECT_TRUE(IsZoraveSystemInterface("ZORAVE.M9NN.R"));
    EXPECT_TRUE(IsZoraveModuleName("ZORAVE"));
    // The word must stand at the start of the text; finding it further in does not count.
    EXPECT_FALSE(IsZoraveSystemInterface("XZORAVE"));
    EXPECT_TRUE(IsSwSystemInterface("ASC0-RS232 + NRD8"));
    EXPECT_FALSE(IsSwSystemInterface("hvl3"));
    // Both conditions are needed: a chip name and a memory size above 0.
    EXPECT_TRUE(HasRtcAndNvram("DS1302", 32));
    EXPECT_FALSE(HasRtcAndNvram("", 32));
    EXPECT_FALSE(HasRtcAndNvram("DS1302", 0));
}

TEST(Q60Naming, SensorFirmwareAndTypeNames)
{
    // Version and family are judged separately: "R4Xo.5" yields version 5 yet belongs to no known
    // family. In the R4 rows 0, three digits, a missing dot and trailing letters all make the
    // version 0, and the R5 row takes its number after a P.
    struct {
        const char *name;
        bool r4, r5, any;
        int version; // with the name's own base
    } names[] = {
        {"R4To.M12", true, false, true, 12}, {"R4Ko.5", true, false, true, 5},  {"R4To.0", false, false, false, 0},
        {"R4To12", false, false, false, 0},  {"R4To.100", false, false, false, 0}, {"R5Ko.P5", false, true, true, 5},
        {"R5Ko.P", false, false, false, 0},  {"RNGE7.08", false, false, true, 8}, {"R4Xo.5", false, false, false, 5},
        {"R4To.", false, false, false, 0},   {"R4To.5x", false, false, false, 0},
    };
    for (const auto &n : names) {
        EXPECT_EQ(IsR4FirmwareName(n.name), n.r4) << n.name;
        EXPECT_EQ(IsR5FirmwareName(n.name), n.r5) << n.name;
        EXPECT_EQ(IsSensorFirmwareName(n.name), n.any) << n.name;
        // Starting at -1 shows that a failed parse stores 0 instead of leaving the variable alone.
        int v = -1;
        ParseSensorFirmwareVersion(n.name, SensorFirmwareBaseName(n.name), v);
        EXPECT_EQ(v, n.version) << n.name;
    }
    EXPECT_EQ(SensorFirmwareBaseName("RNGE7.08"), "RNGE7");
    // Base names are cut at 16 characters, so the 19 letters here end at P.
    EXPECT_EQ(SensorFirmwareBaseName("ABCDEFGHIJKLMNOPQRS"), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(SensorTypeGroupName("RNGE7"), "RNGE7.xx");
    EXPECT_EQ(SensorTypeGroupName("R4Ko"), "R4yo");
    EXPECT_EQ(SensorTypeGroupName("R5To"), "R5yo");
    EXPECT_EQ(SensorTypeGroupName("R6To"), "");
    EXPECT_TRUE(IsRnge7TypeName("RNGE7.12"));
    EXPECT_TRUE(IsRnge7V08TypeName("RNGE7.08"));
    // The V08 test wants the exact name, whereas the family test below accepts text after a known
    // start, as in "R5yo-2".
    EXPECT_FALSE(IsRnge7V08TypeName("RNGE7.080"));
    EXPECT_TRUE(IsRxTypeName("R4yo"));
    EXPECT_FALSE(IsRxTypeName("r4yo"));
    EXPECT_TRUE(IsRnge7FamilyTypeName("R5yo-2"));
    EXPECT_FALSE(IsRnge7FamilyTypeName("R6yo"));
}

namespace {
// Builds a record from device addresses, translating each one into its offset in the record. The
// tests depend on all bytes not listed being zero: the empty list must read as having neither
// sensors nor a CAN baud rate.
TKeloQ60ConfigRecord RecordWith(std::initializer_list<std::pair<uint32_t, uint8_t>> bytes)
{
    TKeloQ60ConfigRecord r;
    for (const auto &[address, value] : bytes)
        r.Bytes[ConfigRecordOffsetOf(address)] = value;
    return r;
}
} // namespace

TEST(Q60Naming, ConfigurationRecordHelpers)
{
    // The CAN baud rate takes two bytes, and either one being nonzero counts as set: the last
    // check in this group fills 0x4043 only. The byte at 0x403D is what makes sensors present.
    EXPECT_TRUE(HasCanBaudButNoSensors(RecordWith({{0x4042, 0xF4}, {0x4043, 0x01}})));
    EXPECT_FALSE(HasCanBaudButNoSensors(RecordWith({{0x403D, 2}, {0x4042, 0xF4}})));
    EXPECT_TRUE(HasNeitherSensorsNorCanBaud(RecordWith({})));
    EXPECT_FALSE(HasNeitherSensorsNorCanBaud(RecordWith({{0x4043, 1}})));

    // Function area entries are 24 bytes apart, hence 0x4100, 0x4118 and 0x4130. The third is
    // filled in on purpose although the count at 0x403C is 2, to show that the count limits the
    // result.
    TKeloQ60ConfigRecord r = RecordWith({{0x403C, 2}, {0x4100, 0x21}, {0x4118, 0x22}, {0x4130, 0x23}});
    int count = 0;
    std::array<uint8_t, 16> addresses;
    GetFunctionAreaAddresses(r, count, addresses);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(addresses[0], 0x21);
    EXPECT_EQ(addresses[1], 0x22);
    EXPECT_EQ(addresses[2], 0); // beyond the count

    // Sensor 2 (entry index 1) has type 3, turned; type 3's name is entry 3 of the type section.
    TKeloQ60ConfigRecord s = RecordWith({{0x4300 + 14, 3}, {0x4300 + 14 + 6, 1}, {0x4300 + 28, 7}});
    const char name[] = "RNGE7.08";
    // The terminator is left out, so the name has to end at the zero byte that the record already
    // holds. Type numbers start at 1 and names are 32 bytes apart: (3 - 1) * 32 = 64.
    for (size_t i = 0; i < sizeof name - 1; ++i)
        s.Bytes[ConfigRecordOffsetOf(0x5000 + 64 + uint32_t(i))] = uint8_t(name[i]);
    EXPECT_EQ(SensorTypeNameOfEntry(s, 1), "RNGE7.08");
    EXPECT_EQ(SensorTypeNameOfEntry(s, 2), ""); // type 7 has no name
    // Entry indexes run from 0 to 15, so 16 is the first one past the table and gives an empty
    // name.
    EXPECT_EQ(SensorTypeNameOfEntry(s, 16), "");
    EXPECT_TRUE(IsSensorTurned(s, 1));
    EXPECT_FALSE(IsSensorTurned(s, 0));
}

TEST(Q60Naming, EntryRangesAndValidEntries)
{
    uint32_t s, e, n;
    ASSERT_TRUE(FunctionAreaEntryRange(15, s, e, n));
    // The last entry starts at 0x4100 + 360 = 0x4268 and ends, inclusive, at 0x427F.
    EXPECT_EQ(s, 0x4100u + 24 * 15);
    EXPECT_EQ(e, s + 23);
    EXPECT_EQ(n, 24u);
    EXPECT_FALSE(FunctionAreaEntryRange(16, s, e, n));
    // On failure the outputs are overwritten with a start above the end and a length of 0, so a
    // loop from start to end does nothing.
    EXPECT_EQ(s, 0xFFFFFu);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(SensorConfigEntryRange(1, s, e, n));
    EXPECT_EQ(s, 0x430Eu);
    EXPECT_EQ(n, 14u);
    ASSERT_TRUE(ExtFunctionAreaEntryRange(2, s, e, n));
    EXPECT_EQ(s, 0x4F20u);

    TKeloQ60FunctionAreaEntry fa;
    fa.Bytes[0] = 0x21;
    fa.Bytes[18] = 0x10;
    fa.Bytes[20] = 4;
    EXPECT_TRUE(IsValidFunctionAreaEntry(fa));
    // One byte is spoiled at a time, and this one is restored before the next is changed, so each
    // refusal has a single cause.
    fa.Bytes[20] = 17;
    EXPECT_FALSE(IsValidFunctionAreaEntry(fa));
    fa.Bytes[20] = 4;
    fa.Bytes[18] = 0;
    EXPECT_FALSE(IsValidFunctionAreaEntry(fa));

    TKeloQ60SensorConfigEntry sen;
    sen.Bytes[0] = 16;
    // 0x3FFFF is the largest value accepted in bytes 2 to 5, stored low byte first; 0x40000 is
    // refused further down.
    PutLE32(sen.Bytes + 2, 0x3FFFF);
    sen.Bytes[8] = 1;
    sen.Bytes[9] = 16;
    EXPECT_TRUE(IsValidSensorConfigEntry(sen));
    PutLE32(sen.Bytes + 2, 0x40000);
    EXPECT_FALSE(IsValidSensorConfigEntry(sen));
    PutLE32(sen.Bytes + 2, 1);
    sen.Bytes[9] = 0;
    EXPECT_FALSE(IsValidSensorConfigEntry(sen));
}

TEST(Q60Naming, EntryBits)
{
    TKeloQ60FunctionAreaEntry fa;
    fa.Bytes[4] = 0x1A; // bits 1, 3, 4
    fa.Bytes[22] = 0x08;
    EXPECT_FALSE(GetFAStepsFlag(fa));
    EXPECT_TRUE(GetFAExtPositionSignalFlag(fa));
    EXPECT_FALSE(GetFAExactPositionFlag(fa));
    EXPECT_TRUE(GetFAInfoBit3(fa));
    EXPECT_TRUE(GetFAInfoBit4(fa));
    EXPECT_FALSE(FAInfoBits1To3Clear(fa));
    EXPECT_TRUE(GetFAFunctionBit3(fa));
    EXPECT_FALSE(GetFAFunctionBit4(fa));
    // The setters touch only their own bit: 0x1A with bit 0 set is 0x1B, and clearing bit 4 leaves
    // 0x0B.
    SetFAStepsFlag(fa, true);
    SetFAInfoBit4(fa, false);
    EXPECT_EQ(fa.Bytes[4], 0x0B);
    // Bits 0 and 4 are set here, on both sides of the tested group, and must not influence it.
    fa.Bytes[4] = 0x11;
    EXPECT_TRUE(FAInfoBits1To3Clear(fa));

    // First door input: bit 12 inverted, bit 15 marks the chatter time in byte 9.
    SetFAInput1Inverted(fa, true);
    // The flags form a 16-bit word stored low byte first in bytes 6 and 7, so bit 12 is bit 4 of
    // byte 7.
    EXPECT_EQ(fa.Bytes[7], 0x10);
    EXPECT_TRUE(GetFAInput1Inverted(fa));
    fa.Bytes[9] = 25;
    EXPECT_EQ(GetFAInput1ChatterTime10Raw(fa), 0);
    // Sets bit 15 of that word. Until then the 25 in byte 9 is reported as 0; afterwards the raw
    // getter gives 25 and the scaled one 25 * 100 = 2500.
    fa.Bytes[7] |= 0x80;
    EXPECT_EQ(GetFAInput1ChatterTime10Raw(fa), 25);
    EXPECT_EQ(GetFAInput1ChatterTime10(fa), 2500);

    TKeloQ60SensorConfigEntry sen;
    // Every bit outside 2..4 except bit 1 is set, so leaks show. With bit 1 added the byte is
    // 0xE3, whose sync mode bits are still 0; adding 0x14 gives 0xF7, and the neighbours survive.
    sen.Bytes[6] = 0xE1;
    SetSensorEntryFlagBit1(sen, true);
    EXPECT_TRUE(GetSensorEntryFlagBit1(sen));
    EXPECT_EQ(GetSensorSyncModeBits(sen), 0x00);
    SetSensorSyncModeBits(sen, 0x14);
    EXPECT_EQ(sen.Bytes[6], 0xF7);
    EXPECT_EQ(GetSensorSyncModeBits(sen), 0x14);
}

TEST(Q60Naming, MergeMaskedRegisterValue)
{
    uint32_t merged = 0;
    // Low half of the mask: bits 0..3; old and new agree there.
    EXPECT_FALSE(MergeMaskedRegisterValue(true, 0xAAAA0005, 0x55550005, 0x000F000F, merged));
    // Without a change in the selected half the result is the complete old value, including masked
    // bits of the other half.
    EXPECT_EQ(merged, 0xAAAA0005u);
    // They differ: the new bits of the half, the old bits outside the mask.
    EXPECT_TRUE(MergeMaskedRegisterValue(true, 0xAAAA00F5, 0x5555000A, 0x000F000F, merged));
    // The old value outside the whole mask is 0xAAA000F0, and the new low bits add 0xA. Bits
    // 16..19 are masked but lie in the half not selected, so they come out as 0 and not as the old
    // A.
    EXPECT_EQ(merged, 0xAAA000FAu);
    // High half.
    EXPECT_TRUE(MergeMaskedRegisterValue(false, 0x00000000, 0xFFFFFFFF, 0x00F000F0, merged));
    EXPECT_EQ(merged, 0x00F00000u);
}

TEST(Q60Naming, SensorSlotsAndElementTables)
{
    // Slots 1..8 map to (slot - 1) * 32, which fills the top three bits of a byte: slot 8 gives
    // 224. Slot 9 has no such bits and gives 255.
    EXPECT_EQ(SensorSlotToAddressBits(1), 0);
    EXPECT_EQ(SensorSlotToAddressBits(8), 224);
    EXPECT_EQ(SensorSlotToAddressBits(9), 255);
    EXPECT_EQ(AddressBitsToSensorSlot(224), 8);
    EXPECT_EQ(AddressBitsToSensorSlot(0), 1);
    // 33 is no multiple of 32, so no slot matches and the answer is 0, which is not a slot number.
    EXPECT_EQ(AddressBitsToSensorSlot(33), 0);

    TElementTable t;
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint16_t((i % 3 == 0 ? 0x2000 : 0x4000) | i); // every third element on slot 2
    // Positions count from 1. Deleting the first entry moves the rest down by one and fills the
    // freed last place with 0xFFFF.
    DeleteElementEntry(t, 1);
    EXPECT_EQ(t[0], 0x4001);
    EXPECT_EQ(t[255], 0xFFFF);
    DeleteElementEntry(t, 0);   // ignored
    DeleteElementEntry(t, 257); // ignored
    EXPECT_EQ(t[0], 0x4001);
    RemoveSensorSlotElements(2, t);
    for (uint16_t e : t)
        EXPECT_NE(e >> 8, 0x20);
    // The order of the remaining entries is kept: 0x2003 drops out between 0x4002 and 0x4004.
    EXPECT_EQ(t[0], 0x4001);
    EXPECT_EQ(t[1], 0x4002);
    EXPECT_EQ(t[2], 0x4004);
    // A slot without address bits removes nothing (and must not chase the 0xFFFF fill).
    const TElementTable before = t;
    RemoveSensorSlotElements(9, t);
    EXPECT_EQ(t, before);
}

TEST(Q60Naming, SensorsGoToFunctionAreasInRuns)
{
    // Byte 5 of a record names the function area. The fourth record also belongs to area 1 but
    // lies beyond the count of 3, so it must be neither counted nor flagged.
    const uint8_t records[4][8] = {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}};
    int n = 0;
    TFlags16 flags;
    MarkSensorsOfFunctionArea(3, records, 1, n, flags);
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
    EXPECT_TRUE(flags[2]);
    EXPECT_FALSE(flags[3]); // beyond Count

    TFlags16 present{}, used{}, picked{};
    for (int i = 0; i < 5; ++i)
        present[size_t(i)] = true;
    std::array<int, 16> elements{};
    elements = {2, 3, 4, 1, 1};
    std::array<int, 16> areaElements{};
    areaElements = {5, 4, 2};
    int pos = 0, sum = 0;
    // Sensors are taken in order until their elements add up to what the area needs: 2 + 3 = 5 for
    // area 1. The position returned counts from 1 and names the sensor after the last one taken,
    // here 3.
    PickSensorsForFunctionArea(present, true, 0, used, picked, 1, elements, areaElements, pos, sum);
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(pos, 3);
    EXPECT_TRUE(picked[0] && picked[1] && !picked[2]);
    // The used flags carry over between calls and keep sensors 1 and 2 from being taken again,
    // while the picked flags are rebuilt for each area. The calls must therefore share one used
    // array and follow the order of the areas.
    PickSensorsForFunctionArea(present, true, 0, used, picked, 2, elements, areaElements, pos, sum);
    EXPECT_EQ(sum, 4);
    EXPECT_TRUE(picked[2] && !picked[0]);
    PickSensorsForFunctionArea(present, true, 0, used, picked, 3, elements, areaElements, pos, sum);
    EXPECT_EQ(sum, 2);
    EXPECT_EQ(pos, 6);
    // Nothing left: no sensor is taken and the position is past sensor 16.
    PickSensorsForFunctionArea(present, false, 3, used, picked, 1, elements, areaElements, pos, sum);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(pos, 17);
    ClearFlags16(used);
    EXPECT_FALSE(used[0]);
}

TEST(Q60Naming, Temperatures)
{
    // The expected values follow raw * 1.6 - 50: 100 gives 110, and 31 gives -0.4, which becomes
    // 0. Results are capped at 127.
    EXPECT_EQ(TemperatureFromLinearRaw(0), -50);
    EXPECT_EQ(TemperatureFromLinearRaw(31), 0);
    EXPECT_EQ(TemperatureFromLinearRaw(32), 1);
    EXPECT_EQ(TemperatureFromLinearRaw(100), 110);
    EXPECT_EQ(TemperatureFromLinearRaw(255), 127); // 358 limited

    // The rows sit on both sides of the points where behaviour changes: up to raw 37 the lower
    // limit -128 is returned, at 38 the curve begins with -53, and from 100 the upper limit 127 is
    // reached.
    struct {
        uint8_t raw;
        int celsius;
    } ntc[] = {{0, -128}, {1, -128}, {20, -128}, {37, -128}, {38, -53}, {39, -40},
               {50, 2},   {79, 68},  {80, 71},   {100, 127}, {141, 127}, {255, 127}};
    for (const auto &c : ntc)
        EXPECT_EQ(TemperatureFromNtcRaw(c.raw), c.celsius) << int(c.raw);
    // The reading rises with the raw value over the whole scale: a cold or
    // disconnected sensor never reads as the hottest one.
    for (int raw = 1; raw < 256; ++raw)
        EXPECT_GE(TemperatureFromNtcRaw(uint8_t(raw)), TemperatureFromNtcRaw(uint8_t(raw - 1))) << raw;
}

TEST(Q60Naming, EventPackers)
{
    int kind = 0;
    std::string text;
    PackReplyItemsKind1(3, "\x01\x02\x03\x04", kind, text);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(text, "\x01\x02\x03");
    // Three limits meet here, 40 items asked for, 20 bytes given and 16 as the most this kind
    // carries, and the smallest one wins.
    PackReplyItemsKind2(40, std::string(20, 'a'), kind, text);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(text, std::string(16, 'a'));
    PackReplyItemsKind1(5, "ab", kind, text); // never past the bytes given
    EXPECT_EQ(text, "ab");
    const uint8_t list[2] = {0x11, 0x22};
    // Each record becomes seven bytes: its byte from the list, two single bytes, then two words
    // with the low byte first, so 0x0304 is written as 04 03. Two records make the 14 bytes
    // expected below.
    const TReplyRecordKind3 recs[2] = {{1, 2, 0x0304, 0x0506}, {7, 8, 0xAABB, 0xCCDD}};
    PackReplyRecordsKind3(2, list, recs, kind, text);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(text, std::string("\x11\x01\x02\x04\x03\x06\x05\x22\x07\x08\xBB\xAA\xDD\xCC", 14));
}

TEST(Q60Naming, AnalyzerOption)
{
    // GetAnalyzerOption replaces a missing or unusable field with its default: COM1, address 1,
    // 38400 baud, protocol 1. A bare number becomes a COM name. 10000 baud is 4 % away from 9600
    // and so falls back to 38400, and a longer switch that merely begins with A is not taken for
    // -A.
    struct {
        std::vector<std::string> args;
        bool given;
        const char *port;
        int address, baud, protocol;
    } cases[] = {
        {{"p", "-A", "COM3,5,9600,J"}, true, "COM3", 5, 9600, 4},
        {{"p", "-A", "2,,,-"}, true, "COM2", 1, 38400, 1},
        {{"p", "/a", "com4,240,115200,i"}, true, "com4", 1, 115200, 3}, // address 240 ignored
        {{"p", "-A", "COM1,3,9601,S"}, true, "COM1", 3, 9600, 3},      // within 1 % of 9600
        {{"p", "-A", "COM1,3,10000"}, true, "COM1", 3, 38400, 1},      // no UART rate near it
        {{"p", "-APPDATAINEXEDIR", "-L", "GERMAN"}, false, "COM1", 1, 38400, 1},
        {{"p", "-APPDATAINEXEDIR", "-A", "7,2"}, true, "COM7", 2, 38400, 1},
        {{"p", "-A"}, true, "COM1", 1, 38400, 1},
    };
    for (const auto &c : cases) {
        // The command line is process-wide state and each case replaces it completely, so it has
        // to be set before the option is read.
        SetCommandLine(c.args);
        std::string port;
        int address = -1, baud = -1, protocol = -1;
        EXPECT_EQ(GetAnalyzerOption(port, address, baud, protocol), c.given) << c.args.back();
        EXPECT_EQ(port, c.port) << c.args.back();
        EXPECT_EQ(address, c.address) << c.args.back();
        EXPECT_EQ(baud, c.baud) << c.args.back();
        EXPECT_EQ(protocol, c.protocol) << c.args.back();
    }
    SetCommandLine({"p", "-A", "COM3,,9600"});
    std::string port;
    int address, baud, protocol;
    EXPECT_TRUE(ParseAnalyzerOption(port, address, baud, protocol));
    EXPECT_EQ(address, 0); // missing stays 0 without the defaults
    EXPECT_EQ(protocol, 0);

    SetCommandLine({"p", "-IBIS8N1"});
    // The switch is found with a dash or a slash and in any case. A trailing plus leaves it on,
    // and a trailing minus turns it off.
    EXPECT_TRUE(HasIbis8N1Switch());
    SetCommandLine({"p", "/ibis8n1+"});
    EXPECT_TRUE(HasIbis8N1Switch());
    SetCommandLine({"p", "-IBIS8N1-"});
    EXPECT_FALSE(HasIbis8N1Switch());
    SetCommandLine({"p"});
    EXPECT_FALSE(HasIbis8N1Switch());
    // Restores the shared command line so that tests running later do not see these arguments.
    ResetCommandLine();
}

// The link field: the letters each program takes, and every other spelling, which one program
// read by its first letter and another as VKX, refused with the one text all programs give.
TEST(Q60Naming, AnalyzerOptionLink)
{
    // A valid link is one letter or a dash, in either case and with spaces around it allowed, or
    // nothing at all. Longer text is refused even when it starts with a valid letter.
    const struct {
        const char *value;
        bool valid;
        int protocol;
    } cases[] = {
        {"COM1,1,38400,-", true, 0},   {"COM1,1,38400,", true, 0},     {"COM1,1,38400", true, 0},
        {"COM1,1,1200,s", true, 3},    {"COM1,1,1200,I", true, 3},     {"COM1,1,9600,j", true, 4},
        {"COM1,1,38400, - ", true, 0}, {"COM1,1,1200,IBIS", false, 0}, {"COM1,1,9600,J1708", false, 0},
        {"COM1,2,38400,X", false, 0},  {"COM1,1,38400,--", false, 0},  {"COM1,1,1200,SI", false, 0},
        {"COM1,1,38400,VKX", false, 0},
    };
    for (const auto &c : cases) {
        TAnalyzerOptionFields f;
        ReadAnalyzerOptionValue(c.value, f);
        // Protocol alone cannot show a refusal, because 0 also stands for the dash and for an
        // empty field. LinkValid has to be checked, and the error text is empty exactly when it is
        // true.
        EXPECT_EQ(f.LinkValid, c.valid) << c.value;
        EXPECT_EQ(f.Protocol, c.protocol) << c.value;
        EXPECT_EQ(AnalyzerOptionLinkError(f).empty(), c.valid) << c.value;
    }
    TAnalyzerOptionFields f;
    ReadAnalyzerOptionValue("COM1,1,9600,J1708", f);
    EXPECT_EQ(AnalyzerOptionLinkError(f), "Link J1708 (given with -A COM1,1,9600,J1708) is no link: give -, S, I or J.");
    // The command line is read the same way as the text.
    SetCommandLine({"p", "-A", "COM1,1,1200,IBIS"});
    EXPECT_TRUE(ReadAnalyzerOption(f));
    EXPECT_FALSE(f.LinkValid);
    // "*" is the assistant's any-address; it is no address 1..239.
    ReadAnalyzerOptionValue("3,*,1200,I", f);
    // The address stays 0 for "*", so this flag is what identifies the any-address request.
    EXPECT_TRUE(f.AnyAddress);
    EXPECT_EQ(f.Address, 0);
    EXPECT_EQ(f.Port, "COM3");
    ResetCommandLine();
}

// The port field of an unattended run: an empty one is COM1 only by hand. (An "-A" given twice,
// or written "-A=...", is refused by the program's reading of its line: SwitchGrammarTest.)
TEST(Q60Naming, AnalyzerOptionPort)
{
    // The message quotes the value exactly as given, which is why the value with a leading space
    // shows two spaces after -A. A field of spaces counts as empty, and a missing value has its
    // own wording.
    const struct {
        std::vector<std::string> args;
        bool given;
        std::string portError;
    } cases[] = {
        {{"p", "-A", "COM3,1,38400,-"}, true, ""},
        {{"p", "-A", "3"}, true, ""},
        {{"p", "-A", ",1,38400,-"}, true,
         "-A ,1,38400,- names no port (the field before the first comma): a run that nobody watches takes no default "
         "port."},
        {{"p", "-A", " ,1"}, true,
         "-A  ,1 names no port (the field before the first comma): a run that nobody watches takes no default port."},
        {{"p", "-A"}, true,
         "-A is given without a value (the field before the first comma): a run that nobody watches takes no default "
         "port."},
        {{"p", "-A", "COM1,1", "-X", "-a", "COM1,1"}, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        SetCommandLine(c.args);
        TAnalyzerOptionFields f;
        EXPECT_EQ(ReadAnalyzerOption(f), c.given);
        if (c.given) {
            EXPECT_EQ(AnalyzerOptionPortError(f), c.portError);
        }
    }
    ResetCommandLine();
}

TEST(Q60Naming, TakeCommaItem)
{
    // The text is consumed from the front, so repeated calls walk through the list and the
    // caller's string ends up empty.
    std::string text = "a,b,,c";
    std::string item;
    int pos = -1;
    TakeCommaItem(pos, text, item);
    EXPECT_EQ(item, "a");
    EXPECT_EQ(text, "b,,c");
    // The position is that of the comma, counted from 1, in the text before the cut: "a,b,,c" has
    // it at 2.
    EXPECT_EQ(pos, 2);
    TakeCommaItem(pos, text, item);
    TakeCommaItem(pos, text, item);
    // The second call took "b" and left ",c", so this one finds an empty item, which is a real
    // field and not the end of the list.
    EXPECT_EQ(item, "");
    EXPECT_EQ(text, "c");
    TakeCommaItem(pos, text, item);
    EXPECT_EQ(item, "c");
    EXPECT_EQ(text, "");
    // Position 0 means that no comma was left and the whole remainder was returned. It, and not an
    // empty item, marks the last field.
    EXPECT_EQ(pos, 0);
}
