/*
 * Saves the main window's geometry, splitter positions and open function-area windows to one of
 * two ini sections, and puts them back from there. On storing, each row of the workers' list whose
 * device has a window becomes a record, and all records are packed into one comma text under
 * "FAL". Restoring reads that text back, finds the matching row for each record and hands its
 * device to the Open hook. The same column texts serve as the key both ways. The usage toggles and
 * the settings save work on the shared KeloIni object and do nothing while it is null.
 */
#include "UnitKeloDevListLayout.h"

#include "IniFiles.h"
#include "UnitFormKeloDevList.h"
#include "UnitKeloClLib.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"
#include "Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QWidget>

#include <memory>

// Both hooks start out empty, so StoreLayout and RestoreLayout test them before each call. Without
// Describe only a plain widget's geometry is stored; without Open no window is opened.
TFALayoutWindows FALayoutWindows;

namespace {

// Doubles each inner quote and wraps the text, so a comma, blank or quote inside it cannot split
// the comma-text item. AB"C becomes "AB""C", and an empty text becomes "", which still holds its
// place in the record.
std::string Quote(const std::string &Text)
{
    std::string out = "\"";
    for (char c : Text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string WorkersCell(TFormKeloDevList *Form, int Row, int Col)
{
    // A cell that was never given an item yields null here and reads as an empty text.
    QTableWidgetItem *it = Form->SortGridWorkersFAList->item(Row, Col);
    return it ? it->text().toStdString() : std::string();
}

// The item in column 1 carries the device's address as an integer. It has to be cast back to
// TKeloDevice first, the type it is read as, and only then to TKeloFA. The dynamic_cast looks into
// the object, so a row must not outlive its device. A missing item, a zero address or another kind
// of device gives null.
TKeloFA *WorkersFA(TFormKeloDevList *Form, int Row)
{
    QTableWidgetItem *it = Form->SortGridWorkersFAList->item(Row, 1);
    return it ? dynamic_cast<TKeloFA *>(
                    reinterpret_cast<TKeloDevice *>(it->data(DevTreeDeviceRole).value<quintptr>()))
              : nullptr;
}

// A number text as Delphi's StrToInt takes it; false for anything else.
bool Number(const std::string &Text, int &Value)
{
    // On failure Value becomes 0, which is also a valid number, so callers have to look at the
    // result. Leading zeros are accepted: "0012" gives 12.
    bool ok = false;
    Value = QString::fromStdString(Text).toInt(&ok);
    return ok;
}

std::string SectionName(bool AsDefault)
{
    return AsDefault ? "_ViewDefaultMain" : "_ViewManualMain";
}

int PanelLeftWidth(TFormKeloDevList *Form)
{
    // The panel's own width is the fallback for a splitter that reports no sizes.
    return Form->SplitterHorizontal->sizes().value(0, Form->PanelLeft->width());
}

int PanelUpperHeight(TFormKeloDevList *Form)
{
    return Form->SplitterVertical->sizes().value(0, Form->PanelRightUpper->height());
}

// Gives the left pane Width and the other pane the rest of the present total: with 600 in total,
// 270 leaves 330. The second size is kept at 1 or more because QSplitter hides a pane of size 0; a
// Width of 700 would ask for 700 and 1, which QSplitter then scales to the room it has.
void SetPanelLeftWidth(TFormKeloDevList *Form, int Width)
{
    QList<int> s = Form->SplitterHorizontal->sizes();
    const int total = s.value(0) + s.value(1);
    Form->SplitterHorizontal->setSizes({Width, std::max(1, total - Width)});
}

void SetPanelUpperHeight(TFormKeloDevList *Form, int Height)
{
    QList<int> s = Form->SplitterVertical->sizes();
    const int total = s.value(0) + s.value(1);
    Form->SplitterVertical->setSizes({Height, std::max(1, total - Height)});
}

} // namespace

std::string BuildFALayoutValue(const std::vector<TFALayoutRecord> &Records)
{
    std::string value;
    for (const TFALayoutRecord &r : Records) {
        // The order of these nine items is the file format: ParseFALayoutValue picks them by
        // position. The first one joins three fields, so ElemComb "7", desk mode on and FA "0012"
        // give "7@10012". A Range other than 1 or 3 is written as 2.
        const std::string items[9] = {Quote(r.ElemComb + "@" + (r.DeskMode ? "1" : "0") + r.FA),
                                      std::to_string(r.Left),
                                      std::to_string(r.Top),
                                      std::to_string(r.Width),
                                      Quote(r.Analyzer),
                                      Quote(r.Port),
                                      r.ValueShown ? "1" : "0",
                                      r.HexUnits ? "1" : "0",
                                      r.Range == 3 ? "3" : r.Range == 1 ? "1" : "2"};
        for (const std::string &i : items)
            value += i + ",";
        // The extra comma makes the empty tenth item, which keeps records at a fixed distance of
        // ten.
        value += ",";
    }
    return value;
}

std::vector<TFALayoutRequest> ParseFALayoutValue(const std::string &Value)
{
    std::vector<TFALayoutRequest> out;
    TStringList items;
    SetCommaText(items, Value);
    // Steps by whole records and ignores a shorter rest at the end: 21 items give records at 0 and
    // 10 and leave the last item out.
    for (int i = 0; i + 10 <= items.Count(); i += 10) {
        const std::string &first = items[i];
        if (first.empty())
            continue;
        // Splits at the first "@", so ElemComb itself must not contain one. "7@10012" has p = 1
        // and gives "7", desk mode on and "0012". The size checks cover a text that ends right
        // after the "@" or the digit: desk mode is then off or FA empty.
        const size_t p = first.find('@');
        if (p == std::string::npos || p == 0)
            continue;
        TFALayoutRequest r;
        r.ElemComb = first.substr(0, p);
        r.DeskMode = p + 1 < first.size() && first[p + 1] == '1';
        r.FA = p + 2 < first.size() ? first.substr(p + 2, 4) : std::string();
        // The numbers stay texts here; whoever opens the window converts them. Item 4, the
        // analyzer, is not taken over and so plays no part in the matching.
        r.LeftText = items[i + 1];
        r.TopText = items[i + 2];
        r.WidthText = items[i + 3];
        r.Port = items[i + 5];
        r.ValueText = items[i + 6];
        r.HexText = items[i + 7];
        r.RangeText = items[i + 8];
        out.push_back(r);
    }
    return out;
}

int FindWorkersFARow(TFormKeloDevList *Form, const std::string &FAText, const std::string &ElemCombText,
                     const std::string &PortText)
{
    QTableWidget *g = Form->SortGridWorkersFAList;
    // Row 0 is passed over here as in StoreLayout. When several rows carry the same three texts,
    // the first one wins.
    for (int r = 1; r < g->rowCount(); ++r)
        if (WorkersCell(Form, r, 1) == FAText && WorkersCell(Form, r, 2) == ElemCombText &&
            WorkersCell(Form, r, 5) == PortText)
            return r;
    return -1;
}

void StoreLayout(TFormKeloDevList *Form, bool AsDefault)
{
    try {
        TIniFile ini(GetIniFileName());
        const std::string s = SectionName(AsDefault);
        // While maximized, geometry() would give the screen-filling rectangle, so the normal one
        // is stored and "M" keeps the maximized state separately.
        const QRect g = Form->isMaximized() ? Form->normalGeometry() : Form->geometry();
        ini.WriteInteger(s, "T", g.top());
        ini.WriteInteger(s, "L", g.left());
        ini.WriteInteger(s, "W", g.width());
        ini.WriteInteger(s, "H", g.height());
        ini.WriteBool(s, "M", Form->isMaximized());
        ini.WriteInteger(s, "LL", PanelLeftWidth(Form));
        ini.WriteInteger(s, "UU", PanelUpperHeight(Form));
        std::vector<TFALayoutRecord> records;
        for (int r = 1; r < Form->SortGridWorkersFAList->rowCount(); ++r) {
            TKeloFA *fa = WorkersFA(Form, r);
            if (!fa || !fa->Window)
                continue;
            TFALayoutRecord rec;
            rec.FA = WorkersCell(Form, r, 1);
            rec.ElemComb = WorkersCell(Form, r, 2);
            rec.Analyzer = WorkersCell(Form, r, 3);
            rec.Port = WorkersCell(Form, r, 5);
            bool described = false;
            // A Describe that returns false drops the record. The fallback knows only the widget's
            // position and width, so desk mode, value and hex stay off and Range stays 2.
            if (FALayoutWindows.Describe) {
                described = FALayoutWindows.Describe(fa, rec);
            } else if (auto *w = dynamic_cast<QWidget *>(fa->Window)) {
                rec.Left = w->geometry().x();
                rec.Top = w->geometry().y();
                rec.Width = w->width();
                described = true;
            }
            if (described)
                records.push_back(rec);
        }
        ini.WriteString(s, "FAL", BuildFALayoutValue(records));
    } catch (const std::exception &) {
        // A layout that cannot be stored is not worth a message at closing time.
    }
}

void RestoreLayout(TFormKeloDevList *Form, bool AsDefault)
{
    auto ini = std::make_unique<TIniFile>(GetIniFileName());
    const std::string s = SectionName(AsDefault);
    if (!ini->SectionExists(s))
        return;
    // Shows the form again on every way out from here on, including an exception thrown while it
    // is hidden. It is declared after the section check, so a missing section leaves the form
    // untouched.
    struct TShowAgain {
        TFormKeloDevList *Form;
        ~TShowAgain() { Form->show(); }
    } showAgain{Form};
    // The present geometry serves as default for each key the section lacks, and is read before
    // the form is hidden and changed.
    const QRect g = Form->geometry();
    const int top = int(ini->ReadInteger(s, "T", g.top()));
    const int left = int(ini->ReadInteger(s, "L", g.left()));
    const int width = int(ini->ReadInteger(s, "W", g.width()));
    const int height = int(ini->ReadInteger(s, "H", g.height()));
    Form->hide();
    SetPanelLeftWidth(Form, int(ini->ReadInteger(s, "LL", PanelLeftWidth(Form))));
    SetPanelUpperHeight(Form, int(ini->ReadInteger(s, "UU", PanelUpperHeight(Form))));
    if (ini->ReadBool(s, "M", Form->isMaximized())) {
        Form->setWindowState(Form->windowState() | Qt::WindowMaximized);
    } else {
        Form->setWindowState(Form->windowState() & ~Qt::WindowMaximized);
        Form->setGeometry(left, top, width, height);
    }
    Form->show();
    // Windows are opened only after the main window is back in place. A record whose row is no
    // longer in the list is skipped.
    for (const TFALayoutRequest &r : ParseFALayoutValue(ini->ReadString(s, "FAL", ""))) {
        const int row = FindWorkersFARow(Form, r.FA, r.ElemComb, r.Port);
        if (row < 0)
            continue;
        // The texts are already equal at this point, so this lets through only rows whose FA text
        // is a whole number.
        int stored = 0, shown = 0;
        if (!Number(r.FA, stored) || !Number(WorkersCell(Form, row, 1), shown) || stored != shown)
            continue;
        TKeloFA *fa = WorkersFA(Form, row);
        // An FA that already has a window keeps it as it is, so restoring twice does not open a
        // second one.
        if (!fa || fa->Window)
            continue;
        if (FALayoutWindows.Open)
            FALayoutWindows.Open(fa, r);
    }
    Form->UpdateActions();
    Form->RefreshWorkersMenu();
}

void RestoreDefaultLayout(TFormKeloDevList *Form)
{
    // The maximized state is left first so that the size applies to the normal window. The
    // splitters come after the resize because their setters divide the total they find.
    if (Form->isMaximized())
        Form->showNormal();
    Form->resize(632, 455);
    SetPanelLeftWidth(Form, 270);
    SetPanelUpperHeight(Form, 160);
}

// Switches COM interrogation, but only while CAN is on, so that one of the two interfaces stays
// enabled. Otherwise the tick is put back and message 123 tells why. setChecked can emit the
// action's toggled signal and lead back in here; ComUsageToggling makes such a nested call return
// at once, and it is cleared only after the message.
void ToggleComUsage(TFormKeloDevList *Form)
{
    if (Form->ComUsageToggling || !KeloIni)
        return;
    Form->ComUsageToggling = true;
    if (KeloIni->InterrogateCAN) {
        KeloIni->InterrogateCom = !KeloIni->InterrogateCom;
        Form->Action(ActionToggleComUsage)->setChecked(KeloIni->InterrogateCom);
        Form->UpdateActions();
        Form->RefreshWorkersMenu();
    } else {
        Form->Action(ActionToggleComUsage)->setChecked(true);
        ShowWarningMsg(DevListMsg(123));
    }
    Form->ComUsageToggling = false;
}

// Mirror of ToggleComUsage: CAN may change only while COM is on. It has a guard flag of its own.
void ToggleCanUsage(TFormKeloDevList *Form)
{
    if (Form->CanUsageToggling || !KeloIni)
        return;
    Form->CanUsageToggling = true;
    if (KeloIni->InterrogateCom) {
        KeloIni->InterrogateCAN = !KeloIni->InterrogateCAN;
        Form->Action(ActionToggleCANUsage)->setChecked(KeloIni->InterrogateCAN);
        Form->UpdateActions();
        Form->RefreshWorkersMenu();
    } else {
        Form->Action(ActionToggleCANUsage)->setChecked(true);
        ShowWarningMsg(DevListMsg(123));
    }
    Form->CanUsageToggling = false;
}

void SaveMainWindowSettings()
{
    if (!KeloIni)
        return;
    try {
        TNorvIniFile ini(GetIniFileName());
        TKeloIni &k = *KeloIni;
        // The language is written only once it has been confirmed; until then the entry in the
        // file stays as it is.
        if (k.LanguageConfirmed)
            ini.WriteString("Language", "LanguageFileName", k.LanguageFileName);
        k.WriteSearchSettings(ini);
        ini.WriteBool("GUI", "UseingWorkersDesk", k.UseingWorkersDesk);
        ini.WriteString("Folders", "LastSignalFolder", k.LastSignalFolder);
        ini.WriteString("Folders", "LastFAFileFolder", k.LastFAFileFolder);
        // Set last, so it stays unset when one of the writes throws.
        k.Saved = true;
    } catch (const std::exception &e) {
        ShowMessage(e.what());
    }
}
