/*
 * Checks the CAN message classes in both directions, first as plain objects and then through the
 * protocol stack. Command tests build an object and compare its identifier, frame kind and data
 * bytes with a table row. Reply tests go the other way: a raw frame record becomes a message, the
 * classifier picks a class from the frame kind and type number, and the accessors are read from
 * that object. The stack tests use a loopback line, where sent messages come out as record bytes
 * and fed records come back as classified messages in the order they were fed.
 */
#include "UnitCanProtocol.h"

#include "LoopbackThread.h"
#include "Q60TestSupport.h"
#include "UnitNorvCAN.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using q60test::ErrorOf;

std::vector<uint8_t> DataOf(const TCanMessage &m) { return std::vector<uint8_t>(m.DataBytes(), m.DataBytes() + m.DataCount()); }

// DataLength takes the full size of Data while at most 8 bytes are copied, so a longer vector
// would give a record that claims more than it holds. The result is the memory image of the
// record; its explicit size keeps zero bytes in the string.
std::string RecordBytes(uint32_t Id, TCanFrameKind Kind, std::vector<uint8_t> Data, uint32_t Stamp = 0, uint32_t Word = 0)
{
    TCanFrameRecord r;
    r.Identifier = Id;
    r.DataLength = int32_t(Data.size());
    // An empty vector may hand out a null pointer, which memcpy must not get even for a length of
    // zero.
    if (!Data.empty())
        std::memcpy(r.Data, Data.data(), std::min<size_t>(Data.size(), 8));
    r.FrameKind = Kind;
    r.TimeStamp = Stamp;
    r.AdapterWordA = Word;
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

// The returned object has the dynamic type the classifier chose, so the tests reach its accessors
// through dynamic_cast. Time stamp and adapter word stay 0 on this path.
std::unique_ptr<TCanMessage> Received(uint32_t Id, TCanFrameKind Kind, std::vector<uint8_t> Data)
{
    TCanFrameRecord r;
    std::string b = RecordBytes(Id, Kind, Data);
    // Copying into a real record avoids reading the string's buffer through a pointer of another
    // type.
    std::memcpy(&r, b.data(), sizeof r);
    return ClassifyCanReply(CanMessageFromRecord(r));
}

// The type starts at bit 22, the receiver code takes bits 19 to 21 and the address the 19 bits
// below. Id29(100, 1, 4) is 0x19000000 | 0x80000 | 4 = 0x19080004. Nothing is masked, so a code
// above 7 or an address above 0x7FFFF would spill into the next field.
uint32_t Id29(int Type, int Code, uint32_t Address) { return uint32_t(Type) << 22 | uint32_t(Code) << 19 | Address; }

class CanStackTest : public ::testing::Test {
protected:
    TLoopbackThread line{{&CanProtocol}};
    // Taking the written bytes also empties the line's output, so a second call sees just what was
    // sent since the first. It expects exactly one record to be waiting.
    TCanFrameRecord Sent()
    {
        std::string w = line.TakeWritten();
        TCanFrameRecord r;
        EXPECT_EQ(w.size(), sizeof r);
        // The size check above does not end the function, so the copy is limited to what was
        // really written.
        std::memcpy(&r, w.data(), std::min(w.size(), sizeof r));
        return r;
    }
};

} // namespace

// The receiver kind is an index from 0 to 5, while the code is the three-bit value in the
// identifier. They differ from kind 3 on: kind 3 is code 5, kind 4 is code 6 and kind 5 is code 7.
TEST(CanIdentifierTest, ReceiverKindsAndCodes)
{
    struct Row {
        int Kind, Code;
        const char *Text;
    } rows[] = {{0, 0, "PC"},           {1, 1, "1 Sensor"},          {2, 2, "1 Analysator"},
                {3, 5, "Alle Sensoren"}, {4, 6, "Alle Analysatoren"}, {5, 7, "Alle Geräte"}};
    for (const Row &r : rows) {
        EXPECT_EQ(CanReceiverCode(uint8_t(r.Kind)), r.Code);
        EXPECT_EQ(CanReceiverKind(uint8_t(r.Code)), r.Kind);
        EXPECT_EQ(CanReceiverText(uint8_t(r.Kind)), r.Text);
    }
    // Codes 3 and 4 have no kind and fall back to 0, the PC, as does the code for a kind past the
    // end.
    EXPECT_EQ(CanReceiverKind(3), 0);
    EXPECT_EQ(CanReceiverKind(4), 0);
    EXPECT_EQ(CanReceiverCode(6), 0);
    // The family's identifier helper agrees with this framework's.
    EXPECT_EQ(CanIdentifier(100, CanReceiverSensor, 0x2A5F3), MakeCanId(100, 1, 0x2A5F3));
}

