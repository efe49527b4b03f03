// The sensor update workers end to end: the CAN adapter stand-in on the simulated bus,
// the device simulator's sensors with their boot loaders and PLDs on the far side, real
// HEX and programming files, and the PLD library stand-in loaded from copies.
#include "UnitConfigUpdate.h"
#include "UnitPldUpdate.h"
#include "UnituCUpdate.h"

#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"
#include "UnitNorvCAN.h"
#include "UnitNorvHexFiles.h"

#include "CanToolSim.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t First = 0x28011, Second = 0x28012, Failing = 0x28013;

// Upper case, without prefix or padding: 0x28011 becomes "28011", the spelling used in the
// simulator's flash file names and its boot commands.
std::string Hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// The fixture builds the chain from the far end: scenario file, simulator, CAN port, communication
// thread, and then one entry per sensor filled from what the simulator holds. Tests run workers
// through RunWorkers and afterwards ask the simulator, not just the worker, what arrived.
class SensorUpdateSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::EnsureCoreApplication("UnitSensorUpdateSimTest"); }
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("canaddrupdate");
        std::string scenario = "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n";
        // The low byte is written in decimal, so node 0x28011 gets the id text 10_00017 and the
        // three sensors can be told apart.
        for (uint32_t n : {First, Second, Failing})
            scenario += "[CanSensor]\nNode=0x" + Hex(n) + "\nSubKind=9\nImage=ATMEL\nIdText=10_000" +
                        std::to_string(n & 0xFF) + "\n";
        q60test::WriteFile(dir / "bus.ini", scenario);
        std::string error;
        ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
        // A port left open by an earlier test is closed first, so that Initialize works with the
        // library folder and name set below.
        TCanPort::Finalize();
        CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
        CanDllName = "CANUSB.DLL";
        ASSERT_TRUE(TCanPort::Initialize(CanBitRateIndex("500000")));
        thread = std::make_unique<TCanCommunicationThread>(std::vector<TProtocolClass>{&CanProtocol});
        thread->Active = true;
        for (uint32_t n : {First, Second, Failing}) {
            entries[n].NodeId = n;
            entries[n].Atmel = 1;
            entries[n].HardwareVersion = 2;
            // Starting from the sensor's real EEPROM content means that a later difference between
            // image and sensor comes from the update itself.
            entries[n].ReadImage = SimImage(n);
            entries[n].WorkImage = entries[n].ReadImage;
        }
    }
    void TearDown() override
    {
        // The communication thread uses the port, so it has to be gone before the port is
        // finalized.
        thread.reset();
        TCanPort::Finalize();
        q60test::fs::remove_all(dir);
    }
    TEepromImage SimImage(uint32_t Node)
    {
        // This command takes the node in decimal (163857 for 0x28011), unlike the boot and PLD
        // commands, which take hex. substr(3) cuts off the leading "OK ".
        const std::string hex = sim.Command("CANAPP " + std::to_string(Node) + " IMAGE").substr(3);
        TEepromImage m{};
        // Two digits make one byte: "0210" gives 2 and 16. The bounds stop at the end of the image
        // if the answer is longer, and a shorter answer leaves the remaining bytes zero.
        for (size_t i = 0; i + 1 < hex.size() && i / 2 < m.size(); i += 2)
            m[i / 2] = static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return m;
    }
    // Returns char data, so single bytes need a cast to uint8_t before they are compared with
    // values above 0x7F.
    std::string Flash(uint32_t Node) { return q60test::ReadFile(dir / "state" / ("cansensor-" + Hex(Node) + "-flash.bin")); }
    TMessageQueue *Queue() { return thread->MessageThreadFor(&CanProtocol)->Queue(); }

    // The dialog's run: a dispatcher over the CAN queue, all workers at once, until the
    // last has ended.
    void RunWorkers(const std::vector<TUpdateThread *> &workers, const Bytes &segments)
    {
        // Workers, nodes and segments are parallel lists: index i in each belongs to the same
        // worker, so callers must pass the segments in worker order.
        std::vector<uint32_t> nodes;
        for (TUpdateThread *w : workers)
            nodes.push_back(w->Sensor().NodeAddress);
        TMessageDispatcherThread dispatcher(segments, Queue(), workers, nodes);
        // The dispatcher runs before the first worker starts, so that an early reply already finds
        // someone to pass it on.
        dispatcher.Start();
        // The count has to be in place before the first Start(): a worker that ends at once would
        // otherwise be counted against an old value, and the loop below could stop too early or
        // wait in vain.
        RunningUpdateThreads = static_cast<int>(workers.size());
        for (TUpdateThread *w : workers)
            w->Start();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (RunningUpdateThreads.load() != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(RunningUpdateThreads.load(), 0);
        // A count of zero says that the workers are done with their task, not that their threads
        // have exited; the wait covers the rest.
        for (TUpdateThread *w : workers)
            w->WaitFor();
        // Stopped after the workers, as they depend on it for replies until they end.
        dispatcher.Terminate();
        dispatcher.WaitFor();
    }

    q60test::fs::path dir;
    TCanToolSim sim;
    std::unique_ptr<TCanCommunicationThread> thread;
    std::map<uint32_t, TSensorEntry> entries;
};

