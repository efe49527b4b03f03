// The analyzer link against the simulator: connect over IBIS, over J1708 (with and
// without the echo of a two-wire line), directly over VKX and with baud-rate probing;
// reads split into frames of 185 bytes, writes into frames of 184, their retries, the
// erase and its missing acknowledgement, and the memory image that never touches the port.
#include "UnitKeloCommunicator.h"

#include "AssistantSim.h"
#include "UnitKeloProtocol.h"

#include <gtest/gtest.h>

namespace {

const auto *const qtEnv = q60test::AddQtCoreApplication("UnitKeloCommunicatorTest");

class TBar : public TLinkProgress {
public:
    int Position() const override { return pos; }
    void SetPosition(int p) override { pos = p; }
    int pos = 0;
};

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string HexOf(const std::vector<uint8_t> &b) { return Hex(std::string(b.begin(), b.end())); }

class AnalyzerLinkTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        link.reset();
        if (!dir.empty())
            q60test::fs::remove_all(dir);
    }
    void Start(const std::string &scenario)
    {
        dir = q60test::FreshTestFolder("assistantlink");
        std::string error;
        ASSERT_TRUE(sim.Start(dir, scenario, error)) << error;
        link = std::make_unique<TAnalyzerLink>();
        TLinkTimings &t = link->Timings;
        // Short waits where the simulator answers, generous ones where a slow (sanitized)
        // run must still see the answer in time.
        t.AfterSendMs = 20;
        t.ReceiveMs = 1500;
        t.RetryPauseMs = 20;
        t.EraseFirstReceiveMs = 1500;
        t.IbisAfterSwitchMs = 100;
        // The two-wire probe reads once after this pause: the simulator's echo must be there.
        t.J1708EchoMs = q60test::LoadedMachineReplyMs;
        t.DebugOffWaitMs = 50;
        t.RunLevelWaitMs = 50;
        settings.PortName = sim.ComName;
    }
    std::vector<uint8_t> SimMemory(int address, uint32_t start, int count)
    {
        char s[16];
        std::snprintf(s, sizeof s, "%X", start);
        return Parse(sim.Command("READMEM " + std::to_string(address) + " " + s + " " + std::to_string(count)));
    }
    static std::vector<uint8_t> Parse(const std::string &answer)
    {
        std::vector<uint8_t> out;
        std::istringstream in(answer.substr(3));
        std::string h;
        while (in >> h)
            out.push_back(static_cast<uint8_t>(std::stoul(h, nullptr, 16)));
        return out;
    }
    int Frames() { return std::stoi(sim.Command("FRAMES").substr(3)); }

    q60test::fs::path dir;
    TAssistantSim sim;
    std::unique_ptr<TAnalyzerLink> link;
    TConnectSettings settings;
};

TEST_F(AnalyzerLinkTest, ConnectOverIbisThenReadsSplitAt185)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=3\nLink=IBIS\nIbisAddress=5\n"));
    ASSERT_EQ(sim.Command("CONFIGBLOCK 3 1.2 1.7"), "OK 70");
    settings.Switch = TConnectSettings::Ibis;
    settings.SwitchAddress = 5;
    settings.InitialBaud = "1200";
    std::vector<std::string> texts;
    link->OnProbeText = [&](const std::string &t) { texts.push_back(t); };
    link->ConnectAnalyzer(settings);
    EXPECT_EQ(link->DeviceAddress(), 3);
    EXPECT_EQ(sim.Command("LINK 3"), "OK VKX 38400");
    EXPECT_EQ(texts, (std::vector<std::string>{"Probing 1200 bps...", ""}));

    TBar bar;
    bar.pos = 100;
    link->ReadProgress = &bar;
    const int before = Frames();
    std::vector<uint8_t> got(400);
    link->ReadAnalyzerMemory(0x4000, 400, got.data());
    EXPECT_EQ(Frames() - before, 3);
    // The last request: 'M' 1.0 for 30 bytes at 0x4000 + 370.
    EXPECT_NE(sim.Command("LASTFRAME").find("4D 10 72 41 00 00 1E"), std::string::npos);
    EXPECT_EQ(HexOf(got), HexOf(SimMemory(3, 0x4000, 400)));
    EXPECT_EQ(bar.pos, 500);
}

TEST_F(AnalyzerLinkTest, J1708WithEchoOpensAt9600)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Port]\nEcho=1\n[Analyzer]\nAddress=2\nLink=J1708\nJ1708Number=2\n"));
    settings.Switch = TConnectSettings::J1708;
    settings.SwitchAddress = 2;
    settings.InitialBaud = "Auto";
    settings.VkxBaudRate = 38400;
    link->ConnectAnalyzer(settings);
    EXPECT_TRUE(link->LineEchoes());
    EXPECT_EQ(link->VkxBaudRate(), 9600u);
    EXPECT_EQ(link->DeviceAddress(), 2);
    EXPECT_EQ(sim.Command("LINK 2"), "OK VKX 9600");
    // The PC's own requests come back on the two-wire line; reads still match their replies.
    std::vector<uint8_t> got(200);
    link->ReadAnalyzerMemory(0x3F00, 200, got.data());
    EXPECT_EQ(HexOf(got), HexOf(SimMemory(2, 0x3F00, 200)));
}

