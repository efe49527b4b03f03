#pragma once
// What the fuzz targets share: a check that stops the run with its reason, the Qt
// application on the offscreen platform, a scratch folder of the process for inputs that
// the code under test reads as files, and a reader that takes the input piece by piece.
// Header-only; a target links q60fuzzsupport.

#include <QApplication>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// A folder of this process that the run may fill (under the temporary folder); it goes
// with its content when the process ends normally.
inline const std::string &ScratchFolder()
{
    static const std::string folder = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/q60fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern + "/";
    }();
    static const bool removal = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return true;
    }();
    (void)removal;
    return folder;
}

// Writes Bytes as Name in the scratch folder; the full path.
inline std::string ScratchFile(const std::string &Name, const std::string &Bytes)
{
    const std::string path = ScratchFolder() + Name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(Bytes.data(), std::streamsize(Bytes.size()));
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
