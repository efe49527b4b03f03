# The function-area windows: the live window of an area with measuring and
# recording, their management from the main window, and the cycle-table window.
target_sources(q60desk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloFAWinModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloFAWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloCycleTabList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloFAWinManager.cpp)
q60_add_bench(FAWinBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/FAWinBench.cpp LIBS q60desk)
