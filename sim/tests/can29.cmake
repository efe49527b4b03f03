q60_add_gtest(SimCan29Test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimCan29Test.cpp LIBS q60simcore q60testsupport)
