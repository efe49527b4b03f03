// The sensor configuration run of KeloCanAddressTool's main window in its automatic,
// production and old-software forms, end to end: the CAN adapter stand-in on the simulated
// bus with the device simulator's application-mode sensors, real widgets on the offscreen
// platform, the modal dialogs driven by the test and checked against the sensor's EEPROM
// as the simulator holds it afterwards.
#include "UnitCanAddressForm.h"
#include "UnitCanAddressUpdates.h"
#include "UnitConfigureForms.h"
#include "UnitSensorList.h"

#include "Dialogs.h"
#include "IniFiles.h"
#include "UnitCanPort.h"
#include "UnitNorvCAN.h"

#include "CanAddressFormFixture.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

std::string Bus(int BitRate, const std::string &Sensors)
{
    return "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=" + std::to_string(BitRate) + "\n" + Sensors;
}

std::string Sensor(const std::string &Node, const std::string &Image, const std::string &Id, int Logical,
                   const std::string &More = "")
{
    return "[CanSensor]\nNode=" + Node + "\nSubKind=9\nImage=" + Image + "\nIdText=" + Id +
           "\nLogical=" + std::to_string(Logical) + "\n" + More;
}

std::vector<std::string> BoxTexts()
{
    std::vector<std::string> t;
    for (const auto &s : DialogScript::History())
        t.push_back(s.text);
    return t;
}

std::string Text(const TEepromImage &m, int At, int Count)
{
    std::string s;
    for (int i = 0; i < Count && m[static_cast<size_t>(At + i)] != 0; ++i)
        s += static_cast<char>(m[static_cast<size_t>(At + i)]);
    return s;
}

uint16_t StoredChecksum(const TEepromImage &m)
{
    const int at = ChecksumOffset(m[1]);
    return at < 0 ? 0 : static_cast<uint16_t>(m[static_cast<size_t>(at)] | m[static_cast<size_t>(at) + 1] << 8);
}

class ConfigurationRunTest : public CanAddressFormFixture {
protected:
    static void SetUpTestSuite()
    {
        q60test::App("UnitConfigurationRunTest");
        RegisterUpdateOperations();
    }
    void Begin(const std::string &Scenario) { StartBus("canaddrconfig", Scenario); }
    std::unique_ptr<TCanAddressForm> Make(std::vector<std::string> Params) { return MakeForm(std::move(Params)); }
    void LinkAndScan(TCanAddressForm &f, int Rows)
    {
        f.StartButtonClick();
        f.ScanTimer->stop();
        ASSERT_NE(f.CanThread(), nullptr);
        f.ScanButtonClick();
        ASSERT_EQ(f.RowCount(), Rows) << ::testing::PrintToString(BoxTexts());
    }
    // Shows the window of an unattended run and waits until it closed itself.
    void RunUnattended(TCanAddressForm &f)
    {
        f.show();
        QElapsedTimer t;
        t.start();
        while (f.isVisible() && t.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(f.isVisible()) << ::testing::PrintToString(BoxTexts());
    }
    void Select(TCanAddressForm &f, const std::string &Serial)
    {
        for (int i = 0; i < f.RowCount(); ++i)
            if (f.RowText(i, colSerial) == Serial) {
                f.SensorListView->setCurrentItem(f.SensorListView->topLevelItem(i));
                f.SensorListViewClick();
                return;
            }
        FAIL() << "no row " << Serial;
    }
    TEepromImage SimImage(const std::string &Node)
    {
        const std::string hex = sim.Command("CANAPP " + Node + " IMAGE").substr(3);
        TEepromImage m{};
        for (size_t i = 0; i + 1 < hex.size() && i / 2 < m.size(); i += 2)
            m[i / 2] = static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return m;
    }
    // A counter of the sensor's state: "writes", "resets", ...
    int Count(const std::string &Node, const std::string &Name)
    {
        const std::string s = sim.Command("CANAPP " + Node + " STATE");
        const size_t at = s.find(" " + Name + "=");
        return at == std::string::npos ? -1 : std::stoi(s.substr(at + Name.size() + 2));
    }
    void Plug(const std::string &Node, bool On)
    {
        ASSERT_EQ(sim.Command("CANAPP " + Node + " SILENT " + (On ? "0" : "1")), "OK");
    }
    void TearDown() override
    {
        UpdateDialogDriver = nullptr;
        CanAddressFormFixture::TearDown();
    }
};

} // namespace

