// The preparation of a firmware image (the device address above all), the boot
// dialog's address box and sector rows, and the program's command-line switches.
#include "BootTestSupport.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "UnitFormKeloHexDifferences.h"
#include "UnitKeloIni.h"
#include "UnitKeloQ60BootOptions.h"
#include "UnitNorvSystem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

using namespace boottest;

namespace {

const auto *const qtEnv = q60test::AddQtApplication("Q60BootImageTest");

class BootImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = q60test::FreshTestFolder("bootimage");
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        fs::remove_all(root);
    }
    std::string WriteImage(const q60test::FirmwareImage &fw, const std::string &Name = "fw.hex")
    {
        const std::string file = (root / Name).string();
        q60test::WriteFile(file, HexOf(fw.Bytes, TestRanges()));
        return file;
    }
    // An engine that has read nothing from an analyzer, with File chosen.
    std::unique_ptr<TKeloQ60Boot> Engine(const std::string &File, uint16_t Preset, bool Expert = false)
    {
        auto b = std::make_unique<TKeloQ60Boot>(nullptr, Expert, false, "COM1", 57600, Preset, File, "", true);
        b->FlashSizeClass = 1;
        TBootOpenDialog od;
        std::string folder;
        EXPECT_TRUE(b->SelectHexFile(od, folder));
        return b;
    }
    fs::path root;
};

// A view that answers with a fixed choice.
class ChoosingView : public TKeloQ60BootView {
public:
    explicit ChoosingView(TBootChoice C) : choice(C) {}
    void SetSector(int, bool, bool, uint32_t, const std::vector<std::string> &) override {}
    void SetProgramAllowed(bool) override {}
    TBootChoice WaitForChoice() override { return choice; }
    void Lock() override {}
    void ShowErasure(const std::string &) override {}
    void ShowProgram(const std::string &) override {}
    void ShowVerify(const std::string &) override {}
    void SetProgramBar(uint32_t, uint32_t) override {}
    void SetVerifyBar(uint32_t, uint32_t) override {}
    void SetSectorResult(int, bool, const std::string &) override {}
    void CloseView() override {}
    TBootChoice choice;
};

} // namespace

TEST_F(BootImage, TheDeviceAddressWrittenIntoTheImageIsAlwaysOneTheAnalyzerCanUse)
{
    struct Case {
        uint16_t fileAddress;
        uint16_t preset;
        uint16_t written;      // in the image afterwards
        const char *warning;   // '' for none
    };
    const Case cases[] = {
        {0, 0, 1, "Invalid KELO address 0 read from Intel hex file.\r\nDefault value 1 will be used."},
        {240, 0, 1, "Invalid KELO address 240 read from Intel hex file.\r\nDefault value 1 will be used."},
        {5, 300, 1, "Invalid KELO address 300 preset.\r\nDefault value 1 will be used."},
        {5, 0, 5, ""},
        {5, 17, 17, ""},
        {0, 239, 239, ""},
        {239, 0, 239, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fileAddress) + "/" + std::to_string(c.preset));
        DialogScript::ClearHistory();
        auto b = Engine(WriteImage(TestImage(c.fileAddress)), c.preset);
        ASSERT_TRUE(b->ReadQ60FirmwareAndPrepareBoot());
        EXPECT_FALSE(b->ImageBad);
        EXPECT_EQ(b->Image->GetDeviceAddress(), c.written);
        EXPECT_EQ(b->PresetAddress, c.written);
        // The block's checksum covers the address that is in it.
        EXPECT_EQ(b->Image->ReadSectorCrc(1), b->Image->CalcSectorCrc(1));
        const auto &shown = DialogScript::History();
        if (*c.warning) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.warning);
        } else {
            EXPECT_TRUE(shown.empty()) << shown[0].text;
        }
    }
}

