/*
 * Builds a catalogue of sensor types, analyzer types and element combinations from a definition
 * file, then looks up which combination a given element table corresponds to.
 * LoadProgramDefinitions owns the way in: it creates the shared catalogue and has
 * LoadDefinitionFiles encode a newer plain file, decode the coded one in memory and pass it as an
 * ini to ReadSections. Sensor sections have to stand before the combinations that name them,
 * because the type names are resolved while a combination is being read. Matching compares element
 * records first and sensor types second, and then copies the combination's texts and group numbers
 * into the caller's table. A combination's number is its list position plus one, and 0 stands for
 * no match.
 */
#include "UnitKeloCycleTabList.h"

#include "IniFiles.h"
#include "SafeFiles.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitNorvIni.h"
#include "UnitNorvSystem.h"
#include "UnitNorvTextFileCoding.h"

#include <QCursor>
#include <QGuiApplication>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sys/stat.h>

std::string DefinitionBaseName = "NameNotSpecified";
std::string DefinitionPlainExt = "kut";
std::string DefinitionCodedExt = "kuc";
std::string DefinitionVersion;
// Created by the first LoadProgramDefinitions call and deleted by FinalizeKeloCycleTabList, so it
// is null before and after; callers have to allow for that.
TKeloCycleTabList *KeloCycleTabs = nullptr;
TMsgs KeloCycleTabListMsgs;
// Set when neither the coded nor the plain file exists. It goes back to false as soon as one of
// them is found, even if loading that file then fails, so it does not tell whether the catalogue
// is usable.
bool DefinitionFileMissing = false;
// The missing file is reported once in a run.
static bool MissingFileReported = false;

namespace {

// The order is part of the interface: LoadDefinitionFiles fetches texts by position, 6 for the
// invalid file and 8 for the undecodable one. Inserting an entry further up would shift those
// messages.
const char *const EnglishMsgs[] = {
    "ShortName",
    "ElemCount",
    "Veros",
    "Orien",
    "GrAss",
    "Elems",
    "Invalid file with list of element combinations:",
    "Error during evaluation of file with list of element combinations:",
    "Coded file with list of element combinations not decodable:",
    "Functionarea could not be represented by Signal-Fileheader Version ",
};

void SetEnglishMsgs()
{
    KeloCycleTabListMsgs.Clear();
    for (const char *t : EnglishMsgs)
        KeloCycleTabListMsgs.Add(t);
}

// Fills the texts during static initialisation. This relies on KeloCycleTabListMsgs being defined
// above in the same file, since objects of one file are initialised in the order of their
// definition.
const bool EnglishLoaded = (SetEnglishMsgs(), true);

// A fault of the definition file: ends the reading, its text is shown.
class EDefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each sensor type gets exactly this many entries: shorter lists in the file are padded and longer
// ones are cut off.
constexpr int MaxSenElems = 45;

// Hexadecimal without prefix; an empty or unreadable text counts as 0. Values
// beyond 32 bits saturate, so that they are still recognised as too large.
uint64_t HexValue(const std::string &Text)
{
    const std::string t = Trim(Text);
    if (t.empty())
        return 0;
    uint64_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        // Once v has passed 32 bits it stays as it is, so the multiplication cannot overflow 64
        // bits however long the text is. The loop still runs on, because a later character that is
        // no hex digit must turn the result into 0.
        v = v > 0xFFFFFFFFull ? v : v * 16 + uint64_t(d);
    }
    return v;
}

uint8_t HexByte(const std::string &Text, const std::string &Key, const std::string &Section)
{
    const uint64_t v = HexValue(Text);
    // "1FF" gives 511 and ends the reading with a message naming key and section, whereas an empty
    // item gives 0 and is accepted.
    if (v > 255)
        throw EDefinitionError("Value \"" + Text + "\" of key \"" + Key + "\" in section [" + Section +
                               "] is no byte (00..FF).");
    return static_cast<uint8_t>(v);
}

