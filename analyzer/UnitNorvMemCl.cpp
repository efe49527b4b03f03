/*
 * Keeps one flat byte image and a table of the ranges in it that hold data. Data is recorded
 * through AddBlock, which the HEX loader reaches record by record through AddBuffer; the raw
 * writes change bytes without touching the table. ReadRange and ReadBlock accept a range only if a
 * single entry covers it, so pieces loaded out of order may need PackSegments, which sorts and
 * then joins, before they can be read across. A scan calls BeginSegmentScan, then NextSegment and
 * ReadSegmentData in turn, which share the scan index and read cursor.
 */
#include "UnitNorvMemCl.h"

#include "UnitNorvCRC.h"
#include "UnitNorvHexFiles.h"
#include "UnitNorvLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// An end below the start marks an entry that a join emptied; RemoveEmptySegments
// takes such entries out.
bool IsEmptyRange(const TNorvMemSegment &s)
{
    return s.EndAddress < s.StartAddress;
}

} // namespace

TNorvMem::TNorvMem() : TNorvMem(0xFF) {}

TNorvMem::TNorvMem(uint8_t Fill) : Image(ImageSize), FillByte(Fill)
{
    // Runs after FillByte is set, because the vector starts as zeros and takes its fill value
    // here.
    TNorvMem::Clear();
}

void TNorvMem::Clear()
{
    std::fill(Image.begin(), Image.end(), FillByte);
    // Also ends a scan in progress: its index, at least 1, is now above Count.
    Count = 0;
    for (auto &s : Segments)
        s = TNorvMemSegment{};
}

// ---------------------------------------------------------------- raw bytes

void TNorvMem::ReadBytesChecked(int64_t Address, int64_t N, void *Buffer, bool &Ok) const
{
    // The end may equal MaxAddress + 1: one byte at 0xFFFFF passes, two bytes there do not. A null
    // Buffer passes only with N = 0.
    Ok = Address >= 0 && Address <= int64_t(MaxAddress) && N >= 0 && Address + N <= int64_t(MaxAddress) + 1 &&
         (N == 0 || Buffer != nullptr);
    if (Ok && N > 0)
        std::memcpy(Buffer, Image.data() + Address, size_t(N));
}

void TNorvMem::ReadBytes(int64_t Address, int64_t N, void *Buffer) const
{
    // The outcome is dropped, so after a refused read the caller's buffer simply keeps its old
    // contents.
    bool ok;
    ReadBytesChecked(Address, N, Buffer, ok);
}

void TNorvMem::WriteBytesChecked(int64_t Address, int64_t N, const void *Buffer, bool &Ok)
{
    Ok = Address >= 0 && Address <= int64_t(MaxAddress) && N >= 0 && Address + N <= int64_t(MaxAddress) + 1 &&
         (N == 0 || Buffer != nullptr);
    if (Ok && N > 0)
        std::memcpy(Image.data() + Address, Buffer, size_t(N));
}

void TNorvMem::WriteBytes(int64_t Address, int64_t N, const void *Buffer)
{
    bool ok;
    WriteBytesChecked(Address, N, Buffer, ok);
}

