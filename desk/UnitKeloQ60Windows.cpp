/*
 * Turns a function area and the configuration of its analyzer into the metadata record and the
 * named sections of a signal file. The record is built first from the area's signal header and
 * cycle table, then refined from the raw configuration bytes; the writer passes the finished
 * record and slices of the same configuration to a file builder. The key names and the caption are
 * shared globals that hold built-in texts until initialization lays language texts over them, and
 * finalization puts the built-in ones back.
 */
#include "UnitKeloQ60Windows.h"

#include "SignalHeaders.h"
#include "TextCodec.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloClLib.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloSignalHeader.h"
#include "dxr_kq60w.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cctype>
#include <cstring>
#include <vector>

std::string KeyElemComb;
std::string KeyElemCombDesc;
std::string KeyDataByteCnt;
std::string KeyElemCount;
std::string KeySenAddrs;
std::string KeySenTypeInfos;
std::string KeyElemAddrs;
std::string KeyGraphIdxs;
std::string KeySenTypes;
std::string HelpFileName;
std::string CaptionPrefix;

namespace {

void SetBuiltInTexts()
{
    KeyElemComb = "FAElemComb";
    KeyElemCombDesc = "FAElemCombDesc";
    KeyDataByteCnt = "FADataByteCnt";
    KeyElemCount = "FAElemCount";
    KeySenAddrs = "FASenAddrs";
    KeySenTypeInfos = "FASenTypeInfos";
    KeyElemAddrs = "FAElemAddrs";
    KeyGraphIdxs = "FAGraphIdxs";
    KeySenTypes = "FASenTypes";
    HelpFileName = "NameNotSpecified.HLP";
    CaptionPrefix = "Norvane - ";
}

// Texts hold their defaults even before the unit is started.
const bool BuiltInTextsSet = (SetBuiltInTexts(), true);

// One slice of the analyzer's configuration: Length bytes from Offset, written under Name.
struct TConfigSectionOut {
    const char *Name;
    int Length;
    int Offset;
};

// Offsets count from the start of the configuration record. The slices adjoin up to byte 3098 and
// again from 3276 to 4194. BuildRecordingMetadata reads the tables at 228, 612 and 2884 by the
// same offsets as plain numbers, so a change of layout must be made in both places.
constexpr TConfigSectionOut GraphConfigSections[] = {
    {"Device_Immanent_Configuration_Data 1.2", 148, 0},
    {"Configuration_Data_ROM 1.7", 70, 148},
    {"Configuration_KELO_ROM", 10, 218},
    {"Function_Area_ROM", 384, 228},
    {"Sensor_Config_ROM", 224, 612},
    {"Cycle_Table_ROM", 2048, 836},
    {"Sensor_Type_ROM", 192, 2884},
    {"OBC_Data_ROM", 4, 3076},
    {"Logger_Config_ROM", 2, 3080},
    {"Register_ROM", 16, 3082},
    {"ZORAVE_ROM", 248, 3276},
    {"Height_Classes_ROM", 34, 3524},
    {"Module_Name_ROM", 60, 3558},
    {"PortPin_FA_ROM", 64, 3618},
    {"Ext_Sen_Config_ROM", 256, 3682},
    {"Ext_Funct_Area_ROM", 256, 3938},
};

std::string Upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // characters above 127 have where char is signed.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The analyzer whose configuration describes FA, or null.
const TKeloQ60 *AnalyzerOf(const TKeloFA *FA)
{
    // A link kept by the serial or CAN area itself goes first; the general Analyzer pointer is
    // used only when that link is null. FA must not be null.
    if (const auto *com = dynamic_cast<const TKeloFACom *>(FA))
        if (const TKeloQ60 *a = com->AnalyzerCom())
            return a;
    if (const auto *can = dynamic_cast<const TKeloFACan *>(FA))
        if (const TKeloQ60 *a = can->GetAnaCan())
            return a;
    return dynamic_cast<const TKeloQ60 *>(FA->Analyzer);
}

uint32_t Read32(const uint8_t *p)
{
    // Put together byte by byte, lowest first, so the result depends neither on the alignment of p
    // nor on the byte order of the machine.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t Read16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A text of a fixed field as the record keeps it: Windows-1252, at most 99 bytes.
std::string FieldText(const std::string &Utf8)
{
    // Converted before it is cut: with one byte a character, the cut cannot split a character as
    // it could in UTF-8.
    std::string t = TextCodec::Utf8ToWin1252(Utf8);
    if (t.size() > RECORDING_TEXT_SIZE - 1)
        t.resize(RECORDING_TEXT_SIZE - 1);
    return t;
}

void PutField(char *Field, const std::string &Utf8)
{
    const std::string t = FieldText(Utf8);
    // Clearing the whole field first leaves a terminating zero, since FieldText fills at most all
    // bytes but the last.
    std::memset(Field, 0, RECORDING_TEXT_SIZE);
    std::memcpy(Field, t.data(), t.size());
}

} // namespace

void InitializeKeloQ60Windows()
{
    // Back to the defaults first, so that a text absent from the language file now in force does
    // not keep the wording of an earlier one.
    SetBuiltInTexts();
    TMsgs consts;
    TMsgs msgs;
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "UnitKeloQ60Windows", consts, msgs);
    // Message index and the global it replaces. KeyDataByteCnt and HelpFileName have no entry and
    // keep their built-in texts.
    const std::pair<int, std::string *> replaceable[] = {
        {45, &KeyElemComb}, {46, &KeyElemCombDesc}, {48, &KeyElemCount}, {52, &KeySenAddrs},
        {53, &KeySenTypeInfos}, {54, &KeyElemAddrs}, {58, &KeyGraphIdxs}, {62, &KeySenTypes},
        {55, &CaptionPrefix}};
    for (const auto &[index, text] : replaceable) {
        const std::string t = GetMsg(consts, index);
        if (!t.empty())
            *text = t;
    }
}

