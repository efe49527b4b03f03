/*
 * Finds an analyzer on a serial port, moves it from IBIS or J1708 to VKX when asked, then reads,
 * writes and erases its memory over that link. ConnectAnalyzer uses the port in turns: a trial
 * open, the switch telegram in the old protocol, then the thread that FThread owns and
 * FCommunicator works on. Memory transfers go through Request, which sends one command and drops
 * messages until a fitting one comes. An exception from Receive ends such a wait, so the retry
 * loops are built around their catch blocks. FCommunicator is released before FThread is stopped,
 * because it refers to that thread.
 */
#include "UnitKeloCommunicator.h"

#include "UnitIbisProtocol.h"
#include "UnitKeloProtocol.h"
#include "UnitNorvSystem.h"
#include "UnitTelematics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Digits is a minimum width filled with zeros, so Hex(0x4000, 8) gives "00004000"; a longer value
// is not cut.
std::string Hex(uint32_t Value, int Digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", Digits, Value);
    return b;
}

TRS232Parameters Parameters(const std::string &Text)
{
    TRS232Parameters p;
    ParseRS232Parameters(Text, p);
    return p;
}

// Waits in 50 ms steps until the thread's body reads the port.
void WaitRunning(TCommunicationThread &Thread)
{
    // Gives up after 100 steps, about 5 seconds, and returns in either case, so the caller is not
    // told whether the thread runs.
    for (int i = 0; i < 100 && !Thread.Running(); ++i)
        DelayWithMessages(50);
}

void StopThread(std::unique_ptr<TRS232CommunicationThread> &Thread)
{
    // An empty pointer is accepted because SwitchFromIbis also comes here when creating its thread
    // has thrown.
    if (!Thread)
        return;
    // The request to end must come before WaitFor, and the object is destroyed only after that
    // wait, when the body no longer uses it.
    Thread->TerminateAndWake();
    Thread->WaitFor();
    Thread.reset();
}

} // namespace

// ---------------------------------------------------------------- TKeloCommunicator

void TKeloCommunicator::Send(TKeloMessage *Message, bool FreeAfter)
{
    FThread->SendMessage(&KeloUniversalProtocol, Message, FreeAfter);
}

std::unique_ptr<TMessage> TKeloCommunicator::Receive(int TimeoutMs)
{
    // Callers catch EMessageQueueException from this call as the end of a wait.
    return FThread->ReceiveMessage(&KeloUniversalProtocol, TimeoutMs);
}

// ---------------------------------------------------------------- helpers

const std::vector<std::string> &InitialBaudItems()
{
    // "Auto" must stay the last entry: ConnectAnalyzer takes everything before it as the line
    // rates to probe.
    static const std::vector<std::string> items{"1200", "4800", "9600", "14400", "19200", "38400", "Auto"};
    return items;
}

std::vector<uint8_t> BuildJ1708SwitchFrame(int Number, uint32_t Baud)
{
    static const uint8_t Mids[3] = {197, 239, 240};
    // Checked before the table access below, where Number counts from 1: number 1 picks 197,
    // number 3 picks 240.
    if (Number < 1 || Number > 3)
        throw std::runtime_error("Invalid device address - the J1708 protocol only supports values in the range of 1 to 3 !");
    std::vector<uint8_t> f{170, 254, Mids[Number - 1], 'I', 14, 'B', 0x11};
    // The rate goes out with its low byte first: 9600 is 0x2580 and becomes 80 25 00 00.
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(Baud >> (8 * i)));
    for (uint8_t b : {uint8_t(8), uint8_t('N'), uint8_t(1), uint8_t(0), uint8_t('K'), uint8_t('E'), uint8_t('L'), uint8_t('O')})
        f.push_back(b);
    uint8_t sum = 0;
    for (uint8_t b : f)
        sum = static_cast<uint8_t>(sum + b);
    // The last byte is the negated sum, so that all bytes of the frame add up to 0 modulo 256; a
    // sum of 0x30 gives 0xD0.
    f.push_back(static_cast<uint8_t>(-sum));
    return f;
}

