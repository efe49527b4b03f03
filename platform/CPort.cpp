#include "CPort.h"

#include "CPortInput.h"
#include "CPortTermios.h"
#include "ComPortTable.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> gNextGeneration{1};

// A far side that a test plays in this process (CPort.h); none outside such tests.
std::atomic<TComPortFarSide *> gFarSide{nullptr};

std::string ErrnoText(int err) { return std::strerror(err); }

// Pseudo-terminal slaves (Unix 98 ptys) have these major numbers; they have no modem
// lines and no error counters.
bool IsPtyDevice(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    unsigned maj = major(st.st_rdev);
    return S_ISCHR(st.st_mode) && maj >= 136 && maj <= 143;
}

} // namespace

void SetComPortFarSide(TComPortFarSide *FarSide)
{
    gFarSide = FarSide;
}

int BaudRateToInt(TBaudRate rate)
{
    static const int rates[] = {0, 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400,
                                56000, 57600, 115200, 128000, 256000};
    return rate < std::size(rates) ? rates[rate] : 0;
}

// State shared with the event thread of one open period.
struct TCustomComPort::Shared {
    std::mutex m;
    std::condition_variable cv;
    std::string in;              // received and not yet read
    size_t capacity = 1024;
    TComErrors lastErrors = 0;   // for LastErrors()
    TComErrors eventErrors = 0;  // for the next error event
    int breaks = 0;
    bool posted = false;         // a delivery is queued and has not run yet
    bool lost = false;           // the device went away
    int lostErrno = 0;
    bool parityOn = false;
    bool countersOk = false;
    TComInputDecoder decoder;
    int fd = -1;
    int stopFd = -1;
    uint64_t generation = 0;
    std::thread thread;
    TCustomComPort *port = nullptr;
    QObject *context = nullptr;  // the port's object in the thread that opened it
    // The device is read by the event thread and by the opening thread's
    // event loop, one at a time, so that what they read stays in order.
    std::mutex readLock;
    CPortDevice::Counters before; // the error counters after the last read
    // The opening thread's event loop watches the device too (it has one).
    std::atomic<bool> loopReads{false};

    // Queues a delivery to the opening thread (called with m held); one at a
    // time, the delivery takes everything that has gathered when it runs.
    void Post()
    {
        if (posted)
            return;
        posted = true;
        TCustomComPort *self = port;
        const uint64_t g = generation;
        QMetaObject::invokeMethod(context, [self, g] { self->Deliver(g); }, Qt::QueuedConnection);
    }

    // One read of what the device holds. Took: characters or errors came (and,
    // with post, their delivery is queued). False once the device has gone
    // (reported once, with post).
    bool Read(bool post, bool &took)
    {
        took = false;
        std::lock_guard<std::mutex> reading(readLock);
        if (lost)
            return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            TComInputDecoder::Result res;
            TComErrors errs = 0;
            {
                std::lock_guard<std::mutex> g(m);
                decoder.Feed(buf, static_cast<size_t>(n), res);
            }
            if (countersOk) {
                CPortDevice::Counters now;
                if (CPortDevice::ReadCounters(fd, now) == 0) {
                    if (now.frame != before.frame)
                        errs |= ceFrame;
                    if (now.parity != before.parity)
                        errs |= ceRxParity;
                    if (now.overrun != before.overrun || now.bufOverrun != before.bufOverrun)
                        errs |= ceOverrun;
                    if (now.brk != before.brk)
                        errs |= ceBreak;
                    before = now;
                }
            }
            const size_t came = res.data.size();
            {
                std::lock_guard<std::mutex> g(m);
                if (res.errorChars > 0 && !(errs & (ceFrame | ceRxParity)))
                    errs |= parityOn ? ceRxParity : ceFrame;
                if (res.breaks > 0)
                    errs |= ceBreak;
                size_t room = in.size() < capacity ? capacity - in.size() : 0;
                if (res.data.size() > room) {
                    errs |= ceRxOver;
                    res.data.resize(room);
                }
                in += res.data;
                lastErrors |= errs;
                eventErrors |= errs & ~ceBreak;
                breaks += res.breaks > 0 || (errs & ceBreak) ? 1 : 0;
                took = !res.data.empty() || errs != 0;
                if (took && post)
                    Post();
                cv.notify_all();
            }
            if (TComPortFarSide *far = gFarSide.load(); far != nullptr && came > 0)
                far->Received(*port, came, false);
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        // The device is gone (adapter unplugged, far side of a pseudo-terminal
        // closed): reported once.
        const int err = n < 0 ? errno : EIO;
        {
            std::lock_guard<std::mutex> g(m);
            lost = true;
            lostErrno = err;
            lastErrors |= ceIO;
            eventErrors |= ceIO;
            took = true;
            if (post)
                Post();
            cv.notify_all();
        }
        if (TComPortFarSide *far = gFarSide.load())
            far->Received(*port, 0, true);
        return false;
    }
};

