/*
 * Builds the requests, the tunnel messages and the byte-by-byte answer templates of the J1708
 * link, reads groups out of counting messages, and advances a message by one received byte. A
 * template holds an expected length and, for its first positions, the set of bytes allowed there;
 * the protocol type decides which senders those sets admit. ProcessJ1708RxChar first matches the
 * echo of the sent text and then checks answer bytes against Msg.Template. When the template
 * leaves the PID open, the step replaces it as soon as the PID is known, and a length byte in the
 * message can still correct the expected length.
 */
#include "UnitKeloJ1708.h"

#include "UnitKeloProt.h"

#include <algorithm>
#include <vector>

namespace {

std::string Bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// Type 9 is left out on purpose: it mixes analyzer and door senders, so the functions that support
// it test for it separately.
bool IsAnalyzerType(uint8_t Type) { return Type >= 1 && Type <= 8; }

TJ1708ByteSet AnalyzerMidSet()
{
    TJ1708ByteSet s{};
    for (uint8_t m : J1708AnalyzerMids)
        J1708SetAdd(s, m);
    return s;
}

TJ1708ByteSet DoorMidSet()
{
    TJ1708ByteSet s{};
    for (uint8_t m : J1708DoorMids)
        J1708SetAdd(s, m);
    return s;
}

// "M": the MIDs that answer for an analyzer.
TJ1708ByteSet AnswerMidSet(uint8_t Type)
{
    // Type 0 accepts only the first analyzer MID, while types 1 to 9 accept all of
    // J1708AnalyzerMids.
    if (Type == 0)
        return J1708SingleSet(J1708AnalyzerMids[0]);
    if (Type >= 1 && Type <= 9)
        return AnalyzerMidSet();
    // From type 10 up the set is empty, so no sender can match position 1 of a template built with
    // it.
    return {};
}

// "C": the senders of counting data.
TJ1708ByteSet CountingSenderSet(uint8_t Type)
{
    // Type 9 takes its counting data from the doors, although AnswerMidSet lets the analyzers
    // answer its other requests.
    if (Type == 0 || Type == 9)
        return DoorMidSet();
    if (IsAnalyzerType(Type))
        return AnalyzerMidSet();
    return {};
}

TJ1708ByteSet RangeSet(uint8_t First, uint8_t Last)
{
    TJ1708ByteSet s{};
    J1708SetAddRange(s, First, Last);
    return s;
}

// Admits just the two values and nothing between them: PairSet(2, 66) takes 2 and 66 but not 3,
// which RangeSet would take.
TJ1708ByteSet PairSet(uint8_t A, uint8_t B)
{
    TJ1708ByteSet s = J1708SingleSet(A);
    J1708SetAdd(s, B);
    return s;
}

TJ1708ByteSet DigitSet() { return RangeSet('0', '9'); }

TJ1708ByteSet DigitOrQuerySet()
{
    TJ1708ByteSet s = DigitSet();
    J1708SetAdd(s, '?');
    return s;
}

// Fills Template from its positions; positions beyond them, and beyond Count, accept
// any byte.
void FillFrom(TJ1708AnswerTemplate &Template, uint8_t Count, const std::vector<TJ1708ByteSet> &Sets)
{
    Template.Count = Count;
    // Every position is reset first, so nothing of an earlier template survives when
    // ProcessJ1708RxChar refills one in the middle of a message.
    Template.Sets.fill(J1708AnySet());
    // The list may be longer than Count: the counting template always lists 20 positions, but with
    // two FAs Count is 14 and the last six are dropped.
    for (size_t i = 0; i < Sets.size() && i < Template.Sets.size() && i < Count; ++i)
        Template.Sets[i] = Sets[i];
}

void Fill(TJ1708AnswerTemplate &Template, uint8_t Count, std::initializer_list<TJ1708ByteSet> Positions)
{
    FillFrom(Template, Count, std::vector<TJ1708ByteSet>(Positions));
}

// Position sets for the family word and a space.
void AppendFamilyWord(std::vector<TJ1708ByteSet> &Sets)
{
    // The trailing space counts, so the word takes five positions in the length sums of the
    // templates.
    for (char c : std::string_view("KELO "))
        Sets.push_back(J1708SingleSet(static_cast<uint8_t>(c)));
}

// Pos1 counts from 1, as the message positions do, and must lie within s; there is no check here.
// The cast keeps bytes above 127 from turning negative.
uint8_t ByteAt(std::string_view s, size_t Pos1) { return static_cast<uint8_t>(s[Pos1 - 1]); }

} // namespace

