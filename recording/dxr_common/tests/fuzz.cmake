# Damaged files through the flat decoder functions, as a chunk file and as a signal file.
q60_add_fuzz(DxrCommonDecoderFuzz SOURCES ${PROJECT_SOURCE_DIR}/recording/dxr_common/fuzz/DecoderFlatFuzz.cpp
  LIBS dxr_common dxr_kq60w dxr q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/recording/dxr_common/fuzz/corpus)
