/*
 * Tests the message boxes, the self-sizing message form and the process window. The fixture turns
 * scripting on, so boxes take queued answers and message forms are recorded instead of waiting for
 * a user. Tests that need other behaviour switch scripting off and let a ModalWatcher act on
 * whatever modal form appears. Layout is checked on forms that are arranged but not shown. The
 * window pointer, abort flag and record lists are globals, which is why they are reset around each
 * test.
 */
#include "UnitKeloMessages.h"

#include "SettingsTestSupport.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitFormNorvMessage.h"
#include "UnattendedRun.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scripting comes on before the history is cleared, and the globals are reset because they
        // outlive a single test.
        DialogScript::Activate();
        DialogScript::ClearHistory();
        ShownMessageForms.clear();
        ProcessAbortRequested = false;
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT may leave its process window open, and
        // ProcessWindow expects to start with none.
        CloseProcessWindow();
        DialogScript::Deactivate();
    }
};

TEST_F(MessagesTest, BoxesGiveTheAnswerOfTheirButtons)
{
    // Answers are used up in queue order: mrNo makes the first question false, mrYes the second
    // true. The three later boxes find the queue empty and still return mrOk.
    DialogScript::QueueAnswer(mrNo);
    DialogScript::QueueAnswer(mrYes);
    DialogScript::QueueAnswer(mrCancel);
    EXPECT_FALSE(AskYesNo("Delete the file?"));
    EXPECT_TRUE(AskYesNo("Really?", 17));
    EXPECT_EQ(AskYesNoCancel("Save changes?"), mrCancel);
    EXPECT_EQ(ShowInfoMsg("Done."), mrOk);
    EXPECT_EQ(ShowWarningMsg("Careful."), mrOk);
    EXPECT_EQ(ShowErrorMsg("Failed."), mrOk);
    const auto &h = DialogScript::History();
    ASSERT_EQ(h.size(), 6u);
    EXPECT_EQ(h[0].text, "Delete the file?");
    EXPECT_EQ(h[2].text, "Save changes?");
    EXPECT_EQ(h[5].text, "Failed.");
}

// The form's layout as it is when shown.
struct FormLayout {
    bool panelVisible = false;
    int msgTop = 0, msgHeight = 0, msgWidth = 0, width = 0, height = 0, buttonLeft = 0, buttonTop = 0;
};

// Copies plain numbers because the form is destroyed on return. The form is never shown, so
// ArrangeControls has to be called by hand after the texts are set.
FormLayout LayoutOf(const std::string &upper, const std::string &text)
{
    TFormNorvMessage f;
    f.LabelUpper->setText(QString::fromStdString(upper));
    f.LabelMsg->setText(QString::fromStdString(text));
    f.ArrangeControls();
    // isHidden reports the panel's own state; isVisible would be false for any child of a form
    // that is not shown.
    return {!f.PanelUpper->isHidden(), f.LabelMsg->y(), f.LabelMsg->height(), f.LabelMsg->width(), f.width(), f.height(),
            f.ButtonOk->x(), f.ButtonOk->y()};
}

TEST_F(MessagesTest, MessageFormSizesItselfToItsText)
{
    const FormLayout plain = LayoutOf("", "The port COM3 is in use by another program.");
    EXPECT_FALSE(plain.panelVisible);
    EXPECT_EQ(plain.msgTop, 13);
    // With a label 16 high the form is 112 high and the button starts at 44, which is 15 below the
    // label's end at 13 + 16.
    EXPECT_EQ(plain.height, 96 + plain.msgHeight);
    EXPECT_EQ(plain.buttonTop, 28 + plain.msgHeight);
    EXPECT_EQ(plain.buttonLeft, plain.width - 72 - 36);

    const FormLayout headed = LayoutOf("Port in use", "The port COM3 is in use by another program.");
    EXPECT_TRUE(headed.panelVisible);
    // A heading moves the label and the form's bottom down by the same 43, so the label starts at
    // 56.
    EXPECT_EQ(headed.msgTop, 43 + 13);
    EXPECT_EQ(headed.height, plain.height + 43);
    EXPECT_EQ(headed.width, plain.width);

    const FormLayout lines = LayoutOf("", "one\ntwo\nthree\nfour");
    const FormLayout line = LayoutOf("", "one");
    // Compares against a measured single line, so the test does not depend on the font's line
    // height.
    EXPECT_GT(lines.msgHeight, 3 * line.msgHeight);
    EXPECT_EQ(lines.height - line.height, lines.msgHeight - line.msgHeight);
    EXPECT_GE(line.buttonLeft, 0); // a short text still shows the whole button

    const FormLayout wide = LayoutOf("", std::string(120, 'W'));
    EXPECT_GT(wide.width, plain.width);
    // The form follows the label's width: a label 1000 wide gives a form of 1044.
    EXPECT_EQ(wide.width, 2 * 20 + wide.msgWidth + 4);
}

