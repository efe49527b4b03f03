/*
 * Finds the user's data and documents folders and the names of the system, the user and the
 * computer. Each answer goes through a chain of sources, from the environment or a system call
 * down to a fixed default or an empty string. Environment paths count only when absolute.
 * SpecialFolderPath maps a folder number to one of these paths and checks that the folder exists
 * or makes it. Nothing is cached, so each call sees the current settings.
 */
#include "SpecialFolders.h"

#include "SysUtils.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// An unset, empty or relative value gives def, so a result never depends on the current folder
// unless def does.
std::string EnvOr(const char *name, const std::string &def)
{
    const char *v = std::getenv(name);
    if (v != nullptr && v[0] == '/') {
        return v;
    }
    return def;
}

std::string HomeDir()
{
    const char *h = std::getenv("HOME");
    if (h != nullptr && h[0] == '/') {
        return h;
    }
    // The password entry lives in storage that later calls may overwrite, so the path is copied
    // into the returned string straight away.
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/tmp";
}

// The documents entry of the user-dirs file: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string UserDirsDocuments()
{
    const std::string config = EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config");
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        // The key has to start the line, which also skips lines that are commented out.
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            v = v.substr(1, v.size() - 2);
        }
        // With a home of "/home/me", "$HOME/Documents" becomes "/home/me" plus "/Documents". Other
        // variables are not expanded.
        if (v.compare(0, 5, "$HOME") == 0) {
            v = HomeDir() + v.substr(5);
        }
        // An entry that is not absolute after this is passed over and the search goes on with the
        // next line.
        if (!v.empty() && v[0] == '/') {
            return v;
        }
    }
    return std::string();
}

} // namespace

std::string XdgDataHome()
{
    return ExcludeTrailingPathDelimiter(EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share"));
}

std::string XdgDocumentsDir()
{
    // The environment wins over the user-dirs file, and the file over the default in the home
    // folder.
    std::string d = EnvOr("XDG_DOCUMENTS_DIR", std::string());
    if (d.empty()) {
        d = UserDirsDocuments();
    }
    if (d.empty()) {
        d = HomeDir() + "/Documents";
    }
    return ExcludeTrailingPathDelimiter(d);
}

// An empty result comes with a nonzero ErrorNo: EINVAL for an unknown number, ENOENT for a folder
// that is absent and not to be created.
std::string SpecialFolderPath(int FolderId, bool Create, int &ErrorNo)
{
    ErrorNo = 0;
    std::string path;
    switch (FolderId) {
    case CSIDL_PERSONAL: path = XdgDocumentsDir(); break;
    case CSIDL_APPDATA: path = XdgDataHome(); break;
    case CSIDL_PROGRAM_FILES: path = "/opt"; break;
    default: ErrorNo = EINVAL; return std::string();
    }
    if (DirectoryExists(path)) {
        return path;
    }
    if (Create) {
        // Cleared so that an old error is not taken for the cause; if the failure leaves no
        // number, EACCES is reported.
        errno = 0;
        if (ForceDirectories(path)) {
            return path;
        }
        ErrorNo = errno != 0 ? errno : EACCES;
        return std::string();
    }
    ErrorNo = ENOENT;
    return std::string();
}

TSystemVersion GetSystemVersion()
{
    TSystemVersion v;
    utsname u{};
    if (uname(&u) == 0) {
        // "6.1.0-18-amd64": the three leading numbers.
        int *parts[3] = {&v.Major, &v.Minor, &v.Build};
        const std::string rel = u.release;
        size_t i = 0;
        for (int k = 0; k < 3 && i < rel.size(); ++k) {
            int n = 0;
            bool any = false;
            while (i < rel.size() && rel[i] >= '0' && rel[i] <= '9') {
                n = n * 10 + (rel[i] - '0');
                any = true;
                ++i;
            }
            // A part without digits ends the scan and leaves its field as it was. "6.1.0-18-amd64"
            // gives 6, 1 and 0 and stops at the dash.
            if (!any) {
                break;
            }
            *parts[k] = n;
            if (i < rel.size() && rel[i] == '.') {
                ++i;
            } else {
                break;
            }
        }
        // The kernel's name serves until a nonempty PRETTY_NAME replaces it.
        v.Name = u.sysname;
    }
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "PRETTY_NAME=";
        if (line.compare(0, key.size(), key) == 0) {
            std::string n = line.substr(key.size());
            // Quotes are removed only when both ends carry the same kind.
            if (n.size() >= 2 && (n.front() == '"' || n.front() == '\'') && n.back() == n.front()) {
                n = n.substr(1, n.size() - 2);
            }
            if (!n.empty()) {
                v.Name = n;
            }
            break;
        }
    }
    if (v.Name.empty()) {
        v.Name = "Linux";
    }
    return v;
}

std::string SystemUserName()
{
    // Asks for the effective user, whereas HomeDir looks up the real one.
    if (const passwd *pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) {
        return pw->pw_name;
    }
    const char *u = std::getenv("USER");
    return u != nullptr ? std::string(u) : std::string();
}

std::string SystemComputerName()
{
    char buf[256] = {};
    // The last byte of the zeroed buffer is held back, so a name that was cut short still ends in
    // a zero.
    if (gethostname(buf, sizeof buf - 1) != 0) {
        return std::string();
    }
    std::string n = buf;
    // The short host name, as the computer name is the machine's own name
    // without its domain.
    if (const size_t dot = n.find('.'); dot != std::string::npos) {
        // "box.lan" becomes "box"; a name without a dot stays whole.
        n.resize(dot);
    }
    return n;
}
