// The correction-table editor, its table file and the EEPROM hex editor on the offscreen
// platform.
#include "UnitTableForms.h"

#include "Q60TestSupport.h"

#include "Dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Each test opens an editor on the shared entry and plays the user through its widgets, while
// DialogScript answers the message boxes and keeps their texts for LastShown. The grid shows one
// table at a time, with its four value columns in grid columns 5 to 8. Edits reach the entry when
// OK is accepted, so the tests compare the grid, the form's copy and the entry separately.
class TableFormsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::App("UnitTableFormsTest"); }
    void SetUp() override
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
        dir = q60test::FreshTestFolder("tableforms");
        // The bytes lie column by column, 256 rows each: row r of column c in table t is at (4t +
        // c) * 256 + r. Index 256 + 7 is therefore table 0, column 1, row 7.
        for (size_t i = 0; i < entry.WorkTables.size(); ++i)
            entry.WorkTables[i] = static_cast<uint8_t>(i / 256);   // table t column c holds 4t + c
        entry.ReadTables = entry.WorkTables;
        entry.WorkImage[1] = 16;
        // One validity bit per table, bit 0 for the first tab; 0x0F marks all four as valid.
        entry.WorkImage[65] = 0x0F;
        entry.ReadImage = entry.WorkImage;
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        q60test::fs::remove_all(dir);
    }
    // An empty history gives an empty text, so a box that did not appear fails the comparison
    // instead of calling back() on an empty list.
    std::string LastShown() { return DialogScript::History().empty() ? "" : DialogScript::History().back().text; }
    // A file whose table t holds 10 t + c in column c and whose headers are given.
    std::string TableFile(const std::array<std::string, 4> &headers, const std::string &row0 = "")
    {
        std::string text;
        for (int t = 0; t < 4; ++t) {
            text += headers[static_cast<size_t>(t)] + "\r\n";
            for (int r = 0; r < 256; ++r) {
                if (t == 0 && r == 0 && !row0.empty()) {
                    text += row0 + "\r\n";
                    continue;
                }
                for (int c = 0; c < 4; ++c)
                    text += (c ? ";" : "") + std::to_string(10 * t + c);
                text += "\r\n";
            }
        }
        return text;
    }

    q60test::fs::path dir;
    TSensorEntry entry;
};

} // namespace

TEST_F(TableFormsTest, AValueOutOfRangeKeepsTheTabAndSelectsItsCell)
{
    TCorrectionTableForm form(nullptr, entry);
    // Grid column 6 is column 1 of the visible table 0, hence the value 1.
    EXPECT_EQ(form.ValuesGrid->item(3, 6)->text().toStdString(), "1");
    form.ValuesGrid->item(7, 6)->setText("300");
    // Leaving the tab checks the grid first. 300 does not fit a byte, so the switch is undone and
    // the cell to correct is selected.
    form.TableTabControl->setCurrentIndex(2);
    EXPECT_EQ(form.VisibleTable(), 0);
    EXPECT_EQ(form.ValuesGrid->currentRow(), 7);
    EXPECT_EQ(form.ValuesGrid->currentColumn(), 6);
    EXPECT_NE(LastShown().find("\"300\""), std::string::npos);
    // A good value goes into the copy, not the opener's entry, until OK.
    form.ValuesGrid->item(7, 6)->setText("200");
    form.TableTabControl->setCurrentIndex(2);
    EXPECT_EQ(form.VisibleTable(), 2);
    // Column 0 of table 2 was filled with 4 * 2 + 0 = 8.
    EXPECT_EQ(form.ValuesGrid->item(0, 5)->text().toStdString(), "8");
    EXPECT_EQ(form.Copy().WorkTables[256 + 7], 200);
    EXPECT_EQ(entry.WorkTables[256 + 7], 1);
    form.OkButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(entry.WorkTables[256 + 7], 200);
}

