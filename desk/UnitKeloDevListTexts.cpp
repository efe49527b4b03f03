/*
 * Turns devices and message numbers into the texts the main window shows, without touching a
 * widget. InitDevListTexts has to fill the message table before DevListMsg can deliver from it.
 * The row functions for analyzers, function areas and sensors all start from the same common cells
 * and then replace those that differ for their kind. DevicePropertyRows takes such finished cells
 * for its first rows and appends further ones according to the device's class. There it separates
 * values that are known from those a function-area file does not hold.
 */
#include "UnitKeloDevListTexts.h"

#include "UnitKeloCANReceiver.h"
#include "UnitKeloClLib.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvCAN.h"
#include "UnitNorvComPort.h"

#include <cstdio>

// Holds no texts until InitDevListTexts has been run on it.
TMsgs DevListMsgs;
TDevListConstTexts DevListConstTexts;
// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this unit.
const std::string KfaNotKeptText = "not kept in the KFA file";

// The position is the column index of TDeviceRowTexts, so titles and cells must be moved together.
// Columns 7 and 9 have no title; column 9 is filled all the same.
const std::array<const char *, DevListColumnCount> DevListHeaderTexts = {
    "#", "Description", "Dev. No.", "Com.", "Class", "Type", "Init.", "", "Address", ""};

