#pragma once
// Segment records of the memory images: an address range with the kind of region
// it belongs to, the counted table of up to 255 of them, the list of address
// windows a HEX file may fill, and the table's insert and delete routines.

#include <cstdint>

// Region kinds carried in the tag; 0 = no kind (and "every tag" as a scan filter).
constexpr uint8_t SegTagAny = 0;
constexpr uint8_t SegTagFirmware = 2;
constexpr uint8_t SegTagUpdateModule = 3;

struct TNorvMemSegment {
    uint32_t StartAddress = 0;
    uint32_t EndAddress = 0;   // inclusive; below StartAddress marks an empty place
    uint8_t Tag = 0;
    bool operator==(const TNorvMemSegment &) const = default;
};

constexpr int MaxMemSegments = 255;

struct TNorvMemSegmentTable {
    uint8_t Count = 0;
    TNorvMemSegment Items[MaxMemSegments + 1]; // 1-based: Items[1..Count]; Items[0] unused
};

constexpr int MaxMemRegions = 7;

struct TNorvMemRegionList {
    uint8_t Count = 0;
    TNorvMemSegment Items[MaxMemRegions + 1];  // 1-based: Items[1..Count]; Items[0] unused
};

// False and nothing changed when the table is full, Index is 0 or Index > Count + 1;
// else Items[Index..Count] move up one place and Segment takes place Index.
bool InsertSegment(const TNorvMemSegment &Segment, uint8_t Index, TNorvMemSegmentTable &Table);

// False when Count is 0, Index is 0 or Index > Count; else the following items
// move down one place and the old last place becomes the empty segment.
bool DeleteSegment(uint8_t Index, TNorvMemSegmentTable &Table);
