#pragma once
// Building a delta cycle of a group whose values all have one size (1, 2 or 4
// bytes) against the group's previous image, for writing a recording, and
// rebuilding it on that image, for reading every cycle of one. Internal to
// the library.
//
// Where the processor has SSSE3 (every x86-64 processor since about 2008,
// with or without AVX2) each mask byte is applied to its eight values at once:
// a table gives, for the mask byte, the shuffle that spreads the stored values
// over the lanes whose bits are set, and the previous values are kept in the
// others. Building, the mask byte of eight values is found at once and a table
// gives the shuffle that packs the changed ones together. Elsewhere, and in a
// build with Q60_DXR_SIMD off, the set bits are visited one by one. Both give
// the same image, and the same mask and stored values.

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

// The change mask (all (valueCount + 7) / 8 bytes, bits beyond the values
// clear) and the changed values of image against previous, each valueCount
// values; returns the number of bytes stored in changed. changed has room for
// a whole image and may be written beyond the bytes stored.
using DeltaBuild = int (*)(unsigned char const *image, unsigned char const *previous, int valueCount,
                           unsigned char *mask, unsigned char *changed);

// The build for values of size bytes (1, 2 or 4), on this processor; null
// for other sizes.
DeltaBuild deltaBuildFor(int size);
// The same without vector instructions, whatever the processor has.
DeltaBuild plainDeltaBuildFor(int size);

// The rebuild for values of size bytes (1, 2 or 4), on this processor; null
// for other sizes.
DeltaApply deltaApplyFor(int size);
// The same without vector instructions, whatever the processor has.
DeltaApply plainDeltaApplyFor(int size);
// Whether deltaApplyFor and deltaBuildFor use vector instructions here.
bool deltaApplyIsVectored();

} // namespace dxrcycle
