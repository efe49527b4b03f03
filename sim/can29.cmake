# The sensors' application commands and boot loader of the CAN tools on the simulated bus.
target_sources(q60simcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SimCan29.cpp)
