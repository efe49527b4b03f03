# Q60Desk as the suite's launcher and desk: starting the tools, the boot-port
# dialog, function-area description files, the settings dialog, layouts and the
# settings save, the smaller main-window commands and the workers' desk.
target_sources(q60desk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloDeskTools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloBootPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloDeskCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloKfaFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloEditISettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloDevListLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloWorkersDesk.cpp)
q60_add_fuzz(KfaFileFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/KfaFileFuzz.cpp LIBS q60desk q60fuzzsupport
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/kfa_corpus)
