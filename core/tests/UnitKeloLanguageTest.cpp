/*
 * Checks how texts of a second language replace the built-in English ones, both in message tables
 * and on Qt forms. LoadUnitMsgs fills a unit's tables from the library file, and LoadFormTexts
 * does the same for a form and its controls from the program file. The common rule is that a text
 * missing from the file leaves the existing one alone. The language units take the chosen language
 * from KeloIni, so the settings are initialized before them and finalized after them.
 */
#include "UnitKeloLanguage.h"

#include "SettingsTestSupport.h"
#include "UnitKeloIni.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// The second language of the tests: the library file as the Windows suite
// writes it (Windows-1252, CRLF), the program file as edited on Linux (UTF-8, LF).
const char *const LibDeutsch =
    "[UnitKeloLanguageConst]\r\n"
    "Msg0=ja\r\n"
    "Msg1=nein\r\n"
    "Msg3=ung\xFCltig\r\n"
    "[UnitKeloLanguageMsgs]\r\n"
    "Msg0=Keine COM-Schnittstelle in diesem Rechner.\r\n"
    "Msg1=not a message of the table\r\n"
    "[UnitSparseConst]\r\n"
    "Msg0=null\r\n"
    "Msg7=sieben\r\n"
    "[UnitDamagedConst]\r\n"
    "Msg2=zwei\r\n"
    "Msg999999999=huge\r\n"
    "MsgX=no number\r\n"
    "[UnitManyMsgs]\r\n"
    "Msg2=zwei\r\n"
    "Msg12=zw\xF6lf\r\n";

// Literals are split after \xBC because a hex escape takes in every hex digit that follows, and
// the f of "fung" or "fen" is one.
const char *const ProgDeutsch =
    "[FormTestCaps]\n"
    "FormTest=Pr\xC3\xBC" "fung\n"
    "LabelA=Zeile eins\\Zeile zwei\n"
    "ButtonGo=Los\n"
    "CheckBoxX=Pr\xC3\xBC" "fen\n"
    "GroupBoxY=Gruppe\n"
    "EditZ=Text\n"
    "ComboBoxW=Zwei\n"
    "ActionRun=Starten\n"
    "TabSheetOne=Seite\n"
    "GridT=nicht setzbar\n"
    "[FormTestHint]\n"
    "LabelA=Hinweis\\mit Schr\xC3\xA4gstrich\n"
    "ActionRun=Startet\n"
    "GridT=kein Hinweis\n"
    "[FormTestConst]\n"
    "Msg1=Konstante\n"
    "[FormTestMsgs]\n"
    "Msg0=Meldung\n";

class LanguageTest : public SettingsFolderTest {
protected:
    void SetUp() override
    {
        SettingsFolderTest::SetUp();
        WriteFile(ExeFolder + "LIB_Deutsch.KLF", LibDeutsch);
        WriteFile(ExeFolder + "Q60Desk_Deutsch.KLF", ProgDeutsch);
    }
    void TearDown() override
    {
        // The reverse of the order of initialization: the language texts go first, then the
        // settings they were chosen by.
        FinalizeKeloLanguage();
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
        SettingsFolderTest::TearDown();
    }
};

TEST(Msgs, Tables)
{
    TMsgs t;
    // An index of -1 or one equal to the count appends. So does 7 with two entries present: it
    // lands at index 2 and leaves no gap. Only an existing index, like 1, overwrites.
    SetMsg(t, -1, "a");
    SetMsg(t, t.Count(), "b");
    SetMsg(t, 7, "c");
    SetMsg(t, 1, "B");
    EXPECT_EQ(MsgCount(t), 3);
    EXPECT_EQ(GetMsg(t, 1), "B");
    EXPECT_EQ(GetMsg(t, 2), "c");
    EXPECT_EQ(GetMsg(t, -1), "");
    EXPECT_EQ(GetMsg(t, 3), "");
    std::string s = "x";
    GetMsg(t, 0, s);
    EXPECT_EQ(s, "a");
    s = "a\\b\\";
    BackslashToLineFeed(s);
    EXPECT_EQ(s, "a\nb\n");
    EXPECT_EQ(YesNoText(true), "yes");
    EXPECT_EQ(YesNoText(false), "no");
}

