/*
 * Turns a Q60 firmware image into the fields of an analyzer and writes changes back to its
 * configuration block. TKeloQ60Mem loads a hex file, sorts its segments into flash sectors, judges
 * whether the image is complete and accesses fields by flash address. The configuration travels as
 * a TKeloQ60ConfigRecord, in which flash sections lie at record offsets: StoreToAnalyzer fills
 * TKeloQ60::Config, EvaluateConfiguration derives the analyzer's tables from it, and
 * LoadFromAnalyzer goes the other way. CreateVirtualAnalyzer runs this path and builds the
 * function areas. TKeloFAQ60 and TKeloSenQ60 hold area and sensor state, decode cycle data and
 * pass values to recording.
 */
#include "UnitKeloQ60Cl.h"

#include "SafeFiles.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloDxr.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvLog.h"
#include "UnitNorvNumbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

// ============================================================== language texts

namespace {

// The position in this list is the index used by KeloQ60ClText and by the language file, so the
// order is fixed. Places 0 to 2 serve the checksum report, places 3 to 6 are the names of sector
// kinds 1 to 4.
const char *const EnglishTexts[] = {
    "Checksum error found for at least one Q60 Flash EPROM sector:",
    "sector",
    "checksum error",
    "KELO Pelta",
    "firmware parameters",
    "storage",
    "KELO Application",
};
constexpr int TextCount = int(std::size(EnglishTexts));

// The list is built at the first call, so it already holds the English texts when something asks
// for a text before InitializeKeloQ60Cl has run.
std::vector<std::string> &Texts()
{
    static std::vector<std::string> texts(EnglishTexts, EnglishTexts + TextCount);
    return texts;
}

bool ValidSector(int Sector) { return Sector >= 0 && Sector < Q60SectorCount; }

// A fixed text field of flash: up to the first zero byte, Windows-1252.
std::string FlashText(const uint8_t *p, size_t Size)
{
    // Without a zero byte std::find returns p + Size, so a field filled to its last byte is read
    // whole and nothing beyond it is touched.
    const uint8_t *z = std::find(p, p + Size, uint8_t(0));
    return TextCodec::Win1252ToUtf8(std::string_view(reinterpret_cast<const char *>(p), size_t(z - p)));
}

// Text cut to Cut bytes of Windows-1252 and padded with zero bytes to Size.
std::vector<uint8_t> PaddedField(const std::string &Utf8, size_t Cut, size_t Size)
{
    // The cut is made after the conversion to one byte per character; cutting the UTF-8 text
    // instead could split a character. Cut must not exceed Size, because the copy below relies on
    // that alone to stay inside the field. Callers that need a closing zero byte pass a Cut below
    // Size.
    std::string raw = TextCodec::Utf8ToWin1252(Utf8);
    if (raw.size() > Cut)
        raw.resize(Cut);
    std::vector<uint8_t> field(Size, 0);
    std::memcpy(field.data(), raw.data(), raw.size());
    return field;
}

} // namespace

// Resets the texts to English before reading the language file, so that a text the new file lacks
// falls back to English and not to the language loaded before.
void InitializeKeloQ60Cl()
{
    FinalizeKeloQ60Cl();
    TMsgs consts;
    TMsgs unused;
    consts.SetCapacity(TextCount);
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "UnitKeloQ60Cl", consts, unused);
    for (int i = 0; i < TextCount; ++i) {
        const std::string t = GetMsg(consts, i);
        // An empty result counts as a missing translation and leaves the English text in place.
        if (!t.empty())
            Texts()[size_t(i)] = t;
    }
}

void FinalizeKeloQ60Cl()
{
    Texts().assign(EnglishTexts, EnglishTexts + TextCount);
}

std::string KeloQ60ClText(int Index)
{
    return Index >= 0 && Index < TextCount ? Texts()[size_t(Index)] : std::string();
}

std::string FlashSectorKindName(uint16_t PlatformVersion, int Sector)
{
    const int kind = FlashSectorKind(PlatformVersion, Sector);
    // Kind 1 gives index 3 and kind 4 gives index 6 of the text list. Other kinds have no name and
    // yield an empty string.
    return kind >= 1 && kind <= 4 ? KeloQ60ClText(2 + kind) : std::string();
}

// Valid must hold at least the smaller of Count and Q60SectorCount flags, one for each sector from
// 0 on. Valid sectors are listed too, with ValidText, so the report is not limited to the faulty
// ones. A null Valid or a Count below 1 gives an empty text.
std::string BuildSectorChecksumReport(uint16_t PlatformVersion, int Count, const bool *Valid)
{
    if (Count <= 0 || Valid == nullptr)
        return "";
    const int n = std::min(Count, Q60SectorCount);
    std::string text = KeloQ60ClText(0) + "\n\r";
    for (int i = 0; i < n; ++i)
        text += "\n\r" + KeloQ60ClText(1) + " " + std::to_string(i) + " (" + FlashSectorKindName(PlatformVersion, i) +
                "): " + (Valid[i] ? ValidText : KeloQ60ClText(2));
    return text;
}

// Shows the low three bytes, highest first: 0x000A0B0C becomes "0A 0B 0C". The top byte of Id is
// dropped.
std::string FormatDeviceIdBytes(uint32_t Id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X", unsigned(Id >> 16 & 0xFF), unsigned(Id >> 8 & 0xFF),
                  unsigned(Id & 0xFF));
    return buf;
}

// ============================================================== configuration image file

void BuildQ60ConfigImage(const TKeloQ60ConfigRecord &Config, std::vector<uint8_t> &Image)
{
    // The image starts at flash address 0, so a section's address serves directly as its offset.
    // Bytes between the sections stay zero, and assign also discards whatever the caller's vector
    // held before.
    Image.assign(Q60ConfigImageSize, 0);
    for (const TConfigSection &s : ConfigSections)
        std::memcpy(Image.data() + s.Address, Config.Bytes + s.RecordOffset, size_t(s.Length));
}

bool SaveImageFile(const std::string &FileName, const std::vector<uint8_t> &Image)
{
    // Only an image of exactly the configuration size is written, so a vector that did not come
    // from BuildQ60ConfigImage is refused before the file on disk is touched.
    if (FileName.empty() || Image.size() != Q60ConfigImageSize)
        return false;
    std::string error;
    return ReplaceFileContents(FileName, std::string_view(reinterpret_cast<const char *>(Image.data()), Image.size()),
                               error);
}

bool WriteQ60ConfigFile(const std::string &FileName, const TKeloQ60ConfigRecord &Config)
{
    std::vector<uint8_t> image;
    BuildQ60ConfigImage(Config, image);
    return SaveImageFile(FileName, image);
}

// ============================================================== TKeloQ60Mem

TKeloQ60Mem::TKeloQ60Mem()
{
    Clear();
}

TKeloQ60Mem::~TKeloQ60Mem()
{
    FreeVirtualAnalyzer();
}

// Brings the sector tables, the flags and the base class back to the empty state together, as they
// all describe the same loaded bytes. VirtualAnalyzer and FAList are not touched here;
// FreeVirtualAnalyzer is what releases them.
void TKeloQ60Mem::Clear()
{
    for (int i = 0; i < Q60SectorCount; ++i) {
        SectorLoaded[i] = false;
        SectorByteCount[i] = 0;
        SectorSegments[i] = TNorvMemSegmentTable{};
    }
    ImageValid = false;
    PlatformVersion = 0;
    FileName.clear();
    TNorvMem::Clear();
}

// Reads only if the range is loaded. The end address is inclusive, which is why Size 0 is turned
// away first: Address + 0 - 1 would lie before the start, or wrap round at address 0. On false the
// contents of Data must not be relied on.
bool TKeloQ60Mem::ReadLoaded(uint32_t Address, uint32_t Size, void *Data) const
{
    if (Size == 0 || !IsRangeLoaded(Address, Address + Size - 1))
        return false;
    bool ok = false;
    ReadBytesChecked(Address, Size, Data, ok);
    return ok;
}

// Common path of the configuration setters. After each successful write the checksum of the
// configuration block is calculated anew, so the block agrees with its checksum between any two
// setter calls. A range that is not loaded is refused, and then the checksum stays as it was.
bool TKeloQ60Mem::WriteConfigField(uint32_t Address, uint32_t Size, const void *Data)
{
    if (Size == 0 || !IsRangeLoaded(Address, Address + Size - 1))
        return false;
    bool ok = false;
    WriteBytesChecked(Address, Size, Data, ok);
    if (ok)
        UpdateConfigBlockCrc();
    return ok;
}

// ---------------------------------------------------------------- sectors

bool TKeloQ60Mem::IsSectorLoaded(int Sector) const
{
    return ValidSector(Sector) && SectorLoaded[Sector];
}

void TKeloQ60Mem::GetSectorSegments(int Sector, TNorvMemSegmentTable &Table) const
{
    Table = ValidSector(Sector) ? SectorSegments[Sector] : TNorvMemSegmentTable{};
}

// Deals the firmware segments out to the sectors and cuts those that cross a sector border. If one
// sector were 0x0000 to 0x3FFF and the next 0x4000 to 0x5FFF, a segment 0x3000 to 0x4FFF would
// give 0x3000 to 0x3FFF and 0x4000 to 0x4FFF. The walk needs Q60Sectors in ascending order.
// SectorLoaded means that some byte of the sector is present, not that the sector is full. The
// result tells whether any usable firmware segment was met.
bool TKeloQ60Mem::SplitSegmentsBySector()
{
    for (int i = 0; i < Q60SectorCount; ++i) {
        SectorLoaded[i] = false;
        SectorByteCount[i] = 0;
        SectorSegments[i] = TNorvMemSegmentTable{};
    }
    bool found = false;
    auto addPiece = [this](int Sector, uint32_t Start, uint32_t End) {
        TNorvMemSegmentTable &t = SectorSegments[Sector];
        if (t.Count >= MaxMemSegments)
            return;   // cannot happen: a sector never holds more pieces than the image has segments
        // Items counts from 1: Count is raised first and is then the place of the new piece, so
        // place 0 stays unused.
        t.Items[++t.Count] = TNorvMemSegment{Start, End, SegTagFirmware};
        // Both addresses belong to the piece, hence the + 1: 0x100 to 0x1FF counts 256 bytes.
        SectorByteCount[Sector] += End - Start + 1;
    };
    for (int k = 1; k <= Count; ++k) {
        const TNorvMemSegment seg = Segments[k];
        if (seg.Tag != SegTagFirmware || seg.EndAddress < seg.StartAddress)
            continue;
        found = true;
        int s = 0;
        while (s < Q60SectorCount &&
               !(seg.StartAddress >= Q60Sectors[s].Start && seg.StartAddress <= Q60Sectors[s].End))
            ++s;
        // A segment whose start lies in no sector is passed over as a whole, though it has already
        // counted as found.
        if (s == Q60SectorCount)
            continue;
        SectorLoaded[s] = true;
        uint32_t start = seg.StartAddress;
        while (seg.EndAddress > Q60Sectors[s].End) {
            addPiece(s, start, Q60Sectors[s].End);
            ++s;
            // Sectors need not adjoin. If the segment ends before the next sector begins, the
            // remainder falls into the gap, and -1 keeps the code after the loop from adding a
            // piece for it.
            if (s == Q60SectorCount || seg.EndAddress < Q60Sectors[s].Start) {
                s = -1;   // the rest lies outside every sector
                break;
            }
            SectorLoaded[s] = true;
            start = Q60Sectors[s].Start;
        }
        if (s >= 0)
            addPiece(s, start, seg.EndAddress);
    }
    return found;
}

// Changes just the flags. Sector 1 is the one that holds the configuration block; the segment
// tables and byte counts of all sectors keep their values.
void TKeloQ60Mem::MarkOnlyConfigSectorLoaded()
{
    for (int i = 0; i < Q60SectorCount; ++i)
        SectorLoaded[i] = i == 1;
}

