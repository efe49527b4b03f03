set(_q60_definitions_tests ${CMAKE_CURRENT_LIST_DIR})
q60_add_gtest(UnitNorvTextFileCodingTest SOURCES ${_q60_definitions_tests}/UnitNorvTextFileCodingTest.cpp
  LIBS q60base q60testsupport)
q60_add_gtest(UnitKeloCycleTabListTest SOURCES ${_q60_definitions_tests}/UnitKeloCycleTabListTest.cpp
  LIBS q60base q60testsupport)
q60_add_fuzz(DefinitionFilesFuzz SOURCES ${_q60_definitions_tests}/fuzz/DefinitionFilesFuzz.cpp LIBS q60base q60fuzzsupport
  CORPUS ${_q60_definitions_tests}/fuzz/definitions_corpus)
