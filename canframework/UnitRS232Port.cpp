/*
 * Runs a serial port over a non-blocking device handle, with time limits kept by poll instead of
 * the driver. Open resolves the port name, locks the device, lowers both modem lines and applies
 * the parsed line settings; most other operations throw until that has succeeded. Two eventfds let
 * other threads end a waiting Read: Purge sets one and WakeRead the other. Modem line changes are
 * also reported over a control socket when the port mapping names one. The modem socket and the
 * log each have their own mutex, separate from the handle.
 */
#include "UnitRS232Port.h"

#include "ComPortTable.h"
#include "RS232Termios.h"
#include "UnitMessageThread.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The position in this table is the code kept in TRS232Parameters, so kBaudWords must keep the
// same order and length; 9600 is code 6 in both.
const int kBaudRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 10472, 14400, 19200, 38400, 56000, 57600, 115200};
const char *const kBaudWords[] = {"110",  "300",   "600",   "1200",  "2400",  "4800",  "9600",
                                  "10472", "14400", "19200", "38400", "56000", "57600", "115200"};
const char *const kDataBitWords[] = {"6", "7", "8"};
const char *const kParityWords[] = {"N", "O", "E"};
const char *const kStopBitWords[] = {"1", "1.5", "2"};
const char *const kHandshakeWords[] = {"N", "R"};

// The code is the index of the matching word. The comparison is exact, so a field with a blank
// around it is not found, and code stays untouched on failure.
template <size_t N> bool Lookup(const char *const (&words)[N], const std::string &field, uint8_t &code)
{
    for (size_t i = 0; i < N; ++i)
        if (field == words[i]) {
            code = static_cast<uint8_t>(i);
            return true;
        }
    return false;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Three characters per byte, with a blank after the last one too: 0x02 0x1F gives "02 1F ".
std::string HexBytes(const uint8_t *data, int32_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(count) * 3);
    for (int32_t i = 0; i < count; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
        out += ' ';
    }
    return out;
}

// Adds one to the eventfd's counter, which stays readable until ResetEvent; several sets before a
// reset therefore count as a single signal.
void SetEvent(int fd)
{
    uint64_t one = 1;
    if (fd >= 0)
        (void)!::write(fd, &one, sizeof one);
}

// One read takes the whole counter back to zero. The descriptors are non-blocking, so resetting an
// event that is not set returns at once.
void ResetEvent(int fd)
{
    uint64_t v;
    if (fd >= 0)
        (void)!::read(fd, &v, sizeof v);
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as a wait without end.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

} // namespace

int RS232BaudRate(uint8_t Code) { return Code < std::size(kBaudRates) ? kBaudRates[Code] : 0; }

// Four fields end at a comma and the fifth takes all the rest, so a surplus comma ends up in the
// handshake field and is refused there. "38400,8,N,1,N" yields the codes 10, 2, 0, 0, 0.
void ParseRS232Parameters(const std::string &Text, TRS232Parameters &Parameters)
{
    std::string fields[5];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = Text.find(',', start);
        if (comma == std::string::npos)
            throw ERS232PortException("Syntax error in parameter string");
        fields[i] = Upper(Text.substr(start, comma - start));
        start = comma + 1;
    }
    fields[4] = Upper(Text.substr(start));
    if (fields[4].empty())
        throw ERS232PortException("Syntax error in parameter string");
    // Collected in a local copy, so the caller's parameters stay as they were when a later field
    // is refused.
    TRS232Parameters p;
    if (!Lookup(kBaudWords, fields[0], p.BaudRate))
        throw ERS232PortException("Unknown baud rate in parameter string");
    if (!Lookup(kDataBitWords, fields[1], p.DataBits))
        throw ERS232PortException("Unknown data bit number in parameter string");
    if (!Lookup(kParityWords, fields[2], p.Parity))
        throw ERS232PortException("Unknown parity sign in parameter string");
    if (!Lookup(kStopBitWords, fields[3], p.StopBits))
        throw ERS232PortException("Unknown stop bit number in parameter string");
    if (!Lookup(kHandshakeWords, fields[4], p.Handshake))
        throw ERS232PortException("Unknown handshake sign in parameter string");
    Parameters = p;
}

