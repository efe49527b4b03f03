#pragma once
// Shared set-up of the settings and language tests: a Qt application on the
// offscreen platform, a program folder and data folder of their own in a
// temporary folder, a fixed list of COM names and scripted message boxes.

#include "CommandLine.h"
#include "Dialogs.h"
#include "UnitNorvComPort.h"
#include "UnitNorvSystem.h"

#include "Q60TestSupport.h"

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

class QtTestEnvironment : public q60test::AppEnvironment<QApplication> {
public:
    QtTestEnvironment() : AppEnvironment<QApplication>("settings-test") {}
};

class SettingsFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = q60test::FreshTestFolder("settings");
        std::filesystem::create_directories(root_ / "bin");
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "docs");
        savedExeFolder_ = ExeFolder;
        savedBaseName_ = ExeBaseName;
        savedDataFolder_ = DataFolder;
        savedDocsFolder_ = DocsFolder;
        ExeFolder = (root_ / "bin").string() + "/";
        ExeBaseName = "Q60Desk";
        DataFolder = (root_ / "data").string() + "/";
        DocsFolder = (root_ / "docs").string() + "/";
        ComPortNames().Clear();
        ComPortNames().Add("COM1");
        ComPortNames().Add("COM2");
        Args({});
        DialogScript::Activate();
        DialogScript::ClearHistory();
    }
    void TearDown() override
    {
        DialogScript::Deactivate();
        ResetCommandLine();
        ExeFolder = savedExeFolder_;
        ExeBaseName = savedBaseName_;
        DataFolder = savedDataFolder_;
        DocsFolder = savedDocsFolder_;
        std::filesystem::remove_all(root_);
    }

    void Args(std::vector<std::string> a)
    {
        a.insert(a.begin(), ExeFolder + ExeBaseName);
        SetCommandLine(a);
    }
    std::string IniName() const { return DataFolder + ExeBaseName + ".ini"; }
    static void WriteFile(const std::string &name, const std::string &bytes) { q60test::WriteFile(name, bytes); }
    static std::string ReadFile(const std::string &name) { return q60test::ReadFile(name); }

    std::filesystem::path root_;
    std::string savedExeFolder_, savedBaseName_, savedDataFolder_, savedDocsFolder_;
};

inline std::string JoinList(const TStringList &l)
{
    std::string s;
    for (int i = 0; i < l.Count(); ++i)
        s += (i ? "|" : "") + l[i];
    return s;
}

#include <QPointer>
#include <QTimer>

#include <functional>

// Runs Act on the next modal dialog as soon as it is up (the test's stand-in
// for the user). A dialog that Act leaves open is rejected after a while, so
// that no test can hang on it; Stop() ends the watch.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget *)> act) : act_(std::move(act))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    ~ModalWatcher() { timer_.stop(); }
    int Seen() const { return seen_; }

private:
    void Poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w) {
            current_ = nullptr;
            return;
        }
        if (w != current_) {
            current_ = w;
            polls_ = 0;
            ++seen_;
            act_(w);
            return;
        }
        if (++polls_ > 400)
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
    }
    std::function<void(QWidget *)> act_;
    QTimer timer_;
    QPointer<QWidget> current_;
    int seen_ = 0;
    int polls_ = 0;
};
