#pragma once
// The Intel HEX file of a telematics-module software update, read and checked as a whole
// before the module is touched: every line must start with the record mark ':', have the
// length its byte count announces, hold upper-case hex digits only, a known record type
// (0 data, 1 end of file, 2 extended segment address, 3 start segment address, 4 extended
// linear address, 5 start linear address) and the right checksum; the end record must come
// before the end of the file or an empty line. A damaged file is refused with the line and
// the reason, so that an update never erases the module for a file it cannot finish.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct TZmsHexRecord {
    uint8_t Type = 0;
    uint16_t Offset = 0;
    std::vector<uint8_t> Data;
    int Line = 0;   // 1-based
};

class EZmsHexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Larger files cannot be for the module's 64 KB and are refused unread.
constexpr uint64_t MaxZmsHexFileSize = 4u << 20;

// The records up to and including the end record. Raises EZmsHexError with "Unexpected EOF",
// "Checksum error" or "Unexpected code" (the module update's texts) or a text naming the
// damage, followed by " in line " and the line number.
std::vector<TZmsHexRecord> ParseZmsHexText(const std::string &Text);
// The same for a file; a file that cannot be read raises EZmsHexError naming it.
std::vector<TZmsHexRecord> ReadZmsHexFile(const std::string &FileName);

// One data record placed in the module's memory: its absolute address (base + offset).
struct TZmsDataRecord {
    uint32_t Address = 0;
    std::vector<uint8_t> Data;
};
// The data records with the address records applied, in file order.
std::vector<TZmsDataRecord> ZmsDataRecords(const std::vector<TZmsHexRecord> &Records);
