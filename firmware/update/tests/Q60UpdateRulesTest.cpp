// The update program's decisions without a window: switches, control rules and
// the checks of a firmware file against the queried analyzer.
#include "UnitKeloQ60UpdateRules.h"

#include "CommandLine.h"
#include "Q60FirmwareImage.h"
#include "Q60TestSupport.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"

#include <gtest/gtest.h>

using namespace q60test;

namespace {

// Checks the update program's decisions as plain functions, from input to result. The fixture
// tests set a command line, let ReadQ60UpdateSwitches turn it into a set of switches and compare
// these and the refusal text. The control rule tests go from a description of the window's state
// to the buttons and boxes it allows. The remaining tests fill the message table first, because
// the checks and the warning build their texts from it, and then compare results and wording. The
// firmware check needs an analyzer and an image, and both are made from one standard image so that
// a single change decides the outcome.
class Q60UpdateSwitchesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = FreshTestFolder("q60updateswitches");
        fw = (dir / "fw.hex").string();
        // The file holds only the end record of Intel HEX: no data bytes, address 0000, type 01,
        // checksum FF (01 + FF = 100, whose low byte is 0). The switch tests need a file that
        // exists, not one with firmware in it.
        WriteFile(fw, ":00000001FF\r\n");
    }
    void TearDown() override
    {
        // The command line set by a test outlives it, so it is put back before other tests run.
        ResetCommandLine();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::string fw;
};

TEST_F(Q60UpdateSwitchesTest, SwitchTable)
{
    // The flags stand in the order in which the loop below compares them. A row that gives no
    // refusal expects an empty one.
    struct Case {
        std::vector<std::string> args;
        bool expert, noChecks, autoMode, option, ktlp, preserve, sensorsOnly;
        bool autoParams, autoExec;
        const char *refused = "";   // the refusal, where the line holds one
    } cases[] = {
        {{}, false, false, false, false, false, true, false, false, false},
        {{"-X"}, true, false, false, false, false, true, false, false, false},
        {{"/korvan"}, true, true, false, false, false, true, false, false, false},
        {{"-AUTO"}, false, false, true, false, false, false, false, true, false},
        {{"-AUTOEXEC", "<fw>"}, false, false, true, false, false, true, false, false, true},
        {{"-AUTOEXEC", "<fw>", "-NOPRESERVATION"}, false, false, true, false, false, false, false, false, true},
        {{"-AUTOEXEC", "<fw>", "-NOPRESERVATION", "-PRESERVESENADDRSONLY"}, false, false, true, false, false, false,
         true, false, true},
        // Sensor addresses only needs NOPRESERVATION as well: alone it would be passed over.
        {{"-AUTOEXEC", "<fw>", "-PRESERVESENADDRSONLY"}, false, false, true, false, false, true, false, false, true,
         "-PRESERVESENADDRSONLY is taken only beside -NOPRESERVATION: without it every adaptable parameter is "
         "preserved, the sensor addresses too."},
        {{"-AUTOEXEC", "<fw>", "-KTLP"}, false, false, true, false, true, true, false, false, true},
        // A missing file: no automatic mode, the window waits for the user.
        {{"-AUTOEXEC", "/nonexistent/fw.hex", "-NOPRESERVATION", "-KTLP"}, false, false, false, false, false, true,
         false, false, false},
        {{"-KTLP"}, false, false, false, false, false, true, false, false, false,
         "-KTLP is taken only with -AUTOEXEC <file.hex>, whose update it sets: give both, or neither."},
        // "-L" alone turns the language off; "ENG" after it is no switch's value.
        {{"-A", "COM3,5,38400,-", "-L", "ENG"}, false, false, false, true, false, true, false, false, false,
         "\"ENG\" is no switch of Q60_Update and no switch's value."},
        {{"-A", "COM3,5,38400,-", "-LENG"}, false, false, false, true, false, true, false, false, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"Q60_Update"};
        std::string shown;
        for (std::string a : c.args) {
            shown += a + " ";
            // The path of the firmware file is known only at run time, so the table writes <fw> in
            // its place. The text shown on failure keeps the placeholder.
            args.push_back(a == "<fw>" ? fw : a);
        }
        SetCommandLine(args);
        const TQ60UpdateSwitches s = ReadQ60UpdateSwitches("/data/");
        EXPECT_EQ(s.Expert, c.expert) << shown;
        EXPECT_EQ(s.NoFirmwareChecks, c.noChecks) << shown;
        EXPECT_EQ(s.AutoMode, c.autoMode) << shown;
        EXPECT_EQ(s.AnalyzerOption, c.option) << shown;
        EXPECT_EQ(s.Ktlp, c.ktlp) << shown;
        // Preserving is the default. -AUTO turns it off, and so does -NOPRESERVATION beside a
        // firmware file that exists; with the missing file of the table it stays on.
        EXPECT_EQ(s.PreserveAdaptableDefault, c.preserve) << shown;
        // Needs both switches: with -PRESERVESENADDRSONLY alone the line is refused and this stays
        // off, while the automatic mode is still reported.
        EXPECT_EQ(s.PreserveSensorAddressesDefault, c.sensorsOnly) << shown;
        // The file name is the folder handed to ReadQ60UpdateSwitches followed by AutoParams.ini,
        // so that folder has to end with a slash.
        EXPECT_EQ(s.AutoParamsFile, c.autoParams ? "/data/AutoParams.ini" : "") << shown;
        EXPECT_EQ(s.AutoExecFile, c.autoExec ? fw : "") << shown;
        EXPECT_EQ(s.Refusals, c.refused) << shown;
    }
}

