#pragma once
// SIGTERM, SIGINT and SIGHUP, with which a caller stops a program that nobody watches (or an
// ending session stops one that somebody does), end the program as it ends by itself instead
// of where it stands: the step under way returns first (a write into a device finishes, or
// stops where its own failure handling stops it), nothing waits for a person any more, and
// what the program puts back on its way out (an analyzer's run level, its installation mode)
// is put back before it ends, with the exit code of its run.

#include <functional>
#include <string>

namespace TerminationSignals {
// From now on the first of these signals, taken on the event loop's thread: the console names
// it ("<Program>: stopped by SIGTERM."), every box to the program's end is written there
// (UnattendedRun) and a box open then is closed with its answer that gives up, AppTerminating
// is set so that waits that may end early end, Stopping runs, and the event loop ends once the
// step under way has returned to it. Later ones are ignored.
// For the program's own process, once, as the first line of its main: a signal that comes
// before the application object exists, or before its event loop runs, is kept and taken at
// the first turn of an event loop (in a box of the start, or the program's own loop).
void Catch(const std::string &Program, std::function<void(int Signal)> Stopping = nullptr);
// What stops the program's work at the signal, for a window made after Catch (nullptr once it
// is gone): runs at once where the signal came already, on the way to the window.
void WhenStopped(std::function<void(int Signal)> Stopping);
// The signal that came (0 while none did), from the moment it came, also before the event loop
// has taken it: a step that would begin after it does not, whatever comes first in a pass of
// events.
int Caught();
// The program's own event loop (QCoreApplication::exec()); 0 at once where a signal came on
// the way to it, so that the program goes on to its end as after its loop.
int RunEventLoop();
// "SIGTERM", "SIGINT", "SIGHUP"; "signal <n>" for any other.
std::string Name(int Signal);
} // namespace TerminationSignals
