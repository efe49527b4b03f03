// The protocol client over a pseudo-terminal with q60sim on the far side.
#include "SimClient.h"
#include "UnitKeloProtCl.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Long enough for a loaded CI machine; a successful operation ends as soon as the reply is in.
constexpr uint32_t kWait = 3000;
// The time-out of the tests that expect none: short, so that they stay quick.
constexpr uint32_t kShort = 300;

// Builds line settings from plain numbers. The last three arguments are stored unchanged, in the
// coding TComLineSettings itself uses.
TComLineSettings Line(int baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits)
{
    TComLineSettings s;
    s.Baud = baud;
    s.DataBits = dataBits;
    s.Parity = parity;
    s.StopBits = stopBits;
    return s;
}

// Gives each test its own simulator process, port and client. The client is built on a raw pointer
// to the port, and the port opens a name that exists only once the simulator has started. The
// members are therefore declared simulator, port, client, so that even implicit destruction takes
// them down in reverse.
class VkxClientSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("UnitKeloProtClSimTest"); }

    void SetUp() override
    {
        dir = q60test::FreshTestFolder("vkxclient");
        std::string error;
        ASSERT_TRUE(sim.Start(dir.string(), "", error)) << error;
        port = std::make_unique<TNorvComPort>();
        port->SetPort(sim.ComName);
        try {
            port->OpenNonBlocking(Line(38400, 3, 0, 0));
        } catch (const std::exception &e) {
            // FAIL returns from SetUp and leaves the client empty. GoogleTest then skips the test
            // body but still runs TearDown, where resetting an empty pointer does nothing.
            FAIL() << "cannot open " << sim.ComName << ": " << e.what();
        }
        client = std::make_unique<TUniversalKeloProtocol>(port.get());
        // Handlers are in place before Start, so nothing received early is missed. They write into
        // the fixture's members through this, which is why the client has to be gone before the
        // fixture is.
        client->SetEventHandlers([this](TVKXComPortReceiver *) { ++echoes; }, nullptr,
                                 [this](TVKXComPortReceiver *r) { preTexts.push_back(r->RxState.PreText); },
                                 nullptr, nullptr, nullptr);
        client->Start();
    }

    void TearDown() override
    {
        // The client goes first because it works on the port by raw pointer. The simulator is
        // stopped before its folder is deleted, since it keeps its files there.
        client.reset();
        port.reset();
        sim.Stop();
        fs::remove_all(dir);
    }

    // Number of frames the simulator says it has received. The answer carries the number behind
    // "OK ", so "OK 1" gives 1. Tests use it to prove that something was not sent or not repeated.
    int Frames() { return std::stoi(sim.Command("FRAMES").substr(3)); }

    fs::path dir;
    sim::SimProcess sim;
    std::unique_ptr<TNorvComPort> port;
    std::unique_ptr<TUniversalKeloProtocol> client;
    int echoes = 0;
    std::vector<std::string> preTexts;
    // Starts at -1 so that a 0 seen after a call must have been written by the client.
    int code = -1;
    uint32_t elapsed = 0;
};

} // namespace

