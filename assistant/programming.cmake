# Programming the configuration block and the result file.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitConfigProgramming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitConfigProgramming.h)
# The programming page of the wizard.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitProgrammingPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitProgrammingPage.h)
