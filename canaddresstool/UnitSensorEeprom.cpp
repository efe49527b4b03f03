/*
 * Every exchange with a sensor's EEPROM is a request sent to the CAN thread, followed by a wait on
 * the protocol's queue for a matching answer. Byte reads, pair writes and block selects share one
 * try-and-ask loop, while bulk reading collects a numbered stream of frames and resumes after a
 * gap. A whole image is read repeatedly until it can be trusted, and FSurplus, the shared count of
 * answers that no request took, decides that. Requests carry just the low eight bits of a byte
 * address, so the right block must be selected before the bytes in it are read or written.
 */
#include "UnitSensorEeprom.h"

#include "UnitCanMessages.h"
#include "UnitCanProtocol.h"
#include "UnitCommunicationThread.h"
#include "SafeFiles.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

// The windows and pauses count on the suite's clock (UnitNorvSystem.h), which a test may run.
long long MsSince(uint32_t StartTick)
{
    return ElapsedMs(StartTick);
}

// After a wait of the queue that brought nothing.
constexpr uint32_t PollPauseMs = 5;

// The hex escapes are the UTF-8 bytes of the superscript two. They end before the P because P is
// no hex digit; a letter from A to F there would be swallowed by the escape.
const char *const EnableQuestion = "Error while enabling memory block in E\xC2\xB2PROM.\r\nDo you want to retry ?";
const char *const ReadQuestion = "Error while reading data from E\xC2\xB2PROM.\r\nDo you want to retry ?";
const char *const WriteQuestion = "Error while writing data to E\xC2\xB2PROM.\r\nDo you want to retry ?";

// The image size of a size byte as the sensor may report it: 2048 in block mode, else
// 1..512 bytes, anything else corrected.
int CorrectedSize(uint8_t SizeByte, bool BlockMode, bool &Corrected)
{
    // The byte counts units of 128 bytes: 4 gives 512 and 16 gives 2048.
    const int size = SizeByte * 128;
    Corrected = false;
    if (BlockMode) {
        if (size != 2048) {
            Corrected = true;
            return 2048;
        }
        return size;
    }
    // A byte of 0 gives no size and 5 gives 640, so both end up as 512 with Corrected set; callers
    // then put the matching size byte into the image.
    if (size < 1 || size > 512) {
        Corrected = true;
        return 512;
    }
    return size;
}

// An answer of the EEPROM routines from Sensor to the PC.
bool IsEepromAnswer(const TMessage *Message, uint32_t Sensor)
{
    // A null Message makes the cast null and so counts as no answer. SettleBulkStream relies on
    // this when its wait brings nothing.
    auto *c = dynamic_cast<const TCanMessage *>(Message);
    if (c == nullptr || c->Address != Sensor || c->ReceiverKind != CanReceiverPC)
        return false;
    return dynamic_cast<const TCanReadEepromReply *>(c) != nullptr ||
           dynamic_cast<const TCanEnableEEpromMemoryBlockReply *>(c) != nullptr ||
           dynamic_cast<const TCanBulkEepromReadReply *>(c) != nullptr ||
           dynamic_cast<const TCanWriteEepromConfirmation *>(c) != nullptr;
}

} // namespace

void ProcessPendingEvents()
{
    // Event handlers run inside the wait here, so one may be called while a request is still open.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents();
}

TSensorEepromAccess::TSensorEepromAccess(TCommunicationThread *CanThread) : FThread(CanThread) {}

TMessageQueue *TSensorEepromAccess::Queue() const
{
    return FThread->MessageThreadFor(&CanProtocol)->Queue();
}

int TSensorEepromAccess::TimeUnit() const
{
    // A unit of zero would make the reply window zero long, and Try would send without ever
    // looking for the reply.
    return std::max(1, Queue()->TimeUnit.load());
}

