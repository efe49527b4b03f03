// The analyzer query dialog with the CAN interface chosen, against the simulator's analyzer
// and sensors on the simulated bus: the dialog opens CAN access at the chosen bit rate, reads
// the analyzer there and owns the devices it found.
#include "KeloAssignTestSupport.h"

#include "CanAccessTestSupport.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloCANReceiver.h"

#include <QComboBox>

#include <unistd.h>

using namespace q60test;

namespace {

class AnaQueryCan : public KeloAssignSimTest {
protected:
    void SetUp() override
    {
        KeloAssignSimTest::SetUp();
        hub = UseFreshSimulatedCanBus("anaquerycan");
        KeloCycleTabs = catalogue.get();
        InitializeKeloIni(false);
    }
    void TearDown() override
    {
        CloseCanInterface();
        FinalizeKeloCANCl();
        FinalizeKeloIni();
        KeloCycleTabs = nullptr;
        ::unlink((hub + ".lock").c_str());
        KeloAssignSimTest::TearDown();
    }
    std::string hub;
};

} // namespace

TEST_F(AnaQueryCan, TheCanInterfaceReadsTheAnalyzerOnTheBus)
{
    const std::vector<AssignSensor> sensors{{0x28001, 1, 1}, {0x28002, 2, 2}, {0x28003, 3, 3}};
    BuildImage({2, 1}, sensors);
    std::string can = "FeatureFlags=1\n[CanBus]\nBitRate=1000\n"
                      "[CanAnalyzer]\nAnalyzer=1\nNode=0x123\nSubKind=33\nFA=0x21,0,1,2,20000\nFA=0x22,0,1,1,20000\n";
    const char *areaSlots[] = {"0x21:1", "0x21:2", "0x22:1"};
    for (int i = 0; i < 3; ++i)
        can += "[CanSensor]\nNode=" + std::to_string(i + 1) + "\nDirect=1\nReported=1\nAddress=" + std::to_string(i + 1) +
               "\nSlots=" + areaSlots[i] + "\nElements=1,2,3,4\nType=IRS4.08\nIdText=10_0000" + std::to_string(i + 1) + "\n";
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors, can));

    TFormAnaQueryOptions dialog(nullptr, true, false, std::string(), false);
    ASSERT_EQ(dialog.ComboBoxPort->count(), 1);
    EXPECT_EQ(dialog.ComboBoxPort->currentText().toStdString(), "CANusb");
    EXPECT_TRUE(dialog.IsCan);
    EXPECT_EQ(dialog.ComboBoxProtocol->currentText().toStdString(), "CAN-KELO");
    dialog.ComboBoxBaudRate->setCurrentIndex(dialog.ComboBoxBaudRate->findText("1000 kbps"));
    dialog.ButtonOkClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << Boxes();
    EXPECT_TRUE(IsCanOpen());
    ASSERT_NE(KeloIni, nullptr);
    EXPECT_EQ(KeloIni->CANBaudRate, 1000);
    ASSERT_NE(dialog.CanAnalyzer, nullptr) << Boxes();
    EXPECT_EQ(dialog.Analyzer, nullptr);
    EXPECT_EQ(dialog.CanAnalyzer->FACount, 2);
    EXPECT_EQ(dialog.CanAnalyzer->SensorCount, 3);
    // Three sensors answering directly, the analyzer, its three sensors and two areas.
    EXPECT_EQ(dialog.DeviceList.Count(), 9);
    EXPECT_EQ(dialog.ObjCount, 9);
    EXPECT_EQ(CanReceiver->DeviceTable[0].Object, nullptr);   // the dialog owns them now
    int areas = 0;
    for (int i = 0; i < dialog.DeviceList.Count(); ++i)
        areas += dynamic_cast<TKeloFACan *>(dialog.DeviceList.Obj(i)) != nullptr;
    EXPECT_EQ(areas, 2);

    // A second query frees the devices of the first and finds them again.
    dialog.ButtonOkClick();
    EXPECT_EQ(dialog.DeviceList.Count(), 9) << Boxes();
    ASSERT_NE(dialog.CanAnalyzer, nullptr);
}

TEST_F(AnaQueryCan, NoAnalyzerOnTheBusIsSaid)
{
    const std::vector<AssignSensor> sensors{{0x28001, 1, 1}};
    BuildImage({1}, sensors);
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors, "[CanBus]\nBitRate=500\n[CanSensor]\nNode=1\nDirect=1\nType=IRS4.08\n"));
    TFormAnaQueryOptions dialog(nullptr, true, false, std::string(), false);
    dialog.ButtonOkClick();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.CanAnalyzer, nullptr);
    ASSERT_FALSE(DialogScript::History().empty());
    EXPECT_EQ(DialogScript::History().back().text, AnaQueryText(5));
    // The sensor found stays with the dialog until the next query.
    EXPECT_EQ(dialog.DeviceList.Count(), 1);
}
