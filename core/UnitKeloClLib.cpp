/*
 * Keeps device objects, their cycle tables and the type catalogue in memory, and passes live
 * values and events to the window showing an area. A table position holds a sensor address and an
 * element number: the address selects a type in the table's first sensor group, and that type's
 * element list yields name, kind and colour. Groups and types are shared through plain pointers,
 * so their owners must outlive the tables that look them up. Areas and windows meet through the
 * global FARegistry and a pair of mutual pointers, which the destructors on both sides clear.
 * Nothing here locks, so calls must not overlap between threads.
 */
#include "UnitKeloClLib.h"

#include <algorithm>

#include "SysUtils.h"

// ---------------------------------------------------------------------------
// Object roots

bool TPersistent::Assign(const TPersistent *)
{
    return false;
}

TObjectList::~TObjectList()
{
    Clear();
}

TObject *TObjectList::Items(int i) const
{
    return i >= 0 && i < Count() ? items_[static_cast<size_t>(i)] : nullptr;
}

int TObjectList::Add(TObject *o)
{
    items_.push_back(o);
    return Count() - 1;
}

void TObjectList::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    // The item leaves the vector before it is freed, so a destructor that searches this list no
    // longer finds it.
    TObject *o = items_[static_cast<size_t>(i)];
    items_.erase(items_.begin() + i);
    delete o;
}

void TObjectList::Clear()
{
    // Take the items out first: a destructor that looks at the list finds it consistent.
    std::vector<TObject *> items;
    items.swap(items_);
    for (TObject *o : items)
        delete o;
}

int TObjectList::IndexOf(const TObject *o) const
{
    auto it = std::find(items_.begin(), items_.end(), o);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TObjectList::SetCapacity(int n)
{
    // A negative count converted to size_t would become a huge number and make reserve throw.
    if (n > 0)
        items_.reserve(static_cast<size_t>(n));
}

std::string KeloShortStr(std::string_view s, std::size_t Max)
{
    size_t i = 0;
    size_t chars = 0;
    while (i < s.size() && chars < Max) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. With Max 2, "Tür"
        // takes one byte for T and two for ü, and the result is the three bytes of "Tü".
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        if (len > 1) {
            // A sequence cut off by the end of the text, or with a wrong continuation byte, counts
            // as a single byte. So i never passes the end, and a valid character is never split.
            bool ok = i + len <= s.size();
            for (size_t k = 1; ok && k < len; ++k)
                ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (!ok)
                len = 1;
        }
        i += len;
        ++chars;
    }
    return std::string(s.substr(0, i));
}

// ---------------------------------------------------------------------------
// Device classes

TKeloDeviceClass FAClassByBus[2] = {nullptr, nullptr};

bool KeloInheritsFrom(const TKeloDevice *Obj, TKeloDeviceClass Cls)
{
    return Obj && Cls && Cls->IsInstance && Cls->IsInstance(Obj);
}

TKeloDevice::TKeloDevice(const TKeloDevInfo &Info) : Info(Info)
{
    // The parameter hides the member of the same name, so this-> is needed to reach the stored
    // copy; the argument itself is const.
    this->Info.Name = DefaultName(Info.Kind);
}

std::string TKeloDevice::DefaultName(uint8_t Kind)
{
    switch (Kind) {
    case KeloKindSensor: return "Sensor";
    case KeloKindAnalyzer: return "Analyzer";
    case KeloKindFA: return "Function Area";
    default: return "Unknown Device";
    }
}

bool TKeloDevice::Setup()
{
    return true;
}

void TKeloDevice::SetName(const std::string &Name)
{
    Info.Name = Name;
}

void TKeloDevice::SetId(uint32_t Id)
{
    Info.Id = Id;
}

void TKeloDevice::SetTypeText(const std::string &Text)
{
    Info.TypeText = Text;
}

std::string TKeloDevice::GetIdHex() const
{
    return IntToHex(Info.Id, 6);
}

TKeloSen::TKeloSen(const TKeloDevInfo &Info) : TKeloDevice(Info) {}

