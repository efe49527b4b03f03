// KeloAssign's main window against the device simulator: the unattended run of
// the one-button flow, duplicate addresses and the door-count proposal, the
// detection by covering each sensor, and Apply writing into the analyzer's flash.
#include "KeloAssignTestSupport.h"
#include "UnattendedProgram.h"
#include "UnattendedRun.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>

using namespace q60test;

namespace {

// Sensors A, B, C as the configuration holds them: door 1 of two, door 2 of one.
const uint32_t DevA = 0x2A5F3, DevB = 0x10123, DevC = 0x0C456;

// Door 1's sensors come second and third in the configuration, door 2's first with only two
// elements: door 1's element count is never met in the configuration's order, and it names more
// sensors than the configuration holds. No analyzer can be made of it.
void PutSensorsOutOfOrder(FirmwareImage &F)
{
    const uint8_t doors[3] = {2, 1, 1}, positions[3] = {1, 1, 2};
    for (uint32_t s = 0; s < 3; ++s) {
        uint8_t *e = F.At(SensorEntriesAddress + SensorEntrySize * s);
        e[SenAssignmentsOffset] = doors[s];
        e[SenAssignmentsOffset + 1] = positions[s];
    }
    for (uint32_t entry : {2u, 3u})
        F.At(CycleTableAddress + CycleTableEntrySize * entry)[1] = 0;
    PutLE16(F.At(CfgTotalElementCount), 10);
    F.FixCrcs();
}

class KeloAssignProgram : public KeloAssignSimTest {};

TEST_F(KeloAssignProgram, AutomaticRunFindsTheSensorsAndShowsTheAssignmentValid)
{
    // In a desktop's usual 11-point font (the offscreen platform's own is 9 points), where the
    // window must still hold its panels side by side on a 1366 x 768 screen.
    const ScopedAppFont font(11);
    const std::vector<AssignSensor> sensors{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, sensors);
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
    const std::string before = Flash();
    ASSERT_NO_FATAL_FAILURE(StartProgram({"-A", sim.ComName + ",1,38400,-"}));
    ASSERT_TRUE(PumpUntil([&] { return window->SystemQueried && window->AssignmentPossible; }, 60000)) << Boxes();
    ASSERT_TRUE(WaitIdle(60000));
    EXPECT_TRUE(DialogScript::History().empty()) << Boxes();
    EXPECT_EQ(window->LabelQ60ProdName->text().toStdString(), "KELO-Q60CL");
    EXPECT_EQ(window->SensorCount, 3);
    EXPECT_EQ(window->DoorCount, 2);
    // Door 1 positions 1 and 2 of 2, door 2 position 1 of 1, each with its configured sensor.
    EXPECT_EQ(Cell(1, AssignColDoor), "1");
    EXPECT_EQ(Cell(1, AssignColFAAddr), "33");
    EXPECT_EQ(Cell(1, AssignColPosition), "1 of 2");
    EXPECT_EQ(Cell(2, AssignColPosition), "2 of 2");
    EXPECT_EQ(Cell(3, AssignColDoor), "2");
    EXPECT_EQ(Cell(3, AssignColPosition), "1 of 1");
    EXPECT_EQ(Cell(1, AssignColAssigned), DevNoText(DevA));
    EXPECT_EQ(Cell(2, AssignColAssigned), DevNoText(DevB));
    EXPECT_EQ(Cell(3, AssignColAssigned), DevNoText(DevC));
    // The search listed the sensors really found, sorted.
    EXPECT_EQ(Cell(1, AssignColConnected), DevNoText(DevC));
    EXPECT_EQ(Cell(2, AssignColConnected), DevNoText(DevB));
    EXPECT_EQ(Cell(3, AssignColConnected), DevNoText(DevA));
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(),
              "KELO Sensor assignments of KELO Analyzer are valid and matching assignment grid");
    EXPECT_TRUE(window->ActionStartDetection->isEnabled());
    EXPECT_FALSE(window->ActionApplyNewSensorAssignment->isEnabled());
    EXPECT_EQ(Flash(), before);
    EXPECT_NE(window->ComboBoxDoorType[1]->currentText().toStdString().find("Wide [2 Sensors]"), std::string::npos);
    EXPECT_NE(window->ComboBoxDoorType[2]->currentText().toStdString().find("Narrow [1 Sensor]"), std::string::npos);
    EXPECT_GE(window->width(), window->minimumSizeHint().width());
    EXPECT_GE(window->height(), window->minimumSizeHint().height());
    EXPECT_LE(window->width(), 1366 - 16);
    EXPECT_LE(window->height(), 768 - 60);
    window->grab().save("KeloAssign-main.png");
}

// Started by Q60Desk for an analyzer this computer cannot reach (its port is gone, an
// address no protocol has or written as no decimal number, a link that is none): the dialog's
// first entries would reach the simulator's analyzer at address 1 on the only port; nothing is
// sent, the box (shown for real, read by the person at the screen) names what is missing and
// the dialog waits for the user. An address where nothing answers is asked and said. Closed
// without a query, or after the user read another analyzer (the one at 1, also the one the
// defaults would make of an address that is no number), the program ends with exit code 1:
// the one it was given was not read.
TEST_F(KeloAssignProgram, AnAnalyzerOptionThatCannotBeHadQueriesNothing)
{
    const std::vector<AssignSensor> sensors{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, sensors);
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
    const std::string notQueried = "\n\rNo KELO Analyzer was queried.";
    auto noLink = [&](const std::string &Link, const std::string &Option) {
        return "Link " + Link + " (given with -A " + Option + ") is no link: give -, S, I or J." + notQueried;
    };
    const std::string port = sim.ComName;
    const struct {
        std::string option, shown;
        bool sent, readAnother;
    } cases[] = {
        {"COM99,1,38400,-", "Interface COM99 (given with -A COM99,1,38400,-) is not installed in this computer." +
                                notQueried, false, false},
        {port + ",250,38400,-", "Device address 250 (given with -A " + port +
                                    ",250,38400,-) is outside 1..239, the addresses of protocol VKX." + notQueried,
         false, false},
        {port + ",5,38400,J", "Device address of J1708 analyzer has to be within range 1..3. Device address 5 "
                              "(given with -A " + port + ",5,38400,J)." + notQueried, false, false},
        // Taken as no address, the default 1 would be read.
        {port + ",0x02,38400,-", "Device address 0x02 (given with -A " + port +
                                     ",0x02,38400,-) is not a decimal number in 1..239, the addresses of protocol "
                                     "VKX." + notQueried, false, false},
        {port + ",+2,38400,-", "Device address +2 (given with -A " + port +
                                   ",+2,38400,-) is not a decimal number in 1..239, the addresses of protocol VKX." +
                                   notQueried, false, false},
        // Words and other letters are no link: each reached the analyzer at 1 over VKX.
        {port + ",1,1200,IBIS", noLink("IBIS", port + ",1,1200,IBIS"), false, false},
        {port + ",1,9600,J1708", noLink("J1708", port + ",1,9600,J1708"), false, false},
        {port + ",2,38400,X", noLink("X", port + ",2,38400,X"), false, false},
        // The user reads the analyzer at 1, which the defaults would make of the address given.
        {port + ",0x02,38400,-", "Device address 0x02 (given with -A " + port +
                                     ",0x02,38400,-) is not a decimal number in 1..239, the addresses of protocol "
                                     "VKX." + notQueried, true, true},
        // The port is there and the address is asked, but nothing answers there.
        {port + ",9,38400,-", "No KELO Analyzer found.", true, false},
        {port + ",9,38400,-", "No KELO Analyzer found.", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option + (c.readAnother ? ", then the one at 1" : ""));
        // A person at the screen reads each box the dialog shows and closes it with OK.
        BoxOnScreenWatch person([](const std::string &) { return QMessageBox::Ok; });
        // The dialog stays for the user, who may choose another analyzer; here the user cancels
        // it (or reads the one at 1), from inside its own wait, a while after the box.
        bool stayed = false;
        std::string shown;
        QTimer user;
        user.setInterval(100);
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!window || person.Seen().empty() || !window->QueryDialog->isVisible() ||
                window->QueryDialog->LabelAction->isVisible() || QApplication::activeModalWidget() != window->QueryDialog)
                return;
            if (!stayed) {
                stayed = true;
                return;
            }
            user.stop();
            shown = person.Seen().back();
            EXPECT_EQ(window->ExitCode(), 1);
            if (c.readAnother) {
                window->QueryDialog->ComboBoxAddress->setCurrentText("1");
                window->QueryDialog->ButtonOk->click();
            } else {
                window->QueryDialog->reject();
            }
        });
        user.start();
        ASSERT_NO_FATAL_FAILURE(StartProgram({"-A", c.option}));
        ASSERT_TRUE(PumpUntil([&] { return stayed && !user.isActive(); }, 60000));
        ASSERT_TRUE(WaitIdle(60000));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(window->SystemQueried, c.readAnother);
        if (!c.sent) {
            EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
        }
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->ExitCode(), 1);
        window.reset();
        FinalizeKeloQ60ComCl();
        AppTerminating = false;
    }
}

