/*
 * Builds KELO commands, decodes received KELO messages and describes both as German text. A
 * command writes its parameters to Params, and TakeParams then makes them the payload; multi-byte
 * values are little-endian. A received message goes through ClassifyKeloMessage, which picks a
 * class by type, version and for some types the source, and copies the message into it. The
 * accessors of that class read the payload at fixed offsets through U8, U16, U32 and Stamp, which
 * raise when it is too short. Describe relies on this: it catches the exception and ends the text
 * with a note.
 */
#include "UnitKeloMessages.h"

#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const char *const CRLF = "\r\n";

std::string Hex(uint64_t v, int digits) { return IntToHex(v, digits); }

// Writes the highest bit first and keeps leading zeros: Bin(5, 8) gives "00000101". Bits above the
// given number are left out.
std::string Bin(uint32_t v, int bits)
{
    std::string s;
    for (int i = bits - 1; i >= 0; --i)
        s += (v >> i) & 1 ? '1' : '0';
    return s;
}

std::string Line(const std::string &s) { return s + CRLF; }

// The value counts hundred-millionths of a radian: 100000000 is 1 rad and gives "57.295780°".
std::string Degrees(int32_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f°", v * 180.0 / 1e8 / M_PI);
    return buf;
}

// Follows the Gregorian rule: 2000 is a leap year, 2100 is not. A month outside 1..12 is moved to
// the nearest end, so the table is never read out of range.
int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[std::clamp(month, 1, 12) - 1];
}

// Writes the lowest byte first whatever the byte order of the host: 0x12345678 with n = 4 becomes
// 78 56 34 12.
void PutLE(uint8_t *p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// Prints the fields as they are, without a range check; a stamp with month 0 shows "00" there.
std::string FormatKeloDateTime(const TKeloDateTime &T)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", T.Day, T.Month, T.Year, T.Hour, T.Minute, T.Second);
    return buf;
}

// Codes between the listed ones, such as 0x05, also end in "Unknown error".
std::string KeloStatusText(uint8_t Status)
{
    switch (Status) {
    case 0x00: return "OK - no error";
    case 0x01: return "Received frame is not valid";
    case 0x02: return "Syntax error";
    case 0x03: return "Incompatible KELO version";
    case 0x04: return "Unknown datagram";
    case 0x0F: return "Unspecific error";
    case 0x10: return "Execution error";
    case 0x11: return "Wrong or unknown function address";
    case 0x12: return "Analyzer is busy";
    case 0x13: return "Wrong or insufficient baud rate";
    case 0x14: return "Wrong or unknown memory address";
    case 0x15: return "Error while writing to memory";
    case 0xFF: return "Communication test";
    default: return "Unknown error";
    }
}

// ---------------------------------------------------------------- TKeloMessage

TKeloMessage::TKeloMessage() = default;

TKeloMessage::TKeloMessage(uint8_t Source, uint8_t Destination, char Type, uint8_t Version, const uint8_t *Payload,
                           int32_t Length)
{
    // Checked before any field is set or byte copied. Length has to be in place before SetData,
    // which is given the pointer alone. Commands that fill Params later pass nullptr with length
    // 0.
    if (Length > MaxPayload || Length < 0)
        throw std::runtime_error("KELO message (payload) length may not exceed 200 (190) bytes");
    this->Source = Source;
    this->Destination = Destination;
    this->Type = static_cast<uint8_t>(Type);
    this->Version = Version;
    this->Length = Length;
    SetData(Payload);
}

// Second step of building a command: the constructor has put Count bytes into Params, and they
// become the payload here. Until this call the message is still empty, so a constructor that skips
// it sends no parameters.
void TKeloMessage::TakeParams(int32_t Count)
{
    if (Count > MaxPayload)
        throw std::runtime_error("KELO message (payload) length may not exceed 200 (190) bytes");
    Length = Count;
    std::memcpy(FData, Params, static_cast<size_t>(Count));
}

// The version byte holds the major number in its high half and the minor in its low half, so 0x21
// prints as "2.1".
std::string TKeloMessage::Describe() const
{
    std::string t = "KELO-Nachricht von Gerät $" + Hex(Source, 2) + " an Gerät $" + Hex(Destination, 2) +
                    " vom Typ \"" + std::string(1, static_cast<char>(Type)) + "\" [Version " +
                    std::to_string(Version >> 4) + "." + std::to_string(Version & 0xF) + "], Länge " +
                    std::to_string(Length) + " Byte(s)";
    if (Length > 0) {
        t += ":";
        for (int32_t i = 0; i < Length; ++i) {
            // Starts a new line before bytes 0, 32, 64 and so on, which also puts the first row
            // below the heading.
            if (i % 32 == 0)
                t += CRLF;
            t += Hex(FData[i], 2) + " ";
        }
    }
    t += CRLF;
    t += Line("Erkannte Klasse: " + ClassName());
    // DescribeFields appends to t directly, so the lines written before a field turned out to be
    // missing stay in the text, followed by the note.
    try {
        DescribeFields(t);
    } catch (const std::exception &) {
        t += Line("Nachricht zu kurz für ihren Inhalt");
    }
    return t;
}

