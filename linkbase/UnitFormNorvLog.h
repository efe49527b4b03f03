#pragma once
// The on-screen log window: a read-only memo of diagnostic lines that is
// appended to the program's log file when the program ends. The user can
// neither close it nor see it until Ctrl+Alt+L, pressed in any window of the
// program, shows it (and hides it again).

#include <QDialog>
#include <string>
#include <vector>

class QPlainTextEdit;

class TFormNorvLog : public QDialog {
public:
    explicit TFormNorvLog(QWidget *Parent = nullptr);
    ~TFormNorvLog() override;

    QPlainTextEdit *MemoLog = nullptr;

    // Nothing for an empty text; each LF+CR pair becomes two blanks, the
    // result is one line.
    void AddLine(const std::string &Text);
    // Appends the memo, the time + " Terminated" and an empty line to the log
    // file; raises std::runtime_error when the file cannot be written. Only a file is
    // written: a link at the log's name is named and left as it is, never written through.
    void SaveToLogFile();
    static std::string LogFileName();
    // From now on every line goes into the log file as it is added (the lines so far at
    // once), so that a run stopped from outside leaves its log; the end of the program
    // then adds only what is left and " Terminated". A file that cannot be written is said
    // on the console once, and the lines wait for the end again.
    void WriteAsItGoes();

    int LineCount() const;
    std::string Line(int Index) const;

protected:
    void closeEvent(QCloseEvent *Event) override;
    void reject() override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers);

private:
    // Appends the lines not yet in the file, then Tail.
    void AppendToLogFile(const std::string &Tail);
    void WritePending();
    // The memo's lines as added (a kept CR or LF stays inside its line).
    std::vector<std::string> lines_;
    // How many of them are in the file already.
    size_t written_ = 0;
    bool asItGoes_ = false;
    // The log's name holds something other than a file: it is never written.
    bool refused_ = false;
};
