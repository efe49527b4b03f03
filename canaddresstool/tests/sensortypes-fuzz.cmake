# "Sensortypes.txt" as the production form reads it.
q60_add_fuzz(SensorTypesFuzz SOURCES ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/sensortypes/SensorTypesFuzz.cpp
  LIBS q60canaddress q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/canaddresstool/fuzz/sensortypes/corpus)
