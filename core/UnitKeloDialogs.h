#pragma once
// The file-type filters of the programs' open and save dialogs, with their
// descriptions in the user's language, and the one shared open dialog. The
// filters are Windows-style texts ("description|pattern|..."); FileFilterToNameFilters
// turns them into the name filters of a Qt file dialog.

#include "UnitKeloLanguage.h"

#include <QStringList>

#include <string>
#include <vector>

class QFileDialog;

constexpr int FileFilterDescriptionCount = 7;
// 0 "All files  ", 1 "KELO FA description files  ", 2 "KELO signal files version  ",
// 3 "KELO signal files  ", 4 "KELO DXR signal files  ", 5 "Motorola S19 files  ",
// 6 "Intel Hex files  ": built in, replaced from the library language file.
extern std::string FileFilterDescriptions[FileFilterDescriptionCount];

extern std::string KfaFileFilter;      // .kfa, all files
extern std::string SignalOpenFilter;   // .dxr, .sig, all files
extern std::string SignalSaveFilter;   // .sig of versions 1 to 5, then .dxr
extern std::string S19FileFilter;      // .s19, all files
extern std::string HexFileFilter;      // .hex, all files
extern TMsgs KeloDialogsMsgs;          // the unit's message table (no messages of its own)
extern QFileDialog *SharedOpenDialog;  // nullptr outside InitializeKeloDialogs..FinalizeKeloDialogs

// The built-in descriptions.
void ResetFileFilterDescriptions();
// Builds the five filters from the current descriptions.
void BuildFileFilters();
// Unit start: the message table, the descriptions from the library language file
// (KeloIni's, when there is one), the filters and the shared open dialog (needs the
// application object). Unit end frees the dialog and the table and empties the texts.
void InitializeKeloDialogs();
void FinalizeKeloDialogs();

// The entries of a filter as Qt name filters, "description (pattern)", from its
// "description|pattern" pairs: blanks collapsed as the Qt dialog shows them, the
// pattern in parentheses once (a Qt dialog reads it from there), "*.*" as "*",
// which matches every file here. An unpaired last part is dropped.
QStringList FileFilterToNameFilters(const std::string &Filter);
// Sets the dialog's name filters from Filter and selects entry Index (1-based, as
// the Windows dialog counts; out of range selects the first).
void ApplyFileFilter(QFileDialog *Dialog, const std::string &Filter, int Index = 1);
