// KeloCanAddressTool's main window end to end: the CAN adapter stand-in on the simulated bus
// with the device simulator's application-mode sensors and an analyzer on the far side, real
// widgets on the offscreen platform, message boxes answered from a script.
#include "UnitCanAddressForm.h"
#include "UnattendedRun.h"
#include "UnitCanAddressForms.h"

#include "Dialogs.h"
#include "IniFiles.h"
#include "UnitCanPort.h"
#include "UnitNorvCAN.h"

#include "CanAddressFormFixture.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QElapsedTimer>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

const char *kBus = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                   "[CanAnalyzer]\nAnalyzer=1\nNode=0x123\nSubKind=33\nFA=1,0,0,2,8000\nFA=2,0,0,1,8000\n"
                   "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\nLogical=1\nReported=1\nSlots=1:1\nAddress=1\nBusId=1\n"
                   "[CanSensor]\nNode=0x28002\nSubKind=9\nImage=ATMEL\nIdText=10_00002\nLogical=2\nReported=1\nSlots=1:2\nAddress=2\nBusId=2\nMaster=0\n"
                   "[CanSensor]\nNode=0x28003\nSubKind=9\nImage=M950\nIdText=10_00003\nLogical=3\nReported=1\nSlots=2:1\nAddress=3\nBusId=3\n";

const char *kOne = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                   "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n";

std::vector<std::string> BoxTexts()
{
    std::vector<std::string> t;
    for (const auto &s : DialogScript::History())
        t.push_back(s.text);
    return t;
}

bool Shown(const std::string &Part)
{
    for (const auto &t : BoxTexts())
        if (t.find(Part) != std::string::npos)
            return true;
    return false;
}

class CanAddressFormTest : public CanAddressFormFixture {
protected:
    static void SetUpTestSuite() { q60test::App("UnitCanAddressFormTest"); }
    void Begin(const char *Scenario) { StartBus("canaddrform", Scenario); }
    std::unique_ptr<TCanAddressForm> Make(std::vector<std::string> Params) { return MakeForm(std::move(Params)); }
    void Link(TCanAddressForm &f)
    {
        f.StartButtonClick();
        f.ScanTimer->stop();
        ASSERT_NE(f.CanThread(), nullptr);
    }
    // The advanced desk at 1366 x 768 on the simulated bus, its three sensors listed.
    void ScanOnTheAdvancedDesk(std::unique_ptr<TCanAddressForm> &f)
    {
        Begin(kBus);
        f = Make({"-x", "-vkx"});
        f->resize(1366, 768);
        f->show();
        Link(*f);
        f->ScanButtonClick();
        ASSERT_EQ(f->RowCount(), 3) << sim.Command("CANFRAMES");
    }
    static void Pump(int Ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < Ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

} // namespace

TEST_F(CanAddressFormTest, ScanListsThreeSensorsWithTheirColumns)
{
    Begin(kBus);
    auto f = Make({"-x"});
    Link(*f);
    f->ScanButtonClick();
    ASSERT_EQ(f->RowCount(), 3) << ::testing::PrintToString(BoxTexts()) << sim.Command("CANFRAMES");
    // Sorted by logical address.
    const std::vector<std::string> row0 = {"10_00001", "1 (0x01)", "RNGE7.08", "Master", "500 kBit/s", "Valid", "A",
                                           "4.01..06 Emu", "atm_10", "ATMEGA / 16 kBit", "2.01", "3"};
    for (int c = 0; c < SensorListColumnCount; ++c)
        EXPECT_EQ(f->RowText(0, c), row0[static_cast<size_t>(c)]) << c;
    EXPECT_EQ(f->RowText(1, colMS), "Slave");
    const std::vector<std::string> row2 = {"10_00003", "3 (0x03)", "RNGE7.06", "Master", "500 kBit/s", "Valid", "N/A",
                                           "N/A", "can_4d31", "M950xx / 4 kBit", "2.01", "N/A"};
    for (int c = 0; c < SensorListColumnCount; ++c)
        EXPECT_EQ(f->RowText(2, c), row2[static_cast<size_t>(c)]) << c;
    EXPECT_TRUE(f->AnalyzerSeen);
    EXPECT_EQ(f->AnalyzerNodeId, 0x123);
    EXPECT_TRUE(f->AnaPresentLabel->isVisible() || !f->isVisible());
    EXPECT_EQ(f->AnaPresentLabel->text().toStdString(), "Analyzer '16 0291' (0x123) is present in system !");
    // The analyzer's configuration came over CAN: two doors of 2 and 1 sensors.
    EXPECT_TRUE(f->AnalyzerConfigRead);
    EXPECT_EQ(f->Q60ConfigurationForm->AssignmentAddresses(), (std::vector<std::string>{"1 (0x01)", "2 (0x02)", "3 (0x03)"}));
    EXPECT_TRUE(f->SysCheckButton->isEnabled());
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());

