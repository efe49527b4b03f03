// A file of arbitrary bytes goes through everything the main program does
// with a signal file: open, description, header texts, door and temperature
// queries, every element cycle, the event chunks, close.

#include "FuzzSupport.h"
#include "SignalFileDecoder.h"
#include "dxr_kq60w.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In a folder this process made: a fixed name in the shared temporary folder could be anyone's.
    static std::string const fileName = q60fuzz::ScratchFolder() + "in.dxr";
    FILE *f = std::fopen(fileName.c_str(), "wb");
    if (!f)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    void *h = openSignalFileDecoder(fileName.c_str());
    if (h) {
        auto *d = static_cast<SignalFileDecoder *>(h);
        RECORDING_METADATA m;
        int cycles = 0;
        readSignalFileMetadata(h, &m, &cycles);
        std::vector<char> text(1000), text2(1000), text3(1000), text4(1000);
        long long stamp = 0;
        d->decodeCopyright(text.data());
        d->decodeSoftwareInfo(text.data(), text2.data());
        d->decodeUserInfo(text.data(), text2.data());
        d->decodeSystemInfo(text.data(), text2.data(), text3.data(), text4.data());
        d->decodeTimeAndPlaceInfo(&stamp, text.data());
        getDoorStatusChangeCount(h);
        for (int s = 0; s <= 9; ++s) {
            int n = getTemperatureCount(h, s);
            for (int k = 0; k <= n + 1 && k < 1000; ++k) {
                int number = 0;
                long long time = 0;
                signed char value = 0;
                getTemperature(h, s, k, &number, &time, &value);
            }
        }
        std::vector<short> values(m.elementCount + 1);
        for (int c = 0; c < 100000; ++c) {
            int number = 0;
            long long time = 0;
            unsigned char left = 0, right = 0;
            if (!readNextCycle(h, values.data(), &number, &time, &left, &right))
                break;
        }
        GPS_DATA gps;
        d->decodeGpsData(0, &gps);
        APC_ENTRY apcEntries[128];
        APC_RESULT apc{0, 0, 0, apcEntries};
        d->decodeApcResult(0, &apc);
        std::vector<std::vector<char>> texts(128, std::vector<char>(1000));
        MANUAL_ENTRY manualEntries[128];
        for (int i = 0; i < 128; ++i)
            manualEntries[i].entryText = texts[i].data();
        MANUAL_RESULT manual{0, 0, 0, manualEntries};
        d->decodeManualResult(0, &manual);
        if (!closeSignalFileDecoder(h))
            delete d;
    }
    ::unlink(fileName.c_str());
    return 0;
}
