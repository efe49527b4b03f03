// The device search over CAN: the answers a bus gives to the device query
// become analyzer, function-area and sensor objects in the receiver's device
// table, are linked and read out, and are then put together into function
// areas with their cycle tables.

#include "UnitKeloCANDev.h"

#include "UnitKeloCycleTabList.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"
#include "UnitKeloQ60Map.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

// Only the low byte is shown, so two digits come out for each value: 0x1A3 gives "A3", and a
// running number of 256 gives "00".
std::string Hex2(unsigned V)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02X", V & 0xFF);
    return b;
}

// Each value must lie in 0..255. bitset::set throws std::out_of_range beyond that, and a negative
// value turns into a huge index and throws as well.
TCanCodeSet SetOf(std::initializer_list<int> Values)
{
    TCanCodeSet s;
    for (int v : Values)
        s.set(static_cast<size_t>(v));
    return s;
}

// Pauses between requests; the GUI keeps running meanwhile.
void Pause(uint32_t Ms)
{
    // Only the GUI thread may pump messages while it waits. Another thread, or a program without
    // an application object, simply sleeps.
    if (QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread())
        DelayWithMessages(Ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// The ranks are the order in which answers must be registered. Device answers come first because
// they create the rows that sensor data and analyzer answers fill, and because they set
// FoundAnalyzer, whose id goes into the keys of reported sensors.
int AnswerOrder(uint8_t Code)
{
    switch (Code) {
    case CanFnDeviceAnswer: return 0;
    case CanFnSensorData: return 1;
    case CanFnAnalyzerAnswer: return 2;
    case CanFnReportedSensor: return 3;
    case CanFnFAAnswer: return 4;
    default: return 5;
    }
}

// The same five codes that have a rank of their own in AnswerOrder. A new answer code has to be
// added in both, or SortAnswers drops it before it is registered.
bool IsSearchAnswer(uint8_t Code)
{
    return Code == CanFnDeviceAnswer || Code == CanFnAnalyzerAnswer || Code == CanFnFAAnswer ||
           Code == CanFnReportedSensor || Code == CanFnSensorData;
}

// Trailing and leading blanks and control bytes go; the EEPROM pads its texts.
std::string TrimmedText(const uint8_t *P, int N)
{
    // The cast to unsigned char matters where char is signed: bytes from 0x80 up would otherwise
    // be negative and be cut as blanks. Blanks inside the text stay, and a text of blanks only
    // gives an empty string.
    std::string s(reinterpret_cast<const char *>(P), static_cast<size_t>(N));
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ')
        ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ')
        --b;
    return s.substr(a, b - a);
}

// The sections of the analyzer's configuration, in reading order.
struct TCanConfigRead {
    // The address must match an entry of ConfigSections exactly, since that entry gives the place
    // in the configuration record. The length is the number of bytes read from there.
    uint32_t Address;
    int Length;
};
constexpr TCanConfigRead CanConfigReads[] = {
    {0x3F00, 148}, {0x4000, 70},  {0x40C0, 10},   {0x4100, 384},  {0x4300, 224},   {0x4500, 2048},
    {0x5000, 192}, {0x5800, 4},   {0x5820, 2},    {0x5F00, 16},   {0x59FE, 248},   {0x4280, 34},
    {0x5FCE, 50},  {0x20000, 64}, {0x30000, 64},  {0x4084, 60},   {0x42C0, 64},    {0x43E0, 256},
    {0x4F00, 256}, {0x3FCE, 50},  {0x1FFCE, 50},  {0x2FFCE, 50},  {0x3EC4, 60},
};

// Gives -1 for an address that ConfigSections does not list, which ends the configuration read.
int RecordOffsetOfSection(uint32_t Address)
{
    for (const TConfigSection &s : ConfigSections)
        if (s.Address == Address)
            return s.RecordOffset;
    return -1;
}

} // namespace

// ------------------------------------------------------------------ table helpers

int TCanKeloReceiver::FindDeviceRow(const std::string &Key) const
{
    // The test for a device skips the empty last row, so a key is compared only where a device is
    // entered. With equal keys the first row wins.
    for (int r = 0; r < DeviceTable.RowCount(); ++r)
        if (DeviceTable[r].Object && DeviceTable[r].Cells[9] == Key)
            return r;
    return -1;
}

// Walks the sensors that answered directly, starting behind SensorCursor. The cursor is a member
// shared by all such walks, so a walk started inside another one would move the outer one too.
// Call FirstStandaloneSensor before each walk.
bool TCanKeloReceiver::NextStandaloneSensor(TKeloSenCan *&Sensor)
{
    Sensor = nullptr;
    for (int r = SensorCursor + 1; r < DeviceTable.RowCount(); ++r) {
        auto *s = dynamic_cast<TKeloSenCan *>(DeviceTable[r].Object);
        if (s && !s->FromAnalyzer()) {
            SensorCursor = r;
            Sensor = s;
            return true;
        }
    }
    // Parks the cursor behind the table, so further calls keep giving false and a null sensor
    // until the walk is started again.
    SensorCursor = DeviceTable.RowCount();
    return false;
}

// Finds the directly connected sensor through the index that CopySensorIndexToPartners took over
// from its reported twin. Before that copy the index is still 0 by default, which is why an Index
// below 1 never matches.
TKeloSenCan *TCanKeloReceiver::FindStandaloneSensorByIndex(int Index)
{
    if (Index < 1)
        return nullptr;
    for (int r = 0; r < DeviceTable.RowCount(); ++r) {
        auto *s = dynamic_cast<TKeloSenCan *>(DeviceTable[r].Object);
        if (s && !s->FromAnalyzer() && s->AnalyzerSensorIndex == Index)
            return s;
    }
    return nullptr;
}

// Gives 0 when there is no area, so CreateVirtualFA numbers its first area 1.
int TCanKeloReceiver::HighestFAIndex() const
{
    int highest = 0;
    for (int r = 0; r < DeviceTable.RowCount(); ++r)
        if (auto *fa = dynamic_cast<TKeloFACan *>(DeviceTable[r].Object))
            highest = std::max<int>(highest, fa->FANo);
    return highest;
}

// ------------------------------------------------------------------ search

void TCanKeloReceiver::QueryAnalyzer(uint16_t &RunningNumber, bool &Failed, std::string &Text)
{
    // Works in a fixed order: put the bus into query mode, collect the answers, register them in
    // sorted order, read the analyzer, read the sensors found directly, then fill the name columns
    // and links. Later steps use the rows and objects of the earlier ones. Failed can be false
    // while Text holds a message, as after a refused EEPROM frame.
    Failed = false;
    Text.clear();
    ConfigReadOk = false;
    AddLogLine("Query of KELO Analyzer connected to " + Name);
    AddLogLine("Query, " + std::to_string(KeloIni ? KeloIni->CANBaudRate : 500) + " kbps");
    ClearMonitor();
    AnalyzerPresent = DoorStateReports = false;

    SendModeFrameClass6(1);
    Pause(100);
    SendModeFrameClass5(1);
    Pause(100);

    // The filter is set before the query goes out, so that the first quick answer is already
    // collected.
    SetExpectedFrames(SetOf({CanFnDeviceAnswer, CanFnAnalyzerAnswer, CanFnFAAnswer, CanFnReportedSensor,
                             CanFnSensorData}),
                      SetOf({CanClassPC}), 0);
    int code = 0;
    if (!SendDeviceQuery(code, [this] { DispatchFrames(); })) {
        // WaitForAnswers is not reached on this path, so the wait prepared above has to be ended
        // by hand. The closing class 7 mode frame is sent here too, as at the normal end.
        Waiting = false;
        Failed = true;
        Text = "Could not send CAN KELO device query broadcast.";
        SendModeFrameClass7(0);
        RunningNumber = static_cast<uint16_t>(RunningNumber + RegisteredCount);
        return;
    }
    WaitForAnswers();
    if (!AppTerminating) {
        SortAnswers();
        while (FrameCount() > 0) {
            // Each call takes one frame off the list, which ends the loop. It also resets Failed,
            // so the loop must stop at the first failure or the next frame would wipe it out.
            RegisterFirstAnswer(Failed, Text);
            if (Failed) {
                ClearFrames();
                break;
            }
        }
        // Partners can be linked only now, when both the direct and the reported sensors have
        // their rows.
        LinkSensorPartners();
    }
    AnalyzerPresent = DoorStateReports = FoundAnalyzer != nullptr;
    // Now that the answers are in, the steps still to come are known.
    int sensors = 0;
    FirstStandaloneSensor();
    for (TKeloSenCan *s = nullptr; NextStandaloneSensor(s);)
        ++sensors;
    // One step for the device query, with an analyzer one more for its identification and one for
    // each of the 23 sections, and one per direct sensor. An analyzer with two direct sensors
    // gives 1 + 1 + 23 + 2 = 27 steps.
    queryStepsTotal_ = 1 + (FoundAnalyzer && !Failed ? 1 + int(std::size(CanConfigReads)) : 0) + sensors;
    queryStepsDone_ = 0;
    QueryStepDone();

    if (FoundAnalyzer && !Failed) {
        // Needed before BuildFunctionAreas, which looks up direct sensors by this index.
        CopySensorIndexToPartners();
        ConfigReadOk = QueryAnalyzerIdentification(Failed, Text);
        QueryStepDone();
        if (ConfigReadOk && !Failed) {
            ConfigReadOk = ReadAnalyzerConfiguration(Failed, Text);
            if (ConfigReadOk) {
                // Names and flags come out of the configuration, so they are taken only after all
                // sections have been read and evaluated.
                TakeSensorNamesFromAnalyzer();
                TakeSensorFlagsFromAnalyzer();
            }
        }
    }
    std::string eepromText;
    // Failed goes in as the stop flag: after a failed analyzer step no sensor memory is read. The
    // call itself leaves Failed as it is, and a message from a sensor replaces the text collected
    // so far.
    ReadStandaloneSensorEeproms(Failed, eepromText);
    if (!eepromText.empty())
        Text = eepromText;
    WriteTypeTextColumn();
    LinkDevices();
    SendModeFrameClass7(0);
    RunningNumber = static_cast<uint16_t>(RunningNumber + RegisteredCount);
    // Steps left out (a failed read ends the rest) count as done: the query is over.
    queryStepsDone_ = queryStepsTotal_ - 1;
    QueryStepDone();
    queryStepsTotal_ = 0;
}

// Total is 0 until the answers are counted, so a query that fails at sending reports no progress.
// The count is capped at the total, so a surplus step cannot report more than 100 percent.
void TCanKeloReceiver::QueryStepDone()
{
    if (queryStepsTotal_ <= 0)
        return;
    queryStepsDone_ = std::min(queryStepsDone_ + 1, queryStepsTotal_);
    if (OnQueryProgress && !AppTerminating)
        OnQueryProgress(queryStepsDone_, queryStepsTotal_);
}

void TCanKeloReceiver::SortAnswers()
{
    // The lock is held for the whole sort because a and b refer to frames owned by the list; a
    // frame removed meanwhile would leave them dangling.
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::erase_if(frames_, [](const std::unique_ptr<TCanKeloFrame> &f) { return !IsSearchAnswer(f->FunctionCode()); });
    // A bubble sort over neighbours. Only strictly greater ones are swapped, so equal frames keep
    // their order and the loop ends. Code 67 node 9, code 64 node 5, code 64 node 3 become 64/3,
    // 64/5, 67/9. Testing the code of a alone is enough for keep, since equal ranks mean equal
    // codes once the other codes are removed.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (size_t i = 0; i + 1 < frames_.size(); ++i) {
            const TCanKeloFrame &a = *frames_[i], &b = *frames_[i + 1];
            const int oa = AnswerOrder(a.FunctionCode()), ob = AnswerOrder(b.FunctionCode());
            // The answers of an analyzer's areas and sensors keep their order:
            // a sensor's four packets come one after the other.
            const bool keep = a.FunctionCode() == CanFnFAAnswer || a.FunctionCode() == CanFnReportedSensor;
            if (oa > ob || (oa == ob && !keep && a.NodeId() > b.NodeId())) {
                std::swap(frames_[i], frames_[i + 1]);
                swapped = true;
            }
        }
    }
}

