#include "UnitNorvTextFileCoding.h"

#include "SysUtils.h"
#include "TextCodec.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

namespace {

// The values coder and decoder share. A file coded with other values is
// refused by its header or decodes to wrong text.
constexpr char NoticeText[] = "Q60 coded definition file - norv.";
static_assert(sizeof(NoticeText) - 1 == 33, "the notice fills 33 characters of the header");
constexpr char DefaultKeyText[] = "Kelo#Q60:aT7vR2mW9xLp4sDz8!uYc";
static_assert(sizeof(DefaultKeyText) - 1 == TextFileCodingKeyLength, "the key has 30 bytes");

std::string &CurrentKey()
{
    static std::string key = DefaultKeyText;
    return key;
}
constexpr uint8_t LengthMask = 0xA5;
constexpr uint8_t Marker[4] = {0x7F, 0x7F, 0x7F, 0x7F};

std::string TextHeader()
{
    std::string h = "\r\n";
    h += NoticeText;
    h += "\r\n\r\n";
    h += char(26);
    return h;
}

// One generator for the process: salts and fillers only need to differ from
// run to run, and two codings within one clock tick must differ as well.
uint8_t RandomByte()
{
    static std::mutex lock;
    static std::mt19937 gen([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(),
                          static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
        return std::mt19937(seq);
    }());
    std::lock_guard<std::mutex> g(lock);
    return static_cast<uint8_t>(gen() & 0xFF);
}

// The key runs on through all records of a file, 1-based as in the format.
struct KeyIndex {
    int index = 1;
    const std::string &key = CurrentKey();
    uint8_t Current() const { return static_cast<uint8_t>(key[size_t(index - 1)]); }
    void Advance() { index = index >= TextFileCodingKeyLength ? 1 : index + 1; }
};

struct FileCloser {
    FILE *f = nullptr;
    ~FileCloser() { if (f) std::fclose(f); }
};

FILE *CreateDest(const std::string &name)
{
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f) {
        const int err = errno;
        throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(err), err);
    }
    return f;
}

bool WriteAll(FILE *f, const void *data, size_t size)
{
    return std::fwrite(data, 1, size, f) == size;
}

int ErrnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// The text to code: the plain file's lines in Windows-1252, as the coded files
// of the suite hold them, unless a character would be lost; then the UTF-8
// bytes stand and the reader of the decoded file recognises them.
std::string CodingText(const std::string &raw)
{
    const std::string utf8 = TextCodec::ExternalToUtf8(raw);
    bool lossy = false;
    std::string win = TextCodec::Utf8ToWin1252(utf8, &lossy);
    return lossy ? utf8 : win;
}

// Lines end in LF with or without CR before it; a last line without LF counts.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        size_t stop = end;
        if (lf != std::string_view::npos && stop > start && text[stop - 1] == '\r')
            --stop;
        lines.push_back(text.substr(start, stop - start));
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

uint16_t Sum16(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return static_cast<uint16_t>(sum & 0xFFFF);
}

std::vector<uint8_t> BuildRecord(std::string_view line, KeyIndex &key)
{
    const size_t n = line.size();
    const uint8_t p = RandomByte() & 1;
    const uint8_t s = RandomByte();
    const size_t length = n + 6 + p;
    std::vector<uint8_t> rec(length);
    uint8_t hi = static_cast<uint8_t>((length >> 8) & 0xFF) ^ s;
    uint8_t lo = static_cast<uint8_t>(length & 0xFF) ^ s;
    if (s & 1) {
        hi ^= LengthMask;
        lo ^= LengthMask;
    }
    rec[0] = hi;
    rec[1] = lo;
    rec[2] = s;
    rec[3] = key.Current() ^ s ^ p;
    for (size_t j = 0; j < n; ++j) {
        rec[4 + j] = static_cast<uint8_t>(line[j]) ^ key.Current() ^ s;
        key.Advance();
    }
    for (size_t j = 0; j < p; ++j)
        rec[4 + n + j] = RandomByte();
    const uint16_t c = Sum16(rec.data(), length - 2);
    rec[length - 2] = s ^ static_cast<uint8_t>(c & 0xFF);
    rec[length - 1] = s ^ static_cast<uint8_t>(c >> 8);
    return rec;
}

bool ReadWholeFile(const std::string &name, std::string &data, int &errorNo)
{
    errno = 0;
    FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) {
        errorNo = ErrnoOr(EIO);
        return false;
    }
    FileCloser closer{f};
    char buf[65536];
    data.clear();
    for (;;) {
        size_t got = std::fread(buf, 1, sizeof buf, f);
        data.append(buf, got);
        if (got < sizeof buf) {
            if (std::ferror(f)) {
                errorNo = ErrnoOr(EIO);
                return false;
            }
            break;
        }
    }
    return true;
}

// Reads up to size bytes; the count read, or -1 with errno on a read error.
long ReadUpTo(FILE *f, uint8_t *buf, size_t size)
{
    size_t got = std::fread(buf, 1, size, f);
    if (got < size && std::ferror(f))
        return -1;
    return static_cast<long>(got);
}

} // namespace

