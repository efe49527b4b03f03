/*
 * A table whose edits become final only after a check. Typed text is held as pending for one cell,
 * described by FCol, FRow, FPending and FModified, and CommitCheck either stores it or beeps and
 * goes back to the old text. Moving to another cell, pressing Enter and leaving the grid all lead
 * to CommitCheck, while Escape drops the pending text. Besides its text, each cell can carry an
 * integer under Qt::UserRole.
 */
#include "UnitValueStringGrid.h"

#include "Dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>

// The in-place editor: what the user types goes to the grid as pending text; the editor
// never writes into the model itself.
class TValueGridDelegate : public QStyledItemDelegate {
public:
    explicit TValueGridDelegate(TValueStringGrid *Grid) : QStyledItemDelegate(Grid), FGrid(Grid) {}

    QWidget *createEditor(QWidget *Parent, const QStyleOptionViewItem &, const QModelIndex &Index) const override
    {
        auto *edit = new QLineEdit(Parent);
        edit->setFrame(false);
        const int col = Index.column(), row = Index.row();
        // textEdited fires for the user's typing but not for setText, so filling the editor in
        // setEditorData does not mark the cell as changed.
        QObject::connect(edit, &QLineEdit::textEdited, FGrid,
                         [this, col, row](const QString &t) { FGrid->SetEditText(col, row, t.toStdString()); });
        // createEditor is const, but an event filter must be a non-const object.
        edit->installEventFilter(const_cast<TValueGridDelegate *>(this));
        return edit;
    }
    void setEditorData(QWidget *Editor, const QModelIndex &Index) const override
    {
        static_cast<QLineEdit *>(Editor)->setText(Index.data(Qt::DisplayRole).toString());
    }
    // Left empty because the inherited version would copy the editor's text into the cell and
    // bypass OnValidate.
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}

protected:
    bool eventFilter(QObject *Object, QEvent *Event) override
    {
        auto *edit = qobject_cast<QLineEdit *>(Object);
        if (edit && Event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(Event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                // The grid commits or drops the text before the editor closes. Returning true
                // keeps the key from being handled a second time.
                FGrid->KeyPress(key == Qt::Key_Escape ? 27 : 13);
                emit closeEditor(edit, QAbstractItemDelegate::NoHint);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(Object, Event);
    }

private:
    TValueStringGrid *FGrid;
};

TValueStringGrid::TValueStringGrid(QWidget *Parent) : QTableWidget(Parent)
{
    setItemDelegate(new TValueGridDelegate(this));
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                    QAbstractItemView::EditKeyPressed);
    // Qt passes the row first, the grid's own methods take the column first. Both are -1 when
    // there is no current cell.
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int col, int, int) {
        if (row >= 0 && col >= 0)
            SelectCell(col, row);
    });
    // Leaving the grid (and its editor) for another control commits the pending text.
    FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Moving between the grid and its editor counts as staying inside. When the application
        // loses focus, now is null, so switching to another window commits as well.
        const bool wasInside = old && (old == this || isAncestorOf(old));
        const bool isInside = now && (now == this || isAncestorOf(now));
        if (wasInside && !isInside)
            DoExit();
    });
}

// The base class would disconnect only after this class's members are gone; a focus change in
// between would run the handler on them.
TValueStringGrid::~TValueStringGrid() { disconnect(FFocusWatch); }

std::string TValueStringGrid::Cell(int ACol, int ARow) const
{
    const QTableWidgetItem *i = item(ARow, ACol);
    return i ? i->text().toStdString() : std::string();
}

void TValueStringGrid::SetCell(int ACol, int ARow, const std::string &Text)
{
    QTableWidgetItem *i = item(ARow, ACol);
    if (!i) {
        i = new QTableWidgetItem;
        setItem(ARow, ACol, i);
    }
    i->setText(QString::fromStdString(Text));
}

int TValueStringGrid::CellValue(int ACol, int ARow) const
{
    const QTableWidgetItem *i = item(ARow, ACol);
    return i ? i->data(Qt::UserRole).toInt() : 0;
}

