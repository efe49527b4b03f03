#pragma once
// The program's catalogue of sensor types, analyzer types and element
// combinations, loaded from its definition file (coded "kuc", re-coded from a
// newer plain "kut"), the matching of a function area's cycle table against
// the known combinations, and the helpers for the ".180" type-name suffix.

#include "UnitKeloClLib.h"
#include "UnitKeloLanguage.h"

#include <string>

class TCustomIniFile;

class TKeloCycleTabList : public TKeloCycleTabListPrototype {
public:
    TKeloCycleTabList() = default;

    // Fills the catalogue from BaseName (with a folder) or the data folder +
    // BaseName, plus the plain or coded extension; every failure is shown to
    // the user. True when the whole file was read without an error.
    bool LoadDefinitionFiles(const std::string &BaseName) override;
    // Match Tab against the combinations, sensor types compared by type name
    // (FindElemComb) or by information byte (FindElemComb2). A match fills
    // Tab's number, names, sensor groups, matched group and position groups;
    // false for a null Tab or when nothing matched (Number 0).
    bool FindElemComb(TKeloCycleTab *Tab) override;
    bool FindElemComb2(TKeloCycleTab *Tab) override;
    // Description of combination Index (1-based); empty outside the list or
    // when that item is no cycle table.
    std::string GetElemCombName(int Index) const override;
    // The same on an area's first table; false for a null area.
    bool FindElemCombOfFA(TKeloFA *FA);
    bool FindElemComb2OfFA(TKeloFA *FA);

private:
    bool MatchElemComb(TKeloCycleTab *Tab, bool ByInfoByte);
    void ReadSections(const TCustomIniFile &Ini);
    void ReadSensorType(const TCustomIniFile &Ini, const std::string &Section);
    void ReadAnalyzerType(const TCustomIniFile &Ini, const std::string &Section);
    void ReadElemComb(const TCustomIniFile &Ini, const std::string &Section, int Number);
};

// File name (without extension) of the definition file; the programs set it
// at start ("NameNotSpecified" until then).
extern std::string DefinitionBaseName;
extern std::string DefinitionPlainExt;   // "kut"
extern std::string DefinitionCodedExt;   // "kuc"
// "Version" of the header section of the last definition file read.
extern std::string DefinitionVersion;
// The program's catalogue, created by its main window; nullptr until then.
extern TKeloCycleTabList *KeloCycleTabs;
// Texts of this unit: 0..5 key names, 6..8 load failures, 9 signal headers.
extern TMsgs KeloCycleTabListMsgs;

// Unit start, after InitializeKeloIni: the texts from the library language
// file. Unit end frees the catalogue and restores the English texts.
void InitializeKeloCycleTabList();
void FinalizeKeloCycleTabList();

// True after LoadProgramDefinitions found neither the coded nor the plain definition
// file: every sensor type is unknown, which the user has been told once already.
extern bool DefinitionFileMissing;
// Creates the program's catalogue when there is none and loads the definition file
// Base (folder and base name, without extension) into it. When neither Base.kuc nor
// Base.kut exists nothing is loaded, DefinitionFileMissing is set and the user is told,
// once in a run, which file is missing and where it is looked for (Quiet: an unattended
// run, whose caller logs it instead of a box). True when the file was read without an error.
bool LoadProgramDefinitions(const std::string &Base, bool Quiet = false);
// The text of that notice: which file is missing, where, what the program cannot do
// without it (DefinitionFileLoss) and where the file comes from.
std::string MissingDefinitionFileText(const std::string &Base);
// What the running program loses without the definition file, one or two sentences
// ("Without it ..."). Q60Desk's by default; a program that reads Q60Desk's file for other
// work sets its own before the file is loaded.
extern std::string DefinitionFileLoss;
// The folder and file names of the definition file Base, as the notice gives them:
// "Q60Desk.kuc (or its plain form Q60Desk.kut) ... <folder>"; where something other than
// a file has either name, that name and what it is.
std::string DefinitionFileNames(const std::string &Base);

// True when the last four characters of Name are ".180".
bool Has180Suffix(const std::string &Name);
// Name without its last four characters (empty for a shorter name).
void Strip180Suffix(const std::string &Name, std::string &Result);
// With Flag set and a non-empty Name: removes a trailing ".180", or appends
// one when there is none. Otherwise Name stays.
void Toggle180Suffix(bool Flag, std::string &Name);
// Deletes the file when it exists; a failure to delete is ignored.
void DeleteFileIfExists(const std::string &FileName);