TEST_F(MessagesTest, MessageFormClosesWithEnterEscapeOrItsButton)
{
    // Without scripting each call really opens the form and returns once the watcher has closed
    // it.
    DialogScript::Deactivate();
    int step = 0;
    ModalWatcher user([&](QWidget *w) {
        auto *f = qobject_cast<TFormNorvMessage *>(w);
        // A failed ASSERT leaves only this callback, not the test.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->windowTitle(), "About");
        EXPECT_EQ(f->LabelMsg->text(), "Version 1.0");
        // The first form has no heading, so its label sits at 13; the other two have one, giving
        // 13 + 43 = 56.
        EXPECT_EQ(f->LabelMsg->y(), step == 0 ? 13 : 56);
        switch (step++) {
        case 0: QTest::keyClick(f, Qt::Key_Escape); break;
        case 1: QTest::keyClick(f, Qt::Key_Return); break;
        default: QTest::mouseClick(f->ButtonOk, Qt::LeftButton); break;
        }
    });
    ShowMessageForm("About", "", "Version 1.0");
    ShowMessageForm("About", "Q60Desk", "Version 1.0");
    ShowMessageForm("About", "Q60Desk", "Version 1.0");
    EXPECT_EQ(user.Seen(), 3);
    // Forms that were really shown are not recorded.
    EXPECT_TRUE(ShownMessageForms.empty());
}

// Nobody would close the form of an unattended run: it is told on the console, the run goes on
// and does not count as given up.
TEST_F(MessagesTest, AnUnattendedRunTellsAMessageFormAndGoesOn)
{
    DialogScript::Deactivate();
    // Should a form open after all, this closes it, so the test fails on the count below instead
    // of hanging.
    ModalWatcher user([&](QWidget *w) { w->close(); });
    UnattendedRun::Begin("VkxTest");
    testing::internal::CaptureStderr();
    ShowMessageForm("VkxTest", "Port in use", "COM3 is used by another window.");
    // Capturing ends before the checks, so their own failure output is not swallowed.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(UnattendedRun::GaveUp());
    UnattendedRun::End();
    EXPECT_EQ(user.Seen(), 0);
    // The form captioned with the program's name says it once, as a box does; another caption is told.
    EXPECT_NE(err.find("VkxTest: Port in use COM3 is used by another window.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("VkxTest: VkxTest:"), std::string::npos) << err;
    UnattendedRun::Begin("VkxTest");
    testing::internal::CaptureStderr();
    ShowMessageForm("KELO Communication", "Access denied.", "COM3 occupied by other KELO task.");
    const std::string other = testing::internal::GetCapturedStderr();
    UnattendedRun::End();
    EXPECT_EQ(other, "VkxTest: KELO Communication: Access denied. COM3 occupied by other KELO task.\n");
}

TEST_F(MessagesTest, MessageFormIsRecordedWhenScripted)
{
    ShowMessageForm("VkxTest", "Port in use", "COM3 is used by another window.");
    ASSERT_EQ(ShownMessageForms.size(), 1u);
    EXPECT_EQ(ShownMessageForms[0].UpperText, "Port in use");
    // The recorded height exceeds heading plus base, 43 + 96 = 139, so the form was arranged
    // around its text although nobody saw it.
    EXPECT_GT(ShownMessageForms[0].Height, 43 + 96);
}

TEST_F(MessagesTest, ProcessWindow)
{
    // nothing to update yet
    UpdateProcessWindow("COM1", "38400 Bd");
    SetProcessInterfaceText("x");
    SetProcessParamsText("y");
    EXPECT_EQ(ProcessWin, nullptr);

    ShowProcessWindow("Q60Desk", "Searching devices", true);
    // QPointer turns null when its object is destroyed, which shows whether the old window was
    // really deleted.
    QPointer<TFormKeloAnaProcessWin> first = ProcessWin;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Q60Desk");
    EXPECT_FALSE(first->ProgressBar->isHidden());
    ShowProcessWindow("Q60Desk", "CAN KELO Sensor scan is running.", false);
    EXPECT_FALSE(first); // the first window is gone before the second comes
    ASSERT_NE(ProcessWin, nullptr);
    EXPECT_TRUE(ProcessWin->isVisible());
    EXPECT_TRUE(ProcessWin->ProgressBar->isHidden());
    EXPECT_EQ(ProcessWin->LabelProcessName->text(), "CAN KELO Sensor scan is running.");
    EXPECT_EQ(ProcessWin->LabelTop->palette().color(QPalette::Window), QColor(223, 223, 223));

    ProcessWin->ProgressBar->setValue(40);
    UpdateProcessWindow("COM1", "38400 Bd");
    // Updating the texts also sets the progress back to 0.
    EXPECT_EQ(ProcessWin->ProgressBar->value(), 0);
    EXPECT_EQ(ProcessWin->LabelInterface->text(), "COM1");
    EXPECT_EQ(ProcessWin->LabelParams->text(), "38400 Bd");

    // Escape asks the procedure to stop; the window stays
    QTest::keyClick(ProcessWin, Qt::Key_Escape);
    EXPECT_TRUE(ProcessAbortRequested);
    EXPECT_TRUE(ProcessWin->isVisible());

    // closing hides it and asks too; the next update shows it again
    ProcessAbortRequested = false;
    ProcessWin->close();
    EXPECT_TRUE(ProcessAbortRequested);
    ASSERT_NE(ProcessWin, nullptr);
    EXPECT_FALSE(ProcessWin->isVisible());
    SetProcessParamsText("address 3");
    EXPECT_TRUE(ProcessWin->isVisible());
    EXPECT_EQ(ProcessWin->LabelParams->text(), "address 3");
    // Hidden directly this time, to show that the interface text brings the window back just as
    // the params text does.
    ProcessWin->hide();
    SetProcessInterfaceText("COM2");
    EXPECT_TRUE(ProcessWin->isVisible());

    QPointer<TFormKeloAnaProcessWin> last = ProcessWin;
    CloseProcessWindow();
    EXPECT_EQ(ProcessWin, nullptr);
    EXPECT_FALSE(last);
    // Closing again with no window open has to pass without effect.
    CloseProcessWindow();
}

} // namespace
