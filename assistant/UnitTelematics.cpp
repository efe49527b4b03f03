/*
 * Moves the module's settings between the two configuration records and a plain struct, blanks the
 * SIM PIN and password in the serial log, and rewrites the module's flash over the analyzer's
 * link. An update goes from Run into Body: prepare the link, read the version, check the HEX file,
 * start the loader, then write the records in two passes with a module reset between them.
 * Failures travel as exceptions; OrAsk turns those of a single step into a question, and Stop ends
 * the run without a message. FErased and FName are shared by the passes, and FLoaderStarted and
 * FAnswered decide what FinalReset does at the end.
 */
#include "UnitTelematics.h"

#include "SysUtils.h"
#include "UnitNorvStrings.h"
#include "UnitNorvSystem.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

std::string Hex(uint32_t Value, int Digits)
{
    // Room for eight hex digits and the zero. Digits is a minimum width, so a larger value is
    // printed in full: Hex(0x1001, 2) gives "1001".
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", Digits, Value);
    return b;
}

// The waits count on the suite's clock (UnitNorvSystem.h), which a test may run itself.
bool Within(uint32_t StartTick, int Ms)
{
    // The limit itself is already too late: with Ms = 500, 499 ms elapsed is within and 500 is
    // not.
    return static_cast<int64_t>(ElapsedMs(StartTick)) < Ms;
}

} // namespace

// ---------------------------------------------------------------- settings

TZoraveSettings ZoraveSettingsFromRecords(const TQ60Configuration &C)
{
    using namespace ZoraveRom;
    const TQ60Record &z = C.ZORAVE_ROM;
    TZoraveSettings s;
    s.Operator = z.Text(Operator, OperatorSize);
    s.Dns = z.Text(Dns, DnsSize);
    s.Pin = z.Text(Pin, PinSize);
    s.Server = z.Text(Server, ServerSize);
    s.Apn = z.Text(Apn, ApnSize);
    s.User = z.Text(User, UserSize);
    s.Password = z.Text(Password, PasswordSize);
    s.NetworkType = z.U8(NetworkType);
    for (size_t i = 0; i < s.Values.size(); ++i)
        s.Values[i] = z.U8(Values + static_cast<uint32_t>(i));
    for (size_t i = 0; i < s.Flags.size(); ++i)
        s.Flags[i] = z.U8(Flags + static_cast<uint32_t>(i));
    const uint32_t obc = C.OBC_Data_ROM.U32(0);
    // Only the low 16 bits count: 0x0305 gives network 3 and device 5. Higher bits are dropped
    // here and written back as zero by StoreZoraveSettings.
    s.ObcNetwork = static_cast<uint8_t>(obc >> 8);
    s.ObcDevice = static_cast<uint8_t>(obc);
    return s;
}

void StoreZoraveSettings(const TZoraveSettings &S, TQ60Configuration &C)
{
    using namespace ZoraveRom;
    TQ60Record &z = C.ZORAVE_ROM;
    // Clearing first zeroes the two bytes in front of Operator, which no field covers, and the
    // tail behind each text that is shorter than the one it replaces.
    z.Fill(0);
    // One byte of each field stays for the terminating zero.
    auto text = [&](uint32_t At, uint32_t Size, const std::string &V) { z.SetText(At, Size - 1, V); };
    text(Operator, OperatorSize, S.Operator);
    text(Dns, DnsSize, S.Dns);
    text(Pin, PinSize, S.Pin);
    text(Server, ServerSize, S.Server);
    text(Apn, ApnSize, S.Apn);
    text(User, UserSize, S.User);
    text(Password, PasswordSize, S.Password);
    // The read-out passes on whatever byte it finds, so the range is enforced here: a type of 7
    // read from a record is stored back as 0.
    z.SetU8(NetworkType, S.NetworkType == 1 || S.NetworkType == 2 ? S.NetworkType : 0);
    for (size_t i = 0; i < S.Values.size(); ++i)
        z.SetU8(Values + static_cast<uint32_t>(i), S.Values[i]);
    z.SetU8(Flags, S.Flags[0]);
    z.SetU8(Flags + 1, S.Flags[1]);
    // The upper half of the third flag byte is always written as zero: 0xF5 is stored as 0x05.
    z.SetU8(Flags + 2, S.Flags[2] & 0x0F);
    C.OBC_Data_ROM.SetU32(0, static_cast<uint32_t>(S.ObcNetwork) * 256 + S.ObcDevice);
}

