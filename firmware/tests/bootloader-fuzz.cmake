# The bootstrap loader's and the monitor's answers to Q60_Boot, over a pseudo-terminal.
q60_add_fuzz(BootLoaderFuzz SOURCES ${PROJECT_SOURCE_DIR}/firmware/boot/fuzz/BootLoaderFuzz.cpp
  LIBS q60bootunits q60fuzzsupport z INCLUDES ${PROJECT_SOURCE_DIR}/analyzer/tests
  CORPUS ${PROJECT_SOURCE_DIR}/firmware/boot/fuzz/bootloader_corpus)
