# The memory image handed over with "-C", read out and shown on the quick page.
q60_add_fuzz(MemoryImageFuzz SOURCES ${PROJECT_SOURCE_DIR}/assistant/fuzz/memoryimage/MemoryImageFuzz.cpp
  LIBS q60assistant q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/assistant/fuzz/memoryimage/corpus)
