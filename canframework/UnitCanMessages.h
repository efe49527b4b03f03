/*
 * Gives each kind of CAN frame a class, so that callers build commands from plain arguments and
 * read replies through named accessors. Command classes add no fields; they differ in the type,
 * receiver and data layout that they pass up to TCanMessage. Reply classes add no fields either
 * and decode the copied bytes anew on each call, so a short reply shows itself when an accessor is
 * called and not when the object is made. ClassifyCanReply is the step between a received
 * TCanMessage and these reply classes. The macros that write the constructors and class names are
 * undefined again at the end.
 */
#pragma once
// The CAN message classes of the CAN tools: 29-bit commands and replies of the sensor
// bus, and the 11-bit messages of the sensors' boot loader.
//
//   29-bit identifier: type (bits 22..28) | receiver code (19..21) | address (0..18)
//   11-bit identifier: node (bits 4..10)  | boot-loader type (0..3)

#include "UnitCanPort.h"
#include "UnitProtocolStack.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Receiver kinds as a message keeps them; their codes in the identifier are 0, 1, 2, 5, 6, 7.
enum TCanReceiverKind : uint8_t {
    // The values index the table in CanReceiverCode, so neither their order nor their numbers can
    // change without it.
    CanReceiverPC = 0,
    CanReceiverSensor = 1,
    CanReceiverAnalyzer = 2,
    // From here on the kind differs from the code in the identifier: 3, 4 and 5 are sent as 5, 6
    // and 7.
    CanReceiverAllSensors = 3,
    CanReceiverAllAnalyzers = 4,
    CanReceiverAllDevices = 5
};
uint8_t CanReceiverCode(uint8_t Kind);
// Codes 3 and 4 (and anything above 7) map to the PC.
uint8_t CanReceiverKind(uint8_t Code);
// German display text; a number outside the kinds reads as PC, in line with the code it would be
// sent with.
std::string CanReceiverText(uint8_t Kind);
// ReceiverKind is a TCanReceiverKind value and is translated inside; passing an identifier code
// here would address the wrong receivers.
uint32_t CanIdentifier(uint8_t Type, uint8_t ReceiverKind, uint32_t Address);

// Base of commands and replies. An object is in one of two states: built, with a finished frame
// record as its data, or received, with bare data bytes and the fields below filled in. Use
// DataCount and DataBytes, which work in both states, rather than the raw buffer.
class TCanMessage : public TMessage {
public:
    // An empty message, filled by the stack when it receives.
    TCanMessage();
    // A 29-bit message: its data is the frame record (extended) with the identifier of
    // type, receiver code and address. A data length above 8 is kept and refused when sent.
    TCanMessage(uint8_t Type, int32_t DataLength, const uint8_t *Data, uint32_t Address, uint8_t ReceiverKind);

    // Empty type that only selects the 11-bit constructor; TShortCanMessage passes it on behalf of
    // its subclasses.
    struct ShortTag {};
    // An 11-bit boot-loader message to Node (bits 0..6 used), receiver PC.
    TCanMessage(ShortTag, uint32_t Node, int32_t DataLength, const uint8_t *Data, uint8_t Type);

    // Uses the 29-bit layout whatever Extended says. For a standard frame take the identifier from
    // FrameRecord.
    uint32_t Identifier() const { return CanIdentifier(Type, ReceiverKind, Address); }
    // The frame record of a built message, or one made from a received message's fields.
    TCanFrameRecord FrameRecord() const;
    // True after either building constructor, and carried over when a reply is made from such a
    // message.
    bool HasFrameRecord() const { return FBuilt; }
    // The data bytes, whether built (from the record) or received.
    int32_t DataCount() const;
    // Points into the message's own buffer: valid only while the message lives, and for DataCount
    // bytes.
    const uint8_t *DataBytes() const;

