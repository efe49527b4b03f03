/*
 * Checks the KELO protocol from single messages up to a serial conversation with the simulator.
 * Helpers build raw datagrams and received messages, so that encoding, classification, payload
 * accessors and descriptions can be compared with fixed bytes and texts. The stack tests feed
 * bytes into a loopback line and wait on the protocol's queue, where a timeout stands for a
 * rejected datagram. The simulator tests start a child process and send real commands; there the
 * queue is cleared before a request and the thread must be active before replies are read.
 */
#include "UnitKeloProtocol.h"

#include "LoopbackThread.h"
#include "Q60TestSupport.h"
#include "SimChild.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using q60test::B;
using q60test::ErrorOf;

// Builds the wire form independently of the encoder: the letters KELO, destination, source,
// length, type, version, payload and check byte. This frame adds ten bytes to the payload.
std::string Datagram(int dst, int src, char type, int version, const std::string &payload)
{
    std::string d = "KELO";
    d += char(dst);
    d += char(src);
    // The length byte also counts type and version, so a payload of one byte gives 3 and an empty
    // one gives 2.
    d += char(payload.size() + 2);
    d += type;
    d += char(version);
    d += payload;
    // The check byte is the exclusive or of all bytes before it, including the four letters,
    // starting from 0xFF.
    uint8_t c = 0xFF;
    for (char x : d)
        c ^= uint8_t(x);
    return d + char(c);
}

// Source comes before destination here, as in the message constructor, while Datagram follows the
// wire and takes the destination first. The default destination 254 is the address the commands in
// these tests are sent from.
TKeloMessage Received(int src, char type, int version, const std::string &payload, int dst = 254)
{
    return TKeloMessage(uint8_t(src), uint8_t(dst), type, uint8_t(version),
                        reinterpret_cast<const uint8_t *>(payload.data()), int32_t(payload.size()));
}

// The classifier takes over the plain message and hands back an object of the chosen class, or a
// plain message if none fits.
std::unique_ptr<TKeloMessage> Classified(int src, char type, int version, const std::string &payload)
{
    return ClassifyKeloMessage(std::make_unique<TKeloMessage>(Received(src, type, version, payload)));
}

class KeloStackTest : public ::testing::Test {
protected:
    TLoopbackThread line{{&KeloUniversalProtocol}};

    // Throws on a timeout instead of returning null, which is how the tests below prove that
    // nothing arrived.
    std::unique_ptr<TMessage> Next(int ms = 2000) { return line.ReceiveMessage(&KeloUniversalProtocol, ms); }
};

} // namespace

// The first message is compared with bytes written out one by one, so the Datagram helper is not
// needed to judge it. Later comparisons can then use the helper.
TEST_F(KeloStackTest, SendsTheDatagramByteForByte)
{
    const uint8_t two = 2;
    // The constructor takes source 254 before destination 1, but on the wire the destination goes
    // first.
    auto *m = new TKeloCommand(254, 1, 'U', 0x10, &two, 1);
    line.SendMessage(&KeloUniversalProtocol, m, true);
    uint8_t check = 0xFF;
    for (int b : std::initializer_list<int>{'K', 'E', 'L', 'O', 1, 254, 3, 'U', 0x10, 2})
        check ^= uint8_t(b);
    EXPECT_EQ(line.TakeWritten(), B({'K', 'E', 'L', 'O', 1, 254, 3, 'U', 0x10, 2, check}));

    // The payload is a four-byte address, low byte first, and a count: 0x00012345 becomes 45 23 01
    // 00, followed by 16.
    TKeloMemoryCommand100 read(254, 1, 0x00012345, 16);
    line.SendMessage(&KeloUniversalProtocol, &read, false);
    EXPECT_EQ(line.TakeWritten(), Datagram(1, 254, 'M', 0x10, B({0x45, 0x23, 0x01, 0x00, 16})));
    EXPECT_EQ(EncodeKeloDatagram(read), Datagram(1, 254, 'M', 0x10, B({0x45, 0x23, 0x01, 0x00, 16})));
}

// The type check comes before any output, so a refused message leaves no partial datagram on the
// line.
TEST_F(KeloStackTest, OnlyKeloMessagesPassItsLayers)
{
    TMessage plain(nullptr, 2);
    EXPECT_EQ(ErrorOf([&] { line.SendMessage(&KeloUniversalProtocol, &plain, false); }), "Invalid message type");
    EXPECT_TRUE(line.TakeWritten().empty());
}

