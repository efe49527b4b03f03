// Fuzz target of the replies KeloCanAddressTool's sensor updates read: the microcontroller
// update through the sensor's boot loader, the PLD command batches and the EEPROM image
// writer, each answered by a script (CanReplyScript.h). Every reply reaches the worker
// itself (as if the dispatcher had sorted it there), so that its own checks meet replies
// of any class and sender. The first byte picks the update (and the boot loader's NNB and
// CRIS); no reply may crash a worker or keep it waiting beyond its own time-outs. The
// replies are in the worker's queue once a request is sent: the queues of the workers that
// wait on them never wait (a time unit of 0, which a worker takes over), and the workers'
// polls and pauses pass on the harness's clock (FuzzClock.h).
#include "CanReplyScript.h"
#include "FuzzClock.h"
#include "UnitConfigUpdate.h"
#include "UnitPldUpdate.h"
#include "UnituCUpdate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char *Target = "SensorUpdateFuzz";
constexpr uint32_t Node = 0x31;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1 || Size > 16384)
        return 0;
    const uint8_t mode = Data[0];
    q60fuzz::TCanReplyScript script(Data + 1, Size - 1, true);
    TUpdateThread *worker = nullptr;
    const q60fuzz::TSteppedClock clock;
    TFakeCanThread thread;
    thread.SetResponder([&](const TSentFrame &f) {
        for (auto &m : script.Answer(f))
            if (worker)
                worker->PutReply(ClassifyCanReply(std::move(m)));
        return TReplies();
    });
    TEepromImage read{}, work{};
    read[0] = 2;
    read[1] = 16;
    StoreImageChecksum(read);
    work = read;
    work[41] = 7;
    const TUpdateSensor sensor{&read, &work, Node, true, 2};
    // A worker's whole run, every reply handed to it. Whatever it met, it ends by telling
    // its outcome (success or failure, as its flag says) and leaves the count of running
    // workers.
    auto run = [&worker](TUpdateThread &Worker) {
        int status = UpdateStatusIdle;
        Worker.OnStatus = [&status](TUpdateThread *, int Status) { status = Status; };
        worker = &Worker;
        RunningUpdateThreads = 1;
        Worker.Start();
        Worker.WaitFor();
        worker = nullptr;
        q60fuzz::Check(status == UpdateStatusSuccess || status == UpdateStatusFailed, Target,
                       "a worker that ended without telling its outcome");
        q60fuzz::Check((status == UpdateStatusSuccess) == Worker.Success(), Target,
                       "a worker whose outcome and success flag differ");
        q60fuzz::Check(RunningUpdateThreads == 0, Target, "a worker still counted as running after its end");
    };

    // The EEPROM writer polls its queue for a window of that unit (below): it keeps 1.
    if (mode % 3 != 2)
        thread.Queue()->TimeUnit = 0;
    switch (mode % 3) {
    case 0: {
        // Two pages of program data and the header.
        std::array<uint8_t, 14> header{2, 16, '0', '2', '3', '1', 'a', 't', 'm', '_', '1', '2', 0, 0};
        std::vector<uint8_t> program(200, 0x5A);
        // NNB below 255: the boot loader's SELECT_NODE then waits 1 s, not 30 s.
        TuCUpdateThread uc(&thread, header, sensor, 0x0100, program, uint8_t((mode >> 2) & 15), uint8_t(mode >> 4));
        uc.BootModePauseMs = 0;
        run(uc);
        break;
    }
    case 1: {
        TPldUpdateThread pld(&thread, std::make_shared<std::vector<uint8_t>>(), 0, sensor);
        worker = &pld;
        // A mix of the library's calls: pins, pauses, reads, clocks and flushes.
        for (int i = 0; i < 24; ++i) {
            try {
                switch (((mode >> 2) + i * 7) % 5) {
                case 0: pld.AddCommand(PldSetPin, true, uint8_t(i | 0x80)); break;
                case 1: pld.AddCommand3(PldPause, uint8_t(i), 0); break;
                case 2: pld.AddCommand(PldReadPin); break;
                case 3: pld.AddCommand(PldClock); break;
                default: pld.FlushBatch(); break;
                }
            } catch (const EUpdateError &) {
            }
        }
        worker = nullptr;
        break;
    }
    default: {
        TCOnfigUpdateThread config(&thread, sensor);
        config.ReplyWindowMs = 2;
        run(config);
        break;
    }
    }
    return 0;
}
