#pragma once
// Shared pieces of the signal-file tests: a scratch folder per test and a
// recording description whose every field survives a write and read.

#include "RecordingMetadata.h"
#include "../../../tests/support/FreshFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Made afresh under the temporary folder, with a name nobody could have taken before.
class ScratchDir {
public:
    ScratchDir()
    {
        const std::string made = q60folders::MakeFolder(std::filesystem::temp_directory_path().string(), "signaltest");
        if (made.empty())
            throw std::runtime_error("no folder can be made for the test: " + std::string(std::strerror(errno)));
        m_path = made;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(std::string const &name) const { return (m_path / name).string(); }
    std::filesystem::path const &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void setText(char *field, char const *text)
{
    std::strncpy(field, text, RECORDING_TEXT_SIZE - 1);
}

// A recording of `sensors` sensors with `elements` elements spread evenly over
// them. Text fields are Windows-1252 and include non-ASCII bytes; the
// identifier is the first character of the element group name and every
// element has the same cycle time, so a read gives back the same bytes.
inline std::unique_ptr<RECORDING_METADATA> makeMetadata(int sensors, int elements)
{
    auto m = std::make_unique<RECORDING_METADATA>();
    std::memset(m.get(), 0, sizeof(RECORDING_METADATA));
    setText(m->mainSourceName, "Q60S analyzer");
    setText(m->mainSourceText1, "SN 4711");
    m->mainSourceValue = 17;
    setText(m->mainSourceText2, "FW 3.12");
    setText(m->elementGroupName, "Front door \xE9l\xE9ments");
    setText(m->identifier, "F");
    m->elementGroupValue = 2;
    m->sensorCount = static_cast<unsigned char>(sensors);
    for (int i = 0; i < sensors; ++i) {
        m->sensorFlags[i] = static_cast<unsigned char>(i % 2 ? 0x80 | i : i);
        std::string name = "T\xFC" "r sensor " + std::to_string(i + 1);
        setText(m->sensorNames[i], name.c_str());
        m->sensorValues[i] = static_cast<unsigned char>(10 + i);
        m->sensorNumbers[i] = 1000 + i;
        setText(m->sensorProductNames[i], ("RNGE7 \xB0" + std::to_string(i)).c_str());
        setText(m->sensorTexts1[i], ("ID " + std::to_string(i)).c_str());
        setText(m->sensorTexts2[i], ("FW 1." + std::to_string(i)).c_str());
    }
    m->doorModuleValue = 5;
    m->doorRangeRising = 1;
    m->doorModuleData = 0x42;
    m->cycleTime = 20000;
    m->elementCount = static_cast<unsigned char>(elements);
    for (int j = 0; j < elements; ++j) {
        int perSensor = sensors > 0 ? (elements + sensors - 1) / sensors : elements;
        m->elements[j].number = static_cast<unsigned char>(j % perSensor + 1);
        m->elements[j].sensorIndex = static_cast<unsigned char>(sensors > 0 ? j / perSensor : 0);
        setText(m->elementNames[j], ("E" + std::to_string(j + 1)).c_str());
        m->elementColours[j] = 0x00102030 + j;
        m->elementKinds[j] = j % 3 == 0 ? -2 : j; // any kind except the door and temperature kinds
        if (m->elementKinds[j] == 6 || m->elementKinds[j] == 12)
            m->elementKinds[j] = 100 + j;
        m->elementGroupValues[j] = static_cast<unsigned char>(j / 4);
    }
    return m;
}

inline std::vector<char> readAll(std::string const &fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeAll(std::string const &fileName, std::vector<char> const &bytes)
{
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