TEST_F(KeloStackTest, ReceivesAndClassifiesADatagram)
{
    line.Feed(Datagram(254, 1, 'E', 0x10, B({'M', 0x14})));
    auto m = Next();
    auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(m.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Source, 1);
    EXPECT_EQ(e->Destination, 254);
    EXPECT_EQ(e->DataIdentifier(), 'M');
    EXPECT_EQ(e->Status(), 0x14);
    // Length counts just the payload, 2 here, although the length byte on the wire was 4.
    EXPECT_EQ(e->Length, 2);
}

TEST_F(KeloStackTest, ADatagramWithoutItsFirstLetterIsAccepted)
{
    // The check byte was computed with the K included, so the receiver has to count the lost
    // letter in for the datagram to pass.
    line.Feed(Datagram(254, 1, 'M', 0x10, B({0, 0, 0, 0, 1, 0x5A})).substr(1));
    auto m = Next();
    auto *r = dynamic_cast<TKeloMemoryReply100 *>(m.get());
    ASSERT_NE(r, nullptr);
    // Address and count of the reply must both equal those of the read it answers.
    EXPECT_TRUE(r->Matches(0, 1));
    EXPECT_EQ(r->Bytes(), std::vector<uint8_t>{0x5A});
}

TEST_F(KeloStackTest, AStrayByteIsDroppedAndTheNextDatagramReceived)
{
    // The receiver has to skip the stray byte and find the start again without losing the datagram
    // behind it.
    line.Feed("\x07" + Datagram(254, 1, 'X', 0x10, "abc"));
    auto m = Next();
    ASSERT_TRUE(m);
    auto *k = dynamic_cast<TKeloMessage *>(m.get());
    ASSERT_NE(k, nullptr);
    // Type X has no reply class, so the message arrives in its plain form with its payload intact.
    EXPECT_EQ(k->ClassName(), "TKeloMessage");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(k->Data()), size_t(k->Length)), "abc");
    // The stray byte must not show up as a message of its own.
    EXPECT_EQ(ErrorOf([&] { Next(300); }), "Timeout while getting message from queue");
}

TEST_F(KeloStackTest, DamagedDatagramsReachNoQueue)
{
    std::string bad = Datagram(254, 1, 'E', 0x10, B({'U', 0}));
    // One flipped bit in the check byte is enough to have the datagram dropped.
    bad.back() = char(bad.back() ^ 0x01);
    line.Feed(bad);
    line.Feed(Datagram(254, 1, 'E', 0x10, "").substr(0, 6) + B({1}));   // L = 1
    // The start is broken at the fourth letter. The datagram before it fails on its length,
    // because 1 is less than the two bytes needed for type and version.
    line.Feed("KELX");
    // A single timeout covers all three damaged inputs, since any message from them would end the
    // wait.
    EXPECT_EQ(ErrorOf([&] { Next(1500); }), "Timeout while getting message from queue");
    // The line recovers: the next whole datagram arrives.
    line.Feed(Datagram(254, 1, 'E', 0x10, B({'U', 0})));
    EXPECT_TRUE(Next());
}

namespace {
// A protocol whose stack leaves its bytes where they are, so a test can count them.
class TKeepStack : public TProtocolStack {
public:
    using TProtocolStack::TProtocolStack;
};
// Supplies a second protocol for the same line that takes nothing out of its buffer.
class TKeepProtocol : public TProtocol {
public:
    std::string GetName() const override { return "Keep"; }
    std::unique_ptr<TProtocolStack> CreateStack(TCommunicationThread *t) const override
    {
        return std::make_unique<TKeepStack>(t);
    }
};
// Threads are given protocols by address and use that address as the key, so the object lives at
// namespace scope and outlasts them.
const TKeepProtocol KeepProtocol;
} // namespace

