#pragma once
// The IBIS (VDV 300) vehicle-bus telegram as the suite uses it: building a
// request with its end and check characters, following one request/answer
// exchange character by character (own echo on a 2-wire bus, answer, check
// character, errors) and judging the answer against an answer pattern.
// Also the conversion of IBIS hexadecimal digits. Pure computation, no I/O.

#include <cstdint>
#include <string>

constexpr char IbisEndChar = '\r';
// Capacities of the fields (the system's short strings).
constexpr size_t IbisMaxAnswerText = 100;
constexpr size_t IbisMaxTelegram = 103;
constexpr size_t IbisMaxPattern = 100;

// Class bytes of an answer pattern, and its two structure bytes.
constexpr uint8_t IbisClassText = 0xC3;      // 0x07, blank, ! " #, ' to ?, capital letters
constexpr uint8_t IbisClassTextLower = 0xC4; // 0xC3 set plus "_" and the lower-case letters
constexpr uint8_t IbisClassTextAt = 0xC5;    // 0xC4 set plus "@"
constexpr uint8_t IbisClassDigit = 0xC8;     // IBIS digits 0x30..0x3F
constexpr uint8_t IbisClassDecimal = 0xDA;   // decimal digits
constexpr uint8_t IbisPatternAlternatives = 0xCF;
constexpr uint8_t IbisPatternAtMost = 0xD6;

// Error codes of an answer's reception.
constexpr uint8_t IbisErrNone = 0;
constexpr uint8_t IbisErrLine = 2;
constexpr uint8_t IbisErrTooLong = 4;
constexpr uint8_t IbisErrTooLongAfterError = 5;
constexpr uint8_t IbisErrCheck = 6;
constexpr uint8_t IbisErrPattern = 7;

// The reception of one answer.
struct TIbisRxState {
    std::string Text;   // answer characters before CR (at most 100; CR and check not included)
    uint8_t Check = 0;  // running XOR of the parity-adjusted characters, CR included
    bool CRSeen = false;
    bool Complete = false; // the check character has been received
    bool Error = false;
    uint8_t ErrorCode = IbisErrNone;
};

// One request and its expected answer.
struct TIbisTelegram {
    std::string Data;   // the complete telegram as sent (text, CR, check), at most 103
    uint8_t EchoPos = 0;
    bool EchoExpected = false;
    bool EchoComplete = false;
    bool EchoError = false;
    bool Finished = false; // echo or answer just completed; the owner clears it after ending the transmit
    bool AnswerMatched = false;
    std::string Pattern;   // at most 100
    TIbisRxState Rx;
};

// The character 0x30 + n (no range check; the byte wraps).
char IbisDigitChar(uint8_t n);
// c with bit 7 chosen so that the byte has an even number of one bits.
uint8_t IbisParityChar(uint8_t c);
// Telegram = Text + CR + check character; the characters are kept unchanged, bit 7
// included. A Text of more than 101 characters is cut so that the end and check
// characters always fit into the 103 of a telegram.
void FinishIbisTelegram(const std::string &Text, std::string &Telegram);
// Kind, the address as one IBIS digit (or, with TwoDigits, the high and the low
// four bits as two), Suffix; finished with end and check characters.
void BuildIbisTelegram(const std::string &Kind, uint8_t Address, bool TwoDigits, std::string &Telegram,
                       const std::string &Suffix = std::string());
void ClearIbisRxState(TIbisRxState &Rx);
void InitIbisTelegram(const std::string &Data, const std::string &Pattern, bool EchoExpected, TIbisTelegram &Telegram);
// One answer character.
void IbisReceiveChar(uint8_t c, TIbisRxState &Rx);
// One received character of the exchange (echo first when expected); true when the
// answer has just completed. Fatal tells that the answer overflowed (codes 4 and 5).
bool IbisTelegramReceiveChar(uint8_t c, bool LineError, TIbisTelegram &Telegram, bool &Fatal);
bool IbisClassMatch(uint8_t c, uint8_t PatternChar);
// True when Rx.Text matches the pattern or one of its alternatives.
bool MatchIbisAnswer(TIbisRxState &Rx, const std::string &Pattern);
// Value of the leading IBIS digits of Text, each weighted by its distance from the
// end of the whole Text; 0 when Text starts with another character. Wraps modulo 2^32.
uint32_t IbisHexValue(const std::string &Text);
// A and B from characters 2..3 and 4..5 of Text (letter + four IBIS digits), each at most 255.
void ParseIbisTwoHexBytes(const std::string &Text, uint8_t &A, uint8_t &B);
