/*
 * Turns the read-out of one analyzer into linked device objects: first the analyzer, then each of
 * its function areas, then the sensors of that area. The configuration in the read-out is
 * evaluated on the analyzer object, and areas and sensors take their values from there, so the
 * analyzer has to be complete before the first area is made. One sensor number and one set of used
 * flags run through the areas, which makes their order matter. Creation events tell the owner of
 * each new object. A second path reads an analyzer described by a function-area file and refreshes
 * its existing objects, but only once identity and areas match.
 */
#include "UnitKeloQ60ComDev.h"

#include "Dialogs.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloQ60ComCl.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvError.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

// These handlers are called with ComDeviceOwner, the new object and the running counter. An
// exception from a handler counts as a failed creation: the object is freed, so a handler that
// throws must not keep the pointer.
TComDeviceCreatedEvent OnComAnalyzerCreated;
TComDeviceCreatedEvent OnComFACreated;
TComDeviceCreatedEvent OnComSensorCreated;
void *ComDeviceOwner = nullptr;
TKeloCycleTabListPrototype *ComBuildCatalogue = nullptr;

namespace {

// Where the function-area entries begin in the configuration bytes; FAEntry adds the distance to
// the entry wanted.
constexpr int FASectionOffset = 228;

// A catalogue set for the build takes precedence over the program's own. The result may be null,
// which SetupFACom checks before its search.
TKeloCycleTabListPrototype *Catalogue()
{
    return ComBuildCatalogue ? ComBuildCatalogue : KeloCycleTabs;
}

TKeloDevInfo ComDevInfo(uint8_t Kind, uint32_t Id, const uint16_t *Counter, const TKeloQ60ComPort *Port)
{
    TKeloDevInfo info;
    info.Kind = Kind;
    info.Id = Id;
    // The number is one above the counter: a counter of 4 gives 5, no counter gives 1. The counter
    // itself is not advanced here; it is handed on to the creation handlers.
    info.RunningNumber = Counter ? uint32_t(*Counter) + 1 : 1;
    if (Port)
        info.PortName = Port->Port().substr(0, 5);
    return info;
}

void Raise(const TComDeviceCreatedEvent &Event, TKeloDevice *Device, uint16_t *Counter)
{
    if (Event)
        Event(ComDeviceOwner, Device, Counter);
}

// The index picks the text for the kind of object that failed: 0 for the analyzer, 1 for an area,
// 2 for a sensor.
void ShowCreationError(int TextIndex, const std::exception &e)
{
    ShowMessage(Q60ComText(TextIndex) + "\n" + e.what());
}

// Areas count from 1: area 1 starts at byte 228, area 2 one FunctionAreaEntrySize later. The index
// is not checked, so callers must pass an existing area. The pointer leads into the analyzer's own
// configuration and lives no longer than that.
const uint8_t *FAEntry(const TKeloQ60 &Ana, int i)
{
    return Ana.Config.Bytes + FASectionOffset + FunctionAreaEntrySize * (i - 1);
}

// What the read-out gives the analyzer: its configuration and what follows from it.
void TakeConfiguration(TKeloAnaCom &Ana, uint8_t Address, uint32_t WantedFlags, uint32_t FeatureMask,
                       const TQ60ReadOut &R, TStringList *Messages)
{
    Ana.WantedFeatureFlags = WantedFlags;
    Ana.FeatureMask = FeatureMask;
    Ana.FeatureFlagsRead = R.FeatureFlags;
    Ana.RunLevel = R.RunLevel;
    // The record must be in place before EvaluateConfiguration works on it, and what is set below
    // comes after the evaluation so that it has the last word.
    Ana.Config = R.Config;
    Ana.ConfigState = 2;
    TStringList unknownTypes;
    Ana.EvaluateConfiguration(Catalogue(), &unknownTypes);
    // Without any definition file every type is unknown, and the program has said once
    // which file it lacks: a box per sensor and search would only repeat that.
    if (!DefinitionFileMissing && Messages)
        for (int i = 0; i < unknownTypes.Count(); ++i)
            Messages->Add(unknownTypes[i]);
    // Requests go to the address at which the analyzer answered.
    Ana.DeviceAddress = Address;
    Ana.ClassCOrCL = IsAnalyzerClassCOrCL(Ana.ProductName);
    Ana.CanBaudButNoSensors = HasCanBaudButNoSensors(Ana.Config);
    Ana.NeitherSensorsNorCanBaud = HasNeitherSensorsNorCanBaud(Ana.Config);
}

// An analyzer whose configuration reports its sensors from its CAN bus: the areas and
// sensors as its lists give them.
void TakeAreaLists(TKeloAnaCom &Ana, const TQ60ReadOut &R)
{
    // Runs after TakeConfiguration and replaces its counts. The limit of 16 keeps the loop inside
    // the two lists, which count from 0 while the setters count from 1: area 1 takes FAListA[0].
    Ana.SensorCount = uint8_t(std::clamp(R.SensorIdentityCount, 0, 16));
    Ana.FACount = std::min<uint8_t>(R.FACount, 16);
    for (int i = 1; i <= Ana.FACount; ++i) {
        Ana.SetFAAddress(i, R.FAListA[size_t(i - 1)]);
        Ana.SetFAExtraByte(i, R.FAListB[size_t(i - 1)]);
    }
}

// The area i of the analyzer: its link to the analyzer and what its configuration entry says.
void LinkFAToAnalyzer(TKeloFACom *FA, TKeloAnaCom *Ana, int i)
{
    // Used for new areas and again by ReadAnalyzerConfiguration for existing ones. The analyzer
    // must already have its port, class and evaluated configuration, because the area takes copies
    // of them.
    FA->SetAnalyzerCom(Ana);
    FA->Port = Ana->Port;
    FA->ClassCOrCL = Ana->ClassCOrCL ? 1 : 0;
    Ana->GetFAAnaData(FA->AnaData);
    FA->KindWord = 2;
    FA->AreaIndex = uint8_t(i);
    const uint8_t *entry = FAEntry(*Ana, i);
    // Both words are stored low byte first: the bytes 34 12 (hex) give 0x1234.
    FA->FunctionBits = GetLE16(entry + FAFunctionWordOffset);
    FA->ConfigWord2 = GetLE16(entry + 2);
}

// Returns an analyzer that the caller owns, or nullptr with the reason in Code. Until the release
// at the end the smart pointer holds it, so a failed setup or an exception frees it.
TKeloAnaCom *BuildAnalyzerComObject(uint8_t Address, uint32_t WantedFlags, uint32_t FeatureMask, int &Code,
                                    uint16_t *Counter, TKeloQ60ComPort *Port, const TQ60ReadOut &R,
                                    TStringList &Messages, bool Layout2)
{
    std::unique_ptr<TKeloAnaCom> ana;
    try {
        ana = std::make_unique<TKeloAnaCom>(ComDevInfo(KeloKindAnalyzer, Address, Counter, Port));
        ana->Valid = ana->Setup();
        if (!ana->Valid) {
            Code = Q60ComSetupFailed;
            return nullptr;
        }
        // A port that the object already has after its setup is kept.
        if (!ana->Port)
            ana->Port = Port;
        TakeConfiguration(*ana, Address, WantedFlags, FeatureMask, R, &Messages);
        // The handler sees the evaluated configuration, but with Layout2 not yet the counts and
        // addresses of the area lists, which are taken afterwards.
        Raise(OnComAnalyzerCreated, ana.get(), Counter);
        if (Layout2)
            TakeAreaLists(*ana, R);
    } catch (const std::exception &e) {
        ShowCreationError(0, e);
        Code = Q60ComCreateFailed;
        return nullptr;
    }
    return ana.release();
}

// Links the area to its analyzer and fills its cycle table; Picked gets the area's sensors.
void SetupFACom(TKeloFACom *FA, TKeloAnaCom *Ana, TKeloCycleTabListPrototype *Cat, int i, TFlags16 &Used,
                TFlags16 &Picked)
{
    bool ok = FA->Setup();
    FA->SetTypeText("");
    ClearFlags16(Picked);
    if (Ana && i >= 1 && i <= 16) {
        LinkFAToAnalyzer(FA, Ana, i);
        // The identifier carries the registry slot above the address byte, as BuildFAComObject
        // composed it: 0x0305 is slot 3, address 5.
        FA->RegistrySlot = (FA->Info.Id >> 8) & 0xFF;
        FA->FANo = uint8_t(i);
        TElementTable table{};
        int count = 0;
        // Used is the same set for all areas of the analyzer, so the choice for one area can
        // depend on those built before it. If the setup failed, the selection is skipped and
        // Picked stays empty.
        ok = ok && Ana->SelectFunctionAreaElements(i, Picked, table, count, Used);
        if (ok) {
            FA->SensorCount = uint8_t(std::count(Picked.begin(), Picked.end(), true));
            TKeloCycleTab *tab = FA->CycleTab;
            // Preset names, which remain when there is no catalogue or an empty one to search.
            tab->Description = "unknown";
            tab->ShortName = "";
            tab->Category = "";
            int elements = 0;
            // With function areas, the area has its own element count and address; without them,
            // the analyzer's total and its device address stand for a single area.
            if (Ana->FACount > 0) {
                elements = Ana->FAElementCount[size_t(i - 1)];
                FA->FAAddr = Ana->GetFAAddress(i);
            } else {
                elements = Ana->TotalElementCount;
                FA->FAAddr = Ana->DeviceAddress;
            }
            // Keeps the count within the capacity of the cycle table before it is stored and used
            // for filling.
            elements = std::clamp(elements, 0, KeloCycleTabSize);
            tab->ElemCount = uint16_t(elements);
            tab->BaseAddress = FA->FAAddr;
            // The table must be filled before the catalogue is searched for its combination of
            // elements, and copied only after both.
            FA->FillCycleTable(Ana->SensorInfo, Ana->SensorTypeNames, table, elements);
            tab->SensorCount = FA->SensorCount;
            if (Cat && Cat->Count() > 0)
                Cat->FindElemComb(tab);
            FA->CopyCycleTabToSecond();
        }
    } else {
        ok = false;
    }
    // Only the first eight areas with a usable address and 1..8 sensors show live data.
    FA->Valid = ok && i >= 1 && i <= 8 && FA->FAAddr >= 1 && FA->FAAddr <= 254 && FA->SensorCount >= 1 &&
                FA->SensorCount <= 8;
    // Only a valid area enters the registry. ReadAnalyzerConfiguration finds the areas of an
    // analyzer there, so one that is not valid is not refreshed by it.
    if (FA->Valid && FA->RegistrySlot < uint32_t(FARegistrySize))
        FARegistry[FA->RegistrySlot] = FA;
}

// Makes area i and returns it to the caller as owner, or nullptr with Code for the program and Why
// for the message. Picked returns the sensors that belong to the area.
TKeloFACom *BuildFAComObject(TKeloAnaCom *Ana, int i, TStringList *Messages, bool Layout2, const TQ60ReadOut &R,
                             uint16_t *Counter, int &Code, TFlags16 &Used, TFlags16 &Picked, std::string &Why)
{
    int slot = -1;
    // The slot is needed before the object exists, since it is part of the identifier.
    if (!AllocFARegistrySlot(slot)) {
        Code = Q60ComNoRegistrySlot;
        Why = "the program holds at most " + std::to_string(FARegistrySize) +
              " function areas at once, and as many are in use";
        return nullptr;
    }
    std::unique_ptr<TKeloFACom> fa;
    try {
        // Slot 3 and address 5 give 0x0305; SetupFACom takes the slot out of it again.
        const uint32_t id = (uint32_t(slot) << 8) | Ana->GetFAAddress(i);
        fa = std::make_unique<TKeloFACom>(ComDevInfo(KeloKindFA, id, Counter, Ana->Port));
        SetupFACom(fa.get(), Ana, Catalogue(), i, Used, Picked);
        if (!Layout2) {
            uint16_t cycle = GetLE16(FAEntry(*Ana, i) + FACycleTimeOffset);
            // A zero is replaced before the mapping below, so the default is mapped too: on a
            // class C or CL analyzer 0 becomes 4000 and is stored as 20000, and 8000 is stored as
            // 24000. On other analyzers 0 becomes 22900 and any other value stays as read.
            if (cycle == 0) {
                cycle = Ana->ClassCOrCL ? 4000 : 22900;
                if (Messages)
                    Messages->Add("Cycle time value for FA #" + std::to_string(i) + " is 0 \xC2\xB5s -> corrected to " +
                                  std::to_string(cycle) + " \xC2\xB5s.");
            }
            if (Ana->ClassCOrCL && cycle == 4000)
                cycle = 20000;
            else if (Ana->ClassCOrCL && cycle == 8000)
                cycle = 24000;
            fa->CycleTime = cycle;
        }
        Raise(OnComFACreated, fa.get(), Counter);
        // Here the sensors' device numbers decide which sensors belong to the area; the result
        // replaces the count that SetupFACom took from the configuration. Records beyond the
        // identities read stay zero and are not counted in the call.
        if (Layout2) {
            int n = 0;
            const int identities = std::clamp(R.SensorIdentityCount, 0, 16);
            uint8_t records[16][8] = {};
            for (int s = 0; s < identities; ++s)
                std::copy(R.SensorDeviceNumbers[size_t(s)].begin(), R.SensorDeviceNumbers[size_t(s)].end(), records[s]);
            MarkSensorsOfFunctionArea(identities, records, i, n, Picked);
            fa->SensorCount = uint8_t(n);
        }
    } catch (const std::exception &e) {
        ShowCreationError(1, e);
        Code = Q60ComCreateFailed;
        Why = e.what();
        return nullptr;   // the area leaves the registry as it is freed
    }
    return fa.release();
}

// Makes sensor j, numbered through the whole analyzer and not within the area. The caller owns the
// result; on nullptr, Code and Why give the reason.
TKeloSenCom *BuildSensorComObject(TKeloAnaCom *Ana, TKeloFACom *FA, int j, uint16_t *Counter, int &Code,
                                  std::string &Why)
{
    if (!Ana || !FA) {
        Code = Q60ComCreateFailed;
        Why = "it has no function area";
        return nullptr;
    }
    std::unique_ptr<TKeloSenCom> sen;
    try {
        sen = std::make_unique<TKeloSenCom>(
            ComDevInfo(KeloKindSensor, (FA->Info.Id << 8) + uint32_t(j), Counter, Ana->Port));
        sen->Valid = sen->Setup();
        if (j >= 1 && j <= 16) {
            sen->Flags = Ana->GetSensorInfoByte(j);
            sen->Name = Ana->SensorTypeNames[size_t(j - 1)];
            // This address is the key for the area assignments and for finding the sensor's
            // elements in the cycle table, so it is set before both.
            sen->Address = SensorSlotToAddressBits(j);
            // The address the analyzer's configuration gives the sensor on its CAN bus.
            sen->SensorId = Ana->GetSensorAddress(j);
            sen->SensorNumber = uint32_t(j);
            sen->AnaIndex = uint8_t(j);
            std::array<TSensorAreaSlot, 3> slots{};
            uint16_t functionBits = 0;
            Ana->GetSensorAreaAssignments(j, sen->Address, sen->ElementAddresses, sen->CycleTime, sen->DoorType,
                                          functionBits, slots);
            // A sensor has up to three area slots; the array counts them from 0, the setters from
            // 1.
            for (int s = 1; s <= 3; ++s) {
                sen->SetAreaNumber(s, slots[size_t(s - 1)].AreaNumber);
                sen->SetAreaElement(s, slots[size_t(s - 1)].ElementNumber);
                sen->SetAreaExtra(s, slots[size_t(s - 1)].AreaAddress);
            }
            sen->Valid = true;
        }
        // Every element with the sensor's address gets a plain pointer to it, without ownership.
        if (FA->CycleTab)
            for (TKeloCycleTabElem &e : FA->CycleTab->Elems)
                if (e.Address == sen->Address)
                    e.Sensor = sen.get();
        Raise(OnComSensorCreated, sen.get(), Counter);
    } catch (const std::exception &e) {
        ShowCreationError(2, e);
        Code = Q60ComCreateFailed;
        Why = e.what();
        // The sensor is freed on return, so elements that already point to it must let go first.
        if (FA->CycleTab)
            for (TKeloCycleTabElem &el : FA->CycleTab->Elems)
                if (el.Sensor == sen.get())
                    el.Sensor = nullptr;
        return nullptr;
    }
    return sen.release();
}

void ApplyIdentity(TKeloSenCom *Sen, const TQ60ReadOut &R, int j)
{
    if (j < 1 || j > 16)
        return;
    // Identities are stored by the analyzer-wide number: sensor 3 takes entry 2, whichever area it
    // belongs to.
    const TQ60SensorIdentity &id = R.Sensors[size_t(j - 1)];
    Sen->SetTypeName(id.ProductName);
    Sen->SetIdText(id.Firmware1);
    Sen->SetFirmwareText(id.Firmware2);
}

// Shows at most two boxes, after the objects are made, so that messages are collected instead of
// interrupting the build. It also runs when an area or sensor failed. A nonzero flag means a valid
// sector; with no flags read, nothing is checked.
void ReportAfterBuild(TKeloAnaCom *Ana, const TQ60ReadOut &R, const TStringList &Messages)
{
    Ana->SectorFlags = R.SectorFlags;
    Ana->SectorFlagCount = std::clamp(R.SectorFlagCount, 0, 11);
    if (Ana->SectorFlagCount != 0) {
        bool valid[11] = {};
        for (int s = 0; s < Ana->SectorFlagCount; ++s)
            valid[s] = Ana->SectorFlags[size_t(s)] != 0;
        if (!AllFlashSectorsValid(Ana->PlatformVersion, Ana->SectorFlagCount, valid))
            MessageDlg(BuildSectorChecksumReport(Ana->PlatformVersion, Ana->SectorFlagCount, valid), mtWarning,
                       mbOK);
    }
    if (Messages.Count() > 0)
        MessageDlg(Messages.Text(), mtWarning, mbOK);
}

// Two kinds of failure return false. If the analyzer itself could not be made, Analyzer is nullptr
// and Unbuilt is empty. If an area or sensor failed, Analyzer holds what was built up to there,
// the caller has to deal with that object, and Unbuilt names the missing part.
bool BuildObjects(bool Layout2, uint8_t Address, uint32_t WantedFlags, uint32_t FeatureMask, int &Code,
                  uint16_t *Counter, TKeloAnaCom *&Analyzer, TKeloQ60ComPort *Port, const TQ60ReadOut &R,
                  std::string *Unbuilt)
{
    Code = 0;
    Analyzer = nullptr;
    if (Unbuilt)
        Unbuilt->clear();
    TStringList messages;
    messages.SetCapacity(100);
    TKeloAnaCom *ana =
        BuildAnalyzerComObject(Address, WantedFlags, FeatureMask, Code, Counter, Port, R, messages, Layout2);
    if (!ana)
        return false;
    Analyzer = ana;
    // An analyzer without one of its areas or sensors is not the analyzer that was read: what
    // could not be made is named, and the build has failed.
    std::string unbuilt;
    // Each call is followed by leaving the loops, so the text names the first part that failed.
    const auto missing = [&](const std::string &What, const std::string &Why) {
        unbuilt = "KELO Analyzer " + ana->DeviceNumberText() + ": " + What + " could not be made" +
                  (Why.empty() ? std::string() : ": " + Why) + ".";
    };
    TFlags16 used;
    ClearFlags16(used);
    // The sensor number runs on across the areas: after a first area with two sensors, the second
    // area starts at 3.
    int j = 1;
    for (int i = 1; i <= ana->FACount; ++i) {
        TFlags16 picked;
        std::string why;
        TKeloFACom *fa = BuildFAComObject(ana, i, Layout2 ? nullptr : &messages, Layout2, R, Counter, Code, used,
                                          picked, why);
        const std::string area = "function area " + std::to_string(i) + " (address " +
                                 std::to_string(ana->GetFAAddress(i)) + ")";
        if (!fa) {
            missing(area, why);
            break;
        }
        // The analyzer gets the area before its sensors are made, so an area whose sensors fail is
        // still attached.
        ana->SetFunctionArea(i, fa);
        ana->SetFASelection(i, picked, fa->SensorCount);
        if (Layout2)
            fa->SetSensorCount(fa->SensorCount);
        bool sensorsOk = true;
        for (int k = 1; k <= fa->SensorCount; ++k) {
            const std::string sensor = "sensor " + std::to_string(k) + " of " + area;
            TKeloSenCom *sen = BuildSensorComObject(ana, fa, j, Counter, Code, why);
            if (!sen) {
                missing(sensor, why);
                sensorsOk = false;
                break;
            }
            ana->SetSensor(j, sen);
            // SetSensor ignores a number above the analyzer's SensorCount without a report, so
            // only the stored pointer shows that the sensor was taken: with a count of 4, number 5
            // is not. The range tests come first to keep the index inside the array.
            if (j < 1 || j > KeloMaxSensors || ana->Sensors[size_t(j)] != sen) {
                // The areas name more sensors than the analyzer's record holds: the analyzer,
                // which owns its sensors, cannot take this one, so it goes; the area keeps
                // the sensors it has.
                delete sen;
                fa->SensorCount = uint8_t(k - 1);
                Code = Q60ComCreateFailed;
                missing(sensor, "the areas name more sensors than the " + std::to_string(ana->SensorCount) +
                                    " of the analyzer's configuration");
                sensorsOk = false;
                break;
            }
            // The area files the sensor under its place within the area, the analyzer under the
            // running number: the first sensor of a second area may be 1 here and 3 there.
            fa->SetSensor(k, sen);
            sen->SetAreaFunctionArea(1, fa);
            ApplyIdentity(sen, R, j);
            ++j;
        }
        // Steps over unused sensor places before the next area: with j at 3 and info bytes 3 and 4
        // zero, the next area starts at sensor 5.
        if (!Layout2)
            while (j <= 16 && ana->GetSensorInfoByte(j) == 0)
                ++j;
        // The copy made in SetupFACom is older than the sensor links in the cycle table, so it is
        // made again.
        fa->CopyCycleTabToSecond();
        if (!sensorsOk)
            break;
    }
    ReportAfterBuild(ana, R, messages);
    if (Unbuilt)
        *Unbuilt = unbuilt;
    return unbuilt.empty();
}

} // namespace

