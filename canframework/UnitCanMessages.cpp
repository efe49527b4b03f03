/*
 * Packs CAN commands into frame records and decodes received frames into typed replies. A command
 * constructor lays out its data bytes in a temporary, and the TCanMessage constructor copies them
 * with the identifier into a record in FData. A received message instead keeps bare data bytes
 * there, and FBuilt tells the two layouts apart for FrameRecord, DataCount and DataBytes.
 * ClassifyCanReply picks the reply class by frame format and type and copies the message into it.
 * The reply's accessors then decode on demand and throw when the data is too short or of another
 * submessage, which Describe turns into a line of text.
 */
#include "UnitCanMessages.h"

#include "SysUtils.h"

#include <cstring>
#include <stdexcept>

namespace {

const char *const CRLF = "\r\n";
std::string Line(const std::string &s) { return s + CRLF; }

// The two byte orders belong to two protocols: the 29-bit commands send 16-bit numbers low byte
// first, the boot-loader commands high byte first. 0x1234 goes out as 34 12 by Le16 and as 12 34
// by Be16.
std::vector<uint8_t> Le16(uint16_t v) { return {uint8_t(v & 0xFF), uint8_t(v >> 8)}; }
std::vector<uint8_t> Be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v & 0xFF)}; }

// Joins the parts in the order given. A part written as {0} is a list holding one zero byte, not
// an empty vector, and the command layouts below rely on that.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Declared noreturn so that a function such as TCanErrorStatusReply::Kind can end in this call
// without returning a value.
[[noreturn]] void NotInSubmessage() { throw std::runtime_error("Submessage does not contain this information"); }

} // namespace

// Kinds run without a gap while the codes skip 3 and 4, so kind 3 becomes code 5. CanReceiverKind
// is the inverse, and a change to one table needs the same change in the other. A kind above 5
// falls back to code 0.
uint8_t CanReceiverCode(uint8_t Kind)
{
    static const uint8_t codes[6] = {0, 1, 2, 5, 6, 7};
    return Kind < 6 ? codes[Kind] : 0;
}

uint8_t CanReceiverKind(uint8_t Code)
{
    switch (Code) {
    case 1: return CanReceiverSensor;
    case 2: return CanReceiverAnalyzer;
    case 5: return CanReceiverAllSensors;
    case 6: return CanReceiverAllAnalyzers;
    case 7: return CanReceiverAllDevices;
    default: return CanReceiverPC;
    }
}

std::string CanReceiverText(uint8_t Kind)
{
    switch (Kind) {
    case CanReceiverSensor: return "1 Sensor";
    case CanReceiverAnalyzer: return "1 Analysator";
    case CanReceiverAllSensors: return "Alle Sensoren";
    case CanReceiverAllAnalyzers: return "Alle Analysatoren";
    case CanReceiverAllDevices: return "Alle Geräte";
    default: return "PC";
    }
}

// The masks keep a large type or address from spilling into the neighbouring field. Type 108 to a
// sensor at address 0x123 gives 0x1B000000 | 0x80000 | 0x123 = 0x1B080123. Bit 7 of the type is
// lost.
uint32_t CanIdentifier(uint8_t Type, uint8_t ReceiverKind, uint32_t Address)
{
    return (uint32_t(Type & 0x7F) << 22) | (uint32_t(CanReceiverCode(ReceiverKind)) << 19) | (Address & 0x7FFFF);
}

// ---------------------------------------------------------------- TCanMessage

TCanMessage::TCanMessage() = default;

