/*
 * Lists sensors in a tree, runs one worker thread per chosen row and shows its progress until a
 * closing message ends the run. StartRun builds the workers and a dispatcher. The workers'
 * handlers write the row records under FLock and mark rows as pending; Changed then takes the
 * pending rows and redraws them. The delegate paints from a copy of the record, so the lock is not
 * held while it draws. A 100 ms timer watches the shared thread count, starts the next worker in
 * service port mode and tidies up at zero. A dialog object serves one run.
 */
#include "UnitSensorUpdateForm.h"

#include "UnitCanProtocol.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Owner drawing of the columns "Progress", "Current Task" and "Status".
class TUpdateRowDelegate : public QStyledItemDelegate {
public:
    TUpdateRowDelegate(TSensorUpdateForm *Form, bool Truncate) : QStyledItemDelegate(Form), FForm(Form), FTruncate(Truncate) {}

    // Rows high enough for the segments and the status square beside their text.
    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        const QSize s = QStyledItemDelegate::sizeHint(Option, Index);
        return QSize(s.width(), std::max(s.height(), 20));
    }

    // Columns before "Progress" keep the standard look. The others are drawn from the form's
    // record, not from item text, which stays empty for them. Row() hands out a copy, so a worker
    // may go on reporting during the painting.
    void paint(QPainter *P, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        const int column = Index.column();
        if (column < TSensorUpdateForm::ColProgress) {
            QStyledItemDelegate::paint(P, Option, Index);
            return;
        }
        const bool selected = (Option.state & QStyle::State_Selected) != 0;
        const QPalette &pal = Option.palette;
        if (selected)
            P->fillRect(Option.rect, pal.highlight());
        const TUpdateRowData row = FForm->Row(Index.row());
        // B and R lie one past the last pixel, unlike QRect::bottom() and right(). A row 20 pixels
        // high gives h = 14.
        const int T = Option.rect.top(), B = Option.rect.top() + Option.rect.height();
        const int L = Option.rect.left(), R = Option.rect.left() + Option.rect.width();
        const int h = B - T - 6;
        P->save();
        if (column == TSensorUpdateForm::ColProgress) {
            // With h = 14 a segment step is 9 + 2 = 11 pixels, so a column 150 wide holds (150 + 1
            // - 10) / 11 = 12 segments. A very narrow column gives 0, not a negative count.
            const int w = std::max(2 * h / 3, 1);
            const int segments = std::max((R - L + 1 - 10) / (w + 2), 0);
            // The progress handler in StartRun decides by this count whether a redraw is
            // worthwhile, so it has to follow the column when the user resizes it.
            FForm->SetSegmentsPerColumn(segments);
            const int filled = FilledSegments(row.Position, segments, row.Maximum, FTruncate);
            const QColor color = selected ? pal.highlightedText().color() : pal.highlight().color();
            // A QRect made from two points includes both, so a segment covers w + 1 pixels and one
            // pixel stays free before the next.
            for (int i = 0, x = L + 6; i < filled; ++i, x += w + 2)
                P->fillRect(QRect(QPoint(x, T + 3), QPoint(x + w, B - 4)), color);
        } else if (column == TSensorUpdateForm::ColTask) {
            P->setPen(selected ? pal.highlightedText().color() : pal.windowText().color());
            P->drawText(QRect(L + 6, T + 2, R - L - 6, B - T - 4), Qt::AlignLeft | Qt::AlignVCenter,
                        QString::fromStdString(row.Task));
        } else if (row.Status != UpdateStatusIdle) {
            // A status other than idle, running or success ends up red, with the text "Error".
            const QColor color = row.Status == UpdateStatusRunning   ? QColor(Qt::yellow)
                                 : row.Status == UpdateStatusSuccess ? QColor(Qt::green)
                                                                     : QColor(Qt::red);
            P->fillRect(QRect(QPoint(L + 6, T + 3), QPoint(L + 6 + h, B - 4)), color);
            P->setPen(selected ? pal.highlightedText().color() : pal.windowText().color());
            const char *text = row.Status == UpdateStatusRunning ? "Busy..." : row.Status == UpdateStatusSuccess ? "Success" : "Error";
            P->drawText(QRect(L + 6 + h + 4, T + 2, std::max(R - L - h - 10, 0), B - T - 4),
                        Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        P->restore();
    }

private:
    TSensorUpdateForm *FForm;
    // Same flag as the form's own FTruncate, so that the painting and the redraw check count
    // filled segments alike.
    bool FTruncate;
};

} // namespace