const std::string &DefaultTextFileCodingKey()
{
    static const std::string key = DefaultKeyText;
    return key;
}

const std::string &TextFileCodingKey()
{
    return CurrentKey();
}

bool SetTextFileCodingKey(const std::string &Key)
{
    const std::string bytes = TextCodec::Utf8ToWin1252(Key);
    if (bytes.size() != size_t(TextFileCodingKeyLength))
        return false;
    CurrentKey() = bytes;
    return true;
}

bool EncodeTextFile(const std::string &SourceFile, const std::string &DestFile, int &ErrorCode)
{
    ErrorCode = 0;
    if (!FileExists(SourceFile)) {
        ErrorCode = TextCodingSourceMissing;
        return false;
    }
    std::string raw;
    int readError = 0;
    if (!ReadWholeFile(SourceFile, raw, readError)) {
        ErrorCode = readError;
        return false;
    }
    const std::string text = CodingText(raw);

    FileCloser dest{CreateDest(DestFile)};
    const std::string header = TextHeader();
    if (!WriteAll(dest.f, header.data(), header.size()) || !WriteAll(dest.f, Marker, sizeof Marker)) {
        ErrorCode = TextCodingShortWriteOrChecksum;
        return false;
    }
    KeyIndex key;
    for (std::string_view line : SplitLines(text)) {
        const std::vector<uint8_t> rec = BuildRecord(line, key);
        if (!WriteAll(dest.f, rec.data(), rec.size())) {
            ErrorCode = TextCodingShortWriteOrChecksum;
            return false;
        }
    }
    if (std::fclose(dest.f) != 0) {
        dest.f = nullptr;
        ErrorCode = TextCodingShortWriteOrChecksum;
        return false;
    }
    dest.f = nullptr;
    return true;
}

bool DecodeTextFile(const std::string &SourceFile, const std::string &DestFile, int &ErrorCode)
{
    ErrorCode = 0;
    if (!FileExists(SourceFile)) {
        ErrorCode = TextCodingSourceMissing;
        return false;
    }
    errno = 0;
    FileCloser src{std::fopen(SourceFile.c_str(), "rb")};
    if (!src.f) {
        ErrorCode = ErrnoOr(EIO);
        return false;
    }
    const std::string header = TextHeader();
    uint8_t head[40 + 4];
    static_assert(sizeof head == 44, "text header and marker");
    errno = 0;
    const long got = ReadUpTo(src.f, head, sizeof head);
    if (got < 0) {
        ErrorCode = ErrnoOr(EIO);
        return false;
    }
    if (got != long(sizeof head) || std::memcmp(head, header.data(), 40) != 0 ||
        std::memcmp(head + 40, Marker, 4) != 0) {
        ErrorCode = TextCodingBadHeader;
        return false;
    }

    FileCloser dest{CreateDest(DestFile)};
    KeyIndex key;
    std::vector<uint8_t> rec(MaxCodedRecordLength);
    std::string line;
    for (;;) {
        errno = 0;
        const long start = ReadUpTo(src.f, rec.data(), 4);
        if (start < 0) {
            ErrorCode = ErrnoOr(EIO);
            return false;
        }
        if (start == 0)
            break;
        if (start < 4) {
            ErrorCode = TextCodingShortRecordStart;
            return false;
        }
        const uint8_t s = rec[2];
        uint8_t hi = rec[0] ^ s;
        uint8_t lo = rec[1] ^ s;
        if (s & 1) {
            hi ^= LengthMask;
            lo ^= LengthMask;
        }
        const int length = hi * 256 + lo;
        const int p = key.Current() ^ rec[3] ^ s;
        // Six bytes are the least a record holds (four in front, two of
        // checksum); a shorter length cannot come from the coder.
        if (length > MaxCodedRecordLength || length < 6) {
            ErrorCode = TextCodingBadRecordLength;
            return false;
        }
        errno = 0;
        const long rest = ReadUpTo(src.f, rec.data() + 4, size_t(length - 4));
        if (rest < 0) {
            ErrorCode = ErrnoOr(EIO);
            return false;
        }
        if (rest != length - 4) {
            ErrorCode = TextCodingBadRecordLength;
            return false;
        }
        const uint16_t sum = Sum16(rec.data(), size_t(length - 2));
        const uint16_t stored = uint16_t((rec[length - 2] ^ s) | ((rec[length - 1] ^ s) << 8));
        const int n = length - p - 6;
        if (sum != stored || n < 0) {
            ErrorCode = TextCodingShortWriteOrChecksum;
            return false;
        }
        line.assign(size_t(n), '\0');
        for (int j = 0; j < n; ++j) {
            line[size_t(j)] = char(rec[size_t(4 + j)] ^ key.Current() ^ s);
            key.Advance();
        }
        line += "\r\n";
        errno = 0;
        if (!WriteAll(dest.f, line.data(), line.size())) {
            ErrorCode = ErrnoOr(EIO);
            return false;
        }
    }
    errno = 0;
    if (std::fclose(dest.f) != 0) {
        dest.f = nullptr;
        ErrorCode = ErrnoOr(EIO);
        return false;
    }
    dest.f = nullptr;
    return true;
}
