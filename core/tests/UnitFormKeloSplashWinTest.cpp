// The splash window and the shared data module on the offscreen platform: texts,
// placement, and how key presses, mouse clicks and the timers end the wait or
// close the window.
#include "UnitDataModuleKeloPubComp.h"
#include "UnitFormKeloSplashWin.h"

#include "SettingsTestSupport.h"
#include "UnitKeloIni.h"

#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

class SplashTest : public SettingsFolderTest {
protected:
    // Derived setup runs after the settings folder is ready. The product version and legal notice
    // are globals the window reads for its labels, so their old values are kept and fixed ones put
    // in, which lets the tests compare whole texts.
    void SetUp() override
    {
        SettingsFolderTest::SetUp();
        savedVersion_ = ExeProductVersion;
        savedNotice_ = ExeLegalNotice;
        ExeProductVersion = "5.6.7.8";
        ExeLegalNotice = "\xC2\xA9 2026 norv-Haus";
        AppTerminating = false;
    }
    void TearDown() override
    {
        // Closed windows are freed by a posted delete event. Sending it first makes sure that no
        // window is still waiting to be freed while the settings and globals below are taken down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A handler set during a test is taken off before the settings are finalized, so that step
        // cannot reach it.
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        ExeProductVersion = savedVersion_;
        ExeLegalNotice = savedNotice_;
        SettingsFolderTest::TearDown();
    }
    // Runs Act on the window once its wait has begun.
    static void During(TFormKeloSplashWin *w, std::function<void(TFormKeloSplashWin *)> Act)
    {
        // The guarded pointer turns null when the window is freed, so a late timer shot does
        // nothing instead of calling Act on a dead window.
        QPointer<TFormKeloSplashWin> p(w);
        // show() returns only when the wait is over, so the action has to be queued beforehand;
        // the window's own event handling then runs it about 20 ms into the wait.
        QTimer::singleShot(20, [p, Act] {
            if (p)
                Act(p);
        });
    }
    // The test body runs outside an event loop, so pending deletes have to be sent by hand before
    // a guarded pointer can be checked for null.
    static void Deleted() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::string savedVersion_, savedNotice_;
};

// The window is never shown here: texts, places and timer settings must all be in place once the
// constructor returns.
TEST_F(SplashTest, TextsAndPlaces)
{
    QGuiApplication::setApplicationDisplayName("Q60Desk");
    InitializeKeloIni(false);
    KeloIni->ProgLanguageFile = ExeFolder + "Q60Desk_Deutsch.KLF";
    // The caption file has to exist before the window is created, as the constructor already puts
    // the translated word in front of the legal notice.
    WriteFile(KeloIni->ProgLanguageFile, "[FormKeloSplashWinCaps]\r\nLabelCopyright=Urheberrecht\r\n");
    auto *w = new TFormKeloSplashWin();
    EXPECT_EQ(w->windowTitle(), "Q60Desk");
    EXPECT_EQ(w->VersionLabel->text(), "Version 5.6.7.8");
    EXPECT_EQ(w->VersionLabel->pos(), QPoint(228, 167));
    EXPECT_EQ(w->VersionLabel->font().pixelSize(), 15);
    EXPECT_TRUE(w->VersionLabel->font().bold());
    EXPECT_EQ(w->LabelCopyright->text().toStdString(), "Urheberrecht \xC2\xA9 2026 norv-Haus");
    EXPECT_EQ(w->LabelCopyright->pos(), QPoint(228, 200));
    EXPECT_EQ(w->EMCLabel->text(), "-EMC");
    EXPECT_TRUE(w->EMCLabel->isHidden());
    EXPECT_EQ(w->EMCLabel->x(), w->VersionLabel->x() + w->VersionLabel->width());
    EXPECT_EQ(w->size(), w->SplashImage->pixmap().size());
    EXPECT_EQ(w->SplashImage->pos(), QPoint(0, 0));
    EXPECT_EQ(w->MayContinue, 0);
    // The wait timer runs from construction on, while the one for the display time is only
    // prepared.
    EXPECT_TRUE(w->TimerPreWait->isActive());
    EXPECT_EQ(w->TimerPreWait->interval(), 1500);
    EXPECT_FALSE(w->TimerSplashDur->isActive());
    EXPECT_EQ(w->TimerSplashDur->interval(), 1600);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    delete w;
    // The display name belongs to the whole application and would otherwise carry over into later
    // tests.
    QGuiApplication::setApplicationDisplayName(QString());
}

