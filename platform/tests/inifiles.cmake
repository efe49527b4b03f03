q60_add_gtest(IniFilesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/IniFilesTest.cpp LIBS q60platform q60testsupport)
q60_add_fuzz(IniFilesFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/IniFilesFuzz.cpp LIBS q60platform q60fuzzsupport
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/inifiles_corpus)