namespace {

// Cuts the segment of Table (from place First on) that contains Address so that
// Address..PieceEnd (or the segment's end) becomes place Place; the parts before
// and after stay where the segment was.
bool IsolatePiece(TNorvMemSegmentTable &Table, int First, uint32_t Address, uint32_t PieceEnd, int Place)
{
    int k = First;
    while (k <= Table.Count &&
           !(Table.Items[k].StartAddress <= Address && Address <= Table.Items[k].EndAddress))
        ++k;
    if (k > Table.Count)
        return true;   // nothing to isolate
    // With a segment 0x100 to 0x4FF, Address 0x200 and PieceEnd 0x2FF, the piece is 0x200 to 0x2FF
    // and the remains are 0x100 to 0x1FF and 0x300 to 0x4FF. One segment can thus become three.
    const TNorvMemSegment seg = Table.Items[k];
    std::vector<TNorvMemSegment> items;
    for (int i = 1; i <= Table.Count; ++i)
        if (i != k)
            items.push_back(Table.Items[i]);
    std::vector<TNorvMemSegment> rest;
    if (seg.StartAddress < Address)
        rest.push_back({seg.StartAddress, Address - 1, seg.Tag});
    const TNorvMemSegment piece{Address, std::min(seg.EndAddress, PieceEnd), seg.Tag};
    if (seg.EndAddress > PieceEnd)
        rest.push_back({PieceEnd + 1, seg.EndAddress, seg.Tag});
    // The room is checked before Table is changed, so a false result leaves the table as it was.
    if (items.size() + rest.size() + 1 > size_t(MaxMemSegments))
        return false;
    // The remains take the segment's old place (counted without the segment).
    items.insert(items.begin() + (k - 1), rest.begin(), rest.end());
    // Place counts from 1 in the finished table and may be at most one above the number of other
    // entries. Entries from that place on move back by one.
    items.insert(items.begin() + (Place - 1), piece);
    Table = TNorvMemSegmentTable{};
    for (const auto &s : items)
        Table.Items[++Table.Count] = s;
    return true;
}

} // namespace

// Rearranges the segments of sector 0 so that the kernel data, up to the trailer, comes first and
// the trailer without its checksum second. An address that is not covered by a segment is no error
// and leaves the order as it is. False means that the sector has no segments or that the table has
// no room for the cuts.
bool TKeloQ60Mem::IsolateKernelSegments()
{
    TNorvMemSegmentTable &t = SectorSegments[0];
    if (t.Count == 0)
        return false;
    // Both cuts are made on a copy, so that a failure of the second does not leave the sector
    // table half rearranged.
    TNorvMemSegmentTable copy = t;
    if (!IsolatePiece(copy, 1, KernelDataAddress, SectorTrailerStart(0) - 1, 1))
        return false;
    // The search starts at place 2, so the piece put at place 1 by the first cut stays there.
    if (!IsolatePiece(copy, 2, SectorTrailerStart(0), SectorCrcAddress(0) - 1, 2))
        return false;
    t = copy;
    return true;
}

// ---------------------------------------------------------------- loading

bool TKeloQ60Mem::LoadFirmwareFile(const std::string &AFileName, int &LineCount, int &IoResult, int &Err)
{
    // Two results have to be told apart. The return value says that the hex file could be read,
    // while ImageValid says that it holds a complete image of a supported platform. A readable
    // file with a missing sector gives true with ImageValid false, and StoreToAnalyzer will later
    // refuse it.
    LineCount = 0;
    IoResult = 0;
    Err = 0;
    Clear();
    // Clear empties FileName, so the name is stored after it.
    FileName = AFileName;
    TNorvMemRegionList regions;
    InitFirmwareRegions(regions);
    if (!LoadFromHexFile(AFileName, regions, IoResult, Err, LineCount))
        return false;
    // The segments are packed before the split, because SplitSegmentsBySector takes its pieces
    // from Segments as they stand at that moment.
    PackSegments();
    const bool any = SplitSegmentsBySector();
    uint16_t version = 0;
    const bool haveVersion = GetPlatformVersion(version);
    PlatformVersion = version;
    // The major version must be 2 to 6. The version comes from the trailer of sector 0, so an
    // image without a readable trailer there cannot be valid.
    bool valid = any && haveVersion && MemVersionMajor(version) >= 2 && MemVersionMajor(version) <= 6;
    // From platform 4.8 on sector 6 is required as well; with an older platform sectors 0 to 5 are
    // enough. One missing sector ends the loop and leaves valid false.
    const int last = MemVersionAtLeast(version, 4, 8) ? 6 : 5;
    for (int s = 0; valid && s <= last; ++s)
        valid = SectorLoaded[s];
    ImageValid = valid;
    return true;
}

// ---------------------------------------------------------------- checksums

uint32_t TKeloQ60Mem::CalcSectorCrc(int Sector) const
{
    if (!ValidSector(Sector))
        return 0;
    // The last four bytes of a sector hold the checksum itself and are left out. For a sector
    // ending at 0x3FFF the calculation runs up to and including 0x3FFB.
    return CalcCrc32(Q60Sectors[Sector].Start, Q60Sectors[Sector].End - 4);
}

// The 0 for a sector number out of range cannot be told from a stored checksum of 0, so the number
// has to be checked beforehand where that matters.
uint32_t TKeloQ60Mem::ReadSectorCrc(int Sector) const
{
    return ValidSector(Sector) ? ReadDWord(SectorCrcAddress(Sector)) : 0;
}

// Call it after the last change to the sector, since the checksum is taken from the bytes as they
// are at this moment. The new value is also returned.
uint32_t TKeloQ60Mem::UpdateSectorCrc(int Sector)
{
    if (!ValidSector(Sector))
        return 0;
    const uint32_t crc = CalcSectorCrc(Sector);
    WriteDWord(SectorCrcAddress(Sector), crc);
    return crc;
}

bool TKeloQ60Mem::IsSectorCrcLoaded(int Sector) const
{
    return ValidSector(Sector) && IsRangeLoaded(SectorCrcAddress(Sector), Q60Sectors[Sector].End);
}

uint32_t TKeloQ60Mem::CalcConfigBlockCrc() const
{
    return CalcCrc32(ConfigBlockStart, ConfigBlockCrcEnd);
}

// WriteConfigField and SetConfigSignatureDateTime call this after their writes. Code that changes
// the block through WriteBytes directly has to call it itself.
uint32_t TKeloQ60Mem::UpdateConfigBlockCrc()
{
    const uint32_t crc = CalcConfigBlockCrc();
    WriteDWord(ConfigBlockCrcAddress, crc);
    return crc;
}

// The checksum sits FirmwareNameCrcOffset bytes after the start of the name block and covers the
// bytes in front of it, hence the inclusive end at offset - 1. The adapted name block below is
// laid out the same way.
uint32_t TKeloQ60Mem::CalcInherentNameCrc() const
{
    return CalcCrc32(InherentNameAddress, InherentNameAddress + FirmwareNameCrcOffset - 1);
}

uint32_t TKeloQ60Mem::ReadInherentNameCrc() const
{
    return ReadDWord(InherentNameAddress + FirmwareNameCrcOffset);
}

uint32_t TKeloQ60Mem::CalcAdaptedNameCrc() const
{
    return CalcCrc32(AdaptedNameAddress, AdaptedNameAddress + FirmwareNameCrcOffset - 1);
}

uint32_t TKeloQ60Mem::UpdateAdaptedNameCrc()
{
    const uint32_t crc = CalcAdaptedNameCrc();
    WriteDWord(AdaptedNameAddress + FirmwareNameCrcOffset, crc);
    return crc;
}

uint32_t TKeloQ60Mem::ReadAdaptedNameCrc() const
{
    return ReadDWord(AdaptedNameAddress + FirmwareNameCrcOffset);
}

// ---------------------------------------------------------------- signatures and versions

void TKeloQ60Mem::ReadSectorSignatureText(int Sector, std::string &Text) const
{
    Text.clear();
    if (!ValidSector(Sector))
        return;
    // Gives the trailer as raw bytes without the four checksum bytes at its end. Zero bytes inside
    // stay in the string, so its length is fixed at SectorTrailerSize - 4 for a valid sector.
    Text.resize(SectorTrailerSize - 4);
    ReadBytes(SectorTrailerStart(Sector), SectorTrailerSize - 4, Text.data());
}

// The trailer is read without asking whether it is loaded; whether the result counts is decided by
// DecodeSectorTrailer alone. Signature is emptied first, so it holds nothing from an earlier call
// when the sector number is out of range.
bool TKeloQ60Mem::ReadSectorSignature(int Sector, TKeloQ60SectorSignature &Signature) const
{
    Signature = TKeloQ60SectorSignature{};
    if (!ValidSector(Sector))
        return false;
    uint8_t trailer[SectorTrailerSize];
    ReadBytes(SectorTrailerStart(Sector), SectorTrailerSize, trailer);
    return DecodeSectorTrailer(trailer, Signature);
}

bool TKeloQ60Mem::ReadConfigBlockSignature(TKeloQ60SectorSignature &Signature) const
{
    return ReadSectorSignature(1, Signature);
}

bool TKeloQ60Mem::HasValidSectorSignature(int Sector) const
{
    TKeloQ60SectorSignature sig;
    return ReadSectorSignature(Sector, sig);
}

bool TKeloQ60Mem::GetSectorVersion(int Sector, uint16_t &Version) const
{
    TKeloQ60SectorSignature sig;
    Version = 0;
    if (!ReadSectorSignature(Sector, sig))
        return false;
    Version = SignatureVersionWord(sig);
    return true;
}

// The version of the platform is the one in the trailer of sector 0.
bool TKeloQ60Mem::GetPlatformVersion(uint16_t &Version) const
{
    return GetSectorVersion(0, Version);
}

// The description is read from platform 5.91 on. For an older or unreadable version the text is
// empty, the same rule EvaluateConfiguration applies to its own copy.
void TKeloQ60Mem::GetPlatformDescription(std::string &Text) const
{
    Text.clear();
    uint16_t p = 0;
    if (!GetPlatformVersion(p) || !MemVersionAtLeast(p, 5, 91))
        return;
    uint8_t raw[PlatformDescriptionSize];
    ReadBytes(PlatformDescriptionAddress, PlatformDescriptionSize, raw);
    Text = Trim(FlashText(raw, PlatformDescriptionSize));
}

// The module name is read from configuration ROM version 1.7 on. A version that is not loaded
// comes back as 0 and therefore gives an empty name too.
void TKeloQ60Mem::GetModuleName(std::string &Text) const
{
    Text.clear();
    if (!MemVersionAtLeast(ConfigRomVersion(), 1, 7))
        return;
    uint8_t raw[CfgModuleNameSize];
    ReadBytes(CfgModuleName, CfgModuleNameSize, raw);
    Text = Trim(FlashText(raw, CfgModuleNameSize));
}

// The range check covers the trailer up to the end of the checksummed area, so that the two
// unchecked WriteBytes calls and the checksum work on loaded bytes. The block checksum covers the
// trailer and is renewed after both fields are in.
bool TKeloQ60Mem::SetConfigSignatureDateTime(const std::string &Date, const std::string &Time)
{
    if (!IsRangeLoaded(ConfigTrailerStart, ConfigBlockCrcEnd))
        return false;
    // The date keeps at least one closing zero byte. The time is cut to 8 characters, the length
    // of hh:mm:ss, and the rest of its field is filled with zero bytes.
    const auto date = PaddedField(Date, TrailerDateSize - 1, TrailerDateSize);
    const auto time = PaddedField(Time, 8, TrailerTimeSize);
    WriteBytes(ConfigDateAddress, TrailerDateSize, date.data());
    WriteBytes(ConfigTimeAddress, TrailerTimeSize, time.data());
    UpdateConfigBlockCrc();
    return true;
}

// Puts the present date and time into the trailer, but only if the trailer can already be decoded:
// a block without a signature does not get a date.
bool TKeloQ60Mem::StampConfigSignatureNow()
{
    TKeloQ60SectorSignature sig;
    if (!ReadConfigBlockSignature(sig))
        return false;
    // The month names are fixed English ones, because the names FormatDateTime would give can
    // follow the language of the system. The date becomes three letters, the day with two digits
    // and the year with four, 11 characters in all.
    static const char *const Months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TDateTime now = Now();
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    const std::string date = std::string(Months[(mo - 1) % 12]) + FormatDateTime(" dd yyyy", now);
    // In this format language nn stands for minutes, as mm means the month.
    return SetConfigSignatureDateTime(date, FormatDateTime("hh:nn:ss", now));
}

// ---------------------------------------------------------------- kernel data