std::unique_ptr<TMessage> TSensorEepromAccess::Take(int Ms)
{
    // Waits in short slices so that the window stays responsive; the queue scales each.
    const uint32_t start = CurrentTick();
    // 200 ms at a time unit of 3 waits 600 ms; the wider type keeps the product from overflowing
    // int.
    const long long total = static_cast<long long>(Ms) * TimeUnit();
    for (;;) {
        // An exception from Get is taken as a slice that brought nothing, so it ends neither the
        // wait nor the request.
        try {
            return Queue()->Get(true, 20);
        } catch (const std::exception &) {
        }
        ProcessPendingEvents();
        // The time is tested after the slice, so even a wait of 0 looks into the queue once.
        if (MsSince(start) >= total)
            return nullptr;
    }
}

std::unique_ptr<TMessage> TSensorEepromAccess::Poll()
{
    // An exception from Get counts as an empty queue, which is what ends the loops in EmptyQueue
    // and DiscardStale.
    try {
        return Queue()->Get(false, 0);
    } catch (const std::exception &) {
        return nullptr;
    }
}

void TSensorEepromAccess::EmptyQueue()
{
    // Unlike DiscardStale, this drops the messages without counting them as surplus.
    while (Poll()) {
    }
}

int TSensorEepromAccess::DiscardStale(uint32_t Sensor)
{
    int stale = 0;
    // Messages of other kinds or other sensors are dropped as well, but they do not count as stale
    // answers.
    while (std::unique_ptr<TMessage> m = Poll())
        stale += IsEepromAnswer(m.get(), Sensor) ? 1 : 0;
    FSurplus += stale;
    return stale;
}

void TSensorEepromAccess::Report(const std::string &Text)
{
    if (Host.Report)
        Host.Report(Text);
}

void TSensorEepromAccess::Send(TCanMessage *Message)
{
    // Counted before the send, so a request whose sending throws is included.
    ++FRequests;
    try {
        FThread->SendMessage(&CanProtocol, Message, true);
    } catch (...) {
        // A failed send leaves the message with us; the try then finds no reply.
        delete Message;
    }
}

bool TSensorEepromAccess::Try(const std::function<TCanMessage *()> &Make, uint32_t Sensor,
                              const std::function<bool(const TCanMessage &)> &Accept)
{
    // An answer already waiting belongs to an earlier request, never to this one.
    DiscardStale(Sensor);
    // Each try needs a newly made message, because Send gives the previous one away or deletes it.
    Send(Make());
    const uint32_t start = CurrentTick();
    const long long window = static_cast<long long>(ReplyWindowMs) * TimeUnit();
    // The window is tested between waits, not during one. With 300 and 200 ms, a wait begun just
    // before the end can stretch the try to about 500 ms.
    while (MsSince(start) < window) {
        std::unique_ptr<TMessage> m = Take(QueueWaitMs);
        if (!m) {
            SleepWithoutMessages(PollPauseMs);
            continue;
        }
        auto *can = dynamic_cast<TCanMessage *>(m.get());
        if (can && can->Address == Sensor && can->ReceiverKind == CanReceiverPC && Accept(*can))
            return true;
        // An answer of this sensor that Accept refused does not end the try. It is counted, so
        // that ReadSensorConfig can distrust the image, and the wait goes on.
        if (IsEepromAnswer(m.get(), Sensor))
            ++FSurplus;
    }
    return false;
}

bool TSensorEepromAccess::Ask(const std::string &Question)
{
    // Without a callback the answer is no; otherwise the retry loops would run for as long as the
    // sensor stays silent.
    return Host.AskRetry ? Host.AskRetry(Question) : false;
}

void TSensorEepromAccess::ShowProgress(bool Visible, int Maximum)
{
    if (Host.ProgressShow)
        Host.ProgressShow(Visible, Maximum);
}

void TSensorEepromAccess::SetProgress(int Position)
{
    if (Host.Progress)
        Host.Progress(Position);
    // Events run even when no progress callback is set, since long transfers rely on this call to
    // keep the window alive.
    ProcessPendingEvents();
}

