#pragma once
// Recording metadata of a DXR signal file made from a function area, its
// writing (with the analyzer's configuration sections) into an open signal
// file builder, and the program's replaceable window and key texts.

#include "RecordingMetadata.h"

#include <string>

class TKeloFA;

// Replaceable texts (constant section "UnitKeloQ60Windows" of the library
// language file).
extern std::string KeyElemComb;       // "FAElemComb"
extern std::string KeyElemCombDesc;   // "FAElemCombDesc"
extern std::string KeyDataByteCnt;    // "FADataByteCnt"
extern std::string KeyElemCount;      // "FAElemCount"
extern std::string KeySenAddrs;       // "FASenAddrs"
extern std::string KeySenTypeInfos;   // "FASenTypeInfos"
extern std::string KeyElemAddrs;      // "FAElemAddrs"
extern std::string KeyGraphIdxs;      // "FAGraphIdxs"
extern std::string KeySenTypes;       // "FASenTypes"
extern std::string HelpFileName;      // "NameNotSpecified.HLP"
extern std::string CaptionPrefix;     // "Norvane - "

// Unit start: the texts from the library language file (KeloIni's, when there
// is one). Unit end: the built-in texts again.
void InitializeKeloQ60Windows();
void FinalizeKeloQ60Windows();

// Element kind code of an element-kind character of a sensor type.
int ElementKindCode(char KindChar, const std::string &SensorTypeName);

// Fills Metadata from FA (all zero when FA has no version-5 header). Raises
// ESignalHeaderError for an area that a version-5 header cannot express.
void BuildRecordingMetadata(const TKeloFA *FA, RECORDING_METADATA &Metadata);

// Writes Metadata and then the 16 configuration sections of FA's analyzer (zero
// bytes without one) into Builder. False without a builder or at the first
// failing write.
bool WriteMetadataAndConfiguration(const TKeloFA *FA, const RECORDING_METADATA &Metadata, void *Builder);