// The lines Q60Desk and the README give are taken whole; what the table itself decides beyond
// the grammar (switches that only a run of -AUTOEXEC takes, -A beside the file of -AUTO) is
// refused by name, and the run asked for stays the caller's: unattended.
TEST_F(Q60UpdateSwitchesTest, TheTableTakesTheToolLinesAndRefusesWhatItsRunWouldPassOver)
{
    const std::string data = dir.string() + "/";
    // The -AUTO rows are measured against this analyzer. "com3,5,,-" agrees with it although the
    // case differs and the baud rate is left out; "COM3,6" differs in the address, 6 against 5,
    // and is refused.
    WriteFile(data + "AutoParams.ini", "[Interface]\r\nPort Name=COM3\r\nProtocol=VKX\r\nBaud Rate=38400\r\n"
                                       "Device Address=5\r\n");
    const struct {
        std::vector<std::string> args;
        std::string refused;
        bool unattended;
    } cases[] = {
        // As Q60Desk starts it.
        {{"-A", "3,5,38400,I", "-IBIS8N1", "-BLUETOOTH38400", "-LDeutsch", "-X", "-APPDATAINEXEDIR"}, "", false},
        {{"-A", "3,5,38400,-", "-X", "-KORVAN", "-LOGGING", "-CTF2", "-COM3", "-II-", "-IJ", "-BAUD1200", "-DMIN5"},
         "", false},
        {{"-A", "COM3,5,38400,-", "-AUTOEXEC", "<fw>", "-NOPRESERVATION", "-PRESERVESENADDRSONLY", "-KTLP"}, "", true},
        // -A and the file name the same analyzer; written otherwise, it is the same.
        {{"-AUTO", "-A", "com3,5,,-", "-AUTOEXEC", "<fw>"}, "", true},
        {{"-AUTO", "-A", "COM3,6", "-AUTOEXEC", "<fw>"},
         "-A COM3,6 names the KELO Analyzer at COM3, address 6 over VKX, the automatic-mode file " + data +
             "AutoParams.ini of -AUTO the one at COM3, address 5 over VKX: two analyzers, and neither is queried "
             "(name the analyzer once, with -A or in the file).",
         true},
        {{"-A", "COM3,5,38400,-", "-AUTOEXEC", ""},
         "-AUTOEXEC is given an empty parameter: the firmware file belongs after it.", true},
        {{"-NOPRESERVATION"},
         "-NOPRESERVATION is taken only with -AUTOEXEC <file.hex>, whose update it sets: give both, or neither.", false},
        // Switches of other programs of the suite, or of the settings object, that change nothing here.
        {{"-A", "COM3,5,38400,-", "-AUTOEXEC", "<fw>", "-STMB"},
         "\"-STMB\" is no switch of Q60_Update.\nQ60_Update knows these switches: -X, -AUTOEXEC file.hex, "
         "-NOPRESERVATION, -PRESERVESENADDRSONLY, -KTLP, -A port,addr,baud,link, -AUTO, -IBIS8N1[+|-], -LOGGING, "
         "-Llanguage, -CTFfactor, -BLUETOOTH[rate], -COM[+|-|ports], -II[+|-], -IJ[+|-], -BAUDrates, -DMINaddress, "
         "-APPDATAINEXEDIR, -SHOWDEBUGINFO.",
         true},
        {{"-HANDLE", "12"}, "\"-HANDLE\" is no switch of Q60_Update.", false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"Q60_Update"};
        std::string shown;
        for (const std::string &a : c.args) {
            shown += a + " ";
            args.push_back(a == "<fw>" ? fw : a);
        }
        SetCommandLine(args);
        const TQ60UpdateSwitches s = ReadQ60UpdateSwitches(data);
        // After an unknown switch the list of those the program knows; the list is the table's.
        if (c.refused.find("is no switch of") == std::string::npos)
            EXPECT_EQ(s.Refusals, c.refused) << shown;
        else
            EXPECT_EQ(s.Refusals.rfind(c.refused, 0), 0u) << shown << "\n" << s.Refusals;
        // Decided apart from the refusals: a line with -AUTOEXEC counts as unattended even when it
        // is refused, as with the empty file name, whereas -NOPRESERVATION alone is refused and
        // does not.
        EXPECT_EQ(Q60UpdateStartsUnattended(s), c.unattended) << shown;
    }
}

