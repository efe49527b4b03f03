#pragma once
// A communication thread owns one port and feeds everything that arrives on it to every
// protocol bound to it: each protocol has its own put-back buffer and its own message
// thread with stack and queue. Requesters send and take messages through it, naming the
// protocol as the key. Three kinds: over a serial port, over the CAN adapter, and CAN
// over VKX (UnitCanOverVkx.h).

#include "UnitCanPort.h"
#include "UnitMessageThread.h"
#include "UnitRS232Port.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class ECommunicationThreadException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCommunicationThread {
public:
    virtual ~TCommunicationThread();
    TCommunicationThread(const TCommunicationThread &) = delete;
    TCommunicationThread &operator=(const TCommunicationThread &) = delete;

    // The port is read only while Active is set; off at creation.
    std::atomic<bool> Active{false};
    bool Running() const { return FRunning.load(); }
    bool Terminated() const { return FTerminated.load(); }
    const std::string &ThreadName() const { return FThreadName; }

    // The protocol's buffer holds unread bytes; their number.
    bool HasData(TProtocolClass Protocol);
    int32_t BytesAvailable(TProtocolClass Protocol);
    // Marks the thread terminated and ends the wait it is in.
    virtual void TerminateAndWake();
    virtual void Write(const uint8_t *Data, int32_t Count);
    virtual void Read(TProtocolClass Protocol, uint8_t *Buffer, int32_t &Count);
    virtual void Putback(TProtocolClass Protocol, const uint8_t *Data, int32_t Count);
    // The next message of the protocol, owned by the caller; raises
    // "Timeout while getting message from queue" when none comes in time.
    virtual std::unique_ptr<TMessage> ReceiveMessage(TProtocolClass Protocol, int TimeoutMs);
    // Sends in the caller's thread. With FreeAfter the message is freed once sent; when
    // sending raises, the caller keeps it.
    virtual void SendMessage(TProtocolClass Protocol, TMessage *Message, bool FreeAfter);
    virtual int32_t ReadImmediately(uint8_t *Buffer, int32_t Count);

    // Raise "Protocol not bound to communication thread" for a protocol not bound.
    TPutBackBuffer *BufferFor(TProtocolClass Protocol) const;
    TMessageThread *MessageThreadFor(TProtocolClass Protocol) const;

    // Waits for the thread body to end.
    void WaitFor();
    // CPU time the thread body has used so far, in microseconds; -1 once it has ended.
    long long CpuTimeUs() const;

    // A port failure: called once, in the port thread, when reading starts to fail (again
    // after a successful read); the thread backs off and tries again. Set before Active.
    std::function<void(const std::string &)> OnPortError;
    std::string LastPortError() const;

protected:
    // Binds the protocols; the most derived constructor starts the body with Start().
    TCommunicationThread(const std::string &ThreadName, const std::vector<TProtocolClass> &Protocols);
    void Start();
    // The thread body; the base raises.
    virtual void Execute();
    // Hands bytes to every bound protocol and wakes its message thread.
    void Deliver(const uint8_t *Data, int32_t Count);
    // Ends the message threads and frees the buffers; the most derived destructor calls
    // it after its body has ended, before its own parts go.
    void StopMessageThreads();
    // Sleeps up to Ms; TerminateAndWake ends the sleep at once.
    void Sleep(int Ms);
    // Marks the thread terminated and ends its Sleep (the posted message of the original).
    void PostTerminate();
    void ReportPortError(const std::string &Text);
    void ClearPortError();

    std::atomic<bool> FTerminated{false};

private:
    void Body();

    std::string FThreadName;
    std::vector<TProtocolClass> FProtocols;
    std::vector<std::unique_ptr<TPutBackBuffer>> FBuffers;
    std::vector<std::unique_ptr<TMessageThread>> FMessageThreads;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FEnded{false};
    std::mutex FSleepLock;
    std::condition_variable FSleepCond;
    bool FPosted = false;
    mutable std::mutex FErrorLock;
    std::string FPortError;
    bool FErrorReported = false;
    std::thread FThread;
};

class TRS232CommunicationThread : public TCommunicationThread {
public:
    // Creates and opens the port (a failure is raised from here), then binds the protocols.
    TRS232CommunicationThread(const std::string &PortName, const std::vector<TProtocolClass> &Protocols,
                              const TRS232Parameters &Parameters);
    ~TRS232CommunicationThread() override;

    void TerminateAndWake() override;
    void Write(const uint8_t *Data, int32_t Count) override;
    int32_t ReadImmediately(uint8_t *Buffer, int32_t Count) override;

    void ClearRTS();
    // A failure to open the log is ignored.
    void OpenLog(const std::string &FileName);
    bool RTSControl() const { return FPort->RTSControl.load(); }
    TRS232Port *Port() const { return FPort.get(); }

protected:
    void Execute() override;

private:
    std::unique_ptr<TRS232Port> FPort;
};

class TCanCommunicationThread : public TCommunicationThread {
public:
    // The adapter must have been initialised before (else "CAN API not available").
    explicit TCanCommunicationThread(const std::vector<TProtocolClass> &Protocols);
    ~TCanCommunicationThread() override;

    void TerminateAndWake() override;
    // Data is a TCanFrameRecord: its identifier, extended when its frame kind is 0, its
    // data length and bytes go out through the port.
    void Write(const uint8_t *Data, int32_t Count) override;
    int32_t ReadImmediately(uint8_t *Buffer, int32_t Count) override;

    // How long the body waits after a failed read before it reads again.
    static constexpr int FailureBackoffMs = 500;

protected:
    // For CAN over VKX: no port, and the caller starts the body.
    TCanCommunicationThread(const std::vector<TProtocolClass> &Protocols, bool WithPort);
    void Execute() override;

private:
    std::unique_ptr<TCanPort> FPort;
};
