#pragma once
// Puts the launcher, the file, settings, layout and desk commands into the
// main window (run once at the end of the window's construction), and the
// smaller commands themselves: the KFA file commands, "New", the recent-file
// box, the settings command, the desk toggle, printing, the About box and the
// tree's diagnostic entry.

#include <string>

class QPrinter;
class TFormKeloDevList;
class TFormKeloEditISettings;

void InstallDeskCommands(TFormKeloDevList *Form);

// The settings dialog of the program (made with the main window).
extern TFormKeloEditISettings *FormKeloEditISettings;

// KFA commands.
void ActionWriteFAFileExecute(TFormKeloDevList *Form);
void ActionReadFAFileExecute(TFormKeloDevList *Form);
// Writes the device list; adds the name to the recent-file box. False when not written.
bool WriteKfaFileOfList(TFormKeloDevList *Form, const std::string &FileName);
// Reads a file into the (emptied) device list; False when the file is missing,
// the header does not match or a read is already running.
bool ReadKfaFileIntoList(TFormKeloDevList *Form, const std::string &FileName);
// Closes the FA windows, empties the list and reads the file.
bool OpenKfaFile(TFormKeloDevList *Form, const std::string &FileName);
void ComboBoxFAFileNameChange(TFormKeloDevList *Form);

void ActionNewExecute(TFormKeloDevList *Form);
void InitializeDevListAndTree(TFormKeloDevList *Form);
void ActionEditISettingsExecute(TFormKeloDevList *Form);
void ActionToggleDeskModeExecute(TFormKeloDevList *Form);
void ActionShowAboutExecute(TFormKeloDevList *Form);
std::string AboutText();
std::string DiagnosticInfoText(TFormKeloDevList *Form);

// Prints the device tree as a picture, 57 mm from the left and 20 mm from the
// top, 120 mm wide. False when the tree has no node.
bool PrintDeviceTree(TFormKeloDevList *Form, QPrinter &Printer);
void ActionPrintExecute(TFormKeloDevList *Form);
// Where printing goes when the machine has no printer (and where tests send it):
// a PDF file; '' uses the default printer.
extern std::string PrintToFileName;

// A second Q60Desk of this user: true after the notice (the caller ends).
bool OtherInstanceRunning();
