#pragma once
// Folders that tests and fuzz targets write in: each made afresh with a name nobody could
// have taken or put a link at before, open to this user only. Header-only, standard library
// and POSIX only (the fuzz targets have no test framework).

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace q60folders {

// A new folder below Parent named Stem and six random characters; '' when none can be made
// (errno says why).
inline std::string MakeFolder(const std::string &Parent, const std::string &Stem)
{
    std::string pattern = (std::filesystem::path(Parent) / (Stem + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Folder goes with its content when this process ends normally; not when a child forked
// from it ends, while the folder is still in use.
inline void RemoveAtExit(const std::string &Folder)
{
    struct TMade {
        pid_t Maker;
        std::string Folder;
    };
    static std::mutex lock;
    static std::vector<TMade> *made = [] {
        static std::vector<TMade> list;
        // A forked child inherits the list and this handler: each process removes its own.
        std::atexit([] {
            std::lock_guard<std::mutex> g(lock);
            for (const TMade &m : list)
                if (m.Maker == ::getpid()) {
                    std::error_code ec;
                    std::filesystem::remove_all(m.Folder, ec);
                }
        });
        return &list;
    }();
    std::lock_guard<std::mutex> g(lock);
    made->push_back({::getpid(), Folder});
}

} // namespace q60folders
