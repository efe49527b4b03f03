# Data sets, the auto-program parameter list and the batch read-out file.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitDataSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitDataSet.h)
