# The assignment grid, the signal ring's window and the switch table, without a device.
q60_add_gtest(KeloAssignUnitsTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloAssignGridTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloFAWinRingBufferTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeloAssignSwitchesTest.cpp
  LIBS q60assignunits q60testsupport)
# Detection accumulators and the signal ring are shared between threads.
q60_add_gtest(KeloAssignThreadsTest TSAN SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloAssignDetectionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloSignalRingBufferTest.cpp
  LIBS q60assignunits)
