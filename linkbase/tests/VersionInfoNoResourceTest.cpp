/*
 * Checks that TVersionInfo in a program lacking version data answers with empty texts, through the
 * lookup by key and the named accessor alike.
 */
#include "VersionInfo.h"

#include <gtest/gtest.h>

// Built without a version table: every key reads ''.
TEST(VersionInfo, ProgramWithoutTableYieldsEmptyTexts)
{
    TVersionInfo vi(nullptr);
    for (const char *key : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                            "LegalTradeMarks", "OriginalFileName", "ProductName", "ProductVersion", "Comments",
                            "Author"}) {
        EXPECT_EQ(vi.ValueOf(key), "") << key;
    }
    EXPECT_EQ(vi.ProductVersion(), "");
}
