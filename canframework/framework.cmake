# Protocol stacks, buffers, queues and message threads, the serial port.
target_sources(q60canframework PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitProtocolStack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitMessageThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitRS232Port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RS232Termios.cpp)
