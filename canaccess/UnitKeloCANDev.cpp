/*
 * Builds the analyzer, its sensors and its function areas from the CAN frames that describe them,
 * then turns cycle frames into numbered element values, temperatures and door states. The
 * analyzer's frame has to come first: it sets the counts and restarts the two counters from which
 * the later area and sensor frames take their 1-based numbers. Once an area's cycle table is
 * filled, its sensor groups must be built, because decoding finds the sender's position among the
 * area's sensor records and adds the packet offset to the first element of the group at that
 * position. Decoded values go to the receiver's cycle value handler, while temperatures and door
 * states are posted to the area's window.
 */
#include "UnitKeloCANDev.h"

#include "UnitKeloCycleTabList.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvCAN.h"

#include <algorithm>

namespace {

// Each half of the byte is one decimal digit, so 0x25 gives 2 * 10 + 5 = 25.
uint8_t BcdValue(uint8_t B)
{
    return static_cast<uint8_t>((B >> 4) * 10 + (B & 15));
}

// The cycle times a sensor type may run at.
bool CycleTimeFits(uint8_t TypeCode, uint16_t CycleTime)
{
    // The older sensors (type code 0) run at any cycle time they were given.
    if (TypeCode == 0x00)
        return true;
    return CycleTime == 4000 || CycleTime == 8000;
}

} // namespace

// ------------------------------------------------------------------ analyzer

TKeloAnaCan::TKeloAnaCan(const TKeloDevInfo &Info) : TKeloQ60(Info) {}

// The result tells whether the frame was an analyzer answer, not whether its content was good:
// counts outside 1 to 8 still return true and show up in Valid. The counters restart before the
// function code is checked, so numbering begins anew even when the frame is refused.
bool TKeloAnaCan::SetupFromFrame(const TCanKeloFrame &Frame)
{
    const bool base = Setup();
    FACounter = 0;
    SensorCounter = 0;
    if (Frame.FunctionCode() != CanFnAnalyzerAnswer)
        return false;
    FACount = Frame.Data[0];
    SensorCount = Frame.Data[1];
    Valid = base && FACount >= 1 && FACount <= 8 && SensorCount >= 1 && SensorCount <= 8;
    return true;
}

// Indexes count from 1 and are bounded by the count from the analyzer's frame, so that frame must
// be read first. An index out of range is ignored silently.
void TKeloAnaCan::SetFA(int Index, TKeloFA *FA)
{
    if (Index >= 1 && Index <= FACount && Index <= KeloMaxFAs)
        FunctionAreas[static_cast<size_t>(Index)] = FA;
}

void TKeloAnaCan::SetSensor(int Index, TKeloSen *Sensor)
{
    if (Index >= 1 && Index <= SensorCount && Index <= KeloMaxSensors)
        Sensors[static_cast<size_t>(Index)] = Sensor;
}

// Reads the counter without advancing it; the area's setup calls NextFAIndex beforehand. Index is
// written even when the result is false.
bool TKeloAnaCan::TakeFAIndex(uint8_t &Index) const
{
    Index = FACounter;
    return IsValidFAIndex(Index);
}

bool TKeloAnaCan::TakeSensorIndex(uint8_t &Index) const
{
    Index = SensorCounter;
    return IsValidSensorIndex(Index);
}

void TKeloAnaCan::BuildAnalyzerInfo(CanAnalyzerInfo &Out) const
{
    Out.Text1 = (ProductName.empty() ? std::string("KELO-Q60C") : ProductName) + " @ " + Info.PortName.str();
    Out.Text2 = Info.TypeText.str();
    Out.Number = DeviceAddress;
    Out.Text3 = ShownFirmwareName(AdaptedFirmwareName);
    if (!ConfigDate.empty())
        Out.Text3 += " [" + ConfigDate + "]";
}

// ------------------------------------------------------------------ sensor

TKeloSenCan::TKeloSenCan(const TKeloDevInfo &Info) : TKeloSenQ60(Info) {}

