# Any bytes as a test tool's auto-communication file.
q60_add_fuzz(AutoCommFileFuzz SOURCES ${PROJECT_SOURCE_DIR}/testtools/fuzz/autocomm/AutoCommFuzz.cpp
  LIBS q60base q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/testtools/fuzz/autocomm/corpus)
