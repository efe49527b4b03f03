// The main window's smaller duties on the offscreen platform: the settings
// dialog and its apply rules, the settings save, layouts and their "FAL" value,
// the usage toggles, KFA files through the window, printing to PDF and the
// workers' desk with its menus, formulas and FA list. Each window is rendered
// at 1366 x 768 into the build folder to be looked at.
#include "DeskSimFixture.h"

#include "IniFiles.h"
#include "TextCodec.h"
#include "UnitFormKeloEditISettings.h"
#include "UnitKeloCANDev.h"
#include "UnitFormKeloFAWin.h"
#include "UnitKeloDeskCommands.h"
#include "UnitKeloFAWinManager.h"
#include "UnitKeloDevListLayout.h"
#include "UnitKeloKfaFile.h"
#include "UnitKeloWorkersDesk.h"
#include "UnitNorvIni.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace q60test;

namespace {
// Initialised with the other globals, before a test body runs; the tests below create widgets, and
// Qt needs an application object for that.
const auto *const qtEnv = AddQtApplication("DeskCommandsTest");

// The picture is named after the test step and replaces the one of an earlier run. The result of
// the save is not checked, so a picture that can't be written fails no test.
void Shot(QWidget *W, const std::string &Name)
{
    W->grab().save(QString::fromStdString(std::string(BUILD_DIR) + "/" + Name + ".png"));
}

// The steps most window tests begin with. Start comes first, because Search works on the form that
// the fixture has made by then.
class Desk : public DeskSim {
protected:
    // A fatal gtest assertion only leaves the function it stands in, so the callers wrap this one
    // in ASSERT_NO_FATAL_FAILURE too. The history is cleared last: what Dialogs() returns
    // afterwards was caused by the test itself.
    void Start(const std::vector<std::string> &Blocks = {"Address=5"})
    {
        ASSERT_NO_FATAL_FAILURE(StartDesk(Blocks));
        ShowAndActivate();
        DialogScript::ClearHistory();
    }
    // Narrows the serial range to the one address the default block "Address=5" gives the
    // simulated analyzer, so that a single address is searched. Messages of the search are
    // dropped; a test that wants them has to run the action itself.
    void Search()
    {
        KeloIni->ComMinDevAddrInterrogation = 5;
        KeloIni->ComMaxDevAddrInterrogation = 5;
        form->ActionInterrogateDeviceListExecute();
        DialogScript::ClearHistory();
    }
};

} // namespace

// Runs ApplyISettings without the dialog. Each case starts from known settings, and a refusal,
// which arrives as an exception, is compared by its text.
TEST_F(Desk, SettingsApplyRules)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char *Min, *Max;
        const char *Error;   // '' when applied
        int WantMin, WantMax;
    };
    // A reversed range is accepted and put in order: "10" and "5" become 5..10. The ends 1 and 239
    // are still valid, while 0 and 240 are one step outside. In the refused cases the wanted range
    // is the 3..4 set before the call.
    const Case cases[] = {{"10", "5", "", 5, 10},
                          {"1", "239", "", 1, 239},
                          {"0", "5", "Invalid minimum device address", 3, 4},
                          {"240", "5", "Invalid minimum device address", 3, 4},
                          {"3", "240", "Invalid maximum device address", 3, 4},
                          {"3", "x", "'x' is not a valid integer value", 3, 4}};
    for (const Case &c : cases) {
        // Set anew for each case; otherwise the 1..239 of the second case would still be there
        // when the third expects an untouched range.
        KeloIni->ComMinDevAddrInterrogation = 3;
        KeloIni->ComMaxDevAddrInterrogation = 4;
        KeloIni->InterrogatedComPorts->Clear();
        TISettingsInput in;
        in.MinAddressText = c.Min;
        in.MaxAddressText = c.Max;
        // Ports are given in mixed case and the rates below with leading blanks, as the dialog's
        // list shows them. Stored, they are expected in capitals and without blanks.
        in.Ports = {{"com1", true}, {"COM2", false}, {"com3", true}};
        in.Rates = {{" 1200", true}, {" 2400", false}, {"19200", true}};
        in.WithIbis = true;
        in.Vkx19200 = true;
        in.CanRateText = "1000";
        std::string error;
        // An empty error stands for "applied", so the accepted and the refused cases can share the
        // checks below.
        try {
            ApplyISettings(in, *KeloIni);
        } catch (const std::exception &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error) << c.Min << "/" << c.Max;
        EXPECT_EQ(KeloIni->ComMinDevAddrInterrogation, c.WantMin) << c.Min << "/" << c.Max;
        EXPECT_EQ(KeloIni->ComMaxDevAddrInterrogation, c.WantMax) << c.Min << "/" << c.Max;
        // Nothing is written before the addresses are checked.
        EXPECT_EQ(GetCommaText(*KeloIni->InterrogatedComPorts), error.empty() ? "COM1,COM3" : "");
        if (error.empty()) {
            // Only checked entries are stored: " 2400" is unchecked and missing here. The single
            // VKX switch ends up as the one entry "19200" in the other list.
            EXPECT_EQ(GetCommaText(*KeloIni->ComBaudRatesInterrogationIBIS), "1200,19200");
            EXPECT_EQ(GetCommaText(*KeloIni->ComBaudRatesInterrogationKELO), "19200");
            EXPECT_EQ(KeloIni->CANBaudRate, 1000);
        }
    }
}

