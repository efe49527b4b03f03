#include "UnitKeloSignalFiles.h"

#include "SafeFiles.h"
#include "SignalHeaders.h"
#include "TextCodec.h"
#include "UnitKeloClLib.h"
#include "UnitKeloCycleTabList.h"
#include "UnitKeloDxr.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Windows.h"
#include "UnitKeloSignalHeader.h"
#include "SysUtils.h"
#include "UnitNorvSystem.h"
#include "HostInfo.h"
#include "dxr_kq60w.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Restores an area's cycle time when the write ends, however it ends.
class TCycleTimeSwap {
public:
    TCycleTimeSwap(TKeloFA *FA, uint16_t Replacement) : fa_(FA), saved_(FA->CycleTime)
    {
        if (dynamic_cast<TKeloFACom *>(FA))
            FA->CycleTime = Replacement;
    }
    ~TCycleTimeSwap() { fa_->CycleTime = saved_; }
    TCycleTimeSwap(const TCycleTimeSwap &) = delete;
    TCycleTimeSwap &operator=(const TCycleTimeSwap &) = delete;

private:
    TKeloFA *fa_;
    uint16_t saved_;
};

int RoundedValue(const TSignalSeriesData &Data, size_t Index)
{
    return Data.Value(Index) & 0xFFFF;
}

// TempName is written; FileName, the file it becomes, is what a message names.
bool WriteDxr(const std::string &TempName, const std::string &FileName, TKeloFA *FA, const TSignalSeriesModel &Model, int MaxCount,
              std::string &ErrorText)
{
    auto *q60 = dynamic_cast<TKeloFAQ60 *>(FA);
    // Time stamps end at 32 bits; a recording stops there (the graph), and a
    // longer one (read from another file) cannot become a signal file.
    const int64_t recordable = RecordableCycleCount(FA->CycleTime);
    if (q60 && MaxCount > recordable) {
        char b[300];
        std::snprintf(b, sizeof b,
                      "The recording has %d cycles; at a cycle time of %.1f ms a signal file holds at most %lld "
                      "(%.1f minutes).",
                      MaxCount, FA->CycleTime / 1000.0, static_cast<long long>(recordable),
                      recordable * (FA->CycleTime / 60e6));
        ErrorText = b;
        return false;
    }
    RECORDING_METADATA metadata;
    BuildRecordingMetadata(FA, metadata);
    void *handle = nullptr;
    errno = 0;
    if (!OpenSignalFileBuilderHandle(TempName.c_str(), "Q60Desk", GetExeProductVersion().c_str(), nullptr, "",
                                     handle)) {
        const int err = errno;
        ErrorText = "Error on opening of DXR signal file.\r\nCannot write " + FileName + ": " +
                    (err != 0 ? std::string(std::strerror(err)) : std::string("the recording library refused it")) + ".";
        return false;
    }
    bool ok = true;
    try {
        if (!WriteMetadataAndConfiguration(FA, metadata, handle)) {
            ErrorText = "Error on writing of DXR metadata.";
            ok = false;
        }
        // Door changes and temperatures that came after the last cycle whose
        // time stamp fits belong to no cycle of the file.
        auto fits = [&](uint32_t SampleNumber) { return SampleNumber <= recordable; };
        if (ok && q60) {
            for (uint32_t entry : Model.DoorChanges) {
                if (!fits(entry & 0x7FFFFFFFu))
                    continue;
                if (!q60->RecordDoorChange(handle, entry)) {
                    ErrorText = "Error on writing of DXR door status changes.";
                    ok = false;
                    break;
                }
            }
            const int sensors = FA->CycleTab ? FA->CycleTab->SensorCount : 0;
            for (int s = 0; ok && s < sensors && s < 32; ++s) {
                const auto &list = Model.TempLists[static_cast<size_t>(s)];
                if (!list)
                    continue;
                for (const TTempEntry &t : *list) {
                    if (!fits(t.SampleNumber))
                        continue;
                    if (!q60->RecordTemperature(handle, static_cast<uint8_t>(s + 1), t.Text, t.SampleNumber)) {
                        // The following sensors are still written.
                        ErrorText = "Error on writing of DXR sensor temperatures.";
                        break;
                    }
                }
            }
            if (!ErrorText.empty())
                ok = false;
        }
        if (ok && q60) {
            std::vector<short> cycle(Model.Elements.size(), 0);
            uint32_t n = 0;
            for (int i = 0; i < MaxCount && ok; ++i) {
                for (size_t e = 0; e < Model.Elements.size(); ++e) {
                    const TSignalSeriesData &d = *Model.Elements[e].Data;
                    // A shorter series keeps its previous value in later cycles.
                    if (d.Count() > static_cast<size_t>(i))
                        cycle[e] = static_cast<short>(static_cast<uint16_t>(RoundedValue(d, static_cast<size_t>(i))));
                }
                if (!q60->RecordCycleValues(handle, n, cycle.data())) {
                    ErrorText = "Error on writing of signal values.";
                    ok = false;
                }
            }
        }
    } catch (const std::exception &e) {
        ErrorText = e.what();
        ok = false;
    }
    if (!CloseSignalFileBuilderHandle(handle)) {
        if (ok)
            ErrorText = "Error on closing of DXR signal file.";
        ok = false;
        // A builder that could not close is left to the library; its file is
        // removed by the caller.
    }
    return ok;
}

