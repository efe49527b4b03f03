/*
 * Shows a catalogue of element combinations in an upper grid and the elements of the selected one
 * in a lower grid, and hands a chosen combination to a function-area window. ShowCycleTabList
 * fills and sorts the upper grid, has GradeCycleTabs compare its rows with the target area's
 * table, and leaves the combination's pointer and grade as item data in each row, so that both
 * move with the row. Styling, header and apply action read them back through RowCycleTab and
 * RowGrade. The pointers are borrowed from the catalogue list, which must outlive what is shown.
 * The row methods count from 1, the Qt calls from 0.
 */
#include "UnitFormKeloCycleTabList.h"

#include "UnitFormKeloFAWin.h"
#include "UnitKeloClLib.h"
#include "UnitKeloIni.h"
#include "UnitKeloQ60Windows.h"
#include "UnitNorvSystem.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

std::string CycleTabListCaption = "List of element combinations";
TFormKeloCycleTabList *FormKeloCycleTabList = nullptr;

namespace {

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string Hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Kept on the item of column 1, where RowGrade reads it back. An item that never got this data
// reads as 0 through toInt(), the same as "no match".
constexpr int GradeRole = Qt::UserRole + 1;
// Kept on the item of column 0 as a number made from the pointer. The item does not own the
// combination.
constexpr int TabRole = Qt::UserRole + 2;

// The position is the message number used with GetMsg, so inserting a text in the middle would
// shift the headings: 0 is the separator in the window title, 14 the heading of column 3 and 16
// one of the lower grid.
const char *const ListTexts[] = {" - ", "SN", "Description", "Sk/Or", "El", "RL", "FD", "LT", "Se",
                                 "Idx", "El", "Name", " - ", " - ", "Category", "Sensors", "As"};

// The sensor types of one alternative of a combination's sensor list.
const TKeloStringList *Alternative(const TKeloCycleTab &T, int i)
{
    return T.SensorTypes ? T.SensorTypes->ObjAs<TKeloStringList>(i) : nullptr;
}

} // namespace