// The folder of the chosen file goes into the ini file for the next start's dialog: a file
// given relative to the folder a run was started in is kept there as a whole path.
TEST_F(BootImage, TheFolderOfTheChosenFileIsKeptAsAWholePath)
{
    WriteImage(TestImage());
    const QString was = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root.string())));
    for (const std::string &given : {std::string("fw.hex"), std::string("./fw.hex"), root.string() + "/fw.hex"}) {
        SCOPED_TRACE(given);
        TKeloQ60Boot b(nullptr, false, false, "COM1", 57600, 0, given, "", true);
        TBootOpenDialog od;
        std::string folder = "/elsewhere/";
        EXPECT_TRUE(b.SelectHexFile(od, folder));
        EXPECT_EQ(folder, root.string() + "/");
        EXPECT_TRUE(b.ReadQ60FirmwareAndPrepareBoot());
    }
    QDir::setCurrent(was);
}

TEST_F(BootImage, TheExpertsAddressIsWrittenOnlyWhenOneIsSelected)
{
    for (int chosen : {0, 42}) {
        SCOPED_TRACE(chosen);
        auto b = Engine(WriteImage(TestImage(5)), 0, true);
        ASSERT_TRUE(b->ReadQ60FirmwareAndPrepareBoot());
        TBootChoice choice;
        choice.Action = TBootAction::Program;
        choice.Selected.fill(true);
        choice.Address = chosen;
        b->CreateView = [choice](const TBootDialogSetup &, QWidget *) -> std::unique_ptr<TKeloQ60BootView> {
            return std::make_unique<ChoosingView>(choice);
        };
        bool p = false, c = false, k = false;
        // No analyzer is connected: the programming itself fails, after the address was taken.
        EXPECT_FALSE(b->ExecuteBoot(p, c, k));
        EXPECT_EQ(b->Image->GetDeviceAddress(), chosen ? chosen : 5);
        EXPECT_EQ(b->Image->ReadSectorCrc(1), b->Image->CalcSectorCrc(1));
    }
}

TEST_F(BootImage, ACompareTakesTheFileAsItIsWithoutCorrectingItsAddress)
{
    auto b = Engine(WriteImage(TestImage(0)), 0, true);
    ASSERT_TRUE(b->ReadQ60FirmwareAndPrepareBoot());
    EXPECT_EQ(DialogScript::History().size(), 1u);   // the warning of the preparation
    TBootChoice choice;
    choice.Action = TBootAction::Compare;
    b->CreateView = [choice](const TBootDialogSetup &, QWidget *) -> std::unique_ptr<TKeloQ60BootView> {
        return std::make_unique<ChoosingView>(choice);
    };
    bool p = false, c = false, k = false;
    b->ExecuteBoot(p, c, k);   // fails without an analyzer, after loading the file again
    EXPECT_TRUE(c);
    EXPECT_EQ(b->Image->GetDeviceAddress(), 0);
    int warnings = 0;
    for (const auto &m : DialogScript::History())
        warnings += m.text.rfind("Invalid KELO address", 0) == 0;
    EXPECT_EQ(warnings, 1);
}

TEST_F(BootImage, ASegmentAtAnOddAddressMakesTheImageBadAndProgramStaysDisabled)
{
    q60test::FirmwareImage fw = TestImage();
    auto ranges = TestRanges();
    for (auto &r : ranges)
        if (r.first == 0x6000)
            r.first = 0x6001;   // sector 2's first segment starts odd
    const std::string file = (root / "odd.hex").string();
    q60test::WriteFile(file, HexOf(fw.Bytes, ranges));
    auto b = Engine(file, 0, true);
    ASSERT_TRUE(b->ReadQ60FirmwareAndPrepareBoot());
    EXPECT_TRUE(b->OddStart[2]);
    EXPECT_TRUE(b->ImageBad);
    std::unique_ptr<TFormKeloQ60Boot> dialog;
    b->CreateView = [&dialog](const TBootDialogSetup &S, QWidget *O) -> std::unique_ptr<TKeloQ60BootView> {
        dialog = std::make_unique<TFormKeloQ60Boot>(S, O);
        TFormKeloQ60Boot *d = dialog.get();
        QTimer::singleShot(50, d, [d] { d->ButtonAbort->click(); });
        return std::make_unique<KeptView>(d);
    };
    bool p = false, c = false, k = false;
    b->ExecuteBoot(p, c, k);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->ButtonProgram->isEnabled());
    EXPECT_TRUE(dialog->ButtonCompare->isEnabled());
    EXPECT_FALSE(p || c || k);
}

