/*
 * Tests the in-memory flash image of the device from loading to saving. Most tests build a
 * synthetic firmware image, write it as a hex file into a temporary folder, load it into a
 * TKeloQ60Mem and then read or change fields through its methods. Loading sorts the data into
 * sectors and determines platform version and validity, and the getters and setters work on that
 * result. Changes to the configuration block must leave its stored checksum matching the data. The
 * last tests cover report texts and the configuration image written to disk.
 */
#include "UnitKeloQ60Cl.h"

#include "Q60FirmwareImage.h"
#include "SysUtils.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Naming.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace q60test;

namespace {

// The test framework creates a new fixture object for each test, so every test starts with an
// empty mem_, its own standard firmware and its own folder.
class Q60Image : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
        // final folder name is known only after the call.
        std::string tmpl = ::testing::TempDir() + "q60memXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fw_.Standard();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    // Loads Text as a firmware file into mem_; the load must succeed.
    void Load(const std::string &Text)
    {
        int lines, io, err;
        // A failed ASSERT leaves only this helper. The calling test goes on with whatever mem_
        // then holds, so later failures in the same test may be consequences of this one.
        ASSERT_TRUE(mem_->LoadFirmwareFile(WriteFile(Path("fw.hex"), Text), lines, io, err)) << err;
        EXPECT_EQ(err, 0);
    }
    // Calculates the checksum independently of the class, over 0x4000 to 0x5FFB. The four bytes at
    // 0x5FFC hold the result and must stay out of the range. Flash addresses index Image directly.
    uint32_t BlockCrc() const { return ZCrc(mem_->Image.data() + 0x4000, 0x5FFC - 0x4000); }
    std::unique_ptr<TKeloQ60Mem> mem_ = std::make_unique<TKeloQ60Mem>();
    FirmwareImage fw_;
    std::string dir_;
};

TEST_F(Q60Image, CompleteFirmwareFileIsAValidImage)
{
    Load(fw_.FullHex());
    EXPECT_TRUE(mem_->ImageValid);
    EXPECT_EQ(mem_->PlatformVersion, MemVersionWord(5, 91));
    EXPECT_EQ(mem_->FileName, Path("fw.hex"));
    // Sizes of sectors 0 to 6 in bytes. The loop runs over all sectors, so the index has to be
    // guarded by s <= 6.
    const uint32_t bytes[7] = {0x4000, 0x2000, 0x2000, 0x6000, 0x10000, 0x10000, 0x10000};
    for (int s = 0; s < Q60SectorCount; ++s) {
        EXPECT_EQ(mem_->IsSectorLoaded(s), s <= 6) << s;
        EXPECT_EQ(mem_->SectorByteCount[s], s <= 6 ? bytes[s] : 0u) << s;
    }
    for (int s = 0; s <= 6; ++s) {
        EXPECT_TRUE(mem_->HasValidSectorSignature(s)) << s;
        EXPECT_TRUE(mem_->IsSectorCrcLoaded(s));
        EXPECT_EQ(mem_->CalcSectorCrc(s), mem_->ReadSectorCrc(s)) << s;
    }
    EXPECT_FALSE(mem_->IsSectorCrcLoaded(7));
    EXPECT_FALSE(mem_->IsSectorLoaded(11));
    // A negative sector number is answered with false instead of being used as an index.
    EXPECT_FALSE(mem_->IsSectorLoaded(-1));
    EXPECT_EQ(mem_->CalcInherentNameCrc(), mem_->ReadInherentNameCrc());

    std::string text;
    mem_->GetPlatformDescription(text);
    EXPECT_EQ(text, "Pelta platform 5.91");
    mem_->GetModuleName(text);
    EXPECT_EQ(text, "Module 7");
    mem_->GetInherentFirmwareName(text);
    EXPECT_EQ(text, "S1_AQ60CL_P5_I2_CX");
    EXPECT_FALSE(mem_->IsInherentFirmwareNameErased());
    EXPECT_EQ(mem_->ConfigRomVersion(), MemVersionWord(1, 7));
    EXPECT_EQ(mem_->GetAsc0BaudRate(), 9600u);
    // The protocol and its code are different numbers for the same setting, here 2 and 3, so the
    // two getters are not interchangeable.
    EXPECT_EQ(mem_->GetAsc0Protocol(), 2);
    EXPECT_EQ(mem_->GetAsc0ProtocolCode(), 3);
    EXPECT_EQ(mem_->GetDeviceAddress(), 1);
    EXPECT_EQ(mem_->GetCanBaudRate(), 125);
    EXPECT_EQ(mem_->CountValidFunctionAreas(), 1);

    TKeloQ60KernelInfo info;
    ASSERT_TRUE(mem_->ReadKernelInfo(info));
    EXPECT_EQ(info.ProductName, "KELO-Q60CL");
    EXPECT_EQ(info.SerialNumber, 1234);
    EXPECT_EQ(mem_->GetModelCode(), 2);
    EXPECT_TRUE(mem_->IsClassCOrCLModel());
}

