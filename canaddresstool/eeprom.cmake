# The sensor EEPROM image and its access over the sensor bus.
target_sources(q60canaddress PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitEepromImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitSensorEeprom.cpp)
