# The sensor update dialogs over the service port, against the simulated analyzer's sensors.
q60_add_gtest(UnitServicePortUpdatesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitServicePortUpdatesTest.cpp
  LIBS q60canaddress q60testsupport q60simclient TIMEOUT 300 TSAN)
add_dependencies(UnitServicePortUpdatesTest q60sim)
