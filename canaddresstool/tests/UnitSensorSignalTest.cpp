// The sensor signal view: door rows, the cover detection's states, and a whole detection
// against the simulator's sensors in their installation mode.
#include "UnitSensorSignal.h"

#include "Dialogs.h"
#include "UnitCanPort.h"
#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"
#include "UnitNorvCAN.h"

#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

TEST(SensorSignal, AssignmentRowsOfTheDoors)
{
    // One row for each sensor, door after door: 3 + 4 + 1 = 8. Rows 0 to 2 belong to door 1, rows
    // 3 to 6 to door 2 and row 7 to door 3. The masters expected here sit at position (n + 1) / 2
    // rounded down.
    const auto rows = AssignmentRows({3, 4, 1, 0, 0, 0, 0, 0}, 3);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].Position, 1);
    EXPECT_FALSE(rows[0].Master);
    EXPECT_TRUE(rows[1].Master);    // 2 of 3
    EXPECT_FALSE(rows[2].Master);
    EXPECT_TRUE(rows[4].Master);    // 2 of 4
    EXPECT_EQ(rows[4].Door, 2);
    EXPECT_TRUE(rows[7].Master);    // 1 of 1
    EXPECT_EQ(rows[7].AddressText, "8 (0x08)");
    // The number of doors decides, not the widths: with 0 doors the widths 3, 4 and 1 yield no
    // rows.
    EXPECT_TRUE(AssignmentRows({3, 4, 1, 0, 0, 0, 0, 0}, 0).empty());
}

TEST(SensorSignal, DetectionStates)
{
    TCoverDetection d;
    d.Resize(3);
    const std::vector<std::string> serials{"10_00001", "10_00002", "10_00003"};
    // Plays one round of polling: books a reply for each sensor, with the same value in bytes 2 to
    // 5, and then evaluates once. A negative value stands for a sensor that did not answer. The
    // state of d carries over, so the order of the calls below matters.
    auto tick = [&](std::array<int, 3> values, const std::vector<std::string> &assigned = {}) {
        for (int s = 0; s < 3; ++s)
            if (values[static_cast<size_t>(s)] >= 0) {
                const uint8_t reply[7] = {1, 0, static_cast<uint8_t>(values[static_cast<size_t>(s)]),
                                          static_cast<uint8_t>(values[static_cast<size_t>(s)]),
                                          static_cast<uint8_t>(values[static_cast<size_t>(s)]),
                                          static_cast<uint8_t>(values[static_cast<size_t>(s)]), 0};
                d.BookReply(s, reply, 7);
            }
        return d.Evaluate(serials, assigned);
    };
    EXPECT_EQ(tick({150, 150, 150}).State, TCoverDetection::Idle);
    EXPECT_EQ(tick({40, 150, 150}).State, TCoverDetection::HoldOn1);
    EXPECT_EQ(tick({40, 0, 150}).State, TCoverDetection::HoldOn1);   // 0 is not covered
    // 89 counts as covered, so two sensors are covered at the same time and the state names both.
    // Sensor 1 goes on collecting its ticks meanwhile.
    EXPECT_EQ(tick({40, 89, 150}).State, TCoverDetection::HoldOn2);
    // Sensor 1 has been covered for three ticks so far; these four and the next one make the eight
    // needed.
    for (int i = 0; i < 4; ++i)
        tick({40, 150, 90});
    const auto r = tick({40, 150, 150});
    EXPECT_EQ(r.State, TCoverDetection::Identified);   // eight covered ticks
    EXPECT_EQ(r.Candidate, 0);
    // The sensor is still covered long enough, but its serial is already in the assigned list, and
    // that takes precedence over identifying it again.
    EXPECT_EQ(tick({40, 150, 150}, {"10_00001"}).State, TCoverDetection::AlreadyAssigned);

    TCoverDetection two;
    two.Resize(2);
    // Both sensors are covered for just as long, so neither can be preferred. The calls name
    // sensor, channel and value, and the four channels are booked for each tick.
    for (int i = 0; i < 8; ++i) {
        two.Book(0, 0, 10); two.Book(0, 1, 10); two.Book(0, 2, 10); two.Book(0, 3, 10);
        two.Book(1, 0, 10); two.Book(1, 1, 10); two.Book(1, 2, 10); two.Book(1, 3, 10);
        two.Evaluate({"a", "b"}, {});
    }
    two.Book(0, 0, 10); two.Book(0, 1, 10); two.Book(0, 2, 10); two.Book(0, 3, 10);
    two.Book(1, 0, 10); two.Book(1, 1, 10); two.Book(1, 2, 10); two.Book(1, 3, 10);
    EXPECT_EQ(two.Evaluate({"a", "b"}, {}).State, TCoverDetection::Ambiguous);

    // After ten ticks a sensor without values is missing; when it comes back it is reported.
    TCoverDetection gap;
    gap.Resize(1);
    for (int i = 0; i < 9; ++i) {
        for (int c = 0; c < 4; ++c)
            gap.Book(0, c, 150);
        EXPECT_EQ(gap.Evaluate({"a"}, {}).State, TCoverDetection::Idle);
    }
    // The tenth evaluation has no new values before it, and those of the nine earlier ticks do not
    // make up for that.
    EXPECT_EQ(gap.Evaluate({"a"}, {}).State, TCoverDetection::NoData);
    for (int c = 0; c < 4; ++c)
        gap.Book(0, c, 150);
    const auto back = gap.Evaluate({"a"}, {});
    // The return is reported by sensor index, and the tick counter starts again from 0.
    EXPECT_EQ(back.Returned, std::vector<int>{0});
    EXPECT_EQ(back.State, TCoverDetection::Idle);
    EXPECT_EQ(gap.Ticks(), 0);
}

