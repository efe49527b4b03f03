// Q60Desk stopped by SIGTERM, SIGINT or SIGHUP as its program runs (RunDeskWindow, which main
// runs once it takes the signals), each case in a process of its own: an analyzer that a
// function-area window measures, or that the device search reads, is back at its run level
// before the program ends, the windows are closed as a person closes them, and nothing waits
// for an answer.
#include "DeskFASimFixture.h"

#include "TerminationSignals.h"
#include "UnitFormKeloFAGraph.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloFAWinManager.h"
#include "UnitNorvSystem.h"

#include "OwnProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

using namespace q60test;

namespace {
const auto *const qtEnv = AddQtApplication("DeskSignalTest");

struct TSignalCase {
    const char *What;
    int Signal;
    const char *SignalName;
    enum { Measuring, MeasuringAndRecordingOnTheWorkersDesk, Searching } When;
    // What the console says besides the signal (a regular expression), '' for nothing more.
    const char *Console;
};

class DeskSignal : public DeskFASim {
protected:
    // The program's run up to the signal and after it, in this process.
    void RunUntilSignalled(const TSignalCase &C)
    {
        ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=1\nRunLevel=5\nStreamIntervalMs=20\nStreamValues=3\nDoor=33,0,0,0,0,0,0"}));
        KeloIni->ComMinDevAddrInterrogation = 1;
        KeloIni->ComMaxDevAddrInterrogation = 1;
        ShowAndActivate();
        auto runLevel = [this] { return sim.Command("RUNLEVEL 1"); };
        bool sent = false;
        auto signal = [&] {
            sent = true;
            ::kill(::getpid(), C.Signal);
        };
        // A box or a file dialog that comes up would wait for nobody.
        std::vector<std::string> waiting;
        QTimer watch;
        watch.setInterval(100);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                waiting.push_back(w->windowTitle().toStdString());
                w->close();
            }
        });
        watch.start();
        QTimer poll;
        if (C.When == TSignalCase::Searching) {
            // Long enough a read-out for the signal to come while the search reads the analyzer
            // at the run level 4 of its reading.
            ASSERT_EQ(sim.Command("SLOW 100"), "OK");
            poll.setInterval(50);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!sent && runLevel() == "OK 4")
                    signal();
            });
            poll.start();
            QTimer::singleShot(0, form.get(), [this] { form->ActionInterrogateDeviceListExecute(); });
        } else {
            form->ActionInterrogateDeviceListExecute();
            TKeloFACom *fa = nullptr;
            for (int r = 1; r < form->DeviceRowCount() && !fa; ++r)
                fa = dynamic_cast<TKeloFACom *>(form->RowObject(r));
            ASSERT_NE(fa, nullptr) << Dialogs();
            ASSERT_NE(fa->Port, nullptr);
            fa->Port->InstallTickMs = 100;
            fa->Port->InstallStopWaitMs = 50;
            fa->Port->RestartWaitMs = 50;
            const bool desk = C.When == TSignalCase::MeasuringAndRecordingOnTheWorkersDesk;
            if (desk)
                DescribeAsACombination(fa);
            TFormKeloFAWin *w = OpenFAWindow(fa, desk);
            ASSERT_NE(w, nullptr);
            w->StartPauseMs = 10;
            if (desk)
                w->ActionToggleSignalStorageExecute();
            w->ActionStartStopMeasuringExecute();
            ASSERT_TRUE(w->Measuring) << Dialogs();
            ASSERT_EQ(runLevel(), "OK 4");
            ASSERT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 1");
            if (desk) {
                auto *g = qobject_cast<TFormKeloFAGraph *>(fa->Graph);
                ASSERT_NE(g, nullptr) << "the recording runs";
                QElapsedTimer t;
                t.start();
                while (g->Model().SampleCount < 10 && t.elapsed() < 20000)
                    QApplication::processEvents(QEventLoop::AllEvents, 5);
                ASSERT_GE(g->Model().SampleCount, 10) << "the recording holds values";
            }
            QTimer::singleShot(0, form.get(), signal);
        }
        // As main takes the signals, from its start on.
        TerminationSignals::Catch("Q60Desk");
        const int code = RunDeskWindow(*form);
        poll.stop();
        watch.stop();
        ASSERT_EQ(sim.Command("SLOW 0"), "OK");
        EXPECT_TRUE(sent);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(runLevel(), "OK 5");
        EXPECT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 0");
        EXPECT_EQ(waiting, std::vector<std::string>()) << "windows that waited for an answer";
        for (TKeloFA *fa : FARegistry)
            if (fa && fa->Window) {
                auto *g = qobject_cast<TFormKeloFAGraph *>(fa->Graph);
                EXPECT_TRUE(g && g->isVisible() && g->Model().Modified)
                    << "a window stays only for a recording nobody could save";
            }
        if (C.When == TSignalCase::MeasuringAndRecordingOnTheWorkersDesk)
            EXPECT_TRUE(form->isVisible()) << "the recording's question keeps the window";
        else
            EXPECT_FALSE(form->isVisible()) << "the main window is closed";
    }
};

TEST_F(DeskSignal, ASignalPutsTheAnalyzerBackAndEndsTheProgramWithoutAQuestion)
{
    const TSignalCase cases[] = {
        {"SIGTERM while an area measures", SIGTERM, "SIGTERM", TSignalCase::Measuring, ""},
        {"SIGHUP while an area of the workers' desk measures and records", SIGHUP, "SIGHUP",
         TSignalCase::MeasuringAndRecordingOnTheWorkersDesk,
         "Save signal file: the recording is not saved: nobody is at the screen to confirm its file .*"
         "Save current signal file \\?"},
        {"SIGINT while the search reads the analyzer", SIGINT, "SIGINT", TSignalCase::Searching, ""},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const TSignalCase &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string console = std::string("Q60Desk: stopped by ") + c.SignalName + "\\..*" + c.Console;
        EXPECT_EXIT(std::exit(RunCaseInOwnProcess([&] {
                        RunUntilSignalled(c);
                        TearDown();
                    })),
                    ::testing::ExitedWithCode(0), console);
    }
}

} // namespace
