# Sensor updates: the worker threads and their dispatcher, the firmware, PLD and EEPROM
# image workers. The PLD worker loads the library stand-in at run time.
target_sources(q60canaddress PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitUpdateThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnituCUpdate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitPldUpdate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitConfigUpdate.cpp)
target_link_libraries(q60canaddress PUBLIC q60vmeapi)
add_dependencies(q60canaddress vme2)