// Each protocol has a buffer of its own. What the KELO stack consumes must therefore still be
// there in full for the other protocol.
TEST(CommunicationThreadTest, EveryBoundProtocolReceivesEveryByte)
{
    TLoopbackThread line({&KeepProtocol, &KeloUniversalProtocol});
    EXPECT_EQ(line.BufferFor(&KeepProtocol)->Name(), "Keep@Loop");
    EXPECT_EQ(line.BufferFor(&KeloUniversalProtocol)->Name(), "Universal KELO protocol@Loop");
    const std::string d = Datagram(254, 1, 'E', 0x10, B({'U', 3}));
    line.Feed(d);
    // Waiting for the KELO message first makes sure the line has worked through the fed bytes
    // before they are counted.
    auto m = line.ReceiveMessage(&KeloUniversalProtocol, 2000);
    EXPECT_NE(dynamic_cast<TKeloErrorConfirmationMessage100 *>(m.get()), nullptr);
    EXPECT_EQ(line.BytesAvailable(&KeepProtocol), int32_t(d.size()));
    EXPECT_TRUE(line.HasData(&KeepProtocol));
    std::string back(d.size(), '\0');
    int32_t n = int32_t(back.size());
    line.Read(&KeepProtocol, reinterpret_cast<uint8_t *>(back.data()), n);
    EXPECT_EQ(back, d);
}

// Type and version choose the class, and for some types the source decides between reply and
// command. Types G, g, H, h, i and s are replies from 253 and commands from the other sources
// listed; for L it is 252 that marks the command. A version without a class, such as C with 0x11,
// stays a plain message.
TEST(KeloClassifierTest, TypeVersionAndSourceChooseTheClass)
{
    struct Row {
        char Type;
        int Version, Source;
        const char *Class;
    } rows[] = {
        {'C', 0x10, 1, "TKeloCountReply100"},       {'C', 0x20, 1, "TKeloCountReply200"},
        {'C', 0x21, 1, "TKeloCountReply201"},       {'C', 0x11, 1, "TKeloMessage"},
        {'D', 0x10, 1, "TKeloDoorReply100"},        {'E', 0x10, 1, "TKeloErrorConfirmationMessage100"},
        {'G', 0x10, 253, "TKeloGPSReply100"},       {'G', 0x10, 1, "TKeloGPSCommand100"},
        {'g', 0x11, 253, "TKeloGPSReply101"},       {'g', 0x11, 7, "TKeloGPSCommand101"},
        {'H', 0x10, 253, "TKeloHardwareReply100"},  {'h', 0x11, 253, "TKeloHardwareReply101"},
        {'H', 0x10, 2, "TKeloHardwareCommand100"},  {'h', 0x11, 2, "TKeloHardwareCommand101"},
        {'I', 0x10, 1, "TKeloInformationReply100"}, {'I', 0x11, 1, "TKeloMessage"},
        {'L', 0x10, 252, "TKeloLoggerCommand100"},  {'L', 0x10, 1, "TKeloLoggerReply100"},
        {'M', 0x10, 1, "TKeloMemoryReply100"},      {'O', 0x10, 1, "TKeloPortsReply100"},
        {'Q', 0x10, 1, "TKeloBurnInStatisticsReply100"}, {'Q', 0x11, 1, "TKeloBurnInStatisticsReply101"},
        {'R', 0x10, 1, "TKeloRunReply100"},         {'S', 0x10, 1, "TKeloStatusReply100"},
        {'T', 0x10, 1, "TKeloTimeDateReply100"},    {'V', 0x10, 1, "TKeloVersionReply100"},
        {'Y', 0x10, 1, "TKeloInstallationReply100"}, {'i', 0x10, 253, "TKeloZoraveInformationReply100"},
        {'i', 0x10, 1, "TKeloZoraveInformationCommand100"}, {'s', 0x10, 253, "TKeloExtendedStatusReply100"},
        {'s', 0x11, 253, "TKeloExtendedStatusReply101"}, {'s', 0x10, 3, "TKeloExtendedStatusCommand100"},
        {'s', 0x11, 3, "TKeloExtendedStatusCommand101"}, {'X', 0x10, 1, "TKeloMessage"},
    };
    for (const Row &r : rows) {
        // Two payload bytes are too few for many of these classes. Choosing the class must not
        // depend on the payload being complete, as the accessors check that later.
        auto m = Classified(r.Source, r.Type, r.Version, "ab");
        EXPECT_EQ(m->ClassName(), r.Class) << r.Type << " " << r.Version << " " << r.Source;
        EXPECT_EQ(m->Type, uint8_t(r.Type));
        EXPECT_EQ(m->Length, 2);
    }
}