// Follows one dialog through its whole life: filled from the settings, refusing to lose its last
// rate, accepted, shown again with a bad address, and cancelled.
TEST_F(Desk, SettingsDialogShowsAndKeepsTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // A rate the combo box does not offer; the box is expected to fall back to 500.
    KeloIni->CANBaudRate = 250;
    KeloIni->ComMinDevAddrInterrogation = 2;
    KeloIni->ComMaxDevAddrInterrogation = 9;
    KeloIni->ComBaudRatesInterrogationIBIS->Clear();
    // The only checked rate, shown as item 3, so that unchecking that item below leaves none.
    KeloIni->ComBaudRatesInterrogationIBIS->Add("9600");
    KeloIni->InterrogateCAN = false;
    TFormKeloEditISettings dialog;
    dialog.resize(1366, 768);
    dialog.show();
    ASSERT_GE(dialog.CheckListBoxComBaudRates->count(), 7);
    EXPECT_EQ(dialog.CheckListBoxComBaudRates->item(0)->text().toStdString(), " 1200");
    EXPECT_EQ(dialog.CheckListBoxComBaudRates->item(3)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog.BaudrateComboBox->currentText().toStdString(), "500");
    EXPECT_EQ(dialog.ComboBoxComMinDevAddr->currentText().toStdString(), "2");
    // One entry for each address in 1..239, the range ApplyISettings accepts.
    EXPECT_EQ(dialog.ComboBoxComMinDevAddr->count(), 239);
    // Without CAN access neither usage toggle can be used.
    EXPECT_FALSE(dialog.ActionToggleComUsage->isEnabled());
    EXPECT_FALSE(dialog.CheckBoxCANUsage->isEnabled());
    Shot(&dialog, "SettingsDialog");
    // Unchecking the last checked rate checks it again and warns.
    dialog.CheckListBoxComBaudRates->item(3)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dialog.CheckListBoxComBaudRates->item(3)->checkState(), Qt::Checked);
    EXPECT_EQ(Dialogs(), "[At least one baud rate has to be selected!\n\n]");
    // Ok stores 500 for the unknown 250.
    dialog.ButtonOk->click();
    // 1 is what QDialog calls Accepted. Cancel below gives 2, not Qt's 0 for Rejected, so callers
    // have to compare with the right number.
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(KeloIni->CANBaudRate, 500);
    EXPECT_EQ(KeloIni->ComMaxDevAddrInterrogation, 9);
    // An invalid address keeps the dialog open and changes nothing.
    dialog.show();
    // Typed into the edit field, which can hold values the list does not offer.
    dialog.ComboBoxComMinDevAddr->setEditText("0");
    DialogScript::ClearHistory();
    // This button also goes through the address check, so a refusal here must neither close the
    // dialog nor begin a search.
    dialog.ButtonInterrogate->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Dialogs(), "[Invalid minimum device address]");
    dialog.ButtonCancel->click();
    EXPECT_EQ(dialog.result(), 2);
    // Still the value from the start of the test: neither the refused 0 nor the cancel has reached
    // the settings.
    EXPECT_EQ(KeloIni->ComMinDevAddrInterrogation, 2);
}

// Two rules in one dialog: the Bluetooth switch rules out the IBIS and J1708 searches, and the
// usage boxes never leave both interfaces off.
TEST_F(Desk, SettingsDialogInBluetoothModeAndWithCan)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    KeloIni->BluetoothSwitchGiven = true;
    KeloIni->ComInterrogationWithIBIS = true;
    TFormKeloEditISettings dialog;
    // Set before show, so that the dialog already knows of the CAN access when it sets up its
    // controls.
    dialog.CanOpen = true;
    dialog.show();
    // Showing the dialog clears the setting itself, not just the box; it stays off even if the
    // dialog is never accepted.
    EXPECT_FALSE(KeloIni->ComInterrogationWithIBIS);
    EXPECT_FALSE(dialog.CheckBoxComInterrogationWithIBIS->isChecked());
    EXPECT_FALSE(dialog.ActionToggleComInterrogationWithIBIS->isEnabled());
    EXPECT_FALSE(dialog.CheckBoxComInterrogationWithJ1708->isEnabled());
    // With CAN running: CAN off while COM is on works; COM off while CAN is off does not.
    KeloIni->InterrogateCom = true;
    KeloIni->InterrogateCAN = true;
    // The two settings were changed behind the open dialog; this call makes it take them over.
    dialog.FormActivate();
    EXPECT_TRUE(dialog.ActionToggleCANUsage->isEnabled());
    dialog.CheckBoxCANUsage->click();
    EXPECT_FALSE(KeloIni->InterrogateCAN);
    // CAN was switched off by the click before, so COM is now the last interface. The click is
    // refused: the setting stays and the box is checked again.
    dialog.CheckBoxComUsage->click();
    EXPECT_TRUE(KeloIni->InterrogateCom);
    EXPECT_TRUE(dialog.CheckBoxComUsage->isChecked());
    EXPECT_EQ(Dialogs(), "[At least one interface type has to be selected!\n]");
    KeloIni->BluetoothSwitchGiven = false;
}

