/*
 * Checks how CAN messages travel inside VKX messages, in both directions. The first tests need no
 * device: they compare wrapped payloads byte by byte and feed hand-made VKX messages to the
 * unwrapping. The last test runs a CAN thread on top of a serial VKX thread connected to the
 * simulator, and follows commands out and classified replies back. Wrapping also depends on the
 * global CanNoReplyExpected, which one wrap uses up, so the order of calls matters there.
 */
#include "UnitCanOverVkx.h"

#include "Q60TestSupport.h"
#include "SimChild.h"

#include <gtest/gtest.h>


namespace {

using q60test::B;
using q60test::ErrorOf;

std::string Str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// The payload is passed by pointer and size, so it may contain zero bytes.
TKeloMessage Vkx(char Type, int Version, const std::string &Payload)
{
    return TKeloMessage(1, 254, Type, uint8_t(Version), reinterpret_cast<const uint8_t *>(Payload.data()),
                        int32_t(Payload.size()));
}

// Lowest byte first, the order in which the identifier travels. The shifts bind tighter than the
// masks, so v >> 8 & 0xFF is the second byte.
std::string Le32(uint32_t v) { return B({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }
// The ten-byte tail that announces how many reply frames to collect. Only its last byte varies in
// these tests; a payload without the tail announces nothing.
std::string Expect(int Count) { return B({255, 0, 0, 0, 0, 0, 0, 0, 0, Count}); }

} // namespace

TEST(CanOverVkxWrapTest, PayloadsAndReplyExpectations)
{
    // The marker is global, so a value left by an earlier test would remove the expectation from
    // the first row.
    CanNoReplyExpected = false;
    struct Row {
        std::unique_ptr<TCanMessage> M;
        std::string Payload;
    };
    // The identifier holds the message type from bit 22, the receiver kind in bits 19 to 21 and
    // the address in the low 19 bits. Here that is type 106, kind 1 and address 7.
    const uint32_t bulk = 106u << 22 | 1u << 19 | 7;
    std::vector<Row> rows;
    // Type 106 asking 20 bytes: (20 + 6) div 7 = 3 frames.
    rows.push_back({std::make_unique<TCanBulkEepromReadCommand>(7, 0x0010, 20),
                    Le32(bulk) + B({4, 0x10, 0x00, 20, 0}) + Expect(3)});
    // Flash replies are counted by a different rule from the EEPROM's seven bytes a frame: 13
    // bytes would give (13 + 6) div 7 = 2 there, but 3 frames are expected here.
    rows.push_back({std::make_unique<TCanReadFlashCommand>(7, 0x8000, 13),
                    Le32(108u << 22 | 1u << 19 | 7) + B({5, 0, 0x00, 0x80, 13, 0}) + Expect(3)});
    rows.push_back({std::make_unique<TCanControllerDataCommand>(7), Le32(34u << 22 | 1u << 19 | 7) + B({0}) + Expect(6)});
    rows.push_back({std::make_unique<TCanReadEepromCommand>(7, std::vector<uint8_t>{1}),
                    Le32(100u << 22 | 1u << 19 | 7) + B({1, 1}) + Expect(1)});
    // A search goes to receiver kind 7 with address 0. The number of devices that will answer is
    // not known beforehand, so 8 frames are announced.
    rows.push_back({std::make_unique<TCanDeviceQueryCommand>(), Le32(7u << 19) + B({0}) + Expect(8)});
    rows.push_back({std::make_unique<TCanSwitchToPhysicalCommand>(true), Le32(15u << 22 | 5u << 19) + B({1, 0}) + Expect(8)});
    // To one analyzer and to all of them: no expectation.
    rows.push_back({std::make_unique<TCanAnalyzerConfigQueryCommand>(2), Le32(1u << 22 | 2u << 19 | 2) + B({0})});
    rows.push_back({std::make_unique<TCanDeviceResetCommand>(CanReceiverAllAnalyzers), Le32(16u << 22 | 6u << 19) + B({0})});
    // A boot-loader message travels with its type in the 29-bit place.
    rows.push_back({std::make_unique<TShortCanSelectNodeCommand>(5, 1), Le32(0u << 22 | 5) + B({1, 1}) + Expect(1)});
    // The count byte 3 covers the data 2, 0 and 9. The receiver kind bits stay zero for these
    // short messages, so the identifier is just the type and the node address.
    rows.push_back({std::make_unique<TShortCanWriteHSBCommand>(5, 9), Le32(4u << 22 | 5) + B({3, 2, 0, 9}) + Expect(1)});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.M->ClassName());
        EXPECT_EQ(WrapCanMessage(*r.M), r.Payload);
    }
    TCanBulkEepromReadCommand big(7, 0, 0xFFFF);
    // 65535 bytes would need (65535 + 6) div 7 = 9363 frames, but the count travels in one byte
    // and is therefore held at 255.
    EXPECT_EQ(CanReplyFrameCount(big), 255);

