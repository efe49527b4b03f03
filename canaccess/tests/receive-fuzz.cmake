# Random read records from the adapter library through the receive step and the dispatch.
q60_add_fuzz(CanReceiveFuzz SOURCES ${PROJECT_SOURCE_DIR}/canaccess/fuzz/CanReceiveFuzz.cpp LIBS q60access z
  CORPUS ${PROJECT_SOURCE_DIR}/canaccess/fuzz/receive_corpus)