TSensorUpdateForm::TSensorUpdateForm(QWidget *Parent, TCommunicationThread *CanThread, const std::string &Caption,
                                     const std::string &FourthColumn, bool CheckBoxes, bool TruncateProgress)
    : QDialog(Parent), FCanThread(CanThread), FCheckBoxes(CheckBoxes), FTruncate(TruncateProgress)
{
    PrepareUpdateNotifications();
    setWindowTitle(QString::fromStdString(Caption));
    setModal(true);
    resize(900, 380);
    FLayout = new QVBoxLayout(this);
    FLabel = new QLabel("List of connected sensors:", this);
    FLayout->addWidget(FLabel);
    FList = new QTreeWidget(this);
    FList->setObjectName("SensorListView");
    FList->setRootIsDecorated(false);
    FList->setColumnCount(7);
    FList->setHeaderLabels({"Serial No.", "Address", "Type Name", QString::fromStdString(FourthColumn), "Progress",
                            "Current Task", "Status"});
    const int widths[7] = {90, 90, 130, 80, 150, 190, 90};
    for (int c = 0; c < 7; ++c)
        FList->setColumnWidth(c, widths[c]);
    // The view does not take ownership of a delegate; the form is its parent and frees it.
    FList->setItemDelegate(new TUpdateRowDelegate(this, TruncateProgress));
    FLayout->addWidget(FList, 1);
    FButtons = new QHBoxLayout();
    FLayout->addLayout(FButtons);
    if (CheckBoxes) {
        FAllButton = new QPushButton("Select all", this);
        FAllButton->setObjectName("AllButton");
        FNoneButton = new QPushButton("Select none", this);
        FNoneButton->setObjectName("NoneButton");
        FButtons->addWidget(FAllButton);
        FButtons->addWidget(FNoneButton);
        connect(FAllButton, &QPushButton::clicked, this, [this] {
            for (int i = 0; i < RowCount(); ++i)
                SetTicked(i, true);
        });
        connect(FNoneButton, &QPushButton::clicked, this, [this] {
            for (int i = 0; i < RowCount(); ++i)
                SetTicked(i, false);
        });
        // itemChanged does not say what has changed, so texts and tooltips set in column 0 arrive
        // here as well as ticks. FRestoring marks the changes made while a row is added or a tick
        // is put back; without it, putting a tick back would enter this handler again.
        connect(FList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *Item, int Column) {
            if (Column != 0 || FRestoring)
                return;
            const int row = FList->indexOfTopLevelItem(Item);
            if (FRunning || FFinished) {
                // The ticks of a run stay as they were when it started.
                FRestoring = true;
                Item->setCheckState(0, FRows[static_cast<size_t>(row)]->TickedAtStart ? Qt::Checked : Qt::Unchecked);
                FRestoring = false;
                return;
            }
            TicksChanged();
            UpdateButtons();
        });
    }
    FButtons->addStretch(1);
    FCancelButton = new QPushButton("Cancel", this);
    FCancelButton->setObjectName("CancelButton");
    FButtons->addWidget(FCancelButton);
    connect(FCancelButton, &QPushButton::clicked, this, [this] {
        if (FFinished)
            accept();
        else if (!FRunning)
            QDialog::reject();
    });
    FThreadEndTimer.setInterval(100);
    connect(&FThreadEndTimer, &QTimer::timeout, this, [this] { ThreadEndTimer(); });
}

// The threads' handlers hold a pointer to this form, so no worker may outlive it. The dispatcher
// is stopped last and stays available as long as a worker still runs.
TSensorUpdateForm::~TSensorUpdateForm()
{
    FThreadEndTimer.stop();
    for (auto &w : FWorkers)
        if (w)
            w->WaitFor();
    if (FDispatcher) {
        FDispatcher->Terminate();
        FDispatcher->WaitFor();
    }
}