// "-AUTO" that cannot begin, with nobody at the screen: without its parameter file the program
// (started as a depot script starts it, no test mode answering boxes) names the file on the
// console and ends by itself with exit code 1; without any COM port (the window here, with
// the test mode's answers off) it ends the same way. A box left on the screen would hold it.
TEST_F(KeloAssignProgram, AnAutomaticStartThatCannotBeginEndsByItself)
{
    const std::vector<AssignSensor> sensors{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, sensors);
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
    {
        // The program's own data folder, its ports table holding the simulator's port.
        const ProgramDataHome home(dir / "home");
        std::string assigned, error;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
        const auto run = RunUnattended("KeloAssign", {"-AUTO"}, 30000);
        EXPECT_EQ(run.Code, 1) << run.Err;
        EXPECT_NE(
            run.Err.find("The automatic-mode file cannot be read: " + home.Data() + "AutoParams.ini does not exist."),
            std::string::npos)
            << run.Err;
        EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
    }
    {
        const NoSerialPorts none(dir);
        SetComPortTableFileName(DataFolder + "ComPorts.ini");
        fs::remove(DataFolder + "AutoParams.ini");
        BoxOnScreenWatch watch;
        SetCommandLine({"KeloAssign", "-AUTO"});
        window = MakeQuickKeloAssignWindow();
        window->show();
        EXPECT_TRUE(PumpUntil([&] { return !window->isVisible(); }, 20000));
        EXPECT_EQ(window->ExitCode(), 1);
        EXPECT_EQ(watch.Shown(), 0);
        window.reset();
    }
    EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
}

