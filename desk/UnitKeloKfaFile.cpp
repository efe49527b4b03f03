#include "UnitKeloKfaFile.h"

#include "IniFiles.h"
#include "SafeFiles.h"
#include "TextCodec.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloClLib.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloDevListTexts.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

class ERangeError : public std::range_error {
public:
    using std::range_error::range_error;
};

std::string Hex(uint64_t Value, int Digits)
{
    char b[24];
    std::snprintf(b, sizeof b, "%0*llX", Digits, static_cast<unsigned long long>(Value));
    return b;
}

std::string Hex2(const std::string &Key, uint32_t Value)
{
    if (Value > 0xFF)
        throw ERangeError("Range check error: " + Key + " = " + std::to_string(Value) + " does not fit in a byte");
    return Hex(Value, 2);
}

std::string Upper(std::string S)
{
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return S;
}

// The writer's file: sections and keys in the order written, one key a line,
// CRLF, Windows-1252; values as given (the element lists end in a blank).
class TKfaWriter {
public:
    void Section(const std::string &Name) { text_ += "[" + Name + "]\r\n"; }
    void Text(const std::string &Key, const std::string &Value)
    {
        std::string v = Value;
        // A line break would start a new key or section.
        std::replace(v.begin(), v.end(), '\r', ' ');
        std::replace(v.begin(), v.end(), '\n', ' ');
        text_ += Key + "=" + v + "\r\n";
    }
    void Bool(const std::string &Key, bool Value) { Text(Key, Value ? "1" : "0"); }
    void H2(const std::string &Key, uint32_t Value) { Text(Key, Hex2(Key, Value)); }
    void H4(const std::string &Key, uint16_t Value) { Text(Key, Hex(Value, 4)); }
    void H6(const std::string &Key, uint32_t Value) { Text(Key, Hex(Value, 6)); }
    std::string Bytes() const { return TextCodec::Utf8ToWin1252(text_); }

private:
    std::string text_;
};

class TKfaReader {
public:
    explicit TKfaReader(const TMemIniFile &Ini) : ini_(Ini) {}
    void Section(const std::string &Name) { section_ = Name; }
    std::string Text(const std::string &Key) const { return ini_.ReadString(section_, Key, ""); }
    bool Bool(const std::string &Key) const { return KfaHexValueDec(Text(Key)) != 0; }
    // A hex key stored into a field of Max.
    uint32_t Hex(const std::string &Key, uint32_t Max) const
    {
        const int64_t v = KfaHexValue(Text(Key));
        if (v < 0 || uint64_t(v) > Max)
            throw ERangeError("Range check error: " + Key + "=" + Text(Key) + " in section " + section_);
        return uint32_t(v);
    }
    static int64_t KfaHexValueDec(const std::string &Text)
    {
        // Booleans: any number other than 0 is true; no number is false.
        if (Text.empty())
            return 0;
        char *end = nullptr;
        const long long v = std::strtoll(Text.c_str(), &end, 10);
        return end && *end == 0 ? v : 0;
    }

private:
    const TMemIniFile &ini_;
    std::string section_;
};

std::string HeaderSection()
{
    return DevListConstTexts.KfaHeaderSection;
}

