#include "TerminationSignals.h"

#include "UnattendedRun.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe that carries a signal into the event loop.
int PipeWrite = -1;
std::atomic<int> CaughtSignal{0};

void PassSignalOn(int Signal)
{
    const unsigned char b = static_cast<unsigned char>(Signal);
    const int saved = errno;
    if (PipeWrite >= 0 && ::write(PipeWrite, &b, 1) < 0) {
        // The pipe is full: a stop is on its way already.
    }
    errno = saved;
}

void EndEventLoop()
{
    QCoreApplication::exit(0);
}

} // namespace

namespace TerminationSignals {

void Catch(const std::string &Program, std::function<void(int Signal)> Stopping)
{
    int fds[2];
    if (PipeWrite >= 0 || QCoreApplication::instance() == nullptr || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    PipeWrite = fds[1];
    auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [fd = fds[0], Program, Stopping = std::move(Stopping)] {
                         unsigned char b = 0;
                         int signal = 0;
                         while (::read(fd, &b, 1) == 1)
                             signal = b;
                         if (signal == 0 || CaughtSignal != 0)
                             return;
                         CaughtSignal = signal;
                         UnattendedRun::BeginToTheEnd(Program);
                         UnattendedRun::Say("stopped by " + Name(signal) + ".");
                         AppTerminating = true;
                         if (Stopping)
                             Stopping(signal);
                         // Every event loop returns once the step under way has returned to it;
                         // one that only begins later (the signal came before it ran) ends at
                         // its first turn.
                         EndEventLoop();
                         QMetaObject::invokeMethod(QCoreApplication::instance(), EndEventLoop, Qt::QueuedConnection);
                     });
    struct sigaction action {};
    action.sa_handler = PassSignalOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

int Caught() { return CaughtSignal; }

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
