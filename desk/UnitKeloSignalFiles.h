#pragma once
// Signal files of a graph: writing the series model of a recording as a DXR
// file (version 6) or an old signal file of version 1 to 5, and reading either
// kind back into a series model with the function area described by its
// header. Every file is written beside its target under a temporary name and
// renamed into place only when complete, so a failed save never destroys the
// file it was to replace. No widget here.

#include "UnitKeloSignalSeries.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TKeloFA;
class TKeloFAQ60;

// Writes every element series of Model into FileName as Version (1..5 old
// signal file, 6 DXR). EightBit: one byte per value in old files. For an area
// on a serial link MeasuredCycleTimeUs stands in for its cycle time while
// writing. False with ErrorText set on any failure; the file at FileName is
// then what it was before.
bool WriteSignalFileData(const std::string &FileName, int Version, TKeloFA *FA, const TSignalSeriesModel &Model,
                         bool EightBit, uint16_t MeasuredCycleTimeUs, std::string &ErrorText);

enum class TSignalReadResult {
    Ok,
    DxrNotOpened,      // the decoder refused the file
    MetadataNotRead,   // metadata could not be read or converted
    NotASignalFile,    // old file: version byte outside 1..5 or shorter than its header
    Failed,            // ErrorText says why (cycle time overflow, too many sensors, ...)
    Cancelled,         // the progress function asked to stop
};

// Told how far the reading of an old signal file has come, in bytes of its
// values (Done of Total), every megabyte or so; false stops the reading.
using TSignalReadProgress = std::function<bool(long long Done, long long Total)>;

struct TSignalFileContent {
    std::unique_ptr<TKeloFAQ60> FA;   // made from the header; owned by the caller
    int FileVersion = 0;              // 1..5, 6 for DXR
    bool EightBit = false;
    bool IsDxr = false;
    int CycleCountInFile = 0;
    int Lowest = 32767, Highest = -32768;   // over every element value read
    std::string InfoText;            // the DXR file's descriptive data, for the message box
    bool CycleTimeOverflow = false;  // sample period × element count above 65535
};

// Reads FileName (".DXR" by its extension, any other as an old signal file)
// into Model: its element series (and for DXR the door and temperature
// series), and the area, version and counts into Content. An old file is read
// as far as it reached when it was opened, into memory taken once for the
// cycles its length holds; one that needs more memory than the machine can give
// is refused (Failed, ErrorText naming the file and the sizes) before it is read.
TSignalReadResult ReadSignalFileData(const std::string &FileName, TSignalSeriesModel &Model,
                                     TSignalFileContent &Content, std::string &ErrorText,
                                     const TSignalReadProgress &Progress = {});

// The memory an old signal file may take when it is read: what the machine can give now
// (MemoryAvailableToProgram), or what a probe set in its place says (a test's; an empty
// one puts the machine's back). A file that needs more is refused before it is read.
using TSignalMemoryProbe = std::function<uint64_t()>;
void SetSignalReadMemoryProbe(TSignalMemoryProbe Probe);
uint64_t SignalReadMemoryAvailable();

// "DXR" extension test, as the graph decides the file kind.
bool IsDxrFileName(const std::string &FileName);

// Why no signal file of any version can hold a recording of FA (the version-5 header,
// which the DXR file is made from, allows the most), with what it means for the user;
// empty when it can be saved.
std::string RecordingUnsavableReason(const TKeloFA *FA);
