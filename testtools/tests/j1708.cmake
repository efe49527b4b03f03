# The J1708 message layer and the J1587 content with the VKX tunnel.
q60_add_gtest(UnitNorvJ1708Test SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNorvJ1708Test.cpp LIBS q60base q60testsupport)
q60_add_gtest(UnitKeloJ1708Test SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloJ1708Test.cpp LIBS q60base q60testsupport)
# Over a pseudo-terminal pair, the test playing the bus.
q60_add_gtest(UnitKeloJ1708PortTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitKeloJ1708PortTest.cpp LIBS q60base q60testsupport TIMEOUT 120)
q60_add_fuzz(J1708ReceiverFuzz SOURCES ${PROJECT_SOURCE_DIR}/testtools/fuzz/j1708/J1708ReceiverFuzz.cpp
  LIBS q60base CORPUS ${PROJECT_SOURCE_DIR}/testtools/fuzz/j1708/corpus)
