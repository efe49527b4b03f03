/*
 * Puts an analyzer into installation mode over the serial port and spreads what it then streams to
 * the function-area objects. A start, for one area or the whole analyzer, sets CurrentAnalyzer and
 * runs through ReconnectAnalyzer: close, reopen, switch the protocol, raise the rate, describe the
 * area's elements, start the stream. From then on the protocol object calls back through
 * InstallationHandlers and a periodic tick, which turn replies and silence into events routed by
 * port name and area address. Area number 255 stands for the whole analyzer, and its data are cut
 * up per area with FAAddr and DoorString.
 */
#include "UnitKeloQ60ComInstall.h"

#include "UnitKeloClLib.h"
#include "UnitKeloIni.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitFileNaming.h"
#include "UnitNorvError.h"
#include "UnitNorvNumbers.h"
#include "UnitNorvSystem.h"
#include "UnitKeloIBIS.h"
#include "UnitKeloJ1708.h"
#include "UnitNorvJ1708.h"

#include <array>
#include <cmath>
#include <vector>
#include <exception>

namespace {

// The stream of one area carries at most this many elements.
constexpr int MaxStreamElements = 88;
// Load added to the stream of a single area when its rate is worked out: 130 bytes a second cost
// 10 * 130 * 1.1 = 1430 bit/s.
constexpr int KeepAliveBytesPerSecond = 130;
// Event kinds raised by InstallationModeTick itself, apart from the status kinds 1 to 3 that come
// from the analyzer.
constexpr int EventDataLost = 4096;
constexpr int EventRequestFailed = 4098;

bool BluetoothOn()
{
    return KeloIni && KeloIni->BluetoothSwitchGiven;
}

int BluetoothBaud()
{
    return KeloIni ? KeloIni->BluetoothBaudRate : 38400;
}

TKeloDeviceClass SerialFAClass()
{
    return KeloClassOf<TKeloFACom>();
}

// FA objects carry at most five characters of their port's name.
std::string RoutingName(const std::string &PortName)
{
    // "COM12" passes whole; a longer name is cut so that it can match the name the area objects
    // hold.
    return PortName.substr(0, 5);
}

// The required rate against the switches and the caller's maximum; Baud becomes the rate to use.
bool CheckRequiredBaudRate(int &Baud, int MaxBaud)
{
    // This switch wins over Bluetooth and over MaxBaud, which is not looked at in either case. A
    // need of 19200 is lifted to 38400, a need of 57600 is refused.
    if (KeloIni && KeloIni->FixedSpeedSwitchGiven) {
        if (Baud > 38400)
            return false;
        Baud = 38400;
        return true;
    }
    if (BluetoothOn()) {
        if (Baud > BluetoothBaud())
            return false;
        Baud = BluetoothBaud();
        return true;
    }
    // A maximum of zero or less refuses every rate.
    return MaxBaud > 0 && Baud <= MaxBaud;
}

} // namespace

// Two bytes per element, at most 127 elements, so 254 bytes of entries, filled up with 0xFF to a
// fixed 255. A missing area or cycle table gives 255 bytes of 0xFF.
std::string BuildFAElementTable(const TKeloFACom *Area)
{
    std::string table;
    if (Area && Area->CycleTab) {
        const int n = std::min<int>(Area->CycleTab->ElemCount, 127);
        for (int i = 0; i < n; ++i) {
            const TKeloCycleTabElem *e = Area->CycleTab->GetElem(i);
            if (!e)
                break;
            // Bits 2 and 3 are set in every number sent: ElemNo 1 goes out as 0x0D.
            table += char(e->ElemNo | 0x0C);
            table += char(e->Address);
        }
    }
    table.resize(255, char(0xFF));
    return table;
}

