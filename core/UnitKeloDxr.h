#pragma once
// The programs' checked calls into the signal-file libraries: a builder handle
// kept in the caller's variable, writes refused before they reach the library
// when they cannot be valid, and the info chunks of an opened signal file
// turned into the program's own texts and date-time values.

#include "SysUtils.h"

#include <cstdint>
#include <string>

// Closes the builder in Handle: true at once when Handle is null; otherwise
// the library's result, and Handle becomes null only when the close succeeded.
bool CloseSignalFileBuilderHandle(void *&Handle);
// Opens a signal-file builder into Handle, first closing one still open there
// (false, and nothing opened, when that close fails). Texts may be null.
// True when a builder was obtained.
bool OpenSignalFileBuilderHandle(const char *FileName, const char *SoftwareName, const char *SoftwareVersion,
                                 const char *UserFullName, const char *Place, void *&Handle);

// False without writing for a null Handle, a cycle number 0 or a negative time
// stamp; otherwise the library's result. A negative cycle number is no valid
// argument: it raises std::out_of_range instead of reaching the library.
bool WriteElementCycleValuesChecked(void *Handle, int32_t CycleNumber, const void *Values, int64_t TimeStamp);
bool WriteDoorStatusChangeChecked(void *Handle, int32_t CycleNumber, uint8_t LeftState, int64_t TimeStamp,
                                  uint8_t RightState);
// Sensor is 1-based; 0 is refused as well.
bool WriteTemperatureValueChecked(void *Handle, uint8_t Sensor, int32_t CycleNumber, int64_t TimeStamp,
                                  uint8_t Temperature);

// Milliseconds since 1970-01-01 as a date-time value, rounded up to a whole second.
TDateTime UnixTimeToDateTime(int64_t Milliseconds);

// The info chunks of a signal file opened with openSignalFileDecoder. Each
// returns the library's result; on failure every out text is empty (and the
// date-time is left unchanged).
bool DecodeSoftwareInfo(void *Handle, std::string &Name, std::string &Version);
bool DecodeCopyright(void *Handle, std::string &Text);
bool DecodeContentInfo(void *Handle, std::string &Text);
bool DecodeUserInfo(void *Handle, std::string &LoginName, std::string &FullName);
// LocaleCode: the four locale bytes as a text.
bool DecodeSystemInfo(void *Handle, std::string &WindowsName, std::string &WindowsVersion,
                      std::string &ComputerName, std::string &LocaleCode);
bool DecodeTimeAndPlaceInfo(void *Handle, TDateTime &DateTime, std::string &Place);
