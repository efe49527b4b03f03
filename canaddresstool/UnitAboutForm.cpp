#include "UnitAboutForm.h"

#include "UnitNorvSystem.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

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
    return Button == Qt::LeftButton && Buttons == Qt::LeftButton &&
           held == (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
}

std::function<void(const std::string &)> &ToolSoundSink()
{
    static std::function<void(const std::string &)> sink;
    return sink;
}

void PlayToolSound(const std::string &Alias)
{
    static const std::array<const char *, 5> known = {"SystemInformation", "SystemNotification", "DeviceConnect",
                                                      "DeviceDisconnect", "DeviceFail"};
    bool isKnown = false;
    for (const char *k : known)
        isKnown = isKnown || Alias == k;
    if (!isKnown)
        return;
    if (ToolSoundSink()) {
        ToolSoundSink()(Alias);
        return;
    }
    // The platform's bell stands in for the system sounds; on a display without one (as on
    // the offscreen platform) it is silent.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr)
        QApplication::beep();
}
