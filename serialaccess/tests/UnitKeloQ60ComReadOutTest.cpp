// End to end: an analyzer of q60sim behind a pseudo-terminal is found at its
// address, read out, turned into analyzer, function-area and sensor objects, and
// left in the run level and start-up protocol it had.
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "Q60TestSupport.h"

#include "Dialogs.h"
#include "Q60FirmwareImage.h"
#include "SimClient.h"
#include "UnitKeloCycleTabList.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace q60test;

namespace {

// Creates the one QCoreApplication of the process if none exists yet. It is never deleted, so it
// serves all later tests too. Qt keeps references to argc and argv for as long as the application
// lives, which is why they are static and not plain locals.
void EnsureApp()
{
    static int argc = 1;
    static char name[] = "UnitKeloQ60ComReadOutTest";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Writes each byte as a space and two upper-case hex digits, so "IBIS" becomes " 49 42 49 53". The
// loop variable is unsigned because a byte above 7F would otherwise be sign-extended and printed
// with more than two digits.
std::string Hex(const std::string &Text)
{
    std::string out;
    for (unsigned char c : Text) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", c);
        out += b;
    }
    return out;
}

// Deletes the sensors and function areas before the analyzer, because their pointers are read from
// its arrays. Both arrays are used from index 1. The function areas refer to the same sensors, so
// sensors are deleted through the analyzer's array only, once each.
void FreeObjects(TKeloAnaCom *Ana)
{
    if (!Ana)
        return;
    for (int i = 1; i <= KeloMaxSensors; ++i)
        delete Ana->Sensors[size_t(i)];
    for (int i = 1; i <= KeloMaxFAs; ++i)
        delete Ana->FunctionAreas[size_t(i)];
    delete Ana;
}

// Fixture that owns the firmware image, the simulator process, the port and the objects built from
// a read-out. A test may alter the image first, then calls Start, queries through the port, and
// asks the simulator directly what state the analyzer was left in.
class ReadOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        DialogScript::Activate();
        DialogScript::ClearHistory();
        // The function-area registry is global, so entries of an earlier test would otherwise
        // still occupy slots here.
        ClearFARegistry();
        dir = q60test::FreshTestFolder("q60readout");
        fw.Standard();
        auto *t = new TKeloSenCycleTabList;
        t->TypeName = "RNGE7.08";
        t->InfoByte = 0x17;
        catalogue->SenTypes->AddObj(t->TypeName, t);
        // The global only borrows the catalogue, which the fixture keeps owning. It must be set
        // before a test builds objects.
        ComBuildCatalogue = catalogue.get();
    }
    // The order matters: the built analyzer points to the port, so it goes first. The port is
    // closed while the simulator still holds the other end, and the folder with the simulator's
    // image, scenario and state is removed last.
    void TearDown() override
    {
        FreeObjects(ana);
        port.reset();
        sim.Stop();
        // The catalogue dies with the fixture, so the global pointer must not outlast it.
        ComBuildCatalogue = nullptr;
        DialogScript::Deactivate();
        fs::remove_all(dir);
    }

    // Starts the simulator with the image and one [Analyzer] block per entry of Blocks.
    void Start(const std::vector<std::string> &Blocks, bool Ibis = false, bool J1708 = false, int IbisBaud = 0)
    {
        // The image is written out at this moment, so a test that changes fw has to do so before
        // calling Start. The temporary stream closes at the end of its statement, which leaves the
        // file complete before the simulator opens it.
        const std::string image = (dir / "flash.bin").string();
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char *>(fw.Bytes.data()), std::streamsize(fw.Bytes.size()));
        std::string scenario;
        // All blocks share name, year, serial number and image, and differ only in the lines of
        // their entry. Two entries therefore describe the same analyzer answering at two
        // addresses.
        for (const std::string &b : Blocks)
            scenario += "[Analyzer]\nName=KELO-Q60CL\nYear=8\nSerial=1234\nImage=" + image + "\n" + b + "\n";
        const std::string file = (dir / "scenario.ini").string();
        std::ofstream(file) << scenario;
        std::string error;
        fs::create_directories(dir / "state");
        // The ASSERT macros return without a value, so this helper has to stay void.
        ASSERT_TRUE(sim.Start((dir / "state").string(), file, error)) << error;
        // The simulator's port name is known only once it has started, so the port cannot be
        // created earlier.
        port.reset(CreateQ60ComPort(sim.ComName, {}));
        TComLineSettings s;
        std::string text;
        int code = -1;
        ASSERT_TRUE(port->OpenForProtocol(Ibis, J1708, IbisBaud, s, text, code)) << code;
        port->IdentifyFailPauseMs = 10;
        port->RestorePauseMs = 10;
    }

    // Short form for a read-out without progress, feature flags or link switching. Tests that need
    // one of these call QueryAnalyzer themselves: the second argument is true in the IBIS tests,
    // the last one in the J1708 tests.
    bool Query(uint8_t Address, TQ60ReadOut &Out)
    {
        return port->QueryAnalyzer(Address, false, Out, nullptr, 0, 0, false, false);
    }

    FirmwareImage fw;
    fs::path dir;
    sim::SimProcess sim;
    std::unique_ptr<TKeloQ60ComPort> port;
    std::unique_ptr<TKeloCycleTabList> catalogue = std::make_unique<TKeloCycleTabList>();
    // Filled by the BuildAnalyzerObjects calls and freed in TearDown; it stays null in tests that
    // build nothing.
    TKeloAnaCom *ana = nullptr;
};