// "-AUTO" with nobody at the screen: its boxes go to the console and no answer queued by the
// test is taken. A question on the way (sensor addresses to change, a door count to change) is
// answered by giving up and the run has failed; so has a run on an analyzer below run level 4,
// which only a person can switch off and on again (started by hand the warning is read and the
// work goes on). The window stays for a person and says there why the run stopped; the
// program ends with exit code 1 once it is closed. A notice on the way (a plain definition
// file with a line the coder refuses, beside the coded file, which is read as before) is only
// told: the run reads the analyzer and its sensors, and the program ends with 0. (The same
// runs as the shipped program starts them: AnAutomaticRunAsShippedEndsItsUnattendedPart.)
TEST_F(KeloAssignProgram, AnAutomaticRunThatStopsKeepsItsWindowWithTheReason)
{
    const std::vector<AssignSensor> plain{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    const std::vector<AssignSensor> twins{{DevA, 5, 5}, {DevB, 5, 5}, {DevC, DevC, 0}};
    const struct {
        const char *what;
        std::vector<AssignSensor> configured, bus;
        bool refusedLine;
        std::string extra;  // scenario lines of the analyzer
        std::string told;   // a part of the box the run met
        bool read;
        int code;
    } cases[] = {
        {"sensor addresses to change", twins, twins, false, "", "KELO Sensor addresses are not unique.", true, 1},
        {"a door count to change", plain, {{DevA, DevA, 0}, {DevB, DevB, 0}}, false, "",
         "Change configured KELO Analyzer door count to 1", true, 1},
        {"an analyzer at run level 3", plain, plain, false, "RunLevel=3\n", RunLevelTooLowText(3), false, 1},
        {"a plain definition line the coder refuses", plain, plain, true, "", "Error during coding of text file",
         true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string kut = DataFolder + "Q60Desk.kut";
        fs::remove(kut);
        if (c.refusedLine) {
            // Newer than the coded file, so that it is coded first; its second line is too long.
            WriteFile(kut, "[Definitions]\r\nVersion=" + std::string(5000, 'x') + "\r\n[sensor.IRS4.08]\r\nSInfoByte=11\r\n");
            fs::last_write_time(kut, fs::last_write_time(DataFolder + "Q60Desk.kuc") + std::chrono::seconds(10));
        }
        const std::string kuc = ReadFile(DataFolder + "Q60Desk.kuc");
        BuildImage({2, 1}, c.configured);
        ASSERT_NO_FATAL_FAILURE(StartSim(c.bus, c.extra));
        const std::string before = Flash();
        DialogScript::ClearHistory();
        DialogScript::QueueAnswer(mrYes);   // never taken: nobody is there to give it
        ASSERT_NO_FATAL_FAILURE(StartProgram({"-AUTO"}));
        ASSERT_TRUE(PumpUntil([&] { return window->FirstActivation == false && !window->Unattended; }, 120000))
            << Boxes();
        ASSERT_TRUE(WaitIdle(60000));
        const auto &told = DialogScript::History();
        ASSERT_FALSE(told.empty());
        const auto met = std::find_if(told.begin(), told.end(),
                                      [&](const DialogScript::Shown &b) { return b.text.find(c.told) != std::string::npos; });
        ASSERT_NE(met, told.end()) << Boxes();
        EXPECT_EQ(window->SystemQueried, c.read) << Boxes();
        EXPECT_EQ(Flash(), before);
        EXPECT_EQ(ReadFile(DataFolder + "Q60Desk.kuc"), kuc);
        // The window stays for whoever comes to the screen, and says why the run stopped.
        DelayWithMessages(200);
        EXPECT_TRUE(window->isVisible());
        if (c.code != 0) {
            EXPECT_TRUE(window->LabelAutoRunStopped->isVisible());
            EXPECT_EQ(window->LabelAutoRunStopped->text().toStdString(),
                      "The automatic run stopped: " + UnattendedRun::OneLine(met->text));
        } else {
            EXPECT_FALSE(window->LabelAutoRunStopped->isVisible());
        }
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->ExitCode(), c.code) << Boxes();
        window.reset();
        FinalizeKeloQ60ComCl();
        AppTerminating = false;
        sim.Stop();
    }
}

// "-AUTO" whose query fails (an analyzer at run level 1 or 0, one whose sensor cannot be made):
// the query dialog stays for another try, and the automatic run has stopped there. The dialog
// says why, and the log's last line says so at once, not once someone closes the dialog. The
// dialog answered nothing: it holds no analyzer and none of its objects, a partial one least of
// all, so that the window, once the dialog is cancelled, shows no analyzer.
TEST_F(KeloAssignProgram, AnAutomaticQueryThatFailsStopsTheRunAndItsDialogSaysWhy)
{
    const std::vector<AssignSensor> plain{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    const struct {
        const char *what;
        std::function<void(FirmwareImage &)> change;
        std::string extra;   // scenario lines of the analyzer
    } cases[] = {
        {"an analyzer at run level 1", nullptr, "RunLevel=1\n"},
        {"an analyzer at run level 0", nullptr, "RunLevel=0\nRestartRunLevel=0\n"},
        {"a sensor that cannot be made", PutSensorsOutOfOrder, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BuildImage({2, 1}, plain);
        if (c.change)
            c.change(fw);
        ASSERT_NO_FATAL_FAILURE(StartSim(plain, c.extra));
        DialogScript::ClearHistory();
        // A log window of this run's own, as the program's start makes one.
        FinalizeNorvLog();
        // Whoever comes to the screen reads the dialog that stayed, a while after it stopped
        // (from inside its own wait), and cancels it.
        std::string why;
        bool seen = false, read = false;
        QTimer person;
        person.setInterval(100);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120 * SlowdownFactor());
        QObject::connect(&person, &QTimer::timeout, [&] {
            if (window && std::chrono::steady_clock::now() > giveUp) {
                // Not to be waited for longer: the dialog goes, and the test fails below.
                person.stop();
                window->QueryDialog->reject();
                return;
            }
            if (!window || !window->QueryDialog->LabelAutoQueryStopped->isVisible() ||
                QApplication::activeModalWidget() != window->QueryDialog)
                return;
            if (!seen) {
                seen = true;
                return;
            }
            person.stop();
            read = true;
            TFormAnaQueryOptions *dialog = window->QueryDialog;
            // Checked without leaving early: the dialog is cancelled in any case.
            EXPECT_FALSE(DialogScript::History().empty());
            if (!DialogScript::History().empty())
                why = UnattendedRun::OneLine(DialogScript::History().back().text);
            EXPECT_FALSE(UnattendedRun::IsOn());
            EXPECT_EQ(dialog->LabelAutoQueryStopped->text().toStdString(),
                      "The automatic run stopped: " + why + "\nChoose the analyzer and press OK to query it, or Cancel.");
            // The text is whole in the dialog, above its buttons.
            EXPECT_LE(dialog->LabelAutoQueryStopped->geometry().bottom(), dialog->ButtonOk->geometry().top());
            EXPECT_GE(dialog->LabelAutoQueryStopped->height(), dialog->LabelAutoQueryStopped->heightForWidth(
                                                                   dialog->LabelAutoQueryStopped->width()));
            EXPECT_NE(LogWindow, nullptr);
            if (LogWindow) {
                EXPECT_EQ(LogWindow->Line(LogWindow->LineCount() - 1), "Automatic run stopped: " + why) << Boxes();
            }
            // What the dialog answered.
            EXPECT_EQ(dialog->Analyzer, nullptr);
            EXPECT_EQ(dialog->CanAnalyzer, nullptr);
            EXPECT_EQ(dialog->DeviceList.Count(), 0);
            EXPECT_EQ(dialog->ObjCount, 0);
            EXPECT_EQ(dialog->LastReadOut, nullptr);
            dialog->ButtonCancel->click();
        });
        person.start();
        ASSERT_NO_FATAL_FAILURE(StartProgram({"-AUTO"}));
        ASSERT_TRUE(PumpUntil([&] { return read || !person.isActive(); }, 150000)) << Boxes();
        ASSERT_TRUE(read) << "the dialog did not say why the run stopped: " << Boxes();
        ASSERT_TRUE(WaitIdle(60000));
        EXPECT_FALSE(window->SystemQueried);
        EXPECT_TRUE(window->LabelQ60ProdName->text().isEmpty());
        EXPECT_EQ(window->LabelAutoRunStopped->text().toStdString(), "The automatic run stopped: " + why);
        int stopped = 0;
        for (int i = 0; i < LogWindow->LineCount(); ++i)
            stopped += LogWindow->Line(i).rfind("Automatic run stopped: ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(stopped, 1) << Boxes();
        window->close();
        EXPECT_EQ(window->ExitCode(), 1);
        window.reset();
        FinalizeKeloQ60ComCl();
        AppTerminating = false;
        sim.Stop();
    }
}

TEST_F(KeloAssignProgram, DuplicateAddressesAreMadeUniqueAssignedAndWritten)
{
    // A and B answer under the same logical address 5; the configuration expects them there too.
    const std::vector<AssignSensor> sensors{{DevA, 5, 5}, {DevB, 5, 5}, {DevC, DevC, 0}};
    BuildImage({2, 1}, sensors);
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
    DialogScript::QueueAnswer(mrYes);   // change the sensor addresses as shown
    // Started by Q60Desk, for a person who answers the question (an automatic start answers
    // it by itself with No).
    ASSERT_NO_FATAL_FAILURE(StartProgram({"-A", sim.ComName + ",1,38400,-"}));
    ASSERT_TRUE(PumpUntil([&] { return window->StatusPicture == 4; }, 120000)) << Boxes();
    ASSERT_TRUE(WaitIdle(60000));
    ASSERT_GE(DialogScript::History().size(), 1u);
    const std::string question = DialogScript::History()[0].text;
    EXPECT_NE(question.find("KELO Sensor addresses are not unique."), std::string::npos) << question;
    EXPECT_NE(question.find("Change KELO Sensor addresses as shown above ?"), std::string::npos);
    // Minimum change: the earlier duplicate moves to the lowest free address.
    EXPECT_NE(question.find(" -> 0x01"), std::string::npos) << question;
    EXPECT_EQ(DialogScript::History().size(), 1u) << Boxes();
    // A keeps 5, B answers under 1 now; the default assignment gives the rows the sensors
    // in device-number order (C, B, A), and their addresses are in the analyzer's flash.
    EXPECT_EQ(sim.Command("SENSORS 1"), "OK 5 1 C456");
    EXPECT_EQ(FlashSensorAddress(0), DevC);
    EXPECT_EQ(FlashSensorAddress(1), 1u);
    EXPECT_EQ(FlashSensorAddress(2), 5u);
    EXPECT_EQ(Cell(2, AssignColAssigned), DevNoText(DevB));
    EXPECT_EQ(Cell(2, AssignColAddress), CanNodeIdToHexText(1));
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(),
              "KELO Sensor assignments of KELO Analyzer are valid and matching assignment grid");
}

TEST_F(KeloAssignProgram, AnotherSensorCountProposesTheDoorCountAndNoWritesNothing)
{
    // Two doors configured for three sensors, two sensors on the bus: one door fits.
    const std::vector<AssignSensor> configured{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, configured);
    ASSERT_NO_FATAL_FAILURE(StartSim({{DevA, DevA, 0}, {DevB, DevB, 0}}));
    const std::string before = Flash();
    DialogScript::QueueAnswer(mrNo);
    ASSERT_NO_FATAL_FAILURE(StartProgram({"-AUTO"}));
    ASSERT_TRUE(PumpUntil([&] { return !DialogScript::History().empty(); }, 60000));
    ASSERT_TRUE(WaitIdle(30000));
    const std::string question = DialogScript::History()[0].text;
    EXPECT_NE(question.find("Change configured KELO Analyzer door count to 1"), std::string::npos) << question;
    EXPECT_NE(question.find("configured KELO Analyzer sensor count (3)."), std::string::npos) << question;
    EXPECT_EQ(window->ProposedDoorCount, 1);
    EXPECT_FALSE(window->AssignmentPossible);
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), "KELO Sensor assignment not possible");
    EXPECT_EQ(Flash(), before);
}

TEST_F(KeloAssignProgram, AgreedDoorCountIsWrittenAndTheSystemQueriedAgain)
{
    const std::vector<AssignSensor> configured{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, configured);
    ASSERT_NO_FATAL_FAILURE(StartSim({{DevA, DevA, 0}, {DevB, DevB, 0}}));
    DialogScript::QueueAnswer(mrYes);
    // A person agrees to the door count (an automatic start answers No by itself).
    ASSERT_NO_FATAL_FAILURE(StartProgram({"-A", sim.ComName + ",1,38400,-"}));
    ASSERT_TRUE(PumpUntil([&] { return window->StatusPicture == 4; }, 120000)) << Boxes();
    ASSERT_TRUE(WaitIdle(30000));
    const std::string f = Flash();
    EXPECT_EQ(uint8_t(f[CfgFunctionAreaCount]), 1);
    EXPECT_EQ(uint8_t(f[CfgSensorCount]), 2);
    EXPECT_EQ(window->DoorCount, 1);
    EXPECT_EQ(window->SensorCount, 2);
}

} // namespace