// Takes the first frame off the list and either creates a device from it, fills in an existing
// one, or both. An empty list leaves everything unchanged and Failed false.
void TCanKeloReceiver::RegisterFirstAnswer(bool &Failed, std::string &Text)
{
    Failed = false;
    TCanKeloFrame f;
    if (!GetFrame(0, f))
        return;
    DeleteFrame(0);
    switch (f.FunctionCode()) {
    case CanFnDeviceAnswer:
        RegisterDevice(f, false, Text, Failed);
        break;
    case CanFnAnalyzerAnswer:
        // Fills in the row that the device answer with the same node has created. Without such a
        // row the frame has no effect.
        SetupDeviceFromAnswer(f);
        break;
    case CanFnFAAnswer:
        // A refused duplicate gives 0 here, so the area already in the table is not set up a
        // second time.
        if (RegisterDevice(f, false, Text, Failed) == KeloKindFA)
            SetupDeviceFromAnswer(f);
        break;
    case CanFnReportedSensor:
        // Only the packet with 1 in its first byte creates the sensor. The other packets give 0
        // without Failed and go on to the setup, so the test has to be on Failed and not on the
        // kind.
        RegisterDevice(f, false, Text, Failed);
        if (!Failed)
            SetupDeviceFromAnswer(f);
        break;
    case CanFnSensorData:
        if (f.HasCanAddress() || f.HasCanDevNo())
            SetupDeviceFromAnswer(f);
        break;
    default:
        break;
    }
}