// Position of the area's first element in the analyzer's element list: the sum of the sensor
// counts of the areas listed before it. With counts 4, 6 and 3 the third area starts at 10. An
// area without an analyzer gets 0.
int FAElementOffset(const TKeloFACom *Area)
{
    const TKeloAnaCom *a = Area ? Area->AnalyzerCom() : nullptr;
    if (!a)
        return 0;
    int offset = 0;
    for (int i = 1; i <= std::min<int>(a->FACount, 16); ++i) {
        const uint8_t address = a->FAAddr[size_t(i - 1)];
        if (address == Area->FAAddr)
            break;
        offset += a->FASensorCount[size_t(i - 1)];
    }
    return offset;
}

// Picks one area's two-byte codes out of the whole analyzer's stream, cycle by cycle. With Count
// 4, a door string of 1, 1, 2, 2 and FAAddr 2, bytes 4 to 7 of each 8-byte cycle are kept. An
// incomplete cycle at the end is dropped.
std::string ElementCodesOfFA(const TKeloAnaCom *Analyzer, uint8_t FAAddr, int Count, const std::string &Data)
{
    std::string out;
    if (!Analyzer || Count <= 0)
        return out;
    const size_t stride = size_t(Count) * 2;
    for (size_t cycle = 0; cycle + stride <= Data.size(); cycle += stride) {
        for (int e = 0; e < Count; ++e) {
            // The door string names the area of each element of the analyzer's element list.
            if (size_t(e) >= Analyzer->DoorString.size() || uint8_t(Analyzer->DoorString[size_t(e)]) != FAAddr)
                continue;
            out.append(Data, cycle + size_t(e) * 2, 2);
        }
    }
    return out;
}

// ---- TKeloQ60ComPort: installation mode -----------------------------------------------------

int TKeloQ60ComPort::RequiredBaudRate(int ElementCount, int CycleTime, int ExtraBytesPerSecond)
{
    // Guards the division by the cycle time below.
    if (CycleTime <= 0)
        return 0;
    // A 100-byte datagram every 20000 µs makes 5000 bytes a second; with 130 extra that is 5130 *
    // 10 * 1.1 = 56430 bit/s, which then goes up to a standard rate. The 1e-9 keeps a rounding
    // error such as 56430.00000000001 from being lifted to 56431.
    const double datagramsBytes = std::ceil(double(ZDatagramLength(ElementCount)) * 1000000.0 / double(CycleTime));
    // Ten bits a character and a tenth in reserve for the requests going the other way.
    const double bits = std::ceil(10.0 * (datagramsBytes + double(ExtraBytesPerSecond)) * 1.1 - 1e-9);
    return RoundUpToStandardBaudRate(int(bits));
}

bool TKeloQ60ComPort::InInstallationMode() const
{
    const TUniversalKeloProtocol *p = Protocol();
    return p && p->InstallationMode;
}

bool TKeloQ60ComPort::InstallationFlag() const
{
    const TUniversalKeloProtocol *p = Protocol();
    return p && p->SubCommand == 'D';
}

// 255 while the whole analyzer streams, 0 when there is no protocol object.
uint8_t TKeloQ60ComPort::InstallationFANumber() const
{
    const TUniversalKeloProtocol *p = Protocol();
    return p ? p->Key : 0;
}

// Starts the mode for the whole analyzer: area 255, no element table, offset 0. The mapped cycle
// time is used, so a class C analyzer at 4000 µs is reckoned at 20000 and needs a fifth of the
// datagram rate.
bool TKeloQ60ComPort::ReopenForAnalyzer(TKeloAnaCom *Analyzer, int ExtraBytesPerSecond, int &Code,
                                        uint8_t &RunLevel, int &RequiredBaud, bool QueryCountsFirst, int MaxBaud)
{
    Code = 0;
    RunLevel = 0;
    RequiredBaud = 0;
    if (!Analyzer) {
        Code = Q60ComNoAnalyzerObject;
        return false;
    }
    CurrentAnalyzer = Analyzer;
    return ReconnectAnalyzer(false, 255, Code, RunLevel, RequiredBaud, QueryCountsFirst, MaxBaud,
                             ExtraBytesPerSecond, Analyzer->MappedCycleTime(), 0, std::string(),
                             Analyzer->TotalElementCount);
}

