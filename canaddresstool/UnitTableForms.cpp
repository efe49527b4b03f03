/*
 * Edits a sensor's correction tables and a raw memory image in dialogs that leave the caller's
 * data alone until OK. ReadTableFile parses a text file of four tables. The table editor works on
 * a copy of the sensor entry, moves one table at a time between copy and grid, and can load a
 * table picked in a small choice dialog or store all four. Bits 0 to 3 of image byte 65 are the
 * valid flags, in tab order. Leaving a tab, storing and OK take the grid into the copy first. The
 * hex editor checks its whole grid before it writes a byte.
 */
#include "UnitTableForms.h"

#include "Dialogs.h"
#include "SysUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fstream>

namespace {

// The position in this list is the table number used for the file blocks, the table offsets and
// the valid bits, so the order must stay as it is.
const char *const TabNames[4] = {"Gray A", "Gray B", "Color A", "Color B"};

void ShowError(const std::string &Text) { MessageDlg(Text, mtError, mbOK); }

// Accepts one to three decimal digits with blanks around them: " 42 " gives 42 and "007" gives 7,
// while "-1", "256" and an empty text are refused. The length limit keeps the number at 999 or
// less, so it cannot overflow. After false, Value may hold a partial result.
bool ParseByte(const std::string &Text, int &Value)
{
    const std::string t = Trim(Text);
    if (t.empty() || t.size() > 3)
        return false;
    Value = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        Value = Value * 10 + (c - '0');
    }
    return Value <= 255;
}

} // namespace

std::optional<TTableFile> ReadTableFile(const std::string &FileName, std::string &Error)
{
    std::ifstream in(FileName, std::ios::binary);
    if (!in) {
        Error = "Cannot open the correction table file " + FileName + ".";
        return std::nullopt;
    }
    TTableFile file;
    std::string line;
    int lineNo = 0;
    // Counts before it reads, so a missing line is reported with its own number. The stream is
    // binary, so the carriage return of a CRLF line end is still there and is removed here.
    auto next = [&]() {
        ++lineNo;
        if (!std::getline(in, line))
            return false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };
    for (int t = 0; t < 4; ++t) {
        if (!next()) {
            Error = "The correction table file " + FileName + " ends early (line " + std::to_string(lineNo) + ").";
            return std::nullopt;
        }
        // The line has to begin with "VALID" in either case, so "Invalid" and an empty line both
        // count as not valid.
        file.Valid[static_cast<size_t>(t)] = UpperCase(Trim(line)).rfind("VALID", 0) == 0;
        for (int r = 0; r < 256; ++r) {
            if (!next()) {
                Error = "The correction table file " + FileName + " ends early (line " + std::to_string(lineNo) + ").";
                return std::nullopt;
            }
            // The added semicolon closes the last value, so all four are cut the same way. "1;2;3"
            // finds no fourth semicolon and is reported as too short; "1;2;3;" yields an empty
            // fourth value, which ParseByte refuses. Text after the fourth value is ignored.
            std::string rest = line + ";";
            for (int c = 0; c < 4; ++c) {
                const size_t at = rest.find(';');
                if (at == std::string::npos) {
                    Error = "Line " + std::to_string(lineNo) + " of the correction table file has fewer than four values.";
                    return std::nullopt;
                }
                int v = 0;
                if (!ParseByte(rest.substr(0, at), v)) {
                    Error = "Line " + std::to_string(lineNo) + " of the correction table file: \"" + rest.substr(0, at) +
                            "\" is no number from 0 to 255.";
                    return std::nullopt;
                }
                // The file goes row by row, the table channel by channel: the third value of row 5
                // lands at 2 * 256 + 5 = 517.
                file.Tables[static_cast<size_t>(t)][static_cast<size_t>(c * 256 + r)] = static_cast<uint8_t>(v);
                rest.erase(0, at + 1);
            }
        }
    }
    return file;
}

// ---------------------------------------------------------------- TTableChoiceForm

