# Start-up: the command line and the "-t" correction-table file.
target_sources(q60canaddress PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitCanAddressOptions.cpp)
