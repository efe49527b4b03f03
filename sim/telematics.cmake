# The telematics module behind an analyzer, with its flash and loader.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimTelematics.cpp)
