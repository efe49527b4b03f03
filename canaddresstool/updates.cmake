# Sensor updates: the worker threads and their dispatcher, the firmware, PLD and EEPROM
# image workers. The PLD worker loads the library stand-in at run time.
target_sources(q60canaddress PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitUpdateThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnituCUpdate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitPldUpdate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitConfigUpdate.cpp)
target_link_libraries(q60canaddress PUBLIC q60vmeapi)
add_dependencies(q60canaddress vme2)
# The correction tables in the sensors' flash and their text files.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitCorrectionTables.cpp)
# The rules and the shared frame of the sensor update dialogs.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitUpdateRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitSensorUpdateForm.cpp)
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitSensorUpdateDialogs.cpp)
# The correction-table editor, its table choice and the EEPROM hex editor.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitTableForms.cpp)
# The dialogs of the sensor configuration run.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitConfigureForms.cpp)
# The update half's operations of the main window and its configuration run.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressUpdates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitConfigurationRun.cpp)
