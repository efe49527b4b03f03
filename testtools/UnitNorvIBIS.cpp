/*
 * Builds IBIS requests and judges their answers, working on one character at a time without
 * touching a port. A request text gets its end and check characters, then goes with an answer
 * pattern into a TIbisTelegram, which must be initialised before the first received character.
 * From then on IbisTelegramReceiveChar drives the exchange: it first compares the echo, if one is
 * expected, then feeds the answer into Rx and matches the finished text against the pattern. The
 * hexadecimal helpers at the end work on plain text and share no state with the exchange.
 */
#include "UnitNorvIBIS.h"

#include <algorithm>
#include <bit>

namespace {

bool IsClassByte(uint8_t b)
{
    return b == IbisClassText || b == IbisClassTextLower || b == IbisClassTextAt || b == IbisClassDigit ||
           b == IbisClassDecimal;
}

// The decimal count in front of an alternative's class byte, 0 when it is no number.
int AlternativeCount(const std::string &Text)
{
    if (Text.empty())
        return 0;
    int n = 0;
    for (char ch : Text) {
        if (ch < '0' || ch > '9')
            return 0;
        // The cap at 1000 keeps a long row of digits from overflowing int and still lies above the
        // 99 that MatchIbisAnswer accepts.
        n = std::min(n * 10 + (ch - '0'), 1000);
    }
    return n;
}

} // namespace

char IbisDigitChar(uint8_t n)
{
    return static_cast<char>(static_cast<uint8_t>(0x30 + n));
}

uint8_t IbisParityChar(uint8_t c)
{
    uint8_t low = c & 0x7F;
    return (std::popcount(low) & 1) ? static_cast<uint8_t>(low | 0x80) : low;
}

// The check character is the inverted XOR of the parity-adjusted characters, reduced to seven
// bits. For the text "0", 0x30 stays as it is and CR becomes 0x8D; their XOR is 0xBD, so the check
// character is 0x42.
void FinishIbisTelegram(const std::string &Text, std::string &Telegram)
{
    // The end character must survive the cut: a telegram without it never ends on the bus.
    std::string s = Text.substr(0, IbisMaxTelegram - 2);
    s += IbisEndChar;
    uint8_t x = 0;
    for (char ch : s)
        x ^= IbisParityChar(static_cast<uint8_t>(ch));
    s += static_cast<char>(static_cast<uint8_t>(~x) & 0x7F);
    Telegram = s;
}

void BuildIbisTelegram(const std::string &Kind, uint8_t Address, bool TwoDigits, std::string &Telegram,
                       const std::string &Suffix)
{
    std::string text = Kind;
    if (TwoDigits) {
        // Address 0x2F gives "2?" here, because the digits for 10 to 15 are the characters ':' to
        // '?'.
        text += IbisDigitChar(Address >> 4);
        text += IbisDigitChar(Address & 0x0F);
    } else {
        text += IbisDigitChar(Address);
    }
    FinishIbisTelegram(text + Suffix, Telegram);
}

void ClearIbisRxState(TIbisRxState &Rx)
{
    Rx = TIbisRxState{};
}

void InitIbisTelegram(const std::string &Data, const std::string &Pattern, bool EchoExpected, TIbisTelegram &Telegram)
{
    Telegram.Data = Data.substr(0, IbisMaxTelegram);
    Telegram.Pattern = Pattern.substr(0, IbisMaxPattern);
    Telegram.EchoExpected = EchoExpected;
    Telegram.EchoPos = 0;
    Telegram.EchoComplete = false;
    Telegram.EchoError = false;
    Telegram.Finished = false;
    Telegram.AnswerMatched = false;
    ClearIbisRxState(Telegram.Rx);
}

