// The simulator's IBIS and J1708 layers and the analyzer on these links:
// literal telegrams and messages in, literal answers out.
#include "SimAnalyzer.h"
#include "SimIbis.h"
#include "SimJ1708.h"
#include "SimScenario.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using q60test::B;

std::string Ibis(const std::string &text)
{
    return text + '\r' + static_cast<char>(sim::IbisCheck(text));
}

} // namespace

TEST(SimIbis, CheckCharactersOfTheLiteralTelegrams)
{
    EXPECT_EQ(sim::FinishIbis("bF"), B({'b', 'F', 0x0D, 0x56}));
    EXPECT_EQ(sim::FinishIbis("bY3"), B({'b', 'Y', '3', 0x0D, 'z'}));
    EXPECT_EQ(sim::IbisDigit(12), '<');
    EXPECT_EQ(sim::IbisHex(0x031F, 4), "031?");
    // Parity bits, as a 7E2 line delivers them, do not change the check.
    std::string withParity = B({'b', 'F' | 0x80, 0x0D | 0x80, 0x56});
    sim::IbisScanner s;
    s.Feed(withParity);
    auto t = s.Next();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, "bF");
}

TEST(SimIbis, ScannerSkipsEchoTestsGlitchesAndWrongChecks)
{
    std::string wrong = Ibis("bV1");
    wrong.back() = static_cast<char>(wrong.back() ^ 1);
    sim::IbisScanner s;
    // The CRs of an echo test, a glitch, a telegram with a wrong check, then
    // two good ones in pieces.
    s.Feed("\r\r" + std::string("x") + wrong + "q\r" + Ibis("bX1").substr(0, 2));
    EXPECT_FALSE(s.Next());
    s.Feed(Ibis("bX1").substr(2) + Ibis("b!1KELO9600"));
    auto t = s.Next();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, "bX1");
    EXPECT_EQ(t->raw, Ibis("bX1"));
    t = s.Next();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, "b!1KELO9600");
    EXPECT_FALSE(s.Next());
    EXPECT_EQ(s.Pending(), 0u);
    // A line without CR never holds more than one telegram's worth.
    s.Feed(std::string(500, 'b'));
    EXPECT_FALSE(s.Next());
    EXPECT_LE(s.Pending(), 100u);
}

TEST(SimJ1708, ChecksumsAndMidsOfTheLiteralMessages)
{
    EXPECT_EQ(sim::J1708Check(B({170, 128, 243})), 227);
    EXPECT_EQ(sim::J1708Check(B({128, 128})), 0);
    EXPECT_EQ(sim::FinishJ1708(B({170, 128, 243})), B({170, 128, 243, 227}));
    EXPECT_EQ(sim::FinishJ1708(std::string(21, 'x')), "");
    EXPECT_EQ(sim::FinishJ1708(std::string(20, 'x')).size(), 21u);
    EXPECT_EQ(sim::AnalyzerMid(2), 239);
    EXPECT_EQ(sim::AnalyzerNumberOfMid(240), 3u);
    EXPECT_EQ(sim::AnalyzerNumberOfMid(198), 0u);
    EXPECT_EQ(sim::DoorMid(3), 194);
    EXPECT_EQ(sim::DoorMid(4), 242);
    EXPECT_EQ(sim::DoorOfMid(246), 8u);
    EXPECT_EQ(sim::DoorOfMid(195), 0u);
}

TEST(SimJ1708, ScannerCutsEveryRequestFormOutOfTheStream)
{
    const std::string rq[] = {
        B({170, 128, 243, 197}),                   // component identification
        B({170, 195, 3, 197, 191, 194}),           // diagnostic data
        B({170, 255, 1, 239}),                     // cold restart
        B({170, 255, 128, 191, 240}),              // counting data
        B({245, 255, 123, 253}),                   // door 7 opened, for its controller
        B({170, 254, 239, 73, 2, 73, 32}),         // tunnelled 'I' 2.0 to analyzer 2
    };
    sim::J1708Scanner s;
    std::string all = "\r\r";   // an echo test first
    for (const auto &r : rq)
        all += sim::FinishJ1708(r);
    // Feed it one byte at a time: no message may be taken before it is whole.
    std::vector<std::string> got;
    for (char c : all) {
        s.Feed(std::string(1, c));
        while (auto m = s.Next())
            got.push_back(m->body);
    }
    ASSERT_EQ(got.size(), std::size(rq));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], rq[i]) << i;
    EXPECT_EQ(sim::FinishJ1708(rq[5]).size(), 8u);
    EXPECT_EQ(s.Pending(), 0u);
}