// Message classes without an override add no lines of their own; their text ends with the class
// name.
void TKeloMessage::DescribeFields(std::string &) const {}

// ---------------------------------------------------------------- TKeloReply

TKeloReply::TKeloReply(const TKeloMessage &M) : TKeloMessage()
{
    Type = M.Type;
    Version = M.Version;
    Source = M.Source;
    Destination = M.Destination;
    Length = M.Length;
    // The number of bytes copied is held within 0..MaxLength, whatever Length says, while Length
    // itself is taken over unchanged.
    std::memcpy(FData, M.Data(), static_cast<size_t>(std::clamp(M.Length, 0, MaxLength)));
    std::memcpy(Params, M.Params, sizeof Params);
}

// Bytes is the payload length needed, that is the offset just after the last byte read: U16 at
// offset 7 asks for 9. A payload of exactly that length passes.
void TKeloReply::Need(int Bytes) const
{
    if (Bytes > Length)
        throw std::runtime_error("KELO reply too short");
}

uint8_t TKeloReply::U8(int O) const
{
    Need(O + 1);
    return FData[O];
}

// The low byte comes first: 34 12 reads as 0x1234.
uint16_t TKeloReply::U16(int O) const
{
    Need(O + 2);
    return static_cast<uint16_t>(FData[O] | FData[O + 1] << 8);
}

uint32_t TKeloReply::U32(int O) const
{
    Need(O + 4);
    // Each byte is widened to uint32_t before the shift; as a plain int, a high byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(FData[O]) | uint32_t(FData[O + 1]) << 8 | uint32_t(FData[O + 2]) << 16 |
           uint32_t(FData[O + 3]) << 24;
}

// Six bytes in the order year, month, day, hour, minute, second, with the year counted from 2000:
// 24 3 5 reads as 5 March 2024. Values are not checked against the calendar, which Module does for
// its own dates.
TKeloDateTime TKeloReply::Stamp(int O) const
{
    Need(O + 6);
    TKeloDateTime t;
    t.Year = 2000 + FData[O];
    t.Month = FData[O + 1];
    t.Day = FData[O + 2];
    t.Hour = FData[O + 3];
    t.Minute = FData[O + 4];
    t.Second = FData[O + 5];
    return t;
}

// Ends at a zero byte, after MaxChars or at the end of the payload, whichever comes first. Unlike
// the number accessors it does not raise on a short message; an offset past the end gives an empty
// string.
std::string TKeloReply::Text(int O, int MaxChars) const
{
    std::string s;
    for (int i = O; i < Length && i < O + MaxChars && FData[i] != 0; ++i)
        s += static_cast<char>(FData[i]);
    return s;
}

// ---------------------------------------------------------------- commands

TKeloMemoryCommand100::TKeloMemoryCommand100(uint8_t S, uint8_t D, uint32_t Address, uint8_t Count)
    : TKeloCommand(S, D, 'M', 0x10, nullptr, 0)
{
    // A reply repeats the 4 address bytes and the count byte before its data, so 185 data bytes
    // fill the payload of 190.
    if (Count > 185)
        throw EProtocolLayerException("Cannot read memory blocks larger than 185 bytes within one KELO frame");
    // Bytes 0 to 3 are the address, byte 4 is the count: address 0x00012000 with count 64 gives 00
    // 20 01 00 40.
    PutLE(Params, Address, 4);
    Params[4] = Count;
    TakeParams(5);
}

TKeloProgramCommand100::TKeloProgramCommand100(uint8_t S, uint8_t D, uint32_t Address, const uint8_t *Data,
                                               int32_t Count)
    : TKeloCommand(S, D, 'P', 0x10, nullptr, 0)
{
    // Data shares the payload with 4 address bytes and a count byte, so 185 is the most that fits
    // into 190. Both checks come before Params is written.
    if (Count > 185)
        throw EProtocolLayerException("Cannot program memory blocks larger than 185 bytes within one KELO frame");
    if (Address & 1)
        throw EProtocolLayerException("Cannot program memory blocks beginning at odd addresses");
    // A negative count is treated as 0, which leaves a message of address and count, 5 bytes long.
    if (Count < 0)
        Count = 0;
    PutLE(Params, Address, 4);
    Params[4] = static_cast<uint8_t>(Count);
    if (Count > 0 && Data != nullptr)
        std::memcpy(Params + 5, Data, static_cast<size_t>(Count));
    TakeParams(5 + Count);
}