TEST(CanIdentifierTest, CommandsIdentifiersAndData)
{
    struct Row {
        std::unique_ptr<TCanMessage> M;
        uint32_t Id;
        std::vector<uint8_t> Data;
    };
    const uint8_t batch[3] = {9, 8, 7};
    const uint8_t flash[2] = {0xAB, 0xCD};
    // The rows own their messages through unique_ptr and cannot be copied, so they are pushed one
    // by one instead of coming from an initializer list.
    std::vector<Row> rows;
    rows.push_back({std::make_unique<TCanDeviceQueryCommand>(), Id29(0, 7, 0), {}});
    rows.push_back({std::make_unique<TCanAnalyzerConfigQueryCommand>(3), Id29(1, 2, 3), {}});
    // The flag is inverted on the wire: true sends 0 and false sends 1.
    rows.push_back({std::make_unique<TCanSwitchToPhysicalCommand>(true), Id29(15, 5, 0), {0}});
    rows.push_back({std::make_unique<TCanSwitchToPhysicalCommand>(false), Id29(15, 5, 0), {1}});
    // The flag selects the receiver code, 2 for an analyzer and 1 for a sensor, and leaves the
    // data empty. The form that takes a receiver kind addresses a whole group with address 0.
    rows.push_back({std::make_unique<TCanDeviceResetCommand>(9, true), Id29(16, 2, 9), {}});
    rows.push_back({std::make_unique<TCanDeviceResetCommand>(9, false), Id29(16, 1, 9), {}});
    rows.push_back({std::make_unique<TCanDeviceResetCommand>(CanReceiverAllAnalyzers), Id29(16, 6, 0), {}});
    rows.push_back({std::make_unique<TCanShutUpCommand>(true), Id29(17, 7, 0), {1}});
    rows.push_back({std::make_unique<TCanShutUpCommand>(false, CanReceiverSensor, 12), Id29(17, 1, 12), {0}});
    rows.push_back({std::make_unique<TCanControllerDataCommand>(4), Id29(34, 1, 4), {}});
    rows.push_back({std::make_unique<TCanErrorStatusCommand>(4), Id29(38, 1, 4), {}});
    rows.push_back({std::make_unique<TCanSetNNBandCRISCommand>(4, 0x11, 0x22), Id29(44, 1, 4), {0x11, 0x22}});
    rows.push_back({std::make_unique<TCanGotoBootModeCommand>(4), Id29(46, 1, 4), {}});
    rows.push_back({std::make_unique<TCanPldBatchCommand>(4, batch, 3), Id29(54, 1, 4), {9, 8, 7}});
    // The pairs are flattened in their given order, so two pairs fill four data bytes and four
    // pairs would fill a frame.
    rows.push_back({std::make_unique<TCanWriteEepromCommand>(4, std::vector<std::pair<uint8_t, uint8_t>>{{41, 7}, {42, 8}}),
                    Id29(98, 1, 4), {41, 7, 42, 8}});
    // This shares type 98 with the EEPROM write above; the empty data is what tells the two apart.
    rows.push_back({std::make_unique<TCanConfigResetCommand>(4), Id29(98, 1, 4), {}});
    rows.push_back({std::make_unique<TCanReadEepromCommand>(0x2A5F3, std::vector<uint8_t>{1, 2, 3}),
                    Id29(100, 1, 0x2A5F3), {1, 2, 3}});
    // Bit 7 of the single data byte carries the flag and the low bits the block number: block 3
    // gives 0x83 with true and 0x03 with false.
    rows.push_back({std::make_unique<TCanEnableEEpromMemoryBlockCommand>(4, 3, true), Id29(104, 1, 4), {0x83}});
    rows.push_back({std::make_unique<TCanEnableEEpromMemoryBlockCommand>(4, 3, false), Id29(104, 1, 4), {0x03}});
    // Start and count go out as 16-bit values with the low byte first, so 0x0123 becomes 23 01 and
    // 20 becomes 14 00.
    rows.push_back({std::make_unique<TCanBulkEepromReadCommand>(4, 0x0123, 20), Id29(106, 1, 4), {0x23, 0x01, 20, 0}});
    // The flash commands share type 108 and differ in their first data byte: 0 reads, 1 writes and
    // 2 erases. Address and count follow low byte first, 0x0105 as 05 01.
    rows.push_back({std::make_unique<TCanReadFlashCommand>(4, 0x8000, 0x0105), Id29(108, 1, 4), {0, 0, 0x80, 5, 1}});
    rows.push_back({std::make_unique<TCanWriteFlashCommand>(4, 0x1234, flash, 2), Id29(108, 1, 4), {1, 0x34, 0x12, 0xAB, 0xCD}});
    // Every sector's erase code; numbers beyond the last sector erase the last one.
    const uint8_t sectorCodes[] = {0x00, 0x20, 0x40, 0x80, 0xC0};
    for (int sector = 0; sector < 5; ++sector)
        rows.push_back({std::make_unique<TCanEraseFlashCommand>(4, sector), Id29(108, 1, 4), {2, sectorCodes[sector]}});
    // A negative sector ends up at the last sector's code as well, so no number is refused here.
    for (int sector : {-1, 5, 9})
        rows.push_back({std::make_unique<TCanEraseFlashCommand>(4, sector), Id29(108, 1, 4), {2, 0xC0}});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.M->ClassName());
        EXPECT_EQ(r.M->Identifier(), r.Id);
        // The record is checked besides the object because it is the form that goes to the
        // adapter.
        const TCanFrameRecord rec = r.M->FrameRecord();
        EXPECT_EQ(rec.Identifier, r.Id);
        EXPECT_EQ(rec.FrameKind, CanFrameExtended);
        EXPECT_EQ(DataOf(*r.M), r.Data);
    }
    // Type 100 to the sensor at address A.
    EXPECT_EQ(TCanReadEepromCommand(21, {1}).Identifier(), 100u * (1u << 22) + 1u * (1u << 19) + 21u);
}

