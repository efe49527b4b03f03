// The option dialogs: the serial-number rules, the PWM limits and drawing, the registers'
// labels, the height-class pairs and the words the in/out and simulation dialogs edit.
// Set Q60_GRAB_DIR to a folder to keep a picture of each dialog at 1366 x 768.
#include "UnitOptionDialogs.h"

#include "Dialogs.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Drives the option dialogs without a person: values go in through the same edits and buttons a
// technician uses, and the results are read back as identifiers, widget limits, drawing points or
// words of the ROM records. A modal dialog holds its caller until it closes, so a test queues a
// zero-delay timer before opening one. The queued lambda then runs inside the dialog's own event
// loop, changes the edits and has to click OK or Cancel, or the call would not return. The dialogs
// that are merely shown, not run modally, are operated directly. qtEnv is set up at namespace
// scope, before the test bodies create widgets.
const auto *const qtEnv = q60test::AddQtApplication("UnitOptionDialogsTest");

// Keeps a picture of the dialog as a technician sees it, when asked to.
void Grab(QWidget &W, const char *Name)
{
    // Without the variable the function returns before touching the widget, so a normal run
    // neither shows nor hides it here.
    const char *dir = std::getenv("Q60_GRAB_DIR");
    if (!dir)
        return;
    // The dialog is shown first because its position and picture are taken from the live window.
    // It is hidden again at the end, so a test that goes on using the dialog on the screen has to
    // show it once more.
    W.show();
    W.move(200, 150);
    QImage screen(1366, 768, QImage::Format_RGB32);
    screen.fill(QColor(58, 110, 165));
    QPainter p(&screen);
    p.drawPixmap(W.pos(), W.grab());
    // The painter has to let go of the image before the image is saved.
    p.end();
    screen.save(QString(dir) + "/" + Name + ".png");
    W.hide();
}

TEST(SensorSerial, IdentifierRules)
{
    struct Case {
        const char *Text;
        // The identifier is the year shifted left by 14 bits plus the sequence. "15 16383" gives
        // 15 * 16384 + 16383 = 262143, the largest value, and "00 00032" gives 32, the smallest
        // one accepted.
        uint32_t Id;             // 0: refused
        std::string Error;
    } cases[] = {
        {"15 16383", 262143, ""},
        {"01 00000", 16384, ""},
        {"00 00032", 32, ""},
        {"00 00031", 0, std::string(SensorSerialLogicalText) + "31"},
        {"00 00000", 0, std::string(SensorSerialLogicalText) + "0"},
        {"        ", 0, SensorSerialEmptyText},
        {"", 0, SensorSerialEmptyText},
        {"16 00001", 0, SensorSerialRangeText},
        {"15 16384", 0, SensorSerialRangeText},
        {"99 99999", 0, SensorSerialRangeText},
        {"1  12   ", 16396, ""},   // blanks around the digits: year 1, sequence 12
        {"   00012", 0, SensorSerialEmptyText},
        {"1a 00012", 0, SensorSerialEmptyText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.Text + "'");
        // The error text, not the zero in Id, decides which way a row is tested.
        if (c.Error.empty()) {
            EXPECT_EQ(SensorSerialIdentifier(c.Text), c.Id);
            // The way back goes through the canonical text, not the typed one: "1  12   " gives
            // 16396, whose text has leading zeros and must lead to 16396 again.
            EXPECT_EQ(SensorSerialIdentifier(SensorSerialText(c.Id)), c.Id);
        } else {
            // The exception is caught by hand because its message is compared too. Without the
            // ADD_FAILURE a number that was wrongly accepted would pass in silence.
            try {
                SensorSerialIdentifier(c.Text);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(e.what(), c.Error);
            }
        }
    }
    EXPECT_EQ(SensorSerialText((7u << 14) | 123u), "07 00123");
}

