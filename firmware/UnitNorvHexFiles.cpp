/*
 * Converts Intel HEX text to bytes and back. On the way in, THexTextFile cuts a 64 KB block buffer
 * into lines, ParseHexRecord checks and decodes one line, and ReadHexFileData repeats both until
 * the end record. On the way out, FormatHexRecord builds a line and LogHexRecord hands it to the
 * log. IoResult carries the system's error and Code the record error; Code is written on failure,
 * so the returned bool must be looked at first.
 */
#include "UnitNorvHexFiles.h"

#include "UnitNorvLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0..15 for a hex digit of either case, 0xFF for anything else.
constexpr std::array<uint8_t, 256> MakeHexDigitTable()
{
    // The braces matter: before C++20 a constexpr function may not hold an uninitialised local.
    std::array<uint8_t, 256> t{};
    for (auto &v : t)
        v = 0xFF;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = uint8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) {
        t[c] = uint8_t(c - 'A' + 10);
        // Lower-case letters lie 32 above upper-case ones in ASCII: 'B' is 66 and 'b' is 98, and
        // both get 11.
        t[c + 32] = uint8_t(c - 'A' + 10);
    }
    return t;
}

constexpr std::array<uint8_t, 256> HexDigit = MakeHexDigitTable();
constexpr char UpperHex[] = "0123456789ABCDEF";

inline bool PairAt(const char *p, uint8_t &Value)
{
    // The cast keeps a character above 0x7F from becoming a negative index where char is signed.
    const uint8_t hi = HexDigit[uint8_t(p[0])];
    const uint8_t lo = HexDigit[uint8_t(p[1])];
    // Digits use the low four bits, while 0xFF also sets the high ones, so one test covers both
    // characters: "4G" gives 0x04 | 0xFF = 0xFF and is refused.
    if ((hi | lo) & 0xF0)
        return false;
    Value = uint8_t(hi << 4 | lo);
    return true;
}

void ClearRecord(uint8_t &Type, THexRecordBuffer &Data, uint16_t &Offset)
{
    Type = 0;
    // A count of 0 is enough to empty the buffer; the bytes behind it keep their old values, so
    // readers must go by Data[0].
    Data[0] = 0;
    Offset = 0;
}

} // namespace

THexRecordTypes StandardHexRecordTypes()
{
    THexRecordTypes t;
    t.set(HexRecData);
    t.set(HexRecEnd);
    t.set(HexRecSegment);
    t.set(HexRecLinear);
    return t;
}

// ---------------------------------------------------------------- THexTextFile

THexTextFile::~THexTextFile()
{
    // Covers callers that leave without Close; Close sets Fd to -1, so a descriptor is not closed
    // twice.
    if (Fd >= 0)
        ::close(Fd);
}

bool THexTextFile::Open(const std::string &FileName, int &IoResult)
{
    IoResult = 0;
    // A second Open would overwrite Fd and leak the first descriptor.
    if (Fd >= 0) {
        IoResult = EBUSY;
        return false;
    }
    // Opened without waiting: a named pipe or a device in a firmware file's place would hold
    // the program until someone writes to it. Only a regular file is read.
    int fd;
    do
        fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        IoResult = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // st starts zeroed, so a failed fstat leaves mode 0 and gives EINVAL here.
        IoResult = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The members change only after every check has passed, so a refused Open leaves the object
    // closed and ready for another try. Resetting the positions drops bytes left from an earlier
    // file.
    Fd = fd;
    Pos = Len = 0;
    AtEnd = false;
    return true;
}

bool THexTextFile::Fill(int &IoResult)
{
    // Discards the block, so callers come here only with Pos == Len. Success with Len still 0 is
    // the sign for the end of the file.
    Pos = Len = 0;
    if (AtEnd)
        return true;
    ssize_t n;
    do
        n = ::read(Fd, Buf.data(), Buf.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        IoResult = errno;
        return false;
    }
    if (n == 0)
        AtEnd = true;
    Len = size_t(n);
    return true;
}