TKeloNewCommand100::TKeloNewCommand100(uint8_t S, uint8_t D, uint32_t Address)
    : TKeloCommand(S, D, 'N', 0x10, nullptr, 0)
{
    PutLE(Params, Address, 4);
    TakeParams(4);
}

TKeloRunCommand100::TKeloRunCommand100(uint8_t S, uint8_t D, uint8_t Value) : TKeloCommand(S, D, 'R', 0x10, nullptr, 0)
{
    Params[0] = Value;
    TakeParams(1);
}

// The payload is the run level as a single byte. The other constructor of this class sends the
// same type and version with an empty payload.
TKeloRunlevelCommand100::TKeloRunlevelCommand100(uint8_t S, uint8_t D, uint8_t RunLevel)
    : TKeloCommand(S, D, 'U', 0x10, nullptr, 0)
{
    Params[0] = RunLevel;
    TakeParams(1);
}

TKeloRunlevelCommand100::TKeloRunlevelCommand100(uint8_t S, uint8_t D) : TKeloCommand(S, D, 'U', 0x10, nullptr, 0) {}

TKeloVersionCommand200::TKeloVersionCommand200(uint8_t S, uint8_t D) : TKeloCommand(S, D, 'V', 0x20, nullptr, 0) {}

// The characters of the string are the payload as they stand, with no length byte or terminator.
// More than 190 of them raise in the TKeloMessage constructor.
TKeloReservedCommand100::TKeloReservedCommand100(uint8_t S, uint8_t D, const std::string &Bytes)
    : TKeloCommand(S, D, 'X', 0x10, reinterpret_cast<const uint8_t *>(Bytes.data()), static_cast<int32_t>(Bytes.size()))
{
}

void TKeloReservedCommand100::DescribeFields(std::string &T) const
{
    T += Line("Kommando: \"" + std::string(reinterpret_cast<const char *>(FData), static_cast<size_t>(Length)) + "\"");
}

// The payload is the sub-command character followed by its one parameter. The 0x11 form below
// differs in version and carries two parameters, so it is 3 bytes long instead of 2.
TKeloInstallationCommand100::TKeloInstallationCommand100(uint8_t S, uint8_t D, char Sub, uint8_t P)
    : TKeloCommand(S, D, 'Y', 0x10, nullptr, 0)
{
    Params[0] = static_cast<uint8_t>(Sub);
    Params[1] = P;
    TakeParams(2);
}

TKeloInstallationCommand101::TKeloInstallationCommand101(uint8_t S, uint8_t D, char Sub, uint8_t P1, uint8_t P2)
    : TKeloCommand(S, D, 'Y', 0x11, nullptr, 0)
{
    Params[0] = static_cast<uint8_t>(Sub);
    Params[1] = P1;
    Params[2] = P2;
    TakeParams(3);
}

// Payload layout: Value in bytes 0 and 1, Block in 2 to 17, Count in 18, the data from 19 on. With
// 10 data bytes the message is 29 bytes long.
TKeloCycleTableCommand100::TKeloCycleTableCommand100(uint8_t S, uint8_t D, uint16_t Value,
                                                     const uint8_t (&Block)[16], const uint8_t *Data, uint8_t Count)
    : TKeloCommand(S, D, 'Z', 0x10, nullptr, 0)
{
    // 19 + Count bytes: above 171 data bytes the payload limit refuses it.
    if (19 + Count > MaxPayload)
        throw std::runtime_error("KELO message (payload) length may not exceed 200 (190) bytes");
    PutLE(Params, Value, 2);
    std::memcpy(Params + 2, Block, 16);
    Params[18] = Count;
    if (Count > 0 && Data != nullptr)
        std::memcpy(Params + 19, Data, Count);
    TakeParams(19 + Count);
}

// Derives from TKeloReply, although it is a command, so that the classifier can also build it from
// a received message. This constructor wraps a freshly made message with an empty payload.
TKeloGPSCommand100::TKeloGPSCommand100(uint8_t S, uint8_t D) : TKeloReply(TKeloMessage(S, D, 'g', 0x10, nullptr, 0)) {}

// ---------------------------------------------------------------- replies

void TKeloErrorConfirmationMessage100::DescribeFields(std::string &T) const
{
    const uint8_t id = DataIdentifier();
    std::string l = "Datenkennung: $" + Hex(id, 2);
    // 0, 10 and 13 are the zero byte, line feed and carriage return; printed as characters they
    // would disturb the text, so the hex value stands alone.
    if (id != 0 && id != 10 && id != 13)
        l += " (\"" + std::string(1, static_cast<char>(id)) + "\")";
    T += Line(l);
    T += Line("Status: $" + Hex(Status(), 2) + " (" + KeloStatusText(Status()) + ")");
    const std::string text = MessageText();
    if (!text.empty())
        T += Line("Meldungstext: \"" + text + "\"");
}

