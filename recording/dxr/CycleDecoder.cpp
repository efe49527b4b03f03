/*
 * Turns a group's stored cycles back into full images, one per call. A full cycle is copied out,
 * while a delta cycle carries a bit mask and only the changed values, which are laid over
 * m_previousImage. That image is the state shared between calls, so the result of a delta depends
 * on which cycle was decoded before it. decodeNextCycle first tries decodeInWindow, which works
 * directly on the file decoder's view of the chunk, and falls back to the slower path that copies
 * mask and values out and reports errors.
 */
#include "CycleDecoder.h"

#include "CycleDelta.h"
#include "CycleLayout.h"
#include "DxrBytes.h"
#include "DxrMessages.h"
#include "FileDecoder.h"

#include <cstring>

CycleDecoder::CycleDecoder(FileDecoder *decoder, int groupId) : m_owner(decoder), m_groupId(groupId)
{
    // measureGroup fills in the layout; the two arrays it hands back belong to this object and are
    // freed with delete[] in the destructor.
    dxrcycle::measureGroup(decoder, groupId, m_channelCount, m_elementSizes, m_valueCounts, m_imageSize, m_maskLength);
    m_cycleCount = decoder ? decoder->getCycleCount(groupId) : 0;
    if (m_cycleCount < 0)
        m_cycleCount = 0;
    // The parentheses zero this buffer, so a delta decoded before any other cycle is rebuilt on an
    // all-zero image. The minimum of one byte covers an empty image.
    m_previousImage = new unsigned char[m_imageSize > 0 ? m_imageSize : 1]();
    m_changedValues = new unsigned char[m_imageSize > 0 ? m_imageSize : 1];
    m_changeMask = new unsigned char[m_maskLength > 0 ? m_maskLength : 1];
    m_uniformSize = dxrcycle::uniformElementSize(m_channelCount, m_elementSizes, m_valueCounts);
    // Null unless the values share a size of 1, 2 or 4 bytes; decodeInWindow then leaves delta
    // cycles to the general path.
    m_applyDelta = dxrcycle::deltaApplyFor(m_uniformSize);
    for (int c = 0; c < m_channelCount; ++c)
        m_valueCount += m_valueCounts[c];
}

bool CycleDecoder::decodeInWindow(int position, int *cycleNumber, long long *timestamp, unsigned char *image)
{
    using dxrbytes::getInt;
    int size = 0;
    unsigned char const *chunk = m_owner->viewChunk(position, &size);
    // The payload of a cycle starts with 16 bytes that hold the cycle number at offset 0 and the
    // timestamp at offset 8; image or mask follows.
    if (!chunk || size < 16)
        return false;
    unsigned char const *payload = chunk + CHUNK_HEADER_SIZE;
    int const type = getInt(chunk + 4);
    if (type == CHUNK_TYPE_FULL_CYCLE) {
        if (size - 16 != m_imageSize)
            return false;
        if (m_imageSize > 0) {
            std::memcpy(image, payload + 16, static_cast<size_t>(m_imageSize));
            // A full cycle also replaces the base on which the next delta is rebuilt.
            std::memcpy(m_previousImage, payload + 16, static_cast<size_t>(m_imageSize));
        }
    } else if (type == CHUNK_TYPE_DELTA_CYCLE && m_applyDelta) {
        // The stored values must be exactly the ones the mask flags; the
        // window leaves room past the chunk for the rebuild's loads.
        int const valuesLength = size - 16 - m_maskLength;
        unsigned char const *mask = payload + 16;
        // This has to come before m_applyDelta, which takes no length and changes the previous
        // image in place. With 2-byte values, a 13-byte mask and size 39, valuesLength is 10, so
        // the mask must flag exactly 5 values.
        if (valuesLength < 0 || valuesLength > m_imageSize ||
            dxrcycle::flaggedValueCount(mask, m_valueCount) * m_uniformSize != valuesLength)
            return false;
        m_applyDelta(m_previousImage, m_valueCount, mask, mask + m_maskLength);
        std::memcpy(image, m_previousImage, static_cast<size_t>(m_imageSize));
    } else {
        return false;
    }
    if (cycleNumber)
        *cycleNumber = getInt(payload);
    if (timestamp)
        *timestamp = static_cast<long long>(dxrbytes::get64(payload + 8));
    // The view was read without a file read of its own here, so the position is set to the end of
    // this chunk by hand.
    m_owner->m_filePosition = position + CHUNK_HEADER_SIZE + size;
    return true;
}

CycleDecoder::~CycleDecoder()
{
    delete[] m_elementSizes;
    delete[] m_valueCounts;
    delete[] m_previousImage;
    delete[] m_changedValues;
    delete[] m_changeMask;
}

