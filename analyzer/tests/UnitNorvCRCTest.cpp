/*
 * Checks UpdateCrc32 against published check values and against a slow bit-by-bit reference.
 * UpdateCrc32 works on the bare register: the caller starts it with all ones and inverts the
 * result, which StandardCrc does in one step. The last test uses the register directly, because
 * only there are pieces chained through it.
 */
#include "UnitNorvCRC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Bit by bit, straight from the polynomial: an independent reference.
uint32_t BitwiseCrc32(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // Low bit first: a one shifted out folds in the reflected polynomial, a zero only shifts.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

uint32_t StandardCrc(const void *p, ptrdiff_t n) { return ~UpdateCrc32(0xFFFFFFFFu, p, n); }

} // namespace

TEST(UpdateCrc32, KnownValues)
{
    // Check values of the ISO-HDLC CRC-32 as zlib's crc32() gives them.
    const std::string check = "123456789";
    EXPECT_EQ(StandardCrc(check.data(), ptrdiff_t(check.size())), 0xCBF43926u);
    // The erased configuration block 0x4000..0x5FFB and the erased sector 0 up to its CRC.
    const std::vector<uint8_t> erasedBlock(0x5FFC - 0x4000, 0xFF);
    EXPECT_EQ(StandardCrc(erasedBlock.data(), ptrdiff_t(erasedBlock.size())), 0xE1174F33u);
    const std::vector<uint8_t> erasedSector0(0x3FFC, 0xFF);
    EXPECT_EQ(StandardCrc(erasedSector0.data(), ptrdiff_t(erasedSector0.size())), 0xA05A35AAu);
    const std::vector<uint8_t> zeros(64, 0);
    EXPECT_EQ(StandardCrc(zeros.data(), 64), 0x758D6336u);
}

TEST(UpdateCrc32, MatchesBytewiseDefinitionForEveryLengthAndAlignment)
{
    // A fixed seed, so a failure comes back with the same bytes.
    std::mt19937 rng(7);
    // The 64 spare bytes cover the shifted starts: align 15 with length 4096 reads up to offset
    // 4110.
    std::vector<uint8_t> buf(4096 + 64);
    for (auto &b : buf)
        b = uint8_t(rng());
    for (size_t align = 0; align < 16; ++align)
        for (size_t len : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(31), size_t(33), size_t(63),
                           size_t(64), size_t(65), size_t(79), size_t(80), size_t(127), size_t(128), size_t(255),
                           size_t(1000), size_t(4096)})
            ASSERT_EQ(StandardCrc(buf.data() + align, ptrdiff_t(len)), BitwiseCrc32(buf.data() + align, len))
                << "align " << align << " length " << len;
}

TEST(UpdateCrc32, RunsOnAcrossPiecesWithoutInversionInside)
{
    std::vector<uint8_t> buf(1000);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(i * 7 + 3);
    uint32_t reg = 0xFFFFFFFFu;
    // 1 + 498 + 501 bytes make up the 1000; the second and third pieces start at the odd offsets 1
    // and 499.
    reg = UpdateCrc32(reg, buf.data(), 1);
    reg = UpdateCrc32(reg, buf.data() + 1, 498);
    reg = UpdateCrc32(reg, buf.data() + 499, 501);
    EXPECT_EQ(~reg, BitwiseCrc32(buf.data(), buf.size()));
    // A length below one leaves the register as it is.
    EXPECT_EQ(UpdateCrc32(0x12345678u, buf.data(), 0), 0x12345678u);
    EXPECT_EQ(UpdateCrc32(0x12345678u, buf.data(), -5), 0x12345678u);
}