TEST_F(BootImage, TheBootDialogsRowsAndAddressBox)
{
    TBootDialogSetup s;
    s.ChipId = 0x012257;
    s.SizeClass = 0;
    s.Address = 0;
    TFormKeloQ60Boot d(s);
    ASSERT_EQ(d.KeloAddressComboBox->count(), 239);
    EXPECT_EQ(d.KeloAddressComboBox->itemText(0), "1");
    EXPECT_EQ(d.KeloAddressComboBox->itemText(238), "239");
    EXPECT_EQ(d.KeloAddressComboBox->currentIndex(), -1);   // none selected
    EXPECT_FALSE(d.KeloAddressComboBox->isEnabled());       // not expert
    EXPECT_FALSE(d.ButtonCompare->isVisible() && d.ButtonCompare->isEnabled());
    EXPECT_EQ(d.LabelFlashEIdent->text(), "Flash EPROM identifier: 012257");
    EXPECT_EQ(d.CheckBoxSect[0]->text(), "Sector   0: $000000 - $003FFF");
    EXPECT_EQ(d.CheckBoxSect[10]->text(), "Sector 10: $070000 - $07FFFF");
    EXPECT_TRUE(d.CheckBoxSect[7]->isHidden());
    // Program needs a ticked box and the engine's consent; unticking colours the row.
    d.SetSector(3, true, false, 1234, {"$008000 - $0084D1"});
    EXPECT_FALSE(d.ButtonProgram->isEnabled());
    d.SetProgramAllowed(true);
    EXPECT_TRUE(d.ButtonProgram->isEnabled());
    EXPECT_EQ(d.LabelSectBytes[3]->text(), " 1234 Bytes");
    d.CheckBoxSect[3]->setChecked(false);
    EXPECT_FALSE(d.ButtonProgram->isEnabled());
    EXPECT_NE(d.ListSectSegments[3]->styleSheet().indexOf("yellow"), -1);
    s.Address = 239;
    s.Expert = true;
    TFormKeloQ60Boot e(s);
    EXPECT_EQ(e.KeloAddressComboBox->currentText(), "239");
    EXPECT_TRUE(e.KeloAddressComboBox->isEnabled());
}

TEST_F(BootImage, APortThatIsNotThereEndsTheStartWithTheReason)
{
    auto b = std::make_unique<TKeloQ60Boot>(nullptr, false, false, "COM250", 57600, 0, "", "", true);
    EXPECT_FALSE(b->Initialize(nullptr, nullptr));
    ASSERT_FALSE(b->Messages.empty());
    EXPECT_EQ(b->Messages.back().rfind("TKeloQ60Boot.Initialize: ", 0), 0u) << b->Messages.back();
    EXPECT_NE(b->Messages.back().find("COM250"), std::string::npos);
}

TEST_F(BootImage, TheDifferencesListIsSavedAsWindowsText)
{
    TFormKeloHexDifferences w;
    w.SetLines("Differences (Calculation vs. Analyzer)",
               {"Address  HEX file  Analyzer", "$02003C  " + BootDifferenceByteText(0x07) + "   " +
                                                  BootDifferenceByteText(0x41)});
    EXPECT_EQ(w.windowTitle(), "Differences (Calculation vs. Analyzer)");
    const fs::path file = root / "diff.txt";
    ASSERT_TRUE(w.SaveToFile(file.string()));
    EXPECT_EQ(q60test::ReadFile(file), "Address  HEX file  Analyzer\r\n$02003C  $07 [\xB7]   $41 [A]\r\n");
    EXPECT_FALSE(w.SaveToFile((root / "missing" / "diff.txt").string()));
}