bool TSensorEepromAccess::EnableEepromBlock(uint32_t Sensor, uint8_t Block, bool &BlockMode, bool Enable)
{
    for (;;) {
        // Four tries make one round, and a yes to the question starts another four.
        for (int i = 0; i < 4; ++i) {
            bool mode = false;
            const bool ok = Try([&] { return new TCanEnableEEpromMemoryBlockCommand(Sensor, Block, Enable); }, Sensor,
                                [&](const TCanMessage &m) {
                                    auto *r = dynamic_cast<const TCanEnableEEpromMemoryBlockReply *>(&m);
                                    // The length is tested before the block is read from the
                                    // reply. Only the low seven bits of the block asked for are
                                    // compared.
                                    if (!r || r->DataCount() < 1 || r->Block() != (Block & 0x7F))
                                        return false;
                                    mode = r->Enabled();
                                    return true;
                                });
            if (ok) {
                // BlockMode takes what the sensor reports, which may differ from Enable; it stays
                // untouched when every try fails.
                BlockMode = mode;
                return true;
            }
        }
        if (!Ask(EnableQuestion))
            return false;
    }
}

bool TSensorEepromAccess::ReadEepromBytes(uint32_t Sensor, const std::vector<uint8_t> &Addresses,
                                          std::vector<uint8_t> &Values, bool Retry)
{
    for (;;) {
        for (int i = 0; i < 4; ++i) {
            const bool ok = Try([&] { return new TCanReadEepromCommand(Sensor, Addresses); }, Sensor,
                                [&](const TCanMessage &m) {
                                    auto *r = dynamic_cast<const TCanReadEepromReply *>(&m);
                                    // A reply shorter than the request is refused and the try
                                    // waits on; a longer one is cut to the number of addresses
                                    // asked for.
                                    if (!r || r->DataCount() < static_cast<int>(Addresses.size()))
                                        return false;
                                    Values = r->Values();
                                    Values.resize(Addresses.size());
                                    return true;
                                });
            if (ok)
                return true;
            // Without Retry there is a single try and no question.
            if (!Retry)
                return false;
        }
        if (!Ask(ReadQuestion))
            return false;
    }
}

bool ConfirmsWrite(const TCanWriteEepromConfirmation &Confirmation, const std::vector<std::pair<uint8_t, uint8_t>> &Pairs)
{
    // Exactly the bytes sent: a byte beyond the pairs is no repeat of them either.
    if (Confirmation.DataCount() != 2 * static_cast<int>(Pairs.size()))
        return false;
    for (int k = 0; k < Confirmation.PairCount(); ++k)
        if (Confirmation.Pair(k) != Pairs[static_cast<size_t>(k)])
            return false;
    return true;
}

bool TSensorEepromAccess::WriteEepromPairs(uint32_t Sensor, const std::vector<uint8_t> &Addresses,
                                           const std::vector<uint8_t> &Values)
{
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    // Stops at the shorter list and at four pairs. WriteSensorConfig works in groups of four bytes
    // and so never exceeds this.
    for (size_t i = 0; i < Addresses.size() && i < Values.size() && i < 4; ++i)
        pairs.emplace_back(Addresses[i], Values[i]);
    for (;;) {
        for (int i = 0; i < 4; ++i) {
            bool garbled = false;
            const bool ok = Try([&] { return new TCanWriteEepromCommand(Sensor, pairs); }, Sensor,
                                [&](const TCanMessage &m) {
                                    auto *r = dynamic_cast<const TCanWriteEepromConfirmation *>(&m);
                                    if (!r)
                                        return false;
                                    // A confirmation that does not repeat what was sent means
                                    // the sensor may hold other bytes: this try failed.
                                    garbled = !ConfirmsWrite(*r, pairs);
                                    // Accepting even a garbled confirmation ends the try at once
                                    // instead of waiting out the window; the garbled flag then
                                    // makes it count as failed.
                                    return true;
                                });
            if (ok && !garbled)
                return true;
            // The beep marks a wrong confirmation, not a missing one.
            if (garbled && Host.Beep)
                Host.Beep();
        }
        if (!Ask(WriteQuestion))
            return false;
    }
}

