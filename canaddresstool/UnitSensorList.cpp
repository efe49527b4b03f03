/*
 * These functions turn EEPROM images that were already read into table texts, verdicts and a
 * result file; none of them sends anything on the bus. They share the image layout by bare
 * offsets: 31 holds master or slave, 40 the speed code, 41 the logical address, 42 the height
 * range and 64 the mode. A logical address of 0 makes a sensor go by its device number, and this
 * rule runs through the row texts, the uniqueness check and the comparison with the analyzer's
 * assignments. Checks collect their findings as messages rather than stopping at the first.
 */
#include "UnitSensorList.h"

#include "Classes.h"
#include "IniFiles.h"
#include "SafeFiles.h"
#include "TextCodec.h"
#include "UnitKeloQ60Naming.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Pads to five digits, so 0x123 becomes 0x00123. Larger values take more digits, and even eight of
// them fit the buffer.
std::string Hex5(uint32_t Value)
{
    char t[16];
    std::snprintf(t, sizeof t, "0x%5.5X", Value);
    return t;
}

std::string Unknown(int Value) { return "? (" + std::to_string(Value) + ")"; }

// The decimal digits right after Prefix; -1 when the name does not begin with it.
int NumberAfter(const std::string &Name, const std::string &Prefix, bool IgnoreCase, bool *LeadingZero = nullptr)
{
    if (Name.size() < Prefix.size())
        return -1;
    for (size_t i = 0; i < Prefix.size(); ++i) {
        char a = Name[i], b = Prefix[i];
        if (IgnoreCase) {
            // tolower is undefined for negative values, which a plain char from an image byte
            // above 127 may have; hence the casts.
            a = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
            b = static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        }
        if (a != b)
            return -1;
    }
    // A matching prefix without digits gives 0 and not -1, so callers can tell the two cases apart
    // only by the sign.
    int n = 0;
    size_t i = Prefix.size();
    const size_t first = i;
    // The limit stops the loop long before int overflows: 1234567 yields 123456.
    for (; i < Name.size() && std::isdigit(static_cast<unsigned char>(Name[i])) && n < 100000; ++i)
        n = n * 10 + (Name[i] - '0');
    // A single 0 counts as a leading zero too.
    if (LeadingZero)
        *LeadingZero = i > first && Name[first] == '0';
    return n;
}

int DigitCount(const std::string &Name, size_t From)
{
    // A start at or beyond the end of the name gives 0.
    int c = 0;
    while (From + static_cast<size_t>(c) < Name.size() && std::isdigit(static_cast<unsigned char>(Name[From + static_cast<size_t>(c)])))
        ++c;
    return c;
}

} // namespace

// Titles and row texts share one column index, so moving a title also means moving the col
// constant with which SensorRowTexts fills that cell.
const std::array<std::string, SensorListColumnCount> &SensorListColumns()
{
    static const std::array<std::string, SensorListColumnCount> c = {
        "Serial No.", "Address", "Type", "M/S", "CAN Speed", "Status", "HR", "Mode", "Software",
        "E\xC2\xB2PROM", "Config.", "HV"};
    return c;
}

std::string TrimText(const std::string &Text)
{
    // Zero bytes are stripped like blanks because text fields of an image may be filled up with
    // them. Those inside the text stay.
    size_t a = 0, b = Text.size();
    while (a < b && (std::isspace(static_cast<unsigned char>(Text[a])) || Text[a] == '\0'))
        ++a;
    while (b > a && (std::isspace(static_cast<unsigned char>(Text[b - 1])) || Text[b - 1] == '\0'))
        --b;
    return Text.substr(a, b - a);
}

std::string SpeedCodeText(uint8_t Code)
{
    switch (Code) {
    case 0: return "1 MBit/s";
    case 1: return "500 kBit/s";
    case 2: return "250 kBit/s";
    case 3: return "125 kBit/s";
    default: return Unknown(Code);
    }
}