// Builds the complete record once. Type, ReceiverKind and Address must be set before Identifier()
// is called, because it reads these fields and not the parameters.
TCanMessage::TCanMessage(uint8_t Type, int32_t DataLength, const uint8_t *Data, uint32_t Address, uint8_t ReceiverKind)
    : TMessage(nullptr, sizeof(TCanFrameRecord))
{
    this->Type = Type;
    this->ReceiverKind = ReceiverKind;
    this->Address = Address;
    Extended = true;
    FBuilt = true;
    TCanFrameRecord r;
    r.Identifier = Identifier();
    // The length is stored as given, even above 8, while the copy below takes at most eight bytes.
    // DataCount clamps it again on reading.
    r.DataLength = DataLength;
    if (Data != nullptr && DataLength > 0)
        std::memcpy(r.Data, Data, static_cast<size_t>(std::min(DataLength, 8)));
    r.FrameKind = CanFrameExtended;
    std::memcpy(FData, &r, sizeof r);
}

// Composes the 11-bit identifier itself, since Identifier() knows the 29-bit layout only. Node
// 0x12 with type 2 gives 0x122. The node is cut to seven bits, and only the low four bits of the
// type go into the identifier.
TCanMessage::TCanMessage(ShortTag, uint32_t Node, int32_t DataLength, const uint8_t *Data, uint8_t Type)
    : TMessage(nullptr, sizeof(TCanFrameRecord))
{
    this->Type = Type;
    ReceiverKind = CanReceiverPC;
    Address = Node & 0x7F;
    Extended = false;
    FBuilt = true;
    TCanFrameRecord r;
    r.Identifier = (Address << 4) | (Type & 0x0F);
    r.DataLength = DataLength;
    if (Data != nullptr && DataLength > 0)
        std::memcpy(r.Data, Data, static_cast<size_t>(std::min(DataLength, 8)));
    r.FrameKind = CanFrameStandard;
    std::memcpy(FData, &r, sizeof r);
}

TCanFrameRecord TCanMessage::FrameRecord() const
{
    TCanFrameRecord r;
    if (FBuilt) {
        // The stored record comes back unchanged, including a length above 8. A change to Type or
        // Address after construction does not reach it.
        std::memcpy(&r, FData, sizeof r);
        return r;
    }
    // A received message has no record, so the identifier is put together from its fields in the
    // same layouts that the constructors use.
    r.Identifier = Extended ? Identifier() : ((Address & 0x7F) << 4) | (Type & 0x0F);
    r.DataLength = std::clamp(Length, 0, 8);
    std::memcpy(r.Data, FData, static_cast<size_t>(r.DataLength));
    r.FrameKind = Extended ? CanFrameExtended : CanFrameStandard;
    r.AdapterWordA = AdapterWord;
    r.TimeStamp = TimeStamp;
    return r;
}

// A received message counts its data in Length. A built one holds a whole record, so the count
// comes from the DataLength field inside it, clamped to 0..8.
int32_t TCanMessage::DataCount() const
{
    if (!FBuilt)
        return Length;
    int32_t n;
    // Copied out rather than read through a cast pointer, which avoids alignment and aliasing
    // trouble in a byte buffer.
    std::memcpy(&n, FData + offsetof(TCanFrameRecord, DataLength), 4);
    return std::clamp(n, 0, 8);
}

const uint8_t *TCanMessage::DataBytes() const { return FBuilt ? FData + offsetof(TCanFrameRecord, Data) : FData; }

std::string TCanMessage::Describe() const
{
    const int32_t n = DataCount();
    std::string t = "CAN-Nachricht mit Kennung $" + IntToHex(Type, 2) + ", Empfänger \"" + CanReceiverText(ReceiverKind) +
                    "\", Adresse $" + IntToHex(Address, 5) + ", Länge " + std::to_string(n) + " Byte(s)";
    if (n > 0) {
        t += ":";
        for (int32_t i = 0; i < n; ++i) {
            // Starts a new line before byte 0 and before every 32nd byte after it; a frame of up
            // to eight bytes stays on one line.
            if (i % 32 == 0)
                t += CRLF;
            t += IntToHex(DataBytes()[i], 2) + " ";
        }
    }
    t += CRLF;
    t += Line("Erkannte Klasse: " + ClassName());
    // The overrides append straight to t, so the lines finished before an accessor throws stay in
    // the text and the note follows them. A short reply can therefore still be shown.
    try {
        DescribeFields(t);
    } catch (const std::exception &) {
        t += Line("Nachricht zu kurz für ihren Inhalt");
    }
    return t;
}

