# The telematics module: its settings with their dialog, its software update and the HEX file
# it is read from.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitZmsHexFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitZmsHexFile.h
  ${CMAKE_CURRENT_LIST_DIR}/UnitTelematics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitTelematics.h
  ${CMAKE_CURRENT_LIST_DIR}/UnitZoraveForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitZoraveForm.h)