TEST(Q60UpdateControlRules, RuleTable)
{
    struct Case {
        const char *what;
        TQ60UpdateControlInput in;
        bool select, update, preserve, sensors, ktlp, ktlpTicked;
        TQ60UpdateButton def;
    };
    // Nine flags in a row are easy to swap: analyzer, file, configuration, class C or CL, expert,
    // preserve ticked, J1708 only, automatic mode, KTLP switch.
    auto in = [](bool ana, bool file, bool config, bool cl, bool expert, bool preserveTicked, bool j1708,
                 bool autoMode, bool ktlpSwitch) {
        TQ60UpdateControlInput i;
        i.AnalyzerListed = ana;
        i.FileListed = file;
        i.ConfigEvaluated = config;
        i.ClassCOrCL = cl;
        i.Expert = expert;
        i.PreserveTicked = preserveTicked;
        i.OnlyJ1708Analyzers = j1708;
        i.AutoMode = autoMode;
        i.KtlpSwitch = ktlpSwitch;
        return i;
    };
    const Case cases[] = {
        {"start", in(false, false, false, false, false, false, false, false, false), false, false, false, false,
         false, false, TQ60UpdateButton::Query},
        {"queried", in(true, false, true, true, true, false, false, false, false), true, false, false, false, false,
         false, TQ60UpdateButton::Select},
        {"file without analyzer", in(false, true, true, true, true, false, false, false, false), false, false, false,
         false, false, false, TQ60UpdateButton::Query},
        {"ready", in(true, true, true, false, false, true, false, false, false), true, true, true, false, false,
         false, TQ60UpdateButton::Update},
        {"configuration not read", in(true, true, false, true, true, false, false, false, false), true, true, false,
         false, false, false, TQ60UpdateButton::Update},
        {"sensors only: CL, expert, preserve off", in(true, true, true, true, true, false, false, false, false), true,
         true, true, true, false, false, TQ60UpdateButton::Update},
        {"sensors only needs expert", in(true, true, true, true, false, false, false, false, false), true, true, true,
         false, false, false, TQ60UpdateButton::Update},
        {"sensors only not while preserving", in(true, true, true, true, true, true, false, false, false), true,
         true, true, false, false, false, TQ60UpdateButton::Update},
        {"KTLP for J1708 analyzers", in(true, true, true, false, false, true, true, false, true), true, true, true,
         false, true, false, TQ60UpdateButton::Update},
        {"KTLP switch in automatic mode", in(true, true, true, false, false, true, true, true, true), true, true,
         true, false, true, true, TQ60UpdateButton::Update},
        {"KTLP switch, not J1708", in(true, true, true, false, false, true, false, true, true), true, true, true,
         false, false, false, TQ60UpdateButton::Update},
    };
    for (const Case &c : cases) {
        // The rows build on one another. Selecting needs an analyzer, updating also a file,
        // preserving also an evaluated configuration; sensors only needs, beyond that, class C or
        // CL, expert mode and preserve not ticked.
        const TQ60UpdateControlState s = Q60UpdateControlRules(c.in);
        // Has no column in the table because querying stays possible in all the rows, even before
        // an analyzer is listed.
        EXPECT_TRUE(s.QueryEnabled) << c.what;
        EXPECT_EQ(s.SelectEnabled, c.select) << c.what;
        EXPECT_EQ(s.UpdateEnabled, c.update) << c.what;
        // Compared with the update column: the choice of update type is offered exactly when the
        // update itself is.
        EXPECT_EQ(s.UpdateTypeEnabled, c.update) << c.what;
        EXPECT_EQ(s.PreserveEnabled, c.preserve) << c.what;
        EXPECT_EQ(s.SensorsOnlyEnabled, c.sensors) << c.what;
        // With J1708 analyzers the box is offered to the user outside automatic mode. In automatic
        // mode the switch decides instead: the box is ticked but cannot be changed.
        EXPECT_EQ(s.KtlpEnabled, c.ktlp) << c.what;
        // The switch alone does not tick the box: outside automatic mode, or with analyzers that
        // are not J1708, it stays unticked.
        EXPECT_EQ(s.KtlpTicked, c.ktlpTicked) << c.what;
        // The default button leads to the next step: Query while no analyzer is listed, even if a
        // file is, then Select while the file is missing, then Update.
        EXPECT_EQ(s.DefaultButton, c.def) << c.what;
    }
}

