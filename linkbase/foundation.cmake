# Base services and the log window.
target_sources(q60base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvStrings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvNumbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormNorvLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitNorvLog.cpp)
