# CAN device search: the device classes, the interrogation of a bus and the
# function areas built from it.
target_sources(q60access PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANDev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCANSearch.cpp)
