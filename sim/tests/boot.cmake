q60_add_gtest(SimBootTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimBootTest.cpp LIBS q60simcore q60testsupport)
q60_add_fuzz(SimBootFuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/SimBootFuzz.cpp LIBS q60simcore q60fuzzsupport
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/boot_corpus)
target_compile_definitions(SimBootTest PRIVATE Q60_SIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}/sim")
