# The program itself, unattended against the simulator, to its end.
q60_add_gtest(UnitCanAddressProgramTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressProgramTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
add_dependencies(UnitCanAddressProgramTest KeloCanAddressTool canusb q60canhub q60sim)