// A result of 0 alone is no error: it also stands for frames that create nothing and for unknown
// kinds. Failed tells a duplicate or a failed construction apart from these.
int TCanKeloReceiver::RegisterDevice(const TCanKeloFrame &Frame, bool ClassifyOnly, std::string &Text, bool &Failed)
{
    Failed = false;
    const uint8_t code = Frame.FunctionCode();
    if (!(code == CanFnDeviceAnswer || code == CanFnFAAnswer || (code == CanFnReportedSensor && Frame.Data[0] == 1)))
        return 0;
    const uint32_t node = Frame.NodeId();
    // The shape of the key tells the origin: bus and node for a direct device, a sub number added
    // for an area, and for a reported sensor the analyzer's node, sub 0 and the sensor's own node.
    // A sensor found both ways therefore gets two rows. SetupDeviceFromAnswer must build the same
    // keys.
    std::string key;
    if (code == CanFnDeviceAnswer)
        key = DeviceKey(BusNumber, node);
    else if (code == CanFnFAAnswer)
        key = DeviceKey(BusNumber, node, Frame.Data[0]);
    else
        key = DeviceKey(BusNumber, FoundAnalyzer ? FoundAnalyzer->Info.Id : AnalyzerNode.load(), 0, node);
    // A device answer names its kind in the first data byte; for the other two codes the kind
    // follows from the code.
    const int kind = code == CanFnDeviceAnswer ? Frame.Data[0] : (code == CanFnFAAnswer ? KeloKindFA : KeloKindSensor);
    if (ClassifyOnly)
        return kind;
    if (FindDeviceRow(key) >= 0) {
        Failed = true;
        Text = "Device address " + CanNodeIdToText(node) + " already registered in KELO device list.";
        return 0;
    }
    TKeloDevInfo info;
    info.Kind = static_cast<uint8_t>(kind);
    info.SubKind = code == CanFnDeviceAnswer ? Frame.Data[1] : 0;
    info.Id = node;
    // Counts from 1, while RegisteredCount is raised only after the row is filled. With two
    // devices entered, the next one gets number 3.
    info.RunningNumber = RegisteredCount + 1u;
    info.PortName = Name;
    if (kind == KeloKindAnalyzer)
        info.TypeText = CanDevNoToText(node);
    TKeloDevice *dev = nullptr;
    try {
        switch (kind) {
        case KeloKindSensor:
            dev = TKeloSenCan::CreateOnBus(info, code == CanFnReportedSensor);
            break;
        case KeloKindFA: {
            TKeloDevice *made = FAClassByBus[1] ? FAClassByBus[1]->Create(info) : nullptr;
            // The registered class may make something that is no CAN area. That object is deleted
            // and the plain CAN area takes its place, since the rest of the search works with
            // TKeloFACan only.
            if (!dynamic_cast<TKeloFACan *>(made)) {
                delete made;
                made = new TKeloFACan(info);
            }
            dev = made;
            break;
        }
        case KeloKindAnalyzer: {
            auto *ana = new TKeloAnaCan(info);
            ana->WantedFeatureFlags = WantedFeatureFlags;
            ana->WantedFeatureMask = WantedFeatureMask;
            // Set before the analyzer's areas and sensors are registered, because their keys and
            // setup refer to it.
            FoundAnalyzer = ana;
            dev = ana;
            break;
        }
        default:
            // An unknown kind leaves the table and the count untouched.
            return 0;
        }
    } catch (const std::exception &e) {
        Failed = true;
        Text = e.what();
        return 0;
    }
    // The last row is always the empty one, so it is filled and a new empty row is added behind
    // it: with one row, row is 0 and the table grows to 2. Growing may move the rows in memory, so
    // r must not be used after SetRowCount.
    const int row = DeviceTable.RowCount() - 1;
    TCanDeviceTable::Row &r = DeviceTable[row];
    r.Object = dev;
    r.Cells[0] = Hex2(info.RunningNumber);
    r.Cells[1] = TKeloDevice::DefaultName(0);
    r.Cells[2].clear();
    r.Cells[3] = Name;
    r.Cells[4] = Hex2(info.Kind);
    r.Cells[5] = Hex2(info.SubKind);
    // Stays "no" until SetupDeviceFromAnswer has seen the device become valid.
    r.Cells[6] = NoText;
    r.Cells[7] = code == CanFnReportedSensor ? "v" : "";
    r.Cells[8] = kind == KeloKindFA ? "00 " + Hex2(Frame.Data[0]) : CanNodeIdToText(node);
    r.Cells[9] = key;
    DeviceTable.SetRowCount(row + 2);
    ++RegisteredCount;
    return kind;
}