TEST(SimJ1708, ScannerDropsBadChecksAndWhatAPauseCutOff)
{
    sim::J1708Scanner s;
    std::string bad = sim::FinishJ1708(B({170, 128, 243, 197}));
    bad.back() = static_cast<char>(bad.back() + 1);
    s.Feed(bad + sim::FinishJ1708(B({170, 128, 234, 197})), 0);
    auto m = s.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body, B({170, 128, 234, 197}));
    EXPECT_FALSE(s.Next());
    // The start of a tunnel message that never ends, then a pause.
    s.Feed(B({170, 254, 197, 73, 15, 'M'}), 1000);
    EXPECT_FALSE(s.Next());
    s.Feed(sim::FinishJ1708(B({170, 255, 2, 197})), 1000 + sim::J1708Scanner::kGapMs + 1);
    m = s.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body, B({170, 255, 2, 197}));
}

namespace {

class SimSerialAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("simserial");
    }
    void TearDown() override { fs::remove_all(dir); }

    // A fresh analyzer with the setting, on the state folder of the test.
    void Open(sim::AnalyzerSetting s)
    {
        an = std::make_unique<sim::Analyzer>();
        std::string error;
        ASSERT_TRUE(an->Open(s, dir.string(), error)) << error;
    }
    std::optional<std::string> IbisAnswer(const std::string &text)
    {
        return an->HandleIbis(sim::IbisTelegram{text, Ibis(text)});
    }
    std::vector<std::string> J1708(const std::string &body)
    {
        return an->HandleJ1708(sim::J1708Message{body, sim::FinishJ1708(body)});
    }

    fs::path dir;
    std::unique_ptr<sim::Analyzer> an;
};

sim::AnalyzerSetting IbisSetting()
{
    sim::AnalyzerSetting s;
    s.address = 12;
    s.link = sim::LinkKind::Ibis;
    s.doors = {{1, 0, 0, 0, 5, 1, 30}, {2, 0, 0, 0, 0, 2, 1}};
    s.statusWords = {0x1A2B, 0, 0, 0, 0};
    return s;
}

} // namespace

TEST_F(SimSerialAnalyzerTest, AnswersTheTelegramsOfTheIbisTest)
{
    Open(IbisSetting());
    EXPECT_EQ(an->Link(), sim::LinkKind::Ibis);
    EXPECT_EQ(an->LinkBaud(), 1200u);
    const std::pair<const char *, const char *> cases[] = {
        {"bV<", "bVFW0512"},
        {"bP<", "bPKELO-Q60C"},
        {"bX<", "b1:2;"},
        {"bT<", "bF"},
        {"bM<", "bF"},
        {"bR<", "bR05"},
        {"bS<", "bS5"},
        {"bF<", "bF"},
        {"b?<", "b?Q60C"},
        {"bE<", "b031?"},   // 3 boardings and 31 alightings
        {"bW<", "b3"},
        {"bs<", "bF"},
        {"br<", "bF"},
    };
    for (const auto &[rq, answer] : cases) {
        auto got = IbisAnswer(rq);
        ASSERT_TRUE(got) << rq;
        EXPECT_EQ(*got, answer) << rq;
    }
    // Other addresses, unknown kinds and extra characters are not answered.
    for (const char *rq : {"bV1", "bV=", "bQ<", "bV<x", "xV<", "b"})
        EXPECT_FALSE(IbisAnswer(rq)) << rq;
}

TEST_F(SimSerialAnalyzerTest, CountingSimulationTelegrams)
{
    Open(IbisSetting());
    EXPECT_EQ(IbisAnswer("bY<").value_or(""), "bF");
    EXPECT_TRUE(an->CountSimulation());
    EXPECT_EQ(IbisAnswer("bZ<").value_or(""), "bF");
    EXPECT_FALSE(an->CountSimulation());
}

