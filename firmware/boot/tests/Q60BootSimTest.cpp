// The bootstrap link and the boot engine against the simulator playing the
// analyzer's processor: entering the monitor, programming, comparing and
// checking the flash, the reset into normal operation, and the faults.
#include "BootTestSupport.h"

#include "ComPortTable.h"
#include "CPort.h"
#include "TestClock.h"

#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace boottest;
using q60test::ReadFile;

namespace {

const auto *const qtEnv = q60test::AddQtApplication("Q60BootSimTest");

std::string VkxFrame(uint8_t Dst, char Type, uint8_t Version, const std::string &Payload)
{
    std::string f = "KELO";
    f += static_cast<char>(Dst);
    f += static_cast<char>(254);
    f += static_cast<char>(Payload.size() + 2);
    f += Type;
    f += static_cast<char>(Version);
    f += Payload;
    uint8_t c = 0xFF;
    for (char ch : f)
        c ^= static_cast<uint8_t>(ch);
    return f + static_cast<char>(c);
}

class BootSim : public q60test::SimProgramTest {
protected:
    void SetUp() override
    {
        ShortWaits();
        // In a folder of the test's own: the simulator's folder is made only when it starts.
        junkFolder = q60test::FreshTestFolder("bootjunk");
        junk = junkFolder / "junk.bin";
        q60test::WriteFile(junk, std::string(0x80000, '\x5A'));
    }
    void Start(const std::string &Chip = "AM29F400BB", const std::string &Power = PowerPort)
    {
        if (!flashImage.empty())
            q60test::WriteFile(junk, flashImage);
        ASSERT_NO_FATAL_FAILURE(StartSimProgram(
            "bootsim",
            "[Analyzer]\nAddress=1\nImage=" + junk.string() + "\n[Boot]\nPowerControl=" + Power + "\nFlashChip=" + Chip +
                "\n",
            "Q60_Boot"));
        if (Power != "RTS") {
            const auto w = Words(sim.Command("POWERPORT"));
            ASSERT_EQ(w.size(), 4u);
            std::string assigned, error;
            ASSERT_TRUE(RegisterSimulatorPort(w[2], w[3], assigned, error, w[1])) << error;
            ASSERT_EQ(assigned, PowerPort);
        }
        hexFile = (root / "Q60_TEST_FW.hex").string();
        q60test::WriteFile(hexFile, HexOf(image.Bytes, TestRanges()));
    }
    void TearDown() override
    {
        StopSimProgram();
        fs::remove_all(junkFolder);
    }
    std::unique_ptr<TKeloQ60Boot> Engine(bool AutoExec, bool Expert, const std::string &File, uint16_t Address = 0)
    {
        auto b = std::make_unique<TKeloQ60Boot>(nullptr, Expert, true, sim.ComName, 57600, Address, File,
                                                AutoExec ? std::string(PowerPort) : std::string(), AutoExec);
        b->CreateView = [](const TBootDialogSetup &S, QWidget *O) -> std::unique_ptr<TKeloQ60BootView> {
            return std::make_unique<TFormKeloQ60Boot>(S, O);
        };
        b->ShowDifferences = [this](const std::string &Caption, const std::vector<std::string> &Lines, QWidget *) {
            diffCaption = Caption;
            diffLines = Lines;
        };
        return b;
    }
    // A whole run up to the prepared image; Expert runs without automatic execution get
    // their power cycle from the user (the simulator's switch).
    void Prepare(TKeloQ60Boot &b)
    {
        if (!b.AutoExec) {
            ASSERT_TRUE(sim.Ok("POWERCYCLE"));
        }
        ASSERT_TRUE(b.Initialize(nullptr, nullptr)) << b.ResponseText;
        TBootOpenDialog od;
        od.Execute = [](TBootOpenDialog &) { return true; };
        std::string folder;
        ASSERT_TRUE(b.SelectHexFile(od, folder));
        ASSERT_TRUE(b.ReadQ60FirmwareAndPrepareBoot());
    }
    std::string Flash() { return ReadFile(root / "state" / "analyzer1.bin"); }
    std::string SerialLog() { return ReadFile(root / "data" / "SerialLog.txt"); }
    bool Logged(const std::string &Text)
    {
        for (const auto &m : DialogScript::History())
            if (m.text.find(Text) != std::string::npos)
                return true;
        return false;
    }