TKeloAna::TKeloAna(const TKeloDevInfo &Info) : TKeloDevice(Info) {}

TKeloFA::TKeloFA(const TKeloDevInfo &Info) : TKeloDevice(Info)
{
    CycleTab = new TKeloCycleTab;
    CycleTab2 = new TKeloCycleTab;
}

TKeloFA::~TKeloFA()
{
    // An area may have been stored under another slot than RegistrySlot (the CAN
    // layer stores by FANo); no entry may outlive the area.
    for (TKeloFA *&entry : FARegistry)
        if (entry == this)
            entry = nullptr;
    // A window that has since moved on to another area keeps its link. The link goes before the
    // tables are freed, so the window cannot reach them through ShownFA.
    if (Window && Window->ShownFA == this)
        Window->ShownFA = nullptr;
    delete CycleTab2;
    CycleTab2 = nullptr;
    delete CycleTab;
    CycleTab = nullptr;
}

bool TKeloFA::Setup()
{
    return TKeloDevice::Setup();
}

void TKeloFA::CopyCycleTabToSecond()
{
    // With false the second table takes over the sensor pointers too, so linked positions of both
    // tables read and write the same sensor objects.
    if (CycleTab && CycleTab2)
        CycleTab->CopyTo(CycleTab2, false);
}

uint8_t TKeloFA::IndexOfSensor(const TKeloSen *Sensor) const
{
    if (!Sensor)
        return 0;
    // SensorCount is a byte and may hold up to 255, while the array ends at index 32; the smaller
    // of the two bounds the search.
    int n = std::min<int>(SensorCount, KeloMaxSensors);
    for (int i = 1; i <= n; ++i)
        if (Sensors[static_cast<size_t>(i)] == Sensor)
            return static_cast<uint8_t>(i);
    return 0;
}

uint8_t TKeloFA::GetSensorCountIfTab() const
{
    return CycleTab ? SensorCount : 0;
}

uint16_t TKeloFA::GetCycleTabElemCount() const
{
    return CycleTab ? CycleTab->ElemCount : 0;
}

std::string TKeloFA::GetCycleTabName() const
{
    return CycleTab ? CycleTab->Description : std::string();
}

void TKeloFA::PostToWindow(int Kind, std::string &Text)
{
    // This is a direct call, not a queued one: the handler has finished when it returns. Nothing
    // may use the members after it, because the handler can close the window and the area may go
    // with it.
    if (Window)
        Window->HandleFAEvent(Kind, Text);
}

// The four event methods work alike: without a window they stop before building anything,
// otherwise a MakeFAEvent function fills kind and text, and PostToWindow hands both over.
void TKeloFA::PostDoorStateToWindow(uint8_t State)
{
    if (!Window)
        return;
    int kind = 0;
    std::string text;
    MakeFAEventDoorState(State, kind, text);
    PostToWindow(kind, text);
}

void TKeloFA::PostKind2EventToWindow(uint8_t Value)
{
    if (!Window)
        return;
    int kind = 0;
    std::string text;
    MakeFAEventKind2(Value, kind, text);
    PostToWindow(kind, text);
}

void TKeloFA::PostRecordEventToWindow(uint8_t B, const TFAEventRecord &Rec)
{
    if (!Window)
        return;
    int kind = 0;
    std::string text;
    MakeFAEventRecord(B, Rec, kind, text);
    PostToWindow(kind, text);
}

void TKeloFA::PostTemperatureToWindow(uint8_t SensorIndex, uint8_t Raw)
{
    if (!Window)
        return;
    int kind = 0;
    std::string text;
    MakeFAEventTemperature(SensorIndex, Raw, kind, text);
    PostToWindow(kind, text);
}

// ---------------------------------------------------------------------------
// Sensor and analyzer type catalogue

namespace {

// Frees the line objects of a list that owns them, leaving the lines.
void FreeObjects(TKeloStringList &list)
{
    for (int i = 0; i < list.Count(); ++i) {
        TObject *o = list.Obj(i);
        // The line is emptied before the object is freed, so no line ever points to a freed
        // object. An object may stand on one line only, or it would be freed twice; lines without
        // an object are harmless.
        list.PutObj(i, nullptr);
        delete o;
    }
}

} // namespace