namespace {

// One text for all numbers From to To, both included: {2, 4, " #"} sets 2, 3 and 4.
struct TDefaultText {
    int From, To;
    const char *Text;
};

// Numbers without an entry here are empty.
constexpr TDefaultText DefaultTexts[] = {
    {0, 0, "Baud"},
    {1, 1, " Buffer overflow."},
    {2, 4, " #"},
    {5, 5, "Internal error in DevListAddComQ60"},
    {6, 6, "Creating TKeloAnaCom:"},
    {7, 7, "Creating TKeloSenCom:"},
    {8, 8, "fQ60AdaptFirmwName"},
    {9, 9, "fQ60FirmwParamProgDate"},
    {10, 10, "fQ60FirmwParamVerNo"},
    {11, 11, "Save new Properties for "},
    {12, 12, "KELO"},
    {13, 13, "CAN1"},
    {14, 14, "CAN [not available]"},
    {15, 15, " [occupied]"},
    {16, 17, "Com"},
    {18, 18, "  with J1708,"},
    {19, 19, "  with IBIS,"},
    {20, 20, "ZBMAX"},
    {21, 21, "Test"},
    {22, 22, ", device address "},
    {23, 23, " using "},
    {25, 25, "  Cancel?  "},
    {29, 29, "Creating TKeloFACom:"},
    {34, 34, "      Print KELO-Device-Tree?"},
    {35, 35, "    #"},
    {39, 39, "CAN Running..."},
    {40, 40, "No open rel. FAs!"},
    {41, 41, "no Vero-Resp."},
    {42, 42, "Sensor objs. in FA (SenQ60CanList):"},
    {49, 49, "Sensor objs. in FA (SenQ60CanList):"},
    {43, 43, "  Obj. existing  "},
    {50, 50, "  Obj. existing  "},
    {44, 44, "fFAWin existing: "},
    {51, 51, "fFAWin existing: "},
    {45, 45, "fFAGraph existing: "},
    {52, 52, "fFAGraph existing: "},
    {46, 46, "  GlobalKeloFAList-Entrance existing"},
    {53, 53, "  GlobalKeloFAList-Entrance existing"},
    {47, 47, "erw. Anz. Frames/Uml.: "},
    {54, 54, "erw. Anz. Frames/Uml.: "},
    {48, 48, "isVirt.: "},
    {55, 55, "isVirt.: "},
    {56, 56, "-  "},
    {57, 57, "Could not Create functionarea description file  "},
    {58, 58, " - "},
    {59, 59, " #"},
    {60, 60, "File is not an Q60Desk functionarea description (Version "},
    {61, 61, "Could not open functionarea description file  "},
    {62, 62, "Save functionarea description file"},
    {63, 63, "        No Devicedata avalaible.        "},
    {64, 64, "Load functionarea description file"},
    {65, 65, "File  "},
    {66, 66, "FA´s will be closed . . ."},
    {67, 67, "Functionarea can´t be copied."},
    {68, 68, "Q60Desk already running."},
    {69, 69, "fQ60FirmwParamName"},
    {70, 70, "Properties have been changed for "},
    {71, 71, "Configuration Data successfully written."},
    {72, 72, "Error "},
    {73, 73, " while writing configuration data!"},
    {74, 74, "Writing Configuration for"},
    {76, 76, "Com-Port could not be opened."},
    {77, 77, "Application will be terminated."},
    {78, 78, "Reconfigure analyzer "},
    {79, 79, "Access denied."},
    {80, 80, " occupied by other KELO task."},
    {84, 84, "Updating analyzer software in Progress . . ."},
    {90, 90, "Tab   Functionareas"},
    {91, 91, "Functionareaaddresses are not unique."},
    {92, 92, "Querying KELO Device List"},
    {93, 93, " at "},
    {94, 94, "FA"},
    {95, 95, "ElemComb"},
    {96, 96, "Analyzer"},
    {97, 97, "Port"},
    {99, 99, "Error occured:"},
    {100, 100, "Software"},
    {102, 102, "Functionarea-Description wasn´t saved yet."},
    {103, 103, " with J1708 at device address "},
    {104, 104, " with IBIS at device address "},
    {105, 105, ":"},
    {106, 106, "Error "},
    {107, 107, " occured!"},
    {108, 108, "Checking configuration data of analyzer interrogated at "},
    {110, 110, "Reconfiguring analyzer "},
    {111, 111, " . . ."},
    {112, 112, "Severe error "},
    {113, 113, "No response of analyzer!"},
    {114, 114, "Interrogating "},
    {115, 115, "Reconfiguring Analyzer"},
    {116, 116, "Main Menu"},
    {117, 117, "Update"},
    {118, 118, "Booting"},
    {119, 119, "IBIS Protocol"},
    {120, 120, "J1708 Protocol"},
    {121, 121, "Online"},
    {122, 122, "Offline"},
    {123, 123, "At least one interface type has to be enabled!"},
    {124, 124, "KELO Protocol"},
    {125, 125, "  with VKX,"},
    {126, 126, " with VKX at device address "},
    {127, 127, "Sensor Assignment"},
    {128, 128, "Analyzer Configuration"},
    {129, 129, "Sensor Configuration"},
    {130, 130, "If confirmed, program "},
    {131, 131, " will be associated"},
    {132, 132, "with file extensions *.dxr, *.sig and *.kfa."},
    {133, 133, "Please note:"},
    {134, 134, "You need administrator rights to complete this operation successfully."},
    {135, 135, "Perform above mentioned operation ?"},
    {136, 136, "Registry update failed."},
    {137, 137, "Registry query failed."},
};

std::string Dec(unsigned Value)
{
    return std::to_string(Value);
}

// The sensor's number at its analyzer (1..16), 0 when it has none.
unsigned AnalyzerSensorNumber(const TKeloSenQ60 *Sensor)
{
    // Service-port and CAN sensors keep this number in different fields, so the class decides
    // which one is read. A null Sensor fails both casts and gives 0.
    if (const auto *com = dynamic_cast<const TKeloSenCom *>(Sensor))
        return com->AnaIndex;
    if (const auto *can = dynamic_cast<const TCanSensorState *>(Sensor))
        return can->AnalyzerSensorIndex;
    return 0;
}

// Fills the cells that all three kinds of row share. Columns 1 and 7 stay empty here; the row
// functions put the description into column 1. A null device gives ten empty cells.
TDeviceRowTexts CommonRowTexts(const TKeloDevice *Device)
{
    TDeviceRowTexts c;
    if (!Device)
        return c;
    // Only the low byte is shown, so running number 300 (hex 12C) appears as "2C".
    c[0] = HexByte(Device->Info.RunningNumber & 0xFF);
    c[2] = Device->Info.TypeText.str();
    c[3] = Device->Info.PortName.str();
    c[4] = HexByte(Device->Info.Kind);
    c[5] = HexByte(Device->Info.SubKind);
    c[6] = YesNoText(Device->Valid);
    c[8] = FormatDeviceIdBytes(Device->Info.Id);
    // Columns 8 and 9 start out equal. FARowTexts replaces only column 8, so column 9 keeps this
    // form of the Id there.
    c[9] = c[8];
    return c;
}

} // namespace

