// KeloCanAddressTool with the sensors behind an analyzer's service port: the scan lists the
// sensors the simulated analyzer reaches on its CAN bus, with their columns.
#include "UnitCanAddressForm.h"
#include "UnitCanAddressForms.h"

#include "Dialogs.h"

#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Three sensors on the analyzer's bus: two of the ATMEL kind with logical addresses 1 and
// 2, one of the older kind without a logical address.
const char *const Scenario = "[Analyzer]\nAddress=1\nStreamValues=10\n"
                             "Sensor=163841,2,16,1,2.01,RNGE7.08,atm_10\n"
                             "Sensor=163842,2,16,2,2.01,RNGE7.08,atm_10\n"
                             "Sensor=49155,1,4,0,2.01,RNGE7.06,can_4d31\n";

class ServicePortSensors : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::App("UnitCanAddressServiceSignalTest"); }
    void SetUp() override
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
        q60test::fs::remove_all(dir);
    }
    // The main window linked through the service port (VKX directly) and one scan done.
    std::unique_ptr<TCanAddressForm> StartAndScan()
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
        f->StartButtonClick();
        f->ScanTimer->stop();
        if (f->CanThread() != nullptr)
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
    auto f = StartAndScan();
    ASSERT_NE(f->CanThread(), nullptr) << ::testing::PrintToString(Boxes());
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
