// Settings and language files from outside: a time factor no program can wait with,
// a language section of a million keys, markup in a language text, a comment that
// holds "=" inside a section.
#include "IniFiles.h"
#include "UnitKeloIni.h"
#include "UnitKeloLanguage.h"

#include "SettingsTestSupport.h"

#include <QLabel>
#include <QWidget>

#include <cmath>
#include <string>

namespace {

const auto *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

class SettingsOutsideTest : public SettingsFolderTest {
protected:
    void TearDown() override
    {
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        SettingsFolderTest::TearDown();
    }
};

} // namespace

TEST_F(SettingsOutsideTest, ComChrTimeFactorOutsideItsRangeLeavesTheDefault)
{
    struct {
        const char *text;
        float expected;
    } cases[] = {
        {"2,5", 2.5f},    {"0.1", 0.1f},   {"100", 100.0f}, {"1e30", 1.0f}, {"-1", 1.0f},
        {"inf", 1.0f},    {"-inf", 1.0f},  {"nan", 1.0f},   {"0", 1.0f},    {"0.001", 1.0f},
        {"100.5", 1.0f},  {"3.4e38", 1.0f}, {"abc", 1.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // From the settings file ...
        WriteFile(IniName(), std::string("[Com interfaces]\r\nComChrTimeFactor=") + c.text + "\r\n");
        Args({});
        InitializeKeloIni(false);
        EXPECT_FLOAT_EQ(KeloIni->ComChrTimeFactor, c.expected);
        EXPECT_TRUE(std::isfinite(KeloIni->ComChrTimeFactor));
        KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        // ... and from the switch, over a sane value of the file.
        WriteFile(IniName(), "[Com interfaces]\r\nComChrTimeFactor=3\r\n");
        Args({std::string("-CTF") + c.text});
        InitializeKeloIni(false);
        EXPECT_FLOAT_EQ(KeloIni->ComChrTimeFactor, c.expected == 1.0f ? 3.0f : c.expected);
        KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
    }
}

TEST_F(SettingsOutsideTest, ALanguageSectionOfManyKeysIsReadInOnePass)
{
    // 300,000 keys: a reader that compares every key with every other (4.5e10 times)
    // would still be at it when the test's time runs out; one pass takes seconds.
    std::string text = "[UnitHugeConst]\r\n";
    text.reserve(5'000'000);
    for (int i = 0; i < 300000; ++i)
        text += "Key" + std::to_string(i) + "=v\r\n";
    text += "Msg3=drei\r\n[UnitHugeMsgs]\r\nMsg1=eins\r\n";
    const std::string file = ExeFolder + "LIB_Huge.KLF";
    WriteFile(file, text);
    TMsgs consts, msgs;
    msgs.Add("");
    msgs.Add("one");
    LoadUnitMsgs(file, "UnitHuge", consts, msgs);
    EXPECT_EQ(GetMsg(consts, 3), "drei");
    EXPECT_EQ(GetMsg(msgs, 1), "eins");
    TMemIniFile ini(file);
    TStringList keys;
    ini.ReadSection("UnitHugeConst", keys);
    EXPECT_EQ(keys.Count(), 300'001);
    EXPECT_EQ(ini.ReadString("UnitHugeConst", "KEY299999", ""), "v");
}

TEST_F(SettingsOutsideTest, LanguageTextsAreShownAsTheyStand)
{
    // An image tag would make the label read the file it names.
    const std::string file = ExeFolder + "Prog_Markup.KLF";
    WriteFile(file, "[FormMarkupCaps]\r\nLabelA=<img src=\"/dev/zero\"><b>bold</b>\r\n"
                    "[FormMarkupHint]\r\nLabelA=<img src=\"/dev/zero\">\r\n");
    QWidget form;
    form.setObjectName("FormMarkup");
    auto *label = new QLabel("before", &form);
    label->setObjectName("LabelA");
    LoadFormTexts(file, &form, nullptr, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<img src=\"/dev/zero\"><b>bold</b>");
    // A tip that looks like markup is shown escaped.
    EXPECT_EQ(label->toolTip(), "<p>&lt;img src=&quot;/dev/zero&quot;&gt;</p>");
}

TEST_F(SettingsOutsideTest, ACommentHoldingAnEqualsSignIsNoKey)
{
    WriteFile(IniName(), "[Section]\r\n"
                         "first=1\r\n"
                         "; old=value, kept as a note\r\n"
                         "  ;indented=comment\r\n"
                         "second=2\r\n");
    TMemIniFile ini(IniName());
    TStringList keys, values;
    ini.ReadSection("Section", keys);
    EXPECT_EQ(JoinList(keys), "first|second");
    ini.ReadSectionValues("Section", values);
    EXPECT_EQ(JoinList(values), "first=1|second=2");
    EXPECT_EQ(ini.ReadString("Section", "; old", "none"), "none");
}