TEST_F(Q60Image, ValidityNeedsEverySectorOfItsPlatform)
{
    struct Case {
        uint8_t major, minor;
        bool withSector6;
        bool valid;
    } cases[] = {
        {4, 7, false, true},   // before 4.8 sector 6 is not required
        {4, 8, false, false},
        {4, 8, true, true},
        {7, 0, true, false},   // unknown platform
        {1, 9, true, false},
    };
    for (const auto &c : cases) {
        FirmwareImage fw;
        fw.Standard(c.major, c.minor);
        TKeloQ60Mem mem;
        int lines, io, err;
        // The ranges have inclusive ends and cover sectors 0 to 5. Sector 6, which starts at
        // 0x30000, is left out.
        const std::string text = c.withSector6 ? fw.FullHex() : fw.Hex({{0x0, 0xDFFF}, {0x10000, 0x2FFFF}});
        // The load succeeds for every row, even where the image is not valid. A true result only
        // says that the file could be read; completeness is reported by ImageValid.
        ASSERT_TRUE(mem.LoadFirmwareFile(WriteFile(Path("v.hex"), text), lines, io, err));
        EXPECT_EQ(mem.ImageValid, c.valid) << int(c.major) << "." << int(c.minor) << " " << c.withSector6;
    }
    // A damaged platform trailer: nothing tells the platform version.
    fw_.At(SectorTrailerStart(0))[0] = 0;
    Load(fw_.FullHex());
    EXPECT_FALSE(mem_->ImageValid);
    EXPECT_EQ(mem_->PlatformVersion, 0);
}

TEST_F(Q60Image, DamagedFirmwareFilesAreRefusedWithTheReadersCode)
{
    std::string text = fw_.FullHex();
    const size_t line2 = text.find('\n') + 1;
    // The digit is exchanged for another valid one, so the line keeps its form and length and only
    // its checksum disagrees.
    text[line2 + 12] = text[line2 + 12] == '0' ? '1' : '0';   // a data byte, so the checksum fails
    int lines = -1, io = -1, err = 0;
    EXPECT_FALSE(mem_->LoadFirmwareFile(WriteFile(Path("bad.hex"), text), lines, io, err));
    EXPECT_NE(err, 0);
    EXPECT_FALSE(mem_->ImageValid);

    EXPECT_FALSE(mem_->LoadFirmwareFile(Path("missing.hex"), lines, io, err));
    EXPECT_NE(err, 0);
    EXPECT_FALSE(mem_->ImageValid);

    // Records outside the firmware windows (the gap below 0x10000) are refused.
    EXPECT_FALSE(mem_->LoadFirmwareFile(WriteFile(Path("gap.hex"), fw_.Hex({{0xE000, 0xE01F}})), lines, io, err));
    EXPECT_NE(err, 0);
}