TEST(SensorSerial, DialogStaysOpenOnAWrongNumberAndKeepsTheIdentifierOfAGoodOne)
{
    DialogScript::Activate();
    // The message counts below are absolute, so entries left by an earlier test would upset them.
    DialogScript::ClearHistory();
    TSensorSerialForm f;
    f.setWindowTitle("Sensor 3");
    f.SetIdentifier((3u << 14) | 77u);
    EXPECT_EQ(f.AddressMaskEdit->displayText().toStdString(), "03 00077");
    f.show();
    f.AddressMaskEdit->setText("00 00031");
    f.OKButton->click();
    ASSERT_EQ(DialogScript::History().size(), 1u);
    EXPECT_EQ(DialogScript::History()[0].text, std::string(SensorSerialLogicalText) + "31");
    EXPECT_TRUE(f.isVisible());
    // A QDialog's result is 0 both before it is closed and after a rejection, so the visibility
    // check above is what shows that the dialog did not close.
    EXPECT_EQ(f.result(), 0);
    f.AddressMaskEdit->clear();
    // The cleared edit gives its eight positions as blanks, two for the year, one between and five
    // for the sequence. This is the same text the rules above refuse as empty.
    EXPECT_EQ(f.Text(), "        ");
    f.OKButton->click();
    EXPECT_EQ(DialogScript::History().back().text, SensorSerialEmptyText);
    f.AddressMaskEdit->setText("12 04711");
    Grab(f, "SensorSerialForm");
    // Taking the picture may have hidden the dialog, so it is shown again before OK is pressed.
    f.show();
    f.OKButton->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(f.Identifier(), (12u << 14) | 4711u);
    // Still two messages: the accepted number added none.
    EXPECT_EQ(DialogScript::History().size(), 2u);
    DialogScript::Deactivate();
}

TEST(Pwm, RecordHoldsOnePeriodForAllFourEntriesInBothLayouts)
{
    for (uint32_t size : {62u, 66u, 70u}) {
        SCOPED_TRACE(size);
        TQ60Record r("params", 0x4000, size);
        // The 62-byte layout starts the four entries at byte 32, the two longer ones at byte 36.
        // An entry takes six bytes: period, pulse width and offset, two bytes for each.
        const uint32_t base = size >= 66 ? 36 : 32;
        for (uint32_t i = 0; i < 4; ++i) {
            // The four periods differ on purpose, 500 to 503, so that the 500 expected below can
            // come from the first entry alone. Writing then puts one common period into the four
            // entries.
            r.SetU16(base + 6 * i, static_cast<uint16_t>(500 + i));
            r.SetU16(base + 6 * i + 2, static_cast<uint16_t>(10 * (i + 1)));
            r.SetU16(base + 6 * i + 4, static_cast<uint16_t>(i));
        }
        TPwmValues v = ReadPwmValues(r);
        EXPECT_EQ(v.Period, 500);
        EXPECT_EQ(v.PulseWidth, (std::array<uint16_t, 4>{10, 20, 30, 40}));
        EXPECT_EQ(v.Offset, (std::array<uint16_t, 4>{0, 1, 2, 3}));
        v.Period = 800;
        v.PulseWidth[3] = 99;
        WritePwmValues(r, v);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(r.U16(base + 6 * i), 800);
        // Entry 3 starts 3 * 6 = 18 bytes after the base, and its pulse width lies two bytes
        // further on.
        EXPECT_EQ(r.U16(base + 18 + 2), 99);
        EXPECT_EQ(r.U8(base - 1), 0);       // the bytes around stay
        EXPECT_EQ(r.U8(base + 24), 0);
    }
}

TEST(Pwm, PeriodAndPulseWidthLimitTheOtherEdits)
{
    TPWMForm f;
    TPwmValues v;
    v.Period = 100;
    v.PulseWidth = {60, 10, 100, 0};
    // An offset may reach at most the period minus its pulse width. Signal 0 has 100 - 60 = 40
    // left, so its 50 is cut to 40. Signal 1 fits exactly with 90, signal 2 fills the period and
    // is left with 0, and signal 3 without a pulse may use the full 100.
    v.Offset = {50, 90, 5, 100};
    f.SetValues(v);
    const TPwmValues got = f.Values();
    EXPECT_EQ(f.OffsetEdits[0]->maximum(), 40);
    EXPECT_EQ(got.Offset[0], 40);
    EXPECT_EQ(got.Offset[1], 90);
    EXPECT_EQ(got.Offset[2], 0);
    EXPECT_EQ(got.Offset[3], 100);
    for (QSpinBox *e : f.PulsweiteEdits)
        EXPECT_EQ(e->maximum(), 100);
    // A shorter period lowers the limits; a wider pulse narrows its offset.
    f.PeriodeEdit->setValue(50);
    // The width of 100 is cut to the new period of 50, which leaves 50 - 50 = 0 for the offset.
    // The limits therefore work in a chain: the period limits the width, and the width limits the
    // offset.
    EXPECT_EQ(f.PulsweiteEdits[2]->value(), 50);
    EXPECT_EQ(f.OffsetEdits[2]->maximum(), 0);
    f.PulsweiteEdits[1]->setValue(30);
    EXPECT_EQ(f.OffsetEdits[1]->maximum(), 20);
    // The paint box has Values of its own, which must follow the edits, or the drawing would show
    // an old signal.
    EXPECT_EQ(f.SignalPaintBox->Values.PulseWidth[1], 30);
    EXPECT_EQ(f.SignalPaintBox->Values.Period, 50);
    Grab(f, "PWMForm");
}