// ---- MID helpers ----------------------------------------------------------------

uint8_t AnalyzerNumberOfMid(uint8_t Mid)
{
    for (uint8_t i = 0; i < 3; ++i)
        if (J1708AnalyzerMids[i] == Mid)
            return static_cast<uint8_t>(i + 1);
    // 0 means that the MID belongs to no analyzer; CountingGroupsOf relies on it to go on and try
    // the doors.
    return 0;
}

uint8_t AnalyzerMidOfNumber(uint8_t Number) { return Number >= 1 && Number <= 3 ? J1708AnalyzerMids[Number - 1] : 0; }

uint8_t DoorNumberOfMid(uint8_t Mid)
{
    for (uint8_t i = 0; i < 8; ++i)
        if (J1708DoorMids[i] == Mid)
            return static_cast<uint8_t>(i + 1);
    return 0;
}

uint8_t DoorValueOfMid(uint8_t Mid, const std::array<uint8_t, 8> &Values)
{
    uint8_t door = DoorNumberOfMid(Mid);
    // A MID that is no door gives 0, which a caller cannot tell from a stored 0.
    return door ? Values[door - 1] : 0;
}

// Joins the senders of AnswerMidSet and CountingSenderSet for the type, so that listening hears
// answers as well as counting data. A new type has to be added in all three places.
TJ1708ByteSet BuildListeningMidSet(uint8_t ProtocolType)
{
    if (ProtocolType == 0) {
        TJ1708ByteSet s = DoorMidSet();
        J1708SetAdd(s, J1708AnalyzerMids[0]);
        return s;
    }
    if (IsAnalyzerType(ProtocolType))
        return AnalyzerMidSet();
    if (ProtocolType == 9) {
        TJ1708ByteSet s = DoorMidSet();
        for (uint8_t m : J1708AnalyzerMids)
            J1708SetAdd(s, m);
        return s;
    }
    return {};
}

// ---- requests ----------------------------------------------------------------------

std::string BuildDiagCodeRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 128, 194, Dest}); }
// The third byte counts the bytes behind it, here Dest, 191 and 194. The last one names what is
// asked for and comes back at position 5 of the answer template.
std::string BuildDiagDataRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 195, 3, Dest, 191, 194}); }
std::string BuildClearCountRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 195, 3, Dest, 191, 78}); }
std::string BuildSoftwareIdRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 128, 234, Dest}); }
std::string BuildComponentIdRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 128, 243, Dest}); }
// Cold and warm restart differ only in the third byte, 1 or 2; the result comes back in the fourth
// byte of the answer.
std::string BuildColdRestartRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 255, 1, Dest}); }
std::string BuildWarmRestartRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 255, 2, Dest}); }
std::string BuildDoorStatusMessage(uint8_t DoorMid, bool Open)
{
    // Low bits 1 = opened, 0 = closed; the upper six bits are 63.
    return Bytes({DoorMid, 255, 123, static_cast<uint8_t>(Open ? 253 : 252)});
}
std::string BuildDoorStatusRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 255, 128, 123, Dest}); }
std::string BuildCountingDataRequest(uint8_t Src, uint8_t Dest) { return Bytes({Src, 255, 128, 191, Dest}); }

// ---- answer templates ------------------------------------------------------------

void BuildComponentIdAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template)
{
    const TJ1708ByteSet m = AnswerMidSet(ProtocolType);
    const TJ1708ByteSet star = J1708SingleSet('*');
    std::vector<TJ1708ByteSet> s;
    if (IsAnalyzerType(ProtocolType)) {
        // The layout gives 3 + 5 + 10 = 18 bytes, but the length byte may be anything from 0 to
        // 17. The receive step then sets the length to that byte plus 3, at most 20, and positions
        // 19 and 20 accept any byte.
        s = {m, J1708SingleSet(243), RangeSet(0, 17)};
        AppendFamilyWord(s);
        TJ1708ByteSet model = RangeSet(0, 16);
        J1708SetAdd(model, '?');
        const TJ1708ByteSet d = DigitOrQuerySet();
        s.insert(s.end(), {star, model, star, d, d, J1708SingleSet(' '), d, d, d, d});
        FillFrom(Template, 18, s);
        return;
    }
    // Here the length byte is fixed: 17 bytes follow it, 20 in all, and the sender's MID set is
    // checked again at position 4.
    s = {m, J1708SingleSet(243), J1708SingleSet(17), m};
    AppendFamilyWord(s);
    const TJ1708ByteSet d = DigitSet();
    s.insert(s.end(), {star, PairSet('A', 'B'), PairSet('1', '2'), star, d, d, J1708SingleSet(' '), d, d, d, d});
    FillFrom(Template, 20, s);
}

void BuildSoftwareIdAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template)
{
    std::vector<TJ1708ByteSet> s = {AnswerMidSet(ProtocolType), J1708SingleSet(234), J1708SingleSet(17)};
    const TJ1708ByteSet printable = RangeSet(32, 255);
    // Both eight-byte fields refuse only control characters below 32; with the star between them
    // they make up the 17 bytes announced at position 3.
    s.insert(s.end(), 8, printable);
    s.push_back(J1708SingleSet('*'));
    s.insert(s.end(), 8, printable);
    FillFrom(Template, 20, s);
}

void BuildDiagCodeAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template)
{
    Fill(Template, 5,
         {AnswerMidSet(ProtocolType), J1708SingleSet(194), J1708SingleSet(2), J1708SingleSet(191), PairSet(2, 66)});
}

void BuildDiagDataAnswerTemplate(uint8_t ProtocolType, int SensorCount, TJ1708AnswerTemplate &Template)
{
    // More than four sensors need a second status byte; the count byte at position 3
    // then agrees with the expected length.
    const uint8_t count = SensorCount > 4 ? 12 : 11;
    // The count byte is the total less the three bytes up to and including itself: 11 gives 8 and
    // 12 gives 9. Ten positions are listed, so the one or two status bytes at the end accept any
    // value.
    std::vector<TJ1708ByteSet> s = {AnswerMidSet(ProtocolType), J1708SingleSet(196),
                                    J1708SingleSet(static_cast<uint8_t>(count - 3)), J1708SingleSet(191),
                                    J1708SingleSet(194)};
    AppendFamilyWord(s);
    FillFrom(Template, count, s);
}

void BuildClearCountAnswerTemplate(TJ1708AnswerTemplate &Template)
{
    Fill(Template, 5, {AnalyzerMidSet(), J1708SingleSet(196), J1708SingleSet(2), J1708SingleSet(191), J1708SingleSet(78)});
}

void BuildColdRestartAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template)
{
    Fill(Template, 4,
         {AnswerMidSet(ProtocolType), J1708SingleSet(255), J1708SingleSet(3),
          J1708SingleSet(IsAnalyzerType(ProtocolType) ? 209 : 253)});
}

void BuildWarmRestartAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template)
{
    Fill(Template, 4,
         {AnswerMidSet(ProtocolType), J1708SingleSet(255), J1708SingleSet(3),
          J1708SingleSet(IsAnalyzerType(ProtocolType) ? 212 : 247)});
}

void BuildDoorCommandAnswerTemplate(TJ1708AnswerTemplate &Template)
{
    Fill(Template, 4, {AnalyzerMidSet(), J1708SingleSet(255), J1708SingleSet(123), PairSet(252, 253)});
}

void BuildPidAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template)
{
    // Door states come from the door MIDs for types 0 to 9; a higher type gets an empty sender set
    // and matches nothing.
    Fill(Template, 4,
         {ProtocolType < 10 ? DoorMidSet() : TJ1708ByteSet{}, J1708SingleSet(255), J1708SingleSet(123),
          PairSet(252, 253)});
}

void BuildCountingAnswerTemplate(uint8_t ProtocolType, int FaCount, TJ1708AnswerTemplate &Template)
{
    const TJ1708ByteSet c = CountingSenderSet(ProtocolType);
    const TJ1708ByteSet any = J1708AnySet();
    const TJ1708ByteSet head = J1708SingleSet(J1587CountingGroupHead);
    // Types 2 and 4 put all groups into one message. Each group is head, number and value, and
    // each FA has two groups.
    if (ProtocolType == 2 || ProtocolType == 4) {
        std::vector<TJ1708ByteSet> s = {c, J1708SingleSet(255)};
        for (uint8_t k = 1; k <= 6; ++k)
            s.insert(s.end(), {head, J1708SingleSet(k), any});
        // Six bytes per FA follow the two leading ones, so three FAs give 20. The limit of 42
        // keeps the sum at 254, within the uint8_t Count. Group numbers are checked for the first
        // six groups only, since the list ends there.
        const int count = std::clamp(FaCount, 0, 42) * 6 + 2;
        FillFrom(Template, static_cast<uint8_t>(std::min(count, 255)), s);
        return;
    }
    // The remaining types send one group per message, five bytes with a group number from 1 to 32.
    Fill(Template, 5, {c, J1708SingleSet(255), head, RangeSet(1, 32), any});
}

void BuildTunnelAnswerTemplate(TJ1708AnswerTemplate &Template)
{
    // Only the first four positions are fixed. The length of 14 is provisional: the receive step
    // replaces it once the datagram length at position 5 has arrived.
    Fill(Template, 14,
         {AnalyzerMidSet(), J1708SingleSet(J1587PidProprietary), J1708SingleSet(J1708PcMid),
          J1708SingleSet(J1587TunnelMark)});
}

// ---- counting data ------------------------------------------------------------------

uint8_t CountingGroupsOf(uint8_t SenderMid, const TJ1708DoorToAnalyzer &DoorToAnalyzer, const TJ1708FaCounts &FaCounts)
{
    // An analyzer is looked up directly, a door through the analyzer it is assigned to.
    uint8_t analyzer = AnalyzerNumberOfMid(SenderMid);
    if (analyzer == 0) {
        uint8_t door = DoorNumberOfMid(SenderMid);
        if (door != 0)
            analyzer = DoorToAnalyzer[door - 1];
    }
    uint8_t n = analyzer >= 1 && analyzer <= 3 ? FaCounts[analyzer - 1] : 0;
    // An unknown sender, an unassigned door or a count of 0 all fall back to 2, so the result is
    // never 0.
    return n == 0 ? 2 : n;
}

bool ParseCountingGroup(std::string_view Message, uint8_t AnalyzerMid, int GroupIndex, uint8_t &Value, bool &IsOn,
                        uint8_t &DoorNumber, uint8_t &FaNumber)
{
    // The outputs are cleared first and set only after all checks, so a false return leaves them
    // all 0 and false.
    Value = 0;
    IsOn = false;
    DoorNumber = 0;
    FaNumber = 0;
    if (Message.empty() || GroupIndex < 0 || GroupIndex > J1708MaxData)
        return false;
    // GroupIndex counts from 0 and a group is three bytes long: index 0 has its value at position
    // 5, index 1 at position 8. The group number stands one position before the value.
    const size_t valuePos = 3 * static_cast<size_t>(GroupIndex) + 5;
    if (Message.size() < valuePos)
        return false;
    if (ByteAt(Message, 1) == AnalyzerMid) {
        const uint8_t k = ByteAt(Message, valuePos - 1);
        // Odd group numbers are "on" and even ones "off", two per FA: 1 and 2 give FA 1, 5 and 6
        // give FA 3, and 7 gives 4 and is refused.
        const uint8_t fa = static_cast<uint8_t>((k + 1) / 2);
        if (k == 0 || fa > 3)
            return false;
        FaNumber = fa;
        IsOn = (k % 2) == 1;
    } else {
        // Any sender other than AnalyzerMid is read as a door, whose group number is 1 for on and
        // 2 for off. If its MID is no door either, the result is still true with DoorNumber 0.
        const uint8_t k = ByteAt(Message, 4);
        if (k != 1 && k != 2)
            return false;
        DoorNumber = DoorNumberOfMid(ByteAt(Message, 1));
        IsOn = k == 1;
    }
    Value = ByteAt(Message, valuePos);
    return true;
}

