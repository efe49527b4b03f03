# Q60Desk's main window with the device search, its action rules and texts, and the program.
target_sources(q60desk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloDevListActions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitKeloDevListTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitFormKeloDevList.cpp)
set_target_properties(q60desk PROPERTIES AUTOMOC ON)
q60_add_program(Q60Desk DESCRIPTION "KELO device desk" SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp LIBS q60desk)
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_bench(Q60DeskSearchBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/Q60DeskSearchBench.cpp
    LIBS q60desk q60simclient z)
  if(TARGET Q60DeskSearchBench)
    target_include_directories(Q60DeskSearchBench PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
  endif()
endif()