void WriteDevice(TKfaWriter &W, const TKeloDevice *Obj, const std::string &FullAddr)
{
    W.Text("Description", Obj->Info.Name.str());
    W.Text("FullAddr", FullAddr);
    if (const auto *canFA = dynamic_cast<const TKeloFACan *>(Obj))
        W.H2("DevAddr", canFA->FAAddr);
    else
        W.H6("DevAddr", Obj->Info.Id);
    W.H2("DevClass", Obj->Info.Kind);
    W.H2("DevType", Obj->Info.SubKind);
    W.Text("DevCom", Obj->Info.PortName.str());
    W.Text("DevNoStr", Obj->Info.TypeText.str());
    W.Bool("DevValid", Obj->Valid);

    if (const auto *sen = dynamic_cast<const TKeloSen *>(Obj)) {
        const auto *can = dynamic_cast<const TKeloSenCan *>(Obj);
        const auto *com = dynamic_cast<const TKeloSenCom *>(Obj);
        if (can)
            W.Bool("SenIsVirtual", can->NoPartnerSync);
        if (can || com)
            W.H2("SenKELOFunctions", sen->TypeCode);
        if (can)
            for (int slot = 1; slot <= 3; ++slot) {
                W.H2("SenAnaFANo" + std::to_string(slot), can->GetAreaNumber(slot));
                W.H2("SenNoInFA" + std::to_string(slot), can->GetAreaElement(slot));
            }
        if (can || com)
            W.H2("SenTypeInfo", sen->Flags);
        if (can) {
            W.H6("SenAddr", can->SensorId);
            W.H2("SenDoorType", can->DoorType);
            W.H4("SenCycleTime", can->CycleTime);
            W.H2("SenElemCount", can->ElementCount());
            std::string tab;
            for (int i = 0; i < can->ElementCount(); ++i)
                tab += Hex(can->ElementAddress(i), 2);
            W.Text("SenCycleTab", tab + "FF");
            W.Text("SenAddrAna", "");
        } else if (com) {
            W.H2("SenAddrAna", sen->Address);
        }
    } else if (const auto *fa = dynamic_cast<const TKeloFA *>(Obj)) {
        const TKeloCycleTab *tab = fa->CycleTab;
        W.H2("FANo", fa->FANo);
        W.H4("FAFunctionBits", fa->FunctionBits);
        W.H2("FADoorType", fa->DoorType);
        W.H2("FASenCount", tab ? tab->SensorCount : 0);
        W.H4("FACycleTime", fa->CycleTime);
        W.H2("FAAddr", fa->FAAddr);
        if (tab) {
            W.Text("FAElemComb", tab->ShortName.str());
            W.Text("FAElemCombDesc", tab->Description);
            W.H2("FAElemCount", tab->ElemCount);
            std::string addrs, flags, graph, elems;
            for (int i = 0; i < tab->ElemCount && i < KeloCycleTabSize; ++i) {
                const TKeloCycleTabElem *e = tab->GetElem(i);
                addrs += Hex2("FASenAddrs", e->GetAddress()) + " ";
                flags += Hex2("FASenTypeInfos", e->GetFlags()) + " ";
                graph += Hex2("FAGraphIdxs", e->Group) + " ";
                elems += Hex2("FAElemAddrs", e->ElemNo) + " ";
            }
            W.Text("FASenAddrs", addrs);
            W.Text("FASenTypeInfos", flags);
            W.Text("FAGraphIdxs", graph);
            W.Text("FAElemAddrs", elems);
            std::string types;
            if (tab->SensorTypes && tab->SensorTypes->Count() > int(tab->MatchedGroup))
                types = tab->SensorTypes->Get(int(tab->MatchedGroup));
            W.Text("FASenTypes", types);
        }
        W.H2("FADataByteCnt", fa->DataByteCount);
        W.Bool("FAConsiderDoorSignal", fa->ConsiderDoorSignal);
    } else if (const auto *ana = dynamic_cast<const TKeloAna *>(Obj)) {
        const auto *can = dynamic_cast<const TKeloAnaCan *>(Obj);
        const auto *com = dynamic_cast<const TKeloAnaCom *>(Obj);
        if (can || com) {
            W.H2("AnaFACount", ana->FACount);
            W.H2("AnaSenCount", ana->SensorCount);
        }
        if (com) {
            W.Text("AnaOsciFreq", std::to_string(com->OscillatorClock));
            W.Text("AnaNormBaudRate", UartBaudRateText(int(com->Asc0BaudRate)));
            W.Text("AnaInstBaudRate", UartBaudRateText(int(com->MaxServiceBaudRate)));
            W.Bool("AnaJ1708", com->StartupIsJ1708);
        }
    }
}

std::string RowText(const TKeloDevice *Obj)
{
    const std::string name = Obj->Info.Name.str();
    const std::string low = std::to_string(Obj->Info.Id & 0xFF);
    if (dynamic_cast<const TKeloAna *>(Obj))
        return name + " " + Obj->Info.TypeText.str();
    if (const auto *fa = dynamic_cast<const TKeloFA *>(Obj))
        return name + " " + low + "  " + fa->GetCycleTabName();
    if (const auto *sen = dynamic_cast<const TKeloSenCom *>(Obj))
        return name + " " + low + "  [" + Hex(sen->Address, 2) + "]";
    // A bus sensor goes by the name the search gave it, made of what the file keeps.
    if (const auto *can = dynamic_cast<const TKeloSenCan *>(Obj))
        return can->DisplayName();
    if (dynamic_cast<const TKeloSen *>(Obj))
        return name + " " + low;
    return name;
}