TEST(Pwm, DrawingGeometry)
{
    TPwmValues v;
    v.Period = 1000;
    v.PulseWidth = {300, 0, 999, 150};
    v.Offset = {300, 0, 0, 600};
    const TPwmDrawing d = PwmSignalDrawing(v, 519, 111);
    EXPECT_EQ(d.Scale, 3);                   // 2000 div 519
    // The divisions are whole-number ones: 1000 div 3 is 333 pixels, and the offset and width of
    // 300 become 100 pixels each.
    EXPECT_EQ(d.PeriodPixels, 333);
    EXPECT_EQ(d.Periods, 2);
    // Signal 0: along its base line to the offset, up 11 pixels, the width, down, on to the
    // end of the period; three periods.
    const std::vector<std::pair<int, int>> first{{5, 16}, {105, 16}, {105, 5}, {205, 5}, {205, 16}, {338, 16}};
    // One starting point, then five points for a period. Periods is 2, yet three periods are
    // drawn, so that the signal runs past the right edge of the box.
    ASSERT_EQ(d.Signals[0].size(), 1u + 5u * 3u);
    EXPECT_EQ((std::vector<std::pair<int, int>>(d.Signals[0].begin(), d.Signals[0].begin() + 6)), first);
    EXPECT_EQ(d.Signals[0][6], (std::pair<int, int>{438, 16}));
    // The base lines are 30 pixels apart, starting at 16, so signal 3 lies at 16 + 3 * 30 = 106.
    // Its offset of 600 is 200 pixels, hence x = 5 + 200, and point 2 is the top of the rising
    // edge.
    EXPECT_EQ(d.Signals[3][2], (std::pair<int, int>{205, 106 - 11}));
    EXPECT_EQ(d.Signals[1][1], (std::pair<int, int>{5, 46}));
    ASSERT_EQ(d.Marks.size(), 4u);
    // The marks stand at the period ends: the left margin of 5 plus 333 pixels. The fourth mark is
    // three periods from the start.
    EXPECT_EQ(d.Marks[1].X, 338);
    EXPECT_EQ(d.Marks[3].Label, "3000 µs");

    // A period of 1 is drawn one pixel per microsecond: many narrow periods.
    v.Period = 1;
    v.PulseWidth = {1, 0, 0, 0};
    v.Offset = {0, 0, 0, 0};
    const TPwmDrawing narrow = PwmSignalDrawing(v, 519, 111);
    EXPECT_EQ(narrow.PeriodPixels, 1);
    EXPECT_EQ(narrow.Periods, 520);
    // An unset period still draws, one pixel per period.
    v.Period = 0;
    EXPECT_EQ(PwmSignalDrawing(v, 519, 111).PeriodPixels, 1);
    // The longest period: 252 µs per pixel, two periods over the box.
    v.Period = 65535;
    // 131070 div 519 is 252, and 65535 div 252 is 260.
    EXPECT_EQ(PwmSignalDrawing(v, 519, 111).PeriodPixels, 260);
}

TEST(Pwm, PaintBoxDrawsTheSignalsOnBlack)
{
    TPwmSignalBox box;
    box.Values.Period = 1000;
    box.Values.PulseWidth = {300, 300, 300, 300};
    box.Values.Offset = {300, 0, 0, 0};
    const QImage img = box.grab().toImage();
    // A wrong size stops the test here, because the pixel positions below hold for a 519 x 111
    // picture alone.
    ASSERT_EQ(img.size(), QSize(519, 111));
    EXPECT_EQ(QColor(img.pixel(150, 5)), QColor(Qt::green));     // top of pulse 0
    EXPECT_EQ(QColor(img.pixel(250, 16)), QColor(Qt::green));    // base line after it
    EXPECT_EQ(QColor(img.pixel(250, 5)), QColor(Qt::black));
    // Signal 1 has its base line at 46 and its top at 35. With an offset of 0 its pulse covers x
    // from 5 to 105, so 100 is still on the top.
    EXPECT_EQ(QColor(img.pixel(100, 35)), QColor(Qt::blue));     // pulse 1 starts at once
    // Height 60 lies between the base line of signal 1 at 46 and the top of signal 2 at 65, so no
    // signal covers the mark there.
    EXPECT_EQ(QColor(img.pixel(338, 60)), QColor(Qt::white));    // time mark of period 1
}

