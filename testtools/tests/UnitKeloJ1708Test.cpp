// J1587 content: MIDs, requests, answer templates, counting groups, the VKX tunnel
// and the receive step that ties them to the J1708 layer.
#include "UnitKeloJ1708.h"

#include "UnitKeloProt.h"
#include "Q60TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using q60test::B;

// Turns the out parameter of AppendJ1708Checksum into a return value, so that a complete frame can
// be written inside an expectation or joined to another frame.
std::string WithChecksum(const std::string &s)
{
    std::string f;
    AppendJ1708Checksum(s, f);
    return f;
}

// "any", "none", or the members as runs: "48-57|63".
std::string Describe(const TJ1708ByteSet &s)
{
    // The full set is caught first; otherwise it would come out as "0-255", and the expected
    // tables write "any" for a position that accepts every byte.
    if (J1708SetIsAny(s))
        return "any";
    std::string out;
    // The counter is an int because it has to reach 256 to end the loop; a uint8_t would wrap to 0
    // and run forever.
    for (int v = 0; v < 256;) {
        if (!J1708SetHas(s, static_cast<uint8_t>(v))) {
            ++v;
            continue;
        }
        int w = v;
        // Extends the run while the next value is a member too. The bound is tested before the
        // cast, since 256 cast to uint8_t would ask about value 0.
        while (w + 1 < 256 && J1708SetHas(s, static_cast<uint8_t>(w + 1)))
            ++w;
        // A run of one value is written without a dash. With 48 to 57 and 63 in the set, the first
        // pass appends "48-57" and the second "|63".
        out += (out.empty() ? "" : "|") + std::to_string(v) + (w > v ? "-" + std::to_string(w) : "");
        // The value after the run is either 256 or known not to be a member, so the scan can go on
        // from there.
        v = w + 1;
    }
    return out.empty() ? "none" : out;
}

// Area counts and door assignments of zero, for tests that hand over a finished template and so do
// not depend on them. ListeningPicksTheTemplateByPid sets its own values, because there they
// decide the expected length.
struct Fixed {
    const TJ1708FaCounts fa{0, 0, 0};
    const TJ1708DoorToAnalyzer doors{0, 0, 0, 0, 0, 0, 0, 0};
};

// Feeds the bytes; returns the number fed when the message completed (0 if it did not).
size_t FeedUntilComplete(TJ1708Message &m, const std::string &bytes, uint8_t type, const TJ1708FaCounts &fa,
                         const TJ1708DoorToAnalyzer &doors, bool *overrun = nullptr)
{
    // The receive state lives in the message and not in this loop, so a second call goes on where
    // the first one stopped. Several tests feed one frame, or an echo and its answer, in separate
    // calls.
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Starts as true so that a false reaching the caller was really written by the receive
        // step.
        bool ov = true;
        bool done = ProcessJ1708RxChar(static_cast<uint8_t>(bytes[i]), false, type, ov, m, fa, doors);
        // Copied after every byte, so the caller ends up with the flag of the last byte fed. With
        // an empty string the caller's variable stays as it was.
        if (overrun)
            *overrun = ov;
        // Stops at the completing byte; whatever follows in the string is not fed. The result is a
        // count, not an index, so completion on the first byte gives 1 and cannot be confused with
        // the 0 for "not complete".
        if (done)
            return i + 1;
    }
    return 0;
}

// The trailing space belongs to the text: the templates below ask for 75, 69, 76, 79 and then 32.
const std::string Kelo = "KELO ";

} // namespace

// Checks the MID lookups in both directions. Door MIDs are not one block: 192 to 194 are doors 1
// to 3, and 242 to 246 are doors 4 to 8. MID 241 lies just before the second block and must be
// neither door nor analyzer.
TEST(J1587Mids, NumbersAndSets)
{
    struct Case {
        int mid;
        int analyzer;
        int door;
    } cases[] = {{197, 1, 0}, {239, 2, 0}, {240, 3, 0}, {192, 0, 1}, {193, 0, 2}, {194, 0, 3}, {242, 0, 4},
                 {246, 0, 8}, {241, 0, 0}, {247, 0, 0}, {170, 0, 0}, {0, 0, 0}, {255, 0, 0}};
    // Door n has the value 10 + n, so a lookup that is off by one place shows up. MID 242 is door
    // 4 and must give 14; a MID that is no door gives 0.
    const std::array<uint8_t, 8> values{11, 12, 13, 14, 15, 16, 17, 18};
    for (const Case &c : cases) {
        const uint8_t mid = static_cast<uint8_t>(c.mid);
        EXPECT_EQ(AnalyzerNumberOfMid(mid), c.analyzer) << c.mid;
        EXPECT_EQ(DoorNumberOfMid(mid), c.door) << c.mid;
        EXPECT_EQ(DoorValueOfMid(mid, values), c.door ? 10 + c.door : 0) << c.mid;
        // The way back is checked for analyzers alone, because the other rows have no analyzer
        // number to convert.
        if (c.analyzer) {
            EXPECT_EQ(AnalyzerMidOfNumber(static_cast<uint8_t>(c.analyzer)), c.mid);
        }
    }
    // Analyzer numbers run from 1 to 3; the values on either side give MID 0 instead of a
    // neighbouring MID.
    EXPECT_EQ(AnalyzerMidOfNumber(0), 0);
    EXPECT_EQ(AnalyzerMidOfNumber(4), 0);

    // Type 0 listens to analyzer 1 and the doors, types 1, 4 and 8 to the three analyzers, and
    // type 9 to both groups. Types 10 and 255 get an empty set, which accepts no sender.
    struct SetCase {
        int type;
        const char *set;
    } sets[] = {{0, "192-194|197|242-246"}, {1, "197|239-240"}, {4, "197|239-240"}, {8, "197|239-240"},
                {9, "192-194|197|239-240|242-246"}, {10, "none"}, {255, "none"}};
    for (const SetCase &c : sets)
        EXPECT_EQ(Describe(BuildListeningMidSet(static_cast<uint8_t>(c.type))), c.set) << c.type;
}

