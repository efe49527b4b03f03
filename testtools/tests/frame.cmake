# The common main window of the communication test tools, on the offscreen platform.
q60_add_gtest(UnitFormKeloComTestWinTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloComTestWinTest.cpp
  LIBS q60base q60testsupport TIMEOUT 120)
