// VkxTest's window on the offscreen platform against the device simulator: an
// unattended sweep with its log and report, a telematics master, and the manual
// commands of the second window.
#include "UnitFormKeloKELOWin.h"
#include "UnitFormVKXManualControlWindow.h"

#include "SimProgramTestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QHeaderView>
#include <QListWidget>
#include <QSpinBox>
#include <QTableWidget>
#include <QAction>
#include <QStyledItemDelegate>

#include <gtest/gtest.h>

#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace q60test;

const auto *const qtEnv = AddQtApplication("VkxTestSimTest");

class VkxTestSim : public SimProgramTest {
protected:
    void StartSim(const std::string &scenario = std::string())
    {
        StartSimProgram("vkxtest", scenario, "/opt/q60/VkxTest");
    }
    void TearDown() override
    {
        form.reset();
        StopSimProgram();
    }
    void AutoFile(int min, int max, int count)
    {
        WriteFile(root / "data" / "VKXAutoComm.ini",
                  "[Port]\r\nName=" + sim.ComName + "\r\n[Address]\r\nMin=" + std::to_string(min) + "\r\nMax=" +
                      std::to_string(max) + "\r\n[Logfile]\r\nName=" + (root / "vkx.log").string() +
                      "\r\n[Iterations]\r\nCount=" + std::to_string(count) + "\r\n");
    }
    // Shows the window and waits for the unattended run to close it.
    void RunAuto()
    {
        form = std::make_unique<TFormKeloKELOWin>();
        form->resize(1000, 600);
        form->SpinEditListRowCount->setValue(50);
        form->show();
        ASSERT_TRUE(PumpUntil([this] { return !form->isVisible(); }, 30000)) << "the auto run did not end";
        EXPECT_TRUE(DialogScript::History().empty())
            << (DialogScript::History().empty() ? "" : DialogScript::History()[0].text);
    }
    int Frames() { return std::stoi(sim.Command("FRAMES").substr(3)); }

    std::unique_ptr<TFormKeloKELOWin> form;
};

} // namespace

TEST_F(VkxTestSim, UnattendedSweepWritesLogAndReport)
{
    StartSim();
    AutoFile(1, 2, 1);
    RunAuto();
    // Device 1 answers all four requests; device 2 does not exist and its cells stay empty.
    const std::string log = ReadFile(root / "vkx.log");
    EXPECT_EQ(log, "1\t07 1234: KELO-Q60C\tD1: closed|D2: open + result\tD1:  OK|D2:  OK\t"
                   "S1:  OK, S2:  OK, S3:  OK, S4:  OK|S5:  OK\tD2: 3\tD2: 4\r\n"
                   "2\t\t\t\t\r\n");
    QTableWidget *g = form->StringGridResponse;
    ASSERT_EQ(g->rowCount(), 3);
    EXPECT_EQ(form->Cell(0, 1), "I 1.1");
    EXPECT_EQ(form->Cell(0, 3), "C 3.0");
    EXPECT_EQ(form->Cell(1, 0), "1");
    EXPECT_EQ(form->Cell(1, 5), "D2: 3");
    EXPECT_EQ(form->Cell(2, 0), "2");
    // The row of device 1 is as high as its two-line cells.
    EXPECT_EQ(g->rowHeight(1), 2 * g->verticalHeader()->defaultSectionSize());
    // The port was released.
    EXPECT_FALSE(form->Running);

    ASSERT_TRUE(form->SaveResponseList());
    const std::string report = ReadFile(root / "docs" / "KELO.CSV");
    EXPECT_EQ(report, "Addr.;I 1.1;D 2.0;C 3.0;S 2.0;On;Off\r\n"
                      "1;07 1234: KELO-Q60C;D1: closed;D1:  OK;S1:  OK, S2:  OK, S3:  OK, S4:  OK;D2: 3;D2: 4\r\n"
                      ";;D2: open + result;D2:  OK;S5:  OK;;\r\n"
                      "2;;;;;;\r\n");
}

TEST_F(VkxTestSim, TelematicsMasterGetsOnlyIdentificationAndStatus)
{
    StartSim("[Analyzer]\r\nAddress=1\r\nName=KELO ZORAVE\r\n");
    AutoFile(1, 1, 1);
    RunAuto();
    EXPECT_EQ(Frames(), 2);
    EXPECT_EQ(form->Cell(1, 2), "not applicable to ZORAVE masters");
    EXPECT_EQ(form->Cell(1, 3), "not applicable to ZORAVE masters");
    EXPECT_EQ(form->StringGridResponse->item(1, 2)->foreground().color(), QColor(0, 0, 255));
    EXPECT_NE(form->Cell(1, 4), "");
}

TEST_F(VkxTestSim, ManualCommandsListWhatArrivesAndReleaseThePort)
{
    StartSim();
    form = std::make_unique<TFormKeloKELOWin>();
    TFormVKXManualControlWindow *w = form->ManualWindow;
    ASSERT_NE(w, nullptr);
    w->PrepareWindowShow(1, 1, true, 0, 0);
    ASSERT_EQ(w->CheckListDevices->count(), 2);
    EXPECT_EQ(w->CheckListDevices->item(0)->text(), "Universal Dest. Addr.");
    EXPECT_EQ(w->CheckListDevices->item(1)->text(), "Dest. Addr. 1");
    EXPECT_EQ(w->Destinations(), (std::vector<int>{1}));

    // The status reply carries one value where two were asked: listed, not confirmed.
    const int before = Frames();
    w->RunCommand(1);
    EXPECT_EQ(Frames(), before + 1);
    ASSERT_EQ(w->ListConfirmation->count(), 1);
    EXPECT_EQ(w->ListConfirmation->item(0)->text().left(7), "[S 2.0]");
    TNorvComPort *port = form->SelectedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->PortInUse);
    EXPECT_FALSE(port->Connected());
    EXPECT_FALSE(form->ManualCommandRunning);

    // Ticking the universal item sends to 255 only.
    w->CheckListDevices->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(w->CheckListDevices->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(w->Destinations(), (std::vector<int>{255}));

    // Shown again for the same addresses, the selection keeps its ticks.
    w->PrepareWindowShow(1, 1, true, 10, 10);
    EXPECT_EQ(w->CheckListDevices->item(0)->checkState(), Qt::Checked);

    // A selection with stop below start is empty: the port is still taken and released.
    w->PrepareWindowShow(3, 7, true, 0, 0);
    EXPECT_EQ(w->CheckListDevices->count(), 0);
    const int frames = Frames();
    w->RunCommand(2);
    EXPECT_EQ(Frames(), frames);
    EXPECT_FALSE(port->Connected());
    EXPECT_TRUE(DialogScript::History().empty());
}

