# The analyzer query dialog, shared with the update program.
target_sources(q60assignunits PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitFormAnaQueryOptions.cpp)