// Finds the row by the key RegisterDevice gave it and lets the device decode the frame. A frame
// without a row is ignored, for example later packets of a sensor whose first packet never came.
void TCanKeloReceiver::SetupDeviceFromAnswer(const TCanKeloFrame &Frame)
{
    const uint32_t node = Frame.NodeId();
    std::string key;
    switch (Frame.FunctionCode()) {
    case CanFnAnalyzerAnswer:
    case CanFnSensorData:
        key = DeviceKey(BusNumber, node);
        break;
    case CanFnFAAnswer:
        key = DeviceKey(BusNumber, node, Frame.Data[0]);
        break;
    case CanFnReportedSensor:
        key = DeviceKey(BusNumber, FoundAnalyzer ? FoundAnalyzer->Info.Id : AnalyzerNode.load(), 0, node);
        break;
    default:
        return;
    }
    const int row = FindDeviceRow(key);
    if (row < 0)
        return;
    TKeloDevice *dev = DeviceTable[row].Object;
    // Null without an analyzer; sensors and areas get it along with the frame.
    auto *anaCan = dynamic_cast<TKeloAnaCan *>(FoundAnalyzer);
    if (auto *s = dynamic_cast<TKeloSenCan *>(dev))
        s->SetupFromFrame(Frame, anaCan);
    else if (auto *a = dynamic_cast<TKeloAnaCan *>(dev))
        a->SetupFromFrame(Frame);
    else if (auto *fa = dynamic_cast<TKeloFACan *>(dev))
        fa->SetupFromFrame(Frame, anaCan);
    // A device may need several packets before it is valid. The column is only ever switched to
    // "yes" here, never back.
    if (dev->Valid)
        DeviceTable[row].Cells[6] = YesText;
}

// Joins the two rows of a sensor that the analyzer reported and that also answered directly. The
// key length tells them apart, 23 characters for a reported and 11 for a direct sensor, so a
// change to the key format must be carried over here. It has to run before BuildFunctionAreas,
// which rewrites the sensor keys on a bus without an analyzer.
void TCanKeloReceiver::LinkSensorPartners()
{
    for (int r = 0; r < DeviceTable.RowCount(); ++r) {
        auto *reported = dynamic_cast<TKeloSenCan *>(DeviceTable[r].Object);
        if (!reported || DeviceTable[r].Cells[9].size() != 23)
            continue;
        for (int k = 0; k < DeviceTable.RowCount(); ++k) {
            auto *direct = dynamic_cast<TKeloSenCan *>(DeviceTable[k].Object);
            if (direct && DeviceTable[k].Cells[9].size() == 11 && direct->Info.Id == reported->Info.Id) {
                reported->LinkPartner(direct);
                break;
            }
        }
    }
}

