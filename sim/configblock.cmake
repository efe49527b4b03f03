# Configuration blocks of each kernel and parameter version, for the configuration assistant.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimConfigBlock.cpp)
