#include "UnitKeloQ60Cl.h"

#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// ============================================================== language texts

namespace {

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

std::vector<std::string> &Texts()
{
    static std::vector<std::string> texts(EnglishTexts, EnglishTexts + TextCount);
    return texts;
}

bool ValidSector(int Sector) { return Sector >= 0 && Sector < Q60SectorCount; }

// A fixed text field of flash: up to the first zero byte, Windows-1252.
std::string FlashText(const uint8_t *p, size_t Size)
{
    const uint8_t *z = std::find(p, p + Size, uint8_t(0));
    return TextCodec::Win1252ToUtf8(std::string_view(reinterpret_cast<const char *>(p), size_t(z - p)));
}

// Text cut to Cut bytes of Windows-1252 and padded with zero bytes to Size.
std::vector<uint8_t> PaddedField(const std::string &Utf8, size_t Cut, size_t Size)
{
    std::string raw = TextCodec::Utf8ToWin1252(Utf8);
    if (raw.size() > Cut)
        raw.resize(Cut);
    std::vector<uint8_t> field(Size, 0);
    std::memcpy(field.data(), raw.data(), raw.size());
    return field;
}

} // namespace

void InitializeKeloQ60Cl()
{
    FinalizeKeloQ60Cl();
    TMsgs consts;
    TMsgs unused;
    consts.SetCapacity(TextCount);
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "UnitKeloQ60Cl", consts, unused);
    for (int i = 0; i < TextCount; ++i) {
        const std::string t = GetMsg(consts, i);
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
    return kind >= 1 && kind <= 4 ? KeloQ60ClText(2 + kind) : std::string();
}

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
    Image.assign(Q60ConfigImageSize, 0);
    for (const TConfigSection &s : ConfigSections)
        std::memcpy(Image.data() + s.Address, Config.Bytes + s.RecordOffset, size_t(s.Length));
}