// Bit 7 is kept apart from the type: 0xFB is type 0x7B with the suffix wanted. Types other than
// 0x7A and 0x7B keep the name they had, and just the suffix is adjusted.
void TKeloSenCan::NameByFlags(uint8_t Flag)
{
    const uint8_t t = Flag & 0x7F;
    if (t == 0x7A || t == 0x7B)
        Name = "RNGE7.xx";
    Toggle180Suffix((Flag & 0x80) != 0, Name);
}

std::string TKeloSenCan::DisplayName() const
{
    return TKeloDevice::DefaultName(KeloKindSensor) + " " +
           (FromAnalyzer() ? std::to_string(AnalyzerSensorIndex) : Info.TypeText.str()) + " [" +
           CanIdToHex(Info.Id) + "]";
}

// The caller receives the new object. With FramesPerCycle at 0 the decoders drop this sensor's
// cycle frames until packet 3 of its setup has given the element count.
TKeloSenCan *TKeloSenCan::CreateOnBus(const TKeloDevInfo &Info, bool FromAnalyzer)
{
    auto *s = new TKeloSenCan(Info);
    s->SetNoPartnerSync(FromAnalyzer);
    s->StatusPacketCounter = 0;
    s->FramesPerCycle = 0;
    return s;
}

// Works from the last slot down and stops at the first one in use, so just the unused tail turns
// to 0. With slots 2 and 3 at 0xFF both are cleared; with slot 2 at 0xFF but slot 3 in use, slot 2
// stays as it is.
void TKeloSenCan::ClearUnusedAreaSlots()
{
    for (int k = 3; k >= 1; --k) {
        TKeloSenQ60AreaSlot &slot = AreaSlots[static_cast<size_t>(k)];
        if (slot.Extra != 0xFF || slot.ElementNumber != 0xFF)
            break;
        slot.Extra = 0;
        slot.ElementNumber = 0;
    }
}