TEST_F(ReadOut, AnalyzerReadOutBuiltAndPutBack)
{
    Start({"Address=5\nRunLevel=5"});
    std::vector<std::string> labels;
    // Starting at -1 tells a progress callback that was never called from one that reported
    // position 0.
    int lastPosition = -1;
    TQ60QueryProgress progress;
    progress.SetLabel = [&](const std::string &t) { labels.push_back(t); };
    progress.SetProgress = [&](int p, int) { lastPosition = p; };
    TQ60ReadOut out;
    ASSERT_TRUE(port->QueryAnalyzer(5, false, out, &progress, 0, 0, false, false)) << out.ErrorText;
    EXPECT_TRUE(out.ErrorText.empty()) << out.ErrorText;
    EXPECT_TRUE(DialogScript::History().empty());
    EXPECT_TRUE(out.Identified);
    EXPECT_EQ(out.RunLevel, 5);
    EXPECT_EQ(lastPosition, 27);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "Querying Q60 device address 5...");
    EXPECT_EQ(labels.back(), "Query of Q60 08 1234 finished.");

    // Every section came from its place in the analyzer.
    for (const TConfigSection &s : ConfigSections) {
        // A section that reaches past the end of the image has no bytes to compare with.
        if (s.Address + uint32_t(s.Length) > fw.Bytes.size())
            continue;
        // Both sides are built with an explicit length, so zero bytes inside a section are
        // compared as well and do not end the text.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.Config.Bytes + s.RecordOffset), size_t(s.Length)),
                  std::string(reinterpret_cast<const char *>(fw.At(s.Address)), size_t(s.Length)))
            << std::hex << s.Address;
    }
    EXPECT_EQ(out.SensorIdentityCount, 1);
    EXPECT_EQ(out.Sensors[0].ProductName.str(), "Q60C");
    EXPECT_EQ(out.SectorFlagCount, 7);
    EXPECT_EQ(out.FACount, 1);
    EXPECT_EQ(out.FAListA[0], 0x21);

    // Put back: run level 5 again, and its start-up protocol IBIS at its 9600 Bd.
    EXPECT_EQ(sim.Command("RUNLEVEL 5"), "OK 5");
    const std::string line = sim.Command("LINESETTINGS 5");
    EXPECT_NE(line.find(Hex("IBIS")), std::string::npos) << line;
    EXPECT_EQ(port->AnalyzerLinkMode(5), 0);

    uint16_t counter = 0;
    int code = -1;
    int made = 0;
    // The handler counts in two ways: through the pointer it is handed and in the local made. Both
    // reaching 2 shows that it ran once per sensor and that the pointer is the counter given to
    // BuildAnalyzerObjects.
    OnComSensorCreated = [&](void *, TKeloDevice *, uint16_t *c) { ++*c, ++made; };
    ASSERT_TRUE(BuildAnalyzerObjects(5, 0, 0, code, &counter, ana, port.get(), out));
    // The handler refers to the local made, so it must not stay installed once this test has
    // ended.
    OnComSensorCreated = nullptr;
    EXPECT_EQ(code, 0);
    ASSERT_NE(ana, nullptr);
    EXPECT_EQ(ana->Info.Id, 5u);
    EXPECT_EQ(ana->Port, port.get());
    EXPECT_EQ(ana->RunLevel, 5);
    EXPECT_TRUE(ana->ClassCOrCL);
    ASSERT_EQ(ana->FACount, 1);
    auto *fa = dynamic_cast<TKeloFACom *>(ana->FunctionAreas[1]);
    ASSERT_NE(fa, nullptr);
    EXPECT_TRUE(fa->Valid);
    EXPECT_EQ(fa->FAAddr, 0x21);
    EXPECT_EQ(fa->CycleTime, 20000);
    EXPECT_EQ(fa->AnalyzerCom(), ana);
    EXPECT_EQ(FARegistry[fa->RegistrySlot], fa);
    // The id carries the registry slot above the low byte and the function-area address in it:
    // slot 2 with address 0x21 would give 0x221.
    EXPECT_EQ(fa->Info.Id, (fa->RegistrySlot << 8) | 0x21);
    EXPECT_EQ(fa->AnaData.AnalyzerText, "KELO-Q60CL @ " + sim.ComName);
    EXPECT_EQ(fa->AnaData.DeviceNumberText, "08 1234");
    EXPECT_EQ(fa->AnaData.DeviceAddress, 5);
    EXPECT_EQ(fa->AnaData.FirmwareText.substr(fa->AnaData.FirmwareText.size() - 12), "[Mar 4 2008]");
    ASSERT_EQ(fa->SensorCount, 2);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(counter, 2);
    // k starts at 1 like the Sensors arrays, while the configured ids start at 0x100. For k = 2
    // the sensor has SensorId 0x101, SensorNumber 2, and an id made of the function area's id
    // shifted up by 8 bits plus 2.
    for (int k = 1; k <= 2; ++k) {
        auto *sen = dynamic_cast<TKeloSenCom *>(fa->Sensors[size_t(k)]);
        ASSERT_NE(sen, nullptr) << k;
        EXPECT_EQ(ana->Sensors[size_t(k)], sen);
        EXPECT_EQ(sen->SensorKind, 1);
        EXPECT_EQ(sen->AnaIndex, k);
        EXPECT_EQ(sen->Address, SensorSlotToAddressBits(k));
        // The address the configuration gives the sensor, and its number at the analyzer.
        EXPECT_EQ(sen->SensorId, 0x100u + uint32_t(k - 1));
        EXPECT_EQ(sen->SensorNumber, uint32_t(k));
        uint8_t element = 0;
        EXPECT_EQ(sen->GetAreaFunctionArea(1, element), fa);
        EXPECT_EQ(sen->Info.Id, (fa->Info.Id << 8) + uint32_t(k));
    }
    EXPECT_EQ(dynamic_cast<TKeloSenCom *>(fa->Sensors[1])->TypeName.str(), "Q60C");
    // Each cycle-table element belongs to the sensor whose address it carries.
    for (int e = 0; e < fa->CycleTab->ElemCount; ++e) {
        const TKeloCycleTabElem *el = fa->CycleTab->GetElem(e);
        ASSERT_NE(el->Sensor, nullptr) << e;
        EXPECT_EQ(el->Sensor->Address, el->Address) << e;
    }
}

