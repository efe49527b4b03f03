// Fuzz target of what the firmware update engine reads from outside: the analyzer's
// configuration record (the old image whose kernel data and parameters the update carries)
// and the answers to its requests over VKX or KTLP (run level, sector erase, memory
// writes), given by the far side of a pseudo-terminal (FuzzPtyPeer.h) in step with the
// program, so that no input waits for a time-out of the link. No record or answer may crash
// the engine or make it hang, and an update reported successful was acknowledged at every
// step.
//
// Input: a mode byte (bit 0 KTLP; bits 1..2 the analyzer's start-up link: VKX, IBIS,
// J1708; bits 3..4 the update: the parameter block alone, or the firmware file with update
// type 1, 2 or 3; bit 5 preserve the parameters; bit 6 only the sensor addresses); a count
// byte and that many changes of the analyzer's configuration record (offset, two bytes low
// first, and a value); then per burst of the program a kind byte: 0 a raw piece (length
// byte, bytes); 1 the acknowledgement of the request's letter with a code byte; 2 an answer
// of a type, version and piece of payload; 3 the burst itself back (a line that echoes);
// 4 silence. A used-up script hangs the line up. With Q60_FUZZ_TRACE set every burst and its
// answer go to the error output.
#include "FuzzSupport.h"
#include "Q60FirmwareImage.h"
#include "UnitKeloJ1708.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Update.h"

// Last: the terminal header defines names (B0 ...) that the analyzer units use for fields.
#include "FuzzPtyPeer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr const char *Target = "UpdateLinkFuzz";
constexpr uint8_t Address = 1;

std::string VkxFrame(char Type, uint8_t Version, const std::string &Payload)
{
    std::string f = "KELO";
    f += char(254);
    f += char(Address);
    f += char(Payload.size() + 2);
    f += Type;
    f += char(Version);
    f += Payload;
    uint8_t check = 0xFF;
    for (char c : f)
        check ^= uint8_t(c);
    return f + char(check);
}

std::string KtlpMessage(char Type, uint8_t Version, const std::string &Payload)
{
    std::string m;
    m += char(J1708AnalyzerMids[Address - 1]);
    m += char(254);
    m += char(J1708PcMid);
    m += 'I';
    m += char(Payload.size() + 2);
    m += Type;
    m += char(Version);
    m += Payload;
    uint8_t sum = 0;
    for (char c : m)
        sum = uint8_t(sum + uint8_t(c));
    return m + char(uint8_t(-sum));
}

class TScript {
public:
    TScript(q60fuzz::TInput &In, bool Ktlp) : in_(In), ktlp_(Ktlp), trace_(std::getenv("Q60_FUZZ_TRACE") != nullptr) {}
    std::optional<std::string> Answer(const std::string &Burst)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (in_.Empty()) {
            if (trace_)
                std::fprintf(stderr, "burst of %zu bytes -> hang up\n", Burst.size());
            return std::nullopt;
        }
        std::string out;
        const uint8_t kind = in_.Byte() % 5;
        // The request's type letter: after "KELO", addresses and length, or in the tunnel.
        const size_t at = ktlp_ ? Burst.find('I') + 2 : Burst.find("KELO") + 7;
        const char letter = at < Burst.size() ? Burst[at] : 'U';
        switch (kind) {
        case 0: out = in_.Piece(); break;
        case 1: {
            const char code = char(in_.Byte());
            const std::string payload = std::string(1, letter) + code + in_.Take(1);
            out = ktlp_ ? KtlpMessage('E', 0x10, payload) : VkxFrame('E', 0x10, payload);
            break;
        }
        case 2: {
            const char type = char(in_.Byte());
            const uint8_t version = in_.Byte();
            const std::string payload = in_.Piece();
            out = ktlp_ ? KtlpMessage(type, version, payload.substr(0, 13)) : VkxFrame(type, version, payload);
            break;
        }
        case 3: out = Burst; break;
        default: break;
        }
        if (trace_) {
            std::string hex;
            for (char c : Burst.substr(0, 24))
                hex += "0123456789ABCDEF"[uint8_t(c) >> 4], hex += "0123456789ABCDEF"[uint8_t(c) & 15], hex += ' ';
            std::fprintf(stderr, "burst %s(%zu bytes) -> kind %d, %zu bytes\n", hex.c_str(), Burst.size(), kind,
                         out.size());
        }
        return out;
    }

private:
    std::mutex lock_;
    q60fuzz::TInput &in_;
    bool ktlp_;
    bool trace_;
};

