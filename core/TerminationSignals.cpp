#include "TerminationSignals.h"

#include "UnattendedRun.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe that carries a signal into the event loop. A signal that comes before the
// application object exists stays in it until the application's event loop reads it.
int PipeRead = -1;
int PipeWrite = -1;
// The first signal, from the moment it came; whether the event loop has taken it.
std::atomic<int> ArrivedSignal{0};
bool Taken = false;
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");
std::string ProgramName;
std::function<void(int Signal)> StoppingFn;
QPointer<QSocketNotifier> Notifier;

void PassSignalOn(int Signal)
{
    const unsigned char b = static_cast<unsigned char>(Signal);
    const int saved = errno;
    int none = 0;
    ArrivedSignal.compare_exchange_strong(none, Signal);
    if (PipeWrite >= 0 && ::write(PipeWrite, &b, 1) < 0) {
        // The pipe is full: a stop is on its way already.
    }
    errno = saved;
}

void EndEventLoop()
{
    QCoreApplication::exit(0);
}

void TakeSignal()
{
    unsigned char b = 0;
    while (::read(PipeRead, &b, 1) == 1) {
    }
    // The first signal that came stops the program; later ones change nothing.
    const int signal = ArrivedSignal;
    if (signal == 0 || Taken)
        return;
    Taken = true;
    UnattendedRun::BeginToTheEnd(ProgramName);
    UnattendedRun::Say("stopped by " + TerminationSignals::Name(signal) + ".");
    AppTerminating = true;
    if (StoppingFn)
        StoppingFn(signal);
    // Every event loop returns once the step under way has returned to it (a box open now is
    // closed with its answer that gives up); one that only begins later ends at its first turn.
    EndEventLoop();
    QMetaObject::invokeMethod(QCoreApplication::instance(), EndEventLoop, Qt::QueuedConnection);
}

// The application's event loop begins to read the pipe; called as the application object is
// made (or at once, where it exists already).
void Listen()
{
    if (PipeRead < 0 || QCoreApplication::instance() == nullptr || !Notifier.isNull())
        return;
    Notifier = new QSocketNotifier(PipeRead, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(Notifier, &QSocketNotifier::activated, Notifier, [] { TakeSignal(); });
}

} // namespace

namespace TerminationSignals {

void Catch(const std::string &Program, std::function<void(int Signal)> Stopping)
{
    int fds[2];
    if (PipeWrite >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    PipeRead = fds[0];
    PipeWrite = fds[1];
    ProgramName = Program;
    StoppingFn = std::move(Stopping);
    struct sigaction action {};
    action.sa_handler = PassSignalOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t taken;
    sigemptyset(&taken);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(s, &action, nullptr);
        sigaddset(&taken, s);
    }
    // The program takes these signals itself from now on: one its caller held back (started
    // with them blocked) comes now, and is kept for the event loop.
    ::sigprocmask(SIG_UNBLOCK, &taken, nullptr);
    // Now where the application object exists, else as soon as it is made.
    Listen();
    qAddPreRoutine(Listen);
}

void WhenStopped(std::function<void(int Signal)> Stopping)
{
    StoppingFn = std::move(Stopping);
    if (StoppingFn && Taken)
        StoppingFn(ArrivedSignal);
}

int Caught() { return ArrivedSignal; }

int RunEventLoop()
{
    // A signal that came on the way here ends the program now: QCoreApplication::exec() would
    // run a loop that the signal, taken in a box of the start, has ended already.
    if (ArrivedSignal != 0) {
        TakeSignal();
        return 0;
    }
    return QCoreApplication::exec();
}

std::string Name(int Signal)
{
    switch (Signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(Signal);
    }
}

} // namespace TerminationSignals