namespace {

// Every line of every cell of column Col, and its title.
std::vector<QString> ColumnTexts(QTableWidget *g, int Col)
{
    std::vector<QString> lines;
    if (QTableWidgetItem *h = g->horizontalHeaderItem(Col))
        lines.push_back(h->text());
    for (int r = 1; r < g->rowCount(); ++r)
        if (QTableWidgetItem *item = g->item(r, Col))
            for (const QString &l : item->text().split('\r'))
                lines.push_back(l);
    return lines;
}

// No column is narrower than its title or any line it shows; multi-line cells show their
// lines one below the other.
void ExpectReadableGrid(TFormKeloKELOWin &form, const char *Size)
{
    QTableWidget *g = form.StringGridResponse;
    const QFontMetrics fm(g->font());
    const QFontMetrics hm(g->horizontalHeader()->font());
    for (int c = 0; c < g->columnCount(); ++c)
        for (const QString &line : ColumnTexts(g, c))
            EXPECT_GE(g->columnWidth(c), std::max(fm.horizontalAdvance(line), hm.horizontalAdvance(line)))
                << Size << ": column " << c << " cuts \"" << line.toStdString() << "\"";
    for (int r = 1; r < g->rowCount(); ++r)
        for (int c = 0; c < g->columnCount(); ++c) {
            QTableWidgetItem *item = g->item(r, c);
            if (!item || !item->text().contains('\r'))
                continue;
            auto *delegate = qobject_cast<QStyledItemDelegate *>(g->itemDelegate());
            ASSERT_NE(delegate, nullptr);
            const QString shown = delegate->displayText(item->data(Qt::DisplayRole), QLocale());
            EXPECT_FALSE(shown.contains('\r')) << Size;
            EXPECT_EQ(shown.count(QChar::LineSeparator), item->text().count('\r')) << Size;
            EXPECT_GE(g->rowHeight(r), (item->text().count('\r') + 1) * fm.height()) << Size << ": row " << r;
        }
}

} // namespace

TEST_F(VkxTestSim, SweepOverFiveAnalyzersKeepsFiveRowsAtBothSizes)
{
    StartSim(ReadFile(fs::path(Q60_SCENARIO_DIR) / "vkx5.ini"));
    form = std::make_unique<TFormKeloKELOWin>();
    form->ComboBoxMinAddr->setValue(1);
    form->ComboBoxMaxAddr->setValue(5);
    form->show();
    PumpUntil([] { return false; }, 50);
    const QSize design = form->size();
    // The list holds as many rows as the laid-out grid shows: more than five.
    const int designRows = form->SpinEditListRowCount->value();
    EXPECT_GT(designRows, 6) << "design size " << design.width() << "x" << design.height();

    form->ActionStartStop->trigger();
    ASSERT_TRUE(form->Running) << (DialogScript::History().empty() ? "" : DialogScript::History()[0].text);
    ASSERT_TRUE(PumpUntil([this] { return form->CycleCount >= 1; }, 30000)) << "the sweep did not end";
    form->ActionStartStop->trigger();
    ASSERT_FALSE(form->Running);
    QTableWidget *g = form->StringGridResponse;
    ASSERT_EQ(g->rowCount(), 6);
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(form->Cell(r, 0), std::to_string(r));
        EXPECT_EQ(form->Cell(r, 1), "07 100" + std::to_string(r) + ": KELO-Q60C");
        EXPECT_EQ(form->Cell(r, 2), "D1: closed\rD2: open + result");
    }
    ExpectReadableGrid(*form, "design size");
    // Q60_GRAB_DIR keeps pictures of the window for a look by eye.
    if (const char *dir = std::getenv("Q60_GRAB_DIR"))
        form->grab().save(QString::fromUtf8(dir) + "/VkxTest-design.png");

    ASSERT_TRUE(form->SaveResponseList());
    const std::string report = ReadFile(root / "docs" / "KELO.CSV");
    for (int r = 1; r <= 5; ++r)
        EXPECT_NE(report.find("\r\n" + std::to_string(r) + ";07 100" + std::to_string(r) + ": KELO-Q60C;D1: closed;"),
                  std::string::npos)
            << report;

    // On a laptop screen: more rows fit, nothing is lost, every column still readable.
    form->resize(1366, 768);
    PumpUntil([] { return false; }, 50);
    EXPECT_GT(form->SpinEditListRowCount->value(), designRows);
    EXPECT_EQ(g->rowCount(), 6);
    ExpectReadableGrid(*form, "1366x768");
    if (const char *dir = std::getenv("Q60_GRAB_DIR"))
        form->grab().save(QString::fromUtf8(dir) + "/VkxTest-1366x768.png");
    EXPECT_TRUE(DialogScript::History().empty());
}