TKeloSenElemList::~TKeloSenElemList()
{
    // This has to happen in the derived destructor, while the string list base still has its
    // lines. The base destructor does not free the line objects.
    FreeObjects(*this);
}

void TKeloSenElemList::ClearAndFree()
{
    // The objects must go first: once the lines are cleared, the pointers to them are lost.
    FreeObjects(*this);
    Clear();
}

TKeloSenCycleTabList::TKeloSenCycleTabList()
{
    Elements = new TKeloSenElemList;
}

TKeloSenCycleTabList::~TKeloSenCycleTabList()
{
    delete Elements;
}

TKeloSenElem *TKeloSenCycleTabList::FindSenElem(int ElemNo) const
{
    if (!Elements)
        return nullptr;
    // The number is turned into the key form of the list, so element 10 is searched as "0A". A
    // line without an object gives nullptr, just like a missing key.
    int i = Elements->IndexOf(IntToHex(static_cast<uint32_t>(ElemNo), 2));
    return i < 0 ? nullptr : Elements->ObjAs<TKeloSenElem>(i);
}

void TKeloSenCycleTabList::AddElem(const std::string &Key, TKeloSenElem *Elem)
{
    // Elem belongs to this call in either case: without a list to hold it, it is freed at once, so
    // the caller must not use it afterwards unless it is known to be stored.
    if (Elements)
        Elements->AddObj(Key, Elem);
    else
        delete Elem;
}

void TKeloSenCycleTabList::ClearElems()
{
    if (Elements)
        Elements->ClearAndFree();
}

void TKeloSenCycleTabList::SetElemName(const std::string &Name, int Index)
{
    if (!Elements || Index < 0 || Index >= Elements->Count())
        return;
    if (TKeloSenElem *e = Elements->ObjAs<TKeloSenElem>(Index))
        e->Name = Name;
}

void TKeloSenCycleTabList::SetElemKindChar(char Kind, int Index)
{
    if (!Elements || Index < 0 || Index >= Elements->Count())
        return;
    if (TKeloSenElem *e = Elements->ObjAs<TKeloSenElem>(Index))
        e->KindChar = Kind;
}

TKeloSenListCycleTabList::~TKeloSenListCycleTabList()
{
    // Freeing a sensor type also frees its element list and the elements in it. Sensor groups that
    // still name the type are left with a dangling pointer.
    FreeObjects(*this);
}

TKeloAnaElemList::~TKeloAnaElemList()
{
    FreeObjects(*this);
}

void TKeloAnaElemList::ClearAndFree()
{
    FreeObjects(*this);
    Clear();
}

TKeloAnaCycleTabList::TKeloAnaCycleTabList()
{
    Elements = new TKeloAnaElemList;
}

TKeloAnaCycleTabList::~TKeloAnaCycleTabList()
{
    delete Elements;
}

void TKeloAnaCycleTabList::AddElem(const std::string &Key, TKeloAnaElem *Elem)
{
    if (Elements)
        Elements->AddObj(Key, Elem);
    else
        delete Elem;
}

void TKeloAnaCycleTabList::ClearElems()
{
    if (Elements)
        Elements->ClearAndFree();
}

void TKeloAnaCycleTabList::SetElemName(const std::string &Name, int Index)
{
    if (!Elements || Index < 0 || Index >= Elements->Count())
        return;
    if (TKeloAnaElem *e = Elements->ObjAs<TKeloAnaElem>(Index))
        e->Name = Name;
}

void TKeloAnaCycleTabList::SetElemMask(uint8_t Mask, int Index)
{
    if (!Elements || Index < 0 || Index >= Elements->Count())
        return;
    if (TKeloAnaElem *e = Elements->ObjAs<TKeloAnaElem>(Index))
        e->Mask = Mask;
}

TKeloAnaListCycleTabList::~TKeloAnaListCycleTabList()
{
    FreeObjects(*this);
}