namespace {

// Covers, at each position the window prompts for, the analyzer's sensor Order[position - 1]
// (1-based; a value below the criterion when Reacts is false for that position).
class CoverScript {
public:
    CoverScript(sim::SimProcess &T, TFormMain &W, std::vector<int> Order, std::vector<bool> Reacts = {})
        : t_(T), w_(W), order_(std::move(Order)), reacts_(std::move(Reacts))
    {
        EXPECT_EQ(t_.Command("UNCOVER 1 *"), "OK");
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
        timer_.start();
    }
    std::vector<std::string> Prompts;

private:
    void Step()
    {
        if (w_.CurSensor == shown_ || w_.CurSensor < 1 || size_t(w_.CurSensor) > order_.size())
            return;
        shown_ = w_.CurSensor;
        Prompts.push_back(w_.LabelDetectionAction->text().toStdString());
        EXPECT_EQ(t_.Command("UNCOVER 1 *"), "OK");
        const bool reacts = reacts_.empty() || reacts_[size_t(shown_ - 1)];
        const std::string sensor = std::to_string(order_[size_t(shown_ - 1)]);
        EXPECT_EQ(t_.Command("COVER 1 " + sensor + (reacts ? "" : " 1000")), "OK");
    }
    sim::SimProcess &t_;
    TFormMain &w_;
    std::vector<int> order_;
    std::vector<bool> reacts_;
    QTimer timer_;
    int shown_ = -1;
};

class KeloAssignDetectionTest : public KeloAssignSimTest {
protected:
    // The automatic run on an analyzer whose assignment is valid, ready for a detection.
    void StartReady()
    {
        const std::vector<AssignSensor> sensors{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
        BuildImage({2, 1}, sensors);
        ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
        ASSERT_NO_FATAL_FAILURE(StartProgram({"-AUTO"}));
        ASSERT_TRUE(PumpUntil([&] { return window->StatusPicture == 4; }, 60000)) << Boxes();
        ASSERT_TRUE(WaitIdle(30000));
        ASSERT_TRUE(window->ActionStartDetection->isEnabled());
        before = Flash();
    }
    std::string before;
};

TEST_F(KeloAssignDetectionTest, CoveringEachSensorInTurnIdentifiesEveryPositionAndApplyWritesIt)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // The installer finds the sensors of door 1 mounted the other way round.
    CoverScript script(sim, *window, {2, 1, 3});
    window->ActionStartDetection->trigger();
    ASSERT_TRUE(window->DetectStarted) << Boxes();
    EXPECT_EQ(sim.Command("STREAM 1").substr(0, 9), "OK 1 255 ");
    ASSERT_TRUE(PumpUntil([&] { return !window->DetectRunning; }, 60000));
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_TRUE(DialogScript::History().empty()) << Boxes();
    ASSERT_EQ(script.Prompts.size(), 3u);
    EXPECT_EQ(script.Prompts[0], "Please cover sensor 1 of 2 at door #1");
    EXPECT_EQ(script.Prompts[1], "Please cover sensor 2 of 2 at door #1");
    EXPECT_EQ(script.Prompts[2], "Please cover sensor 1 of 1 at door #2");
    EXPECT_EQ(window->LabelDetectionAction->text().toStdString(), "Detection successfully finished.");
    EXPECT_EQ(window->LabelDetectionAction->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    EXPECT_EQ(Cell(1, AssignColAssigned), DevNoText(DevB));
    EXPECT_EQ(Cell(1, AssignColAddress), CanNodeIdToHexText(DevB));
    EXPECT_EQ(Cell(2, AssignColAssigned), DevNoText(DevA));
    EXPECT_EQ(Cell(3, AssignColAssigned), DevNoText(DevC));
    // The analyzer is out of installation mode; the new assignment waits to be written.
    EXPECT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 0");
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(),
              "New KELO Sensor assignments are not written to KELO Analyzer");
    EXPECT_TRUE(window->ActionApplyNewSensorAssignment->isEnabled());
    EXPECT_EQ(Flash(), before);
    window->grab().save("KeloAssign-detected.png");

    // Apply: the analyzer's own assignment is valid, so the installer is asked first.
    DialogScript::QueueAnswer(mrYes);
    window->ActionApplyNewSensorAssignment->trigger();
    ASSERT_TRUE(WaitIdle(60000));
    ASSERT_EQ(DialogScript::History().size(), 1u) << Boxes();
    EXPECT_NE(DialogScript::History()[0].text.find("Do you want to write new KELO Sensor assignments"),
              std::string::npos);
    EXPECT_TRUE(window->ApplyOK);
    EXPECT_EQ(FlashSensorAddress(0), DevB);
    EXPECT_EQ(FlashSensorAddress(1), DevA);
    EXPECT_EQ(FlashSensorAddress(2), DevC);
    // The new query shows what the analyzer now holds: valid and matching.
    EXPECT_TRUE(window->SystemQueried);
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(),
              "KELO Sensor assignments of KELO Analyzer are valid and matching assignment grid");
    EXPECT_EQ(Cell(1, AssignColAssigned), DevNoText(DevB));
    EXPECT_EQ(Cell(1, AssignColAddress), CanNodeIdToHexText(DevB));
    EXPECT_FALSE(window->ActionApplyNewSensorAssignment->isEnabled());
}

// The window of a program stopped by a signal ends without its close: a detection still
// running then takes the analyzer out of its installation mode, as the close does, instead of
// leaving it streaming its sensors' values for nobody.
TEST_F(KeloAssignDetectionTest, AWindowEndingDuringADetectionTakesTheAnalyzerOutOfItsInstallationMode)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    window->ActionStartDetection->trigger();
    ASSERT_TRUE(window->DetectRunning) << Boxes();
    ASSERT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 1");
    window.reset();
    EXPECT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 0");
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 4");
    EXPECT_EQ(Flash(), before);
}

TEST_F(KeloAssignDetectionTest, ASensorThatNeverReactsLeavesTheAssignmentIncompleteAndWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    CoverScript script(sim, *window, {1, 2, 3}, {true, false, true});
    window->ActionStartDetection->trigger();
    ASSERT_TRUE(window->DetectStarted) << Boxes();
    ASSERT_TRUE(PumpUntil([&] { return window->CurSensor == 2; }, 30000));
    EXPECT_EQ(Cell(1, AssignColAssigned), DevNoText(DevA));
    // Position 2 waits for a sensor whose signals never cross the criterion.
    DelayWithMessages(4000);
    EXPECT_EQ(window->CurSensor, 2);
    EXPECT_EQ(window->PanelDetectionStatus->text().toStdString(), "");
    EXPECT_EQ(Cell(2, AssignColAssigned), "");
    window->grab().save("KeloAssign-detecting.png");
    window->ActionStopDetection->trigger();
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_FALSE(window->DetectRunning);
    EXPECT_TRUE(window->DetectionAllowed);
    EXPECT_EQ(window->LabelDetectionAction->text().toStdString(), "");
    EXPECT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 0");
    EXPECT_FALSE(window->ActionApplyNewSensorAssignment->isEnabled());
    EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), "KELO Sensor assignment in progress");
    EXPECT_TRUE(DialogScript::History().empty()) << Boxes();
    // Closing asks nothing: no row holds an address other than the configured one.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Flash(), before);
}

} // namespace