TRS232Port::TRS232Port(std::string PortName, const TRS232Parameters &Parameters)
    : FPortName(std::move(PortName)), FParameters(Parameters)
{
    FPurgeEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FWakeEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::string n = RandomEventNumber();
    FReadEventName = "Serial Read Event " + n + " for " + FPortName;
    FWriteEventName = "Serial Write Event " + RandomEventNumber() + " for " + FPortName;
}

TRS232Port::~TRS232Port()
{
    Close();
    CloseLog();
    if (FPurgeEvent >= 0)
        ::close(FPurgeEvent);
    if (FWakeEvent >= 0)
        ::close(FWakeEvent);
}

void TRS232Port::CheckOpen() const
{
    if (!IsOpen())
        throw ERS232PortException("RS-232 port not open");
}

// Does nothing on an open port. When it throws, IsOpen is false again and the device handle is
// closed.
void TRS232Port::Open()
{
    if (IsOpen())
        return;
    int fd = -1;
    TComPortMapping mapping;
    std::string error;
    if (ResolveComPort(FPortName, mapping, error))
        fd = ::open(mapping.Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    {
        std::lock_guard<std::mutex> lock(FModemLock);
        FControlSocket = mapping.ControlSocket;
        // No real line state equals -1, so the first report after opening is sent even when both
        // lines are low.
        FReportedLines = -1;
    }
    // The port is not shared: a second opener, also in another program, is refused.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fd = -1;
    }
    Log("open");
    // A port that could not be opened fails where its line settings are applied.
    if (fd < 0)
        throw ERS232PortException("Cannot set communication parameters");
    // The handle has to be published before the next steps, since ClearRTS and ApplyParameters
    // both begin with CheckOpen.
    FHandle = fd;
    SetModem(false, false);
    ClearRTS();
    try {
        ApplyParameters();
    } catch (...) {
        FHandle = -1;
        ::close(fd);
        throw;
    }
    ResetEvent(FPurgeEvent);
    // A device that cannot flush its buffers is still usable, so a failed purge does not undo the
    // opening.
    try {
        Purge();
    } catch (const ERS232PortException &) {
    }
}

void TRS232Port::Close()
{
    int fd = FHandle.load();
    if (fd < 0)
        return;
    // Purge must run while the handle is still set, because it checks for that. It also signals
    // the purge event, which ends a Read waiting in another thread.
    try {
        Purge();
    } catch (const ERS232PortException &) {
        // Closing goes on: the handle must not stay open because a flush failed.
    }
    // Closing the device drops both lines; a simulated device learns it here.
    if (FRTSState || FDTRState) {
        // ReportModemLines sends what these two flags hold, so they are cleared before the call.
        FRTSState = false;
        FDTRState = false;
        ReportModemLines();
    }
    // Marked closed before the descriptor goes, so that later callers fail in CheckOpen instead of
    // using a number the system may already have given to another file.
    FHandle = -1;
    ::close(fd);
    {
        std::lock_guard<std::mutex> lock(FModemLock);
        if (FModemSocket >= 0)
            ::close(FModemSocket);
        FModemSocket = -1;
    }
    Log("close");
}

// The first argument picks the line, true for RTS and false for DTR; the second is its new state.
void TRS232Port::SetModem(bool rts, bool on)
{
    // A pseudo-terminal has no modem lines; the state is remembered all the same.
    (void)RS232Device::SetModemLine(FHandle.load(), rts, on);
    if (!rts)
        FDTRState = on;
    else
        FRTSState = on;
    ReportModemLines();
}

