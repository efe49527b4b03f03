// VkxJ1708Test's window on the offscreen platform against the device simulator: two
// analyzers on one J1708 bus (a two-wire line, so every message comes back as its
// echo), found by the scan, polled, and given manual commands.
#include "UnitFormKeloJ1708Win.h"

#include "SimProgramTestSupport.h"
#include "UnitKeloIni.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace q60test;

const auto *const qtEnv = AddQtApplication("VkxJ1708TestSimTest");

class VkxJ1708TestSim : public SimProgramTest {
protected:
    void SetUp() override
    {
        // Analyzer 1 counts at FA addresses (doors) 1 and 2, analyzer 2 at door 3.
        ASSERT_NO_FATAL_FAILURE(StartSimProgram("vkxj1708test",
                                                "[Analyzer]\nAddress=1\nLink=J1708\nJ1708Protocol=U2\n"
                                                "Door=1,0,0,0,0,12,7\nDoor=2,0,0,0,0,5,4\n"
                                                "[Analyzer]\nAddress=2\nLink=J1708\nJ1708Protocol=U2\nDoor=3,0,0,0,0,1,2\n",
                                                "/opt/q60/VkxJ1708Test"));
        ASSERT_TRUE(sim.Ok("ECHO 1"));
        ExeBaseName = "VkxJ1708Test";
        ComPortNames().Clear();
        ComPortNames().Add(sim.ComName);
        InitializeKeloIni(false);
        ASSERT_NE(KeloIni, nullptr);
        KeloIni->ComPortCommuTestJ1708 = sim.ComName;
        // Every request waits for its echo and answers within the reply window (100 ms at
        // factor 1), which the simulator on a loaded machine can miss.
        KeloIni->ComChrTimeFactor = LoadedMachineTimeFactor(100);
    }
    void TearDown() override
    {
        form.reset();
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        ComPortNames().Clear();
        StopSimProgram();
    }
    std::string Cell(int Row, int Col) { return form->Cell(Row, Col); }
    int FindRow(int Col, const std::string &Text)
    {
        for (int r = 1; r < form->StringGridResponse->rowCount(); ++r)
            if (Cell(r, Col) == Text)
                return r;
        return -1;
    }

    std::unique_ptr<TFormKeloJ1708Win> form;
};

} // namespace

TEST_F(VkxJ1708TestSim, ScanPollAndClearTheCounts)
{
    form = std::make_unique<TFormKeloJ1708Win>();
    form->SpinEditListRowCount->setValue(200);
    form->show();
    form->ActionStartStop->trigger();
    ASSERT_TRUE(form->Running) << (DialogScript::History().empty() ? "" : DialogScript::History()[0].text);
    EXPECT_TRUE(form->CheckBoxEchoRcv->isChecked());
    const TJ1708ScanResult &scan = form->Scan;
    EXPECT_TRUE(scan.Analyzers[0].Present);
    EXPECT_TRUE(scan.Analyzers[1].Present);
    EXPECT_FALSE(scan.Analyzers[2].Present);
    EXPECT_EQ(scan.ProtocolType, 2);
    EXPECT_EQ(scan.Analyzers[0].FaCount, 2);
    EXPECT_EQ(scan.DoorToAnalyzer, (TJ1708DoorToAnalyzer{1, 1, 2, 0, 0, 0, 0, 0}));

    // Analyzer 1's cycle, then analyzer 2 is polled.
    ASSERT_TRUE(PumpUntil([&] { return form->PolledMid() == 239; }, 30000));
    form->ActionStartStop->trigger();
    ASSERT_FALSE(form->Running);
    const int row = FindRow(0, "1:");
    ASSERT_GE(row, 1);
    EXPECT_EQ(Cell(row, 1).rfind("197:KELO *", 0), 0u) << Cell(row, 1);
    EXPECT_EQ(Cell(row, 3), "197:Ok");
    EXPECT_EQ(Cell(row, 4).rfind("197:KELO :", 0), 0u) << Cell(row, 4);
    EXPECT_EQ(Cell(row, 7), "1: 12");
    EXPECT_EQ(Cell(row + 1, 8), "1: 7");
    EXPECT_EQ(Cell(row + 2, 7), "2: 5");
    EXPECT_EQ(Cell(row + 3, 8), "2: 4");
    // The door controllers of analyzer 1 answer the door status request.
    EXPECT_EQ(Cell(row, 5), "192:Closed");
    EXPECT_EQ(Cell(row + 1, 5), "193:Closed");
    EXPECT_TRUE(DialogScript::History().empty());

    // Manual commands: open door 2, clear the counts of analyzer 1.
    ASSERT_TRUE(form->ActionManualWindow->isEnabled());
    form->ActionManualWindow->trigger();
    TFormKeloJ1708DoorControlWin &m = *form->DoorControlWin;
    m.ComboBoxDoorMid->setCurrentIndex(1);
    m.ButtonOpen->click();
    EXPECT_EQ(m.EditDoorConfirmation->text().toStdString(), " C5 FF 7B FD");
    m.ButtonClearCount->click();
    EXPECT_EQ(m.EditAnalyzerConfirmation->text().toStdString(), " C5 C4 02 BF 4E");

    // A second run shows the cleared counts and the open door.
    form->ActionClearList->trigger();
    form->ActionStartStop->trigger();
    ASSERT_TRUE(form->Running);
    ASSERT_TRUE(PumpUntil([&] { return form->PolledMid() == 239; }, 30000));
    form->ActionStartStop->trigger();
    const int again = FindRow(0, "1:");
    ASSERT_GE(again, 1);
    EXPECT_EQ(Cell(again, 7), "1: 0");
    EXPECT_EQ(Cell(again + 1, 5), "193:Opened");
}