TEST_F(LanguageTest, UnitTexts)
{
    const std::string lib = ExeFolder + "LIB_Deutsch.KLF";
    TMsgs consts, msgs;
    SetMsg(msgs, -1, "english 0");
    // The constants table starts empty and grows to the highest number in the file: Msg0 and Msg7
    // make eight entries, with empty ones between. The file has no UnitSparseMsgs section, so the
    // English message stays.
    LoadUnitMsgs(lib, "UnitSparse", consts, msgs);
    ASSERT_EQ(MsgCount(consts), 8);
    EXPECT_EQ(GetMsg(consts, 0), "null");
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(GetMsg(consts, i), "") << i;
    EXPECT_EQ(GetMsg(consts, 7), "sieben");
    EXPECT_EQ(GetMsg(msgs, 0), "english 0");

    TMsgs none, ten;
    // A filled message table keeps its size, unlike the constants: the program sets how many
    // messages there are, and the file can only replace them.
    for (int i = 0; i < 10; ++i)
        SetMsg(ten, -1, "m" + std::to_string(i));
    LoadUnitMsgs(lib, "UnitMany", none, ten);
    EXPECT_EQ(MsgCount(none), 1); // no "Const" section: one empty entry
    EXPECT_EQ(GetMsg(none, 0), "");
    EXPECT_EQ(MsgCount(ten), 10); // Msg12 is beyond the table
    EXPECT_EQ(GetMsg(ten, 2), "zwei");
    EXPECT_EQ(GetMsg(ten, 3), "m3");

    TMsgs damaged, unused;
    LoadUnitMsgs(lib, "UnitDamaged", damaged, unused);
    EXPECT_EQ(MsgCount(damaged), 3); // an absurd number makes no giant table
    EXPECT_EQ(GetMsg(damaged, 2), "zwei");

    // letter case of the file name does not matter; a missing file changes nothing
    TMsgs c2, m2;
    SetMsg(m2, -1, "english");
    LoadUnitMsgs(ExeFolder + "lib_DEUTSCH.klf", "UnitKeloLanguage", c2, m2);
    EXPECT_EQ(GetMsg(m2, 0), "Keine COM-Schnittstelle in diesem Rechner.");
    TMsgs c3, m3;
    LoadUnitMsgs(ExeFolder + "LIB_Italiano.KLF", "UnitKeloLanguage", c3, m3);
    LoadUnitMsgs("", "UnitKeloLanguage", c3, m3);
    // Without a file the table stays at 0 entries. A file that merely lacks the section gave one
    // empty entry above.
    EXPECT_EQ(MsgCount(c3), 0);
}

TEST_F(LanguageTest, OwnTextsFollowTheChosenLanguage)
{
    WriteFile(IniName(), "[Language]\r\nLanguageSupport=1\r\nLanguageFileName=Deutsch\r\n");
    // Has to come first, since InitializeKeloLanguage finds its file through the language
    // settings.
    InitializeKeloIni(false);
    InitializeKeloLanguage();
    EXPECT_EQ(YesText, "ja");
    EXPECT_EQ(NoText, "nein");
    EXPECT_EQ(ValidText, "valid"); // no text in the file: the English one stays
    // The byte FC of the Windows file arrives as UTF-8, the encoding of texts inside the program.
    EXPECT_EQ(InvalidText, "ung\xC3\xBCltig");
    EXPECT_EQ(GetMsg(KeloLanguageMsgs, 0), "Keine COM-Schnittstelle in diesem Rechner.");
    // The file also has a Msg1 for this unit, but the table holds one message and does not grow.
    EXPECT_EQ(MsgCount(KeloLanguageMsgs), 1);
    FinalizeKeloLanguage();
    EXPECT_EQ(YesText, "yes");
    EXPECT_EQ(GetMsg(KeloLanguageMsgs, 0), "No COM port installed in this computer.");
}

