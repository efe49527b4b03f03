// The update half's operations through KeloCanAddressTool's main window: the CAN adapter
// stand-in on the simulated bus, the device simulator's sensors, real widgets on the
// offscreen platform; the modal dialogs are driven by the test.
#include "UnitCanAddressForm.h"
#include "UnitCanAddressUpdates.h"
#include "UnitConfigureForms.h"
#include "UnitSensorSignal.h"
#include "UnitSensorUpdateDialogs.h"
#include "UnitTableForms.h"

#include "Dialogs.h"
#include "UnitCanPort.h"
#include "UnitNorvCAN.h"

#include "CanAddressFormFixture.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

const char *kThree = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                     "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\nLogical=1\n"
                     "[CanSensor]\nNode=0x28002\nSubKind=9\nImage=ATMEL\nIdText=10_00002\nLogical=4\n"
                     "[CanSensor]\nNode=0x28003\nSubKind=9\nImage=M950\nIdText=10_00003\nLogical=2\n";

std::vector<std::string> BoxTexts()
{
    std::vector<std::string> t;
    for (const auto &s : DialogScript::History())
        t.push_back(s.text);
    return t;
}

class CanAddressUpdatesTest : public CanAddressFormFixture {
protected:
    static void SetUpTestSuite()
    {
        q60test::App("UnitCanAddressUpdatesTest");
        RegisterUpdateOperations();
    }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartBus("canaddrupdates", kThree));
        form = MakeForm({"-x"}, false);
        form->StartButtonClick();
        form->ScanTimer->stop();
        ASSERT_NE(form->CanThread(), nullptr);
        form->ScanButtonClick();
        ASSERT_EQ(form->RowCount(), 3) << ::testing::PrintToString(BoxTexts());
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        UpdateDialogDriver = nullptr;
        if (form)
            form->StopButtonClick();
        form.reset();
        CanAddressFormFixture::TearDown();
    }
    TEepromImage SimImage(const std::string &Node)
    {
        const std::string hex = sim.Command("CANAPP " + Node + " IMAGE").substr(3);
        TEepromImage m{};
        for (size_t i = 0; i + 1 < hex.size() && i / 2 < m.size(); i += 2)
            m[i / 2] = static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return m;
    }
    int RowOf(uint8_t Logical)
    {
        const auto s = form->Sensors();
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i]->WorkImage[41] == Logical)
                return static_cast<int>(i);
        return -1;
    }

    std::unique_ptr<TCanAddressForm> form;
};

} // namespace

TEST_F(CanAddressUpdatesTest, ANewSpeedOfOneSensorIsCarriedToTheOthers)
{
    form->SensorListView->setCurrentItem(form->SensorListView->topLevelItem(RowOf(1)));
    UpdateDialogDriver = [](QDialog &d) {
        auto *c = dynamic_cast<TConfigureForm *>(&d);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->AddressComboBox->currentData().toInt(), 1);
        EXPECT_EQ(c->BaudComboBox->currentText().toStdString(), "500 kBit/s");
        c->SelectAddress(5);
        c->BaudComboBox->setCurrentIndex(0);
        c->ModeComboBox->setCurrentIndex(0);
        c->OkButtonClick();
    };
    form->ConfigureButton->setEnabled(true);
    form->ConfigureButton->click();
    const auto boxes = BoxTexts();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].rfind("You have changed the baud rate. Please keep the following in mind:", 0), 0u);
    EXPECT_EQ(boxes[1], "You have changed the baud rate for the selected sensor.\r\nNow all other sensors will be "
                        "configured with the same baud rate.");
    EXPECT_TRUE(form->BaudChanged);
    EXPECT_TRUE(form->ConfigurationSuccessful);
    // All three were written and left the list for the next scan.
    EXPECT_EQ(form->RowCount(), 0);
    const TEepromImage first = SimImage("0x28001");
    EXPECT_EQ(first[41], 5);
    EXPECT_EQ(first[40], 0);
    EXPECT_TRUE(IsImageChecksumValid(first));
    for (const char *n : {"0x28002", "0x28003"}) {
        const TEepromImage other = SimImage(n);
        EXPECT_EQ(other[40], 0) << n;
        EXPECT_TRUE(IsImageChecksumValid(other)) << n;
    }
    EXPECT_EQ(SimImage("0x28002")[41], 4);
}