void TNorvMem::WriteDWord(uint32_t Address, uint32_t Value)
{
    // Split by shifts, so the stored order does not depend on the host: 0x11223344 is stored as 44
    // 33 22 11.
    const uint8_t b[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
    WriteBytes(Address, 4, b);
}

uint32_t TNorvMem::ReadDWord(uint32_t Address) const
{
    uint8_t b[4];
    bool ok;
    ReadBytesChecked(Address, 4, b, ok);
    // b is still uninitialised after a refused read and must not be combined. A returned 0 can
    // therefore mean either failure or four stored zero bytes.
    if (!ok)
        return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint8_t TNorvMem::GetByte(uint32_t Address) const
{
    return Address > MaxAddress ? FillByte : Image[Address];
}

// ---------------------------------------------------------------- segments

bool TNorvMem::AddBlock(const TNorvMemSegment &Segment, std::string_view Data, int &Err)
{
    if (Segment.EndAddress < Segment.StartAddress)
        return true;
    // The segment table would take any range; the image must never be written past its end.
    if (Segment.EndAddress > MaxAddress) {
        Err = MemErrBeyondImage;
        return false;
    }
    // All checks come before the copy, so a refused block changes neither the image nor the table.
    uint8_t index = 0;
    if (FindOverlappingSegment(Segment, index)) {
        Err = MemErrOverlap;
        return false;
    }
    bool atEnd = false;
    const bool adjacent = FindAdjacentSegment(Segment, index, atEnd);
    // A neighbour with another tag cannot be extended, since an entry carries one tag for its
    // whole range. A full table still accepts blocks that extend an entry.
    const bool needNew = !adjacent || Segments[index].Tag != Segment.Tag;
    if (needNew && Count >= MaxMemSegments) {
        Err = MemErrTableFull;
        return false;
    }
    const size_t length = size_t(Segment.EndAddress - Segment.StartAddress) + 1;
    // Data longer than the segment is cut to its length; shorter Data still has the whole segment
    // recorded as loaded.
    if (!Data.empty())
        std::memcpy(Image.data() + Segment.StartAddress, Data.data(), std::min(length, Data.size()));
    if (needNew) {
        ++Count;
        Segments[Count] = Segment;
    } else if (atEnd) {
        // Only one neighbour grows. With 0x00..0x0F and 0x20..0x2F loaded under one tag, adding
        // 0x10..0x1F gives 0x00..0x1F, and 0x20..0x2F stays a separate entry until the segments
        // are merged.
        Segments[index].EndAddress = Segment.EndAddress;
    } else {
        Segments[index].StartAddress = Segment.StartAddress;
    }
    return true;
}

bool TNorvMem::AddBuffer(uint32_t Address, uint32_t N, int &Err, const void *Data, uint8_t Tag)
{
    if (N == 0)
        return true;
    // In 64 bits, so that an address near the top of the 32-bit range cannot wrap to a small end
    // and pass the check.
    const uint64_t end = uint64_t(Address) + N - 1;
    if (end > MaxAddress) {
        Err = MemErrBeyondImage;
        return false;
    }
    const TNorvMemSegment seg{Address, uint32_t(end), Tag};
    // Null Data becomes an empty view: the range is recorded as loaded while its bytes keep their
    // present values.
    return AddBlock(seg, std::string_view(static_cast<const char *>(Data), Data ? N : 0), Err);
}

bool TNorvMem::FindOverlappingSegment(const TNorvMemSegment &Segment, uint8_t &Index) const
{
    auto inside = [](uint32_t a, const TNorvMemSegment &s) { return a >= s.StartAddress && a <= s.EndAddress; };
    for (int i = 1; i <= Count; ++i) {
        const TNorvMemSegment &s = Segments[i];
        // Two ranges overlap exactly when one of them starts inside the other. Both tests are
        // needed: a new 0x00..0xFF around a loaded 0x10..0x1F is caught only by the second.
        if (inside(Segment.StartAddress, s) || inside(s.StartAddress, Segment)) {
            Index = uint8_t(i);
            return true;
        }
    }
    return false;
}

bool TNorvMem::FindAdjacentSegment(const TNorvMemSegment &Segment, uint8_t &Index, bool &AtEnd) const
{
    for (int i = 1; i <= Count; ++i) {
        const TNorvMemSegment &s = Segments[i];
        // Widened before adding 1, or an end of 0xFFFFFFFF would wrap and appear to touch a
        // segment starting at 0. The first match in table order wins, whatever its tag.
        if (uint64_t(Segment.StartAddress) == uint64_t(s.EndAddress) + 1) {
            Index = uint8_t(i);
            AtEnd = true;
            return true;
        }
        if (uint64_t(Segment.EndAddress) + 1 == uint64_t(s.StartAddress)) {
            Index = uint8_t(i);
            AtEnd = false;
            return true;
        }
    }
    return false;
}

bool TNorvMem::JoinSegmentPair(const TNorvMemSegment &A, const TNorvMemSegment &B, uint32_t &NewStart,
                               uint32_t &NewEnd) const
{
    // Accepts the pair in either order and leaves NewStart and NewEnd unset when it returns false.
    // Empty entries are refused because their bounds are markers, not addresses.
    if (A.Tag != B.Tag || IsEmptyRange(A) || IsEmptyRange(B))
        return false;
    if (A.EndAddress != MaxAddress && uint64_t(A.EndAddress) + 1 == B.StartAddress) {
        NewStart = A.StartAddress;
        NewEnd = B.EndAddress;
        return true;
    }
    if (B.EndAddress != MaxAddress && uint64_t(B.EndAddress) + 1 == A.StartAddress) {
        NewStart = B.StartAddress;
        NewEnd = A.EndAddress;
        return true;
    }
    return false;
}

void TNorvMem::SortSegments()
{
    std::stable_sort(Segments + 1, Segments + 1 + Count, [](const TNorvMemSegment &a, const TNorvMemSegment &b) {
        return a.StartAddress < b.StartAddress;
    });
}

void TNorvMem::RemoveEmptySegments()
{
    // Compacts in place: kept never exceeds i, so no entry is overwritten before it has been
    // looked at, and the order is preserved.
    int kept = 0;
    for (int i = 1; i <= Count; ++i)
        if (!IsEmptyRange(Segments[i]))
            Segments[++kept] = Segments[i];
    for (int i = kept + 1; i <= Count; ++i)
        Segments[i] = TNorvMemSegment{};
    Count = uint8_t(kept);
}

void TNorvMem::MergeAdjacentSegments()
{
    // Compares table neighbours only, so the table must be sorted for every touching pair to be
    // found. Each join removes an entry and shifts the later ones, hence the restart: 0x00..0x0F,
    // 0x10..0x1F, 0x20..0x2F become 0x00..0x1F, 0x20..0x2F, then 0x00..0x2F.
    bool joined = true;
    while (joined) {
        joined = false;
        for (int i = 1; i < Count; ++i) {
            uint32_t s, e;
            if (JoinSegmentPair(Segments[i], Segments[i + 1], s, e)) {
                Segments[i].StartAddress = s;
                Segments[i].EndAddress = e;
                // End 0 below start MaxAddress marks the absorbed entry as empty for the removal
                // that follows.
                Segments[i + 1] = TNorvMemSegment{MaxAddress, 0, Segments[i + 1].Tag};
                RemoveEmptySegments();
                joined = true;
                break;
            }
        }
    }
}

void TNorvMem::PackSegments()
{
    // Must come before the merge.
    SortSegments();
    MergeAdjacentSegments();
    for (int i = Count + 1; i <= MaxMemSegments; ++i)
        Segments[i] = TNorvMemSegment{};
}

void TNorvMem::BeginSegmentScan(uint8_t Tag)
{
    ScanIndex = 1;
    ScanTag = Tag;
}

bool TNorvMem::NextSegment(uint32_t &Start, uint32_t &End)
{
    // Does not step past the segment it returns: until ReadSegmentData moves the index on,
    // repeated calls give the same segment. A caller that wants only the bounds must still call it
    // to advance.
    if (ScanIndex < 1)
        ScanIndex = 1;
    while (ScanIndex <= Count && ScanTag != SegTagAny && Segments[ScanIndex].Tag != ScanTag)
        ++ScanIndex;
    if (ScanIndex > Count)
        return false;
    Start = Segments[ScanIndex].StartAddress;
    End = Segments[ScanIndex].EndAddress;
    ReadCursor = Start;
    ReadEnd = End;
    return true;
}

void TNorvMem::ReadSegmentData(std::string &Bytes)
{
    Bytes.clear();
    if (ReadCursor <= ReadEnd && ReadEnd <= MaxAddress) {
        Bytes.assign(reinterpret_cast<const char *>(Image.data()) + ReadCursor, size_t(ReadEnd - ReadCursor) + 1);
        // Moves the cursor past the end, so a second call without NextSegment yields no bytes,
        // though it still advances the index and so skips an entry.
        ReadCursor = ReadEnd + 1;
    }
    if (ScanIndex <= MaxMemSegments)
        ++ScanIndex;
}

bool TNorvMem::FindContainingSegment(uint32_t Start, uint32_t End, TNorvMemSegment &Segment) const
{
    for (int i = 1; i <= Count; ++i) {
        const TNorvMemSegment &s = Segments[i];
        // The range must fit in one entry; two touching entries that cover it together do not
        // count. An inverted range is not caught here, so the callers test for it first.
        if (s.StartAddress <= Start && End <= s.EndAddress) {
            // The copy carries tag 0 instead of the entry's own; GetSegment returns the tag as
            // well.
            Segment = TNorvMemSegment{s.StartAddress, s.EndAddress, 0};
            return true;
        }
    }
    return false;
}

TNorvMemSegment TNorvMem::GetSegment(int Index) const
{
    if (Index >= 1 && Index <= Count)
        return Segments[Index];
    return TNorvMemSegment{};
}

void TNorvMem::ReadRange(uint32_t Start, uint32_t End, std::string &Bytes) const
{
    Bytes.clear();
    TNorvMemSegment s;
    // Refusal shows only as an empty result, which a valid range never gives, as it has at least
    // one byte.
    if (End < Start || End > MaxAddress || !FindContainingSegment(Start, End, s))
        return;
    Bytes.assign(reinterpret_cast<const char *>(Image.data()) + Start, size_t(End - Start) + 1);
}

bool TNorvMem::ReadBlock(uint32_t Address, uint32_t N, int &Err, void *Buffer) const
{
    if (N == 0)
        return true;
    const uint64_t end = uint64_t(Address) + N - 1;
    if (end > MaxAddress) {
        Err = MemErrBeyondImage;
        return false;
    }
    if (!IsRangeLoaded(Address, uint32_t(end))) {
        Err = MemErrNotLoaded;
        return false;
    }
    bool ok;
    // The range has already been checked, so what can still fail here is a null Buffer.
    ReadBytesChecked(Address, N, Buffer, ok);
    if (!ok) {
        Err = MemErrCopy;
        return false;
    }
    return true;
}

bool TNorvMem::IsRangeLoaded(uint32_t Start, uint32_t End) const
{
    if (End < Start)
        return false;
    TNorvMemSegment s;
    return FindContainingSegment(Start, End, s);
}

uint32_t TNorvMem::CalcCrc32(uint32_t Start, uint32_t End) const
{
    if (Start > MaxAddress || End < Start)
        return 0;
    // Cut before the length is taken, so the CRC step never runs past the image; the start was
    // checked above.
    End = std::min(End, MaxAddress);
    return ~UpdateCrc32(0xFFFFFFFFu, Image.data() + Start, ptrdiff_t(End - Start) + 1);
}

// ---------------------------------------------------------------- Intel HEX

bool TNorvMem::LoadFromHexFile(const std::string &FileName, const TNorvMemRegionList &Regions, int &IoResult,
                               int &Err, int &LineCount)
{
    IoResult = 0;
    LineCount = 0;
    THexTextFile file;
    if (!file.Open(FileName, IoResult)) {
        Err = HexErrFile;
        return false;
    }
    // Limits the count to the places the list really has, as the caller sets Count freely.
    const int regionCount = std::min<int>(Regions.Count, MaxMemRegions);
    uint32_t base = 0;
    bool ok = false;
    std::string line;
    THexRecordBuffer rec;
    uint8_t type;
    uint16_t offset;
    for (;;) {
        if (!ReadHexRecordLine(file, line, type, IoResult, Err, rec, offset))
            break;
        const uint8_t n = rec[0];
        if (type == HexRecSegment || type == HexRecLinear) {
            if (n != 2) {
                Err = HexErrAddressRecord;
                break;
            }
            const uint32_t value = uint32_t(rec[1]) << 8 | rec[2];
            // Both record types replace the base for the data records that follow: a segment value
            // of 0x1000 and a linear value of 0x0001 both give 0x10000.
            base = type == HexRecSegment ? value << 4 : value << 16;
        } else if (type == HexRecEnd) {
            if (n != 0) {
                Err = HexErrEndRecordData;
                break;
            }
            ++LineCount;
            ok = true;
            // Leaves before the end-of-file test, so text after the end record is not read.
            break;
        } else {
            if (n == 0) {
                Err = HexErrNoData;
                break;
            }
            // A linear base of 0xFFFF0000 plus an offset and length can pass 32 bits; the wide sum
            // keeps such a record from wrapping to a low address.
            const uint64_t address = uint64_t(base) + offset;
            const uint64_t end = address + n - 1;
            if (end > MaxAddress) {
                Err = HexErrBeyondImage;
                break;
            }
            int region = 0;
            // The whole record must lie in one window, and the first that fits supplies the tag. A
            // record crossing from one window into the next is refused even if they touch.
            for (int i = 1; i <= regionCount && region == 0; ++i)
                if (Regions.Items[i].StartAddress <= address && end <= Regions.Items[i].EndAddress)
                    region = i;
            if (region == 0) {
                Err = HexErrOutsideRegions;
                break;
            }
            // A record that overlaps one loaded earlier fails here with the code AddBlock sets, so
            // loading the same file twice needs a Clear in between.
            if (!AddBuffer(uint32_t(address), n, Err, &rec[1], Regions.Items[region].Tag))
                break;
        }
        ++LineCount;
        const bool eof = file.Eof(IoResult);
        if (IoResult != 0) {
            Err = HexErrFile;
            break;
        }
        // The file ended after a record other than the end record, so it may be cut short.
        if (eof) {
            Err = HexErrNoEndRecord;
            break;
        }
    }
    int closeResult;
    // A failed close turns even a complete load into a failure, and its code replaces an earlier
    // one.
    if (!file.Close(closeResult)) {
        IoResult = closeResult;
        Err = HexErrFile;
        ok = false;
    }
    return ok;
}

bool TNorvMem::FormatRangeAsHex(uint8_t RecordLength, bool Align64K, uint32_t Start, uint32_t End, int &Err,
                                const std::function<void(const std::string &)> &Sink) const
{
    if (End > MaxAddress) {
        Err = MemErrHexEnd;
        return false;
    }
    // Without data bytes per record, or with an inverted range, nothing fits the window.
    if (RecordLength == 0 || End < Start) {
        Err = MemErrHexWindow;
        return false;
    }
    uint16_t segment = uint16_t(Start >> 4);
    // Aligned, the window starts on a 64 KB boundary; otherwise at most 15 bytes below Start. For
    // 0x12345 the segment is 0x1000 with offset 0x2345, or 0x1234 with offset 5.
    if (Align64K)
        segment &= 0xF000;
    uint32_t offset = Start - uint32_t(segment) * 16;
    // The offset field has 16 bits and only one segment record is written, so all the data must
    // fit in what is left of the window: with offset 5, at most 0xFFFB bytes.
    if (0x10000 - offset < End - Start + 1) {
        Err = MemErrHexWindow;
        return false;
    }
    const uint8_t seg[2] = {uint8_t(segment >> 8), uint8_t(segment)};
    Sink(FormatHexRecord(0, HexRecSegment, seg, 2));
    for (uint32_t a = Start; a <= End;) {
        // The last record takes what remains: 40 bytes at RecordLength 32 give records of 32 and
        // 8.
        const uint32_t n = std::min<uint32_t>(RecordLength, End - a + 1);
        Sink(FormatHexRecord(uint16_t(offset), HexRecData, Image.data() + a, uint8_t(n)));
        offset += n;
        a += n;
    }
    return true;
}

bool TNorvMem::LogRangeAsHex(uint8_t RecordLength, bool Align64K, uint32_t Start, uint32_t End, int &Err)
{
    return FormatRangeAsHex(RecordLength, Align64K, Start, End, Err,
                            [](const std::string &line) { AddLogLine(line); });
}

bool TNorvMem::WriteRangeToFile(int Handle, uint32_t Start, uint32_t End) const
{
    if (Handle < 0 || End < Start || End > MaxAddress)
        return false;
    const uint8_t *p = Image.data() + Start;
    size_t left = size_t(End - Start) + 1;
    while (left > 0) {
        // One call may write only part of the data, so the loop continues from where it stopped.
        // An interrupted call is repeated; a result of 0 counts as failure, or the loop might
        // never end.
        const ssize_t n = ::write(Handle, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}
