#pragma once
// The frame shared by the six sensor update dialogs: the list of sensors with progress,
// task and status, the start of the worker threads with their dispatcher, the redraw of
// rows the workers changed, the end of the run and the final message. Each dialog adds
// its own controls and says which rows it processes and with which worker.

#include "UnitUpdateRules.h"
#include "UnitUpdateThread.h"

#include "Dialogs.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// What the dialog keeps per row; the worker handlers write it under the dialog's lock.
struct TUpdateRowData {
    TSensorEntry *Entry = nullptr;
    std::string Task;
    int Position = 0;
    int Maximum = 100;
    int Status = UpdateStatusIdle;
    std::string Error;
    bool TickedAtStart = false;
    bool Refresh = false;   // status 2 came: the dialog's own column is refreshed
};

class TSensorUpdateForm : public QDialog {
public:
    enum Column { ColSerial, ColAddress, ColType, ColFourth, ColProgress, ColTask, ColStatus };

    // CanThread: the main window's CAN link; the dispatcher reads its CAN protocol queue.
    TSensorUpdateForm(QWidget *Parent, TCommunicationThread *CanThread, const std::string &Caption,
                      const std::string &FourthColumn, bool CheckBoxes, bool TruncateProgress);
    ~TSensorUpdateForm() override;

    // The main window's "Connect via Service Port": workers run one after the other.
    bool ViaServicePort = false;

    // One row per sensor, before the dialog is shown.
    int AddSensor(TSensorEntry *Entry, bool Ticked);
    int RowCount() const { return static_cast<int>(FRows.size()); }
    bool Running() const { return FRunning; }
    bool Finished() const { return FFinished; }
    // A copy of a row's record (taken under the lock).
    TUpdateRowData Row(int Index) const;
    bool IsTicked(int Index) const;
    void SetTicked(int Index, bool Ticked);
    // The order in which the workers of the run were started (row indexes).
    const std::vector<int> &StartOrder() const { return FStartOrder; }
    QTreeWidget *List() const { return FList; }
    QPushButton *CancelButton() const { return FCancelButton; }
    // The segments of the progress column, as the drawing found them.
    int SegmentsPerColumn() const;
    void SetSegmentsPerColumn(int Segments);

    std::string ColumnText(int Row, int Column) const;

protected:
    // Starts the run for Rows (list order): Make builds the worker of the k-th of them,
    // Segments[k] is its boot-loader segment (255: none).
    void StartRun(const std::vector<int> &Rows, const std::function<TUpdateThread *(int Row, int K)> &Make,
                  const std::vector<uint8_t> &Segments);
    // The dialog's own column of a row, from its sensor entry.
    virtual std::string FourthText(const TSensorEntry &Entry) const = 0;
    // The message after the run: type and text.
    virtual std::pair<TMsgDlgType, std::string> FinalMessage(int Failures) const;
    // Enables the controls as the state allows; dialogs add their own conditions.
    virtual void UpdateButtons();
    virtual void TicksChanged() {}
    // The action buttons (disabled unless the list has rows and the dialog is idle).
    void AddActionButton(QPushButton *Button);

    QVBoxLayout *FLayout = nullptr;
    QHBoxLayout *FButtons = nullptr;
    QLabel *FLabel = nullptr;
    QPushButton *FAllButton = nullptr;
    QPushButton *FNoneButton = nullptr;
    TCommunicationThread *FCanThread;
    std::vector<QPushButton *> FActionButtons;

    void closeEvent(QCloseEvent *Event) override;

public:
    // Escape and the window's close: refused while the run goes on; after it, OK.
    void reject() override;

private:
    void ThreadEndTimer();
    void Changed();
    void Queue(int Row);
    void Redraw(int Row);
    TMessageQueue *CanQueue() const;

    QTreeWidget *FList = nullptr;
    QPushButton *FCancelButton = nullptr;
    QTimer FThreadEndTimer;
    bool FCheckBoxes;
    bool FTruncate;
    bool FRunning = false;
    bool FFinished = false;
    bool FRestoring = false;
    std::vector<std::unique_ptr<TUpdateRowData>> FRows;
    mutable std::mutex FLock;   // the rows' records, the pending rows, the segments
    std::vector<int> FPending;
    int FSegments = 10;
    std::vector<std::unique_ptr<TUpdateThread>> FWorkers;
    std::vector<int> FWorkerRows;
    std::unique_ptr<TMessageDispatcherThread> FDispatcher;
    int FLastSeen = 0;
    std::vector<int> FStartOrder;
};