// The count comes from the message itself, so it is checked against the real payload length before
// the copy; a count larger than the data present raises.
std::vector<uint8_t> TKeloMemoryReply100::Bytes() const
{
    const int n = Count();
    Need(5 + n);
    return std::vector<uint8_t>(FData + 5, FData + 5 + n);
}

// True for the reply to exactly this read: same address, same count and no byte more or less. The
// length is tested first, and as it is then at least 5, U32(0) and U8(4) cannot raise; a short
// reply gives false instead.
bool TKeloMemoryReply100::Matches(uint32_t ReadAddress, uint8_t ReadCount) const
{
    return Length == 5 + ReadCount && U32(0) == ReadAddress && U8(4) == ReadCount;
}

void TKeloMemoryReply100::DescribeFields(std::string &T) const
{
    T += Line("Adresse: $" + Hex(Address(), 8));
    T += Line("Länge: " + std::to_string(Count()));
}

TFunctionArea TKeloInformationReply100::FunctionArea(int Index) const
{
    if (Index < 0 || Index >= FunctionAreaCount())
        throw std::runtime_error("Function area " + std::to_string(Index) + " not in reply");
    // Each area takes two bytes from offset 24 on, the address and then the identifier: Index 3
    // reads bytes 30 and 31.
    return TFunctionArea{U8(24 + 2 * Index), U8(25 + 2 * Index)};
}

void TKeloInformationReply100::DescribeFields(std::string &T) const
{
    T += Line("Produktbezeichnung: " + ProductName());
    T += Line("Baujahr: " + std::to_string(Year()));
    T += Line("Seriennummer: " + std::to_string(SerialNumber()));
    T += Line("Konfigurationsadresse: $" + Hex(ConfigurationAddress(), 8));
    T += Line("Anzahl Funktionsbereiche: " + std::to_string(FunctionAreaCount()));
    for (int i = 0; i < FunctionAreaCount(); ++i) {
        TFunctionArea fa = FunctionArea(i);
        // The text numbers the areas from 1, while FunctionArea counts from 0.
        T += Line(std::to_string(i + 1) + ". Funktionsbereich: Adresse $" + Hex(fa.Address, 2) +
                  ", Funktionskennung \"" + std::string(1, static_cast<char>(fa.Identifier)) + "\"");
    }
}

void TKeloDoorReply100::DescribeFields(std::string &T) const
{
    // Bit 7 says that the door is moving, the lower 7 bits are the percentage: 0xB2 prints 50 %
    // and "in Bewegung".
    auto door = [](uint8_t v) {
        return std::to_string(v & 0x7F) + " %, " + ((v & 0x80) ? " in Bewegung" : " im Stillstand");
    };
    T += Line("Linke Tür: " + door(LeftDoor()));
    T += Line("Rechte Tür: " + door(RightDoor()));
}

void TKeloPortsReply100::DescribeFields(std::string &T) const
{
    T += Line("Eingabebits: #" + Bin(Inputs(), 8));
    T += Line("Ausgabebits: #" + Bin(Outputs(), 8));
}

void TKeloRunReply100::DescribeFields(std::string &T) const
{
    T += Line("Startadresse: $" + Hex(StartAddress(), 8));
    T += Line("Länge: $" + Hex(RunLength(), 8));
}

void TKeloStatusReply100::DescribeFields(std::string &T) const
{
    T += Line("Allgemein: #" + Bin(General(), 8));
    T += Line("Sensoren: #" + Bin(Sensors(), 16));
    T += Line("Funktionbereiche: #" + Bin(FunctionAreas(), 16));
}

void TKeloTimeDateReply100::DescribeFields(std::string &T) const
{
    T += Line("Zeitmarke: " + FormatKeloDateTime(DateTime()));
    T += Line("Logger-Intervall: " + std::to_string(LoggerHours()) + " h " + std::to_string(LoggerMinutes()) + " m");
}