TEST_F(Q60Image, SegmentsAreSplitAtSectorEnds)
{
    // The second argument of AddBuffer is a length: 0x3000 with 0x2000 bytes reaches 0x4FFF and
    // crosses the sector end at 0x3FFF. The block at 0x1FFF0 lies in sectors 4 and 5 but carries
    // another tag, so it must not count as firmware loaded there.
    int err = 0;
    std::vector<uint8_t> data(0x10000, 0x55);
    ASSERT_TRUE(mem_->AddBuffer(0x3000, 0x2000, err, data.data(), SegTagFirmware));     // sectors 0 and 1
    ASSERT_TRUE(mem_->AddBuffer(0x7FF0, 0x20, err, data.data(), SegTagFirmware));       // sectors 2 and 3
    ASSERT_TRUE(mem_->AddBuffer(0x1FFF0, 0x20, err, data.data(), SegTagUpdateModule));  // another tag
    ASSERT_TRUE(mem_->AddBuffer(0xE000, 0x10, err, data.data(), SegTagFirmware));       // in no sector
    EXPECT_TRUE(mem_->SplitSegmentsBySector());

    TNorvMemSegmentTable t;
    mem_->GetSectorSegments(0, t);
    ASSERT_EQ(t.Count, 1);
    // Items is counted from 1, and the end address of a segment is inclusive.
    EXPECT_EQ(t.Items[1], (TNorvMemSegment{0x3000, 0x3FFF, 2}));
    mem_->GetSectorSegments(1, t);
    ASSERT_EQ(t.Count, 1);
    EXPECT_EQ(t.Items[1], (TNorvMemSegment{0x4000, 0x4FFF, 2}));
    EXPECT_EQ(mem_->SectorByteCount[2], 0x10u);
    EXPECT_EQ(mem_->SectorByteCount[3], 0x10u);
    EXPECT_FALSE(mem_->IsSectorLoaded(4));
    EXPECT_FALSE(mem_->IsSectorLoaded(5));
    // The table still holds one segment from sector 1, so a count of 0 proves that the call clears
    // it.
    mem_->GetSectorSegments(12, t);
    EXPECT_EQ(t.Count, 0);

    // Replaces the loaded state found by the split: sectors 0, 2 and 3 have data and still read as
    // not loaded afterwards.
    mem_->MarkOnlyConfigSectorLoaded();
    for (int s = 0; s < Q60SectorCount; ++s)
        EXPECT_EQ(mem_->IsSectorLoaded(s), s == 1);

    TKeloQ60Mem empty;
    EXPECT_FALSE(empty.SplitSegmentsBySector());
}

TEST_F(Q60Image, KernelDataAndSignatureTextOfSector0GetPiecesOfTheirOwn)
{
    Load(fw_.FullHex());
    ASSERT_TRUE(mem_->IsolateKernelSegments());
    TNorvMemSegmentTable t;
    mem_->GetSectorSegments(0, t);
    ASSERT_EQ(t.Count, 4);
    // The order matters as well as the cuts. Kernel data and signature come first, then the rest
    // of the sector: everything below 0x3F00 and the four checksum bytes at 0x3FFC.
    EXPECT_EQ(t.Items[1], (TNorvMemSegment{0x3F00, 0x3FCD, 2}));
    EXPECT_EQ(t.Items[2], (TNorvMemSegment{0x3FCE, 0x3FFB, 2}));
    EXPECT_EQ(t.Items[3], (TNorvMemSegment{0x0000, 0x3EFF, 2}));
    EXPECT_EQ(t.Items[4], (TNorvMemSegment{0x3FFC, 0x3FFF, 2}));

    // Pieces that end inside the kernel data: the cut stops at their end.
    TKeloQ60Mem mem;
    int err = 0;
    std::vector<uint8_t> data(0x100, 1);
    ASSERT_TRUE(mem.AddBuffer(0x3E80, 0x100, err, data.data(), 2));   // 0x3E80..0x3F7F
    ASSERT_TRUE(mem.AddBuffer(0x3FD0, 0x10, err, data.data(), 2));    // 0x3FD0..0x3FDF, no 0x3FCE
    // Data added with AddBuffer has to be assigned to sectors before the kernel pieces can be cut
    // out. LoadFirmwareFile has already done this in the case above.
    mem.SplitSegmentsBySector();
    ASSERT_TRUE(mem.IsolateKernelSegments());
    mem.GetSectorSegments(0, t);
    ASSERT_EQ(t.Count, 3);
    // The piece 0x3E80 to 0x3F7F is cut at 0x3F00, and the part inside the kernel data moves to
    // the front. The piece at 0x3FD0 does not contain the signature start 0x3FCE, so it stays
    // whole and comes last.
    EXPECT_EQ(t.Items[1], (TNorvMemSegment{0x3F00, 0x3F7F, 2}));
    EXPECT_EQ(t.Items[2], (TNorvMemSegment{0x3E80, 0x3EFF, 2}));
    EXPECT_EQ(t.Items[3], (TNorvMemSegment{0x3FD0, 0x3FDF, 2}));

    TKeloQ60Mem empty;
    EXPECT_FALSE(empty.IsolateKernelSegments());
}

