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
    // file; raises std::runtime_error when the file cannot be written.
    void SaveToLogFile();
    static std::string LogFileName();

    int LineCount() const;
    std::string Line(int Index) const;

protected:
    void closeEvent(QCloseEvent *Event) override;
    void reject() override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers);

private:
    // The memo's lines as added (a kept CR or LF stays inside its line).
    std::vector<std::string> lines_;
};
