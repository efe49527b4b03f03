# CAN identifiers and device numbers, the sensor assignment objects.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvCAN.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCAN.cpp)
