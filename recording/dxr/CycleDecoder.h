#pragma once
// Reader side of the cycle coding of one group: decodes the group's cycles in
// order, rebuilding delta cycles on the previous decoded image.

class FileDecoder;

class CycleDecoder {
public:
    // Layout from the decoder's group and channel records.
    CycleDecoder(FileDecoder *decoder, int groupId);
    ~CycleDecoder();
    CycleDecoder(const CycleDecoder &) = delete;
    CycleDecoder &operator=(const CycleDecoder &) = delete;

    // Decodes cycle (next image number) into image (S bytes) and advances.
    // False after the last cycle, for an unreadable or damaged chunk, and for
    // a delta whose mask and values do not match the group's layout.
    bool decodeNextCycle(int *cycleNumber, long long *timestamp, unsigned char *image);
    // False when imageNumber is outside 0 .. cycle count - 1.
    bool decodeGivenCycle(int imageNumber, int *cycleNumber, long long *timestamp, unsigned char *image);
    int getNextImageNumber() const;
    int getImageSize() const;
    int getCycleCount() const;

private:
    // Decodes a well-formed cycle chunk of the usual kinds straight from the
    // decoder's read window. False, having changed nothing, for anything else,
    // which the full decoding then reads and reports.
    bool decodeInWindow(int position, int *cycleNumber, long long *timestamp, unsigned char *image);

    FileDecoder *m_owner;
    int m_groupId;
    int m_channelCount = 0;
    int *m_elementSizes = nullptr;
    int *m_valueCounts = nullptr;
    int m_imageSize = 0;
    int m_maskLength = 0;
    int m_valueCount = 0;
    int m_uniformSize = 0; // the one value size of the image, or 0
    void (*m_applyDelta)(unsigned char *, int, unsigned char const *, unsigned char const *) = nullptr;
    unsigned char *m_previousImage = nullptr;
    unsigned char *m_changedValues = nullptr;
    unsigned char *m_changeMask = nullptr;
    int m_cycleCount = 0;
    int m_nextImageNumber = 0;
};
