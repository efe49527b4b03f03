/*
 * Implements the byte-level side of J1708: sets of allowed byte values, the check byte, and the
 * state of one message with its echo and answer. A message record is initialised with a template
 * first; J1708RxStep then takes the answer byte by byte, while its caller picks the allowed set
 * and decides which byte is the check byte. Errors are recorded in the state and do not stop
 * reception, except that too many bytes complete it.
 */
#include "UnitNorvJ1708.h"

#include <algorithm>

const TComLineSettings J1708LineSettings = {dbEight, prNone, sbOneStopBit, 9600};

void J1708SetAddRange(TJ1708ByteSet &Set, uint8_t First, uint8_t Last)
{
    // The counter is wider than a byte so that the loop also ends when Last is 255.
    for (unsigned v = First; v <= Last; ++v)
        J1708SetAdd(Set, static_cast<uint8_t>(v));
}

TJ1708ByteSet J1708SingleSet(uint8_t V)
{
    TJ1708ByteSet s{};
    J1708SetAdd(s, V);
    return s;
}

TJ1708ByteSet J1708AnySet()
{
    TJ1708ByteSet s;
    s.fill(0xFF);
    return s;
}

bool J1708SetIsAny(const TJ1708ByteSet &Set)
{
    return std::all_of(Set.begin(), Set.end(), [](uint8_t b) { return b == 0xFF; });
}

void AppendJ1708Checksum(std::string_view Src, std::string &Frame)
{
    Frame.assign(Src.substr(0, J1708MaxMessage));
    if (Frame.empty() || Frame.size() >= static_cast<size_t>(J1708MaxMessage))
        return;
    uint8_t sum = 0;
    for (char c : Frame)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    // The bytes 170 and 128 add up to 42 modulo 256, so the check byte is 214. A sum of 0 gives
    // 256, which the cast turns into 0.
    Frame.push_back(static_cast<char>(static_cast<uint8_t>(256 - sum)));
}

std::string J1708PidText(uint16_t Pid) { return "PID " + std::to_string(Pid); }

void ClearJ1708RxState(TJ1708ReceiveState &State) { State = TJ1708ReceiveState(); }

void InitJ1708Msg(std::string_view Text, uint8_t AnswerCount, const TJ1708AnswerTemplate &Template,
                  TJ1708Message &Msg, bool LocalEcho)
{
    Msg.Text.assign(Text.substr(0, J1708MaxMessage));
    Msg.EchoIndex = 0;
    Msg.EchoError = false;
    Msg.EchoDone = !LocalEcho;
    Msg.AnswerCount = AnswerCount;
    // The message holds its own copy, so enlarging Count during reception leaves the caller's
    // template unchanged.
    Msg.Template = Template;
    ClearJ1708RxState(Msg.Rx);
}

void MakeAnyByteTemplate(const TJ1708ByteSet &FirstSet, TJ1708AnswerTemplate &Template)
{
    Template.Count = J1708MaxData;
    Template.Sets.fill(J1708AnySet());
    Template.Sets[0] = FirstSet;
}

void InitJ1708MsgAnyAnswer(const TJ1708ByteSet &FirstSet, TJ1708Message &Msg)
{
    Msg.Text.assign(1, '\0');
    Msg.EchoIndex = 0;
    // Nothing is sent, so there is no echo to wait for.
    Msg.EchoDone = true;
    Msg.EchoError = false;
    Msg.AnswerCount = 0;
    MakeAnyByteTemplate(FirstSet, Msg.Template);
    ClearJ1708RxState(Msg.Rx);
}

void J1708RxStep(uint8_t Ch, bool IsChecksum, const TJ1708ByteSet &AllowedSet, TJ1708ReceiveState &State)
{
    if (IsChecksum) {
        State.ChecksumByte = Ch;
        // With a running sum of 42 only 214 passes. An error recorded earlier keeps its code.
        if (static_cast<uint8_t>(State.Sum + Ch) != 0 && !State.Error) {
            State.ErrorCode = J1708RxChecksumError;
            State.Error = true;
        }
        State.Complete = true;
        return;
    }
    // Bytes beyond the 20th still count for the check byte, though none is stored.
    State.Sum = static_cast<uint8_t>(State.Sum + Ch);
    // A 21st byte before the check byte ends the reception at once, without waiting for a check
    // byte.
    State.Complete = State.Received.size() >= static_cast<size_t>(J1708MaxData);
    if (State.Complete) {
        if (State.Error) {
            State.ErrorCode = J1708RxOverlengthAfterError;
        } else {
            State.ErrorCode = J1708RxOverlength;
            State.Error = true;
        }
        return;
    }
    // The byte is stored before it is checked, so Received also holds the one that broke the
    // template.
    State.Received.push_back(static_cast<char>(Ch));
    if (!State.Error && !J1708SetHas(AllowedSet, Ch)) {
        State.Error = true;
        State.ErrorCode = J1708RxTemplateError;
    }
}