void TCanMessage::DescribeFields(std::string &) const {}

// ---------------------------------------------------------------- TCanReply

TCanReply::TCanReply(const TCanMessage &M)
{
    // Length, the bytes and FBuilt must be taken over together: FBuilt decides whether the copied
    // bytes are read as a frame record or as plain data.
    Length = M.Length;
    std::memcpy(FData, M.Data(), static_cast<size_t>(std::clamp(M.Length, 0, MaxLength)));
    Type = M.Type;
    ReceiverKind = M.ReceiverKind;
    Address = M.Address;
    TimeStamp = M.TimeStamp;
    AdapterWord = M.AdapterWord;
    Extended = M.Extended;
    FBuilt = M.HasFrameRecord();
}

// The bounds check on which the reply accessors rest. It tests against DataCount, so bytes left in
// the buffer beyond the received data cannot be read through it.
uint8_t TCanReply::Byte(int I) const
{
    if (I < 0 || I >= DataCount())
        throw std::runtime_error("CAN reply too short");
    return DataBytes()[I];
}

// A start at or past the end gives an empty vector, where Byte would throw. From must not be
// negative; the calls here pass 0, 1 or 2.
std::vector<uint8_t> TCanReply::Bytes(int From) const
{
    const int n = DataCount();
    if (From >= n)
        return {};
    return std::vector<uint8_t>(DataBytes() + From, DataBytes() + n);
}

// Overrides in the reply classes call this first, so the time stamp leads their own lines.
void TCanReply::DescribeFields(std::string &T) const { T += Line("CAN-Zeitmarke: " + std::to_string(TimeStamp) + " µs"); }

// ---------------------------------------------------------------- commands

TCanDeviceQueryCommand::TCanDeviceQueryCommand() : TCanCommand(0, 0, nullptr, 0, CanReceiverAllDevices) {}

TCanAnalyzerConfigQueryCommand::TCanAnalyzerConfigQueryCommand(uint32_t A)
    : TCanCommand(1, 0, nullptr, A, CanReceiverAnalyzer)
{
}

namespace {
// Named constants, because the constructors below need the address of a data byte and not its
// value.
const uint8_t Zero = 0, One = 1;
}

// The data byte is the reverse of the flag: physical sends 0, the other mode sends 1.
TCanSwitchToPhysicalCommand::TCanSwitchToPhysicalCommand(bool Physical)
    : TCanCommand(15, 1, Physical ? &Zero : &One, 0, CanReceiverAllSensors)
{
}

TCanDeviceResetCommand::TCanDeviceResetCommand(uint32_t A, bool Analyzer)
    : TCanCommand(16, 0, nullptr, A, Analyzer ? CanReceiverAnalyzer : CanReceiverSensor)
{
}

// A group has no device address, so the address is 0 and the receiver code alone selects who is
// meant.
TCanDeviceResetCommand::TCanDeviceResetCommand(TCanReceiverKind Group) : TCanCommand(16, 0, nullptr, 0, Group) {}

// Here true sends 1, the opposite of TCanSwitchToPhysicalCommand.
TCanShutUpCommand::TCanShutUpCommand(bool ShutUp) : TCanCommand(17, 1, ShutUp ? &One : &Zero, 0, CanReceiverAllDevices) {}

TCanShutUpCommand::TCanShutUpCommand(bool ShutUp, uint8_t Kind, uint32_t A)
    : TCanCommand(17, 1, ShutUp ? &One : &Zero, A, Kind)
{
}

TCanControllerDataCommand::TCanControllerDataCommand(uint32_t A) : TCanCommand(34, 0, nullptr, A, CanReceiverSensor) {}

