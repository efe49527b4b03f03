#include "UnitFormNorvLog.h"

#include "CommandLine.h"
#include "SafeFiles.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "UnattendedRun.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <stdexcept>

#include <sys/stat.h>

namespace {

constexpr size_t kLineCapacity = 100000;

} // namespace

TFormNorvLog::TFormNorvLog(QWidget *Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle("Log window");
    resize(862, 606);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MemoLog = new QPlainTextEdit(this);
    MemoLog->setReadOnly(true);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    lines_.reserve(kLineCapacity);
    layout->addWidget(MemoLog);

    // Key preview for the whole program: a hidden window gets no keys of its
    // own, so the toggle is watched in every window.
    qApp->installEventFilter(this);

    AddLine(DateTimeText(ProgramStartTime) + ", " + GetWindowsUserName() + " @ " + GetComputerNameText() + ", " +
            "OS version " + WindowsVersionNumberText + " " + WindowsNameText);
    AddLine(CmdLine());
    AddLine(ExeBaseName + " " + ExeProductVersion);
    AddLine(DataFolder);
    AddLine(DocsFolder);
}

TFormNorvLog::~TFormNorvLog()
{
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

void TFormNorvLog::AddLine(const std::string &Text)
{
    if (Text.empty()) {
        return;
    }
    std::string s = Text;
    for (size_t p = s.find("\n\r"); p != std::string::npos; p = s.find("\n\r", p + 2)) {
        s.replace(p, 2, "  ");
    }
    lines_.push_back(s);
    // On screen a kept CR or LF would start a new line: show it as a blank.
    MemoLog->appendPlainText(QString::fromStdString(s).replace('\n', ' ').replace('\r', ' '));
    if (asItGoes_)
        WritePending();
}

void TFormNorvLog::WriteAsItGoes()
{
    asItGoes_ = true;
    WritePending();
}

void TFormNorvLog::WritePending()
{
    try {
        AppendToLogFile(std::string());
    } catch (const std::exception &e) {
        // Said once, under the program's name as its other console lines; the lines stay for
        // the end of the program.
        asItGoes_ = false;
        UnattendedRun::Say(e.what());
    }
}

int TFormNorvLog::LineCount() const
{
    return static_cast<int>(lines_.size());
}

std::string TFormNorvLog::Line(int Index) const
{
    if (Index < 0 || Index >= LineCount()) {
        return std::string();
    }
    return lines_[static_cast<size_t>(Index)];
}

std::string TFormNorvLog::LogFileName()
{
    return DataFolder + ExeBaseName + ".log";
}

void TFormNorvLog::SaveToLogFile()
{
    AppendToLogFile(TextCodec::Utf8ToWin1252(NowText() + " Terminated") + "\r\n\r\n");
}

void TFormNorvLog::AppendToLogFile(const std::string &Tail)
{
    if (written_ == lines_.size() && Tail.empty()) {
        return;
    }
    // Something else at the log's name (a link someone put there, a pipe) was named once and
    // is left as it is.
    if (refused_)
        return;
    const std::string name = LogFileName();
    std::string out;
    for (size_t i = written_; i < lines_.size(); ++i) {
        out += TextCodec::Utf8ToWin1252(lines_[i]) + "\r\n";
    }
    out += Tail;
    std::string error;
    if (!AppendToRegularFile(name, out, error)) {
        struct stat st {};
        refused_ = ::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        throw std::runtime_error(error + ": the log is not written there");
    }
    written_ = lines_.size();
}

void TFormNorvLog::closeEvent(QCloseEvent *Event)
{
    // Only the end of the program may close the log.
    if (!AppTerminating) {
        Event->ignore();
        return;
    }
    // An exception must not cross the toolkit's event dispatch: a log file
    // that cannot be written is reported on the console and not saved.
    try {
        SaveToLogFile();
    } catch (const std::exception &e) {
        UnattendedRun::Say(e.what());
    }
    Event->accept();
}

void TFormNorvLog::reject()
{
    // Escape must not hide the window behind the toggle's back.
}

void TFormNorvLog::FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers)
{
    if (Key == Qt::Key_L && (Modifiers & Qt::ControlModifier) && (Modifiers & Qt::AltModifier) &&
        LogWindow != nullptr) {
        LogWindow->setVisible(!LogWindow->isVisible());
    }
}

bool TFormNorvLog::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() == QEvent::KeyPress && Watched->isWidgetType()) {
        auto *k = static_cast<QKeyEvent *>(Event);
        if (k->key() == Qt::Key_L && (k->modifiers() & Qt::ControlModifier) && (k->modifiers() & Qt::AltModifier)) {
            FormKeyDown(k->key(), k->modifiers());
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}