// What a worker reported, collected under a lock (handlers run on the workers' threads).
struct Reports {
    std::mutex lock;
    // The full sequence is kept per worker, so back() gives the final status; errors holds just
    // the latest text.
    std::map<TUpdateThread *, std::vector<int>> statuses;
    std::map<TUpdateThread *, std::string> errors;
    std::map<TUpdateThread *, std::vector<std::string>> tasks;
    // The handlers capture this object, so it must stay alive as long as an attached worker can
    // still report. Attach before the worker is started.
    void Attach(TUpdateThread &w)
    {
        w.OnStatus = [this](TUpdateThread *t, int s) {
            std::lock_guard<std::mutex> g(lock);
            statuses[t].push_back(s);
        };
        w.OnError = [this](TUpdateThread *t, const std::string &e) {
            std::lock_guard<std::mutex> g(lock);
            errors[t] = e;
        };
        w.OnTask = [this](TUpdateThread *t, const std::string &e) {
            std::lock_guard<std::mutex> g(lock);
            tasks[t].push_back(e);
        };
    }
};

// Builds a HEX text with low at 0x0000, high at 0x4000 and the header at 0xF000, so nothing lands
// in block 1 as long as low stays below 0x2000. An empty part adds no records.
std::string HexFile(const Bytes &low, const Bytes &high, const Bytes &header)
{
    std::string text;
    // Splits data into records of up to 16 bytes: the 20 bytes of high become one record of 16 at
    // 0x4000 and one of 4 at 0x4010.
    auto records = [&](uint32_t at, const Bytes &data) {
        for (size_t i = 0; i < data.size(); i += 16) {
            const uint8_t n = static_cast<uint8_t>(std::min<size_t>(16, data.size() - i));
            text += FormatHexRecord(static_cast<uint16_t>(at + i), HexRecData, data.data() + i, n) + "\r\n";
        }
    };
    records(0x0000, low);
    records(0x4000, high);
    records(0xF000, header);
    text += ":00000001FF\r\n";
    return text;
}

} // namespace

