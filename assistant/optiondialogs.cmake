# The option dialogs of the quick page.
target_sources(q60assistant PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UnitOptionDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitOptionDialogs.h)