// ---- classes -------------------------------------------------------------------------------

TKeloAnaCom::TKeloAnaCom(const TKeloDevInfo &Info) : TKeloQ60(Info)
{
    ClassCOrCL = false;
    StartupIsJ1708 = false;
    Port = nullptr;
    ElementTable.fill(0);
}

void TKeloAnaCom::SetFunctionArea(int Index, TKeloFA *Area)
{
    // Indices count from 1, and FACount must be set first: an index above it is ignored without a
    // report.
    if (Index >= 1 && Index <= FACount && Index <= KeloMaxFAs)
        FunctionAreas[size_t(Index)] = Area;
}

void TKeloAnaCom::SetSensor(int Index, TKeloSen *Sensor)
{
    // As with the areas, SensorCount must be set first. BuildObjects relies on a refused sensor
    // leaving the array unchanged.
    if (Index >= 1 && Index <= SensorCount && Index <= KeloMaxSensors)
        Sensors[size_t(Index)] = Sensor;
}

void TKeloAnaCom::SetFASelection(int Index, const TFlags16 &Selection, uint8_t Count)
{
    if (Index < 1 || Index > 16)
        return;
    // Selections count from 0, unlike the arrays of areas and sensors, which are indexed by the
    // number itself.
    FASelection[size_t(Index - 1)] = Selection;
    SetFASensorCount(Index, Count);
}