namespace {

class KeloAssignWindow : public KeloAssignSimTest {};

TEST_F(KeloAssignWindow, TheExpertSwitchWordIsASettingWithTheOldDefault)
{
    const std::string ini = DataFolder + ExeBaseName + ".ini";
    struct Case {
        const char *setting;   // nullptr: no settings file
        const char *word;
        bool expert;
    } cases[] = {{nullptr, "-KORVAN", true},
                 {nullptr, "-korvan", true},
                 {nullptr, "-OTHER", false},
                 {"[Options]\r\nExpertSwitch=SESAME\r\n", "-SESAME", true},
                 {"[Options]\r\nExpertSwitch=SESAME\r\n", "-KORVAN", false},
                 {"[Options]\r\nExpertSwitch=\r\n", "/KORVAN", true},
                 {"[Options]\r\nExpertSwitch=A B\r\n", "-KORVAN", true}};
    for (const Case &c : cases) {
        fs::remove(ini);
        if (c.setting)
            WriteFile(ini, c.setting);
        SetCommandLine({"KeloAssign", c.word});
        TFormMain w;
        EXPECT_EQ(w.Expert, c.expert) << c.word << " with " << (c.setting ? c.setting : "no settings");
        EXPECT_EQ(w.Extended, c.expert);
        EXPECT_EQ(w.BitBtnQueryAnalyzer->isVisibleTo(&w), c.expert);
        EXPECT_EQ(w.BitBtnSearchSensorsAndDoDefAssignment->isVisibleTo(&w), c.expert);
    }
}

// Started a second time, the window manager may put the window where the first one leaves
// room, past the screen's right edge: it comes back whole onto the screen's free area (its top
// left corner on it where the screen is smaller than the window).
TEST_F(KeloAssignWindow, AWindowPutPastTheScreensEdgeComesBackOntoIt)
{
    SetCommandLine({"KeloAssign"});
    TFormMain w;
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    w.move(free.right() - w.width() / 3, free.top() + 40);
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return FrameOnFreeArea(w, free, false); }, 5000));
    EXPECT_TRUE(FrameOnFreeArea(w, free, true));
    w.close();
}

// Limits of a refused value are used nowhere: the window a person then works in detects with
// its own limits (and its box named the refusal), and the program ends with exit code 1. Limits
// that are taken are those the detection uses.
TEST_F(KeloAssignWindow, ARefusedLimitValueLeavesTheDetectionItsOwnLimits)
{
    const std::vector<AssignSensor> sensors{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, sensors);
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
    const struct {
        std::vector<std::string> args;
        int low, high;
        std::string box;   // '' none
    } cases[] = {
        {{"-DETECTIONLIMITS", "20,200", "-DETECTIONLIMITS", "30,200"}, 90, 3000,
         "-DETECTIONLIMITS is given twice, as \"20,200\" and as \"30,200\": which one is meant is unclear (give it "
         "once)."},
        {{"-DETECTIONLIMITS=20,200"}, 90, 3000,
         "\"-DETECTIONLIMITS=20,200\" is no switch: the value of -DETECTIONLIMITS is the parameter after it "
         "(-DETECTIONLIMITS 20,200)."},
        {{"-DETECTIONLIMITS", "20,abc"}, 90, 3000,
         "-DETECTIONLIMITS 20,abc names the high limit \"abc\", which is no whole number in 0..4095: the detection "
         "keeps its limits 90 and 3000."},
        {{"-DETECTIONLIMITS", "20,200"}, 20, 200, ""},
        {{"-DETECTIONLIMITS", "20,200", "-DETECTIONLIMITS", "20,200"}, 20, 200, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        DialogScript::ClearHistory();
        ASSERT_NO_FATAL_FAILURE(StartProgram(c.args));
        EXPECT_EQ(window->Detection.LowLimit, c.low);
        EXPECT_EQ(window->Detection.HighLimit, c.high);
        if (c.box.empty()) {
            EXPECT_TRUE(DialogScript::History().empty()) << Boxes();
        } else {
            ASSERT_EQ(DialogScript::History().size(), 1u) << Boxes();
            EXPECT_EQ(DialogScript::History()[0].text, c.box);
        }
        // Started by hand with nothing that queries by itself: nothing was sent.
        EXPECT_EQ(sim.Command("FRAMES"), "OK 0");
        window->close();
        EXPECT_EQ(window->ExitCode(), c.box.empty() ? 0 : 1);
        window.reset();
        FinalizeKeloQ60ComCl();
        AppTerminating = false;
    }
}

TEST_F(KeloAssignWindow, ClosingBeforeAnyQueryAsksNothing)
{
    SetCommandLine({"KeloAssign"});
    TFormMain w;
    w.show();
    EXPECT_EQ(w.LabelSystemStatus->text().toStdString(), "KELO system status unknown");
    EXPECT_TRUE(w.ActionQuerySystemAndDoDefAssignIfNeeded->isEnabled());
    EXPECT_FALSE(w.ActionStartDetection->isEnabled());
    EXPECT_FALSE(w.ActionApplyNewSensorAssignment->isEnabled());
    EXPECT_FALSE(w.BitBtnQueryAnalyzer->isVisible());
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(DialogScript::History().empty());
}

TEST_F(KeloAssignProgram, AWriteThatWouldChangeNothingFailsAndWritesNothing)
{
    const std::vector<AssignSensor> sensors{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, sensors);
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
    const std::string before = Flash();
    ASSERT_NO_FATAL_FAILURE(StartProgram({"-AUTO"}));
    ASSERT_TRUE(PumpUntil([&] { return window->StatusPicture == 4; }, 60000)) << Boxes();
    ASSERT_TRUE(WaitIdle(30000));
    DialogScript::ClearHistory();
    // A door count whose areas hold no sensors changes nothing in the configuration:
    // the door-count change fails instead of writing the old configuration as new.
    window->ProposedDoorCount = 3;
    window->ActionAdaptQ60SenCntExecute();
    EXPECT_FALSE(window->AdaptCountOK);
    ASSERT_EQ(DialogScript::History().size(), 1u) << Boxes();
    EXPECT_EQ(DialogScript::History()[0].text, "KELO Sensor count or KELO Function Area count is invalid.");
    EXPECT_EQ(Flash(), before);
    EXPECT_EQ(window->Analyzer()->FACount, 2);
    // A row without a valid node id fails the whole address change: no entry changes.
    std::string error;
    window->Grid.Cells[1][AssignColAddress] = CanNodeIdToHexText(DevB);
    window->Grid.Cells[2][AssignColAddress] = "???";
    EXPECT_FALSE(window->SetAnalyzerSensorAddresses(error));
    EXPECT_EQ(error, "Invalid CAN KELO Sensor address.");
    EXPECT_EQ(window->Analyzer()->GetSensorAddress(1), DevA);
    EXPECT_EQ(Flash(), before);
}

} // namespace