// Starts the mode for one area. It must have a cycle table and an analyzer, because the element
// table, the offset and the link settings come from them. The rate always includes the keep-alive
// load here, while ReopenForAnalyzer leaves the extra load to its caller.
bool TKeloQ60ComPort::StartInstallationForFA(TKeloDevice *Area, int CycleTimeOverride, int &Code, uint8_t &RunLevel,
                                             int &RequiredBaud, bool QueryCountsFirst, int MaxBaud)
{
    Code = 0;
    RunLevel = 0;
    RequiredBaud = 0;
    auto *fa = dynamic_cast<TKeloFACom *>(Area);
    if (!fa || !fa->CycleTab || !fa->AnalyzerCom()) {
        Code = Q60ComNoAnalyzerObject;
        return false;
    }
    const int count = fa->CycleTab->ElemCount;
    // An area of more than 255 elements cannot be described to the analyzer.
    if (count > 255) {
        Code = Q60ComTooManyElements;
        return false;
    }
    CurrentAnalyzer = fa->AnalyzerCom();
    // An override of 0 means the area's own cycle time. The chosen value decides the baud rate and
    // is also written to the analyzer with the element table.
    const int cycleTime = CycleTimeOverride != 0 ? CycleTimeOverride : int(fa->CycleTime);
    return ReconnectAnalyzer(fa->ConsiderDoorSignal, fa->FAAddr, Code, RunLevel, RequiredBaud, QueryCountsFirst,
                             MaxBaud, KeepAliveBytesPerSecond, cycleTime, FAElementOffset(fa),
                             BuildFAElementTable(fa), count);
}

// Switches the analyzer to the service protocol and accepts it only at run level 4 or above. When
// the level cannot be read, the link mode is set back here; when it is too low, the link stays
// switched and undoing that is left to the caller.
bool TKeloQ60ComPort::SwitchAndCheckRunLevel(const std::string &Telegram, int Baud, uint8_t Address, int &Code)
{
    Code = 0;
    if (!Connected()) {
        Code = 65794;
        return false;
    }
    if (!SwitchAnalyzerToVkx(Telegram, Baud, Address, Code))
        return false;
    uint8_t level = 0;
    uint32_t elapsed = 0;
    if (!Protocol()->QueryRunLevel(1000, level, Code, elapsed)) {
        SetAnalyzerLinkMode(Address, 0);
        return false;
    }
    // PrepareInstallationMode returns to this level if the element table is refused, and
    // ReconnectAnalyzer reports it as RunLevel.
    SavedRunLevel = level;
    if (level < 4) {
        Code = Q60ComRunLevelTooLow;
        return false;
    }
    int flagsCode = 0;
    AdjustFeatureFlags(flagsCode);   // the stream runs without the wanted flags as well
    return true;
}