// The fixed-width lists keep their blanks only inside quotes, because the
// ini reader trims a value: a list beginning with a blank (" 1; 2;12") is
// written in quotes, which are taken off here as the system's profile reader does.
std::string Unquoted(const std::string &Value)
{
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
        return Value.substr(1, Value.size() - 2);
    return Value;
}

// Item i of a fixed-width list: two characters at 3i (one separator follows
// each item); empty beyond the end of the text.
std::string FixedItem(const std::string &Text, int i)
{
    // In "01;02;0A" item 2 starts at character 6 and gives "0A". The separator is skipped by
    // position and never checked, so one missing or extra character shifts all items after it.
    const size_t at = size_t(i) * 3;
    return at < Text.size() ? Text.substr(at, 2) : std::string();
}

uint32_t GroupNumber(const std::string &Item)
{
    // Blanks and semicolons are taken off both ends, so " 1" and "1;" both give 1. Nothing left,
    // or any other character between the digits, gives group 0.
    size_t b = 0, e = Item.size();
    auto strip = [](char c) { return c == ' ' || c == ';'; };
    while (b < e && strip(Item[b]))
        ++b;
    while (e > b && strip(Item[e - 1]))
        --e;
    if (b == e)
        return 0;
    uint32_t v = 0;
    for (size_t i = b; i < e; ++i) {
        if (Item[i] < '0' || Item[i] > '9')
            return 0;
        v = v * 10 + uint32_t(Item[i] - '0');
    }
    return v;
}

char KindCharOf(const std::string &Item)
{
    if (Item.empty() || Item == "0")
        return ' ';
    // Converted to one byte per character first, so that the first byte is a whole character; in
    // UTF-8 an umlaut would be cut in half.
    const std::string w = TextCodec::Utf8ToWin1252(Item);
    return w.empty() ? ' ' : w[0];
}

std::string SectionTail(const std::string &Section, size_t Skip)
{
    return Section.size() > Skip ? Section.substr(Skip) : std::string();
}

bool StartsWith(const std::string &S, const char *Prefix)
{
    return S.rfind(Prefix, 0) == 0;
}

// Later in time, to the file system's resolution; false when either is missing.
bool IsNewerFile(const std::string &A, const std::string &B)
{
    // The error_code overloads do not throw, so a missing file only sets its code and the answer
    // becomes false.
    std::error_code ea, eb;
    const auto ta = std::filesystem::last_write_time(A, ea);
    const auto tb = std::filesystem::last_write_time(B, eb);
    return !ea && !eb && ta > tb;
}

// The hourglass while the catalogue is filled, where there is a screen.
class TWaitCursor {
public:
    TWaitCursor()
    {
        // The cast gives null both without an application object and with a pure QCoreApplication;
        // the cursor is touched in neither case.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            on_ = true;
        }
    }
    ~TWaitCursor() { End(); }
    void End()
    {
        // May be called early, before a message box, and again by the destructor. The flag keeps
        // each setOverrideCursor paired with exactly one restore, as Qt keeps override cursors on
        // a stack.
        if (on_)
            QGuiApplication::restoreOverrideCursor();
        on_ = false;
    }

private:
    bool on_ = false;
};

} // namespace

// ---------------------------------------------------------------------------
// Loading