// Three workers run at once on one bus, with a programming fault set in the third sensor. The test
// checks that the two others get the complete firmware, that block 1 is left as it was, and that
// the fault shows up in the third worker alone.
TEST_F(SensorUpdateSimTest, TwoSensorsTakeTheFirmwareAtOnceAndAFailingOneStopsAlone)
{
    Bytes low(0x300), high(20);
    for (size_t i = 0; i < low.size(); ++i)
        low[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < high.size(); ++i)
        high[i] = static_cast<uint8_t>(0xA0 + i);
    const Bytes header = {2, 16, '0', '2', '3', '1', 'a', 't', 'm', '_', '1', '2', 0, 0};
    q60test::WriteFile(dir / "fw.hex", HexFile(low, high, header));
    const THexFirmware fw = LoadHexFile((dir / "fw.hex").string(), false);
    ASSERT_EQ(fw.StartAddress, 0u);
    // One contiguous range from 0 to the last byte of high: 0x4000 + 20 = 0x4014. The gap between
    // the parts is included, the header at 0xF000 is not, and spanning block 1 does not count as
    // touching it.
    ASSERT_EQ(fw.ProgramData.size(), 0x4014u);
    EXPECT_FALSE(fw.TouchesBlock1);

    // The correction tables in flash block 1 are there before and must stay.
    const uint8_t table[5] = {11, 22, 33, 44, 55};
    for (uint32_t n : {First, Second}) {
        // An old flash reply left in the queue would end the wait below before this write is
        // confirmed.
        Queue()->Clear();
        thread->SendMessage(&CanProtocol, new TCanWriteFlashCommand(n, 0x2000, table, 5), true);
        // Its confirmation must not arrive once the update runs.
        std::unique_ptr<TMessage> m;
        // m is empty at first, and dynamic_cast of a null pointer gives null, so the loop receives
        // at least once and passes over messages of other types.
        while (!dynamic_cast<TCanFlashReply *>(m.get()))
            m = thread->ReceiveMessage(&CanProtocol, 5000);
    }
    ASSERT_EQ(sim.Command("CANBOOTFAULT " + Hex(Failing) + " PROGFAIL"), "OK");

    std::vector<std::unique_ptr<TuCUpdateThread>> workers;
    Reports reports;
    // Workers get segments 1, 2 and 3 in creation order; the list given to RunWorkers has to name
    // the same numbers in the same order.
    uint8_t segment = 1;
    for (uint32_t n : {First, Second, Failing}) {
        workers.push_back(std::make_unique<TuCUpdateThread>(thread.get(), fw.ConfigHeader, UpdateSensorOf(entries[n]),
                                                            fw.StartAddress, fw.ProgramData, 1, segment++));
        workers.back()->BootModePauseMs = 50;
        reports.Attach(*workers.back());
    }
    RunWorkers({workers[0].get(), workers[1].get(), workers[2].get()}, {1, 2, 3});

    for (int i : {0, 1}) {
        const uint32_t n = i == 0 ? First : Second;
        EXPECT_TRUE(workers[i]->Success()) << reports.errors[workers[i].get()];
        EXPECT_EQ(reports.statuses[workers[i].get()].back(), UpdateStatusSuccess);
        EXPECT_EQ(reports.tasks[workers[i].get()].back(), "");
        // The flash holds the file; block 1 kept its table.
        const std::string flash = Flash(n);
        ASSERT_EQ(flash.size(), 0x10000u);
        EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 0x300), low);
        EXPECT_EQ(Bytes(flash.begin() + 0x4000, flash.begin() + 0x4014), high);
        // The first byte after low: the gap in the file must read as erased flash.
        EXPECT_EQ(uint8_t(flash[0x300]), 0xFF);
        EXPECT_EQ(Bytes(flash.begin() + 0x2000, flash.begin() + 0x2005), Bytes(table, table + 5));
        // The EEPROM holds the header and the checksum over the new image.
        const TEepromImage eeprom = SimImage(n);
        EXPECT_EQ(Bytes(eeprom.begin(), eeprom.begin() + 14), header);
        // The worker also brings the entry's WorkImage up to date, so it matches the sensor byte
        // for byte, header and checksum included.
        EXPECT_EQ(eeprom, entries[n].WorkImage);
        EXPECT_TRUE(IsImageChecksumValid(eeprom));
        // The boot loader's registers are restored and the application runs again.
        EXPECT_EQ(sim.Command("CANBOOT " + Hex(n)),
                  "OK 0 NNB=FF CRIS=00 SBV=FF EB=FF BTC1=FF BTC2=FF BTC3=FF HSB=FF SEGMENT=0" + std::to_string(i + 1));
    }
    EXPECT_FALSE(workers[2]->Success());
    EXPECT_EQ(reports.statuses[workers[2].get()].back(), UpdateStatusFailed);
    EXPECT_EQ(reports.errors[workers[2].get()], "PROG_DATA command has failed");
    // It stays in its boot loader until it is power-cycled or updated again.
    EXPECT_EQ(sim.Command("CANBOOT " + Hex(Failing)).substr(0, 4), "OK 1");
}

