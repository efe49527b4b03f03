// VkxIbisTest's window on the offscreen platform against the device simulator,
// an analyzer listening on IBIS: an unattended sweep on a 2-wire bus with its log
// and report, and the manual reset telegram.
#include "UnitFormKeloIBISErrorControlWin.h"
#include "UnitFormKeloIBISWin.h"

#include "SimProgramTestSupport.h"
#include "UnitKeloIni.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace q60test;

const auto *const qtEnv = AddQtApplication("VkxIbisTestSimTest");

std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

class VkxIbisTestSim : public SimProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            StartSimProgram("vkxibistest", "[Analyzer]\nAddress=1\nLink=IBIS\n", "/opt/q60/VkxIbisTest"));
        ExeBaseName = "VkxIbisTest";
        WriteFile(root / "data" / "VkxIbisTest.ini",
                  "[Com communication test IBIS]\r\nComPortCommuTestIBIS=" + sim.ComName +
                      "\r\nComMinAddrCommuTestIBIS=1\r\nComMaxAddrCommuTestIBIS=1\r\n");
        InitializeKeloIni(false);
    }
    void TearDown() override
    {
        form.reset();
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        StopSimProgram();
    }

    std::unique_ptr<TFormKeloIBISWin> form;
};

} // namespace

TEST_F(VkxIbisTestSim, UnattendedSweepOnATwoWireBus)
{
    ASSERT_TRUE(sim.Ok("ECHO 1"));
    WriteFile(root / "data" / "IBISAutoComm.ini",
              "[Port]\r\nName=" + sim.ComName + "\r\nSpeed=1200\r\n[Address]\r\nMin=1\r\nMax=1\r\n[Logfile]\r\nName=" +
                  (root / "ibis.log").string() + "\r\n[Iterations]\r\nCount=1\r\n[Aux]\r\nEchoTest=1\r\nCountSimu=1\r\n");
    form = std::make_unique<TFormKeloIBISWin>();
    form->SpinEditListRowCount->setValue(50);
    form->show();
    ASSERT_TRUE(PumpUntil([this] { return !form->isVisible(); }, 20000)) << "the auto run did not end";
    EXPECT_TRUE(DialogScript::History().empty())
        << (DialogScript::History().empty() ? "" : DialogScript::History()[0].text);

    EXPECT_EQ(sim.Command("COUNTSIM 1"), "OK 1");
    const std::string log = ReadFile(root / "ibis.log");
    const auto lines = Split(log, '\n');
    ASSERT_EQ(lines.size(), 2u) << log; // one line and what follows its end
    const auto fields = Split(lines[0].substr(0, lines[0].size() - 1), '\t');
    ASSERT_EQ(fields.size(), 12u) << log;
    EXPECT_EQ(fields[0], "1");
    const char *kinds[] = {"", "bV", "bP", "b", "bF", "bF", "bR", "bF", "bR", "b?", "b", "b"};
    for (int n = 1; n <= 11; ++n)
        EXPECT_EQ(fields[static_cast<size_t>(n)].rfind(kinds[n], 0), 0u) << n << " " << fields[static_cast<size_t>(n)];
    EXPECT_EQ(fields[6].size(), 4u);
    EXPECT_EQ(fields[10].size(), 5u);
    // The grid shows the same answers, in window text: all of them matched.
    EXPECT_EQ(form->Cell(0, 6), "bR");
    EXPECT_EQ(form->Cell(1, 0), "1:");
    for (int n = 1; n <= 11; ++n) {
        EXPECT_EQ(form->Cell(1, n), fields[static_cast<size_t>(n)]) << n;
        EXPECT_EQ(form->StringGridResponse->item(1, n)->foreground().color(),
                  form->StringGridResponse->palette().color(QPalette::Active, QPalette::WindowText))
            << n;
    }
    EXPECT_TRUE(form->CheckBoxEchoRcv->isChecked());
    ASSERT_TRUE(form->SaveResponseList());
    const std::string report = ReadFile(root / "docs" / "IBIS.TXT");
    EXPECT_EQ(report.rfind("Addr.;bV;bP;bX;bT;bM;bR;bF;bR;b?;bE;bW;On;Off\r\n1:;" + fields[1] + ";", 0), 0u) << report;
}