// The unattended runs: what the "-a" list asks for is written although no dialog is shown,
// also when it equals what the sensor has, and the window closes afterwards.
TEST_F(ConfigurationRunTest, UnattendedRunsWriteTheirParametersAndClose)
{
    struct Case {
        std::string list;
        int logical;       // the sensor's address before
        int address, master, height, mode;   // expected bytes 41, 31, 42, 64
    };
    const Case cases[] = {
        {"master,1", 1, 1, 1, 'A', 1},    // equal to the sensor: written all the same
        {"slave,0", 3, 0, 2, 'A', 1},     // physical addressing: logical address 0
        {"master,5,B,2", 2, 5, 1, 'B', 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        Begin(Bus(500, Sensor("0x28001", "ATMEL", "10_00001", c.logical)));
        auto f = Make({"-a", c.list});
        RunUnattended(*f);
        EXPECT_FALSE(f->ErrorShown) << ::testing::PrintToString(BoxTexts());
        EXPECT_TRUE(f->ConfigurationSuccessful);
        // The configuration reset that ends every write.
        EXPECT_GT(Count("0x28001", "resets"), 0);
        const TEepromImage m = SimImage("0x28001");
        EXPECT_EQ(m[41], c.address);
        EXPECT_EQ(m[31], c.master);
        EXPECT_EQ(m[42], c.height);
        EXPECT_EQ(m[64], c.mode);
        EXPECT_EQ(Text(m, 32, 8), "10_00001");
        EXPECT_TRUE(IsImageChecksumValid(m));
        TMemIniFile result(f->ResultFileName());
        EXPECT_EQ(result.ReadString("KeloCanAddressTool", "ConfigutationDone", "?"), "yes");
        EXPECT_EQ(result.ReadString("KeloCanAddressTool", "ConfigutationSuccessful", "?"), "yes");
        EXPECT_EQ(result.ReadString("NewParameters", "DeviceAddress", "?"), std::to_string(c.address));
        EXPECT_EQ(result.ReadString("OldParameters", "DeviceAddress", "?"), std::to_string(c.logical));
        f.reset();
        TearDown();
    }
}

TEST_F(ConfigurationRunTest, DiscardLeavesAConfigurationThatTheNextScanFindsInvalid)
{
    Begin(Bus(500, Sensor("0x28001", "ATMEL", "10_00001", 4, "Master=0\n")));
    auto f = Make({"-a", "discard"});
    RunUnattended(*f);
    EXPECT_TRUE(f->ConfigurationSuccessful) << ::testing::PrintToString(BoxTexts());
    const TEepromImage m = SimImage("0x28001");
    EXPECT_EQ(m[41], 0);
    EXPECT_EQ(m[40], 0);
    EXPECT_EQ(m[31], 1);
    EXPECT_EQ(Text(m, 32, 8), "00_00000");
    // Only the low byte of the checksum is turned.
    EXPECT_EQ(StoredChecksum(m), CalcImageChecksum(m) ^ 0x00FF);
    EXPECT_FALSE(IsImageChecksumValid(m));
    f.reset();

    // The next scan (advanced desk) reports the configuration as invalid.
    DialogScript::ClearHistory();
    DialogScript::QueueAnswer(mrNo);   // "treat as valid anyway ?"
    auto g = Make({"-x"});
    LinkAndScan(*g, 1);
    EXPECT_EQ(BoxTexts().at(0), "Invalid configuration detected, treat as valid anyway ?");
    EXPECT_FALSE(g->Sensors()[0]->ChecksumValid);
    g->StopButtonClick();
    g->close();
}

// By hand a sensor whose configuration data are of a version this tool does not know is
// named with the warning to update the tool, and the technician may configure it all the same.
TEST_F(ConfigurationRunTest, ByHandASensorOfAnUnknownLayoutIsNamedAndMayBeConfigured)
{
    Begin(Bus(500, Sensor("0x28001", "ATMEL", "10_00001", 1)));
    ASSERT_EQ(sim.Command("CANAPP 0x28001 POKE 2 322E3939"), "OK");
    ASSERT_EQ(sim.Command("CANAPP 0x28001 SUM"), "OK");
    auto f = Make({"-x", "-i"});
    LinkAndScan(*f, 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Unknown configuration data version detected in sensor 10_00001; "
                                                   "please update KELO CAN Address Tool !"});
    EXPECT_EQ(f->RowText(0, colConfig), "2.99");
    Select(*f, "10_00001");
    ASSERT_TRUE(f->ConfigureButton->isEnabled());
    UpdateDialogDriver = [](QDialog &d) {
        auto *c = dynamic_cast<TConfigureForm *>(&d);
        ASSERT_NE(c, nullptr);
        c->SelectAddress(6);
        c->OkButtonClick();
    };
    f->ConfigureButton->click();
    EXPECT_TRUE(f->ConfigurationSuccessful) << ::testing::PrintToString(BoxTexts());
    const TEepromImage m = SimImage("0x28001");
    EXPECT_EQ(m[41], 6);
    EXPECT_EQ(Text(m, 2, 4), "2.99");
    f->StopButtonClick();
    f->close();
}