// Works in two passes. The first gives 2 to a row that agrees in sensor count, element count,
// every element and one whole sensor alternative; the second gives 1 to a row still at 0 that
// shares at least one sensor type with the area. A row that fails on its elements can therefore
// still come out as partial.
bool GradeCycleTabs(const std::vector<const TKeloCycleTab *> &Rows, const TKeloCycleTab *FATab, int ParamVersion,
                    std::vector<int> &Grades)
{
    // Done before the first return, so that Grades has one entry per row even when nothing can be
    // graded and callers may index both in step.
    Grades.assign(Rows.size(), 0);
    if (!FATab)
        return false;
    // The information byte of each sensor, from its first element.
    std::vector<uint8_t> sensorFlags;
    // The sensors lie 32 addresses apart: with base address 0x40 the third one (s = 2) is looked
    // for at 0x40 + 64 = 0x80. A sensor without an element at that address adds no entry, and the
    // alternatives below are then compared with the shorter list.
    for (int s = 0; s < FATab->SensorCount; ++s) {
        const int address = FATab->BaseAddress + 32 * s;
        for (int e = 0; e < FATab->ElemCount && e < KeloCycleTabSize; ++e)
            if (FATab->GetElem(e)->GetAddress() == address) {
                sensorFlags.push_back(FATab->GetElem(e)->GetFlags());
                break;
            }
    }
    if (sensorFlags.empty())
        return false;
    bool anyExact = false;
    for (size_t r = 0; r < Rows.size(); ++r) {
        const TKeloCycleTab *t = Rows[r];
        if (!t)
            continue;
        // Below parameter version 5 a combination of three or more sensors cannot reach the exact
        // grade: with version 0 and three sensors both halves of the first condition are false.
        // The second pass may still grade it as partial.
        if (!((ParamVersion >= 5 || t->SensorCount <= 2) && t->SensorCount == FATab->SensorCount &&
              t->ElemCount == FATab->ElemCount && t->SensorTypes && t->SensorTypes->Count() > 0))
            continue;
        // Taken anew for each row, because the search below strikes out the records it has used.
        // It reads them in threes: relative address, element number, sign.
        std::vector<uint8_t> records;
        FATab->ExportElemRecords(records);
        bool allFound = true;
        for (int e = 0; e < t->ElemCount && allFound; ++e) {
            const TKeloCycleTabElem *el = t->GetElem(e);
            // Bit 7 of the flags is reduced to 0 or 1, the form in which the record's third byte
            // is compared.
            const uint8_t flag = (el->GetFlags() & 0x80) ? 1 : 0;
            const uint8_t rel = uint8_t(el->GetAddress() - t->BaseAddress);
            bool found = false;
            // Goes through all the records, so the order of the elements does not matter. With a
            // single sensor the address is left out of the comparison; with several it must agree
            // too, which ties the element to its sensor.
            for (size_t k = 0; k + 2 < records.size() + 0 && !found; k += 3) {
                if (records[k + 1] == el->ElemNo && records[k + 2] == flag &&
                    (t->SensorCount == 1 || records[k] == rel)) {
                    // A used record must not serve a second element: a combination that holds the
                    // same element twice needs two such records in the area.
                    records[k + 1] = 255;
                    found = true;
                }
            }
            allFound = found;
        }
        if (!allFound)
            continue;
        // One fitting alternative is enough, and the loop ends with it. The sensors are compared
        // position by position, so an alternative of another length than the flag list is passed
        // over.
        for (int a = 0; a < t->SensorTypes->Count() && Grades[r] == 0; ++a) {
            const TKeloStringList *alt = Alternative(*t, a);
            if (!alt || alt->Count() != int(sensorFlags.size()))
                continue;
            bool all = true;
            for (int i = 0; i < alt->Count() && all; ++i) {
                const auto *type = alt->ObjAs<TKeloSenCycleTabList>(i);
                // Bit 7 is masked on both sides: an information byte of 0x85 and a flag byte of
                // 0x05 count as the same type.
                all = type && (type->InfoByte & 0x7F) == (sensorFlags[size_t(i)] & 0x7F);
            }
            if (all)
                Grades[r] = 2;
        }
        anyExact = anyExact || Grades[r] == 2;
    }
    // Here one shared sensor type at any position of any alternative is enough. Sensor count,
    // element count and elements are not looked at, and rows graded 2 are left alone.
    for (size_t r = 0; r < Rows.size(); ++r) {
        const TKeloCycleTab *t = Rows[r];
        if (!t || Grades[r] != 0 || !t->SensorTypes)
            continue;
        for (int a = 0; a < t->SensorTypes->Count() && Grades[r] == 0; ++a) {
            const TKeloStringList *alt = Alternative(*t, a);
            for (int i = 0; alt && i < alt->Count() && Grades[r] == 0; ++i)
                if (const auto *type = alt->ObjAs<TKeloSenCycleTabList>(i))
                    for (uint8_t f : sensorFlags)
                        if ((type->InfoByte & 0x7F) == (f & 0x7F))
                            Grades[r] = 1;
        }
    }
    return anyExact;
}

// Columns 0, 5, 6, 7 and 8 must stay plain integers, because ShowCycleTabList passes them to
// std::stoi, which throws on a text that does not start with a number.
std::vector<std::string> CycleTabListRowTexts(const TKeloCycleTab &T, int Index)
{
    std::vector<std::string> c(10);
    // This number leads from a row back to the catalogue: it stays with the row when the grid is
    // sorted, and ShowCycleTab gets it less 1.
    c[0] = std::to_string(Index + 1);
    c[1] = T.ShortName.str();
    c[2] = T.Description;
    c[3] = T.Category;
    bool plus = false, minus = false;
    int r = 0, f = 0, lt = 0;
    for (int e = 0; e < T.ElemCount && e < KeloCycleTabSize; ++e) {
        if (T.GetElem(e)->GetFlags() & 0x80)
            minus = true;
        else
            plus = true;
        const std::string name = T.GetElemName(e);
        r += !name.empty() && name[0] == 'R';
        f += !name.empty() && name[0] == 'F';
        lt += !name.empty() && name[0] == 'T';
    }
    // Two sensors with elements of both signs read "2 + -", with positive ones alone "2 +".
    c[4] = std::to_string(T.SensorCount) + (plus ? " +" : "") + (minus ? " -" : "");
    c[5] = std::to_string(T.ElemCount);
    const int s = T.SensorCount;
    // The counts by first letter are shown per sensor and rounded down: five names starting with R
    // on two sensors give 2. With no sensor the total is shown, which avoids a division by zero.
    c[6] = std::to_string(s > 0 ? r / s : r);
    c[7] = std::to_string(s > 0 ? f / s : f);
    c[8] = std::to_string(s > 0 ? lt / s : lt);
    c[9] = ElemListToText(T.SensorTypes);
    if (!T.Analyzer.empty())
        c[9] += " [" + T.Analyzer + "]";
    return c;
}

