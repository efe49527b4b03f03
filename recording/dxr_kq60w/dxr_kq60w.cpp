// Flat functions of the signal-file library. Each entry point catches
// everything, because no exception may cross into a caller that cannot take
// it; a null handle or pointer is refused before the classes see it.

#include "dxr_kq60w.h"

#include "FlatCall.h"
#include "SignalFileBuilder.h"
#include "SignalFileDecoder.h"

namespace {

// The cast checks nothing: the handle must come from a SignalFileBuilder pointer turned into void
// *. A decoder handle passed here still compiles, and every later call through it is undefined.
SignalFileBuilder *builder(void *handle)
{
    return static_cast<SignalFileBuilder *>(handle);
}

SignalFileDecoder *decoder(void *handle)
{
    return static_cast<SignalFileDecoder *>(handle);
}

using dxrflat::asInt;
using dxrflat::closeAndFree;
using dxrflat::guarded;
using dxrflat::openOrFree;

} // namespace

// ---- Write side -----------------------------------------------------------

void *openSignalFileBuilder(char const *fileName, char const *softwareName, char const *softwareVersion,
                            char const *userFullName, char const *place)
{
    // The result type is spelled out twice: nullptr alone would deduce std::nullptr_t for the
    // template, and the lambda's returns would otherwise not agree on one type.
    return guarded<void *>(nullptr, [&]() -> void * {
        // Refused before anything is created.
        if (!fileName || !softwareName || !softwareVersion)
            return nullptr;
        // userFullName and place go on as they came, null included; only the three names tested
        // above are required here.
        return openOrFree<SignalFileBuilder>([&](SignalFileBuilder &b) {
            return b.openSignalFile(fileName, softwareName, softwareVersion, userFullName, place);
        });
    });
}

void *openSignalFileBuilderOnExisting(void *rootHandle)
{
    return guarded<void *>(nullptr, [&]() -> void * {
        if (!rootHandle)
            return nullptr;
        return openOrFree<SignalFileBuilder>([&](SignalFileBuilder &b) {
            // The address is taken as that of a FileBuilder, so rootHandle must have been made
            // from a pointer of exactly that type.
            return b.openSignalFileOnExisting(static_cast<FileBuilder *>(rootHandle));
        });
    });
}

int closeSignalFileBuilder(void *handle)
{
    return guarded(0, [&] {
        if (!handle)
            return 0;
        SignalFileBuilder *b = builder(handle);
        // The delete comes only after a successful close. When close() answers false or throws,
        // the object stays alive and still belongs to the caller; after a 1 the handle dangles and
        // must not be used again.
        if (!b->close())
            return 0; // the handle stays valid
        delete b;
        return 1;
    });
}

int writeSignalFileMetadata(void *handle, RECORDING_METADATA const *metadata)
{
    // The && order matters: metadata is dereferenced only once both pointers have passed.
    return guarded(0, [&] { return asInt(handle && metadata && builder(handle)->writeMetadata(*metadata)); });
}

int writeElementCycleValues(void *handle, int cycleNumber, long long timeStamp, void const *values)
{
    // The length of values cannot be tested here. With 3 elements described, the caller must
    // supply 3 * 2 = 6 bytes.
    return guarded(0, [&] {
        return asInt(handle && values && builder(handle)->writeElementCycle(cycleNumber, timeStamp, values));
    });
}

int writeDoorStatusChange(void *handle, int cycleNumber, long long timeStamp, unsigned char leftState,
                          unsigned char rightState)
{
    return guarded(0, [&] {
        return asInt(handle && builder(handle)->writeDoorStatus(cycleNumber, timeStamp, leftState, rightState));
    });
}

int writeTemperatureValue(void *handle, int sensor, int cycleNumber, long long timeStamp, signed char temperature)
{
    return guarded(0, [&] {
        return asInt(handle && builder(handle)->writeTemperature(sensor, cycleNumber, timeStamp, temperature));
    });
}

int writeGpsData(void *handle, GPS_DATA const *data)
{
    return guarded(0, [&] { return asInt(handle && data && builder(handle)->writeGps(*data)); });
}

int writeApcResult(void *handle, APC_RESULT const *result)
{
    // Only the outer pointer is tested; the entries that the result points to travel on
    // unexamined.
    return guarded(0, [&] { return asInt(handle && result && builder(handle)->writeApc(*result)); });
}