// The save has to change single keys in an existing file. It starts from a file with values the
// program would not write itself and looks at what is left of them.
TEST_F(Desk, SettingsSaveWritesTheListedKeysAndKeepsOthers)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string file = GetIniFileName();
    // COM7 stands in a section the save also writes to, and [Own] is unknown to the program. Both
    // must survive, which a save that replaced sections or the whole file would fail.
    WriteFile(file, "[Language]\r\nLanguageFileName=Deutsch\r\n[Com communication test IBIS]\r\n"
                    "ComPortCommuTestIBIS=COM7\r\nComUseTavoFormatIBIS=0\r\n[Own]\r\nKeep=me\r\n");
    // Not confirmed means the language in memory was not chosen by the user: "English" must not
    // replace the "Deutsch" in the file.
    KeloIni->LanguageConfirmed = false;
    KeloIni->LanguageFileName = "English";
    KeloIni->CANBaudRate = 1000;
    KeloIni->InterrogateCom = true;
    KeloIni->InterrogateCAN = false;
    KeloIni->InterrogatedComPorts->Clear();
    KeloIni->InterrogatedComPorts->Add("COM1");
    KeloIni->InterrogatedComPorts->Add("COM3");
    KeloIni->ComUseTavoFormatIBIS = true;
    KeloIni->UseingWorkersDesk = true;
    KeloIni->LastFAFileFolder = "/home/x/kfa/";
    // Lowered first, so that the check after the call proves that the save raised it.
    KeloIni->Saved = false;
    SaveMainWindowSettings();
    EXPECT_TRUE(KeloIni->Saved);
    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Language", "LanguageFileName", ""), "Deutsch");
    EXPECT_EQ(ini.ReadString("CAN interface", "CANBaudRate", ""), "1000");
    EXPECT_EQ(ini.ReadString("Device interrogation", "InterrogateCom", ""), "1");
    EXPECT_EQ(ini.ReadString("Device interrogation", "InterrogateCAN", ""), "0");
    EXPECT_EQ(ini.ReadString("Com interface interrogation", "InterrogatedComPorts", ""), "COM1,COM3");
    EXPECT_EQ(ini.ReadString("Com communication test IBIS", "ComUseTavoFormatIBIS", ""), "1");
    EXPECT_EQ(ini.ReadString("Com communication test IBIS", "ComPortCommuTestIBIS", ""), "COM7");
    EXPECT_EQ(ini.ReadString("GUI", "UseingWorkersDesk", ""), "1");
    EXPECT_EQ(ini.ReadString("Folders", "LastFAFileFolder", ""), "/home/x/kfa/");
    EXPECT_EQ(ini.ReadString("Own", "Keep", ""), "me");
    TStringList keys;
    ini.ReadSection("Com interface interrogation", keys);
    // Compares names and order exactly. A key added to or dropped from the save shows up here even
    // if no value check mentions it.
    EXPECT_EQ(GetCommaText(keys), "InterrogatedComPorts,ComInterrogationWithIBIS,ComInterrogationWithJ1708,"
                                  "ComBaudRatesInterrogationIBIS,ComMinDevAddrInterrogation,"
                                  "ComMaxDevAddrInterrogation,ComBaudRatesInterrogationKELO");
    // The list is used a second time; ReadSection replaces its content, so only this section's
    // keys are expected. LastSignalFolder is written although the test never set it.
    ini.ReadSection("Folders", keys);
    EXPECT_EQ(GetCommaText(keys), "LastSignalFolder,LastFAFileFolder");
    // A language chosen in this run is written.
    KeloIni->LanguageConfirmed = true;
    SaveMainWindowSettings();
    // A new object for each look at the file, because an existing one keeps the content it read
    // when it was made.
    EXPECT_EQ(TMemIniFile(file).ReadString("Language", "LanguageFileName", ""), "English");
    // The window installs the save as the settings' call-back.
    form->UpdateActions();
    KeloIni->CANBaudRate = 500;
    KeloIni->Saved = false;
    ASSERT_TRUE(KeloIni->OnSave);
    KeloIni->OnSave();
    EXPECT_EQ(TMemIniFile(file).ReadString("CAN interface", "CANBaudRate", ""), "500");
}

// Checks the text form of the open function-area windows in both directions, and then what the
// parser makes of damaged records.
TEST(DeskLayout, FALayoutValueRecords)
{
    TFALayoutRecord a;
    a.ElemComb = "E2A";
    a.FA = "33";
    a.DeskMode = true;
    a.Left = 10;
    a.Top = 20;
    a.Width = 300;
    a.Analyzer = "08 1234";
    a.Port = "COM3";
    a.ValueShown = true;
    a.Range = 3;
    TFALayoutRecord b;
    // The comma in the name is deliberate: without the quotes around the first item it would split
    // the record in two and shift every later item.
    b.ElemComb = "Door, wide";
    b.FA = "7";
    b.Port = "CAN1";
    b.Range = 1;
    const std::string value = BuildFALayoutValue({a, b});
    // The part after "@" is one digit for the desk mode and then the FA with at least two digits.
    // "E2A@133" is E2A in desk mode with FA 33; "Door, wide@07" is not in desk mode and has FA 7.
    EXPECT_EQ(value, "\"E2A@133\",10,20,300,\"08 1234\",\"COM3\",1,0,3,,\"Door, wide@07\",0,0,0,\"\",\"CAN1\",0,0,1,,");
    TStringList items;
    SetCommaText(items, value);
    // Split as comma text, each record gives ten items, the tenth empty; the comma
    // closing the last record adds one more empty item.
    EXPECT_EQ(items.Count(), 21);
    EXPECT_EQ(items[9], "");
    EXPECT_EQ(items[19], "");
    const auto r = ParseFALayoutValue(value);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].ElemComb, "E2A");
    EXPECT_TRUE(r[0].DeskMode);
    EXPECT_EQ(r[0].FA, "33");
    EXPECT_EQ(r[0].Port, "COM3");
    // The range is given as a number when building but comes back as text.
    EXPECT_EQ(r[0].RangeText, "3");
    EXPECT_EQ(r[1].ElemComb, "Door, wide");
    EXPECT_FALSE(r[1].DeskMode);
    EXPECT_EQ(BuildFALayoutValue({}), "");
    // A record cut after nine items is ignored; the FA is at most four characters;
    // a name with "@" is cut at its first one; an "@" at the start is no record.
    struct Case {
        std::string Value;
        size_t Count;
        const char *FA, *ElemComb;
    };
    // In "@112345" the first 1 is the desk mode, and "12345" is cut to "1234". In "A@B@133" the
    // name ends at the first "@"; of "B@133" the B takes the place of the mode digit, and "@133"
    // is left as the FA. In the last case the first record has no name and is skipped, but the
    // next ten items are still read and give E with FA 2, its leading zero dropped.
    const Case cases[] = {
        {"\"E2A@133\",10,20,300,\"x\",\"COM3\",1,0,3", 0, "", ""},
        {"\"E2A@112345\",1,2,3,\"x\",\"COM3\",1,0,3,,", 1, "1234", "E2A"},
        {"\"A@B@133\",1,2,3,\"x\",\"COM3\",1,0,3,,", 1, "@133", "A"},
        {"\"@133\",1,2,3,\"x\",\"COM3\",1,0,3,,", 0, "", ""},
        {",1,2,3,\"x\",\"COM3\",1,0,3,,\"E@02\",1,2,3,\"x\",\"P\",0,0,2,,", 1, "2", "E"},
    };
    for (const Case &c : cases) {
        const auto got = ParseFALayoutValue(c.Value);
        // Has to be fatal: the checks below read got[0], which does not exist when the parser
        // found nothing.
        ASSERT_EQ(got.size(), c.Count) << c.Value;
        if (c.Count) {
            EXPECT_EQ(got[0].FA, c.FA) << c.Value;
            EXPECT_EQ(got[0].ElemComb, c.ElemComb) << c.Value;
        }
    }
}

