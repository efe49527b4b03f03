# Serial port component over termios and the COM-name ports table.
target_sources(q60platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPortInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPortTermios.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComPortTable.cpp)
