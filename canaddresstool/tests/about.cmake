q60_add_gtest(UnitAboutFormTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitAboutFormTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
target_compile_definitions(UnitAboutFormTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitAboutFormTest canusb q60canhub q60sim)