TEST_F(CanAddressUpdatesTest, TheDistinctAddressDialogRewritesTheRowsAndTheyLeaveTheList)
{
    // Sorted by address: 1, 2, 4 -> the third row becomes 3.
    UpdateDialogDriver = [](QDialog &d) {
        auto *f = dynamic_cast<TDistinctAddressesForm *>(&d);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->RowCount(), 3);
        f->AssignButton->click();
        ASSERT_TRUE(q60test::PumpUntil([&] { return f->Finished(); }, 30000));
        f->CancelButton()->click();
    };
    form->DistinctButton->setEnabled(true);
    form->DistinctButton->click();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Configuration update(s) done."}));
    EXPECT_EQ(form->RowCount(), 2);
    EXPECT_EQ(SimImage("0x28002")[41], 3);
    EXPECT_TRUE(IsImageChecksumValid(SimImage("0x28002")));
    EXPECT_EQ(SimImage("0x28001")[41], 1);
}

TEST_F(CanAddressUpdatesTest, AnEditedCorrectionTableIsWrittenAndTheSensorRescanned)
{
    form->SensorListView->setCurrentItem(form->SensorListView->topLevelItem(RowOf(1)));
    UpdateDialogDriver = [](QDialog &d) {
        auto *t = dynamic_cast<TCorrectionTableForm *>(&d);
        ASSERT_NE(t, nullptr);
        t->ValuesGrid->item(10, 5)->setText("77");
        t->ValidCheckBox->setChecked(true);
        t->OKButtonClick();
    };
    form->CorrTablesButton->setEnabled(true);
    form->CorrTablesButton->click();
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(form->RowCount(), 2);
    const std::string flash = q60test::ReadFile(dir / "state" / "cansensor-28001-flash.bin");
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(uint8_t(flash[0x2000 + 10]), 77);
    const TEepromImage image = SimImage("0x28001");
    EXPECT_EQ(image[65] & 1, 1);
    EXPECT_TRUE(IsImageChecksumValid(image));
}

TEST_F(CanAddressUpdatesTest, TheHexEditorWritesTheEditedImage)
{
    form->SensorListView->setCurrentItem(form->SensorListView->topLevelItem(RowOf(4)));
    // As with the switch that allows the editor.
    form->HexEditButton->setVisible(true);
    form->HexEditButton->setEnabled(true);
    UpdateDialogDriver = [](QDialog &d) {
        auto *h = dynamic_cast<THexEditorForm *>(&d);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->ValuesGrid->rowCount(), 128);
        h->ValuesGrid->item(2, 9)->setText("0c");
        EXPECT_TRUE(h->OkButtonClick());
    };
    form->HexEditButton->click();
    EXPECT_EQ(form->RowCount(), 2);
    const TEepromImage image = SimImage("0x28002");
    EXPECT_EQ(image[41], 12);
    EXPECT_TRUE(IsImageChecksumValid(image));
}

TEST_F(CanAddressUpdatesTest, AnImageWrittenWithACorrectedSizeGetsItsChecksumThere)
{
    // The older sensor has 512 bytes; an image claiming 2 KB is written as 512 bytes with
    // size code 4, and its checksum is the one of what the sensor then holds.
    TSensorEntry *older = form->Sensors()[static_cast<size_t>(RowOf(2))];
    TEepromImage image = older->ReadImage;
    image[1] = 16;
    image[100] = 0x5A;
    StoreImageChecksum(image);
    ASSERT_TRUE(form->Eeprom()->WriteSensorConfig(older->NodeId, image, older->ReadImage));
    const TEepromImage held = SimImage("0x28003");
    EXPECT_EQ(held[1], 4);
    EXPECT_EQ(held[100], 0x5A);
    EXPECT_TRUE(IsImageChecksumValid(held));
}

