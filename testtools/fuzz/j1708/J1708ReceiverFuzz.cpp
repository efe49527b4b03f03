// Random bytes through the J1708 receive step and the answer templates. Input: the
// protocol type, a flag byte (bit 0 local echo, bits 1..4 the expected answer, 11 or
// more = listening), three FA counts, eight door-to-analyzer entries, a parameter for
// the template, the length and bytes of the message sent; then pairs of a control byte
// (bit 0 line error) and a received character. The step must never read outside its
// message or template, never keep more than 20 bytes, and report consistent codes.
#include "UnitKeloJ1708.h"
#include "UnitKeloProt.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void BuildAnswerTemplate(int Kind, uint8_t Type, uint8_t Param, TJ1708AnswerTemplate &T)
{
    switch (Kind) {
    case 0: BuildComponentIdAnswerTemplate(Type, T); break;
    case 1: BuildSoftwareIdAnswerTemplate(Type, T); break;
    case 2: BuildDiagCodeAnswerTemplate(Type, T); break;
    case 3: BuildDiagDataAnswerTemplate(Type, Param, T); break;
    case 4: BuildClearCountAnswerTemplate(T); break;
    case 5: BuildColdRestartAnswerTemplate(Type, T); break;
    case 6: BuildWarmRestartAnswerTemplate(Type, T); break;
    case 7: BuildDoorCommandAnswerTemplate(T); break;
    case 8: BuildPidAnswerTemplate(Type, T); break;
    case 9: BuildCountingAnswerTemplate(Type, Param, T); break;
    default: BuildTunnelAnswerTemplate(T); break;
    }
    // Positions past the count are never examined and accept anything.
    for (size_t p = T.Count; p < T.Sets.size(); ++p)
        Check(J1708SetIsAny(T.Sets[p]));
}

void CheckMessage(const TJ1708Message &M, bool Done, bool Overrun)
{
    const TJ1708ReceiveState &rx = M.Rx;
    Check(rx.Received.size() <= static_cast<size_t>(J1708MaxData));
    Check(rx.Error == (rx.ErrorCode != J1708RxNoError));
    Check(rx.ErrorCode == 0 || rx.ErrorCode == 2 || (rx.ErrorCode >= 4 && rx.ErrorCode <= 7));
    Check(Overrun == (Done && (rx.ErrorCode == J1708RxOverlength || rx.ErrorCode == J1708RxOverlengthAfterError)));
    Check(M.EchoIndex <= M.Text.size() + 1);
    if (!Done || rx.Error)
        return;
    // A message without error is whole: its bytes and check byte sum to 0.
    uint8_t sum = rx.ChecksumByte;
    for (char c : rx.Received)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    Check(sum == 0);
    Check(rx.Received.size() == M.Template.Count);
    for (int g = 0; g < 8; ++g) {
        uint8_t value, door, fa;
        bool on;
        if (ParseCountingGroup(rx.Received, J1708AnalyzerMids[0], g, value, on, door, fa))
            Check(fa <= 3 && door <= 8);
    }
    if (rx.Received.size() >= 5) {
        TVkxDatagram d;
        ParseDatagramContent(rx.Received.substr(5), d);
        Check(d.Len == rx.Received.size() - 5);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 15)
        return 0;
    const uint8_t type = data[0];
    const bool localEcho = data[1] & 1;
    const int kind = (data[1] >> 1) & 15;
    TJ1708FaCounts fa{data[2], data[3], data[4]};
    TJ1708DoorToAnalyzer doors{};
    for (size_t i = 0; i < 8; ++i)
        doors[i] = data[5 + i];
    const uint8_t param = data[13];
    size_t pos = 14;
    const size_t textLen = std::min<size_t>(data[pos], size - pos - 1);
    ++pos;
    const std::string text(reinterpret_cast<const char *>(data + pos), textLen);
    pos += textLen;

    TJ1708Message m;
    const bool listening = kind >= 11;
    TJ1708AnswerTemplate t;
    if (listening) {
        InitJ1708MsgAnyAnswer(BuildListeningMidSet(type), m);
    } else {
        BuildAnswerTemplate(kind, type, param, t);
        std::string frame;
        AppendJ1708Checksum(text, frame);
        Check(frame.size() <= static_cast<size_t>(J1708MaxMessage));
        InitJ1708Msg(frame, 0, t, m, localEcho);
    }
    Check(CountingGroupsOf(param, doors, fa) > 0);
    Check(DoorNumberOfMid(param) <= 8 && AnalyzerNumberOfMid(param) <= 3);

    for (; pos + 1 < size; pos += 2) {
        bool overrun = true;
        const bool done = ProcessJ1708RxChar(data[pos + 1], data[pos] & 1, type, overrun, m, fa, doors);
        CheckMessage(m, done, overrun);
        if (!done)
            continue;
        if (listening)
            InitJ1708MsgAnyAnswer(BuildListeningMidSet(type), m);
        else
            ClearJ1708RxState(m.Rx);
    }

    // The tunnel builders never exceed the bus limit, whatever they are given.
    std::string msg;
    BuildJ1587TunnelMessage(param, text, msg);
    Check(msg.size() <= static_cast<size_t>(J1708MaxData) && static_cast<uint8_t>(msg[4]) == msg.size() - 5);
    BuildJ1708SwitchToVkxMessage(param, static_cast<int32_t>(textLen * 1200), msg);
    Check(msg.size() <= static_cast<size_t>(J1708MaxData));
    return 0;
}