// Rx must be cleared before the next answer: CRSeen stays set after the check character, so a
// further character would be judged as another check character.
void IbisReceiveChar(uint8_t c, TIbisRxState &Rx)
{
    uint8_t p = IbisParityChar(c);
    if (Rx.CRSeen) {
        // Both sides carry even parity, so comparing whole bytes judges the low seven bits.
        uint8_t x = Rx.Check;
        Rx.Check = static_cast<uint8_t>(~x);
        if (p != Rx.Check && !Rx.Error) {
            Rx.ErrorCode = IbisErrCheck;
            Rx.Error = true;
        }
        Rx.Complete = true;
        return;
    }
    // Characters that no longer fit into Text still enter the XOR, so reception runs on to CR and
    // the check character.
    Rx.Check ^= p;
    Rx.Complete = false;
    if (c == static_cast<uint8_t>(IbisEndChar)) {
        Rx.CRSeen = true;
        return;
    }
    if (Rx.Text.size() < IbisMaxAnswerText) {
        Rx.Text += static_cast<char>(c);
    } else if (Rx.Error) {
        // The 101st character sets IbisErrTooLong in an answer without errors so far; the 102nd
        // then finds Error set and changes the code to this one.
        Rx.ErrorCode = IbisErrTooLongAfterError;
    } else {
        Rx.ErrorCode = IbisErrTooLong;
        Rx.Error = true;
    }
}

bool IbisTelegramReceiveChar(uint8_t c, bool LineError, TIbisTelegram &Telegram, bool &Fatal)
{
    Fatal = false;
    TIbisRxState &rx = Telegram.Rx;
    if (!Telegram.EchoExpected || Telegram.EchoComplete) {
        // The first error keeps its code, except that an overflow later replaces it.
        if (LineError && !rx.Error) {
            rx.ErrorCode = IbisErrLine;
            rx.Error = true;
        }
        IbisReceiveChar(c, rx);
        if (rx.Complete) {
            Telegram.Finished = true;
            // The pattern is tried only on an answer received without error, so a mismatch never
            // hides a line or check error.
            if (!rx.Error) {
                Telegram.AnswerMatched = MatchIbisAnswer(rx, Telegram.Pattern);
                if (!Telegram.AnswerMatched) {
                    rx.ErrorCode = IbisErrPattern;
                    rx.Error = true;
                }
            }
        }
        // Once the answer has overflowed, Fatal is set on each further character, even while the
        // result is still false.
        if (rx.Error)
            Fatal = rx.ErrorCode == IbisErrTooLong || rx.ErrorCode == IbisErrTooLongAfterError;
        return rx.Complete;
    }
    // Echo phase: the own telegram comes back first. After an echo error the exchange
    // never completes; the caller's reply time-out ends it.
    if (Telegram.EchoError)
        return false;
    Telegram.EchoError = LineError;
    if (LineError)
        return false;
    // Reached only when Data is empty, since the last matching character already sets
    // EchoComplete.
    if (Telegram.EchoPos >= Telegram.Data.size()) {
        Telegram.EchoError = true;
        return false;
    }
    Telegram.EchoPos++;
    if (static_cast<char>(c) != Telegram.Data[Telegram.EchoPos - 1u]) {
        Telegram.EchoError = true;
        return false;
    }
    if (Telegram.EchoPos == Telegram.Data.size()) {
        Telegram.EchoComplete = true;
        // The end of the echo is visible only through Finished, because the result stays false
        // until the answer completes.
        Telegram.Finished = true;
    }
    return false;
}

bool IbisClassMatch(uint8_t c, uint8_t PatternChar)
{
    auto textClass = [](uint8_t ch) {
        return ch == 0x07 || (ch >= 0x20 && ch <= 0x23) || (ch >= 0x27 && ch <= 0x3F) || (ch >= 0x41 && ch <= 0x5A);
    };
    auto lowerClass = [&](uint8_t ch) { return textClass(ch) || ch == '_' || (ch >= 0x61 && ch <= 0x7A); };
    switch (PatternChar) {
    case IbisClassText:
        return textClass(c);
    case IbisClassTextLower:
        return lowerClass(c);
    case IbisClassTextAt:
        return lowerClass(c) || c == '@';
    case IbisClassDigit:
        return c >= 0x30 && c <= 0x3F;
    case IbisClassDecimal:
        return c >= 0x30 && c <= 0x39;
    default:
        return c == PatternChar;
    }
}