// Both bounds are inclusive and the sectors differ in size: 0x5000 lies in 0x4000 to 0x5FFF, which
// is 0x2000 bytes. Above 0x7FFFF the result is false and Start and End keep their old values.
bool Q60FlashSectorOf(uint32_t Address, uint32_t &Start, uint32_t &End)
{
    static const uint32_t Bounds[][2] = {{0x0000, 0x3FFF},   {0x4000, 0x5FFF},   {0x6000, 0x7FFF},
                                         {0x8000, 0xDFFF},   {0x10000, 0x1FFFF}, {0x20000, 0x2FFFF},
                                         {0x30000, 0x3FFFF}, {0x40000, 0x4FFFF}, {0x50000, 0x5FFFF},
                                         {0x60000, 0x6FFFF}, {0x70000, 0x7FFFF}};
    for (const auto &b : Bounds)
        if (Address >= b[0] && Address <= b[1]) {
            Start = b[0];
            End = b[1];
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- TAnalyzerLink

TAnalyzerLink::~TAnalyzerLink() { TearDown(); }

void TAnalyzerLink::Pause(int Ms)
{
    // A timing of 0 or less skips the wait completely, without a call of DelayWithMessages.
    if (Ms > 0)
        DelayWithMessages(static_cast<uint32_t>(Ms));
}

// May be called in any state, also twice in a row. A thread given to UseThread is not stopped
// here, since FThread is empty then.
void TAnalyzerLink::TearDown()
{
    FCommunicator.reset();
    if (FThread) {
        FThread->Active = false;
        StopThread(FThread);
    }
}

void TAnalyzerLink::Disconnect()
{
    // Without a thread of its own the link either is closed or runs on a borrowed one; just the
    // communicator is dropped and the borrowed thread goes on.
    if (!FThread) {
        FCommunicator.reset();
        return;
    }
    FCommunicator.reset();
    FThread->Active = false;
    // This wait between deactivating and ending the thread is the difference from TearDown.
    Pause(100);
    StopThread(FThread);
}

// Puts the link on a thread that belongs to the caller. It is not stored in FThread, so the caller
// must keep it alive as long as the communicator is in use, and must end it.
void TAnalyzerLink::UseThread(TCommunicationThread *Thread, uint8_t DeviceAddress)
{
    TearDown();
    FCommunicator = std::make_unique<TKeloCommunicator>(Thread, 0);
    FDeviceAddress = DeviceAddress;
}

// Takes a null Link too, so a caller without a link object gets the plain text. A stored reason is
// appended after a colon.
std::string NoConnectionText(const TAnalyzerLink *Link)
{
    const std::string text = "No connection to the analyzer";
    return Link == nullptr || Link->ClosedBecause.empty() ? text : text + ": " + Link->ClosedBecause;
}

void TAnalyzerLink::CheckLink() const
{
    if (!Connected())
        throw std::runtime_error(NoConnectionText(this));
}

// Moves the bar relative to where it stands, so successive calls add up; a null bar means that no
// progress is shown.
void TAnalyzerLink::Advance(TLinkProgress *Bar, int By)
{
    if (Bar != nullptr)
        Bar->SetPosition(Bar->Position() + By);
}

// Returns the first message that Accept takes and discards the others. There is no limit on their
// number: each one starts a new wait, and only an exception, normally from Receive, leaves the
// loop without a result. Command is sent with FreeAfter set, so the caller must not use it
// afterwards.
std::unique_ptr<TMessage> TAnalyzerLink::Request(TKeloMessage *Command, const std::function<bool(TMessage &)> &Accept,
                                                 int FirstReceiveMs)
{
    FCommunicator->Send(Command, true);
    Pause(Timings.AfterSendMs);
    // A negative FirstReceiveMs selects the usual wait. A special first wait holds for one receive
    // only, after which ReceiveMs applies.
    int wait = FirstReceiveMs >= 0 ? FirstReceiveMs : Timings.ReceiveMs;
    for (;;) {
        std::unique_ptr<TMessage> m = FCommunicator->Receive(wait);
        if (m && Accept(*m))
            return m;
        wait = Timings.ReceiveMs;
    }
}

// Opens the port for a trial and closes it again, so that the next step can open it itself. The
// link's own thread must have released the port before. Every standard exception in here, also one
// from the log file, ends in the same message.
void TAnalyzerLink::CheckPort(const std::string &PortName, const TConnectSettings &Settings)
{
    try {
        TRS232Port port(PortName, Parameters("1200,7,E,2,N"));
        if (Settings.Logging)
            port.OpenLog(Settings.LogFileName);
        port.Open();
        port.Close();
    } catch (const std::exception &) {
        throw std::runtime_error("Error while opening \"" + PortName +
                                 "\". The port is not available or currently blocked by another Application");
    }
}

void TAnalyzerLink::SwitchFromIbis(const TConnectSettings &Settings, const std::string &LineBaud)
{
    if (OnBusy)
        OnBusy(true);
    if (OnProbeText)
        OnProbeText("Probing " + LineBaud + " bps...");
    std::unique_ptr<TRS232CommunicationThread> ibis;
    try {
        // The IBIS line runs with 7 data bits, even parity and 2 stop bits unless the settings ask
        // for 8N1.
        ibis = std::make_unique<TRS232CommunicationThread>(
            Settings.PortName, std::vector<TProtocolClass>{&IbisProtocol},
            Parameters(LineBaud + (Settings.Ibis8N1 ? ",8,N,1,N" : ",7,E,2,N")));
        if (Settings.Logging)
            ibis->OpenLog(Settings.LogFileName);
        ibis->Active = true;
        WaitRunning(*ibis);
        // The command is sent without reading a reply. A silent analyzer is therefore noticed
        // later, in FindAnalyzer; the catch below handles exceptions from creating, starting and
        // sending.
        ibis->SendMessage(&IbisProtocol, new TIbisQ60IbisProtocolCommand(Settings.SwitchAddress), true);
    } catch (const std::exception &) {
        StopThread(ibis);
        if (OnBusy)
            OnBusy(false);
        throw std::runtime_error("The analyzer does not respond to the given IBIS address and baud rate");
    }
    // The thread is kept through this pause and stopped before the return, because ConnectAnalyzer
    // opens the same port next.
    Pause(Timings.IbisAfterSwitchMs);
    StopThread(ibis);
    if (OnBusy)
        OnBusy(false);
}

// VkxBaud goes in as the wanted rate and comes back as the rate the analyzer was told to use.
void TAnalyzerLink::SwitchFromJ1708(const TConnectSettings &Settings, uint32_t &VkxBaud)
{
    if (OnBusy)
        OnBusy(true);
    // Reports the end of the busy state on every way out, including exceptions from opening or
    // writing the port.
    struct BusyOff {
        TAnalyzerLink *L;
        ~BusyOff()
        {
            if (L->OnBusy)
                L->OnBusy(false);
        }
    } busyOff{this};
    TRS232Port port(Settings.PortName, Parameters("9600,8,N,1,N"));
    if (Settings.Logging)
        port.OpenLog(Settings.LogFileName);
    port.Open();
    // A two-wire bus hears its own characters: the analyzer then talks VKX at 9600 only.
    const uint8_t crs[2] = {0x0D, 0x0D};
    port.Write(crs, 2);
    Pause(Timings.J1708EchoMs);
    uint8_t back[2] = {};
    const int32_t got = port.Read(back, 2);
    // Both characters must come back unchanged to count as an echo; a single one or other data
    // does not.
    FEcho = got == 2 && back[0] == 0x0D && back[1] == 0x0D;
    if (FEcho)
        VkxBaud = 9600;
    // Built only after the echo test, since the frame carries the rate that the test may have set
    // to 9600.
    const std::vector<uint8_t> frame = BuildJ1708SwitchFrame(Settings.SwitchAddress, VkxBaud);
    port.Write(frame.data(), static_cast<int32_t>(frame.size()));
    Pause(Timings.J1708AfterFrameMs);
    port.Close();
}

// Sends run level 3 and takes the address of the analyzer from the 'U' confirmation that comes
// back. With a broadcast Target the first analyzer to answer is taken. FDeviceAddress changes only
// on success.
bool TAnalyzerLink::FindAnalyzer(uint8_t Target)
{
    FCommunicator->Send(new TKeloReservedCommand100(PcAddress, Target, "DEBUG OFF"), true);
    Pause(Timings.DebugOffWaitMs);
    // A reply to DEBUG OFF is optional: one message is taken and dropped, and a missing one is no
    // failure.
    try {
        FCommunicator->Receive(Timings.ReceiveMs);
    } catch (const EMessageQueueException &) {
    }
    FCommunicator->Send(new TKeloRunlevelCommand100(PcAddress, Target, 3), true);
    Pause(Timings.RunLevelWaitMs);
    try {
        // Messages that do not fit are skipped, each starting a new wait, until the queue
        // exception reports that nothing more came.
        for (;;) {
            std::unique_ptr<TMessage> m = FCommunicator->Receive(Timings.ReceiveMs);
            auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(m.get());
            // The line of a two-wire bus brings back the PC's own broadcast too.
            if (e != nullptr && e->DataIdentifier() == 'U' && e->Source != PcAddress && e->Source != BroadcastAddress) {
                // A source of 0 is taken as address 1, so such a reply also satisfies a search for
                // Target 1.
                const uint8_t source = e->Source == 0 ? 1 : e->Source;
                // Asked by its address, only that analyzer may be taken.
                if (Target != BroadcastAddress && source != Target)
                    continue;
                FDeviceAddress = source;
                return true;
            }
        }
    } catch (const EMessageQueueException &) {
        return false;
    }
}

void TAnalyzerLink::ConnectAnalyzer(const TConnectSettings &S)
{
    ClosedBecause.clear();
    uint32_t vkxBaud = S.VkxBaudRate;
    // Counts across all line rates and is not reset. With "Auto" the first rate, 1200, gets three
    // tries and each of the five later ones gets one, eight in all.
    int attempt = 1;
    bool automatic = S.InitialBaud == "Auto";
    std::vector<std::string> range;
    if (S.Switch == TConnectSettings::J1708) {
        if (S.SwitchAddress < 1 || S.SwitchAddress > 3)
            throw std::runtime_error(
                "Invalid device address - the J1708 protocol only supports values in the range of 1 to 3 !");
        // For J1708 "Auto" simply means 9600. Clearing the flag makes the third failure final
        // instead of moving on to another rate.
        if (automatic)
            automatic = false;
        else if (S.InitialBaud != "9600")
            throw std::runtime_error("Invalid baud rate - the J1708 protocol only supports 9600 bps !");
        range = {"9600"};
    } else if (automatic) {
        range.assign(InitialBaudItems().begin(), InitialBaudItems().end() - 1);
    } else {
        range = {S.InitialBaud};
    }
    // Clears the probe text on success as well as on an exception.
    struct HideLabel {
        TAnalyzerLink *L;
        ~HideLabel()
        {
            if (L->OnProbeText)
                L->OnProbeText(std::string());
        }
    } hide{this};

    for (const std::string &lineBaud : range) {
        for (;;) {
            // Each try starts afresh: the address found or left before is forgotten, and TearDown
            // frees the port that CheckPort is about to open.
            FDeviceAddress = BroadcastAddress;
            TearDown();
            CheckPort(S.PortName, S);
            // A copy for this try, because SwitchFromJ1708 may lower it; the next try starts again
            // from the wanted rate.
            uint32_t baud = vkxBaud;
            if (S.Switch == TConnectSettings::Ibis)
                SwitchFromIbis(S, lineBaud);
            else if (S.Switch == TConnectSettings::J1708)
                SwitchFromJ1708(S, baud);
            FThread = std::make_unique<TRS232CommunicationThread>(
                S.PortName, std::vector<TProtocolClass>{&KeloUniversalProtocol},
                Parameters(std::to_string(baud) + ",8,N,1,N"));
            if (S.Logging) {
                FThread->OpenLog(S.LogFileName);
                // The configuration read and written over this line carries the SIM PIN
                // and the GPRS password: the log shows neither.
                FThread->Port()->SetLogFilter(SecretMaskingLogFilter());
            }
            FThread->Active = true;
            WaitRunning(*FThread);
            FCommunicator = std::make_unique<TKeloCommunicator>(FThread.get(), 0);
            FVkxBaud = baud;
            // The given address counts only without a protocol switch and within 1 to 239.
            // Otherwise the search goes out as a broadcast.
            const bool named = S.Switch == TConnectSettings::None && S.VkxAddress >= 1 && S.VkxAddress <= 239;
            if (FindAnalyzer(named ? uint8_t(S.VkxAddress) : BroadcastAddress))
                return;
            if (!automatic && attempt >= 3) {
                // No link was made: nothing may be sent on it later (the reset at the end).
                TearDown();
                throw std::runtime_error(named ? "No response from the analyzer at device address " +
                                                     std::to_string(S.VkxAddress) + " on " + S.PortName
                                               : std::string("No response from the analyzer"));
            }
            if (attempt < 3) {
                ++attempt;
                continue;
            }
            break;   // automatic: the next line rate, tried once
        }
    }
    // Reached only in automatic mode, after the last rate has failed; a fixed rate throws inside
    // the loop.
    TearDown();
    throw std::runtime_error("No response from the analyzer");
}

// Reads the range frame by frame. A failure in any frame restarts the whole range from Address, so
// after an exception Buffer may be partly filled.
void TAnalyzerLink::ReadAnalyzerMemory(uint32_t Address, uint32_t Count, uint8_t *Buffer)
{
    CheckLink();
    // Remembered so that a restart can set the bar back instead of counting the same bytes twice.
    const int start = ReadProgress ? ReadProgress->Position() : 0;
    for (int failures = 0;;) {
        uint32_t done = 0;
        uint32_t frame = Address;
        try {
            while (done < Count) {
                // The last frame is shorter when Count is no multiple of ReadFrameBytes. That
                // constant must not exceed 255, since n is a uint8_t.
                const auto n = static_cast<uint8_t>(std::min<uint32_t>(Count - done, ReadFrameBytes));
                frame = Address + done;
                const uint8_t device = FDeviceAddress;
                std::unique_ptr<TMessage> m =
                    Request(new TKeloMemoryCommand100(PcAddress, device, frame, n), [&](TMessage &m) {
                        auto *r = dynamic_cast<TKeloMemoryReply100 *>(&m);
                        return r != nullptr && r->Source == device && r->Matches(frame, n);
                    });
                const std::vector<uint8_t> bytes = static_cast<TKeloMemoryReply100 *>(m.get())->Bytes();
                if (bytes.size() != n)
                    throw std::runtime_error("Memory reply with " + std::to_string(bytes.size()) + " of " +
                                             std::to_string(n) + " bytes");
                std::memcpy(Buffer + done, bytes.data(), n);
                done += n;
                Advance(ReadProgress, n);
                DelayWithMessages(0);
            }
            return;
        } catch (const std::exception &) {
            // Attempts is the total number of tries, so 1 means no repetition. Because frame is
            // declared outside the try block, the message can name the address that failed.
            if (++failures >= Timings.Attempts)
                throw std::runtime_error("Error while reading from address $" + Hex(frame, 8));
            Pause(Timings.RetryPauseMs);
            if (ReadProgress)
                ReadProgress->SetPosition(start);
        }
    }
}

void TAnalyzerLink::ReadConfigMemory(uint32_t Address, uint32_t Count, uint8_t *Buffer)
{
    // With a loaded image the bytes come from memory and no connection is needed.
    if (!ImageLoaded) {
        ReadAnalyzerMemory(Address, Count, Buffer);
        return;
    }
    // Address is compared first, so the subtraction cannot wrap, and comparing Count with the
    // remainder avoids an overflow of Address + Count.
    if (MemoryImage.size() < MemoryImageSize || Address >= MemoryImageSize || Count > MemoryImageSize - Address)
        throw std::runtime_error("Error while reading from address $" + Hex(Address, 8) +
                                 ": outside the memory image from Q60Desk");
    std::memcpy(Buffer, MemoryImage.data() + Address, Count);
    Advance(ReadProgress, static_cast<int>(Count));
}

// Works like ReadAnalyzerMemory: a failed frame makes the next try write everything again from
// Address. The caller must have erased the flash where that is needed, as nothing is erased here.
void TAnalyzerLink::WriteAnalyzerMemory(uint32_t Address, uint32_t Count, const uint8_t *Data)
{
    CheckLink();
    for (int failures = 0;;) {
        uint32_t done = 0;
        uint32_t frame = Address;
        uint8_t n = 0;
        try {
            while (done < Count) {
                n = static_cast<uint8_t>(std::min<uint32_t>(Count - done, WriteFrameBytes));
                frame = Address + done;
                const uint8_t device = FDeviceAddress;
                std::unique_ptr<TMessage> m = Request(
                    new TKeloProgramCommand100(PcAddress, device, frame, Data + done, n), [&](TMessage &m) {
                        auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(&m);
                        return e != nullptr && e->Source == device && e->DataIdentifier() == 'P';
                    });
                const uint8_t status = static_cast<TKeloErrorConfirmationMessage100 *>(m.get())->Status();
                // A refusal by the analyzer is thrown into the catch below and so counts as a
                // failed try, just like a missing reply.
                if (status != 0)
                    throw std::runtime_error("Error: " + KeloStatusText(status));
                // Keeps the copy of 0x4000 to 0x5FFF in step, and only after the analyzer has
                // confirmed the frame. Address 0x4010 goes to offset 0x10; a frame reaching beyond
                // 0x5FFF is not copied.
                if (BlockImage != nullptr && frame >= 0x4000 && frame + n <= 0x6000 && BlockImage->size() >= 0x2000)
                    std::memcpy(BlockImage->data() + (frame - 0x4000), Data + done, n);
                done += n;
                Advance(ConfigProgress, n);
                Advance(TotalProgress, n);
                DelayWithMessages(0);
            }
            return;
        } catch (const std::exception &) {
            if (++failures >= Timings.Attempts)
                throw std::runtime_error("Error while writing $" + Hex(n, 2) + " bytes at address $" + Hex(frame, 8));
            Pause(Timings.RetryPauseMs);
        }
    }
}

// An erase succeeds in one of two ways: by an 'N' confirmation with status 0, or, when none
// arrives, by reading the sector back.
void TAnalyzerLink::EraseFlashSector(uint32_t Address)
{
    CheckLink();
    for (int failures = 0;;) {
        try {
            const uint8_t device = FDeviceAddress;
            FCommunicator->Send(new TKeloNewCommand100(PcAddress, device, Address), true);
            Pause(Timings.AfterSendMs);
            bool acknowledged = false;
            // The first receive has its own wait time; after any message the usual one applies.
            int wait = Timings.EraseFirstReceiveMs;
            try {
                for (;;) {
                    std::unique_ptr<TMessage> m = FCommunicator->Receive(wait);
                    wait = Timings.ReceiveMs;
                    auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(m.get());
                    if (e != nullptr && e->Source == device && e->DataIdentifier() == 'N') {
                        // This exception is not caught by the inner handler, which takes queue
                        // exceptions only. A reported error therefore leads to a new try and not
                        // to the read-back.
                        if (e->Status() != 0)
                            throw std::runtime_error("Error: " + KeloStatusText(e->Status()));
                        acknowledged = true;
                        break;
                    }
                }
            } catch (const EMessageQueueException &) {
            }
            if (!acknowledged) {
                // Without its acknowledgement the sector counts as erased only when it
                // reads back so: a whole configuration written over old bytes is lost.
                Pause(Timings.AfterSendMs);
                uint32_t start = 0, end = 0;
                if (!Q60FlashSectorOf(Address, start, end))
                    throw std::runtime_error("No acknowledgement of the erase");
                // The end is inclusive, hence the + 1: 0x4000 to 0x5FFF gives 0x2000 bytes.
                std::vector<uint8_t> back(end - start + 1);
                // The check read must not move the caller's bar, nor run its own retries inside
                // this retry loop. Both settings are members, so they are put back after success
                // and after an exception alike.
                TLinkProgress *bar = ReadProgress;
                ReadProgress = nullptr;
                const int attempts = Timings.Attempts;
                Timings.Attempts = 1;
                try {
                    ReadAnalyzerMemory(start, static_cast<uint32_t>(back.size()), back.data());
                } catch (...) {
                    ReadProgress = bar;
                    Timings.Attempts = attempts;
                    throw;
                }
                ReadProgress = bar;
                Timings.Attempts = attempts;
                // Erased flash reads as 0xFF; a single other byte makes this try fail.
                if (!std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0xFF; }))
                    throw std::runtime_error("The sector is not erased and the erase was not acknowledged");
            }
            return;
        } catch (const std::exception &) {
            if (++failures >= Timings.Attempts)
                throw std::runtime_error("Error while erasing flash ROM at address $" + Hex(Address, 8));
            Pause(Timings.RetryPauseMs);
        }
    }
}

// Sends two run level commands, the second without a level, and takes one message after each to
// keep the queue in step. The content of these messages is not examined; an exception from Receive
// goes to the caller.
void TAnalyzerLink::SetRunLevel3()
{
    CheckLink();
    FCommunicator->Send(new TKeloRunlevelCommand100(PcAddress, FDeviceAddress, 3), true);
    Pause(Timings.AfterSendMs);
    FCommunicator->Receive(Timings.ReceiveMs);
    FCommunicator->Send(new TKeloRunlevelCommand100(PcAddress, FDeviceAddress), true);
    Pause(Timings.AfterSendMs);
    FCommunicator->Receive(Timings.ReceiveMs);
}

void TAnalyzerLink::SendRunLevel0()
{
    // Returns quietly without a link, unlike the methods that call CheckLink, so it can be called
    // at the end in any state. No reply is awaited.
    if (!Connected())
        return;
    FCommunicator->Send(new TKeloRunlevelCommand100(PcAddress, FDeviceAddress, 0), true);
}