// The connection to a simulator's control socket, on which the port reports its
// modem lines.
struct TCustomComPort::ModemReporter {
    int fd = -1;
    int unanswered = 0; // reports whose answers have not been read away
    ~ModemReporter() { Drop(); }
    void Drop()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Hangs up once the simulator has taken every report sent (it closes its
    // end after the last one), reading its answers meanwhile: a socket closed
    // with answers unread resets the connection, and the simulator could lose
    // the reports it had not run yet. Waits half a second at most.
    void Finish()
    {
        if (fd < 0)
            return;
        ::shutdown(fd, SHUT_WR);
        char answers[512];
        QElapsedTimer waited;
        waited.start();
        for (qint64 left = 500; left > 0; left = 500 - waited.elapsed()) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            const ssize_t n = ::recv(fd, answers, sizeof answers, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
        }
        Drop();
    }
    bool Connect(const std::string &name)
    {
        // Only a simulator of this user hears the lines: its name may have been taken by
        // someone else since it was registered.
        std::string error;
        fd = ConnectOwnControlSocket(name, error);
        if (fd < 0)
            return false;
        // A simulator that stops taking its lines holds a report up for 200 ms at most.
        timeval limit{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        return true;
    }
};

TCustomComPort::TCustomComPort() : context_(std::make_unique<QObject>()) {}

TCustomComPort::~TCustomComPort()
{
    TCustomComPort::Close();
}

void TCustomComPort::SetPort(const std::string &name)
{
    if (name == port_)
        return;
    if (Connected())
        Close();
    port_ = name;
}

int TCustomComPort::EffectiveBaudRate() const
{
    return baudRate_ == brCustom ? customBaudRate_ : BaudRateToInt(baudRate_);
}

void TCustomComPort::BeginUpdate() { ++updateCount_; }

void TCustomComPort::EndUpdate()
{
    if (updateCount_ > 0 && --updateCount_ == 0 && changedInUpdate_) {
        changedInUpdate_ = false;
        ApplySettings();
    }
}

void TCustomComPort::SetDataBits(TDataBits v)
{
    if (v == dataBits_ || v > dbEight)
        return;
    dataBits_ = v;
    ApplySettings();
}

void TCustomComPort::SetParity(TParityBits v)
{
    if (v == parity_ || v > prSpace)
        return;
    parity_ = v;
    ApplySettings();
}

void TCustomComPort::SetStopBits(TStopBits v)
{
    if (v == stopBits_ || v > sbTwoStopBits)
        return;
    stopBits_ = v;
    ApplySettings();
}

void TCustomComPort::SetBaudRate(TBaudRate v)
{
    if (v == baudRate_)
        return;
    baudRate_ = v;
    ApplySettings();
}

void TCustomComPort::SetCustomBaudRate(int v)
{
    if (v == customBaudRate_)
        return;
    customBaudRate_ = v;
    ApplySettings();
}

void TCustomComPort::SetBufferSizes(int input, int output)
{
    inputSize_ = input > 0 ? input : 1;
    outputSize_ = output > 0 ? output : 1;
    if (shared_) {
        std::lock_guard<std::mutex> g(shared_->m);
        shared_->capacity = static_cast<size_t>(inputSize_);
    }
}

void TCustomComPort::ApplySettings()
{
    if (fd_ < 0)
        return;
    if (updateCount_ > 0) {
        changedInUpdate_ = true;
        return;
    }
    // A rate below 1 cannot be set (0 would hang up a real line); the device keeps its rate.
    int err = CPortDevice::ApplyLine(fd_, EffectiveBaudRate(), 5 + dataBits_, parity_, stopBits_ != sbOneStopBit);
    if (err != 0)
        throw EComPort(CError_SetStateFailed, err,
                       "Unable to set the line settings of " + port_ + ": " + ErrnoText(err));
    if (shared_) {
        std::lock_guard<std::mutex> g(shared_->m);
        shared_->parityOn = parity_ != prNone;
    }
}

void TCustomComPort::CheckOpen() const
{
    if (fd_ < 0)
        throw EComPort(CError_NotConnected, 0, "Com port " + port_ + " is not open.");
    std::lock_guard<std::mutex> g(shared_->m);
    if (shared_->lost && shared_->in.empty())
        throw EComPort(CError_DeviceLost, shared_->lostErrno,
                       "The device of com port " + port_ + " (" + devicePath_ + ") is no longer available.");
}

// A failing device call: unsupported calls are tolerated (pseudo-terminals), a vanished
// device and other failures raise.
void TCustomComPort::CheckDevice(int err, int code, const char *what)
{
    if (err == 0 || CPortDevice::IsUnsupported(err))
        return;
    if (err == EIO || err == ENXIO || err == ENODEV) {
        std::lock_guard<std::mutex> g(shared_->m);
        shared_->lost = true;
        shared_->lostErrno = err;
        throw EComPort(CError_DeviceLost, err,
                       "The device of com port " + port_ + " (" + devicePath_ + ") is no longer available.");
    }
    throw EComPort(code, err, std::string(what) + " failed on com port " + port_ + ": " + ErrnoText(err));
}

void TCustomComPort::Open()
{
    if (fd_ >= 0)
        return;
    std::string path;
    std::string socketName;
    if (!port_.empty() && port_[0] == '/') {
        path = port_;
    } else {
        TComPortMapping m;
        std::string err;
        if (port_.empty() || !ResolveComPort(port_, m, err))
            throw EComPort(CError_PortUnmapped, 0,
                           "Unable to open com port " + port_ + ": " + (port_.empty() ? "no port name given." : err));
        path = m.Device;
        socketName = m.ControlSocket;
    }
    const std::string what = "Unable to open com port " + port_ + (path == port_ ? "" : " (" + path + ")");
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT || err == ENXIO || err == ENODEV)
            throw EComPort(CError_PortUnmapped, err, what + ": the device is not present.");
        if (err == EBUSY)
            throw EComPort(CError_PortOccupied, err, what + ": the port is occupied by another program.");
        throw EComPort(CError_OpenFailed, err, what + ": " + ErrnoText(err));
    }
    // TIOCEXCL keeps out other users' opens but not root's; the lock works for everyone
    // who locks, as every program of the suite does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            throw EComPort(CError_PortOccupied, err, what + ": the port is occupied by another program.");
        throw EComPort(CError_OpenFailed, err, what + ": " + ErrnoText(err));
    }
    if (!CPortDevice::IsTerminal(fd)) {
        ::close(fd);
        throw EComPort(CError_OpenFailed, ENOTTY, what + ": not a serial device.");
    }
    CPortDevice::SetExclusive(fd, true);
    fd_ = fd;
    devicePath_ = path;
    controlSocket_ = socketName;
    isPty_ = IsPtyDevice(fd);
    shared_ = std::make_shared<Shared>();
    shared_->capacity = static_cast<size_t>(inputSize_);
    shared_->fd = fd;
    shared_->parityOn = parity_ != prNone;
    shared_->generation = gNextGeneration++;
    CPortDevice::Counters c;
    shared_->countersOk = !isPty_ && CPortDevice::ReadCounters(fd, c) == 0;
    try {
        int saved = updateCount_;
        updateCount_ = 0;
        changedInUpdate_ = false;
        ApplySettings();
        updateCount_ = saved;
        CPortDevice::Flush(fd, true, true);
        // Both lines start off: RTS is the transmitter enable of a 2-wire bus and must not
        // hold the bus before anyone sends.
        CheckDevice(CPortDevice::SetModemLine(fd, true, false), CError_EscapeComFailed, "Clearing RTS");
        CheckDevice(CPortDevice::SetModemLine(fd, false, false), CError_EscapeComFailed, "Clearing DTR");
        shared_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (shared_->stopFd < 0)
            throw EComPort(CError_ThreadCreated, errno, what + ": " + ErrnoText(errno));
        StartEventThread();
    } catch (...) {
        CloseDevice();
        throw;
    }
    rts_ = false;
    dtr_ = false;
    ReportModemLines();
    if (TComPortFarSide *far = gFarSide.load())
        far->Opened(*this);
    if (OnAfterOpen) {
        auto h = OnAfterOpen;
        h(this);
    }
}

