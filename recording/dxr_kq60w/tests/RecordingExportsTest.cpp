// The flat functions of both recording libraries are found by their plain
// names: the dynamic symbol table of each library must list every one of
// them undecorated. dxr_common exports nothing else.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Defined dynamic symbols of a shared object, as nm lists them.
std::set<std::string> exportedNames(char const *library)
{
    // The single quotes keep a path with spaces as one shell word. Without --defined-only,
    // functions the library merely imports would be listed too and be taken for exports.
    std::string command = std::string(NM_PROGRAM) + " -D --defined-only '" + library + "'";
    FILE *pipe = ::popen(command.c_str(), "r");
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
    // function that returns a set; the null pipe is therefore handled separately below.
    EXPECT_NE(pipe, nullptr) << command;
    std::set<std::string> names;
    if (!pipe)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string address, type, name;
        // A line such as "0000000000001130 T getTemperature" yields its third field. Lines with
        // fewer than three fields fail the extraction and are skipped.
        if (in >> address >> type >> name)
            names.insert(name);
    }
    // The exit status of the command arrives only here. It tells a tool that failed to run from a
    // library that exports nothing, as both leave the set empty.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return names;
}

std::set<std::string> const dxrCommonNames = {
    "Decoder_openFileDecoder", "Decoder_closeFileDecoder", "Builder_openFileBuilder",
    "Builder_openFileBuilderOnExisting", "Builder_closeFileBuilder",
    "Decoder_getSourceCount", "Decoder_getSourceInfo", "Decoder_getChannelCount", "Decoder_getChannelInfo",
    "Decoder_getGroupCount", "Decoder_getGroupInfo", "Decoder_getSourcePropertyCount",
    "Decoder_getSourcePropertyInfo", "Decoder_getChannelPropertyCount", "Decoder_getChannelPropertyInfo",
    "Decoder_getGroupPropertyCount", "Decoder_getGroupPropertyInfo", "Decoder_decodeCopyright",
    "Decoder_decodeSoftwareInfo", "Decoder_decodeUserInfo", "Decoder_decodeSystemInfo",
    "Decoder_decodeTimeAndPlaceInfo", "Decoder_decodeContentInfo", "Decoder_decodeDebugMessage",
    "Decoder_getEmbeddedDataCount", "Decoder_getEmbeddedData", "Decoder_getEmbeddedFileCount",
    "Decoder_getEmbeddedFile", "Decoder_getCycleCount", "Decoder_getCycleSize", "Decoder_getCyclePos",
    "Decoder_getNearestCyclePos", "Decoder_getTimestampForChunk", "Decoder_getMinimumTimestamp",
    "Decoder_getMaximumTimestamp", "Decoder_getFullyDecodedCycle",
    "Builder_writeCopyright", "Builder_writeSoftwareInfo", "Builder_writeUserInfo", "Builder_writeSystemInfo",
    "Builder_writeTimeAndPlaceInfo", "Builder_writeContentInfo", "Builder_writeVerbalComments",
    "Builder_writeDebugMessage", "Builder_writeSourceInfo", "Builder_writeChannelInfo", "Builder_writeGroupInfo",
    "Builder_writeSourceProperty", "Builder_writeChannelProperty", "Builder_writeGroupProperty",
    "Builder_writeEmbeddedData", "Builder_writeEmbeddedFile", "Builder_writeCycle", "Builder_setMaxDeltaCycles",
    "Builder_getSourceInfo", "Builder_getChannelInfo", "Builder_getGroupInfo", "Builder_getSourceCount",
    "Builder_getChannelCount", "Builder_getGroupCount"};

// The last four names are the header conversions, which come in through SignalHeaders.h. A new
// flat function has to be added here by hand, because the test for this library does not reject
// unknown plain names.
std::set<std::string> const dxrKq60wNames = {
    "openSignalFileBuilder", "openSignalFileBuilderOnExisting", "closeSignalFileBuilder",
    "writeSignalFileMetadata", "writeElementCycleValues", "writeDoorStatusChange", "writeTemperatureValue",
    "writeGpsData", "writeApcResult", "writeManualResult", "writeSignalFileDebugMessage", "writeDebugMessage",
    "writeSignalFileVerbalComments", "openSignalFileDecoder", "closeSignalFileDecoder", "readSignalFileMetadata",
    "readNextCycle", "getTemperatureCount", "getTemperature", "getDoorStatusChangeCount",
    "createRecordingMetadataFromSig4Header", "createRecordingMetadataFromSig5Header",
    "createSig4HeaderFromRecordingMetadata", "createSig5HeaderFromRecordingMetadata"};

bool isMangled(std::string const &name)
{
    // Searching backwards from position 0 can match only at the start: "_ZN3fooE" is mangled,
    // "my_Z" is not.
    return name.rfind("_Z", 0) == 0;
}

TEST(RecordingExportsTest, DxrCommonExportsExactlyItsSixtyFunctions)
{
    // A set drops duplicates, so a name entered twice in place of another leaves 59 and stops the
    // test before the library is read.
    ASSERT_EQ(dxrCommonNames.size(), 60u);
    std::set<std::string> names = exportedNames(DXR_COMMON_LIBRARY);
    for (auto const &n : dxrCommonNames)
        EXPECT_EQ(names.count(n), 1u) << n << " is not exported under its plain name";
    // Nothing else of ours: only the toolchain's own section symbols remain.
    for (auto const &n : names)
        if (!dxrCommonNames.count(n)) {
            // An unlisted name passes only with a leading underscore and no mangling: "_init" is
            // tolerated, "helper" and "_Z3foov" are not.
            EXPECT_TRUE(n.rfind("_", 0) == 0 && !isMangled(n)) << "unexpected export " << n;
        }
}

// Looser than the test above: other mangled names are allowed, because the decoder class is
// exported with its methods. Only those containing the builder class are refused, and
// openSignalFileBuilder itself passes because it is not mangled.
TEST(RecordingExportsTest, DxrKq60wExportsItsFlatFunctionsAndTheDecoderClass)
{
    std::set<std::string> names = exportedNames(DXR_KQ60W_LIBRARY);
    for (auto const &n : dxrKq60wNames)
        EXPECT_EQ(names.count(n), 1u) << n << " is not exported under its plain name";
    // The name encodes the signature: 17 and 4 are the lengths of the class and method names, PKc
    // is a char const * parameter. Changing the parameter of open changes this string as well.
    EXPECT_EQ(names.count("_ZN17SignalFileDecoder4openEPKc"), 1u) << "SignalFileDecoder::open";
    // The builder class is internal; its methods are reached through the flat functions.
    for (auto const &n : names)
        EXPECT_FALSE(isMangled(n) && n.find("17SignalFileBuilder") != std::string::npos) << n;
}

} // namespace
