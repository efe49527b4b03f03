#pragma once
// The program's parameter list in one place. By default it is the process's
// own argument vector (read from the kernel, so it is valid before any Qt
// object exists); tests and embedding code may replace it. Parameter 0 is the
// executable's full path, as the system reports it for the running program.

#include <string>
#include <vector>

// The running executable's real full path, whatever the parameter list says.
std::string ExecutablePath();

// Number of parameters after the program path.
int ParamCount();
// Parameter Index (0 = executable path); '' when Index is out of range.
std::string ParamStr(int Index);

// Replaces the parameter list; Args[0] stands for the program path (given as
// is, not resolved). An empty vector restores the process's own list.
void SetCommandLine(const std::vector<std::string> &Args);
void ResetCommandLine();

// The whole command line as one text, each parameter quoted by the Windows
// rules where needed (blanks, tabs, quotes), so that SplitCommandLine gives
// the parameters back.
std::string CmdLine();
