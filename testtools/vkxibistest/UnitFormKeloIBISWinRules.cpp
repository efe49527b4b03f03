// The rules of the IBIS test sweep; the window is in UnitFormKeloIBISWin.cpp.
#include "UnitFormKeloIBISWin.h"

#include "SysUtils.h"
#include "UnitNorvIBIS.h"

#include <cmath>

namespace {

// The factors are decimal settings held in single precision: 1.1 x 100 x 2.6 comes
// out a hair below 286, and a plain trunc would lose a whole millisecond.
int TruncMs(double Value)
{
    return static_cast<int>(std::trunc(Value + 1e-4));
}

// Builds pattern text, not an answer: Digits(4) is four digit-class characters, one for each digit
// expected. The class reaches beyond 9, since the tests take "b0?3:" and refuse "b0?3G".
std::string Digits(int n)
{
    return std::string(static_cast<size_t>(n), static_cast<char>(IbisClassDigit));
}

// "98" must stay outside the escaped literal: a hex escape takes in all hex digits that follow, so
// "\xD698" would be one oversized character.
const std::string PrintableUpTo98 = std::string("\xCF\xD6") + "98" + static_cast<char>(IbisClassTextLower);

} // namespace

TIbisTestTelegrams::TIbisTestTelegrams()
{
    const std::string text4or8 =
        std::string("b?\xCF") + "4" + static_cast<char>(IbisClassText) + ",8" + static_cast<char>(IbisClassText);
    Items[1] = {"bV", "bV" + PrintableUpTo98, 20};
    Items[2] = {"bP", "bP" + PrintableUpTo98, 16};
    // A pattern cannot be derived from its Kind: bX, bE and bW are answered with "b" and digits,
    // bT and bM with "bF".
    Items[3] = {"bX", "b" + Digits(4), 5};
    Items[4] = {"bT", "bF", 2};
    Items[5] = {"bM", "bF", 2};
    Items[7] = {"bF", "bF", 2};
    Items[9] = {"b?", text4or8, 8};
    Items[10] = {"bE", "b" + Digits(4), 5};
    Items[11] = {"bW", "b" + Digits(1), 2};
    // Fills entries 6 and 8, which the assignments above leave empty.
    SetBus(true);
}

void TIbisTestTelegrams::SetBus(bool TwoWireBus)
{
    // Both variants have width 4, so a change of bus leaves the column widths alone.
    const TIbisTestTelegram t = TwoWireBus ? TIbisTestTelegram{"bR", "bR" + Digits(2), 4}
                                           : TIbisTestTelegram{"bS", "bS" + Digits(1), 4};
    Items[6] = t;
    Items[8] = t;
}

TIbisResultColour IbisResultColour(uint8_t ErrorCode)
{
    // Codes without a case, not just success, end in window text; a new error code stays
    // uncoloured until it is listed here.
    switch (ErrorCode) {
    case IbisErrLine:
    case IbisErrTooLongAfterError:
        return ircRed;
    case IbisErrTooLong:
    case IbisErrCheck:
        return ircOlive;
    case IbisErrPattern:
        return ircFuchsia;
    default:
        return ircWindowText;
    }
}

int32_t IbisResultRGB(TIbisResultColour Colour)
{
    switch (Colour) {
    case ircRed:
        return 0x0000FF;
    case ircOlive:
        return 0x008080;
    case ircFuchsia:
        return 0xFF00FF;
    default:
        return -1;
    }
}

int NextIbisTestAddress(int Address, int Start, int Stop)
{
    int a = Address + 1;
    if (Stop >= Start) {
        if (a > Stop)
            a = Start;
    } else if (a >= IbisMaxTestAddress + 1) {
        // For 60 to 2: 63 gives 64 and becomes 1, then 2 gives 3, which lies in the gap and
        // becomes 60.
        a = 1;
    } else if (a > Stop && a < Start) {
        a = Start;
    }
    return a;
}

int IbisReplyTimeoutMs(float ChrTimeFactor, float PlatformFactor, int CharTimeMs)
{
    // Nine characters: the longest pattern prefix of the sweep (seven) and the end
    // and check characters; an answer can never be quicker than that.
    const int minimum = CharTimeMs * 9;
    int ms = TruncMs(static_cast<double>(ChrTimeFactor) * 100.0 * PlatformFactor);
    // A short product is not merely raised to the minimum: at 12 ms a character, 100 is below 108
    // and the result is 162.
    if (ms < minimum)
        ms = static_cast<int>(std::lround(1.5 * minimum));
    return ms;
}

int IbisPauseMs(float ChrTimeFactor, float PlatformFactor, int CharTimeMs)
{
    return TruncMs(static_cast<double>(CharTimeMs) * ChrTimeFactor * PlatformFactor);
}

void ParseIbisAddressRange(const std::string &Text, int &Start, int &Stop)
{
    const size_t comma = Text.find(',');
    auto number = [](const std::string &s) {
        // The default 0 lies outside the range, so unreadable text ends at 1 like any number out
        // of range.
        const int64_t v = StrToIntDef(Trim(s), 0);
        return (v >= 1 && v <= 255) ? static_cast<int>(v) : 1;
    };
    // Without a comma substr takes the whole text: "5" gives start 5 and stop 1, a sweep that
    // wraps.
    Start = number(Text.substr(0, comma));
    Stop = comma == std::string::npos ? 1 : number(Text.substr(comma + 1));
}

bool IbisAddressTextAcceptable(const std::string &Text)
{
    // At most two characters, all digits, so stoi below can neither throw nor overflow.
    if (Text.empty() || Text.size() > 2)
        return false;
    for (char c : Text)
        if (c < '0' || c > '9')
            return false;
    const int v = std::stoi(Text);
    return v >= IbisMinTestAddress && v <= IbisMaxTestAddress;
}

std::string IbisManualReplyLine(int FunctionArea, bool Expert, int IntervalMs, bool TimedOut,
                                const std::string &AnswerText, uint32_t WaitedMs)
{
    std::string line = "FA " + std::to_string(FunctionArea);
    if (Expert)
        line += " [" + std::to_string(IntervalMs) + "ms]";
    line += ":";
    if (!TimedOut)
        line += " " + AnswerText;
    if (Expert)
        line += " (" + std::to_string(WaitedMs) + "ms)";
    return line;
}