void TCustomComPort::Close()
{
    if (fd_ < 0)
        return;
    if (OnBeforeClose) {
        try {
            auto h = OnBeforeClose;
            h(this);
        } catch (...) {
            // closing goes on whatever the hook met
        }
    }
    const bool linesWereOn = rts_ || dtr_;
    CloseDevice();
    // The driver drops both lines on close (HUPCL).
    rts_ = false;
    dtr_ = false;
    if (linesWereOn)
        ReportModemLines();
    if (modemReporter_)
        modemReporter_->Finish();
    modemReporter_.reset();
}

void TCustomComPort::CloseDevice()
{
    if (fd_ < 0)
        return;
    if (TComPortFarSide *far = gFarSide.load())
        far->Closed(*this);
    notifier_.reset();
    StopEventThread();
    // A pseudo-terminal keeps the exclusive flag after the last close; the next program
    // (or this one, reopening) must find the device free.
    CPortDevice::SetExclusive(fd_, false);
    ::close(fd_);
    fd_ = -1;
    if (shared_ && shared_->stopFd >= 0)
        ::close(shared_->stopFd);
    shared_.reset();
}

void TCustomComPort::StartEventThread()
{
    std::shared_ptr<Shared> s = shared_;
    s->port = this;
    s->context = context_.get();
    if (s->countersOk)
        CPortDevice::ReadCounters(s->fd, s->before);
    // Where the opening thread runs an event loop, that loop reads the device
    // itself when it is readable and delivers at once: the reply a request
    // waits for then wakes one thread, not this one and then that one. This
    // thread still reads whatever the loop leaves, a moment later: while the
    // opening thread is busy, or waits in ReadStr.
    if (QAbstractEventDispatcher::instance(QThread::currentThread())) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        const uint64_t generation = s->generation;
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(), [this, generation] {
            if (!shared_ || shared_->generation != generation)
                return;
            bool took = false;
            if (!shared_->Read(false, took) && notifier_)
                notifier_->setEnabled(false);
            if (took)
                Deliver(generation);
        });
        s->loopReads = true;
    }
    s->thread = std::thread([s] {
        pollfd fds[2] = {{s->fd, POLLIN, 0}, {s->stopFd, POLLIN, 0}};
        for (;;) {
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents != 0)
                return;
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                continue;
            if (s->loopReads && (fds[0].revents & POLLIN) && gFarSide.load() == nullptr) {
                // The event loop is woken by the same bytes: its turn first.
                const timespec pause{0, 300000};
                pollfd stop = {s->stopFd, POLLIN, 0};
                if (::ppoll(&stop, 1, &pause, nullptr) > 0)
                    return;
            }
            bool took = false;
            if (!s->Read(true, took))
                break;
        }
        // Wait for the stop request so that the thread ends only through StopEventThread.
        pollfd stop = {s->stopFd, POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
        }
    });
}

