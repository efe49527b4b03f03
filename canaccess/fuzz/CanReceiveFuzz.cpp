// Random read records from the adapter library through the CAN receive path:
// the receive step copies each record into the dispatch ring (cutting the
// length, counting lost frames), and the dispatch routine hands the frames to
// a wait (the answers a request collects) or to the bus handlers. Nothing may
// crash, no frame may come out longer than 8 bytes, and the ring never holds
// more than it can.
//
// Input: a mode byte (bit 0: a wait is collecting answers; bits 1..3: which
// answers it takes), an expected count, then records of a kind byte and the
// library's 52-byte read record.
#include "UnitKeloCANCl.h"
#include "UnitKeloCANReceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

constexpr size_t RecordSize = 1 + CanReadRecordSize;

const uint8_t *records = nullptr;
size_t recordCount = 0, nextRecord = 0;

int32_t FakeReadAc(void *Record)
{
    if (nextRecord >= recordCount)
        return CanKindNothing;
    const uint8_t *r = records + RecordSize * nextRecord++;
    std::memcpy(Record, r + 1, CanReadRecordSize);
    // Kinds the library gives and some it never should.
    static const int32_t kinds[] = {CanKindNothing, CanKindStandardFrame, 2, 8, CanKindExtendedFrame, 11, 12,
                                    CanKindErrorFrame, -1, 0x7FFFFFFF};
    return kinds[r[0] % (sizeof kinds / sizeof kinds[0])];
}

struct Unit {
    Unit()
    {
        InitializeKeloCANCl();
        event = new TCanEvent(true);
        dispatch = new TCANBufferClass(dispatchEntries.data(), CanDispatchCapacity, &event);
        send = new TCANBufferClass(sendEntries.data(), CanSendCapacity, &event);
    }
    ~Unit() { FinalizeKeloCANCl(); }
    std::vector<CanFrameEntry> dispatchEntries = std::vector<CanFrameEntry>(CanDispatchCapacity + 1);
    std::vector<CanFrameEntry> sendEntries = std::vector<CanFrameEntry>(CanSendCapacity + 1);
    TCanEvent *event;
    TCANBufferClass *dispatch, *send;
};

// The answer sets a request may wait for (never the device answer, whose
// handling sends queries of its own and pauses for them).
TCanCodeSet WaitedCodes(uint8_t Select)
{
    TCanCodeSet s;
    switch (Select % 4) {
    case 0: s.set(CanFnVkxAnswer); break;
    case 1: s.set(CanFnAnalyzerAnswer); s.set(CanFnFAAnswer); s.set(CanFnReportedSensor); break;
    case 2: s.set(101); s.set(105); break;
    default: s.set(); s.reset(CanFnDeviceAnswer); break;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Unit unit;
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    records = data + 2;
    recordCount = (size - 2) / RecordSize;
    nextRecord = 0;

    TCanDllFunctions saved = CanDll;
    CanDll.ReadAc = FakeReadAc;
    CanDispatchBuffer = unit.dispatch;
    CanSendBuffer = unit.send;
    unit.dispatch->Clear();
    unit.send->Clear();
    CanRunning = true;
    TCanKeloReceiver &r = *CanReceiver;
    const bool waiting = (mode & 1) != 0;
    if (waiting) {
        TCanCodeSet classes;
        classes.set();
        r.SetExpectedFrames(WaitedCodes(mode >> 1), classes, data[1]);
    }
    for (size_t i = 0; i < recordCount; ++i) {
        ReadCanFrames();
        Check(unit.dispatch->Count() <= CanDispatchCapacity);
        if (i % 8 == 7)
            r.DispatchFrames();
    }
    r.DispatchFrames();
    Check(unit.dispatch->IsEmpty());
    if (waiting) {
        TCanKeloFrame f;
        for (int i = 0; r.GetFrame(i, f); ++i)
            Check(f.Length <= 8);
        // What a VKX request does with the answers it collected.
        bool failed = false;
        std::string text;
        r.VkxAnswer.Clear();
        while (r.FrameCount() > 0)
            r.CheckVkxAnswer(failed, text);
        Check(r.VkxAnswer.Payload.size() <= 190);
        r.Waiting = false;
        r.ClearFrames();
    }
    CanRunning = false;
    CanDispatchBuffer = nullptr;
    CanSendBuffer = nullptr;
    CanDll = saved;
    return 0;
}
