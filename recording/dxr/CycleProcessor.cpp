/*
 * Turns successive images of one group into full or delta chunks, which the FileBuilder writes.
 * The constructor measures the image and allocates the buffers, and addCycle compares each new
 * image with the last one written and chooses the form. The previous image is replaced only after
 * a successful write, so a delta builds on the cycle written just before it.
 */
#include "CycleProcessor.h"

#include "CycleLayout.h"
#include "FileBuilder.h"

#include <cstring>

CycleProcessor::CycleProcessor(FileBuilder *builder, int groupId) : m_owner(builder), m_groupId(groupId)
{
    dxrcycle::measureGroup(builder, groupId, m_channelCount, m_elementSizes, m_valueCounts, m_imageSize, m_maskLength);
    // An unknown group leaves the sizes at 0, hence the minimum of one byte.
    m_previousImage = new unsigned char[m_imageSize > 0 ? m_imageSize : 1]();
    m_changedValues = new unsigned char[m_imageSize > 0 ? m_imageSize : 1];
    m_changeMask = new unsigned char[m_maskLength > 0 ? m_maskLength : 1];
    // Mixed value sizes give size 0 and so a null build, which sends addCycle to its
    // value-by-value loop.
    m_buildDelta =
        dxrcycle::deltaBuildFor(dxrcycle::uniformElementSize(m_channelCount, m_elementSizes, m_valueCounts));
    for (int c = 0; c < m_channelCount; ++c)
        m_valueCount += m_valueCounts[c];
}

CycleProcessor::~CycleProcessor()
{
    delete[] m_elementSizes;
    delete[] m_valueCounts;
    delete[] m_previousImage;
    delete[] m_changedValues;
    delete[] m_changeMask;
}

bool CycleProcessor::addCycle(int cycleNumber, long long timestamp, unsigned char *image)
{
    if (!m_owner || (!image && m_imageSize > 0))
        return false;
    // With a maximum of 20, a full cycle is followed by at most 20 deltas; a full cycle written
    // earlier restarts the count.
    if (m_hasPrevious && m_deltaCounter < m_maxDeltaCycles) {
        int changedBytes = 0;
        if (m_buildDelta) {
            // m_changedValues holds a whole image, all of which the build may write.
            changedBytes = m_buildDelta(image, m_previousImage, m_valueCount, m_changeMask, m_changedValues);
        } else {
            // The loop below only sets bits, so those of the last cycle must be cleared first.
            std::memset(m_changeMask, 0, static_cast<size_t>(m_maskLength));
            int offset = 0;
            int k = 0;
            for (int c = 0; c < m_channelCount; ++c) {
                int size = m_elementSizes[c];
                for (int v = 0; v < m_valueCounts[c]; ++v, ++k, offset += size) {
                    if (dxrcycle::valueDiffers(image + offset, m_previousImage + offset, size)) {
                        // k runs on across the channels: value 10 sets bit 2 of byte 1.
                        m_changeMask[k >> 3] |= static_cast<unsigned char>(1u << (k & 7));
                        dxrcycle::copyValue(m_changedValues + changedBytes, image + offset, size);
                        changedBytes += size;
                    }
                }
            }
        }
        // A delta only when strictly smaller than the full image.
        if (m_maskLength + changedBytes < m_imageSize) {
            // For 16 one-byte values the mask takes 2 bytes: 13 changes make 15 bytes and go out
            // as a delta, 14 make 16 and go out full.
            bool ok = m_owner->writeDeltaCycle(m_groupId, cycleNumber, timestamp, m_changeMask, m_maskLength,
                                               m_changedValues, changedBytes);
            if (ok) {
                ++m_deltaCounter;
                std::memcpy(m_previousImage, image, static_cast<size_t>(m_imageSize));
            } else {
                // The chunk is not in the file: the previous image stays, and
                // the next cycle goes out full so that nothing builds on a gap.
                m_hasPrevious = false;
            }
            return ok;
        }
    }
    bool ok = m_owner->writeFullCycle(m_groupId, cycleNumber, timestamp, image, m_imageSize);
    if (ok) {
        m_deltaCounter = 0;
        // An empty image may be null, so nothing is copied then.
        if (m_imageSize > 0)
            std::memcpy(m_previousImage, image, static_cast<size_t>(m_imageSize));
        m_hasPrevious = true;
    } else {
        m_hasPrevious = false;
    }
    return ok;
}

void CycleProcessor::setMaxDeltaCycles(int maximum)
{
    m_maxDeltaCycles = maximum;
}

int CycleProcessor::getImageSize() const
{
    return m_imageSize;
}

int CycleProcessor::getMaskLength() const
{
    return m_maskLength;
}