TCanErrorStatusCommand::TCanErrorStatusCommand(uint32_t A) : TCanCommand(38, 0, nullptr, A, CanReceiverSensor) {}

// The temporary vector lives until the base constructor has returned, and that constructor copies
// the bytes, so no pointer to it is left behind. The other commands with a layout of their own
// depend on the same rule.
TCanSetNNBandCRISCommand::TCanSetNNBandCRISCommand(uint32_t A, uint8_t NNB, uint8_t CRIS)
    : TCanCommand(44, 2, std::vector<uint8_t>{NNB, CRIS}.data(), A, CanReceiverSensor)
{
}

TCanGotoBootModeCommand::TCanGotoBootModeCommand(uint32_t A) : TCanCommand(46, 0, nullptr, A, CanReceiverSensor) {}

// Count is not checked here. Above 8 the record keeps the count but holds only the first eight
// bytes.
TCanPldBatchCommand::TCanPldBatchCommand(uint32_t A, const uint8_t *Batch, int32_t Count)
    : TCanCommand(54, Count, Batch, A, CanReceiverSensor)
{
}

namespace {
// Puts each pair down as first, second: {0x10, 5} and {0x11, 6} become 10 05 11 06.
// TCanWriteEepromConfirmation::Pair reads the same order.
std::vector<uint8_t> Flatten(const std::vector<std::pair<uint8_t, uint8_t>> &Pairs)
{
    std::vector<uint8_t> v;
    for (auto [a, b] : Pairs) {
        v.push_back(a);
        v.push_back(b);
    }
    return v;
}
} // namespace

// With no pairs the frame is type 98 without data, the same one that TCanConfigResetCommand
// builds.
TCanWriteEepromCommand::TCanWriteEepromCommand(uint32_t A, const std::vector<std::pair<uint8_t, uint8_t>> &Pairs)
    : TCanCommand(98, static_cast<int32_t>(2 * Pairs.size()), Flatten(Pairs).data(), A, CanReceiverSensor)
{
}

TCanConfigResetCommand::TCanConfigResetCommand(uint32_t A) : TCanCommand(98, 0, nullptr, A, CanReceiverSensor) {}

TCanReadEepromCommand::TCanReadEepromCommand(uint32_t A, const std::vector<uint8_t> &Addresses)
    : TCanCommand(100, static_cast<int32_t>(Addresses.size()), Addresses.data(), A, CanReceiverSensor)
{
}

// Bit 7 carries the switch and the lower seven bits the block: block 3 is 0x83 when enabled and
// 0x03 when disabled.
TCanEnableEEpromMemoryBlockCommand::TCanEnableEEpromMemoryBlockCommand(uint32_t A, uint8_t Block, bool Enable)
    : TCanCommand(104, 1, std::vector<uint8_t>{uint8_t((Block & 0x7F) | (Enable ? 0x80 : 0))}.data(), A,
                  CanReceiverSensor)
{
}

// Start 0x0100 with count 0x20 goes out as 00 01 20 00.
TCanBulkEepromReadCommand::TCanBulkEepromReadCommand(uint32_t A, uint16_t Start, uint16_t Count)
    : TCanCommand(106, 4, Cat({Le16(Start), Le16(Count)}).data(), A, CanReceiverSensor)
{
}

// The leading 0 is the read sub-command. Address 0x1234 and count 16 give 00 34 12 10 00, which
// are the five bytes of the stated length.
TCanReadFlashCommand::TCanReadFlashCommand(uint32_t A, uint16_t FlashAddress, uint16_t Count)
    : TCanFlashCommand(108, 5, Cat({{0}, Le16(FlashAddress), Le16(Count)}).data(), A, CanReceiverSensor)
{
}

namespace {
// Sub-command 1 and the address, low byte first, take three bytes. Null data or a count of 0 or
// less adds nothing to them.
std::vector<uint8_t> WriteFlashData(uint16_t FlashAddress, const uint8_t *Data, int32_t Count)
{
    std::vector<uint8_t> v = Cat({{1}, Le16(FlashAddress)});
    if (Data != nullptr && Count > 0)
        v.insert(v.end(), Data, Data + Count);
    return v;
}
} // namespace

