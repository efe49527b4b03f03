#pragma once
// Message boxes of the system's units. Every box goes through this service so
// that tests (and automatic modes) can answer them from a script instead of a
// screen: with a script active, no dialog is ever shown and nothing blocks.

#include <functional>
#include <string>
#include <vector>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
    mbYes = 1 << 0, mbNo = 1 << 1, mbOK = 1 << 2, mbCancel = 1 << 3, mbAbort = 1 << 4,
    mbRetry = 1 << 5, mbIgnore = 1 << 6, mbAll = 1 << 7, mbNoToAll = 1 << 8,
    mbYesToAll = 1 << 9, mbHelp = 1 << 10, mbClose = 1 << 11
};
using TMsgDlgButtons = unsigned;

// Modal results, the values the Windows suite uses.
enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
    mrNo = 7, mrClose = 8, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14
};

// Windows-style flags and results of the plain message box call.
enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// A box with the buttons given; returns the modal result of the button pressed.
int MessageDlg(const std::string &text, TMsgDlgType type, TMsgDlgButtons buttons,
               const std::string &caption = std::string());
// The plain box with Windows flags; returns IDOK, IDYES, ...
int MessageBoxText(const std::string &text, const std::string &caption, unsigned flags);
void ShowMessage(const std::string &text);

class QFileDialog;
// Gives a file dialog a size in which its name, size, type and date columns are read whole
// (its own first size cuts the sizes and dates of a firmware folder). Call before exec().
void FitFileDialog(QFileDialog &Dialog);

// Scripted answers for tests and unattended runs.
namespace DialogScript {
struct Shown {
    std::string caption;
    std::string text;
    int result;
};
// While active, each box takes the next queued answer (or its default button
// when the queue is empty) and is recorded instead of shown.
void Activate();
void Deactivate();
bool IsActive();
void QueueAnswer(int modalResult);
const std::vector<Shown> &History();
void ClearHistory();
} // namespace DialogScript
