#pragma once
// The VKX message classes of the CAN tools: commands the PC builds and sends, replies
// the stack's classifier makes of received datagrams, their payload layouts and limits,
// and a German description of every message for diagnosis.

#include "UnitProtocolStack.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TKeloDateTime {
    int Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};
// "dd.mm.yyyy hh:nn:ss"
std::string FormatKeloDateTime(const TKeloDateTime &T);

struct TFunctionArea {
    uint8_t Address = 0;
    uint8_t Identifier = 0; // a letter
};

struct TModule {
    std::string Name;
    uint8_t Major = 0, Minor = 0;
    TKeloDateTime DateTime;
    uint8_t Status = 0;
};

struct TLogEntry {
    TKeloDateTime DateTime;
    uint8_t Status = 0;
    uint8_t DataLength = 0;
    uint8_t Data[300] = {};
};

struct TEventCount {
    uint8_t EventType = 0;
    uint16_t Count = 0;
};

// The text of an 'E' status byte.
std::string KeloStatusText(uint8_t Status);

class TKeloMessage : public TMessage {
public:
    static constexpr int32_t MaxPayload = 190;
    static constexpr int32_t ParameterSize = 300;

    // An empty message, filled by the stack when it receives.
    TKeloMessage();
    // A payload above 190 bytes raises "KELO message (payload) length may not exceed 200 (190) bytes".
    TKeloMessage(uint8_t Source, uint8_t Destination, char Type, uint8_t Version, const uint8_t *Payload,
                 int32_t Length);

    // The header line, the payload in hexadecimal, the class and the fields the class
    // knows, lines ending in CR LF.
    std::string Describe() const;
    virtual std::string ClassName() const { return "TKeloMessage"; }

    uint8_t Type = 0;
    uint8_t Version = 0;
    uint8_t Source = 0;
    uint8_t Destination = 0;
    uint8_t Params[ParameterSize] = {};

protected:
    // The lines of the class's own fields, each ending in CR LF; may raise on a payload
    // too short for them.
    virtual void DescribeFields(std::string &Text) const;
    // Sets the payload from the parameter area, where the constructors assemble it.
    void TakeParams(int32_t Length);
};

class TKeloCommand : public TKeloMessage {
public:
    using TKeloMessage::TKeloMessage;
    std::string ClassName() const override { return "TKeloCommand"; }
};

class TKeloReply : public TKeloMessage {
public:
    // Copies payload, type, version, both addresses and the parameter area.
    explicit TKeloReply(const TKeloMessage &Message);
    std::string ClassName() const override { return "TKeloReply"; }

    // Payload fields; a field beyond the payload raises "KELO reply too short".
    uint8_t U8(int Offset) const;
    uint16_t U16(int Offset) const;
    uint32_t U32(int Offset) const;
    int32_t I32(int Offset) const { return static_cast<int32_t>(U32(Offset)); }
    TKeloDateTime Stamp(int Offset) const;
    // Text from Offset up to a zero byte, at most MaxLength characters and within the payload.
    std::string Text(int Offset, int MaxLength) const;
    void Need(int Bytes) const;
};

// Replaces a received message by an object of the class chosen by type, version and
// (for some letters) source; a message no class matches stays as it is.
std::unique_ptr<TKeloMessage> ClassifyKeloMessage(std::unique_ptr<TKeloMessage> Message);

// ---------------------------------------------------------------- commands

class TKeloMemoryCommand100 : public TKeloCommand {
public:
    TKeloMemoryCommand100(uint8_t Source, uint8_t Destination, uint32_t Address, uint8_t Count);
    std::string ClassName() const override { return "TKeloMemoryCommand100"; }
};

class TKeloProgramCommand100 : public TKeloCommand {
public:
    TKeloProgramCommand100(uint8_t Source, uint8_t Destination, uint32_t Address, const uint8_t *Data, int32_t Count);
    std::string ClassName() const override { return "TKeloProgramCommand100"; }
};

class TKeloNewCommand100 : public TKeloCommand {
public:
    TKeloNewCommand100(uint8_t Source, uint8_t Destination, uint32_t Address);
    std::string ClassName() const override { return "TKeloNewCommand100"; }
};

class TKeloRunCommand100 : public TKeloCommand {
public:
    TKeloRunCommand100(uint8_t Source, uint8_t Destination, uint8_t Value);
    std::string ClassName() const override { return "TKeloRunCommand100"; }
};

class TKeloRunlevelCommand100 : public TKeloCommand {
public:
    TKeloRunlevelCommand100(uint8_t Source, uint8_t Destination, uint8_t RunLevel);
    // Asks for the run level (answered by an 'E' reply).
    TKeloRunlevelCommand100(uint8_t Source, uint8_t Destination);
    std::string ClassName() const override { return "TKeloRunlevelCommand100"; }
};

class TKeloVersionCommand200 : public TKeloCommand {
public:
    TKeloVersionCommand200(uint8_t Source, uint8_t Destination);
    std::string ClassName() const override { return "TKeloVersionCommand200"; }
};

