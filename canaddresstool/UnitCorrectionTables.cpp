/*
 * Reads, erases and writes the correction tables in a sensor's flash memory over the CAN bus, and
 * turns tables into export text and file tables back into the flat form. Commands and replies go
 * through the shared EEPROM access object, whose host callbacks also carry progress and retry
 * questions. A rewrite has a fixed order: clear the valid flags, erase the block, write the wanted
 * tables, then set the flags of those that succeeded. Table number t is used alike for the flag
 * bit, the name and the position in the table buffer.
 */
#include "UnitCorrectionTables.h"

#include "SafeFiles.h"
#include "SysUtils.h"
#include "UnitCanMessages.h"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock is used so that a change of the system time cannot stretch or cut a waiting
// period.
long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const char *const ReadQuestion = "Error while reading data from Flash ROM.\r\nDo you want to retry ?";
const char *const EraseQuestion = "Error while erasing Flash ROM block.\r\nDo you want to retry ?";
const char *const WriteQuestion = "Error while writing to Flash ROM.\r\nDo you want to retry ?";

std::string Hex4(unsigned v) { return IntToHex(v, 4); }

} // namespace

const char *CorrectionTableName(int Table)
{
    static const char *const names[4] = {"gray A", "gray B", "color A", "color B"};
    // A number outside 0..3 gives an empty text and not a null pointer, so the result can be
    // appended to a string directly.
    return Table >= 0 && Table < 4 ? names[Table] : "";
}

TCorrectionTableAccess::TCorrectionTableAccess(TSensorEepromAccess &Access) : FAccess(Access) {}

void TCorrectionTableAccess::Action(const std::string &Text)
{
    // Host callbacks are optional, hence the test before each call.
    if (FAccess.Host.Action)
        FAccess.Host.Action(Text);
}

void TCorrectionTableAccess::SubAction(const std::string &Text)
{
    if (FAccess.Host.SubAction)
        FAccess.Host.SubAction(Text);
}

void TCorrectionTableAccess::Progress(bool Visible, int Maximum, int Position)
{
    if (FAccess.Host.ProgressShow)
        FAccess.Host.ProgressShow(Visible, Maximum);
    if (FAccess.Host.Progress)
        FAccess.Host.Progress(Position);
    ProcessPendingEvents();
}

// Sends the command once and waits for a reply that Accept takes. Other messages taken from the
// queue meanwhile are dropped, and a reply that Accept turns down does not end the wait, so a
// reported failure costs the whole window before the caller can repeat.
bool TCorrectionTableAccess::Try(TCanMessage *Command, uint32_t Sensor, int WindowMs,
                                 const std::function<bool(TCanMessage &)> &Accept)
{
    FAccess.Send(Command);
    const auto start = Clock::now();
    const long long window = static_cast<long long>(WindowMs) * FAccess.TimeUnit();
    while (MsSince(start) < window) {
        std::unique_ptr<TMessage> m = FAccess.Take(FAccess.QueueWaitMs);
        if (!m) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        auto *can = dynamic_cast<TCanMessage *>(m.get());
        if (can && can->Extended && can->Address == Sensor && can->ReceiverKind == CanReceiverPC && Accept(*can))
            return true;
    }
    return false;
}

// Bytes received in order are kept across attempts, and each request asks only for the rest. If
// 300 of 1024 bytes have arrived, the next one starts at Start + 300 and asks for 724, or for 512
// through the service port. Each such piece uses up one of the four attempts; without Retry a
// single request is sent.
bool TCorrectionTableAccess::ReadFlash(uint32_t Sensor, uint8_t *Buffer, bool Retry, int Count, int Start)
{
    Action("Reading corr. tables...");
    SubAction("Table at 0x" + Hex4(static_cast<unsigned>(Start)) + "...");
    Progress(true, Count, 0);
    int received = 0;
    bool ok = false;
    for (;;) {
        for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
            int piece = Count - received;
            if (ViaServicePort && piece > 512)
                piece = 512;
            const int goal = received + piece;
            FAccess.Send(new TCanReadFlashCommand(Sensor, static_cast<uint16_t>(Start + received), static_cast<uint16_t>(piece)));
            // Sequence numbers start again at 0 with each request. As an 8-bit value the counter
            // wraps from 255 to 0 by itself.
            uint8_t expected = 0;
            bool broken = false;
            auto last = Clock::now();
            const long long window = static_cast<long long>(FAccess.ReplyWindowMs) * FAccess.TimeUnit();
            while (received < goal && !broken && MsSince(last) < window) {
                std::unique_ptr<TMessage> m = FAccess.Take(FAccess.QueueWaitMs);
                if (!m) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                auto *r = dynamic_cast<TCanFlashReply *>(m.get());
                // The length is tested before Submessage is read. In this protocol 0 marks read
                // data, 1 the answer to a write and 2 the answer to an erase.
                if (!r || r->Address != Sensor || r->ReceiverKind != CanReceiverPC || r->DataCount() < 2 ||
                    r->Submessage() != 0)
                    continue;
                // A gap means lost data. What was stored before it is still contiguous, so the
                // next attempt can continue from there.
                if (r->Sequence() != expected) {
                    broken = true;
                    break;
                }
                ++expected;
                // The limit keeps surplus bytes of the last reply from running past the requested
                // piece and the end of Buffer.
                for (uint8_t b : r->FlashBytes())
                    if (received < goal)
                        Buffer[received++] = b;
                // The window restarts with each accepted reply: it limits the pause between
                // replies, not the whole transfer.
                last = Clock::now();
                Progress(true, Count, received);
            }
            ok = received == Count && !broken;
            if (!Retry)
                break;
        }
        // After four attempts without success the user decides; a yes allows four more, continuing
        // at the bytes already received. Without an AskRetry callback the answer counts as no.
        if (ok || !Retry || !FAccess.Host.AskRetry || !FAccess.Host.AskRetry(ReadQuestion))
            break;
    }
    Action("");
    SubAction("");
    Progress(false, Count, 0);
    return ok;
}

