/*
 * Drives the log window through its global functions and checks the lines it holds, its behaviour
 * on screen and the log file it leaves behind. A typical run is ShowLogWindow, then AddLogLine or
 * LogTextFile, then FinalizeNorvLog with AppTerminating set, which appends the lines to the file
 * and resets LogWindow to null. The tests share those globals as well as DataFolder and
 * ExeBaseName, so the fixture sets them before each test and finalizes the window after it.
 */
#include "UnitFormNorvLog.h"
#include "UnitNorvLog.h"
#include "UnitNorvSystem.h"

#include "TextCodec.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <thread>

namespace {

QApplication &App() { return q60test::App("UnitFormNorvLogTest"); }

using q60test::ReadFile;

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets can only be created once a QApplication exists, so this comes first.
        App();
        ASSERT_TRUE(dir_.isValid());
        DataFolder = dir_.path().toStdString() + "/";
        ExeBaseName = "LogTest";
        AppTerminating = false;
    }
    void TearDown() override
    {
        // The window refuses to close while this flag is false, so it is raised for the
        // finalization and lowered again for the next test. Tests that have already finalized come
        // through here with LogWindow null.
        AppTerminating = true;
        FinalizeNorvLog();
        AppTerminating = false;
    }
    // As a member it is deleted after TearDown, so the folder is still there when the finalization
    // writes the log.
    QTemporaryDir dir_;
};

} // namespace

TEST_F(LogWindowTest, LoggingWithoutWindowIsDropped)
{
    // Holds only if the test before this one had its window finalized.
    ASSERT_EQ(LogWindow, nullptr);
    AddLogLine("nobody listens");
    LogTextFile("/etc/hostname");
    EXPECT_EQ(LogWindow, nullptr);
}

TEST_F(LogWindowTest, CreatedHiddenWithTheFiveHeaderLines)
{
    ShowLogWindow("My log");
    ASSERT_NE(LogWindow, nullptr);
    EXPECT_FALSE(LogWindow->isVisible());
    EXPECT_EQ(LogWindow->windowTitle().toStdString(), "My log");
    EXPECT_EQ(LogWindow->size(), QSize(862, 606));
    EXPECT_TRUE(LogWindow->MemoLog->isReadOnly());
    // Of the five header lines, the second, Line(1), is the one whose content is not checked
    // below.
    ASSERT_EQ(LogWindow->LineCount(), 5);
    const std::string first = LogWindow->Line(0);
    // A result of 0 from rfind with start position 0 means that the line begins with this text.
    EXPECT_EQ(first.rfind(DateTimeText(ProgramStartTime) + ", " + GetWindowsUserName() + " @ ", 0), 0u) << first;
    EXPECT_NE(first.find(", OS version " + WindowsVersionNumberText + " " + WindowsNameText), std::string::npos)
        << first;
    EXPECT_EQ(LogWindow->Line(2), ExeBaseName + " " + ExeProductVersion);
    EXPECT_EQ(LogWindow->Line(3), DataFolder);
    EXPECT_EQ(LogWindow->Line(4), DocsFolder);

    TFormNorvLog *same = LogWindow;
    ShowLogWindow("Renamed");
    EXPECT_EQ(LogWindow, same);
    EXPECT_EQ(LogWindow->windowTitle().toStdString(), "Renamed");
}

TEST_F(LogWindowTest, AddLineRules)
{
    ShowLogWindow("log");
    // Lines are counted from here on, so the header lines do not matter.
    const int base = LogWindow->LineCount();
    AddLogLine("");
    EXPECT_EQ(LogWindow->LineCount(), base);
    AddLogLine("a\n\rb\n\rc");
    AddLogLine("lone\rcr and lone\nlf and \r\n pair");
    ASSERT_EQ(LogWindow->LineCount(), base + 2);
    // Each LF CR pair becomes two blanks, while a lone CR, a lone LF and a CR LF pair are kept as
    // they are.
    EXPECT_EQ(LogWindow->Line(base), "a  b  c");
    EXPECT_EQ(LogWindow->Line(base + 1), "lone\rcr and lone\nlf and \r\n pair");
    // One memo line on screen as well.
    EXPECT_EQ(LogWindow->MemoLog->document()->blockCount(), base + 2);
}

TEST_F(LogWindowTest, LinesFromWorkerThreadsArriveOnTheGuiThread)
{
    ShowLogWindow("log");
    const int base = LogWindow->LineCount();
    std::thread worker([] {
        for (int i = 0; i < 50; ++i) {
            AddLogLine("from worker " + std::to_string(i));
        }
    });
    // Joining first makes sure that all 50 calls were made. Handling events then delivers whatever
    // is still queued for this thread.
    worker.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(LogWindow->LineCount(), base + 50);
    EXPECT_EQ(LogWindow->Line(base), "from worker 0");
    EXPECT_EQ(LogWindow->Line(base + 49), "from worker 49");
}

