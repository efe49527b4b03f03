#pragma once
// The J1708 link layer: messages with their check byte, the per-request state for
// the local echo of the own transmission and for the answer, and the check of every
// received byte against an expected-answer template (one set of allowed values per
// byte position). The J1587 content and the full receive step are in UnitKeloJ1708.

#include "UnitNorvComPort.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A message is MID, data and check byte; the bus allows 21 bytes in all.
constexpr int J1708MaxMessage = 21;
constexpr int J1708MaxData = 20; // bytes before the check byte

// The J1708 link: 9600 Bd 8N1.
extern const TComLineSettings J1708LineSettings;

// Error codes of TJ1708ReceiveState.
enum : uint8_t {
    J1708RxNoError = 0,
    J1708RxLineError = 2,         // framing, parity or overrun reported by the port
    J1708RxOverlength = 4,        // more than 20 bytes before the check byte
    J1708RxOverlengthAfterError = 5,
    J1708RxChecksumError = 6,
    J1708RxTemplateError = 7,     // byte outside its template set, or a PID without answer template
};

// 256 bits: bit v in byte v div 8 at bit v mod 8 (least significant first).
using TJ1708ByteSet = std::array<uint8_t, 32>;

inline bool J1708SetHas(const TJ1708ByteSet &Set, uint8_t V) { return (Set[V >> 3] >> (V & 7)) & 1u; }
inline void J1708SetAdd(TJ1708ByteSet &Set, uint8_t V) { Set[V >> 3] = static_cast<uint8_t>(Set[V >> 3] | (1u << (V & 7))); }
// Adds the inclusive range First..Last (nothing when First > Last).
void J1708SetAddRange(TJ1708ByteSet &Set, uint8_t First, uint8_t Last);
TJ1708ByteSet J1708SingleSet(uint8_t V);
TJ1708ByteSet J1708AnySet();
bool J1708SetIsAny(const TJ1708ByteSet &Set);

struct TJ1708AnswerTemplate {
    // Positions before the check byte (MID and data). The layer enlarges it from the
    // content as an answer arrives; a value above 20 can never be met, so such an
    // answer ends as an overlength.
    uint8_t Count = 0;
    std::array<TJ1708ByteSet, J1708MaxData> Sets{}; // Sets[0] is position 1, the MID
};

struct TJ1708ReceiveState {
    std::string Received;        // at most 20 bytes, without the check byte
    bool FirstByteTaken = false;
    bool PidKnown = false;
    uint8_t SenderMid = 0;
    uint16_t Pid = 0;            // 256 + x for a page-2 PID sent as 255, x
    uint8_t ChecksumByte = 0;
    uint8_t Sum = 0;
    bool Complete = false;
    bool Error = false;
    uint8_t ErrorCode = J1708RxNoError;
};

struct TJ1708Message {
    std::string Text;            // as sent, check byte included; at most 21 bytes
    uint8_t EchoIndex = 0;
    bool EchoDone = false;
    bool EchoError = false;
    uint8_t AnswerCount = 0;     // 0: collect answers until the reply time-out
    TJ1708AnswerTemplate Template;
    TJ1708ReceiveState Rx;
};

// Frame = Src and its check byte (the sum of all bytes is 0 modulo 256). A Src of 21
// bytes comes back unchanged and a longer one cut to 21; an empty Src gives ''.
void AppendJ1708Checksum(std::string_view Src, std::string &Frame);
// "PID " and the PID in decimal (page-2 PIDs as 256 + x).
std::string J1708PidText(uint16_t Pid);
void ClearJ1708RxState(TJ1708ReceiveState &State);
// Text is the complete message with check byte (cut to 21 bytes); without a local
// echo on the line the echo counts as done from the start.
void InitJ1708Msg(std::string_view Text, uint8_t AnswerCount, const TJ1708AnswerTemplate &Template,
                  TJ1708Message &Msg, bool LocalEcho);
// Count 20, position 1 = FirstSet, every other position any byte.
void MakeAnyByteTemplate(const TJ1708ByteSet &FirstSet, TJ1708AnswerTemplate &Template);
// A record for listening without sending.
void InitJ1708MsgAnyAnswer(const TJ1708ByteSet &FirstSet, TJ1708Message &Msg);
// One byte into the receive state: the check byte when IsChecksum, else a byte of the
// message checked against AllowedSet while no error is recorded.
void J1708RxStep(uint8_t Ch, bool IsChecksum, const TJ1708ByteSet &AllowedSet, TJ1708ReceiveState &State);
