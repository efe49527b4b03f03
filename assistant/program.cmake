# The start-up, the wizard window with its page controls and value grid, and the program.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitAssistantStartup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitValueStringGrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AnaQ60Wizard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitValueStringGrid.h
  ${CMAKE_CURRENT_LIST_DIR}/AnaQ60Wizard.h)
q60_add_program(Q60_Assistant DESCRIPTION "KELO Q60 Configuration Assistant"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  LIBS q60assistant)
set_target_properties(q60assistant PROPERTIES AUTOMOC ON)
