# The values and events of KeloAssign's detection by covering sensors.
q60_add_fuzz(DetectionFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/detection/DetectionFuzz.cpp
  LIBS q60assignunits q60fuzzsupport CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/detection/corpus)