TEST(UniversalRegisters, EditsFollowTheArrayAndTheirLabels)
{
    TUniversalRegistersForm f;
    std::array<uint8_t, 16> regs{};
    for (int i = 0; i < 16; ++i)
        regs[i] = static_cast<uint8_t>(i * 16 + 1);
    f.SetRegisters(regs);
    EXPECT_EQ(f.RegLabels[15]->text(), "= $F1");
    EXPECT_EQ(f.findChild<QLabel *>("Reg0Label")->text(), "= $01");
    f.findChild<QSpinBox *>("RegAEdit")->setValue(171);
    EXPECT_EQ(f.Registers[10], 171);
    EXPECT_EQ(f.findChild<QLabel *>("RegALabel")->text(), "= $AB");
    // Register 11 still has its starting value, 11 * 16 + 1 = 177 or $B1: an edit changes its own
    // register and no neighbour.
    EXPECT_EQ(f.Registers[11], 0xB1);

    TQ60Record rom("Register_ROM", 0x5F00, 16);
    // The form still holds $31 in register 3 from above. Finding $33 in the record after OK proves
    // that the dialog loads the record before it writes back.
    rom.SetU8(3, 0x33);
    QTimer::singleShot(0, &f, [&f] {
        f.RegEdits[4]->setValue(200);
        f.OKButton->click();
    });
    ASSERT_TRUE(EditUniversalRegisters(f, rom));
    EXPECT_EQ(rom.U8(3), 0x33);
    EXPECT_EQ(rom.U8(4), 200);
    QTimer::singleShot(0, &f, [&f] {
        f.RegEdits[3]->setValue(1);
        f.CancelButton->click();
    });
    EXPECT_FALSE(EditUniversalRegisters(f, rom));
    EXPECT_EQ(rom.U8(3), 0x33);
    Grab(f, "UniversalRegistersForm");
}

TEST(HeightClasses, NumberEnablesItsPairsAndKeepsTheOthers)
{
    TQ60Record rom("Height_Classes_ROM", 0x4280, 34);
    THeightClasses c;
    c.Number = 6;
    for (int k = 0; k < 16; ++k)
        c.Pairs[k] = {static_cast<uint8_t>(10 * k), static_cast<uint8_t>(10 * k + 9)};
    WriteHeightClasses(rom, c);
    EXPECT_EQ(rom.U16(0), 6);
    // Two bytes of number and 16 pairs of two bytes make up the 34 bytes. Byte 33 is the upper
    // limit of the last pair, 10 * 15 + 9 = 159.
    EXPECT_EQ(rom.U8(33), 159);
    EXPECT_EQ(ReadHeightClasses(rom).Pairs[15], c.Pairs[15]);

    THeightClassesForm f;
    QTimer::singleShot(0, &f, [&f] {
        // The record says 6 classes, so index 5 is the last enabled pair and index 6 the first
        // disabled one.
        EXPECT_TRUE(f.LowerSpinEdits[5]->isEnabled());
        EXPECT_FALSE(f.UpperSpinEdits[6]->isEnabled());
        f.NumberSpinEdit->setValue(3);
        f.UpperSpinEdits[1]->setValue(120);
        f.OKButton->click();
    });
    ASSERT_TRUE(EditHeightClasses(f, rom));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(f.LowerSpinEdits[k]->isEnabled(), k < 3) << k;
        EXPECT_EQ(f.UpperSpinEdits[k]->isEnabled(), k < 3) << k;
    }
    const THeightClasses got = ReadHeightClasses(rom);
    EXPECT_EQ(got.Number, 3);
    EXPECT_EQ(got.Pairs[1], (std::pair<uint8_t, uint8_t>{10, 120}));
    // Lowering the number to 3 must not clear the pairs behind it. This includes the pairs from 8
    // on, which the loop over the edits above does not touch.
    for (int k = 3; k < 16; ++k)
        EXPECT_EQ(got.Pairs[k], c.Pairs[k]) << k;
    Grab(f, "HeightClassesForm");
}

