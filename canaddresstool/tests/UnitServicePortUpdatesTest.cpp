// The sensor update dialogs over an analyzer's service port, end to end: the main window
// linked through a pseudo-terminal to the simulated analyzer, whose sensors on its CAN bus
// are written by the dialog's workers, one after the other from the last row to the first.
#include "UnitCanAddressForm.h"
#include "UnitCanAddressUpdates.h"
#include "UnitSensorUpdateDialogs.h"

#include "Dialogs.h"

#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Three sensors on the analyzer's bus at 1 Mbit/s: two of the ATMEL kind and an older one.
const char *const ThreeSensors = "[Analyzer]\nAddress=1\n"
                                 "Sensor=163841,2,16,1,2.01,RNGE7.08,atm_10\n"
                                 "Sensor=163842,2,16,2,2.01,RNGE7.08,atm_10\n"
                                 "Sensor=49155,1,4,0,2.01,RNGE7.06,can_4d31\n";

std::vector<std::string> Boxes()
{
    std::vector<std::string> boxes;
    for (const auto &b : DialogScript::History())
        boxes.push_back(b.text);
    return boxes;
}

} // namespace

TEST(ServicePortUpdates, TheWorkersRunFromTheLastRowToTheFirstOneAtATime)
{
    q60test::App("UnitServicePortUpdatesTest");
    RegisterUpdateOperations();
    const auto dir = q60test::FreshTestFolder("canaddrsvcupdates");
    q60test::WriteFile(dir / "port.ini", ThreeSensors);
    TCanToolSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "port.ini").string(), error)) << error;
    DialogScript::Activate();
    DialogScript::ClearHistory();
    {
        TCanAddressForm f({"-x", "-vkx"});
        f.DataFolder = (dir / "data").string() + "/";
        f.IniFileName = (dir / "KeloCanAddressTool.ini").string();
        f.QuietMs = 1500;
        f.EepromReplyWindowMs = 1500 * q60test::SlowdownFactor();
        f.ServiceReplyWindowMs = 2000 * q60test::SlowdownFactor();
        const std::string com = sim.ComName;
        f.AskServicePort = [com](TCanAddressForm &form) {
            form.ServicePortName = com;
            form.ServiceLinkKind = 3;
            form.ServiceAnalyzerAddress = 1;
            return true;
        };
        f.ConfigureSerialLabelClick(true);
        f.StartButtonClick();
        f.ScanTimer->stop();
        ASSERT_NE(f.CanThread(), nullptr) << ::testing::PrintToString(Boxes());
        f.ScanButtonClick();
        ASSERT_EQ(f.RowCount(), 3) << ::testing::PrintToString(Boxes());
        std::vector<std::string> rowSerials;
        std::vector<int> order;
        int mostRunning = 0;
        UpdateDialogDriver = [&](QDialog &d) {
            auto *b = dynamic_cast<TBusSpeedForm *>(&d);
            ASSERT_NE(b, nullptr);
            ASSERT_TRUE(b->ViaServicePort);
            for (int i = 0; i < b->RowCount(); ++i)
                rowSerials.push_back(b->ColumnText(i, TSensorUpdateForm::ColSerial));
            DialogScript::QueueAnswer(mrYes);
            b->Configure500Button->click();
            ASSERT_TRUE(b->Running());
            // At no moment do two workers run at once.
            ASSERT_TRUE(q60test::PumpUntil(
                [&] {
                    int running = 0;
                    for (int i = 0; i < b->RowCount(); ++i)
                        running += b->Row(i).Status == UpdateStatusRunning ? 1 : 0;
                    mostRunning = std::max(mostRunning, running);
                    return b->Finished();
                },
                120000));
            order = b->StartOrder();
            for (int i = 0; i < b->RowCount(); ++i)
                EXPECT_EQ(b->Row(i).Status, UpdateStatusSuccess) << i << " " << b->Row(i).Error;
            b->CancelButton()->click();
        };
        f.BusSpeedButton->setEnabled(true);
        f.BusSpeedButton->click();
        UpdateDialogDriver = nullptr;
        EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
        EXPECT_EQ(mostRunning, 1);
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
        EXPECT_EQ(boxes[0], "3 sensor(s) have to be reconfigured to work at 500 kBit/s. Do you want to proceed ?");
        EXPECT_EQ(boxes[1].rfind("Configuration update(s) done. Please note", 0), 0u);
        // Every sensor behind the analyzer holds the new speed with a checksum that fits.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sim.Command("SENSORMEM 1 " + std::to_string(i) + " 28 1"), "OK 01") << i;
            EXPECT_EQ(sim.Command("SENSORCHECK 1 " + std::to_string(i)), "OK 1") << i;
        }
        // They left the list for the next scan.
        EXPECT_EQ(f.RowCount(), 0);
        EXPECT_EQ(rowSerials.size(), 3u);
        f.StopButtonClick();
    }
    DialogScript::Deactivate();
    q60test::fs::remove_all(dir);
}
