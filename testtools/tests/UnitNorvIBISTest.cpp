// The IBIS telegram layer: telegrams and check characters, the reception of an
// answer, the exchange with its echo, answer patterns and IBIS hex digits.
#include "UnitNorvIBIS.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a string from numbers, including 0 and values above 127. A \x escape in a literal would
// also swallow hex digits that follow it, which the patterns and telegrams here could contain.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += static_cast<char>(v);
    return s;
}

// An answer pattern from text pieces and class or structure bytes.
const std::string C3 = Bytes({0xC3}), C4 = Bytes({0xC4}), C5 = Bytes({0xC5}), C8 = Bytes({0xC8}),
                  DA = Bytes({0xDA}), CF = Bytes({0xCF}), D6 = Bytes({0xD6});

// One call of BuildIbisTelegram and its result. With twoDigits the address is written as two IBIS
// hex digits, so 0x1F becomes "1?"; without it as one character, so 12 becomes '<'.
struct TelegramCase {
    std::string kind;
    int address;
    bool twoDigits;
    std::string suffix;
    std::string expected; // text, CR and check
};

TEST(IbisTelegram, BuiltTelegramsAndCheckCharacters)
{
    // The check character is 0x7F combined by exclusive or with every character up to and
    // including the CR. For "bY3": 0x62 ^ 0x59 ^ 0x33 ^ 0x0D ^ 0x7F = 0x7A, which is 'z'. The
    // "KELO" case yields a check character that is itself a CR, so a CR does not always mark the
    // end of the text.
    const std::vector<TelegramCase> cases = {
        {"bY", 3, false, "", "bY3\rz"},
        {"bY", 0x1F, true, "", "bY1?\rG"},
        {"bZ", 1, false, "", "bZ1\r{"},
        {"bV", 5, false, "", "bV5\rs"},
        {"bR", 0x12, true, "", "bR12\rA"},
        {"b!", 1, false, "KELO", std::string("b!1KELO\r\r")},
        {"bS", 12, false, "", "bS<\r" + std::string(1, static_cast<char>(0x7F ^ ('b' ^ 'S' ^ '<' ^ '\r')))},
    };
    for (const auto &c : cases) {
        std::string t;
        BuildIbisTelegram(c.kind, static_cast<uint8_t>(c.address), c.twoDigits, t, c.suffix);
        EXPECT_EQ(t, c.expected) << c.kind << " " << c.address;
    }
    std::string t;
    FinishIbisTelegram("bF", t);
    EXPECT_EQ(t, "bF\rV");
}

TEST(IbisTelegram, ParityAndDigitCharacters)
{
    // Bit 7 is set when the lower seven bits hold an odd number of ones: 0x01 becomes 0x81, 0x03
    // stays. A bit 7 already present is ignored, so 0x80 becomes 0x00.
    const std::vector<std::pair<int, int>> parity = {{0x00, 0x00}, {0x01, 0x81}, {0x03, 0x03}, {0x62, 0xE2},
                                                     {0xE2, 0xE2}, {0x46, 0xC6}, {0x0D, 0x8D}, {0x7F, 0xFF},
                                                     {0xFF, 0xFF}, {0x80, 0x00}};
    for (auto [in, out] : parity)
        EXPECT_EQ(IbisParityChar(static_cast<uint8_t>(in)), out) << in;
    EXPECT_EQ(IbisDigitChar(0), '0');
    EXPECT_EQ(IbisDigitChar(10), ':');
    EXPECT_EQ(IbisDigitChar(15), '?');
    EXPECT_EQ(static_cast<uint8_t>(IbisDigitChar(0xE0)), 0x10); // wraps, no range check
}

TEST(IbisTelegram, CharactersKeepBit7AndCheckIgnoresIt)
{
    std::string plain, marked;
    FinishIbisTelegram("bF", plain);
    // The 'b' is given with bit 7 set, as 0xE2. It is sent unchanged, yet the check character is
    // 0x56 as for the plain text.
    FinishIbisTelegram(Bytes({0xE2, 0x46}), marked);
    EXPECT_EQ(marked, Bytes({0xE2, 0x46, 0x0D, 0x56}));
    EXPECT_EQ(marked.back(), plain.back());
}