// The analyzer's configuration record of a standard image, and the new firmware file.
const TKeloQ60ConfigRecord &StandardRecord()
{
    static const TKeloQ60ConfigRecord record = [] {
        q60fuzz::Application();
        q60test::FirmwareImage fw;
        fw.Standard();
        uint8_t *chip = fw.At(KernelDataAddress) + KernelFields[10].Offset12;
        std::memset(chip, 0, 14);
        std::memcpy(chip, "AM29F400BB", 10);
        fw.FixCrcs();
        TKeloQ60Mem image;
        int lines = 0, io = 0, code = 0;
        if (!image.LoadFirmwareFile(q60fuzz::ScratchFile("old.hex", fw.FullHex()), lines, io, code))
            std::abort();
        TKeloAnaCom ana(TKeloDevInfo{});
        if (!image.StoreToAnalyzer(&ana, code))
            std::abort();
        // The new firmware: other parameters, a newer platform.
        q60test::FirmwareImage next;
        next.Standard(5, 92);
        PutLE16(next.At(CfgDeviceAddress), 9);
        next.FixCrcs();
        q60fuzz::ScratchFile("Q60_NEW_FW.HEX", next.Hex({{0x3EC4, 0x3FFF},
                                                         {0x4000, 0x5FFF},
                                                         {0x6000, 0x600F},
                                                         {SectorTrailerStart(2), 0x7FFF},
                                                         {SectorTrailerStart(3), 0xDFFF},
                                                         {SectorTrailerStart(4), 0x1FFFF},
                                                         {0x20000, 0x2003F},
                                                         {SectorTrailerStart(5), 0x2FFFF},
                                                         {0x30000, 0x3003F},
                                                         {SectorTrailerStart(6), 0x3FFFF}}));
        return ana.Config;
    }();
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1 || Size > 16384)
        return 0;
    const TKeloQ60ConfigRecord &standard = StandardRecord();
    q60fuzz::TInput in(Data, Size);
    const uint8_t mode = in.Byte();
    const bool ktlp = mode & 1;
    TKeloAnaCom ana(TKeloDevInfo{});
    ana.Info.Id = Address;
    ana.StartupIsIbis = ((mode >> 1) & 3) == 1;
    ana.StartupIsJ1708 = ((mode >> 1) & 3) == 2;
    ana.Asc0BaudRate = 9600;
    ana.Config = standard;
    ana.ConfigState = 2;
    for (int n = in.Byte() % 17; n > 0; --n) {
        const uint16_t offset = in.Word();
        ana.Config.Bytes[offset % Q60ConfigRecordSize] = in.Byte();
    }

    TScript script(in, ktlp);
    q60fuzz::TPtyPeer peer([&script](const std::string &Burst) { return script.Answer(Burst); });
    const int path = (mode >> 3) & 3;
    std::vector<std::string> log;
    TQ60Update update(64, peer.Path(), "Fz1.0", ktlp, path == 0 ? Q60UpdateParamsOnly : path, mode & 64, mode & 32,
                      [&log](const std::string &, int, const std::string &Log) {
                          if (!Log.empty())
                              log.push_back(Log);
                      });
    if (std::getenv("Q60_FUZZ_TRACE") && update.Port()) {
        update.Port()->SetLogFileName(q60fuzz::ScratchFolder() + "SerialLog.txt");
        update.Port()->SetLogging(true);
    }
    update.RequestTimeoutMs = 250;
    update.EraseTimeoutMs = 250;
    update.SettleMs = 0;
    // Two questions after the restart.
    update.RestartTimeoutMs = 1000;
    std::string error;
    bool ok = false, raised = false;
    try {
        if (path == 0) {
            ok = update.ExecuteParameterUpdate(&ana, error);
        } else {
            TKeloStringList analyzers, files;
            analyzers.AddObj("analyzer", &ana);
            files.Add(q60fuzz::ScratchFolder() + "Q60_NEW_FW.HEX");
            ok = update.Execute(analyzers, files, error);
        }
    } catch (const std::exception &) {
        raised = true;   // a port the system refused; the program shows the text
    }
    q60fuzz::Check(raised || ok == error.empty(), Target, "success with an error text, or failure without one");
    if (ok) {
        bool programmed = false;
        for (const std::string &l : log)
            programmed = programmed || l.rfind("Q60 Flash EPROM programmed successfully.", 0) == 0;
        q60fuzz::Check(programmed, Target, "success without the flash programmed");
    }
    return 0;
}