// A form with one control of each kind that is treated differently. The object names are the keys
// looked up in the file, so they must match ProgDeutsch.
struct TestForm : QDialog {
    TestForm()
    {
        setObjectName("FormTest");
        label = new QLabel("Label", this);
        label->setObjectName("LabelA");
        button = new QPushButton("Go", this);
        button->setObjectName("ButtonGo");
        check = new QCheckBox("Check", this);
        check->setObjectName("CheckBoxX");
        group = new QGroupBox("Group", this);
        group->setObjectName("GroupBoxY");
        // Sits inside the group box, so it is reached only if the search goes below the direct
        // children.
        edit = new QLineEdit(group);
        edit->setObjectName("EditZ");
        combo = new QComboBox(this);
        combo->setObjectName("ComboBoxW");
        combo->addItems({"Eins", "Zwei"});
        action = new QAction("Run", this);
        action->setObjectName("ActionRun");
        tabs = new QTabWidget(this);
        // Created without a parent; addTab hands it to the tab widget, which then owns it.
        auto *page = new QWidget;
        page->setObjectName("TabSheetOne");
        tabs->addTab(page, "One");
        grid = new QTableWidget(this);
        grid->setObjectName("GridT");
        // Has no object name, so no key in the file can address it.
        unnamed = new QLabel("unnamed", this);
    }
    QLabel *label, *unnamed;
    QPushButton *button;
    QCheckBox *check;
    QGroupBox *group;
    QLineEdit *edit;
    QComboBox *combo;
    QAction *action;
    QTabWidget *tabs;
    QTableWidget *grid;
};

TEST_F(LanguageTest, FormTexts)
{
    const std::string prog = ExeFolder + "Q60Desk_Deutsch.KLF";
    TestForm f;
    TMsgs consts, msgs;
    SetMsg(msgs, -1, "message");
    LoadFormTexts(prog, &f, &consts, &msgs);
    EXPECT_EQ(f.windowTitle(), QString::fromUtf8("Pr\xC3\xBC" "fung"));
    EXPECT_EQ(f.label->text(), "Zeile eins\nZeile zwei");
    // In a hint the backslash stays as it is, while in the caption above it becomes a line break.
    EXPECT_EQ(f.label->toolTip(), QString::fromUtf8("Hinweis\\mit Schr\xC3\xA4gstrich"));
    EXPECT_EQ(f.button->text(), "Los");
    EXPECT_EQ(f.check->text(), QString::fromUtf8("Pr\xC3\xBC" "fen"));
    EXPECT_EQ(f.group->title(), "Gruppe");
    EXPECT_EQ(f.edit->text(), "Text");
    // The combo box starts at "Eins"; the text from the file selects the matching item.
    EXPECT_EQ(f.combo->currentText(), "Zwei");
    EXPECT_EQ(f.action->text(), "Starten");
    EXPECT_EQ(f.action->toolTip(), "Startet");
    // The tab's title is looked up by the object name of its page, TabSheetOne.
    EXPECT_EQ(f.tabs->tabText(0), "Seite");
    EXPECT_EQ(f.grid->toolTip(), ""); // a grid is no caption or hint control
    EXPECT_EQ(f.unnamed->text(), "unnamed");
    EXPECT_EQ(GetMsg(consts, 1), "Konstante");
    EXPECT_EQ(GetMsg(msgs, 0), "Meldung");

    // a second instance of the form reads the same sections
    TestForm second;
    // The leading underscore and the trailing number are stripped to get the section name:
    // "_FormTest2" gives FormTest.
    second.setObjectName("_FormTest2");
    EXPECT_EQ(FormTextPrefix(&second), "FormTest");
    LoadFormCaptions(prog, &second);
    EXPECT_EQ(second.button->text(), "Los");

    // no file: the design texts stay
    TestForm third;
    LoadFormCaptions(ExeFolder + "Q60Desk_Italiano.KLF", &third);
    EXPECT_EQ(third.button->text(), "Go");
}

} // namespace