// Common path of both starts, working on CurrentAnalyzer, which must be set beforehand. Each step
// runs only if the one before succeeded, and the first failure leaves its reason in Code.
// Exceptions end here too, so callers see them as false.
bool TKeloQ60ComPort::ReconnectAnalyzer(bool Flag, uint8_t FANumber, int &Code, uint8_t &RunLevel,
                                        int &RequiredBaud, bool QueryCountsFirst, int MaxBaud,
                                        int ExtraBytesPerSecond, int CycleTime, int ElementOffset,
                                        const std::string &ElementTable, int ElementCount)
{
    Code = 0;
    RunLevel = 0;
    RequiredBaud = 0;
    if (!HasCurrentAnalyzer()) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    TKeloAnaCom *a = CurrentAnalyzer;
    TComLineSettings settings = a->StartupIsJ1708 ? J1708Settings()
                                : a->StartupIsIbis ? IbisSettings(0)
                                                   : VkxLineSettings();
    // The analyzer's own configured rate replaces the default of its startup protocol, since the
    // first telegram must reach it at the speed it listens to.
    const int own = EffectiveUartBaudRate(int(a->Asc0BaudRate));
    if (own > 0)
        settings.Baud = own;
    // Stays empty for an analyzer that starts up in neither J1708 nor IBIS. The 38400 named in the
    // J1708 message must agree with the rate given to SwitchAndCheckRunLevel below.
    std::string telegram;
    if (a->StartupIsJ1708) {
        std::string message;
        BuildJ1708VkxSwitchMessage(a->DeviceAddress, 38400, message);
        AppendJ1708Checksum(message, telegram);
    } else if (a->StartupIsIbis) {
        BuildIbisKeloRequest(a->DeviceAddress, telegram);
    }

    // Both flags cover the whole start and are settled at the single exit at the end, which is
    // reached after an exception as well.
    Busy = true;
    AnalyzerEngaged = true;
    bool ok = false;
    try {
        uint8_t level = 0;
        int closeCode = 0;
        // The outcome goes to throwaway variables: a failed restore does not stop the new start.
        RestoreAnalyzerAndClose(level, closeCode);
        // Closing lets go of the analyzer; this start goes on with it.
        CurrentAnalyzer = a;
        AnalyzerEngaged = true;
        ChangeLineSettings(settings);
        if (BluetoothOn())
            DelayWithMessages(1000);
        try {
            Open();
        } catch (const std::exception &) {
            // Without this the start would fail with code 0, which reads as success.
            Code = Q60ComCannotOpen;
            throw;
        }
        // The rate is settled before the switch telegram is sent, so a need the link may not carry
        // is refused without switching the analyzer.
        RequiredBaud = RequiredBaudRate(ElementCount, CycleTime, ExtraBytesPerSecond);
        if (!CheckRequiredBaudRate(RequiredBaud, MaxBaud)) {
            Code = Q60ComBaudNotAllowed;
        } else {
            ok = SwitchAndCheckRunLevel(telegram, 38400, a->DeviceAddress, Code);
            if (ok && QueryCountsFirst)
                ok = QueryCountingData(0, 0, Code, true);
            if (ok) {
                RunLevel = SavedRunLevel;
                // The analyzer is switched and queried at 38400 first and changes speed only once
                // that has worked. Over Bluetooth the rate is left alone.
                if (RequiredBaud != 38400 && !BluetoothOn())
                    ok = ChangeAnalyzerBaud(RequiredBaud, Code);
            }
            if (ok) {
                // Applies to one area and to the whole analyzer alike: 88 elements pass, 89 are
                // refused.
                if (ElementCount > MaxStreamElements) {
                    Code = Q60ComTooManyElements;
                    ok = false;
                } else {
                    ok = PrepareInstallationMode(Flag, FANumber, CycleTime, ElementOffset, ElementTable,
                                                 ElementCount, Code);
                }
            }
        }
        // A failure whose code IsErrorCode recognises skips the restore. After any other failure
        // the analyzer is put back, and an error met while doing so replaces the original Code.
        if (!ok && !IsErrorCode(uint32_t(Code))) {
            uint8_t back = 0;
            int restoreCode = 0;
            if (!RestoreAnalyzer(back, restoreCode) && IsErrorCode(uint32_t(restoreCode)))
                Code = restoreCode;
        }
    } catch (const std::exception &) {
        // A start that throws ends as far as it got.
    }
    AnalyzerEngaged = ok;
    Busy = false;
    return ok;
}

