q60_add_gtest(UnitProtocolStackTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitProtocolStackTest.cpp LIBS q60canframework TIMEOUT 60)
