/*
 * Keeps a 1-based segment table free of gaps by shifting whole entries, and leaves it untouched
 * when a call is refused.
 */
#include "UnitNorvMem.h"

bool InsertSegment(const TNorvMemSegment &Segment, uint8_t Index, TNorvMemSegmentTable &Table)
{
    if (Table.Count >= MaxMemSegments || Index == 0 || Index > Table.Count + 1)
        return false;
    // From the top down, or Items[Index] would be copied over every later entry.
    for (int i = Table.Count; i >= Index; --i)
        Table.Items[i + 1] = Table.Items[i];
    Table.Items[Index] = Segment;
    ++Table.Count;
    return true;
}

bool DeleteSegment(uint8_t Index, TNorvMemSegmentTable &Table)
{
    if (Table.Count == 0 || Index == 0 || Index > Table.Count)
        return false;
    for (int i = Index; i < Table.Count; ++i)
        Table.Items[i] = Table.Items[i + 1];
    Table.Items[Table.Count] = TNorvMemSegment{};
    --Table.Count;
    return true;
}