int SpeedCodeBitRate(uint8_t Code)
{
    static const int rates[4] = {1000000, 500000, 250000, 125000};
    // Unknown codes give 0, which equals no real bit rate, so the speed comparisons in
    // SystemCheckMessages report them as different.
    return Code < 4 ? rates[Code] : 0;
}

std::string SensorAddressColumnText(const TEepromImage &m)
{
    // Only a sensor without a logical address is shown by its device number, in hex.
    if (m[41] != 0)
        return AddressText(m[41]);
    return Hex5(DeviceNumberFromText(DeviceNumberField(m)));
}

std::array<std::string, SensorListColumnCount> SensorRowTexts(const TSensorEntry &Entry, const std::string &Status,
                                                              const TControllerData &Controller)
{
    const TEepromImage &m = Entry.WorkImage;
    // The controller type is taken from the image here, whereas CheckSensorConfiguration uses
    // Entry.Atmel.
    const bool atmel = m[0] == 2;
    const bool rxyo = IsRxyoImage(m);
    std::array<std::string, SensorListColumnCount> t;
    t[colSerial] = TrimText(DeviceNumberField(m));
    // An empty device number is shown as a placeholder of the usual form, which
    // CheckSensorConfiguration can accept under its limited check.
    if (t[colSerial].empty())
        t[colSerial] = "00_00000";
    t[colAddress] = SensorAddressColumnText(m);
    // Only the first byte is tested: 0 is an empty name and 0xFF is what erased memory holds.
    t[colType] = (m[14] == 0 || m[14] == 0xFF) ? "N/A" : TrimText(ProductName(m));
    t[colMS] = m[31] == 1 ? "Master" : "Slave";
    t[colSpeed] = SpeedCodeText(m[40]);
    t[colStatus] = Status;
    // Height range, mode and hardware version apply to ATMEL sensors; for RXYO images only the
    // mode is shown, with its own meanings.
    t[colHR] = (atmel && !rxyo) ? (m[42] == 'A' ? "A" : m[42] == 'B' ? "B" : Unknown(m[42])) : "N/A";
    if (!atmel) {
        t[colMode] = "N/A";
    } else if (rxyo) {
        t[colMode] = m[64] == 0 ? "Raw Data" : m[64] == 5 ? "Black Correct" : Unknown(m[64]);
    } else {
        static const char *const modes[5] = {"Raw Data", "4.01..06 Emu", "Gray Correct", "Gray Co+Em", "Color Calibr"};
        // The bound protects the table: mode 5 has a name for RXYO images but appears here as "?
        // (5)".
        t[colMode] = m[64] < 5 ? modes[m[64]] : Unknown(m[64]);
    }
    t[colSoftware] = TrimText(SoftwareName(m));
    const std::string kind = m[0] == 1 ? "M950xx" : m[0] == 2 ? (Controller.Complete ? Controller.Name : "ATMEL") : "unknown";
    // One unit of the size byte is 128 bytes, or 1024 bits, so the byte can be shown directly as
    // kBit: 16 stands for 2048 bytes.
    t[colEeprom] = kind + " / " + std::to_string(m[1]) + " kBit";
    t[colConfig] = ConfigVersion(m);
    t[colHV] = (atmel && !rxyo) ? std::to_string(Entry.HardwareVersion) : "N/A";
    return t;
}

std::array<std::string, SensorListColumnCount> NewSensorRowTexts(uint32_t NodeId)
{
    // Only the address is known before the configuration has been read, so the other cells are
    // filled with question marks.
    std::array<std::string, SensorListColumnCount> t;
    t.fill("???");
    t[colAddress] = Hex5(NodeId);
    return t;
}