// ---- The window -------------------------------------------------------------------------

TFormKeloCycleTabList::TFormKeloCycleTabList(QWidget *Parent) : QWidget(Parent, Qt::Window)
{
    setObjectName("FormKeloCycleTabList");
    // The built-in texts go in before a language file is applied, so the grids have headings
    // without settings too.
    for (const char *t : ListTexts)
        CycleTabListMsgs.Add(t);
    if (KeloIni)
        LoadFormTexts(KeloIni->ProgLanguageFile, this, nullptr, &CycleTabListMsgs);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    ComboBoxCycleTabListFileName = new QComboBox(this);
    ComboBoxCycleTabListFileName->setEnabled(false);
    ComboBoxCycleTabListFileName->addItem(Q(ExeBaseName));
    layout->addWidget(ComboBoxCycleTabListFileName);
    SortGridCycleTabList = new QTableWidget(0, 10, this);
    SortGridCycleTabList->setObjectName("SortGridCycleTabList");
    SortGridCycleTabList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SortGridCycleTabList->setSelectionBehavior(QAbstractItemView::SelectRows);
    SortGridCycleTabList->setSelectionMode(QAbstractItemView::SingleSelection);
    SortGridCycleTabList->verticalHeader()->setVisible(false);
    SortGridCycleTabList->verticalHeader()->setDefaultSectionSize(18);
    // Gives the message number for each grid column: column 3 takes 14, "Category", and column 9
    // takes 15, "Sensors". The -1 belongs to the number column, which gets "#" without a lookup.
    const int msgOfColumn[10] = {-1, 1, 2, 14, 3, 4, 5, 6, 7, 15};
    QStringList headers;
    for (int c = 0; c < 10; ++c)
        headers << (c == 0 ? QString("#") : Q(GetMsg(CycleTabListMsgs, msgOfColumn[c])));
    SortGridCycleTabList->setHorizontalHeaderLabels(headers);
    const int widths[10] = {28, 22, 76, 78, 36, 27, 20, 19, 18, 73};
    for (int c = 0; c < 10; ++c)
        SortGridCycleTabList->setColumnWidth(c, widths[c]);
    SortGridCycleTabList->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(SortGridCycleTabList, 3);
    LabelCycleTabHeader = new QLabel(" ", this);
    LabelCycleTabHeader->setObjectName("LabelCycleTabHeader");
    layout->addWidget(LabelCycleTabHeader);
    SortGridCycleTab = new QTableWidget(0, 6, this);
    SortGridCycleTab->setObjectName("SortGridCycleTab");
    SortGridCycleTab->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SortGridCycleTab->verticalHeader()->setVisible(false);
    SortGridCycleTab->verticalHeader()->setDefaultSectionSize(18);
    SortGridCycleTab->setHorizontalHeaderLabels({"#", Q(GetMsg(CycleTabListMsgs, 8)), Q(GetMsg(CycleTabListMsgs, 9)),
                                                 Q(GetMsg(CycleTabListMsgs, 10)), Q(GetMsg(CycleTabListMsgs, 16)),
                                                 Q(GetMsg(CycleTabListMsgs, 11))});
    SortGridCycleTab->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(SortGridCycleTab, 2);
    StatusBarCycleTabsList = new QLabel(" ", this);
    layout->addWidget(StatusBarCycleTabsList);

    ActionApplyCycleTabToFAWin = new QAction(this);
    ActionApplyCycleTabToFAWin->setObjectName("ActionApplyCycleTabToFAWin");
    ActionApplyCycleTabToFAWin->setToolTip("Apply Cycle Tab to FA window");
    ActionApplyCycleTabToFAWin->setShortcuts({QKeySequence("A"), QKeySequence("Ctrl+Return")});
    ActionApplyCycleTabToFAWin->setShortcutContext(Qt::WindowShortcut);
    addAction(ActionApplyCycleTabToFAWin);
    ActionApplyCycleTabToDevice = new QAction(this);
    ActionApplyCycleTabToDevice->setVisible(false);
    connect(ActionApplyCycleTabToFAWin, &QAction::triggered, this, [this] { ActionApplyCycleTabToFAWinExecute(); });
    // Qt reports -1 when no cell is current. That becomes 0 here, and SelectionChanged turns it
    // away.
    connect(SortGridCycleTabList, &QTableWidget::currentCellChanged, this,
            [this](int Row, int, int, int) { SelectionChanged(Row + 1); });
    setWindowTitle(Q(CycleTabListCaption));
    resize(560, 480);
}

