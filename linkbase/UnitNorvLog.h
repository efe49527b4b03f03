#pragma once
// The program's one log window and the procedures that the rest of the
// system calls. Writing a line when no log window was created has no effect,
// so library code may log unconditionally.

#include <string>

class TFormNorvLog;

// The one log window; null until ShowLogWindow, null again after FinalizeNorvLog.
extern TFormNorvLog *LogWindow;

// Creates the window on first use (hidden; Ctrl+Alt+L shows it) and sets its
// caption. Does nothing in a program without a QApplication.
void ShowLogWindow(const std::string &Caption);
// Appends a line to the window when it exists; never writes a file. From a
// worker thread the line is queued to the GUI thread.
void AddLogLine(const std::string &Text);
// Adds the file name + " read:", every line of the file and "End of ini file"
// to the window when it exists; a missing or unreadable file adds nothing.
void LogTextFile(const std::string &FileName);
// End of the program: asks the window to close (it saves itself to the log
// file when AppTerminating is set), swallows errors and clears LogWindow.
// Runs by itself when the application's event loop quits.
void FinalizeNorvLog();
