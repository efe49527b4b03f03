// The assistant's start-up and wizard window: the command line, the log generations, the
// type file, the page controls, the value grid, and the window started by Q60Desk with
// "-A ...,I -C <file>" against the simulator, which connects, reads the image without
// reading the analyzer, deletes the file and reaches the quick page. The pages are rendered
// at 1366 x 768 into the build folder for a look.
#include "AnaQ60Wizard.h"

#include "AssistantSim.h"
#include "ComPortTable.h"
#include "Dialogs.h"
#include "UnitQ60ConfigFile.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const auto *const qtEnv = q60test::AddQtApplication("AnaQ60WizardTest");

using P = std::vector<std::string>;

TEST(AssistantCommandLine, AnalyzerOptionTable)
{
    const struct {
        std::string value;
        bool accepted;
        int port, address, baud;
        TAnalyzerOption::TSwitch sw;
    } rows[] = {
        {"3,*,1200,I", true, 3, 0, 1200, TAnalyzerOption::Ibis},
        {"2,5,38400,-", true, 2, 5, 38400, TAnalyzerOption::None},
        {"2,1,9600", true, 2, 1, 9600, TAnalyzerOption::None},
        {"1,2,9600,s", true, 1, 2, 9600, TAnalyzerOption::Ibis},
        {"4,1,9600,j", true, 4, 1, 9600, TAnalyzerOption::J1708},
        {"COM4,1,9600,J", true, 4, 1, 9600, TAnalyzerOption::J1708},   // the port as the others take it
        // A word is no link: read by its first letter here and as VKX elsewhere, one "-A" named
        // two analyzers.
        {"4,1,9600,j1708", false, 0, 0, 0, TAnalyzerOption::None},
        {"4,1,1200,IBIS", false, 0, 0, 0, TAnalyzerOption::None},
        {"4,1,38400,X", false, 0, 0, 0, TAnalyzerOption::None},
        {"x,1,9600,I", false, 0, 0, 0, TAnalyzerOption::None},
        // Fields left empty take the defaults every program gives them.
        {"3,1", true, 3, 1, 38400, TAnalyzerOption::None},
        {",,,", true, 1, 1, 38400, TAnalyzerOption::None},
        {"3,240,9600,-", true, 3, 240, 9600, TAnalyzerOption::None},   // named as none by the welcome page
    };
    for (const auto &r : rows) {
        const TAnalyzerOption o = ParseAssistantAnalyzerOption(r.value);
        EXPECT_EQ(o.Accepted, r.accepted) << r.value;
        if (!r.accepted) {
            EXPECT_FALSE(o.Error.empty()) << r.value;
            continue;
        }
        EXPECT_EQ(o.Port, r.port) << r.value;
        EXPECT_EQ(o.Address, r.address) << r.value;
        EXPECT_EQ(o.Baud, r.baud) << r.value;
        EXPECT_EQ(o.Switch, r.sw) << r.value;
    }
    // The text every program gives for it.
    EXPECT_EQ(ParseAssistantAnalyzerOption("4,1,9600,J1708").Error,
              "Link J1708 (given with -A 4,1,9600,J1708) is no link: give -, S, I or J.");
}