TEST_F(SimSerialAnalyzerTest, SwitchTelegramMovesTheIbisPortToVkx)
{
    const struct {
        const char *text;
        bool moves;
        uint32_t baud;
    } cases[] = {
        {"b!<KELO", true, 38400},
        {"b!<KELO9600", true, 9600},
        {"b!<KELO115200", true, 115200},
        {"b!;KELO", false, 0},        // another address
        {"b!<KELX", false, 0},
        {"b!<KELO09600", false, 0},   // a leading zero is not a baud rate
        {"b!<KELO96x0", false, 0},
        {"b!<KEL", false, 0},
    };
    for (const auto &c : cases) {
        Open(IbisSetting());
        EXPECT_FALSE(IbisAnswer(c.text)) << c.text;   // the switch is never answered
        EXPECT_EQ(an->Link(), c.moves ? sim::LinkKind::Vkx : sim::LinkKind::Ibis) << c.text;
        if (c.moves) {
            EXPECT_EQ(an->LinkBaud(), c.baud) << c.text;
        }
    }
}

TEST_F(SimSerialAnalyzerTest, LineSettingsRequestsAndRestartMoveThePort)
{
    Open(IbisSetting());
    IbisAnswer("b!<KELO");
    auto frame = [](uint8_t version, const std::string &payload) {
        sim::Frame f;
        f.dst = 12;
        f.src = 254;
        f.type = 'B';
        f.version = version;
        f.payload = payload;
        return f;
    };
    // 'B' 1.1 to 9600 Bd 8N1 with the protocol name "IBIS": answered on VKX, then IBIS 8N1.
    auto r = an->Handle(frame(0x11, B({0x80, 0x25, 0, 0, 8, 'N', 1, 0, 'I', 'B', 'I', 'S'})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 'E');
    EXPECT_EQ(r->payload.substr(0, 2), B({'B', 0}));
    EXPECT_EQ(an->Link(), sim::LinkKind::Ibis8N1);
    EXPECT_EQ(an->LinkBaud(), 9600u);
    an->Handle(frame(0x11, B({0xB0, 0x04, 0, 0, 7, 'E', 2, 0, 'I', 'B', 'I', 'S'})));
    EXPECT_EQ(an->Link(), sim::LinkKind::Ibis);
    EXPECT_EQ(an->LinkBaud(), 1200u);
    an->Handle(frame(0x11, B({0x80, 0x25, 0, 0, 8, 'N', 1, 0, '1', '7', '0', '8'})));
    EXPECT_EQ(an->Link(), sim::LinkKind::J1708);
    an->Handle(frame(0x10, B({0x00, 0xC2, 0x01, 0, 8, 'N', 1, 0})));   // 115200 Bd on VKX
    EXPECT_EQ(an->Link(), sim::LinkKind::Vkx);
    EXPECT_EQ(an->LinkBaud(), 115200u);
    // Installation mode runs on VKX only; leaving VKX ends it.
    sim::Frame start = frame(0x10, B({'S', 255}));
    start.type = 'Y';
    ASSERT_TRUE(an->Handle(start));
    EXPECT_TRUE(an->Streaming());
    an->SetLink(sim::LinkKind::J1708, 0);
    EXPECT_FALSE(an->Streaming());
    EXPECT_EQ(an->LinkBaud(), 9600u);
    // Run level 0 restarts the analyzer: back on its start-up link.
    sim::Frame restart = frame(0x10, B({0}));
    restart.type = 'U';
    an->Handle(restart);
    EXPECT_EQ(an->Link(), sim::LinkKind::Ibis);
    EXPECT_EQ(an->LinkBaud(), 1200u);

    // An analyzer that starts on VKX only records where it is sent.
    sim::AnalyzerSetting vkx = IbisSetting();
    vkx.link = sim::LinkKind::Vkx;
    Open(vkx);
    an->Handle(frame(0x11, B({0x80, 0x25, 0, 0, 8, 'N', 1, 0, 'I', 'B', 'I', 'S'})));
    EXPECT_EQ(an->Link(), sim::LinkKind::Vkx);
    EXPECT_EQ(an->LinkBaud(), 38400u);
    EXPECT_EQ(an->LineSettings().substr(8), "IBIS");
    an->Handle(frame(0x10, B({0x80, 0x25, 0, 0, 8, 'N', 1, 0})));
    EXPECT_EQ(an->LinkBaud(), 9600u);
    // Put on J1708 by hand, it still follows the switch to VKX.
    an->SetLink(sim::LinkKind::J1708, 0);
    J1708(B({170, 254, 197, 73, 14, 'B', 0x11, 0x00, 0x96, 0, 0, 8, 'N', 1, 0, 'K', 'E', 'L', 'O'}));
    EXPECT_EQ(an->Link(), sim::LinkKind::Vkx);
    EXPECT_EQ(an->LinkBaud(), 38400u);
}

namespace {
sim::AnalyzerSetting J1708Setting(const char *protocol, uint8_t number = 1)
{
    sim::AnalyzerSetting s;
    s.address = 1;
    s.link = sim::LinkKind::J1708;
    s.j1708Number = number;
    s.j1708Protocol = protocol;
    s.year = 7;
    s.serial = 1234;
    s.doors = {{1, 0, 0, 0, 0, 12, 10}, {2, 100, 100, 1, 0, 3, 260}};
    return s;
}
} // namespace

TEST_F(SimSerialAnalyzerTest, AnswersThePollingRequestsOfTypeU1)
{
    Open(J1708Setting("U1"));
    EXPECT_EQ(an->J1708Mid(), 197);
    EXPECT_EQ(an->J1708Type(), 1);
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {B({170, 128, 243, 197}), {B({197, 243, 15, 'K', 'E', 'L', 'O', ' ', '*', 2, '*', '0', '7', ' ', '1', '2', '3', '4'})}},
        {B({170, 128, 234, 197}), {B({197, 234, 17}) + "FW0512  *BOOT0102"}},
        {B({170, 128, 194, 197}), {B({197, 194, 2, 191, 66})}},
        {B({170, 195, 3, 197, 191, 194}), {B({197, 196, 8, 191, 194, 'K', 'E', 'L', 'O', ' ', 0})}},
        {B({170, 255, 128, 123, 197}), {B({192, 255, 123, 252}), B({193, 255, 123, 253})}},
        // One group per message; 260 alightings go out as their low byte.
        {B({170, 255, 128, 191, 197}),
         {B({197, 255, 191, 1, 12}), B({197, 255, 191, 2, 10}), B({197, 255, 191, 3, 3}), B({197, 255, 191, 4, 4})}},
        {B({170, 255, 1, 197}), {B({197, 255, 3, 209})}},
        {B({170, 255, 2, 197}), {B({197, 255, 3, 212})}},
        {B({193, 255, 123, 252}), {B({197, 255, 123, 252})}},   // door 2 closes
        {B({245, 255, 123, 253}), {}},                          // door 7 is not ours
        {B({170, 128, 243, 239}), {}},                          // analyzer 2 is asked
        {B({170, 128, 100, 197}), {}},
    };
    for (const auto &[rq, answers] : cases)
        EXPECT_EQ(J1708(rq), answers) << sim::FinishJ1708(rq).size();
    // The door message closed door 2.
    EXPECT_EQ(J1708(B({170, 255, 128, 123, 197})), (std::vector<std::string>{B({192, 255, 123, 252}), B({193, 255, 123, 252})}));
    // Clear counts is confirmed and clears them.
    EXPECT_EQ(J1708(B({170, 195, 3, 197, 191, 78})), std::vector<std::string>{B({197, 196, 2, 191, 78})});
    EXPECT_EQ(J1708(B({170, 255, 128, 191, 197}))[0], B({197, 255, 191, 1, 0}));
}

