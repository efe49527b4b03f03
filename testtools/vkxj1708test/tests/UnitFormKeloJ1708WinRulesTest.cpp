// The rules of the J1708 test: decoding of the scan answers, the status dialog,
// user information, hex display, colours and times.
#include "UnitFormKeloJ1708Win.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

namespace {

using q60test::B;

// An "I" answer of analyzer Mid: class "Q60", the protocol text, 6 sensors (with the
// high bit set, which is not part of the count), the doors as number/letter pairs.
std::string IdentAnswer(uint8_t Mid, const std::string &Protocol, std::initializer_list<std::pair<int, char>> Fas)
{
    // The decoder reads these fields by position after the five header bytes, type and version:
    // class at index 7, protocol at 10, sensors at 12, FA count at 13, door pairs from 14. The
    // tests below patch single bytes at such indexes, so a change of order here breaks them.
    std::string payload = "Q60" + Protocol;
    payload += static_cast<char>(0x86);
    payload += static_cast<char>(0x80 | static_cast<int>(Fas.size()));
    for (auto [door, letter] : Fas) {
        payload += static_cast<char>(door);
        payload += letter;
    }
    // The length byte counts from the type letter on: three doors give 2 + 7 + 6 = 15, and with
    // the five header bytes a message of 20.
    std::string content = "I" + B({0x20}) + payload;
    return B({Mid, 254, 170, 73, static_cast<int>(content.size())}) + content;
}

TEST(J1708ScanRules, ProtocolTypeOfText)
{
    // "U7" decodes to 55 - 48 = 7 but is refused, since only 0..4 and 9 are usable. "U/" is the
    // lower edge: '/' is 47, and 47 - 48 wraps to 255 as a byte.
    const struct {
        const char *text;
        uint8_t type;
        bool usable;
    } cases[] = {{"K_", 0, true}, {"U1", 1, true}, {"U4", 4, true}, {"U7", 7, false},
                 {"X_", 9, true}, {"XY", 255, false}, {"", 255, false}, {"U/", 255, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(J1708ProtocolTypeOfText(c.text), c.type) << c.text;
        EXPECT_EQ(J1708ProtocolTypeUsable(J1708ProtocolTypeOfText(c.text)), c.usable) << c.text;
    }
    // The high bit of the digit is ignored.
    EXPECT_EQ(J1708ProtocolTypeOfText(B({'U', 0x80 | '2'})), 2);
}

TEST(J1708ScanRules, IdentAnswerFillsTheAnalyzerAndTheDoorTable)
{
    TJ1708ScanResult scan;
    uint8_t number = 0, type = 0;
    // The doors are deliberately out of order: the analyzer's entry keeps the order sent, so its
    // second pair is door 3, while the door table is indexed by door number.
    const std::string answer = IdentAnswer(239, "U2", {{1, 'A'}, {3, 'C'}, {2, 'B'}});
    // Three doors just fill the 20 bytes that the receive step keeps of an answer.
    ASSERT_EQ(answer.size(), 20u);
    ASSERT_TRUE(DecodeJ1708IdentAnswer(answer, scan, number, type));
    EXPECT_EQ(number, 2);
    EXPECT_EQ(type, 2);
    const TJ1708AnalyzerInfo &a = scan.Analyzers[1];
    EXPECT_EQ(a.ClassText, "Q60");
    EXPECT_EQ(a.ProtocolText, "U2");
    EXPECT_EQ(a.SensorCount, 6);
    EXPECT_EQ(a.FaCount, 3);
    EXPECT_EQ(a.Fas[1].DoorNumber, 3);
    EXPECT_EQ(a.Fas[1].DoorLetter, 'C');
    EXPECT_EQ(scan.DoorToAnalyzer, (TJ1708DoorToAnalyzer{2, 2, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(scan.ReferenceMid, 239);
    EXPECT_FALSE(a.Present); // presence is the scan's decision
}

TEST(J1708ScanRules, DamagedIdentAnswersAreRefusedOrBounded)
{
    TJ1708ScanResult scan;
    uint8_t number = 0, type = 0;
    const std::string good = IdentAnswer(197, "K_", {{1, 'A'}});
    // Thirteen bytes end just before the FA count at index 13, the last field that has to be
    // there.
    EXPECT_FALSE(DecodeJ1708IdentAnswer(good.substr(0, 13), scan, number, type)); // under 14 bytes
    std::string wrongType = good;
    wrongType[5] = 'M';
    EXPECT_FALSE(DecodeJ1708IdentAnswer(wrongType, scan, number, type));
    std::string notAnalyzer = good;
    notAnalyzer[0] = static_cast<char>(193);
    EXPECT_FALSE(DecodeJ1708IdentAnswer(notAnalyzer, scan, number, type));

    // An FA count of 3 with one door pair present: only the pair present is taken;
    // a door number outside 1..8 goes into no table.
    std::string shortPairs = IdentAnswer(240, "X_", {{9, 'Z'}});
    // The second pair would start at index 16, where this message ends, so its entry must keep the
    // default 0 although the reported count stays 3.
    shortPairs[13] = static_cast<char>(3);
    // The door table is compared as a whole below, so it must hold only what this answer puts
    // there.
    scan.Clear();
    ASSERT_TRUE(DecodeJ1708IdentAnswer(shortPairs, scan, number, type));
    EXPECT_EQ(number, 3);
    EXPECT_EQ(type, 9);
    EXPECT_EQ(scan.Analyzers[2].FaCount, 3);
    EXPECT_EQ(scan.Analyzers[2].Fas[0].DoorNumber, 9);
    EXPECT_EQ(scan.Analyzers[2].Fas[1].DoorNumber, 0);
    EXPECT_EQ(scan.DoorToAnalyzer, TJ1708DoorToAnalyzer{});
}

TEST(J1708ScanRules, MemoryAnswerData)
{
    // These are the 12 bytes before the data: the last one is the requested count, 8, and the
    // length byte is 2 + 4 + 1 + 8 = 15.
    const std::string head = B({197, 254, 170, 73, 15, 'M', 0x10, 0, 2, 0, 0, 8});
    std::string data;
    ASSERT_TRUE(DecodeJ1708MemoryAnswer(head + "Q60C-1.2", data));
    EXPECT_EQ(data, "Q60C-1.2");
    // A count beyond the message gives only what it holds.
    ASSERT_TRUE(DecodeJ1708MemoryAnswer(head + "Q6", data));
    EXPECT_EQ(data, "Q6");
    // Nine bytes end before the count at index 11. That is still an "M" answer, only without data,
    // and the "Q6" of the call before must be gone from the result.
    EXPECT_TRUE(DecodeJ1708MemoryAnswer(head.substr(0, 9), data));
    EXPECT_EQ(data, "");
    EXPECT_FALSE(DecodeJ1708MemoryAnswer(head.substr(0, 7), data));
    EXPECT_FALSE(DecodeJ1708MemoryAnswer(B({197, 254, 170, 73, 15, 'I', 0x20, 0, 2, 0, 0, 8}) + "x", data));
}

TEST(J1708ScanRules, StatusText)
{
    TJ1708ScanResult scan;
    EXPECT_EQ(J1708StatusText(scan), "The last device scan was NOT SUCCESSFUL. It detected the following analyzers:\r\n"
                                     "NONE\r\n"
                                     "A common J1708 protocol type for communication tests has NOT BEEN FOUND.");
    uint8_t n, t;
    ASSERT_TRUE(DecodeJ1708IdentAnswer(IdentAnswer(197, "U2", {{1, 'A'}, {2, 'B'}}), scan, n, t));
    // Decoding leaves presence, firmware name, success and common protocol type alone, so the test
    // sets them by hand as a finished scan would.
    scan.Analyzers[0].Present = true;
    scan.Analyzers[0].FirmwareName = "Q60C V1.2";
    scan.Success = true;
    scan.ProtocolType = 2;
    EXPECT_EQ(J1708StatusText(scan),
              "The last device scan was successful. It detected the following analyzers:\r\n"
              "MID 197 (#1): Class \"Q60\", Firmware \"Q60C V1.2\", Protocol \"U2\", 6 Sensors, 2 FAs (1-A,2-B)\r\n"
              "The J1708 protocol type used for communication tests is \"U2\".");
    EXPECT_EQ(J1708ProtocolTypeStatusText(0), "\"Morvane\".");
    EXPECT_EQ(J1708ProtocolTypeStatusText(9), "\"Pexil\".");
    EXPECT_EQ(J1708ProtocolTypeStatusText(255), "unknown.");
}

TEST(J1708ScanRules, CaptionSuffix)
{
    EXPECT_EQ(J1708CaptionSuffix(0), " O");
    EXPECT_EQ(J1708CaptionSuffix(3), " U");
    EXPECT_EQ(J1708CaptionSuffix(9), " X");
    EXPECT_EQ(J1708CaptionSuffix(255), "");
    EXPECT_EQ(J1708CaptionWithoutSuffix("norv-Haus - J1708 U"), "norv-Haus - J1708");
    // A caption without a suffix comes back unchanged, so removal may be repeated.
    EXPECT_EQ(J1708CaptionWithoutSuffix("norv-Haus - J1708"), "norv-Haus - J1708");
}

TEST(J1708AnswerRules, UserInformation)
{
    // PIDs above 255 are sent as 255 and the PID less 256, so 447 is 255, 191. Status 0x04 with
    // type 1 has the pairs 0, 1, 0, 0 from the lowest and reads "1011"; 0x05 with type 0 goes bit
    // by bit and reads "1010". In a PID 447 answer group 1 is the second triple, and when that is
    // absent only the MID remains.
    const struct {
        std::string msg;
        uint16_t pid;
        uint8_t type;
        int group;
        const char *text;
    } cases[] = {
        {B({197, 194, 2, 191, 66}), 194, 1, 0, "197:Ok"},
        {B({197, 194, 2, 191, 2}), 194, 1, 0, "197:Fail"},
        {B({197, 194, 2}), 194, 1, 0, "197:"},
        {B({239, 196, 9, 191, 194, 'K', 'E', 'L', 'O', ' ', 0x04, 0xFF}), 196, 1, 0, "239:KELO :10110000"},
        {B({239, 196, 8, 191, 194, 'K', 'E', 'L', 'O', ' ', 0x05}), 196, 0, 0, "239:KELO :1010"},
        {B({197, 234, 17}) + "V1.23.45*20260101", 234, 1, 0, "197:V1.23.45*20260101"},
        {B({197, 243, 17, 'K', 'E', 'L', 'O', ' ', '*', 5}) + "*12 3456", 243, 1, 0, "197:KELO *5*12 3456"},
        {B({197, 243, 17, 'K', 'E', 'L', 'O', ' ', '*', 'A'}) + "1*", 243, 2, 0, "197:KELO *A1*"},
        {B({197, 243, 17, 197}) + "KELO *A1*12 3456", 243, 0, 0, "197:KELO *A1*12 3456"},
        {B({240, 255, 3, 209}), 259, 1, 0, "240:Cold Restart"},
        {B({240, 255, 3, 247}), 259, 0, 0, "240:Warm Restart"},
        {B({193, 255, 123, 253}), 379, 1, 0, "193:Opened"},
        {B({197, 255, 123, 252}), 379, 0, 0, "197:63:Closed"},
        {B({193, 255, 123, 252}), 379, 0, 0, "193:Closed"},
        {B({197, 255, 191, 1, 7, 191, 2, 0x1A}), 447, 2, 1, "197:02 1A"},
        {B({197, 255, 191, 1, 7}), 447, 2, 1, "197:"},
        {B({197, 200, 1}), 200, 1, 0, "197:"},
    };
    // The polled MID stays 197 while some answers carry 193, 239 or 240: the number in front comes
    // from the message itself.
    for (const auto &c : cases)
        EXPECT_EQ(J1708UserInfoText(c.msg, c.pid, c.type, 197, c.group), c.text) << c.text;
    EXPECT_EQ(J1708UserInfoText("", 194, 1, 197), "");
}

TEST(J1708AnswerRules, HexColoursAndTimes)
{
    // The three bytes add up to 462, which would need the check byte 0x32. The 0x2D shows that the
    // byte passed in is printed as it is, not calculated, so a wrong one stays visible.
    EXPECT_EQ(J1708HexText(B({197, 255, 0x0A}), true, 0x2D), "#C5#FF#0A#2D");
    EXPECT_EQ(J1708HexText(B({197}), false, 0), "#C5");
    EXPECT_EQ(J1708ConfirmationText(B({197, 255, 123, 253})), " C5 FF 7B FD");

    EXPECT_EQ(J1708AnswerColour(0, 243), jacWindowText);
    EXPECT_EQ(J1708AnswerColour(4, 243), jacOlive);
    EXPECT_EQ(J1708AnswerColour(6, 243), jacOlive);
    EXPECT_EQ(J1708AnswerColour(2, 243), jacRed);
    EXPECT_EQ(J1708AnswerColour(5, 243), jacRed);
    EXPECT_EQ(J1708AnswerColour(7, 243), jacFuchsia);
    EXPECT_EQ(J1708AnswerColour(7, 234), jacWindowText);

    EXPECT_EQ(J1708ElapsedText(0), "00:00:00:00");
    // One hour, two minutes and three seconds are 3723000 ms; the remaining 456 ms are cut, not
    // rounded, to 45 hundredths.
    EXPECT_EQ(J1708ElapsedText(3723456), "01:02:03:45");
    // Hours neither wrap after a day nor stop at two digits.
    EXPECT_EQ(J1708ElapsedText(100LL * 3600 * 1000), "100:00:00:00");

    // The same status byte reads in opposite ways: a pair of 0 gives "1" with type 1, a clear bit
    // gives "0" with type 9.
    EXPECT_EQ(J1708SensorStatesText(0x00, 1), "1111");
    EXPECT_EQ(J1708SensorStatesText(0x00, 9), "0000");
    EXPECT_EQ(J1708CountingCellText(2, 3, 0, 17), "3: 17");
    EXPECT_EQ(J1708CountingCellText(0, 0, 5, 4), "5: 4");
    EXPECT_EQ(J1708ShownCountingGroups(4, 2), 4);
    EXPECT_EQ(J1708ShownCountingGroups(1, 2), 1);
}

TEST(J1708AnswerRules, CheckByteShownOnlyWhenReached)
{
    TJ1708Message msg;
    TJ1708AnswerTemplate t;
    BuildDiagCodeAnswerTemplate(1, t);
    InitJ1708Msg(B({170, 128, 194, 197, 0}), 0, t, msg, false);
    std::string answer;
    AppendJ1708Checksum(B({197, 194, 2, 191, 66}), answer);
    // The body adds up to 650, so the correct check byte is 118; one more makes the sum miss 0
    // modulo 256.
    answer.back() = static_cast<char>(answer.back() + 1);
    bool overrun = false;
    bool complete = false;
    // Each call overwrites the result, so what is asserted afterwards is the answer to the last
    // byte, the check byte.
    for (char c : answer)
        complete = ProcessJ1708RxChar(static_cast<uint8_t>(c), false, 1, overrun, msg, {}, {});
    ASSERT_TRUE(complete);
    EXPECT_EQ(msg.Rx.ErrorCode, J1708RxChecksumError);
    EXPECT_TRUE(J1708AnswerReachedCheckByte(msg));

    // A first byte outside the MID set ends the message before its check byte.
    InitJ1708Msg(B({170, 128, 194, 197, 0}), 0, t, msg, false);
    // A single byte already reports the message as complete, so completion alone does not mean
    // that there is a check byte to show.
    ASSERT_TRUE(ProcessJ1708RxChar(193, false, 1, overrun, msg, {}, {}));
    EXPECT_FALSE(J1708AnswerReachedCheckByte(msg));
}

} // namespace
