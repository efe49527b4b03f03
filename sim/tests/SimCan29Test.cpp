// The simulator's sensor commands and boot loader, checked against the identifiers and
// bytes the CAN tools' descriptions give literally.
#include "SimCan29.h"

#include "Q60TestSupport.h"

#include <gtest/gtest.h>

using sim::Can29Frame;
using sim::Can29Sensor;

namespace {

using Bytes = std::vector<uint8_t>;

Can29Frame Ext(uint32_t id, Bytes d) { return Can29Frame{id, false, std::move(d)}; }
Can29Frame Std(uint32_t id, Bytes d) { return Can29Frame{id, true, std::move(d)}; }

class SimCan29Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("simcan29");
        for (size_t i = 0; i < eeprom.size(); ++i)
            eeprom[i] = static_cast<uint8_t>(i);
    }
    void TearDown() override { q60test::fs::remove_all(dir); }
    q60test::fs::path dir;
    Bytes eeprom = Bytes(256);
};

} // namespace

TEST_F(SimCan29Test, ApplicationCommandsOfTheSensorAtAddress7)
{
    Can29Sensor s(7, &eeprom, (dir / "flash.bin").string(), "RNGE7.08", "V2.31");
    // Type 106 to the sensor at address 7: 106 x 2^22 + 1 x 2^19 + 7; 20 bytes from 16.
    auto out = s.Handle(Ext(0x1A880007, {16, 0, 20, 0}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].id, 0x1AC00007u);   // type 107 to the PC
    EXPECT_EQ(out[0].data, (Bytes{0, 16, 17, 18, 19, 20, 21, 22}));
    EXPECT_EQ(out[2].data, (Bytes{2, 30, 31, 32, 33, 34, 35}));
    // Another sensor's frame, or one to all sensors, is not its business.
    EXPECT_TRUE(s.Handle(Ext(0x1A880008, {16, 0, 20, 0})).empty());
    EXPECT_TRUE(s.Handle(Ext(0x1AA80007, {16, 0, 20, 0})).empty());

    // Controller data: six submessages of type 35, count 6 in the high nibble.
    out = s.Handle(Ext(34u << 22 | 1u << 19 | 7, {}));
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].id, 35u << 22 | 7);
    EXPECT_EQ(out[0].data, (Bytes{0x61, 'R', 'N', 'G', 'E', '7', '.', 0}));
    EXPECT_EQ(out[5].data[0], 0x66);

    // EEPROM write pairs and the configuration reset: type 99 echoes them.
    out = s.Handle(Ext(98u << 22 | 1u << 19 | 7, {41, 9, 42, 8}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 99u << 22 | 7);
    EXPECT_EQ(eeprom[41], 9);
    EXPECT_EQ(eeprom[42], 8);
    EXPECT_EQ(s.Handle(Ext(98u << 22 | 1u << 19 | 7, {})).size(), 1u);

    // NNB and CRIS set from the application side; the boot loader starts on segment CRIS.
    out = s.Handle(Ext(44u << 22 | 1u << 19 | 7, {0x25, 0x03}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 45u << 22 | 7);
    EXPECT_EQ(s.NNB(), 0x25);
    EXPECT_EQ(s.CRIS(), 3);
    s.Handle(Ext(46u << 22 | 1u << 19 | 7, {}));
    EXPECT_EQ(s.BootNode(), 3);
}

TEST_F(SimCan29Test, FlashReadWriteAndEraseKeepTheirFile)
{
    Can29Sensor s(7, &eeprom, (dir / "flash.bin").string(), "RNGE7", "V1");
    // Write 3 bytes at 0x1234 (address low byte first).
    auto out = s.Handle(Ext(108u << 22 | 1u << 19 | 7, {1, 0x34, 0x12, 0xA1, 0xB2, 0xC3}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, (Bytes{1, 1}));
    // Read 13 bytes from 0x1230: (13 + 5) div 6 = 3 frames of sub-message 0 with a sequence number.
    out = s.Handle(Ext(108u << 22 | 1u << 19 | 7, {0, 0x30, 0x12, 13, 0}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].id, 109u << 22 | 7);
    EXPECT_EQ(out[0].data, (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xA1, 0xB2}));
    EXPECT_EQ(out[1].data[1], 1);
    EXPECT_EQ(out[2].data.size(), 3u);
    const std::string file = q60test::ReadFile(dir / "flash.bin");
    ASSERT_EQ(file.size(), Can29Sensor::FlashSize);
    EXPECT_EQ(uint8_t(file[0x1235]), 0xB2);
    // A new sensor object finds the image again; erasing sector 0 (code 0x00) wipes it.
    Can29Sensor again(7, &eeprom, (dir / "flash.bin").string(), "RNGE7", "V1");
    EXPECT_EQ(again.Flash()[0x1234], 0xA1);
    out = again.Handle(Ext(108u << 22 | 1u << 19 | 7, {2, 0x00}));
    EXPECT_EQ(out[0].data, (Bytes{2, 1}));
    EXPECT_EQ(again.Flash()[0x1234], 0xFF);
}

TEST_F(SimCan29Test, BootLoaderOnElevenBitIdentifiers)
{
    Can29Sensor s(0x2A5F3, &eeprom, (dir / "flash.bin").string(), "RNGE7", "V1");
    // NNB 1 and segment (CRIS) 5 from the application side, then into the boot loader
    // (type 46, answered by 47).
    s.Handle(Ext(44u << 22 | 1u << 19 | 0x2A5F3, {1, 5}));
    EXPECT_TRUE(s.Handle(Std(0x050, {0})).empty());   // not yet in its boot loader
    auto out = s.Handle(Ext(46u << 22 | 1u << 19 | 0x2A5F3, {}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 47u << 22 | 0x2A5F3);
    EXPECT_TRUE(s.BootMode());

    // SELECT_NODE on segment 5 is 0x050; another NNB than its own leaves the
    // communication closed, and nothing else is answered then.
    out = s.Handle(Std(0x050, {0}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, (Bytes{Can29Sensor::BootLoaderVersion, 0}));
    EXPECT_TRUE(s.Handle(Std(0x053, {1, 0xC0, 0x00, 0xFF, 0xFF})).empty());
    // Its own NNB: version and boot mode active.
    out = s.Handle(Std(0x050, {1}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].standard);
    EXPECT_EQ(out[0].id, 0x050u);
    EXPECT_EQ(out[0].data, (Bytes{Can29Sensor::BootLoaderVersion, 1}));
    // Another segment's frames are not for it.
    EXPECT_TRUE(s.Handle(Std(0x060, {1})).empty());

    // Blank check of block 4 (0xC000..0xFFFF): blank, answered without data.
    out = s.Handle(Std(0x053, {1, 0xC0, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(out[0].data, (Bytes{}));
    // Programme 10 bytes of flash from 0xC010 (addresses high byte first): status 2 while
    // more is expected, 0 when the area is complete.
    EXPECT_EQ(s.Handle(Std(0x051, {0, 0xC0, 0x10, 0xC0, 0x19}))[0].data, (Bytes{0}));
    EXPECT_EQ(s.Handle(Std(0x052, {1, 2, 3, 4, 5, 6, 7, 8}))[0].data, (Bytes{2}));
    EXPECT_EQ(s.Handle(Std(0x052, {9, 10}))[0].data, (Bytes{0}));
    EXPECT_EQ(s.Flash()[0xC012], 3);
    EXPECT_EQ(s.Flash()[0xC019], 10);
    // Beyond the area, or a bit that only an erase could set: status 1.
    EXPECT_EQ(s.Handle(Std(0x052, {1}))[0].data, (Bytes{1}));
    EXPECT_EQ(s.Handle(Std(0x051, {0, 0xC0, 0x10, 0xC0, 0x10}))[0].data, (Bytes{0}));
    EXPECT_EQ(s.Handle(Std(0x052, {0xFF}))[0].data, (Bytes{1}));
    EXPECT_EQ(s.Flash()[0xC010], 1);
    out = s.Handle(Std(0x053, {1, 0xC0, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(out[0].data, (Bytes{0xC0, 0x10}));
    // Erase block 4 (code 0xC0) on WRITE 0x054.
    EXPECT_EQ(s.Handle(Std(0x054, {0, 0xC0}))[0].id, 0x054u);
    EXPECT_EQ(s.Flash()[0xC012], 0xFF);
    // The hardware byte: written (fuse write 2, 0) and read back (READ 0x055).
    s.Handle(Std(0x054, {2, 0, 0x7B}));
    out = s.Handle(Std(0x055, {2, 0}));
    EXPECT_EQ(out[0].data, (Bytes{0x7B}));
    // Register writes (CRIS 0x20, NNB 0x1F) are stored, but the running boot loader
    // stays on its segment until it starts again.
    EXPECT_EQ(s.Handle(Std(0x054, {1, 0x20, 127}))[0].data, (Bytes{0}));
    s.Handle(Std(0x054, {1, 0x1F, 255}));
    EXPECT_EQ(s.CRIS(), 127);
    EXPECT_EQ(s.NNB(), 255);
    EXPECT_EQ(s.BootNode(), 5);
    EXPECT_TRUE(s.Handle(Std(0x7F4, {3, 0})).empty());
    EXPECT_EQ(s.Handle(Std(0x054, {3, 0}))[0].id, 0x054u);
    // Started application: 29-bit commands are heard again, boot-loader frames are not.
    EXPECT_FALSE(s.BootMode());
    EXPECT_TRUE(s.Handle(Std(0x7F0, {0})).empty());
    EXPECT_EQ(s.Handle(Ext(44u << 22 | 1u << 19 | 0x2A5F3, {5, 0})).size(), 1u);
    // An unknown boot-loader type is answered with the error type 6.
    s.Handle(Ext(44u << 22 | 1u << 19 | 0x2A5F3, {1, 5}));
    s.Handle(Ext(46u << 22 | 1u << 19 | 0x2A5F3, {}));
    s.Handle(Std(0x050, {1}));
    out = s.Handle(Std(0x059, {}));
    EXPECT_EQ(out[0].id, 0x056u);
}

TEST_F(SimCan29Test, PldBatchesProgramAndVerifyThePld)
{
    Can29Sensor s(7, &eeprom, "", "RNGE7.08", "V2.31");
    const uint32_t batch = 54u << 22 | 1u << 19 | 7;
    auto send = [&](Bytes b) { return s.Handle(Ext(batch, std::move(b))); };
    // Enter programming: confirmed by type 55 without data.
    auto out = send({5});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 55u << 22 | 7);
    EXPECT_TRUE(out[0].data.empty());
    // Reset the cell pointer (pin 3), program mode (pin 2 low), bits 1, 0, 1 (pin 1, clock).
    EXPECT_TRUE(send({1, 0x83, 1, 0x03, 1, 0x02, 1, 0x81, 3, 1, 0x01, 3})[0].data.empty());
    EXPECT_TRUE(send({1, 0x81, 3, 4, 0x2C, 0x01})[0].data.empty());
    // Verify mode: back to cell 0, read, clock, read: a batch ending in a read carries the bit.
    EXPECT_EQ(send({1, 0x83, 1, 0x03, 1, 0x82, 2})[0].data, (Bytes{1}));
    EXPECT_EQ(send({3, 2})[0].data, (Bytes{0}));
    EXPECT_EQ(send({3, 2})[0].data, (Bytes{1}));
    EXPECT_TRUE(send({6})[0].data.empty());
    EXPECT_EQ(s.pld.Design(), (Bytes{0xA0}));
    EXPECT_EQ(s.pld.Pauses(), 1);
    EXPECT_EQ(s.pld.Batches().size(), 7u);
    EXPECT_EQ(s.pld.Batches()[2], (Bytes{1, 0x81, 3, 4, 0x2C, 0x01}));
    // An unknown code or a missing argument is not confirmed.
    EXPECT_TRUE(send({9}).empty());
    EXPECT_TRUE(send({3, 4, 1}).empty());
    EXPECT_TRUE(send({1}).empty());
}
