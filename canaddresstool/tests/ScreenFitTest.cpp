// KeloCanAddressTool's main window on a laptop screen of 1366 x 768: it opens inside the
// screen, border and all, and its bottom row (the desk switches, "About...") is on view.
#include "UnitCanAddressForm.h"

#include "Dialogs.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QScreen>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The offscreen platform's screen made the laptop's before the application starts.
const bool laptopScreen = [] {
    const std::string file =
        (q60test::fs::temp_directory_path() / ("laptop-screen-" + std::to_string(getpid()) + ".json")).string();
    q60test::WriteFile(file, R"({"windowFrameMargins": true, "screens": [{"name": "Laptop", "x": 0, "y": 0,)"
                             R"( "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + file.c_str());
    return true;
}();

} // namespace

TEST(CanAddressScreenFit, MainWindowOpensInsideALaptopScreen)
{
    ASSERT_TRUE(laptopScreen);
    q60test::App("CanAddressScreenFitTest");
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768));
    DialogScript::Activate();
    struct Case {
        const char *desk;
        std::vector<std::string> params;
    };
    for (const Case &c : {Case{"ordinary", {}}, Case{"advanced", {"-x"}}}) {
        SCOPED_TRACE(c.desk);
        TCanAddressForm f(c.params);
        f.show();
        QApplication::processEvents();
        const QRect free = f.screen()->availableGeometry();
        EXPECT_TRUE(free.contains(f.frameGeometry()))
            << f.frameGeometry().width() << "x" << f.frameGeometry().height() << " on " << free.width() << "x"
            << free.height();
        // With room for a title bar of a real desktop as well.
        EXPECT_LE(f.height() + 30, free.height());
        for (QCheckBox *b : f.findChildren<QCheckBox *>())
            if (b->isVisible()) {
                EXPECT_TRUE(f.rect().contains(QRect(b->mapTo(&f, QPoint(0, 0)), b->size())))
                    << b->text().toStdString();
            }
        f.close();
    }
    DialogScript::Deactivate();
}