    // The system check finds nothing to complain about (the older sensor counts as mode 1, range A).
    f->SysCheckButtonClick();
    EXPECT_TRUE(f->LastCheckMessages.empty()) << ::testing::PrintToString(f->LastCheckMessages);
    EXPECT_EQ(f->LastCheckResult, "Everything is okay; no errors and/or warnings were found");
    // A sensor at another speed is reported.
    f->Sensors()[2]->WorkImage[40] = 0;
    f->SysCheckButtonClick();
    EXPECT_EQ(f->LastCheckMessages,
              (std::vector<std::string>{"The CAN bus speed is not consistent across all sensors.",
                                        "The configured CAN bus speed for sensor 3 (0x03) differs from the analyzer "
                                        "setting (which is also the currently active bus speed)."}));
    EXPECT_EQ(f->LastCheckResult, "There are problems; errors and/or warnings were found");

    // Unplugged: the next scan drops it with the event.
    ASSERT_EQ(sim.Command("CANAPP 0x28002 SILENT 1"), "OK");
    f->ScanButtonClick();
    EXPECT_EQ(f->RowCount(), 2);
    bool logged = false;
    for (int i = 0; i < f->LogForm->RowCount(); ++i)
        logged = logged || f->LogForm->EventText(i) == "Sensor '10_00002' (0x28002) is no longer connected";
    EXPECT_TRUE(logged);

    f->StopButtonClick();
    EXPECT_EQ(f->RowCount(), 0);
    EXPECT_EQ(f->CanThread(), nullptr);
    f->close();
}

TEST_F(CanAddressFormTest, RendersReadablyAt1366x768)
{
    std::unique_ptr<TCanAddressForm> f;
    ASSERT_NO_FATAL_FAILURE(ScanOnTheAdvancedDesk(f));
    f->LogCheckBox->click();
    Pump(100);
    const QPixmap shot = f->grab();
    EXPECT_EQ(shot.width(), 1366);
    const char *out = std::getenv("Q60_SCREENSHOT_DIR");
    if (out) {
        shot.save(QString::fromStdString(std::string(out) + "/KeloCanAddressTool.png"));
        f->LogForm->grab().save(QString::fromStdString(std::string(out) + "/KeloCanAddressToolLog.png"));
    }
    // Every column's header text fits its column.
    const QFontMetrics fm(f->SensorListView->header()->font());
    for (int c = 0; c < SensorListColumnCount; ++c)
        EXPECT_LE(fm.horizontalAdvance(f->SensorListView->headerItem()->text(c)), f->SensorListView->columnWidth(c)) << c;
    f->StopButtonClick();
    f->close();
}

// In a desktop's larger font every title and every text of the sensor list fits its
// column instead of ending in "...".
TEST_F(CanAddressFormTest, ListTextsFitTheirColumnsInALargerFont)
{
    const q60test::ScopedAppFont font(12);
    std::unique_ptr<TCanAddressForm> f;
    ASSERT_NO_FATAL_FAILURE(ScanOnTheAdvancedDesk(f));
    const QFontMetrics fm(f->SensorListView->font());
    // A cell's text stands inside the item view's margin on either side.
    const int margin =
        2 * (f->SensorListView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, f->SensorListView) + 1);
    for (int c = 0; c < SensorListColumnCount; ++c) {
        const int width = f->SensorListView->columnWidth(c);
        EXPECT_LE(QFontMetrics(f->SensorListView->header()->font())
                      .horizontalAdvance(f->SensorListView->headerItem()->text(c)),
                  width)
            << c;
        for (int r = 0; r < f->SensorListView->topLevelItemCount(); ++r) {
            const QString text = f->SensorListView->topLevelItem(r)->text(c);
            EXPECT_LE(fm.horizontalAdvance(text) + margin, width) << r << "," << c << " " << text.toStdString();
        }
    }
    f->StopButtonClick();
    f->close();
}