void TValueStringGrid::SetCellValue(int ACol, int ARow, int Value)
{
    // Items are created on first use. The value and the text of a cell are set independently of
    // each other.
    QTableWidgetItem *i = item(ARow, ACol);
    if (!i) {
        i = new QTableWidgetItem;
        setItem(ARow, ACol, i);
    }
    i->setData(Qt::UserRole, Value);
}

// Only committed edits come through here and notify OnSetEditText; a direct SetCell does not.
void TValueStringGrid::StoreCell(int ACol, int ARow, const std::string &Text)
{
    SetCell(ACol, ARow, Text);
    if (OnSetEditText)
        OnSetEditText(ACol, ARow, Text);
}

// Settles the pending text of the cell at FCol, FRow, then makes ACol, ARow the tracked cell.
// Without Force, a call for the same cell does nothing, which lets SetEditText call it on every
// keystroke.
void TValueStringGrid::CommitCheck(int ACol, int ARow, bool Force)
{
    if (ACol == FCol && ARow == FRow && !Force)
        return;
    if (FModified) {
        bool valid = true;
        std::string message;
        if (OnValidate) {
            try {
                valid = OnValidate(this, FCol, FRow, FPending);
            } catch (const std::exception &e) {
                // An exception from OnValidate counts as a rejection, and its text is shown as
                // well as the beep.
                valid = false;
                message = std::string(e.what()) + ".";
            }
        }
        if (valid) {
            StoreCell(FCol, FRow, FPending);
            FModified = false;
        } else {
            ++FBeeps;
            QApplication::beep();
            FModified = false;
            FPending = Cell(FCol, FRow);
        }
        // Shown only after FModified is cleared: the dialog takes the focus, and the DoExit this
        // causes must find nothing left to commit.
        if (!message.empty())
            MessageDlg(message, mtError, mbOK);
    }
    FPending = Cell(ACol, ARow);
    FModified = false;
    FCol = ACol;
    FRow = ARow;
}

// The move is never refused; rejected text is simply replaced by the old one.
bool TValueStringGrid::SelectCell(int ACol, int ARow)
{
    CommitCheck(ACol, ARow, false);
    return true;
}

void TValueStringGrid::SetEditText(int ACol, int ARow, const std::string &Text)
{
    CommitCheck(ACol, ARow, false);
    // Compared with the last pending text, not with the cell: typing "123" over "12" and then
    // going back to "12" still counts as modified.
    if (FPending != Text)
        FModified = true;
    FPending = Text;
}

void TValueStringGrid::DoExit()
{
    // Falls back to the tracked cell when the table has no current one.
    const int col = currentColumn() >= 0 ? currentColumn() : FCol;
    const int row = currentRow() >= 0 ? currentRow() : FRow;
    CommitCheck(col, row, true);
}

// Takes character codes: 13 commits, with Force because the cell stays the same, and 27 restores
// the cell's text as pending.
void TValueStringGrid::KeyPress(int Key)
{
    if (Key == 13) {
        const int col = currentColumn() >= 0 ? currentColumn() : FCol;
        const int row = currentRow() >= 0 ? currentRow() : FRow;
        CommitCheck(col, row, true);
    } else if (Key == 27) {
        FModified = false;
        const int col = currentColumn() >= 0 ? currentColumn() : FCol;
        const int row = currentRow() >= 0 ? currentRow() : FRow;
        FPending = Cell(col, row);
    }
}

void TValueStringGrid::keyPressEvent(QKeyEvent *Event)
{
    // While an editor is open, the delegate's event filter handles these keys, so they are acted
    // on here only without one. The table still gets the event afterwards.
    if (state() != QAbstractItemView::EditingState) {
        if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)
            KeyPress(13);
        else if (Event->key() == Qt::Key_Escape)
            KeyPress(27);
    }
    QTableWidget::keyPressEvent(Event);
}
