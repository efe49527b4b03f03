q60_add_gtest(CPortTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/CPortTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SerialTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ForeignSocket.cpp LIBS q60platform q60testsupport Qt6::Network ${CMAKE_DL_LIBS} TIMEOUT 120 TSAN)
q60_add_gtest(ComPortTableTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPortTableTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ForeignSocket.cpp LIBS q60platform q60testsupport ${CMAKE_DL_LIBS} TIMEOUT 60)
q60_add_fuzz(ComInputDecoderFuzz SOURCES ${PROJECT_SOURCE_DIR}/platform/fuzz/serial/ComInputDecoderFuzz.cpp
  LIBS q60platform CORPUS ${PROJECT_SOURCE_DIR}/platform/fuzz/serial/corpus)
q60_add_fuzz(ComPortTableFuzz SOURCES ${PROJECT_SOURCE_DIR}/platform/fuzz/serial/ComPortTableFuzz.cpp
  LIBS q60platform q60fuzzsupport CORPUS ${PROJECT_SOURCE_DIR}/platform/fuzz/serial/table_corpus)
