// The sensor update dialogs on the offscreen platform: the rows they take, the order of
// their workers over the service port, the final message, and the block-1 rule of the
// firmware dialog; the firmware dialog also end to end against the device simulator.
#include "UnitSensorUpdateDialogs.h"

#include "UnitCanProtocol.h"
#include "UnitNorvCAN.h"
#include "UnitNorvHexFiles.h"

#include "CanToolSim.h"
#include "FakeCanThread.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture owns the sensor entries and hands raw pointers to the dialogs a test builds. A test
// then compares up to three views of a run: the entries' images, the rows and texts of the dialog,
// and the frames recorded by the fake CAN thread. Message boxes are answered from a script, so an
// answer has to be queued before the step that asks the question.
class UpdateFormTest : public ::testing::Test {
protected:
    // Runs once ahead of the suite's tests, because Qt widgets can be constructed only after an
    // application object exists.
    static void SetUpTestSuite() { q60test::App("UnitSensorUpdateFormTest"); }
    void SetUp() override
    {
        DialogScript::Activate();
        // Shown() reads the whole history, so texts left by an earlier test would shift the
        // indexes and sizes checked below.
        DialogScript::ClearHistory();
    }
    void TearDown() override { DialogScript::Deactivate(); }
    // n sensors at nodes 0x101.., 2 KB images with the given addresses.
    void MakeEntries(const std::vector<uint8_t> &addresses)
    {
        entries.clear();
        for (size_t i = 0; i < addresses.size(); ++i) {
            auto e = std::make_unique<TSensorEntry>();
            // Entry i gets node 0x101 + i: three addresses give 0x101, 0x102 and 0x103. Rows added
            // in the same order can therefore be matched to nodes by index.
            e->NodeId = 0x101 + static_cast<uint32_t>(i);
            e->Atmel = 1;
            e->ReadImage[0] = 2;
            e->ReadImage[1] = 16;
            // For i from 0 to 9 the serial has eight characters and fills bytes 32 to 39. An
            // eleventh entry would make it nine ("10_001010") and spill into byte 40, the speed
            // byte.
            const std::string serial = "10_0010" + std::to_string(i);
            std::copy(serial.begin(), serial.end(), e->ReadImage.begin() + 32);
            const std::string type = "RNGE7.08";
            std::copy(type.begin(), type.end(), e->ReadImage.begin() + 14);
            // The role byte: 1 is displayed as Master, 2 as Slave.
            e->ReadImage[31] = 1;
            e->ReadImage[41] = addresses[i];
            // The checksum has to follow the last byte written to the image, and the copy has to
            // follow the checksum, so that both images start out equal and valid.
            StoreImageChecksum(e->ReadImage);
            e->WorkImage = e->ReadImage;
            nodes.push_back(e->NodeId);
            entries.push_back(std::move(e));
        }
    }
    void Finish(TSensorUpdateForm &form)
    {
        // The dialog lives on this thread, so the wait pumps events instead of blocking. A failing
        // ASSERT_ returns from this helper alone; the calling test goes on with its next line.
        ASSERT_TRUE(q60test::PumpUntil([&] { return form.Finished(); }, 30000));
    }
    // Questions and closing messages land in one list in the order they appeared, so a run that
    // asks first has the question at index 0 and the result at index 1.
    std::vector<std::string> Shown()
    {
        std::vector<std::string> t;
        for (const auto &s : DialogScript::History())
            t.push_back(s.text);
        return t;
    }
    // The nodes in the order the frames went to them, repeats folded.
    std::vector<uint32_t> NodeOrder(TFakeCanThread &can)
    {
        // Folding covers adjacent repeats alone. Frames to 0x103, 0x102 and 0x103 again give three
        // items, so a list naming each node once also proves that no two workers' frames were
        // interleaved.
        std::vector<uint32_t> order;
        for (const TSentFrame &f : can.Sent())
            if (order.empty() || order.back() != f.Node())
                order.push_back(f.Node());
        return order;
    }

    // Held by unique_ptr, so an entry keeps its address while the vector grows and the pointers
    // given to a dialog stay usable until the entries are cleared.
    std::vector<std::unique_ptr<TSensorEntry>> entries;
    std::vector<uint32_t> nodes;
};

} // namespace