    fs::path junkFolder, junk;
    std::string flashImage;   // what the flash holds at the start, '' for the damaged flash
    std::string hexFile;
    q60test::FirmwareImage image = TestImage();
    std::string diffCaption;
    std::vector<std::string> diffLines;
};

} // namespace

TEST_F(BootSim, AutomaticProgrammingThenCompareAndCheckAndTheFirmwareAnswersFromTheNewImage)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Programming, unattended: the power goes through the control lines of the second port.
    {
        auto b = Engine(true, false, hexFile);
        ASSERT_NO_FATAL_FAILURE(Prepare(*b));
        EXPECT_EQ(b->ResponseText, "C5 01 03 0400 0680 49 44 46 43 4E");
        EXPECT_EQ(b->ChipId, 0x0122ABu);
        EXPECT_EQ(b->FlashSizeClass, 1);
        EXPECT_FALSE(b->Sector0CrcOk);   // the damaged flash
        EXPECT_FALSE(b->ImageBad);
        bool p = false, c = false, k = false;
        ASSERT_TRUE(b->ExecuteBoot(p, c, k));
        EXPECT_TRUE(p);
        EXPECT_TRUE(b->AutoExecSucceeded);
        b->CloseAndReport();
    }
    EXPECT_EQ(ReadFile(root / "data" / "AutoExecSuccess.txt"), "OK\r\n");
    const std::string log = SerialLog();
    EXPECT_NE(log.find("Switching off power via COM77's control lines"), std::string::npos);
    EXPECT_NE(log.find("Switching on power via COM77's control lines"), std::string::npos);
    EXPECT_NE(log.find("DIALOG MESSAGE: Programming of Q60 Flash EPROM\n\rsuccessfully finished."), std::string::npos);
    EXPECT_EQ(sim.Command("POWERLINES"), "OK RTS=0 DTR=0");
    EXPECT_EQ(Words(sim.Command("BOOTSTATE"))[1], "RUNNING");

    // The flash holds the file: every loaded byte, erased gaps, sectors 7..10 erased; in
    // sector 1 only the configuration signature's date, time and checksum are new.
    std::string flash = Flash();
    ASSERT_EQ(flash.size(), 0x80000u);
    std::string expected(0x80000, '\xFF');
    std::fill(expected.begin() + 0xE000, expected.begin() + 0x10000, '\x5A');   // no sector: untouched
    for (const auto &r : TestRanges())
        for (uint32_t a = r.first; a <= r.second; ++a)
            expected[a] = static_cast<char>(image.Bytes[a]);
    size_t differing = 0;
    for (uint32_t a = 0; a < 0x80000; ++a)
        if (flash[a] != expected[a]) {
            ++differing;
            EXPECT_TRUE(a >= ConfigDateAddress && a <= 0x5FFF) << std::hex << a;
        }
    EXPECT_GT(differing, 0u);
    const auto *f = reinterpret_cast<const uint8_t *>(flash.data());
    EXPECT_EQ(GetLE32(f + 0x5FFC), q60test::ZCrc(f + 0x4000, 0x1FFC));

    // Compare against the file as programmed: no differences; against the original
    // file: only the stamp of sector 1.
    const std::string programmed = (root / "programmed.hex").string();
    std::vector<uint8_t> flashBytes(flash.begin(), flash.end());
    q60test::WriteFile(programmed, HexOf(flashBytes, TestRanges()));
    {
        auto b = Engine(false, true, programmed);
        ASSERT_NO_FATAL_FAILURE(Prepare(*b));
        b->CreateView = DialogPressing(TBootAction::Compare);
        bool p = false, c = false, k = false;
        ASSERT_TRUE(b->ExecuteBoot(p, c, k));
        EXPECT_TRUE(c);
        EXPECT_TRUE(b->Differences.empty());
        EXPECT_TRUE(Logged("Comparison of Q60 Flash EPROM\n\rsuccessfully finished.\n\rNo differences have been found."));
        b->CloseAndReport();
    }
    {
        auto b = Engine(false, true, hexFile);
        ASSERT_NO_FATAL_FAILURE(Prepare(*b));
        b->CreateView = DialogPressing(TBootAction::Compare);
        bool p = false, c = false, k = false;
        ASSERT_TRUE(b->ExecuteBoot(p, c, k));
        ASSERT_EQ(diffLines.size(), 2 + b->Differences.size());
        EXPECT_EQ(diffCaption, "Differences (HEX file vs. analyzer)");
        EXPECT_EQ(diffLines[0], "Address  HEX file  Analyzer");
        EXPECT_EQ(b->Differences.size(), differing);
        for (const auto &line : b->Differences)
            EXPECT_EQ(line.rfind("$005F", 0), 0u) << line;
        b->CloseAndReport();
    }
    // The CRC check finds every sector right.
    {
        auto b = Engine(false, true, hexFile);
        ASSERT_NO_FATAL_FAILURE(Prepare(*b));
        b->CreateView = DialogPressing(TBootAction::Check);
        bool p = false, c = false, k = false;
        ASSERT_TRUE(b->ExecuteBoot(p, c, k));
        EXPECT_TRUE(k);
        EXPECT_TRUE(b->Differences.empty());
        EXPECT_TRUE(Logged("Check of Q60 Flash EPROM CRCs\n\rsuccessfully finished.\n\rNo differences have been found."));
        b->CloseAndReport();
    }
    // Reset into normal operation: the firmware answers VKX from the new image.
    EXPECT_EQ(Words(sim.Command("BOOTSTATE"))[1], "RUNNING");
    const int fd = ::open(sim.Device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const std::string rq = VkxFrame(1, 'M', 0x10, q60test::B({0x00, 0x00, 0x02, 0x00, 16}));
    ASSERT_EQ(::write(fd, rq.data(), rq.size()), static_cast<ssize_t>(rq.size()));
    const std::string answer = q60test::ReadFor(fd, 2000, 4 + 5 + 5 + 16 + 1);
    ::close(fd);
    ASSERT_EQ(answer.size(), 31u);
    EXPECT_EQ(answer.substr(14, 16), expected.substr(0x20000, 16));
}