// Takes the main window through store, default, and restore, with numbers that differ from the
// default layout so that each step is visible.
TEST_F(Desk, LayoutsAreStoredAndRestored)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Leaves any maximised state, so that the geometry set next is the one the window really has.
    form->showNormal();
    form->setGeometry(40, 50, 900, 600);
    form->SplitterHorizontal->setSizes({300, 600});
    // A section never written changes nothing, not even the panels.
    RestoreLayout(form.get(), false);
    EXPECT_EQ(form->geometry(), QRect(40, 50, 900, 600));
    EXPECT_EQ(form->SplitterHorizontal->sizes().value(0), 300);
    form->Action(ActionStoreLayoutManually)->trigger();
    TMemIniFile ini(GetIniFileName());
    EXPECT_EQ(ini.ReadString("_ViewManualMain", "W", ""), "900");
    // LL is the width of the left panel, the 300 set on the splitter above. M is 0 because the
    // window is not maximised.
    EXPECT_EQ(ini.ReadString("_ViewManualMain", "LL", ""), "300");
    EXPECT_EQ(ini.ReadString("_ViewManualMain", "M", ""), "0");
    TStringList keys;
    ini.ReadSection("_ViewManualMain", keys);
    // FAL is written even with no function-area window open, so a later load does not find the
    // list of an earlier layout.
    EXPECT_EQ(GetCommaText(keys), "T,L,W,H,M,LL,UU,FAL");

    // Moves both the window and the splitter away from the stored values; without this the load
    // below could do nothing and still pass.
    form->Action(ActionRestoreDefaultLayout)->trigger();
    EXPECT_EQ(form->size(), QSize(632, 455));
    EXPECT_EQ(form->SplitterHorizontal->sizes().value(0), 270);
    form->Action(ActionLoadManuallyStoredLayout)->trigger();
    EXPECT_EQ(form->geometry(), QRect(40, 50, 900, 600));
    EXPECT_EQ(form->SplitterHorizontal->sizes().value(0), 300);
    EXPECT_TRUE(form->isVisible());

    // A stored maximised layout restores maximised; closing always writes the default section.
    WriteFile(GetIniFileName(), "[_ViewDefaultMain]\r\nT=1\r\nL=2\r\nW=300\r\nH=200\r\nM=1\r\n");
    form->Action(ActionLoadLastLayout)->trigger();
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    // The maximised state wins over the stored 300 x 200.
    EXPECT_NE(form->size(), QSize(300, 200));
}

// Calls the toggles directly and walks through both refusals: whichever interface is the last one
// on cannot be switched off.
TEST_F(Desk, UsageTogglesKeepOneInterface)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    KeloIni->InterrogateCom = true;
    KeloIni->InterrogateCAN = false;
    ToggleComUsage(form.get());
    EXPECT_TRUE(KeloIni->InterrogateCom);
    // The action's check mark has to be on as well after the refusal, or the menu would show
    // something other than the setting.
    EXPECT_TRUE(form->Action(ActionToggleComUsage)->isChecked());
    EXPECT_EQ(Dialogs(), "[" + DevListMsg(123) + "]");
    KeloIni->InterrogateCAN = true;
    ToggleComUsage(form.get());
    EXPECT_FALSE(KeloIni->InterrogateCom);
    // COM is off now, so this is the opposite case: CAN is the last one and stays on. Once COM is
    // back on, the same call below succeeds.
    ToggleCanUsage(form.get());
    EXPECT_TRUE(KeloIni->InterrogateCAN);
    ToggleComUsage(form.get());
    EXPECT_TRUE(KeloIni->InterrogateCom);
    ToggleCanUsage(form.get());
    EXPECT_FALSE(KeloIni->InterrogateCAN);
}

// Writes a found analyzer to a file, reads it back and writes it again. The list is compared
// first, and then the files byte by byte, which also covers what the list does not show.
TEST_F(Desk, KfaThroughTheWindowRoundTripsAFoundAnalyzer)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Search();
    ASSERT_EQ(form->DeviceRowCount(), 5);
    const std::string a = (root / "found.kfa").string(), b = (root / "again.kfa").string();
    ASSERT_TRUE(WriteKfaFileOfList(form.get(), a));
    EXPECT_EQ(form->windowTitle().toStdString(), "Norvane - Q60Desk - " + a);
    // Copies the texts, because opening the file replaces the rows they come from.
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < form->DeviceRowCount(); ++r) {
        rows.emplace_back();
        for (int c = 0; c < 10; ++c)
            rows.back().push_back(Cell(r, c));
    }
    ASSERT_TRUE(OpenKfaFile(form.get(), a));
    EXPECT_EQ(Dialogs(), "");
    ASSERT_EQ(form->DeviceRowCount(), int(rows.size()));
    // Starts behind row 0 and compares six of the ten columns; the other four take no part in the
    // round trip checked here.
    for (int r = 1; r < form->DeviceRowCount(); ++r)
        for (int c : {0, 1, 3, 4, 8, 9})
            EXPECT_EQ(Cell(r, c), rows[size_t(r)][size_t(c)]) << r << "," << c;
    // The serial part of the tree is rebuilt from the file.
    const std::vector<std::string> tree = TreeTexts();
    // Fatal because tree[1] is read next. The two blanks before the port name are its depth in the
    // tree, one level below the root.
    ASSERT_GE(tree.size(), 3u);
    EXPECT_EQ(tree[1], "  " + sim.ComName);
    EXPECT_EQ(form->ComboBoxFAFileName->currentText().toStdString(), a);
    // A read analyzer takes the default name of its kind; from then on the file stays as it is.
    ASSERT_TRUE(WriteKfaFileOfList(form.get(), b));
    std::string first = ReadFile(a);
    // Looks for the first "Description=" after "[01]" and replaces the text up to, but not
    // including, the carriage return. The line end and all other devices stay untouched, so the
    // comparison allows for exactly this one difference.
    const size_t at = first.find("Description=", first.find("[01]"));
    first.replace(at, first.find('\r', at) - at, "Description=Analyzer");
    EXPECT_EQ(ReadFile(b), first);
    // Second pass from the file that already has the default name: reading and writing must now
    // reproduce it exactly.
    ASSERT_TRUE(OpenKfaFile(form.get(), b));
    const std::string c = (root / "third.kfa").string();
    ASSERT_TRUE(WriteKfaFileOfList(form.get(), c));
    EXPECT_EQ(ReadFile(c), ReadFile(b));
    // A second read while one runs is ignored; the empty entry of the box means "New".
    form->KfaReading = true;
    EXPECT_FALSE(ReadKfaFileIntoList(form.get(), a));
    form->KfaReading = false;
    form->ComboBoxFAFileName->setCurrentIndex(0);
    // The handler is called directly after the index is set. With the empty entry chosen it clears
    // the list, so row 1 has no device any more.
    ComboBoxFAFileNameChange(form.get());
    EXPECT_EQ(form->RowObject(1), nullptr);
    // Choosing the file in the box reads it again.
    form->ComboBoxFAFileName->setCurrentIndex(form->ComboBoxFAFileName->findText(QString::fromStdString(a)));
    ComboBoxFAFileNameChange(form.get());
    EXPECT_NE(form->RowObject(1), nullptr);
    // A missing file: only the notice.
    form->ComboBoxFAFileName->addItem("/no/such.kfa");
    form->ComboBoxFAFileName->setCurrentIndex(form->ComboBoxFAFileName->count() - 1);
    DialogScript::ClearHistory();
    ComboBoxFAFileNameChange(form.get());
    EXPECT_EQ(Dialogs(), "[/no/such.kfa]");
    // The devices read before are still there: a file that can't be found does not cost the user
    // the current list.
    EXPECT_NE(form->RowObject(1), nullptr);
}