void InitDevListTexts(TMsgs &Table)
{
    // Clearing first makes a repeated call reset the table instead of appending to it. The empty
    // texts then give each number from 0 to 137 its place, so the numbers missing from
    // DefaultTexts have an entry too.
    Table.Clear();
    for (int i = 0; i < DevListMsgCount; ++i)
        Table.Add("");
    for (const TDefaultText &t : DefaultTexts)
        for (int i = t.From; i <= t.To; ++i)
            SetMsg(Table, i, t.Text);
}

std::string DevListMsg(int Index)
{
    return GetMsg(DevListMsgs, Index);
}

std::string HexByte(unsigned Value)
{
    // The mask limits the output to two digits, which with the terminator fit the buffer. Higher
    // bits are dropped: hex 1A5 gives "A5".
    char b[4];
    std::snprintf(b, sizeof b, "%02X", Value & 0xFFu);
    return b;
}

std::string HexWord(unsigned Value)
{
    // HexByte masks both parts, so bits above the sixteenth are lost: hex 1A2B gives "1A 2B", and
    // so does hex 51A2B.
    return HexByte(Value >> 8) + " " + HexByte(Value);
}

TDeviceRowTexts AnalyzerRowTexts(const TKeloDevice *Device)
{
    TDeviceRowTexts c = CommonRowTexts(Device);
    // The common cells cope with a null device, but the description reads Info and needs this
    // check of its own.
    if (Device)
        c[1] = TKeloDevice::DefaultName(2) + " " + Device->Info.TypeText.str();
    return c;
}

TDeviceRowTexts FARowTexts(const TKeloDevice *Device)
{
    TDeviceRowTexts c = CommonRowTexts(Device);
    // A null device or one of another class keeps the common cells, with an empty description. The
    // low byte of the Id is decimal in the description but hex in column 8: an Id of hex 0312
    // gives "18" in the name and "03 12" in the column.
    if (const auto *fa = dynamic_cast<const TKeloFA *>(Device)) {
        c[1] = TKeloDevice::DefaultName(3) + " " + Dec(fa->Info.Id & 0xFF) + "  " + fa->GetCycleTabName();
        c[8] = HexByte(fa->Info.Id >> 8) + " " + HexByte(fa->Info.Id);
    }
    return c;
}

TDeviceRowTexts SensorRowTexts(const TKeloDevice *Device)
{
    TDeviceRowTexts c = CommonRowTexts(Device);
    // The low byte of the Id is decimal and the address in brackets is hex: Id hex 0105 and
    // address hex 1C end in "5  [1C]". Column 8 stays as CommonRowTexts made it.
    if (const auto *sen = dynamic_cast<const TKeloSen *>(Device))
        c[1] = TKeloDevice::DefaultName(1) + " " + Dec(sen->Info.Id & 0xFF) + "  [" + HexByte(sen->Address) + "]";
    return c;
}

std::string RunningNumberPrefix(const TKeloDevice *Device)
{
    // Without a device the result is "#00  ", so the prefix has the same length in each case.
    return "#" + HexByte(Device ? Device->Info.RunningNumber & 0xFF : 0) + "  ";
}

