#include "Dialogs.h"
#include "Q60TestSupport.h"
#include "UnattendedRun.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {

QApplication &App() { return q60test::App("DialogsTest"); }

struct ScriptGuard {
    ScriptGuard() { DialogScript::Activate(); DialogScript::ClearHistory(); }
    ~ScriptGuard() { DialogScript::Deactivate(); DialogScript::ClearHistory(); }
};

} // namespace

TEST(Dialogs, ScriptAnswersInOrderThenDefaults)
{
    App();
    ScriptGuard g;
    DialogScript::QueueAnswer(mrNo);
    DialogScript::QueueAnswer(mrCancel);
    EXPECT_EQ(MessageDlg("Save?", mtConfirmation, mbYes | mbNo | mbCancel), mrNo);
    EXPECT_EQ(MessageDlg("Really?", mtConfirmation, mbYes | mbNo | mbCancel, "Title"), mrCancel);
    // Queue empty: the default button (OK, else Yes, else the first).
    EXPECT_EQ(MessageDlg("a", mtWarning, mbYes | mbNo), mrYes);
    EXPECT_EQ(MessageDlg("b", mtError, mbOK | mbCancel), mrOk);
    EXPECT_EQ(MessageDlg("c", mtError, mbAbort | mbRetry | mbIgnore), mrAbort);
    EXPECT_EQ(MessageBoxText("d", "Cap", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxText("e", "Cap", MB_OKCANCEL), IDOK);
    ShowMessage("f");
    const auto &h = DialogScript::History();
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(h[0].text, "Save?");
    EXPECT_EQ(h[0].result, mrNo);
    EXPECT_EQ(h[1].caption, "Title");
    EXPECT_EQ(h[3].caption, "Error");
    EXPECT_EQ(h[5].caption, "Cap");
    EXPECT_EQ(h[7].text, "f");
}

TEST(Dialogs, DeactivatingDropsQueuedAnswers)
{
    App();
    DialogScript::Activate();
    DialogScript::QueueAnswer(mrYes);
    DialogScript::Deactivate();
    EXPECT_FALSE(DialogScript::IsActive());
    DialogScript::Activate();
    EXPECT_EQ(MessageDlg("x", mtConfirmation, mbNo | mbCancel), mrNo);
    DialogScript::Deactivate();
    DialogScript::ClearHistory();
}

// A box that comes while a window stays on top of the others (the progress window of a
// search waiting for the answer) must not open behind it: it stays on top too.
TEST(Dialogs, ABoxShownOverAWindowThatStaysOnTopStaysOnTopItself)
{
    App();
    DialogScript::Deactivate();
    const auto flagsOfNextBox = [](const std::function<void()> &Show) {
        Qt::WindowFlags flags;
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                flags = box->windowFlags();
                seen = true;
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start(10);
        Show();
        EXPECT_TRUE(seen);
        return flags;
    };
    EXPECT_FALSE(flagsOfNextBox([] { MessageDlg("plain", mtWarning, mbOK); }).testFlag(Qt::WindowStaysOnTopHint));

    QWidget progress(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    progress.show();
    EXPECT_TRUE(
        flagsOfNextBox([] { MessageDlg("during the search", mtWarning, mbOK); }).testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flagsOfNextBox([] { ShowMessage("also this one"); }).testFlag(Qt::WindowStaysOnTopHint));
    progress.hide();
    EXPECT_FALSE(flagsOfNextBox([] { MessageDlg("after it", mtWarning, mbOK); }).testFlag(Qt::WindowStaysOnTopHint));
    if (std::getenv("Q60_TESTING"))
        DialogScript::Activate();
}

// A box whose title is longer than its text is wide enough for the title in a bold font beside
// a window manager's buttons on the title bar (an icon, minimise, maximise, close), so that the
// title is not cut ("Confir...1.0.0"); the title is the caption and, as Qt hands it to the
// window manager, the program's display name after " — ". The box stays inside the screen.
TEST(Dialogs, ABoxIsWideEnoughForItsTitle)
{
    App();
    DialogScript::Deactivate();
    const QString programWas = QGuiApplication::applicationDisplayName();
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int screen = QApplication::primaryScreen()->availableGeometry().width();
    const auto widthOfNextBox = [](const std::function<void()> &Show) {
        int width = -1;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                if (!box->isVisible())
                    return;
                width = box->width();
                box->reject();
            }
        });
        poll.start(10);
        Show();
        return width;
    };
    const std::string longCaption = "Confirm the update of analyzer 07 1234 to firmware Q60C 5.12 1.0.0";
    const struct {
        const char *what;
        QString program;     // the display name
        QString shown;       // the title the window manager gets
        std::function<void()> show;
    } cases[] = {
        {"question, long caption", "", QString::fromStdString(longCaption),
         [&] { MessageDlg("Go on?", mtConfirmation, mbYes | mbNo, longCaption); }},
        {"message box, long caption", "", QString::fromStdString(longCaption),
         [&] { MessageBoxText("Go on?", longCaption, MB_OKCANCEL | MB_ICONQUESTION); }},
        {"question of a program named with its version", "VkxTest 1.0.0.0 (expert mode)",
         QString::fromUtf8("Confirm \u2014 VkxTest 1.0.0.0 (expert mode)"),
         [] { MessageDlg("Stop?", mtConfirmation, mbYes | mbNo); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QGuiApplication::setApplicationDisplayName(c.program);
        const int needed = fm.horizontalAdvance(c.shown) + 4 * fm.height();
        ASSERT_LT(needed, screen) << "the screen of the test is too narrow for the case";
        const int width = widthOfNextBox(c.show);
        EXPECT_GE(width, needed);
        EXPECT_LE(width, screen);
    }
    QGuiApplication::setApplicationDisplayName(programWas);
    if (std::getenv("Q60_TESTING"))
        DialogScript::Activate();
}

// An unattended run has nobody at the screen: no box may be shown (a shown box would wait for
// ever), each goes to the console and takes the answer that gives up, and the run counts as
// failed. After the run's end the boxes are a person's again.
TEST(Dialogs, AnUnattendedRunShowsNoBoxAndGivesUp)
{
    App();
    DialogScript::Deactivate();
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = true;
            box->defaultButton()->click();
        }
    });
    poll.start(10);

    UnattendedRun::Begin("Tool");
    EXPECT_TRUE(UnattendedRun::IsOn());
    EXPECT_FALSE(UnattendedRun::GaveUp());
    struct Case {
        TMsgDlgButtons buttons;
        int expected;
    };
    const Case cases[] = {
        {mbYes | mbNo, mrNo},                 // "Do you want to retry ?"
        {mbRetry | mbCancel, mrCancel},       {mbAbort | mbRetry | mbIgnore, mrAbort},
        {mbYes | mbNo | mbCancel, mrCancel},  {mbOK, mrOk},
        {mbYes | mbYesToAll | mbNoToAll, mrNoToAll}, {mbRetry | mbIgnore | mbClose, mrClose},
        {0, mrOk},
    };
    testing::internal::CaptureStderr();
    for (const Case &c : cases)
        EXPECT_EQ(MessageDlg("Do you want to retry ?", mtConfirmation, c.buttons, "Sensor"), c.expected) << c.buttons;
    EXPECT_EQ(MessageBoxText("Go on?", "Cap", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxText("Again?", "Cap", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2), IDABORT);
    EXPECT_EQ(MessageBoxText("Again?", "Cap", MB_RETRYCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxText("Done.", "Cap", MB_OK), IDOK);
    ShowMessage("The port COM9 is not installed.");
    MessageDlg("Cannot write the image.", mtError, mbOK, "Tool");
    // The caption of a window in expert mode: the program's name and its version.
    MessageBoxText("Lose them?", "Tool 1.0.0", MB_YESNO);
    MessageBoxText("Keep them?", "Tool settings", MB_YESNO);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Tool: Sensor: Do you want to retry ?\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nTool: Cannot write the image.\n"), std::string::npos) << "the program's name once: " << err;
    EXPECT_NE(err.find("\nTool: Lose them?\n"), std::string::npos) << "the program's name once: " << err;
    EXPECT_NE(err.find("\nTool: Tool settings: Keep them?\n"), std::string::npos) << err;
    EXPECT_NE(err.find("The port COM9 is not installed."), std::string::npos) << err;
    EXPECT_FALSE(shown);
    EXPECT_TRUE(UnattendedRun::GaveUp());

    UnattendedRun::End();
    EXPECT_FALSE(UnattendedRun::IsOn());
    EXPECT_EQ(MessageDlg("a person answers again", mtWarning, mbYes | mbNo), mrYes);
    EXPECT_TRUE(shown);
    UnattendedRun::Begin("Tool");
    EXPECT_FALSE(UnattendedRun::GaveUp()) << "a new run starts without the old one's failure";
    UnattendedRun::End();

    // A run begun at the program's start (before its settings and language are read) goes on
    // when its window begins it: what it failed at before stays its failure.
    shown = false;
    UnattendedRun::Begin("Tool");
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageDlg("Settings cannot be read. Go on ?", mtConfirmation, mbYes | mbNo), mrNo);
    UnattendedRun::Begin("Tool");
    EXPECT_EQ(MessageDlg("a notice of the window", mtInformation, mbOK), mrOk);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(UnattendedRun::IsOn());
    EXPECT_TRUE(UnattendedRun::GaveUp());
    EXPECT_EQ(UnattendedRun::LastFailure(), "Settings cannot be read. Go on ?");
    UnattendedRun::End();
    EXPECT_FALSE(shown);
    if (std::getenv("Q60_TESTING"))
        DialogScript::Activate();
}