// std::max keeps the length in step with WriteFlashData, which adds no bytes for a negative count.
TCanWriteFlashCommand::TCanWriteFlashCommand(uint32_t A, uint16_t FlashAddress, const uint8_t *Data, int32_t Count)
    : TCanFlashCommand(108, 3 + std::max(Count, 0), WriteFlashData(FlashAddress, Data, Count).data(), A,
                       CanReceiverSensor)
{
}

namespace {
// The codes equal the high bytes of the block starts in BlankCheckData. A number out of range
// falls back to 0xC0 instead of throwing, unlike EraseCode for the boot loader.
uint8_t SectorCode(int Sector)
{
    static const uint8_t codes[5] = {0x00, 0x20, 0x40, 0x80, 0xC0};
    return Sector >= 0 && Sector < 5 ? codes[Sector] : 0xC0;
}
} // namespace

TCanEraseFlashCommand::TCanEraseFlashCommand(uint32_t A, int Sector)
    : TCanFlashCommand(108, 2, std::vector<uint8_t>{2, SectorCode(Sector)}.data(), A, CanReceiverSensor)
{
}

// ---------------------------------------------------------------- replies

int TCanCycleDataReply2::Value(int I) const
{
    // The check against ValueCount also covers a reply that consists of the two head bytes only.
    if (I < 0 || I >= ValueCount())
        throw std::runtime_error("CAN reply too short");
    return Byte(2 + I);
}

int TCanCycleDataReply::Value(int I) const
{
    if (I < 0 || I >= ValueCount())
        throw std::runtime_error("CAN reply too short");
    // Value 1 is made of bytes 4 and 5: 0x01 and 0x2C give 300.
    return Byte(2 + 2 * I) << 8 | Byte(3 + 2 * I);
}

namespace {
// A template because the two reply classes share no base with Value and ValueCount. The text
// numbers the values from 1, the accessor from 0.
template <class R> void DescribeCycle(const R &r, std::string &T)
{
    T += Line("Paketnummer: " + std::to_string(r.PacketNumber()));
    T += Line("Umlauf (low): " + std::to_string(r.CycleLow()));
    T += Line("Anz. Meßwerte: " + std::to_string(r.ValueCount()));
    for (int i = 0; i < r.ValueCount(); ++i)
        T += Line(std::to_string(i + 1) + ". Meßwert: " + std::to_string(r.Value(i)));
}
} // namespace

void TCanCycleDataReply2::DescribeFields(std::string &T) const
{
    TCanReply::DescribeFields(T);
    DescribeCycle(*this, T);
}

void TCanCycleDataReply::DescribeFields(std::string &T) const
{
    TCanReply::DescribeFields(T);
    DescribeCycle(*this, T);
}

std::string TCanControllerDataReply::Text() const
{
    const uint8_t s = Submessage();
    if (s != 1 && s != 4 && s != 5)
        NotInSubmessage();
    std::string t;
    // The text begins after the submessage byte and ends at a zero byte or with the data, so a
    // full frame gives up to seven characters.
    for (int i = 1; i < DataCount() && DataBytes()[i] != 0; ++i)
        t += static_cast<char>(DataBytes()[i]);
    return t;
}

uint8_t TCanControllerDataReply::Value() const
{
    const uint8_t s = Submessage();
    if (s != 2 && s != 3 && s != 6)
        NotInSubmessage();
    return Byte(1);
}

// Submessage and kind are not the same number: 4 is kind 5 and 6 is kind 4. Submessage 5 has no
// kind and throws.
int TCanErrorStatusReply::Kind() const
{
    switch (Submessage()) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 5;
    case 6: return 4;
    default: NotInSubmessage();
    }
}

