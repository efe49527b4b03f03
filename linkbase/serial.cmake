# Serial port wrapper.
target_sources(q60base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitNorvComPort.cpp)