namespace {

// Finds the flash place of a kernel field. Layout 0 uses the Offset10 and Size10 columns, layout 1
// the Offset12 and Size12 columns. A negative offset or a size of 0 marks a field that the layout
// does not have. Address and Size are to be used only after a true result.
bool KernelFieldPlace(int Field, int Layout, uint32_t &Address, int &Size)
{
    if (Field < 0 || Field >= KernelFieldCount || (Layout != 0 && Layout != 1))
        return false;
    const TKernelFieldLayout &f = KernelFields[Field];
    const int offset = Layout == 0 ? f.Offset10 : f.Offset12;
    Size = Layout == 0 ? f.Size10 : f.Size12;
    if (offset < 0 || Size <= 0)
        return false;
    Address = KernelDataAddress + uint32_t(offset);
    return true;
}

} // namespace

// Returns the raw bytes of the field with its full length, padding included. Bytes is empty on
// failure.
bool TKeloQ60Mem::ReadKernelField(int Field, int Layout, std::string &Bytes) const
{
    Bytes.clear();
    uint32_t address;
    int size;
    if (!KernelFieldPlace(Field, Layout, address, size))
        return false;
    std::string raw(size_t(size), '\0');
    if (!ReadLoaded(address, uint32_t(size), raw.data()))
        return false;
    Bytes = raw;
    return true;
}

// Bytes must have exactly the length of the field in this layout, as nothing is cut or padded
// here. The checksum of sector 0 is not renewed, so UpdateSectorCrc(0) has to follow once the
// changes are complete.
bool TKeloQ60Mem::WriteKernelField(int Field, int Layout, const std::string &Bytes)
{
    uint32_t address;
    int size;
    if (!KernelFieldPlace(Field, Layout, address, size) || Bytes.size() != size_t(size) ||
        !IsRangeLoaded(address, address + uint32_t(size) - 1))
        return false;
    WriteBytes(address, size, Bytes.data());
    return true;
}

// The first two bytes of the kernel data choose the layout, which then decides how many fields
// there are and how long the block is. Unknown version bytes give false and a cleared Info.
bool TKeloQ60Mem::ReadKernelInfo(TKeloQ60KernelInfo &Info) const
{
    ClearKernelInfo(Info);
    uint8_t version[2];
    if (!ReadLoaded(KernelDataAddress, 2, version))
        return false;
    const int layout = KernelLayoutOfBytes(version[0], version[1]);
    if (layout < 0)
        return false;
    const int fields = layout == 0 ? 17 : 16;
    for (int f = 0; f < fields; ++f) {
        // The field contents are not used here. The loop makes sure that each field of the layout
        // is loaded, because the ReadBytes below does not check it.
        std::string raw;
        if (!ReadKernelField(f, layout, raw))
            return false;
    }
    // The buffer has the size of layout 1.2 and starts as zero, so what a block of layout 1.0 does
    // not fill is decoded from zero bytes.
    uint8_t bytes[KernelDataSize12] = {};
    ReadBytes(KernelDataAddress, layout == 0 ? KernelDataSize10 : KernelDataSize12, bytes);
    return DecodeKernelData(bytes, sizeof bytes, Info);
}

// Writes the whole kernel data or nothing: layout, name length, loaded ranges and encoding are all
// checked before the first byte changes. The checksum of sector 0 is left to the caller.
bool TKeloQ60Mem::WriteKernelInfo(const TKeloQ60KernelInfo &Info)
{
    uint8_t version[2];
    if (!ReadLoaded(KernelDataAddress, 2, version))
        return false;
    const int layout = KernelLayoutOfBytes(version[0], version[1]);
    if (layout < 0)
        return false;
    // The product name may have 15 characters at most in layout 1.0, counted in Windows-1252 and
    // not in UTF-8 bytes. A longer name is refused, not cut.
    if (layout == 0 && TextCodec::Win1252Length(Info.ProductName) > 15)
        return false;
    const int fields = layout == 0 ? 17 : 16;
    for (int f = 0; f < fields; ++f) {
        uint32_t address;
        int size;
        if (!KernelFieldPlace(f, layout, address, size) || !IsRangeLoaded(address, address + uint32_t(size) - 1))
            return false;
    }
    TKeloQ60KernelInfo stored = Info;
    // The version stays the one in the image, whatever Info says, so encoding uses the layout that
    // the addresses were checked for. Bytes 1 and 2 give 0x0102.
    stored.Version = uint16_t(version[0] << 8 | version[1]);
    uint8_t bytes[KernelDataSize12] = {};
    if (!EncodeKernelData(stored, bytes, sizeof bytes))
        return false;
    // Writing field by field leaves flash bytes that belong to no field untouched. A single write
    // of the buffer would set them to zero.
    for (int f = 0; f < fields; ++f) {
        uint32_t address = 0;
        int size = 0;
        KernelFieldPlace(f, layout, address, size);
        WriteBytes(address, size, bytes + (address - KernelDataAddress));
    }
    return true;
}

bool TKeloQ60Mem::IsModelCOrSProduct() const
{
    TKeloQ60KernelInfo info;
    if (!ReadKernelInfo(info))
        return false;
    return info.ProductName == "KELO-Q60C" || info.ProductName == "KELO-Q60S";
}

// The code is the product class plus an offset: 3 with RTC, 6 with RTC and Zorave interface, 9
// with SW interface. Class 2 with RTC and Zorave gives 8, and with SW it gives 11. The result is 0
// if the kernel data cannot be read or the class is unknown. The Is... methods below decode this
// scheme, so a change here has to be carried over to them.
int TKeloQ60Mem::GetModelCode() const
{
    TKeloQ60KernelInfo info;
    if (!ReadKernelInfo(info))
        return 0;
    const std::string product = NormalizeProductName(info.ProductName);
    int cls = AnalyzerClassFromProductName(product);
    bool rtc;
    bool sw;
    // For these two products the options come from components A and C of the inherent firmware
    // name, while for the others the kernel fields decide. RTC follows from an O in component A or
    // from the module name, SW from a W at the start of component C.
    if (product == "KELO-Q60C" || product == "KELO-Q60S") {
        std::string name;
        GetInherentFirmwareName(name);
        const std::string a = GetFirmwareNameComponent(name, 'A');
        const std::string c = GetFirmwareNameComponent(name, 'C');
        rtc = a.find('O') != std::string::npos || IsZoraveModuleName(info.SystemInterfaceType);
        sw = !c.empty() && c[0] == 'W';
        // A firmware name whose component A begins with Q60CL overrules the class found from the
        // product name.
        if (a.rfind("Q60CL", 0) == 0)
            cls = 2;
    } else {
        rtc = HasRtcAndNvram(info.RtcType, info.NvramSize);
        sw = IsSwSystemInterface(info.SystemInterfaceType);
    }
    const bool zorave = IsZoraveSystemInterface(info.SystemInterfaceType);
    if (cls == 0)
        return 0;
    // SW is asked first and outranks the other options, so a device with SW and RTC still gets
    // class + 9. A Zorave interface without RTC changes nothing.
    if (sw)
        return cls + 9;
    if (rtc && zorave)
        return cls + 6;
    if (rtc)
        return cls + 3;
    return cls;
}

// Each group of three codes stands for the classes 1 to 3 in order, so these are the first two of
// every group. Code 0, an unknown model, gives false here and in the three methods below.
bool TKeloQ60Mem::IsClassCOrCLModel() const
{
    const int c = GetModelCode();
    return c == 1 || c == 2 || c == 4 || c == 5 || c == 7 || c == 8 || c == 10 || c == 11;
}

// Codes 4 to 6 and 7 to 9 both include the RTC. An SW model gives false even if it has an RTC, as
// its code no longer shows that.
bool TKeloQ60Mem::IsRtcVariant() const
{
    const int c = GetModelCode();
    return c >= 4 && c <= 9;
}

bool TKeloQ60Mem::IsZoraveVariant() const
{
    const int c = GetModelCode();
    return c >= 7 && c <= 9;
}

bool TKeloQ60Mem::IsSwVariant() const
{
    const int c = GetModelCode();
    return c >= 10 && c <= 12;
}

// ---------------------------------------------------------------- firmware name blocks

namespace {

// The 59 raw bytes of a name block without trailing zero bytes.
bool RawFirmwareName(const TKeloQ60Mem &Mem, uint32_t Address, std::string &Raw)
{
    Raw.assign(FirmwareNameSize, '\0');
    int err = 0;
    if (!Mem.ReadBlock(Address, FirmwareNameSize, err, Raw.data())) {
        Raw.clear();
        return false;
    }
    // Just the zero bytes at the end go, while one in the middle of the name stays. An erased
    // block has none and keeps its full length, which the comparison with ErasedText59() needs.
    while (!Raw.empty() && Raw.back() == '\0')
        Raw.pop_back();
    return true;
}

} // namespace

// Gives the name as stored, so an erased block appears as 59 converted fill characters.
// GetInherentFirmwareName returns an empty text in that case.
void TKeloQ60Mem::ReadInherentFirmwareName(std::string &Text) const
{
    std::string raw;
    RawFirmwareName(*this, InherentNameAddress, raw);
    Text = TextCodec::Win1252ToUtf8(raw);
}

// A block that cannot be read does not count as erased; the result is false then as well.
bool TKeloQ60Mem::IsInherentFirmwareNameErased() const
{
    std::string raw;
    return RawFirmwareName(*this, InherentNameAddress, raw) && raw == ErasedText59();
}

void TKeloQ60Mem::GetInherentFirmwareName(std::string &Text) const
{
    std::string raw;
    RawFirmwareName(*this, InherentNameAddress, raw);
    Text = raw == ErasedText59() ? std::string() : TextCodec::Win1252ToUtf8(raw);
}

bool TKeloQ60Mem::IsAdaptedNameBlockErased() const
{
    for (uint32_t a = AdaptedNameAddress; a < AdaptedNameAddress + FirmwareNameBlockSize; ++a)
        if (GetByte(a) != 0xFF)
            return false;
    return true;
}

// The adapted name can be set just once: the whole block must still read 0xFF, and after a
// successful call it no longer does. The loaded check is separate, since it covers the range the
// unchecked writes below rely on.
bool TKeloQ60Mem::SetAdaptedFirmwareName(const std::string &Name)
{
    if (!IsAdaptedNameBlockErased() ||
        !IsRangeLoaded(AdaptedNameAddress, AdaptedNameAddress + FirmwareNameBlockSize - 1))
        return false;
    // The name is cut to FirmwareNameSize bytes and the rest of the field becomes zero. The
    // checksum is calculated from the bytes in memory, so it has to follow the write.
    const auto field = PaddedField(Name, FirmwareNameSize, FirmwareNameFieldSize);
    WriteBytes(AdaptedNameAddress, FirmwareNameFieldSize, field.data());
    UpdateAdaptedNameCrc();
    return true;
}

// ---------------------------------------------------------------- configuration block: reading

bool TKeloQ60Mem::TryGetConfigRomVersion(uint16_t &Version) const
{
    uint8_t b[2];
    // A version that is not loaded becomes 0, which is below every version threshold used here.
    // Callers that ignore the result thus treat the optional fields as absent.
    if (!ReadLoaded(CfgConfigRomVersion, 2, b)) {
        Version = 0;
        return false;
    }
    Version = MemVersionWord(b[0], b[1]);
    return true;
}

void TKeloQ60Mem::ReadConfigRomVersionWord(uint16_t &Version) const
{
    TryGetConfigRomVersion(Version);
}

uint16_t TKeloQ60Mem::ConfigRomVersion() const
{
    uint16_t v;
    TryGetConfigRomVersion(v);
    return v;
}

void TKeloQ60Mem::GetConfigRomVersion(uint16_t &Version) const
{
    TryGetConfigRomVersion(Version);
}

// 0xFF stands for a value that is not loaded. An erased flash byte looks the same, so the two
// cases cannot be told apart by the result.
uint8_t TKeloQ60Mem::GetAsc0Protocol() const
{
    uint8_t b = 0xFF;
    return ReadLoaded(CfgAsc0StartupProtocol, 1, &b) ? b : 0xFF;
}

int TKeloQ60Mem::GetAsc0ProtocolCode() const
{
    return StartupProtocolCode(GetAsc0Protocol());
}

// Stored with the lowest byte first, as are the 16-bit values of the block. The numeric getters
// below return 0 when their bytes are not loaded.
uint32_t TKeloQ60Mem::GetAsc0BaudRate() const
{
    uint8_t b[4];
    return ReadLoaded(CfgAsc0BaudRate, 4, b) ? GetLE32(b) : 0;
}

uint8_t TKeloQ60Mem::GetAsc0TwoWire() const
{
    uint8_t b = 0xFF;
    return ReadLoaded(CfgAsc0TwoWire, 1, &b) ? b : 0xFF;
}

