// KeloCanAddressTool with the sensors behind an analyzer's service port: the scan lists the
// sensors the simulated analyzer reaches on its CAN bus, with their columns, and the signal
// view recognises the covered sensor in the analyzer's value stream.
#include "UnitCanAddressForm.h"
#include "UnitCanAddressForms.h"
#include "UnitCanOverVkx.h"
#include "UnitSensorSignal.h"

#include "Dialogs.h"
#include "TerminationSignals.h"

#include "CanToolSim.h"
#include "OwnProcess.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {

// Three sensors on the analyzer's bus: two of the ATMEL kind with logical addresses 1 and
// 2, one of the older kind without a logical address.
const char *const ThreeSensors = "[Analyzer]\nAddress=1\n"
                                 "Sensor=163841,2,16,1,2.01,RNGE7.08,atm_10\n"
                                 "Sensor=163842,2,16,2,2.01,RNGE7.08,atm_10\n"
                                 "Sensor=49155,1,4,0,2.01,RNGE7.06,can_4d31\n";
// Two sensors at the logical addresses 1 and 2 and a stream of twenty values a datagram.
const char *const TwoSensors = "[Analyzer]\nAddress=1\nStreamValues=20\n"
                               "Sensor=163841,2,16,1,2.01,RNGE7.08,atm_10\n"
                               "Sensor=163842,2,16,2,2.01,RNGE7.08,atm_10\n";

class ServicePortSensors : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::App("UnitCanAddressServiceSignalTest"); }
    void Start(const char *Scenario)
    {
        dir = q60test::FreshTestFolder("canaddrsvcsignal");
        q60test::WriteFile(dir / "port.ini", Scenario);
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "port.ini").string(), error)) << error;
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        if (!dir.empty())
            q60test::fs::remove_all(dir);
    }
    // The main window linked through the service port (VKX directly) and one scan done.
    std::unique_ptr<TCanAddressForm> StartAndScan(int Sensors)
    {
        auto f = std::make_unique<TCanAddressForm>(std::vector<std::string>{"-x", "-vkx"});
        f->DataFolder = (dir / "data").string() + "/";
        f->IniFileName = (dir / "KeloCanAddressTool.ini").string();
        f->QuietMs = 1500;
        f->EepromReplyWindowMs = 1500;
        const std::string com = sim.ComName;
        f->AskServicePort = [com](TCanAddressForm &form) {
            form.ServicePortName = com;
            form.ServiceLinkKind = 3;
            form.ServiceAnalyzerAddress = 1;
            return true;
        };
        f->ConfigureSerialLabelClick(true);
        // The analyzer has half a second to answer; on a loaded machine the technician may
        // have to start again, as the start's error box tells.
        for (int i = 0; i < 3 && f->CanThread() == nullptr; ++i) {
            f->ServicePortConfigured = true;
            f->StartButtonClick();
        }
        f->ScanTimer->stop();
        if (f->CanThread() != nullptr)
            DialogScript::ClearHistory();
        // A sensor that answers late is listed by the next scan, as every three seconds.
        for (int i = 0; i < 3 && f->CanThread() != nullptr && f->RowCount() < Sensors; ++i)
            f->ScanButtonClick();
        return f;
    }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> boxes;
        for (const auto &b : DialogScript::History())
            boxes.push_back(b.text);
        return boxes;
    }
    q60test::fs::path dir;
    TCanToolSim sim;
};

} // namespace

TEST_F(ServicePortSensors, ScanListsTheSensorsBehindTheAnalyzer)
{
    ASSERT_NO_FATAL_FAILURE(Start(ThreeSensors));
    auto f = StartAndScan(3);
    ASSERT_NE(f->CanThread(), nullptr);
    ASSERT_EQ(f->RowCount(), 3) << ::testing::PrintToString(Boxes());
    std::map<std::string, std::vector<std::string>> rows;
    for (int r = 0; r < f->RowCount(); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < SensorListColumnCount; ++c)
            cells.push_back(f->RowText(r, c));
        rows[cells[0]] = cells;
    }
    // "Serial No.", "Address", "Type", "M/S", "CAN Speed", "Status", "HR", "Mode", "Software",
    // "E²PROM", "Config.", "HV". The simulated sensors name their controller after the first six
    // characters of their product and report hardware version 1.
    const std::vector<std::vector<std::string>> want = {
        {"10_00001", "1 (0x01)", "RNGE7.08", "Slave", "1 MBit/s", "Valid", "? (0)", "Raw Data", "atm_10", "RNGE7. / 16 kBit", "2.01", "1"},
        {"10_00002", "2 (0x02)", "RNGE7.08", "Slave", "1 MBit/s", "Valid", "? (0)", "Raw Data", "atm_10", "RNGE7. / 16 kBit", "2.01", "1"},
        {"03_00003", "0x0C003", "RNGE7.06", "Slave", "1 MBit/s", "Valid", "N/A", "N/A", "can_4d31", "M950xx / 4 kBit", "2.01", "N/A"},
    };
    for (const auto &w : want) {
        ASSERT_TRUE(rows.count(w[0])) << w[0];
        const auto &got = rows[w[0]];
        for (size_t c = 0; c < w.size(); ++c)
            EXPECT_EQ(got[c], w[c]) << w[0] << " column " << c;
    }
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
    EXPECT_FALSE(f->ErrorShown);
    // The block-structured images came in bulk, the older one byte by byte.
    for (const TSensorEntry *e : f->Sensors())
        EXPECT_EQ(e->Bulk, e->NodeId == 49155 ? 0 : 1) << e->NodeId;
    EXPECT_EQ(f->LogForm->EventText(1).rfind("Recognized new sensor ", 0), 0u);
    f->StopButtonClick();
}

