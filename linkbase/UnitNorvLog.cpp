#include "UnitNorvLog.h"

#include "Classes.h"
#include "UnitFormNorvLog.h"

#include <QApplication>

TFormNorvLog *LogWindow = nullptr;

void ShowLogWindow(const std::string &Caption)
{
    if (LogWindow == nullptr) {
        LogWindow = new TFormNorvLog(nullptr);
        // A regular end of the event loop saves the log, as the unit's end would.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, LogWindow, [] { FinalizeNorvLog(); });
    }
    LogWindow->setWindowTitle(QString::fromStdString(Caption));
}

void AddLogLine(const std::string &Text)
{
    if (LogWindow != nullptr) {
        LogWindow->AddLine(Text);
    }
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
