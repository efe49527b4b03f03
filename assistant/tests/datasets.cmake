q60_add_gtest(UnitDataSetTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitDataSetTest.cpp
  LIBS q60assistant q60testsupport TIMEOUT 60)
