#pragma once
// Pseudo-terminal pairs for the serial tests: the test drives the far (master) side,
// the port under test opens the slave under a COM name of a temporary ports table.

#include "ComPortTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <unistd.h>

class PtyPair {
public:
    PtyPair()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::ptsname(master_);
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool Ok() const { return master_ >= 0 && !slave_.empty(); }
    const std::string &SlavePath() const { return slave_; }
    int Master() const { return master_; }
    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    void Write(const std::string &data) const
    {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::write(master_, data.data() + off, data.size() - off);
            if (n > 0)
                off += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
    }
    // What the port sent, collected for up to ms or until n bytes came.
    std::string Read(size_t n, int ms = 1000) const
    {
        std::string out;
        QElapsedTimer t;
        t.start();
        while (out.size() < n && t.elapsed() < ms) {
            pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                ssize_t k = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
                if (k > 0)
                    out.append(buf, static_cast<size_t>(k));
            }
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// A temporary ports table made the program's table for the test's lifetime.
class TempPortTable {
public:
    TempPortTable()
    {
        file_ = dir_.path().toStdString() + "/ComPorts.ini";
        SetComPortTableFileName(file_);
    }
    ~TempPortTable() { SetComPortTableFileName(std::string()); }
    const std::string &File() const { return file_; }
    std::string Folder() const { return dir_.path().toStdString(); }
    bool Register(const std::string &name, const std::string &device, const std::string &socket = std::string())
    {
        std::string assigned, error;
        return RegisterSimulatorPort(device, socket, assigned, error, name);
    }

private:
    QTemporaryDir dir_;
    std::string file_;
};

// Processes events until pred holds or ms pass; the result of pred. The bound only ends a
// wait for something that never comes: a loaded machine may take many seconds for what
// comes at once on an idle one, so it is wide.
inline bool PumpUntil(const std::function<bool()> &pred, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(1000);
    }
    return true;
}
