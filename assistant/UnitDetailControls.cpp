/*
 * Shows the detailed settings of the analyzer in lists, grids and context menus. DetailValues
 * turns the records into texts and numbers without touching a widget, and FillDetailControls puts
 * these into the controls that BuildDetailControls has created, so building has to come first. For
 * a list, the value is looked up by number, frequency or text, and a value the list does not know
 * is added as an entry of its own. The menus are set up separately and follow the current row of
 * the function grid, whose stored function bits decide the check marks.
 */
#include "UnitDetailControls.h"

#include "UnitDetailGrids.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

// Strips blanks and tabs but no line ends; a text of nothing else becomes empty.
std::string Trimmed(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool SameText(const std::string &a, const std::string &b)
{
    const std::string x = Trimmed(a), y = Trimmed(b);
    // The sizes are compared first, because the three-iterator form of std::equal relies on the
    // second text being at least as long as the first.
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
               return std::tolower(static_cast<unsigned char>(p)) == std::tolower(static_cast<unsigned char>(q));
           });
}

// A number with up to Decimals places, trailing zeros dropped ("18.432", "20").
std::string Scaled(uint32_t Value, uint32_t Unit, int Decimals)
{
    char t[32];
    // Unit has to be 10 to the power of Decimals, so that the remainder fills exactly the places
    // after the point: 18432000 with unit 1000000 and 6 places gives "18.432000".
    std::snprintf(t, sizeof t, "%u.%0*u", Value / Unit, Decimals, Value % Unit);
    std::string s = t;
    // The point ends this loop, so zeros of the whole part survive: "20.000000" shrinks to "20."
    // and then to "20".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

std::string Hex2(unsigned V)
{
    char t[8];
    std::snprintf(t, sizeof t, "$%02X", V & 0xFFu);
    return t;
}

TDetailValue Text(const std::string &T) { return {TDetailMatch::Text, T, 0}; }

// A value of an enumerated field: the entry's text when the list has it, else Unknown.
TDetailValue Enumerated(const std::vector<TDetailEntry> &Entries, int64_t Value, const std::string &Unknown)
{
    // The test for a number comes first, so an entry without one is not taken for the value 0. An
    // unknown value keeps its number, which SelectDetailEntry stores with the entry it adds.
    for (const TDetailEntry &e : Entries)
        if (e.Number && *e.Number == Value)
            return {TDetailMatch::Number, e.Text, Value};
    return {TDetailMatch::Number, Unknown, Value};
}

std::vector<TDetailEntry> ComboEntries(const QComboBox *Box)
{
    std::vector<TDetailEntry> entries;
    for (int i = 0; i < Box->count(); ++i) {
        TDetailEntry e{Box->itemText(i).toStdString(), std::nullopt};
        bool ok = false;
        const QVariant data = Box->itemData(i);
        // Entries without data, or with data that is no number, stay without a number and are
        // later compared by their text.
        const qlonglong n = data.isValid() ? data.toLongLong(&ok) : 0;
        if (ok)
            e.Number = n;
        entries.push_back(e);
    }
    return entries;
}

void Fill(QComboBox *Box, const std::vector<TDetailEntry> &Entries)
{
    // An empty QVariant marks an entry without a number, which is how ComboEntries recognises it
    // again.
    for (const TDetailEntry &e : Entries)
        Box->addItem(Q(e.Text), e.Number ? QVariant(static_cast<qlonglong>(*e.Number)) : QVariant());
}

QComboBox *ListBox(const char *Name)
{
    // Created without a parent: the form layout it is added to hands it to the page, which then
    // owns it.
    auto *box = new QComboBox;
    box->setObjectName(Name);
    box->setMinimumWidth(220);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

QSpinBox *NumberBox(const char *Name)
{
    auto *box = new QSpinBox;
    box->setObjectName(Name);
    // The full range of a byte has to be set, because a spin box stops at 99 by default and would
    // cut larger values.
    box->setRange(0, 255);
    box->setReadOnly(true);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setMinimumWidth(80);
    return box;
}

void Put(TValueStringGrid &Grid, int Col, int Row, int Value, const std::string &Text)
{
    // Number and text are stored together, so that code reading the cell's value does not have to
    // parse what is shown.
    Grid.SetCellValue(Col, Row, Value);
    Grid.SetCell(Col, Row, Text);
}

} // namespace

// ---------------------------------------------------------------- mapping

std::optional<int64_t> FrequencyOfText(const std::string &Text)
{
    std::string t = Trimmed(Text);
    size_t i = 0;
    std::string number;
    bool point = false;
    // Collects the leading number and leaves the rest as the unit: "18,432 MHz" gives "18.432" and
    // "mhz", hence 18432000.
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (std::isdigit(static_cast<unsigned char>(c)))
            number += c;
        else if ((c == '.' || c == ',') && !point && !number.empty()) {
            // A comma counts as a decimal point. A second separator ends the number and lands in
            // the unit, so "1.234.5 kHz" is refused.
            number += '.';
            point = true;
        } else
            break;
    }
    // Refuses a text that does not start with a digit, as well as one like "18." with no digit
    // after the separator.
    if (number.empty() || number.back() == '.')
        return std::nullopt;
    std::string unit = Trimmed(t.substr(i));
    for (char &c : unit)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    double factor = 0;
    if (unit.empty() || unit == "hz")
        factor = 1;
    else if (unit == "khz")
        factor = 1e3;
    else if (unit == "mhz")
        factor = 1e6;
    else
        return std::nullopt;
    // Whatever the program's locale, the number is read with a decimal point.
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    const double hz = value * factor;
    // Written as a negated comparison so that a value that is not a number is refused too. The
    // limit keeps the rounding below within 64 bits.
    if (!(hz < 1e12))
        return std::nullopt;
    // Rounded rather than cut, because a decimal fraction such as 18.432 has no exact binary form
    // and the product may fall just below the whole number.
    return static_cast<int64_t>(std::llround(hz));
}

