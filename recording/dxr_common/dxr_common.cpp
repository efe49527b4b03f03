// Flat wrappers over FileBuilder and FileDecoder. Each entry point catches
// everything, because no exception may cross into a caller that cannot take
// it; a null handle or pointer is refused before the method sees it.

#include "dxr_common.h"

#include "FileBuilder.h"
#include "FlatCall.h"
#include "FileDecoder.h"

namespace {

// The cast checks nothing at run time: the handle must come from Decoder_openFileDecoder and still
// be open. A builder's handle would be taken for a decoder just the same.
FileDecoder *decoder(void *handle)
{
    return static_cast<FileDecoder *>(handle);
}

// The counterpart for handles from Builder_openFileBuilder and Builder_openFileBuilderOnExisting,
// with the same demand on the caller.
FileBuilder *builder(void *handle)
{
    return static_cast<FileBuilder *>(handle);
}

using dxrflat::asInt;
using dxrflat::closeAndFree;
using dxrflat::guarded;
using dxrflat::openOrFree;

// Data may be null only when there is none.
bool dataOk(void const *data, long long length)
{
    // Null with length 0 passes, null with length 5 or -1 is refused. A pointer that is not null
    // passes with whatever length, so judging the length itself is left to the method called.
    return data != nullptr || length == 0;
}

} // namespace

// ---- Opening and closing --------------------------------------------------

void *Decoder_openFileDecoder(char const *fileName)
{
    // The lambda names its return type because its two returns differ in type, nullptr and a
    // pointer, and the compiler could not deduce one from them. The value given to guarded is the
    // one a refusal returns too, so the caller has a single failure value to test for.
    return guarded<void *>(nullptr, [&]() -> void * {
        if (!fileName)
            return nullptr;
        // The result of reset decides whether the caller gets a handle or null. A handle it gets
        // has to go back through Decoder_closeFileDecoder.
        return openOrFree<FileDecoder>([&](FileDecoder &d) { return d.reset(fileName); });
    });
}

int Decoder_closeFileDecoder(void *handle)
{
    // A null handle gives 0, the same answer as a close that failed.
    return guarded(0, [&] {
        if (!handle)
            return 0;
        // The handle is given up here, so the caller must not use it again, even when the answer
        // reports a failure.
        return asInt(closeAndFree(decoder(handle), [](FileDecoder &d) { return d.close(); }));
    });
}

void *Builder_openFileBuilder(char const *fileName, short a, short b, bool directoryFlag, char const *softwareName,
                              char const *softwareVersion, char const *userFullName, char const *place)
{
    return guarded<void *>(nullptr, [&]() -> void * {
        // The user full name and the place may be missing; the rest may not,
        // and a refusal here creates no file.
        if (!fileName || !softwareName || !softwareVersion)
            return nullptr;
        // The last two arguments are handed on even when null; the tests open their builders that
        // way. The lambda captures by reference, which is enough because it runs before this
        // function returns.
        return openOrFree<FileBuilder>([&](FileBuilder &fb) {
            return fb.open(fileName, a, b, directoryFlag, softwareName, softwareVersion, userFullName, place);
        });
    });
}

// Makes a second builder from one that is already open. The root handle must be a builder's, and
// the new handle is a separate object that needs its own Builder_closeFileBuilder.
void *Builder_openFileBuilderOnExisting(void *rootHandle)
{
    return guarded<void *>(nullptr, [&]() -> void * {
        if (!rootHandle)
            return nullptr;
        return openOrFree<FileBuilder>([&](FileBuilder &fb) { return fb.openOnExisting(builder(rootHandle)); });
    });
}

int Builder_closeFileBuilder(void *handle)
{
    return guarded(0, [&] {
        if (!handle)
            return 0;
        return asInt(closeAndFree(builder(handle), [](FileBuilder &fb) { return fb.close(); }));
    });
}

// ---- Decoder queries ------------------------------------------------------

