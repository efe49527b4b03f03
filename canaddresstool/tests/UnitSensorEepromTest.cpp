// Reading and writing sensor EEPROMs through the CAN adapter stand-in on the simulated bus,
// with the device simulator's application-mode sensors on the far side.
#include "UnitSensorEeprom.h"

#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"
#include "UnitEepromImage.h"
#include "UnitNorvCAN.h"

#include "Q60TestSupport.h"
#include "TestClock.h"
#include "CanToolSim.h"
#include "FakeCanThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <vector>

namespace {

constexpr uint32_t Atmel = 0x28001, Older = 0x28002;

class SensorEepromTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("UnitSensorEepromTest"); }
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("canaddreeprom");
        q60test::WriteFile(dir / "bus.ini", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                            "[CanSensor]\nNode=0x28001\nSubKind=9\nImage=ATMEL\nIdText=10_00001\n"
                                            "[CanSensor]\nNode=0x28002\nSubKind=9\nImage=M950\nIdText=10_00002\n");
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
        TCanPort::Finalize();
        CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
        CanDllName = "CANUSB.DLL";
        ASSERT_TRUE(TCanPort::Initialize(CanBitRateIndex("500000")));
        thread = std::make_unique<TCanCommunicationThread>(std::vector<TProtocolClass>{&CanProtocol});
        thread->Active = true;
        access = std::make_unique<TSensorEepromAccess>(thread.get());
        access->Host.AskRetry = [this](const std::string &q) {
            questions.push_back(q);
            return false;
        };
        access->Host.Beep = [this] { ++beeps; };
        // Exact request counts need every reply in its window, also on a loaded test machine.
        access->ReplyWindowMs = 1500;
    }
    void TearDown() override
    {
        access.reset();
        thread.reset();
        TCanPort::Finalize();
        q60test::fs::remove_all(dir);
    }
    std::string Sim(const std::string &line)
    {
        return sim.Command(line);
    }
    TEepromImage SimImage(uint32_t Node)
    {
        const std::string hex = Sim("CANAPP " + std::to_string(Node) + " IMAGE").substr(3);
        TEepromImage m{};
        for (size_t i = 0; i + 1 < hex.size() && i / 2 < m.size(); i += 2)
            m[i / 2] = static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return m;
    }

    q60test::fs::path dir;
    TCanToolSim sim;
    std::unique_ptr<TCanCommunicationThread> thread;
    std::unique_ptr<TSensorEepromAccess> access;
    std::vector<std::string> questions;
    int beeps = 0;
};

} // namespace

TEST_F(SensorEepromTest, ReadsAnAtmelImageInOneBulkRequest)
{
    TEepromImage buffer{}, image{};
    bool bulk = false;
    ASSERT_TRUE(access->ReadSensorConfig(Atmel, buffer, bulk, image));
    EXPECT_TRUE(bulk);
    EXPECT_EQ(image, SimImage(Atmel));
    EXPECT_EQ(buffer, image);
    EXPECT_TRUE(IsImageChecksumValid(image));
    EXPECT_EQ(DeviceNumberField(image), "10_00001");
    EXPECT_EQ(access->RequestsSent(), 2);   // block select and one bulk read
}

TEST_F(SensorEepromTest, AStalledBulkReadResumesWhereItStopped)
{
    Sim("CANAPP " + std::to_string(Atmel) + " STALL 300");
    TEepromImage buffer{}, image{};
    bool bulk = false;
    ASSERT_TRUE(access->ReadSensorConfig(Atmel, buffer, bulk, image));
    EXPECT_TRUE(bulk);
    EXPECT_EQ(image, SimImage(Atmel));
    EXPECT_EQ(Sim("CANAPP " + std::to_string(Atmel) + " STATE"), "OK block=0 writes=0 resets=0 bulk=2 installs=0");
    EXPECT_TRUE(questions.empty());
}

TEST_F(SensorEepromTest, WithoutBulkReadsItFallsBackToByteReadsWithoutAQuestion)
{
    Sim("CANAPP " + std::to_string(Atmel) + " NOBULK 1");
    TEepromImage buffer{}, image{};
    bool bulk = false;
    ASSERT_TRUE(access->ReadSensorConfig(Atmel, buffer, bulk, image));
    EXPECT_FALSE(bulk);
    EXPECT_EQ(image, SimImage(Atmel));
    EXPECT_TRUE(questions.empty());
    // Block select, bulk try, size, 256 groups of 8 and a select per further block.
    EXPECT_EQ(access->RequestsSent(), 1 + 1 + 1 + 256 + 7);
}

