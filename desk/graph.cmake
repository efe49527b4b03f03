# The signal graph: recording metadata, the series store with its level of
# detail, signal files (DXR and SIG 1 to 5), the graph window and the
# open-signal-file dialog.
find_package(QCustomPlotQt6 REQUIRED)
target_sources(q60desk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60Windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloSignalSeries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloSignalFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloFAGraph.cpp)
target_link_libraries(q60desk PUBLIC QCustomPlotQt6::QCustomPlotQt6)
