#include "UnitNorvLog.h"

#include "Classes.h"
#include "UnitFormNorvLog.h"

#include <QApplication>
#include <QThread>

TFormNorvLog *LogWindow = nullptr;

void ShowLogWindow(const std::string &Caption)
{
    // A program without widgets keeps no window; its log lines are dropped.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    if (LogWindow == nullptr) {
        LogWindow = new TFormNorvLog(nullptr);
        // A regular end of the event loop saves the log, as the unit's end would.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, LogWindow, [] { FinalizeNorvLog(); });
    }
    LogWindow->setWindowTitle(QString::fromStdString(Caption));
}

void AddLogLine(const std::string &Text)
{
    TFormNorvLog *w = LogWindow;
    if (w == nullptr) {
        return;
    }
    if (QThread::currentThread() != w->thread()) {
        // A worker thread never touches the window: the line is handed to
        // the GUI thread, which appends it in order.
        QMetaObject::invokeMethod(w, [w, Text] { w->AddLine(Text); }, Qt::QueuedConnection);
        return;
    }
    w->AddLine(Text);
}

void LogTextFile(const std::string &FileName)
{
    try {
        TStringList list;
        list.SetCapacity(1000);
        if (!list.LoadFromFile(FileName)) {
            return;
        }
        if (LogWindow != nullptr) {
            LogWindow->AddLine(FileName + " read:");
            for (int i = 0; i < list.Count(); ++i) {
                LogWindow->AddLine(list[i]);
            }
            LogWindow->AddLine("End of ini file");
        }
    } catch (...) {
    }
}

void FinalizeNorvLog()
{
    TFormNorvLog *w = LogWindow;
    if (w == nullptr) {
        return;
    }
    try {
        w->close();
    } catch (...) {
        // Nothing is saved when the log file cannot be written.
    }
    LogWindow = nullptr;
    delete w;
}