// A sensor is described by four packets, numbered in the low half of byte 0. The result concerns
// this packet alone, and frames with other function codes return true and change nothing. Valid is
// decided when packet 4 arrives, so the other three must have passed before it.
bool TKeloSenCan::SetupFromFrame(const TCanKeloFrame &Frame, TKeloAnaCan *Analyzer)
{
    const uint8_t code = Frame.FunctionCode();
    if (code != CanFnReportedSensor && code != CanFnSensorData)
        return true;
    const auto &d = Frame.Data;
    // A frame after a completed setup starts a new round: the old packet marks are dropped, and
    // all four packets must pass again before the sensor is valid.
    if (Valid) {
        Valid = false;
        PacketOk.fill(false);
    }
    bool ok = true;
    const int p = d[0] & 0x0F;
    switch (p) {
    case 1: {
        // Numbers are given in the order in which first packets arrive, and each packet 1 handled
        // here advances the analyzer's counter, a repeated one included.
        if (code == CanFnReportedSensor && Analyzer) {
            Analyzer->NextSensorIndex();
            uint8_t index = 0;
            ok = Analyzer->TakeSensorIndex(index);
            AnalyzerSensorIndex = index;
        }
        CanAddress = d[1] & 0x7F;
        // Bit 7 marks the master sensor; the word keeps 1 for a slave.
        MasterSlave = (d[1] & 0x80) ? 0 : 1;
        for (int k = 1; k <= 3; ++k) {
            SetAreaExtra(k, d[static_cast<size_t>(2 * k)]);
            SetAreaElement(k, d[static_cast<size_t>(2 * k + 1)]);
            // An unused area comes as 0xFF and passes this test, while a 0 in either byte fails
            // the packet. The 0xFF pairs at the end are turned to 0 afterwards.
            ok = ok && d[static_cast<size_t>(2 * k)] > 0 && d[static_cast<size_t>(2 * k + 1)] > 0;
        }
        ClearUnusedAreaSlots();
        break;
    }
    case 2: {
        uint8_t flag = d[1];
        // Type 0x7B is always treated as having bit 7 set, so it gets the suffix; the type code
        // taken below remains 0x7B.
        if (flag == 0x7B)
            flag = 0xFB;
        Flags = flag;
        const uint8_t t = flag & 0x7F;
        TypeCode = t;
        NameByFlags(flag);
        // The number is 24 bits, highest byte first: 1, 2, 3 gives 0x010203. A value of 0 fails
        // the packet.
        SensorId = static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 8 | d[4];
        ConfigByte = d[5];
        CycleTime = static_cast<uint16_t>(d[6] << 8 | d[7]);
        // The index comes from packet 1, so the analyzer learns flags and name here only if that
        // packet was handled earlier.
        if (Analyzer && AnalyzerSensorIndex > 0) {
            Analyzer->SetSensorInfoByte(AnalyzerSensorIndex, Flags);
            Analyzer->SetSensorTypeName(AnalyzerSensorIndex, Name);
        }
        ok = ok && SensorId > 0;
        // A reported sensor must have a cycle time that fits its type; in the other kind of frame
        // 0 is accepted as well.
        if (code == CanFnReportedSensor)
            ok = ok && CycleTimeFits(t, CycleTime);
        else
            ok = ok && (CycleTimeFits(t, CycleTime) || CycleTime == 0 || CycleTime == 4000);
        break;
    }
    case 3: {
        const int count = d[1];
        SetElementCount(count);
        for (int i = 0; i < 6; ++i)
            SetElementAddress(i, d[static_cast<size_t>(2 + i)]);
        // Three elements go into a frame, rounded up: 11 elements give 13 / 3 = 4 frames, and 3
        // give 5 / 3 = 1. The decoders use this as the highest packet number they accept.
        FramesPerCycle = (count + 2) / 3;
        ok = ok && count >= 1 && count <= 11;
        break;
    }
    case 4:
        // Continues after the six addresses of packet 3, filling places 6 to 10, which makes up
        // the maximum of 11 elements.
        for (int i = 0; i < 5; ++i)
            SetElementAddress(6 + i, d[static_cast<size_t>(1 + i)]);
        ok = true;
        break;
    default:
        return ok;
    }
    PacketOk[static_cast<size_t>(p)] = ok;
    if (p == 4)
        Valid = PacketOk[1] && PacketOk[2] && PacketOk[3] && PacketOk[4];
    return ok;
}

// ------------------------------------------------------------------ function area

TKeloFACan::TKeloFACan(const TKeloDevInfo &Info) : TKeloFAQ60(Info)
{
    CanFlag = true;
    // Temperature elements are marked in CAN areas.
    MarkedValues = 1;
    FAAddr = 0;
}

// Unlike the analyzer's setup, this returns Valid itself. The analyzer's area counter advances
// before the content is checked, so an area with bad values still uses up a number.
bool TKeloFACan::SetupFromFrame(const TCanKeloFrame &Frame, TKeloAnaCan *AnalyzerCan)
{
    const bool base = Setup();
    if (Frame.FunctionCode() != CanFnFAAnswer)
        return false;
    if (AnalyzerCan) {
        AnalyzerCan->NextFAIndex();
        Analyzer = AnalyzerCan;
    }
    const auto &d = Frame.Data;
    FAAddr = d[0];
    FunctionBits = d[1];
    DoorType = d[2];
    SensorCount = d[3];
    CycleTime = static_cast<uint16_t>(d[4] << 8 | d[5]);
    SetId(FAAddr);
    // A repeated answer starts the table over. While ElemCount is 0 the decoders find no element
    // in range, so cycle values are dropped until the table is filled again.
    if (CycleTab) {
        CycleTab->Clear();
        CycleTab->Description = GetMsg(CanUnitTexts, 42);
        CycleTab->SensorCount = 0;
        CycleTab->ElemCount = 0;
    }
    uint8_t index = 0;
    const bool indexOk = AnalyzerCan && AnalyzerCan->TakeFAIndex(index);
    FANo = index;
    // indexOk is false without an analyzer, and it stands before the sensor count check so that
    // the null pointer is never used. An area without an analyzer therefore cannot become valid.
    Valid = base && indexOk && FAAddr > 0 && FAAddr < 255 && AnalyzerCan->IsValidSensorIndex(SensorCount) &&
            CycleTime > 0;
    if (Valid) {
        AnalyzerCan->SetFAAddress(index, FAAddr);
        AnalyzerCan->SetFASensorCount(index, SensorCount);
    }
    // CAN areas take the registry slot of their index, not the highest free one.
    RegistrySlot = index;
    // Slot 0 is left alone, since index 0 means that no number was taken.
    if (index >= 1 && index < FARegistrySize)
        FARegistry[index] = this;
    return Valid;
}

