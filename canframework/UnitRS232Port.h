#pragma once
// The serial port of the CAN tools: a COM port (looked up in the ports table) opened
// from a five-field parameter text, read by a port thread with a wait that a wake-up
// ends, written by requesters with RTS raised first, and an optional traffic log.

#include "SysUtils.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

class ERS232PortException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Codes: baud 0..13 (see RS232BaudRate), data bits 0..2 = 6..8, parity 0..2 = none, odd,
// even, stop bits 0..2 = 1, 1.5, 2, handshake 0..1 = N, R (kept, configures nothing).
struct TRS232Parameters {
    uint8_t BaudRate = 0;
    uint8_t DataBits = 0;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
    uint8_t Handshake = 0;
};

// "38400,8,N,1,N"; words compared in upper case. Raises ERS232PortException.
void ParseRS232Parameters(const std::string &Text, TRS232Parameters &Parameters);
// The baud rate of a code, 0 for a code outside 0..13.
int RS232BaudRate(uint8_t Code);

class TRS232Port {
public:
    TRS232Port(std::string PortName, const TRS232Parameters &Parameters);
    virtual ~TRS232Port();
    TRS232Port(const TRS232Port &) = delete;
    TRS232Port &operator=(const TRS232Port &) = delete;

    void Open();
    void Close();
    bool IsOpen() const { return FHandle.load() >= 0; }
    void CheckOpen() const;

    // Up to Count bytes: returns 10 ms after the last byte, 10 ms per asked byte plus 10 ms
    // after the start at the latest, at once after Purge or WakeRead; 0 when nothing came.
    int32_t Read(uint8_t *Buffer, int32_t Count);
    // Raises RTS first when RTS control is on; a short write raises
    // "Only <n> of <m> bytes could be sent".
    void Write(const uint8_t *Data, int32_t Count);
    // Ends a Read that is waiting, now or the next one to start: the port thread's stand-in
    // for the message posted to it when it is to stop.
    void WakeRead();

    void SetRTS();
    void ClearRTS();
    bool RTSState() const { return FRTSState.load(); }
    std::atomic<bool> RTSControl{true};

    void ApplyParameters();
    void Purge();

    void OpenLog(const std::string &FileName);
    void CloseLog();
    void Log(const std::string &Text);
    bool Logging() const;
    // The text of the bytes of one "in" or "out" line: by default their hexadecimal pairs;
    // a filter may blank what the log must not show. Called with the log's lock held.
    using TLogFilter = std::function<std::string(bool Out, const uint8_t *Data, int32_t Count)>;
    void SetLogFilter(TLogFilter Filter);

    const std::string &PortName() const { return FPortName; }
    const TRS232Parameters &Parameters() const { return FParameters; }
    const std::string &ReadEventName() const { return FReadEventName; }
    const std::string &WriteEventName() const { return FWriteEventName; }

protected:
    // The time stamp of a log line; tests give a fixed one.
    virtual TDateTime LogTime() const { return Now(); }

private:
    void SetModem(bool rts, bool on);
    void LogBytes(bool Out, const uint8_t *Data, int32_t Count);
    void WriteLogLine(const std::string &Text);   // with FLogLock held
    void ReportModemLines();

    // A simulated device cannot see the lines of its pseudo-terminal; the port tells it
    // on the control socket that the ports table names for it.
    std::string FControlSocket;
    std::mutex FModemLock;
    int FModemSocket = -1;
    std::atomic<bool> FDTRState{false};
    int FReportedLines = -1; // bit 0 RTS, bit 1 DTR, as last reported

    std::string FPortName;
    TRS232Parameters FParameters;
    std::atomic<int> FHandle{-1};
    int FPurgeEvent = -1; // the read event: set by Purge, reset when a read starts
    int FWakeEvent = -1;  // a pending wake-up, consumed by the read it ends
    std::string FReadEventName;
    std::string FWriteEventName;
    std::atomic<bool> FRTSState{false};
    mutable std::mutex FLogLock;
    bool FLogging = false;
    std::FILE *FLogFile = nullptr;
    TLogFilter FLogFilter;
};
