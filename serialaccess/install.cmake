# Installation mode and the sensor search through the analyzer.
target_sources(q60access PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ComInstall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ComSensors.cpp)