// A payload holds at most 190 bytes, and the smaller limits follow from it: a memory command
// spends four bytes on the address and one on the count, which leaves 185.
TEST(KeloMessageTest, ConstructionLimits)
{
    // ErrorOf returns this text when nothing was thrown, so the line checks that the largest
    // allowed size passes.
    EXPECT_EQ(ErrorOf([] { TKeloMemoryCommand100(254, 1, 0, 185); }), "no exception");
    EXPECT_EQ(ErrorOf([] { TKeloMemoryCommand100(254, 1, 0, 186); }),
              "Cannot read memory blocks larger than 185 bytes within one KELO frame");
    uint8_t data[186] = {};
    EXPECT_EQ(ErrorOf([&] { TKeloProgramCommand100(254, 1, 0x100, data, 186); }),
              "Cannot program memory blocks larger than 185 bytes within one KELO frame");
    // Size and address are tested apart: the call above has an even address and too much data,
    // this one a small block at an odd address.
    EXPECT_EQ(ErrorOf([&] { TKeloProgramCommand100(254, 1, 0x101, data, 2); }),
              "Cannot program memory blocks beginning at odd addresses");
    TKeloProgramCommand100 p(254, 1, 0x100, data, 185);
    // 185 data bytes plus the five leading bytes reach the payload limit exactly.
    EXPECT_EQ(p.Length, 190);
    uint8_t big[191] = {};
    EXPECT_EQ(ErrorOf([&] { TKeloMessage(254, 1, 'X', 0x10, big, 191); }),
              "KELO message (payload) length may not exceed 200 (190) bytes");
    const uint8_t block[16] = {};
    // The cycle table puts 19 bytes before its data: a two-byte number, the 16-byte block and a
    // count. So 171 bytes give 190 and still fit, while 172 give 191 and run into the general
    // payload check.
    EXPECT_EQ(ErrorOf([&] { TKeloCycleTableCommand100(254, 1, 40000, block, big, 171); }), "no exception");
    EXPECT_EQ(ErrorOf([&] { TKeloCycleTableCommand100(254, 1, 40000, block, big, 172); }),
              "KELO message (payload) length may not exceed 200 (190) bytes");
}

TEST(KeloMessageTest, CommandPayloads)
{
    struct Row {
        std::unique_ptr<TKeloMessage> M;
        char Type;
        int Version;
        std::string Payload;
    };
    const uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t table[2] = {0xAA, 0xBB};
    // Numbers wider than a byte go out low byte first: 0x20000 becomes 00 00 02 00, and 40000,
    // which is 0x9C40, becomes 40 9C. The run level is optional, and without it the payload is
    // empty instead of holding a default.
    Row rows[] = {
        {std::make_unique<TKeloNewCommand100>(254, 1, 0x20000), 'N', 0x10, B({0, 0, 2, 0})},
        {std::make_unique<TKeloRunCommand100>(254, 1, 7), 'R', 0x10, B({7})},
        {std::make_unique<TKeloRunlevelCommand100>(254, 1, 4), 'U', 0x10, B({4})},
        {std::make_unique<TKeloRunlevelCommand100>(254, 1), 'U', 0x10, ""},
        {std::make_unique<TKeloVersionCommand200>(254, 1), 'V', 0x20, ""},
        {std::make_unique<TKeloReservedCommand100>(254, 1, "DEBUG ON"), 'X', 0x10, "DEBUG ON"},
        {std::make_unique<TKeloInstallationCommand100>(254, 1, 'E', 5), 'Y', 0x10, B({'E', 5})},
        {std::make_unique<TKeloInstallationCommand101>(254, 1, 'S', 5, 100), 'Y', 0x11, B({'S', 5, 100})},
        {std::make_unique<TKeloCycleTableCommand100>(254, 1, 40000, block, table, 2), 'Z', 0x10,
         B({0x40, 0x9C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 2, 0xAA, 0xBB})},
        {std::make_unique<TKeloGPSCommand100>(254, 253), 'g', 0x10, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.M->ClassName());
        EXPECT_EQ(r.M->Type, uint8_t(r.Type));
        EXPECT_EQ(r.M->Version, r.Version);
        // Building the string with an explicit length keeps payloads that contain zero bytes
        // comparable.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.M->Data()), size_t(r.M->Length)), r.Payload);
    }
}

// Codes without a text of their own, such as 0x05 and 0x16, give the unknown error, which differs
// from the unspecific error of 0x0F.
TEST(KeloMessageTest, StatusTexts)
{
    struct Row {
        int Status;
        const char *Text;
    } rows[] = {{0x00, "OK - no error"}, {0x01, "Received frame is not valid"}, {0x02, "Syntax error"},
                {0x03, "Incompatible KELO version"}, {0x04, "Unknown datagram"}, {0x05, "Unknown error"},
                {0x0F, "Unspecific error"}, {0x10, "Execution error"}, {0x11, "Wrong or unknown function address"},
                {0x12, "Analyzer is busy"}, {0x13, "Wrong or insufficient baud rate"},
                {0x14, "Wrong or unknown memory address"}, {0x15, "Error while writing to memory"},
                {0x16, "Unknown error"}, {0xFF, "Communication test"}};
    for (const Row &r : rows)
        EXPECT_EQ(KeloStatusText(uint8_t(r.Status)), r.Text) << r.Status;
}