TEST(SensorSignal, NotInUseForAConfiguredDoorIsAdjusted)
{
    // The application object must exist before the form, as Qt widgets cannot be created without
    // one. The form gets no EEPROM access, since this test needs no bus.
    q60test::App("UnitSensorSignalTest");
    DialogScript::Activate();
    DialogScript::ClearHistory();
    TSensorSignalForm f(nullptr, 0);
    f.DoorRadioGroup->button(2)->click();
    ASSERT_EQ(f.TypeComboBoxes[1]->currentIndex(), 1);
    f.TypeComboBoxes[1]->setCurrentIndex(0);
    // The handler counts doors from 1 while the list of boxes counts from 0, so 2 refers to
    // TypeComboBoxes[1], which was just set to "Not In Use".
    f.TypeComboBoxClick(2);
    EXPECT_EQ(f.TypeComboBoxes[1]->currentText().toStdString(), "Narrow [1 Sensor]");
    // Asserted before element 0 is read; a missing message would otherwise lead to an access
    // outside the list.
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, "\"Not In Use\" is not a valid selection for a configured door. Value has "
                                                "been adjusted to \"Narrow\".");
    EXPECT_EQ(f.AssignmentList->topLevelItemCount(), 3);
    EXPECT_FALSE(f.TypeComboBoxes[3]->isEnabled());
    DialogScript::Deactivate();
}

