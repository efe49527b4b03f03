// KeloCanAddressTool's windows on a laptop screen of 1366 x 768: the main window opens inside
// the screen, border and all, and its bottom row (the desk switches, "About...") is on view;
// the analyzer's configuration, shown read-only, keeps its door labels and types readable, in
// its own window and in the sensor identification.
#include "UnitCanAddressForm.h"
#include "UnitCanAddressForms.h"
#include "UnitSensorSignal.h"

#include "Dialogs.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QElapsedTimer>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// The offscreen platform's screen made the laptop's before the application starts; the file
// is read when the application starts and removed then (LaptopApp).
// In a folder of the test's own: a fixed name in the shared temporary folder could be anyone's.
const std::string laptopScreenFolder = [] {
    std::string folder = (q60test::fs::temp_directory_path() / "laptop-screen-XXXXXX").string();
    return ::mkdtemp(folder.data()) ? folder : std::string();
}();
const std::string laptopScreenFile = laptopScreenFolder + "/laptop-screen.json";
const bool laptopScreen = [] {
    if (laptopScreenFolder.empty())
        return false;
    const std::string &file = laptopScreenFile;
    q60test::WriteFile(file, R"({"windowFrameMargins": true, "screens": [{"name": "Laptop", "x": 0, "y": 0,)"
                             R"( "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + file.c_str());
    return true;
}();

void LaptopApp()
{
    q60test::App("CanAddressScreenFitTest");
    std::error_code ec;
    if (!laptopScreenFolder.empty())
        q60test::fs::remove_all(laptopScreenFolder, ec);
}

} // namespace

TEST(CanAddressScreenFit, MainWindowOpensInsideALaptopScreen)
{
    ASSERT_TRUE(laptopScreen);
    LaptopApp();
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

// Wherever the window manager puts them: the main window and the event log end inside the
// screen, frame and all.
TEST(CanAddressScreenFit, MainWindowAndEventLogStayInsideWhereverTheyArePut)
{
    LaptopApp();
    DialogScript::Activate();
    TCanAddressForm f({"-x"});
    f.move(0, 60);
    f.show();
    TLogForm log;
    log.move(900, 600);
    log.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QRect free = f.screen()->availableGeometry();
    for (QWidget *w : {static_cast<QWidget *>(&f), static_cast<QWidget *>(&log)}) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        EXPECT_TRUE(free.contains(w->frameGeometry()))
            << w->frameGeometry().x() << "," << w->frameGeometry().y() << " " << w->frameGeometry().width() << "x"
            << w->frameGeometry().height();
    }
    log.close();
    f.close();
    DialogScript::Deactivate();
}

// A window manager whose title bar (with a panel) takes more than the room the start size
// leaves: the window, as tall as the free area, is made shorter once its frame is known,
// so that frame and bottom row ("About...") stay on the screen.
TEST(CanAddressScreenFit, AFrameTallerThanTheRoomLeftMakesTheWindowShorter)
{
    LaptopApp();
    DialogScript::Activate();
    TCanAddressForm f({"-x"});
    const QRect free = f.screen()->availableGeometry();
    f.resize(free.width(), free.height());
    f.show();
    // The frame is known, and the window fitted to it, once the platform has framed it.
    QElapsedTimer t;
    t.start();
    while (!free.contains(f.frameGeometry()) && t.elapsed() < 5000 * q60test::SlowdownFactor())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(free.contains(f.frameGeometry()))
        << f.frameGeometry().y() << " + " << f.frameGeometry().height() << " on " << free.height() << " (window " << f.height() << ")";
    const QRect about(f.AboutLabel->mapToGlobal(QPoint(0, 0)), f.AboutLabel->size());
    EXPECT_TRUE(free.contains(about)) << about.bottom() << " on " << free.bottom();
    f.close();
    DialogScript::Deactivate();
}

namespace {

int Luminance(QRgb c) { return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000; }

// How far the most distinct pixel of the widget (its text) stands off its background colour.
int TextContrast(QWidget *w, QRgb Background)
{
    const QImage img = w->grab().toImage();
    int most = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            most = std::max(most, std::abs(Luminance(img.pixel(x, y)) - Luminance(Background)));
    return most;
}

} // namespace

TEST(CanAddressScreenFit, ShownConfigurationKeepsDoorLabelsAndTypesReadable)
{
    LaptopApp();
    TQ60ConfigurationForm f;
    f.SetDoorCount(2);
    f.AddDoor(2, 1, 1);
    f.AddDoor(1, 2, 2);
    f.show();
    QApplication::processEvents();
    struct Case {
        int door;
        const char *label, *type;
    };
    for (const Case &c : {Case{1, "#1", "Wide [2 Sensors]"}, Case{2, "#2", "Narrow [1 Sensor]"}}) {
        SCOPED_TRACE(c.label);
        const QRgb colour = 0xFF000000u | TQ60ConfigurationForm::DoorColours[size_t(c.door - 1)];
        QLabel *label = nullptr;
        for (QLabel *l : f.findChildren<QLabel *>())
            if (l->text() == c.label)
                label = l;
        QComboBox *type = nullptr;
        for (QComboBox *b : f.findChildren<QComboBox *>())
            if (b->currentText() == c.type)
                type = b;
        ASSERT_NE(label, nullptr);
        ASSERT_NE(type, nullptr);
        // Dark text on the pale door colour, not disabled grey that hardly differs from it.
        EXPECT_GE(TextContrast(label, colour), 100);
        EXPECT_GE(TextContrast(type, colour), 100);
    }
}

TEST(CanAddressScreenFit, IdentificationKeepsTheDoorTypesOfAReadConfigurationReadable)
{
    LaptopApp();
    DialogScript::Activate();
    TSensorSignalForm f(nullptr, 0);
    f.DoorRadioGroup->button(1)->click();   // two doors
    // As the main window shows a configuration read from the analyzer: the choices locked.
    for (QComboBox *b : f.TypeComboBoxes)
        b->setEnabled(false);
    f.show();
    QApplication::processEvents();
    for (int door = 1; door <= 2; ++door) {
        SCOPED_TRACE(door);
        const QRgb colour = 0xFF000000u | TQ60ConfigurationForm::DoorColours[size_t(door - 1)];
        EXPECT_GE(TextContrast(f.TypeComboBoxes[size_t(door - 1)], colour), 100);
    }
    DialogScript::Deactivate();
}
