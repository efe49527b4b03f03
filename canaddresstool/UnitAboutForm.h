#pragma once
// The about box of KeloCanAddressTool, the hidden mouse gesture that unlocks the
// microcontroller update, and the tool's sounds.

#include "SysUtils.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;

// "About KELO CAN Address Tool": the version and build date of the program.
class TAboutForm : public QDialog {
public:
    // BuiltOn: the modification time of the program's file (0 when unknown).
    TAboutForm(const std::string &ProductVersion, TDateTime BuiltOn, QWidget *Parent = nullptr);
    // "Version 3.2.2.70 built on 2026-12-17".
    static std::string VersionText(const std::string &ProductVersion, TDateTime BuiltOn);
    QLabel *VersionLabel;
};

// A left click with Shift, Alt and Ctrl held and no other button or modifier.
bool IsSwUnlockClick(Qt::MouseButton Button, Qt::MouseButtons Buttons, Qt::KeyboardModifiers Modifiers);

// Plays one of the system sounds by its alias ("SystemInformation", "DeviceConnect",
// "DeviceDisconnect", "DeviceFail", "SystemNotification"); unknown aliases and an empty one
// are silent. Without an audio device nothing is heard, and nothing fails.
void PlayToolSound(const std::string &Alias);
// Where the sounds go instead of the system's (tests listen here); empty: the system's.
std::function<void(const std::string &Alias)> &ToolSoundSink();