std::string FrequencyText(uint32_t Hz)
{
    // Six places for MHz and three for kHz reach down to a single Hz, so FrequencyOfText gets the
    // same number back: 32768 becomes "32.768 kHz" and returns as 32768.
    if (Hz >= 1000000)
        return Scaled(Hz, 1000000, 6) + " MHz";
    if (Hz >= 1000)
        return Scaled(Hz, 1000, 3) + " kHz";
    return std::to_string(Hz) + " Hz";
}

int DetailEntryIndex(const std::vector<TDetailEntry> &Entries, const TDetailValue &Value)
{
    // The first matching entry wins, so the order of the list matters when two entries fit.
    for (size_t i = 0; i < Entries.size(); ++i) {
        const TDetailEntry &e = Entries[i];
        bool match = false;
        switch (Value.Match) {
        case TDetailMatch::Text:
            break;
        case TDetailMatch::Frequency: {
            // Compared in Hz, so "18432 kHz" in the list matches 18.432 MHz. An entry that is no
            // frequency can still match by its text below.
            const std::optional<int64_t> hz = FrequencyOfText(e.Text);
            match = hz && *hz == Value.Number;
            break;
        }
        case TDetailMatch::Number:
            match = e.Number && *e.Number == Value.Number;
            break;
        }
        // The number decides where the list gives one; the text decides everywhere else.
        if (Value.Match != TDetailMatch::Number || !e.Number)
            match = match || SameText(e.Text, Value.Text);
        if (match)
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<TDetailEntry> BaudRateEntries()
{
    std::vector<TDetailEntry> e{{"not set", 0}};
    for (int b : {1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200})
        e.push_back({std::to_string(b), b});
    return e;
}

std::vector<TDetailEntry> DataBitsEntries() { return {{"not set", 0}, {"7", 7}, {"8", 8}, {"9", 9}}; }

// The numbers are the character codes of the letters, as the parity field holds them; 0 means not
// set.
std::vector<TDetailEntry> ParityEntries() { return {{"not set", 0}, {"none", 'N'}, {"odd", 'O'}, {"even", 'E'}}; }

std::vector<TDetailEntry> StopBitsEntries() { return {{"not set", 0}, {"1", 1}, {"2", 2}}; }

std::vector<TDetailEntry> HandshakeEntries() { return {{"off", 0}, {"RTS/CTS", 1}}; }

TDetailValues DetailValues(TQ60Configuration &C)
{
    TDetailValues v;
    const bool kernel10 = C.KernelDataVersion == Q60Version(1, 0);
    // A kernel version other than 1.0 is viewed with the layout of 1.2, so that the view gets one
    // of these two versions.
    TDeviceImmanentView k(C.DeviceImmanent(), kernel10 ? Q60Version(1, 0) : Q60Version(1, 2));
    TConfigDataView p(C.ConfigurationData());

    v.Cpu = Text(k.CpuName());
    v.ProcessorFrequency = {TDetailMatch::Frequency, FrequencyText(k.CpuClock()), k.CpuClock()};
    v.OscillatorFrequency = {TDetailMatch::Frequency, FrequencyText(k.OscillatorClock()), k.OscillatorClock()};
    const std::string flash = k.FlashTypeName();
    // A flash type without a name is shown by its two identification bytes, in the form "ID
    // $01/$20".
    v.FlashEprom = Text(!flash.empty() ? flash
                                       : "ID " + Hex2(k.FlashManufacturerId()) + "/" + Hex2(k.FlashDeviceId()));
    v.Sram = {TDetailMatch::Number, std::to_string(k.SramSizeKB()) + " KB", k.SramSizeKB()};
    v.Rtc = Text(k.RtcType());
    v.SensorInterface = Text(k.SensorInterfaceType());
    v.SystemInterface = Text(k.SystemInterfaceType());

    // A rate missing from the list is shown as its plain number: 31250 gives "31250".
    v.SystemBaudrate = Enumerated(BaudRateEntries(), p.Asc0BaudRate(), std::to_string(p.Asc0BaudRate()));
    v.DataBits = Enumerated(DataBitsEntries(), p.DataBits(), std::to_string(p.DataBits()));
    // An unknown parity is shown as a hexadecimal code, since the field holds a character code and
    // not a quantity.
    v.Parity = Enumerated(ParityEntries(), p.Parity(), Hex2(p.Parity()));
    v.StopBits = Enumerated(StopBitsEntries(), p.StopBits(), std::to_string(p.StopBits()));
    v.Handshake = Enumerated(HandshakeEntries(), p.Handshake(), std::to_string(p.Handshake()));
    // The sensor interface's rate lives in the kernel data of version 1.0, later in the parameters.
    const uint32_t ssc = kernel10 ? k.SscBaudRate() : p.SscBaudRate();
    v.SensorBaudrate = Enumerated(BaudRateEntries(), ssc, std::to_string(ssc));

    // The low byte is the device and the next one the network: 0x050A gives device 10 in network
    // 5. The upper two bytes are not used here.
    const uint32_t vehicle = C.OBC_Data_ROM.U32(0);
    v.ObcDevice = static_cast<int>(vehicle & 0xFFu);
    v.ObcNetwork = static_cast<int>(vehicle >> 8 & 0xFFu);
    for (int i = 0; i < 4; ++i)
        v.Pwm[static_cast<size_t>(i)] = {p.PwmPeriod(i), p.PwmPulseWidth(i), p.PwmOffset(i)};

    // Limited to six types, so that a larger count in a damaged record does not lead to reads
    // beyond them.
    const int types = std::min<int>(p.SensorTypesCount(), 6);
    for (int t = 0; t < types; ++t) {
        // A type takes 32 bytes, 16 for the name and 16 for the elements: t = 2 has its name at
        // byte 64 and its elements from byte 80.
        const uint32_t at = 32u * static_cast<uint32_t>(t);
        TSensorTypeRecordRow row;
        row.Name = C.Sensor_Type_ROM.Text(at, 16);
        // One piece of text per element: the bytes 'A', 0 and 5 give "A-[$05]".
        for (uint32_t e = 0; e < 16; ++e) {
            const uint8_t type = C.Sensor_Type_ROM.U8(at + 16 + e);
            // Element types are letters; anything else is shown as its code.
            row.Elements += type == 0 ? std::string("-")
                            : std::isalpha(type) ? std::string(1, static_cast<char>(type))
                                                 : "[" + Hex2(type) + "]";
        }
        v.SensorTypes.push_back(row);
    }
    return v;
}

// ---------------------------------------------------------------- widgets

void BuildDetailControls(TDetailControls &D, QWidget *ErweiterungenPage, QWidget *PwmPage, QWidget *SensortypenPage,
                         QWidget *LoggerPage)
{
    // The page must already have a form layout, because the cast gives null for another kind and
    // the rows below are added through it.
    auto *ext = qobject_cast<QFormLayout *>(ErweiterungenPage->layout());
    // Lists as wide as their texts, not as the window.
    ext->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // These eight lists must have been created by the caller; the six that follow are created
    // here.
    for (QComboBox *box : {D.CPUComboBox, D.ProzessorFrequenzComboBox, D.OszillatorFrequenzComboBox, D.EpromComboBox,
                           D.SramComboBox, D.RTCComboBox, D.SensorInterfaceComboBox, D.SystemInterfaceComboBox}) {
        box->setMinimumWidth(220);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    }
    D.SystemBaudrateComboBox = ListBox("SystemBaudrateComboBox");
    D.DataBitsComboBox = ListBox("DataBitsComboBox");
    D.ParityComboBox = ListBox("ParityComboBox");
    D.StopBitsComboBox = ListBox("StopBitsComboBox");
    D.HandshakeComboBox = ListBox("HandshakeComboBox");
    D.SensorBaudrateComboBox = ListBox("SensorBaudrateComboBox");
    // The entries carry their numbers, so a later selection goes by value and not by the wording
    // of the text.
    Fill(D.SystemBaudrateComboBox, BaudRateEntries());
    Fill(D.DataBitsComboBox, DataBitsEntries());
    Fill(D.ParityComboBox, ParityEntries());
    Fill(D.StopBitsComboBox, StopBitsEntries());
    Fill(D.HandshakeComboBox, HandshakeEntries());
    Fill(D.SensorBaudrateComboBox, BaudRateEntries());
    ext->addRow("System interface baud rate:", D.SystemBaudrateComboBox);
    ext->addRow("Data bits:", D.DataBitsComboBox);
    ext->addRow("Parity:", D.ParityComboBox);
    ext->addRow("Stop bits:", D.StopBitsComboBox);
    ext->addRow("Handshake:", D.HandshakeComboBox);
    ext->addRow("Sensor interface baud rate:", D.SensorBaudrateComboBox);

    // Installs the page's layout, so the page must not have one yet: Qt refuses a second.
    auto *pwm = new QVBoxLayout(PwmPage);
    pwm->addWidget(new QLabel("PWM outputs (µs):"));
    D.PwmGrid = new TValueStringGrid;
    D.PwmGrid->setObjectName("PwmGrid");
    PrepareDetailGrid(*D.PwmGrid, {"Ausgang", "Periode", "Pulsweite", "Offset"}, {80, 90, 90, 90});
    pwm->addWidget(D.PwmGrid, 1);

    // Unlike the PWM page, this one brings its own layout and the grid is appended to it.
    auto *types = qobject_cast<QVBoxLayout *>(SensortypenPage->layout());
    types->addWidget(new QLabel("Sensor types of the analyzer:"));
    D.SensorTypRomGrid = new TValueStringGrid;
    D.SensorTypRomGrid->setObjectName("SensorTypRomGrid");
    PrepareDetailGrid(*D.SensorTypRomGrid, {"Nr.", "Typ", "Elemente"}, {40, 160, 260});
    types->addWidget(D.SensorTypRomGrid);

    auto *logger = qobject_cast<QFormLayout *>(LoggerPage->layout());
    logger->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    D.OBCNetzSpinEdit = NumberBox("OBCNetzSpinEdit");
    D.OBCGeraetSpinEdit = NumberBox("OBCGeraetSpinEdit");
    logger->addRow("OBC network:", D.OBCNetzSpinEdit);
    logger->addRow("OBC device:", D.OBCGeraetSpinEdit);
}

void SelectDetailEntry(QComboBox *Box, const TDetailValue &Value)
{
    // Read afresh from the box, so entries added by earlier fills are found again and repeated
    // fills do not pile up duplicates.
    int i = DetailEntryIndex(ComboEntries(Box), Value);
    if (i < 0) {
        Box->addItem(Q(Value.Text), Value.Match == TDetailMatch::Number
                                         ? QVariant(static_cast<qlonglong>(Value.Number))
                                         : QVariant());
        i = Box->count() - 1;
    }
    Box->setCurrentIndex(i);
}

void FillDetailControls(const TDetailControls &D, TQ60Configuration &C)
{
    const TDetailValues v = DetailValues(C);
    const std::pair<QComboBox *, const TDetailValue *> lists[] = {
        {D.CPUComboBox, &v.Cpu},
        {D.ProzessorFrequenzComboBox, &v.ProcessorFrequency},
        {D.OszillatorFrequenzComboBox, &v.OscillatorFrequency},
        {D.EpromComboBox, &v.FlashEprom},
        {D.SramComboBox, &v.Sram},
        {D.RTCComboBox, &v.Rtc},
        {D.SensorInterfaceComboBox, &v.SensorInterface},
        {D.SystemInterfaceComboBox, &v.SystemInterface},
        {D.SystemBaudrateComboBox, &v.SystemBaudrate},
        {D.DataBitsComboBox, &v.DataBits},
        {D.ParityComboBox, &v.Parity},
        {D.StopBitsComboBox, &v.StopBits},
        {D.HandshakeComboBox, &v.Handshake},
        {D.SensorBaudrateComboBox, &v.SensorBaudrate}};
    // A list that does not exist is skipped.
    for (const auto &[box, value] : lists)
        if (box)
            SelectDetailEntry(box, *value);

    // From here on the controls are used without a test for null, so BuildDetailControls must have
    // run.
    D.OBCNetzSpinEdit->setValue(v.ObcNetwork);
    D.OBCGeraetSpinEdit->setValue(v.ObcDevice);

    // Four outputs below row 0, which is left to the column titles.
    D.PwmGrid->setRowCount(5);
    for (int i = 0; i < 4; ++i) {
        const int r = i + 1;
        const TPwmRow &p = v.Pwm[static_cast<size_t>(i)];
        Put(*D.PwmGrid, 0, r, i, "PWM-" + std::to_string(i));
        Put(*D.PwmGrid, 1, r, p.Period, std::to_string(p.Period));
        Put(*D.PwmGrid, 2, r, p.PulseWidth, std::to_string(p.PulseWidth));
        Put(*D.PwmGrid, 3, r, p.Offset, std::to_string(p.Offset));
    }

    // Without sensor types just the title row remains.
    D.SensorTypRomGrid->setRowCount(static_cast<int>(v.SensorTypes.size()) + 1);
    for (size_t t = 0; t < v.SensorTypes.size(); ++t) {
        const int r = static_cast<int>(t) + 1;
        // The types are numbered from 0 here, whereas SensorTypeName counts them from 1.
        Put(*D.SensorTypRomGrid, 0, r, static_cast<int>(t), std::to_string(t));
        D.SensorTypRomGrid->SetCell(1, r, v.SensorTypes[t].Name);
        D.SensorTypRomGrid->SetCell(2, r, v.SensorTypes[t].Elements);
    }
}

// ---------------------------------------------------------------- menus

void PrepareEditorMenus(TEditorMenus &M, TValueStringGrid *FunktionenGrid, TValueStringGrid *SensorGrid,
                        const TTypeFile &Types)
{
    // The grid is the parent and deletes the menu together with itself.
    M.FunktionenMenu = new QMenu(FunktionenGrid);
    M.FunktionenMenu->setObjectName("FunktionenMenu");
    // The number is the item's bit in the area's function bits: 5 means counting and opening,
    // without monitoring.
    const std::pair<QAction **, std::pair<const char *, int>> items[] = {
        {&M.ZaehlenItem, {"Zählen", 1}}, {&M.UeberwachenItem, {"Überwachen", 2}}, {&M.OeffnenItem, {"Öffnen", 4}}};
    // Runs parallel to the items above, so both lists must keep the same order.
    const char *names[] = {"ZaehlenItem", "UeberwachenItem", "OeffnenItem"};
    int n = 0;
    for (const auto &[item, captionTag] : items) {
        QAction *a = M.FunktionenMenu->addAction(QString::fromUtf8(captionTag.first));
        a->setObjectName(names[n++]);
        // SyncFunctionItems reads the bit back from here.
        a->setData(captionTag.second);
        a->setCheckable(true);
        // The table is a view of the records: the items show the area's bits, no more.
        a->setEnabled(false);
        *item = a;
    }
    FunktionenGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The handlers copy M, so its menu and items must be assigned before they are connected; later
    // changes to M would not reach them.
    QObject::connect(FunktionenGrid, &QWidget::customContextMenuRequested, FunktionenGrid,
                     [M, FunktionenGrid](const QPoint &Pos) {
                         // Below the last row this gives -1, and row 0 holds the titles. In both
                         // cases the current row stays selected.
                         const int row = FunktionenGrid->rowAt(Pos.y());
                         if (row >= 1)
                             FunktionenGrid->setCurrentCell(row, std::max(FunktionenGrid->currentColumn(), 0));
                         // Needed even after the row was set, because a click on the current cell
                         // changes nothing and so sends no signal.
                         SyncFunctionItems(M, FunktionenGrid);
                         // Item views report the position relative to their viewport, so it has to
                         // be mapped from there and not from the grid.
                         M.FunktionenMenu->popup(FunktionenGrid->viewport()->mapToGlobal(Pos));
                     });
    QObject::connect(FunktionenGrid, &QTableWidget::currentCellChanged, FunktionenGrid,
                     [M, FunktionenGrid] { SyncFunctionItems(M, FunktionenGrid); });
    // Refilling the table can change the bits while the current cell stays the same, so changed
    // items refresh the check marks as well.
    QObject::connect(FunktionenGrid, &QTableWidget::itemChanged, FunktionenGrid,
                     [M, FunktionenGrid] { SyncFunctionItems(M, FunktionenGrid); });

    M.SensorMenu = new QMenu(SensorGrid);
    M.SensorMenu->setObjectName("SensorMenu");
    M.SensorNeuItem = M.SensorMenu->addMenu("Neuer Sensor");
    M.SensorNeuItem->setObjectName("SensorNeuItem");
    for (size_t i = 0; i < Types.SensorTypes.size(); ++i) {
        QAction *a = M.SensorNeuItem->addAction(Q(Types.SensorTypes[i].Name));
        // The tag counts from 1: the first type of the file gets 1.
        a->setData(static_cast<int>(i) + 1);
        // No editor for new sensors exists: the entries list the types the type file knows.
        a->setEnabled(false);
    }
    // Greyed out as a whole when the type file gave no types, so that no empty submenu opens.
    M.SensorNeuItem->setEnabled(!Types.SensorTypes.empty());
    SensorGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(SensorGrid, &QWidget::customContextMenuRequested, SensorGrid, [M, SensorGrid](const QPoint &Pos) {
        // Opens at the pointer without changing the selected row, since this menu does not depend
        // on one.
        M.SensorMenu->popup(SensorGrid->viewport()->mapToGlobal(Pos));
    });
}

void SyncFunctionItems(const TEditorMenus &M, const TValueStringGrid *FunktionenGrid)
{
    const int row = FunktionenGrid->currentRow();
    // Column 9 holds the function bits as its cell value. Without a current row, or on the title
    // row, 0 is used and the three items lose their check marks.
    const int bits = row >= 1 && row < FunktionenGrid->rowCount() ? FunktionenGrid->CellValue(9, row) : 0;
    for (QAction *a : {M.ZaehlenItem, M.UeberwachenItem, M.OeffnenItem})
        a->setChecked((bits & a->data().toInt()) != 0);
}
