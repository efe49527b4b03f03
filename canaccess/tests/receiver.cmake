# The receiver's tests play sensors and analyzers as a second node on the simulated bus.
q60_add_gtest(UnitKeloCANReceiverTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANReceiverTest.cpp
  LIBS q60access q60testsupport TIMEOUT 120 TSAN)
target_compile_definitions(UnitKeloCANReceiverTest PRIVATE
  CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
  CAN_BUS_PEER="${CMAKE_BINARY_DIR}/tests/CanBusPeer")
add_dependencies(UnitKeloCANReceiverTest canusb CanBusPeer)
