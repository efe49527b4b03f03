#pragma once
// Windows across programs. A window handle is a number unique on the machine.
// A top-level window that other programs may address registers itself in a
// per-user runtime folder (mode 0700) with its handle, class name, caption,
// visibility and process id, and listens on a local socket named after its
// handle. Posting a message connects to that socket; the receiver accepts
// only peers of its own user id. Finding and listing windows read the folder
// and skip entries of processes that no longer run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

using HWND = uint64_t;
using WPARAM = uint64_t;
using LPARAM = int64_t;
using UINT = uint32_t;

constexpr UINT WM_APP = 0x8000;

struct TWindowMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
};

struct TWindowEntry {
    HWND Handle = 0;
    std::string ClassName;
    std::string Caption;
    bool Visible = false;
    int64_t ProcessId = 0;
};

// Reads one registry entry ("Handle=", "Class=", "Caption=", "Visible=",
// "Pid=" lines); false when the handle or the process id is missing.
bool ParseWindowEntry(const std::string &Text, TWindowEntry &Entry);

// The per-user folder of registered windows, created with mode 0700 (and
// refused when it exists with other permissions or another owner).
// '' when no private folder can be had.
std::string WindowRegistryFolder();

// Sends the message to the window's socket. True when it was delivered to the
// receiving process; false for handle 0, an unknown or dead window, or a
// socket that does not answer within a short time.
bool PostMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

// The first live window of the class (exact, case-sensitive), 0 when none.
HWND FindWindowByClass(const std::string &ClassName);
// Live windows of all programs of this user, in handle order.
std::vector<TWindowEntry> ListWindows();
// The entry of a live window; false when it is not registered or its process ended.
bool GetWindowEntry(HWND Window, TWindowEntry &Entry);

// One registered window. Messages arrive on the GUI thread (the thread that
// created the registration) through OnMessage. The entry and socket are
// removed when the registration is destroyed.
class TWindowRegistration {
public:
    explicit TWindowRegistration(const std::string &ClassName, const std::string &Caption = std::string());
    ~TWindowRegistration();
    TWindowRegistration(const TWindowRegistration &) = delete;
    TWindowRegistration &operator=(const TWindowRegistration &) = delete;

    // False when the folder or the socket could not be set up; Handle() is 0 then.
    bool Active() const;
    HWND Handle() const;
    const std::string &ClassName() const;

    void SetCaption(const std::string &Caption);
    void SetVisible(bool Visible);
    // Keeps caption and visibility in step with a widget (which must outlive
    // the registration or be destroyed with it).
    void TrackWidget(QWidget *Widget);

    std::function<void(const TWindowMessage &)> OnMessage;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
