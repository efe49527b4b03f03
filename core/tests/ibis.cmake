q60_add_gtest(UnitKeloIBISTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloIBISTest.cpp LIBS q60base)
