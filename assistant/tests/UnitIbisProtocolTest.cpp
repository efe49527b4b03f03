// The IBIS stack: the switch command on the line, the check character, receiving
// telegrams through noise and bad checks, the sorting into reply classes and their texts.
#include "UnitIbisProtocol.h"

#include "../fuzz/ibisreceiver/IbisInputThread.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Builds a valid telegram. The CR has to be appended first, because the check character covers it
// too.
std::string Telegram(const std::string &text)
{
    std::string t = text + "\r";
    t += static_cast<char>(IbisCheckCharacter(reinterpret_cast<const uint8_t *>(t.data()), static_cast<int32_t>(t.size())));
    return t;
}

// Feeds the input through a fresh stack until it is used up and collects the messages. A rejected
// telegram raises an exception, which is dropped here so that the telegrams after it are still
// received. The thread is declared before the stack, which holds a pointer to it and so is
// destroyed first.
std::vector<std::unique_ptr<TMessage>> ReceiveAll(const std::string &input)
{
    TIbisInputThread thread(input);
    TIbisProtocolStack stack(&thread);
    std::vector<std::unique_ptr<TMessage>> out;
    while (!thread.Done() && !thread.Terminated()) {
        try {
            if (auto m = stack.ReceiveMessage())
                out.push_back(std::move(m));
        } catch (const std::exception &) {
        }
    }
    return out;
}

TEST(IbisStack, SwitchCommandOnTheLine)
{
    // The address travels as one character, '0' plus the address: 48 + 10 = 58 is ':', and 48 + 79
    // = 127 is 0x7F, the last 7-bit code.
    for (auto [address, character] : {std::pair{5, '5'}, std::pair{10, ':'}, std::pair{79, '\x7F'}}) {
        TIbisInputThread thread("");
        TIbisProtocolStack stack(&thread);
        stack.SendMessage(new TIbisQ60IbisProtocolCommand(address), true);
        const std::string body = std::string("b!") + character + "KELO\r";
        ASSERT_EQ(thread.Written.size(), 9u);
        EXPECT_EQ(thread.Written.substr(0, 8), body);
        // 0x7F xor the 7-bit XOR of everything before it.
        uint8_t x = 0;
        // For address 5 the XOR of the eight characters is 0x76, so the check character is 0x7F ^
        // 0x76 = 0x09.
        for (char c : body)
            x ^= static_cast<uint8_t>(c) & 0x7F;
        EXPECT_EQ(static_cast<uint8_t>(thread.Written[8]), 0x7F ^ x);
    }
    // "b!5KELO" CR: the check character computed by hand.
    EXPECT_EQ(Telegram("b!5KELO").back(), static_cast<char>(0x7F ^ ('b' ^ '!' ^ '5' ^ 'K' ^ 'E' ^ 'L' ^ 'O' ^ 0x0D)));
}

// Address 79 is accepted although 65 is refused, so the valid addresses are not one plain range.
TEST(IbisStack, AddressesAndMessageTypes)
{
    EXPECT_EQ(q60test::ErrorOf([] { TIbisQ60IbisProtocolCommand c(0); }), "Invalid IBIS address");
    EXPECT_EQ(q60test::ErrorOf([] { TIbisQ60IbisProtocolCommand c(65); }), "Invalid IBIS address");
    EXPECT_EQ(q60test::ErrorOf([] { TIbisQ60IbisProtocolCommand c(64); }), "no exception");
    TIbisQ60IbisProtocolCommand c(79);
    // The length counts the address character and KELO, not the leading "b!".
    EXPECT_EQ(c.Length, 5);
    EXPECT_EQ(c.AddressedBlock[0], '0' + 79);

    // The layers take IBIS messages only.
    TIbisInputThread thread("");
    TIbisProtocolStack stack(&thread);
    TMessage plain;
    EXPECT_EQ(q60test::ErrorOf([&] { stack.Send(&plain, plain.Data(), false, 0); }), "Invalid message type");
}