TKeloCycleTabListPrototype::TKeloCycleTabListPrototype()
{
    // This only reserves room; Count stays 0 until combinations are added.
    SetCapacity(100);
    SenTypes = new TKeloSenListCycleTabList;
    AnaTypes = new TKeloAnaListCycleTabList;
}

TKeloCycleTabListPrototype::~TKeloCycleTabListPrototype()
{
    // The types go before the combinations, although the combinations' word lists still point to
    // them. That works because freeing a word list, a plain TKeloStringList, does not touch its
    // line objects. A destructor that read the types there would need the opposite order.
    delete AnaTypes;
    AnaTypes = nullptr;
    delete SenTypes;
    SenTypes = nullptr;
    Clear();
}

TKeloSenCycleTabList *TKeloCycleTabListPrototype::FindSenCycleTabList(const std::string &TypeName) const
{
    if (!SenTypes)
        return nullptr;
    int i = SenTypes->IndexOf(TypeName);
    return i < 0 ? nullptr : SenTypes->ObjAs<TKeloSenCycleTabList>(i);
}

// ---------------------------------------------------------------------------
// Cycle tables

TColor ElemColorNone = RGBColor(128, 128, 128);
TColor ElemColorAddr = RGBColor(0, 0, 0);
// Red is the lowest byte, so pure blue is 255 << 16, or 0xFF0000, and not 0x0000FF as in web
// notation.
TColor ElemColorEA = RGBColor(0, 0, 255);
TColor ElemColorEI = RGBColor(255, 0, 255);
TColor ElemColorEM = RGBColor(128, 128, 0);
TColor ElemColorF1 = RGBColor(0, 255, 0);
TColor ElemColorF = RGBColor(0, 128, 0);
TColor ElemColorR = RGBColor(255, 0, 0);
TColor ElemColorT1 = RGBColor(0, 255, 255);
TColor ElemColorT2 = RGBColor(0, 0, 128);
TColor ElemColorT3 = RGBColor(0, 128, 128);
TColor ElemColorT4 = RGBColor(128, 0, 128);

void TKeloCycleTabElem::Clear()
{
    // The own fields are set directly and not through the setters, which would write the empty
    // values into the linked sensor as well.
    Address = KeloNoAddress;
    Flags = 0;
    Name.clear();
    Group = 0;
    ElemNo = KeloNoElemNo;
    Sensor = nullptr;
}

uint8_t TKeloCycleTabElem::GetAddress() const
{
    return Sensor ? Sensor->Address : Address;
}

uint8_t TKeloCycleTabElem::GetFlags() const
{
    return Sensor ? Sensor->Flags : Flags;
}

std::string TKeloCycleTabElem::GetName() const
{
    return Sensor ? Sensor->Name : Name;
}

void TKeloCycleTabElem::SetAddress(uint8_t Value)
{
    // The sensor is shared, so the new address shows at every position linked to it, in other
    // tables too.
    if (Sensor)
        Sensor->Address = Value;
    // The own copy is kept up to date as well, so the position still has the address when the link
    // is later removed.
    Address = Value;
}

void TKeloCycleTabElem::SetFlags(uint8_t Value)
{
    if (Sensor)
        Sensor->Flags = Value;
    Flags = Value;
}

void TKeloCycleTabElem::SetName(const std::string &Value)
{
    if (Sensor)
        Sensor->Name = Value;
    Name = Value;
}

namespace {

bool ValidIndex(int Index)
{
    return Index >= 0 && Index < KeloCycleTabSize;
}

// Positions in use, never more than the table holds even when a caller set a
// larger count.
int UsedPositions(uint16_t ElemCount)
{
    return std::min<int>(ElemCount, KeloCycleTabSize);
}

std::string HexKey(uint8_t v)
{
    return IntToHex(v, 2);
}

} // namespace

TKeloCycleTab::TKeloCycleTab()
{
    // The list must exist before Clear runs, as Clear also switches off its sorting.
    SensorTypes = new TKeloSenListCycleTab;
    Clear();
}