TEST_F(SensorEepromTest, TheOlderEepromIsReadByteWiseAcrossItsBlocks)
{
    TEepromImage buffer{}, image{};
    bool bulk = true;
    ASSERT_TRUE(access->ReadSensorConfig(Older, buffer, bulk, image));
    EXPECT_FALSE(bulk);
    EXPECT_EQ(image[1], 4);
    EXPECT_TRUE(IsImageChecksumValid(image));
    EXPECT_EQ(access->RequestsSent(), 1 + 1 + 64 + 1);
    EXPECT_EQ(image[600], 0);   // beyond its 512 bytes
}

TEST_F(SensorEepromTest, ASizeByteOutOfRangeIsCorrected)
{
    Sim("CANAPP " + std::to_string(Older) + " POKE 1 00");
    TEepromImage buffer{}, image{};
    bool bulk = false;
    ASSERT_TRUE(access->ReadSensorConfig(Older, buffer, bulk, image));
    EXPECT_EQ(image[1], 4);
}

// A sensor or a bus that repeats one EEPROM answer puts a stale answer in front of the next
// request's own: taken for it, every byte after it lands one group late. The image is read
// right or not taken, never shifted.
TEST_F(SensorEepromTest, ARepeatedAnswerNeverShiftsTheImage)
{
    std::vector<std::string> reports;
    access->Host.Report = [&](const std::string &t) { reports.push_back(t); };
    const struct {
        const char *what;
        uint32_t node;
        std::vector<std::string> faults;
    } cases[] = {
        {"a byte read of the older EEPROM", Older, {"DUPLICATE 6"}},
        {"the block select", Older, {"DUPLICATE 1"}},
        {"the size read", Older, {"DUPLICATE 2"}},
        {"the last byte read", Older, {"DUPLICATE 66"}},
        {"a byte read after the bulk read", Atmel, {"NOBULK 1", "DUPLICATE 40"}},
        {"a bulk frame", Atmel, {"DUPLICATE 12"}},
        {"a bulk frame before the sequence wraps", Atmel, {"DUPLICATE 200"}},
        {"an image whose checksum is wrong", Older, {"BADSUM", "DUPLICATE 20"}},
    };
    for (const auto &c : cases) {
        const std::string sensor = "CANAPP " + std::to_string(c.node) + " ";
        for (const std::string &f : c.faults)
            ASSERT_EQ(Sim(sensor + f), "OK") << c.what;
        TEepromImage buffer{}, image{};
        bool bulk = false;
        EXPECT_TRUE(access->ReadSensorConfig(c.node, buffer, bulk, image)) << c.what;
        EXPECT_EQ(image, SimImage(c.node)) << c.what;
        EXPECT_EQ(buffer, image) << c.what;
        EXPECT_TRUE(questions.empty()) << c.what;
        Sim(sensor + "NOBULK 0");
        Sim(sensor + "DUPLICATE 0");
        Sim(sensor + "SUM");
    }
    // The reads went again where a surplus answer came while they ran; none was refused.
    EXPECT_FALSE(reports.empty());
    for (const std::string &r : reports)
        EXPECT_EQ(r.find("Unexpected E\xC2\xB2PROM answer from sensor "), 0u) << r;
}

TEST_F(SensorEepromTest, AnImageThatNeverReadsTheSameIsNotTaken)
{
    std::vector<std::string> reports;
    access->Host.Report = [&](const std::string &t) { reports.push_back(t); };
    // Every seventh answer of the older sensor comes twice: each read takes a stale one.
    ASSERT_EQ(Sim("CANAPP " + std::to_string(Older) + " DUPLICATE 5 7"), "OK");
    TEepromImage buffer{}, image{};
    bool bulk = true;
    EXPECT_FALSE(access->ReadSensorConfig(Older, buffer, bulk, image));
    EXPECT_EQ(image, TEepromImage{});
    EXPECT_EQ(buffer, TEepromImage{});
    EXPECT_FALSE(bulk);
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports.back(),
              "The E\xC2\xB2PROM image of sensor " + AddressText(Older) + " could not be read consistently; it is not taken");
    EXPECT_TRUE(questions.empty());
}

TEST_F(SensorEepromTest, WritesOnlyTheDifferenceAndResets)
{
    TEepromImage buffer{}, image{};
    bool bulk = false;
    ASSERT_TRUE(access->ReadSensorConfig(Atmel, buffer, bulk, image));
    TEepromImage edited = image;
    edited[41] = 4;
    edited[42] = 'B';
    edited[700] = 0x5A;   // in block 2
    ASSERT_TRUE(StoreImageChecksum(edited));
    ASSERT_TRUE(access->WriteSensorConfig(Atmel, edited, image));
    EXPECT_EQ(SimImage(Atmel), edited);
    EXPECT_TRUE(access->ConfigurationDone);
    EXPECT_EQ(access->NewImage, edited);
    EXPECT_EQ(access->OldImage, image);
    // Bytes 40..43, 700..703 and the checksum 2044..2047.
    EXPECT_EQ(Sim("CANAPP " + std::to_string(Atmel) + " STATE"), "OK block=7 writes=3 resets=1 bulk=1 installs=0");

    // The same image again: no write at all, but the reset.
    ASSERT_TRUE(access->WriteSensorConfig(Atmel, edited, edited));
    EXPECT_EQ(Sim("CANAPP " + std::to_string(Atmel) + " STATE"), "OK block=7 writes=3 resets=2 bulk=1 installs=0");
}