TEST(IbisStack, ReceivingThroughNoiseAndBadChecks)
{
    // One flipped bit in the check character must be enough to lose this telegram: four are sent
    // below and three arrive.
    std::string bad = Telegram("bS1");
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    const std::string input = "\x01xyz" + Telegram("b1") + bad + Telegram("b1?20") + "noise" + Telegram("bV3.25");
    auto got = ReceiveAll(input);
    ASSERT_EQ(got.size(), 3u);

    auto *door = dynamic_cast<TIbisDoorStatusReply *>(got[0].get());
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->DoorText(), "geschlossen");
    EXPECT_EQ(door->Describe(), "IBIS-Nachricht ohne Typ, Länge 1 Byte(s):\r\n1\r\nErkannte Klasse: "
                                "TIbisDoorStatusReply\r\nTürstatus: geschlossen");

    auto *count = dynamic_cast<TIbisCountReply *>(got[1].get());
    ASSERT_NE(count, nullptr);
    // Each count is two characters, taken as base 16 digits above '0': '1' and '?' give 1 * 16 +
    // 15 = 31, '2' and '0' give 2 * 16 + 0 = 32.
    EXPECT_EQ(count->Boarding(), 31);
    EXPECT_EQ(count->Alighting(), 32);

    auto *version = dynamic_cast<TIbisSoftwareVersionReply *>(got[2].get());
    ASSERT_NE(version, nullptr);
    // The type letter is kept apart from the text, so the described length is 4 for "3.25".
    EXPECT_EQ(version->TypeLetter, 'V');
    EXPECT_NE(version->Describe().find("IBIS-Nachricht vom Typ \"V\", Länge 4 Byte(s):\r\n3.25\r\n"), std::string::npos);
    EXPECT_NE(version->Describe().find("\r\nSoftwareversion: 3.25"), std::string::npos);
}

TEST(IbisStack, SortingTable)
{
    // A known letter after the 'b' selects the class. Without a letter the length matters: four
    // characters are a count, a single 0 a door status. What fits nowhere, such as "b2", "b000" or
    // the unknown letter Z, stays a plain TIbisMessage and is not dropped.
    const struct {
        std::string text;
        std::string cls;
    } rows[] = {
        {"bS2", "TIbisFullDuplexStatusReply"}, {"bR03", "TIbisHalfDuplexStatusReply"},
        {"bT", "TIbisDoorCloseNotification"},  {"bM", "TIbisDoorCloseNotification"},
        {"bV1", "TIbisSoftwareVersionReply"},  {"bW0", "TIbisDoorStatusReply"},
        {"bPx", "TIbisParameterizerReply"},    {"bF", "TIbisAcknowledgementReply"},
        {"b!12", "TIbisGetRtcReply"},          {"b0000", "TIbisCountReply"},
        {"b0", "TIbisDoorStatusReply"},        {"b2", "TIbisMessage"},
        {"b000", "TIbisMessage"},              {"bZ", "TIbisMessage"},
    };
    for (const auto &r : rows) {
        auto got = ReceiveAll(Telegram(r.text));
        ASSERT_EQ(got.size(), 1u) << r.text;
        EXPECT_EQ(static_cast<TIbisMessage *>(got[0].get())->ClassName(), r.cls) << r.text;
    }
    // Both digits of the R status count: 04 is a known state, 14 is not, although the second digit
    // is the same. Unknown codes still give a message, with a text that says so.
    auto full = ReceiveAll(Telegram("bS3") + Telegram("bR04") + Telegram("bR14") + Telegram("bS9"));
    ASSERT_EQ(full.size(), 4u);
    EXPECT_NE(static_cast<TIbisMessage *>(full[0].get())->Describe().find("KELO-Status: gestört"), std::string::npos);
    EXPECT_NE(static_cast<TIbisMessage *>(full[1].get())->Describe().find("Status: sabotiert"), std::string::npos);
    EXPECT_NE(static_cast<TIbisMessage *>(full[2].get())->Describe().find("Status: unbekannter Status"), std::string::npos);
    EXPECT_NE(static_cast<TIbisMessage *>(full[3].get())->Describe().find("KELO-Status: unbekannter Status"), std::string::npos);
}

TEST(IbisStack, LongTelegramsAreCutAndDescribedInLinesOf32)
{
    // 50 characters without CR: the next character is taken as the check character.
    std::string fifty = "bP" + std::string(48, 'A');
    std::string input = fifty;
    // The check character covers all 50 characters here, with no CR among them.
    input += static_cast<char>(IbisCheckCharacter(reinterpret_cast<const uint8_t *>(fifty.data()), 50));
    auto got = ReceiveAll(input);
    ASSERT_EQ(got.size(), 1u);
    auto *m = static_cast<TIbisMessage *>(got[0].get());
    // Of the 50 characters the 'b', the type letter and the last one, where a CR would stand, are
    // taken off: 50 - 3 = 47. Describe then breaks them into 32 + 15.
    EXPECT_EQ(m->Length, 47);
    const std::string d = m->Describe();
    EXPECT_NE(d.find(":\r\n" + std::string(32, 'A') + "\r\n" + std::string(15, 'A') + "\r\n"), std::string::npos) << d;
}

} // namespace
