q60_add_fuzz(DxrChunkDecoderFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChunkDecoderFuzz.cpp LIBS dxr
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/chunk)
q60_add_fuzz(DxrFileDecoderFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileDecoderFuzz.cpp LIBS dxr
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/file)
