#pragma once
// The editing dialogs of a sensor entry: the correction-table editor with its table
// choice, and the EEPROM hex editor. They change the opener's entry only on OK and leave
// the writing to the opener.

#include "UnitCorrectionTables.h"
#include "UnitSensorEeprom.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTabBar;
class QTableWidget;
class QTreeWidget;

// A correction-table file as the editor reads it: four blocks of a header and 256 lines;
// each data line's first four fields (split at ";") are decimal numbers 0..255.
struct TTableFile {
    std::array<std::array<uint8_t, CorrectionTableSize>, 4> Tables{};   // column-major
    std::array<bool, 4> Valid{};
};
// The file, or the text of what is wrong with it.
std::optional<TTableFile> ReadTableFile(const std::string &FileName, std::string &Error);

class TTableChoiceForm : public QDialog {
public:
    // One row per table of the file: its name and its header's validity.
    TTableChoiceForm(QWidget *Parent, const std::array<bool, 4> &Valid, int Preselected);
    QTreeWidget *TableListView = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
    int Chosen() const;
};

class TCorrectionTableForm : public QDialog {
public:
    // Works on a copy of Entry; OK copies the working tables and flags back.
    TCorrectionTableForm(QWidget *Parent, TSensorEntry &Entry);

    // The main window's "Connect via Service Port".
    bool ViaServicePort = false;

    QTabBar *TableTabControl = nullptr;
    QTableWidget *ValuesGrid = nullptr;
    QCheckBox *ValidCheckBox = nullptr;
    QPushButton *ResetButton = nullptr, *ClearButton = nullptr, *LoadButton = nullptr;
    QPushButton *OkButton = nullptr, *CancelButton = nullptr, *SaveAllButton = nullptr;

    // Fills the grid with the copy's table of the visible tab.
    void TableTabControlChange();
    // Stores the visible table into the copy; false (the cell selected, the error shown)
    // when a cell holds no number 0..255.
    bool TableTabControlChanging();
    void ResetButtonClick();
    void ClearButtonClick();
    // Loads one table of FileName into the visible tab, asking which with the table choice
    // (Choose gives the chosen row, or -1; by default the dialog asks).
    void LoadFromFile(const std::string &FileName);
    std::function<int(const std::array<bool, 4> &Valid, int Preselected)> Choose;
    void OKButtonClick();
    bool SaveAll(const std::string &FileName, std::string *Error = nullptr);
    const TSensorEntry &Copy() const { return FCopy; }
    int VisibleTable() const;

private:
    TSensorEntry &FEntry;
    TSensorEntry FCopy;
    int FShownTable = 0;
    bool FSwitching = false;
};

// "Address 0x" + three hex digits + ": " + the byte's name.
std::string HexEditorMeaning(int Address);
// The cell's text as a hexadecimal number (empty: 0); nothing when a character is no
// hexadecimal digit or the number needs more than 32 bits.
std::optional<uint32_t> ParseHexCell(const std::string &Text);

class THexEditorForm : public QDialog {
public:
    THexEditorForm(QWidget *Parent, int Rows, TEepromImage &Image);
    QTableWidget *ValuesGrid = nullptr;
    QLabel *MeaningLabel = nullptr;
    QCheckBox *InvalidCheckBox = nullptr;
    QPushButton *OkButton = nullptr, *CancelButton = nullptr;
    void ValuesGridSelectCell(int Column, int Row);
    // Writes every cell into the image and closes with OK; the first bad cell is selected
    // instead, with the error sound.
    bool OkButtonClick();

private:
    int FRows;
    TEepromImage &FImage;
};
