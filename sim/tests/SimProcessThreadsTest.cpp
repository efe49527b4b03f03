// A simulator started for a test leaves the test's threads to ThreadSanitizer as they
// are: the serial port's event thread hands what the simulator answers to the test's
// thread under the port's lock, and the run reports no race.
#include "CPort.h"
#include "SimTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace q60test;

const std::string kIdRequest = B({0x4B, 0x45, 0x4C, 0x4F, 0x01, 0xFE, 0x02, 0x49, 0x10, 0x56});

bool Pump(const std::function<bool()> &Done, int Ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

TEST(SimProcessThreads, PortEventsAndLocksAfterTheSimulatorStarted)
{
    EnsureCoreApplication("SimProcessThreadsTest");
    const fs::path dir = FreshTestFolder("simthreads");
    sim::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), "", error)) << error;

    // The test's own thread and a worker share a value under a lock.
    std::mutex m;
    long shared = 0;
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            std::lock_guard<std::mutex> g(m);
            ++shared;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::lock_guard<std::mutex> g(m);
        --shared;
    }
    worker.join();
    EXPECT_EQ(shared, 0);

    // The port's event thread delivers the simulator's answers, which are read under
    // the port's lock, several times over with clears between them.
    TCustomComPort port;
    port.SetPort(sim.ComName);
    int events = 0;
    port.OnRxChar = [&](TCustomComPort *, int) { ++events; };
    port.Open();
    for (int round = 0; round < 3; ++round) {
        port.ClearBuffer(true, true);
        events = 0;
        ASSERT_EQ(port.WriteStr(kIdRequest), static_cast<int>(kIdRequest.size()));
        ASSERT_TRUE(Pump([&] { return events > 0 && port.InputCount() >= 38; }))
            << "round " << round << ": " << port.InputCount() << " bytes";
        std::string answer;
        port.ReadStr(answer, 64);
        ASSERT_EQ(answer.size(), 38u);
        EXPECT_EQ(answer.substr(0, 9), B({'K', 'E', 'L', 'O', 0xFE, 0x01, 30, 'I', 0x10}));
    }
    port.Close();
    sim.Stop();
    fs::remove_all(dir);
}
