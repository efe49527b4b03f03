#pragma once
// Starting other programs. A program is always started with an argument
// vector, never through a shell, so no text of a command line can change what
// runs. Command-line texts in the Windows form are split first by the rules of
// the Windows C runtime (blanks and tabs separate, double quotes group,
// backslashes escape quotes only).

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

std::vector<std::string> SplitCommandLine(const std::string &Text);
// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteCommandLineArg(const std::string &Arg);

struct TProcessInformation {
    pid_t hProcess = 0;     // 0 when no process is held
    pid_t dwProcessId = 0;
};

// Starts ExeFile with the parameters; ErrorNo = errno of the failure, 0 on success.
bool SpawnProcess(const std::string &ExeFile, const std::vector<std::string> &Args,
                  TProcessInformation &ProcessInfo, uint32_t &ErrorNo);
// Non-blocking check; true once the process ended, with its exit code
// (the exit status, or 128 + signal number when a signal ended it).
bool ProcessEnded(TProcessInformation &ProcessInfo, uint32_t &ExitCode);
// Waits up to TimeoutMs for the process to end (without processing events).
bool WaitProcessMs(TProcessInformation &ProcessInfo, uint32_t TimeoutMs, uint32_t &ExitCode);
// Tests: wait as on a system without process descriptors.
void SetProcessWaitWithoutDescriptor(bool On);
// Gives up the process: it keeps running; it is reaped in the background when it ends.
void ReleaseProcess(TProcessInformation &ProcessInfo);