// The rows hold 4, 2 and 1 and should end as 1, 2 and 3 from top to bottom. Row 1 already has its
// 2, so it must get no frame and stay idle, while rows 0 and 2 are rewritten.
TEST_F(UpdateFormTest, DistinctAddressesRewriteOnlyTheRowsOutOfPlace)
{
    TFakeCanThread can;
    MakeEntries({4, 2, 1});
    can.SetResponder(EepromSensorsResponder(nodes, true));
    TDistinctAddressesForm form(nullptr, &can);
    for (auto &e : entries)
        form.AddSensor(e.get(), false);
    EXPECT_EQ(form.ColumnText(0, TSensorUpdateForm::ColAddress), "4 (0x04)");
    EXPECT_EQ(form.ColumnText(0, TSensorUpdateForm::ColFourth), "Master");
    form.AssignButton->click();
    Finish(form);
    EXPECT_EQ(entries[0]->ReadImage[41], 1);
    EXPECT_EQ(entries[1]->ReadImage[41], 2);
    EXPECT_EQ(entries[2]->ReadImage[41], 3);
    // The address byte is part of the checksummed image, so a rewrite that changed byte 41 alone
    // would leave the checksum wrong.
    EXPECT_TRUE(IsImageChecksumValid(entries[2]->ReadImage));
    for (const TSentFrame &f : can.Sent())
        EXPECT_NE(f.Node(), 0x102u) << "the second row is in place";
    EXPECT_EQ(form.List()->topLevelItem(2)->text(1).toStdString(), "3 (0x03)");
    EXPECT_EQ(form.Row(0).Status, UpdateStatusSuccess);
    EXPECT_EQ(form.Row(1).Status, UpdateStatusIdle);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Configuration update(s) done."}));
    EXPECT_EQ(form.CancelButton()->text().toStdString(), "Close This Window");
    EXPECT_TRUE(form.CancelButton()->isEnabled());
    EXPECT_FALSE(form.AssignButton->isEnabled());

    // Consecutive from 1 in another order: nothing to be done.
    MakeEntries({3, 2, 1});
    // The set {3, 2, 1} already covers 1 to 3 without gaps, so the order does not matter and the
    // dialog leaves it alone, although a rewrite by row would swap the outer two.
    TDistinctAddressesForm again(nullptr, &can);
    for (auto &e : entries)
        again.AddSensor(e.get(), false);
    again.AssignButton->click();
    // The refusal is decided inside the click itself, so no pumping is needed before this check.
    EXPECT_FALSE(again.Running());
    // The history still holds the first dialog's message, hence back() rather than index 0.
    EXPECT_EQ(Shown().back(),
              "The sensors already have distinct, consecutive addresses starting at 1. There is nothing to be done.");
}

TEST_F(UpdateFormTest, OverTheServicePortTheWorkersRunLastToFirstOneAtATime)
{
    TFakeCanThread can;
    MakeEntries({1, 2, 3});
    can.SetResponder(EepromSensorsResponder(nodes, true));
    TBusSpeedForm form(nullptr, &can);
    // Has to be set before the click, which starts the run.
    form.ViaServicePort = true;
    for (auto &e : entries)
        form.AddSensor(e.get(), false);
    // The click asks its question before it returns, so the answer must already be waiting.
    // Running() can then be checked directly on the next line.
    DialogScript::QueueAnswer(mrYes);
    form.Configure500Button->click();
    EXPECT_TRUE(form.Running());
    EXPECT_FALSE(form.CancelButton()->isEnabled());
    // Closing is refused while the run goes on.
    form.reject();
    EXPECT_TRUE(form.Running());
    Finish(form);
    // StartOrder() gives row indexes as the dialog saw them; the next check confirms the same
    // order on the bus, where row 2 is node 0x103 and row 0 is node 0x101.
    EXPECT_EQ(form.StartOrder(), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(NodeOrder(can), (std::vector<uint32_t>{0x103, 0x102, 0x101}));
    const auto shown = Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "3 sensor(s) have to be reconfigured to work at 500 kBit/s. Do you want to proceed ?");
    // rfind with position 0 returns 0 just when the text begins with this phrase, so the wording
    // after "Please note" is left open.
    EXPECT_EQ(shown[1].rfind("Configuration update(s) done. Please note", 0), 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form.List()->topLevelItem(i)->text(3).toStdString(), "500 kBit/s");
    // The same speed again: nothing to be done.
    TBusSpeedForm again(nullptr, &can);
    for (auto &e : entries)
        again.AddSensor(e.get(), false);
    // No answer is queued this time: with nothing to change, the dialog reports at once instead of
    // asking.
    again.Configure500Button->click();
    EXPECT_EQ(Shown().back(), "All sensors are already configured for 500 kBit/s. There is nothing to be done.");
}

