#pragma once
// Puts the launcher, the file, settings, layout and desk commands into the
// main window: run once at the end of the window's construction.

class TFormKeloDevList;

void InstallDeskCommands(TFormKeloDevList *Form);