    // The marker holds for exactly one wrap.
    CanNoReplyExpected = true;
    TCanShutUpCommand shutUp(true);
    EXPECT_EQ(WrapCanMessage(shutUp), Le32(17u << 22 | 7u << 19) + B({1, 1}));
    EXPECT_FALSE(CanNoReplyExpected);
    // The same message wrapped again now carries the expectation, which shows that the previous
    // call reset the marker and left the message itself unchanged.
    EXPECT_EQ(WrapCanMessage(shutUp), Le32(17u << 22 | 7u << 19) + B({1, 1}) + Expect(8));
    // A marker set before a message to an analyzer is used up all the same.
    CanNoReplyExpected = true;
    WrapCanMessage(TCanAnalyzerConfigQueryCommand(2));
    EXPECT_FALSE(CanNoReplyExpected);
}

TEST(CanOverVkxUnwrapTest, AMessagesBecomeCanReplies)
{
    // The kind bits are zero, which means the PC is the receiver. The byte 2 after the identifier
    // is the data count and is not part of the reply's data.
    auto r = UnwrapVkxMessage(Vkx('A', 0x50, Le32(112u << 22 | 0u << 19 | 5) + B({2, 0xAA, 0xBB})), 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->Type, 112);
    EXPECT_EQ(r[0]->Address, 5u);
    EXPECT_EQ(r[0]->ReceiverKind, CanReceiverPC);
    EXPECT_TRUE(r[0]->Extended);
    EXPECT_EQ(r[0]->DataCount(), 2);
    EXPECT_EQ(r[0]->ClassName(), "TCanReply");

    // The address 0x2A5F3 fits in the low 19 bits, so it does not spill into the receiver kind.
    // The first data byte, 1, makes the device a sensor.
    r = UnwrapVkxMessage(Vkx('A', 0x50, Le32(64u << 22 | 0x2A5F3) + B({2, 1, 9})), 0);
    ASSERT_EQ(r.size(), 1u);
    auto *q = dynamic_cast<TCanDeviceQueryReply *>(r[0].get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->DeviceKind(), TCanDeviceKind::Sensor);

    // From the boot loader, through the analyzer.
    r = UnwrapVkxMessage(Vkx('A', 0x51, Le32(0u << 22 | 5) + B({2, 3, 1})), 0);
    ASSERT_EQ(r.size(), 1u);
    auto *sel = dynamic_cast<TShortCanSelectNodeReply *>(r[0].get());
    ASSERT_NE(sel, nullptr);
    EXPECT_FALSE(sel->Extended);
    EXPECT_TRUE(sel->IsBootModeActive());

    // Damaged or foreign messages give nothing.
    EXPECT_TRUE(UnwrapVkxMessage(Vkx('A', 0x50, Le32(1) + B({9, 1, 2, 3, 4, 5, 6, 7, 8, 9})), 0).empty());
    // The count claims three data bytes but only one follows; the count must not be believed
    // beyond the payload's end.
    EXPECT_TRUE(UnwrapVkxMessage(Vkx('A', 0x50, Le32(1) + B({3, 1})), 0).empty());
    // Two bytes cannot even hold the four-byte identifier.
    EXPECT_TRUE(UnwrapVkxMessage(Vkx('A', 0x50, B({1, 2})), 0).empty());
    // Version 0x52 is neither 0x50 for 29-bit frames nor 0x51 for the boot loader's 11-bit frames.
    EXPECT_TRUE(UnwrapVkxMessage(Vkx('A', 0x52, Le32(1) + B({0})), 0).empty());
    EXPECT_TRUE(UnwrapVkxMessage(Vkx('E', 0x10, B({'A', 4})), 0).empty());
}