TEST_F(Q60Image, SettersKeepTheConfigBlockChecksumRight)
{
    Load(fw_.FullHex());
    ASSERT_EQ(mem_->ReadDWord(0x5FFC), mem_->ReadSectorCrc(1));
    EXPECT_TRUE(mem_->SetDeviceAddress(0x17));
    EXPECT_EQ(mem_->GetDeviceAddress(), 0x17);
    // The setter has to renew the checksum at 0x5FFC itself, because the test calls nothing else
    // between the write and this check.
    EXPECT_EQ(mem_->ReadDWord(0x5FFC), BlockCrc());
    EXPECT_EQ(mem_->CalcConfigBlockCrc(), BlockCrc());
    // The block checksum is the sector checksum of sector 1.
    EXPECT_EQ(mem_->CalcSectorCrc(1), mem_->ReadSectorCrc(1));

    TKeloQ60FunctionAreaEntry fa;
    ASSERT_TRUE(mem_->GetValidFunctionAreaEntry(0, fa));
    fa.Bytes[FAAddressOffset] = 0x33;
    // Entry indexes run from 0 to 15. Storing the copy in the free entry 1 raises the number of
    // valid areas to two, while index 16 is refused and changes nothing.
    EXPECT_TRUE(mem_->SetFunctionAreaEntry(1, fa));
    EXPECT_FALSE(mem_->SetFunctionAreaEntry(16, fa));
    EXPECT_EQ(mem_->CountValidFunctionAreas(), 2);
    EXPECT_TRUE(mem_->SetAsc0BaudRate(38400));
    EXPECT_TRUE(mem_->SetAsc0TwoWire(1));
    EXPECT_TRUE(mem_->SetAsc0SendDelay(300));
    EXPECT_TRUE(mem_->SetCanBaudRate(250));
    EXPECT_TRUE(mem_->SetLoggerInterval(60));
    TKeloQ60HeightClasses h;
    h.fill(9);
    EXPECT_TRUE(mem_->SetHeightClasses(h));
    EXPECT_EQ(mem_->GetAsc0BaudRate(), 38400u);
    EXPECT_EQ(mem_->GetAsc0TwoWire(), 1);
    EXPECT_EQ(mem_->GetAsc0SendDelay(), 300);
    EXPECT_EQ(mem_->GetLoggerInterval(), 60);
    TKeloQ60HeightClasses back;
    EXPECT_TRUE(mem_->GetHeightClasses(back));
    EXPECT_EQ(back, h);
    EXPECT_EQ(mem_->ReadDWord(0x5FFC), BlockCrc());
    EXPECT_TRUE(mem_->HasValidSectorSignature(1));

    // Nothing loaded: nothing written, the fill bytes stay.
    TKeloQ60Mem empty;
    EXPECT_FALSE(empty.SetDeviceAddress(5));
    EXPECT_FALSE(empty.SetFunctionAreaEntry(0, fa));
    // Without data the getters return what the 0xFF fill bytes give. ConfigRomVersion is
    // different: it returns 0, the value for no version, and not 0xFFFF.
    EXPECT_EQ(empty.GetByte(CfgDeviceAddress), 0xFF);
    EXPECT_EQ(empty.ReadDWord(0x5FFC), 0xFFFFFFFFu);
    EXPECT_EQ(empty.GetAsc0Protocol(), 0xFF);
    EXPECT_EQ(empty.GetAsc0TwoWire(), 0xFF);
    EXPECT_EQ(empty.ConfigRomVersion(), 0);

    // A field only partly loaded is not written either.
    int err = 0;
    uint8_t one = 0;
    // The address field is longer than the single byte loaded here. A setter needs its whole field
    // loaded, otherwise half a value would be written.
    ASSERT_TRUE(empty.AddBuffer(CfgDeviceAddress, 1, err, &one, 2));
    EXPECT_FALSE(empty.SetDeviceAddress(5));
    EXPECT_EQ(empty.GetByte(CfgDeviceAddress + 1), 0xFF);
}

