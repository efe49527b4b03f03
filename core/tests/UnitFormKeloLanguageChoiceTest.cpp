/*
 * Drives the language choice of the program start: which languages are offered, what the dialog
 * stores, and when it is refused or left out. A test writes language files and an ini file, sets
 * the arguments and calls InitializeKeloIni, which sets up the shared KeloIni. Given true, that
 * call runs the choice itself when language support is on; given false, the test calls
 * RunLanguageChoice. With DialogScript deactivated a real dialog opens and a ModalWatcher made
 * beforehand answers it; otherwise the messages are read from the script's history.
 * FinalizeKeloIni closes each round before the next one starts.
 */
#include "UnitFormKeloLanguageChoice.h"

#include "SettingsTestSupport.h"
#include "UnattendedRun.h"
#include "UnitKeloIni.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

class LanguageChoiceTest : public SettingsFolderTest {
protected:
    void TearDown() override
    {
        // The listing test never initializes KeloIni, hence the check. Clearing OnSave keeps a
        // handler from running during the clean-up.
        if (KeloIni)
            KeloIni->OnSave = nullptr;
        // Must come before the base class's TearDown: finalizing can write the ini file, and the
        // base restores the folder names and deletes the temporary folder.
        FinalizeKeloIni();
        SettingsFolderTest::TearDown();
    }
    // Writes the library file and the program file of a language; an empty name leaves that file
    // out, which makes the language incomplete.
    void Language(const std::string &libName, const std::string &progName)
    {
        if (!libName.empty())
            WriteFile(ExeFolder + libName, "[UnitKeloLanguageConst]\r\nMsg0=oui\r\n");
        if (!progName.empty())
            WriteFile(ExeFolder + progName, "[x]\r\n");
    }
    // Returns the message texts recorded since the history was last cleared, in order, so a test
    // can compare the whole list and notice an extra message.
    std::vector<std::string> Warnings() const
    {
        std::vector<std::string> w;
        for (const auto &s : DialogScript::History())
            w.push_back(s.text);
        return w;
    }
};

// Looks the list up by its Qt object name, because a watcher is handed only a plain QWidget.
QComboBox *Combo(QWidget *w) { return w->findChild<QComboBox *>("ComboBoxLangList"); }

TEST(LanguageDisplayNames, Table)
{
    // The name is cut at the first dot and its first letter raised: "fr.ca" gives "Fr". A name
    // that starts with a non-ASCII character stays as it is.
    struct {
        const char *in, *out;
    } cases[] = {{"english", "English"}, {"Deutsch", "Deutsch"}, {"fr.ca", "Fr"}, {"", ""}, {"\xC3\xA9t", "\xC3\xA9t"}};
    for (const auto &c : cases)
        EXPECT_EQ(LanguageDisplayName(c.in), c.out) << c.in;
}

TEST_F(LanguageChoiceTest, ListsLanguagesWithBothFiles)
{
    // Upper and lower case do not matter when the two files are paired. Francais and Italiano each
    // lack one file, and the second Espanol file carries another program's name, so two languages
    // remain, sorted by display name.
    Language("LIB_english.KLF", "Q60Desk_english.KLF");
    Language("lib_deutsch.klf", "Q60DESK_Deutsch.KLF");
    Language("LIB_Francais.KLF", "");
    Language("", "Q60Desk_Italiano.KLF");
    Language("LIB_Espanol.KLF", "VkxTest_Espanol.KLF");
    TFormKeloLanguageChoice form;
    ASSERT_EQ(form.ComboBoxLangList->count(), 2);
    EXPECT_EQ(form.ComboBoxLangList->itemText(0), "Deutsch");
    EXPECT_EQ(form.ComboBoxLangList->itemText(1), "English");
    EXPECT_EQ(form.ComboBoxLangList->currentIndex(), 0);
    EXPECT_TRUE(HasLanguages(&form));
}

TEST_F(LanguageChoiceTest, ChoosingALanguageStoresIt)
{
    Language("LIB_english.KLF", "Q60Desk_english.KLF");
    // The key alone, even with an empty value, turns language support on.
    WriteFile(IniName(), "[Language]\r\nLanguageFileName=\r\n");
    InitializeKeloIni(false);
    ASSERT_TRUE(KeloIni->LanguageSupport);
    DialogScript::Deactivate();
    // The watcher has to exist before RunLanguageChoice, which blocks while the dialog is open;
    // its timer then fires inside the dialog's own event loop.
    ModalWatcher user([](QWidget *w) {
        EXPECT_EQ(w->windowTitle(), "Q60Desk");
        EXPECT_EQ(Combo(w)->currentText(), "English");
        QTest::keyClick(w->findChild<QPushButton *>("ButtonOk"), Qt::Key_Space);
    });
    RunLanguageChoice();
    EXPECT_EQ(user.Seen(), 1);
    EXPECT_EQ(KeloIni->LanguageFileName, "English");
    EXPECT_TRUE(KeloIni->LanguageConfirmed);
    EXPECT_FALSE(KeloIni->ShowIntro);
    // The path is built from the display name "English" although the file on disk is
    // LIB_english.KLF, so the later search for the files has to ignore case.
    EXPECT_EQ(KeloIni->LibLanguageFile, ExeFolder + "LIB_English.KLF");
    EXPECT_TRUE(LanguageFilesExist(KeloIni->LanguageFileName)); // found again under that name
    EXPECT_TRUE(Warnings().empty());
    // Finalizing writes the ini file, so the file is read only afterwards.
    FinalizeKeloIni();
    EXPECT_NE(ReadFile(IniName()).find("LanguageFileName=English\r\n"), std::string::npos);
}