std::string ObcAddressText(int Network, int Device)
{
    char b[16];
    // Network 3, device 5 is 3 * 256 + 5 = 773 and shows as "00773". Two byte-sized parts reach
    // 65535 at most, so five digits are enough for them.
    std::snprintf(b, sizeof b, "%5.5d", Network * 256 + Device);
    return b;
}

const std::vector<TSecretRange> &ZoraveSecretRanges()
{
    // Last is inclusive, hence the - 1: the PIN covers offsets 46 to 55 and the password 216 to
    // 231 of the section, each with its terminating zero.
    static const std::vector<TSecretRange> r{
        {Q60Address::Zorave + ZoraveRom::Pin, Q60Address::Zorave + ZoraveRom::Pin + ZoraveRom::PinSize - 1},
        {Q60Address::Zorave + ZoraveRom::Password,
         Q60Address::Zorave + ZoraveRom::Password + ZoraveRom::PasswordSize - 1}};
    return r;
}

bool TVkxSecretMask::Secret(uint32_t Address) const
{
    for (const TSecretRange &r : FRanges)
        if (Address >= r.First && Address <= r.Last)
            return true;
    return false;
}

// Runs a small state machine over the bytes: find "KELO", collect five header bytes, follow the
// payload, pass one check byte. All progress is kept in members, so a frame may begin in one call
// and end in a later one; the bytes of a direction must therefore arrive complete and in order.
std::string TVkxSecretMask::Text(const uint8_t *Data, int32_t Count)
{
    static const char digits[] = "0123456789ABCDEF";
    static const char start[4] = {'K', 'E', 'L', 'O'};
    std::string out;
    // Three characters per byte. A negative Count is raised to 0 here, as it would otherwise
    // become a huge size; the loop then does nothing.
    out.reserve(static_cast<size_t>(std::max(Count, 0)) * 3);
    for (int32_t i = 0; i < Count; ++i) {
        const uint8_t b = Data[i];
        bool masked = false;
        switch (FState) {
        case Hunt:
            if (b == start[FMatched]) {
                if (++FMatched == 4) {
                    FState = Header;
                    FAt = 0;
                }
            } else {
                // The byte that breaks a match may itself start the next one, so "KKELO" is still
                // recognised. 'K' occurs only at the front of the word, so no longer partial match
                // can be lost.
                FMatched = b == 'K' ? 1 : 0;
            }
            break;
        case Header:
            FHeader[FAt++] = b;
            if (FAt == 5) {
                // The length byte counts type and version as well as the payload: 11 means 9
                // payload bytes, and 2 means none, which leads straight to the check byte. A
                // length outside the limits cannot belong to a frame, so the hunt for "KELO"
                // starts again.
                const int length = FHeader[2];
                FMatched = 0;
                if (length < 2 || length > TKeloMessage::MaxPayload + 2) {
                    FState = Hunt;
                } else {
                    FPayload = length - 2;
                    FAt = 0;
                    FAddress = 0;
                    FState = FPayload > 0 ? Payload : Check;
                }
            }
            break;
        case Payload: {
            // In 'M' and 'P' frames of version 0x10, payload bytes 0 to 3 are the address, lowest
            // byte first, and the data starts at byte 5. With address 0x2E, byte 5 belongs to 0x2E
            // and byte 6 to 0x2F, and each is checked against the ranges on its own.
            const int at = FAt++;
            if ((FHeader[3] == 'M' || FHeader[3] == 'P') && FHeader[4] == 0x10) {
                if (at < 4)
                    FAddress |= static_cast<uint32_t>(b) << (8 * at);
                else if (at >= 5)
                    masked = Secret(FAddress + static_cast<uint32_t>(at - 5));
            }
            if (FAt == FPayload)
                FState = Check;
            break;
        }
        case Check:
            FState = Hunt;
            FMatched = 0;
            break;
        }
        // The mask is as wide as a normal byte, so the columns of the log stay aligned.
        if (masked) {
            out += "** ";
        } else {
            out += digits[b >> 4];
            out += digits[b & 0xF];
            out += ' ';
        }
    }
    return out;
}

