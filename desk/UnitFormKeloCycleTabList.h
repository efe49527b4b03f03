#pragma once
// The list of element combinations of the definition file, with the elements of
// the selected one. Opened from a function-area window, it grades every
// combination against the area's cycle table (exact match bold, partial match
// black, none grey) and applies the selected one to the window.

#include "UnitKeloLanguage.h"

#include <QWidget>

#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QTableWidget;
class TKeloCycleTab;
class TObjectList;
class TFormKeloFAWin;

// Grades of combinations against an area's table: 0 none, 1 partial, 2 exact.
// Rows may hold null (a catalogue item that is no cycle table): its grade stays 0.
// Returns true when any row is an exact match; with no sensor flag to compare
// (no element at any sensor's base address) nothing is graded and false.
bool GradeCycleTabs(const std::vector<const TKeloCycleTab *> &Rows, const TKeloCycleTab *FATab, int ParamVersion,
                    std::vector<int> &Grades);

// The list's column texts of combination T at catalogue index Index.
std::vector<std::string> CycleTabListRowTexts(const TKeloCycleTab &T, int Index);

class TFormKeloCycleTabList : public QWidget {
    Q_OBJECT
public:
    explicit TFormKeloCycleTabList(QWidget *Parent = nullptr);
    ~TFormKeloCycleTabList() override;

    void ShowCycleTabList(TObjectList *List, QWidget *Target);
    void ShowCycleTab(int Index);
    void ActionApplyCycleTabToFAWinExecute();
    // The grade of a list row (1-based data rows), -1 outside.
    int RowGrade(int Row) const;
    // The combination of a list row, nullptr without.
    TKeloCycleTab *RowCycleTab(int Row) const;
    int CurrentRow() const;
    void SelectRow(int Row);

    QWidget *TargetWindow = nullptr;
    TObjectList *CycleTabsShown = nullptr;
    int LastSelectedRow = -1;
    TMsgs CycleTabListMsgs;
    QTableWidget *SortGridCycleTabList = nullptr;
    QTableWidget *SortGridCycleTab = nullptr;
    QLabel *LabelCycleTabHeader = nullptr;
    QComboBox *ComboBoxCycleTabListFileName = nullptr;
    QLabel *StatusBarCycleTabsList = nullptr;
    QAction *ActionApplyCycleTabToFAWin = nullptr;
    QAction *ActionApplyCycleTabToDevice = nullptr;

protected:
    void closeEvent(QCloseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;

private:
    void SelectionChanged(int Row);
    void ShowRowState(int Row);
    void RestyleRows();
    TFormKeloFAWin *TargetFAWin() const;
};

extern std::string CycleTabListCaption;   // "List of element combinations"
extern TFormKeloCycleTabList *FormKeloCycleTabList;