TEST_F(Q60Image, ParameterSignatureFromConfigurationRom17)
{
    Load(fw_.FullHex());
    EXPECT_TRUE(mem_->SetParameterSignatureIfSupported("Bo1.2.3-a-very-long-name"));
    std::string raw(16, '\0');
    mem_->ReadBytes(CfgParameterSignature, 16, raw.data());
    // The field has 16 bytes, and the last one is kept for the terminating zero, so 15 characters
    // of the name remain.
    EXPECT_EQ(raw, std::string("Bo1.2.3-a-very-") + '\0');
    EXPECT_EQ(mem_->ReadDWord(0x5FFC), BlockCrc());

    FirmwareImage old;
    // Configuration ROM 1.6 has neither this signature nor a module name. The setter refuses and
    // the name reads as empty, even though the same object held a 1.7 image before.
    old.Standard(5, 91, 1, 6);
    Load(old.FullHex());
    EXPECT_FALSE(mem_->SetParameterSignatureIfSupported("Bo1"));
    std::string text;
    mem_->GetModuleName(text);
    EXPECT_EQ(text, "");
}

TEST_F(Q60Image, ConfigSignatureStampedWithTodaysDate)
{
    Load(fw_.FullHex());
    ASSERT_TRUE(mem_->StampConfigSignatureNow());
    TKeloQ60SectorSignature sig;
    ASSERT_TRUE(mem_->ReadConfigBlockSignature(sig));
    static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TDateTime now = Now();
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    // The month comes from a fixed English table because the signature decoder accepts English
    // month names only. FormatDateTime supplies just the numbers, so the expected text does not
    // depend on the language of the system.
    EXPECT_EQ(sig.Date, std::string(Months[mo - 1]) + FormatDateTime(" dd yyyy", now));
    // Only the length of hh:mm:ss is checked, since the clock may have moved on since the stamp.
    EXPECT_EQ(sig.Time.size(), 8u);
    EXPECT_EQ(mem_->ReadDWord(0x5FFC), BlockCrc());

    // Days below 10 keep their leading zero and the signature stays valid.
    ASSERT_TRUE(mem_->SetConfigSignatureDateTime("Dec 07 2026", "09:05:00"));
    ASSERT_TRUE(mem_->ReadConfigBlockSignature(sig));
    EXPECT_EQ(sig.Date, "Dec 07 2026");
    EXPECT_EQ(sig.Time, "09:05:00");

    TKeloQ60Mem empty;
    EXPECT_FALSE(empty.StampConfigSignatureNow());
    EXPECT_FALSE(empty.SetConfigSignatureDateTime("Jan 01 2000", "00:00:00"));
}

TEST_F(Q60Image, AdaptedNameOnlyIntoAnErasedBlock)
{
    Load(fw_.FullHex());
    ASSERT_TRUE(mem_->IsAdaptedNameBlockErased());
    const std::string longName(70, 'N');
    ASSERT_TRUE(mem_->SetAdaptedFirmwareName(longName));
    std::string field(60, '\0');
    mem_->ReadBytes(AdaptedNameAddress, 60, field.data());
    // Of the 70 characters 59 are stored, followed by a zero, which fills the 60-byte field. The
    // checksum covers all 60 bytes including that zero.
    EXPECT_EQ(field, std::string(59, 'N') + '\0');
    EXPECT_EQ(mem_->ReadAdaptedNameCrc(), ZCrc(mem_->Image.data() + AdaptedNameAddress, 60));
    EXPECT_EQ(mem_->CalcAdaptedNameCrc(), mem_->ReadAdaptedNameCrc());
    // The block is no longer erased after the first write, so a second name is refused and the
    // first one stays.
    EXPECT_FALSE(mem_->SetAdaptedFirmwareName("Other"));
    mem_->ReadBytes(AdaptedNameAddress, 60, field.data());
    EXPECT_EQ(field[0], 'N');

    // The erased inherent name reads as no name.
    std::memset(fw_.At(InherentNameAddress), 0xFF, 64);
    fw_.FixCrcs();
    Load(fw_.FullHex());
    EXPECT_TRUE(mem_->IsInherentFirmwareNameErased());
    // The start value shows that the getter really empties the string instead of leaving it alone.
    std::string name = "x";
    mem_->GetInherentFirmwareName(name);
    EXPECT_EQ(name, "");
}