std::function<std::string(bool Out, const uint8_t *Data, int32_t Count)> SecretMaskingLogFilter()
{
    // Each direction needs its own state, since bytes of the other one in the middle of a frame
    // would upset the position. Shared pointers let copies of the returned function go on with the
    // same state.
    auto in = std::make_shared<TVkxSecretMask>(ZoraveSecretRanges());
    auto out = std::make_shared<TVkxSecretMask>(ZoraveSecretRanges());
    return [in, out](bool Out, const uint8_t *Data, int32_t Count) { return (Out ? out : in)->Text(Data, Count); };
}

// ---------------------------------------------------------------- module update

uint32_t ZmsSectorBase(uint32_t Address)
{
    // Clearing the low bits gives the base because each region starts on a multiple of its sector
    // size. 0x10C5 gives 0x1080, 0x11FF gives 0x1100, 0x1234 gives 0x1200, and 0xFFFE gives
    // 0xFE00, the marker sector.
    if (Address < 0x1100)
        return Address & ~0x7Fu;
    if (Address < 0x1200)
        return Address & ~0xFFu;
    return Address & ~0x1FFu;
}

void TZmsUpdater::Pause(int Ms)
{
    if (Ms > 0)
        DelayWithMessages(static_cast<uint32_t>(Ms));
}

bool TZmsUpdater::ModuleReply(const TMessage &M, bool ResetAck) const
{
    const auto *k = dynamic_cast<const TKeloMessage *>(&M);
    // Besides the module's own address, the PC address is accepted as the source. ResetAck
    // additionally admits destination 1; only FinalReset asks for that.
    if (k == nullptr || (k->Source != ZmsFlash::ModuleAddress && k->Source != TAnalyzerLink::PcAddress))
        return false;
    return k->Destination == TAnalyzerLink::PcAddress || (ResetAck && k->Destination == 1);
}

// The one exchange used by most steps: send, pause, then receive until Accept takes a message. The
// loop has no limit of its own; it ends with an accepted message or with an exception from
// Receive, which the callers treat as a missing answer. Messages that are not accepted are
// dropped, and each starts a new wait.
std::unique_ptr<TMessage> TZmsUpdater::Request(TKeloMessage *Command, const std::function<bool(TMessage &)> &Accept,
                                               int FirstReceiveMs)
{
    TKeloCommunicator *c = FLink.Communicator();
    if (c == nullptr) {
        // The caller passes a newly created command and keeps no pointer to it, so it has to be
        // freed here when it cannot be sent.
        delete Command;
        throw std::runtime_error(NoConnectionText(&FLink));
    }
    c->Send(Command, true);
    Pause(Timings.AfterSendMs);
    // Only the first wait can be longer, as for an erase with its 8000 ms; after that the normal
    // receive time applies.
    int wait = FirstReceiveMs >= 0 ? FirstReceiveMs : Timings.ReceiveMs;
    for (;;) {
        std::unique_ptr<TMessage> m = c->Receive(wait);
        if (m && Accept(*m))
            return m;
        wait = Timings.ReceiveMs;
    }
}