bool SupportsPhysicalAddressing(const TEepromImage &Image, bool Atmel)
{
    const std::string name = TrimText(SoftwareName(Image));
    // A name with another prefix gives -1, which is below 28, so it needs no test of its own.
    if (!Atmel)
        return NumberAfter(name, "can_4d", true) >= 28;
    struct Rule { const char *prefix; int min; };
    // "atmel_" before "atm_": the longer prefix decides.
    for (Rule r : {Rule{"atmel_", 1}, Rule{"atm_", 1}, Rule{"rxyo_", 0}, Rule{"RNGE_", 9}, Rule{"rnge7_", 9}}) {
        const int n = NumberAfter(name, r.prefix, true);
        // The first prefix that matches settles the answer: RNGE_08 is refused here without trying
        // the remaining rules. For rxyo_ the minimum of 0 accepts any number.
        if (n >= 0)
            return n >= r.min;
    }
    return false;
}

bool CheckSensorConfiguration(const TSensorEntry &Entry, bool Rxyo, const TCheckOptions &O, std::vector<std::string> &Problems)
{
    // Each check adds its own entry, so one call reports all the problems together and the sensor
    // passes only when the list stays empty.
    Problems.clear();
    const TEepromImage &m = Entry.WorkImage;
    const bool atmel = Entry.Atmel != 0;
    const std::string product = TrimText(ProductName(m));
    bool productOk = false;
    if (Rxyo) {
        // The limited check accepts any product name for an RXYO sensor.
        productOk = O.LimitedProductNameCheck || IsSensorFirmwareName(product);
    } else if (O.LimitedProductNameCheck) {
        productOk = product.substr(0, 6) == "RNGE7.";
    } else if (product.size() == 8 && product.substr(0, 7) == "RNGE7.0" && std::isdigit(static_cast<unsigned char>(product[7]))) {
        // ATMEL sensors must be RNGE7.08 and the others RNGE7.01 to RNGE7.06; the other digits are
        // refused.
        const int d = product[7] - '0';
        productOk = atmel ? d == 8 : (d >= 1 && d <= 6);
    }
    if (!productOk)
        Problems.push_back("invalid product name " + product);

    const std::string serial = TrimText(DeviceNumberField(m));
    // Length and digits are proven before the conversion below, because std::stoi throws on text
    // without a number.
    bool serialOk = serial.size() == 8 && serial[2] == '_' && DigitCount(serial, 0) == 2 && DigitCount(serial, 3) == 5;
    if (serialOk) {
        const int year = std::stoi(serial.substr(0, 2)), number = std::stoi(serial.substr(3));
        // The year runs from 01 to 15 and the number from 1 to 16383: 15_16383 passes and 16_00001
        // does not. The all-zero serial passes only under the limited check.
        serialOk = (year >= 1 && year <= 15 && number >= 1 && number <= 16383) ||
                   (O.LimitedDeviceNumberCheck && serial == "00_00000");
    }
    if (!serialOk)
        Problems.push_back("invalid device number " + serial);

    const std::string software = TrimText(SoftwareName(m));
    // Accepts a name made of the prefix and a number from lo to hi with nothing after it; the
    // comparison is case-sensitive, unlike in SupportsPhysicalAddressing.
    auto numbered = [&](const char *prefix, int lo, int hi) {
        bool zero = false;
        const int n = NumberAfter(software, prefix, false, &zero);
        const size_t digits = static_cast<size_t>(DigitCount(software, std::string(prefix).size()));
        if (n < lo || n > hi || digits == 0 || std::string(prefix).size() + digits != software.size())
            return false;
        // Numbers below ten need exactly one leading zero and larger ones none: atm_08 and atm_10
        // pass, while atm_8, atm_008 and atm_010 fail.
        return n >= 10 ? !zero : (digits == 2 && zero);
    };
    bool softwareOk = false;
    // An RXYO flag without the ATMEL controller falls through to the can_4d names in the last
    // branch.
    if (atmel && Rxyo)
        softwareOk = numbered("rxyo_", 1, 99);
    else if (atmel)
        softwareOk = numbered("atm_", 8, 99) || numbered("RNGE_", 9, 99) || numbered("rnge7_", 9, 99);
    else
        softwareOk = software == "can_4d25" || software == "can_4d26" || software == "can_4d31" || software == "can_4d32";
    if (!softwareOk)
        Problems.push_back("invalid firmware name " + software);

    const auto values = CorrectionValues(m);
    // RXYO sensors are held to a different test of the correction values than the others.
    if (!(Rxyo ? CorrectionValuesComplete(values, atmel) : CorrectionValuesPlausible(values, atmel)))
        Problems.push_back("invalid linear correction parameters ");

    if (!Rxyo) {
        const uint8_t flags = m[65];
        // ATMEL sensors need both low bits set. Only automatic mode with the limited table check
        // also accepts bit 0 alone, so flags of 1 pass there and flags of 2 never do. Other
        // controllers must have 0.
        bool ok = atmel ? ((flags & 3) == 3 || (O.AutomaticMode && O.LimitedTableCheck && (flags & 3) == 1)) : flags == 0;
        if (!ok)
            Problems.push_back("invalid correction table flags " + std::to_string(flags));
    }
    // What the sensor says of its own memory outweighs how the image looks: an image read from
    // a memory the sensor cannot read or whose checksum it finds wrong may not be what it holds.
    if (const std::string damage = DamagedMemoryText(Entry.ReportedProblems); !damage.empty())
        Problems.push_back(damage);
    return Problems.empty();
}