TKeloCycleTab::~TKeloCycleTab()
{
    delete SensorTypes;
}

void TKeloCycleTab::Clear()
{
    Category.clear();
    ShortName = "";
    Description.clear();
    Analyzer.clear();
    if (SensorTypes)
        SensorTypes->SetSorted(false);
    MatchedGroup = 0;
    SensorCount = 0;
    ElemCount = 0;
    BaseAddress = 0;
    // All 1440 positions are reset, not just those that were in use.
    for (TKeloCycleTabElem &e : Elems)
        e.Clear();
}

TKeloCycleTabElem *TKeloCycleTab::GetElem(int Index)
{
    return ValidIndex(Index) ? &Elems[static_cast<size_t>(Index)] : nullptr;
}

const TKeloCycleTabElem *TKeloCycleTab::GetElem(int Index) const
{
    return ValidIndex(Index) ? &Elems[static_cast<size_t>(Index)] : nullptr;
}

const TKeloSenElem *TKeloCycleTab::LookupSenElem(int Index) const
{
    if (!ValidIndex(Index))
        return nullptr;
    const TKeloCycleTabElem &e = Elems[static_cast<size_t>(Index)];
    // Sensors sit 32 addresses apart above the base; each block is one entry of
    // the first sensor group. Division rounds toward zero, so an address less
    // than 32 below the base still reads block 0.
    int block = (static_cast<int>(e.GetAddress()) - static_cast<int>(BaseAddress)) / 32;
    // With base 16 and address 85, 69 / 32 gives block 2, the third type name of the group. Blocks
    // below zero or past the end of the group find nothing.
    if (block < 0 || !SensorTypes || SensorTypes->Count() == 0)
        return nullptr;
    auto *group = SensorTypes->ObjAs<TKeloStringList>(0);
    if (!group || block >= group->Count())
        return nullptr;
    auto *type = group->ObjAs<TKeloSenCycleTabList>(block);
    if (!type)
        return nullptr;
    return type->FindSenElem(e.ElemNo);
}

std::string TKeloCycleTab::GetElemName(int Index) const
{
    if (!ValidIndex(Index))
        return std::string();
    uint8_t addr = Elems[static_cast<size_t>(Index)].GetAddress();
    // Addresses 1 to 15 have no type element name, and GetElemColor gives them a colour of their
    // own. Address 0 and those from 16 up go through the lookup.
    if (addr >= 1 && addr <= 15)
        return std::string();
    const TKeloSenElem *se = LookupSenElem(Index);
    return se ? se->Name : std::string();
}

char TKeloCycleTab::GetElemKindChar(int Index) const
{
    // An invalid index needs no test here, since the lookup returns nullptr for it. Unlike
    // GetElemName, this makes no exception for addresses 1 to 15.
    const TKeloSenElem *se = LookupSenElem(Index);
    return se ? se->KindChar : ' ';
}

TColor TKeloCycleTab::GetElemColor(int Index) const
{
    if (!ValidIndex(Index))
        return ElemColorNone;
    uint8_t addr = Elems[static_cast<size_t>(Index)].GetAddress();
    if (addr >= 1 && addr <= 15)
        return ElemColorAddr;
    const TKeloSenElem *se = LookupSenElem(Index);
    if (!se || se->Name.empty())
        return ElemColorNone;
    const std::string &name = se->Name;
    // The first letter chooses the family, in upper case only. E is then split by the kind
    // character, T by the second character of the name: "E1" with kind 'I' gets ElemColorEI, "T3"
    // gets ElemColorT3.
    switch (name[0]) {
    case 'E':
        switch (se->KindChar) {
        case 'A': return ElemColorEA;
        case 'I': return ElemColorEI;
        case 'M': return ElemColorEM;
        default: return ElemColorNone;
        }
    case 'F':
        // The whole name is compared, so "F10" gets the general F colour, whereas "T10" counts as
        // T1 because only its second character is read.
        return name == "F1" ? ElemColorF1 : ElemColorF;
    case 'R':
        return ElemColorR;
    case 'T':
        if (name.size() < 2)
            return ElemColorNone;
        switch (name[1]) {
        case '1': return ElemColorT1;
        case '2': return ElemColorT2;
        case '3': return ElemColorT3;
        case '4': return ElemColorT4;
        default: return ElemColorNone;
        }
    default:
        return ElemColorNone;
    }
}