// The reply holds four blocks of 25 bytes: name (16), major, minor, date and time (6), status.
// Index 2 starts at byte 50 and needs a payload of 75. An impossible date does not raise but is
// moved to a possible one.
TModule TKeloVersionReply100::Module(int Index, std::string *Warning) const
{
    if (Index < 0 || Index > 3)
        throw std::runtime_error("Module " + std::to_string(Index) + " not in reply");
    const int o = 25 * Index;
    Need(o + 25);
    TModule m;
    m.Name = Text(o, 16);
    m.Major = U8(o + 16);
    m.Minor = U8(o + 17);
    // The order here is day, month, year, hour, minute, second, not the year-first order that
    // Stamp reads. The limits stand in the same order.
    const int raw[6] = {U8(o + 18), U8(o + 19), U8(o + 20), U8(o + 21), U8(o + 22), U8(o + 23)};
    const int limit[6] = {31, 12, 99, 23, 59, 59};
    bool adjusted = false;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = std::min(raw[i], limit[i]);
        adjusted = adjusted || v[i] != raw[i];
    }
    // Day and month 0, or a day the month does not have, are no date either.
    if (v[1] < 1) {
        v[1] = 1;
        adjusted = true;
    }
    if (v[0] < 1) {
        v[0] = 1;
        adjusted = true;
    }
    // The month has to be in 1..12 by now, as it decides the last day. Raw values 31, 2, 24 pass
    // the limits above, then become 29.02.2024; with year 23 the day becomes 28.
    const int last = DaysInMonth(2000 + v[2], v[1]);
    if (v[0] > last) {
        v[0] = last;
        adjusted = true;
    }
    m.DateTime = TKeloDateTime{2000 + v[2], v[1], v[0], v[3], v[4], v[5]};
    m.Status = U8(o + 24);
    // Warning is written only when something was changed. A caller that reuses the string has to
    // clear it first, and nullptr means the adjustment goes unreported.
    if (adjusted && Warning != nullptr)
        *Warning = "Wrong date/time value, adjusted to " + FormatKeloDateTime(m.DateTime);
    return m;
}

void TKeloVersionReply100::DescribeFields(std::string &T) const
{
    const char *const labels[4] = {"Kern: ", "Konfiguration: ", "Kommunikation: ", "Applikation: "};
    // The modules are read one after another, so a reply of 60 bytes still shows the first two
    // before the third one raises.
    for (int i = 0; i < 4; ++i) {
        TModule m = Module(i);
        T += Line(labels[i] + m.Name + " Version " + std::to_string(m.Major) + "." + std::to_string(m.Minor) + " [" +
                  FormatKeloDateTime(m.DateTime) + "], Status: $" + Hex(m.Status, 2));
    }
}

void TKeloInstallationReply100::DescribeFields(std::string &T) const
{
    T += Line("Umlaufnummer: " + std::to_string(CycleNumber()));
    T += Line("Anz. Werte: " + std::to_string(ValueCount()));
    std::string values = "Werte:";
    // Lists the bytes from offset 2 to the end of the payload; the loop follows Length, not the
    // value count printed above.
    for (int32_t i = 2; i < Length; ++i)
        values += " " + std::to_string(FData[i]);
    T += Line(values);
}

// The first result needs 9 bytes because the time is packed into it, each further one needs 6: a
// length of 15 gives 2, 21 gives 3. Left-over bytes do not count as a result.
int TKeloCountReply100::ResultCount() const
{
    if (Length < 9)
        return 0;
    return Length == 9 ? 1 : (Length - 3) / 6;
}

TKeloCountResult TKeloCountReply100::Result(int I) const
{
    if (I < 0 || I >= ResultCount())
        throw std::runtime_error("Result " + std::to_string(I) + " not in reply");
    // In the first result the time stands in bytes 1 to 3, between the address and the counts, so
    // its offsets are fixed.
    if (I == 0)
        return TKeloCountResult{U8(0), U16(4), U16(6), U8(8)};
    // The others follow without a gap from byte 9: I = 1 starts at 9, I = 2 at 15. Each has the
    // address, two 16-bit counts and the status.
    const int o = 6 * I + 3;
    return TKeloCountResult{U8(o), U16(o + 1), U16(o + 3), U8(o + 5)};
}

// The message carries only day, hour and minute, in bytes 1 to 3. Year and month come from the
// local clock at the moment of the call, and seconds are 0, so the same message can give another
// date when it is read in a later month.
TKeloDateTime TKeloCountReply100::DateTime() const
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return TKeloDateTime{tm.tm_year + 1900, tm.tm_mon + 1, U8(1), U8(2), U8(3), 0};
}

void TKeloCountReply100::DescribeFields(std::string &T) const
{
    T += Line("Zeitmarke: " + FormatKeloDateTime(DateTime()));
    T += Line("Anzahl Ergebnisse: " + std::to_string(ResultCount()));
    for (int i = 0; i < ResultCount(); ++i) {
        TKeloCountResult r = Result(i);
        T += Line(std::to_string(i + 1) + ". Ergebnis: Funktionsbereich $" + Hex(r.Address, 2) + ", " +
                  std::to_string(r.Boarding) + " Einsteiger, " + std::to_string(r.Alighting) + " Aussteiger, Status: $" +
                  Hex(r.Status, 2));
    }
}