// Both rows start together but only the first node has a responder. The silent one must end as
// failed without keeping the other from being written, and the closing message must speak of
// problems instead of success.
TEST_F(UpdateFormTest, AFailingSensorIsCountedAndHintedAndTheOthersFinish)
{
    TFakeCanThread can;
    // Both logical addresses are 1, which does no harm here: the frames are told apart by node id,
    // 0x101 and 0x102.
    MakeEntries({1, 1});
    can.SetResponder(EepromSensorsResponder({nodes[0]}, true));   // the second never answers
    TEmulationOffsetsForm form(nullptr, &can, 27);
    for (auto &e : entries)
        form.AddSensor(e.get(), false);
    EXPECT_EQ(form.ColumnText(0, TSensorUpdateForm::ColFourth), "Incorrect");
    form.FillInButton->click();
    Finish(form);
    // The 27 given to the constructor fills the first value of each of the four pairs, with 0 as
    // the second.
    EXPECT_EQ(OffsetsText(entries[0]->ReadImage), "27,0,27,0,27,0,27,0");
    EXPECT_EQ(form.List()->topLevelItem(0)->text(3).toStdString(), "OK");
    EXPECT_EQ(form.Row(1).Status, UpdateStatusFailed);
    // The comparison is exact, so the hint ends right after the line break: no further error text
    // is added for a sensor that stays silent.
    EXPECT_EQ(form.List()->topLevelItem(1)->toolTip(6).toStdString(),
              "The update procedure has been aborted due to an error:\n\r");
    EXPECT_EQ(form.List()->topLevelItem(0)->toolTip(6).toStdString(),
              "The update procedure has been successfully finished.");
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Problems occured during the reconfiguration."}));
}

// This dialog has no button to click; its check runs once events are pumped. The targets must
// therefore be set after the rows are added and before the first PumpUntil, with one value per row
// in row order.
TEST_F(UpdateFormTest, TheLogicalAddressDialogClosesWhenEverythingMatches)
{
    TFakeCanThread can;
    MakeEntries({1, 2});
    can.SetResponder(EepromSensorsResponder(nodes, true));
    {
        TLogicalAddressForm form(nullptr, &can);
        for (auto &e : entries)
            form.AddSensor(e.get(), false);
        form.TargetAddresses = {1, 2};
        form.TargetMasterSlave = {1, 1};
        ASSERT_TRUE(q60test::PumpUntil([&] { return !Shown().empty(); }, 3000));
        EXPECT_EQ(Shown()[0], "All sensors are already configured properly. There is nothing to be done.");
        EXPECT_EQ(form.result(), QDialog::Rejected);
        // With matching targets, not even a read request may go out.
        EXPECT_TRUE(can.Sent().empty());
    }
    DialogScript::ClearHistory();
    DialogScript::QueueAnswer(mrYes);
    TLogicalAddressForm form(nullptr, &can);
    for (auto &e : entries)
        form.AddSensor(e.get(), false);
    form.TargetAddresses = {1, 5};
    form.TargetMasterSlave = {1, 2};
    // A short run could start and end between two polls, so Finished() is accepted here as well as
    // Running().
    ASSERT_TRUE(q60test::PumpUntil([&] { return form.Running() || form.Finished(); }, 3000));
    Finish(form);
    // Row 0 already matches its targets and is not counted. Row 1 differs in both, address 2
    // against 5 and role 1 against 2, yet counts as one sensor.
    EXPECT_EQ(Shown()[0], "1 sensor(s) have to be reconfigured. Do you want to proceed ?");
    EXPECT_EQ(entries[1]->ReadImage[41], 5);
    EXPECT_EQ(entries[1]->ReadImage[31], 2);
    EXPECT_EQ(form.List()->topLevelItem(1)->text(3).toStdString(), "Slave");
}

