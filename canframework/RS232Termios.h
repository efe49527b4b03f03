#pragma once
// The termios2 calls of the CAN tools' serial port, kept apart because the kernel's
// termios2 header and the C library's <termios.h> cannot meet in one file.
// Each call returns 0 or the errno of the failing call.

namespace RS232Device {

// Raw bytes both ways, no flow control, no parity check on input; any baud rate.
// StopBits: 0 = 1, 1 = 1.5, 2 = 2 (1.5 is two stop bits' setting, which the UART
// gives as 1.5 at 5 data bits only).
int ApplyLine(int fd, int baud, int dataBits, int parity, int stopBits);
int SetModemLine(int fd, bool rts, bool on);
int Purge(int fd);
int Drain(int fd);

} // namespace RS232Device