TEST_F(SensorUpdateSimTest, OldFirmwareIsErasedALostSelectIsRepeatedAndOnlyTheBootJumpBitChanges)
{
    // Parentheses matter here: 0x80 bytes of value 0x5A, where braces would make a vector of two
    // bytes.
    Bytes low(0x80, 0x5A);
    const Bytes header = {2, 16, '0', '2', '3', '1', 'a', 't', 'm', '_', '1', '2', 0, 0};
    q60test::WriteFile(dir / "fw.hex", HexFile(low, {}, header));
    const THexFirmware fw = LoadHexFile((dir / "fw.hex").string(), false);

    // The old firmware reached into block 4 (0xC000..0xFFFF), which the new one leaves empty.
    const uint8_t old[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    Queue()->Clear();
    thread->SendMessage(&CanProtocol, new TCanWriteFlashCommand(First, 0xC000, old, 5), true);
    std::unique_ptr<TMessage> m;
    while (!dynamic_cast<TCanFlashReply *>(m.get()))
        m = thread->ReceiveMessage(&CanProtocol, 5000);
    const std::string before = Flash(First);
    // Makes sure the old bytes really are in flash; without this the erase check at the end could
    // pass on a block that was blank all along.
    ASSERT_EQ(before.size(), 0x10000u);
    ASSERT_EQ(Bytes(before.begin() + 0xC000, before.begin() + 0xC005), Bytes(old, old + 5));
    // A hardware byte whose bit 7 differs from the boot-jump bit 6, and the first
    // SELECT_NODE lost on the bus.
    ASSERT_EQ(sim.Command("CANBOOTHSB " + Hex(First) + " 7F"), "OK");
    // One request is swallowed, so the update can succeed only if the worker sends the selection
    // again.
    ASSERT_EQ(sim.Command("CANBOOTFAULT " + Hex(First) + " NOSELECT 1"), "OK");

    TuCUpdateThread worker(thread.get(), fw.ConfigHeader, UpdateSensorOf(entries[First]), fw.StartAddress,
                           fw.ProgramData, 1, 1);
    worker.BootModePauseMs = 50;
    Reports reports;
    reports.Attach(worker);
    RunWorkers({&worker}, {1});

    ASSERT_TRUE(worker.Success()) << reports.errors[&worker];
    const std::string flash = Flash(First);
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 0x80), low);
    EXPECT_EQ(Bytes(flash.begin() + 0xC000, flash.begin() + 0xC005), Bytes(5, 0xFF));
    // Everything behind the new code must be blank: 65536 - 128 = 65408 bytes. The char literal
    // '\xFF' is needed because the string holds char, which would not equal the integer 0xFF where
    // char is signed.
    EXPECT_EQ(std::count(flash.begin() + 0x80, flash.end(), '\xFF'), 0x10000 - 0x80);
    // Bit 7 kept its 0; bit 6 set again so that the application starts.
    EXPECT_EQ(sim.Command("CANBOOT " + Hex(First)),
              "OK 0 NNB=FF CRIS=00 SBV=FF EB=FF BTC1=FF BTC2=FF BTC3=FF HSB=7F SEGMENT=01");
}