int Decoder_getSourceCount(void *handle)
{
    // Counts answer -1 for a null handle, so that 0 keeps its plain meaning of "none". The calls
    // that report success answer 0 on failure instead, and callers must not mix up the two
    // conventions.
    return guarded(-1, [&] { return handle ? decoder(handle)->getSourceInfoCount() : -1; });
}

SOURCE_INFO *Decoder_getSourceInfo(void *handle, int id)
{
    // The type is spelled out because a bare nullptr would be deduced as nullptr_t and not as a
    // pointer to the record. The decoder's pointer is passed on as it is, without a copy made
    // here.
    return guarded<SOURCE_INFO *>(nullptr, [&] { return handle ? decoder(handle)->getSourceInfo(id) : nullptr; });
}

int Decoder_getChannelCount(void *handle)
{
    return guarded(-1, [&] { return handle ? decoder(handle)->getChannelInfoCount() : -1; });
}

CHANNEL_INFO *Decoder_getChannelInfo(void *handle, int id)
{
    return guarded<CHANNEL_INFO *>(nullptr, [&] { return handle ? decoder(handle)->getChannelInfo(id) : nullptr; });
}

int Decoder_getGroupCount(void *handle)
{
    return guarded(-1, [&] { return handle ? decoder(handle)->getGroupInfoCount() : -1; });
}

GROUP_INFO *Decoder_getGroupInfo(void *handle, int id)
{
    return guarded<GROUP_INFO *>(nullptr, [&] { return handle ? decoder(handle)->getGroupInfo(id) : nullptr; });
}

int Decoder_getSourcePropertyCount(void *handle)
{
    return guarded(-1, [&] { return handle ? decoder(handle)->getSourcePropertyCount() : -1; });
}

int Decoder_getSourcePropertyInfo(void *handle, int index, PROPERTY_INFO *info)
{
    // The order of the && chain matters: the handle and the output pointer are tested first, and a
    // null in either ends the chain before the decoder is touched. The other calls that answer
    // through asInt are built the same way.
    return guarded(0, [&] { return asInt(handle && info && decoder(handle)->getSourcePropertyInfo(index, info)); });
}

int Decoder_getChannelPropertyCount(void *handle)
{
    return guarded(-1, [&] { return handle ? decoder(handle)->getChannelPropertyCount() : -1; });
}

int Decoder_getChannelPropertyInfo(void *handle, int index, PROPERTY_INFO *info)
{
    return guarded(0, [&] { return asInt(handle && info && decoder(handle)->getChannelPropertyInfo(index, info)); });
}

int Decoder_getGroupPropertyCount(void *handle)
{
    return guarded(-1, [&] { return handle ? decoder(handle)->getGroupPropertyCount() : -1; });
}

int Decoder_getGroupPropertyInfo(void *handle, int index, PROPERTY_INFO *info)
{
    return guarded(0, [&] { return asInt(handle && info && decoder(handle)->getGroupPropertyInfo(index, info)); });
}

int Decoder_decodeCopyright(void *handle, char *text)
{
    // No size comes with the buffer, so the caller must provide one large enough for the stored
    // text.
    return guarded(0, [&] { return asInt(handle && text && decoder(handle)->decodeCopyright(text)); });
}

int Decoder_decodeSoftwareInfo(void *handle, char *name, char *version)
{
    return guarded(0, [&] {
        // Both buffers are required: a caller interested in the name alone still has to pass one
        // for the version, or nothing is decoded.
        return asInt(handle && name && version && decoder(handle)->decodeSoftwareInfo(name, version));
    });
}

int Decoder_decodeUserInfo(void *handle, char *loginName, char *fullName)
{
    return guarded(0, [&] {
        return asInt(handle && loginName && fullName && decoder(handle)->decodeUserInfo(loginName, fullName));
    });
}

int Decoder_decodeSystemInfo(void *handle, char *windowsName, char *windowsVersion, char *locale,
                             char *computerName)
{
    return guarded(0, [&] {
        return asInt(handle && windowsName && windowsVersion && locale && computerName &&
                     decoder(handle)->decodeSystemInfo(windowsName, windowsVersion, locale, computerName));
    });
}

