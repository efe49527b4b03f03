// An adapter library that records every call in a journal, fills the whole parameter
// block as a vendor library does, and can be told to fail: CAN_FAKE_FAIL_START=1 fails
// the first chip start, CAN_FAKE_READ=<n> makes every read return n. Built once with
// every entry point and once without _CANPC_reset_xmt_fifo@0.

#include "CanAdapterApi.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Guards both Journal and Starts, since the adapter's entry points can be called from the test's
// thread and from a reading thread at once.
std::mutex Mu;
std::string Journal;
int Starts = 0;
// Takes Mu itself, so a caller must not hold the lock: std::mutex is not recursive. Each entry
// ends in a semicolon, which lets a test compare a whole call sequence as one string.
void Note(const std::string &s)
{
    std::lock_guard<std::mutex> g(Mu);
    Journal += s + ";";
}
// An unset variable or a text without a leading number gives 0. The environment is read at each
// call, so a test can change the answers while the library stays loaded.
int EnvInt(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}
} // namespace

// The static copy keeps the returned pointer valid after the lock is released, but only until the
// next call overwrites it.
FAKE_EXPORT const char *FakeJournal()
{
    static std::string copy;
    std::lock_guard<std::mutex> g(Mu);
    copy = Journal;
    return copy.c_str();
}
// Starts goes back to 0 as well, so the next chip start counts as the first again and can fail
// once more.
FAKE_EXPORT void FakeClear()
{
    std::lock_guard<std::mutex> g(Mu);
    Journal.clear();
    Starts = 0;
}

// Only the first two bytes are taken as input; the rest must arrive zeroed or the entry says
// dirty. Because the block is then filled with 0x5A, a caller that reuses it for a second opening
// without clearing it shows up in the journal.
FAKE_EXPORT int32_t INIPC_initialize_board(void *Block)
{
    auto *b = static_cast<uint8_t *>(Block);
    uint16_t first;
    std::memcpy(&first, b, 2);
    bool zeroed = true;
    for (int i = 2; i < CanBoardParameterBlockSize; ++i)
        zeroed = zeroed && b[i] == 0;
    // The library fills in its whole block.
    std::memset(b + 2, 0x5A, CanBoardParameterBlockSize - 2);
    Note("initialize_board " + std::to_string(first) + (zeroed ? " zeroed" : " dirty"));
    return 0;
}
FAKE_EXPORT int32_t INIPC_close_board(void) { Note("close_board"); return 0; }
FAKE_EXPORT int32_t CANPC_reset_board(void) { Note("reset_board"); return 0; }
FAKE_EXPORT int32_t CANPC_reset_chip(void) { Note("reset_chip"); return 0; }
FAKE_EXPORT int32_t CANPC_initialize_chip(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e)
{
    Note("initialize_chip " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
         std::to_string(d) + "," + std::to_string(e));
    return 0;
}
FAKE_EXPORT int32_t CANPC_initialize_chip2(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e)
{
    Note("initialize_chip2 " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
         std::to_string(d) + "," + std::to_string(e));
    return 0;
}
FAKE_EXPORT int32_t CANPC_set_mode(int32_t a, int32_t b) { Note("set_mode " + std::to_string(a) + "," + std::to_string(b)); return 0; }
FAKE_EXPORT int32_t CANPC_set_mode2(int32_t a, int32_t b) { Note("set_mode2 " + std::to_string(a) + "," + std::to_string(b)); return 0; }
FAKE_EXPORT int32_t CANPC_set_output_control(int32_t v) { Note("set_output_control " + std::to_string(v)); return 0; }
FAKE_EXPORT int32_t CANPC_set_output_control2(int32_t v) { Note("set_output_control2 " + std::to_string(v)); return 0; }
FAKE_EXPORT int32_t CANPC_set_acceptance(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    Note("set_acceptance " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d));
    return 0;
}
FAKE_EXPORT int32_t CANPC_set_acceptance2(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    Note("set_acceptance2 " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d));
    return 0;
}
FAKE_EXPORT int32_t CANPC_set_interrupt_event(const CanAdapterEvent *e)
{
    Note(std::string("set_interrupt_event ") + (e && e->Signal ? "event" : "none"));
    return 0;
}
FAKE_EXPORT int32_t CANPC_enable_fifo(void) { Note("enable_fifo"); return 0; }
FAKE_EXPORT int32_t CANPC_enable_error_frame_detection(void) { Note("enable_error_frame_detection"); return 0; }
// The count is taken in its own scope because Note locks the same mutex. With CAN_FAKE_FAIL_START
// nonzero, start 1 returns -1 and start 2 returns 0.
FAKE_EXPORT int32_t CANPC_start_chip(void)
{
    int n;
    {
        std::lock_guard<std::mutex> g(Mu);
        n = ++Starts;
    }
    Note("start_chip");
    return EnvInt("CAN_FAKE_FAIL_START") && n == 1 ? -1 : 0;
}
#ifndef CAN_FAKE_WITHOUT_RESET_XMT_FIFO
FAKE_EXPORT int32_t CANPC_reset_xmt_fifo(void) { return 0; }
#endif
FAKE_EXPORT int32_t CANPC_send_data(uint32_t, int32_t, int32_t, const uint8_t *) { return EnvInt("CAN_FAKE_SEND"); }
// The record is left untouched; only the result comes from the environment.
FAKE_EXPORT int32_t CANPC_read_ac(void *) { return EnvInt("CAN_FAKE_READ"); }
FAKE_EXPORT int32_t CANPC_get_version(int32_t *, int32_t *, int32_t *, int32_t *, int32_t *) { return 0; }
FAKE_EXPORT int32_t CANPC_get_bus_state(int32_t) { return 0; }
FAKE_EXPORT int32_t CANPC_get_time(uint32_t *) { return 0; }
