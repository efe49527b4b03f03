# The sensor assignment tool's units: grid, detection, signal ring and its
# function-area window, and the main window (the program itself: program.cmake).
target_sources(q60assignunits PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloSignalRingBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloAssignGrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloAssignDetection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloAssignSwitches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloFAWinRingBuffer.cpp)
