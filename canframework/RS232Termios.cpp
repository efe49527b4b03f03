#include "RS232Termios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace RS232Device {

namespace {
int Call(int rc) { return rc == 0 ? 0 : errno; }
} // namespace

int ApplyLine(int fd, int baud, int dataBits, int parity, int stopBits)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // No PARMRK or INPCK: a byte 0xFF must arrive as one byte, and line errors are not checked.
    t.c_iflag = IGNBRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    tcflag_t size = dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    t.c_cflag = size | CREAD | CLOCAL;
    if (parity == 1)
        t.c_cflag |= PARENB | PARODD;
    else if (parity == 2)
        t.c_cflag |= PARENB;
    if (stopBits != 0)
        t.c_cflag |= CSTOPB;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return Call(ioctl(fd, TCSETS2, &t));
}

int SetModemLine(int fd, bool rts, bool on)
{
    int bits = rts ? 0x004 /* TIOCM_RTS */ : 0x002 /* TIOCM_DTR */;
    return Call(ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits));
}

int Purge(int fd) { return Call(ioctl(fd, TCFLSH, TCIOFLUSH)); }

// TCSBRK with a non-zero argument waits until the output has gone out (tcdrain).
int Drain(int fd) { return Call(ioctl(fd, TCSBRK, 1)); }

} // namespace RS232Device