// For a single area the analyzer first goes to run level 4 and receives the element table, then
// the stream starts. For 255 both steps are skipped, as there is no table to write.
bool TKeloQ60ComPort::PrepareInstallationMode(bool Flag, uint8_t FANumber, int CycleTime, int ElementOffset,
                                              const std::string &ElementTable, int ElementCount, int &Code)
{
    Code = 0;
    if (!Connected()) {
        Code = 65794;
        return false;
    }
    TUniversalKeloProtocol *p = Protocol();
    uint32_t elapsed = 0;
    if (FANumber != 255) {
        uint8_t level = 0;
        bool ok = p->SetRunLevel(4, 1000, level, Code, elapsed);
        // The request can succeed and still report another level, so the level itself is checked
        // before the table is written.
        if (ok && level != 4) {
            Code = Q60ComRunLevel4Refused;
            ok = false;
        }
        if (ok) {
            // The max keeps a negative count from turning into a huge size. The loop stops at the
            // end of the table string, so a short table leaves the remaining entries at their
            // initial values.
            std::vector<TVkxElementEntry> entries(size_t(std::max(ElementCount, 0)));
            for (size_t i = 0; i < entries.size() && 2 * i + 1 < ElementTable.size(); ++i) {
                entries[i].X = uint8_t(ElementTable[2 * i]);
                entries[i].Y = uint8_t(ElementTable[2 * i + 1]);
            }
            ok = p->WriteElementTable(FANumber, ElementCount, uint16_t(CycleTime), ElementOffset, entries.data(),
                                      2000, Code, elapsed);
        }
        if (!ok) {
            uint8_t back = 0;
            int backCode = 0;
            // The answer goes to backCode so that Code keeps the reason of the first failure.
            p->SetRunLevel(SavedRunLevel, 1000, back, backCode, elapsed);
            return false;
        }
    }
    return StartInstallationMode(Flag, FANumber, Code, ElementCount);
}

bool TKeloQ60ComPort::StartInstallationMode(bool Flag, uint8_t FANumber, int &Code, int ElementCount)
{
    // Cleared before the start, so the tick cannot report lost data until this stream has
    // delivered a first reply.
    ReplySeen = false;
    ReplySeenInPeriod = false;
    TUniversalKeloProtocol *p = Protocol();
    if (!p) {
        Code = Q60ComNotSent;
        return false;
    }
    return p->StartInstallationMode(Flag, FANumber, uint8_t(ElementCount), FANumber == 255 ? 0 : 250, InstallTickMs,
                                    [this] { InstallationModeTick(); }, Code);
}

bool TKeloQ60ComPort::RepeatInstallationModeStart(int &Code)
{
    TUniversalKeloProtocol *p = Protocol();
    if (!p) {
        Code = Q60ComNotSent;
        return false;
    }
    return p->RepeatInstallationModeStart(Code);
}

bool TKeloQ60ComPort::StopInstallationMode(int &Code)
{
    TUniversalKeloProtocol *p = Protocol();
    if (!p) {
        Code = Q60ComNotSent;
        return false;
    }
    // Read before the stop, so the decision below does not depend on what stopping does to the
    // key.
    const uint8_t area = p->Key;
    if (!p->StopInstallationMode(Code))
        return false;
    // Only the start for a single area wrote an element table. The result of clearing it is
    // ignored because the mode has already ended.
    if (area != 255) {
        int clearCode = 0;
        uint32_t elapsed = 0;
        p->ClearElementTable(2000, clearCode, elapsed);
    }
    return true;
}

// Runs the door and counting queries in turn and stops at the first that fails. The figures stay
// in local variables; the caller gets only success or Code.
bool TKeloQ60ComPort::QueryCountingData(uint8_t FirstFA, uint8_t LastFA, int &Code, bool Version5)
{
    Code = 0;
    if (!HasCurrentAnalyzer()) {
        Code = Q60ComNoCurrentAnalyzer;
        return false;
    }
    TUniversalKeloProtocol *p = Protocol();
    uint32_t elapsed = 0;
    TVkxDoorData doors;
    if (!p->QueryAllDoorData(1000, doors, Code, elapsed))
        return false;
    TVkxCountingResults counts;
    if (!p->QueryCountingResults(FirstFA, LastFA, 1000, counts, Code, elapsed))
        return false;
    if (Version5) {
        // Two counts per area; the query hands over none of its own.
        std::array<uint16_t, 32> values{};
        std::array<uint8_t, 16> states{};
        std::array<uint8_t, 16> areas{};
        for (int i = 0; i < 16; ++i)
            areas[size_t(i)] = uint8_t(i + 1);
        if (!p->QueryCountingResults5(FirstFA, LastFA, 16, values.data(), states.data(), areas.data(), 1000, counts,
                                      Code, elapsed))
            return false;
    }
    return true;
}