TKeloCycleTabElemRec TKeloCycleTab::GetElemRecord(int Index) const
{
    TKeloCycleTabElemRec rec;
    const TKeloCycleTabElem *e = GetElem(Index);
    // An invalid index yields an all-zero record, which looks the same as element 0 at the base
    // address with bit 7 clear. Callers must check the index themselves.
    if (!e)
        return rec;
    // An address below the base does not arise from loading or matching; it
    // keeps the low 8 bits of the difference.
    rec.RelAddress = static_cast<uint8_t>(e->GetAddress() - BaseAddress);
    rec.ElemNo = e->ElemNo;
    // Only the turned variant matters for matching: flags 0x85 give 1 and 0x05 gives 0, whatever
    // the type code.
    rec.Flag = (e->GetFlags() & 0x80) ? 1 : 0;
    return rec;
}

void TKeloCycleTab::ExportElemRecords(std::vector<uint8_t> &Buffer) const
{
    int n = UsedPositions(ElemCount);
    // Three positions make 9 bytes, with position 2 in bytes 6 to 8; an empty table leaves an
    // empty buffer.
    Buffer.resize(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        TKeloCycleTabElemRec rec = GetElemRecord(i);
        Buffer[static_cast<size_t>(i) * 3] = rec.RelAddress;
        Buffer[static_cast<size_t>(i) * 3 + 1] = rec.ElemNo;
        Buffer[static_cast<size_t>(i) * 3 + 2] = rec.Flag;
    }
}

void TKeloCycleTab::RebaseTo(const TKeloCycleTab *Other)
{
    // A table without positions keeps its own base address.
    if (!Other || ElemCount == 0)
        return;
    int delta = static_cast<int>(Other->BaseAddress) - static_cast<int>(BaseAddress);
    int n = UsedPositions(ElemCount);
    for (int i = 0; i < n; ++i) {
        TKeloCycleTabElem &e = Elems[static_cast<size_t>(i)];
        int a = static_cast<int>(e.GetAddress()) + delta;
        // Moving from base 48 to base 16 gives a delta of -32: address 60 becomes 28, while 20
        // would become -12 and is marked as no element instead.
        e.SetAddress(a < 0 ? KeloNoAddress : static_cast<uint8_t>(a & 0xFF));
    }
    BaseAddress = Other->BaseAddress;
}

