#pragma once
// A pseudo-terminal whose far side the fuzz target plays in step with the program: every
// burst the program writes (what it wrote before it next waits for an answer) is handed to
// Answer, and what that returns is on the line and taken in by the program's port before the
// program goes on; no answer at all hangs the line up, so that a script that is used up ends
// the program's run at once. The program opens Path() as its port.
//
// The peer is the ports' far side (CPort.h), so it learns when the program waits, and it runs
// the suite's clock (FuzzClock.h). A read that finds nothing once the peer has had its turn
// ends at once, as at its time-out, which the clock has then passed. A wait in the event loop
// with nothing more to come from the line ends too: the port's timer fires (first the gap that
// ends a message of a bus without end marks, then the port's own wait), or else the clock moves
// on past the wait's time-out.

#include "FuzzClock.h"
#include "UnitNorvComPort.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace q60fuzz {

class TPtyPeer : public TComPortFarSide {
public:
    using TAnswer = std::function<std::optional<std::string>(const std::string &Burst)>;

    explicit TPtyPeer(TAnswer Answer) : answer_(std::move(Answer))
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
        clock_ = std::make_unique<TSteppedClock>([this] { return LoopWaits(); });
        SetComPortFarSide(this);
    }
    ~TPtyPeer() override
    {
        SetComPortFarSide(nullptr);
        clock_.reset();
        HangUp();
    }
    TPtyPeer(const TPtyPeer &) = delete;
    TPtyPeer &operator=(const TPtyPeer &) = delete;

    const std::string &Path() const { return path_; }

    // The far side's part (CPort.h).
    void Opened(TCustomComPort &Port) override
    {
        if (Port.DevicePath() == path_)
            port_ = &Port;
    }
    void Closed(TCustomComPort &Port) override
    {
        if (&Port == port_)
            port_ = nullptr;
    }
    void Written(TCustomComPort &Port, size_t Count) override
    {
        if (Port.DevicePath() != path_ || master_ < 0)
            return;
        // The line carries all of it to this side before the program goes on, so that nothing
        // it wrote is lost to a flush of its buffers.
        written_ += Count;
        const auto until = std::chrono::steady_clock::now() + Patience;
        while (inbox_.size() < written_) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 10);
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0)
                inbox_.append(buffer, size_t(n));
            else if (std::chrono::steady_clock::now() > until)
                Lost("what the program wrote did not come through the line");
        }
    }
    void Received(TCustomComPort &Port, size_t Count, bool Gone) override
    {
        if (Port.DevicePath() != path_)
            return;
        std::lock_guard<std::mutex> g(lock_);
        received_ += Count;
        gone_ = gone_ || Gone;
        arrived_.notify_all();
    }
    void ReadWaits(TCustomComPort &Port) override
    {
        if (Port.DevicePath() == path_ && !Turn())
            TSteppedClock::MoveOn(TSteppedClock::PastEveryTimeoutMs);
    }

private:
    static constexpr std::chrono::seconds Patience{10};

    // A harness that cannot keep in step with the line would make runs differ: it says so.
    [[noreturn]] static void Lost(const char *What)
    {
        std::fprintf(stderr, "FuzzPtyPeer: %s\n", What);
        std::abort();
    }

    // The answer to what the program wrote since the last turn, in its port when this returns;
    // whether anything came (an answer, or the line hung up).
    bool Turn()
    {
        if (master_ < 0 || inbox_.empty())
            return false;
        const std::string burst = inbox_;
        inbox_.clear();
        written_ = 0;
        const std::optional<std::string> out = answer_(burst);
        if (!out) {
            HangUp();
            if (port_ != nullptr)
                WaitForPort([this] { return gone_; });
            return true;
        }
        if (out->empty())
            return false;
        for (size_t done = 0; done < out->size();) {
            const ssize_t w = ::write(master_, out->data() + done, out->size() - done);
            if (w > 0) {
                done += size_t(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                Lost("the answer could not be written");
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        if (port_ == nullptr)
            return true;
        {
            std::lock_guard<std::mutex> g(lock_);
            sent_ += out->size();
        }
        WaitForPort([this] { return received_ >= sent_ || gone_; });
        return true;
    }

    template <class Done> void WaitForPort(Done IsDone)
    {
        std::unique_lock<std::mutex> g(lock_);
        if (!arrived_.wait_for(g, Patience, IsDone))
            Lost("the program's port did not take in the answer");
    }

    // The program waits in its event loop: with an answer in its port it takes it in this pass;
    // with nothing more to come, a timer of the port fires, or (false) the clock moves on.
    bool LoopWaits()
    {
        if (Turn()) {
            timerFired_ = false;
            return true;
        }
        auto *port = dynamic_cast<TNorvComPort *>(port_);
        if (port == nullptr)
            return false;
        auto fire = [](TNorvComTimer *Timer) {
            if (Timer == nullptr || !Timer->Enabled() || !Timer->OnTimer)
                return false;
            const std::function<void()> h = Timer->OnTimer;
            h();
            return true;
        };
        // A timer that fires again and again (a poll of the program) fires once in a quiet
        // spell; then the wait it runs in ends.
        if (!timerFired_ && fire(port->TimeoutTimer.get()))
            return timerFired_ = true;
        return fire(port->WaitTimer.get());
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
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::unique_ptr<TSteppedClock> clock_;
    // The program's port on the line (its thread only), how much it wrote since the last turn
    // and what of that the line has carried here.
    TCustomComPort *port_ = nullptr;
    size_t written_ = 0;
    std::string inbox_;
    bool timerFired_ = false;
    // The answers sent and what of them the port has taken in (its event thread counts).
    std::mutex lock_;
    std::condition_variable arrived_;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    bool gone_ = false;
};

} // namespace q60fuzz
