// The detail pages' lists: which entry stands for a record's value (by text, by frequency,
// by number), values no entry stands for are added and selected rather than shown as
// another entry, and the values taken from the records of both kernel layouts.
#include "UnitDetailControls.h"

#include "UnitValueStringGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>

#include <gtest/gtest.h>

#include "Q60TestSupport.h"

namespace {

// Initialised before main runs. The tests below build combo boxes, menus and grids, and Qt allows
// widgets only once a QApplication exists.
const auto *const qtEnv = q60test::AddQtApplication("UnitDetailControlsTest");

// Pins both directions of the frequency conversion. Reading is lenient about case, surrounding
// blanks, a missing blank before the unit and a comma as decimal sign, and a bare number counts as
// hertz. It is strict about the number itself: a unit without digits, a point without digits after
// it, a second point or a foreign unit gives no value rather than zero.
TEST(DetailMapping, FrequencyTexts)
{
    const struct {
        std::string text;
        std::optional<int64_t> hz;
    } rows[] = {
        {"20 MHz", 20000000},      {"20MHz", 20000000},      {" 20 mhz ", 20000000},   {"18.432 MHz", 18432000},
        {"18,432 MHz", 18432000},  {"32.768 kHz", 32768},    {"5000 kHz", 5000000},    {"40000000 Hz", 40000000},
        {"40000000", 40000000},    {"20 MB", std::nullopt},  {"MHz", std::nullopt},    {"", std::nullopt},
        {"20. MHz", std::nullopt}, {"1.2.3 MHz", std::nullopt}, {"fast", std::nullopt},
    };
    for (const auto &r : rows)
        EXPECT_EQ(FrequencyOfText(r.text), r.hz) << r.text;
    // Writing picks the largest unit that leaves at least 1 before the point and drops trailing
    // zeros: 32768 becomes 32.768 kHz, 5000 becomes 5 kHz, and 500 stays in Hz.
    EXPECT_EQ(FrequencyText(20000000), "20 MHz");
    EXPECT_EQ(FrequencyText(18432000), "18.432 MHz");
    EXPECT_EQ(FrequencyText(32768), "32.768 kHz");
    EXPECT_EQ(FrequencyText(5000), "5 kHz");
    EXPECT_EQ(FrequencyText(500), "500 Hz");
    EXPECT_EQ(FrequencyText(0), "0 Hz");
}

// The match kind of a value decides which part of an entry is compared: the name, the frequency
// read from the text, or the number. An index of -1 means that no entry stands for the value,
// which is what makes the combo box code add one.
TEST(DetailMapping, EntryStandingForAValue)
{
    // Lists as the type file fills them: codes as numbers (CPU, frequencies, flash) or the
    // size as number (SRAM).
    const std::vector<TDetailEntry> cpus{{"C167CR", 1}, {"C167CR-LM", 2}};
    const std::vector<TDetailEntry> clocks{{"16 MHz", 1}, {"20 MHz", 2}, {"40 MHz", 20000000}};
    const std::vector<TDetailEntry> srams{{"128 KB", 128}, {"256 KB", 256}, {"1 MB", 1024}};
    const std::vector<TDetailEntry> bauds = BaudRateEntries();
    const std::vector<TDetailEntry> parities = ParityEntries();
    // The table keeps references to the lists, so the vectors above must be named locals that
    // outlive it.
    const struct {
        const char *what;
        const std::vector<TDetailEntry> &entries;
        TDetailValue value;
        int index;
    } rows[] = {
        {"cpu name", cpus, {TDetailMatch::Text, "C167CR-LM", 0}, 1},
        {"cpu name in another case", cpus, {TDetailMatch::Text, "c167cr-lm ", 0}, 1},
        {"cpu unknown", cpus, {TDetailMatch::Text, "ST10F269", 0}, -1},
        {"the code is no cpu", cpus, {TDetailMatch::Text, "2", 2}, -1},
        // The frequency in the text counts, not the entry's code (40 MHz has code 20000000).
        {"clock by its text", clocks, {TDetailMatch::Frequency, "20 MHz", 20000000}, 1},
        {"clock written otherwise", clocks, {TDetailMatch::Frequency, "16 MHz", 16000000}, 0},
        {"clock not listed", clocks, {TDetailMatch::Frequency, "25 MHz", 25000000}, -1},
        {"sram by size", srams, {TDetailMatch::Number, "1024 KB", 1024}, 2},
        {"sram not listed", srams, {TDetailMatch::Number, "512 KB", 512}, -1},
        {"baud rate", bauds, {TDetailMatch::Number, "38400", 38400}, 7},
        {"baud rate not set", bauds, {TDetailMatch::Number, "not set", 0}, 0},
        {"baud rate outside the set", bauds, {TDetailMatch::Number, "12345", 12345}, -1},
        {"parity even", parities, {TDetailMatch::Number, "even", 'E'}, 3},
        // A numbered entry is chosen by its number alone, never by a text that happens to match.
        {"parity code with a listed text", parities, {TDetailMatch::Number, "odd", 'X'}, -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(DetailEntryIndex(r.entries, r.value), r.index) << r.what;
}

// Records of both kernel layouts with the same hardware, line settings, PWM and OBC data.
TQ60Configuration Sample(bool Kernel10)
{
    TQ60Configuration c;
    // The 1.0 layout is paired with version 1.2 and the 1.2 layout with 1.3. The offsets written
    // below have to agree with the versions set here, or the values would be read from the wrong
    // places.
    c.SetVersions(Kernel10 ? Q60Version(1, 0) : Q60Version(1, 2), Kernel10 ? Q60Version(1, 2) : Q60Version(1, 3));
    TQ60Record &k = c.DeviceImmanent();
    // In the newer layout the device fields lie 16 bytes further on: the CPU name moves from 22 to
    // 38 and its frequency from 56 to 72.
    const uint32_t d = Kernel10 ? 0 : 16;
    k.SetText(22 + d, 16, "C167CR-LM");
    k.SetU32(56 + d, 18432000);
    k.SetU32(60 + d, 4000000);
    // Only the two id bytes of the flash are filled in, so the expected text has to be built from
    // them as ID $01/$A4.
    k.SetU8(64 + d, 0x01);
    k.SetU8(65 + d, 0xA4);
    k.SetU16(80 + d, 512);
    k.SetText(82 + d, 16, "RTC-8583");
    k.SetText(100 + d, 16, "SSC");
    k.SetText(116 + d, 16, "ZORAVE-GPRS");
    TQ60Record &p = c.ConfigurationData();
    p.SetU32(18, 19200);
    p.SetU8(22, 7);
    // A parity code outside the known set, chosen to show the fallback: 'X' is 0x58 and is
    // expected as the text $58, while the number stays 'X'.
    p.SetU8(23, 'X');
    p.SetU8(24, 2);
    p.SetU8(25, 1);
    // The sensor baud rate changes records between the layouts: at 132 in the device record for
    // 1.0, at 32 in the configuration record otherwise. Those four bytes push the PWM block from
    // 32 to 36 and the sensor type count from 60 to 64.
    if (Kernel10)
        k.SetU32(132, 57600);
    else
        p.SetU32(32, 57600);
    const uint32_t pwm = Kernel10 ? 32 : 36;
    // Four PWM channels of 6 bytes, each holding period, pulse width and offset as 16-bit values.
    // Channel 2 of the 1.0 layout starts at 32 + 12 = 44. Width and offset differ per channel, so
    // a wrong stride shows up.
    for (uint32_t i = 0; i < 4; ++i) {
        p.SetU16(pwm + 6 * i, 2000);
        p.SetU16(pwm + 6 * i + 2, static_cast<uint16_t>(10 + i));
        p.SetU16(pwm + 6 * i + 4, static_cast<uint16_t>(20 + i));
    }
    p.SetU8(Kernel10 ? 60 : 64, 2);   // two sensor types
    // Sensor types are 32 bytes apart: the name in the first 16 bytes, one element code per byte
    // after it. The code 0x07 is not printable and is expected as [$07], the untouched bytes as
    // dashes. A third type is written although the count is two, to prove that the count ends the
    // list.
    c.Sensor_Type_ROM.SetText(0, 16, "RNGE7");
    c.Sensor_Type_ROM.SetU8(16, 'P');
    c.Sensor_Type_ROM.SetU8(17, 'A');
    c.Sensor_Type_ROM.SetU8(18, 0x07);
    c.Sensor_Type_ROM.SetText(32, 16, "DS20");
    c.Sensor_Type_ROM.SetText(64, 16, "third, not counted");
    // The network is expected from bits 8 to 15 (0x0C) and the device from the lowest byte (0x22).
    // The upper half is filled so that a missing mask would be noticed.
    c.OBC_Data_ROM.SetU32(0, 0xAABB0C22);
    return c;
}

// Both rounds share one set of expectations, so any layout difference must be absorbed by
// DetailValues.
TEST(DetailMapping, ValuesFromBothKernelLayouts)
{
    for (bool kernel10 : {true, false}) {
        SCOPED_TRACE(kernel10 ? "kernel 1.0" : "kernel 1.2");
        TQ60Configuration c = Sample(kernel10);
        const TDetailValues v = DetailValues(c);
        EXPECT_EQ(v.Cpu.Text, "C167CR-LM");
        EXPECT_EQ(v.ProcessorFrequency.Number, 18432000);
        EXPECT_EQ(v.ProcessorFrequency.Text, "18.432 MHz");
        EXPECT_EQ(v.OscillatorFrequency.Text, "4 MHz");
        EXPECT_EQ(v.FlashEprom.Text, "ID $01/$A4");   // no type name: its two ids
        EXPECT_EQ(v.Sram.Number, 512);
        EXPECT_EQ(v.Sram.Text, "512 KB");
        EXPECT_EQ(v.Rtc.Text, "RTC-8583");
        EXPECT_EQ(v.SensorInterface.Text, "SSC");
        EXPECT_EQ(v.SystemInterface.Text, "ZORAVE-GPRS");
        EXPECT_EQ(v.SystemBaudrate.Text, "19200");
        EXPECT_EQ(v.DataBits.Text, "7");
        EXPECT_EQ(v.Parity.Text, "$58");   // no parity the analyzer knows: its code
        EXPECT_EQ(v.Parity.Number, 'X');
        EXPECT_EQ(v.StopBits.Text, "2");
        EXPECT_EQ(v.Handshake.Text, "RTS/CTS");
        EXPECT_EQ(v.SensorBaudrate.Text, "57600");
        EXPECT_EQ(v.ObcNetwork, 0x0C);
        EXPECT_EQ(v.ObcDevice, 0x22);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v.Pwm[static_cast<size_t>(i)].Period, 2000);
            EXPECT_EQ(v.Pwm[static_cast<size_t>(i)].PulseWidth, 10 + i);
            EXPECT_EQ(v.Pwm[static_cast<size_t>(i)].Offset, 20 + i);
        }
        // Stops the test on a wrong count, because the lines below index the vector.
        ASSERT_EQ(v.SensorTypes.size(), 2u);
        EXPECT_EQ(v.SensorTypes[0].Name, "RNGE7");
        EXPECT_EQ(v.SensorTypes[0].Elements, "PA[$07]-------------");
        EXPECT_EQ(v.SensorTypes[1].Name, "DS20");
    }
}

TEST(DetailControls, AValueNoEntryStandsForIsAddedAndSelectedOnce)
{
    // The item data are codes, not hertz, so the clock can only be found through the item texts.
    QComboBox box;
    box.addItem("16 MHz", 1);
    box.addItem("20 MHz", 2);
    const TDetailValue clock{TDetailMatch::Frequency, "18.432 MHz", 18432000};
    SelectDetailEntry(&box, clock);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.currentText().toStdString(), "18.432 MHz");
    // A second read-out of the same value finds the added entry; another listed value selects its entry.
    SelectDetailEntry(&box, clock);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.currentIndex(), 2);
    SelectDetailEntry(&box, {TDetailMatch::Frequency, "20 MHz", 20000000});
    EXPECT_EQ(box.currentIndex(), 1);

    QComboBox baud;
    // The number is dereferenced unchecked, so each baud rate entry must carry one. It becomes the
    // item data that number matching relies on.
    for (const TDetailEntry &e : BaudRateEntries())
        baud.addItem(QString::fromStdString(e.Text), static_cast<qlonglong>(*e.Number));
    SelectDetailEntry(&baud, {TDetailMatch::Number, "12345", 12345});
    EXPECT_EQ(baud.currentText().toStdString(), "12345");
    EXPECT_EQ(baud.currentData().toLongLong(), 12345);
    SelectDetailEntry(&baud, {TDetailMatch::Number, "9600", 9600});
    EXPECT_EQ(baud.currentText().toStdString(), "9600");
    // The entry added for 12345 carries its number as data, so it is found again after 9600 was
    // selected, and the list stays one longer than the standard set.
    SelectDetailEntry(&baud, {TDetailMatch::Number, "12345", 12345});
    EXPECT_EQ(baud.count(), static_cast<int>(BaudRateEntries().size()) + 1);
}

