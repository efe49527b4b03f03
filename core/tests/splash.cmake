# The file-type filters, the splash window and the shared data module.
q60_add_gtest(UnitKeloDialogsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloDialogsTest.cpp LIBS q60base q60testsupport)
q60_add_gtest(UnitFormKeloSplashWinTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloSplashWinTest.cpp
  LIBS q60base Qt6::Test q60testsupport)
# The suite's own version texts, as every program carries them.
q60_add_version_resource(UnitFormKeloSplashWinTest DESCRIPTION "Splash window test")