// Runs the read queries against the simulator's default scenario, which supplies the expected
// names and numbers. The order matters where a value is set first and then read back from the
// cache.
TEST_F(VkxClientSim, IdentificationAndStatus)
{
    TVkxIdentification id;
    ASSERT_TRUE(client->QueryIdentification(0x10, kWait, id, code, elapsed)) << code;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(id.Name, "KELO-Q60C");
    EXPECT_TRUE(id.NameTerminated);
    EXPECT_EQ(VkxDeviceNumberText(id.Year, id.Serial), "07_1234");
    EXPECT_EQ(id.Count, 2);
    EXPECT_EQ(id.First[1], 2);
    EXPECT_EQ(id.Second[1], 'B');
    ASSERT_TRUE(client->QueryIdentification(0x11, kWait, id, code, elapsed)) << code;
    EXPECT_EQ(id.Name, "KELO-Q60C");

    TVkxIdentification17 id17;
    ASSERT_TRUE(client->QueryIdentification17(kWait, id17, code, elapsed)) << code;
    EXPECT_EQ(id17.Count, 7);
    EXPECT_EQ(id17.Flags[3], 1);

    TVkxProductInfo pi;
    ASSERT_TRUE(client->QueryProductInfo(1, kWait, pi, code, elapsed)) << code;
    EXPECT_EQ(pi.ProductName, "Q60C");
    EXPECT_EQ(pi.Firmware1, "FW0512");
    EXPECT_EQ(pi.Firmware2, "BOOT0102");
    EXPECT_EQ(pi.DeviceNumber[1], 7);

    TVkxSystemStatus st;
    ASSERT_TRUE(client->QuerySystemStatus(kWait, st, code, elapsed)) << code;
    EXPECT_EQ(st.Words[0], 0); // a healthy analyzer reports no flag
    EXPECT_EQ(st.Count, 1);
    EXPECT_EQ(st.Values[0], 0x3130);

    // 99 is no expected answer, so the 0 checked below must come from the reply and not from the
    // variable's initial value.
    uint32_t flags = 99;
    ASSERT_TRUE(client->QueryFeatureFlags(kWait, flags, code, elapsed)) << code;
    EXPECT_EQ(flags, 0u);
    ASSERT_TRUE(client->SetFeatureFlags(5, kWait, flags, code, elapsed)) << code;
    EXPECT_EQ(flags, 5u);
    // A time-out of 0 answers from the cache without waiting.
    ASSERT_TRUE(client->QueryFeatureFlags(0, flags, code, elapsed)) << code;
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(elapsed, 0u);

    uint8_t level = 0;
    ASSERT_TRUE(client->QueryRunLevel(kWait, level, code, elapsed)) << code;
    EXPECT_EQ(level, 3);
    ASSERT_TRUE(client->SetRunLevel(5, kWait, level, code, elapsed)) << code;
    EXPECT_EQ(level, 5);
    // Asks the simulator directly, so the level is confirmed on the device side and not just in
    // the client's reply.
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 5");
    // Run level 0 restarts the analyzer: no wait for an answer.
    ASSERT_TRUE(client->SetRunLevel(0, kWait, level, code, elapsed)) << code;
    EXPECT_EQ(elapsed, 0u);
}