    // Gives several lines of German text and does not fail on a short reply, because exceptions
    // from the field texts are caught.
    std::string Describe() const;
    // Describe prints this name as the recognized class, so an override has to be kept equal to
    // the class it stands in.
    virtual std::string ClassName() const { return "TCanMessage"; }

    // Kept with eight bits, although the identifier carries seven of them in a 29-bit frame and
    // four in an 11-bit frame.
    uint8_t Type = 0;
    // A TCanReceiverKind value, not the code from the identifier.
    uint8_t ReceiverKind = 0;
    // For an 11-bit message this is the node number, 0..127.
    uint32_t Address = 0;
    // Printed by TCanReply as microseconds.
    uint32_t TimeStamp = 0;
    // Not interpreted here; FrameRecord hands it on as AdapterWordA.
    uint32_t AdapterWord = 0;
    // Selects the identifier layout in FrameRecord and the set of types in ClassifyCanReply, so it
    // must be right before either is called.
    bool Extended = false;

protected:
    // Overrides append whole lines to Text and may let accessor exceptions pass, since Describe
    // catches them.
    virtual void DescribeFields(std::string &Text) const;
    // True only when FData starts with a TCanFrameRecord. Setting it without writing such a record
    // would make DataCount read data bytes as a length.
    bool FBuilt = false;
};

// Root of the 29-bit commands. The inherited constructors take any type; the subclasses fix it and
// leave only the arguments that vary.
class TCanCommand : public TCanMessage {
public:
    using TCanMessage::TCanMessage;
    std::string ClassName() const override { return "TCanCommand"; }
};

// Base of decoded messages. It owns a copy of the data, so it does not depend on the message it
// was made from.
class TCanReply : public TCanMessage {
public:
    TCanReply() = default;
    // Copies data and all fields.
    explicit TCanReply(const TCanMessage &Message);
    std::string ClassName() const override { return "TCanReply"; }

    // Data byte Index; beyond the data raises "CAN reply too short".
    uint8_t Byte(int Index) const;
    // The rest of the data from From on, empty when nothing is left; From must be 0 or more.
    std::vector<uint8_t> Bytes(int From) const;

protected:
    void DescribeFields(std::string &Text) const override;
};

// Replaces a received message by an object of the class for its type (29-bit types, or
// the boot-loader types of a standard frame); a type without a class stays a plain reply.
std::unique_ptr<TCanMessage> ClassifyCanReply(std::unique_ptr<TCanMessage> Message);

// ---------------------------------------------------------------- 29-bit commands