uint16_t TKeloQ60Mem::GetAsc0SendDelay() const
{
    uint8_t b[2];
    return ReadLoaded(CfgAsc0SendDelay, 2, b) ? GetLE16(b) : 0;
}

uint8_t TKeloQ60Mem::GetFunctionAreaCount() const
{
    uint8_t b = 0;
    return ReadLoaded(CfgFunctionAreaCount, 1, &b) ? b : 0;
}

uint8_t TKeloQ60Mem::GetSensorCount() const
{
    uint8_t b = 0;
    return ReadLoaded(CfgSensorCount, 1, &b) ? b : 0;
}

uint16_t TKeloQ60Mem::GetCanBaudRate() const
{
    uint8_t b[2];
    return ReadLoaded(CfgCanBaudRate, 2, b) ? GetLE16(b) : 0;
}

uint16_t TKeloQ60Mem::GetDeviceAddress() const
{
    uint8_t b[2];
    return ReadLoaded(CfgDeviceAddress, 2, b) ? GetLE16(b) : 0;
}

bool TKeloQ60Mem::GetObcData(TKeloQ60ObcData &Data) const
{
    Data.fill(0);
    return ReadLoaded(CfgObcData, CfgObcDataSize, Data.data());
}

uint16_t TKeloQ60Mem::GetLoggerInterval() const
{
    uint8_t b[2];
    return ReadLoaded(CfgLoggerInterval, 2, b) ? GetLE16(b) : 0;
}

bool TKeloQ60Mem::GetZoraveParameters(TKeloQ60ZoraveParameters &Data) const
{
    Data.fill(0);
    return ReadLoaded(CfgZoraveParameters, CfgZoraveParametersSize, Data.data());
}

bool TKeloQ60Mem::GetHeightClasses(TKeloQ60HeightClasses &Data) const
{
    Data.fill(0);
    return ReadLoaded(CfgHeightClasses, CfgHeightClassesSize, Data.data());
}

// The Read... entry methods check the index only, whereas the Get... ones also demand that the
// bytes are loaded. GetValid... goes one step further and tests the contents. All of them clear
// Entry first.
bool TKeloQ60Mem::ReadFunctionAreaEntry(int Index, TKeloQ60FunctionAreaEntry &Entry) const
{
    Entry = {};
    uint32_t start, end, size;
    if (!FunctionAreaEntryRange(Index, start, end, size))
        return false;
    ReadBytes(start, size, Entry.Bytes);
    return true;
}

bool TKeloQ60Mem::GetFunctionAreaEntry(int Index, TKeloQ60FunctionAreaEntry &Entry) const
{
    Entry = {};
    uint32_t start, end, size;
    return FunctionAreaEntryRange(Index, start, end, size) && ReadLoaded(start, size, Entry.Bytes);
}

bool TKeloQ60Mem::GetValidFunctionAreaEntry(int Index, TKeloQ60FunctionAreaEntry &Entry) const
{
    return GetFunctionAreaEntry(Index, Entry) && IsValidFunctionAreaEntry(Entry);
}

bool TKeloQ60Mem::ReadSensorConfigEntry(int Index, TKeloQ60SensorConfigEntry &Entry) const
{
    Entry = {};
    uint32_t start, end, size;
    if (!SensorConfigEntryRange(Index, start, end, size))
        return false;
    ReadBytes(start, size, Entry.Bytes);
    return true;
}

bool TKeloQ60Mem::GetSensorConfigEntry(int Index, TKeloQ60SensorConfigEntry &Entry) const
{
    Entry = {};
    uint32_t start, end, size;
    return SensorConfigEntryRange(Index, start, end, size) && ReadLoaded(start, size, Entry.Bytes);
}

bool TKeloQ60Mem::GetValidSensorConfigEntry(int Index, TKeloQ60SensorConfigEntry &Entry) const
{
    return GetSensorConfigEntry(Index, Entry) && IsValidSensorConfigEntry(Entry);
}

bool TKeloQ60Mem::ReadCycleTableEntry(int Index, TKeloQ60CycleTableEntry &Entry) const
{
    Entry.fill(0);
    if (Index < 0 || Index >= CycleTableEntryCount)
        return false;
    ReadBytes(CycleTableAddress + uint32_t(Index) * CycleTableEntrySize, CycleTableEntrySize, Entry.data());
    return true;
}

bool TKeloQ60Mem::ReadExtFunctionAreaEntry(int Index, TKeloQ60ExtFunctionAreaEntry &Entry) const
{
    Entry = {};
    uint32_t start, end, size;
    if (!ExtFunctionAreaEntryRange(Index, start, end, size))
        return false;
    ReadBytes(start, size, Entry.Bytes);
    return true;
}

// Counts the valid entries from the first one on and stops at the first invalid one. With entries
// 0, 1 and 3 valid and 2 invalid the result is 2.
uint8_t TKeloQ60Mem::CountValidFunctionAreas() const
{
    uint8_t n = 0;
    TKeloQ60FunctionAreaEntry e;
    while (n < MaxConfigEntries && GetValidFunctionAreaEntry(n, e))
        ++n;
    return n;
}

// Counts for each area the cycle-table entries whose sensor is assigned to it. Byte 1 of a
// cycle-table entry is the sensor number from 1 on; 0 and numbers above MaxConfigEntries are
// skipped. Counts[0] belongs to area 1.
void TKeloQ60Mem::CountAreaElements(std::array<int, 16> &Counts) const
{
    Counts.fill(0);
    TKeloQ60SensorConfigEntry sensors[MaxConfigEntries];
    for (int s = 0; s < MaxConfigEntries; ++s)
        ReadSensorConfigEntry(s, sensors[s]);
    for (int i = 0; i < CycleTableEntryCount; ++i) {
        TKeloQ60CycleTableEntry c;
        ReadCycleTableEntry(i, c);
        const int s = c[1];
        if (s < 1 || s > MaxConfigEntries)
            continue;
        for (int a = 1; a <= MaxConfigEntries; ++a)
            for (int k = 0; k < 3; ++k)
                if (sensors[s - 1].Bytes[SenAssignmentsOffset + 2 * k] == a) {
                    ++Counts[size_t(a - 1)];
                    // A sensor that names the same area in two assignments counts once per
                    // cycle-table entry. CountAreaPairs for the configuration record counts such a
                    // sensor twice.
                    break;
                }
    }
}

// Sums over the first N areas, which must all be valid from the first on. N = 0 is allowed and
// gives two zeros with true. On false both sums are 0.
bool TKeloQ60Mem::SumFunctionAreaCounts(int N, uint8_t &Sensors, uint16_t &Elements) const
{
    Sensors = 0;
    Elements = 0;
    if (N < 0 || N > MaxConfigEntries || CountValidFunctionAreas() < N)
        return false;
    std::array<int, 16> counts;
    CountAreaElements(counts);
    int sensors = 0;
    int elements = 0;
    for (int i = 0; i < N; ++i) {
        TKeloQ60FunctionAreaEntry e;
        GetFunctionAreaEntry(i, e);
        sensors += e.Bytes[FASensorCountOffset];
        elements += counts[size_t(i)];
    }
    // The sums are formed as int and limited, so a total of 300 sensors is returned as 255 and
    // does not wrap to 44.
    Sensors = uint8_t(std::min(sensors, 255));
    Elements = uint16_t(std::min(elements, 65535));
    return true;
}

// ---------------------------------------------------------------- configuration block: writing

bool TKeloQ60Mem::SetAsc0BaudRate(uint32_t Value)
{
    uint8_t b[4];
    PutLE32(b, Value);
    return WriteConfigField(CfgAsc0BaudRate, 4, b);
}

bool TKeloQ60Mem::SetAsc0TwoWire(uint8_t Value)
{
    return WriteConfigField(CfgAsc0TwoWire, 1, &Value);
}

bool TKeloQ60Mem::SetAsc0SendDelay(uint16_t Value)
{
    uint8_t b[2];
    PutLE16(b, Value);
    return WriteConfigField(CfgAsc0SendDelay, 2, b);
}

bool TKeloQ60Mem::SetCanBaudRate(uint16_t Value)
{
    uint8_t b[2];
    PutLE16(b, Value);
    return WriteConfigField(CfgCanBaudRate, 2, b);
}

// The count is stored as given. EvaluateConfiguration limits both this count and the sensor count
// to MaxConfigEntries when it reads them.
bool TKeloQ60Mem::SetFunctionAreaCount(uint8_t Value)
{
    return WriteConfigField(CfgFunctionAreaCount, 1, &Value);
}

bool TKeloQ60Mem::SetSensorCount(uint8_t Value)
{
    return WriteConfigField(CfgSensorCount, 1, &Value);
}

// The field has 16 bits, yet EvaluateConfiguration throws for a total above 255, and likewise for
// such a device address.
bool TKeloQ60Mem::SetTotalElementCount(uint16_t Value)
{
    uint8_t b[2];
    PutLE16(b, Value);
    return WriteConfigField(CfgTotalElementCount, 2, b);
}

bool TKeloQ60Mem::SetDeviceAddress(uint16_t Value)
{
    uint8_t b[2];
    PutLE16(b, Value);
    return WriteConfigField(CfgDeviceAddress, 2, b);
}

bool TKeloQ60Mem::SetFunctionAreaEntry(int Index, const TKeloQ60FunctionAreaEntry &Entry)
{
    uint32_t start, end, size;
    return FunctionAreaEntryRange(Index, start, end, size) && WriteConfigField(start, size, Entry.Bytes);
}

bool TKeloQ60Mem::SetSensorConfigEntry(int Index, const TKeloQ60SensorConfigEntry &Entry)
{
    uint32_t start, end, size;
    return SensorConfigEntryRange(Index, start, end, size) && WriteConfigField(start, size, Entry.Bytes);
}

bool TKeloQ60Mem::SetExtFunctionAreaEntry(int Index, const TKeloQ60ExtFunctionAreaEntry &Entry)
{
    uint32_t start, end, size;
    return ExtFunctionAreaEntryRange(Index, start, end, size) && WriteConfigField(start, size, Entry.Bytes);
}

bool TKeloQ60Mem::SetObcData(const TKeloQ60ObcData &Data)
{
    return WriteConfigField(CfgObcData, CfgObcDataSize, Data.data());
}

bool TKeloQ60Mem::SetLoggerInterval(uint16_t Value)
{
    uint8_t b[2];
    PutLE16(b, Value);
    return WriteConfigField(CfgLoggerInterval, 2, b);
}

bool TKeloQ60Mem::SetZoraveParameters(const TKeloQ60ZoraveParameters &Data)
{
    return WriteConfigField(CfgZoraveParameters, CfgZoraveParametersSize, Data.data());
}

bool TKeloQ60Mem::SetHeightClasses(const TKeloQ60HeightClasses &Data)
{
    return WriteConfigField(CfgHeightClasses, CfgHeightClassesSize, Data.data());
}

// The text is cut one byte short of the field, so a closing zero byte always remains.
bool TKeloQ60Mem::SetParameterSignature(const std::string &Text)
{
    const auto field = PaddedField(Text, CfgParameterSignatureSize - 1, CfgParameterSignatureSize);
    return WriteConfigField(CfgParameterSignature, CfgParameterSignatureSize, field.data());
}

// The signature is written from configuration ROM version 1.7 on. For an older or unloaded version
// the block stays unchanged and the result is false.
bool TKeloQ60Mem::SetParameterSignatureIfSupported(const std::string &Text)
{
    return MemVersionAtLeast(ConfigRomVersion(), 1, 7) && SetParameterSignature(Text);
}

void TKeloQ60Mem::LogConfigBlockAsHex()
{
    int err = 0;
    LogRangeAsHex(32, false, ConfigBlockStart, ConfigBlockEnd, err);
}

// ============================================================== TKeloSenQ60

TKeloSenQ60::TKeloSenQ60(const TKeloDevInfo &Info) : TKeloSen(Info)
{
    // Unused places of the address list hold 0xFF, the same value ElementAddress returns for an
    // index out of range.
    ElementAddresses.Count = 0;
    ElementAddresses.Items.fill(0xFF);
}

TKeloSenQ60::~TKeloSenQ60()
{
    // The partner's pointer is cleared only if it really leads back here, so a partner linked to
    // another sensor keeps that link.
    if (Partner && Partner->Partner == this)
        Partner->Partner = nullptr;
}

