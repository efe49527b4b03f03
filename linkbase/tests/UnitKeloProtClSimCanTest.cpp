// Installation mode and the sensors behind the analyzer (embedded CAN): the
// client over a pseudo-terminal with q60sim on the far side.
#include "SimClient.h"
#include "UnitKeloProtCl.h"
#include "UnitNorvSystem.h"
#include "Q60TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The longest collection time the analyzer takes; a sensor's answer ends the wait at once.
constexpr uint32_t kCan = 255;
// Long enough for a loaded machine to see a few stream datagrams.
constexpr uint32_t kStreamWait = 5000;

using q60test::B;

class VkxClientSimCan : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("UnitKeloProtClSimCanTest"); }

    void SetUp() override
    {
        dir = q60test::FreshTestFolder("vkxcan");
        Connect("");
    }

    // Starts the simulator with Scenario ('' = the default one) and opens the client on it.
    void Connect(const std::string &Scenario)
    {
        client.reset();
        port.reset();
        sim.Stop();
        std::string error;
        ASSERT_TRUE(sim.Start(dir.string(), Scenario, error)) << error;
        port = std::make_unique<TNorvComPort>();
        port->SetPort(sim.ComName);
        TComLineSettings line;
        line.Baud = 38400;
        line.DataBits = 3;
        try {
            port->OpenNonBlocking(line);
        } catch (const std::exception &e) {
            FAIL() << "cannot open " << sim.ComName << ": " << e.what();
        }
        client = std::make_unique<TUniversalKeloProtocol>(port.get());
        client->SetEventHandlers(
            nullptr, nullptr, nullptr,
            [this](TUniversalKeloProtocol *c, uint8_t key) { status.push_back({key, c->StatusCode, c->StatusText}); },
            [this](TUniversalKeloProtocol *, uint8_t key, uint8_t seq, const std::string &values, int cycles) {
                data.push_back({key, seq, values, cycles});
            },
            nullptr);
        client->Start();
    }

    void TearDown() override
    {
        client.reset();
        port.reset();
        sim.Stop();
        fs::remove_all(dir);
    }

    // Pumps events until Done() or the time is up; false on time-out.
    template <class Pred> bool WaitFor(Pred Done, uint32_t Ms = kStreamWait)
    {
        uint32_t start = GetTickCount();
        while (!Done()) {
            if (GetTickCount() - start > Ms)
                return false;
            DelayWithMessages(5);
        }
        return true;
    }

    bool HasStatus(int code)
    {
        for (const auto &s : status)
            if (s.code == code)
                return true;
        return false;
    }

    struct Status {
        uint8_t key;
        int code;
        std::string text;
    };
    struct Data {
        uint8_t key, sequence;
        std::string values;
        int cycles;
    };

    fs::path dir;
    sim::SimProcess sim;
    std::unique_ptr<TNorvComPort> port;
    std::unique_ptr<TUniversalKeloProtocol> client;
    std::vector<Status> status;
    std::vector<Data> data;
    int code = -1;
};

// The simulator's value i in the datagram of sequence s.
uint16_t SimValue(int s, int i)
{
    return static_cast<uint16_t>((s * 16 + i) & 0xFFF);
}

} // namespace

