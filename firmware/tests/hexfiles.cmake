q60_add_gtest(UnitNorvHexFilesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvHexFilesTest.cpp LIBS q60base)
q60_add_fuzz(HexFilesFuzz SOURCES ${PROJECT_SOURCE_DIR}/firmware/fuzz/HexFilesFuzz.cpp LIBS q60base
  CORPUS ${PROJECT_SOURCE_DIR}/firmware/fuzz/hexfiles_corpus)
