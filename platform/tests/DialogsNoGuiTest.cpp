#include "Dialogs.h"

#include <gtest/gtest.h>

// No application object and no script: a box reports on the console and
// takes its default button instead of waiting for a screen.
TEST(Dialogs, WithoutWidgetsTheDefaultIsTaken)
{
    EXPECT_FALSE(DialogScript::IsActive());
    EXPECT_EQ(MessageDlg("No screen", mtConfirmation, mbYes | mbNo), mrYes);
    EXPECT_EQ(MessageBoxText("No screen", "Cap", MB_RETRYCANCEL | MB_DEFBUTTON2), IDCANCEL);
    ShowMessage("No screen");
    EXPECT_TRUE(DialogScript::History().empty());
}
