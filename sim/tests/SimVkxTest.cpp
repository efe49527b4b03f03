// The simulator's frame layer against literal frames.
#include "SimVkx.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

using sim::FrameScanner;

namespace {
using q60test::B;
// "KELO", destination 1, source 254, L 2, 'I', version 1.0 and its check byte.
const std::string kIdRequest = B({0x4B, 0x45, 0x4C, 0x4F, 0x01, 0xFE, 0x02, 0x49, 0x10, 0x56});
} // namespace

TEST(SimVkx, EncodesTheLiteralIdentificationRequest)
{
    EXPECT_EQ(sim::EncodeFrame(1, 254, 'I', 0x10, ""), kIdRequest);
    EXPECT_EQ(sim::Checksum(kIdRequest.substr(0, 9)), 0x56);
    EXPECT_EQ(sim::EncodeFrame(1, 254, 'P', 0x10, std::string(191, 'x')), "");
    EXPECT_EQ(sim::EncodeFrame(1, 254, 'P', 0x10, std::string(190, 'x')).size(), 200u);
}

TEST(SimVkx, ScannerFindsFramesInNoiseAndPieces)
{
    FrameScanner s;
    s.Feed("xyz" + kIdRequest.substr(0, 4));
    EXPECT_FALSE(s.Next());
    s.Feed(kIdRequest.substr(4) + kIdRequest);
    auto f = s.Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->dst, 1);
    EXPECT_EQ(f->src, 254);
    EXPECT_EQ(f->type, 'I');
    EXPECT_EQ(f->version, 0x10);
    EXPECT_EQ(f->payload, "");
    EXPECT_EQ(f->raw, kIdRequest);
    EXPECT_TRUE(s.Next());
    EXPECT_FALSE(s.Next());
    EXPECT_EQ(s.Pending(), 0u);
}

TEST(SimVkx, ScannerRejectsBadFramesAndResynchronises)
{
    std::string badCheck = kIdRequest;
    badCheck.back() = 0x57;
    const std::string bad[] = {
        badCheck,
        B({'K', 'E', 'L', 'O', 1, 254, 1, 'I', 0x10}),   // L below 2
        B({'K', 'E', 'L', 'O', 1, 1, 2, 'I', 0x10}),     // same addresses
        B({'K', 'E', 'L', 'O', 0, 254, 2, 'I', 0x10}),   // address 0
        B({'K', 'E', 'L', 'O', 1, 254, 193, 'I', 0x10}), // L above 192
    };
    for (const auto &b : bad) {
        FrameScanner s;
        s.Feed(b + kIdRequest);
        auto f = s.Next();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->raw, kIdRequest);
        EXPECT_GE(s.Rejected(), 1);
    }
}

TEST(SimVkx, AnUnfinishedFrameIsDroppedAfterAPause)
{
    // Another link's telegram that carries the start text ("KELO" in a J1708 switch
    // message), then, after a pause, the request: without the pause rule the bogus start
    // would wait for 200 bytes and swallow the request.
    const std::string telegram = B({0xAA, 0xFE, 0xC5, 'I', 10, 'B', 0x11, 'K', 'E', 'L', 'O', 0x80, 0x25});
    FrameScanner s;
    s.Feed(telegram, 1000);
    EXPECT_FALSE(s.Next());
    s.Feed(kIdRequest, 1000 + FrameScanner::kFrameGapMs + 1);
    auto f = s.Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->raw, kIdRequest);
    // A frame in pieces without such a pause is kept whole.
    FrameScanner t;
    t.Feed(kIdRequest.substr(0, 5), 2000);
    t.Feed(kIdRequest.substr(5), 2000 + FrameScanner::kFrameGapMs);
    EXPECT_TRUE(t.Next());
}

TEST(SimVkx, ScannerKeepsNoMoreThanAPossibleStartOfNoise)
{
    FrameScanner s;
    s.Feed(std::string(5000, 'z') + "KEL");
    EXPECT_FALSE(s.Next());
    EXPECT_EQ(s.Pending(), 3u);
    s.Feed(kIdRequest.substr(3));
    EXPECT_TRUE(s.Next());
}