void TZmsUpdater::PrepareLink()
{
    const uint8_t dev = FLink.DeviceAddress();
    // Builds the test for an analyzer confirmation of the given command letter. The captures are
    // copies because the inner function outlives this call.
    auto fromAnalyzer = [dev](char Letter) {
        return [dev, Letter](TMessage &m) {
            auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(&m);
            return e != nullptr && e->Source == dev && e->DataIdentifier() == static_cast<uint8_t>(Letter);
        };
    };
    std::unique_ptr<TMessage> level =
        Request(new TKeloRunlevelCommand100(TAnalyzerLink::PcAddress, dev), fromAnalyzer('U'));
    // The cast holds because fromAnalyzer has already checked the type. Length is tested before
    // Value, so a reply too short to carry a level counts as not being at level 3.
    const auto *e = static_cast<TKeloErrorConfirmationMessage100 *>(level.get());
    if (e->Length < 3 || e->Value() != 3) {
        FLink.Communicator()->Send(new TKeloRunlevelCommand100(TAnalyzerLink::PcAddress, dev, 3), true);
        Pause(Timings.AnalyzerWaitMs);
        // Waits by hand instead of through Request, because the pause after the level change is
        // the longer AnalyzerWaitMs.
        for (int wait = Timings.ReceiveMs;;) {
            std::unique_ptr<TMessage> m = FLink.Communicator()->Receive(wait);
            if (m && fromAnalyzer('U')(*m))
                break;
        }
    }
    // No answer is awaited for this command; the fixed pause is all that separates it from the
    // next one.
    FLink.Communicator()->Send(new TKeloReservedCommand100(TAnalyzerLink::PcAddress, dev, "DEBUG ON"), true);
    Pause(Timings.AnalyzerWaitMs);
}

bool TZmsUpdater::ReadModuleVersion()
{
    std::unique_ptr<TMessage> m;
    try {
        // Two reply formats are accepted: version 0x10 and version 0x20.
        m = Request(new TKeloVersionCommand200(TAnalyzerLink::PcAddress, ZmsFlash::ModuleAddress), [this](TMessage &m) {
            auto *k = dynamic_cast<TKeloMessage *>(&m);
            return k != nullptr && k->Type == 'V' && (k->Version == 0x10 || k->Version == 0x20) && ModuleReply(m);
        });
    } catch (const EMessageQueueException &) {
        // Only silence is reported as false, which Body turns into its own message. Other
        // exceptions go on to Run.
        return false;
    }
    std::string name, text;
    if (auto *v = dynamic_cast<TKeloVersionReply100 *>(m.get())) {
        const TModule mod = v->Module(0);
        name = mod.Name;
        text = name + " Version " + std::to_string(mod.Major) + "." + std::to_string(mod.Minor) + " [" +
               FormatKeloDateTime(mod.DateTime) + "].";
    } else {
        const auto *k = static_cast<TKeloMessage *>(m.get());
        // The other reply format is taken as plain bytes, with the name running up to the first
        // zero. Without a zero, find returns npos and substr takes the whole payload.
        const std::string payload(reinterpret_cast<const char *>(k->Data()), static_cast<size_t>(k->Length));
        name = payload.substr(0, payload.find('\0'));
        text = name;
    }
    FUi.Information("You are about to overwrite the following ZORAVE software:\r\n" + text);
    FOldName = RemoveFileExt(name);
    return true;
}

// Returns true if Step succeeded and false if it failed but the user chose to go on, so callers
// can make follow-up work depend on it. FError keeps the message in both failure cases. Stop is
// not a std::exception, so it passes the general handlers and reaches the one meant for it in Run.
bool TZmsUpdater::OrAsk(const std::function<void()> &Step)
{
    try {
        Step();
        return true;
    } catch (const std::exception &e) {
        FError = e.what();
        if (!FUi.AskContinue(FError + ".\r\nContinue anyway ?"))
            throw Stop{};
        return false;
    }
}