// Gives the analyzer's cycle time by the same mapping that BuildFAComObject applies to an area,
// and leaves the stored value alone.
uint16_t TKeloAnaCom::MappedCycleTime() const
{
    if (IsAnalyzerClassCOrCL(ProductName)) {
        if (CycleTime == 4000)
            return 20000;
        if (CycleTime == 8000)
            return 24000;
    }
    return CycleTime;
}

void TKeloAnaCom::GetFAAnaData(TFAAnaData &Data) const
{
    // Without an open port object the name recorded at creation is shown.
    Data.AnalyzerText = ProductName + " @ " + (Port ? Port->Port() : Info.PortName.str());
    Data.DeviceNumberText = DeviceNumberText();
    Data.DeviceAddress = DeviceAddress;
    Data.FirmwareText = ShownFirmwareName(AdaptedFirmwareName) + " [" + ConfigDate + "]";
}

TKeloFACom::TKeloFACom(const TKeloDevInfo &Info) : TKeloFAQ60(Info)
{
    Analyzer = nullptr;
    FAAddr = 0;
    Port = nullptr;
}

TKeloAnaCom *TKeloFACom::AnalyzerCom() const
{
    // Gives nullptr when no analyzer is set or when it is of another class, so callers can compare
    // the result directly.
    return dynamic_cast<TKeloAnaCom *>(Analyzer);
}