// A CAN sensor's element addresses do not name its area (its id is its node), so the
// linking by address leaves a CAN area without its sensors. The file holds where each
// sensor sits: its assignment slots (area number, position). They give the area its
// sensors at their positions, the elements of each position their sensor, and the groups
// by which live values are placed, as the search left them.
void PlaceCanSensors(TKeloFACan *FA, const TKfaDeviceList &List)
{
    for (int r = 1; r < List.RowCount(); ++r) {
        auto *sen = dynamic_cast<TKeloSenCan *>(List.Object(r));
        if (!sen)
            continue;
        for (int slot = 1; slot <= 3; ++slot) {
            const int pos = sen->GetAreaElement(slot);
            if (sen->GetAreaNumber(slot) != FA->FANo || pos < 1 || pos > 8)
                continue;
            FA->SetSensor(pos, sen);
            FA->CanSensorRecords[size_t(pos - 1)] = sen;
            if (FA->SensorCount < pos)
                FA->SensorCount = uint8_t(pos);
            // The position's address bits, which the search gives the sensor with its elements.
            const uint8_t bits = SensorSlotToAddressBits(pos);
            for (int i = 0; i < FA->CycleTab->ElemCount && i < KeloCycleTabSize; ++i) {
                TKeloCycleTabElem *e = FA->CycleTab->GetElem(i);
                if (!e->Sensor && e->GetAddress() == bits)
                    e->Sensor = sen;
            }
            sen->Address = bits;
        }
    }
    FA->BuildSensorGroups();
}

// An area read takes the registry entry the search gave it: a CAN area the entry of its
// number, a service-port area the one its id carries (the serial search makes the id from
// it). Area numbers count within an analyzer, so the entry of the number alone would give
// a CAN area 1 and a service-port area 1 one entry, and the one read first would receive
// no values. An entry taken already (a file edited by hand) gives way to a free one.
void EnterIntoRegistry(TKeloFA *FA)
{
    int slot = dynamic_cast<TKeloFACan *>(FA) ? int(FA->FANo) : int((FA->Info.Id >> 8) & 0xFF);
    if (slot >= FARegistrySize || FARegistry[slot]) {
        if (!AllocFARegistrySlot(slot))
            return;
    }
    FARegistry[slot] = FA;
    FA->RegistrySlot = uint32_t(slot);
}

int32_t UnsignedRate(const std::string &Key, const std::string &Text)
{
    const int v = StrToEffectiveBaudRate(Text, 0);
    if (v < 0)
        throw ERangeError("Range check error: " + Key + "=" + Text);
    return v;
}

} // namespace

int64_t KfaHexValue(const std::string &Text)
{
    if (Text.empty() || Text.size() > 8)
        return 0;
    uint32_t v = 0;
    for (char c : Text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return 0;
        v = v << 4 | uint32_t(d);
    }
    return int64_t(int32_t(v));
}

std::string KfaCopyrightText()
{
    // Formed when written, from the company line in force: a language file may
    // have replaced the line, and the check compares with the replaced one.
    return ExeYearMark + DevListConstTexts.KfaCompanyLine;
}

bool KfaCopyrightMatches(const std::string &Value)
{
    // The year mark is counted in the file's characters, "©" being one of them.
    const std::string value = TextCodec::Utf8ToWin1252(Value);
    const size_t skip = TextCodec::Win1252Length(ExeYearMark);
    if (value.size() < skip)
        return false;
    return TextCodec::Win1252ToUtf8(value.substr(skip)) == DevListConstTexts.KfaCompanyLine;
}

