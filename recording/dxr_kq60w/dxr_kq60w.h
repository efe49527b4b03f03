#pragma once
// Flat interface of the signal-file library: writes a function area's
// recording into a DXR chunk file and reads it back. Handles are opaque
// pointers; a decoder handle may also be passed to the Decoder_ functions of
// dxr_common, because the signal-file decoder is a FileDecoder at its own
// address. Boolean results are int 0 or 1. No function throws; null handles
// and null pointers are refused with the failure result (0 or null).
// Texts are NUL-terminated UTF-8.

#include "RecordingMetadata.h"
// The version-4 and version-5 header conversions and raw signal files.
#include "SignalHeaders.h"

#pragma GCC visibility push(default)
extern "C" {

// Write side.
void *openSignalFileBuilder(char const *fileName, char const *softwareName, char const *softwareVersion,
                            char const *userFullName, char const *place);
void *openSignalFileBuilderOnExisting(void *rootHandle);
int closeSignalFileBuilder(void *handle);
// Refuses (0, nothing written) a description of more than SIGNAL_FILE_MAX_SENSORS
// sensors or SIGNAL_FILE_MAX_ELEMENTS elements, and one with an element whose
// kind (its low 16 bits) is 6 or 12, the kinds of the door contact and the
// temperature channels, which a reader would not take for an element; cycles,
// doors and temperatures are then refused too, and the closed file opens as a
// recording of nothing.
int writeSignalFileMetadata(void *handle, RECORDING_METADATA const *metadata);
// values: one 16-bit value per element, low byte first.
int writeElementCycleValues(void *handle, int cycleNumber, long long timeStamp, void const *values);
int writeDoorStatusChange(void *handle, int cycleNumber, long long timeStamp, unsigned char leftState,
                          unsigned char rightState);
// sensor is 1-based.
int writeTemperatureValue(void *handle, int sensor, int cycleNumber, long long timeStamp, signed char temperature);
int writeGpsData(void *handle, GPS_DATA const *data);
int writeApcResult(void *handle, APC_RESULT const *result);
int writeManualResult(void *handle, MANUAL_RESULT const *result);
int writeSignalFileDebugMessage(void *handle, long long timeStamp, int code, char const *text, short n,
                                char const *data);
int writeDebugMessage(void *handle, long long timeStamp, int code, char const *text, short n, char const *data);
int writeSignalFileVerbalComments(void *handle, char const *text);

// Read side.
void *openSignalFileDecoder(char const *fileName);
int closeSignalFileDecoder(void *handle);
int readSignalFileMetadata(void *handle, RECORDING_METADATA *metadata, int *cycleCount);
// values must hold the recording's elementCount 16-bit values.
int readNextCycle(void *handle, short *values, int *cycleNumber, long long *timeStamp, unsigned char *leftState,
                  unsigned char *rightState);
int getTemperatureCount(void *handle, int sensor);
int getTemperature(void *handle, int sensor, int event, int *cycleNumber, long long *time, signed char *temperature);
int getDoorStatusChangeCount(void *handle);

} // extern "C"
#pragma GCC visibility pop