// The copyright line as a program of the suite shows it: the caption once, then the
// program's own copyright text.
TEST_F(SplashTest, CopyrightLineOfTheSuitesProgramsNamesItOnce)
{
    ExeLegalNotice = GetExeLegalCopyright();
    ASSERT_FALSE(ExeLegalNotice.empty());
    auto *w = new TFormKeloSplashWin();
    const std::string line = w->LabelCopyright->text().toStdString();
    EXPECT_EQ(line, "Copyright " + ExeLegalNotice);
    // The search starts at position 1 to step over the caption at position 0; a second hit would
    // mean that the notice repeats the word.
    EXPECT_EQ(line.find("Copyright", 1), std::string::npos) << line;
    delete w;
}

TEST_F(SplashTest, AnyOtherKeyEndsTheWaitEarly)
{
    auto *w = new TFormKeloSplashWin();
    QPointer<TFormKeloSplashWin> p(w);
    During(w, [](TFormKeloSplashWin *s) { QTest::keyClick(s, Qt::Key_A); });
    w->show();   // returns when the wait ends
    ASSERT_TRUE(p);
    EXPECT_EQ(w->MayContinue, 1);
    EXPECT_TRUE(w->TimerPreWait->isActive());   // ended before the 1500 ms
    EXPECT_TRUE(w->isVisible());
    w->close();
    Deleted();
    EXPECT_TRUE(p.isNull());   // closing frees it
}

TEST_F(SplashTest, EscapeClosesAtOnce)
{
    auto *w = new TFormKeloSplashWin();
    QPointer<TFormKeloSplashWin> p(w);
    During(w, [](TFormKeloSplashWin *s) { QTest::keyClick(s, Qt::Key_Escape); });
    w->show();
    // Closing hides the window at once but frees it later, so w can still be read until Deleted()
    // runs. MayContinue stays 0, which tells this end apart from a wait that was cut short.
    ASSERT_TRUE(p);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->MayContinue, 0);
    Deleted();
    EXPECT_TRUE(p.isNull());
}

TEST_F(SplashTest, MouseEndsTheWaitAndDoubleClickCloses)
{
    auto *w = new TFormKeloSplashWin();
    QPointer<TFormKeloSplashWin> p(w);
    During(w, [](TFormKeloSplashWin *s) { QTest::mousePress(s, Qt::LeftButton, {}, QPoint(10, 10)); });
    w->show();
    EXPECT_EQ(w->MayContinue, 1);
    EXPECT_TRUE(w->isVisible());
    QTest::mouseDClick(w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(w->isVisible());
    Deleted();
    EXPECT_TRUE(p.isNull());
}

TEST_F(SplashTest, TimersEndTheWaitAndClose)
{
    auto *w = new TFormKeloSplashWin();
    QPointer<TFormKeloSplashWin> p(w);
    // Shortened before show(), so the timer itself ends the wait after 10 ms and no input is
    // needed.
    w->TimerPreWait->setInterval(10);
    w->show();
    EXPECT_EQ(w->MayContinue, 1);
    EXPECT_FALSE(w->TimerPreWait->isActive());   // it stopped itself
    w->TimerSplashDur->setInterval(10);
    w->TimerSplashDur->start();
    // The wait handles events and may already free the window, so the null check has to come
    // before isVisible().
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.isNull() || !p->isVisible(); }, 2000));
    Deleted();
    EXPECT_TRUE(p.isNull());
}

TEST_F(SplashTest, DataModuleComponents)
{
    InitializeKeloIni(false);
    {
        TDataModulePubComp dm;
        EXPECT_EQ(DataModulePubComp, &dm);
        EXPECT_EQ(dm.TimerShowChildForm->interval(), 80);
        EXPECT_FALSE(dm.TimerShowChildForm->isActive());
        EXPECT_EQ(dm.ImageListDevNormal.BkColor, QColor(Qt::white));
        EXPECT_EQ(dm.ImageListDevNormal.AllocBy, 1);
        EXPECT_FALSE(dm.ImageListDevNormal.Masked);
        EXPECT_EQ(dm.OpenDialogFAFile->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dm.SaveDialogFAFile->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(dm.SaveDialogFAFile->testOption(QFileDialog::DontConfirmOverwrite));
        ASSERT_NE(dm.PrinterSetupDialog, nullptr);
        // A second module does not take over the global pointer, which stays with the first one.
        // Both are gone at the end of the block, second before dm, and the pointer is null again.
        TDataModulePubComp second;
        EXPECT_EQ(DataModulePubComp, &dm);
    }
    EXPECT_EQ(DataModulePubComp, nullptr);
}

} // namespace
