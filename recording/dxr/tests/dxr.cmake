q60_add_gtest(ChunkCodecTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChunkCodecTest.cpp LIBS dxr)
q60_add_gtest(ContainersTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContainersTest.cpp LIBS dxr)
q60_add_gtest(HostInfoTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostInfoTest.cpp LIBS dxr)
q60_add_gtest(WriteCacheTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriteCacheTest.cpp LIBS dxr)
