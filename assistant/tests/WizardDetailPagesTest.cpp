// The wizard's detail pages end to end against the simulator: a read-out over the link, one
// from the memory image Q60Desk hands over and one from a ".Q60" file fill the board
// equipment, line settings, PWM outputs, sensor types and OBC address alike; the context
// menu of the function-area table follows the selected area; a ZORAVE system interface
// shows the quick page's ZORAVE button. The pages are rendered at 1366 x 768 for a look.
#include "AnaQ60Wizard.h"

#include "AssistantSim.h"
#include "Dialogs.h"
#include "UnitQ60ConfigFile.h"
#include "UnitZoraveForm.h"

#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("WizardDetailPagesTest");

// A type file with some of the simulator's hardware and some other.
const char *const TypeFile = "[Typen]\r\nQ60C=Q60 C-Bus\r\n"
                             "[CPUs]\r\n1=C167CR\r\n2=C167CR-LM\r\n"
                             "[Prozessor-Frequenzen]\r\n1=16 MHz\r\n2=20 MHz\r\n"
                             "[Oszillator-Frequenzen]\r\n1=5 MHz\r\n2=10 MHz\r\n"
                             "[Flash-EPROMs]\r\n1=AM29F200BB\r\n"
                             "[SRAMs]\r\n128 KB=128\r\n256 KB=256\r\n"
                             "[Sensor.RNGE7]\r\nTypes=D  D\r\nAddrs=00 10\r\nNames=Range 7\r\n"
                             "[Sensor.DS20]\r\nTypes=P\r\nAddrs=20\r\nNames=Door sensor\r\n";

// What the detail controls show, to compare the three sources.
struct TShown {
    std::vector<std::string> Lists;   // current text / item count of each list
    int ObcNetwork = 0, ObcDevice = 0;
    std::vector<std::string> Cells;   // PWM and sensor-type tables
    bool operator==(const TShown &) const = default;
};

TShown Shown(TAnaQ60WizardForm &W)
{
    const TDetailControls &d = W.Details;
    TShown s;
    for (QComboBox *b : {d.CPUComboBox, d.ProzessorFrequenzComboBox, d.OszillatorFrequenzComboBox, d.EpromComboBox,
                         d.SramComboBox, d.RTCComboBox, d.SensorInterfaceComboBox, d.SystemInterfaceComboBox,
                         d.SystemBaudrateComboBox, d.DataBitsComboBox, d.ParityComboBox, d.StopBitsComboBox,
                         d.HandshakeComboBox, d.SensorBaudrateComboBox})
        s.Lists.push_back(b->objectName().toStdString() + "=" + b->currentText().toStdString() + "/" +
                          std::to_string(b->count()));
    s.ObcNetwork = d.OBCNetzSpinEdit->value();
    s.ObcDevice = d.OBCGeraetSpinEdit->value();
    for (TValueStringGrid *g : {d.PwmGrid, d.SensorTypRomGrid})
        for (int r = 0; r < g->rowCount(); ++r)
            for (int c = 0; c < g->columnCount(); ++c)
                s.Cells.push_back(g->Cell(c, r));
    return s;
}

class WizardDetailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("assistantdetail");
        data = (dir / "data").string() + "/";
        q60test::fs::create_directories(data);
        q60test::WriteFile(data + "q60-typen.ini", TypeFile);
        DialogScript::Activate();
        DialogScript::ClearHistory();
        std::string error;
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        port = std::to_string(std::stoi(sim.ComName.substr(3)));
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        q60test::fs::remove_all(dir);
    }
    std::unique_ptr<TAnaQ60WizardForm> ReadUp(const std::vector<std::string> &Params)
    {
        auto w = std::make_unique<TAnaQ60WizardForm>(Params, data);
        ShortenLinkTimings(w->Timings());
        w->show();
        const bool reached =
            q60test::PumpUntil([&] { return w->CurrentPage() == TAnaQ60WizardForm::QuickConfPage; }, 30000);
        EXPECT_TRUE(reached) << (DialogScript::History().empty() ? std::string("no message")
                                                                 : DialogScript::History().back().text);
        return reached ? std::move(w) : nullptr;
    }
    void Grab(TAnaQ60WizardForm &W, int Page)
    {
        W.ShowPage(Page);
        W.resize(1366, 768);
        QCoreApplication::processEvents();
        W.grab().save(QString::fromStdString("WizardDetail-" + W.Notebook->widget(Page)->objectName().toStdString() +
                                             ".png"));
    }
    TAssistantSim sim;
    q60test::fs::path dir;
    std::string data;
    std::string port;
};

