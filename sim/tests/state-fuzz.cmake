# The simulator's state files: the analyzer's flash image and its sensors' EEPROMs.
q60_add_fuzz(SimStateFuzz SOURCES ${PROJECT_SOURCE_DIR}/sim/fuzz/SimStateFuzz.cpp LIBS q60simcore q60fuzzsupport
  CORPUS ${PROJECT_SOURCE_DIR}/sim/fuzz/state_corpus)
