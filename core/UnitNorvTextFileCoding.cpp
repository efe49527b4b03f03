#include "UnitNorvTextFileCoding.h"

#include "SafeFiles.h"
#include "SysUtils.h"
#include "TextCodec.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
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

// The destination, written under a fresh name beside it and renamed into place when
// whole: a link or a pipe planted at its name is neither followed nor opened, and a
// kill leaves the old file or the new one, never half of it.
std::unique_ptr<TReplacementFile> CreateDest(const std::string &name)
{
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(EISDIR), EISDIR);
    auto dest = std::make_unique<TReplacementFile>(name);
    if (!dest->Ok())
        throw EFCreateError("Cannot create file \"" + name + "\". " + dest->Reason(),
                            dest->ErrorNo() != 0 ? dest->ErrorNo() : EEXIST);
    return dest;
}

// The whole source file, when it is a regular file no larger than a definition file
// can sensibly be; 0, or the error code.
int ReadSource(const std::string &name, std::string &bytes)
{
    std::string why;
    errno = 0;
    switch (ReadRegularFile(name, MaxTextCodingFileBytes, bytes, why)) {
    case TFileReadResult::Ok:
        return 0;
    case TFileReadResult::Missing:
        return TextCodingSourceMissing;
    case TFileReadResult::TooLarge:
        return EFBIG;
    case TFileReadResult::NotRegular: {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    case TFileReadResult::Failed:
        break;
    }
    return errno != 0 ? errno : EIO;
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

// Why the decoder could not give Line (1-based) back, naming it; '' when it can.
std::string UncodableLine(std::string_view line, size_t number, const std::string &file)
{
    const std::string where = "Line " + std::to_string(number) + " of " + file;
    if (line.size() > size_t(MaxCodedLineLength))
        return where + " holds " + std::to_string(line.size()) + " bytes, more than the " +
               std::to_string(MaxCodedLineLength) + " a line of a coded file can hold: the file is not coded.";
    const size_t nul = line.find('\0');
    if (nul != std::string_view::npos)
        return where + " holds a NUL byte (at column " + std::to_string(nul + 1) +
               "), which is no text: the file is not coded.";
    return std::string();
}

std::vector<uint8_t> BuildRecord(std::string_view line, KeyIndex &key)
{
    const size_t n = line.size();
    // The longest line gets no filler: one byte more would make the record too long to decode.
    const uint8_t p = n + 7 > size_t(MaxCodedRecordLength) ? 0 : RandomByte() & 1;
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

bool EncodeTextFile(const std::string &SourceFile, const std::string &DestFile, int &ErrorCode, std::string *Why)
{
    ErrorCode = 0;
    std::string raw;
    ErrorCode = ReadSource(SourceFile, raw);
    if (ErrorCode != 0)
        return false;
    const std::string text = CodingText(raw);
    const std::vector<std::string_view> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string why = UncodableLine(lines[i], i + 1, SourceFile);
        if (!why.empty()) {
            ErrorCode = TextCodingLineNotCodable;
            if (Why)
                *Why = why;
            return false;
        }
    }

    const std::unique_ptr<TReplacementFile> dest = CreateDest(DestFile);
    std::string coded = TextHeader();
    coded.append(reinterpret_cast<const char *>(Marker), sizeof Marker);
    KeyIndex key;
    for (std::string_view line : lines) {
        const std::vector<uint8_t> rec = BuildRecord(line, key);
        coded.append(reinterpret_cast<const char *>(rec.data()), rec.size());
    }
    if (!dest->Write(coded) || !dest->Commit()) {
        ErrorCode = TextCodingShortWriteOrChecksum;
        return false;
    }
    return true;
}

bool DecodeTextBytes(std::string_view Coded, std::string &Text, int &ErrorCode)
{
    ErrorCode = 0;
    Text.clear();
    const std::string header = TextHeader();
    if (Coded.size() < 44 || Coded.compare(0, 40, header) != 0 ||
        std::memcmp(Coded.data() + 40, Marker, sizeof Marker) != 0) {
        ErrorCode = TextCodingBadHeader;
        return false;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(Coded.data());
    size_t at = 44;
    KeyIndex key;
    while (at < Coded.size()) {
        const size_t left = Coded.size() - at;
        if (left < 4) {
            ErrorCode = TextCodingShortRecordStart;
            return false;
        }
        const uint8_t *rec = bytes + at;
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
        if (length > MaxCodedRecordLength || length < 6 || size_t(length) > left) {
            ErrorCode = TextCodingBadRecordLength;
            return false;
        }
        const uint16_t sum = Sum16(rec, size_t(length - 2));
        const uint16_t stored = uint16_t((rec[length - 2] ^ s) | ((rec[length - 1] ^ s) << 8));
        const int n = length - p - 6;
        if (sum != stored || n < 0) {
            ErrorCode = TextCodingShortWriteOrChecksum;
            return false;
        }
        for (int j = 0; j < n; ++j) {
            Text += char(rec[size_t(4 + j)] ^ key.Current() ^ s);
            key.Advance();
        }
        Text += "\r\n";
        at += size_t(length);
    }
    return true;
}

bool DecodeTextFileToText(const std::string &SourceFile, std::string &Text, int &ErrorCode)
{
    Text.clear();
    std::string coded;
    ErrorCode = ReadSource(SourceFile, coded);
    return ErrorCode == 0 && DecodeTextBytes(coded, Text, ErrorCode);
}

bool DecodeTextFile(const std::string &SourceFile, const std::string &DestFile, int &ErrorCode)
{
    std::string coded, text;
    ErrorCode = ReadSource(SourceFile, coded);
    if (ErrorCode != 0)
        return false;
    const bool decoded = DecodeTextBytes(coded, text, ErrorCode);
    if (ErrorCode == TextCodingBadHeader)
        return false;
    // What was decoded before a damaged record is kept, as a file decoded line by line would hold it.
    const std::unique_ptr<TReplacementFile> dest = CreateDest(DestFile);
    if (!dest->Write(text) || !dest->Commit()) {
        if (decoded)
            ErrorCode = dest->ErrorNo() != 0 ? dest->ErrorNo() : EIO;
        return false;
    }
    return decoded;
}

std::string TextCodingFileProblem(const std::string &FileName)
{
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0)
        return std::string();
    if (!S_ISREG(st.st_mode))
        return NotARegularFile(FileName) + ".";
    if (static_cast<unsigned long long>(st.st_size) > MaxTextCodingFileBytes)
        return FileName + " holds " + std::to_string(st.st_size) + " bytes, far more than a definition file (at most " +
               std::to_string(MaxTextCodingFileBytes >> 20) + " MB): it is not read.";
    return std::string();
}