int Decoder_decodeTimeAndPlaceInfo(void *handle, long long *timestamp, char *place)
{
    return guarded(0, [&] {
        return asInt(handle && timestamp && place && decoder(handle)->decodeTimeAndPlaceInfo(timestamp, place));
    });
}

int Decoder_decodeContentInfo(void *handle, char *text)
{
    return guarded(0, [&] { return asInt(handle && text && decoder(handle)->decodeContentInfo(text)); });
}

int Decoder_decodeDebugMessage(void *handle, int index, long long *timestamp, int *code, char *text, short *n,
                               char *data)
{
    return guarded(0, [&] {
        // The data buffer is required whatever the message holds. The writing side is more
        // lenient: Builder_writeDebugMessage accepts null data with a count of 0.
        return asInt(handle && timestamp && code && text && n && data &&
                     decoder(handle)->decodeDebugMessage(index, timestamp, code, text, n, data));
    });
}

int Decoder_getEmbeddedDataCount(void *handle)
{
    return guarded(-1, [&] { return handle ? decoder(handle)->getEmbeddedDataCount() : -1; });
}

int Decoder_getEmbeddedData(void *handle, int index, EMBEDDED_DATA *data)
{
    return guarded(0, [&] { return asInt(handle && data && decoder(handle)->getEmbeddedData(index, data)); });
}

int Decoder_getEmbeddedFileCount(void *handle)
{
    return guarded(-1, [&] { return handle ? decoder(handle)->getEmbeddedFileCount() : -1; });
}

int Decoder_getEmbeddedFile(void *handle, int index, EMBEDDED_FILE *file)
{
    return guarded(0, [&] { return asInt(handle && file && decoder(handle)->getEmbeddedFile(index, file)); });
}

int Decoder_getCycleCount(void *handle, int groupId)
{
    // Callers do best to take any negative answer as "no cycles", as storedTimes in
    // LookupSupport.h does by raising it to 0.
    return guarded(-1, [&] { return handle ? decoder(handle)->getCycleCount(groupId) : -1; });
}

int Decoder_getCycleSize(void *handle, int groupId)
{
    return guarded(-1, [&] { return handle ? decoder(handle)->getCycleSize(groupId) : -1; });
}

int Decoder_getCyclePos(void *handle, int groupId, int index)
{
    // The position is what Decoder_getTimestampForChunk takes: index to position to time is the
    // path by which the tests read a group's times.
    return guarded(-1, [&] { return handle ? decoder(handle)->getCyclePos(groupId, index) : -1; });
}

int Decoder_getNearestCyclePos(void *handle, int groupId, long long time, long long *timestamp, int *index)
{
    // Finds the cycle whose time lies closest, the earlier one on a tie. With cycles at 1000 and
    // 1020, a time of 1010 gives index 0 and timestamp 1000, and 1011 gives index 1 and timestamp
    // 1020. The result is the position Decoder_getCyclePos gives for that index. When a pointer is
    // null, neither output is written.
    return guarded(-1, [&] {
        if (!handle || !timestamp || !index)
            return -1;
        return decoder(handle)->getNearestCyclePos(groupId, time, timestamp, index);
    });
}

long long Decoder_getTimestampForChunk(void *handle, int position)
{
    // The LL suffix keeps the fallback as wide as the time itself. A recording may hold times
    // below zero (the tests write some from -3000 on), so -1 alone does not prove a failure.
    return guarded(-1LL, [&] { return handle ? decoder(handle)->readTimestampForChunk(position) : -1LL; });
}

long long Decoder_getMinimumTimestamp(void *handle, int groupId)
{
    return guarded(-1LL, [&] { return handle ? decoder(handle)->getMinimumTimestamp(groupId) : -1LL; });
}

long long Decoder_getMaximumTimestamp(void *handle, int groupId)
{
    return guarded(-1LL, [&] { return handle ? decoder(handle)->getMaximumTimestamp(groupId) : -1LL; });
}