// "Apply This Configuration !" of the cover-the-sensor assignment opens the logical-address
// dialog with each position's sensor, address and role; the dialog starts by itself, asks,
// writes the sensors that differ, and its OK closes the assignment window with OK.
TEST_F(CanAddressUpdatesTest, TheAssignmentAppliesItsAddressesThroughTheLogicalAddressDialog)
{
    // The positions of one door of three, as the detection would have found them.
    const std::vector<std::string> serials{"10_00003", "10_00001", "10_00002"};
    auto assign = [&](TSensorSignalForm &s) {
        s.TypeComboBoxes[0]->setCurrentIndex(3);   // "Extra Wide [3 Sensors]"
        s.TypeComboBoxClick(1);
        EXPECT_EQ(s.AssignmentList->topLevelItemCount(), 3);
        for (int i = 0; i < 3; ++i)
            s.AssignmentList->topLevelItem(i)->setText(4, QString::fromStdString(serials[static_cast<size_t>(i)]));
        s.ApplyButton->setEnabled(true);
        s.ApplyButton->click();
        return s.result();
    };
    std::vector<std::string> seen;   // what the logical-address dialog listed and did
    UpdateDialogDriver = [&](QDialog &d) {
        auto *l = dynamic_cast<TLogicalAddressForm *>(&d);
        ASSERT_NE(l, nullptr);
        EXPECT_FALSE(l->ConfigureButton->isVisibleTo(l));
        for (int i = 0; i < l->RowCount(); ++i)
            seen.push_back(l->ColumnText(i, 0));
        // Its own timer starts the check; the question is answered Yes.
        const size_t before = BoxTexts().size();
        ASSERT_TRUE(q60test::PumpUntil([&] { return l->Running() || BoxTexts().size() > before; }, 5000));
        if (l->Running()) {
            ASSERT_TRUE(q60test::PumpUntil([&] { return l->Finished(); }, 30000));
            l->CancelButton()->click();   // "Close This Window"
        }
    };
    int result = -1;
    form->ExecSignalForm = [&](QDialog &d) { return result = assign(dynamic_cast<TSensorSignalForm &>(d)); };
    DialogScript::QueueAnswer(mrNo);    // no analyzer configuration over the service port
    DialogScript::QueueAnswer(mrYes);   // "3 sensor(s) have to be reconfigured. Do you want to proceed ?"
    form->SysConfigButton->setEnabled(true);
    form->SysConfigButtonClick();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(seen, serials);
    const auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 3u) << ::testing::PrintToString(boxes);
    EXPECT_EQ(boxes[1], "3 sensor(s) have to be reconfigured. Do you want to proceed ?");
    EXPECT_EQ(boxes[2], "Configuration update(s) done.");
    // Position 2 of 3 is the master.
    const std::pair<const char *, std::pair<int, int>> expected[] = {
        {"0x28003", {1, 2}}, {"0x28001", {2, 1}}, {"0x28002", {3, 2}}};
    for (const auto &[node, want] : expected) {
        const TEepromImage m = SimImage(node);
        EXPECT_EQ(m[41], want.first) << node;
        EXPECT_EQ(m[31], want.second) << node;
        EXPECT_TRUE(IsImageChecksumValid(m)) << node;
    }
    // The written sensors leave the list for the next scan.
    EXPECT_EQ(form->RowCount(), 0);

    // Once more on the sensors as they now are: nothing to be done, nothing written, and
    // the assignment window stays open.
    form->ScanButtonClick();
    ASSERT_EQ(form->RowCount(), 3);
    int writes = 0;
    for (const char *node : {"0x28001", "0x28002", "0x28003"}) {
        const std::string st = sim.Command(std::string("CANAPP ") + node + " STATE");
        writes += std::stoi(st.substr(st.find("writes=") + 7));
    }
    DialogScript::ClearHistory();
    seen.clear();
    DialogScript::QueueAnswer(mrNo);
    form->SysConfigButtonClick();
    EXPECT_NE(result, QDialog::Accepted);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              BoxTexts().at(0), "All sensors are already configured properly. There is nothing to be done."}));
    int after = 0;
    for (const char *node : {"0x28001", "0x28002", "0x28003"}) {
        const std::string st = sim.Command(std::string("CANAPP ") + node + " STATE");
        after += std::stoi(st.substr(st.find("writes=") + 7));
    }
    EXPECT_EQ(after, writes);
    EXPECT_EQ(form->RowCount(), 3);
}