void TKeloFACom::SetAnalyzerCom(TKeloAnaCom *Ana)
{
    Analyzer = Ana;
}

void TKeloFACom::SetSensor(int Index, TKeloSen *Sensor)
{
    // The limit is the area's own SensorCount, which must be final before sensors are added.
    if (Index >= 1 && Index <= SensorCount && Index <= KeloMaxSensors)
        Sensors[size_t(Index)] = Sensor;
}

TKeloSenCom::TKeloSenCom(const TKeloDevInfo &Info) : TKeloSenQ60(Info)
{
    SensorKind = 1;
}

// ---- builders ------------------------------------------------------------------------------

bool BuildAnalyzerObjects(uint8_t Address, uint32_t WantedFlags, uint32_t FeatureMask, int &Code, uint16_t *Counter,
                          TKeloAnaCom *&Analyzer, TKeloQ60ComPort *Port, const TQ60ReadOut &ReadOut,
                          std::string *Unbuilt)
{
    // Areas, sensors and cycle times come from the configuration record.
    return BuildObjects(false, Address, WantedFlags, FeatureMask, Code, Counter, Analyzer, Port, ReadOut, Unbuilt);
}

bool BuildAnalyzerObjects2(uint8_t Address, uint32_t WantedFlags, uint32_t FeatureMask, int &Code,
                           uint16_t *Counter, TKeloAnaCom *&Analyzer, TKeloQ60ComPort *Port,
                           const TQ60ReadOut &ReadOut, std::string *Unbuilt)
{
    // The area addresses and the sensors of each area come from the lists read from the analyzer,
    // and the areas' cycle times are not set from the configuration.
    return BuildObjects(true, Address, WantedFlags, FeatureMask, Code, Counter, Analyzer, Port, ReadOut, Unbuilt);
}