TEST(AssistantCommandLine, SwitchesAndTheirOrder)
{
    const std::string d = "/data/";
    TAssistantRunState s = ParseAssistantCommandLine({"-a", "3,*,1200,I", "-X"}, d);
    EXPECT_TRUE(s.StartedWithAddress);
    EXPECT_TRUE(s.Expert);
    EXPECT_EQ(s.TypeFileName, "/data/q60-typen.ini");
    EXPECT_EQ(s.LogFileName, "/data/SerialLog.txt");

    EXPECT_EQ(ParseAssistantCommandLine({"-BLUETOOTH"}, d).BluetoothBaud, 38400);
    EXPECT_EQ(ParseAssistantCommandLine({"-bluetooth57600"}, d).BluetoothBaud, 57600);
    EXPECT_EQ(ParseAssistantCommandLine({"-BLUETOOTH100000"}, d).BluetoothBaud, 115200);
    EXPECT_FALSE(ParseAssistantCommandLine({"//", "-BLUETOOTH"}, d).Bluetooth);
    // A rate that is no number, or one the serial port makes none of (the divisor of 115200
    // would be 0), is refused, not replaced by another.
    for (const char *rate : {"abc", "900000", "230400", "0x9600"}) {
        SCOPED_TRACE(rate);
        s = ParseAssistantCommandLine({"-BLUETOOTH" + std::string(rate)}, d);
        EXPECT_FALSE(s.Bluetooth);
        EXPECT_EQ(s.SwitchError, "-BLUETOOTH" + std::string(rate) +
                                     ": the Bluetooth baud rate written after the name must be a decimal number from 1 "
                                     "to 230399 (the serial port then takes the nearest rate it can make).");
    }
    EXPECT_EQ(ParseAssistantCommandLine({"-BLUETOOTH230399"}, d).BluetoothBaud, 115200);

    // Without a name the default file, also when another switch follows.
    const P a = {"-A", "3,1,1200,I"};
    auto with = [&a](P More) {
        More.insert(More.begin(), a.begin(), a.end());
        return More;
    };
    s = ParseAssistantCommandLine(with({"-R"}), d);
    EXPECT_TRUE(s.Batch);
    EXPECT_TRUE(s.Unattended);
    EXPECT_EQ(s.RunSwitches, "-R");
    EXPECT_EQ(s.BatchFileName, "/data/readoutconfig.q60");
    EXPECT_EQ(ParseAssistantCommandLine(with({"-R", "-X"}), d).BatchFileName, "/data/readoutconfig.q60");
    s = ParseAssistantCommandLine(with({"-Q"}), d);
    EXPECT_TRUE(s.DataSet);
    EXPECT_EQ(s.BatchFileName, "/data/Q60SoftwParams.ini");
    EXPECT_EQ(ParseAssistantCommandLine(with({"-Q", "-X"}), d).BatchFileName, "/data/Q60SoftwParams.ini");
    s = ParseAssistantCommandLine(with({"-R", "out.q60"}), d);
    EXPECT_FALSE(s.DataSet);
    EXPECT_EQ(s.BatchFileName, "/data/out.q60");
    // A full name says where the file goes by itself.
    EXPECT_EQ(ParseAssistantCommandLine(with({"-R", "/depot/out.q60"}), d).BatchFileName, "/depot/out.q60");
    EXPECT_EQ(ParseAssistantCommandLine(with({"-Q", "/depot/set.ini"}), d).BatchFileName, "/depot/set.ini");
    EXPECT_EQ(ParseAssistantCommandLine(with({"-R", "sub/out.q60"}), d).BatchFileName, "/data/sub/out.q60");

    // Every kind of line the reading refuses: its values are not taken, no job is done and the
    // window does not connect by itself; the same value twice is one.
    const std::string twice = ": which one is meant is unclear (give it once).";
    const std::string knows = "\nQ60_Assistant knows these switches: -A port,addr,baud,link, -C file, -R [file.q60], "
                              "-Q [file.ini], -AUTOPROGRAM, -IBIS8N1[+|-], -BLUETOOTH[rate], -LOGGING, -X, -F, -U, -P, "
                              "-D, -W, -APPDATAINEXEDIR, -SHOWDEBUGINFO.";
    const struct {
        P params;
        std::string error;
    } refused[] = {
        {with({"-R", "a.q60", "-R", "a.q60"}), ""},
        {with({"-R", "a.q60", "-R", "b.q60"}), "-R is given twice, as \"a.q60\" and as \"b.q60\"" + twice},
        {with({"-R", "-X", "-R", "b.q60"}), "-R is given twice, without a value and as \"b.q60\"" + twice},
        {with({"-A", "4,1,1200,I", "-R"}), "-A is given twice, as \"3,1,1200,I\" and as \"4,1,1200,I\"" + twice},
        {with({"-Q", "a.ini", "/q", "b.ini"}), "-Q is given twice, as \"a.ini\" and as \"b.ini\"" + twice},
        {with({"-C", "x.bin", "-C", "y.bin"}), "-C is given twice, as \"x.bin\" and as \"y.bin\"" + twice},
        {{"-A=3,1,1200,I", "-R"}, "\"-A=3,1,1200,I\" is no switch: the value of -A is the parameter after it (-A 3,1,1200,I)."},
        {with({"-R", "-x.q60"}),
         "-R is followed by \"-x.q60\", which is no switch and is not taken for the file's name: write such a name as "
         "./-x.q60."},
        {with({"-Q", "-set 1.ini"}),
         "-Q is followed by \"-set 1.ini\", which is no switch and is not taken for the file's name: write such a name "
         "as ./-set 1.ini."},
        {with({"-R", "-LOGGING"}), ""},
        {with({"-R", "-IBIS8N1+"}), ""},
        // Two jobs in one line: which one was meant is not known.
        {with({"-R", "-AUTOPROGRAM"}), "-R and -AUTOPROGRAM ask for two jobs in one run: give one of -R, -Q, -AUTOPROGRAM."},
        {with({"-R", "a.q60", "-Q", "b.ini"}), "-R and -Q ask for two jobs in one run: give one of -R, -Q, -AUTOPROGRAM."},
        // A job reads the analyzer of -A; without it the welcome page's first port was read.
        {{"-R", "a.q60"},
         "-R reads the analyzer that -A names: give -A port,addr,baud,link with it (a run that nobody watches takes no "
         "default port)."},
        // A switch the assistant does not know: named, with the ones it knows.
        {with({"-RR", "a.q60"}),
         "\"-RR\" is no switch of Q60_Assistant." + knows +
             "\n\"a.q60\" is no switch of Q60_Assistant and no switch's value."},
        // The settings object's switches change nothing of the assistant's.
        {with({"-LDeutsch"}), "\"-LDeutsch\" is no switch of Q60_Assistant." + knows},
        {with({"-R", "a.q60", "stray"}), "\"stray\" is no switch of Q60_Assistant and no switch's value."},
    };
    for (const auto &r : refused) {
        std::string trace;
        for (const auto &p : r.params)
            trace += " [" + p + "]";
        SCOPED_TRACE(trace);
        s = ParseAssistantCommandLine(r.params, d);
        EXPECT_EQ(s.SwitchError, r.error);
        EXPECT_FALSE(s.StartedWithAddress);
        EXPECT_EQ(s.Batch, r.error.empty());
        EXPECT_FALSE(s.AutoProgram);
        if (!r.error.empty()) {
            EXPECT_EQ(s.BatchFileName, "");
        }
    }
    s = ParseAssistantCommandLine(with({"-R", "-AUTOPROGRAM"}), d);
    EXPECT_TRUE(s.Unattended);   // nobody is at the screen of it
    EXPECT_EQ(s.RunSwitches, "-R and -AUTOPROGRAM");
    EXPECT_EQ(ParseAssistantCommandLine({"-A", "3,1,1200,I", "-A", "4,1,1200,I"}, d).Analyzer.Accepted, false);
    // By hand a refused line leaves the rest of it taken, for the welcome page.
    s = ParseAssistantCommandLine(with({"-X", "-RR"}), d);
    EXPECT_TRUE(s.Analyzer.Accepted);
    EXPECT_TRUE(s.Expert);
    EXPECT_FALSE(s.StartedWithAddress);
    // An empty port field is COM1 by hand; the runs that nobody watches were given no port.
    s = ParseAssistantCommandLine({"-A", ",1,1200,I"}, d);
    EXPECT_TRUE(s.StartedWithAddress);
    EXPECT_EQ(s.Analyzer.Port, 1);
    for (const char *run : {"-R", "-Q", "-AUTOPROGRAM"}) {
        s = ParseAssistantCommandLine({"-A", ",1,1200,I", run}, d);
        EXPECT_FALSE(s.Analyzer.Accepted) << run;
        EXPECT_EQ(s.SwitchError, "-A ,1,1200,I names no port (the field before the first comma): a run that nobody "
                                 "watches takes no default port.")
            << run;
    }

    s = ParseAssistantCommandLine({"-C", "q60config.bin", "-A", "3,1,1200,I", "-AUTOPROGRAM"}, d);
    EXPECT_TRUE(s.AutoProgram);
    EXPECT_FALSE(s.StartedWithAddress);
    EXPECT_TRUE(s.ImageFlag);   // still read (and deleted) at start; the window then drops it
    EXPECT_FALSE(s.Batch);
}

