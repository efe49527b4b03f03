/*
 * Checks how Windows DLL and function names become Linux ones, first as plain strings, then by
 * loading a real library, calling it and unloading it.
 */
#include "CommandLine.h"
#include "DynLib.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

TEST(DynLib, NameMapping)
{
    EXPECT_EQ(SharedObjectName("CANUSB.DLL"), "libcanusb.so");
    EXPECT_EQ(SharedObjectName("CANACPCI.DLL"), "libcanacpci.so");
    EXPECT_EQ(SharedObjectName("libvme2.dll"), "libvme2.so");
    EXPECT_EQ(SharedObjectName("C:\\x\\..\\/evil/Name.Dll"), "libname.so");   // folders never pass
    EXPECT_EQ(UndecoratedName("_CANPC_reset_board@0"), "CANPC_reset_board");
    EXPECT_EQ(UndecoratedName("_INIPC_initialize_board@4"), "INIPC_initialize_board");
    EXPECT_EQ(UndecoratedName("prepareProgramming"), "prepareProgramming");
    // A leading underscore without @ and a number is no full decoration, so the name stays whole.
    EXPECT_EQ(UndecoratedName("_plain"), "_plain");
    EXPECT_EQ(UndecoratedName("name@x"), "name@x");
}

TEST(DynLib, LoadsBesideTheProgramAndBindsUndecoratedNames)
{
    TDynLib lib;
    std::string error;
    ASSERT_TRUE(lib.Load("DynTest.DLL", error)) << error;
    EXPECT_EQ(lib.Path(), ExtractFilePath(ExecutablePath()) + "libdyntest.so");
    using AddFn = int (*)(int, int);
    // The 8 counts argument bytes, two ints of 4; the library exports plain DynTestAdd, so only
    // the stripped name can be found.
    auto add = reinterpret_cast<AddFn>(lib.Symbol("_DynTestAdd@8"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(lib.Symbol("_Missing@0"), nullptr);
    // From here on add points into an unloaded library and must not be called.
    lib.Unload();
    EXPECT_FALSE(lib.Loaded());
    EXPECT_EQ(lib.Symbol("DynTestAdd"), nullptr);

    EXPECT_FALSE(lib.Load("NOSUCH.DLL", error));
    EXPECT_FALSE(error.empty());
}