// What a box is decides how the unattended run goes on: a notice (one button, no error) is told
// and the run goes on as after a person's OK; a question is answered by giving up and an error
// box ends the run as failed. Each box on its own, so that one kind cannot hide another.
TEST(Dialogs, AnUnattendedRunGoesOnAfterANoticeAndFailsAtAQuestionOrAnError)
{
    App();
    DialogScript::Deactivate();
    struct Case {
        const char *what;
        std::function<int()> box;
        int expected;
        bool fails;
    };
    const Case cases[] = {
        {"information", [] { return MessageDlg("coded to", mtInformation, mbOK); }, mrOk, false},
        {"warning", [] { return MessageDlg("Default value 1 will be used.", mtWarning, mbOK); }, mrOk, false},
        {"warning with help", [] { return MessageDlg("w", mtWarning, mbOK | mbHelp); }, mrOk, false},
        {"no buttons given", [] { return MessageDlg("w", mtWarning, 0); }, mrOk, false},
        {"custom", [] { return MessageDlg("c", mtCustom, mbOK); }, mrOk, false},
        {"plain message", [] { ShowMessage("s"); return int(mrOk); }, mrOk, false},
        {"plain box", [] { return MessageBoxText("Done.", "Cap", MB_OK | MB_ICONWARNING); }, IDOK, false},
        {"error", [] { return MessageDlg("Port COM9 is not present", mtError, mbOK); }, mrOk, true},
        {"plain error box", [] { return MessageBoxText("e", "Cap", MB_OK | MB_ICONERROR); }, IDOK, true},
        {"warning that asks", [] { return MessageDlg("Go on ?", mtWarning, mbOK | mbCancel); }, mrCancel, true},
        {"question", [] { return MessageDlg("Retry ?", mtConfirmation, mbYes | mbNo); }, mrNo, true},
        {"plain question", [] { return MessageBoxText("Go on?", "Cap", MB_YESNO); }, IDNO, true},
    };
    for (const Case &c : cases) {
        UnattendedRun::Begin("Tool");
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.box(), c.expected) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(UnattendedRun::GaveUp(), c.fails) << c.what;
        // What the run failed at, for a window kept after it: the box's text; a notice is none.
        EXPECT_EQ(UnattendedRun::LastFailure().empty(), !c.fails) << c.what;
        if (c.fails) {
            EXPECT_NE(err.find(UnattendedRun::LastFailure()), std::string::npos) << c.what;
        }
        EXPECT_NE(err.find("Tool: "), std::string::npos) << c.what << ": the box is written on the console";
        UnattendedRun::End();
    }
    if (std::getenv("Q60_TESTING"))
        DialogScript::Activate();
}

// A test's queued answer must not stand in for the absent person: the run still gives up, the
// box is in the history, and the queued answer is left for what comes after the run.
TEST(Dialogs, AnUnattendedRunTakesNoScriptedAnswer)
{
    App();
    ScriptGuard g;
    DialogScript::QueueAnswer(mrRetry);
    UnattendedRun::Begin("Tool");
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageDlg("Do you want to retry ?", mtConfirmation, mbRetry | mbCancel), mrCancel);
    testing::internal::GetCapturedStderr();
    UnattendedRun::End();
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].result, mrCancel);
    EXPECT_EQ(MessageDlg("after the run", mtConfirmation, mbRetry | mbCancel), mrRetry);
}