TEST(AssistantStartup, LogGenerationsTypeFileAndImage)
{
    const auto dir = q60test::FreshTestFolder("assistantstart");
    const std::string log = (dir / "SerialLog.txt").string();
    q60test::WriteFile(log, "now");
    for (int g = 1; g <= 20; ++g)
        q60test::WriteFile(log + "." + std::to_string(g), "gen" + std::to_string(g));
    RotateSerialLog(log);
    EXPECT_EQ(q60test::ReadFile(log + ".20"), "gen19");
    EXPECT_EQ(q60test::ReadFile(log + ".2"), "gen1");
    EXPECT_EQ(q60test::ReadFile(log + ".1"), "now");
    EXPECT_FALSE(q60test::fs::exists(log));

    EXPECT_EQ(SensorTypeSlots("A  B", "10 2F"), std::string("\xF7" "AB") + std::string(13, '\xF7'));
    q60test::WriteFile(dir / "q60-typen.ini",
                       "[Typen]\r\nQ60C=Q60 C-Bus\r\n[CPUs]\r\n1=C167CR\r\n[SRAMs]\r\n256 KB=256\r\n"
                       "[Sensor.RNGE7]\r\nTypes=A  B\r\nAddrs=10 2F\r\nNames=left,right\r\n");
    const TTypeFile t = ReadTypeFile((dir / "q60-typen.ini").string());
    ASSERT_EQ(t.Types.size(), 1u);
    EXPECT_EQ(t.Types[0].first, "Q60 C-Bus");
    EXPECT_EQ(t.Types[0].second, "Q60C");
    ASSERT_EQ(t.Srams.size(), 1u);
    EXPECT_EQ(t.Srams[0].Text, "256 KB");
    EXPECT_EQ(t.Srams[0].Number, 256);
    ASSERT_EQ(t.SensorTypes.size(), 1u);
    EXPECT_EQ(t.SensorTypes[0].Name, "RNGE7");
    EXPECT_EQ(t.SensorTypes[0].Slots.substr(0, 3), "\xF7" "AB");
    q60test::WriteFile(dir / "bad.ini", "[CPUs]\r\nx1=C167\r\n");
    EXPECT_NE(q60test::ErrorOf([&] { ReadTypeFile((dir / "bad.ini").string()); }).find("'x1'"), std::string::npos);
    EXPECT_TRUE(ReadTypeFile((dir / "missing.ini").string()).Types.empty());

    // The memory image: exactly 196672 bytes, then the file goes.
    std::vector<uint8_t> image;
    std::string error;
    q60test::WriteFile(dir / "q60config.bin", std::string(196672, 'y'));
    EXPECT_TRUE(ReadMemoryImageFile((dir / "q60config.bin").string(), image, error)) << error;
    EXPECT_EQ(image, std::vector<uint8_t>(196672, 'y'));
    EXPECT_FALSE(q60test::fs::exists(dir / "q60config.bin"));
    q60test::fs::remove_all(dir);
}