TEST(KeloMessageTest, Descriptions)
{
    struct Row {
        std::unique_ptr<TKeloMessage> M;
        std::string Text;
    };
    std::vector<Row> rows;
    // The first two bytes are data identifier and status; anything behind them is shown as message
    // text.
    rows.push_back({Classified(1, 'E', 0x10, B({'U', 0x13, 'B', 'a', 'd'})),
                    "KELO-Nachricht von Gerät $01 an Gerät $FE vom Typ \"E\" [Version 1.0], Länge 5 Byte(s):\r\n"
                    "55 13 42 61 64 \r\n"
                    "Erkannte Klasse: TKeloErrorConfirmationMessage100\r\n"
                    "Datenkennung: $55 (\"U\")\r\n"
                    "Status: $13 (Wrong or insufficient baud rate)\r\n"
                    "Meldungstext: \"Bad\"\r\n"});
    // Byte 13 is a control character, so the identifier is shown as a number without the quoted
    // letter. With two bytes there is no message text, and its line is left out.
    rows.push_back({Classified(1, 'E', 0x10, B({13, 0x05})),
                    "KELO-Nachricht von Gerät $01 an Gerät $FE vom Typ \"E\" [Version 1.0], Länge 2 Byte(s):\r\n"
                    "0D 05 \r\n"
                    "Erkannte Klasse: TKeloErrorConfirmationMessage100\r\n"
                    "Datenkennung: $0D\r\n"
                    "Status: $05 (Unknown error)\r\n"});
    // The name fills 16 bytes, padded with zeros that are not shown. Then come the year, a
    // two-byte serial number, a four-byte address, the number of areas and two bytes for each
    // area. D2 04 read low byte first is 0x04D2, or 1234.
    rows.push_back({Classified(2, 'I', 0x10,
                               std::string("Q60C") + std::string(12, '\0') + B({7, 0xD2, 0x04, 0, 0x40, 0, 0, 1, 1, 'A'})),
                    "KELO-Nachricht von Gerät $02 an Gerät $FE vom Typ \"I\" [Version 1.0], Länge 26 Byte(s):\r\n"
                    "51 36 30 43 00 00 00 00 00 00 00 00 00 00 00 00 07 D2 04 00 40 00 00 01 01 41 \r\n"
                    "Erkannte Klasse: TKeloInformationReply100\r\n"
                    "Produktbezeichnung: Q60C\r\n"
                    "Baujahr: 7\r\n"
                    "Seriennummer: 1234\r\n"
                    "Konfigurationsadresse: $00004000\r\n"
                    "Anzahl Funktionsbereiche: 1\r\n"
                    "1. Funktionsbereich: Adresse $01, Funktionskennung \"A\"\r\n"});
    // Six bytes of 255 take the place of the date and mark a list of counts. Each entry has a type
    // and a two-byte count: 20 01 is 0x0120, which is 288.
    rows.push_back({Classified(1, 'L', 0x10, B({255, 255, 255, 255, 255, 255, 3, 10, 0, 4, 0x20, 1})),
                    "KELO-Nachricht von Gerät $01 an Gerät $FE vom Typ \"L\" [Version 1.0], Länge 12 Byte(s):\r\n"
                    "FF FF FF FF FF FF 03 0A 00 04 20 01 \r\n"
                    "Erkannte Klasse: TKeloLoggerReply100\r\n"
                    "Anzahl Log-Ergebnisse: 2\r\n"
                    "1. Log-Ergebnis: 10 Ereignis(se) vom Typ $03\r\n"
                    "2. Log-Ergebnis: 288 Ereignis(se) vom Typ $04\r\n"});
    // The top bit of a door byte means moving and the other seven give the percentage: 0xA8 is 128
    // + 40, so 40 percent and moving.
    rows.push_back({Classified(1, 'D', 0x10, B({0, 0x80 | 40, 100})),
                    "KELO-Nachricht von Gerät $01 an Gerät $FE vom Typ \"D\" [Version 1.0], Länge 3 Byte(s):\r\n"
                    "00 A8 64 \r\n"
                    "Erkannte Klasse: TKeloDoorReply100\r\n"
                    "Linke Tür: 40 %,  in Bewegung\r\n"
                    "Rechte Tür: 100 %,  im Stillstand\r\n"});
    // A command runs from the PC to the device, so the two addresses in the header are swapped
    // against the replies above.
    rows.push_back({std::make_unique<TKeloReservedCommand100>(254, 1, "DEBUG ON"),
                    "KELO-Nachricht von Gerät $FE an Gerät $01 vom Typ \"X\" [Version 1.0], Länge 8 Byte(s):\r\n"
                    "44 45 42 55 47 20 4F 4E \r\n"
                    "Erkannte Klasse: TKeloReservedCommand100\r\n"
                    "Kommando: \"DEBUG ON\"\r\n"});
    // Version 2.0 of type V has no reply class and stays a plain message. With an empty payload
    // the colon and the dump are left out.
    rows.push_back({Classified(1, 'V', 0x20, ""),
                    "KELO-Nachricht von Gerät $01 an Gerät $FE vom Typ \"V\" [Version 2.0], Länge 0 Byte(s)\r\n"
                    "Erkannte Klasse: TKeloMessage\r\n"});
    for (const Row &r : rows)
        EXPECT_EQ(r.M->Describe(), r.Text);

    // 40 bytes: 32 on the first line of the dump, 8 on the second.
    std::string row32, row8;
    for (int i = 0; i < 32; ++i)
        row32 += "11 ";
    for (int i = 0; i < 8; ++i)
        row8 += "11 ";
    // The search starts with the colon and line end of the header, so the dump must begin right
    // there and break after exactly 32 bytes.
    EXPECT_NE(Classified(1, 'X', 0x10, std::string(40, '\x11'))->Describe().find(":\r\n" + row32 + "\r\n" + row8 + "\r\n"),
              std::string::npos);
}

