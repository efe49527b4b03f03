#pragma once
// Names around recordings: the date stamp of the day's recording folder, the
// next free numbered recording file name in a folder, the extensions of the
// recording and description files, and the encoders that pack function-area
// events into the (kind, text) pair a function-area window receives.

#include <cstdint>
#include <string>

// Extensions, upper case with the dot. They hold their texts from program start.
extern std::string KfaFileExt;   // ".KFA" function-area description files
extern std::string SigFileExt;   // ".SIG" raw signal files
extern std::string DxrFileExt;   // ".DXR" chunked signal files

// Today's date as eight digits "YYYYMMDD".
std::string GetDateStampYYYYMMDD();

// True when Text reads as year (characters 1-4), month (5-6) and day (7 to the
// end) of a valid date after 30 December 1899; false for anything else.
bool IsValidDateStamp(const std::string &Text);

// The next free recording file name (no extension) for device Number in Folder:
// Number as at least two digits, then a five-digit running number one above the
// highest found among the folder's ".DXR"/".SIG" files that start with that
// prefix (MaskTail is put after "<prefix>*" in the search, usually ".*").
// Starts again at 1 after 99999; 1 when the folder is missing or holds none.
std::string NextRecordingFileName(const std::string &Folder, const std::string &MaskTail, uint8_t Number);

// The counting record carried by a kind-3 event.
struct TFAEventRecord {
    uint8_t R0 = 0;
    uint8_t R1 = 0;
    uint16_t V1 = 0;
    uint16_t V2 = 0;
};

// Kind 1: one byte, the door state (1 closed, 2 open).
void MakeFAEventDoorState(uint8_t Value, int &Kind, std::string &Text);
// Kind 2: one byte, the value.
void MakeFAEventKind2(uint8_t Value, int &Kind, std::string &Text);
// Kind 3: seven bytes B, R0, R1, V1 low, V1 high, V2 low, V2 high.
void MakeFAEventRecord(uint8_t B, const TFAEventRecord &Rec, int &Kind, std::string &Text);
// Kind 4: "XX YY", X and Y as two upper-case hexadecimal digits each.
void MakeFAEventTemperature(uint8_t X, uint8_t Y, int &Kind, std::string &Text);