// "-C" names the file that Q60Desk handed over; anything else named there by mistake is
// neither deleted nor waited for, and the message says which file and why.
TEST(AssistantStartup, OnlyTheHandOverImageIsReadAndDeleted)
{
    namespace fs = q60test::fs;
    const auto dir = q60test::FreshTestFolder("assistantimage");
    q60test::WriteFile(dir / "short.bin", std::string(196671, 'x'));
    q60test::WriteFile(dir / "long.bin", std::string(196673, 'x'));   // a user's file named by mistake
    q60test::WriteFile(dir / "image.bin", std::string(196672, 'x'));
    fs::create_symlink(dir / "image.bin", dir / "link.bin");
    fs::create_directory(dir / "folder.bin");
    q60test::FifoWatch pipe(dir / "pipe.bin");
    ASSERT_TRUE(pipe.Made());
    // A device node of its own (the system's zero device), where the system allows one.
    const bool device = ::mknod((dir / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    struct Case {
        const char *Name;
        const char *Says;
    } cases[] = {
        {"missing.bin", " does not exist"},  {"short.bin", " holds 196671 bytes, not 196672"},
        {"long.bin", " holds 196673 bytes, not 196672"}, {"link.bin", " is a link, not a file"},
        {"folder.bin", " is a folder, not a file"},      {"pipe.bin", " is a named pipe, not a file"},
        {"zero", " is a device, not a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (std::string(c.Name) == "zero" && !device)
            continue;
        const fs::path file = dir / c.Name;
        const fs::file_type before = fs::symlink_status(file).type();
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_FALSE(ReadMemoryImageFile(file.string(), image, error));
        EXPECT_EQ(error, file.string() + c.Says);
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(fs::symlink_status(file).type(), before);
    }
    EXPECT_FALSE(pipe.ReaderCame()) << "the pipe was opened";
    EXPECT_EQ(fs::file_size(dir / "image.bin"), 196672u);
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- value grid

class ValueGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        grid.setRowCount(3);
        grid.setColumnCount(3);
        grid.SetCell(1, 1, "10");
        grid.SetCell(2, 1, "20");
        grid.OnValidate = [this](TValueStringGrid *, int c, int r, const std::string &v) {
            ++validations;
            if (v == "boom")
                throw std::runtime_error("Value out of range");
            return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos && c >= 0 && r >= 0;
        };
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override { DialogScript::Deactivate(); }
    TValueStringGrid grid;
    int validations = 0;
};

TEST_F(ValueGridTest, EscapeDropsRefusedTextBeepsAndEnterValidatesOnce)
{
    grid.SelectCell(1, 1);
    EXPECT_EQ(validations, 0);   // selecting without typing calls nothing
    grid.SetEditText(1, 1, "12");
    grid.KeyPress(27);
    grid.SelectCell(2, 1);
    EXPECT_EQ(grid.Cell(1, 1), "10");
    EXPECT_EQ(validations, 0);

    grid.SetEditText(2, 1, "2x");
    grid.SelectCell(1, 1);
    EXPECT_EQ(validations, 1);
    EXPECT_EQ(grid.BeepCount(), 1);
    EXPECT_EQ(grid.Cell(2, 1), "20");
    EXPECT_EQ(grid.RememberedCol(), 1);

    std::string stored;
    grid.OnSetEditText = [&](int, int, const std::string &v) { stored = v; };
    grid.SetEditText(1, 1, "15");
    EXPECT_EQ(grid.Cell(1, 1), "10");   // nothing in the cell while typing
    grid.setCurrentCell(1, 1);
    grid.KeyPress(13);
    grid.KeyPress(13);
    EXPECT_EQ(validations, 2);
    EXPECT_EQ(grid.Cell(1, 1), "15");
    EXPECT_EQ(stored, "15");
    // Re-selecting the remembered cell does nothing.
    grid.SelectCell(1, 1);
    EXPECT_EQ(validations, 2);
}

TEST_F(ValueGridTest, AnExceptionIsShownWithAFullStopAndNoHandlerStoresEverything)
{
    grid.SelectCell(1, 1);
    grid.SetEditText(1, 1, "boom");
    grid.DoExit();
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, "Value out of range.");
    EXPECT_EQ(grid.Cell(1, 1), "10");

    grid.OnValidate = nullptr;
    grid.SelectCell(2, 1);
    grid.SetEditText(2, 1, "anything");
    grid.SelectCell(1, 2);
    EXPECT_EQ(grid.Cell(2, 1), "anything");
}

TEST_F(ValueGridTest, TypingIntoTheInPlaceEditor)
{
    grid.show();
    grid.setCurrentCell(1, 1);
    auto type = [&](const QString &text, int finalKey) {
        grid.editItem(grid.item(1, 1));
        auto *edit = grid.findChild<QLineEdit *>();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        const std::string before = grid.Cell(1, 1);
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
        // Nothing reaches the cell while typing.
        EXPECT_EQ(grid.Cell(1, 1), before);
        QKeyEvent key(QEvent::KeyPress, finalKey, Qt::NoModifier);
        QApplication::sendEvent(edit, &key);
        QCoreApplication::processEvents();
    };
    type("77", Qt::Key_Escape);
    EXPECT_EQ(grid.Cell(1, 1), "10");
    EXPECT_EQ(validations, 0);
    type("77", Qt::Key_Return);
    EXPECT_EQ(grid.Cell(1, 1), "77");
    EXPECT_EQ(validations, 1);
    type("7a", Qt::Key_Return);
    EXPECT_EQ(grid.Cell(1, 1), "77");
    EXPECT_EQ(grid.BeepCount(), 1);
}

// ---------------------------------------------------------------- the window

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("assistantwizard");
        data = (dir / "data").string() + "/";
        q60test::fs::create_directories(data);
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        q60test::fs::remove_all(dir);
    }
    void Grab(QWidget &w, const std::string &name)
    {
        w.resize(1366, 768);
        QCoreApplication::processEvents();
        w.grab().save(QString::fromStdString("AnaQ60Wizard-" + name + ".png"));
    }
    q60test::fs::path dir;
    std::string data;
};