TEST_F(BootSim, AWrongChecksumIsResynchronisedAndTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    TNorvComPortMiniMon mm;
    mm.DeviceFileFolder = QCoreApplication::applicationDirPath().toStdString();
    mm.Configure(sim.ComName, 57600);
    ASSERT_TRUE(sim.Ok("POWERCYCLE"));
    uint8_t b = 0;
    ASSERT_TRUE(mm.SendBootstrapZero() && mm.ReadAnswerByte(b));
    EXPECT_EQ(b, 0xC5);
    ASSERT_TRUE(mm.SendPrimaryLoader() && mm.ReadAnswerByte(b));
    EXPECT_EQ(b, 0x01);
    ASSERT_TRUE(mm.SendMonitor() && mm.ReadAnswerByte(b));
    EXPECT_EQ(b, 0x03);
    // One wrong checksum: the read succeeds on its second try, after a resynchronisation.
    ASSERT_TRUE(sim.Ok("BOOTFAULT XOR 1"));
    uint16_t v = 0;
    ASSERT_TRUE(mm.ReadWord(0xFF12, v));
    EXPECT_EQ(v, 0x0400);
    EXPECT_NE(Words(sim.Command("BOOTSTATE"))[2], "sync=0");
    // A short block and a missing completion byte are tried again as well.
    ASSERT_TRUE(sim.Ok("BOOTFAULT SHORTREAD 1"));
    ASSERT_TRUE(mm.ReadWord(0xFF0C, v));
    EXPECT_EQ(v, 0x0680);
    ASSERT_TRUE(sim.Ok("BOOTFAULT NODONE 2"));
    ASSERT_TRUE(mm.WriteWord(0xFE18, 0x0805));
    EXPECT_EQ(sim.Command("BOOTREG 0xFE18"), "OK 2053");
    // Five wrong checksums in a row: the read of SYSCON fails, nothing is written and
    // both old values keep the marker.
    ASSERT_TRUE(sim.Ok("BOOTFAULT XOR 5"));
    uint16_t syscon = 0, buscon = 0;
    EXPECT_FALSE(mm.SetupBusRegisters(syscon, buscon));
    EXPECT_EQ(syscon, MiniMonRegisterReadFailed);
    EXPECT_EQ(buscon, MiniMonRegisterReadFailed);
    EXPECT_EQ(sim.Command("BOOTREG 0xFF12"), "OK 1024");
    // A write block whose completion never comes fails after five tries, with the byte
    // received (none: 0) as its code.
    ASSERT_TRUE(sim.Ok("BOOTFAULT NODONE 5"));
    int code = -1;
    EXPECT_FALSE(mm.WriteBlock(0xFC80, 4, code, q60test::B({1, 2, 3, 4})));
    EXPECT_EQ(code, 0);
    // Ranges: 1025 bytes are 1024 + 1.
    std::string data;
    uint32_t total = 0;
    std::vector<uint32_t> steps;
    ASSERT_TRUE(mm.ReadRange(0xE000, 0xE400, [&](uint32_t T, intptr_t) { steps.push_back(T); }, 0, total, data));
    EXPECT_EQ(steps, (std::vector<uint32_t>{1024, 1025}));
    EXPECT_EQ(data.size(), 1025u);
    mm.Close();
}

