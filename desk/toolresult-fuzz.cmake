# The 5-byte result a tool leaves in "q60config.bin".
q60_add_fuzz(ToolResultFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ToolResultFuzz.cpp LIBS q60desk q60fuzzsupport
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/toolresult_corpus)