bool WriteOld(const std::string &TempName, const std::string &FileName, int Version, TKeloFA *FA, const TSignalSeriesModel &Model, int MaxCount,
              bool EightBit, std::string &ErrorText)
{
    std::unique_ptr<TkeloSignalHeader> header = CreateSignalHeader(static_cast<uint8_t>(Version), FA, true);
    if (!header || header->ErrorCode != 0) {
        ErrorText = "Error on creating of KELO signal file header.";
        return false;
    }
    errno = 0;
    std::ofstream out(TempName, std::ios::binary | std::ios::trunc);
    if (!out) {
        ErrorText = "Error on opening of KELO signal file.\r\nCannot write " + FileName + ": " +
                    std::strerror(errno != 0 ? errno : EIO) + ".";
        return false;
    }
    if (!WriteSignalHeader(out, *header) || !out.flush()) {
        ErrorText = "Error on writing of KELO signal file header.";
        return false;
    }
    std::vector<char> buffer;
    buffer.reserve(1 << 16);
    for (int i = 0; i < MaxCount; ++i) {
        for (const auto &series : Model.Elements) {
            const TSignalSeriesData &d = *series.Data;
            if (d.Count() <= static_cast<size_t>(i))
                continue;
            const int v = RoundedValue(d, static_cast<size_t>(i));
            buffer.push_back(static_cast<char>(v & 0xFF));
            if (!EightBit)
                buffer.push_back(static_cast<char>(v >> 8));
        }
        if (buffer.size() >= (1 << 16) - 512 || i + 1 == MaxCount) {
            if (!out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
                ErrorText = "Error on writing of signal values.";
                return false;
            }
            buffer.clear();
        }
    }
    out.flush();
    out.close();
    if (out.fail()) {
        ErrorText = "Error on writing of signal values.";
        return false;
    }
    return true;
}

