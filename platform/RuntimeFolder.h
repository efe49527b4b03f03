#pragma once
// The folder where the programs of one user on this machine meet: the registered windows
// and their sockets, the socket of the simulated CAN bus. Nobody else may create, enter
// or take it, or the programs would talk to a stranger's socket or not find each other.

#include <string>

// $XDG_RUNTIME_DIR when it is set and private; else "q60-<uid>" in the temporary folder
// ($TMPDIR, else /tmp), created with mode 0700; when another user holds that name, a
// folder "q60-runtime-<host>" in this user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), where nobody else can put anything. '' when none of them can be had, with
// Error naming the folders and why.
std::string UserRuntimeFolder(std::string &Error);

// Dir (created with mode 0700 when missing, its parents as well when MakeParents) is a
// folder of this user that no other user may enter, and no link. False with Error
// saying why not; an existing folder is never repaired, only refused.
bool PrivateFolder(const std::string &Dir, std::string &Error, bool MakeParents = false);