TTableChoiceForm::TTableChoiceForm(QWidget *Parent, const std::array<bool, 4> &Valid, int Preselected)
    : QDialog(Parent)
{
    setWindowTitle("Table choice");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Please select the desired table:", this));
    TableListView = new QTreeWidget(this);
    TableListView->setRootIsDecorated(false);
    TableListView->setHeaderLabels({"Table type", "Status"});
    TableListView->setColumnWidth(0, 200);
    for (int t = 0; t < 4; ++t) {
        auto *item = new QTreeWidgetItem({QString("Correction table ") + TabNames[t],
                                          Valid[static_cast<size_t>(t)] ? "Valid" : "Invalid"});
        TableListView->addTopLevelItem(item);
        // A number outside 0 to 3 preselects no row.
        if (t == Preselected)
            TableListView->setCurrentItem(item);
    }
    layout->addWidget(TableListView);
    auto *buttons = new QHBoxLayout();
    OKButton = new QPushButton("OK", this);
    CancelButton = new QPushButton("Cancel", this);
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(TableListView, &QTreeWidget::itemDoubleClicked, this, [this] { OKButton->click(); });
    resize(360, 220);
}

// Gives -1 when no row is current, which LoadFromFile treats like a cancelled choice.
int TTableChoiceForm::Chosen() const
{
    QTreeWidgetItem *item = TableListView->currentItem();
    return item ? TableListView->indexOfTopLevelItem(item) : -1;
}

// ---------------------------------------------------------------- TCorrectionTableForm

TCorrectionTableForm::TCorrectionTableForm(QWidget *Parent, TSensorEntry &Entry)
    : QDialog(Parent), FEntry(Entry), FCopy(Entry)
{
    // FEntry refers to the caller's entry while FCopy takes the edits, so Cancel has nothing to
    // undo.
    setWindowTitle("Correction Tables Editor");
    auto *layout = new QVBoxLayout(this);
    TableTabControl = new QTabBar(this);
    for (const char *name : TabNames)
        TableTabControl->addTab(name);
    layout->addWidget(TableTabControl);
    ValuesGrid = new QTableWidget(256, 9, this);
    QStringList headers{"Dig."};
    // Two groups with the same headings: columns 1 to 4 show the values as they were when the grid
    // was filled, columns 5 to 8 are the ones to edit.
    for (int k = 0; k < 2; ++k)
        for (int c = 1; c <= 4; ++c)
            headers << QString("CH%1").arg(c);
    ValuesGrid->setHorizontalHeaderLabels(headers);
    ValuesGrid->verticalHeader()->setVisible(false);
    for (int c = 0; c < 9; ++c)
        ValuesGrid->setColumnWidth(c, 52);
    ValuesGrid->verticalHeader()->setDefaultSectionSize(20);
    layout->addWidget(ValuesGrid, 1);
    auto *tools = new QHBoxLayout();
    ResetButton = new QPushButton("Reset", this);
    ClearButton = new QPushButton("Clear", this);
    LoadButton = new QPushButton("Load...", this);
    ValidCheckBox = new QCheckBox("Valid", this);
    tools->addWidget(ResetButton);
    tools->addWidget(ClearButton);
    tools->addWidget(LoadButton);
    tools->addWidget(ValidCheckBox);
    tools->addStretch(1);
    layout->addLayout(tools);
    auto *buttons = new QHBoxLayout();
    SaveAllButton = new QPushButton("Store\nAll...", this);
    OkButton = new QPushButton("OK", this);
    CancelButton = new QPushButton("Cancel", this);
    buttons->addWidget(SaveAllButton);
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    resize(560, 640);

    // The tab has already switched when this signal comes, but the grid still holds the table
    // FShownTable. If its values are refused, the old tab is set again, and FSwitching keeps that
    // from being handled as another switch.
    connect(TableTabControl, &QTabBar::currentChanged, this, [this](int) {
        if (FSwitching)
            return;
        if (!TableTabControlChanging()) {
            FSwitching = true;
            TableTabControl->setCurrentIndex(FShownTable);
            FSwitching = false;
            return;
        }
        TableTabControlChange();
    });
    connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButtonClick(); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { ClearButtonClick(); });
    connect(LoadButton, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, "Load", QString(), "Comma Separated Values (*.txt)");
        if (!name.isEmpty())
            LoadFromFile(name.toStdString());
    });
    connect(OkButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(SaveAllButton, &QPushButton::clicked, this, [this] {
        // SaveAll writes the copy, so the visible grid has to be taken over first; a bad cell
        // stops the storing before a file name is asked for.
        if (!TableTabControlChanging())
            return;
        QString name = QFileDialog::getSaveFileName(this, "Store All", QString(), "Comma Separated Values (*.txt)");
        if (name.isEmpty())
            return;
        if (!name.endsWith(".txt", Qt::CaseInsensitive))
            name += ".txt";
        std::string error;
        if (!SaveAll(name.toStdString(), &error))
            ShowError("Cannot write the correction table file " + name.toStdString() + ": " + error + ".");
    });
    // The first tab became current when it was added, so this raises no signal and the grid has to
    // be filled by a direct call.
    TableTabControl->setCurrentIndex(0);
    TableTabControlChange();
}

