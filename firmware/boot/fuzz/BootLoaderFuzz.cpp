// Fuzz target of what Q60_Boot reads from the analyzer's processor in its bootstrap mode:
// the answers of the bootstrap loader and of the monitor to the start, the bus registers,
// the flash driver, the chip's identification, sector 0 and the firmware names, and then
// to the programming, comparison or CRC check of a small firmware image. The far side of a
// pseudo-terminal (FuzzPtyPeer.h) answers each burst the program writes with the next piece
// of the script, in step with the program, so that no input waits for a time-out of the
// link. No answer may crash the engine or make it hang; a sector reported done was answered
// as the engine expects.
//
// Input: a mode byte (bits 0..1: nothing more, program, compare, check), then per burst
// of the program a kind byte: 0 a raw piece (length byte, bytes); 1 the acknowledgement
// 0xAA; 2 a block answer: as many bytes as the burst's count field asks (repeated from a
// piece whose length is two bytes, low first) and 0xEA; 3 the acknowledgement, the XOR of the last block (answered, or written
// by the program) and 0xEA; 4 0xEA; 5 a routine's eight register words (16 bytes repeated
// from a piece) and 0xEA; 6 silence. A used-up script hangs the line up. With
// Q60_FUZZ_TRACE set every burst and its answer go to the error output (to make seeds).
#include "FuzzSupport.h"
#include "Q60FirmwareImage.h"
#include "UnitKeloQ60Boot.h"
#include "UnitNorvMiniMon.h"

#include "Dialogs.h"

// Last: the terminal header defines names (B0 ...) that the analyzer units use for fields.
#include "FuzzPtyPeer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr const char *Target = "BootLoaderFuzz";

std::string HexText(const std::string &Bytes)
{
    static const char d[] = "0123456789ABCDEF";
    std::string t;
    for (char c : Bytes) {
        t += d[uint8_t(c) >> 4];
        t += d[uint8_t(c) & 15];
        t += ' ';
    }
    return t;
}

uint8_t XorOf(const std::string &Bytes)
{
    uint8_t x = 0;
    for (char c : Bytes)
        x ^= uint8_t(c);
    return x;
}

class TScript {
public:
    TScript(const uint8_t *Data, size_t Size) : in_(Data, Size), trace_(std::getenv("Q60_FUZZ_TRACE") != nullptr) {}
    std::optional<std::string> Answer(const std::string &Burst)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (in_.Empty()) {
            if (trace_)
                std::fprintf(stderr, "burst %s-> hang up\n", HexText(Burst).c_str());
            return std::nullopt;
        }
        std::string out;
        // A block the program writes: address (3 bytes), count (2 bytes), the data.
        if (Burst.size() > 5)
            xor_ = XorOf(Burst.substr(5));
        const uint8_t kind = in_.Byte() % 7;
        switch (kind) {
        case 0: out = in_.Piece(); break;
        case 1: out = "\xAA"; break;
        case 2: {
            // Address (3 bytes) and count (2 bytes, low first) of a block command.
            const size_t count = Burst.size() >= 5 ? (uint8_t(Burst[3]) | uint8_t(Burst[4]) << 8) : 1;
            const std::string piece = in_.Take(in_.Word());
            std::string block;
            if (piece.empty()) {
                block.assign(count, '\xFF');
            } else {
                block.reserve(count);
                while (block.size() < count)
                    block.append(piece, 0, std::min(piece.size(), count - block.size()));
            }
            xor_ = XorOf(block);
            out = block + "\xEA";
            break;
        }
        case 3: out = std::string("\xAA") + char(xor_) + "\xEA"; break;
        case 4: out = "\xEA"; break;
        case 5: {
            const std::string piece = in_.Piece();
            for (size_t i = 0; i < 16; ++i)
                out += piece.empty() ? '\0' : piece[i % piece.size()];
            out += "\xEA";
            break;
        }
        default: break;
        }
        if (trace_)
            std::fprintf(stderr, "burst %s-> kind %d: %s\n", HexText(Burst).c_str(), kind, HexText(out).c_str());
        return out;
    }

private:
    std::mutex lock_;
    q60fuzz::TInput in_;
    bool trace_;
    uint8_t xor_ = 0;
};

