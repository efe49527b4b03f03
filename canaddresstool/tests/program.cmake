q60_add_gtest(UnitSensorListTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSensorListTest.cpp
  LIBS q60canaddress q60testsupport TIMEOUT 60)
# The main window's test is not under ThreadSanitizer yet: its 1366 x 768 paint goes through
# Qt's thread pool, whose internal queue handling (unnamed frames inside Qt) it reports.
q60_add_gtest(UnitCanAddressFormTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressFormTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
target_compile_definitions(UnitCanAddressFormTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitCanAddressFormTest canusb q60canhub q60sim)
q60_add_gtest(UnitCanAddressServicePortTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressServicePortTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240 TSAN)
add_dependencies(UnitCanAddressServicePortTest q60sim)
q60_add_gtest(UnitSensorSignalTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSensorSignalTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240 TSAN)
target_compile_definitions(UnitSensorSignalTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitSensorSignalTest canusb q60canhub q60sim)