TEST_F(VkxClientSimCan, InstallationStreamEventsAndStop)
{
    int repeats = 0;
    ASSERT_TRUE(client->StartInstallationMode(false, 2, 8, 0, 50,
                                              [&] {
                                                  int c = 0;
                                                  if (client->RepeatInstallationModeStart(c))
                                                      ++repeats;
                                              },
                                              code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(client->InstallationMode);
    ASSERT_TRUE(WaitFor([&] { return data.size() >= 3 && repeats >= 2; }));
    // The analyzer acknowledges the start.
    EXPECT_TRUE(HasStatus(10));
    for (const auto &d : data) {
        EXPECT_EQ(d.key, 2);
        ASSERT_EQ(d.values.size(), 16u * static_cast<size_t>(d.cycles));
        // The newest cycle is last; each value two bytes, low byte first.
        size_t at = d.values.size() - 16;
        for (int i = 0; i < 8; ++i) {
            uint16_t v = static_cast<uint8_t>(d.values[at + 2 * i]) |
                         static_cast<uint16_t>(static_cast<uint8_t>(d.values[at + 2 * i + 1]) << 8);
            EXPECT_EQ(v, SimValue(d.sequence, i)) << "sequence " << int(d.sequence) << " value " << i;
        }
    }
    EXPECT_EQ(data[0].cycles, 1);

    // Two cycles lost on the line come as zero values in front of the new ones.
    ASSERT_EQ(sim.Command("STREAMSKIP 1 2"), "OK");
    size_t before = data.size();
    ASSERT_TRUE(WaitFor([&] {
        for (size_t i = before; i < data.size(); ++i)
            if (data[i].cycles == 3)
                return true;
        return false;
    }));
    for (size_t i = before; i < data.size(); ++i) {
        if (data[i].cycles == 3) {
            EXPECT_EQ(data[i].values.substr(0, 32), std::string(32, '\0'));
        }
    }

    // Door and counting events of the followed function area.
    status.clear();
    ASSERT_EQ(sim.Command("DOOR 1 2 100 100"), "OK");
    ASSERT_TRUE(WaitFor([&] { return HasStatus(1); }));
    ASSERT_EQ(sim.Command("DOOR 1 2 0 0 1"), "OK");
    ASSERT_TRUE(WaitFor([&] { return HasStatus(2); }));
    ASSERT_EQ(sim.Command("COUNT 1 2 5 300 200"), "OK");
    ASSERT_TRUE(WaitFor([&] { return HasStatus(3); }));
    // An event of another area is refused.
    ASSERT_EQ(sim.Command("DOOR 1 1 100 100"), "OK");
    ASSERT_TRUE(WaitFor([&] { return HasStatus(260); }));
    for (const auto &s : status) {
        if (s.code == 1) {
            EXPECT_EQ(s.key, 2);
            EXPECT_EQ(s.text, B({2}));
        } else if (s.code == 2) {
            EXPECT_EQ(s.text, B({2}));
        } else if (s.code == 3) {
            EXPECT_EQ(s.key, 2);
            EXPECT_EQ(s.text, B({5, 0, 0, 0x2C, 0x01, 0xC8, 0x00}));
        } else if (s.code == 260) {
            EXPECT_EQ(s.key, 0);
        }
    }
    EXPECT_GT(client->TotalCycles, static_cast<uint32_t>(data.size()));

    // The stop ends the stream and the client answers queries again.
    ASSERT_TRUE(client->StopInstallationMode(code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(client->InstallationMode);
    EXPECT_FALSE(port->TimeoutTimer->Enabled());
    EXPECT_EQ(sim.Command("STREAM 1").substr(0, 4), "OK 0");
    TVkxIdentification id;
    uint32_t elapsed = 0;
    EXPECT_TRUE(client->QueryIdentification(0x10, 3000, id, code, elapsed)) << code;
    size_t count = data.size();
    DelayWithMessages(150);
    EXPECT_EQ(data.size(), count);
}

TEST_F(VkxClientSimCan, FreeingTheClientInInstallationModeStopsItsTimer)
{
    int ticks = 0;
    TUniversalKeloProtocol *raw = client.get();
    ASSERT_TRUE(client->StartInstallationMode(true, 1, 8, 0, 10,
                                              [&ticks, raw] {
                                                  int c = 0;
                                                  raw->RepeatInstallationModeStart(c);
                                                  ++ticks;
                                              },
                                              code));
    ASSERT_TRUE(WaitFor([&] { return ticks > 0; }));
    client.reset();
    int before = ticks;
    DelayWithMessages(60);
    EXPECT_EQ(ticks, before);
    EXPECT_FALSE(port->TimeoutTimer->Enabled());
}

TEST_F(VkxClientSimCan, SearchReadAndReaddressSensors)
{
    EXPECT_TRUE(client->SensorBroadcastOn(kCan, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(client->CanReplies.Count(), 2);

    TKeloSenQ60CanDevNoList list;
    ASSERT_TRUE(client->SearchSensors(2, kCan, &list, code));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], "10_09715");
    EXPECT_EQ(list.Sensor(0)->FoundId, 0x2A5F3u);
    EXPECT_EQ(list.Sensor(0)->OriginalId, 0x2A5F3u);
    EXPECT_EQ(list[1], "00_00000");
    EXPECT_EQ(list.Sensor(1)->FoundId, 7u);

    TKeloSenQ60AssignObject *physical = list.Sensor(0);
    ASSERT_TRUE(client->ReadSensorIdentity(physical, kCan, code)) << code;
    EXPECT_EQ(physical->SensorType, 2);
    EXPECT_EQ(physical->ElementSize, 2048);
    EXPECT_EQ(physical->ElementInfo, "2.01");
    EXPECT_EQ(physical->Firmware2, "atm_10");
    EXPECT_EQ(physical->Serial, "RNGE7.08");
    EXPECT_EQ(physical->Firmware, "10_09715");
    EXPECT_TRUE(physical->IsValid());
    uint8_t stored = 99;
    ASSERT_TRUE(client->ReadSensorCanAddress(physical, kCan, stored, code)) << code;
    EXPECT_EQ(stored, 0);

    // The sensor found under its device number gets address 5; its memory checksum stays right.
    physical->TargetAddress = 5;
    ASSERT_TRUE(client->ChangeSensorAddress(physical, kCan, code)) << code;
    EXPECT_EQ(sim.Command("SENSORMEM 1 0 29 1"), "OK 05");
    EXPECT_EQ(sim.Command("SENSORCHECK 1 0"), "OK 1");
    EXPECT_EQ(sim.Command("SENSORS 1"), "OK 5 7");

    // The sensor at address 7 (its device number known from elsewhere) moves to 3.
    TKeloSenQ60AssignObject *logical = list.Sensor(1);
    logical->OriginalId = 0x10123;
    logical->TargetAddress = 3;
    ASSERT_TRUE(client->ReadSensorIdentity(logical, kCan, code)) << code;
    EXPECT_EQ(logical->ElementSize, 512);
    ASSERT_TRUE(client->ChangeSensorAddress(logical, kCan, code)) << code;
    EXPECT_EQ(sim.Command("SENSORCHECK 1 1"), "OK 1");
    EXPECT_EQ(sim.Command("SENSORS 1"), "OK 5 3");

    TKeloSenQ60CanDevNoList again;
    ASSERT_TRUE(client->SearchSensors(2, kCan, &again, code));
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.Sensor(0)->FoundId, 5u);
    EXPECT_EQ(again.Sensor(1)->FoundId, 3u);
}

// The answer to the search bracket's start, come only after its wait had ended (a slow
// line): the search waiting then takes only the answers to its own request.
TEST_F(VkxClientSimCan, ALateReplyOfAnEarlierExchangeIsNoSensorFound)
{
    ASSERT_TRUE(client->SensorBroadcastOn(kCan, code));
    std::string late = B({'A', 0x50});
    const uint32_t id = MakeCanId(31, CanClassPC, 9);
    for (int i = 0; i < 4; ++i)
        late += static_cast<char>(id >> (8 * i));
    late += B({0});
    std::string hex;
    for (unsigned char c : BuildVkxFrame(AddVkxAddressHeader(254, 1, late)))
        hex += IntToHex(c, 2) + " ";
    ASSERT_EQ(sim.Command("SEND " + hex), "OK");
    TKeloSenQ60CanDevNoList list;
    ASSERT_TRUE(client->SearchSensors(3, kCan, &list, code)) << code;
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Sensor(0)->FoundId, 0x2A5F3u);
    EXPECT_EQ(list.Sensor(1)->FoundId, 7u);
}

TEST_F(VkxClientSimCan, AllExpectedRepliesEndTheWait)
{
    std::string scenario = (dir / "eight.ini").string();
    {
        std::ofstream out(scenario);
        out << "[Analyzer]\nAddress=1\n";
        for (int i = 0; i < 8; ++i)
            out << "Sensor=" << 0x20000 + i << ",1,4," << (i % 2 ? i + 1 : 0) << "\n";
    }
    Connect(scenario);
    uint32_t elapsed = 0;
    bool timedOut = true;
    const uint8_t on[1] = {1};
    ASSERT_TRUE(client->CanExchange(MakeCanId(17, CanClassAllDevices, 0), 1, on, 8, MakeCanId(18, 0, 0),
                                    CanFunctionMask, kCan, code, elapsed, timedOut));
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(client->CanReplies.Count(), 8);

    TKeloSenQ60CanDevNoList list;
    ASSERT_TRUE(client->SearchSensors(8, kCan, &list, code));
    ASSERT_EQ(list.Count(), 8);
    int addresses = 0;
    for (int i = 0; i < list.Count(); ++i)
        addresses += list.Sensor(i)->HasCanAddress();
    EXPECT_EQ(addresses, 4);
    // With fewer wanted than answer, the rest is not collected.
    TKeloSenQ60CanDevNoList three;
    ASSERT_TRUE(client->SearchSensors(3, kCan, &three, code));
    EXPECT_EQ(three.Count(), 3);
}

TEST_F(VkxClientSimCan, ChecksumUpdateAndMissingSensors)
{
    TKeloSenQ60AssignObject s;
    s.FoundId = s.OriginalId = 0x2A5F3;
    s.SetSensorType(2);
    s.SetElementSize(16);
    // Write FF FF into the checksum bytes through a plain exchange (page 7 with the block bit).
    uint32_t elapsed = 0;
    bool timedOut = true;
    ASSERT_TRUE(client->SelectSensorPage(&s, 135, kCan, code)) << code;
    const uint8_t write[4] = {254, 0xFF, 255, 0xFF};
    ASSERT_TRUE(client->CanExchange(MakeCanId(98, CanClassSensor, s.FoundId), 4, write, 1,
                                    MakeCanId(99, CanClassPC, s.FoundId), CanFunctionMask | CanNodeMask, kCan, code,
                                    elapsed, timedOut));
    EXPECT_FALSE(timedOut);
    ASSERT_TRUE(client->UpdateSensorChecksum(&s, 3, kCan, code)) << code;
    EXPECT_EQ(sim.Command("SENSORMEM 1 0 7FE 2"), "OK FC FF");

    // A sensor that does not answer: the single operations fail with 1039 after the wait.
    TKeloSenQ60AssignObject gone;
    gone.FoundId = gone.OriginalId = 0x30000;
    ASSERT_FALSE(client->ReadSensorIdentity(&gone, 100, code));
    EXPECT_EQ(code, 1039);
    // A broadcast that expects 8 replies and gets 2 waits the whole 1.5 x 100 ms.
    ASSERT_TRUE(client->CanExchange(MakeCanId(17, CanClassAllDevices, 0), 1, write, 8, MakeCanId(18, 0, 0),
                                    CanFunctionMask, 100, code, elapsed, timedOut));
    EXPECT_TRUE(timedOut);
    EXPECT_GT(elapsed, 150u);
    EXPECT_EQ(client->CanReplies.Count(), 2);

    // No answer at all: the search succeeds with an empty list.
    ASSERT_TRUE(sim.Ok("SILENT 1"));
    TKeloSenQ60CanDevNoList list;
    EXPECT_TRUE(client->SearchSensors(8, 100, &list, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(list.Count(), 0);
}