class TKeloReservedCommand100 : public TKeloCommand {
public:
    TKeloReservedCommand100(uint8_t Source, uint8_t Destination, const std::string &Bytes);
    std::string ClassName() const override { return "TKeloReservedCommand100"; }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloInstallationCommand100 : public TKeloCommand {
public:
    TKeloInstallationCommand100(uint8_t Source, uint8_t Destination, char SubCommand, uint8_t Parameter);
    std::string ClassName() const override { return "TKeloInstallationCommand100"; }
};

class TKeloInstallationCommand101 : public TKeloCommand {
public:
    TKeloInstallationCommand101(uint8_t Source, uint8_t Destination, char SubCommand, uint8_t Parameter1,
                                uint8_t Parameter2);
    std::string ClassName() const override { return "TKeloInstallationCommand101"; }
};

class TKeloCycleTableCommand100 : public TKeloCommand {
public:
    TKeloCycleTableCommand100(uint8_t Source, uint8_t Destination, uint16_t Value, const uint8_t (&Block)[16],
                              const uint8_t *Data, uint8_t Count);
    std::string ClassName() const override { return "TKeloCycleTableCommand100"; }
};

// ---------------------------------------------------------------- replies

#define Q60_KELO_REPLY(Name)                                                                                    \
    explicit Name(const TKeloMessage &Message) : TKeloReply(Message) {}                                         \
    std::string ClassName() const override { return #Name; }

class TKeloErrorConfirmationMessage100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloErrorConfirmationMessage100)
    uint8_t DataIdentifier() const { return U8(0); }
    uint8_t Status() const { return U8(1); }
    std::string MessageText() const { return Text(2, 190); }
    // Byte 2 as a value (the run level of a confirmed 'U' query).
    uint8_t Value() const { return U8(2); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloMemoryReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloMemoryReply100)
    uint32_t Address() const { return U32(0); }
    uint8_t Count() const { return U8(4); }
    // The Count bytes read; raises when the payload holds fewer.
    std::vector<uint8_t> Bytes() const;
    // The reply to a read of Count bytes at Address: address and count agree and the
    // payload holds exactly the bytes the count announces.
    bool Matches(uint32_t ReadAddress, uint8_t ReadCount) const;

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloInformationReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloInformationReply100)
    std::string ProductName() const { return Text(0, 16); }
    uint8_t Year() const { return U8(16); }
    uint16_t SerialNumber() const { return U16(17); }
    uint32_t ConfigurationAddress() const { return U32(19); }
    uint8_t FunctionAreaCount() const { return U8(23); }
    TFunctionArea FunctionArea(int Index) const;

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloDoorReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloDoorReply100)
    uint8_t LeftDoor() const { return U8(1); }
    uint8_t RightDoor() const { return U8(2); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloPortsReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloPortsReply100)
    uint8_t Inputs() const { return U8(0); }
    uint8_t Outputs() const { return U8(1); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloRunReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloRunReply100)
    uint32_t StartAddress() const { return U32(1); }
    uint32_t RunLength() const { return U32(5); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloStatusReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloStatusReply100)
    uint8_t General() const { return U8(0); }
    uint16_t Sensors() const { return U16(1); }
    uint16_t FunctionAreas() const { return U16(3); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloTimeDateReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloTimeDateReply100)
    TKeloDateTime DateTime() const { return Stamp(0); }
    uint8_t LoggerHours() const { return U8(6); }
    uint8_t LoggerMinutes() const { return U8(7); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloVersionReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloVersionReply100)
    // Module 0..3: kernel, configuration, communication, application. A date value out
    // of range is clamped; Warning then gets "Wrong date/time value, adjusted to <date>".
    TModule Module(int Index, std::string *Warning = nullptr) const;

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloInstallationReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloInstallationReply100)
    uint8_t CycleNumber() const { return U8(0); }
    uint8_t ValueCount() const { return U8(1); }

protected:
    void DescribeFields(std::string &Text) const override;
};

struct TKeloCountResult {
    uint8_t Address = 0;
    uint16_t Boarding = 0;
    uint16_t Alighting = 0;
    uint8_t Status = 0;
};

class TKeloCountReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloCountReply100)
    int ResultCount() const;
    TKeloCountResult Result(int Index) const;
    // Day, hour and minute of the reply; year and month are the PC's.
    TKeloDateTime DateTime() const;

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloCountReply200 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloCountReply200)
    virtual int ResultCount() const { return Length / 6; }
    TKeloCountResult Result(int Index) const;

protected:
    void DescribeFields(std::string &Text) const override;
};

// One result at 0, then the position: latitude 6, longitude 10, altitude 14, speed
// (16 bits) 18, direction (16 bits) 20, GPS status 22, ticket status 23.
class TKeloCountReply201 : public TKeloCountReply200 {
public:
    explicit TKeloCountReply201(const TKeloMessage &Message) : TKeloCountReply200(Message) {}
    std::string ClassName() const override { return "TKeloCountReply201"; }
    int ResultCount() const override { return Length >= 6 ? 1 : 0; }
    int32_t Latitude() const { return I32(6); }
    int32_t Longitude() const { return I32(10); }
    int32_t Altitude() const { return I32(14); }
    uint16_t Speed() const { return U16(18); }
    uint16_t Direction() const { return U16(20); }
    uint8_t GpsStatus() const { return U8(22); }
    uint8_t TicketStatus() const { return U8(23); }

protected:
    void DescribeFields(std::string &Text) const override;
};