TEST(SensorSignal, CoveringEachSensorIdentifiesItsPosition)
{
    q60test::App("UnitSensorSignalTest");
    const auto dir = q60test::FreshTestFolder("canaddrsignal");
    // Two simulated sensors whose nodes match their serials: 10_00001 is 0x28001 and 10_00002 is
    // 0x28002. The bus runs at 500 kbit/s, the speed with which the port is opened below.
    q60test::WriteFile(dir / "bus.ini", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                        "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n"
                                        "[CanSensor]\nNode=0x28002\nSubKind=9\nImage=ATMEL\nIdText=10_00002\n");
    TCanToolSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
    // Closes a port that may still be open, then sets the library folder and name, which have to
    // be in place before Initialize.
    TCanPort::Finalize();
    CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
    CanDllName = "CANUSB.DLL";
    ASSERT_TRUE(TCanPort::Initialize(CanBitRateIndex("500000")));
    auto thread = std::make_unique<TCanCommunicationThread>(std::vector<TProtocolClass>{&CanProtocol});
    thread->Active = true;
    DialogScript::Activate();
    DialogScript::ClearHistory();
    {
        TSensorEepromAccess access(thread.get());
        TSensorSignalForm f(&access, 2);
        // A short pause keeps the test quick, while the time allowed for installation replies
        // grows with the slowdown factor of the machine or build.
        f.PauseMs = 100;
        f.InstallReplyMs = 1500 * q60test::SlowdownFactor();
        // These lists run in parallel: the same index in each describes one sensor, so they need
        // equal length and order.
        f.NodeIds = {0x28001, 0x28002};
        f.AtmelFlags = {true, true};
        f.RxyoFlags = {false, false};
        f.Serials = {"10_00001", "10_00002"};
        f.LogicalAddresses = {0, 0};
        f.TypeComboBoxes[0]->setCurrentIndex(2);   // one wide door
        f.TypeComboBoxClick(1);
        ASSERT_EQ(f.AssignmentList->topLevelItemCount(), 2);
        // The technician covers the sensor the window asks for: the second one first.
        std::string covered;
        QTimer hand;
        hand.setInterval(50);
        // Stands in for the technician's hand while StartButtonClick is running: every 50 ms it
        // reads the instruction and acts on it. Asking for sensor 1 covers 0x28002 and asking for
        // sensor 2 covers 0x28001, so the result must follow the covering and not the order on the
        // bus.
        QObject::connect(&hand, &QTimer::timeout, [&] {
            const std::string text = f.ActionLabel->text().toStdString();
            std::string want;
            if (text.find("Please cover sensor 1 of 2") != std::string::npos)
                want = "0x28002";
            else if (text.find("Please cover sensor 2 of 2") != std::string::npos)
                want = "0x28001";
            // Acts once per new request. The previous sensor is uncovered first, because two
            // covered at once would be reported as such and not identified.
            if (!want.empty() && want != covered) {
                if (!covered.empty())
                    sim.Command("CANCOVER " + covered + " 0");
                sim.Command("CANCOVER " + want + " 1");
                covered = want;
            }
        });
        hand.start();
        // Returns when the detection has ended, so the rows can be read straight afterwards. The
        // timer must already be running by then, or no sensor would be covered.
        f.StartButtonClick();
        hand.stop();
        const auto rows = f.Rows();
        // Column 4 is the serial and column 2 the role. With two sensors the master is position 1,
        // by the same rule as in the door rows above.
        EXPECT_EQ(rows[0][4], "10_00002");
        EXPECT_EQ(rows[1][4], "10_00001");
        EXPECT_EQ(rows[0][2], "Master");
        EXPECT_TRUE(f.ApplyButton->isEnabled());
        EXPECT_EQ(f.ActionLabel->text().toStdString(), "Detection successfully finished.");
        // The picture is taken only when the environment variable is set. Pending events are
        // processed after show so that the window is laid out before it is grabbed.
        if (const char *out = std::getenv("Q60_SCREENSHOT_DIR")) {
            f.resize(1366, 768);
            f.show();
            QApplication::processEvents();
            f.grab().save(QString::fromStdString(std::string(out) + "/SensorSignalForm.png"));
            f.hide();
        }
        // The texts are collected so that a failure prints the unexpected message boxes and not
        // just their number.
        std::vector<std::string> boxes;
        for (const auto &b : DialogScript::History())
            boxes.push_back(b.text);
        EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
        // Both sensors took the five installation messages.
        EXPECT_EQ(sim.Command("CANAPP 0x28001 STATE").substr(sim.Command("CANAPP 0x28001 STATE").find("installs")), "installs=5");
    }
    DialogScript::Deactivate();
    // The form and the access object, which holds a plain pointer to the thread, ended with the
    // block above. The thread then goes before the port it communicates through.
    thread.reset();
    TCanPort::Finalize();
    q60test::fs::remove_all(dir);
}
