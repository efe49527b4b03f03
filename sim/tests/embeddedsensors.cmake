q60_add_gtest(SimEmbeddedSensorTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimEmbeddedSensorTest.cpp LIBS q60simcore q60testsupport)