// ---- VKX tunnel ---------------------------------------------------------------------

void BuildJ1587TunnelMessage(uint8_t AnalyzerNumber, std::string_view Datagram, std::string &Message)
{
    uint8_t mid = AnalyzerMidOfNumber(AnalyzerNumber);
    // A number outside 1 to 3 addresses the first analyzer instead of failing.
    if (mid == 0)
        mid = J1708AnalyzerMids[0];
    // Cut before the header is built, so that the length byte matches the bytes appended. Datagram
    // must not point into Message, which is overwritten before the append.
    Datagram = Datagram.substr(0, J1587TunnelMaxDatagram);
    Message = Bytes({J1708PcMid, J1587PidProprietary, mid, J1587TunnelMark, static_cast<uint8_t>(Datagram.size())});
    Message.append(Datagram);
}

void BuildJ1708SwitchToVkxMessage(uint8_t AnalyzerNumber, int32_t Baud, std::string &Message)
{
    const TComLineSettings line = {dbEight, prNone, sbOneStopBit, Baud};
    BuildJ1587TunnelMessage(AnalyzerNumber, BuildLineSettingsRequest("KELO", true, line), Message);
    if (Message.size() > static_cast<size_t>(J1708MaxData))
        Message.resize(J1708MaxData);
}

// ---- receive step ---------------------------------------------------------------------

namespace {

// The template of an answer recognised while listening; false for a PID without one.
bool TemplateOfPid(uint16_t Pid, uint8_t ProtocolType, uint8_t SenderMid, const TJ1708FaCounts &FaCounts,
                   const TJ1708DoorToAnalyzer &DoorToAnalyzer, TJ1708AnswerTemplate &Template)
{
    // Listening knows only these four PIDs. The counting template also needs the sender, because
    // the number of groups depends on its analyzer. Template stays untouched when the result is
    // false.
    switch (Pid) {
    case J1587PidDiagCode:
        BuildDiagCodeAnswerTemplate(ProtocolType, Template);
        return true;
    case J1587PidRestartResult:
        BuildColdRestartAnswerTemplate(ProtocolType, Template);
        return true;
    case J1587PidDoorStatus:
        BuildPidAnswerTemplate(ProtocolType, Template);
        return true;
    case J1587PidCountingData:
        BuildCountingAnswerTemplate(ProtocolType, CountingGroupsOf(SenderMid, DoorToAnalyzer, FaCounts), Template);
        return true;
    default:
        return false;
    }
}

} // namespace