// Compares the requests byte for byte, without the check byte, which the builders leave to a
// separate step. In the PC's requests 170 comes first as the sender, while the door status
// messages start with the door's own MID.
TEST(J1587Requests, LiteralMessages)
{
    struct Case {
        const char *name;
        std::string got;
        std::string want;
    } cases[] = {
        {"diag code", BuildDiagCodeRequest(170, 197), B({170, 128, 194, 197})},
        {"diag data", BuildDiagDataRequest(170, 239), B({170, 195, 3, 239, 191, 194})},
        {"clear counts", BuildClearCountRequest(170, 240), B({170, 195, 3, 240, 191, 78})},
        {"software id", BuildSoftwareIdRequest(170, 197), B({170, 128, 234, 197})},
        {"component id", BuildComponentIdRequest(170, 197), B({170, 128, 243, 197})},
        {"cold restart", BuildColdRestartRequest(170, 239), B({170, 255, 1, 239})},
        {"warm restart", BuildWarmRestartRequest(170, 240), B({170, 255, 2, 240})},
        {"door open", BuildDoorStatusMessage(193, true), B({193, 255, 123, 253})},
        {"door closed", BuildDoorStatusMessage(193, false), B({193, 255, 123, 252})},
        {"door status request", BuildDoorStatusRequest(170, 192), B({170, 255, 128, 123, 192})},
        {"counting request", BuildCountingDataRequest(170, 197), B({170, 255, 128, 191, 197})},
    };
    // The case name is printed with a failure, since the byte strings alone would not tell which
    // builder went wrong.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // Worked check byte: 170 + 128 + 243 + 197 = 738, which is 226 modulo 256, and 256 - 226 = 30.
    // The sum over the complete frame is therefore 0 modulo 256.
    EXPECT_EQ(WithChecksum(BuildComponentIdRequest(170, 197)), B({170, 128, 243, 197, 30}));
}

