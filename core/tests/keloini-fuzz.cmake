# The typed settings object over any bytes as the program's settings file.
q60_add_fuzz(KeloIniFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/KeloIniFuzz.cpp LIBS q60base q60fuzzsupport
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/keloini_corpus)