bool TSensorEepromAccess::BulkReadEeprom(uint32_t Sensor, uint8_t *Buffer, bool Retry, int Count, int Start)
{
    SetProgress(Start);
    int received = 0;
    int failed = 0;
    for (;;) {
        DiscardStale(Sensor);
        // Bytes already received are kept and only the rest is requested: with 700 of 2048 bytes
        // in hand and Start 0, the next request asks for 1348 bytes from 700.
        Send(new TCanBulkEepromReadCommand(Sensor, static_cast<uint16_t>(Start + received),
                                           static_cast<uint16_t>(Count - received)));
        // The frames of each request are expected to count from 0 again, so the counter restarts
        // with every try.
        uint8_t expected = 0;
        bool broken = false;
        uint32_t last = CurrentTick();
        const long long window = static_cast<long long>(ReplyWindowMs) * TimeUnit();
        // The window runs from the last good frame, not from the request, so a long stream may
        // take far longer than one window as long as it keeps flowing.
        while (received < Count && !broken && MsSince(last) < window) {
            std::unique_ptr<TMessage> m = Take(QueueWaitMs);
            if (!m) {
                SleepWithoutMessages(PollPauseMs);
                continue;
            }
            auto *r = dynamic_cast<TCanBulkEepromReadReply *>(m.get());
            if (!r || r->Address != Sensor || r->ReceiverKind != CanReceiverPC || r->DataCount() < 1) {
                if (IsEepromAnswer(m.get(), Sensor))
                    ++FSurplus;
                continue;
            }
            // Frames carry no position. After a gap the following bytes cannot be placed, so the
            // stream is given up at the last byte known to be in order.
            if (r->Sequence() != expected) {
                ++FSurplus;
                broken = true;
                break;
            }
            ++expected;
            // Bytes beyond Count are dropped, which keeps a long last frame from writing past the
            // caller's buffer.
            for (uint8_t b : r->EepromBytes())
                if (received < Count)
                    Buffer[received++] = b;
            last = CurrentTick();
            SetProgress(Start + received);
        }
        if (received == Count && !broken)
            return true;
        if (broken)
            SettleBulkStream(Sensor);
        // Nothing received means that the sensor may not support bulk reading, and ReadImageOnce
        // then falls back to byte reads.
        if (received == 0 || !Retry)
            return false;
        // The count runs over the whole transfer and is not reset by progress, so the question
        // comes after the 4th, 8th and 12th failure.
        if (++failed % 4 == 0 && !Ask(ReadQuestion))
            return false;
    }
}

void TSensorEepromAccess::SettleBulkStream(uint32_t Sensor)
{
    // The rest of a broken stream would break the next try too: it must have passed first.
    uint32_t last = CurrentTick();
    const long long window = static_cast<long long>(ReplyWindowMs) * TimeUnit();
    // Each further EEPROM answer restarts the window, so the loop ends only after a full window
    // without one. Other messages do not prolong it.
    while (MsSince(last) < window) {
        std::unique_ptr<TMessage> m = Take(QueueWaitMs);
        if (IsEepromAnswer(m.get(), Sensor)) {
            ++FSurplus;
            last = CurrentTick();
        }
    }
}