TEST_F(CanAddressFormTest, TheOrdinaryDeskShowsTheFirstEightColumnsLarger)
{
    Begin(kBus);
    auto f = Make({});
    f->resize(1366, 768);
    f->show();
    Link(*f);
    f->ScanButtonClick();
    ASSERT_EQ(f->RowCount(), 3);
    for (int c = 8; c < SensorListColumnCount; ++c)
        EXPECT_EQ(f->SensorListView->columnWidth(c), 0) << c;
    EXPECT_FALSE(f->ConfigureButton->isEnabled());   // configuration is for the advanced desk
    if (const char *out = std::getenv("Q60_SCREENSHOT_DIR"))
        f->grab().save(QString::fromStdString(std::string(out) + "/KeloCanAddressToolOrdinary.png"));
    f->StopButtonClick();
    f->close();
}

TEST_F(CanAddressFormTest, BadChecksumInTheOrdinaryDeskEndsTheProgram)
{
    Begin(kOne);
    ASSERT_EQ(sim.Command("CANAPP 0x28001 BADSUM"), "OK");
    auto f = Make({});
    Link(*f);
    DialogScript::QueueAnswer(mrNo);   // "treat as valid anyway ?"
    f->ScanButtonClick();
    EXPECT_EQ(BoxTexts().at(0), "Invalid configuration detected, treat as valid anyway ?");
    EXPECT_TRUE(Shown("At least one E\xC2\xB2PROM read error has occured."));
    EXPECT_TRUE(Shown("Stable operation cannot be guaranteed for your current configuration. Application will be terminated."));
    EXPECT_TRUE(f->Terminated);
    EXPECT_TRUE(f->ErrorShown);
    EXPECT_EQ(f->CanThread(), nullptr);
}

TEST_F(CanAddressFormTest, BadChecksumInTheAdvancedDeskIsOnlyAWarning)
{
    Begin(kOne);
    ASSERT_EQ(sim.Command("CANAPP 0x28001 BADSUM"), "OK");
    auto f = Make({"-x"});
    Link(*f);
    DialogScript::QueueAnswer(mrYes);
    f->ScanButtonClick();
    ASSERT_EQ(f->RowCount(), 1);
    EXPECT_EQ(f->RowText(0, colStatus), "Valid");
    EXPECT_TRUE(Shown("At least one E\xC2\xB2PROM read error has occured."));
    EXPECT_FALSE(f->Terminated);
    EXPECT_FALSE(f->Sensors()[0]->ChecksumValid);
    f->StopButtonClick();
    f->close();
}

TEST_F(CanAddressFormTest, AnotherToolOnTheBusEndsTheProgram)
{
    Begin(kOne);
    auto f = Make({"-x"});
    Link(*f);
    ASSERT_EQ(sim.Command("CANAPP OTHERTOOL"), "OK");
    Pump(200);
    f->ScanButtonClick();
    EXPECT_TRUE(Shown("Another norv service tool (Q60Desk, KELO CAN Address Tool) is operating on the same CAN bus."));
    EXPECT_TRUE(f->Terminated);
}