TEST(CanOverVkxUnwrapTest, InstallationValuesBecomeCycleBlocks)
{
    // 2 + 9 bytes: six values (the third byte of each three is skipped), one full block of
    // five and one dropped value.
    const std::string y = B({0x30, 0x44, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    auto r = UnwrapVkxMessage(Vkx('Y', 0x10, y), 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->ClassName(), "TCanCycleDataReply2");
    EXPECT_EQ(r[0]->Type, 9);
    EXPECT_EQ(r[0]->ReceiverKind, CanReceiverAnalyzer);
    // The address carries the block number, counted from 1.
    EXPECT_EQ(r[0]->Address, 1u);
    EXPECT_TRUE(r[0]->Extended);
    EXPECT_EQ(Str(std::vector<uint8_t>(r[0]->DataBytes(), r[0]->DataBytes() + r[0]->DataCount())),
              B({17, 0x44, 10, 11, 13, 14, 16}));

    // 2 + 15 bytes: ten values, two blocks numbered 1 and 2.
    r = UnwrapVkxMessage(Vkx('Y', 0x10, B({0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})), 0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1]->Address, 2u);
    // The kept values are 1, 2, 4, 5, 7 for the first block and 8, 10, 11, 13, 14 for this one.
    // Each block starts with 17 and the message's second byte.
    EXPECT_EQ(Str(std::vector<uint8_t>(r[1]->DataBytes(), r[1]->DataBytes() + 7)), B({17, 7, 8, 10, 11, 13, 14}));

    // The narrow layout takes every other value: ten values fill one block.
    r = UnwrapVkxMessage(Vkx('Y', 0x10, B({0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})), 9);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Str(std::vector<uint8_t>(r[0]->DataBytes(), r[0]->DataBytes() + 7)), B({17, 7, 1, 4, 7, 10, 13}));

    // One byte is shorter than the two that come before the values.
    EXPECT_TRUE(UnwrapVkxMessage(Vkx('Y', 0x10, B({0})), 0).empty());
    EXPECT_TRUE(UnwrapVkxMessage(Vkx('Y', 0x11, y), 0).empty());
}

// ---------------------------------------------------------------- against the simulator

class CanOverVkxSimulatorTest : public ::testing::Test {
protected:
    void TearDown() override { q60test::fs::remove_all(dir); }
    q60test::fs::path dir;
    TSimChild sim;
};

