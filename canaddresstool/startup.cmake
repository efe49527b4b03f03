# Start-up: the command line and the "-t" correction-table file.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressOptions.cpp)
# The rules of the bus scan, the system check and the automatic result file.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitSensorList.cpp)