// A duplicate is skipped, not reported as a failure: the second query returns false, yet
// Identified is set and there is neither an error text nor a dialog.
TEST_F(ReadOut, AnalyzerAnsweringTwiceIsReadOnce)
{
    Start({"Address=5\nRunLevel=4", "Address=6\nRunLevel=4"});
    port->ClearFoundMarks();
    TQ60ReadOut out;
    ASSERT_TRUE(Query(5, out)) << out.ErrorText;
    TQ60ReadOut second;
    EXPECT_FALSE(Query(6, second));
    EXPECT_TRUE(second.Identified);
    EXPECT_TRUE(second.ErrorText.empty());
    EXPECT_TRUE(DialogScript::History().empty());
    // Removes the entries that no query has marked since ClearFoundMarks, so the marks must be
    // cleared before the queries and not after them.
    port->RemoveUnmarkedAnalyzers();
    ASSERT_EQ(port->FoundAnalyzers.Count(), 1);
    int index = -1;
    EXPECT_TRUE(port->FindAnalyzerByAddress(5, index));
}

// Run level 3 is a warning case: the query succeeds, but ErrorText is filled and shown in one
// dialog. A true result therefore does not imply an empty ErrorText.
TEST_F(ReadOut, LowRunLevelCompletesWithAPowerCycleHint)
{
    Start({"Address=1\nRunLevel=3"});
    TQ60ReadOut out;
    ASSERT_TRUE(Query(1, out)) << out.ErrorText;
    EXPECT_EQ(out.ErrorText, "Runlevel 3 is lower than required minimum runlevel 4.\r\n"
                             "Switch off Q60 power, wait 1 second and switch on again.");
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, out.ErrorText);
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 3");
}

