// A put into a full send ring waits for the send thread to make room: blocked,
// not spinning, woken by the frame taken, and giving up only when no room comes
// within the wait. On the GUI thread, events keep running meanwhile.
#include "UnitKeloCANCl.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int32_t SentOk(uint32_t, int32_t, int32_t, const uint8_t *)
{
    return 0;
}

class SendRoomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = CanDll;
        CanDll.SendData = SentOk;
        CanSendBuffer = &ring_;
        CanRunning = true;
        AppTerminating = false;
        TCanKeloFrame f;
        for (int i = 0; i < 2; ++i) {
            f.Id = i;
            ASSERT_TRUE(PutCanSendFrame(f));
        }
        ASSERT_FALSE(ring_.NotFull());
    }
    void TearDown() override
    {
        CanRunning = false;
        CanSendBuffer = nullptr;
        CanDll = saved_;
        CanSendRoomWaitMs = savedWait_;
    }
    // Puts one frame and measures the wait: wall and CPU time of this thread.
    bool TimedPut(double &WallMs, double &CpuMs)
    {
        TCanKeloFrame f;
        f.Id = 7;
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuMs();
        const bool ok = PutCanSendFrame(f);
        CpuMs = ThreadCpuMs() - c0;
        WallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return ok;
    }

    CanFrameEntry store_[3];
    TCANBufferClass ring_{store_, 2, nullptr};
    TCanDllFunctions saved_;
    uint32_t savedWait_ = CanSendRoomWaitMs;
};

} // namespace

TEST_F(SendRoomTest, GuiThreadWaitsBlockedUntilTheSendThreadTakesAFrame)
{
    int argc = 1;
    char name[] = "CanSendRoomTest";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool timerRan = false;
    // A give-up far beyond the sender's delay: on a loaded machine the taken frame must still
    // be what ends the wait.
    CanSendRoomWaitMs = 10000;
    QTimer::singleShot(100, [&] { timerRan = true; });
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        SendNextCanFrame();
    });
    double wall = 0, cpu = 0;
    EXPECT_TRUE(TimedPut(wall, cpu));
    sender.join();
    EXPECT_TRUE(timerRan) << "events run while the put waits";
    EXPECT_GE(wall, 350.0);
    EXPECT_LT(wall, 9000.0) << "the taken frame ends the wait";
    EXPECT_LT(cpu, 0.05 * wall) << "the wait spins";
    CanFrameEntry e;
    for (uint32_t want : {1u, 7u}) {
        ring_.Get(e);
        EXPECT_EQ(e.Id, want);
    }
}

TEST_F(SendRoomTest, OtherThreadWaitsBlockedAndGivesUpWhenNoRoomComes)
{
    CanSendRoomWaitMs = 300;
    double wall = 0, cpu = 0;
    bool ok = true;
    std::thread([&] { ok = TimedPut(wall, cpu); }).join();
    EXPECT_FALSE(ok);
    EXPECT_GE(wall, 290.0);
    EXPECT_LT(cpu, 0.05 * wall) << "the wait spins";

    // A close ends the wait at once.
    CanSendRoomWaitMs = 5000;
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CanRunning = false;
        WakeWaits();
    });
    std::thread([&] { ok = TimedPut(wall, cpu); }).join();
    closer.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(wall, 1000.0);
}
