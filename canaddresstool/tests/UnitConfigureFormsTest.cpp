// The dialogs of the sensor configuration run on the offscreen platform.
#include "UnitConfigureForms.h"

#include "Dialogs.h"
#include "Q60TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

// Drives the sensor configuration dialog and the production dialog by hand: a test builds a form
// with constructor flags, sets its combo boxes and edits, then calls the click handlers itself and
// looks at the return value and the widgets. Refusals are read back through DialogScript, which
// SetUp activates and empties, so LastShown reports a message of the running test only. The
// production tests also need a type list on disk, which they write into a fresh folder before the
// form is built, because the constructor already fills the list from it.
class ConfigureFormsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { q60test::App("UnitConfigureFormsTest"); }
    void SetUp() override
    {
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override { DialogScript::Deactivate(); }
    // Gives an empty text when no dialog was shown, so a missing message fails the comparison
    // instead of calling back() on an empty history.
    std::string LastShown() { return DialogScript::History().empty() ? "" : DialogScript::History().back().text; }
};

} // namespace

TEST_F(ConfigureFormsTest, TheAddressChoiceEndsAtTheHighestAddress)
{
    TConfigureForm atmel(nullptr, true, false, false, false, false, true, 0);
    EXPECT_EQ(atmel.AddressComboBox->itemText(atmel.AddressComboBox->count() - 1).toStdString(), "31 (0x1F)");
    // Only the second constructor argument differs from the form above, and it alone moves the
    // last address from 31 to 16.
    TConfigureForm other(nullptr, false, false, false, false, false, true, 0);
    EXPECT_EQ(other.AddressComboBox->itemText(other.AddressComboBox->count() - 1).toStdString(), "16 (0x10)");
    EXPECT_EQ(other.BaudComboBox->count(), 2);
    // The optional last argument lengthens the speed list: index 3 exists here, while the form
    // above has two entries.
    TConfigureForm advanced(nullptr, false, false, false, false, false, true, 0, true);
    EXPECT_EQ(advanced.BaudComboBox->itemText(3).toStdString(), "125 kBit/s");
    // A missing address is added with its own text.
    other.SelectAddress(20);
    EXPECT_EQ(other.AddressComboBox->currentText().toStdString(), "20 (0x14)");
    // Address 20 is now a selectable entry, so the refusal has to come from the check in
    // OkButtonClick and not from the limits of the list.
    other.AddressTypeComboBox->setCurrentIndex(1);
    other.MSComboBox->setCurrentIndex(0);
    EXPECT_FALSE(other.OkButtonClick());
    EXPECT_EQ(LastShown(), "You must not assign an address greater than 16 (0x10). Please choose a valid address.");
}

TEST_F(ConfigureFormsTest, TheAddressZeroEntryComesAndGoesWithTheAddressType)
{
    TConfigureForm form(nullptr, false, false, false, false, false, true, 0);
    form.AddressTypeComboBox->setCurrentIndex(0);
    // With address type 0, OK puts the zero entry in front of the list and selects it.
    ASSERT_TRUE(form.OkButtonClick());
    EXPECT_EQ(form.AddressComboBox->itemText(0).toStdString(), "0 (0x00)");
    EXPECT_EQ(form.AddressComboBox->currentData().toInt(), 0);
    ASSERT_TRUE(form.OkButtonClick());
    EXPECT_EQ(form.AddressComboBox->itemText(1).toStdString(), "1 (0x01)");   // added once
    form.AddressTypeComboBox->setCurrentIndex(1);
    // The handler is called explicitly after the index change. It removes the selected zero entry,
    // so the selection has to move on to address 1.
    form.AddressTypeComboBoxClick();
    EXPECT_EQ(form.AddressComboBox->itemText(0).toStdString(), "1 (0x01)");
    EXPECT_EQ(form.AddressComboBox->currentData().toInt(), 1);
}