bool TKeloCycleTabList::LoadDefinitionFiles(const std::string &BaseName)
{
    // A name without a folder is looked up in DataFolder; a name with one is used as it stands.
    const std::string base = ExtractFilePath(BaseName).empty() ? DataFolder + BaseName : BaseName;
    const std::string plainName = base + "." + DefinitionPlainExt;
    const std::string codedName = base + "." + DefinitionCodedExt;

    bool codingFailed = false;
    // Encodes only if there is no coded file or the plain one is strictly newer; with equal times
    // the coded file is kept. A failure here does not end the loading, because an older coded file
    // may still be readable.
    if (FileExists(plainName) && (!FileExists(codedName) || IsNewerFile(plainName, codedName))) {
        int code = 0;
        bool coded = false;
        std::string lineWhy;
        try {
            coded = EncodeTextFile(plainName, codedName, code, &lineWhy);
        } catch (const EFCreateError &e) {
            // A coded file that cannot be written is a coding failure like any
            // other: the user is told and the existing coded file is read.
            code = e.ErrorNo;
        }
        if (coded) {
            ShowInfoMsg("File:\t\t" + plainName + "\n\r" + "coded to:  " + "\t" + codedName);
        } else {
            codingFailed = true;
            const std::string why = lineWhy.empty() ? TextCodingFileProblem(plainName) : lineWhy;
            ShowWarningMsg("Error during coding of text file\r\n" + plainName + "\r\n" + "into file" + "\r\n" +
                           codedName + " !" + "\r\n" + "Error = " + IntToHex(uint64_t(code), 2) +
                           (why.empty() ? std::string() : "\r\n" + why));
        }
    }

    // Nothing under the coded name (the plain file could not be coded into it): "not
    // decodable" would send the user looking for a damaged file that is not there.
    struct stat codedStat {};
    // lstat looks at the name itself, so a link whose target is gone counts as present and goes on
    // to the decoder. Errors other than ENOENT go there too and are reported as not decodable.
    if (::lstat(codedName.c_str(), &codedStat) != 0 && errno == ENOENT) {
        ShowErrorMsg("The coded file with the list of element combinations is not there:\r\n" + codedName +
                     (codingFailed ? "\r\nThe plain file " + plainName + " could not be coded into it." : std::string()) +
                     "\r\n\r\n" + DefinitionFileLoss);
        return false;
    }

    // Decoded in memory: the definitions never lie in plain text under a name that
    // others could have put a link or a pipe at, nor stay there after a kill.
    std::string text;
    int code = 0;
    if (!DecodeTextFileToText(codedName, text, code)) {
        const std::string why = TextCodingFileProblem(codedName);
        ShowErrorMsg(GetMsg(KeloCycleTabListMsgs, 8) + "\r\n" + codedName + (why.empty() ? std::string() : "\r\n" + why));
        return false;
    }
    TMemIniFile ini("");
    {
        TStringList lines;
        lines.SetText(TextCodec::ExternalToUtf8(text));
        ini.SetStrings(lines);
    }
    TWaitCursor cursor;
    // The old content is dropped only after decoding has succeeded, so an undecodable file leaves
    // the earlier catalogue in place. From here on a failure leaves the list empty or filled up to
    // the faulty section.
    Clear();
    SetCapacity(100);
    TStringList sections;
    ini.ReadSections(sections);
    if (sections.Count() == 0) {
        cursor.End();
        ShowErrorMsg(GetMsg(KeloCycleTabListMsgs, 6) + "\r\n" + codedName);
        return false;
    }
    try {
        // Needs at least one section, which the check above ensures. Any EDefinitionError thrown
        // further down surfaces here as a warning, with the hourglass taken off first.
        ReadSections(ini);
    } catch (const std::exception &e) {
        cursor.End();
        ShowWarningMsg(e.what());
        return false;
    }
    return true;
}

std::string DefinitionFileLoss =
    "Without it the sensor types, the analyzer types and the element combinations are not known: sensors and "
    "function areas are shown without their names and colours, and the recording of a function area cannot be "
    "saved.";

std::string DefinitionFileNames(const std::string &Base)
{
    // Something else under either name (a pipe, a folder, a link to a device) is named as
    // what it is: "not in the folder" would send the user looking for a file that is there.
    for (const std::string &ext : {DefinitionCodedExt, DefinitionPlainExt}) {
        const std::string file = Base + "." + ext;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0)
            continue;
        // The name exists but cannot be followed to a target, which is how a dangling link differs
        // from a missing file. The coded name is examined first, so its problem is the one
        // reported if both have one.
        if (::stat(file.c_str(), &st) != 0)
            return file + " is a link to nothing";
        const std::string found = NotARegularFile(file);
        if (!found.empty())
            return found;
    }
    const std::string name = ExtractFileName(Base);
    return name + "." + DefinitionCodedExt + " (or its plain form " + name + "." + DefinitionPlainExt +
           ") is not in the folder\r\n" + ExtractFilePath(Base);
}