void TCanKeloReceiver::CopySensorIndexToPartners()
{
    for (int r = 0; r < DeviceTable.RowCount(); ++r) {
        auto *reported = dynamic_cast<TKeloSenCan *>(DeviceTable[r].Object);
        if (!reported || !reported->FromAnalyzer())
            continue;
        // The cast of a missing partner gives null, so reported sensors without a direct twin are
        // passed over.
        if (auto *partner = dynamic_cast<TKeloSenCan *>(reported->Partner))
            partner->AnalyzerSensorIndex = reported->AnalyzerSensorIndex;
    }
}

void TCanKeloReceiver::TakeSensorNamesFromAnalyzer()
{
    auto *ana = dynamic_cast<TKeloQ60 *>(FoundAnalyzer);
    if (!ana)
        return;
    for (int r = 0; r < DeviceTable.RowCount(); ++r) {
        auto *s = dynamic_cast<TKeloSenCan *>(DeviceTable[r].Object);
        // A name already present wins; the analyzer's name only fills a gap.
        if (!s || !s->FromAnalyzer() || !s->Name.empty())
            continue;
        const std::string name = ana->GetSensorTypeName(s->AnalyzerSensorIndex);
        if (!name.empty())
            s->Name = name;
    }
}

void TCanKeloReceiver::TakeSensorFlagsFromAnalyzer()
{
    auto *ana = dynamic_cast<TKeloQ60 *>(FoundAnalyzer);
    if (!ana)
        return;
    for (int r = 0; r < DeviceTable.RowCount(); ++r) {
        auto *s = dynamic_cast<TKeloSenCan *>(DeviceTable[r].Object);
        // Only the low seven bits decide whether flags are present: 0x80 still counts as missing,
        // 0x81 does not. When the analyzer has a byte other than 0, it replaces all eight bits.
        if (!s || !s->FromAnalyzer() || (s->Flags & 0x7F) != 0)
            continue;
        const uint8_t flags = ana->GetSensorInfoByte(s->AnalyzerSensorIndex);
        if (flags != 0)
            s->Flags = flags;
    }
}

// Runs after the memory reads, because the column was left empty when the row was registered.
void TCanKeloReceiver::WriteTypeTextColumn()
{
    for (int r = 0; r < DeviceTable.RowCount(); ++r)
        if (DeviceTable[r].Object)
            DeviceTable[r].Cells[2] = DeviceTable[r].Object->Info.TypeText.str();
}

void TCanKeloReceiver::LinkDevices()
{
    auto *ana = dynamic_cast<TKeloAnaCan *>(FoundAnalyzer);
    for (int r = 0; r < DeviceTable.RowCount(); ++r) {
        TKeloDevice *dev = DeviceTable[r].Object;
        if (!dev)
            continue;
        if (auto *s = dynamic_cast<TKeloSenCan *>(dev)) {
            // Only reported sensors are entered into the analyzer, at the index it gave them.
            // Direct sensors just get their display name.
            if (s->FromAnalyzer() && ana)
                ana->SetSensor(s->AnalyzerSensorIndex, s);
            DeviceTable[r].Cells[1] = s->DisplayName();
        } else if (auto *fa = dynamic_cast<TKeloFACan *>(dev)) {
            if (ana)
                ana->SetFA(fa->FANo, fa);
            DeviceTable[r].Cells[1] = TKeloDevice::DefaultName(KeloKindFA);
        } else if (dynamic_cast<TKeloAnaCan *>(dev)) {
            DeviceTable[r].Cells[1] = TKeloDevice::DefaultName(KeloKindAnalyzer) + " " + dev->Info.TypeText.str();
        }
    }
}

// The result tells whether all sections were read; Failed is also set when the evaluation left
// messages. True together with Failed is therefore possible, and the configuration is then kept.
bool TCanKeloReceiver::ReadAnalyzerConfiguration(bool &Failed, std::string &Text)
{
    Failed = false;
    Text.clear();
    auto *ana = dynamic_cast<TKeloQ60 *>(FoundAnalyzer);
    if (!ana)
        return false;
    ana->ClearConfiguration();
    TKeloQ60ConfigRecord record{};
    bool ok = true;
    for (const TCanConfigRead &s : CanConfigReads) {
        const int offset = RecordOffsetOfSection(s.Address);
        // The section is written straight into the record, so its end is checked first. Without
        // this a wrong table entry would write past the record.
        if (offset < 0 || offset + s.Length > Q60ConfigRecordSize) {
            ok = false;
            break;
        }
        ok = ReadMemoryBlockOverCi(s.Address, s.Length, record.Bytes + offset, Failed, Text);
        if (!ok)
            break;
        QueryStepDone();
    }
    if (ok) {
        // The record is handed over only when complete. After an aborted read the analyzer keeps
        // the configuration cleared above, not a half-filled one.
        ana->Config = record;
        ana->ConfigState = 2;
        TStringList messages;
        try {
            ana->EvaluateConfiguration(KeloCycleTabs, &messages);
        } catch (const std::exception &e) {
            // An exception from the evaluation becomes one more message, so the bytes read are not
            // lost.
            messages.Add(e.what());
        }
        for (int i = 0; i < messages.Count(); ++i)
            Text += (i ? "\r\n" : "") + messages[i];
        Failed = !Text.empty();
    }
    return ok;
}

// ------------------------------------------------------------------ sensor EEPROMs

void TCanKeloReceiver::StartEepromRead(uint32_t Node)
{
    EepromState.Node = Node;
    EepromState.BlockEnabled = false;
    // Position is the index of the last byte stored, so -1 means none. After n frames it is 8 * n
    // - 1, which makes 255 for a whole image.
    EepromState.Position = -1;
}