TEST(Q60UpdateControlRules, PreserveToggle)
{
    TQ60UpdateControlInput i;
    i.AnalyzerListed = i.FileListed = i.ConfigEvaluated = i.ClassCOrCL = i.Expert = true;
    // Both start as true so that the first call has to clear them; values left alone would fail
    // the test.
    bool ticked = true, enabled = true;
    i.PreserveTicked = true;
    Q60UpdatePreserveToggled(i, ticked, enabled);
    EXPECT_FALSE(ticked);
    EXPECT_FALSE(enabled);
    // Preserving everything and preserving only the sensor addresses exclude each other, so
    // unticking the first offers the second and ticks it at once.
    i.PreserveTicked = false;
    Q60UpdatePreserveToggled(i, ticked, enabled);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(enabled);
    i.ClassCOrCL = false;   // an S analyzer: unticked and not offered
    Q60UpdatePreserveToggled(i, ticked, enabled);
    EXPECT_FALSE(ticked);
    EXPECT_FALSE(enabled);
}

TEST(Q60UpdateChecks, PlatformVersionAndFileName)
{
    TMsgs m;
    FillQ60UpdateMainTexts(m);
    // Stops the test here if the table has a different number of texts, since the wording compared
    // below comes from it.
    ASSERT_EQ(m.Count(), 43);
    std::string error;
    EXPECT_FALSE(CheckQ60UpdatePlatform(MemVersionWord(3, 20), m, error));
    EXPECT_EQ(error, "Q60 firmware is based upon KELO Pelta version 3.20.\r\nSupport of Q60_Update starts with KELO "
                     "Pelta version 3.25.");
    // The lowest version that is accepted; 3.20 above falls short of it.
    EXPECT_TRUE(CheckQ60UpdatePlatform(MemVersionWord(3, 25), m, error));
    EXPECT_TRUE(CheckQ60UpdatePlatform(MemVersionWord(5, 91), m, error));
    // One name at the limit and one just beyond it. Only the name without folder and extension
    // counts: 59 characters plus ".HEX" are 63 and still pass, and the refusal says 60 and not 64.
    const std::string n59(59, 'N'), n60(60, 'N');
    EXPECT_TRUE(CheckQ60UpdateFileName("/x/" + n59 + ".HEX", m, error));
    EXPECT_FALSE(CheckQ60UpdateFileName("/x/" + n60 + ".HEX", m, error));
    EXPECT_EQ(error, "Firmware file name " + n60 + " too long.\r\n60 > 59");
}

