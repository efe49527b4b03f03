/*
 * Receives the cycles and events of one function area and passes them to its owner. The
 * constructor ties the object to the area, and StartReceiving opens the gate that ShowCycleValues
 * and HandleFAEvent both check. Cycle data is decoded into Values, reported element by element
 * through OnValue and, where a ring exists, recorded in it. Door, counting and temperature events
 * update the state kept here; door and counting events are also posted to the target window. The
 * Cycles counter links the two paths, since door changes and temperatures are stored with the
 * number of the cycle that follows them. CloseWindow ends it.
 */
#include "UnitFormKeloFAWinRingBuffer.h"

#include "UnitKeloMessages.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"
#include "SysUtils.h"
#include "UnitNorvLog.h"
#include "UnitNorvNumbers.h"
#include "UnitNorvSystem.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Bounds are 0x8001 to 0xBFFF, inside the range Windows leaves to applications from WM_APP
// (0x8000) on. 0 fails the test, so a message number of 0 turns that notification off.
bool MessageNumberValid(uint32_t N)
{
    return N > 0x8000 && N <= 0xBFFF;
}

std::string TimeText()
{
    return FormatDateTime("hh:nn:ss:zzz", Now());
}

// Reads two hex digits at At, in either letter case: "1F" gives 1 * 16 + 15 = 31. Returns -1 when
// fewer than two characters remain or one is no hex digit, so callers must test for a negative
// result.
int HexByte(const std::string &Text, size_t At)
{
    if (At + 2 > Text.size())
        return -1;
    int v = 0;
    for (size_t i = At; i < At + 2; ++i) {
        const char c = Text[i];
        v *= 16;
        if (c >= '0' && c <= '9')
            v += c - '0';
        else if (c >= 'A' && c <= 'F')
            v += c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v += c - 'a' + 10;
        else
            return -1;
    }
    return v;
}

} // namespace

TFormKeloFAWinRingBuffer::TFormKeloFAWinRingBuffer(bool AHalveValues, uint32_t DurationUs, uint32_t ACountMessage,
                                                   uint32_t ADoorMessage, HWND ATargetWindow,
                                                   TFAWinValueEvent AOnValue, TKeloFAQ60 *FA)
    : TargetWindow(ATargetWindow), DoorMessage(ADoorMessage), CountMessage(ACountMessage), HalveValues(AHalveValues),
      OnValue(std::move(AOnValue))
{
    if (!FA)
        throw std::invalid_argument("function area missing");
    ShownFA = FA;
    DoorChanges.reserve(10000);
    // At most 32 lists, matching the sensor indices 0 to 31 that HandleFAEvent accepts. Without
    // marked values or a cycle table there are none.
    if (FA->MarkedValues != 0 && FA->CycleTab)
        TemperatureLists.resize(std::min<size_t>(FA->CycleTab->SensorCount, 32));
    if (DurationUs != 0 && FA->CycleTab && FA->CycleTab->ElemCount > 0) {
        // The ring holds as many whole cycles as fit in the duration: 1000000 us at a cycle time
        // of 300 us gives 3333. A cycle time of 0, or one longer than the duration, gives 0 and no
        // ring, so each use of Ring must test it.
        const uint32_t capacity = FA->CycleTime != 0 ? DurationUs / FA->CycleTime : 0;
        if (capacity > 0)
            Ring = std::make_unique<TKeloSignalRingBuffer>(FA->CycleTab->ElemCount, int(capacity));
    }
}

TFormKeloFAWinRingBuffer::~TFormKeloFAWinRingBuffer() = default;

void TFormKeloFAWinRingBuffer::StartReceiving()
{
    Cycles = 0;
    ValuesArrived = false;
    Accepting = true;
    if (auto *fa = dynamic_cast<TKeloFAQ60 *>(ShownFA))
        fa->Reset();
}

void TFormKeloFAWinRingBuffer::CloseWindow()
{
    Accepting = false;
    // The area may already point to another window, which must stay registered. With ShownFA null
    // both handlers return at once, even if StartReceiving is called again.
    if (ShownFA && ShownFA->Window == this)
        ShownFA->Window = nullptr;
    ShownFA = nullptr;
}