namespace {

// The problem bits of the error-status report, bit 0 first.
const char *const ProblemBitTexts[16] = {
    "At least one default value is in use", "EEPROM read error", "Checksum error", "Invalid EEPROM type",
    "Invalid EEPROM size", "Invalid config version", "Invalid software version", "Invalid product name",
    "Invalid master/slave value", "Invalid serial number", "Invalid baud rate", "Invalid logical address",
    "Invalid height range", "Invalid or unsupported operation mode", "Invalid or unsupported correction type",
    "Desired work mode cannot be realized"};

} // namespace

std::string DamagedMemoryText(uint16_t ProblemBits)
{
    // Stays empty when none of the bits in DamagedMemoryBits is set, and the caller takes that as
    // no damage. The heading is put before the first hit only.
    std::string text;
    for (int b = 0; b < 16; ++b)
        if ((ProblemBits & DamagedMemoryBits & (1u << b)) != 0)
            text += (text.empty() ? "sensor reports a damaged memory: " : ", ") + std::string(ProblemBitTexts[b]);
    return text;
}

std::string SensorProblemsText(uint32_t NodeId, int Kind, uint16_t Bits, bool AdvancedMode)
{
    static const char *const kinds[6] = {"", "Last message contains undefined values",
                                         "Last message contains wrong number of params", "Sensor is not in service mode",
                                         "Configuration error (or EEPROM read error):", "EEPROM write error"};
    std::string text = "Sensor " + AddressText(NodeId) + " reports the following problems:\r\n";
    // A kind outside 1 to 5 adds nothing, which also keeps the index inside the table.
    if (Kind >= 1 && Kind <= 5)
        text += kinds[Kind];
    // Only kind 4 lists its bits: 0x0006 adds "EEPROM read error" and "Checksum error".
    if (Kind == 4)
        for (int b = 0; b < 16; ++b)
            if (Bits & (1u << b))
                text += std::string("\r\n- ") + ProblemBitTexts[b];
    if (!AdvancedMode)
        text += "\r\nThis is most probably caused by use of KELO CAN Address Tool older than 3.0.x with this sensor, "
                "\r\nwhich unfortunately may have resulted in deletion of some vital sensor data. Please contact norv "
                "support to discuss how to solve the issue !";
    return text;
}

