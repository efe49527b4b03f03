/*
 * Runs a port in a background thread and spreads the bytes that arrive over the bound protocols.
 * The Execute of a derived class reads the port while Active is set and calls Deliver, which fills
 * each protocol's buffer and wakes its message thread; Read and Putback work on the same buffers
 * from the other side. Protocols, buffers and message threads lie in three vectors that share one
 * index. Shutdown has a fixed order: set the terminate flag, end the wait, join the body, then
 * stop the message threads and free the buffers.
 */
#include "UnitCommunicationThread.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <pthread.h>

// ---------------------------------------------------------------- TCommunicationThread

TCommunicationThread::TCommunicationThread(const std::string &ThreadName, const std::vector<TProtocolClass> &Protocols)
    : FThreadName(ThreadName)
{
    // The three vectors grow together, because BufferFor and MessageThreadFor use an index found
    // in FProtocols for the other two.
    for (TProtocolClass p : Protocols) {
        if (p == nullptr)
            throw ECommunicationThreadException("Invalid protocol class (nil)");
        FProtocols.push_back(p);
        FBuffers.push_back(std::make_unique<TPutBackBuffer>(p->GetName() + "@" + ThreadName));
        FMessageThreads.push_back(std::make_unique<TMessageThread>(ThreadName, p, this));
    }
    Active = false;
}

TCommunicationThread::~TCommunicationThread()
{
    FRunning = false;
    PostTerminate();
    WaitFor();
    StopMessageThreads();
}

// Has to wait until the most derived object is built: called from the base constructor, the body
// could reach the base Execute, which raises.
void TCommunicationThread::Start()
{
    FThread = std::thread([this] { Body(); });
}

// An exception that left a std::thread function would terminate the process, so each one stops
// here. FRunning stays set after the body ends; FEnded marks the end.
void TCommunicationThread::Body()
{
    FRunning = true;
    try {
        Execute();
    } catch (const std::exception &e) {
        ReportPortError(e.what());
    } catch (...) {
    }
    FEnded = true;
}

void TCommunicationThread::Execute()
{
    throw ECommunicationThreadException("TCommunicationThread must not be instantiated directly");
}

// Each message thread is joined before the buffers are freed, since it may still be reading from
// them. The vectors are empty afterwards, so a second call from the base destructor does nothing.
void TCommunicationThread::StopMessageThreads()
{
    for (auto &m : FMessageThreads) {
        m->TerminateAndWake();
        m->TerminateAndWake();
        m->WaitFor();
    }
    FMessageThreads.clear();
    FBuffers.clear();
    FProtocols.clear();
}

// A thread cannot join itself, so a call from the body returns at once. After the first join the
// thread is no longer joinable and later calls return too.
void TCommunicationThread::WaitFor()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

