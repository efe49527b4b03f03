#pragma once
// The device model: the identification record that the search layers fill, the
// sensor, analyzer and function-area base classes created from it through class
// references, the cycle tables of function areas and element combinations, the
// sensor and analyzer type catalogue, and the function-area registry that routes
// live values and events to the window showing an area. Qt-free.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Classes.h"
#include "UnitFileNaming.h"

class QObject;

// ---------------------------------------------------------------------------
// Object roots of the model

// Root of every object that the model's string lists carry as line objects.
// Those lists store `TObject *` (as the list's void pointer), so a reader can
// test an object's class with dynamic_cast after `TKeloStringList::Obj`.
class TObject {
public:
    virtual ~TObject() = default;
};

// The persistent-object base: the model's records copy their contents with Assign.
class TPersistent : public TObject {
public:
    // The default copies nothing and reports false; derived classes that support
    // copying override it.
    virtual bool Assign(const TPersistent *Source);
};

// A string list whose line objects are `TObject *`. It owns none of them unless
// a derived class says so.
class TKeloStringList : public TObject, public TStringList {
public:
    TObject *Obj(int i) const { return static_cast<TObject *>(Objects(i)); }
    void PutObj(int i, TObject *o) { PutObject(i, o); }
    int AddObj(const std::string &s, TObject *o) { return AddObject(s, o); }
    // The line object as T, or nullptr when it is absent or of another class.
    template <class T> T *ObjAs(int i) const { return dynamic_cast<T *>(Obj(i)); }
};

// A list that owns its items: removing an item or freeing the list frees it.
class TObjectList : public TObject {
public:
    TObjectList() = default;
    ~TObjectList() override;
    TObjectList(const TObjectList &) = delete;
    TObjectList &operator=(const TObjectList &) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TObject *Items(int i) const;           // nullptr outside 0..Count-1
    int Add(TObject *o);                   // takes ownership; the new index
    void Delete(int i);                    // frees the item; nothing outside 0..Count-1
    void Clear();                          // frees every item
    int IndexOf(const TObject *o) const;   // -1 when absent
    int Capacity() const { return static_cast<int>(items_.capacity()); }
    void SetCapacity(int n);

private:
    std::vector<TObject *> items_;
};

// A 24-bit colour: red in the least significant byte, then green, then blue.
using TColor = uint32_t;
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

// A length-prefixed text of at most N characters. Characters are counted as the
// suite's files store them (Windows-1252: one per UTF-8 code point); assigning a
// longer text keeps its first N characters.
template <std::size_t N> class TShortString {
public:
    TShortString() = default;
    TShortString(std::string_view s) : s_(Truncate(s)) {}
    TShortString(const std::string &s) : s_(Truncate(s)) {}
    TShortString(const char *s) : s_(Truncate(s ? std::string_view(s) : std::string_view())) {}
    TShortString &operator=(std::string_view s) { s_ = Truncate(s); return *this; }
    TShortString &operator=(const std::string &s) { s_ = Truncate(s); return *this; }
    TShortString &operator=(const char *s) { return *this = (s ? std::string_view(s) : std::string_view()); }
    operator const std::string &() const { return s_; }
    const std::string &str() const { return s_; }
    bool empty() const { return s_.empty(); }
    static constexpr std::size_t MaxLength = N;
    friend bool operator==(const TShortString &a, const TShortString &b) { return a.s_ == b.s_; }
    friend bool operator==(const TShortString &a, std::string_view b) { return a.s_ == b; }

private:
    static std::string Truncate(std::string_view s);
    std::string s_;
};

// The first Max characters of a UTF-8 text (a character is one code point; a
// byte that starts no valid sequence counts as one character).
std::string KeloShortStr(std::string_view s, std::size_t Max);

template <std::size_t N> std::string TShortString<N>::Truncate(std::string_view s)
{
    return KeloShortStr(s, N);
}

// ---------------------------------------------------------------------------
// Device identification record and device classes

constexpr uint8_t KeloKindSensor = 1;
constexpr uint8_t KeloKindAnalyzer = 2;
constexpr uint8_t KeloKindFA = 3;

// The record in which a search layer describes a device it found; copied by value.
struct TKeloDevInfo {
    uint8_t Kind = 0;            // 1 sensor, 2 analyzer, 3 function area, else another kind
    uint8_t SubKind = 0;         // variant within the kind (0 where none)
    uint32_t Id = 0;             // address or identifier on its link
    uint32_t RunningNumber = 0;  // registration order of the search layer (counter + 1)
    TShortString<5> PortName;    // "CAN1", "COM3"
    TShortString<255> Name;      // replaced by the kind's default name on construction
    TShortString<10> TypeText;
};