// Boot loader identifiers have 11 bits: the node in bits 4 to 10 and the command number in bits 0
// to 3. Node 5 with command 1 gives 0x051.
TEST(CanBootLoaderTest, ElevenBitIdentifiersAndData)
{
    struct Row {
        std::unique_ptr<TCanMessage> M;
        uint32_t Id;
        std::vector<uint8_t> Data;
    };
    const uint8_t prog[4] = {1, 2, 3, 4};
    std::vector<Row> rows;
    rows.push_back({std::make_unique<TShortCanSelectNodeCommand>(5, 0x33), 0x050, {0x33}});
    // Just seven bits of the node fit: 130 is 0x82, which keeps 2 and gives 0x020.
    rows.push_back({std::make_unique<TShortCanSelectNodeCommand>(130, 0), 0x020, {0}});
    // The boot loader takes addresses high byte first, opposite to the application commands:
    // 0x3FFF goes out as 3F FF. The leading byte is 0 for flash and 1 for EEPROM.
    rows.push_back({std::make_unique<TShortCanProgStartFlashCommand>(5, 0x2000, 0x3FFF), 0x051, {0, 0x20, 0x00, 0x3F, 0xFF}});
    rows.push_back({std::make_unique<TShortCanProgStartEEPROMCommand>(5, 0x0000, 0x07FF), 0x051, {1, 0, 0, 0x07, 0xFF}});
    rows.push_back({std::make_unique<TShortCanProgDataCommand>(5, prog, 4), 0x052, {1, 2, 3, 4}});
    // The block number is translated into its first and last address, so block 0 covers 0x0000 to
    // 0x1FFF and block 4 covers 0xC000 to 0xFFFF.
    rows.push_back({std::make_unique<TShortCanBlankCheckCommand>(5, 0), 0x053, {1, 0x00, 0x00, 0x1F, 0xFF}});
    rows.push_back({std::make_unique<TShortCanBlankCheckCommand>(5, 4), 0x053, {1, 0xC0, 0x00, 0xFF, 0xFF}});
    // Every block's erase code (5: the whole flash).
    const uint8_t blockCodes[] = {0x00, 0x20, 0x40, 0x80, 0xC0, 0xFF};
    // Node 127 is the highest that fits and fills the upper seven bits: 0x7F shifted by 4, plus
    // command 4, is 0x7F4.
    for (int block = 0; block <= 5; ++block)
        rows.push_back({std::make_unique<TShortCanEraseBlockCommand>(127, block), 0x7F4, {0, blockCodes[block]}});
    // These writes share command 4 and a leading 1; the second byte selects the target and the
    // third is the value. The HSB write leads with 2 instead, and starting the application with 3.
    rows.push_back({std::make_unique<TShortCanWriteSBVCommand>(5, 9), 0x054, {1, 0x01, 9}});
    rows.push_back({std::make_unique<TShortCanWriteEBCommand>(5, 9), 0x054, {1, 0x06, 9}});
    rows.push_back({std::make_unique<TShortCanWriteBTC1Command>(5, 9), 0x054, {1, 0x1C, 9}});
    rows.push_back({std::make_unique<TShortCanWriteBTC2Command>(5, 9), 0x054, {1, 0x1D, 9}});
    rows.push_back({std::make_unique<TShortCanWriteBTC3Command>(5, 9), 0x054, {1, 0x1E, 9}});
    rows.push_back({std::make_unique<TShortCanWriteNNBCommand>(5, 9), 0x054, {1, 0x1F, 9}});
    rows.push_back({std::make_unique<TShortCanWriteCRISCommand>(5, 9), 0x054, {1, 0x20, 9}});
    rows.push_back({std::make_unique<TShortCanWriteHSBCommand>(5, 9), 0x054, {2, 0, 9}});
    rows.push_back({std::make_unique<TShortCanStartAppCommand>(5), 0x054, {3, 0}});
    rows.push_back({std::make_unique<TShortCanReadHSBCommand>(5), 0x055, {2, 0}});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.M->ClassName());
        const TCanFrameRecord rec = r.M->FrameRecord();
        EXPECT_EQ(rec.Identifier, r.Id);
        EXPECT_EQ(rec.FrameKind, CanFrameStandard);
        EXPECT_FALSE(r.M->Extended);
        // An 11-bit identifier has no room for a receiver code, so the kind stays at the PC.
        EXPECT_EQ(r.M->ReceiverKind, CanReceiverPC);
        EXPECT_EQ(DataOf(*r.M), r.Data);
    }
    // Block 5 stands for the whole flash when erasing, but a blank check accepts no such number
    // and throws in the constructor.
    EXPECT_EQ(ErrorOf([] { TShortCanBlankCheckCommand(5, 5); }), "Invalid block no for blank check");
    EXPECT_EQ(ErrorOf([] { TShortCanMessage::CreateLong(); }), "CAN-KELO-Messages sind nicht als TShortCanMessage darstellbar");
}

