# Q60Desk's main window: action rules and texts without a screen, the search end to end.
q60_add_gtest(DevListRulesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevListRulesTest.cpp LIBS q60desk)
q60_add_gtest(DevListTextsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevListTextsTest.cpp LIBS q60desk)
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(Q60DeskSearchTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/Q60DeskSearchTest.cpp
    LIBS q60desk q60simclient q60testsupport z TIMEOUT 300)
  target_include_directories(Q60DeskSearchTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_gtest(Q60DeskScreenTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/Q60DeskScreenTest.cpp
    LIBS q60desk q60simclient q60testsupport z TIMEOUT 120)
  target_include_directories(Q60DeskScreenTest PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
endif()
q60_add_gtest(Q60DeskProgramTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/Q60DeskProgramTest.cpp LIBS q60testsupport TIMEOUT 120)
add_dependencies(Q60DeskProgramTest Q60Desk)