TEST_F(SensorUpdateSimTest, TwoPldsAreProgrammedThroughTwoLibraryCopiesAtOnce)
{
    const std::string script = "PLDSCRIPT 1\r\n; reset, program, pause, verify\r\nW 3 1\r\nW 3 0\r\nW 2 0\r\n"
                               "S A55A0FF0\r\nD 300\r\nW 3 1\r\nW 3 0\r\nW 2 1\r\nV A55A0FF0\r\n";
    // Both workers share one script buffer through the shared_ptr.
    auto data = std::make_shared<Bytes>(script.begin(), script.end());
    std::vector<std::unique_ptr<TPldUpdateThread>> workers;
    Reports reports;
    int copy = 0;
    // The copy number ends up in the library's file name, libvme2-0.so and libvme2-1.so, so
    // workers that run together need different numbers.
    for (uint32_t n : {First, Second}) {
        workers.push_back(std::make_unique<TPldUpdateThread>(thread.get(), data, copy++, UpdateSensorOf(entries[n])));
        workers.back()->ProgramFolder = CAN_LIBRARY_FOLDER;
        reports.Attach(*workers.back());
    }
    // Both copies are mapped into the process at the same time. A worker has loaded its copy
    // when it starts programming; there each waits for the other (however long a loaded
    // machine keeps it), so that the two copies are in the process together when it is
    // looked at, whatever order the threads run in.
    std::mutex meet;
    std::condition_variable met;
    int programming = 0;
    bool both = false;
    for (auto &w : workers) {
        // The handler set by Attach is copied into the capture before it is replaced, and is
        // called first, so the reports stay complete.
        w->OnTask = [&, report = w->OnTask](TUpdateThread *t, const std::string &Task) {
            report(t, Task);
            if (Task != "Programming firmware ...")
                return;
            std::unique_lock<std::mutex> g(meet);
            // The second worker to arrive looks at the process map while the first is still held
            // in its handler, and with it the first library copy.
            if (++programming == 2) {
                std::ifstream maps("/proc/self/maps");
                const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
                both = text.find("/libvme2-0.so") != std::string::npos && text.find("/libvme2-1.so") != std::string::npos;
                met.notify_all();
            } else {
                // Waiting releases the mutex, which is what lets the other worker in. The
                // predicate guards against spurious wake-ups; if the time runs out, the checks
                // after the run fail instead of the test hanging.
                met.wait_for(g, std::chrono::seconds(60 * q60test::SlowdownFactor()), [&] { return programming == 2; });
            }
        };
    }
    RunWorkers({workers[0].get(), workers[1].get()}, {255, 255});
    EXPECT_EQ(programming, 2);
    EXPECT_TRUE(both);

    // The command stream the script makes, as the sensor must see it between 5 and 6.
    Bytes stream;
    // A set-pin command is 1 followed by the pin number with the level in bit 7: pin 3 high is
    // 0x83, pin 3 low is 0x03.
    auto pin = [&](int p, int l) { stream.insert(stream.end(), {1, uint8_t(p | (l << 7))}); };
    // Bits go out highest first. Programming sets pin 1 and clocks with 3, three bytes per bit;
    // verifying reads with 2 and then clocks, two bytes per bit.
    auto bits = [&](bool verify) {
        for (uint8_t b : {0xA5, 0x5A, 0x0F, 0xF0})
            for (int i = 7; i >= 0; --i) {
                if (verify)
                    stream.push_back(2);
                else
                    pin(1, (b >> i) & 1);
                stream.push_back(3);
            }
    };
    pin(3, 1), pin(3, 0), pin(2, 0), bits(false);
    // The pause of 300 from the script, low byte first: 0x012C becomes 0x2C, 0x01.
    stream.insert(stream.end(), {4, 0x2C, 0x01});
    pin(3, 1), pin(3, 0), pin(2, 1), bits(true);

    for (int i : {0, 1}) {
        const uint32_t n = i == 0 ? First : Second;
        EXPECT_TRUE(workers[i]->Success()) << reports.errors[workers[i].get()];
        const std::string answer = sim.Command("CANPLD " + Hex(n));
        // The prefix is 12 characters: "OK ", the eight digits the PLD now holds, and a space.
        // What follows is the list of batches in hex, separated by commas.
        ASSERT_EQ(answer.substr(0, 12), "OK A55A0FF0 ");
        std::vector<Bytes> batches;
        std::stringstream list(answer.substr(12));
        for (std::string item; std::getline(list, item, ',');) {
            Bytes b;
            for (size_t k = 0; k + 1 < item.size(); k += 2)
                b.push_back(static_cast<uint8_t>(std::stoi(item.substr(k, 2), nullptr, 16)));
            batches.push_back(b);
        }
        ASSERT_GE(batches.size(), 3u);
        EXPECT_EQ(batches.front(), Bytes{5});
        EXPECT_EQ(batches.back(), Bytes{6});
        // Four set-pin commands fill the first batch.
        EXPECT_EQ(batches[1], (Bytes{1, 0x83, 1, 0x03, 1, 0x02, 1, 0x81}));
        Bytes joined;
        for (size_t k = 1; k + 1 < batches.size(); ++k) {
            EXPECT_LE(batches[k].size(), 8u);
            // A read always ends its batch.
            for (size_t j = 0; j < batches[k].size();) {
                // The walk must step over operands: set-pin takes two bytes, the pause three, the
                // others one. Otherwise the operand 0x02 of "pin 2 low" would be mistaken for a
                // read.
                const uint8_t code = batches[k][j];
                if (code == 2) {
                    EXPECT_EQ(j + 1, batches[k].size()) << "batch " << k;
                }
                j += code == 1 ? 2 : code == 4 ? 3 : 1;
            }
            joined.insert(joined.end(), batches[k].begin(), batches[k].end());
        }
        // Joined without the 5 and 6 at the ends, the batches must give the expected stream
        // exactly; where it was cut into batches no longer matters.
        EXPECT_EQ(joined, stream);
        // The copy is unloaded and gone.
        EXPECT_TRUE(workers[i]->CopyFolder().empty());
    }
}