TEST(BootDifferences, LinesOfOneDifferingByte)
{
    EXPECT_EQ(BootAddressText(0x2003C), "$02003C");
    EXPECT_EQ(BootDifferenceByteText(0x41), "$41 [A]");
    EXPECT_EQ(BootDifferenceByteText(0x07), "$07 [\u00B7]");
    EXPECT_EQ(BootDifferenceByteText(0xFF), "$FF [\u00FF]");
    EXPECT_EQ(BootDifferenceByteText(0x80), "$80 [\u20AC]");   // Windows-1252, not Latin-1
}

// ---------------------------------------------------------------- switches

namespace {

// The switches over what the ini file gave: IniPort '' is an ini file that names no port
// (the window then shows the machine's first, COM1).
TBootOptions Switches(const std::vector<std::string> &Args, const std::string &IniPort = "COM1")
{
    std::vector<std::string> all{"Q60_Boot"};
    all.insert(all.end(), Args.begin(), Args.end());
    SetCommandLine(all);
    TBootOptions o;
    o.IniPortName = IniPort;
    o.PortName = IniPort.empty() ? "COM1" : IniPort;
    o.BaudRate = 19200;
    ReadBootSwitches(o);
    ResetCommandLine();
    return o;
}

} // namespace

TEST(BootSwitches, AddressAutomaticExecutionAndResultFileCases)
{
    struct Case {
        std::vector<std::string> args;
        std::string iniPort;
        std::string port;
        bool portFixed;
        int baud;
        bool baudFixed;
        uint16_t address;
        bool autoExec;
        std::string powerPort;
        std::string hexFile;
    };
    const Case cases[] = {
        // "A" fixes port and baud rate; addresses 1..8 are presets.
        {{"-A", "COM5,5,57600,-"}, "COM1", "COM5", true, 57600, true, 5, false, "", ""},
        {{"-A", "COM5,12,57600,-"}, "COM1", "COM5", true, 57600, true, 0, false, "", ""},
        {{"-A", "COM2,3,0,-"}, "COM1", "COM2", true, 38400, true, 3, false, "", ""},
        // ADDRESS: any decimal number up to 65535; 0 gives none.
        {{"/address", "300"}, "COM1", "COM1", false, 19200, false, 300, false, "", ""},
        {{"-ADDRESS", "65535"}, "COM1", "COM1", false, 19200, false, 65535, false, "", ""},
        {{"-ADDRESS", "000000007"}, "COM1", "COM1", false, 19200, false, 7, false, "", ""},
        {{"-ADDRESS", "0"}, "COM1", "COM1", false, 19200, false, 0, false, "", ""},
        // -A and ADDRESS naming the same address; -A's 0 is no address (Q60Desk's without an analyzer).
        {{"-A", "COM5,5,57600,-", "-ADDRESS", "5"}, "COM1", "COM5", true, 57600, true, 5, false, "", ""},
        {{"-A", "COM5,0,57600,-", "-ADDRESS", "7"}, "COM1", "COM5", true, 57600, true, 7, false, "", ""},
        {{"-A", "COM5,,57600,-", "-ADDRESS", "7"}, "COM1", "COM5", true, 57600, true, 7, false, "", ""},
        // AUTOEXEC with ",n" switches the power through COMn; without a file of its own it
        // programs HEXFILE's, and the same file in both is one.
        {{"-HEXFILE", "fw.hex", "-AUTOEXEC", ",4"}, "COM1", "COM1", false, 19200, false, 0, true, "COM4", "fw.hex"},
        {{"-HEXFILE", "fw.hex", "-AUTOEXEC", "fw.hex,4"}, "COM1", "COM1", false, 19200, false, 0, true, "COM4",
         "fw.hex"},
        // -PORT and -A naming the same port.
        {{"-PORT", "com5", "-A", "COM5,5,57600,-"}, "COM1", "COM5", true, 57600, true, 5, false, "", ""},
        // Without ",n" the ini file's port switches the power, before PORT takes effect.
        {{"-AUTOEXEC", "fw.hex", "-PORT", "com3"}, "COM1", "COM3", true, 19200, false, 0, true, "COM1", "fw.hex"},
        {{"-AUTOEXEC", "fw.hex", "-PORT", "COM3"}, "COM3", "COM3", true, 19200, false, 0, true, "COM3", "fw.hex"},
        // An ini file that names no port gives no power-control port: the analyzer port's own
        // RTS line switches the power, never the machine's first port.
        {{"-AUTOEXEC", "fw.hex", "-PORT", "COM40"}, "", "COM40", true, 19200, false, 0, true, "", "fw.hex"},
        {{"-AUTOEXEC", "fw.hex,007", "-PORT", "COM40"}, "", "COM40", true, 19200, false, 0, true, "COM7", "fw.hex"},
        // With a result file (Q60Desk's line) the address of -A is no preset.
        {{"-A", "COM3,2,115200,-", "-C", "q60config.bin", "-X"}, "COM1", "COM3", true, 115200, true, 0, false, "", ""},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const auto &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        const TBootOptions o = Switches(c.args, c.iniPort);
        EXPECT_EQ(o.PortName, c.port);
        EXPECT_EQ(o.PortFixed, c.portFixed);
        EXPECT_EQ(o.BaudRate, c.baud);
        EXPECT_EQ(o.BaudFixed, c.baudFixed);
        EXPECT_EQ(o.PresetAddress, c.address);
        EXPECT_EQ(o.AutoExec, c.autoExec);
        EXPECT_EQ(o.PowerCtrlPort, c.powerPort);
        EXPECT_EQ(o.PresetHexFile, c.hexFile);
        EXPECT_EQ(o.SwitchError, "");
    }
    // A number outside 0..65535 is refused, however long it is, and so is a text that is no
    // decimal number (a sign, a blank, hexadecimal digits, an exponent, full-width digits, more
    // than nine digits, none at all): the file's address would be programmed in its place.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refusedCases[] = {
        {{"-ADDRESS", "70000"}, "ADDRESS: 70000 is out of range (0..65535)."},
        {{"-ADDRESS", "65536"}, "ADDRESS: 65536 is out of range (0..65535)."},
        {{"-ADDRESS", "99999999999999999999"}, "ADDRESS: 99999999999999999999 is out of range (0..65535)."},
        {{"-ADDRESS", "0000000000000000000000007"},
         "ADDRESS: \"0000000000000000000000007\" is not a decimal number in 0..65535 (digits only, at most nine)."},
        {{"-ADDRESS", "-5"}, "ADDRESS: \"-5\" is not a decimal number in 0..65535 (digits only, at most nine)."},
        {{"-ADDRESS", "-0"}, "ADDRESS: \"-0\" is not a decimal number in 0..65535 (digits only, at most nine)."},
        {{"-ADDRESS", "+65536"}, "ADDRESS: \"+65536\" is not a decimal number in 0..65535 (digits only, at most nine)."},
        {{"-ADDRESS", "abc"}, "ADDRESS: \"abc\" is not a decimal number in 0..65535 (digits only, at most nine)."},
        {{"-ADDRESS", "12abc"}, "ADDRESS: \"12abc\" is not a decimal number in 0..65535 (digits only, at most nine)."},
        {{"-ADDRESS", "-"}, "ADDRESS: \"-\" is not a decimal number in 0..65535 (digits only, at most nine)."},
        {{"-ADDRESS", "5 "}, "ADDRESS: \"5 \" is not a decimal number in 0..65535 (digits only, at most nine)."},
        {{"-ADDRESS", ""}, "ADDRESS: no address follows the switch (a decimal number in 0..65535)."},
        {{"-ADDRESS", "-X"}, "-ADDRESS is given without a value: n belongs after it."},
        // By hand as unattended: which address was meant is not known, and neither is preset.
        {{"-A", "COM5,3,57600,-", "-ADDRESS", "5"},
         "ADDRESS 5 and -A COM5,3,57600,- name different addresses (5 and 3): the address to program is unclear. Give "
         "it once, or the same in both."},
        {{"-ADDRESS", "5", "-A", "COM5,12,57600,-"},
         "ADDRESS 5 and -A COM5,12,57600,- name different addresses (5 and 12): the address to program is unclear. "
         "Give it once, or the same in both."},
        {{"-A", "COM5,abc,57600,-"}, "A: the address \"abc\" of -A COM5,abc,57600,- is no analyzer address (a decimal "
                                     "number in 1..239)."},
        {{"-A", "COM5,240"}, "A: the address \"240\" of -A COM5,240 is no analyzer address (a decimal number in 1..239)."},
        // Unattended neither is programmed.
        {{"-A", "COM5,3,57600,-", "-ADDRESS", "0", "-AUTOEXEC", "fw.hex"},
         "ADDRESS 0 and -A COM5,3,57600,- name different addresses (0 and 3): the address to program is unclear. Give "
         "it once, or the same in both."},
        // A switch given twice with different values, or with its value after "=", by hand as
        // unattended: which value was meant is not known.
        {{"-ADDRESS", "5", "-ADDRESS", "7"},
         "-ADDRESS is given twice, as \"5\" and as \"7\": which one is meant is unclear (give it once)."},
        {{"-A", "COM5,3", "-A", "COM5,5", "-AUTOEXEC", "fw.hex"},
         "-A is given twice, as \"COM5,3\" and as \"COM5,5\": which one is meant is unclear (give it once)."},
        {{"-PORT", "COM3", "-X", "-port", "COM4"},
         "-PORT is given twice, as \"COM3\" and as \"COM4\": which one is meant is unclear (give it once)."},
        {{"-AUTOEXEC", "a.hex", "-AUTOEXEC", "b.hex,41"},
         "-AUTOEXEC is given twice, as \"a.hex\" and as \"b.hex,41\": which one is meant is unclear (give it once)."},
        {{"-ADDRESS", "5", "-ADDRESS"}, "-ADDRESS is given without a value: n belongs after it."},
        {{"-ADDRESS=5"}, "\"-ADDRESS=5\" is no switch: the value of -ADDRESS is the parameter after it (-ADDRESS 5)."},
        // An unattended run's -A that names no port: another port would be guessed.
        {{"-A", ",3,57600,-", "-AUTOEXEC", "fw.hex"},
         "-A ,3,57600,- names no port (the field before the first comma): a run that nobody watches takes no default "
         "port."},
        // Two switches that name the port, or the firmware file, differently: either may be meant
        // (-A's port and AUTOEXEC's file were taken without a word).
        {{"-PORT", "COM3", "-A", "COM5,3,57600,-"},
         "-PORT COM3 and -A COM5,3,57600,- name different ports (COM3 and COM5): the port to boot over is unclear. Give "
         "it once, or the same in both."},
        {{"-HEXFILE", "other.hex", "-AUTOEXEC", "fw.hex,4"},
         "-HEXFILE other.hex and -AUTOEXEC fw.hex,4 name different firmware files: give it once, or the same in both."},
        // The run another program waits for is one a person works in: no automatic execution
        // and no preset (both were passed over without a word).
        {{"-C", "q60config.bin", "-AUTOEXEC", "fw.hex", "-ADDRESS", "7"},
         "-C and -AUTOEXEC ask for two jobs in one run: give one of -C, -AUTOEXEC."},
        {{"-C", "q60config.bin", "-ADDRESS", "7"},
         "-ADDRESS 7 presets no address in a run with -C (the run another program waits for programs the address of "
         "the firmware file): give one of them."},
        // A switch it does not know, and one of the settings object that changes nothing here.
        {{"-AUTOEXECUTE", "fw.hex"},
         "\"-AUTOEXECUTE\" is no switch of Q60_Boot.\n"
         "Q60_Boot knows these switches: -X, -LOGGING, -C file, -PORT COMn, -ADDRESS n, -HEXFILE file.hex, -A "
         "port,addr,baud,link, -AUTO, -AUTOEXEC [file.hex[,n]], -PRODUCT text, -SERIAL text, -Llanguage, "
         "-APPDATAINEXEDIR, -SHOWDEBUGINFO.\n\"fw.hex\" is no switch of Q60_Boot and no switch's value."},
        {{"-CTF2"}, "\"-CTF2\" is no switch of Q60_Boot.\nQ60_Boot knows these switches: -X, -LOGGING, -C file, -PORT "
                    "COMn, -ADDRESS n, -HEXFILE file.hex, -A port,addr,baud,link, -AUTO, -AUTOEXEC [file.hex[,n]], "
                    "-PRODUCT text, -SERIAL text, -Llanguage, -APPDATAINEXEDIR, -SHOWDEBUGINFO."},
        {{"-PORT", "COM3", "extra"}, "\"extra\" is no switch of Q60_Boot and no switch's value."},
    };
    for (const auto &c : refusedCases) {
        std::string trace;
        for (const auto &a : c.args)
            trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(Switches(c.args).SwitchError, c.error);
    }
    // A ",n" that is no port number is refused, naming it, whatever port the ini file names;
    // no other port takes its place.
    for (const std::string tail : {",abc", ",", ",99999999999999999999", ",0", ",256", ",-3", ", 4"}) {
        for (const std::string iniPort : {"", "COM5"}) {
            SCOPED_TRACE(tail + " ini " + iniPort);
            const TBootOptions o = Switches({"-PORT", "COM40", "-AUTOEXEC", "fw.hex" + tail}, iniPort);
            EXPECT_TRUE(o.AutoExec);
            EXPECT_EQ(o.PowerCtrlPort, "");
            EXPECT_NE(o.SwitchError.find("AUTOEXEC: \"" + tail + "\""), std::string::npos) << o.SwitchError;
        }
    }
    // A refused switch's value is not taken; the same value twice is one value.
    // A refused line presets nothing it refused, and its automatic execution runs nothing.
    const TBootOptions clash = Switches({"-A", "COM5,3,57600,-", "-ADDRESS", "5", "-PORT", "COM6"});
    EXPECT_EQ(clash.PresetAddress, 0);
    EXPECT_FALSE(clash.PortFixed);
    EXPECT_EQ(clash.PortName, "COM1");
    const TBootOptions twice = Switches({"-ADDRESS", "5", "-ADDRESS", "7", "-A", "COM5,3", "-A", "COM6,3",
                                         "-AUTOEXEC", "a.hex,4", "-AUTOEXEC", "b.hex"});
    EXPECT_EQ(twice.PresetAddress, 0);
    EXPECT_FALSE(twice.PortFixed);
    EXPECT_TRUE(twice.AutoExec);
    EXPECT_EQ(twice.PresetHexFile, "");
    EXPECT_EQ(twice.PowerCtrlPort, "");
    const TBootOptions same = Switches({"-ADDRESS", "5", "-A", "COM5,5", "-ADDRESS", "5", "-A", "COM5,5"});
    EXPECT_EQ(same.SwitchError, "");
    EXPECT_EQ(same.PresetAddress, 5);
    EXPECT_EQ(same.PortName, "COM5");
    // By hand an empty port field leaves the port to -PORT or the settings.
    const TBootOptions byHand = Switches({"-A", ",3,57600,-"}, "COM2");
    EXPECT_EQ(byHand.SwitchError, "");
    EXPECT_EQ(byHand.PortName, "COM2");
    EXPECT_EQ(byHand.PresetAddress, 3);
    // An -A address the preset leaves aside is told, and the file's address is programmed.
    const TBootOptions left = Switches({"-A", "COM5,9,57600,-", "-AUTOEXEC", "fw.hex"});
    EXPECT_EQ(left.SwitchError, "");
    EXPECT_EQ(left.PresetAddress, 0);
    EXPECT_EQ(left.SwitchNotice, "-A COM5,9,57600,- names the address 9, which -A does not preset (it presets 1 to 8): "
                                 "the KELO address of the firmware file is programmed.");
    EXPECT_EQ(Switches({"-A", "COM5,5,57600,-"}).SwitchNotice, "");
    EXPECT_EQ(Switches({"-A", "COM5,9,57600,-", "-ADDRESS", "9"}).SwitchNotice, "");
    EXPECT_EQ(Switches({"-A", "COM5,12,57600,-", "-C", "q60config.bin"}).SwitchNotice, "");
    // Both refused: both named, in the order of the line; so is a result file beside them, which
    // asks for a run of its own.
    const TBootOptions two = Switches({"-ADDRESS", "70000", "-AUTOEXEC", "fw.hex,x"});
    EXPECT_EQ(two.SwitchError, "ADDRESS: 70000 is out of range (0..65535).\nAUTOEXEC: \",x\" after the file is no "
                               "power-control port number (1..255, for COM1..COM255).");
    const TBootOptions withBoth = Switches({"-C", "r.bin", "-AUTOEXEC", "fw.hex,x"});
    EXPECT_EQ(withBoth.SwitchError, "AUTOEXEC: \",x\" after the file is no power-control port number (1..255, for "
                                    "COM1..COM255).\n-C and -AUTOEXEC ask for two jobs in one run: give one of -C, "
                                    "-AUTOEXEC.");
    EXPECT_EQ(withBoth.ResultFileName, "");
    EXPECT_TRUE(withBoth.AutoExec);   // nobody is at the screen: the run ends at once
    const TBootOptions withC = Switches({"-C", "q60config.bin", "-X", "-LOGGING", "-AUTO"});
    EXPECT_EQ(withC.ResultFileName, DataFolder + "q60config.bin");
    EXPECT_TRUE(withC.Expert && withC.Logging && withC.Auto);
    EXPECT_EQ(Switches({"-C", "/tmp/r.bin"}).ResultFileName, "/tmp/r.bin");
}

TEST_F(BootImage, TheDialogsCaptionsComeFromTheLanguageFile)
{
    InitializeKeloIni(false);
    ASSERT_NE(KeloIni, nullptr);
    const fs::path file = root / "Q60_Boot_Deutsch.KLF";
    q60test::WriteFile(file, "[FormKeloQ60BootCaps]\r\nFormKeloQ60Boot=Q60-Firmware booten\r\n"
                             "ButtonProgram=&Programmieren\r\nKeloAddressLabel=KELO-Adresse:\r\n");
    KeloIni->ProgLanguageFile = file.string();
    TBootDialogSetup s;
    TFormKeloQ60Boot d(s);
    EXPECT_EQ(d.windowTitle(), "Q60-Firmware booten");
    EXPECT_EQ(d.ButtonProgram->text(), "&Programmieren");
    EXPECT_EQ(d.KeloAddressLabel->text(), "KELO-Adresse:");
    EXPECT_EQ(d.ButtonAbort->text(), "&Abort");   // not in the file: English
    KeloIni->ProgLanguageFile.clear();
    FinalizeKeloIni();
}