void TZmsUpdater::EraseModuleSector(uint32_t Offset)
{
    // Flash offsets lie below Base, so the OR acts as an addition: 0xFE00 becomes 0x100FE00.
    const uint32_t address = Offset | ZmsFlash::Base;
    for (int failures = 0;;) {
        try {
            std::unique_ptr<TMessage> m = Request(
                new TKeloNewCommand100(TAnalyzerLink::PcAddress, ZmsFlash::ModuleAddress, address),
                [this](TMessage &m) {
                    auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(&m);
                    return e != nullptr && e->DataIdentifier() == 'N' && ModuleReply(m);
                },
                Timings.EraseFirstReceiveMs);
            // Without its acknowledgement nobody knows the sector is empty: that try failed.
            const uint8_t status = static_cast<TKeloErrorConfirmationMessage100 *>(m.get())->Status();
            if (status != 0)
                throw std::runtime_error("Error: " + KeloStatusText(status));
            return;
        } catch (const std::exception &) {
            // A timeout and a bad status both count as a failed try. With the default of five
            // attempts there are four pauses, and the fifth failure throws with the address in
            // place of the original cause.
            if (++failures >= Timings.Attempts)
                throw std::runtime_error("Error while erasing the flash ROM at address $" + Hex(address, 8));
            Pause(Timings.RetryPauseMs);
        }
    }
}

void TZmsUpdater::WriteModule(uint32_t Offset, const uint8_t *Data, size_t Count)
{
    // A write frame starts at an even address. Programming 0xFF leaves a flash byte as it
    // is, so a record at an odd address goes out with 0xFF in front.
    const size_t lead = Offset & 1;
    // Three bytes for 0x1235 become four for 0x1234: 0xFF followed by the data.
    std::vector<uint8_t> bytes(lead + Count, 0xFF);
    std::copy_n(Data, Count, bytes.begin() + std::ptrdiff_t(lead));
    Offset -= uint32_t(lead);
    for (int failures = 0;;) {
        // Starts at zero on each try, so one failed frame sends the whole record again. frame and
        // n are declared outside the try block so that the final error can name the frame that
        // failed.
        size_t done = 0;
        uint32_t frame = Offset | ZmsFlash::Base;
        uint8_t n = 0;
        try {
            while (done < bytes.size()) {
                n = static_cast<uint8_t>(std::min<size_t>(bytes.size() - done, TAnalyzerLink::WriteFrameBytes));
                frame = (Offset + static_cast<uint32_t>(done)) | ZmsFlash::Base;
                std::unique_ptr<TMessage> m = Request(
                    new TKeloProgramCommand100(TAnalyzerLink::PcAddress, ZmsFlash::ModuleAddress, frame,
                                               bytes.data() + done, n),
                    [this](TMessage &m) {
                        auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(&m);
                        return e != nullptr && e->DataIdentifier() == 'P' && ModuleReply(m);
                    });
                const uint8_t status = static_cast<TKeloErrorConfirmationMessage100 *>(m.get())->Status();
                if (status != 0)
                    throw std::runtime_error("Error: " + KeloStatusText(status));
                // Moves on only after the module has confirmed the frame with status 0.
                done += n;
            }
            return;
        } catch (const std::exception &) {
            if (++failures >= Timings.Attempts)
                throw std::runtime_error("Error while writing $" + Hex(n, 2) + " bytes at address $" + Hex(frame, 8));
            Pause(Timings.RetryPauseMs);
        }
    }
}

// Sends the records belonging to one pass, erasing each sector just before its first record. Pass
// 2 takes the records that start or end in 0x1100-0x1FFF, pass 1 the others.
void TZmsUpdater::WritePass(const std::vector<TZmsDataRecord> &Records, int Pass)
{
    using namespace ZmsFlash;
    for (const TZmsDataRecord &r : Records) {
        if (r.Data.empty())
            continue;
        const uint32_t address = r.Address;
        // Last byte of the record, inclusive. Records that start or end outside 0x1000-0xFFFF are
        // skipped without a message.
        const uint32_t end = address + static_cast<uint32_t>(r.Data.size()) - 1;
        if (address < First || address > Last || end < First || end > Last)
            continue;
        // One end in the area is enough: four bytes at 0x10FE end at 0x1101 and so wait for pass
        // 2.
        const bool second = (address >= SecondPassStart && address <= SecondPassEnd) ||
                            (end >= SecondPassStart && end <= SecondPassEnd);
        if (second != (Pass == 2))
            continue;
        // Works on a copy, since the name may be patched in. The new file name replaces the first
        // 32 bytes of the name area: a 16-byte record at 0x1010 receives FName[16] to FName[31].
        // Bytes from 0x1020 on stay as the file has them.
        std::vector<uint8_t> data = r.Data;
        if (address >= NameArea && end <= NameAreaEnd)
            for (uint32_t a = address; a <= end; ++a)
                if (a - NameArea < FName.size())
                    data[a - address] = FName[a - NameArea];
        const uint32_t base = ZmsSectorBase(address);
        // FErased lasts over both passes. Erasing a sector a second time would wipe the records
        // already written to it.
        if (std::find(FErased.begin(), FErased.end(), base) == FErased.end()) {
            // Body erases the marker sector beforehand, so it comes up here only if that erase
            // failed and the user went on.
            if (OrAsk([&] { EraseModuleSector(base); }) && base == MarkerSector) {
                // The start marker lived in that sector; it goes back at once.
                static const uint8_t marker[2] = {0x00, 0x12};
                OrAsk([&] { WriteModule(Marker, marker, 2); });
            }
            // Also noted after a failure the user passed over, so later records of this sector
            // neither erase nor ask again.
            FErased.push_back(base);
        }
        OrAsk([&] { WriteModule(address, data.data(), data.size()); });
        FUi.ProgressStep();
        FUi.ProcessMessages();
    }
}

