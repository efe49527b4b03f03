#include "Dialogs.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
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