bool TKeloCycleTab::CopyTo(TKeloCycleTab *Dest, bool Relink)
{
    if (!Dest)
        return false;
    // A table copied onto itself would first empty its own sensor groups.
    if (Dest == this)
        return true;
    // Relinking changes this table as well, not only the copy. It must come before the fields are
    // copied, because RebaseTo reads the base that Dest has now and the copy below overwrites it.
    if (Relink)
        RebaseTo(Dest);

    Dest->Number = Number;
    Dest->Category = Category;
    Dest->ShortName = ShortName;
    Dest->Description = Description;
    Dest->SensorCount = SensorCount;
    Dest->ElemCount = ElemCount;
    Dest->BaseAddress = BaseAddress;
    Dest->MatchedGroup = MatchedGroup;
    Dest->Analyzer = Analyzer;
    if (SensorTypes && Dest->SensorTypes) {
        // The group word lists are shared, not duplicated.
        Dest->SensorTypes->Clear();
        // The shared word lists live only as long as the catalogue entry that owns them. If Dest
        // is itself a TKeloCycleTabOfList, its destructor frees them.
        for (int i = 0; i < SensorTypes->Count(); ++i)
            Dest->SensorTypes->AddObj(SensorTypes->Get(i), SensorTypes->Obj(i));
    }

    // Only positions in use are copied. Dest keeps its old contents beyond them, so readers have
    // to respect ElemCount.
    int n = UsedPositions(ElemCount);
    auto copyPlain = [](TKeloCycleTabElem &d, const TKeloCycleTabElem &s) {
        // The link has to change first: the setters write through to the linked sensor and would
        // otherwise overwrite the one Dest was linked to before. After the switch they write the
        // source sensor's own values back to it and refresh the position's own copies.
        d.Sensor = s.Sensor;
        d.SetAddress(s.GetAddress());
        d.SetFlags(s.GetFlags());
        d.SetName(s.GetName());
    };
    if (!Relink) {
        for (int i = 0; i < n; ++i) {
            TKeloCycleTabElem &d = Dest->Elems[static_cast<size_t>(i)];
            const TKeloCycleTabElem &s = Elems[static_cast<size_t>(i)];
            d.Group = s.Group;
            d.ElemNo = s.ElemNo;
            copyPlain(d, s);
        }
        return true;
    }

    // Keep the destination's own sensor objects where an address is already
    // there: the sensors found by the layer stay linked to the positions.
    TStringList sensorsByAddress;
    // The index must be complete before the next loop starts, since that loop changes the
    // addresses and links it is built from.
    for (int i = 0; i < n; ++i) {
        const TKeloCycleTabElem &d = Dest->Elems[static_cast<size_t>(i)];
        std::string key = HexKey(d.GetAddress());
        // The first position with an address decides, even when it has no sensor; later positions
        // with the same address are not looked at.
        if (sensorsByAddress.IndexOf(key) < 0)
            sensorsByAddress.AddObject(key, d.Sensor);
    }
    for (int i = 0; i < n; ++i) {
        TKeloCycleTabElem &d = Dest->Elems[static_cast<size_t>(i)];
        const TKeloCycleTabElem &s = Elems[static_cast<size_t>(i)];
        d.Group = s.Group;
        d.ElemNo = s.ElemNo;
        int k = sensorsByAddress.IndexOf(HexKey(s.GetAddress()));
        // This plain TStringList holds void pointers made from TKeloSen pointers, so they must be
        // cast back to exactly that type. TKeloStringList stores TObject pointers instead, and the
        // two must not be mixed.
        auto *sensor = k < 0 ? nullptr : static_cast<TKeloSen *>(sensorsByAddress.Objects(k));
        if (sensor) {
            // No SetAddress is needed: the sensor was filed under the address searched for, and
            // GetAddress reads it from the sensor. Flags and name from the source are written into
            // the kept sensor.
            d.Sensor = sensor;
            d.SetFlags(s.GetFlags());
            d.SetName(s.GetName());
        } else {
            copyPlain(d, s);
        }
    }
    return true;
}

bool TKeloCycleTab::GetFlagsOfSensorNo(int SensorNo, uint8_t &Flags) const
{
    if (SensorNo < 0)
        return false;
    // Position 0 starts sensor 0 even in an empty table.
    if (SensorNo == 0) {
        Flags = Elems[0].GetFlags();
        return true;
    }
    // Each change of address starts the next sensor. For addresses 16, 16, 48, 48, 80, sensor 1
    // starts at position 2 and sensor 2 at position 4; asking for sensor 3 returns false and
    // leaves Flags alone. An address that returns after another one counts as a new sensor.
    int sensor = 0;
    int n = UsedPositions(ElemCount);
    for (int i = 1; i < n; ++i) {
        if (Elems[static_cast<size_t>(i)].GetAddress() != Elems[static_cast<size_t>(i) - 1].GetAddress()) {
            ++sensor;
            if (sensor == SensorNo) {
                Flags = Elems[static_cast<size_t>(i)].GetFlags();
                return true;
            }
        }
    }
    return false;
}

TKeloCycleTabOfList::TKeloCycleTabOfList(uint16_t Number)
{
    this->Number = Number;
}

TKeloCycleTabOfList::~TKeloCycleTabOfList()
{
    if (!SensorTypes)
        return;
    // The word lists must be freed here, because the base destructor, which runs next, deletes
    // SensorTypes without its line objects. The sensor types named in the lists belong to the
    // catalogue and stay.
    FreeObjects(*SensorTypes);
    SensorTypes->Clear();
}