// Resets the module, then asks for its position until it replies or ResetAnswerMs has passed. The
// test stands at the end of the loop, so at least one request goes out even with a limit of 0. The
// failure is not wrapped in OrAsk: it ends the update before the second pass.
void TZmsUpdater::WaitForModuleAfterReset()
{
    FLink.Communicator()->Send(new TKeloRunlevelCommand100(TAnalyzerLink::PcAddress, ZmsFlash::ModuleAddress, 0),
                               true);
    const uint32_t start = CurrentTick();
    do {
        try {
            Request(new TKeloGPSCommand100(TAnalyzerLink::PcAddress, ZmsFlash::ModuleAddress), [this](TMessage &m) {
                return dynamic_cast<TKeloGPSReply100 *>(&m) != nullptr && ModuleReply(m);
            });
            // FinalReset resets the module only if this was reached.
            FAnswered = true;
            return;
        } catch (const EMessageQueueException &) {
        }
        Pause(Timings.ResetPauseMs);
        FUi.ProcessMessages();
    } while (Within(start, Timings.ResetAnswerMs));
    throw std::runtime_error("ZORAVE has not answered within " + std::to_string(Timings.ResetAnswerMs / 1000) +
                             " s after reset");
}

// Last step of a run that got past the first question, whether it succeeded or not. Exceptions are
// held back here, because Run still has to clear the busy state afterwards.
void TZmsUpdater::FinalReset()
{
    if (FLoaderStarted && FAnswered && FLink.Communicator() != nullptr) {
        bool confirmed = false;
        try {
            FLink.Communicator()->Send(
                new TKeloRunlevelCommand100(TAnalyzerLink::PcAddress, ZmsFlash::ModuleAddress, 0), true);
            const uint32_t start = CurrentTick();
            Pause(Timings.AfterSendMs);
            while (!confirmed && Within(start, Timings.ResetConfirmMs)) {
                try {
                    std::unique_ptr<TMessage> m = FLink.Communicator()->Receive(Timings.ReceiveMs);
                    auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(m.get());
                    // When Receive returns no message, the cast yields null and the && chain stops
                    // before *m is used.
                    confirmed = e != nullptr && e->DataIdentifier() == 'U' && e->Status() == 0 && ModuleReply(*m, true);
                } catch (const EMessageQueueException &) {
                    Pause(Timings.ResetPauseMs);
                }
            }
        } catch (const std::exception &) {
        }
        // An exception while sending ends up here too and is reported as a missing confirmation.
        if (!confirmed)
            FUi.Warning("ZORAVE has not confirmed reset within " + std::to_string(Timings.ResetConfirmMs / 1000) +
                        " s after request.");
    }
    // The analyzer gets its run level 0 even if the module was never touched, since PrepareLink
    // may have raised the level.
    try {
        FLink.SendRunLevel0();
    } catch (const std::exception &) {
    }
}