// Null when there is no link or the link has no thread for the CAN protocol; StartRun hands the
// result on as it is.
TMessageQueue *TSensorUpdateForm::CanQueue() const
{
    if (FCanThread == nullptr)
        return nullptr;
    TMessageThread *m = FCanThread->MessageThreadFor(&CanProtocol);
    return m ? m->Queue() : nullptr;
}

// The record goes into FRows before the texts are made, because ColumnText looks the entry up
// there. Rows are appended in step with the tree, so the returned index names the same sensor in
// both. The entry is not owned and must stay alive as long as the dialog uses it.
int TSensorUpdateForm::AddSensor(TSensorEntry *Entry, bool Ticked)
{
    auto data = std::make_unique<TUpdateRowData>();
    data->Entry = Entry;
    auto *item = new QTreeWidgetItem();
    FRestoring = true;
    FRows.push_back(std::move(data));
    const int row = static_cast<int>(FRows.size()) - 1;
    for (int c = ColSerial; c <= ColFourth; ++c)
        item->setText(c, QString::fromStdString(ColumnText(row, c)));
    // Without a check state the item has no box and IsTicked reports false, whatever Ticked says.
    if (FCheckBoxes)
        item->setCheckState(0, Ticked ? Qt::Checked : Qt::Unchecked);
    FList->addTopLevelItem(item);
    FRestoring = false;
    UpdateButtons();
    return row;
}

// Reads the entry's work image at the time of the call, so a later call picks up changed bytes.
// Row must be a valid index here.
std::string TSensorUpdateForm::ColumnText(int Row, int Column) const
{
    const TSensorEntry &e = *FRows[static_cast<size_t>(Row)]->Entry;
    switch (Column) {
    case ColSerial: return ImageText(e.WorkImage, 32, 8);
    case ColAddress: return AddressText(e.WorkImage[41]);
    case ColType: return ImageText(e.WorkImage, 14, 16);
    case ColFourth: return FourthText(e);
    default: return "";
    }
}

// An index outside the list gives a default record with idle status.
TUpdateRowData TSensorUpdateForm::Row(int Index) const
{
    std::lock_guard<std::mutex> g(FLock);
    if (Index < 0 || Index >= static_cast<int>(FRows.size()))
        return {};
    return *FRows[static_cast<size_t>(Index)];
}

bool TSensorUpdateForm::IsTicked(int Index) const
{
    QTreeWidgetItem *item = FList->topLevelItem(Index);
    return item && item->checkState(0) == Qt::Checked;
}

void TSensorUpdateForm::SetTicked(int Index, bool Ticked)
{
    if (QTreeWidgetItem *item = FList->topLevelItem(Index))
        item->setCheckState(0, Ticked ? Qt::Checked : Qt::Unchecked);
}

int TSensorUpdateForm::SegmentsPerColumn() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FSegments;
}

void TSensorUpdateForm::SetSegmentsPerColumn(int Segments)
{
    std::lock_guard<std::mutex> g(FLock);
    FSegments = Segments;
}

// The n-th button goes to position n - 1, so the dialogs' buttons stand in call order ahead of the
// select buttons, the stretch and Cancel. Its enabled state is set by the next UpdateButtons.
void TSensorUpdateForm::AddActionButton(QPushButton *Button)
{
    FActionButtons.push_back(Button);
    FButtons->insertWidget(static_cast<int>(FActionButtons.size()) - 1, Button);
}

// FFinished is not cleared again, so after a run the action buttons stay off and Cancel comes
// back. The enabled state of Cancel is also what closeEvent and reject test to refuse closing.
void TSensorUpdateForm::UpdateButtons()
{
    const bool idle = RowCount() > 0 && !FRunning && !FFinished;
    for (QPushButton *b : FActionButtons)
        b->setEnabled(idle);
    if (FAllButton) {
        FAllButton->setEnabled(idle);
        FNoneButton->setEnabled(idle);
    }
    FCancelButton->setEnabled(!FRunning);
}

std::pair<TMsgDlgType, std::string> TSensorUpdateForm::FinalMessage(int Failures) const
{
    if (Failures > 0)
        return {mtError, "Problems occured during the reconfiguration."};
    return {mtInformation, "Configuration update(s) done."};
}