TEST_F(CanAddressFormTest, UnattendedReadOutWritesTheResultFileAndCloses)
{
    Begin(kOne);
    auto f = Make({"-a"});
    EXPECT_EQ(f->AutoModeLabel->text().toStdString(), "Automatic mode");
    f->show();
    QElapsedTimer t;
    t.start();
    while (f->isVisible() && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(f->isVisible()) << ::testing::PrintToString(BoxTexts());
    EXPECT_FALSE(f->ErrorShown) << ::testing::PrintToString(BoxTexts());
    TMemIniFile result(f->ResultFileName());
    EXPECT_EQ(result.ReadString("KeloCanAddressTool", "ConfigutationDone", "?"), "no");
    EXPECT_EQ(result.ReadString("KeloCanAddressTool", "ConfigutationSuccessful", "?"), "no");
    EXPECT_TRUE(result.ValueExists("KeloCanAddressTool", "Version"));
    EXPECT_EQ(result.ReadString("KeloCanAddressTool", "DateTimeOfConfigutation", "").size(), 19u);
    EXPECT_EQ(result.ReadString("Immanent", "DeviceNumber", "?"), "");
    EXPECT_EQ(result.ReadString("NewParameters", "BaudRate", "?"), "");
    TMemIniFile own(f->IniFileName);
    EXPECT_FALSE(own.ReadBool("Automatic Mode", "Error", true));
    // The image was saved for the read-out.
    bool saved = false;
    for (const auto &e : q60test::fs::directory_iterator(dir / "export"))
        saved = saved || e.path().filename().string().rfind("10_00001 ", 0) == 0;
    EXPECT_TRUE(saved);
}

// One EEPROM answer sent twice: read as it came, the older sensor's image would be shifted by
// a group, its checksum and serial broken, and the automatic mode would rebuild it as another
// sensor (12_12345). It is read again instead, and the sensor keeps its own image.
TEST_F(CanAddressFormTest, ARepeatedEepromAnswerDoesNotMakeAnotherSensor)
{
    Begin("[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
          "[CanSensor]\nNode=0x28002\nSubKind=9\nImage=M950\nIdText=10_00002\n");
    ASSERT_EQ(sim.Command("CANAPP 0x28002 DUPLICATE 10"), "OK");
    const std::string own = sim.Command("CANAPP 0x28002 IMAGE");
    auto f = Make({"-a"});
    Link(*f);
    f->ScanButtonClick();
    ASSERT_EQ(f->RowCount(), 1);
    EXPECT_EQ(f->RowText(0, colSerial), "10_00002");
    EXPECT_EQ(f->RowText(0, colStatus), "Valid");
    const TSensorEntry &e = *f->Sensors()[0];
    EXPECT_TRUE(e.ChecksumValid);
    EXPECT_FALSE(e.MarkedForWrite);
    std::string read = "OK ";
    for (int i = 0; i < 512; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", e.ReadImage[size_t(i)]);
        read += b;
    }
    EXPECT_EQ(read, own);
    bool reported = false;
    for (int i = 0; i < f->LogForm->RowCount(); ++i)
        reported = reported || f->LogForm->EventText(i) ==
                                   "Unexpected E\xC2\xB2PROM answer from sensor '10_00002' (0x28002), reading its configuration again";
    EXPECT_TRUE(reported);
    f->close();
}

// A sensor of the other family ends the automatic mode; the scan still goes on to the
// configuration, which the technician now does by hand.
TEST_F(CanAddressFormTest, ASensorOfTheOtherFamilyEndsTheModeAndConfigurationFollows)
{
    Begin("[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
          "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=RXYO\nType=RNGE7.08\nIdText=10_00001\n");
    auto f = Make({"-x", "-a"});
    int configured = 0;
    const auto saved = CanAddressOperations().Configure;
    CanAddressOperations().Configure = [&](TCanAddressForm &) { ++configured; };
    Link(*f);
    f->ScanButtonClick();
    CanAddressOperations().Configure = saved;
    EXPECT_TRUE(Shown("Only RNGE7 sensor may be connected when automatic mode for RNGE7 sensors is active ! Mode disabled."));
    EXPECT_FALSE(f->Startup.AutomaticMode);
    EXPECT_EQ(configured, 1);
    f->close();
}

// A sensor that answers the device query late, while the bus is busy meanwhile: the scan keeps
// collecting as long as messages come, and lists it.
TEST_F(CanAddressFormTest, ABusyBusKeepsTheScanCollectingForALateAnswer)
{
    Begin("[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
          "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n"
          "[CanSensor]\nNode=0x28002\nSubKind=9\nImage=ATMEL\nIdText=10_00002\n");
    auto f = Make({"-x"});
    // Each wait may take a second on a loaded machine; the late answer comes after the quiet
    // time has long passed since the first.
    f->CollectWaitMs = 1000;
    const int late = 3 * f->QuietMs;
    ASSERT_EQ(sim.Command("CANAPP 0x28002 LATE " + std::to_string(late)), "OK");
    Link(*f);
    f->ScanButtonClick();
    ASSERT_EQ(f->RowCount(), 2) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(f->RowText(1, colSerial), "10_00002");
    f->StopButtonClick();
    f->close();
}

// A list or a switch value the run cannot take leaves an ordinary desk, which says why it is
// not the automatic run it was started as. The run has failed for good before anything went
// onto the bus, whatever switch stands after the refused one: the window shown starts no run
// by itself, and closed it writes no result.
TEST_F(CanAddressFormTest, ARefusedAutomaticListLeavesADeskThatSaysWhy)
{
    Begin(kOne);
    const std::string together = "You must not use -systemspeed and -a at the same time ! Automatic mode disabled.";
    const struct {
        std::vector<std::string> params;
        std::string why;
    } refused[] = {
        {{"-a", "slave,+2"}, "Invalid address for automatic mode ! Mode disabled."},
        {{"-a", "slave,2", "-systemspeed", "250"}, together},
        {{"-systemspeed", "abc", "-a", "slave,2", "-speed", "500"}, together},
        {{"-a", "slave,2", "-type", "A\tB"}, "Invalid product type with -type \"A\\x09B\": it holds a control character !"},
        {{"-a", "slave,2", "-AUTOEXE"}, "\"-AUTOEXE\" is no switch of KeloCanAddressTool."},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(::testing::PrintToString(r.params));
        auto f = Make(r.params);
        EXPECT_FALSE(f->Startup.AutomaticMode);
        EXPECT_FALSE(UnattendedRun::IsOn());
        EXPECT_FALSE(f->AutoModeLabel->isHidden());
        EXPECT_EQ(f->AutoModeLabel->text().toStdString(), "The automatic run stopped: " + r.why);
        EXPECT_EQ(f->AutomaticRunFailure, "automatic mode was refused before anything was sent: " + r.why);
        f->show();
        QApplication::processEvents();
        EXPECT_FALSE(f->AutoModeTimer->isActive());
        EXPECT_EQ(f->CanThread(), nullptr);
        f->close();
        EXPECT_FALSE(q60test::fs::exists(f->ResultFileName()));
        EXPECT_EQ(sim.Command("CANFRAMES").substr(0, 5), "OK 0 ");
        EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
    }
    // Two refusals: the first is the reason the run is over, the red line names both.
    auto f = Make({"-a", "slave,+2", "-speed=250", "-frobnicate"});
    EXPECT_EQ(f->AutomaticRunFailure,
              "automatic mode was refused before anything was sent: \"-speed=250\" is no switch: the value of -speed is "
              "the parameter after it (-speed 250).");
    EXPECT_EQ(f->AutoModeLabel->text().toStdString(),
              "The automatic run stopped: \"-speed=250\" is no switch: the value of -speed is the parameter after it "
              "(-speed 250). \"-frobnicate\" is no switch of KeloCanAddressTool. Invalid address for automatic mode ! "
              "Mode disabled.");
    f->close();
}

// Started by hand with a switch it does not know or a value it refuses, the program names them
// in one box, the switches it knows beside an unknown one, and uses none of the refused values;
// it ends with a non-zero code when closed.
TEST_F(CanAddressFormTest, ARefusedSwitchByHandIsNamedInABox)
{
    Begin(kOne);
    auto f = Make({"-x", "-off", "99999", "-AUTOEXE", "-tables"});
    EXPECT_TRUE(f->LineRefused);
    EXPECT_FALSE(f->Startup.OffsetsAllowed);
    EXPECT_TRUE(f->Startup.TablesAllowed);
    EXPECT_TRUE(f->AutoModeLabel->isHidden());
    const std::vector<std::string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
    EXPECT_EQ(boxes[0].rfind("\"-AUTOEXE\" is no switch of KeloCanAddressTool.\r\nInvalid emulation offset with -off "
                             "\"99999\". Only whole numbers from -32768 to 32767 are allowed ! Emulation offsets are not "
                             "filled in.\r\nKeloCanAddressTool knows these switches: -a [type[,address[,...]]], ",
                             0),
              0u)
        << boxes[0];
    EXPECT_TRUE(f->ErrorShown);
    f->show();
    QApplication::processEvents();
    EXPECT_FALSE(f->OffsetButton->isVisible());
    f->close();
    EXPECT_TRUE(f->AutomaticRunFailure.empty());
}

TEST_F(CanAddressFormTest, TwoSensorsSwitchTheAutomaticModeOff)
{
    Begin(kBus);
    auto f = Make({"-a"});
    Link(*f);
    f->ScanButtonClick();
    EXPECT_TRUE(Shown("Only one sensor may be connected at the same time when automatic mode is active ! Mode disabled."));
    EXPECT_FALSE(f->Startup.AutomaticMode);
    EXPECT_FALSE(f->ClosePending);
    // Whoever comes to the desk reads why the run stopped, which went to the console only.
    EXPECT_FALSE(f->AutoModeLabel->isHidden());
    EXPECT_EQ(f->AutoModeLabel->text().toStdString(),
              "The automatic run stopped: Only one sensor may be connected at the same time when automatic mode is "
              "active ! Mode disabled.");
    // The window stays for the technician; closed, the run reports that it did not do its job.
    EXPECT_TRUE(f->AutomaticRunFailure.empty());
    f->close();
    EXPECT_FALSE(q60test::fs::exists(f->ResultFileName()));
    TMemIniFile own(f->IniFileName);
    EXPECT_TRUE(own.ReadBool("Automatic Mode", "Error", false));
    EXPECT_EQ(f->AutomaticRunFailure,
              "automatic mode was ended: Only one sensor may be connected at the same time when automatic mode is "
              "active ! Mode disabled.");
}

// The sensor leaves the bus while the unattended run reads it: the question whether to try
// again is never shown (nobody is there to answer it): it goes to the console, is answered
// with giving up at once, and the run saves no image of a sensor it did not read and ends by
// itself as failed. The test answers no box: the script is off, and a box that were shown
// would be found by the watch and fail the test instead of holding it.
TEST_F(CanAddressFormTest, ASensorGoneInTheMiddleOfAnUnattendedRunEndsItAtTheFirstQuestion)
{
    Begin(kOne);
    DialogScript::Deactivate();
    auto f = Make({"-a"});
    f->EepromReplyWindowMs = 200;
    f->ControllerWindowMs = 200;
    f->ErrorStatusWaitMs = 200;
    bool unplugged = false;
    std::vector<std::string> waiting;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (int i = 0; !unplugged && i < f->LogForm->RowCount(); ++i)
            if (f->LogForm->EventText(i).rfind("Recognized new sensor", 0) == 0) {
                unplugged = true;
                ASSERT_EQ(sim.Command("CANAPP 0x28001 SILENT 1"), "OK");
            }
        if (QWidget *box = QApplication::activeModalWidget()) {
            waiting.push_back(box->windowTitle().toStdString());
            box->close();
        }
    });
    watch.start();
    ::testing::internal::CaptureStderr();
    f->show();
    QElapsedTimer t;
    t.start();
    while (f->isVisible() && t.elapsed() < 60000 * q60test::SlowdownFactor())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    watch.stop();
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(unplugged);
    EXPECT_TRUE(waiting.empty()) << "boxes waited for an answer: " << ::testing::PrintToString(waiting);
    EXPECT_FALSE(f->isVisible()) << console;
    size_t questions = 0;
    for (size_t at = console.find("Do you want to retry ?"); at != std::string::npos;
         at = console.find("Do you want to retry ?", at + 1))
        ++questions;
    EXPECT_EQ(questions, 1u) << console;
    EXPECT_NE(f->AutomaticRunFailure.find("(not tried again)"), std::string::npos) << f->AutomaticRunFailure;
    TMemIniFile result(f->ResultFileName());
    EXPECT_EQ(result.ReadString("KeloCanAddressTool", "ConfigutationDone", "?"), "no");
    EXPECT_TRUE(q60test::fs::is_empty(dir / "export"));
}