void RebuildImageForAutomaticMode(TEepromImage &m, bool Atmel, const std::string &AutoSerial, bool AutoTypeGiven)
{
    // The defaults come first because the assignments below overwrite parts of them.
    PrepareDefaultImage(m, Atmel);
    m[0] = Atmel ? 2 : 1;
    // The size byte counts 128-byte units, giving 2048 bytes for ATMEL and 512 for the others.
    m[1] = Atmel ? 16 : 4;
    // A serial given on the command line is taken only when it is a usable device number.
    const std::string serial = !AutoSerial.empty() && IsDeviceNumberTextValid(AutoSerial.substr(0, 8)) ? AutoSerial.substr(0, 8)
                                                                                                      : "12_12345";
    for (size_t i = 0; i < 8; ++i)
        m[32 + i] = static_cast<uint8_t>(serial[i]);
    // The rebuilt sensor becomes address 1, at 1 MBit/s, as master.
    m[41] = 1;
    m[40] = 0;
    m[31] = 1;
    // Empties the 16 bytes of the product name when a type was given.
    if (AutoTypeGiven)
        std::fill(m.begin() + 14, m.begin() + 30, 0);
    // Must stay last, since any later change to the image would make the checksum wrong.
    StoreImageChecksum(m);
}

bool WriteAutomaticModeResultFile(const std::string &FileName, const TAutomaticResult &R, std::string &Error)
{
    try {
        // Written afresh: nothing of an earlier run's file is kept, and nothing is read from it.
        TMemIniFile ini("");
        ini.SetStrings(TStringList());
        const char *S = "KeloCanAddressTool";
        ini.WriteString(S, "Version", R.Version);
        ini.WriteString(S, "DateTimeOfConfigutation", R.DateTime);
        // The key spellings are part of the file's format, so altering one changes what a reader
        // of the file has to look up.
        ini.WriteString(S, "ConfigutationDone", R.ConfigurationDone ? "yes" : "no");
        // Success is reported only together with a write that was done, so a stray success flag
        // alone still gives "no".
        ini.WriteString(S, "ConfigutationSuccessful", R.ConfigurationDone && R.ConfigurationSuccessful ? "yes" : "no");
        // Without a write the images hold nothing to report; the keys are still written, with
        // empty values.
        const bool done = R.ConfigurationDone;
        // The image's Windows-1252 bytes come back as they are when the file is written.
        auto text = [&](const TEepromImage &m, int at, int count) {
            return done ? TextCodec::Win1252ToUtf8(ImageText(m, at, count)) : std::string();
        };
        ini.WriteString("Immanent", "ShortProductName", text(R.OldImage, 14, 16));
        ini.WriteString("Immanent", "DeviceNumber", text(R.OldImage, 32, 8));
        ini.WriteString("Immanent", "FirmwareName", text(R.OldImage, 6, 8));
        auto parameters = [&](const char *Section, const TEepromImage &m) {
            static const char *const rates[4] = {"1000", "500", "250", "125"};
            // The rate is written in kBit/s, so code 1 becomes 500, and codes above 3 become a
            // question mark.
            ini.WriteString(Section, "BaudRate", !done ? "" : m[40] < 4 ? rates[m[40]] : "?");
            ini.WriteString(Section, "DeviceAddress", done ? std::to_string(m[41]) : "");
            ini.WriteString(Section, "HeightRange", !done ? "" : m[42] == 65 ? "A" : m[42] == 66 ? "B" : "?");
            ini.WriteString(Section, "OperationMode", done ? std::to_string(m[64]) : "");
            ini.WriteString(Section, "SyncMode", done ? std::to_string(m[31]) : "");
        };
        parameters("OldParameters", R.OldImage);
        parameters("NewParameters", R.NewImage);
        // The result is a file this program makes at its name, as a log or a report: only a
        // regular file there is replaced; a link, a folder or a pipe is someone else's.
        TStringList lines;
        ini.GetStrings(lines);
        std::string bytes;
        // Converted back line by line, each ending in CR LF, so the file holds Windows-1252 while
        // the ini object works in UTF-8.
        for (int i = 0; i < lines.Count(); ++i)
            bytes += TextCodec::Utf8ToWin1252(lines[i]) + "\r\n";
        return ReplaceOwnFile(FileName, bytes, Error);
    } catch (const std::exception &e) {
        // Exceptions become an error text and a false result, so callers have a single way of
        // failure to handle.
        Error = e.what();
        return false;
    }
}

