#pragma once
// Flat interface of the chunk-file library for programs that cannot call its
// classes: every function forwards to one FileBuilder or FileDecoder method.
// A builder handle is the address of a FileBuilder, a decoder handle the
// address of a FileDecoder (or of a class that begins with one, such as the
// signal-file decoder). Boolean results are int 0 or 1; failures come back as
// 0, null or -1. No function throws, and a null handle or a null pointer where
// the method needs one is refused with the failure result.
// Texts are NUL-terminated UTF-8; text buffers hold at least 1,000 bytes.

#include "DxrRecords.h"

#pragma GCC visibility push(default)
extern "C" {

// Opening and closing.
void *Decoder_openFileDecoder(char const *fileName);
int Decoder_closeFileDecoder(void *handle);
void *Builder_openFileBuilder(char const *fileName, short a, short b, bool directoryFlag, char const *softwareName,
                              char const *softwareVersion, char const *userFullName, char const *place);
void *Builder_openFileBuilderOnExisting(void *rootHandle);
int Builder_closeFileBuilder(void *handle);

// Decoder queries.
int Decoder_getSourceCount(void *handle);
SOURCE_INFO *Decoder_getSourceInfo(void *handle, int id);
int Decoder_getChannelCount(void *handle);
CHANNEL_INFO *Decoder_getChannelInfo(void *handle, int id);
int Decoder_getGroupCount(void *handle);
GROUP_INFO *Decoder_getGroupInfo(void *handle, int id);
int Decoder_getSourcePropertyCount(void *handle);
int Decoder_getSourcePropertyInfo(void *handle, int index, PROPERTY_INFO *info);
int Decoder_getChannelPropertyCount(void *handle);
int Decoder_getChannelPropertyInfo(void *handle, int index, PROPERTY_INFO *info);
int Decoder_getGroupPropertyCount(void *handle);
int Decoder_getGroupPropertyInfo(void *handle, int index, PROPERTY_INFO *info);
int Decoder_decodeCopyright(void *handle, char *text);
int Decoder_decodeSoftwareInfo(void *handle, char *name, char *version);
int Decoder_decodeUserInfo(void *handle, char *loginName, char *fullName);
// locale receives exactly 4 bytes, no terminator.
int Decoder_decodeSystemInfo(void *handle, char *windowsName, char *windowsVersion, char *locale,
                             char *computerName);
int Decoder_decodeTimeAndPlaceInfo(void *handle, long long *timestamp, char *place);
int Decoder_decodeContentInfo(void *handle, char *text);
// data receives n bytes (up to 32,767).
int Decoder_decodeDebugMessage(void *handle, int index, long long *timestamp, int *code, char *text, short *n,
                               char *data);
int Decoder_getEmbeddedDataCount(void *handle);
int Decoder_getEmbeddedData(void *handle, int index, EMBEDDED_DATA *data);
int Decoder_getEmbeddedFileCount(void *handle);
int Decoder_getEmbeddedFile(void *handle, int index, EMBEDDED_FILE *file);
int Decoder_getCycleCount(void *handle, int groupId);
int Decoder_getCycleSize(void *handle, int groupId);
int Decoder_getCyclePos(void *handle, int groupId, int index);
int Decoder_getNearestCyclePos(void *handle, int groupId, long long time, long long *timestamp, int *index);
long long Decoder_getTimestampForChunk(void *handle, int position);
long long Decoder_getMinimumTimestamp(void *handle, int groupId);
long long Decoder_getMaximumTimestamp(void *handle, int groupId);
// image receives the group's cycle size (Decoder_getCycleSize) in bytes.
int Decoder_getFullyDecodedCycle(void *handle, int groupId, int index, int *number, long long *timestamp,
                                 void *image);

// Builder calls.
int Builder_writeCopyright(void *handle, char const *text);
int Builder_writeSoftwareInfo(void *handle, char const *name, char const *version);
int Builder_writeUserInfo(void *handle, char const *loginName, char const *fullName);
int Builder_writeSystemInfo(void *handle, char const *windowsName, char const *windowsVersion, char const *locale,
                            char const *computerName);
int Builder_writeTimeAndPlaceInfo(void *handle, long long timestamp, char const *place);
int Builder_writeContentInfo(void *handle, char const *text);
int Builder_writeVerbalComments(void *handle, char const *text);
// Only the low 16 bits of n are used.
int Builder_writeDebugMessage(void *handle, long long timestamp, int code, char const *text, int n,
                              char const *data);
int Builder_writeSourceInfo(void *handle, SOURCE_INFO *info);
int Builder_writeChannelInfo(void *handle, CHANNEL_INFO *info);
int Builder_writeGroupInfo(void *handle, GROUP_INFO *info);
int Builder_writeSourceProperty(void *handle, int ownerId, int param1, int param2, char const *name, int dataLength,
                                void const *data);
int Builder_writeChannelProperty(void *handle, int ownerId, int param1, int param2, char const *name,
                                 int dataLength, void const *data);
int Builder_writeGroupProperty(void *handle, int ownerId, int param1, int param2, char const *name, int dataLength,
                               void const *data);
int Builder_writeEmbeddedData(void *handle, char const *name, char const *text, int dataLength, void const *data);
int Builder_writeEmbeddedFile(void *handle, char const *text1, char const *text2, char const *text3,
                              long long value1, long long value2, long long value3, int value4, int dataLength,
                              void const *data);
int Builder_writeCycle(void *handle, int groupId, int cycleNumber, long long timestamp, unsigned char *image);
void Builder_setMaxDeltaCycles(void *handle, int groupId, int maximum);
SOURCE_INFO *Builder_getSourceInfo(void *handle, int id);
CHANNEL_INFO *Builder_getChannelInfo(void *handle, int id);
GROUP_INFO *Builder_getGroupInfo(void *handle, int id);
int Builder_getSourceCount(void *handle);
int Builder_getChannelCount(void *handle);
int Builder_getGroupCount(void *handle);

} // extern "C"
#pragma GCC visibility pop