TEST_F(LanguageChoiceTest, InstShowsTheStoredLanguageAndEscapeKeepsIt)
{
    Language("LIB_english.KLF", "Q60Desk_english.KLF");
    Language("LIB_Deutsch.KLF", "Q60Desk_Deutsch.KLF");
    // The lower-case name must still select the entry "Deutsch". After Escape the stored spelling
    // is unchanged, which shows that the list's text was not copied back.
    WriteFile(IniName(), "[Language]\r\nLanguageFileName=deutsch\r\n");
    Args({"-INST"});
    InitializeKeloIni(false);
    DialogScript::Deactivate();
    ModalWatcher user([](QWidget *w) {
        EXPECT_EQ(Combo(w)->currentText(), "Deutsch");
        QTest::keyClick(w, Qt::Key_Escape);
    });
    RunLanguageChoice();
    EXPECT_EQ(user.Seen(), 1);
    EXPECT_EQ(KeloIni->LanguageFileName, "deutsch");
    EXPECT_TRUE(KeloIni->LanguageConfirmed);
    EXPECT_FALSE(KeloIni->ShowIntro);

    // without INST a stored valid language asks nothing
    FinalizeKeloIni();
    Args({});
    // The ini file from the first round is still there, and the watcher is still running: Seen
    // staying at 1 proves that no second dialog opened.
    InitializeKeloIni(false);
    RunLanguageChoice();
    EXPECT_EQ(user.Seen(), 1);
    EXPECT_TRUE(KeloIni->ShowIntro);
    EXPECT_TRUE(KeloIni->LanguageConfirmed);
}

TEST_F(LanguageChoiceTest, ClosingTheDialogKeepsTheLanguageThatCameIn)
{
    Language("LIB_english.KLF", "Q60Desk_english.KLF");
    WriteFile(IniName(), "[Language]\r\nLanguageFileName=English\r\n");
    Args({"/inst"});
    InitializeKeloIni(false);
    DialogScript::Deactivate();
    ModalWatcher user([](QWidget *w) {
        // With no entry selected, the "English" expected below can only be the language stored
        // before, not one read from the list.
        Combo(w)->setCurrentIndex(-1);
        w->close();
    });
    RunLanguageChoice();
    EXPECT_EQ(user.Seen(), 1);
    EXPECT_EQ(KeloIni->LanguageFileName, "English");
}

TEST_F(LanguageChoiceTest, RefusedLanguages)
{
    // The script stays active here, so warnings go to its history and no window should open. If
    // one does, reject closes it so that the test fails instead of waiting.
    ModalWatcher unexpected([](QWidget *w) {
        ADD_FAILURE() << "no dialog expected";
        qobject_cast<QDialog *>(w)->reject();
    });

    // no complete language and none stored
    Language("LIB_english.KLF", "");
    WriteFile(IniName(), "[Language]\r\nLanguageSupport=1\r\n");
    InitializeKeloIni(false);
    RunLanguageChoice();
    EXPECT_EQ(Warnings(), std::vector<std::string>{"No valid language files found."});
    EXPECT_FALSE(KeloIni->LanguageConfirmed);
    FinalizeKeloIni();
    EXPECT_EQ(ReadFile(IniName()).find("LanguageFileName"), std::string::npos); // nothing written

    // a stored language whose files have gone, and names that try to leave the folder
    WriteFile((root_ / "LIB_x.KLF").string(), "[x]\r\n");
    WriteFile((root_ / "Q60Desk_x.KLF").string(), "[x]\r\n");
    // The two x files lie one level above the program folder. Names that point there must end like
    // a language without files: a warning, and all three names empty.
    for (const std::string name : {"Deutsch", "../x", "..\\x"}) {
        // Warnings is compared as a whole list, so the message of the round before must be gone.
        DialogScript::ClearHistory();
        WriteFile(IniName(), "[Language]\r\nLanguageSupport=1\r\nLanguageFileName=" + name + "\r\n");
        InitializeKeloIni(false);
        RunLanguageChoice();
        EXPECT_EQ(Warnings(), std::vector<std::string>{"Language file\r\n" + ExeFolder + "LIB_" + name +
                                                       ".KLF or\r\n" + ExeFolder + "Q60Desk_" + name +
                                                       ".KLF\r\nnot found."});
        EXPECT_EQ(KeloIni->LanguageFileName, "");
        EXPECT_EQ(KeloIni->LibLanguageFile, "");
        EXPECT_EQ(KeloIni->ProgLanguageFile, "");
        EXPECT_FALSE(KeloIni->LanguageConfirmed);
        KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
    }
    EXPECT_EQ(unexpected.Seen(), 0);
}

