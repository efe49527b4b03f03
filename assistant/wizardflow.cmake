# The wizard's page flow and address checks, the quick page with its record mapping, and
# the tables of the detail pages.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitWizardFlow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitWizardFlow.h
  ${CMAKE_CURRENT_LIST_DIR}/UnitQuickConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitQuickConfig.h
  ${CMAKE_CURRENT_LIST_DIR}/UnitQuickConfPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitQuickConfPage.h
  ${CMAKE_CURRENT_LIST_DIR}/UnitDetailGrids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitDetailGrids.h)