std::vector<std::string> SystemCheckMessages(const TSystemCheckInput &In)
{
    std::vector<std::string> out;
    const auto &s = In.Sensors;
    const size_t n = s.size();
    for (const TSensorEntry *e : s)
        if (!e->ChecksumValid)
            out.push_back("Configuration of sensor " + AddressText(e->NodeId) + " has invalid checksum");
    auto logical = [](const TSensorEntry *e) { return e->WorkImage[41]; };
    auto devno = [](const TSensorEntry *e) { return DeviceNumberFromText(DeviceNumberField(e->WorkImage)); };
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            // Device numbers are compared only when both sensors lack a logical address. One with
            // and one without never count as a clash here; the mixed scheme is reported further
            // down.
            const bool both0 = logical(s[i]) == 0 && logical(s[j]) == 0;
            if ((both0 && devno(s[i]) == devno(s[j])) ||
                (logical(s[i]) != 0 && logical(s[j]) != 0 && logical(s[i]) == logical(s[j]))) {
                out.push_back("Sensor address " + AddressText(both0 ? devno(s[i]) : logical(s[i])) + " is not unique");
                // Each sensor reports at most one clash with a later one, so three sensors at
                // address 5 give two messages.
                break;
            }
        }
    }
    size_t withLogical = 0;
    for (const TSensorEntry *e : s)
        withLogical += logical(e) != 0;
    if (withLogical != 0 && withLogical != n)
        out.push_back("The addressing scheme (logical vs. physical) is not consistent across all sensors.");
    // Starting at 1 compares all the others with the first and never touches s[0] when the list is
    // empty.
    for (size_t i = 1; i < n; ++i)
        if (s[i]->WorkImage[40] != s[0]->WorkImage[40]) {
            out.push_back("The CAN bus speed is not consistent across all sensors.");
            break;
        }
    // Over the service port the sensor speeds are compared neither with the active bus speed nor
    // with the analyzer setting.
    if (!In.ViaServicePort) {
        for (const TSensorEntry *e : s)
            if (SpeedCodeBitRate(e->WorkImage[40]) != In.ActiveBitRate)
                out.push_back("The configured CAN bus speed for sensor " + AddressText(logical(e)) +
                              (In.AnalyzerSeen ? " differs from the analyzer setting (which is also the currently active bus speed)."
                                               : " differs from the currently active bus speed."));
        if (In.AnalyzerSeen && In.AnalyzerConfigRead && In.AnalyzerCanBitRate > 0)
            for (const TSensorEntry *e : s)
                if (SpeedCodeBitRate(e->WorkImage[40]) != In.AnalyzerCanBitRate)
                    out.push_back("The configured CAN bus speed for sensor " + AddressText(logical(e)) +
                                  " differs from the analyzer setting.");
    }
    // The numbering is judged only without an analyzer configuration; when there is one, the
    // assignments further down say which addresses are expected.
    if (withLogical > 0 && (!In.AnalyzerSeen || !In.AnalyzerConfigRead)) {
        int lo = 255, hi = 0;
        for (const TSensorEntry *e : s)
            if (logical(e) != 0) {
                lo = std::min<int>(lo, logical(e));
                hi = std::max<int>(hi, logical(e));
            }
        // For distinct addresses, a lowest of 1 and a highest equal to their count means no gap:
        // 1, 2, 4 has count 3 but highest 4 and is reported. Repeats such as 1, 1, 3 slip through
        // here and are caught by the uniqueness check.
        if (lo != 1 || hi != static_cast<int>(withLogical))
            out.push_back("The logical sensor addresses do not begin at 1 and/or are not strictly sequential.");
    }
    auto modeHeight = [](const TSensorEntry *e) {
        // Sensors without the ATMEL controller count as mode 1 and range A, whatever their image
        // holds at those offsets.
        return e->Atmel ? std::make_pair(e->WorkImage[64], e->WorkImage[42]) : std::make_pair(uint8_t(1), uint8_t(65));
    };
    for (size_t i = 1; i < n; ++i)
        if (modeHeight(s[i]) != modeHeight(s[0])) {
            out.push_back("Mode and/or height range are not consistent across all sensors.");
            break;
        }
    if (In.AnalyzerSeen && In.AnalyzerConfigRead) {
        const auto &rows = In.AssignmentAddresses;
        if (n != rows.size())
            out.push_back("The total number of detected sensors (" + std::to_string(n) +
                          ") does not match with the total number in the Q60C(L) configuration (" +
                          std::to_string(rows.size()) + ").");
        // Addresses are compared as text, so the assignment rows must be formatted the way
        // SensorAddressColumnText does it.
        std::vector<std::string> texts;
        for (const TSensorEntry *e : s)
            texts.push_back(SensorAddressColumnText(e->WorkImage));
        for (const std::string &r : rows)
            if (std::find(texts.begin(), texts.end(), r) == texts.end())
                out.push_back("The Q60C(L) configuration refers to sensor " + r +
                              ", but none of the connected sensors has that address.");
        // The opposite direction: a sensor on the bus that no row names. Equal totals alone would
        // hide one wrong address on each side.
        for (const std::string &t : texts)
            if (std::find(rows.begin(), rows.end(), t) == rows.end())
                out.push_back("Sensor " + t + " is present on the bus, but it is not referenced by the current Q60C(L) configuration.");
    }
    return out;
}