TEST_F(ConfigureFormsTest, ModesNeedTheirTablesAndParameters)
{
    // The last argument carries the table flags. Mode index 2 with range index 1 is refused with
    // 0x01 and accepted with 0x02, so each range needs a flag of its own.
    TConfigureForm gray(nullptr, true, false, false, false, false, true, 0x01);
    gray.ModeComboBox->setCurrentIndex(2);
    gray.RangeComboBox->setCurrentIndex(1);
    EXPECT_FALSE(gray.OkButtonClick());
    EXPECT_EQ(LastShown(), "No correction table exists for selected mode and height range");
    TConfigureForm grayB(nullptr, true, false, false, false, false, true, 0x02);
    grayB.ModeComboBox->setCurrentIndex(2);
    grayB.RangeComboBox->setCurrentIndex(1);
    EXPECT_TRUE(grayB.OkButtonClick());
    // Both low flags are set here, so a missing table cannot be the reason: the pairing of mode
    // and range itself is refused.
    TConfigureForm emulation(nullptr, true, false, false, false, false, true, 0x03);
    emulation.ModeComboBox->setCurrentIndex(1);
    emulation.RangeComboBox->setCurrentIndex(1);
    EXPECT_FALSE(emulation.OkButtonClick());
    EXPECT_EQ(LastShown(), "RNGE7.01..06 emulation cannot be used in combination with height range B.");
    TConfigureForm none(nullptr, true, false, false, false, false, true, 0x03);
    EXPECT_FALSE(none.OkButtonClick());
    EXPECT_EQ(LastShown(), "You have to select a mode");

    // Black correction needs eight non-zero parameters, except in production or automatic mode.
    TConfigureForm rxyo(nullptr, true, false, false, false, true, true, 0);
    rxyo.ModeComboBox->setCurrentIndex(1);
    EXPECT_FALSE(rxyo.OkButtonClick());
    EXPECT_EQ(LastShown(), "Parameters for black correction are not valid.\n\rBlack correction cannot be selected.");
    // Negative values count as parameters too; only zero means missing.
    for (QSpinBox *e : rxyo.NewParamEdits)
        e->setValue(-5);
    EXPECT_TRUE(rxyo.OkButtonClick());
    EXPECT_TRUE(rxyo.ParamsComplete());
    TConfigureForm production(nullptr, true, false, false, true, true, false, 0);
    production.ModeComboBox->setCurrentIndex(1);
    EXPECT_TRUE(production.OkButtonClick());
    // Production mode skips the check and does not fill in the parameters: they are still
    // incomplete although OK succeeded.
    EXPECT_FALSE(production.ParamsComplete());
    EXPECT_EQ(production.findChild<QSpinBox *>("NewParam4BEdit"), production.NewParamEdits[7]);
}

TEST_F(ConfigureFormsTest, TheDeviceNumberFieldIsChecked)
{
    TConfigureForm form(nullptr, false, false, false, false, false, true, 0);
    form.AddressMaskEdit->setVisible(true);
    form.AddressMaskEdit->setEnabled(true);
    // In Qt a child widget reports itself visible only once its window is shown, so setVisible
    // alone would not be enough.
    form.show();
    struct Case {
        std::string text, error;
    };
    // The second and third texts each exceed one limit by one, 16384 against 16383 and 16 against
    // 15. The last fails earlier, when its year is converted to a number.
    for (const Case &c : std::vector<Case>{{"        ", "Please provide a valid serial number !"},
                                           {"08 16384", "Valid serial numbers must have a year<=15 and a sequence number<=16383 !"},
                                           {"16 00001", "Valid serial numbers must have a year<=15 and a sequence number<=16383 !"},
                                           {"0x 00001", "'0x' is not a valid integer value"}}) {
        form.AddressMaskEdit->setText(QString::fromStdString(c.text));
        EXPECT_FALSE(form.OkButtonClick()) << c.text;
        EXPECT_EQ(LastShown(), c.error);
    }
    form.AddressMaskEdit->setText("15 16383");
    EXPECT_TRUE(form.OkButtonClick());
}