TEST_F(TableFormsTest, ATableInUseCannotBeInvalidated)
{
    entry.WorkImage[64] = 2;    // gray correction
    entry.WorkImage[42] = 66;   // height range B: table "Gray B"
    TCorrectionTableForm form(nullptr, entry);
    form.TableTabControl->setCurrentIndex(1);
    form.ValidCheckBox->setChecked(false);
    // The refusal leaves the form open and the flag byte as it was, so the same form can go on to
    // the next case.
    form.OkButton->click();
    EXPECT_EQ(LastShown(), "You cannot invalidate table \"Gray B\"; it is currently in use (according to configuration)");
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_EQ(entry.WorkImage[65], 0x0F);
    // "Gray A" is not in use: its flag may go.
    form.ValidCheckBox->setChecked(true);
    // Changing the tab puts the restored tick of table 1 into the copy before the box shows table
    // 0.
    form.TableTabControl->setCurrentIndex(0);
    form.ValidCheckBox->setChecked(false);
    form.OkButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // Clearing bit 0 of 0x0F leaves 0x0E.
    EXPECT_EQ(entry.WorkImage[65], 0x0E);
    // Over the service port the editor refuses.
    TCorrectionTableForm vkx(nullptr, entry);
    vkx.ViaServicePort = true;
    vkx.OkButton->click();
    EXPECT_EQ(LastShown(), "This function is currently not available in VKX/service port mode");
}

TEST_F(TableFormsTest, LoadingTakesOneBlockOfAFileWithItsValidity)
{
    // The headers differ in case and surrounding blanks, which the reader must ignore.
    q60test::WriteFile(dir / "t.txt", TableFile({"VALID", " valid ", "invalid", "INVALID"}, "1;2;3;4;99"));
    TCorrectionTableForm form(nullptr, entry);
    std::array<bool, 4> seen{};
    // Choose stands in for the question which block to load. It gets the validity of the file's
    // blocks and the visible table as preselection; the returned 2 picks the third block.
    form.Choose = [&](const std::array<bool, 4> &valid, int pre) {
        seen = valid;
        EXPECT_EQ(pre, 0);
        return 2;
    };
    form.LoadFromFile((dir / "t.txt").string());
    EXPECT_EQ(seen, (std::array<bool, 4>{true, true, false, false}));
    // Block 2 holds 10 * 2 + c, so the visible table 0 now shows 20 to 23: the block goes where
    // the user is, not into the table of its own number.
    EXPECT_EQ(form.ValuesGrid->item(5, 5)->text().toStdString(), "20");
    EXPECT_EQ(form.ValuesGrid->item(5, 8)->text().toStdString(), "23");
    EXPECT_FALSE(form.ValidCheckBox->isChecked());
    // A line of five values is read by its first four; one of three spoils the file.
    std::string error;
    const auto file = ReadTableFile((dir / "t.txt").string(), error);
    ASSERT_TRUE(file.has_value()) << error;
    EXPECT_EQ(file->Tables[0][0], 1);
    // The reader uses the same column-wise layout, so the fourth value of row 0 is at 3 * 256.
    EXPECT_EQ(file->Tables[0][3 * 256], 4);
    q60test::WriteFile(dir / "bad.txt", TableFile({"VALID", "VALID", "VALID", "VALID"}, "1;2;3"));
    EXPECT_FALSE(ReadTableFile((dir / "bad.txt").string(), error).has_value());
    EXPECT_EQ(error, "Line 2 of the correction table file has fewer than four values.");
    // One value line where 256 are needed.
    q60test::WriteFile(dir / "short.txt", "VALID\r\n1;2;3;4\r\n");
    EXPECT_FALSE(ReadTableFile((dir / "short.txt").string(), error).has_value());
    EXPECT_NE(error.find("ends early"), std::string::npos);
    form.LoadFromFile((dir / "bad.txt").string());
    EXPECT_EQ(LastShown(), "Line 2 of the correction table file has fewer than four values.");
    // Stored again, the file reads back as the editor holds it.
    ASSERT_TRUE(form.TableTabControlChanging());
    // The tab check just before took the grid into the copy; the file is compared with those
    // values below.
    ASSERT_TRUE(form.SaveAll((dir / "all.txt").string()));
    const auto all = ReadTableFile((dir / "all.txt").string(), error);
    ASSERT_TRUE(all.has_value()) << error;
    EXPECT_EQ(all->Tables[0][5], 20);
    // Table 0 took over the "invalid" of the loaded block, while the other three keep their bits
    // from 0x0F.
    EXPECT_EQ(all->Valid, (std::array<bool, 4>{false, true, true, true}));
    // Stored once more on a disk that fills up: the file stored before stays whole.
    const std::string before = q60test::ReadFile(dir / "all.txt");
    {
        // The limit of 100 bytes is far below the size of four tables, so the write fails midway.
        // The block ends the limit before the file is read again.
        q60test::FileSizeLimit full(100);
        EXPECT_FALSE(form.SaveAll((dir / "all.txt").string(), &error));
    }
    EXPECT_EQ(error, "Cannot write " + (dir / "all.txt").string() + ": File too large");
    EXPECT_EQ(q60test::ReadFile(dir / "all.txt"), before);
}