TEST_F(WizardDetailTest, AnalyzerImageAndFileFillTheDetailControlsAlike)
{
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7 3"), "OK 70");
    auto w = ReadUp({"-A", port + ",1,38400,-"});
    ASSERT_TRUE(w);
    const TDetailControls &d = w->Details;
    // Listed values are selected where the type file has them, the others added.
    EXPECT_EQ(d.CPUComboBox->currentText().toStdString(), "C167CR-LM");
    EXPECT_EQ(d.CPUComboBox->count(), 2);
    EXPECT_EQ(d.ProzessorFrequenzComboBox->currentText().toStdString(), "20 MHz");
    EXPECT_EQ(d.ProzessorFrequenzComboBox->currentData().toInt(), 2);
    EXPECT_EQ(d.OszillatorFrequenzComboBox->currentText().toStdString(), "5 MHz");
    EXPECT_EQ(d.EpromComboBox->currentText().toStdString(), "AM29F400BB");
    EXPECT_EQ(d.EpromComboBox->count(), 2);
    EXPECT_EQ(d.SramComboBox->currentText().toStdString(), "256 KB");
    EXPECT_EQ(d.SramComboBox->count(), 2);
    EXPECT_EQ(d.RTCComboBox->currentText().toStdString(), "RTC-8583");
    EXPECT_EQ(d.SensorInterfaceComboBox->currentText().toStdString(), "CAN");
    EXPECT_EQ(d.SystemInterfaceComboBox->currentText().toStdString(), "ASC0-RS232");
    EXPECT_EQ(d.SystemBaudrateComboBox->currentText().toStdString(), "38400");
    EXPECT_EQ(d.DataBitsComboBox->currentText().toStdString(), "8");
    EXPECT_EQ(d.ParityComboBox->currentText().toStdString(), "none");
    EXPECT_EQ(d.StopBitsComboBox->currentText().toStdString(), "1");
    EXPECT_EQ(d.HandshakeComboBox->currentText().toStdString(), "off");
    EXPECT_EQ(d.SensorBaudrateComboBox->currentText().toStdString(), "115200");
    EXPECT_EQ(d.OBCNetzSpinEdit->value(), 2);
    EXPECT_EQ(d.OBCGeraetSpinEdit->value(), 3);
    ASSERT_EQ(d.PwmGrid->rowCount(), 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.PwmGrid->Cell(0, i + 1), "PWM-" + std::to_string(i));
        EXPECT_EQ(d.PwmGrid->CellValue(1, i + 1), 1000);
        EXPECT_EQ(d.PwmGrid->CellValue(2, i + 1), 100 * (i + 1));
        EXPECT_EQ(d.PwmGrid->CellValue(3, i + 1), 50 * i);
    }
    ASSERT_EQ(d.SensorTypRomGrid->rowCount(), 2);
    EXPECT_EQ(d.SensorTypRomGrid->Cell(1, 1), "RNGE7");
    EXPECT_EQ(d.SensorTypRomGrid->Cell(2, 1), "DDDDDDDDDDDDDDDD");
    // The sensor menu lists the type file's types with their rows of the type table.
    ASSERT_EQ(w->Menus.SensorNeuItem->actions().size(), 2);
    for (int i = 0; i < 2; ++i) {
        QAction *a = w->Menus.SensorNeuItem->actions()[i];
        EXPECT_EQ(a->text(), w->TypenGrid->item(a->data().toInt(), 0)->text());
    }
    const TShown fromAnalyzer = Shown(*w);
    for (int page : {TAnaQ60WizardForm::ErweiterungenPage, TAnaQ60WizardForm::PwmPage,
                     TAnaQ60WizardForm::SensortypenPage, TAnaQ60WizardForm::LoggerPage})
        Grab(*w, page);
    w->close();
    w.reset();

    // The memory image of Q60Desk, in which area 2 observes and controls instead of counting.
    std::string image = q60test::ReadFile(dir / "analyzer1.bin").substr(0, 196672);
    ASSERT_EQ(image.size(), 196672u);
    image[0x4100 + 24 + 22] = 6;
    const std::string file = data + "q60config.bin";
    q60test::WriteFile(file, image);
    w = ReadUp({"-A", port + ",1,38400,-", "-C", file});
    ASSERT_TRUE(w);
    EXPECT_FALSE(q60test::fs::exists(file));
    EXPECT_EQ(Shown(*w), fromAnalyzer);
    // The function items of the table's menu follow the selected area.
    const TEditorMenus &m = w->Menus;
    const struct {
        int row;
        bool counting, observation, control;
    } rows[] = {{1, true, false, false}, {2, false, true, true}, {3, true, false, false}};
    for (const auto &r : rows) {
        w->FunktionenGrid->setCurrentCell(r.row, 1);
        EXPECT_EQ(m.ZaehlenItem->isChecked(), r.counting) << r.row;
        EXPECT_EQ(m.UeberwachenItem->isChecked(), r.observation) << r.row;
        EXPECT_EQ(m.OeffnenItem->isChecked(), r.control) << r.row;
    }
    Grab(*w, TAnaQ60WizardForm::FunktionsbereichePage);
    m.FunktionenMenu->grab().save("WizardDetail-FunktionenMenu.png");
    m.SensorNeuItem->grab().save("WizardDetail-SensorNeuItem.png");

    // A ".Q60" file with another OBC address and a system rate outside the list.
    TQ60Configuration other = w->Configuration();
    other.OBC_Data_ROM.SetU32(0, 0x0904);
    TConfigDataView(other.ConfigurationData()).SetAsc0BaudRate(12345);
    const std::string q60 = (dir / "bus.Q60").string();
    WriteQ60ConfigFile(q60, other, {"Front", "Middle", "Rear"});
    w->ShowPage(TAnaQ60WizardForm::ReadOutPage);
    w->KonfigurationsRadioButton->setChecked(true);
    w->KonfigurationsRadioButtonClick();
    w->DateiEdit->setText(QString::fromStdString(q60));
    w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TAnaQ60WizardForm::QuickConfPage);
    EXPECT_EQ(w->Details.SystemBaudrateComboBox->currentText().toStdString(), "12345");
    EXPECT_EQ(w->Details.OBCNetzSpinEdit->value(), 9);
    EXPECT_EQ(w->Details.OBCGeraetSpinEdit->value(), 4);
    TShown expected = fromAnalyzer;
    expected.Lists[8] = "SystemBaudrateComboBox=12345/" + std::to_string(BaudRateEntries().size() + 1);
    expected.ObcNetwork = 9;
    expected.ObcDevice = 4;
    EXPECT_EQ(Shown(*w), expected);
    // Row 2 as the file holds it.
    w->FunktionenGrid->setCurrentCell(2, 1);
    EXPECT_TRUE(m.OeffnenItem->isChecked());
    EXPECT_FALSE(m.ZaehlenItem->isChecked());
    w->close();
}