// Collects the rows in the order they are shown. The class checks below are separate ifs, so each
// class the device belongs to adds its own block after the general rows. Cells must come from the
// row function called for the same device, as columns 1 and 8 are copied from it unchecked. A null
// device gives no rows.
TPropertyRows DevicePropertyRows(const TKeloDevice *Device, const TDeviceRowTexts &Cells)
{
    TPropertyRows rows;
    if (!Device)
        return rows;
    auto add = [&](const std::string &Key, const std::string &Value) { rows.emplace_back(Key, Value); };
    // A device read from a function-area file says what the file does not keep, rather than
    // show it empty or as a zero the device never gave: Kept tells whether the file keeps the
    // value (or it was learned since); a text nothing has given is not known either.
    const bool fromFile = Device->FromKfaFile;
    // Only a device from a file can get the "not kept" text; for any other one Value is shown as
    // it is, even when Kept is false. With an empty name, given therefore yields "not kept in the
    // KFA file" for a file device and an empty value otherwise.
    auto known = [&](bool Kept, const std::string &Value) { return fromFile && !Kept ? KfaNotKeptText : Value; };
    auto given = [&](const std::string &Value) { return known(!Value.empty(), Value); };
    add("Description", Cells[1]);
    add("DevAddr", Cells[8]);
    add("DevClass", HexByte(Device->Info.Kind));
    add("DevType", HexByte(Device->Info.SubKind));
    add("DevCom", Device->Info.PortName.str());
    add("DevNoStr", Device->Info.TypeText.str());

    if (const auto *sen = dynamic_cast<const TKeloSenQ60 *>(Device)) {
        // The file keeps a bus sensor's address, assignments, timing and elements, of a
        // service-port sensor only what its analyzer's configuration does not give.
        const bool bus = dynamic_cast<const TCanSensorState *>(Device) != nullptr;
        add("SenShortProductName", given(sen->TypeName.str()));
        add("SenFirmwName", given(ShownFirmwareName(sen->FirmwareText.str())));
        add("SenCycleTabName", given(sen->Name));
        add("SenTypeInfo", HexByte(sen->Flags));
        add("SenAddr", known(bus, CanNodeIdToText(sen->SensorId)));
        add("SenAddrAna", HexByte(sen->Address));
        // The constant false means that a device from a file never shows a number here, whether it
        // sits on the bus or at a service port.
        add("SenNoQ60", known(false, HexByte(AnalyzerSensorNumber(sen))));
        add("SenHeightRange", "");
        add("SenOperationMode", HexByte(0));
        add("SenOperationBits", HexWord(0));
        add("SenKELOFunctions", HexWord(0));
        // A sensor has three assignment slots, counted from 1, each with an area number and the
        // element within that area. The keys end in the slot number, as in SenAnaFANo1.
        for (int slot = 1; slot <= 3; ++slot) {
            add("SenAnaFANo" + Dec(unsigned(slot)), known(bus, HexByte(sen->GetAreaNumber(slot))));
            add("SenNoInFA" + Dec(unsigned(slot)), known(bus, HexByte(sen->GetAreaElement(slot))));
        }
        add("SenDoorType", known(bus, HexByte(sen->DoorType)));
        add("SenCycleTime", known(bus, HexWord(sen->CycleTime)));
        add("SenElemCount", known(bus, HexByte(sen->ElementCount())));
        // A sensor without elements has no such row. The exception is a service-port sensor from a
        // file: it gets one so that the row can say the list is not kept. The blank is put before
        // each element but the first, so the list has none at its end.
        if (sen->ElementCount() > 0 || (fromFile && !bus)) {
            std::string list;
            for (int i = 0; i < sen->ElementCount(); ++i)
                list += (i ? " " : "") + HexByte(sen->ElementAddress(i));
            add("SenCycleTab", known(bus, list));
        }
    }

    if (const auto *ana = dynamic_cast<const TKeloQ60 *>(Device)) {
        const bool read = ana->IsConfigurationRead();
        // The file keeps a service-port analyzer's start-up link and baud rates; the rest of
        // what the configuration gives is known once it has been read out of the analyzer.
        const bool serial = dynamic_cast<const TKeloAnaCom *>(Device) != nullptr;
        const bool shown = read || (fromFile && serial);
        // Until the configuration has been read, fromConfig gives the "not kept" text for a device
        // from a file and an empty value for any other, so that unread zeros do not look like real
        // settings. keptOrRead does the same but also accepts the values of a service-port
        // analyzer from a file. The Value argument is worked out before the check in either case,
        // so its getters run even when the result is thrown away.
        auto fromConfig = [&](const std::string &Value) { return known(read, read ? Value : std::string()); };
        auto keptOrRead = [&](const std::string &Value) { return known(shown, shown ? Value : std::string()); };
        add("Q60ProductName", given(ana->ProductName));
        add("Q60AdaptableFirmwName", given(ShownFirmwareName(ana->AdaptedFirmwareName)));
        add("Q60InherentFirmwName", given(ShownFirmwareName(ana->InherentFirmwareName)));
        // Version 0 counts as not known for a device from a file; any other device shows the
        // version text even then.
        add("Q60KeloPeltaVer", known(ana->PlatformVersion != 0, ana->PlatformVersionText()));
        add("Q60FirmwParamName", given(ShownFirmwareName(ana->ConfigSignatureName)));
        // High and low byte are joined without the blank HexWord would put between them: hex 0123
        // gives "0123".
        add("Q60FirmwParamVerNo", fromConfig(HexByte(ana->ConfigRomVersion >> 8) + HexByte(ana->ConfigRomVersion)));
        add("Q60FirmwParamProgDate", given(ana->ConfigDate));
        add("Q60FirmwParamSource", given(ana->ParameterSignature));
        add("Q60J1708", keptOrRead(YesNoText(ana->StartupIsJ1708)));
        add("Q60IBIS", fromConfig(YesNoText(ana->StartupIsIbis)));
        add("Q60ProtDesc", given(ana->StartupProtocolText));
        add("Q60ConfBaudRate", keptOrRead(UartBaudRateText(int(ana->Asc0BaudRate))));
        add("Q60MaxBaudRate", keptOrRead(UartBaudRateText(int(ana->MaxServiceBaudRate))));
        add("Q60SenCount", HexByte(ana->SensorCount));
        // The count above is shown as reported, but at most 16 rows follow: a count of 20 shows as
        // "14" in hex and still gives rows 1 to 16 only.
        for (int i = 1; i <= ana->SensorCount && i <= 16; ++i)
            add("Q60SenTypeInfo" + Dec(unsigned(i)), known(read, HexByte(ana->GetSensorInfoByte(i))));
        add("Q60FACount", HexByte(ana->FACount));
        // Three loops over the same areas keep the rows grouped by property: all addresses, then
        // all sensor counts, then all element counts.
        for (int i = 1; i <= ana->FACount && i <= 16; ++i)
            add("Q60FAAddr" + Dec(unsigned(i)), known(read, HexByte(ana->GetFAAddress(i))));
        for (int i = 1; i <= ana->FACount && i <= 16; ++i)
            add("Q60FASenCnt" + Dec(unsigned(i)), known(read, HexByte(ana->GetFASensorCount(i))));
        for (int i = 1; i <= ana->FACount && i <= 16; ++i)
            add("Q60FAElemCnt" + Dec(unsigned(i)), fromConfig(HexByte(unsigned(ana->FAElementCount[size_t(i - 1)]))));
        add("Q60CycleTabElemCnt", fromConfig(HexByte(ana->TotalElementCount)));
        add("Q60FACycleSequence", "");
    }

    if (const auto *fa = dynamic_cast<const TKeloFA *>(Device)) {
        // Without a cycle table the rows taken from it are left out, and the function area's own
        // values below still follow.
        if (const TKeloCycleTab *tab = fa->CycleTab) {
            add("FAElemComb", tab->ShortName.str());
            add("FAElemCombDesc", tab->Description);
            add("FASenCount", HexByte(fa->GetSensorCountIfTab()));
            // The matched group picks one entry of the type list. A missing list or a group beyond
            // its end gives an empty text instead of reading past it.
            add("FASenTypes", tab->SensorTypes && tab->SensorTypes->Count() > int(tab->MatchedGroup)
                                  ? tab->SensorTypes->Get(int(tab->MatchedGroup))
                                  : std::string());
            add("FAElemCount", HexByte(tab->ElemCount));
            if (tab->ElemCount > 0) {
                std::string addrs, flags, elems;
                for (int i = 0; i < tab->ElemCount; ++i) {
                    const TKeloCycleTabElem *e = tab->GetElem(i);
                    // The first missing element ends the lists, which can then hold fewer values
                    // than FAElemCount says. The three stay in step, as each element adds to all
                    // of them.
                    if (!e)
                        break;
                    // Unlike SenCycleTab, these lists keep a blank after the last value: two
                    // elements give "01 02 ".
                    addrs += HexByte(e->GetAddress()) + " ";
                    flags += HexByte(e->GetFlags()) + " ";
                    elems += HexByte(e->ElemNo) + " ";
                }
                add("FASenAddrs", addrs);
                add("FASenTypeInfos", flags);
                add("FAElemAddrs", elems);
            }
        }
        // These values are shown as the object holds them, also for a function area from a file;
        // none of them passes through known.
        add("FADataByteCnt", HexByte(fa->DataByteCount));
        add("FAConsiderDoorSignal", YesNoText(fa->ConsiderDoorSignal));
        add("FANo", HexByte(fa->FANo));
        add("FAAddr", HexByte(fa->FAAddr));
        add("FAFunctionBits", HexWord(fa->FunctionBits));
        add("FADoorType", HexByte(fa->DoorType));
        add("FACycleTime", HexWord(fa->CycleTime));
    }
    return rows;
}