void TFormKeloFAWinRingBuffer::ShowCycleValues(int Count, std::string &Data)
{
    if (AppTerminating || !ShownFA || Count <= 0 || !Accepting || !ShownFA->CycleTab)
        return;
    ValuesArrived = true;
    const TKeloCycleTab *tab = ShownFA->CycleTab;
    const int e = std::min<int>(tab->ElemCount, 256);
    size_t pos = 0;
    for (int c = 1; c <= Count; ++c) {
        for (int j = 1; j <= e; ++j) {
            uint16_t v = 0;
            // Values arrive low byte first: 0x34 0x12 becomes 0x1234. Where Data ends early, a
            // lone last byte counts as the low byte and missing values become 0, so nothing is
            // read past the end.
            if (pos + 1 < Data.size())
                v = uint16_t(uint8_t(Data[pos]) | (uint16_t(uint8_t(Data[pos + 1])) << 8));
            else if (pos < Data.size())
                v = uint8_t(Data[pos]);
            pos += 2;
            Values[size_t(j)] = v;
            if (HalveValues)
                HalvedValues[size_t(j)] = uint16_t(v >> 1);
        }
        // Of several cycles delivered together, the last one alone reaches OnValue, while the ring
        // and the counter take every one.
        if (c == Count && OnValue) {
            for (int j = 1; j <= e; ++j) {
                const TKeloCycleTabElem *el = tab->GetElem(j - 1);
                const TKeloSen *sen = el ? el->Sensor : nullptr;
                uint16_t position = 0;
                uint8_t sensorNumber = 0, areaElement = 0;
                if (sen) {
                    // Position: the element's place among its sensor's elements, up to the
                    // first element of the same sensor and number.
                    int first = j - 1;
                    // A sensor's element can stand in the table more than once; repeats take the
                    // position of the first. For a sensor whose entries have the numbers 1, 2, 1,
                    // the positions are 1, 2, 1.
                    for (int k = 0; k < j - 1; ++k) {
                        const TKeloCycleTabElem *o = tab->GetElem(k);
                        if (o && o->Sensor == sen && o->ElemNo == el->ElemNo) {
                            first = k;
                            break;
                        }
                    }
                    int before = 0;
                    for (int k = 0; k < first; ++k)
                        if (const TKeloCycleTabElem *o = tab->GetElem(k); o && o->Sensor == sen)
                            ++before;
                    position = uint16_t(before + 1);
                    if (const auto *q = dynamic_cast<const TKeloSenQ60 *>(sen))
                        areaElement = q->GetAreaElement(1);
                    if (const auto *c = dynamic_cast<const TKeloSenCom *>(sen))
                        sensorNumber = c->AnaIndex;
                }
                OnValue(Values[size_t(j)], uint16_t(j), sen ? position : uint16_t(0), sensorNumber,
                        el ? el->ElemNo : uint8_t(0), areaElement, ShownFA->FANo);
            }
        }
        std::lock_guard<std::mutex> g(lock_);
        // Values counts from 1, so the push skips the unused entry 0.
        if (Ring)
            Ring->Push(Values.data() + 1, e);
        ++Cycles;
    }
}

void TFormKeloFAWinRingBuffer::Post(uint32_t Message, WPARAM W, LPARAM L)
{
    if (!TargetWindow || !MessageNumberValid(Message))
        return;
    if (!PostMessage(TargetWindow, UINT(Message), W, L))
        ShowErrorMsg("PostMessage error");
}

void TFormKeloFAWinRingBuffer::HandleFAEvent(int Kind, std::string &Data)
{
    if (AppTerminating || !ShownFA || !Accepting)
        return;
    auto *fa = dynamic_cast<TKeloFAQ60 *>(ShownFA);
    switch (Kind) {
    case 1: {
        if (Data.empty() || !fa)
            return;
        const uint8_t state = uint8_t(Data[0]);
        if (state != 1 && state != 2)
            return;
        if (!fa->SetStatusFlag(state))
            return;
        DoorOpen = state == 2;
        if (!DoorOpen && Ring)
            PostCloseCycles = uint32_t(Ring->Capacity());
        // Bit 31 marks an opening, the lower bits the cycle that comes next. After 5 cycles an
        // opening is stored as 0x80000006, a closing as 6.
        DoorChanges.push_back((Cycles + 1) | (DoorOpen ? 0x80000000u : 0u));
        if (TargetWindow && MessageNumberValid(DoorMessage)) {
            AddLogLine("Door " + std::to_string(ShownFA->FANo) + ": " + (DoorOpen ? "opened at " : "closed at ") +
                       TimeText());
            Post(DoorMessage, ShownFA->FANo, DoorOpen ? 1 : 0);
        }
        break;
    }
    case 2:
        if (Data.empty())
            return;
        if (uint8_t(Data[0]) == 2)
            CountExpected = true;
        else if (uint8_t(Data[0]) == 1)
            CountExpected = false;
        break;
    case 3: {
        // A piece of an all-areas counting text may arrive cut short; it is no count.
        if (!CountExpected || Data.size() < 7)
            return;
        // One result is taken per announcement; a further one is dropped until a kind 2 event with
        // value 2 arrives.
        CountExpected = false;
        for (size_t i = 0; i < 3; ++i)
            CountBytes[i] = uint8_t(Data[i]);
        // Both counts are sent low byte first: 0x2C 0x01 is 300.
        CountIn = uint16_t(uint8_t(Data[3]) | (uint16_t(uint8_t(Data[4])) << 8));
        CountOut = uint16_t(uint8_t(Data[5]) | (uint16_t(uint8_t(Data[6])) << 8));
        if (TargetWindow && MessageNumberValid(CountMessage)) {
            AddLogLine("Door " + std::to_string(ShownFA->FANo) + ": counting result " + std::to_string(CountIn) + "," +
                       std::to_string(CountOut) + " received at " + TimeText());
            Post(CountMessage, ShownFA->FANo, 0);
        }
        break;
    }
    case 4: {
        if (!fa || fa->MarkedValues == 0 || Data.size() < 4)
            return;
        // The text starts with the sensor index and ends with the raw value, two hex digits each.
        // The minimum of four characters keeps the two from overlapping; anything between them is
        // ignored.
        const int index = HexByte(Data, 0);
        const int raw = HexByte(Data, Data.size() - 2);
        if (index < 0 || index > 31 || raw < 0)
            return;
        int celsius = 0;
        if (fa->SetSensorTemperature(index, uint8_t(raw), celsius) && size_t(index) < TemperatureLists.size())
            TemperatureLists[size_t(index)].emplace_back(IntToHex(uint32_t(raw), 2), Cycles + 1);
        break;
    }
    default:
        break;
    }
}