std::string Trimmed(const char *Field, size_t Size)
{
    std::string s(Field, strnlen(Field, Size));
    s = TextCodec::Win1252ToUtf8(s);
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Builds the area of a file from its header (data model of the graph).
void FillAreaFromHeader(TKeloFAQ60 &FA, const TkeloSignalHeader &H, const RECORDING_METADATA *Meta, bool EightBit)
{
    const int elements = H.GetElemCount();
    const int sensors = H.GetSensorCount();
    FA.SensorCount = static_cast<uint8_t>(sensors);
    FA.DataByteCount = EightBit ? 1 : 2;
    TKeloCycleTab &tab = *FA.CycleTab;
    tab.SensorCount = static_cast<uint8_t>(sensors);
    tab.ElemCount = static_cast<uint16_t>(elements);
    int smallest = 255;
    for (int i = 0; i < elements; ++i)
        smallest = std::min<int>(smallest, H.GetElemSensorOffset(static_cast<uint8_t>(i)));
    for (int i = 0; i < elements; ++i) {
        TKeloCycleTabElem *e = tab.GetElem(i);
        e->Group = static_cast<uint32_t>(elements - i);
        e->ElemNo = H.GetElemNumber(static_cast<uint8_t>(i));
        e->Address = H.GetElemSensorOffset(static_cast<uint8_t>(i));
        const int sensorIndex = (e->Address - smallest) / 32;
        e->Flags = H.GetSensorFlags(static_cast<uint8_t>(sensorIndex));
        e->Name = (Meta && sensorIndex < RECORDING_MAX_SENSORS)
                      ? Trimmed(Meta->sensorNames[sensorIndex], RECORDING_TEXT_SIZE)
                      : std::string();
    }
}

void AppendLine(std::string &Text, const std::string &Line)
{
    Text += "\r\n";
    Text += Line;
}

// A DXR file's opening time counts the local standard-time clock less one hour (the clock
// of the recording libraries, which the file format keeps); the user reads it as the clock
// on the wall showed it then, daylight saving included.
TDateTime RecordingClockTime(TDateTime Stored)
{
    // UTC = local standard time + bias: the bias of the moment itself, found from the stored
    // clock's and taken again at the moment so found (they differ only near a change of zone).
    const long long stored = std::llround((Stored - 25569.0) * 86400.0);
    long long moment = stored + 3600 + 60LL * standardTimeBiasMinutes(stored);
    moment = stored + 3600 + 60LL * standardTimeBiasMinutes(moment);
    return UnixToLocalDateTime(int64_t(moment));
}

std::string DxrInfoText(void *Handle)
{
    std::string text;
    std::string a, b, c, d;
    if (DecodeSoftwareInfo(Handle, a, b)) {
        AppendLine(text, a);
        AppendLine(text, b);
    } else {
        AppendLine(text, "Error DxrGetSoftwareInfo");
    }
    if (DecodeCopyright(Handle, a))
        AppendLine(text, a);
    else
        AppendLine(text, "Error DxrGetCopyright");
    if (DecodeContentInfo(Handle, a))
        AppendLine(text, a);
    else
        AppendLine(text, "Error DxrGetContentInfo");
    if (DecodeUserInfo(Handle, a, b)) {
        AppendLine(text, a);
        AppendLine(text, b);
    } else {
        AppendLine(text, "Error DxrGetUserInfo");
    }
    if (DecodeSystemInfo(Handle, a, b, c, d)) {
        AppendLine(text, a);
        AppendLine(text, b);
        AppendLine(text, d);
        AppendLine(text, c);
    } else {
        AppendLine(text, "Error DxrGetSystemInfo");
    }
    TDateTime when{};
    if (DecodeTimeAndPlaceInfo(Handle, when, a))
        AppendLine(text, FormatDateTime("dd.mm.yyyy hh:nn:ss", RecordingClockTime(when)) + ": " + a);
    else
        AppendLine(text, "Error DxrGetTimeAndPlaceInfo");
    AppendLine(text, std::to_string(getDoorStatusChangeCount(Handle)));
    return text;
}

// The temperatures of one sensor, read out of the file before its cycles (a
// few entries, and the decoder is then the cycles' alone), taken as the
// samples pass.
struct TTempCursor {
    struct TEntry {
        int Sample = 0;   // counted from 1
        signed char Value = 0;
    };
    std::vector<TEntry> Entries;
    size_t Next = 0;
    int Current = -128;

    // The entries up to the first that cannot be read.
    void Load(void *Handle, int Sensor)
    {
        const int count = getTemperatureCount(Handle, Sensor);
        for (int i = 1; i <= count; ++i) {
            int number = 0;
            long long stamp = 0;
            signed char value = 0;
            if (!getTemperature(Handle, Sensor, i, &number, &stamp, &value))
                break;
            Entries.push_back({number, value});
        }
    }
    bool HasNext() const { return Next < Entries.size(); }
    // The temperature valid at SampleIndex (0-based).
    int At(int SampleIndex)
    {
        while (HasNext() && static_cast<long long>(Entries[Next].Sample) - 1 <= SampleIndex)
            Current = Entries[Next++].Value;
        return Current;
    }
    // At(First + i) for i below Count onto Series, a run of equal values at a
    // time (a temperature holds for thousands of cycles): each run goes in
    // without a copy of its values, its level of detail without a scan.
    void AppendTo(TSignalSeriesData &Series, int First, size_t Count)
    {
        size_t i = 0;
        while (i < Count) {
            const int value = At(First + static_cast<int>(i));
            // Up to the next change (At leaves it after First + i).
            size_t end = Count;
            if (HasNext())
                end = static_cast<size_t>(std::clamp<long long>(static_cast<long long>(Entries[Next].Sample) - 1 - First,
                                                                static_cast<long long>(i) + 1,
                                                                static_cast<long long>(Count)));
            Series.AppendRepeated(value, end - i);
            i = end;
        }
    }
};

// The door series' value of a cycle's door states: 10 both closed, 20 both
// open, 15 otherwise.
int DoorValue(unsigned char Left, unsigned char Right)
{
    return (Left == 0 && Right == 0) ? 10 : (Left == 100 && Right == 100) ? 20 : 15;
}

// Cycles of a DXR file in blocks of rows (one 16-bit value per element),
// with the door value of every cycle (the temperatures go as runs, through
// TTempCursor).
struct TCycleBlock {
    uint16_t *Rows = nullptr;
    int *Doors = nullptr;
    size_t Filled = 0;
};

class TCycleBlockReader {
public:
    // The rows reach a block past the cache, so its size is not bound by
    // the cache: 4096 cycles measured faster than 8192 (the last block is
    // taken after the decoding, alone), and as fast as 1024; the blocks
    // under way then keep the decoding going while the system holds the
    // taker up for a millisecond.
    static constexpr size_t BlockCycles = 4096;
    // The last cycles of a file go in blocks of this many, so that little is
    // left to take once they are decoded.
    static constexpr size_t TailCycles = 512;

    TCycleBlockReader(void *Handle, size_t ElementCount)
        : handle_(Handle), elements_(ElementCount), rows_(StageCycles * ElementCount)
    {
    }

    // Up to Most (at most BlockCycles) cycles into Block (its rows and doors
    // have room for BlockCycles); false after the last cycle. Past the
    // cache: the cycles are decoded into rows and doors of the reader's own,
    // a few dozen at a time, and copied into the block without fetching the
    // block's lines, which another thread reads. Writing a line that another processor has read
    // waits for that processor: decoding into the block itself made the
    // taker, reading from the decoding processor, twice as slow in some runs,
    // and the door values alone, written one by one into the block, made
    // opening a file up to a seventh slower in others.
    bool Fill(TCycleBlock &Block, bool PastTheCache, size_t Most = BlockCycles)
    {
        Most = std::min(Most, BlockCycles);
        size_t filled = 0;
        while (more_ && filled < Most) {
            const size_t most = std::min(StageCycles, Most - filled);
            uint16_t *rows = PastTheCache ? rows_.data() : Block.Rows + filled * elements_;
            int *doors = PastTheCache ? doors_.data() : Block.Doors + filled;
            size_t staged = 0;
            while (staged < most) {
                if (!readNextCycle(handle_, reinterpret_cast<short *>(rows + staged * elements_), &number_, &stamp_,
                                   &left_, &right_)) {
                    more_ = false;
                    break;
                }
                doors[staged] = DoorValue(left_, right_);
                ++staged;
            }
            if (PastTheCache) {
                CopyPastTheCache(Block.Rows + filled * elements_, rows, staged * elements_ * sizeof(uint16_t));
                CopyPastTheCache(Block.Doors + filled, doors, staged * sizeof(int));
            }
            filled += staged;
        }
#if defined(__SSE2__)
        if (PastTheCache)
            _mm_sfence();
#endif
        Block.Filled = filled;
        return filled > 0;
    }

private:
    // Cycles decoded before they go to the block: 64 rows of 88 values are
    // 11 KB, and 64 rows of any size end on a 16-byte boundary, so that every
    // copy but a block's last starts and ends on one.
    static constexpr size_t StageCycles = 64;

    static void CopyPastTheCache(void *To, const void *From, size_t Bytes)
    {
        size_t done = 0;
#if defined(__SSE2__)
        if ((reinterpret_cast<uintptr_t>(To) & 15) == 0)
            for (; done + 16 <= Bytes; done += 16)
                _mm_stream_si128(reinterpret_cast<__m128i *>(static_cast<char *>(To) + done),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                     static_cast<const char *>(From) + done)));
#endif
        std::memcpy(static_cast<char *>(To) + done, static_cast<const char *>(From) + done, Bytes - done);
    }

    void *handle_;
    size_t elements_;
    std::vector<uint16_t> rows_;
    std::array<int, StageCycles> doors_{};
    int number_ = 0;
    long long stamp_ = 0;
    unsigned char left_ = 0, right_ = 0;
    bool more_ = true;
};

