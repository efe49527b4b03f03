# The analyzer's embedded CAN carried onto the simulated bus, against the gateway itself.
q60_add_gtest(SimCanGatewayTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimCanGatewayTest.cpp LIBS q60simcore q60testsupport)
