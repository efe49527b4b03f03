#pragma once
// How every program talks to the user: message boxes (information, warning,
// error, two questions), the suite's own message form, and the one process
// window of long device procedures with its abort flag.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class TFormKeloAnaProcessWin;

// Set by Escape or closing in the process window; long procedures clear it
// before they start and poll it while they run (also from the CAN threads).
extern std::atomic<bool> ProcessAbortRequested;
// The colour of many windows' header bands and panels (red, green, blue from
// the least significant byte); grey 223 at start.
extern uint32_t SharedPanelColor;
// The one process window, or nullptr.
extern TFormKeloAnaProcessWin *ProcessWin;

// Message boxes with an OK button; the modal result. HelpContext is passed on
// for a help system and not used otherwise.
int ShowInfoMsg(const std::string &Text, int HelpContext = 0);
int ShowWarningMsg(const std::string &Text, int HelpContext = 0);
int ShowErrorMsg(const std::string &Text, int HelpContext = 0);
// Question with Yes, No and Cancel: mrYes, mrNo or mrCancel.
int AskYesNoCancel(const std::string &Text, int HelpContext = 0);
// Question with Yes and No: true for Yes.
bool AskYesNo(const std::string &Text, int HelpContext = 0);

// Shows TFormNorvMessage modally and frees it. While DialogScript is active
// (tests, unattended runs) the form is laid out but not shown, and recorded
// in ShownMessageForms instead, so nothing blocks.
void ShowMessageForm(const std::string &Caption, const std::string &UpperText, const std::string &MessageText);
struct TShownMessageForm {
    std::string Caption, UpperText, MessageText;
    int Width = 0, Height = 0;   // the size the form took
};
extern std::vector<TShownMessageForm> ShownMessageForms;

// Closes any process window, then shows a new one (not modal, on top).
void ShowProcessWindow(const std::string &Caption, const std::string &ProcessName, bool WithProgressBar);
// These three do nothing without a process window; a hidden one is shown again.
void UpdateProcessWindow(const std::string &InterfaceText, const std::string &ParamsText);
void SetProcessInterfaceText(const std::string &Text);
void SetProcessParamsText(const std::string &Text);
void CloseProcessWindow();
