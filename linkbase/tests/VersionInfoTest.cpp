#include "VersionInfo.h"

#include "CommandLine.h"
#include "UnitNorvSystem.h"

#include <QPointer>

#include <gtest/gtest.h>

// This test program carries a version table (see tests/foundation.cmake).
TEST(VersionInfo, ReadsTheProgramsTable)
{
    TVersionInfo vi(nullptr);
    EXPECT_EQ(vi.CompanyName(), "norv-Haus");
    EXPECT_EQ(vi.FileDescription(), "Version table test");
    EXPECT_EQ(vi.FileVersion(), "3.25.1");
    EXPECT_EQ(vi.ProductVersion(), "3.25.1");
    EXPECT_EQ(vi.InternalName(), "VersionInfoTest");
    EXPECT_EQ(vi.OriginalFilename(), "VersionInfoTest");
    EXPECT_EQ(vi.ValueOf("OriginalFileName"), "VersionInfoTest");
    EXPECT_EQ(vi.Comments(), "with \"quotes\" and \\ backslash");
    EXPECT_EQ(vi.Author(), "padded");          // trimmed
    EXPECT_EQ(vi.LegalTradeMarks(), "");        // empty values are dropped
    EXPECT_EQ(vi.ValueOf("NoSuchKey"), "");
}

TEST(VersionInfo, ExecutableTimestampIsTheFileTime)
{
    TVersionInfo vi(nullptr);
    const TDateTime t = vi.ExecutableTimestamp();
    EXPECT_GT(t, 0);
    EXPECT_DOUBLE_EQ(t, FileDateTime(ExecutablePath()));
    EXPECT_DOUBLE_EQ(vi.ExecutableTimestamp(), t);
}

TEST(VersionInfo, FreedWithItsOwner)
{
    auto *owner = new QObject();
    // QPointer becomes null when its object is destroyed, so the check after the delete touches no
    // freed memory; a raw pointer would dangle.
    QPointer<TVersionInfo> vi = new TVersionInfo(owner);
    EXPECT_EQ(vi->ProductName(), "Q60 Suite");
    delete owner;
    EXPECT_TRUE(vi.isNull());
}

TEST(VersionInfo, SystemServicesTakeProductVersionAndCopyright)
{
    EXPECT_EQ(ExeProductVersion, "3.25.1");
    EXPECT_EQ(ExeLegalNotice, "\xC2\xA9 norv-Haus");
    EXPECT_EQ(GetExeProductVersion(), "3.25.1");
}
