q60_add_gtest(UnitProtocolStackTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitProtocolStackTest.cpp LIBS q60canframework TIMEOUT 60)
q60_add_gtest(UnitMessageThreadTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitMessageThreadTest.cpp LIBS q60canframework TIMEOUT 120)
