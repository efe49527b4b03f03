# Line load of a firmware update per byte written (not part of ctest).
q60_add_bench(UpdateLineBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/UpdateLineBench.cpp LIBS q60access z)
if(TARGET UpdateLineBench)
  target_include_directories(UpdateLineBench PRIVATE ${PROJECT_SOURCE_DIR}/analyzer/tests)
endif()