TEST_F(VkxIbisTestSim, ManualResetTelegram)
{
    form = std::make_unique<TFormKeloIBISWin>();
    form->show();
    form->ActionManualControl->trigger();
    TFormKeloIBISErrorControlWin *w = form->FormKeloIBISErrorControlWin;
    ASSERT_TRUE(w->isVisible());
    w->ButtonErrorReset->click();
    ASSERT_EQ(w->ListBoxReply->count(), 1);
    EXPECT_EQ(w->ListBoxReply->item(0)->text(), "FA 1: bF");
    // "bs", the function area, CR and the check character.
    EXPECT_EQ(sim.Command("LASTFRAME").rfind("OK 62 73 31 0D", 0), 0u);
    EXPECT_TRUE(DialogScript::History().empty());
}

namespace {

// The first run of a new user: the shipped IBIS scenario, the tool started with the port of
// the simulated analyzer ("-A"), no settings file yet.
class VkxIbisTestFirstRun : public SimProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartSimProgram("vkxibisfirst", ReadFile(fs::path(Q60_SCENARIO_DIR) / "ibis.ini"),
                                                "/opt/q60/VkxIbisTest"));
        ExeBaseName = "VkxIbisTest";
        SetCommandLine({"/opt/q60/VkxIbisTest", "-A", sim.ComName + ",1,1200,I"});
        InitializeKeloIni(false);
    }
    void TearDown() override
    {
        form.reset();
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        StopSimProgram();
    }
    std::unique_ptr<TFormKeloIBISWin> form;
};

} // namespace

TEST_F(VkxIbisTestFirstRun, ShippedAnalyzerAnswersAndTheFirstWindowShowsEveryColumn)
{
    form = std::make_unique<TFormKeloIBISWin>();
    form->show();
    PumpUntil([] { return false; }, 50);
    QTableWidget *g = form->StringGridResponse;
    // Every column, "Off" the last, inside the first window.
    const int last = g->columnCount() - 1;
    EXPECT_EQ(g->horizontalHeaderItem(last)->text(), "Off");
    EXPECT_LE(g->columnViewportPosition(last) + g->columnWidth(last), g->viewport()->width())
        << "window " << form->width() << " wide";
    EXPECT_GE(g->columnWidth(last), g->horizontalHeader()->sectionSizeHint(last));

    ASSERT_EQ(form->ComboBoxComPort->currentText().toStdString(), sim.ComName);
    form->ActionStartStop->trigger();
    ASSERT_TRUE(form->Running) << (DialogScript::History().empty() ? "" : DialogScript::History()[0].text);
    ASSERT_TRUE(PumpUntil([&] { return !form->Cell(1, 13).empty(); }, 20000)) << "no sweep finished";
    form->ActionStartStop->trigger();
    EXPECT_EQ(form->Cell(1, 0), "1:");
    EXPECT_EQ(form->Cell(1, 1).rfind("bV", 0), 0u) << form->Cell(1, 1);
    // The shipped doors count 12 + 3 boardings and 7 + 4 alightings.
    EXPECT_EQ(form->Cell(1, 12), "15");
    EXPECT_EQ(form->Cell(1, 13), "11");
    for (int c = 0; c <= last; ++c) {
        for (int r = 1; r < g->rowCount(); ++r) {
            if (QTableWidgetItem *item = g->item(r, c)) {
                EXPECT_GE(g->columnWidth(c), g->fontMetrics().horizontalAdvance(item->text()))
                    << "column " << c << " cuts \"" << item->text().toStdString() << "\"";
            }
        }
    }
    if (const char *dir = std::getenv("Q60_GRAB_DIR"))
        form->grab().save(QString::fromUtf8(dir) + "/VkxIbisTest-first.png");
    EXPECT_TRUE(DialogScript::History().empty());
}
