# Covering sensors, sensor product records, the run level after a restart.
q60_add_gtest(SimCoverTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimCoverTest.cpp LIBS q60simcore q60testsupport)