bool TSensorEepromAccess::ReadSensorConfig(uint32_t Sensor, TEepromImage &Buffer, bool &Bulk, TEepromImage &Image)
{
    Bulk = false;
    // A read during which no surplus answer came; a second one of the same bytes shows that
    // the sensor really holds an image whose checksum is wrong.
    std::optional<TEepromImage> clean;
    for (int read = 1; read <= MaxImageReads; ++read) {
        // Answers that come after a read's end still tell that it may have taken one of them.
        if (DiscardStale(Sensor) > 0)
            clean.reset();
        // Reset only after the stale answers are gone, because DiscardStale adds to this count and
        // they would be blamed on the coming read.
        FSurplus = 0;
        TEepromImage image{};
        bool bulk = false;
        // A failed read ends the whole attempt, since the user has already been asked about
        // retries further down.
        if (!ReadImageOnce(Sensor, image, bulk))
            return false;
        // Late answers found now raise FSurplus before it is tested below.
        DiscardStale(Sensor);
        // With a wrong checksum, the first undisturbed read is only remembered and an identical
        // second one is accepted. If the second differs, it replaces the first and a third may
        // match it.
        if (FSurplus == 0 && (IsImageChecksumValid(image) || (clean && *clean == image))) {
            Buffer = image;
            Image = image;
            Bulk = bulk;
            return true;
        }
        if (FSurplus == 0) {
            clean = image;
        } else {
            // A disturbed read breaks the sequence, so an image with a wrong checksum needs two
            // undisturbed reads in a row.
            clean.reset();
            Report("Unexpected E\xC2\xB2PROM answer from sensor " + AddressText(Sensor) +
                   ", reading its configuration again");
        }
    }
    Report("The E\xC2\xB2PROM image of sensor " + AddressText(Sensor) + " could not be read consistently; it is not taken");
    return false;
}

bool TSensorEepromAccess::ReadImageOnce(uint32_t Sensor, TEepromImage &Image, bool &Bulk)
{
    Bulk = false;
    bool blockMode = false;
    // This selects block 0 and also learns from the reply whether the sensor works in block mode,
    // which decides between bulk and byte reading.
    if (!EnableEepromBlock(Sensor, 0, blockMode, false))
        return false;
    ShowProgress(true, 0);
    SetProgress(0);
    if (Host.SubAction)
        Host.SubAction("Reading sensor config...");
    TEepromImage read{};
    bool ok = false;
    if (blockMode) {
        ShowProgress(true, 2048);
        ok = true;
        if (ViaServicePort) {
            // Each piece is a request of its own, placed in the image by start, and the first
            // failed piece ends the loop.
            for (int start = 0; start < 2048 && ok; start += 512)
                ok = BulkReadEeprom(Sensor, read.data() + start, true, 512, start);
        } else {
            ok = BulkReadEeprom(Sensor, read.data(), true, 2048, 0);
        }
        if (ok) {
            Image = read;
            Bulk = true;
        }
    }
    // Reached without block mode or after a failed bulk read.
    if (!ok) {
        std::vector<uint8_t> head;
        // Address 1 is asked for first, so head[0] is the size byte and not byte 0 of the image.
        ok = ReadEepromBytes(Sensor, {1, 0}, head, true);
        bool corrected = false;
        int size = 0;
        if (ok)
            size = CorrectedSize(head[0], blockMode, corrected);
        if (ok)
            ShowProgress(true, size);
        uint8_t lastBlock = 0;
        // Clears what a broken bulk read may have left, so that bytes beyond the size found here
        // are zero.
        read.fill(0);
        for (int o = 0; ok && o < size; o += 8) {
            // Block 0 is already selected, so the first select comes at offset 256. Offset 264
            // lies in block 1 at address 8.
            const auto block = static_cast<uint8_t>(o / 256);
            if (block != lastBlock) {
                bool mode = false;
                ok = EnableEepromBlock(Sensor, block, mode, blockMode);
                lastBlock = block;
                if (!ok)
                    break;
            }
            std::vector<uint8_t> addresses, values;
            for (int k = 0; k < 8; ++k)
                addresses.push_back(static_cast<uint8_t>((o + k) & 0xFF));
            ok = ReadEepromBytes(Sensor, addresses, values, true);
            if (!ok)
                break;
            for (int k = 0; k < 8 && o + k < size; ++k)
                read[static_cast<size_t>(o + k)] = values[static_cast<size_t>(k)];
            SetProgress(o + 8);
        }
        if (ok) {
            // The image must state the size that was really read: a corrected 512 is stored as 4.
            if (corrected)
                read[1] = static_cast<uint8_t>(size / 128);
            Image = read;
        }
    }
    // Failures inside the loops break out to here rather than return, so the progress display is
    // hidden on every path that showed it.
    ShowProgress(false, 0);
    if (Host.SubAction)
        Host.SubAction("");
    return ok;
}