TEST_F(ConfigureFormsTest, TheProductionAddressesFollowSpeedSynchronisationAndTheBox)
{
    const auto dir = q60test::FreshTestFolder("production");
    // The blank third line gives no entry, hence three types from four lines.
    q60test::WriteFile(dir / "Sensortypes.txt", "RNGE7.07\r\nRNGE7.08\r\n\r\nR5To.3\r\n");
    TProductionForm form(nullptr, false, dir.string());
    EXPECT_EQ(form.TypeComboBox->count(), 3);
    EXPECT_EQ(form.TypeComboBox->currentText().toStdString(), "RNGE7.08");
    EXPECT_EQ(form.AddressCount(), 8);
    form.BusComboBox->setCurrentIndex(0);
    form.EightAddressesCheckBox->setChecked(true);
    // The address list is rebuilt by this handler, so each change of speed, box or synchronisation
    // is followed by a call to it. Indexes start at 0, the numbers in the texts at 1.
    form.SyncComboBoxClick();
    EXPECT_EQ(form.AddressText(7), "Master 8");
    // Index 6 does not exist in the list of four that follows, so the selection has to fall back
    // to the first entry.
    form.SetAddressIndex(6);
    form.EightAddressesCheckBox->setChecked(false);
    form.SyncComboBoxClick();
    EXPECT_EQ(form.AddressCount(), 4);
    EXPECT_EQ(form.AddressIndex(), 0);
    form.SyncComboBox->setCurrentIndex(1);
    form.SyncComboBoxClick();
    EXPECT_EQ(form.AddressText(3), "Slave 4");
    EXPECT_TRUE(form.OkButton->isEnabled());
    // Without a speed the box is ticked and fixed, with eight entries.
    form.BusComboBox->setCurrentIndex(-1);
    form.SyncComboBoxClick();
    EXPECT_EQ(form.AddressCount(), 8);
    EXPECT_TRUE(form.EightAddressesCheckBox->isChecked());
    EXPECT_FALSE(form.EightAddressesCheckBox->isEnabled());
    TProductionForm rxyo(nullptr, true, dir.string());
    EXPECT_EQ(rxyo.TypeComboBox->currentText().toStdString(), "R5To.3");
    EXPECT_FALSE(rxyo.OkButton->isEnabled());
    // A folder that does not exist leaves the list empty; the constructor must cope with it.
    TProductionForm missing(nullptr, false, (dir / "nowhere").string());
    EXPECT_EQ(missing.TypeComboBox->count(), 0);
    q60test::fs::remove_all(dir);
}

TEST_F(ConfigureFormsTest, TheTypeListReadsWindows1252AsWellAsUtf8AndEveryKindOfLineEnd)
{
    const auto dir = q60test::FreshTestFolder("productiontypes");
    // The first name is not valid UTF-8, since 0xF6 cannot follow 0xE4 there, while the second is.
    // Both stand in one file, so the encoding has to be decided line by line. The line ends are
    // CRLF, LF, a lone CR and CR CR LF, and the empty lines between them must not become entries.
    q60test::WriteFile(dir / "Sensortypes.txt", "Typ \xE4\xF6\xFC\r\nTyp \xC3\xA4\n\r\nR5To.3\rRNGE7.10\r\r\n");
    TProductionForm form(nullptr, false, dir.string());
    ASSERT_EQ(form.TypeComboBox->count(), 4);
    EXPECT_EQ(form.TypeComboBox->itemText(0).toStdString(), "Typ \xC3\xA4\xC3\xB6\xC3\xBC");
    EXPECT_EQ(form.TypeComboBox->itemText(1).toStdString(), "Typ \xC3\xA4");
    EXPECT_EQ(form.TypeComboBox->itemText(2).toStdString(), "R5To.3");
    EXPECT_EQ(form.TypeComboBox->itemText(3).toStdString(), "RNGE7.10");
    q60test::fs::remove_all(dir);
}