bool THexTextFile::ReadLine(std::string &Line, int &IoResult)
{
    IoResult = 0;
    Line.clear();
    if (Fd < 0) {
        IoResult = EBADF;
        return false;
    }
    for (;;) {
        if (Pos == Len) {
            if (!Fill(IoResult))
                return false;
            // A last line without a line end is returned like any other; a further call gives an
            // empty line, which is why ReadHexFileData asks Eof between records.
            if (Len == 0)
                return true; // the end of the file ends the line
        }
        const char *start = Buf.data() + Pos;
        const char *end = Buf.data() + Len;
        // The first CR or LF: two scans of a few dozen bytes each, which the
        // library does many bytes at a time.
        const char *lf = static_cast<const char *>(std::memchr(start, '\n', size_t(end - start)));
        // The search stops at the LF, so a CR found here always comes first and decides the line
        // end.
        const char *cr = static_cast<const char *>(std::memchr(start, '\r', size_t((lf ? lf : end) - start)));
        const char *p = cr ? cr : lf ? lf : end;
        // Characters past the limit are still consumed but not stored, so the next call starts at
        // the next line. 522 kept characters are just enough for ParseHexRecord to refuse the
        // length.
        const size_t room = Line.size() < MaxKeptLine ? MaxKeptLine - Line.size() : 0;
        Line.append(start, std::min(size_t(p - start), room));
        Pos = size_t(p - Buf.data());
        if (p == end)
            continue;
        ++Pos;
        if (*p == '\r') {
            // CR LF is one line end; the LF may sit in the next block.
            if (Pos == Len && !Fill(IoResult))
                return false;
            // When a lone CR was the file's last byte, Fill leaves Len at 0 and nothing is
            // skipped.
            if (Pos < Len && Buf[Pos] == '\n')
                ++Pos;
        }
        return true;
    }
}

bool THexTextFile::Eof(int &IoResult)
{
    IoResult = 0;
    if (Fd < 0) {
        IoResult = EBADF;
        return true;
    }
    if (Pos < Len)
        return false;
    // Looks ahead by loading the next block without consuming it. A read error also returns true,
    // so a loop on Eof stops; IoResult tells the two cases apart.
    if (!Fill(IoResult))
        return true;
    return Len == 0;
}

