// The IBIS request that switches an analyzer's port to VKX.
#include "UnitKeloIBIS.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IbisKeloRequest, TelegramsWithAndWithoutBaudRate)
{
    struct Case {
        int address;
        int baud; // 0: BuildIbisKeloRequest
        std::string expected;
    };
    // The last character is the check character. Address 1 is sent as '0' + 1, and its check
    // happens to be 0x0D, so the telegram ends in two CRs. Address 12 becomes 0x3C, '<', and its
    // check is 0x00, appended separately because a plain literal would end there.
    const std::vector<Case> cases = {
        {1, 0, "b!1KELO\r\r"},
        {1, 38400, "b!1KELO\r\r"},
        {12, 0, std::string("b!<KELO\r") + '\0'},
        {1, 9600, "b!1KELO9600\r\x02"},
        {1, 115200, "b!1KELO115200\r\n"},
    };
    for (const auto &c : cases) {
        std::string t = "old";
        if (c.baud == 0)
            BuildIbisKeloRequest(static_cast<uint8_t>(c.address), t);
        else
            BuildIbisKeloRequestBaud(static_cast<uint8_t>(c.address), c.baud, t);
        EXPECT_EQ(t, c.expected) << c.address << " " << c.baud;
    }
}

TEST(IbisKeloRequest, CheckCharacterFollowsTheText)
{
    // 0x7F XOR the low seven bits of every character, CR included.
    std::string t;
    BuildIbisKeloRequestBaud(3, 19200, t);
    ASSERT_EQ(t.substr(0, t.size() - 1), "b!3KELO19200\r");
    uint8_t x = 0x7F;
    // Stops before the last character, which is the check itself and would turn x into 0.
    for (size_t i = 0; i + 1 < t.size(); ++i)
        x ^= static_cast<uint8_t>(t[i]) & 0x7F;
    EXPECT_EQ(static_cast<uint8_t>(t.back()), x);
}

} // namespace