class TKeloDevice;
class TKeloSen;
class TKeloAna;
class TKeloFA;
class TKeloCycleTab;
class TFormKeloFAWinPrototype;

// A class reference: creates an object of its class from a record (the virtual
// constructor) and tells whether an object is of its class or derived from it.
struct TKeloDeviceClassRec {
    TKeloDevice *(*Create)(const TKeloDevInfo &Info);
    bool (*IsInstance)(const TKeloDevice *Obj);
};
using TKeloDeviceClass = const TKeloDeviceClassRec *;

// The class reference of T (one per class, the same pointer in every unit).
// T needs a constructor taking `const TKeloDevInfo &`.
template <class T> TKeloDeviceClass KeloClassOf();

// True when Obj is not null and of class Cls or a class derived from it; false
// for a null Cls.
bool KeloInheritsFrom(const TKeloDevice *Obj, TKeloDeviceClass Cls);

// Root of every device object. Construction is the virtual constructor of the
// class: each constructor runs its parent's, then clears its own fields; so the
// whole record is in Info and Info.Name is the kind's default name.
class TKeloDevice : public TPersistent {
public:
    explicit TKeloDevice(const TKeloDevInfo &Info);
    ~TKeloDevice() override = default;
    TKeloDevice(const TKeloDevice &) = delete;
    TKeloDevice &operator=(const TKeloDevice &) = delete;

    // True here; every bus-specific setup calls it first and combines its result into Valid.
    virtual bool Setup();

    void SetName(const std::string &Name);       // Info.Name (at most 255 characters)
    void SetId(uint32_t Id);
    void SetTypeText(const std::string &Text);   // first 10 characters
    std::string GetIdHex() const;                // upper-case hex, at least 6 digits

    // "Sensor", "Analyzer", "Function Area", or "Unknown Device" for any other kind.
    static std::string DefaultName(uint8_t Kind);

    TKeloDevInfo Info;
    bool Valid = false;
    // Made from a function-area file, not found on a device: what the file does not keep
    // is not known of it.
    bool FromKfaFile = false;
};

class TKeloSen : public TKeloDevice {
public:
    explicit TKeloSen(const TKeloDevInfo &Info);
    bool IsFlagBit7Set() const { return (Flags & 0x80) != 0; }

    // Information byte: bits 0..6 the type code, bit 7 the variant mounted turned by 180 degrees.
    uint8_t Flags = 0;
    std::string Name;        // the type name shown in cycle tables
    uint16_t TypeCode = 0;
    uint8_t Address = 0;     // address in the analyzer's element addressing
};

constexpr int KeloMaxFAs = 32;
constexpr int KeloMaxSensors = 32;

class TKeloAna : public TKeloDevice {
public:
    explicit TKeloAna(const TKeloDevInfo &Info);
    bool IsValidFAIndex(uint8_t Index) const { return Index >= 1 && Index <= FACount; }
    bool IsValidSensorIndex(uint8_t Index) const { return Index >= 1 && Index <= SensorCount; }

    uint8_t FACount = 0;
    uint8_t SensorCount = 0;
    // Indexed 1..32 (entry 0 unused); references, not owned.
    std::array<TKeloFA *, KeloMaxFAs + 1> FunctionAreas{};
    std::array<TKeloSen *, KeloMaxSensors + 1> Sensors{};
};

class TKeloFA : public TKeloDevice {
public:
    // Creates CycleTab and CycleTab2 (cleared).
    explicit TKeloFA(const TKeloDevInfo &Info);
    // Leaves the registry (every entry that still refers to this area), unlinks
    // its window, then frees CycleTab2 and CycleTab.
    ~TKeloFA() override;

    bool Setup() override;

    // CycleTab.CopyTo(CycleTab2, false) when both exist.
    void CopyCycleTabToSecond();
    // First position 1..SensorCount holding Sensor; 0 for null or when absent.
    uint8_t IndexOfSensor(const TKeloSen *Sensor) const;
    uint8_t GetSensorCountIfTab() const;
    void SetSensorCount(uint8_t Count) { SensorCount = Count; }
    uint16_t GetCycleTabElemCount() const;
    std::string GetCycleTabName() const;   // CycleTab's Description, empty without CycleTab

