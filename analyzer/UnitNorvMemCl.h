#pragma once
// TNorvMem: a byte image of a device's 1 MB address space with the list of
// address ranges (segments) that hold loaded data. Filled from Intel HEX files or
// by the program, read by address and range, checksummed and listed as HEX lines.
// Operations report failures through Ok flags and codes, never by exceptions.

#include "UnitNorvMem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Codes of the image (the HEX loader adds those of UnitNorvHexFiles).
constexpr int MemErrOverlap = 4864;        // the block overlaps a loaded segment
constexpr int MemErrTableFull = 4865;      // a new segment is needed and 255 are in use
constexpr int MemErrBeyondImage = 4866;    // the block or range ends beyond 0xFFFFF
constexpr int MemErrNotLoaded = 4867;      // the range is not wholly inside one segment
constexpr int MemErrCopy = 4868;           // copying into the caller's buffer failed
constexpr int MemErrHexEnd = 5536;         // HEX output: end address beyond 0xFFFFF
constexpr int MemErrHexWindow = 5537;      // HEX output: range exceeds its 64 KB window

class TNorvMem {
public:
    // Create: fill byte 0xFF. CreateEx: the given fill byte. Both start cleared.
    // A derived class that overrides Clear calls its own Clear in its constructor
    // (a base constructor cannot reach the override).
    TNorvMem();
    explicit TNorvMem(uint8_t FillByte);
    virtual ~TNorvMem() = default;

    static constexpr uint32_t ImageSize = 0x100000;

    uint32_t MaxAddress = ImageSize - 1;
    std::vector<uint8_t> Image;   // ImageSize bytes, allocated with the object
    uint8_t FillByte = 0xFF;
    uint8_t Count = 0;
    TNorvMemSegment Segments[MaxMemSegments + 1]; // 1-based, Segments[1..Count]
    // Wider than a byte so that a scan over a full table ends after entry 255
    // instead of wrapping round to the start.
    int ScanIndex = 1;
    uint8_t ScanTag = 0;
    uint32_t ReadCursor = 0;
    uint32_t ReadEnd = 0;

    // Every byte to FillByte, no segments; the scan state is kept.
    virtual void Clear();

    // Raw byte access; the segment list is not touched. Ok is false, and nothing
    // is copied, unless the range lies wholly inside the image and Count >= 0.
    void ReadBytesChecked(int64_t Address, int64_t Count, void *Buffer, bool &Ok) const;
    void ReadBytes(int64_t Address, int64_t Count, void *Buffer) const;
    void WriteBytesChecked(int64_t Address, int64_t Count, const void *Buffer, bool &Ok);
    void WriteBytes(int64_t Address, int64_t Count, const void *Buffer);
    void WriteDWord(uint32_t Address, uint32_t Value);   // least significant byte first
    uint32_t ReadDWord(uint32_t Address) const;          // 0 when the read fails
    uint8_t GetByte(uint32_t Address) const;             // FillByte beyond MaxAddress

    // Stores Data as the contents of Segment and records it. End below start:
    // true, nothing stored. Codes 4864 (overlap), 4865 (table full), 4866 (ends
    // beyond the image). Bytes missing at the end of a short Data keep their value.
    bool AddBlock(const TNorvMemSegment &Segment, std::string_view Data, int &Err);
    // AddBlock of Count bytes of Data at Address; 4866 when they end beyond the image.
    bool AddBuffer(uint32_t Address, uint32_t Count, int &Err, const void *Data, uint8_t Tag);

    bool FindOverlappingSegment(const TNorvMemSegment &Segment, uint8_t &Index) const;
    bool FindAdjacentSegment(const TNorvMemSegment &Segment, uint8_t &Index, bool &AtEnd) const;
    bool JoinSegmentPair(const TNorvMemSegment &A, const TNorvMemSegment &B, uint32_t &NewStart,
                         uint32_t &NewEnd) const;
    void SortSegments();
    void RemoveEmptySegments();
    void MergeAdjacentSegments();
    void PackSegments();

    // Segment scan: callers begin with the tag they want (0 = every tag).
    void BeginSegmentScan(uint8_t Tag);
    bool NextSegment(uint32_t &Start, uint32_t &End);
    void ReadSegmentData(std::string &Bytes);    // the current segment; empty without one

    bool FindContainingSegment(uint32_t Start, uint32_t End, TNorvMemSegment &Segment) const;
    TNorvMemSegment GetSegment(int Index) const;  // the empty segment outside 1..Count
    // Image[Start..End] when the range lies inside one loaded segment, else empty.
    void ReadRange(uint32_t Start, uint32_t End, std::string &Bytes) const;
    // Count bytes from Address into Buffer: 4866 beyond the image, 4867 not inside
    // one loaded segment, 4868 when the copy fails.
    bool ReadBlock(uint32_t Address, uint32_t Count, int &Err, void *Buffer) const;
    bool IsRangeLoaded(uint32_t Start, uint32_t End) const;
    // Standard CRC-32 of Image[Start..End]; a range reaching beyond the image is
    // cut at its end, an empty or outside range gives the CRC of no bytes (0).
    uint32_t CalcCrc32(uint32_t Start, uint32_t End) const;

    // Loads an Intel HEX file into the windows of Regions, each record taking its
    // window's tag. On failure Err holds the code, LineCount the number of records
    // handled before the failing line, and what was loaded before stays.
    bool LoadFromHexFile(const std::string &FileName, const TNorvMemRegionList &Regions, int &IoResult,
                         int &Err, int &LineCount);
    // Lists Image[Start..End] as HEX lines in the log window: one segment-address
    // record, then data records of RecordLength (1..255) bytes; no end record.
    bool LogRangeAsHex(uint8_t RecordLength, bool Align64K, uint32_t Start, uint32_t End, int &Err);
    // The same lines, handed to Sink instead of the log window.
    bool FormatRangeAsHex(uint8_t RecordLength, bool Align64K, uint32_t Start, uint32_t End, int &Err,
                          const std::function<void(const std::string &)> &Sink) const;
    // Writes Image[Start..End] to an open file descriptor; true when every byte was written.
    bool WriteRangeToFile(int Handle, uint32_t Start, uint32_t End) const;
};