int writeManualResult(void *handle, MANUAL_RESULT const *result)
{
    return guarded(0, [&] { return asInt(handle && result && builder(handle)->writeManual(*result)); });
}

int writeSignalFileDebugMessage(void *handle, long long timeStamp, int code, char const *text, short n,
                                char const *data)
{
    return guarded(0, [&] {
        // A null data is accepted only together with n == 0: a text without data passes, while n =
        // 4 with null data gives 0.
        return asInt(handle && text && (data || n == 0) &&
                     builder(handle)->writeDebugMessage(timeStamp, code, text, n, data));
    });
}

int writeDebugMessage(void *handle, long long timeStamp, int code, char const *text, short n, char const *data)
{
    // Needs no guard of its own, since the function it forwards to has one and makes the same
    // refusals.
    return writeSignalFileDebugMessage(handle, timeStamp, code, text, n, data);
}

int writeSignalFileVerbalComments(void *handle, char const *text)
{
    return guarded(0, [&] { return asInt(handle && text && builder(handle)->writeVerbalComments(text)); });
}

// ---- Read side ------------------------------------------------------------

void *openSignalFileDecoder(char const *fileName)
{
    return guarded<void *>(nullptr, [&]() -> void * {
        if (!fileName)
            return nullptr;
        return openOrFree<SignalFileDecoder>([&](SignalFileDecoder &d) { return d.open(fileName); });
    });
}

int closeSignalFileDecoder(void *handle)
{
    return guarded(0, [&] {
        if (!handle)
            return 0;
        SignalFileDecoder *d = decoder(handle);
        if (!d->close())
            return 0; // the handle stays valid
        delete d;
        return 1;
    });
}

int readSignalFileMetadata(void *handle, RECORDING_METADATA *metadata, int *cycleCount)
{
    return guarded(0, [&] {
        // All three pointers are tested before the first write, so a refused call leaves the
        // caller's variables as they were.
        if (!handle || !metadata || !cycleCount)
            return 0;
        SignalFileDecoder *d = decoder(handle);
        *cycleCount = d->getCycleCount();
        // Reports no result that is looked at here, so only an exception can still turn the answer
        // into 0, and by then *cycleCount is already set.
        d->getRecordingMetadata(metadata);
        return 1;
    });
}

int readNextCycle(void *handle, short *values, int *cycleNumber, long long *timeStamp, unsigned char *leftState,
                  unsigned char *rightState)
{
    return guarded(0, [&] {
        // The door states are cleared ahead of the pointer test, so they read 0 after any failure,
        // even with a null handle. The other outputs get no such reset here.
        if (leftState)
            *leftState = 0;
        if (rightState)
            *rightState = 0;
        if (!handle || !values || !cycleNumber || !timeStamp || !leftState || !rightState)
            return 0;
        SignalFileDecoder *d = decoder(handle);
        if (!d->getNextCycle(values, cycleNumber, timeStamp))
            return 0;
        // Asked only once getNextCycle has succeeded, so the states go with the cycle just read.
        // The casts change the pointer type, not the byte: 0xFF arrives as 255.
        d->getCurrentDoorStates(reinterpret_cast<char *>(leftState), reinterpret_cast<char *>(rightState));
        return 1;
    });
}

int getTemperatureCount(void *handle, int sensor)
{
    // A 0 is ambiguous: it stands for a null handle and for a failure as well as for a sensor
    // without values.
    return guarded(0, [&] { return handle ? decoder(handle)->getTemperatureCount(sensor) : 0; });
}

int getTemperature(void *handle, int sensor, int event, int *cycleNumber, long long *time, signed char *temperature)
{
    return guarded(0, [&] {
        // The output pointers are handed on untested. The cast keeps the byte, so 0xFB reads as -5
        // whether plain char is signed or not.
        return asInt(handle && decoder(handle)->getTemperature(sensor, event, cycleNumber, time,
                                                               reinterpret_cast<char *>(temperature)));
    });
}

int getDoorStatusChangeCount(void *handle)
{
    return guarded(0, [&] { return handle ? decoder(handle)->getDoorStatusChangeCount() : 0; });
}