namespace {

class ServicePortSignal : public ServicePortSensors, public ::testing::WithParamInterface<int> {};

// The signal window as the system configuration fills it for the two sensors of TwoSensors
// behind the analyzer: one wide door.
void PrepareDetection(TSensorSignalForm &Form, TCanAddressForm &Main, TCanOverVkxCommunicationThread *CanOverVkx,
                      int ElementsPerSensor)
{
    Form.PauseMs = 100;
    for (const TSensorEntry *e : Main.Sensors()) {
        Form.NodeIds.push_back(e->NodeId);
        Form.AtmelFlags.push_back(true);
        Form.RxyoFlags.push_back(false);
        Form.Serials.push_back(e->NodeId == 163841 ? "10_00001" : "10_00002");
        Form.LogicalAddresses.push_back(e->WorkImage[41]);
    }
    Form.CanOverVkx = CanOverVkx;
    Form.AnalyzerAddress = Main.AnalyzerAddress;
    Form.AnalyzerNodeId = Main.AnalyzerNodeId;
    Form.ElementsPerSensor = ElementsPerSensor;
    Form.TypeComboBoxes[0]->setCurrentIndex(2);   // one wide door
    Form.TypeComboBoxClick(1);
    ASSERT_EQ(Form.AssignmentList->topLevelItemCount(), 2);
}

// The stream's values (hex) with sensor Covered (1 or 2, 0 for none) low: five elements a
// sensor, or nine in the narrow layout, of which the first, third, ... ninth count.
std::string StreamValues(int ElementsPerSensor, int Covered)
{
    const int per = ElementsPerSensor == 9 ? 9 : 5;
    std::string list;
    for (int i = 0; i < 20; ++i) {
        const int sensor = i / per + 1;
        const bool counted = ElementsPerSensor != 9 || (i % per) % 2 == 0;
        // The values that do not count are low: a wrong layout would see them covered.
        const int v = !counted ? 0x10 : sensor == Covered ? 0x28 : 0x96;
        char b[8];
        std::snprintf(b, sizeof b, "%s%X", i ? "," : "", v);
        list += b;
    }
    return list;
}

} // namespace

TEST_P(ServicePortSignal, CoveringEachSensorIdentifiesItInTheAnalyzerStream)
{
    const int elements = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(TwoSensors));
    ASSERT_EQ(sim.Command("STREAMVALUES 1 " + StreamValues(elements, 0)), "OK");
    auto f = StartAndScan(2);
    ASSERT_EQ(f->RowCount(), 2);
    auto *canOverVkx = dynamic_cast<TCanOverVkxCommunicationThread *>(f->CanThread());
    ASSERT_NE(canOverVkx, nullptr);
    {
        TSensorSignalForm form(f->Eeprom(), f->RowCount());
        ASSERT_NO_FATAL_FAILURE(PrepareDetection(form, *f, canOverVkx, elements));
        EXPECT_EQ(form.FindNodeByLogicalAddress(2), 163842u);
        EXPECT_EQ(form.FindNodeByLogicalAddress(3), 0u);

        // The technician covers the sensor the window asks for, the second one first; the
        // analyzer runs in its installation mode meanwhile.
        int covered = -1;
        std::string runLevel;
        QTimer hand;
        hand.setInterval(50);
        // A detection that finds nothing is stopped rather than left waiting.
        QTimer::singleShot(60000, &form, [&form] { form.StopButton->click(); });
        QObject::connect(&hand, &QTimer::timeout, [&] {
            const std::string text = form.ActionLabel->text().toStdString();
            int want = -1;
            if (text.find("Please cover sensor 1 of 2") != std::string::npos)
                want = 2;
            else if (text.find("Please cover sensor 2 of 2") != std::string::npos)
                want = 1;
            if (want > 0 && want != covered) {
                runLevel = sim.Command("RUNLEVEL 1");
                sim.Command("STREAMVALUES 1 " + StreamValues(elements, want));
                covered = want;
            }
        });
        hand.start();
        form.StartButtonClick();
        hand.stop();
        EXPECT_EQ(runLevel, "OK 4");
        const auto rows = form.Rows();
        EXPECT_EQ(rows[0][4], "10_00002");
        EXPECT_EQ(rows[1][4], "10_00001");
        EXPECT_TRUE(form.ApplyButton->isEnabled());
        EXPECT_EQ(form.ActionLabel->text().toStdString(), "Detection successfully finished.");
        EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
        if (const char *out = std::getenv("Q60_SCREENSHOT_DIR")) {
            form.resize(1366, 768);
            form.show();
            QApplication::processEvents();
            form.grab().save(QString::fromStdString(std::string(out) + "/SensorSignalFormVkx" + std::to_string(elements) + ".png"));
            form.hide();
        }
    }
    // The tables the analyzer got: the value 40000, sensors 1 and 2, and the elements of each.
    std::string hex = "40 9C 01 01";
    for (int i = 0; i < 14; ++i)
        hex += " FF";
    hex += elements == 9 ? " 12 01 11 21 31 41 51 61 71 81 02 12 22 32 42 52 62 72 82" : " 0A 01 21 41 61 81 02 22 42 62 82";
    EXPECT_EQ(sim.Command("ELEMENTTABLE 1"), "OK " + hex);
    // After the detection the analyzer is back at run level 5 and its stream ended.
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 5");
    EXPECT_EQ(sim.Command("STREAM 1").substr(0, 5), "OK 0 ");
    f->StopButtonClick();
}