TEST_F(WizardDetailTest, AZoraveSystemInterfaceShowsTheZoraveButtonAfterARealReadOut)
{
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.5 2 0 ZORAVE-GPRS"), "OK 66");
    auto w = ReadUp({"-A", port + ",1,38400,-"});
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->Values().TelematicsModule);
    EXPECT_EQ(w->Details.SystemInterfaceComboBox->currentText().toStdString(), "ZORAVE-GPRS");
    TQuickConfPage &q = *w->QuickConf;
    EXPECT_TRUE(q.ZoraveButton->isVisibleTo(&q));
    EXPECT_FALSE(q.ComSpeedComboBox->isEnabled());
    // The button opens the settings with the analyzer's OBC address; Cancel gives the wizard back.
    q.ZoraveButton->click();
    ASSERT_TRUE(w->ZoraveForm->isVisible());
    EXPECT_EQ(w->ZoraveForm->NetEdit->value(), 2);
    EXPECT_EQ(w->ZoraveForm->DevEdit->value(), 3);
    EXPECT_FALSE(w->NextButton->isEnabled());
    EXPECT_TRUE(DialogScript::History().empty()) << DialogScript::History().back().text;
    w->ZoraveForm->CancelButtonClick();
    EXPECT_FALSE(w->ZoraveForm->isVisible());
    EXPECT_TRUE(w->NextButton->isEnabled());

    // Without the module as system interface the button stays hidden.
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.5 2"), "OK 66");
    w->ShowPage(TAnaQ60WizardForm::ReadOutPage);
    w->NextButtonClick();
    ASSERT_EQ(w->CurrentPage(), TAnaQ60WizardForm::QuickConfPage);
    EXPECT_FALSE(w->Values().TelematicsModule);
    EXPECT_FALSE(q.ZoraveButton->isVisibleTo(&q));
    w->close();
}

} // namespace
