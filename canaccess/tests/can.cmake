# A library that lacks all but one entry point, for the binding failure.
add_library(canpartial SHARED ${CMAKE_CURRENT_LIST_DIR}/CanPartialLib.cpp)
set_target_properties(canpartial PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

q60_add_gtest(UnitKeloCANClTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANClTest.cpp LIBS q60access q60testsupport TIMEOUT 120 TSAN)
target_compile_definitions(UnitKeloCANClTest PRIVATE
  CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
  CAN_PARTIAL_FOLDER="${CMAKE_BINARY_DIR}/tests/"
  CAN_BUS_PEER="${CMAKE_BINARY_DIR}/tests/CanBusPeer")
add_dependencies(UnitKeloCANClTest canusb canacpci canpartial CanBusPeer)
