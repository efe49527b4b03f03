#pragma once
// The main window's stored layouts ("_ViewDefaultMain" on exit, "_ViewManualMain"
// by hand) with the positions of the open function-area windows of the workers'
// FA list, the COM and CAN usage toggles, and the settings save at program end.

#include <functional>
#include <string>
#include <vector>

class TFormKeloDevList;
class TKeloFA;

// One open function-area window as the "FAL" value keeps it.
struct TFALayoutRecord {
    std::string ElemComb;   // workers' list column 2
    bool DeskMode = false;
    std::string FA;         // column 1
    int Left = 0, Top = 0, Width = 0;
    std::string Analyzer;   // column 3
    std::string Port;       // column 5
    bool ValueShown = false;
    bool HexUnits = false;
    int Range = 2;          // 1, 2 or 3
};
// Ten comma-text items per record, the tenth empty; '' for no record.
std::string BuildFALayoutValue(const std::vector<TFALayoutRecord> &Records);

// A record read back: the texts as stored, to be matched against the list.
struct TFALayoutRequest {
    std::string ElemComb, FA, Port;
    bool DeskMode = false;
    std::string LeftText, TopText, WidthText, ValueText, HexText, RangeText;
};
// The records of a "FAL" value: complete ten-item records whose first item holds
// an "@" after its first character; FA is the four characters after the desk digit.
std::vector<TFALayoutRequest> ParseFALayoutValue(const std::string &Value);

// How the layout reaches the function-area windows.
struct TFALayoutWindows {
    // Fills Record's window fields (left, top, width, desk mode, buttons) when FA has an open window.
    std::function<bool(TKeloFA *FA, TFALayoutRecord &Record)> Describe;
    // Opens FA's window for a stored record and applies its position and buttons.
    std::function<void(TKeloFA *FA, const TFALayoutRequest &Request)> Open;
};
extern TFALayoutWindows FALayoutWindows;

void StoreLayout(TFormKeloDevList *Form, bool AsDefault);
void RestoreLayout(TFormKeloDevList *Form, bool AsDefault);
void RestoreDefaultLayout(TFormKeloDevList *Form);
// First data row of the workers' list whose columns 1, 2 and 5 equal the texts; -1 when none.
int FindWorkersFARow(TFormKeloDevList *Form, const std::string &FAText, const std::string &ElemCombText,
                     const std::string &PortText);

void ToggleComUsage(TFormKeloDevList *Form);
void ToggleCanUsage(TFormKeloDevList *Form);

// Writes the settings Q60Desk changes into its ini file, leaving every other key.
void SaveMainWindowSettings();