namespace {

TEST_F(KeloAssignProgram, AnAnalyzerTheToolCannotServeIsRefusedWithItsReason)
{
    const std::vector<AssignSensor> sensors{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    struct Case {
        const char *name;
        std::function<void(FirmwareImage &)> change;
        std::string text;
    } cases[] = {
        {"platform 5.92",
         [](FirmwareImage &F) {
             F.Trailer(0, "Q60Sector", 5, 92);
             F.FixCrcs();
         },
         "Q60C(L) firmware is based upon KELO Pelta version 5.92.\r\n"
         "For KELO systems with Q60C(L) analyzer support of VKX installation mode comprising\r\n"
         "all function areas of analyzer starts with KELO Pelta version 5.93."},
        {"a Q60S",
         [](FirmwareImage &F) {
             TKeloQ60KernelInfo k;
             DecodeKernelData(F.At(KernelDataAddress), KernelDataSize12, k);
             k.ProductName = "KELO-Q60S";
             EncodeKernelData(k, F.At(KernelDataAddress), KernelDataSize12);
             F.FixCrcs();
         },
         "Q60S analyzer was found.\r\nKELO-Assign is applicable to KELO systems with Q60C(L) analyzer only."},
    };
    for (const Case &c : cases) {
        BuildImage({2, 1}, sensors);
        c.change(fw);
        ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
        DialogScript::ClearHistory();
        ASSERT_NO_FATAL_FAILURE(StartProgram({"-AUTO"}));
        ASSERT_TRUE(PumpUntil([&] { return !DialogScript::History().empty(); }, 60000)) << c.name;
        ASSERT_TRUE(WaitIdle(30000));
        EXPECT_EQ(DialogScript::History().back().text, c.text) << c.name << Boxes();
        EXPECT_FALSE(window->SystemQueried) << c.name;
        EXPECT_EQ(window->LabelSystemStatus->text().toStdString(), "KELO system status unknown") << c.name;
        EXPECT_FALSE(window->ActionSearchSensorsAndDoDefAssignment->isEnabled()) << c.name;
        window.reset();
        FinalizeKeloQ60ComCl();
        sim.Stop();
    }
}

} // namespace

namespace {

// KeloAssign started as a depot script starts it: a child process of the shipped program
// against the simulator on its pseudo-terminal, no test mode that could answer a box, a data
// home of its own below the test's folder.
class KeloAssignShipped : public KeloAssignSimTest {
protected:
    void TearDown() override
    {
        if (program)
            StopProgram(*program);
        program.reset();
        home.reset();
        KeloAssignSimTest::TearDown();
    }
    // Home names the program's data home, which gets the definition file, AutoParams.ini
    // naming the simulator's port, and the ports table holding that port. Call it under
    // ASSERT_NO_FATAL_FAILURE after StartSim.
    void PrepareHome(const std::string &Home, bool WithAutoParams = true, int Address = 1)
    {
        if (program)
            StopProgram(*program);
        program.reset();
        home.reset();
        home = std::make_unique<ProgramDataHome>(dir / Home);
        WriteDefinitionFile(Data() + "Q60Desk", DefinitionText);
        if (WithAutoParams)
            WriteFile(Data() + "AutoParams.ini", "[Interface]\r\nPort Name=" + sim.ComName +
                                                     "\r\nProtocol=VKX\r\nBaud Rate=38400\r\nDevice Address=" +
                                                     std::to_string(Address) + "\r\n");
        std::string assigned, error;
        ASSERT_TRUE(RegisterSimulatorPort(sim.Device, sim.ControlName, assigned, error, sim.ComName)) << error;
    }
    void StartShipped(const std::vector<std::string> &Args)
    {
        program = std::make_unique<QProcess>();
        StartUnattended(*program, "KeloAssign", Args);
    }
    std::string Data() const { return home->Data(); }
    // The program's log, written as its automatic run goes.
    fs::path Log() const { return fs::path(Data()) / "KeloAssign.log"; }
    // Waits until the log holds Text; false when it does not within the time.
    bool WaitForLog(const std::string &Text, int TimeoutMs = 120000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs * SlowdownFactor());
        while (std::chrono::steady_clock::now() < end) {
            if (ReadFile(Log()).find(Text) != std::string::npos)
                return true;
            program->waitForFinished(100);
        }
        return false;
    }
    std::unique_ptr<ProgramDataHome> home;
    std::unique_ptr<QProcess> program;
};

// Every "-AUTO" run as the shipped program runs it ends its unattended part by itself and says
// in its log how: "done" once the analyzer and its sensors are read (a notice on the way is
// only told on the console), "stopped" with the reason when a question nobody could answer
// came up, the analyzer runs below run level 4 (only a person can switch it off and on again),
// one of its areas or sensors cannot be made, the tool cannot serve it, or its query fails (no
// analyzer at the address, one at run level 1 or 0), when the dialog stays for another try and
// the log says so as the run stops there, not once someone closes the dialog. Each box it met is
// on its console, nothing is written into the analyzer, and the window stays for a person
// (the exit code once it is closed: AnAutomaticRunThatStopsKeepsItsWindowWithTheReason).
TEST_F(KeloAssignShipped, AnAutomaticRunAsShippedEndsItsUnattendedPart)
{
    const std::vector<AssignSensor> plain{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    const std::vector<AssignSensor> twins{{DevA, 5, 5}, {DevB, 5, 5}, {DevC, DevC, 0}};
    const auto platform592 = [](FirmwareImage &F) {
        F.Trailer(0, "Q60Sector", 5, 92);
        F.FixCrcs();
    };
    const struct {
        const char *what;
        std::vector<AssignSensor> configured, bus;
        std::function<void(FirmwareImage &)> change;
        bool refusedLine;
        std::string extra;   // scenario lines of the analyzer
        std::string told;    // on the console
        std::string ended;   // the log's last word on the run
        int address = 1;     // the analyzer that AutoParams.ini names
    } cases[] = {
        {"sensor addresses to change", twins, twins, nullptr, false, "", "KELO Sensor addresses are not unique.",
         "Automatic run stopped: "},
        {"a door count to change", plain, {{DevA, DevA, 0}, {DevB, DevB, 0}}, nullptr, false, "",
         "Change configured KELO Analyzer door count to 1", "Automatic run stopped: "},
        {"an analyzer at run level 3", plain, plain, nullptr, false, "RunLevel=3\n",
         "Switch off Q60 power, wait 1 second and switch on again.",
         "Automatic run stopped: Runlevel 3 is lower than required minimum runlevel 4. Switch off Q60 power, wait 1 "
         "second and switch on again."},
        {"an analyzer at run level 2", plain, plain, nullptr, false, "RunLevel=2\n",
         "Runlevel 2 is lower than required minimum runlevel 4.",
         "Automatic run stopped: Runlevel 2 is lower than required minimum runlevel 4."},
        // The query fails: its dialog stays for another try, and the run stops there.
        {"a sensor that cannot be made", plain, plain, PutSensorsOutOfOrder, false, "",
         "KELO Analyzer 08 1234: sensor 4 of function area 1 (address 33) could not be made: the areas name more "
         "sensors than the 3 of the analyzer's configuration.",
         "Automatic run stopped: Error occured on query of KELO Analyzer. Error code: 10300"},
        {"no analyzer at the address", plain, plain, nullptr, false, "", "No KELO Analyzer found.",
         "Automatic run stopped: No KELO Analyzer found.", 7},
        // Said with what the run level means and what to do; no error code, where there is none.
        {"an analyzer at run level 1", plain, plain, nullptr, false, "RunLevel=1\n",
         "Switch off Q60 power, wait 1 second and switch on again, then query it again. If it answers below "
         "runlevel 2 once more, its firmware does not start: program it anew with Q60_Boot",
         "Automatic run stopped: Error occured on query of KELO Analyzer. Runlevel lower than 2 !? The KELO Analyzer "
         "answers at runlevel 1: it has not begun its work"},
        // The run level the query reads is set back: 0 restarts it, into run level 0 again.
        {"an analyzer at run level 0", plain, plain, nullptr, false, "RunLevel=0\nRestartRunLevel=0\n",
         "Runlevel lower than 2 !?\r\nThe KELO Analyzer answers at runlevel 0: it has not begun its work",
         "Automatic run stopped: Error occured on query of KELO Analyzer. Runlevel lower than 2 !? The KELO Analyzer "
         "answers at runlevel 0: it has not begun its work"},
        {"an analyzer of platform 5.92", plain, plain, platform592, false, "",
         "Q60C(L) firmware is based upon KELO Pelta version 5.92.",
         "Automatic run stopped: Q60C(L) firmware is based upon KELO Pelta version 5.92."},
        {"a plain definition line the coder refuses", plain, plain, nullptr, true, "",
         "Error during coding of text file", "Automatic run done: the KELO Analyzer and its KELO Sensors are read"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BuildImage({2, 1}, c.configured);
        if (c.change)
            c.change(fw);
        ASSERT_NO_FATAL_FAILURE(StartSim(c.bus, c.extra));
        const std::string before = Flash();
        const std::string homeName = "home" + std::to_string(++n);
        if (c.refusedLine) {
            // Newer than the coded file, so that it is coded first; its second line is too long.
            const fs::path data = dir / homeName / "norv-Haus";
            fs::create_directories(data);
            WriteDefinitionFile((data / "Q60Desk").string(), DefinitionText);
            WriteFile((data / "Q60Desk.kut").string(), "[Definitions]\r\nVersion=" + std::string(5000, 'x') +
                                                           "\r\n[sensor.IRS4.08]\r\nSInfoByte=11\r\n");
            fs::last_write_time(data / "Q60Desk.kut", fs::last_write_time(data / "Q60Desk.kuc") + std::chrono::hours(1));
        }
        ASSERT_NO_FATAL_FAILURE(PrepareHome(homeName, true, c.address));
        StartShipped({"-AUTO"});
        ASSERT_TRUE(WaitForLog(c.ended)) << ReadFile(Log()) << program->readAllStandardError().toStdString();
        const std::string err = WaitForConsole(*program, c.told);
        EXPECT_FALSE(program->waitForFinished(1000)) << "the window did not stay: " << err;
        // The log's last word on the run, while its window (or the query dialog) waits.
        std::string last;
        std::istringstream lines(ReadFile(Log()));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "\r")
                last = line;
        EXPECT_EQ(last.rfind(c.ended, 0), 0u) << ReadFile(Log());
        EXPECT_EQ(Flash(), before);
        if (!c.extra.empty()) {
            // Left at the run level it had.
            EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK " + c.extra.substr(9, 1));
        }
        StopProgram(*program);
        sim.Stop();
    }
}

// A caller stops a run it does not watch by a signal. One that comes while the query reads an
// analyzer at run level 5 (which the read-out takes to 4 for its reading) lets the read-out put
// it back to 5; one that comes while the window of a stopped run waits finds the analyzer at
// work already. Either way the program ends with the run's exit code.
TEST_F(KeloAssignShipped, ASignalEndsTheProgramWithTheAnalyzerAtItsRunLevel)
{
    const std::vector<AssignSensor> plain{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    const struct {
        const char *what;
        std::vector<AssignSensor> bus;
        std::string extra;    // scenario lines of the analyzer
        bool querying;        // the signal comes while the query reads; else once the run stopped
        int signal;
        std::string level;    // the analyzer's run level after the end
    } cases[] = {
        {"SIGTERM while the query reads", plain, "RunLevel=5\n", true, SIGTERM, "OK 5"},
        {"SIGINT while the query reads", plain, "RunLevel=5\n", true, SIGINT, "OK 5"},
        {"SIGHUP while the window of a stopped run waits", {{DevA, DevA, 0}, {DevB, DevB, 0}}, "", false, SIGHUP,
         "OK 4"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BuildImage({2, 1}, plain);
        ASSERT_NO_FATAL_FAILURE(StartSim(c.bus, c.extra));
        ASSERT_NO_FATAL_FAILURE(PrepareHome("signal" + std::to_string(++n)));
        auto runLevel = [&] { return sim.Command("RUNLEVEL 1"); };
        // Long enough a read-out for the signal to come while it reads.
        if (c.querying) {
            ASSERT_EQ(sim.Command("SLOW 100"), "OK");
        }
        StartShipped({"-AUTO"});
        std::string level;
        if (c.querying) {
            ASSERT_TRUE(WaitForAnswer(runLevel, "OK 4", level)) << level;
        } else {
            ASSERT_TRUE(WaitForLog("Automatic run stopped: ")) << ReadFile(Log());
        }
        const int code = StopWithSignal(*program, c.signal);
        EXPECT_EQ(code, 1) << program->readAllStandardError().toStdString();
        ASSERT_EQ(sim.Command("SLOW 0"), "OK");
        EXPECT_EQ(runLevel(), c.level);
        program.reset();
        sim.Stop();
    }
}

// "-AUTO" with AutoParams.ini naming the analyzer on IBIS: the query's switch telegram moves it to
// VKX, and its configuration starts it on VKX, so that the read-out leaves it there. A run that
// fails from there on puts it back on IBIS, where it listened, and says so: a read-out that fails
// (run level 1, a sensor that cannot be made), an analyzer read that the run does not take (run
// level 3, which only a person mends), and a signal while the query reads. The analyzer keeps its
// run level and its flash.
TEST_F(KeloAssignShipped, ARunThatFailsAfterTheSwitchPutsTheLinkBack)
{
    const std::vector<AssignSensor> plain{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    const std::string back = "The query's switch to VKX is taken back: it listens on IBIS again.";
    const struct {
        const char *what;
        std::vector<AssignSensor> configured;
        std::function<void(FirmwareImage &)> change;
        std::string extra;   // scenario lines of the analyzer
        bool reading;        // SIGTERM while the query reads
        std::string told;    // on the console
        std::string level;   // the analyzer's run level afterwards
    } cases[] = {
        {"an analyzer at run level 1", plain, nullptr, "RunLevel=1\nRestartRunLevel=1\n", false,
         "Runlevel lower than 2 !?", "1"},
        {"a sensor that cannot be made", plain, PutSensorsOutOfOrder, "", false, "could not be made", "4"},
        {"an analyzer at run level 3", plain, nullptr, "RunLevel=3\n", false,
         "Runlevel 3 is lower than required minimum runlevel 4.", "3"},
        {"a signal while the query reads", plain, nullptr, "RunLevel=5\n", true, "stopped by SIGTERM", "5"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BuildImage({2, 1}, c.configured);
        if (c.change)
            c.change(fw);
        ASSERT_NO_FATAL_FAILURE(StartSim(c.configured, "Link=IBIS\nIbisAddress=1\n" + c.extra));
        ASSERT_EQ(sim.Command("LINK 1"), "OK IBIS 1200");
        const std::string before = Flash();
        ASSERT_NO_FATAL_FAILURE(PrepareHome("link" + std::to_string(++n)));
        WriteFile(Data() + "AutoParams.ini", "[Interface]\r\nPort Name=" + sim.ComName +
                                                 "\r\nProtocol=IBIS\r\nBaud Rate=1200\r\nDevice Address=1\r\n");
        // Long enough a read-out for the signal to come while it reads.
        if (c.reading) {
            ASSERT_EQ(sim.Command("SLOW 100"), "OK");
        }
        StartShipped({"-AUTO"});
        std::string err;
        if (c.reading) {
            std::string link;
            ASSERT_TRUE(WaitForAnswer([&] { return sim.Command("LINK 1"); }, "OK VKX 38400", link)) << link;
            EXPECT_EQ(StopWithSignal(*program, SIGTERM), 1);
            err = program->readAllStandardError().toStdString();
        } else {
            err = WaitForConsole(*program, back);
            EXPECT_FALSE(program->waitForFinished(1000)) << "the window did not stay: " << err;
        }
        EXPECT_NE(err.find(c.told), std::string::npos) << err;
        EXPECT_NE(err.find(back), std::string::npos) << err;
        ASSERT_EQ(sim.Command("SLOW 0"), "OK");
        EXPECT_EQ(sim.Command("LINK 1"), "OK IBIS 1200");
        EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK " + c.level);
        EXPECT_EQ(Flash(), before);
        StopProgram(*program);
        sim.Stop();
    }
}

// The command line read once against the program's switch table, as a script gives it. A line
// it refuses (a switch it does not know, a stray parameter, a value after "=" or given twice,
// detection limits that are none, "-A" and the file of "-AUTO" naming different analyzers)
// names each refusal on the console, an unknown switch beside the switches the program knows,
// and sends nothing: a "-AUTO" run stops at its start (its log says why, its window stays), a
// start by hand shows the refusals in a box. Either way the program ends with exit code 1, here
// stopped as a caller stops it. A line it takes runs: the same value twice is one value, and
// "-A" and the file naming one analyzer query it.
TEST_F(KeloAssignShipped, ARefusedLineSendsNothingAndEndsWithOneWhereATakenOneRuns)
{
    const std::vector<AssignSensor> plain{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, plain);
    ASSERT_NO_FATAL_FAILURE(StartSim(plain));
    const std::string known = "KeloAssign: KeloAssign knows these switches: -X, -DETECTIONLIMITS low,high, "
                              "-A port,addr,baud,link, -AUTO, ";
    const auto twoAnalyzers = [&](int Given, int InFile) {
        return "KeloAssign: -A @," + std::to_string(Given) + " names the KELO Analyzer at @, address " +
               std::to_string(Given) + " over VKX, the automatic-mode file <params> of -AUTO the one at @, address " +
               std::to_string(InFile) + " over VKX: two analyzers, and neither is queried (name the analyzer once, "
               "with -A or in the file).";
    };
    const struct {
        const char *what;
        std::vector<std::string> args;   // "@" the simulator's port
        int fileAddress;                 // the analyzer AutoParams.ini names
        std::vector<std::string> told;   // the console's lines of a refused line; none: taken
        bool unknown = false;            // the switches the program knows are listed
    } cases[] = {
        {"-A and a file of another analyzer", {"-A", "@,1", "-AUTO"}, 7, {twoAnalyzers(1, 7)}},
        {"the same, -AUTO first", {"-AUTO", "-A", "@,1"}, 7, {twoAnalyzers(1, 7)}},
        {"the other way round", {"-A", "@,7", "-AUTO"}, 1, {twoAnalyzers(7, 1)}},
        {"a switch it does not know, and its value", {"-AUTO", "-DETECTIONLIMIT", "100,2000"}, 1,
         {"KeloAssign: \"-DETECTIONLIMIT\" is no switch of KeloAssign.",
          "KeloAssign: \"100,2000\" is no switch of KeloAssign and no switch's value."},
         true},
        {"another program's switch cut short", {"-AUTO", "-AUTOEXE"}, 1,
         {"KeloAssign: \"-AUTOEXE\" is no switch of KeloAssign."}, true},
        {"another program's switch misspelt, and its value", {"-AUTO", "-AUTOEXECUTE", "fw.hex"}, 1,
         {"KeloAssign: \"-AUTOEXECUTE\" is no switch of KeloAssign.",
          "KeloAssign: \"fw.hex\" is no switch of KeloAssign and no switch's value."},
         true},
        {"a stray parameter", {"-AUTO", "again"}, 1,
         {"KeloAssign: \"again\" is no switch of KeloAssign and no switch's value."}},
        {"limits twice", {"-AUTO", "-DETECTIONLIMITS", "20,200", "-DETECTIONLIMITS", "30,200"}, 1,
         {"KeloAssign: -DETECTIONLIMITS is given twice, as \"20,200\" and as \"30,200\": which one is meant is "
          "unclear (give it once)."}},
        {"limits after =", {"-AUTO", "-DETECTIONLIMITS=20,200"}, 1,
         {"KeloAssign: \"-DETECTIONLIMITS=20,200\" is no switch: the value of -DETECTIONLIMITS is the parameter "
          "after it (-DETECTIONLIMITS 20,200)."}},
        {"-A twice", {"-AUTO", "-A", "COM1,1,38400,-", "-A", "COM2,1,38400,-"}, 1,
         {"KeloAssign: -A is given twice, as \"COM1,1,38400,-\" and as \"COM2,1,38400,-\": which one is meant is "
          "unclear (give it once)."}},
        // A detection with one limit given and one of its own would find other sensors covered.
        {"a low limit that is none", {"-AUTO", "-DETECTIONLIMITS", "abc,200"}, 1,
         {"KeloAssign: -DETECTIONLIMITS abc,200 names the low limit \"abc\", which is no whole number in 0..255: the "
          "detection keeps its limits 90 and 3000."}},
        {"a high limit that is none", {"-AUTO", "-DETECTIONLIMITS", "20,5000"}, 1,
         {"KeloAssign: -DETECTIONLIMITS 20,5000 names the high limit \"5000\", which is no whole number in 0..4095: "
          "the detection keeps its limits 90 and 3000."}},
        {"no limits", {"-AUTO", "-DETECTIONLIMITS"}, 1,
         {"KeloAssign: -DETECTIONLIMITS is given without a value: low,high belongs after it."}},
        // By hand: the box waits for a person; started as Q60Desk starts it, too.
        {"by hand, a switch it does not know", {"-A", "@,1,38400,-", "-X", "-DETECTIONLIMIT", "100,2000"}, 1,
         {"KeloAssign: \"-DETECTIONLIMIT\" is no switch of KeloAssign.",
          "KeloAssign: \"100,2000\" is no switch of KeloAssign and no switch's value."},
         true},
        {"by hand, limits twice", {"-DETECTIONLIMITS", "20,200", "-DETECTIONLIMITS", "30,200"}, 1,
         {"KeloAssign: -DETECTIONLIMITS is given twice, as \"20,200\" and as \"30,200\": which one is meant is "
          "unclear (give it once)."}},
        // Taken: the run reads the analyzer the line names.
        {"-A and the file name the same analyzer", {"-AUTO", "-A", "@,1,38400,-"}, 1, {}},
        {"the same limits twice", {"-AUTO", "-DETECTIONLIMITS", "20,200", "-DETECTIONLIMITS", "20,200"}, 1, {}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(PrepareHome("line" + std::to_string(++n), true, c.fileAddress));
        const auto filled = [&](std::string Text) {
            for (size_t p = Text.find('@'); p != std::string::npos; p = Text.find('@', p + sim.ComName.size()))
                Text.replace(p, 1, sim.ComName);
            if (const size_t p = Text.find("<params>"); p != std::string::npos)
                Text.replace(p, 8, Data() + "AutoParams.ini");
            return Text;
        };
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(filled(a));
        const bool unattended = std::find(args.begin(), args.end(), "-AUTO") != args.end();
        const std::string before = Flash(), frames = sim.Command("FRAMES");
        StartShipped(args);
        if (c.told.empty()) {
            ASSERT_TRUE(WaitForLog("Automatic run done: ")) << ReadFile(Log());
            EXPECT_NE(sim.Command("FRAMES"), frames);
            EXPECT_EQ(StopWithSignal(*program, SIGTERM), 0) << program->readAllStandardError().toStdString();
            continue;
        }
        const std::string err = WaitForConsole(*program, filled(c.told.back()));
        for (const std::string &t : c.told)
            EXPECT_NE(err.find(filled(t) + "\n"), std::string::npos) << err;
        // Said once: the stopped run does not say it again.
        const std::string first = filled(c.told.front());
        EXPECT_EQ(err.find(first, err.find(first) + 1), std::string::npos) << err;
        EXPECT_EQ(err.find(known) != std::string::npos, c.unknown) << err;
        EXPECT_EQ(err.find("KORVAN"), std::string::npos) << err;
        // The window takes the refusal (its log says so, as it goes) and stays.
        const std::string why = filled(c.told.front()).substr(std::string("KeloAssign: ").size());
        EXPECT_TRUE(WaitForLog(unattended ? "Automatic run stopped: " + why : why)) << ReadFile(Log());
        EXPECT_EQ(program->state(), QProcess::Running) << "the window did not stay: " << err;
        EXPECT_EQ(StopWithSignal(*program, SIGTERM), 1) << err << program->readAllStandardError().toStdString();
        EXPECT_EQ(sim.Command("FRAMES"), frames);
        EXPECT_EQ(Flash(), before);
    }
}

// Another program of the user stopped while it held the ports table's lock: the start waits
// for it once, not once for every time it reads the table's names, and names it once on the
// console; the run goes on (here: to say that its automatic-mode file is missing, and to end
// by itself as failed).
TEST_F(KeloAssignShipped, APortsTableLockHeldByAStoppedProgramIsWaitedForAndNamedOnce)
{
    const std::vector<AssignSensor> sensors{{DevA, DevA, 0}, {DevB, DevB, 0}, {DevC, DevC, 0}};
    BuildImage({2, 1}, sensors);
    ASSERT_NO_FATAL_FAILURE(StartSim(sensors));
    // The simulator's port is in the table before the program that stops comes.
    ASSERT_NO_FATAL_FAILURE(PrepareHome("locked", false));
    const fs::path lock = Data() + "ComPorts.ini.lock";
    StoppedLockHolder holder(lock);
    ASSERT_TRUE(holder.Held());
    StartShipped({"-AUTO"});
    const auto run = DemoInstallation::Finish(*program, 120000 * SlowdownFactor());
    EXPECT_EQ(run.Code, 1) << run.Err;
    const std::string named = "was not updated: its lock " + lock.string() + " has been held by process " +
                              std::to_string(holder.Pid()) + " (";
    size_t count = 0;
    for (size_t at = run.Err.find(named); at != std::string::npos; at = run.Err.find(named, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << run.Err;
    EXPECT_NE(run.Err.find("AutoParams.ini does not exist."), std::string::npos) << run.Err;
}

} // namespace
