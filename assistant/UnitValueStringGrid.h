#pragma once
// A string grid that does not take an edit into the cell while the user types: the typed
// text stays pending and is committed only when the user leaves the cell, presses Enter or
// moves the focus away from the grid, and only after the owner's validation has accepted
// it. A refused text is dropped with a beep and the cell keeps its old text; Escape drops
// the typed text without asking.
//
// Each cell holds a text and an integer value (the cell's object).

#include <QTableWidget>

#include <functional>
#include <string>

class TValueStringGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TValueStringGrid(QWidget *Parent = nullptr);
    ~TValueStringGrid() override;

    // True accepts Value for cell (ACol, ARow); false refuses it; an exception refuses it
    // too and its message (with a full stop) is shown in an error box.
    std::function<bool(TValueStringGrid *Sender, int ACol, int ARow, const std::string &Value)> OnValidate;
    // Raised when a text is stored into a cell (the string grid's OnSetEditText).
    std::function<void(int ACol, int ARow, const std::string &Value)> OnSetEditText;

    std::string Cell(int ACol, int ARow) const;
    void SetCell(int ACol, int ARow, const std::string &Text);
    int CellValue(int ACol, int ARow) const;
    void SetCellValue(int ACol, int ARow, int Value);

    // The grid's own steps, as the in-place editor and the keyboard drive them.
    bool SelectCell(int ACol, int ARow);
    void SetEditText(int ACol, int ARow, const std::string &Text);
    void DoExit();
    void KeyPress(int Key);

    // The state of the pending edit (for tests and diagnosis).
    const std::string &PendingText() const { return FPending; }
    bool Modified() const { return FModified; }
    int RememberedCol() const { return FCol; }
    int RememberedRow() const { return FRow; }
    // Beeps so far (a refused text beeps once).
    int BeepCount() const { return FBeeps; }

protected:
    void keyPressEvent(QKeyEvent *Event) override;

private:
    void CommitCheck(int ACol, int ARow, bool Force);
    void StoreCell(int ACol, int ARow, const std::string &Text);
    std::string FPending;
    int FCol = -1;
    int FRow = -1;
    bool FModified = false;
    int FBeeps = 0;
    // The focus watch ends before the grid does: a grid being destroyed loses its focus too.
    QMetaObject::Connection FFocusWatch;
    friend class TValueGridDelegate;
};