// A type without a reply class of its own still yields a message, of the base class for its
// identifier length. Types 12 and 100 show this for 29 bits, 100 being a command's number, and
// type 9 shows it for 11 bits.
TEST(CanClassifierTest, ReceivedFramesChooseTheirClass)
{
    struct Row {
        int Type;
        const char *Class;
    } extended[] = {{9, "TCanCycleDataReply2"}, {10, "TCanCycleDataReply"}, {11, "TCanCycleDataReplyBasic"},
                    {12, "TCanReply"}, {18, "TCanShutUpReply"}, {22, "TCanSensorInitializationConfirmation"},
                    {32, "TCanAppStartReply"}, {35, "TCanControllerDataReply"}, {39, "TCanErrorStatusReply"},
                    {45, "TCanNNBandCRISReply"}, {47, "TCanGotoBootmodeReply"}, {55, "TCanPldBatchReply"},
                    {64, "TCanDeviceQueryReply"}, {65, "TCanAnalyzerQueryReply"}, {66, "TCanFunctionAreaReply"},
                    {67, "TCanAnalyzerDataReply"}, {82, "TCanSensorDataReply"}, {89, "TCanSensorTimeReply"},
                    {97, "TCanClearEepromConfirmation"}, {99, "TCanWriteEepromConfirmation"},
                    {101, "TCanReadEepromReply"}, {103, "TCanHardwareCheckReply"},
                    {105, "TCanEnableEEpromMemoryBlockReply"}, {107, "TCanBulkEepromReadReply"},
                    {109, "TCanFlashReply"}, {127, "TCanPortStatusReply"}, {100, "TCanReply"}};
    for (const Row &r : extended) {
        auto m = Received(Id29(r.Type, 0, 7), CanFrameExtended, {1, 2});
        EXPECT_EQ(m->ClassName(), r.Class) << r.Type;
        EXPECT_EQ(m->Type, r.Type);
        EXPECT_EQ(m->Address, 7u);
        EXPECT_TRUE(m->Extended);
    }
    Row standard[] = {{0, "TShortCanSelectNodeReply"}, {1, "TShortCanProgStartReply"}, {2, "TShortCanProgDataReply"},
                      {3, "TShortCanDisplayDataReply"}, {4, "TShortCanWriteReply"}, {5, "TShortCanReadReply"},
                      {6, "TShortCanErrorReply"}, {9, "TShortCanReply"}};
    for (const Row &r : standard) {
        // Node 0x20 is shifted above the four type bits, so type 6 arrives as 0x206.
        auto m = Received(uint32_t(0x20 << 4 | r.Type), CanFrameStandard, {1});
        EXPECT_EQ(m->ClassName(), r.Class) << r.Type;
        EXPECT_EQ(m->Type, r.Type);
        EXPECT_EQ(m->Address, 0x20u);
        EXPECT_FALSE(m->Extended);
    }
    // The frame kind decides before the identifier does: as a standard frame 0x123 would be type 3
    // from node 0x12.
    auto err = Received(0x123, CanFrameError, {});
    EXPECT_EQ(err->ClassName(), "TCanErrorFrameReply");
    EXPECT_EQ(err->Type, 255);
}