// Prints through the window's action into a named file, then calls the tree printing alone with
// nothing to print.
TEST_F(Desk, PrintingTheTreeMakesAPdf)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Search();
    const std::string pdf = (root / "tree.pdf").string();
    PrintToFileName = pdf;
    // Set by hand instead of moving the real focus; the action is to print the tree here.
    form->Rules.TreeHasFocus = true;
    // Queued before the call, because the question is asked and answered inside it.
    DialogScript::QueueAnswer(mrYes);
    ActionPrintExecute(form.get());
    // A global, so it is cleared at once; otherwise later prints in this process would go to the
    // same file.
    PrintToFileName.clear();
    EXPECT_EQ(Dialogs(), "[" + DevListMsg(34) + "]");
    const std::string bytes = ReadFile(pdf);
    // The size tells a drawn page from an empty or broken file; "%PDF-" is the signature a PDF
    // begins with.
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    // An empty tree prints nothing and asks nothing.
    form->TreeNTDev->clear();
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((root / "none.pdf").string()));
    EXPECT_FALSE(PrintDeviceTree(form.get(), printer));
    // The printer opens its file when painting begins, so a missing file shows that the function
    // returned before that.
    EXPECT_FALSE(fs::exists(root / "none.pdf"));
}

// Without a printer the tree goes into a PDF in the documents folder, and the user is told
// where; a folder where the file should be is named in an error, and nothing is left behind.
TEST_F(Desk, PrintingWithoutAPrinterSaysWhereThePdfWent)
{
    // With a printer installed the action would not take the way tested here.
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "this machine has a printer";
    ASSERT_NO_FATAL_FAILURE(Start());
    Search();
    const std::string savedDocs = DocsFolder;
    // Nothing in the test creates this folder, so the print has to do it. DocsFolder is a global
    // and gets its old value back at the end.
    DocsFolder = (root / "printed").string() + "/";
    const std::string pdf = DocsFolder + "KELO-Device-Tree.pdf";
    form->Rules.TreeHasFocus = true;
    DialogScript::QueueAnswer(mrYes);
    ActionPrintExecute(form.get());
    EXPECT_EQ(Dialogs(), "[" + DevListMsg(34) + "][No printer is installed: the device tree was saved as " + pdf + ".]");
    EXPECT_EQ(ReadFile(pdf).substr(0, 5), "%PDF-");

    fs::remove(pdf);
    // Puts a folder in the place of the file. The inner folder keeps it from being empty, so it
    // can be neither removed like a file nor replaced by a rename.
    fs::create_directories(fs::path(pdf) / "inner");
    DialogScript::ClearHistory();
    DialogScript::QueueAnswer(mrYes);
    ActionPrintExecute(form.get());
    const std::string shown = Dialogs();
    // Only the beginning of the message is compared, since the reason after the colon comes from
    // the system.
    EXPECT_NE(shown.find("the device tree could not be saved as " + pdf + ": "), std::string::npos) << shown;
    EXPECT_TRUE(fs::is_directory(fs::path(pdf) / "inner"));
    // The one entry is the blocking folder itself; a half-written or temporary file left beside it
    // would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(DocsFolder), fs::directory_iterator()), 1);
    DocsFolder = savedDocs;
}

// Checks the sizes of the workers' desk as pure arithmetic, without a window, from a normal screen
// down to one that is far too small.
TEST(DeskWorkers, LayoutFormulas)
{
    struct Case {
        int Client, Panel, GridW, GridH;
        int Left, Button, ButtonFont, ListFont;
        std::array<int, 6> Cols;
        int Row;
    };
    // First case: the left side is (1366 - 7) / 2 = 679, a button 600 / 6 = 100 and a row 340 / 17
    // = 20. The first column is a fixed 23; the next four are 8, 23, 20 and 27 percent of the
    // grid's 600, and the last takes the remaining 109. In the third case the first five already
    // need 101 of 100, so the last becomes -1.
    const Case cases[] = {
        {1366, 600, 600, 340, 679, 100, 19, 14, {23, 48, 138, 120, 162, 109}, 20},
        {807, 300, 400, 170, 400, 50, 10, 7, {23, 32, 92, 80, 108, 65}, 10},
        {207, 90, 100, 17, 100, 15, 4, 4, {23, 8, 23, 20, 27, -1}, 1},
    };
    for (const Case &c : cases) {
        const TWorkersDeskMetrics m = WorkersDeskMetrics(c.Client, 7, c.Panel, 6, c.GridW, c.GridH);
        EXPECT_EQ(m.LeftWidth, c.Left) << c.Panel;
        EXPECT_EQ(m.ButtonHeight, c.Button) << c.Panel;
        EXPECT_EQ(m.ButtonFont, c.ButtonFont) << c.Panel;
        EXPECT_EQ(m.ListFont, c.ListFont) << c.Panel;
        EXPECT_EQ(m.ColumnWidths, c.Cols) << c.Panel;
        EXPECT_EQ(m.RowHeight, c.Row) << c.Panel;
    }
}