TEST(KeloMessageTest, CountReplyResults)
{
    // The first result takes nine bytes: address, three bytes of date and time, two counts of two
    // bytes and a status.
    auto one = Classified(1, 'C', 0x10, B({1, 17, 8, 30, 5, 0, 3, 0, 0x80}));
    auto *c1 = dynamic_cast<TKeloCountReply100 *>(one.get());
    ASSERT_NE(c1, nullptr);
    ASSERT_EQ(c1->ResultCount(), 1);
    EXPECT_EQ(c1->Result(0).Boarding, 5);
    EXPECT_EQ(c1->Result(0).Alighting, 3);
    EXPECT_EQ(c1->DateTime().Day, 17);
    // Further results take six bytes each because the date is not repeated. The second has the
    // counts 09 00 and 01 01, low byte first, which are 9 and 257.
    auto two = Classified(1, 'C', 0x10, B({1, 17, 8, 30, 5, 0, 3, 0, 0x80, 2, 9, 0, 1, 1, 0}));
    auto *c2 = dynamic_cast<TKeloCountReply100 *>(two.get());
    ASSERT_EQ(c2->ResultCount(), 2);
    EXPECT_EQ(c2->Result(1).Address, 2);
    EXPECT_EQ(c2->Result(1).Boarding, 9);
    EXPECT_EQ(c2->Result(1).Alighting, 257);
    EXPECT_NE(c2->Describe().find("2. Ergebnis: Funktionsbereich $02, 9 Einsteiger, 257 Aussteiger, Status: $00"),
              std::string::npos);
    // Version 2.0 carries no date and puts the status right after the address, so each result has
    // six bytes and twelve bytes make two.
    auto v2 = Classified(1, 'C', 0x20, B({1, 0, 4, 0, 2, 0, 2, 1, 7, 0, 0, 0}));
    auto *c20 = dynamic_cast<TKeloCountReply200 *>(v2.get());
    ASSERT_EQ(c20->ResultCount(), 2);
    EXPECT_EQ(c20->Result(1).Status, 1);
    EXPECT_EQ(c20->Result(1).Boarding, 7);
}