    // Events for the area's window (nothing when the area has none).
    void PostDoorStateToWindow(uint8_t State);
    void PostKind2EventToWindow(uint8_t Value);
    void PostRecordEventToWindow(uint8_t B, const TFAEventRecord &Rec);
    void PostTemperatureToWindow(uint8_t SensorIndex, uint8_t Raw);

    uint8_t SensorCount = 0;
    TKeloAna *Analyzer = nullptr;                                // not owned
    std::array<TKeloSen *, KeloMaxSensors + 1> Sensors{};        // 1..32, not owned
    uint32_t RegistrySlot = 0;    // entry in FARegistry; 0..31 for an area that became valid
    uint8_t FANo = 0;             // number within its analyzer
    uint8_t FAAddr = 0;           // address on the analyzer, 1..254 valid
    uint16_t CycleTime = 0;       // microseconds
    uint8_t DataByteCount = 2;    // bytes per element value, 1 or 2
    uint16_t FunctionBits = 0;
    uint8_t DoorType = 0;
    TKeloCycleTab *CycleTab = nullptr;    // owned: the table in force
    TKeloCycleTab *CycleTab2 = nullptr;   // owned: the copy the windows work on
    TFormKeloFAWinPrototype *Window = nullptr;   // not owned
    QObject *Graph = nullptr;                    // signal graph window, not owned
    bool WindowState = false;     // mirrored by the window that shows the area
    bool ConsiderDoorSignal = false;

private:
    void PostToWindow(int Kind, std::string &Text);
};

// Function-area class references of the two buses: 0 serial, 1 CAN. The bus
// units put their classes in when they start.
extern TKeloDeviceClass FAClassByBus[2];

template <class T> TKeloDeviceClass KeloClassOf()
{
    static_assert(std::is_base_of_v<TKeloDevice, T>, "a device class");
    static const TKeloDeviceClassRec Rec{
        [](const TKeloDevInfo &Info) -> TKeloDevice * { return new T(Info); },
        [](const TKeloDevice *Obj) { return dynamic_cast<const T *>(Obj) != nullptr; }};
    return &Rec;
}

// ---------------------------------------------------------------------------
// Sensor and analyzer type catalogue

class TKeloDevCycleTabList : public TPersistent {};

// One element (measuring channel) of a sensor type.
class TKeloSenElem : public TObject {
public:
    std::string Name;
    char KindChar = ' ';
};

// Element keys (two hex digits) with `TKeloSenElem` objects or none; owns the objects.
class TKeloSenElemList : public TKeloStringList {
public:
    ~TKeloSenElemList() override;
    void ClearAndFree();   // frees the objects and removes every line
};

// One sensor type.
class TKeloSenCycleTabList : public TKeloDevCycleTabList {
public:
    TKeloSenCycleTabList();
    ~TKeloSenCycleTabList() override;   // frees Elements with its element objects

    // The element with key ElemNo as two upper-case hex digits (case-insensitive
    // comparison); nullptr when none or not a `TKeloSenElem`.
    TKeloSenElem *FindSenElem(int ElemNo) const;
    void AddElem(const std::string &Key, TKeloSenElem *Elem);   // takes ownership of Elem
    void ClearElems();                                           // frees the element objects
    void SetElemName(const std::string &Name, int Index);       // only where entry Index has an object
    void SetElemKindChar(char Kind, int Index);

    uint8_t InfoByte = 0;       // "SInfoByte"; bit 7 the 180-degree variant
    std::string TypeName;       // section name after "sensor."
    std::string DetectTyp;
    uint8_t Pyroelect = 0;
    uint8_t RuheLage = 0;       // "Ruhe-Lage"
    uint8_t Fotodiode = 0;
    uint8_t Reflectiv = 0;
    std::string ValFormat;
    TKeloSenElemList *Elements = nullptr;   // owned; 45 entries after loading
};

// Sensor types by name, in file order; owns the types.
class TKeloSenListCycleTabList : public TKeloStringList {
public:
    ~TKeloSenListCycleTabList() override;
};

class TKeloAnaElem : public TObject {
public:
    uint8_t Mask = 0;
    std::string Name;
};

// "BMask" entries as written with `TKeloAnaElem` objects; owns the objects.
class TKeloAnaElemList : public TKeloStringList {
public:
    ~TKeloAnaElemList() override;
    void ClearAndFree();
};

// One analyzer type.
class TKeloAnaCycleTabList : public TKeloDevCycleTabList {
public:
    TKeloAnaCycleTabList();
    ~TKeloAnaCycleTabList() override;