TEST_F(SimSerialAnalyzerTest, CountingAndIdentificationFollowTheProtocolType)
{
    Open(J1708Setting("U2", 2));
    EXPECT_EQ(J1708(B({170, 255, 128, 191, 239})),
              std::vector<std::string>{B({239, 255, 191, 1, 12, 191, 2, 10, 191, 3, 3, 191, 4, 4})});
    Open(J1708Setting("K_"));
    EXPECT_EQ(an->J1708Type(), 0);
    EXPECT_EQ(J1708(B({170, 255, 128, 191, 197})),
              (std::vector<std::string>{B({192, 255, 191, 1, 12}), B({192, 255, 191, 2, 10}),
                                        B({193, 255, 191, 1, 3}), B({193, 255, 191, 2, 4})}));
    EXPECT_EQ(J1708(B({170, 128, 243, 197})),
              std::vector<std::string>{B({197, 243, 17, 197}) + "KELO *A1*07 1234"});
    EXPECT_EQ(J1708(B({170, 255, 1, 197})), std::vector<std::string>{B({197, 255, 3, 253})});
    EXPECT_EQ(J1708(B({170, 255, 2, 197})), std::vector<std::string>{B({197, 255, 3, 247})});
    // Two sensors, each sound: one bit each.
    EXPECT_EQ(J1708(B({170, 195, 3, 197, 191, 194})),
              std::vector<std::string>{B({197, 196, 8, 191, 194, 'K', 'E', 'L', 'O', ' ', 3})});
}

