# Covering an analyzer's sensors in installation mode (control commands COVER, UNCOVER).
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimCover.cpp)
