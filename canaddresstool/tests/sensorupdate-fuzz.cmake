# The replies of the sensor updates: microcontroller, PLD batches, EEPROM image writer.
q60_add_fuzz(SensorUpdateFuzz SOURCES ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/sensorupdate/SensorUpdateFuzz.cpp
  LIBS q60canaddress q60fuzzsupport
  INCLUDES ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/common
  CORPUS ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/sensorupdate/corpus)
