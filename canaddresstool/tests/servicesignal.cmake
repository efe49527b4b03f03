# The sensors behind an analyzer's service port: the scan's list and the signal view with
# the analyzer's value stream.
q60_add_gtest(UnitCanAddressServiceSignalTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressServiceSignalTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240)
add_dependencies(UnitCanAddressServiceSignalTest q60sim)
