# Definition files: the text-file coder, the catalogue of sensor, analyzer and
# element-combination definitions and the matching of cycle tables.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvTextFileCoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloCycleTabList.cpp)