TEST_F(CanOverVkxSimulatorTest, SensorsBehindTheAnalyzerAnswerThroughIt)
{
    dir = q60test::FreshTestFolder("canovervkx");
    std::string error;
    ASSERT_TRUE(sim.Start(dir.string(), "", error)) << error;
    TRS232Parameters params;
    ParseRS232Parameters("38400,8,N,1,N", params);
    // Created with new and deleted by the test at the end: the CAN thread uses it and stops it,
    // but does not delete it.
    auto *vkx = new TRS232CommunicationThread(sim.ComName, {&KeloUniversalProtocol}, params);
    {
        // The inner scope ends the CAN thread before the checks on the VKX thread below, because
        // its destruction is what stops that thread.
        TCanOverVkxCommunicationThread can(vkx, {&CanProtocol});
        EXPECT_EQ(can.ThreadName(), "CAN");
        EXPECT_FALSE(can.HasData(&CanProtocol));
        EXPECT_EQ(can.BytesAvailable(&CanProtocol), 0);
        uint8_t b[4];
        int32_t n = 4;
        EXPECT_EQ(ErrorOf([&] { can.Write(b, 4); }), "Write() may not be called directly in CanOverVkxCommunicationThread");
        EXPECT_EQ(ErrorOf([&] { can.Read(&CanProtocol, b, n); }),
                  "Read() may not be called directly in CanOverVkxCommunicationThread");
        EXPECT_EQ(ErrorOf([&] { can.Putback(&CanProtocol, b, 4); }),
                  "Putback() may not be called directly in CanOverVkxCommunicationThread");
        EXPECT_EQ(ErrorOf([&] { can.ReadImmediately(b, 4); }),
                  "ReadImmediately() may not be called directly in CanOverVkxCommunicationThread");
        vkx->Active = true;
        can.Active = true;

        // The sensor at address 7 reads three bytes of its EEPROM.
        can.SendMessage(&CanProtocol, new TCanReadEepromCommand(7, {0, 1, 40}), true);
        auto m = can.ReceiveMessage(&CanProtocol, 3000);
        auto *eeprom = dynamic_cast<TCanReadEepromReply *>(m.get());
        ASSERT_NE(eeprom, nullptr) << static_cast<TCanMessage *>(m.get())->Describe();
        EXPECT_EQ(eeprom->Address, 7u);
        EXPECT_EQ(eeprom->ReceiverKind, CanReceiverPC);
        // The sensor 0x10123 keeps its EEPROM under its device-number text 04_00291.
        const std::string file = q60test::ReadFile(dir / "analyzer1-sensor-04_00291.bin");
        // The command reads offset 40 as well, so the file must have at least 41 bytes for the
        // comparison to make sense.
        ASSERT_GE(file.size(), 41u);
        // The command asked for offsets 0, 1 and 40, so the expected text is the first two bytes
        // followed by the one at 40.
        EXPECT_EQ(Str(eeprom->Values()), file.substr(0, 2) + file.substr(40, 1));

        // A search of all devices: both sensors answer.
        can.SendMessage(&CanProtocol, new TCanDeviceQueryCommand(), true);
        std::vector<uint32_t> found;
        for (int i = 0; i < 2; ++i) {
            auto r = can.ReceiveMessage(&CanProtocol, 3000);
            auto *q = dynamic_cast<TCanDeviceQueryReply *>(r.get());
            ASSERT_NE(q, nullptr);
            found.push_back(q->Address);
        }
        // The order in which the two sensors answer is not part of the check, so the addresses are
        // sorted first.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<uint32_t>{7, 0x2A5F3}));

        // A bulk read of 20 bytes: the analyzer collects the three frames announced.
        can.SendMessage(&CanProtocol, new TCanBulkEepromReadCommand(7, 0, 20), true);
        std::string bulk;
        for (int i = 0; i < 3; ++i) {
            auto r = can.ReceiveMessage(&CanProtocol, 3000);
            auto *b = dynamic_cast<TCanBulkEepromReadReply *>(r.get());
            ASSERT_NE(b, nullptr);
            // Frames are numbered from 0 and must arrive in order, since the bytes are simply
            // appended. At seven bytes a frame, 20 bytes arrive as 7, 7 and 6.
            EXPECT_EQ(b->Sequence(), i);
            bulk += Str(b->EepromBytes());
        }
        EXPECT_EQ(bulk, file.substr(0, 20));

        // Into the boot loader, and its 11-bit frames through the analyzer (VKX 'A' 5.1).
        can.SendMessage(&CanProtocol, new TCanGotoBootModeCommand(7), true);
        auto boot = can.ReceiveMessage(&CanProtocol, 3000);
        EXPECT_NE(dynamic_cast<TCanGotoBootmodeReply *>(boot.get()), nullptr);
        // The short message is sent only after the reply to the boot mode command has arrived,
        // because the sensor understands it only in the boot loader.
        can.SendMessage(&CanProtocol, new TShortCanSelectNodeCommand(7, 0), true);
        auto selected = can.ReceiveMessage(&CanProtocol, 3000);
        auto *sel = dynamic_cast<TShortCanSelectNodeReply *>(selected.get());
        ASSERT_NE(sel, nullptr) << static_cast<TCanMessage *>(selected.get())->Describe();
        EXPECT_TRUE(sel->IsBootModeActive());
        EXPECT_EQ(sel->Address, 7u);
        can.SendMessage(&CanProtocol, new TShortCanStartAppCommand(7), true);
        auto started = can.ReceiveMessage(&CanProtocol, 3000);
        EXPECT_NE(dynamic_cast<TShortCanWriteReply *>(started.get()), nullptr);

        // Paused, nothing is taken from the VKX queue.
        can.Paused = true;
        // Gives the CAN thread time to finish a receive already under way and notice the pause;
        // otherwise it could still take the information reply that the test waits for.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        vkx->SendMessage(&KeloUniversalProtocol, new TKeloCommand(254, 1, 'I', 0x10, nullptr, 0), true);
        auto info = vkx->ReceiveMessage(&KeloUniversalProtocol, 3000);
        EXPECT_NE(dynamic_cast<TKeloInformationReply100 *>(info.get()), nullptr);
        can.Paused = false;
    }
    // Stopping the CAN-over-VKX thread stopped the VKX thread too.
    EXPECT_TRUE(vkx->Terminated());
    EXPECT_FALSE(vkx->Active);
    // Deleted only now, when the CAN thread that used it is gone.
    delete vkx;
}
