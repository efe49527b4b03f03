q60_add_gtest(UnitConfigProgrammingTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitConfigProgrammingTest.cpp
  LIBS q60assistant q60testsupport q60simclient TIMEOUT 240 TSAN)