TEST(Q60UpdateChecks, FirmwareAgainstAnalyzer)
{
    TMsgs m;
    FillQ60UpdateMainTexts(m);
    const fs::path dir = FreshTestFolder("q60updatechecks");
    FirmwareImage fw;
    fw.Standard();
    // The analyzer as its read-out made it: from the same image.
    TKeloQ60Mem same;
    // Filled in by the load calls and shared by all of them; only code is printed, when the first
    // load or the store fails.
    int lines = 0, io = 0, code = 0;
    ASSERT_TRUE(same.LoadFirmwareFile(WriteFile((dir / "a.hex").string(), fw.FullHex()), lines, io, code)) << code;
    TKeloAnaCom ana(TKeloDevInfo{});
    ASSERT_TRUE(same.StoreToAnalyzer(&ana, code)) << code;
    ana.ConfigState = 2;
    ana.EvaluateConfiguration(nullptr, nullptr);
    TKeloQ60KernelInfo k;
    // The identification is copied from the image's own kernel data, so the analyzer agrees with
    // it in the fields that the cases below change one by one.
    same.ReadKernelInfo(k);
    ana.ProductName = k.ProductName;
    ana.CpuClock = k.CpuClock;
    ana.SramSize = k.SramSize;
    ana.SensorInterfaceType = k.SensorInterfaceType;
    ana.SystemInterfaceType = k.SystemInterfaceType;
    std::string error;
    // The unchanged image has to pass first. Without this, a check that refuses everything would
    // satisfy all the cases below.
    EXPECT_TRUE(CheckQ60UpdateFirmware(same, ana, m, error)) << error;

    struct Case {
        const char *what;
        std::function<void(FirmwareImage &)> change;
        // Only the beginning of the expected message; what follows it is not compared.
        std::string start;
    } cases[] = {
        {"other class", [](FirmwareImage &f) {
             TKeloQ60KernelInfo i;
             DecodeKernelData(f.At(KernelDataAddress), KernelDataSize12, i);
             i.ProductName = "KELO-Q60S";
             EncodeKernelData(i, f.At(KernelDataAddress), KernelDataSize12);
             // The firmware name's A part names the class of a C or S product.
             std::memcpy(f.At(InherentNameAddress), "S1_AQ60S_P5_I2_CX", 18);
         }, "KELO Analyzer 08 1234 is of class "},
        {"other CPU clock", [](FirmwareImage &f) {
             TKeloQ60KernelInfo i;
             DecodeKernelData(f.At(KernelDataAddress), KernelDataSize12, i);
             i.CpuClock = 16000000;
             EncodeKernelData(i, f.At(KernelDataAddress), KernelDataSize12);
         }, "Device immanent configuration data contained in KELO Analyzer firmware file\r\ndoes not match"},
        {"other SRAM size", [](FirmwareImage &f) {
             TKeloQ60KernelInfo i;
             DecodeKernelData(f.At(KernelDataAddress), KernelDataSize12, i);
             i.SramSize = 512;
             EncodeKernelData(i, f.At(KernelDataAddress), KernelDataSize12);
         }, "Device immanent configuration data contained in KELO Analyzer firmware file\r\ndoes not match"},
        {"other sensor interface", [](FirmwareImage &f) {
             TKeloQ60KernelInfo i;
             DecodeKernelData(f.At(KernelDataAddress), KernelDataSize12, i);
             i.SensorInterfaceType = "RS485";
             EncodeKernelData(i, f.At(KernelDataAddress), KernelDataSize12);
         }, "Device immanent configuration data contained in KELO Analyzer firmware file\r\ndoes not match"},
        {"J1708 start-up on an IBIS interface", [](FirmwareImage &f) { *f.At(CfgAsc0StartupProtocol) = 3; },
         "Start-up protocol J1708 found in KELO Analyzer firmware file\r\nis not suitable for system interface "
         "ASC0-IBIS of KELO Analyzer."},
        {"CLP start-up", [](FirmwareImage &f) { *f.At(CfgAsc0StartupProtocol) = 1; },
         "Start-up protocol CLP found"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that changes do not add up and a refusal belongs to one
        // change.
        FirmwareImage other = fw;
        // The first case copies 18 bytes for the firmware name: 17 characters and the terminating
        // zero.
        c.change(other);
        // Has to come after the change and before the image is written out, since the change
        // alters bytes the checksums were computed from. The image then differs from the accepted
        // one by the change, not by a stale checksum.
        other.FixCrcs();
        TKeloQ60Mem image;
        // The changed image must still load: the refusal is expected from the comparison with the
        // analyzer, not from reading the file.
        ASSERT_TRUE(image.LoadFirmwareFile(WriteFile((dir / "b.hex").string(), other.FullHex()), lines, io, code));
        EXPECT_FALSE(CheckQ60UpdateFirmware(image, ana, m, error)) << c.what;
        // rfind with position 0 finds the text only at the very start, so this tests for a prefix
        // without searching the rest of the message.
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << c.what << ": " << error;
    }
    fs::remove_all(dir);
}

TEST(Q60UpdateChecks, WarningTexts)
{
    TMsgs m;
    FillQ60UpdateMainTexts(m);
    // The captions of the two options are handed in and quoted inside the warning, so the text
    // names them just as the caller does.
    const std::string p = "Preserve adaptable firmware parameters", s = "Preserve sensor addresses only";
    // With preserve chosen the whole text is compared; for the other two choices below only the
    // sentences that tell them apart are looked for.
    const std::string keep = Q60UpdateWarningText(m, true, false, true, p, s);
    EXPECT_EQ(keep, "Please note:\r\n\r\nYou selected option \"" + p +
                        "\".\r\n\r\nAdaptable, i.e. on-site configurable firmware parameters like e.g.\r\n\r\ndevice "
                        "address,\r\nfunction area count, function area addresses and\r\nsensor addresses\r\n\r\nof "
                        "KELO Analyzer remain unchanged. According parameters of firmware file are ignored.");
    const std::string sensors = Q60UpdateWarningText(m, false, true, true, p, s);
    EXPECT_NE(sensors.find("but you selected option \"" + s + "\"."), std::string::npos);
    EXPECT_NE(sensors.find("Sensor addresses of firmware file are ignored."), std::string::npos);
    // Neither option is chosen: the text has to name the preserve option as not selected and say
    // that the parameters are replaced by those of the file.
    const std::string none = Q60UpdateWarningText(m, false, false, false, p, s);
    EXPECT_NE(none.find("You did not select option \"" + p + "\"."), std::string::npos);
    EXPECT_NE(none.find("replaced by according parameters read from firmware file."), std::string::npos);
}

} // namespace