TEST_F(SimSerialAnalyzerTest, TunnelCarriesVkxDatagramsBothWays)
{
    sim::AnalyzerSetting s = J1708Setting("U1", 2);
    s.pairs = {{1, 'A'}, {2, 'H'}};
    Open(s);
    // 'I' 2.0: class, protocol text, sensors, FAs, door and letter per FA.
    EXPECT_EQ(J1708(B({170, 254, 239, 73, 2, 73, 32})),
              std::vector<std::string>{B({239, 254, 170, 73, 13, 'I', 0x20, 'Q', '6', '0', 'U', '1', 2, 2, 1, 'A', 2, 'H'})});
    // 'M' 1.0, eight bytes at 0x20000 (erased flash): L = 7 out, 15 back.
    auto m = J1708(B({170, 254, 239, 73, 7, 'M', 0x10, 0x00, 0x00, 0x02, 0x00, 8}));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], B({239, 254, 170, 73, 15, 'M', 0x10, 0, 0, 2, 0, 8}) + std::string(8, '\xFF'));
    EXPECT_EQ(sim::FinishJ1708(m[0]).size(), 21u);
    // An answer too long for a J1708 message ('I' 1.1) is not sent; a wrong L is not taken.
    EXPECT_TRUE(J1708(B({170, 254, 239, 73, 2, 'I', 0x11})).empty());
    EXPECT_TRUE(J1708(B({170, 254, 239, 73, 3, 'I', 0x20})).empty());
    // The switch: 'B' 1.1, 38400 Bd 8N1, "KELO". Its acknowledgement does not fit, the port moves.
    EXPECT_TRUE(J1708(B({170, 254, 239, 73, 14, 'B', 0x11, 0x00, 0x96, 0, 0, 8, 'N', 1, 0, 'K', 'E', 'L', 'O'})).empty());
    EXPECT_EQ(an->Link(), sim::LinkKind::Vkx);
    EXPECT_EQ(an->LinkBaud(), 38400u);
}

TEST(SimScenario, LinkKeys)
{
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("[Analyzer]\nAddress=5\nLink=IBIS8N1\nLinkBaud=9600\nIbisAddress=63\n"
                                   "[Analyzer]\nAddress=7\nLink=J1708\nJ1708Number=3\nJ1708Protocol=X_\nClass=Q6S\n"
                                   "[Analyzer]\nAddress=9\n",
                                   ".", s, error))
        << error;
    ASSERT_EQ(s.analyzers.size(), 3u);
    EXPECT_EQ(s.analyzers[0].link, sim::LinkKind::Ibis8N1);
    EXPECT_EQ(s.analyzers[0].linkBaud, 9600u);
    EXPECT_EQ(s.analyzers[0].ibisAddress, 63);
    EXPECT_EQ(s.analyzers[1].link, sim::LinkKind::J1708);
    EXPECT_EQ(s.analyzers[1].j1708Number, 3);
    EXPECT_EQ(s.analyzers[1].j1708Protocol, "X_");
    EXPECT_EQ(s.analyzers[1].className, "Q6S");
    EXPECT_EQ(s.analyzers[2].link, sim::LinkKind::Vkx);

    const std::pair<const char *, const char *> bad[] = {
        {"[Analyzer]\nLink=CAN\n", "line 2: link is VKX, IBIS, IBIS8N1 or J1708"},
        {"[Analyzer]\nIbisAddress=64\n", "line 2: IBIS address 1..63"},
        {"[Analyzer]\nJ1708Number=4\n", "line 2: J1708 analyzer number 1..3"},
        {"[Analyzer]\nJ1708Protocol=U\n", "line 2: J1708 protocol text of two characters (K_, U1..U4, X_)"},
        {"[Analyzer]\nLinkBaud=0\n", "line 2: baud rate 50..4000000"},
        {"[Analyzer]\nClass=Q60C\n", "line 2: class text of at most 3 characters"},
    };
    for (const auto &[text, message] : bad) {
        EXPECT_FALSE(sim::ParseScenario(text, ".", s, error)) << text;
        EXPECT_EQ(error, message) << text;
    }
}