int Decoder_getFullyDecodedCycle(void *handle, int groupId, int index, int *number, long long *timestamp,
                                 void *image)
{
    // The image buffer comes without a size and must have room for a whole cycle of the group. The
    // number and the timestamp are required too, even if the caller wants only the image.
    return guarded(0, [&] {
        return asInt(handle && number && timestamp && image &&
                     decoder(handle)->getFullyDecodedCycle(groupId, index, number, timestamp, image));
    });
}

// ---- Builder calls --------------------------------------------------------

int Builder_writeCopyright(void *handle, char const *text)
{
    return guarded(0, [&] { return asInt(handle && text && builder(handle)->writeCopyright(text)); });
}

int Builder_writeSoftwareInfo(void *handle, char const *name, char const *version)
{
    return guarded(0, [&] {
        return asInt(handle && name && version && builder(handle)->writeSoftwareInfo(name, version));
    });
}

int Builder_writeUserInfo(void *handle, char const *loginName, char const *fullName)
{
    return guarded(0, [&] {
        return asInt(handle && loginName && fullName && builder(handle)->writeUserInfo(loginName, fullName));
    });
}

int Builder_writeSystemInfo(void *handle, char const *windowsName, char const *windowsVersion, char const *locale,
                            char const *computerName)
{
    return guarded(0, [&] {
        return asInt(handle && windowsName && windowsVersion && locale && computerName &&
                     builder(handle)->writeSystemInfo(windowsName, windowsVersion, locale, computerName));
    });
}

int Builder_writeTimeAndPlaceInfo(void *handle, long long timestamp, char const *place)
{
    return guarded(0, [&] {
        // The place is required here, although Builder_openFileBuilder lets it be missing. The
        // timestamp comes by value and goes on unchecked.
        return asInt(handle && place && builder(handle)->writeTimeAndPlaceInfo(timestamp, place));
    });
}

int Builder_writeContentInfo(void *handle, char const *text)
{
    return guarded(0, [&] { return asInt(handle && text && builder(handle)->writeContentInfo(text)); });
}

int Builder_writeVerbalComments(void *handle, char const *text)
{
    return guarded(0, [&] { return asInt(handle && text && builder(handle)->writeVerbalComments(text)); });
}

int Builder_writeDebugMessage(void *handle, long long timestamp, int code, char const *text, int n,
                              char const *data)
{
    return guarded(0, [&] {
        // The chunk counts its bytes in 16 bits.
        short count = static_cast<short>(static_cast<unsigned>(n) & 0xFFFFu);
        // The check uses the count after the cut to 16 bits, the one the builder is given. An n of
        // 100 stays 100; 40,000 becomes -25,536, the same 16 bits read as signed, which is not 0
        // and so still needs data.
        return asInt(handle && text && dataOk(data, count) &&
                     builder(handle)->writeDebugMessage(timestamp, code, text, count, data));
    });
}

int Builder_writeSourceInfo(void *handle, SOURCE_INFO *info)
{
    return guarded(0, [&] {
        // The record is tested before its members are read, and its three strings must all be
        // there. Only data may be null, and then only with a dataLength of 0.
        return asInt(handle && info && info->name && info->text1 && info->text2 &&
                     dataOk(info->data, info->dataLength) && builder(handle)->writeSourceInfo(info));
    });
}

int Builder_writeChannelInfo(void *handle, CHANNEL_INFO *info)
{
    // The name is the one member looked at here; the rest of the record goes to the builder as the
    // caller filled it in.
    return guarded(0, [&] { return asInt(handle && info && info->name && builder(handle)->writeChannelInfo(info)); });
}

int Builder_writeGroupInfo(void *handle, GROUP_INFO *info)
{
    return guarded(0, [&] {
        // The channel list follows the rule for data, with the number of channels as its length:
        // null is accepted for a group of 0 channels and refused for one of 3.
        return asInt(handle && info && info->name && dataOk(info->channels, info->channelCount) &&
                     builder(handle)->writeGroupInfo(info));
    });
}

