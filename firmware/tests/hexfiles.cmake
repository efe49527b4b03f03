q60_add_gtest(UnitNorvHexFilesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvHexFilesTest.cpp LIBS q60base)
