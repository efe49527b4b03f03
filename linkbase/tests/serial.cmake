q60_add_gtest(UnitNorvComPortTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPortTest.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPortHelpersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPortTestMain.cpp
  LIBS q60base TIMEOUT 120)
