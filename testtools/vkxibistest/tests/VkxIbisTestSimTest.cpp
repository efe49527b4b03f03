// VkxIbisTest's window on the offscreen platform against the device simulator,
// an analyzer listening on IBIS: an unattended sweep on a 2-wire bus with its log
// and report, and the manual reset telegram.
#include "UnitFormKeloIBISErrorControlWin.h"
#include "UnitFormKeloIBISWin.h"

#include "ComPortTable.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "SimClient.h"
#include "UnitKeloIni.h"
#include "UnitNorvSystem.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "VkxIbisTestSimTest";
        static char *argv[] = {arg0, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
};
::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string ReadFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

bool PumpUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(1000);
    }
    return true;
}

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

class VkxIbisTestSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("vkxibistest-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "data");
        fs::create_directories(root / "docs");
        fs::create_directories(root / "state");
        WriteFile(root / "scenario.ini", "[Analyzer]\nAddress=1\nLink=IBIS\n");
        std::string error;
        ASSERT_TRUE(sim.Start((root / "state").string(), (root / "scenario.ini").string(), error)) << error;
        saved = {DataFolder, DocsFolder, ExeBaseName};
        DataFolder = (root / "data").string() + "/";
        DocsFolder = (root / "docs").string() + "/";
        ExeBaseName = "VkxIbisTest";
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        std::string assigned;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
        WriteFile(root / "data" / "VkxIbisTest.ini",
                  "[Com communication test IBIS]\r\nComPortCommuTestIBIS=" + sim.ComName +
                      "\r\nComMinAddrCommuTestIBIS=1\r\nComMaxAddrCommuTestIBIS=1\r\n");
        SetCommandLine({"/opt/q60/VkxIbisTest"});
        AppTerminating = false;
        DialogScript::Activate();
        DialogScript::ClearHistory();
        InitializeKeloIni(false);
    }
    void TearDown() override
    {
        form.reset();
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        DialogScript::Deactivate();
        ResetCommandLine();
        AppTerminating = false;
        if (!saved.empty()) {
            DataFolder = saved[0];
            DocsFolder = saved[1];
            ExeBaseName = saved[2];
        }
        SetComPortTableFileName(std::string());
        sim.Stop();
        fs::remove_all(root);
    }

    fs::path root;
    sim::SimProcess sim;
    std::vector<std::string> saved;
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
