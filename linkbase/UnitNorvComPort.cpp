/*
 * Configures, opens, times and logs a serial line, and holds the port lists and baud-rate
 * arithmetic that go with it. Line settings yield a character time, from which reply waits are
 * computed. A frame being sent raises RTS and is remembered, so that the receive handler can strip
 * its echo and drop RTS. Open installs the timer handlers whose presence marks the port as open;
 * Close removes them, which also ends a wait in progress. Waits and send retries share one timer
 * and run the event loop, so other handlers can run, and even close the port, inside them.
 */
#include "UnitNorvComPort.h"

#include "UnattendedRun.h"

#include "ComPortTable.h"
#include "SysUtils.h"
#include "UnitNorvSystem.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

// The analyzer port stretches its character time by this factor on the NT platform,
// which every program here counts as.
float ComCharTimePlatformFactor = 2.6f;

namespace {

const char *BoolText(bool b) { return b ? "true" : "false"; }

// On the suite's clock (UnitNorvSystem.h), which a test may run itself.
void SleepMs(uint32_t ms) { SleepWithoutMessages(ms); }

std::string PadLeft(const std::string &s, int width)
{
    // The length test comes first so that the unsigned subtraction cannot wrap. A text longer than
    // width is returned whole, never cut.
    return static_cast<int>(s.size()) >= width ? s : std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}


// Without an exact match the first entry is selected, and in an empty box none (-1). A list filled
// with padded texts therefore needs preferred padded the same way.
void SelectInCombo(QComboBox *box, const std::string &preferred)
{
    int i = box->findText(QString::fromStdString(preferred), Qt::MatchExactly);
    box->setCurrentIndex(i >= 0 ? i : (box->count() > 0 ? 0 : -1));
}

} // namespace

// ---------------------------------------------------------------- TNorvComTimer

TNorvComTimer::TNorvComTimer() : timer_(std::make_unique<QTimer>())
{
    // The waits and reply windows are counted in character times: a coarse timer
    // may end them up to 5 % early or late (30 ms of a 600 ms wait, at every probe of a
    // search).
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(interval_);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
        // Counted before the handler runs and even when there is none: WaitMs recognises the end
        // of its wait by this count, while the handler only stops the timer.
        ++fired_;
        if (OnTimer) {
            auto h = OnTimer; // the handler may replace itself
            h();
        }
    });
}

TNorvComTimer::~TNorvComTimer() = default;

bool TNorvComTimer::Enabled() const { return timer_->isActive(); }

void TNorvComTimer::SetEnabled(bool on)
{
    if (on && !timer_->isActive())
        timer_->start(interval_);
    else if (!on)
        timer_->stop();
}

void TNorvComTimer::SetInterval(int ms)
{
    // A negative time is taken as 0, so the timer fires as soon as the event loop gets to it.
    interval_ = std::max(ms, 0);
    timer_->setInterval(interval_);
}

// ---------------------------------------------------------------- TComPortReceiver

TComPortReceiver::TComPortReceiver(TNorvComPort *Port) : Port(Port) {}

TComPortReceiver::~TComPortReceiver() = default;

// Resets the frame state and hooks the port's error and break events. TNorvComPort::Close drops
// those hooks, so a receiver must be started again after the port was closed and reopened.
// Buffered is not switched on here; while it is false, DoRxChar leaves the characters in the port.
void TComPortReceiver::Start()
{
    Buffer.clear();
    LineErrors = 0;
    BreakSeen = false;
    EchoSeen = false;
    DeviceSeen = false;
    StatusCode = 0;
    StatusText.clear();
    // A receiver can be made before its port (tests, fuzzing): nothing to attach then.
    if (!Port)
        return;
    Port->OnError = [this](TCustomComPort *, TComErrors Errors) { LineErrors = Errors; };
    Port->OnBreak = [this](TCustomComPort *) { BreakSeen = true; };
    try {
        Port->ClearBuffers(true, true);
    } catch (const std::exception &e) {
        Port->ErrorText = e.what();
        Port->ErrorFlag = true;
        // Close also removes the two handlers installed above, so a port that failed here keeps no
        // reference to this receiver.
        Port->Close();
        Buffered = false;
    }
}

void TComPortReceiver::Stop() { Buffered = false; }