TEST(EinAusOptionen, InputAndOutputWords)
{
    struct Case {
        uint32_t In;
    } inputs[] = {{0x00000000}, {0x12341102}, {0xFFFFFFFF}, {0x0A05800C}};
    TEinAusOptionenForm f;
    for (const Case &c : inputs) {
        SCOPED_TRACE(c.In);
        f.SetInput(DecodeInputWord(c.In));
        // Decoding, the edits and encoding together must lose nothing, even with all 32 bits set.
        // An edit with too small a range would show here as a changed word.
        EXPECT_EQ(EncodeInputWord(f.Input()), c.In);
        // Bit 15 selects the unit of the longer chatter time: tenths of a second when set,
        // milliseconds when clear.
        const bool tenths = (c.In & 0x8000) != 0;
        EXPECT_EQ(f.Prellzeit10Edit->suffix(), tenths ? " ds" : " ms");
        EXPECT_EQ(f.Prellzeit10Edit->toolTip(), tenths ? "unit 1/10s" : "unit milliseconds");
    }
    // Read from the right: $0C is channel 12, $0100 the door switch, $1000 the inverted logic, $05
    // the first chatter time and $0A the second one, 10.
    f.SetInput(DecodeInputWord(0x0A05110C));
    EXPECT_EQ(f.KanalEdit->value(), 12);
    EXPECT_TRUE(f.CheckBoxDoorSwitch->isChecked());
    EXPECT_TRUE(f.CheckBoxInvertLogic->isChecked());
    EXPECT_FALSE(f.CheckBoxMotion->isChecked());
    EXPECT_EQ(f.Prellzeit01Edit->value(), 5);
    EXPECT_EQ(f.Prellzeit10Edit->value(), 10);

    // The output word is written anew: channel in bits 0-3, positive logic, duration.
    f.SetOutput(DecodeOutputWord(0x01F4FFF5));
    EXPECT_EQ(f.AusKanalEdit->value(), 5);
    EXPECT_TRUE(f.AusPositiveLogikCheckBox->isChecked());
    EXPECT_EQ(f.SignaldauerEdit->value(), 500);
    // Bits 5 to 15 were set in the word that was read and are gone now. Left are duration 500 or
    // $01F4, bit 4 for positive logic and channel 5.
    EXPECT_EQ(EncodeOutputWord(f.Output()), 0x01F40015u);
    // 31 does not fit the four channel bits. The result must be 15, without running over into bit
    // 4, which has just been switched off.
    f.AusKanalEdit->setValue(0x1F);
    f.AusPositiveLogikCheckBox->setChecked(false);
    EXPECT_EQ(EncodeOutputWord(f.Output()), 0x01F4000Fu);
    f.setWindowTitle("Input 1 Configuration");
    f.ShowPage(TEinAusOptionenForm::EingangPage);
    Grab(f, "EinAusOptionenForm-Eingang");
    f.ShowPage(TEinAusOptionenForm::AusgangPage);
    // The edit sits two levels below its page, so its grandparent identifies the page without
    // relying on an index.
    EXPECT_EQ(f.PageControl->currentWidget(), f.AusKanalEdit->parentWidget()->parentWidget());
    Grab(f, "EinAusOptionenForm-Ausgang");
}

TEST(Simulation, ParametersKeepTheOtherBitsOfTheWords)
{
    TSimulationForm f;
    // The first word carries 30 ($1E) in its top byte and 10 ($0A) in the byte below. The second
    // has the countdown, 7, in bits 16 to 23, and its $AB above must survive.
    f.SetWords(0x1E0A1101, 0xAB07FFFF);
    EXPECT_EQ(f.AfterEdit->value(), 10);
    EXPECT_EQ(f.ClosedEdit->value(), 30);
    EXPECT_EQ(f.CountdownEdit->value(), 7);
    f.AfterEdit->setValue(255);
    f.CountdownEdit->setValue(1);
    uint32_t in1 = 0x1E0A1101, in2 = 0xAB07FFFF;
    f.TakeWords(in1, in2);
    EXPECT_EQ(in1, 0x1EFF1101u);
    EXPECT_EQ(in2, 0xAB01FFFFu);
    Grab(f, "SimulationForm");
}

