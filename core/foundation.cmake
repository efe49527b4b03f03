# System services; the termination signals that end a program as it ends by itself; the one
# reading of every program's command line.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminationSignals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SwitchGrammar.cpp)
