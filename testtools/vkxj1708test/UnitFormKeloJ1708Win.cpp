#include "UnitFormKeloJ1708Win.h"

#include "SysUtils.h"
#include "TextCodec.h"

#include <algorithm>

namespace {

uint8_t At(std::string_view s, size_t pos1) // 1-based; the caller checks the length
{
    return static_cast<uint8_t>(s[pos1 - 1]);
}

// Offset of the datagram content (type letter) in a tunnel message.
constexpr size_t TunnelTypePos = 6;

bool IsTunnelAnswer(std::string_view r, uint8_t TypeLetter)
{
    return r.size() >= 7 && AnalyzerNumberOfMid(At(r, 1)) != 0 && At(r, 2) == J1587PidProprietary &&
           At(r, 3) == J1708PcMid && At(r, 4) == J1587TunnelMark && At(r, TunnelTypePos) == TypeLetter;
}

} // namespace

void TJ1708ScanResult::Clear()
{
    *this = TJ1708ScanResult();
}

TJ1708FaCounts TJ1708ScanResult::FaCounts() const
{
    TJ1708FaCounts c{};
    for (size_t i = 0; i < 3; ++i)
        c[i] = Analyzers[i].Present ? Analyzers[i].FaCount : 0;
    return c;
}

bool TJ1708ScanResult::AnyPresent() const
{
    return std::any_of(Analyzers.begin(), Analyzers.end(), [](const TJ1708AnalyzerInfo &a) { return a.Present; });
}

uint8_t J1708ProtocolTypeOfText(std::string_view Text)
{
    if (Text.size() >= 2 && Text[0] == 'U')
        return static_cast<uint8_t>((static_cast<uint8_t>(Text[1]) & 0x7F) - 48);
    if (Text.substr(0, 2) == "X_")
        return 9;
    if (Text.substr(0, 2) == "K_")
        return 0;
    return J1708ProtocolTypeUnknown;
}

bool J1708ProtocolTypeUsable(uint8_t Type)
{
    return Type <= 4 || Type == 9;
}

std::string J1708ProtocolTypeStatusText(uint8_t Type)
{
    if (Type == 0)
        return "\"Morvane\".";
    if (Type >= 1 && Type <= 4)
        return "\"U" + std::to_string(Type) + "\".";
    if (Type == 9)
        return "\"Pexil\".";
    return "unknown.";
}

std::string J1708CaptionSuffix(uint8_t Type)
{
    if (Type == 0)
        return " O";
    if (Type >= 1 && Type <= 4)
        return " U";
    if (Type == 9)
        return " X";
    return "";
}

std::string J1708CaptionWithoutSuffix(std::string_view Caption)
{
    for (const char *s : {" O", " U", " X"}) {
        if (Caption.size() >= 2 && Caption.substr(Caption.size() - 2) == s)
            return std::string(Caption.substr(0, Caption.size() - 2));
    }
    return std::string(Caption);
}

bool DecodeJ1708IdentAnswer(std::string_view r, TJ1708ScanResult &Scan, uint8_t &Number, uint8_t &Type)
{
    Number = 0;
    Type = J1708ProtocolTypeUnknown;
    if (!IsTunnelAnswer(r, 'I') || r.size() < 14)
        return false;
    // Payload byte p sits at message position 7 + p.
    auto payload = [&](size_t p) { return At(r, 7 + p); };
    const size_t payloadLength = r.size() - 7;
    Number = AnalyzerNumberOfMid(At(r, 1));
    TJ1708AnalyzerInfo &a = Scan.Analyzers[Number - 1];
    a.ClassText.assign(r.substr(7, 3));
    a.ProtocolText.assign(r.substr(10, 2));
    a.SensorCount = payload(6) & 0x7F;
    a.FaCount = payload(7) & 0x7F;
    a.Fas = {};
    // A message holds at most three door pairs; a count above that is shown as sent.
    for (size_t i = 1; i <= 3 && i <= a.FaCount && 7 + 2 * i <= payloadLength; ++i) {
        a.Fas[i - 1].DoorNumber = payload(6 + 2 * i);
        a.Fas[i - 1].DoorLetter = payload(7 + 2 * i);
        const uint8_t door = a.Fas[i - 1].DoorNumber;
        if (door >= 1 && door <= 8)
            Scan.DoorToAnalyzer[door - 1] = Number;
    }
    Scan.ReferenceMid = At(r, 1);
    Type = J1708ProtocolTypeOfText(a.ProtocolText);
    return true;
}