TEST(CanReplyTest, Accessors)
{
    auto q = Received(Id29(64, 0, 0x2A5F3), CanFrameExtended, {1, 9});
    auto *dq = dynamic_cast<TCanDeviceQueryReply *>(q.get());
    ASSERT_NE(dq, nullptr);
    EXPECT_EQ(dq->DeviceKind(), TCanDeviceKind::Sensor);
    EXPECT_EQ(dq->Address, 0x2A5F3u);
    EXPECT_EQ(dq->ReceiverKind, CanReceiverPC);
    auto a = Received(Id29(64, 0, 1), CanFrameExtended, {2, 33});
    EXPECT_EQ(dynamic_cast<TCanDeviceQueryReply *>(a.get())->DeviceKind(), TCanDeviceKind::Analyzer);
    // The leading 1 alone does not make a sensor: with a third data byte the same start gives
    // Unknown, so the length counts too.
    auto u = Received(Id29(64, 0, 1), CanFrameExtended, {1, 9, 0});
    EXPECT_EQ(dynamic_cast<TCanDeviceQueryReply *>(u.get())->DeviceKind(), TCanDeviceKind::Unknown);

    // With these bytes the problem report is 0x8000 + 0x5280 + 0x78 + 3 = 0xD2FB. The two-byte
    // reply further down has no room for it, and asking there throws.
    auto es = Received(Id29(39, 0, 4), CanFrameExtended, {6, 0, 0x01, 0xA5, 0xF3});
    auto *e = dynamic_cast<TCanErrorStatusReply *>(es.get());
    EXPECT_EQ(e->Kind(), 4);
    // bit 15 from byte 2 bit 0, 14..7 byte 3, 6..3 the high nibble of byte 4, 2..0 its low bits.
    EXPECT_EQ(e->ProblemReport(), uint16_t(0x8000 | 0xA5 << 7 | 0xF << 3 | 0x3));
    auto es1 = Received(Id29(39, 0, 4), CanFrameExtended, {4, 0});
    EXPECT_EQ(dynamic_cast<TCanErrorStatusReply *>(es1.get())->Kind(), 5);
    EXPECT_EQ(ErrorOf([&] { dynamic_cast<TCanErrorStatusReply *>(es1.get())->ProblemReport(); }),
              "Submessage does not contain this information");

    // The high nibble of the first byte is the number of submessages, here 6. The text stops at
    // the first zero, so the trailing x is not part of it.
    auto cd = Received(Id29(35, 0, 4), CanFrameExtended, {0x61, 'R', 'N', 'G', 0, 'x'});
    auto *c = dynamic_cast<TCanControllerDataReply *>(cd.get());
    EXPECT_EQ(c->SubmessageCount(), 6);
    EXPECT_EQ(c->Text(), "RNG");
    EXPECT_EQ(ErrorOf([&] { c->Value(); }), "Submessage does not contain this information");

    // The first byte names the flash operation answered. A read reply has a sequence number and
    // bytes but no success flag, and asking for the flag throws.
    auto fr = Received(Id29(109, 0, 4), CanFrameExtended, {0, 7, 0xDE, 0xAD});
    auto *f = dynamic_cast<TCanFlashReply *>(fr.get());
    EXPECT_EQ(f->Sequence(), 7);
    EXPECT_EQ(f->FlashBytes(), (std::vector<uint8_t>{0xDE, 0xAD}));
    EXPECT_EQ(ErrorOf([&] { f->Success(); }), "Submessage does not contain this information");
    auto fc = Received(Id29(109, 0, 4), CanFrameExtended, {2, 1});
    EXPECT_TRUE(dynamic_cast<TCanFlashReply *>(fc.get())->Success());

    // Values start at the third byte, 16 bits wide, high byte first and unsigned. Five bytes are
    // left here, which makes two values; the odd 0x09 is ignored.
    auto cy = Received(Id29(10, 0, 4), CanFrameExtended, {0x13, 0x44, 0x01, 0x02, 0xFF, 0xFE, 0x09});
    auto *cyc = dynamic_cast<TCanCycleDataReply *>(cy.get());
    EXPECT_EQ(cyc->PacketNumber(), 3);
    ASSERT_EQ(cyc->ValueCount(), 2);
    EXPECT_EQ(cyc->Value(0), 0x0102);
    EXPECT_EQ(cyc->Value(1), 0xFFFE);

    // Value24 and Assignment read the same bytes in two ways, both from the third byte on. Pair 1
    // lies in bytes 4 and 5; pair 2 would need bytes 6 and 7, but the reply has seven bytes in
    // all, so it throws.
    auto ad = Received(Id29(67, 0, 4), CanFrameExtended, {0x21, 0x80, 0x12, 0x34, 0x56, 2, 3});
    auto *an = dynamic_cast<TCanAnalyzerDataReply *>(ad.get());
    EXPECT_EQ(an->PacketNumber(), 1);
    EXPECT_EQ(an->PacketCount(), 2);
    EXPECT_TRUE(an->IsMaster());
    EXPECT_EQ(an->Value24(), 0x123456u);
    EXPECT_EQ(an->Assignment(1), (std::pair<uint8_t, uint8_t>{0x56, 2}));
    EXPECT_EQ(ErrorOf([&] { an->Assignment(2); }), "CAN reply too short");

    auto sn = Received(0x050, CanFrameStandard, {3, 1});
    auto *sel = dynamic_cast<TShortCanSelectNodeReply *>(sn.get());
    EXPECT_TRUE(sel->IsBootModeActive());
    EXPECT_EQ(sel->BootLoaderVersion(), 3);
}