bool THexTextFile::Close(int &IoResult)
{
    IoResult = 0;
    if (Fd < 0) {
        IoResult = EBADF;
        return false;
    }
    const int fd = Fd;
    // Forgotten before closing: even if close fails the number may already belong to another file,
    // and the destructor must not close it again.
    Fd = -1;
    if (::close(fd) != 0) {
        IoResult = errno;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- records

bool GetHexRecordByte(const std::string &Text, int Index, uint8_t &Value)
{
    if (Index < 0)
        return false;
    // Index 0 is the count at characters 1 and 2, index 3 the type at 7 and 8.
    const size_t first = size_t(Index) * 2 + 1; // 0-based place of 1-based 2*Index+2
    if (first + 1 >= Text.size())
        return false;
    return PairAt(Text.data() + first, Value);
}

bool ParseHexRecord(const std::string &Text, const THexRecordTypes &AcceptedTypes, uint8_t &Type, int &Code,
                    THexRecordBuffer &Data, uint16_t &Offset)
{
    // Cleared first, so that each early return below leaves an empty record.
    ClearRecord(Type, Data, Offset);
    const size_t L = Text.size();
    // A line has 11 + 2 * N characters for N data bytes: always odd, from 11 (N = 0) to 521 (N =
    // 255).
    if (L % 2 == 0 || L <= 10 || L >= 522) {
        Code = HexErrLineLength;
        return false;
    }
    if (Text[0] != ':') {
        Code = HexErrNoColon;
        return false;
    }
    uint8_t N;
    if (!GetHexRecordByte(Text, 0, N)) {
        Code = HexErrCountField;
        return false;
    }
    // Bytes after the count field: two of offset, the type, N of data and the check byte, hence N
    // + 4. ":00000001FF" has L = 11, B = 4 and N = 0.
    const size_t B = (L - 3) / 2;
    // Records longer than MaxHexRecordData pass the length test but lie beyond
    // what the reader takes: their count does not fit a line it reads.
    if (B != size_t(N) + 4 || N > MaxHexRecordData) {
        Code = HexErrCountMismatch;
        return false;
    }
    // Indexed like the record's bytes, with element 0 unused as the count is in N. B is at most
    // 126, the last element.
    uint8_t bytes[MaxHexRecordData + 5];
    uint8_t sum = N;
    const char *p = Text.data() + 3;
    for (size_t i = 1; i <= B; ++i, p += 2) {
        if (!PairAt(p, bytes[i])) {
            Code = HexErrByteField;
            return false;
        }
        if (i < B)
            sum = uint8_t(sum + bytes[i]);
    }
    // The check byte is the two's complement of the sum of the others: ":00000001FF" sums to 1,
    // and -1 is 0xFF.
    if (uint8_t(-sum) != bytes[B]) {
        Code = HexErrChecksum;
        return false;
    }
    if (!AcceptedTypes.test(bytes[3])) {
        Code = HexErrRecordType;
        return false;
    }
    Offset = uint16_t(bytes[1] << 8 | bytes[2]);
    Type = bytes[3];
    Data[0] = N;
    std::copy(bytes + 4, bytes + 4 + N, Data.begin() + 1);
    return true;
}

bool ReadHexRecordLine(THexTextFile &File, std::string &Line, uint8_t &Type, int &IoResult, int &Code,
                       THexRecordBuffer &Data, uint16_t &Offset)
{
    if (!File.ReadLine(Line, IoResult)) {
        // ParseHexRecord is not reached on this path, so its outputs are cleared here.
        ClearRecord(Type, Data, Offset);
        Code = HexErrFile;
        return false;
    }
    static const THexRecordTypes standard = StandardHexRecordTypes();
    return ParseHexRecord(Line, standard, Type, Code, Data, Offset);
}

bool ReadHexFileData(const std::string &FileName, uint16_t &LineCount, std::string &Data, int &IoResult,
                     int &Code)
{
    LineCount = 0;
    Data.clear();
    IoResult = 0;
    // A record holds at most half as many data bytes as its line has
    // characters: room for them at once, instead of copying a large file's
    // data again at every doubling.
    std::error_code sizeError;
    const std::uintmax_t textSize = std::filesystem::file_size(FileName, sizeError);
    // A failed size query is left to Open to report. The 64 MB cap limits the reservation, not the
    // data.
    if (!sizeError)
        Data.reserve(size_t(std::min<std::uintmax_t>(textSize / 2, std::uintmax_t{64} << 20)));
    THexTextFile file;
    if (!file.Open(FileName, IoResult)) {
        Code = HexErrFile;
        return false;
    }
    bool ok = false;
    std::string line;
    THexRecordBuffer rec;
    uint8_t type;
    uint16_t offset;
    for (;;) {
        if (!ReadHexRecordLine(file, line, type, IoResult, Code, rec, offset))
            break;
        if (type == HexRecData) {
            if (rec[0] == 0) {
                Code = HexErrNoData;
                break;
            }
            Data.append(reinterpret_cast<const char *>(&rec[1]), rec[0]);
        } else if (type == HexRecEnd) {
            if (rec[0] != 0) {
                Code = HexErrEndRecordData;
                break;
            }
            // The end record counts as a line too. Leaving here means that text after it is not
            // read.
            ++LineCount;
            ok = true;
            break;
        } else if (rec[0] != 2) { // segment or linear address: checked, not used
            Code = HexErrAddressRecord;
            break;
        }
        ++LineCount;
        // Without this test a file that lacks its end record would yield an empty line and be
        // reported as a length error.
        const bool eof = file.Eof(IoResult);
        if (IoResult != 0) {
            Code = HexErrFile;
            break;
        }
        if (eof) {
            Code = HexErrNoEndRecord;
            break;
        }
    }
    // A close error replaces an earlier Code and turns a complete read into a failure.
    int closeResult;
    if (!file.Close(closeResult)) {
        IoResult = closeResult;
        Code = HexErrFile;
        ok = false;
    }
    return ok;
}

std::string FormatHexRecord(uint16_t Address, uint8_t RecordType, const uint8_t *Data, uint8_t Count)
{
    // Eleven characters are fixed: colon, count (2), address (4), type (2) and check byte (2). The
    // fill character puts the colon in place; put overwrites the rest.
    std::string s(size_t(11) + 2 * size_t(Count), ':');
    char *p = s.data() + 1;
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        *p++ = UpperHex[b >> 4];
        *p++ = UpperHex[b & 0xF];
        sum = uint8_t(sum + b);
    };
    put(Count);
    put(uint8_t(Address >> 8));
    put(uint8_t(Address));
    put(RecordType);
    for (unsigned i = 0; i < Count; ++i)
        put(Data[i]);
    // The argument is worked out before put changes sum. Two bytes 12 34 at address 0010 with type
    // 00 sum to 0x58, so the check byte is A8: ":020010001234A8".
    put(uint8_t(-sum));
    return s;
}

std::string FormatHexRecord(uint16_t Address, uint8_t RecordType, const THexRecordBuffer &Data)
{
    // A count above MaxHexRecordData still makes a line, but one ParseHexRecord refuses.
    return FormatHexRecord(Address, RecordType, Data.data() + 1, Data[0]);
}

void BuildHexRecordText(uint16_t Offset, uint8_t RecordType, const THexRecordBuffer &Data, std::string &Text)
{
    Text = FormatHexRecord(Offset, RecordType, Data);
}

void LogHexRecord(uint16_t Address, uint8_t RecordType, const uint8_t *Data, uint8_t Count)
{
    AddLogLine(FormatHexRecord(Address, RecordType, Data, Count));
}

void LogHexRecord(uint16_t Address, uint8_t RecordType, const THexRecordBuffer &Data)
{
    LogHexRecord(Address, RecordType, Data.data() + 1, Data[0]);
}
