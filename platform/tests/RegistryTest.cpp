#include "Registry.h"

#include "SysUtils.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

TEST(Registry, KeysAndValues)
{
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/sub/Registry.ini";
    TRegistry reg(file);
    reg.RootKey = HKEY_CURRENT_USER;
    EXPECT_FALSE(reg.OpenKey("Software\\norv", false));
    EXPECT_FALSE(reg.WriteString("x", "y"));             // no key open
    ASSERT_TRUE(reg.OpenKey("\\Software\\norv\\Q60Desk", true));
    EXPECT_TRUE(reg.WriteString("", "default"));
    EXPECT_TRUE(reg.WriteString("Port", "COM3"));
    EXPECT_EQ(reg.ReadString("port"), "COM3");           // names ignore case
    EXPECT_EQ(reg.ReadString(""), "default");
    EXPECT_EQ(reg.ReadString("missing"), "");
    EXPECT_TRUE(reg.ValueExists("PORT"));
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"", "Port"}));
    reg.CloseKey();

    // Another object (another program) sees the same store.
    TRegistry other(file);
    other.RootKey = HKEY_CURRENT_USER;
    EXPECT_TRUE(other.KeyExists("software\\NORV"));
    ASSERT_TRUE(other.OpenKeyReadOnly("Software\\norv"));
    EXPECT_EQ(other.GetKeyNames(), std::vector<std::string>{"Q60Desk"});
    EXPECT_EQ(other.ReadString("Port"), "");
    other.RootKey = HKEY_CLASSES_ROOT;
    EXPECT_FALSE(other.KeyExists("Software\\norv"));     // roots are apart

    other.RootKey = HKEY_CURRENT_USER;
    EXPECT_TRUE(other.DeleteKey("Software\\norv"));
    EXPECT_FALSE(other.KeyExists("Software\\norv\\Q60Desk"));
    EXPECT_FALSE(other.KeyExists("Software"));
}

TEST(Registry, UnwritableStoreFails)
{
    // A store below a file of the test's own: its folder cannot be, and nothing outside the
    // test's folder is asked for.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.path().toStdString() + "/a-file";
    std::ofstream(file) << "";
    TRegistry reg(file + "/Registry.ini");
    EXPECT_FALSE(reg.OpenKey("x", true));
}