bool SaveImageFile(const std::string &FileName, const std::vector<uint8_t> &Image)
{
    if (FileName.empty() || Image.size() != Q60ConfigImageSize)
        return false;
    const std::string temp = FileName + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < Image.size()) {
        const ssize_t n = ::write(fd, Image.data() + done, Image.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0)
        ok = false;
    if (ok && std::rename(temp.c_str(), FileName.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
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

TKeloQ60Mem::~TKeloQ60Mem() = default;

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

bool TKeloQ60Mem::ReadLoaded(uint32_t Address, uint32_t Size, void *Data) const
{
    if (Size == 0 || !IsRangeLoaded(Address, Address + Size - 1))
        return false;
    bool ok = false;
    ReadBytesChecked(Address, Size, Data, ok);
    return ok;
}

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
        t.Items[++t.Count] = TNorvMemSegment{Start, End, SegTagFirmware};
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
        if (s == Q60SectorCount)
            continue;
        SectorLoaded[s] = true;
        uint32_t start = seg.StartAddress;
        while (seg.EndAddress > Q60Sectors[s].End) {
            addPiece(s, start, Q60Sectors[s].End);
            ++s;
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
    if (items.size() + rest.size() + 1 > size_t(MaxMemSegments))
        return false;
    // The remains take the segment's old place (counted without the segment).
    items.insert(items.begin() + (k - 1), rest.begin(), rest.end());
    items.insert(items.begin() + (Place - 1), piece);
    Table = TNorvMemSegmentTable{};
    for (const auto &s : items)
        Table.Items[++Table.Count] = s;
    return true;
}

} // namespace

bool TKeloQ60Mem::IsolateKernelSegments()
{
    TNorvMemSegmentTable &t = SectorSegments[0];
    if (t.Count == 0)
        return false;
    TNorvMemSegmentTable copy = t;
    if (!IsolatePiece(copy, 1, KernelDataAddress, SectorTrailerStart(0) - 1, 1))
        return false;
    if (!IsolatePiece(copy, 2, SectorTrailerStart(0), SectorCrcAddress(0) - 1, 2))
        return false;
    t = copy;
    return true;
}

// ---------------------------------------------------------------- loading

bool TKeloQ60Mem::LoadFirmwareFile(const std::string &AFileName, int &LineCount, int &IoResult, int &Err)
{
    LineCount = 0;
    IoResult = 0;
    Err = 0;
    Clear();
    FileName = AFileName;
    TNorvMemRegionList regions;
    InitFirmwareRegions(regions);
    if (!LoadFromHexFile(AFileName, regions, IoResult, Err, LineCount))
        return false;
    PackSegments();
    const bool any = SplitSegmentsBySector();
    uint16_t version = 0;
    const bool haveVersion = GetPlatformVersion(version);
    PlatformVersion = version;
    bool valid = any && haveVersion && MemVersionMajor(version) >= 2 && MemVersionMajor(version) <= 6;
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
    return CalcCrc32(Q60Sectors[Sector].Start, Q60Sectors[Sector].End - 4);
}

uint32_t TKeloQ60Mem::ReadSectorCrc(int Sector) const
{
    return ValidSector(Sector) ? ReadDWord(SectorCrcAddress(Sector)) : 0;
}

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

uint32_t TKeloQ60Mem::UpdateConfigBlockCrc()
{
    const uint32_t crc = CalcConfigBlockCrc();
    WriteDWord(ConfigBlockCrcAddress, crc);
    return crc;
}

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
    Text.resize(SectorTrailerSize - 4);
    ReadBytes(SectorTrailerStart(Sector), SectorTrailerSize - 4, Text.data());
}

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

bool TKeloQ60Mem::GetPlatformVersion(uint16_t &Version) const
{
    return GetSectorVersion(0, Version);
}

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

void TKeloQ60Mem::GetModuleName(std::string &Text) const
{
    Text.clear();
    if (!MemVersionAtLeast(ConfigRomVersion(), 1, 7))
        return;
    uint8_t raw[CfgModuleNameSize];
    ReadBytes(CfgModuleName, CfgModuleNameSize, raw);
    Text = Trim(FlashText(raw, CfgModuleNameSize));
}

bool TKeloQ60Mem::SetConfigSignatureDateTime(const std::string &Date, const std::string &Time)
{
    if (!IsRangeLoaded(ConfigTrailerStart, ConfigBlockCrcEnd))
        return false;
    const auto date = PaddedField(Date, TrailerDateSize - 1, TrailerDateSize);
    const auto time = PaddedField(Time, 8, TrailerTimeSize);
    WriteBytes(ConfigDateAddress, TrailerDateSize, date.data());
    WriteBytes(ConfigTimeAddress, TrailerTimeSize, time.data());
    UpdateConfigBlockCrc();
    return true;
}

bool TKeloQ60Mem::StampConfigSignatureNow()
{
    TKeloQ60SectorSignature sig;
    if (!ReadConfigBlockSignature(sig))
        return false;
    static const char *const Months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TDateTime now = Now();
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    const std::string date = std::string(Months[(mo - 1) % 12]) + FormatDateTime(" dd yyyy", now);
    return SetConfigSignatureDateTime(date, FormatDateTime("hh:nn:ss", now));
}

// ---------------------------------------------------------------- kernel data

namespace {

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
        std::string raw;
        if (!ReadKernelField(f, layout, raw))
            return false;
    }
    uint8_t bytes[KernelDataSize12] = {};
    ReadBytes(KernelDataAddress, layout == 0 ? KernelDataSize10 : KernelDataSize12, bytes);
    return DecodeKernelData(bytes, sizeof bytes, Info);
}

