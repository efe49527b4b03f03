// Fuzz target of KeloAssign's detection input: the installation-mode values and events of
// a function area as its invisible window receives them, handed element by element to the
// detection by covering sensors, whose ticks classify the sensors. The input sets up the
// area (its cycle table over up to eight sensors, the detection's options, a ring) and then
// runs events: value batches, area events, ticks, the next position and limit texts. No
// input may crash either, and a tick only ever names sensors that exist.
#include "FuzzSupport.h"
#include "UnitFormKeloFAWinRingBuffer.h"
#include "UnitKeloAssignDetection.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitNorvSystem.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace {
constexpr const char *Target = "DetectionFuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > 8192)
        return 0;
    AppTerminating = false;
    q60fuzz::TInput in(Data, Size);
    const int sensorCount = in.Byte() % 8 + 1;
    const uint8_t options = in.Byte();

    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    TKeloFACom fa(info);
    fa.FANo = uint8_t(in.Byte() % 9);
    fa.CycleTime = 20000;
    info.Kind = KeloKindSensor;
    std::array<std::unique_ptr<TKeloSenCom>, 8> sensors;
    for (int s = 0; s < sensorCount; ++s) {
        sensors[size_t(s)] = std::make_unique<TKeloSenCom>(info);
        sensors[size_t(s)]->AnaIndex = uint8_t(in.Byte());
        sensors[size_t(s)]->SetAreaElement(1, in.Byte());
    }
    const int elements = in.Byte() % 65;
    fa.CycleTab->ElemCount = elements;
    for (int i = 0; i < elements; ++i) {
        TKeloCycleTabElem *e = fa.CycleTab->GetElem(i);
        const uint8_t b = in.Byte();
        e->Sensor = (b & 0x80) ? nullptr : sensors[size_t(b % sensorCount)].get();
        e->ElemNo = in.Byte();
    }

    TKeloAssignDetection detection;
    detection.Rnge7 = options & 1;
    detection.NineElements = options & 2;
    detection.HoldSeconds = uint8_t(options >> 4);
    detection.Start(sensorCount);
    TFormKeloFAWinRingBuffer window(
        options & 4, (options & 8) ? 3 * 20000 : 0, 0, 0, 0,
        [&detection](uint16_t Value, uint16_t, uint16_t Position, uint8_t SensorNumber, uint8_t, uint8_t, uint8_t) {
            detection.Accumulate(Value, SensorNumber, Position);
        },
        &fa);
    fa.Window = &window;
    window.StartReceiving();

    while (!in.Empty()) {
        const uint8_t event = in.Byte();
        switch (event % 5) {
        case 0: {
            std::string values = in.Piece();
            window.ShowCycleValues(event >> 3, values);
            break;
        }
        case 1: {
            std::string piece = in.Piece();
            window.HandleFAEvent(event >> 3, piece);
            break;
        }
        case 2: {
            const TDetectTickResult r = detection.Tick([&](int Sensor) { return Sensor == (event >> 3); });
            q60fuzz::Check(r.State <= dsAlready, Target, "a tick state outside the list");
            q60fuzz::Check(r.Identified >= 0 && r.Identified <= sensorCount && r.Pending >= 0 &&
                               r.Pending <= sensorCount,
                           Target, "a tick names a sensor that does not exist");
            break;
        }
        case 3:
            detection.NextPosition();
            break;
        default:
            detection.ApplyLimitsText(in.Piece());
            q60fuzz::Check(detection.LowLimit <= 255 && detection.HighLimit <= 4095, Target,
                           "detection limits out of range");
            break;
        }
    }
    window.CloseWindow();
    return 0;
}