// The thread that puts blocks of cycles into the series while the caller
// decodes the next ones (writing the values into the series costs about half
// of decoding them, and the two overlap), with the blocks under way, kept
// from one file to the next: starting a thread and taking megabytes of fresh
// memory for its blocks (which the system clears page by page as they are
// first written) cost a few percent of every open. A block is handed over by
// counting it put, without a call into the system; the taker, once it has
// taken every block put, looks again a moment later instead of being woken
// for each one (the wake-up, a call into the system on the decoding thread
// and on a virtual machine an interrupt sent to another processor, cost as
// much as decoding a few dozen cycles, for every block). One file at a time.
class TCycleTaker {
public:
    static constexpr size_t Slots = 4;

    static TCycleTaker &Instance()
    {
        static TCycleTaker taker;
        return taker;
    }
    TCycleTaker(const TCycleTaker &) = delete;
    TCycleTaker &operator=(const TCycleTaker &) = delete;

    // Starts taking the blocks of one file into Take: false, and nothing
    // started, when no thread or no memory for the blocks can be had or
    // another file is being read through it.
    bool Begin(size_t ElementCount, std::function<void(const TCycleBlock &)> Take)
    {
        std::unique_lock<std::mutex> use(use_, std::try_to_lock);
        if (!use.owns_lock())
            return false;
        try {
            if (!thread_.joinable())
                thread_ = std::thread([this] { Serve(); });
            if (ElementCount > elements_) {
                elements_ = 0;
                for (TSlot &s : slots_) {
                    // Left uninitialised: every row is written before it is taken.
                    s.Rows.reset();
                    s.Rows.reset(new uint16_t[TCycleBlockReader::BlockCycles * ElementCount]);
                    s.Doors.reset(new int[TCycleBlockReader::BlockCycles]);
                    s.Block.Rows = s.Rows.get();
                    s.Block.Doors = s.Doors.get();
                }
                elements_ = ElementCount;
            }
        } catch (const std::exception &) {
            return false;
        }
        take_ = std::move(Take);
        using_ = std::move(use);
        {
            std::lock_guard<std::mutex> lock(lock_);
            head_ = 0;
            put_.store(0);
            tail_.store(0);
            failed_.store(false);
            error_ = nullptr;
            done_ = false;
            running_ = true;
        }
        changed_.notify_all();
        return true;
    }
    // The block to fill next, once the taker has taken the one that was there;
    // null when the taker stopped on an error (Finish gives it).
    TCycleBlock *Free()
    {
        if (!RoomFor(head_)) {
            waiting_.store(true);
            std::unique_lock<std::mutex> lock(lock_);
            changed_.wait(lock, [this] { return RoomFor(head_); });
            waiting_.store(false);
        }
        return failed_.load() ? nullptr : &slots_[head_ % Slots].Block;
    }
    // The block Free gave is filled. The taker is woken only when it has
    // fallen behind, asleep with a block waiting already: on a busy machine
    // its moment may last far longer.
    void Put()
    {
        put_.store(++head_);
        if (head_ - tail_.load() >= 2 && asleep_.load()) {
            std::lock_guard<std::mutex> lock(lock_);
            changed_.notify_all();
        }
    }
    // Every block is put: waits until the taker has taken them, and throws
    // what it threw.
    void Finish()
    {
        {
            std::unique_lock<std::mutex> lock(lock_);
            done_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !running_; });
        }
        take_ = nullptr;
        const std::exception_ptr error = error_;
        error_ = nullptr;
        std::unique_lock<std::mutex> use = std::move(using_);
        use.unlock();
        if (error)
            std::rethrow_exception(error);
    }

