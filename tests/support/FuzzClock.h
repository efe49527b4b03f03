#pragma once
// The suite's clock (CurrentTick, SleepWithoutMessages and the waits of UnitNorvSystem.h) as a
// fuzz target runs it: a clock of the harness, not the real one, so that no input waits for a
// real time-out and every run of an input takes the same way, however loaded the machine. It
// moves only with the code under test: a millisecond each time that code reads it (so that a
// loop that watches it comes to its end), as far as a sleep would last (the sleep passes at
// once), and as far as a pass of a wait would block (the pass does not block). Idle, when
// given, comes first in such a pass on the GUI thread and may end the wait in its own way (a
// far side that answers, a timer it fires): then the clock stays. Any other blocking pass of
// the GUI thread's event loop is idle time as well; when Idle does not end it, the clock moves
// on past every time-out of the code under test. A wait or time-out timed on another clock
// keeps its real length: a target shortens those.

#include "UnitNorvSystem.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>

namespace q60fuzz {

class TSteppedClock {
public:
    // Further than the longest time-out of the code under test.
    static constexpr uint32_t PastEveryTimeoutMs = 60000;

    explicit TSteppedClock(std::function<bool()> Idle = {}) : idle_(std::move(Idle))
    {
        Running() = this;
        SetTickSource(&Tick);
        SetSleepSource(&Sleep);
        SetWaitSource(&Wait);
        if (QCoreApplication *app = QCoreApplication::instance())
            if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(app->thread()))
                blocking_ = QObject::connect(
                    d, &QAbstractEventDispatcher::aboutToBlock, d, [this, d] { LoopIdle(d); }, Qt::DirectConnection);
    }
    ~TSteppedClock()
    {
        QObject::disconnect(blocking_);
        SetWaitSource(nullptr);
        SetSleepSource(nullptr);
        SetTickSource(nullptr);
        Running() = nullptr;
    }
    TSteppedClock(const TSteppedClock &) = delete;
    TSteppedClock &operator=(const TSteppedClock &) = delete;

    // Moves the clock Ms on; every wait looks at it again.
    static void MoveOn(uint32_t Ms)
    {
        Now() += Ms;
        WakeWaits();
    }

private:
    static std::atomic<uint32_t> &Now()
    {
        static std::atomic<uint32_t> now{GetTickCount()};
        return now;
    }
    static std::atomic<TSteppedClock *> &Running()
    {
        static std::atomic<TSteppedClock *> clock{nullptr};
        return clock;
    }
    static uint32_t Tick() { return ++Now(); }
    static void Sleep(uint32_t Ms) { Now() += Ms; }
    static void Wait(uint32_t Ms)
    {
        if (!(OnGuiThread() && Running().load() != nullptr && Running().load()->IdleEnds()))
            Now() += Ms;
    }
    static bool OnGuiThread()
    {
        QCoreApplication *app = QCoreApplication::instance();
        return app != nullptr && QThread::currentThread() == app->thread();
    }
    bool IdleEnds() { return idle_ && idle_(); }

    void LoopIdle(QAbstractEventDispatcher *Dispatcher)
    {
        if (!IdleEnds())
            MoveOn(PastEveryTimeoutMs);
        // What changed must be looked at in this pass, not after the loop's next event.
        Dispatcher->wakeUp();
    }

    std::function<bool()> idle_;
    QMetaObject::Connection blocking_;
};

} // namespace q60fuzz