std::string MissingDefinitionFileText(const std::string &Base)
{
    return "The definition file " + DefinitionFileNames(Base) + "\r\n\r\n" + DefinitionFileLoss +
           " The maker supplies the file for the equipment; put it into that folder.";
}

bool LoadProgramDefinitions(const std::string &Base, bool Quiet)
{
    if (!KeloCycleTabs)
        KeloCycleTabs = new TKeloCycleTabList;
    // Either file is enough, since LoadDefinitionFiles can make the coded one from the plain one.
    if (FileExists(Base + "." + DefinitionCodedExt) || FileExists(Base + "." + DefinitionPlainExt)) {
        DefinitionFileMissing = false;
        return KeloCycleTabs->LoadDefinitionFiles(Base);
    }
    // The coded file's "not decodable" box would send the user looking for a damaged file.
    if (!MissingFileReported && !Quiet) {
        ShowWarningMsg(MissingDefinitionFileText(Base));
        MissingFileReported = true;
    }
    DefinitionFileMissing = true;
    return false;
}

void TKeloCycleTabList::ReadSections(const TCustomIniFile &Ini)
{
    TStringList sections;
    Ini.ReadSections(sections);
    // The first section is the file's header. It supplies only the version, and the loop below
    // therefore starts at 1.
    DefinitionVersion = Ini.ReadString(sections[0], "Version", "");
    int combs = 0;
    TStringList keys;
    for (int i = 1; i < sections.Count(); ++i) {
        const std::string &name = sections[i];
        Ini.ReadSection(name, keys);
        // A section without keys ends the reading altogether; sections after it are not looked at.
        if (keys.Count() == 0)
            break;
        const std::string lower = LowerCase(name);
        if (StartsWith(lower, "sensor.")) {
            ReadSensorType(Ini, name);
        } else if (StartsWith(lower, "analyzer.")) {
            ReadAnalyzerType(Ini, name);
        } else if (StartsWith(lower, "elemcomb.")) {
            static const char *const required[] = {"ShortName", "ElemCount", "Veros", "GrAss", "Elems"};
            bool all = true;
            for (const char *k : required)
                all = all && Ini.ValueExists(name, k);
            if (all) {
                // Only complete combinations are counted, so the number stays equal to the list
                // position plus one. If the second of three sections lacks "Veros", the third
                // becomes number 2.
                const int number = combs + 1;
                ++combs;
                ReadElemComb(Ini, name, number);
            }
        }
    }
}

void TKeloCycleTabList::ReadSensorType(const TCustomIniFile &Ini, const std::string &Section)
{
    if (!Ini.ValueExists(Section, "SInfoByte") || !SenTypes)
        return;
    auto *type = new TKeloSenCycleTabList;
    type->TypeName = SectionTail(Section, 7);
    // Entered into the list before the values are read, so the list already holds the object if a
    // value that is no byte makes hex throw.
    SenTypes->AddObj(type->TypeName, type);

    auto hex = [&](const char *key) { return HexByte(Ini.ReadString(Section, key, ""), key, Section); };
    type->InfoByte = hex("SInfoByte");
    type->DetectTyp = Ini.ReadString(Section, "DetectTyp", "");
    type->Pyroelect = hex("Pyroelect");
    type->RuheLage = hex("Ruhe-Lage");
    type->Fotodiode = hex("Fotodiode");
    type->Reflectiv = hex("Reflectiv");
    type->ValFormat = Ini.ReadString(Section, "ValFormat", "");
    // A zero, absent or unreadable info byte is replaced: 0x10 in general, and 0x90 for a type
    // whose name ends in ".180". Bit 0x80 matters later, when MatchElemComb compares flags.
    if (type->InfoByte == 0) {
        type->InfoByte = 0x10;
        if (Has180Suffix(type->TypeName))
            type->InfoByte |= 0x80;
    }

    TStringList items;
    SetCommaText(items, Ini.ReadString(Section, "Addrs", ""));
    // With 8 addresses in the file, entries 0 to 7 get an element object and entries 8 to 44 an
    // empty text with a null object. The loops for names and kinds below rely on all 45 entries
    // being there.
    for (int i = 0; i < MaxSenElems; ++i) {
        if (i < items.Count())
            type->AddElem(items[i], new TKeloSenElem);
        else
            type->AddElem(std::string(), nullptr);
    }
    SetCommaText(items, Ini.ReadString(Section, "Names", ""));
    for (int i = 0; i < MaxSenElems; ++i)
        type->SetElemName(i < items.Count() ? items[i] : std::string(" "), i);
    SetCommaText(items, Ini.ReadString(Section, "Assig", ""));
    for (int i = 0; i < MaxSenElems; ++i)
        type->SetElemKindChar(i < items.Count() ? KindCharOf(items[i]) : ' ', i);
}

