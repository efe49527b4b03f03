#include "Dialogs.h"

#include <cstdlib>
#include <gtest/gtest.h>

// First in this file: the script state is read from Q60_TESTING on first use.
TEST(Dialogs, TestEnvironmentStartsScripted)
{
    if (std::getenv("Q60_TESTING") == nullptr) {
        GTEST_SKIP() << "not run by ctest";
    }
    EXPECT_TRUE(DialogScript::IsActive());
    EXPECT_EQ(MessageDlg("x", mtError, mbOK), mrOk);
    EXPECT_EQ(DialogScript::History().size(), 1u);
    DialogScript::ClearHistory();
}

// No application object and no script: a box reports on the console and
// takes its default button instead of waiting for a screen.
TEST(Dialogs, WithoutWidgetsTheDefaultIsTaken)
{
    // The test environment starts the script; switch it off to show the
    // path of a console program.
    DialogScript::Deactivate();
    EXPECT_FALSE(DialogScript::IsActive());
    EXPECT_EQ(MessageDlg("No screen", mtConfirmation, mbYes | mbNo), mrYes);
    EXPECT_EQ(MessageBoxText("No screen", "Cap", MB_RETRYCANCEL | MB_DEFBUTTON2), IDCANCEL);
    ShowMessage("No screen");
    EXPECT_TRUE(DialogScript::History().empty());
}

