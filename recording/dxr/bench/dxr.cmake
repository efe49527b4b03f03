q60_add_bench(DxrWriteCacheBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriteCacheBench.cpp LIBS dxr)
q60_add_bench(DxrCycleBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CycleBench.cpp LIBS dxr)
