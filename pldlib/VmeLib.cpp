// The PLD programming library stand-in. It interprets programming scripts of our own
// text format instead of the vendor's VME byte code, and drives the PLD's port through
// the caller's call-backs exactly as the vendor's library does:
//
//   PLDSCRIPT 1          first line
//   ; text               a comment (also empty lines)
//   W <pin> <level>      A (pin, level); pin 0..127, level 0 or 1
//   C                    C, one clock pulse
//   D <count>            D (count), count 0..65535
//   R <value>|*          B, whose result must equal value (0..255); * takes any
//   S <hex bytes>        per bit, most significant first: A (1, bit), then C
//   V <hex bytes>        per bit, most significant first: B must give the bit, then C
//
// Before each line E reports the line's first byte, and at the end the byte after the
// data. Like the vendor's library it keeps its data, call-backs and last error in
// globals of its own: two threads need two loaded copies of the file.

#include "VmeLibApi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define VME_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const uint8_t *gData = nullptr;
size_t gLength = 0;
void *gContext = nullptr;
TVmeCallbackA gA = nullptr;
TVmeCallbackB gB = nullptr;
TVmeCallbackC gC = nullptr;
TVmeCallbackD gD = nullptr;
TVmeCallbackE gE = nullptr;
std::string gDetail;   // what the last error was about

constexpr uint8_t DataPin = 1;

bool ParseNumber(const std::string &t, long Max, long &v)
{
    if (t.empty() || t.size() > 6)
        return false;
    v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return v <= Max;
}

bool ParseHex(const std::string &t, std::vector<uint8_t> &out)
{
    if (t.empty() || t.size() % 2 != 0)
        return false;
    out.clear();
    auto nib = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < t.size(); i += 2) {
        const int h = nib(t[i]), l = nib(t[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back(static_cast<uint8_t>(h << 4 | l));
    }
    return true;
}

std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            ++j;
        if (j > i)
            w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

int Fail(int code, size_t lineNo, const std::string &what)
{
    gDetail = "line " + std::to_string(lineNo) + ": " + what;
    return code;
}

std::string Hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

// One record; 0 or an error code.
int Run(const std::vector<std::string> &w, size_t lineNo)
{
    const std::string &op = w[0];
    long a = 0, b = 0;
    if (op == "W" && w.size() == 3 && ParseNumber(w[1], 127, a) && ParseNumber(w[2], 1, b)) {
        gA(gContext, static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        return 0;
    }
    if (op == "C" && w.size() == 1) {
        gC(gContext);
        return 0;
    }
    if (op == "D" && w.size() == 2 && ParseNumber(w[1], 65535, a)) {
        gD(gContext, static_cast<uint16_t>(a));
        return 0;
    }
    if (op == "R" && w.size() == 2 && (w[1] == "*" || ParseNumber(w[1], 255, a))) {
        const uint8_t got = gB(gContext);
        if (w[1] != "*" && got != a)
            return Fail(VmeErrVerify, lineNo, "expected " + Hex2(unsigned(a)) + ", read " + Hex2(got));
        return 0;
    }
    std::vector<uint8_t> bytes;
    if ((op == "S" || op == "V") && w.size() == 2 && ParseHex(w[1], bytes)) {
        for (size_t i = 0; i < bytes.size(); ++i)
            for (int bit = 7; bit >= 0; --bit) {
                const uint8_t want = (bytes[i] >> bit) & 1;
                if (op == "S") {
                    gA(gContext, DataPin, want);
                } else {
                    const uint8_t got = gB(gContext);
                    if (got != want)
                        return Fail(VmeErrVerify, lineNo,
                                    "bit " + std::to_string(i * 8 + size_t(7 - bit)) + " expected " +
                                        std::to_string(want) + ", read " + Hex2(got));
                }
                gC(gContext);
            }
        return 0;
    }
    return Fail(VmeErrSyntax, lineNo, "not a record: " + op);
}

} // namespace

VME_EXPORT int prepareProgramming(const uint8_t *Data, uint16_t Length)
{
    gData = Data;
    gLength = Data != nullptr ? Length : 0;
    gDetail.clear();
    return 0;
}

VME_EXPORT void setCallbacks(void *Context, TVmeCallbackA A, TVmeCallbackB B, TVmeCallbackC C, TVmeCallbackD D,
                             TVmeCallbackE E)
{
    gContext = Context;
    gA = A;
    gB = B;
    gC = C;
    gD = D;
    gE = E;
}

VME_EXPORT int doProgramming(void)
{
    gDetail.clear();
    if (gData == nullptr || gLength == 0)
        return VmeErrNoData;
    if (!gA || !gB || !gC || !gD)
        return VmeErrNoCallbacks;
    size_t at = 0, lineNo = 0;
    bool header = false;
    while (at < gLength) {
        const size_t start = at;
        while (at < gLength && gData[at] != '\n')
            ++at;
        std::string line(reinterpret_cast<const char *>(gData + start), at - start);
        if (at < gLength)
            ++at;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (gE)
            gE(gContext, gData + start);
        if (!header) {
            if (Words(line) != std::vector<std::string>{"PLDSCRIPT", "1"})
                return Fail(VmeErrNoScript, lineNo, "the header PLDSCRIPT 1 is missing");
            header = true;
            continue;
        }
        const std::vector<std::string> w = Words(line);
        if (w.empty() || w[0][0] == ';')
            continue;
        if (const int r = Run(w, lineNo); r != 0)
            return r;
    }
    if (!header)
        return Fail(VmeErrNoScript, lineNo, "the header PLDSCRIPT 1 is missing");
    if (gE)
        gE(gContext, gData + gLength);
    return 0;
}

VME_EXPORT void getErrorMessage(int8_t Code, char *Buffer)
{
    if (Buffer == nullptr)
        return;
    std::string t;
    switch (Code) {
    case 0: t = "No error"; break;
    case VmeErrNoData: t = "No programming data"; break;
    case VmeErrNoScript: t = "The file is no PLD programming script"; break;
    case VmeErrSyntax: t = "Syntax error in the programming script"; break;
    case VmeErrVerify: t = "PLD verification failed"; break;
    case VmeErrNoCallbacks: t = "Port call-backs not set"; break;
    default: t = "Unknown error " + std::to_string(Code); break;
    }
    if (Code != 0 && !gDetail.empty())
        t += " (" + gDetail + ")";
    const size_t n = std::min<size_t>(t.size(), VmeErrorBufferSize - 1);
    std::memcpy(Buffer, t.data(), n);
    Buffer[n] = 0;
}
