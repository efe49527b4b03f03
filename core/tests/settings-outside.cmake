# Settings and language files from outside (ranges, sizes, markup, comments). The huge
# language section takes about 20 s of processor time in one pass (minutes of wall time on a
# loaded machine); a reader that compares every key with every other needs hours.
q60_add_gtest(SettingsOutsideTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsOutsideTest.cpp
  LIBS q60base q60testsupport TIMEOUT 600)
