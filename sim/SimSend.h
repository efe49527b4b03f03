#pragma once
// The control channel from the command line: q60sim --send "<command>" [--port COMn]
// sends one control command (SimControl.h) to a running simulator of this user and
// prints its answer. The simulator is found through the [Control] entries of the
// ports table (ComPorts.ini below the XDG data home): a simulator answers PORT with its
// own COM name there. With several running, --port picks one by that name; --control
// names the socket itself.

#include <string>

namespace sim {

// Runs the command; the process's exit code: 0 when the answer begins with "OK", 1 for
// another answer or none, 2 when no simulator or more than one could be meant.
int SendCommandLine(const std::string &Command, const std::string &PortName, const std::string &ControlName);

} // namespace sim
