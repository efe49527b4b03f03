// HEX lines of a memory image reach the program's log window.
#include "UnitFormNorvLog.h"
#include "UnitNorvHexFiles.h"
#include "UnitNorvLog.h"
#include "UnitNorvMemCl.h"
#include "UnitNorvSystem.h"
#include "Q60TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The log window is a Qt widget and needs an application object first, so SetUp calls this before
// anything else.
QApplication &App() { return q60test::App("MemImageLogTest"); }

class MemImageLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(dir_.isValid());
        DataFolder = dir_.path().toStdString() + "/";
        ExeBaseName = "MemImageLogTest";
    }
    void TearDown() override
    {
        // The flag is a global of the program. It is set only while the log is finalized and put
        // back for the next test.
        AppTerminating = true;
        FinalizeNorvLog();
        AppTerminating = false;
    }
    QTemporaryDir dir_;
};

} // namespace

TEST_F(MemImageLog, RangeAndRecordLinesGoToTheLogWindow)
{
    TNorvMem mem;
    int err = 0;
    // Without a log window the lines are dropped, and the call still succeeds.
    ASSERT_TRUE(mem.LogRangeAsHex(32, false, 0x4000, 0x403F, err));

    ShowLogWindow("Log");
    ASSERT_NE(LogWindow, nullptr);
    const int before = LogWindow->LineCount();
    const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(mem.AddBuffer(0x4000, 4, err, data, 2));
    // 0x4000 to 0x4023 are 36 bytes: one address record, one record of 32 bytes and one of 4.
    // Bytes never written appear as FF.
    ASSERT_TRUE(mem.LogRangeAsHex(32, false, 0x4000, 0x4023, err));
    ASSERT_EQ(LogWindow->LineCount(), before + 3);
    // The type 2 record holds the segment 0x0400, which is 0x4000 / 16, so the data records start
    // at offset 0.
    EXPECT_EQ(LogWindow->Line(before), ":020000020400F8");
    EXPECT_EQ(LogWindow->Line(before + 1).substr(0, 17), ":20000000DEADBEEF");
    EXPECT_EQ(LogWindow->Line(before + 2), ":04002000FFFFFFFFE0");
    // The range ends just past 0xFFFFF. It is refused before any line is logged.
    EXPECT_FALSE(mem.LogRangeAsHex(32, false, 0xFFFF0, 0x100000, err));
    EXPECT_EQ(err, 5536);
    EXPECT_EQ(LogWindow->LineCount(), before + 3);

    LogHexRecord(0x2A5C, 0, data, 3);
    // The bytes add up to 0x2D2; the checksum is the two's complement of the low byte D2, which is
    // 2E.
    EXPECT_EQ(LogWindow->Line(LogWindow->LineCount() - 1), ":032A5C00DEADBE2E");
}
