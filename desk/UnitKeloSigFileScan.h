#pragma once
// What the open-signal-file dialog shows of a folder: the key figures read
// from each signal file's header (never its values), the rows of folders and
// files with their twelve columns, the order of the list, and what a typed
// name means. No widget here.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SignalFileInfo {
    uint32_t HeaderSize = 0;
    uint8_t Version = 0;         // 0 no header read; 1..5 .SIG header version; 6 .DXR
    std::string Ident;           // one character "A".."Z" or "0".."9", else empty
    uint32_t CycleTime = 0;      // sample period × element count, µs
    uint16_t SensorCount = 0;
    uint16_t ElemCount = 0;
    uint8_t FirstSensorFlags = 0;
    uint32_t CycleCount = 0;     // only .DXR files
};

// Filter entries of the dialog: 0 .SIG of every version, 1..5 .SIG of that
// version, 6 .DXR, 7 all files.
constexpr int SigFilterAll = 0;
constexpr int SigFilterDxr = 6;
constexpr int SigFilterAllFiles = 7;

// Key figures of FileName under the selected filter entry. False when the
// filter leaves the file out (a .SIG file of another version); every other
// file is valid, with the figures only where its header could be read.
bool ReadSignalFileInfo(const std::string &FileName, int SelectedFilter, SignalFileInfo &Info);

// Column 1 of a file row: kilobytes without elements, else seconds of
// recording; a whole number rounded half to even.
int64_t SignalFileLengthNumber(int64_t FileSize, const SignalFileInfo &Info);
// Columns 3..7 of a signal-file row and 8..11 of any file row (empty when Version is 0).
void SignalInfoColumns(const SignalFileInfo &Info, std::string Columns[5]);
void ShowSensorFlagColumns(const SignalFileInfo &Info, std::string Columns[4]);

enum class TSigRowKind { OtherFile = 0, Folder = 1, SignalFile = 2 };

struct TSigFileRow {
    TSigRowKind Kind = TSigRowKind::OtherFile;
    std::string Columns[12];
    double Number = 0;     // column 1 as a number
    int64_t Time = 0;      // modification time, seconds since 1970, for the date column
};

// The rows of Folder under Filter (Pattern: a name with "*" or "?", optionally
// with a folder part, replaces the filter's pattern). ContinueScan is asked
// after each row; false ends the walk early (the rows so far are returned).
std::vector<TSigFileRow> ScanSignalFolder(const std::string &Folder, int Filter, const std::string &Pattern,
                                          const std::function<bool()> &ContinueScan = {});

// Sorts by Column: 0 and 3 as text (case ignored), 2 by date (newest first
// when Descending), the others as numbers.
void SortSignalRows(std::vector<TSigFileRow> &Rows, int Column, bool Descending);

// What the text of the name box asks for.
enum class TSigOpenAction {
    None,          // empty text
    ChangeFolder,  // Result: the folder to move to
    Pattern,       // Result: the pattern to list (FolderPart: its folder, when it has one)
    OpenFile,      // Result: the full name of the file to open
};
TSigOpenAction ResolveOpenText(const std::string &Text, const std::string &CurrentFolder, std::string &Result,
                               std::string &FolderPart);