bool TCorrectionTableAccess::ReadCorrectionTables(uint32_t Sensor, TSensorEntry &Entry)
{
    // A table that fails is reported and the next one is still read, so false means that at least
    // one table is incomplete in WorkTables.
    bool all = true;
    for (int t = 0; t < 4; ++t) {
        if (!ReadFlash(Sensor, Entry.WorkTables.data() + t * CorrectionTableSize, true, CorrectionTableSize,
                       CorrectionTableAddress(t))) {
            all = false;
            if (ShowError)
                ShowError(std::string("Error while reading correction table type ") + CorrectionTableName(t) + ".");
        }
    }
    return all;
}

bool TCorrectionTableAccess::EraseFlashBlock(uint32_t Sensor, int Block)
{
    for (;;) {
        // Four silent attempts come before each question. Only an erase answer that reports
        // success ends the loop well.
        for (int attempt = 0; attempt < 4; ++attempt)
            if (Try(new TCanEraseFlashCommand(Sensor, Block), Sensor, EraseWindowMs, [](TCanMessage &m) {
                    auto *r = dynamic_cast<TCanFlashReply *>(&m);
                    return r && r->DataCount() >= 2 && r->Submessage() == 2 && r->Success();
                }))
                return true;
        if (!FAccess.Host.AskRetry || !FAccess.Host.AskRetry(EraseQuestion))
            return false;
    }
}

bool TCorrectionTableAccess::WriteFlashBytes(uint32_t Sensor, uint16_t Address, const uint8_t *Data, int Count)
{
    for (;;) {
        // The same scheme as for erasing, with a submessage of 1 expected. A repeat sends the same
        // bytes to the same address.
        for (int attempt = 0; attempt < 4; ++attempt)
            if (Try(new TCanWriteFlashCommand(Sensor, Address, Data, Count), Sensor, WriteWindowMs, [](TCanMessage &m) {
                    auto *r = dynamic_cast<TCanFlashReply *>(&m);
                    return r && r->DataCount() >= 2 && r->Submessage() == 1 && r->Success();
                }))
                return true;
        if (!FAccess.Host.AskRetry || !FAccess.Host.AskRetry(WriteQuestion))
            return false;
    }
}

bool TCorrectionTableAccess::WriteCorrectionTable(uint32_t Sensor, uint16_t FlashAddress, const uint8_t *Table)
{
    Progress(true, CorrectionTableSize, 0);
    // A command carries at most five data bytes, so a table of 1024 bytes would take 205 commands,
    // the last with 4 bytes. The first piece that fails for good ends the table.
    for (int at = 0; at < CorrectionTableSize; at += 5) {
        const int n = std::min(5, CorrectionTableSize - at);
        if (!WriteFlashBytes(Sensor, static_cast<uint16_t>(FlashAddress + at), Table + at, n))
            return false;
        Progress(true, CorrectionTableSize, at + n);
    }
    return true;
}

