#pragma once
// The workers' desk: six big buttons forming a two-level menu over the main
// window's actions, and the list of the function areas found. The sizes of the
// desk follow the window (WorkersDeskMetrics, a plain function).

#include <array>
#include <functional>
#include <string>

class TFormKeloDevList;
class TKeloFA;

struct TWorkersDeskMetrics {
    int LeftWidth = 0;
    int ButtonHeight = 0;
    int ButtonFont = 0;
    int ListFont = 0;
    std::array<int, 6> ColumnWidths{};
    int RowHeight = 0;
};
// ClientWidth: the main window's client width; PanelHeight: the button panel's
// height; GridWidth, GridHeight: the FA list's client size.
TWorkersDeskMetrics WorkersDeskMetrics(int ClientWidth, int MidWidth, int PanelHeight, int ButtonCount,
                                       int GridWidth, int GridHeight);

// Builds the desk's panels and buttons into the window's workers' desk panel.
void BuildWorkersDesk(TFormKeloDevList *Form);
void LayoutWorkersDesk(TFormKeloDevList *Form);
// Shows the menu of the window's WorkersMenuLevel again (only in the workers' desk).
void RefreshWorkersDeskMenu(TFormKeloDevList *Form);
void BackToWorkersMainMenu(TFormKeloDevList *Form);
// Sub-menus 1 to 4; 3 only when one of its tools is enabled.
void ShowWorkersSubMenu(TFormKeloDevList *Form, int Level);

void FillWorkersFAList(TFormKeloDevList *Form);
void ClearWorkersFAList(TFormKeloDevList *Form);
void AddWorkersFARow(TFormKeloDevList *Form, TKeloFA *FA);

// Opens the window of an FA of the list (the function-area windows plug in here).
extern std::function<void(TFormKeloDevList *Form, TKeloFA *FA)> OpenWorkersFAWindow;

// The six buttons' captions, visibility and enabled states, top to bottom (tests, layouts).
struct TWorkersButtonState {
    std::string Caption;
    bool Visible = false;
    bool Enabled = false;
};
std::array<TWorkersButtonState, 6> WorkersButtonStates(TFormKeloDevList *Form);