TEST(CanReplyTest, Descriptions)
{
    TCanFrameRecord r;
    // The record is built directly because a time stamp is needed, which adds its own line to the
    // description.
    std::string b = RecordBytes(Id29(64, 0, 0x2A5F3), CanFrameExtended, {1, 9}, 123456);
    std::memcpy(&r, b.data(), sizeof r);
    auto q = ClassifyCanReply(CanMessageFromRecord(r));
    EXPECT_EQ(q->Describe(), "CAN-Nachricht mit Kennung $40, Empfänger \"PC\", Adresse $2A5F3, Länge 2 Byte(s):\r\n"
                             "01 09 \r\n"
                             "Erkannte Klasse: TCanDeviceQueryReply\r\n"
                             "CAN-Zeitmarke: 123456 µs\r\n"
                             "Geräteklasse: Sensor\r\n");
    // Without data the header ends without a colon and no dump follows; this command also prints
    // no time stamp line.
    EXPECT_EQ(TCanDeviceQueryCommand().Describe(),
              "CAN-Nachricht mit Kennung $00, Empfänger \"Alle Geräte\", Adresse $00000, Länge 0 Byte(s)\r\n"
              "Erkannte Klasse: TCanDeviceQueryCommand\r\n");
    auto sn = Received(0x050, CanFrameStandard, {3, 0});
    EXPECT_NE(sn->Describe().find("Bootloader-Version: 3\r\nBootmodus aktiv: Nein\r\n"), std::string::npos);
    // Type 9 carries one byte per value, unlike the 16-bit values of type 10, so 17 and 18 are two
    // values.
    auto cy = Received(Id29(9, 0, 4), CanFrameExtended, {0x02, 0x44, 17, 18});
    EXPECT_NE(cy->Describe().find("Paketnummer: 2\r\nUmlauf (low): 68\r\nAnz. Meßwerte: 2\r\n1. Meßwert: 17\r\n2. Meßwert: 18\r\n"),
              std::string::npos);
}

