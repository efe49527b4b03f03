#pragma once
// A built program started as a depot script starts it: on the offscreen platform and without
// the test mode that answers boxes (Q60_TESTING is not set), so a box that the program shows
// instead of writing it on the console holds the run, and the time limit ends the test with
// the wait said. Needs the programs beside the test's folder (../bin), as DemoTestSupport.h.

#include "ComPortTable.h"
#include "DemoTestSupport.h"
#include "Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace q60test {

// The built program's file (in ../bin).
inline fs::path BuiltProgram(const std::string &Name)
{
    return fs::path(QCoreApplication::applicationDirPath().toStdString()) / ".." / "bin" / Name;
}

// Prepares P to start the program file Exe; the caller starts nothing else on it.
inline void StartUnattendedProgram(QProcess &P, const fs::path &Exe, const std::vector<std::string> &Args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("Q60_TESTING");
    P.setProcessEnvironment(env);
    QStringList args;
    for (const auto &a : Args)
        args << QString::fromStdString(a);
    P.start(QString::fromStdString(Exe.string()), args);
}

// Prepares P to start the built program; the caller starts nothing else on it.
inline void StartUnattended(QProcess &P, const std::string &Name, const std::vector<std::string> &Args)
{
    StartUnattendedProgram(P, BuiltProgram(Name), Args);
}

// The program file Exe to its end: its exit code and console; one that waits beyond TimeoutMs
// is killed, with "did not end: " and its console so far in Err.
inline DemoInstallation::Sent RunUnattendedProgram(const fs::path &Exe, const std::vector<std::string> &Args,
                                                   int TimeoutMs = 120000)
{
    QProcess p;
    StartUnattendedProgram(p, Exe, Args);
    return DemoInstallation::Finish(p, int(TimeoutMs * SlowdownFactor()));
}

// The built program to its end, as RunUnattendedProgram.
inline DemoInstallation::Sent RunUnattended(const std::string &Name, const std::vector<std::string> &Args,
                                            int TimeoutMs = 120000)
{
    return RunUnattendedProgram(BuiltProgram(Name), Args, TimeoutMs);
}

// A program whose run fails and keeps its window for a person: waits until its console holds
// Text (what it says when it gives up), then returns all it wrote; '' when it ended or did not
// say it within TimeoutMs. The program is left running for the caller to look at and stop.
inline std::string WaitForConsole(QProcess &P, const std::string &Text, int TimeoutMs = 120000)
{
    std::string err;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(TimeoutMs * SlowdownFactor()));
    while (std::chrono::steady_clock::now() < end) {
        P.waitForReadyRead(100);
        err += P.readAllStandardError().toStdString();
        if (err.find(Text) != std::string::npos)
            return err;
        if (P.state() == QProcess::NotRunning)
            break;
    }
    ADD_FAILURE() << "the program did not say \"" << Text << "\"" << (P.state() == QProcess::NotRunning ? " and ended" : "")
                  << "; its console: " << err;
    return std::string();
}

// Waits until the file holds Text (a program's log, written as it goes); false when it does
// not within TimeoutMs.
inline bool WaitForFileText(const fs::path &File, const std::string &Text, int TimeoutMs = 120000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(TimeoutMs * SlowdownFactor()));
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(File).find(Text) != std::string::npos)
            return true;
        // A window of the test's own goes on meanwhile.
        const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < pause) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return false;
}

// Stops a program left running (its window kept after a failed run).
inline void StopProgram(QProcess &P)
{
    if (P.state() == QProcess::NotRunning)
        return;
    P.kill();
    P.waitForFinished(10000);
}

// Stops a program left running with Signal (SIGTERM, SIGINT, SIGHUP), as a caller or an
// ending session stops it, and waits for its end: its exit code; -1 when the signal ended it
// where it stood, or when it did not end within TimeoutMs (killed then).
inline int StopWithSignal(QProcess &P, int Signal, int TimeoutMs = 60000)
{
    if (P.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(P.processId()), Signal);
        if (!P.waitForFinished(int(TimeoutMs * SlowdownFactor()))) {
            P.kill();
            P.waitForFinished(10000);
            return -1;
        }
    }
    return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
}