TFormKeloCycleTabList::~TFormKeloCycleTabList()
{
    // Cleared only when it names this very window, so that destroying another instance leaves the
    // global pointer alone.
    if (FormKeloCycleTabList == this)
        FormKeloCycleTabList = nullptr;
}

// Gives null for no target and for a target of another class. The cast reads the object, so
// TargetWindow must name a living widget or be null.
TFormKeloFAWin *TFormKeloCycleTabList::TargetFAWin() const
{
    return qobject_cast<TFormKeloFAWin *>(TargetWindow);
}

TKeloCycleTab *TFormKeloCycleTabList::RowCycleTab(int Row) const
{
    QTableWidgetItem *it = Row >= 1 ? SortGridCycleTabList->item(Row - 1, 0) : nullptr;
    return it ? reinterpret_cast<TKeloCycleTab *>(it->data(TabRole).value<quintptr>()) : nullptr;
}

// The -1 for a missing row differs from the 0 of a row without a match, but both fail the "greater
// than 0" test for applying.
int TFormKeloCycleTabList::RowGrade(int Row) const
{
    QTableWidgetItem *it = Row >= 1 ? SortGridCycleTabList->item(Row - 1, 1) : nullptr;
    return it ? it->data(GradeRole).toInt() : -1;
}

int TFormKeloCycleTabList::CurrentRow() const
{
    return SortGridCycleTabList->currentRow() + 1;
}

// Keeps the column the user is in, and takes column 0 when there is no current cell yet.
void TFormKeloCycleTabList::SelectRow(int Row)
{
    SortGridCycleTabList->setCurrentCell(Row - 1, SortGridCycleTabList->currentColumn() < 0 ? 0
                                                                                           : SortGridCycleTabList->currentColumn());
    SortGridCycleTabList->scrollToItem(SortGridCycleTabList->item(Row - 1, 0));
}