bool TKeloQ60Mem::WriteKernelInfo(const TKeloQ60KernelInfo &Info)
{
    uint8_t version[2];
    if (!ReadLoaded(KernelDataAddress, 2, version))
        return false;
    const int layout = KernelLayoutOfBytes(version[0], version[1]);
    if (layout < 0)
        return false;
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
    stored.Version = uint16_t(version[0] << 8 | version[1]);
    uint8_t bytes[KernelDataSize12] = {};
    if (!EncodeKernelData(stored, bytes, sizeof bytes))
        return false;
    for (int f = 0; f < fields; ++f) {
        uint32_t address;
        int size;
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

int TKeloQ60Mem::GetModelCode() const
{
    TKeloQ60KernelInfo info;
    if (!ReadKernelInfo(info))
        return 0;
    const std::string product = NormalizeProductName(info.ProductName);
    int cls = AnalyzerClassFromProductName(product);
    bool rtc;
    bool sw;
    if (product == "KELO-Q60C" || product == "KELO-Q60S") {
        std::string name;
        GetInherentFirmwareName(name);
        const std::string a = GetFirmwareNameComponent(name, 'A');
        const std::string c = GetFirmwareNameComponent(name, 'C');
        rtc = a.find('O') != std::string::npos || IsZoraveModuleName(info.SystemInterfaceType);
        sw = !c.empty() && c[0] == 'W';
        if (a.rfind("Q60CL", 0) == 0)
            cls = 2;
    } else {
        rtc = HasRtcAndNvram(info.RtcType, info.NvramSize);
        sw = IsSwSystemInterface(info.SystemInterfaceType);
    }
    const bool zorave = IsZoraveSystemInterface(info.SystemInterfaceType);
    if (cls == 0)
        return 0;
    if (sw)
        return cls + 9;
    if (rtc && zorave)
        return cls + 6;
    if (rtc)
        return cls + 3;
    return cls;
}

bool TKeloQ60Mem::IsClassCOrCLModel() const
{
    const int c = GetModelCode();
    return c == 1 || c == 2 || c == 4 || c == 5 || c == 7 || c == 8 || c == 10 || c == 11;
}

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
    while (!Raw.empty() && Raw.back() == '\0')
        Raw.pop_back();
    return true;
}

} // namespace

void TKeloQ60Mem::ReadInherentFirmwareName(std::string &Text) const
{
    std::string raw;
    RawFirmwareName(*this, InherentNameAddress, raw);
    Text = TextCodec::Win1252ToUtf8(raw);
}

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

bool TKeloQ60Mem::SetAdaptedFirmwareName(const std::string &Name)
{
    if (!IsAdaptedNameBlockErased() ||
        !IsRangeLoaded(AdaptedNameAddress, AdaptedNameAddress + FirmwareNameBlockSize - 1))
        return false;
    const auto field = PaddedField(Name, FirmwareNameSize, FirmwareNameFieldSize);
    WriteBytes(AdaptedNameAddress, FirmwareNameFieldSize, field.data());
    UpdateAdaptedNameCrc();
    return true;
}

// ---------------------------------------------------------------- configuration block: reading

bool TKeloQ60Mem::TryGetConfigRomVersion(uint16_t &Version) const
{
    uint8_t b[2];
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

uint8_t TKeloQ60Mem::GetAsc0Protocol() const
{
    uint8_t b = 0xFF;
    return ReadLoaded(CfgAsc0StartupProtocol, 1, &b) ? b : 0xFF;
}

int TKeloQ60Mem::GetAsc0ProtocolCode() const
{
    return StartupProtocolCode(GetAsc0Protocol());
}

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

uint8_t TKeloQ60Mem::CountValidFunctionAreas() const
{
    uint8_t n = 0;
    TKeloQ60FunctionAreaEntry e;
    while (n < MaxConfigEntries && GetValidFunctionAreaEntry(n, e))
        ++n;
    return n;
}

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
                    break;
                }
    }
}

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

bool TKeloQ60Mem::SetFunctionAreaCount(uint8_t Value)
{
    return WriteConfigField(CfgFunctionAreaCount, 1, &Value);
}

bool TKeloQ60Mem::SetSensorCount(uint8_t Value)
{
    return WriteConfigField(CfgSensorCount, 1, &Value);
}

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

bool TKeloQ60Mem::SetParameterSignature(const std::string &Text)
{
    const auto field = PaddedField(Text, CfgParameterSignatureSize - 1, CfgParameterSignatureSize);
    return WriteConfigField(CfgParameterSignature, CfgParameterSignatureSize, field.data());
}

bool TKeloQ60Mem::SetParameterSignatureIfSupported(const std::string &Text)
{
    return MemVersionAtLeast(ConfigRomVersion(), 1, 7) && SetParameterSignature(Text);
}

void TKeloQ60Mem::LogConfigBlockAsHex()
{
    int err = 0;
    LogRangeAsHex(32, false, ConfigBlockStart, ConfigBlockEnd, err);
}