TEST_F(CanStackTest, SendingWritesTheFrameRecord)
{
    // With true the framework takes over the heap object and frees it after sending.
    line.SendMessage(&CanProtocol, new TCanReadEepromCommand(4, {7, 8}), true);
    TCanFrameRecord r = Sent();
    EXPECT_EQ(r.Identifier, Id29(100, 1, 4));
    EXPECT_EQ(r.DataLength, 2);
    EXPECT_EQ(r.Data[0], 7);
    EXPECT_EQ(r.FrameKind, CanFrameExtended);

    TShortCanSelectNodeCommand sel(5, 1);
    // The message lives on the stack, so it is passed with false; freeing it would be undefined
    // behaviour.
    line.SendMessage(&CanProtocol, &sel, false);
    r = Sent();
    EXPECT_EQ(r.Identifier, 0x050u);
    EXPECT_EQ(r.FrameKind, CanFrameStandard);
}

// The limit is enforced on sending, not on construction: one operation byte, two address bytes and
// six data bytes make nine, and the object is still built. A refused message must leave nothing on
// the line.
TEST_F(CanStackTest, NineDataBytesAreRefused)
{
    const uint8_t six[6] = {};
    TCanWriteFlashCommand tooLong(4, 0, six, 6);
    EXPECT_EQ(ErrorOf([&] { line.SendMessage(&CanProtocol, &tooLong, false); }),
              "CAN messages may not exceed 8 bytes of data");
    EXPECT_TRUE(line.TakeWritten().empty());
    // A plain message has no CAN identifier or frame to write and is refused by its type.
    TMessage plain(nullptr, 52);
    EXPECT_EQ(ErrorOf([&] { line.SendMessage(&CanProtocol, &plain, false); }), "Invalid message type");
}

// All three records are fed before the first receive, so this also checks that they are separated
// correctly and keep their order.
TEST_F(CanStackTest, ReceivedRecordsBecomeClassifiedReplies)
{
    line.Feed(RecordBytes(Id29(64, 0, 0x1234), CanFrameExtended, {1, 9}, 777, 5));
    line.Feed(RecordBytes(Id29(12, 0, 3), CanFrameExtended, {}));
    line.Feed(RecordBytes(0x7F0, CanFrameStandard, {2, 1}));
    auto m1 = line.ReceiveMessage(&CanProtocol, 2000);
    auto *q = dynamic_cast<TCanDeviceQueryReply *>(m1.get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Address, 0x1234u);
    EXPECT_EQ(q->TimeStamp, 777u);
    EXPECT_EQ(q->AdapterWord, 5u);
    EXPECT_EQ(q->DeviceKind(), TCanDeviceKind::Sensor);
    auto m2 = line.ReceiveMessage(&CanProtocol, 2000);
    EXPECT_EQ(static_cast<TCanMessage *>(m2.get())->ClassName(), "TCanReply");
    auto m3 = line.ReceiveMessage(&CanProtocol, 2000);
    auto *s = dynamic_cast<TShortCanSelectNodeReply *>(m3.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Address, 127u);
    // A record that stops short is dropped.
    line.Feed(RecordBytes(Id29(64, 0, 1), CanFrameExtended, {1, 9}).substr(0, 30));
    // The timeout is the proof here: nothing reached the queue within half a second.
    EXPECT_EQ(ErrorOf([&] { line.ReceiveMessage(&CanProtocol, 500); }), "Timeout while getting message from queue");
}