// Goes through the workers' desk in one run, so the steps depend on each other: the list is empty
// first, then holds one area, and each menu is entered from the state the step before it left.
TEST_F(Desk, WorkersDeskMenusAndFAList)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    form->resize(1366, 768);
    // No FA: the list panel is hidden and the banner seen.
    ActionToggleDeskModeExecute(form.get());
    EXPECT_TRUE(KeloIni->UseingWorkersDesk);
    EXPECT_TRUE(form->PanelWorkersDesk->isVisible());
    EXPECT_FALSE(form->PanelWorkersFAList->isVisible());
    // The states are copies, so they are fetched again after each change of menu. The letter in
    // brackets is the key for the button.
    auto b = WorkersButtonStates(form.get());
    EXPECT_EQ(b[0].Caption, "Settings  [D]");
    EXPECT_EQ(b[5].Caption, "Programming  [P]");
    for (const auto &s : b)
        EXPECT_TRUE(s.Visible);
    Shot(form.get(), "WorkersDeskEmpty");

    Search();
    EXPECT_TRUE(form->PanelWorkersFAList->isVisible());
    QTableWidget *g = form->SortGridWorkersFAList;
    // Row 0 holds the headings and row 1 the one function area found.
    ASSERT_EQ(g->rowCount(), 2);
    EXPECT_EQ(g->item(1, 1)->text().toStdString(), "33");
    EXPECT_EQ(g->item(1, 3)->text().toStdString(), "08 1234");
    EXPECT_EQ(g->item(1, 5)->text().toStdString(), sim.ComName);
    EXPECT_EQ(g->item(1, 0)->background().color(), QColor(241, 243, 255));
    EXPECT_EQ(g->item(1, 3)->toolTip().toStdString(), "Device address 5");
    // Selects the area, then brings the actions and the buttons up to date, so that the picture
    // shows the menu for a selected area.
    g->setCurrentCell(1, 1);
    form->UpdateActions();
    form->RefreshWorkersMenu();
    Shot(form.get(), "WorkersDeskMainMenu");

    // "Operational Data": the three protocol tests and the way back.
    form->Action(ActionCommuTestSelection)->trigger();
    EXPECT_EQ(form->WorkersMenuLevel, 1);
    b = WorkersButtonStates(form.get());
    EXPECT_EQ(b[0].Caption, "IBIS Protocol  [I]");
    EXPECT_EQ(b[2].Caption, "KELO Protocol  [R]");
    EXPECT_FALSE(b[3].Visible);
    EXPECT_FALSE(b[4].Visible);
    EXPECT_EQ(b[5].Caption, "Main Menu  [Esc]");
    Shot(form.get(), "WorkersDeskCommunicationMenu");
    // Programming: Update and Booting.
    form->Action(ActionAnaSoftwareDownloadSelection)->trigger();
    b = WorkersButtonStates(form.get());
    EXPECT_EQ(b[0].Caption, "Update  [U]");
    EXPECT_EQ(b[1].Caption, "Booting  [B]");
    EXPECT_FALSE(b[2].Visible);
    // Esc goes back to the main menu.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &esc);
    EXPECT_EQ(form->WorkersMenuLevel, 0);
    EXPECT_EQ(WorkersButtonStates(form.get())[0].Caption, "Settings  [D]");

    // E without any configuration tool leaves the menu as it is.
    for (TDevListAction a : {ActionAnaRunKeloAssign, ActionAnaRunQ60_Assistant, ActionSenRunKeloCanAddressTool})
        form->Rules.Enabled[a] = false;
    ShowWorkersSubMenu(form.get(), 3);
    EXPECT_EQ(form->WorkersMenuLevel, 0);
    EXPECT_EQ(WorkersButtonStates(form.get())[0].Caption, "Settings  [D]");

    // C in the advanced desk, then the workers' desk: it opens on that menu.
    ActionToggleDeskModeExecute(form.get());
    EXPECT_FALSE(KeloIni->UseingWorkersDesk);
    EXPECT_TRUE(form->PanelAdvancedDesk->isVisible());
    // The advanced desk has no such buttons, but the chosen menu is remembered and shown when the
    // workers' desk comes back.
    form->Action(ActionCommuTestSelection)->trigger();
    ActionToggleDeskModeExecute(form.get());
    EXPECT_EQ(WorkersButtonStates(form.get())[0].Caption, "IBIS Protocol  [I]");
}

