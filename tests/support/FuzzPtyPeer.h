#pragma once
// A pseudo-terminal whose far side a thread of the fuzz target plays: every burst of bytes
// the program writes (bytes followed by a short silence) is handed to Answer, and what it
// returns goes back on the line; no answer at all hangs the line up, so that a script that
// is used up ends the program's run at once instead of after its time-outs. The program
// opens Path() as its port.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace q60fuzz {

class TPtyPeer {
public:
    using TAnswer = std::function<std::optional<std::string>(const std::string &Burst)>;

    explicit TPtyPeer(TAnswer Answer, int QuietMs = 2) : answer_(std::move(Answer)), quietMs_(QuietMs)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname(master_) == nullptr)
            std::abort();
        path_ = ::ptsname(master_);
        // A slave end of its own keeps the line up while the program has its port closed.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            std::abort();
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Run(); });
    }
    ~TPtyPeer()
    {
        stop_ = true;
        thread_.join();
        HangUp();
    }
    TPtyPeer(const TPtyPeer &) = delete;
    TPtyPeer &operator=(const TPtyPeer &) = delete;

    const std::string &Path() const { return path_; }

private:
    void Run()
    {
        std::string burst;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            const int ready = ::poll(&p, 1, burst.empty() ? 20 : quietMs_);
            if (ready > 0 && (p.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    burst.append(buffer, size_t(n));
                    continue;
                }
            }
            if (burst.empty())
                continue;
            const std::optional<std::string> out = answer_(burst);
            burst.clear();
            if (!out) {
                HangUp();
                return;
            }
            for (size_t done = 0; done < out->size() && !stop_;) {
                const ssize_t w = ::write(master_, out->data() + done, out->size() - done);
                if (w > 0)
                    done += size_t(w);
                else
                    ::usleep(500);
            }
        }
    }

    void HangUp()
    {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
    }

    TAnswer answer_;
    int quietMs_;
    std::atomic<int> master_{-1};
    std::atomic<int> slave_{-1};
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace q60fuzz