void TKeloCycleTabList::ReadAnalyzerType(const TCustomIniFile &Ini, const std::string &Section)
{
    if (!Ini.ValueExists(Section, "Address") || !AnaTypes)
        return;
    // Read before anything is allocated, so a bad address throws without leaving an object behind.
    const uint8_t address = HexByte(Ini.ReadString(Section, "Address", ""), "Address", Section);
    auto *type = new TKeloAnaCycleTabList;
    type->TypeName = SectionTail(Section, 9);
    // The key is the address written anew as hex, not the section's name, so differing spellings
    // of one address in the file lead to the same key.
    AnaTypes->AddObj(IntToHex(address, 2), type);

    TStringList masks, names;
    SetCommaText(masks, Ini.ReadString(Section, "BMask", ""));
    // The masks decide how many elements there are; names beyond them are ignored. The elements
    // must be added first because names and mask values are set by index.
    for (int i = 0; i < masks.Count(); ++i)
        type->AddElem(masks[i], new TKeloAnaElem);
    SetCommaText(names, Ini.ReadString(Section, "Names", ""));
    for (int i = 0; i < names.Count() && i < masks.Count(); ++i)
        type->SetElemName(names[i], i);
    for (int i = 0; i < masks.Count(); ++i)
        type->SetElemMask(HexByte(masks[i], "BMask", Section), i);
}