TEST_F(SensorEepromTest, AGarbledWriteEchoIsRetriedAndThenFails)
{
    TEepromImage buffer{}, image{};
    bool bulk = false;
    ASSERT_TRUE(access->ReadSensorConfig(Atmel, buffer, bulk, image));
    TEepromImage edited = image;
    edited[41] = 9;

    // One garbled echo: the next try is confirmed properly.
    Sim("CANAPP " + std::to_string(Atmel) + " ECHO 1");
    ASSERT_TRUE(access->WriteSensorConfig(Atmel, edited, image));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(questions.empty());

    // Every echo garbled: four tries, the question, and Cancel gives failure.
    Sim("CANAPP " + std::to_string(Atmel) + " ECHO 100");
    edited[41] = 10;
    EXPECT_FALSE(access->WriteSensorConfig(Atmel, edited, image));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Error while writing data to E\xC2\xB2PROM.\r\nDo you want to retry ?");
    EXPECT_EQ(beeps, 5);
}

TEST_F(SensorEepromTest, ASilentSensorAsksAfterFourTries)
{
    Sim("CANAPP " + std::to_string(Atmel) + " SILENT 1");
    access->ReplyWindowMs = 60;
    TEepromImage buffer{}, image{};
    bool bulk = false;
    EXPECT_FALSE(access->ReadSensorConfig(Atmel, buffer, bulk, image));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Error while enabling memory block in E\xC2\xB2PROM.\r\nDo you want to retry ?");
    EXPECT_EQ(access->RequestsSent(), 4);
}

// The request pattern's window and its pauses run on the suite's clock: on one that moves only
// with the pauses, a sensor that never answers gets a look at the queue and a pause of 5 ms
// after the other until its window of 300 ms is over, however long that is in real time.
TEST(SensorEepromClock, TheReplyWindowAndItsPausesRunOnTheSuitesClock)
{
    q60test::EnsureCoreApplication("UnitSensorEepromTest");
    TFakeCanThread thread;
    // The queue never waits: only the clock ends the window.
    thread.Queue()->TimeUnit = 0;
    TSensorEepromAccess access(&thread);
    access.QueueWaitMs = 0;
    const q60test::TTestClock clock;
    std::vector<uint8_t> values;
    EXPECT_FALSE(access.ReadEepromBytes(Atmel, {0}, values, false));
    EXPECT_EQ(access.RequestsSent(), 1);
    EXPECT_EQ(clock.Slept(), std::vector<uint32_t>(60, 5));
}

// A confirmation that comes twice (a bus or a sensor that repeats a frame) waits in the
// queue when the next write goes out. It carries no position: taken for the next write's,
// it would confirm bytes the sensor never got. The sensor's side is played here, so that
// the repeated confirmation lies in front of the request exactly.
TEST(SensorEepromStaleAnswers, ARepeatedWriteConfirmationConfirmsNoLaterWrite)
{
    q60test::EnsureCoreApplication("UnitSensorEepromTest");
    constexpr uint32_t Node = 0x28001;
    TFakeCanThread thread;
    thread.SetResponder(EepromSensorResponder(Node, true));
    TSensorEepromAccess access(&thread);
    access.ReplyWindowMs = 60;
    std::vector<std::string> questions;
    int beeps = 0;
    access.Host.AskRetry = [&](const std::string &q) {
        questions.push_back(q);
        return false;
    };
    access.Host.Beep = [&] { ++beeps; };
    const std::vector<uint8_t> addresses{40, 41}, first{4, 'A'}, second{5, 'B'};
    ASSERT_TRUE(access.WriteEepromPairs(Node, addresses, first));
    ASSERT_EQ(thread.Sent().size(), 1u);
    const std::vector<uint8_t> confirmed = thread.Sent().back().Data;
    auto repeatConfirmation = [&] { thread.Queue()->Put(ClassifyCanReply(Reply29(99, Node, confirmed))); };

    // Other bytes next: confirmed by the sensor's own answer at the first try, without a
    // garbled echo in between.
    repeatConfirmation();
    thread.ClearSent();
    ASSERT_TRUE(access.WriteEepromPairs(Node, addresses, second));
    EXPECT_EQ(thread.Sent().size(), 1u);
    EXPECT_EQ(beeps, 0);

    // The same bytes again, and the sensor has gone: the repeated answer to the earlier
    // write is no answer to this one.
    repeatConfirmation();
    thread.SetResponder(nullptr);
    thread.ClearSent();
    EXPECT_FALSE(access.WriteEepromPairs(Node, addresses, first));
    EXPECT_EQ(thread.Sent().size(), 4u);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Error while writing data to E\xC2\xB2PROM.\r\nDo you want to retry ?");
}