uint16_t TCanErrorStatusReply::ProblemReport() const
{
    if (Submessage() != 6)
        NotInSubmessage();
    const uint8_t b2 = Byte(2), b3 = Byte(3), b4 = Byte(4);
    // Bit 15 is bit 0 of byte 2, bits 7..14 are byte 3, bits 3..6 the high nibble of byte 4 and
    // bits 0..2 its lowest three bits; bit 3 of byte 4 is dropped. Bytes 0x01, 0x23, 0x45 give
    // 0x8000 | 0x1180 | 0x20 | 5 = 0x91A5.
    return static_cast<uint16_t>((b2 & 1) << 15 | b3 << 7 | (b4 >> 4) << 3 | (b4 & 0x07));
}

TCanDeviceKind TCanDeviceQueryReply::DeviceKind() const
{
    // A wrong length means Unknown and not an exception, and it makes the two direct reads below
    // valid.
    if (DataCount() != 2)
        return TCanDeviceKind::Unknown;
    const uint8_t a = DataBytes()[0], b = DataBytes()[1];
    if (a == 1 && b == 9)
        return TCanDeviceKind::Sensor;
    if (a == 2 && b == 33)
        return TCanDeviceKind::Analyzer;
    return TCanDeviceKind::Unknown;
}

void TCanDeviceQueryReply::DescribeFields(std::string &T) const
{
    TCanReply::DescribeFields(T);
    const TCanDeviceKind k = DeviceKind();
    T += Line(std::string("Geräteklasse: ") +
              (k == TCanDeviceKind::Sensor ? "Sensor" : k == TCanDeviceKind::Analyzer ? "Analysator" : "Unbekannte Klasse"));
}

void TCanPacketReply::DescribeFields(std::string &T) const
{
    TCanReply::DescribeFields(T);
    // A first byte of 0x31 is printed as packet 1 of 3.
    T += Line("Paketnummer: " + std::to_string(PacketNumber()) + " von " + std::to_string(PacketCount()));
    std::string bytes = "Konfigurationsbyte(s):";
    for (uint8_t b : ConfigBytes())
        bytes += " " + IntToHex(b, 2);
    T += Line(bytes);
}

std::pair<uint8_t, uint8_t> TCanAnalyzerDataReply::Assignment(int I) const
{
    // Index 2 reads bytes 6 and 7, the last two that a frame can hold.
    if (I < 0 || I > 2)
        throw std::runtime_error("Assignment " + std::to_string(I) + " not in reply");
    return {Byte(2 + 2 * I), Byte(3 + 2 * I)};
}

// Bytes 01 02 03 at positions 2..4 give 0x010203.
uint32_t TCanAnalyzerDataReply::Value24() const { return uint32_t(Byte(2)) << 16 | uint32_t(Byte(3)) << 8 | Byte(4); }

std::pair<uint8_t, uint8_t> TCanWriteEepromConfirmation::Pair(int I) const
{
    if (I < 0 || I >= PairCount())
        throw std::runtime_error("CAN reply too short");
    return {Byte(2 * I), Byte(2 * I + 1)};
}

uint8_t TCanFlashReply::Sequence() const
{
    if (Submessage() != 0)
        NotInSubmessage();
    return Byte(1);
}

std::vector<uint8_t> TCanFlashReply::FlashBytes() const
{
    if (Submessage() != 0)
        NotInSubmessage();
    // Skips the submessage and the sequence byte, so a full frame yields six flash bytes.
    return Bytes(2);
}

bool TCanFlashReply::Success() const
{
    const uint8_t s = Submessage();
    if (s < 1 || s > 3)
        NotInSubmessage();
    // Only the value 1 counts as success; any other byte is a failure.
    return Byte(1) == 1;
}

// ---------------------------------------------------------------- boot loader

void TShortCanMessage::CreateLong()
{
    throw std::runtime_error("CAN-KELO-Messages sind nicht als TShortCanMessage darstellbar");
}

