// Writes and reads back the largest recording the main program keeps: 150,001
// element cycles of 88 elements, with door changes and temperatures, through
// the flat functions; prints the time of each side and the file size.

#include "dxr_kq60w.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

int main()
{
    int const sensors = 8;
    int const elements = 88;
    int const cycles = 150001;
    std::string fileName =
        (std::filesystem::temp_directory_path() / ("signalbench_" + std::to_string(::getpid()) + ".dxr")).string();

    auto m = std::make_unique<RECORDING_METADATA>();
    std::memset(m.get(), 0, sizeof(RECORDING_METADATA));
    std::strcpy(m->mainSourceName, "Q60S");
    std::strcpy(m->elementGroupName, "Bench");
    m->sensorCount = sensors;
    m->elementCount = elements;
    m->cycleTime = 20000;
    for (int j = 0; j < elements; ++j) {
        m->elements[j].number = static_cast<unsigned char>(j % 11 + 1);
        m->elements[j].sensorIndex = static_cast<unsigned char>(j / 11);
        std::snprintf(m->elementNames[j], RECORDING_TEXT_SIZE, "E%d", j + 1);
    }

    auto start = std::chrono::steady_clock::now();
    void *h = openSignalFileBuilder(fileName.c_str(), "Q60Desk", "bench", nullptr, nullptr);
    if (!h || !writeSignalFileMetadata(h, m.get())) {
        std::printf("cannot write %s\n", fileName.c_str());
        return 1;
    }
    std::vector<short> values(elements);
    for (int c = 0; c < cycles; ++c) {
        // A person passing now and then: a few elements change per cycle.
        for (int j = 0; j < elements; ++j)
            values[j] = static_cast<short>((j * 37 + (c / 25) * (j % 5 == c % 5)) % 4096);
        if (c % 1000 == 0)
            writeDoorStatusChange(h, c + 1, c * 20000LL, c % 2000 ? 100 : 0, c % 2000 ? 100 : 0);
        if (c % 5000 == 0)
            for (int s = 1; s <= sensors; ++s)
                writeTemperatureValue(h, s, c + 1, c * 20000LL, static_cast<signed char>(20 + s));
        writeElementCycleValues(h, c + 1, c * 20000LL, values.data());
    }
    closeSignalFileBuilder(h);
    auto written = std::chrono::steady_clock::now();

    void *d = openSignalFileDecoder(fileName.c_str());
    if (!d) {
        std::printf("cannot read %s\n", fileName.c_str());
        return 1;
    }
    RECORDING_METADATA back;
    int count = 0;
    readSignalFileMetadata(d, &back, &count);
    int read = 0;
    int number = 0;
    long long time = 0;
    unsigned char left = 0, right = 0;
    while (readNextCycle(d, values.data(), &number, &time, &left, &right))
        ++read;
    closeSignalFileDecoder(d);
    auto done = std::chrono::steady_clock::now();

    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("%d cycles x %d elements: write %.0f ms, read %.0f ms (%d cycles read), file %.1f MB\n", cycles,
                elements, ms(start, written), ms(written, done), read,
                std::filesystem::file_size(fileName) / 1e6);
    std::filesystem::remove(fileName);
    return read == cycles ? 0 : 1;
}