void TKeloCycleTabList::ReadElemComb(const TCustomIniFile &Ini, const std::string &Section, int Number)
{
    auto *tab = new TKeloCycleTabOfList(static_cast<uint16_t>(Number));
    // Added before its keys are read, which fixes its position to match Number; a later exception
    // leaves it in the list partly filled.
    Add(tab);

    tab->Category = Ini.ReadString(Section, "UCategory", "");
    const std::string shortName = Ini.ReadString(Section, "ShortName", " ");
    // ReadSections lets only sections with this key through, so an empty text means a key without
    // a value.
    if (shortName.empty())
        throw EDefinitionError("Key \"ShortName\" in section [" + Section + "] is empty.");
    tab->ShortName = KeloShortStr(shortName, 1);
    tab->Description = Ini.ReadString(Section, "Descriptn", "");
    tab->Analyzer = Ini.ReadString(Section, "Analyzer", "");

    // Sensor groups: ";" between groups, blanks between the type names.
    const std::string sensors = Ini.ReadString(Section, "Sensors", "");
    size_t start = 0;
    // The comparison includes the end, so the piece after the last semicolon is also taken. For
    // "S1 S2;S3" start goes 0, 6, 9 and yields the groups "S1 S2" and "S3"; empty groups are
    // skipped.
    while (start <= sensors.size()) {
        size_t semi = sensors.find(';', start);
        if (semi == std::string::npos)
            semi = sensors.size();
        const std::string part = Trim(sensors.substr(start, semi - start));
        if (!part.empty())
            tab->SensorTypes->Add(part);
        start = semi + 1;
    }
    // Each group text gets a list of its words, and each word the sensor type it names. The
    // position of a word counts: word w stands for the addresses 32w to 32w+31 below and for the
    // key at the same position in MatchElemComb.
    for (int g = 0; g < tab->SensorTypes->Count(); ++g) {
        const std::string group = (*tab->SensorTypes)[g];
        auto *words = new TKeloStringList;
        size_t p = 0;
        for (;;) {
            const size_t blank = group.find(' ', p);
            words->Add(Trim(group.substr(p, blank == std::string::npos ? std::string::npos : blank - p)));
            if (blank == std::string::npos)
                break;
            p = blank + 1;
        }
        tab->SensorTypes->PutObj(g, words);
        for (int w = 0; w < words->Count(); ++w)
            words->PutObj(w, FindSenCycleTabList((*words)[w]));
    }

    const int64_t count = Ini.ReadInteger(Section, "ElemCount", 0);
    // Checked before the narrowing cast and before the loop below, which uses the count to index
    // the fixed table Elems.
    if (count < 0 || count > KeloCycleTabSize)
        throw EDefinitionError("Key \"ElemCount\" in section [" + Section + "] is outside 0.." +
                               IntToStr(KeloCycleTabSize) + ".");
    tab->ElemCount = static_cast<uint16_t>(count);

    // Item positions count characters of the file, so the lists are taken in
    // its code page, one byte per character.
    auto fixedList = [&](const char *key) {
        return TextCodec::Utf8ToWin1252(Unquoted(Ini.ReadString(Section, key, "")));
    };
    const std::string veros = fixedList("Veros");
    const std::string grass = fixedList("GrAss");
    const std::string elems = fixedList("Elems");
    const TKeloStringList *firstGroup =
        tab->SensorTypes->Count() > 0 ? tab->SensorTypes->ObjAs<TKeloStringList>(0) : nullptr;
    bool used[256] = {};
    int different = 0;
    for (int i = 0; i < tab->ElemCount; ++i) {
        TKeloCycleTabElem &e = tab->Elems[size_t(i)];
        e.Group = GroupNumber(FixedItem(grass, i));
        e.ElemNo = HexByte(FixedItem(elems, i), "Elems", Section);
        e.Sensor = nullptr;
        const uint8_t address = HexByte(FixedItem(veros, i), "Veros", Section);
        e.SetAddress(address);
        // Address 0x25 is 37, which gives block 1 and so the second type of the first group. Only
        // the first group sets the flags; an address beyond its words gets flag 0.
        const int block = address / 32;
        const TKeloSenCycleTabList *type =
            firstGroup && block < firstGroup->Count() ? firstGroup->ObjAs<TKeloSenCycleTabList>(block) : nullptr;
        e.SetFlags(type ? type->InfoByte : 0);
        // Several elements can share one sensor address, so each address is counted only at its
        // first appearance.
        if (!used[address]) {
            used[address] = true;
            ++different;
        }
    }
    // SensorCount is a single byte: all 256 addresses in use would be stored as 0.
    if (different > 255)
        throw EDefinitionError("Section [" + Section + "] names more than 255 sensor addresses.");
    tab->SensorCount = static_cast<uint8_t>(different);
}

// ---------------------------------------------------------------------------
// Matching

