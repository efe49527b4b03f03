/*
 * Runs each sensor update on its own worker thread and routes incoming replies to the worker
 * concerned. A worker sends through the shared communication thread, one send at a time, and then
 * waits on its private reply queue, which the dispatcher fills by matching a message's boot
 * segment or node address. Reports go the other way: the handler runs on the worker, then the
 * change call is passed through a pipe to the GUI thread while the worker blocks. The GUI thread
 * must therefore keep its event loop running while workers report.
 */
#include "UnitUpdateThread.h"

#include "UnitCanProtocol.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>

std::atomic<int> RunningUpdateThreads{0};
std::mutex UpdateSendLock;

// ---------------------------------------------------------------- TUpdateThread

TUpdateThread::TUpdateThread(TCommunicationThread *CommThread, TUpdateSensor Sensor)
    : FCommThread(CommThread), FSensor(Sensor),
      FReplyQueue(std::make_unique<TMessageQueue>("µC software updater for sensor " + AddressText(Sensor.NodeAddress)))
{
    // Over the service port every wait of the main window's queue is longer; so are ours.
    if (CommThread != nullptr)
        if (TMessageThread *m = CommThread->MessageThreadFor(&CanProtocol))
            FReplyQueue->TimeUnit = m->Queue()->TimeUnit.load();
}

TUpdateThread::~TUpdateThread()
{
    WaitFor();
}

void TUpdateThread::Start()
{
    // A thread that has finished stays joinable until WaitFor joins it, so a repeated Start before
    // that does nothing.
    if (!FThread.joinable())
        FThread = std::thread([this] { Execute(); });
}

void TUpdateThread::WaitFor()
{
    // A thread cannot join itself; called from the worker's own body, this returns at once.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TUpdateThread::Execute()
{
    try {
        DoUpdate();
    } catch (const std::exception &e) {
        NotifyStatus(UpdateStatusFailed);
        NotifyError(e.what());
    } catch (...) {
        NotifyStatus(UpdateStatusFailed);
        NotifyError("Unknown error");
    }
    // Taken off after the last report, so a worker that is no longer counted sends no more
    // notifications.
    RunningUpdateThreads.fetch_sub(1);
}

namespace {

// Calls handed to the GUI thread through a pipe that its event loop watches. Unlike a
// queued call through Qt's event queue, the hand-over runs through our own lock and the
// pipe, where ThreadSanitizer can follow it.
class TGuiCalls {
public:
    TGuiCalls()
    {
        // Both ends must be non-blocking: the read loop in Run ends when a read finds the pipe
        // empty, and a full pipe must not stall a worker in Post.
        if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            FPipe[0] = FPipe[1] = -1;
            return;
        }
        FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(), [this] { Run(); });
    }
    bool Usable() const { return FPipe[1] >= 0; }
    void Post(std::function<void()> Call)
    {
        {
            // The call is queued before the byte is written, so the wake-up finds it in the list.
            std::lock_guard<std::mutex> g(FLock);
            FCalls.push_back(std::move(Call));
        }
        const char wake = 1;
        // Only an interrupted write is repeated. When the pipe is full, the bytes already in it
        // will wake the reader anyway.
        while (::write(FPipe[1], &wake, 1) < 0 && errno == EINTR) {
        }
    }

private:
    void Run()
    {
        char drain[64];
        // Drained before the list is taken. In the reverse order, a call posted between the two
        // steps would lose its wake byte and stay in the list until the next Post.
        while (::read(FPipe[0], drain, sizeof drain) > 0) {
        }
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> g(FLock);
            // Swapped out so that the calls run without the lock; other workers can post while a
            // handler is busy.
            calls.swap(FCalls);
        }
        for (auto &c : calls)
            c();
    }

    int FPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::mutex FLock;
    std::deque<std::function<void()>> FCalls;
};

std::atomic<TGuiCalls *> GuiCalls{nullptr};

} // namespace

void PrepareUpdateNotifications()
{
    QCoreApplication *app = QCoreApplication::instance();
    // Creation is confined to the GUI thread, which ties the notifier to that thread's event loop
    // and lets the test and the later store do without a lock.
    if (app == nullptr || QThread::currentThread() != app->thread() || GuiCalls.load() != nullptr)
        return;
    // Lives as long as the program: workers of any dialog may use it.
    auto *calls = new TGuiCalls();
    if (calls->Usable())
        GuiCalls = calls;
    else
        delete calls;
}

void TUpdateThread::Changed()
{
    if (!OnChanged)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    // On the GUI thread the handler runs directly; queuing it and waiting would block the very
    // thread that has to run it.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        OnChanged(this);
        return;
    }
    // The worker waits until the GUI thread has run the handler.
    struct TDone {
        std::mutex Lock;
        std::condition_variable Cond;
        bool Done = false;
    };
    // Shared between worker and call: the worker may wake and leave this function while the call
    // is still releasing the lock, so neither side alone can own it.
    auto done = std::make_shared<TDone>();
    auto call = [this, done] {
        OnChanged(this);
        std::lock_guard<std::mutex> g(done->Lock);
        done->Done = true;
        done->Cond.notify_all();
    };
    if (TGuiCalls *calls = GuiCalls.load())
        calls->Post(call);
    else
        QMetaObject::invokeMethod(app, call, Qt::QueuedConnection);
    std::unique_lock<std::mutex> l(done->Lock);
    // The flag is tested before sleeping, so a call that finished before the worker got here is
    // not missed.
    done->Cond.wait(l, [&] { return done->Done; });
}

