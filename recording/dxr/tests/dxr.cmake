q60_add_gtest(ChunkCodecTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChunkCodecTest.cpp LIBS dxr)