int TCorrectionTableForm::VisibleTable() const { return TableTabControl->currentIndex(); }

// Fills the grid from the copy and notes which table it shows, which TableTabControlChanging
// relies on. Grid text that was not taken over before is lost. The grid owns its items and deletes
// the ones replaced here.
void TCorrectionTableForm::TableTabControlChange()
{
    const int t = VisibleTable();
    FShownTable = t;
    const uint8_t *table = FCopy.WorkTables.data() + t * CorrectionTableSize;
    for (int r = 0; r < 256; ++r) {
        auto *number = new QTableWidgetItem(QString::number(r));
        // Leaving out the editable flag makes the number cells, and the old values below,
        // read-only.
        number->setFlags(Qt::ItemIsEnabled);
        ValuesGrid->setItem(r, 0, number);
        for (int c = 0; c < 4; ++c) {
            const QString v = QString::number(table[c * 256 + r]);
            auto *old = new QTableWidgetItem(v);
            old->setFlags(Qt::ItemIsEnabled);
            ValuesGrid->setItem(r, c + 1, old);
            ValuesGrid->setItem(r, c + 5, new QTableWidgetItem(v));
        }
    }
    // Bit t belongs to table t, so tab 2 has the mask 4.
    ValidCheckBox->setChecked((FCopy.WorkImage[65] & (1 << t)) != 0);
}

// Takes the grid and the check box into the copy for FShownTable, not for the current tab, which
// may already be the next one. On a bad cell it makes that cell current, shows a message and
// returns false with the valid bit unchanged. The cells before it are stored by then, but the grid
// still shows them, so the next successful call writes the whole table again.
bool TCorrectionTableForm::TableTabControlChanging()
{
    const int t = FShownTable;
    uint8_t *table = FCopy.WorkTables.data() + t * CorrectionTableSize;
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 4; ++c) {
            QTableWidgetItem *item = ValuesGrid->item(r, c + 5);
            int v = 0;
            if (!item || !ParseByte(item->text().toStdString(), v)) {
                ValuesGrid->setCurrentCell(r, c + 5);
                ShowError("\"" + (item ? item->text().toStdString() : std::string()) +
                          "\" is no valid value; the values must be numbers from 0 to 255.");
                return false;
            }
            table[c * 256 + r] = static_cast<uint8_t>(v);
        }
    const uint8_t bit = static_cast<uint8_t>(1 << t);
    FCopy.WorkImage[65] = static_cast<uint8_t>(ValidCheckBox->isChecked() ? FCopy.WorkImage[65] | bit
                                                                          : FCopy.WorkImage[65] & ~bit);
    return true;
}

