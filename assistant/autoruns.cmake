# The batch read-out, the batch data set and the automatic programming.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitAutoRuns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitAutoRuns.h)