private:
    TCycleTaker() = default;
    ~TCycleTaker()
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    struct TSlot {
        std::unique_ptr<uint16_t[]> Rows;
        std::unique_ptr<int[]> Doors;
        TCycleBlock Block;
    };

    bool RoomFor(size_t Head) const { return failed_.load() || Head - tail_.load() < Slots; }

    void Serve()
    {
        // How long the taker waits for the next block before it looks again.
        constexpr auto Moment = std::chrono::microseconds(50);
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || running_; });
            if (stop_)
                return;
            size_t taken = tail_.load();
            for (;;) {
                if (taken < put_.load(std::memory_order_acquire)) {
                    lock.unlock();
                    bool failed = false;
                    try {
                        take_(slots_[taken % Slots].Block);
                    } catch (...) {
                        error_ = std::current_exception();
                        failed = true;
                    }
                    if (failed)
                        failed_.store(true);
                    tail_.store(++taken);
                    lock.lock();
                    // The caller waits for room only when every block is under way.
                    if (failed || waiting_.load())
                        changed_.notify_all();
                    if (failed)
                        break;
                    continue;
                }
                if (done_)
                    break;
                asleep_.store(true);
                changed_.wait_for(lock, Moment,
                                  [&] { return done_ || taken < put_.load(std::memory_order_acquire); });
                asleep_.store(false);
            }
            running_ = false;
            changed_.notify_all();
        }
    }

    std::mutex use_;                      // one file at a time
    std::unique_lock<std::mutex> using_;  // held from Begin to Finish
    std::thread thread_;
    std::array<TSlot, Slots> slots_;
    size_t elements_ = 0;                 // the rows of the blocks have room for this many values
    std::function<void(const TCycleBlock &)> take_;
    size_t head_ = 0;                     // blocks put, the caller's own count
    std::atomic<size_t> put_{0};          // blocks put, as the taker sees them
    std::atomic<size_t> tail_{0};         // blocks taken
    std::atomic<bool> waiting_{false};    // the caller waits for room
    std::atomic<bool> asleep_{false};     // the taker waits for a block
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    std::mutex lock_;                     // the flags below
    std::condition_variable changed_;
    bool running_ = false, done_ = false, stop_ = false;
};

// One file's blocks through the taker; where it cannot be had, Threaded is
// false and the caller takes each block itself.
class TCycleBlockPipe {
public:
    TCycleBlockPipe(size_t ElementCount, std::function<void(const TCycleBlock &)> Take)
        : threaded_(TCycleTaker::Instance().Begin(ElementCount, std::move(Take)))
    {
    }
    TCycleBlockPipe(const TCycleBlockPipe &) = delete;
    TCycleBlockPipe &operator=(const TCycleBlockPipe &) = delete;
    ~TCycleBlockPipe()
    {
        if (threaded_ && !finished_) {
            try {
                Finish();
            } catch (...) {
            }
        }
    }

    bool Threaded() const { return threaded_; }
    TCycleBlock *Free() { return TCycleTaker::Instance().Free(); }
    void Put() { TCycleTaker::Instance().Put(); }
    void Finish()
    {
        finished_ = true;
        TCycleTaker::Instance().Finish();
    }

private:
    bool threaded_;
    bool finished_ = false;
};

} // namespace

namespace {

TSignalMemoryProbe &MemoryProbe()
{
    static TSignalMemoryProbe probe;
    return probe;
}

} // namespace

void SetSignalReadMemoryProbe(TSignalMemoryProbe Probe) { MemoryProbe() = std::move(Probe); }

uint64_t SignalReadMemoryAvailable()
{
    return MemoryProbe() ? MemoryProbe()() : MemoryAvailableToProgram();
}

bool IsDxrFileName(const std::string &FileName)
{
    return Upper(fs::path(FileName).extension().string()) == ".DXR";
}

bool WriteSignalFileData(const std::string &FileName, int Version, TKeloFA *FA, const TSignalSeriesModel &Model,
                         bool EightBit, uint16_t MeasuredCycleTimeUs, std::string &ErrorText)
{
    ErrorText.clear();
    if (!FA) {
        ErrorText = "No KELO Function Area assigned.";
        return false;
    }
    if (Version < 1 || Version > 6) {
        ErrorText = "Error on creating of KELO signal file header.";
        return false;
    }
    const int maxCount = Model.MaxSeriesCount();
    // Written beside the file under a fresh name and renamed over it: the file stays whole
    // until the new one is, and the writers open only a name made for them.
    TReplacementFile file(FileName);
    file.CloseForOthers();
    if (!file.Ok()) {
        ErrorText = (Version == 6 ? "Error on opening of DXR signal file." : "Error on opening of KELO signal file.") +
                    std::string("\r\n") + file.Error() + ".";
        return false;
    }
    const std::string &temp = file.TempName();
    bool ok = false;
    try {
        TCycleTimeSwap swap(FA, MeasuredCycleTimeUs);
        ok = Version == 6 ? WriteDxr(temp, FileName, FA, Model, maxCount, ErrorText)
                          : WriteOld(temp, FileName, Version, FA, Model, maxCount, EightBit, ErrorText);
    } catch (const std::exception &e) {
        ErrorText = e.what();
        ok = false;
    }
    if (ok && !file.Commit()) {
        ErrorText = "Error on replacing of signal file " + FileName + ": " + file.Reason();
        ok = false;
    }
    return ok;
}

