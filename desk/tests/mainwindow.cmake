# Q60Desk's main window: action rules and texts without a screen, the search end to end.
q60_add_gtest(DevListRulesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevListRulesTest.cpp LIBS q60desk)
q60_add_gtest(DevListTextsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevListTextsTest.cpp LIBS q60desk)
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(Q60DeskSearchTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/Q60DeskSearchTest.cpp
    LIBS q60desk q60simclient q60testsupport z TIMEOUT 300)
  target_include_directories(Q60DeskSearchTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  target_compile_definitions(Q60DeskSearchTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/"
    Q60_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/sim/scenarios/")
  add_dependencies(Q60DeskSearchTest canusb q60canhub q60sim)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(Q60DeskScreenTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/Q60DeskScreenTest.cpp
    LIBS q60desk q60simclient q60testsupport z TIMEOUT 120)
  target_include_directories(Q60DeskScreenTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  target_compile_definitions(Q60DeskScreenTest PRIVATE CAN_LIBRARY_FOLDER="${Q60_BIN_DIR}/")
  add_dependencies(Q60DeskScreenTest canusb q60canhub q60sim)
endif()
q60_add_gtest(Q60DeskProgramTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/Q60DeskProgramTest.cpp LIBS q60testsupport TIMEOUT 120)
add_dependencies(Q60DeskProgramTest Q60Desk)
