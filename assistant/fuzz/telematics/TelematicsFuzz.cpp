// Fuzz target of the replies the telematics (ZORAVE) module and its analyzer give to the
// assistant's module update: run level, version, loader start, sector erases, writes, the
// position query after the reset and the final reset, every request answered by a script
// through the real VKX protocol stack. No reply may crash the update or make it claim
// success without every step answered; whatever happens, it ends.
//
// Per request: a count byte (0..3 frames), then per frame a kind byte: 0x80 and above
// sends a raw piece (a length byte and its bytes); below, a whole VKX frame from the
// module (kind bit 0) or the analyzer, to the PC (or, with bit 1, to address 1), with a
// type and a version byte and a piece as payload. A used-up script answers nothing. With
// Q60_FUZZ_TRACE set the result goes to the error output (to make seeds).
//
// The line answers in step: a request's answer has gone through the protocol stack into the
// queue before the update looks there, so that the queue never waits, a frame cut short ends
// at once, and the update's own waits pass on the harness's clock (FuzzClock.h).
#include "FuzzClock.h"
#include "FuzzSupport.h"
#include "LoopbackThread.h"
#include "UnitKeloCommunicator.h"
#include "UnitKeloProtocol.h"
#include "UnitTelematics.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr const char *Target = "TelematicsFuzz";
constexpr uint8_t Analyzer = 5;

// A line whose far side is the script.
class TScriptedLine : public TLoopbackThread {
public:
    TScriptedLine(const uint8_t *Data, size_t Size) : TLoopbackThread({&KeloUniversalProtocol}, 0), in_(Data, Size)
    {
        MessageThreadFor(&KeloUniversalProtocol)->Queue()->TimeUnit = 0;
    }
    void Write(const uint8_t *, int32_t) override
    {
        std::string answer;
        {
            std::lock_guard<std::mutex> g(lock_);
            const int count = in_.Byte() % 4;
            for (int i = 0; i < count && !in_.Empty(); ++i) {
                const uint8_t kind = in_.Byte();
                if (kind & 0x80) {
                    answer += in_.Piece();
                    continue;
                }
                std::string f = "KELO";
                f += char((kind & 2) ? 1 : 254);
                f += char((kind & 1) ? ZmsFlash::ModuleAddress : Analyzer);
                const char type = char(in_.Byte());
                const char version = char(in_.Byte());
                const std::string payload = in_.Piece().substr(0, 200);
                f += char(payload.size() + 2);
                f += type;
                f += version;
                f += payload;
                uint8_t check = 0xFF;
                for (char c : f)
                    check ^= uint8_t(c);
                answer += f + char(check);
            }
        }
        if (!answer.empty())
            Feed(answer);
    }
    std::unique_ptr<TMessage> ReceiveMessage(TProtocolClass Protocol, int TimeoutMs) override
    {
        const TMessageThread *stack = MessageThreadFor(Protocol);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stack->Settled())
            if (std::chrono::steady_clock::now() > until)
                q60fuzz::Check(false, Target, "the protocol stack did not take in the answer");
            else
                std::this_thread::yield();
        return TLoopbackThread::ReceiveMessage(Protocol, TimeoutMs);
    }

private:
    std::mutex lock_;
    q60fuzz::TInput in_;
};

class TSilentUi : public TZmsUpdateUi {
public:
    explicit TSilentUi(std::string File) : file_(std::move(File)) {}
    bool ConfirmReady(const std::string &) override { return true; }
    void Information(const std::string &) override {}
    void Error(const std::string &) override {}
    void Warning(const std::string &) override {}
    bool AskContinue(const std::string &) override { return ++asked_ < 3; }
    std::string ChooseFile() override { return file_; }
    void SetBusy(bool) override {}
    void ProgressStart(const std::string &) override {}
    void ProgressMaximum(int) override {}
    void ProgressStep() override {}
    void ProgressFinish(bool, const std::string &) override {}

private:
    std::string file_;
    int asked_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    q60fuzz::Application();
    const q60fuzz::TSteppedClock clock;
    // The new module software: a name record, one record of each pass, the end.
    static const std::string file = q60fuzz::ScratchFile(
        "ZMS0200.hex", ":0410000041424344E2\r\n:02110000AABB88\r\n:022000001122AB\r\n:00000001FF\r\n");
    TScriptedLine line(Data, Size);
    TAnalyzerLink link;
    link.UseThread(&line, Analyzer);
    TSilentUi ui(file);
    TZmsUpdater updater(link, ui);
    TZmsTimings &t = updater.Timings;
    t.AfterSendMs = 0;
    t.ReceiveMs = 2;
    t.RetryPauseMs = 0;
    t.Attempts = 2;
    t.EraseFirstReceiveMs = 2;
    t.AnalyzerWaitMs = 0;
    t.ResetAnswerMs = 10;
    t.ResetConfirmMs = 10;
    t.ResetPauseMs = 1;
    const TZmsUpdateResult result = updater.Run();
    if (std::getenv("Q60_FUZZ_TRACE"))
        std::fprintf(stderr, "result %d, error '%s', erased %zu sectors\n", int(result), updater.ErrorText().c_str(),
                     updater.ErasedSectors().size());
    q60fuzz::Check(result != TZmsUpdateResult::Complete || (updater.LoaderStarted() && updater.AnsweredAfterReset()),
                   Target, "an update complete without the loader or the module's answer after the reset");
    link.Disconnect();
    return 0;
}