// Uses a file instead of a search, since it needs two analyzers on different ports with several
// areas each. Neighbouring rows of the same analyzer or port share a colour, and the colour
// changes with the group.
TEST_F(Desk, WorkersFAListShadesAnalyzerAndPortGroups)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Three areas of a serial analyzer, then two areas on the CAN bus, from a file.
    std::string text = "[Q60Desk Functionarea Description]\r\nCopyright=" + TextCodec::Utf8ToWin1252(ExeYearMark) +
                       "Norvane Kessom\r\nVersion=0.4\r\n[01]\r\nFullAddr=00 00 05\r\nDevAddr=05\r\nDevClass=02\r\n"
                       "DevCom=COM3\r\nDevNoStr=08 1234\r\nDevValid=1\r\nAnaNormBaudRate=9600\r\n";
    // Sections 02 to 04 are areas 01 to 03 of the serial analyzer in section 01. The CAN analyzer
    // follows as section 10, so the numbering has a gap that the reader must accept.
    for (int i = 0; i < 3; ++i)
        text += "[0" + std::to_string(2 + i) + "]\r\nFullAddr=F" + std::to_string(i) + "\r\nDevAddr=1F2" +
                std::to_string(1 + i) + "\r\nDevClass=03\r\nDevCom=COM3\r\nFANo=0" + std::to_string(1 + i) +
                "\r\nDevValid=1\r\n";
    text += "[10]\r\nFullAddr=00 00 01 23\r\nDevAddr=123\r\nDevClass=02\r\nDevCom=CAN1\r\nDevNoStr=10 0001\r\n";
    for (int i = 0; i < 2; ++i)
        text += "[1" + std::to_string(1 + i) + "]\r\nFullAddr=00 00 01 23 3" + std::to_string(3 + i) + "\r\nDevAddr=3" +
                std::to_string(3 + i) + "\r\nDevClass=03\r\nDevCom=CAN1\r\nFANo=1" + std::to_string(1 + i) +
                "\r\nDevValid=1\r\n";
    WriteFile(root / "five.kfa", text);
    ASSERT_TRUE(OpenKfaFile(form.get(), (root / "five.kfa").string())) << Dialogs();
    // Called directly, because the advanced desk is still the one shown.
    FillWorkersFAList(form.get());
    QTableWidget *g = form->SortGridWorkersFAList;
    // The headings and five areas; the two analyzers get no rows of their own.
    ASSERT_EQ(g->rowCount(), 6);
    const QColor shaded(241, 243, 255), window = QApplication::palette().color(QPalette::Base);
    std::vector<std::string> ports;
    for (int r = 1; r <= 5; ++r)
        ports.push_back(g->item(r, 5)->text().toStdString());
    // Tree order: the CAN bus first, then the serial port.
    EXPECT_EQ(ports, (std::vector<std::string>{"CAN1", "CAN1", "COM3", "COM3", "COM3"}));
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(g->item(r, 2)->background().color(), r <= 2 ? shaded : window) << r;
        // The port column has its own shade, so it is only checked for being different from the
        // plain background in the first group and equal to it in the second.
        EXPECT_EQ(g->item(r, 5)->background().color() != window, r <= 2) << r;
    }
    // Comes from AnaNormBaudRate of the analyzer's section, not from the area's own.
    EXPECT_EQ(g->item(3, 5)->toolTip().toStdString(), "9600 Baud");
    ActionToggleDeskModeExecute(form.get());
    form->resize(1366, 768);
    // Lets the resized panels settle before the picture is taken.
    QCoreApplication::processEvents();
    Shot(form.get(), "WorkersDeskFiveAreas");
}

TEST_F(Desk, AboutAndDiagnosticTexts)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string about = AboutText();
    for (const char *label : {"\t Program Version :  ", "\t Release Date :  ", "\t KUC-Version :  ",
                              "\t Language :  ", "\t OS-Version :  ", "\t Application Data Directory :  ",
                              "\t User´s Document Directory :  "})
        EXPECT_NE(about.find(label), std::string::npos) << label;
    EXPECT_NE(about.find(std::string(33, '_')), std::string::npos);
    // Without CAN access there is no library to name, so the line is left out altogether.
    EXPECT_EQ(about.find("CAN-DLL"), std::string::npos);
    Search();
    // Goes down from the root over the port to the analyzer, since the diagnostic text describes
    // the selected node.
    form->TreeNTDev->setCurrentItem(form->TreeNTDev->topLevelItem(0)->child(0)->child(0));
    const std::string info = DiagnosticInfoText(form.get());
    EXPECT_NE(info.find("TKeloAnaCom  [" + sim.ComName + "]"), std::string::npos) << info;
    form->resize(1366, 768);
    Shot(form.get(), "AdvancedDesk");
}

// With CAN access open the box names the library file that was loaded and its date;
// without a language chosen it says which texts the program shows.
TEST_F(Desk, AboutNamesTheLoadedCanLibraryAndTheLanguage)
{
    // The second argument adds a CAN analyzer to the simulator, which gives this test the CAN
    // access that the plain Start does not.
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5"}, "[CanAnalyzer]\nAnalyzer=1\nNode=0x123\n"));
    ShowAndActivate();
    ASSERT_TRUE(IsCanOpen()) << Dialogs();
    const std::string about = AboutText();
    // The date is read from the library file itself, so the test holds whichever build of it is
    // installed.
    const std::string library = "\t CAN-DLL :  libcanusb.so  " +
                                DateTimeText(GetFileDateTime(std::string(CAN_LIBRARY_FOLDER) + "libcanusb.so")) + "  ";
    EXPECT_NE(about.find(library), std::string::npos) << about;
    // This is day zero of the Delphi date count, which a date that could not be read would be
    // shown as.
    EXPECT_EQ(about.find("30.12.1899"), std::string::npos) << about;
    EXPECT_NE(about.find("\t Language :  English (built-in texts)\n"), std::string::npos) << about;
}

// A double click on a function area in the tree opens its window; on another node it
// only folds or unfolds it.
TEST_F(Desk, DoubleClickOnATreeAreaOpensItsWindow)
{
    // The window manager has to exist before an area window opens, and at the end it is finalised
    // only after those windows are closed.
    InitializeKeloFAWin();
    ASSERT_NO_FATAL_FAILURE(Start());
    Search();
    QTreeWidget *tree = form->TreeNTDev;
    QTreeWidgetItem *faNode = nullptr, *analyzerNode = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // The tree keeps the device as a plain number. A node without one gives 0 and so a null
        // pointer, which both casts below turn into null, so such nodes match neither kind.
        auto *device = reinterpret_cast<TKeloDevice *>((*it)->data(0, DevTreeDeviceRole).value<quintptr>());
        if (!faNode && dynamic_cast<TKeloFA *>(device))
            faNode = *it;
        if (!analyzerNode && dynamic_cast<TKeloAnaCom *>(device))
            analyzerNode = *it;
    }
    ASSERT_NE(faNode, nullptr);
    ASSERT_NE(analyzerNode, nullptr);
    auto *fa = reinterpret_cast<TKeloFA *>(faNode->data(0, DevTreeDeviceRole).value<quintptr>());
    auto doubleClick = [tree](QTreeWidgetItem *Node) {
        // The node has to be scrolled into view first, because its rectangle is in viewport
        // coordinates and a click outside the viewport would miss it.
        tree->scrollToItem(Node);
        const QPoint at = tree->visualItemRect(Node).center();
        // A real double click begins with a normal click, which selects the node; the double-click
        // event alone would leave that out.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    };
    ASSERT_EQ(fa->Window, nullptr);
    doubleClick(faNode);
    ASSERT_NE(fa->Window, nullptr);
    EXPECT_TRUE(dynamic_cast<QWidget *>(fa->Window)->isVisible());
    // Unlike other nodes, an area's node is not folded by the double click that opens its window.
    EXPECT_TRUE(faNode->isExpanded());
    // The analyzer's node folds and unfolds and opens nothing.
    ASSERT_TRUE(analyzerNode->isExpanded());
    doubleClick(analyzerNode);
    EXPECT_FALSE(analyzerNode->isExpanded());
    doubleClick(analyzerNode);
    EXPECT_TRUE(analyzerNode->isExpanded());
    EXPECT_TRUE(CloseAllFAWindows(form.get()));
    QCoreApplication::processEvents();
    FinalizeKeloFAWin();
}