// The picture beside the verdict says the same as its text: the sun (a yellow disc with its
// rays, and room between them) when the check found nothing, a grey cloud with no yellow
// in it when it found something; not a plain yellow lamp beside "Everything is okay".
TEST_F(CanAddressFormTest, TheSystemChecksPictureMatchesItsVerdict)
{
    auto yellow = [](QRgb c) { return qAlpha(c) > 128 && qRed(c) > 200 && qGreen(c) > 120 && qBlue(c) < 90; };
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "no findings" : "findings");
        TSystemCheckForm form;
        if (!ok)
            form.AddCheckMessage("The CAN bus speed is not consistent across all sensors.");
        form.SetCheckResult(form.CheckMessageCount() == 0, ok ? "Everything is okay; no errors and/or warnings were found"
                                                              : "There are problems; errors and/or warnings were found");
        auto *light = form.findChild<QLabel *>("ResultImage");
        ASSERT_NE(light, nullptr);
        form.show();
        QApplication::processEvents();
        const QImage picture = light->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(picture.size(), QSize(32, 32));
        int yellowPixels = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                yellowPixels += yellow(picture.pixel(x, y));
        const QRgb background = light->palette().color(light->backgroundRole()).rgba();
        if (ok) {
            EXPECT_TRUE(yellow(picture.pixel(16, 16)));
            // A ray straight up, and the background between two rays.
            EXPECT_NE(picture.pixel(16, 3), background);
            EXPECT_EQ(picture.pixel(28, 21), background);
        } else {
            EXPECT_EQ(yellowPixels, 0);
            EXPECT_NE(picture.pixel(16, 14), background);
        }
    }
}
