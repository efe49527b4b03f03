# Several people add units to one folder at once; each adds a fragment
# (<piece>.cmake) instead of editing a shared list. This includes them all.
macro(q60_include_fragments)
  file(GLOB _q60_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _q60_fragments)
  foreach(_f IN LISTS _q60_fragments)
    include(${_f})
  endforeach()
endmacro()