TEST_F(LanguageChoiceTest, StartUpRunsTheChoiceOnlyWithLanguageSupport)
{
    Language("LIB_english.KLF", "Q60Desk_english.KLF");
    DialogScript::Deactivate();
    // Return accepts the entry that is already selected, here the only language.
    ModalWatcher user([](QWidget *w) { QTest::keyClick(w, Qt::Key_Return); });
    InitializeKeloIni(true); // no ini file: support is off
    EXPECT_EQ(user.Seen(), 0);
    EXPECT_EQ(KeloIni->LanguageFileName, "");
    FinalizeKeloIni();

    // LanguageSupport=1 turns the choice on without any stored language name.
    WriteFile(IniName(), "[Language]\r\nLanguageSupport=1\r\n");
    InitializeKeloIni(true);
    EXPECT_EQ(user.Seen(), 1);
    EXPECT_EQ(KeloIni->LanguageFileName, "English");
}

TEST_F(LanguageChoiceTest, ScriptedRunsConfirmTheOfferedLanguageWithoutADialog)
{
    Language("LIB_english.KLF", "Q60Desk_english.KLF");
    Language("LIB_Deutsch.KLF", "Q60Desk_Deutsch.KLF");
    // Deutsch sorts first, so English as the result shows that the stored language is offered, not
    // the first entry.
    WriteFile(IniName(), "[Language]\r\nLanguageFileName=English\r\n");
    Args({"-INST"});
    ModalWatcher unexpected([](QWidget *w) {
        ADD_FAILURE() << "no dialog expected";
        qobject_cast<QDialog *>(w)->reject();
    });
    InitializeKeloIni(true);
    EXPECT_EQ(KeloIni->LanguageFileName, "English");
    EXPECT_TRUE(KeloIni->LanguageConfirmed);
    EXPECT_FALSE(KeloIni->ShowIntro);
    EXPECT_EQ(unexpected.Seen(), 0);
}

// An unattended run has nobody to choose a language: no dialog (it would wait for ever), the
// language that came in stays, and the warning about it goes to the console without a box,
// so that the run does not count as given up over the language of its window.
TEST_F(LanguageChoiceTest, AnUnattendedRunShowsNoDialogAndGoesOnWithTheLanguageItHas)
{
    Language("LIB_english.KLF", "Q60Desk_english.KLF");
    // With the script off, a dialog shown by mistake would really open and be caught by the
    // watcher.
    DialogScript::Deactivate();
    ModalWatcher unexpected([](QWidget *w) {
        ADD_FAILURE() << "no dialog expected";
        qobject_cast<QDialog *>(w)->reject();
    });
    const struct {
        const char *ini, *args, *language, *said;
        bool confirmed;
    } cases[] = {
        // an empty language left by an earlier "-L": the dialog would be shown
        {"[Language]\r\nLanguageFileName=\r\n", "", "",
         "Q60Desk: No language is chosen, and an unattended run shows no language choice: it goes on in its "
         "built-in texts.\n",
         false},
        {"[Language]\r\nLanguageFileName=English\r\n", "-INST", "English", "", true},
        {"[Language]\r\nLanguageFileName=Deutsch\r\n", "", "",
         "Q60Desk: Language file LIB_Deutsch.KLF or Q60Desk_Deutsch.KLF not found. The run goes on in its built-in "
         "texts.\n",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        WriteFile(IniName(), c.ini);
        // An empty args field must become an empty list, not a list with one empty parameter.
        Args(*c.args ? std::vector<std::string>{c.args} : std::vector<std::string>{});
        // Begin comes before the settings are read, because the choice runs inside
        // InitializeKeloIni; End closes the run so that each case starts afresh.
        UnattendedRun::Begin("Q60Desk");
        ::testing::internal::CaptureStderr();
        InitializeKeloIni(true);
        std::string said = ::testing::internal::GetCapturedStderr();
        // The temporary folder's path is cut out wherever it occurs, so the console text can be
        // compared with fixed strings.
        for (size_t at = said.find(ExeFolder); at != std::string::npos; at = said.find(ExeFolder))
            said.erase(at, ExeFolder.size());
        EXPECT_EQ(said, c.said);
        EXPECT_FALSE(UnattendedRun::GaveUp());
        UnattendedRun::End();
        EXPECT_EQ(KeloIni->LanguageFileName, c.language);
        EXPECT_EQ(KeloIni->LanguageConfirmed, c.confirmed);
        KeloIni->OnSave = nullptr;
        FinalizeKeloIni();
    }
    EXPECT_EQ(unexpected.Seen(), 0);
}

} // namespace