void TCustomComPort::StopEventThread()
{
    if (!shared_ || !shared_->thread.joinable())
        return;
    uint64_t one = 1;
    while (::write(shared_->stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    shared_->thread.join();
}

void TCustomComPort::Deliver(uint64_t generation)
{
    if (fd_ < 0 || !shared_ || shared_->generation != generation)
        return;
    TComErrors errs;
    int breaks;
    {
        std::lock_guard<std::mutex> g(shared_->m);
        shared_->posted = false;
        errs = shared_->eventErrors;
        shared_->eventErrors = 0;
        breaks = shared_->breaks;
        shared_->breaks = 0;
    }
    auto stillOpen = [&] { return fd_ >= 0 && shared_ && shared_->generation == generation; };
    // The handlers run from the event loop, which an exception must not cross.
    try {
        if (errs != 0 && (events_ & evError))
            DoError(errs);
        if (breaks > 0 && (events_ & evBreak) && stillOpen())
            DoBreak();
        if ((events_ & evRxChar) && stillOpen()) {
            size_t count;
            {
                std::lock_guard<std::mutex> g(shared_->m);
                count = shared_->in.size();
            }
            if (count > 0)
                DoRxChar(static_cast<int>(count));
        }
    } catch (const std::exception &e) {
        qWarning("Serial event handler of %s failed: %s", port_.c_str(), e.what());
    }
}

void TCustomComPort::DoRxChar(int count)
{
    if (OnRxChar) {
        auto h = OnRxChar;
        h(this, count);
    }
}

void TCustomComPort::DoError(TComErrors errors)
{
    if (OnError) {
        auto h = OnError;
        h(this, errors);
    }
}

void TCustomComPort::DoBreak()
{
    if (OnBreak) {
        auto h = OnBreak;
        h(this);
    }
}

int TCustomComPort::WriteStr(const std::string &data)
{
    CheckOpen();
    if (data.empty())
        return 0;
    {
        std::lock_guard<std::mutex> g(shared_->m);
        if (shared_->lost)
            throw EComPort(CError_DeviceLost, shared_->lostErrno,
                           "The device of com port " + port_ + " (" + devicePath_ + ") is no longer available.");
    }
    const uint64_t total = uint64_t(timeouts_.WriteTotalMultiplier) * data.size() + timeouts_.WriteTotalConstant;
    const bool limited = timeouts_.WriteTotalMultiplier != 0 || timeouts_.WriteTotalConstant != 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? total : 0);
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            if (TComPortFarSide *far = gFarSide.load())
                far->Written(*this, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            int waitMs = 100;
            if (limited) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    break;
                waitMs = static_cast<int>(std::min<long long>(left, 100));
            }
            pollfd p = {fd_, POLLOUT, 0};
            ::poll(&p, 1, waitMs);
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
                CheckDevice(EIO, CError_WriteFailed, "Writing");
            continue;
        }
        CheckDevice(n < 0 ? errno : EIO, CError_WriteFailed, "Writing");
        break;
    }
    return static_cast<int>(written);
}