// A sensor with software before can_4d27 keeps nothing in the fields it does not know.
TEST_F(ConfigurationRunTest, OldSoftwareHasItsUnknownFieldsCleared)
{
    Begin(Bus(500, Sensor("0x28003", "M950", "10_00003", 3)));
    ASSERT_EQ(sim.Command("CANAPP 0x28003 OLDSW can_4d20"), "OK");
    for (const char *poke : {"30 11", "44 22", "100 33", "200 44", "300 55", "509 66"})
        ASSERT_EQ(sim.Command(std::string("CANAPP 0x28003 POKE ") + poke), "OK");
    ASSERT_EQ(sim.Command("CANAPP 0x28003 SUM"), "OK");
    auto f = Make({"-x", "-i"});
    LinkAndScan(*f, 1);
    Select(*f, "10_00003");
    UpdateDialogDriver = [](QDialog &d) {
        auto *c = dynamic_cast<TConfigureForm *>(&d);
        ASSERT_NE(c, nullptr);
        // The older controller offers addresses up to 16 only.
        EXPECT_EQ(c->AddressComboBox->itemData(c->AddressComboBox->count() - 1).toInt(), 16);
        c->SelectAddress(7);
        c->OkButtonClick();
    };
    f->ConfigureButton->click();
    EXPECT_TRUE(f->ConfigurationSuccessful) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(f->RowCount(), 0);
    const TEepromImage m = SimImage("0x28003");
    EXPECT_EQ(m[41], 7);
    for (int at : {30, 44, 100, 200, 300, 509})
        EXPECT_EQ(m[static_cast<size_t>(at)], 0) << "byte " << at;
    EXPECT_EQ(Text(m, 6, 8), "can_4d20");
    EXPECT_TRUE(IsImageChecksumValid(m));
    f->StopButtonClick();
    f->close();
}