std::string ElemListToText(const TKeloStringList *Groups)
{
    std::string text;
    if (!Groups)
        return text;
    for (int i = 0; i < Groups->Count(); ++i) {
        // Separators depend on the text so far, not on the group number: an empty first group
        // leaves no trace, but [A], [], [B] gives "A;; B". The blank after a semicolon comes from
        // the word loop.
        if (!text.empty())
            text += ';';
        if (auto *words = Groups->ObjAs<TKeloStringList>(i)) {
            for (int k = 0; k < words->Count(); ++k) {
                if (!text.empty())
                    text += ' ';
                text += words->Get(k);
            }
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// Function-area registry and window interface

TKeloFA *FARegistry[FARegistrySize] = {};

TFormKeloFAWinPrototype::~TFormKeloFAWinPrototype()
{
    // The area may already be linked to another window; that link must survive the end of this
    // one.
    if (ShownFA && ShownFA->Window == this)
        ShownFA->Window = nullptr;
}

void TFormKeloFAWinPrototype::ShowCycleValues(int, std::string &) {}

void TFormKeloFAWinPrototype::HandleFAEvent(int, std::string &) {}

void ClearFARegistry()
{
    for (TKeloFA *&entry : FARegistry)
        entry = nullptr;
}

bool AllocFARegistrySlot(int &Slot)
{
    // Until the caller stores an area in the slot, a second call returns the same one. When all
    // are taken, Slot keeps its old value.
    for (int i = FARegistrySize - 1; i >= 0; --i) {
        if (!FARegistry[i]) {
            Slot = i;
            return true;
        }
    }
    return false;
}

namespace {

bool Matches(const TKeloFA *fa, TKeloDeviceClass FAClass, const std::string &PortName, uint8_t FAAddr,
             bool anyAddr)
{
    // Empty slots fail at the first test, and a null class matches nothing. The port name is
    // compared exactly, including case; the stored one has at most 5 characters, so a longer
    // argument never matches.
    return fa && KeloInheritsFrom(fa, FAClass) && fa->Info.PortName.str() == PortName &&
           (anyAddr || fa->FAAddr == FAAddr);
}

} // namespace

TKeloFA *FindRegisteredFA(TKeloDeviceClass FAClass, const std::string &PortName, uint8_t FAAddr)
{
    // Address 0 is no wildcard here, unlike in RouteEventToFAs: it finds only an area whose FAAddr
    // is 0.
    for (TKeloFA *fa : FARegistry)
        if (Matches(fa, FAClass, PortName, FAAddr, false))
            return fa;
    return nullptr;
}

void RouteCycleValuesToFA(TKeloDeviceClass FAClass, const std::string &PortName, uint8_t FAAddr, int Count,
                          std::string &Data)
{
    for (int i = 0; i < FARegistrySize; ++i) {
        TKeloFA *fa = FARegistry[i];
        // A matching area without a window does not end the search; a later entry with the same
        // port and address may have one.
        if (Matches(fa, FAClass, PortName, FAAddr, false) && fa->Window) {
            fa->Window->ShowCycleValues(Count, Data);
            return;
        }
    }
}

void RouteEventToFAs(TKeloDeviceClass FAClass, const std::string &PortName, uint8_t FAAddr, int Kind,
                     std::string &Text)
{
    bool all = FAAddr == 0;
    // Entries are read afresh on each step: a window may close (and its area
    // leave the registry) while it handles the event.
    for (int i = 0; i < FARegistrySize; ++i) {
        TKeloFA *fa = FARegistry[i];
        if (Matches(fa, FAClass, PortName, FAAddr, all) && fa->Window) {
            // All windows reached get the same string object, so a change made by one handler is
            // seen by the next. fa may be gone after the call and must not be used again in this
            // step.
            fa->Window->HandleFAEvent(Kind, Text);
            if (!all)
                return;
        }
    }
}