// Takes the answers in two phases: first one frame of code 105 with a single byte of 0 or 128,
// then data frames of code 101. Data frames are placed by their order of arrival, so the list must
// not be sorted before. False leaves the state and the image unchanged.
bool TCanKeloReceiver::TakeEepromFrame(const TCanKeloFrame &Frame)
{
    if (Frame.NodeId() != EepromState.Node)
        return false;
    if (!EepromState.BlockEnabled) {
        if (Frame.FunctionCode() != 105 || Frame.Length != 1 || (Frame.Data[0] != 0 && Frame.Data[0] != 128))
            return false;
        EepromState.BlockEnabled = true;
        return true;
    }
    // The image holds 32 frames of 8 bytes; a frame beyond it is not taken.
    if (Frame.FunctionCode() != 101 || Frame.Length != 8 ||
        EepromState.Position + 8 >= static_cast<int>(EepromImage.size()))
        return false;
    for (int k = 0; k < 8; ++k)
        EepromImage[static_cast<size_t>(EepromState.Position + 1 + k)] = Frame.Data[static_cast<size_t>(k)];
    EepromState.Position += 8;
    return true;
}

// An empty list counts as success. The frame is removed even when it is refused, so the caller's
// loop moves on.
bool TCanKeloReceiver::CheckEepromAnswer(std::string &Text)
{
    TCanKeloFrame f;
    if (!GetFrame(0, f))
        return true;
    DeleteFrame(0);
    if (TakeEepromFrame(f))
        return true;
    Text = "Unexpected CAN message " + f.ToText() + " received while reading EEPROM of KELO Sensor.";
    return false;
}

// True means only that no frame was refused. Missing answers give true as well, so the caller has
// to look at EepromState.Position to know whether the image is whole.
bool TCanKeloReceiver::ReadSensorEeprom(TKeloSenCan *Sensor, std::string &Text)
{
    EepromImage.fill(0xFF);
    const uint32_t node = Sensor->Info.Id & 0xFFFFFF;
    StartEepromRead(node);
    // 33 frames are one answer to the block enable and 256 / 8 = 32 data frames. State and filter
    // are set before the request, so no early answer is missed.
    SetExpectedFrames(SetOf({101, 105}), SetOf({CanClassPC, CanClassAnalyzer}), 33);
    EnableAndReadSensorEeprom(node);
    WaitForAnswers();
    bool ok = true;
    std::string text;
    while (FrameCount() > 0) {
        // A late answer of the sensor read before cannot land in this image: it is refused
        // without ending the check of this sensor's own answers.
        TCanKeloFrame f;
        const bool foreign = GetFrame(0, f) && f.NodeId() != EepromState.Node;
        if (CheckEepromAnswer(text))
            continue;
        // Keeps the text of the first refused frame; later ones only leave the result false.
        if (ok)
            Text = text;
        ok = false;
        if (!foreign)
            break;
    }
    // Drops what is left after an early break, so it is not taken for an answer to the next
    // request.
    ClearFrames();
    return ok;
}

void TCanKeloReceiver::ReadStandaloneSensorEeproms(bool &Stop, std::string &Text)
{
    FirstStandaloneSensor();
    TKeloSenCan *s = nullptr;
    while (!AppTerminating && !Stop && NextStandaloneSensor(s)) {
        // A sensor whose type text is already known needs no read, but it still counts as a step
        // because QueryAnalyzer counted it in the total.
        if (!s->Info.TypeText.empty()) {
            QueryStepDone();
            continue;
        }
        // An unexpected frame is reported (the first one), and the other sensors are read all
        // the same.
        std::string text;
        if (!ReadSensorEeprom(s, text) && Text.empty())
            Text = text;
        QueryStepDone();
        // An image with frames missing holds 0xFF where they belong: no names
        // from it. A whole image counts even when a frame after it was refused.
        if (EepromState.Position == static_cast<int>(EepromImage.size()) - 1) {
            // The texts lie at fixed places in the image: bytes 32 to 39 the id, 14 to 29 the type
            // name, 6 to 13 the firmware.
            s->SetIdText(TrimmedText(&EepromImage[32], 8));
            s->SetTypeName(TrimmedText(&EepromImage[14], 16));
            s->SetFirmwareText(TrimmedText(&EepromImage[6], 8));
            // Built from the type name stored just above, so the order matters. The suffix step
            // then works on this name.
            s->Name = SensorTypeGroupName(SensorFirmwareBaseName(s->TypeName.str()));
            Toggle180Suffix(s->IsFlagBit7Set(), s->Name);
        }
    }
}

// ------------------------------------------------------------------ function areas