// The grid is refilled without a check, so a reset also gets rid of text that would be refused.
// The other three tables keep their edits.
void TCorrectionTableForm::ResetButtonClick()
{
    if (MessageDlg("All values will be set to former values. Are you sure ?", mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    const int t = VisibleTable();
    std::copy_n(FCopy.ReadTables.begin() + t * CorrectionTableSize, CorrectionTableSize,
                FCopy.WorkTables.begin() + t * CorrectionTableSize);
    const uint8_t bit = static_cast<uint8_t>(1 << t);
    // Replaces this table's bit alone. For t = 1, a working byte of 0x0D and a read byte of 0x03
    // give 0x0D | 0x02 = 0x0F.
    FCopy.WorkImage[65] = static_cast<uint8_t>((FCopy.WorkImage[65] & ~bit) | (FCopy.ReadImage[65] & bit));
    TableTabControlChange();
}

void TCorrectionTableForm::ClearButtonClick()
{
    if (MessageDlg("All values will be set to 0 (zero). Are you sure ?", mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    const int t = VisibleTable();
    std::fill_n(FCopy.WorkTables.begin() + t * CorrectionTableSize, CorrectionTableSize, 0);
    // A zeroed table loses its valid mark too; the user can tick the box again afterwards.
    FCopy.WorkImage[65] = static_cast<uint8_t>(FCopy.WorkImage[65] & ~(1 << t));
    TableTabControlChange();
}

// The chosen table replaces the visible one, and their numbers may differ: choosing table 3 on tab
// 0 puts the file's "Color B" into "Gray A", together with its valid flag. The copy is not touched
// before the choice is made, so an unreadable file or a cancelled choice changes nothing.
void TCorrectionTableForm::LoadFromFile(const std::string &FileName)
{
    std::string error;
    const std::optional<TTableFile> file = ReadTableFile(FileName, error);
    if (!file) {
        ShowError(error);
        return;
    }
    int chosen = -1;
    // A callback in Choose takes the place of the dialog.
    if (Choose) {
        chosen = Choose(file->Valid, VisibleTable());
    } else {
        TTableChoiceForm choice(this, file->Valid, VisibleTable());
        if (choice.exec() == QDialog::Accepted)
            chosen = choice.Chosen();
    }
    // Stops a cancelled dialog, a missing selection or a callback result out of range before the
    // number is used as an index.
    if (chosen < 0 || chosen > 3)
        return;
    const int t = VisibleTable();
    std::copy(file->Tables[static_cast<size_t>(chosen)].begin(), file->Tables[static_cast<size_t>(chosen)].end(),
              FCopy.WorkTables.begin() + t * CorrectionTableSize);
    const uint8_t bit = static_cast<uint8_t>(1 << t);
    FCopy.WorkImage[65] = static_cast<uint8_t>(file->Valid[static_cast<size_t>(chosen)] ? FCopy.WorkImage[65] | bit
                                                                                       : FCopy.WorkImage[65] & ~bit);
    TableTabControlChange();
}

// The order matters: the grid goes into the copy first so that the check sees the final valid
// bits, and the entry is written last so that a refusal leaves it unchanged.
void TCorrectionTableForm::OKButtonClick()
{
    if (ViaServicePort) {
        ShowError("This function is currently not available in VKX/service port mode");
        return;
    }
    if (!TableTabControlChanging())
        return;
    const uint8_t mode = FEntry.WorkImage[64];
    if (mode == 2 || mode == 3 || mode == 4) {
        // Mode 4 uses the tables 2 and 3, modes 2 and 3 the tables 0 and 1; byte 42 equal to 66
        // picks the second of the pair. Mode 4 with 66 gives 2 + 1 = 3, so bit 3 must be set and
        // the message names "Color B". In other modes no table has to be valid.
        const int used = (mode == 4 ? 2 : 0) + (FEntry.WorkImage[42] == 66 ? 1 : 0);
        if ((FCopy.WorkImage[65] & (1 << used)) == 0) {
            ShowError(std::string("You cannot invalidate table \"") + TabNames[used] +
                      "\"; it is currently in use (according to configuration)");
            return;
        }
    }
    FEntry.WorkTables = FCopy.WorkTables;
    // The mask keeps the four table bits and clears the upper half of the byte. Apart from this
    // byte and the tables, the entry stays as it was.
    FEntry.WorkImage[65] = static_cast<uint8_t>(FCopy.WorkImage[65] & 0x0F);
    accept();
}

// Writes what the copy holds; edits still in the grid are missing unless TableTabControlChanging
// ran before. A failure is returned to the caller and not shown here.
bool TCorrectionTableForm::SaveAll(const std::string &FileName, std::string *Error)
{
    return WriteCorrectionFile(FileName, CorrectionTableFileText(FCopy.WorkTables.data(), FCopy.WorkImage[65]), Error);
}

// ---------------------------------------------------------------- hex editor

std::string HexEditorMeaning(int Address)
{
    // An address outside the image is moved to its nearest end, so the name lookup stays in range.
    // Address 65 appears as 0x041.
    const int a = std::clamp(Address, 0, EepromImageSize - 1);
    return "Address 0x" + IntToHex(static_cast<unsigned>(a), 3) + ": " + EepromFieldNames()[static_cast<size_t>(a)];
}

// Takes hexadecimal digits in either case without prefix, sign or blanks: "1f" gives 31. An empty
// text gives 0, because the loop is not entered, so an emptied cell of the hex editor is stored as
// zero.
std::optional<uint32_t> ParseHexCell(const std::string &Text)
{
    uint64_t v = 0;
    for (char ch : UpperCase(Text)) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + static_cast<uint64_t>(d);
        // Tested after each digit, so v is at most 16 * 0xFFFFFFFF + 15 at this point and cannot
        // overflow 64 bits, however long the text is.
        if (v > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

THexEditorForm::THexEditorForm(QWidget *Parent, int Rows, TEepromImage &Image)
    : QDialog(Parent), FRows(std::clamp(Rows, 1, EepromImageSize / 16)), FImage(Image)
{
    // FImage refers to the caller's image, which must outlive the dialog. FRows is held between 1
    // and the rows of a full image, so r * 16 + c stays inside it.
    setWindowTitle("E²PROM Hex Editor");
    auto *layout = new QVBoxLayout(this);
    auto *group = new QGroupBox(" E²PROM Contents ", this);
    auto *inner = new QVBoxLayout(group);
    ValuesGrid = new QTableWidget(FRows, 16, group);
    QStringList columns;
    for (int c = 0; c < 16; ++c)
        columns << QString::number(c, 16).toUpper();
    ValuesGrid->setHorizontalHeaderLabels(columns);
    QStringList rows;
    // A row heading is the address of its first byte: row 4 reads 040, and column 1 in it is
    // address 0x041.
    for (int r = 0; r < FRows; ++r)
        rows << QString::fromStdString(IntToHex(static_cast<unsigned>(r * 16), 3));
    ValuesGrid->setVerticalHeaderLabels(rows);
    ValuesGrid->setCornerButtonEnabled(false);
    ValuesGrid->verticalHeader()->setMinimumWidth(30);
    for (int c = 0; c < 16; ++c)
        ValuesGrid->setColumnWidth(c, 30);
    ValuesGrid->verticalHeader()->setDefaultSectionSize(20);
    for (int r = 0; r < FRows; ++r)
        for (int c = 0; c < 16; ++c)
            ValuesGrid->setItem(r, c,
                                new QTableWidgetItem(QString::fromStdString(IntToHex(FImage[static_cast<size_t>(r * 16 + c)], 2))));
    inner->addWidget(ValuesGrid);
    layout->addWidget(group, 1);
    MeaningLabel = new QLabel(this);
    layout->addWidget(MeaningLabel);
    auto *buttons = new QHBoxLayout();
    InvalidCheckBox = new QCheckBox("Invalidate CS", this);
    InvalidCheckBox->setVisible(false);
    CancelButton = new QPushButton("Cancel", this);
    OkButton = new QPushButton("OK", this);
    buttons->addWidget(InvalidCheckBox);
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    buttons->addWidget(OkButton);
    layout->addLayout(buttons);
    // The signal passes the row first, the handler expects the column first.
    connect(ValuesGrid, &QTableWidget::currentCellChanged, this,
            [this](int Row, int Column, int, int) { ValuesGridSelectCell(Column, Row); });
    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    ValuesGrid->setCurrentCell(0, 0);
    // Called directly as well, so the label gets its first text even if setting the current cell
    // raises no signal.
    ValuesGridSelectCell(0, 0);
    resize(620, 560);
}

void THexEditorForm::ValuesGridSelectCell(int Column, int Row)
{
    // The grid reports -1 when it has no current cell; the label then keeps its text.
    if (Column < 0 || Row < 0)
        return;
    MeaningLabel->setText(QString::fromStdString(HexEditorMeaning(Row * 16 + Column)));
}

// All cells are checked before the first byte is written, so a refused cell leaves the caller's
// image as it was. The first cell that is no hexadecimal number or is above FF, such as 100,
// becomes current, and the dialog stays open. A missing item counts as an empty text and so as 0.
bool THexEditorForm::OkButtonClick()
{
    for (int r = 0; r < FRows; ++r)
        for (int c = 0; c < 16; ++c) {
            QTableWidgetItem *item = ValuesGrid->item(r, c);
            const auto v = ParseHexCell(item ? item->text().toStdString() : std::string());
            if (!v || *v > 255) {
                ValuesGrid->setCurrentCell(r, c);
                QApplication::beep();
                return false;
            }
        }
    for (int r = 0; r < FRows; ++r)
        for (int c = 0; c < 16; ++c) {
            QTableWidgetItem *item = ValuesGrid->item(r, c);
            // The first pass has shown that the cell parses to a value from 0 to 255, so the
            // result is used without another test and the cast loses nothing.
            FImage[static_cast<size_t>(r * 16 + c)] =
                static_cast<uint8_t>(*ParseHexCell(item ? item->text().toStdString() : std::string()));
        }
    accept();
    return true;
}