// Stores, closes and loads an open area window several times and compares its place, width and
// value column with what was set at the start.
TEST_F(Desk, LayoutBringsBackTheOpenFunctionAreaWindows)
{
    InitializeKeloFAWin();
    ASSERT_NO_FATAL_FAILURE(Start());
    Search();
    auto *fa = dynamic_cast<TKeloFA *>(form->RowObject(2));
    ASSERT_NE(fa, nullptr);
    ASSERT_EQ(form->SortGridWorkersFAList->item(1, 1)->text().toStdString(), "33");
    TFormKeloFAWin *win = OpenFAWindow(fa, false);
    ASSERT_NE(win, nullptr);
    QCoreApplication::processEvents();
    // Made wider than the window opens by itself, so that a restored width can't be mistaken for
    // the initial one.
    const int width = win->width() + 40;
    win->setGeometry(100, 120, width, win->height());
    // The action flips the column, so it runs only while the column is hidden.
    if (!win->ValueColumnShown)
        win->ActionToggleValueExecute();
    // The window's own area is kept, not its frame (which this platform draws 2 pixels wide):
    // stored and loaded again and again, the window stays where it was.
    ASSERT_NE(win->frameGeometry().topLeft(), win->geometry().topLeft());
    TFormKeloFAWin *back = win;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        StoreLayout(form.get(), false);
        const std::string fal = TMemIniFile(GetIniFileName()).ReadString("_ViewManualMain", "FAL", "");
        // The 0 after "@" means the window was not opened in desk mode, followed by FA 33. The 26
        // characters compared end with the comma after a width of three digits.
        EXPECT_EQ(fal.substr(0, 26), "\"unknown@033\",100,120," + std::to_string(width) + ",") << fal;
        ASSERT_TRUE(CloseAllFAWindows(form.get()));
        QCoreApplication::processEvents();
        // The old window must be gone, or the restore would find the area already open and prove
        // nothing.
        ASSERT_EQ(fa->Window, nullptr);
        RestoreLayout(form.get(), false);
        back = dynamic_cast<TFormKeloFAWin *>(fa->Window);
        ASSERT_NE(back, nullptr);
        QCoreApplication::processEvents();
        EXPECT_EQ(back->geometry().topLeft(), QPoint(100, 120));
        EXPECT_EQ(back->width(), width);
    }
    EXPECT_TRUE(back->ValueColumnShown);
    // A window already open is not opened a second time.
    RestoreLayout(form.get(), false);
    // The same pointer as before: loading the layout kept the existing window.
    EXPECT_EQ(fa->Window, back);
    EXPECT_TRUE(CloseAllFAWindows(form.get()));
    QCoreApplication::processEvents();
    FinalizeKeloFAWin();
}

// Changes the settings through the real command twice, and tells from a mark in the list whether a
// new search has run.
TEST_F(Desk, SettingsCommandSearchesAgainOnlyWhenItMust)
{
    ASSERT_NO_FATAL_FAILURE(StartDesk({"Address=5"}, "[CanAnalyzer]\nAnalyzer=1\nNode=0x123\n"));
    ShowAndActivate();
    ASSERT_TRUE(IsCanOpen()) << Dialogs();
    // CAN access is open, but the search leaves the bus out, so the list holds only the serial
    // analyzer's rows.
    KeloIni->InterrogateCAN = false;
    KeloIni->ComMinDevAddrInterrogation = 5;
    KeloIni->ComMaxDevAddrInterrogation = 5;
    form->ActionInterrogateDeviceListExecute();
    ASSERT_EQ(form->DeviceRowCount(), 5);
    // A mark in the list that only a new search removes.
    form->SortGridDeviceList->item(1, 2)->setText("marked");
    // The dialog is modal, so the trigger does not return until it is closed. The timer is started
    // before and fires in the dialog's own event loop, where it picks the rate and presses Ok. It
    // therefore has to be called before each trigger.
    auto answer = [](const char *CanRate) {
        QTimer::singleShot(0, [CanRate] {
            FormKeloEditISettings->BaudrateComboBox->setCurrentText(CanRate);
            FormKeloEditISettings->ButtonOk->click();
        });
    };
    // Only the serial side changed: no new search, the list keeps its objects.
    DialogScript::ClearHistory();
    answer("500");
    form->Action(ActionEditISettings)->trigger();
    EXPECT_EQ(Cell(1, 2), "marked");
    EXPECT_EQ(Dialogs(), "");
    // The CAN rate changed while CAN is open: the notice, CAN access anew and a search.
    answer("1000");
    form->Action(ActionEditISettings)->trigger();
    EXPECT_EQ(KeloIni->CANBaudRate, 1000);
    // Only part of the text is looked for, as other messages may come with the rescan.
    EXPECT_NE(Dialogs().find("CAN baud rate has been changed; a device rescan is mandatory"), std::string::npos);
    EXPECT_TRUE(IsCanOpen());
    // The receive threads were halted to open CAN anew; the flag has to be down again, or they
    // would not go on.
    EXPECT_FALSE(CanThreadsHalt);
    // The mark is gone and the number is back, so the search has really run; the row count shows
    // that it found the same devices.
    EXPECT_EQ(Cell(1, 2), "08 1234");
    EXPECT_EQ(form->DeviceRowCount(), 5);
}