// A row is entered once however many reports it gets, so Changed redraws it once. The callers hold
// the lock already, and a std::mutex must not be locked twice by the same thread.
void TSensorUpdateForm::Queue(int Row)
{
    // Under FLock.
    if (std::find(FPending.begin(), FPending.end(), Row) == FPending.end())
        FPending.push_back(Row);
}

// Workers, node addresses and Segments share the index k, and the dispatcher is given them in that
// order. Make returns a new worker whose ownership passes to this form.
void TSensorUpdateForm::StartRun(const std::vector<int> &Rows, const std::function<TUpdateThread *(int, int)> &Make,
                                 const std::vector<uint8_t> &Segments)
{
    FRunning = true;
    // The ticks are recorded before the run so that the itemChanged handler can put them back when
    // the user clicks a box.
    for (int i = 0; i < RowCount(); ++i)
        FRows[static_cast<size_t>(i)]->TickedAtStart = IsTicked(i);
    UpdateButtons();
    std::vector<TUpdateThread *> workers;
    std::vector<uint32_t> nodes;
    for (size_t k = 0; k < Rows.size(); ++k) {
        const int row = Rows[k];
        std::unique_ptr<TUpdateThread> w(Make(row, static_cast<int>(k)));
        // The handlers find their record by ListRow, which differs from k as soon as a row is left
        // out: for rows 0, 2 and 5, k = 1 is row 2.
        w->ListRow = row;
        w->OnTask = [this](TUpdateThread *t, const std::string &Text) {
            std::lock_guard<std::mutex> g(FLock);
            FRows[static_cast<size_t>(t->ListRow)]->Task = Text;
            Queue(t->ListRow);
        };
        w->OnProgress = [this](TUpdateThread *t, int Position) {
            std::lock_guard<std::mutex> g(FLock);
            TUpdateRowData &r = *FRows[static_cast<size_t>(t->ListRow)];
            // The row is queued when the number of filled segments changes, so frequent reports do
            // not cause redraws without visible effect. FSegments is read directly because
            // SegmentsPerColumn() would lock FLock a second time.
            const int before = FilledSegments(r.Position, FSegments, r.Maximum, FTruncate);
            r.Position = Position;
            if (FilledSegments(r.Position, FSegments, r.Maximum, FTruncate) != before)
                Queue(t->ListRow);
        };
        w->OnMax = [this](TUpdateThread *t, int Maximum) {
            std::lock_guard<std::mutex> g(FLock);
            FRows[static_cast<size_t>(t->ListRow)]->Maximum = Maximum;
            Queue(t->ListRow);
        };
        w->OnStatus = [this](TUpdateThread *t, int Status) {
            std::lock_guard<std::mutex> g(FLock);
            TUpdateRowData &r = *FRows[static_cast<size_t>(t->ListRow)];
            r.Status = Status;
            if (Status == UpdateStatusSuccess)
                r.Refresh = true;
            Queue(t->ListRow);
        };
        w->OnError = [this](TUpdateThread *t, const std::string &Text) {
            std::lock_guard<std::mutex> g(FLock);
            FRows[static_cast<size_t>(t->ListRow)]->Error = Text;
            Queue(t->ListRow);
        };
        // Changed works on widgets and therefore has to run on the GUI thread. It takes FLock
        // itself, so it must not be called with the lock held.
        w->OnChanged = [this](TUpdateThread *) { Changed(); };
        workers.push_back(w.get());
        nodes.push_back(w->Sensor().NodeAddress);
        FWorkerRows.push_back(row);
        FWorkers.push_back(std::move(w));
    }
    FDispatcher = std::make_unique<TMessageDispatcherThread>(Segments, CanQueue(), workers, nodes);
    FDispatcher->Start();
    const int n = static_cast<int>(FWorkers.size());
    // Set before a worker starts, since the timer takes zero as the end of the run and, on the
    // service port, count - 1 as the next worker.
    RunningUpdateThreads = n;
    FLastSeen = n;
    // On the service port the last worker starts first and the timer works downwards: rows 0, 2
    // and 5 run in the order 5, 2, 0. Without rows nothing starts, and the first tick ends the run
    // with no failures.
    if (ViaServicePort) {
        if (n > 0) {
            FStartOrder.push_back(FWorkerRows[static_cast<size_t>(n - 1)]);
            FWorkers[static_cast<size_t>(n - 1)]->Start();
        }
    } else {
        for (int i = 0; i < n; ++i) {
            FStartOrder.push_back(FWorkerRows[static_cast<size_t>(i)]);
            FWorkers[static_cast<size_t>(i)]->Start();
        }
    }
    FThreadEndTimer.start();
}

