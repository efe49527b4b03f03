#pragma once
// What the boot tests share: a firmware image of sectors 0..6 as an Intel HEX
// file, a simulator whose analyzer can be booted (its power switched through a
// port of its own), short waits, a boot dialog that presses a button by itself,
// and the program started for an unattended run with nobody to answer its boxes.

// The units first: the terminal header of the simulator fixture defines names
// (B0 ...) that the analyzer units use for fields.
#include "UnitFormKeloQ60Boot.h"
#include "UnitKeloQ60Boot.h"
#include "UnitNorvMiniMon.h"

#include "Q60FirmwareImage.h"
#include "SimProgramTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>

#include <sstream>

namespace boottest {

namespace fs = std::filesystem;

// The power-control port the simulator opens beside the analyzer's.
constexpr const char *PowerPort = "COM77";

// Sectors 0..6 with valid trailers, some data at every sector's start and the whole
// configuration block; configuration-ROM 1.6 (no parameter signature is written)
// and both firmware names present, so that preparing it changes only the
// configuration signature's date and time and its checksum.
inline q60test::FirmwareImage TestImage(uint16_t DeviceAddress = 1)
{
    q60test::FirmwareImage fw;
    fw.Standard(5, 91, 1, 6);
    for (int s = 0; s <= 6; ++s)
        if (s != 1)
            for (int i = s >= 5 ? 64 : 0; i < 256; ++i)
                fw.Bytes[Q60Sectors[s].Start + i] = uint8_t(i * 7 + s);
    PutLE16(fw.At(CfgDeviceAddress), DeviceAddress);
    std::memset(fw.At(AdaptedNameAddress), 0, FirmwareNameFieldSize);
    std::memcpy(fw.At(AdaptedNameAddress), "S1_AQ60CL_P5_I2_CX_TEST", 23);
    PutLE32(fw.At(AdaptedNameAddress + FirmwareNameCrcOffset), q60test::ZCrc(fw.At(AdaptedNameAddress), 60));
    fw.FixCrcs();
    return fw;
}

// The loaded ranges of TestImage.
inline std::vector<std::pair<uint32_t, uint32_t>> TestRanges()
{
    std::vector<std::pair<uint32_t, uint32_t>> r;
    for (int s = 0; s <= 6; ++s) {
        if (s == 1) {
            r.push_back({0x4000, 0x5FFF});
            continue;
        }
        r.push_back({Q60Sectors[s].Start, Q60Sectors[s].Start + 0xFF});
        if (s == 0)
            r.push_back({0x3EC0, 0x3FFF});
        else
            r.push_back({Q60Sectors[s].End - 0x3F, Q60Sectors[s].End});
    }
    return r;
}

// The HEX text of the ranges (32-byte records, type-4 records).
inline std::string HexOf(const std::vector<uint8_t> &Bytes, const std::vector<std::pair<uint32_t, uint32_t>> &Ranges)
{
    std::string text;
    for (const auto &r : Ranges) {
        const uint8_t u[2] = {uint8_t(r.first >> 24), uint8_t(r.first >> 16)};
        text += FormatHexRecord(0, 4, u, 2) + "\r\n";
        for (uint32_t a = r.first; a <= r.second; a += 32) {
            const uint32_t n = std::min<uint32_t>(32, r.second - a + 1);
            text += FormatHexRecord(uint16_t(a), 0, Bytes.data() + a, uint8_t(n)) + "\r\n";
        }
    }
    return text + ":00000001FF\r\n";
}

// Fast waits for the link and the power cycle (the simulator restarts after 200 ms off).
inline void ShortWaits()
{
    MiniMonTimings.ReadTimeoutMs = 400;
    MiniMonTimings.RetryWaitMs = 50;
    MiniMonTimings.ResyncStepMs = 50;
    MiniMonTimings.DrainWindowMs = 200;
    KeloQ60BootTimings.PowerOffMs = 400;
    KeloQ60BootTimings.PowerOnMs = 100;
}

inline std::string Scenario(const std::string &Chip = "AM29F400BB", const std::string &Power = PowerPort)
{
    return "[Analyzer]\nAddress=1\nImage=junk.bin\n[Boot]\nPowerControl=" + Power + "\nFlashChip=" + Chip + "\n";
}

// A 512 KB flash full of 0x5A: what a damaged analyzer may hold.
inline void WriteJunkFlash(const fs::path &Folder)
{
    q60test::WriteFile(Folder / "junk.bin", std::string(0x80000, '\x5A'));
}

// The boot dialog, pressing one button as soon as the engine waits for a choice.
inline TBootViewFactory DialogPressing(TBootAction Action, TFormKeloQ60Boot **Made = nullptr)
{
    return [Action, Made](const TBootDialogSetup &Setup, QWidget *Owner) -> std::unique_ptr<TKeloQ60BootView> {
        auto d = std::make_unique<TFormKeloQ60Boot>(Setup, Owner);
        TFormKeloQ60Boot *p = d.get();
        if (Made)
            *Made = p;
        QTimer::singleShot(50, p, [p, Action] {
            QPushButton *b = Action == TBootAction::Program   ? p->ButtonProgram
                             : Action == TBootAction::Compare ? p->ButtonCompare
                             : Action == TBootAction::Check   ? p->ButtonCheck
                                                              : p->ButtonAbort;
            b->click();
        });
        return d;
    };
}

// Hands the engine a boot dialog that the test keeps after the engine is done with it.
class KeptView : public TKeloQ60BootView {
public:
    explicit KeptView(TKeloQ60BootView *Target) : t(Target) {}
    void SetSector(int S, bool L, bool E, uint32_t B, const std::vector<std::string> &G) override
    {
        t->SetSector(S, L, E, B, G);
    }
    void SetProgramAllowed(bool A) override { t->SetProgramAllowed(A); }
    TBootChoice WaitForChoice() override { return t->WaitForChoice(); }
    void Lock() override { t->Lock(); }
    void ShowErasure(const std::string &T) override { t->ShowErasure(T); }
    void ShowProgram(const std::string &T) override { t->ShowProgram(T); }
    void ShowVerify(const std::string &T) override { t->ShowVerify(T); }
    void SetProgramBar(uint32_t P, uint32_t M) override { t->SetProgramBar(P, M); }
    void SetVerifyBar(uint32_t P, uint32_t M) override { t->SetVerifyBar(P, M); }
    void SetSectorResult(int S, bool O, const std::string &T) override { t->SetSectorResult(S, O, T); }
    void CloseView() override { t->CloseView(); }

private:
    TKeloQ60BootView *t;
};

inline TBootViewFactory KeptDialog(std::unique_ptr<TFormKeloQ60Boot> &Kept)
{
    return [&Kept](const TBootDialogSetup &Setup, QWidget *Owner) -> std::unique_ptr<TKeloQ60BootView> {
        Kept = std::make_unique<TFormKeloQ60Boot>(Setup, Owner);
        return std::make_unique<KeptView>(Kept.get());
    };
}

// The simulator's answer words after "OK".
inline std::vector<std::string> Words(const std::string &Answer)
{
    std::istringstream in(Answer);
    std::vector<std::string> w;
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

// Q60_Boot started as a depot script starts an unattended run: on the offscreen platform and
// without the test mode (Q60_TESTING) that answers boxes, so that a box shown waits as it
// would for nobody. Env adds to or replaces the environment. A run that has not ended by
// itself within TimeoutMs (widened on a slow build) is killed: Ended false.
struct UnattendedResult {
    bool Ended = false;
    int Code = -1;
    std::string Err;
};
inline UnattendedResult RunUnattended(const std::vector<std::string> &Args,
                                      const std::vector<std::pair<std::string, std::string>> &Env = {},
                                      int TimeoutMs = 120000)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("Q60_TESTING");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto &[name, value] : Env)
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    program.setProcessEnvironment(env);
    QStringList args;
    for (const auto &a : Args)
        args << QString::fromStdString(a);
    program.start(QCoreApplication::applicationDirPath() + "/../bin/Q60_Boot", args);
    UnattendedResult r;
    if (!program.waitForStarted(10000))
        return r;
    r.Ended = program.waitForFinished(TimeoutMs * q60test::SlowdownFactor());
    if (!r.Ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    r.Code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    r.Err = program.readAllStandardError().toStdString();
    return r;
}

} // namespace boottest