namespace {

// The far side of a line where nobody answers (CPort.h): it notes each write of the port, and
// a read that would wait for an answer ends at once.
class SilentFarSide : public TComPortFarSide {
public:
    SilentFarSide() { SetComPortFarSide(this); }
    ~SilentFarSide() override { SetComPortFarSide(nullptr); }
    void Opened(TCustomComPort &) override {}
    void Closed(TCustomComPort &) override {}
    void Written(TCustomComPort &, size_t Count) override { writes.push_back(Count); }
    void Received(TCustomComPort &, size_t, bool) override {}
    void ReadWaits(TCustomComPort &) override {}
    std::vector<size_t> writes;
};

} // namespace

// The resynchronisation's window and steps run on the suite's clock: on one that moves only
// with the sleeps, a line where nobody answers gets the burst and then one synchronisation
// command per step until the window is over, however long that is in real time.
TEST(BootLink, TheResynchronisationCountsItsWindowOnTheSuitesClock)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const TMiniMonTimings saved = MiniMonTimings;
    SilentFarSide far;
    {
        const q60test::TTestClock clock;
        TNorvComPortMiniMon mm;
        mm.Configure(slave, 57600);
        const struct {
            int window, step;
            size_t commands;
        } cases[] = {{30, 10, 3}, {5000, 200, 25}, {0, 200, 0}};
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.window) + " ms in steps of " + std::to_string(c.step));
            MiniMonTimings.ResyncWindowMs = c.window;
            MiniMonTimings.ResyncStepMs = c.step;
            far.writes.clear();
            EXPECT_FALSE(mm.Resynchronize());
            std::vector<size_t> expected(c.commands + 1, 1);
            expected[0] = 69;
            EXPECT_EQ(far.writes, expected);
        }
        mm.Close();
    }
    MiniMonTimings = saved;
    ::close(master);
}

TEST_F(BootSim, ADriverErrorEndsTheProgrammingAndTheRunReportsIt)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    auto b = Engine(true, false, hexFile);
    std::unique_ptr<TFormKeloQ60Boot> dialog;
    ASSERT_NO_FATAL_FAILURE(Prepare(*b));
    b->CreateView = KeptDialog(dialog);
    // The driver fails the first call after the identification: the erase of sector 0.
    ASSERT_TRUE(sim.Ok("BOOTFAULT DRIVER 33"));
    bool p = false, c = false, k = false;
    EXPECT_FALSE(b->ExecuteBoot(p, c, k));
    EXPECT_TRUE(p);
    EXPECT_FALSE(b->AutoExecSucceeded);
    b->CloseAndReport();
    EXPECT_FALSE(fs::exists(root / "data" / "AutoExecSuccess.txt"));
    EXPECT_NE(SerialLog().find("DIALOG MESSAGE: Error occured while programming \n\rQ60 Flash EPROM."),
              std::string::npos);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->LabelSectDone[0]->text().toStdString(), "Failed: 33 000000");
    // The processor stays in its monitor until the next power cycle.
    EXPECT_EQ(Words(sim.Command("BOOTSTATE"))[1], "MONITOR");
}

