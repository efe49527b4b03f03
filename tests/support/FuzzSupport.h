#pragma once
// What the fuzz targets share: a check that stops the run with its reason, the Qt
// application on the offscreen platform, folders of the process made afresh (a scratch
// folder for inputs that the code under test reads as files), and a reader that takes the
// input piece by piece.
// Header-only; a target links q60fuzzsupport.

#include "FreshFolders.h"

#include <QApplication>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace q60fuzz {

// Stops the run (libFuzzer keeps the input) when Ok is false.
inline void Check(bool Ok, const char *Target, const char *What)
{
    if (!Ok) {
        std::fprintf(stderr, "%s: %s\n", Target, What);
        std::abort();
    }
}

// The widgets' application, created on first use, on the offscreen platform.
inline QApplication &Application()
{
    static QApplication *app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "q60fuzz";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A folder made afresh under Parent (see FreshFolders.h), which goes with its content when
// the process ends normally; the full path with a trailing '/'. Stops the run when none can
// be made.
inline std::string MadeFolder(const std::string &Parent, const std::string &Stem)
{
    const std::string folder = q60folders::MakeFolder(Parent, Stem);
    if (folder.empty()) {
        std::perror((Parent + "/" + Stem + "-XXXXXX").c_str());
        std::abort();
    }
    q60folders::RemoveAtExit(folder);
    return folder + "/";
}

// A folder of this process that the run may fill (under the temporary folder), for inputs
// that the code under test reads as files.
inline const std::string &ScratchFolder()
{
    static const std::string folder = [] {
        const char *tmp = std::getenv("TMPDIR");
        return MadeFolder(tmp && *tmp ? tmp : "/tmp", "q60fuzz");
    }();
    return folder;
}

// The same in a file system in memory where there is one, for targets whose code under test
// replaces files through a rename at every run, which a disk under load makes slow.
inline const std::string &MemoryScratchFolder()
{
    static const std::string folder =
        ::access("/dev/shm", W_OK) == 0 ? MadeFolder("/dev/shm", "q60fuzz") : ScratchFolder();
    return folder;
}

// Writes Bytes as the file Path, never through a link at that name; whether it was written.
inline bool WriteNewFile(const std::string &Path, const std::string &Bytes)
{
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return ::close(fd) == 0 && done == Bytes.size();
}

// Writes Bytes as Name in the scratch folder; the full path.
inline std::string ScratchFile(const std::string &Name, const std::string &Bytes)
{
    const std::string path = ScratchFolder() + Name;
    WriteNewFile(path, Bytes);
    return path;
}

// Takes the input from the front: single bytes, pieces, the rest. Past the end it gives zeros
// and empty pieces.
class TInput {
public:
    TInput(const uint8_t *Data, size_t Size) : p_(Data), n_(Size) {}
    bool Empty() const { return at_ >= n_; }
    size_t Left() const { return n_ - at_; }
    uint8_t Byte() { return at_ < n_ ? p_[at_++] : 0; }
    // Two bytes, low first.
    uint16_t Word()
    {
        const uint8_t low = Byte();
        return uint16_t(low | Byte() << 8);
    }
    std::string Take(size_t Count)
    {
        const size_t k = std::min(Count, Left());
        std::string s(reinterpret_cast<const char *>(p_ + at_), k);
        at_ += k;
        return s;
    }
    // A piece whose length (0..255) is its first byte.
    std::string Piece() { return Take(Byte()); }
    std::string Rest() { return Take(Left()); }

private:
    const uint8_t *p_;
    size_t n_;
    size_t at_ = 0;
};

} // namespace q60fuzz