bool TKeloCycleTabList::MatchElemComb(TKeloCycleTab *Tab, bool ByInfoByte)
{
    // Common part of FindElemComb, which compares sensor type names, and FindElemComb2, which
    // compares info bytes. Base address, matched group and number are written even when nothing is
    // found.
    if (!Tab)
        return false;
    const int count = Tab->ElemCount;
    int base = 255;
    // The lowest address serves as zero point, so the same arrangement is recognised at any base.
    // An empty table keeps 255, collects no keys and ends without a match.
    for (int i = 0; i < count; ++i)
        base = std::min<int>(base, Tab->Elems[size_t(i)].GetAddress());
    Tab->BaseAddress = static_cast<uint8_t>(base);
    Tab->MatchedGroup = 0;

    auto keyOf = [&](const TKeloCycleTabElem &e) {
        return ByInfoByte ? IntToHex(e.GetFlags(), 2) : e.GetName();
    };
    // One key per sensor sitting on a multiple of 32 above the base; each
    // address step counts as a try, found or not.
    TStringList keys;
    // With sensors at 5 and 37 the base is 5 and both steps yield a key. If the second sat at 38,
    // the try at 37 would find nothing and only one key would remain, so only a group with one
    // type could agree.
    for (int tried = 0, a = base; tried < Tab->SensorCount && a < 255; ++tried, a += 32) {
        for (int i = 0; i < count; ++i) {
            if (Tab->Elems[size_t(i)].GetAddress() == a) {
                keys.Add(keyOf(Tab->Elems[size_t(i)]));
                break;
            }
        }
    }

    int matched = -1;
    if (keys.Count() > 0) {
        std::vector<uint8_t> records;
        Tab->ExportElemRecords(records);
        // Stops at the first combination that fits, so the order in the definition file decides
        // between equal ones.
        for (int k = 0; k < Count() && matched < 0; ++k) {
            auto *c = dynamic_cast<TKeloCycleTab *>(Items(k));
            if (!c || c->SensorCount != Tab->SensorCount || c->ElemCount != Tab->ElemCount)
                continue;
            // Every position of the combination needs a partner of its own:
            // a record once taken is not offered again.
            std::vector<bool> taken(size_t(count), false);
            bool partners = true;
            for (int i = 0; i < c->ElemCount && partners; ++i) {
                const TKeloCycleTabElemRec r = c->GetElemRecord(i);
                int found = -1;
                // Taking the first free equal record is enough, without going back over earlier
                // choices, because records equal in all three bytes are interchangeable. With
                // equal element counts, finding a partner for each position also uses up the whole
                // table.
                for (int j = 0; j < count && found < 0; ++j) {
                    const uint8_t *w = &records[size_t(j) * 3];
                    if (!taken[size_t(j)] && w[0] == r.RelAddress && w[1] == r.ElemNo && w[2] == r.Flag)
                        found = j;
                }
                if (found < 0)
                    partners = false;
                else
                    taken[size_t(found)] = true;
            }
            if (!partners || !c->SensorTypes)
                continue;
            int agreeing = -1;
            for (int g = 0; g < c->SensorTypes->Count() && agreeing < 0; ++g) {
                const TKeloStringList *words = c->SensorTypes->ObjAs<TKeloStringList>(g);
                if (!words)
                    break;
                // The types must agree in number and order with the keys. A group of another
                // length is passed over, and the index of the first agreeing group becomes
                // MatchedGroup.
                if (words->Count() != keys.Count())
                    continue;
                bool agree = true;
                for (int j = 0; j < words->Count() && agree; ++j) {
                    const TKeloSenCycleTabList *type = words->ObjAs<TKeloSenCycleTabList>(j);
                    agree = type && (ByInfoByte ? IntToHex(type->InfoByte, 2) : type->TypeName) == keys[j];
                }
                if (agree)
                    agreeing = g;
            }
            if (agreeing < 0)
                continue;
            Tab->MatchedGroup = static_cast<uint32_t>(agreeing);
            matched = k;

            const int both = std::min<int>(c->ElemCount, count);
            for (int i = 0; i < c->ElemCount; ++i) {
                const TKeloCycleTabElem &ce = c->Elems[size_t(i)];
                for (int j = 0; j < both; ++j) {
                    TKeloCycleTabElem &te = Tab->Elems[size_t(j)];
                    // Elements may stand in a different order in the two tables, so the group is
                    // carried over by element number, bit 0x80 and address. With base 0x20, a
                    // table address of 0x45 corresponds to 0x25 in the combination.
                    if (te.ElemNo == ce.ElemNo && ((te.GetFlags() ^ ce.GetFlags()) & 0x80) == 0 &&
                        int(te.GetAddress()) - base == int(ce.GetAddress())) {
                        te.Group = ce.Group;
                        break;
                    }
                }
            }
            Tab->ShortName = c->ShortName;
            Tab->Description = c->Description;
            Tab->Analyzer = c->Analyzer;
            // Clearing would empty the source as well if both tables used the same list, hence the
            // comparison. The word lists are handed over as pointers, not built anew.
            if (Tab->SensorTypes && c->SensorTypes && Tab->SensorTypes != c->SensorTypes) {
                Tab->SensorTypes->Clear();
                for (int g = 0; g < c->SensorTypes->Count(); ++g)
                    Tab->SensorTypes->AddObj((*c->SensorTypes)[g], c->SensorTypes->Obj(g));
            }
        }
    }
    // MatchedGroup is 0 for the first group as well as for no match, so only Number or the return
    // value tells the two apart.
    Tab->Number = static_cast<uint16_t>(matched >= 0 ? matched + 1 : 0);
    return matched >= 0;
}