TEST(DetailControls, FunctionItemsFollowTheSelectedAreaAndSensorMenuListsTheTypes)
{
    TValueStringGrid functions, sensors;
    functions.setColumnCount(11);
    functions.setRowCount(4);
    // Column 9 holds the function bits of an area: 1 counting, 2 observation, 4 control. The 6 of
    // row 2 is therefore observation plus control, and row 3 has none.
    const int bits[] = {1, 6, 0};
    for (int r = 1; r <= 3; ++r)
        functions.SetCellValue(9, r, bits[r - 1]);
    TTypeFile types;
    types.SensorTypes = {{"RNGE7", "", ""}, {"DS20", "", ""}};
    TEditorMenus m;
    PrepareEditorMenus(m, &functions, &sensors, types);

    const struct {
        QAction *item;
        const char *caption;
        int tag;
    } items[] = {{m.ZaehlenItem, "Zählen", 1}, {m.UeberwachenItem, "Überwachen", 2}, {m.OeffnenItem, "Öffnen", 4}};
    ASSERT_EQ(m.FunktionenMenu->actions().size(), 3);
    for (const auto &i : items) {
        EXPECT_EQ(i.item->text(), QString::fromUtf8(i.caption));
        EXPECT_EQ(i.item->data().toInt(), i.tag);
        EXPECT_TRUE(i.item->isCheckable());
    }
    // Each step moves to a different row, so the current cell really changes and the items must
    // follow without an explicit refresh.
    const struct {
        int row;
        bool counting, observation, control;
    } rows[] = {{2, false, true, true}, {1, true, false, false}, {3, false, false, false}};
    for (const auto &r : rows) {
        functions.setCurrentCell(r.row, 0);
        EXPECT_EQ(m.ZaehlenItem->isChecked(), r.counting) << r.row;
        EXPECT_EQ(m.UeberwachenItem->isChecked(), r.observation) << r.row;
        EXPECT_EQ(m.OeffnenItem->isChecked(), r.control) << r.row;
    }
    // The context menu opens on the area under the pointer and shows its bits.
    functions.resize(600, 300);
    functions.setCurrentCell(1, 0);
    // The signal is emitted directly in place of a right click, 2 pixels below the top edge of row
    // 2. Row 1 was made current before, so the handler itself has to move the selection.
    emit functions.customContextMenuRequested(QPoint(10, functions.rowViewportPosition(2) + 2));
    EXPECT_EQ(functions.currentRow(), 2);
    EXPECT_TRUE(m.FunktionenMenu->isVisible());
    EXPECT_TRUE(m.UeberwachenItem->isChecked());
    EXPECT_FALSE(m.ZaehlenItem->isChecked());
    m.FunktionenMenu->hide();
    // A refilled row changes the items at once.
    functions.setCurrentCell(1, 0);
    functions.SetCellValue(9, 1, 4);
    EXPECT_FALSE(m.ZaehlenItem->isChecked());
    EXPECT_TRUE(m.OeffnenItem->isChecked());

    ASSERT_EQ(m.SensorNeuItem->actions().size(), 2);
    EXPECT_EQ(m.SensorNeuItem->actions()[0]->text().toStdString(), "RNGE7");
    // The data of a sensor item is its position in the type list counted from 1, not from 0.
    EXPECT_EQ(m.SensorNeuItem->actions()[0]->data().toInt(), 1);
    EXPECT_EQ(m.SensorNeuItem->actions()[1]->text().toStdString(), "DS20");
    EXPECT_EQ(m.SensorNeuItem->actions()[1]->data().toInt(), 2);
    // Qt emits customContextMenuRequested only under this policy; without it the menus would not
    // open on a real right click.
    EXPECT_EQ(functions.contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(sensors.contextMenuPolicy(), Qt::CustomContextMenu);
}

} // namespace