TEST_F(WizardTest, ReadOutPageControlsAndPreviousButton)
{
    q60test::WriteFile(data + "q60-typen.ini", "[Typen]\r\nQ60C=Q60 C-Bus\r\n[Sensor.RNGE7]\r\nTypes=A  B\r\nAddrs=10 2F\r\n");
    TAnaQ60WizardForm w({"-X"}, data);
    EXPECT_TRUE(w.InitialisiertRadioButton->isChecked());
    EXPECT_FALSE(w.NeuRadioButton->isEnabled());
    EXPECT_FALSE(w.KonfigurationsRadioButton->isEnabled());
    EXPECT_EQ(w.TypComboBox->itemText(0).toStdString(), "Q60 C-Bus|Q60C");
    EXPECT_EQ(w.TypenGrid->rowCount(), 2);
    EXPECT_EQ(w.TypenGrid->item(1, 1)->text().left(3).toStdString(), "÷AB");
    EXPECT_EQ(w.AdressComboBox->count(), 253);
    EXPECT_EQ(w.CheckBoxResetOnExit->text().toStdString(), "Q60 reset on exit w/o programm");

    w.KonfigurationsRadioButtonClick();
    EXPECT_TRUE(w.DateiEdit->isEnabled());
    EXPECT_TRUE(w.DateiLabel->isEnabled());
    EXPECT_FALSE(w.AuslesenProgressBar->isEnabled());
    EXPECT_FALSE(w.TypComboBox->isEnabled());
    w.NeuRadioButtonClick();
    w.TypComboBox->setCurrentIndex(0);
    w.ShowPage(TAnaQ60WizardForm::ReadOutPage);
    Grab(w, "readout-newdevice");
    EXPECT_TRUE(w.TypComboBox->isEnabled());
    EXPECT_FALSE(w.DateiEdit->isEnabled());
    EXPECT_FALSE(w.InitLabel->isEnabled());
    w.InitialisiertRadioButtonClick();
    EXPECT_TRUE(w.AuslesenProgressBar->isEnabled());
    EXPECT_FALSE(w.Auslesen0Label->isEnabled());

    // A whole new device without a type.
    w.NeuRadioButton->setChecked(true);
    w.TypComboBox->setCurrentIndex(-1);
    EXPECT_EQ(q60test::ErrorOf([&] { w.ReadOutConfiguration(); }), "Bitte wählen Sie einen Analysator-Typ");

    w.ShowPage(TAnaQ60WizardForm::ProgAndSavePage);
    w.PreviousButton->setEnabled(true);
    w.PreviousButtonClick();
    EXPECT_EQ(w.CurrentPage(), TAnaQ60WizardForm::QuickConfPage);
    EXPECT_FALSE(w.PreviousButton->isEnabled());
    EXPECT_EQ(w.NextButton->text().toStdString(), "&Program");
    EXPECT_FALSE(w.TooManyLabel->isVisibleTo(&w));

    // A "-C" file that is too short: error box, file kept, no "-A".
    const std::string file = (dir / "q60config.bin").string();
    q60test::WriteFile(file, std::string(196671, '\0'));
    DialogScript::ClearHistory();
    TAnaQ60WizardForm w2({"-A", "3,*,1200,I", "-C", file}, data);
    EXPECT_TRUE(q60test::fs::exists(file));
    ASSERT_FALSE(DialogScript::History().empty());
    EXPECT_EQ(DialogScript::History()[0].text,
              std::string(MemoryImageErrorText) + "\r\n" + file + " holds 196671 bytes, not 196672");
    EXPECT_FALSE(w2.RunState().StartedWithAddress);
    EXPECT_FALSE(w2.RunState().ImageFlag);
    EXPECT_TRUE(w2.ComComboBox->isEnabled());
}

