#pragma once
// The main window's commands on the function-area windows: open and close them
// from the device tree (or the workers' list), close all of them, arrange them
// on the screen, and the Windows menu of the suite's other windows. Also the CAN
// handlers through which the areas' values reach their windows.

#include <cstdint>
#include <string>

class TFormKeloDevList;
class TFormKeloFAWin;
class TKeloFA;

// Puts the function-area windows into the program: the main window's hooks, the
// graph's replay window, the cycle-table window. Call once at start.
void InitializeKeloFAWin();
void FinalizeKeloFAWin();

// Shows the area's window (restored when minimized), or makes it. Null for a null area.
TFormKeloFAWin *OpenFAWindow(TKeloFA *FA, bool WorkersDesk);
void ActionOpenFAWinExecute(TFormKeloDevList *Form);
void ActionOpenAllRelFAWinsExecute(TFormKeloDevList *Form);
void ActionCloseAllRelFAWinsExecute(TFormKeloDevList *Form);
// True when no function-area window is left open.
bool CloseAllFAWindows(TFormKeloDevList *Form);
// Stops every live function-area window that measures, as its Start/Stop button does: a
// serial area's analyzer back at the run level it had, the recordings shown.
void StopAllFAMeasurements();
// At the program's end: closes every shown signal graph (each asks first about an unsaved
// recording) and the element-combination list; false when a graph stays open.
bool CloseOtherWindows();
// Screen size: the primary screen's full size unless given.
void ActionArrangeFAWinsExecute(int ScreenWidth = 0, int ScreenHeight = 0);
void RefreshWindowsMenu(TFormKeloDevList *Form);
// The entry caption for a window: number, blank, caption without the prefix; '' when it is not listed.
std::string WindowMenuEntryCaption(int EntryNumber, const std::string &Caption, const std::string &ClassName,
                                   bool Visible, const std::string &MainCaption);

// After the CAN access was closed and opened again: the measuring CAN area windows ask their
// sensors for values once more (their requests rode on the sensors' status frames, which
// stopped while the access was closed).
void RenewCanPolls();

// The CAN handlers (dispatch thread, under CanFAWindowLock).
uint8_t CanFAWindowMode(int Slot);
void CanElementValue(TKeloFA *FA, int8_t CycleCounter, uint16_t Value, int ElementNo);
void CanFAWindowUpdate(int Slot);