// Results start at byte 0 with 6 bytes each, and the status stands directly after the address, not
// at the end as in version 1.0. For I = 1 the address is byte 6, the status byte 7, and the counts
// start at 8 and 10.
TKeloCountResult TKeloCountReply200::Result(int I) const
{
    if (I < 0 || I >= ResultCount())
        throw std::runtime_error("Result " + std::to_string(I) + " not in reply");
    const int o = 6 * I;
    return TKeloCountResult{U8(o), U16(o + 2), U16(o + 4), U8(o + 1)};
}

void TKeloCountReply200::DescribeFields(std::string &T) const
{
    T += Line("Anzahl Ergebnisse: " + std::to_string(ResultCount()));
    for (int i = 0; i < ResultCount(); ++i) {
        TKeloCountResult r = Result(i);
        T += Line(std::to_string(i + 1) + ". Ergebnis: Funktionsbereich " + Hex(r.Address, 2) + ", " +
                  std::to_string(r.Boarding) + " Einsteiger, " + std::to_string(r.Alighting) + " Aussteiger, Status: $" +
                  Hex(r.Status, 2));
    }
}

// The position fields come after the lines of the version 2.0 form, whose result list is used
// unchanged.
void TKeloCountReply201::DescribeFields(std::string &T) const
{
    TKeloCountReply200::DescribeFields(T);
    T += Line("Breite: " + Degrees(Latitude()));
    T += Line("Länge: " + Degrees(Longitude()));
    T += Line("Höhe: " + std::to_string(Altitude()) + " m");
    T += Line("Geschwindigkeit: " + std::to_string(Speed()) + " km/h");
    T += Line("Richtung: " + Degrees(Direction()));
    T += Line("GPS Status: " + Bin(GpsStatus(), 8));
    T += Line("Ticket Status: " + std::to_string(TicketStatus()));
}

// The n element addresses stand together in one table, and the statistics follow it in blocks of 8
// bytes. With Shift() 0, n = 4 and I = 2 the address is byte 11 and the four values start at 9 + 4
// + 16 = 29. Shift() moves the whole layout.
TBurnInElement TKeloBurnInStatisticsReply100::Element(int I) const
{
    const int n = ElementCount();
    if (I < 0 || I >= n)
        throw std::runtime_error("Element " + std::to_string(I) + " not in reply");
    const int base = Shift() + 9;
    const int o = base + n + 8 * I;
    return TBurnInElement{U8(base + I), U16(o), U16(o + 2), U16(o + 4), U16(o + 6)};
}

void TKeloBurnInStatisticsReply100::DescribeFields(std::string &T) const
{
    T += Line("Sensor-Nummer: " + std::to_string(SensorNumber()));
    T += Line("Sensor-Status: $" + Hex(SensorStatus(), 2));
    T += Line("Fehlerzähler: " + std::to_string(ErrorCounter()));
    T += Line("Anzahl Werte: " + std::to_string(ValueCount()));
    T += Line("Anzahl Elemente: " + std::to_string(ElementCount()));
    // With no values counted the statistics mean nothing, so a dash is printed in place of each
    // number.
    const bool none = ValueCount() == 0;
    for (int i = 0; i < ElementCount(); ++i) {
        TBurnInElement e = Element(i);
        T += Line(std::to_string(i + 1) + ". Element:");
        T += Line("  Adresse: $" + Hex(e.Address, 2));
        auto v = [&](uint16_t x) { return none ? std::string("-") : std::to_string(x); };
        T += Line("  Mittelwert: " + v(e.Mean));
        T += Line("  Abweichung: " + v(e.Deviation));
        T += Line("  Minimum: " + v(e.Minimum));
        T += Line("  Maximum: " + v(e.Maximum));
        if (none)
            T += Line("Statistikwerte nicht verfügbar, da Werteanzahl=0");
    }
}

void TKeloBurnInStatisticsReply101::DescribeFields(std::string &T) const
{
    T += Line("Teilpaket: " + std::to_string(PartPacket()));
    TKeloBurnInStatisticsReply100::DescribeFields(T);
}

// Six bytes of 255 where an event has its time stamp mark a list of counts; no real stamp has a
// month of 255. A payload shorter than 6 bytes is not such a list.
bool TKeloLoggerReply100::IsCountInformation() const
{
    for (int i = 0; i < 6; ++i)
        if (i >= Length || FData[i] != 255)
            return false;
    return true;
}

