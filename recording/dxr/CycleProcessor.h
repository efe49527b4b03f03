#pragma once
// Writer side of the cycle coding of one group: each cycle becomes a full
// image chunk or, when strictly smaller, a delta chunk of a change mask and the
// changed values. A full cycle is forced after the maximum number of deltas.

#include "CycleDelta.h"

class FileBuilder;

class CycleProcessor {
public:
    // Layout from the builder's group and channel records; the group's
    // channels must have been written.
    CycleProcessor(FileBuilder *builder, int groupId);
    ~CycleProcessor();
    CycleProcessor(const CycleProcessor &) = delete;
    CycleProcessor &operator=(const CycleProcessor &) = delete;

    // Writes one full or delta cycle chunk; true when it was written. When the
    // write fails the previous image is kept and the next cycle is written full.
    bool addCycle(int cycleNumber, long long timestamp, unsigned char *image);
    void setMaxDeltaCycles(int maximum); // default 20; 0 or less: every cycle full

    int getImageSize() const;
    int getMaskLength() const;

private:
    FileBuilder *m_owner;
    int m_groupId;
    int m_channelCount = 0;
    int *m_elementSizes = nullptr;
    int *m_valueCounts = nullptr;
    int m_imageSize = 0;
    int m_maskLength = 0;
    int m_valueCount = 0;
    dxrcycle::DeltaBuild m_buildDelta = nullptr; // for the image's one value size; none for mixed sizes
    unsigned char *m_previousImage = nullptr;
    unsigned char *m_changedValues = nullptr;
    unsigned char *m_changeMask = nullptr;
    int m_deltaCounter = 0;
    int m_maxDeltaCycles = 20;
    bool m_hasPrevious = false;
};
