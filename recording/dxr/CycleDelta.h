#pragma once
// Rebuilding a delta cycle of a group whose values all have one size (1, 2 or
// 4 bytes) on the group's previous image, for reading every cycle of a
// recording. Internal to the library.
//
// Where the processor has SSSE3 (every x86-64 processor since about 2008,
// with or without AVX2) each mask byte is applied to its eight values at once:
// a table gives, for the mask byte, the shuffle that spreads the stored values
// over the lanes whose bits are set, and the previous values are kept in the
// others. Elsewhere, and in a build with Q60_DXR_SIMD off, the set bits are
// visited one by one. Both give the same image.

namespace dxrcycle {

// Bytes past the end of the stored values that a rebuild may load (and never
// uses); the values must be followed by that many readable bytes.
constexpr int DeltaReadSlack = 16;

// The number of values the mask flags among the first valueCount (bits
// beyond them are not counted).
int flaggedValueCount(unsigned char const *mask, int valueCount);

// Takes the next stored value into each of the first valueCount values of
// image whose mask bit is set. The caller has checked that values holds
// exactly flaggedValueCount values.
using DeltaApply = void (*)(unsigned char *image, int valueCount, unsigned char const *mask,
                            unsigned char const *values);

// The rebuild for values of size bytes (1, 2 or 4), on this processor; null
// for other sizes.
DeltaApply deltaApplyFor(int size);
// The same without vector instructions, whatever the processor has.
DeltaApply plainDeltaApplyFor(int size);
// Whether deltaApplyFor uses vector instructions here.
bool deltaApplyIsVectored();

} // namespace dxrcycle