TKeloAnaCan *TKeloFACan::GetAnaCan() const
{
    return dynamic_cast<TKeloAnaCan *>(Analyzer);
}

// Gives null for a number outside the area's sensor count, for an empty place and for a sensor of
// another class, so callers need just one check.
TKeloSenCan *TKeloFACan::GetSenCan(int n) const
{
    if (n < 1 || n > SensorCount || n > KeloMaxSensors)
        return nullptr;
    return dynamic_cast<TKeloSenCan *>(Sensors[static_cast<size_t>(n)]);
}

// Bounded by the array and not by SensorCount, unlike the getter, which hides entries above the
// count.
void TKeloFACan::SetSensor(int n, TKeloSen *Sensor)
{
    if (n >= 1 && n <= KeloMaxSensors)
        Sensors[static_cast<size_t>(n)] = Sensor;
}

uint8_t TKeloFACan::GetSensorNo(int n) const
{
    const TKeloSenCan *s = GetSenCan(n);
    return s ? s->AnalyzerSensorIndex : 0;
}

uint32_t TKeloFACan::GetSensorParam(int n) const
{
    const TKeloSenCan *s = GetSenCan(n);
    return s ? (s->SensorId & 0xFFFFFF) : 0;
}

void TKeloFACan::ClearSensorGroups()
{
    SensorGroups.fill(TSensorGroup{});
}

// First is a 1-based element number, so 0 can mark a free group.
bool TKeloFACan::GroupUsed(int g) const
{
    return g >= 0 && g < 32 && SensorGroups[static_cast<size_t>(g)].First > 0;
}

void TKeloFACan::SetGroup(int g, int First, TKeloSenCan *Sensor)
{
    if (g >= 0 && g < 32)
        SensorGroups[static_cast<size_t>(g)] = {First, Sensor};
}

int TKeloFACan::GroupFirstElement(int g) const
{
    return GroupUsed(g) ? SensorGroups[static_cast<size_t>(g)].First : 0;
}

// A group starts wherever the sensor changes along the table: elements of sensors A, A, A, B, B
// give group 0 from element 1 and group 1 from element 4. The decoders use a sensor's position in
// CanSensorRecords as its group number, so each sensor's elements must be adjacent and in the same
// order as those records.
void TKeloFACan::BuildSensorGroups()
{
    ClearSensorGroups();
    if (!CycleTab)
        return;
    int g = 0;
    const TKeloSen *previous = nullptr;
    const int n = std::min<int>(CycleTab->ElemCount, KeloCycleTabSize);
    for (int i = 0; i < n && g < 32; ++i) {
        TKeloSen *s = CycleTab->GetElem(i)->Sensor;
        if (i == 0 || s != previous) {
            SetGroup(g++, i + 1, dynamic_cast<TKeloSenCan *>(s));
            previous = s;
        }
    }
}

void TKeloFACan::ClearElementMarks()
{
    const int n = CycleTab ? std::min<int>(CycleTab->ElemCount, 256) : 0;
    std::fill(ElementMarks.begin() + 1, ElementMarks.begin() + 1 + n, 0);
}