bool DecodeAnalyzerConfig(const std::vector<uint8_t> &Data, const std::vector<uint8_t> &Sensors,
                          const std::vector<uint8_t> &Areas, TAnalyzerConfig &C)
{
    // Cleared first, so a block that is too short leaves an empty configuration and not the
    // previous one.
    C = TAnalyzerConfig{};
    // The minimum lengths cover the row accesses below: 16 sensor rows of 14 bytes are exactly
    // 224, and 8 door rows of 24 bytes need 192 of the 384.
    if (Data.size() < 70 || Sensors.size() < 224 || Areas.size() < 384)
        return false;
    // The counts are capped at 8 doors and 16 sensors, so a damaged count byte cannot lead the
    // loops past the tables.
    C.DoorCount = std::min<int>(Data[60], 8);
    C.SensorCount = std::min<int>(Data[61], 16);
    // Two-byte values are stored low byte first.
    const int elementWords = Data[62] | Data[63] << 8;
    // A configuration without sensors has no elements per sensor; the division is left out.
    C.ElementsPerSensor = Data[61] > 0 ? elementWords / Data[61] : 0;
    // The stored rate is in kBit/s: the bytes 0xF4 and 0x01 make 500, hence 500000. When the
    // condition fails, CanBitRate keeps its default.
    if (Data[0] == 1 && Data[1] >= 7)
        C.CanBitRate = (Data[66] | Data[67] << 8) * 1000;
    for (int k = 0; k < C.DoorCount; ++k) {
        const uint8_t *r = Areas.data() + 24 * k;
        C.Doors.push_back({r[20], r[0] | r[1] << 8});
    }
    for (int s = 0; s < C.SensorCount; ++s) {
        const uint8_t *r = Sensors.data() + 14 * s;
        // The top byte is widened to unsigned before the shift, because as an int a value of 128
        // or more would reach the sign bit.
        const uint32_t address = r[2] | r[3] << 8 | r[4] << 16 | uint32_t(r[5]) << 24;
        // Each row ends in three pairs of bytes, at 8 and 9, 10 and 11, and 12 and 13. The second
        // byte of a pair is the position.
        for (int j = 0; j < 3; ++j) {
            const int position = r[9 + 2 * j];
            // Positions 0 and 255 mark an unused slot, so a sensor may yield between none and
            // three assignments.
            if (position != 0 && position != 255)
                C.Assignments.push_back({r[8 + 2 * j], position, address});
        }
    }
    return true;
}

std::string AssignmentAddressText(uint32_t Address)
{
    // Addresses below 32 are written as logical ones and the rest as device numbers in hex, so 32
    // becomes 0x00020. This matches the sensor list's address column for logical addresses 1 to
    // 31.
    return Address >= 32 ? Hex5(Address) : AddressText(Address);
}