// An event has its time stamp in bytes 0 to 5, the status in byte 6 and the log data in the rest:
// a length of 12 leaves 5 data bytes. With fewer than 7 bytes, Stamp or U8 raises before the copy.
TLogEntry TKeloLoggerReply100::Event() const
{
    if (IsCountInformation())
        throw std::runtime_error("Can't read event from count information reply");
    TLogEntry e;
    e.DateTime = Stamp(0);
    e.Status = U8(6);
    const int n = std::max<int>(Length - 7, 0);
    e.DataLength = static_cast<uint8_t>(n);
    std::memcpy(e.Data, FData + 7, static_cast<size_t>(n));
    return e;
}

int TKeloLoggerReply100::EventCountCount() const
{
    if (!IsCountInformation())
        throw std::runtime_error("Can't read count information from single event reply");
    // Behind the 6 marker bytes each entry takes 3: a length of 12 gives 2 entries.
    return (Length - 6) / 3;
}

TEventCount TKeloLoggerReply100::EventCount(int I) const
{
    if (I < 0 || I >= EventCountCount())
        throw std::runtime_error("Count " + std::to_string(I) + " not in reply");
    // The event type is followed by its 16-bit count: I = 1 reads the type at byte 9 and the count
    // from byte 10.
    return TEventCount{U8(6 + 3 * I), U16(7 + 3 * I)};
}

void TKeloLoggerReply100::DescribeFields(std::string &T) const
{
    // The form has to be settled first, because Event and EventCountCount each raise on the other
    // form.
    if (!IsCountInformation()) {
        TLogEntry e = Event();
        T += Line("Ereignis:");
        T += Line("Zeitmarke: " + FormatKeloDateTime(e.DateTime) + ", Status $" + Hex(e.Status, 2));
        T += Line("Log-Daten: " + std::to_string(e.DataLength) + " Bytes");
        return;
    }
    T += Line("Anzahl Log-Ergebnisse: " + std::to_string(EventCountCount()));
    for (int i = 0; i < EventCountCount(); ++i) {
        TEventCount c = EventCount(i);
        T += Line(std::to_string(i + 1) + ". Log-Ergebnis: " + std::to_string(c.Count) + " Ereignis(se) vom Typ $" +
                  Hex(c.EventType, 2));
    }
}

namespace {
// Shared by the GPS reply and the extended status reply 1.1, which print the same position fields.
// Latitude, longitude and direction go through Degrees; height and speed are printed as whole
// numbers.
void DescribePosition(std::string &T, int32_t lat, int32_t lon, int32_t alt, int32_t speed, int32_t dir, uint8_t gps)
{
    T += Line("Breite: " + Degrees(lat));
    T += Line("Länge: " + Degrees(lon));
    T += Line("Höhe: " + std::to_string(alt) + " m");
    T += Line("Geschwindigkeit: " + std::to_string(speed) + " km/h");
    T += Line("Richtung: " + Degrees(dir));
    T += Line("GPS Status: " + Bin(gps, 8));
}
} // namespace

void TKeloGPSReply100::DescribeFields(std::string &T) const
{
    DescribePosition(T, Latitude(), Longitude(), Altitude(), Speed(), Direction(), GpsStatus());
}

void TKeloGPSReply101::DescribeFields(std::string &T) const
{
    TKeloGPSReply100::DescribeFields(T);
    T += Line("Zeitmarke: " + FormatKeloDateTime(DateTime()));
}

void TKeloExtendedStatusReply100::DescribeFields(std::string &T) const
{
    T += Line("Status: #" + Bin(Status(), 16));
}

void TKeloExtendedStatusReply101::DescribeFields(std::string &T) const
{
    DescribePosition(T, Latitude(), Longitude(), Altitude(), Speed(), Direction(), GpsStatus());
    T += Line("Zeitmarke: " + FormatKeloDateTime(DateTime()));
    // The status line of the 1.0 form is added last here, after position and time.
    TKeloExtendedStatusReply100::DescribeFields(T);
}

void TKeloHardwareReply100::DescribeFields(std::string &T) const
{
    T += Line("Radiomodem: $" + Hex(RadioModem(), 2));
    T += Line("GPS-Modul: $" + Hex(GpsModule(), 2));
    T += Line("Ticketmaschine: $" + Hex(TicketMachine(), 2));
}

void TKeloHardwareReply101::DescribeFields(std::string &T) const
{
    TKeloHardwareReply100::DescribeFields(T);
    T += Line("GSM-Modem: $" + Hex(GsmModem(), 2));
}

void TKeloZoraveInformationReply100::DescribeFields(std::string &T) const
{
    T += Line("Bus: $" + Hex(Bus(), 4));
}

// ---------------------------------------------------------------- classifier

