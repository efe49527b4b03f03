// The termination signals as a program takes them, each case in a process of its own (a
// process catches them once): a signal that comes before the application object exists is
// kept and taken at the first turn of an event loop; a box open when it comes gets the answer
// that gives up; the program's own loop that only begins afterwards does not wait; a window
// made afterwards still stops its work; and a second signal is not taken again.
#include "Dialogs.h"
#include "OwnProcess.h"
#include "TerminationSignals.h"
#include "UnattendedRun.h"
#include "UnitNorvSystem.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

int Times(const std::string &Text, const std::string &Part)
{
    int n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size()))
        ++n;
    return n;
}

char Program[] = "SignalsTest";
char *Argv[] = {Program, nullptr};

// Runs Case in a process of its own; Console is what its console must hold.
void InOwnProcess(const std::function<void()> &Case, const char *Console, int LimitMs = 30000)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(q60test::RunCaseInOwnProcess(Case, LimitMs)), ::testing::ExitedWithCode(0), Console);
}

} // namespace

TEST(TerminationSignals, ASignalBeforeTheApplicationExistsIsTakenAtTheFirstTurnOfItsLoop)
{
    InOwnProcess(
        [] {
            std::vector<int> stopped;
            TerminationSignals::Catch("SignalsTest", [&](int Signal) { stopped.push_back(Signal); });
            ::raise(SIGHUP);
            // Known at once, so that no step begins; taken on the event loop's thread, in a loop.
            EXPECT_EQ(TerminationSignals::Caught(), SIGHUP);
            EXPECT_TRUE(stopped.empty());
            EXPECT_FALSE(AppTerminating);
            int argc = 1;
            QApplication app(argc, Argv);
            // The loop of a box of the start, say.
            QEventLoop loop;
            EXPECT_EQ(loop.exec(), 0);
            EXPECT_EQ(stopped, std::vector<int>{SIGHUP});
            EXPECT_EQ(TerminationSignals::RunEventLoop(), 0);
            EXPECT_EQ(stopped, std::vector<int>{SIGHUP});
            EXPECT_TRUE(AppTerminating);
            EXPECT_TRUE(UnattendedRun::IsOn()) << "no box waits from now on";
        },
        "SignalsTest: stopped by SIGHUP\\.");
}

// The second signal comes while the program is on its way out (its loop ended by the first):
// nothing of the stop happens again.
TEST(TerminationSignals, ASecondSignalIsNotTakenAgain)
{
    InOwnProcess(
        [] {
            int stops = 0;
            TerminationSignals::Catch("SignalsTest", [&](int) { ++stops; });
            int argc = 1;
            QApplication app(argc, Argv);
            testing::internal::CaptureStderr();
            QTimer::singleShot(0, [] { ::raise(SIGTERM); });
            EXPECT_EQ(TerminationSignals::RunEventLoop(), 0);
            ASSERT_EQ(stops, 1);
            // The signal is in the pipe when raise returns; the next pass of events reads it.
            for (int s : {SIGINT, SIGTERM}) {
                ::raise(s);
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
            }
            const std::string console = testing::internal::GetCapturedStderr();
            EXPECT_EQ(stops, 1);
            EXPECT_EQ(TerminationSignals::Caught(), SIGTERM);
            EXPECT_EQ(Times(console, "stopped by"), 1) << console;
        },
        "");
}

// A question open on the screen when the signal comes is answered by giving up (No, never the
// default Yes) and told on the console; the program's own loop, which only begins then, does
// not wait for anybody.
TEST(TerminationSignals, ABoxOpenAtTheSignalGetsTheAnswerThatGivesUpAndTheLoopAfterItDoesNotWait)
{
    InOwnProcess(
        [] {
            TerminationSignals::Catch("SignalsTest");
            int argc = 1;
            QApplication app(argc, Argv);
            DialogScript::Deactivate();
            bool sent = false;
            QTimer watch;
            watch.setInterval(20);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (!sent && qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr) {
                    sent = true;
                    ::raise(SIGTERM);
                }
            });
            watch.start();
            const int answer = MessageDlg("Replace the file ?", mtConfirmation, mbYes | mbNo);
            watch.stop();
            EXPECT_TRUE(sent);
            EXPECT_EQ(answer, mrNo);
            EXPECT_TRUE(UnattendedRun::GaveUp());
            EXPECT_EQ(UnattendedRun::LastFailure(), "Replace the file ?");
            // A box after the signal is not shown: it answers at once.
            EXPECT_EQ(MessageDlg("Save the changes ?", mtConfirmation, mbYes | mbNo | mbCancel), mrCancel);
            // What the signal left queued for a later loop is taken by a pass of events on the way.
            QCoreApplication::processEvents();
            EXPECT_EQ(TerminationSignals::RunEventLoop(), 0);
        },
        "SignalsTest: stopped by SIGTERM\\..*SignalsTest: Confirm: Replace the file \\?.*SignalsTest: Confirm: Save "
        "the changes \\?",
        20000);
}

// A window made after the signal (it came in a box of the start) stops its work as one made
// before it does, at once.
TEST(TerminationSignals, AWindowMadeAfterTheSignalStopsItsWorkAtOnce)
{
    InOwnProcess(
        [] {
            TerminationSignals::Catch("SignalsTest");
            int argc = 1;
            QApplication app(argc, Argv);
            std::vector<int> before, after;
            TerminationSignals::WhenStopped([&](int Signal) { before.push_back(Signal); });
            TerminationSignals::WhenStopped(nullptr);
            ::raise(SIGINT);
            QCoreApplication::processEvents();
            ASSERT_EQ(TerminationSignals::Caught(), SIGINT);
            EXPECT_TRUE(before.empty()) << "a window gone is not called";
            TerminationSignals::WhenStopped([&](int Signal) { after.push_back(Signal); });
            EXPECT_EQ(after, std::vector<int>{SIGINT});
        },
        "SignalsTest: stopped by SIGINT\\.");
}