// A pattern without 0xCF is compared as a whole. Otherwise the text before 0xCF is a fixed prefix,
// and each comma-separated piece after it is a count and a class byte. With prefix "a" and the
// pieces 4 and 8 of class 0xC8, "a1234" fits the first alternative and an "a" with eight digits
// the second.
bool MatchIbisAnswer(TIbisRxState &Rx, const std::string &Pattern)
{
    bool marker = false;
    bool atMost = false;
    int alternatives = 1;
    std::string prefix;
    std::string list;
    for (size_t i = 0; i < Pattern.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(Pattern[i]);
        // Before the marker a comma is an ordinary pattern character and separates nothing.
        if (!marker) {
            if (b == IbisPatternAlternatives) {
                marker = true;
                prefix = Pattern.substr(0, i);
                list = Pattern.substr(i + 1);
            }
        } else if (b == ',') {
            alternatives++;
        } else if (b == IbisPatternAtMost) {
            atMost = true;
            list = Pattern.substr(i + 1);
            // The scan stops here, so commas behind this byte add no alternatives.
            break;
        }
    }
    for (int k = 1; k <= alternatives; ++k) {
        std::string expanded;
        if (!marker) {
            expanded = Pattern;
        } else {
            size_t comma = list.find(',');
            std::string piece = list.substr(0, comma);
            list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
            size_t cls = 0;
            while (cls < piece.size() && !IsClassByte(static_cast<uint8_t>(piece[cls])))
                ++cls;
            int count = AlternativeCount(piece.substr(0, cls));
            std::string expansion;
            // A piece without a class byte, or with a count outside 1..99, expands to nothing and
            // leaves the prefix alone as the alternative.
            if (cls < piece.size() && count >= 1 && count <= 99)
                expansion.assign(static_cast<size_t>(count), piece[cls]);
            expanded = (prefix + expansion).substr(0, IbisMaxPattern);
        }
        // In the at-most form a shorter answer is checked against the start of the expansion only,
        // so an empty answer matches. The length test also keeps the index into expanded within
        // bounds.
        bool lengthOk = atMost ? expanded.size() >= Rx.Text.size() : expanded.size() == Rx.Text.size();
        if (!lengthOk)
            continue;
        bool all = true;
        for (size_t i = 0; i < Rx.Text.size() && all; ++i)
            all = IbisClassMatch(static_cast<uint8_t>(Rx.Text[i]), static_cast<uint8_t>(expanded[i]));
        if (all)
            return true;
    }
    return false;
}

// "1?" gives 1 * 16 + 15 = 31. A foreign character ends the sum but still counts for the weights:
// "12x" gives 256 + 32 = 288.
uint32_t IbisHexValue(const std::string &Text)
{
    uint32_t value = 0;
    const size_t len = Text.size();
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = static_cast<uint8_t>(Text[i]);
        if (c < 0x30 || c > 0x3F)
            break;
        // Weight 16^(len - position), position 1-based; past eight places it wraps to 0.
        uint32_t weight = 1;
        for (size_t k = i + 1; k < len && weight != 0; ++k)
            weight *= 16;
        value += static_cast<uint32_t>(c - 0x30) * weight;
    }
    return value;
}

void ParseIbisTwoHexBytes(const std::string &Text, uint8_t &A, uint8_t &B)
{
    // Text that is too short yields an empty part and thus 0. "a12?0" gives A = 18 and B = 240;
    // two IBIS digits reach 255 at most.
    auto part = [&](size_t from) { return from < Text.size() ? Text.substr(from, 2) : std::string(); };
    A = static_cast<uint8_t>(std::min<uint32_t>(IbisHexValue(part(1)), 255));
    B = static_cast<uint8_t>(std::min<uint32_t>(IbisHexValue(part(3)), 255));
}