// The order of the steps matters: the rows are filled and sorted, then graded by position, then
// one is selected and its state shown by direct calls, since the grid's signals are blocked
// meanwhile. A null List leaves the window as it was.
void TFormKeloCycleTabList::ShowCycleTabList(TObjectList *List, QWidget *Target)
{
    if (!List)
        return;
    CycleTabsShown = nullptr;
    LastSelectedRow = -1;
    // Without the block, filling and selecting would call SelectionChanged on a half-built grid.
    QSignalBlocker block(SortGridCycleTabList);
    // With sorting on, setting the item of the sort column could move the row while its other
    // cells are still being written.
    SortGridCycleTabList->setSortingEnabled(false);
    SortGridCycleTabList->setRowCount(0);
    std::vector<const TKeloCycleTab *> rows;
    for (int i = 0; i < List->Count(); ++i) {
        // A skipped item still counts in i, so the number shown remains the catalogue position:
        // with a foreign item in second place the rows read 1 and 3.
        auto *t = dynamic_cast<TKeloCycleTab *>(List->Items(i));
        if (!t)
            continue;
        const int r = SortGridCycleTabList->rowCount();
        SortGridCycleTabList->insertRow(r);
        const std::vector<std::string> texts = CycleTabListRowTexts(*t, i);
        for (int c = 0; c < 10; ++c) {
            auto *it = new QTableWidgetItem;
            // Stored as numbers so that they sort as numbers; as text "10" would come before "9".
            if (c == 0 || c == 5 || c == 6 || c == 7 || c == 8)
                it->setData(Qt::DisplayRole, std::stoi(texts[size_t(c)]));
            else
                it->setText(Q(texts[size_t(c)]));
            SortGridCycleTabList->setItem(r, c, it);
        }
        SortGridCycleTabList->item(r, 0)->setData(TabRole, QVariant::fromValue(quintptr(t)));
        SortGridCycleTabList->item(r, 1)->setData(GradeRole, 0);
    }
    if (SortGridCycleTabList->rowCount() > 0)
        CycleTabsShown = List;
    TargetWindow = Target;
    TFormKeloFAWin *win = TargetFAWin();
    // Sorting has to come before grading: GradeCycleTabs answers by position, and its grades are
    // written back to the same positions.
    SortGridCycleTabList->sortItems(2, Qt::AscendingOrder);
    if (win && win->FA()) {
        for (int r = 1; r <= SortGridCycleTabList->rowCount(); ++r)
            rows.push_back(RowCycleTab(r));
        std::vector<int> grades;
        // The analyzer object keeps no firmware-parameter version: graded as version 0.
        const bool exact = GradeCycleTabs(rows, win->FA()->CycleTab2, 0, grades);
        for (int r = 1; r <= int(grades.size()); ++r)
            SortGridCycleTabList->item(r - 1, 1)->setData(GradeRole, grades[size_t(r - 1)]);
        // The first exact row is chosen, otherwise row 1. An exact grade at index 3 of the vector
        // selects row 4.
        int select = 1;
        if (exact) {
            auto first = std::find(grades.begin(), grades.end(), 2);
            if (first == grades.end())
                first = std::find_if(grades.begin(), grades.end(), [](int g) { return g > 0; });
            if (first != grades.end())
                select = int(first - grades.begin()) + 1;
        }
        SelectRow(select);
        // The row's grade is not part of this test; ActionApplyCycleTabToFAWinExecute turns away a
        // row of grade 0.
        ActionApplyCycleTabToFAWin->setEnabled(!win->Replay && !win->FA()->WindowState);
        ActionApplyCycleTabToDevice->setEnabled(true);
        setWindowTitle(Q(CycleTabListCaption + GetMsg(CycleTabListMsgs, 0) + win->windowTitle().toStdString()));
    } else {
        ActionApplyCycleTabToFAWin->setEnabled(false);
        ActionApplyCycleTabToDevice->setEnabled(false);
        setWindowTitle(Q(CycleTabListCaption));
        SelectRow(1);
    }
    RestyleRows();
    // No signal reported the selection made above, so header, lower grid and LastSelectedRow are
    // brought up to date by hand from here on.
    block.unblock();
    ShowRowState(CurrentRow());
    LastSelectedRow = CurrentRow();
    QTableWidgetItem *first = SortGridCycleTabList->item(CurrentRow() - 1, 0);
    ShowCycleTab(first ? first->data(Qt::DisplayRole).toInt() - 1 : -1);
}

// Without a target the grades mean nothing, and all rows are shown in plain black.
void TFormKeloCycleTabList::RestyleRows()
{
    const bool target = TargetFAWin() != nullptr;
    for (int r = 0; r < SortGridCycleTabList->rowCount(); ++r) {
        const int grade = RowGrade(r + 1);
        for (int c = 0; c < 10; ++c) {
            QTableWidgetItem *it = SortGridCycleTabList->item(r, c);
            QFont f = it->font();
            f.setBold(target && grade == 2);
            it->setFont(f);
            it->setForeground(target && grade == 0 ? QColor(0x80, 0x80, 0x80) : QColor(Qt::black));
        }
    }
}

