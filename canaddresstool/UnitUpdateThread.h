#pragma once
// The sensor update runs: one worker thread per sensor, all sending over the main
// window's one CAN link, and one dispatcher thread that hands every reply arriving in
// the main window's CAN queue to the worker of the sensor that sent it.
//
// Workers report task, progress, maximum, status and errors through handlers that run
// on the worker's thread; after each report OnChanged runs on the GUI thread while the
// worker waits (a blocking queued call), so the dialog redraws what the handlers stored.

#include "UnitCanMessages.h"
#include "UnitCommunicationThread.h"
#include "UnitEepromImage.h"
#include "UnitSensorEeprom.h"
#include "UnitMessageThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// What a worker reads and writes of the main window's record of one sensor. The images
// stay the record's; the dialog keeps the record alive while its worker runs.
struct TUpdateSensor {
    TEepromImage *ReadImage = nullptr;
    TEepromImage *WorkingImage = nullptr;
    uint32_t NodeAddress = 0;
    bool Atmel = false;
    uint8_t HardwareVersion = 0;
};

// The view of a listed sensor's entry.
inline TUpdateSensor UpdateSensorOf(TSensorEntry &Entry)
{
    return TUpdateSensor{&Entry.ReadImage, &Entry.WorkImage, Entry.NodeId, Entry.Atmel != 0, Entry.HardwareVersion};
}

enum TUpdateStatus : int { UpdateStatusIdle = 0, UpdateStatusRunning = 1, UpdateStatusSuccess = 2, UpdateStatusFailed = 3 };

// The number of workers of the run still in their body; the dialog sets it before any
// starts, each worker takes one off at its end.
extern std::atomic<int> RunningUpdateThreads;
// Held around every send of every worker, never while waiting for a reply.
extern std::mutex UpdateSendLock;

// Makes ready, on the GUI thread, the road by which workers have OnChanged run there; the
// update dialogs call it when they are created.
void PrepareUpdateNotifications();

// Raised by a worker's steps; the worker reports its text.
class EUpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TUpdateThread {
public:
    // Created suspended: Start runs the body.
    TUpdateThread(TCommunicationThread *CommThread, TUpdateSensor Sensor);
    virtual ~TUpdateThread();
    TUpdateThread(const TUpdateThread &) = delete;
    TUpdateThread &operator=(const TUpdateThread &) = delete;

    void Start();
    bool Started() const { return FThread.joinable(); }
    // Waits for the body to end (at once when it never started).
    void WaitFor();

    std::function<void(TUpdateThread *, const std::string &)> OnTask;
    std::function<void(TUpdateThread *, int)> OnProgress;
    std::function<void(TUpdateThread *, int)> OnMax;
    std::function<void(TUpdateThread *, int)> OnStatus;
    std::function<void(TUpdateThread *, const std::string &)> OnError;
    // Runs on the GUI thread after every report.
    std::function<void(TUpdateThread *)> OnChanged;
    // The dialog's row of this sensor.
    int ListRow = -1;

    bool Success() const { return FSuccess.load(); }
    const TUpdateSensor &Sensor() const { return FSensor; }
    TMessageQueue &ReplyQueue() { return *FReplyQueue; }
    // The dispatcher's way in.
    void PutReply(std::unique_ptr<TMessage> Message);

protected:
    // The worker's job. Failures are caught by the worker itself (status 3 and the error
    // report); anything that escapes is reported the same way by the body.
    virtual void DoUpdate() = 0;

    void NotifyTask(const std::string &Text);
    void NotifyProgress(int Position);
    void NotifyMax(int Maximum);
    void NotifyStatus(int Status);
    void NotifyError(const std::string &Text);
    void SetSuccess() { FSuccess = true; }

    // Sends under UpdateSendLock; the framework frees the message.
    void SendOnly(TMessage *Message);
    // Empties the reply queue, sends, and takes the first reply within TimeoutMs (times
    // the queue's time unit). None: nullptr, or with MustReply the error "No reply to
    // ATMEL bootloader command received".
    std::unique_ptr<TMessage> SendAndWait(TMessage *Message, int TimeoutMs, bool MustReply);
    // The next message of the reply queue without waiting; nullptr when it is empty.
    std::unique_ptr<TMessage> PollReply();
    // Sleeps on the worker thread (on the suite's clock, UnitNorvSystem.h).
    void Pause(int Ms);

    TCommunicationThread *FCommThread;
    TUpdateSensor FSensor;

private:
    void Execute();
    void Changed();

    std::unique_ptr<TMessageQueue> FReplyQueue;
    std::atomic<bool> FSuccess{false};
    std::thread FThread;
};

// A reply of the given class, taken over from Message; nullptr (Message freed) otherwise.
template <class R> std::unique_ptr<R> ReplyAs(std::unique_ptr<TMessage> &Message)
{
    if (auto *r = dynamic_cast<R *>(Message.get())) {
        Message.release();
        return std::unique_ptr<R>(r);
    }
    return nullptr;
}

class TMessageDispatcherThread {
public:
    // The three lists are parallel, entry i belonging to worker i; a segment of 255
    // means that worker expects no boot-loader replies.
    TMessageDispatcherThread(std::vector<uint8_t> BootSegments, TMessageQueue *Source,
                             std::vector<TUpdateThread *> Workers, std::vector<uint32_t> NodeAddresses);
    ~TMessageDispatcherThread();
    TMessageDispatcherThread(const TMessageDispatcherThread &) = delete;
    TMessageDispatcherThread &operator=(const TMessageDispatcherThread &) = delete;

    void Start();
    void Terminate() { FTerminated = true; }
    void WaitFor();
    // Messages no worker took (freed); for diagnosis.
    int Unclaimed() const { return FUnclaimed.load(); }

    // The longest wait for the next message before the flag is looked at again.
    static constexpr int WaitMs = 250;

private:
    void Execute();

    std::vector<uint8_t> FSegments;
    TMessageQueue *FSource;
    std::vector<TUpdateThread *> FWorkers;
    std::vector<uint32_t> FNodes;
    std::atomic<bool> FTerminated{false};
    std::atomic<int> FUnclaimed{0};
    std::thread FThread;
};
