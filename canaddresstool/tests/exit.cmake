q60_add_gtest(UnitCanAddressExitTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressExitTest.cpp
  LIBS q60canaddress q60testsupport TIMEOUT 60)