// Asks Ask every 50 ms until it gives Wanted: true then; false with the last answer in Last
// when it did not within TimeoutMs.
inline bool WaitForAnswer(const std::function<std::string()> &Ask, const std::string &Wanted, std::string &Last,
                          int TimeoutMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(TimeoutMs * SlowdownFactor()));
    do {
        Last = Ask();
        if (Last == Wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// A data home of the test's own for the programs it starts (XDG_DATA_HOME): their data folder
// Data() below it, the ports table there (register the simulator's port after this); both
// as before once this ends.
class ProgramDataHome {
public:
    explicit ProgramDataHome(const fs::path &Home)
        : data_((Home / "norv-Haus").string() + "/"), table_(ComPortTableFileName())
    {
        fs::create_directories(data_);
        const char *x = std::getenv("XDG_DATA_HOME");
        had_ = x != nullptr;
        saved_ = x ? x : "";
        ::setenv("XDG_DATA_HOME", Home.c_str(), 1);
        SetComPortTableFileName(data_ + "ComPorts.ini");
    }
    ~ProgramDataHome()
    {
        if (had_)
            ::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        SetComPortTableFileName(table_);
    }
    ProgramDataHome(const ProgramDataHome &) = delete;
    ProgramDataHome &operator=(const ProgramDataHome &) = delete;
    const std::string &Data() const { return data_; }

private:
    std::string data_, table_, saved_;
    bool had_ = false;
};

// A computer without serial ports for the program's window inside the test: the scan for
// devices looks into empty folders below Dir until this ends.
class NoSerialPorts {
public:
    explicit NoSerialPorts(const fs::path &Dir) : saved_(ComPortScanRoots())
    {
        TComPortScanRoots none;
        none.DevFolder = (Dir / "nodev").string();
        none.SysTtyFolder = (Dir / "nosys").string();
        fs::create_directories(none.DevFolder);
        SetComPortScanRoots(none);
    }
    ~NoSerialPorts() { SetComPortScanRoots(saved_); }
    NoSerialPorts(const NoSerialPorts &) = delete;
    NoSerialPorts &operator=(const NoSerialPorts &) = delete;

private:
    TComPortScanRoots saved_;
};

// For a program's window inside the test with the test mode's answers switched off
// (DialogScript deactivated): a message box that comes up would hold the run for nobody. While
// this lives, such a box fails the test with its text and is closed, so that the test ends;
// unless Answer, the person at the screen, names the button to click for its text (NoButton:
// none, the box was not to come).
class BoxOnScreenWatch {
public:
    using TAnswer = std::function<QMessageBox::StandardButton(const std::string &Text)>;
    explicit BoxOnScreenWatch(TAnswer Answer = nullptr) : answer_(std::move(Answer))
    {
        wasActive_ = DialogScript::IsActive();
        DialogScript::Deactivate();
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The text as the program gave it: the box keeps a closing "?" with its word by a
            // no-break space, which is layout, not text.
            const std::string text = box->text().replace(QChar(0x00A0), QLatin1Char(' ')).toStdString();
            seen_.push_back(text);
            if (QAbstractButton *b = answer_ ? box->button(answer_(text)) : nullptr) {
                b->click();
                return;
            }
            ++shown_;
            ADD_FAILURE() << "a box waits for someone to answer it: " << text;
            box->reject();
        });
        timer_.start();
    }
    ~BoxOnScreenWatch()
    {
        timer_.stop();
        if (wasActive_)
            DialogScript::Activate();
    }
    BoxOnScreenWatch(const BoxOnScreenWatch &) = delete;
    BoxOnScreenWatch &operator=(const BoxOnScreenWatch &) = delete;
    // The boxes that nobody was to meet.
    int Shown() const { return shown_; }
    // The texts of every box that came up, answered or not.
    const std::vector<std::string> &Seen() const { return seen_; }

private:
    TAnswer answer_;
    QTimer timer_;
    std::vector<std::string> seen_;
    int shown_ = 0;
    bool wasActive_ = false;
};

} // namespace q60test