bool DecodeJ1708MemoryAnswer(std::string_view r, std::string &Data)
{
    Data.clear();
    if (!IsTunnelAnswer(r, 'M') || r.size() <= 7)
        return false;
    // Payload: four address bytes, the count n, then n data bytes.
    const size_t countPos = 7 + 5;
    if (r.size() < countPos)
        return true;
    const size_t n = At(r, countPos);
    Data.assign(r.substr(countPos, std::min(n, r.size() - countPos)));
    return true;
}

std::string J1708StatusText(const TJ1708ScanResult &Scan)
{
    std::string t = Scan.Success ? "The last device scan was successful." : "The last device scan was NOT SUCCESSFUL.";
    t += " It detected the following analyzers:\r\n";
    bool any = false;
    for (uint8_t n = 1; n <= 3; ++n) {
        const TJ1708AnalyzerInfo &a = Scan.Analyzers[n - 1];
        if (!a.Present)
            continue;
        any = true;
        t += "MID " + std::to_string(AnalyzerMidOfNumber(n)) + " (#" + std::to_string(n) + "): ";
        t += "Class \"" + TextCodec::Win1252ToUtf8(a.ClassText) + "\", ";
        t += "Firmware \"" + TextCodec::Win1252ToUtf8(a.FirmwareName) + "\", ";
        t += "Protocol \"" + TextCodec::Win1252ToUtf8(a.ProtocolText) + "\", ";
        t += std::to_string(a.SensorCount) + " Sensors, " + std::to_string(a.FaCount) + " FAs (";
        for (size_t i = 0; i < 3 && i < a.FaCount; ++i) {
            if (i > 0)
                t += ",";
            t += std::to_string(a.Fas[i].DoorNumber) + "-" + TextCodec::Win1252ToUtf8(std::string(1, static_cast<char>(a.Fas[i].DoorLetter)));
        }
        t += ")\r\n";
    }
    if (!any)
        t += "NONE\r\n";
    if (Scan.Success)
        t += "The J1708 protocol type used for communication tests is " + J1708ProtocolTypeStatusText(Scan.ProtocolType);
    else
        t += "A common J1708 protocol type for communication tests has NOT BEEN FOUND.";
    return t;
}

std::string J1708SensorStatesText(uint8_t Status, uint8_t Type)
{
    std::string t;
    const bool pairs = Type >= 1 && Type <= 8;
    for (int i = 0; i < 4; ++i) {
        if (pairs)
            t += ((Status >> (2 * i)) & 3) == 0 ? '1' : '0';
        else
            t += ((Status >> i) & 1) ? '1' : '0';
    }
    return t;
}

std::string J1708CountingCellText(uint8_t Type, uint8_t FaNumber, uint8_t DoorNumber, uint8_t Value)
{
    const bool fromAnalyzer = Type >= 1 && Type <= 8;
    return std::to_string(fromAnalyzer ? FaNumber : DoorNumber) + ": " + std::to_string(Value);
}

