#pragma once
// The few device calls of the serial component that need the kernel's termios2
// interface (any baud rate). Kept apart because the kernel's termios headers clash
// with the C library's. Each returns 0 or the errno of the failing call.

#include <cstdint>

namespace CPortDevice {

// dataBits 5..8; parity 0..4 (none, odd, even, mark, space); twoStopBits also for 1.5.
int ApplyLine(int fd, int baud, int dataBits, int parity, bool twoStopBits);
// Reads back the baud rate the device holds (0 when it cannot be read).
int ReadBaud(int fd);
int SetModemLine(int fd, bool rts, bool on);
int Flush(int fd, bool input, bool output);
int SetExclusive(int fd, bool on);
bool IsTerminal(int fd);

struct Counters {
    uint32_t frame = 0, parity = 0, overrun = 0, bufOverrun = 0, brk = 0;
};
// ENOTTY/EINVAL on devices that keep no counters (pseudo-terminals).
int ReadCounters(int fd, Counters &c);

// errno values that mean "this device does not offer that call" rather than a failure.
bool IsUnsupported(int err);

} // namespace CPortDevice