bool TSensorEepromAccess::WriteSensorConfig(uint32_t Sensor, const TEepromImage &New, const TEepromImage &Old)
{
    // The record is set before anything is sent. ConfigurationDone therefore tells that a write
    // was begun, and the return value tells whether it succeeded.
    OldImage = Old;
    NewImage = New;
    ConfigurationDone = true;
    bool blockMode = false;
    if (!EnableEepromBlock(Sensor, 0, blockMode, false))
        return false;
    ShowProgress(true, 0);
    SetProgress(0);
    if (Host.Action)
        Host.Action("Updating sensor config...");
    // Any correction goes into this copy, so New and the recorded NewImage keep what the caller
    // passed.
    TEepromImage image = New;
    bool corrected = false;
    const int size = CorrectedSize(image[1], blockMode, corrected);
    if (corrected) {
        image[1] = static_cast<uint8_t>(size / 128);
        // The sensor tests the checksum where the corrected size puts it, over what it holds.
        StoreImageChecksum(image);
    }
    ShowProgress(true, size);
    bool ok = true;
    uint8_t lastBlock = 0;
    for (int o = 0; ok && o < size; o += 4) {
        const auto block = static_cast<uint8_t>(o / 256);
        if (block != lastBlock) {
            bool mode = false;
            ok = EnableEepromBlock(Sensor, block, mode, blockMode);
            lastBlock = block;
            if (!ok)
                break;
        }
        std::vector<uint8_t> addresses, values;
        for (int k = 0; k < 4; ++k) {
            const auto at = static_cast<size_t>(o + k);
            // The corrected copy is compared, so a changed size byte or checksum is written too.
            if (image[at] != Old[at]) {
                addresses.push_back(static_cast<uint8_t>(at & 0xFF));
                values.push_back(image[at]);
            }
        }
        // A group without differences sends nothing, which spares both bus time and EEPROM writes.
        if (!addresses.empty())
            ok = WriteEepromPairs(Sensor, addresses, values);
        SetProgress(o + 4);
    }
    // The reset is sent even when a group failed. No reply is awaited, and it does not change the
    // result.
    Send(new TCanConfigResetCommand(Sensor));
    DelayWithMessages(100);
    ShowProgress(false, 0);
    if (Host.Action)
        Host.Action("");
    // The sensor holds the new image whether or not its copy could be saved: the write stands,
    // and the caller learns that the saving asked for did not happen.
    if (ok && LogWrite && !SaveImageFile(image) && Host.LogSaveFailed)
        Host.LogSaveFailed(LastSaveError);
    return ok;
}

bool TSensorEepromAccess::SaveImageFile(const TEepromImage &Image)
{
    std::string date, time;
    NowDateTimeStamps(date, time);
    const std::string base = ImageFileBaseName(Image, date, time);
    // Set before the file is written, so the name is available after a failed save as well.
    LastSavedBaseName = base;
    // A size byte of 255 would mean 32640 bytes; the limit keeps the view below inside the image
    // array.
    const int size = std::min(Image[1] * 128, EepromImageSize);
    const std::filesystem::path file = std::filesystem::path(ExportFolder) / (base + ".bin");
    return ReplaceFileContents(file.string(), std::string_view(reinterpret_cast<const char *>(Image.data()), size),
                               LastSaveError);
}