TEST_F(Q60Image, KernelInfoWrittenBackInItsStoredLayout)
{
    Load(fw_.FullHex());
    TKeloQ60KernelInfo info;
    ASSERT_TRUE(mem_->ReadKernelInfo(info));
    // This name has 25 characters. It fits the 32-byte field of layout 1.2 but not that of 1.0, so
    // the test would fail if the version set two lines below were used.
    info.ProductName = "KELO-Q60S-EXTRA-LONG-NAME";
    info.SerialNumber = 4321;
    info.Version = 0x0100;   // ignored: the stored layout counts
    ASSERT_TRUE(mem_->WriteKernelInfo(info));
    TKeloQ60KernelInfo back;
    ASSERT_TRUE(mem_->ReadKernelInfo(back));
    EXPECT_EQ(back.ProductName, "KELO-Q60S-EXTRA-LONG-NAME");
    EXPECT_EQ(back.SerialNumber, 4321);
    EXPECT_EQ(back.Version, 0x0102);

    std::string raw;
    ASSERT_TRUE(mem_->ReadKernelField(2, 1, raw));
    // 4321 is 0x10E1, stored with the low byte first. The explicit length 2 is needed for values
    // that contain a zero byte, like the one written below, where the string would otherwise end
    // early.
    EXPECT_EQ(raw, std::string("\xE1\x10", 2));
    EXPECT_FALSE(mem_->ReadKernelField(16, 1, raw));   // no baud rate in layout 1.2
    EXPECT_FALSE(mem_->WriteKernelField(2, 1, "1"));   // wrong length
    EXPECT_TRUE(mem_->WriteKernelField(2, 1, std::string("\x01\x00", 2)));

    // Layout 1.0 holds at most 15 characters of product name.
    fw_.At(KernelDataAddress)[1] = 0;
    Load(fw_.FullHex());
    // Sixteen characters are one too many here. WriteKernelInfo refuses the name, while
    // EncodeKernelData alone would cut it to the field.
    info.ProductName = "KELO-Q60CL-LONGX";
    EXPECT_FALSE(mem_->WriteKernelInfo(info));
    info.ProductName = "KELO-Q60CL";
    EXPECT_TRUE(mem_->WriteKernelInfo(info));
    ASSERT_TRUE(mem_->ReadKernelInfo(back));
    EXPECT_EQ(back.ProductName, "KELO-Q60CL");

    // Unsupported version and nothing loaded.
    fw_.At(KernelDataAddress)[1] = 5;
    Load(fw_.FullHex());
    EXPECT_FALSE(mem_->ReadKernelInfo(back));
    EXPECT_FALSE(mem_->WriteKernelInfo(info));
    TKeloQ60Mem empty;
    EXPECT_FALSE(empty.ReadKernelInfo(back));
    EXPECT_EQ(empty.GetModelCode(), 0);
}