// Index is a position in the catalogue, not a row. The grid is emptied first, so -1 or an item
// that is no cycle table leaves it empty.
void TFormKeloCycleTabList::ShowCycleTab(int Index)
{
    SortGridCycleTab->setRowCount(0);
    const TKeloCycleTab *t =
        CycleTabsShown && Index >= 0 ? dynamic_cast<TKeloCycleTab *>(CycleTabsShown->Items(Index)) : nullptr;
    if (!t)
        return;
    LabelCycleTabHeader->setText(Q(t->Category + "  " + t->Description));
    const int n = std::min<int>(t->ElemCount, KeloCycleTabSize);
    // Reads the grade of the current row, so the grid must already stand on the row that Index
    // belongs to.
    const bool lighten = TargetFAWin() && RowGrade(CurrentRow()) == 0;
    SortGridCycleTab->setRowCount(n);
    for (int e = 0; e < n; ++e) {
        const TKeloCycleTabElem *el = t->GetElem(e);
        const std::string texts[6] = {std::to_string(e + 1),
                                      Hex2(el->GetAddress()) + ((el->GetFlags() & 0x80) ? " -" : " +"),
                                      std::to_string(e + 1), Hex2(el->ElemNo), std::string(1, t->GetElemKindChar(e)),
                                      t->GetElemName(e)};
        uint32_t colour = t->GetElemColor(e);
        // Lifts each colour channel to at least 0x80: red 0x0000FF becomes 0x8080FF and black
        // becomes mid grey.
        if (lighten)
            colour |= 0x808080;
        for (int c = 0; c < 6; ++c) {
            auto *it = new QTableWidgetItem(Q(texts[c]));
            it->setForeground(QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
            SortGridCycleTab->setItem(e, c, it);
        }
    }
}

// The signal also comes when only the column changes; a row shown already is not built again.
void TFormKeloCycleTabList::SelectionChanged(int Row)
{
    if (Row < 1 || Row == LastSelectedRow)
        return;
    TFormKeloFAWin *win = TargetFAWin();
    ActionApplyCycleTabToFAWin->setEnabled(win && !win->Replay && win->FA() && !win->FA()->WindowState &&
                                           RowGrade(Row) > 0);
    // Follows the enabling above, because the hint in the status line depends on whether the
    // action is enabled.
    ShowRowState(Row);
    LastSelectedRow = Row;
    QTableWidgetItem *it = SortGridCycleTabList->item(Row - 1, 0);
    ShowCycleTab(it ? it->data(Qt::DisplayRole).toInt() - 1 : -1);
}

void TFormKeloCycleTabList::ShowRowState(int Row)
{
    const int grade = RowGrade(Row);
    const bool target = TargetFAWin() != nullptr;
    QFont f = LabelCycleTabHeader->font();
    f.setBold(grade == 2 && target);
    LabelCycleTabHeader->setFont(f);
    QPalette p = LabelCycleTabHeader->palette();
    p.setColor(QPalette::WindowText, grade <= 0 && target ? QColor(0x80, 0x80, 0x80) : QColor(Qt::black));
    LabelCycleTabHeader->setPalette(p);
    const bool hint = ActionApplyCycleTabToFAWin->isEnabled() && KeloIni && KeloIni->UseingWorkersDesk;
    StatusBarCycleTabsList->setText(hint ? "Strg+Enter  " + ActionApplyCycleTabToFAWin->toolTip() : QString(" "));
}

// A target that is gone or of another class puts the window back into its state without a target
// instead of applying anything.
void TFormKeloCycleTabList::ActionApplyCycleTabToFAWinExecute()
{
    TFormKeloFAWin *win = TargetFAWin();
    if (!win) {
        TargetWindow = nullptr;
        setWindowTitle(Q(CycleTabListCaption));
        ActionApplyCycleTabToFAWin->setEnabled(false);
        ActionApplyCycleTabToDevice->setEnabled(false);
        return;
    }
    const int row = CurrentRow();
    TKeloCycleTab *t = RowCycleTab(row);
    if (!t || RowGrade(row) <= 0)
        return;
    win->ApplyCycleTab(t);
    // Built after the call, so that it carries the target's title as it stands with the new table.
    setWindowTitle(Q(CycleTabListCaption + " - " + win->windowTitle().toStdString()));
}

// The window is hidden, not closed: the event is ignored, and the next ShowCycleTabList uses the
// same object again.
void TFormKeloCycleTabList::closeEvent(QCloseEvent *Event)
{
    if (TargetWindow)
        for (int r = 1; r <= SortGridCycleTabList->rowCount(); ++r)
            SortGridCycleTabList->item(r - 1, 1)->setData(GradeRole, 0);
    // Must precede RestyleRows, which paints the rows neutral only when there is no target.
    TargetWindow = nullptr;
    ActionApplyCycleTabToFAWin->setEnabled(false);
    ActionApplyCycleTabToDevice->setEnabled(false);
    setWindowTitle(Q(CycleTabListCaption));
    RestyleRows();
    Event->ignore();
    hide();
}

// Escape closes the window only while it serves a target; otherwise the key takes Qt's usual way.
void TFormKeloCycleTabList::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Escape && TargetWindow) {
        close();
        return;
    }
    QWidget::keyPressEvent(Event);
}
