# The signal graph: recording metadata, the series store with its level of
# detail, signal files (DXR and SIG 1 to 5), the graph window and the
# open-signal-file dialog.
find_package(QCustomPlotQt6 REQUIRED)
target_sources(q60desk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60Windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloSignalSeries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloSignalFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloFAGraph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloInfoColumns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloSigFileScan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloOpenSigFile.cpp)
target_link_libraries(q60desk PUBLIC QCustomPlotQt6::QCustomPlotQt6)
q60_add_bench(GraphBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/GraphBench.cpp LIBS q60desk)
q60_add_fuzz(SignalFileOpenFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/SignalFileOpenFuzz.cpp LIBS q60desk q60fuzzsupport
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/signal_corpus)