TEST(J1587Templates, PositionsAsSpecified)
{
    using Build = std::function<void(TJ1708AnswerTemplate &)>;
    // Position sets in the notation of Describe. M0 admits analyzer 1 alone and is what type 0
    // expects, M admits the three analyzers, and DQ is a decimal digit or '?' (63).
    const std::string M0 = "197", M = "197|239-240", D = "48-57", DQ = "48-57|63", Doors = "192-194|242-246";
    // In the diagnostic data rows one status byte covers up to four sensors: 4 sensors give 11
    // positions with length byte 8, and 5 sensors give 12 positions with length byte 9.
    struct Case {
        const char *name;
        Build build;
        int count;
        std::vector<std::string> positions; // the rest accept any byte
    } cases[] = {
        {"component id, type 1", [](auto &t) { BuildComponentIdAnswerTemplate(1, t); }, 18,
         {M, "243", "0-17", "75", "69", "76", "79", "32", "42", "0-16|63", "42", DQ, DQ, "32", DQ, DQ, DQ, DQ}},
        {"component id, type 0", [](auto &t) { BuildComponentIdAnswerTemplate(0, t); }, 20,
         {M0, "243", "17", M0, "75", "69", "76", "79", "32", "42", "65-66", "49-50", "42", D, D, "32", D, D, D, D}},
        {"component id, type 9", [](auto &t) { BuildComponentIdAnswerTemplate(9, t); }, 20,
         {M, "243", "17", M, "75", "69", "76", "79", "32", "42", "65-66", "49-50", "42", D, D, "32", D, D, D, D}},
        {"software id", [](auto &t) { BuildSoftwareIdAnswerTemplate(3, t); }, 20,
         {M, "234", "17", "32-255", "32-255", "32-255", "32-255", "32-255", "32-255", "32-255", "32-255", "42",
          "32-255", "32-255", "32-255", "32-255", "32-255", "32-255", "32-255", "32-255"}},
        {"diag code, type 0", [](auto &t) { BuildDiagCodeAnswerTemplate(0, t); }, 5, {M0, "194", "2", "191", "2|66"}},
        {"diag code, undetermined type", [](auto &t) { BuildDiagCodeAnswerTemplate(255, t); }, 5,
         {"none", "194", "2", "191", "2|66"}},
        {"diag data, 4 sensors", [](auto &t) { BuildDiagDataAnswerTemplate(1, 4, t); }, 11,
         {M, "196", "8", "191", "194", "75", "69", "76", "79", "32", "any"}},
        {"diag data, 5 sensors", [](auto &t) { BuildDiagDataAnswerTemplate(0, 5, t); }, 12,
         {M0, "196", "9", "191", "194", "75", "69", "76", "79", "32", "any", "any"}},
        {"clear counts", [](auto &t) { BuildClearCountAnswerTemplate(t); }, 5, {M, "196", "2", "191", "78"}},
        {"cold restart, type 0", [](auto &t) { BuildColdRestartAnswerTemplate(0, t); }, 4, {M0, "255", "3", "253"}},
        {"cold restart, type 9", [](auto &t) { BuildColdRestartAnswerTemplate(9, t); }, 4, {M, "255", "3", "253"}},
        {"cold restart, type 2", [](auto &t) { BuildColdRestartAnswerTemplate(2, t); }, 4, {M, "255", "3", "209"}},
        {"warm restart, type 0", [](auto &t) { BuildWarmRestartAnswerTemplate(0, t); }, 4, {M0, "255", "3", "247"}},
        {"warm restart, type 8", [](auto &t) { BuildWarmRestartAnswerTemplate(8, t); }, 4, {M, "255", "3", "212"}},
        {"door command", [](auto &t) { BuildDoorCommandAnswerTemplate(t); }, 4, {M, "255", "123", "252-253"}},
        {"door status, type 4", [](auto &t) { BuildPidAnswerTemplate(4, t); }, 4, {Doors, "255", "123", "252-253"}},
        {"door status, type 10", [](auto &t) { BuildPidAnswerTemplate(10, t); }, 4, {"none", "255", "123", "252-253"}},
        {"counting, type 2, 3 areas", [](auto &t) { BuildCountingAnswerTemplate(2, 3, t); }, 20,
         {M, "255", "191", "1", "any", "191", "2", "any", "191", "3", "any", "191", "4", "any", "191", "5", "any",
          "191", "6", "any"}},
        {"counting, type 4, 1 area", [](auto &t) { BuildCountingAnswerTemplate(4, 1, t); }, 8,
         {M, "255", "191", "1", "any", "191", "2", "any"}},
        {"counting, type 0", [](auto &t) { BuildCountingAnswerTemplate(0, 3, t); }, 5, {Doors, "255", "191", "1-32", "any"}},
        {"counting, type 9", [](auto &t) { BuildCountingAnswerTemplate(9, 2, t); }, 5, {Doors, "255", "191", "1-32", "any"}},
        {"counting, type 3", [](auto &t) { BuildCountingAnswerTemplate(3, 2, t); }, 5, {M, "255", "191", "1-32", "any"}},
        {"counting, undetermined type", [](auto &t) { BuildCountingAnswerTemplate(255, 2, t); }, 5,
         {"none", "255", "191", "1-32", "any"}},
        {"tunnel", [](auto &t) { BuildTunnelAnswerTemplate(t); }, 14, {M, "254", "170", "73"}},
    };
    // Each case gets a fresh template, so no position can be left over from the builder before it.
    for (const Case &c : cases) {
        TJ1708AnswerTemplate t;
        // An empty set reads "none" in Describe, so a position the builder forgets differs from
        // the expected "any".
        t.Sets.fill(TJ1708ByteSet{}); // every position must be written
        c.build(t);
        EXPECT_EQ(t.Count, c.count) << c.name;
        // Runs over the whole array and not just up to Count: positions after the listed ones must
        // accept any byte. The tunnel template needs this, as its length is known only once the
        // length byte has arrived.
        for (size_t p = 0; p < t.Sets.size(); ++p)
            EXPECT_EQ(Describe(t.Sets[p]), p < c.positions.size() ? c.positions[p] : "any")
                << c.name << ", position " << p + 1;
    }
    // Over three areas no answer can fit: the count says so rather than wrapping.
    TJ1708AnswerTemplate t;
    // Two bytes of header and two groups of three bytes per area: 2 + 4 * 6 = 26. Three areas give
    // exactly 20, the most that fits beside the check byte.
    BuildCountingAnswerTemplate(2, 4, t);
    EXPECT_EQ(t.Count, 26);
    // 1000 areas would need 6002 bytes. The exact count is left open here; it just has to stay
    // above 20, so that it cannot pass for a length that fits.
    BuildCountingAnswerTemplate(2, 1000, t);
    EXPECT_GT(t.Count, 20);
}

