# The replies of a sensor's EEPROM and the image they give.
q60_add_fuzz(SensorEepromFuzz SOURCES ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/sensoreeprom/SensorEepromFuzz.cpp
  LIBS q60canaddress q60fuzzsupport
  INCLUDES ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/common
  CORPUS ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/sensoreeprom/corpus)