TEST_F(SensorUpdateSimTest, AVerifyFailureOfThePldIsReportedWithTheLibrarysText)
{
    const std::string script = "PLDSCRIPT 1\nW 3 1\nW 3 0\nW 2 0\nS 0F\nW 3 1\nW 3 0\nW 2 1\nV 0E\n";
    auto data = std::make_shared<Bytes>(script.begin(), script.end());
    TPldUpdateThread worker(thread.get(), data, 4, UpdateSensorOf(entries[First]));
    worker.ProgramFolder = CAN_LIBRARY_FOLDER;
    Reports reports;
    reports.Attach(worker);
    RunWorkers({&worker}, {255});
    EXPECT_FALSE(worker.Success());
    EXPECT_EQ(reports.errors[&worker], "PLD verification failed (line 9: bit 7 expected 0, read 0x01)");
    // Without the library file no copy can be made.
    TPldUpdateThread lost(thread.get(), data, 5, UpdateSensorOf(entries[Second]));
    // The folder does not exist, so this worker fails before it reaches the sensor, and with a
    // different message.
    lost.ProgramFolder = (dir / "nowhere").string();
    reports.Attach(lost);
    RunWorkers({&lost}, {255});
    EXPECT_EQ(reports.errors[&lost], "Cannot create instance of VME ISP DLL");
}

TEST_F(SensorUpdateSimTest, TheImageWriterStoresANewSpeedInTheSensor)
{
    TSensorEntry &e = entries[Second];
    e.WorkImage[40] = 1;
    // Byte 40 is covered by the checksum, so it has to be recomputed after the change and before
    // the worker takes the image.
    StoreImageChecksum(e.WorkImage);
    TCOnfigUpdateThread worker(thread.get(), UpdateSensorOf(e));
    RunWorkers({&worker}, {255});
    EXPECT_TRUE(worker.Success());
    // Read back from the simulator, which shows that the byte reached the sensor and not just the
    // entry.
    const TEepromImage image = SimImage(Second);
    EXPECT_EQ(image[40], 1);
    EXPECT_TRUE(IsImageChecksumValid(image));
    // After a successful write the entry's ReadImage follows WorkImage, so the new speed counts as
    // the sensor's current state.
    EXPECT_EQ(e.ReadImage, e.WorkImage);
}