// Real answers pass their templates through the receive step, with the length taken
// from the content; a wrong byte fails at its position with code 7.
TEST(J1587Templates, AnswersThroughTheReceiveStep)
{
    using Build = std::function<void(TJ1708AnswerTemplate &)>;
    // These templates are chosen by the case itself, so zero area counts and door assignments will
    // do.
    const Fixed f;
    // Several rows differ from a valid answer in one place, which fixes the position of the error.
    // In "model C" four header bytes, five bytes of "KELO " and the '*' come first, so the 'C' is
    // byte 11.
    struct Case {
        const char *name;
        uint8_t type;
        Build build;
        std::string answer; // without check byte
        // Position of the first wrong byte, counted from 1 as in the templates. The code below
        // subtracts 1 to get the number of good bytes before it.
        int failAt;         // 0: accepted
    } cases[] = {
        {"component id, type 0", 0, [](auto &t) { BuildComponentIdAnswerTemplate(0, t); },
         B({197, 243, 17, 197}) + Kelo + "*A1*07 1234", 0},
        {"component id, type 1", 1, [](auto &t) { BuildComponentIdAnswerTemplate(1, t); },
         B({239, 243, 15}) + Kelo + "*" + B({5}) + "*?? 1234", 0},
        {"component id, type 1, count byte 18", 1, [](auto &t) { BuildComponentIdAnswerTemplate(1, t); },
         B({239, 243, 18}) + Kelo + "*" + B({5}) + "*?? 1234", 3},
        {"component id, type 0, model C", 0, [](auto &t) { BuildComponentIdAnswerTemplate(0, t); },
         B({197, 243, 17, 197}) + Kelo + "*C1*07 1234", 11},
        {"component id, type 0, from analyzer 2", 0, [](auto &t) { BuildComponentIdAnswerTemplate(0, t); },
         B({239, 243, 17, 239}) + Kelo + "*A1*07 1234", 1},
        {"software id", 2, [](auto &t) { BuildSoftwareIdAnswerTemplate(2, t); },
         B({240, 234, 17}) + "Q60C0123*V1.23   ", 0},
        {"software id, control character", 2, [](auto &t) { BuildSoftwareIdAnswerTemplate(2, t); },
         B({240, 234, 17}) + "Q60C0123*V1.23" + B({0}) + "  ", 18},
        {"diag code ok", 0, [](auto &t) { BuildDiagCodeAnswerTemplate(0, t); }, B({197, 194, 2, 191, 66}), 0},
        {"diag code 3", 0, [](auto &t) { BuildDiagCodeAnswerTemplate(0, t); }, B({197, 194, 2, 191, 3}), 5},
        {"diag data, one status byte", 1, [](auto &t) { BuildDiagDataAnswerTemplate(1, 3, t); },
         B({197, 196, 8, 191, 194}) + Kelo + B({0x55}), 0},
        {"diag data, two status bytes", 1, [](auto &t) { BuildDiagDataAnswerTemplate(1, 6, t); },
         B({240, 196, 9, 191, 194}) + Kelo + B({0x55, 0x0F}), 0},
        {"clear counts", 1, [](auto &t) { BuildClearCountAnswerTemplate(t); }, B({239, 196, 2, 191, 78}), 0},
        {"cold restart", 1, [](auto &t) { BuildColdRestartAnswerTemplate(1, t); }, B({240, 255, 3, 209}), 0},
        {"cold restart, warm result", 1, [](auto &t) { BuildColdRestartAnswerTemplate(1, t); }, B({240, 255, 3, 212}), 4},
        {"warm restart", 9, [](auto &t) { BuildWarmRestartAnswerTemplate(9, t); }, B({239, 255, 3, 247}), 0},
        {"door command", 0, [](auto &t) { BuildDoorCommandAnswerTemplate(t); }, B({197, 255, 123, 252}), 0},
        {"door status", 0, [](auto &t) { BuildPidAnswerTemplate(0, t); }, B({193, 255, 123, 253}), 0},
        {"counting, type 2", 2, [](auto &t) { BuildCountingAnswerTemplate(2, 2, t); },
         B({197, 255, 191, 1, 10, 191, 2, 11, 191, 3, 12, 191, 4, 13}), 0},
        {"counting, type 2, groups out of order", 2, [](auto &t) { BuildCountingAnswerTemplate(2, 2, t); },
         B({197, 255, 191, 2, 10, 191, 1, 11, 191, 3, 12, 191, 4, 13}), 4},
        {"counting, type 0", 0, [](auto &t) { BuildCountingAnswerTemplate(0, 2, t); }, B({242, 255, 191, 2, 33}), 0},
        {"tunnel, 'E' 1.0", 1, [](auto &t) { BuildTunnelAnswerTemplate(t); },
         B({197, 254, 170, 73, 4, 'E', 0x10, 'P', 0}), 0},
        {"tunnel, 12 bytes of datagram", 1, [](auto &t) { BuildTunnelAnswerTemplate(t); },
         B({239, 254, 170, 73, 12, 'M', 0x10, 0, 0, 2, 0, 1, 2, 3, 4, 5, 6}), 0},
        {"tunnel, not for the PC", 1, [](auto &t) { BuildTunnelAnswerTemplate(t); },
         B({197, 254, 171, 73, 4, 'E', 0x10, 'P', 0}), 3},
    };
    for (const Case &c : cases) {
        TJ1708AnswerTemplate t;
        c.build(t);
        TJ1708Message m;
        // Set up without an expected echo, so the first byte fed already belongs to the answer.
        InitJ1708Msg(B({170, 0}), 1, t, m, false);
        const std::string frame = WithChecksum(c.answer);
        // For a good answer completion must come exactly with the check byte: earlier would mean a
        // length taken too short, and 0 a message still waiting for more.
        if (c.failAt == 0) {
            EXPECT_EQ(FeedUntilComplete(m, frame, c.type, f.fa, f.doors), frame.size()) << c.name;
            EXPECT_FALSE(m.Rx.Error) << c.name << ": code " << int(m.Rx.ErrorCode);
            // Received holds the content without the check byte, which is why it is compared with
            // the answer and not with the frame.
            EXPECT_EQ(m.Rx.Received, c.answer) << c.name;
            continue;
        }
        // The error shows at the failing position already.
        bool overrun = false;
        // Feeds the good part and shows that no error is raised too early. With failAt 1 the part
        // is empty and the check covers the state right after initialization.
        FeedUntilComplete(m, frame.substr(0, static_cast<size_t>(c.failAt - 1)), c.type, f.fa, f.doors);
        EXPECT_FALSE(m.Rx.Error) << c.name;
        // Feeds just the wrong byte. The message continues from the call before, so an error seen
        // now can come from this byte alone.
        FeedUntilComplete(m, frame.substr(static_cast<size_t>(c.failAt - 1), 1), c.type, f.fa, f.doors, &overrun);
        EXPECT_TRUE(m.Rx.Error) << c.name;
        EXPECT_EQ(m.Rx.ErrorCode, J1708RxTemplateError) << c.name;
        // A template error is not an overrun, so the flag reported with the wrong byte must be
        // false.
        EXPECT_FALSE(overrun) << c.name;
    }
}