TEST_F(AnalyzerLinkTest, J1708SwitchFrameCarriesTheWholeBaudRate)
{
    // 115200 does not fit into 16 bits: the frame carries it in 32, low byte first.
    const auto frame = BuildJ1708SwitchFrame(1, 115200);
    ASSERT_EQ(frame.size(), 20u);
    EXPECT_EQ(HexOf(frame), "AA FE C5 49 0E 42 11 00 C2 01 00 08 4E 01 00 4B 45 4C 4F A4");
    unsigned sum = 0;
    for (uint8_t b : frame)
        sum += b;
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_EQ(BuildJ1708SwitchFrame(3, 9600)[2], 240);
    EXPECT_EQ(BuildJ1708SwitchFrame(2, 9600)[2], 239);

    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=1\nLink=J1708\n"));
    settings.Switch = TConnectSettings::J1708;
    settings.SwitchAddress = 1;
    settings.InitialBaud = "9600";
    settings.VkxBaudRate = 115200;
    link->ConnectAnalyzer(settings);
    EXPECT_FALSE(link->LineEchoes());
    EXPECT_EQ(sim.Command("LINK 1"), "OK VKX 115200");
}

TEST_F(AnalyzerLinkTest, J1708RefusesWrongAddressAndBaudRate)
{
    ASSERT_NO_FATAL_FAILURE(Start(""));
    settings.Switch = TConnectSettings::J1708;
    settings.SwitchAddress = 4;
    settings.InitialBaud = "9600";
    EXPECT_EQ(q60test::ErrorOf([&] { link->ConnectAnalyzer(settings); }),
              "Invalid device address - the J1708 protocol only supports values in the range of 1 to 3 !");
    settings.SwitchAddress = 1;
    settings.InitialBaud = "4800";
    EXPECT_EQ(q60test::ErrorOf([&] { link->ConnectAnalyzer(settings); }),
              "Invalid baud rate - the J1708 protocol only supports 9600 bps !");
    settings.PortName = "COM299";
    settings.Switch = TConnectSettings::None;
    EXPECT_EQ(q60test::ErrorOf([&] { link->ConnectAnalyzer(settings); }),
              "Error while opening \"COM299\". The port is not available or currently blocked by another Application");
}

TEST_F(AnalyzerLinkTest, DirectVkxWritesChunkedAt184WithRetries)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=7\n"));
    ASSERT_EQ(sim.Command("CONFIGBLOCK 7 1.0 1.2"), "OK 62");
    link->ConnectAnalyzer(settings);
    EXPECT_EQ(link->DeviceAddress(), 7);
    link->EraseFlashSector(0x4000);
    EXPECT_EQ(HexOf(SimMemory(7, 0x4000, 16)), HexOf(std::vector<uint8_t>(16, 0xFF)));

    std::vector<uint8_t> data(400);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 3);
    TBar config, total;
    std::vector<uint8_t> block(0x2000, 0xFF);
    link->ConfigProgress = &config;
    link->TotalProgress = &total;
    link->BlockImage = &block;
    // The second frame of the first attempt fails; the second attempt starts again from
    // the first byte, and the bars go on from where they were.
    ASSERT_EQ(sim.Command("FAILWRITE 7 2"), "OK");
    const int before = Frames();
    link->WriteAnalyzerMemory(0x4000, 400, data.data());
    EXPECT_EQ(Frames() - before, 2 + 3);
    EXPECT_NE(sim.Command("LASTFRAME").find("50 10 70 41 00 00 20"), std::string::npos);   // 32 bytes at 0x4170
    EXPECT_EQ(HexOf(SimMemory(7, 0x4000, 400)), HexOf(data));
    EXPECT_EQ(config.pos, 184 + 400);
    EXPECT_EQ(total.pos, 184 + 400);
    EXPECT_EQ(HexOf(std::vector<uint8_t>(block.begin(), block.begin() + 400)), HexOf(data));

    // Five failed attempts: the error names the frame.
    ASSERT_EQ(sim.Command("FAILWRITE 7 1 5"), "OK");
    EXPECT_EQ(q60test::ErrorOf([&] { link->WriteAnalyzerMemory(0x4000, 400, data.data()); }),
              "Error while writing $B8 bytes at address $00004000");
}