bool TKeloCycleTabList::FindElemComb(TKeloCycleTab *Tab)
{
    return MatchElemComb(Tab, false);
}

bool TKeloCycleTabList::FindElemComb2(TKeloCycleTab *Tab)
{
    return MatchElemComb(Tab, true);
}

std::string TKeloCycleTabList::GetElemCombName(int Index) const
{
    // Index is the Number set by matching, counted from 1; 0 for no match therefore gives an empty
    // name.
    if (Index < 1 || Index > Count())
        return std::string();
    const auto *tab = dynamic_cast<const TKeloCycleTab *>(Items(Index - 1));
    return tab ? tab->Description : std::string();
}

bool TKeloCycleTabList::FindElemCombOfFA(TKeloFA *FA)
{
    return FA ? FindElemComb(FA->CycleTab) : false;
}

bool TKeloCycleTabList::FindElemComb2OfFA(TKeloFA *FA)
{
    return FA ? FindElemComb2(FA->CycleTab) : false;
}

// ---------------------------------------------------------------------------
// Unit start and end, helpers

void InitializeKeloCycleTabList()
{
    (void)EnglishLoaded;
    // The English texts are put in place before the language file is consulted, and without
    // KeloIni an empty file name is passed.
    SetEnglishMsgs();
    TMsgs consts;
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "UnitKeloCycleTabList", consts,
                 KeloCycleTabListMsgs);
}

void FinalizeKeloCycleTabList()
{
    delete KeloCycleTabs;
    // Set to null so that a later LoadProgramDefinitions creates a new catalogue; resetting
    // MissingFileReported below lets a missing file be reported again.
    KeloCycleTabs = nullptr;
    DefinitionVersion.clear();
    DefinitionFileMissing = false;
    MissingFileReported = false;
    SetEnglishMsgs();
}

bool Has180Suffix(const std::string &Name)
{
    // The length test must come first: for a shorter name the subtraction would wrap around and
    // compare would throw. Upper or lower case plays no part in this suffix.
    return Name.size() >= 4 && Name.compare(Name.size() - 4, 4, ".180") == 0;
}

void Strip180Suffix(const std::string &Name, std::string &Result)
{
    // Cuts four characters whatever they are, so the caller checks with Has180Suffix first. Name
    // and Result may be the same string, as in Toggle180Suffix, because substr builds a new one
    // before the assignment.
    Result = Name.size() > 4 ? Name.substr(0, Name.size() - 4) : std::string();
}

void Toggle180Suffix(bool Flag, std::string &Name)
{
    // With Flag set, "X" becomes "X.180" and the next call gives "X" again. An empty name stays
    // empty rather than turning into a bare suffix.
    if (!Flag || Name.empty())
        return;
    if (Has180Suffix(Name))
        Strip180Suffix(Name, Name);
    else
        Name += ".180";
}

void DeleteFileIfExists(const std::string &FileName)
{
    std::error_code ec;
    if (FileExists(FileName))
        std::filesystem::remove(FileName, ec);
}
