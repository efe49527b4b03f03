# Settings and language files from outside (ranges, sizes, markup, comments).
q60_add_gtest(SettingsOutsideTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsOutsideTest.cpp
  LIBS q60base q60testsupport TIMEOUT 120)