struct TBurnInElement {
    uint8_t Address = 0;
    uint16_t Mean = 0, Deviation = 0, Minimum = 0, Maximum = 0;
};

class TKeloBurnInStatisticsReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloBurnInStatisticsReply100)
    uint8_t SensorNumber() const { return U8(Shift() + 0); }
    uint8_t SensorStatus() const { return U8(Shift() + 1); }
    uint32_t ErrorCounter() const { return U32(Shift() + 2); }
    uint16_t ValueCount() const { return U16(Shift() + 6); }
    uint8_t ElementCount() const { return U8(Shift() + 8); }
    TBurnInElement Element(int Index) const;

protected:
    virtual int Shift() const { return 0; }
    void DescribeFields(std::string &Text) const override;
};

class TKeloBurnInStatisticsReply101 : public TKeloBurnInStatisticsReply100 {
public:
    explicit TKeloBurnInStatisticsReply101(const TKeloMessage &Message) : TKeloBurnInStatisticsReply100(Message) {}
    std::string ClassName() const override { return "TKeloBurnInStatisticsReply101"; }
    uint8_t PartPacket() const { return U8(0); }

protected:
    int Shift() const override { return 1; }
    void DescribeFields(std::string &Text) const override;
};

class TKeloLoggerReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloLoggerReply100)
    // Bytes 0..5 all 255.
    bool IsCountInformation() const;
    // Raise "Can't read event from count information reply" / "Can't read count
    // information from single event reply" when asked of the other kind.
    TLogEntry Event() const;
    int EventCountCount() const;
    TEventCount EventCount(int Index) const;

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloGPSReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloGPSReply100)
    int32_t Latitude() const { return I32(0); }
    int32_t Longitude() const { return I32(4); }
    int32_t Altitude() const { return I32(8); }
    int32_t Speed() const { return I32(12); }
    int32_t Direction() const { return I32(16); }
    uint8_t GpsStatus() const { return U8(20); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloGPSReply101 : public TKeloGPSReply100 {
public:
    explicit TKeloGPSReply101(const TKeloMessage &Message) : TKeloGPSReply100(Message) {}
    std::string ClassName() const override { return "TKeloGPSReply101"; }
    TKeloDateTime DateTime() const { return Stamp(21); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloExtendedStatusReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloExtendedStatusReply100)
    uint16_t Status() const { return U16(0); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloExtendedStatusReply101 : public TKeloExtendedStatusReply100 {
public:
    explicit TKeloExtendedStatusReply101(const TKeloMessage &Message) : TKeloExtendedStatusReply100(Message) {}
    std::string ClassName() const override { return "TKeloExtendedStatusReply101"; }
    int32_t Latitude() const { return I32(2); }
    int32_t Longitude() const { return I32(6); }
    int32_t Altitude() const { return I32(10); }
    int32_t Speed() const { return I32(14); }
    int32_t Direction() const { return I32(18); }
    uint8_t GpsStatus() const { return U8(22); }
    TKeloDateTime DateTime() const { return Stamp(23); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloHardwareReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloHardwareReply100)
    uint8_t RadioModem() const { return U8(0); }
    uint8_t GpsModule() const { return U8(1); }
    uint8_t TicketMachine() const { return U8(2); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloHardwareReply101 : public TKeloHardwareReply100 {
public:
    explicit TKeloHardwareReply101(const TKeloMessage &Message) : TKeloHardwareReply100(Message) {}
    std::string ClassName() const override { return "TKeloHardwareReply101"; }
    uint8_t GsmModem() const { return U8(3); }

protected:
    void DescribeFields(std::string &Text) const override;
};

class TKeloZoraveInformationReply100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloZoraveInformationReply100)
    uint16_t Bus() const { return U16(0); }

protected:
    void DescribeFields(std::string &Text) const override;
};

// Datagrams of the telematics and logger letters that come from other sources.
class TKeloGPSCommand100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloGPSCommand100)
    // The request to the telematics module: 'g' 1.0, empty payload.
    TKeloGPSCommand100(uint8_t Source, uint8_t Destination);
};
class TKeloGPSCommand101 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloGPSCommand101)
};
class TKeloHardwareCommand100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloHardwareCommand100)
};
class TKeloHardwareCommand101 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloHardwareCommand101)
};
class TKeloExtendedStatusCommand100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloExtendedStatusCommand100)
};
class TKeloExtendedStatusCommand101 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloExtendedStatusCommand101)
};
class TKeloZoraveInformationCommand100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloZoraveInformationCommand100)
};
class TKeloLoggerCommand100 : public TKeloReply {
public:
    Q60_KELO_REPLY(TKeloLoggerCommand100)
};

#undef Q60_KELO_REPLY
