# The sensor update workers, their dispatcher and the PLD batches, against sensors the
# tests play themselves.
q60_add_gtest(UnitUpdateThreadTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitUpdateThreadTest.cpp
  LIBS q60canaddress TIMEOUT 120 TSAN)
q60_add_gtest(UnitSensorUpdateSimTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSensorUpdateSimTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 240 TSAN)
target_compile_definitions(UnitSensorUpdateSimTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
add_dependencies(UnitSensorUpdateSimTest canusb q60canhub q60sim vme2)