// Runs once per period while the mode is on. It reports silence, or else renews the start command
// for a single area and asks for door and counting data of the areas with waiting events.
void TKeloQ60ComPort::InstallationModeTick()
{
    TUniversalKeloProtocol *p = Protocol();
    if (AppTerminating || !p || !p->InstallationMode)
        return;
    const std::string name = RoutingName(Port());
    // A port closed under the mode has nothing waiting (and no count to ask for).
    const int waiting = Connected() ? InputCount() : 0;
    // Data count as lost only if the stream has replied before, was silent for this whole period
    // and has no bytes waiting unread. The flags are left as they are, so every further silent
    // tick reports again.
    if (ReplySeen && !ReplySeenInPeriod && waiting == 0) {
        std::string text = ByteToHex2(uint8_t(!InstallationFlag()));
        RouteEventToFAs(SerialFAClass(), name, p->Key, EventDataLost, text);
        return;
    }
    const uint8_t area = p->Key;
    int code = 0;
    bool ok = true;
    if (area < 255)
        ok = p->RepeatInstallationModeStart(code);
    while (ok && p->HasInstallationEvents()) {
        const uint8_t key = p->NextInstallationEvent();
        // A key of 0 ends the round even if the protocol object still announces events.
        if (key == 0)
            break;
        // A failed send ends the loop, and its code goes out as the event below.
        ok = p->SendDoorDataRequest(key, code) && p->SendCountingResultsRequest(0, 0, key, code);
    }
    if (!ok) {
        std::string text = IntToHex(uint32_t(code), 4);
        RouteEventToFAs(SerialFAClass(), name, area, EventRequestFailed, text);
    }
    // The next period starts here; only a reply arriving from now on keeps the next tick from
    // seeing silence.
    ReplySeenInPeriod = false;
}

void TKeloQ60ComPort::HandleInstallationReply()
{
    if (!HasCurrentAnalyzer())
        return;
    ReplySeen = true;
    ReplySeenInPeriod = true;
}

namespace {

// Hands one area's cycle values to its objects. For class C and CL analyzers the temperatures
// found among the values are sent as separate events first; the values themselves are routed for
// every class.
void RouteElementData(TKeloQ60ComPort &Port, TKeloAnaCom *Analyzer, uint8_t Area, int Count, std::string Values)
{
    const std::string name = RoutingName(Port.Port());
    if (Analyzer->ClassCOrCL) {
        if (TKeloFAQ60 *fa = FindFunctionAreaQ60(name, Area)) {
            fa->BeginCycleData(Values);
            int sensor = 0;
            int value = 0;
            while (fa->NextCycleValue(sensor, value)) {
                bool present;
                uint8_t raw;
                // Two layouts of a temperature. 0x0925 has the 0x0800 pattern, its bit 0x0100 says
                // present and the reading is 0x25. 0x00A5 has not, so bit 0x0080 says present and
                // the lower seven bits give 0x25 as well. 0x0825 is skipped as not present.
                if ((value & 0x0E00) == 0x0800) {
                    present = (value & 0x0100) != 0;
                    raw = uint8_t(value & 0xFF);
                } else {
                    present = (value & 0x0080) != 0;
                    raw = uint8_t(value & 0x7F);
                }
                if (!present)
                    continue;
                int kind = 0;
                std::string text;
                MakeFAEventTemperature(uint8_t(sensor), raw, kind, text);
                RouteEventToFAs(KeloClassOf<TKeloFACom>(), name, Area, kind, text);
            }
        }
    }
    RouteCycleValuesToFA(KeloClassOf<TKeloFACom>(), name, Area, Count, Values);
}

} // namespace