// A confirmation confirms a write only when it repeats exactly the pairs just written: one
// that repeats part of them, or more than them, names bytes that were not written as asked.
// The pairs lie in a buffer of exactly their size, so that the sanitizer catches a look past
// them; a look past the confirmation's bytes raises.
TEST(SensorEepromConfirmation, OnlyTheSamePairsConfirmAWrite)
{
    using Bytes = std::vector<uint8_t>;
    using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;
    const Pairs written{{40, 4}, {41, 'A'}, {42, 7}};
    const struct {
        const char *what;
        Bytes confirmation;
        Pairs pairs;
        bool confirms;
    } cases[] = {
        {"the same pairs", {40, 4, 41, 'A', 42, 7}, written, true},
        {"the one pair written", {40, 4}, {{40, 4}}, true},
        {"the first pair only", {40, 4}, written, false},
        {"the first two pairs", {40, 4, 41, 'A'}, written, false},
        {"no pair", {}, written, false},
        {"the pairs and one more", {40, 4, 41, 'A', 42, 7, 43, 0}, written, false},
        {"the pairs and a stray byte", {40, 4, 41, 'A', 42, 7, 43}, written, false},
        {"another value", {40, 4, 41, 'B', 42, 7}, written, false},
        {"another address", {40, 4, 41, 'A', 43, 7}, written, false},
        {"the pairs in another order", {41, 'A', 40, 4, 42, 7}, written, false},
        {"one pair more than the one written", {40, 4, 41, 'A'}, {{40, 4}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = ClassifyCanReply(Reply29(99, 0x28001, c.confirmation));
        const auto *confirmation = dynamic_cast<const TCanWriteEepromConfirmation *>(reply.get());
        ASSERT_NE(confirmation, nullptr);
        const Pairs pairs(c.pairs.begin(), c.pairs.end());   // exactly its size
        bool confirms = !c.confirms;
        EXPECT_NO_THROW(confirms = ConfirmsWrite(*confirmation, pairs));
        EXPECT_EQ(confirms, c.confirms);
    }
}

TEST_F(SensorEepromTest, SavesTheImageUnderADigitsOnlyName)
{
    TEepromImage m{};
    m[1] = 4;
    const char *serial = "../../ab";
    std::copy(serial, serial + 8, m.begin() + 32);
    access->ExportFolder = (dir / "export").string();
    q60test::fs::create_directories(dir / "export");
    ASSERT_TRUE(access->SaveImageFile(m));
    const auto file = dir / "export" / (access->LastSavedBaseName + ".bin");
    EXPECT_EQ(access->LastSavedBaseName.substr(0, 9), "00_00000 ");
    ASSERT_TRUE(q60test::fs::exists(file));
    EXPECT_EQ(q60test::fs::file_size(file), 512u);
    EXPECT_FALSE(q60test::fs::exists(dir / "ab"));
}

TEST_F(SensorEepromTest, TheImageNeverGoesThroughALinkAtItsPredictableName)
{
    TEepromImage m{};
    m[1] = 2;
    const char *serial = "10_00042";
    std::copy(serial, serial + 8, m.begin() + 32);
    access->ExportFolder = (dir / "export").string();
    q60test::fs::create_directories(dir / "export");
    q60test::WriteFile(dir / "victim", "precious");
    // The name is the device number and the time to the second: links for this second and
    // the next ones stand where the file will go.
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 5; ++s) {
        const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char date[16], time[16];
        std::strftime(date, sizeof date, "%Y%m%d", &tm);
        std::strftime(time, sizeof time, "%H%M%S", &tm);
        q60test::fs::create_symlink(dir / "victim", dir / "export" / (ImageFileBaseName(m, date, time) + ".bin"));
    }
    ASSERT_TRUE(access->SaveImageFile(m)) << access->LastSaveError;
    const auto file = dir / "export" / (access->LastSavedBaseName + ".bin");
    EXPECT_EQ(q60test::fs::symlink_status(file).type(), q60test::fs::file_type::regular);
    EXPECT_EQ(q60test::ReadFile(file), std::string(reinterpret_cast<const char *>(m.data()), 256));
    EXPECT_EQ(q60test::ReadFile(dir / "victim"), "precious");
    // A folder it cannot be written into is said so, naming the file.
    access->ExportFolder = (dir / "missing").string();
    EXPECT_FALSE(access->SaveImageFile(m));
    EXPECT_EQ(access->LastSaveError.rfind("Cannot write " + (dir / "missing").string() + "/10_00042 ", 0), 0u)
        << access->LastSaveError;
}
