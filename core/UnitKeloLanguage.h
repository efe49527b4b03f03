#pragma once
// Numbered text tables (TMsgs) that start with built-in English texts and are
// overridden from the chosen language's ".KLF" files, the loaders that also
// set the captions and hints of a form's controls, and a few common words.

#include "Classes.h"

#include <string>

class QObject;
class TCustomIniFile;

// A table of texts indexed from 0.
class TMsgs : public TStringList {
};

// Index outside 0..Count-1 appends Text; else replaces entry Index.
void SetMsg(TMsgs &Table, int Index, const std::string &Text);
// Entry Index; '' outside the table.
std::string GetMsg(const TMsgs &Table, int Index);
void GetMsg(const TMsgs &Table, int Index, std::string &Text);
int MsgCount(const TMsgs &Table);

extern std::string YesText;      // "yes"
extern std::string NoText;       // "no"
extern std::string ValidText;    // "valid"
extern std::string InvalidText;  // "invalid"
extern std::string KnownText;    // "known"
extern std::string UnknownText;  // "unknown"
// Message 0: "No COM port installed in this computer."
extern TMsgs KeloLanguageMsgs;

std::string YesNoText(bool Value);
void BackslashToLineFeed(std::string &Text);

// Nothing happens for an empty name or a missing file (the name is looked up
// without regard to letter case). Constants: the table afterwards holds the
// file's texts or '' per number; messages: only existing entries are replaced.
void LoadUnitMsgs(const std::string &LanguageFile, const std::string &UnitName, TMsgs &ConstTable,
                  TMsgs &MsgTable);
// Sections of the form prefix (the form's object name without leading
// underscores and trailing digits): constants and messages where a table is
// given, then the form's caption and its controls' captions and hints.
void LoadFormTexts(const std::string &LanguageFile, QObject *Form, TMsgs *ConstTable, TMsgs *MsgTable);
void LoadFormCaptions(const std::string &LanguageFile, QObject *Form);
std::string FormTextPrefix(const QObject *Form);

// The steps of the loaders on an open language file.
void LoadConstSection(const TCustomIniFile &File, const std::string &Prefix, TMsgs &Table);
void LoadMsgsSection(const TCustomIniFile &File, const std::string &Prefix, TMsgs &Table);
void LoadComponentTexts(const TCustomIniFile &File, const std::string &Prefix, QObject *Form);

// Unit start, after InitializeKeloIni: the unit's own texts from the library
// language file. Unit end restores the English texts.
void InitializeKeloLanguage();
void FinalizeKeloLanguage();