TEST_F(VkxClientSim, MemoryFlashAndStart)
{
    // The sector is erased before the first write because programmed flash refuses to be written
    // again, as the second write to 0x20010 shows further down.
    ASSERT_TRUE(client->EraseFlashSector(0x20000, kWait, code, elapsed)) << code;
    ASSERT_TRUE(client->WriteMemory(0x20010, "hello", kWait, code, elapsed)) << code;
    std::string buffer;
    ASSERT_TRUE(client->ReadMemory(0x20010, 5, buffer, kWait, code, elapsed)) << code;
    EXPECT_EQ(buffer, "hello");
    // The simulator reads its own memory, with the address given in hex without a prefix. 68 65 6C
    // 6C 6F are the characters of "hello".
    EXPECT_EQ(sim.Command("READMEM 1 20010 5"), "OK 68 65 6C 6C 6F");
    {
        std::ifstream in(dir / "analyzer1.bin", std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The image file is indexed by the memory address itself. The five characters at 0x20010
        // end at 0x20015, so a shorter file must stop the test before substr reads at that offset.
        ASSERT_GE(image.size(), 0x20015u);
        EXPECT_EQ(image.substr(0x20010, 5), "hello");
    }
    // Writing over programmed flash without erasing is refused by the flash:
    // its error reply is no acknowledgement.
    EXPECT_FALSE(client->WriteMemory(0x20010, "world", kShort, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoAck);
    // The caller gets the general code for a missing acknowledgement; the text of the device's
    // refusal remains readable in StatusText.
    EXPECT_EQ(client->StatusText, "E 15 ");
    std::string longRead;
    ASSERT_TRUE(client->ReadMemory(0x20000, 185, longRead, kWait, code, elapsed)) << code;
    EXPECT_EQ(longRead.size(), 185u);
    ASSERT_TRUE(client->RunFromAddress(0x20000, kWait, code, elapsed)) << code;

    TVkxElementEntry entries[] = {{0x35, 0x40}, {0x70, 0x20}};
    ASSERT_TRUE(client->WriteElementTable(9, 2, 0x0102, 0, entries, kWait, code, elapsed)) << code;
    // The expected bytes come from the same values, passed in a different argument order. The
    // simulator returns the table without the first two characters of the request, hence
    // substr(2).
    std::string body = BuildElementTableRequest(9, 2, entries, 0x0102, 0);
    EXPECT_EQ(sim.Command("ELEMENTTABLE 1"), "OK " + VkxPayloadHexText(body.substr(2)));
    ASSERT_TRUE(client->ClearElementTable(kWait, code, elapsed)) << code;
    // A cleared table is reported as a bare OK with no bytes behind it.
    EXPECT_EQ(sim.Command("ELEMENTTABLE 1"), "OK");
}

TEST_F(VkxClientSim, DoorsCountsAndLineSettings)
{
    TVkxDoorData doors;
    ASSERT_TRUE(client->QueryAllDoorData(kWait, doors, code, elapsed)) << code;
    ASSERT_EQ(doors.Count, 2);
    EXPECT_EQ(doors.FAs[1], 2);
    EXPECT_EQ(doors.States[0], 1);
    EXPECT_EQ(doors.States[1], 2);
    EXPECT_EQ(doors.Extra[1], 2);

    TVkxCountingResults counts;
    ASSERT_TRUE(client->QueryCountingResults(1, 2, kWait, counts, code, elapsed)) << code;
    ASSERT_EQ(counts.Count, 2);
    EXPECT_EQ(counts.Records[0].Head1, 1);
    EXPECT_EQ(counts.Records[0].Head2, 2);
    EXPECT_EQ(counts.Records[0].Count1, 12);
    EXPECT_EQ(counts.Records[1].Count2, 4);

    // The values are laid out flat, two for each record: 7 and 8 belong to the first, 9 and 10 to
    // the second. Count2 of Records[1] is therefore 10.
    uint16_t values[] = {7, 8, 9, 10};
    uint8_t states[] = {2, 1};
    uint8_t fas[] = {4, 5};
    ASSERT_TRUE(client->QueryCountingResults5(0, 0, 2, values, states, fas, kWait, counts, code, elapsed)) << code;
    EXPECT_EQ(counts.FAs[1], 5);
    EXPECT_EQ(counts.Records[1].Count2, 10);

    ASSERT_TRUE(client->ChangeLineSettings("KELO", Line(19200, 3, 0, 0), kWait, code, elapsed)) << code;
    // The first four bytes are the baud rate, low byte first: 00 4B 00 00 is 0x4B00, which is
    // 19200.
    EXPECT_EQ(sim.Command("LINESETTINGS 1"), "OK 00 4B 00 00 08 4E 01 00");
    TComLineSettings now;
    // After the acknowledgement the client has moved its own port to the new rate as well;
    // otherwise the two ends would no longer understand each other.
    port->GetLineSettings(now);
    EXPECT_EQ(now.Baud, 19200);
}

TEST_F(VkxClientSim, SilentDeviceTimesOutWithinTheTimeout)
{
    ASSERT_TRUE(sim.Ok("SILENT 1"));
    TVkxIdentification id;
    EXPECT_FALSE(client->QueryIdentification(0x10, kShort, id, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoReply);
    // The lower bound shows that the wait ran its full length, the upper one leaves a second of
    // slack for a busy machine. The silent simulator still counts the frames it receives.
    EXPECT_GE(elapsed, kShort);
    EXPECT_LT(elapsed, kShort + 1000);
    EXPECT_EQ(Frames(), 1);   // asked once: the client never repeats by itself
}

TEST_F(VkxClientSim, CommandWithoutAcknowledgementGives1033)
{
    // The setting stays in force for both operations below. A command left without its
    // acknowledgement reports VkxCodeNoAck, whereas an unanswered query reports VkxCodeNoReply.
    ASSERT_TRUE(sim.Ok("DROP PN"));
    EXPECT_FALSE(client->WriteMemory(0x20000, "x", kShort, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoAck);
    EXPECT_FALSE(client->EraseFlashSector(0x20000, kShort, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoAck);
}

TEST_F(VkxClientSim, SlowDeviceIsWaitedFor)
{
    ASSERT_TRUE(sim.Ok("SLOW 150"));
    TVkxIdentification id;
    ASSERT_TRUE(client->QueryIdentification(0x10, kWait, id, code, elapsed)) << code;
    // The bound lies below the 150 set above, so the test shows that the client waited without
    // depending on exact timing.
    EXPECT_GE(elapsed, 100u);
}

TEST_F(VkxClientSim, ClosedPortGives9400AtOnce)
{
    // Only the line is closed; the port object stays alive because the client still points to it.
    // The failed send is reported before any wait begins, so elapsed stays 0 despite the long
    // time-out.
    port->Close();
    TVkxIdentification id;
    EXPECT_FALSE(client->QueryIdentification(0x10, kWait, id, code, elapsed));
    EXPECT_EQ(code, VkxCodeNotSent);
    EXPECT_EQ(elapsed, 0u);
    EXPECT_FALSE(client->WriteMemory(0, "x", kWait, code, elapsed));
    EXPECT_EQ(code, VkxCodeNotSent);
}

TEST_F(VkxClientSim, ArgumentChecksSendNothing)
{
    int before = Frames();
    EXPECT_FALSE(client->WriteMemory(0x20000, "", kWait, code, elapsed));
    EXPECT_EQ(code, VkxCodeBadWriteLength);
    EXPECT_FALSE(client->WriteMemory(0x20000, std::string(186, 'x'), kWait, code, elapsed));
    EXPECT_EQ(code, VkxCodeBadWriteLength);
    EXPECT_FALSE(client->ChangeLineSettings("KELO", Line(9600, 2, 2, 2), kWait, code, elapsed));
    EXPECT_EQ(code, VkxCodeBadLineSettings);
    EXPECT_EQ(elapsed, 0u);
    TComLineSettings now;
    port->GetLineSettings(now);
    // The settings were refused before anything was sent, so the port must still run with those
    // from SetUp.
    EXPECT_EQ(now.Baud, 38400);
    EXPECT_EQ(now.DataBits, 3);
    // A request that is sent afterwards is the first the device sees.
    uint32_t flags;
    ASSERT_TRUE(client->QueryFeatureFlags(kWait, flags, code, elapsed)) << code;
    // Exactly one frame more than at the start: the query just made. Any of the three refused
    // calls reaching the line would raise the count.
    EXPECT_EQ(Frames(), before + 1);
}

TEST_F(VkxClientSim, TwoWireEchoIsToldFromTheReply)
{
    ASSERT_TRUE(sim.Ok("ECHO 1"));
    TVkxIdentification id;
    ASSERT_TRUE(client->QueryIdentification(0x10, kWait, id, code, elapsed)) << code;
    EXPECT_EQ(id.Name, "KELO-Q60C");
    EXPECT_EQ(echoes, 1);
    EXPECT_TRUE(client->DeviceSeen);
    EXPECT_FALSE(client->EchoSeen);   // the last frame was the reply
    uint8_t level;
    ASSERT_TRUE(client->QueryRunLevel(kWait, level, code, elapsed)) << code;
    EXPECT_EQ(echoes, 1);   // reported once per Start
}

// Noise in front of a reply in the same read used to leave the reply waiting
// for more characters, so the request timed out although the device answered.
TEST_F(VkxClientSim, NoiseBeforeTheReplyInOneRead)
{
    ASSERT_TRUE(sim.Ok("NOISE 78 79 7A"));
    TVkxIdentification id;
    ASSERT_TRUE(client->QueryIdentification(0x10, kWait, id, code, elapsed)) << code;
    EXPECT_LT(elapsed, kWait);
    ASSERT_FALSE(preTexts.empty());
    // 78 79 7A are the characters "xyz". What stood in front of the frame is handed to the handler
    // as PreText.
    EXPECT_EQ(preTexts[0], "xyz");
    uint32_t flags;
    ASSERT_TRUE(client->QueryFeatureFlags(kWait, flags, code, elapsed)) << code;
}

// Replies are matched by what they echo: a cached reply for another index or
// address is no answer. A time-out of 0 makes the comparison with the cache visible.
TEST_F(VkxClientSim, EchoFieldsMustMatch)
{
    TVkxProductInfo pi;
    ASSERT_TRUE(client->QueryProductInfo(1, kWait, pi, code, elapsed)) << code;
    std::string buffer = "untouched";
    ASSERT_TRUE(client->ReadMemory(0x20000, 4, buffer, kWait, code, elapsed)) << code;
    // From here on the device gives no answers, so a success can only come from the cached replies
    // fetched above.
    ASSERT_TRUE(sim.Ok("SILENT 1"));
    EXPECT_FALSE(client->QueryProductInfo(2, 0, pi, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoReply);
    buffer = "untouched";
    EXPECT_FALSE(client->ReadMemory(0x30000, 4, buffer, 0, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoReply);
    EXPECT_EQ(buffer, "untouched");
    // Same address as the cached reply but five bytes instead of four: the length has to match
    // too. The next call, with both equal, succeeds.
    EXPECT_FALSE(client->ReadMemory(0x20000, 5, buffer, 0, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoReply);
    EXPECT_TRUE(client->ReadMemory(0x20000, 4, buffer, 0, code, elapsed));
    EXPECT_EQ(buffer, std::string(4, '\xFF'));
}

TEST_F(VkxClientSim, SecondAnalyzerAtItsOwnAddress)
{
    // Takes down what SetUp built, in the same order as TearDown, because the new simulator needs
    // another scenario and its port has to be opened afresh.
    client.reset();
    port.reset();
    sim.Stop();
    {
        std::ofstream f(dir / "two.ini");
        f << "[Analyzer]\nAddress=1\n[Analyzer]\nAddress=3\nName=KELO-Q60S\n";
    }
    std::string error;
    ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "two.ini").string(), error)) << error;
    port = std::make_unique<TNorvComPort>();
    port->SetPort(sim.ComName);
    ASSERT_NO_THROW(port->OpenNonBlocking(Line(38400, 3, 0, 0)));
    client = std::make_unique<TUniversalKeloProtocol>(port.get());
    client->Start();
    client->DeviceAddress = 3;
    TVkxIdentification id;
    ASSERT_TRUE(client->QueryIdentification(0x10, kWait, id, code, elapsed)) << code;
    EXPECT_EQ(id.Name, "KELO-Q60S");
    // No analyzer has address 2, so neither of the two on the line may answer and the short wait
    // runs out.
    client->DeviceAddress = 2;
    EXPECT_FALSE(client->QueryIdentification(0x10, kShort, id, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoReply);
}

// Replies the analyzer would not give, handed to the simulator ready-made.
TEST_F(VkxClientSim, ForeignAndMismatchingReplies)
{
    // Prepares a reply to the request with the given letter: the body gets an address header with
    // src as the sender, is framed and passed on as hex text. The letter names the request, not
    // the reply, so the answer to 'B' below can begin with E.
    auto answer = [&](char letter, uint8_t src, const std::string &body) {
        return sim.Ok(std::string("ANSWER ") + letter + " " +
                      VkxPayloadHexText(BuildVkxFrame(AddVkxAddressHeader(254, src, body))));
    };
    // A product record for index 4 to a question for index 3 ends the wait at once.
    std::string info = std::string("\x04") + "Q60C" + std::string(13, '\0') + "FW" + std::string(7, '\0') +
                       "BOOT" + std::string(5, '\0') + std::string(8, '\0');
    // Guards the hand-made record: 1 for the index, 4 + 13 for the name, 2 + 7 and 4 + 5 for the
    // firmware texts and 8 at the end make 44.
    ASSERT_EQ(info.size(), 44u);
    ASSERT_TRUE(answer('I', 1, std::string("I\x18") + info));
    TVkxProductInfo pi;
    EXPECT_FALSE(client->QueryProductInfo(3, kWait, pi, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoReply);
    EXPECT_LT(elapsed, kWait);
    // The failed query still leaves the index from the received record in ProductIndex.
    EXPECT_EQ(client->ProductIndex, 4);

    // The same reply from another device address is no answer: the query runs out.
    ASSERT_TRUE(answer('F', 3, std::string("F\x10\x01\x00\x00\x00")));
    uint32_t flags;
    EXPECT_FALSE(client->QueryFeatureFlags(kShort, flags, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoReply);
    EXPECT_GE(elapsed, kShort);

    // An acknowledgement of other line settings than those sent is none.
    TComLineSettings line = Line(19200, 3, 0, 0);
    std::string otherSettings = BuildLineSettingsRequest10("KELO", Line(9600, 3, 0, 0)).substr(2);
    // The literal is split before B because a hex escape takes in every hex digit that follows;
    // unsplit, it would be read as 10B. The zero is added as a character because it would end a C
    // string.
    ASSERT_TRUE(answer('B', 1, std::string("E\x10" "B") + '\0' + otherSettings));
    EXPECT_FALSE(client->ChangeLineSettings("KELO", line, kShort, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoAck);
    TComLineSettings now;
    port->GetLineSettings(now);
    // Without a matching acknowledgement the client must not switch its port, or it would lose the
    // device, which still runs at the old rate.
    EXPECT_EQ(now.Baud, 38400);

    // A memory reply of version 1.1 is not taken: 259, and ReadMemory runs out.
    ASSERT_TRUE(answer('M', 1, std::string("M\x11\x00\x00\x02\x01\x55")));
    std::string buffer = "untouched";
    EXPECT_FALSE(client->ReadMemory(0x20000, 1, buffer, kShort, code, elapsed));
    EXPECT_EQ(code, VkxCodeNoReply);
    // The code from ReadMemory says only that no usable reply came; StatusCode keeps the reason.
    EXPECT_EQ(client->StatusCode, 259);
    EXPECT_EQ(buffer, "untouched");
}