TEST(J1708Receive, EchoComesFirst)
{
    // No counting data occurs here, so the zero counts have no influence.
    const Fixed f;
    TJ1708AnswerTemplate t;
    BuildDiagCodeAnswerTemplate(0, t);
    const std::string request = WithChecksum(BuildDiagCodeRequest(170, 197));
    const std::string answer = WithChecksum(B({197, 194, 2, 191, 66}));

    TJ1708Message m;
    // The last argument announces an echo: the message sent, check byte included, has to come back
    // before the answer is looked at.
    InitJ1708Msg(request, 1, t, m, true);
    // The own message is not an answer, though its first byte is no analyzer MID.
    EXPECT_EQ(FeedUntilComplete(m, request, 0, f.fa, f.doors), 0u);
    // The finished echo is reported through EchoDone and not as a completed message, so the feed
    // above returns 0. Rx must still be untouched, as the answer is collected there from its first
    // byte.
    EXPECT_TRUE(m.EchoDone);
    EXPECT_FALSE(m.EchoError);
    EXPECT_TRUE(m.Rx.Received.empty());
    EXPECT_EQ(FeedUntilComplete(m, answer, 0, f.fa, f.doors), answer.size());
    EXPECT_FALSE(m.Rx.Error);

    // A wrong echo byte: the rest, the answer included, is ignored.
    InitJ1708Msg(request, 1, t, m, true);
    // Changes the third byte from 194 to 195. The correct answer is appended to show that a failed
    // echo also blocks what comes after it.
    std::string bad = request;
    bad[2] = static_cast<char>(195);
    EXPECT_EQ(FeedUntilComplete(m, bad + answer, 0, f.fa, f.doors), 0u);
    EXPECT_TRUE(m.EchoError);
    EXPECT_FALSE(m.EchoDone);
    // The index has already moved past the wrong byte: two bytes matched, the third did not, and
    // the index is 3.
    EXPECT_EQ(m.EchoIndex, 3);
    EXPECT_TRUE(m.Rx.Received.empty());

    // A line error during the echo fails it as well.
    InitJ1708Msg(request, 1, t, m, true);
    bool overrun = false;
    ProcessJ1708RxChar(170, false, 0, overrun, m, f.fa, f.doors);
    // The byte value is right and just the line error flag is set, so the failure cannot come from
    // the comparison.
    ProcessJ1708RxChar(128, true, 0, overrun, m, f.fa, f.doors);
    EXPECT_TRUE(m.EchoError);
    // Unlike a wrong byte, a byte with a line error is not counted: the index stays at 1, the
    // number of bytes that matched.
    EXPECT_EQ(m.EchoIndex, 1);

    // An echo longer than the message sent is a mismatch, not a read past it.
    InitJ1708Msg("", 1, t, m, true);
    // The byte is 0 on purpose. Reading a std::string at its size yields a zero character, so a
    // comparison without a length check would take this byte for a match.
    ProcessJ1708RxChar(0, false, 0, overrun, m, f.fa, f.doors);
    EXPECT_TRUE(m.EchoError);
}

// Here the message starts with a set of sender MIDs alone, and the template is chosen when the PID
// is known. A PID below 255 is complete with byte 2; after 255 the next byte is added to 256, so
// 255, 191 gives PID 447 with byte 3.
TEST(J1708Receive, ListeningPicksTheTemplateByPid)
{
    // Areas of analyzers 1, 2 and 3. They set the length of a counting answer: 3 areas give 2 + 18
    // bytes and the check byte, 21 in all; a count of 0 is treated as 2 areas, giving 15.
    TJ1708FaCounts fa{3, 1, 0};
    TJ1708DoorToAnalyzer doors{1, 1, 2, 0, 0, 0, 0, 0};
    // An unexpected value inside a known answer does not stop reception: the warm result goes
    // wrong at byte 4, yet completes at byte 5. A PID that is not listened for has no known
    // length, so the message ends with the PID itself.
    struct Case {
        const char *name;
        uint8_t type;
        std::string answer;
        int pid;
        // 0 stands for a PID that never becomes known, as when the first byte is refused.
        int pidKnownAfter; // bytes
        uint8_t code;
        int completeAfter; // bytes fed, check byte included
    } cases[] = {
        {"diag code", 0, B({197, 194, 2, 191, 66}), 194, 2, 0, 6},
        {"cold restart result", 0, B({197, 255, 3, 253}), 259, 3, 0, 5},
        {"warm result with the cold template", 0, B({197, 255, 3, 247}), 259, 3, J1708RxTemplateError, 5},
        {"door status", 0, B({193, 255, 123, 252}), 379, 3, 0, 5},
        {"counting, door of analyzer 1", 0, B({193, 255, 191, 1, 17}), 447, 3, 0, 6},
        {"counting, analyzer 1 with 3 areas", 2,
         B({197, 255, 191, 1, 1, 191, 2, 2, 191, 3, 3, 191, 4, 4, 191, 5, 5, 191, 6, 6}), 447, 3, 0, 21},
        {"counting, analyzer 2 with 1 area", 4, B({239, 255, 191, 1, 1, 191, 2, 2}), 447, 3, 0, 9},
        {"counting, analyzer 3 without areas gives 2", 2, B({240, 255, 191, 1, 1, 191, 2, 2, 191, 3, 3, 191, 4, 4}),
         447, 3, 0, 15},
        {"software id is not listened for", 1, B({197, 234, 17}), 234, 2, J1708RxTemplateError, 2},
        {"page-2 PID 300 is not listened for", 1, B({197, 255, 44, 1}), 300, 3, J1708RxTemplateError, 3},
        {"first byte outside the MID set", 1, B({193, 255, 123, 252}), 0, 0, J1708RxTemplateError, 1},
    };
    for (const Case &c : cases) {
        TJ1708Message m;
        // Built anew for each case, because the sender set depends on the type and the template
        // chosen for one PID must not remain for the next.
        InitJ1708MsgAnyAnswer(BuildListeningMidSet(c.type), m);
        const std::string frame = WithChecksum(c.answer);
        bool overrun = true;
        size_t done = 0;
        // The loop is written out here instead of using FeedUntilComplete, because PidKnown has to
        // be checked after every single byte.
        for (size_t i = 0; i < frame.size() && done == 0; ++i) {
            if (ProcessJ1708RxChar(static_cast<uint8_t>(frame[i]), false, c.type, overrun, m, fa, doors))
                done = i + 1;
            // PidKnown must change at exactly the given byte and stay set afterwards: for the door
            // status it is false after bytes 1 and 2 and true from byte 3 on.
            EXPECT_EQ(m.Rx.PidKnown, c.pidKnownAfter > 0 && i + 1 >= static_cast<size_t>(c.pidKnownAfter))
                << c.name << " after byte " << i + 1;
        }
        EXPECT_EQ(done, static_cast<size_t>(c.completeAfter)) << c.name;
        EXPECT_EQ(m.Rx.ErrorCode, c.code) << c.name;
        EXPECT_FALSE(overrun) << c.name;
        if (c.pidKnownAfter) {
            EXPECT_EQ(m.Rx.Pid, c.pid) << c.name;
        }
        // A refused first byte is not recorded as the sender, so SenderMid stays 0. In this table
        // that is the case which completes after one byte.
        EXPECT_EQ(m.Rx.SenderMid, c.completeAfter == 1 ? 0 : static_cast<uint8_t>(c.answer[0])) << c.name;
    }
}

