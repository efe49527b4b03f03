#include "UnitUpdateThread.h"

#include "UnitCanProtocol.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>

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
    if (!FThread.joinable())
        FThread = std::thread([this] { Execute(); });
}

void TUpdateThread::WaitFor()
{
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
    RunningUpdateThreads.fetch_sub(1);
}

void TUpdateThread::Changed()
{
    if (!OnChanged)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        OnChanged(this);
        return;
    }
    QMetaObject::invokeMethod(app, [this] { OnChanged(this); }, Qt::BlockingQueuedConnection);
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
    FReplyQueue->Clear();
    SendOnly(Message);
    std::unique_ptr<TMessage> reply;
    try {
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
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// ---------------------------------------------------------------- TMessageDispatcherThread

TMessageDispatcherThread::TMessageDispatcherThread(std::vector<uint8_t> BootSegments, TMessageQueue *Source,
                                                   std::vector<TUpdateThread *> Workers,
                                                   std::vector<uint32_t> NodeAddresses)
    : FSegments(std::move(BootSegments)), FSource(Source), FWorkers(std::move(Workers)), FNodes(std::move(NodeAddresses))
{
    const size_t n = std::min({FSegments.size(), FWorkers.size(), FNodes.size()});
    FSegments.resize(n);
    FWorkers.resize(n);
    FNodes.resize(n);
}

TMessageDispatcherThread::~TMessageDispatcherThread()
{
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
            continue;
        }
        if (!m)
            continue;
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
        if (to != nullptr)
            to->PutReply(std::move(m));
        else
            ++FUnclaimed;
    }
}