TEST(IbisTelegram, LongTextKeepsEndAndCheckCharacter)
{
    // The lengths lie around two limits: the builder cuts the text at 101 characters, and the
    // receiver keeps 100.
    for (size_t n : {100u, 101u, 102u, 150u, 300u}) {
        std::string t;
        FinishIbisTelegram(std::string(n, 'A'), t);
        const size_t text = std::min<size_t>(n, 101);
        // Has to hold before the CR is looked up at index text; a shorter string would be read
        // past its end.
        ASSERT_EQ(t.size(), text + 2) << n;
        EXPECT_EQ(t[text], '\r') << n;
        // The check is right for what was sent, so a receiver accepts the telegram.
        TIbisRxState rx;
        for (char c : t)
            IbisReceiveChar(static_cast<uint8_t>(c), rx);
        EXPECT_TRUE(rx.Complete);
        // From 101 characters on the receiver reports the length. That code, and not the check
        // error, shows that the check character was computed over the shortened text.
        EXPECT_EQ(rx.ErrorCode, n > 100 ? IbisErrTooLong : IbisErrNone) << n;
    }
}

// ---- reception of one answer ----

TIbisRxState Receive(const std::string &chars)
{
    // Each reception starts from a fresh state; the returned copy can be fed further, as
    // OverlongAnswerKeepsFirstHundred does.
    TIbisRxState rx;
    for (char c : chars)
        IbisReceiveChar(static_cast<uint8_t>(c), rx);
    return rx;
}

TEST(IbisReceive, AnswerWithRightWrongAndParityMarkedCheck)
{
    TIbisRxState ok = Receive("bF\rV");
    EXPECT_TRUE(ok.Complete);
    EXPECT_FALSE(ok.Error);
    EXPECT_EQ(ok.Text, "bF");

    TIbisRxState marked = Receive("bF\r" + Bytes({0xD6})); // 'V' with bit 7 set
    EXPECT_TRUE(marked.Complete);
    EXPECT_FALSE(marked.Error);

    // A wrong check character still completes the answer; the error is reported beside it, so
    // callers have to look at both flags.
    TIbisRxState wrong = Receive("bF\rW");
    EXPECT_TRUE(wrong.Complete);
    EXPECT_TRUE(wrong.Error);
    EXPECT_EQ(wrong.ErrorCode, IbisErrCheck);

    // The CR alone does not complete the answer, because the check character is still to come.
    TIbisRxState open = Receive("bF\r");
    EXPECT_TRUE(open.CRSeen);
    EXPECT_FALSE(open.Complete);
}

TEST(IbisReceive, OverlongAnswerKeepsFirstHundred)
{
    std::string text;
    // Changing letters make a lost or shifted character visible in the comparison; a row of equal
    // ones would hide it.
    for (int i = 0; i < 101; ++i)
        text += static_cast<char>('A' + i % 26);
    TIbisRxState rx = Receive(text.substr(0, 100));
    EXPECT_FALSE(rx.Error);
    IbisReceiveChar(static_cast<uint8_t>(text[100]), rx);
    EXPECT_TRUE(rx.Error);
    EXPECT_EQ(rx.ErrorCode, IbisErrTooLong);
    EXPECT_EQ(rx.Text, text.substr(0, 100));
    // Another character after the limit changes the code, so the last code tells whether the
    // overlength was the first error.
    IbisReceiveChar('x', rx);
    EXPECT_EQ(rx.ErrorCode, IbisErrTooLongAfterError);
}

// ---- the exchange ----

struct Feed {
    int completions = 0;
    // Counts the calls that reported a fatal error, one per character, not one per exchange.
    int fatals = 0;
    int finished = 0;
};

Feed FeedChars(TIbisTelegram &t, const std::string &chars, bool lineError = false)
{
    Feed f;
    for (char c : chars) {
        // Starts as true, so a call that does not write the flag would be counted as fatal and
        // noticed.
        bool fatal = true;
        if (IbisTelegramReceiveChar(static_cast<uint8_t>(c), lineError, t, fatal))
            ++f.completions;
        f.fatals += fatal;
        if (t.Finished) {
            ++f.finished;
            // Without this reset the flag would stay set and be counted again with every following
            // character.
            t.Finished = false; // as the owner does after ending the transmit
        }
    }
    return f;
}

TEST(IbisExchange, EchoThenMatchingAnswer)
{
    std::string data;
    BuildIbisTelegram("bY", 1, false, data);
    TIbisTelegram t;
    InitIbisTelegram(data, "bF", true, t);
    Feed echo = FeedChars(t, data);
    EXPECT_TRUE(t.EchoComplete);
    EXPECT_FALSE(t.EchoError);
    // Finished is raised twice in an exchange, once after the echo and once after the answer; just
    // the answer counts as a completion.
    EXPECT_EQ(echo.finished, 1);
    EXPECT_EQ(echo.completions, 0);
    Feed answer = FeedChars(t, "bF\rV");
    EXPECT_EQ(answer.completions, 1);
    EXPECT_EQ(answer.finished, 1);
    EXPECT_EQ(answer.fatals, 0);
    EXPECT_TRUE(t.AnswerMatched);
    EXPECT_EQ(t.Rx.Text, "bF");
}

