#pragma once
// The main window of VkxIbisTest: sweeps the IBIS addresses of one bus, sends the
// eleven test telegrams to each, judges every answer against its pattern and lists
// it in one coloured row per address. The rules of the sweep (telegram table,
// address order, colours, timings) are plain functions so they are tested alone.

#include <cstdint>
#include <string>

// ---- the sweep's rules ----

constexpr int IbisTestTelegramCount = 11;
constexpr int IbisMinTestAddress = 1;
constexpr int IbisMaxTestAddress = 63;

struct TIbisTestTelegram {
    std::string Kind;    // the telegram's letters; the address digit follows
    std::string Pattern; // the answer pattern
    int WidthChars = 2;  // column width in characters "X" (plus 20 pixels)
};

// The telegram table, entries 1..11 (entry 0 unused), as at window creation.
struct TIbisTestTelegrams {
    TIbisTestTelegram Items[IbisTestTelegramCount + 1];
    TIbisTestTelegrams();
    // Entries 6 and 8: "bR" with its answer on a 2-wire bus, else "bS".
    void SetBus(bool TwoWireBus);
    const TIbisTestTelegram &operator[](int n) const { return Items[n]; }
};

// Font colour of an answer cell.
enum TIbisResultColour { ircWindowText, ircRed, ircOlive, ircFuchsia };
// From the answer's ErrorCode; an answer that never came is shown in window text.
TIbisResultColour IbisResultColour(uint8_t ErrorCode);
// Red, green and blue from the least significant byte; window text gives -1.
int32_t IbisResultRGB(TIbisResultColour Colour);

// The address after Address in a sweep from Start to Stop. When Stop is below
// Start the sweep wraps through 63: 64 and above become 1, and an address between
// Stop and Start becomes Start.
int NextIbisTestAddress(int Address, int Start, int Stop);

// Reply time-out in ms: trunc(factor x 100 x platform factor), but 1.5 x the time of
// nine characters (rounded) when that product is shorter than nine characters.
int IbisReplyTimeoutMs(float ChrTimeFactor, float PlatformFactor, int CharTimeMs);
// The pause behind an answer: trunc(CharTimeMs x factor x platform factor).
int IbisPauseMs(float ChrTimeFactor, float PlatformFactor, int CharTimeMs);

// The parameter of the switch "D": "start,stop"; a missing or invalid number
// (outside 1..255) counts as 1.
void ParseIbisAddressRange(const std::string &Text, int &Start, int &Stop);
// A typed address box text is acceptable when it is a number from 1 to 63.
bool IbisAddressTextAcceptable(const std::string &Text);

// The line of a manual reply: "FA n", with the expert switch " [interval ms]", ":",
// the answer text unless timed out, with the expert switch " (waited ms)".
std::string IbisManualReplyLine(int FunctionArea, bool Expert, int IntervalMs, bool TimedOut,
                                const std::string &AnswerText, uint32_t WaitedMs);
