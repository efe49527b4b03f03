// A datagram of the device that goes to another station of the bus (a second PC at
// 253, another device) is neither the reply the client waits for nor its echo.
#include "UnitKeloProtCl.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

using q60test::B;

TEST(VkxOtherStation, DeviceDatagramToAnotherStationIsNoReplyAndNoEcho)
{
    for (uint8_t station : {uint8_t(253), uint8_t(2), uint8_t(255)}) {
        SCOPED_TRACE(int(station));
        TVKXComPortReceiver r(nullptr);
        r.DeviceAddress = 1;
        int datagrams = 0, echoes = 0;
        r.OnDatagram = [&](TVKXComPortReceiver *, const TVkxDatagram &) { ++datagrams; };
        r.OnEcho = [&](TVKXComPortReceiver *) { ++echoes; };
        r.OnFrameError = [](TVKXComPortReceiver *) {};
        r.ProcessCharacters(BuildVkxFrame(AddVkxAddressHeader(station, 1, B({'E', 0x10, 'P', 0}))));
        EXPECT_FALSE(r.ReplyReceived);
        EXPECT_FALSE(r.EchoSeen);
        EXPECT_EQ(echoes, 0);
        EXPECT_EQ(datagrams, 0);
        // The device's reply to the PC that follows is taken.
        r.ProcessCharacters(BuildVkxFrame(AddVkxAddressHeader(254, 1, B({'E', 0x10, 'P', 0}))));
        EXPECT_TRUE(r.ReplyReceived);
        EXPECT_EQ(datagrams, 1);
    }
}