// Needs a Port, unlike Start. Errors are kept in the port's ErrorFlag and ErrorText instead of
// being raised, because DoRxChar calls this while a receive event is being delivered.
int TComPortReceiver::ReadAvailable(int Count)
{
    try {
        std::string data;
        int n = Port->ReadStrLogged(data, Count);
        Buffer += data;
        LineErrors = Port->LastErrors();
        return n;
    } catch (const std::exception &e) {
        Port->ErrorText = e.what();
        Port->ErrorFlag = true;
        Port->Close();
        return 0;
    }
}

// ---------------------------------------------------------------- TNorvComPort

TNorvComPort::TNorvComPort()
    : TimeoutTimer(std::make_unique<TNorvComTimer>()), WaitTimer(std::make_unique<TNorvComTimer>())
{
    SetEvents(evRxChar | evBreak | evError);
    SetBaudRate(brCustom);
    SetSyncMethod(IsNTPlatform ? smWindowSync : smThreadSync);
    SetEventThreadPriority(tpNormal);
}

TNorvComPort::~TNorvComPort()
{
    try {
        SetLogging(false);
    } catch (...) {
    }
    // The handlers may belong to the receiver freed next.
    OnRxChar = nullptr;
    OnError = nullptr;
    OnBreak = nullptr;
    // Closed here rather than by the component's destructor, so that a before-close hook
    // still finds the port's fields alive.
    TCustomComPort::Close();
    // The receiver goes only after the port is closed, and the handlers that may point into it
    // were cleared before that.
    Receiver.reset();
    TimeoutTimer.reset();
    WaitTimer.reset();
}

// For use inside catch blocks: Close swallows its own exceptions, so nothing new is raised. The
// text survives the Close and is cleared by the next successful Open.
void TNorvComPort::RecordError(const std::exception &e)
{
    ErrorText = e.what();
    ErrorFlag = true;
    Close();
}

bool TNorvComPort::SetReceiverClass(TComPortReceiverClass ReceiverClass)
{
    if (Receiver) {
        // The old receiver's handlers must not outlive it.
        OnRxChar = nullptr;
        OnError = nullptr;
        OnBreak = nullptr;
    }
    Receiver.reset();
    // A class without Create just detaches the old receiver, and that counts as success.
    if (!ReceiverClass.Create)
        return true;
    Receiver.reset(ReceiverClass.Create(this));
    // A receiver of the wrong class gives False but stays attached; AddPort then frees it together
    // with the port. Without an IsInstance function any created receiver is accepted.
    return Receiver && (!ReceiverClass.IsInstance || ReceiverClass.IsInstance(Receiver.get()));
}

void TNorvComPort::Open()
{
    // COM names belong to the machine and the user, not to one program: every program
    // (whatever its data folder, -APPDATAINEXEDIR too) and the simulator use the one
    // ports table below the user's XDG data home (ComPortTableFileName).
    try {
        TCustomComPort::Open();
    } catch (...) {
        OpenFailed = true;
        throw;
    }
    ErrorFlag = false;
    ErrorText.clear();
    // The bus type is forgotten with each opening, so DetectLocalEcho has to run again before
    // echoes are filtered.
    TwoWireBus = false;
    SentFrame.clear();
    SentFrameLength = 0;
    EchoBuffer.clear();
    EchoDone = false;
    // A data handler set before Open is lost here; callers have to install theirs afterwards.
    OnDataReceived = nullptr;
    EchoFilterActive = true;
    // QTimer repeats by itself, so these handlers make both timers one-shot. They are also the
    // mark of an open port: WaitMs and the retry in SendString give up when WaitTimer has no
    // handler.
    TimeoutTimer->OnTimer = [this] { TimeoutTimer->SetEnabled(false); };
    WaitTimer->OnTimer = [this] { WaitTimer->SetEnabled(false); };
    Log("Open");
    OpenFailed = false;
}

void TNorvComPort::Close()
{
    OnRxChar = nullptr;
    OnError = nullptr;
    OnBreak = nullptr;
    if (TimeoutTimer) {
        TimeoutTimer->SetEnabled(false);
        TimeoutTimer->OnTimer = nullptr;
    }
    if (WaitTimer) {
        // Stopping the timer releases a WaitMs that is still looping further up the call stack.
        WaitTimer->SetEnabled(false);
        WaitTimer->OnTimer = nullptr;
    }
    Log("Close");
    try {
        TCustomComPort::Close();
    } catch (...) {
    }
}