bool TCorrectionTableAccess::WriteCorrectionTables(uint32_t Sensor, const TSensorEntry &Original)
{
    // The read image of the copy follows every successful write, so that each write
    // sends only what still differs.
    TSensorEntry entry = Original;
    const bool changed = entry.WorkTables != entry.ReadTables;
    // The low four bits name the tables that should be valid afterwards, bit t for table t.
    const uint8_t wanted = entry.WorkImage[65] & 0x0F;
    uint8_t flags = wanted;
    // Sets the flags and then the checksum, which covers the changed image and is stored low byte
    // first: 0x1234 puts 0x34 at 2046 and 0x12 at 2047. The read image is adjusted only after the
    // write has succeeded.
    auto writeFlags = [&](uint8_t value) {
        entry.WorkImage[65] = value;
        const uint16_t sum = CalcImageChecksum(entry.WorkImage);
        entry.WorkImage[2046] = static_cast<uint8_t>(sum & 0xFF);
        entry.WorkImage[2047] = static_cast<uint8_t>(sum >> 8);
        if (!FAccess.WriteSensorConfig(Sensor, entry.WorkImage, entry.ReadImage))
            return false;
        entry.ReadImage[65] = entry.WorkImage[65];
        entry.ReadImage[2046] = entry.WorkImage[2046];
        entry.ReadImage[2047] = entry.WorkImage[2047];
        return true;
    };
    if (changed) {
        // The sensor must treat its tables as invalid while they are rewritten.
        if (!writeFlags(0))
            return false;
        Action("Writing corr. tables...");
        SubAction("Erasing Flash ROM block 1...");
        Progress(true, 1, 0);
        const bool erased = EraseFlashBlock(Sensor, 1);
        Progress(true, 1, 1);
        // The flags were cleared before, so after a failed erase the sensor keeps all four tables
        // marked as invalid.
        if (!erased) {
            Action("");
            SubAction("");
            Progress(false, 1, 0);
            return false;
        }
        // Collects the tables that were really written. With wanted = 5 and a failure of table 2
        // the result is 1. Tables that are not wanted stay erased, since the erase came before all
        // writes.
        flags = 0;
        for (int t = 0; t < 4; ++t) {
            if ((wanted & (1 << t)) == 0)
                continue;
            Action("Writing corr. tables...");
            SubAction("Table at 0x" + Hex4(CorrectionTableAddress(t)) + "...");
            if (WriteCorrectionTable(Sensor, CorrectionTableAddress(t), entry.WorkTables.data() + t * CorrectionTableSize))
                flags = static_cast<uint8_t>(flags | (1 << t));
            else if (ShowError)
                ShowError(std::string("Error while writing correction table type ") + CorrectionTableName(t) + ".");
        }
        Action("");
        SubAction("");
        Progress(false, 1, 0);
    }
    // With unchanged tables this is the only step and writes the wanted flags. The result covers
    // this write alone; a table that failed shows in its missing flag and through ShowError.
    return writeFlags(flags);
}

// Each table gives a line with its state and 256 lines of four values. The values are stored
// column by column, so line r = 5 holds the bytes 5, 261, 517 and 773. Invalid tables are written
// out as well, which keeps the layout fixed.
std::string CorrectionTableFileText(const uint8_t *Tables, uint8_t Flags)
{
    std::string text;
    for (int t = 0; t < 4; ++t) {
        text += (Flags & (1 << t)) ? "VALID\r\n" : "INVALID\r\n";
        const uint8_t *table = Tables + t * CorrectionTableSize;
        for (int r = 0; r < 256; ++r) {
            for (int c = 0; c < 4; ++c)
                text += (c ? ";" : "") + std::to_string(table[c * 256 + r]);
            text += "\r\n";
        }
    }
    return text;
}

bool WriteCorrectionFile(const std::string &FileName, const std::string &Text, std::string *Error)
{
    // Through a file beside it: a kill or a full disk leaves the older export whole.
    std::string error;
    const bool ok = ReplaceFileContents(FileName, Text, error);
    if (Error)
        *Error = error;
    return ok;
}

bool ExportCorrectionTables(const TSensorEntry &Entry, const std::string &FileName, std::string *Error)
{
    if (!Entry.Bulk) {
        if (Error)
            *Error = "The sensor has no correction tables to export";
        return false;
    }
    return WriteCorrectionFile(FileName, CorrectionTableFileText(Entry.WorkTables.data(), Entry.WorkImage[65]), Error);
}

// Writes four lines of two 16-bit values from the image; the last line, r = 3, takes them from
// offsets 60 and 62.
bool ExportEmulationOffsets(const TSensorEntry &Entry, const std::string &FileName, std::string *Error)
{
    std::string text;
    for (int r = 0; r < 4; ++r)
        text += std::to_string(ImageSmallInt(Entry.WorkImage, 48 + 4 * r)) + ";" +
                std::to_string(ImageSmallInt(Entry.WorkImage, 50 + 4 * r)) + "\r\n";
    return WriteCorrectionFile(FileName, text, Error);
}

std::array<uint8_t, 4 * CorrectionTableSize> TablesOfFile(const TFileTables &File)
{
    // Brings the file's table, column and row order into the same flat layout that
    // CorrectionTableFileText reads.
    std::array<uint8_t, 4 * CorrectionTableSize> out{};
    for (size_t t = 0; t < 4; ++t)
        for (size_t c = 0; c < 4; ++c)
            for (size_t r = 0; r < 256; ++r)
                out[t * CorrectionTableSize + c * 256 + r] = File.Bytes[t][c][r];
    return out;
}

uint8_t TableFlagsOfFile(const TFileTables &File)
{
    // Valid tables 0 and 2 give 1 + 4 = 5.
    uint8_t flags = 0;
    for (int t = 0; t < 4; ++t)
        if (File.Valid[static_cast<size_t>(t)])
            flags = static_cast<uint8_t>(flags | (1 << t));
    return flags;
}
