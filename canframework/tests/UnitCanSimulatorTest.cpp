// The CAN tools' framework against the device simulator on the simulated bus: the
// sensors' application commands and their boot loader, through the adapter stand-in.
#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"
#include "UnitNorvCAN.h"

#include "Q60TestSupport.h"
#include "SimChild.h"

#include <gtest/gtest.h>

namespace {

// Each test gets its own folder, simulator and communication thread. The port settings are shared
// static state, so setup and teardown both finalize the port.
class CanSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("cansim");
        q60test::WriteFile(dir / "bus.ini", "[Analyzer]\nAddress=1\n[CanBus]\nBitRate=500\n"
                                            "[CanSensor]\nNode=7\nDirect=1\nType=RNGE7.08\nFirmware=V2.31\n");
        std::string error;
        // The simulator has to be running before the port is opened, and a failure here ends the
        // setup at once.
        ASSERT_TRUE(sim.Start((dir / "state").string(), (dir / "bus.ini").string(), error)) << error;
        TCanPort::Finalize();
        // Folder and library name are globals and must be set before Initialize is called.
        CanPortLibraryFolder = CAN_LIBRARY_FOLDER;
        CanDllName = "CANUSB.DLL";
        ASSERT_TRUE(TCanPort::Initialize(CanBitRateIndex("500000")));
        thread = std::make_unique<TCanCommunicationThread>(std::vector<TProtocolClass>{&CanProtocol});
        thread->Active = true;
    }
    void TearDown() override
    {
        // The thread goes first, because it must not outlive the port it works on.
        thread.reset();
        TCanPort::Finalize();
        q60test::fs::remove_all(dir);
    }
    // The request road: clear the queue, send with free-after, take replies of the
    // expected class until Count have come or the time is up; others are dropped.
    template <class R> std::vector<std::unique_ptr<R>> Ask(TCanMessage *Command, size_t Count, int Ms = 3000)
    {
        // Clearing before sending keeps a late reply to an earlier command from being counted for
        // this one.
        thread->MessageThreadFor(&CanProtocol)->Queue()->Clear();
        thread->SendMessage(&CanProtocol, Command, true);
        std::vector<std::unique_ptr<R>> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        while (got.size() < Count && std::chrono::steady_clock::now() < until) {
            std::unique_ptr<TMessage> m;
            try {
                // Waiting in slices of 200 ms lets the loop look at its deadline again; a slice
                // without a message throws and is simply repeated.
                m = thread->ReceiveMessage(&CanProtocol, 200);
            } catch (const std::exception &) {
                continue;
            }
            if (auto *r = dynamic_cast<R *>(m.get())) {
                // Ownership moves from the base pointer to the typed one, so the object has a
                // single owner. A message of another class is destroyed with m at the end of the
                // pass.
                m.release();
                got.emplace_back(r);
            }
        }
        return got;
    }

    q60test::fs::path dir;
    TSimChild sim;
    std::unique_ptr<TCanCommunicationThread> thread;
};

} // namespace

TEST_F(CanSimulatorTest, ApplicationCommandsOfASensor)
{
    // The sensor's type text lies at EEPROM bytes 14..21.
    auto bulk = Ask<TCanBulkEepromReadReply>(new TCanBulkEepromReadCommand(7, 10, 20), 3);
    ASSERT_EQ(bulk.size(), 3u);
    std::string bytes;
    for (size_t i = 0; i < bulk.size(); ++i) {
        // The 20 bytes do not fit one frame, so the sequence number shows that the three parts
        // came in order.
        EXPECT_EQ(bulk[i]->Sequence(), i);
        EXPECT_EQ(bulk[i]->Address, 7u);
        for (uint8_t b : bulk[i]->EepromBytes())
            bytes += char(b);
    }
    ASSERT_EQ(bytes.size(), 20u);
    // The read starts at byte 10, so byte 14 is at offset 4.
    EXPECT_EQ(bytes.substr(4, 8), "RNGE7.08");

    auto data = Ask<TCanControllerDataReply>(new TCanControllerDataCommand(7), 6);
    ASSERT_EQ(data.size(), 6u);
    EXPECT_EQ(data[0]->SubmessageCount(), 6);
    // A submessage holds six characters here, so the type text is cut after the point. Type and
    // firmware both come from bus.ini.
    EXPECT_EQ(data[0]->Text(), "RNGE7.");
    EXPECT_EQ(data[3]->Text(), "V2.31");

    const uint8_t two[2] = {0x5A, 0xA5};
    auto written = Ask<TCanFlashReply>(new TCanWriteFlashCommand(7, 0x0100, two, 2), 1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0]->Success());
    // Starting one byte early and reading four shows that the neighbours of the two written bytes
    // kept 0xFF.
    auto read = Ask<TCanFlashReply>(new TCanReadFlashCommand(7, 0x00FF, 4), 1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->FlashBytes(), (std::vector<uint8_t>{0xFF, 0x5A, 0xA5, 0xFF}));
    // The state file holds the whole 64 KB flash image, so the write is also checked outside the
    // CAN path.
    const std::string flash = q60test::ReadFile(dir / "state" / "cansensor-7-flash.bin");
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(uint8_t(flash[0x101]), 0xA5);
}

TEST_F(CanSimulatorTest, TheBootLoaderAnswersOnElevenBitIdentifiers)
{
    // NNB 0, segment (CRIS) 9: the boot loader's identifiers carry 9 in bits 4..10.
    ASSERT_EQ(Ask<TCanNNBandCRISReply>(new TCanSetNNBandCRISCommand(7, 0, 9), 1).size(), 1u);
    // The segment must be set before this step, because the boot loader is then addressed by 9 and
    // no longer by address 7.
    ASSERT_EQ(Ask<TCanGotoBootmodeReply>(new TCanGotoBootModeCommand(7), 1).size(), 1u);
    auto selected = Ask<TShortCanSelectNodeReply>(new TShortCanSelectNodeCommand(9, 0), 1);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_TRUE(selected[0]->IsBootModeActive());
    EXPECT_EQ(selected[0]->Address, 9u);
    EXPECT_FALSE(selected[0]->Extended);
    auto blank = Ask<TShortCanDisplayDataReply>(new TShortCanBlankCheckCommand(9, 4), 1);
    ASSERT_EQ(blank.size(), 1u);
    // No data in the reply means that the block is blank.
    EXPECT_EQ(blank[0]->DataCount(), 0);
    ASSERT_EQ(Ask<TShortCanWriteReply>(new TShortCanWriteHSBCommand(9, 0x3C), 1).size(), 1u);
    auto hsb = Ask<TShortCanReadReply>(new TShortCanReadHSBCommand(9), 1);
    ASSERT_EQ(hsb.size(), 1u);
    EXPECT_EQ(hsb[0]->Value(), 0x3C);
    ASSERT_EQ(Ask<TShortCanWriteReply>(new TShortCanStartAppCommand(9), 1).size(), 1u);
    // Back in its application.
    EXPECT_EQ(Ask<TShortCanSelectNodeReply>(new TShortCanSelectNodeCommand(9, 0), 1, 600).size(), 0u);
    // An answer to an application command shows that the sensor has left the boot loader and did
    // not just fall silent.
    EXPECT_EQ(Ask<TCanNNBandCRISReply>(new TCanSetNNBandCRISCommand(7, 0, 9), 1).size(), 1u);
}