TEST_F(WizardTest, SwitchesOnTheWelcomePageAndANewDevice)
{
    // "-A" without a link switch: the VKX baud rate is taken, the address is not used.
    TAnaQ60WizardForm vkx({"-A", "2,5,38400,-", "-X"}, data);
    EXPECT_FALSE(vkx.IbisCheckBox->isChecked());
    EXPECT_FALSE(vkx.J1708CheckBox->isChecked());
    EXPECT_EQ(vkx.DevAddrComboBox->currentIndex(), -1);
    EXPECT_FALSE(vkx.DevAddrComboBox->isEnabled());
    EXPECT_EQ(vkx.VKXBaudRateComboBox->currentText().toStdString(), "38400");
    EXPECT_FALSE(vkx.VKXBaudRateComboBox->isEnabled());
    EXPECT_TRUE(vkx.RunState().StartedWithAddress);

    TAnaQ60WizardForm blue({"-BLUETOOTH57600", "-IBIS8N1"}, data);
    EXPECT_FALSE(blue.IbisCheckBox->isChecked());
    EXPECT_FALSE(blue.IbisCheckBox->isEnabled());
    EXPECT_EQ(blue.IbisCheckBox->text().toStdString(), "Switch fr. IBIS-8N1:");
    EXPECT_EQ(blue.VKXBaudRateComboBox->currentText().toStdString(), "57600");
    EXPECT_FALSE(blue.VKXBaudRateComboBox->isEnabled());
    EXPECT_TRUE(blue.VKXBaudRateComboBox->isHidden());   // not in expert mode

    // A whole new device takes its detail choices from the type's section.
    q60test::WriteFile(data + "q60-typen.ini",
                       "[Typen]\r\nQ60C=Q60 C-Bus\r\n[Prozessor-Frequenzen]\r\n1=20 MHz\r\n2=40 MHz\r\n"
                       "[Q60C]\r\nProzessorfrequenz=40 MHz\r\nSensorschnittstelle=CAN\r\nNVRAM=32\r\n"
                       "[RTCs]\r\nRTC-8583=32\r\nRTC-4553=0\r\n");
    TAnaQ60WizardForm neu({}, data);
    neu.NeuRadioButton->setEnabled(true);
    neu.NeuRadioButton->setChecked(true);
    neu.TypComboBox->setCurrentIndex(0);
    neu.ReadOutConfiguration();
    EXPECT_EQ(neu.ProzessorFrequenzComboBox->currentText().toStdString(), "40 MHz");
    EXPECT_EQ(neu.ProzessorFrequenzComboBox->currentData().toInt(), 2);
    EXPECT_EQ(neu.SensorInterfaceComboBox->currentText().toStdString(), "CAN");
    ASSERT_EQ(neu.RTCComboBox->count(), 1);
    EXPECT_EQ(neu.RTCComboBox->currentText().toStdString(), "RTC-8583");
}