#define Q60_CAN_COMMAND(Name)                                                                                   \
    std::string ClassName() const override { return #Name; }

// Type 0 without data, sent to all devices at once with address 0.
class TCanDeviceQueryCommand : public TCanCommand {
public:
    TCanDeviceQueryCommand();
    Q60_CAN_COMMAND(TCanDeviceQueryCommand)
};
class TCanAnalyzerConfigQueryCommand : public TCanCommand {
public:
    explicit TCanAnalyzerConfigQueryCommand(uint32_t Address);
    Q60_CAN_COMMAND(TCanAnalyzerConfigQueryCommand)
};
// Goes to all sensors; this class offers no form for a single one.
class TCanSwitchToPhysicalCommand : public TCanCommand {
public:
    explicit TCanSwitchToPhysicalCommand(bool Physical);
    Q60_CAN_COMMAND(TCanSwitchToPhysicalCommand)
};
// Both forms send type 16 without data and differ only in receiver and address.
class TCanDeviceResetCommand : public TCanCommand {
public:
    // One device: an analyzer or a sensor at Address.
    TCanDeviceResetCommand(uint32_t Address, bool Analyzer);
    // A group: CanReceiverAllDevices, CanReceiverAllAnalyzers or CanReceiverAllSensors.
    explicit TCanDeviceResetCommand(TCanReceiverKind Group);
    Q60_CAN_COMMAND(TCanDeviceResetCommand)
};
class TCanShutUpCommand : public TCanCommand {
public:
    // The short form reaches all devices, analyzers as well as sensors.
    explicit TCanShutUpCommand(bool ShutUp);
    // ReceiverKind takes a TCanReceiverKind value. The default address 0 suits the group kinds; a
    // single device needs its own address.
    TCanShutUpCommand(bool ShutUp, uint8_t ReceiverKind, uint32_t Address = 0);
    Q60_CAN_COMMAND(TCanShutUpCommand)
};
// Type 34 without data; ClassifyCanReply has the matching reply class under type 35.
class TCanControllerDataCommand : public TCanCommand {
public:
    explicit TCanControllerDataCommand(uint32_t Address);
    Q60_CAN_COMMAND(TCanControllerDataCommand)
};
class TCanErrorStatusCommand : public TCanCommand {
public:
    explicit TCanErrorStatusCommand(uint32_t Address);
    Q60_CAN_COMMAND(TCanErrorStatusCommand)
};
class TCanSetNNBandCRISCommand : public TCanCommand {
public:
    // Both values travel in one frame, NNB first, so they cannot be set singly with this command.
    TCanSetNNBandCRISCommand(uint32_t Address, uint8_t NNB, uint8_t CRIS);
    Q60_CAN_COMMAND(TCanSetNNBandCRISCommand)
};
class TCanGotoBootModeCommand : public TCanCommand {
public:
    explicit TCanGotoBootModeCommand(uint32_t Address);
    Q60_CAN_COMMAND(TCanGotoBootModeCommand)
};
class TCanPldBatchCommand : public TCanCommand {
public:
    // The batch is copied in the constructor, so the caller's buffer may be reused at once. One
    // frame takes eight bytes.
    TCanPldBatchCommand(uint32_t Address, const uint8_t *Batch, int32_t Count);
    Q60_CAN_COMMAND(TCanPldBatchCommand)
};
class TCanWriteEepromCommand : public TCanCommand {
public:
    // Up to 4 pairs of EEPROM address and value.
    TCanWriteEepromCommand(uint32_t Address, const std::vector<std::pair<uint8_t, uint8_t>> &Pairs);
    Q60_CAN_COMMAND(TCanWriteEepromCommand)
};
// Shares type 98 with TCanWriteEepromCommand; the absence of data is what sets the two apart.
class TCanConfigResetCommand : public TCanCommand {
public:
    explicit TCanConfigResetCommand(uint32_t Address);
    Q60_CAN_COMMAND(TCanConfigResetCommand)
};
class TCanReadEepromCommand : public TCanCommand {
public:
    // Up to 8 EEPROM addresses.
    TCanReadEepromCommand(uint32_t Address, const std::vector<uint8_t> &EepromAddresses);
    Q60_CAN_COMMAND(TCanReadEepromCommand)
};
class TCanEnableEEpromMemoryBlockCommand : public TCanCommand {
public:
    // Only the lower seven bits of Block are sent, because bit 7 is the enable flag.
    // TCanEnableEEpromMemoryBlockReply reads the same layout.
    TCanEnableEEpromMemoryBlockCommand(uint32_t Address, uint8_t Block, bool Enable);
    Q60_CAN_COMMAND(TCanEnableEEpromMemoryBlockCommand)
};
class TCanBulkEepromReadCommand : public TCanCommand {
public:
    // Count may be far more than one frame holds; TCanBulkEepromReadReply brings up to seven bytes
    // with a sequence number.
    TCanBulkEepromReadCommand(uint32_t Address, uint16_t Start, uint16_t Count);
    Q60_CAN_COMMAND(TCanBulkEepromReadCommand)
};
// The flash commands share type 108 and are told apart by the first data byte: 0 reads, 1 writes,
// 2 erases.
class TCanFlashCommand : public TCanCommand {
public:
    using TCanCommand::TCanCommand;
    Q60_CAN_COMMAND(TCanFlashCommand)
};
class TCanReadFlashCommand : public TCanFlashCommand {
public:
    // The address has 16 bits and is sent low byte first, as is the count.
    TCanReadFlashCommand(uint32_t Address, uint16_t FlashAddress, uint16_t Count);
    Q60_CAN_COMMAND(TCanReadFlashCommand)
};
class TCanWriteFlashCommand : public TCanFlashCommand {
public:
    // At most 5 bytes (8 in all with sub-command and address).
    TCanWriteFlashCommand(uint32_t Address, uint16_t FlashAddress, const uint8_t *Data, int32_t Count);
    Q60_CAN_COMMAND(TCanWriteFlashCommand)
};
class TCanEraseFlashCommand : public TCanFlashCommand {
public:
    // Sectors 0..4 (other numbers erase sector 4's code 0xC0).
    TCanEraseFlashCommand(uint32_t Address, int Sector);
    Q60_CAN_COMMAND(TCanEraseFlashCommand)
};

// ---------------------------------------------------------------- 29-bit replies

#define Q60_CAN_REPLY(Name)                                                                                     \
    explicit Name(const TCanMessage &Message) : TCanReply(Message) {}                                           \
    std::string ClassName() const override { return #Name; }

// Type 9: 8-bit values.
class TCanCycleDataReply2 : public TCanReply {
public:
    Q60_CAN_REPLY(TCanCycleDataReply2)
    uint8_t PacketNumber() const { return Byte(0) & 0x0F; }
    // Only the low byte of the cycle number, so it starts again at 0 after 255.
    uint8_t CycleLow() const { return Byte(1); }
    // std::max keeps a reply of fewer than two bytes at 0 values instead of a negative count.
    // Eight bytes give six values.
    int ValueCount() const { return std::max(DataCount() - 2, 0); }
    int Value(int Index) const;

protected:
    void DescribeFields(std::string &Text) const override;
};
// Types 10 and 11: 16-bit values, high byte first.
class TCanCycleDataReply : public TCanReply {
public:
    Q60_CAN_REPLY(TCanCycleDataReply)
    uint8_t PacketNumber() const { return Byte(0) & 0x0F; }
    uint8_t CycleLow() const { return Byte(1); }
    // Eight bytes give three values; an odd last byte belongs to no value and is not counted.
    int ValueCount() const { return std::max(DataCount() - 2, 0) / 2; }
    // Index runs from 0 to ValueCount() - 1; anything else raises "CAN reply too short".
    int Value(int Index) const;

protected:
    void DescribeFields(std::string &Text) const override;
};
// Decoded exactly like type 10; the class of its own lets a receiver tell type 11 apart.
class TCanCycleDataReplyBasic : public TCanCycleDataReply {
public:
    explicit TCanCycleDataReplyBasic(const TCanMessage &Message) : TCanCycleDataReply(Message) {}
    std::string ClassName() const override { return "TCanCycleDataReplyBasic"; }
};

// This reply and the plain ones after it have no accessors of their own: the class itself is the
// information, and their data is read with Byte or Bytes.
class TCanShutUpReply : public TCanReply { public: Q60_CAN_REPLY(TCanShutUpReply) };
class TCanSensorInitializationConfirmation : public TCanReply { public: Q60_CAN_REPLY(TCanSensorInitializationConfirmation) };
class TCanAppStartReply : public TCanReply { public: Q60_CAN_REPLY(TCanAppStartReply) };
class TCanNNBandCRISReply : public TCanReply { public: Q60_CAN_REPLY(TCanNNBandCRISReply) };
class TCanGotoBootmodeReply : public TCanReply { public: Q60_CAN_REPLY(TCanGotoBootmodeReply) };
class TCanPldBatchReply : public TCanReply { public: Q60_CAN_REPLY(TCanPldBatchReply) };
class TCanSensorTimeReply : public TCanReply { public: Q60_CAN_REPLY(TCanSensorTimeReply) };
class TCanClearEepromConfirmation : public TCanReply { public: Q60_CAN_REPLY(TCanClearEepromConfirmation) };
class TCanHardwareCheckReply : public TCanReply { public: Q60_CAN_REPLY(TCanHardwareCheckReply) };
class TCanPortStatusReply : public TCanReply { public: Q60_CAN_REPLY(TCanPortStatusReply) };
class TCanErrorFrameReply : public TCanReply { public: Q60_CAN_REPLY(TCanErrorFrameReply) };

// Type 35. Submessages 1, 4, 5 carry a text, 2, 3, 6 a byte; asking for the other
// raises "Submessage does not contain this information".
class TCanControllerDataReply : public TCanReply {
public:
    Q60_CAN_REPLY(TCanControllerDataReply)
    uint8_t Submessage() const { return Byte(0) & 0x0F; }
    // A first byte of 0x62 means submessage 2 of 6.
    uint8_t SubmessageCount() const { return Byte(0) >> 4; }
    std::string Text() const;
    // Besides the wrong submessage, a reply without a second byte also raises.
    uint8_t Value() const;
};

// Type 39. Submessages 1, 2, 3, 4, 6 are kinds 1, 2, 3, 5, 4; submessage 6 carries the
// problem report.
class TCanErrorStatusReply : public TCanReply {
public:
    // The submessage is the whole first byte here, not its low nibble as in
    // TCanControllerDataReply.
    Q60_CAN_REPLY(TCanErrorStatusReply)
    uint8_t Submessage() const { return Byte(0); }
    int Kind() const;
    // Needs submessage 6 and at least five data bytes, otherwise it raises.
    uint16_t ProblemReport() const;
};

// Unknown stands for a wrong data length as well as for a pair of bytes that is not listed.
enum class TCanDeviceKind { Unknown, Sensor, Analyzer };

class TCanDeviceQueryReply : public TCanReply {
public:
    Q60_CAN_REPLY(TCanDeviceQueryReply)
    // From exactly two data bytes: 1, 9 a sensor; 2, 33 an analyzer.
    TCanDeviceKind DeviceKind() const;

protected:
    void DescribeFields(std::string &Text) const override;
};

class TCanAnalyzerQueryReply : public TCanReply {
public:
    Q60_CAN_REPLY(TCanAnalyzerQueryReply)
    uint8_t DoorCount() const { return Byte(0); }
    uint8_t RecordCount() const { return Byte(1); }
};

class TCanFunctionAreaReply : public TCanReply {
public:
    Q60_CAN_REPLY(TCanFunctionAreaReply)
    uint8_t FunctionAreaAddress() const { return Byte(0); }
    // Reads byte 3, so a reply of fewer than four bytes raises even though the address can still
    // be read.
    uint8_t SensorCount() const { return Byte(3); }
};

// Types 67 and 82: one packet of several; byte 0 low nibble its number, high nibble the count.
class TCanPacketReply : public TCanReply {
public:
    explicit TCanPacketReply(const TCanMessage &Message) : TCanReply(Message) {}
    uint8_t PacketNumber() const { return Byte(0) & 0x0F; }
    uint8_t PacketCount() const { return Byte(0) >> 4; }
    // Up to seven bytes per packet. A reply with only its first byte gives an empty list, while an
    // empty reply still raises in PacketNumber.
    std::vector<uint8_t> ConfigBytes() const { return Bytes(1); }

protected:
    void DescribeFields(std::string &Text) const override;
};

// The same bytes can be read in three ways: as a flag, as assignments or as one 24-bit value. The
// accessors do not check which of them fits the packet, so the caller must know it from the packet
// number.
class TCanAnalyzerDataReply : public TCanPacketReply {
public:
    explicit TCanAnalyzerDataReply(const TCanMessage &Message) : TCanPacketReply(Message) {}
    std::string ClassName() const override { return "TCanAnalyzerDataReply"; }
    // The flag is the top bit of byte 1, which is also the first of the ConfigBytes.
    bool IsMaster() const { return (Byte(1) & 0x80) != 0; }
    // Assignment 0..2: function-area address and position.
    std::pair<uint8_t, uint8_t> Assignment(int Index) const;
    // Bytes 2..4, high byte first: logical address or serial identifier.
    uint32_t Value24() const;
};

// Adds no decoding to the packet layout; it separates type 82 from the analyzer's type 67.
class TCanSensorDataReply : public TCanPacketReply {
public:
    explicit TCanSensorDataReply(const TCanMessage &Message) : TCanPacketReply(Message) {}
    std::string ClassName() const override { return "TCanSensorDataReply"; }
};

class TCanWriteEepromConfirmation : public TCanReply {
public:
    Q60_CAN_REPLY(TCanWriteEepromConfirmation)
    int PairCount() const { return DataCount() / 2; }
    // Index counts from 0 to PairCount() - 1. An odd last byte forms no pair and cannot be reached
    // here.
    std::pair<uint8_t, uint8_t> Pair(int Index) const;
};

class TCanReadEepromReply : public TCanReply {
public:
    Q60_CAN_REPLY(TCanReadEepromReply)
    std::vector<uint8_t> Values() const { return Bytes(0); }
};

class TCanEnableEEpromMemoryBlockReply : public TCanReply {
public:
    Q60_CAN_REPLY(TCanEnableEEpromMemoryBlockReply)
    uint8_t Block() const { return Byte(0) & 0x7F; }
    // A byte of 0x83 reads as block 3, enabled; 0x03 as block 3, disabled.
    bool Enabled() const { return (Byte(0) & 0x80) != 0; }
};

class TCanBulkEepromReadReply : public TCanReply {
public:
    // Sequence is one byte and repeats after 256 replies, which matters when the parts of a long
    // read are put in order.
    Q60_CAN_REPLY(TCanBulkEepromReadReply)
    uint8_t Sequence() const { return Byte(0); }
    std::vector<uint8_t> EepromBytes() const { return Bytes(1); }
};

// Type 109: submessage 0 read data, 1..3 confirmations.
class TCanFlashReply : public TCanReply {
public:
    Q60_CAN_REPLY(TCanFlashReply)
    uint8_t Submessage() const { return Byte(0); }
    // Sequence and FlashBytes belong to submessage 0 and Success to 1..3. Test Submessage first,
    // because the wrong call raises.
    uint8_t Sequence() const;
    std::vector<uint8_t> FlashBytes() const;
    bool Success() const;
};

// ---------------------------------------------------------------- boot loader (11-bit)

enum TShortCanType : uint8_t {
    // The type numbers fill the low four bits of the 11-bit identifier. A command and its reply
    // share one number, so the type alone does not tell the direction.
    ShortCanSelectNode = 0,
    ShortCanProgStart = 1,
    ShortCanProgData = 2,
    ShortCanDisplayData = 3,
    ShortCanWrite = 4,
    ShortCanRead = 5,
    // Appears only as a reply; no command class here sends it.
    ShortCanError = 6
};

// Supplies the tag for the 11-bit constructor, so that the boot-loader commands pass only node,
// data and type.
class TShortCanMessage : public TCanMessage {
public:
    TShortCanMessage(uint32_t Node, int32_t DataLength, const uint8_t *Data, uint8_t Type)
        : TCanMessage(ShortTag{}, Node, DataLength, Data, Type)
    {
    }
    // A boot-loader message has no 29-bit form: always raises.
    [[noreturn]] static void CreateLong();
    std::string ClassName() const override { return "TShortCanMessage"; }
};

class TShortCanCommand : public TShortCanMessage {
public:
    using TShortCanMessage::TShortCanMessage;
    std::string ClassName() const override { return "TShortCanCommand"; }
};

class TShortCanSelectNodeCommand : public TShortCanCommand {
public:
    // Value is sent as the single data byte, unchecked.
    TShortCanSelectNodeCommand(uint32_t Node, uint8_t Value);
    Q60_CAN_COMMAND(TShortCanSelectNodeCommand)
};
class TShortCanProgStartCommand : public TShortCanCommand {
public:
    // Memory is 0 for flash and 1 for EEPROM, as the two subclasses below set it. The addresses go
    // out high byte first, unlike those of the 29-bit flash commands.
    TShortCanProgStartCommand(uint32_t Node, uint8_t Memory, uint16_t Start, uint16_t End);
    Q60_CAN_COMMAND(TShortCanProgStartCommand)
};
class TShortCanProgStartFlashCommand : public TShortCanProgStartCommand {
public:
    TShortCanProgStartFlashCommand(uint32_t Node, uint16_t Start, uint16_t End)
        : TShortCanProgStartCommand(Node, 0, Start, End)
    {
    }
    Q60_CAN_COMMAND(TShortCanProgStartFlashCommand)
};
class TShortCanProgStartEEPROMCommand : public TShortCanProgStartCommand {
public:
    TShortCanProgStartEEPROMCommand(uint32_t Node, uint16_t Start, uint16_t End)
        : TShortCanProgStartCommand(Node, 1, Start, End)
    {
    }
    Q60_CAN_COMMAND(TShortCanProgStartEEPROMCommand)
};
class TShortCanProgDataCommand : public TShortCanCommand {
public:
    // One frame carries at most eight bytes, so a longer range has to be split by the caller.
    TShortCanProgDataCommand(uint32_t Node, const uint8_t *Data, int32_t Count);
    Q60_CAN_COMMAND(TShortCanProgDataCommand)
};
// Common base for type 3; the blank check is the form that has a class of its own.
class TShortCanDisplayDataCommand : public TShortCanCommand {
public:
    using TShortCanCommand::TShortCanCommand;
    Q60_CAN_COMMAND(TShortCanDisplayDataCommand)
};
class TShortCanBlankCheckCommand : public TShortCanDisplayDataCommand {
public:
    // Blocks 0..4; any other raises "Invalid block no for blank check".
    TShortCanBlankCheckCommand(uint32_t Node, int Block);
    Q60_CAN_COMMAND(TShortCanBlankCheckCommand)
};
// Type 4 covers several actions, chosen by the first data byte: 0 erases, 1 writes a register, 2
// writes a fuse and 3 starts the application.
class TShortCanWriteCommand : public TShortCanCommand {
public:
    using TShortCanCommand::TShortCanCommand;
    Q60_CAN_COMMAND(TShortCanWriteCommand)
};
class TShortCanEraseBlockCommand : public TShortCanWriteCommand {
public:
    // Blocks 0..5 = codes 0x00, 0x20, 0x40, 0x80, 0xC0, 0xFF.
    TShortCanEraseBlockCommand(uint32_t Node, int Block);
    Q60_CAN_COMMAND(TShortCanEraseBlockCommand)
};
class TShortCanStartAppCommand : public TShortCanWriteCommand {
public:
    explicit TShortCanStartAppCommand(uint32_t Node);
    Q60_CAN_COMMAND(TShortCanStartAppCommand)
};
class TShortCanWriteRegisterCommand : public TShortCanWriteCommand {
public:
    // The data is 1, register, value. The classes generated below fix the register number.
    TShortCanWriteRegisterCommand(uint32_t Node, uint8_t Register, uint8_t Value);
    Q60_CAN_COMMAND(TShortCanWriteRegisterCommand)
};
// Makes a class whose register number is fixed. It uses Q60_CAN_COMMAND and so has to stand before
// that macro is undefined.
#define Q60_SHORT_REGISTER(Name, Code)                                                                          \
    class Name : public TShortCanWriteRegisterCommand {                                                         \
    public:                                                                                                     \
        Name(uint32_t Node, uint8_t Value) : TShortCanWriteRegisterCommand(Node, Code, Value) {}                \
        Q60_CAN_COMMAND(Name)                                                                                   \
    };
// The second argument becomes the second data byte: TShortCanWriteBTC1Command with value 0x05
// sends 01 1C 05.
Q60_SHORT_REGISTER(TShortCanWriteSBVCommand, 0x01)
Q60_SHORT_REGISTER(TShortCanWriteEBCommand, 0x06)
Q60_SHORT_REGISTER(TShortCanWriteBTC1Command, 0x1C)
Q60_SHORT_REGISTER(TShortCanWriteBTC2Command, 0x1D)
Q60_SHORT_REGISTER(TShortCanWriteBTC3Command, 0x1E)
Q60_SHORT_REGISTER(TShortCanWriteNNBCommand, 0x1F)
Q60_SHORT_REGISTER(TShortCanWriteCRISCommand, 0x20)
#undef Q60_SHORT_REGISTER
class TShortCanWriteFuseCommand : public TShortCanWriteCommand {
public:
    TShortCanWriteFuseCommand(uint32_t Node, uint8_t Fuse, uint8_t Value);
    Q60_CAN_COMMAND(TShortCanWriteFuseCommand)
};
// Writes fuse 0, so the data is 2, 0, value.
class TShortCanWriteHSBCommand : public TShortCanWriteFuseCommand {
public:
    TShortCanWriteHSBCommand(uint32_t Node, uint8_t Value) : TShortCanWriteFuseCommand(Node, 0, Value) {}
    Q60_CAN_COMMAND(TShortCanWriteHSBCommand)
};
class TShortCanReadCommand : public TShortCanCommand {
public:
    using TShortCanCommand::TShortCanCommand;
    Q60_CAN_COMMAND(TShortCanReadCommand)
};
// Sends type 5, and a type 5 reply is classified as TShortCanReadReply, whose Value is the byte
// read.
class TShortCanReadHSBCommand : public TShortCanReadCommand {
public:
    explicit TShortCanReadHSBCommand(uint32_t Node);
    Q60_CAN_COMMAND(TShortCanReadHSBCommand)
};

// Also the final class for a standard frame whose type is not in TShortCanType, such as 7.
class TShortCanReply : public TCanReply {
public:
    Q60_CAN_REPLY(TShortCanReply)
};
// Separate from Q60_CAN_REPLY because a constructor can only initialize its direct base, which is
// TShortCanReply here.
#define Q60_SHORT_REPLY(Name)                                                                                   \
    explicit Name(const TCanMessage &Message) : TShortCanReply(Message) {}                                      \
    std::string ClassName() const override { return #Name; }

class TShortCanSelectNodeReply : public TShortCanReply {
public:
    Q60_SHORT_REPLY(TShortCanSelectNodeReply)
    uint8_t BootLoaderVersion() const { return Byte(0); }
    // Only the value 1 means active. A reply of one byte still gives the version but raises here.
    bool IsBootModeActive() const { return Byte(1) == 1; }

protected:
    void DescribeFields(std::string &Text) const override;
};
class TShortCanProgStartReply : public TShortCanReply { public: Q60_SHORT_REPLY(TShortCanProgStartReply) };
class TShortCanProgDataReply : public TShortCanReply { public: Q60_SHORT_REPLY(TShortCanProgDataReply) };
class TShortCanDisplayDataReply : public TShortCanReply { public: Q60_SHORT_REPLY(TShortCanDisplayDataReply) };
class TShortCanWriteReply : public TShortCanReply { public: Q60_SHORT_REPLY(TShortCanWriteReply) };
class TShortCanReadReply : public TShortCanReply {
public:
    Q60_SHORT_REPLY(TShortCanReadReply)
    uint8_t Value() const { return Byte(0); }
};
// Has no accessor for the cause; the data bytes are available through Byte and Bytes.
class TShortCanErrorReply : public TShortCanReply { public: Q60_SHORT_REPLY(TShortCanErrorReply) };

#undef Q60_SHORT_REPLY
#undef Q60_CAN_REPLY
#undef Q60_CAN_COMMAND