// Links two free sensors in both directions. The call on Other calls back once more, and that
// third call ends at once because Partner is set by then. The assignment must therefore stay in
// front of the call.
void TKeloSenQ60::LinkPartner(TKeloSenQ60 *Other)
{
    if (Partner != nullptr || Other == nullptr || Other == this)
        return;
    Partner = Other;
    Other->LinkPartner(this);
}

TKeloFAQ60 *TKeloSenQ60::GetAreaFunctionArea(int Slot, uint8_t &Element) const
{
    Element = 0;
    if (!ValidSlot(Slot))
        return nullptr;
    Element = AreaSlots[size_t(Slot)].ElementNumber;
    return AreaSlots[size_t(Slot)].FunctionArea;
}

uint8_t TKeloSenQ60::GetAreaNumber(int Slot) const
{
    return ValidSlot(Slot) ? AreaSlots[size_t(Slot)].AreaNumber : 0;
}

void TKeloSenQ60::SetAreaNumber(int Slot, uint8_t Value)
{
    if (ValidSlot(Slot))
        AreaSlots[size_t(Slot)].AreaNumber = Value;
}

uint8_t TKeloSenQ60::GetAreaElement(int Slot) const
{
    return ValidSlot(Slot) ? AreaSlots[size_t(Slot)].ElementNumber : 0;
}

void TKeloSenQ60::SetAreaElement(int Slot, uint8_t Value)
{
    if (ValidSlot(Slot))
        AreaSlots[size_t(Slot)].ElementNumber = Value;
}

void TKeloSenQ60::SetAreaExtra(int Slot, uint8_t Value)
{
    if (ValidSlot(Slot))
        AreaSlots[size_t(Slot)].Extra = Value;
}

void TKeloSenQ60::SetAreaFunctionArea(int Slot, TKeloFAQ60 *Value)
{
    if (ValidSlot(Slot))
        AreaSlots[size_t(Slot)].FunctionArea = Value;
}

uint8_t TKeloSenQ60::ElementAddress(int Index) const
{
    return Index >= 0 && Index < ElementAddresses.Count ? ElementAddresses.Items[size_t(Index)] : 255;
}

// A count outside 0 to SensorElementListSize becomes 0 and is not limited to the maximum. Set the
// count before the addresses, since SetElementAddress ignores an index at or above it.
void TKeloSenQ60::SetElementCount(int N)
{
    ElementAddresses.Count = N >= 0 && N <= SensorElementListSize ? uint8_t(N) : 0;
}

void TKeloSenQ60::SetElementAddress(int Index, uint8_t Value)
{
    if (Index >= 0 && Index < ElementAddresses.Count)
        ElementAddresses.Items[size_t(Index)] = Value;
}

namespace {

// The record of the sensor in the area of its first assignment, or null.
TKeloSensorRecord *Slot1Record(const TKeloSenQ60AreaSlot &Slot)
{
    // The element number is the index into SensorRecords, which counts from 1, so 0 has no record.
    // The pointer leads into the area's own array and must not be kept longer than the area.
    const int e = Slot.ElementNumber;
    if (Slot.FunctionArea == nullptr || e < 1 || e > KeloMaxSensors)
        return nullptr;
    return &Slot.FunctionArea->SensorRecords[size_t(e)];
}

} // namespace

// The partner is written through its Apply method, never its setter, so a
// pair whose flags were set wrongly cannot pass a text back and forth.
void TKeloSenQ60::ApplyTypeName(const std::string &Text)
{
    TypeName = Text;
    if (TKeloSensorRecord *r = Slot1Record(AreaSlots[1]))
        r->TypeName = Text;
}

void TKeloSenQ60::SetTypeName(const std::string &Text)
{
    ApplyTypeName(Text);
    // With NoPartnerSync set the text goes to this sensor and its record alone. The same holds for
    // the two setters below.
    if (!NoPartnerSync && Partner)
        Partner->ApplyTypeName(Text);
}

std::string TKeloSenQ60::GetIdText() const
{
    return KeloShortStr(Info.TypeText.str(), 8);
}

void TKeloSenQ60::ApplyIdText(const std::string &Text)
{
    SetTypeText(Text);
    if (TKeloSensorRecord *r = Slot1Record(AreaSlots[1]))
        r->IdText = Text;
}

void TKeloSenQ60::SetIdText(const std::string &Text)
{
    ApplyIdText(Text);
    if (!NoPartnerSync && Partner)
        Partner->ApplyIdText(Text);
}

void TKeloSenQ60::ApplyFirmwareText(const std::string &Text)
{
    FirmwareText = Text;
    if (TKeloSensorRecord *r = Slot1Record(AreaSlots[1]))
        r->FirmwareText = Text;
}

void TKeloSenQ60::SetFirmwareText(const std::string &Text)
{
    ApplyFirmwareText(Text);
    if (!NoPartnerSync && Partner)
        Partner->ApplyFirmwareText(Text);
}

std::string TKeloSenQ60::Description() const
{
    return TypeName.str() + ", " + GetIdText() + ", " + FirmwareText.str();
}

// Converts RawTemperature by the rule of the sensor type, so TypeName must be set first. A type
// that no test accepts gives 0, which cannot be told from a measured 0.
int TKeloSenQ60::Temperature() const
{
    const std::string &name = TypeName.str();
    // The V08 test stands before the general RNGE7 test, so a name that passes both gets the NTC
    // conversion.
    if (IsRnge7V08TypeName(name))
        return TemperatureFromNtcRaw(RawTemperature);
    if (IsRnge7TypeName(name))
        return TemperatureFromLinearRaw(RawTemperature);
    if (IsRxTypeName(name))
        return RawTemperature;
    return 0;
}

// ============================================================== TKeloFAQ60

TKeloFAQ60::TKeloFAQ60(const TKeloDevInfo &Info) : TKeloFA(Info) {}

// Counts from 1, as the Sensors array does. The result is null for a number out of range and also
// for an object of another sensor class.
TKeloSenQ60 *TKeloFAQ60::GetSensor(int i) const
{
    if (i < 1 || i > SensorCount || i > KeloMaxSensors)
        return nullptr;
    return dynamic_cast<TKeloSenQ60 *>(Sensors[size_t(i)]);
}

// Index counts from 0 but the records from 1, so index 0 reads SensorRecords[1]. An index out of
// range gives an empty record.
void TKeloFAQ60::GetSensorRecord(int Index, TKeloSensorRecord &Rec) const
{
    Rec = TKeloSensorRecord{};
    if (Index >= 0 && Index < SensorCount && Index < KeloMaxSensors)
        Rec = SensorRecords[size_t(Index + 1)];
}

void TKeloFAQ60::SetSensorRecord(int Index, const TKeloSensorRecord &Rec)
{
    if (Index >= 0 && Index < SensorCount && Index < KeloMaxSensors)
        SensorRecords[size_t(Index + 1)] = Rec;
}

void TKeloFAQ60::FillCycleTable(const std::array<uint8_t, 16> &SensorInfo,
                                const std::array<std::string, 16> &SensorNames, const TElementTable &Pairs, int Count)
{
    if (CycleTab == nullptr)
        return;
    const int n = std::min<int>(Count, int(Pairs.size()));
    for (int i = 0; i < n; ++i) {
        // Each word carries the element code in its low byte and the address bits of the sensor in
        // its high byte: 0x2130 means code 0x30 and bits 0x21.
        const uint8_t code = uint8_t(Pairs[size_t(i)]);
        const uint8_t bits = uint8_t(Pairs[size_t(i)] >> 8);
        const int slot = AddressBitsToSensorSlot(bits);
        TKeloCycleTabElem *e = CycleTab->GetElem(i);
        // Bits that belong to no slot leave the element at this place as it was. The following
        // elements do not move up, so place i of the table always matches place i of Pairs.
        if (slot == 0 || e == nullptr)
            continue;
        e->Group = uint32_t(i + 1);
        e->ElemNo = code;
        // No sensor object is linked yet. FillSensorCycleTab therefore also accepts elements by
        // their address as long as this pointer is null.
        e->Sensor = nullptr;
        e->SetAddress(bits);
        e->SetFlags(SensorInfo[size_t(slot - 1)]);
        e->SetName(SensorNames[size_t(slot - 1)]);
    }
}

// Starts the reading of one cycle; NextCycleValue is then called until it returns false.
// ReadPosition counts from 1, so the bytes of an element are at ReadPosition - 1 and ReadPosition
// in the string.
void TKeloFAQ60::BeginCycleData(const std::string &Data)
{
    CycleData = Data;
    ReadPosition = 1;
    ElementCounter = 0;
}

bool TKeloFAQ60::IsMarkedElement(int a) const
{
    if (MarkedValues == 0 || CycleTab == nullptr || a < 1 || a > CycleTab->ElemCount)
        return false;
    const TKeloCycleTabElem *e = CycleTab->GetElem(a - 1);
    return e != nullptr && e->ElemNo == 0x80;
}

// Steps over elements that are not marked and returns with the next marked one. Low byte first:
// the bytes 0x34 0x12 give 0x1234. SensorIndex counts from 0, unlike the position from
// IndexOfSensor. Both outputs have a meaning only when the result is true.
bool TKeloFAQ60::NextCycleValue(int &SensorIndex, int &Value)
{
    SensorIndex = 0;
    Value = 0;
    if (CycleTab == nullptr)
        return false;
    // Each element takes two bytes; a lone last byte is no value.
    while (ReadPosition >= 1 && size_t(ReadPosition) + 1 <= CycleData.size() &&
           ElementCounter < CycleTab->ElemCount) {
        const TKeloCycleTabElem *e = CycleTab->GetElem(ElementCounter);
        const int position = e ? IndexOfSensor(e->Sensor) : 0;
        // An element without a known sensor ends the reading. The position is not moved on, so
        // further calls stop at the same element until BeginCycleData starts anew.
        if (position == 0)
            return false;
        SensorIndex = position - 1;
        const bool marked = IsMarkedElement(ElementCounter + 1);
        if (marked)
            Value = uint8_t(CycleData[size_t(ReadPosition - 1)]) + 256 * uint8_t(CycleData[size_t(ReadPosition)]);
        // Position and counter move together, for skipped elements too; otherwise the bytes would
        // be credited to the wrong elements from here on.
        ReadPosition += 2;
        ++ElementCounter;
        if (marked)
            return true;
    }
    return false;
}

bool TKeloFAQ60::SetStatusFlag(uint8_t Value)
{
    const bool changed = StatusFlag != Value;
    StatusFlag = Value;
    return changed;
}

void TKeloFAQ60::ResetSensorTemperatures()
{
    for (int i = 1; i <= SensorCount && i <= KeloMaxSensors; ++i)
        if (TKeloSenQ60 *s = GetSensor(i))
            s->RawTemperature = 0;
}

// Index0 counts from 0. The result tells whether the raw value changed, not the temperature, and
// Celsius is filled in either case. An unknown sensor gives false and 0.
bool TKeloFAQ60::SetSensorTemperature(int Index0, uint8_t Raw, int &Celsius)
{
    Celsius = 0;
    TKeloSenQ60 *s = GetSensor(Index0 + 1);
    if (s == nullptr)
        return false;
    const bool changed = s->RawTemperature != Raw;
    s->RawTemperature = Raw;
    Celsius = s->Temperature();
    return changed;
}

void TKeloFAQ60::Reset()
{
    ClearStatusFlag();
    ResetSensorTemperatures();
}

void TKeloFAQ60::GetAnaData(TFAAnaDataRec &Rec) const
{
    Rec.AnalyzerText = AnaData.AnalyzerText;
    Rec.DeviceNumberText = AnaData.DeviceNumberText;
    Rec.DeviceAddress = AnaData.DeviceAddress;
    Rec.FirmwareText = AnaData.FirmwareText;
}

// Number of cycles, counted from 0, whose time stamp fits into 32 bits. With a cycle time of 1000
// that is 4294967 + 1 = 4294968, as cycle 4294967 still has the stamp 4294967000. A cycle time of
// 0 sets no limit and must not reach the division.
int64_t RecordableCycleCount(uint32_t CycleTime)
{
    return CycleTime == 0 ? INT64_MAX : int64_t{0xFFFFFFFFu / CycleTime} + 1;
}

int64_t TKeloFAQ60::CycleTimeStamp(uint32_t Cycles) const
{
    // The product is formed in 64 bits, so an overflow is noticed and thrown instead of giving a
    // small, wrong stamp. RecordableCycleCount tells beforehand how many cycles can be stamped.
    const uint64_t stamp = uint64_t(Cycles) * CycleTime;
    if (stamp > 0xFFFFFFFFu)
        throw std::overflow_error("time stamp of cycle " + std::to_string(Cycles) + " beyond 32 bits");
    return int64_t(stamp);
}