void FinalizeKeloQ60Windows()
{
    SetBuiltInTexts();
}

// Maps the kind letter of a sensor type entry to the number stored in the record. The type name
// matters only for 'A': a name starting with "RNGE" gives 7, as 'C' does, any other gives 1. The
// comparison is case-sensitive, so the caller passes the name in upper case. Unknown letters give
// 99.
int ElementKindCode(char KindChar, const std::string &SensorTypeName)
{
    switch (KindChar) {
    case 'P': return 0;
    case 'A': return SensorTypeName.rfind("RNGE", 0) == 0 ? 7 : 1;
    case 'D': return 2;
    case 'X': return 5;
    case 'C': return 7;
    case '0': return 8;
    case 'N': return 9;
    case 'V': return 10;
    default: return 99;
    }
}

// Fills Metadata in layers, each overwriting parts of the one before: signal header and cycle
// table, the area's analyzer data, the CAN area's own numbers, then the analyzer's configuration.
// Without a header or a cycle table the record stays all zero.
void BuildRecordingMetadata(const TKeloFA *FA, RECORDING_METADATA &Metadata)
{
    std::memset(&Metadata, 0, sizeof Metadata);
    std::unique_ptr<TkeloSignalHeader> header = CreateSignalHeader(5, FA, true);
    if (!header || !FA || !FA->CycleTab)
        return;
    Sig5Header raw;
    std::memcpy(raw.bytes, header->HeaderBytes, SIG5_HEADER_SIZE);
    const TKeloCycleTab &tab = *FA->CycleTab;

    // The counts are capped at the sizes of the arrays below, which are indexed up to them.
    const int sensors = std::min<int>(header->GetSensorCount(), RECORDING_MAX_SENSORS);
    const int elements = std::min<int>(header->GetElemCount(), RECORDING_MAX_ELEMENTS);

    // The first alternative of the table's sensor types names one type per
    // sensor, separated by blanks. A table without any alternative leaves the
    // names empty, so that such an area can still be saved.
    std::string typeList;
    if (tab.SensorTypes && tab.SensorTypes->Count() > 0)
        typeList = tab.SensorTypes->Get(0);
    // The added blank ends the last name like the others: "AB CD" becomes "AB CD ", giving "AB",
    // then "CD", then empty names for further sensors. Two blanks in a row count as an empty name
    // and move the later ones by one sensor.
    typeList += ' ';
    std::array<std::string, RECORDING_MAX_SENSORS> sensorNames, typeTexts, idTexts, firmwareTexts;
    const auto *q60 = dynamic_cast<const TKeloFAQ60 *>(FA);
    for (int i = 0; i < sensors; ++i) {
        const size_t blank = typeList.find(' ');
        if (blank == std::string::npos) {
            typeList.clear();
        } else {
            sensorNames[i] = FieldText(typeList.substr(0, blank));
            typeList = typeList.substr(blank + 1, 1000);
        }
        // The header's sensor count may differ from the area's own, so records are requested only
        // up to the latter; the remaining texts stay empty.
        if (q60 && i < q60->SensorCount) {
            TKeloSensorRecord rec;
            q60->GetSensorRecord(i, rec);
            typeTexts[i] = FieldText(rec.TypeName.str());
            idTexts[i] = FieldText(rec.IdText.str());
            firmwareTexts[i] = FieldText(rec.FirmwareText.str());
        }
    }
    std::vector<std::string> elemNames(RECORDING_MAX_ELEMENTS);
    std::array<int32_t, RECORDING_MAX_ELEMENTS> colours{}, kinds{};
    std::array<unsigned char, RECORDING_MAX_ELEMENTS> numbers{};
    for (int j = 0; j < elements; ++j) {
        elemNames[j] = FieldText(tab.GetElemName(j));
        colours[j] = static_cast<int32_t>(tab.GetElemColor(j));
        const TKeloCycleTabElem *e = tab.GetElem(j);
        numbers[j] = e ? static_cast<unsigned char>(e->Group) : 0;
    }
    // The pointers refer into the strings, which must stay alive and unchanged until the
    // conversion call below is done. Unused entries point to empty texts, not null.
    auto pointers = [](const auto &texts, size_t n) {
        std::vector<const char *> p(n);
        for (size_t i = 0; i < n; ++i)
            p[i] = texts[i].c_str();
        return p;
    };
    const auto pSensorNames = pointers(sensorNames, sensorNames.size());
    const auto pTypeTexts = pointers(typeTexts, typeTexts.size());
    const auto pIdTexts = pointers(idTexts, idTexts.size());
    const auto pFirmwareTexts = pointers(firmwareTexts, firmwareTexts.size());
    const auto pElemNames = pointers(elemNames, elemNames.size());
    const std::string name = FieldText(FA->GetCycleTabName());
    // The kinds are passed as zeros here; they can be determined only from the sensor type table
    // at the end of this method.
    createRecordingMetadataFromSig5Header(&raw, &Metadata, name.c_str(), pSensorNames.data(), pElemNames.data(),
                                          colours.data(), kinds.data(), numbers.data(),
                                          static_cast<unsigned char>(FA->RegistrySlot), 0, pTypeTexts.data(),
                                          pIdTexts.data(), pFirmwareTexts.data());

    if (q60) {
        TFAAnaDataRec ana;
        q60->GetAnaData(ana);
        PutField(Metadata.mainSourceName, ana.AnalyzerText.str());
        PutField(Metadata.mainSourceText1, ana.DeviceNumberText.str());
        Metadata.mainSourceValue = ana.DeviceAddress;
        PutField(Metadata.mainSourceText2, ana.FirmwareText.str());
    }

    // A CAN area knows its index and its sensors' numbers and bus identifiers
    // itself; the analyzer's configuration, when read, refines them.
    if (const auto *can = dynamic_cast<const TKeloFACan *>(FA)) {
        Metadata.doorModuleValue = can->FANo;
        for (int i = 0; i < sensors; ++i) {
            // Sensor positions of a CAN area count from 1, the arrays of the record from 0.
            Metadata.sensorValues[i] = can->GetSensorNo(i + 1);
            Metadata.sensorNumbers[i] = static_cast<int32_t>(can->GetSensorParam(i + 1));
        }
    }
    const TKeloQ60 *analyzer = AnalyzerOf(FA);
    // The tables below are evaluated only in state 2; otherwise the values set so far stand.
    if (!analyzer || analyzer->ConfigState != 2)
        return;
    const uint8_t *cfg = analyzer->Config.Bytes;

    // Finds the area among 16 entries of 24 bytes by its first two bytes; the first match wins and
    // its place, counted from 1, becomes the area number. The entry at 276 is b = 2, hence number
    // 3. Without a match the earlier number stays.
    for (int b = 0; b < 16; ++b) {
        const uint8_t *entry = cfg + 228 + 24 * b;
        if (Read16(entry) != Metadata.elementGroupValue)
            continue;
        const uint32_t flags = Read32(entry + 6);
        Metadata.doorModuleValue = static_cast<unsigned char>(b + 1);
        // The top byte counts only when bit 15 is set: flags 0x28008000 give 0x28, and 0 for
        // doorRangeRising, as bit 12 is clear.
        Metadata.doorModuleData = (flags & (1u << 15)) ? static_cast<unsigned char>(flags >> 24) : 0;
        Metadata.doorRangeRising = (flags & (1u << 12)) ? 1 : 0;
        break;
    }
    // Each of the 16 sensor entries of 14 bytes holds three pairs of area number and position from
    // byte 8 on. With area number 3, a pair 3, 2 in the entry at 668 (e = 4) gives the second
    // sensor the value 5. There is no early exit, so the last matching entry wins. The area number
    // must be settled by the loop above first.
    for (int i = 0; i < sensors; ++i) {
        for (int e = 0; e < 16; ++e) {
            const uint8_t *entry = cfg + 612 + 14 * e;
            for (int pair = 0; pair < 3; ++pair) {
                if (entry[8 + 2 * pair] == Metadata.doorModuleValue && entry[9 + 2 * pair] == i + 1) {
                    Metadata.sensorValues[i] = static_cast<unsigned char>(e + 1);
                    Metadata.sensorNumbers[i] = static_cast<int32_t>(Read32(entry + 2));
                }
            }
        }
    }
    for (int j = 0; j < elements; ++j) {
        Metadata.elementKinds[j] = 0;
        // The upper half of the element number selects the letter within a type entry: 0x23 gives
        // index 2, byte 18 of the entry.
        const int kindIndex = header->GetElemNumber(static_cast<uint8_t>(j)) >> 4;
        bool found = false;
        // The first sensor whose type is found in the table decides the element's kind; if none is
        // found it stays 0.
        for (int i = 0; i < sensors && !found; ++i) {
            // The names were stored as Windows-1252 and go back to UTF-8 before the suffix is
            // removed and the case evened out for the comparison.
            std::string stripped = TextCodec::Win1252ToUtf8(sensorNames[i]);
            if (Has180Suffix(stripped))
                Strip180Suffix(stripped, stripped);
            const std::string t = Upper(stripped);
            for (int s = 0; s < 6 && !found; ++s) {
                const uint8_t *entry = cfg + 2884 + 32 * s;
                // A name filling all 16 bytes has no terminating zero, so the length is fixed
                // first and the text then cut at a zero, if there is one. Padding blanks go next.
                std::string entryName(reinterpret_cast<const char *>(entry), 16);
                entryName = entryName.substr(0, entryName.find('\0'));
                while (!entryName.empty() && entryName.back() == ' ')
                    entryName.pop_back();
                if (Upper(entryName) == t) {
                    Metadata.elementKinds[j] = ElementKindCode(static_cast<char>(entry[16 + kindIndex]), t);
                    found = true;
                }
            }
        }
    }
}

// Writes the metadata, then each configuration section in table order, and stops at the first
// failure; false also for a null Builder. Without an analyzer the sections are still written,
// filled with zeros, so the set of sections in the file stays the same.
bool WriteMetadataAndConfiguration(const TKeloFA *FA, const RECORDING_METADATA &Metadata, void *Builder)
{
    std::vector<uint8_t> buffer(Q60ConfigRecordSize, 0);
    if (!Builder)
        return false;
    bool ok = writeSignalFileMetadata(Builder, &Metadata) != 0;
    if (const TKeloQ60 *analyzer = FA ? AnalyzerOf(FA) : nullptr)
        std::memcpy(buffer.data(), analyzer->Config.Bytes, Q60ConfigRecordSize);
    for (const TConfigSectionOut &s : GraphConfigSections) {
        if (!ok)
            break;
        // The length is passed as a short; the largest section, 2048 bytes, fits.
        ok = writeDebugMessage(Builder, 0, 0, s.Name, static_cast<short>(s.Length),
                               reinterpret_cast<const char *>(buffer.data() + s.Offset)) != 0;
    }
    return ok;
}