int TCustomComPort::ReadStr(std::string &data, int count)
{
    CheckOpen();
    data.clear();
    if (count <= 0)
        return 0;
    const TComTimeouts t = timeouts_;
    const size_t want = static_cast<size_t>(count);
    auto take = [&](std::unique_lock<std::mutex> &) {
        size_t n = std::min(want - data.size(), shared_->in.size());
        data.append(shared_->in, 0, n);
        shared_->in.erase(0, n);
    };
    std::unique_lock<std::mutex> lock(shared_->m);
    const auto start = Clock::now();
    if (t.ReadInterval == MAXDWORD && t.ReadTotalMultiplier == 0 && t.ReadTotalConstant == 0) {
        take(lock);
        return static_cast<int>(data.size());
    }
    // A far side in step has sent all it ever will for this read once it has had its turn.
    auto farSideTurn = [&]() {
        TComPortFarSide *far = gFarSide.load();
        if (far == nullptr)
            return false;
        lock.unlock();
        far->ReadWaits(*this);
        lock.lock();
        return true;
    };
    if (t.ReadInterval == MAXDWORD && t.ReadTotalMultiplier == MAXDWORD && t.ReadTotalConstant != MAXDWORD) {
        // Wait up to the constant for the first character, then take what is there.
        const bool turnTaken = shared_->in.empty() && !shared_->lost && farSideTurn();
        if (!turnTaken)
            shared_->cv.wait_until(lock, start + std::chrono::milliseconds(t.ReadTotalConstant),
                                   [&] { return !shared_->in.empty() || shared_->lost; });
        take(lock);
        return static_cast<int>(data.size());
    }
    const bool totalLimited = t.ReadTotalMultiplier != 0 || t.ReadTotalConstant != 0;
    const auto totalDeadline =
        start + std::chrono::milliseconds(uint64_t(t.ReadTotalMultiplier) * want + t.ReadTotalConstant);
    const bool intervalLimited = t.ReadInterval != 0 && t.ReadInterval != MAXDWORD;
    auto lastChar = start;
    for (;;) {
        size_t before = data.size();
        take(lock);
        if (data.size() > before)
            lastChar = Clock::now();
        if (data.size() >= want || shared_->lost)
            break;
        auto until = Clock::time_point::max();
        if (totalLimited)
            until = totalDeadline;
        if (intervalLimited && !data.empty())
            until = std::min(until, lastChar + std::chrono::milliseconds(t.ReadInterval));
        if (until != Clock::time_point::max() && Clock::now() >= until)
            break;
        if (farSideTurn()) {
            if (shared_->in.empty() && !shared_->lost)
                break;
            continue;
        }
        if (until == Clock::time_point::max())
            shared_->cv.wait(lock, [&] { return !shared_->in.empty() || shared_->lost; });
        else
            shared_->cv.wait_until(lock, until, [&] { return !shared_->in.empty() || shared_->lost; });
    }
    if (data.empty() && shared_->lost) {
        int err = shared_->lostErrno;
        lock.unlock();
        throw EComPort(CError_DeviceLost, err,
                       "The device of com port " + port_ + " (" + devicePath_ + ") is no longer available.");
    }
    return static_cast<int>(data.size());
}

