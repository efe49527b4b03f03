// Windows keep their frame on the screen's free area, wherever the window manager put them
// and however large they came: the rule, and a window on the offscreen platform (whose
// windows have a frame).
#include "ScreenFit.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QApplication *App()
{
    static int argc = 1;
    static char name[] = "ScreenFitTest";
    static char *argv[] = {name, nullptr};
    static QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication *>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return app;
}

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

} // namespace

TEST(ScreenFit, FrameOnScreenRule)
{
    const QRect screen(0, 0, 1366, 768);
    struct Case {
        const char *what;
        QRect frame;
        QRect want;
    } cases[] = {
        {"inside stays", {10, 10, 600, 400}, {10, 10, 600, 400}},
        {"15 px below comes up", {0, 20, 1366, 763}, {0, 5, 1366, 763}},
        {"past the right edge comes left", {1000, 100, 500, 300}, {866, 100, 500, 300}},
        {"above and left comes down and right", {-30, -5, 400, 300}, {0, 0, 400, 300}},
        {"taller than the screen keeps its size, its top on the screen", {0, 100, 800, 900}, {0, 0, 800, 900}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FrameOnScreen(c.frame, screen), c.want) << c.what;
    // A screen below another: its own area counts.
    EXPECT_EQ(FrameOnScreen({0, 1500, 400, 300}, {0, 768, 1366, 768}), QRect(0, 1236, 400, 300));
}

TEST(ScreenFit, AShownWindowIsBroughtOnTheScreenOnceThenLeftToTheUser)
{
    App();
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget w;
    KeepFrameOnScreen(&w);
    KeepFrameOnScreen(&w);   // once is enough
    w.resize(300, 200);
    w.move(free.right() - 100, free.bottom() - 50);   // where a window manager might put it
    w.show();
    Settle();
    EXPECT_TRUE(free.contains(w.frameGeometry())) << w.frameGeometry().x() << "," << w.frameGeometry().y();
    EXPECT_EQ(w.size(), QSize(300, 200));
    // Moved by the user afterwards, it stays where it was put.
    w.move(free.right() - 100, free.top() + 10);
    Settle();
    EXPECT_EQ(w.pos(), QPoint(free.right() - 100, free.top() + 10));
    // Shown again, it is brought back.
    w.hide();
    w.show();
    Settle();
    EXPECT_TRUE(free.contains(w.frameGeometry()));
    // Taller than the screen: its size stays, its title bar on the screen.
    QWidget tall;
    KeepFrameOnScreen(&tall);
    tall.resize(300, free.height() + 200);
    tall.move(free.left() + 10, free.top() + 50);
    tall.show();
    Settle();
    EXPECT_EQ(tall.frameGeometry().top(), free.top());
    EXPECT_EQ(tall.height(), free.height() + 200);
}
