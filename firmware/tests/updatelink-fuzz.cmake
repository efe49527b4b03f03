# The analyzer's record and its answers to the firmware update engine, over a pseudo-terminal.
q60_add_fuzz(UpdateLinkFuzz SOURCES ${PROJECT_SOURCE_DIR}/firmware/fuzz/UpdateLinkFuzz.cpp
  LIBS q60access q60fuzzsupport z INCLUDES ${PROJECT_SOURCE_DIR}/analyzer/tests
  CORPUS ${PROJECT_SOURCE_DIR}/firmware/fuzz/updatelink_corpus)