    void AddElem(const std::string &Key, TKeloAnaElem *Elem);   // takes ownership of Elem
    void ClearElems();
    void SetElemName(const std::string &Name, int Index);
    void SetElemMask(uint8_t Mask, int Index);

    std::string TypeName;                   // section name after "analyzer."
    TKeloAnaElemList *Elements = nullptr;   // owned
};

// Analyzer types by address (two upper-case hex digits); owns the types.
class TKeloAnaListCycleTabList : public TKeloStringList {
public:
    ~TKeloAnaListCycleTabList() override;
};

// The catalogue: element combinations (`TKeloCycleTabOfList`) as owned items,
// plus the sensor and analyzer types. Loading and matching are the subclass's.
class TKeloCycleTabListPrototype : public TObjectList {
public:
    TKeloCycleTabListPrototype();             // capacity 100, creates SenTypes and AnaTypes
    ~TKeloCycleTabListPrototype() override;   // AnaTypes, SenTypes, then the combinations

    // Fills the catalogue from the definition file BaseName; reports failures itself.
    virtual bool LoadDefinitionFiles(const std::string &BaseName) = 0;
    virtual bool FindElemComb(TKeloCycleTab *Tab) = 0;
    virtual bool FindElemComb2(TKeloCycleTab *Tab) = 0;
    // Description of combination Index (1-based); empty outside the list.
    virtual std::string GetElemCombName(int Index) const = 0;

    // First sensor type named TypeName (case-insensitive); nullptr when none.
    TKeloSenCycleTabList *FindSenCycleTabList(const std::string &TypeName) const;

    TKeloSenListCycleTabList *SenTypes = nullptr;
    TKeloAnaListCycleTabList *AnaTypes = nullptr;
};

// ---------------------------------------------------------------------------
// Cycle tables

constexpr int KeloCycleTabSize = 1440;
constexpr uint8_t KeloNoAddress = 255;
constexpr uint8_t KeloNoElemNo = 255;

// One position of a cycle table. While Sensor is set, Address, Flags and Name
// are read from the sensor and written through to it (and to the own copy).
class TKeloCycleTabElem : public TPersistent {
public:
    TKeloCycleTabElem() { Clear(); }
    void Clear();

    uint8_t GetAddress() const;
    uint8_t GetFlags() const;
    std::string GetName() const;
    void SetAddress(uint8_t Value);
    void SetFlags(uint8_t Value);
    void SetName(const std::string &Value);

    uint8_t Address = KeloNoAddress;   // sensor address; 255 = no element
    uint8_t Flags = 0;                 // sensor information byte
    std::string Name;
    uint32_t Group = 0;                // group assignment number ("GrAss")
    uint8_t ElemNo = KeloNoElemNo;     // element number within the sensor type; 255 = none
    TKeloSen *Sensor = nullptr;        // not owned
};

// The compact record of a position used by combination matching.
struct TKeloCycleTabElemRec {
    uint8_t RelAddress = 0;   // address − BaseAddress
    uint8_t ElemNo = 0;
    uint8_t Flag = 0;         // 1 when the flags have bit 7 set
};

// Sensor groups of a combination: one line per group, each line's object a
// `TKeloStringList` of sensor type names whose objects are `TKeloSenCycleTabList`
// (or null). Owns nothing; `TKeloCycleTabOfList` frees the word lists.
class TKeloSenListCycleTab : public TKeloStringList {};

// Element colours (defaults set at program start; the main window may change them).
extern TColor ElemColorNone;   // gray: bad index or nothing found
extern TColor ElemColorAddr;   // black: addresses 1..15
extern TColor ElemColorEA;     // blue
extern TColor ElemColorEI;     // fuchsia
extern TColor ElemColorEM;     // olive
extern TColor ElemColorF1;     // lime
extern TColor ElemColorF;      // green
extern TColor ElemColorR;      // red
extern TColor ElemColorT1;     // aqua
extern TColor ElemColorT2;     // navy
extern TColor ElemColorT3;     // teal
extern TColor ElemColorT4;     // purple

class TKeloCycleTab : public TPersistent {
public:
    // Creates SensorTypes (unsorted) and leaves the table cleared, Number 0.
    TKeloCycleTab();
    ~TKeloCycleTab() override;
    TKeloCycleTab(const TKeloCycleTab &) = delete;
    TKeloCycleTab &operator=(const TKeloCycleTab &) = delete;

