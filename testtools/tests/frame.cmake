# The common main window of the communication test tools, on the offscreen platform.
q60_add_gtest(UnitFormKeloComTestWinTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloComTestWinTest.cpp
  LIBS q60base q60testsupport TIMEOUT 120)
# The tools' program frame in its unattended mode, each case a process of its own.
q60_add_gtest(TestToolProgramBoxesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestToolProgramBoxesTest.cpp
  LIBS vkxtestunits q60testsupport TIMEOUT 120)