void TSensorUpdateForm::ThreadEndTimer()
{
    const int count = RunningUpdateThreads.load();
    if (count != 0) {
        // A changed count means that the running worker has ended. Going from 3 to 2 starts worker
        // 1, from 2 to 1 worker 0. FLastSeen keeps the ticks in between from starting the same
        // worker again.
        if (ViaServicePort && count != FLastSeen && count > 0) {
            FLastSeen = count;
            FStartOrder.push_back(FWorkerRows[static_cast<size_t>(count - 1)]);
            FWorkers[static_cast<size_t>(count - 1)]->Start();
        }
        return;
    }
    // Stopped first, because Changed and the message box below process events, and another tick
    // would enter this method again.
    FThreadEndTimer.stop();
    for (auto &w : FWorkers)
        w->WaitFor();
    // The dispatcher was given plain pointers to the workers, so it has to be gone before FWorkers
    // is cleared.
    if (FDispatcher) {
        FDispatcher->Terminate();
        FDispatcher->WaitFor();
        FDispatcher.reset();
    }
    // Reports that came just before the end are drawn before the workers go.
    Changed();
    int failures = 0;
    for (auto &w : FWorkers)
        if (!w->Success())
            ++failures;
    FWorkers.clear();
    // Cancel stayed disabled up to here, so the events handled in Changed could not close the
    // dialog halfway through.
    FRunning = false;
    FFinished = true;
    FCancelButton->setText("Close This Window");
    FCancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    UpdateButtons();
    const auto [type, text] = FinalMessage(failures);
    MessageDlg(text, type, mbOK);
}

// The pending list is swapped out under the lock and worked off without it, because Redraw and the
// painting take FLock again. processEvents shows the new state at once instead of waiting for the
// caller to return to the event loop.
void TSensorUpdateForm::Changed()
{
    std::vector<int> rows;
    {
        std::lock_guard<std::mutex> g(FLock);
        rows.swap(FPending);
    }
    for (int r : rows)
        Redraw(r);
    QCoreApplication::processEvents();
}

void TSensorUpdateForm::Redraw(int Index)
{
    QTreeWidgetItem *item = FList->topLevelItem(Index);
    if (!item)
        return;
    bool refresh = false;
    TUpdateRowData r;
    {
        std::lock_guard<std::mutex> g(FLock);
        TUpdateRowData &d = *FRows[static_cast<size_t>(Index)];
        // Refresh is fetched and cleared in one locked step, so a success reported afterwards is
        // kept for the next redraw.
        refresh = d.Refresh;
        d.Refresh = false;
        r = d;
    }
    if (refresh)
        for (int c = ColSerial; c <= ColFourth; ++c)
            item->setText(c, QString::fromStdString(ColumnText(Index, c)));
    const QString hint = QString::fromStdString(UpdateRowHint(r.Status, r.Position, r.Maximum, r.Error));
    for (int c = 0; c < 7; ++c)
        item->setToolTip(c, hint);
    // This schedules the painting; the delegate then reads the record afresh through Row().
    FList->viewport()->update(FList->visualItemRect(item));
}

void TSensorUpdateForm::closeEvent(QCloseEvent *Event)
{
    if (!FCancelButton->isEnabled()) {
        Event->ignore();
        return;
    }
    // QDialog's own handler goes on to reject(), so closing the window after a run counts as OK.
    QDialog::closeEvent(Event);
}

// A caller of exec() gets Accepted after a run, even one with failures, and Rejected when no run
// took place.
void TSensorUpdateForm::reject()
{
    if (!FCancelButton->isEnabled())
        return;
    if (FFinished) {
        accept();
        return;
    }
    QDialog::reject();
}