int Builder_writeSourceProperty(void *handle, int ownerId, int param1, int param2, char const *name, int dataLength,
                                void const *data)
{
    return guarded(0, [&] {
        // The owner's id and both parameters go on unchecked; only the name and the data are
        // tested. The channel and group versions below keep to the same rule.
        return asInt(handle && name && dataOk(data, dataLength) &&
                     builder(handle)->writeSourceProperty(ownerId, param1, param2, name, dataLength, data));
    });
}

int Builder_writeChannelProperty(void *handle, int ownerId, int param1, int param2, char const *name,
                                 int dataLength, void const *data)
{
    return guarded(0, [&] {
        return asInt(handle && name && dataOk(data, dataLength) &&
                     builder(handle)->writeChannelProperty(ownerId, param1, param2, name, dataLength, data));
    });
}

int Builder_writeGroupProperty(void *handle, int ownerId, int param1, int param2, char const *name, int dataLength,
                               void const *data)
{
    return guarded(0, [&] {
        return asInt(handle && name && dataOk(data, dataLength) &&
                     builder(handle)->writeGroupProperty(ownerId, param1, param2, name, dataLength, data));
    });
}

int Builder_writeEmbeddedData(void *handle, char const *name, char const *text, int dataLength, void const *data)
{
    return guarded(0, [&] {
        return asInt(handle && name && text && dataOk(data, dataLength) &&
                     builder(handle)->writeEmbeddedData(name, text, dataLength, data));
    });
}

int Builder_writeEmbeddedFile(void *handle, char const *text1, char const *text2, char const *text3,
                              long long value1, long long value2, long long value3, int value4, int dataLength,
                              void const *data)
{
    return guarded(0, [&] {
        // All three texts must be there, though they may be empty strings; a file without content
        // can pass null data with length 0.
        return asInt(handle && text1 && text2 && text3 && dataOk(data, dataLength) &&
                     builder(handle)->writeEmbeddedFile(text1, text2, text3, value1, value2, value3, value4,
                                                        dataLength, data));
    });
}

int Builder_writeCycle(void *handle, int groupId, int cycleNumber, long long timestamp, unsigned char *image)
{
    return guarded(0, [&] {
        // No length comes with the image, so it must hold as many bytes as one cycle of the group:
        // six for the group in StopChunkFlagTest.cpp, one for that of writeOneByteCycles.
        return asInt(handle && image && builder(handle)->writeCycle(groupId, cycleNumber, timestamp, image));
    });
}

void Builder_setMaxDeltaCycles(void *handle, int groupId, int maximum)
{
    // The lambda returns 0 only because guarded has to have a value to hand back; it is dropped.
    // The caller therefore learns nothing of a null handle or an exception.
    guarded(0, [&] {
        if (handle)
            builder(handle)->setMaxDeltaCycles(groupId, maximum);
        return 0;
    });
}

SOURCE_INFO *Builder_getSourceInfo(void *handle, int id)
{
    // Asks the builder and not a decoder, so a caller can look up a record while it is still
    // writing. Null is also the answer for a null handle.
    return guarded<SOURCE_INFO *>(nullptr, [&] { return handle ? builder(handle)->getSourceInfo(id) : nullptr; });
}

CHANNEL_INFO *Builder_getChannelInfo(void *handle, int id)
{
    return guarded<CHANNEL_INFO *>(nullptr, [&] { return handle ? builder(handle)->getChannelInfo(id) : nullptr; });
}

GROUP_INFO *Builder_getGroupInfo(void *handle, int id)
{
    return guarded<GROUP_INFO *>(nullptr, [&] { return handle ? builder(handle)->getGroupInfo(id) : nullptr; });
}

int Builder_getSourceCount(void *handle)
{
    // As with the decoder's counts, -1 stands for a null handle or an exception and 0 for no
    // records.
    return guarded(-1, [&] { return handle ? builder(handle)->getSourceCount() : -1; });
}

int Builder_getChannelCount(void *handle)
{
    return guarded(-1, [&] { return handle ? builder(handle)->getChannelCount() : -1; });
}

int Builder_getGroupCount(void *handle)
{
    return guarded(-1, [&] { return handle ? builder(handle)->getGroupCount() : -1; });
}
