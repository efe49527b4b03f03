#pragma once
// A device inside a test's own folder, for the cases where a program must refuse a device at a
// file's name: the test hands it that node (or a link to it), never the system's /dev/zero or
// /dev/null, which a broken refusal would write through or replace (as root, for every later
// test and program on the machine).

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace q60test {

// A character device at At with the numbers of Like ("/dev/zero": reads without end,
// "/dev/null"). False, with Why, where this process may not make device nodes (not root, or
// a container that forbids it): the case is then left out, and says so.
inline bool MakeDeviceNode(const std::filesystem::path &At, const char *Like, std::string &Why)
{
    struct stat st {};
    if (::stat(Like, &st) != 0 || !S_ISCHR(st.st_mode)) {
        Why = std::string(Like) + " is no character device here";
        return false;
    }
    if (::mknod(At.c_str(), S_IFCHR | 0600, st.st_rdev) != 0) {
        Why = "no device node can be made in the test's folder (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    return true;
}

} // namespace q60test