// Value is the constructor's own copy, so its address stays valid while the base copies the byte.
TShortCanSelectNodeCommand::TShortCanSelectNodeCommand(uint32_t Node, uint8_t Value)
    : TShortCanCommand(Node, 1, &Value, ShortCanSelectNode)
{
}

// Memory 0 with 0x0100..0x017F goes out as 00 01 00 01 7F, the end address included as given.
TShortCanProgStartCommand::TShortCanProgStartCommand(uint32_t Node, uint8_t Memory, uint16_t Start, uint16_t End)
    : TShortCanCommand(Node, 5, Cat({{Memory}, Be16(Start), Be16(End)}).data(), ShortCanProgStart)
{
}

TShortCanProgDataCommand::TShortCanProgDataCommand(uint32_t Node, const uint8_t *Data, int32_t Count)
    : TShortCanCommand(Node, Count, Data, ShortCanProgData)
{
}

namespace {
// The end addresses are the last bytes of the blocks, so block 1 gives 01 20 00 3F FF. A bad
// number throws while the base arguments are formed, before a message exists.
std::vector<uint8_t> BlankCheckData(int Block)
{
    static const uint16_t starts[5] = {0x0000, 0x2000, 0x4000, 0x8000, 0xC000};
    static const uint16_t ends[5] = {0x1FFF, 0x3FFF, 0x7FFF, 0xBFFF, 0xFFFF};
    if (Block < 0 || Block > 4)
        throw std::runtime_error("Invalid block no for blank check");
    return Cat({{1}, Be16(starts[Block]), Be16(ends[Block])});
}
// Code 0xFF for number 5 exists only here; SectorCode and the blank check stop at 4.
uint8_t EraseCode(int Block)
{
    static const uint8_t codes[6] = {0x00, 0x20, 0x40, 0x80, 0xC0, 0xFF};
    if (Block < 0 || Block > 5)
        throw std::runtime_error("Invalid block no for erase");
    return codes[Block];
}
} // namespace

TShortCanBlankCheckCommand::TShortCanBlankCheckCommand(uint32_t Node, int Block)
    : TShortCanDisplayDataCommand(Node, 5, BlankCheckData(Block).data(), ShortCanDisplayData)
{
}

TShortCanEraseBlockCommand::TShortCanEraseBlockCommand(uint32_t Node, int Block)
    : TShortCanWriteCommand(Node, 2, std::vector<uint8_t>{0, EraseCode(Block)}.data(), ShortCanWrite)
{
}

TShortCanStartAppCommand::TShortCanStartAppCommand(uint32_t Node)
    : TShortCanWriteCommand(Node, 2, std::vector<uint8_t>{3, 0}.data(), ShortCanWrite)
{
}

TShortCanWriteRegisterCommand::TShortCanWriteRegisterCommand(uint32_t Node, uint8_t Register, uint8_t Value)
    : TShortCanWriteCommand(Node, 3, std::vector<uint8_t>{1, Register, Value}.data(), ShortCanWrite)
{
}

TShortCanWriteFuseCommand::TShortCanWriteFuseCommand(uint32_t Node, uint8_t Fuse, uint8_t Value)
    : TShortCanWriteCommand(Node, 3, std::vector<uint8_t>{2, Fuse, Value}.data(), ShortCanWrite)
{
}

// The same two numbers, 2 and 0, lead the frame by which TShortCanWriteHSBCommand writes this
// value.
TShortCanReadHSBCommand::TShortCanReadHSBCommand(uint32_t Node)
    : TShortCanReadCommand(Node, 2, std::vector<uint8_t>{2, 0}.data(), ShortCanRead)
{
}

void TShortCanSelectNodeReply::DescribeFields(std::string &T) const
{
    TCanReply::DescribeFields(T);
    T += Line("Bootloader-Version: " + std::to_string(BootLoaderVersion()));
    T += Line(std::string("Bootmodus aktiv: ") + (IsBootModeActive() ? "Ja" : "Nein"));
}

