/*
 * Runs the device end of a pseudo-terminal inside the Qt event loop. Arriving bytes pass the line
 * cut, the echo and the intercept, then go to one scanner per protocol, whose complete requests
 * the Dispatch methods hand to the analyzers. Answers return through Answer, which may delay them,
 * and Write, the single place that puts bytes on the line. Streamed values take the same way out,
 * driven by a timer that UpdateStreamTimer starts and stops. The flags takingReports_ and reading_
 * keep report taking and reading from nesting in themselves.
 */
#include "SimLink.h"

#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

Link::Link(QObject *parent) : QObject(parent)
{
    streamTimer_.setInterval(10);
    connect(&streamTimer_, &QTimer::timeout, this, [this] { StreamTick(); });
}

Link::~Link()
{
    // The notifier watches master_, so it goes before the descriptor is closed.
    notifier_.reset();
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

bool Link::OpenPty(std::string &error)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure, what is already open stays in master_ and slave_ for the destructor to close.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char *name = ::ptsname(master_);
    if (!name) {
        error = "no name for the pseudo-terminal";
        return false;
    }
    ptyPath_ = name;
    // Raw at once, so that the line discipline never echoes or rewrites the
    // binary frames before the program has set its own line; the slave stays
    // open here so that the master survives the program closing its port.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return false;
    }
    termios t{};
    if (::tcgetattr(slave_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The master is non-blocking by now, which ReadAndDispatch needs to end its read loop and
    // Write to limit its waiting.
    notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

Analyzer *Link::FindAnalyzer(uint8_t address) const
{
    for (const auto &a : analyzers_)
        if (a->Address() == address)
            return a.get();
    return nullptr;
}

Analyzer *Link::FindVkxAddressee(uint8_t address) const
{
    if (address == 255)
        return FindVkxAnalyzer();
    // A match by address counts whatever link that analyzer is on; DispatchVkx leaves the request
    // unanswered if the link is not VKX.
    if (Analyzer *a = FindAnalyzer(address))
        return a;
    for (const auto &a : analyzers_)
        if (a->AnswersAnyAddress() && a->Link() == LinkKind::Vkx)
            return a.get();
    return nullptr;
}

Analyzer *Link::FindVkxAnalyzer() const
{
    for (const auto &a : analyzers_)
        if (a->Link() == LinkKind::Vkx)
            return a.get();
    return nullptr;
}

void Link::Write(const std::string &bytes)
{
    if (cut.Cut())
        return;
    size_t done = 0;
    int spins = 0;
    // A full buffer is waited for in steps of up to 10 ms, at most 100 per call, so a PC that
    // stops reading holds up the event loop for about a second; then the rest of the bytes is
    // dropped.
    while (done < bytes.size() && spins < 100) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
        ++spins;
    }
}

void Link::TakeReports()
{
    if (takingReports_)
        return;
    takingReports_ = true;
    for (const auto &take : reportSources_)
        take();
    takingReports_ = false;
}

void Link::Settle()
{
    TakeReports();
    if (!reading_ && master_ >= 0)
        OnReadable();
}

void Link::OnReadable()
{
    if (reading_)
        return;
    // Reports written before these bytes are in their sockets by now.
    TakeReports();
    reading_ = true;
    ReadAndDispatch();
    reading_ = false;
}

void Link::ReadAndDispatch()
{
    char buf[512];
    std::string in;
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            in.append(buf, static_cast<size_t>(n));
            continue;
        }
        break;
    }
    if (cut.TakeRestored()) {
        scanner_ = FrameScanner{};
        ibis_ = IbisScanner{};
        j1708_ = J1708Scanner{};
    }
    cut.Pass(in);
    if (in.empty())
        return;
    // The echo goes out before the intercept and the scanners see the bytes, so it precedes their
    // answers, undelayed and without noise.
    if (echo)
        Write(in);
    if (intercept && intercept(in))
        return;
    // Each scanner hears the line only while an analyzer listens on its
    // link, so that the bytes of one link never hold up a frame of another
    // (a switch telegram carries the VKX start text).
    bool vkx = false, ibis = false, j1708 = false;
    for (const auto &a : analyzers_) {
        vkx = vkx || a->Link() == LinkKind::Vkx;
        ibis = ibis || a->OnIbis();
        j1708 = j1708 || a->Link() == LinkKind::J1708;
    }
    // A monotonic clock, so that setting the system time cannot look like a pause on the line.
    const long long nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (vkx)
        scanner_.Feed(in, nowMs);
    else
        scanner_ = FrameScanner{};
    if (ibis)
        ibis_.Feed(in);
    else
        ibis_ = IbisScanner{};
    if (j1708)
        j1708_.Feed(in, nowMs);
    else
        j1708_ = J1708Scanner{};
    DispatchVkx();
    DispatchIbis();
    DispatchJ1708();
    UpdateStreamTimer();
}

