// The file-type filters with the built-in descriptions and with descriptions from
// the library language file, and their name filters in a Qt file dialog.
#include "UnitKeloDialogs.h"

#include "SettingsTestSupport.h"
#include "UnitKeloIni.h"

#include <QFileDialog>

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// Each test starts with an initialised KeloIni that has no save handler, and calls
// InitializeKeloDialogs itself. The filter texts are built in that call, so a language file has to
// be in place before it. TearDown undoes the setup in reverse order, dialogs first and KeloIni
// after them.
class KeloDialogsTest : public SettingsFolderTest {
protected:
    void SetUp() override
    {
        SettingsFolderTest::SetUp();
        InitializeKeloIni(false);
        KeloIni->OnSave = nullptr;
    }
    void TearDown() override
    {
        FinalizeKeloDialogs();
        FinalizeKeloIni();
        SettingsFolderTest::TearDown();
    }
    void LibFile(const std::string &Text)
    {
        // Takes effect only at the next InitializeKeloDialogs. The path stays the same, so a
        // second call in one test replaces the earlier translation.
        KeloIni->LibLanguageFile = ExeFolder + "LIB_Deutsch.KLF";
        WriteFile(KeloIni->LibLanguageFile, Text);
    }
};

TEST_F(KeloDialogsTest, BuiltInFilters)
{
    InitializeKeloDialogs();
    // A filter is a chain of description and pattern pairs with a bar between all parts, so these
    // three entries make six parts.
    EXPECT_EQ(SignalOpenFilter,
              "KELO DXR signal files  (*.dxr)|*.dxr|KELO signal files  (*.sig)|*.sig|All files  (*.*)|*.*");
    EXPECT_EQ(KfaFileFilter, "KELO FA description files  (*.kfa)|*.kfa|All files  (*.*)|*.*");
    EXPECT_EQ(S19FileFilter, "Motorola S19 files  (*.s19)|*.s19|All files  (*.*)|*.*");
    EXPECT_EQ(HexFileFilter, "Intel Hex files  (*.hex)|*.hex|All files  (*.*)|*.*");
    // The description ends in two blanks, then the version number and two more blanks.
    EXPECT_EQ(SignalSaveFilter,
              "KELO signal files version  1  (*.sig)|*.sig|KELO signal files version  2  (*.sig)|*.sig|"
              "KELO signal files version  3  (*.sig)|*.sig|KELO signal files version  4  (*.sig)|*.sig|"
              "KELO signal files version  5  (*.sig)|*.sig|KELO DXR signal files  (*.dxr)|*.dxr");
    ASSERT_NE(SharedOpenDialog, nullptr);
    EXPECT_EQ(SharedOpenDialog->acceptMode(), QFileDialog::AcceptOpen);
}

TEST_F(KeloDialogsTest, LanguageFileReplacesOnlyTheDescriptionsItGives)
{
    // Ini values lose their trailing blanks, so a translation is joined to its pattern.
    LibFile("[UnitKeloDialogsConst]\r\nMsg0=Alle Dateien  \r\n[UnitKeloDialogsMsgs]\r\nMsg0=ignored\r\n");
    InitializeKeloDialogs();
    EXPECT_EQ(KfaFileFilter, "KELO FA description files  (*.kfa)|*.kfa|Alle Dateien(*.*)|*.*");
    EXPECT_EQ(SignalOpenFilter,
              "KELO DXR signal files  (*.dxr)|*.dxr|KELO signal files  (*.sig)|*.sig|Alle Dateien(*.*)|*.*");
    EXPECT_EQ(HexFileFilter, "Intel Hex files  (*.hex)|*.hex|Alle Dateien(*.*)|*.*");
    EXPECT_EQ(S19FileFilter, "Motorola S19 files  (*.s19)|*.s19|Alle Dateien(*.*)|*.*");
    // Msg3 is missing from the file, so this entry keeps its built-in text, including the two
    // trailing blanks that a translation would lose.
    EXPECT_EQ(FileFilterDescriptions[3], "KELO signal files  ");
    // The unit has no messages of its own to replace.
    EXPECT_EQ(MsgCount(KeloDialogsMsgs), 0);

    LibFile("[UnitKeloDialogsConst]\r\nMsg2=Signaldateien Version\r\nMsg4=DXR-Dateien \r\nMsg6=\r\n");
    // Runs again without a finalize in between. Msg0 is absent from the new file, and its text
    // returns to the built-in one instead of staying "Alle Dateien".
    InitializeKeloDialogs();
    // The first entry with its closing bar takes 38 characters, and 15 more reach into the second.
    // The blanks after the 1 survive because they are added behind the number, not read from the
    // file.
    EXPECT_EQ(SignalSaveFilter.substr(0, 53), "Signaldateien Version1  (*.sig)|*.sig|Signaldateien V");
    EXPECT_EQ(SignalSaveFilter.substr(SignalSaveFilter.size() - 25), "|DXR-Dateien(*.dxr)|*.dxr");
    EXPECT_EQ(HexFileFilter, "Intel Hex files  (*.hex)|*.hex|All files  (*.*)|*.*");
}

TEST_F(KeloDialogsTest, FinalizeEmptiesTheTexts)
{
    InitializeKeloDialogs();
    FinalizeKeloDialogs();
    EXPECT_EQ(SharedOpenDialog, nullptr);
    EXPECT_TRUE(SignalOpenFilter.empty());
    EXPECT_TRUE(FileFilterDescriptions[0].empty());
    InitializeKeloDialogs();   // a second start after the end builds them again
    EXPECT_FALSE(KfaFileFilter.empty());
}

TEST_F(KeloDialogsTest, NameFiltersOfAQtDialog)
{
    InitializeKeloDialogs();
    const QStringList open = FileFilterToNameFilters(SignalOpenFilter);
    ASSERT_EQ(open.size(), 3);
    // The pattern moves into one pair of parentheses after a single blank, whatever blanks the
    // description ended in. For all files it becomes a bare star, which also matches names without
    // a dot.
    EXPECT_EQ(open[0], "KELO DXR signal files (*.dxr)");
    EXPECT_EQ(open[1], "KELO signal files (*.sig)");
    EXPECT_EQ(open[2], "All files (*)");
    EXPECT_EQ(FileFilterToNameFilters("Alle Dateien(*.*)|*.*").value(0), "Alle Dateien (*)");
    EXPECT_EQ(FileFilterToNameFilters(SignalSaveFilter).size(), 6);
    EXPECT_EQ(FileFilterToNameFilters("HEX files|*.hex").value(0), "HEX files (*.hex)");
    // Without a bar there is no pattern, so no name filter results.
    EXPECT_TRUE(FileFilterToNameFilters("dangling").isEmpty());
    EXPECT_TRUE(FileFilterToNameFilters("").isEmpty());

    // The index counts from 1, so 6 selects the last of the six entries.
    ApplyFileFilter(SharedOpenDialog, SignalSaveFilter, 6);
    EXPECT_EQ(SharedOpenDialog->nameFilters().size(), 6);
    EXPECT_EQ(SharedOpenDialog->selectedNameFilter(), "KELO DXR signal files (*.dxr)");
    // Index 9 lies beyond the two entries, and the first one is selected instead.
    ApplyFileFilter(SharedOpenDialog, KfaFileFilter, 9);
    EXPECT_EQ(SharedOpenDialog->selectedNameFilter(), "KELO FA description files (*.kfa)");
}

} // namespace