namespace {

// The J1708 bus as shipped for a first run: two analyzers on a 2-wire line.
class VkxJ1708TestFirstRun : public SimProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartSimProgram(
            "vkxj1708first", ReadFile(fs::path(Q60_SCENARIO_DIR) / "j1708.ini"), "/opt/q60/VkxJ1708Test"));
        ExeBaseName = "VkxJ1708Test";
        ComPortNames().Clear();
        ComPortNames().Add(sim.ComName);
        InitializeKeloIni(false);
        ASSERT_NE(KeloIni, nullptr);
        KeloIni->ComPortCommuTestJ1708 = sim.ComName;
        // Every request waits for its echo and answers within the reply window (100 ms at
        // factor 1), which the simulator on a loaded machine can miss.
        KeloIni->ComChrTimeFactor = LoadedMachineTimeFactor(100);
    }
    void TearDown() override
    {
        form.reset();
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        ComPortNames().Clear();
        StopSimProgram();
    }
    // One cycle over both analyzers, then stopped.
    void PollOnce()
    {
        form->ActionStartStop->trigger();
        ASSERT_TRUE(form->Running) << (DialogScript::History().empty() ? "" : DialogScript::History()[0].text);
        ASSERT_TRUE(PumpUntil([&] { return form->PolledMid() == 239; }, 30000));
        form->ActionStartStop->trigger();
        ASSERT_FALSE(form->Running);
    }
    // Every column as wide as its title and each text it shows; its edge can be dragged.
    void ExpectColumnsFitTheirContent(const char *Mode)
    {
        QTableWidget *g = form->StringGridResponse;
        const QFontMetrics fm(g->font());
        ASSERT_TRUE(g->horizontalHeader()->isVisible()) << Mode;
        for (int c = 0; c < g->columnCount(); ++c) {
            EXPECT_EQ(g->horizontalHeader()->sectionResizeMode(c), QHeaderView::Interactive) << Mode;
            EXPECT_EQ(g->horizontalHeaderItem(c)->text(), QString::fromStdString(form->Cell(0, c))) << Mode;
            EXPECT_GE(g->columnWidth(c), g->horizontalHeader()->fontMetrics().horizontalAdvance(
                                             g->horizontalHeaderItem(c)->text()))
                << Mode << ": title of column " << c;
            for (int r = 1; r < g->rowCount(); ++r) {
                if (QTableWidgetItem *item = g->item(r, c)) {
                    EXPECT_GE(g->columnWidth(c), fm.horizontalAdvance(item->text()))
                        << Mode << ": column " << c << " cuts \"" << item->text().toStdString() << "\"";
                }
            }
        }
    }

    std::unique_ptr<TFormKeloJ1708Win> form;
};

} // namespace

TEST_F(VkxJ1708TestFirstRun, ShippedBusIsFoundAndEveryColumnReadable)
{
    form = std::make_unique<TFormKeloJ1708Win>();
    form->show();
    ASSERT_NO_FATAL_FAILURE(PollOnce());
    EXPECT_TRUE(form->Scan.Analyzers[0].Present);
    EXPECT_TRUE(form->Scan.Analyzers[1].Present);
    EXPECT_EQ(form->Scan.ProtocolType, 2);
    ExpectColumnsFitTheirContent("user information");
    if (const char *dir = std::getenv("Q60_GRAB_DIR"))
        form->grab().save(QString::fromUtf8(dir) + "/VkxJ1708Test-user.png");

    // In hex the messages are long: their column grows and stays reachable by scrolling.
    form->CheckBoxHex->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(PollOnce());
    ExpectColumnsFitTheirContent("hex");
    form->ActionStartStop->trigger();
    ASSERT_TRUE(form->Running);
    EXPECT_NE(form->StringGridResponse->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    form->ActionStartStop->trigger();
    if (const char *dir = std::getenv("Q60_GRAB_DIR"))
        form->grab().save(QString::fromUtf8(dir) + "/VkxJ1708Test-hex.png");
    EXPECT_TRUE(DialogScript::History().empty());
}

TEST_F(VkxJ1708TestFirstRun, ManualWindowOpensOnTheScreenOfAMaximisedMainWindow)
{
    form = std::make_unique<TFormKeloJ1708Win>();
    form->show();
    ASSERT_NO_FATAL_FAILURE(PollOnce());
    form->showMaximized();
    PumpUntil([] { return false; }, 50);
    ASSERT_TRUE(form->ActionManualWindow->isEnabled());
    form->ActionManualWindow->trigger();
    QWidget *w = form->DoorControlWin;
    ASSERT_TRUE(w->isVisible());
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(w->frameGeometry()))
        << "window at " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " size "
        << w->frameGeometry().width() << "x" << w->frameGeometry().height() << ", screen " << screen.width() << "x"
        << screen.height();
}