TEST_F(Q60Image, ModelCodes)
{
    // The codes form groups of three in the order C, CL, S. A real-time clock adds 3, a telematics
    // module 6 and the SW variant 9 to the plain code: CL is 2, with a clock 5, with telematics 8
    // and as SW 11. An unknown product gives 0.
    struct Case {
        const char *product, *rtc;
        uint16_t nvram;
        const char *sysif, *inherent;
        int code;
    } cases[] = {
        {"KELO-Q60CL", "", 0, "ASC0-IBIS", "", 2},
        {"KELO-Q60CL", "RTC4553", 32, "ASC0-IBIS", "", 5},
        {"KELO-Q60CL", "RTC4553", 32, "ZORAVE-1", "", 8},
        {"KELO-Q60CL", "", 0, "HVL3", "", 11},
        {"KELO-Q60S", "", 0, "HVL3", "S1_AQ60S_CX", 3},        // C and S models: SW only from the name
        {"KELO-Q60S", "", 0, "ASC0-IBIS", "S1_AQ60S_CWX", 12},
        {"KELO-Q60C", "", 0, "ASC0-IBIS", "S1_AQ60CO_P5_CX", 4},      // RTC from the name's A part
        {"KELO-Q60C", "", 0, "ASC0-IBIS", "S1_AQ60CL_P5_CWX", 11},    // CL and SW from the name
        {"KELO-Q60C", "", 0, "ZORAVE-2", "S1_AQ60C_P5", 7},           // telematics module implies RTC
        {"KELO-Q60X", "", 0, "ASC0-IBIS", "", 0},
    };
    for (const auto &c : cases) {
        FirmwareImage fw;
        fw.Standard();
        TKeloQ60KernelInfo k;
        // Decoding and encoding again changes only the four fields under test and keeps the rest
        // of the standard kernel data.
        DecodeKernelData(fw.At(KernelDataAddress), KernelDataSize12, k);
        k.ProductName = c.product;
        k.RtcType = c.rtc;
        k.NvramSize = c.nvram;
        k.SystemInterfaceType = c.sysif;
        EncodeKernelData(k, fw.At(KernelDataAddress), KernelDataSize12);
        // The field is zeroed first, so nothing of the longer standard name remains behind a
        // shorter one.
        std::memset(fw.At(InherentNameAddress), 0, 60);
        std::memcpy(fw.At(InherentNameAddress), c.inherent, std::strlen(c.inherent));
        fw.FixCrcs();
        TKeloQ60Mem mem;
        int lines, io, err;
        ASSERT_TRUE(mem.LoadFirmwareFile(WriteFile(Path("m.hex"), fw.FullHex()), lines, io, err));
        EXPECT_EQ(mem.GetModelCode(), c.code) << c.product << " " << c.sysif << " " << c.inherent;
        // Telematics models count as clock variants too, hence 4 to 9 here and 7 to 9 for the
        // telematics check. Code 0 belongs to no variant.
        EXPECT_EQ(mem.IsRtcVariant(), c.code >= 4 && c.code <= 9);
        EXPECT_EQ(mem.IsSwVariant(), c.code >= 10);
        EXPECT_EQ(mem.IsZoraveVariant(), c.code >= 7 && c.code <= 9);
        EXPECT_EQ(mem.IsModelCOrSProduct(), std::string(c.product) == "KELO-Q60C" ||
                                                std::string(c.product) == "KELO-Q60S");
    }
}

TEST_F(Q60Image, AreaCountsFromTheCycleTable)
{
    Load(fw_.FullHex());
    std::array<int, 16> counts;
    mem_->CountAreaElements(counts);
    // The array is counted from 0 but areas are numbered from 1: counts[0] and
    // SumFunctionAreaCounts(1, ...) describe the same area.
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 0);
    uint8_t sensors;
    uint16_t elements;
    ASSERT_TRUE(mem_->SumFunctionAreaCounts(1, sensors, elements));
    EXPECT_EQ(sensors, 2);
    EXPECT_EQ(elements, 3);
    EXPECT_FALSE(mem_->SumFunctionAreaCounts(2, sensors, elements));   // only one valid area

    // Sensor 2 also assigned to area 2 in its third slot.
    TKeloQ60SensorConfigEntry e;
    ASSERT_TRUE(mem_->GetSensorConfigEntry(1, e));
    // Each assignment takes two bytes, so offset 4 is the third slot. The value is the area number
    // counted from 1. The sensor keeps its other assignments, so area 1 still has three elements
    // and area 2 gains one.
    e.Bytes[SenAssignmentsOffset + 4] = 2;
    ASSERT_TRUE(mem_->SetSensorConfigEntry(1, e));
    mem_->CountAreaElements(counts);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 1);
}