std::unique_ptr<TKeloMessage> ClassifyKeloMessage(std::unique_ptr<TKeloMessage> M)
{
    // Takes over the message and gives back either a new object of the fitting class or the
    // message itself. Null passes through as null.
    if (!M)
        return M;
    const TKeloMessage &m = *M;
    const uint8_t v = m.Version;
    // For the types G, H, i and s, and for the lower-case g and h, a message from source 253 is a
    // reply; from any other source it becomes the matching command class.
    const bool telematics = m.Source == 253;
    std::unique_ptr<TKeloMessage> r;
    // A type with a version not listed leaves r empty: 'C' with 0x21 gives TKeloCountReply201,
    // with 0x30 nothing. To add a class, add its type and version here, or its messages stay
    // plain.
    switch (m.Type) {
    case 'C':
        if (v == 0x10) r = std::make_unique<TKeloCountReply100>(m);
        else if (v == 0x20) r = std::make_unique<TKeloCountReply200>(m);
        else if (v == 0x21) r = std::make_unique<TKeloCountReply201>(m);
        break;
    case 'D':
        if (v == 0x10) r = std::make_unique<TKeloDoorReply100>(m);
        break;
    case 'E':
        if (v == 0x10) r = std::make_unique<TKeloErrorConfirmationMessage100>(m);
        break;
    case 'G':
    case 'g':
        // The two branches make pointers to different classes, so one is converted to the base
        // pointer to give the expression a single type.
        if (v == 0x10) r = telematics ? std::unique_ptr<TKeloMessage>(std::make_unique<TKeloGPSReply100>(m))
                                      : std::make_unique<TKeloGPSCommand100>(m);
        else if (v == 0x11) r = telematics ? std::unique_ptr<TKeloMessage>(std::make_unique<TKeloGPSReply101>(m))
                                           : std::make_unique<TKeloGPSCommand101>(m);
        break;
    case 'H':
    case 'h':
        if (v == 0x10) r = telematics ? std::unique_ptr<TKeloMessage>(std::make_unique<TKeloHardwareReply100>(m))
                                      : std::make_unique<TKeloHardwareCommand100>(m);
        else if (v == 0x11) r = telematics ? std::unique_ptr<TKeloMessage>(std::make_unique<TKeloHardwareReply101>(m))
                                           : std::make_unique<TKeloHardwareCommand101>(m);
        break;
    case 'I':
        if (v == 0x10) r = std::make_unique<TKeloInformationReply100>(m);
        break;
    case 'L':
        // Here the command is the special case: source 252 gives the logger command, any other
        // source the reply.
        if (v == 0x10) r = m.Source == 252 ? std::unique_ptr<TKeloMessage>(std::make_unique<TKeloLoggerCommand100>(m))
                                           : std::make_unique<TKeloLoggerReply100>(m);
        break;
    case 'M':
        if (v == 0x10) r = std::make_unique<TKeloMemoryReply100>(m);
        break;
    case 'O':
        if (v == 0x10) r = std::make_unique<TKeloPortsReply100>(m);
        break;
    case 'Q':
        if (v == 0x10) r = std::make_unique<TKeloBurnInStatisticsReply100>(m);
        else if (v == 0x11) r = std::make_unique<TKeloBurnInStatisticsReply101>(m);
        break;
    case 'R':
        if (v == 0x10) r = std::make_unique<TKeloRunReply100>(m);
        break;
    case 'S':
        if (v == 0x10) r = std::make_unique<TKeloStatusReply100>(m);
        break;
    case 'T':
        if (v == 0x10) r = std::make_unique<TKeloTimeDateReply100>(m);
        break;
    case 'V':
        if (v == 0x10) r = std::make_unique<TKeloVersionReply100>(m);
        break;
    case 'Y':
        if (v == 0x10) r = std::make_unique<TKeloInstallationReply100>(m);
        break;
    case 'i':
        if (v == 0x10) r = telematics ? std::unique_ptr<TKeloMessage>(std::make_unique<TKeloZoraveInformationReply100>(m))
                                      : std::make_unique<TKeloZoraveInformationCommand100>(m);
        break;
    case 's':
        if (v == 0x10) r = telematics ? std::unique_ptr<TKeloMessage>(std::make_unique<TKeloExtendedStatusReply100>(m))
                                      : std::make_unique<TKeloExtendedStatusCommand100>(m);
        else if (v == 0x11) r = telematics ? std::unique_ptr<TKeloMessage>(std::make_unique<TKeloExtendedStatusReply101>(m))
                                           : std::make_unique<TKeloExtendedStatusCommand101>(m);
        break;
    default:
        break;
    }
    // The new object has already copied what it needs through m, so the old message is freed with
    // M. An unrecognised message is returned unchanged.
    return r ? std::move(r) : std::move(M);
}