TEST_F(AnalyzerLinkTest, ReadRetriesAndTheProgressEndsAsOneCleanRead)
{
    ASSERT_NO_FATAL_FAILURE(Start(""));
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.3"), "OK 66");
    link->ConnectAnalyzer(settings);
    TBar bar;
    link->ReadProgress = &bar;
    // A reply for another address is ignored; the wait times out and the read starts again.
    const uint8_t payload[] = {0x00, 0x50, 0x00, 0x00, 1, 0xAA};
    TKeloMessage other(1, 254, 'M', 0x10, payload, sizeof payload);
    ASSERT_EQ(sim.Command("ANSWER M " + Hex(EncodeKeloDatagram(other))), "OK");
    std::vector<uint8_t> got(400);
    link->ReadAnalyzerMemory(0x4000, 400, got.data());
    EXPECT_EQ(bar.pos, 400);
    EXPECT_EQ(HexOf(got), HexOf(SimMemory(1, 0x4000, 400)));

    ASSERT_EQ(sim.Command("DROP M"), "OK");
    link->Timings.Attempts = 2;
    EXPECT_EQ(q60test::ErrorOf([&] { link->ReadAnalyzerMemory(0x4100, 10, got.data()); }),
              "Error while reading from address $00004100");
}

TEST_F(AnalyzerLinkTest, AnEraseWithoutAcknowledgementMustReadBackErased)
{
    ASSERT_NO_FATAL_FAILURE(Start(""));
    ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.7"), "OK 70");
    link->ConnectAnalyzer(settings);
    // The erase is lost: the block still holds the old configuration, which must not be
    // written over.
    ASSERT_EQ(sim.Command("DROP N"), "OK");
    link->Timings.Attempts = 2;
    EXPECT_EQ(q60test::ErrorOf([&] { link->EraseFlashSector(0x4000); }),
              "Error while erasing flash ROM at address $00004000");
    link->Timings.Attempts = 5;
    ASSERT_EQ(sim.Command("DROP OFF"), "OK");
    link->EraseFlashSector(0x4000);
    // Erased already: a lost acknowledgement is then no failure.
    ASSERT_EQ(sim.Command("DROP N"), "OK");
    EXPECT_EQ(q60test::ErrorOf([&] { link->EraseFlashSector(0x4000); }), "no exception");
    // An erase refused with an error code.
    ASSERT_EQ(sim.Command("DROP OFF"), "OK");
    ASSERT_EQ(sim.Command("FAILERASE 1 1 5"), "OK");
    EXPECT_EQ(q60test::ErrorOf([&] { link->EraseFlashSector(0x4000); }),
              "Error while erasing flash ROM at address $00004000");
}

TEST_F(AnalyzerLinkTest, AutomaticProbingTriesTheFirstRateThreeTimes)
{
    ASSERT_NO_FATAL_FAILURE(Start("[Analyzer]\nAddress=3\nLink=IBIS\n"));
    ASSERT_EQ(sim.Command("SILENT 1"), "OK");
    link->Timings.ReceiveMs = 100;
    link->Timings.IbisAfterSwitchMs = 10;
    settings.Switch = TConnectSettings::Ibis;
    settings.SwitchAddress = 3;
    settings.InitialBaud = "Auto";
    std::vector<std::string> texts;
    link->OnProbeText = [&](const std::string &t) { texts.push_back(t); };
    EXPECT_EQ(q60test::ErrorOf([&] { link->ConnectAnalyzer(settings); }), "No response from the analyzer");
    EXPECT_EQ(texts, (std::vector<std::string>{"Probing 1200 bps...", "Probing 1200 bps...", "Probing 1200 bps...",
                                               "Probing 4800 bps...", "Probing 9600 bps...", "Probing 14400 bps...",
                                               "Probing 19200 bps...", "Probing 38400 bps...", ""}));
    // A fixed rate: three attempts, then the error.
    texts.clear();
    settings.InitialBaud = "4800";
    EXPECT_EQ(q60test::ErrorOf([&] { link->ConnectAnalyzer(settings); }), "No response from the analyzer");
    EXPECT_EQ(texts.size(), 4u);
    // Probing finds the analyzer once it answers.
    ASSERT_EQ(sim.Command("SILENT 0"), "OK");
    link->Timings.ReceiveMs = 1500;
    settings.InitialBaud = "Auto";
    link->ConnectAnalyzer(settings);
    EXPECT_EQ(link->DeviceAddress(), 3);
}

TEST_F(AnalyzerLinkTest, TheMemoryImageNeverTouchesThePort)
{
    TAnalyzerLink l;
    l.MemoryImage.assign(TAnalyzerLink::MemoryImageSize, 0);
    for (size_t i = 0; i < l.MemoryImage.size(); ++i)
        l.MemoryImage[i] = static_cast<uint8_t>(i >> 4);
    l.ImageLoaded = true;
    TBar bar;
    l.ReadProgress = &bar;
    uint8_t b[64];
    l.ReadConfigMemory(0x30000, 64, b);
    EXPECT_EQ(b[0], static_cast<uint8_t>(0x3000));
    EXPECT_EQ(bar.pos, 64);
    EXPECT_NE(q60test::ErrorOf([&] { l.ReadConfigMemory(0x30000, 0x41, b); }).find("outside the memory image"),
              std::string::npos);
    // Without the image and without a link, reading is refused.
    l.ImageLoaded = false;
    EXPECT_EQ(q60test::ErrorOf([&] { l.ReadConfigMemory(0x4000, 4, b); }), "No connection to the analyzer");
}

} // namespace