// ---------------------------------------------------------------- classifier

std::unique_ptr<TCanMessage> ClassifyCanReply(std::unique_ptr<TCanMessage> M)
{
    if (!M)
        return M;
    // The reference stays valid while the new reply copies from it, because M keeps the old object
    // until the function returns.
    const TCanMessage &m = *M;
    std::unique_ptr<TCanMessage> r;
    // Standard frames number their types on their own, so the format must be tested before the
    // type.
    if (!m.Extended) {
        switch (m.Type) {
        case ShortCanSelectNode: r = std::make_unique<TShortCanSelectNodeReply>(m); break;
        case ShortCanProgStart: r = std::make_unique<TShortCanProgStartReply>(m); break;
        case ShortCanProgData: r = std::make_unique<TShortCanProgDataReply>(m); break;
        case ShortCanDisplayData: r = std::make_unique<TShortCanDisplayDataReply>(m); break;
        case ShortCanWrite: r = std::make_unique<TShortCanWriteReply>(m); break;
        case ShortCanRead: r = std::make_unique<TShortCanReadReply>(m); break;
        case ShortCanError: r = std::make_unique<TShortCanErrorReply>(m); break;
        default: r = std::make_unique<TShortCanReply>(m); break;
        }
        return r;
    }
    switch (m.Type) {
    case 9: r = std::make_unique<TCanCycleDataReply2>(m); break;
    case 10: r = std::make_unique<TCanCycleDataReply>(m); break;
    case 11: r = std::make_unique<TCanCycleDataReplyBasic>(m); break;
    case 18: r = std::make_unique<TCanShutUpReply>(m); break;
    case 22: r = std::make_unique<TCanSensorInitializationConfirmation>(m); break;
    case 32: r = std::make_unique<TCanAppStartReply>(m); break;
    case 35: r = std::make_unique<TCanControllerDataReply>(m); break;
    case 39: r = std::make_unique<TCanErrorStatusReply>(m); break;
    case 45: r = std::make_unique<TCanNNBandCRISReply>(m); break;
    case 47: r = std::make_unique<TCanGotoBootmodeReply>(m); break;
    case 55: r = std::make_unique<TCanPldBatchReply>(m); break;
    case 64: r = std::make_unique<TCanDeviceQueryReply>(m); break;
    case 65: r = std::make_unique<TCanAnalyzerQueryReply>(m); break;
    case 66: r = std::make_unique<TCanFunctionAreaReply>(m); break;
    case 67: r = std::make_unique<TCanAnalyzerDataReply>(m); break;
    case 82: r = std::make_unique<TCanSensorDataReply>(m); break;
    case 89: r = std::make_unique<TCanSensorTimeReply>(m); break;
    case 97: r = std::make_unique<TCanClearEepromConfirmation>(m); break;
    case 99: r = std::make_unique<TCanWriteEepromConfirmation>(m); break;
    case 101: r = std::make_unique<TCanReadEepromReply>(m); break;
    case 103: r = std::make_unique<TCanHardwareCheckReply>(m); break;
    case 105: r = std::make_unique<TCanEnableEEpromMemoryBlockReply>(m); break;
    case 107: r = std::make_unique<TCanBulkEepromReadReply>(m); break;
    case 109: r = std::make_unique<TCanFlashReply>(m); break;
    case 127: r = std::make_unique<TCanPortStatusReply>(m); break;
    // A 29-bit identifier has seven type bits and cannot carry 255; this value must be put into
    // Type by whoever fills the message.
    case 255: r = std::make_unique<TCanErrorFrameReply>(m); break;
    default: break;
    }
    if (r)
        return r;
    // Every received message is at least a reply.
    if (dynamic_cast<TCanReply *>(M.get()) == nullptr)
        return std::make_unique<TCanReply>(m);
    // Already a reply object, so the same object is handed back without a copy.
    return M;
}
