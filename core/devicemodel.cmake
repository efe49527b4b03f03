# Device model: devices, cycle tables, type catalogue, function-area registry; recording file names.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitFileNaming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloClLib.cpp)
