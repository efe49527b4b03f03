q60_add_gtest(UnitKeloQ60MemTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60MemTest.cpp LIBS q60base z)
q60_add_gtest(UnitKeloQ60ClTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ClTest.cpp LIBS q60base z)
q60_add_gtest(FARecordingTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FARecordingTest.cpp LIBS q60base)