TKeloFACan *TCanKeloReceiver::CreateVirtualFA(int SensorCount)
{
    // Makes an area for a bus that reports none and gives it the sensors in table order: the first
    // gets position 1, the next 2, up to KeloMaxSensors. Later sensors stay without a position.
    const int index = HighestFAIndex() + 1;
    TKeloDevInfo info;
    info.Kind = KeloKindFA;
    info.SubKind = 0;
    info.Id = static_cast<uint32_t>(index);
    info.RunningNumber = RegisteredCount + 1u;
    info.PortName = Name;
    TKeloDevice *made = FAClassByBus[1] ? FAClassByBus[1]->Create(info) : nullptr;
    auto *fa = dynamic_cast<TKeloFACan *>(made);
    if (!fa) {
        delete made;
        fa = new TKeloFACan(info);
    }
    fa->SensorCount = static_cast<uint8_t>(std::clamp(SensorCount, 0, KeloMaxSensors));
    fa->FANo = static_cast<uint8_t>(index);
    fa->FAAddr = static_cast<uint8_t>(index);
    int q = 1;
    for (int r = 0; r < DeviceTable.RowCount() && q <= KeloMaxSensors; ++r) {
        auto *s = dynamic_cast<TKeloSenCan *>(DeviceTable[r].Object);
        if (!s)
            continue;
        // Set anew for each sensor, so the last one placed decides the area's cycle time. 7000
        // stands in for a time of 0 and for the Rx types.
        fa->CycleTime = (s->CycleTime == 0 || IsRxTypeName(s->TypeName.str())) ? 7000 : s->CycleTime;
        if (fa->CycleTab)
            fa->CycleTab->Clear();
        // The link is made in both directions. The sensor's first slot gets the same index that
        // the area has as FAAddr, so BuildFunctionAreas finds the pair again when it matches the
        // slots.
        fa->SetSensor(q, s);
        s->SetAreaNumber(1, static_cast<uint8_t>(index));
        s->SetAreaElement(1, static_cast<uint8_t>(q));
        s->SetAreaExtra(1, static_cast<uint8_t>(index));
        s->SetAreaFunctionArea(1, fa);
        ++q;
    }
    // An index beyond the registry leaves the area unregistered, but it is still entered into the
    // table.
    if (index < FARegistrySize) {
        FARegistry[index] = fa;
        fa->RegistrySlot = static_cast<uint32_t>(index);
    }
    fa->Valid = true;
    const int row = DeviceTable.RowCount() - 1;
    TCanDeviceTable::Row &r = DeviceTable[row];
    r.Object = fa;
    r.Cells[0] = Hex2(info.RunningNumber);
    r.Cells[1] = fa->Info.Name.str() + " " + std::to_string(index) + "  " + fa->GetCycleTabName();
    r.Cells[2].clear();
    r.Cells[3] = Name;
    r.Cells[4] = "03";
    r.Cells[5] = "00";
    r.Cells[6] = YesText;
    r.Cells[7].clear();
    r.Cells[8] = "00 " + Hex2(static_cast<unsigned>(index));
    r.Cells[9] = DeviceKey(0, 0, index);
    // Adds the new empty last row; r is not valid any more after this.
    DeviceTable.SetRowCount(row + 2);
    ++RegisteredCount;
    return fa;
}

