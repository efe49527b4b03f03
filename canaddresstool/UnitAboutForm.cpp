/*
 * Builds the about box, recognises the mouse chord that unlocks the controller update, and turns
 * an alias into a sound. A sound passes from PlayToolSound through ToolSoundEventId, which maps
 * the alias to a theme event, to the function held by ToolSoundSink if one is set, and otherwise
 * to libcanberra. The libcanberra context is created once and shared by later sounds. A caller
 * that waits meets the completion callback, which may run on another thread, in a shared record
 * guarded by a lock.
 */
#include "UnitAboutForm.h"

#include "UnitNorvSystem.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <canberra.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

TAboutForm::TAboutForm(const std::string &ProductVersion, TDateTime BuiltOn, QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle("About KELO CAN Address Tool");
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel("KELO CAN Address Tool", this);
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    VersionLabel = new QLabel(QString::fromStdString(VersionText(ProductVersion, BuiltOn)), this);
    layout->addWidget(VersionLabel);
    layout->addWidget(new QLabel("Finds the KELO door sensors on the CAN bus, directly through a CAN adapter or through "
                                 "the service port of a Q60C(L) analyzer,\nreads and writes their configuration, checks "
                                 "the system and assigns the sensors to the doors.",
                                 this));
    const std::string copyright = GetExeLegalCopyright();
    if (!copyright.empty())
        layout->addWidget(new QLabel(QString::fromStdString(copyright), this));
    auto *ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

std::string TAboutForm::VersionText(const std::string &ProductVersion, TDateTime BuiltOn)
{
    return "Version " + ProductVersion + " built on " + FormatDateTime("yyyy-mm-dd", BuiltOn);
}

bool IsSwUnlockClick(Qt::MouseButton Button, Qt::MouseButtons Buttons, Qt::KeyboardModifiers Modifiers)
{
    // The keypad flag comes with some keyboards' modifier keys and is no modifier of its own.
    const Qt::KeyboardModifiers held = Modifiers & ~Qt::KeypadModifier;
    // Buttons is the state with the pressed button included, so a second button held down makes
    // this comparison fail.
    return Button == Qt::LeftButton && Buttons == Qt::LeftButton &&
           held == (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
}

std::function<void(const TToolSound &)> &ToolSoundSink()
{
    static std::function<void(const TToolSound &)> sink;
    return sink;
}

std::string ToolSoundEventId(const std::string &Alias)
{
    static const std::array<std::pair<const char *, const char *>, 5> events = {{
        {"SystemInformation", "dialog-information"},
        {"SystemNotification", "complete"},
        {"DeviceConnect", "device-added"},
        {"DeviceDisconnect", "device-removed"},
        {"DeviceFail", "dialog-error"},
    }};
    for (const auto &[alias, event] : events)
        if (Alias == alias)
            return event;
    return std::string();
}

namespace {

// The end of one sound, told by the sound service's thread.
struct TSoundPlayed {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    int Result = CA_SUCCESS;
};

// UserData is a shared_ptr on the heap made for this one sound. Deleting it drops the callback's
// share, so the record lives until both the callback and a caller that still waits have let go of
// it.
void SoundFinished(ca_context *, uint32_t, int Error, void *UserData)
{
    auto *played = static_cast<std::shared_ptr<TSoundPlayed> *>(UserData);
    {
        // The lock is released before the notify, so that the woken waiter can take it at once.
        std::lock_guard<std::mutex> g((*played)->Lock);
        (*played)->Finished = true;
        (*played)->Result = Error;
    }
    (*played)->Done.notify_all();
    delete played;
}

ca_context *SoundContext()
{
    // A failed creation is remembered as null as well: later sounds then go straight to the bell
    // without another attempt.
    static ca_context *context = [] {
        ca_context *c = nullptr;
        if (ca_context_create(&c) != CA_SUCCESS)
            return static_cast<ca_context *>(nullptr);
        ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "KELO CAN Address Tool", CA_PROP_APPLICATION_ID,
                                "KeloCanAddressTool", nullptr);
        return c;
    }();
    return context;
}

// A sound no longer than this is waited for.
constexpr auto LongestSound = std::chrono::seconds(10);

// False when no sound service took the sound (or, waited for, did not play it).
bool PlayThemeSound(const TToolSound &Sound)
{
    ca_context *context = SoundContext();
    ca_proplist *properties = nullptr;
    if (context == nullptr || ca_proplist_create(&properties) != CA_SUCCESS)
        return false;
    ca_proplist_sets(properties, CA_PROP_EVENT_ID, Sound.EventId.c_str());
    ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, Sound.Alias.c_str());
    static uint32_t nextId = 1;
    const uint32_t id = nextId++;
    auto played = std::make_shared<TSoundPlayed>();
    // Once the sound has started this handle belongs to SoundFinished; after a failed start it is
    // deleted here instead.
    auto *handle = new std::shared_ptr<TSoundPlayed>(played);
    const int started = ca_context_play_full(context, id, properties, SoundFinished, handle);
    ca_proplist_destroy(properties);
    if (started != CA_SUCCESS) {
        delete handle;   // a sound that did not start is not finished either
        return false;
    }
    if (!Sound.Wait)
        return true;
    std::unique_lock<std::mutex> lock(played->Lock);
    // A sound still playing after ten seconds is cancelled but reported as taken, so that the bell
    // does not ring on top of it.
    if (!played->Done.wait_for(lock, LongestSound, [&] { return played->Finished; })) {
        // Cancelling can run SoundFinished, which takes this same lock; holding it across the call
        // could block for good.
        lock.unlock();
        ca_context_cancel(context, id);
        return true;
    }
    return played->Result == CA_SUCCESS;
}

} // namespace

void PlayToolSound(const std::string &Alias, bool Wait)
{
    const TToolSound sound{Alias, ToolSoundEventId(Alias), Wait};
    if (sound.EventId.empty())
        return;
    // With a sink set the sound goes there alone: neither the sound theme nor the bell is tried.
    if (ToolSoundSink()) {
        ToolSoundSink()(sound);
        return;
    }
    // The platform's bell stands in where no sound service runs; on a display without one
    // (as on the offscreen platform) it is silent.
    if (!PlayThemeSound(sound) && qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr)
        QApplication::beep();
}