TEST_F(UpdateFormTest, AFileWithBlockOneDataIsDroppedWhenANonRxyoSensorIsTicked)
{
    const auto dir = q60test::FreshTestFolder("ucform");
    MakeEntries({1, 2});
    const std::string rxyo = "R5To.3";
    // The field is cleared first because the new name is shorter: writing "R5To.3" over "RNGE7.08"
    // would leave the last two characters and read "R5To.308".
    std::fill(entries[0]->WorkImage.begin() + 14, entries[0]->WorkImage.begin() + 30, 0);
    std::copy(rxyo.begin(), rxyo.end(), entries[0]->WorkImage.begin() + 14);
    TFakeCanThread can;
    TuCUpdateForm form(nullptr, &can);
    form.AddSensor(entries[0].get(), true);
    form.AddSensor(entries[1].get(), false);
    const uint8_t one[1] = {1};
    // Fourteen bytes: two leading ones, four characters shown as the configuration ("0231"), then
    // eight for the software name, here "rxyo_05" and a closing zero.
    const uint8_t header[14] = {2, 16, '0', '2', '3', '1', 'r', 'x', 'y', 'o', '_', '0', '5', 0};
    // The single data byte at 0x2000 lies in block 1 and is what makes the file unsuitable for
    // other sensor types; the header goes to 0xF000.
    q60test::WriteFile(dir / "fw.hex", FormatHexRecord(0x2000, HexRecData, one, 1) + "\r\n" +
                                           FormatHexRecord(0xF000, HexRecData, header, 14) + "\r\n:00000001FF\r\n");
    form.HexFileOpenEdit->SetFileName((dir / "fw.hex").string());
    EXPECT_TRUE(form.HasProgramData());
    EXPECT_EQ(form.SoftwareEdit->text().toStdString(), "rxyo_05");
    EXPECT_EQ(form.ConfigEdit->text().toStdString(), "0231");
    EXPECT_TRUE(form.UpdateButton->isEnabled());
    // Ticking the RNGE7.08 as well drops the file: block 1 would be programmed unerased.
    form.SetTicked(1, true);
    EXPECT_FALSE(form.HasProgramData());
    EXPECT_FALSE(form.UpdateButton->isEnabled());
    EXPECT_EQ(form.SoftwareEdit->text().toStdString(), "-");
    EXPECT_EQ(Shown(), (std::vector<std::string>{Sector1Refused}));
    q60test::fs::remove_all(dir);
}