// Turns the devices of a finished search into areas with their sensors, cycle tables and
// descriptions. The steps build on each other: slots are resolved to area numbers first, then
// sensors are placed, then the tables are filled, and the sensor groups come after the tables. It
// sets no failure of its own.
void TCanKeloReceiver::BuildFunctionAreas(bool &Failed, std::string &Text)
{
    Failed = false;
    Text.clear();
    std::vector<TKeloSenCan *> sensors;
    std::vector<TKeloFACan *> areas;
    bool noAnalyzer = true;
    for (int r = 0; r < DeviceTable.RowCount(); ++r) {
        TKeloDevice *dev = DeviceTable[r].Object;
        if (auto *s = dynamic_cast<TKeloSenCan *>(dev))
            sensors.push_back(s);
        else if (auto *fa = dynamic_cast<TKeloFACan *>(dev))
            areas.push_back(fa);
        else if (dynamic_cast<TKeloAnaCan *>(dev))
            noAnalyzer = false;
    }

    // 1. A bus of sensors only: one area over all of them.
    if (noAnalyzer && !sensors.empty()) {
        if (areas.empty())
            if (TKeloFACan *fa = CreateVirtualFA(static_cast<int>(sensors.size())))
                areas.push_back(fa);
        // Direct sensors get a new key here, so a lookup by the key from the search no longer
        // finds them.
        for (int r = 0; r < DeviceTable.RowCount(); ++r)
            if (auto *s = dynamic_cast<TKeloSenCan *>(DeviceTable[r].Object))
                DeviceTable[r].Cells[9] = DeviceKey(0, 0, 0, s->Info.Id);
    }

    // 2. Slots name areas by their FA number; the area number is the area's index.
    for (TKeloSenCan *s : sensors) {
        if (!s->Valid)
            continue;
        for (int k = 1; k <= 3; ++k) {
            // 0 means that no area has this address. It also overwrites a number set earlier, so a
            // slot never points to an area that is not in the table.
            uint8_t area = 0;
            for (TKeloFACan *fa : areas)
                if (fa->FAAddr == s->AreaSlots[static_cast<size_t>(k)].Extra) {
                    area = fa->FANo;
                    break;
                }
            s->SetAreaNumber(k, area);
        }
    }
    // Keeps a sensor with two rows from being counted twice: with an analyzer only the reported
    // one takes part, without one only the direct one.
    auto inGroup = [&](const TKeloSenCan *s) { return s->Valid && (noAnalyzer ? !s->FromAnalyzer() : s->FromAnalyzer()); };

    // 3. The sensors of each area by position.
    for (TKeloFACan *fa : areas) {
        if (!fa->Valid)
            continue;
        for (int pos = 1; pos <= 8; ++pos)
            for (TKeloSenCan *s : sensors) {
                if (!s->Valid || (!noAnalyzer && !s->FromAnalyzer()))
                    continue;
                for (int k = 1; k <= 3; ++k)
                    if (s->GetAreaNumber(k) == fa->FANo && s->GetAreaElement(k) == pos)
                        fa->SetSensor(pos, s);
            }
    }

    // 4. Cycle tables in position order.
    for (TKeloFACan *fa : areas)
        if (fa->CycleTab) {
            // The tables are filled by appending, so the counts must start at 0 or a second call
            // would add all elements again.
            fa->CycleTab->ElemCount = 0;
            fa->CycleTab->SensorCount = 0;
        }
    // Position is the outer loop because sensors stand in the table in any order. Two elements at
    // position 1 and three at position 2 give entries 1, 2 and then 3, 4, 5.
    for (int pos = 1; pos <= 8; ++pos)
        for (TKeloSenCan *s : sensors) {
            if (!inGroup(s))
                continue;
            for (int k = 1; k <= 3; ++k) {
                if (s->GetAreaElement(k) != pos)
                    continue;
                TKeloFACan *a = nullptr;
                // The test against 0 keeps slots without an area from matching an area whose
                // number is not set.
                for (TKeloFACan *fa : areas)
                    if (fa->FANo == s->GetAreaNumber(k) && fa->FANo != 0)
                        a = fa;
                if (!a || !a->Valid || !a->CycleTab)
                    continue;
                TKeloCycleTab *t = a->CycleTab;
                const int n = s->ElementCount();
                // Elements beyond the table size are left out, and the count below is capped in
                // the same way.
                for (int e = 0; e < n && t->ElemCount + e < KeloCycleTabSize; ++e) {
                    TKeloCycleTabElem *el = t->GetElem(t->ElemCount + e);
                    el->Group = static_cast<uint32_t>(t->ElemCount + e + 1);
                    el->ElemNo = s->ElementAddress(e);
                    el->Sensor = s;
                    el->SetAddress(SensorSlotToAddressBits(pos));
                }
                // Holds the highest position filled, not the number of sensors: positions 1 and 3
                // give 3.
                t->SensorCount = static_cast<uint8_t>(std::max<int>(t->SensorCount, pos));
                t->ElemCount = static_cast<uint16_t>(std::min(t->ElemCount + n, KeloCycleTabSize));
                // The highest position has reached the area's sensor count, so the table is taken
                // as complete. Only then can it be compared with the known tables and copied;
                // earlier the comparison would see a part of the elements.
                if (t->SensorCount == a->SensorCount) {
                    if (KeloCycleTabs && KeloCycleTabs->Count() > 0)
                        KeloCycleTabs->FindElemComb(t);
                    a->CopyCycleTabToSecond();
                }
                for (int r = 0; r < DeviceTable.RowCount(); ++r)
                    if (DeviceTable[r].Object == a)
                        DeviceTable[r].Cells[1] =
                            a->Info.Name.str() + " " + std::to_string(a->FAAddr) + "  " + t->Description;
            }
        }

    // 5. Where each sensor's values start.
    for (TKeloFACan *fa : areas)
        if (fa->Valid)
            fa->BuildSensorGroups();

    // 6. The sensors that send the cycle data, with their descriptions.
    for (TKeloFACan *fa : areas) {
        if (!fa->Valid)
            continue;
        // Restarts the walk for each area; otherwise a second area would begin where the first one
        // stopped.
        FirstStandaloneSensor();
        const int n = std::min<int>(fa->SensorCount, 32);
        for (int i = 0; i < n; ++i) {
            TKeloSenCan *s = nullptr;
            if (!noAnalyzer) {
                // The area gives the analyzer's sensor number, and the direct sensor with that
                // index is looked up. Null when that sensor did not answer on this bus itself.
                s = FindStandaloneSensorByIndex(fa->GetSensorNo(i + 1));
            } else {
                // A sensor whose answer was incomplete has no elements in the
                // table: counting it would shift every later sensor's values
                // onto its neighbour's elements.
                while (NextStandaloneSensor(s) && !s->Valid) {
                }
            }
            // May be null. The record below is then written empty, so that no description from an
            // earlier build remains.
            fa->CanSensorRecords[static_cast<size_t>(i)] = s;
            TKeloSensorRecord rec;
            if (s) {
                rec.TypeName = s->TypeName.str();
                rec.IdText = KeloShortStr(s->GetIdText(), 8);
                rec.FirmwareText = s->FirmwareText.str();
            }
            fa->SetSensorRecord(i, rec);
        }
    }

    // 7. The analyzer's description in every area.
    auto *ana = dynamic_cast<TKeloAnaCan *>(FoundAnalyzer);
    for (TKeloFACan *fa : areas) {
        if (!fa->Valid)
            continue;
        if (ana)
            ana->BuildAnalyzerInfo(fa->AnalyzerInfo);
        else
            fa->AnalyzerInfo = {fa->Info.PortName.str(), "", 0, ""};
        // Repeats the description in AnaData, so both places must be changed together. Without an
        // analyzer only the port name is filled, and the number is 0.
        fa->AnaData.AnalyzerText = fa->AnalyzerInfo.Text1;
        fa->AnaData.DeviceNumberText = fa->AnalyzerInfo.Text2;
        fa->AnaData.DeviceAddress = fa->AnalyzerInfo.Number;
        fa->AnaData.FirmwareText = fa->AnalyzerInfo.Text3;
    }
}