// The boot dialog: the mode's action on every selected sector, the results remembered.
class TView : public TKeloQ60BootView {
public:
    explicit TView(TBootAction A) : action(A) {}
    void SetSector(int, bool, bool, uint32_t, const std::vector<std::string> &) override {}
    void SetProgramAllowed(bool) override {}
    TBootChoice WaitForChoice() override
    {
        TBootChoice c;
        c.Action = action;
        c.Selected.fill(true);
        return c;
    }
    void Lock() override {}
    void ShowErasure(const std::string &) override {}
    void ShowProgram(const std::string &) override {}
    void ShowVerify(const std::string &) override {}
    void SetProgramBar(uint32_t, uint32_t) override {}
    void SetVerifyBar(uint32_t, uint32_t) override {}
    void SetSectorResult(int, bool, const std::string &) override {}
    void CloseView() override {}
    TBootAction action;
};

// The two device files and a small firmware file, made once in the scratch folder.
void Prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    q60fuzz::Application();
    q60fuzz::ScratchFile("MINIMON.HEX", ":10FA600000112233445566778899AABBCCDDEEFF9E\r\n:00000001FF\r\n");
    q60fuzz::ScratchFile("AM29F200.HEX", ":10E0000000112233445566778899AABBCCDDEEFF18\r\n:00000001FF\r\n");
    q60test::FirmwareImage fw;
    fw.Standard(5, 91, 1, 6);
    q60fuzz::ScratchFile("Q60_FUZZ_FW.HEX", fw.Hex({{0x0000, 0x003F},
                                                    {0x3EC0, 0x3FFF},
                                                    {0x4000, 0x40FF},
                                                    {0x5F00, 0x5FFF},
                                                    {SectorTrailerStart(2), 0x7FFF},
                                                    {SectorTrailerStart(3), 0xDFFF},
                                                    {SectorTrailerStart(4), 0x1FFFF},
                                                    {0x20000, 0x2003F},
                                                    {SectorTrailerStart(5), 0x2FFFF},
                                                    {0x30000, 0x3003F},
                                                    {SectorTrailerStart(6), 0x3FFFF}}));
    MiniMonTimings.ReadTimeoutMs = 250;
    MiniMonTimings.RetryWaitMs = 0;
    MiniMonTimings.ResyncWindowMs = 20;
    MiniMonTimings.ResyncStepMs = 1;
    MiniMonTimings.DrainWindowMs = 4;
    MiniMonTimings.CallTimeoutMs = 250;
    KeloQ60BootTimings.PowerOffMs = 0;
    KeloQ60BootTimings.PowerOnMs = 0;
    KeloQ60BootTimings.EraseTimeoutMs = 250;
    KeloQ60BootTimings.ProgramTimeoutMs = 250;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1 || Size > 65536)
        return 0;
    Prepare();
    DialogScript::ClearHistory();
    const uint8_t mode = Data[0];
    TScript script(Data + 1, Size - 1);
    q60fuzz::TPtyPeer peer([&script](const std::string &Burst) { return script.Answer(Burst); });
    {
        TKeloQ60Boot boot(nullptr, true, false, peer.Path(), 57600, 0,
                          q60fuzz::ScratchFolder() + "Q60_FUZZ_FW.HEX", std::string(), false);
        boot.MiniMon->DeviceFileFolder = q60fuzz::ScratchFolder();
        const TBootAction action = mode % 4 == 1   ? TBootAction::Program
                                   : mode % 4 == 2 ? TBootAction::Compare
                                   : mode % 4 == 3 ? TBootAction::Check
                                                   : TBootAction::None;
        boot.CreateView = [action](const TBootDialogSetup &, QWidget *) { return std::make_unique<TView>(action); };
        boot.ShowDifferences = [](const std::string &, const std::vector<std::string> &, QWidget *) {};
        if (boot.Initialize(nullptr, nullptr)) {
            q60fuzz::Check(boot.FlashSizeClass == 0 || boot.FlashSizeClass == 1, Target,
                           "initialised with an unknown flash size");
            TBootOpenDialog od;
            od.Execute = [](TBootOpenDialog &) { return true; };
            std::string folder;
            if (action != TBootAction::None && boot.SelectHexFile(od, folder) && boot.ReadQ60FirmwareAndPrepareBoot()) {
                bool p = false, c = false, k = false;
                boot.ExecuteBoot(p, c, k);
            }
        }
        boot.MiniMon->Close();
    }
    return 0;
}