void TNorvComPort::Setup(const TComLineSettings &Settings, const TComTimeouts &Timeouts)
{
    SetBufferSizes(32767, 8191);
    ChangeLineSettings(Settings);
    SetTimeouts(Timeouts);
    Open();
}

void TNorvComPort::OpenNonBlocking(const TComLineSettings &Settings)
{
    // Starts from the present time-outs, so the write time-outs stay as they were and only the
    // read values are replaced.
    TComTimeouts t = Timeouts();
    t.ReadInterval = MAXDWORD;
    t.ReadTotalMultiplier = 0;
    t.ReadTotalConstant = 0;
    Setup(Settings, t);
}

void TNorvComPort::ChangeLineSettings(const TComLineSettings &Settings)
{
    BeginUpdate();
    try {
        SetDataBits(static_cast<TDataBits>(Settings.DataBits));
        SetParity(static_cast<TParityBits>(Settings.Parity));
        SetStopBits(static_cast<TStopBits>(Settings.StopBits));
        SetBaudRate(brCustom);
        SetCustomBaudRate(Settings.Baud);
    } catch (...) {
        // Keeps BeginUpdate and EndUpdate paired on failure; otherwise the port would stay in its
        // update state and later changes would be held back.
        EndUpdate();
        throw;
    }
    EndUpdate();
    BitsPerChar = CharFrameBits(Settings, DataMask);
    const int baud = CustomBaudRate();
    // Milliseconds per character, counted as 11 bits of a bit time rounded up to whole
    // milliseconds, whatever BitsPerChar says. 9600 baud gives 11 * (0 + 1) = 11 ms, 300 baud
    // gives 11 * (3 + 1) = 44 ms. A rate below 1 gives 0, which avoids the division and leaves
    // only the extra time in the waits.
    CharTimeMs = baud < 1 ? 0 : 11 * (1000 / baud + 1);
    Log("COMChangeParams " + IntToStr(Settings.Baud) + " " + LineSettingsToText(Settings));
}

void TNorvComPort::GetLineSettings(TComLineSettings &Settings) const
{
    Settings.DataBits = DataBits();
    Settings.Parity = Parity();
    Settings.StopBits = StopBits();
    Settings.Baud = CustomBaudRate();
}

