/*
 * Builds the file-type filters of the open and save dialogs as Windows-style texts and converts
 * them to Qt name filters. InitializeKeloDialogs drops any earlier state, takes the built-in
 * descriptions, lets non-empty language texts replace them and only then builds the filters. The
 * filters hold copies of the descriptions, so a description changed later shows only after
 * BuildFileFilters has run again.
 */
#include "UnitKeloDialogs.h"

#include "Dialogs.h"
#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

#include <QFileDialog>

namespace {

const char *const BuiltInDescriptions[FileFilterDescriptionCount] = {
    "All files  ",         "KELO FA description files  ", "KELO signal files version  ", "KELO signal files  ",
    "KELO DXR signal files  ", "Motorola S19 files  ",     "Intel Hex files  "};

} // namespace

std::string FileFilterDescriptions[FileFilterDescriptionCount];
std::string KfaFileFilter;
std::string SignalOpenFilter;
std::string SignalSaveFilter;
std::string S19FileFilter;
std::string HexFileFilter;
TMsgs KeloDialogsMsgs;
QFileDialog *SharedOpenDialog = nullptr;

void ResetFileFilterDescriptions()
{
    for (int i = 0; i < FileFilterDescriptionCount; ++i)
        FileFilterDescriptions[i] = BuiltInDescriptions[i];
}

void BuildFileFilters()
{
    const std::string *d = FileFilterDescriptions;
    // Each filter is emptied first because AddFileFilter builds it up over several calls; a second
    // run would otherwise double the entries.
    KfaFileFilter.clear();
    AddFileFilter(d[1], ".KFA", KfaFileFilter);
    AddFileFilter(d[0], ".*", KfaFileFilter);
    SignalOpenFilter.clear();
    AddFileFilter(d[4], ".DXR", SignalOpenFilter);
    AddFileFilter(d[3], ".SIG", SignalOpenFilter);
    AddFileFilter(d[0], ".*", SignalOpenFilter);
    // The entry index chosen in the save dialog is the signal-file version written.
    SignalSaveFilter.clear();
    // These entries must stay in front, in this order: DXR follows as entry 6, and anything put
    // before them would shift the version numbers.
    for (int version = 1; version <= 5; ++version)
        AddFileFilter(d[2] + std::to_string(version) + "  ", ".SIG", SignalSaveFilter);
    AddFileFilter(d[4], ".DXR", SignalSaveFilter);
    S19FileFilter.clear();
    AddFileFilter(d[5], ".S19", S19FileFilter);
    AddFileFilter(d[0], ".*", S19FileFilter);
    HexFileFilter.clear();
    AddFileFilter(d[6], ".HEX", HexFileFilter);
    AddFileFilter(d[0], ".*", HexFileFilter);
}

void InitializeKeloDialogs()
{
    // A repeated start frees the earlier dialog here instead of losing its pointer.
    FinalizeKeloDialogs();
    ResetFileFilterDescriptions();
    KeloDialogsMsgs.Clear();
    TMsgs consts;
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "UnitKeloDialogs", consts, KeloDialogsMsgs);
    for (int i = 0; i < FileFilterDescriptionCount; ++i) {
        const std::string text = GetMsg(consts, i);
        // An empty text keeps the built-in description, so a partial translation still gives
        // complete filters.
        if (!text.empty())
            FileFilterDescriptions[i] = text;
    }
    BuildFileFilters();
    SharedOpenDialog = new QFileDialog();
    SharedOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    SharedOpenDialog->setFileMode(QFileDialog::ExistingFile);
    FitFileDialog(*SharedOpenDialog);
}

void FinalizeKeloDialogs()
{
    // Deleting a null pointer does nothing, so this may run before the first start or twice in a
    // row.
    delete SharedOpenDialog;
    SharedOpenDialog = nullptr;
    KeloDialogsMsgs.Clear();
    for (std::string &s : FileFilterDescriptions)
        s.clear();
    for (std::string *s : {&KfaFileFilter, &SignalOpenFilter, &SignalSaveFilter, &S19FileFilter, &HexFileFilter})
        s->clear();
}

QStringList FileFilterToNameFilters(const std::string &Filter)
{
    QStringList parts = QString::fromStdString(Filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // The Qt dialog shows and matches its filters with runs of blanks collapsed.
        QString description = parts[i].simplified();
        const QString pattern = parts[i + 1].trimmed();
        // "*.*" matches every file on Windows but only names with a dot here.
        const QString own = pattern == "*.*" ? QString("*") : pattern;
        // Qt gets the pattern once: "Intel Hex files (*.HEX)" with "*.HEX" loses its last 5 + 2
        // characters here and gets the parentheses back below.
        if (description.endsWith("(" + pattern + ")"))
            description.chop(pattern.size() + 2);
        out << (description.trimmed() + " (" + own + ")").simplified();
    }
    return out;
}

void ApplyFileFilter(QFileDialog *Dialog, const std::string &Filter, int Index)
{
    if (!Dialog)
        return;
    const QStringList filters = FileFilterToNameFilters(Filter);
    Dialog->setNameFilters(filters);
    // With three entries, Index 2 selects filters[1], while 0 or 4 selects filters[0]; an empty
    // list selects nothing.
    if (!filters.isEmpty())
        Dialog->selectNameFilter(filters[(Index >= 1 && Index <= filters.size()) ? Index - 1 : 0]);
}
