q60_add_gtest(UnitNorvCANTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvCANTest.cpp LIBS q60base)