// With silentAfter at 2 the first request lowers it to 1, the second to 0, and the third sets
// silent before it is dispatched. Requests are counted even while silent.
void Link::CountFrame(const std::string &raw)
{
    // Counted before the request is handled: the one after the last answered finds the line silent.
    if (silentAfter == 0) {
        silent = true;
        silentAfter = -1;
    } else if (silentAfter > 0) {
        --silentAfter;
    }
    ++framesReceived;
    lastFrame = raw;
    frameRts = rts;
    frameDtr = dtr;
}

void Link::DispatchVkx()
{
    while (auto f = scanner_.Next()) {
        CountFrame(f->raw);
        // Destination 255 is any device: the analyzer that listens on VKX answers.
        Analyzer *a = FindVkxAddressee(f->dst);
        // Silence and dropped letters apply to the station behind the analyzers too; its answers
        // swap the source and destination of the request.
        if (!a && behind && !silent && dropLetters.find(f->type) == std::string::npos) {
            for (const auto &r : behind(*f))
                Answer(noise + EncodeFrame(f->src, f->dst, r.type, r.version, r.payload));
            continue;
        }
        if (!a || a->Link() != LinkKind::Vkx || silent || dropLetters.find(f->type) != std::string::npos)
            continue;
        // The stored bytes go out as they are, behind the noise, and the analyzer never sees this
        // request.
        auto canned = cannedAnswers.find(f->type);
        if (canned != cannedAnswers.end()) {
            Answer(noise + canned->second);
            cannedAnswers.erase(canned);
            continue;
        }
        const auto answers = a->HandleAll(*f);
        if (LoseAnswer(f->type))
            continue;
        // The sender is the analyzer's own address, not f->dst, which may be 255.
        for (const auto &r : answers)
            Answer(noise + EncodeFrame(f->src, a->Address(), r.type, r.version, r.payload));
    }
}

// An entry of 2 goes to 1 and is then erased at 0; both calls return true, and the third finds
// nothing.
bool Link::LoseAnswer(char letter)
{
    auto it = lostAnswers.find(letter);
    if (it == lostAnswers.end())
        return false;
    if (--it->second <= 0)
        lostAnswers.erase(it);
    return true;
}

void Link::DispatchIbis()
{
    while (auto t = ibis_.Next()) {
        CountFrame(t->raw);
        if (silent || (t->text.size() > 1 && dropLetters.find(t->text[1]) != std::string::npos))
            continue;
        for (const auto &a : analyzers_)
            if (a->OnIbis())
                if (auto text = a->HandleIbis(*t))
                    Answer(noise + FinishIbis(*text));
    }
}

void Link::DispatchJ1708()
{
    while (auto m = j1708_.Next()) {
        CountFrame(m->raw);
        if (silent)
            continue;
        // A KTLP request: 170, 254, MID, 'I', length, then the VKX type letter.
        const std::string &b = m->body;
        const bool tunnel = b.size() >= 7 && static_cast<uint8_t>(b[1]) == kPidProprietary && b[3] == 'I';
        for (const auto &a : analyzers_)
            if (a->Link() == LinkKind::J1708) {
                const auto bodies = a->HandleJ1708(*m);
                // b[5] is the type letter. The count is used up only if this analyzer had an
                // answer, and the loop then goes on to the next analyzer.
                if (!bodies.empty() && tunnel && LoseAnswer(b[5]))
                    continue;
                for (const auto &body : bodies)
                    Answer(noise + FinishJ1708(body));
            }
    }
}

void Link::Answer(const std::string &bytes)
{
    // The timer holds its own copy of the bytes and, with this as its context, does not fire once
    // Link is destroyed. Each answer waits slowMs from its own call, so answers made together stay
    // close together.
    if (slowMs > 0)
        QTimer::singleShot(slowMs, this, [this, bytes] { Write(bytes); });
    else
        Write(bytes);
}

void Link::SendFromAnalyzer(const Analyzer &a, const Analyzer::Reply &r)
{
    SendFromAnalyzer(a, a.StreamDestination(), r);
}

void Link::SendFromAnalyzer(const Analyzer &a, uint8_t To, const Analyzer::Reply &r)
{
    if (silent)
        return;
    Answer(noise + EncodeFrame(To, a.Address(), r.type, r.version, r.payload));
}

void Link::SendJ1708(const std::vector<std::string> &bodies)
{
    if (silent)
        return;
    for (const auto &body : bodies)
        Answer(noise + FinishJ1708(body));
}

void Link::StreamTick()
{
    // The analyzers are ticked even while silent; SendFromAnalyzer then drops the value.
    for (const auto &a : analyzers_)
        if (auto r = a->StreamTick())
            SendFromAnalyzer(*a, *r);
    UpdateStreamTimer();
}

void Link::UpdateStreamTimer()
{
    bool any = false;
    for (const auto &a : analyzers_)
        any = any || a->Streaming();
    // Calling start on a running timer would begin its 10 ms anew, and since this also runs after
    // each dispatched read, steady traffic could keep the tick from coming.
    if (any && !streamTimer_.isActive())
        streamTimer_.start();
    else if (!any && streamTimer_.isActive())
        streamTimer_.stop();
}

} // namespace sim
