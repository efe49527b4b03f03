q60_add_gtest(UnitEepromImageTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitEepromImageTest.cpp
  LIBS q60canaddress TIMEOUT 60)
q60_add_gtest(UnitSensorEepromTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSensorEepromTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 180 TSAN)
target_compile_definitions(UnitSensorEepromTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitSensorEepromTest canusb q60canhub q60sim)
