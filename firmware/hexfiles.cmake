# The Intel HEX unit shared by every program that handles firmware files.
target_sources(q60base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnitNorvHexFiles.cpp)
