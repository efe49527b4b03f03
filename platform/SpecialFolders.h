#pragma once
// Special folders and machine facts on Linux. The user's application-data
// folder is the XDG data home, the documents folder the XDG documents folder,
// the program-files folder /opt. The running system's name and kernel version
// stand for the Windows name and version; the suite behaves as on the NT
// platform, Windows XP or later.

#include <string>

// Folder ids of the system's units.
enum : int {
    CSIDL_PERSONAL = 5,        // documents
    CSIDL_APPDATA = 26,        // application data
    CSIDL_PROGRAM_FILES = 38,
};

// The folder (without trailing delimiter); '' when the id is unknown or the
// folder is missing and cannot be created (ErrorNo = errno then).
std::string SpecialFolderPath(int FolderId, bool Create, int &ErrorNo);

std::string XdgDataHome();
std::string XdgDocumentsDir();

struct TSystemVersion {
    int Major = 0, Minor = 0, Build = 0;   // kernel release numbers
    std::string ServicePack;               // always '' here
    std::string Name;                      // the system's name ("Debian GNU/Linux 12 (bookworm)")
};
TSystemVersion GetSystemVersion();

// '' when the facts cannot be read.
std::string SystemUserName();
std::string SystemComputerName();