INSTANTIATE_TEST_SUITE_P(Layouts, ServicePortSignal, ::testing::Values(5, 9));

namespace {

// The tool stopped by a signal (RunCanAddressWindow, as its main runs it once it takes the
// signals) while its detection holds the analyzer in its installation mode at run level 4,
// nobody covering a sensor: the detection stops as its Stop button stops it, the analyzer is
// back at run level 5 with its stream ended, and the main window closes as a person closes it
// (the link ended).
class ServicePortStop : public ServicePortSensors {
protected:
    void DetectUntilSignalled(int Signal)
    {
        ASSERT_NO_FATAL_FAILURE(Start(TwoSensors));
        ASSERT_EQ(sim.Command("STREAMVALUES 1 " + StreamValues(5, 0)), "OK");
        auto f = StartAndScan(2);
        ASSERT_EQ(f->RowCount(), 2);
        auto *canOverVkx = dynamic_cast<TCanOverVkxCommunicationThread *>(f->CanThread());
        ASSERT_NE(canOverVkx, nullptr);
        bool sent = false, ranOut = false, detected = false;
        std::string runLevel;
        // The detection runs from the event loop, as the system configuration runs its window,
        // and its window ends with that step.
        QTimer::singleShot(0, f.get(), [&] {
            TSensorSignalForm form(f->Eeprom(), f->RowCount(), f.get());
            PrepareDetection(form, *f, canOverVkx, 5);
            QTimer hand;
            hand.setInterval(50);
            QObject::connect(&hand, &QTimer::timeout, [&] {
                if (sent || form.ActionLabel->text().toStdString().find("Please cover sensor 1 of 2") == std::string::npos)
                    return;
                runLevel = sim.Command("RUNLEVEL 1");
                sent = true;
                ::kill(::getpid(), Signal);
            });
            hand.start();
            // A detection that the signal did not stop is stopped here, too late.
            QTimer::singleShot(30000, &form, [&] {
                ranOut = true;
                form.StopButton->click();
            });
            form.StartButtonClick();
            detected = form.ApplyButton->isEnabled();
        });
        // As its main takes the signals, from its start on.
        TerminationSignals::Catch(f->ProgramName);
        const int code = RunCanAddressWindow(*f);
        EXPECT_TRUE(sent);
        EXPECT_EQ(runLevel, "OK 4");
        EXPECT_FALSE(ranOut) << "the detection went on after the signal";
        EXPECT_FALSE(detected);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 5");
        EXPECT_EQ(sim.Command("STREAM 1").substr(0, 5), "OK 0 ");
        EXPECT_FALSE(f->isVisible()) << "the main window is closed";
        EXPECT_EQ(f->CanThread(), nullptr) << "the close ends the link";
    }
};

} // namespace

// Each signal in a process of its own.
TEST_F(ServicePortStop, ASignalStopsTheDetectionAndPutsTheAnalyzerBack)
{
    const std::pair<int, const char *> stops[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto &[signal, name] : stops) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(std::exit(q60test::RunCaseInOwnProcess([&, signal = signal] {
                        DetectUntilSignalled(signal);
                        TearDown();
                    })),
                    ::testing::ExitedWithCode(0), std::string("KeloCanAddressTool: stopped by ") + name + "\\.");
    }
}
