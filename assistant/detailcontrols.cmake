# The lists and small tables of the detail pages filled from the records, and the context
# menus of the detail tables.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitDetailControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitDetailControls.h)