// Sends both lines in one text, and only when they differ from the last report: RTS on with DTR
// off gives the value 1 and "MODEMLINES RTS=1 DTR=0". If connecting or sending fails,
// FReportedLines keeps its old value, so the next change of a line tries again.
void TRS232Port::ReportModemLines()
{
    std::lock_guard<std::mutex> lock(FModemLock);
    if (FControlSocket.empty())
        return;
    const int lines = (FRTSState ? 1 : 0) | (FDTRState ? 2 : 0);
    if (lines == FReportedLines)
        return;
    if (FModemSocket < 0) {
        // Only a simulator of this user hears the lines: its name may have been taken by
        // someone else since it was registered.
        std::string error;
        const int s = ConnectOwnControlSocket(FControlSocket, error);
        if (s < 0)
            return;   // no simulator listening: nothing to tell
        FModemSocket = s;
    }
    const std::string line = std::string("MODEMLINES RTS=") + ((lines & 1) ? "1" : "0") +
                             " DTR=" + ((lines & 2) ? "1" : "0") + "\n";
    // MSG_NOSIGNAL turns a vanished listener into an error return; without it the process would
    // get SIGPIPE.
    if (::send(FModemSocket, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(FModemSocket);
        FModemSocket = -1;
        return;
    }
    // The simulator has taken the line once it answers; its answer is of no further use.
    pollfd p = {FModemSocket, POLLIN, 0};
    // The wait is limited to 200 ms with the modem lock held; a missing answer is tolerated and
    // the lines still count as reported.
    if (::poll(&p, 1, 200) > 0) {
        char answer[256];
        (void)!::recv(FModemSocket, answer, sizeof answer, MSG_DONTWAIT);
    }
    FReportedLines = lines;
}

void TRS232Port::SetRTS()
{
    CheckOpen();
    SetModem(true, true);
}

void TRS232Port::ClearRTS()
{
    CheckOpen();
    SetModem(true, false);
}

void TRS232Port::ApplyParameters()
{
    CheckOpen();
    int baud = RS232BaudRate(FParameters.BaudRate);
    // The range checks come first so that no invalid code reaches the device. The data bit code is
    // an offset from 6, so code 2 sets 8 bits.
    if (baud == 0 || FParameters.DataBits > 2 || FParameters.Parity > 2 || FParameters.StopBits > 2 ||
        RS232Device::ApplyLine(FHandle.load(), baud, 6 + FParameters.DataBits, FParameters.Parity,
                               FParameters.StopBits) != 0)
        throw ERS232PortException("Cannot set communication parameters");
    // The read and write time-outs are kept by Read and Write themselves.
}

void TRS232Port::Purge()
{
    CheckOpen();
    int rc = RS232Device::Purge(FHandle.load());
    // Set before the result is looked at, so a waiting Read ends even when the device refuses the
    // purge.
    SetEvent(FPurgeEvent);
    if (rc != 0)
        throw ERS232PortException("Cannot purge communication");
}

void TRS232Port::WakeRead() { SetEvent(FWakeEvent); }

int32_t TRS232Port::Read(uint8_t *Buffer, int32_t Count)
{
    CheckOpen();
    if (Count <= 0 || Buffer == nullptr)
        return 0;
    int fd = FHandle.load();
    // Forgets a purge made before this read began. The wake event is deliberately not reset here:
    // a wake-up sent between two reads has to end this one.
    ResetEvent(FPurgeEvent);
    // Asking for 8 bytes allows 90 ms in total, however the bytes trickle in.
    const auto deadline = Clock::now() + std::chrono::milliseconds(10 * static_cast<long long>(Count) + 10);
    int32_t got = 0;
    bool lost = false;
    while (got < Count) {
        // Until the first byte the whole remaining time may pass; after it, a gap of 10 ms ends
        // the read, or less when the deadline is nearer.
        int waitMs = got == 0 ? MsLeft(deadline) : std::min(10, MsLeft(deadline));
        if (waitMs <= 0)
            break;
        pollfd p[3] = {{FWakeEvent, POLLIN, 0}, {FPurgeEvent, POLLIN, 0}, {fd, POLLIN, 0}};
        int r = ::poll(p, 3, waitMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        // Checked before the data, so a stop request wins over a steady stream of bytes. Resetting
        // the event uses the wake-up up; bytes already collected are still returned.
        if (p[0].revents & POLLIN) {
            ResetEvent(FWakeEvent);
            break;
        }
        if (p[1].revents & POLLIN)
            break;
        if (p[2].revents & POLLIN) {
            ssize_t n = ::read(fd, Buffer + got, static_cast<size_t>(Count - got));
            if (n > 0) {
                got += static_cast<int32_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
        }
        // Reached when poll reports the device without readable data, or when reading gives end of
        // file or a real error. Bytes received before that are returned first, and the next call
        // meets the loss again.
        lost = true;
        break;
    }
    if (lost && got == 0) {
        // The device is gone (far side closed, adapter pulled): wait out the read's time
        // so that a port thread reading in a loop does not spin.
        pollfd p[2] = {{FWakeEvent, POLLIN, 0}, {FPurgeEvent, POLLIN, 0}};
        if (::poll(p, 2, MsLeft(deadline)) > 0 && (p[0].revents & POLLIN))
            ResetEvent(FWakeEvent);
    }
    if (got > 0)
        LogBytes(false, Buffer, got);
    return got;
}

// RTS is raised before the bytes go and is still raised on return; lowering it is left to
// ClearRTS.
void TRS232Port::Write(const uint8_t *Data, int32_t Count)
{
    CheckOpen();
    if (RTSControl) {
        SetRTS();
        // Gives a two-wire line driver time to switch to sending.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A missing block or negative count becomes an empty write, which sends nothing and raises no
    // error.
    if (Count < 0 || Data == nullptr)
        Count = 0;
    // Logged before sending, so the line shows the whole block even if only part of it gets out.
    LogBytes(true, Data, Count);
    int fd = FHandle.load();
    // Ten seconds for the entire block; progress does not extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(10000);
    int32_t written = 0;
    while (written < Count) {
        ssize_t n = ::write(fd, Data + written, static_cast<size_t>(Count - written));
        if (n > 0) {
            written += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        // Only a full output buffer or a write of 0 bytes leads here; poll then waits for room
        // within what is left of the ten seconds.
        int left = MsLeft(deadline);
        if (left <= 0)
            break;
        pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, left) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            break;
    }
    if (written < Count)
        throw ERS232PortException("Only " + std::to_string(written) + " of " + std::to_string(Count) +
                                  " bytes could be sent");
    (void)RS232Device::Drain(fd);
}

void TRS232Port::OpenLog(const std::string &FileName)
{
    // CloseLog takes the same non-recursive mutex, so it has to finish before the lock below is
    // taken.
    CloseLog();
    std::lock_guard<std::mutex> lock(FLogLock);
    FLogging = true;
    FLogFile = std::fopen(FileName.c_str(), "ab");
}

void TRS232Port::CloseLog()
{
    std::lock_guard<std::mutex> lock(FLogLock);
    FLogging = false;
    if (FLogFile)
        std::fclose(FLogFile);
    FLogFile = nullptr;
}

bool TRS232Port::Logging() const
{
    std::lock_guard<std::mutex> lock(FLogLock);
    return FLogging;
}

void TRS232Port::Log(const std::string &Text)
{
    std::lock_guard<std::mutex> lock(FLogLock);
    WriteLogLine(Text);
}

// The filter runs under the log lock, so it must not call Log, OpenLog or another method of this
// port that takes that lock: it would wait for itself.
void TRS232Port::SetLogFilter(TLogFilter Filter)
{
    std::lock_guard<std::mutex> lock(FLogLock);
    FLogFilter = std::move(Filter);
}

void TRS232Port::LogBytes(bool Out, const uint8_t *Data, int32_t Count)
{
    std::lock_guard<std::mutex> lock(FLogLock);
    // Tested here as well as in WriteLogLine, so that no filter call or hex text is spent on a
    // line that would be dropped.
    if (!FLogging || FLogFile == nullptr)
        return;
    WriteLogLine((Out ? "out " : "in  ") + (FLogFilter ? FLogFilter(Out, Data, Count) : HexBytes(Data, Count)));
}

void TRS232Port::WriteLogLine(const std::string &Text)
{
    if (!FLogging || FLogFile == nullptr)
        return;
    std::string line = FormatDateTime("dd.mm.yyyy hh:nn:ss:zzz", LogTime()) + " [" + FPortName + "] - " + Text + "\r\n";
    std::fwrite(line.data(), 1, line.size(), FLogFile);
    // Flushed line by line, so what was logged has left the program's buffer even if it ends
    // abruptly afterwards.
    std::fflush(FLogFile);
}
