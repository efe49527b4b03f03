#pragma once
// Decoder of the byte stream a serial device delivers with error marking on: a data
// byte 0xFF arrives as 0xFF 0xFF, a character received with a framing or parity error
// as 0xFF 0x00 c, a break as 0xFF 0x00 0x00. Marks may be split across reads.

#include <cstddef>
#include <string>

class TComInputDecoder {
public:
    struct Result {
        std::string data;      // the received characters (error characters included, breaks not)
        int errorChars = 0;    // characters marked as received with an error
        int breaks = 0;
    };
    // Appends the decoded characters of bytes[0..n) to r.
    void Feed(const char *bytes, size_t n, Result &r);
    void Reset() { state_ = 0; }

private:
    int state_ = 0; // 0 plain, 1 after 0xFF, 2 after 0xFF 0x00
};