// Below run level 2 the analyzer is not read: the read-out says so in its own words, then what the
// run level means and what to do, and leaves the analyzer at its run level.
TEST_F(ReadOut, RunLevelBelowTwoFailsWithWhatItMeansAndWhatToDo)
{
    for (const char *level : {"1", "0"}) {
        SCOPED_TRACE(level);
        Start({std::string("Address=1\nRunLevel=") + level + "\nRestartRunLevel=" + level});
        // SetUp clears the history only once per test, while each pass of this loop expects
        // exactly one dialog.
        DialogScript::ClearHistory();
        TQ60ReadOut out;
        EXPECT_FALSE(Query(1, out));
        EXPECT_EQ(out.ErrorText, RunLevelBelowTwoText(uint8_t(*level - '0')));
        // rfind with position 0 can match only at the start of the text, so a result of 0 means
        // that ErrorText begins with these words.
        EXPECT_EQ(out.ErrorText.rfind(std::string("Runlevel lower than 2 !?\r\nThe KELO Analyzer answers at runlevel ") +
                                          level + ": it has not begun its work",
                                      0),
                  0u)
            << out.ErrorText;
        EXPECT_NE(out.ErrorText.find("Switch off Q60 power, wait 1 second and switch on again"), std::string::npos);
        EXPECT_NE(out.ErrorText.find("program it anew with Q60_Boot"), std::string::npos);
        ASSERT_EQ(DialogScript::History().size(), 1u);
        EXPECT_EQ(DialogScript::History()[0].text, out.ErrorText);
        EXPECT_EQ(sim.Command("RUNLEVEL 1"), std::string("OK ") + level);
        // The next pass starts a new simulator, so port and process are released here, in the same
        // order as in TearDown.
        port.reset();
        sim.Stop();
    }
}

TEST_F(ReadOut, UnsupportedConfigurationVersionFailsAndRestoresTheRunLevel)
{
    // Changes the second version byte before Start writes the image. The checksums are not
    // renewed, and the version is still what the query is expected to complain about.
    fw.At(CfgConfigRomVersion)[1] = 8;
    Start({"Address=1\nRunLevel=5"});
    TQ60ReadOut out;
    EXPECT_FALSE(Query(1, out));
    EXPECT_EQ(out.ErrorText, "Unsupported configuration data versions");
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 5");
}

TEST_F(ReadOut, UnreadRunLevelIsNotRestoredAsARestart)
{
    Start({"Address=1\nRunLevel=5"});
    ASSERT_TRUE(sim.Ok("DROP U"));
    TQ60ReadOut out;
    EXPECT_FALSE(Query(1, out));
    // Only the query failed; no run level (a restart as 0) was sent to put back.
    EXPECT_EQ(out.ErrorText, "Runlevel couldn't be determined !?");
    const std::string last = sim.Command("LASTFRAME");
    // The spaces at both ends make the pattern match whole bytes in the hex listing of the frame.
    EXPECT_EQ(last.find(" 55 10 00 "), std::string::npos) << last;
    ASSERT_TRUE(sim.Ok("RESET"));
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 5");
}

// Unlike a low run level, an unreadable section makes the whole query fail. The text gives its
// length and address, and the run level is put back even so.
TEST_F(ReadOut, FailedSectionIsNamedAndTheRunLevelRestored)
{
    Start({"Address=1\nRunLevel=5"});
    ASSERT_TRUE(sim.Ok("DROP M"));
    TQ60ReadOut out;
    EXPECT_FALSE(Query(1, out));
    EXPECT_EQ(out.ErrorText,
              "Configuration data could not be read correctly: \r\nError reading 148 bytes from address $00003F00");
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 5");
}