// Writes the values as cycle CycleNumber + 1 with the stamp of CycleNumber: at a cycle time of 20
// and CycleNumber 4 that is cycle 5 at stamp 80. The number moves on only after a successful
// write. A null Handle means that nothing is recorded, and the number then stays.
bool TKeloFAQ60::RecordCycleValues(void *Handle, uint32_t &CycleNumber, const void *Data)
{
    if (Handle == nullptr)
        return true;
    const int64_t stamp = CycleTimeStamp(CycleNumber);
    if (!WriteElementCycleValuesChecked(Handle, int32_t(CycleNumber + 1), Data, stamp))
        return false;
    ++CycleNumber;
    return true;
}

// CycleNumber counts from 1 here, so the stamp is that of CycleNumber - 1 and agrees with the one
// RecordCycleValues gave the same cycle. Of DoorState only the top bit counts; it is written as
// 100 or 0.
bool TKeloFAQ60::RecordDoorChange(void *Handle, uint32_t DoorState, uint32_t CycleNumber)
{
    if (Handle == nullptr)
        return true;
    if (CycleNumber == 0)
        return false;
    const uint8_t wing = (DoorState & 0x80000000u) ? 100 : 0;
    return WriteDoorStatusChangeChecked(Handle, int32_t(CycleNumber), wing, CycleTimeStamp(CycleNumber - 1), wing);
}

// Splits one word into the door state in the top bit and the cycle number in the other 31.
// 0x80000005 records 100 for cycle 5.
bool TKeloFAQ60::RecordDoorChange(void *Handle, uint32_t Packed)
{
    return RecordDoorChange(Handle, Packed & 0x80000000u, Packed & 0x7FFFFFFFu);
}

bool TKeloFAQ60::RecordTemperature(void *Handle, uint8_t Sensor, const std::string &HexText, uint32_t CycleNumber)
{
    if (Handle == nullptr)
        return true;
    if (Sensor == 0 || CycleNumber == 0)
        return false;
    uint8_t value = 0;
    // A text that is empty, longer than two digits or not hexadecimal is recorded as 0, so the
    // cycle still gets an entry. "1F" is recorded as 31.
    if (HexText.empty() || HexText.size() > 2 || !HexStrToByte(HexText, value))
        value = 0;
    return WriteTemperatureValueChecked(Handle, Sensor, int32_t(CycleNumber), CycleTimeStamp(CycleNumber - 1), value);
}

TKeloFAQ60 *FindFunctionAreaQ60(const std::string &PortName, uint8_t FAAddr)
{
    return dynamic_cast<TKeloFAQ60 *>(FindRegisteredFA(KeloClassOf<TKeloFAQ60>(), PortName, FAAddr));
}

// ============================================================== TKeloQ60

namespace {

// Config.Bytes does not follow the flash addresses, as each section has its own record offset. A
// flash address has to pass through here before it can index the record.
int RecOf(uint32_t Address)
{
    return ConfigRecordOffsetOf(Address);
}

// Index0 counts from 0 and is not checked, so it must be below MaxConfigEntries. The pointer leads
// into Config and is valid as long as Config is.
const uint8_t *FAEntryOf(const TKeloQ60ConfigRecord &Config, int Index0)
{
    return Config.Bytes + RecOf(FunctionAreaEntriesAddress) + FunctionAreaEntrySize * Index0;
}

const uint8_t *SensorEntryOf(const TKeloQ60ConfigRecord &Config, int Index0)
{
    return Config.Bytes + RecOf(SensorEntriesAddress) + SensorEntrySize * Index0;
}

const uint8_t *CycleEntryOf(const TKeloQ60ConfigRecord &Config, int Index0)
{
    return Config.Bytes + RecOf(CycleTableAddress) + CycleTableEntrySize * Index0;
}

std::string RecordText(const TKeloQ60ConfigRecord &Config, int Offset, size_t Size)
{
    return FlashText(Config.Bytes + Offset, Size);
}

TKeloQ60FunctionAreaEntry FAEntryCopy(const TKeloQ60ConfigRecord &Config, int Index0)
{
    TKeloQ60FunctionAreaEntry e;
    std::memcpy(e.Bytes, FAEntryOf(Config, Index0), FunctionAreaEntrySize);
    return e;
}

// Counts the (cycle-table entry, assignment) pairs of the given sensors that
// name each area.
void CountAreaPairs(const TKeloQ60ConfigRecord &Config, int Sensors, int Areas, std::array<int, 16> &PerArea)
{
    PerArea.fill(0);
    for (int c = 0; c < CycleTableEntryCount; ++c) {
        const int s = CycleEntryOf(Config, c)[1];
        if (s < 1 || s > Sensors)
            continue;
        const uint8_t *entry = SensorEntryOf(Config, s - 1);
        for (int k = 0; k < 3; ++k) {
            const int a = entry[SenAssignmentsOffset + 2 * k];
            if (a >= 1 && a <= Areas)
                ++PerArea[size_t(a - 1)];
        }
    }
}

} // namespace

// Drops the raw record and the state flags. The fields derived from the record keep their old
// values until the next evaluation, so check Evaluated before using them.
void TKeloQ60::ClearConfiguration()
{
    ConfigState = 0;
    Config = TKeloQ60ConfigRecord{};
    Evaluated = false;
}

// Derives the analyzer's fields from Config, which must be filled first. The steps build on each
// other: counts before the loops, area addresses before sensor assignments, type names before
// information bytes, and assignments before the element table. Evaluated is set last, so after an
// exception a part of the fields is new and the flag keeps its former value. Catalogue and
// Problems may be null.
void TKeloQ60::EvaluateConfiguration(const TKeloCycleTabListPrototype *Catalogue, TStringList *Problems)
{
    const uint8_t *b = Config.Bytes;
    // 1. kernel data (layout 1.2)
    ProductName = NormalizeProductName(Trim(RecordText(Config, 2, 32)));
    Year = b[34];
    SerialNumber = GetLE16(b + 36);
    CpuClock = GetLE32(b + 72);
    OscillatorClock = GetLE32(b + 76);
    SramSize = GetLE16(b + 96);
    RtcType = Trim(RecordText(Config, 98, 16));
    NvramSize = GetLE16(b + 114);
    SensorInterfaceType = Trim(RecordText(Config, 116, 16));
    SystemInterfaceType = Trim(RecordText(Config, 132, 16));
    // 2. service port
    Asc0BaudRate = GetLE32(b + RecOf(CfgAsc0BaudRate));
    MaxServiceBaudRate = OscillatorClock == 3686400 ? 115200 : 38400;
    // 3. start-up protocol
    const uint8_t protocol = b[RecOf(CfgAsc0StartupProtocol)];
    StartupIsJ1708 = protocol == 3;
    StartupIsIbis = protocol == 2;
    Ibis8N1 = StartupIsIbis && b[RecOf(CfgAsc0DataBits)] == 8 && b[RecOf(CfgAsc0Parity)] == 'N' &&
              b[RecOf(CfgAsc0StopBits)] == 1;
    // The sum is formed as int, so a stored 255 gives 256 and does not wrap to 0.
    // StartupProtocolName counts one above the stored byte: 2 is passed as 3.
    StartupProtocolText = StartupProtocolName(protocol + 1);
    // 4. counts; the configuration holds 16 area and 16 sensor entries, so a
    // damaged count cannot reach beyond them.
    const int cfgRom = RecOf(CfgConfigRomVersion);
    ConfigRomVersion = MemVersionWord(b[cfgRom], b[cfgRom + 1]);
    SensorCount = std::min<uint8_t>(b[RecOf(CfgSensorCount)], MaxConfigEntries);
    FACount = std::min<uint8_t>(b[RecOf(CfgFunctionAreaCount)], MaxConfigEntries);
    const uint16_t total = GetLE16(b + RecOf(CfgTotalElementCount));
    const uint16_t address = GetLE16(b + RecOf(CfgDeviceAddress));
    // The check comes before the value is narrowed to one byte; a total of 300 would otherwise
    // turn into 44 without notice.
    if (total > 255)
        throw std::range_error("total element count " + std::to_string(total) + " above 255");
    if (address > 255)
        throw std::range_error("device address " + std::to_string(address) + " above 255");
    TotalElementCount = uint8_t(total);
    DeviceAddress = uint8_t(address);
    // The cycle time of the analyzer is that of the first area entry, which exists in the record
    // even when the area count is 0.
    CycleTime = GetLE16(FAEntryOf(Config, 0) + FACycleTimeOffset);
    // 5. platform
    TKeloQ60SectorSignature platform;
    DecodeSectorTrailer(b + 4194, platform);
    PlatformVersion = SignatureVersionWord(platform);
    PlatformDescription = MemVersionAtLeast(PlatformVersion, 5, 91) ? Trim(RecordText(Config, 4344, 60)) : "";
    // 6. firmware names
    AdaptedFirmwareName = RecordText(Config, 3148, FirmwareNameSize);
    const std::string inherent(reinterpret_cast<const char *>(b + 3212), FirmwareNameSize);
    // Compared on the raw bytes, before the conversion to UTF-8 changes them.
    InherentFirmwareName = inherent == ErasedText59() ? "" : RecordText(Config, 3212, FirmwareNameSize);
    // 7. module name and parameter signature
    if (MemVersionAtLeast(ConfigRomVersion, 1, 7)) {
        ModuleName = RecordText(Config, RecOf(CfgModuleName), CfgModuleNameSize);
        ParameterSignature = RecordText(Config, RecOf(CfgParameterSignature), CfgParameterSignatureSize);
    } else {
        ModuleName.clear();
        ParameterSignature.clear();
    }
    // 8. configuration-block signature
    const int trailer = RecOf(ConfigTrailerStart);
    ConfigSignatureName = RecordText(Config, trailer + TrailerNameOffset, TrailerNameSize - 1);
    ConfigDate = RecordText(Config, trailer + TrailerDateOffset, TrailerDateSize);
    // 9. names
    const std::string number = FormatDeviceNumber(Year, SerialNumber);
    SetName(ProductName + " [" + number + "]");
    SetTypeText(number);
    // 10. function flags
    const TKeloQ60FunctionAreaEntry first = FAEntryCopy(Config, 0);
    AnaFunctionBit4 = GetFAFunctionBit4(first);
    AnaFunctionBit3 = GetFAFunctionBit3(first);
    // 11. areas; tables of a previous evaluation do not survive a smaller count
    FAAddr.fill(0);
    FAInputPolarity.fill(0);
    FAChatterTime.fill(0);
    FAElementCount.fill(0);
    for (int i = 1; i <= FACount; ++i) {
        const TKeloQ60FunctionAreaEntry e = FAEntryCopy(Config, i - 1);
        FAAddr[size_t(i - 1)] = e.Bytes[FAAddressOffset];
        // The polarity is 1 for a normal and 2 for an inverted input, which leaves 0 for places
        // without an area.
        FAInputPolarity[size_t(i - 1)] = GetFAInput1Inverted(e) ? 2 : 1;
        FAChatterTime[size_t(i - 1)] = GetFAInput1ChatterTime10(e);
    }
    // 12. sensor tables
    SensorInfo.fill(0);
    for (auto &n : SensorTypeNames)
        n.clear();
    SensorInArea.fill(false);
    SensorElementCount.fill(0);
    SensorAddress.fill(0);
    SensorFAAddr.fill(0);
    for (int s = 1; s <= SensorCount; ++s)
        SensorAddress[size_t(s - 1)] = GetLE32(SensorEntryOf(Config, s - 1) + SenAddressOffset);
    // 13. elements per area
    for (int i = 1; i <= FACount; ++i) {
        // Walks the cycle table once per area. A sensor with several assignments is counted for
        // each of them, both in the area's count and in its own.
        int count = 0;
        for (int c = 0; c < CycleTableEntryCount; ++c) {
            const int s = CycleEntryOf(Config, c)[1];
            if (s < 1 || s > SensorCount)
                continue;
            const uint8_t *entry = SensorEntryOf(Config, s - 1);
            for (int k = 0; k < 3; ++k)
                if (entry[SenAssignmentsOffset + 2 * k] == i) {
                    ++count;
                    SensorInArea[size_t(s - 1)] = true;
                    ++SensorElementCount[size_t(s - 1)];
                    // The areas are visited in ascending order, so a sensor that serves areas 1
                    // and 3 ends up with the address of area 3.
                    SensorFAAddr[size_t(s - 1)] = FAAddr[size_t(i - 1)];
                }
        }
        FAElementCount[size_t(i - 1)] = count;
    }
    // 14. sensor type names
    for (int i = 0; i < SensorCount; ++i) {
        std::string name = SensorTypeNameOfEntry(Config, i);
        // A name that the catalogue does not know is replaced by a general one, and without a
        // catalogue this happens to every name. CreateVirtualAnalyzer treats each message added
        // here as a failure.
        if (Catalogue == nullptr || Catalogue->FindSenCycleTabList(name) == nullptr) {
            const std::string replacement =
                name.rfind("Distance Sensor", 0) == 0 || name.rfind("RNGE7", 0) == 0 ? "RNGE7.xx" : "8xxxx";
            if (Problems)
                Problems->Add("Name '" + name + "' of sensor #" + std::to_string(i + 1) + " not known, using name '" +
                              replacement + "'.");
            name = replacement;
        }
        // The suffix follows the catalogue check, so that check sees the plain name. The
        // information byte below is looked up with the changed name.
        Toggle180Suffix(IsSensorTurned(Config, i), name);
        SensorTypeNames[size_t(i)] = name;
    }
    // 15. information bytes
    for (int i = 0; i < SensorCount; ++i) {
        const TKeloSenCycleTabList *type =
            Catalogue ? Catalogue->FindSenCycleTabList(SensorTypeNames[size_t(i)]) : nullptr;
        // An unknown name gives 0, and SelectFunctionAreaElements takes a sensor with the byte 0
        // as not present.
        SensorInfo[size_t(i)] = type ? type->InfoByte : 0;
    }
    // 16. element table and door string
    ElementTable.fill(0xFFFF);
    DoorString.clear();
    size_t next = 0;
    int unassigned = 0;
    for (int c = 0; c < CycleTableEntryCount; ++c) {
        const uint8_t *entry = CycleEntryOf(Config, c);
        const int s = entry[1];
        if (s < 1 || s > MaxConfigEntries || !SensorInArea[size_t(s - 1)])
            continue;
        // A sensor whose area has the address 0 gets no place in the element table. Its elements
        // are just counted and stand as 0xFF at the end of DoorString.
        if (SensorFAAddr[size_t(s - 1)] == 0) {
            ++unassigned;
            continue;
        }
        DoorString += char(SensorFAAddr[size_t(s - 1)]);
        // A code below 16 is moved to the upper half of the byte: 3 becomes 0x30, while 0x35 stays
        // as it is.
        const uint8_t code = entry[0] < 16 ? uint8_t(entry[0] * 16) : entry[0];
        ElementTable[next++] = uint16_t(code | SensorSlotToAddressBits(s) << 8);
    }
    DoorString.append(size_t(unassigned), char(0xFF));
    // 17. per-area counts over all 16 entries
    std::array<int, 16> pairs;
    // These counts ignore the stored numbers of areas and sensors, so SetConfigAreaCounts can also
    // choose more areas than the configuration uses now.
    CountAreaPairs(Config, MaxConfigEntries, MaxConfigEntries, pairs);
    for (int i = 1; i <= MaxConfigEntries; ++i) {
        FASensorCount[size_t(i - 1)] = FAEntryOf(Config, i - 1)[FASensorCountOffset];
        FAAssignmentCount[size_t(i - 1)] = pairs[size_t(i - 1)];
    }
    // 18.
    ConfigState = 2;
    Evaluated = true;
}

