# The analyzer's processor in its bootstrap mode, for the boot tool.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimBoot.cpp)