TEST(IbisExchange, EchoErrorsEndTheExchange)
{
    std::string data;
    BuildIbisTelegram("bY", 1, false, data);
    std::string bad = data;
    bad[2] = '2';
    TIbisTelegram t;
    InitIbisTelegram(data, "bF", true, t);
    // After the wrong echo a correct exchange is appended, to show that the failed one does not
    // start over by itself.
    Feed f = FeedChars(t, bad + "bF\rV" + data + "bF\rV");
    EXPECT_TRUE(t.EchoError);
    // The position counts the wrong character too: it is the third one, so the position is 3.
    EXPECT_EQ(t.EchoPos, 3);
    EXPECT_EQ(f.completions, 0);
    EXPECT_FALSE(t.AnswerMatched);

    // A line error during the echo ends it as well.
    InitIbisTelegram(data, "bF", true, t);
    FeedChars(t, data.substr(0, 2));
    // The character itself is the right one; the line error alone must end the echo.
    FeedChars(t, data.substr(2, 1), true);
    Feed rest = FeedChars(t, data.substr(3) + "bF\rV");
    EXPECT_TRUE(t.EchoError);
    EXPECT_EQ(rest.completions, 0);

    // An echo longer than the telegram is an echo error, not a read past its end.
    InitIbisTelegram("", "bF", true, t);
    FeedChars(t, "b");
    EXPECT_TRUE(t.EchoError);
}

TEST(IbisExchange, AnswerErrors)
{
    struct Case {
        std::string chars;
        bool lineError;
        uint8_t code;
        // Overlength is fatal for every character beyond the 100th: 101 characters give 1, and 103
        // give 3. Line, check and pattern errors are not fatal.
        int fatals;
    };
    std::string long101(101, 'A');
    const std::vector<Case> cases = {
        {"bF\rV", true, IbisErrLine, 0},
        {"bF\rW", false, IbisErrCheck, 0},
        {"bG\rW", false, IbisErrPattern, 0}, // right check, wrong text
        {long101, false, IbisErrTooLong, 1},
        {long101 + "AB", false, IbisErrTooLongAfterError, 3},
    };
    for (const auto &c : cases) {
        TIbisTelegram t;
        // No echo is expected, so the characters fed are taken as the answer from the start.
        InitIbisTelegram("bY1\r" + Bytes({0x7B}), "bF", false, t);
        Feed f = FeedChars(t, c.chars, c.lineError);
        EXPECT_TRUE(t.Rx.Error) << c.chars;
        EXPECT_EQ(t.Rx.ErrorCode, c.code) << c.chars;
        EXPECT_EQ(f.fatals, c.fatals) << c.chars;
        EXPECT_FALSE(t.AnswerMatched) << c.chars;
    }
}

TEST(IbisExchange, InitCutsDataAndPattern)
{
    TIbisTelegram t;
    // Sets every flag and the position to a used state, so that the checks below prove a telegram
    // object can be used again.
    t.AnswerMatched = t.EchoError = t.EchoComplete = t.Finished = true;
    t.EchoPos = 9;
    t.Rx.Text = "old";
    InitIbisTelegram(std::string(200, 'd'), std::string(200, 'p'), true, t);
    // 101 characters of text, the CR and the check character: the longest telegram
    // FinishIbisTelegram produces.
    EXPECT_EQ(t.Data.size(), 103u);
    EXPECT_EQ(t.Pattern.size(), 100u);
    EXPECT_TRUE(t.EchoExpected);
    EXPECT_FALSE(t.AnswerMatched || t.EchoError || t.EchoComplete || t.Finished);
    EXPECT_EQ(t.EchoPos, 0);
    EXPECT_EQ(t.Rx.Text, "");
}

// ---- answer patterns ----

struct MatchCase {
    std::string pattern;
    std::string text;
    bool matches;
};

