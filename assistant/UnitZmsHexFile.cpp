/*
 * Turns Intel HEX text into checked records and those into blocks with absolute addresses.
 * ReadZmsHexFile loads the file and passes its text to ParseZmsHexText, which has ParseLine check
 * one line at a time and stops at the first fault with an exception. ZmsDataRecords expects
 * records that passed these checks, since it reads address bytes without testing their number.
 */
#include "UnitZmsHexFile.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

int Digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[noreturn]] void Fail(const std::string &Why, int Line)
{
    throw EZmsHexError(Why + " in line " + std::to_string(Line));
}

// For ":0100000041BE" the bytes before the checksum add up to 42 hex, and its negative in eight
// bits is BE, the last byte.
TZmsHexRecord ParseLine(const std::string &L, int LineNo)
{
    if (L.empty())
        Fail("Unexpected EOF", LineNo);
    if (L[0] != ':')
        Fail("Record mark ':' missing", LineNo);
    // Count, offset (2), type and checksum: at least five bytes after the mark.
    if (L.size() < 11 || (L.size() - 1) % 2 != 0)
        Fail("Wrong line length", LineNo);
    std::vector<uint8_t> b((L.size() - 1) / 2);
    for (size_t i = 0; i < b.size(); ++i) {
        const int hi = Digit(L[1 + 2 * i]), lo = Digit(L[2 + 2 * i]);
        if (hi < 0 || lo < 0)
            Fail("Invalid character (hex digits must be 0-9 and A-F)", LineNo);
        b[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (b.size() != 5u + b[0])
        Fail("Byte count " + std::to_string(b[0]) + " does not match the line length", LineNo);
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        sum = static_cast<uint8_t>(sum + b[i]);
    // Negating promotes sum to int, so the cast back to eight bits is needed before comparing.
    if (static_cast<uint8_t>(-sum) != b.back())
        Fail("Checksum error", LineNo);
    TZmsHexRecord r;
    r.Type = b[3];
    r.Offset = static_cast<uint16_t>(b[1] << 8 | b[2]);
    r.Data.assign(b.begin() + 4, b.end() - 1);
    r.Line = LineNo;
    if (r.Type > 5)
        Fail("Unexpected code", LineNo);
    // ZmsDataRecords reads Data[0] and Data[1] of these types relying on this test.
    if ((r.Type == 2 || r.Type == 4) && r.Data.size() < 2)
        Fail("Address record without its two address bytes", LineNo);
    return r;
}

} // namespace

std::vector<TZmsHexRecord> ParseZmsHexText(const std::string &Text)
{
    std::vector<TZmsHexRecord> out;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < Text.size()) {
        size_t end = Text.find('\n', pos);
        const size_t next = end == std::string::npos ? Text.size() : end + 1;
        if (end == std::string::npos)
            end = Text.size();
        std::string line = Text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = next;
        ++lineNo;
        out.push_back(ParseLine(line, lineNo));
        // Text after the end record is not looked at.
        if (out.back().Type == 1)
            return out;
    }
    Fail("Unexpected EOF", lineNo + 1);
}

std::vector<TZmsHexRecord> ReadZmsHexFile(const std::string &FileName)
{
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EZmsHexError("Cannot open \"" + FileName + "\"");
    if (static_cast<uint64_t>(st.st_size) > MaxZmsHexFileSize)
        throw EZmsHexError("\"" + FileName + "\" is too large for a ZORAVE software file");
    std::ifstream in(FileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open sets the fail state without end of file, so it is caught here as well.
    if (!in && !in.eof())
        throw EZmsHexError("Cannot read \"" + FileName + "\"");
    return ParseZmsHexText(text.str());
}

std::vector<TZmsDataRecord> ZmsDataRecords(const std::vector<TZmsHexRecord> &Records)
{
    std::vector<TZmsDataRecord> out;
    // Holds until the next address record replaces it. Type 2 with bytes 10 00 and type 4 with
    // bytes 00 01 both give 10000 hex; a data record at offset 0020 then lands at 10020 hex.
    uint32_t base = 0;
    for (const TZmsHexRecord &r : Records) {
        switch (r.Type) {
        case 0:
            out.push_back({base + r.Offset, r.Data});
            break;
        case 2:
            base = static_cast<uint32_t>(r.Data[0] << 8 | r.Data[1]) * 16;
            break;
        case 4:
            base = static_cast<uint32_t>(r.Data[0] << 8 | r.Data[1]) << 16;
            break;
        default:
            break;
        }
    }
    return out;
}