void TKeloFACan::SetElementFilter(bool On)
{
    if (On) {
        ElementMarks.fill(0);
        SingleMark = false;
    }
    ElementFilter = On;
}

// After elements 1, 2 and 3, a second 1 clears all marks before setting its own, so SingleMark is
// true again. Marks beyond the table's element count do not enter that count.
void TKeloFACan::MarkElementReceived(int e)
{
    if (e < 1 || e > 256)
        return;
    // A repeated element means a new cycle began.
    if (ElementMarks[static_cast<size_t>(e)])
        ElementMarks.fill(0);
    ElementMarks[static_cast<size_t>(e)] = 1;
    const int n = CycleTab ? std::min<int>(CycleTab->ElemCount, 256) : 0;
    int marked = 0;
    for (int i = 1; i <= n; ++i)
        marked += ElementMarks[static_cast<size_t>(i)] ? 1 : 0;
    SingleMark = marked == 1;
}

void TKeloFACan::ClearElementValues()
{
    CycleValues.fill(0);
    CycleValueReceived.fill(0);
}

// Collects values until every element of the table has one, then hands the cycle over as a single
// string with two bytes per element, low byte first: 0x0123 becomes 0x23, 0x01. A position
// received twice before that keeps the later value.
void TKeloFACan::StoreCycleValue(int8_t, int Position, uint16_t Value)
{
    if (Position < 1 || Position > 256)
        return;
    CycleValues[static_cast<size_t>(Position)] = Value;
    CycleValueReceived[static_cast<size_t>(Position)] = 1;
    const int n = CycleTab ? std::min<int>(CycleTab->ElemCount, 256) : 0;
    if (n == 0)
        return;
    for (int i = 1; i <= n; ++i)
        if (!CycleValueReceived[static_cast<size_t>(i)])
            return;
    std::string text;
    text.reserve(static_cast<size_t>(2 * n));
    for (int i = 1; i <= n; ++i) {
        text += static_cast<char>(CycleValues[static_cast<size_t>(i)] & 0xFF);
        text += static_cast<char>(CycleValues[static_cast<size_t>(i)] >> 8);
    }
    if (Window)
        Window->ShowCycleValues(1, text);
    // Cleared even without a window, so that the next cycle has to be complete by itself before it
    // is delivered.
    std::fill(CycleValues.begin() + 1, CycleValues.begin() + 1 + n, 0);
    std::fill(CycleValueReceived.begin() + 1, CycleValueReceived.begin() + 1 + n, 0);
}

void TKeloFACan::ResetSensorTemperatures()
{
    const int n = std::min<int>(SensorCount, 32);
    for (int i = 0; i < n; ++i)
        if (CanSensorRecords[static_cast<size_t>(i)])
            CanSensorRecords[static_cast<size_t>(i)]->RawTemperature = 0;
}

// The result says whether the raw byte differs from the last one, so a caller can skip repeats;
// Celsius is filled in either case. A bad index or missing record gives false and 0.
bool TKeloFACan::SetSensorTemperature(int Index0, uint8_t Raw, int &Celsius)
{
    Celsius = 0;
    if (Index0 < 0 || Index0 >= std::min<int>(SensorCount, 32))
        return false;
    TKeloSenCan *s = CanSensorRecords[static_cast<size_t>(Index0)];
    if (!s)
        return false;
    const bool changed = s->RawTemperature != Raw;
    s->RawTemperature = Raw;
    Celsius = s->Temperature();
    return changed;
}

void TKeloFACan::Reset()
{
    TKeloFAQ60::Reset();
    ClearElementValues();
    // Analyzers that do not report door changes on their own are asked.
    if (CanReceiver && CanReceiver->AnalyzerPresent && !CanReceiver->DoorStateReports)
        CanReceiver->SendDoorDataRequest(FAAddr);
    // Turning the filter on also drops the marks of the cycle under way.
    SetElementFilter(true);
}

