# The configuration run in its unattended, production and old-software forms, against
# the simulator's sensors.
q60_add_gtest(UnitConfigurationRunTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitConfigurationRunTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 300)
target_compile_definitions(UnitConfigurationRunTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitConfigurationRunTest canusb q60canhub q60sim)