// Production mode: the production dialog chooses type, address, role and height of the
// next sensor; the run writes them with the controller's own data and proposes the next
// address for the next sensor. The scan configures the one sensor it finds by itself.
TEST_F(ConfigurationRunTest, ProductionModeWritesTheChosenSettingsAndProposesTheNextAddress)
{
    Begin(Bus(1000, Sensor("0x28001", "ATMEL", "10_00001", 0) + Sensor("0x28002", "ATMEL", "10_00002", 0) +
                        Sensor("0x28004", "RXYO", "10_00004", 0)));
    // One sensor at a time is on the bus, as production mode requires.
    Plug("0x28002", false);
    Plug("0x28004", false);
    // The image names older software than the sensor runs: the run writes the running one.
    ASSERT_EQ(sim.Command("CANAPP 0x28001 POKE 6 61746D5F30390000"), "OK");
    ASSERT_EQ(sim.Command("CANAPP 0x28001 SUM"), "OK");
    auto f = Make({"-p", "-s", "1000"});
    EXPECT_EQ(f->AutoModeLabel->text().toStdString(), "Production mode");
    q60test::WriteFile(dir / "data" / "Sensortypes.txt", "RNGE7.08\n\nRNGE7.10\nR5To.3\n");
    f->StartButtonClick();
    f->ScanTimer->stop();
    ASSERT_NE(f->CanThread(), nullptr);

    int productionAddress = -2;
    auto driver = [&](const std::string &Serial, int Address, const char *Type, int Height) {
        return [&, Serial, Address, Type, Height](QDialog &d) {
            if (auto *p = dynamic_cast<TProductionForm *>(&d)) {
                EXPECT_EQ(p->TypeComboBox->count(), 3);
                productionAddress = p->AddressIndex();
                if (Type)
                    p->TypeComboBox->setCurrentIndex(p->TypeComboBox->findText(Type));
                if (Address >= 0)
                    p->SetAddressIndex(Address);
                if (Height >= 0)
                    p->SetHeightIndex(Height);
                p->AddressRadioGroupClick();
                EXPECT_TRUE(p->OkButton->isEnabled());
                p->OkButton->click();
                return;
            }
            auto *c = dynamic_cast<TConfigureForm *>(&d);
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(c->AddressMaskEdit->isVisibleTo(c));
            c->AddressMaskEdit->setText(QString::fromStdString(Serial));
            EXPECT_TRUE(c->OkButtonClick()) << ::testing::PrintToString(BoxTexts());
        };
    };
    auto lastBox = [] { return BoxTexts().empty() ? std::string() : BoxTexts().back(); };

    // First sensor: type RNGE7.10, address entry 2 ("Master 3"), height B.
    UpdateDialogDriver = driver("11 00123", 2, "RNGE7.10", 1);
    f->ScanButtonClick();
    EXPECT_EQ(productionAddress, -1);   // nothing proposed before the first sensor
    ASSERT_TRUE(f->ConfigurationSuccessful) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(lastBox(), "Production mode active !\r\nSensor will be configured as:\r\nType name \"RNGE7.10\"\r\n"
                         "Address 3 / Master / 1 MBit/s / B.");
    TEepromImage m = SimImage("0x28001");
    EXPECT_EQ(Text(m, 14, 16), "RNGE7.10");
    EXPECT_EQ(m[41], 3);
    EXPECT_EQ(m[31], 1);
    EXPECT_EQ(m[42], 'B');
    EXPECT_EQ(m[40], 0);
    EXPECT_EQ(m[64], 3);   // "Gray Corr. + Emul."
    EXPECT_EQ(Text(m, 32, 8), "11_00123");
    EXPECT_EQ(f->LastProductionSerial, "11_00123");
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[1], 16);
    EXPECT_EQ(Text(m, 2, 4), "2.01");
    EXPECT_EQ(Text(m, 6, 8), "atm_10");
    EXPECT_TRUE(IsImageChecksumValid(m));
    EXPECT_EQ(f->RowCount(), 0);

    // Second sensor: the next address is proposed, type and height are kept.
    Plug("0x28001", false);
    Plug("0x28002", true);
    DialogScript::ClearHistory();
    UpdateDialogDriver = driver("11 00124", -1, nullptr, -1);
    f->ScanButtonClick();
    EXPECT_EQ(productionAddress, 3);   // "Master 4"
    ASSERT_TRUE(f->ConfigurationSuccessful) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(lastBox(), "Production mode active !\r\nSensor will be configured as:\r\nType name \"RNGE7.10\"\r\n"
                         "Address 4 / Master / 1 MBit/s / B.");
    m = SimImage("0x28002");
    EXPECT_EQ(m[41], 4);
    EXPECT_EQ(m[42], 'B');
    EXPECT_EQ(Text(m, 14, 16), "RNGE7.10");
    EXPECT_EQ(Text(m, 32, 8), "11_00124");

    // An Rxyo sensor: no address and no role of its own, black correction proposed.
    Plug("0x28002", false);
    Plug("0x28004", true);
    DialogScript::ClearHistory();
    bool productionShown = false;
    UpdateDialogDriver = [&](QDialog &d) {
        if (auto *p = dynamic_cast<TProductionForm *>(&d)) {
            productionShown = true;
            EXPECT_FALSE(p->AddressRadioGroup->isVisibleTo(p));
            EXPECT_FALSE(p->HeightRadioGroup->isVisibleTo(p));
            EXPECT_FALSE(p->SyncComboBox->isEnabled());
            EXPECT_EQ(p->SyncComboBox->currentIndex(), 1);
            EXPECT_EQ(p->TypeComboBox->currentText().toStdString(), "RNGE7.10");
            p->TypeComboBox->setCurrentIndex(p->TypeComboBox->findText("R5To.3"));
            p->AddressRadioGroupClick();
            // The address it cannot show is not asked for.
            EXPECT_TRUE(p->OkButton->isEnabled());
            p->OkButton->click();
            return;
        }
        auto *c = dynamic_cast<TConfigureForm *>(&d);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ModeComboBox->currentIndex(), 1);   // "Black Correction"
        c->AddressMaskEdit->setText("11 00125");
        EXPECT_TRUE(c->OkButtonClick()) << ::testing::PrintToString(BoxTexts());
    };
    f->ScanButtonClick();
    EXPECT_TRUE(productionShown);
    ASSERT_TRUE(f->ConfigurationSuccessful) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(lastBox(), "Production mode active !\r\nSensor will be configured as:\r\nType name \"R5To.3\"\r\n"
                         "Address 0 / Slave / 1 MBit/s / 0.");
    m = SimImage("0x28004");
    EXPECT_EQ(Text(m, 14, 16), "R5To.3");
    EXPECT_EQ(m[41], 0);
    EXPECT_EQ(m[31], 2);
    EXPECT_EQ(m[42], 0);
    EXPECT_EQ(m[64], 5);
    EXPECT_EQ(Text(m, 6, 8), "rxyo_05");
    EXPECT_TRUE(IsImageChecksumValid(m));
    f->StopButtonClick();
    f->close();
}