// Refreshes an analyzer and its areas, already made from a function-area file, with the
// configuration read over Port. Until all checks have passed, neither Analyzer nor its areas are
// changed; on failure Error holds a complete sentence. The port is closed again after each read,
// successful or not.
bool ReadAnalyzerConfiguration(TKeloAnaCom &Analyzer, TKeloQ60ComPort &Port, uint32_t WantedFlags,
                               uint32_t FeatureMask, std::string &Error)
{
    Error.clear();
    const uint8_t address = uint8_t(Analyzer.Info.Id & 0xFF);
    const std::string where = "analyzer at address " + std::to_string(address) + " on " + Port.Port();
    // The link the file gives the analyzer (J1708, else VKX); an analyzer that listens on
    // IBIS (which the file does not say) at the rate of its service interface.
    struct TLink {
        bool Ibis, J1708;
        int Baud;
    };
    std::vector<TLink> links;
    if (Analyzer.StartupIsJ1708) {
        links.push_back({false, true, 0});
    } else {
        // An analyzer given as VKX at 38400 is tried on VKX first, then on IBIS at 38400. With a
        // rate of 0 there is no second try.
        links.push_back({Analyzer.StartupIsIbis, false, int(Analyzer.Asc0BaudRate)});
        if (!Analyzer.StartupIsIbis && Analyzer.Asc0BaudRate > 0)
            links.push_back({true, false, int(Analyzer.Asc0BaudRate)});
    }
    TQ60ReadOut out;
    bool read = false;
    std::string reason = "it did not answer";
    for (const TLink &link : links) {
        TComLineSettings settings;
        std::string text;
        int code = 0;
        if (!Port.OpenForProtocol(link.Ibis, link.J1708, link.Baud, settings, text, code)) {
            reason = "the port could not be opened (" + ErrorCodeToHex(uint32_t(code)) + ")";
            continue;
        }
        // Starts empty for each link, so that nothing from a failed attempt mixes with the next.
        out = TQ60ReadOut{};
        // A read of its own: the analyzer read by an earlier search of the port is read again.
        Port.ClearFoundMarks();
        read = Port.QueryAnalyzer(address, link.Ibis, out, nullptr, FeatureMask, WantedFlags, false, link.J1708);
        // The link is closed before the next one is opened; the result of closing does not affect
        // the read.
        int closeCode = 0;
        Port.CloseLink(closeCode);
        if (read)
            break;
        // The last link that gave a reason determines the message.
        if (!out.ErrorText.empty())
            reason = out.ErrorText;
    }
    if (!read) {
        Error = "The configuration of the " + where + " could not be read: " + reason + ".";
        return false;
    }
    const bool layout2 = HasCanBaudButNoSensors(out.Config);
    // Taken only when it is the analyzer the file describes, with the areas it describes:
    // another one would be given the file's element tables.
    TKeloAnaCom found(Analyzer.Info);
    // A trial object takes the new configuration first, so that a mismatch leaves the caller's
    // analyzer as it was. Without a message list, unknown sensor types are not reported.
    found.Port = &Port;
    TakeConfiguration(found, address, WantedFlags, FeatureMask, out, nullptr);
    if (layout2)
        TakeAreaLists(found, out);
    if (found.DeviceNumberText() != Analyzer.Info.TypeText.str()) {
        Error = "The " + where + " is " + found.DeviceNumberText() + ", not " + Analyzer.Info.TypeText.str() +
                " as the function-area file says: search the devices to measure it.";
        return false;
    }
    // Areas are matched by address, not by position: with areas at 5 and 7 in the analyzer, one at
    // 7 gets index 2. All matches are collected before any area is changed, so one missing address
    // leaves them all untouched.
    std::vector<std::pair<TKeloFACom *, int>> areas;
    for (TKeloFA *entry : FARegistry) {
        auto *fa = dynamic_cast<TKeloFACom *>(entry);
        if (!fa || fa->AnalyzerCom() != &Analyzer)
            continue;
        int index = 0;
        for (int i = 1; i <= found.FACount && index == 0; ++i)
            if (found.GetFAAddress(i) == fa->FAAddr)
                index = i;
        if (index == 0) {
            Error = "The " + where + " has no function area at address " + std::to_string(fa->FAAddr) +
                    " as the function-area file says: search the devices to measure it.";
            return false;
        }
        areas.emplace_back(fa, index);
    }
    // The port and the configuration come before the areas are linked, because LinkFAToAnalyzer
    // copies from the analyzer.
    Analyzer.Port = &Port;
    TakeConfiguration(Analyzer, address, WantedFlags, FeatureMask, out, nullptr);
    if (layout2)
        TakeAreaLists(Analyzer, out);
    for (const auto &[fa, index] : areas)
        LinkFAToAnalyzer(fa, &Analyzer, index);
    return true;
}