TZmsUpdateResult TZmsUpdater::Body()
{
    PrepareLink();
    if (!ReadModuleVersion()) {
        FError = "Software version could not be determined, ZORAVE did not respond.";
        FUi.Error(FError);
        return TZmsUpdateResult::Failed;
    }
    FFileName = FUi.ChooseFile();
    // Leaving here is harmless for the module: the loader has not been started, so FinalReset
    // sends it nothing.
    if (FFileName.empty())
        return TZmsUpdateResult::Cancelled;
    FNewName = RemoveFileExt(ExtractFileName(FFileName));
    // The whole file is read and checked before the module is touched: a damaged file
    // must not leave it erased.
    std::vector<TZmsDataRecord> records;
    try {
        records = ZmsDataRecords(ReadZmsHexFile(FFileName));
    } catch (const EZmsHexError &e) {
        FError = std::string("The file cannot be used for an update: ") + e.what();
        FUi.Error(FError);
        return TZmsUpdateResult::Failed;
    }

    Request(new TKeloRunCommand100(TAnalyzerLink::PcAddress, ZmsFlash::ModuleAddress, 'L'), [this](TMessage &m) {
        auto *e = dynamic_cast<TKeloErrorConfirmationMessage100 *>(&m);
        return e != nullptr && e->DataIdentifier() == 'R' && ModuleReply(m);
    });
    // Set only after the reply has arrived; until then FinalReset does not reset the module.
    FLoaderStarted = true;

    FUi.ProgressStart("Updating " + FOldName + " to " + FNewName + " ...");
    FProgressShown = true;
    FUi.ProgressMaximum(static_cast<int>(records.size()));
    // At most 31 characters are copied, so the last of the 32 bytes stays zero and ends the name.
    FName.fill(0);
    for (size_t i = 0; i < FNewName.size() && i < 31; ++i)
        FName[i] = static_cast<uint8_t>(FNewName[i]);

    // Recorded only on success, so after a failed erase WritePass tries this sector again when a
    // record falls into it.
    if (OrAsk([&] { EraseModuleSector(ZmsFlash::MarkerSector); }))
        FErased.push_back(ZmsFlash::MarkerSector);
    static const uint8_t marker[2] = {0x00, 0x12};
    OrAsk([&] { WriteModule(ZmsFlash::Marker, marker, 2); });

    // The order matters: everything outside 0x1100-0x1FFF goes first, the module must then answer
    // after a reset, and only then is that area written.
    WritePass(records, 1);
    WaitForModuleAfterReset();
    WritePass(records, 2);
    FComplete = true;
    return TZmsUpdateResult::Complete;
}

TZmsUpdateResult TZmsUpdater::Run()
{
    // Clears what the previous run left, so the updater can be used again. A stale FErased would
    // make WritePass skip erases.
    FError.clear();
    FOldName.clear();
    FNewName.clear();
    FErased.clear();
    FName.fill(0);
    FLoaderStarted = FAnswered = FComplete = FProgressShown = false;
    // Asked before the busy state is set and before anything is sent, so a refusal needs no
    // clean-up.
    if (!FUi.ConfirmReady("Please make sure the LED labeled \"GPS\" is lighting (either red, yellow or green).\r\n"
                          "If it's not, ZORAVE software is not ready for communication and update will fail."))
        return TZmsUpdateResult::Cancelled;
    FUi.SetBusy(true);
    TZmsUpdateResult result = TZmsUpdateResult::Failed;
    try {
        result = Body();
    } catch (const Stop &) {
        // No message: the user has just answered No to one. FError still holds the text of the
        // failed step.
        result = TZmsUpdateResult::Failed;
    } catch (const std::exception &e) {
        FError = e.what();
        FUi.Error(FError);
        result = TZmsUpdateResult::Failed;
    }
    // Closes the progress window before FinalReset, which may wait up to ResetConfirmMs.
    if (FProgressShown)
        FUi.ProgressFinish(FComplete, FComplete ? FOldName + " successfully updated to " + FNewName + "." : std::string());
    FinalReset();
    FUi.SetBusy(false);
    return result;
}
