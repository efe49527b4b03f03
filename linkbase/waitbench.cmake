# The protocol client's round trips against a bare client, both on the simulator.
if(EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  q60_add_bench(VkxRoundTripBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/VkxRoundTripBench.cpp
    LIBS q60base q60simclient)
endif()
