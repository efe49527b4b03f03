q60_add_gtest(UnitNorvIBISTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvIBISTest.cpp LIBS q60base)
q60_add_gtest(UnitKeloIBISClTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloIBISClTest.cpp LIBS q60base q60testsupport TIMEOUT 120)
q60_add_fuzz(IbisReceiverFuzz SOURCES ${PROJECT_SOURCE_DIR}/testtools/fuzz/ibis/IbisReceiverFuzz.cpp
  LIBS q60base CORPUS ${PROJECT_SOURCE_DIR}/testtools/fuzz/ibis/corpus)
