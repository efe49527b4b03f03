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

// One sound an event asks for: the system sound's alias, the desktop sound theme's event
// that stands for it, and whether the caller waits until it has been played.
struct TToolSound {
    std::string Alias;
    std::string EventId;
    bool Wait = false;
    bool operator==(const TToolSound &) const = default;
};
// The sound theme's event for an alias: "SystemInformation" dialog-information,
// "SystemNotification" complete, "DeviceConnect" device-added, "DeviceDisconnect"
// device-removed, "DeviceFail" dialog-error; '' for any other.
std::string ToolSoundEventId(const std::string &Alias);
// Plays the sound of an alias through the desktop's sound theme, and with Wait returns when
// it has been played; where no sound service plays it, the bell rings instead. Unknown
// aliases and an empty one are silent.
void PlayToolSound(const std::string &Alias, bool Wait = false);
// Where the sounds go instead of the desktop's (tests listen here); empty: the desktop's.
std::function<void(const TToolSound &Sound)> &ToolSoundSink();
