# Platform pieces of the base and system services: command line, processes,
# folders and machine facts, version resource, libraries, window messages,
# registry stand-in, message boxes.
target_sources(q60platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpecialFolders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionResource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DynLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dialogs.cpp)
target_link_libraries(q60platform PUBLIC ${CMAKE_DL_LIBS})