    // Name of the position's sensor-type element; empty for a bad index, an
    // address 1..15 or a failed lookup.
    virtual std::string GetElemName(int Index) const;
    // Kind character of the position's sensor-type element; ' ' when none.
    virtual char GetElemKindChar(int Index) const;
    virtual TColor GetElemColor(int Index) const;

    // Empties the texts and counts and clears every element; keeps Number and
    // the SensorTypes lines.
    void Clear();
    TKeloCycleTabElem *GetElem(int Index);               // nullptr outside 0..1439
    const TKeloCycleTabElem *GetElem(int Index) const;
    TKeloCycleTabElemRec GetElemRecord(int Index) const; // Index 0..1439
    // The records of positions 0..ElemCount-1, three bytes each (Buffer is resized).
    void ExportElemRecords(std::vector<uint8_t> &Buffer) const;
    // Moves the addresses of positions 0..ElemCount-1 to Other's base.
    void RebaseTo(const TKeloCycleTab *Other);
    // Copies the table into Dest; false only for a null Dest.
    bool CopyTo(TKeloCycleTab *Dest, bool Relink);
    // Flags of the first position of sensor SensorNo (0-based, a sensor being a
    // run of equal addresses); false when the positions end first.
    bool GetFlagsOfSensorNo(int SensorNo, uint8_t &Flags) const;

    uint16_t Number = 0;          // 1-based catalogue position matched (own position for an entry)
    std::array<TKeloCycleTabElem, KeloCycleTabSize> Elems;
    uint8_t SensorCount = 0;
    uint16_t ElemCount = 0;       // positions in use, at most 1440
    uint8_t BaseAddress = 0;
    std::string Category;         // "UCategory"
    TShortString<7> ShortName;    // "ShortName"
    std::string Description;      // "Descriptn"
    TKeloSenListCycleTab *SensorTypes = nullptr;   // owned list (see TKeloSenListCycleTab)
    uint32_t MatchedGroup = 0;
    std::string Analyzer;         // "Analyzer"

protected:
    // The sensor-type element of a position, or nullptr.
    const TKeloSenElem *LookupSenElem(int Index) const;
};

// A catalogue entry: owns the word lists that are its SensorTypes objects.
class TKeloCycleTabOfList : public TKeloCycleTab {
public:
    explicit TKeloCycleTabOfList(uint16_t Number);
    ~TKeloCycleTabOfList() override;
};

// Group word lists joined: words by one blank, groups by ";" ([A, B], [C] -> "A B; C").
std::string ElemListToText(const TKeloStringList *Groups);

// ---------------------------------------------------------------------------
// Function-area registry and window interface

// The contract of every window that shows a function area. Qt-free: a window
// class derives from its Qt widget class and from this one. While a window
// shows an area, the area's Window and the window's ShownFA point at each other
// (set and clear both together); then either may be destroyed first.
class TFormKeloFAWinPrototype {
public:
    virtual ~TFormKeloFAWinPrototype();   // unlinks itself from ShownFA's Window

    // Count cycles, each one 16-bit value per element of ShownFA's CycleTab,
    // high byte first. Does nothing here.
    virtual void ShowCycleValues(int Count, std::string &Data);
    // Events of kinds 1..4 (MakeFAEvent*), 4096 (status byte as two hex digits)
    // and 4098 (error code as four hex digits). Does nothing here.
    virtual void HandleFAEvent(int Kind, std::string &Text);

    TKeloFA *ShownFA = nullptr;   // not owned
    bool Accepting = false;
    bool ValuesArrived = false;
};

constexpr int FARegistrySize = 32;
// Registered function areas by slot, nullptr when free; not owned.
extern TKeloFA *FARegistry[FARegistrySize];

void ClearFARegistry();
// The highest free slot (31 down to 0) without taking it; false when all are taken.
bool AllocFARegistrySlot(int &Slot);
// The first entry (0..31) of class FAClass (or derived) with exactly that port
// name and FAAddr; nullptr when none.
TKeloFA *FindRegisteredFA(TKeloDeviceClass FAClass, const std::string &PortName, uint8_t FAAddr);
// To ShowCycleValues of the first matching area that has a window.
void RouteCycleValuesToFA(TKeloDeviceClass FAClass, const std::string &PortName, uint8_t FAAddr, int Count,
                          std::string &Data);
// To HandleFAEvent of the first matching area that has a window; FAAddr 0
// reaches every windowed area of that class and port, in slot order.
void RouteEventToFAs(TKeloDeviceClass FAClass, const std::string &PortName, uint8_t FAAddr, int Kind,
                     std::string &Text);