int TCustomComPort::InputCount()
{
    CheckOpen();
    std::lock_guard<std::mutex> g(shared_->m);
    return static_cast<int>(shared_->in.size());
}

TComErrors TCustomComPort::LastErrors()
{
    if (fd_ < 0)
        throw EComPort(CError_NotConnected, 0, "Com port " + port_ + " is not open.");
    std::lock_guard<std::mutex> g(shared_->m);
    TComErrors e = shared_->lastErrors;
    shared_->lastErrors = 0;
    return e;
}

void TCustomComPort::ClearBuffer(bool input, bool output)
{
    CheckOpen();
    CheckDevice(CPortDevice::Flush(fd_, input, output), CError_PurgeFailed, "Clearing the buffers");
    if (input) {
        std::lock_guard<std::mutex> g(shared_->m);
        shared_->in.clear();
        shared_->decoder.Reset();
    }
}

void TCustomComPort::AbortAllAsync()
{
    // Transfers are synchronous here: nothing is pending when the caller gets control.
}

void TCustomComPort::SetRTS(bool on)
{
    CheckOpen();
    // A pseudo-terminal has no modem lines: the call would only be refused (twice per
    // request of a protocol client).
    if (!isPty_)
        CheckDevice(CPortDevice::SetModemLine(fd_, true, on), CError_EscapeComFailed, "Setting RTS");
    rts_ = on;
    ReportModemLines();
}

void TCustomComPort::SetDTR(bool on)
{
    CheckOpen();
    if (!isPty_)
        CheckDevice(CPortDevice::SetModemLine(fd_, false, on), CError_EscapeComFailed, "Setting DTR");
    dtr_ = on;
    ReportModemLines();
}

// The simulator cannot see the lines of a pseudo-terminal, so a port it registered
// tells it on its control socket. The report is sent without waiting for the
// simulator's answer: the simulator takes the reports that have arrived before it
// reads the line, so the bytes written after a report meet the lines it set. A
// simulator that is not listening costs one short connect attempt and is otherwise
// ignored.
void TCustomComPort::ReportModemLines()
{
    if (controlSocket_.empty())
        return;
    if (!modemReporter_)
        modemReporter_ = std::make_unique<ModemReporter>();
    ModemReporter &r = *modemReporter_;
    bool fresh = false;
    char answers[512];
    if (r.fd >= 0 && ++r.unanswered >= 32) {
        // The simulator's answers to the earlier reports are of no use here; left
        // unread they would fill the socket. They are read away now and then, not
        // at each report (two per request).
        r.unanswered = 0;
        ssize_t n;
        do {
            n = ::recv(r.fd, answers, sizeof answers, MSG_DONTWAIT);
        } while (n == static_cast<ssize_t>(sizeof answers));
        if (n == 0)
            r.Drop(); // the simulator went away; a new one may listen under the name
    }
    const std::string line =
        std::string("MODEMLINES RTS=") + (rts_ ? "1" : "0") + " DTR=" + (dtr_ ? "1" : "0") + "\n";
    // A connection whose simulator went away refuses the report: it goes
    // once more on a new connection, to the simulator listening now.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (r.fd < 0) {
            if (!r.Connect(controlSocket_))
                return;
            fresh = true;
            r.unanswered = 0;
        }
        if (::send(r.fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
            break;
        r.Drop();
        if (fresh)
            return;
    }
    // A connection is taken by the simulator some time after the connect returns,
    // and only taken connections are read before the line: the first report
    // waits for its answer.
    pollfd p = {r.fd, POLLIN, 0};
    if (fresh && ::poll(&p, 1, 200) > 0)
        (void)!::recv(r.fd, answers, sizeof answers, MSG_DONTWAIT);
}
