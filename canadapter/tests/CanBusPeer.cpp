// CanBusPeer <prescaler> <segment1> <segment2>: opens the adapter at that chip
// setting, says "READY" on stdout, and answers every frame of an even
// identifier with the same data under the identifier + 1 (so that peers do not
// answer each other's answers), until a frame whose first byte is 0xEE or 5 s.

#include "CanAdapterApi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    uint16_t block[8] = {0xFFFF};
    if (INIPC_initialize_board(block) != 0 || CANPC_reset_board() != 0 || CANPC_reset_chip() != 0 ||
        CANPC_initialize_chip(std::atoi(argv[1]), 1, std::atoi(argv[2]), std::atoi(argv[3]), 0) != 0 ||
        CANPC_start_chip() != 0) {
        std::puts("FAILED");
        return 1;
    }
    std::puts("READY");
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        uint8_t rec[CanReadRecordSize];
        if (CANPC_read_ac(rec) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        uint32_t id;
        int32_t len;
        std::memcpy(&id, rec + CanRecIdentifier, 4);
        std::memcpy(&len, rec + CanRecDataLength, 4);
        if (len > 0 && rec[CanRecData] == 0xEE)
            break;
        if (id & 1)
            continue;
        while (CANPC_send_data(id + 1, 1, len, rec + CanRecData) == CanStatusQueueFull)
            std::this_thread::yield();
    }
    INIPC_close_board();
    return 0;
}