std::string J1708UserInfoText(std::string_view r, uint16_t Pid, uint8_t Type, uint8_t PolledMid, int GroupIndex)
{
    if (r.empty())
        return "";
    std::string t = std::to_string(At(r, 1)) + ":";
    const size_t n = r.size();
    auto text = [&](size_t from, size_t to) { // positions from..to, 1-based, inclusive
        return from <= to && from <= n ? TextCodec::Win1252ToUtf8(r.substr(from - 1, std::min(to, n) - from + 1)) : std::string();
    };
    const bool analyzerTypes = Type >= 1 && Type <= 8;
    switch (Pid) {
    case J1587PidDiagCode:
        if (n >= 5)
            t += At(r, 5) == 2 ? "Fail" : At(r, 5) == 66 ? "Ok" : "";
        break;
    case J1587PidDiagData:
        if (n >= 11) {
            t += text(6, 10) + ":" + J1708SensorStatesText(At(r, 11), Type);
            if (n >= 12)
                t += J1708SensorStatesText(At(r, 12), Type);
        }
        break;
    case J1587PidSoftwareId:
        if (n >= 4)
            t += text(4, n);
        break;
    case J1587PidComponentId:
        if (analyzerTypes) {
            if (n >= 4)
                t += text(4, 9);
            if (n >= 10)
                t += At(r, 10) > 16 ? text(10, 10) : std::to_string(At(r, 10));
            if (n >= 11)
                t += text(11, n);
        } else if (n >= 5) {
            t += text(5, n);
        }
        break;
    case J1587PidRestartResult:
        if (n >= 4) {
            const uint8_t v = At(r, 4);
            t += (v == 209 || v == 253) ? "Cold Restart" : (v == 212 || v == 247) ? "Warm Restart" : "";
        }
        break;
    case J1587PidDoorStatus:
        if (n >= 4) {
            const uint8_t s = At(r, 4);
            if ((Type == 0 || Type == 9) && At(r, 1) == PolledMid)
                t += std::to_string(s >> 2) + ":";
            t += (s & 3) == 0 ? "Closed" : (s & 3) == 1 ? "Opened" : "";
        }
        break;
    case J1587PidCountingData: {
        // Group g holds 191, index, value at positions 3g + 3 .. 3g + 5.
        const size_t pos = 3 * static_cast<size_t>(std::max(GroupIndex, 0)) + 4;
        if (pos + 1 <= n)
            t += IntToHex(At(r, pos), 2) + " " + IntToHex(At(r, pos + 1), 2);
        break;
    }
    default:
        break;
    }
    return t;
}

std::string J1708HexText(std::string_view Received, bool WithCheckByte, uint8_t CheckByte)
{
    std::string t;
    for (char c : Received)
        t += "#" + IntToHex(static_cast<uint8_t>(c), 2);
    if (WithCheckByte)
        t += "#" + IntToHex(CheckByte, 2);
    return t;
}

bool J1708AnswerReachedCheckByte(const TJ1708Message &Msg)
{
    const uint8_t code = Msg.Rx.ErrorCode;
    if (code == J1708RxOverlength || code == J1708RxOverlengthAfterError)
        return false;
    return Msg.Rx.Complete && !Msg.Rx.Received.empty() && Msg.Rx.Received.size() == Msg.Template.Count;
}

std::string J1708ElapsedText(int64_t Ms)
{
    if (Ms < 0)
        Ms = 0;
    const int64_t cs = Ms / 10;
    auto two = [](int64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
    return two(cs / 360000) + ":" + two(cs / 6000 % 60) + ":" + two(cs / 100 % 60) + ":" + two(cs % 100);
}

std::string J1708ConfirmationText(std::string_view Received)
{
    std::string t;
    for (char c : Received)
        t += " " + IntToHex(static_cast<uint8_t>(c), 2);
    return t;
}

TJ1708AnswerColour J1708AnswerColour(uint8_t ErrorCode, uint16_t Pid)
{
    switch (ErrorCode) {
    case J1708RxOverlength:
    case J1708RxChecksumError:
        return jacOlive;
    case J1708RxLineError:
    case J1708RxOverlengthAfterError:
        return jacRed;
    case J1708RxTemplateError:
        return Pid == J1587PidSoftwareId ? jacWindowText : jacFuchsia;
    default:
        return jacWindowText;
    }
}

int32_t J1708AnswerRGB(TJ1708AnswerColour Colour)
{
    switch (Colour) {
    case jacOlive:
        return 0x808000;
    case jacRed:
        return 0xFF0000;
    case jacFuchsia:
        return 0xFF00FF;
    default:
        return -1;
    }
}

int J1708ShownCountingGroups(uint8_t Type, int FaCount)
{
    return (Type == 2 || Type == 4) ? 2 * std::max(FaCount, 0) : 1;
}