void RegisterCanDeviceClasses()
{
    FAClassByBus[1] = KeloClassOf<TKeloFACan>();
}

// ------------------------------------------------------------------ status handling

void TCanKeloReceiver::DecodeCycleFrame(TKeloFA *FA, const TCanKeloFrame &Frame, bool ByteValued)
{
    // A null area or one of another class casts to null, and the frame is dropped.
    auto *fa = dynamic_cast<TKeloFACan *>(FA);
    if (!fa)
        return;
    if (ByteValued)
        DecodeByteCycleData(Frame, fa);
    else
        DecodeCycleData(Frame, fa);
}

namespace {

// The position (0-based) of the area's sensor that sent the frame, -1 when none.
int SensorPositionOf(const TKeloFACan &FA, uint32_t Node)
{
    if (!FA.CycleTab)
        return -1;
    const int n = std::min<int>(FA.CycleTab->SensorCount, 32);
    for (int g = 0; g < n; ++g) {
        const TKeloSenCan *s = FA.CanSensorRecords[static_cast<size_t>(g)];
        if (s && s->Info.Id == Node)
            return g;
    }
    return -1;
}

} // namespace

// Frames carry up to three 16-bit values from byte 2 on, high byte first. The element is the
// group's first one plus three for each earlier packet plus the place in the frame: with a first
// element of 12, the second value of packet 2 is 12 + 3 + 1 = 16.
void TCanKeloReceiver::DecodeCycleData(const TCanKeloFrame &Frame, TKeloFACan *FA)
{
    if (!FA || !FA->CycleTab)
        return;
    const int g = SensorPositionOf(*FA, Frame.NodeId());
    if (g < 0)
        return;
    const TKeloSenCan *sensor = FA->CanSensorRecords[static_cast<size_t>(g)];
    const bool family = IsSensorFirmwareName(sensor->TypeName.str());
    const int p = Frame.Data[0] & 0x0F;
    // A packet number outside the sensor's frames of a cycle would place its
    // values before the area's elements or on another sensor's.
    if (p < 1 || p > sensor->FramesPerCycle)
        return;
    const int len = std::min<int>(Frame.Length, 8);
    const uint8_t code = Frame.FunctionCode();
    // Both bytes of a value must lie within the frame, so a length of 6 yields two values.
    for (int i = 0; i < 3 && 2 * i + 3 < len; ++i) {
        uint16_t value = static_cast<uint16_t>(Frame.Data[static_cast<size_t>(2 * i + 2)] << 8 |
                                               Frame.Data[static_cast<size_t>(2 * i + 3)]);
        const int e = FA->GroupFirstElement(g) + 3 * (p - 1) + i;
        if (e < 1 || e > FA->CycleTab->ElemCount)
            continue;
        if (FA->ElementFilter && FA->IsMarkedElement(e)) {
            // In these frames the high byte is a temperature and is cut off before the value goes
            // on: 0x2A15 posts 0x2A and passes 0x15 to the handler. Otherwise bit 8 marks the low
            // byte as a temperature, or bits 4 and 5 give the door state, 2 for exactly 0x20 and 1
            // for the rest; the value then goes on unchanged.
            if (code == CanFnCycleOdd || family) {
                FA->PostTemperatureToWindow(static_cast<uint8_t>(g), static_cast<uint8_t>(value >> 8));
                value &= 0xFF;
            } else if (value & 0x100) {
                FA->PostTemperatureToWindow(static_cast<uint8_t>(g), static_cast<uint8_t>(value & 0xFF));
            } else if (DoorStateReports) {
                FA->PostDoorStateToWindow((value & 0x30) == 0x20 ? 2 : 1);
            }
        }
        FA->MarkElementReceived(e);
        if (CycleValueHandler())
            CycleValueHandler()(FA, static_cast<int8_t>(Frame.Data[1]), value, e);
    }
}