// An expert's run over some sectors of the file: a sector of the file left unticked keeps what
// the flash held, the sectors the file leaves out are erased, so that no old code stays behind
// it, and the dialog's lines tell what was done last, the erase of sector 10 included. An erase
// that fails there names its sector and ends the run.
TEST_F(BootSim, AnUntickedSectorIsLeftAndTheLinesTellWhatWasDoneLast)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const bool eraseFails : {true, false}) {
        SCOPED_TRACE(eraseFails ? "the erase of sector 9 fails" : "all erased");
        const std::string before = Flash();
        ASSERT_EQ(before.size(), 0x80000u);
        ASSERT_EQ(before.substr(0x10000, 16), std::string(16, '\x5A'));   // the damaged flash, both times
        auto b = Engine(false, true, hexFile);
        ASSERT_NO_FATAL_FAILURE(Prepare(*b));
        std::unique_ptr<TFormKeloQ60Boot> dialog;
        const auto kept = KeptDialog(dialog);
        b->CreateView = [&kept, &dialog](const TBootDialogSetup &S, QWidget *O) {
            auto v = kept(S, O);
            TFormKeloQ60Boot *d = dialog.get();
            QTimer::singleShot(50, d, [d] {
                d->CheckBoxSect[4]->setChecked(false);
                d->ButtonProgram->click();
            });
            return v;
        };
        if (eraseFails) {
            ASSERT_TRUE(sim.Ok("BOOTFAULT ERASE 9 5"));
        }
        bool p = false, c = false, k = false;
        EXPECT_EQ(b->ExecuteBoot(p, c, k), !eraseFails);
        EXPECT_TRUE(p);
        b->CloseAndReport();
        ASSERT_NE(dialog, nullptr);
        const std::string flash = Flash();
        ASSERT_EQ(flash.size(), 0x80000u);
        EXPECT_EQ(flash.substr(0x10000, 0x10000), before.substr(0x10000, 0x10000));   // sector 4
        EXPECT_EQ(flash.substr(0x30000, 16), std::string(reinterpret_cast<const char *>(image.At(0x30000)), 16));
        EXPECT_EQ(dialog->LabelSectDone[4]->text().toStdString(), "");
        EXPECT_EQ(dialog->LabelSectDone[6]->text().toStdString(), "Done.");
        EXPECT_EQ(dialog->ProgramMsg->text().toStdString(), "Flash EPROM Sector 6 programmed.");
        EXPECT_EQ(dialog->VerifyMsg->text().toStdString(), "Flash EPROM sector 6 verified.");
        const std::string erased = dialog->ErasureMsg->text().toStdString();
        const std::string last = eraseFails ? "9" : "10";
        EXPECT_EQ(erased.rfind("Flash EPROM sector " + last + " Erasure Time: ", 0), 0u) << erased;
        EXPECT_EQ(erased.substr(erased.size() - 2), "s.") << erased;
        EXPECT_EQ(dialog->LabelSectDone[9]->text().toStdString(), eraseFails ? "Failed: 5 060000" : "");
        EXPECT_EQ(flash.substr(0x40000, 0x20000), std::string(0x20000, '\xFF'));   // sectors 7 and 8
        // A failed erase leaves sector 9, and sector 10 after it, as they were.
        EXPECT_EQ(flash.substr(0x60000, 0x20000), eraseFails ? std::string(0x20000, '\x5A')
                                                              : std::string(0x20000, '\xFF'));
    }
}

TEST_F(BootSim, AByteTheDriverReportsWrittenButTheFlashKeptFailsTheVerification)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    auto b = Engine(true, false, hexFile);
    std::unique_ptr<TFormKeloQ60Boot> dialog;
    ASSERT_NO_FATAL_FAILURE(Prepare(*b));
    b->CreateView = KeptDialog(dialog);
    // A dead cell in sector 0's second block: the driver reports success, the byte stays erased.
    ASSERT_NE(image.Bytes[0x41], 0xFF);
    ASSERT_TRUE(sim.Ok("BOOTFAULT STUCK 0x41"));
    bool p = false, c = false, k = false;
    EXPECT_FALSE(b->ExecuteBoot(p, c, k));
    EXPECT_FALSE(b->AutoExecSucceeded);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->LabelSectDone[0]->text().toStdString(), "Failed: -1 000040");
    EXPECT_EQ(dialog->VerifyMsg->text().toStdString().find("verified."), std::string::npos)
        << dialog->VerifyMsg->text().toStdString();
    EXPECT_EQ(uint8_t(Flash()[0x41]), 0xFF);
    b->CloseAndReport();
}