// Started a second time, the window manager may put the window where the first one leaves
// room, past the screen's right edge: it comes back whole onto the screen's free area (its top
// left corner on it where the screen is smaller than the window).
TEST_F(WizardTest, AWindowPutPastTheScreensEdgeComesBackOntoIt)
{
    TAnaQ60WizardForm w({}, data);
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    w.resize(900, 640);
    w.move(free.right() - 300, free.top() + 40);
    w.show();
    ASSERT_TRUE(q60test::PumpUntil([&] { return q60test::FrameOnFreeArea(w, free, false); }, 5000));
    EXPECT_TRUE(q60test::FrameOnFreeArea(w, free, true));
}

// The port of "-A" is taken as it is and the list locked; a port this computer lacks is named
// when the connection is asked for, instead of an empty, locked list and no reason.
TEST_F(WizardTest, APortOfTheCommandLineThatIsNotInstalledIsNamed)
{
    TAnaQ60WizardForm w({"-A", "97,1,1200,I"}, data);
    ASSERT_EQ(w.ComComboBox->findData(97), -1);
    EXPECT_EQ(w.ComComboBox->currentIndex(), -1);
    DialogScript::ClearHistory();
    w.NextButtonClick();
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, "COM97, given with -A, is not installed in this computer.");
}

TEST_F(WizardTest, WithoutAnyComPortTheWindowCloses)
{
    const auto saved = ComPortScanRoots();
    const std::string savedTable = ComPortTableFileName();
    TComPortScanRoots empty;
    empty.DevFolder = (dir / "nodev").string();
    empty.SysTtyFolder = (dir / "nosys").string();
    q60test::fs::create_directories(empty.DevFolder);
    SetComPortScanRoots(empty);
    SetComPortTableFileName((dir / "ComPorts.ini").string());
    {
        TAnaQ60WizardForm w({}, data);
        EXPECT_EQ(w.ComComboBox->count(), 0);
        w.show();
        EXPECT_TRUE(q60test::PumpUntil([&] { return !w.isVisible(); }, 5000));
        ASSERT_EQ(DialogScript::History().size(), 1u);
        EXPECT_EQ(DialogScript::History()[0].text, "No COM port installed in this computer.");
    }
    SetComPortScanRoots(saved);
    SetComPortTableFileName(savedTable);
}

