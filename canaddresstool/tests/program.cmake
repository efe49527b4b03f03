q60_add_gtest(UnitSensorListTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSensorListTest.cpp
  LIBS q60canaddress q60testsupport TIMEOUT 60)
# The window and service-port tests are not under ThreadSanitizer yet: their paints go
# through Qt's pooled image threads, and the service-port start outlasts its reply windows there.
q60_add_gtest(UnitCanAddressFormTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressFormTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
target_compile_definitions(UnitCanAddressFormTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitCanAddressFormTest canusb q60canhub q60sim)
q60_add_gtest(UnitCanAddressServicePortTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressServicePortTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
add_dependencies(UnitCanAddressServicePortTest q60sim)
q60_add_gtest(UnitSensorSignalTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSensorSignalTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
target_compile_definitions(UnitSensorSignalTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitSensorSignalTest canusb q60canhub q60sim)