// Data of a single area pass straight on, while those of the whole analyzer are first split by
// address. An area with no codes in the data is still called, with an empty string.
void TKeloQ60ComPort::HandleElementData(uint8_t FANumber, int Count, const std::string &Data)
{
    if (!HasCurrentAnalyzer())
        return;
    TKeloAnaCom *a = CurrentAnalyzer;
    if (FANumber != 255) {
        RouteElementData(*this, a, FANumber, Count, Data);
        return;
    }
    // A ValueCount of 5 makes 6 elements and 12 bytes a cycle. Splitting by 5 would shift every
    // cycle after the first by two more bytes.
    const TUniversalKeloProtocol *p = Protocol();
    // The stream packs values in pairs: a cycle of an odd count carries one value more.
    const int elements = p ? (p->ValueCount + 1) / 2 * 2 : 0;
    for (int i = 1; i <= std::min<int>(a->FACount, 16); ++i) {
        const uint8_t address = a->FAAddr[size_t(i - 1)];
        RouteElementData(*this, a, address, Count, ElementCodesOfFA(a, address, elements, Data));
    }
}

void TKeloQ60ComPort::HandleInstallationEvent(uint8_t FANumber)
{
    if (!HasCurrentAnalyzer())
        return;
    const TUniversalKeloProtocol *p = Protocol();
    if (!p)
        return;
    const int kind = p->StatusCode;
    const std::string text = p->StatusText;
    const std::string name = RoutingName(Port());
    if (FANumber != 255) {
        std::string t = text;
        RouteEventToFAs(KeloClassOf<TKeloFACom>(), name, FANumber, kind, t);
        return;
    }
    // Characters each area owns in a status text for the whole analyzer: one for kinds 1 and 2,
    // seven for kind 3. In a kind 3 text of 21 characters the second area gets characters 7 to 13,
    // counted from 0. Other kinds reach every area with an empty text.
    const size_t width = (kind == 1 || kind == 2) ? 1 : kind == 3 ? 7 : 0;
    TKeloAnaCom *a = CurrentAnalyzer;
    size_t pos = 0;
    for (int i = 1; i <= std::min<int>(a->FACount, 16); ++i) {
        // A text shorter than the area list leaves the remaining areas without an event.
        if (width > 0 && pos >= text.size())
            break;
        std::string piece = width > 0 ? text.substr(pos, width) : std::string();
        pos += width;
        RouteEventToFAs(KeloClassOf<TKeloFACom>(), name, a->FAAddr[size_t(i - 1)], kind, piece);
    }
}

// Connects the protocol object's callbacks to this port. Every status counts as a sign of life for
// the tick, but only kinds 1 to 3 are passed to the areas. OnData merely marks the reply; the
// values arrive through OnCycles.
TQ60InstallHandlers TKeloQ60ComPort::InstallationHandlers()
{
    TQ60InstallHandlers h;
    h.OnStatus = [this](TUniversalKeloProtocol *Sender, uint8_t Key) {
        HandleInstallationReply();
        if (Sender && Sender->StatusCode >= 1 && Sender->StatusCode <= 3)
            HandleInstallationEvent(Key);
    };
    h.OnData = [this](TUniversalKeloProtocol *, uint8_t, uint8_t, const std::string &, int) {
        HandleInstallationReply();
    };
    h.OnCycles = [this](TUniversalKeloProtocol *, uint8_t Key, int Cycles, const std::string &Values) {
        HandleElementData(Key, Cycles, Values);
    };
    return h;
}