bool TKeloQ60::HasRtcOption() const
{
    return HasRtcAndNvram(RtcType, NvramSize);
}

bool TKeloQ60::HasZoraveInterface() const
{
    return IsZoraveSystemInterface(SystemInterfaceType);
}

bool TKeloQ60::HasSwInterface() const
{
    return IsSwSystemInterface(SystemInterfaceType);
}

// Builds the code with the same offsets as TKeloQ60Mem::GetModelCode, but from the evaluated
// fields. Class 1 with RTC and Zorave gives 7. SW comes last and starts again from cls, so it
// replaces the other offsets. An unknown class stays 0.
int TKeloQ60::ModelName(std::string &Name) const
{
    int code = AnalyzerClassFromProductName(ProductName);
    if (code != 0) {
        const int cls = code;
        if (HasRtcOption())
            code = HasZoraveInterface() ? cls + 6 : cls + 3;
        if (HasSwInterface())
            code = cls + 9;
    }
    Name = AnalyzerModelName(code);
    return code;
}

std::string TKeloQ60::DeviceNumberText() const
{
    return FormatDeviceNumber(Year, SerialNumber);
}

std::string TKeloQ60::PlatformVersionText() const
{
    return VersionWordToText(PlatformVersion);
}

// The first area sets both limits, so the starting 0 does not count as a minimum. Without areas
// both stay 0.
void TKeloQ60::GetFAAddressRange(uint8_t &Min, uint8_t &Max) const
{
    Min = 0;
    Max = 0;
    for (int i = 1; i <= AreaLimit(); ++i) {
        const uint8_t a = FAAddr[size_t(i - 1)];
        if (i == 1 || a < Min)
            Min = a;
        if (i == 1 || a > Max)
            Max = a;
    }
}

// FunctionAreas counts from 1. Just the pointer is stored; areas made by CreateVirtualAnalyzer are
// deleted through FAList.
void TKeloQ60::SetFunctionArea(int i, TKeloFA *FA)
{
    if (i >= 1 && i <= FACount && i <= KeloMaxFAs)
        FunctionAreas[size_t(i)] = FA;
}

TKeloFA *TKeloQ60::GetFunctionArea(int i) const
{
    return i >= 1 && i <= FACount && i <= KeloMaxFAs ? FunctionAreas[size_t(i)] : nullptr;
}

TKeloSenQ60 *TKeloQ60::GetSensor(int i) const
{
    return i >= 1 && i <= SensorCount && i <= KeloMaxSensors ? dynamic_cast<TKeloSenQ60 *>(Sensors[size_t(i)])
                                                              : nullptr;
}

// This accessor and those below take numbers from 1 on, while the tables start at 0. A number out
// of range reads as 0 or an empty text, and writing to it does nothing.
uint8_t TKeloQ60::GetSensorInfoByte(int i) const
{
    return i >= 1 && i <= SensorLimit() ? SensorInfo[size_t(i - 1)] : 0;
}

void TKeloQ60::SetSensorInfoByte(int i, uint8_t Value)
{
    if (i >= 1 && i <= SensorLimit())
        SensorInfo[size_t(i - 1)] = Value;
}

std::string TKeloQ60::GetSensorTypeName(int i) const
{
    return i >= 1 && i <= SensorLimit() ? SensorTypeNames[size_t(i - 1)] : std::string();
}

void TKeloQ60::SetSensorTypeName(int i, const std::string &Name)
{
    if (i >= 1 && i <= SensorLimit())
        SensorTypeNames[size_t(i - 1)] = Name;
}

uint32_t TKeloQ60::GetSensorAddress(int i) const
{
    return i >= 1 && i <= SensorLimit() ? SensorAddress[size_t(i - 1)] : 0;
}

int TKeloQ60::GetSensorElementCount(int i) const
{
    return i >= 1 && i <= SensorLimit() ? SensorElementCount[size_t(i - 1)] : 0;
}

uint8_t TKeloQ60::GetFAAddress(int i) const
{
    return i >= 1 && i <= AreaLimit() ? FAAddr[size_t(i - 1)] : 0;
}

void TKeloQ60::SetFAAddress(int i, uint8_t Address)
{
    if (i >= 1 && i <= AreaLimit())
        FAAddr[size_t(i - 1)] = Address;
}

uint8_t TKeloQ60::GetFASensorCount(int i) const
{
    return i >= 1 && i <= AreaLimit() ? FASensorCount[size_t(i - 1)] : 0;
}

void TKeloQ60::SetFASensorCount(int i, uint8_t Count)
{
    if (i >= 1 && i <= AreaLimit())
        FASensorCount[size_t(i - 1)] = Count;
}

void TKeloQ60::SetFAExtraByte(int i, uint8_t Value)
{
    if (i >= 1 && i <= AreaLimit())
        FAExtraByte[size_t(i - 1)] = Value;
}

// Reads the assignments from Config and not from the evaluated tables, so changes made with
// SetFAAddress do not show here. Bits selects the elements by itself and has to belong to Sensor.
// All outputs are reset first, so on false they are empty.
bool TKeloQ60::GetSensorAreaAssignments(int Sensor, uint8_t Bits, TKeloSensorElementList &Elements,
                                        uint16_t &CycleTime_, uint8_t &DoorType, uint16_t &FunctionBits,
                                        std::array<TSensorAreaSlot, 3> &Slots) const
{
    Elements = TKeloSensorElementList{};
    Elements.Items.fill(0xFF);
    CycleTime_ = 0;
    DoorType = 0;
    FunctionBits = 0;
    Slots = {};
    if (Sensor < 1 || Sensor > SensorLimit())
        return false;
    const uint8_t *entry = SensorEntryOf(Config, Sensor - 1);
    for (int k = 0; k < 3; ++k) {
        const uint8_t area = entry[SenAssignmentsOffset + 2 * k];
        Slots[size_t(k)].AreaNumber = area;
        Slots[size_t(k)].ElementNumber = entry[SenAssignmentsOffset + 2 * k + 1];
        if (area >= 1 && area <= AreaLimit()) {
            const uint8_t *fa = FAEntryOf(Config, area - 1);
            const uint16_t word = GetLE16(fa + FAAddressOffset);
            // An address word above 255 does not fit into the byte and is given as 0.
            Slots[size_t(k)].AreaAddress = word < 256 ? uint8_t(word) : 0;
            // The function bits of all assigned areas are combined, whereas door type and cycle
            // time are those of the last assignment that names an existing area.
            FunctionBits |= GetLE16(fa + FAFunctionWordOffset);
            DoorType = fa[FAExtraByteOffset];
            CycleTime_ = GetLE16(fa + FACycleTimeOffset);
        }
    }
    CollectSensorElements(Bits, Elements);
    return true;
}

void TKeloQ60::CollectSensorElements(uint8_t Bits, TKeloSensorElementList &List) const
{
    List = TKeloSensorElementList{};
    List.Items.fill(0xFF);
    for (uint16_t e : ElementTable) {
        if (List.Count >= SensorElementListSize)
            break;
        // Empty places hold 0xFFFF and would match Bits 0xFF, hence the second test.
        if (uint8_t(e >> 8) == Bits && e != 0xFFFF)
            List.Items[List.Count++] = uint8_t(e);
    }
}

// Picks the sensors of one area and returns the element table without those of the others. Used
// carries the sensors already given away from call to call, so it must be cleared before the first
// area and the areas taken in ascending order.
bool TKeloQ60::SelectFunctionAreaElements(int Area, TFlags16 &Picked, TElementTable &Table, int &Count,
                                          TFlags16 &Used) const
{
    TFlags16 present;
    for (int s = 0; s < 16; ++s)
        present[size_t(s)] = SensorInfo[size_t(s)] != 0;
    int position = 0;
    int sum = 0;
    PickSensorsForFunctionArea(present, true, TotalElementCount, Used, Picked, Area, SensorElementCount,
                               FAElementCount, position, sum);
    Table = ElementTable;
    Count = SensorLimit();
    for (int s = 1; s <= 16; ++s) {
        // Sensors that are not present have nothing to remove. Each one present but not picked
        // lowers Count: with 3 sensors and 1 picked, 1 remains. More removals than sensors mean
        // that the counts contradict each other, which gives false.
        if (!present[size_t(s - 1)] || Picked[size_t(s - 1)])
            continue;
        RemoveSensorSlotElements(s, Table);
        if (--Count < 0) {
            Count = 0;
            return false;
        }
    }
    return true;
}

// Finds the area of the Nth sensor when the sensors are numbered area by area. With 2 sensors in
// area 1 and 3 in area 2, positions 1 and 2 give area 1, positions 3 to 5 give area 2, and 6 gives
// 0.
int TKeloQ60::FAOfSensorPosition(int N) const
{
    if (N < 1)
        return 0;
    int position = 0;
    for (int area = 1; area <= AreaLimit(); ++area) {
        position += FASensorCount[size_t(area - 1)];
        if (N <= position)
            return area;
    }
    return 0;
}