// One message is used for several receptions in a row. Clearing Rx between them is required, since
// an error code from the previous reception would otherwise influence the next one.
TEST(J1708Receive, LineErrorsOverrunsAndSeveralAnswers)
{
    const Fixed f;
    TJ1708AnswerTemplate t;
    BuildDoorCommandAnswerTemplate(t);
    TJ1708Message m;
    InitJ1708Msg(WithChecksum(BuildDoorStatusMessage(193, true)), 0, t, m, false);
    bool overrun = false;

    // A line error in the answer gives code 2, which a wrong check byte does not replace.
    const std::string a = WithChecksum(B({197, 255, 123, 253}));
    // The third byte arrives as 99 instead of 123 and with a line error. The check byte was
    // computed for 123, so the sum is wrong as well, and the test can tell which of the two codes
    // is kept.
    for (size_t i = 0; i < a.size(); ++i)
        ProcessJ1708RxChar(static_cast<uint8_t>(i == 2 ? 99 : a[i]), i == 2, 0, overrun, m, f.fa, f.doors);
    // An error does not end the reception here: the remaining bytes are still counted, so the end
    // of the message is found.
    EXPECT_TRUE(m.Rx.Complete);
    EXPECT_EQ(m.Rx.ErrorCode, J1708RxLineError);

    // A line error replaces an earlier template error.
    ClearJ1708RxState(m.Rx);
    ProcessJ1708RxChar(197, false, 0, overrun, m, f.fa, f.doors);
    // 254 stands where the door command template requires 255, which sets the template error that
    // the next step has to replace.
    ProcessJ1708RxChar(254, false, 0, overrun, m, f.fa, f.doors);
    EXPECT_EQ(m.Rx.ErrorCode, J1708RxTemplateError);
    ProcessJ1708RxChar(123, true, 0, overrun, m, f.fa, f.doors);
    EXPECT_EQ(m.Rx.ErrorCode, J1708RxLineError);

    // A line error on the first byte ends the message at once.
    ClearJ1708RxState(m.Rx);
    // Without a usable first byte there is no sender to go by, so the call reports completion
    // immediately, unlike a line error later in the message.
    EXPECT_TRUE(ProcessJ1708RxChar(197, true, 0, overrun, m, f.fa, f.doors));
    EXPECT_EQ(m.Rx.ErrorCode, J1708RxLineError);
    EXPECT_FALSE(m.Rx.FirstByteTaken);

    // Several answers to one request: Rx is cleared after each, the template stays.
    ClearJ1708RxState(m.Rx);
    const std::string b = WithChecksum(B({239, 255, 123, 252}));
    // Both answers are offered in one string, but the feed stops at the end of the first. The
    // second one is therefore fed again below, after the clearing.
    EXPECT_EQ(FeedUntilComplete(m, a + b, 0, f.fa, f.doors), a.size());
    EXPECT_FALSE(m.Rx.Error);
    ClearJ1708RxState(m.Rx);
    EXPECT_EQ(FeedUntilComplete(m, b, 0, f.fa, f.doors), b.size());
    // Only the four content bytes are kept; the check byte is consumed but not stored.
    EXPECT_EQ(m.Rx.Received, b.substr(0, 4));
    EXPECT_FALSE(m.Rx.Error);

    // A tunnelled datagram too long for the bus: the 21st byte overruns (code 4), and
    // after an earlier error code 5.
    BuildTunnelAnswerTemplate(t);
    // Both passes send the same number of bytes; the second one breaks the template first, so that
    // the two overlength codes can be told apart.
    for (bool earlierError : {false, true}) {
        InitJ1708Msg(B({170, 0}), 1, t, m, false);
        // The length byte announces 20 bytes of datagram, which makes 5 + 20 = 25 bytes of
        // content. That is more than the 20 the receive buffer takes.
        std::string big = B({197, 254, 170, 73, 20, 'M', 0x10});
        big.resize(21, earlierError ? '\0' : '\x01');
        // Position 3 must be 170, the PC's MID, so 171 raises the template error long before the
        // overrun.
        if (earlierError)
            big[2] = static_cast<char>(171);
        // The overrunning byte also ends the message, so the feed returns 21 instead of waiting
        // for the 25 announced bytes.
        EXPECT_EQ(FeedUntilComplete(m, big, 1, f.fa, f.doors, &overrun), 21u) << earlierError;
        EXPECT_TRUE(overrun);
        EXPECT_EQ(m.Rx.ErrorCode, earlierError ? J1708RxOverlengthAfterError : J1708RxOverlength);
        // The 21st byte is not stored; the 20 before it are kept.
        EXPECT_EQ(m.Rx.Received.size(), 20u);
        // The announced length stays visible in the template although it could not be received.
        EXPECT_EQ(m.Template.Count, 25);
    }

    // A length byte beyond the byte range must not wrap into a short message.
    InitJ1708Msg(B({170, 0}), 1, t, m, false);
    FeedUntilComplete(m, B({197, 254, 170, 73, 253}), 1, f.fa, f.doors);
    // 5 + 253 = 258 is limited to 255. Wrapped to a byte it would be 2, less than the five bytes
    // already received.
    EXPECT_EQ(m.Template.Count, 255);
    EXPECT_FALSE(m.Rx.Complete);
}

