q60_add_gtest(UnitCanAddressOptionsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressOptionsTest.cpp
  LIBS q60canaddress q60testsupport TIMEOUT 60)