// The analyzer listens on IBIS or J1708: the switch telegram takes it to VKX for the
// read-out, and the line-settings request puts it back on its start-up link.
TEST_F(ReadOut, SwitchedFromIbisAndBack)
{
    // The port has to be opened on the same link and baud rate as the scenario gives the analyzer,
    // here IBIS at 9600 Bd.
    Start({"Address=5\nRunLevel=4\nLink=IBIS\nLinkBaud=9600"}, true, false, 9600);
    EXPECT_EQ(sim.Command("LINK 5"), "OK IBIS 9600");
    TQ60ReadOut out;
    ASSERT_TRUE(port->QueryAnalyzer(5, true, out, nullptr, 0, 0, false, false)) << out.ErrorText;
    EXPECT_TRUE(out.Identified);
    EXPECT_EQ(sim.Command("LINK 5"), "OK IBIS 9600");
    EXPECT_EQ(port->AnalyzerLinkMode(5), 0);
    EXPECT_EQ(sim.Command("RUNLEVEL 5"), "OK 4");
}

TEST_F(ReadOut, SwitchedFromJ1708AndBack)
{
    *fw.At(CfgAsc0StartupProtocol) = 3;
    // The checksums must follow the changed protocol byte, and both must be done before Start
    // writes the image.
    fw.FixCrcs();
    Start({"Address=2\nRunLevel=4\nLink=J1708"}, false, true);
    EXPECT_EQ(sim.Command("LINK 2"), "OK J1708 9600");
    TQ60ReadOut out;
    ASSERT_TRUE(port->QueryAnalyzer(2, false, out, nullptr, 0, 0, false, true)) << out.ErrorText;
    EXPECT_TRUE(out.Identified);
    // This byte of the record holds the start-up protocol; the 3 written into the image above is
    // found here again.
    EXPECT_EQ(out.Config.Bytes[174], 3);
    EXPECT_EQ(sim.Command("LINK 2"), "OK J1708 9600");
    EXPECT_EQ(port->AnalyzerLinkMode(2), 0);
}

// The helpers that installation mode and the sensor search use on the current analyzer.
TEST_F(ReadOut, CurrentAnalyzerSwitchedAdjustedAndPutBack)
{
    Start({"Address=5\nRunLevel=4\nLink=IBIS\nLinkBaud=9600"}, true, false, 9600);
    port->RestartWaitMs = 50;
    TQ60ReadOut out;
    ASSERT_TRUE(port->QueryAnalyzer(5, true, out, nullptr, 0x000000FF, 0x5, false, false)) << out.ErrorText;
    EXPECT_EQ(out.FeatureFlags, 0x5u);   // a class CL analyzer takes the low half of the mask
    int code = -1;
    uint16_t counter = 0;
    ASSERT_TRUE(BuildAnalyzerObjects(5, 0x9, 0x0000000F, code, &counter, ana, port.get(), out));

    // Building the objects does not make the analyzer current. Until CurrentAnalyzer is set, the
    // helpers fail with Q60ComNoCurrentAnalyzer.
    EXPECT_FALSE(port->HasCurrentAnalyzer());
    EXPECT_FALSE(port->RestoreDefaultProtocol(code));
    EXPECT_EQ(code, Q60ComNoCurrentAnalyzer);
    // The port only borrows this pointer; the fixture still deletes the analyzer.
    port->CurrentAnalyzer = ana;
    ASSERT_TRUE(port->HasCurrentAnalyzer());

    TVkxSystemStatus status;
    ASSERT_TRUE(port->SwitchCurrentAndQueryStatus(status, code)) << code;
    EXPECT_EQ(sim.Command("LINK 5"), "OK VKX 38400");
    // Link mode 1 goes with the analyzer being switched to VKX, and 0 with its being back on its
    // start-up link.
    EXPECT_EQ(port->AnalyzerLinkMode(5), 1);
    ASSERT_TRUE(port->AdjustFeatureFlags(code)) << code;
    // The flags were 0x5 after the query. The object was built with the value 0x9 and the mask
    // 0xF, so the low four bits are replaced and 0x9 is read back.
    EXPECT_EQ(ana->FeatureFlagsRead, 0x9u);
    ASSERT_TRUE(port->RestoreDefaultProtocol(code)) << code;
    EXPECT_EQ(sim.Command("LINK 5"), "OK IBIS 9600");
    EXPECT_EQ(port->AnalyzerLinkMode(5), 0);

    // A restart brings the analyzer up on its start-up link; the port follows it.
    ASSERT_TRUE(port->SwitchCurrentAndQueryStatus(status, code)) << code;
    ASSERT_TRUE(port->RestartAnalyzerAndRestoreLine(code)) << code;
    EXPECT_EQ(sim.Command("LINK 5"), "OK IBIS 9600");
    EXPECT_EQ(port->AnalyzerLinkMode(5), 0);
    TComLineSettings now;
    port->GetLineSettings(now);
    // Checks the port's own settings, not the simulator's: both ends must be back on the IBIS line
    // or they could no longer talk.
    EXPECT_EQ(now.Baud, 9600);
    EXPECT_EQ(now.Parity, prEven);

    std::string text;
    std::string error;
    ASSERT_TRUE(port->ReopenLinkOfCurrentText(text, error));
    // 7E2 stands for seven data bits, even parity and two stop bits.
    EXPECT_EQ(text, "9600bps, 7E2");
    EXPECT_EQ(error, "");
    EXPECT_EQ(port->CurrentAnalyzer, nullptr);   // closing the link lets go of it

    port->CurrentAnalyzer = ana;
    // Reopening the link has dropped the analyzer, so it is set again and marked as engaged by
    // hand. This gives the closing call below something to clear.
    port->AnalyzerEngaged = true;
    uint8_t level = 0;
    EXPECT_TRUE(port->RestoreAnalyzerAndClose(level, code));
    EXPECT_FALSE(port->Connected());
    EXPECT_FALSE(port->AnalyzerEngaged);
    EXPECT_EQ(port->CurrentAnalyzer, nullptr);
    EXPECT_FALSE(port->Busy);
}