// A door has no area count of its own and takes that of its analyzer. MID 192 is door 1, assigned
// to analyzer 2, which has 3 areas. A count of 0, an assignment outside 1 to 3 or an unknown MID
// gives 2.
TEST(J1587Counting, GroupsOfSenders)
{
    const TJ1708FaCounts fa{1, 3, 0};
    const TJ1708DoorToAnalyzer doors{2, 2, 1, 3, 0, 7, 0, 0};
    struct Case {
        int mid;
        int groups;
    } cases[] = {{197, 1}, {239, 3}, {240, 2}, {192, 3}, {194, 1}, {242, 2}, {243, 2}, {244, 2}, {170, 2}, {0, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(CountingGroupsOf(static_cast<uint8_t>(c.mid), doors, fa), c.groups) << c.mid;
}

// Group i starts at byte 2 + 3 * i. Its number gives area and direction: odd numbers are boarding
// counts reported as on, even ones the other direction. Numbers 5 and 6 are both area 3, from (n +
// 1) / 2 in whole numbers.
TEST(J1587Counting, ParseGroups)
{
    // Six groups in 20 bytes, so index 6 would start right behind the end. The numbers 3 and 4 are
    // left out on purpose: the area has to come from the group number and not from its place in
    // the message.
    const std::string fromAnalyzer = B({197, 255, 191, 1, 10, 191, 2, 11, 191, 5, 12, 191, 6, 13, 191, 7, 14, 191, 0, 15});
    // For a door message the door is set and the area is 0; for an analyzer message it is the
    // other way round. A door has just the numbers 1 and 2, so number 3 from MID 192 is rejected.
    struct Case {
        std::string msg;
        int index;
        bool valid;
        int value;
        bool on;
        int door;
        int fa;
    } cases[] = {
        {fromAnalyzer, 0, true, 10, true, 0, 1},
        {fromAnalyzer, 1, true, 11, false, 0, 1},
        {fromAnalyzer, 2, true, 12, true, 0, 3},
        {fromAnalyzer, 3, true, 13, false, 0, 3},
        {fromAnalyzer, 4, false, 0, false, 0, 0}, // index 7 would be area 4
        {fromAnalyzer, 5, false, 0, false, 0, 0}, // index 0
        {fromAnalyzer, 6, false, 0, false, 0, 0}, // beyond the message
        {fromAnalyzer, -1, false, 0, false, 0, 0},
        {B({244, 255, 191, 2, 33}), 0, true, 33, false, 6, 0},
        {B({192, 255, 191, 1, 34}), 0, true, 34, true, 1, 0},
        {B({192, 255, 191, 3, 34}), 0, false, 0, false, 0, 0},
        {B({192, 255, 191, 1}), 0, false, 0, false, 0, 0},
        {"", 0, false, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        // The outputs start with values that no case expects, and the direction starts as true. A
        // rejected group must therefore write zeros and false itself rather than leave old values
        // behind.
        uint8_t value = 99, door = 99, fa = 99;
        bool on = true;
        EXPECT_EQ(ParseCountingGroup(c.msg, 197, c.index, value, on, door, fa), c.valid) << c.msg.size() << "/" << c.index;
        EXPECT_EQ(value, c.value) << c.index;
        EXPECT_EQ(on, c.on) << c.index;
        EXPECT_EQ(door, c.door) << c.index;
        EXPECT_EQ(fa, c.fa) << c.index;
    }
}

// Checks the five tunnel bytes in front of a datagram: sender 170, 254, the analyzer's MID, 73 and
// the datagram length L. The check byte is not included.
TEST(J1587Tunnel, RequestsIntoTheTunnel)
{
    std::string msg;
    BuildJ1587TunnelMessage(2, BuildIdentificationRequest(0x20), msg);
    EXPECT_EQ(msg, B({170, 254, 239, 73, 2, 73, 32}));

    // The address 0x00012345 travels low byte first as 0x45, 0x23, 0x01, 0x00. With type, version
    // and the size byte the datagram has 7 bytes, which is L.
    BuildJ1587TunnelMessage(1, BuildMemoryReadRequest(0x00012345, 8), msg);
    EXPECT_EQ(msg, B({170, 254, 197, 73, 7, 'M', 0x10, 0x45, 0x23, 0x01, 0x00, 8}));

    // Analyzer numbers outside 1 to 3 are sent to analyzer 1 here, whereas AnalyzerMidOfNumber
    // gives 0 for them.
    for (int n : {0, 4, 200}) {
        BuildJ1587TunnelMessage(static_cast<uint8_t>(n), BuildRunLevelRequest(3), msg);
        EXPECT_EQ(static_cast<uint8_t>(msg[2]), 197) << n;
    }
    // An empty datagram still gives a well-formed tunnel message: the header with L = 0.
    BuildJ1587TunnelMessage(3, "", msg);
    EXPECT_EQ(msg, B({170, 254, 240, 73, 0}));

    // The bus takes 15 bytes of datagram; L tells what is carried.
    BuildJ1587TunnelMessage(1, BuildMemoryWriteRequest(0x100, std::string(20, 'x')), msg);
    // Stops the test if the size is wrong, because byte 4 is read next. The size is 5 header bytes
    // plus 15 of datagram; the check byte brings it to the 21 bytes of a full frame.
    ASSERT_EQ(msg.size(), 20u);
    EXPECT_EQ(static_cast<uint8_t>(msg[4]), 15);
    std::string frame;
    AppendJ1708Checksum(msg, frame);
    EXPECT_EQ(frame.size(), 21u);

    // The line-settings request that moves the analyzer's port to VKX: 32-bit baud rate,
    // low byte first, 8 data bits, no parity, one stop bit, protocol "KELO".
    BuildJ1708SwitchToVkxMessage(3, 38400, msg);
    // 38400 is 0x9600, sent as 0x00, 0x96, 0x00, 0x00. The datagram has 2 + 4 + 4 + 4 = 14 bytes
    // and so fits the tunnel uncut.
    EXPECT_EQ(msg, B({170, 254, 240, 73, 14, 'B', 0x11, 0x00, 0x96, 0x00, 0x00, 8, 'N', 1, 0, 'K', 'E', 'L', 'O'}));
    std::string other;
    BuildJ1708VkxSwitchMessage(3, 38400, other);
    // The two builders must produce the same bytes, so a change to one has to be made in the
    // other.
    EXPECT_EQ(other, msg);
    BuildJ1708SwitchToVkxMessage(1, 9600, msg);
    // 9600 is 0x2580, so the low byte 0x80 comes first. The comparison stops after the baud rate,
    // as the rest was checked above.
    EXPECT_EQ(msg.substr(0, 11), B({170, 254, 197, 73, 14, 'B', 0x11, 0x80, 0x25, 0x00, 0x00}));
}

// Follows a datagram through packing and unpacking in both directions. The builder, the receive
// step and the parser have to agree on the five tunnel bytes, which the parser does not expect to
// see.
TEST(J1587Tunnel, DatagramsBothWays)
{
    const Fixed f;
    // PC to analyzer: the far side finds the datagram after the five tunnel bytes.
    const std::string request = BuildMemoryReadRequest(0x20000, 8);
    std::string msg;
    BuildJ1587TunnelMessage(2, request, msg);
    TVkxDatagram sent;
    ParseDatagramContent(msg.substr(5), sent);
    EXPECT_EQ(sent.Len, static_cast<uint8_t>(msg[4]));
    EXPECT_EQ(sent.TypeId, 'M');
    EXPECT_EQ(sent.Version, 0x10);
    // The parser splits off type and version, so the payload is the request without its first two
    // bytes, while L still counts them.
    EXPECT_EQ(sent.Payload, request.substr(2));

    // Analyzer to PC: the same layout with the MIDs exchanged, received against the
    // tunnel template and unpacked.
    const std::string reply = B({'E', 0x10, 'P', 0});
    // The length byte is taken from the reply, because the receive step derives the end of the
    // message from it: 5 + 4 bytes, then the check byte.
    std::string answer = B({239, 254, 170, 73, static_cast<int>(reply.size())}) + reply;
    TJ1708AnswerTemplate t;
    BuildTunnelAnswerTemplate(t);
    TJ1708Message m;
    InitJ1708Msg(WithChecksum(msg), 1, t, m, true);
    // Echo and answer follow each other without a gap, as one stream. The feed must pass over the
    // end of the echo and report completion with the very last byte.
    const std::string wire = WithChecksum(msg) + WithChecksum(answer);
    EXPECT_EQ(FeedUntilComplete(m, wire, 1, f.fa, f.doors), wire.size());
    // Ends the test here on an error, since substr(5) throws when fewer than five bytes were
    // received.
    ASSERT_FALSE(m.Rx.Error);
    TVkxDatagram got;
    ParseDatagramContent(m.Rx.Received.substr(5), got);
    EXPECT_EQ(got.Len, 4);
    EXPECT_EQ(got.TypeId, 'E');
    EXPECT_EQ(got.Version, 0x10);
    EXPECT_EQ(got.Payload, B({'P', 0}));
}