TSignalReadResult ReadSignalFileData(const std::string &FileName, TSignalSeriesModel &Model,
                                     TSignalFileContent &Content, std::string &ErrorText,
                                     const TSignalReadProgress &Progress)
{
    ErrorText.clear();
    Content = TSignalFileContent{};
    // A pipe or a folder of that name would hold the program up or read as nothing.
    ErrorText = NotARegularFile(FileName);
    if (!ErrorText.empty())
        return TSignalReadResult::Failed;
    Content.IsDxr = IsDxrFileName(FileName);
    void *handle = nullptr;
    RECORDING_METADATA metadata;
    Sig5Header raw5{};
    int cycles = 0;
    struct TDecoderCloser {
        void *&h;
        ~TDecoderCloser()
        {
            if (h)
                closeSignalFileDecoder(h);
        }
    } closer{handle};

    std::unique_ptr<TkeloSignalHeader> header;
    std::ifstream in;
    if (Content.IsDxr) {
        handle = openSignalFileDecoder(FileName.c_str());
        if (!handle)
            return TSignalReadResult::DxrNotOpened;
        if (!readSignalFileMetadata(handle, &metadata, &cycles) ||
            !createSig5HeaderFromRecordingMetadata(&metadata, &raw5))
            return TSignalReadResult::MetadataNotRead;
        header = CreateSignalHeader(5, nullptr, false);
        std::memcpy(header->HeaderBytes, raw5.bytes, SIG5_HEADER_SIZE);
    } else {
        in.open(FileName, std::ios::binary);
        if (!in)
            return TSignalReadResult::NotASignalFile;
        header = ReadSignalHeader(in);
        if (!header)
            return TSignalReadResult::NotASignalFile;
    }
    Content.FileVersion = Content.IsDxr ? 6 : header->GetVersion();

    long long valueBytes = 0;   // old file: the bytes of values it held when opened
    try {
        const int elements = header->GetElemCount();
        const int sensors = header->GetSensorCount();
        const long period = header->GetSamplePeriod();
        if (period * elements > 65535) {
            Content.CycleTimeOverflow = true;
            throw std::range_error("Range check error");
        }
        bool eightBit = false;
        if (!Content.IsDxr) {
            for (int i = 0; i < elements; ++i) {
                // The sensor flags of each element: bit 4 marks 12-bit values.
                int smallest = 255;
                for (int k = 0; k < elements; ++k)
                    smallest = std::min<int>(smallest, header->GetElemSensorOffset(static_cast<uint8_t>(k)));
                const int s = (header->GetElemSensorOffset(static_cast<uint8_t>(i)) - smallest) / 32;
                if ((header->GetSensorFlags(static_cast<uint8_t>(s)) & 0x10) == 0)
                    eightBit = true;
            }
        }
        TKeloDevInfo info;
        info.Kind = KeloKindFA;
        info.Id = 0;
        Content.FA = std::make_unique<TKeloFAQ60>(info);
        TKeloFAQ60 &fa = *Content.FA;
        fa.CycleTime = static_cast<uint16_t>(period * elements);
        FillAreaFromHeader(fa, *header, Content.IsDxr ? &metadata : nullptr, eightBit);
        Content.EightBit = eightBit;
        if (KeloCycleTabs) {
            if (Content.IsDxr)
                KeloCycleTabs->FindElemComb(fa.CycleTab);
            else
                KeloCycleTabs->FindElemComb2(fa.CycleTab);
        }

        // Values are 8-bit when the last element's sensor lacks bit 4.
        bool eightBitValues = false;
        if (!Content.IsDxr && elements > 0)
            eightBitValues = (fa.CycleTab->GetElem(elements - 1)->Flags & 0x10) == 0;
        if (Content.IsDxr) {
            fa.RegistrySlot = metadata.elementGroupValue;
            Content.CycleCountInFile = cycles;
            fa.AnaData.AnalyzerText = Trimmed(metadata.mainSourceName, RECORDING_TEXT_SIZE);
            fa.AnaData.DeviceNumberText = Trimmed(metadata.mainSourceText1, RECORDING_TEXT_SIZE);
            fa.AnaData.DeviceAddress = metadata.mainSourceValue;
            fa.AnaData.FirmwareText = Trimmed(metadata.mainSourceText2, RECORDING_TEXT_SIZE);
            for (int s = 0; s < 32; ++s) {
                TKeloSensorRecord rec;
                rec.TypeName = Trimmed(metadata.sensorProductNames[s], RECORDING_TEXT_SIZE);
                rec.IdText = Trimmed(metadata.sensorTexts1[s], RECORDING_TEXT_SIZE);
                rec.FirmwareText = Trimmed(metadata.sensorTexts2[s], RECORDING_TEXT_SIZE);
                fa.SetSensorRecord(s, rec);
            }
        } else if (elements > 0) {
            std::error_code ec;
            const auto size = static_cast<long long>(fs::file_size(FileName, ec));
            valueBytes = ec ? 0 : std::max(0LL, size - header->GetHeaderSize());
            const long long cycles = valueBytes / (eightBitValues ? elements : 2 * elements);
            if (cycles > std::numeric_limits<int>::max() - 1) {
                ErrorText = "Signal file " + FileName + " holds " + std::to_string(cycles) +
                            " cycles, more than a graph can show.";
                Content.FA.reset();
                return TSignalReadResult::Failed;
            }
            Content.CycleCountInFile = static_cast<int>(cycles);
        }

        // Room for the cycles the file holds, all in one arena. An old file's
        // length is what it holds (and it is read no further), so its series
        // never grow beyond (a last cycle cut short leaves one value more in
        // the first series); a DXR file's count comes from its directory,
        // which a damaged file may inflate: not taken beyond a few million
        // cycles there, the series grow if there are more.
        const size_t expected = Content.IsDxr
                                    ? static_cast<size_t>(std::clamp(Content.CycleCountInFile, 0, 1 << 22))
                                    : static_cast<size_t>(Content.CycleCountInFile) + 1;
        const TSampleKind elementKind = Content.IsDxr || !eightBit ? TSampleKind::U16 : TSampleKind::U8;
        size_t bytes = static_cast<size_t>(std::max(elements, 0)) * TSignalSeriesData::ReserveBytes(elementKind, expected);
        if (Content.IsDxr)
            bytes += TSignalSeriesData::ReserveBytes(TSampleKind::U8, expected) +
                     static_cast<size_t>(std::clamp(sensors, 0, 16)) *
                         TSignalSeriesData::ReserveBytes(TSampleKind::S8, expected);
        // An old file is read whole: one that needs more memory than the machine can give
        // would end in the system's out-of-memory kill, after minutes of reading.
        if (!Content.IsDxr && elements > 0) {
            const uint64_t available = SignalReadMemoryAvailable();
            if (bytes > available) {
                ErrorText = "Signal file " + FileName + " holds " + std::to_string(Content.CycleCountInFile) +
                            " cycles; reading them needs " + std::to_string((bytes >> 20) + 1) +
                            " MB of memory, more than the " + std::to_string(available >> 20) +
                            " MB this machine can give now. The file is not read.";
                Content.FA.reset();
                return TSignalReadResult::Failed;
            }
        }
        if (expected > 0 && elements > 0) {
            Model.Arena = TSeriesArena::ForRecording(bytes);
            Model.Arena->PrefaultInBackground();
        }
        Model.CreateElementSeries(elements, Content.IsDxr ? false : eightBit);
        if (Content.IsDxr)
            Model.CreateDoorAndTemps(sensors);
        for (auto &s : Model.Elements)
            s.Data->Reserve(expected);
        if (Model.Door)
            Model.Door->Data->Reserve(expected);
        for (auto &t : Model.Temps)
            t.Data->Reserve(expected);
        Model.Arena.reset();

        std::vector<TTempCursor> temps;
        if (Content.IsDxr) {
            Content.InfoText = DxrInfoText(handle);
            temps.resize(std::min(sensors, 16));
            for (int s = 1; s <= static_cast<int>(temps.size()); ++s)
                temps[static_cast<size_t>(s - 1)].Load(handle, s);
        }

        const int last = Model.LastSeriesIndex();
        int seriesIndex = 2;
        int sampleIndex = 0;
        int lowest = 32767, highest = -32768;
        uint8_t doorValue = 10;
        const int perCycle = Content.IsDxr ? metadata.elementCount : 0;
        std::vector<short> values(static_cast<size_t>(std::max(perCycle, 1)));
        std::vector<unsigned char> block(16384);
        auto takeValue = [&](int value) {
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
            if (seriesIndex >= 2 && seriesIndex <= last)
                Model.Elements[static_cast<size_t>(seriesIndex - 2)].Data->Append(value);
            ++seriesIndex;
            if (seriesIndex <= last)
                return;
            if (Content.IsDxr) {
                Model.Door->Data->Append(doorValue);
                for (size_t s = 0; s < temps.size(); ++s)
                    Model.Temps[s].Data->Append(temps[s].At(sampleIndex));
            }
            seriesIndex = 2;
            ++sampleIndex;
        };
        if (Content.IsDxr) {
            int number = 0;
            long long stamp = 0;
            unsigned char left = 0, right = 0;
            if (perCycle > 0 && perCycle == last - 1) {
                // One value per element series in every cycle: the decoder
                // writes the cycles straight into a block of rows, which the
                // series then take (each its column at once).
                TCycleBlockReader reader(handle, static_cast<size_t>(perCycle));
                std::vector<TSignalSeriesData *> targets;
                for (auto &e : Model.Elements)
                    targets.push_back(e.Data.get());
                // The element, door and temperature series (and the
                // temperatures' cursors) are the taker's alone until the
                // pipe is finished.
                int taken = 0;
                auto take = [&](const TCycleBlock &Block) {
                    TSignalSeriesData::AppendRows(targets.data(), targets.size(), Block.Rows, Block.Filled,
                                                  static_cast<size_t>(perCycle));
                    Model.Door->Data->AppendValues(Block.Doors, Block.Filled);
                    for (size_t s = 0; s < temps.size(); ++s)
                        temps[s].AppendTo(*Model.Temps[s].Data, taken, Block.Filled);
                    taken += static_cast<int>(Block.Filled);
                };
                TCycleBlockPipe pipe(static_cast<size_t>(perCycle), take);
                if (pipe.Threaded()) {
                    while (TCycleBlock *block = pipe.Free()) {
                        const bool last = cycles - sampleIndex <= static_cast<int>(2 * TCycleBlockReader::BlockCycles);
                        if (!reader.Fill(*block, true,
                                         last ? TCycleBlockReader::TailCycles : TCycleBlockReader::BlockCycles))
                            break;
                        sampleIndex += static_cast<int>(block->Filled);
                        pipe.Put();
                    }
                    pipe.Finish();
                } else {
                    std::vector<uint16_t> rows(TCycleBlockReader::BlockCycles * static_cast<size_t>(perCycle));
                    std::vector<int> doors(TCycleBlockReader::BlockCycles);
                    TCycleBlock block{rows.data(), doors.data(), 0};
                    while (reader.Fill(block, false)) {
                        take(block);
                        sampleIndex += static_cast<int>(block.Filled);
                    }
                }
                for (const auto &e : Model.Elements) {
                    int mn = 0, mx = 0;
                    if (e.Data->MinMax(0, e.Data->Count(), mn, mx)) {
                        lowest = std::min(lowest, mn);
                        highest = std::max(highest, mx);
                    }
                }
            } else {
                while (perCycle > 0 && readNextCycle(handle, values.data(), &number, &stamp, &left, &right)) {
                    doorValue = static_cast<uint8_t>(DoorValue(left, right));
                    for (int i = 0; i < perCycle; ++i)
                        takeValue(static_cast<uint16_t>(values[static_cast<size_t>(i)]));
                }
            }
        } else if (elements > 0) {
            // 16-bit values of 16-bit series go a block of whole cycles at a
            // time, each series taking its column at once (as a DXR file's
            // cycles do); 8-bit values, and what is left of a cycle cut
            // short, value by value.
            const size_t cycleBytes = static_cast<size_t>(elements) * (eightBitValues ? 1 : 2);
            bool rows = !eightBitValues && !eightBit;
            std::vector<uint16_t> rowValues;
            std::vector<TSignalSeriesData *> targets;
            if (rows) {
                block.resize(std::max<size_t>(1, 65536 / cycleBytes) * cycleBytes);
                for (auto &e : Model.Elements)
                    targets.push_back(e.Data.get());
            }
            // No further than the file reached when it was opened: a file
            // that grows meanwhile is not followed.
            long long done = 0, told = 0;
            while (done < valueBytes) {
                const auto want = static_cast<std::streamsize>(
                    std::min<long long>(static_cast<long long>(block.size()), valueBytes - done));
                in.read(reinterpret_cast<char *>(block.data()), want);
                const auto got = static_cast<size_t>(in.gcount());
                if (got == 0)
                    break;
                done += static_cast<long long>(got);
                if (Progress && done - told >= (1 << 20)) {
                    told = done;
                    if (!Progress(done, valueBytes)) {
                        Content.FA.reset();
                        return TSignalReadResult::Cancelled;
                    }
                }
                size_t i = 0;
                // Whole cycles only while every value so far went in whole cycles.
                rows = rows && seriesIndex == 2;
                if (rows) {
                    const size_t cycles = got / cycleBytes;
                    rowValues.resize(cycles * static_cast<size_t>(elements));
                    for (size_t k = 0; k < rowValues.size(); ++k)
                        rowValues[k] = static_cast<uint16_t>(block[2 * k] | (block[2 * k + 1] << 8));
                    TSignalSeriesData::AppendRows(targets.data(), targets.size(), rowValues.data(), cycles,
                                                  static_cast<size_t>(elements));
                    sampleIndex += static_cast<int>(cycles);
                    i = cycles * cycleBytes;
                }
                if (eightBitValues) {
                    for (; i < got; ++i)
                        takeValue(block[i]);
                } else {
                    // A block that ends after a low byte drops that byte.
                    for (; i + 1 < got; i += 2)
                        takeValue(block[i] | (block[i + 1] << 8));
                }
            }
            if (!targets.empty()) {
                for (const auto &e : Model.Elements) {
                    int mn = 0, mx = 0;
                    if (e.Data->MinMax(0, e.Data->Count(), mn, mx)) {
                        lowest = std::min(lowest, mn);
                        highest = std::max(highest, mx);
                    }
                }
            }
        }
        Content.Lowest = lowest;
        Content.Highest = highest;
    } catch (const std::bad_alloc &) {
        ErrorText = "Not enough memory to read signal file " + FileName + ".";
        Content.FA.reset();
        return TSignalReadResult::Failed;
    } catch (const std::exception &e) {
        ErrorText = e.what();
        if (Content.CycleTimeOverflow)
            ErrorText += " (AkqIntv,NumElems)";
        Content.FA.reset();
        return TSignalReadResult::Failed;
    }
    return TSignalReadResult::Ok;
}

std::string RecordingUnsavableReason(const TKeloFA *FA)
{
    if (!FA)
        return std::string();
    std::string reason = SignalHeaderProblem(5, FA);
    if (reason.empty())
        return reason;
    // The identifier of a recording is the short name of the area's element combination.
    if (FA->CycleTab && FA->CycleTab->ShortName.empty())
        reason += "\r\nThe function area matches no element combination of the definition file, so its "
                  "signals have no identifier" +
                  std::string(DefinitionFileMissing ? " (the program has no definition file)." : ".");
    return reason;
}