// On a 2-wire J1708 bus (the own characters come back) VKX cannot run faster than
// the bus: the switch asks for 9600 Bd. An analyzer whose start-up protocol is not
// J1708 is left on VKX, so the link it was switched to can be seen afterwards.
TEST_F(ReadOut, TwoWireJ1708SwitchesToVkxAt9600)
{
    *fw.At(CfgAsc0StartupProtocol) = 0;
    fw.FixCrcs();
    Start({"Address=2\nRunLevel=4\nLink=J1708"}, false, true);
    // The echo must be on before the query, since the port recognises the two-wire bus by its own
    // characters coming back.
    ASSERT_TRUE(sim.Ok("ECHO 1"));
    TQ60ReadOut out;
    ASSERT_TRUE(port->QueryAnalyzer(2, false, out, nullptr, 0, 0, false, true)) << out.ErrorText;
    EXPECT_TRUE(port->TwoWireBus);
    EXPECT_EQ(sim.Command("LINK 2"), "OK VKX 9600");
    TComLineSettings now;
    port->GetLineSettings(now);
    EXPECT_EQ(now.Baud, 9600);
}

// No sensor configured but a CAN bus: the function areas come from the analyzer's 'I' 1.1 answer.
TEST_F(ReadOut, SensorsOnTheCanBusTakeTheAreaListsFromTheIdentification)
{
    *fw.At(CfgSensorCount) = 0;
    fw.FixCrcs();
    Start({"Address=3\nRunLevel=4\nPairs=1:65,2:66,9:67"});
    TQ60ReadOut out;
    ASSERT_TRUE(Query(3, out)) << out.ErrorText;
    ASSERT_TRUE(HasCanBaudButNoSensors(out.Config));
    // The pairs 1:65, 2:66 and 9:67 are split over two parallel lists, so index 2 holds 9 in
    // FAListA and 67 in FAListB.
    ASSERT_EQ(out.FACount, 3);
    EXPECT_EQ(out.FAListA[2], 9);
    EXPECT_EQ(out.FAListB[2], 67);
    int code = -1;
    uint16_t counter = 0;
    ASSERT_TRUE(BuildAnalyzerObjects2(3, 0, 0, code, &counter, ana, port.get(), out));
    EXPECT_EQ(ana->FACount, 3);
    // GetFAAddress counts from 1 and the lists from 0, so area 3 is the entry at index 2.
    EXPECT_EQ(ana->GetFAAddress(3), 9);
    EXPECT_EQ(ana->SensorCount, out.SensorIdentityCount);
}

// Nobody answering is not an error: the query returns false with an empty text. Identified tells
// this apart from a duplicate, where it is true.
TEST_F(ReadOut, SilentAddressGivesNothing)
{
    Start({"Address=1\nRunLevel=4"});
    TQ60ReadOut out;
    EXPECT_FALSE(Query(2, out));
    EXPECT_FALSE(out.Identified);
    EXPECT_TRUE(out.ErrorText.empty());
    EXPECT_EQ(port->FoundAnalyzers.Count(), 0);
}

} // namespace