TEST(Q60ClTexts, ChecksumReportAndNames)
{
    FinalizeKeloQ60Cl();
    const bool valid[3] = {true, false, true};
    const uint16_t p = MemVersionWord(5, 91);
    EXPECT_EQ(BuildSectorChecksumReport(p, 0, valid), "");
    // One bad sector is enough for a report, and the report then lists every sector passed in,
    // including the good ones. With no sectors it is empty.
    EXPECT_EQ(BuildSectorChecksumReport(p, 3, valid),
              "Checksum error found for at least one Q60 Flash EPROM sector:\n\r"
              "\n\rsector 0 (KELO Pelta): " + ValidText +
              "\n\rsector 1 (firmware parameters): checksum error"
              "\n\rsector 2 (storage): " + ValidText);
    EXPECT_EQ(FlashSectorKindName(p, 5), "KELO Application");
    EXPECT_EQ(FlashSectorKindName(p, 8), "");
    EXPECT_EQ(FlashSectorKindName(MemVersionWord(7, 0), 0), "");
    EXPECT_EQ(FormatDeviceIdBytes(0x0A0B0C), "0A 0B 0C");
    // Only the lower three bytes are printed, so the top byte 0xFF disappears.
    EXPECT_EQ(FormatDeviceIdBytes(0xFF123456), "12 34 56");
}

TEST_F(Q60Image, ConfigImageFileHoldsTheSectionsAtTheirAddresses)
{
    TKeloQ60ConfigRecord rec;
    // The values run from 1 to 251 and are never zero, so a zero in the file can only come from a
    // gap or from the range cleared below. The period of 251 makes a section written to a wrong
    // place visible.
    for (int i = 0; i < Q60ConfigRecordSize; ++i)
        rec.Bytes[i] = uint8_t(1 + i % 251);
    std::memset(rec.Bytes + 3558, 0, 60);   // the module name of an older configuration
    const std::string file = Path("q60config.bin");
    ASSERT_TRUE(WriteQ60ConfigImage(file, rec));
    std::ifstream in(file, std::ios::binary);
    const std::string img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file ends with the section at the highest address: 0x30000 plus 64 bytes is 0x30040, or
    // 196672.
    ASSERT_EQ(img.size(), 196672u);
    EXPECT_EQ(uint8_t(img[0x4000]), rec.Bytes[148]);
    // The section with the lowest address starts here, although it stands late in the record.
    // Everything before it is filled with zeros.
    EXPECT_EQ(img.find_first_not_of('\0'), size_t(0x3EC4));
    for (const TConfigSection &s : ConfigSections)
        EXPECT_EQ(img.compare(s.Address, size_t(s.Length),
                              std::string(reinterpret_cast<const char *>(rec.Bytes + s.RecordOffset), size_t(s.Length))),
                  0)
            << std::hex << s.Address;
    EXPECT_EQ(img.substr(0x4084, 60), std::string(60, '\0'));
    // Between the sections: zeros.
    EXPECT_EQ(img.substr(0x6000, 0x1FFCE - 0x6000), std::string(0x1FFCE - 0x6000, '\0'));
    // The last four bytes of the file are the end of the 64-byte section at record offset 3212,
    // that is, record bytes 3272 to 3275.
    EXPECT_EQ(img.substr(0x30040 - 4), std::string(reinterpret_cast<const char *>(rec.Bytes + 3212 + 60), 4));

    // Overwriting keeps the size; no temporary file is left behind.
    rec.Bytes[148] = 0x42;
    ASSERT_TRUE(WriteQ60ConfigFile(file, rec));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 196672);
    // The folder belongs to this test alone, so one entry means that only the target file exists.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);

    // A missing folder is not created; the write fails.
    EXPECT_FALSE(WriteQ60ConfigFile(Path("no/such/folder/q60config.bin"), rec));
    // A buffer of 10 bytes is refused as an image, and no file may appear under that name.
    EXPECT_FALSE(SaveImageFile(Path("short.bin"), std::vector<uint8_t>(10)));
    EXPECT_FALSE(std::filesystem::exists(Path("short.bin")));
}

} // namespace