// An area without sensors or without assignments among the first N makes the sum fail, and both
// outputs stay 0. Unlike TKeloQ60Mem::SumFunctionAreaCounts, N = 0 is refused.
bool TKeloQ60::SumAreaCounts(int N, uint8_t &Sensors, uint16_t &Elements) const
{
    Sensors = 0;
    Elements = 0;
    if (N < 1 || N > MaxConfigEntries)
        return false;
    int sensors = 0;
    int elements = 0;
    for (int i = 0; i < N; ++i) {
        if (FASensorCount[size_t(i)] == 0 || FAAssignmentCount[size_t(i)] == 0)
            return false;
        sensors += FASensorCount[size_t(i)];
        elements += FAAssignmentCount[size_t(i)];
    }
    Sensors = uint8_t(std::min(sensors, 255));
    Elements = uint16_t(std::min(elements, 65535));
    return true;
}

// Changes the three counts in the raw record together, so they always fit each other. FACount,
// SensorCount and TotalElementCount follow only with the next EvaluateConfiguration.
bool TKeloQ60::SetConfigAreaCounts(int N)
{
    uint8_t sensors;
    uint16_t elements;
    if (!SumAreaCounts(N, sensors, elements))
        return false;
    Config.Bytes[RecOf(CfgFunctionAreaCount)] = uint8_t(N);
    Config.Bytes[RecOf(CfgSensorCount)] = sensors;
    PutLE16(Config.Bytes + RecOf(CfgTotalElementCount), elements);
    return true;
}

// Index counts from 0. Only the raw record changes; GetSensorAddress returns the old address until
// the next evaluation.
void TKeloQ60::SetSensorAddressInConfig(int Index, uint32_t Address)
{
    if (Index < 0 || Index >= MaxConfigEntries)
        return;
    PutLE32(Config.Bytes + RecOf(SensorEntriesAddress) + SensorEntrySize * Index + SenAddressOffset, Address);
}

void TKeloQ60::FillSensorCycleTab(const TKeloSenQ60 *Sensor, TKeloCycleTab *Table) const
{
    if (Table == nullptr)
        return;
    // The table is emptied before the other checks, so it is empty and not outdated when the
    // sensor or its area is missing.
    Table->Clear();
    if (Sensor == nullptr)
        return;
    uint8_t element;
    const TKeloFAQ60 *fa = Sensor->GetAreaFunctionArea(1, element);
    if (fa == nullptr || fa->CycleTab == nullptr)
        return;
    const TKeloCycleTab *source = fa->CycleTab;
    int n = 0;
    for (int i = 0; i < source->ElemCount; ++i) {
        const TKeloCycleTabElem *e = source->GetElem(i);
        // An element belongs to the sensor through its pointer, or through its address while no
        // sensor is linked. One linked to another sensor is skipped even if the address is the
        // same.
        if (e == nullptr || !(e->Sensor == Sensor || (e->Sensor == nullptr && e->GetAddress() == Sensor->Address)))
            continue;
        TKeloCycleTabElem *d = Table->GetElem(n++);
        d->Group = e->Group;
        d->ElemNo = e->ElemNo;
        d->SetAddress(e->GetAddress());
        d->SetFlags(e->GetFlags());
        d->SetName(e->GetName());
    }
    Table->ElemCount = uint16_t(n);
    Table->SensorCount = n > 0 ? 1 : 0;
    // The names and colours of the elements are those of the area's sensor types, looked up
    // from the area's base address: the groups are shared with the area's table, as a copy does.
    Table->BaseAddress = source->BaseAddress;
    if (Table->SensorTypes && source->SensorTypes) {
        Table->SensorTypes->Clear();
        for (int g = 0; g < source->SensorTypes->Count(); ++g)
            Table->SensorTypes->AddObj((*source->SensorTypes)[g], source->SensorTypes->Obj(g));
    }
}

bool TKeloQ60::IsInherentNameErased() const
{
    return std::all_of(Config.Bytes + 3212, Config.Bytes + 3212 + FirmwareNameSize,
                       [](uint8_t c) { return c == 0xFF; });
}

void TKeloQ60::LogSummary() const
{
    AddLogLine(Info.Name.str() + ": " + InherentFirmwareName);
    AddLogLine("Q60 firmware originally loaded from file: \"" + AdaptedFirmwareName + ".HEX\"");
    AddLogLine("Last change of Q60 firmware parameters: " + ParameterSignature + ", " + ConfigDate);
    LogFirmwareParameters();
    AddLogLine("Runlevel " + std::to_string(RunLevel));
}

void TKeloQ60::LogSensors() const
{
    AddLogLine("Count of KELO Sensors: " + std::to_string(SensorCount));
    for (int i = 1; i <= SensorCount && i <= KeloMaxSensors; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", i);
        const TKeloSenQ60 *s = GetSensor(i);
        AddLogLine(s ? "Sensor " + std::string(number) + ": " + s->Description() : "KELO Sensor object not assigned");
    }
}

void TKeloQ60::LogFirmwareParameters() const
{
    AddLogLine("KELO Analyzer firmware parameters:");
    if (ConfigState != 2) {
        AddLogLine("Not available");
        return;
    }
    // A temporary memory object is filled from Config, so that the block is logged by flash
    // address with the same routine as a loaded image.
    TKeloQ60Mem mem;
    int err = 0;
    if (mem.LoadFromAnalyzer(this, err))
        mem.LogConfigBlockAsHex();
}

// ============================================================== TKeloQ60Mem and analyzer objects

bool TKeloQ60Mem::LoadFromAnalyzer(const TKeloQ60 *Analyzer, int &Err)
{
    Err = 0;
    if (Analyzer == nullptr) {
        Err = Q60ErrNoAnalyzer;
        return false;
    }
    if (Analyzer->ConfigState != 2) {
        Err = Q60ErrNotReadOrInvalid;
        return false;
    }
    // Clear also resets ImageValid, and nothing sets it afterwards. An object filled this way
    // holds the configuration sections only, so StoreToAnalyzer and CreateVirtualAnalyzer refuse
    // it.
    Clear();
    for (const TConfigSection &s : ConfigSections)
        if (!AddBuffer(s.Address, uint32_t(s.Length), Err, Analyzer->Config.Bytes + s.RecordOffset, SegTagFirmware))
            break;
    // Done even after an error, so the sector tables match the sections that were added before it.
    SplitSegmentsBySector();
    return Err == 0;
}

bool TKeloQ60Mem::StoreToAnalyzer(TKeloQ60 *Analyzer, int &Err) const
{
    Err = 0;
    if (Analyzer == nullptr) {
        Err = Q60ErrNoAnalyzer;
        return false;
    }
    // Needs a complete image as judged by LoadFirmwareFile. The analyzer is not changed when one
    // of these first checks fails.
    if (!ImageValid) {
        Err = Q60ErrNotReadOrInvalid;
        return false;
    }
    uint16_t platform = 0;
    uint16_t configRom = 0;
    if (!GetPlatformVersion(platform) || !TryGetConfigRomVersion(configRom)) {
        Err = MemErrNotLoaded;
        return false;
    }
    Analyzer->Config = TKeloQ60ConfigRecord{};
    for (int i = 0; i < ConfigSectionCount; ++i) {
        int offset, length;
        uint32_t address;
        // Which sections exist and where they lie depends on the platform and configuration ROM
        // versions. A section these versions do not have is left as zero bytes in the record.
        if (!ConfigSectionPlacement(i, platform, configRom, offset, address, length))
            continue;
        if (!ReadBlock(address, uint32_t(length), Err, Analyzer->Config.Bytes + offset))
            return false;
    }
    // Set after all sections are copied. The fields of the analyzer are not derived yet;
    // EvaluateConfiguration has to follow.
    Analyzer->ConfigState = 2;
    return true;
}

// The areas hold a pointer to the analyzer and are deleted before it. Clearing the list and the
// pointer makes a second call harmless, which the destructor and CreateVirtualAnalyzer rely on.
void TKeloQ60Mem::FreeVirtualAnalyzer()
{
    for (int i = 0; i < FAList.Count(); ++i)
        delete FAList.Obj(i);
    FAList.Clear();
    delete VirtualAnalyzer;
    VirtualAnalyzer = nullptr;
}

// Builds an analyzer with its areas from the loaded image. After a failure the objects made so far
// stay with this object until the next call or FreeVirtualAnalyzer. A configuration without areas
// gives false while Err stays 0.
bool TKeloQ60Mem::CreateVirtualAnalyzer(int &Err)
{
    Err = 0;
    FreeVirtualAnalyzer();
    try {
        TKeloDevInfo info;
        info.Kind = KeloKindAnalyzer;
        info.SubKind = 0;
        info.Id = 1;
        info.RunningNumber = 1;
        TKeloDevice *device = KeloClassOf<TKeloQ60>()->Create(info);
        VirtualAnalyzer = dynamic_cast<TKeloQ60 *>(device);
        if (VirtualAnalyzer == nullptr) {
            // An object of another class cannot be kept in VirtualAnalyzer, so it is deleted here
            // before its pointer is lost.
            delete device;
            Err = Q60ErrBuildObjects;
            return false;
        }
        TKeloQ60 *ana = VirtualAnalyzer;
        if (!StoreToAnalyzer(ana, Err))
            return false;
        if (KeloCycleTabs == nullptr) {
            Err = Q60ErrNoCatalogue;
            return false;
        }
        TStringList problems;
        problems.SetCapacity(100);
        ana->EvaluateConfiguration(KeloCycleTabs, &problems);
        // A sensor name that had to be replaced is enough to fail, as the tables would then rest
        // on a substitute type.
        if (problems.Count() > 0) {
            Err = Q60ErrEvaluation;
            return false;
        }
        bool result = false;
        TFlags16 used;
        // Cleared once before the loop and then handed from area to area, so that a sensor picked
        // for one area is known to the next.
        ClearFlags16(used);
        for (int i = 1; i <= ana->FACount; ++i) {
            const uint8_t address = ana->FAAddr[size_t(i - 1)];
            TKeloDevInfo faInfo;
            faInfo.Kind = KeloKindFA;
            faInfo.Id = address;
            faInfo.RunningNumber = address;
            auto *fa = new TKeloFAQ60(faInfo);
            // The list takes over the area at once, so it is also released when a later step skips
            // it or throws.
            FAList.AddObj(FormatDeviceIdBytes(fa->Info.Id), fa);
            fa->Analyzer = ana;
            fa->FANo = uint8_t(i);
            const TKeloQ60FunctionAreaEntry entry = FAEntryCopy(ana->Config, i - 1);
            fa->FunctionBits = GetLE16(entry.Bytes + FAFunctionWordOffset);
            fa->DoorType = entry.Bytes[FAExtraByteOffset];
            TFlags16 picked;
            TElementTable table;
            int count = 0;
            result = ana->SelectFunctionAreaElements(i, picked, table, count, used);
            if (!result) {
                fa->Valid = false;
                continue;
            }
            fa->SensorCount = uint8_t(std::count(picked.begin(), picked.end(), true));
            // The count of the area is limited to the size of the cycle table before it is used as
            // the number of elements to fill.
            const int elements = std::min(ana->FAElementCount[size_t(i - 1)], KeloCycleTabSize);
            fa->CycleTab->Description = "unknown";
            fa->CycleTab->ElemCount = uint16_t(elements);
            fa->FAAddr = address;
            fa->FillCycleTable(ana->SensorInfo, ana->SensorTypeNames, table, elements);
            if (fa->CycleTab->ElemCount > 0)
                fa->CycleTab->SensorCount = fa->SensorCount;
            if (KeloCycleTabs->Count() > 0)
                KeloCycleTabs->FindElemComb(fa->CycleTab);
            // The copy is made last, when the first table has its elements, counts and the result
            // of the catalogue search.
            fa->CopyCycleTabToSecond();
            // Addresses 0 and 255 are not accepted, and both area number and sensor count must be
            // 1 to 8. An area that fails is still handed to the analyzer below, with Valid false;
            // only one whose selection failed is left out.
            fa->Valid = fa->FANo >= 1 && fa->FANo <= 8 && fa->FAAddr != 0 && fa->FAAddr != 255 &&
                        fa->SensorCount >= 1 && fa->SensorCount <= 8;
            ana->SetFunctionArea(i, fa);
        }
        return result;
    } catch (const std::exception &) {
        // The exceptions of EvaluateConfiguration for counts or addresses above 255 end here too,
        // and so give this code and not Q60ErrEvaluation.
        Err = Q60ErrBuildObjects;
        return false;
    }
}
