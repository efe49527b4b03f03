#pragma once
// The update half's operations of the main window: the sensor update dialogs, the
// correction tables, the hex editor and the configuration run, handed to the window
// through its operations table (TCanAddressOperations).

#include <functional>

class QDialog;
class TCanAddressForm;

// Fills CanAddressOperations() with the operations of this half.
void RegisterUpdateOperations();

// How the operations show their modal dialogs: exec() unless a test drives them (the
// driver then clicks and waits, and the dialog's result counts as if it was shown).
extern std::function<void(QDialog &)> UpdateDialogDriver;
int ShowUpdateDialog(QDialog &Dialog);