TEST(OptionDialogs, DoorDialogsEditTheWordsOfTheirArea)
{
    TQ60Configuration c;
    TFunctionAreaView area(c.Function_Area_ROM, 1);
    area.SetInputWord(0, 0x0A05110C);
    area.SetInputWord(1, 0x00000003);
    area.SetOutputWord(0x01F40015);
    // Area 0 is a control: a dialog opened for area 1 that used the wrong index would change this
    // word.
    TFunctionAreaView other(c.Function_Area_ROM, 0);
    other.SetInputWord(0, 0x11111111);
    TOptionDialogs dialogs;
    struct Case {
        TDoorDialogKind Kind;
        const char *Title;
        std::function<void(TOptionDialogs &)> Change;
        // The words expected after the row's dialog. The rows build on each other, as no word is
        // reset between them, so their order matters: the first turns $0A05110C into $1405190C,
        // and the later ones start from there.
        uint32_t In1, In2, Out;
    } cases[] = {
        {DoorDialogInput1, "Input 1 Configuration",
         [](TOptionDialogs &d) {
             d.EinAusOptionenForm().CheckBoxMotion->setChecked(true);
             d.EinAusOptionenForm().Prellzeit10Edit->setValue(20);
         },
         0x1405190C, 0x00000003, 0x01F40015},
        {DoorDialogInput2, "Input 2 Configuration",
         [](TOptionDialogs &d) { d.EinAusOptionenForm().CheckBoxDoorDelay->setChecked(true); }, 0x1405190C, 0x00008003,
         0x01F40015},
        {DoorDialogOutput, "Output Configuration",
         [](TOptionDialogs &d) { d.EinAusOptionenForm().SignaldauerEdit->setValue(1000); }, 0x1405190C, 0x00008003,
         0x03E80015},
        {DoorDialogSimulation, nullptr,
         [](TOptionDialogs &d) {
             // The simulation shares the input words: 3 replaces the $05 in bits 16 to 23 of input
             // 1, and 9 goes into the same bits of input 2, whose $8003 stays.
             d.SimulationForm().AfterEdit->setValue(3);
             d.SimulationForm().CountdownEdit->setValue(9);
         },
         0x1403190C, 0x00098003, 0x03E80015},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.Kind);
        QDialog &d = k.Kind == DoorDialogSimulation ? static_cast<QDialog &>(dialogs.SimulationForm())
                                                    : static_cast<QDialog &>(dialogs.EinAusOptionenForm());
        // Capturing by reference is sound here because EditDoor runs the lambda before it returns,
        // while the row and the dialog still exist.
        QTimer::singleShot(0, &d, [&] {
            k.Change(dialogs);
            d.findChild<QPushButton *>("OKButton")->click();
        });
        ASSERT_TRUE(dialogs.EditDoor(c, 1, k.Kind));
        if (k.Title) {
            EXPECT_EQ(d.windowTitle(), k.Title);
            EXPECT_EQ(dialogs.EinAusOptionenForm().PageControl->currentIndex(),
                      k.Kind == DoorDialogOutput ? TEinAusOptionenForm::AusgangPage : TEinAusOptionenForm::EingangPage);
        }
        EXPECT_EQ(area.InputWord(0), k.In1);
        EXPECT_EQ(area.InputWord(1), k.In2);
        EXPECT_EQ(area.OutputWord(), k.Out);
    }
    EXPECT_EQ(other.InputWord(0), 0x11111111u);
    // Cancel leaves the words.
    QTimer::singleShot(0, &dialogs.EinAusOptionenForm(), [&] {
        dialogs.EinAusOptionenForm().KanalEdit->setValue(99);
        dialogs.EinAusOptionenForm().CancelButton->click();
    });
    EXPECT_FALSE(dialogs.EditDoor(c, 1, DoorDialogInput1));
    EXPECT_EQ(area.InputWord(0), 0x1403190Cu);
}

TEST(OptionDialogs, SensorSerialDialogGivesTextAndIdentifier)
{
    TOptionDialogs dialogs;
    std::string text;
    uint32_t id = 0;
    bool shown = false;
    // The dialog is not accessible from here beforehand, so the timer has no context object and
    // the lambda looks for the active modal widget once the dialog is running.
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        shown = true;
        EXPECT_EQ(f->windowTitle(), "Sensor 4");
        auto *edit = f->findChild<QLineEdit *>("AddressMaskEdit");
        EXPECT_EQ(edit->displayText(), "00 00000");
        edit->setText("14 00200");
        f->findChild<QPushButton *>("OKButton")->click();
    });
    ASSERT_TRUE(dialogs.EditSensorSerial("Sensor 4", "00 00000", text, id));
    EXPECT_TRUE(shown);
    EXPECT_EQ(text, "14 00200");
    EXPECT_EQ(id, (14u << 14) | 200u);
}

} // namespace