TEST_F(WizardTest, StartedByQ60DeskReadsTheImageAndDeletesIt)
{
    TAssistantSim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(dir, "[Analyzer]\nAddress=3\nLink=IBIS\nIbisAddress=3\n", error)) << error;
    ASSERT_EQ(sim.Command("CONFIGBLOCK 3 1.2 1.7 12"), "OK 70");
    // The image as Q60Desk wrote it; its function-area count differs from the analyzer's.
    std::string image = q60test::ReadFile(dir / "analyzer3.bin").substr(0, 196672);
    ASSERT_EQ(image.size(), 196672u);
    image[0x4000 + 60] = 3;
    const std::string file = data + "q60config.bin";
    q60test::WriteFile(file, image);
    const int port = std::stoi(sim.ComName.substr(3));

    auto owned = std::make_unique<TAnaQ60WizardForm>(P{"-A", std::to_string(port) + ",3,1200,I", "-C", file}, data);
    TAnaQ60WizardForm &w = *owned;
    EXPECT_FALSE(q60test::fs::exists(file));
    EXPECT_EQ(w.ComComboBox->currentText().toStdString(), sim.ComName);
    EXPECT_FALSE(w.ComComboBox->isEnabled());
    EXPECT_TRUE(w.IbisCheckBox->isChecked());
    EXPECT_FALSE(w.IbisCheckBox->isEnabled());
    EXPECT_EQ(w.DevAddrComboBox->currentText().toStdString(), "3");
    EXPECT_EQ(w.InitialBaudrateComboBox->currentText().toStdString(), "1200");
    w.Timings().ReceiveMs = 1500;
    w.Timings().DebugOffWaitMs = 50;
    w.Timings().RunLevelWaitMs = 50;
    Grab(w, "welcome");
    w.show();
    ASSERT_TRUE(q60test::PumpUntil([&] { return w.CurrentPage() == TAnaQ60WizardForm::QuickConfPage; }, 30000))
        << (DialogScript::History().empty() ? std::string("no message") : DialogScript::History().back().text);
    EXPECT_EQ(sim.Command("LINK 3"), "OK VKX 38400");
    EXPECT_EQ(w.Link().DeviceAddress(), 3);
    // The records come from the image, not from the analyzer.
    EXPECT_EQ(w.Values().FunctionAreaCount, 3);
    EXPECT_EQ(w.FunktionenGrid->rowCount(), 4);
    EXPECT_EQ(w.FunktionenGrid->Cell(2, 3), "FB 3");
    EXPECT_EQ(w.FunktionenGrid->CellValue(8, 3), 8000);
    EXPECT_EQ(w.AuslesenProgressBar->value(), 4198);
    EXPECT_EQ(w.AuslesenProgressBar->maximum(), 4198);
    EXPECT_EQ(w.LabelQ60ProdName->text().toStdString(), "KELO-Q60C [dev. no. 07 1234]:");
    EXPECT_EQ(w.NextButton->text().toStdString(), "&Program");
    EXPECT_TRUE(w.NeuRadioButton->isEnabled());
    EXPECT_TRUE(w.KonfigurationsRadioButton->isEnabled());
    Grab(w, "quick");
    w.ShowPage(TAnaQ60WizardForm::ReadOutPage);
    Grab(w, "readout");
    w.ShowPage(TAnaQ60WizardForm::FunktionsbereichePage);
    Grab(w, "functionareas");

    // A ".Q60" file as the third source, read with the versions just read.
    const std::string q60 = (dir / "bus.Q60").string();
    WriteQ60ConfigFile(q60, w.Configuration(), {"Front", "Middle", "Rear"});
    w.ShowPage(TAnaQ60WizardForm::ReadOutPage);
    w.KonfigurationsRadioButton->setChecked(true);
    w.KonfigurationsRadioButtonClick();
    w.DateiEdit->setText(QString::fromStdString(q60));
    w.NextButtonClick();
    EXPECT_EQ(w.CurrentPage(), TAnaQ60WizardForm::QuickConfPage);
    EXPECT_EQ(w.FunktionenGrid->Cell(2, 1), "Front");
    EXPECT_EQ(w.FunktionenGrid->Cell(2, 3), "Rear");
    // A damaged file: the error box names it, the wizard stays on the read-out page.
    q60test::WriteFile(q60, "short");
    w.ShowPage(TAnaQ60WizardForm::ReadOutPage);
    DialogScript::ClearHistory();
    w.NextButtonClick();
    EXPECT_EQ(w.CurrentPage(), TAnaQ60WizardForm::ReadOutPage);
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_NE(DialogScript::History()[0].text.find("too short"), std::string::npos);
    EXPECT_TRUE(w.NextButton->isEnabled());

    // Leaving the program resets the analyzer (run level 0), which returns its port to IBIS.
    w.close();
    owned.reset();
    EXPECT_EQ(sim.Command("LINK 3"), "OK IBIS 1200");
}

} // namespace