bool WriteKfaFile(const std::string &FileName, const TKfaDeviceList &List, std::string &Error)
{
    Error.clear();
    if (FileName.empty() || FileName == " ") {
        Error = "No file name";
        return false;
    }
    std::string bytes;
    try {
        TKfaWriter w;
        w.Section(HeaderSection());
        w.Text("Copyright", KfaCopyrightText());
        w.Text("Version", DevListConstTexts.KfaVersionText);
        for (int c = 0; c <= 255; ++c) {
            const std::string name = Hex(uint32_t(c), 2);
            for (int r = 1; r < List.RowCount(); ++r) {
                if (List.Cell(r, 0) != name)
                    continue;
                if (const TKeloDevice *obj = List.Object(r)) {
                    w.Section(name);
                    WriteDevice(w, obj, List.Cell(r, 9));
                }
                break;
            }
        }
        bytes = w.Bytes();
    } catch (const std::exception &e) {
        Error = e.what();
        return false;
    }
    // Written beside the file under a fresh name and renamed over it: the older file
    // stays whole until the new one is, and no link at a fixed name is followed.
    return ReplaceFileContents(FileName, bytes, Error);
}

TKfaReadResult ReadKfaDevices(const std::string &FileName, TKfaDeviceList &List)
{
    TKfaReadResult result;
    std::error_code ec;
    if (!fs::is_regular_file(FileName, ec)) {
        result.Error = "File not found: " + FileName;
        return result;
    }
    TMemIniFile ini(FileName);
    TKfaReader r(ini);
    r.Section(HeaderSection());
    if (!KfaCopyrightMatches(r.Text("Copyright")) || r.Text("Version") != DevListConstTexts.KfaVersionText)
        return result;
    result.HeaderMatched = true;

    TKeloAnaCom *lastSerialAnalyzer = nullptr;
    int duplicates = 0;
    try {
        for (int c = 0; c <= 255 && !AppTerminating; ++c) {
            const std::string section = Hex(uint32_t(c), 2);
            if (!ini.SectionExists(section))
                continue;
            r.Section(section);
            TKeloDevInfo info;
            info.RunningNumber = uint32_t(c);
            const std::string fullAddr = r.Text("FullAddr");
            info.Id = r.Hex("DevAddr", 0x7FFFFFFF);
            info.Kind = uint8_t(r.Hex("DevClass", 0xFF));
            info.SubKind = uint8_t(r.Hex("DevType", 0xFF));
            info.PortName = r.Text("DevCom").substr(0, 5);
            info.TypeText = r.Text("DevNoStr").substr(0, 10);
            const std::string prefix = Upper(info.PortName.str().substr(0, 3));

            TKeloDevice *obj = nullptr;
            if (prefix == "CAN") {
                if (info.Kind == 1)
                    obj = TKeloSenCan::CreateOnBus(info, false);
                else if (info.Kind == 2)
                    obj = new TKeloAnaCan(info);
                else if (info.Kind == 3)
                    obj = new TKeloFACan(info);
                if (obj)
                    result.CanDevicesRead = true;
            } else if (prefix == "COM") {
                if (info.Kind == 1)
                    obj = new TKeloSenCom(info);
                else if (info.Kind == 2)
                    obj = new TKeloAnaCom(info);
                else if (info.Kind == 3)
                    obj = new TKeloFACom(info);
                if (obj)
                    result.SerialDevicesRead = true;
            }
            if (!obj)
                continue;
            obj->FromKfaFile = true;

            const int row = List.AddRow(obj);
            List.SetCell(row, 0, section);
            if (dynamic_cast<TKeloFA *>(obj))
                List.SetCell(row, 8, Hex((info.Id >> 8) & 0xFF, 2) + " " + Hex(info.Id & 0xFF, 2));
            else
                List.SetCell(row, 8, FormatDeviceIdBytes(info.Id));
            List.SetCell(row, 4, Hex(info.Kind, 2));
            List.SetCell(row, 5, Hex(info.SubKind, 2));
            List.SetCell(row, 6, "no");
            List.SetCell(row, 3, info.PortName.str());
            List.SetCell(row, 2, info.TypeText.str());
            std::string col9 = fullAddr;
            for (int other = 1; other < List.RowCount(); ++other)
                if (other != row && List.Cell(other, 9) == fullAddr) {
                    ++duplicates;
                    col9 = DevListConstTexts.InvalidAddressText + DevListMsg(59) + Hex(uint32_t(duplicates), 2) +
                           ": " + fullAddr;
                    break;
                }
            List.SetCell(row, 9, col9);

            obj->Valid = r.Bool("DevValid");
            if (info.Kind == 1) {
                if (auto *sen = dynamic_cast<TKeloSen *>(obj)) {
                    sen->TypeCode = uint16_t(r.Hex("SenKELOFunctions", 0xFFFF));
                    sen->Flags = uint8_t(r.Hex("SenTypeInfo", 0xFF));
                    sen->Address = uint8_t(r.Hex("SenAddrAna", 0xFF));
                    if (auto *can = dynamic_cast<TKeloSenCan *>(obj)) {
                        for (int slot = 1; slot <= 3; ++slot) {
                            can->SetAreaNumber(slot, uint8_t(r.Hex("SenAnaFANo" + std::to_string(slot), 0xFF)));
                            can->SetAreaElement(slot, uint8_t(r.Hex("SenNoInFA" + std::to_string(slot), 0xFF)));
                        }
                        can->SensorId = r.Hex("SenAddr", 0x7FFFFFFF);
                        can->DoorType = uint8_t(r.Hex("SenDoorType", 0xFF));
                        can->CycleTime = uint16_t(r.Hex("SenCycleTime", 0xFFFF));
                        can->SetElementCount(int(r.Hex("SenElemCount", 0xFF)));
                        const std::string tab = r.Text("SenCycleTab");
                        for (int i = 0; i < can->ElementCount(); ++i) {
                            const std::string piece = size_t(2 * i) < tab.size() ? tab.substr(size_t(2 * i), 2) : "";
                            can->SetElementAddress(i, uint8_t(KfaHexValue(piece) & 0xFF));
                        }
                        can->FramesPerCycle = (can->ElementCount() + 2) / 3;
                        // Named by its flag byte as its answer to the search names it, so that
                        // its area's element combination is found again.
                        can->NameByFlags(sen->Flags);
                        can->CanAddressKnown = false;
                    }
                }
            } else if (info.Kind == 3) {
                if (auto *fa = dynamic_cast<TKeloFA *>(obj)) {
                    fa->FANo = uint8_t(r.Hex("FANo", FARegistrySize - 1));
                    EnterIntoRegistry(fa);
                    fa->FunctionBits = uint16_t(r.Hex("FAFunctionBits", 0xFFFF));
                    fa->DoorType = uint8_t(r.Hex("FADoorType", 0xFF));
                    // The area's own count, as the search gives it: the file keeps the count
                    // of its cycle table, which the search makes the same.
                    const uint8_t senCount = uint8_t(r.Hex("FASenCount", 0xFF));
                    fa->SensorCount = senCount;
                    fa->CycleTime = uint16_t(r.Hex("FACycleTime", 0xFFFF));
                    fa->FAAddr = uint8_t(r.Hex("FAAddr", 0xFF));
                    if (TKeloCycleTab *tab = fa->CycleTab) {
                        tab->SensorCount = senCount;
                        tab->ShortName = r.Text("FAElemComb").substr(0, 7);
                        tab->Description = r.Text("FAElemCombDesc");
                        // More positions than the table holds would send later readers past its end.
                        tab->ElemCount = uint16_t(r.Hex("FAElemCount", KeloCycleTabSize));
                        const std::string texts[4] = {r.Text("FASenAddrs"), r.Text("FASenTypeInfos"),
                                                      r.Text("FAElemAddrs"), r.Text("FAGraphIdxs")};
                        for (int i = 0; i < KeloCycleTabSize; ++i) {
                            const size_t at = size_t(3 * i);
                            if (std::any_of(std::begin(texts), std::end(texts),
                                            [at](const std::string &t) { return t.size() < at + 1; }))
                                break;
                            TKeloCycleTabElem *e = tab->GetElem(i);
                            e->Group = 0;
                            e->Sensor = nullptr;
                            e->SetAddress(uint8_t(KfaHexValue(texts[0].substr(at, 2)) & 0xFF));
                            e->SetFlags(uint8_t(KfaHexValue(texts[1].substr(at, 2)) & 0xFF));
                            e->ElemNo = uint8_t(KfaHexValue(texts[2].substr(at, 2)) & 0xFF);
                            e->Group = uint32_t(KfaHexValue(texts[3].substr(at, 2)) & 0xFF);
                        }
                    }
                    if (auto *com = dynamic_cast<TKeloFACom *>(obj)) {
                        com->ConsiderDoorSignal = r.Bool("FAConsiderDoorSignal");
                        com->DataByteCount = uint8_t(r.Hex("FADataByteCnt", 0xFF));
                        com->SetAnalyzerCom(lastSerialAnalyzer);
                        List.SerialFARead(com, lastSerialAnalyzer);
                    }
                }
            } else if (info.Kind == 2) {
                if (auto *ana = dynamic_cast<TKeloAna *>(obj)) {
                    ana->FACount = uint8_t(r.Hex("AnaFACount", 0xFF));
                    ana->SensorCount = uint8_t(r.Hex("AnaSenCount", 0xFF));
                    if (auto *com = dynamic_cast<TKeloAnaCom *>(obj)) {
                        const std::string osc = r.Text("AnaOsciFreq");
                        char *end = nullptr;
                        const unsigned long long v = std::strtoull(osc.c_str(), &end, 10);
                        com->OscillatorClock = (!osc.empty() && end && *end == 0 && v <= 0xFFFFFFFFull) ? uint32_t(v) : 0;
                        com->Asc0BaudRate = uint32_t(UnsignedRate("AnaNormBaudRate", r.Text("AnaNormBaudRate")));
                        com->MaxServiceBaudRate =
                            uint32_t(UnsignedRate("AnaInstBaudRate", r.Text("AnaInstBaudRate")));
                        com->StartupIsJ1708 = r.Bool("AnaJ1708");
                        lastSerialAnalyzer = com;
                    }
                }
            }
            if (!AppTerminating) {
                List.SetCell(row, 1, RowText(obj));
                List.SetCell(row, 6, obj->Valid ? "yes" : "no");
            }
        }
    } catch (const std::exception &e) {
        result.Error = e.what();
    }

    if (AppTerminating)
        return result;
    // Elements of a function area point at the sensors of its analyzer that sit at their address.
    for (int fr = 1; fr < List.RowCount(); ++fr) {
        auto *fa = dynamic_cast<TKeloFA *>(List.Object(fr));
        const bool canFA = dynamic_cast<TKeloFACan *>(fa) != nullptr;
        if (!fa || (!canFA && !dynamic_cast<TKeloFACom *>(fa)) || !fa->CycleTab)
            continue;
        for (int sr = 1; sr < List.RowCount(); ++sr) {
            auto *sen = dynamic_cast<TKeloSen *>(List.Object(sr));
            if (!sen || (canFA ? !dynamic_cast<TKeloSenCan *>(sen) : !dynamic_cast<TKeloSenCom *>(sen)))
                continue;
            for (int i = 0; i < fa->CycleTab->ElemCount && i < KeloCycleTabSize; ++i) {
                TKeloCycleTabElem *e = fa->CycleTab->GetElem(i);
                if ((sen->Info.Id >> 8) == (fa->Info.Id & 0xFFFF) && sen->Address == e->GetAddress())
                    e->Sensor = sen;
            }
        }
        if (canFA)
            PlaceCanSensors(static_cast<TKeloFACan *>(fa), List);
        // Matched once the elements know their sensors: a combination is found by the type
        // names of the sensors, which the file gives only through them. Where the file gives
        // none (the service port's sensors are named by their analyzer's configuration), by
        // the sensors' information bytes, which it keeps.
        if (KeloCycleTabs && KeloCycleTabs->Count() > 0 && !KeloCycleTabs->FindElemComb(fa->CycleTab))
            KeloCycleTabs->FindElemComb2(fa->CycleTab);
        if (fa->CycleTab2)
            fa->CycleTab->CopyTo(fa->CycleTab2, false);
    }
    return result;
}

bool KfaFileHasCanDevices(const std::string &FileName)
{
    // A pipe in the file's place would hold the start up.
    if (!NotARegularFile(FileName).empty())
        return false;
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        if (found)
            return true;   // a line follows the match
        found = Upper(line).find("DEVCOM=CAN") != std::string::npos;
    }
    return false;
}