void TUpdateThread::NotifyTask(const std::string &Text)
{
    if (OnTask)
        OnTask(this, Text);
    Changed();
}

void TUpdateThread::NotifyProgress(int Position)
{
    if (OnProgress)
        OnProgress(this, Position);
    Changed();
}

void TUpdateThread::NotifyMax(int Maximum)
{
    if (OnMax)
        OnMax(this, Maximum);
    Changed();
}

void TUpdateThread::NotifyStatus(int Status)
{
    if (OnStatus)
        OnStatus(this, Status);
    Changed();
}

void TUpdateThread::NotifyError(const std::string &Text)
{
    if (OnError)
        OnError(this, Text);
    Changed();
}

void TUpdateThread::PutReply(std::unique_ptr<TMessage> Message)
{
    FReplyQueue->Put(std::move(Message));
}

void TUpdateThread::SendOnly(TMessage *Message)
{
    std::unique_ptr<TMessage> owned(Message);
    std::lock_guard<std::mutex> g(UpdateSendLock);
    // The framework frees the message once sent; when sending raises, it is still ours.
    FCommThread->SendMessage(&CanProtocol, owned.get(), true);
    owned.release();
}

std::unique_ptr<TMessage> TUpdateThread::SendAndWait(TMessage *Message, int TimeoutMs, bool MustReply)
{
    // Drops late replies to an earlier command, which would otherwise pass for the answer. It has
    // to come before the send, since the reply may arrive before SendOnly returns.
    FReplyQueue->Clear();
    SendOnly(Message);
    std::unique_ptr<TMessage> reply;
    try {
        // A timeout raises an exception and leaves reply empty; whether that is an error is
        // decided below by MustReply.
        reply = FReplyQueue->Get(true, TimeoutMs);
    } catch (const EMessageQueueException &) {
    }
    if (!reply && MustReply)
        throw EUpdateError("No reply to ATMEL bootloader command received");
    return reply;
}

std::unique_ptr<TMessage> TUpdateThread::PollReply()
{
    if (FReplyQueue->IsEmpty())
        return nullptr;
    try {
        return FReplyQueue->Get(false, 0);
    } catch (const EMessageQueueException &) {
        return nullptr;
    }
}

void TUpdateThread::Pause(int Ms)
{
    if (Ms > 0)
        SleepWithoutMessages(static_cast<uint32_t>(Ms));
}

// ---------------------------------------------------------------- TMessageDispatcherThread

TMessageDispatcherThread::TMessageDispatcherThread(std::vector<uint8_t> BootSegments, TMessageQueue *Source,
                                                   std::vector<TUpdateThread *> Workers,
                                                   std::vector<uint32_t> NodeAddresses)
    : FSegments(std::move(BootSegments)), FSource(Source), FWorkers(std::move(Workers)), FNodes(std::move(NodeAddresses))
{
    // Cut to the shortest list so that one index is valid in all three: lengths 3, 2 and 3 leave
    // two workers.
    const size_t n = std::min({FSegments.size(), FWorkers.size(), FNodes.size()});
    FSegments.resize(n);
    FWorkers.resize(n);
    FNodes.resize(n);
}

TMessageDispatcherThread::~TMessageDispatcherThread()
{
    // The flag must be set before joining, or the loop would not end; the body notices it once its
    // current wait for a message is over.
    Terminate();
    WaitFor();
}

void TMessageDispatcherThread::Start()
{
    if (FThread.joinable())
        return;
    // What is in the queue now belongs to no worker. Emptied here rather than in the
    // body, so that a reply to a worker started right after cannot be swept away.
    if (FSource != nullptr)
        FSource->Clear();
    FThread = std::thread([this] { Execute(); });
}

void TMessageDispatcherThread::WaitFor()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TMessageDispatcherThread::Execute()
{
    if (FSource == nullptr)
        return;
    while (!FTerminated) {
        std::unique_ptr<TMessage> m;
        try {
            m = FSource->Get(true, WaitMs);
        } catch (const EMessageQueueException &) {
            // Running out of time is the normal idle case and leads back to the test of the flag.
            continue;
        }
        if (!m)
            continue;
        // The first matching entry wins, so of two workers with the same address only the earlier
        // one gets the message.
        TUpdateThread *to = nullptr;
        if (auto *boot = dynamic_cast<TShortCanReply *>(m.get())) {
            // A boot-loader reply names its sender by the segment in identifier bits 4..10.
            for (size_t i = 0; i < FSegments.size() && !to; ++i)
                if (FSegments[i] != 255 && FSegments[i] == boot->Address)
                    to = FWorkers[i];
        } else if (auto *can = dynamic_cast<TCanMessage *>(m.get())) {
            for (size_t i = 0; i < FNodes.size() && !to; ++i)
                if (FNodes[i] == can->Address)
                    to = FWorkers[i];
        }
        // Ownership moves to the worker's queue; a message without a taker is counted and freed
        // when m goes out of scope.
        if (to != nullptr)
            to->PutReply(std::move(m));
        else
            ++FUnclaimed;
    }
}