TEST_F(LogWindowTest, LogTextFile)
{
    ShowLogWindow("log");
    const std::string name = DataFolder + "settings.ini";
    {
        // Binary mode keeps the CR LF pairs as written, and the block closes the file before it is
        // read back.
        std::ofstream out(name, std::ios::binary);
        out << "[Main]\r\nKey=Value\r\n";
    }
    const int base = LogWindow->LineCount();
    LogTextFile(name);
    // Heading, two lines of content and the closing line make four; the final line break adds no
    // empty line.
    ASSERT_EQ(LogWindow->LineCount(), base + 4);
    EXPECT_EQ(LogWindow->Line(base), name + " read:");
    EXPECT_EQ(LogWindow->Line(base + 1), "[Main]");
    EXPECT_EQ(LogWindow->Line(base + 2), "Key=Value");
    EXPECT_EQ(LogWindow->Line(base + 3), "End of ini file");

    LogTextFile(DataFolder + "missing.ini");
    // A missing file adds nothing, not even its heading.
    EXPECT_EQ(LogWindow->LineCount(), base + 4);
}

TEST_F(LogWindowTest, CtrlAltLTogglesFromAnyWindow)
{
    ShowLogWindow("log");
    QLineEdit other;
    other.show();
    ASSERT_FALSE(LogWindow->isVisible());

    // Three near misses, each with one part of the key combination wrong.
    QTest::keyClick(&other, Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(&other, Qt::Key_L, Qt::AltModifier);
    QTest::keyClick(&other, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(LogWindow->isVisible());

    // Emptied because the near misses may have typed something, which would spoil the check on the
    // text below.
    other.clear();
    QTest::keyClick(&other, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(LogWindow->isVisible());
    // The key is taken by the toggle, not typed into the edit.
    EXPECT_TRUE(other.text().isEmpty()) << other.text().toStdString();

    QTest::keyClick(LogWindow->MemoLog, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(LogWindow->isVisible());
    // The memo is hidden by now, yet a key sent to it must still bring the window back.
    QTest::keyClick(LogWindow->MemoLog, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(LogWindow->isVisible());
}

TEST_F(LogWindowTest, RefusesToCloseUntilTheProgramEnds)
{
    ShowLogWindow("log");
    LogWindow->show();
    EXPECT_FALSE(LogWindow->close());
    EXPECT_TRUE(LogWindow->isVisible());
    QTest::keyClick(LogWindow, Qt::Key_Escape);
    EXPECT_TRUE(LogWindow->isVisible());
    // Without a file at this point, the check after close() proves that closing wrote it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(TFormNorvLog::LogFileName())));

    AppTerminating = true;
    EXPECT_TRUE(LogWindow->close());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(TFormNorvLog::LogFileName())));
}

TEST_F(LogWindowTest, TwoRunsAppendTwoBlocks)
{
    for (const char *text : {"first run", "second run \xC3\xA9"}) {
        // The previous pass left the flag set, so each simulated run starts by clearing it.
        AppTerminating = false;
        ShowLogWindow("log");
        AddLogLine(text);
        AppTerminating = true;
        FinalizeNorvLog();
        EXPECT_EQ(LogWindow, nullptr);
    }
    const std::string file = ReadFile(DataFolder + "LogTest.log");
    const std::string term = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d Terminated\r\n\r\n)";
    // Each block is five header lines, the text and the closing line with a blank line after it.
    // The two UTF-8 bytes C3 A9 must arrive as the single byte E9. The match covers the whole
    // file, so a lost first block or extra text fails.
    const std::regex block("(?:[^\\r\\n]*\\r\\n){5}first run\\r\\n" + term +
                           "(?:[^\\r\\n]*\\r\\n){5}second run \\xE9\\r\\n" + term);
    EXPECT_TRUE(std::regex_match(file, block)) << file;
}

TEST_F(LogWindowTest, UnwritableLogFileRaisesAndFinalizationSwallowsIt)
{
    ShowLogWindow("log");
    // A folder that cannot be, below a file of the test's own: never one outside its folder,
    // which a run as root could make.
    const std::string file = dir_.path().toStdString() + "/a-file";
    std::ofstream(file) << "";
    DataFolder = file + "/";
    EXPECT_THROW(LogWindow->SaveToLogFile(), std::runtime_error);
    AppTerminating = true;
    // The same failed save must not escape here, and the window must be gone all the same.
    FinalizeNorvLog();
    EXPECT_EQ(LogWindow, nullptr);
}