// One class serves two layouts, told apart by the leading six bytes. Each accessor throws on the
// other layout, so callers have to ask IsCountInformation first.
TEST(KeloMessageTest, LoggerReplyKinds)
{
    auto counts = Classified(1, 'L', 0x10, B({255, 255, 255, 255, 255, 255, 3, 10, 0, 4, 0x20, 1}));
    auto *c = dynamic_cast<TKeloLoggerReply100 *>(counts.get());
    ASSERT_TRUE(c->IsCountInformation());
    EXPECT_EQ(c->EventCountCount(), 2);
    EXPECT_EQ(ErrorOf([&] { c->Event(); }), "Can't read event from count information reply");
    // The date runs from year to second, 24 3 5 14 7 9. One type byte follows, and the remaining
    // three bytes are the event's data.
    auto event = Classified(1, 'L', 0x10, B({24, 3, 5, 14, 7, 9, 0x42, 1, 2, 3}));
    auto *e = dynamic_cast<TKeloLoggerReply100 *>(event.get());
    ASSERT_FALSE(e->IsCountInformation());
    EXPECT_EQ(e->Event().DataLength, 3);
    EXPECT_EQ(FormatKeloDateTime(e->Event().DateTime), "05.03.2024 14:07:09");
    EXPECT_EQ(ErrorOf([&] { e->EventCountCount(); }), "Can't read count information from single event reply");
}