void TCanKeloReceiver::DecodeByteCycleData(const TCanKeloFrame &Frame, TKeloFACan *FA)
{
    if (!FA || !FA->CycleTab)
        return;
    const int g = SensorPositionOf(*FA, Frame.NodeId());
    if (g < 0)
        return;
    const TKeloSenCan *sensor = FA->CanSensorRecords[static_cast<size_t>(g)];
    const int p = Frame.Data[0] & 0x0F;
    if (p < 1 || p > sensor->FramesPerCycle)
        return;
    const int len = std::min<int>(Frame.Length, 8);
    // A frame of length 6 has its own layout: five values from byte 1, placed from the group's
    // first element whatever the packet number. Other lengths hold up to six values from byte 2,
    // and each earlier packet moves the element on by 6.
    const bool six = len == 6;
    for (int i = 0; i < 6; ++i) {
        const int b = six ? i + 1 : i + 2;
        if (b >= len)
            break;
        uint16_t value = Frame.Data[static_cast<size_t>(b)];
        const int e = six ? FA->GroupFirstElement(g) + i : FA->GroupFirstElement(g) + 6 * (p - 1) + i;
        if (e < 1 || e > FA->CycleTab->ElemCount)
            continue;
        if (FA->ElementFilter && FA->IsMarkedElement(e)) {
            // Bit 7 marks a temperature in the lower seven bits, so 0x99 posts 0x19. The handler
            // below still gets the full byte.
            if (value & 0x80)
                FA->PostTemperatureToWindow(static_cast<uint8_t>(g), static_cast<uint8_t>(value & 0x7F));
            else if (DoorStateReports)
                FA->PostDoorStateToWindow((value & 0x30) == 0x20 ? 2 : 1);
        }
        FA->MarkElementReceived(e);
        if (CycleValueHandler())
            CycleValueHandler()(FA, static_cast<int8_t>(Frame.Data[1]), value, e);
    }
}

void TCanKeloReceiver::HandlePortStatus(TKeloFA *FA, const TCanKeloFrame &Frame)
{
    // The given area merely has to match the number in the frame. The events go to the first
    // registered area with that number on this receiver's port.
    auto *fa = dynamic_cast<TKeloFACan *>(FA);
    if (!fa || Frame.Data[1] != fa->FANo)
        return;
    TKeloFACan *target = nullptr;
    for (int slot = 0; slot < FARegistrySize && !target; ++slot) {
        auto *r = dynamic_cast<TKeloFACan *>(FARegistry[slot]);
        if (r && r->Info.PortName.str() == Name && r->FANo == Frame.Data[1])
            target = r;
    }
    if (!target)
        return;
    target->PostKind2EventToWindow(2);
    TFAEventRecord rec;
    rec.V1 = BcdValue(Frame.Data[3]);
    rec.V2 = BcdValue(Frame.Data[5]);
    target->PostRecordEventToWindow(0, rec);
}

// The payload holds the area address and two door values. Both at 0 give state 1 and both at 100
// give state 2, as in the cycle decoders; other pairs, such as 100 and 40, give 0.
void TCanKeloReceiver::HandleDoorAnswer(TKeloFA *FA, const TVkxOverCiAnswer &Answer)
{
    auto *fa = dynamic_cast<TKeloFACan *>(FA);
    if (!fa || Answer.Payload.size() < 3 || static_cast<uint8_t>(Answer.Payload[0]) != fa->FAAddr)
        return;
    TKeloFA *target = FindRegisteredFA(KeloClassOf<TKeloFACan>(), Name, fa->FAAddr);
    if (!target)
        return;
    const uint8_t a = static_cast<uint8_t>(Answer.Payload[1]), b = static_cast<uint8_t>(Answer.Payload[2]);
    target->PostDoorStateToWindow(a == 0 && b == 0 ? 1 : (a == 100 && b == 100 ? 2 : 0));
}