bool ProcessJ1708RxChar(uint8_t Ch, bool LineError, uint8_t ProtocolType, bool &Overrun, TJ1708Message &Msg,
                        const TJ1708FaCounts &FaCounts, const TJ1708DoorToAnalyzer &DoorToAnalyzer)
{
    Overrun = false;
    if (!Msg.EchoDone) {
        // The own message comes back first on a two-wire line. After a bad echo byte
        // the rest is ignored: the request fails at its time-out.
        if (Msg.EchoError)
            return false;
        Msg.EchoError = LineError;
        if (LineError)
            return false;
        // Counted up before the comparison, so EchoIndex is the number of echo bytes seen. With a
        // text of four bytes the fourth match sets EchoDone, and the next byte is the first of the
        // answer.
        ++Msg.EchoIndex;
        Msg.EchoError = Msg.EchoIndex > Msg.Text.size() || static_cast<uint8_t>(Msg.Text[Msg.EchoIndex - 1]) != Ch;
        if (!Msg.EchoError)
            Msg.EchoDone = Msg.EchoIndex == Msg.Text.size();
        return false;
    }

    TJ1708ReceiveState &rx = Msg.Rx;
    // A line error replaces an error code noted earlier, unlike the template error further down.
    if (LineError && rx.ErrorCode != J1708RxLineError) {
        rx.ErrorCode = J1708RxLineError;
        rx.Error = true;
    }
    // Taken before the step: comparing it with the size afterwards shows whether this byte was
    // stored, and the PID and length logic must run only for a stored byte.
    const size_t have = rx.Received.size();
    // Once Count bytes are in, the next one is the checksum: with Count 5 it is the sixth byte.
    const bool isChecksum = have == Msg.Template.Count;
    // Past the 20th byte the step only counts; it no longer looks at a set.
    const TJ1708ByteSet &allowed = have < Msg.Template.Sets.size() ? Msg.Template.Sets[have] : Msg.Template.Sets.back();
    J1708RxStep(Ch, isChecksum, allowed, rx);

    if (!rx.FirstByteTaken) {
        // A first byte outside the MID set, or one with a line error, ends the message.
        rx.FirstByteTaken = !rx.Error;
        if (rx.FirstByteTaken)
            rx.SenderMid = Ch;
        rx.Complete = !rx.FirstByteTaken;
    }

    const size_t n = rx.Received.size();
    // The PID is the second byte, or the third when the second is the page mark.
    if (!rx.Complete && !rx.PidKnown && n != have && (n == 2 || n == 3)) {
        if (n == 2) {
            rx.Pid = Ch;
            rx.PidKnown = Ch < J1587PidPage2;
        } else if (rx.Pid == J1587PidPage2) {
            // Adding 256 keeps second-page PIDs apart from first-page ones: a third byte of 123
            // becomes 379.
            rx.Pid = static_cast<uint16_t>(256 + Ch);
            rx.PidKnown = true;
        }
        // An open position 2 marks a listening template. The template of a request names its PID
        // there and is kept.
        if (rx.PidKnown && J1708SetIsAny(Msg.Template.Sets[1])) {
            if (!TemplateOfPid(rx.Pid, ProtocolType, rx.SenderMid, FaCounts, DoorToAnalyzer, Msg.Template)) {
                // The first error stays the one reported.
                if (!rx.Error)
                    rx.ErrorCode = J1708RxTemplateError;
                rx.Error = true;
                rx.Complete = true;
            }
        }
    }

    if (!rx.Complete && rx.PidKnown && n != have) {
        const uint16_t pid = rx.Pid;
        // The length byte overrides the template's length, so this has to come after the template
        // was chosen. Three bytes precede the counted ones, so a length byte of 9 gives 12. A
        // proprietary message has five leading bytes, so 9 at position 5 gives 14; repeating that
        // for later bytes yields the same value.
        if (n == 3 && (pid == J1587PidDiagCode || pid == J1587PidDiagData || pid == J1587PidSoftwareId ||
                       pid == J1587PidComponentId))
            Msg.Template.Count = static_cast<uint8_t>(std::min(static_cast<int>(Ch) + 3, 255));
        else if (n >= 5 && pid == J1587PidProprietary)
            Msg.Template.Count = static_cast<uint8_t>(std::min(ByteAt(rx.Received, 5) + 5, 255));
    }

    // Overrun reports only a message that ended by being too long; other errors show in Msg.Rx
    // alone.
    if (rx.Complete && rx.Error)
        Overrun = rx.ErrorCode == J1708RxOverlength || rx.ErrorCode == J1708RxOverlengthAfterError;
    return rx.Complete;
}