TEST_F(TableFormsTest, TheResetAndClearButtonsAskFirst)
{
    TCorrectionTableForm form(nullptr, entry);
    // The answer has to be queued before the click, because the box opens and is answered inside
    // the click.
    DialogScript::QueueAnswer(mrYes);
    form.ClearButton->click();
    EXPECT_EQ(LastShown(), "All values will be set to 0 (zero). Are you sure ?");
    EXPECT_EQ(form.ValuesGrid->item(9, 7)->text().toStdString(), "0");
    // Clearing also takes away the validity, and the reset below brings it back together with the
    // values.
    EXPECT_FALSE(form.ValidCheckBox->isChecked());
    DialogScript::QueueAnswer(mrYes);
    form.ResetButton->click();
    EXPECT_EQ(LastShown(), "All values will be set to former values. Are you sure ?");
    // Grid column 7 is column 2 of table 0, whose former value is 2.
    EXPECT_EQ(form.ValuesGrid->item(9, 7)->text().toStdString(), "2");
    EXPECT_TRUE(form.ValidCheckBox->isChecked());
    DialogScript::QueueAnswer(mrNo);
    form.ClearButton->click();
    EXPECT_EQ(form.ValuesGrid->item(9, 7)->text().toStdString(), "2");
}

TEST_F(TableFormsTest, TheHexEditorNamesBytesAndTakesOnlyHexBytes)
{
    EXPECT_EQ(HexEditorMeaning(41), "Address 0x029: Logical Address");
    EXPECT_EQ(HexEditorMeaning(30), "Address 0x01E: -");
    EXPECT_EQ(ParseHexCell("ff"), 0xFFu);
    // An empty cell counts as 0; OK relies on this for cell (0, 0) below.
    EXPECT_EQ(ParseHexCell(""), 0u);
    EXPECT_FALSE(ParseHexCell("G1"));
    EXPECT_FALSE(ParseHexCell("1G"));
    // Nine hex digits are more than 32 bits can hold.
    EXPECT_FALSE(ParseHexCell("123456789"));
    TEepromImage image{};
    image[41] = 7;
    // 32 rows of 16 bytes cover 512 bytes. Offset 41 is 2 * 16 + 9, so it is shown in row 2,
    // column 9.
    THexEditorForm form(nullptr, 32, image);
    EXPECT_EQ(form.ValuesGrid->rowCount(), 32);
    EXPECT_EQ(form.ValuesGrid->item(2, 9)->text().toStdString(), "07");
    form.ValuesGrid->setCurrentCell(2, 9);
    EXPECT_EQ(form.MeaningLabel->text().toStdString(), "Address 0x029: Logical Address");
    // Hex 100 is 256, one more than a byte holds. The cell is offset 1 * 16 + 3 = 19.
    form.ValuesGrid->item(1, 3)->setText("100");
    EXPECT_FALSE(form.OkButtonClick());
    EXPECT_EQ(form.ValuesGrid->currentRow(), 1);
    EXPECT_EQ(form.ValuesGrid->currentColumn(), 3);
    // A refused OK must leave the opener's image untouched.
    EXPECT_EQ(image[19], 0);
    form.ValuesGrid->item(1, 3)->setText("ff");
    form.ValuesGrid->item(0, 0)->setText("");
    form.ValuesGrid->item(0, 1)->setText("a");
    EXPECT_TRUE(form.OkButtonClick());
    EXPECT_EQ(image[19], 0xFF);
    EXPECT_EQ(image[1], 0x0A);
    EXPECT_EQ(image[41], 7);
}
