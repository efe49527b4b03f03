q60_add_gtest(UnitKeloQ60MemTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60MemTest.cpp LIBS q60base z)
q60_add_gtest(UnitKeloQ60ClTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloQ60ClTest.cpp LIBS q60base z)
q60_add_gtest(FARecordingTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/FARecordingTest.cpp LIBS q60base q60testsupport)
q60_add_fuzz(Q60ConfigEvalFuzz SOURCES ${PROJECT_SOURCE_DIR}/analyzer/fuzz/Q60ConfigEvalFuzz.cpp LIBS q60base
  CORPUS ${PROJECT_SOURCE_DIR}/analyzer/fuzz/q60config_corpus)
q60_add_fuzz(Q60ImageLoadFuzz SOURCES ${PROJECT_SOURCE_DIR}/analyzer/fuzz/Q60ImageLoadFuzz.cpp LIBS q60base q60fuzzsupport
  CORPUS ${PROJECT_SOURCE_DIR}/analyzer/fuzz/q60image_corpus)
q60_add_gtest(Q60LogTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/Q60LogTest.cpp LIBS q60base z q60testsupport)
