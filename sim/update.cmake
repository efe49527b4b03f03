# The analyzer's side of a firmware update: RAM window, update module, injected faults.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimUpdate.cpp)