TEST(IbisPattern, ClassesAlternativesAndLengths)
{
    // The byte CF ends the fixed prefix and starts a list of alternatives separated by commas,
    // each a count and a class. This pattern takes exactly 4 or exactly 8 characters after "b?",
    // so 5 do not match.
    const std::string pQuery = "b?" + CF + "4" + C3 + "," + "8" + C3;
    // D6 in front of the count makes it an upper limit: 0 to 98 characters match, 99 do not.
    const std::string pVersion = "bV" + CF + D6 + "98" + C4;
    // Without CF a class byte stands for exactly one character at its place, so a missing or extra
    // character fails.
    const std::string pFour = "b" + C8 + C8 + C8 + C8;
    const std::vector<MatchCase> cases = {
        {"bF", "bF", true},
        {"bF", "bG", false},
        {"bF", "bFF", false},
        {pFour, "b0:?9", true},
        {pFour, "b0:@9", false},
        {pFour, "b0:9", false},
        {pQuery, "b?ABCD", true},
        {pQuery, "b?ABCDEFGH", true},
        {pQuery, "b?ABCDE", false},
        {pQuery, "b?abcd", false},
        {pQuery, "b?AB$D", false},
        {pQuery, "b?" + Bytes({0x07}) + " !'", true},
        {pVersion, "bV", true},
        {pVersion, "bVversion 1.2_x", true},
        {pVersion, "bV" + std::string(98, 'x'), true},
        {pVersion, "bV" + std::string(99, 'x'), false},
        {pVersion, "bVmail@x", false},
        {"bR" + C8 + C8, "bR12", true},
        {"bS" + C8, "bS<", true},
        {"bS" + C8, "bS<<", false},
        // A count outside 1..99 expands to nothing: the prefix alone.
        {"bX" + CF + "0" + C3, "bX", true},
        {"bX" + CF + "100" + C3, "bX", true},
        {"bX" + CF + "100" + C3, "bXA", false},
        {"bX" + CF + "2" + DA + "," + "3" + C5, "bX12", true},
        {"bX" + CF + "2" + DA + "," + "3" + C5, "bX1:", false},
        {"bX" + CF + "2" + DA + "," + "3" + C5, "bX@a_", true},
        // An empty prefix: the alternatives alone.
        {CF + "2" + DA, "42", true},
    };
    for (const auto &c : cases) {
        // Just the text is filled in; CR, check and error state play no part in the match.
        TIbisRxState rx;
        rx.Text = c.text;
        EXPECT_EQ(MatchIbisAnswer(rx, c.pattern), c.matches) << c.text;
    }
}

TEST(IbisPattern, ClassMembership)
{
    auto members = [](uint8_t cls) {
        std::string m;
        // Goes through all 256 values in ascending order, so the comparison also finds characters
        // that a class accepts by mistake.
        for (int c = 0; c < 256; ++c)
            if (IbisClassMatch(static_cast<uint8_t>(c), cls))
                m += static_cast<char>(c);
        return m;
    };
    auto range = [](int a, int b) {
        std::string s;
        for (int c = a; c <= b; ++c)
            s += static_cast<char>(c);
        return s;
    };
    // The gaps are the point: 0x24 to 0x26 and '@' (0x40) are left out, while the control
    // character 0x07 belongs to the class.
    const std::string c3 = Bytes({0x07}) + range(0x20, 0x23) + range(0x27, 0x3F) + range(0x41, 0x5A);
    EXPECT_EQ(members(0xC3), c3);
    EXPECT_EQ(members(0xC4), c3 + "_" + range(0x61, 0x7A));
    // Written out instead of built on c3, because '@' comes between '?' and 'A' and the members
    // are collected in ascending order.
    EXPECT_EQ(members(0xC5), Bytes({0x07}) + range(0x20, 0x23) + range(0x27, 0x3F) + "@" + range(0x41, 0x5A) + "_" +
                                 range(0x61, 0x7A));
    EXPECT_EQ(members(0xC8), range(0x30, 0x3F));
    EXPECT_EQ(members(0xDA), range(0x30, 0x39));
    // A byte that is no class stands for itself; this is how the fixed text in a pattern is
    // compared.
    EXPECT_EQ(members('x'), "x");
}

// ---- IBIS hex digits ----

TEST(IbisHex, ValuesAndTwoBytes)
{
    // The first invalid character makes itself and the rest count as zeros, but the places remain:
    // "1?x" is 0x1F0 = 496, and "1x?" is 0x100 = 256. Beyond eight digits the high ones are lost,
    // so "1000000000" gives 0.
    const std::vector<std::pair<std::string, uint32_t>> values = {
        {"1?", 31}, {"??", 255}, {"00", 0}, {"3", 3}, {"x1", 0}, {"", 0}, {"1?x", 496}, {"1x?", 256},
        {"????????", 0xFFFFFFFFu}, {"1000000000", 0}};
    for (const auto &[text, value] : values)
        EXPECT_EQ(IbisHexValue(text), value) << text;
    // Starting from 1 shows that a zero in the results was written and not left over.
    uint8_t a = 1, b = 1;
    // The first character is skipped, then two digits make each byte: "1?" is 31 and "0:" is 10. A
    // missing pair gives 0, as the shorter texts below show.
    ParseIbisTwoHexBytes("b1?0:", a, b);
    EXPECT_EQ(a, 31);
    EXPECT_EQ(b, 10);
    ParseIbisTwoHexBytes("b??", a, b);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(b, 0);
    ParseIbisTwoHexBytes("", a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

} // namespace