bool CycleDecoder::decodeNextCycle(int *cycleNumber, long long *timestamp, unsigned char *image)
{
    // A null image is accepted only when the group's image is empty, since nothing is copied then.
    if (m_nextImageNumber >= m_cycleCount || !m_owner || (!image && m_imageSize > 0))
        return false;
    int position = m_owner->getCyclePos(m_groupId, m_nextImageNumber);
    // Advanced before decoding, so a cycle that fails is not tried again by the next call.
    ++m_nextImageNumber;
    if (decodeInWindow(position, cycleNumber, timestamp, image))
        return true;
    int type = m_owner->determineChunkType(position);
    bool ok;
    int valuesLength = 0;
    if (type == CHUNK_TYPE_FULL_CYCLE) {
        ok = m_owner->decodeFullCycle(position, cycleNumber, timestamp, m_imageSize, image);
        if (!ok)
            dxrMessageBox("full", "decode error");
    } else if (type == CHUNK_TYPE_DELTA_CYCLE) {
        ok = m_owner->decodeDeltaCycle(position, cycleNumber, timestamp, m_maskLength, m_changeMask, m_changedValues,
                                       m_imageSize, &valuesLength);
        // One value size lets the delta be applied by a routine made for that size; mixed sizes
        // need the channel walk further down.
        if (ok && m_uniformSize != 0) {
            // Rebuilt in place on the previous image, which then is the result.
            switch (m_uniformSize) {
            case 1:
                ok = dxrcycle::applyDelta<1>(m_previousImage, m_valueCount, m_changeMask, m_maskLength,
                                             m_changedValues, valuesLength);
                break;
            case 2:
                ok = dxrcycle::applyDelta<2>(m_previousImage, m_valueCount, m_changeMask, m_maskLength,
                                             m_changedValues, valuesLength);
                break;
            default:
                ok = dxrcycle::applyDelta<4>(m_previousImage, m_valueCount, m_changeMask, m_maskLength,
                                             m_changedValues, valuesLength);
                break;
            }
            if (!ok)
                dxrMessageBox("delt", "decode error");
            if (m_imageSize > 0)
                std::memcpy(image, m_previousImage, static_cast<size_t>(m_imageSize));
            return ok;
        }
        if (ok) {
            // Rebuild on the previous image; the stored values must be exactly
            // the ones the mask flags, or the chunk is damaged.
            int offset = 0;
            int taken = 0;
            int k = 0;
            // k numbers the values across all channels and selects the mask bit: value 10 is bit 2
            // of byte 1. With one 4-byte value, then two 2-byte values and mask 101 in binary,
            // values 0 and 2 come from the chunk (6 bytes) and value 1 from the previous image at
            // offset 4.
            for (int c = 0; ok && c < m_channelCount; ++c) {
                int size = m_elementSizes[c];
                for (int v = 0; v < m_valueCounts[c]; ++v, ++k, offset += size) {
                    if (m_changeMask[k >> 3] & (1u << (k & 7))) {
                        if (size > valuesLength - taken) {
                            ok = false;
                            // Leaves the inner loop only; the cleared ok then ends the outer one.
                            break;
                        }
                        dxrcycle::copyValue(image + offset, m_changedValues + taken, size);
                        taken += size;
                    } else {
                        dxrcycle::copyValue(image + offset, m_previousImage + offset, size);
                    }
                }
            }
            // Catches the opposite mismatch, where stored values are left over after the last
            // flagged one.
            if (taken != valuesLength)
                ok = false;
        }
        if (!ok)
            dxrMessageBox("delt", "decode error");
    } else {
        dxrMessageBox("wrong type", "full");
        return false;
    }
    // Makes this image the base for the next delta; the single-size path returned earlier, having
    // updated m_previousImage in place.
    if (m_imageSize > 0)
        std::memcpy(m_previousImage, image, static_cast<size_t>(m_imageSize));
    return ok;
}

bool CycleDecoder::decodeGivenCycle(int imageNumber, int *cycleNumber, long long *timestamp, unsigned char *image)
{
    if (imageNumber < 0 || imageNumber >= m_cycleCount)
        return false;
    // Later decodeNextCycle calls go on from here: after cycle 4 comes 5. A delta is still rebuilt
    // on the image decoded last, so to jump to one, its predecessor must have been decoded just
    // before.
    m_nextImageNumber = imageNumber;
    return decodeNextCycle(cycleNumber, timestamp, image);
}

int CycleDecoder::getNextImageNumber() const
{
    return m_nextImageNumber;
}

int CycleDecoder::getImageSize() const
{
    return m_imageSize;
}

int CycleDecoder::getCycleCount() const
{
    return m_cycleCount;
}
