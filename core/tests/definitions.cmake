set(_q60_definitions_tests ${CMAKE_CURRENT_LIST_DIR})
q60_add_gtest(UnitNorvTextFileCodingTest SOURCES ${_q60_definitions_tests}/UnitNorvTextFileCodingTest.cpp
  LIBS q60base)
