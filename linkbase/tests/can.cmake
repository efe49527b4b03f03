q60_add_gtest(UnitNorvCANTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvCANTest.cpp LIBS q60base)
q60_add_gtest(UnitKeloCANTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANTest.cpp LIBS q60base)