// Reads the CPU clock of the body's thread, not elapsed time: 2 s and 500000 ns give 2000500. The
// result is also -1 before Start and when a clock call fails.
long long TCommunicationThread::CpuTimeUs() const
{
    if (FEnded || !const_cast<std::thread &>(FThread).joinable())
        return -1;
    clockid_t clock;
    if (pthread_getcpuclockid(const_cast<std::thread &>(FThread).native_handle(), &clock) != 0)
        return -1;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// FPosted remembers a wake-up that came before the wait began, so that one is not lost. Clearing
// it afterwards means that one post ends one sleep.
void TCommunicationThread::Sleep(int Ms)
{
    std::unique_lock<std::mutex> lock(FSleepLock);
    FSleepCond.wait_for(lock, std::chrono::milliseconds(Ms), [&] { return FPosted; });
    FPosted = false;
}

// The flag is set before the wake-up, so a body that leaves its Sleep finds FTerminated already
// true in its loop condition.
void TCommunicationThread::PostTerminate()
{
    FTerminated = true;
    {
        std::lock_guard<std::mutex> lock(FSleepLock);
        FPosted = true;
    }
    FSleepCond.notify_all();
}

void TCommunicationThread::TerminateAndWake() { PostTerminate(); }

// The text is renewed at each failure, but the callback runs just for the first one until
// ClearPortError. It is called after the lock is released, so a handler may call LastPortError
// without blocking on the same mutex.
void TCommunicationThread::ReportPortError(const std::string &Text)
{
    {
        std::lock_guard<std::mutex> lock(FErrorLock);
        FPortError = Text;
        if (FErrorReported)
            return;
        FErrorReported = true;
    }
    if (OnPortError)
        OnPortError(Text);
}

// Only the reported mark is reset; LastPortError still returns the text of the last failure.
void TCommunicationThread::ClearPortError()
{
    std::lock_guard<std::mutex> lock(FErrorLock);
    FErrorReported = false;
}

std::string TCommunicationThread::LastPortError() const
{
    std::lock_guard<std::mutex> lock(FErrorLock);
    return FPortError;
}

// Append comes before Wake, so a message thread that wakes finds the bytes in its buffer.
void TCommunicationThread::Deliver(const uint8_t *Data, int32_t Count)
{
    for (size_t i = 0; i < FBuffers.size(); ++i) {
        FBuffers[i]->Append(Data, Count);
        FMessageThreads[i]->Wake();
    }
}

TPutBackBuffer *TCommunicationThread::BufferFor(TProtocolClass Protocol) const
{
    for (size_t i = 0; i < FProtocols.size(); ++i)
        if (FProtocols[i] == Protocol)
            return FBuffers[i].get();
    throw ECommunicationThreadException("Protocol not bound to communication thread");
}

TMessageThread *TCommunicationThread::MessageThreadFor(TProtocolClass Protocol) const
{
    for (size_t i = 0; i < FProtocols.size(); ++i)
        if (FProtocols[i] == Protocol)
            return FMessageThreads[i].get();
    throw ECommunicationThreadException("Protocol not bound to communication thread");
}

bool TCommunicationThread::HasData(TProtocolClass Protocol) { return BufferFor(Protocol)->Count() > 0; }

int32_t TCommunicationThread::BytesAvailable(TProtocolClass Protocol) { return BufferFor(Protocol)->Count(); }

void TCommunicationThread::Write(const uint8_t *, int32_t)
{
    throw ECommunicationThreadException("TCommunicationThread must not be instantiated directly");
}

int32_t TCommunicationThread::ReadImmediately(uint8_t *, int32_t)
{
    throw ECommunicationThreadException("TCommunicationThread must not be instantiated directly");
}

void TCommunicationThread::Read(TProtocolClass Protocol, uint8_t *Buffer, int32_t &Count)
{
    BufferFor(Protocol)->TakeBytes(Buffer, Count);
}

void TCommunicationThread::Putback(TProtocolClass Protocol, const uint8_t *Data, int32_t Count)
{
    BufferFor(Protocol)->PutBack(Data, Count);
}

// A null message from the queue means the time ran out; it becomes an exception here, so callers
// never get null.
std::unique_ptr<TMessage> TCommunicationThread::ReceiveMessage(TProtocolClass Protocol, int TimeoutMs)
{
    std::unique_ptr<TMessage> m = MessageThreadFor(Protocol)->GetMessage(TimeoutMs);
    if (!m)
        throw EMessageQueueException("Timeout while getting message from queue");
    return m;
}

void TCommunicationThread::SendMessage(TProtocolClass Protocol, TMessage *Message, bool FreeAfter)
{
    MessageThreadFor(Protocol)->SendMessage(Message, FreeAfter);
}

// ---------------------------------------------------------------- TRS232CommunicationThread

namespace {
std::unique_ptr<TRS232Port> OpenedPort(const std::string &PortName, const TRS232Parameters &Parameters)
{
    auto port = std::make_unique<TRS232Port>(PortName, Parameters);
    port->Open();
    return port;
}
} // namespace

// The protocols are bound first, then the port is opened. If opening raises, Start is not reached
// and no port thread exists; Execute can therefore count on an open port.
TRS232CommunicationThread::TRS232CommunicationThread(const std::string &PortName,
                                                     const std::vector<TProtocolClass> &Protocols,
                                                     const TRS232Parameters &Parameters)
    : TCommunicationThread(PortName, Protocols)
{
    FPort = OpenedPort(PortName, Parameters);
    Start();
}

// The body has to end here, while FPort still exists. In the base destructor the port would
// already be gone and the virtual calls would no longer reach this class.
TRS232CommunicationThread::~TRS232CommunicationThread()
{
    TerminateAndWake();
    WaitFor();
    StopMessageThreads();
}

void TRS232CommunicationThread::TerminateAndWake()
{
    PostTerminate();
    if (FPort)
        FPort->WakeRead();
}

void TRS232CommunicationThread::Write(const uint8_t *Data, int32_t Count) { FPort->Write(Data, Count); }

int32_t TRS232CommunicationThread::ReadImmediately(uint8_t *Buffer, int32_t Count)
{
    return FPort->Read(Buffer, Count);
}

void TRS232CommunicationThread::ClearRTS() { FPort->ClearRTS(); }

void TRS232CommunicationThread::OpenLog(const std::string &FileName)
{
    try {
        FPort->OpenLog(FileName);
    } catch (...) {
    }
}

void TRS232CommunicationThread::Execute()
{
    uint8_t buffer[1024];
    try {
        while (!FTerminated) {
            // Setting Active does not end this sleep, so up to a second can pass before the first
            // read.
            if (!Active) {
                // Bytes that arrive meanwhile stay in the port.
                Sleep(1000);
                continue;
            }
            int32_t n = FPort->Read(buffer, sizeof buffer);
            // Active may have been cleared while Read was waiting; the bytes of that read are then
            // dropped.
            if (n > 0 && Active)
                Deliver(buffer, n);
        }
    } catch (const std::exception &e) {
        // A failed serial read ends the loop for good and the port is closed, unlike the CAN body,
        // which waits and tries again.
        ReportPortError(e.what());
    }
    FPort->Close();
}

// ---------------------------------------------------------------- TCanCommunicationThread

TCanCommunicationThread::TCanCommunicationThread(const std::vector<TProtocolClass> &Protocols)
    : TCanCommunicationThread(Protocols, true)
{
    // Only this constructor starts the body; the delegated one leaves that to a derived class,
    // whose own members must be ready first.
    Start();
}

TCanCommunicationThread::TCanCommunicationThread(const std::vector<TProtocolClass> &Protocols, bool WithPort)
    : TCommunicationThread("CAN", Protocols)
{
    if (WithPort)
        FPort = std::make_unique<TCanPort>();
}

// Without a port there is no adapter read to abort, and the base destructor ends the body and the
// message threads.
TCanCommunicationThread::~TCanCommunicationThread()
{
    if (FPort) {
        TerminateAndWake();
        WaitFor();
        StopMessageThreads();
    }
}

void TCanCommunicationThread::TerminateAndWake()
{
    PostTerminate();
    TCanPort::AbortRead();
}

// Bytes beyond the first 52 are ignored. Any frame kind other than CanFrameExtended is sent with a
// standard identifier.
void TCanCommunicationThread::Write(const uint8_t *Data, int32_t Count)
{
    if (Data == nullptr || Count < static_cast<int32_t>(sizeof(TCanFrameRecord)))
        throw ECanPortException("Invalid CAN frame record");
    TCanFrameRecord r;
    std::memcpy(&r, Data, sizeof r);
    if (!FPort)
        throw ECanPortException("CAN API not available");
    FPort->Send(r.Identifier, r.FrameKind == CanFrameExtended, r.DataLength, r.Data);
}

int32_t TCanCommunicationThread::ReadImmediately(uint8_t *, int32_t) { return 0; }

void TCanCommunicationThread::Execute()
{
    while (!FTerminated) {
        if (!Active) {
            Sleep(1000);
            continue;
        }
        TCanFrameRecord record;
        int32_t n = 0;
        try {
            n = FPort->Read(record);
        } catch (const ECanPortException &e) {
            // A broken adapter fails every read at once: report it once and wait before
            // the next attempt instead of spinning.
            ReportPortError(e.what());
            // TerminateAndWake ends this pause early, so a broken adapter does not delay shutdown.
            Sleep(FailureBackoffMs);
            continue;
        }
        // Reached after each read that did not raise, an aborted one included, so the next failure
        // is reported again.
        ClearPortError();
        // An aborted read gives 0 and delivers nothing. Passing on whole records keeps the buffers
        // in steps of 52 bytes, which the CAN data link layer relies on.
        if (n == static_cast<int32_t>(sizeof record) && Active)
            Deliver(reinterpret_cast<const uint8_t *>(&record), n);
    }
}