TEST_F(BootSim, PowerThroughTheRtsLineOfTheBootPortAndTheTwoMegabitPart)
{
    ASSERT_NO_FATAL_FAILURE(Start("AM29F200BB", "RTS"));
    auto b = std::make_unique<TKeloQ60Boot>(nullptr, false, true, sim.ComName, 57600, 0, hexFile, sim.ComName, true);
    std::unique_ptr<TFormKeloQ60Boot> dialog;
    b->CreateView = KeptDialog(dialog);
    ASSERT_NO_FATAL_FAILURE(Prepare(*b));
    EXPECT_EQ(b->FlashSizeClass, 0);
    EXPECT_NE(SerialLog().find("Switching off power via " + sim.ComName + "'s RTS line"), std::string::npos);
    bool p = false, c = false, k = false;
    ASSERT_TRUE(b->ExecuteBoot(p, c, k));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->CheckBoxSect[7]->isHidden());
    EXPECT_FALSE(dialog->CheckBoxSect[6]->isHidden());
    EXPECT_EQ(dialog->LabelSectDone[6]->text().toStdString(), "Done.");
    b->CloseAndReport();
    // The 2-Mbit part ends at sector 6: the flash beyond it was not touched.
    const std::string flash = Flash();
    EXPECT_EQ(flash.substr(0x40000, 16), std::string(16, '\x5A'));
    EXPECT_EQ(flash.substr(0x20000, 16), std::string(reinterpret_cast<const char *>(image.At(0x20000)), 16));
}

TEST_F(BootSim, AMissingMonitorFileStopsTheStartAfterTheLoader)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    auto b = Engine(true, false, hexFile);
    fs::create_directories(root / "empty");
    b->MiniMon->DeviceFileFolder = (root / "empty").string();
    EXPECT_FALSE(b->Initialize(nullptr, nullptr));
    EXPECT_EQ(b->ResponseText, "C5 01");
    EXPECT_NE(SerialLog().find("DIALOG MESSAGE: Error occured while initializing Q60."), std::string::npos);
    // Nothing of a monitor was sent: the loader still waits for its bytes.
    EXPECT_EQ(Words(sim.Command("BOOTSTATE"))[1], "MONITORLOADING");
    b->CloseAndReport();
    EXPECT_FALSE(fs::exists(root / "data" / "AutoExecSuccess.txt"));
}

TEST_F(BootSim, TheAnalyzersOwnDeviceDataSurviveProgramming)
{
    // The analyzer's flash holds working firmware with its own serial number.
    q60test::FirmwareImage own = TestImage();
    TKeloQ60KernelInfo k;
    ASSERT_TRUE(DecodeKernelData(own.At(KernelDataAddress), KernelDataSize12, k));
    k.SerialNumber = 4321;
    k.Year = 11;
    ASSERT_TRUE(EncodeKernelData(k, own.At(KernelDataAddress), KernelDataSize12));
    own.FixCrcs();
    flashImage.assign(reinterpret_cast<const char *>(own.Bytes.data()), own.Bytes.size());
    flashImage.resize(0x80000, '\xFF');
    ASSERT_NO_FATAL_FAILURE(Start());
    auto b = Engine(true, false, hexFile);
    ASSERT_NO_FATAL_FAILURE(Prepare(*b));
    EXPECT_TRUE(b->SignatureOk && b->KernelOk && b->Sector0CrcOk);
    EXPECT_EQ(b->KernelInfo.SerialNumber, 4321);
    EXPECT_TRUE(b->AdaptedCrcOk && b->InherentCrcOk);
    EXPECT_EQ(b->AdaptedName, "S1_AQ60CL_P5_I2_CX_TEST");
    bool p = false, c = false, k2 = false;
    ASSERT_TRUE(b->ExecuteBoot(p, c, k2));
    b->CloseAndReport();
    // The file's serial number (1234) did not replace the analyzer's; sector 0 stays consistent.
    const std::string flash = Flash();
    TKeloQ60KernelInfo after;
    ASSERT_TRUE(DecodeKernelData(reinterpret_cast<const uint8_t *>(flash.data()) + KernelDataAddress,
                                 KernelDataSize12, after));
    EXPECT_EQ(after.SerialNumber, 4321);
    EXPECT_EQ(after.Year, 11);
    const auto *f = reinterpret_cast<const uint8_t *>(flash.data());
    EXPECT_EQ(GetLE32(f + 0x3FFC), q60test::ZCrc(f, 0x3FFC));
}
