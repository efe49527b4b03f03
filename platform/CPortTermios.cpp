// Only kernel headers here: <asm/termbits.h> defines struct termios2 (any baud rate
// through BOTHER), which <termios.h> of the C library would redefine.
#include "CPortTermios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <linux/serial.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace CPortDevice {

namespace {
int Call(int rc) { return rc == 0 ? 0 : errno; }
constexpr int kModemRts = 0x004; // TIOCM_RTS
constexpr int kModemDtr = 0x002; // TIOCM_DTR
} // namespace

int ApplyLine(int fd, int baud, int dataBits, int parity, bool twoStopBits)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // Raw bytes both ways. PARMRK marks line errors and breaks in the byte stream
    // (0xFF 0x00 c), which the event thread decodes; a data byte 0xFF arrives doubled.
    t.c_iflag = PARMRK;
    if (parity != 0)
        t.c_iflag |= INPCK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    tcflag_t size = CS8;
    switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    default: size = CS8; break;
    }
    // HUPCL drops the modem lines on close, as the Windows driver does.
    t.c_cflag = size | CREAD | CLOCAL | HUPCL;
    switch (parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (twoStopBits)
        t.c_cflag |= CSTOPB;
    if (baud > 0) {
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        t.c_ispeed = static_cast<speed_t>(baud);
        t.c_ospeed = static_cast<speed_t>(baud);
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return Call(ioctl(fd, TCSETS2, &t));
}

int ReadBaud(int fd)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return static_cast<int>(t.c_ospeed);
}

int SetModemLine(int fd, bool rts, bool on)
{
    int bits = rts ? kModemRts : kModemDtr;
    return Call(ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits));
}

int Flush(int fd, bool input, bool output)
{
    if (!input && !output)
        return 0;
    unsigned long which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    return Call(ioctl(fd, TCFLSH, which));
}

int SetExclusive(int fd, bool on) { return Call(ioctl(fd, on ? TIOCEXCL : TIOCNXCL)); }

bool IsTerminal(int fd)
{
    struct termios2 t {};
    return ioctl(fd, TCGETS2, &t) == 0;
}

int ReadCounters(int fd, Counters &c)
{
    struct serial_icounter_struct ic {};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0)
        return errno;
    c.frame = static_cast<uint32_t>(ic.frame);
    c.parity = static_cast<uint32_t>(ic.parity);
    c.overrun = static_cast<uint32_t>(ic.overrun);
    c.bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    c.brk = static_cast<uint32_t>(ic.brk);
    return 0;
}

bool IsUnsupported(int err) { return err == ENOTTY || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

} // namespace CPortDevice