// Runs the event loop until WaitTimer fires. Received characters do not shorten the wait. The
// timer is shared, so a nested WaitMs started by an event handler restarts it, and its firing ends
// the outer wait too.
void TNorvComPort::WaitMs(int Ms)
{
    if (!WaitTimer || !WaitTimer->OnTimer)
        return;
    // Stopped first because enabling a running timer does not restart it; the full Ms must count
    // from here.
    WaitTimer->SetEnabled(false);
    WaitTimer->SetInterval(Ms);
    const uint64_t fired = WaitTimer->FireCount();
    WaitTimer->SetEnabled(true);
    // Ends when the timer fired, or when someone stopped it (the port was closed meanwhile).
    while (WaitTimer && WaitTimer->FireCount() == fired && WaitTimer->Enabled())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Writes what the port accepts, drops that part and tries again with the rest. The first short
// write opens a single 100 ms window for all retries. If 10 characters are given and 6 accepted,
// the next pass writes the last 4. Events are processed between passes, so the port can be closed
// meanwhile; the timer handler is then gone and the loop ends with False.
bool TNorvComPort::SendString(const std::string &Data)
{
    try {
        std::string rest = Data;
        bool retrying = false;
        bool ok = false;
        for (;;) {
            int n = WriteStrLogged(rest);
            if (n == static_cast<int>(rest.size())) {
                ok = true;
                break;
            }
            // A negative count is treated as nothing written, so the whole rest is tried again.
            rest.erase(0, static_cast<size_t>(std::max(n, 0)));
            QCoreApplication::processEvents();
            if (retrying) {
                if (!WaitTimer->Enabled())
                    break; // the 100 ms window has passed
            } else {
                if (!WaitTimer->OnTimer)
                    break; // the port is not open
                WaitTimer->SetEnabled(false);
                WaitTimer->SetInterval(100);
                WaitTimer->SetEnabled(true);
                retrying = true;
            }
        }
        // Leaves the shared timer stopped on every normal exit, so no window of this call runs on
        // into a later wait.
        WaitTimer->SetEnabled(false);
        Log("COMSend " + BytesToHexText(Data) + " -> " + BoolText(ok));
        return ok;
    } catch (const std::exception &e) {
        RecordError(e);
        return false;
    }
}

// The frame is remembered and the echo state reset before the first write, because SendString may
// process events and ReceiveFilteringEcho can then see the echo before this returns. RTS stays on
// afterwards; on a two-wire bus the filter drops it when the echo is complete.
bool TNorvComPort::SendFrame(const std::string &Frame)
{
    BeginTransmit();
    SentFrame = Frame;
    SentFrameLength = static_cast<int32_t>(Frame.size());
    EchoBuffer.clear();
    EchoDone = false;
    return SendString(Frame);
}

// Applies both delays whatever TwoWireBus says, unlike BeginTransmit: DetectLocalEcho uses it
// before the bus type is known. The sleeps block without processing messages.
void TNorvComPort::TransmitterOn()
{
    try {
        SleepMs(PreTransmitDelayMs);
        SetRTSLogged(true);
        SleepMs(PostTransmitDelayMs);
    } catch (const std::exception &e) {
        RecordError(e);
    }
}

void TNorvComPort::BeginTransmit()
{
    try {
        if (TwoWireBus)
            SleepMs(PreTransmitDelayMs);
        SetRTSLogged(true);
        if (TwoWireBus)
            SleepMs(PostTransmitDelayMs);
    } catch (const std::exception &e) {
        RecordError(e);
    }
}

void TNorvComPort::EndTransmit()
{
    try {
        SetRTSLogged(false);
    } catch (const std::exception &e) {
        RecordError(e);
    }
}

// One write, one full wait, one read, without the retries of SendString: a short write gives False
// at once. Port exceptions pass to the caller. ReplyCount 0 skips both wait and read. ErrorCode
// only appears in the log line.
bool TNorvComPort::SendAndReceive(const std::string &Data, int ReplyCount, int ErrorCode, std::string &Reply,
                                  int ExtraMs, bool EchoIncluded)
{
    Reply.clear();
    // Longer requests never existed for this call; refuse rather than send a cut frame.
    if (OnRxChar || !Connected() || Data.size() > 255)
        return false;
    const int L = static_cast<int>(Data.size());
    int n = WriteStrLogged(Data);
    bool ok = n == L;
    if (ok && ReplyCount > 0) {
        WaitMs(SendAndReceiveWaitMs(L, ReplyCount, ExtraMs));
        std::string got;
        // With EchoIncluded the request's echo is read too and cut off by length, without
        // comparing it. A request of 8 and a reply of 5 read 13 characters, and Reply gets those
        // after the eighth. On a short read Reply keeps what came, but the result is False.
        const int want = EchoIncluded ? L + ReplyCount : ReplyCount;
        int k = ReadStrLogged(got, want);
        ok = k == want;
        if (!EchoIncluded)
            Reply = got;
        else if (static_cast<int>(got.size()) > L)
            Reply = got.substr(static_cast<size_t>(L));
    }
    Log("COMSendAndRec " + BytesToHexText(Data) + "/" + IntToStr(ReplyCount) + ": " + BytesToHexText(Reply) + "/" +
        IntToHex(static_cast<uint32_t>(ErrorCode), 1) + " -> " + BoolText(ok));
    return ok;
}

int TNorvComPort::SendAndReceiveWaitMs(int DataLength, int ReplyCount, int ExtraMs) const
{
    return ExtraMs + (DataLength + ReplyCount) * CharTimeMs;
}

// The probe counts twice, as request and as its own reply. Two characters at 11 ms each give 40 +
// (2 + 2) * 11 = 84 ms.
int TNorvComPort::EchoProbeWaitMs() const
{
    const int length = static_cast<int>(EchoProbeText.size());
    return SendAndReceiveWaitMs(length, length, EchoProbeExtraMs);
}

bool TNorvComPort::DetectLocalEcho()
{
    // SendAndReceive refuses to work while a received-character handler is set, so it is taken off
    // for the probe and put back at the end.
    TRxCharEvent saved = OnRxChar;
    OnRxChar = nullptr;
    std::string reply;
    try {
        // Old input has to go first, or it would be read in place of the echo.
        ClearBuffers(true, true);
        TransmitterOn();
        // The echo itself is asked for as the reply, hence the probe's own length as ReplyCount
        // and EchoIncluded false.
        SendAndReceive(EchoProbeText, static_cast<int>(EchoProbeText.size()), 0, reply, EchoProbeExtraMs, false);
        EndTransmit();
    } catch (const std::exception &e) {
        RecordError(e);
    }
    OnRxChar = saved;
    TwoWireBus = !reply.empty() && reply == EchoProbeText;
    return TwoWireBus;
}

// On a two-wire bus, holds characters back until the echo of SentFrame is complete, then passes on
// only what follows. With "ABC" sent, "AB" is held; "CX" completes the echo and the handler gets
// "X". On a mismatch everything collected is passed on with the flag set. When filtering is off or
// the echo is done, characters go straight through.
void TNorvComPort::ReceiveFilteringEcho(TCustomComPort *, int Count)
{
    std::string read;
    try {
        ReadStrLogged(read, Count);
    } catch (const std::exception &e) {
        // Runs from the event loop: nothing may escape into it.
        RecordError(e);
        return;
    }
    if (read.empty())
        return;
    bool mismatch = false;
    if (EchoFilterActive && TwoWireBus && !EchoDone) {
        EchoBuffer += read;
        const size_t len = static_cast<size_t>(std::max(SentFrameLength, 0));
        if (EchoBuffer.size() >= len) {
            if (EchoBuffer.compare(0, len, SentFrame, 0, len) == 0)
                read = EchoBuffer.substr(len);
            else
                mismatch = true;
            // Done either way: a failed comparison ends it too, so that later characters
            // are not compared, and passed on, again.
            EchoDone = true;
        } else if (EchoBuffer.compare(0, EchoBuffer.size(), SentFrame, 0, EchoBuffer.size()) != 0) {
            // A wrong character ends the comparison before the full length has come: with "ABC"
            // sent, "AX" is already a mismatch.
            EchoDone = true;
            mismatch = true;
        } else {
            read.clear();
        }
        if (mismatch)
            read = EchoBuffer;
        // The complete echo shows that the frame has left the line, so the transmitter can be
        // switched off. This also happens on a mismatch, as otherwise RTS would keep holding the
        // bus.
        if (EchoDone)
            EndTransmit();
    }
    if (!read.empty() && OnDataReceived) {
        // Called through a copy, since the handler may reopen the port, and Open clears
        // OnDataReceived.
        auto h = OnDataReceived;
        h(static_cast<int>(read.size()), read, mismatch);
    }
}

void TNorvComPort::DoRxChar(int Count)
{
    // A buffering receiver takes the characters before the event goes out, so an OnRxChar handler
    // then finds them in the receiver's Buffer and no longer in the port.
    if (Receiver && Receiver->Buffered)
        Receiver->ReadAvailable(Count);
    TCustomComPort::DoRxChar(Count);
}

void TNorvComPort::SetDTRLogged(bool On)
{
    SetDTR(On);
    Log(std::string("SetDTR ") + BoolText(On));
}

void TNorvComPort::SetRTSLogged(bool On)
{
    SetRTS(On);
    Log(std::string("SetRTS ") + BoolText(On));
}

void TNorvComPort::ClearBuffers(bool Input, bool Output)
{
    ClearBuffer(Input, Output);
    Log(std::string("ClearBuffer ") + BoolText(Input) + "/" + BoolText(Output));
}

// The traffic lines are only made while the log is open: every exchange
// passes here, and a reply of a few hundred bytes would otherwise be turned
// into hex text for nothing.
bool TNorvComPort::LogActive()
{
    // The lock is not recursive and Log takes it again, so it must be released before Log is
    // called. For the same reason no code holding LogLock may call Log.
    std::lock_guard<std::mutex> g(LogLock);
    return Logging && LogFile;
}

int TNorvComPort::WriteStrLogged(const std::string &Data)
{
    int n = WriteStr(Data);
    if (LogActive())
        Log("WriteStr " + BytesToHexText(Data) + " -> " + IntToStr(n));
    return n;
}

int TNorvComPort::ReadStrLogged(std::string &Data, int Count)
{
    int n = ReadStr(Data, Count);
    if (LogActive())
        Log("ReadStr " + IntToStr(Count) + " -> " + BytesToHexText(Data) + "/" + IntToStr(n));
    return n;
}

int TNorvComPort::ReadStr100ms(int TimeoutMs, std::string &Data, int Count)
{
    Data.clear();
    if (OnRxChar || !Connected())
        return 0;
    try {
        // Rounded up: 250 ms gives 3 passes, and 0 or less gives none. Nothing waits here; a pass
        // lasts as long as the port's read time-outs make ReadStr wait.
        const int passes = TimeoutMs > 0 ? (TimeoutMs + 99) / 100 : 0;
        for (int i = 0; i < passes && static_cast<int>(Data.size()) < Count; ++i) {
            std::string part;
            ReadStrLogged(part, Count - static_cast<int>(Data.size()));
            Data += part;
        }
        Log("ReadStr100ms " + IntToStr(TimeoutMs) + "/" + IntToStr(Count) + ": " + BytesToHexText(Data) + " -> " +
            IntToStr(static_cast<int64_t>(Data.size())));
        return static_cast<int>(Data.size());
    } catch (const std::exception &e) {
        RecordError(e);
        Data.clear();
        return 0;
    }
}

void TNorvComPort::AbortAllAsync()
{
    TCustomComPort::AbortAllAsync();
    Log("AbortAllASync");
}

void TNorvComPort::SetLogFileName(const std::string &Name)
{
    std::lock_guard<std::mutex> g(LogLock);
    if (Logging && Name != LogFileName)
        throw std::runtime_error("COM port log file name cannot be changed while logging is active.");
    LogFileName = Name;
}

void TNorvComPort::SetLogging(bool On)
{
    std::lock_guard<std::mutex> g(LogLock);
    if (On == Logging)
        return;
    if (On) {
        if (LogFileName.empty())
            throw std::runtime_error("COM port log file name must be set before logging is enabled.");
        LogFile = std::fopen(LogFileName.c_str(), "ab");
        if (!LogFile)
            throw std::runtime_error("Cannot open the COM port log file " + LogFileName + ".");
        Logging = true;
    } else {
        if (LogFile)
            std::fclose(LogFile);
        LogFile = nullptr;
        Logging = false;
    }
}

void TNorvComPort::Log(const std::string &Text)
{
    std::lock_guard<std::mutex> g(LogLock);
    if (!Logging || !LogFile)
        return;
    const std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss:zzz", Now()) + " [" + Port() + "] " + Text + "\r\n";
    std::fwrite(line.data(), 1, line.size(), LogFile);
    // Flushed line by line, so that the traffic up to a crash of the program is in the file.
    std::fflush(LogFile);
}

std::string TNorvComPort::BytesToHexText(const std::string &Data)
{
    if (Data.empty())
        return {};
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "[";
    for (size_t i = 0; i < Data.size(); ++i) {
        if (i > 0)
            s += ' ';
        // char may be signed; without the cast a byte from 0x80 up would give a negative index
        // into digits.
        const auto b = static_cast<unsigned char>(Data[i]);
        s += digits[b >> 4];
        s += digits[b & 0x0F];
    }
    s += ']';
    return s;
}

// ---------------------------------------------------------------- port names and lists

bool TNorvComPortNames::Refresh()
{
    ErrorText.clear();
    BeginUpdate();
    Clear();
    try {
        TComPortTable table(ComPortTableFileName(), ComPortScanRoots());
        std::string error;
        const bool ok = table.Refresh(error);
        for (const auto &name : table.PresentNames())
            Add(Trim(name));
        // With ports to offer the program goes on with the table as it is; the console says
        // why it was not updated (its lock held by a program that stopped).
        if (!ok && Count() > 0 && error != SaidError) {
            UnattendedRun::Say(error);
            SaidError = error;
        }
        // Raised only to reach the catch below, which stores the text. The names already added
        // stay in the list, and EndUpdate and Sort still run.
        if (!ok)
            throw EComPort(CError_RegError, 0, error);
    } catch (const std::exception &e) {
        ErrorText = e.what();
    }
    EndUpdate();
    Sort();
    return Count() > 0;
}

std::string TNorvComPortNames::FirstPortName() const { return Count() > 0 ? Get(0) : std::string(); }

bool TNorvComPortNames::FillComboBox(QComboBox *ComboBox, const std::string &Preferred) const
{
    if (ComboBox) {
        ComboBox->clear();
        for (int i = 0; i < Count(); ++i)
            ComboBox->addItem(QString::fromStdString(Get(i)));
        SelectInCombo(ComboBox, Preferred);
    }
    return Count() > 0;
}

TNorvComPortNames &ComPortNames()
{
    static TNorvComPortNames names;
    // The static makes the scan run once, on the first call. Ports that appear later show up only
    // after an explicit Refresh.
    static const bool filled = (names.Refresh(), true);
    (void)filled;
    return names;
}

TNorvComPortList::~TNorvComPortList()
{
    for (auto &p : items_) {
        if (p->Connected()) {
            try {
                p->SetRTSLogged(false);
                p->SetDTRLogged(false);
                p->Close();
            } catch (...) {
                // the port is freed below whatever happened
            }
        }
    }
    items_.clear();
}

TNorvComPort *TNorvComPortList::AddPort(const std::string &Name, TNorvComPortClass PortClass, bool &Ok,
                                        TComPortReceiverClass ReceiverClass)
{
    Ok = false;
    if (!PortClass.Create)
        return nullptr;
    std::unique_ptr<TNorvComPort> p;
    try {
        p.reset(PortClass.Create());
        if (!p)
            return nullptr;
        Ok = ReceiverClass.Create ? p->SetReceiverClass(ReceiverClass) : true;
    } catch (...) {
        // An exception from either creator becomes Ok = false, and the unique_ptr frees the
        // half-made port on return.
        Ok = false;
    }
    if (!Ok)
        return nullptr;
    p->SetPort(Name);
    items_.push_back(std::move(p));
    return items_.back().get();
}

TNorvComPort *TNorvComPortList::FindPort(const std::string &Name, TNorvComPortClass PortClass) const
{
    const std::string up = UpperCase(Name);
    for (const auto &p : items_) {
        if (PortClass.IsInstance && !PortClass.IsInstance(p.get()))
            break;
        if (p->Port() == up)
            return p.get();
    }
    return nullptr;
}

bool TNorvComPortList::FillComboBox(QComboBox *ComboBox, const std::string &Preferred) const
{
    if (ComboBox) {
        ComboBox->clear();
        for (const auto &p : items_)
            ComboBox->addItem(QString::fromStdString(p->Port()));
        SelectInCombo(ComboBox, Preferred);
    }
    return !items_.empty();
}

// ---------------------------------------------------------------- baud-rate texts

void TNorvComBaudRateStrs::Assign(const TStringList &Source)
{
    if (&Source == this)
        return;
    Clear();
    for (int i = 0; i < Source.Count(); ++i)
        Add(Source[i]);
    if (auto *b = dynamic_cast<const TNorvComBaudRateStrs *>(&Source))
        MaxTextLength = b->MaxTextLength;
}

void TNorvComBaudRateStrs::UpdateMaxTextLength()
{
    int m = 0;
    for (int i = 0; i < Count(); ++i)
        m = std::max(m, static_cast<int>(Get(i).size()));
    MaxTextLength = m;
}

std::string TNorvComBaudRateStrs::PaddedText(int Rate) const { return PadLeft(IntToStr(Rate), MaxTextLength); }

bool TNorvComBaudRateStrs::FillComboBox(QComboBox *ComboBox, const std::string &Preferred) const
{
    TStringList padded;
    for (int i = 0; i < Count(); ++i)
        padded.Add(PadLeft(Get(i), MaxTextLength));
    // Left-padding makes the text order the numeric order: " 9600" sorts before "19200", while
    // unpadded it would come after. This relies on MaxTextLength being current, so
    // UpdateMaxTextLength belongs after changes to the list.
    padded.Sort();
    if (ComboBox) {
        ComboBox->clear();
        for (int i = 0; i < padded.Count(); ++i)
            ComboBox->addItem(QString::fromStdString(padded[i]));
        SelectInCombo(ComboBox, PadLeft(Trim(Preferred), MaxTextLength));
    }
    return Count() > 0;
}

// ---------------------------------------------------------------- helpers

void NormalizeComPortName(std::string &Name)
{
    // At most nine digits keep stoi within the range of int. "3" becomes "COM3" and "007" becomes
    // "COM7"; "0", "256" and names with other characters stay as they are.
    if (Name.empty() || Name.size() > 9 ||
        !std::all_of(Name.begin(), Name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    const int n = std::stoi(Name);
    if (n >= 1 && n <= 255)
        Name = "COM" + std::to_string(n);
}

// Codes 3, 0, 0 give "8N1". Mark and space parity appear as 1 and 0, one and a half stop bits as a
// slash, and a code out of range leaves a blank in its place.
std::string LineSettingsToText(const TComLineSettings &Settings)
{
    std::string s(3, ' ');
    if (Settings.DataBits <= 3)
        s[0] = "5678"[Settings.DataBits];
    if (Settings.Parity <= 4)
        s[1] = "NOE10"[Settings.Parity];
    if (Settings.StopBits <= 2)
        s[2] = "1/2"[Settings.StopBits];
    return s;
}

uint8_t CharFrameBits(const TComLineSettings &Settings, uint8_t &DataMask)
{
    static const uint8_t masks[] = {0x1F, 0x3F, 0x7F, 0xFF};
    uint8_t bits = 1;
    if (Settings.DataBits <= 3) {
        // One start bit plus 5 to 8 data bits. 8E1 makes 9 + 1 + 1 = 11 in the end; one and a half
        // stop bits count as two.
        bits = static_cast<uint8_t>(6 + Settings.DataBits);
        DataMask = masks[Settings.DataBits];
    }
    if (Settings.Parity >= 1 && Settings.Parity <= 4)
        bits += 1;
    if (Settings.StopBits == 0)
        bits += 1;
    else if (Settings.StopBits == 1 || Settings.StopBits == 2)
        bits += 2;
    return bits;
}

bool NearestUartBaudRate(int Rate, int &Actual)
{
    Actual = 0;
    if (Rate <= 0)
        return false;
    // Rounds halves to the even divisor (the default rounding mode).
    const double divisor = std::nearbyint(115200.0 / Rate);
    // The divisor must fit 16 bits and not be 0. A rate of 230400 gives 0.5, which rounds to the
    // even 0 and is refused.
    if (divisor < 1 || divisor > 65535)
        return false;
    const double exact = 115200.0 / divisor;
    // Set even when the result is False for a deviation of 1 % or more: 14000 gives divisor 8 and
    // Actual 14400, 2.8 % off. UartBaudRateText relies on this.
    Actual = static_cast<int>(std::nearbyint(exact));
    return std::fabs((exact - Rate) / exact) < 0.01;
}

bool IsExactUartBaudRate(int Rate)
{
    int actual = 0;
    return NearestUartBaudRate(Rate, actual) && actual == Rate;
}

int RoundUpToStandardBaudRate(int Rate)
{
    static const int rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
    for (int r : rates)
        if (r >= Rate)
            return r;
    // Nothing in the table is high enough; a rate of 0 or below, by contrast, gives 110.
    return 0;
}

int EffectiveUartBaudRate(int Rate)
{
    if (Rate <= 0)
        return 0;
    const double divisor = std::nearbyint(115200.0 / Rate);
    if (divisor < 1)
        return 0;
    // Cuts the fraction where NearestUartBaudRate rounds: divisor 11 gives 10472 here and 10473
    // there. There is no upper limit on the divisor either.
    return static_cast<int>(115200.0 / divisor);
}

std::string UartBaudRateText(int Rate)
{
    if (Rate <= 0)
        return {};
    int actual = 0;
    NearestUartBaudRate(Rate, actual);
    return IntToStr(actual);
}

int StrToEffectiveBaudRate(const std::string &Text, int Default)
{
    int64_t v = 0;
    int rate = Default;
    if (TryStrToInt(Trim(Text), v) && v >= INT32_MIN && v <= INT32_MAX)
        rate = static_cast<int>(v);
    // Default goes through the same rounding when it is positive; 0 or a negative value is
    // returned unchanged and can serve as a mark for unusable text.
    return rate > 0 ? EffectiveUartBaudRate(rate) : rate;
}

std::string NormalizeBaudRateText(const std::string &Text) { return UartBaudRateText(StrToEffectiveBaudRate(Text, 0)); }

void RotateLogFiles(const std::string &Name, int Generations)
{
    // A generation of a long run can take megabytes: few are kept, and those beyond the
    // count that an earlier version left behind go as well.
    for (int i = SerialLogGenerationsOfOld; i >= Generations && i >= 1; --i)
        std::remove((Name + "." + std::to_string(i)).c_str());
    // Goes from the oldest down, so that each target name has been vacated before it is used. With
    // 20 generations, ".19" becomes ".20" first and ".1" becomes ".2" last, which frees ".1" for
    // the current log.
    for (int i = Generations - 1; i >= 1; --i)
        std::rename((Name + "." + std::to_string(i)).c_str(), (Name + "." + std::to_string(i + 1)).c_str());
    if (Generations >= 1)
        std::rename(Name.c_str(), (Name + ".1").c_str());
    else
        std::remove(Name.c_str());
}

std::string RotateSerialLogFiles()
{
    // Without a data folder the name is relative to the current directory.
    const std::string name = (DataFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(DataFolder)) + "SerialLog.txt";
    RotateLogFiles(name, SerialLogGenerations);
    return name;
}