TEST(KeloMessageTest, VersionModuleDatesAreClamped)
{
    std::string modules;
    for (int i = 0; i < 4; ++i) {
        std::string name = "MOD" + std::to_string(i);
        // Names are padded to 16 bytes; with the nine bytes that follow, each module takes 25.
        name.resize(16, '\0');
        // Here the day comes before month and year, unlike in the logger event. Just the second
        // module gets the impossible month 13.
        modules += name + B({2, 31, 5, i == 1 ? 13 : 3, 24, 10, 20, 30, 0});
    }
    auto m = Classified(1, 'V', 0x10, modules);
    auto *v = dynamic_cast<TKeloVersionReply100 *>(m.get());
    ASSERT_NE(v, nullptr);
    std::string warning;
    TModule ok = v->Module(0, &warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(ok.Name, "MOD0");
    EXPECT_EQ(FormatKeloDateTime(ok.DateTime), "05.03.2024 10:20:30");
    // The month is pulled back to 12 instead of the reply being rejected, and the caller learns of
    // it through the warning string. The description uses the adjusted date as well.
    TModule bad = v->Module(1, &warning);
    EXPECT_EQ(bad.DateTime.Month, 12);
    EXPECT_EQ(warning, "Wrong date/time value, adjusted to 05.12.2024 10:20:30");
    EXPECT_NE(v->Describe().find("Konfiguration: MOD1 Version 2.31 [05.12.2024 10:20:30], Status: $00"),
              std::string::npos);
}

// A memory reply whose count matches but whose payload stops short is no answer to the read.
TEST(KeloMessageTest, AShortMemoryReplyMatchesNoRead)
{
    // The payload holds the address 0x4000 low byte first, a count of 3 and three bytes, so count
    // and contents agree.
    auto whole = Classified(1, 'M', 0x10, B({0x00, 0x40, 0, 0, 3, 9, 8, 7}));
    auto *w = dynamic_cast<TKeloMemoryReply100 *>(whole.get());
    EXPECT_TRUE(w->Matches(0x4000, 3));
    EXPECT_FALSE(w->Matches(0x4000, 2));
    EXPECT_FALSE(w->Matches(0x4002, 3));
    // The count still says 3, but one byte is there. Matches compares the real length too and
    // answers false, while reading the bytes throws.
    auto shortOne = Classified(1, 'M', 0x10, B({0x00, 0x40, 0, 0, 3, 9}));
    auto *s = dynamic_cast<TKeloMemoryReply100 *>(shortOne.get());
    EXPECT_FALSE(s->Matches(0x4000, 3));
    EXPECT_EQ(ErrorOf([&] { s->Bytes(); }), "KELO reply too short");
    // Even the address is incomplete here. Matches must still return false without throwing, and
    // the description reports the short message in its text.
    auto stub = Classified(1, 'M', 0x10, B({0x00, 0x40}));
    auto *t = dynamic_cast<TKeloMemoryReply100 *>(stub.get());
    EXPECT_FALSE(t->Matches(0x4000, 3));
    EXPECT_NE(t->Describe().find("Nachricht zu kurz"), std::string::npos);
}

// ---------------------------------------------------------------- against the simulator

class KeloSimulatorTest : public ::testing::Test {
protected:
    void TearDown() override { q60test::fs::remove_all(dir); }
    // A fatal assertion leaves just this helper, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void StartSim()
    {
        dir = q60test::FreshTestFolder("kelostack");
        std::string error;
        ASSERT_TRUE(sim.Start(dir.string(), "", error)) << error;
    }
    q60test::fs::path dir;
    TSimChild sim;
};

TEST_F(KeloSimulatorTest, InformationAndMemoryRoundTripOverAPseudoTerminal)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    TRS232Parameters params;
    ParseRS232Parameters("38400,8,N,1,N", params);
    TRS232CommunicationThread thread(sim.ComName, {&KeloUniversalProtocol}, params);
    thread.Active = true;
    TMessageQueue *queue = thread.MessageThreadFor(&KeloUniversalProtocol)->Queue();

    queue->Clear();
    // A command without payload passes a null pointer with length 0. The thread frees the object
    // after sending.
    thread.SendMessage(&KeloUniversalProtocol, new TKeloCommand(254, 1, 'I', 0x10, nullptr, 0), true);
    auto m = thread.ReceiveMessage(&KeloUniversalProtocol, 3000);
    auto *info = dynamic_cast<TKeloInformationReply100 *>(m.get());
    ASSERT_NE(info, nullptr) << static_cast<TKeloMessage *>(m.get())->Describe();
    EXPECT_EQ(info->Source, 1);
    EXPECT_EQ(info->ProductName(), "KELO-Q60C");
    EXPECT_EQ(info->Year(), 7);
    EXPECT_EQ(info->SerialNumber(), 1234);
    EXPECT_EQ(info->ConfigurationAddress(), 0x4000u);
    ASSERT_EQ(info->FunctionAreaCount(), 2);
    EXPECT_EQ(info->FunctionArea(1).Address, 2);
    EXPECT_EQ(info->FunctionArea(1).Identifier, 'B');
    // The line is released after the reply.
    EXPECT_FALSE(thread.Port()->RTSState());

    const std::string image = q60test::ReadFile(dir / "analyzer1.bin");
    // The block compared below ends at 0x4000 + 185 = 0x40B9, so the image has to reach beyond
    // that.
    ASSERT_GE(image.size(), 0x4100u);
    queue->Clear();
    // 185 bytes is the largest read one datagram can answer, so this also tries the reply at its
    // full payload of 190.
    thread.SendMessage(&KeloUniversalProtocol, new TKeloMemoryCommand100(254, 1, 0x4000, 185), true);
    // Assigning to m destroys the information reply, so info must not be used from here on.
    m = thread.ReceiveMessage(&KeloUniversalProtocol, 3000);
    auto *mem = dynamic_cast<TKeloMemoryReply100 *>(m.get());
    ASSERT_NE(mem, nullptr);
    ASSERT_TRUE(mem->Matches(0x4000, 185));
    const auto bytes = mem->Bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), image.substr(0x4000, 185));

    // An error reply for a read beyond the memory.
    queue->Clear();
    thread.SendMessage(&KeloUniversalProtocol, new TKeloMemoryCommand100(254, 1, 0x7FFFFFF0, 16), true);
    m = thread.ReceiveMessage(&KeloUniversalProtocol, 3000);
    auto *err = dynamic_cast<TKeloErrorConfirmationMessage100 *>(m.get());
    ASSERT_NE(err, nullptr);
    // The error reply repeats the type of the command it refuses.
    EXPECT_EQ(err->DataIdentifier(), 'M');

    // The thread is told to stop and waited for before it leaves the scope, together with the
    // queue pointer taken from it.
    thread.TerminateAndWake();
    thread.WaitFor();
}

TEST_F(KeloSimulatorTest, AThreadNeverActivatedReadsNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    TRS232Parameters params;
    ParseRS232Parameters("38400,8,N,1,N", params);
    TRS232CommunicationThread thread(sim.ComName, {&KeloUniversalProtocol}, params);
    // Sending works without activation; just the reading side waits for Active.
    thread.SendMessage(&KeloUniversalProtocol, new TKeloCommand(254, 1, 'I', 0x10, nullptr, 0), true);
    // Half a second gives the simulator time to answer, so an empty buffer afterwards is not
    // merely a reply still on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(thread.BytesAvailable(&KeloUniversalProtocol), 0);
    // The reply waited in the port.
    thread.Active = true;
    // No second request is sent, so this message can only be the answer to the one sent before
    // activation.
    auto m = thread.ReceiveMessage(&KeloUniversalProtocol, 3000);
    EXPECT_NE(dynamic_cast<TKeloInformationReply100 *>(m.get()), nullptr);
}