TEST_F(UpdateFormTest, TheFirmwareDialogUpdatesTwoSimulatedSensors)
{
    const auto dir = q60test::FreshTestFolder("ucformsim");
    q60test::WriteFile(dir / "bus.ini", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                        "[CanSensor]\nNode=0x28031\nSubKind=9\nImage=ATMEL\nIdText=10_00049\n"
                                        "[CanSensor]\nNode=0x28032\nSubKind=9\nImage=ATMEL\nIdText=10_00050\n");
    TCanToolSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
    TCanPort::Finalize();
    CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
    CanDllName = "CANUSB.DLL";
    ASSERT_TRUE(TCanPort::Initialize(CanBitRateIndex("500000")));
    {
        // The inner scope makes the dialog, the entries and the CAN thread go away, in that order,
        // before the port is finalized below.
        TCanCommunicationThread thread({&CanProtocol});
        thread.Active = true;
        TSensorEntry a, b;
        a.NodeId = 0x28031;
        b.NodeId = 0x28032;
        TuCUpdateForm form(nullptr, &thread);
        form.BootModePauseMs = 50;
        form.AddSensor(&a, true);
        form.AddSensor(&b, true);
        Bytes code(300);
        for (size_t i = 0; i < code.size(); ++i)
            code[i] = static_cast<uint8_t>(i);
        const uint8_t header[14] = {2, 16, '0', '2', '3', '1', 'a', 't', 'm', '_', '1', '3', 0, 0};
        std::string hex;
        // 300 bytes make 18 full records and a last one of 12; std::min keeps that last one from
        // reading past the end of the data. The code covers 0x100 up to 0x22B.
        for (size_t i = 0; i < code.size(); i += 16)
            hex += FormatHexRecord(static_cast<uint16_t>(0x100 + i), HexRecData, code.data() + i,
                                   static_cast<uint8_t>(std::min<size_t>(16, code.size() - i))) + "\r\n";
        hex += FormatHexRecord(0xF000, HexRecData, header, 14) + "\r\n:00000001FF\r\n";
        q60test::WriteFile(dir / "fw.hex", hex);
        form.HexFileOpenEdit->SetFileName((dir / "fw.hex").string());
        ASSERT_TRUE(form.UpdateButton->isEnabled());
        DialogScript::QueueAnswer(mrYes);
        form.UpdateButton->click();
        Finish(form);
        const auto shown = Shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], "The software \"atm_13\" will now be programmed into the selected sensor(s). "
                            "Do you want to proceed ?");
        EXPECT_EQ(shown[1], "Software update(s) done.");
        for (uint32_t n : {0x28031u, 0x28032u}) {
            const std::string flash = q60test::ReadFile(dir / "state" / ("cansensor-" + IntToHex(n, 5) + "-flash.bin"));
            ASSERT_EQ(flash.size(), 0x10000u);
            EXPECT_EQ(Bytes(flash.begin() + 0x100, flash.begin() + 0x100 + 300), code);
        }
        EXPECT_EQ(form.Row(0).Status, UpdateStatusSuccess);
        EXPECT_EQ(form.Row(1).Status, UpdateStatusSuccess);
        // A finished row must also show a full progress bar, not just the success status.
        EXPECT_EQ(form.Row(1).Position, form.Row(1).Maximum);
    }
    TCanPort::Finalize();
    q60test::fs::remove_all(dir);
}

// The file name has to carry the sensor type without its dot (rnge708 for RNGE7.08) and the
// hardware version as hv2 or hv3. The button follows both the ticks and the file, so the test
// changes one of them at a time.
TEST_F(UpdateFormTest, ThePldUpdateNeedsOneTypeOneHvClassAndAFittingFileName)
{
    const auto dir = q60test::FreshTestFolder("pldform");
    MakeEntries({1, 2});
    entries[0]->HardwareVersion = 2;
    entries[1]->HardwareVersion = 3;
    TFakeCanThread can;
    TPldUpdateForm form(nullptr, &can);
    form.AddSensor(entries[0].get(), true);
    form.AddSensor(entries[1].get(), false);
    EXPECT_EQ(form.ColumnText(1, TSensorUpdateForm::ColFourth), "3");
    q60test::WriteFile(dir / "pld_rnge708-01-hv2.vme", "PLDSCRIPT 1\n");
    q60test::WriteFile(dir / "PLD_RNGE708-01-HV3.VME", "PLDSCRIPT 1\n");
    form.VmeFileOpenEdit->SetFileName((dir / "pld_rnge708-01-hv2.vme").string());
    EXPECT_TRUE(form.UpdateButton->isEnabled());
    // Two HV classes ticked: no update.
    form.SetTicked(1, true);
    EXPECT_FALSE(form.UpdateButton->isEnabled());
    // One class is left, but it is version 3 while the chosen file is still the hv2 one, so the
    // button stays off until the file changes too.
    form.SetTicked(0, false);
    EXPECT_FALSE(form.UpdateButton->isEnabled());
    // The same naming in capitals is accepted, so the match ignores case.
    form.VmeFileOpenEdit->SetFileName((dir / "PLD_RNGE708-01-HV3.VME").string());
    EXPECT_TRUE(form.UpdateButton->isEnabled());
    form.VmeFileOpenEdit->SetFileName((dir / "missing.vme").string());
    EXPECT_FALSE(form.UpdateButton->isEnabled());
    q60test::fs::remove_all(dir);
}
